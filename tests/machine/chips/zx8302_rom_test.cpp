// The real QDOS ROM's level-2 interrupt handler run on the processor core against the ZX8302:
// it reads the pending byte, serves the source and acknowledges it by writing the interrupt
// register, after which the processor no longer sees an interrupt.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "machine/chips/chip_fakes.h"
#include "common/file_contents.h"
#include "common/shared_material.h"
#include "cpu/bus_timing.h"
#include "cpu/cpu_state.h"
#include "cpu/decode_table.h"
#include "cpu/exceptions.h"
#include "cpu/memory.h"
#include "machine/chips/cpu_chip_bridge.h"
#include "machine/chips/zx8302.h"
#include "machine/ql_io_map.h"

namespace tarvel::test {
namespace {

constexpr uint32_t kInterrupted = 0x32000;  // where the interrupted (supervisor) code was
constexpr uint32_t kSystemVariables = 0x28000;
constexpr uint32_t kPcIntCopy = kSystemVariables + 0x35;  // the ROM's copy of the mask byte

class ZX8302RomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::path rom = SharedPath("roms/js.rom");
    TARVEL_REQUIRE_MATERIAL(rom);
    const std::vector<uint8_t> bytes = ReadBytes(rom);
    ASSERT_TRUE(BuildDecodeTable(false));
    ASSERT_EQ(memory_.Start(MemoryLayout{}), 0);
    ASSERT_TRUE(WriteImage(0, bytes.data(), static_cast<uint32_t>(bytes.size())));
    CZX8302::Wiring wiring;
    wiring.Cpu = &bridge_;
    wiring.Interrupts = &bridge_;
    wiring.Clock = &clock_;
    wiring.Machine = &machine_;
    wiring.Serial = &serial_;
    chip_ = std::make_unique<CZX8302>(wiring);
    chip_->Start();
    QlIoBoard board;
    board.zx8302 = chip_.get();
    MapQlIo(io_, board);
    SetIoBus(&io_);
    CpuState.S = true;
    CpuState.T = false;
    CpuState.IntMask = 0;
    CpuState.InterruptLevel = 0;
    CpuState.PendingException = 0;
    CpuState.A[7] = 0x38000;
    SetPcAddress(kInterrupted);
  }
  void TearDown() override {
    CycleTiming.TotalCycles = 0;
    SetIoBus(nullptr);
    memory_.Stop();
  }

  FakeClock clock_;
  FakeMachine machine_;
  FakeSerial serial_;
  CCpuChipBridge bridge_;
  CQlMemoryComponent memory_;
  std::unique_ptr<CZX8302> chip_;
  CIoMap io_;
};

TEST_F(ZX8302RomTest, RomInterruptHandlerAcknowledgesFrameAndTransmit) {
  struct Case {
    const char* name;
    uint8_t source;
    uint8_t romMask;  // the mask byte the ROM keeps and writes back with its acknowledgement
  } cases[] = {
      {"frame", CZX8302::INTERRUPT_FRAME, 0x00},
      {"frame with gaps enabled", CZX8302::INTERRUPT_FRAME, CZX8302::MASK_GAP},
      {"transmit", CZX8302::INTERRUPT_TRANSMIT, CZX8302::MASK_TRANSMIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteByte(kPcIntCopy, c.romMask);
    io_.IoWriteByte(CZX8302::PC_INTR, c.romMask);
    if (c.source == CZX8302::INTERRUPT_TRANSMIT) {
      io_.IoWriteByte(CZX8302::PC_TDATA, 0);  // start a byte; the program counter is in RAM
      chip_->TestTransmitter();
      ASSERT_TRUE(chip_->TransmitBusy());
      ASSERT_EQ(chip_->PendingInterrupts(), 0);
      CycleTiming.TotalCycles += 7500000 / 9600;  // the byte's time at 9600 baud runs out
      chip_->TestTransmitter();
    } else {
      chip_->FrameEvent();
    }
    ASSERT_EQ(chip_->PendingInterrupts(), c.source);
    ASSERT_EQ(CpuState.InterruptLevel, 2);
    ASSERT_TRUE(CpuState.EventPending);

    AcceptInterrupt();
    ASSERT_EQ(PcAddress(), 0x352u);  // the ROM's level-2 handler
    CallUntil(kInterrupted, 20000);
    EXPECT_EQ(PcAddress(), kInterrupted);
    EXPECT_EQ(chip_->PendingInterrupts(), 0);
    EXPECT_EQ(chip_->InterruptMask(), c.romMask | c.source);
    EXPECT_EQ(CpuState.InterruptLevel, 0);
    EXPECT_EQ(CpuState.IntMask, 0);  // the interrupted code's mask is back
  }
}

}  // namespace
}  // namespace tarvel::test

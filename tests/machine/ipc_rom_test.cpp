// The real QDOS ROM's own IPC command routine (the one the ROM patch normally replaces) run on
// the processor core against the ZX8302 and the IPC: its bit-serial link code must get the
// same answers as the host-call path.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "chip_fakes.h"
#include "common/shared_material.h"
#include "cpu/cpu_state.h"
#include "cpu/decode_table.h"
#include "cpu/exceptions.h"
#include "cpu/memory.h"
#include "machine/ipc.h"
#include "machine/zx8302.h"

namespace tarvel::test {
namespace {

constexpr uint32_t kRomIpcCommand = 0x2C72;  // mt.ipcom's routine in the JS ROM
constexpr uint32_t kStack = 0x38000;
constexpr uint32_t kBlock = 0x31000;
constexpr uint32_t kReturn = 0x32000;

// The I/O bus as the machine will wire it: every I/O byte goes to the ZX8302.
struct ChipBus : IIoBus {
  CZX8302* chip = nullptr;
  uint8_t IoReadByte(uint32_t address) override { return chip->IoReadByte(address); }
  void IoWriteByte(uint32_t address, uint8_t value) override { chip->IoWriteByte(address, value); }
};

class IpcRomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::path rom = SharedPath("roms/js.rom");
    TARVEL_REQUIRE_MATERIAL(rom);
    std::ifstream in(rom, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 49152u);
    ASSERT_TRUE(BuildDecodeTable(false));
    ASSERT_EQ(memory_.Start(MemoryLayout{}), 0);
    ASSERT_TRUE(WriteImage(0, bytes.data(), static_cast<uint32_t>(bytes.size())));

    CZX8302::Wiring wiring;
    wiring.Cpu = &cpu_;
    wiring.Interrupts = &line_;
    wiring.Clock = &clock_;
    wiring.Machine = &machine_;
    wiring.Ipc = nullptr;  // set below
    CIpcController::Wiring ipcWiring;
    ipcWiring.Machine = &machine_;
    ipcWiring.Keyboard = &keyboard_;
    ipcWiring.Sound = &beeper_;
    ipc_ = std::make_unique<CIpcController>(ipcWiring);
    ipc_->Reset();
    wiring.Ipc = ipc_.get();
    chip_ = std::make_unique<CZX8302>(wiring);
    chip_->Start();
    bus_.chip = chip_.get();
    SetIoBus(&bus_);
  }
  void TearDown() override {
    SetIoBus(nullptr);
    memory_.Stop();
  }

  // Calls the ROM's command routine with the block at A3, as a trap handler would; returns D1.
  uint32_t RunCommand(std::vector<uint8_t> block) {
    WriteImage(kBlock, block.data(), static_cast<uint32_t>(block.size()));
    CpuState.S = true;
    CpuState.T = false;
    CpuState.IntMask = 0;
    CpuState.PendingException = 0;
    CpuState.InterruptLevel = 0;
    CpuState.A[3] = kBlock;
    CpuState.A[6] = 0x28000;  // system variables (RAM, all zero)
    CpuState.A[7] = kStack - 4;
    WriteLong(kStack - 4, kReturn);
    CpuState.D[1] = 0xFFFFFFFF;
    JumpTo(kRomIpcCommand);
    CallUntil(kReturn, 20000);
    EXPECT_EQ(PcAddress(), kReturn);
    EXPECT_EQ(CpuState.A[7], kStack);
    return CpuState.D[1];
  }

  FakeCpu cpu_;
  FakeInterruptLine line_;
  FakeClock clock_;
  FakeMachine machine_;
  FakeKeyboard keyboard_;
  FakeBeeper beeper_;
  CQlMemoryComponent memory_;
  std::unique_ptr<CIpcController> ipc_;
  std::unique_ptr<CZX8302> chip_;
  ChipBus bus_;
};

TEST_F(IpcRomTest, RomLinkCodeGetsTheSameAnswersAsTheHostCalls) {
  // KEYROW(5): command 9, one 4-bit parameter, an 8-bit reply (reply code 2).
  EXPECT_EQ(RunCommand({9, 1, 0, 0, 0, 0, 5, 2}) & 0xFF, 0x55u);
  EXPECT_EQ(ipc_->RepliesLeft(), 0);
  // Status with a key waiting: 8-bit reply.
  keyboard_.queue = {{0, 30, 0}};
  EXPECT_EQ(RunCommand({1, 0, 0, 0, 0, 0, 2}) & 0xFF, 0x41u);
  // Test: an 8-bit parameter echoed; then a 4-bit reply of the same command takes the top.
  EXPECT_EQ(RunCommand({15, 1, 0, 0, 0, 2, 0xA5, 2}) & 0xFF, 0xA5u);
  // BEEP with its eight 8-bit parameters and no reply (reply code 1).
  RunCommand({10, 8, 0, 0, 0xAA, 0xAA, 0x10, 0x20, 0x34, 0x12, 0x00, 0x00, 0x5F, 0x88, 1});
  ASSERT_EQ(beeper_.starts.size(), 1u);
  EXPECT_EQ(beeper_.starts[0], (std::array<uint8_t, 8>{0x10, 0x20, 0x34, 0x12, 0, 0, 0x5F, 0x88}));
  RunCommand({11, 0, 0, 0, 0, 0, 1});
  EXPECT_EQ(beeper_.kills, 1);
  EXPECT_EQ(ipc_->CurrentCommand(), -1);
}

}  // namespace
}  // namespace tarvel::test

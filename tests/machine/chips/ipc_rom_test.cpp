// The real QDOS ROM's IPC command routine run on the processor core against the ZX8302 and the
// IPC: unpatched, its own bit-serial link code talks to the link register; patched, the host
// calls hand whole commands over. Both must give the same answers.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "machine/chips/chip_fakes.h"
#include "common/file_contents.h"
#include "common/shared_material.h"
#include "cpu/cpu_state.h"
#include "cpu/decode_table.h"
#include "cpu/exceptions.h"
#include "cpu/host_calls.h"
#include "cpu/memory.h"
#include "machine/chips/cpu_chip_bridge.h"
#include "machine/chips/ipc.h"
#include "machine/rom/rom_patch.h"
#include "machine/chips/zx8302.h"
#include "machine/ql_io_map.h"

namespace tarvel::test {
namespace {

constexpr uint32_t kRomIpcCommand = 0x2C72;  // mt.ipcom's routine in the JS ROM
constexpr uint32_t kStack = 0x38000;
constexpr uint32_t kBlock = 0x31000;
constexpr uint32_t kReturn = 0x32000;

class IpcRomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::path rom = SharedPath("roms/js.rom");
    TARVEL_REQUIRE_MATERIAL(rom);
    const std::vector<uint8_t> bytes = ReadBytes(rom);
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
    QlIoBoard board;  // the ZX8302 alone in the board's I/O map
    board.zx8302 = chip_.get();
    MapQlIo(io_, board);
    SetIoBus(&io_);
  }
  void TearDown() override {
    SetIoBus(nullptr);
    for (uint16_t opcode : {0xADC0, 0xADC1, 0xADC2}) UnregisterHostCall(opcode);
    ClearHostCallSites();
    active = nullptr;
    memory_.Stop();
  }

  // Patches the ROM in memory as the machine set-up does and enters the IPC host calls.
  void PatchIpc() {
    RomPatchInput input;
    input.memory = std::span<uint8_t>(Bus.Base, 0x40000);
    input.romSize = 49152;
    input.ramTop = 0x40000;
    RomPatchResult result = PatchRom(input, [](const std::string&) {});
    ASSERT_TRUE(result.ipcPatched);
    IpcPatchSites sites;
    for (int i = 0; i < 3; ++i) {
      sites.site[i] = result.ipcSite[i];
      sites.replacedWord[i] = result.ipcReplacedWord[i];
    }
    ASSERT_EQ(sites.site[0], 0x2C72);
    ASSERT_EQ(ReadWord(0x2C72), 0xADC0u);
    ipc_->SetPatchSites(sites);
    active = this;
    RegisterHostCall(0xADC0, [] { active->ipc_->HostCallCommand(active->bridge_); });
    RegisterHostCall(0xADC1, [] { active->ipc_->HostCallReceive(active->bridge_); });
    RegisterHostCall(0xADC2, [] { active->ipc_->HostCallSend(active->bridge_); });
    for (int i = 0; i < 3; ++i) AddHostCallSite(static_cast<uint16_t>(0xADC0 + i), sites.site[i]);
    EnterHostCalls();
  }

  static inline IpcRomTest* active = nullptr;
  CCpuChipBridge bridge_;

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
  CIoMap io_;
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

TEST_F(IpcRomTest, PatchedRomHandsWholeCommandsToTheHostCalls) {
  PatchIpc();
  // KEYROW is served at the routine's entry: no link traffic at all.
  EXPECT_EQ(RunCommand({9, 1, 0, 0, 0, 0, 6, 2}), 0x66u);
  // Status runs the ROM routine, whose send and receive steps are host calls.
  keyboard_.queue = {{0, 30, 0}};
  EXPECT_EQ(RunCommand({1, 0, 0, 0, 0, 0, 2}) & 0xFF, 0x41u);
  // The test command's parameter byte goes out as two nibbles through the send step.
  EXPECT_EQ(RunCommand({15, 1, 0, 0, 0, 2, 0x3C, 2}) & 0xFF, 0x3Cu);
  RunCommand({10, 8, 0, 0, 0xAA, 0xAA, 1, 2, 3, 4, 5, 6, 7, 8, 1});
  ASSERT_EQ(beeper_.starts.size(), 1u);
  EXPECT_EQ(beeper_.starts[0], (std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(ipc_->RepliesLeft(), 0);
}

}  // namespace
}  // namespace tarvel::test

// The mouse driver on a bare processor with a few QDOS structures laid out by hand: the
// assembled QL side (its entry, scheduler task and MacMouse) against stand-ins for the QDOS
// vectors and traps it uses, and the four host calls on their own.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "common/fake_host_pointer.h"
#include "cpu/cpu_fixture.h"
#include "machine/machine_flags.h"
#include "machine/input/mouse_driver.h"
#include "support/log.h"

namespace tarvel {
namespace {

// Where the hand-made QDOS lives (system variables at 0x28000, as the fixture's RAM has it).
constexpr uint32_t kSysVars = 0x28000;
constexpr uint32_t kChannelTable = 0x28100;
constexpr uint32_t kChannel0 = 0x28200;
constexpr uint32_t kRecord = 0x28400;
constexpr uint32_t kDriver = 0x32000;
constexpr uint32_t kReturn = 0x31000;
// What the stand-ins leave for the test.
constexpr uint32_t kLinkedBlock = 0x2F000;   // A0 of the last MT.LSCHD (TRAP #1)
constexpr uint32_t kDefinitions = 0x2F004;   // A1 of the last BP.INIT call
constexpr uint32_t kParameterCount = 0x2F010;
constexpr uint32_t kParameters = 0x2F020;    // the integers CA.GTINT hands back
constexpr uint32_t kBpInit = 0x4000;         // in ROM: the QDOS vectors are words
constexpr uint32_t kCaGtint = 0x4100;
constexpr uint32_t kTrap1 = 0x2E000;
constexpr uint32_t kHeap = 0x2C000;

class MouseDriverTest : public test::CpuTest {
 protected:
  void SetUp() override {
    test::CpuTest::SetUp();
    MachineFlags = MachineFlagsRecord();
    MachineFlags.Running = true;
    CMouseDriver::RegisterHostCalls();
    EnterHostCalls();
    driver_.Activate();
    driver_.SetHostPointer(&pointer_);
    driver_.SessionStarted();

    // Channel table with channel 0 closed; channel 0's block names its driver's linkage, the
    // pointer record, whose I/O routine lies in RAM as a pointer environment's does.
    PokeLong(kSysVars + 0x78, kChannelTable);
    PokeLong(kChannelTable, 0xFF000000);
    PokeLong(kChannel0 + 4, kRecord);
    PokeLong(kRecord + 4, 0x30800);
    Poke(kRecord + kPointerRecordMoves, {0x0100});

    // TRAP #1: MT.ALCHP gives kHeap; MT.LSCHD's A0 (the link block) is remembered; MT.INF
    // answers A0 = system variables.
    PokeLong(33 * 4, kTrap1);
    Poke(kTrap1, {0x0C00, 0x0018, 0x660A, 0x207C, 0x0002, 0xC000, 0x7000, 0x4E73,
                  0x0C00, 0x001E, 0x6606, 0x23C8, 0x0002, 0xF000, 0x207C, 0x0002, 0x8000, 0x4E73});
    // BP.INIT remembers its table; CA.GTINT hands back the parameters laid out by the test.
    Poke(0x110, {static_cast<uint16_t>(kBpInit), static_cast<uint16_t>(kCaGtint)});
    Poke(kBpInit, {0x23C9, 0x0002, 0xF004, 0x4E75});
    Poke(kCaGtint, {0x7000, 0x3639, 0x0002, 0xF010, 0x227C, 0x0002, 0xF020, 0x4E75});

    const auto code = MouseDriverCode();
    std::copy(code.begin(), code.end(), Bus.Base + kDriver);
    Load({0x4E71});
  }
  void TearDown() override {
    driver_.Deactivate();
    CMouseDriver::UnregisterHostCalls();
    MachineFlags = MachineFlagsRecord();
    test::CpuTest::TearDown();
  }

  // Calls a 68k routine as QDOS would (JSR) and runs it to its RTS.
  void Call(uint32_t routine) {
    CpuState.A[7] -= 4;
    PokeLong(CpuState.A[7], kReturn);
    SetPcAddress(routine);
    CallUntil(kReturn, 20000);
    ASSERT_EQ(PcAddress(), kReturn);
  }
  void RunEntry() { Call(kDriver); }
  uint32_t SchedulerTask() { return PeekLong(PeekLong(kLinkedBlock) + 4); }
  void SchedulerPass() { Call(SchedulerTask()); }

  // MacMouse with the parameters CA.GTINT will hand back; its D0.
  int32_t MacMouse(const std::vector<int16_t>& parameters) {
    Poke(kParameterCount, {static_cast<uint16_t>(parameters.size())});
    for (size_t i = 0; i < parameters.size(); ++i) Poke(kParameters + 2 * i, {static_cast<uint16_t>(parameters[i])});
    CpuState.A[6] = 0;
    const uint32_t table = PeekLong(kDefinitions);
    Call(table + 2 + static_cast<int16_t>(PeekWord(table + 2)));
    return static_cast<int32_t>(CpuState.D[0]);
  }

  CMouseDriver driver_;
  test::FakeHostPointer pointer_;
};

TEST_F(MouseDriverTest, CodeIsWholeWordsWithTheTagAfterEveryHostCall) {
  const auto code = MouseDriverCode();
  ASSERT_GE(code.size(), 64u);
  ASSERT_EQ(code.size() % 2, 0u);
  int hostCalls = 0;
  for (size_t i = 0; i + 6 <= code.size(); i += 2) {
    const uint16_t word = static_cast<uint16_t>(code[i] << 8 | code[i + 1]);
    if (word >= kHostCallMouseInstall && word <= kHostCallMouseSetting) {
      ++hostCalls;
      EXPECT_EQ(LoadBig32(code.data() + i + 2), kMouseDriverTag) << "at " << i;
    }
  }
  EXPECT_EQ(hostCalls, 3);  // install, poll and setting; reading is for other programs
}

TEST_F(MouseDriverTest, EntryDefinesMacMouseAndLinksItsTaskOnce) {
  RunEntry();
  const uint32_t table = PeekLong(kDefinitions);
  ASSERT_GE(table, kDriver);
  ASSERT_LT(table, kDriver + MouseDriverCode().size());
  EXPECT_EQ(Bus.Base[table + 4], 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Bus.Base + table + 5), 8), "MacMouse");
  EXPECT_EQ(PeekWord(table + 14), 0);  // end of the procedures
  EXPECT_EQ(PeekWord(table + 16), 0);  // no functions
  const uint32_t block = PeekLong(kLinkedBlock);
  ASSERT_GE(block, kDriver);
  ASSERT_LT(block, kDriver + MouseDriverCode().size());
  const uint32_t task = PeekLong(block + 4);
  EXPECT_GT(task, kDriver);
  EXPECT_LT(task, kDriver + MouseDriverCode().size());
  EXPECT_EQ(CpuState.D[0], 0u);

  // A second run must not link the same block again (the scheduler's list would loop).
  PokeLong(kLinkedBlock, 0);
  RunEntry();
  EXPECT_EQ(PeekLong(kLinkedBlock), 0u);
}

// As SMSQ's reset hook does it: heap from QDOS, the code copied there and run; the
// registers and the program counter come back unchanged.
TEST_F(MouseDriverTest, InstallIntoQlRunsTheCodeFromTheCommonHeap) {
  for (int r = 0; r < 7; ++r) {
    CpuState.D[r] = 0x1000 + r;
    CpuState.A[r] = 0x2000 + r;
  }
  CpuState.D[7] = 0x1007;
  const uint32_t stack = CpuState.A[7];
  ASSERT_EQ(CMouseDriver::InstallIntoQl(), 0);
  const auto code = MouseDriverCode();
  // The code as shipped; its data at the end (link block and flags) has changed.
  EXPECT_TRUE(std::equal(code.begin(), code.end() - 10, Bus.Base + kHeap));
  const uint32_t block = PeekLong(kLinkedBlock);
  EXPECT_GE(block, kHeap);
  EXPECT_LT(block, kHeap + code.size());
  EXPECT_GE(PeekLong(kDefinitions), kHeap);
  EXPECT_LT(PeekLong(kDefinitions), kHeap + code.size());
  for (int r = 0; r < 7; ++r) {
    EXPECT_EQ(CpuState.D[r], 0x1000u + r);
    EXPECT_EQ(CpuState.A[r], 0x2000u + r);
  }
  EXPECT_EQ(CpuState.D[7], 0x1007u);
  EXPECT_EQ(CpuState.A[7], stack);
  EXPECT_EQ(PcAddress(), kCode);

  // No heap: nothing runs, the error comes back, the registers are kept all the same.
  PokeLong(kLinkedBlock, 0);
  Poke(kTrap1, {0x70FD, 0x4E73});  // D0 = -3 (out of memory)
  EXPECT_EQ(CMouseDriver::InstallIntoQl(), -3);
  EXPECT_EQ(PeekLong(kLinkedBlock), 0u);
  EXPECT_EQ(CpuState.D[1], 0x1001u);
  EXPECT_EQ(PcAddress(), kCode);
}

// The install call comes on the pass after the one that first finds channel 0 open; every
// later pass polls.
TEST_F(MouseDriverTest, SchedulerInstallsOnePassAfterChannel0AppearsThenPolls) {
  RunEntry();
  SchedulerPass();
  SchedulerPass();
  EXPECT_EQ(driver_.InstallCalls(), 0);
  PokeLong(kChannelTable, kChannel0);
  SchedulerPass();
  EXPECT_EQ(driver_.InstallCalls(), 0);
  SchedulerPass();
  EXPECT_EQ(driver_.InstallCalls(), 1);
  EXPECT_TRUE(driver_.Installed());
  EXPECT_EQ(driver_.PointerRecord(), kRecord);
  EXPECT_EQ(driver_.PollCalls(), 0);
  SchedulerPass();
  SchedulerPass();
  EXPECT_EQ(driver_.InstallCalls(), 1);
  EXPECT_EQ(driver_.PollCalls(), 2);
  EXPECT_NE(PendingLogText().find("Mouse driver installed"), std::string::npos);
}

TEST_F(MouseDriverTest, MacMouseParameterRules) {
  RunEntry();
  struct Case {
    std::vector<int16_t> parameters;
    int32_t result;
    std::optional<int32_t> setting;
  };
  const Case cases[] = {
      {{1}, 0, 1},       {{2}, 0, 2},      {{3}, 0, 3},        {{0}, -15, {}},     {{4}, -15, {}},
      {{-1}, -15, {}},   {{}, -15, {}},    {{1, 5}, 0, -5},    {{2, 5}, -15, {}},  {{3, 0}, 0, 3},
      {{1, -1}, -15, {}}, {{4, 0}, -15, {}}, {{1, 2, 3}, -15, {}},
  };
  for (const Case& c : cases) {
    driver_.SessionStarted();
    SCOPED_TRACE(testing::PrintToString(c.parameters));
    EXPECT_EQ(MacMouse(c.parameters), c.result);
    EXPECT_EQ(driver_.LastSetting(), c.setting);
  }
}

class MouseHostCallTest : public MouseDriverTest {
 protected:
  // One host call with its tag at kCode; PC must end after the tag.
  void HostCall(uint16_t opcode, std::vector<uint8_t>* imageBefore = nullptr) {
    Load({opcode, 0x4D4D, 0x6F75, 0x4E71});
    if (imageBefore) imageBefore->assign(Bus.Base, Bus.Base + 0x40000);
    Step();
    EXPECT_EQ(PcAddress(), kCode + 6);
  }
  void Install() {
    PokeLong(kChannelTable, kChannel0);
    HostCall(kHostCallMouseInstall);
  }
};

TEST_F(MouseHostCallTest, WithoutTheTagEachIsAnIllegalInstruction) {
  for (uint16_t opcode : {kHostCallMouseInstall, kHostCallMousePoll, kHostCallMouseRead, kHostCallMouseSetting}) {
    ResetLastExceptionVector();
    Load({opcode, 0x4D4D, 0x6F76});
    Step();
    EXPECT_EQ(LastExceptionVector(), kVectorIllegal) << std::hex << opcode;
  }
  EXPECT_FALSE(driver_.Installed());
}

TEST_F(MouseHostCallTest, InstallSetsCarryOnlyTheSecondTime) {
  CpuState.D[0] = 0x1234;
  Install();
  EXPECT_EQ(CpuState.D[0], 0u);
  EXPECT_TRUE(CpuState.Z);
  EXPECT_FALSE(CpuState.C);
  Install();
  EXPECT_TRUE(CpuState.C);
  // A new session forgets it.
  driver_.SessionStarted();
  Install();
  EXPECT_FALSE(CpuState.C);
}

TEST_F(MouseHostCallTest, PollWritesANewPositionOverTheDisplayOnce) {
  pointer_.MoveTo(100, 50);
  Install();
  HostCall(kHostCallMousePoll);
  EXPECT_EQ(PeekWord(kRecord + kPointerRecordX), 100);
  EXPECT_EQ(PeekWord(kRecord + kPointerRecordY), 50);
  EXPECT_EQ(PeekWord(kRecord + kPointerRecordMoves), 0x0106);
  EXPECT_TRUE(driver_.QlPointerShown());

  // Nothing new: nothing written.
  HostCall(kHostCallMousePoll);
  EXPECT_EQ(PeekWord(kRecord + kPointerRecordMoves), 0x0106);

  // Off the display the position is not taken, unless a button drags it.
  pointer_.MoveTo(600, 50, false);
  HostCall(kHostCallMousePoll);
  EXPECT_EQ(driver_.Pointer().x, 100);
  pointer_.sample.leftButton = true;
  HostCall(kHostCallMousePoll);
  EXPECT_EQ(driver_.Pointer().x, 600);
  EXPECT_EQ(PeekWord(kRecord + kPointerRecordX), 100);  // written only over the display
  pointer_.MoveTo(200, 60);
  Bus.Base[kRecord + kPointerRecordHidden] = 1;
  HostCall(kHostCallMousePoll);
  EXPECT_EQ(PeekWord(kRecord + kPointerRecordX), 200);
  EXPECT_EQ(PeekWord(kRecord + kPointerRecordMoves), 0x010C);
  EXPECT_FALSE(driver_.QlPointerShown());
}

TEST_F(MouseHostCallTest, PollLeavesTheRomConsoleAlone) {
  // Without a pointer environment channel 0 is the ROM's console: at the pointer's offsets
  // its linkage keeps routine addresses.
  PokeLong(kRecord + 4, 0x66A2);
  PokeLong(kRecord + 0x14, 0x6A48);
  pointer_.MoveTo(100, 50);
  Install();
  EXPECT_FALSE(driver_.RecordIsPointer());
  HostCall(kHostCallMousePoll);
  EXPECT_EQ(PeekLong(kRecord + 0x14), 0x6A48u);
  EXPECT_EQ(PeekLong(kRecord + 0x20), 0u);
  EXPECT_EQ(driver_.Pointer().x, 100);  // the read call still sees the mouse
}

TEST_F(MouseHostCallTest, PollUnderSmsqFindsTheRecordAfresh) {
  Install();
  MachineFlags.SmsqRunning = true;
  // 0x400 is ROM on this map; the image takes the test's bytes all the same.
  PokeLong(0x400, 0x29000);
  PokeLong(0x29000 + 0xC4, 0);
  pointer_.MoveTo(30, 40);
  HostCall(kHostCallMousePoll);
  EXPECT_EQ(PeekWord(kRecord + kPointerRecordX), 0);  // no record yet: nothing at all
  EXPECT_EQ(driver_.Pointer().x, 0);

  PokeLong(0x29000 + 0xC4, 0x2A000);
  HostCall(kHostCallMousePoll);
  EXPECT_EQ(driver_.PointerRecord(), 0x2A018u);
  EXPECT_EQ(PeekWord(0x2A018 + kPointerRecordX), 30);
  EXPECT_EQ(PeekWord(0x2A018 + kPointerRecordY), 40);
  EXPECT_EQ(PeekWord(0x2A018 + kPointerRecordMoves), 6);
  EXPECT_EQ(PeekWord(kRecord + kPointerRecordX), 0);
}

TEST_F(MouseHostCallTest, PollNeverWritesOutsideRam) {
  MachineFlags.SmsqRunning = true;
  Install();
  PokeLong(0x400, 0x29000);
  pointer_.MoveTo(30, 40);
  for (uint32_t pointer : {0x8000u - 0x18, 0x18000u - 0x18, 0x29001u}) {
    PokeLong(0x29000 + 0xC4, pointer);
    std::vector<uint8_t> before;
    pointer_.MoveTo(pointer_.sample.x + 1, 40);
    ResetLastExceptionVector();
    HostCall(kHostCallMousePoll, &before);
    EXPECT_EQ(LastExceptionVector(), 0) << std::hex << pointer;
    EXPECT_TRUE(std::equal(before.begin(), before.end(), Bus.Base)) << std::hex << pointer;
  }
}

TEST_F(MouseHostCallTest, ReadReportsPositionButtonsAndMovesOffTheDisplay) {
  Install();
  pointer_.MoveTo(100, 50);
  pointer_.sample.rightButton = true;
  HostCall(kHostCallMouseRead);
  EXPECT_EQ(CpuState.A[0], kRecord);
  EXPECT_EQ(CpuState.D[0], 100u);
  EXPECT_EQ(CpuState.D[1], 50u);
  EXPECT_EQ(CpuState.D[2], 0u);  // moved, but over the display
  EXPECT_EQ(CpuState.D[3], 0u);
  EXPECT_EQ(CpuState.D[4], 1u);
  EXPECT_EQ(driver_.MatrixButtons(), 2);

  pointer_.MoveTo(-5, 50, false);
  pointer_.sample.leftButton = true;
  HostCall(kHostCallMouseRead);
  EXPECT_EQ(CpuState.D[0], static_cast<uint32_t>(-5));
  EXPECT_EQ(CpuState.D[2], 1u);
  EXPECT_EQ(CpuState.D[3], 1u);
  HostCall(kHostCallMouseRead);
  EXPECT_EQ(CpuState.D[2], 0u);  // the mark is cleared by the read
}

TEST_F(MouseHostCallTest, TrackingNeedsAnActiveApplicationAndHidesTheCursorOverTheDisplay) {
  pointer_.MoveTo(10, 10);
  pointer_.sample.leftButton = true;
  driver_.UpdatePointer();
  EXPECT_FALSE(driver_.Pointer().tracking);  // not installed yet
  EXPECT_EQ(driver_.MatrixButtons(), 0);
  Install();
  EXPECT_TRUE(driver_.Pointer().tracking);
  EXPECT_TRUE(pointer_.cursorHidden);
  EXPECT_EQ(driver_.MatrixButtons(), 1);

  pointer_.MoveTo(700, 10, false);
  driver_.UpdatePointer();
  EXPECT_FALSE(pointer_.cursorHidden);
  pointer_.MoveTo(20, 10);
  pointer_.sample.active = false;
  driver_.UpdatePointer();
  EXPECT_FALSE(driver_.Pointer().tracking);
  EXPECT_FALSE(pointer_.cursorHidden);
  EXPECT_EQ(driver_.MatrixButtons(), 0);
  EXPECT_EQ(driver_.Pointer().x, 700);

  pointer_.sample.active = true;
  driver_.UpdatePointer();
  EXPECT_TRUE(pointer_.cursorHidden);
  const int changes = pointer_.cursorChanges;
  driver_.UpdatePointer();
  EXPECT_EQ(pointer_.cursorChanges, changes);  // told only when it changes
  driver_.SessionStopped();
  EXPECT_FALSE(pointer_.cursorHidden);
}

TEST_F(MouseHostCallTest, SettingTakesD0AndAnswersZero) {
  CpuState.D[0] = static_cast<uint32_t>(-5);
  HostCall(kHostCallMouseSetting);
  EXPECT_EQ(driver_.LastSetting(), -5);
  EXPECT_EQ(CpuState.D[0], 0u);
  EXPECT_TRUE(CpuState.Z);
}

}  // namespace
}  // namespace tarvel

// The whole machine booting real ROMs: each reaches the SuperBASIC prompt, shown by the screen
// it leaves (compared with reviewed images in golden/), with no exception report; bad ROM input
// gives its error and no session; at "QL" speed the raster's frame interrupts keep time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cinttypes>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/shared_material.h"
#include "config/config.h"
#include "cpu/bus_timing.h"
#include "cpu/cpu_host.h"
#include "cpu/host_calls.h"
#include "cpu/memory.h"
#include "machine/machine_flags.h"
#include "machine/display/png_reader.h"
#include "machine/booted_machine_fixture.h"
#include "machine/ql_machine.h"
#include "machine/display/screenshot.h"
#include "support/errors.h"
#include "support/log.h"
#include "support/messages.h"

namespace tarvel {
namespace {

using test::ReadPng;

using test::GoldenPath;
using test::ReadBytes;

class QlMachineTest : public test::BootedMachineTest {};

// Every ROM, alone and with Toolkit II behind it, boots to the prompt: SuperBASIC waits for a
// line on #0 (the first keyboard-input wait of the session) within a few frames. A line typed
// then through the keyboard shows the prompt works: "PRINT 6*7" is echoed in #0, 42 printed in
// #1, and the cursor waits below; every ROM shows the same screen.
TEST_F(QlMachineTest, RomsBootToTheSuperBasicPrompt) {
  struct Case {
    const char* rom;
    bool toolkit;
  };
  const Case cases[] = {
      {"roms/js.rom", false},           {"roms/js.rom", true},
      {"roms/minerva198a1.rom", false}, {"roms/minerva198a1.rom", true},
      {"roms/minerva198j4.rom", false}, {"roms/minerva198j4.rom", true},
  };
  DisplayBuffer golden;
  ASSERT_EQ(ReadPng(ReadBytes(GoldenPath("boot_js_prompt.png")), golden), "");
  for (const Case& c : cases) {
    const std::string name = std::string(c.rom) + (c.toolkit ? " with tk232.rom" : "");
    SCOPED_TRACE(name);
    const std::filesystem::path rom = test::SharedPath(c.rom);
    const std::filesystem::path toolkit = test::SharedPath("roms/tk232.rom");
    TARVEL_REQUIRE_MATERIAL(rom);
    TARVEL_REQUIRE_MATERIAL(toolkit);
    config_.MainRom.Set(rom.c_str(), true);
    config_.BackRom.Set(c.toolkit ? toolkit.c_str() : "", c.toolkit);
    messages_.Clear();
    // The first ROM twice: the run is the same each time.
    DisplayBuffer first;
    const int runs = &c == &cases[0] ? 2 : 1;
    for (int run = 0; run < runs; ++run) {
      CQlMachine ql(config_);
      ASSERT_EQ(ql.Start(), 0);
      for (int frame = 0; frame < 10 && ql.Stats().firstInputWaitFrame == 0; ++frame)
        ASSERT_TRUE(ql.RunFrame()) << "frame " << frame;
      ASSERT_GE(ql.Stats().firstInputWaitFrame, 1u);
      EXPECT_LE(ql.Stats().firstInputWaitFrame, 10u);
      std::string error;
      ASSERT_TRUE(ql.TypeScript("PRINT 6*7{ENTER}", error)) << error;
      ASSERT_TRUE(RunUntilInputWait(ql, 100));
      EXPECT_EQ(messages_.ExceptionReports(), 0);
      EXPECT_TRUE(messages_.Messages().empty()) << messages_.Messages().front();
      // The cursor flashes while SuperBASIC waits: how far into its period the wait began
      // depends on how quickly the ROM's code ran, so the screen is taken at the first frame
      // (within two periods) that shows it as the picture does.
      DisplayBuffer screen = Screen(ql);
      for (int frame = 0; frame < 64 && screen.pixels != golden.pixels; ++frame) {
        ASSERT_TRUE(ql.RunFrame());
        screen = Screen(ql);
      }
      const DisplayBuffer& expected = golden;
      ASSERT_EQ(screen.width, expected.width);
      ASSERT_EQ(screen.height, expected.height);
      int different = 0;
      for (size_t i = 0; i < screen.pixels.size(); ++i) different += screen.pixels[i] != expected.pixels[i];
      EXPECT_EQ(different, 0) << "pixels unlike boot_js_prompt.png";
      if (run == 0) {
        first = screen;
      } else {
        EXPECT_EQ(first.pixels, screen.pixels);
      }
      ql.Stop();
      EXPECT_FALSE(MachineFlags.Running);
    }
  }
}

// A main ROM that cannot be one: its error is shown, and no session runs.
TEST_F(QlMachineTest, BadMainRomGivesItsErrorAndNoSession) {
  const std::filesystem::path js = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(js);
  auto write = [&](const char* name, size_t size, uint8_t fill) {
    std::ofstream(folder_ / name, std::ios::binary) << std::string(size, static_cast<char>(fill));
    return folder_ / name;
  };
  struct Case {
    std::filesystem::path path;
    int32_t error;
  };
  const Case cases[] = {
      {write("empty.rom", 0, 0), kErrMainRomSize},
      {write("large.rom", 96 * 1024, 0), kErrMainRomSize},
      {write("text.rom", 48 * 1024, 'x'), kErrUnknownQdosRomType},
      {folder_, kErrIsDirectory},
      {folder_ / "missing.rom", kErrMainRomNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    config_.MainRom.Set(c.path.c_str(), true);
    messages_.Clear();
    CQlMachine ql(config_);
    EXPECT_EQ(ql.Start(), c.error);
    EXPECT_FALSE(ql.Running());
    EXPECT_FALSE(MachineFlags.Running);
    ASSERT_EQ(messages_.Messages().size(), 1u);
    EXPECT_EQ(messages_.Messages()[0], ErrorText(c.error));
    EXPECT_FALSE(ql.RunFrame());
  }
  // The same machine then starts with a good ROM.
  config_.MainRom.Set(js.c_str(), true);
  CQlMachine ql(config_);
  EXPECT_EQ(ql.Start(), 0);
  EXPECT_TRUE(ql.RunFrame());
}

// At "QL" speed a frame of the timer is 20 ms of 68008 time, and the raster raises one frame
// interrupt per 149760 cycles: 50 ticks make one emulated second with 50 frame interrupts. The
// ROM boots to its prompt at that speed too, in under two seconds of QL time.
TEST_F(QlMachineTest, QlSpeedRunsFiftyFrameInterruptsPerSecond) {
  const std::filesystem::path js = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(js);
  config_.MainRom.Set(js.c_str(), true);
  config_.Speed = 1;
  CQlMachine ql(config_);
  ASSERT_EQ(ql.Start(), 0);
  ASSERT_EQ(ql.SpeedControl().CurrentSpeed(), Speed::Ql);
  for (int i = 0; i < 200 && ql.Stats().firstInputWaitFrame == 0; ++i) ASSERT_TRUE(ql.RunFrame());
  EXPECT_GE(ql.Stats().firstInputWaitFrame, 50u);
  EXPECT_LE(ql.Stats().firstInputWaitFrame, 100u);
  const QlRunStats before = ql.Stats();
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(ql.RunFrame());
  const QlRunStats after = ql.Stats();
  EXPECT_EQ(after.cycles - before.cycles, 7500000u);
  const uint64_t interrupts = after.rasterFrames - before.rasterFrames;
  EXPECT_GE(interrupts, 49u);
  EXPECT_LE(interrupts, 51u);
  EXPECT_NEAR(after.emulatedSeconds - before.emulatedSeconds, 1.0, 1e-9);
  EXPECT_EQ(messages_.ExceptionReports(), 0);
}

// A speed chosen for the machine is a change of the configuration.
TEST_F(QlMachineTest, ChangingTheSpeedMarksTheConfigurationModified) {
  CQlMachine ql(config_);
  config_.Modified = false;
  ql.SetSpeed(Speed::Full);
  EXPECT_TRUE(config_.Modified);
  EXPECT_EQ(config_.Speed, 0u);
}

}  // namespace
}  // namespace tarvel

namespace tarvel {
namespace {

struct FixedClock : IHostClock {
  int64_t now = 1700000000;  // 2023-11-14 22:13:20 UTC
  int32_t zone = 3600;
  int64_t SecondsSince1970() const override { return now; }
  int32_t LocalOffsetSeconds() const override { return zone; }
};

// The clock traps and the ZX8302's clock register share one offset: what the traps set, the
// register reads, and the QL keeps local time.
TEST_F(QlMachineTest, ClockTrapsAndTheClockRegisterShareTheirOffset) {
  const std::filesystem::path js = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(js);
  config_.MainRom.Set(js.c_str(), true);
  FixedClock clock;
  CQlMachine::Options options;
  options.clock = &clock;
  CQlMachine ql(config_, options);
  ASSERT_EQ(ql.Start(), 0);
  ICpuHost& host = CpuHost();
  const int64_t qlNow = clock.now + clock.zone + 283996800;  // local seconds since 1961
  EXPECT_EQ(host.HostQlTime(), qlNow);
  EXPECT_EQ(ql.Zx8302()->ReadClock(), static_cast<uint32_t>(qlNow - host.ClockOffset()));
  // SDATE to a time 1000 seconds earlier; ADATE 60 seconds on.
  host.SetClockOffset(host.HostQlTime() - (qlNow - 1000));
  EXPECT_EQ(ql.Zx8302()->ReadClock(), static_cast<uint32_t>(qlNow - 1000));
  host.SetClockOffset(host.ClockOffset() - 60);
  EXPECT_EQ(ql.Zx8302()->ReadClock(), static_cast<uint32_t>(qlNow - 940));
  clock.now += 5;
  EXPECT_EQ(ql.Zx8302()->ReadClock(), static_cast<uint32_t>(qlNow - 935));
}

// The joystick ports the configuration enables show in the keyboard rows the ROM reads:
// CTL1 across the cursor keys and Space (row 1), CTL2 across F1 to F5 (row 0).
TEST_F(QlMachineTest, ConfiguredJoysticksShowInTheKeyboardRows) {
  const std::filesystem::path js = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(js);
  config_.MainRom.Set(js.c_str(), true);
  struct Case {
    bool port1, port2;
    uint8_t row0, row1;
  };
  const Case cases[] = {
      {false, false, 0x00, 0x00},
      {true, false, 0x00, 0x02 | 0x40},  // left and fire on CTL1
      {false, true, 0x02 | 0x20, 0x00},  // left and fire on CTL2
  };
  for (const Case& c : cases) {
    config_.Joystick1 = c.port1;
    config_.Joystick2 = c.port2;
    CQlMachine ql(config_);
    ASSERT_EQ(ql.Start(), 0);
    for (int port = 0; port < 2; ++port) ql.Keyboard().FeedJoystick(port, 0, 0x8000, 1);
    EXPECT_EQ(ql.Keyboard().KeyboardRow(0), c.row0) << c.port1 << c.port2;
    EXPECT_EQ(ql.Keyboard().KeyboardRow(1), c.row1) << c.port1 << c.port2;
    ql.Stop();
  }
}

}  // namespace
}  // namespace tarvel

namespace tarvel {
namespace {

uint32_t PeekLong(uint32_t address) {
  return (uint32_t{Bus.Base[address]} << 24) | (uint32_t{Bus.Base[address + 1]} << 16) |
         (uint32_t{Bus.Base[address + 2]} << 8) | Bus.Base[address + 3];
}
void PokeWord(uint32_t address, uint16_t value) {
  Bus.Base[address] = static_cast<uint8_t>(value >> 8);
  Bus.Base[address + 1] = static_cast<uint8_t>(value);
}
void PokeLong(uint32_t address, uint32_t value) {
  PokeWord(address, static_cast<uint16_t>(value >> 16));
  PokeWord(address + 2, static_cast<uint16_t>(value));
}

constexpr uint32_t kSystemVariables = 0x28000;
constexpr uint32_t kResidentBase = kSystemVariables + 0x1C;  // SV_RESPR

// Ctrl + left Alt + 7 with a level-7 handler that counts and returns (ADDQ.W #1,count; RTE),
// placed in resident-procedure space that SuperBASIC reserved: each press runs the handler
// once, and afterwards the frame interrupt keeps polling the keyboard, so that a line typed at
// the prompt is carried out (a second RESPR moves the resident base down again).
TEST_F(QlMachineTest, LevelSevenKeyRunsTheHandlerOncePerPressAndThePromptCarriesOn) {
  const std::filesystem::path js = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(js);
  config_.MainRom.Set(js.c_str(), true);
  CQlMachine ql(config_);
  ASSERT_EQ(ql.Start(), 0);
  auto runFrames = [&ql](int frames) {
    for (int i = 0; i < frames; ++i) ASSERT_TRUE(ql.RunFrame());
  };
  auto typeLine = [&](const std::string& line) {
    std::string error;
    ASSERT_TRUE(ql.TypeScript(line + "{ENTER}", error)) << error;
    for (int i = 0; i < 200 && ql.Typing(); ++i) ASSERT_TRUE(ql.RunFrame());
    runFrames(25);
  };
  for (int i = 0; i < 20 && ql.Stats().firstInputWaitFrame == 0; ++i) ASSERT_TRUE(ql.RunFrame());
  const uint32_t top = PeekLong(kResidentBase);
  typeLine("a=RESPR(64)");
  const uint32_t handler = PeekLong(kResidentBase);
  ASSERT_LE(handler, top - 64);
  const uint32_t count = handler + 32;
  PokeWord(handler, 0x5279);  // ADDQ.W #1,count.L
  PokeLong(handler + 2, count);
  PokeWord(handler + 6, 0x4E73);  // RTE
  PokeWord(count, 0);
  PokeLong(0x7C, handler);  // the level-7 autovector

  CQlKeyboard& keyboard = ql.Keyboard();
  keyboard.ProcessKeyDown(HostKey::ControlLeft);
  keyboard.ProcessKeyDown(HostKey::AltLeft);
  for (int press = 1; press <= 2; ++press) {
    EXPECT_TRUE(keyboard.ProcessKeyDown(HostKey::Digit7));
    runFrames(10);
    keyboard.ProcessKeyUp(HostKey::Digit7);
    runFrames(10);
    EXPECT_EQ(ReadWord(count), static_cast<uint32_t>(press));
  }
  keyboard.ProcessKeyUp(HostKey::AltLeft);
  keyboard.ProcessKeyUp(HostKey::ControlLeft);
  typeLine("b=RESPR(16)");
  EXPECT_LT(PeekLong(kResidentBase), handler);
  EXPECT_EQ(ReadWord(count), 2u);
  EXPECT_EQ(messages_.ExceptionReports(), 0);
}

}  // namespace
}  // namespace tarvel

namespace tarvel {
namespace {

// A reserved opcode no part of the emulator uses; the test's handler writes to a page that
// may not be touched, as a fault in native emulation code would.
constexpr uint16_t kFaultingHostCall = 0xAA7F;
volatile uint8_t* faultTarget = nullptr;

// A host fault inside a slice: the crash report is logged and shown, the session ends cleanly
// (the owner's Stop), and the same machine then starts and boots again.
TEST_F(QlMachineTest, AHostFaultInTheEmulationStopsTheSessionWithTheCrashReport) {
  const std::filesystem::path js = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(js);
  config_.MainRom.Set(js.c_str(), true);
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  faultTarget = static_cast<volatile uint8_t*>(page) + 16;
  CQlMachine ql(config_);
  ASSERT_EQ(ql.Start(), 0);
  ASSERT_TRUE(RegisterHostCall(kFaultingHostCall, [] { *faultTarget = 1; }));
  for (int i = 0; i < 20 && ql.Stats().firstInputWaitFrame == 0; ++i) ASSERT_TRUE(ql.RunFrame());
  std::string error;
  // The opcode and an RTS in resident-procedure space, called from SuperBASIC.
  ASSERT_TRUE(ql.TypeScript("a=RESPR(16):POKE_W a," + std::to_string(kFaultingHostCall) +
                                ":POKE_W a+2,20085:CALL a{ENTER}",
                            error))
      << error;
  int frames = 0;
  while (frames < 300 && ql.RunFrame()) ++frames;
  EXPECT_LT(frames, 300) << "the fault ends the session";
  EXPECT_TRUE(ql.SessionEnding());
  ASSERT_EQ(messages_.Messages().size(), 1u);
  EXPECT_THAT(messages_.Messages()[0], ::testing::MatchesRegex("Exception 0xC0000005 at address 0x[0-9A-F]+\\. Stopping QL\\."));
  FlushLog(true);
  const std::string log = test::ReadText(LogFilePath());
  EXPECT_THAT(log, ::testing::HasSubstr("Error C0000005: exception"));
  char access[96];
  std::snprintf(access, sizeof access, "Write Access Violation accessing address 0x%" PRIX64,
                static_cast<uint64_t>(reinterpret_cast<uintptr_t>(faultTarget)));
  EXPECT_THAT(log, ::testing::HasSubstr(access));
  ql.Stop();
  EXPECT_FALSE(MachineFlags.Running);
  UnregisterHostCall(kFaultingHostCall);
  ::munmap(page, 4096);

  messages_.Clear();
  ASSERT_EQ(ql.Start(), 0);
  for (int i = 0; i < 20 && ql.Stats().firstInputWaitFrame == 0; ++i) ASSERT_TRUE(ql.RunFrame());
  EXPECT_NE(ql.Stats().firstInputWaitFrame, 0u);
  EXPECT_TRUE(messages_.Messages().empty());
  ql.Stop();
}

}  // namespace
}  // namespace tarvel

namespace tarvel {
namespace {

// The One Per Desk's keyboard state belongs to a session: keys queued in one never reach the
// next, whether they came while it ran or while no session ran.
TEST_F(QlMachineTest, OnePerDeskKeyboardStartsEmptyEverySession) {
  const std::filesystem::path rom = folder_ / "opd.rom";
  std::ofstream(rom, std::ios::binary) << std::string(32768, '\0');
  config_.Machine = true;
  config_.OPD_MainRom[0].Set(rom.c_str(), true);
  CQlMachine ql(config_);
  COpdKeyboard& keyboard = ql.Keyboard().Opd();
  ASSERT_EQ(ql.Start(), 0);
  ASSERT_TRUE(keyboard.TypeCode('a'));
  EXPECT_GT(keyboard.QueuedBytes(), 0u);
  ql.Stop();
  EXPECT_EQ(keyboard.QueuedBytes(), 0u);
  ASSERT_TRUE(keyboard.TypeCode('A'));  // the shift layer: its shift key stays down
  ASSERT_EQ(ql.Start(), 0);
  EXPECT_EQ(keyboard.QueuedBytes(), 0u);
  for (int row = 0; row < 10; ++row) EXPECT_EQ(keyboard.Row(row), 0) << row;
  ql.Stop();
}

}  // namespace
}  // namespace tarvel

namespace tarvel {
namespace {

// "Speed=Auto": the QL boots at full speed while the start-up looks for its BOOT file on the
// drives, and stays there while the drive's motor runs down (a second of QL time); the next
// time a program waits for the player (SuperBASIC asking for the next line) brings the QL's
// own speed. A command that reads a drive brings full speed back until its motor has run down
// and the player is waited for again.
TEST_F(QlMachineTest, AutomaticSpeedFollowsTheDrivesAndThePlayer) {
  const std::filesystem::path js = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(js);
  config_.MainRom.Set(js.c_str(), true);
  ASSERT_TRUE(config_.ApplySettings("Speed=Auto", false).ok);
  ASSERT_TRUE(config_.SpeedAuto);
  CQlMachine ql(config_);
  ASSERT_EQ(ql.Start(), 0);
  // Frames until the speed is `wanted`, at most `limit`; -1 when it never came.
  auto framesUntil = [&ql](Speed wanted, int limit) {
    for (int frame = 0; frame < limit; ++frame) {
      if (ql.SpeedControl().CurrentSpeed() == wanted) return frame;
      if (!ql.RunFrame()) return -1;
    }
    return -1;
  };
  // Types a line; returns once the last key has been released.
  auto type = [&ql](const std::string& keys) {
    std::string error;
    ASSERT_TRUE(ql.TypeScript(keys, error)) << error;
    for (int i = 0; i < 200 && ql.Typing(); ++i) ASSERT_TRUE(ql.RunFrame());
  };
  ASSERT_TRUE(ql.RunFrame());
  EXPECT_EQ(ql.SpeedControl().CurrentSpeed(), Speed::Full);
  EXPECT_TRUE(ql.MicrodriveMotorRunning()) << "the start-up looked for MDV1_BOOT";
  EXPECT_EQ(framesUntil(Speed::Ql, 60), -1) << "full speed while the motor runs and nobody waits";
  EXPECT_FALSE(ql.MicrodriveMotorRunning());
  type("x=1{ENTER}");
  EXPECT_GE(framesUntil(Speed::Ql, 25), 0);

  type("DIR mdv1_{ENTER}");
  EXPECT_GE(framesUntil(Speed::Full, 25), 0);
  EXPECT_TRUE(ql.MicrodriveMotorRunning());
  EXPECT_EQ(framesUntil(Speed::Ql, 60), -1);
  EXPECT_FALSE(ql.MicrodriveMotorRunning());
  type("x=2{ENTER}");
  EXPECT_GE(framesUntil(Speed::Ql, 25), 0);
  EXPECT_EQ(messages_.ExceptionReports(), 0);
}

}  // namespace
}  // namespace tarvel

namespace tarvel {
namespace {

// A host whose display buffers cannot be had the first time.
class DisplayFailsOnceHost : public IHostSide {
 public:
  int32_t AllocateDisplay() override { return ++calls == 1 ? kErrNotEnoughMemory : 0; }
  int calls = 0;
};

// The one-time set-up runs on its own, as the program's start-up does it: a failing step gives
// its error (logged with the step's name) and no session; the next call tries again, and a
// session starts on the machine that was set up.
TEST_F(QlMachineTest, SetUpReportsTheStepThatFailedAndIsTriedAgain) {
  const std::filesystem::path js = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(js);
  config_.MainRom.Set(js.c_str(), true);
  CQlMachine ql(config_);
  DisplayFailsOnceHost host;
  ql.Machine().SetHostSide(&host);
  EXPECT_EQ(ql.SetUp(), kErrNotEnoughMemory);
  EXPECT_FALSE(MachineFlags.Running);
  char line[64];
  std::snprintf(line, sizeof line, "Error %X: Display allocation", static_cast<uint32_t>(kErrNotEnoughMemory));
  FlushLog(true);
  EXPECT_THAT(test::ReadText(LogFilePath()), ::testing::HasSubstr(line));
  EXPECT_EQ(ql.SetUp(), 0);
  EXPECT_EQ(host.calls, 2);
  EXPECT_FALSE(MachineFlags.Running) << "the set-up starts no session";
  ASSERT_EQ(ql.Start(), 0);
  EXPECT_EQ(host.calls, 2) << "done once";
  EXPECT_TRUE(ql.RunFrame());
  ql.Stop();
  ql.Machine().SetHostSide(nullptr);
}

}  // namespace
}  // namespace tarvel

// The whole machine booting real ROMs: each reaches the SuperBASIC prompt, shown by the screen
// it leaves (compared with reviewed images in golden/), with no exception report; bad ROM input
// gives its error and no session; at "QL" speed the raster's frame interrupts keep time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/shared_material.h"
#include "config/config.h"
#include "cpu/bus_timing.h"
#include "cpu/cpu_host.h"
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
      const DisplayBuffer screen = Screen(ql);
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

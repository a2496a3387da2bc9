// The display decoding the screen the real QL ROM draws at start-up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "common/shared_material.h"
#include "config/config.h"
#include "cpu/memory.h"
#include "cpu/run_loop.h"
#include "machine/display/display.h"
#include "machine/display/display_bus.h"
#include "machine/display/display_test_memory.h"
#include "machine/machine.h"
#include "machine/machine_flags.h"
#include "support/log.h"

namespace tarvel {
namespace {

using test::Rgb;

class NoTimer : public ISessionTimer {
 public:
  bool Start(int) override { return true; }
  void Stop() override {}
};

// The I/O map as far as the display goes: the control register reaches the display; every
// other register reads 0, as with no chips fitted.
class DisplayOnlyIoBus : public IIoBus {
 public:
  explicit DisplayOnlyIoBus(IDisplayControl& display) : display_(display) {}
  uint8_t IoReadByte(uint32_t) override { return 0; }
  void IoWriteByte(uint32_t address, uint8_t value) override {
    if (address == 0x18063) display_.WriteDisplayControl(value);
  }

 private:
  IDisplayControl& display_;
};

class DisplayRomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvel-display-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    SetLogDirectory(folder_);
    MachineFlags = MachineFlagsRecord();
    config_.SetDefaults();
    config_.BackRom.Set("", false);
    config_.Speed = 0;
    config_.Sound = false;
    config_.FastStartup = true;
    config_.AutoStartSession = false;
    machine_ = std::make_unique<CMachine>();
    machine_->SetConfig(&config_);
    machine_->SetSessionTimer(&timer_);
  }
  void TearDown() override {
    SetIoBus(nullptr);
    display_.Stop();
    if (machine_) machine_->StopQL();
    machine_.reset();
    MachineFlags = MachineFlagsRecord();
    CloseLog();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::filesystem::path folder_;
  CConfig config_;
  NoTimer timer_;
  std::unique_ptr<CMachine> machine_;
  CQlDisplay display_;
  CDisplayRegisters registers_{display_};
  DisplayOnlyIoBus bus_{registers_};
};

struct Box {
  int left = 512, top = 256, right = -1, bottom = -1, count = 0;
};

// The JS ROM clears the screen, selects mode 8 and shows its start-up choice: "F1...monitor"
// and "F2...TV" in red on white inside a green border, above the copyright line in white on
// red. With no keyboard it waits there.
TEST_F(DisplayRomTest, JsRomStartUpScreen) {
  const std::filesystem::path rom = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(rom);
  config_.MainRom.Set(rom.c_str(), true);
  ASSERT_EQ(machine_->InitEmulator(), 0);
  ASSERT_EQ(machine_->StartQL(), 0);
  SetIoBus(&bus_);
  display_.SetMemory(DisplayMemoryOfBus());
  display_.SetMagnification(false);
  for (int i = 0; i < 300; ++i) {
    RunInstructions(10000);
    display_.UpdateDisplay(true);
  }
  EXPECT_EQ(display_.ControlRegister(), 0x08);
  ASSERT_TRUE(display_.Mode8());

  DisplayBuffer steady, flashing;
  display_.Compose(steady, false);
  display_.Compose(flashing, true);
  EXPECT_EQ(steady.pixels, flashing.pixels);  // nothing flashes

  std::map<uint32_t, Box> boxes;
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 512; ++x) {
      Box& b = boxes[steady.At(x, y)];
      b.left = std::min(b.left, x);
      b.top = std::min(b.top, y);
      b.right = std::max(b.right, x);
      b.bottom = std::max(b.bottom, y);
      ++b.count;
    }
  }
  // Four colours only, and where they are.
  ASSERT_EQ(boxes.size(), 4u);
  const Box& green = boxes[Rgb(0, 255, 0)];
  const Box& red = boxes[Rgb(255, 0, 0)];
  const Box& white = boxes[Rgb(255, 255, 255)];
  EXPECT_EQ(std::make_tuple(green.left, green.top, green.right, green.bottom), std::make_tuple(174, 206, 341, 233));
  EXPECT_EQ(std::make_tuple(white.left, white.top, white.right, white.bottom), std::make_tuple(72, 210, 439, 251));
  EXPECT_EQ(std::make_tuple(red.left, red.top, red.right, red.bottom), std::make_tuple(76, 211, 435, 249));
  EXPECT_EQ(green.count, 1664);
  EXPECT_EQ(red.count, 3350);
  EXPECT_EQ(white.count, 4842);
  // Mode 8 pixels are two host pixels wide.
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 512; x += 2) ASSERT_EQ(steady.At(x, y), steady.At(x + 1, y)) << x << "," << y;
  // The copyright strip: a white frame around red paper.
  EXPECT_EQ(steady.At(80, 241), Rgb(255, 0, 0));
  EXPECT_EQ(steady.At(72, 245), Rgb(255, 255, 255));
}

}  // namespace
}  // namespace tarvel

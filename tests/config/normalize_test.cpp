/*
 * Checks Normalize, which brings a CConfig's fields into their allowed ranges. RAM is rounded up
 * to a supported size and then capped by the video card and by active expansion ROMs. Choices out
 * of range fall back to a default or to the largest value allowed, and device names are cut to
 * nine characters. Each case builds a fresh record, sets a few fields, normalizes and checks only
 * those fields.
 */
#include <gtest/gtest.h>

#include <functional>

#include "config/config.h"

namespace tarvel {
namespace {

TEST(NormalizeTest, RamSizes) {
  struct Case {
    uint32_t ram;
    uint32_t video_card;
    bool expansion_rom_active;
    uint32_t expected;
  };
  // Sizes round up through the table: 0 and 128 give 128, 129 gives 384, 641 gives 896 and 12161
  // or more gives 16256. Video card 1 caps RAM at 8064 and card 2 at 3968. An active expansion ROM
  // caps it at 640 even with card 2, while 384 stays as it is.
  const Case cases[] = {
      {0, 0, false, 128},       {128, 0, false, 128},     {129, 0, false, 384},
      {640, 0, false, 640},     {641, 0, false, 896},     {1024, 0, false, 1920},
      {12160, 0, false, 12160}, {12161, 0, false, 16256}, {0xFFFFFFFF, 0, false, 16256},
      {16256, 1, false, 8064},  {16256, 2, false, 3968},  {1920, 2, false, 1920},
      {1920, 0, true, 640},     {384, 0, true, 384},      {16256, 2, true, 640},
  };
  for (const Case& c : cases) {
    CConfig config;
    config.Ram = c.ram;
    config.VideoCard = c.video_card;
    // Making entry 3 active is what should turn ExpRomsEnabled on, as the second check expects.
    config.ExpRom[3].Active = c.expansion_rom_active;
    config.Normalize();
    EXPECT_EQ(config.Ram, c.expected) << c.ram << " card " << c.video_card;
    EXPECT_EQ(config.ExpRomsEnabled, c.expansion_rom_active) << c.ram;
  }
}

TEST(NormalizeTest, ExpansionRomsSwitchedOnByHandStayOnlyWhereTheyFit) {
  CConfig config;
  config.ExpRomsEnabled = true;  // from the menu, no entry active
  config.Ram = 640;
  config.Normalize();
  // ExpRomsEnabled set with no active entry survives at 640 KB.
  EXPECT_TRUE(config.ExpRomsEnabled);
  config.Ram = 896;
  config.Normalize();
  // 896 KB is above the 640 KB limit seen in RamSizes, so the switch is cleared instead of RAM
  // being capped.
  EXPECT_FALSE(config.ExpRomsEnabled);
  config.ExpRomsEnabled = true;
  config.Ram = 128;
  config.VideoCard = 1;
  config.Normalize();
  // With video card 1 the switch is cleared even at the smallest size.
  EXPECT_FALSE(config.ExpRomsEnabled);
}

TEST(NormalizeTest, FieldsAreBroughtIntoRange) {
  struct Case {
    const char* what;
    std::function<void(CConfig&)> set;
    std::function<bool(const CConfig&)> check;
  };
  // Some values out of range go back to 0 (video card 3, upscaling 2, expansion 7), others are
  // clamped to the largest value allowed (speed 9 to 2, first key 5 to 4, display mode 3 to 2, a
  // port above 4 to 4, sensitivity to 0..100). Automatic speed forces Speed to 0, and the image
  // driver is dropped when UseMdvName is off.
  const Case cases[] = {
      {"video card", [](CConfig& c) { c.VideoCard = 3; }, [](const CConfig& c) { return c.VideoCard == 0; }},
      {"video card kept", [](CConfig& c) { c.VideoCard = 2; }, [](const CConfig& c) { return c.VideoCard == 2; }},
      {"upscaling", [](CConfig& c) { c.UpscalingOverride = 2; }, [](const CConfig& c) { return c.UpscalingOverride == 0; }},
      {"expansion", [](CConfig& c) { c.Expansion1 = 7; }, [](const CConfig& c) { return c.Expansion1 == 0; }},
      {"names", [](CConfig& c) { c.FloppyName = "FLOPPYDISK"; c.ParPortName = "PARALLELPORT"; },
       [](const CConfig& c) { return c.FloppyName == "FLOPPYDIS" && c.ParPortName == "PARALLELP"; }},
      {"serial port", [](CConfig& c) { c.SerPort = {9, 4, 3, 0xFFFFFFFF}; },
       [](const CConfig& c) { return c.SerPort == std::array<uint32_t, 4>{4, 4, 3, 4}; }},
      {"speed auto", [](CConfig& c) { c.SpeedAuto = true; c.Speed = 2; }, [](const CConfig& c) { return c.Speed == 0; }},
      {"speed", [](CConfig& c) { c.Speed = 9; }, [](const CConfig& c) { return c.Speed == 2; }},
      {"first key", [](CConfig& c) { c.FirstKey = 5; }, [](const CConfig& c) { return c.FirstKey == 4; }},
      {"display mode", [](CConfig& c) { c.DisplayMode = 3; }, [](const CConfig& c) { return c.DisplayMode == 2; }},
      {"image driver", [](CConfig& c) { c.UseMdvName = false; c.MdvImageDriver = true; },
       [](const CConfig& c) { return !c.MdvImageDriver; }},
      {"image driver kept", [](CConfig& c) { c.MdvImageDriver = true; }, [](const CConfig& c) { return c.MdvImageDriver; }},
      {"sensitivity high", [](CConfig& c) { c.JoystickSensitivity = 101; }, [](const CConfig& c) { return c.JoystickSensitivity == 100; }},
      {"sensitivity low", [](CConfig& c) { c.JoystickSensitivity = -5; }, [](const CConfig& c) { return c.JoystickSensitivity == 0; }},
  };
  for (const Case& c : cases) {
    CConfig config;
    c.set(config);
    config.Normalize();
    EXPECT_TRUE(c.check(config)) << c.what;
  }
}

TEST(NormalizeTest, DefaultsAreAlreadyNormal) {
  CConfig config;
  const CConfig before = config;
  // Only RAM, the expansion switch and speed are compared with the record as it was before
  // Normalize.
  config.Normalize();
  EXPECT_EQ(config.Ram, before.Ram);
  EXPECT_EQ(config.ExpRomsEnabled, before.ExpRomsEnabled);
  EXPECT_EQ(config.Speed, before.Speed);
}

}  // namespace
}  // namespace tarvel

// Joystick dead zones and the directions a position counts as.
#include "machine/input/joystick.h"

#include <gtest/gtest.h>

namespace tarvel::test {
namespace {

// The expected bounds are the axis centre minus and plus a dead zone that shrinks as sensitivity
// rises. The zone is held between one unit and the half-range less one. For example, at 50 on
// 0..0xFFFF the zone is 0x4000, so the bounds are 0x4000 and 0xC000. At 0 the zone would be the
// whole 0x8000, but it stays at 0x7FFF, giving 1 and 0xFFFF.
TEST(JoystickThresholds, DeadZoneFromSensitivityAndRange) {
  struct Case {
    const char* name;
    std::optional<JoystickCapabilities> capabilities;
    int32_t sensitivity;
    JoystickThresholds expected;
  };
  const Case cases[] = {
      // 0..0xFFFF: half-range 0x8000, centre 0x8000.
      {"most sensitive: one unit each side", JoystickCapabilities{}, 100,
       {0x7FFF, 0x8001, 0x7FFF, 0x8001}},
      {"least sensitive: the whole half-range but one", JoystickCapabilities{}, 0,
       {1, 0xFFFF, 1, 0xFFFF}},
      {"half", JoystickCapabilities{}, 50, {0x4000, 0xC000, 0x4000, 0xC000}},
      // (100 - 75) * 32768 + 50, / 100 = 8192 (rounded).
      {"three quarters", JoystickCapabilities{}, 75, {0x6000, 0xA000, 0x6000, 0xA000}},
      {"unknown capabilities as 0..0xFFFF", std::nullopt, 50, {0x4000, 0xC000, 0x4000, 0xC000}},
      // A small axis: half-range (255 - 0 + 1) / 2 = 128, centre 128.
      {"small range", JoystickCapabilities{0, 255, 0, 255}, 50, {64, 192, 64, 192}},
      {"out-of-range sensitivity is clamped", JoystickCapabilities{}, 250,
       {0x7FFF, 0x8001, 0x7FFF, 0x8001}},
      // Degenerate range: the zone is still at least one unit.
      {"degenerate", JoystickCapabilities{10, 10, 10, 10}, 0, {9, 11, 9, 11}},
  };
  // Each axis bound is compared on its own, with the case name in any failure.
  for (const Case& c : cases) {
    const JoystickThresholds t = ComputeJoystickThresholds(c.capabilities, c.sensitivity);
    EXPECT_EQ(t.xLow, c.expected.xLow) << c.name;
    EXPECT_EQ(t.xHigh, c.expected.xHigh) << c.name;
    EXPECT_EQ(t.yLow, c.expected.yLow) << c.name;
    EXPECT_EQ(t.yHigh, c.expected.yHigh) << c.name;
  }
}

// A position at or beyond a threshold counts as that direction: at or below xLow is left and at or
// above xHigh is right. On y, at or below yLow is up and at or above yHigh is down. Anything
// strictly between counts as no direction, as 101,1001 shows.
TEST(JoystickInput, PositionsCountAsDirectionsAtTheThresholds) {
  CJoystickInput joystick;
  joystick.Configure(true, true, false, true);
  // Both sticks get the same thresholds and positions, so stick 1 differs from stick 0 only by its
  // inversion.
  joystick.SetThresholds(0, {100, 200, 1000, 2000});
  joystick.SetThresholds(1, {100, 200, 1000, 2000});
  struct Case {
    int32_t x, y;
    bool left, right, up, down;
  };
  const Case cases[] = {
      {150, 1500, false, false, false, false},  // inside the dead zone
      {100, 1500, true, false, false, false},   // at the low threshold
      {101, 1001, false, false, false, false},
      {200, 2000, false, true, false, true},    // at the high thresholds
      {-5, 0, true, false, true, false},
  };
  for (const Case& c : cases) {
    joystick.Update(0, c.x, c.y, 0);
    joystick.Update(1, c.x, c.y, 0);
    const JoystickDirections d = joystick.Directions(0);
    EXPECT_EQ(d.left, c.left) << c.x << "," << c.y;
    EXPECT_EQ(d.right, c.right) << c.x << "," << c.y;
    EXPECT_EQ(d.up, c.up) << c.x << "," << c.y;
    EXPECT_EQ(d.down, c.down) << c.x << "," << c.y;
    // The second one is inverted: up and down swap.
    EXPECT_EQ(joystick.Directions(1).up, c.down);
    EXPECT_EQ(joystick.Directions(1).down, c.up);
  }
}

// Update reports a change only when the button mask goes from none to some (0 to 2) or from some
// to none (3 to 0). Adding a second button (2 to 3) is no change.
TEST(JoystickInput, ButtonChangesAndRelease) {
  CJoystickInput joystick;
  joystick.Configure(true, false, false, false);
  using Change = CJoystickInput::ButtonChange;
  EXPECT_EQ(joystick.Update(0, 0x8000, 0x8000, 0), Change::None);
  EXPECT_EQ(joystick.Update(0, 0x8000, 0x8000, 2), Change::Pressed);
  EXPECT_EQ(joystick.RowBits(1), 0);  // only the first button is the fire button
  EXPECT_EQ(joystick.Update(0, 0x8000, 0x8000, 3), Change::None);
  EXPECT_EQ(joystick.RowBits(1), 0x40);
  // With x at 0, below the centre, the position alone leaves 0x02 in row 1 once the fire bit is
  // gone.
  EXPECT_EQ(joystick.Update(0, 0, 0x8000, 0), Change::Released);
  EXPECT_EQ(joystick.RowBits(1), 0x02);
  // Release clears whatever the last update left in the row.
  joystick.Release();
  EXPECT_EQ(joystick.RowBits(1), 0);
}

}  // namespace
}  // namespace tarvel::test

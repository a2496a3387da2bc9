/*
 * Turns joystick axis positions and buttons into keyboard-row bits for two joystick ports.
 * ComputeJoystickThresholds derives a dead band around each axis centre from the axis range and a
 * 0 to 100 sensitivity. CJoystickInput keeps each port's thresholds, last position and buttons.
 * Directions compares the stored position with the thresholds, and RowBits ORs the directions and
 * fire of each enabled port into the row it is wired to.
 */
#include "machine/input/joystick.h"

#include <algorithm>

namespace tarvel {

namespace {

// For half range 0x8000 at sensitivity 75: (25 * 32768 + 50) / 100 = 8192. Sensitivity 0 gives
// 32768, capped to 32767 so the band stays inside the axis; sensitivity 100 gives 0, raised to 1.
int32_t DeadZone(int32_t halfRange, int32_t sensitivity) {
  int32_t dead = ((100 - sensitivity) * halfRange + 50) / 100;
  dead = std::min(dead, halfRange - 1);
  return std::max(dead, 1);
}

}  // namespace

JoystickThresholds ComputeJoystickThresholds(const std::optional<JoystickCapabilities>& capabilities,
                                             int32_t sensitivity) {
  sensitivity = std::clamp(sensitivity, 0, 100);
  // Without capabilities the axis is taken as 0 to 0xFFFF.
  int32_t halfX = 0x10000 / 2, halfY = 0x10000 / 2;
  int32_t centreX = 0x8000, centreY = 0x8000;
  if (capabilities) {
    const JoystickCapabilities& c = *capabilities;
    // 64-bit sums avoid overflow for wide ranges; for 0 to 0xFFFF the half range is 0x8000.
    halfX = static_cast<int32_t>((int64_t{c.xMaximum} - c.xMinimum + 1) / 2);
    halfY = static_cast<int32_t>((int64_t{c.yMaximum} - c.yMinimum + 1) / 2);
    centreX = static_cast<int32_t>((int64_t{c.xMaximum} + c.xMinimum + 1) / 2);
    // The vertical centre follows the axis range like the horizontal one; for the usual
    // 0..0xFFFF range both are 0x8000.
    centreY = static_cast<int32_t>((int64_t{c.yMaximum} + c.yMinimum + 1) / 2);
  }
  const int32_t deadX = DeadZone(halfX, sensitivity);
  const int32_t deadY = DeadZone(halfY, sensitivity);
  // Centre 0x8000 at sensitivity 75 gives 0x6000 and 0xA000 on that axis.
  return {centreX - deadX, centreX + deadX, centreY - deadY, centreY + deadY};
}

void CJoystickInput::Configure(bool port1, bool port2, bool invert1, bool invert2) {
  ports_[0].enabled = port1;
  ports_[1].enabled = port2;
  ports_[0].invert = invert1;
  ports_[1].invert = invert2;
}

void CJoystickInput::SetThresholds(int index, const JoystickThresholds& thresholds) {
  // index & 1 maps any index to port 0 or 1; the position is reset to the middle of the band, so
  // no direction shows before the next Update.
  Port& port = ports_[index & 1];
  port.thresholds = thresholds;
  port.x = (thresholds.xLow + thresholds.xHigh) / 2;
  port.y = (thresholds.yLow + thresholds.yHigh) / 2;
}

CJoystickInput::ButtonChange CJoystickInput::Update(int index, int32_t x, int32_t y, uint32_t buttons) {
  Port& port = ports_[index & 1];
  port.x = x;
  port.y = y;
  // Edges only: going from no buttons to some reports Pressed, and changing which buttons are held
  // reports None.
  const bool wasPressed = port.buttons != 0;
  port.buttons = buttons;
  if (!wasPressed && buttons != 0) return ButtonChange::Pressed;
  if (wasPressed && buttons == 0) return ButtonChange::Released;
  return ButtonChange::None;
}

void CJoystickInput::Release() {
  for (Port& port : ports_) {
    // Only positions and buttons are reset; enabled, invert and thresholds stay.
    port.x = (port.thresholds.xLow + port.thresholds.xHigh) / 2;
    port.y = (port.thresholds.yLow + port.thresholds.yHigh) / 2;
    port.buttons = 0;
  }
}

JoystickDirections CJoystickInput::Directions(int index) const {
  const Port& port = ports_[index & 1];
  JoystickDirections d;
  // The comparisons are inclusive, so a position exactly on a threshold counts as a direction.
  d.left = port.x <= port.thresholds.xLow;
  d.right = port.x >= port.thresholds.xHigh;
  d.up = port.y <= port.thresholds.yLow;
  d.down = port.y >= port.thresholds.yHigh;
  if (port.invert) std::swap(d.up, d.down);
  return d;
}

uint8_t CJoystickInput::RowBits(int row) const {
  // CTL1 is wired across the cursor keys and Space, CTL2 across F1 to F5.
  struct Wiring { int row; uint8_t left, right, up, down, fire; };
  static constexpr Wiring kWiring[2] = {
      {1, 0x02, 0x10, 0x04, 0x80, 0x40},
      {0, 0x02, 0x10, 0x01, 0x08, 0x20},
  };
  uint8_t bits = 0;
  // Port 0 is wired to row 1 and port 1 to row 0; a disabled port adds nothing, and only bit 0 of
  // its buttons counts as fire.
  for (int index = 0; index < 2; ++index) {
    const Wiring& w = kWiring[index];
    if (!ports_[index].enabled || w.row != row) continue;
    const JoystickDirections d = Directions(index);
    if (d.left) bits |= w.left;
    if (d.right) bits |= w.right;
    if (d.up) bits |= w.up;
    if (d.down) bits |= w.down;
    if (ports_[index].buttons & 1) bits |= w.fire;
  }
  return bits;
}

}  // namespace tarvel

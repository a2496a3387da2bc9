#pragma once
// The QL's two joystick ports (CTL1, CTL2) as the host's joysticks drive them. A QL joystick
// is wired into the keyboard matrix: on CTL1 it acts as the cursor keys and Space, on CTL2 as
// the function keys F1 to F5. Host joysticks report analogue positions, which count as a
// direction once they leave a dead zone around the centre.
#include <array>
#include <cstdint>
#include <optional>

namespace tarvel {

// The range of a host joystick's axes. SDL's axes (-32768..32767) are fed shifted by 32768,
// so that they read 0..65535 like the joysticks the dead-zone arithmetic was made for.
struct JoystickCapabilities {
  int32_t xMinimum = 0;
  int32_t xMaximum = 0xFFFF;
  int32_t yMinimum = 0;
  int32_t yMaximum = 0xFFFF;
};

// A position at or below a low threshold counts as left or up, at or above a high one as
// right or down.
struct JoystickThresholds {
  int32_t xLow = 0;
  int32_t xHigh = 0;
  int32_t yLow = 0;
  int32_t yHigh = 0;
};

// Dead zone from the sensitivity ("JoystickSensitivity", 0 to 100; higher is more sensitive).
// Without capabilities the axes are taken as 0..0xFFFF.
JoystickThresholds ComputeJoystickThresholds(const std::optional<JoystickCapabilities>& capabilities,
                                             int32_t sensitivity);

struct JoystickDirections {
  bool left = false;
  bool right = false;
  bool up = false;
  bool down = false;
};

// Where the host's joystick layer delivers its readings: the machine's two ports.
class IJoystickSink {
 public:
  virtual ~IJoystickSink() = default;
  virtual bool JoystickPortEnabled(int port) const = 0;
  virtual void FeedJoystick(int port, int32_t x, int32_t y, uint32_t buttons) = 0;
};

class CJoystickInput {
 public:
  enum class ButtonChange { None, Pressed, Released };

  // "Joystick1"/"Joystick2" (ports CTL1 and CTL2) and "InvertJoystick1"/"InvertJoystick2".
  void Configure(bool port1, bool port2, bool invert1, bool invert2);
  void SetThresholds(int index, const JoystickThresholds& thresholds);
  // The polled state of joystick index (0 for CTL1, 1 for CTL2); reports whether the buttons
  // went from none to some pressed or back.
  ButtonChange Update(int index, int32_t x, int32_t y, uint32_t buttons);
  // Centred, no buttons (capture released).
  void Release();

  JoystickDirections Directions(int index) const;
  bool PortEnabled(int index) const { return ports_[index].enabled; }
  // Matrix bits the enabled joysticks add to a KEYROW row: CTL1 to row 1, CTL2 to row 0.
  uint8_t RowBits(int row) const;

 private:
  struct Port {
    bool enabled = false;
    bool invert = false;
    JoystickThresholds thresholds = ComputeJoystickThresholds(std::nullopt, 50);
    int32_t x = 0x8000;
    int32_t y = 0x8000;
    uint32_t buttons = 0;
  };
  std::array<Port, 2> ports_{};
};

}  // namespace tarvel

#pragma once
// The host's joysticks through SDL2, for the QL's two joystick ports: host joystick 0 drives
// CTL1, host joystick 1 drives CTL2. A device SDL knows as a game controller is read through
// its standard layout (left stick, d-pad, face buttons); any other joystick through its first
// two axes, its first hat and its buttons.
//
// Nothing here runs on its own: the window's 20 ms tick calls Poll while a session runs, which
// asks SDL for the devices' current state (no SDL event loop is needed; Qt owns the events)
// and feeds each enabled port to the keyboard, which folds directions into the matrix and
// turns the fire button into a key press. Without a joystick, or when SDL's joystick subsystem
// cannot start, there is simply nothing to poll.
#include <SDL.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "machine/input/joystick.h"

namespace tarvel {

class CQlKeyboard;

// One look at a host joystick, in the units of JoystickCapabilities (0..0xFFFF, centre 0x8000).
struct HostJoystickReading {
  int32_t x = 0x8000;
  int32_t y = 0x8000;
  uint32_t buttons = 0;  // bit n: button n (game controllers: A, B, X, Y, then the shoulders)
};

class CSdlJoysticks {
 public:
  static constexpr int kPorts = 2;
  // SDL's axes run -32768..32767; shifted by 32768 they are the capabilities' 0..0xFFFF.
  static constexpr JoystickCapabilities kAxisRange{0, 0xFFFF, 0, 0xFFFF};

  CSdlJoysticks() = default;
  ~CSdlJoysticks();
  CSdlJoysticks(const CSdlJoysticks&) = delete;
  CSdlJoysticks& operator=(const CSdlJoysticks&) = delete;

  // Starts SDL's joystick and game controller subsystems (once) and opens host joysticks 0
  // and 1 as far as they exist. Returns how many were opened; a failure to start SDL's
  // joystick support is logged and counts as none.
  int Open();
  // Closes the devices and stops the subsystems this object started.
  void Close();
  bool IsOpen(int port) const;
  // The device's name, for the log and the dialogs; empty when none is open.
  std::string Name(int port) const;

  // The dead zone for the sensitivity ("JoystickSensitivity", 0 to 100) of SDL's axes.
  static JoystickThresholds Thresholds(int32_t sensitivity);

  // The current state of the device on a port; nothing when none is open.
  std::optional<HostJoystickReading> Read(int port);
  // Reads every open device and feeds the enabled ports.
  void Poll(IJoystickSink& sink);

 private:
  struct Device {
    SDL_Joystick* joystick = nullptr;            // owned unless controller is set
    SDL_GameController* controller = nullptr;
  };
  std::array<Device, kPorts> devices_{};
  bool subsystemStarted_ = false;
};

}  // namespace tarvel

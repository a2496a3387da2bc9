/*
 * Opens up to two host joysticks through SDL and turns their current state into
 * HostJoystickReading values. Open must come before Read or Poll: it starts SDL's joystick and
 * game controller subsystems together and fills devices_ by SDL device index. Read asks SDL for
 * fresh state, then reads a game controller through its standard layout or a plain joystick
 * through its first axes, hat and buttons. Poll feeds the enabled ports' readings to an
 * IJoystickSink, and Close releases the devices and the subsystems.
 */
#include "platform/sdl_joystick.h"

#include <algorithm>
#include <iterator>

#include "machine/input/keyboard.h"
#include "support/log.h"

namespace tarvel {

namespace {

// Both subsystems are always started and stopped as one pair, so each InitSubSystem is matched by
// exactly one QuitSubSystem.
constexpr uint32_t kSubsystems = SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER;

// Maps -32768 to 0, 0 to 0x8000 and 32767 to 0xFFFF.
int32_t AxisToRange(Sint16 value) { return static_cast<int32_t>(value) + 0x8000; }

// A d-pad or hat pushed to one side wins over a centred stick.
void ApplyDirections(HostJoystickReading& reading, bool left, bool right, bool up, bool down) {
  // When opposite directions are both pressed, the later one wins: right over left, down over up.
  if (left) reading.x = 0;
  if (right) reading.x = 0xFFFF;
  if (up) reading.y = 0;
  if (down) reading.y = 0xFFFF;
}

}  // namespace

CSdlJoysticks::~CSdlJoysticks() { Close(); }

int CSdlJoysticks::Open() {
  // Reopening first releases the earlier devices and the subsystem reference, so repeated Open
  // calls never stack them.
  Close();
  // The window is Qt's, not SDL's: SDL must not take the missing SDL window focus for the
  // application being in the background.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  if (SDL_InitSubSystem(kSubsystems) != 0) {
    LogLine("Joystick not available: %s", SDL_GetError());
    // subsystemStarted_ stays false here, so Close will not quit a subsystem this object never
    // started.
    return 0;
  }
  subsystemStarted_ = true;
  // The state is polled; no events pile up in a queue that nobody reads.
  SDL_JoystickEventState(SDL_IGNORE);
  SDL_GameControllerEventState(SDL_IGNORE);

  int opened = 0;
  const int available = SDL_NumJoysticks();
  for (int port = 0; port < kPorts && port < available; ++port) {
    Device& device = devices_[port];
    if (SDL_IsGameController(port)) {
      device.controller = SDL_GameControllerOpen(port);
      // The joystick comes from the controller and belongs to it, so Close closes only the
      // controller.
      if (device.controller) device.joystick = SDL_GameControllerGetJoystick(device.controller);
    } else {
      device.joystick = SDL_JoystickOpen(port);
    }
    if (device.joystick == nullptr) {
      LogLine("Joystick %d: %s", port + 1, SDL_GetError());
      // The port is reset to empty, so IsOpen reports false for it and the loop moves on.
      device = Device();
      continue;
    }
    LogLine(" > Joystick %d: %s", port + 1, Name(port).c_str());
    ++opened;
  }
  return opened;
}

void CSdlJoysticks::Close() {
  for (Device& device : devices_) {
    if (device.controller) {
      SDL_GameControllerClose(device.controller);
    } else if (device.joystick) {
      SDL_JoystickClose(device.joystick);
    }
    device = Device();
  }
  if (subsystemStarted_) {
    SDL_QuitSubSystem(kSubsystems);
    subsystemStarted_ = false;
  }
}

bool CSdlJoysticks::IsOpen(int port) const {
  // Out-of-range ports simply read as not open, so Name and Read are safe to call for any int.
  return port >= 0 && port < kPorts && devices_[port].joystick != nullptr;
}

std::string CSdlJoysticks::Name(int port) const {
  if (!IsOpen(port)) return {};
  const Device& device = devices_[port];
  const char* name =
      device.controller ? SDL_GameControllerName(device.controller) : SDL_JoystickName(device.joystick);
  return name ? name : "";
}

JoystickThresholds CSdlJoysticks::Thresholds(int32_t sensitivity) {
  return ComputeJoystickThresholds(kAxisRange, sensitivity);
}

std::optional<HostJoystickReading> CSdlJoysticks::Read(int port) {
  if (!IsOpen(port)) return std::nullopt;
  // Events are ignored, so SDL's device state is only refreshed by this explicit update before the
  // reading.
  SDL_JoystickUpdate();
  const Device& device = devices_[port];
  HostJoystickReading reading;
  // A device that went away reads as centred with no buttons, so that nothing stays held.
  if (!SDL_JoystickGetAttached(device.joystick)) return reading;

  if (device.controller) {
    SDL_GameController* c = device.controller;
    reading.x = AxisToRange(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX));
    reading.y = AxisToRange(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
    ApplyDirections(reading, SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_LEFT),
                    SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_RIGHT),
                    SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_UP),
                    SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_DOWN));
    // The array order gives the bits: A is bit 0, B is bit 1 and so on, through the right shoulder
    // as bit 5.
    constexpr SDL_GameControllerButton kButtons[] = {
        SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_X,
        SDL_CONTROLLER_BUTTON_Y, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
    };
    for (size_t bit = 0; bit < std::size(kButtons); ++bit) {
      if (SDL_GameControllerGetButton(c, kButtons[bit])) reading.buttons |= 1u << bit;
    }
    return reading;
  }

  SDL_Joystick* j = device.joystick;
  // A joystick with fewer than two axes keeps the centred 0x8000 on both axes.
  if (SDL_JoystickNumAxes(j) >= 2) {
    reading.x = AxisToRange(SDL_JoystickGetAxis(j, 0));
    reading.y = AxisToRange(SDL_JoystickGetAxis(j, 1));
  }
  if (SDL_JoystickNumHats(j) >= 1) {
    const Uint8 hat = SDL_JoystickGetHat(j, 0);
    ApplyDirections(reading, hat & SDL_HAT_LEFT, hat & SDL_HAT_RIGHT, hat & SDL_HAT_UP, hat & SDL_HAT_DOWN);
  }
  // Capped at 32 because each button is one bit of the 32-bit buttons field.
  const int buttons = std::min(SDL_JoystickNumButtons(j), 32);
  for (int bit = 0; bit < buttons; ++bit) {
    if (SDL_JoystickGetButton(j, bit)) reading.buttons |= 1u << bit;
  }
  return reading;
}

void CSdlJoysticks::Poll(IJoystickSink& sink) {
  for (int port = 0; port < kPorts; ++port) {
    // Disabled ports are not read at all; an enabled port with no device is skipped, so the sink
    // gets nothing for it.
    if (!sink.JoystickPortEnabled(port)) continue;
    if (const std::optional<HostJoystickReading> reading = Read(port)) {
      sink.FeedJoystick(port, reading->x, reading->y, reading->buttons);
    }
  }
}

}  // namespace tarvel

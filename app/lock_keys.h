#pragma once
// The host's Caps Lock, Num Lock and Scroll Lock states for the status bar's CAP, NUM and SCRL
// panes, where the display server tells them. On X11 the keyboard extension's named indicators
// are asked; a Wayland client cannot ask, but every key event carries the locked modifiers
// (Caps Lock and Num Lock; Scroll Lock is no modifier there).
#include <cstdint>
#include <optional>

namespace tarvel {

struct LockKeyStates {
  bool caps = false;
  bool num = false;
  bool scroll = false;
  bool operator==(const LockKeyStates&) const = default;
};

// The states as the X server shows them; nullopt without an X11 connection.
std::optional<LockKeyStates> QueryX11LockKeys();

// Caps Lock and Num Lock from a key event's native modifiers (the xkb modifier mask: Lock is
// bit 1, Mod2, where Num Lock sits, bit 4); Scroll Lock is taken from `previous`.
LockKeyStates LockKeysFromModifiers(uint32_t nativeModifiers, const LockKeyStates& previous);

}  // namespace tarvel

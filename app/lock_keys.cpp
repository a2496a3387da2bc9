/*
 * Reads the host lock-key states, either from the X server's keyboard indicators or from a key
 * event's modifier mask.
 */
#include "app/lock_keys.h"

#include <QGuiApplication>

// Xlib last: its macros (None, Bool, Status) would otherwise reach Qt's headers.
#include <X11/XKBlib.h>

namespace tarvel {

std::optional<LockKeyStates> QueryX11LockKeys() {
  // With no application, or on a non-X11 platform, there is no display, so the result is nullopt.
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* display = x11 ? x11->display() : nullptr;
  if (display == nullptr) return std::nullopt;
  auto indicator = [display](const char* name) {
    const Atom atom = XInternAtom(display, name, True);
    Bool on = False;
    // With True, XInternAtom returns None for a name the server does not know. That case, like a
    // failed lookup, reads as off.
    if (atom == None || !XkbGetNamedIndicator(display, atom, nullptr, &on, nullptr, nullptr)) return false;
    return on != False;
  };
  LockKeyStates states;
  states.caps = indicator("Caps Lock");
  states.num = indicator("Num Lock");
  states.scroll = indicator("Scroll Lock");
  return states;
}

LockKeyStates LockKeysFromModifiers(uint32_t nativeModifiers, const LockKeyStates& previous) {
  LockKeyStates states = previous;
  states.caps = (nativeModifiers & 0x02) != 0;
  states.num = (nativeModifiers & 0x10) != 0;
  return states;
}

}  // namespace tarvel

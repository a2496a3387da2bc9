#pragma once
// Host key events as the QL keyboard's physical keys. X11 and Wayland report the key's Linux
// input code (plus 8) as the native scan code, which names the physical key whatever the
// layout; where no scan code comes with the event (synthesised events, other platforms) the
// Qt key and the keypad flag stand for the key on a US keyboard.
#include <Qt>

#include "machine/input/keyboard.h"

class QKeyEvent;

namespace tarvel {

HostKey HostKeyFromQtKey(int key, Qt::KeyboardModifiers modifiers, bool rightSide = false);
HostKey HostKeyFromNativeScanCode(quint32 scanCode);
HostKey HostKeyOf(const QKeyEvent& event);
// The Qt key and the native scan code of a physical key (Qt::Key_unknown when it has none),
// for synthesised events.
int QtKeyOf(HostKey key);
quint32 NativeScanCodeOf(HostKey key);

}  // namespace tarvel

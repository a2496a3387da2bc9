// Host key events to the QL keyboard's physical keys: by the native scan code (the Linux input
// code plus 8 under X11 and Wayland) whatever the layout, else by the Qt key.
#include <gtest/gtest.h>

#include <QKeyEvent>

#include "app/key_mapping.h"
#include "qt_test_app.h"

namespace tarvel {
namespace {

TEST(KeyMapping, EveryPhysicalKeyRoundTripsThroughItsScanCode) {
  for (int k = static_cast<int>(HostKey::A); k < static_cast<int>(HostKey::Count); ++k) {
    const HostKey key = static_cast<HostKey>(k);
    const quint32 code = NativeScanCodeOf(key);
    ASSERT_NE(code, 0u) << k;
    EXPECT_EQ(HostKeyFromNativeScanCode(code), key) << k;
  }
  EXPECT_EQ(HostKeyFromNativeScanCode(0), HostKey::None);
  EXPECT_EQ(HostKeyFromNativeScanCode(8), HostKey::None);
}

TEST(KeyMapping, QtKeysWithoutScanCode) {
  struct Case {
    int qt;
    Qt::KeyboardModifiers modifiers;
    HostKey key;
  };
  const Case cases[] = {
      {Qt::Key_A, Qt::NoModifier, HostKey::A},
      {Qt::Key_Z, Qt::ShiftModifier, HostKey::Z},
      {Qt::Key_0, Qt::NoModifier, HostKey::Digit0},
      {Qt::Key_7, Qt::KeypadModifier, HostKey::Keypad7},
      {Qt::Key_Enter, Qt::KeypadModifier, HostKey::KeypadEnter},
      {Qt::Key_Return, Qt::NoModifier, HostKey::Return},
      {Qt::Key_Asterisk, Qt::ShiftModifier, HostKey::Digit8},   // shifted 8 on a US keyboard
      {Qt::Key_Asterisk, Qt::KeypadModifier, HostKey::KeypadMultiply},
      {Qt::Key_QuoteDbl, Qt::ShiftModifier, HostKey::Quote},
      {Qt::Key_F12, Qt::NoModifier, HostKey::F12},
      {Qt::Key_Backtab, Qt::ShiftModifier, HostKey::Tab},
      {Qt::Key_Shift, Qt::ShiftModifier, HostKey::ShiftLeft},
      {Qt::Key_Escape, Qt::NoModifier, HostKey::Escape},
      {Qt::Key_Launch0, Qt::NoModifier, HostKey::None},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostKeyFromQtKey(c.qt, c.modifiers), c.key) << std::hex << c.qt;
  }
  EXPECT_EQ(HostKeyFromQtKey(Qt::Key_Control, Qt::NoModifier, true), HostKey::ControlRight);
}

TEST(KeyMapping, EventPrefersTheScanCode) {
  test::EnsureQtApplication();
  // A German layout types Y on the US Z key: the QL sees the physical key.
  const QKeyEvent german(QEvent::KeyPress, Qt::Key_Y, Qt::NoModifier, NativeScanCodeOf(HostKey::Z), 0, 0, "y");
  EXPECT_EQ(HostKeyOf(german), HostKey::Z);
  const QKeyEvent synthetic(QEvent::KeyPress, Qt::Key_Y, Qt::NoModifier, "y");
  EXPECT_EQ(HostKeyOf(synthetic), HostKey::Y);
}

}  // namespace
}  // namespace tarvel

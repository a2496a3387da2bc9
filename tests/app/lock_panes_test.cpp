// The status bar's CAP and NUM panes follow the host's lock keys: under an X server (this case
// runs in ConfigDialogsUnderXvfb) Caps Lock and Num Lock are locked and released in the server,
// as another window would, and the panes follow within the poll. Without X11 the key events'
// modifiers are the source (Wayland).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "app/lock_keys.h"
#include "app/main_window.h"
#include "config/config.h"
#include "event_loop_helpers.h"
#include "qt_test_app.h"

// Xlib last: its macros would reach the headers above.
#include <X11/XKBlib.h>
#include <X11/keysym.h>

namespace tarvel {
namespace {

using test::PumpUntil;

TEST(ConfigDialogsLockPanes, CapsAndNumPanesFollowTheXServer) {
  test::EnsureQtApplication();
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server (runs in ConfigDialogsUnderXvfb)";
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  CQtSettingsStore store(folder.path().toStdString() + "/settings.ini");
  AppSettings settings;
  CConfig config;
  MainFrameOptions options;
  options.programFolder = folder.path().toStdString();
  options.recordMessages = true;
  auto frame = std::make_unique<CMainFrame>(config, settings, store, options);
  frame->show();
  auto* caps = frame->findChild<QLabel*>("CapsPane");
  auto* num = frame->findChild<QLabel*>("NumPane");
  ASSERT_NE(caps, nullptr);
  ASSERT_NE(num, nullptr);

  Display* display = qApp->nativeInterface<QNativeInterface::QX11Application>()->display();
  ASSERT_NE(display, nullptr);
  const unsigned numLock = XkbKeysymToModifiers(display, XK_Num_Lock);
  ASSERT_NE(numLock, 0u);
  auto lock = [&](unsigned mask, bool on) {
    XkbLockModifiers(display, XkbUseCoreKbd, mask, on ? mask : 0);
    XSync(display, False);
  };
  lock(LockMask | numLock, false);
  ASSERT_TRUE(PumpUntil([&] { return !frame->ShownLockKeys().caps && !frame->ShownLockKeys().num; }, 5000));
  EXPECT_FALSE(caps->isEnabled());

  lock(LockMask, true);
  ASSERT_TRUE(PumpUntil([&] { return frame->ShownLockKeys().caps; }, 5000));
  EXPECT_TRUE(caps->isEnabled());
  EXPECT_FALSE(num->isEnabled());
  lock(numLock, true);
  ASSERT_TRUE(PumpUntil([&] { return frame->ShownLockKeys().num; }, 5000));
  EXPECT_TRUE(num->isEnabled());

  lock(LockMask | numLock, false);
  ASSERT_TRUE(PumpUntil([&] { return !frame->ShownLockKeys().caps && !frame->ShownLockKeys().num; }, 5000));
  EXPECT_FALSE(caps->isEnabled());
  EXPECT_FALSE(num->isEnabled());
  frame.reset();
}

// Wayland's way: the locked modifiers every key event carries.
TEST(ConfigDialogsLockPanes, LocksFromKeyEventModifiers) {
  const LockKeyStates scrollOn{false, false, true};
  EXPECT_EQ(LockKeysFromModifiers(0x02, scrollOn), (LockKeyStates{true, false, true}));
  EXPECT_EQ(LockKeysFromModifiers(0x10 | 0x01, LockKeyStates{}), (LockKeyStates{false, true, false}));
  EXPECT_EQ(LockKeysFromModifiers(0x12, LockKeyStates{}), (LockKeyStates{true, true, false}));
}

}  // namespace
}  // namespace tarvel

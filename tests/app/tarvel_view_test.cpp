// The display view as a widget: what it paints (idle picture, the QL picture unsmoothed, the
// mode-8 flash halves, "PAUSED"), full screen, the host mouse in QL pixels and screenshots.
#include "app/tarvel_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/qt_test_app.h"
#include "support/log.h"
#include "support/messages.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// QL memory with a display over it: screen 0 at 0x20000.
struct QlScreen {
  std::vector<uint8_t> memory = std::vector<uint8_t>(0x30000, 0);
  CQlDisplay display;

  QlScreen() {
    DisplayMemory m;
    m.image = memory.data();
    m.size = static_cast<uint32_t>(memory.size());
    display.SetMemory(m);
    display.SetMagnification(false);
  }
  uint8_t* Screen() { return memory.data() + kScreenBase0; }
  void Convert() { display.ConvertAll(); }
};

class RecordingMessages : public IMessageHost {
 public:
  MessageAnswer ShowBox(const std::string& text, MessageIcon, MessageButtons) override {
    texts.push_back(text);
    return MessageAnswer::Ok;
  }
  void ShowDebugBox(const std::string&) override {}
  bool IsFullScreen() override { return false; }
  void SetFullScreen(bool) override {}
  bool IsPointerHiddenByEmulation() override { return false; }
  void ShowPointer() override {}
  void ClearKeyboardState() override {}
  std::vector<std::string> texts;
};

class TarvelViewTest : public ::testing::Test {
 protected:
  void SetUp() override { test::EnsureQtApplication(); }

  static void Move(QWidget& view, QPoint at, Qt::MouseButtons buttons = Qt::NoButton) {
    QMouseEvent event(QEvent::MouseMove, QPointF(at), QPointF(view.mapToGlobal(at)), Qt::NoButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(&view, &event);
  }
  static int Count(const std::string& text, const std::string& word) {
    int n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
  }
  static bool HasWhite(const QImage& image, QRect area) {
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) {
        if (image.pixel(x, y) == qRgb(255, 255, 255)) return true;
      }
    }
    return false;
  }
};

TEST_F(TarvelViewTest, IdlePictureWhenNothingRuns) {
  const QImage& idle = CTarvelView::IdlePicture();
  EXPECT_EQ(idle.size(), QSize(1024, 691));
  CTarvelView view;
  view.resize(512, 346);
  const QImage shown = view.Render();
  // Scaled to fill the view: the title's colours, not a black screen.
  int lit = 0;
  for (int y = 0; y < shown.height(); y += 4) {
    for (int x = 0; x < shown.width(); x += 4) lit += qGray(shown.pixel(x, y)) > 100 ? 1 : 0;
  }
  EXPECT_GT(lit, 50);
  // A display that is not running still shows the idle picture.
  QlScreen ql;
  view.SetDisplay(&ql.display);
  view.Present(false);
  EXPECT_EQ(view.Render(), shown);
}

TEST_F(TarvelViewTest, QlPixelsStaySharpAtEveryZoom) {
  QlScreen ql;
  // Mode 4, row 0: pixel 0 green, pixel 1 red; row 1 white from pixel 0 to 7.
  ql.Screen()[0] = 0x80;
  ql.Screen()[1] = 0x40;
  ql.Screen()[128] = 0xFF;
  ql.Screen()[129] = 0xFF;
  ql.Convert();
  CTarvelView view;
  view.SetDisplay(&ql.display);
  view.Present(true);
  for (int percent : {100, 200, 300}) {
    SCOPED_TRACE(percent);
    const QSize size = CTarvelView::ZoomSize(percent);
    view.resize(size);
    const QImage image = view.Render();
    const double sx = size.width() / 512.0;
    const double sy = size.height() / 256.0;
    // Every host pixel of QL pixel (0,0) is pure green, of (1,0) pure red: no blending.
    for (int y = 0; y < static_cast<int>(sy); ++y) {
      for (int x = 0; x < static_cast<int>(sx); ++x) {
        ASSERT_EQ(image.pixel(x, y), qRgb(0, 255, 0)) << x << "," << y;
        ASSERT_EQ(image.pixel(static_cast<int>(sx) + x, y), qRgb(255, 0, 0)) << x << "," << y;
      }
    }
    EXPECT_EQ(image.pixel(static_cast<int>(2 * sx) + 1, 0), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(0, static_cast<int>(sy) + 1), qRgb(255, 255, 255));
  }
}

TEST_F(TarvelViewTest, ModeEightShowsTheHalfOfTheFlashPhase) {
  QlScreen ql;
  ql.display.WriteDisplayControl(kControlMode8);
  // Pixel 0 white with the flash bit, pixel 1 blue: steady white, blue; flashing white, white.
  ql.Screen()[0] = 0xC0;
  ql.Screen()[1] = 0xD0;
  ql.Convert();
  CTarvelView view;
  view.resize(512, 346);
  view.SetDisplay(&ql.display);
  const auto t0 = std::chrono::steady_clock::time_point{} + 10s;
  view.Present(true, t0);
  view.Present(true, t0 + 1ms);  // starts the flash clock
  ASSERT_FALSE(view.FlashingPhase());
  QImage image = view.Render();
  // Mode-8 pixels are two QL pixels wide: QL pixel 1 is host columns 2 and 3 at 100 %.
  EXPECT_EQ(image.pixel(0, 0), qRgb(255, 255, 255));
  EXPECT_EQ(image.pixel(2, 0), qRgb(0, 0, 255));
  EXPECT_EQ(image.pixel(4, 0), qRgb(0, 0, 0));
  view.Present(true, t0 + 1ms + 320ms);
  ASSERT_TRUE(view.FlashingPhase());
  image = view.Render();
  EXPECT_EQ(image.pixel(2, 0), qRgb(255, 255, 255));
  EXPECT_EQ(image.pixel(7, 0), qRgb(255, 255, 255));
}

TEST_F(TarvelViewTest, PausedIsWrittenOverTheFrozenPicture) {
  QlScreen ql;  // all black
  ql.Convert();
  CTarvelView view;
  view.resize(512, 346);
  view.SetDisplay(&ql.display);
  view.Present(true);
  const QRect whole(0, 0, 512, 346);
  EXPECT_FALSE(HasWhite(view.Render(), whole));
  view.SetPaused(true);
  const QImage paused = view.Render();
  // The text lies across the middle, its top near 40 % of the free height.
  const int font = PausedFontHeight(346);
  const int top = (346 - font) * 2 / 5;
  EXPECT_TRUE(HasWhite(paused, QRect(0, top, 512, font + font / 2)));
  EXPECT_FALSE(HasWhite(paused, QRect(0, 0, 512, top - font / 2)));
  EXPECT_FALSE(HasWhite(paused, QRect(0, top + 2 * font, 512, 346 - top - 2 * font)));
  // Centred across: as much white left of the middle as right of it, roughly.
  int left = 0, right = 0;
  for (int y = 0; y < 346; ++y) {
    for (int x = 0; x < 512; ++x) {
      if (paused.pixel(x, y) == qRgb(255, 255, 255)) (x < 256 ? left : right)++;
    }
  }
  EXPECT_GT(left, 0);
  EXPECT_NEAR(static_cast<double>(left) / right, 1.0, 0.35);
  view.SetPaused(false);
  EXPECT_FALSE(HasWhite(view.Render(), whole)) << "resuming removes it";
  // Not running: no "PAUSED" over the idle picture (it is the idle picture exactly).
  view.SetPaused(true);
  view.Present(false);
  CTarvelView idle;
  idle.resize(512, 346);
  EXPECT_EQ(view.Render(), idle.Render());
}

TEST_F(TarvelViewTest, ZoomSizes) {
  EXPECT_EQ(CTarvelView::ZoomSize(100), QSize(512, 346));
  EXPECT_EQ(CTarvelView::ZoomSize(200), QSize(1024, 691));
  EXPECT_EQ(CTarvelView::ZoomSize(300), QSize(1536, 1037));
  CTarvelView view;
  EXPECT_EQ(view.sizeHint(), QSize(512, 346));
  view.SetZoom(300);
  EXPECT_EQ(view.Zoom(), 300);
  EXPECT_EQ(view.sizeHint(), QSize(1536, 1037));
  view.SetZoom(150);
  EXPECT_EQ(view.Zoom(), 300) << "only the three steps";
}

TEST_F(TarvelViewTest, FullScreenHidesTheRestAndLetterboxes) {
  QlScreen ql;
  ql.Screen()[0] = 0x80;  // pixel 0 green
  ql.Convert();
  QWidget window;
  auto* view = new CTarvelView(&window);
  auto* pane = new QLabel("slots", &window);
  view->setGeometry(0, 0, 512, 346);
  pane->setGeometry(0, 346, 512, 100);
  window.resize(512, 446);
  window.show();
  view->SetDisplay(&ql.display);
  view->Present(true);
  view->SetFullScreenHiddenWidgets({pane});
  bool signalled = false;
  QObject::connect(view, &CTarvelView::fullScreenChanged, [&](bool on) { signalled = on; });
  ql.display.ConvertAll();
  ASSERT_FALSE(ql.display.FullConversionPending());

  const int entered = Count(PendingLogText(), "EnterFullScreen");
  const int exited = Count(PendingLogText(), "ExitFullScreen");
  ASSERT_EQ(view->EnterFullScreen(), 0);
  EXPECT_EQ(view->EnterFullScreen(), 0);  // already: nothing more
  EXPECT_TRUE(view->IsFullScreen());
  EXPECT_TRUE(signalled);
  EXPECT_TRUE(window.isFullScreen());
  EXPECT_FALSE(pane->isVisible());
  EXPECT_EQ(view->cursor().shape(), Qt::BlankCursor);
  EXPECT_EQ(Count(PendingLogText(), "EnterFullScreen"), entered + 1) << "logged once";

  // Full screen keeps the shape between black bars. The offscreen screen's size decides where
  // they go; any view size shows the rule.
  view->resize(1920, 1080);
  EXPECT_EQ(view->ShownRect(), (ViewRect{160, 0, 1600, 1080}));
  QImage image = view->Render();
  EXPECT_EQ(image.pixel(159, 0), qRgb(0, 0, 0)) << "bar";
  EXPECT_EQ(image.pixel(160, 0), qRgb(0, 255, 0)) << "the QL's pixel 0";
  view->SetFullScreenStretch(true);
  EXPECT_EQ(view->ShownRect(), (ViewRect{0, 0, 1920, 1080}));
  view->SetFullScreenStretch(false);

  view->ExitFullScreen();
  view->ExitFullScreen();
  EXPECT_FALSE(view->IsFullScreen());
  EXPECT_FALSE(signalled);
  EXPECT_FALSE(window.isFullScreen());
  EXPECT_TRUE(pane->isVisible());
  EXPECT_NE(view->cursor().shape(), Qt::BlankCursor);
  EXPECT_TRUE(ql.display.FullConversionPending()) << "leaving full screen converts everything again";
  EXPECT_EQ(Count(PendingLogText(), "ExitFullScreen"), exited + 1) << "logged once";
  // In a window the picture fills the view.
  view->resize(1024, 691);
  EXPECT_EQ(view->ShownRect(), (ViewRect{0, 0, 1024, 691}));
  EXPECT_EQ(view->ToggleFullScreen(), 0);
  EXPECT_TRUE(view->IsFullScreen());
  view->ToggleFullScreen();
  EXPECT_FALSE(view->IsFullScreen());
}

TEST_F(TarvelViewTest, HostMouseInQlPixels) {
  QlScreen ql;
  CTarvelView view;
  view.resize(1024, 691);
  view.SetDisplay(&ql.display);
  view.Present(true);
  Move(view, QPoint(1023, 690));
  HostPointerSample s = view.SamplePointer();
  EXPECT_EQ(s.x, 511);
  EXPECT_EQ(s.y, 255);
  EXPECT_TRUE(s.overDisplay);
  Move(view, QPoint(512, 345), Qt::LeftButton);
  s = view.SamplePointer();
  EXPECT_EQ(s.x, 256);
  EXPECT_EQ(s.y, 127);
  EXPECT_TRUE(s.leftButton);
  EXPECT_FALSE(s.rightButton);
  // Dragged out of the view with the button held: still tracked, outside the display.
  Move(view, QPoint(1100, 100), Qt::LeftButton);
  s = view.SamplePointer();
  EXPECT_EQ(s.x, 550);
  EXPECT_FALSE(s.overDisplay);
  // The mouse left the view: the last position inside no longer counts as over the display.
  Move(view, QPoint(20, 20));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&view, &leave);
  s = view.SamplePointer();
  EXPECT_FALSE(s.overDisplay);
  EXPECT_FALSE(s.leftButton);
  // A card mode: the pointer moves over the card's pixels.
  ql.display.SelectCardMode(kDisplayQ60Large);
  Move(view, QPoint(1023, 690));
  s = view.SamplePointer();
  EXPECT_EQ(s.x, 1023);
  EXPECT_EQ(s.y, 766);
  // The mouse driver hides the host cursor over the display.
  view.SetHostCursorHidden(true);
  EXPECT_EQ(view.cursor().shape(), Qt::BlankCursor);
  view.SetHostCursorHidden(false);
  EXPECT_NE(view.cursor().shape(), Qt::BlankCursor);
}

TEST_F(TarvelViewTest, ScreenshotGoesToTheFolderOrSaysWhyNot) {
  const fs::path folder = fs::path(::testing::TempDir()) / "view_screenshots";
  fs::remove_all(folder);
  fs::create_directories(folder);
  QlScreen ql;
  ql.display.WriteDisplayControl(kControlMode8);
  CTarvelView view;
  view.SetDisplay(&ql.display);
  view.SetScreenshotFolder(folder);
  RecordingMessages messages;
  SetMessageHost(&messages);
  std::vector<uint8_t> screen(0x8000, 0);
  screen[0] = 0xC0;  // mode 8: white, blue
  screen[1] = 0xD0;
  ScreenshotResult result = view.SaveScreenshot(screen);
  EXPECT_EQ(result.error, 0);
  EXPECT_EQ(result.path, folder / "QL_screen_000.bmp");
  result = view.SaveScreenshot(screen);
  EXPECT_EQ(result.path, folder / "QL_screen_002.bmp");
  EXPECT_TRUE(messages.texts.empty());
  view.SetScreenshotFolder(folder / "missing");
  result = view.SaveScreenshot(screen);
  EXPECT_NE(result.error, 0);
  EXPECT_EQ(messages.texts, (std::vector<std::string>{"Can't create bitmap file"}));
  SetMessageHost(nullptr);
  fs::remove_all(folder);
}

TEST_F(TarvelViewTest, ScreenshotFolderIsTheDesktopOrHome) {
  const fs::path home = fs::path(::testing::TempDir()) / "view_home";
  fs::remove_all(home);
  fs::create_directories(home);
  const QByteArray old_home = qgetenv("HOME");
  const QByteArray old_config = qgetenv("XDG_CONFIG_HOME");
  qputenv("HOME", QByteArray::fromStdString(home.string()));
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((home / ".config").string()));
  EXPECT_EQ(CTarvelView::DefaultScreenshotFolder(), home) << "no desktop folder: home";
  fs::create_directories(home / "Desktop");
  EXPECT_EQ(CTarvelView::DefaultScreenshotFolder(), home / "Desktop");
  qputenv("HOME", old_home);
  if (old_config.isNull()) {
    qunsetenv("XDG_CONFIG_HOME");
  } else {
    qputenv("XDG_CONFIG_HOME", old_config);
  }
  fs::remove_all(home);
}

}  // namespace
}  // namespace tarvel

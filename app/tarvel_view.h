#pragma once
// The QL display in the main window or full screen.
//
// The view paints the decoded display (CQlDisplay's buffers) stretched over its area without
// smoothing, so the QL's pixels stay sharp at every zoom step: the 2x-filtered buffer when it is
// current and the area is at least 1024 pixels wide, in mode 8 the half of each row that belongs
// to the flash phase, a card buffer for the high-resolution modes. While the emulation is paused
// "PAUSED" is written over the frozen picture; when no session runs the idle picture fills the
// view. In full screen the picture keeps its shape between black bars.
//
// The view also tells the QL's mouse driver where the host mouse is, in QL pixels, through the
// inverse of the rectangle the picture was drawn in (IHostPointer), and saves screenshots.
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "app/screenshot_file.h"
#include "app/view_geometry.h"
#include "machine/display/display.h"
#include "machine/input/host_pointer.h"

namespace tarvel {

class CTarvelView : public QWidget, public IHostPointer {
  Q_OBJECT

 public:
  explicit CTarvelView(QWidget* parent = nullptr);
  ~CTarvelView() override;

  // The display shown; nullptr shows the idle picture. Not owned.
  void SetDisplay(CQlDisplay* display);
  CQlDisplay* Display() const { return display_; }

  // After every emulation slice (and timer tick): with running set, repaints when the display
  // changed (at most 30 times a second) and flips the flash phase of mode 8 every 0.32 s;
  // a change of the running state repaints at once (the idle picture comes and goes).
  void Present(bool running);
  void Present(bool running, std::chrono::steady_clock::time_point now);
  bool Running() const { return running_; }
  // Paused: "PAUSED" over the frozen picture. Repaints.
  void SetPaused(bool paused);
  bool Paused() const { return paused_; }
  // Mode 8's flash phase as painted: the machine's own when it keeps one (the raster's frame
  // counter at "QL" speed), otherwise flipped every 0.32 s of host time.
  bool FlashingPhase() const;
  // Where the machine's flash phase comes from; empty answers leave it to host time.
  void SetFlashPhaseSource(std::function<std::optional<bool>()> source) { flash_source_ = std::move(source); }

  // ---- Zoom: the size the window gives the display area ----
  static QSize ZoomSize(int percent);
  void SetZoom(int percent);
  int Zoom() const { return zoom_; }
  // A high-resolution card mode gives the display area its own size (an empty size returns to
  // the zoom steps): the picture is then shown at its own shape, never stretched.
  void SetCardArea(QSize area);
  QSize CardArea() const { return card_area_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // ---- Full screen (F12) ----
  // The top-level window goes full screen; the widgets named here (menu bar, status bar, slot
  // pane) are hidden meanwhile, and so are a QMainWindow's own menu and status bars. The view's
  // size limits are lifted while full screen. Returns 0 (failures are left to the window
  // system). Nothing happens when already in (or out of) full screen.
  int32_t EnterFullScreen();
  void ExitFullScreen();
  int32_t ToggleFullScreen();
  bool IsFullScreen() const { return full_screen_; }
  void SetFullScreenHiddenWidgets(std::vector<QWidget*> widgets);
  // Full screen normally keeps the picture's shape; stretched fills the screen.
  void SetFullScreenStretch(bool stretch);

  // ---- Screenshots (Ctrl+F11) ----
  // Saves the QL screen (screen memory: 32 KB from the screen base, IQlFrontEnd::ScreenMemory)
  // decoded with the display's mode, blanking and monitor type, into the screenshot folder.
  // Failures are shown with ShowModalMessage.
  ScreenshotResult SaveScreenshot(const std::vector<uint8_t>& screen);
  // The user's desktop folder, or the home folder when there is no desktop folder.
  static std::filesystem::path DefaultScreenshotFolder();
  // Tests and the owner may choose another folder; empty returns to the default.
  void SetScreenshotFolder(const std::filesystem::path& folder) { screenshot_folder_ = folder; }
  std::filesystem::path ScreenshotFolder() const;

  // ---- Geometry ----
  // Where the picture is drawn in the view now (the whole view in a window; fitted in full
  // screen).
  ViewRect ShownRect() const;
  // The idle picture: our own 1024 x 691 drawing.
  static const QImage& IdlePicture();

  // ---- IHostPointer ----
  HostPointerSample SamplePointer() override;
  void SetHostCursorHidden(bool hidden) override;
  bool HostCursorHidden() const { return cursor_hidden_; }

  // The picture as the view would paint it now, at the view's size (tests, printing).
  QImage Render();

 signals:
  void fullScreenChanged(bool fullScreen);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void PaintTo(QPainter& painter, int width, int height);
  void ApplyCursor();
  void TrackMouse(const QPointF& position, Qt::MouseButtons buttons);

  CQlDisplay* display_ = nullptr;
  CRepaintPacer pacer_;
  std::function<std::optional<bool>()> flash_source_;
  bool painted_flash_phase_ = false;  // the phase of the last paint
  bool running_ = false;
  bool paused_ = false;
  int zoom_ = 100;
  QSize card_area_;

  bool full_screen_ = false;
  bool stretch_ = false;
  bool was_maximized_ = false;
  QSize saved_minimum_;
  QSize saved_maximum_;
  std::vector<QPointer<QWidget>> full_screen_hidden_;
  std::vector<QPointer<QWidget>> hidden_now_;

  std::filesystem::path screenshot_folder_;

  // The host mouse as the last mouse event left it.
  int mouse_x_ = 0;
  int mouse_y_ = 0;
  bool mouse_in_view_ = false;
  Qt::MouseButtons buttons_ = Qt::NoButton;
  bool cursor_hidden_ = false;
};

}  // namespace tarvel

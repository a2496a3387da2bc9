/*
 * Implements the QL display widget. Present decides with the repaint pacer and the flash phase
 * when to schedule a repaint. paintEvent draws through PaintTo, which asks ChoosePicture for one
 * of the display's buffers and scales it into the rectangle FitPicture gives, then writes "PAUSED"
 * over it when paused. Full screen hides the surrounding widgets and lifts the view's size limits,
 * and exit restores both. Mouse events record the last host position and buttons, which
 * SamplePointer maps to QL pixels through the same shown rectangle.
 */
#include "app/tarvel_view.h"

#include <algorithm>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QMainWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStandardPaths>
#include <QStatusBar>

#include "support/log.h"
#include "support/messages.h"

namespace tarvel {
namespace {

// A decoded buffer as a picture, without copying its pixels (0xFFRRGGBB is Qt's RGB32).
QImage Wrap(const DisplayBuffer& buffer) {
  // An empty buffer gives a null image, which PaintTo skips. Otherwise the image borrows the
  // buffer's memory, four bytes per pixel, so the buffer must stay unchanged while the image is
  // drawn.
  if (buffer.width <= 0 || buffer.height <= 0 || buffer.pixels.empty()) return {};
  return QImage(reinterpret_cast<const uchar*>(buffer.pixels.data()), buffer.width, buffer.height,
                static_cast<qsizetype>(buffer.width) * 4, QImage::Format_RGB32);
}

// Drawn once and kept by IdlePicture, then stretched with smoothing over the whole view.
QImage DrawIdlePicture() {
  constexpr int kWidth = 1024;
  constexpr int kHeight = 691;
  QImage picture(kWidth, kHeight, QImage::Format_RGB32);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  QLinearGradient sky(0, 0, 0, kHeight);
  sky.setColorAt(0.0, QColor(8, 14, 40));
  sky.setColorAt(1.0, QColor(0, 0, 0));
  painter.fillRect(picture.rect(), sky);
  // Stripes in the QL's eight colours, as the start-up screen's colour bars.
  static const QColor kColours[] = {QColor(0, 0, 0),   QColor(0, 0, 255),   QColor(255, 0, 0),   QColor(255, 0, 255),
                                    QColor(0, 255, 0), QColor(0, 255, 255), QColor(255, 255, 0), QColor(255, 255, 255)};
  const int stripe_width = 48;
  // The eight 48-pixel stripes take 384 pixels, so they start at (1024 - 384) / 2 = 320 and are
  // centred.
  const int stripes_left = (kWidth - 8 * stripe_width) / 2;
  for (int i = 0; i < 8; ++i) painter.fillRect(stripes_left + i * stripe_width, 470, stripe_width, 16, kColours[i]);
  QFont title;
  title.setPixelSize(150);
  title.setBold(true);
  painter.setFont(title);
  painter.setPen(QColor(235, 235, 245));
  painter.drawText(QRect(0, 170, kWidth, 200), Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("Tarvel"));
  QFont subtitle;
  subtitle.setPixelSize(34);
  painter.setFont(subtitle);
  painter.setPen(QColor(170, 180, 210));
  painter.drawText(QRect(0, 370, kWidth, 60), Qt::AlignHCenter | Qt::AlignVCenter,
                   QStringLiteral("Sinclair QL emulator"));
  QFont hint;
  hint.setPixelSize(24);
  painter.setFont(hint);
  painter.setPen(QColor(120, 130, 160));
  painter.drawText(QRect(0, 540, kWidth, 40), Qt::AlignHCenter | Qt::AlignVCenter,
                   QStringLiteral("QL \u2192 Start runs the emulated QL"));
  return picture;
}

}  // namespace

CTarvelView::CTarvelView(QWidget* parent) : QWidget(parent) {
  // PaintTo always fills the whole area, so Qt need not clear the background first. Mouse tracking
  // lets moves with no button pressed reach mouseMoveEvent for the pointer samples.
  setAttribute(Qt::WA_OpaquePaintEvent, true);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

CTarvelView::~CTarvelView() = default;

void CTarvelView::SetDisplay(CQlDisplay* display) {
  display_ = display;
  update();
}

void CTarvelView::Present(bool running) { Present(running, std::chrono::steady_clock::now()); }

void CTarvelView::Present(bool running, std::chrono::steady_clock::time_point now) {
  // A change of the running state repaints at once and skips the pacer for this call.
  if (running != running_) {
    running_ = running;
    update();
    return;
  }
  if (!running_ || !display_) return;
  // Flashing matters only on the QL display type in mode 8 when RowsComposed is false.
  const bool mode8 = display_->Type() == kDisplayQl && display_->Mode8() && !display_->RowsComposed();
  const std::optional<bool> machinePhase = flash_source_ ? flash_source_() : std::nullopt;
  // With a machine phase the pacer is not asked to flip (mode8 is passed as false); a repaint is
  // due when that phase differs from the phase last painted.
  if (machinePhase) {
    // The beam keeps the phase: a flip of it repaints, host time does not flip it.
    const bool flipped = mode8 && *machinePhase != painted_flash_phase_;
    if (pacer_.Poll(display_->Changed(), false, now) || flipped) update();
    return;
  }
  // Without a machine phase the pacer is told about mode 8, so it can time the host-time flash.
  if (pacer_.Poll(display_->Changed(), mode8, now)) update();
}

bool CTarvelView::FlashingPhase() const {
  if (flash_source_) {
    // An empty answer from the source falls back to the pacer's host-time phase.
    if (const std::optional<bool> phase = flash_source_()) return *phase;
  }
  return pacer_.FlashingPhase();
}

void CTarvelView::SetPaused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  update();
}

QSize CTarvelView::ZoomSize(int percent) {
  const int width = ZoomWidth(percent);
  return QSize(width, DisplayHeightForWidth(width));
}

void CTarvelView::SetZoom(int percent) {
  // Any other percentage is ignored and keeps the current zoom.
  if (percent != 100 && percent != 200 && percent != 300) return;
  zoom_ = percent;
  updateGeometry();
}

void CTarvelView::SetCardArea(QSize area) {
  card_area_ = area;
  updateGeometry();
  update();
}

QSize CTarvelView::sizeHint() const { return card_area_.isValid() ? card_area_ : ZoomSize(zoom_); }

QSize CTarvelView::minimumSizeHint() const {
  if (!card_area_.isValid()) return ZoomSize(100);
  // At most 512 pixels wide, in the card's shape.
  const int width = std::min(card_area_.width(), kZoomBaseWidth);
  // The height keeps the card's shape: a 1024 x 768 area gives 512 x 384. Integer division rounds
  // down.
  return QSize(width, card_area_.height() * width / card_area_.width());
}

// ---- Full screen -----------------------------------------------------------------------------

void CTarvelView::SetFullScreenHiddenWidgets(std::vector<QWidget*> widgets) {
  full_screen_hidden_.clear();
  // QPointer turns a widget deleted later into null, and EnterFullScreen skips nulls.
  for (QWidget* w : widgets) full_screen_hidden_.emplace_back(w);
}

void CTarvelView::SetFullScreenStretch(bool stretch) {
  stretch_ = stretch;
  update();
}

int32_t CTarvelView::EnterFullScreen() {
  if (full_screen_) return 0;
  LogLine("EnterFullScreen");
  full_screen_ = true;
  QWidget* top = window();
  // Remembered so that exit returns to a maximised window rather than a normal one.
  was_maximized_ = top->isMaximized();
  // Everything around the display goes away: the widgets we were told about and a main
  // window's own bars.
  std::vector<QWidget*> chrome;
  for (const QPointer<QWidget>& w : full_screen_hidden_) {
    if (w) chrome.push_back(w);
  }
  if (auto* main = qobject_cast<QMainWindow*>(top)) {
    if (QWidget* menu = main->menuWidget()) chrome.push_back(menu);
    if (auto* status = main->findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly)) chrome.push_back(status);
  }
  hidden_now_.clear();
  for (QWidget* w : chrome) {
    // Only widgets visible now are recorded, so exit shows back just those and not ones that were
    // already hidden; the view itself is never hidden.
    if (w != this && w->isVisible()) {
      hidden_now_.emplace_back(w);
      w->hide();
    }
  }
  // The limits are saved and lifted so the view can fill the screen; ExitFullScreen puts them
  // back.
  saved_minimum_ = minimumSize();
  saved_maximum_ = maximumSize();
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  // full_screen_ is already set here, so ApplyCursor blanks the cursor.
  ApplyCursor();
  top->showFullScreen();
  emit fullScreenChanged(true);
  update();
  return 0;
}

void CTarvelView::ExitFullScreen() {
  if (!full_screen_) return;
  LogLine("ExitFullScreen");
  full_screen_ = false;
  QWidget* top = window();
  if (was_maximized_) {
    top->showMaximized();
  } else {
    top->showNormal();
  }
  setMinimumSize(saved_minimum_);
  setMaximumSize(saved_maximum_);
  for (const QPointer<QWidget>& w : hidden_now_) {
    if (w) w->show();
  }
  hidden_now_.clear();
  // Asks the display for a full conversion once the window is back to its normal size.
  if (display_) display_->RequestFullConversion();
  ApplyCursor();
  emit fullScreenChanged(false);
  update();
}

int32_t CTarvelView::ToggleFullScreen() {
  if (full_screen_) {
    ExitFullScreen();
    return 0;
  }
  return EnterFullScreen();
}

// ---- Screenshots -----------------------------------------------------------------------------

std::filesystem::path CTarvelView::DefaultScreenshotFolder() {
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  // The desktop is used only when it names an existing folder; otherwise the home folder is used.
  if (!desktop.isEmpty() && QFileInfo(desktop).isDir()) return std::filesystem::path(desktop.toStdString());
  return std::filesystem::path(QDir::homePath().toStdString());
}

std::filesystem::path CTarvelView::ScreenshotFolder() const {
  return screenshot_folder_.empty() ? DefaultScreenshotFolder() : screenshot_folder_;
}

ScreenshotResult CTarvelView::SaveScreenshot(const std::vector<uint8_t>& screen) {
  uint8_t control = 0;
  MonitorType monitor = MonitorType::Colour;
  // Without a display the screen is decoded with control 0 (not mode 8, not blanked) on a colour
  // monitor.
  if (display_) {
    control = static_cast<uint8_t>((display_->Mode8() ? kControlMode8 : 0) | (display_->Blanked() ? kControlBlank : 0));
    monitor = display_->Monitor();
  }
  const DisplayBuffer picture = QlScreenPicture(screen, control, monitor);
  ScreenshotResult result = WriteScreenshotFile(ScreenshotFolder(), picture);
  // The failure is shown to the user, and the result is still returned to the caller.
  if (result.error != 0) ShowModalMessage(result.message, MessageIcon::Warning);
  return result;
}

// ---- Painting --------------------------------------------------------------------------------

const QImage& CTarvelView::IdlePicture() {
  static const QImage picture = DrawIdlePicture();
  return picture;
}

ViewRect CTarvelView::ShownRect() const {
  const int type = display_ ? display_->Type() : kDisplayQl;
  // This is the same fit PaintTo uses, so the pointer mapping matches what was drawn.
  return FitPicture(width(), height(), DisplayAspect(type), full_screen_ && !stretch_);
}

void CTarvelView::PaintTo(QPainter& painter, int width, int height) {
  const QRect target(0, 0, width, height);
  painter.fillRect(target, Qt::black);
  if (!running_ || !display_) {
    // Only the idle picture is smoothed; the QL picture below is drawn without smoothing.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(target, IdlePicture());
    return;
  }
  const int type = display_->Type();
  const ViewRect shown = FitPicture(width, height, DisplayAspect(type), full_screen_ && !stretch_);
  PictureState state;
  state.type = type;
  state.mode8 = display_->Mode8();
  state.rowsComposed = display_->RowsComposed();
  // The magnified buffer counts only when it is exactly twice the QL width, e.g. 1024 for 512.
  state.magnifiedAvailable = display_->MagnifiedAvailable() && display_->MagnifiedBuffer().width == 2 * kQlWidth;
  state.flashingPhase = FlashingPhase();
  state.cardWidth = display_->CardBuffer().width;
  state.cardHeight = display_->CardBuffer().height;
  const PictureSource source = ChoosePicture(state, shown.width);
  const DisplayBuffer& buffer = source.buffer == PictureBuffer::Card        ? display_->CardBuffer()
                                : source.buffer == PictureBuffer::Magnified ? display_->MagnifiedBuffer()
                                                                            : display_->QlBuffer();
  const QImage image = Wrap(buffer);
  if (!image.isNull()) {
    // Smoothing is off so each QL pixel stays a sharp block at every scale.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRectF(shown.x, shown.y, shown.width, shown.height), image,
                      QRectF(source.source.x, source.source.y, source.source.width, source.source.height));
  }
  if (paused_) {
    QFont font = painter.font();
    font.setPixelSize(std::max(1, PausedFontHeight(height)));
    font.setBold(true);
    painter.setFont(font);
    const QString text = QStringLiteral("PAUSED");
    const QFontMetrics metrics(font);
    const ViewRect r = PausedTextRect(width, height, metrics.horizontalAdvance(text), metrics.height());
    // White letters with a dark rim, readable over any QL picture.
    QPainterPath path;
    path.addText(QPointF(r.x, r.y + metrics.ascent()), font, text);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The rim is at least 2 pixels wide, or 1/16 of the font size: a 64-pixel font gives 4.
    painter.setPen(QPen(QColor(0, 0, 0), std::max(2.0, font.pixelSize() / 16.0), Qt::SolidLine, Qt::RoundCap,
                        Qt::RoundJoin));
    painter.setBrush(Qt::white);
    painter.drawPath(path);
    painter.setPen(Qt::NoPen);
    // The second fill, without a pen, paints white over the inner half of the stroke, so the dark
    // rim shows only outside the letters.
    painter.drawPath(path);
  }
}

void CTarvelView::paintEvent(QPaintEvent* event) {
  (void)event;
  QPainter painter(this);
  // The phase is recorded before painting, so Present compares against the phase that was actually
  // drawn.
  painted_flash_phase_ = FlashingPhase();
  PaintTo(painter, width(), height());
  // The changed flag is cleared and the pacer told the paint time only after a real paint; Render
  // touches neither.
  if (display_) display_->ClearChanged();
  pacer_.Painted(std::chrono::steady_clock::now());
}

QImage CTarvelView::Render() {
  // At least 1 x 1, so a view that has not been laid out still gives a valid image.
  QImage image(std::max(1, width()), std::max(1, height()), QImage::Format_RGB32);
  QPainter painter(&image);
  PaintTo(painter, image.width(), image.height());
  return image;
}

// ---- The host mouse --------------------------------------------------------------------------

void CTarvelView::TrackMouse(const QPointF& position, Qt::MouseButtons buttons) {
  // floor rounds toward minus infinity, so -0.5 gives -1; a plain cast would give 0 and place a
  // point left of the view inside it.
  mouse_x_ = static_cast<int>(std::floor(position.x()));
  mouse_y_ = static_cast<int>(std::floor(position.y()));
  buttons_ = buttons;
}

void CTarvelView::mouseMoveEvent(QMouseEvent* event) {
  // Moves can arrive from outside the view while a button holds the mouse, so the position is
  // checked rather than assumed inside.
  mouse_in_view_ = rect().contains(event->position().toPoint());
  TrackMouse(event->position(), event->buttons());
  QWidget::mouseMoveEvent(event);
}

void CTarvelView::mousePressEvent(QMouseEvent* event) {
  mouse_in_view_ = true;
  TrackMouse(event->position(), event->buttons());
  QWidget::mousePressEvent(event);
}

void CTarvelView::mouseReleaseEvent(QMouseEvent* event) {
  mouse_in_view_ = rect().contains(event->position().toPoint());
  TrackMouse(event->position(), event->buttons());
  QWidget::mouseReleaseEvent(event);
}

void CTarvelView::enterEvent(QEnterEvent* event) {
  mouse_in_view_ = true;
  // The enter event carries no button state here, so the last known buttons are kept.
  TrackMouse(event->position(), buttons_);
  QWidget::enterEvent(event);
}

void CTarvelView::leaveEvent(QEvent* event) {
  mouse_in_view_ = false;
  QWidget::leaveEvent(event);
}

HostPointerSample CTarvelView::SamplePointer() {
  HostPointerSample sample;
  const int type = display_ ? display_->Type() : kDisplayQl;
  const QlPoint point = MapHostToQl(mouse_x_, mouse_y_, ShownRect(), PointerSpaceOf(type));
  sample.x = point.x;
  sample.y = point.y;
  // Outside the view the last position inside it is stale, unless a button holds the mouse.
  sample.overDisplay = point.overDisplay && (mouse_in_view_ || buttons_ != Qt::NoButton);
  sample.leftButton = (buttons_ & Qt::LeftButton) != 0;
  sample.rightButton = (buttons_ & Qt::RightButton) != 0;
  // The pointer counts as active only while the application is active and either full screen is on
  // or the top-level window is active.
  sample.active = QGuiApplication::applicationState() == Qt::ApplicationActive &&
                  (full_screen_ || window()->isActiveWindow());
  return sample;
}

void CTarvelView::SetHostCursorHidden(bool hidden) {
  cursor_hidden_ = hidden;
  ApplyCursor();
}

void CTarvelView::ApplyCursor() {
  // The cursor is blank in full screen, or while the pointer owner has asked for it hidden.
  if (full_screen_ || cursor_hidden_) {
    setCursor(Qt::BlankCursor);
  } else {
    unsetCursor();
  }
}

}  // namespace tarvel

/*
 * Draws the slot pane and handles its clicks. CMdvDisplay holds the picture, the layout derived
 * from it, two fonts and the lights, and paints one slot at a time. CMdvView owns a CMdvDisplay.
 * Once CreatePane succeeds, the view registers itself through SetMdvDisplay, so the drives' redraw
 * and light calls reach it. It also starts a timer that fades the lights. Slot contents come from
 * an ISlotContents set by the caller, or from the view's own empty slots when none is set. A left
 * or right click picks a slot and opens a menu built from commands_.
 */
#include "app/mdv_view.h"

#include <QAction>
#include <QFontInfo>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <algorithm>

#include "support/errors.h"

namespace tarvel {
namespace {

// The size of the picture DrawSlotPicture makes; the layout example of 230-pixel columns follows
// from it.
constexpr int kPictureWidth = 160;
constexpr int kPictureHeight = 32;
const QColor kPaneBackground(192, 192, 192);
const QColor kEmptySlot(65, 65, 65);
const QColor kFloppyLabelText(65, 65, 65);
const QColor kFloppyLabelPaper(225, 225, 225);
const QColor kNumberPaper(128, 128, 128);

QRect ToQRect(const ViewRect& r) { return QRect(r.x, r.y, r.width, r.height); }

// Text drawn on an opaque background box just as large as the text.
void DrawBoxedText(QPainter& painter, const QFont& font, int x, int y, const QString& text, const QColor& ink,
                   const QColor& paper) {
  painter.setFont(font);
  const QFontMetrics metrics(font);
  // The box is as wide as the text advance and one font line high, so the paper covers exactly the
  // text.
  const QRect box(x, y, metrics.horizontalAdvance(text), metrics.height());
  painter.fillRect(box, paper);
  painter.setPen(ink);
  painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
}

}  // namespace

// Built on the first call and shared afterwards. The order here is the default menu order, and the
// create flag sends an entry into the Create submenu.
const std::vector<SlotCommandInfo>& SlotMenuCommands() {
  static const std::vector<SlotCommandInfo> commands = {
      {SlotCommand::Empty, "&Empty", false},
      {SlotCommand::AttachDirectory, "Attach &Directory...", false},
      {SlotCommand::FloppyA, "&A:", false},
      {SlotCommand::FloppyB, "&B:", false},
      {SlotCommand::QxlFile, "Q&XL Hard Disk File...", false},
      {SlotCommand::Archive, "ZIP/QLPAK &Archive...", false},
      {SlotCommand::MdvImage, "&MDV Image...", false},
      {SlotCommand::FloppyImage, "Floppy &Image...", false},
      {SlotCommand::CreateMdvImage, "&MDV Image...", true},
      {SlotCommand::CreateFloppyImage, "Floppy &Image...", true},
      {SlotCommand::CreateQxlFile, "Q&XL Hard Disk File...", true},
      {SlotCommand::CreateMdvRaw, "MDV&RAW Blank Tape...", true},
  };
  return commands;
}

// ---- CMdvDisplay ---------------------------------------------------------------------------

QImage CMdvDisplay::DrawSlotPicture() {
  // The front of a microdrive with a cartridge in it: a dark moulded slot, the cartridge's
  // paper label (where the medium name is written) and a grey panel at the right end that
  // carries the drive number and the activity light.
  QImage picture(kPictureWidth, kPictureHeight, QImage::Format_RGB32);
  // The pane colour shows in the corners outside the rounded body, so the picture blends into the
  // pane.
  picture.fill(kPaneBackground);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing, true);
  QPainterPath body;
  body.addRoundedRect(QRectF(0.5, 0.5, kPictureWidth - 1, kPictureHeight - 1), 4, 4);
  QLinearGradient shade(0, 0, 0, kPictureHeight);
  shade.setColorAt(0.0, QColor(70, 70, 72));
  shade.setColorAt(1.0, QColor(22, 22, 24));
  painter.fillPath(body, shade);
  painter.setPen(QColor(10, 10, 10));
  painter.drawPath(body);
  // Antialiasing is off from here, so the rectangles and lines stay sharp on whole pixels.
  painter.setRenderHint(QPainter::Antialiasing, false);
  // The cartridge label.
  const QRect label(6, 3, kPictureWidth - 33, kPictureHeight - 6);
  painter.fillRect(label, QColor(236, 230, 212));
  painter.setPen(QColor(160, 150, 130));
  painter.drawLine(label.left(), label.bottom(), label.right(), label.bottom());
  // The panel for the number and the light.
  painter.fillRect(QRect(kPictureWidth - 24, 3, 21, kPictureHeight - 6), kNumberPaper);
  // A ridge between label and panel.
  painter.setPen(QColor(90, 90, 92));
  painter.drawLine(kPictureWidth - 26, 5, kPictureWidth - 26, kPictureHeight - 6);
  return picture;
}

int32_t CMdvDisplay::Create(const QImage& picture) {
  // Cleared first, so a failed call leaves the pane blank even after an earlier success.
  created_ = false;
  if (picture.isNull()) return kErrMissingBitmap;
  // Every picture is converted to the same RGB32 format whatever format it arrives in.
  picture_ = picture.convertToFormat(QImage::Format_RGB32);
  layout_ = MdvLayout::FromPicture(picture_.width(), picture_.height());
  // A 32-pixel picture gives name 22 and number 17 pixels; a picture 10 pixels high or less gives
  // a name height of 0 or less and so kErrNoFont.
  if (layout_.NameFontHeight() <= 0 || layout_.NumberFontHeight() <= 0) return kErrNoFont;
  name_font_ = QFont();
  name_font_.setPixelSize(layout_.NameFontHeight());
  number_font_ = QFont();
  number_font_.setPixelSize(layout_.NumberFontHeight());
  if (QFontInfo(name_font_).pixelSize() <= 0 || QFontInfo(number_font_).pixelSize() <= 0) return kErrNoFont;
  created_ = true;
  return 0;
}

QString CMdvDisplay::Label(const SlotContent& content) {
  QString label;
  // floppyLetter 'A' with a drive named WORK gives "A: WORK"; a bound floppy without a drive gives
  // just "A: ".
  if (content.floppyLetter == 'A' || content.floppyLetter == 'B') {
    label = QString(QChar(content.floppyLetter)) + QStringLiteral(": ");
  }
  // Medium names are QL text: shown as plain characters (Latin-1 where not ASCII).
  if (content.hasDrive) label += QString::fromLatin1(content.mediumName.data(), static_cast<qsizetype>(content.mediumName.size()));
  return label;
}

void CMdvDisplay::Paint(QPainter& painter, const QRect& area, int shift, const ISlotContents& contents) const {
  painter.fillRect(area, kPaneBackground);
  // The background is painted even before creation, so an uncreated pane shows as a plain grey
  // area.
  if (!created_) return;
  for (int slot = 0; slot < kSlotCount; ++slot) PaintSlot(painter, slot, shift, contents.Slot(slot));
}

void CMdvDisplay::PaintSlot(QPainter& painter, int slot, int shift, const SlotContent& content) const {
  if (!created_) return;
  const ViewRect r = layout_.SlotRect(slot, shift);
  const QRect picture = ToQRect(r);
  const QString label = Label(content);
  if (content.hasDrive) {
    painter.drawImage(picture.topLeft(), picture_);
    painter.save();
    // The clip keeps a long name inside its own picture.
    painter.setClipRect(picture);
    painter.setFont(name_font_);
    painter.setPen(Qt::black);
    // The y is a baseline, so adding the ascent puts the text's top at kNameOffsetY.
    painter.drawText(QPoint(r.x + MdvLayout::kNameOffsetX, r.y + MdvLayout::kNameOffsetY + QFontMetrics(name_font_).ascent()),
                     label);
    painter.restore();
  } else {
    // An empty slot is a dark block inset 3 pixels, with a boxed label only for a floppy letter.
    painter.fillRect(picture.adjusted(3, 3, -3, -3), kEmptySlot);
    if (!label.isEmpty()) {
      painter.save();
      painter.setClipRect(picture);
      DrawBoxedText(painter, name_font_, r.x + MdvLayout::kNameOffsetX, r.y + MdvLayout::kNameOffsetY, label,
                    kFloppyLabelText, kFloppyLabelPaper);
      painter.restore();
    }
  }
  // Slots 0-7 are shown as 1-8.
  const QString number = QString::number(slot + 1);
  const int number_width = QFontMetrics(number_font_).horizontalAdvance(number);
  DrawBoxedText(painter, number_font_, layout_.NumberCentreX(r) - number_width / 2, r.y + MdvLayout::kNumberOffsetY,
                number, Qt::black, kNumberPaper);
  // The light is painted last, so it sits above the picture.
  PaintLight(painter, slot, shift);
}

void CMdvDisplay::PaintLight(QPainter& painter, int slot, int shift) const {
  if (!created_) return;
  const int level = lights_.Level(slot);
  // Red rises with the level and green is an eighth of it: 255 gives (255, 31, 0), rest gives (54,
  // 6, 0).
  painter.fillRect(ToQRect(layout_.LightRect(layout_.SlotRect(slot, shift))), QColor(level, level / 8, 0));
}

// ---- CMdvView ------------------------------------------------------------------------------

CMdvView::CMdvView(QWidget* parent) : QWidget(parent) {
  // Every known command is offered by default, in table order.
  for (const SlotCommandInfo& info : SlotMenuCommands()) commands_.push_back(info.command);
  // Paint fills the whole area with the background first, so Qt need not clear the widget
  // beforehand.
  setAttribute(Qt::WA_OpaquePaintEvent, true);
  light_timer_ = new QTimer(this);
  // At a fade of 4 per tick, a light drops from 255 to 54 in 51 ticks, about one second.
  light_timer_->setInterval(20);
  connect(light_timer_, &QTimer::timeout, this, [this] { RedrawLights(true); });
}

CMdvView::~CMdvView() {
  // Unregisters only while this pane is the registered display, so a registration made by another
  // pane is left as it is.
  if (&MdvDisplay() == static_cast<INativeMdvDisplay*>(this)) SetMdvDisplay(nullptr);
}

int32_t CMdvView::CreatePane() { return CreatePane(CMdvDisplay::DrawSlotPicture()); }

int32_t CMdvView::CreatePane(const QImage& picture) {
  const int32_t result = display_.Create(picture);
  if (result == 0) {
    // The shift comes from the current width before the pane is registered and starts drawing.
    shift_ = display_.Layout().ShiftForWidth(width());
    SetMdvDisplay(this);
    light_timer_->start();
    // The size hint depends on the layout, which exists only from now on.
    updateGeometry();
  }
  // Repaints even on failure, so the pane shows blank.
  update();
  return result;
}

void CMdvView::SetSlotContents(const ISlotContents* contents) {
  contents_ = contents;
  update();
}

QString CMdvView::SlotLabel(int slot) const {
  // A null source reads as every slot empty.
  const ISlotContents& contents = contents_ ? *contents_ : static_cast<const ISlotContents&>(empty_);
  return CMdvDisplay::Label(contents.Slot(slot));
}

void CMdvView::SetSlotCommands(std::vector<SlotCommand> commands) { commands_ = std::move(commands); }

void CMdvView::SetCommandEnabled(std::function<bool(SlotCommand, int)> rule) { enabled_ = std::move(rule); }

void CMdvView::SetLightTimer(bool on) {
  // The timer never runs before creation; switching it on earlier does nothing.
  if (on && display_.Created()) {
    light_timer_->start();
  } else {
    light_timer_->stop();
  }
}

void CMdvView::RedrawAll() {
  if (display_.Created()) update();
}

void CMdvView::RedrawLights(bool tick) {
  if (!display_.Created()) return;
  const ISlotContents& contents = contents_ ? *contents_ : static_cast<const ISlotContents&>(empty_);
  // Only the lights whose level changed are repainted, each in its own small rectangle.
  const std::array<bool, 8> changed = display_.Lights().Update(tick, contents.SelectedMicrodrive());
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (changed[static_cast<size_t>(slot)]) update(LightArea(slot));
  }
}

void CMdvView::LightUp(int slot) {
  if (!display_.Created()) return;
  if (display_.Lights().LightUp(slot)) update(LightArea(slot));
}

// Before creation this is 1, the same as the starting shift_.
int CMdvView::Shift() const { return display_.Created() ? display_.Layout().ShiftForWidth(width()) : 1; }

QRect CMdvView::LightArea(int slot) const {
  const MdvLayout& l = display_.Layout();
  return ToQRect(l.LightRect(l.SlotRect(slot, Shift())));
}

QSize CMdvView::sizeHint() const {
  // Before creation the pane asks for a thin strip.
  if (!display_.Created()) return QSize(512, 30);
  const MdvLayout& l = display_.Layout();
  // A widget not yet sized is treated as 512 wide; 512 gives shift 1 and a height of 16 + 4 * 48 =
  // 208 in the example layout.
  const int shift = l.ShiftForWidth(width() > 0 ? width() : 512);
  return QSize(512, l.HeightForShift(shift));
}

QSize CMdvView::minimumSizeHint() const { return QSize(0, 10); }

void CMdvView::UpdateShift(int width) {
  if (!display_.Created()) return;
  const int shift = display_.Layout().ShiftForWidth(width);
  // The geometry changes only when the column count changes. updateGeometry then makes the parent
  // layout ask again for the height, which follows the row count.
  if (shift != shift_) {
    shift_ = shift;
    updateGeometry();
    update();
  }
}

void CMdvView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  UpdateShift(width());
}

void CMdvView::paintEvent(QPaintEvent* event) {
  (void)event;
  QPainter painter(this);
  const ISlotContents& contents = contents_ ? *contents_ : static_cast<const ISlotContents&>(empty_);
  // The shift is recomputed from the current width here, not read from shift_.
  display_.Paint(painter, rect(), Shift(), contents);
}

QMenu* CMdvView::BuildSlotMenu(int slot, QWidget* parent) {
  auto* menu = new QMenu(parent);
  QMenu* create = nullptr;
  bool attach_seen = false;
  // Follows the order of commands_. A command missing from the table is skipped.
  for (SlotCommand command : commands_) {
    const auto info = std::find_if(SlotMenuCommands().begin(), SlotMenuCommands().end(),
                                   [command](const SlotCommandInfo& i) { return i.command == command; });
    if (info == SlotMenuCommands().end()) continue;
    QMenu* target = menu;
    // The Create submenu is made at its first entry, after a separator. The first attach command
    // other than Empty gets a separator of its own when something already stands above it.
    if (info->create) {
      if (!create) {
        menu->addSeparator();
        create = menu->addMenu(QStringLiteral("&Create"));
      }
      target = create;
    } else if (command != SlotCommand::Empty && !attach_seen) {
      attach_seen = true;
      if (!menu->isEmpty()) menu->addSeparator();
    }
    QAction* action = target->addAction(QString::fromLatin1(info->text));
    // The command number rides on the action, and the triggered handler emits it with the slot.
    action->setData(static_cast<int>(command));
    // The rule is asked for each command every time a menu is built.
    action->setEnabled(!enabled_ || enabled_(command, slot));
    connect(action, &QAction::triggered, this, [this, command, slot] {
      emit slotCommandChosen(static_cast<int>(command), slot);
    });
  }
  return menu;
}

void CMdvView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  const QPoint at = event->position().toPoint();
  // Any left or right click resets the current slot, even outside the pictures. There it becomes
  // -1 and no menu opens.
  const int slot = display_.Created() ? display_.Layout().HitTest(at.x(), at.y(), Shift()) : -1;
  current_slot_ = slot;
  emit currentSlotChanged(slot);
  if (slot < 0) return;
  QMenu* menu = BuildSlotMenu(slot, this);
  // The menu is deleted when it closes, so repeated clicks leave nothing behind.
  menu->setAttribute(Qt::WA_DeleteOnClose, true);
  menu->popup(event->globalPosition().toPoint());
}

}  // namespace tarvel

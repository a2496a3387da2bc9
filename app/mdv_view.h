#pragma once
// The slot pane below the QL display: the eight drive slots, each a picture of a microdrive
// slot with the medium's name, the slot number and an activity light. A click on a slot (either
// button) makes it the current slot and opens the slot menu; the chosen command goes to the
// main window through slotCommandChosen. The drives reach the pane through INativeMdvDisplay
// (registered globally while the pane exists) and the pane reads what each slot holds through
// ISlotContents.
#include <QImage>
#include <QWidget>
#include <functional>
#include <vector>

#include "app/mdv_layout.h"
#include "filesys/mdv_display.h"

class QMenu;
class QPainter;
class QTimer;

namespace tarvel {

// The slot menu's commands, with the command numbers the main window knows them by.
enum class SlotCommand : int {
  Empty = 32789,
  AttachDirectory = 32785,
  FloppyA = 32787,
  FloppyB = 32788,
  QxlFile = 32799,
  Archive = 32811,
  MdvImage = 32814,
  FloppyImage = 32817,
  CreateMdvImage = 32823,
  CreateFloppyImage = 32819,
  CreateQxlFile = 32825,
  CreateMdvRaw = 32832,
};

struct SlotCommandInfo {
  SlotCommand command;
  const char* text;
  bool create;  // in the "&Create" submenu
};
// Every slot-menu command in menu order.
const std::vector<SlotCommandInfo>& SlotMenuCommands();

// The pane's drawing: the slot picture, the layout computed from it, the fonts and the lights.
class CMdvDisplay {
 public:
  // Our own drawing of a microdrive slot, 160 x 32 pixels.
  static QImage DrawSlotPicture();

  // Takes the picture, computes the layout and the fonts. 0, kErrMissingBitmap for a null
  // picture, kErrNoFont when a font cannot be had.
  int32_t Create(const QImage& picture);
  bool Created() const { return created_; }
  const MdvLayout& Layout() const { return layout_; }
  CMdvLights& Lights() { return lights_; }
  const CMdvLights& Lights() const { return lights_; }

  // The whole pane: background, then every slot.
  void Paint(QPainter& painter, const QRect& area, int shift, const ISlotContents& contents) const;
  void PaintSlot(QPainter& painter, int slot, int shift, const SlotContent& content) const;
  void PaintLight(QPainter& painter, int slot, int shift) const;
  // The label drawn for a slot: "A: " or "B: " for a bound host floppy, then the medium name
  // when a drive is there.
  static QString Label(const SlotContent& content);

 private:
  QImage picture_;
  MdvLayout layout_;
  QFont name_font_;
  QFont number_font_;
  CMdvLights lights_;
  bool created_ = false;
};

class CMdvView : public QWidget, public INativeMdvDisplay {
  Q_OBJECT

 public:
  explicit CMdvView(QWidget* parent = nullptr);
  ~CMdvView() override;

  // Loads the picture, computes the layout and fonts and registers the pane with the drives
  // (SetMdvDisplay). Until then, and after a failure, the pane stays blank and ignores
  // drawing requests. Returns 0, kErrMissingBitmap or kErrNoFont.
  int32_t CreatePane();
  int32_t CreatePane(const QImage& picture);

  // Where the slot contents come from; nullptr: every slot empty. Not owned.
  void SetSlotContents(const ISlotContents* contents);
  // The commands the slot menu offers, in menu order (those whose media can be handled);
  // all of them by default.
  void SetSlotCommands(std::vector<SlotCommand> commands);
  // The update rule: whether a command is enabled for a slot, asked each time the menu opens.
  // Without one every command is enabled.
  void SetCommandEnabled(std::function<bool(SlotCommand command, int slot)> rule);

  // The slot the last click chose (0-7), or -1.
  int CurrentSlot() const { return current_slot_; }
  // The layout shift for the pane's width now (2, 4 or 8 columns for 1, 2 or 3).
  int Shift() const;
  const CMdvDisplay& Display() const { return display_; }
  // The text written on a slot's (0-7) picture now: the floppy letter and the medium name.
  QString SlotLabel(int slot) const;
  // The slot menu for a slot as it would open now (owned by the caller).
  QMenu* BuildSlotMenu(int slot, QWidget* parent);
  // The lights fade on a 20 ms timer of the pane while it exists; tests switch it off and
  // tick by hand.
  void SetLightTimer(bool on);

  // INativeMdvDisplay.
  void RedrawAll() override;
  void RedrawLights(bool tick) override;
  void LightUp(int slot) override;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  // A slot-menu command was chosen for a slot (0-7).
  void slotCommandChosen(int command, int slot);
  void currentSlotChanged(int slot);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void UpdateShift(int width);
  QRect LightArea(int slot) const;

  CMdvDisplay display_;
  const ISlotContents* contents_ = nullptr;
  CEmptySlots empty_;
  std::vector<SlotCommand> commands_;
  std::function<bool(SlotCommand, int)> enabled_;
  QTimer* light_timer_ = nullptr;
  int shift_ = 1;
  int current_slot_ = -1;
};

}  // namespace tarvel

// The slot pane: layout and hit testing from the slot picture's size, the activity lights, the
// slot menu, the pane's registration with the drives, and what a slot shows.
#include "app/mdv_view.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <array>
#include <memory>

#include "app/qt_test_app.h"
#include "support/errors.h"

namespace tarvel {
namespace {

// ---- Layout (plain arithmetic) ---------------------------------------------------------------

TEST(MdvLayout, ValuesFromThePictureSize) {
  // Each case lists a picture size and the five values expected from it. In all three cases
  // columnPitch is w + gap + 20, left is gap + 20, top is h / 2, and rowPitch is h * 3 / 2 with
  // the half dropped, so 33 gives 49.
  struct Case {
    int w, h, gap, pitch, row, left, top;
  };
  for (const Case& c : {Case{160, 32, 50, 230, 48, 70, 16}, Case{100, 30, 90, 210, 45, 110, 15},
                        Case{151, 33, 56, 227, 49, 76, 16}}) {
    // The picture width names the failing case, since the three widths differ.
    SCOPED_TRACE(c.w);
    const MdvLayout l = MdvLayout::FromPicture(c.w, c.h);
    EXPECT_EQ(l.gap, c.gap);
    EXPECT_EQ(l.columnPitch, c.pitch);
    EXPECT_EQ(l.rowPitch, c.row);
    EXPECT_EQ(l.left, c.left);
    EXPECT_EQ(l.top, c.top);
  }
  // The font heights are checked for the 160 by 32 picture only: 22 for a name and 17 for a slot
  // number.
  const MdvLayout l = MdvLayout::FromPicture(160, 32);
  EXPECT_EQ(l.NameFontHeight(), 22);
  EXPECT_EQ(l.NumberFontHeight(), 17);
}

TEST(MdvLayout, ShiftFollowsThePaneWidth) {
  // p = 230, (p - w) / 2 = 35: four columns from d = 920 (width 955), eight from d = 1840.
  const MdvLayout l = MdvLayout::FromPicture(160, 32);
  struct Case {
    int width;
    int shift;
  };
  // Widths up to 954 give shift 1, widths from 955 to 1874 give shift 2, and widths from 1875 on
  // give shift 3. The pairs 954/955 and 1874/1875 each test one edge, and width 0 shows that no
  // width drops below shift 1.
  for (const Case& c : {Case{0, 1}, Case{512, 1}, Case{954, 1}, Case{955, 2}, Case{1024, 2}, Case{1536, 2},
                        Case{1874, 2}, Case{1875, 3}, Case{2560, 3}}) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(l.ShiftForWidth(c.width), c.shift);
  }
  // In these cases columns are 1 << shift and rows are 8 >> shift, so every layout holds eight
  // slots: 2 by 4, 4 by 2 or 8 by 1.
  EXPECT_EQ(MdvLayout::Columns(1), 2);
  EXPECT_EQ(MdvLayout::Rows(1), 4);
  EXPECT_EQ(MdvLayout::Columns(3), 8);
  EXPECT_EQ(MdvLayout::Rows(3), 1);
}

TEST(MdvLayout, SlotPositions) {
  const MdvLayout l = MdvLayout::FromPicture(160, 32);
  // Slots fill a row from left to right before moving down. With two columns, slot index 3 is in
  // row 1, column 1, so x = 70 + 230 and y = 16 + 48.
  EXPECT_EQ(l.SlotRect(0, 1), (ViewRect{70, 16, 160, 32}));
  EXPECT_EQ(l.SlotRect(3, 1), (ViewRect{300, 64, 160, 32}));   // 4 rows of 2
  // With two columns, slot index 7 is in row 3: y = 16 + 3 * 48 = 160.
  EXPECT_EQ(l.SlotRect(7, 1), (ViewRect{300, 160, 160, 32}));
  EXPECT_EQ(l.SlotRect(5, 2), (ViewRect{300, 64, 160, 32}));   // 2 rows of 4
  // x = 70 + 7 * 230 = 1680, on the first row's y.
  EXPECT_EQ(l.SlotRect(7, 3), (ViewRect{1680, 16, 160, 32}));  // 1 row of 8
  // The pane height is top plus one row pitch per row: 16 + 4 * 48 = 208 for four rows, and 16 +
  // 48 = 64 for one row.
  EXPECT_EQ(l.HeightForShift(1), 208);
  EXPECT_EQ(l.HeightForShift(3), 64);
  // Every picture stays inside the width that chose its layout.
  for (int width : {512, 955, 1875}) {
    const int shift = l.ShiftForWidth(width);
    for (int slot = 0; slot < 8; ++slot) {
      const ViewRect r = l.SlotRect(slot, shift);
      EXPECT_LE(r.x + r.width, width) << "width " << width << " slot " << slot;
    }
  }
}

TEST(MdvLayout, HitTest) {
  const MdvLayout l = MdvLayout::FromPicture(160, 32);
  struct Case {
    const char* name;
    int x, y, shift, slot;
  };
  // Picture edges count on both sides, so slot index 0 spans x 70 to 230 and y 16 to 48 inclusive,
  // and 231 and 49 miss. A point in a gap, or in a column or row the shift does not have, gives
  // -1.
  const Case cases[] = {
      {"slot 1's top left corner", 70, 16, 1, 0},
      {"slot 1's far edge counts", 230, 48, 1, 0},
      {"between two pictures", 231, 20, 1, -1},
      {"left of the first column", 69, 20, 1, -1},
      {"above the first row", 100, 15, 1, -1},
      {"between two rows", 100, 49, 1, -1},
      {"second column", 300, 16, 1, 1},
      {"fourth row, second column", 310, 170, 1, 7},
      {"third column does not exist with two", 530, 20, 1, -1},
      {"fifth row does not exist with four", 100, 16 + 4 * 48, 1, -1},
      {"two rows of four: slot 6", 530 + 10, 64 + 10, 2, 6},
      {"one row of eight: slot 8", 1680 + 5, 20, 3, 7},
      {"one row of eight: no second row", 100, 64 + 5, 3, -1},
      {"far left outside", -5, 20, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(l.HitTest(c.x, c.y, c.shift), c.slot);
  }
  // Each picture's middle hits its own slot in every layout.
  for (int shift = 1; shift <= 3; ++shift) {
    for (int slot = 0; slot < 8; ++slot) {
      const ViewRect r = l.SlotRect(slot, shift);
      EXPECT_EQ(l.HitTest(r.x + r.width / 2, r.y + r.height / 2, shift), slot) << "shift " << shift;
    }
  }
}

TEST(MdvLights, RestGainFadeAndFull) {
  // A new set of lights starts every slot at the resting level 54.
  CMdvLights lights;
  for (int slot = 0; slot < 8; ++slot) EXPECT_EQ(lights.Level(slot), 54);
  // A tick with microdrive 3 (slot 2) running: it gains 120, the resting ones stay.
  std::array<bool, 8> changed = lights.Update(true, 2);
  EXPECT_EQ(lights.Level(2), 174);
  EXPECT_EQ(lights.Level(0), 54);
  EXPECT_TRUE(changed[2]);
  EXPECT_FALSE(changed[0]);
  // 174 + 120 = 294, which is clipped to 255.
  lights.Update(true, 2);
  EXPECT_EQ(lights.Level(2), 255) << "capped at full";
  // The motor stops: the light fades by 4 per tick down to rest.
  lights.Update(true, -1);
  EXPECT_EQ(lights.Level(2), 251);
  // From 251, fifty ticks of 4 reach the resting level, which is held and not passed. Sixty ticks
  // also show that it stays there.
  for (int i = 0; i < 60; ++i) lights.Update(true, -1);
  EXPECT_EQ(lights.Level(2), 54);
  changed = lights.Update(true, -1);
  EXPECT_FALSE(changed[2]) << "at rest nothing changes";
  // Activity lights a slot fully at once; another slot's motor fades it.
  EXPECT_TRUE(lights.LightUp(5));
  EXPECT_FALSE(lights.LightUp(5));
  EXPECT_EQ(lights.Level(5), 255);
  // One tick with slot index 0 running fades slot 5 from 255 and raises slot 0 from 54 to 174 in
  // the same call.
  lights.Update(true, 0);
  EXPECT_EQ(lights.Level(5), 251);
  EXPECT_EQ(lights.Level(0), 174);
  // A level below rest is raised on any update, ticked or not.
  lights.SetLevel(6, 10);
  changed = lights.Update(false, -1);
  EXPECT_EQ(lights.Level(6), 54);
  EXPECT_TRUE(changed[6]);
  EXPECT_FALSE(changed[5]) << "no tick: nothing fades";
  // Indexes outside 0 to 7 are refused with false.
  EXPECT_FALSE(lights.LightUp(8)) << "no such slot";
  EXPECT_FALSE(lights.LightUp(-1));
}

// ---- The widget -------------------------------------------------------------------------------

class FakeSlots : public ISlotContents {
 public:
  // Slot indexes the array directly, so callers must pass 0 to 7. A selected value of -1 means no
  // microdrive is running, as the lights test uses it.
  SlotContent Slot(int slot) const override { return content[static_cast<size_t>(slot)]; }
  int SelectedMicrodrive() const override { return selected; }
  std::array<SlotContent, 8> content{};
  int selected = -1;
};

class MdvViewTest : public ::testing::Test {
 protected:
  void SetUp() override { test::EnsureQtApplication(); }
  // Clears the drives' display after each test, because each test's view is destroyed when the
  // test ends.
  void TearDown() override { SetMdvDisplay(nullptr); }

  // Delivers the press synchronously through sendEvent, so its effects can be checked as soon as
  // Press returns.
  static void Press(QWidget& widget, QPoint at, Qt::MouseButton button) {
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(at), QPointF(widget.mapToGlobal(at)), button, button,
                      Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
  }
  // The slot menu is looked up among the top-level widgets, because a popup menu is one. Only a
  // visible menu counts, so a closed menu left behind is not found.
  static QMenu* OpenMenu() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible()) return menu;
    }
    return nullptr;
  }
  // Closes every menu, visible or not, then processes pending events so nothing from the closed
  // menus stays queued for the next step.
  static void CloseMenus() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* menu = qobject_cast<QMenu*>(w)) menu->close();
    }
    QApplication::processEvents();
  }
  // Uses the view's current shift, so the point follows whatever layout the last resize chose.
  static QPoint Middle(const CMdvView& view, int slot) {
    const ViewRect r = view.Display().Layout().SlotRect(slot, view.Shift());
    return QPoint(r.x + r.width / 2, r.y + r.height / 2);
  }
};

TEST_F(MdvViewTest, CreationRegistersThePaneWithTheDrives) {
  auto view = std::make_unique<CMdvView>();
  view->SetLightTimer(false);
  // The view is cast to INativeMdvDisplay because MdvDisplay returns that interface, and only then
  // can the addresses be compared.
  EXPECT_NE(&MdvDisplay(), static_cast<INativeMdvDisplay*>(view.get())) << "not before creation";
  ASSERT_EQ(view->CreatePane(), 0);
  view->SetLightTimer(false);
  EXPECT_EQ(&MdvDisplay(), static_cast<INativeMdvDisplay*>(view.get()));
  // A call through the drives' global reaches this view's own lights.
  MdvDisplay().LightUp(4);
  EXPECT_EQ(view->Display().Lights().Level(4), 255);
  view.reset();
  // The drives keep calling after the pane is gone: the calls go nowhere.
  MdvDisplay().LightUp(4);
  MdvDisplay().RedrawAll();
  MdvDisplay().RedrawLights(true);
}

TEST_F(MdvViewTest, MissingPictureLeavesThePaneBlankAndDeaf) {
  CMdvView view;
  // A null image makes CreatePane return kErrMissingBitmap and skip the registration with the
  // drives.
  EXPECT_EQ(view.CreatePane(QImage()), kErrMissingBitmap);
  EXPECT_NE(&MdvDisplay(), static_cast<INativeMdvDisplay*>(&view));
  view.LightUp(1);
  view.RedrawLights(true);
  EXPECT_EQ(view.Display().Lights().Level(1), 54) << "requests are ignored";
  view.resize(512, 200);
  Press(view, QPoint(100, 30), Qt::LeftButton);
  EXPECT_EQ(view.CurrentSlot(), -1);
  EXPECT_EQ(OpenMenu(), nullptr);
}

TEST_F(MdvViewTest, LayoutFollowsTheWidth) {
  CMdvView view;
  ASSERT_EQ(view.CreatePane(), 0);
  view.SetLightTimer(false);
  view.resize(512, 210);
  // Resizing alone recomputes the shift; Shift reports the new value without the view being shown
  // or painted.
  EXPECT_EQ(view.Shift(), 1) << "narrow: 4 rows of 2";
  view.resize(1024, 120);
  EXPECT_EQ(view.Shift(), 2);
  view.resize(1920, 120);
  EXPECT_EQ(view.Shift(), 3) << "wide: 1 row of 8";
}

TEST_F(MdvViewTest, ClickOpensTheSlotMenuAndReportsTheCommand) {
  CMdvView view;
  ASSERT_EQ(view.CreatePane(), 0);
  view.SetLightTimer(false);
  view.resize(512, 210);
  view.show();
  int chosen_command = 0, chosen_slot = -2;
  // The signal carries the chosen command's number and the slot index. The starting value -2 is
  // neither a slot nor the no-slot -1, so a signal that never fires can be detected.
  QObject::connect(&view, &CMdvView::slotCommandChosen, [&](int command, int slot) {
    chosen_command = command;
    chosen_slot = slot;
  });
  // The rule is asked about each command for the clicked slot index and sets its enabled state.
  // Here only Empty on slot index 3 is turned off.
  view.SetCommandEnabled([](SlotCommand command, int slot) { return !(command == SlotCommand::Empty && slot == 3); });

  // A right click on a picture both selects the slot and opens its menu.
  Press(view, Middle(view, 3), Qt::RightButton);
  EXPECT_EQ(view.CurrentSlot(), 3);
  QMenu* menu = OpenMenu();
  ASSERT_NE(menu, nullptr);
  QStringList texts;
  QAction* attach = nullptr;
  QAction* empty = nullptr;
  QMenu* create = nullptr;
  // Separators are skipped, and the one entry that carries a submenu is taken as the Create menu.
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) continue;
    texts << action->text();
    if (action->text() == "Attach &Directory...") attach = action;
    if (action->text() == "&Empty") empty = action;
    if (action->menu()) create = action->menu();
  }
  EXPECT_EQ(texts, (QStringList{"&Empty", "Attach &Directory...", "&A:", "&B:", "Q&XL Hard Disk File...",
                                "ZIP/QLPAK &Archive...", "&MDV Image...", "Floppy &Image...", "&Create"}));
  ASSERT_NE(create, nullptr);
  QStringList create_texts;
  for (QAction* action : create->actions()) create_texts << action->text();
  EXPECT_EQ(create_texts,
            (QStringList{"&MDV Image...", "Floppy &Image...", "Q&XL Hard Disk File...", "MDV&RAW Blank Tape..."}));
  ASSERT_NE(empty, nullptr);
  EXPECT_FALSE(empty->isEnabled()) << "the update rule ran for slot 4";
  ASSERT_NE(attach, nullptr);
  EXPECT_TRUE(attach->isEnabled());
  attach->trigger();
  // Triggering the action emits the signal synchronously with the action's command number and the
  // menu's slot index.
  EXPECT_EQ(chosen_command, 32785);
  EXPECT_EQ(chosen_slot, 3);
  CloseMenus();

  // Between two pictures: no slot, no menu.
  chosen_command = 0;
  Press(view, QPoint(250, 30), Qt::LeftButton);
  EXPECT_EQ(view.CurrentSlot(), -1);
  EXPECT_EQ(OpenMenu(), nullptr);
  // The middle button is not a slot click.
  Press(view, Middle(view, 0), Qt::MiddleButton);
  EXPECT_EQ(view.CurrentSlot(), -1);
  EXPECT_EQ(OpenMenu(), nullptr);
  // Left button on slot 1.
  Press(view, Middle(view, 0), Qt::LeftButton);
  EXPECT_EQ(view.CurrentSlot(), 0);
  EXPECT_NE(OpenMenu(), nullptr);
  CloseMenus();
}

TEST_F(MdvViewTest, MenuOffersOnlyTheCommandsGiven) {
  CMdvView view;
  ASSERT_EQ(view.CreatePane(), 0);
  view.SetLightTimer(false);
  view.SetSlotCommands({SlotCommand::Empty, SlotCommand::AttachDirectory});
  // BuildSlotMenu returns a menu the caller owns, held here by the unique_ptr. With only two
  // commands set, no other entry and no Create submenu appear.
  std::unique_ptr<QMenu> menu(view.BuildSlotMenu(0, nullptr));
  QStringList texts;
  for (QAction* action : menu->actions()) {
    if (!action->isSeparator()) texts << action->text();
  }
  EXPECT_EQ(texts, (QStringList{"&Empty", "Attach &Directory..."}));
}

TEST_F(MdvViewTest, Labels) {
  struct Case {
    const char* name;
    SlotContent content;
    const char* label;
  };
  // A floppy letter is written as a letter, a colon and a space before the name. A slot without a
  // drive adds no name, so the label can be the prefix alone or empty.
  const Case cases[] = {
      {"drive", {true, "Games", 0}, "Games"},
      {"drive and floppy A", {true, "Games", 'A'}, "A: Games"},
      {"empty slot bound to floppy B", {false, "", 'B'}, "B: "},
      {"empty slot", {false, "", 0}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CMdvDisplay::Label(c.content), QString(c.label));
  }
}

TEST_F(MdvViewTest, PaintsSlotsLightsAndNumbers) {
  CMdvView view;
  ASSERT_EQ(view.CreatePane(), 0);
  view.SetLightTimer(false);
  view.resize(512, 210);
  FakeSlots fake;
  // Slot index 0 gets a drive, index 2 only floppy A, and index 1 stays empty, so one picture
  // shows all three looks.
  fake.content[0] = {true, "Games", 0};
  fake.content[2] = {false, "", 'A'};
  view.SetSlotContents(&fake);
  view.LightUp(0);
  // grab renders the widget to a pixmap. Converting the result to RGB32 makes its pixels
  // comparable with qRgb values.
  const QImage image = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const MdvLayout& l = view.Display().Layout();
  // An empty slot: its picture area inset by 3 pixels is grey 65.
  const ViewRect empty = l.SlotRect(1, view.Shift());
  EXPECT_EQ(image.pixel(empty.x + 3, empty.y + 3), qRgb(65, 65, 65));
  EXPECT_EQ(image.pixel(empty.x + 2, empty.y + 2), image.pixel(2, 2)) << "the inset is background";
  // A slot with a drive shows the picture: its right-hand panel is grey 128.
  const ViewRect full = l.SlotRect(0, view.Shift());
  EXPECT_EQ(image.pixel(full.x + full.width - 5, full.y + 4), qRgb(128, 128, 128));
  // The name is written on the label: dark pixels in the name's area.
  int dark = 0;
  // The name area is the band from 10 to 60 pixels into the picture, inset 4 pixels from its top
  // and bottom. More than 20 pixels darker than grey 80 there count as written text.
  for (int y = full.y + 4; y < full.y + full.height - 4; ++y) {
    for (int x = full.x + 10; x < full.x + 60; ++x) dark += qGray(image.pixel(x, y)) < 80 ? 1 : 0;
  }
  EXPECT_GT(dark, 20);
  // The lights: slot 1 fully lit, slot 2 at rest.
  const ViewRect lit = l.LightRect(full);
  const ViewRect rest = l.LightRect(empty);
  // Only the red channel is checked, and it equals the light level: 255 for the lit slot and 54
  // for the slot at rest.
  EXPECT_EQ(qRed(image.pixel(lit.x + 2, lit.y + 5)), 255);
  EXPECT_EQ(qRed(image.pixel(rest.x + 2, rest.y + 5)), 54);
  // The floppy-bound empty slot shows its letter on light paper.
  const ViewRect floppy = l.SlotRect(2, view.Shift());
  EXPECT_EQ(image.pixel(floppy.x + 10, floppy.y + 4), qRgb(225, 225, 225));
}

TEST_F(MdvViewTest, LightsFollowTheSelectedMicrodrive) {
  CMdvView view;
  ASSERT_EQ(view.CreatePane(), 0);
  view.SetLightTimer(false);
  FakeSlots fake;
  fake.selected = 1;
  view.SetSlotContents(&fake);
  // Without a tick the selected microdrive's light stays at 54. With a tick, slot index 1 gains
  // 120. After deselecting, one more tick fades it by 4 to 170.
  view.RedrawLights(false);
  EXPECT_EQ(view.Display().Lights().Level(1), 54) << "no tick, no change";
  view.RedrawLights(true);
  EXPECT_EQ(view.Display().Lights().Level(1), 174);
  fake.selected = -1;
  view.RedrawLights(true);
  EXPECT_EQ(view.Display().Lights().Level(1), 170);
}

}  // namespace
}  // namespace tarvel

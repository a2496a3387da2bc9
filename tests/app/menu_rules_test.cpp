// The update rules of the menu commands as a table over machine states: what is enabled,
// checked and shown while stopped and while running, and the rules that depend on the
// configuration (video card, ROMs, speed, filter, audio).
#include <gtest/gtest.h>

#include <vector>

#include "app/menu_rules.h"

namespace tarvel {
namespace {

// One row of the table: the command, the state it is judged in, and the enabled and checked flags
// EvaluateCommand must return.
struct RuleCase {
  const char* name;
  CommandId id;
  MenuContext context;
  bool enabled;
  bool checked;
};

// A default MenuContext is a stopped machine. The table's expectations show its other defaults:
// 128 KB of RAM, full speed, zoom at 100, the colour monitor, the filter on and available, the
// status bar shown, the sound on with no audio device, and the microdrive sound off.
MenuContext Stopped() { return MenuContext{}; }
// Running differs from Stopped only in the running flag, so each stopped/running pair of cases
// isolates that one flag.
MenuContext Running() {
  MenuContext c;
  c.running = true;
  return c;
}
// Takes the context by value, lets the lambda edit the copy and returns it, so a case can change a
// few fields within one expression.
template <typename F>
MenuContext With(MenuContext c, F change) {
  change(c);
  return c;
}

// Memory and ROM commands are enabled only while the machine is stopped, and Stop is enabled only
// while it is running. A command's checked state does not depend on it being enabled, as the 128
// KB and back ROM cases while running show.
TEST(MenuRules, TableOfStatesStoppedAndRunning) {
  // slotFloppy names the floppy held by the slot under the menu, 0 for A and 1 for B as these
  // cases use it. A letter held by another slot is disabled, while the holder keeps its letter
  // enabled. An extraWidth between steps, such as 300, leaves every zoom unchecked.
  const std::vector<RuleCase> cases = {
      {"start while stopped", CommandId::Start, Stopped(), true, false},
      {"start while running", CommandId::Start, Running(), false, false},
      {"stop while stopped", CommandId::Stop, Stopped(), false, false},
      {"stop while running", CommandId::Stop, Running(), true, false},
      {"pause while stopped", CommandId::Pause, Stopped(), false, false},
      {"pause while running", CommandId::Pause, Running(), true, false},
      {"pause while paused", CommandId::Pause, With(Running(), [](auto& c) { c.paused = true; }), true, true},
      // Memory commands never change a running machine.
      {"128 KB while stopped", CommandId::Ram128, Stopped(), true, true},
      {"128 KB while running", CommandId::Ram128, Running(), false, true},
      {"2 MB while stopped", CommandId::Ram1920, Stopped(), true, false},
      {"2 MB while running", CommandId::Ram1920, With(Running(), [](auto& c) { c.ram = 1920; }), false, true},
      {"16 MB while running", CommandId::Ram16256, Running(), false, false},
      // The Q60 card leaves no room for 12 and 16 MB; 6 and 8 MB stay.
      {"12 MB with Q60", CommandId::Ram12160, With(Stopped(), [](auto& c) { c.videoCard = 1; }), false, false},
      {"16 MB with Q60", CommandId::Ram16256, With(Stopped(), [](auto& c) { c.videoCard = 1; }), false, false},
      {"8 MB with Q60", CommandId::Ram8064, With(Stopped(), [](auto& c) { c.videoCard = 1; }), true, false},
      {"6 MB with Q60", CommandId::Ram6016, With(Stopped(), [](auto& c) { c.videoCard = 1; }), true, false},
      {"16 MB with Aurora", CommandId::Ram16256, With(Stopped(), [](auto& c) { c.videoCard = 2; }), true, false},
      // Back ROM: needs a file name or an active ROM, and a stopped machine.
      {"back ROM without name", CommandId::BackRom, Stopped(), false, false},
      {"back ROM named", CommandId::BackRom, With(Stopped(), [](auto& c) { c.backRomNamed = true; }), true, false},
      {"back ROM active", CommandId::BackRom,
       With(Stopped(), [](auto& c) { c.backRomActive = true; c.backRomNamed = true; }), true, true},
      {"back ROM running", CommandId::BackRom,
       With(Running(), [](auto& c) { c.backRomActive = true; c.backRomNamed = true; }), false, true},
      {"exp ROMs none active", CommandId::ExpRoms, Stopped(), false, false},
      {"exp ROMs one active", CommandId::ExpRoms, With(Stopped(), [](auto& c) { c.expRom1or2Active = true; }), true,
       false},
      {"exp ROMs enabled running", CommandId::ExpRoms,
       With(Running(), [](auto& c) { c.expRom1or2Active = true; c.expRomsEnabled = true; }), false, true},
      // Speed: radio-like, and none of the fixed speeds is checked under Auto.
      {"full speed", CommandId::SpeedFull, Running(), true, true},
      {"QL speed unchecked", CommandId::SpeedQl, Running(), true, false},
      {"QL speed", CommandId::SpeedQl, With(Running(), [](auto& c) { c.speed = 1; }), true, true},
      {"QL speed under auto", CommandId::SpeedQl, With(Running(), [](auto& c) { c.speed = 1; c.speedAuto = true; }),
       true, false},
      {"gold card", CommandId::SpeedGoldCard, With(Stopped(), [](auto& c) { c.speed = 2; }), true, true},
      {"auto", CommandId::SpeedAuto, With(Stopped(), [](auto& c) { c.speedAuto = true; }), true, true},
      // View.
      {"zoom 100", CommandId::Zoom100, Stopped(), true, true},
      {"zoom 200", CommandId::Zoom200, With(Running(), [](auto& c) { c.extraWidth = 512; }), true, true},
      {"zoom 300 at 200", CommandId::Zoom300, With(Running(), [](auto& c) { c.extraWidth = 512; }), true, false},
      {"zoom between steps", CommandId::Zoom200, With(Stopped(), [](auto& c) { c.extraWidth = 300; }), true, false},
      {"filter on", CommandId::MagnificationFilter, Running(), true, true},
      {"filter off", CommandId::MagnificationFilter, With(Running(), [](auto& c) { c.upscaling = false; }), true,
       false},
      {"filter unavailable", CommandId::MagnificationFilter,
       With(Running(), [](auto& c) { c.vectorUpscaling = false; }), false, false},
      {"monitor colour", CommandId::MonitorColour, Running(), true, true},
      {"monitor amber", CommandId::MonitorAmber, With(Stopped(), [](auto& c) { c.monitorType = 3; }), true, true},
      {"monitor green unchecked", CommandId::MonitorGreen, With(Stopped(), [](auto& c) { c.monitorType = 3; }), true,
       false},
      {"status bar shown", CommandId::StatusBar, Running(), true, true},
      {"status bar hidden", CommandId::StatusBar, With(Running(), [](auto& c) { c.statusBarVisible = false; }), true,
       false},
      // Sound needs an audio device; the microdrive sound also needs the sound on.
      {"sound without audio", CommandId::Sound, Running(), false, false},
      {"sound with audio", CommandId::Sound, With(Running(), [](auto& c) { c.audioAvailable = true; }), true, true},
      {"mdv sound, sound off", CommandId::MicrodriveSound,
       With(Running(), [](auto& c) { c.audioAvailable = true; c.sound = false; c.mdvSound = true; }), false, true},
      {"mdv sound", CommandId::MicrodriveSound, With(Running(), [](auto& c) { c.audioAvailable = true; }), true, false},
      // Help and file.
      {"manual missing", CommandId::ReadManual, Stopped(), false, false},
      {"manual there", CommandId::ReadManual, With(Stopped(), [](auto& c) { c.manualReadable = true; }), true, false},
      {"about", CommandId::About, Running(), true, false},
      {"check for updates", CommandId::CheckForUpdates, Running(), true, false},
      {"open while running", CommandId::OpenConfiguration, Running(), true, false},
      // Slot menu.
      {"empty an empty slot", CommandId::SlotEmpty, Stopped(), false, false},
      {"empty a full slot", CommandId::SlotEmpty, With(Running(), [](auto& c) { c.slotOccupied = true; }), true,
       false},
      {"attach directory", CommandId::SlotAttachDirectory, Running(), true, false},
      {"A: with no slot on drive A", CommandId::SlotFloppyA, With(Running(), [](auto& c) { c.floppyBUsers = 1; }),
       true, false},
      {"A: while another slot holds A", CommandId::SlotFloppyA,
       With(Stopped(), [](auto& c) { c.floppyAUsers = 1; c.slotFloppy = 1; }), false, false},
      {"A: in the slot that holds A", CommandId::SlotFloppyA,
       With(Stopped(), [](auto& c) { c.floppyAUsers = 1; c.slotFloppy = 0; }), true, false},
      {"B: while another slot holds B", CommandId::SlotFloppyB,
       With(Stopped(), [](auto& c) { c.floppyBUsers = 1; c.slotFloppy = 0; }), false, false},
      {"B: in the slot that holds B", CommandId::SlotFloppyB,
       With(Stopped(), [](auto& c) { c.floppyBUsers = 1; c.slotFloppy = 1; }), true, false},
      {"floppy image", CommandId::SlotFloppyImage, Running(), true, false},
      {"create floppy image", CommandId::SlotCreateFloppyImage, Running(), true, false},
      {"mdv image", CommandId::SlotMdvImage, Stopped(), true, false},
      {"create mdv image", CommandId::SlotCreateMdvImage, Running(), true, false},
      {"create raw tape", CommandId::SlotCreateMdvRaw, Running(), true, false},
      {"qxl file", CommandId::SlotQxlFile, Running(), true, false},
      {"archive", CommandId::SlotArchive, Stopped(), true, false},
      {"create qxl file", CommandId::SlotCreateQxlFile, Running(), true, false},
  };
  // SCOPED_TRACE adds the case's name to any failure, since all cases run in one loop.
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandState state = EvaluateCommand(c.id, c.context);
    EXPECT_EQ(state.enabled, c.enabled);
    EXPECT_EQ(state.checked, c.checked);
    // No rule in this table sets a text, so the text stays empty for every command here.
    EXPECT_EQ(state.text, "");
  }
}

// Each helper maps a command to the value it selects. For commands of another kind it gives a
// fixed answer: 0 for a RAM size, -1 for a zoom width or a monitor type.
TEST(MenuRules, CommandValues) {
  // RAM sizes are in KB and match the command names: Ram896 gives 896.
  EXPECT_EQ(RamSizeOf(CommandId::Ram896), 896u);
  EXPECT_EQ(RamSizeOf(CommandId::Ram16256), 16256u);
  EXPECT_EQ(RamSizeOf(CommandId::Start), 0u);
  // The extra width grows by 512 for each zoom step above 100: 0, then 512 (as in the table's zoom
  // 200 case), then 1024.
  EXPECT_EQ(ExtraWidthOf(CommandId::Zoom100), 0);
  EXPECT_EQ(ExtraWidthOf(CommandId::Zoom300), 1024);
  EXPECT_EQ(ExtraWidthOf(CommandId::Ram128), -1);
  EXPECT_EQ(MonitorTypeOf(CommandId::MonitorBlackWhite), 1);
  EXPECT_EQ(MonitorTypeOf(CommandId::About), -1);
}

}  // namespace
}  // namespace tarvel

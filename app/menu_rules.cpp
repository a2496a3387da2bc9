/*
 * Turns a command and a snapshot of the machine's state into the command's enabled flag, check
 * mark and optional replacement text. EvaluateCommand first tries the three lookup helpers. Each
 * helper names one group of commands (memory, zoom or monitor) and gives the value that command
 * selects; a match is checked when the context holds that value. Every other command goes through
 * a switch, and commands the switch does not list keep the defaults of CommandState.
 */
#include "app/menu_rules.h"

namespace tarvel {

uint32_t RamSizeOf(CommandId id) {
  switch (id) {
    case CommandId::Ram128: return 128;
    case CommandId::Ram384: return 384;
    case CommandId::Ram640: return 640;
    case CommandId::Ram896: return 896;
    case CommandId::Ram1920: return 1920;
    case CommandId::Ram2944: return 2944;
    case CommandId::Ram3968: return 3968;
    case CommandId::Ram6016: return 6016;
    case CommandId::Ram8064: return 8064;
    case CommandId::Ram12160: return 12160;
    case CommandId::Ram16256: return 16256;
    // 0 serves as "not a memory command", which works because no listed size is 0.
    default: return 0;
  }
}

int ExtraWidthOf(CommandId id) {
  switch (id) {
    case CommandId::Zoom100: return 0;
    case CommandId::Zoom200: return 512;
    case CommandId::Zoom300: return 1024;
    // -1 rather than 0 marks other commands, because 0 is the width that Zoom100 selects.
    default: return -1;
  }
}

int MonitorTypeOf(CommandId id) {
  switch (id) {
    case CommandId::MonitorColour: return 0;
    case CommandId::MonitorBlackWhite: return 1;
    case CommandId::MonitorGreen: return 2;
    case CommandId::MonitorAmber: return 3;
    // -1 marks other commands here too, because 0 is the colour monitor's type.
    default: return -1;
  }
}

CommandState EvaluateCommand(CommandId id, const MenuContext& c) {
  CommandState state;
  // The RAM size changes only while the QL is stopped. For example, Ram1920 with c.ram 1920 comes
  // out enabled and checked when stopped, and checked but disabled when running.
  if (const uint32_t size = RamSizeOf(id); size != 0) {
    state.enabled = !c.running;
    // The Q60 card's memory map leaves no room for 12 or 16 MB.
    if ((id == CommandId::Ram12160 || id == CommandId::Ram16256) && c.videoCard == 1) state.enabled = false;
    state.checked = c.ram == size;
    return state;
  }
  // Zoom and monitor commands stay enabled in every state; only their check marks follow the
  // context.
  if (const int extra = ExtraWidthOf(id); extra >= 0) {
    state.checked = c.extraWidth == extra;
    return state;
  }
  if (const int monitor = MonitorTypeOf(id); monitor >= 0) {
    state.checked = c.monitorType == monitor;
    return state;
  }
  switch (id) {
    case CommandId::Start:
      state.enabled = !c.running;
      break;
    case CommandId::Stop:
      state.enabled = c.running;
      break;
    case CommandId::Pause:
      state.enabled = c.running;
      state.checked = c.paused;
      break;
    // A state is taken of a running QL; loading one starts the QL when it is stopped.
    case CommandId::SaveState:
      state.enabled = c.running;
      break;
    // The sheet changes what the next session starts with: never under a running QL.
    case CommandId::QlConfiguration:
      state.enabled = !c.running;
      if (c.running) state.text = "QL Configuration (Stop QL first)";
      break;
    case CommandId::Sound:
      // Without audio the command is disabled and unchecked, even when the configuration has sound
      // on.
      state.enabled = c.audioAvailable;
      state.checked = c.audioAvailable && c.sound;
      break;
    case CommandId::MicrodriveSound:
      // Depends on sound being available and on, but its check mark shows the stored setting even
      // while it is disabled.
      state.enabled = c.audioAvailable && c.sound;
      state.checked = c.mdvSound;
      break;
    case CommandId::BackRom:
      // While stopped, either back-ROM flag is enough to enable it; the check follows only
      // backRomActive.
      state.enabled = !c.running && (c.backRomActive || c.backRomNamed);
      state.checked = c.backRomActive;
      break;
    case CommandId::ExpRoms:
      state.enabled = !c.running && c.expRom1or2Active;
      state.checked = c.expRomsEnabled;
      break;
    case CommandId::SpeedFull:
      // The speed commands behave like radio items: with speedAuto set, none of the three fixed
      // speeds is checked, whatever c.speed holds.
      state.checked = c.speed == 0 && !c.speedAuto;
      break;
    case CommandId::SpeedQl:
      state.checked = c.speed == 1 && !c.speedAuto;
      break;
    case CommandId::SpeedGoldCard:
      state.checked = c.speed == 2 && !c.speedAuto;
      break;
    case CommandId::SpeedAuto:
      state.checked = c.speedAuto;
      break;
    case CommandId::MagnificationFilter:
      state.enabled = c.vectorUpscaling;
      state.checked = c.vectorUpscaling && c.upscaling;
      break;
    case CommandId::StatusBar:
      state.checked = c.statusBarVisible;
      break;
    case CommandId::ReadManual:
      state.enabled = c.manualReadable;
      break;
    case CommandId::SlotEmpty:
      state.enabled = c.slotOccupied;
      break;
    // One slot at a time holds a host floppy drive.
    case CommandId::SlotFloppyA:
      // A host drive is offered when no slot uses it or when it is this slot's own drive. For
      // example, floppyAUsers 1 with slotFloppy 0 keeps A enabled, while slotFloppy -1 disables
      // it.
      state.enabled = c.floppyAUsers == 0 || c.slotFloppy == 0;
      break;
    case CommandId::SlotFloppyB:
      state.enabled = c.floppyBUsers == 0 || c.slotFloppy == 1;
      break;
    default:
      break;  // always enabled, never checked
  }
  return state;
}

}  // namespace tarvel

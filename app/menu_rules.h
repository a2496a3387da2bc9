#pragma once
// The commands of the main menu and the slot menu with their update rules: whether a command
// is enabled, checked and what it reads, as a function of the machine's state. The window
// evaluates a rule before its menu opens and again when the command is chosen, so that a
// command never acts in a state its menu would not have offered it in.
#include <cstdint>
#include <string>

namespace tarvel {

// Command numbers, as the resource identifiers of the original menus.
enum class CommandId : int {
  // File
  DefaultConfiguration = 57600,
  OpenConfiguration = 57601,
  SaveConfiguration = 57603,
  SaveConfigurationAs = 57604,
  InstallRomFromFloppy = 32796,
  Print = 57607,
  PrintPreview = 57609,
  PageSetup = 57606,
  RecentFile = 57616,
  Exit = 57665,
  // QL
  Start = 32783,
  Stop = 32784,
  Pause = 32837,
  QlConfiguration = 32793,
  DefaultDirectories = 32835,
  Sound = 32792,
  MicrodriveSound = 32841,
  PrinterEmulation = 32815,
  SaveState = 32900,
  LoadState = 32901,
  // Memory
  Ram128 = 32774,
  Ram384 = 32775,
  Ram640 = 32776,
  Ram896 = 32777,
  Ram1920 = 32778,
  Ram2944 = 32779,
  Ram3968 = 32780,
  Ram6016 = 32806,
  Ram8064 = 32802,
  Ram12160 = 32804,
  Ram16256 = 32801,
  BackRom = 32781,
  ExpRoms = 32782,
  // Speed
  SpeedFull = 32771,
  SpeedQl = 32772,
  SpeedGoldCard = 32773,
  SpeedAuto = 32839,
  // View
  Zoom100 = 32812,
  Zoom200 = 32813,
  Zoom300 = 32833,
  MagnificationFilter = 32822,
  MonitorColour = 32827,
  MonitorBlackWhite = 32828,
  MonitorGreen = 32829,
  MonitorAmber = 32830,
  StatusBar = 59393,
  // Help
  ReadManual = 32810,
  Troubleshooting = 32842,
  CheckForUpdates = 32836,
  About = 57664,
  // Slot menu
  SlotEmpty = 32789,
  SlotAttachDirectory = 32785,
  SlotMdvImage = 32814,
  SlotFloppyA = 32787,
  SlotFloppyB = 32788,
  SlotFloppyImage = 32817,
  SlotCreateFloppyImage = 32819,
  SlotCreateMdvImage = 32823,
  SlotCreateMdvRaw = 32832,
  SlotQxlFile = 32799,
  SlotArchive = 32811,
  SlotCreateQxlFile = 32825,
};

// Everything the rules look at.
struct MenuContext {
  bool running = false;
  bool paused = false;
  bool audioAvailable = false;
  bool vectorUpscaling = true;  // the display can show the magnified picture
  int monitorType = 0;
  int extraWidth = 0;
  bool statusBarVisible = true;
  bool manualReadable = false;
  // Configuration fields.
  uint32_t ram = 128;
  uint32_t videoCard = 0;  // 0 none, 1 Q60, 2 Aurora
  uint32_t speed = 0;      // 0 full, 1 QL, 2 Gold Card
  bool speedAuto = false;
  bool sound = true;
  bool mdvSound = false;
  bool upscaling = true;
  bool backRomActive = false;
  bool backRomNamed = false;
  bool expRomsEnabled = false;
  bool expRom1or2Active = false;
  // The slot the slot menu was opened for: holds a drive or a host-floppy binding.
  bool slotOccupied = false;
  // That slot's host floppy drive (0 = A, 1 = B) or -1, and how many slots are bound to each.
  int slotFloppy = -1;
  int floppyAUsers = 0;
  int floppyBUsers = 0;
};

struct CommandState {
  bool enabled = true;
  bool checked = false;
  std::string text;  // empty: the command's own text
};

CommandState EvaluateCommand(CommandId id, const MenuContext& context);

// The RAM size in KB of a memory command (0 for other commands).
uint32_t RamSizeOf(CommandId id);
// The extra display width of a zoom command (-1 for other commands).
int ExtraWidthOf(CommandId id);
// The monitor type of a monitor command (-1 for other commands).
int MonitorTypeOf(CommandId id);

}  // namespace tarvel

#include "machine/machine.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "config/config.h"
#include "config/config_paths.h"
#include "cpu/decode_table.h"
#include "cpu/exceptions.h"
#include "cpu/host_calls.h"
#include "cpu/ops.h"
#include "cpu/run_loop.h"
#include "machine/accel/rom_routines.h"
#include "machine/basic_names.h"
#include "machine/machine_flags.h"
#include "machine/speed_control.h"
#include "support/errors.h"
#include "support/log.h"
#include "support/messages.h"
#include "support/version.h"

namespace tarvel {

CMachine* CMachine::active_ = nullptr;

namespace {

ISessionDevices nullDevices;
IHostSide nullHost;
IChipSide nullChips;
ISessionTimer nullTimer;

constexpr uint32_t kRamBase = 0x20000;
constexpr uint32_t kDisplaySize = 0x8000;
// On the One Per Desk everything from 0x40000 up is its own I/O and permanent RAM.
constexpr uint32_t kOpdRamEnd = 0x40000;

void LogStepError(int32_t code, const char* step) { LogLine("Error %X: %s", static_cast<uint32_t>(code), step); }

// Host calls whose owners come later; until then they run the instruction they replaced.
constexpr uint16_t kStandInHostCalls[] = {
    kHostCallIpc0,        kHostCallIpc1,        kHostCallIpc2,      kHostCallMdvRead,
    kHostCallMdvWrite,    kHostCallMdvVerify,   kHostCallMdvSectorHeader,
    kHostCallKeyboard,    kHostCallIpcMinerva,  kHostCallConsoleHook,
};

// What a stand-in host call stands in for, as the log names it.
std::string StandInName(uint16_t opcode) {
  switch (opcode) {
    case kHostCallIpc0:
    case kHostCallIpc1:
    case kHostCallIpc2:
    case kHostCallIpcMinerva:
      return "IPC host calls";
    case kHostCallMdvRead:
    case kHostCallMdvWrite:
    case kHostCallMdvVerify:
    case kHostCallMdvSectorHeader:
      return "Microdrive image host calls";
    case kHostCallKeyboard:
      return "Keyboard translation host call";
    case kHostCallConsoleHook:
      return "Console acceleration";
    default: {
      char name[48];
      std::snprintf(name, sizeof name, "Accelerated ROM routine %04X", opcode);
      return name;
    }
  }
}

// The decode table reaches the machine through these.
void InitRomEntry() {
  if (CMachine* machine = CMachine::Active()) {
    machine->InitRomHostCall();
  } else {
    RaiseException(kVectorIllegal);
  }
}
void ExpansionRomStepEntry() {
  if (CMachine* machine = CMachine::Active()) {
    machine->ExpansionRomStepHostCall();
  } else {
    RaiseException(kVectorIllegal);
  }
}
void FastStartupEntry() {
  if (CMachine* machine = CMachine::Active()) {
    machine->FastStartupHostCall();
  } else {
    RaiseException(kVectorIllegal);
  }
}
void StandInEntry() {
  if (CMachine* machine = CMachine::Active()) {
    machine->ReplacedInstructionHostCall();
  } else {
    RaiseException(kVectorIllegal);
  }
}

// Runs the instruction whose first word a host call replaced. PC is already past that word,
// where the rest of the instruction still is.
void ExecuteReplacedWord(uint16_t word) {
  CpuState.Opcode = word;
  ExecuteOpcode(TableIndex(word));
}

}  // namespace

// ---- Components ----------------------------------------------------------------------------

int32_t CMachineMemoryComponent::Start() {
  const int error = memory_.Start(layout_());
  if (error == 0) return 0;
  const int32_t code = HostErrorFromErrno(error);
  LogStepError(code, "QL memory allocation");
  return code;
}

int32_t CMachineMemoryComponent::Stop() {
  memory_.Stop();
  return 0;
}

int32_t CStandInComponent::Start() {
  LogNotBuiltYet(name_);
  return 0;
}

// ---- Processor host --------------------------------------------------------------------------

Speed CMachineCpuHost::CurrentSpeed() {
  return static_cast<Speed>(std::clamp<int32_t>(machine_.CurrentSpeed(), 0, 2));
}
bool CMachineCpuHost::RomIsMinerva() { return MachineFlags.RomIsMinerva; }
bool CMachineCpuHost::RomNonStandard() { return MachineFlags.RomNonStandard; }
bool CMachineCpuHost::SmsqLoaded() { return MachineFlags.SmsqLoaded; }
bool CMachineCpuHost::SmsqRunning() { return MachineFlags.SmsqRunning; }
bool CMachineCpuHost::AuroraConfigured() { return VideoCardOf(machine_.Config().VideoCard) == VideoCard::Aurora; }
bool CMachineCpuHost::OnePerDesk() { return machine_.Config().Machine; }
bool CMachineCpuHost::ConsoleAccelerationActive() { return MachineFlags.AcceleratedGraphicsActive; }
void CMachineCpuHost::RequestSessionStop() { MachineFlags.StopRequested = true; }
bool CMachineCpuHost::SessionStopRequested() { return MachineFlags.StopRequested; }
int CMachineCpuHost::TakeStartupKey() {
  const int key = static_cast<int>(machine_.AutoKey);
  machine_.AutoKey = 0;
  return key;
}

// ---- Machine -----------------------------------------------------------------------------------

CMachine::CMachine()
    : devices_(&nullDevices), host_(&nullHost), chips_(&nullChips), timer_(&nullTimer), cpuHost_(*this) {}

CMachine::~CMachine() {
  if (active_ == this) {
    Shutdown();
    SetCpuHost(nullptr);
    active_ = nullptr;
  }
}

CConfig& CMachine::Config() {
  if (!config_) {
    ownConfig_ = std::make_unique<CConfig>();
    config_ = ownConfig_.get();
  }
  return *config_;
}

void CMachine::SetSessionDevices(ISessionDevices* devices) { devices_ = devices ? devices : &nullDevices; }
void CMachine::SetHostSide(IHostSide* host) { host_ = host ? host : &nullHost; }
void CMachine::SetChipSide(IChipSide* chips) { chips_ = chips ? chips : &nullChips; }
void CMachine::SetSessionTimer(ISessionTimer* timer) { timer_ = timer ? timer : &nullTimer; }

void CMachine::SetAudioOutput(std::unique_ptr<IComponent> output, std::unique_ptr<IComponent> fallback) {
  audio_ = std::move(output);
  audioFallback_ = std::move(fallback);
}

void CMachine::SetDataFolder(const std::filesystem::path& folder) {
  dataFolder_ = folder;
  if (opd_) opd_->SetDataFolder(folder);
}

int32_t CMachine::CurrentSpeed() { return chips_->CurrentSpeed(Config().Speed); }

int32_t CMachine::InitEmulator() {
  if (initialised_) return 0;
  CConfig& config = Config();
  active_ = this;

  struct utsname system {};
  if (::uname(&system) == 0) LogLine("%s %s %s", system.sysname, system.release, system.machine);

  if (!BuildDecodeTable(true)) {
    LogStepError(kErrNotEnoughMemory, "Instruction table memory");
    return kErrNotEnoughMemory;
  }
  if (int32_t error = host_->AllocateDisplay()) {
    LogStepError(error, "Display allocation");
    return error;
  }
  if (int32_t error = host_->InitMicrodrivePane()) {
    LogStepError(error, "Mdv pane init");
    return error;
  }
  if (int32_t error = devices_->AllocateFileTables()) {
    LogStepError(error, "FilesAllocate");
    return error;
  }

  // Host calls: ours, and stand-ins for those whose owners have not registered theirs.
  RegisterHostCall(kHostCallInitRom, &InitRomEntry);
  RegisterHostCall(kHostCallExpansionRomStep, &ExpansionRomStepEntry);
  RegisterHostCall(kHostCallFastStartup, &FastStartupEntry);
  RegisterRomRoutines();
  for (uint16_t opcode : kStandInHostCalls) {
    if (OpcodeHandler(opcode) == ops::LineA(opcode)) RegisterHostCall(opcode, &StandInEntry);
  }
  SetCpuHost(cpuHostOverride_ ? cpuHostOverride_ : &cpuHost_);

  auto autoSpeed = std::make_unique<CAutoSpeed>();
  autoSpeed_ = autoSpeed.get();
  components_.Append(std::move(autoSpeed));
  components_.Append(std::make_unique<CMachineMemoryComponent>([this] { return Layout(); }));
  COpdComponent::Hooks hooks;
  hooks.isOpd = [this] { return Config().Machine; };
  hooks.memory = [] {
    return Bus.Base ? std::span<uint8_t>(Bus.Base, Bus.MemoryTop) : std::span<uint8_t>();
  };
  hooks.switchToQlSpeed = [this] {
    if (Config().Speed != 1) Config().SetSpeed(1);
  };
  hooks.clearOpdCounters = [this] { chips_->ClearOpdCounters(); };
  auto opd = std::make_unique<COpdComponent>(std::move(hooks));
  opd->SetDataFolder(dataFolder_);
  opd_ = opd.get();
  components_.Append(std::move(opd));
  components_.Append(zx8302_ ? std::move(zx8302_) : std::make_unique<CStandInComponent>("ZX8302"));
  components_.Append(beep_ ? std::move(beep_) : std::make_unique<CStandInComponent>("beep"));
  // The audio output is tried once here; a device that cannot be opened gives way to the
  // fallback output for the rest of the run.
  std::unique_ptr<IComponent> audio = std::move(audio_);
  if (audio) {
    if (int32_t error = audio->Start()) {
      LogStepError(error, "creating WASAPI audio renderer");
      audio = std::move(audioFallback_);
    } else {
      audio->Stop();
    }
  }
  components_.Append(audio ? std::move(audio) : std::make_unique<CStandInComponent>("audio"));
  LogLine(" > Sound %d", config.Sound ? 1 : 0);

  devices_->LoadExtensions();
  initialised_ = true;
  // The set-up itself succeeded; a session that cannot start is reported like any other.
  if (config.AutoStartSession) {
    if (int32_t error = StartQL()) ReportError(error);
  }
  return 0;
}

MemoryLayout CMachine::Layout() {
  CConfig& config = Config();
  MemoryLayout layout;
  layout.ramKb = config.Ram;
  layout.videoCard = VideoCardOf(config.VideoCard);
  layout.qsound = config.Expansion1 == 1;
  layout.onePerDesk = config.Machine;
  const bool expansionRoms = !config.Machine && config.ExpRomsEnabled &&
                             ((config.ExpRom[0].Used() && config.ExpRom[0].Active) ||
                              (config.ExpRom[1].Used() && config.ExpRom[1].Active));
  layout.expansionRomsAtC0000 = expansionRoms;
  layout.expansionSlotsInUse = expansionRoms;
  return layout;
}

RomImageRef CMachine::RomRef(const RomEntry& entry, bool active) const {
  RomImageRef rom;
  rom.active = active;
  if (!entry.Data.empty()) {
    rom.fromPack = true;
    rom.packImage = entry.Data;
    rom.fileName = entry.Name;
    return rom;
  }
  if (!entry.Name.empty()) {
    const std::string host = ConfigPathToHost(entry.Name);
    rom.fileName = romFolders_.empty() ? host : ResolveConfigPath(host, romFolders_);
  }
  return rom;
}

int32_t CMachine::LoadRoms() {
  CConfig& config = Config();
  ClearHostCallSites();
  patches_ = RomPatchResult();
  mainRomSize_ = 0;
  ConsoleDriverLink = 0;
  SavedConEntry = 0;
  if (!Bus.Base) return kErrNotEnoughMemory;
  RomLoadTarget target;
  target.memory = std::span<uint8_t>(Bus.Base, Bus.MemoryTop);
  // A loaded ROM adds the ROM bits to the page's type, so that a write-only register page under
  // it (QSound's) keeps its I/O writes. A page that reads I/O (the One Per Desk's I/O area, where
  // its ROMs sit) becomes plain loaded ROM: data reads must give the ROM's bytes.
  target.markRomPage = [](uint32_t page) {
    if (page >= kPageCount) return;
    const uint8_t type = Bus.PageType[page];
    SetPageType(static_cast<int>(page),
                (type & kPageIoRead) != 0 ? kPageLoadedRom | kPageRom : type | kPageLoadedRom | kPageRead);
  };

  if (config.Machine) {
    MachineFlags.RomIsMinerva = false;
    MachineFlags.GenericInitPatch = false;
    MachineFlags.SmsqLoaded = false;
    MachineFlags.SmsqRunning = false;
    MachineFlags.RomNonStandard = true;
    OpdRomSet roms;
    for (int i = 0; i < 4; ++i) roms.mainRom[i] = RomRef(config.OPD_MainRom[i], true);
    roms.packActive = config.OPD_PackRomActive;
    for (int i = 0; i < 5; ++i) roms.packRom[i] = RomRef(config.OPD_PackRom[i], config.OPD_PackRom[i].Active);
    for (int i = 0; i < 4; ++i)
      roms.capsuleRom[i] = RomRef(config.OPD_CapsuleRom[i], config.OPD_CapsuleRom[i].Active);
    return LoadOpdRoms(target, roms);
  }

  QlRomSet roms;
  roms.mainRom = RomRef(config.MainRom, true);
  roms.backRom = RomRef(config.BackRom, config.BackRom.Active);
  roms.expansionRomsEnabled = config.ExpRomsEnabled;
  // Only active expansion entries are plugged in; the configuration has no separate switch for
  // their initialisation, so a plugged-in ROM always initialises.
  for (int k = 0; k < 2; ++k) {
    if (config.ExpRom[k].Active) roms.expansionRom[k] = RomRef(config.ExpRom[k], true);
  }
  const bool fastStartup = config.FastStartup;
  return LoadQlRoms(target, roms, [this, &target, fastStartup](uint32_t size) {
    mainRomSize_ = size;
    RomPatchInput input{target.memory, size, Bus.RamTop, fastStartup};
    patches_ = PatchRom(input, [](const std::string& line) { LogLine("%s", line.c_str()); });
    MachineFlags.RomIsMinerva = patches_.identity.isMinerva;
    MachineFlags.RomNonStandard = patches_.identity.nonStandard;
    MachineFlags.GenericInitPatch = patches_.genericInitPatch;
    if (patches_.error != 0) {
      LogStepError(patches_.error, "Main ROM");
      return patches_.error;
    }
    RecordPatchSites();
    return 0;
  });
}

void CMachine::RecordPatchSites() {
  for (const RomPatchSite& site : patches_.sites)
    if (patches_.Remembered(site)) AddHostCallSite(site.opcode, site.offset);
  if (patches_.conHookInstalled) {
    AddHostCallSite(kHostCallConsoleHook, kConsoleHookAddress);
    ConsoleDriverLink = static_cast<uint32_t>(patches_.conHookPosition);
    SavedConEntry = patches_.conDriverPreviousAddress;
  }
}

void CMachine::RollBackStart(int reached) {
  CConfig& config = Config();
  if (reached >= 7) devices_->StopExtensions();
  if (reached >= 6) devices_->ClosePorts();
  if (reached >= 5 && config.HasRamDisk) devices_->DestroyRamDisk();
  devices_->CloseAllChannels();
  components_.StopAll();
  ClearHostCallSites();
  // A failed start over a running session leaves the machine idle, not half running.
  if (MachineFlags.TimerActive) {
    timer_->Stop();
    MachineFlags.TimerActive = false;
  }
  MachineFlags.Running = false;
  MachineFlags.Paused = false;
}

int32_t CMachine::StartQL() {
  CConfig& config = Config();
  if (!initialised_) {
    if (int32_t error = InitEmulator()) return error;
    if (MachineFlags.Running) return 0;  // the configuration started it already
  }
  // A start over a running session ends that session first, so that nothing it opened (ports,
  // RAM disk, channels) is opened a second time; the timer then runs on as one timer.
  if (MachineFlags.Running) StopQL();
  LogLine("StartQL");
  LogLine(" > Joystick %d, %d", config.Joystick1 ? 1 : 0, config.Joystick2 ? 1 : 0);
  LogLine(" > HighRes %u", config.VideoCard);
  LogLine(" > Upscaling %u", config.UpscalingOverride);
  LogLine(" > Level2 %d", (config.Subdirs || MachineFlags.SmsqLoaded) ? 1 : 0);
  MachineFlags.StopRequested = false;
  // What SMSQ changed in the decode table lasts until here: the new session starts plain.
  StartDecodeSession();

  if (int32_t error = components_.StartAll()) {
    RollBackStart(0);
    return error;
  }
  host_->ClearDisplayBuffer();
  if (int32_t error = LoadRoms()) {
    RollBackStart(2);
    return error;
  }
  if (config.HasRamDisk) {
    if (int32_t error = devices_->CreateRamDisk()) {
      RollBackStart(4);
      return error;
    }
  }
  devices_->InitSerialPorts();
  if (config.HasParPort) {
    LogLine(" > PAR");
    devices_->InitParallelPorts();
  }
  devices_->StartExtensions();
  if (int32_t error = ResetMachine()) {
    RollBackStart(7);
    return error;
  }
  host_->ResetMicrodrivePaneTicks();
  chips_->InitSpeedControl(config.Speed);
  if (!MachineFlags.TimerActive) {
    if (!timer_->Start(20)) {
      LogStepError(kErrTimerInit, "StartQL");
      RollBackStart(7);
      return kErrTimerInit;
    }
    MachineFlags.TimerActive = true;
  }
  MachineFlags.Running = true;
  MachineFlags.Paused = false;
  MachineFlags.AcceleratedGraphicsActive = config.AcceleratedGraphics && !MachineFlags.RomNonStandard;
  if (config.DisplayMode != 0) {
    LogLine(" > Auto full screen");
    host_->EnterFullScreen();
  }
  host_->RefreshTitleAndStatus();
  return 0;
}

void CMachine::ClearRam() {
  if (!Bus.Base) return;
  uint32_t top = std::min(Bus.RamTop, Bus.MemoryTop);
  if (Config().Machine) top = std::min(top, kOpdRamEnd);
  if (top <= kRamBase) return;
  std::memset(Bus.Base + kRamBase, 0, top - kRamBase);
  MarkDisplayWritten(kRamBase, std::min<uint32_t>(top - kRamBase, 2 * kDisplaySize));
}

int32_t CMachine::ResetMachine() {
  CConfig& config = Config();
  host_->ForgetDebugSessionState();
  components_.ResetAll();
  MachineFlags.SmsqLoaded = false;
  MachineFlags.SmsqRunning = false;
  BasicRoutineLimit = kBasicRoutineLimit;
  MachineFlags.InitRomDone = false;
  if (config.HasRamDisk) {
    LogLine(" > RAM disk");
    devices_->DestroyRamDisk();
    if (devices_->CreateRamDisk() != 0) ShowModalMessage("Failed to initialize ram disk", MessageIcon::Warning);
  }
  devices_->CloseAllChannels();

  for (uint32_t& d : CpuState.D) d = 0;
  for (int i = 0; i < 7; ++i) CpuState.A[i] = 0;
  ClearRam();
  LogLine(" > RTOP %X", Bus.RamTop);
  if (Bus.Base) ResetCpu();

  chips_->ClearReceiveQueues();
  if (config.Joystick1 || config.Joystick2) host_->CaptureJoysticks(config.JoystickSensitivity);
  chips_->ResetQSound();
  if (MachineFlags.RomIsMinerva) {
    LogLine(" > Minerva");
    ConsoleDriverLink = 0;
  }
  host_->ResetPointerAndKeys();
  AutoKey = config.FirstKey;
  if (AutoKey != 0) LogLine(" > autokey %u", AutoKey);
  if (host_->ScrollLockOn()) {
    host_->ToggleScrollLock();
    ++ScrollLockToggles;
  }
  chips_->ResetIpc();
  host_->RequestFullRedraw();
  return 0;
}

void CMachine::StopQL() {
  if (!MachineFlags.Running) return;
  CConfig& config = Config();
  MachineFlags.Running = false;
  MachineFlags.Paused = false;
  MachineFlags.SmsqLoaded = false;
  MachineFlags.SmsqRunning = false;
  BasicRoutineLimit = kBasicRoutineLimit;
  LogLine("StopQL");
  if (MachineFlags.TimerActive) {
    timer_->Stop();
    MachineFlags.TimerActive = false;
  }
  devices_->CloseAllChannels();
  devices_->ClosePorts();
  if (config.Joystick1 || config.Joystick2) host_->ReleaseJoysticks();
  devices_->CloseSockets();
  if (config.HasRamDisk) devices_->DestroyRamDisk();
  host_->ResetPointerAndKeys();
  host_->LeaveFullScreen();
  devices_->StopExtensions();
  devices_->FreeSessionBuffers();
  if (TimedVariantsInstalled) BuildDecodeTable(true);  // host calls are entered again
  host_->RepaintView();
  host_->RefreshMicrodrivePane();
  host_->RefreshTitleAndStatus();
  // Give the host back the Scroll Lock that the session's resets switched off.
  if (ScrollLockToggles > 0 && !host_->ScrollLockOn()) host_->ToggleScrollLock();
  ScrollLockToggles = 0;
  host_->ReleaseDebugger();
  host_->ForgetHighResDisplayMode();
  components_.StopAll();
  ClearHostCallSites();
}

void CMachine::Shutdown() {
  StopQL();
  components_.ShutdownAll();
}

// ---- Host calls ----------------------------------------------------------------------------

std::string CMachine::QueryQdosVersion() {
  // MT.INF answers the version in D2 as four characters. The ROM is in the middle of its own
  // initialisation: every register it uses is given back unchanged.
  uint32_t saved[16];
  std::memcpy(saved, CpuState.D, sizeof CpuState.D);
  std::memcpy(saved + 8, CpuState.A, 7 * sizeof(uint32_t));
  CallTrap(1, 0, 20000);
  const uint32_t version = CpuState.D[2];
  std::memcpy(CpuState.D, saved, sizeof CpuState.D);
  std::memcpy(CpuState.A, saved + 8, 7 * sizeof(uint32_t));
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((version >> shift) & 0xFF);
    text += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return text;
}

// The decode table checks the sites of host calls that have some; these check their own too,
// so that the word executed anywhere else (a ROM without the site, a program) stays illegal.
bool CMachine::EnteredFromSite(int32_t site) {
  if (site >= 0 && PcAddress() == static_cast<uint32_t>(site) + 2) return true;
  RaiseException(kVectorIllegal);
  return false;
}

void CMachine::InitRomHostCall() {
  if (!EnteredFromSite(patches_.initRomSite)) return;
  CConfig& config = Config();
  LogLine("InitROM");
  if (patches_.genericInitPatch) {
    // The hooked word belongs to an unknown ROM's code: it always runs, and the drivers are
    // linked once per reset.
    ExecuteReplacedWord(patches_.initRomReplacedWord);
    if (MachineFlags.InitRomDone) return;
    MachineFlags.InitRomDone = true;
  } else if (patches_.initRomReplacedWord == 0x267C) {
    // MOVEA.L #$0000C000,A3: the first place QDOS looks for an add-on ROM.
    CpuState.A[3] = 0xC000;
    CpuState.PC += 4;
  } else {
    ExecuteReplacedWord(patches_.initRomReplacedWord);
  }

  DriveNameAliases aliases;
  if (config.UseFloppyName) aliases.floppy = config.FloppyName;
  if (config.UseHardDiskName) aliases.hardDisk = config.HardDiskName;
  if (config.HasRamDisk) aliases.ramDisk = config.RamDiskName;
  devices_->LinkNativeDrivers(aliases);
  if (config.SampledSound) {
    LogLine(" > QLSSS");
    devices_->InstallSampledSound();
  }
  if (MachineFlags.RomIsMinerva) chips_->InstallMinervaConsoleHook();
  QdosVersion = QueryQdosVersion();
  chips_->QdosVersionKnown(QdosVersion);
  LogLine("%s", kProductBanner);
  LogLine("QDOS %s", QdosVersion.c_str());
  chips_->InitRomFinished();
  ++InitRomCount;
}

void CMachine::ExpansionRomStepHostCall() {
  if (!EnteredFromSite(patches_.expansionRomSite)) return;
  // ADDA.W #$4000,A3: on to the next 16 KB ROM slot, past the whole replaced instruction.
  CpuState.A[3] += 0x4000;
  CpuState.PC += 2;
  ++ExpansionRomSteps;
}

void CMachine::FastStartupHostCall() {
  if (!EnteredFromSite(patches_.fastStartupSite)) return;
  ClearRam();
  host_->ClearDisplayBuffer();
  host_->RepaintView();
  if (MachineFlags.RomIsMinerva) {
    // Stands in for CMPA.L $5C.W,A5 (4 bytes): Minerva then takes its warm path.
    const uint32_t marker = LoadBig32(Bus.Base + 0x5C);
    CpuState.Z = true;
    if (marker != CpuState.A[5]) CpuState.D[1] = 9;
    CpuState.PC += 2;
    return;
  }
  // QDOS: skip the RAM test loop. It starts 8 bytes before the instruction that loads the
  // display address 0x28000; RAM is clear already and A5 holds the RAM top the test would find.
  const uint32_t from = PcAddress();
  if (auto found = FindRomLong(std::span<const uint8_t>(Bus.Base, Bus.MemoryTop), mainRomSize_, 0x00028000, from,
                               mainRomSize_ / 2);
      found && *found >= 8) {
    CpuState.A[5] = Bus.RamTop;
    JumpTo(*found - 8);
    return;
  }
  ExecuteReplacedWord(patches_.fastStartupReplacedWord);
}

void CMachine::ReplacedInstructionHostCall() {
  const uint16_t opcode = static_cast<uint16_t>(CpuState.Opcode);
  // These run on hot ROM paths: the log is asked once per opcode.
  static bool logged[0x1000] = {};
  if (!logged[opcode & 0xFFF]) {
    logged[opcode & 0xFFF] = true;
    LogNotBuiltYet(StandInName(opcode));
  }
  RunReplacedInstruction();
}

void CMachine::RunReplacedInstruction() {
  const uint32_t site = PcAddress() - 2;
  const uint16_t opcode = static_cast<uint16_t>(CpuState.Opcode);
  if (opcode == kHostCallConsoleHook) {
    // The console driver's I/O entry was redirected here: carry on in the driver's own entry.
    if (site == kConsoleHookAddress && SavedConEntry != 0) {
      JumpTo(SavedConEntry);
    } else {
      RaiseException(kVectorIllegal);
    }
    return;
  }
  const RomPatchSite* patched = patches_.FindSite(site, opcode);
  if (!patched) {
    RaiseException(kVectorIllegal);
    return;
  }
  ExecuteReplacedWord(patched->replacedWord);
}

// ---- The program's machine ---------------------------------------------------------------------

CMachine& Machine() {
  // Never destroyed: the program's exit path calls Shutdown while the log and the rest still
  // exist, and nothing runs in static destruction.
  static CMachine* machine = new CMachine;
  return *machine;
}
int32_t InitEmulator() { return Machine().InitEmulator(); }
int32_t StartQL() { return Machine().StartQL(); }
int32_t ResetMachine() { return Machine().ResetMachine(); }
void StopQL() { Machine().StopQL(); }

}  // namespace tarvel

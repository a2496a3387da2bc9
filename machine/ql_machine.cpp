#include "machine/ql_machine.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "cpu/bus_timing.h"
#include "cpu/cpu_state.h"
#include "cpu/decode_table.h"
#include "cpu/exceptions.h"
#include "cpu/host_calls.h"
#include "cpu/memory.h"
#include "cpu/ql_speed.h"
#include "cpu/run_loop.h"
#include "filesys/archive/zip_drive.h"
#include "filesys/media/mdv_mount.h"
#include "filesys/media/raw_tape_drive.h"
#include "filesys/block/block_file_drive.h"
#include "filesys/qdos_disk/floppy_mount.h"
#include "filesys/qdos_disk/rom_install.h"
#include "filesys/qxl/qxl_drive.h"
#include "filesys/slot_pane_link.h"
#include "machine/machine_flags.h"
#include "machine/ql_io_map.h"
#include "machine/rom/rom_patch.h"
#include "machine/state/state_file.h"
#include "support/crash_report.h"
#include "support/errors.h"
#include "support/log.h"
#include "support/ql_time.h"
#include "support/steady_clock.h"

namespace tarvel {

namespace {

// The machine whose host calls are served (the one that started last).
CQlMachine* activeMachine = nullptr;

// Manual time for the "QL" speed loop and the emulated clock: advanced by one timer period per
// frame.
int64_t manualNanoseconds = 0;
int64_t ManualClock() { return manualNanoseconds; }


}  // namespace

int64_t& CQlMachine::ManualTime() { return manualNanoseconds; }

// ---- The processor's view of the machine -------------------------------------------------------

class CQlMachine::QlCpuHost : public CMachineCpuHost {
 public:
  QlCpuHost(CQlMachine& ql) : CMachineCpuHost(ql.machine_), ql_(ql) {}

  bool IpcTrap() override { return ql_.ipc_.ServeIpcTrap(ql_.bridge_); }
  bool DisplayModeTrap() override { return ql_.console_.ServeDisplayModeTrap(); }
  bool ConsoleTrap() override { return ql_.console_.ServeConsoleTrap(); }
  bool ConsoleChannelAccelerated(uint32_t channelId) override { return ql_.console_.ChannelAccelerated(channelId); }
  void AutoSpeedNotify() override { ql_.InputWait(); }
  void InterruptAcknowledged(int level) override { ql_.bridge_.Acknowledged(level); }
  void RequestProgramClose() override { ql_.closeRequested_ = true; }
  // MT.BAUD: D1 is the rate, also as a word for rates above 65535.
  bool BaudTrap(int32_t& result) override {
    result = ql_.ports_.SetBaud(CpuState.D[1], true) ? 0 : -15;
    return true;
  }

  // The QL keeps local time; the ZX8302's clock and the clock traps share one offset, kept by
  // the ZX8302 against the host's seconds since 1970.
  int64_t HostQlTime() override { return ql_.clock_->SecondsSince1970() + LocalToQl(); }
  int64_t ClockOffset() override {
    return ql_.zx8302_ ? static_cast<int64_t>(ql_.zx8302_->ClockOffset()) + LocalToQl()
                       : ICpuHost::ClockOffset();
  }
  void SetClockOffset(int64_t offset) override {
    if (ql_.zx8302_) {
      ql_.zx8302_->SetClockOffset(static_cast<int32_t>(offset - LocalToQl()));
    } else {
      ICpuHost::SetClockOffset(offset);
    }
  }

  // Kinds: 0 host folder, 1 microdrive image, 2 floppy image, 3 ZIP or QLPAK archive,
  // 4 QXL.WIN file. The answer is a QDOS error code.
  int32_t MountRequest(int slot, int kind, const std::string& path) override {
    if (!ql_.mountConsent_ || kind < 0 || kind > 4 || !ql_.mountConsent_(slot, kind, path)) return -15;
    if (kind == 0) return ql_.drivers_.MountHostFolder(slot - 1, path) ? 0 : -7;
    const int index = slot - 1;
    const int32_t result = kind == 1   ? ql_.MountMdvImage(index, path)
                           : kind == 2 ? ql_.MountFloppyImage(index, path)
                           : kind == 3 ? ql_.MountArchive(index, path)
                                       : ql_.MountQxlFile(index, path);
    NotifySlotsChanged();
    return MapHostResult(result);
  }

  bool RunQlSpeedLoop(double seconds) override { return QlSpeedLoop(seconds) == 0; }

  // The debugger: loaded on first need; the access watch reports to it.
  bool DebuggerAvailable() override { return ql_.debug_.EnsureDebugger(); }
  bool AccessWatch(uint32_t address, int kind, uint32_t value) override {
    return ql_.debug_.ReportWatchAccess(address, kind, value);
  }
  void OpenDebugger() override { ql_.debug_.EnterDebugger(0); }
  void EnableDebugHostCalls() override { ql_.debug_.EnableDebugHostCalls(); }

  // A raw tape (or an image served through the ROM's driver) in the selected microdrive: the
  // processor runs on cycles so that the tape meets the ROM's driver in time, and a slice ends
  // when the tape's next gap comes (the slice after it raises the interrupt).
  bool MicrodriveBitLevelActive() override { return ql_.microdrives_.BitLevelActive(); }
  bool RunBusTimedLoop(int cycles) override { return BusTimedLoop(ql_.microdrives_.TimedBudget(cycles)) == 0; }
  void ChargeOpcodeCycles(uint16_t opcode) override { tarvel::ChargeOpcodeCycles(opcode); }
  void ChargeEventCycles() override { tarvel::ChargeEventCycles(); }

 private:
  int64_t LocalToQl() const { return ql_.clock_->LocalOffsetSeconds() + kQlEpochToUnixSeconds; }
  CQlMachine& ql_;
};

// The raster's events go to the chips and the display; frame interrupts are counted.
class CQlMachine::RasterEvents : public IRasterEvents {
 public:
  RasterEvents(CZX8302& zx8302, CQlDisplay& display, uint64_t& frames) : wiring_(zx8302, display), frames_(frames) {}
  void FrameInterrupt() override {
    ++frames_;
    wiring_.FrameInterrupt();
  }
  void LineStart() override { wiring_.LineStart(); }
  void DisplayFetch(uint32_t screenOffset) override { wiring_.DisplayFetch(screenOffset); }
  void EndOfActiveLines() override { wiring_.EndOfActiveLines(); }

 private:
  CRasterWiring wiring_;
  uint64_t& frames_;
};

// The session devices in front of the native drivers: sound's own session steps, the rest passed on.
class CQlMachine::SessionDevices : public ISessionDevices {
 public:
  explicit SessionDevices(CQlMachine& ql) : ql_(ql) {}
  void SetDrivers(ISessionDevices* drivers) { drivers_ = drivers ? drivers : &none_; }

  int32_t AllocateFileTables() override { return drivers_->AllocateFileTables(); }
  void LoadExtensions() override {
    ql_.extensions_.LoadExtensions();
    drivers_->LoadExtensions();
  }
  int32_t CreateRamDisk() override { return drivers_->CreateRamDisk(); }
  void DestroyRamDisk() override { drivers_->DestroyRamDisk(); }
  void InitSerialPorts() override {
    ql_.printer_.Restart();
    ql_.ports_.InitSerialPorts();
  }
  void InitParallelPorts() override { ql_.ports_.InitParallelPorts(); }
  void ClosePorts() override {
    ql_.ports_.CloseSerialPorts();
    ql_.ports_.CloseParallelPorts();
    ql_.printer_.EndDocument();  // the session's printer goes with it
  }
  void CloseAllChannels() override { drivers_->CloseAllChannels(); }
  void CloseSockets() override { ql_.tcp_.CloseSockets(); }
  void StartExtensions() override {
    ql_.extensions_.StartExtensions();
    drivers_->StartExtensions();
  }
  void StopExtensions() override {
    ql_.extensions_.StopExtensions();
    drivers_->StopExtensions();
  }
  void FreeSessionBuffers() override {
    ql_.sound_.FreeSessionBuffers();
    drivers_->FreeSessionBuffers();
  }
  void LinkNativeDrivers(const DriveNameAliases& aliases) override {
    drivers_->LinkNativeDrivers(aliases);
    ql_.ports_.Install();
    if (ql_.config_.TCP) ql_.tcp_.Install();
  }
  void InstallSampledSound() override { ql_.sound_.InstallSampledSound(ql_.bridge_, MachineFlags.SmsqRunning); }

 private:
  CQlMachine& ql_;
  ISessionDevices none_;
  ISessionDevices* drivers_ = &none_;
};

// ---- Set-up ------------------------------------------------------------------------------------

CQlMachine::CQlMachine(CConfig& config) : CQlMachine(config, Options()) {}

CQlMachine::CQlMachine(CConfig& config, const Options& options)
    : config_(config),
      options_(options),
      emulatedClock_(manualNanoseconds),
      clock_(options.clock             ? options.clock
             : options.manualTime ? static_cast<IHostClock*>(&emulatedClock_)
                                  : &systemClock_),
      ipc_([this] {
        CIpcController::Wiring wiring;
        wiring.Machine = this;
        wiring.Keyboard = &keyboard_;
        wiring.Timing = &ipcTiming_;
        wiring.Sound = &sound_.IpcSound();
        wiring.Serial = &ports_;
        wiring.Baud = &transmitRate_;
        return wiring;
      }()) {
  CZX8302::Wiring wiring;
  wiring.Cpu = &bridge_;
  wiring.Interrupts = &bridge_;
  wiring.Clock = clock_;
  wiring.Machine = this;
  wiring.Ipc = &ipc_;
  wiring.Microdrives = &microdrives_;
  wiring.Serial = &ports_;
  auto zx8302 = std::make_unique<CZX8302>(wiring);
  zx8302_ = zx8302.get();
  raster_ = std::make_unique<RasterEvents>(*zx8302_, display_, stats_.rasterFrames);
  cpuHost_ = std::make_unique<QlCpuHost>(*this);
  sessionDevices_ = std::make_unique<SessionDevices>(*this);
  CSmsqSupport::Wiring smsq;
  smsq.config = &config_;
  smsq.devices = sessionDevices_.get();
  smsq.takeOver = [this] { SmsqTookOver(); };
  smsq.installMouseDriver = [] { CMouseDriver::InstallIntoQl(); };
  smsq.installBaudHook = [this] { baudKeyword_.Install(); };
  smsq_ = std::make_unique<CSmsqSupport>(std::move(smsq));
  ports_.SetPrinterSink(&printer_);

  keyboard_.SetJoysticks(&joysticks_);

  // The 2x filter is the window's business; it switches it on when it shows the magnified view.
  display_.SetMagnification(false);
  machine_.SetConfig(&config_);
  machine_.SetChipSide(this);
  machine_.SetSessionDevices(sessionDevices_.get());
  sessionDevices_->SetDrivers(&drivers_);
  machine_.SetZx8302(std::move(zx8302));
  machine_.SetBeepComponent(sound_.CreateBeepComponent());
  machine_.UseCpuHost(cpuHost_.get());
  microdrives_.SetSelectionListener([this](int drive, bool rawTape) { MicrodriveSelected(drive, rawTape); });
  slotContents_.SetSelectedMicrodriveQuery([this] { return microdrives_.Selected() - 1; });
  drivers_.SetActivityListener([this](int slot) {
    (void)slot;
    DriveActive();
  });
  CDebugSupport::Hooks debugHooks;
  debugHooks.cycles = [this] {
    // At "QL" speed the cycles run; otherwise emulated time at the 68008's 7.5 MHz.
    return speed_.CurrentSpeed() == Speed::Ql ? stats_.cycles
                                               : static_cast<uint64_t>(stats_.emulatedSeconds * 7.5e6);
  };
  debugHooks.stopSession = [this] { cpuHost_->RequestSessionStop(); };
  debugHooks.tapeRunning = [this] { return motorRunning_; };
  debug_.SetHooks(std::move(debugHooks));
  CHardwareExtensions::Hooks extensionHooks;
  extensionHooks.requestInterrupt = [this](int level) { ExtensionInterrupt(level); };
  extensionHooks.setBreakpoint = [this](int32_t number, uint32_t address) {
    return debug_.SetBreakpoint(number, address);
  };
  extensions_.SetHooks(std::move(extensionHooks));
  drivers_.SetProgramLoadedListener([this](const std::string& name, uint32_t start, uint32_t end) {
    debug_.RegisterLoadedProgram(start, end > start ? end - start : 0, name);
    smsq_->Loaded(start, end);
  });
  drivers_.SetQlClock([this] { return zx8302_ ? zx8302_->ReadClock() : static_cast<uint32_t>(0); });
  drivers_.SetMotorStateQuery([this] {
    return CNativeDrivers::MotorState{zx8302_ != nullptr && zx8302_->SelectedDrive() != 0, motorRunning_};
  });
}

CQlMachine::~CQlMachine() {
  Stop();
  extensions_.UnloadExtensions();
  if (activeMachine == this) {
    for (uint16_t opcode : {kHostCallIpc0, kHostCallIpc1, kHostCallIpc2, kHostCallKeyboard, kHostCallIpcMinerva,
                            kHostCallMdvRead, kHostCallMdvWrite, kHostCallMdvVerify, kHostCallMdvSectorHeader}) {
      UnregisterHostCall(opcode);
    }
    CMouseDriver::UnregisterHostCalls();
    sound_.UnregisterHostCalls();
    console_.Unregister();
    activeMachine = nullptr;
  }
  SetIoBus(nullptr);
  SetQlSpeedClock(nullptr);
}

void CQlMachine::SetSessionDevices(ISessionDevices* devices) { sessionDevices_->SetDrivers(devices); }

void CQlMachine::WireHostCalls() {
  // Registered before the decode table is built, so that the machine's stand-ins stay out.
  activeMachine = this;
  debug_.RegisterHostCalls();
  RegisterHostCall(kHostCallIpc0, [] {
    if (activeMachine) activeMachine->ipc_.HostCallCommand(activeMachine->bridge_);
    else RaiseException(kVectorIllegal);
  });
  RegisterHostCall(kHostCallIpc1, [] {
    if (activeMachine) activeMachine->ipc_.HostCallReceive(activeMachine->bridge_);
    else RaiseException(kVectorIllegal);
  });
  RegisterHostCall(kHostCallIpc2, [] {
    if (activeMachine) activeMachine->ipc_.HostCallSend(activeMachine->bridge_);
    else RaiseException(kVectorIllegal);
  });
  RegisterHostCall(kHostCallIpcMinerva, [] {
    if (activeMachine) activeMachine->ipc_.HostCallMinerva(activeMachine->bridge_);
    else RaiseException(kVectorIllegal);
  });
  CMouseDriver::RegisterHostCalls();
  sound_.RegisterHostCalls(bridge_);
  console_.Register();
  smsq_->Register();
  RegisterHostCall(kHostCallKeyboard, [] {
    if (activeMachine) activeMachine->KeyboardHostCall();
    else RaiseException(kVectorIllegal);
  });
  RegisterHostCall(kHostCallMdvRead, [] { MicrodriveRoutineEntry(MicrodriveRoutine::Read); });
  RegisterHostCall(kHostCallMdvWrite, [] { MicrodriveRoutineEntry(MicrodriveRoutine::Write); });
  RegisterHostCall(kHostCallMdvVerify, [] { MicrodriveRoutineEntry(MicrodriveRoutine::Verify); });
  RegisterHostCall(kHostCallMdvSectorHeader, [] { MicrodriveRoutineEntry(MicrodriveRoutine::SectorHeader); });
}

void CQlMachine::MicrodriveRoutineEntry(MicrodriveRoutine routine) {
  if (!activeMachine) {
    RaiseException(kVectorIllegal);
    return;
  }
  activeMachine->MicrodriveRoutineHostCall(routine);
}

// The ROM's microdrive sector routines: a cartridge served through the ROM's driver answers
// from its image; anything else (a raw tape, no cartridge being written) runs the ROM's code.
void CQlMachine::MicrodriveRoutineHostCall(MicrodriveRoutine routine) {
  const int selected = zx8302_ ? zx8302_->SelectedDrive() : 0;
  const int slot = selected > 0 ? selected - 1 : lastMicrodriveSlot_;
  if (slot >= 0 && slot < kDriveSlotCount) {
    lastMicrodriveSlot_ = slot;
    if (ServeMicrodriveRoutine(drivers_, drivers_.Drive(slot), routine, slot)) return;
  }
  machine_.RunReplacedInstruction();
}

int32_t CQlMachine::SetUp() {
  if (setUp_) return 0;
  CDebugSupport::LogHostProcessor();
  WireHostCalls();
  // A session starts in Start, where its error is returned, not at the set-up.
  const bool autoStart = config_.AutoStartSession;
  config_.AutoStartSession = false;
  const int32_t error = machine_.InitEmulator();
  config_.AutoStartSession = autoStart;
  if (error != 0) return error;
  setUp_ = true;
  return 0;
}

int32_t CQlMachine::Start() {
  if (const int32_t error = SetUp()) return error;
  activeMachine = this;
  SetCpuHost(cpuHost_.get());
  mouse_.Activate();
  joysticks_.Configure(config_.Joystick1, config_.Joystick2, config_.InvertJoystick1, config_.InvertJoystick2);
  closeRequested_ = false;
  stopPending_ = false;
  stats_ = QlRunStats();
  typist_.reset();
  if (options_.manualTime) {
    manualNanoseconds = 0;
    SetQlSpeedClock(&ManualClock);
  } else {
    SetQlSpeedClock(nullptr);
  }
  ResetQlSpeedTiming();
  zx8302_->Configure(CZX8302::Options{config_.Machine});
  QlIoBoard board;
  board.opd = config_.Machine;
  board.videoCard = VideoCardOf(config_.VideoCard);
  board.qsound = config_.Expansion1 == 1;
  board.zx8302 = zx8302_;
  board.display = &displayIo_;
  board.opdRegisters = &opdRegisters_;
  board.sampleWindow = &sound_.SampleWindowRegisters();
  board.qsoundRegisters = &sound_.QSoundRegisters();
  board.extensions = &extensions_;
  board.smsq = smsq_.get();
  smsq_->SessionStarted();
  MapQlIo(io_, board);
  SetIoBus(&io_);
  motorRunning_ = false;
  microdrives_.Reset();
  sound_.BeginSession(CMachineSound::Settings{config_.Sound, config_.MdvSound, config_.Expansion1 == 1 && !config_.Machine});
  const int32_t error = machine_.StartQL();
  if (error != 0) {
    SetIoBus(nullptr);
    display_.Stop();
    StopCycleTiming();
    ReportError(error);
    return error;
  }
  return 0;
}

// Called inside StartQL once the ROMs are in memory, patched, and the machine was reset.
void CQlMachine::SessionStarted() {
  const RomPatchResult& patches = machine_.Patches();
  IpcPatchSites sites;
  for (int i = 0; i < 3; ++i) {
    sites.site[i] = patches.ipcSite[i];
    sites.replacedWord[i] = patches.ipcReplacedWord[i];
  }
  ipc_.SetPatchSites(sites);
  keyboardPatch_ = KeyboardPatch();
  keyboardPatch_.site = patches.keyboardPatched ? patches.keyboardSite : -1;
  keyboardPatch_.replacedWord = patches.keyboardReplacedWord;
  keyboardPatch_.methodB = patches.keyboardMethodB;
  keyboardPatch_.minerva = MachineFlags.RomIsMinerva;
  display_.SetMemory(DisplayMemoryOfBus());
  romCrc_ = RomAreaCrc();
  mouse_.SessionStarted();
  debug_.SessionStarted();
}

// Level 2 is the expansion bus's external interrupt: the ZX8302 flags it in its pending
// byte, where QDOS finds it, serves its external interrupt handlers and clears it. The other
// levels have no register that would lower them: they are taken once.
void CQlMachine::ExtensionInterrupt(int level) {
  if (!Running() || level < 1 || level > 7) return;
  if (level == CZX8302::INTERRUPT_LEVEL) {
    zx8302_->RaiseInterrupt(CZX8302::INTERRUPT_EXTERNAL);
  } else {
    bridge_.RequestUntilTaken(level);
  }
}

// F11 in the window: a session at the next instruction.
void CQlMachine::OpenDebugger() {
  if (Running() && !debug_.InSession()) debug_.EnterDebugger(0);
}

void CQlMachine::Stop() {
  stopPending_ = false;
  if (MachineFlags.Running && activeMachine == this) {
    machine_.StopQL();
    if (options_.manualTime) {
      emulatedClock_.SessionEnded();
      manualNanoseconds = 0;
    }
  }
  if (activeMachine == this) {
    mouse_.SessionStopped();
    display_.Stop();
    StopCycleTiming();
    SetIoBus(nullptr);
  }
}

bool CQlMachine::Running() const { return MachineFlags.Running && activeMachine == this && !stopPending_; }

void CQlMachine::SetSoundOn(bool on) {
  config_.Sound = on;
  sound_.SetSoundOn(on);
}

void CQlMachine::SetMicrodriveSoundOn(bool on) {
  config_.MdvSound = on;
  sound_.SetMicrodriveSoundOn(on);
}

void CQlMachine::SetSpeed(Speed speed) {
  // Coming to "QL" speed, the IPC's timing model starts again from its idle state, since its
  // clock did not follow the processor while the instructions were not timed.
  if (speed == Speed::Ql && Running() && speed_.CurrentSpeed() != Speed::Ql) ipc_.ResetTimingModel();
  config_.Speed = static_cast<uint32_t>(speed);
  config_.Modified = true;
  speed_.SetSpeed(speed);
}

// ---- Running -----------------------------------------------------------------------------------

template <typename Step>
void CQlMachine::Guarded(Step& step) {
  if (guardDepth_ > 0) {
    step();
    return;
  }
  ++guardDepth_;
  const int32_t fault = RunGuarded([](void* argument) { (*static_cast<Step*>(argument))(); }, &step);
  guardDepth_ = 0;
  if (fault != 0) HostFaultStopped();
}

// The fault abandoned the slice where it happened (already logged and shown): the processor's
// bookkeeping of the frames it jumped over is dropped, and the session ends at the owner's Stop
// as after any stop request.
void CQlMachine::HostFaultStopped() {
  Bus.AbandonScope = 0;
  CpuState.SynchronousCall = 0;
  stopPending_ = true;
}

void CQlMachine::Tick() {
  if (debug_.InSession()) return;  // the emulation waits while the debugger has it
  auto step = [this] { TickUnguarded(); };
  Guarded(step);
}

void CQlMachine::TickUnguarded() {
  if (typist_) typist_->Advance(static_cast<uint64_t>(stats_.emulatedSeconds * 1000.0 + 0.5));
  if (options_.manualTime) manualNanoseconds += static_cast<int64_t>(speed_.PeriodMs()) * 1000000;
  speed_.Tick(Running());
  // The sound of this tick's emulated time, whether or not anything plays it.
  if (Running()) sound_.AdvanceMilliseconds(static_cast<uint32_t>(speed_.PeriodMs()), MachineFlags.Paused);
  ++stats_.frames;
  stats_.emulatedSeconds += speed_.PeriodMs() / 1000.0;
}

// The ZX8302 selected a microdrive (1-8) or none (0). A selected drive's motor runs as long as
// it stays selected; the motor's time-out counts from the deselection.
void CQlMachine::MicrodriveSelected(int drive, bool rawTape) {
  if (drive == 0) return;
  // A tape starting to move ends the running slice, so that the next one is cycle-timed.
  if (rawTape) CpuState.Budget = CpuState.SavedBudget = 0;
  if (microdrives_.SlotKind(drive) != MicrodriveSlotKind::Empty && speed_.CurrentSpeed() != Speed::Ql) {
    NotifyDriveActive(drive - 1);
  }
  DriveActive();
}

void CQlMachine::DriveActive() {
  // Loading runs at full speed under automatic speed, until the motor has stopped again.
  if (CAutoSpeed* autoSpeed = machine_.AutoSpeed()) autoSpeed->StorageActivity();
  const uint32_t period = static_cast<uint32_t>(std::max(speed_.PeriodMs(), 1));
  motorOffFrame_ = stats_.frames + (kMotorTimeoutMs + period - 1) / period;
  if (!motorRunning_) {
    motorRunning_ = true;
    sound_.MicrodriveSound().MotorOn();
  }
}

// Once per slice, in emulated time (timer ticks): nothing here touches the processor or the
// budget, so the motor never changes what the QL computes or when.
void CQlMachine::DeviceCountdowns() {
  // Disks write back their changed sectors in host time: it is the host's disk they wait for.
  drivers_.WriteBack(SteadyMilliseconds());
  if (motorRunning_ && microdrives_.Selected() != 0) {
    const uint32_t period = static_cast<uint32_t>(std::max(speed_.PeriodMs(), 1));
    motorOffFrame_ = stats_.frames + (kMotorTimeoutMs + period - 1) / period;
  }
  if (motorRunning_ && stats_.frames >= motorOffFrame_) {
    motorRunning_ = false;
    sound_.MicrodriveSound().MotorOff();
    // The drive is deselected: the next wait for the player may bring the QL's own speed.
    if (CAutoSpeed* autoSpeed = machine_.AutoSpeed()) autoSpeed->MotorTimedOut();
  }
}

void CQlMachine::RunSlice() {
  if (!Running() || debug_.InSession()) return;
  auto step = [this] { speed_.RunSlice(); };
  Guarded(step);
}

bool CQlMachine::RunFrame() {
  if (!Running()) return false;
  if (debug_.InSession()) return true;
  auto frame = [this] { RunFrameUnguarded(); };
  Guarded(frame);
  return Running();
}

void CQlMachine::RunFrameUnguarded() {
  TickUnguarded();
  if (speed_.CurrentSpeed() == Speed::Full) {
    // The budget only paces the frame interrupt at full speed: a frame is the tick's refill.
    const int slices = std::max(1, speed_.RefillPerTick() / kSliceUnits);
    for (int i = 0; i < slices && Running(); ++i) speed_.RunSlice();
  } else {
    // Gold Card and "QL" speed: slices until the tick's budget is spent (a slice that spends
    // nothing ends the frame too).
    for (int i = 0; i < 1000 && Running() && !speed_.BudgetExhausted(); ++i) {
      const int32_t before = speed_.Budget();
      speed_.RunSlice();
      if (speed_.Budget() == before) break;
    }
  }
}

void CQlMachine::RunUnits(int32_t n) {
  const uint64_t cyclesBefore = CycleTiming.TotalCycles;
  mouse_.UpdatePointer();
  // A raw tape's gap is looked for at every slice (and, at "QL" speed, at every raster line).
  zx8302_->TestGap();
  RunInstructions(n);
  if (tarvel::CpuHost().CurrentSpeed() == Speed::Ql) {
    stats_.cycles += CycleTiming.TotalCycles - cyclesBefore;
  } else {
    // The fast loop counts its budget down; what is left was not run. (A STOP or a session
    // stop also zeroes it, so this is an upper bound.)
    stats_.instructions += static_cast<uint64_t>(n - std::clamp(CpuState.Budget, 0, n));
  }
}

bool CQlMachine::FrameInterruptBlocked() { return CpuState.InterruptLevel > 2; }

void CQlMachine::RaiseFrameInterrupt() { zx8302_->FrameEvent(); }

void CQlMachine::UpdateDisplay() { display_.UpdateDisplay(false); }

// The session ends at the owner's Stop, so that what it shows can still be saved.
void CQlMachine::StopSession() { stopPending_ = true; }

void CQlMachine::LeftQlSpeed() {
  if (TimedVariantsInstalled) BuildDecodeTable(true);
  display_.SetQlSpeed(false, config_.MixedModeDisplay);
  if (Running()) display_.RequestFullConversion();
}

void CQlMachine::SpeedSettingChanged(Speed speed) {
  display_.SetQlSpeed(speed == Speed::Ql, config_.MixedModeDisplay);
  ResetQlSpeedTiming();
}

// A program waits for keyboard input (TRAP #3 reading a line, or a byte with no start-up key
// pending): SuperBASIC's prompt is the first such wait of a session. With automatic speed the
// QL then runs at its own speed.
void CQlMachine::InputWait() {
  // With host time the first slice runs before the first timer tick has been counted: it is
  // frame 1 all the same, so that a wait there is not mistaken for none at all.
  const uint64_t frame = std::max<uint64_t>(stats_.frames, 1);
  if (stats_.firstInputWaitFrame == 0) stats_.firstInputWaitFrame = frame;
  stats_.lastInputWaitFrame = frame;
  PlayerWaits();
}

void CQlMachine::PlayerWaits() {
  if (!config_.SpeedAuto) return;
  if (CAutoSpeed* autoSpeed = machine_.AutoSpeed(); autoSpeed && autoSpeed->WaitingForPlayer()) speed_.EndSliceEarly();
}

// The keyboard translation host call. Minerva's site is the JSR to its translation routine,
// which returns a character to the return address + 2 (the return address itself is the
// special-key path): with a host-translated character the call skips both the JSR and the
// special-key branch after it. Everything else is the IPC's.
void CQlMachine::KeyboardHostCall() {
  const KeyboardPatch& patch = keyboardPatch_;
  if (patch.minerva && patch.site >= 0 && PcAddress() == static_cast<uint32_t>(patch.site) + 2) {
    const uint16_t word = keyboard_.TakeCharacterWord();
    if (word != 0) {
      CpuState.D[1] = word;
      WriteByte(SystemVariableBase() + 0x145, 0);
      JumpTo(PcAddress() + 2);
      return;
    }
    keyboard_.SetCharacterWord(word);
  }
  ipc_.HostCallKeyboard(bridge_, patch);
}

// SMSQ has taken over: the QDOS console acceleration and version are gone, the display's
// alternative bit is off, the pointer and the keys start afresh, and the keyboard host call
// serves SMSQ's own translation word wherever SMSQ keeps it.
void CQlMachine::SmsqTookOver() {
  console_.QdosVersionKnown("");
  machine_.QdosVersion.clear();
  display_.ClearAlternativeDisplay();
  mouse_.SessionStarted();
  keyboard_.Reset();
  keyboardPatch_.minerva = false;
  keyboardPatch_.smsq = true;
  keyboardPatch_.smsqReplacedWord = kSmsqKeyWord;
}

bool CQlMachine::TypeScript(const std::string& script, std::string& error) {
  std::optional<KeyScript> parsed = ParseKeyScript(script, layout_, error);
  if (!parsed) return false;
  typist_ = std::make_unique<CKeyTypist>(keyboard_, std::move(*parsed));
  return true;
}

bool CQlMachine::Paused() const { return MachineFlags.Paused; }

std::string CQlMachine::ClipboardText() { return host_ != nullptr ? host_->ClipboardText() : std::string(); }

int32_t CQlMachine::MountFloppyImage(int slot, const std::string& path) {
  return ::tarvel::MountFloppyImage(drivers_, slot, path);
}

int32_t CQlMachine::CreateFloppyImage(int slot, const std::string& path, bool highDensity,
                                      const std::string& diskName) {
  return ::tarvel::CreateFloppyImage(drivers_, slot, path, highDensity, diskName);
}

int32_t CQlMachine::MountMdvImage(int slot, const std::string& path) {
  return ::tarvel::MountMicrodriveImage(drivers_, slot, path);
}

int32_t CQlMachine::CreateMdvImage(int slot, const std::string& path, const std::string& name, int sectors) {
  return ::tarvel::CreateMdvImage(drivers_, slot, path, name, sectors);
}

int32_t CQlMachine::CreateRawTape(int slot, const std::string& path, double seconds) {
  return ::tarvel::CreateRawTape(drivers_, slot, path, seconds);
}

int32_t CQlMachine::MountQxlFile(int slot, const std::string& path) {
  return ::tarvel::MountQxlFile(drivers_, slot, path);
}

int32_t CQlMachine::CreateQxlFile(int slot, const std::string& path, const std::string& name, int megabytes) {
  return ::tarvel::CreateQxlFile(drivers_, slot, path, name, megabytes);
}

int32_t CQlMachine::MountArchive(int slot, const std::string& path) {
  return ::tarvel::MountArchive(drivers_, slot, path);
}

int32_t CQlMachine::OpenPackage(int slot, const std::string& path, std::string& settings) {
  return ::tarvel::OpenPackage(drivers_, slot, path, settings);
}

bool CQlMachine::TakePackageMember(int slot, const std::string& member, std::vector<uint8_t>& data) {
  return ::tarvel::TakePackageMember(drivers_, slot, member, data);
}

void CQlMachine::FinishPackageSlot(int slot, const std::string& directory, const std::string& name,
                                   const std::string& mediumName) {
  ::tarvel::FinishPackageSlot(drivers_, slot, directory, name, mediumName);
  NotifySlotsChanged();
}

int32_t CQlMachine::MountHostFloppy(int slot, int hostDrive) {
  // The drive the slot held goes first (its changes written back), so that a disk that cannot
  // be read leaves the slot empty but bound.
  drivers_.UnmountSlot(slot);
  uint32_t goodSectors = 0, totalSectors = 0;
  return ::tarvel::MountHostFloppy(drivers_, slot, hostDrive, false, false, "", goodSectors, totalSectors);
}

int32_t CQlMachine::InstallRomFromDisk(int slot, const std::string& folder, std::string& installedPath) {
  if (drivers_.Drive(slot) == nullptr && drivers_.NativeFloppy(slot) >= 0) {
    if (const int32_t result = MountHostFloppy(slot, drivers_.NativeFloppy(slot)); result != 0) return result;
    NotifySlotsChanged();
  }
  auto* disk = dynamic_cast<CBlockFileDrive*>(drivers_.Drive(slot));
  if (disk == nullptr) return kHostFileNotFound;
  return ::tarvel::InstallRomFromDisk(*disk, folder, installedPath);
}

void CQlMachine::BindHostFloppy(int slot, int hostDrive) {
  drivers_.BindHostFloppy(slot, hostDrive);
  NotifySlotsChanged();
}

std::optional<bool> CQlMachine::RasterFlashPhase() const {
  if (speed_.CurrentSpeed() != Speed::Ql) return std::nullopt;
  return tarvel::RasterFlashPhase();
}
bool CQlMachine::Minerva() const { return MachineFlags.RomIsMinerva; }

uint8_t CQlMachine::PeekByte(uint32_t address) const {
  if (!MachineFlags.Running || !Bus.Base || address >= Bus.MemoryTop) return 0;
  return Bus.Base[address];
}

// The keyboard's level-7 combination: the interrupt is taken after the current instruction,
// once per press.
void CQlMachine::RequestNonMaskableInterrupt() { bridge_.Assert(7); }

// ---- Machine state and chip steps --------------------------------------------------------------

bool CQlMachine::QlSpeed() const { return const_cast<CQlMachine*>(this)->CurrentSpeed(config_.Speed) == 1; }
bool CQlMachine::RomNonStandard() const { return MachineFlags.RomNonStandard; }
bool CQlMachine::SmsqActive() const { return MachineFlags.SmsqRunning; }

void CQlMachine::ClearReceiveQueues() {
  ipc_.ClearQueues();
  keyboard_.Reset();
}

// The One Per Desk's keyboard matrix and queue, and the counters of its keyboard registers.
void CQlMachine::ClearOpdCounters() {
  keyboard_.Opd().Clear();
  opdRegisters_.Reset();
}

void CQlMachine::ResetIpc() {
  ipc_.ResetTimingModel();
  bridge_.ResetInterrupts();
  // The cycle model and the raster start afresh with every reset.
  ResetCycleTiming(raster_.get());
}

void CQlMachine::InitSpeedControl(uint32_t speed) {
  SessionStarted();
  const Speed initial = static_cast<Speed>(std::min<uint32_t>(speed, 2));
  speed_.Init(initial, 1, config_.SpeedAuto, config_.Machine);
  speed_.AttachAutoSpeed(machine_.AutoSpeed());
  display_.SetQlSpeed(initial == Speed::Ql, config_.MixedModeDisplay);
}

int32_t CQlMachine::CurrentSpeed(uint32_t configured) {
  return MachineFlags.Running ? static_cast<int32_t>(speed_.CurrentSpeed()) : static_cast<int32_t>(configured);
}

std::vector<uint8_t> CQlMachine::ScreenMemory() const {
  if (!Running() || !Bus.Base) return {};
  const uint32_t base = display_.ScreenBase();
  if (base + kScreenBytes > Bus.MemoryTop) return {};
  return std::vector<uint8_t>(Bus.Base + base, Bus.Base + base + kScreenBytes);
}

}  // namespace tarvel

namespace tarvel {

std::unique_ptr<IQlFrontEnd> CreateQlMachine(CConfig& config, const IQlFrontEnd::Options& options) {
  return std::make_unique<CQlMachine>(config, options);
}

}  // namespace tarvel

#pragma once
// The whole QL in one object: the machine life cycle (CMachine) with the ZX8302, the IPC and its
// timing model, the display, the raster wiring of "QL" speed and the speed control, wired to the
// processor core. The headless runner, the window and the tests all use it the same way: give it
// a configuration, Start, run frames (or answer the host timer with Tick and the idle loop with
// RunSlice), Stop.
//
// Time: with a manual time source (the default) nothing depends on the host's clock. One frame is
// one timer tick plus the slices that spend the budget the tick refilled, and the "QL" speed loop
// reads a clock that advances by one timer period per frame, so that a run is the same every
// time. With real time the owner calls Tick from its host timer and RunSlice from its idle loop.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "config/config.h"
#include "cpu/cpu_host.h"
#include "devices/baud_keyword.h"
#include "devices/port_devices.h"
#include "devices/printer/virtual_printer.h"
#include "devices/tcp_device.h"
#include "filesys/drive_slot_contents.h"
#include "filesys/media/mdv_rom_service.h"
#include "filesys/native_drivers.h"
#include "machine/chips/cpu_chip_bridge.h"
#include "machine/display/display.h"
#include "machine/display/display_bus.h"
#include "machine/chips/ipc.h"
#include "machine/chips/ipc_timing.h"
#include "machine/debug_support.h"
#include "machine/extensions/hw_extensions.h"
#include "machine/input/key_script.h"
#include "machine/input/joystick.h"
#include "machine/input/keyboard.h"
#include "machine/machine.h"
#include "machine/microdrives.h"
#include "machine/ql_front_end.h"
#include "machine/sound/machine_sound.h"
#include "machine/input/mouse_driver.h"
#include "machine/display/raster.h"
#include "machine/display/raster_wiring.h"
#include "machine/smsq/smsq_support.h"
#include "machine/speed_control.h"
#include "machine/chips/zx8302.h"
#include "machine/console/console_accelerator.h"
#include "machine/io_map.h"
#include "machine/opd_registers.h"
#include "support/log.h"
#include "support/messages.h"

namespace tarvel {

class CQlMachine;
struct StateImage;

// The QL's real-time clock under manual time: it follows emulated time, from a fixed moment
// (kEmulatedClockStart, UTC, no time zone), so that a program that reads the clock sees the
// seconds it ran and a run is the same every time. Sessions of one machine continue its time.
inline constexpr int64_t kEmulatedClockStart = 946684800;  // 2000-01-01 00:00:00 UTC

class CEmulatedClock : public IHostClock {
 public:
  explicit CEmulatedClock(const int64_t& nanoseconds) : nanoseconds_(nanoseconds) {}
  int64_t SecondsSince1970() const override { return kEmulatedClockStart + (earlier_ + nanoseconds_) / 1000000000; }
  int32_t LocalOffsetSeconds() const override { return 0; }
  // A session ends: the time it ran is kept for the next one.
  void SessionEnded() { earlier_ += nanoseconds_; }
  // The time earlier sessions ran (a machine state keeps it).
  int64_t& Earlier() { return earlier_; }

 private:
  const int64_t& nanoseconds_;
  int64_t earlier_ = 0;
};

class CQlMachine : public IQlFrontEnd,
                   private ISliceHost, private IMachineState, private IChipSide, private IKeyboardMachine {
 public:
  explicit CQlMachine(CConfig& config);
  CQlMachine(CConfig& config, const Options& options);
  ~CQlMachine();
  CQlMachine(const CQlMachine&) = delete;
  CQlMachine& operator=(const CQlMachine&) = delete;

  // The one-time set-up (the decode table, the component list, the host's display buffers):
  // 0, or the error of the step that failed (logged). A program calls it once at start-up and
  // gives up when it fails; Start does it first when nobody did. A failed set-up is tried again
  // by the next call.
  int32_t SetUp() override;
  // The one-time set-up when not done yet, and a session start. 0, or the error of the step that
  // failed (already logged and, for ROM errors, reported through ReportError). No session runs
  // after an error.
  int32_t Start() override;
  // Ends the session (the machine stays set up; Start begins a new session).
  void Stop() override;
  // A session runs and nobody asked to end it.
  bool Running() const override;
  // The session asked to end (the QL asked to, or an exception report stopped it): the display
  // and memory are still there until Stop.
  bool SessionEnding() const override { return stopPending_; }

  // One frame: a tick and the slices that spend its budget. Returns false when no session runs
  // or it asked to end (the owner then calls Stop).
  //
  // RunFrame, Tick and RunSlice run under the crash guard: a host fault inside the emulation
  // is written to the log, shown ("Exception 0x%X at address 0x%llX. Stopping QL.") and ends
  // the session as a stop request does (SessionEnding; the owner calls Stop).
  bool RunFrame() override;
  // The host-timer and idle-loop entries for real-time owners.
  void Tick() override;
  void RunSlice() override;

  // The QL asked the emulator to end (emulator service D1 = 3).
  bool CloseRequested() const override { return closeRequested_; }
  void SetSpeed(Speed speed) override;

  // ---- The rest of the front-end interface (see ql_front_end.h) ------------------------------
  void SetHostSide(IHostSide* host) override {
    host_ = host;
    machine_.SetHostSide(host);
  }
  void SetAudioOutput(std::unique_ptr<IComponent> output) override {
    machine_.SetAudioOutput(std::move(output), nullptr);
  }
  void SetAudioRecorder(IAudioRecorder* recorder) override { sound_.Mixer().SetRecorder(recorder); }
  void SetKeyboardLayout(IHostLayout& layout) override { keyboard_.SetLayout(layout); }
  void SetHostPointer(IHostPointer* pointer) override { mouse_.SetHostPointer(pointer); }
  void SetRomFolders(std::vector<std::string> folders) override { machine_.SetRomFolders(std::move(folders)); }
  Speed CurrentSpeed() const override { return speed_.CurrentSpeed(); }
  void SetAutomaticSpeed(bool on) override { speed_.SetAutomatic(on); }
  // Also the keyboard's own pause key.
  void TogglePause() override { speed_.TogglePause(); }
  std::string SpeedStatusText() const override { return speed_.StatusText(); }
  int TickPeriodMs() const override { return speed_.PeriodMs(); }
  bool TickBudgetSpent() const override { return speed_.BudgetExhausted(); }
  void SetApplicationActive(bool active) override { speed_.SetApplicationInactive(!active); }
  bool KeyDown(HostKey key, bool autoRepeat) override { return keyboard_.ProcessKeyDown(key, autoRepeat); }
  void KeyUp(HostKey key) override { keyboard_.ProcessKeyUp(key); }
  bool QueueKey(uint8_t modifiers, uint8_t keyCode) override { return keyboard_.QueueKey(modifiers, keyCode); }
  void ReleaseAllKeys() override { keyboard_.ReleaseAllKeys(); }
  void SyncCapsLock() override { keyboard_.SyncCapsLock(); }
  void SetJoystickThresholds(const JoystickThresholds& thresholds) override {
    for (int port = 0; port < 2; ++port) joysticks_.SetThresholds(port, thresholds);
  }
  bool JoystickPortEnabled(int port) const override { return joysticks_.PortEnabled(port); }
  void FeedJoystick(int port, int32_t x, int32_t y, uint32_t buttons) override {
    keyboard_.FeedJoystick(port, x, y, buttons);
  }
  void SetMonitorType(MonitorType type) override { display_.SetMonitorType(type); }
  void SetMagnification(bool on) override { display_.SetMagnification(on); }
  void RequestFullConversion() override { display_.RequestFullConversion(); }
  std::optional<bool> RasterFlashPhase() const override;
  void ApplyConfiguredSlots() override { drivers_.ApplyConfiguredSlots(); }
  bool ApplySlotLine(int slot, const std::string& value) override { return drivers_.ApplySlotLine(slot, value); }
  bool IsEmptySlotValue(const std::string& value) const override { return CNativeDrivers::IsEmptySlotValue(value); }
  std::string DescribeSlot(int slot) override { return drivers_.DescribeSlot(slot); }
  bool SlotOccupied(int slot) const override { return const_cast<CNativeDrivers&>(drivers_).Drive(slot) != nullptr; }
  bool MountHostFolder(int slot, const std::string& folder) override { return drivers_.MountHostFolder(slot, folder); }
  void UnmountSlot(int slot) override { drivers_.UnmountSlot(slot); }
  int32_t MountFloppyImage(int slot, const std::string& path) override;
  int32_t CreateFloppyImage(int slot, const std::string& path, bool highDensity, const std::string& diskName) override;
  int32_t MountMdvImage(int slot, const std::string& path) override;
  int32_t CreateMdvImage(int slot, const std::string& path, const std::string& name, int sectors) override;
  int32_t CreateRawTape(int slot, const std::string& path, double seconds) override;
  int32_t MountQxlFile(int slot, const std::string& path) override;
  int32_t CreateQxlFile(int slot, const std::string& path, const std::string& name, int megabytes) override;
  int32_t MountArchive(int slot, const std::string& path) override;
  int32_t OpenPackage(int slot, const std::string& path, std::string& settings) override;
  bool TakePackageMember(int slot, const std::string& member, std::vector<uint8_t>& data) override;
  void FinishPackageSlot(int slot, const std::string& directory, const std::string& name,
                         const std::string& mediumName) override;
  int32_t MountHostFloppy(int slot, int hostDrive) override;
  void BindHostFloppy(int slot, int hostDrive) override;
  int32_t InstallRomFromDisk(int slot, const std::string& folder, std::string& installedPath) override;
  int NativeFloppy(int slot) const override { return drivers_.NativeFloppy(slot); }
  const ISlotContents& SlotContents() const override { return slotContents_; }

  bool SaveState(const std::string& path, std::string& error) override;
  bool LoadState(const std::string& path, std::string& error) override;
  // The same in memory: the bytes of a state file, empty when no session runs.
  std::vector<uint8_t> CaptureState();
  bool RestoreState(std::span<const uint8_t> bytes, std::string& error);

  // The native drivers and devices of a session (the ISessionDevices seam of the machine): set
  // them here, not on Machine(), before Start; nullptr: none. The machine keeps its own session
  // devices in front of them, which install the sampled-sound device and free the sound
  // buffers, and pass every other step on to these.
  void SetSessionDevices(ISessionDevices* devices);
  // The directory driver and its eight drive slots: the machine's session devices unless
  // SetSessionDevices names others. The slots outlive sessions.
  CNativeDrivers& Drivers() { return drivers_; }
  // SER, PAR and the host devices behind them; TCP_ and SCK_ channels.
  CPortDevices& Ports() { return ports_; }
  CTcpDevice& Tcp() { return tcp_; }
  // QL software asking to mount a host path (emulator service 4): refused unless the owner
  // says yes to the slot (1-8), kind and path (the window asks the user; headless runs allow
  // it only when told to). Host folders (kind 0) are mounted; other kinds are not built yet.
  void SetMountConsent(MountConsent consent) override { mountConsent_ = std::move(consent); }
  void SetHostPortDevices(const HostPortDevices& devices) override { ports_.HostDevices() = devices; }
  void SetPrinterOutput(printer::IPrinterOutput* output) override { printer_.SetOutput(output); }
  IPrinterControl& Printer() override { return printer_; }
  CVirtualPrinter& VirtualPrinter() { return printer_; }

  CMachine& Machine() { return machine_; }
  // Sound: the sources and the mixer whose stream the audio output pulls (AudioSource). The
  // microdrive motor's sound joins through SoundMixer().AddProvider. The audio output reads
  // nothing but the mixer's stream, which lives as long as this object: it must stop reading
  // before the machine is destroyed, not before a session stops.
  CMachineSound& Sound() { return sound_; }
  CSoundMixer& SoundMixer() { return sound_.Mixer(); }
  IAudioSource& AudioSource() override { return sound_.Mixer(); }
  // The window's "&Sound" and "&Microdrive sound": the settings and the mixer together.
  void SetSoundOn(bool on) override;
  bool SoundOn() const { return config_.Sound; }
  void SetMicrodriveSoundOn(bool on) override;
  bool MicrodriveSoundOn() const { return config_.MdvSound; }
  // The microdrive motor: started by every open and I/O call of the drives and by the
  // ZX8302 selecting a microdrive, stopped (the motor sound spins down) kMotorTimeoutMs of
  // emulated time after the last call, or after the microdrive was deselected.
  static constexpr uint32_t kMotorTimeoutMs = 1000;
  bool MicrodriveMotorRunning() const { return motorRunning_; }
  // The microdrives behind the ZX8302 (raw tapes in the slots).
  CMicrodrives& Microdrives() { return microdrives_; }
  // Whether an audio device plays the stream (the owner of the output says so).
  void SetAudioAvailable(bool available) override { audioAvailable_ = available; }
  bool AudioAvailable() const { return audioAvailable_; }
  CQlDisplay& Display() override { return display_; }
  CZX8302* Zx8302() { return zx8302_; }
  // The I/O map of the running session: every owner of I/O registers is in it.
  CIoMap& IoMap() { return io_; }
  CIpcController& Ipc() { return ipc_; }
  CQlKeyboard& Keyboard() { return keyboard_; }
  // The two joystick ports; the host's joystick layer feeds them (Update) every tick.
  CJoystickInput& Joysticks() { return joysticks_; }
  // The mouse driver's host side; the window gives it the host pointer (SetHostPointer).
  CMouseDriver& Mouse() { return mouse_; }
  // Ready-made key entries straight into the keyboard's queue (as the IPC will report them).
  struct KeyEntries {
    CQlKeyboard& keyboard;
    bool Push(const IpcKeyEntry& key) { return keyboard.QueueKey(key.modifiers, key.keyCode, key.word); }
    // Entries queued that the QL has not taken yet.
    int Waiting() const { return keyboard.KeysWaiting(); }
  };
  KeyEntries Keys() { return KeyEntries{keyboard_}; }
  // Types a key script (see key_script.h) through the keyboard as emulated time passes, from
  // the next frame on. False with a message for a malformed script.
  bool TypeScript(const std::string& script, std::string& error) override;
  bool Typing() const override { return typist_ && !typist_->Finished(); }
  CSpeedControl& SpeedControl() { return speed_; }
  const QlRunStats& Stats() const override { return stats_; }
  CDebugSupport* Debugger() override { return &debug_; }
  // The hardware extension libraries: loaded from the program's "extensions" folder by the
  // set-up (tests name another folder here first), asked about every I/O address the chips
  // leave, started and stopped with the sessions, released with the machine.
  CHardwareExtensions& Extensions() { return extensions_; }
  // The accelerated console output (the console hook and the console traps).
  CConsoleAccelerator& Console() { return console_; }
  // SMSQ loaded from a file: recognition, the Gold Card registers, the reset hook.
  CSmsqSupport& Smsq() { return *smsq_; }
  // The hook over the SuperBASIC keyword BAUD.
  const CBaudKeyword& BaudKeyword() const { return baudKeyword_; }

  // The display memory of the running session (the QL screen, 32 KB from the screen base);
  // empty when no session runs.
  std::vector<uint8_t> ScreenMemory() const override;

 private:
  class QlCpuHost;
  class RasterEvents;
  class SessionDevices;
  friend class QlCpuHost;

  // The manual time source of the "QL" speed loop and the emulated clock.
  static int64_t& ManualTime();
  struct StatePart;
  std::vector<StatePart> StateParts();
  bool CheckStateFits(const StateImage& image, std::string& error);
  bool ApplyState(const StateImage& image, std::string& error);
  void WireHostCalls();
  static void MicrodriveRoutineEntry(MicrodriveRoutine routine);
  void MicrodriveRoutineHostCall(MicrodriveRoutine routine);
  // Runs part of the emulation under the crash guard: a host fault inside it (a bad memory
  // access in native code) is reported and stops the session instead of the program.
  template <typename Step>
  void Guarded(Step& step);
  void HostFaultStopped();
  void TickUnguarded();
  void RunFrameUnguarded();
  void KeyboardHostCall();
  void SmsqTookOver();
  void InputWait();
  void PlayerWaits();
  void SessionStarted();
  void DriveActive();
  void MicrodriveSelected(int drive, bool rawTape);

  // ISliceHost.
  void RunUnits(int32_t n) override;
  bool FrameInterruptBlocked() override;
  void RaiseFrameInterrupt() override;
  void UpdateDisplay() override;
  void DeviceCountdowns() override;
  void StopSession() override;
  void LeftQlSpeed() override;
  void SpeedSettingChanged(Speed speed) override;

  // IMachineState.
  bool QlSpeed() const override;
  bool RomNonStandard() const override;
  bool SmsqActive() const override;

  // IChipSide.
  void ClearReceiveQueues() override;
  void ResetIpc() override;
  void ResetQSound() override { sound_.ResetQSound(); }
  void ClearOpdCounters() override;
  void InitSpeedControl(uint32_t speed) override;
  int32_t CurrentSpeed(uint32_t configured) override;
  void InitRomFinished() override { baudKeyword_.Install(); }
  void InstallMinervaConsoleHook() override { console_.InstallMinervaHook(); }
  void QdosVersionKnown(const std::string& version) override { console_.QdosVersionKnown(version); }

  // IKeyboardMachine.
  bool SessionRunning() const override { return Running(); }
  bool Paused() const override;
  bool Opd() const override { return config_.Machine; }
  bool Minerva() const override;
  KeyboardPatch KeyTables() const override { return keyboardPatch_; }
  uint8_t PeekByte(uint32_t address) const override;
  void RequestNonMaskableInterrupt() override;
  void KeyboardRowQueried() override { PlayerWaits(); }
  uint8_t MouseButtons() const override { return mouse_.MatrixButtons(); }
  // KEYROW reads nothing (no keys, no joystick) while another application has the focus.
  bool ApplicationActive() const override { return !speed_.ApplicationInactive(); }
  std::string ClipboardText() override;
  void OpenDebugger() override;
  // An extension asks for an interrupt (level 1-7).
  void ExtensionInterrupt(int level);

  CConfig& config_;
  Options options_;
  CNativeDrivers drivers_{config_};
  CVirtualPrinter printer_;  // behind every SER channel set to "Printer"
  CPortDevices ports_{config_, drivers_};
  CTcpDevice tcp_{config_, drivers_};
  CBaudKeyword baudKeyword_{ports_};
  CDriveSlotContents slotContents_{drivers_};
  MountConsent mountConsent_;
  IHostSide* host_ = nullptr;  // the window's side; nullptr: none (headless)
  CSystemClock systemClock_;
  CEmulatedClock emulatedClock_;
  IHostClock* clock_;
  CCpuChipBridge bridge_;
  CUsLayout layout_;
  CQlKeyboard keyboard_{*this, layout_};
  CJoystickInput joysticks_;
  CMouseDriver mouse_;
  CConsoleAccelerator console_{CConsoleAccelerator::Wiring{
      &machine_, [this] { return display_.Type(); }, [this] { return display_.ScreenBase(); },
      [this] { return speed_.CurrentSpeed() == Speed::Ql; }}};
  std::unique_ptr<CKeyTypist> typist_;
  CMicrodrives microdrives_{drivers_, bridge_};
  int lastMicrodriveSlot_ = -1;
  bool motorRunning_ = false;
  uint64_t motorOffFrame_ = 0;  // the timer tick (stats_.frames) at which the motor stops
  CMachineSound sound_;
  CIPC ipcTiming_{&sound_.TimingBeep()};
  // The IPC opens serial ports at the rate last programmed into the ZX8302.
  struct TransmitRate : IBaudRateSource {
    explicit TransmitRate(CZX8302* const& chip) : chip_(chip) {}
    int BaudCode() const override { return chip_ ? chip_->BaudCode() : 1; }
    CZX8302* const& chip_;
  } transmitRate_{zx8302_};
  CIpcController ipc_;
  CQlDisplay display_;
  CDisplayRegisters displayRegisters_{display_};
  CDisplayIoRegisters displayIo_{&displayRegisters_};
  COpdRegisters opdRegisters_{bridge_, &keyboard_.Opd(), &bridge_};
  CZX8302* zx8302_ = nullptr;  // owned by the machine's component list
  CIoMap io_;
  std::unique_ptr<RasterEvents> raster_;
  CDebugSupport debug_;
  CHardwareExtensions extensions_;
  std::unique_ptr<QlCpuHost> cpuHost_;
  std::unique_ptr<SessionDevices> sessionDevices_;
  std::unique_ptr<CSmsqSupport> smsq_;
  CMachine machine_;
  CSpeedControl speed_{*this};
  KeyboardPatch keyboardPatch_;
  QlRunStats stats_;
  bool closeRequested_ = false;
  uint32_t romCrc_ = 0;  // the ROM area as loaded and patched at the session's start
  bool stopPending_ = false;
  bool setUp_ = false;
  bool audioAvailable_ = false;
  int guardDepth_ = 0;
};

}  // namespace tarvel

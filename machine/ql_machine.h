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
#include <string>
#include <vector>

#include "config/config.h"
#include "cpu/cpu_host.h"
#include "filesys/native_drivers.h"
#include "machine/chips/cpu_chip_bridge.h"
#include "machine/display/display.h"
#include "machine/display/display_bus.h"
#include "machine/chips/ipc.h"
#include "machine/chips/ipc_timing.h"
#include "machine/input/key_script.h"
#include "machine/input/joystick.h"
#include "machine/input/keyboard.h"
#include "machine/machine.h"
#include "machine/sound/machine_sound.h"
#include "machine/input/mouse_driver.h"
#include "machine/display/raster.h"
#include "machine/display/raster_wiring.h"
#include "machine/speed_control.h"
#include "machine/chips/zx8302.h"
#include "support/messages.h"

namespace tarvel {

class CQlMachine;

// The microdrives until the drives are wired: every slot reads as a drive whose cartridge is
// served elsewhere, so that the ROM's own driver sees gaps and a status that changes, finds no
// sector it knows and gives up, instead of waiting forever for a tape that never moves.
class CNoMicrodrives : public IMicrodriveBus {
 public:
  MicrodriveSlotKind SlotKind(int drive) const override {
    (void)drive;
    return MicrodriveSlotKind::RomImage;
  }
  void DriveSelected(int drive) override { (void)drive; }
  uint8_t ReadStatus(int drive) override {
    (void)drive;
    return 0;
  }
  uint8_t ReadData(int drive, bool oddTrack) override {
    (void)drive;
    (void)oddTrack;
    return 0;
  }
  void WriteControl(int drive, uint8_t value) override {
    (void)drive;
    (void)value;
  }
  void WriteData(int drive, uint8_t value) override {
    (void)drive;
    (void)value;
  }
  bool GapUnderHead(int drive) override {
    (void)drive;
    return false;
  }
};

// Message boxes without a window: every box is written to stderr (unless quiet) and kept, and
// answered Ok / Yes, so that an exception report ends the session instead of blocking.
class CRecordingMessageHost : public IMessageHost {
 public:
  explicit CRecordingMessageHost(bool quiet = false) : quiet_(quiet) {}
  MessageAnswer ShowBox(const std::string& text, MessageIcon icon, MessageButtons buttons) override;
  void ShowDebugBox(const std::string& text) override;
  bool IsFullScreen() override { return false; }
  void SetFullScreen(bool on) override { (void)on; }
  bool IsPointerHiddenByEmulation() override { return false; }
  void ShowPointer() override {}
  void ClearKeyboardState() override {}

  const std::vector<std::string>& Messages() const { return messages_; }
  // Messages that are exception reports of the processor (an exception without a handler, or
  // the halt after a double fault).
  int ExceptionReports() const;
  void Clear() { messages_.clear(); }

 private:
  bool quiet_;
  std::vector<std::string> messages_;
};

// Counters of a run, for --stats and the tests.
struct QlRunStats {
  uint64_t instructions = 0;   // fast loop: instructions run (an upper bound, see RunUnits)
  uint64_t frames = 0;         // timer ticks (emulated frames) run
  uint64_t rasterFrames = 0;   // "QL" speed: frame interrupts the raster raised
  uint64_t cycles = 0;         // "QL" speed: 68008 cycles run
  double emulatedSeconds = 0;  // frames times the timer period
  // The frame (counted from 1) in which a program first waited for keyboard input; 0 none yet.
  uint64_t firstInputWaitFrame = 0;
  // The frame in which a program last waited for keyboard input (the prompt again after a typed
  // line, for instance); 0 none yet.
  uint64_t lastInputWaitFrame = 0;
};

class CQlMachine : private ISliceHost, private IMachineState, private IChipSide, private IKeyboardMachine {
 public:
  struct Options {
    // Manual time: frames drive time (repeatable); false: the host's clocks.
    bool manualTime = true;
    // The real-time clock's source; nullptr: the host's clock and time zone.
    IHostClock* clock = nullptr;
  };

  explicit CQlMachine(CConfig& config);
  CQlMachine(CConfig& config, const Options& options);
  ~CQlMachine();
  CQlMachine(const CQlMachine&) = delete;
  CQlMachine& operator=(const CQlMachine&) = delete;

  // The one-time set-up and a session start. 0, or the error of the step that failed (already
  // logged and, for ROM errors, reported through ReportError). No session runs after an error.
  int32_t Start();
  // Ends the session (the machine stays set up; Start begins a new session).
  void Stop();
  // A session runs and nobody asked to end it.
  bool Running() const;
  // The session asked to end (the QL asked to, or an exception report stopped it): the display
  // and memory are still there until Stop.
  bool SessionEnding() const { return stopPending_; }

  // One frame: a tick and the slices that spend its budget. Returns false when no session runs
  // or it asked to end (the owner then calls Stop).
  bool RunFrame();
  // The host-timer and idle-loop entries for real-time owners.
  void Tick();
  void RunSlice();

  // The QL asked the emulator to end (emulator service D1 = 3).
  bool CloseRequested() const { return closeRequested_; }
  void SetSpeed(Speed speed);

  // The native drivers and devices of a session (the ISessionDevices seam of the machine): set
  // them here, not on Machine(), before Start; nullptr: none. The machine keeps its own session
  // devices in front of them, which install the sampled-sound device and free the sound
  // buffers, and pass every other step on to these.
  void SetSessionDevices(ISessionDevices* devices);
  // The directory driver and its eight drive slots: the machine's session devices unless
  // SetSessionDevices names others. The slots outlive sessions.
  CNativeDrivers& Drivers() { return drivers_; }
  // QL software asking to mount a host path (emulator service 4): refused unless the owner
  // says yes to the slot (1-8), kind and path (the window asks the user; headless runs allow
  // it only when told to). Host folders (kind 0) are mounted; other kinds are not built yet.
  using MountConsent = std::function<bool(int slot, int kind, const std::string& path)>;
  void SetMountConsent(MountConsent consent) { mountConsent_ = std::move(consent); }

  CMachine& Machine() { return machine_; }
  // Sound: the sources and the mixer whose stream the audio output pulls (AudioSource). The
  // microdrive motor's sound joins through SoundMixer().AddProvider. The audio output reads
  // nothing but the mixer's stream, which lives as long as this object: it must stop reading
  // before the machine is destroyed, not before a session stops.
  CMachineSound& Sound() { return sound_; }
  CSoundMixer& SoundMixer() { return sound_.Mixer(); }
  IAudioSource& AudioSource() { return sound_.Mixer(); }
  // The window's "&Sound" and "&Microdrive sound": the settings and the mixer together.
  void SetSoundOn(bool on);
  bool SoundOn() const { return config_.Sound; }
  void SetMicrodriveSoundOn(bool on);
  bool MicrodriveSoundOn() const { return config_.MdvSound; }
  // The microdrive motor: started by every open and I/O call of the drives, stopped (the
  // motor sound spins down) kMotorTimeoutMs of emulated time after the last one.
  static constexpr uint32_t kMotorTimeoutMs = 1000;
  bool MicrodriveMotorRunning() const { return motorRunning_; }
  // Whether an audio device plays the stream (the owner of the output says so).
  void SetAudioAvailable(bool available) { audioAvailable_ = available; }
  bool AudioAvailable() const { return audioAvailable_; }
  CQlDisplay& Display() { return display_; }
  CZX8302* Zx8302() { return zx8302_; }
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
  bool TypeScript(const std::string& script, std::string& error);
  bool Typing() const { return typist_ && !typist_->Finished(); }
  CSpeedControl& SpeedControl() { return speed_; }
  const QlRunStats& Stats() const { return stats_; }

  // The display memory of the running session (the QL screen, 32 KB from the screen base);
  // empty when no session runs.
  std::vector<uint8_t> ScreenMemory() const;

 private:
  class QlCpuHost;
  class RasterEvents;
  class SessionDevices;
  friend class QlCpuHost;

  void WireHostCalls();
  void KeyboardHostCall();
  void InputWait();
  void PlayerWaits();
  void SessionStarted();
  void DriveActive();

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
  void InitSpeedControl(uint32_t speed) override;
  int32_t CurrentSpeed(uint32_t configured) override;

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

  CConfig& config_;
  Options options_;
  CNativeDrivers drivers_{config_};
  MountConsent mountConsent_;
  CSystemClock systemClock_;
  IHostClock* clock_;
  CCpuChipBridge bridge_;
  CUsLayout layout_;
  CQlKeyboard keyboard_{*this, layout_};
  CJoystickInput joysticks_;
  CMouseDriver mouse_;
  std::unique_ptr<CKeyTypist> typist_;
  CNoMicrodrives microdrives_;
  bool motorRunning_ = false;
  uint64_t motorOffFrame_ = 0;  // the timer tick (stats_.frames) at which the motor stops
  CMachineSound sound_;
  CIPC ipcTiming_{&sound_.TimingBeep()};
  CIpcController ipc_;
  CQlDisplay display_;
  CDisplayRegisters displayRegisters_{display_};
  CZX8302* zx8302_ = nullptr;  // owned by the machine's component list
  std::unique_ptr<RasterEvents> raster_;
  std::unique_ptr<QlCpuHost> cpuHost_;
  std::unique_ptr<SessionDevices> sessionDevices_;
  CMachine machine_;
  CSpeedControl speed_{*this};
  KeyboardPatch keyboardPatch_;
  QlRunStats stats_;
  bool closeRequested_ = false;
  bool stopPending_ = false;
  bool setUp_ = false;
  bool audioAvailable_ = false;
};

}  // namespace tarvel

#pragma once
// What a front end may ask of the QL: the window, the headless runner and the benchmarks drive the
// machine through this interface alone, so that the chips, the speed control and the drivers
// inside can change without touching them. Tests that look inside the machine use CQlMachine.
//
// Everything here runs on the thread that runs the emulation, except that the audio output pulls
// AudioSource() from its own thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "devices/printer/virtual_printer.h"
#include "devices/serial_driver.h"
#include "machine/chips/chip_interfaces.h"
#include "machine/display/display.h"
#include "machine/input/host_pointer.h"
#include "machine/input/joystick.h"
#include "machine/input/keyboard.h"
#include "machine/speed_control.h"

namespace tarvel {

class CDebugSupport;
class CQlDisplay;
class IAudioRecorder;
class IAudioSource;
class IComponent;
class IHostSide;
class ISlotContents;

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

class IQlFrontEnd : public IJoystickSink {
 public:
  struct Options {
    // Manual time: frames drive time (repeatable); false: the host's clocks.
    bool manualTime = true;
    // The real-time clock's source; nullptr: with manual time a clock that follows emulated
    // time from a fixed moment, otherwise the host's clock and time zone.
    IHostClock* clock = nullptr;
  };
  // QL software asking to mount a host path (emulator service 4): the owner says yes or no to the
  // slot (1-8), kind and path.
  using MountConsent = std::function<bool(int slot, int kind, const std::string& path)>;

  virtual ~IQlFrontEnd() = default;

  // ---- Wiring, before the first Start ----------------------------------------------------------
  // The window's side of the machine (display buffers, full screen, scroll lock, joysticks).
  virtual void SetHostSide(IHostSide* host) = 0;
  // The audio output component, which pulls AudioSource(); nullptr keeps the silent stand-in.
  virtual void SetAudioOutput(std::unique_ptr<IComponent> output) = 0;
  // Every rendered sound frame is also handed to the recorder (nullptr: none).
  virtual void SetAudioRecorder(IAudioRecorder* recorder) = 0;
  // The host keyboard layout that translates characters (it must outlive the machine).
  virtual void SetKeyboardLayout(IHostLayout& layout) = 0;
  // The host's pointer for the QL mouse driver (it must outlive the machine).
  virtual void SetHostPointer(IHostPointer* pointer) = 0;
  // Folders relative ROM names are looked for in (the configuration's, then the program's).
  virtual void SetRomFolders(std::vector<std::string> folders) = 0;
  // Refused unless set and answering yes.
  virtual void SetMountConsent(MountConsent consent) = 0;
  // The host devices of the numbered serial and parallel ports (the user's own settings, never
  // a configuration file's).
  virtual void SetHostPortDevices(const HostPortDevices& devices) = 0;
  // Where the emulated printer's pages go (the host's printer or a PDF file; it must outlive
  // the machine); nullptr: nowhere, printing is refused.
  virtual void SetPrinterOutput(printer::IPrinterOutput* output) = 0;
  // The emulated printer, for the printer settings dialog.
  virtual IPrinterControl& Printer() = 0;

  // ---- The session -----------------------------------------------------------------------------
  // The one-time set-up (decode table, components, display buffers): 0, or the error of the step
  // that failed (logged). A program calls it once at start-up and gives up when it fails; Start
  // does it first when nobody did.
  virtual int32_t SetUp() = 0;
  // 0, or the error of the step that failed (already logged and reported).
  virtual int32_t Start() = 0;
  virtual void Stop() = 0;
  virtual bool Running() const = 0;
  // The session asked to end (the QL asked to, or an exception report stopped it).
  virtual bool SessionEnding() const = 0;
  // The QL asked the emulator to end (emulator service D1 = 3).
  virtual bool CloseRequested() const = 0;
  // Manual time: one frame (a tick and the slices that spend its budget); false when no session
  // runs or it asked to end.
  virtual bool RunFrame() = 0;
  // Real time: the host timer's tick and the idle loop's slice.
  virtual void Tick() = 0;
  virtual void RunSlice() = 0;
  virtual const QlRunStats& Stats() const = 0;
  // The debug support (the debugger library, its breakpoints and scripts); nullptr: none.
  virtual CDebugSupport* Debugger() { return nullptr; }

  // ---- Speed and pause -------------------------------------------------------------------------
  virtual void SetSpeed(Speed speed) = 0;
  virtual Speed CurrentSpeed() const = 0;
  // "Speed=Auto": the speed switches by itself between loading and playing.
  virtual void SetAutomaticSpeed(bool on) = 0;
  virtual void TogglePause() = 0;
  // The status bar's speed or "PAUSED" text.
  virtual std::string SpeedStatusText() const = 0;
  // The host timer's period for the configured interrupt rate.
  virtual int TickPeriodMs() const = 0;
  // At a limited speed: this tick's budget is spent, the idle loop may rest until the next.
  virtual bool TickBudgetSpent() const = 0;
  // The emulator's window is (not) the active application.
  virtual void SetApplicationActive(bool active) = 0;

  // ---- Keyboard and joysticks ------------------------------------------------------------------
  // A host key; false when the QL did not take it.
  virtual bool KeyDown(HostKey key, bool autoRepeat) = 0;
  virtual void KeyUp(HostKey key) = 0;
  // A QL key entry straight into the keyboard queue (modifier bits and key code).
  virtual bool QueueKey(uint8_t modifiers, uint8_t keyCode) = 0;
  virtual void ReleaseAllKeys() = 0;
  // The QL's CAPS LOCK follows the host's again (the window came back).
  virtual void SyncCapsLock() = 0;
  // Types a key script (see key_script.h) as emulated time passes; false with a message for a
  // malformed script.
  virtual bool TypeScript(const std::string& script, std::string& error) = 0;
  virtual bool Typing() const = 0;
  // The joystick ports' dead zones (the host layer computes them for its axis range); the
  // readings arrive through IJoystickSink.
  virtual void SetJoystickThresholds(const JoystickThresholds& thresholds) = 0;

  // ---- Display ---------------------------------------------------------------------------------
  // The decoded picture the front end presents.
  virtual CQlDisplay& Display() = 0;
  virtual void SetMonitorType(MonitorType type) = 0;
  virtual void SetMagnification(bool on) = 0;
  // The next display update converts the whole screen.
  virtual void RequestFullConversion() = 0;
  // Mode 8's flash phase (true: the flashing phase) when the emulated beam keeps it: at "QL"
  // speed it follows the raster's frame counter. Empty at the other speeds, where the front end
  // paces it by host time.
  virtual std::optional<bool> RasterFlashPhase() const = 0;
  // The display memory of the running session (32 KB from the screen base); empty without one.
  virtual std::vector<uint8_t> ScreenMemory() const = 0;

  // ---- Sound -----------------------------------------------------------------------------------
  virtual IAudioSource& AudioSource() = 0;
  virtual void SetAudioAvailable(bool available) = 0;
  virtual void SetSoundOn(bool on) = 0;
  virtual void SetMicrodriveSoundOn(bool on) = 0;

  // ---- Drive slots (0-7) -----------------------------------------------------------------------
  // The configuration's SLOT lines, and one SLOT line's value for a slot (1-8).
  virtual void ApplyConfiguredSlots() = 0;
  virtual bool ApplySlotLine(int slot, const std::string& value) = 0;
  virtual bool IsEmptySlotValue(const std::string& value) const = 0;
  // The SLOT value that describes what a slot (1-8) holds, for saving the configuration.
  virtual std::string DescribeSlot(int slot) = 0;
  virtual bool SlotOccupied(int slot) const = 0;
  virtual bool MountHostFolder(int slot, const std::string& folder) = 0;
  virtual void UnmountSlot(int slot) = 0;
  // Floppy disks. Results are 0, host error numbers or drive result codes; none is reported
  // here, the caller reports them.
  // A floppy image file (plain or zipped) into the slot, which keeps what it held on failure.
  virtual int32_t MountFloppyImage(int slot, const std::string& path) = 0;
  // A new blank image (720 KB, or 1.44 MB for high density) formatted under `diskName` and
  // mounted; a failed mount deletes the file again.
  virtual int32_t CreateFloppyImage(int slot, const std::string& path, bool highDensity,
                                    const std::string& diskName) = 0;
  // Microdrive cartridges, results as for floppy disks.
  // An MDV or MDI image file into the slot, which keeps what it held on failure.
  virtual int32_t MountMdvImage(int slot, const std::string& path) = 0;
  // A new cartridge image formatted under `name` (at most 10 characters) with `sectors` sectors
  // (200-254) and mounted; a failed mount deletes the file again.
  virtual int32_t CreateMdvImage(int slot, const std::string& path, const std::string& name, int sectors) = 0;
  // A new blank raw tape of `seconds` (2-10) in slot 0-7, for the ROM's own microdrive driver.
  virtual int32_t CreateRawTape(int slot, const std::string& path, double seconds) = 0;
  // QXL.WIN hard-disk files: an existing file into the slot, or a new one of 1-500 MB named
  // `name` (cut to 20 characters), created and mounted.
  virtual int32_t MountQxlFile(int slot, const std::string& path) = 0;
  virtual int32_t CreateQxlFile(int slot, const std::string& path, const std::string& name, int megabytes) = 0;
  // A ZIP archive or QLPAK package into the slot as a read-only drive.
  virtual int32_t MountArchive(int slot, const std::string& path) = 0;
  // A QLPAK package into the slot, handing over its own settings ("" when it carries none).
  virtual int32_t OpenPackage(int slot, const std::string& path, std::string& settings) = 0;
  // A ROM image the package in the slot carries (named as stored, any case); it leaves the
  // package's file list. False when there is none.
  virtual bool TakePackageMember(int slot, const std::string& member, std::vector<uint8_t>& data) = 0;
  // After the package's settings were read: its settings file is dropped and a non-empty
  // directory becomes the root the QL sees, with the names the slot shows.
  virtual void FinishPackageSlot(int slot, const std::string& directory, const std::string& name,
                                 const std::string& mediumName) = 0;
  // Empties the slot and binds it to host floppy drive 0 (A) or 1 (B), then reads the disk in
  // it. The binding stays when no disk can be read: the next QL access tries again.
  virtual int32_t MountHostFloppy(int slot, int hostDrive) = 0;
  // Binds the slot to host floppy drive 0 or 1, or releases it with -1; the drive is untouched.
  virtual void BindHostFloppy(int slot, int hostDrive) = 0;
  // Copies the ROM image on the QDOS disk in the slot into the folder (the disk is read in
  // first when the slot holds none yet): 0 with the new file's path, or the error.
  virtual int32_t InstallRomFromDisk(int slot, const std::string& folder, std::string& installedPath) = 0;
  // The host floppy drive the slot is bound to (0 = A, 1 = B), or -1.
  virtual int NativeFloppy(int slot) const = 0;
  // What the slot pane shows for each slot.
  virtual const ISlotContents& SlotContents() const = 0;

  // ---- Machine states (see machine/state/state_file.h) -----------------------------------------
  // Writes the running session to path (atomically): false with a message when no session runs
  // or the file cannot be written.
  virtual bool SaveState(const std::string& path, std::string& error) = 0;
  // Continues the session a state file holds, in place of the running one (a session is started
  // when none runs). A file that is damaged, from another version or for another machine (kind,
  // memory, ROM, changed disk images) is refused with a message before anything changes.
  virtual bool LoadState(const std::string& path, std::string& error) = 0;
};

// The QL machine behind the front-end interface.
std::unique_ptr<IQlFrontEnd> CreateQlMachine(CConfig& config, const IQlFrontEnd::Options& options = {});

}  // namespace tarvel

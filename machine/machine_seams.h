#pragma once
// What the session life cycle asks of the parts of the program that are built elsewhere: the
// native drivers and devices, the window and its input devices, the chips' reset steps and the
// session timer. Each is a small interface whose default does nothing, so that a machine can
// start, reset and stop with only the processor and memory (tests, the headless runner before
// it wires more), and each owner overrides what it provides.
#include <cstdint>
#include <string>

namespace tarvel {

// Drive-name aliases handed to the driver layer while the ROM initialises; empty: no alias.
struct DriveNameAliases {
  std::string floppy;
  std::string hardDisk;
  std::string ramDisk;
};

// Native drivers and devices (RAM disk, serial, parallel and TCP/IP ports, the driver layer,
// hardware extensions).
class ISessionDevices {
 public:
  virtual ~ISessionDevices() = default;
  // Program start: the native drivers' open-file tables ("FilesAllocate"), and the hardware
  // extension libraries found beside the program.
  virtual int32_t AllocateFileTables() { return 0; }
  virtual void LoadExtensions() {}
  // The RAM disk of a session: created at start and at every reset, destroyed at stop.
  virtual int32_t CreateRamDisk() { return 0; }
  virtual void DestroyRamDisk() {}
  virtual void InitSerialPorts() {}
  virtual void InitParallelPorts() {}
  virtual void ClosePorts() {}
  // Every channel still open in the native drivers.
  virtual void CloseAllChannels() {}
  // Every socket of the TCP/IP driver, and the socket layer when it was started.
  virtual void CloseSockets() {}
  // Hardware extension libraries: start and stop routines, argument 0.
  virtual void StartExtensions() {}
  virtual void StopExtensions() {}
  // Session buffers: sampled sound, microdrive sound, floppy buffers.
  virtual void FreeSessionBuffers() {}
  // Inside the InitROM host call: initialise the driver layer and link the native devices into
  // QDOS, then install the sampled-sound device when it is configured.
  virtual void LinkNativeDrivers(const DriveNameAliases& aliases) { (void)aliases; }
  virtual void InstallSampledSound() {}
};

// The window, the display, the input devices and the debugger.
class IHostSide {
 public:
  virtual ~IHostSide() = default;
  // Program start: the display conversion buffers ("Display allocation") and the microdrive
  // slot pane ("Mdv pane init").
  virtual int32_t AllocateDisplay() { return 0; }
  virtual int32_t InitMicrodrivePane() { return 0; }
  // The 128 KB display conversion buffer.
  virtual void ClearDisplayBuffer() {}
  virtual void RepaintView() {}
  virtual void RequestFullRedraw() {}
  virtual void EnterFullScreen() {}
  virtual void LeaveFullScreen() {}
  virtual void RefreshTitleAndStatus() {}
  virtual void RefreshMicrodrivePane() {}
  virtual void ResetMicrodrivePaneTicks() {}
  // The host keyboard's Scroll Lock: the QL keeps it off while a session runs.
  virtual bool ScrollLockOn() { return false; }
  virtual void ToggleScrollLock() {}
  // Joysticks: dead zones from the sensitivity setting, capture with 20 ms polling.
  virtual void CaptureJoysticks(int32_t sensitivity) { (void)sensitivity; }
  virtual void ReleaseJoysticks() {}
  // The mouse pointer and the keyboard-to-QL key state.
  virtual void ResetPointerAndKeys() {}
  // Debug support: forget per-session state at reset; release the debugger at stop.
  virtual void ForgetDebugSessionState() {}
  virtual void ReleaseDebugger() {}
  // The high-resolution cards' display mode.
  virtual void ForgetHighResDisplayMode() {}
  // The host clipboard's text (UTF-8), which the Insert key pastes into the QL.
  virtual std::string ClipboardText() { return {}; }
};

// The chips and the speed control.
class IChipSide {
 public:
  virtual ~IChipSide() = default;
  // Keyboard, IPC and serial receive queues.
  virtual void ClearReceiveQueues() {}
  // The QSound AY-3-8910 and its interface registers.
  virtual void ResetQSound() {}
  virtual void ResetIpc() {}
  // The One Per Desk's keyboard and tape counters (its permanent RAM starts a session).
  virtual void ClearOpdCounters() {}
  // The speed regulator for the "Speed" setting (0 full, 1 QL, 2 Gold Card) at session start.
  virtual void InitSpeedControl(uint32_t speed) { (void)speed; }
  // The speed in force now (it changes within a session); the setting until someone knows better.
  virtual int32_t CurrentSpeed(uint32_t configured) { return static_cast<int32_t>(configured); }
  // Minerva builds its console driver while it initialises: the console acceleration hooks it
  // from the InitROM host call.
  virtual void InstallMinervaConsoleHook() {}
  // The QDOS version text that InitROM learnt (the console acceleration reads its second letter).
  virtual void QdosVersionKnown(const std::string& version) { (void)version; }
  // End of the InitROM host call: the BAUD keyword hook of the SMSQ support.
  virtual void InitRomFinished() {}
};

// The periodic timer whose ticks drive the session (20 ms at the QL's 50 Hz).
class ISessionTimer {
 public:
  virtual ~ISessionTimer() = default;
  // Creates the periodic timer; false when it cannot be created.
  virtual bool Start(int periodMs) {
    (void)periodMs;
    return true;
  }
  virtual void Stop() {}
};

}  // namespace tarvel

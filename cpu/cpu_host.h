#pragma once
// What the processor core needs from the machine around it. The machine set-up installs its
// own implementation; until then (and in the processor tests) the default one answers as a
// plain QL with an unrecognised ROM at full speed, with no debugger and no drives.
#include <cstdint>
#include <string>

#include "support/machine_kinds.h"

namespace tarvel {

class ICpuHost {
 public:
  virtual ~ICpuHost() = default;

  // Machine facts the exception and trap logic depends on.
  virtual Speed CurrentSpeed() { return Speed::Full; }
  virtual bool RomIsMinerva() { return false; }
  virtual bool RomNonStandard() { return true; }
  // An SMSQ image was recognised and has not taken over yet / SMSQ has taken over.
  virtual bool SmsqLoaded() { return false; }
  virtual bool SmsqRunning() { return false; }
  virtual bool AuroraConfigured() { return false; }
  virtual bool OnePerDesk() { return false; }
  // True when the console acceleration has taken over the console driver.
  virtual bool ConsoleAccelerationActive() { return false; }

  // Session control: a stop request ends the session after the current slice;
  // CloseRequested also asks the main window (or the headless runner) to finish.
  virtual void RequestSessionStop() {}
  virtual bool SessionStopRequested() { return false; }
  virtual void RequestProgramClose() {}

  // Exception reports (the "no handler" box). False keeps them silent.
  virtual bool ExceptionReportsEnabled() { return true; }
  virtual void LeaveFullScreenForMessage() {}
  virtual void RestoreAfterMessage() {}
  virtual void ClearKeyboardState() {}

  // The debugger: access watch and debugger stops. Absent by default.
  virtual bool DebuggerAvailable() { return false; }
  // Called for every watched access; returns true when the debugger wants to stop.
  virtual bool AccessWatch(uint32_t address, int kind, uint32_t value) {
    (void)address; (void)kind; (void)value;
    return false;
  }
  virtual void OpenDebugger() {}

  // Trap hooks. Each returns true when it served the call (registers already set).
  virtual bool IpcTrap() { return false; }            // TRAP #1, D0 & 0x7F = 0x11
  virtual bool DisplayModeTrap() { return false; }    // TRAP #1, D0 & 0x7F = 0x10
  virtual bool BaudTrap(int32_t& result) { (void)result; return false; }  // TRAP #1, 0x12
  virtual bool ConsoleTrap() { return false; }        // TRAP #3 on an accelerated console
  virtual bool ConsoleChannelAccelerated(uint32_t channelId) { (void)channelId; return false; }
  // TRAP #3 with D0 = 1: a start-up key waiting (1 = F1, 2 = F2), consumed by the call; 0 none.
  virtual int TakeStartupKey() { return 0; }
  // The automatic speed switching wants to hear about input waits.
  virtual void AutoSpeedNotify() {}
  // The processor took the interrupt presented at this level (its acknowledge cycle): an
  // edge-triggered source such as the level-7 button lowers its request here.
  virtual void InterruptAcknowledged(int level) { (void)level; }

  // Seconds of host local time since the start of 1961 (the QL's epoch).
  virtual int64_t HostQlTime();
  // The real-time clock's offset, shared with the ZX8302 clock.
  virtual int64_t ClockOffset() { return clockOffset_; }
  virtual void SetClockOffset(int64_t offset) { clockOffset_ = offset; }

  // Emulator service 4: mount a medium into a slot. Refused unless the host allows it;
  // returns a QDOS error code.
  virtual int32_t MountRequest(int slot, int kind, const std::string& path) {
    (void)slot; (void)kind; (void)path;
    return -15;  // bad parameter: mounting from QL software is not allowed here
  }
  // Emulator service 5: clear the debug breakpoints and switch the debug host calls on.
  virtual void EnableDebugHostCalls() {}

  // The cycle-timed loop for "QL" speed. Returns false when it could not run.
  virtual bool RunQlSpeedLoop(double seconds) { (void)seconds; return false; }
  // A microdrive served at the bit level to the ROM's own driver runs the bus-timed loop with a
  // cycle budget instead of the fast loop. RunBusTimedLoop returns false when it could not run.
  virtual bool MicrodriveBitLevelActive() { return false; }
  virtual bool RunBusTimedLoop(int cycles) { (void)cycles; return false; }
  // At "QL" speed: charge the cycles of one opcode and process events the timed way.
  virtual void ChargeOpcodeCycles(uint16_t opcode) { (void)opcode; }
  virtual void ChargeEventCycles() {}

 private:
  int64_t clockOffset_ = 0;
};

// The installed host; never null (a default instance serves until the machine installs one).
ICpuHost& CpuHost();
void SetCpuHost(ICpuHost* host);

}  // namespace tarvel

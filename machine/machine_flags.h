#pragma once
// The machine's state flags: owned by the session life cycle, read by the processor core,
// the chips and the drivers between and during slices (all on the emulation thread).
namespace tarvel {

struct MachineFlagsRecord {
  bool Running = false;        // a session is active
  bool Paused = false;         // the session is paused
  bool StopRequested = false;  // an unrecoverable condition or the QL asked to end the session
  bool RomIsMinerva = false;
  bool RomNonStandard = false;  // the main ROM is not a recognised QDOS ROM: no patches, no traps
  bool GenericInitPatch = false;
  bool InitRomDone = false;
  bool AcceleratedGraphicsActive = false;
  bool SmsqLoaded = false;
  bool SmsqRunning = false;
  bool TimerActive = false;
};

extern MachineFlagsRecord MachineFlags;

}  // namespace tarvel

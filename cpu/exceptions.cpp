/*
 * Builds 68000 exception frames on the supervisor stack and jumps through vectors read straight
 * from memory, reports exceptions QDOS has no handler for, halts on a double fault, resets the
 * processor, and runs 68k code from native code until it reaches a return address. RaiseException
 * either processes an exception at once through ProcessEvents or leaves it pending for the run
 * loop. ProcessEvents then builds the pending frame, then a trace frame, then takes an interrupt.
 * The trail, the ignored keys, the group-0 flag and the last vector are shared file state.
 * CallTrap pushes a frame and hands over to CallUntil, whose SynchronousCall count makes
 * RaiseException defer.
 */
#include "cpu/exceptions.h"

#include <cstdio>
#include <string>
#include <unordered_set>

#include "cpu/cpu_host.h"
#include "cpu/memory.h"
#include "cpu/run_loop.h"
#include "support/log.h"
#include "support/messages.h"

namespace tarvel {

namespace {

// Once 15 records are kept, new exceptions go unrecorded until enough frames are popped.
constexpr size_t kTrailLimit = 15;
// Kept in push order, so back() is the frame at the lowest stack address.
std::vector<ExceptionTrailRecord> trail;
// Keys (PC shifted left 8, OR the vector) that the user chose to continue past; cleared by
// ResetCpu.
std::unordered_set<uint32_t> ignoredExceptions;
// Set while a group-0 frame (bus or address error) is being built: another such fault then
// is the 68000's double fault, which halts the processor.
bool buildingGroup0Frame = false;
int lastVector = 0;

// Vector n's handler is the long at 4*n; for example, the address error (3) reads offset 12.
uint32_t VectorTarget(int vector) {
  // Read straight from the image: no page type, no mask.
  return LoadBig32(Bus.Base + static_cast<uint32_t>(vector) * 4);
}

// `stack` is the supervisor stack pointer before the frame is pushed; the record keeps the
// frame's own address, so that the RTE that removes the frame (or a later exception on a stack
// that has been unwound past it) drops the record again.
void RecordTrail(int vector, uint32_t returnPc, uint32_t stack, uint32_t frameBytes) {
  while (!trail.empty() && trail.back().frameAddress < stack) trail.pop_back();
  // The limit is checked after popping, so unwinding frees room for new records.
  if (trail.size() >= kTrailLimit) return;
  // Example: stack 0x28480 with a 6-byte frame gives frameAddress 0x2847A, the frame's own
  // address.
  trail.push_back({vector, CpuState.D[0], stack - frameBytes, returnPc});
}

// Swaps stacks only from user mode; in supervisor mode the live supervisor pointer stays in A[7]
// and SavedSSP is left stale.
void EnterSupervisor() {
  if (!CpuState.S) {
    CpuState.SavedUSP = CpuState.A[7];
    CpuState.A[7] = CpuState.SavedSSP;
    CpuState.S = true;
  }
}

// Returns 0 with no memory image or when the long would pass MemoryTop, which callers read as no
// handler installed.
uint32_t ReadSystemLong(uint32_t offset) {
  uint32_t address = SystemVariableBase() + offset;
  if (!Bus.Base || address + 4 > Bus.MemoryTop) return 0;
  return LoadBig32(Bus.Base + address);
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "$%X", value);
  return text;
}

// Any other vector gives an empty string, so the report line holds no description.
const char* Describe(int vector) {
  switch (vector) {
    case 5: return "divide by zero";
    case 6: return "CHK instruction";
    case 7: return "TRAPV instruction";
    case 9: return "trace exception";
    case 10: return "Axxx instruction code";
    default: return "";
  }
}

// With one-per-desk nothing is reported. Vectors below 3, between the last QDOS vector and 31, and
// above 47 have no handler. For the rest, the answer depends on the system long at offset 0x50
// being zero. Example: vector 10 on a non-Minerva ROM is past 9, so it counts as having no
// handler.
bool ExceptionHasNoHandler(int vector) {
  ICpuHost& host = CpuHost();
  if (host.OnePerDesk()) return false;
  bool minerva = host.RomIsMinerva();
  int lastQdosVector = minerva ? 11 : 9;
  bool noHandler;
  if (vector < 3 || (vector > lastQdosVector && vector < 32) || vector > 47) {
    noHandler = true;
  } else {
    noHandler = ReadSystemLong(0x50) == 0;
  }
  // These vectors are never reported, whatever the checks above found.
  if (vector == 3 || vector == 4 || vector == 8 || vector == 11 || (minerva && vector == 10)) return false;
  return noHandler;
}

enum class ReportOutcome { None, Shown, Debug };

// The report box for an exception nothing will handle. Returns whether it was shown and
// whether the user asked for the debugger.
ReportOutcome ReportException(int vector) {
  ICpuHost& host = CpuHost();
  uint32_t pc = Bus.Base && CpuState.PC ? PcAddress() : 0;
  // The shift drops PC's top byte, so the key pairs PC's low 24 bits with the vector's low byte.
  uint32_t key = (pc << 8) | static_cast<uint32_t>(vector & 0xFF);
  if (ignoredExceptions.count(key)) return ReportOutcome::None;
  CpuState.Budget = CpuState.SavedBudget = 0;
  // With reports off, Shown is still returned, so ProcessEvents reports true.
  if (!host.ExceptionReportsEnabled()) return ReportOutcome::Shown;
  char text[256];
  std::snprintf(text, sizeof text, "QL 68008 exception %d (no handler).\nPC=%s\n%s%s\n", vector,
                Hex(pc - 2).c_str(), Describe(vector), "");
  std::string message = text;
  host.LeaveFullScreenForMessage();
  ReportOutcome outcome = ReportOutcome::Shown;
  // At an odd PC the user gets only OK, and the session is stopped.
  if (pc & 1) {
    ShowModalMessage(message, MessageIcon::Warning, MessageButtons::Ok);
    host.RequestSessionStop();
  } else {
    message += "Stop QL session?";
    bool debugger = host.DebuggerAvailable();
    if (debugger) message += "\n(Press Cancel to debug)";
    MessageAnswer answer = ShowModalMessage(message, MessageIcon::Warning,
                                            debugger ? MessageButtons::YesNoCancel : MessageButtons::YesNo);
    if (answer == MessageAnswer::Yes) {
      host.RequestSessionStop();
    } else if (answer == MessageAnswer::No) {
      // Choosing No suppresses later reports of this vector at this PC until reset.
      ignoredExceptions.insert(key);
    } else if (answer == MessageAnswer::Cancel) {
      outcome = ReportOutcome::Debug;
    }
  }
  host.ClearKeyboardState();
  if (!host.SessionStopRequested()) host.RestoreAfterMessage();
  return outcome;
}

// Clears the flag when the scope ends, so it does not stay set if a frame write leaves the block
// by an exception.
struct Group0Guard {
  Group0Guard() { buildingGroup0Frame = true; }
  ~Group0Guard() { buildingGroup0Frame = false; }
};

// Drops every pending event and zeroes the budget before the report, then requests a session stop.
void Halt() {
  uint32_t pc = Bus.Base && CpuState.PC ? PcAddress() : 0;
  CpuState.Halted = true;
  CpuState.Stopped = true;
  CpuState.PendingException = 0;
  CpuState.EventPending = false;
  CpuState.TracePending = false;
  CpuState.Budget = CpuState.SavedBudget = 0;
  ICpuHost& host = CpuHost();
  if (host.ExceptionReportsEnabled()) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "QL 68008 halted: address or bus error while processing an address or bus error.\n"
                  "PC=%s, fault address %s\n",
                  Hex(pc).c_str(), Hex(CpuState.FaultAddress).c_str());
    host.LeaveFullScreenForMessage();
    ShowModalMessage(text, MessageIcon::Warning, MessageButtons::Ok);
    host.ClearKeyboardState();
  }
  host.RequestSessionStop();
}

}  // namespace

bool DoubleFaultCheck(int vector) {
  if (buildingGroup0Frame && (vector == kVectorAddressError || vector == kVectorBusError)) {
    Halt();
    return true;
  }
  return false;
}

bool ProcessorHalted() { return CpuState.Halted; }

// On Minerva, a supervisor stack inside 0x30000–0x37FFF places the system variables at 0x30000;
// otherwise they are at 0x28000. The supervisor pointer is A[7] in supervisor mode, SavedSSP
// otherwise.
uint32_t SystemVariableBase() {
  if (CpuHost().RomIsMinerva()) {
    uint32_t ssp = CpuState.S ? CpuState.A[7] : CpuState.SavedSSP;
    if (ssp >= 0x30000 && ssp <= 0x37FFF) return 0x30000;
  }
  return 0x28000;
}

bool SmsqAuroraStatusBit() {
  ICpuHost& host = CpuHost();
  return host.SmsqLoaded() && host.AuroraConfigured();
}

const std::vector<ExceptionTrailRecord>& ExceptionTrail() { return trail; }

void DropExceptionTrailBelow(uint32_t stackPointer) {
  while (!trail.empty() && trail.back().frameAddress < stackPointer) trail.pop_back();
}

int LastExceptionVector() { return lastVector; }
void ResetLastExceptionVector() { lastVector = 0; }

void BuildExceptionFrame(int vector) {
  lastVector = vector;
  uint16_t sr = GetSR();
  bool wasSupervisor = CpuState.S;
  uint32_t pc = PcAddress();
  EnterSupervisor();
  const bool group0 = vector == kVectorAddressError || vector == kVectorBusError;
  // Vector 32 is not recorded here; CallTrap records its own frames.
  if (vector != kVectorTrapBase) RecordTrail(vector, pc, CpuState.A[7], group0 ? 14 : 6);
  if (vector == kVectorAddressError || vector == kVectorBusError) {
    Group0Guard guard;
    // The function code is 1 or 2 for user data or program space, plus 4 in supervisor mode. The
    // access word adds 8 and the read/write flag. Example: a supervisor program-space fault with
    // flag 1 gives 6+8+1 = 15.
    uint16_t functionCode = static_cast<uint16_t>((CpuState.FaultInProgramSpace ? 2 : 1) + (wasSupervisor ? 4 : 0));
    uint16_t accessWord = static_cast<uint16_t>(functionCode + 8 + CpuState.FaultReadWrite);
    uint16_t opcode = static_cast<uint16_t>(CpuState.Opcode);
    // The mask matches both 0x04xx (SUBI) and 0x0Cxx (CMPI).
    if (vector == kVectorAddressError && (opcode & 0xF700) == 0x0400) {
      // SUBI and CMPI leave Z set in the stacked status when their operand faults.
      CpuState.Z = true;
      sr |= 0x04;
    }
    // The 14-byte frame holds the access word at 0, the fault address at 2, the opcode at 6, SR at
    // 8, and PC at 10.
    CpuState.A[7] -= 14;
    uint32_t frame = CpuState.A[7];
    WriteWord(frame + 10, pc >> 16);
    WriteWord(frame + 12, pc & 0xFFFF);
    WriteWord(frame + 8, sr);
    WriteWord(frame + 6, opcode);
    WriteLong(frame + 2, CpuState.FaultAddress);
    WriteWord(frame, accessWord);
    CpuState.FaultInProgramSpace = false;
    CpuState.T = false;
    JumpTo(VectorTarget(vector));
    return;
  }
  // The 6-byte frame holds SR at the new A7 and PC at +2 (high word) and +4 (low word).
  CpuState.A[7] -= 6;
  WriteWord(CpuState.A[7] + 4, pc & 0xFFFF);
  WriteWord(CpuState.A[7] + 2, pc >> 16);
  WriteWord(CpuState.A[7], sr);
  CpuState.T = false;
  JumpTo(VectorTarget(vector));
}

void RaiseException(int vector) {
  CpuState.PendingException = vector;
  // Here SynchronousCall is nonzero only inside CallUntil, so exceptions inside trap calls are
  // always deferred.
  if (CpuHost().CurrentSpeed() != Speed::Ql && CpuState.SynchronousCall == 0) {
    ProcessEvents();
  } else {
    RequestEvent();
  }
}

bool ProcessEvents() {
  int pending = CpuState.PendingException;
  if (pending == kDebuggerStop) {
    CpuState.PendingException = 0;
    ICpuHost& host = CpuHost();
    if (host.DebuggerAvailable()) {
      LogLine("Debugger mem BP");
      host.OpenDebugger();
    }
    return false;
  }
  bool reported = false;
  bool openDebugger = false;
  // TRAP vectors 32–47 are never reported.
  if (pending > 0 && !(pending >= 32 && pending <= 47) && ExceptionHasNoHandler(pending)) {
    ReportOutcome outcome = ReportException(pending);
    reported = outcome != ReportOutcome::None;
    openDebugger = outcome == ReportOutcome::Debug;
  }
  if (pending > 0) {
    // Cleared first: a fault while the frame is built makes its own exception pending.
    CpuState.PendingException = 0;
    BuildExceptionFrame(pending);
  }
  // No trace frame follows an address error, illegal instruction or privilege violation.
  if (CpuState.TracePending && pending != kVectorAddressError && pending != kVectorIllegal &&
      pending != kVectorPrivilege) {
    CpuState.TracePending = false;
    BuildExceptionFrame(kVectorTrace);
    CpuState.Stopped = false;
  }
  // When the user asked for the debugger, the interrupt is left for the next event check.
  if (CpuState.InterruptLevel != 0 && !openDebugger) AcceptInterrupt();
  // Where exceptions are deferred ("QL" speed, synchronous calls), a fault while a frame was
  // built (an odd handler address) is still pending here: it is taken at the next event check
  // rather than lost, so an odd vector ends in the double-fault halt as it does at full speed.
  const bool faultPending = CpuState.PendingException != 0;
  // If T is still set, the budget of 2 brings the run loop back after the next instruction to take
  // its trace frame.
  CpuState.TracePending = CpuState.T;
  CpuState.EventPending = CpuState.T;
  if (CpuState.T) {
    CpuState.SavedBudget = CpuState.Budget;
    CpuState.Budget = 2;
  }
  if (faultPending) RequestEvent();
  if (openDebugger) CpuHost().OpenDebugger();
  return reported || CpuState.Stopped;
}

void AcceptInterrupt() {
  int level = CpuState.InterruptLevel;
  // Level 7 is always taken; a lower level must exceed the mask. For example, level 2 under mask 2
  // waits.
  if (level == 0 || !(level == 7 || level > CpuState.IntMask)) return;
  BuildExceptionFrame(kVectorAutovectorBase + level);
  CpuState.IntMask = level;
  CpuState.Stopped = false;
  CpuHost().InterruptAcknowledged(level);
}

void ResetCpu() {
  CpuState.SavedUSP = 0x1234567;
  CpuState.Halted = false;
  CpuState.S = true;
  CpuState.T = false;
  CpuState.IntMask = 7;
  if (Bus.Base) {
    CpuState.A[7] = CpuState.SavedSSP = LoadBig32(Bus.Base);
    CpuState.PC = Bus.Base;
    // An odd reset vector throws out of JumpTo; the scope and catch keep the reset going.
    AbandonScope scope;
    try {
      JumpTo(LoadBig32(Bus.Base + 4));
    } catch (const InstructionAbandoned&) {
      // An odd reset vector: the address error is pending; the loop processes it.
    }
  }
  CpuState.PendingException = 0;
  CpuState.TracePending = false;
  CpuState.EventPending = false;
  CpuState.FaultInProgramSpace = false;
  CpuState.InterruptLevel = 0;
  CpuState.Stopped = false;
  CpuState.Budget = 0;
  CpuState.OddAccessAllowed = false;
  CpuState.FirstBadJump = 0;
  trail.clear();
  ignoredExceptions.clear();
}

namespace {
void FinishSynchronousCall() {
  // An exhausted budget is zeroed together with the saved budget, so no negative count is carried
  // back.
  if (CpuState.Budget < 1) CpuState.Budget = CpuState.SavedBudget = 0;
  // Anything still waiting (an exception left pending, an interrupt raised meanwhile, trace)
  // is looked at by the run loop after the instruction that made the call.
  bool event = CpuState.T || CpuState.PendingException != 0 || CpuState.InterruptLevel == 7 ||
               CpuState.InterruptLevel > CpuState.IntMask;
  CpuState.EventPending = false;
  if (event) RequestEvent();
  --CpuState.SynchronousCall;
}
}  // namespace

// Increments SynchronousCall for the whole run, so faults raised inside stay pending instead of
// being taken at once.
void CallUntil(uint32_t returnPc, int limit) {
  ICpuHost& host = CpuHost();
  ++CpuState.SynchronousCall;
  uint8_t* returnPointer = Bus.Base + returnPc;
  bool qlSpeed = host.CurrentSpeed() == Speed::Ql;
  AbandonScope scope;
  for (int count = 0; count < limit && !host.SessionStopRequested() && !CpuState.Halted; ++count) {
    try {
      if (!qlSpeed) {
        int pending = CpuState.PendingException;
        // At non-QL speed, a pending TRAP #0 to #4 is taken inside the call. Any other pending
        // exception abandons the call with PC at the return address.
        if (pending >= kVectorTrapBase && pending <= kVectorTrapBase + 4) {
          CpuState.PendingException = 0;
          BuildExceptionFrame(pending);
        } else if (pending != 0) {
          CpuState.PC = returnPointer;
          FinishSynchronousCall();
          return;
        }
      }
      if (CpuState.PC == returnPointer) {
        FinishSynchronousCall();
        return;
      }
      FetchAndExecute(qlSpeed);
      --CpuState.Budget;
      // At QL speed, the cycles of an event check are charged for each instruction that leaves an
      // event pending.
      if (qlSpeed && CpuState.EventPending) host.ChargeEventCycles();
    } catch (const InstructionAbandoned&) {
      // The fault is pending; the next round abandons the call.
    }
  }
  if (host.ExceptionReportsEnabled()) {
    host.LeaveFullScreenForMessage();
    ShowModalMessage("Too many instructions in trap or vector", MessageIcon::Warning, MessageButtons::Ok);
    host.ClearKeyboardState();
    host.RestoreAfterMessage();
  }
  // When the limit is reached, D0 is set to all ones and execution resumes at returnPc.
  CpuState.D[0] = 0xFFFFFFFF;
  CpuState.PC = returnPointer;
  if (CpuState.Budget < 1) CpuState.Budget = CpuState.SavedBudget = 0;
  --CpuState.SynchronousCall;
}

// Pushes a normal 6-byte frame with returnPc as the stacked PC, as TRAP #n would.
void CallTrap(int n, uint32_t d0, int limit) {
  uint32_t returnPc = PcAddress();
  CpuState.D[0] = d0;
  uint16_t sr = GetSR();
  EnterSupervisor();
  CpuState.A[7] -= 6;
  WriteLong(CpuState.A[7] + 2, returnPc);
  WriteWord(CpuState.A[7], sr);
  // A7+6 is the stack before the push, so the record's frame address is the new A7.
  RecordTrail(kVectorTrapBase + n, returnPc, CpuState.A[7] + 6, 6);
  CpuState.T = false;
  {
    AbandonScope scope;
    try {
      // An odd handler address throws here. The fault stays pending, and CallUntil's first round
      // abandons the call.
      JumpTo(VectorTarget(kVectorTrapBase + n));
    } catch (const InstructionAbandoned&) {
    }
  }
  CallUntil(returnPc, limit);
}

}  // namespace tarvel

#pragma once
// Exception processing as the 68000 does it (vectors, normal and group-0 frames, the supervisor
// switch, interrupt priority, trace), the report for exceptions QDOS has no handler for, the
// processor reset, and running 68k code to completion from native code.
#include <cstdint>
#include <vector>

namespace tarvel {

enum ExceptionVector : int {
  kVectorBusError = 2,
  kVectorAddressError = 3,
  kVectorIllegal = 4,
  kVectorZeroDivide = 5,
  kVectorChk = 6,
  kVectorTrapV = 7,
  kVectorPrivilege = 8,
  kVectorTrace = 9,
  kVectorLineA = 10,
  kVectorLineF = 11,
  kVectorAutovectorBase = 24,
  kVectorTrapBase = 32,
  kDebuggerStop = -1,
};

// Makes the processor take an exception: at once (frame built, PC at the handler before the
// caller continues) unless at "QL" speed or inside a synchronous call, where it is processed
// after the current instruction.
void RaiseException(int vector);

// Processes what made the run loop stop: a pending exception, trace, interrupts. Returns true
// when an exception was reported to the user or the processor is stopped.
bool ProcessEvents();

// Takes the interrupt presented at InterruptLevel if the mask lets it in.
void AcceptInterrupt();

// The processor reset: stack pointer and PC from addresses 0 and 4, supervisor mode, mask 7.
void ResetCpu();

// Runs 68k code until PC reaches returnPc (a QL address) or limit instructions have run.
void CallUntil(uint32_t returnPc, int limit);
// Runs QDOS TRAP #n with D0 = d0 as if the 68k had executed it.
void CallTrap(int n, uint32_t d0, int limit);

// Builds the exception frame for vector and jumps to its handler (no report, no trace).
void BuildExceptionFrame(int vector);

// Status register bit 12 is shown when SMSQ runs with the Aurora card.
bool SmsqAuroraStatusBit();

// The last exception entries, for the debug commands.
struct ExceptionTrailRecord {
  int vector;
  uint32_t d0;
  uint32_t frameAddress;
  uint32_t returnPc;
};
const std::vector<ExceptionTrailRecord>& ExceptionTrail();
// RTE drops the records of frames below the new stack pointer.
void DropExceptionTrailBelow(uint32_t stackPointer);

// A bus or address error raised while a group-0 frame is being built halts the processor
// (the 68000's double fault). Returns true when it did.
bool DoubleFaultCheck(int vector);

// The vector of the last exception frame built (0 when none since the last reset of this
// record); the processor tests use it to see which exception an instruction took.
int LastExceptionVector();
void ResetLastExceptionVector();

// True once a double fault has halted the processor (cleared by ResetCpu).
bool ProcessorHalted();

// Base address of the QDOS system variables.
uint32_t SystemVariableBase();

}  // namespace tarvel

#pragma once
// The 68008's register file and execution state. One instance for the whole program:
// handlers reach it directly instead of taking it as an argument, and every flag is a
// byte of its own so that handlers compute condition codes without packing a status word.
#include <cstdint>

namespace tarvel {

// An instruction handler: no arguments, no result. It finds the opcode in CpuState.Opcode
// and the program counter already past the opcode word.
using InstructionHandler = void (*)();

struct CpuStateRecord {
  uint32_t D[8];
  uint32_t A[8];  // A[7] is always the active stack pointer
  uint32_t SavedUSP;  // user stack pointer while in supervisor mode
  uint32_t SavedSSP;  // supervisor stack pointer while in user mode
  uint8_t* PC;        // host pointer into the memory image at the next word to fetch
  uint32_t Opcode;    // opcode word of the current instruction, normal (big-endian value) order
  bool T, S;
  int IntMask;
  bool X, N, Z, V, C;
  int PendingException;  // vector waiting to be processed; 0 none; -1 debugger memory stop
  bool EventPending;
  int Budget;
  int SavedBudget;
  bool TracePending;
  bool Stopped;
  int InterruptLevel;
  uint32_t FaultAddress;
  uint16_t FaultReadWrite;  // 16 for a read, 0 for a write
  bool FaultInProgramSpace;
  bool OddAccessAllowed;
  int SynchronousCall;  // nesting depth of native code running 68k code to completion
  InstructionHandler* DecodeTable;
  uint32_t FirstBadJump;
  bool Halted;  // double bus/address fault: the processor stays halted until the next reset
};

extern CpuStateRecord CpuState;

}  // namespace tarvel

#pragma once
// Running the processor: the fast loop, slices, single steps, and the event request that every
// source of attention (exceptions, interrupts, trace, stops) goes through. Nothing is tested per
// instruction: events zero the instruction budget so that the loop stops and looks.
#include <cstdint>

#include "cpu/cpu_state.h"

namespace tarvel {

// The common tail of everything that needs attention between instructions. The instruction in
// progress completes; the loop then processes events. A second request before the loop looked
// keeps the budget saved by the first.
inline void RequestEvent() {
  if (CpuState.Budget > 0) CpuState.SavedBudget = CpuState.Budget;
  CpuState.Budget = 0;
  CpuState.EventPending = true;
}

// Executes up to n instructions (the only way the machine runs the processor).
void RunInstructions(int n);

// Calls the handler of one table entry; Opcode must already be set and PC past the opcode.
inline void ExecuteOpcode(uint32_t rawIndex) { CpuState.DecodeTable[rawIndex](); }

// The debugger's single step: fetch, execute inside the scope that catches an abandoned
// instruction, then process a pending event. Returns false when it was refused.
bool SingleStep();

// Status register.
uint16_t GetSR();
void SetSR(uint16_t value);

// Abandons the instruction in progress: the exception is made pending and the host stack is
// unwound to the loop that runs the instruction. Only valid inside such a loop.
[[noreturn]] void AbandonInstruction(int vector);

// Marks a region of host code as able to catch an abandoned instruction.
struct AbandonScope {
  AbandonScope();
  ~AbandonScope();
  AbandonScope(const AbandonScope&) = delete;
  AbandonScope& operator=(const AbandonScope&) = delete;
};

// Fetches and executes one instruction with no event handling (used by the synchronous loops).
// Fetches the opcode at PC and executes it; at "QL" speed (chargeCycles) its bus cycles are
// charged between the fetch and the handler, as the cycle-timed loop does.
void FetchAndExecute(bool chargeCycles = false);

}  // namespace tarvel

#pragma once
// The accelerated ROM routines: native versions of the busiest loops of QDOS, SuperBASIC and
// Minerva (memory move and clear, the scheduler's channel scan and retry, the SuperBASIC
// name-table searches and token scanning, floating-point addition, Minerva's fill, move and
// statement scan). The ROM patcher writes the opcodes 0xAE01 to 0xAE0E over the first word of
// each routine; each handler does the work of the whole routine or loop and leaves registers,
// condition codes and QL memory as the ROM's instructions would, then returns or continues in
// the ROM where its code would have gone.
//
// Each handler is a transliteration of the ROM code it replaces, instruction by instruction,
// with the same flag arithmetic as the processor core, so that even the extend flag and the
// words the ROM's subroutine calls leave below the stack pointer come out the same. The ROM
// code itself stays in memory and runs instead:
// - at "QL" speed (the cycle-timed loop must see the real instructions): the handler executes
//   the replaced first word and the ROM goes on;
// - when a handler declines (parameters it cannot handle safely, an odd address where the
//   ROM's instruction would fault, a table the ROM itself would loop on forever): the ROM code
//   runs from the replaced word, or from the instruction the handler had reached.
// Native work is charged against the slice's instruction budget, so that a machine whose ROM
// routines run natively does not run faster as a whole.
#include <cstdint>

namespace tarvel {

// Enters the handlers of 0xAE01-0xAE0E into the host-call table. 0xAE01 to 0xAE05 run only
// from their remembered sites (an opcode without one is an illegal instruction everywhere).
void RegisterRomRoutines();
void UnregisterRomRoutines();

// The first word of the routine that an opcode replaced (the word the patcher's signature
// starts with); 0 for an opcode that is not a ROM routine.
uint16_t RomRoutineReplacedWord(uint16_t opcode);

// Switches the native work off at every speed: the handlers then behave as at "QL" speed and
// the ROM's own code runs. For equivalence runs and benchmarks; on by default.
void SetRomRoutinesAccelerated(bool on);
bool RomRoutinesAccelerated();

}  // namespace tarvel

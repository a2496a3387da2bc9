#pragma once
// The instruction handler families the decode table is built from. A family looks at the
// opcode once, while the table is built, and returns the handler instance specialised for
// its size, addressing modes and condition.
#include <cstdint>

#include "cpu/cpu_state.h"

namespace tarvel::ops {

using Family = InstructionHandler (*)(uint16_t opcode);

// 0000: immediates, bit operations, MOVEP.
InstructionHandler ImmediateArith(uint16_t opcode);      // ORI ANDI SUBI ADDI EORI CMPI
InstructionHandler ImmediateToCcrOrSr(uint16_t opcode);  // ORI/ANDI/EORI to CCR and SR
InstructionHandler BitDynamic(uint16_t opcode);          // BTST BCHG BCLR BSET Dn,<ea>
InstructionHandler BitStatic(uint16_t opcode);           // BTST BCHG BCLR BSET #,<ea>
InstructionHandler Movep(uint16_t opcode);

// 0001-0011: MOVE and MOVEA.
InstructionHandler Move(uint16_t opcode);
InstructionHandler Movea(uint16_t opcode);

// 0100: miscellaneous.
InstructionHandler Unary(uint16_t opcode);  // NEGX CLR NEG NOT TST
InstructionHandler MoveFromSr(uint16_t opcode);
InstructionHandler MoveFromCcr(uint16_t opcode);
InstructionHandler MoveToCcr(uint16_t opcode);
InstructionHandler MoveToSr(uint16_t opcode);
InstructionHandler Chk(uint16_t opcode);
InstructionHandler Lea(uint16_t opcode);
InstructionHandler Pea(uint16_t opcode);
InstructionHandler Nbcd(uint16_t opcode);
InstructionHandler Swap(uint16_t opcode);
InstructionHandler Ext(uint16_t opcode);
InstructionHandler Tas(uint16_t opcode);
InstructionHandler MovemToMemory(uint16_t opcode);
InstructionHandler MovemToRegisters(uint16_t opcode);
InstructionHandler Trap(uint16_t opcode);  // TRAP #0-#15 (the first five have host handlers)
InstructionHandler Link(uint16_t opcode);
InstructionHandler Unlk(uint16_t opcode);
InstructionHandler MoveToUsp(uint16_t opcode);
InstructionHandler MoveFromUsp(uint16_t opcode);
InstructionHandler Reset(uint16_t opcode);
InstructionHandler Nop(uint16_t opcode);
InstructionHandler Stop(uint16_t opcode);
InstructionHandler Rte(uint16_t opcode);
InstructionHandler Rts(uint16_t opcode);
InstructionHandler Trapv(uint16_t opcode);
InstructionHandler Rtr(uint16_t opcode);
InstructionHandler Jsr(uint16_t opcode);
InstructionHandler Jmp(uint16_t opcode);

// 0101-0111.
InstructionHandler Quick(uint16_t opcode);  // ADDQ SUBQ
InstructionHandler Scc(uint16_t opcode);
InstructionHandler Dbcc(uint16_t opcode);
InstructionHandler Branch(uint16_t opcode);  // Bcc BRA BSR, byte and word displacements
InstructionHandler Moveq(uint16_t opcode);

// 1000-1101.
InstructionHandler AluToRegister(uint16_t opcode);  // OR SUB CMP AND ADD <ea>,Dn
InstructionHandler AluToMemory(uint16_t opcode);    // OR SUB AND ADD EOR Dn,<ea>
InstructionHandler AddressArith(uint16_t opcode);   // SUBA CMPA ADDA
InstructionHandler ExtendedArith(uint16_t opcode);  // ADDX SUBX
InstructionHandler Cmpm(uint16_t opcode);
InstructionHandler Divu(uint16_t opcode);
InstructionHandler Divs(uint16_t opcode);
InstructionHandler Mulu(uint16_t opcode);
InstructionHandler Muls(uint16_t opcode);
InstructionHandler Abcd(uint16_t opcode);
InstructionHandler Sbcd(uint16_t opcode);
InstructionHandler Exg(uint16_t opcode);

// 1110.
InstructionHandler ShiftRegister(uint16_t opcode);
InstructionHandler ShiftMemory(uint16_t opcode);

// Exceptions and host calls (exception handlers of the table itself).
InstructionHandler Illegal(uint16_t opcode);
InstructionHandler LineA(uint16_t opcode);
InstructionHandler LineF(uint16_t opcode);
InstructionHandler TrapQdos(uint16_t opcode);  // TRAP #0-#4 with their native services

}  // namespace tarvel::ops

#pragma once
// The 68000 disassembler: one line of assembler text per instruction.
//
// Text layout: the mnemonic (with ".B", ".W" or ".L" where the instruction has a size), a tab,
// then the operands separated by tabs, except in MOVE, MOVEA, MOVEQ, LINK and the bit
// operations, which separate them with ", ". Numbers are hexadecimal without a prefix; branch
// and PC-relative targets are six-digit addresses. A word that is no 68000 instruction (every
// 0xAxxx and 0xFxxx word among them, so the emulator's host calls too) reads "DC.W\t%04X".
#include <cstdint>
#include <span>
#include <string>

namespace fennik {

struct Instruction {
  std::string text;
  uint32_t length = 2;   // bytes, opcode word and every extension word used
  bool invalid = false;  // the first word was shown as a data word
};

// The longest 68000 instruction (MOVE.L #imm, abs.L) is five words.
inline constexpr uint32_t kMaxInstructionBytes = 10;

// Decodes the instruction whose first byte is code[0], at QL address `address`. Extension words
// that would lie beyond `code` are never read: they count as zero.
Instruction Disassemble(std::span<const uint8_t> code, uint32_t address);

}  // namespace fennik

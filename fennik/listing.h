#pragma once
// The assembler-style listing the "save" command writes: "%08X " with the address, the
// instruction's bytes, blanks up to column 39, then the instruction in lower case with "$"
// before hexadecimal numbers, operands separated by commas; lines end with CR LF.
#include <cstdint>
#include <span>
#include <string>

namespace fennik {

// Converts the disassembler's text: "MOVE.L\t#00000010, D0" becomes "move.l #$00000010,d0".
std::string ListingText(const std::string& instructionText);

// One listing line for the instruction at `address` made of `bytes`, CR LF included.
std::string ListingLine(uint32_t address, std::span<const uint8_t> bytes, const std::string& instructionText);

}  // namespace fennik

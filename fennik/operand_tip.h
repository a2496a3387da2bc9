#pragma once
// The value of an operand under the mouse in the code pane: a register, -(An), (An)+, or a
// displacement with a base register (or "PC,") and an optional index register.
#include <cstdint>
#include <optional>
#include <string>

#include "fennik/code_rows.h"
#include "fennik/fennik.h"

namespace fennik {

struct OperandValue {
  uint32_t value = 0;
  bool memory = false;  // the value is an address the instruction reads or writes
};

// The access size of the row's instruction (1, 2, 4; 0 unknown): the size letter after the '.'
// that comes just before the last non-blank character of columns 5 to 14 of the pane's row.
int OperandSize(const std::string& paneRow);

// Evaluates a word of the code pane (one trailing comma and a leading '#' are dropped).
// `rowAddress` is the instruction's address (PC-relative operands count from it plus 2).
std::optional<OperandValue> EvaluateOperand(std::string word, uint32_t rowAddress, int size,
                                            const RegisterRecord& registers);

// The tooltip: "%08X", and " [val=%X]" with the memory contents for a memory operand of known
// size; nothing for a word that is not an operand.
std::optional<std::string> OperandTip(const std::string& word, uint32_t rowAddress, const std::string& paneRow,
                                      const RegisterRecord& registers, const MemoryReader& read);

}  // namespace fennik

#pragma once
// The debugger's expression language.
//
// Values are signed 32-bit integers; numbers are hexadecimal unless written with '&' (decimal).
// Seven levels, tightest first: operands with the prefixes + - ! ~; * /; + -; the bitwise
// & ^ | on one level; the comparisons == != < > <= >=; &&; ||. Operands: a number, a
// register "#name" (with .b/.w/.l on data and address registers), "(" expression ")" with an
// optional .b/.w/.l, "@" with an optional .b/.w/.l reading big-endian QL memory at the operand
// that follows, and the names of expression variables. Arithmetic wraps; nothing traps.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "fennik/fennik.h"

namespace fennik {

struct ExpressionContext {
  // The registers "#name" reads; without them a register name is an error.
  const RegisterRecord* registers = nullptr;
  // Reads QL memory for '@'; without it '@' is an error.
  std::function<bool(uint32_t address, uint8_t* destination, uint32_t length)> readMemory;
  // Named values such as "addr", "value" and "size" of a memory breakpoint's condition.
  const std::map<std::string, int32_t>* variables = nullptr;
};

enum class ExpressionError {
  kNone,
  kSyntax,          // bad number, register or operator, missing ')', trailing text
  kDivisionByZero,
  kTooDeep,         // brackets or prefixes nested beyond kMaxExpressionDepth
  kNoMemory,        // '@' without a memory reader
};

inline constexpr int kMaxExpressionDepth = 64;

struct ExpressionResult {
  int32_t value = 0;
  ExpressionError error = ExpressionError::kNone;
  explicit operator bool() const { return error == ExpressionError::kNone; }
};

// Evaluates `text` after removing every blank and tab; the whole text must be consumed.
ExpressionResult EvaluateExpression(std::string_view text, const ExpressionContext& context);

// The register names of expressions and assignments, any case: d0-d7, a0-a7 (A7 is the stack
// pointer SR's S bit selects), pc, usp, ssp, sr, and the flags c v z n x s t (0 or 1).
std::optional<uint32_t> ReadRegister(std::string_view name, const RegisterRecord& registers);
// Writes a register by the same names (sr takes the low 16 bits, a flag bit 0 of the value).
bool WriteRegister(std::string_view name, uint32_t value, RegisterRecord& registers);

}  // namespace fennik

/*
 * Works out the tooltip for an operand word in the code pane. OperandTip takes the access size
 * from the pane row with OperandSize and resolves the word against the register record with
 * EvaluateOperand. It formats the resulting address or value as eight hex digits. For a memory
 * operand of known size, it also reads that many bytes through the reader and appends them as a
 * big-endian value.
 */
#include "fennik/operand_tip.h"

#include <cctype>
#include <cstdio>

namespace fennik {
namespace {

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// SR bit 0x2000 selects ssp, otherwise usp; A7 therefore reads whichever stack is active.
uint32_t ActiveStack(const RegisterRecord& r) { return (r.sr & 0x2000) ? r.ssp : r.usp; }

// "D0"-"D7", "A0"-"A7", "PC", "SR" (upper case already).
std::optional<uint32_t> RegisterValue(const std::string& name, const RegisterRecord& r) {
  // Only two-character names match; the second character must be '0'-'7' for D/A registers.
  if (name.size() != 2) return std::nullopt;
  if (name == "PC") return r.pc;
  if (name == "SR") return r.sr;
  if (name[1] < '0' || name[1] > '7') return std::nullopt;
  const int n = name[1] - '0';
  if (name[0] == 'D') return r.d[n];
  if (name[0] == 'A') return n == 7 ? ActiveStack(r) : r.a[n];
  return std::nullopt;
}

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

int OperandSize(const std::string& paneRow) {
  // Only the first 15 columns count: the last non-blank character there must follow a '.', so a
  // row ending in "move.w" plus blanks gives 2, and one with no size suffix gives 0.
  const size_t last = std::min<size_t>(paneRow.size(), 15);
  if (last <= 5) return 0;
  size_t end = paneRow.find_last_not_of(' ', last - 1);
  if (end == std::string::npos || end <= 5 || paneRow[end - 1] != '.') return 0;
  switch (std::toupper(static_cast<unsigned char>(paneRow[end]))) {
    case 'B': return 1;
    case 'W': return 2;
    case 'L': return 4;
    default: return 0;
  }
}

std::optional<OperandValue> EvaluateOperand(std::string word, uint32_t rowAddress, int size,
                                            const RegisterRecord& registers) {
  // The comma, the '#' and the case are normalised first, so "#d0," and "D0" evaluate alike.
  if (!word.empty() && word.back() == ',') word.pop_back();
  if (!word.empty() && word.front() == '#') word.erase(0, 1);
  word = Upper(word);
  // For "-(An)" the access happens below the register: A7=0x1000 with size 4 gives 0x00000FFC.
  // With size 0 it is the register itself.
  if (word.size() == 5 && word.compare(0, 2, "-(") == 0 && word[2] == 'A' && word[4] == ')') {
    auto base = RegisterValue(word.substr(2, 2), registers);
    if (!base) return std::nullopt;
    return OperandValue{*base - static_cast<uint32_t>(size), true};
  }
  if (word.size() == 5 && word[0] == '(' && word[1] == 'A' && word.compare(3, 2, ")+") == 0) {
    auto base = RegisterValue(word.substr(1, 2), registers);
    if (!base) return std::nullopt;
    return OperandValue{*base, true};
  }
  // A bare register yields its value, not an address, so no memory is read for it.
  if (auto value = RegisterValue(word, registers)) return OperandValue{*value, false};
  // [displacement] ( base [, index[.size]] )
  size_t open = word.find('(');
  if (open == std::string::npos || word.back() != ')') return std::nullopt;
  const std::string digits = word.substr(0, open);
  for (char c : digits)
    if (!IsHex(c)) return std::nullopt;
  uint32_t displacement = 0;
  if (!digits.empty()) {
    if (digits.size() > 8) return std::nullopt;
    // Up to two digits are a signed byte and up to four a signed word, so "FE(A0)" with A0=0x2000
    // gives 0x1FFE; five to eight digits are used as 32 bits.
    displacement = static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
    if (digits.size() <= 2) displacement = static_cast<uint32_t>(static_cast<int8_t>(displacement));
    else if (digits.size() <= 4) displacement = static_cast<uint32_t>(static_cast<int16_t>(displacement));
  }
  const std::string inside = word.substr(open + 1, word.size() - open - 2);
  const std::string baseName = inside.substr(0, 2);
  const std::string rest = inside.size() > 2 ? inside.substr(2) : "";
  uint32_t base = 0;
  if (baseName == "PC") {
    // PC as a base needs an index; base is the row address plus 2.
    if (rest.empty() || rest[0] != ',') return std::nullopt;  // d16(PC) shows its target already
    base = rowAddress + 2;
  } else {
    auto value = RegisterValue(baseName, registers);
    if (!value || baseName == "SR") return std::nullopt;
    base = *value;
  }
  uint32_t index = 0;
  if (!rest.empty()) {
    if (rest[0] != ',' || rest.size() < 3) return std::nullopt;
    auto value = RegisterValue(rest.substr(1, 2), registers);
    if (!value || rest.substr(1, 2) == "PC" || rest.substr(1, 2) == "SR") return std::nullopt;
    index = *value;
    const std::string suffix = rest.substr(3);
    // ".B" and ".W" sign-extend the index; ".L" or no suffix uses all 32 bits, and anything else
    // rejects the word.
    if (suffix == ".B") index = static_cast<uint32_t>(static_cast<int8_t>(index));
    else if (suffix == ".W") index = static_cast<uint32_t>(static_cast<int16_t>(index));
    else if (!suffix.empty() && suffix != ".L") return std::nullopt;
  }
  // Unsigned addition wraps modulo 2^32, so negative displacements work.
  return OperandValue{base + displacement + index, true};
}

std::optional<std::string> OperandTip(const std::string& word, uint32_t rowAddress, const std::string& paneRow,
                                      const RegisterRecord& registers, const MemoryReader& read) {
  const int size = OperandSize(paneRow);
  std::optional<OperandValue> operand = EvaluateOperand(word, rowAddress, size, registers);
  if (!operand) return std::nullopt;
  char text[48];
  std::snprintf(text, sizeof text, "%08X", operand->value);
  std::string tip = text;
  // A size of 0 from OperandSize skips the memory read and shows the address alone.
  if (operand->memory && size > 0) {
    uint8_t bytes[4] = {};
    read(operand->value, bytes, static_cast<uint32_t>(size));
    uint32_t value = 0;
    for (int i = 0; i < size; ++i) value = value << 8 | bytes[i];
    std::snprintf(text, sizeof text, " [val=%X]", value);
    tip += text;
  }
  return tip;
}

}  // namespace fennik

/*
 * Turns the disassembler's upper-case, tab-separated instruction text into one line of the
 * listing. ListingLine writes the address and the instruction's bytes in hex and pads the line to
 * column 39. It then appends ListingText, which lower-cases the mnemonic and passes each operand
 * through ConvertOperand to add "$" prefixes.
 */
#include "fennik/listing.h"

#include <cctype>
#include <cstdio>

namespace fennik {
namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// One operand: "$" before numbers, letters lowered except in immediates, in six-digit addresses
// (the rest of their operand included) and after a '.' (size suffixes keep their case).
std::string ConvertOperand(const std::string& operand) {
  std::string result;
  size_t i = 0;
  bool keepCase = false;
  // An immediate gets "$" when its leading hex run is longer than one digit or is a single letter
  // digit, so "#5" stays as it is, "#A" becomes "#$A" and "#00000010" becomes "#$00000010"; the
  // rest keeps its case.
  if (!operand.empty() && operand[0] == '#') {
    result += '#';
    i = 1;
    keepCase = true;
    size_t run = 0;
    while (i + run < operand.size() && IsHexDigit(operand[i + run])) ++run;
    if (run > 1 || (run == 1 && !std::isdigit(static_cast<unsigned char>(operand[i])))) result += '$';
  } else {
    size_t run = 0;
    while (run < operand.size() && IsHexDigit(operand[run])) ++run;
    // Exactly six leading hex digits are widened to eight, so "00FF00" becomes "$0000FF00". "D0"
    // has a run of two and is only lowered to "d0".
    if (run == 6) {
      result += "$00";
      keepCase = true;
    } else if (run > 0 && run < operand.size() && operand[run] == '(') {
      result += '$';
    }
  }
  bool afterDot = false;
  for (; i < operand.size(); ++i) {
    char c = operand[i];
    // afterDot stays set for the rest of the operand, so "(A0,D0.W)" becomes "(a0,d0.W)".
    if (c == '.') afterDot = true;
    result += keepCase || afterDot ? c : Lower(c);
  }
  return result;
}

}  // namespace

std::string ListingText(const std::string& instructionText) {
  // Without a tab the whole text is the mnemonic: substr(0, npos) takes all of it, and it is
  // returned lower-cased with no trailing blank.
  size_t tab = instructionText.find('\t');
  std::string result;
  for (char c : instructionText.substr(0, tab)) result += Lower(c);
  if (tab == std::string::npos) return result;
  result += ' ';
  std::string operand;
  bool first = true;
  // Puts a comma before every operand except the first; blanks were already dropped while
  // collecting, so "#00000010, D0" yields "#$00000010,d0".
  auto flush = [&] {
    if (!first) result += ',';
    result += ConvertOperand(operand);
    operand.clear();
    first = false;
  };
  for (size_t i = tab + 1; i < instructionText.size(); ++i) {
    char c = instructionText[i];
    if (c == '\t' || c == ',') {
      flush();
    } else if (c != ' ') {
      operand += c;
    }
  }
  flush();
  return result;
}

std::string ListingLine(uint32_t address, std::span<const uint8_t> bytes, const std::string& instructionText) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%08X ", address);
  std::string line = buffer;
  for (uint8_t byte : bytes) {
    std::snprintf(buffer, sizeof buffer, "%02X", byte);
    line += buffer;
  }
  // 9 address characters plus 2 per byte reach column 39 at 15 bytes; longer byte runs push the
  // text right instead of being cut.
  if (line.size() < 39) line.append(39 - line.size(), ' ');
  return line + ListingText(instructionText) + "\r\n";
}

}  // namespace fennik

/*
 * Builds the rows of a disassembly listing. RowsAround finds instruction starts before an address
 * by trial disassembly and then steps forward instruction by instruction. Each row is later
 * rendered by FormatRow, as code or as a DC.W data word. RowIndexOf finds a row by address in
 * these ascending rows.
 */
#include "fennik/code_rows.h"

#include <algorithm>
#include <cstdio>
#include <deque>

#include "fennik/disassembler.h"

namespace fennik {

std::string FormatCodeRow(uint32_t address, const std::string& instructionText, int width) {
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%06X ", address & 0xFFFFFF);
  std::string row = prefix;
  bool firstTab = true;
  for (char c : instructionText) {
    // The first tab separates mnemonic from operands; each later tab separates operands.
    if (c == '\t' && !firstTab) {
      row += ", ";
      continue;
    }
    if (c == '\t') firstTab = false;
    row += c;
  }
  // A width of zero or less means no limit; '@' marks a cut row.
  if (width > 0 && row.size() > static_cast<size_t>(width)) {
    row.resize(static_cast<size_t>(width));
    row.back() = '@';
  }
  return row + '\n';
}

std::string FormatDataWordRow(uint32_t address, uint16_t word) {
  char row[32];
  std::snprintf(row, sizeof row, "%06X DC.W\t%4X\n", address & 0xFFFFFF, word);
  return row;
}

std::vector<CodeRow> RowsBefore(const MemoryReader& read, uint32_t target, int count) {
  std::vector<CodeRow> dataRows;  // nearest to the target last
  while (count > 0) {
    // Allows 10 bytes per wanted row. For example, 3 rows before 0x1000 read from 0xFE2, plus
    // slack so the last decode has whole bytes.
    const uint32_t span = 10u * static_cast<uint32_t>(count);
    const uint32_t windowStart = target - span;
    std::vector<uint8_t> window(span + kMaxInstructionBytes);
    read(windowStart, window.data(), static_cast<uint32_t>(window.size()));
    // Tries each even start in the first 10 bytes until one decodes exactly onto the target.
    for (uint32_t offset = 0; offset <= 8; offset += 2) {
      std::deque<uint32_t> remembered;
      uint32_t position = offset;  // relative to the window start, so a wrap cannot confuse it
      while (position < span) {
        Instruction instruction = Disassemble(std::span(window).subspan(position, kMaxInstructionBytes), windowStart + position);
        remembered.push_back(windowStart + position);
        if (remembered.size() > static_cast<size_t>(count)) remembered.pop_front();
        position += instruction.length;
      }
      // Success needs landing on the target with count instructions; the last count starts are
      // kept, followed by the data rows in ascending order.
      if (position == span && remembered.size() == static_cast<size_t>(count)) {
        std::vector<CodeRow> rows;
        for (uint32_t address : remembered) rows.push_back({address, false});
        rows.insert(rows.end(), dataRows.rbegin(), dataRows.rend());
        return rows;
      }
    }
    // When no start fits, the word just before the target becomes a data row and one fewer code
    // row is sought.
    target -= 2;
    dataRows.push_back({target, true});
    --count;
  }
  return {dataRows.rbegin(), dataRows.rend()};
}

std::vector<CodeRow> RowsAround(const MemoryReader& read, uint32_t address, int rowCount, uint32_t* next) {
  // A third of the rows come before the address, e.g. 3 of 10.
  std::vector<CodeRow> rows = RowsBefore(read, address, rowCount / 3);
  uint8_t bytes[kMaxInstructionBytes];
  while (static_cast<int>(rows.size()) < rowCount) {
    read(address, bytes, sizeof bytes);
    rows.push_back({address, false});
    address += Disassemble(bytes, address).length;
  }
  if (next) *next = address;
  return rows;
}

std::string FormatRow(const MemoryReader& read, const CodeRow& row, int width) {
  uint8_t bytes[kMaxInstructionBytes];
  read(row.address, bytes, sizeof bytes);
  if (row.dataWord) return FormatDataWordRow(row.address, static_cast<uint16_t>(bytes[0] << 8 | bytes[1]));
  return FormatCodeRow(row.address, Disassemble(bytes, row.address).text, width);
}

int RowIndexOf(const std::vector<CodeRow>& rows, uint32_t address) {
  // Binary search, so the rows must be ascending by address; -1 when absent.
  auto found = std::lower_bound(rows.begin(), rows.end(), address, [](const CodeRow& row, uint32_t a) { return row.address < a; });
  return found != rows.end() && found->address == address ? static_cast<int>(found - rows.begin()) : -1;
}

}  // namespace fennik

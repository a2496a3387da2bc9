#pragma once
// The rows of the debugger's code view: formatting one row, and finding the instructions that
// lead up to an address, which cannot be decoded backwards directly.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fennik {

// Reads QL memory (bytes that cannot be read come back as zero).
using MemoryReader = std::function<void(uint32_t address, uint8_t* destination, uint32_t length)>;

struct CodeRow {
  uint32_t address = 0;
  bool dataWord = false;  // the word could not be placed in an instruction: shown as DC.W
};

// "%06X " with the address's low 24 bits, then the instruction text with its first tab kept and
// every later tab written as ", ". A row longer than `width` characters (0: no limit) is cut to
// that width with '@' as its last character. The row ends with a line feed.
std::string FormatCodeRow(uint32_t address, const std::string& instructionText, int width = 0);

// A word that back-tracking could not fit into an instruction: "%06X DC.W\t%4X\n".
std::string FormatDataWordRow(uint32_t address, uint16_t word);

// The `count` rows just before `target`: decodes forward from 10 bytes per row before the
// target, starting 0, 2, 4, 6 or 8 bytes into that window, and takes the first start that lands
// exactly on the target. When none does, the word just before the target becomes a data-word
// row and the search repeats one row shorter. Rows are in ascending address order.
std::vector<CodeRow> RowsBefore(const MemoryReader& read, uint32_t target, int count);

// The rows of a code view `rowCount` rows high with `address` on row rowCount / 3: back-tracked
// rows above it, then instructions decoded forward. `next` receives the address after the last.
std::vector<CodeRow> RowsAround(const MemoryReader& read, uint32_t address, int rowCount, uint32_t* next = nullptr);

// The text of a row as FormatCodeRow or FormatDataWordRow gives it.
std::string FormatRow(const MemoryReader& read, const CodeRow& row, int width = 0);

// The index of the row at `address` in rows of ascending addresses (the PC row), or -1.
int RowIndexOf(const std::vector<CodeRow>& rows, uint32_t address);

}  // namespace fennik

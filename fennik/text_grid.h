#pragma once
// The text panes of the debugger's session window: a grid of characters with one colour
// attribute each (the console's TextAttribute), written like a terminal that cuts long lines
// instead of wrapping them. The window draws grids; a script runner prints them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fennik/code_rows.h"
#include "fennik/console.h"
#include "fennik/fennik.h"

namespace fennik {

class TextGrid {
 public:
  TextGrid(int columns = 0, int rows = 0) { Resize(columns, rows); }
  void Resize(int columns, int rows);
  int columns() const { return columns_; }
  int rows() const { return static_cast<int>(text_.size()); }

  // Writes at the current position: characters past the last column are dropped; a tab moves
  // to the next tab stop (none later: ignored); a line feed moves to the next row when the
  // next character arrives, scrolling up at the bottom.
  void Write(std::string_view text, uint8_t attribute = 0);
  void MoveTo(int column, int row);
  void Clear();
  void SetRowAttribute(int row, uint8_t attribute);
  void SetAllAttributes(uint8_t attribute);
  // Positive n scrolls up (rows leave at the top), negative down.
  void Scroll(int n);
  void SetTabStops(std::vector<int> stops) { tabStops_ = std::move(stops); }

  const std::string& Row(int row) const { return text_[static_cast<size_t>(row)]; }
  const std::string& RowAttributes(int row) const { return attributes_[static_cast<size_t>(row)]; }
  // The rows with trailing blanks removed, each ending in a line feed.
  std::string Text() const;

 private:
  int columns_ = 0;
  int column_ = 0, row_ = 0;
  bool pendingNewline_ = false;
  std::vector<int> tabStops_;
  std::vector<std::string> text_, attributes_;
};

// The register pane, 24 columns by 12 rows: D0-D7 and A0-A7 (A7 the active stack pointer),
// the other stack pointer, PC, the SR flags and the last exception's text. Values that changed
// since the last update are drawn in `changedAttribute`; flags only when highlighting.
class RegisterPane {
 public:
  static constexpr int kColumns = 24, kRows = 12;
  RegisterPane() : grid_(kColumns, kRows) {}
  void Update(const RegisterRecord& registers, bool highlight);
  const TextGrid& grid() const { return grid_; }

 private:
  TextGrid grid_;
  std::optional<RegisterRecord> shown_;
};

// The rows of the stack pane from the stack pointer down: a likely return address (an even
// long from 128 to 0xFFFFFF) as "%06X %08X", anything else as the high word "%06X     %04X".
std::vector<std::string> StackRows(const MemoryReader& read, uint32_t stackPointer, int rowCount);

// A code row as the code pane shows it: the first tab filled with blanks up to column 15.
std::string CodePaneText(const std::string& row);

}  // namespace fennik

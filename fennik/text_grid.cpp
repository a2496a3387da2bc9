/*
 * Keeps a fixed-size character grid with a parallel grid of attributes and a cursor, written like
 * a terminal that cuts lines instead of wrapping them. Resize, Scroll and Clear change text_ and
 * attributes_ together, so both always have the same row count and every row is columns_ long.
 * RegisterPane draws the registers into one such grid; on the first update it writes labels and
 * all values, and later it redraws only fields that changed. StackRows and CodePaneText turn
 * memory and code rows into the plain text the panes show.
 */
#include "fennik/text_grid.h"

#include <algorithm>
#include <cstdio>

namespace fennik {

void TextGrid::Resize(int columns, int rows) {
  // Negative sizes become zero.
  columns_ = std::max(0, columns);
  text_.assign(static_cast<size_t>(std::max(0, rows)), std::string(static_cast<size_t>(columns_), ' '));
  attributes_.assign(text_.size(), std::string(static_cast<size_t>(columns_), '\0'));
  column_ = row_ = 0;
  pendingNewline_ = false;
}

void TextGrid::MoveTo(int column, int row) {
  // The column may equal columns_, one past the last cell, where Write drops characters.
  column_ = std::clamp(column, 0, columns_);
  row_ = std::clamp(row, 0, std::max(0, rows() - 1));
  pendingNewline_ = false;
}

void TextGrid::Clear() {
  for (auto& row : text_) row.assign(static_cast<size_t>(columns_), ' ');
  SetAllAttributes(0);
  column_ = row_ = 0;
  pendingNewline_ = false;
}

void TextGrid::SetRowAttribute(int row, uint8_t attribute) {
  if (row < 0 || row >= rows()) return;
  attributes_[static_cast<size_t>(row)].assign(static_cast<size_t>(columns_), static_cast<char>(attribute));
}

void TextGrid::SetAllAttributes(uint8_t attribute) {
  for (int row = 0; row < rows(); ++row) SetRowAttribute(row, attribute);
}

void TextGrid::Scroll(int n) {
  if (rows() == 0 || n == 0) return;
  const std::string blank(static_cast<size_t>(columns_), ' '), plain(static_cast<size_t>(columns_), '\0');
  // The grid moves one row per step, so |n| at or above rows() leaves it blank; the cursor does
  // not move.
  for (int i = 0; i < std::abs(n); ++i) {
    if (n > 0) {
      text_.erase(text_.begin());
      attributes_.erase(attributes_.begin());
      text_.push_back(blank);
      attributes_.push_back(plain);
    } else {
      text_.pop_back();
      attributes_.pop_back();
      text_.insert(text_.begin(), blank);
      attributes_.insert(attributes_.begin(), plain);
    }
  }
}

void TextGrid::Write(std::string_view text, uint8_t attribute) {
  // With no rows there is no text_[row_] to write into.
  if (rows() == 0) return;
  for (char c : text) {
    // Writing "AB\n" leaves the cursor after B with a newline pending; a later "C" moves to column
    // 0 of the next row, scrolling on the last, so a trailing newline never scrolls in an empty
    // row.
    if (c == '\n' || pendingNewline_) {
      // A line feed takes effect when the next character (or line feed) arrives.
      if (pendingNewline_) {
        column_ = 0;
        if (row_ + 1 >= rows()) Scroll(1);
        else ++row_;
      }
      pendingNewline_ = c == '\n';
      if (pendingNewline_) continue;
    }
    // Characters past the last column are dropped, but the column still advances.
    auto put = [&](char ch) {
      if (column_ < columns_) {
        text_[static_cast<size_t>(row_)][static_cast<size_t>(column_)] = ch;
        attributes_[static_cast<size_t>(row_)][static_cast<size_t>(column_)] = static_cast<char>(attribute);
      }
      ++column_;
    };
    if (c == '\t') {
      // The next stop must lie strictly right of the cursor: with stops {15}, a tab at column 6
      // writes 9 blanks; with no later stop the tab is skipped.
      auto stop = std::find_if(tabStops_.begin(), tabStops_.end(), [&](int s) { return s > column_; });
      if (stop == tabStops_.end()) continue;
      while (column_ < *stop) put(' ');
      continue;
    }
    put(c);
  }
}

std::string TextGrid::Text() const {
  std::string out;
  for (const std::string& row : text_) {
    // An all-blank row gives just "\n".
    size_t end = row.find_last_not_of(' ');
    out += end == std::string::npos ? std::string() : row.substr(0, end + 1);
    out += '\n';
  }
  return out;
}

namespace {

uint32_t ActiveStackPointer(const RegisterRecord& r) { return (r.sr & 0x2000) ? r.ssp : r.usp; }
uint32_t OtherStackPointer(const RegisterRecord& r) { return (r.sr & 0x2000) ? r.usp : r.ssp; }

}  // namespace

void RegisterPane::Update(const RegisterRecord& registers, bool highlight) {
  // Every cell goes back to attribute 0, so red from the previous update disappears.
  grid_.SetAllAttributes(0);
  const bool first = !shown_;
  // On the first update `before` equals the new values, so no field counts as changed.
  const RegisterRecord before = shown_.value_or(registers);
  const bool sChanged = ((before.sr ^ registers.sr) & 0x2000) != 0;
  // Without highlighting, changed values are still rewritten, but in the normal colour.
  const uint8_t changed = highlight ? kTextRed : kTextNormal;
  char buffer[16];
  auto value = [&](int column, int row, uint32_t now, bool differs) {
    if (!first && !differs) return;
    std::snprintf(buffer, sizeof buffer, "%08X", now);
    grid_.MoveTo(column, row);
    grid_.Write(buffer, first ? uint8_t{kTextNormal} : changed);
  };
  if (first) {
    grid_.Clear();
    for (int i = 0; i < 8; ++i) {
      std::snprintf(buffer, sizeof buffer, "D%d", i);
      grid_.MoveTo(0, i);
      grid_.Write(buffer);
      std::snprintf(buffer, sizeof buffer, "A%d", i);
      grid_.MoveTo(13, i);
      grid_.Write(buffer);
    }
    grid_.MoveTo(0, 10);
    grid_.Write("PC");
    grid_.MoveTo(13, 10);
    grid_.Write("SR");
  }
  for (int i = 0; i < 8; ++i) value(3, i, registers.d[i], registers.d[i] != before.d[i]);
  for (int i = 0; i < 7; ++i) value(16, i, registers.a[i], registers.a[i] != before.a[i]);
  // A7 is redrawn whenever the S bit flips, even with an equal value, because it then names the
  // other stack.
  value(16, 7, ActiveStackPointer(registers), sChanged || ActiveStackPointer(registers) != ActiveStackPointer(before));
  if (first || sChanged) {
    grid_.MoveTo(12, 8);
    // With S set, row 8 is labelled "USP " because A7 already shows the supervisor stack.
    grid_.Write((registers.sr & 0x2000) ? "USP " : "SSP ");
  }
  value(16, 8, OtherStackPointer(registers), sChanged || OtherStackPointer(registers) != OtherStackPointer(before));
  // PC is rewritten on every update and is never coloured.
  std::snprintf(buffer, sizeof buffer, "%08X", registers.pc);
  grid_.MoveTo(3, 10);
  grid_.Write(buffer);
  // T S I X N Z V C in columns 16-23.
  static constexpr struct { char letter; uint16_t mask; } kFlags[] = {
      {'T', 0x8000}, {'S', 0x2000}, {'I', 0x0700}, {'X', 0x10}, {'N', 0x08}, {'Z', 0x04}, {'V', 0x02}, {'C', 0x01}};
  for (int i = 0; i < 8; ++i) {
    const auto& flag = kFlags[i];
    char shown = (registers.sr & flag.mask) ? flag.letter : '-';
    if (flag.letter == 'I') shown = (registers.sr & 0x0700) ? static_cast<char>('0' + ((registers.sr >> 8) & 7)) : '-';
    const bool flagChanged = !first && ((registers.sr ^ before.sr) & flag.mask) != 0;
    grid_.MoveTo(16 + i, 10);
    grid_.Write(std::string(1, shown), highlight && flagChanged ? kTextRed : kTextNormal);
  }
  // Row 11 is blanked first so shorter exception text leaves no remains; longer text is cut at 24
  // columns.
  grid_.MoveTo(0, 11);
  grid_.Write(std::string(kColumns, ' '));
  grid_.MoveTo(0, 11);
  if (registers.exceptionText) grid_.Write(registers.exceptionText);
  shown_ = registers;
  // The stored copy drops the text pointer; comparisons never use it.
  shown_->exceptionText = nullptr;
}

std::vector<std::string> StackRows(const MemoryReader& read, uint32_t stackPointer, int rowCount) {
  std::vector<std::string> rows;
  uint32_t address = stackPointer;
  char buffer[32];
  for (int i = 0; i < rowCount; ++i) {
    uint8_t bytes[4] = {};
    read(address, bytes, 4);
    const uint32_t value = static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
    // Odd values, values above 24 bits and values below 128 are shown as their high word and
    // advance 2. For example, bytes 00 00 00 10 give "0000", and the next row starts 2 bytes on;
    // bytes 00 00 12 34 give "00001234" and advance 4.
    if ((value & 1) || value > 0xFFFFFF || value < 128) {
      std::snprintf(buffer, sizeof buffer, "%06X     %04X", address & 0xFFFFFF, value >> 16);
      address += 2;
    } else {
      std::snprintf(buffer, sizeof buffer, "%06X %08X", address & 0xFFFFFF, value);
      address += 4;
    }
    rows.emplace_back(buffer);
  }
  return rows;
}

std::string CodePaneText(const std::string& row) {
  // One 256-column row with a stop at column 15 replaces the first tab with blanks.
  TextGrid grid(256, 1);
  grid.SetTabStops({15});
  std::string text = row;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  grid.Write(text);
  std::string out = grid.Row(0);
  // Trailing blanks are cut; an all-blank row becomes empty.
  out.erase(out.find_last_not_of(' ') == std::string::npos ? 0 : out.find_last_not_of(' ') + 1);
  return out;
}

}  // namespace fennik

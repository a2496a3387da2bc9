/*
 * Keeps the console as a deque of lines, each character paired with its colour attribute. Write
 * defers each line feed until the next character, Clear empties everything, and Text joins the
 * lines back together.
 */
#include "fennik/console.h"

namespace fennik {

void Console::Write(std::string_view text, uint8_t attribute) {
  for (char c : text) {
    if (c == '\n') {
      // A line feed that follows another one, or comes first, creates the line it ends. For
      // "a\n\nb" this gives the lines "a", "" and "b".
      if (pendingNewline_ || lines_.empty()) lines_.emplace_back();
      pendingNewline_ = true;
      continue;
    }
    if (pendingNewline_ || lines_.empty()) {
      lines_.emplace_back();
      pendingNewline_ = false;
      while (lines_.size() > kMaxLines) lines_.pop_front();
    }
    lines_.back().text += c;
    lines_.back().attributes += static_cast<char>(attribute);
  }
}

void Console::Clear() {
  lines_.clear();
  pendingNewline_ = false;
}

std::string Console::Text() const {
  std::string text;
  for (size_t i = 0; i < lines_.size(); ++i) {
    text += lines_[i].text;
    // A line feed is written after the last line only while one is pending.
    if (i + 1 < lines_.size() || pendingNewline_) text += '\n';
  }
  return text;
}

}  // namespace fennik

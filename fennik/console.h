#pragma once
// The debugger's console: the text that commands print, kept between sessions, with one
// colour attribute per character (0 normal, 1 red, 2 grey). A line feed takes effect when the
// next character arrives, so text ending with one leaves no empty line behind.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace fennik {

enum TextAttribute : uint8_t { kTextNormal = 0, kTextRed = 1, kTextGrey = 2 };

struct ConsoleLine {
  std::string text;
  std::string attributes;  // one TextAttribute per character of text
};

class Console {
 public:
  static constexpr size_t kMaxLines = 1000;

  void Write(std::string_view text, uint8_t attribute = kTextNormal);
  void Clear();

  const std::deque<ConsoleLine>& lines() const { return lines_; }
  // Everything written, lines joined with line feeds (a pending line feed included).
  std::string Text() const;

 private:
  std::deque<ConsoleLine> lines_;
  bool pendingNewline_ = false;
};

}  // namespace fennik

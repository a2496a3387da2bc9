#pragma once
// ASCII upper case, independent of the host's locale: QDOS names and the emulator's own
// keywords compare without regard to case in ASCII only (other QL characters are left alone).
#include <string>
#include <string_view>

namespace tarvel {

constexpr char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

}  // namespace tarvel

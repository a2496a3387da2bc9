#include "filesys/qdos_names.h"

#include <array>

namespace tarvel {
namespace {

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// The nine characters Windows hosts forbid in names; '/' is also ours.
bool IsForbiddenCharacter(unsigned char c) {
  switch (c) {
    case ':': case '>': case '<': case '|': case '"': case '\\': case '/': case '?': case '*':
      return true;
    default:
      return false;
  }
}

// Characters written as themselves inside a "!" run. Space ends a run and "!" starts one, so
// both are written as codes; so is everything outside printable ASCII.
bool IsLiteral(unsigned char c) { return c >= 0x22 && c <= 0x7F && !IsForbiddenCharacter(c); }

bool NeedsEncoding(std::string_view name) {
  if (name.front() == ' ' || name.back() == ' ') return true;
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || IsForbiddenCharacter(c)) return true;
  }
  return false;
}

// Device names Windows hosts reserve in every folder.
bool IsReservedDeviceName(std::string_view name) {
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
    if (EqualIgnoringCase(name, device)) return true;
  }
  if (name.size() == 4 && name[3] >= '1' && name[3] <= '9') {
    auto stem = name.substr(0, 3);
    return EqualIgnoringCase(stem, "COM") || EqualIgnoringCase(stem, "LPT");
  }
  return false;
}

// Names that would be read back as something else: the folder itself or its parent (they
// would leave the drive's folder), and names that look like this mapping's own host forms.
bool IsAmbiguousName(std::string_view name) {
  return name == "." || name == ".." || EqualIgnoringCase(name, kHostNameEmpty) ||
         StartsWithIgnoringCase(name, kHostNameEncodedPrefix);
}

std::string Encode(std::string_view name) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out(kHostNameEncodedPrefix);
  bool previousLiteral = false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (IsLiteral(c)) {
      if (!previousLiteral) out += '!';
      out += static_cast<char>(c);
      previousLiteral = true;
      continue;
    }
    if (i != 0) out += ' ';
    if (c >= 0x10) out += kDigits[c >> 4];
    out += kDigits[c & 0x0F];
    previousLiteral = false;
  }
  return out;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Decode(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '!') {
      // A literal run lasts until a space (which separates it from the next code) or the end.
      ++i;
      while (i < text.size() && text[i] != ' ') out += text[i++];
      if (i < text.size()) ++i;
      continue;
    }
    int high = HexDigitValue(c);
    if (high < 0) {
      // Not a form this mapping writes (a stray space, lower case, a renamed file): keep the
      // character rather than lose it.
      if (c != ' ') out += c;
      ++i;
      continue;
    }
    int value = high;
    ++i;
    if (i < text.size()) {
      int low = HexDigitValue(text[i]);
      if (low >= 0) {
        value = value * 16 + low;
        ++i;
      }
    }
    out += static_cast<char>(value);
    if (i < text.size() && text[i] == ' ') ++i;
  }
  return out;
}

}  // namespace

std::string QdosToHostName(std::string_view qdosName) {
  if (qdosName.size() > kQdosNameMax) qdosName = qdosName.substr(0, kQdosNameMax);
  if (qdosName.empty()) return std::string(kHostNameEmpty);
  if (NeedsEncoding(qdosName) || IsAmbiguousName(qdosName)) return Encode(qdosName);
  if (IsReservedDeviceName(qdosName)) {
    std::string out(kHostNameEncodedPrefix);
    out += '!';
    out += qdosName;
    return out;
  }
  return std::string(qdosName);
}

std::string HostToQdosName(std::string_view hostName) {
  if (EqualIgnoringCase(hostName, kHostNameEmpty)) return {};
  if (StartsWithIgnoringCase(hostName, kHostNameEncodedPrefix)) {
    return Decode(hostName.substr(kHostNameEncodedPrefix.size()));
  }
  return std::string(hostName);
}

std::string QdosPartsToHostPath(std::span<const std::string_view> parts) {
  std::string path;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) path += kHostSeparator;
    path += QdosToHostName(parts[i]);
  }
  return path;
}

}  // namespace tarvel

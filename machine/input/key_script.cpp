/*
 * Turns a key-script text into a timed list of host key events and plays them back. ParseKeyScript
 * walks the text once and hands plain characters and braced names to CScriptBuilder. The builder
 * turns each one into modifier-down, key-down, key-up and modifier-up events on a millisecond
 * clock that only moves forward. When the layout has no key for a character, it records a
 * character event instead. The first malformed construct stops parsing with an error. CKeyTypist
 * later passes the events, in order, to CQlKeyboard as emulated time reaches each timestamp.
 */
#include "machine/input/key_script.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "support/ascii.h"

namespace tarvel {

namespace {

// Pairs an upper-case brace name with its host key; several names share one key.
struct NamedKey {
  const char* name;
  HostKey key;
};

// Matched against the upper-cased brace name, so {enter} and {Enter} both give Return. LBRACE,
// RBRACE and WAIT are handled separately in ParseKeyScript.
constexpr NamedKey kNamedKeys[] = {
    {"ENTER", HostKey::Return}, {"RETURN", HostKey::Return}, {"TAB", HostKey::Tab},
    {"ESC", HostKey::Escape}, {"ESCAPE", HostKey::Escape}, {"SPACE", HostKey::Space},
    {"BACKSPACE", HostKey::Backspace}, {"DEL", HostKey::Delete}, {"DELETE", HostKey::Delete},
    {"INSERT", HostKey::Insert}, {"HOME", HostKey::Home}, {"END", HostKey::End},
    {"PGUP", HostKey::PageUp}, {"PAGEUP", HostKey::PageUp}, {"PGDN", HostKey::PageDown},
    {"PAGEDOWN", HostKey::PageDown}, {"UP", HostKey::Up}, {"DOWN", HostKey::Down},
    {"LEFT", HostKey::Left}, {"RIGHT", HostKey::Right}, {"CAPSLOCK", HostKey::CapsLock},
    {"SCROLLLOCK", HostKey::ScrollLock},
    {"F1", HostKey::F1}, {"F2", HostKey::F2}, {"F3", HostKey::F3}, {"F4", HostKey::F4},
    {"F5", HostKey::F5}, {"F6", HostKey::F6}, {"F7", HostKey::F7}, {"F8", HostKey::F8},
    {"F9", HostKey::F9}, {"F10", HostKey::F10}, {"F11", HostKey::F11}, {"F12", HostKey::F12},
};

// Reads one UTF-8 code point at i and moves i past it. A continuation or invalid lead byte, a
// sequence cut off by the end of the text, or a lead byte followed by a non-continuation byte
// yields the first byte as its own value and advances by one.
char32_t DecodeOne(std::string_view text, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t first = byte(i);
  int length = first < 0x80 ? 1 : (first & 0xE0) == 0xC0 ? 2 : (first & 0xF0) == 0xE0 ? 3
                                 : (first & 0xF8) == 0xF0 ? 4 : 0;
  if (length <= 1 || i + length > text.size()) {
    ++i;
    return first;
  }
  // Keeps the lead byte's payload bits: 0x7F >> 2 = 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
  char32_t value = first & (0x7F >> length);
  for (int k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return first;
    }
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  i += length;
  return value;
}

class CScriptBuilder {
 public:
  explicit CScriptBuilder(const IHostLayout& layout) : layout_(layout) {}

  // Presses the modifiers, then the key, releases them in reverse order.
  void Stroke(HostKey key, const std::vector<HostKey>& modifiers) {
    for (HostKey m : modifiers) Add(TimedKeyEvent::Kind::Down, m);
    Add(TimedKeyEvent::Kind::Down, key);
    // Example: from time 0, modifiers and key go down at 0, all come up at 40, and the next stroke
    // starts at 80.
    time_ += kScriptKeyHoldMs;
    Add(TimedKeyEvent::Kind::Up, key);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) Add(TimedKeyEvent::Kind::Up, *it);
    time_ += kScriptKeyGapMs;
  }

  // A character through the layout's keys; one that no key types arrives as a character.
  void Character(char32_t c, std::vector<HostKey> modifiers) {
    const HostKeyStroke stroke = layout_.StrokeFor(c);
    if (stroke.key == HostKey::None) {
      script_.events.push_back({time_, TimedKeyEvent::Kind::Character, HostKey::None, c});
      // A character event takes a full hold and gap, so it spaces the script like a stroke. Any
      // modifiers are ignored on this path.
      time_ += kScriptKeyHoldMs + kScriptKeyGapMs;
      return;
    }
    // Adds SHIFT only if left Shift isn't already listed, so {SHIFT+A} presses it once. Modifiers
    // is a copy, so the caller's list is unchanged.
    if (stroke.shift && std::find(modifiers.begin(), modifiers.end(), HostKey::ShiftLeft) == modifiers.end())
      modifiers.push_back(HostKey::ShiftLeft);
    Stroke(stroke.key, modifiers);
  }

  // Lets ParseKeyScript reject modifiers on a character the layout cannot reach.
  bool CanType(char32_t c) const { return layout_.StrokeFor(c).key != HostKey::None; }

  void Wait(uint64_t ms) { time_ += ms; }

  KeyScript Finish() {
    // The duration includes the gap after the last key. The script is moved out, so only the first
    // call returns its events.
    script_.durationMs = time_;
    return std::move(script_);
  }

 private:
  void Add(TimedKeyEvent::Kind kind, HostKey key) { script_.events.push_back({time_, kind, key, 0}); }

  const IHostLayout& layout_;
  KeyScript script_;
  uint64_t time_ = 0;
};

// Positions are 1-based byte offsets: an error at byte 0 reads " at position 1".
std::string At(size_t position) { return " at position " + std::to_string(position + 1); }

}  // namespace

std::optional<KeyScript> ParseKeyScript(std::string_view text, const IHostLayout& layout,
                                        std::string& error) {
  CScriptBuilder builder(layout);
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '{') {
      const size_t start = i;
      const char32_t c = DecodeOne(text, i);
      // Carriage returns are dropped, so a CR LF line end types one ENTER from the LF.
      if (c == '\r') continue;
      // Tab and line feed go to the layout (CUsLayout gives them Tab and Return); any other
      // control character fails the parse.
      if (c < 0x20 && c != '\n' && c != '\t') {
        error = "Control character in key script" + At(start);
        return std::nullopt;
      }
      builder.Character(c, {});
      continue;
    }
    const size_t open = i;
    const size_t close = text.find('}', open + 1);
    const size_t nextOpen = text.find('{', open + 1);
    // A '{' before the next '}' counts as unclosed, so braces don't nest and "{a{b}" fails at
    // position 1. A lone '}' outside braces is typed as a character.
    if (close == std::string_view::npos || (nextOpen != std::string_view::npos && nextOpen < close)) {
      error = "Unclosed '{' in key script" + At(open);
      return std::nullopt;
    }
    const std::string_view body = text.substr(open + 1, close - open - 1);
    i = close + 1;
    const std::string name = AsciiUpper(body);
    if (name.empty()) {
      error = "Empty key name in key script" + At(open);
      return std::nullopt;
    }
    // WAIT must stand alone or be followed by a space; {WAITX} is looked up as a key name and
    // fails.
    if (name.rfind("WAIT", 0) == 0 && (name.size() == 4 || name[4] == ' ')) {
      std::string_view number = std::string_view(name).substr(4);
      while (!number.empty() && number.front() == ' ') number.remove_prefix(1);
      uint64_t ms = 0;
      const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), ms);
      // After the spaces, only decimal digits may follow, up to 3600000; "{WAIT}" and "{WAIT 5s}"
      // both fail.
      if (number.empty() || ec != std::errc() || end != number.data() + number.size() || ms > 3600000) {
        error = "Bad pause \"{" + std::string(body) + "}\" in key script" + At(open) +
                " (expected {WAIT milliseconds}, at most 3600000)";
        return std::nullopt;
      }
      builder.Wait(ms);
      continue;
    }
    // Modifiers joined with '+', then the key: a name or a single character.
    std::vector<HostKey> modifiers;
    std::string_view rest = body;
    std::string keyPart;
    while (true) {
      // The search starts at 1 so that a leading '+' belongs to the key. "CTRL++" yields modifier
      // CTRL and key part "+". "{CTRL+}" leaves an empty key part and fails below.
      const size_t plus = rest.find('+', 1);  // "{+}" and "{CTRL++}" type the plus sign
      if (plus == std::string_view::npos) {
        keyPart = std::string(rest);
        break;
      }
      const std::string modifier = AsciiUpper(rest.substr(0, plus));
      if (modifier == "CTRL" || modifier == "CONTROL") modifiers.push_back(HostKey::ControlLeft);
      else if (modifier == "SHIFT") modifiers.push_back(HostKey::ShiftLeft);
      else if (modifier == "ALT") modifiers.push_back(HostKey::AltLeft);
      else {
        error = "Unknown modifier \"" + std::string(rest.substr(0, plus)) + "\" in key script" + At(open);
        return std::nullopt;
      }
      rest = rest.substr(plus + 1);
    }
    const std::string keyName = AsciiUpper(keyPart);
    HostKey key = HostKey::None;
    for (const NamedKey& named : kNamedKeys) {
      if (keyName == named.name) key = named.key;
    }
    if (key != HostKey::None) {
      builder.Stroke(key, modifiers);
      continue;
    }
    if (keyName == "LBRACE" || keyName == "RBRACE") {
      builder.Character(keyName == "LBRACE" ? '{' : '}', modifiers);
      continue;
    }
    size_t k = 0;
    const char32_t c = keyPart.empty() ? 0 : DecodeOne(keyPart, k);
    // The key part must be exactly one code point. With modifiers the layout must also have a key
    // for it, because a character event cannot carry modifiers.
    if (keyPart.empty() || k != keyPart.size() || (!modifiers.empty() && !builder.CanType(c))) {
      error = "Unknown key name \"" + std::string(body) + "\" in key script" + At(open);
      return std::nullopt;
    }
    // A single character with modifiers: its key, so that {CTRL+C} is CTRL and C.
    if (!modifiers.empty() && c >= 'A' && c <= 'Z') {
      // Relies on HostKey::A..Z being consecutive. An upper-case letter is stroked without SHIFT;
      // a lower-case one goes through Character, which in CUsLayout reaches the same unshifted
      // key.
      builder.Stroke(static_cast<HostKey>(static_cast<int>(HostKey::A) + (c - 'A')), modifiers);
    } else {
      builder.Character(c, modifiers);
    }
  }
  return builder.Finish();
}

void CKeyTypist::Advance(uint64_t nowMs) {
  if (!startMs_) startMs_ = nowMs;
  // The first call fixes the start, so events stamped 0 go out at once. Several events may go out
  // in one call if time jumped.
  const uint64_t elapsed = nowMs - *startMs_;
  while (next_ < script_.events.size() && script_.events[next_].timeMs <= elapsed) {
    const TimedKeyEvent& event = script_.events[next_++];
    switch (event.kind) {
      case TimedKeyEvent::Kind::Down: keyboard_.ProcessKeyDown(event.key); break;
      case TimedKeyEvent::Kind::Up: keyboard_.ProcessKeyUp(event.key); break;
      // OnChar acts only on characters above 127 with a repeat count of 1.
      case TimedKeyEvent::Kind::Character: keyboard_.OnChar(event.character, 1); break;
    }
  }
}

}  // namespace tarvel

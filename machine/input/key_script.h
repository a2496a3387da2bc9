#pragma once
// Typing through the emulated keyboard from a script, for the headless runner.
//
// A script is plain text typed key by key, with names in braces:
//   {ENTER} {TAB} {ESC} {SPACE} {BACKSPACE} {DELETE} {INSERT} {HOME} {END} {PGUP} {PGDN}
//   {UP} {DOWN} {LEFT} {RIGHT} {CAPSLOCK} {F1} .. {F12} {LBRACE} {RBRACE}
//   {CTRL+X} {SHIFT+F1} {ALT+A} {CTRL+ALT+7}   modifiers joined with '+' to a key or character
//   {WAIT 500}                                 a pause in milliseconds of emulated time
// A line feed in the text types ENTER. Each key is held briefly and released before the next,
// so that the QL never sees the host's auto-repeat.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/input/keyboard.h"

namespace tarvel {

struct TimedKeyEvent {
  enum class Kind { Down, Up, Character };
  uint64_t timeMs = 0;  // from the start of typing
  Kind kind = Kind::Down;
  HostKey key = HostKey::None;
  char32_t character = 0;  // Kind::Character: a character no key types in the layout
};

struct KeyScript {
  std::vector<TimedKeyEvent> events;
  uint64_t durationMs = 0;
};

// How long a key is held and how long the keyboard rests after it.
inline constexpr uint64_t kScriptKeyHoldMs = 40;
inline constexpr uint64_t kScriptKeyGapMs = 40;

// Parses the script (UTF-8) with the keys of the layout. On a malformed script returns nothing
// and sets the error to a message naming the fault and its position.
std::optional<KeyScript> ParseKeyScript(std::string_view text, const IHostLayout& layout,
                                        std::string& error);

// Feeds a parsed script to the keyboard as emulated time passes.
class CKeyTypist {
 public:
  CKeyTypist(CQlKeyboard& keyboard, KeyScript script)
      : keyboard_(keyboard), script_(std::move(script)) {}

  // Delivers every event due by the emulated time (milliseconds of the session); the first
  // call starts the script.
  void Advance(uint64_t nowMs);
  bool Finished() const { return next_ >= script_.events.size(); }

 private:
  CQlKeyboard& keyboard_;
  KeyScript script_;
  size_t next_ = 0;
  std::optional<uint64_t> startMs_;
};

}  // namespace tarvel

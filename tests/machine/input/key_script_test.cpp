// Key scripts: parsing text with named keys into timed key events, and typing them.
#include "machine/input/key_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvel::test {
namespace {

using Kind = TimedKeyEvent::Kind;

// The events as text, e.g. "v12 ^12" (v down, ^ up, c character), times left out.
std::string Keys(const KeyScript& script) {
  std::string out;
  for (const TimedKeyEvent& e : script.events) {
    if (!out.empty()) out += ' ';
    out += e.kind == Kind::Down ? 'v' : e.kind == Kind::Up ? '^' : 'c';
    // Character events print their code point rather than a key, so e-acute shows as c233.
    out += std::to_string(e.kind == Kind::Character ? static_cast<int>(e.character)
                                                    : static_cast<int>(e.key));
  }
  return out;
}

// Builds the expected text of one keystroke: modifiers go down in the order given, then the key
// goes down and up, then the modifiers come up in reverse. For example, Stroke({ctrl, alt},
// Digit7) presses ctrl, alt, 7, then releases 7, alt, ctrl.
std::string Stroke(std::initializer_list<HostKey> modifiers, HostKey key) {
  std::string out;
  for (HostKey m : modifiers) out.append("v").append(std::to_string(static_cast<int>(m))).append(" ");
  out.append("v").append(std::to_string(static_cast<int>(key))).append(" ^").append(std::to_string(static_cast<int>(key)));
  for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it)
    out.append(" ^").append(std::to_string(static_cast<int>(*it)));
  return out;
}

// Key names ignore case. A character that needs shift on the US layout gains it, even inside a
// named chord, so {ALT+!} is alt, shift, 1. The character after a '+' is taken literally, so
// {CTRL++} is ctrl plus a shifted '='. Braces are typed as {LBRACE} or a bare '}'. A pause or an
// empty script gives no events.
TEST(KeyScript, TextAndNamedKeysBecomeKeyStrokes) {
  CUsLayout layout;
  const HostKey shift = HostKey::ShiftLeft, ctrl = HostKey::ControlLeft, alt = HostKey::AltLeft;
  struct Case {
    const char* script;
    std::string expected;
  };
  const Case cases[] = {
      {"a", Stroke({}, HostKey::A)},
      {"A", Stroke({shift}, HostKey::A)},
      {"*", Stroke({shift}, HostKey::Digit8)},
      {"{ENTER}", Stroke({}, HostKey::Return)},
      {"{enter}", Stroke({}, HostKey::Return)},
      {"\n", Stroke({}, HostKey::Return)},
      {"{F1}", Stroke({}, HostKey::F1)},
      {"{F10}", Stroke({}, HostKey::F10)},
      {"{CTRL+C}", Stroke({ctrl}, HostKey::C)},
      {"{ctrl+c}", Stroke({ctrl}, HostKey::C)},
      {"{SHIFT+F1}", Stroke({shift}, HostKey::F1)},
      {"{CTRL+ALT+7}", Stroke({ctrl, alt}, HostKey::Digit7)},
      {"{ALT+!}", Stroke({alt, shift}, HostKey::Digit1)},
      {"{+}", Stroke({shift}, HostKey::Equal)},
      {"{CTRL++}", Stroke({ctrl, shift}, HostKey::Equal)},
      {"{LBRACE}", Stroke({shift}, HostKey::BracketLeft)},
      {"}", Stroke({shift}, HostKey::BracketRight)},
      {"\xC3\xA9", "c233"},  // no US key types e-acute: it arrives as a character
      {"{WAIT 100}", ""},
      {"", ""},
  };
  // Every case must parse; the error text is shown if one does not.
  for (const Case& c : cases) {
    std::string error;
    const auto script = ParseKeyScript(c.script, layout, error);
    ASSERT_TRUE(script.has_value()) << c.script << ": " << error;
    EXPECT_EQ(Keys(*script), c.expected) << c.script;
  }
}

// "a{WAIT 500}B" gives six events: a down at 0 and up after the hold. Then, after the gap and the
// 500 ms pause, shift and B go down together and come up together after another hold.
TEST(KeyScript, KeysAreHeldBrieflyAndPausesDelay) {
  CUsLayout layout;
  std::string error;
  const auto script = ParseKeyScript("a{WAIT 500}B", layout, error);
  ASSERT_TRUE(script.has_value()) << error;
  std::vector<uint64_t> times;
  for (const TimedKeyEvent& e : script->events) times.push_back(e.timeMs);
  // One stroke takes the hold plus the gap, so B starts at stroke + 500.
  const uint64_t stroke = kScriptKeyHoldMs + kScriptKeyGapMs;
  const uint64_t b = stroke + 500;
  EXPECT_EQ(times, (std::vector<uint64_t>{0, kScriptKeyHoldMs, b, b, b + kScriptKeyHoldMs,
                                          b + kScriptKeyHoldMs}));
  // The script lasts until one full stroke after B starts, so the trailing gap is included.
  EXPECT_EQ(script->durationMs, b + stroke);
}

// Positions count characters from 1 and point at the '{' or character at fault. In "{F1{F2}" a
// second '{' before any '}' leaves the first one unclosed. In "{CTRL+}" a '+' with nothing after
// it makes the whole text a key name. Pauses are refused when missing, not a number, negative, or
// above 3600000.
TEST(KeyScript, MalformedScriptsGiveAClearError) {
  CUsLayout layout;
  struct Case {
    const char* script;
    const char* error;
  };
  const Case cases[] = {
      {"PRINT {ENTER", "Unclosed '{' in key script at position 7"},
      {"{F1{F2}", "Unclosed '{' in key script at position 1"},
      {"ab{FOO}", "Unknown key name \"FOO\" in key script at position 3"},
      {"{}", "Empty key name in key script at position 1"},
      {"{HYPER+A}", "Unknown modifier \"HYPER\" in key script at position 1"},
      {"{CTRL+}", "Unknown key name \"CTRL+\" in key script at position 1"},
      {"{WAIT}", "Bad pause \"{WAIT}\" in key script at position 1 (expected {WAIT milliseconds}, at most 3600000)"},
      {"{WAIT x}", "Bad pause \"{WAIT x}\" in key script at position 1 (expected {WAIT milliseconds}, at most 3600000)"},
      {"{WAIT -5}", "Bad pause \"{WAIT -5}\" in key script at position 1 (expected {WAIT milliseconds}, at most 3600000)"},
      {"{WAIT 99999999999}", "Bad pause \"{WAIT 99999999999}\" in key script at position 1 (expected {WAIT milliseconds}, at most 3600000)"},
      {"a\x01", "Control character in key script at position 2"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseKeyScript(c.script, layout, error).has_value()) << c.script;
    EXPECT_EQ(error, c.error) << c.script;
  }
}

// A machine whose session is always running and never paused, whose memory reads as 0, and whose
// interrupt requests are ignored. The keyboard can therefore queue keys without a QL behind it.
struct PlainMachine : IKeyboardMachine {
  bool SessionRunning() const override { return true; }
  bool Paused() const override { return false; }
  uint8_t PeekByte(uint32_t) const override { return 0; }
  void RequestNonMaskableInterrupt() override {}
};

TEST(KeyTypist, TypesALineAsTheQlWouldReceiveIt) {
  PlainMachine machine;
  CUsLayout layout;
  CQlKeyboard keyboard(machine, layout);
  std::string error;
  auto script = ParseKeyScript("PRINT 6*7,\"x\"{ENTER}", layout, error);
  ASSERT_TRUE(script.has_value()) << error;
  CKeyTypist typist(keyboard, std::move(*script));
  // Frames of 20 ms from an arbitrary session time; the QL polls once per frame.
  std::vector<IpcKeyEntry> keys;
  bool heldSeen = false;
  // The bound of 10000 stops a typist that never finishes after 250 frames.
  for (uint64_t now = 5000; !typist.Finished() && now < 10000; now += 20) {
    typist.Advance(now);
    // This records that a key was held down on at least one frame.
    heldSeen = heldSeen || keyboard.KeyHeld();
    while (keyboard.KeysWaiting() > 0) keys.push_back(keyboard.TakeKey());
  }
  EXPECT_TRUE(typist.Finished());
  EXPECT_TRUE(heldSeen);
  std::string words;
  // Each entry becomes its word as a character, or '|' when the word is 0.
  for (const IpcKeyEntry& k : keys) words += k.word != 0 ? static_cast<char>(k.word) : '|';
  EXPECT_EQ(words, "PRINT|6*7,\"x\"|");  // Space and Enter carry no word
  // There are 14 entries: five for PRINT, a space, three for 6*7, the comma, three for "x", and
  // Enter.
  ASSERT_EQ(keys.size(), 14u);
  EXPECT_EQ(keys[0].modifiers, kQlShift);   // P
  EXPECT_EQ(keys[5].keyCode, kQlKeySpace);
  EXPECT_EQ(keys[7].modifiers, kQlShift);   // *
  EXPECT_EQ(keys[9].keyCode, 3);            // ',' has no key of its own on the QL
  EXPECT_EQ(keys[13].keyCode, kQlKeyEnter);
  // Once the script has finished, no key is held.
  EXPECT_FALSE(keyboard.KeyHeld());
  // Every host key was released again.
  for (int row = 0; row < 8; ++row) EXPECT_EQ(keyboard.KeyboardRow(row), 0);
}

}  // namespace
}  // namespace tarvel::test

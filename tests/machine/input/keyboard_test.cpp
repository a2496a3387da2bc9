// The keyboard input: host keys to key queue entries, the KEYROW matrix, paste, the special
// key combinations, the One Per Desk keyboard, and the queue as the IPC reads it.
#include "machine/input/keyboard.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "machine/chips/ipc.h"
#include "machine/input/joystick.h"

namespace tarvel::test {
namespace {

struct FakeKeyboardMachine : IKeyboardMachine {
  // The defaults describe a running, unpaused session whose window has focus. Every other mode
  // flag starts off, and each test turns on only the mode it exercises.
  bool session = true, paused = false, active = true, opd = false, nonStandard = false;
  bool smsq = false, minerva = false, hostScroll = false;
  KeyboardPatch tables;
  std::vector<uint8_t> memory = std::vector<uint8_t>(0x40000, 0);
  uint8_t mouse = 0;
  // Each counter is bumped by its matching override, so tests can assert how often the keyboard
  // asked for full screen, a screenshot, the debugger, a pause or a Scroll Lock press.
  int interrupts = 0, fullScreen = 0, screenshots = 0, debugger = 0, pauses = 0, scrollSent = 0;
  int rowQueries = 0;
  std::string clipboard;

  bool SessionRunning() const override { return session; }
  bool Paused() const override { return paused; }
  bool ApplicationActive() const override { return active; }
  bool Opd() const override { return opd; }
  bool RomNonStandard() const override { return nonStandard; }
  bool SmsqActive() const override { return smsq; }
  bool Minerva() const override { return minerva; }
  KeyboardPatch KeyTables() const override { return tables; }
  // Addresses past the buffer read as 0 instead of indexing out of range, so lookups that wander
  // outside planted data see zero.
  uint8_t PeekByte(uint32_t address) const override {
    return address < memory.size() ? memory[address] : 0;
  }
  uint8_t MouseButtons() const override { return mouse; }
  void RequestNonMaskableInterrupt() override { ++interrupts; }
  void ToggleFullScreen() override { ++fullScreen; }
  void SaveScreenshot() override { ++screenshots; }
  void OpenDebugger() override { ++debugger; }
  void TogglePause() override { ++pauses; }
  bool HostScrollLockOn() const override { return hostScroll; }
  // Flips hostScroll the way the host's light would, so the Scroll Lock test can check the light
  // as well as count the sends.
  void SendHostScrollLock() override {
    hostScroll = !hostScroll;
    ++scrollSent;
  }
  std::string ClipboardText() override { return clipboard; }
  void KeyboardRowQueried() override { ++rowQueries; }

  void Poke(uint32_t address, uint8_t value) { memory[address] = value; }
  // Stores the word high byte first, in 68000 order: PokeWord(0x28088, 0xFF00) puts 0xFF at
  // 0x28088 and 0x00 at 0x28089.
  void PokeWord(uint32_t address, uint16_t value) {
    memory[address] = static_cast<uint8_t>(value >> 8);
    memory[address + 1] = static_cast<uint8_t>(value);
  }
  // QDOS has set up its system variables at 0x28000.
  void SystemVariables() { PokeWord(0x28000, 0xD254); }
};

// A layout with overrides on top of the US one: keys that type other characters, dead keys.
struct FakeLayout : CUsLayout {
  // Holds the characters the key types plain, with shift and with AltGr, where 0 means there is no
  // AltGr character. It also flags a dead key.
  struct Override {
    char32_t plain, shifted, altGraph;
    bool dead;
  };
  // overrides replace the US translation for chosen keys; strokes tell StrokeFor which key stroke
  // types a given character.
  std::map<HostKey, Override> overrides;
  std::map<char32_t, HostKeyStroke> strokes;
  // The accent left by the last dead key, waiting for the next key that falls through to the US
  // layout; 0 means none is pending.
  char32_t pendingDead = 0;

  // Keys without an override go to the US layout and then consume any pending accent. After a
  // grave accent, 'e' becomes 0xE8; after any other accent it becomes 0xE9. A space becomes the
  // accent itself.
  HostTranslation Translate(HostKey key, const HostKeyState& state) override {
    auto it = overrides.find(key);
    if (it == overrides.end()) {
      HostTranslation t = CUsLayout::Translate(key, state);
      if (pendingDead != 0 && t.character == 'e') t.character = pendingDead == '`' ? 0xE8 : 0xE9;
      else if (pendingDead != 0 && t.character == ' ') t.character = pendingDead;
      // Cleared after every key that falls through, so a key without a character, such as Return,
      // also ends the composition.
      pendingDead = 0;
      return t;
    }
    const Override& o = it->second;
    // A dead key records its accent and returns it with the dead flag set; the dead key test
    // expects nothing to be queued for it.
    if (o.dead) {
      pendingDead = o.plain;
      return {o.plain, true};
    }
    // When the key has an AltGr character and AltGr is down, that character wins over shift;
    // otherwise shift picks between shifted and plain.
    if (state.altGraph && o.altGraph != 0) return {o.altGraph, false};
    return {state.shift ? o.shifted : o.plain, false};
  }
  // Planted strokes come first, and any other character falls back to the US layout.
  HostKeyStroke StrokeFor(char32_t c) const override {
    auto it = strokes.find(c);
    return it != strokes.end() ? it->second : CUsLayout::StrokeFor(c);
  }
};

// Builds the keyboard over the fake machine and layout, and hands it the joystick input so the
// joystick tests can feed it.
class KeyboardTest : public ::testing::Test {
 protected:
  KeyboardTest() : keyboard_(machine_, layout_) { keyboard_.SetJoysticks(&joysticks_); }

  // Presses the modifiers and the key, releases them all.
  void Type(std::initializer_list<HostKey> modifiers, HostKey key) {
    // The modifiers go down before the key and come up after it, so the keyboard sees the key with
    // them held.
    for (HostKey m : modifiers) keyboard_.ProcessKeyDown(m);
    keyboard_.ProcessKeyDown(key);
    keyboard_.ProcessKeyUp(key);
    for (HostKey m : modifiers) keyboard_.ProcessKeyUp(m);
  }
  // Takes entries in queue order until KeysWaiting reaches 0, leaving the queue empty for the next
  // step.
  std::vector<IpcKeyEntry> Drain() {
    std::vector<IpcKeyEntry> keys;
    while (keyboard_.KeysWaiting() > 0) keys.push_back(keyboard_.TakeKey());
    return keys;
  }
  // A snapshot of all eight KEYROW rows through KeyboardRow, the same call the IPC's row command
  // makes.
  std::array<uint8_t, 8> Rows() {
    std::array<uint8_t, 8> rows{};
    for (int r = 0; r < 8; ++r) rows[r] = keyboard_.KeyboardRow(r);
    return rows;
  }

  // The members are built in declaration order. The machine, layout and joysticks therefore exist
  // before keyboard_'s constructor receives them, so keyboard_ must stay declared last.
  FakeKeyboardMachine machine_;
  FakeLayout layout_;
  CJoystickInput joysticks_;
  CQlKeyboard keyboard_;
};

// Puts all three fields in one string, so a mismatch prints the whole entry rather than one field.
std::string Describe(const IpcKeyEntry& e) {
  char text[64];
  std::snprintf(text, sizeof text, "mods %d code %d word 0x%X", e.modifiers, e.keyCode, e.word);
  return text;
}

// Short names for the left modifiers. The right Alt key is written out where the AltGr behaviour
// matters.
constexpr HostKey kShift = HostKey::ShiftLeft;
constexpr HostKey kCtrl = HostKey::ControlLeft;
constexpr HostKey kAlt = HostKey::AltLeft;

// ---- host keys to queue entries --------------------------------------------------------

TEST_F(KeyboardTest, HostKeysBecomeQueueEntries) {
  // An expected entry reads {modifiers, keyCode, word}. The cases show ALT as 1, CTRL as 2 and
  // SHIFT as 4, so CTRL ALT SHIFT Tab gives 7.
  struct Case {
    const char* name;
    std::initializer_list<HostKey> modifiers;
    HostKey key;
    IpcKeyEntry expected;
  };
  // The word carries the host character for printable keys. It is 0 for keys without one, and for
  // CTRL or ALT letters, which the QL translates itself. F6 to F10 become SHIFT F1 to F5, so F8
  // gives modifiers 4 with F3's code 60.
  const Case cases[] = {
      {"letter", {}, HostKey::A, {0, 28, 'a'}},
      {"shifted letter", {kShift}, HostKey::A, {4, 28, 'A'}},
      {"digit", {}, HostKey::Digit6, {0, 10, '6'}},
      {"keypad digit", {}, HostKey::Keypad5, {0, 58, '5'}},
      {"shifted digit types the host's character", {kShift}, HostKey::Digit2, {4, 9, '@'}},
      {"shifted punctuation", {kShift}, HostKey::Digit8, {4, 8, '*'}},
      {"key the QL lacks travels as code 3", {}, HostKey::Comma, {0, 3, ','}},
      {"backquote is the QL's 0x9F", {}, HostKey::Grave, {0, 3, 0x9F}},
      {"control letter: the QL translates it", {kCtrl}, HostKey::A, {2, 28, 0}},
      {"alt letter without an AltGr character", {kAlt}, HostKey::A, {1, 28, 0}},
      {"return", {}, HostKey::Return, {0, 48, 0}},
      {"space", {}, HostKey::Space, {0, 54, 0}},
      {"tab with everything", {kCtrl, kAlt, kShift}, HostKey::Tab, {7, 19, 0}},
      {"ctrl escape", {kCtrl}, HostKey::Escape, {2, 51, 0}},
      {"F1", {}, HostKey::F1, {0, 57, 0}},
      {"F5", {}, HostKey::F5, {0, 61, 0}},
      {"F6 is SHIFT F1", {}, HostKey::F6, {4, 57, 0}},
      {"F8 is SHIFT F3", {}, HostKey::F8, {4, 60, 0}},
      {"F10 is SHIFT F5", {}, HostKey::F10, {4, 61, 0}},
      {"backspace is CTRL LEFT", {}, HostKey::Backspace, {2, 49, 0}},
      {"delete is CTRL RIGHT", {}, HostKey::Delete, {2, 52, 0}},
      {"home is ALT LEFT", {}, HostKey::Home, {1, 49, 0}},
      {"end is ALT RIGHT", {}, HostKey::End, {1, 52, 0}},
      {"page up is SHIFT UP", {}, HostKey::PageUp, {4, 50, 0}},
      {"page down is SHIFT DOWN", {}, HostKey::PageDown, {4, 55, 0}},
      {"arrow", {}, HostKey::Up, {0, 50, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting between cases stops held keys or queued entries leaking from one case into the
    // next, since each case must yield exactly one entry.
    keyboard_.Reset();
    Type(c.modifiers, c.key);
    const auto keys = Drain();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(Describe(keys[0]), Describe(c.expected));
  }
}

TEST_F(KeyboardTest, KeysWithoutAQlKeyAreIgnored) {
  // None, Count and an out-of-range value must all be refused, and their key-up must be ignored.
  for (HostKey key : {HostKey::None, HostKey::Count, static_cast<HostKey>(0xFFFF)}) {
    EXPECT_FALSE(keyboard_.ProcessKeyDown(key));
    keyboard_.ProcessKeyUp(key);
  }
  // Modifiers alone, and keys with no QL counterpart, queue nothing and clear the held flag.
  EXPECT_TRUE(keyboard_.ProcessKeyDown(kAlt));  // consumed so that the host menu stays shut
  // A false return means the key is left to the host. Shift, Menu and PrintScreen are all left,
  // unlike left Alt.
  EXPECT_FALSE(keyboard_.ProcessKeyDown(kShift));
  EXPECT_FALSE(keyboard_.ProcessKeyDown(HostKey::Menu));
  EXPECT_FALSE(keyboard_.ProcessKeyDown(HostKey::PrintScreen));
  // None of these presses queued anything or set the held flag, because no QL key went down.
  EXPECT_EQ(keyboard_.KeysWaiting(), 0);
  EXPECT_FALSE(keyboard_.KeyHeld());
}

// Kernel input codes map to physical keys: 30 is A and 57 is Space. Codes 0 and 240, and the
// largest 32-bit value, map to None.
TEST(HostKeys, LinuxInputCodesArePhysicalKeys) {
  // Codes as the kernel numbers them (X11 and Wayland add 8).
  const std::pair<uint32_t, HostKey> cases[] = {
      {1, HostKey::Escape}, {2, HostKey::Digit1}, {11, HostKey::Digit0}, {16, HostKey::Q},
      {28, HostKey::Return}, {30, HostKey::A}, {42, HostKey::ShiftLeft}, {57, HostKey::Space},
      {59, HostKey::F1}, {68, HostKey::F10}, {71, HostKey::Keypad7}, {86, HostKey::IntlBackslash},
      {96, HostKey::KeypadEnter}, {100, HostKey::AltRight}, {103, HostKey::Up},
      {111, HostKey::Delete}, {125, HostKey::MetaLeft}, {0, HostKey::None}, {240, HostKey::None},
      {0xFFFFFFFF, HostKey::None},
  };
  // Streams the code so a failure names the code that mapped wrongly.
  for (const auto& [code, key] : cases) EXPECT_EQ(HostKeyFromEvdev(code), key) << code;
}

TEST_F(KeyboardTest, HeldKeyQueuesOnceAndTheQlRepeatsFromTheHeldFlag) {
  // Only the first press of a held key queues an entry. A repeat flagged as the host's auto-repeat
  // and a plain repeated press are both swallowed while the key stays down.
  EXPECT_TRUE(keyboard_.ProcessKeyDown(HostKey::A));
  EXPECT_TRUE(keyboard_.ProcessKeyDown(HostKey::A, true));  // the host's auto-repeat
  EXPECT_TRUE(keyboard_.ProcessKeyDown(HostKey::A));        // repeat without the flag
  EXPECT_EQ(keyboard_.KeysWaiting(), 1);
  EXPECT_TRUE(keyboard_.KeyHeld());
  // Releasing the key clears the held flag, so the next press counts as new and queues a second
  // entry.
  keyboard_.ProcessKeyUp(HostKey::A);
  EXPECT_FALSE(keyboard_.KeyHeld());
  keyboard_.ProcessKeyDown(HostKey::A);
  EXPECT_EQ(keyboard_.KeysWaiting(), 2);
}

// The word 0xFF00 at 0x28088 makes QDOS's caps lock read as on while the host's is off. QDOS wins:
// plain A gives 'A' and shifted A gives 'a'.
TEST_F(KeyboardTest, QdosCapsLockDecidesTheCaseOfLetters) {
  machine_.SystemVariables();
  machine_.PokeWord(0x28088, 0xFF00);
  layout_.SetCapsLock(false);
  Type({}, HostKey::A);
  Type({kShift}, HostKey::A);
  const auto keys = Drain();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].word, 'A');
  EXPECT_EQ(keys[1].word, 'a');
}

TEST_F(KeyboardTest, AccentedCharactersTravelAsQlCharacters) {
  // A layout whose 2 key types e-acute (as on a French keyboard), and a character message.
  layout_.overrides[HostKey::Digit2] = {0xE9, '2', 0, false};
  // The key press queues code 9 with the QL character 0x83, which is e-acute after
  // HostToQlCharacter.
  Type({}, HostKey::Digit2);
  // Of the three character messages, only one adds an entry, and it carries code 3 because it
  // arrives without a key.
  keyboard_.OnChar(0xE9, 1);
  keyboard_.OnChar(0xE9, 2);   // repeated character messages are the host's auto-repeat
  keyboard_.OnChar(U'x', 1);   // plain characters come with their keys
  const auto keys = Drain();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(Describe(keys[0]), Describe({0, 9, 0x83}));
  EXPECT_EQ(Describe(keys[1]), Describe({0, 3, 0x83}));
  // Host characters pass through ANSI to QL codes: the en dash lands on 0x2D and the pound sign on
  // 0x60. A character outside ANSI yields 0.
  EXPECT_EQ(HostToQlCharacter(HostCharacterToAnsi(U'\u2013')), 0x2D);  // en dash
  EXPECT_EQ(HostToQlCharacter(HostCharacterToAnsi(U'\u00A3')), 0x60);  // pound sign
  EXPECT_EQ(HostCharacterToAnsi(U'\u4E00'), 0);
}

// With AltGr held, the override's AltGr character '@' becomes the word, and the entry still
// reports kQlAlt as its modifiers.
TEST_F(KeyboardTest, AltGraphCharactersTravelAsCharacters) {
  layout_.overrides[HostKey::Q] = {'q', 'Q', '@', false};
  Type({HostKey::AltRight}, HostKey::Q);
  const auto keys = Drain();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].word, '@');
  EXPECT_EQ(keys[0].modifiers, kQlAlt);
}

TEST_F(KeyboardTest, DeadKeysQueueNothingUntilTheComposedCharacter) {
  layout_.overrides[HostKey::Grave] = {'`', '~', 0, true};
  Type({}, HostKey::Grave);
  // After the dead key, the composition is pending and the queue is still empty.
  EXPECT_TRUE(keyboard_.DeadKeyPending());
  EXPECT_EQ(keyboard_.KeysWaiting(), 0);
  Type({}, HostKey::E);  // e-grave
  Type({}, HostKey::Grave);
  Type({}, HostKey::Space);  // the accent itself
  Type({}, HostKey::Grave);
  Type({}, HostKey::Return);  // a key without a character ends the composition
  // Of the two Returns, only one adds an entry: the first ends the composition left by the dead
  // key.
  Type({}, HostKey::Return);
  const auto keys = Drain();
  ASSERT_EQ(keys.size(), 3u);
  // Dead accent then E gives one entry with key code 12 and the QL e-grave 0x90. Dead accent then
  // Space gives the QL backquote 0x9F on the Space code, 54.
  EXPECT_EQ(Describe(keys[0]), Describe({0, 12, 0x90}));
  EXPECT_EQ(Describe(keys[1]), Describe({0, 54, 0x9F}));
  EXPECT_EQ(Describe(keys[2]), Describe({0, 48, 0}));
}

// Under Minerva, the word holds the translated character. With ALT, the character moves to the
// high byte and the low byte becomes 0xFF: ALT A gives 0x61FF and ALT SHIFT A gives 0x41FF. CTRL
// alone gives a one-byte control code.
TEST_F(KeyboardTest, MinervaTakesTranslatedCharacterWords) {
  machine_.minerva = true;
  struct Case {
    std::initializer_list<HostKey> modifiers;
    HostKey key;
    uint16_t word;
  };
  const Case cases[] = {
      {{}, HostKey::A, 'a'},
      {{kAlt, kShift}, HostKey::A, 0x41FF},  // A with the ALT marker
      {{kAlt}, HostKey::A, 0x61FF},
      {{kCtrl}, HostKey::A, 0x01},
      {{kCtrl, kShift}, HostKey::A, 0xA1},
      {{kCtrl, kAlt}, HostKey::A, 0x01FF},
      {{kCtrl}, HostKey::Digit1, 0x91},      // '1' + 96
  };
  for (const Case& c : cases) {
    keyboard_.Reset();
    Type(c.modifiers, c.key);
    const auto keys = Drain();
    ASSERT_EQ(keys.size(), 1u);
    // There is no SCOPED_TRACE here, so the key is printed as an int to identify the failing case.
    EXPECT_EQ(keys[0].word, c.word) << "key " << static_cast<int>(c.key);
    EXPECT_EQ(keys[0].keyCode, QlKeyCodeOf(c.key));
  }
}

// When the ROM is non-standard, every case queues word 0. The key code and modifiers become the QL
// keys that type the host's character: the grave key, which types '`', becomes CTRL SHIFT 5, that
// is modifiers 6 and code 5.
TEST_F(KeyboardTest, UnpatchedRomsGetTheKeysThatTypeTheCharacterOnAQl) {
  machine_.nonStandard = true;
  struct Case {
    std::initializer_list<HostKey> modifiers;
    HostKey key;
    IpcKeyEntry expected;
  };
  const Case cases[] = {
      {{}, HostKey::A, {0, 28, 0}},
      {{kShift}, HostKey::Digit2, {4, 9, 0}},       // '@' is SHIFT 2 on a QL too
      {{kShift}, HostKey::Quote, {4, 47, 0}},       // '"'
      {{}, HostKey::Semicolon, {0, 39, 0}},
      {{kShift}, HostKey::Semicolon, {4, 39, 0}},   // ':'
      {{kShift}, HostKey::Equal, {4, 37, 0}},       // '+' is SHIFT = on a QL
      {{}, HostKey::Grave, {6, 5, 0}},              // '`': CTRL SHIFT 5
      {{}, HostKey::Return, {0, 48, 0}},
  };
  for (const Case& c : cases) {
    keyboard_.Reset();
    Type(c.modifiers, c.key);
    const auto keys = Drain();
    ASSERT_EQ(keys.size(), 1u) << "key " << static_cast<int>(c.key);
    EXPECT_EQ(Describe(keys[0]), Describe(c.expected)) << "key " << static_cast<int>(c.key);
  }
}

TEST_F(KeyboardTest, ControlKeysTakeTheirCodeFromTheRomsTables) {
  // Method A: two 64-byte tables by key code, unshifted at the site + 0x89, shifted 0x3D on.
  machine_.tables.site = 0x1000;
  // Method A indexes both tables by QL key code. Everything left unplanted reads as 0, so only
  // keys 40 and 41 hold a character.
  const uint32_t plain = 0x1000 + 0x89, shifted = plain + 0x3D;
  machine_.Poke(plain + 40, 'a');     // this ROM has 'a' on key 40
  machine_.Poke(shifted + 41, '!');   // '!' only in the shifted table
  Type({kCtrl}, HostKey::A);
  keyboard_.ProcessKeyDown(kCtrl);
  keyboard_.ProcessKeyDown(kShift);
  Type({}, HostKey::Digit1);          // CTRL '!'
  keyboard_.ProcessKeyUp(kShift);
  Type({}, HostKey::Digit1);          // CTRL '1': found in the shifted table -> SHIFT added
  keyboard_.ProcessKeyUp(kCtrl);
  Type({kCtrl}, HostKey::B);          // not in the tables: the host key's own code
  const auto keys = Drain();
  ASSERT_EQ(keys.size(), 4u);
  // CTRL A queues key 40, where this ROM has 'a', instead of A's own code 28.
  EXPECT_EQ(Describe(keys[0]), Describe({2, 40, 0}));
  // CTRL '!' is found only in the shifted table, at key 41, so SHIFT joins CTRL and the modifiers
  // are 6.
  EXPECT_EQ(Describe(keys[1]), Describe({6, 41, 0}));
  // CTRL with plain 1 is not found and queues code 27 with CTRL alone. CTRL B, also absent, keeps
  // code 44.
  EXPECT_EQ(Describe(keys[2]), Describe({2, 27, 0}));  // '1' is not there: table code of 1
  EXPECT_EQ(Describe(keys[3]), Describe({2, 44, 0}));
}

TEST_F(KeyboardTest, ControlKeysMethodBTables) {
  // Method B: a table base at the site + 0x1C; offsets to lists of first, last, characters.
  machine_.tables.site = 0x2000;
  machine_.tables.methodB = true;
  const uint32_t base = 0xB410;
  // Two words make the long table address, big-endian: 0x0000 then 0xB410 gives 0xB410.
  machine_.PokeWord(0x2000 + 0x1C, 0);
  machine_.PokeWord(0x2000 + 0x1E, static_cast<uint16_t>(base));
  // From the base, the word at offset 0 points to the unshifted list and the word at offset 4 to
  // the shifted list. Each list is a first code, a last code, then one character per code.
  machine_.PokeWord(base, 0x10);      // unshifted list at base + 0x10
  machine_.PokeWord(base + 4, 0x60);  // shifted list
  // The list covers codes 20 to 22 with 'x', 'a' and 'z', so 'a' sits at code 21, and CTRL A
  // queues code 21.
  machine_.Poke(base + 0x10, 20);     // key codes 20..22
  machine_.Poke(base + 0x11, 22);
  machine_.Poke(base + 0x12, 'x');
  machine_.Poke(base + 0x13, 'a');
  machine_.Poke(base + 0x14, 'z');
  Type({kCtrl}, HostKey::A);
  const auto keys = Drain();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(Describe(keys[0]), Describe({2, 21, 0}));
}

// ---- the KEYROW matrix -----------------------------------------------------------------

TEST_F(KeyboardTest, HeldKeysAppearInTheirMatrixRows) {
  struct Case {
    HostKey key;
    std::array<uint8_t, 8> rows;
  };
  // Each case gives all eight rows with only that key down. F8 sets F3's bit 0x10 in row 0 plus
  // SHIFT's 0x01 in row 7. Slash and KeypadDivide share row 7's 0x20, and Menu sets nothing.
  const Case cases[] = {
      {HostKey::A, {0, 0, 0, 0, 0x10, 0, 0, 0}},
      {HostKey::F8, {0x10, 0, 0, 0, 0, 0, 0, 0x01}},  // F3 and SHIFT
      {HostKey::F1, {0x02, 0, 0, 0, 0, 0, 0, 0}},
      {HostKey::Keypad7, {0x80, 0, 0, 0, 0, 0, 0, 0}},
      {HostKey::Space, {0, 0x40, 0, 0, 0, 0, 0, 0}},
      {HostKey::Return, {0, 0x01, 0, 0, 0, 0, 0, 0}},
      {HostKey::Down, {0, 0x80, 0, 0, 0, 0, 0, 0}},
      {HostKey::Tab, {0, 0, 0, 0, 0, 0x08, 0, 0}},
      {HostKey::Digit8, {0, 0, 0, 0, 0, 0, 0x01, 0}},
      {HostKey::ControlRight, {0, 0, 0, 0, 0, 0, 0, 0x02}},
      {HostKey::BracketLeft, {0, 0, 0, 0x01, 0, 0, 0, 0}},
      {HostKey::Backslash, {0, 0x20, 0, 0, 0, 0, 0, 0}},
      {HostKey::Quote, {0, 0, 0x80, 0, 0, 0, 0, 0}},
      {HostKey::Slash, {0, 0, 0, 0, 0, 0, 0, 0x20}},
      {HostKey::KeypadDivide, {0, 0, 0, 0, 0, 0, 0, 0x20}},
      {HostKey::Minus, {0, 0, 0, 0, 0, 0x20, 0, 0}},
      {HostKey::Menu, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    keyboard_.ProcessKeyDown(c.key);
    EXPECT_EQ(Rows(), c.rows) << "key " << static_cast<int>(c.key);
    keyboard_.ProcessKeyUp(c.key);
    // Every release must bring all rows back to zero, so no case depends on the one before it.
    EXPECT_EQ(Rows(), (std::array<uint8_t, 8>{})) << "key " << static_cast<int>(c.key);
  }
}

TEST_F(KeyboardTest, MatrixRolloverAndInactiveApplication) {
  // Seven keys held at once all show, their bits ORed into shared rows: row 4 reads 0x50, which
  // includes A's 0x10.
  for (HostKey k : {kShift, HostKey::A, HostKey::S, HostKey::D, HostKey::Q, HostKey::W, HostKey::E})
    keyboard_.ProcessKeyDown(k);
  EXPECT_EQ(Rows(), (std::array<uint8_t, 8>{0, 0, 0, 0x08, 0x50, 0x02, 0x18, 0x01}));
  // Releasing S clears row 3 alone and leaves the other held keys in place.
  keyboard_.ProcessKeyUp(HostKey::S);
  EXPECT_EQ(keyboard_.KeyboardRow(3), 0);
  EXPECT_EQ(keyboard_.KeyboardRow(4), 0x50);
  // While the application is inactive, the rows read 0 without releasing anything. Only
  // ReleaseAllKeys then empties the matrix.
  machine_.active = false;
  EXPECT_EQ(keyboard_.KeyboardRow(4), 0);
  machine_.active = true;
  keyboard_.ReleaseAllKeys();
  EXPECT_EQ(Rows(), (std::array<uint8_t, 8>{}));
  // The row reads above must have reached KeyboardRowQueried on the machine.
  EXPECT_GT(machine_.rowQueries, 0);
}

TEST_F(KeyboardTest, PunctuationKeysFollowTheHostLayout) {
  // In this layout '-' is on the key where US keyboards have '/', and '/' is SHIFT 7.
  layout_.strokes['-'] = {HostKey::Slash, false};
  layout_.strokes['/'] = {HostKey::Digit7, true};
  keyboard_.ProcessKeyDown(HostKey::Slash);
  EXPECT_EQ(keyboard_.KeyboardRow(5), 0x20);
  EXPECT_EQ(keyboard_.KeyboardRow(7), 0);
  keyboard_.ProcessKeyUp(HostKey::Slash);
  keyboard_.ProcessKeyDown(HostKey::Minus);  // types nothing QL-relevant here
  EXPECT_EQ(keyboard_.KeyboardRow(5), 0);
  // Back to the US layout: the keys are looked up again.
  CUsLayout us;
  // Minus is still held here. Setting a layout looks the held keys up again, and under the US
  // layout Minus types '-', so row 5 lights up.
  keyboard_.SetLayout(us);
  EXPECT_EQ(keyboard_.KeyboardRow(5), 0x20);
}

TEST_F(KeyboardTest, MouseButtonsInRowOne) {
  // A value of 3 sets two buttons. Row 1 then reads 0x41, the bits the matrix cases give Return
  // (0x01) and Space (0x40).
  machine_.mouse = 3;
  EXPECT_EQ(keyboard_.KeyboardRow(1), 0x41);
}

// ---- joysticks -------------------------------------------------------------------------

TEST_F(KeyboardTest, JoystickOneIsTheCursorKeysAndSpace) {
  // Only the first port is on, with a threshold of 50. Axis values run from 0 to 0xFFFF with
  // 0x8000 in the middle, and FeedJoystick takes port, x, y and button.
  joysticks_.Configure(true, false, false, false);
  joysticks_.SetThresholds(0, ComputeJoystickThresholds(std::nullopt, 50));
  keyboard_.FeedJoystick(0, 0, 0x8000, 0);  // full left
  EXPECT_EQ(keyboard_.KeyboardRow(1), 0x02);
  // Right, down and fire set the right (0x10), down (0x80) and Space (0x40) bits in row 1. The
  // fire button also queues a single Space entry.
  keyboard_.FeedJoystick(0, 0xFFFF, 0xFFFF, 1);  // right, down, fire
  EXPECT_EQ(keyboard_.KeyboardRow(1), 0x10 | 0x80 | 0x40);
  EXPECT_EQ(keyboard_.KeyboardRow(0), 0);
  // Changing direction with the button still held updates the row but queues no second Space.
  keyboard_.FeedJoystick(0, 0x8000, 0, 1);  // up, button still held: no second key
  EXPECT_EQ(keyboard_.KeyboardRow(1), 0x04 | 0x40);
  const auto keys = Drain();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(Describe(keys[0]), Describe({0, 54, 0}));
  // Centring the stick and releasing the button clears the row and the held flag.
  keyboard_.FeedJoystick(0, 0x8000, 0x8000, 0);
  EXPECT_EQ(keyboard_.KeyboardRow(1), 0);
  EXPECT_FALSE(keyboard_.KeyHeld());
  // Inverted: up and down swap.
  joysticks_.Configure(true, false, true, false);
  keyboard_.FeedJoystick(0, 0x8000, 0, 0);
  EXPECT_EQ(keyboard_.KeyboardRow(1), 0x80);
  // Disabled port: nothing.
  joysticks_.Configure(false, false, false, false);
  EXPECT_EQ(keyboard_.KeyboardRow(1), 0);
}

TEST_F(KeyboardTest, JoystickTwoIsTheFunctionKeys) {
  // The second port drives the function keys in row 0: left 0x02, up 0x01 and fire 0x20. Right and
  // down give 0x10 and 0x08.
  joysticks_.Configure(false, true, false, false);
  keyboard_.FeedJoystick(1, 0, 0, 1);  // left, up, fire
  EXPECT_EQ(keyboard_.KeyboardRow(0), 0x02 | 0x01 | 0x20);
  EXPECT_EQ(keyboard_.KeyboardRow(1), 0);
  keyboard_.FeedJoystick(1, 0xFFFF, 0xFFFF, 0);
  EXPECT_EQ(keyboard_.KeyboardRow(0), 0x10 | 0x08);
  const auto keys = Drain();
  ASSERT_EQ(keys.size(), 1u);
  // The fire button queues F5's code 61 once.
  EXPECT_EQ(keys[0].keyCode, 61);  // F5
  // With Space held the button neither queues nor releases anything.
  keyboard_.ProcessKeyDown(HostKey::Space);
  // With Space held, a press and release of the fire button queue nothing. The held flag stays
  // set, so only the Space entry is drained.
  keyboard_.FeedJoystick(1, 0x8000, 0x8000, 1);
  keyboard_.FeedJoystick(1, 0x8000, 0x8000, 0);
  ASSERT_EQ(Drain().size(), 1u);  // the Space key itself
  EXPECT_TRUE(keyboard_.KeyHeld());
}

// ---- queue capacity, paste --------------------------------------------------------------

TEST_F(KeyboardTest, FullQueueKeeps1023KeysInOrderWhereverTheIndexesStand) {
  // Each offset first advances the indexes by pairs of queue and take, so the full queue is tested
  // from several starting points, including 1022 and 1023.
  for (int offset : {0, 1, 500, 1022, 1023}) {
    SCOPED_TRACE(offset);
    keyboard_.Reset();
    for (int i = 0; i < offset; ++i) {
      ASSERT_TRUE(keyboard_.QueueKey(0, 3, 1));
      keyboard_.TakeKey();
    }
    // DroppedKeys only counts upward across Reset, so the test compares it with its value before
    // the flood.
    const uint64_t droppedBefore = keyboard_.DroppedKeys();
    int accepted = 0;
    // Of 1100 entries, 1023 are accepted and 77 dropped, and the accepted ones come back in order
    // with words 0 to 1022.
    for (int i = 0; i < 1100; ++i) accepted += keyboard_.QueueKey(0, 3, static_cast<uint16_t>(i)) ? 1 : 0;
    EXPECT_EQ(accepted, 1023);
    EXPECT_EQ(keyboard_.KeysWaiting(), 1023);
    EXPECT_EQ(keyboard_.DroppedKeys() - droppedBefore, 77u);
    for (int i = 0; i < 1023; ++i) ASSERT_EQ(keyboard_.TakeKey().word, i);
    EXPECT_EQ(keyboard_.KeysWaiting(), 0);
    // Room again after reading.
    EXPECT_TRUE(keyboard_.QueueKey(0, 3, 7));
  }
}

TEST_F(KeyboardTest, PasteQueuesCharactersTabsAndLineFeeds) {
  // Printable characters queue as code 3 with the character. Tab becomes the Tab key (19) and line
  // feed becomes Return (48). The control character 0x01 yields nothing, and the UTF-8 pair C3 A9
  // becomes e-acute, 0x83.
  keyboard_.PasteText("A\tB\n\x01\xC3\xA9");
  const auto keys = Drain();
  ASSERT_EQ(keys.size(), 5u);
  EXPECT_EQ(Describe(keys[0]), Describe({0, 3, 'A'}));
  EXPECT_EQ(Describe(keys[1]), Describe({0, 19, 0}));
  EXPECT_EQ(Describe(keys[2]), Describe({0, 3, 'B'}));
  EXPECT_EQ(Describe(keys[3]), Describe({0, 48, 0}));
  EXPECT_EQ(Describe(keys[4]), Describe({0, 3, 0x83}));  // e-acute in UTF-8

  // A paste of 1100 characters keeps 1023 and drops 77. This is the first overflow in this
  // fixture, so the absolute count is 77.
  keyboard_.PasteText(std::string(1100, 'x'));
  EXPECT_EQ(keyboard_.KeysWaiting(), 1023);
  EXPECT_EQ(keyboard_.DroppedKeys(), 77u);
  Drain();
  // The Insert key pastes the clipboard.
  machine_.clipboard = "hi";
  // Insert is consumed and queues the clipboard text "hi" as two entries.
  EXPECT_TRUE(keyboard_.ProcessKeyDown(HostKey::Insert));
  EXPECT_EQ(Drain().size(), 2u);
}

TEST_F(KeyboardTest, NothingIsQueuedWhilePaused) {
  // While paused, keys, pastes and character messages are all discarded, and none of them counts
  // as dropped.
  machine_.paused = true;
  Type({}, HostKey::A);
  keyboard_.PasteText("abc");
  keyboard_.OnChar(0xE9, 1);
  EXPECT_EQ(keyboard_.KeysWaiting(), 0);
  EXPECT_EQ(keyboard_.DroppedKeys(), 0u);
}

TEST_F(KeyboardTest, ResetClearsQueueHeldFlagAndWord) {
  keyboard_.ProcessKeyDown(HostKey::A);
  // Reset also clears the character word set through SetCharacterWord, so TakeCharacterWord
  // returns 0.
  keyboard_.SetCharacterWord(0x41);
  keyboard_.Reset();
  EXPECT_EQ(keyboard_.KeysWaiting(), 0);
  EXPECT_FALSE(keyboard_.KeyHeld());
  EXPECT_EQ(keyboard_.TakeCharacterWord(), 0);
}

// ---- emulator key combinations ----------------------------------------------------------

TEST_F(KeyboardTest, LevelSevenInterruptOncePerPress) {
  keyboard_.ProcessKeyDown(kCtrl);
  keyboard_.ProcessKeyDown(kAlt);
  // CTRL, left ALT and 7 request one non-maskable interrupt per press. Auto-repeat and repeated
  // presses are ignored until the key comes up, and nothing is queued.
  EXPECT_TRUE(keyboard_.ProcessKeyDown(HostKey::Digit7));
  keyboard_.ProcessKeyDown(HostKey::Digit7, true);
  keyboard_.ProcessKeyDown(HostKey::Digit7);
  EXPECT_EQ(machine_.interrupts, 1);
  keyboard_.ProcessKeyUp(HostKey::Digit7);
  keyboard_.ProcessKeyDown(HostKey::Digit7);
  EXPECT_EQ(machine_.interrupts, 2);
  EXPECT_EQ(keyboard_.KeysWaiting(), 0);
  // Releasing the held CTRL and ALT lets the AltGr check start from an empty keyboard.
  keyboard_.ReleaseAllKeys();
  // The right Alt key (AltGr) does not make the combination.
  Type({kCtrl, HostKey::AltRight}, HostKey::Digit7);
  EXPECT_EQ(machine_.interrupts, 2);
}

TEST_F(KeyboardTest, EmulatorCommandKeys) {
  // F12 is consumed. Together with CTRL F11, F11 and Meta ALT P, each of the four commands is
  // reached exactly once, and no entry is queued.
  EXPECT_TRUE(keyboard_.ProcessKeyDown(HostKey::F12));
  keyboard_.ProcessKeyUp(HostKey::F12);
  Type({kCtrl}, HostKey::F11);
  Type({}, HostKey::F11);
  Type({HostKey::MetaLeft, kAlt}, HostKey::P);
  EXPECT_EQ(machine_.fullScreen, 1);
  EXPECT_EQ(machine_.screenshots, 1);
  EXPECT_EQ(machine_.debugger, 1);
  EXPECT_EQ(machine_.pauses, 1);
  EXPECT_EQ(keyboard_.KeysWaiting(), 0);
}

TEST_F(KeyboardTest, ScrollLockFreezesTheScreenAndMirrorsTheFreeze) {
  machine_.SystemVariables();
  // The host's Scroll Lock key is the QL's CTRL F5 (screen freeze).
  keyboard_.ProcessKeyDown(HostKey::ScrollLock);
  keyboard_.ProcessKeyUp(HostKey::ScrollLock);
  auto keys = Drain();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(Describe(keys[0]), Describe({2, 61, 0}));
  EXPECT_EQ(machine_.scrollSent, 0);
  // CTRL F5 typed as keys turns the host's light on; the host echoes our Scroll Lock press,
  // which must not freeze the QL a second time.
  Type({kCtrl}, HostKey::F5);
  EXPECT_EQ(machine_.scrollSent, 1);
  EXPECT_TRUE(machine_.hostScroll);
  // This drain finds only the CTRL F5 typed above: the echoed Scroll Lock press is swallowed.
  keyboard_.ProcessKeyDown(HostKey::ScrollLock);
  keyboard_.ProcessKeyUp(HostKey::ScrollLock);
  keys = Drain();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(Describe(keys[0]), Describe({2, 61, 0}));
  // Frozen now; any other key unfreezes the QL and turns the light off.
  machine_.Poke(0x28033, 0xFF);
  Type({}, HostKey::A);
  EXPECT_FALSE(machine_.hostScroll);
  EXPECT_EQ(machine_.scrollSent, 2);
  keyboard_.ProcessKeyDown(HostKey::ScrollLock);  // the echo again
  // The second echo is swallowed too, so only A's code 28 is queued.
  keys = Drain();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].keyCode, 28);
}

TEST_F(KeyboardTest, CapsLockFollowsQdosOrTheHost) {
  // Without QDOS's system variables the key aligns QDOS with the host's light.
  layout_.SetCapsLock(true);
  keyboard_.ProcessKeyDown(HostKey::CapsLock);
  keyboard_.ProcessKeyUp(HostKey::CapsLock);
  EXPECT_EQ(keyboard_.KeysWaiting(), 1);
  Drain();
  // With them the key is the QL's CAPS LOCK.
  machine_.SystemVariables();
  layout_.SetCapsLock(false);
  keyboard_.ProcessKeyDown(HostKey::CapsLock);
  keyboard_.ProcessKeyUp(HostKey::CapsLock);
  // Once the system variables exist, the key queues the QL CAPS LOCK. With both states off,
  // SyncCapsLock adds nothing.
  keyboard_.SyncCapsLock();  // both off: nothing
  auto keys = Drain();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].keyCode, kQlKeyCapsLock);
}

// ---- One Per Desk ------------------------------------------------------------------------

TEST_F(KeyboardTest, OnePerDeskKeyboardReportsMatrixChanges) {
  machine_.opd = true;
  // In One Per Desk mode, key presses go to the OPD queue as pairs of row and row bits, not to the
  // main queue.
  Type({}, HostKey::A);  // 'a': layer 0, key 66
  std::vector<uint8_t> bytes;
  COpdKeyboard& opd = keyboard_.Opd();
  while (!opd.Empty()) {
    bytes.push_back(opd.Front());
    opd.Pop();
  }
  // 'a' gives a press (row 8, 0x04) and a release (row 8, 0x00).
  EXPECT_EQ(bytes, (std::vector<uint8_t>{8, 0x04, 8, 0x00}));
  Type({kShift}, HostKey::A);  // 'A': layer 1 holds key 75 around key 66
  bytes.clear();
  while (!opd.Empty()) {
    bytes.push_back(opd.Front());
    opd.Pop();
  }
  // 'A' first presses the layer key (row 9, 0x08), then presses and releases the letter. The layer
  // key is left down.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{9, 0x08, 8, 0x04, 8, 0x00}));
  EXPECT_EQ(opd.Row(9), 0x08);  // the layer key stays down until another layer is needed
  Type({}, HostKey::Digit1);    // '1': the second occurrence, key 72; layer 0 releases 75
  bytes.clear();
  while (!opd.Empty()) {
    bytes.push_back(opd.Front());
    opd.Pop();
  }
  // '1' releases the layer key (row 9, 0x00) before pressing and releasing row 9's 0x01.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{9, 0x00, 9, 0x01, 9, 0x00}));
  // TypeCode refuses a code that no key in its tables types.
  EXPECT_FALSE(opd.TypeCode(0xFE));
  EXPECT_EQ(keyboard_.KeysWaiting(), 0);
}

// ---- through the IPC -----------------------------------------------------------------------

struct QuietMachine : IMachineState {
  // Answers both queries with false, which is all the IPC needs from the machine here.
  bool QlSpeed() const override { return false; }
  bool RomNonStandard() const override { return false; }
};

TEST_F(KeyboardTest, TheIpcReadsQueueAndMatrix) {
  QuietMachine state;
  CIpcController::Wiring wiring;
  wiring.Machine = &state;
  wiring.Keyboard = &keyboard_;
  CIpcController ipc(wiring);
  // Nine shifted A's plus Space queue ten entries; the shift presses queue none.
  for (int i = 0; i < 9; ++i) Type({kShift}, HostKey::A);
  keyboard_.ProcessKeyDown(HostKey::Space);
  uint8_t parameters[16] = {};
  ipc.ExecuteIpcCommand(CIpcController::CMD_READ_KEYBOARD, parameters);
  // One read takes seven entries, two reply bytes each after one leading byte, leaving three
  // waiting.
  EXPECT_EQ(ipc.RepliesLeft(), 1 + 2 * 7);  // seven keys per read
  EXPECT_EQ(keyboard_.KeysWaiting(), 3);
  parameters[0] = 1;
  // A row read with parameter 1 answers with a single byte.
  ipc.ExecuteIpcCommand(CIpcController::CMD_KEYBOARD_ROW, parameters);
  EXPECT_EQ(ipc.RepliesLeft(), 1);
}

}  // namespace
}  // namespace tarvel::test

/*
 * Translates host keyboard, clipboard and joystick input into what the emulated QL reads.
 * Compile-time tables map host keys to QL key codes. The host layout, a Windows-1252 step and QL
 * character tables map keys to characters. CQlKeyboard first checks host hotkeys, then combines
 * codes and characters into entries on a ring buffer that TakeKey drains. It also answers KEYROW
 * matrix queries from its held-key array, mouse buttons and joysticks. The machine changes the
 * path: One Per Desk keys go to COpdKeyboard's row/value queue, Minerva gets character words, and
 * non-standard ROMs get the QL key that types the character.
 */
#include "machine/input/keyboard.h"

#include <linux/input-event-codes.h>

#include <algorithm>

#include "machine/input/joystick.h"
#include "support/log.h"

namespace tarvel {

namespace {

constexpr size_t Index(HostKey key) { return static_cast<size_t>(key); }

// Excludes None and anything at or past Count, so indexing the per-key arrays with a valid key
// stays in range.
bool ValidKey(HostKey key) { return key != HostKey::None && Index(key) < Index(HostKey::Count); }

// QL key codes of the host keys; 0x40..0x4C mark host keys that the QL lacks and that are
// typed as combinations (see OnKeyDown).
constexpr std::array<uint8_t, Index(HostKey::Count)> MakeKeyCodes() {
  // Every host key not assigned below, such as F11, F12, Insert or Grave, keeps kQlNoKey.
  std::array<uint8_t, Index(HostKey::Count)> codes{};
  for (auto& c : codes) c = kQlNoKey;
  // Entries run A to Z and depend on HostKey::A..Z being consecutive, like the digit loop's
  // Digit0..9 and Keypad0..9.
  constexpr uint8_t letters[26] = {28, 44, 43, 30, 12, 36, 38, 26, 18, 31, 34, 24, 46,
                                   6,  23, 29, 11, 20, 35, 14, 15, 4,  17, 3,  22, 41};
  for (int i = 0; i < 26; ++i) codes[Index(HostKey::A) + i] = letters[i];
  constexpr uint8_t digits[10] = {13, 27, 9, 25, 62, 58, 10, 63, 8, 16};
  for (int i = 0; i < 10; ++i) {
    codes[Index(HostKey::Digit0) + i] = digits[i];
    // Keypad digits share the main row's QL codes.
    codes[Index(HostKey::Keypad0) + i] = digits[i];
  }
  codes[Index(HostKey::KeypadMinus)] = 21;
  codes[Index(HostKey::KeypadPeriod)] = 42;
  codes[Index(HostKey::KeypadDivide)] = 53;
  // F1..F5 carry real codes; F6..F10 get placeholders that OnKeyDown rewrites as SHIFT with
  // F1..F5's codes.
  constexpr uint8_t functions[10] = {57, 59, 60, 56, 61, 0x44, 0x45, 0x46, 0x47, 0x48};
  for (int i = 0; i < 10; ++i) codes[Index(HostKey::F1) + i] = functions[i];
  codes[Index(HostKey::Backspace)] = 0x40;
  codes[Index(HostKey::Tab)] = kQlKeyTab;
  codes[Index(HostKey::Return)] = kQlKeyEnter;
  codes[Index(HostKey::KeypadEnter)] = kQlKeyEnter;
  // The modifiers get codes 0, 1 and 2, which are below the queued range 3..0x3F, so pressing one
  // alone queues nothing.
  codes[Index(HostKey::ShiftLeft)] = 0;
  codes[Index(HostKey::ShiftRight)] = 0;
  codes[Index(HostKey::ControlLeft)] = 1;
  codes[Index(HostKey::ControlRight)] = 1;
  codes[Index(HostKey::AltLeft)] = 2;
  codes[Index(HostKey::AltRight)] = 2;
  codes[Index(HostKey::CapsLock)] = kQlKeyCapsLock;
  codes[Index(HostKey::Escape)] = kQlKeyEscape;
  codes[Index(HostKey::Space)] = kQlKeySpace;
  codes[Index(HostKey::PageUp)] = 0x49;
  codes[Index(HostKey::PageDown)] = 0x4A;
  codes[Index(HostKey::End)] = 0x4B;
  codes[Index(HostKey::Home)] = 0x4C;
  codes[Index(HostKey::Left)] = kQlKeyLeft;
  codes[Index(HostKey::Up)] = kQlKeyUp;
  codes[Index(HostKey::Right)] = kQlKeyRight;
  codes[Index(HostKey::Down)] = kQlKeyDown;
  codes[Index(HostKey::Delete)] = 0x43;
  return codes;
}
constexpr auto kKeyCodes = MakeKeyCodes();

// Host keys that carry a fixed QL key whatever the layout.
bool FixedCodeKey(HostKey key) {
  // OnKeyDown sends these keys with their table code and never asks the layout for a character.
  switch (key) {
    case HostKey::Backspace: case HostKey::Tab: case HostKey::Return: case HostKey::KeypadEnter:
    case HostKey::CapsLock: case HostKey::Escape: case HostKey::Space: case HostKey::PageUp:
    case HostKey::PageDown: case HostKey::End: case HostKey::Home: case HostKey::Left:
    case HostKey::Up: case HostKey::Right: case HostKey::Down: case HostKey::Delete:
      return true;
    default:
      return key >= HostKey::F1 && key <= HostKey::F10;
  }
}

// Host Windows-1252 characters 0x80..0xFF as QL characters.
constexpr uint8_t kHostToQlHigh[128] = {
    0x00, 0x00, 0x9F, 0x66, 0x00, 0x00, 0x00, 0x00, 0x5E, 0x00, 0x00, 0x3C, 0xAB, 0x00, 0x00, 0x00,
    0x00, 0x27, 0x27, 0x22, 0x22, 0x00, 0x2D, 0x5F, 0x7E, 0x00, 0x00, 0x3E, 0x8B, 0x00, 0x00, 0x00,
    0x20, 0xB3, 0x9D, 0x60, 0xB7, 0x9E, 0x7C, 0xB6, 0x22, 0x7F, 0x00, 0xB8, 0x00, 0x00, 0x00, 0x00,
    0xBA, 0x00, 0x00, 0x00, 0x27, 0xB0, 0x00, 0x00, 0x00, 0x00, 0xBA, 0xB9, 0x00, 0x00, 0x00, 0xB4,
    0x8D, 0x8C, 0x8E, 0xA1, 0xA0, 0xA2, 0xAA, 0xA8, 0x90, 0xA3, 0x91, 0x8F, 0x94, 0x93, 0x95, 0x92,
    0x00, 0xA9, 0x97, 0x96, 0x98, 0xA5, 0xA4, 0x00, 0xA6, 0x9A, 0x99, 0x9B, 0xA7, 0x00, 0x00, 0x9C,
    0x8D, 0x8C, 0x8E, 0x81, 0x80, 0x82, 0x8A, 0x88, 0x90, 0x83, 0x91, 0x8F, 0x94, 0x93, 0x95, 0x92,
    0x00, 0x89, 0x97, 0x96, 0x98, 0x85, 0x84, 0xBB, 0x86, 0x9A, 0x99, 0x9B, 0x87, 0x00, 0x00, 0x00,
};

// QL characters 0x20..0x7F as key codes, bit 7 meaning SHIFT (QL keyboard layout).
constexpr uint8_t kQlCharacterKeys[96] = {
    0x36, 0x9B, 0xAF, 0x99, 0xBE, 0xBA, 0xBF, 0x2F, 0x90, 0x8D, 0x88, 0xA5, 0x07, 0x15, 0x2A, 0x05,
    0x0D, 0x1B, 0x09, 0x19, 0x3E, 0x3A, 0x0A, 0x3F, 0x08, 0x10, 0xA7, 0x27, 0x87, 0x25, 0xAA, 0x85,
    0x89, 0x9C, 0xAC, 0xAB, 0x9E, 0x8C, 0xA4, 0xA6, 0x9A, 0x92, 0x9F, 0xA2, 0x98, 0xAE, 0x86, 0x97,
    0x9D, 0x8B, 0x94, 0xA3, 0x8E, 0x8F, 0x84, 0x91, 0x83, 0x96, 0xA9, 0x20, 0x35, 0x28, 0x8A, 0x95,
    0x2D, 0x1C, 0x2C, 0x2B, 0x1E, 0x0C, 0x24, 0x26, 0x1A, 0x12, 0x1F, 0x22, 0x18, 0x2E, 0x06, 0x17,
    0x1D, 0x0B, 0x14, 0x23, 0x0E, 0x0F, 0x04, 0x11, 0x03, 0x16, 0x29, 0xA0, 0xB5, 0xA8, 0xAD, 0xB3,
};

// Windows-1252's characters 0x80..0x9F as Unicode (0 where the code page has none).
constexpr char16_t kAnsiHigh[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039,
    0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
};

// Where a host key sits in the QL's KEYROW matrix: row and bit mask (row -1: nowhere).
struct MatrixPosition {
  // Row -1 with mask 0 marks a key that sets no matrix bit.
  int8_t row = -1;
  uint8_t mask = 0;
};

struct MatrixEntry {
  HostKey key;
  int8_t row;
  // A bit number (0..7), unlike MatrixPosition's mask.
  uint8_t bit;
};

// A host key may appear more than once. F6..F10 share F1..F5's row-0 bits and also set row 7 bit
// 0, SHIFT's bit; keypad digits share the main digits' bits.
constexpr MatrixEntry kMatrix[] = {
    {HostKey::Digit7, 0, 7}, {HostKey::Keypad7, 0, 7}, {HostKey::Digit4, 0, 6},
    {HostKey::Keypad4, 0, 6}, {HostKey::F5, 0, 5}, {HostKey::F10, 0, 5}, {HostKey::F3, 0, 4},
    {HostKey::F8, 0, 4}, {HostKey::F2, 0, 3}, {HostKey::F7, 0, 3}, {HostKey::Digit5, 0, 2},
    {HostKey::Keypad5, 0, 2}, {HostKey::F1, 0, 1}, {HostKey::F6, 0, 1}, {HostKey::F4, 0, 0},
    {HostKey::F9, 0, 0},
    {HostKey::Down, 1, 7}, {HostKey::Space, 1, 6}, {HostKey::Right, 1, 4},
    {HostKey::Escape, 1, 3}, {HostKey::Up, 1, 2}, {HostKey::Left, 1, 1}, {HostKey::Return, 1, 0},
    {HostKey::KeypadEnter, 1, 0},
    {HostKey::M, 2, 6}, {HostKey::B, 2, 4}, {HostKey::C, 2, 3}, {HostKey::KeypadPeriod, 2, 2},
    {HostKey::Z, 2, 1},
    {HostKey::G, 3, 6}, {HostKey::F, 3, 4}, {HostKey::S, 3, 3}, {HostKey::K, 3, 2},
    {HostKey::CapsLock, 3, 1},
    {HostKey::J, 4, 7}, {HostKey::D, 4, 6}, {HostKey::P, 4, 5}, {HostKey::A, 4, 4},
    {HostKey::Digit1, 4, 3}, {HostKey::Keypad1, 4, 3}, {HostKey::H, 4, 2},
    {HostKey::Digit3, 4, 1}, {HostKey::Keypad3, 4, 1}, {HostKey::L, 4, 0},
    {HostKey::O, 5, 7}, {HostKey::Y, 5, 6}, {HostKey::KeypadMinus, 5, 5}, {HostKey::R, 5, 4},
    {HostKey::Tab, 5, 3}, {HostKey::I, 5, 2}, {HostKey::W, 5, 1}, {HostKey::Digit9, 5, 0},
    {HostKey::Keypad9, 5, 0},
    {HostKey::U, 6, 7}, {HostKey::T, 6, 6}, {HostKey::Digit0, 6, 5}, {HostKey::Keypad0, 6, 5},
    {HostKey::E, 6, 4}, {HostKey::Q, 6, 3}, {HostKey::Digit6, 6, 2}, {HostKey::Keypad6, 6, 2},
    {HostKey::Digit2, 6, 1}, {HostKey::Keypad2, 6, 1}, {HostKey::Digit8, 6, 0},
    {HostKey::Keypad8, 6, 0},
    {HostKey::N, 7, 6}, {HostKey::KeypadDivide, 7, 5}, {HostKey::V, 7, 4}, {HostKey::X, 7, 3},
    {HostKey::AltLeft, 7, 2}, {HostKey::AltRight, 7, 2}, {HostKey::ControlLeft, 7, 1},
    {HostKey::ControlRight, 7, 1}, {HostKey::ShiftLeft, 7, 0}, {HostKey::ShiftRight, 7, 0},
    {HostKey::F6, 7, 0}, {HostKey::F7, 7, 0}, {HostKey::F8, 7, 0}, {HostKey::F9, 7, 0},
    {HostKey::F10, 7, 0},
};

// The characters whose keys move with the layout, and where the QL has them.
constexpr char kLayoutCharacters[10] = {'[', ']', ',', '.', ';', '\'', '/', '\\', '-', '='};
// Paired by index with kLayoutCharacters and given as masks: '[' is row 3, mask 0x01. The host key
// behind each character is looked up from the layout in LookUpLayoutKeys.
constexpr MatrixPosition kLayoutPositions[10] = {
    {3, 0x01}, {2, 0x01}, {7, 0x80}, {2, 0x04}, {3, 0x80},
    {2, 0x80}, {7, 0x20}, {1, 0x20}, {5, 0x20}, {3, 0x20},
};

// The One Per Desk's four layers of 80 keys.
constexpr uint8_t kOpdLayout[4][80] = {
    {0x39, 0x30, 0x2A, 0xCA, 0xFF, 0xFF, 0xFF, 0xFF, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38,
     0x38, 0x75, 0x6A, 0x6D, 0xE2, 0xFF, 0x2F, 0xFF, 0x37, 0x79, 0x68, 0x6E, 0xE1, 0x3D, 0x2E, 0x98,
     0x36, 0x74, 0x67, 0x62, 0xE0, 0x2D, 0x2C, 0x90, 0x35, 0x72, 0x66, 0x76, 0xD2, 0x70, 0x0D, 0x20,
     0x34, 0x65, 0x64, 0x63, 0xD1, 0x6F, 0x27, 0xFF, 0x33, 0x77, 0x73, 0x78, 0xD0, 0x69, 0x3B, 0x88,
     0x32, 0x71, 0x61, 0x7A, 0x30, 0xFF, 0x6C, 0x80, 0x31, 0x09, 0xC2, 0xFF, 0x39, 0xFF, 0x6B, 0xFF},
    {0xD7, 0xFF, 0x1B, 0xD8, 0xFF, 0xFF, 0xFF, 0xFF, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xD6, 0xC0, 0xE8,
     0x2A, 0x55, 0x4A, 0x4D, 0xD4, 0xFF, 0x3F, 0xFF, 0x26, 0x59, 0x48, 0x4E, 0xDF, 0x2B, 0x3E, 0x9C,
     0x5E, 0x54, 0x47, 0x42, 0xD3, 0x5F, 0x3C, 0x94, 0x25, 0x52, 0x46, 0x56, 0xD2, 0x50, 0x0A, 0x20,
     0x24, 0x45, 0x44, 0x43, 0xD1, 0x4F, 0x22, 0xFF, 0x23, 0x57, 0x53, 0x58, 0xD9, 0x49, 0x3A, 0x8C,
     0x40, 0x51, 0x41, 0x5A, 0x29, 0xFF, 0x4C, 0x84, 0x21, 0xC5, 0xC3, 0xFF, 0x28, 0xFF, 0x4B, 0xFF},
    {0xF9, 0xF0, 0xFF, 0xDB, 0xFF, 0xFF, 0xFF, 0xFF, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8,
     0x7D, 0xB5, 0xAA, 0xAD, 0xFF, 0xFF, 0xFF, 0xFF, 0x7B, 0xB9, 0xA8, 0xAE, 0xFF, 0xFF, 0xFF, 0x99,
     0x7E, 0xB4, 0xA7, 0xA2, 0xFF, 0x7F, 0xFF, 0x91, 0x5C, 0xB2, 0xA6, 0xB6, 0xFF, 0xB0, 0xC7, 0x20,
     0x60, 0xA5, 0xA4, 0xA3, 0xFF, 0xAF, 0xFF, 0xFF, 0xCA, 0xB7, 0xB3, 0xB8, 0xFF, 0xA9, 0xFF, 0x89,
     0xCB, 0xB1, 0xA1, 0xBA, 0x5D, 0xFF, 0xAC, 0x81, 0x7C, 0xFF, 0xC9, 0xFF, 0x5B, 0xFF, 0xAB, 0xFF},
    {0xBF, 0x00, 0xFF, 0xCF, 0xFF, 0xFF, 0xFF, 0xFF, 0x1C, 0x1D, 0x1E, 0x1F, 0xBB, 0xBC, 0xBD, 0xBE,
     0xBE, 0x15, 0x0A, 0x0D, 0xFF, 0xFF, 0xFF, 0xFF, 0xBD, 0x19, 0x08, 0x0E, 0xFF, 0xFF, 0xFF, 0x9A,
     0xBC, 0x14, 0x07, 0x02, 0xFF, 0xFF, 0xFF, 0x92, 0xBB, 0x12, 0x06, 0x16, 0xFF, 0x10, 0xFF, 0xC8,
     0x1F, 0x05, 0x04, 0x03, 0xFF, 0x0F, 0xFF, 0xFF, 0x1E, 0x17, 0x13, 0x18, 0xFF, 0x09, 0xFF, 0x8A,
     0x1D, 0x11, 0x01, 0x1A, 0x00, 0xFF, 0x0C, 0x82, 0x1C, 0xC5, 0xC4, 0xFF, 0xBF, 0xFF, 0x0B, 0xFF},
};

// OPD codes of the keys that type no character.
uint8_t OpdSpecialCode(HostKey key) {
  // Returns 0 for any key not listed, and OnKeyDown then looks the code up from the key's
  // character instead.
  switch (key) {
    case HostKey::F1: return 0xD0;
    case HostKey::F2: return 0xD1;
    case HostKey::F3: return 0xD2;
    case HostKey::F4: return 0xE0;
    case HostKey::F5: return 0xE1;
    case HostKey::F6: return 0xE2;
    case HostKey::F7: return 0xD8;
    case HostKey::Left: return 0x80;
    case HostKey::Up: return 0x90;
    case HostKey::Right: return 0x88;
    case HostKey::Down: return 0x98;
    case HostKey::Insert: return 0xC3;
    case HostKey::Backspace: return 0xC2;
    case HostKey::Delete: return 0xC4;
    case HostKey::Tab: return 9;
    case HostKey::Return: case HostKey::KeypadEnter: return 13;
    default: return 0;
  }
}

// Decodes UTF-8; a byte that does not start a valid sequence stands for itself (Latin-1).
char32_t NextCodePoint(std::string_view text, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t first = byte(i);
  int length = 0;
  char32_t value = 0;
  if (first < 0x80) { ++i; return first; }
  if ((first & 0xE0) == 0xC0) { length = 2; value = first & 0x1F; }
  else if ((first & 0xF0) == 0xE0) { length = 3; value = first & 0x0F; }
  else if ((first & 0xF8) == 0xF0) { length = 4; value = first & 0x07; }
  // An invalid lead byte or a sequence cut off by the end of the text is taken as a single byte.
  if (length == 0 || i + length > text.size()) { ++i; return first; }
  for (int k = 1; k < length; ++k) {
    // A missing continuation byte also drops back to the single lead byte, so the next pass starts
    // at the byte after it.
    if ((byte(i + k) & 0xC0) != 0x80) { ++i; return first; }
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  i += length;
  return value;
}

}  // namespace

uint8_t QlKeyCodeOf(HostKey key) { return ValidKey(key) ? kKeyCodes[Index(key)] : kQlNoKey; }

uint8_t HostCharacterToAnsi(char32_t character) {
  // Below 0x80 and from 0xA0 to 0xFF the code point equals its Windows-1252 byte. Code points
  // 0x80..0x9F themselves match no table entry and give 0.
  if (character < 0x80 || (character >= 0xA0 && character <= 0xFF)) return static_cast<uint8_t>(character);
  for (int i = 0; i < 32; ++i) {
    // Zero entries are skipped. Example: U+20AC matches index 0 and gives 0x80; U+0100 matches
    // nothing and gives 0.
    if (kAnsiHigh[i] != 0 && kAnsiHigh[i] == character) return static_cast<uint8_t>(0x80 + i);
  }
  return 0;
}

uint8_t HostToQlCharacter(uint8_t ansi) {
  // A result of 0 means the QL has no such character. Control characters and DEL always give 0.
  if (ansi < 0x20 || ansi == 0x7F) return 0;
  // The backtick maps to 0x9F, which QlCharacterToKeyCode treats as its own case.
  if (ansi == 0x60) return 0x9F;
  if (ansi < 0x80) return ansi;
  // Bytes 0x80..0xFF index the high table, where a 0 entry means no QL character.
  return kHostToQlHigh[ansi - 0x80];
}

uint8_t QlCharacterToKeyCode(uint8_t qlCharacter) {
  // 0x9F lies outside the table's 0x20..0x7F range, so it has its own code.
  if (qlCharacter == 0x9F) return 0x2F;
  if (qlCharacter < 0x20 || qlCharacter > 0x7F) return 0;
  // Bit 7 of the result asks for SHIFT; the low seven bits are the key code.
  return kQlCharacterKeys[qlCharacter - 0x20];
}

HostKey HostKeyFromEvdev(uint32_t code) {
  struct Entry {
    uint16_t code;
    HostKey key;
  };
  static constexpr Entry kEntries[] = {
      {KEY_A, HostKey::A}, {KEY_B, HostKey::B}, {KEY_C, HostKey::C}, {KEY_D, HostKey::D},
      {KEY_E, HostKey::E}, {KEY_F, HostKey::F}, {KEY_G, HostKey::G}, {KEY_H, HostKey::H},
      {KEY_I, HostKey::I}, {KEY_J, HostKey::J}, {KEY_K, HostKey::K}, {KEY_L, HostKey::L},
      {KEY_M, HostKey::M}, {KEY_N, HostKey::N}, {KEY_O, HostKey::O}, {KEY_P, HostKey::P},
      {KEY_Q, HostKey::Q}, {KEY_R, HostKey::R}, {KEY_S, HostKey::S}, {KEY_T, HostKey::T},
      {KEY_U, HostKey::U}, {KEY_V, HostKey::V}, {KEY_W, HostKey::W}, {KEY_X, HostKey::X},
      {KEY_Y, HostKey::Y}, {KEY_Z, HostKey::Z},
      {KEY_0, HostKey::Digit0}, {KEY_1, HostKey::Digit1}, {KEY_2, HostKey::Digit2},
      {KEY_3, HostKey::Digit3}, {KEY_4, HostKey::Digit4}, {KEY_5, HostKey::Digit5},
      {KEY_6, HostKey::Digit6}, {KEY_7, HostKey::Digit7}, {KEY_8, HostKey::Digit8},
      {KEY_9, HostKey::Digit9},
      {KEY_KP0, HostKey::Keypad0}, {KEY_KP1, HostKey::Keypad1}, {KEY_KP2, HostKey::Keypad2},
      {KEY_KP3, HostKey::Keypad3}, {KEY_KP4, HostKey::Keypad4}, {KEY_KP5, HostKey::Keypad5},
      {KEY_KP6, HostKey::Keypad6}, {KEY_KP7, HostKey::Keypad7}, {KEY_KP8, HostKey::Keypad8},
      {KEY_KP9, HostKey::Keypad9}, {KEY_KPMINUS, HostKey::KeypadMinus},
      {KEY_KPPLUS, HostKey::KeypadPlus}, {KEY_KPASTERISK, HostKey::KeypadMultiply},
      {KEY_KPSLASH, HostKey::KeypadDivide}, {KEY_KPDOT, HostKey::KeypadPeriod},
      {KEY_KPENTER, HostKey::KeypadEnter},
      {KEY_F1, HostKey::F1}, {KEY_F2, HostKey::F2}, {KEY_F3, HostKey::F3}, {KEY_F4, HostKey::F4},
      {KEY_F5, HostKey::F5}, {KEY_F6, HostKey::F6}, {KEY_F7, HostKey::F7}, {KEY_F8, HostKey::F8},
      {KEY_F9, HostKey::F9}, {KEY_F10, HostKey::F10}, {KEY_F11, HostKey::F11},
      {KEY_F12, HostKey::F12},
      {KEY_BACKSPACE, HostKey::Backspace}, {KEY_TAB, HostKey::Tab}, {KEY_ENTER, HostKey::Return},
      {KEY_LEFTSHIFT, HostKey::ShiftLeft}, {KEY_RIGHTSHIFT, HostKey::ShiftRight},
      {KEY_LEFTCTRL, HostKey::ControlLeft}, {KEY_RIGHTCTRL, HostKey::ControlRight},
      {KEY_LEFTALT, HostKey::AltLeft}, {KEY_RIGHTALT, HostKey::AltRight},
      {KEY_LEFTMETA, HostKey::MetaLeft}, {KEY_RIGHTMETA, HostKey::MetaRight},
      {KEY_CAPSLOCK, HostKey::CapsLock}, {KEY_SCROLLLOCK, HostKey::ScrollLock},
      {KEY_NUMLOCK, HostKey::NumLock}, {KEY_ESC, HostKey::Escape}, {KEY_SPACE, HostKey::Space},
      {KEY_PAGEUP, HostKey::PageUp}, {KEY_PAGEDOWN, HostKey::PageDown}, {KEY_END, HostKey::End},
      {KEY_HOME, HostKey::Home}, {KEY_LEFT, HostKey::Left}, {KEY_UP, HostKey::Up},
      {KEY_RIGHT, HostKey::Right}, {KEY_DOWN, HostKey::Down}, {KEY_INSERT, HostKey::Insert},
      {KEY_DELETE, HostKey::Delete}, {KEY_GRAVE, HostKey::Grave}, {KEY_MINUS, HostKey::Minus},
      {KEY_EQUAL, HostKey::Equal}, {KEY_LEFTBRACE, HostKey::BracketLeft},
      {KEY_RIGHTBRACE, HostKey::BracketRight}, {KEY_BACKSLASH, HostKey::Backslash},
      {KEY_SEMICOLON, HostKey::Semicolon}, {KEY_APOSTROPHE, HostKey::Quote},
      {KEY_COMMA, HostKey::Comma}, {KEY_DOT, HostKey::Period}, {KEY_SLASH, HostKey::Slash},
      {KEY_102ND, HostKey::IntlBackslash}, {KEY_COMPOSE, HostKey::Menu},
      {KEY_PAUSE, HostKey::Pause}, {KEY_SYSRQ, HostKey::PrintScreen},
  };
  // A linear scan of Linux input event codes; an unlisted code gives HostKey::None.
  for (const Entry& entry : kEntries) {
    if (entry.code == code) return entry.key;
  }
  return HostKey::None;
}

// ---- US layout -----------------------------------------------------------------------------

namespace {

struct UsKey {
  HostKey key;
  char plain;
  char shifted;
};

// Keypad entries give the same character shifted and plain. StrokeFor skips them so characters
// come from the main keys.
constexpr UsKey kUsKeys[] = {
    {HostKey::Digit1, '1', '!'}, {HostKey::Digit2, '2', '@'}, {HostKey::Digit3, '3', '#'},
    {HostKey::Digit4, '4', '$'}, {HostKey::Digit5, '5', '%'}, {HostKey::Digit6, '6', '^'},
    {HostKey::Digit7, '7', '&'}, {HostKey::Digit8, '8', '*'}, {HostKey::Digit9, '9', '('},
    {HostKey::Digit0, '0', ')'}, {HostKey::Grave, '`', '~'}, {HostKey::Minus, '-', '_'},
    {HostKey::Equal, '=', '+'}, {HostKey::BracketLeft, '[', '{'},
    {HostKey::BracketRight, ']', '}'}, {HostKey::Backslash, '\\', '|'},
    {HostKey::Semicolon, ';', ':'}, {HostKey::Quote, '\'', '"'}, {HostKey::Comma, ',', '<'},
    {HostKey::Period, '.', '>'}, {HostKey::Slash, '/', '?'}, {HostKey::Space, ' ', ' '},
    {HostKey::Keypad0, '0', '0'}, {HostKey::Keypad1, '1', '1'}, {HostKey::Keypad2, '2', '2'},
    {HostKey::Keypad3, '3', '3'}, {HostKey::Keypad4, '4', '4'}, {HostKey::Keypad5, '5', '5'},
    {HostKey::Keypad6, '6', '6'}, {HostKey::Keypad7, '7', '7'}, {HostKey::Keypad8, '8', '8'},
    {HostKey::Keypad9, '9', '9'}, {HostKey::KeypadMinus, '-', '-'},
    {HostKey::KeypadPlus, '+', '+'}, {HostKey::KeypadMultiply, '*', '*'},
    {HostKey::KeypadDivide, '/', '/'}, {HostKey::KeypadPeriod, '.', '.'},
    {HostKey::Tab, '\t', '\t'}, {HostKey::Return, '\r', '\r'}, {HostKey::KeypadEnter, '\r', '\r'},
    {HostKey::Backspace, '\b', '\b'}, {HostKey::Escape, 0x1B, 0x1B},
};

}  // namespace

HostTranslation CUsLayout::Translate(HostKey key, const HostKeyState& state) {
  char32_t c = 0;
  if (key >= HostKey::A && key <= HostKey::Z) {
    // Shift and Caps Lock cancel each other: Shift with Caps Lock on gives a lower-case letter.
    const bool upper = state.shift != state.capsLock;
    c = static_cast<char32_t>((upper ? 'A' : 'a') + (Index(key) - Index(HostKey::A)));
  } else {
    for (const UsKey& k : kUsKeys) {
      if (k.key == key) {
        c = static_cast<unsigned char>(state.shift ? k.shifted : k.plain);
        break;
      }
    }
  }
  // Control turns the keys of the letters and of @ [ \ ] ^ _ into control characters.
  if (state.ctrl && c != 0) {
    // Example: 'a' (0x61) becomes 0x01, and '[' (0x5B) becomes 0x1B. Any other printable character
    // gives 0. This layout never reports a dead key.
    if (c >= 'a' && c <= 'z') c -= 0x60;
    else if (c >= 0x40 && c <= 0x5F) c -= 0x40;
    else if (c == ' ') c = ' ';
    else if (c >= 0x20) c = 0;
  }
  return {c, false};
}

HostKeyStroke CUsLayout::StrokeFor(char32_t character) const {
  if (character >= 'a' && character <= 'z')
    return {static_cast<HostKey>(Index(HostKey::A) + (character - 'a')), false};
  if (character >= 'A' && character <= 'Z')
    return {static_cast<HostKey>(Index(HostKey::A) + (character - 'A')), true};
  if (character == '\n') return {HostKey::Return, false};
  // The first match wins, and a plain match in an entry beats a shifted match in the same entry. '
  // ' therefore gives Space without SHIFT, and '+' gives Equal with SHIFT.
  for (const UsKey& k : kUsKeys) {
    if (k.key >= HostKey::Keypad0 && k.key <= HostKey::KeypadEnter) continue;
    if (static_cast<unsigned char>(k.plain) == character) return {k.key, false};
    if (static_cast<unsigned char>(k.shifted) == character) return {k.key, true};
  }
  return {};
}

// ---- One Per Desk ---------------------------------------------------------------------------

void COpdKeyboard::SetKey(int key, bool down) {
  // Keys 0..79 fill ten rows of eight bits. Example: key 75 is row 9, mask 0x08.
  const int row = key / 8;
  const uint8_t mask = static_cast<uint8_t>(1u << (key % 8));
  const uint8_t value = down ? (matrix_[row] | mask) : (matrix_[row] & ~mask);
  // Only a real change is queued, as a row byte followed by the row's new value; an unchanged bit
  // queues nothing.
  if (value == matrix_[row]) return;
  matrix_[row] = value;
  queue_.push_back(static_cast<uint8_t>(row));
  queue_.push_back(value);
}

bool COpdKeyboard::TypeCode(uint8_t code) {
  // Digits appear twice in the first layer (the number pad comes first); the main row's
  // occurrence is the second.
  const bool digit = code >= '0' && code <= '9';
  int position = -1;
  bool skipped = false;
  // The layers are searched in order, 80 entries each, and the first match after any digit skip
  // wins.
  for (int u = 0; u < 320 && position < 0; ++u) {
    if (kOpdLayout[u / 80][u % 80] != code) continue;
    if (digit && !skipped) {
      skipped = true;
      continue;
    }
    position = u;
  }
  if (position < 0) return false;
  const int layer = position / 80;
  // Keys 75, 23 and 79 select layers 1, 2 and 3. Each one is set for the found layer and cleared
  // for the others, and stays that way until the next code. The character's key is then pressed
  // and released, giving two queued changes.
  SetKey(75, layer == 1);
  SetKey(23, layer == 2);
  SetKey(79, layer == 3);
  SetKey(position % 80, true);
  SetKey(position % 80, false);
  return true;
}

// Clears the matrix and drops every queued row/value pair.
void COpdKeyboard::Clear() {
  matrix_.fill(0);
  queue_.clear();
}

// ---- QL keyboard ----------------------------------------------------------------------------

CQlKeyboard::CQlKeyboard(IKeyboardMachine& machine, IHostLayout& layout)
    : machine_(machine), layout_(&layout) {}

bool CQlKeyboard::IsHeld(HostKey key) const { return ValidKey(key) && held_[Index(key)]; }

HostKeyState CQlKeyboard::CurrentState() const {
  HostKeyState state;
  state.shift = IsHeld(HostKey::ShiftLeft) || IsHeld(HostKey::ShiftRight);
  state.ctrl = IsHeld(HostKey::ControlLeft) || IsHeld(HostKey::ControlRight);
  state.alt = IsHeld(HostKey::AltLeft) || IsHeld(HostKey::AltRight);
  // Only right Alt counts as AltGr. Caps Lock here is the host layout's state; CharacterKey
  // replaces it with the QL's.
  state.altGraph = IsHeld(HostKey::AltRight);
  state.capsLock = layout_->CapsLockOn();
  return state;
}

uint8_t CQlKeyboard::CurrentModifiers() const {
  const HostKeyState state = CurrentState();
  // Packs the held host modifiers into the QL's SHIFT, CTRL and ALT bits.
  return static_cast<uint8_t>((state.shift ? kQlShift : 0) | (state.ctrl ? kQlCtrl : 0) |
                              (state.alt ? kQlAlt : 0));
}

uint16_t CQlKeyboard::PeekWord(uint32_t address) const {
  // Big-endian: the byte at address is the high byte, so bytes D2 54 read as 0xD254.
  return static_cast<uint16_t>(machine_.PeekByte(address) << 8 | machine_.PeekByte(address + 1));
}

uint32_t CQlKeyboard::PeekLong(uint32_t address) const {
  return static_cast<uint32_t>(PeekWord(address)) << 16 | PeekWord(address + 2);
}

uint32_t CQlKeyboard::SystemVariables() const {
  constexpr uint16_t kSystemVariablesId = 0xD254;
  // Looks for the identifier word at 0x28000 and, on Minerva, at 0x30000. A result of 0 means
  // neither was found, and callers then skip reading system variables.
  if (PeekWord(0x28000) == kSystemVariablesId) return 0x28000;
  if (machine_.Minerva() && PeekWord(0x30000) == kSystemVariablesId) return 0x30000;
  return 0;
}

bool CQlKeyboard::QueueKey(uint8_t modifiers, uint8_t keyCode, uint16_t word) {
  // While paused, nothing is queued and nothing is counted as dropped.
  if (machine_.Paused()) return false;
  const int next = (writeIndex_ + 1) % kQueueSize;
  // One slot always stays empty, so the queue holds at most kQueueSize - 1 entries and equal
  // indices mean empty.
  if (next == readIndex_) {
    // The QL reads at most seven keys per poll; anything beyond the queue is lost, which is
    // logged once per overflow so that a lost keystroke is never a mystery.
    ++dropped_;
    if (!droppedLogged_) {
      LogLine("Keyboard queue full: keys dropped");
      droppedLogged_ = true;
    }
    return false;
  }
  // Only the low three modifier bits are stored.
  queue_[writeIndex_] = IpcKeyEntry{static_cast<uint8_t>(modifiers & 7), keyCode, word};
  writeIndex_ = next;
  return true;
}

// Adding kQueueSize keeps the difference non-negative once the write index wraps: write 2 and read
// kQueueSize - 2 give 4.
int CQlKeyboard::KeysWaiting() const { return (writeIndex_ - readIndex_ + kQueueSize) % kQueueSize; }

IpcKeyEntry CQlKeyboard::TakeKey() {
  // An empty queue returns a default entry. A successful take re-arms the overflow log.
  if (readIndex_ == writeIndex_) return {};
  const IpcKeyEntry entry = queue_[readIndex_];
  readIndex_ = (readIndex_ + 1) % kQueueSize;
  droppedLogged_ = false;
  return entry;
}

uint16_t CQlKeyboard::TakeCharacterWord() {
  // Reads and clears, so each word is taken once.
  const uint16_t word = characterWord_;
  characterWord_ = 0;
  return word;
}

void CQlKeyboard::Reset() {
  // Empties the queue and clears composition state. Held keys, the drop count and pending Scroll
  // Lock echoes are left as they are.
  readIndex_ = writeIndex_ = 0;
  keyHeld_ = false;
  characterWord_ = 0;
  deadKeyPending_ = false;
  droppedLogged_ = false;
}

void CQlKeyboard::ReleaseAllKeys() {
  // Forgets every held host key but keeps queued entries.
  held_.fill(false);
  keyHeld_ = false;
}

// Returns true when the key is used here. An unknown key returns false so the host can handle it.
bool CQlKeyboard::ProcessKeyDown(HostKey key, bool autoRepeat) {
  if (!ValidKey(key)) return false;  // a key we do not know: the host handles it
  if (autoRepeat || held_[Index(key)]) {
    // The host's auto-repeat; the QL repeats by itself while the key-held flag is set. This
    // also makes the level-7 combination act once per press.
    held_[Index(key)] = true;
    return true;
  }
  held_[Index(key)] = true;
  switch (key) {
    case HostKey::CapsLock:
      // When the system variables are found, Caps Lock goes through OnKeyDown as a key. Otherwise
      // SyncCapsLock queues it only if the host's state differs from off.
      if (SystemVariables() != 0) break;
      SyncCapsLock();
      return true;
    case HostKey::ScrollLock:
      // scrollLockToggles_ counts the Scroll Lock toggles MirrorScreenFreeze sent to the host. The
      // same number of later Scroll Lock presses is swallowed as their echo.
      if (scrollLockToggles_ > 0) {
        --scrollLockToggles_;  // our own toggle coming back
      } else {
        QueueKey(kQlCtrl, kQlKeyF5);  // CTRL+F5 freezes the QL's screen
      }
      return true;
    case HostKey::Insert:
      // Outside One Per Desk, Insert pastes the host clipboard. On One Per Desk it falls through
      // and types the code OpdSpecialCode gives it.
      if (!machine_.Opd()) {
        PasteText(machine_.ClipboardText());
        return true;
      }
      break;
    default:
      break;
  }
  const bool consumed = OnKeyDown(key);
  // Alt alone is still claimed, so the host does not act on it.
  if (!consumed && (key == HostKey::AltLeft || key == HostKey::AltRight)) return true;
  return consumed;
}

void CQlKeyboard::ProcessKeyUp(HostKey key) {
  // OnKeyUp runs for every release, even an unknown key.
  if (ValidKey(key)) held_[Index(key)] = false;
  OnKeyUp();
}

void CQlKeyboard::MirrorScreenFreeze(uint8_t keyCode, uint8_t modifiers) {
  const uint32_t base = SystemVariables();
  if (base == 0 || !machine_.SessionRunning()) return;
  // The byte at base + 0x33 is read as the QL's freeze flag.
  const bool frozen = machine_.PeekByte(base + 0x33) != 0;
  const bool freezeKey = keyCode == kQlKeyF5 && (modifiers & kQlCtrl);
  // Only CTRL+F5 on an unfrozen screen wants host Scroll Lock on; any other key turns it off.
  // Example: CTRL+F5, not frozen, host off leads to one toggle, and its echo is swallowed in
  // ProcessKeyDown.
  const bool wantOn = freezeKey && !frozen;
  if (wantOn != machine_.HostScrollLockOn()) {
    machine_.SendHostScrollLock();
    ++scrollLockToggles_;
  }
}

bool CQlKeyboard::OnKeyDown(HostKey key) {
  if (!ValidKey(key)) return false;
  const HostKeyState state = CurrentState();
  // Host hotkeys are checked first and queue nothing: F12, CTRL with left Alt and 7, F11 while a
  // session runs, then ALT with Meta and P.
  if (key == HostKey::F12) {
    machine_.ToggleFullScreen();
    return true;
  }
  if (key == HostKey::Digit7 && state.ctrl && IsHeld(HostKey::AltLeft)) {
    machine_.RequestNonMaskableInterrupt();
    return true;
  }
  if (key == HostKey::F11 && machine_.SessionRunning()) {
    if (state.ctrl) {
      machine_.SaveScreenshot();
      return true;
    }
    // SHIFT+F11 falls through and is typed like any other key.
    if (!state.shift) {
      machine_.OpenDebugger();
      return true;
    }
  }
  if (key == HostKey::P && state.alt &&
      (IsHeld(HostKey::MetaLeft) || IsHeld(HostKey::MetaRight))) {
    machine_.TogglePause();
    return true;
  }
  uint8_t modifiers = CurrentModifiers();

  if (machine_.Opd()) {
    uint8_t code = OpdSpecialCode(key);
    // Keys without a special code use their character with only SHIFT applied; '#' has its own
    // code 0xCA. This path always claims the key.
    if (code == 0) {
      HostKeyState plain;
      plain.shift = state.shift;
      const HostTranslation t = layout_->Translate(key, plain);
      code = t.character == '#' ? 0xCA : HostCharacterToAnsi(t.character);
    }
    if (code != 0) opd_.TypeCode(code);
    return true;
  }

  uint8_t keyCode = kKeyCodes[Index(key)];
  // Codes 0x40..0x4C from MakeKeyCodes are placeholders, replaced by a real QL key plus a
  // modifier. F6 becomes SHIFT with F1's code 57, and Home becomes ALT with LEFT.
  switch (keyCode) {
    case 0x40: keyCode = kQlKeyLeft; modifiers |= kQlCtrl; break;    // Backspace
    case 0x43: keyCode = kQlKeyRight; modifiers |= kQlCtrl; break;   // Delete
    case 0x44: keyCode = 57; modifiers |= kQlShift; break;           // F6 .. F10
    case 0x45: keyCode = 59; modifiers |= kQlShift; break;
    case 0x46: keyCode = 60; modifiers |= kQlShift; break;
    case 0x47: keyCode = 56; modifiers |= kQlShift; break;
    case 0x48: keyCode = 61; modifiers |= kQlShift; break;
    case 0x49: keyCode = kQlKeyUp; modifiers |= kQlShift; break;     // Page Up
    case 0x4A: keyCode = kQlKeyDown; modifiers |= kQlShift; break;   // Page Down
    case 0x4B: keyCode = kQlKeyRight; modifiers |= kQlAlt; break;    // End
    case 0x4C: keyCode = kQlKeyLeft; modifiers |= kQlAlt; break;     // Home
    default: break;
  }
  MirrorScreenFreeze(keyCode, modifiers);

  characterWord_ = 0;
  uint16_t word = 0;
  // Space after a dead key with no modifiers goes through the character path, so a dead key
  // followed by Space can compose.
  const bool fixed = FixedCodeKey(key) &&
                     !(key == HostKey::Space && deadKeyPending_ && modifiers == 0);
  if (fixed) {
    if (deadKeyPending_) {
      // A key without a character after a dead key ends the composition: nothing is typed.
      deadKeyPending_ = false;
      return true;
    }
  } else if (!CharacterKey(key, modifiers, keyCode, word)) {
    return true;  // a dead key, or a character the QL cannot type: nothing is queued
  }

  // A character with no key code of its own is sent on code 3, the same code OnChar and PasteText
  // use.
  if (word != 0 && keyCode == kQlNoKey) keyCode = 3;
  if (keyCode >= 3 && keyCode <= 0x3F) {
    // A pending dead key queues nothing here, but the key still counts as held.
    if (!deadKeyPending_) QueueKey(modifiers, keyCode, word);
    keyHeld_ = true;
    return true;
  }
  // Codes outside 3..0x3F, such as the modifiers' 0..2, leave the key unclaimed and clear the held
  // flag.
  keyHeld_ = false;
  return false;
}

uint8_t CQlKeyboard::QlCharacterOf(HostKey key, const HostKeyState& state) {
  // Gives 0 when the layout gives no character, or when either the Windows-1252 or the QL step has
  // none.
  return HostToQlCharacter(HostCharacterToAnsi(layout_->Translate(key, state).character));
}

// The character-producing keys. Returns false when nothing is to be queued.
bool CQlKeyboard::CharacterKey(HostKey key, uint8_t& modifiers, uint8_t& keyCode, uint16_t& word) {
  HostKeyState state = CurrentState();
  // The table code is kept because keyCode may be replaced below and the fallback at the end needs
  // it.
  const uint8_t tableCode = keyCode;

  if (machine_.RomNonStandard()) {
    // The ROM translates the key itself: send the key that types the character on a QL.
    if (machine_.SmsqActive()) return true;
    HostKeyState plain;
    plain.shift = state.shift;
    const uint8_t character = QlCharacterOf(key, plain);
    if (character == 0) {
      // A key with no QL character gets code 0, which OnKeyDown does not queue.
      keyCode = 0;
      return true;
    }
    if (character == 0x9F) {
      keyCode = 5;
      modifiers |= kQlCtrl | kQlShift;
      return true;
    }
    const uint8_t code = QlCharacterToKeyCode(character);
    // The character's own QL key decides SHIFT: it is set when bit 7 is set and cleared otherwise,
    // whatever the host's Shift.
    keyCode = code & 0x7F;
    if (code & 0x80) modifiers |= kQlShift;
    else modifiers &= ~kQlShift;
    return true;
  }

  const uint32_t base = SystemVariables();
  // Caps Lock now comes from the QL's word at base + 0x88, the same word SyncCapsLock compares.
  // With no system variables it counts as off.
  state.capsLock = base != 0 && PeekWord(base + 0x88) != 0;
  if (machine_.Minerva()) {
    word = TranslateCharacter(key, state, modifiers);
    // On Minerva the table key code is sent with a character word. A dead key suppresses queueing.
    return !deadKeyPending_;
  }

  const HostTranslation translation = layout_->Translate(key, state);
  if (translation.dead) {
    deadKeyPending_ = true;
    return false;
  }
  deadKeyPending_ = false;
  const uint8_t character = HostToQlCharacter(HostCharacterToAnsi(translation.character));
  bool controlKey = true;
  // Printable QL characters other than 0x60 travel as the word; control characters and 0x60 take
  // the key-code path below.
  if (character >= 0x20 && character != 0x60) {
    controlKey = false;
    word = character;
    if (state.alt) {
      HostKeyState withoutAlt = state;
      withoutAlt.alt = withoutAlt.altGraph = false;
      // If Alt leaves the character unchanged, the key is sent as ALT with its key code and no
      // word, and CTRL is cleared.
      if (QlCharacterOf(key, withoutAlt) == character) {
        // Alt adds nothing in this layout: an ALT key, which the QL translates itself.
        modifiers &= ~kQlCtrl;
        word = 0;
        controlKey = true;
      }
    }
  }
  if (!controlKey) return true;
  if (machine_.SmsqActive()) return true;
  HostKeyState plain;
  plain.shift = state.shift;
  const uint8_t baseCharacter = QlCharacterOf(key, plain);
  // A key with no character at all, such as a modifier, keeps its table code.
  if (baseCharacter == 0) return true;  // no character at all (a modifier): the table's code
  uint8_t derived = KeyCodeFromRomTables(baseCharacter, modifiers, word);
  if (derived == 100 || derived < 3 || derived > 0x3F) {
    // A ROM-derived code outside 3..0x3F falls back to the table code if that is in range,
    // otherwise to 3.
    derived = (tableCode >= 3 && tableCode <= 0x3F) ? tableCode : 3;
  }
  keyCode = derived;
  return true;
}

uint8_t CQlKeyboard::KeyCodeFromRomTables(uint8_t character, uint8_t& modifiers, uint16_t& word) {
  const KeyboardPatch patch = machine_.KeyTables();
  // A negative site means no key tables were found; the result is 0 and OnKeyDown's fallback
  // applies.
  if (patch.site < 0) return 0;
  const uint32_t site = static_cast<uint32_t>(patch.site);
  const bool shifted = (modifiers & kQlShift) != 0;

  // Searches one table of characters; returns the key code or 0.
  auto search = [&](bool shiftTable) -> uint8_t {
    if (!patch.methodB) {
      // Table layout: 0x89 past the site, indexed by key code 3..0x3F. The shifted table starts
      // 0x3D further on.
      const uint32_t table = site + 0x89 + (shiftTable ? 0x3D : 0);
      for (uint8_t code = 3; code <= 0x3F; ++code) {
        if (machine_.PeekByte(table + code) == character) return code;
      }
      return 0;
    }
    uint32_t base = PeekLong(site + 0x1C);
    // The other layout reads a base pointer at site + 0x1C, or failing that the long at 0x2814E,
    // and accepts only a base from 0xB401 to 0xB5FF.
    if (base < 0xB401 || base > 0xB5FF) base = PeekLong(0x2814E);
    if (base < 0xB401 || base > 0xB5FF) return 0;
    // The word at base (unshifted) or base + 4 (shifted) is an offset to a list made of a first
    // and a last key code, then one character per code.
    const uint32_t list = base + PeekWord(base + (shiftTable ? 4 : 0));
    const uint8_t first = machine_.PeekByte(list);
    const uint8_t last = machine_.PeekByte(list + 1);
    for (int code = first; code <= last && code <= 0xFF; ++code) {
      if (machine_.PeekByte(list + 2 + (code - first)) == character) return static_cast<uint8_t>(code);
    }
    return 0;
  };

  if (uint8_t code = search(shifted)) return code;
  if (uint8_t code = search(!shifted)) {
    // A character found only in the other table flips SHIFT. Example: a character found only in
    // the shifted table, typed without Shift, gets SHIFT added.
    modifiers ^= kQlShift;
    return code;
  }
  // When the character is in neither table and no modifiers are held, it is sent as a word.
  if (modifiers == 0) word = character;
  return 0;
}

uint16_t CQlKeyboard::TranslateCharacter(HostKey key, const HostKeyState& state, uint8_t modifiers) {
  const HostTranslation translation = layout_->Translate(key, state);
  if (translation.dead) {
    deadKeyPending_ = true;
    return 0;
  }
  deadKeyPending_ = false;
  const uint8_t character = HostToQlCharacter(HostCharacterToAnsi(translation.character));
  // Control characters and 0x60 are rebuilt from the key's shift-only character.
  if (character < 0x20 || character == 0x60) {
    HostKeyState plain;
    plain.shift = state.shift;
    const uint16_t base = QlCharacterOf(key, plain);
    uint16_t word = base;
    if (modifiers & kQlCtrl) {
      // CTRL moves base characters 33..127 by 96: 'a' (97) becomes 1 and 'A' (65) becomes 161.
      // Base characters of 32 or less, or 128 and above, give 0.
      if (base <= 32 || base >= 128) word = 0;
      else word = static_cast<uint16_t>(base >= 96 ? base - 96 : base + 96);
    }
    // ALT puts the character in the high byte with 255 low: 1 becomes 0x01FF.
    if ((modifiers & kQlAlt) && word != 0) word = static_cast<uint16_t>(word * 256 + 255);
    return word;
  }
  if (state.alt) {
    HostKeyState withoutAlt = state;
    withoutAlt.alt = withoutAlt.altGraph = false;
    // If Alt leaves the character unchanged, the word carries ALT the same way: 'a' becomes
    // 0x61FF.
    if (QlCharacterOf(key, withoutAlt) == character) return static_cast<uint16_t>(character * 256 + 255);
  }
  return character;
}

void CQlKeyboard::OnChar(char32_t character, int repeatCount) {
  // Only single, non-repeated characters above 127 are taken; OnKeyDown types ASCII.
  if (repeatCount != 1 || character <= 127) return;
  const uint8_t ql = HostToQlCharacter(HostCharacterToAnsi(character));
  if (ql == 0) return;  // the QL has no such character
  characterWord_ = ql;
  // Queued on code 3 with the character as the word. characterWord_ also keeps it until
  // TakeCharacterWord or the next key down.
  QueueKey(0, 3, ql);
}

void CQlKeyboard::SyncCapsLock() {
  const uint32_t base = SystemVariables();
  const bool qdosCaps = base != 0 && PeekWord(base + 0x88) != 0;
  // Queues one Caps Lock key to bring the QL into line with the host. Without system variables the
  // QL counts as off.
  if (layout_->CapsLockOn() != qdosCaps) QueueKey(0, kQlKeyCapsLock);
}

void CQlKeyboard::PasteText(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const char32_t c = NextCodePoint(text, i);
    bool queued = true;
    if (c == '\t') {
      // Tab and line feed become their QL keys. Other control characters, including carriage
      // return, are skipped, and so are characters the QL lacks.
      queued = QueueKey(0, kQlKeyTab);
    } else if (c == '\n') {
      queued = QueueKey(0, kQlKeyEnter);
    } else if (c >= 0x20) {
      const uint8_t ql = HostToQlCharacter(HostCharacterToAnsi(c));
      if (ql != 0) queued = QueueKey(0, 3, ql);
    }
    // Paused: nothing is typed. A full queue drops the rest, each dropped key counted.
    if (!queued && machine_.Paused()) return;
  }
}

void CQlKeyboard::FeedJoystick(int index, int32_t x, int32_t y, uint32_t buttons) {
  // With no joystick input attached, readings are ignored.
  if (joysticks_ == nullptr) return;
  const auto change = joysticks_->Update(index, x, y, buttons);
  const bool spaceHeld = IsHeld(HostKey::Space);
  if (change == CJoystickInput::ButtonChange::Pressed) {
    // While host Space is held, the button neither queues nor clears the held flag. The key is F5
    // whenever port index 1 (CTL2) is enabled and Space otherwise, whichever joystick was pressed.
    if (!spaceHeld) QueueKey(0, joysticks_->PortEnabled(1) ? kQlKeyF5 : kQlKeySpace);
  } else if (change == CJoystickInput::ButtonChange::Released) {
    if (!spaceHeld) keyHeld_ = false;
  }
}

void CQlKeyboard::LookUpLayoutKeys() {
  for (int i = 0; i < 10; ++i) {
    // Finds the host key that types each layout-dependent character. The result is cached after
    // the first KEYROW query.
    layoutKeys_[i] = layout_->StrokeFor(static_cast<unsigned char>(kLayoutCharacters[i])).key;
  }
  layoutKeysKnown_ = true;
}

uint8_t CQlKeyboard::KeyboardRow(int row) {
  // The machine is told of every query, even one answered with 0.
  machine_.KeyboardRowQueried();
  // Answers 0 while no application is active or for a row outside 0..7.
  if (!machine_.ApplicationActive() || row < 0 || row > 7) return 0;
  if (!layoutKeysKnown_) LookUpLayoutKeys();
  uint8_t bits = 0;
  for (const MatrixEntry& entry : kMatrix) {
    if (entry.row == row && held_[Index(entry.key)]) bits |= static_cast<uint8_t>(1u << entry.bit);
  }
  for (int i = 0; i < 10; ++i) {
    if (kLayoutPositions[i].row == row && IsHeld(layoutKeys_[i])) bits |= kLayoutPositions[i].mask;
  }
  if (row == 1) {
    const uint8_t mouse = machine_.MouseButtons();
    // Mouse button 1 sets Space's bit (row 1 bit 6) and button 2 sets Return's bit (row 1 bit 0).
    if (mouse & 1) bits |= 0x40;
    if (mouse & 2) bits |= 0x01;
  }
  // Joystick bits are ORed in, so a joystick direction and the key it stands for both show as
  // pressed.
  if (joysticks_ != nullptr) bits |= joysticks_->RowBits(row);
  return bits;
}

}  // namespace tarvel

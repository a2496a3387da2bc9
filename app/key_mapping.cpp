/*
 * Translates between Qt key events and the physical HostKey values by table lookup and arithmetic.
 * Letters and digits are found by their offset in consecutive runs of Qt keys and HostKey values.
 * Other keys come from kKeys, and keypad keys come from kKeypad when the keypad flag is set. The
 * same tables serve the reverse direction for synthesised events, where the first matching entry
 * wins. Native scan codes are the tables' Linux input codes plus 8.
 */
#include "app/key_mapping.h"

#include <QKeyEvent>

namespace tarvel {

namespace {

struct KeyPair {
  int qt;
  HostKey host;
  quint32 evdev;  // Linux input key code
};

// The keys outside the letter and digit runs: Qt key, physical key, Linux input code.
const KeyPair kKeys[] = {
    {Qt::Key_F1, HostKey::F1, 59},          {Qt::Key_F2, HostKey::F2, 60},
    {Qt::Key_F3, HostKey::F3, 61},          {Qt::Key_F4, HostKey::F4, 62},
    {Qt::Key_F5, HostKey::F5, 63},          {Qt::Key_F6, HostKey::F6, 64},
    {Qt::Key_F7, HostKey::F7, 65},          {Qt::Key_F8, HostKey::F8, 66},
    {Qt::Key_F9, HostKey::F9, 67},          {Qt::Key_F10, HostKey::F10, 68},
    {Qt::Key_F11, HostKey::F11, 87},        {Qt::Key_F12, HostKey::F12, 88},
    {Qt::Key_Backspace, HostKey::Backspace, 14}, {Qt::Key_Tab, HostKey::Tab, 15},
    {Qt::Key_Backtab, HostKey::Tab, 15},    {Qt::Key_Return, HostKey::Return, 28},
    {Qt::Key_Shift, HostKey::ShiftLeft, 42}, {Qt::Key_Control, HostKey::ControlLeft, 29},
    {Qt::Key_Alt, HostKey::AltLeft, 56},    {Qt::Key_AltGr, HostKey::AltRight, 100},
    {Qt::Key_Meta, HostKey::MetaLeft, 125}, {Qt::Key_CapsLock, HostKey::CapsLock, 58},
    {Qt::Key_ScrollLock, HostKey::ScrollLock, 70}, {Qt::Key_NumLock, HostKey::NumLock, 69},
    {Qt::Key_Escape, HostKey::Escape, 1},   {Qt::Key_Space, HostKey::Space, 57},
    {Qt::Key_PageUp, HostKey::PageUp, 104}, {Qt::Key_PageDown, HostKey::PageDown, 109},
    {Qt::Key_End, HostKey::End, 107},       {Qt::Key_Home, HostKey::Home, 102},
    {Qt::Key_Left, HostKey::Left, 105},     {Qt::Key_Up, HostKey::Up, 103},
    {Qt::Key_Right, HostKey::Right, 106},   {Qt::Key_Down, HostKey::Down, 108},
    {Qt::Key_Insert, HostKey::Insert, 110}, {Qt::Key_Delete, HostKey::Delete, 111},
    {Qt::Key_QuoteLeft, HostKey::Grave, 41}, {Qt::Key_Minus, HostKey::Minus, 12},
    {Qt::Key_Equal, HostKey::Equal, 13},    {Qt::Key_BracketLeft, HostKey::BracketLeft, 26},
    {Qt::Key_BracketRight, HostKey::BracketRight, 27}, {Qt::Key_Backslash, HostKey::Backslash, 43},
    {Qt::Key_Semicolon, HostKey::Semicolon, 39}, {Qt::Key_Apostrophe, HostKey::Quote, 40},
    {Qt::Key_Comma, HostKey::Comma, 51},    {Qt::Key_Period, HostKey::Period, 52},
    {Qt::Key_Slash, HostKey::Slash, 53},    {Qt::Key_Menu, HostKey::Menu, 127},
    {Qt::Key_Pause, HostKey::Pause, 119},   {Qt::Key_Print, HostKey::PrintScreen, 99},
    // Shifted characters of a US keyboard name the key that types them.
    {Qt::Key_AsciiTilde, HostKey::Grave, 41}, {Qt::Key_Exclam, HostKey::Digit1, 2},
    {Qt::Key_At, HostKey::Digit2, 3},       {Qt::Key_NumberSign, HostKey::Digit3, 4},
    {Qt::Key_Dollar, HostKey::Digit4, 5},   {Qt::Key_Percent, HostKey::Digit5, 6},
    {Qt::Key_AsciiCircum, HostKey::Digit6, 7}, {Qt::Key_Ampersand, HostKey::Digit7, 8},
    {Qt::Key_Asterisk, HostKey::Digit8, 9}, {Qt::Key_ParenLeft, HostKey::Digit9, 10},
    {Qt::Key_ParenRight, HostKey::Digit0, 11}, {Qt::Key_Underscore, HostKey::Minus, 12},
    {Qt::Key_Plus, HostKey::Equal, 13},     {Qt::Key_BraceLeft, HostKey::BracketLeft, 26},
    {Qt::Key_BraceRight, HostKey::BracketRight, 27}, {Qt::Key_Bar, HostKey::Backslash, 43},
    {Qt::Key_Colon, HostKey::Semicolon, 39}, {Qt::Key_QuoteDbl, HostKey::Quote, 40},
    {Qt::Key_Less, HostKey::Comma, 51},     {Qt::Key_Greater, HostKey::Period, 52},
    {Qt::Key_Question, HostKey::Slash, 53},
};

// Keypad keys: Qt reports the character key with the keypad flag.
const KeyPair kKeypad[] = {
    {Qt::Key_0, HostKey::Keypad0, 82},      {Qt::Key_1, HostKey::Keypad1, 79},
    {Qt::Key_2, HostKey::Keypad2, 80},      {Qt::Key_3, HostKey::Keypad3, 81},
    {Qt::Key_4, HostKey::Keypad4, 75},      {Qt::Key_5, HostKey::Keypad5, 76},
    {Qt::Key_6, HostKey::Keypad6, 77},      {Qt::Key_7, HostKey::Keypad7, 71},
    {Qt::Key_8, HostKey::Keypad8, 72},      {Qt::Key_9, HostKey::Keypad9, 73},
    {Qt::Key_Minus, HostKey::KeypadMinus, 74}, {Qt::Key_Plus, HostKey::KeypadPlus, 78},
    {Qt::Key_Asterisk, HostKey::KeypadMultiply, 55}, {Qt::Key_Slash, HostKey::KeypadDivide, 98},
    {Qt::Key_Period, HostKey::KeypadPeriod, 83}, {Qt::Key_Enter, HostKey::KeypadEnter, 96},
};

// Linux input codes of the letters A..Z and the digits 0..9.
const quint32 kLetterCodes[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                  49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
// Digit 0 comes first here, though its code is the highest, because the index is the digit's
// value: Digit0 gives 11 and Digit1 gives 2.
const quint32 kDigitCodes[10] = {11, 2, 3, 4, 5, 6, 7, 8, 9, 10};

}  // namespace

HostKey HostKeyFromQtKey(int key, Qt::KeyboardModifiers modifiers, bool rightSide) {
  // Keypad entries are searched only with the keypad flag, because they share Qt keys with the
  // main keyboard. Qt::Key_Minus gives KeypadMinus with the flag, and Minus from kKeys without it.
  if (modifiers & Qt::KeypadModifier) {
    for (const KeyPair& pair : kKeypad) {
      if (pair.qt == key) return pair.host;
    }
  }
  if (key >= Qt::Key_A && key <= Qt::Key_Z) {
    // This relies on A to Z being consecutive in both Qt and HostKey. For example, Qt::Key_C is
    // two past Key_A, so it gives HostKey::A plus 2.
    return static_cast<HostKey>(static_cast<int>(HostKey::A) + (key - Qt::Key_A));
  }
  if (key >= Qt::Key_0 && key <= Qt::Key_9) {
    return static_cast<HostKey>(static_cast<int>(HostKey::Digit0) + (key - Qt::Key_0));
  }
  // Enter is taken as the keypad Enter even when the keypad flag is missing.
  if (key == Qt::Key_Enter) return HostKey::KeypadEnter;
  for (const KeyPair& pair : kKeys) {
    if (pair.qt != key) continue;
    // The tables hold only left modifiers, so rightSide turns Shift, Control, Alt and Meta into
    // the right-hand key. AltGr is already AltRight in the table.
    if (rightSide) {
      switch (pair.host) {
        case HostKey::ShiftLeft: return HostKey::ShiftRight;
        case HostKey::ControlLeft: return HostKey::ControlRight;
        case HostKey::AltLeft: return HostKey::AltRight;
        case HostKey::MetaLeft: return HostKey::MetaRight;
        default: break;
      }
    }
    return pair.host;
  }
  // Any other Qt key has no physical key.
  return HostKey::None;
}

HostKey HostKeyFromNativeScanCode(quint32 scanCode) {
  // Codes 0 to 8 leave no Linux input code once the offset of 8 is removed, so they give None;
  // this includes the 0 that marks a missing scan code.
  if (scanCode <= 8) return HostKey::None;
  return HostKeyFromEvdev(scanCode - 8);
}

HostKey HostKeyOf(const QKeyEvent& event) {
  const HostKey native = HostKeyFromNativeScanCode(event.nativeScanCode());
  // The scan code is preferred because it names the key whatever the layout. The Qt fallback gets
  // no rightSide, so a right modifier without a scan code reads as the left one.
  if (native != HostKey::None) return native;
  return HostKeyFromQtKey(event.key(), event.modifiers());
}

int QtKeyOf(HostKey key) {
  const int index = static_cast<int>(key);
  if (key >= HostKey::A && key <= HostKey::Z) return Qt::Key_A + (index - static_cast<int>(HostKey::A));
  if (key >= HostKey::Digit0 && key <= HostKey::Digit9) return Qt::Key_0 + (index - static_cast<int>(HostKey::Digit0));
  // The keypad table is searched before kKeys, so KeypadMinus gives Qt::Key_Minus here. A
  // synthesised event needs the keypad flag to map back to KeypadMinus.
  for (const KeyPair& pair : kKeypad) {
    if (pair.host == key) return pair.qt;
  }
  // The first match wins: Tab gives Key_Tab, not Key_Backtab, and Grave gives Key_QuoteLeft.
  // Digits never reach the shifted-character rows, because they have already returned above.
  for (const KeyPair& pair : kKeys) {
    if (pair.host == key) return pair.qt;
  }
  // These are the right modifiers missing from the tables. AltRight was already found through
  // Key_AltGr, and IntlBackslash has no Qt key here.
  switch (key) {
    case HostKey::ShiftRight: return Qt::Key_Shift;
    case HostKey::ControlRight: return Qt::Key_Control;
    case HostKey::MetaRight: return Qt::Key_Meta;
    default: return Qt::Key_unknown;
  }
}

quint32 NativeScanCodeOf(HostKey key) {
  const int index = static_cast<int>(key);
  // For example, HostKey::B is index 1, whose code 48 gives scan code 56.
  if (key >= HostKey::A && key <= HostKey::Z) return kLetterCodes[index - static_cast<int>(HostKey::A)] + 8;
  if (key >= HostKey::Digit0 && key <= HostKey::Digit9) return kDigitCodes[index - static_cast<int>(HostKey::Digit0)] + 8;
  for (const KeyPair& pair : kKeypad) {
    // For example, KeypadEnter gives 96 + 8 = 104.
    if (pair.host == key) return pair.evdev + 8;
  }
  for (const KeyPair& pair : kKeys) {
    if (pair.host == key) return pair.evdev + 8;
  }
  switch (key) {
    case HostKey::ShiftRight: return 54 + 8;
    case HostKey::ControlRight: return 97 + 8;
    case HostKey::MetaRight: return 126 + 8;
    case HostKey::IntlBackslash: return 86 + 8;  // the ISO key beside the left Shift
    // 0 marks a key without a scan code, and HostKeyFromNativeScanCode turns it back into None.
    default: return 0;
  }
}

}  // namespace tarvel

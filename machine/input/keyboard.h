#pragma once
// The QL keyboard as the host keyboard drives it.
//
// The QL reads its keys in two ways. QDOS's key input (IPC command 8) takes entries from a key
// queue that host key-down events fill: each entry carries the modifier nibble and the QL key
// code that the IPC would report and, for typed characters, the character already translated
// with the host's keyboard layout (the ROM's key translation is patched to take that word
// instead of consulting its own tables). Programs that scan the matrix (IPC command 9, KEYROW)
// see the host keys held now, mapped onto the QL's 8 x 8 matrix, with the joysticks folded
// onto the cursor keys or the function keys. The One Per Desk has an 80-key matrix of its own
// that reports changes as (row, row value) byte pairs.
//
// Host keys are physical keys (`HostKey`); what a key types in the host's layout comes from an
// `IHostLayout` that the window supplies (a US layout is built in for scripts and tests).
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "machine/chips/ipc.h"
#include "machine/opd_registers.h"

namespace tarvel {

class CStateArchive;

class CJoystickInput;

// The host's physical keys, independent of the layout.
enum class HostKey : uint16_t {
  None = 0,
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
  Keypad0, Keypad1, Keypad2, Keypad3, Keypad4, Keypad5, Keypad6, Keypad7, Keypad8, Keypad9,
  KeypadMinus, KeypadPlus, KeypadMultiply, KeypadDivide, KeypadPeriod, KeypadEnter,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Backspace, Tab, Return, ShiftLeft, ShiftRight, ControlLeft, ControlRight, AltLeft, AltRight,
  MetaLeft, MetaRight, CapsLock, ScrollLock, NumLock, Escape, Space,
  PageUp, PageDown, End, Home, Left, Up, Right, Down, Insert, Delete,
  Grave, Minus, Equal, BracketLeft, BracketRight, Backslash, Semicolon, Quote, Comma, Period,
  Slash, IntlBackslash, Menu, Pause, PrintScreen,
  Count  // not a key; events with this value or above are ignored
};

// The physical key of a Linux input-event key code (KEY_A and so on; X11 and Wayland key codes
// are these plus 8). HostKey::None for keys the QL side does not know.
HostKey HostKeyFromEvdev(uint32_t code);

// The state a layout translates a key in.
struct HostKeyState {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool altGraph = false;  // the right Alt key, which many layouts use for a third level
  bool capsLock = false;
};

struct HostTranslation {
  char32_t character = 0;  // Unicode; 0 when the key types nothing
  bool dead = false;       // a dead key: it only modifies the next key
};

// A key and the Shift state that types a character.
struct HostKeyStroke {
  HostKey key = HostKey::None;
  bool shift = false;
};

// The host's keyboard layout: what a key would type.
class IHostLayout {
 public:
  virtual ~IHostLayout() = default;
  virtual HostTranslation Translate(HostKey key, const HostKeyState& state) = 0;
  // The key (and Shift state) that types the character; key None when the layout has none.
  virtual HostKeyStroke StrokeFor(char32_t character) const = 0;
  // The host keyboard's Caps Lock light.
  virtual bool CapsLockOn() const = 0;
};

// A US English layout without dead keys: the headless runner's layout and the tests'.
class CUsLayout : public IHostLayout {
 public:
  HostTranslation Translate(HostKey key, const HostKeyState& state) override;
  HostKeyStroke StrokeFor(char32_t character) const override;
  bool CapsLockOn() const override { return capsLock_; }
  void SetCapsLock(bool on) { capsLock_ = on; }

 private:
  bool capsLock_ = false;
};

// What the keyboard needs from the machine and the window around it.
class IKeyboardMachine {
 public:
  virtual ~IKeyboardMachine() = default;
  virtual bool SessionRunning() const = 0;
  virtual bool Paused() const = 0;
  // The emulator's window is the active application (KEYROW reads 0 otherwise).
  virtual bool ApplicationActive() const { return true; }
  virtual bool Opd() const { return false; }             // "Machine=OPD"
  virtual bool RomNonStandard() const { return false; }
  virtual bool SmsqActive() const { return false; }
  virtual bool Minerva() const { return false; }
  // Where the ROM's key translation was patched (site and method), for its key tables.
  virtual KeyboardPatch KeyTables() const { return {}; }
  // A byte of QL memory; 0 where nothing is (and when no session runs).
  virtual uint8_t PeekByte(uint32_t address) const = 0;
  // Mouse buttons as the mouse driver reports them (bit 0 left, bit 1 right); 0 without it.
  virtual uint8_t MouseButtons() const { return 0; }
  // Level-7 (non-maskable) interrupt, taken after the current instruction; ends the slice.
  virtual void RequestNonMaskableInterrupt() = 0;
  virtual void ToggleFullScreen() {}
  virtual void SaveScreenshot() {}
  virtual void OpenDebugger() {}
  virtual void TogglePause() {}
  // The host keyboard's Scroll Lock, mirrored from the QL's screen freeze.
  virtual bool HostScrollLockOn() const { return false; }
  virtual void SendHostScrollLock() {}  // a press and a release of the host's Scroll Lock
  virtual std::string ClipboardText() { return {}; }  // UTF-8
  // A keyboard-row query ends the automatic speed switch's microdrive phase.
  virtual void KeyboardRowQueried() {}
};

// QL modifier bits of a key entry.
inline constexpr uint8_t kQlAlt = 0x01;
inline constexpr uint8_t kQlCtrl = 0x02;
inline constexpr uint8_t kQlShift = 0x04;

// QL key codes used by name.
inline constexpr uint8_t kQlKeyTab = 19;
inline constexpr uint8_t kQlKeyCapsLock = 33;
inline constexpr uint8_t kQlKeyEnter = 48;
inline constexpr uint8_t kQlKeyLeft = 49;
inline constexpr uint8_t kQlKeyUp = 50;
inline constexpr uint8_t kQlKeyEscape = 51;
inline constexpr uint8_t kQlKeyRight = 52;
inline constexpr uint8_t kQlKeySpace = 54;
inline constexpr uint8_t kQlKeyDown = 55;
inline constexpr uint8_t kQlKeyF1 = 57;
inline constexpr uint8_t kQlKeyF5 = 61;
inline constexpr uint8_t kQlNoKey = 0x63;

// The QL key code of a host key before the substitutions for keys the QL lacks (0x40..0x4C
// mark those; kQlNoKey when the key has no QL counterpart).
uint8_t QlKeyCodeOf(HostKey key);
// A Unicode character as the host's 8-bit (Windows-1252) character; 0 when it has none.
uint8_t HostCharacterToAnsi(char32_t character);
// The host's 8-bit character as a QL character (0 when the QL has none).
uint8_t HostToQlCharacter(uint8_t ansi);
// For ROMs without key translation patch: the key code (bit 7 = SHIFT) of a QL character.
uint8_t QlCharacterToKeyCode(uint8_t qlCharacter);

// The One Per Desk's 80-key matrix and the byte queue its keyboard registers read.
class COpdKeyboard : public IOpdKeyboardQueue {
 public:
  bool Empty() const override { return queue_.empty(); }
  uint8_t Front() const override { return queue_.front(); }
  void Pop() override { queue_.pop_front(); }

  // Types an OPD code (a character or one of the special key codes): sets the layer's shift keys, presses and
  // releases the key. False when the code is not on the OPD keyboard.
  bool TypeCode(uint8_t code);
  // Matrix and queue cleared (the OPD component stops).
  void Clear();
  uint8_t Row(int row) const { return matrix_[row]; }
  size_t QueuedBytes() const { return queue_.size(); }

  // Saves or restores the state a machine state file keeps (see machine/state/state_file.h).
  void StateIo(CStateArchive& ar);

 private:
  void SetKey(int key, bool down);

  std::array<uint8_t, 10> matrix_{};
  std::deque<uint8_t> queue_;
};

class CQlKeyboard : public IIpcKeyboard {
 public:
  static constexpr int kQueueSize = 1024;  // at most kQueueSize - 1 keys wait

  CQlKeyboard(IKeyboardMachine& machine, IHostLayout& layout);

  void SetJoysticks(CJoystickInput* joysticks) { joysticks_ = joysticks; }
  // The window's layout replaces the one given at construction (the punctuation keys of the
  // matrix are looked up again).
  void SetLayout(IHostLayout& layout) {
    layout_ = &layout;
    layoutKeysKnown_ = false;
  }
  COpdKeyboard& Opd() { return opd_; }

  // Host events as the window receives them. A key-down for a key already held is the host's
  // auto-repeat and is ignored (the QL repeats from the key-held flag). Returns true when the
  // event was consumed (it must not reach the window's own handling).
  bool ProcessKeyDown(HostKey key, bool autoRepeat = false);
  void ProcessKeyUp(HostKey key);
  // Every host key counts as released (the window lost the focus).
  void ReleaseAllKeys();

  // The key-down handling proper, after the special keys of ProcessKeyDown.
  bool OnKeyDown(HostKey key);
  void OnKeyUp() { keyHeld_ = false; }
  // A character that arrives without a key (host characters above 127).
  void OnChar(char32_t character, int repeatCount);
  // Host-layout translation as Minerva takes it: a character word.
  uint16_t TranslateCharacter(HostKey key, const HostKeyState& state, uint8_t modifiers);
  // The application was activated: align QDOS's caps lock with the host's.
  void SyncCapsLock();
  // Clipboard text (UTF-8; bytes that are not UTF-8 count as Latin-1).
  void PasteText(std::string_view text);
  // A joystick's state from the 20 ms poll (index 0 or 1; position in the units of the
  // thresholds, buttons as bits); button presses and releases act as keys.
  void FeedJoystick(int index, int32_t x, int32_t y, uint32_t buttons);

  // Adds an entry unless the queue is full or the emulation is paused; false when dropped.
  bool QueueKey(uint8_t modifiers, uint8_t keyCode, uint16_t word = 0);
  // Queue, key-held flag, character word and dead-key state cleared (machine reset).
  void Reset();

  // IIpcKeyboard
  int KeysWaiting() const override;
  bool KeyHeld() const override { return keyHeld_; }
  IpcKeyEntry TakeKey() override;
  uint8_t KeyboardRow(int row) override;
  void SetCharacterWord(uint16_t word) override { characterWord_ = word; }
  uint16_t TakeCharacterWord() override;

  bool IsHeld(HostKey key) const;
  uint64_t DroppedKeys() const { return dropped_; }
  bool DeadKeyPending() const { return deadKeyPending_; }

  // Saves or restores the state a machine state file keeps (see machine/state/state_file.h).
  void StateIo(CStateArchive& ar);

 private:
  HostKeyState CurrentState() const;
  uint8_t CurrentModifiers() const;
  // The base of the QDOS system variables, or 0 while they are not set up.
  uint32_t SystemVariables() const;
  uint16_t PeekWord(uint32_t address) const;
  uint32_t PeekLong(uint32_t address) const;
  uint8_t QlCharacterOf(HostKey key, const HostKeyState& state);
  // The key code of a character through the ROM's own key tables (0 when not found).
  uint8_t KeyCodeFromRomTables(uint8_t character, uint8_t& modifiers, uint16_t& word);
  bool CharacterKey(HostKey key, uint8_t& modifiers, uint8_t& keyCode, uint16_t& word);
  void MirrorScreenFreeze(uint8_t keyCode, uint8_t modifiers);
  void LookUpLayoutKeys();

  IKeyboardMachine& machine_;
  IHostLayout* layout_;
  CJoystickInput* joysticks_ = nullptr;
  COpdKeyboard opd_;

  std::array<IpcKeyEntry, kQueueSize> queue_{};
  int readIndex_ = 0;
  int writeIndex_ = 0;
  bool keyHeld_ = false;
  uint16_t characterWord_ = 0;
  bool deadKeyPending_ = false;
  int scrollLockToggles_ = 0;
  uint64_t dropped_ = 0;
  bool droppedLogged_ = false;

  std::array<bool, static_cast<size_t>(HostKey::Count)> held_{};
  // The host keys that type "[],.;'/\-=" in the current layout, found at the first KEYROW.
  std::array<HostKey, 10> layoutKeys_{};
  bool layoutKeysKnown_ = false;
};

}  // namespace tarvel

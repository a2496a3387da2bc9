#pragma once
// The host keyboard layout through libxkbcommon: what a physical key types with a given
// modifier state, in the user's layout, with dead keys composed as the desktop composes them.
//
// Qt reports what a key typed only for the key that was pressed, with the modifiers that were
// down; the keyboard also needs to ask "what would this key type without Alt" or "which key
// types a backslash", and the QL's Minerva translation asks the same questions. A keymap
// compiled from the layout's XKB names answers them without a display connection.
//
// Dead keys: a dead key reports itself as dead (with its accent as the character) and the next
// key is composed with it through the locale's compose table (the one the X input method and
// Wayland compositors use). Without a compose table the next key types itself.
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "machine/input/keyboard.h"

namespace tarvel {

// XKB's rules, model, layout, variant and options (RMLVO). Empty fields take libxkbcommon's
// defaults (its XKB_DEFAULT_* environment variables, then the built-in "evdev", "pc105",
// "us").
struct XkbNames {
  std::string rules;
  std::string model;
  std::string layout;
  std::string variant;
  std::string options;
};

// The system keyboard of a Debian machine, /etc/default/keyboard (XKBMODEL, XKBLAYOUT,
// XKBVARIANT, XKBOPTIONS, shell syntax with optional quotes).
XkbNames ParseDefaultKeyboard(std::string_view text);

class CXkbLayout : public IHostLayout {
 public:
  // A layout from its names. nullptr when the keymap cannot be compiled (the error says why).
  static std::unique_ptr<CXkbLayout> Create(const XkbNames& names, std::string* error = nullptr);
  // The user's layout: XKB_DEFAULT_LAYOUT (and its sister variables) when set, otherwise the
  // system keyboard of /etc/default/keyboard, otherwise libxkbcommon's default.
  static std::unique_ptr<CXkbLayout> FromEnvironment(std::string* error = nullptr);

  ~CXkbLayout() override;
  CXkbLayout(const CXkbLayout&) = delete;
  CXkbLayout& operator=(const CXkbLayout&) = delete;

  HostTranslation Translate(HostKey key, const HostKeyState& state) override;
  HostKeyStroke StrokeFor(char32_t character) const override;
  bool CapsLockOn() const override { return capsLock_; }
  // The host's Caps Lock light, as the window learns it.
  void SetCapsLock(bool on) { capsLock_ = on; }
  // Forgets a pending dead key (the window lost the focus).
  void ResetDeadKey();
  bool HasComposeTable() const { return composeState_ != nullptr; }
  const XkbNames& Names() const { return names_; }

 private:
  CXkbLayout() = default;
  bool Build(const XkbNames& names, std::string* error);
  xkb_keycode_t KeycodeOf(HostKey key) const;
  xkb_mod_mask_t Mask(const char* name) const;

  XkbNames names_;
  xkb_context* context_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* state_ = nullptr;
  xkb_compose_table* composeTable_ = nullptr;
  xkb_compose_state* composeState_ = nullptr;
  bool deadPending_ = false;
  bool capsLock_ = false;
  xkb_mod_mask_t shift_ = 0, lock_ = 0, alt_ = 0, numLock_ = 0, levelThree_ = 0;
  std::array<xkb_keycode_t, static_cast<size_t>(HostKey::Count)> keycodes_{};
};

}  // namespace tarvel

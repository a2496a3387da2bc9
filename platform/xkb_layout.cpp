#include "platform/xkb_layout.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace tarvel {

namespace {

// X11 and Wayland key codes are the Linux input codes plus 8.
constexpr xkb_keycode_t kEvdevOffset = 8;

bool IsDeadKey(xkb_keysym_t sym) { return sym >= XKB_KEY_dead_grave && sym <= XKB_KEY_dead_longsolidusoverlay; }

bool IsModifierKey(xkb_keysym_t sym) {
  return (sym >= XKB_KEY_Shift_L && sym <= XKB_KEY_Hyper_R) || (sym >= XKB_KEY_ISO_Lock && sym <= XKB_KEY_ISO_Level5_Lock) ||
         sym == XKB_KEY_Mode_switch || sym == XKB_KEY_Num_Lock;
}

// The accent a dead key shows when typed on its own.
char32_t SpacingAccent(xkb_keysym_t sym) {
  switch (sym) {
    case XKB_KEY_dead_grave: return U'`';
    case XKB_KEY_dead_acute: return U'\u00B4';
    case XKB_KEY_dead_circumflex: return U'^';
    case XKB_KEY_dead_tilde: return U'~';
    case XKB_KEY_dead_macron: return U'\u00AF';
    case XKB_KEY_dead_breve: return U'\u02D8';
    case XKB_KEY_dead_abovedot: return U'\u02D9';
    case XKB_KEY_dead_diaeresis: return U'\u00A8';
    case XKB_KEY_dead_abovering: return U'\u00B0';
    case XKB_KEY_dead_doubleacute: return U'\u02DD';
    case XKB_KEY_dead_caron: return U'\u02C7';
    case XKB_KEY_dead_cedilla: return U'\u00B8';
    case XKB_KEY_dead_ogonek: return U'\u02DB';
    default: return 0;
  }
}

// Control as a PC keyboard applies it: the letters and @ [ \ ] ^ _ give control characters,
// Space stays, other printable characters give nothing.
char32_t ApplyControl(char32_t c) {
  if (c == 0) return 0;
  if (c >= U'a' && c <= U'z') return c - 0x60;
  if (c >= 0x40 && c <= 0x5F) return c - 0x40;
  if (c == U' ') return c;
  if (c >= 0x20) return 0;
  return c;
}

std::string Unquote(std::string value) {
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

const char* OrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

XkbNames ParseDefaultKeyboard(std::string_view text) {
  XkbNames names;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    const size_t equals = line.find('=', start);
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(start, equals - start);
    const std::string value = Unquote(line.substr(equals + 1));
    if (key == "XKBMODEL") names.model = value;
    else if (key == "XKBLAYOUT") names.layout = value;
    else if (key == "XKBVARIANT") names.variant = value;
    else if (key == "XKBOPTIONS") names.options = value;
  }
  return names;
}

std::unique_ptr<CXkbLayout> CXkbLayout::Create(const XkbNames& names, std::string* error) {
  std::unique_ptr<CXkbLayout> layout(new CXkbLayout());
  if (!layout->Build(names, error)) return nullptr;
  return layout;
}

std::unique_ptr<CXkbLayout> CXkbLayout::FromEnvironment(std::string* error) {
  XkbNames names;
  if (Environment("XKB_DEFAULT_LAYOUT").empty()) {
    std::ifstream file("/etc/default/keyboard");
    if (file) {
      std::ostringstream text;
      text << file.rdbuf();
      names = ParseDefaultKeyboard(text.str());
    }
  }
  // Empty names leave the XKB_DEFAULT_* variables to libxkbcommon.
  return Create(names, error);
}

CXkbLayout::~CXkbLayout() {
  if (composeState_) xkb_compose_state_unref(composeState_);
  if (composeTable_) xkb_compose_table_unref(composeTable_);
  if (state_) xkb_state_unref(state_);
  if (keymap_) xkb_keymap_unref(keymap_);
  if (context_) xkb_context_unref(context_);
}

bool CXkbLayout::Build(const XkbNames& names, std::string* error) {
  names_ = names;
  context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!context_) {
    if (error) *error = "no XKB context";
    return false;
  }
  const xkb_rule_names rmlvo{OrNull(names.rules), OrNull(names.model), OrNull(names.layout),
                             OrNull(names.variant), OrNull(names.options)};
  keymap_ = xkb_keymap_new_from_names(context_, &rmlvo, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap_) {
    if (error) {
      *error = "no XKB keymap for layout \"" + (names.layout.empty() ? std::string("(default)") : names.layout) +
               "\"" + (names.variant.empty() ? "" : " variant \"" + names.variant + "\"") +
               " (is xkb-data installed?)";
    }
    return false;
  }
  state_ = xkb_state_new(keymap_);
  if (!state_) {
    if (error) *error = "no XKB state";
    return false;
  }
  shift_ = Mask(XKB_MOD_NAME_SHIFT);
  lock_ = Mask(XKB_MOD_NAME_CAPS);
  alt_ = Mask(XKB_MOD_NAME_ALT);
  numLock_ = Mask(XKB_MOD_NAME_NUM);
  // The third level (AltGr) sits on Mod5 in the layouts XKB ships.
  levelThree_ = Mask("Mod5");

  for (uint32_t code = 0; code < 256; ++code) {
    const HostKey key = HostKeyFromEvdev(code);
    const size_t index = static_cast<size_t>(key);
    if (key != HostKey::None && index < keycodes_.size() && keycodes_[index] == 0) {
      keycodes_[index] = code + kEvdevOffset;
    }
  }

  // Dead keys compose as the user's locale has it; the C locale has no table, so fall back
  // to the common UTF-8 one.
  std::string locale = Environment("LC_ALL");
  if (locale.empty()) locale = Environment("LC_CTYPE");
  if (locale.empty()) locale = Environment("LANG");
  for (const std::string& candidate : {locale, std::string("en_US.UTF-8")}) {
    if (candidate.empty() || composeTable_) continue;
    composeTable_ = xkb_compose_table_new_from_locale(context_, candidate.c_str(), XKB_COMPOSE_COMPILE_NO_FLAGS);
  }
  if (composeTable_) composeState_ = xkb_compose_state_new(composeTable_, XKB_COMPOSE_STATE_NO_FLAGS);
  return true;
}

xkb_mod_mask_t CXkbLayout::Mask(const char* name) const {
  const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap_, name);
  return index == XKB_MOD_INVALID ? 0 : xkb_mod_mask_t{1} << index;
}

xkb_keycode_t CXkbLayout::KeycodeOf(HostKey key) const {
  const size_t index = static_cast<size_t>(key);
  return index < keycodes_.size() ? keycodes_[index] : 0;
}

void CXkbLayout::ResetDeadKey() {
  deadPending_ = false;
  if (composeState_) xkb_compose_state_reset(composeState_);
}

HostTranslation CXkbLayout::Translate(HostKey key, const HostKeyState& state) {
  const xkb_keycode_t keycode = KeycodeOf(key);
  if (keycode == 0) return {};
  // Num Lock counts as on: the keypad types digits, as the QL's own keypad-less keyboard
  // expects. Control is not given to XKB; it is applied below as a PC keyboard applies it.
  // The keypad types its digits and signs whatever Shift says (Shift would turn them into
  // cursor keys, which the window reports as keys of their own).
  const bool keypad = key >= HostKey::Keypad0 && key <= HostKey::KeypadEnter;
  xkb_mod_mask_t depressed = 0;
  if (state.shift && !keypad) depressed |= shift_;
  if (state.alt) depressed |= alt_;
  if (state.altGraph) depressed |= levelThree_;
  const xkb_mod_mask_t locked = numLock_ | (state.capsLock ? lock_ : 0);
  xkb_state_update_mask(state_, depressed, 0, locked, 0, 0, 0);
  const xkb_keysym_t sym = xkb_state_key_get_one_sym(state_, keycode);
  char32_t character = xkb_state_key_get_utf32(state_, keycode);
  // Shift+Tab types a tab; Delete types nothing (as on a PC, where it is a command key).
  if (sym == XKB_KEY_ISO_Left_Tab) character = U'\t';
  if (character == 0x7F) character = 0;

  if (deadPending_) {
    // A modifier on its own neither types nor ends the composition.
    if (IsModifierKey(sym)) return {};
    deadPending_ = false;
    if (composeState_) {
      const bool composed = xkb_compose_state_feed(composeState_, sym) == XKB_COMPOSE_FEED_ACCEPTED &&
                            xkb_compose_state_get_status(composeState_) == XKB_COMPOSE_COMPOSED;
      const uint32_t utf32 = composed ? xkb_keysym_to_utf32(xkb_compose_state_get_one_sym(composeState_)) : 0;
      xkb_compose_state_reset(composeState_);
      // The accent typed twice, or with Space, types itself.
      if (utf32 != 0) return {state.ctrl ? ApplyControl(utf32) : utf32, false};
    }
  }
  if (IsDeadKey(sym)) {
    if (composeState_) xkb_compose_state_feed(composeState_, sym);
    deadPending_ = true;
    return {SpacingAccent(sym), true};
  }
  if (state.ctrl) character = ApplyControl(character);
  return {character, false};
}

HostKeyStroke CXkbLayout::StrokeFor(char32_t character) const {
  if (character == U'\n') return {HostKey::Return, false};
  if (character == 0) return {};
  // Main keys before the keypad; the first key that types the character plainly or with
  // Shift alone (in the first layout group) wins.
  for (const bool keypad : {false, true}) {
    for (size_t index = 1; index < keycodes_.size(); ++index) {
      const HostKey key = static_cast<HostKey>(index);
      const bool isKeypad = key >= HostKey::Keypad0 && key <= HostKey::KeypadEnter;
      const xkb_keycode_t keycode = keycodes_[index];
      if (keycode == 0 || isKeypad != keypad) continue;
      const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap_, keycode, 0);
      for (xkb_level_index_t level = 0; level < levels; ++level) {
        const xkb_keysym_t* syms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(keymap_, keycode, 0, level, &syms) != 1) continue;
        if (xkb_keysym_to_utf32(syms[0]) != character) continue;
        xkb_mod_mask_t masks[16];
        const size_t count = xkb_keymap_key_get_mods_for_level(keymap_, keycode, 0, level, masks, std::size(masks));
        for (size_t i = 0; i < count; ++i) {
          // Num Lock may be part of a keypad level's mask; it counts as on.
          const xkb_mod_mask_t mask = masks[i] & ~numLock_;
          if (mask == 0) return {key, false};
          if (mask == shift_) return {key, true};
        }
      }
    }
  }
  return {};
}

}  // namespace tarvel

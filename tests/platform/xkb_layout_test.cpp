// The XKB layout against the layouts of xkb-data: the US layout types what the built-in US
// layout types, the German one swaps Y and Z, has AltGr characters and dead keys that compose
// with the next key; the reverse look-up finds the key that types a character; the system
// keyboard file is read as Debian writes it. Skipped when xkb-data is not installed.
#include "platform/xkb_layout.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace tarvel {
namespace {

std::unique_ptr<CXkbLayout> LayoutOrSkip(const std::string& name, const std::string& variant = "") {
  XkbNames names;
  names.layout = name;
  names.variant = variant;
  std::string error;
  auto layout = CXkbLayout::Create(names, &error);
  if (!layout) ADD_FAILURE() << error;
  return layout;
}

class XkbLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/share/X11/xkb/symbols/us") ||
        !std::filesystem::exists("/usr/share/X11/xkb/symbols/de")) {
      GTEST_SKIP() << "xkb-data is not installed";
    }
  }
};

HostKeyState State(bool shift = false, bool ctrl = false, bool caps = false) {
  HostKeyState state;
  state.shift = shift;
  state.ctrl = ctrl;
  state.capsLock = caps;
  return state;
}

// Every key with Shift, Control and Caps Lock in all combinations: the XKB US layout and the
// built-in one must agree, since the keyboard was built against the latter.
TEST_F(XkbLayoutTest, UsLayoutAgreesWithTheBuiltInOne) {
  auto xkb = LayoutOrSkip("us");
  ASSERT_TRUE(xkb);
  CUsLayout builtIn;
  int compared = 0;
  for (uint16_t index = 1; index < static_cast<uint16_t>(HostKey::Count); ++index) {
    const HostKey key = static_cast<HostKey>(index);
    // The 102nd key (left of Z on European keyboards) is not on a US keyboard; XKB still
    // gives it < and >.
    if (key == HostKey::IntlBackslash) continue;
    for (int combination = 0; combination < 8; ++combination) {
      const HostKeyState state = State(combination & 1, combination & 2, combination & 4);
      const HostTranslation expected = builtIn.Translate(key, state);
      const HostTranslation actual = xkb->Translate(key, state);
      EXPECT_EQ(actual.character, expected.character)
          << "key " << index << " shift " << state.shift << " ctrl " << state.ctrl << " caps " << state.capsLock;
      EXPECT_FALSE(actual.dead);
      ++compared;
    }
  }
  EXPECT_GT(compared, 500);
  for (char32_t c = 0x20; c < 0x7F; ++c) {
    const HostKeyStroke expected = builtIn.StrokeFor(c);
    const HostKeyStroke actual = xkb->StrokeFor(c);
    EXPECT_EQ(actual.key, expected.key) << "character " << static_cast<char>(c);
    EXPECT_EQ(actual.shift, expected.shift) << "character " << static_cast<char>(c);
  }
  EXPECT_EQ(xkb->StrokeFor(U'\n').key, HostKey::Return);
}

TEST_F(XkbLayoutTest, GermanLayoutKeysAndAltGr) {
  auto de = LayoutOrSkip("de");
  ASSERT_TRUE(de);
  struct Case {
    HostKey key;
    bool shift, altGraph;
    char32_t character;
  };
  const Case cases[] = {
      {HostKey::Y, false, false, U'z'},       {HostKey::Z, false, false, U'y'},
      {HostKey::Digit2, true, false, U'"'},   {HostKey::Q, false, true, U'@'},
      {HostKey::Minus, false, false, U'ß'},   {HostKey::Semicolon, false, false, U'ö'},
      {HostKey::Digit7, false, true, U'{'},   {HostKey::IntlBackslash, false, false, U'<'},
      {HostKey::Minus, false, true, U'\\'},   {HostKey::Keypad5, false, false, U'5'},
  };
  for (const Case& c : cases) {
    HostKeyState state = State(c.shift);
    state.altGraph = c.altGraph;
    const HostTranslation t = de->Translate(c.key, state);
    EXPECT_EQ(t.character, c.character) << static_cast<int>(c.key);
    EXPECT_FALSE(t.dead);
  }
  EXPECT_EQ(de->StrokeFor(U'z').key, HostKey::Y);
  const HostKeyStroke quote = de->StrokeFor(U'"');
  EXPECT_EQ(quote.key, HostKey::Digit2);
  EXPECT_TRUE(quote.shift);
  // A character only AltGr types has no plain stroke.
  EXPECT_EQ(de->StrokeFor(U'@').key, HostKey::None);
  // Control on a German letter gives the control character of that letter.
  EXPECT_EQ(de->Translate(HostKey::Y, State(false, true)).character, char32_t{0x1A});
}

TEST_F(XkbLayoutTest, GermanDeadKeysCompose) {
  auto de = LayoutOrSkip("de");
  ASSERT_TRUE(de);
  // The key left of 1 is a dead circumflex, the one left of Backspace a dead acute.
  const HostTranslation circumflex = de->Translate(HostKey::Grave, State());
  EXPECT_TRUE(circumflex.dead);
  EXPECT_EQ(circumflex.character, U'^');
  de->ResetDeadKey();
  if (!de->HasComposeTable()) GTEST_SKIP() << "no compose table for this locale";
  struct Case {
    HostKey dead;
    HostKey next;
    bool shift;
    char32_t character;
  };
  const Case cases[] = {
      {HostKey::Grave, HostKey::E, false, U'ê'},   {HostKey::Equal, HostKey::A, false, U'á'},
      {HostKey::Equal, HostKey::E, true, U'É'},    {HostKey::Grave, HostKey::Space, false, U'^'},
      {HostKey::Grave, HostKey::Grave, false, U'^'}, {HostKey::Grave, HostKey::X, false, U'x'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.dead) << " " << static_cast<int>(c.next));
    EXPECT_TRUE(de->Translate(c.dead, State()).dead);
    // Shift pressed on its own between the two keeps the accent waiting.
    if (c.shift) {
      EXPECT_EQ(de->Translate(HostKey::ShiftLeft, State(true)).character, char32_t{0});
    }
    const HostTranslation t = de->Translate(c.next, State(c.shift));
    EXPECT_FALSE(t.dead);
    EXPECT_EQ(t.character, c.character);
    // The composition is over: the next key types itself.
    EXPECT_EQ(de->Translate(HostKey::E, State()).character, U'e');
  }
  // A dead key forgotten (focus lost) does not compose with the next key.
  EXPECT_TRUE(de->Translate(HostKey::Grave, State()).dead);
  de->ResetDeadKey();
  EXPECT_EQ(de->Translate(HostKey::E, State()).character, U'e');
}

TEST_F(XkbLayoutTest, UnknownLayoutIsAnError) {
  XkbNames names;
  names.layout = "no-such-layout";
  std::string error;
  EXPECT_EQ(CXkbLayout::Create(names, &error), nullptr);
  EXPECT_NE(error.find("no-such-layout"), std::string::npos);
}

TEST_F(XkbLayoutTest, EnvironmentNamesTheLayout) {
  const char* old = std::getenv("XKB_DEFAULT_LAYOUT");
  const std::string saved = old ? old : "";
  ::setenv("XKB_DEFAULT_LAYOUT", "de", 1);
  auto layout = CXkbLayout::FromEnvironment();
  if (old) ::setenv("XKB_DEFAULT_LAYOUT", saved.c_str(), 1);
  else ::unsetenv("XKB_DEFAULT_LAYOUT");
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->Translate(HostKey::Y, State()).character, U'z');
}

TEST(DefaultKeyboardFileTest, ReadsDebiansFile) {
  const XkbNames names = ParseDefaultKeyboard(
      "# KEYBOARD CONFIGURATION FILE\n"
      "\n"
      "XKBMODEL=\"pc105\"\n"
      "XKBLAYOUT='de,us'\n"
      "XKBVARIANT=\"nodeadkeys,\"\n"
      "  XKBOPTIONS=\"grp:alt_shift_toggle\"\r\n"
      "BACKSPACE=\"guess\"\n");
  EXPECT_EQ(names.model, "pc105");
  EXPECT_EQ(names.layout, "de,us");
  EXPECT_EQ(names.variant, "nodeadkeys,");
  EXPECT_EQ(names.options, "grp:alt_shift_toggle");
  EXPECT_EQ(names.rules, "");
}

}  // namespace
}  // namespace tarvel

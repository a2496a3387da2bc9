// QDOS names stored as host names and read back.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "filesys/qdos_names.h"

namespace tarvel {
namespace {

using namespace std::string_literals;

TEST(QdosNamesTest, MapsBothWays) {
  struct Case {
    std::string qdos;
    std::string host;
  };
  const std::vector<Case> cases = {
      {"", "-noname-"},
      {"boot", "boot"},
      {"prog_exe", "prog_exe"},
      {"Mixed Case 1", "Mixed Case 1"},
      {"CON", "-noASCII-!CON"},
      {"nul", "-noASCII-!nul"},
      {"com1", "-noASCII-!com1"},
      {"LPT9", "-noASCII-!LPT9"},
      {"ab ", "-noASCII-!ab 20"},
      {"a/b", "-noASCII-!a 2F!b"},
      {" x", "-noASCII-20!x"},
      {"a:b", "-noASCII-!a 3A!b"},
      {"a b\\", "-noASCII-!a 20!b 5C"},
      {"x!", "x!"},
      {"x!/", "-noASCII-!x 21 2F"},
      {"\x01\x02", "-noASCII-1 2"},
      {"\x01" "A", "-noASCII-1!A"},
      // Characters above $7F are kept as bytes unless the name is encoded for another reason.
      {"q\xA9", "q\xA9"},
      {"q\xA9?", "-noASCII-!q A9 3F"},
      {"\t*", "-noASCII-9 2A"},
      // The folder itself and its parent are never reachable by name.
      {".", "-noASCII-!."},
      {"..", "-noASCII-!.."},
      // Names that look like our own host forms are encoded, so that they read back as given.
      {"-noname-", "-noASCII-!-noname-"},
      {"-NOASCII-!x", "-noASCII-!-NOASCII- 21!x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.qdos);
    EXPECT_EQ(QdosToHostName(c.qdos), c.host);
    EXPECT_EQ(HostToQdosName(c.host), c.qdos);
  }
}

TEST(QdosNamesTest, NamesThatStayAsTheyAre) {
  // Not reserved: longer or shorter than the device names, digit 0, dots inside a name.
  for (std::string_view name : {"CONS", "COM0", "COM", "LPT10", "...", ".a", "a.", "a b", "_"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(QdosToHostName(name), name);
  }
}

TEST(QdosNamesTest, LongNamesAreCutTo36Characters) {
  std::string name(40, 'a');
  EXPECT_EQ(QdosToHostName(name), std::string(36, 'a'));
  std::string encoded = QdosToHostName(std::string(35, 'a') + "/bc");
  EXPECT_EQ(HostToQdosName(encoded), std::string(35, 'a') + "/");
}

TEST(QdosNamesTest, EveryCharacterRoundTripsInEveryPlace) {
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    for (const std::string& name :
         {std::string(1, ch), "a"s + ch, std::string(1, ch) + "a", "a"s + ch + "b",
          std::string(3, ch), std::string(kQdosNameMax, ch)}) {
      SCOPED_TRACE(testing::Message() << "character " << c << " in " << name.size());
      std::string host = QdosToHostName(name);
      ASSERT_FALSE(host.empty());
      EXPECT_NE(host, ".");
      EXPECT_NE(host, "..");
      for (char h : host) {
        EXPECT_GE(static_cast<unsigned char>(h), 0x20);
        EXPECT_NE(h, '/');
      }
      EXPECT_EQ(HostToQdosName(host), name);
    }
  }
}

TEST(QdosNamesTest, HostNamesDecodeTolerantly) {
  struct Case {
    std::string host;
    std::string qdos;
  };
  const std::vector<Case> cases = {
      {"readme.txt", "readme.txt"},
      {"-NONAME-", ""},
      {"-noascii-!abc", "abc"},
      {"-NOASCII-41 42", "AB"},
      {"-noASCII-", ""},
      {"-noASCII-!", ""},
      {"-noASCII-!a ", "a"},
      {"-noASCII-4", "\x04"},
      {"-noASCII-4142 3", "AB\x03"},  // up to two digits a code
      {"-noASCII-  41", "A"},          // stray spaces are skipped
      {"-noASCII-xyz", "xyz"},         // characters we never write are kept
      {"-noASCII-ff", "ff"},           // codes are upper case only
      {"-noname-x", "-noname-x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(HostToQdosName(c.host), c.qdos);
  }
}

TEST(QdosNamesTest, Level2PartsJoinAsHostFolders) {
  struct Case {
    std::vector<std::string_view> parts;
    std::string path;
  };
  const std::vector<Case> cases = {
      {{"games", "chess"}, "games/chess"},
      {{"games"}, "games"},
      {{"..", "..", "etc"}, "-noASCII-!../-noASCII-!../etc"},
      {{"a/b", "c"}, "-noASCII-!a 2F!b/c"},
      {{"games", ""}, "games/-noname-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QdosPartsToHostPath(c.parts), c.path);
  }
}

}  // namespace
}  // namespace tarvel

/*
 * Tests the headless runner's command-line parser through a small `Parse` wrapper that supplies
 * the program name. Each test builds a fresh `Options` and error string, or reuses one on purpose.
 * The tests cover both the "--opt value" and "--opt=value" forms, repeated options that collect
 * into lists, the defaults, the wording of each rejection, and the usage text.
 */
#include "headless_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace tarvel::headless {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Takes `words` by value and puts "tarvel-headless" in front, so `ParseOptions` sees an argv
// shaped like the one `main` gets. The count it is given includes that first word, so one option
// and its value make a count of 3.
bool Parse(std::vector<const char*> words, Options& options, std::string& error) {
  words.insert(words.begin(), "tarvel-headless");
  return ParseOptions(static_cast<int>(words.size()), words.data(), options, error);
}

TEST(HeadlessOptionsTest, ConfigSettingsAndOutput) {
  Options options;
  std::string error;
  // Only the first '=' after the option name splits it from its value, so "--set=Slot1=/ql/a=b"
  // keeps "Slot1=/ql/a=b" whole. A lone "-" is stored as the write path unchanged.
  ASSERT_TRUE(Parse({"--config", "my.tcf", "--set", "RAM=640K", "--set=Slot1=/ql/a=b",
                     "--write-config=-"},
                    options, error))
      << error;
  EXPECT_EQ(options.config_path, "my.tcf");
  EXPECT_THAT(options.settings, ElementsAre("RAM=640K", "Slot1=/ql/a=b"));
  EXPECT_EQ(options.write_config_path, "-");
  EXPECT_FALSE(options.help);
}

TEST(HeadlessOptionsTest, RunOptions) {
  Options options;
  std::string error;
  // Named values map to numbers: "goldcard" becomes speed 2 and "9pin" becomes print quality 0.
  // "--seconds" accepts a fraction, 2.5.
  ASSERT_TRUE(Parse({"--rom", "js.rom", "--speed=goldcard", "--frames", "75", "--seconds", "2.5",
                     "--max-frames=100", "--stats", "--until-prompt", "--screenshot", "a.png",
                     "--dump-screen", "a.scr", "--log", "logs", "--keys", "PRINT 1{ENTER}", "--audio=a.wav",
                     "--print-to", "printed.pdf", "--print-quality=9pin"},
                    options, error))
      << error;
  EXPECT_EQ(options.rom_path, "js.rom");
  EXPECT_EQ(options.speed, 2);
  EXPECT_EQ(options.frames, 75);
  EXPECT_EQ(options.seconds, 2.5);
  EXPECT_EQ(options.max_frames, 100);
  EXPECT_TRUE(options.stats);
  EXPECT_TRUE(options.until_prompt);
  EXPECT_EQ(options.screenshot_path, "a.png");
  EXPECT_EQ(options.dump_screen_path, "a.scr");
  EXPECT_EQ(options.log_path, "logs");
  EXPECT_EQ(options.keys, "PRINT 1{ENTER}");
  EXPECT_EQ(options.audio_path, "a.wav");
  EXPECT_EQ(options.print_path, "printed.pdf");
  EXPECT_EQ(options.print_quality, 0);
}

TEST(HeadlessOptionsTest, SlotsTakeANumberAndAFolder) {
  Options options;
  std::string error;
  EXPECT_FALSE(options.allow_mount);
  // Slots are kept in the order given, not sorted: 1, 8, 2. The medium is whatever follows the
  // first '=' after the number, so "8=a=b" gives "a=b" and the leading space of " spaced"
  // survives.
  ASSERT_TRUE(Parse({"--slot", "1=/home/me/ql", "--slot=8=a=b", "--slot", "2= spaced", "--allow-mount"}, options,
                    error))
      << error;
  EXPECT_TRUE(options.allow_mount);
  EXPECT_THAT(options.slots, ElementsAre(std::pair<int, std::string>{1, "/home/me/ql"},
                                         std::pair<int, std::string>{8, "a=b"},
                                         std::pair<int, std::string>{2, " spaced"}));
}

TEST(HeadlessOptionsTest, PortsTakeANumberAndADevice) {
  Options options;
  std::string error;
  // Serial ports collect as number and device pairs like slots. "--par" takes a plain path with no
  // number.
  ASSERT_TRUE(Parse({"--serial", "1=/dev/pts/7", "--serial=4=/dev/ttyUSB0", "--par", "out.prn"}, options, error))
      << error;
  EXPECT_THAT(options.serial, ElementsAre(std::pair<int, std::string>{1, "/dev/pts/7"},
                                          std::pair<int, std::string>{4, "/dev/ttyUSB0"}));
  EXPECT_EQ(options.par_path, "out.prn");
}

TEST(HeadlessOptionsTest, NothingGivenMeansTheDefaults) {
  Options options;
  std::string error;
  // An empty word list is valid and leaves every field at its default. The same `options` object
  // is then parsed again with "-h", and that second parse sets `help`.
  ASSERT_TRUE(Parse({}, options, error));
  EXPECT_FALSE(options.config_path);
  EXPECT_TRUE(options.settings.empty());
  ASSERT_TRUE(Parse({"-h"}, options, error));
  EXPECT_TRUE(options.help);
}

TEST(HeadlessOptionsTest, MistakesAreNamed) {
  struct Case {
    std::vector<const char*> words;
    const char* message;
  };
  // Messages are only matched as substrings. Several cases therefore share one message start while
  // probing different faults: a number out of range (slots 1 to 8, serial 1 to 4), no '=' at all,
  // or nothing after it.
  const Case cases[] = {
      {{"--config"}, "option --config needs an argument"},
      {{"--config="}, "--config needs a file name"},
      {{"--set", "RAM"}, "--set needs KEYWORD=VALUE, not \"RAM\""},
      {{"--set", " =1"}, "--set needs KEYWORD=VALUE"},
      {{"--set", "RAM=1\nTCP=On"}, "line break"},
      {{"--write-config"}, "needs an argument"},
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{"extra.tcf"}, "unknown option extra.tcf"},
      {{"--speed", "fast"}, "--speed takes full, ql or goldcard, not \"fast\""},
      {{"--frames", "0"}, "--frames needs a whole number of frames above 0"},
      {{"--frames", "12x"}, "--frames needs a whole number"},
      {{"--max-frames=-3"}, "--max-frames needs a whole number"},
      {{"--seconds", "nan"}, "--seconds needs a number of seconds above 0"},
      {{"--seconds", "-1"}, "--seconds needs a number of seconds above 0"},
      {{"--stats=yes"}, "--stats takes no argument"},
      {{"--rom="}, "--rom needs a file name"},
      {{"--log="}, "--log needs a folder name"},
      {{"--slot", "9=/x"}, "--slot needs N=MEDIUM with N from 1 to 8, not \"9=/x\""},
      {{"--slot", "0=/x"}, "--slot needs N=MEDIUM"},
      {{"--slot", "1"}, "--slot needs N=MEDIUM"},
      {{"--slot", "1="}, "--slot needs N=MEDIUM"},
      {{"--slot", "12=/x"}, "--slot needs N=MEDIUM"},
      {{"--slot"}, "option --slot needs an argument"},
      {{"--allow-mount=yes"}, "--allow-mount takes no argument"},
      {{"--serial", "5=/dev/ttyS0"}, "--serial needs N=DEVICE with N from 1 to 4, not \"5=/dev/ttyS0\""},
      {{"--serial", "1="}, "--serial needs N=DEVICE"},
      {{"--serial", "/dev/ttyS0"}, "--serial needs N=DEVICE"},
      {{"--par="}, "--par needs a file name"},
      {{"--print-to="}, "--print-to needs a file name"},
      {{"--print-quality", "draft"}, "--print-quality takes 9pin or high"},
  };
  for (const Case& c : cases) {
    // A fresh `Options` for each case, so nothing set by an earlier case can make a later one pass
    // or fail.
    Options options;
    std::string error;
    EXPECT_FALSE(Parse(c.words, options, error)) << c.message;
    EXPECT_THAT(error, HasSubstr(c.message));
  }
}

TEST(HeadlessOptionsTest, UsageListsEveryOption) {
  const std::string usage = UsageText();
  // A plain substring test: "--help" is looked for, and the short "-h" form is never checked.
  for (const char* option : {"--config", "--set", "--write-config", "--help", "--rom", "--speed", "--frames",
                             "--seconds", "--max-frames", "--until-prompt", "--keys", "--stats",
                             "--screenshot", "--dump-screen", "--log", "--slot", "--audio", "--serial", "--par",
                             "--print-to", "--print-quality"}) {
    EXPECT_THAT(usage, HasSubstr(option));
  }
}

}  // namespace
}  // namespace tarvel::headless

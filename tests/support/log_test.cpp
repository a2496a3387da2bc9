/*
 * Tests the log's buffering: Log appends pieces, LogLine ends a line with CR LF, PendingLogText
 * shows what is still buffered, and FlushLog writes it to LogFilePath. Each test flushes and
 * chooses the suite folder again first, which starts a new file, so FileText sees only that test's
 * lines. The file also covers buffer overflow, a message longer than the buffer, the stderr
 * fallback when no file can be made, and how the environment picks the default folder.
 */
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "common/temp_log_folder.h"

namespace tarvel {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class LogTest : public ::testing::Test {
 protected:
  // A fresh file for each test: choosing the folder again starts a new log there.
  void SetUp() override {
    // Flushing before SetLogDirectory keeps text buffered by earlier tests out of this test's
    // file.
    FlushLog(false);
    SetLogDirectory(test::SuiteLogFolder());
    FlushLog(false);
  }
  std::string FileText() {
    FlushLog(false);
    return test::ReadWholeFile(LogFilePath());
  }
};

TEST_F(LogTest, LinesEndInCrLfAndPiecesJoin) {
  Log("Error %X: %s", 0xC0000005u, "exception");
  // LogLine with no arguments ends the pending piece as one line. An empty formatted LogLine later
  // does the same for the pieces joined by Log.
  LogLine();
  Log(" > %s", "RAM");
  Log("=%s", "128K");
  LogLine("%s", "");
  LogLine("%d items", 3);
  EXPECT_EQ(FileText(), "Error C0000005: exception\r\n > RAM=128K\r\n3 items\r\n");
}

TEST_F(LogTest, NothingReachesTheFileBeforeAFlush) {
  LogLine("waiting");
  EXPECT_THAT(PendingLogText(), EndsWith("waiting\r\n"));
  // After FlushLog(true) the buffer is empty and the file holds exactly the one line.
  FlushLog(true);
  EXPECT_EQ(PendingLogText(), "");
  EXPECT_EQ(test::ReadWholeFile(LogFilePath()), "waiting\r\n");
}

TEST_F(LogTest, EachRunStartsANewFile) {
  LogLine("first run");
  FlushLog(true);
  SetLogDirectory(test::SuiteLogFolder());  // as a new run would create it
  LogLine("second run");
  EXPECT_EQ(FileText(), "second run\r\n");
}

// The buffer fills many times over; every line arrives, in order, none cut.
TEST_F(LogTest, AFullBufferIsWrittenOutNotDropped) {
  std::string expected;
  const std::string filler(150, 'x');
  // Each line is "line NNN " (9 bytes) plus 150 fillers and CR LF, 161 bytes. 400 lines make 64400
  // bytes, which the assertion requires to be more than five buffers.
  for (int i = 0; i < 400; ++i) {
    LogLine("line %03d %s", i, filler.c_str());
    // Builds the three-digit zero-padded number that %03d prints, for example 7 as 007 and 42 as
    // 042.
    expected += "line " + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i) +
                " " + filler + "\r\n";
  }
  ASSERT_GT(expected.size(), 5 * kLogBufferSize);
  EXPECT_EQ(FileText(), expected);
}

// A message longer than the whole buffer keeps its start and says that it was cut.
TEST_F(LogTest, AMessageLongerThanTheBufferIsCutWithAMarker) {
  LogLine("before");
  const std::string huge(3 * kLogBufferSize, 'h');
  LogLine("%s", huge.c_str());
  LogLine("after");
  const std::string text = FileText();
  EXPECT_THAT(text, StartsWith("before\r\nhhhh"));
  EXPECT_THAT(text, HasSubstr(std::string("h") + kLogCutMarker + "\r\nafter\r\n"));
  // "before" with CR LF is 8 bytes, the cut message and its marker fill exactly one buffer, 2
  // bytes are its CR LF, and "after" with CR LF is 7.
  EXPECT_EQ(text.size(), 8 + kLogBufferSize + 2 + 7);
}

// When no log file can be created, the text that has to leave the buffer goes to stderr.
TEST_F(LogTest, WithoutAFileTheLogGoesToStderr) {
  // A plain file at this path means the folder below it cannot be created.
  const std::filesystem::path blocker = test::SuiteLogFolder() / "not-a-folder";
  std::ofstream(blocker) << "x";
  ::testing::internal::CaptureStderr();
  SetLogDirectory(blocker / "log");
  const std::string filler(200, 'y');
  for (int i = 0; i < 60; ++i) LogLine("stderr line %d %s", i, filler.c_str());
  CloseLog();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The suite folder is chosen again before the checks, so a failed expectation cannot leave later
  // tests without a file.
  SetLogDirectory(test::SuiteLogFolder());
  EXPECT_THAT(err, HasSubstr("cannot create the log file"));
  EXPECT_THAT(err, HasSubstr("stderr line 0 "));
  EXPECT_THAT(err, HasSubstr("stderr line 59 "));
}

TEST(LogFolderTest, EnvironmentChoosesTheDefaultFolder) {
  struct Case {
    const char* log_dir;
    const char* xdg_data_home;
    const char* home;
    const char* expected;
  };
  // TARVEL_LOG_DIR comes first. Otherwise an absolute XDG_DATA_HOME is used with tarvel added.
  // Otherwise the folder is .local/share/tarvel under HOME.
  const Case cases[] = {
      {"/var/tmp/tl", "/data", "/home/q", "/var/tmp/tl"},
      {nullptr, "/data", "/home/q", "/data/tarvel"},
      {nullptr, "relative", "/home/q", "/home/q/.local/share/tarvel"},  // must be absolute
      {nullptr, nullptr, "/home/q", "/home/q/.local/share/tarvel"},
  };
  // The old values are saved and put back after the loop, because the cases change the process's
  // environment.
  auto keep = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  };
  const auto old_log_dir = keep("TARVEL_LOG_DIR");
  const auto old_xdg = keep("XDG_DATA_HOME");
  const auto old_home = keep("HOME");
  auto put = [](const char* name, const char* value) {
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  };
  // An empty path makes LogDirectory follow the environment, which is read again for each case.
  SetLogDirectory({});
  for (const Case& c : cases) {
    put("TARVEL_LOG_DIR", c.log_dir);
    put("XDG_DATA_HOME", c.xdg_data_home);
    put("HOME", c.home);
    EXPECT_EQ(LogDirectory(), std::filesystem::path(c.expected)) << c.expected;
    EXPECT_EQ(LogFilePath(), std::filesystem::path(c.expected) / "tarvel.log");
  }
  put("TARVEL_LOG_DIR", old_log_dir ? old_log_dir->c_str() : nullptr);
  put("XDG_DATA_HOME", old_xdg ? old_xdg->c_str() : nullptr);
  put("HOME", old_home ? old_home->c_str() : nullptr);
  SetLogDirectory(test::SuiteLogFolder());
}

}  // namespace
}  // namespace tarvel

TARVEL_TEST_LOG_IN_TEMP_FOLDER();

/*
 * Provides the suite's shared temporary log folder and a reader for whole files. It registers a
 * gtest global environment that points the log at that folder before any test runs, and after all
 * tests closes the log and deletes the folder.
 */
#include "log_dir_environment.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/log.h"

namespace tarvel::test {

std::filesystem::path SuiteLogFolder() {
  // mkdtemp makes the folder once, on the first call. If mkdtemp fails, the unfilled pattern is
  // returned as the path.
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvel-support-XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    return std::filesystem::path(made != nullptr ? made : pattern);
  }();
  return folder;
}

std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {
class LogFolderEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { SetLogDirectory(SuiteLogFolder()); }
  void TearDown() override {
    CloseLog();
    std::error_code error;
    // The error_code overload reports a failed removal silently instead of throwing.
    std::filesystem::remove_all(SuiteLogFolder(), error);
  }
};
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new LogFolderEnvironment);
}  // namespace

}  // namespace tarvel::test

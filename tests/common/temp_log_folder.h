#pragma once
// Keeps a test program's log out of the user's data folder: the log goes to a private
// temporary folder for the whole run and is removed afterwards. A suite opts in with one line
// in one of its files: TARVEL_TEST_LOG_IN_TEMP_FOLDER();
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/log.h"

namespace tarvel::test {

// The folder the log goes to (created on first use).
inline std::filesystem::path SuiteLogFolder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvel-test-XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    return std::filesystem::path(made != nullptr ? made : pattern);
  }();
  return folder;
}

// A whole file as bytes.
inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class TempLogFolderEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { SetLogDirectory(SuiteLogFolder()); }
  void TearDown() override {
    CloseLog();
    std::error_code error;
    std::filesystem::remove_all(SuiteLogFolder(), error);
  }
};

}  // namespace tarvel::test

#define TARVEL_TEST_LOG_IN_TEMP_FOLDER()                                               \
  [[maybe_unused]] static ::testing::Environment* const tarvel_temp_log_environment = \
      ::testing::AddGlobalTestEnvironment(new ::tarvel::test::TempLogFolderEnvironment)

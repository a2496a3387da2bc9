#pragma once
// A fixture for tests that boot a whole machine on a real ROM: its log and screenshots go to a
// temporary folder, message boxes are recorded, and the configuration is the defaults set for a
// quick, quiet, repeatable boot (full speed, fast start-up, F1 at the monitor/TV question, no
// back ROM, sound, RAM disk or parallel port).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/file_contents.h"
#include "common/recording_message_host.h"
#include "config/config.h"
#include "machine/machine_flags.h"
#include "machine/display/png_reader.h"
#include "machine/ql_machine.h"
#include "machine/display/screenshot.h"
#include "support/log.h"
#include "support/messages.h"

namespace tarvel::test {

// A reviewed reference picture in tests/machine/golden/.
inline std::filesystem::path GoldenPath(const std::string& name) {
  return std::filesystem::path(TARVEL_SOURCE_DIR) / "tests" / "machine" / "golden" / name;
}

class BootedMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvel-machine-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    SetLogDirectory(folder_);
    MachineFlags = MachineFlagsRecord();
    SetMessageHost(&messages_);
    config_.SetDefaults();
    config_.BackRom.Set("", false);
    config_.Speed = 0;
    config_.SpeedAuto = false;
    config_.Sound = false;
    config_.FastStartup = true;
    config_.FirstKey = 1;  // F1 answers the monitor / TV question
    config_.HasRamDisk = false;
    config_.HasParPort = false;
  }
  void TearDown() override {
    SetMessageHost(nullptr);
    MachineFlags = MachineFlagsRecord();
    CloseLog();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // The display as a picture, through the screenshot writer (converted as shown).
  DisplayBuffer Screen(CQlMachine& ql) {
    const std::filesystem::path file = folder_ / "screen.png";
    EXPECT_EQ(WriteScreenshot(ql.Display(), file), 0);
    DisplayBuffer picture;
    EXPECT_EQ(ReadPng(ReadBytes(file), picture), "");
    return picture;
  }

  std::filesystem::path folder_;
  CRecordingMessageHost messages_{true};
  CConfig config_;
};

}  // namespace tarvel::test

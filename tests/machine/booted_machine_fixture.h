#pragma once
// A fixture for tests that boot a whole machine on a real ROM: its log and screenshots go to a
// temporary folder, message boxes are recorded, and the configuration is the defaults set for a
// quick, quiet, repeatable boot (full speed, fast start-up, F1 at the monitor/TV question, no
// back ROM, sound, RAM disk or parallel port).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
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

  // After a line was typed at a prompt: runs frames until the QL has acted on it and a program
  // waits for keyboard input again (SuperBASIC back at its prompt), and the typing is over. A
  // program waiting for a line makes one input call, which the typed keys complete; the next
  // call is the next wait, so the typed text holds one line, ending in ENTER. `keysOnTheWay`
  // is called before and after each frame, may feed keys itself, and says whether keys are
  // still to come; by default the machine's own typing and key queue. Adds a failure and
  // returns false when the session ends or no such wait comes within `frameLimit` frames.
  static bool RunUntilInputWait(CQlMachine& ql, int frameLimit = 3000,
                                const std::function<bool()>& keysOnTheWay = nullptr) {
    auto pending = [&] { return keysOnTheWay ? keysOnTheWay() : ql.Typing() || ql.Keys().Waiting() > 0; };
    const uint64_t start = ql.Stats().frames;
    for (int frame = 0; frame < frameLimit; ++frame) {
      pending();
      if (!ql.RunFrame()) {
        ADD_FAILURE() << "the session ended while waiting for the QL to wait for keys, after " << frame
                      << " frames";
        return false;
      }
      if (ql.Stats().lastInputWaitFrame > start && !pending()) return true;
    }
    ADD_FAILURE() << "the QL did not wait for keyboard input again within " << frameLimit << " frames";
    return false;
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

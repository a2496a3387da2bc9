#pragma once
// Real ROMs booting from a host folder in slot 1: the ROM's own start-up runs the BOOT file
// there, and SuperBASIC works the drives as a QL user would. The BOOT program ends the run
// through the emulator service, so a run that hangs or fails stops at the frame limit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/shared_material.h"
#include "config/config.h"
#include "machine/display/screenshot.h"
#include "machine/machine_flags.h"
#include "machine/ql_machine.h"
#include "support/log.h"
#include "support/messages.h"

namespace tarvel::test {

namespace fs = std::filesystem;

inline void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// SuperBASIC lines end in a line feed on the QL.
inline std::string Program(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Ends the run from SuperBASIC: MOVEQ #-26,D0; MOVEQ #3,D1; TRAP #1; MOVEQ #0,D0; RTS, poked
// into a common heap block and CALLed.
inline const std::vector<std::string> kEndRun = {
    "9000 a=ALCHP(16)",
    "9010 POKE_W a,28902:POKE_W a+2,29187:POKE_W a+4,20033:POKE_W a+6,28672:POKE_W a+8,20085",
    "9020 CALL a",
};

class DriveRomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarvel-drives-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    drive_ = root_ / "slot1";
    fs::create_directory(drive_);
    SetLogDirectory(root_);
    MachineFlags = MachineFlagsRecord();
    SetMessageHost(&messages_);
    config_.SetDefaults();
    config_.Speed = 0;
    config_.SpeedAuto = false;
    config_.Sound = false;
    config_.FastStartup = true;
    config_.FirstKey = 1;
    config_.HasRamDisk = false;
    config_.HasParPort = false;
  }
  void TearDown() override {
    if (HasFailure() && std::getenv("TARVEL_KEEP_DRIVE")) {
      std::fprintf(stderr, "kept %s\n", root_.c_str());
      return;
    }
    SetMessageHost(nullptr);
    MachineFlags = MachineFlagsRecord();
    CloseLog();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Boots the main ROM (with Toolkit II as back ROM when asked) with the drive folder in slot
  // 1 and runs until the QL asks to end or the frame limit passes, or, with untilPrompt, until
  // a program first waits for keyboard input (SuperBASIC's prompt; prompted_ tells). True when
  // it asked to end.
  bool Boot(const fs::path& rom, bool toolkit, int frameLimit = 3000, bool untilPrompt = false) {
    config_.MainRom.Set(rom.c_str(), true);
    if (toolkit) {
      config_.BackRom.Set(test::SharedPath("roms/tk232.rom").c_str(), true);
    } else {
      config_.BackRom.Set("", false);
    }
    CQlMachine ql(config_);
    EXPECT_TRUE(ql.Drivers().MountHostFolder(0, drive_.string()));
    if (prepare_) prepare_(ql);
    EXPECT_EQ(ql.Start(), 0);
    for (frames_ = 0; frames_ < frameLimit; ++frames_) {
      if (!ql.RunFrame()) break;
      if (onFrame_) onFrame_(ql, frames_);
      if (untilPrompt && ql.Stats().firstInputWaitFrame != 0) break;
    }
    prompted_ = ql.Stats().firstInputWaitFrame != 0;
    const bool ended = ql.CloseRequested();
    if (std::getenv("TARVEL_KEEP_DRIVE")) WriteScreenshot(ql.Display(), root_ / "screen.png");
    ql.Stop();
    EXPECT_EQ(messages_.ExceptionReports(), 0);
    return ended;
  }

  std::string Messages() const {
    std::string all;
    for (const std::string& m : messages_.Messages()) all += m + "\n";
    return all;
  }

  // A writable copy of `material` in the test's folder, put in `slot` (1-8) with the slot-line
  // prefix ("MDV:", "IMG:") when the QL starts.
  fs::path CopyIntoSlot(int slot, const fs::path& material, const std::string& prefix) {
    const fs::path copy = root_ / material.filename();
    fs::copy_file(material, copy);
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
    prepare_ = [=](CQlMachine& ql) { EXPECT_TRUE(ql.Drivers().ApplySlotLine(slot, prefix + copy.string())); };
    return copy;
  }

  // Runs before the QL starts, with slot 1 mounted: other slots, other settings.
  std::function<void(CQlMachine&)> prepare_;
  // Runs after every frame.
  std::function<void(CQlMachine&, int frame)> onFrame_;
  fs::path root_;
  fs::path drive_;
  int frames_ = 0;
  bool prompted_ = false;
  CRecordingMessageHost messages_{true};
  CConfig config_;
};

}  // namespace tarvel::test

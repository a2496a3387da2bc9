// The directory driver under real ROMs: a host folder in slot 1, the ROM's own start-up runs
// its BOOT file, and SuperBASIC works the drive as a QL user would. The BOOT program ends the
// run through the emulator service, so a run that hangs or fails stops at the frame limit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/recording_message_host.h"
#include "common/shared_material.h"
#include "config/config.h"
#include "filesys/qdos_header.h"
#include "machine/machine_flags.h"
#include "machine/ql_machine.h"
#include "support/log.h"
#include "support/messages.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// SuperBASIC lines end in a line feed on the QL.
std::string Program(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Ends the run from SuperBASIC: MOVEQ #-26,D0; MOVEQ #3,D1; TRAP #1; MOVEQ #0,D0; RTS, poked
// into a common heap block and CALLed.
const std::vector<std::string> kEndRun = {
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
    SetMessageHost(nullptr);
    MachineFlags = MachineFlagsRecord();
    CloseLog();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Boots the main ROM (with Toolkit II as back ROM when asked) with the drive folder in slot
  // 1 and runs until the QL asks to end or the frame limit passes. True when it asked to end.
  bool Boot(const fs::path& rom, bool toolkit, int frameLimit = 3000) {
    config_.MainRom.Set(rom.c_str(), true);
    if (toolkit) {
      config_.BackRom.Set(test::SharedPath("roms/tk232.rom").c_str(), true);
    } else {
      config_.BackRom.Set("", false);
    }
    CQlMachine ql(config_);
    EXPECT_TRUE(ql.Drivers().MountHostFolder(0, drive_.string()));
    EXPECT_EQ(ql.Start(), 0);
    for (frames_ = 0; frames_ < frameLimit; ++frames_) {
      if (!ql.RunFrame()) break;
    }
    const bool ended = ql.CloseRequested();
    ql.Stop();
    EXPECT_EQ(messages_.ExceptionReports(), 0);
    return ended;
  }

  std::string Messages() const {
    std::string all;
    for (const std::string& m : messages_.Messages()) all += m + "\n";
    return all;
  }

  fs::path root_;
  fs::path drive_;
  int frames_ = 0;
  CRecordingMessageHost messages_{true};
  CConfig config_;
};

TEST_F(DriveRomTest, BootFileInSlotOneRunsAndWritesAFile) {
  const fs::path js = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(js);
  std::vector<std::string> lines = {
      "100 OPEN_NEW #3,mdv1_hello",
      "110 PRINT #3,\"hello from the QL\"",
      "120 CLOSE #3",
  };
  lines.insert(lines.end(), kEndRun.begin(), kEndRun.end());
  WriteBytes(drive_ / "BOOT", Program(lines));
  EXPECT_TRUE(Boot(js, true)) << Messages();
  EXPECT_EQ(ReadText(drive_ / "hello"), "hello from the QL\n");
}

}  // namespace
}  // namespace tarvel

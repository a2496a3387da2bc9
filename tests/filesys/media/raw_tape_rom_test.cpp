// Raw microdrive tapes under the real ROM: the ROM's own microdrive driver formats a blank
// MDVRAW tape through the ZX8302, writes a file on it and, after a new start, reads it back;
// the test then finds the sectors on the tape itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/file_contents.h"
#include "common/rom_boot_fixture.h"
#include "common/shared_material.h"
#include "filesys/media/mdv_raw_tape.h"
#include "filesys/media/raw_tape_drive.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;

using test::DriveRomTest;
using test::kEndRun;
using test::Program;
using test::ReadText;
using test::WriteBytes;

class RawTapeRomTest : public DriveRomTest {
 protected:
  void MakeTape(double seconds) {
    tape_ = root_ / "work.mdvraw";
    const std::vector<uint8_t> image = CreateRawTapeImage(seconds);
    WriteBytes(tape_, std::string(image.begin(), image.end()));
    prepare_ = [this](CQlMachine& ql) { ASSERT_TRUE(ql.ApplySlotLine(2, "MDV:" + tape_.string())); };
  }
  // Formats a blank 7-second tape as mdv2_, writes a file, reads it back after a new start and
  // finds the sectors on the tape itself.
  void RunFormatWriteAndReadBack(const fs::path& rom, int frameLimit);
  std::vector<uint8_t> ReadTape() const {
    const std::string text = ReadText(tape_);
    return std::vector<uint8_t>(text.begin(), text.end());
  }
  fs::path tape_;
};

TEST_F(RawTapeRomTest, RomFormatsWritesAndReadsBackABlankTape) {
  const fs::path rom = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(rom);
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/tk232.rom"));
  RunFormatWriteAndReadBack(rom, 2000);
}

// At "QL" speed the ROM's own delay loops (DBF) time the gaps it writes between sectors; a tape
// formatted there must read back just the same.
TEST_F(RawTapeRomTest, ATapeFormattedAtQlSpeedReadsBack) {
  const fs::path rom = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(rom);
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/tk232.rom"));
  config_.Speed = 1;
  RunFormatWriteAndReadBack(rom, 8000);
}

void RawTapeRomTest::RunFormatWriteAndReadBack(const fs::path& rom, int frameLimit) {
  MakeTape(7);
  std::vector<std::string> first = {
      "100 FORMAT mdv2_RAWTAPE",
      "110 OPEN_NEW #3,mdv2_data",
      "120 FOR i=1 TO 20:PRINT #3,\"line \";i",
      "130 CLOSE #3",
      "140 OPEN_NEW #3,mdv1_dir_txt:DIR #3,mdv2_:CLOSE #3",
      // QDOS writes a closed file's blocks while the tape goes round: the run ends when the
      // microdrive has stopped (system variable SV_MDRUN).
      "150 PAUSE 50",
      "160 REPEAT w",
      "170 IF PEEK(164078)=0 THEN EXIT w",
      "180 END REPEAT w",
  };
  first.insert(first.end(), kEndRun.begin(), kEndRun.end());
  WriteBytes(drive_ / "BOOT", Program(first));
  ASSERT_TRUE(Boot(rom, true, frameLimit)) << "the first BOOT did not end the run; messages:\n" << Messages();
  const std::string dir = ReadText(drive_ / "dir_txt");
  EXPECT_NE(dir.find("RAWTAPE"), std::string::npos) << dir;
  EXPECT_NE(dir.find("data"), std::string::npos) << dir;

  std::vector<std::string> second = {
      "100 OPEN_IN #3,mdv2_data:c=0",
      "110 IF EOF(#3) THEN GO TO 130",
      "120 INPUT #3,a$:c=c+1:GO TO 110",
      "130 CLOSE #3",
      "140 OPEN_NEW #3,mdv1_back_txt:PRINT #3,c;\" \";a$:CLOSE #3",
  };
  second.insert(second.end(), kEndRun.begin(), kEndRun.end());
  WriteBytes(drive_ / "BOOT", Program(second));
  ASSERT_TRUE(Boot(rom, true, frameLimit)) << "the second BOOT did not end the run; messages:\n" << Messages();
  EXPECT_EQ(ReadText(drive_ / "back_txt"), "20 line 20\n");

  std::vector<uint8_t> image = ReadTape();
  RawTape tape;
  ASSERT_EQ(RawTape::Open(image, tape), 0);
  const std::vector<RawTapeSector> sectors = FindRawTapeSectors(tape);
  // The ROM's format lays a sector every 796 positions (about 32 ms) and wants at least 200 on a
  // cartridge: a 7-second tape holds 219 of them, each sector number once. (A 4-second tape, with
  // room for 125, is refused: "format failed".)
  std::set<int> numbers;
  for (const RawTapeSector& sector : sectors) numbers.insert(sector.record.SectorNumber());
  EXPECT_EQ(numbers.size(), sectors.size());
  EXPECT_GE(sectors.size(), 200u);
  EXPECT_LE(sectors.size(), 175000u / 796u + 1u);
  EXPECT_EQ(*numbers.begin(), 0);
  EXPECT_EQ(*numbers.rbegin(), static_cast<int>(sectors.size()) - 1);
  for (const RawTapeSector& sector : sectors) {
    const auto& header = sector.record.header;
    EXPECT_EQ(std::string(header.begin() + 2, header.begin() + 12), "RAWTAPE   ");
  }
}

// A blank tape gives the ROM's driver one gap and nothing to read: the open fails after the
// driver's own wait instead of the QL waiting for ever. (Toolkit II's DIR then lists its default
// directory, slot 1, under the name it was given.)
TEST_F(RawTapeRomTest, BlankTapeIsNotFoundAndNothingHangs) {
  const fs::path rom = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(rom);
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/tk232.rom"));
  MakeTape(7);
  std::vector<std::string> program = {"100 OPEN_NEW #3,mdv1_dir_txt:DIR #3,mdv2_:CLOSE #3"};
  program.insert(program.end(), kEndRun.begin(), kEndRun.end());
  WriteBytes(drive_ / "BOOT", Program(program));
  ASSERT_TRUE(Boot(rom, true, 200)) << "the BOOT did not end the run; messages:\n" << Messages();
  const std::string dir = ReadText(drive_ / "dir_txt");
  EXPECT_EQ(dir.rfind("slot1", 0), 0u) << dir;
  // Nothing was written on the tape.
  std::vector<uint8_t> image = ReadTape();
  RawTape tape;
  ASSERT_EQ(RawTape::Open(image, tape), 0);
  EXPECT_TRUE(std::all_of(tape.Bitmap().begin(), tape.Bitmap().end(), [](uint8_t b) { return b == 0; }));
}

// Without the microdrive name the ROM's driver is out of QDOS's reach, but a tape still reaches it
// under the floppy name of its slot. The QL cannot boot from MDV1_ then: the BOOT program is
// typed in.
TEST_F(RawTapeRomTest, FloppyNameReachesTheRomDriverWhenMicrodriveNamesAreOff) {
  const fs::path rom = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(rom);
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/tk232.rom"));
  MakeTape(7);
  config_.UseMdvName = false;
  std::vector<std::string> program = {
      "100 FORMAT flp2_FLPNAME",
      "110 OPEN_NEW #3,flp2_data:PRINT #3,\"on tape\":CLOSE #3",
      "120 PAUSE 50",
      "130 REPEAT w",
      "140 IF PEEK(164078)=0 THEN EXIT w",
      "150 END REPEAT w",
      "160 OPEN_NEW #3,flp1_dir_txt:DIR #3,flp2_:CLOSE #3",
  };
  program.insert(program.end(), kEndRun.begin(), kEndRun.end());
  WriteBytes(drive_ / "BOOT", Program(program));
  onFrame_ = [](CQlMachine& ql, int frame) {
    if (frame != 0) return;
    std::string error;
    ASSERT_TRUE(ql.TypeScript("{WAIT 3000}LRUN flp1_BOOT{ENTER}", error)) << error;
  };
  ASSERT_TRUE(Boot(rom, true, 2000)) << "the BOOT did not end the run; messages:\n" << Messages();
  const std::string dir = ReadText(drive_ / "dir_txt");
  EXPECT_NE(dir.find("FLPNAME"), std::string::npos) << dir;
  EXPECT_NE(dir.find("data"), std::string::npos) << dir;
  std::vector<uint8_t> image = ReadTape();
  RawTape tape;
  ASSERT_EQ(RawTape::Open(image, tape), 0);
  bool found = false;
  for (const RawTapeSector& sector : FindRawTapeSectors(tape)) {
    const auto& data = sector.record.data;
    found = found || std::search(data.begin(), data.end(), std::begin("on tape") , std::end("on tape") - 1) != data.end();
  }
  EXPECT_TRUE(found) << "the file's text is not on the tape";
}

// Automatic speed: loading runs at full speed; once the microdrive motor has stopped, a program
// that waits for a key runs at the QL's own speed; the next microdrive access brings full speed
// back.
TEST_F(RawTapeRomTest, AutomaticSpeedFollowsTheMicrodriveMotorAndThePlayer) {
  const fs::path rom = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(rom);
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/tk232.rom"));
  MakeTape(7);
  std::vector<std::string> program = {
      "100 FORMAT mdv2_AUTO",
      "110 FOR i=1 TO 60:k$=INKEY$(5)",
      "120 OPEN_NEW #3,mdv1_dir_txt:DIR #3,mdv2_:CLOSE #3",
  };
  program.insert(program.end(), kEndRun.begin(), kEndRun.end());
  WriteBytes(drive_ / "BOOT", Program(program));
  config_.SpeedAuto = true;
  struct Frame {
    Speed speed;
    bool motor;
    int selected;
  };
  std::vector<Frame> frames;
  onFrame_ = [&frames](CQlMachine& ql, int) {
    frames.push_back(Frame{ql.CurrentSpeed(), ql.MicrodriveMotorRunning(), ql.Microdrives().Selected()});
    // The slot pane's light follows the selected drive.
    EXPECT_EQ(ql.SlotContents().SelectedMicrodrive(), ql.Microdrives().Selected() - 1);
  };
  ASSERT_TRUE(Boot(rom, true, 3000)) << "the BOOT did not end the run; messages:\n" << Messages();
  ASSERT_NE(ReadText(drive_ / "dir_txt").find("AUTO"), std::string::npos);

  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.front().speed, Speed::Full);
  // The tape was formatted at full speed.
  size_t firstSelected = 0;
  while (firstSelected < frames.size() && frames[firstSelected].selected != 2) ++firstSelected;
  ASSERT_LT(firstSelected, frames.size()) << "drive 2 was never selected";
  // QL speed comes only after the motor stopped, while the program waits for keys.
  size_t ql = firstSelected;
  while (ql < frames.size() && frames[ql].speed != Speed::Ql) {
    EXPECT_EQ(frames[ql].speed, Speed::Full) << ql;
    ++ql;
  }
  ASSERT_LT(ql, frames.size()) << "QL speed never came";
  EXPECT_FALSE(frames[ql].motor);
  EXPECT_FALSE(frames[ql - 1].motor) << "the motor had timed out before";
  // The DIR selects the drive again: full speed.
  size_t back = ql;
  while (back < frames.size() && frames[back].speed == Speed::Ql) ++back;
  ASSERT_LT(back, frames.size()) << "full speed never came back";
  EXPECT_EQ(frames[back].speed, Speed::Full);
  EXPECT_TRUE(frames[back].motor);
  // The selection that brings full speed back takes effect with the next slice, which may be in
  // the next frame; before it, QL speed never meets a running tape.
  for (size_t f = ql; f + 1 < back; ++f) EXPECT_NE(frames[f].selected, 2) << "QL speed with the tape running, frame " << f;
}

}  // namespace
}  // namespace tarvel

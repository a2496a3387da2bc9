// Raw microdrive tapes under the real ROM: the ROM's own microdrive driver formats a blank
// MDVRAW tape through the ZX8302, writes a file on it and, after a new start, reads it back;
// the test then finds the sectors on the tape itself.
#include <gtest/gtest.h>

#include <filesystem>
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
  ASSERT_TRUE(Boot(rom, true, 2000)) << "the first BOOT did not end the run; messages:\n" << Messages();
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
  ASSERT_TRUE(Boot(rom, true, 2000)) << "the second BOOT did not end the run; messages:\n" << Messages();
  EXPECT_EQ(ReadText(drive_ / "back_txt"), "20 line 20\n");

  std::vector<uint8_t> image = ReadTape();
  RawTape tape;
  ASSERT_EQ(RawTape::Open(image, tape), 0);
  const std::vector<RawTapeSector> sectors = FindRawTapeSectors(tape);
  ASSERT_GT(sectors.size(), 10u);
  for (const RawTapeSector& sector : sectors) {
    const auto& header = sector.record.header;
    EXPECT_EQ(std::string(header.begin() + 2, header.begin() + 12), "RAWTAPE   ");
  }
}

}  // namespace
}  // namespace tarvel

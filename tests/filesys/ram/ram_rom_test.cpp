// The RAM disk under real ROMs with Toolkit II: a BOOT program in slot 1 formats a fixed RAM
// disk, writes, copies, saves, deletes and lists files on it, fills a growing one well past its
// first 16 sectors, and writes the results to slot 1. A fixed disk filled by machine code
// answers drive full. After the machine stops and starts again the RAM disk is empty.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/file_contents.h"
#include "common/rom_boot_fixture.h"
#include "common/shared_material.h"
#include "config/config.h"
#include "filesys/native_drivers.h"
#include "filesys/ram/ram_disk.h"
#include "machine/ql_machine.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;

using test::DriveRomTest;
using test::kEndRun;
using test::Program;
using test::ReadText;
using test::WriteBytes;

struct RomCase {
  const char* name;
  const char* rom;
};

class RamDiskRomTest : public DriveRomTest, public ::testing::WithParamInterface<RomCase> {
 protected:
  void SetUp() override {
    DriveRomTest::SetUp();
    config_.HasRamDisk = true;
    config_.RamDiskName = "RAM";
  }

  // One session of `ql` with `lines` as the BOOT program; true when the program ended the run.
  bool Session(CQlMachine& ql, std::vector<std::string> lines, int frameLimit = 3000) {
    lines.insert(lines.end(), kEndRun.begin(), kEndRun.end());
    WriteBytes(drive_ / "BOOT", Program(lines));
    EXPECT_EQ(ql.Start(), 0);
    for (int frame = 0; frame < frameLimit; ++frame) {
      if (!ql.RunFrame()) break;
    }
    return ql.CloseRequested();
  }
  void UseRom(const fs::path& rom) {
    config_.MainRom.Set(rom.c_str(), true);
    config_.BackRom.Set(test::SharedPath("roms/tk232.rom").c_str(), true);
  }
};

TEST_P(RamDiskRomTest, FilesLiveOnTheRamDiskUntilTheMachineStops) {
  const fs::path rom = test::SharedPath(std::string("roms/") + GetParam().rom);
  TARVEL_REQUIRE_MATERIAL(rom);
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/tk232.rom"));
  UseRom(rom);
  CQlMachine ql(config_);
  ASSERT_TRUE(ql.Drivers().MountHostFolder(0, drive_.string()));

  const bool first = Session(ql, {
      "100 FORMAT ram1_100",
      "110 OPEN_NEW #3,ram1_data_txt",
      "120 FOR i=1 TO 300:PRINT #3,\"line \";i",
      "130 CLOSE #3",
      "140 COPY ram1_data_txt TO ram1_copy_txt",
      "150 SAVE ram1_prog",
      "160 OPEN_NEW #3,ram1_gone:PRINT #3,\"y\":CLOSE #3",
      "170 DELETE ram1_gone",
      "180 OPEN_NEW #3,mdv1_dir1_txt:DIR #3,ram1_:CLOSE #3",
      "190 OPEN_IN #3,ram1_copy_txt:c=0",
      "200 IF EOF(#3) THEN GO TO 220",
      "210 INPUT #3,a$:c=c+1:GO TO 200",
      "220 CLOSE #3",
      "230 COPY ram1_prog TO mdv1_prog",
      "240 OPEN_NEW #3,ram2_big",
      "250 FOR i=1 TO 200:PRINT #3,i;FILL$(\"b\",90)",
      "260 CLOSE #3",
      "270 OPEN_IN #3,ram2_big:FOR i=1 TO 150:INPUT #3,b$",
      "280 CLOSE #3",
      "290 OPEN_NEW #3,mdv1_dir2_txt:DIR #3,ram2_:CLOSE #3",
      "300 OPEN_NEW #3,mdv1_result",
      "310 PRINT #3,c;\"/\";a$;\"/\";FTEST(\"ram1_gone\");\"/\";FLEN(\\ram2_big);\"/\";b$",
      "320 CLOSE #3",
      "330 OPEN_NEW #3,ram1_old:PRINT #3,\"renamed\":CLOSE #3",
      "340 RENAME ram1_old,ram1_new",
      "350 MAKE_DIR ram1_sub",
      "360 OPEN_NEW #3,ram1_sub_inner:PRINT #3,\"in sub\":CLOSE #3",
      "370 OPEN_IN #3,ram1_new:INPUT #3,d$:CLOSE #3",
      "380 OPEN_IN #3,ram1_sub_inner:INPUT #3,e$:CLOSE #3",
      "390 OPEN_NEW #3,mdv1_more:PRINT #3,d$;\"/\";e$;\"/\";FTEST(\"ram1_old\"):CLOSE #3",
  });
  ASSERT_TRUE(first) << "the first BOOT did not end the run; messages:\n" << Messages();
  const std::string big = "150" + std::string(90, 'b');
  EXPECT_EQ(ReadText(drive_ / "result"), "300/line 300/-7/18692/" + big + "\n");
  EXPECT_EQ(ReadText(drive_ / "more"), "renamed/in sub/-7\n") << "RENAME and MAKE_DIR on the RAM disk";
  EXPECT_NE(ReadText(drive_ / "prog").find("240 OPEN_NEW #3,ram2_big"), std::string::npos)
      << "SAVE wrote the program to the RAM disk";

  // 300 lines (2592 bytes + header: 6 sectors) twice, the saved program, the directory.
  const std::string dir1 = ReadText(drive_ / "dir1_txt");
  EXPECT_NE(dir1.find("RAM1"), std::string::npos) << dir1;
  EXPECT_NE(dir1.find("/112 sectors"), std::string::npos) << dir1;
  for (const char* name : {"data_txt", "copy_txt", "prog"}) EXPECT_NE(dir1.find(name), std::string::npos) << dir1;
  EXPECT_EQ(dir1.find("gone"), std::string::npos) << dir1;
  // The growing disk: no sector is free, and it holds every sector it uses.
  const std::string dir2 = ReadText(drive_ / "dir2_txt");
  EXPECT_NE(dir2.find("RAM2"), std::string::npos) << dir2;
  EXPECT_NE(dir2.find("0/38 sectors"), std::string::npos) << "37 sectors of data and the directory:\n" << dir2;
  // The session has ended but the machine still runs: its RAM disk is still there.
  ASSERT_NE(ql.Drivers().RamDisk().RamDrive(2), nullptr);
  EXPECT_EQ(ql.Drivers().RamDisk().RamDrive(2)->HeldSectors(), 48u) << "three chunks of 16 sectors";
  EXPECT_EQ(ql.Drivers().RamDisk().RamDrive(2)->FixedSectors, 0u);
  EXPECT_EQ(ql.Drivers().RamDisk().RamDrive(1)->FixedSectors, 112u);
  ql.Stop();
  EXPECT_EQ(ql.Drivers().RamDisk().RamDrive(1), nullptr) << "the RAM drives end with the machine";

  // The same machine started again: an empty RAM disk.
  const bool second = Session(ql, {
      "100 OPEN_NEW #3,mdv1_after",
      "110 PRINT #3,FTEST(\"ram1_data_txt\");\"/\";FTEST(\"ram2_big\")",
      "120 CLOSE #3",
      "130 OPEN_NEW #3,mdv1_dir3_txt:DIR #3,ram1_:CLOSE #3",
  });
  ASSERT_TRUE(second) << "the second BOOT did not end the run; messages:\n" << Messages();
  EXPECT_EQ(ReadText(drive_ / "after"), "-7/-7\n");
  const std::string dir3 = ReadText(drive_ / "dir3_txt");
  EXPECT_NE(dir3.find("0/1 sectors"), std::string::npos) << "formatted on first use, growing:\n" << dir3;
  ql.Stop();
  EXPECT_EQ(messages_.ExceptionReports(), 0);
}

INSTANTIATE_TEST_SUITE_P(Roms, RamDiskRomTest,
                         ::testing::Values(RomCase{"Js", "js.rom"}, RomCase{"Minerva198a1", "minerva198a1.rom"}),
                         [](const ::testing::TestParamInfo<RomCase>& info) { return std::string(info.param.name); });

// Machine code (assembled from the source below) CALLed from SuperBASIC: IO.FORMT of
// "ram3_100", IO.OPEN of "ram3_full" as a new file, IO.SSTRG of 512 bytes until an error, then
// close. The format's D0, D1 and D2, the open's D0 and the last write's D0 are stored at
// offset 78.
//   start: moveq #3,d0 / lea fmt(pc),a0 / trap #2 / lea out(pc),a2 / move.l d0,(a2)
//          move.l d1,4(a2) / move.l d2,8(a2) / moveq #1,d0 / moveq #-1,d1 / moveq #2,d3
//          lea name(pc),a0 / trap #2 / lea out(pc),a2 / move.l d0,12(a2) / bne.s done
//   loop:  moveq #7,d0 / move.w #512,d2 / moveq #-1,d3 / lea start(pc),a1 / trap #3
//          tst.l d0 / beq.s loop / lea out(pc),a2 / move.l d0,16(a2) / moveq #2,d0 / trap #2
//   done:  moveq #0,d0 / rts
//   out:   5 longs / fmt: "ram3_100" / name: "ram3_full" (QDOS strings)
const std::vector<std::string> kFillRam3 = {
    "900 DATA 28675,16890,94,20034,17914,68,9344,9537,4,9538,8,28673,29439,30210,16890",
    "910 DATA 78,20034,17914,42,9536,12,26142,28679,13372,512,30463,17402,65482,20035,19072",
    "920 DATA 26606,17914,14,9536,16,28674,20034,28672,20085,0,0,0,0,0,0",
    "930 DATA 0,0,0,0,8,29281,27955,24369,12336,9,29281,27955,24422,30060,27648",
};

TEST_F(RamDiskRomTest, AFullFixedDiskAnswersDriveFull) {
  const fs::path js = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(js);
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/tk232.rom"));
  UseRom(js);
  CQlMachine ql(config_);
  ASSERT_TRUE(ql.Drivers().MountHostFolder(0, drive_.string()));
  std::vector<std::string> lines = {
      "100 m=ALCHP(128)",
      "110 RESTORE 900:FOR i=0 TO 59:READ w:POKE_W m+2*i,w",
      "120 CALL m",
      "130 OPEN_NEW #3,mdv1_result",
      "140 FOR i=0 TO 4:PRINT #3,PEEK_L(m+78+4*i);\"/\";",
      "150 PRINT #3,FLEN(\\ram3_full)",
      "160 CLOSE #3",
      "170 OPEN_NEW #3,mdv1_dir_txt:DIR #3,ram3_:CLOSE #3",
  };
  lines.insert(lines.end(), kFillRam3.begin(), kFillRam3.end());
  ASSERT_TRUE(Session(ql, lines)) << "the BOOT did not end the run; messages:\n" << Messages();
  // Formatted with D1 = D2 = 100; 111 sectors for the file after the directory's one, its
  // header copy in the first: 111 x 512 - 64 bytes of data, and then drive full (-11).
  EXPECT_EQ(ReadText(drive_ / "result"), "0/100/100/0/-11/56768\n");
  const std::string dir = ReadText(drive_ / "dir_txt");
  EXPECT_NE(dir.find("0/112 sectors"), std::string::npos) << dir;
  ASSERT_NE(ql.Drivers().RamDisk().RamDrive(3), nullptr);
  EXPECT_EQ(ql.Drivers().RamDisk().RamDrive(3)->FixedSectors, 112u);
  EXPECT_EQ(ql.Drivers().RamDisk().RamDrive(3)->HeldSectors(), 112u) << "a fixed disk never grows";
  ql.Stop();
}

}  // namespace
}  // namespace tarvel

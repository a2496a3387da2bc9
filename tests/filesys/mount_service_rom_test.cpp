// QL software mounts media itself through the emulator service (TRAP #1, D0 = -26, D1 = 4):
// with the owner's consent, an archive and a QXL.WIN file named by the program go into the
// slots it asks for and work at once; without consent nothing is mounted.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/file_contents.h"
#include "common/rom_boot_fixture.h"
#include "common/shared_material.h"
#include "common/zip_builder.h"
#include "config/config.h"
#include "filesys/native_drivers.h"
#include "filesys/qxl/qxl_drive.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;

using test::DriveRomTest;
using test::kEndRun;
using test::Program;
using test::ReadText;
using test::WriteBytes;

// mnt kind,slot,path$: MOVEQ #-26,D0; MOVEQ #4,D1; MOVEQ #kind,D2; MOVEQ #slot,D3;
// LEA path(PC),A1; TRAP #1; RTS, with the path as a QDOS string behind it.
const std::vector<std::string> kMountProcedure = {
    "1000 DEFine PROCedure mnt(k,s,p$)",
    "1010 a=ALCHP(32+LEN(p$))",
    "1020 POKE_W a,28902:POKE_W a+2,29188:POKE_W a+4,29696+k:POKE_W a+6,30208+s",
    "1030 POKE_W a+8,17402:POKE_W a+10,6:POKE_W a+12,20033:POKE_W a+14,20085",
    "1040 POKE_W a+16,LEN(p$):FOR i=1 TO LEN(p$):POKE a+17+i,CODE(p$(i))",
    "1050 CALL a:RECHP a",
    "1060 END DEFine",
};

class MountServiceTest : public DriveRomTest {
 protected:
  void WriteBoot(const fs::path& archive, const fs::path& disk) {
    std::vector<std::string> lines = {
        "100 mnt 3,3,\"" + archive.string() + "\"",
        "110 OPEN_IN #3,flp3_notes_hello_txt:INPUT #3,a$:CLOSE #3",
        "120 mnt 4,4,\"" + disk.string() + "\"",
        "130 OPEN_NEW #3,win4_made:PRINT #3,\"on the hard disk\":CLOSE #3",
        "140 OPEN_IN #3,win4_made:INPUT #3,b$:CLOSE #3",
        "150 OPEN_NEW #3,mdv1_result:PRINT #3,a$;\"/\";b$:CLOSE #3",
    };
    lines.insert(lines.end(), kEndRun.begin(), kEndRun.end());
    lines.insert(lines.end(), kMountProcedure.begin(), kMountProcedure.end());
    WriteBytes(drive_ / "BOOT", Program(lines));
  }
};

TEST_F(MountServiceTest, AnArchiveAndAQxlFileMountedByTheProgram) {
  const fs::path js = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(js);
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/tk232.rom"));
  const fs::path archive = root_ / "pack.zip";
  test::WriteArchive(archive.string(), {{"notes/hello.txt", "from the archive\n"}});
  const fs::path disk = root_ / "disk.win";
  {
    CConfig config;
    config.SetDefaults();
    CNativeDrivers drivers(config);
    ASSERT_EQ(CreateQxlFile(drivers, 0, disk.string(), "HARD", 1), 0);
  }
  WriteBoot(archive, disk);
  std::vector<std::string> asked;
  prepare_ = [&](CQlMachine& ql) {
    ql.SetMountConsent([&](int slot, int kind, const std::string& path) {
      asked.push_back(std::to_string(slot) + ":" + std::to_string(kind) + ":" + path);
      return true;
    });
  };
  ASSERT_TRUE(Boot(js, true)) << Messages();
  EXPECT_EQ(ReadText(drive_ / "result"), "from the archive/on the hard disk\n");
  EXPECT_EQ(asked, (std::vector<std::string>{"3:3:" + archive.string(), "4:4:" + disk.string()}));

  // Refused: the program stops at its first mount with "bad parameter", nothing is mounted.
  fs::remove(drive_ / "result");
  prepare_ = [&](CQlMachine& ql) {
    ql.SetMountConsent([](int, int, const std::string&) { return false; });
  };
  EXPECT_FALSE(Boot(js, true, 250)) << "the refused mount stops the program";
  EXPECT_FALSE(fs::exists(drive_ / "result"));
}

}  // namespace
}  // namespace tarvel

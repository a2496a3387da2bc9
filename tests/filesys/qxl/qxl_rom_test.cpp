// A QXL.WIN file under the JS and Minerva ROMs with Toolkit II: a BOOT program in slot 1 writes files and a
// subdirectory on a new file in slot 2 as WIN2_, a second start reads them back, and the test
// then reads the file itself, as another QL tool would.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/file_contents.h"
#include "common/rom_boot_fixture.h"
#include "common/shared_material.h"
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

// Assembles a big-endian 16-bit value from two bytes of the image. Each char is cast to uint8_t
// first so that bytes of 0x80 and above are not sign-extended into the result.
uint16_t Word(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) << 8 | static_cast<uint8_t>(b[at + 1]));
}
// A big-endian 32-bit value made of two Words, with the high word taken from `at`.
uint32_t Long(const std::string& b, size_t at) { return uint32_t{Word(b, at)} << 16 | Word(b, at + 2); }

// A file's bytes along its cluster chain.
std::string ChainBytes(const std::string& disk, uint32_t first, uint32_t length) {
  // The word at 0x22 is multiplied by 512 to give the cluster size. For example, 4 gives 2048
  // bytes, and cluster c starts at byte c times that size.
  const size_t clusterBytes = size_t{Word(disk, 0x22)} * 512;
  std::string out;
  // The word at 0x40 + 2*c holds the cluster that follows c, and 0 ends the chain. The walk also
  // stops once it has taken as many steps as the word at 0x2A, so a looping map cannot run
  // forever. It stops as well once `length` bytes have been gathered.
  for (uint32_t c = first, n = 0; c != 0 && n < Word(disk, 0x2A) && out.size() < length; c = Word(disk, 0x40 + 2 * c), ++n) {
    out += disk.substr(c * clusterBytes, clusterBytes);
  }
  // Trims the last cluster's slack. If the chain ends early, the result is shorter than `length`.
  return out.substr(0, length);
}

// Maps each name in a directory to its 64-byte entry. A name that appears twice keeps its later
// entry.
std::map<std::string, std::string> DirectoryEntries(const std::string& disk, uint32_t first, uint32_t length) {
  std::map<std::string, std::string> entries;
  const std::string dir = ChainBytes(disk, first, length);
  // The first 64 bytes of the directory's chain are skipped. Each following 64-byte slot is one
  // entry, and a partial slot at the end is ignored.
  for (size_t at = 64; at + 64 <= dir.size(); at += 64) {
    // The name length is at 0x0E and the name starts at 0x10. A zero length marks an unused slot,
    // which is left out of the map.
    if (const uint16_t n = Word(dir, at + 0x0E)) entries[dir.substr(at + 0x10, n)] = dir.substr(at, 64);
  }
  return entries;
}

// One instantiation of the test: a printable case name and the ROM file under roms/.
struct QxlRomCase {
  const char* name;
  const char* rom;
};

class QxlRomTest : public DriveRomTest, public ::testing::WithParamInterface<QxlRomCase> {};

// The ROM and Toolkit II must both be present in the shared material.
TEST_P(QxlRomTest, FileWrittenAndReadBackUnderTheRom) {
  const fs::path rom = test::SharedPath(std::string("roms/") + GetParam().rom);
  TARVEL_REQUIRE_MATERIAL(rom);
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/tk232.rom"));
  const fs::path disk = root_ / "work.win";
  {
    CConfig config;
    config.SetDefaults();
    CNativeDrivers drivers(config);
    // The image is created in a block of its own, so `config` and `drivers` are gone before any
    // ROM boots. "HARDDISK" is the medium name that the DIR listing later has to show.
    ASSERT_EQ(CreateQxlFile(drivers, 1, disk.string(), "HARDDISK", 2), 0);
  }
  std::string lines300;
  for (int i = 1; i <= 300; ++i) lines300 += "line " + std::to_string(i) + "\n";

  std::vector<std::string> first = {
      "100 OPEN_NEW #3,win2_data_txt",
      "110 FOR i=1 TO 300:PRINT #3,\"line \";i",
      "120 CLOSE #3",
      "130 MAKE_DIR win2_sub",
      "140 OPEN_NEW #3,win2_sub_inner:PRINT #3,\"in sub\":CLOSE #3",
      "150 OPEN_NEW #3,win2_old:PRINT #3,\"renamed\":CLOSE #3",
      "160 RENAME win2_old,win2_new",
      "170 OPEN_NEW #3,win2_gone:PRINT #3,\"y\":CLOSE #3",
      "180 DELETE win2_gone",
      "190 OPEN_NEW #3,mdv1_dir_txt:DIR #3,win2_:CLOSE #3",
  };
  // kEndRun is appended so that the program ends the run. Boot reports false if it never ends.
  first.insert(first.end(), kEndRun.begin(), kEndRun.end());
  WriteBytes(drive_ / "BOOT", Program(first));
  // Before each boot the image is attached as slot 2. The lambda captures `disk` by reference, and
  // `disk` lives until the end of the test.
  prepare_ = [&](CQlMachine& ql) { ASSERT_TRUE(ql.ApplySlotLine(2, "QXL:" + disk.string())); };
  ASSERT_TRUE(Boot(rom, true)) << "the first BOOT did not end the run; messages:\n" << Messages();
  const std::string dir = ReadText(drive_ / "dir_txt");
  EXPECT_NE(dir.find("HARDDISK"), std::string::npos) << dir;
  for (const char* name : {"data_txt", "sub", "new"}) EXPECT_NE(dir.find(name), std::string::npos) << name << ":\n" << dir;
  EXPECT_EQ(dir.find("gone"), std::string::npos) << dir;

  std::vector<std::string> second = {
      "100 OPEN_IN #3,win2_data_txt:c=0",
      "110 IF EOF(#3) THEN GO TO 130",
      "120 INPUT #3,a$:c=c+1:GO TO 110",
      "130 CLOSE #3",
      "140 OPEN_IN #3,win2_sub_inner:INPUT #3,b$:CLOSE #3",
      "150 OPEN_IN #3,win2_new:INPUT #3,d$:CLOSE #3",
      "160 OPEN_NEW #3,mdv1_result:PRINT #3,c;\"/\";a$;\"/\";b$;\"/\";d$;\"/\";FTEST(\"win2_gone\"):CLOSE #3",
  };
  second.insert(second.end(), kEndRun.begin(), kEndRun.end());
  WriteBytes(drive_ / "BOOT", Program(second));
  ASSERT_TRUE(Boot(rom, true)) << "the second BOOT did not end the run; messages:\n" << Messages();
  // c counts all 300 lines and a$ keeps the last of them. FTEST on the deleted file gives -7, the
  // QDOS not-found code.
  EXPECT_EQ(ReadText(drive_ / "result"), "300/line 300/in sub/renamed/-7\n");

  const std::string bytes = ReadText(disk);
  ASSERT_EQ(bytes.substr(0, 4), "QLWA");
  // The root directory's first cluster is the word at 0x34, and its length is the long at 0x36.
  const auto root = DirectoryEntries(bytes, Word(bytes, 0x34), Long(bytes, 0x36));
  for (const char* name : {"data_txt", "sub", "new"}) EXPECT_TRUE(root.contains(name)) << name;
  EXPECT_FALSE(root.contains("gone"));
  EXPECT_FALSE(root.contains("sub_inner")) << "the file lives in its directory";
  ASSERT_TRUE(root.contains("data_txt"));
  const std::string& data = root.at("data_txt");
  // In an entry, the length is the long at 0 and the first cluster is the word at 0x3A. The length
  // includes the file's 64-byte header, so substr(64) leaves only the data.
  EXPECT_EQ(ChainBytes(bytes, Word(data, 0x3A), Long(data, 0)).substr(64), lines300);
  ASSERT_TRUE(root.contains("sub"));
  const std::string& sub = root.at("sub");
  // The entry made by MAKE_DIR must carry 0xFF in byte 5.
  EXPECT_EQ(static_cast<uint8_t>(sub[5]), 0xFF);
  const auto inner = DirectoryEntries(bytes, Word(sub, 0x3A), Long(sub, 0));
  ASSERT_TRUE(inner.contains("sub_inner"));
  const std::string& in = inner.at("sub_inner");
  EXPECT_EQ(ChainBytes(bytes, Word(in, 0x3A), Long(in, 0)).substr(64), "in sub\n");
}

// The third argument turns each case's `name` into the test name, giving
// Roms/QxlRomTest.FileWrittenAndReadBackUnderTheRom/Js and /Minerva.
INSTANTIATE_TEST_SUITE_P(Roms, QxlRomTest,
                         ::testing::Values(QxlRomCase{"Js", "js.rom"}, QxlRomCase{"Minerva", "minerva198a1.rom"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvel

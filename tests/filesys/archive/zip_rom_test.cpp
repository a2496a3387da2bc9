// An archive drive under the JS ROM and Toolkit II: a BOOT program in slot 1 reads a text
// member from the archive in slot 2, asks the header of an executable member and runs it,
// tries to write, and leaves what it saw in the host folder.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/file_contents.h"
#include "common/rom_boot_fixture.h"
#include "common/shared_material.h"
#include "filesys/archive/zip_drive.h"
#include "support/byte_order.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;

using test::DriveRomTest;
using test::kEndRun;
using test::Program;
using test::ReadText;
using test::WriteBytes;

void MakeArchive(const fs::path& path) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr);
  static const char kText[] = "first line\nsecond line\n";
  zip_source_t* text = zip_source_buffer(zip, kText, sizeof kText - 1, 0);
  ASSERT_GE(zip_file_add(zip, "notes/hello.txt", text, 0), 0);
  // MT.FRJOB on itself: moveq #5,d0; moveq #-1,d1; moveq #0,d3; trap #1.
  static const char kCode[] = "\x70\x05\x72\xFF\x76\x00\x4E\x41";
  zip_source_t* code = zip_source_buffer(zip, kCode, sizeof kCode - 1, 0);
  const zip_int64_t index = zip_file_add(zip, "prog_exe", code, 0);
  ASSERT_GE(index, 0);
  // An executable with 4096 bytes of data space, as a QL archiver records it.
  std::vector<uint8_t> field(4 + 64, 0);
  std::copy_n("QZHD", 4, field.begin());
  StoreBig32(field.data() + 4, sizeof kCode - 1);
  field[4 + 5] = 1;
  StoreBig32(field.data() + 4 + 6, 4096);
  ASSERT_EQ(zip_file_extra_field_set(zip, static_cast<zip_uint64_t>(index), kZipQdosExtraFieldId,
                                     ZIP_EXTRA_FIELD_NEW, field.data(), static_cast<zip_uint16_t>(field.size()),
                                     ZIP_FL_CENTRAL | ZIP_FL_LOCAL),
            0);
  ASSERT_EQ(zip_close(zip), 0);
}

TEST_F(DriveRomTest, AnArchiveInSlotTwoReadsAndRefusesWrites) {
  const fs::path js = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(js);
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/tk232.rom"));
  const fs::path archive = root_ / "pack.zip";
  MakeArchive(archive);
  const std::string packed = ReadText(archive);

  std::vector<std::string> lines = {
      "100 OPEN_IN #3,flp2_notes_hello_txt:INPUT #3,a$:INPUT #3,b$:CLOSE #3",
      "110 OPEN_IN #3,flp2_prog_exe:t=FTYP(#3):d=FDAT(#3):l=FLEN(#3):CLOSE #3",
      "120 e=FOP_NEW(\"flp2_new\"):f=FOP_OVER(\"flp2_prog_exe\")",
      "130 OPEN_NEW #3,mdv1_result:PRINT #3,a$;\"/\";b$;\"/\";t;\"/\";d;\"/\";l;\"/\";e;\"/\";f:CLOSE #3",
      "140 OPEN_NEW #3,mdv1_dir:DIR #3,flp2_:CLOSE #3",
      "150 EXEC_W flp2_prog_exe:OPEN_NEW #3,mdv1_ran:PRINT #3,\"ran\":CLOSE #3",
      "160 OPEN_NEW #3,mdv1_sub:DIR #3,flp2_notes_:CLOSE #3",
  };
  lines.insert(lines.end(), kEndRun.begin(), kEndRun.end());
  WriteBytes(drive_ / "BOOT", Program(lines));
  prepare_ = [&](CQlMachine& ql) { ASSERT_TRUE(ql.ApplySlotLine(2, archive.string())); };
  ASSERT_TRUE(Boot(js, true)) << Messages();
  EXPECT_EQ(ReadText(drive_ / "result"), "first line/second line/1/4096/8/-20/-20\n");
  const std::string dir = ReadText(drive_ / "dir");
  EXPECT_EQ(ReadText(drive_ / "ran"), "ran\n") << "the member's header makes it executable";
  // Level-2 directories: the folder is a directory of its own, its member listed inside.
  EXPECT_NE(dir.find("notes ->"), std::string::npos) << dir;
  EXPECT_NE(dir.find("prog_exe"), std::string::npos) << dir;
  const std::string sub = ReadText(drive_ / "sub");
  EXPECT_NE(sub.find("notes_hello_txt"), std::string::npos) << sub;
  EXPECT_EQ(ReadText(archive), packed) << "the archive is never written";
}

// DELETE and FORMAT on an archive stop the program with "read only"; the user is told why once
// per run, and the archive stays in its slot.
TEST_F(DriveRomTest, DeleteAndFormatOnAnArchiveAreRefusedAndTheArchiveStays) {
  const fs::path js = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(js);
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/tk232.rom"));
  const fs::path archive = root_ / "pack.zip";
  MakeArchive(archive);
  const std::string packed = ReadText(archive);
  bool stillMounted = false;
  prepare_ = [&](CQlMachine& ql) { ASSERT_TRUE(ql.ApplySlotLine(2, "PAK:" + archive.string())); };
  onFrame_ = [&](CQlMachine& ql, int) {
    stillMounted = dynamic_cast<CZipDrive*>(ql.Drivers().Drive(1)) != nullptr;
  };
  for (const char* command : {"DELETE flp2_prog_exe", "FORMAT flp2_OTHER"}) {
    SCOPED_TRACE(command);
    WriteBytes(drive_ / "BOOT", Program({std::string("100 ") + command, kEndRun[0], kEndRun[1], kEndRun[2]}));
    EXPECT_FALSE(Boot(js, true, 3000, true)) << "the error stops the program";
    EXPECT_TRUE(prompted_);
    EXPECT_TRUE(stillMounted);
  }
  const auto boxes = messages_.Messages();
  EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "ZIP and QLPAK files are read-only."), 1) << Messages();
  EXPECT_EQ(ReadText(archive), packed);
}

}  // namespace
}  // namespace tarvel

// Floppy images under real ROMs: a BOOT program in slot 1 formats a blank image in slot 2 as
// FLP2_, works it as a QL user would, a second start reads it all back, and the test then
// decodes the image itself. Compressed images are read-only; a disk swapped under an open
// channel keeps its data and the new disk is never written with the old one's sectors.
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/file_contents.h"
#include "common/rom_boot_fixture.h"
#include "common/shared_material.h"
#include "filesys/qdos_disk/floppy_image.h"
#include "filesys/qdos_disk/floppy_mount.h"
#include "filesys/qdos_disk/qdos_disk_image.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;

using test::DriveRomTest;
using test::ImageReader;
using test::kEndRun;
using test::Program;
using test::ReadText;
using test::WriteBytes;

std::vector<uint8_t> ReadImage(const fs::path& path) {
  const std::string text = ReadText(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

// A ZIP holding a text file and the image.
void Compress(const fs::path& image, const fs::path& archive) {
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr);
  static const char kReadme[] = "a floppy";
  zip_source_t* readme = zip_source_buffer(zip, kReadme, sizeof kReadme - 1, 0);
  ASSERT_GE(zip_file_add(zip, "readme.txt", readme, ZIP_FL_OVERWRITE), 0);
  zip_source_t* disk = zip_source_file(zip, image.c_str(), 0, -1);
  ASSERT_GE(zip_file_add(zip, "work.img", disk, ZIP_FL_OVERWRITE), 0);
  ASSERT_EQ(zip_close(zip), 0);
}

// A new, formatted 720 KB image.
bool MakeFormattedImage(const fs::path& path, const std::string& name) {
  CConfig config;
  config.SetDefaults();
  CNativeDrivers drivers(config);
  return CreateFloppyImage(drivers, 1, path.string(), false, name) == 0;
}

struct FloppyCase {
  const char* name;
  const char* rom;
  bool highDensity;
};

class FloppyRomTest : public DriveRomTest, public ::testing::WithParamInterface<FloppyCase> {
 protected:
  void MountInSlotTwo(const fs::path& image) {
    prepare_ = [image](CQlMachine& ql) { ASSERT_TRUE(ql.ApplySlotLine(2, "IMG:" + image.string())); };
  }
};

std::string Lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

TEST_P(FloppyRomTest, FormatWriteAndReadBackABlankImage) {
  const FloppyCase& c = GetParam();
  const fs::path rom = test::SharedPath(std::string("roms/") + c.rom);
  TARVEL_REQUIRE_MATERIAL(rom);
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/tk232.rom"));
  const fs::path image = root_ / "work.img";
  const uint32_t size = c.highDensity ? 1474560 : 737280;
  WriteBytes(image, "");
  fs::resize_file(image, size);

  // The first start formats and writes.
  std::vector<std::string> first = {
      "100 FORMAT flp2_WORKDISK",
      "110 OPEN_NEW #3,flp2_data_txt",
      "120 FOR i=1 TO 300:PRINT #3,\"line \";i",
      "130 CLOSE #3",
      "140 MAKE_DIR flp2_sub",
      "150 OPEN_NEW #3,flp2_sub_inner:PRINT #3,\"in sub\":CLOSE #3",
      "160 OPEN_NEW #3,flp2_old:PRINT #3,\"renamed\":CLOSE #3",
      "170 RENAME flp2_old,flp2_new",
      "180 OPEN_NEW #3,flp2_gone:PRINT #3,\"y\":CLOSE #3",
      "190 DELETE flp2_gone",
      "200 SAVE flp2_prog_bas",
      "210 OPEN_NEW #3,mdv1_dir_txt:DIR #3,flp2_:CLOSE #3",
  };
  first.insert(first.end(), kEndRun.begin(), kEndRun.end());
  WriteBytes(drive_ / "BOOT", Program(first));
  MountInSlotTwo(image);
  ASSERT_TRUE(Boot(rom, true)) << "the first BOOT did not end the run; messages:\n" << Messages();
  const std::string dir = ReadText(drive_ / "dir_txt");
  EXPECT_NE(dir.find("WORKDISK"), std::string::npos) << dir;
  for (const char* name : {"data_txt", "sub", "new", "prog_bas"}) {
    EXPECT_NE(dir.find(name), std::string::npos) << name << " missing from the listing:\n" << dir;
  }
  EXPECT_EQ(dir.find("gone"), std::string::npos) << dir;

  // The second start reads it back.
  std::vector<std::string> second = {
      "100 OPEN_IN #3,flp2_data_txt:c=0",
      "110 IF EOF(#3) THEN GO TO 130",
      "120 INPUT #3,a$:c=c+1:GO TO 110",
      "130 CLOSE #3",
      "140 OPEN_IN #3,flp2_sub_inner:INPUT #3,b$:CLOSE #3",
      "150 OPEN_IN #3,flp2_new:INPUT #3,d$:CLOSE #3",
      "160 OPEN_NEW #3,mdv1_result:PRINT #3,c;\"/\";a$;\"/\";b$;\"/\";d$;\"/\";FTEST(\"flp2_gone\"):CLOSE #3",
  };
  second.insert(second.end(), kEndRun.begin(), kEndRun.end());
  WriteBytes(drive_ / "BOOT", Program(second));
  ASSERT_TRUE(Boot(rom, true)) << "the second BOOT did not end the run; messages:\n" << Messages();
  EXPECT_EQ(ReadText(drive_ / "result"), "300/line 300/in sub/renamed/-7\n");

  // Another tool's view of the disk.
  const std::vector<uint8_t> bytes = ReadImage(image);
  ASSERT_EQ(bytes.size(), size);
  const ImageReader reader{bytes};
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 14), std::string(c.highDensity ? "QL5B" : "QL5A") + "WORKDISK  ");
  std::map<std::string, std::string> root;
  uint32_t subFile = 0, subLength = 0;
  const std::vector<std::string> entries = reader.Entries(0, reader.DirectoryLength());
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string name = ImageReader::EntryName(entries[i]);
    if (name.empty()) continue;
    root[name] = entries[i];
    if (name == "sub") {
      EXPECT_EQ(static_cast<uint8_t>(entries[i][5]), 0xFF) << "a directory";
      subFile = static_cast<uint32_t>(i + 1);
      subLength = ImageReader::EntryLength(entries[i]);
    }
  }
  for (const char* name : {"data_txt", "sub", "new", "prog_bas"}) EXPECT_TRUE(root.contains(name)) << name;
  EXPECT_FALSE(root.contains("gone"));
  EXPECT_FALSE(root.contains("sub_inner")) << "the file lives in its directory";
  // data_txt is file 1: its header copy, then exactly what PRINT wrote.
  const std::string data = reader.File(1, ImageReader::EntryLength(root["data_txt"]));
  EXPECT_EQ(data.substr(0, 64), root["data_txt"]);
  EXPECT_EQ(data.substr(64), Lines(300));
  const std::string program = reader.File(LoadBig16(reinterpret_cast<const uint8_t*>(root["prog_bas"].data()) + 0x3A) - 1,
                                          ImageReader::EntryLength(root["prog_bas"]));
  EXPECT_NE(program.find("100 FORMAT flp2_WORKDISK"), std::string::npos);
  ASSERT_NE(subFile, 0u);
  const std::vector<std::string> inner = reader.Entries(subFile, subLength);
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(ImageReader::EntryName(inner[0]), "sub_inner");
  const uint32_t innerFile = LoadBig16(reinterpret_cast<const uint8_t*>(inner[0].data()) + 0x3A) - 1;
  EXPECT_EQ(reader.File(innerFile, ImageReader::EntryLength(inner[0])).substr(64), "in sub\n");
  // Every block the map gives away is counted: free + used = the disk.
  uint32_t used = 0;
  for (uint32_t i = 0; i < reader.BlockCount(); ++i) used += (reader.MapEntry(i) >> 16) != 0xFD ? 3 : 0;
  EXPECT_EQ(reader.Word(0x14) + used, reader.Word(0x18));
}

INSTANTIATE_TEST_SUITE_P(Roms, FloppyRomTest,
                         ::testing::Values(FloppyCase{"JsDoubleDensity", "js.rom", false},
                                           FloppyCase{"MinervaHighDensity", "minerva198a1.rom", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A compressed image reads; every write is refused with "read only" and nothing changes.
TEST_F(DriveRomTest, CompressedImagesAreReadOnly) {
  const fs::path js = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(js);
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/tk232.rom"));
  const fs::path image = root_ / "work.img";
  ASSERT_TRUE(MakeFormattedImage(image, "PACKED"));
  // Written once through a start, then packed.
  WriteBytes(drive_ / "BOOT", Program({"100 OPEN_NEW #3,flp2_note:PRINT #3,\"kept\":CLOSE #3", kEndRun[0],
                                       kEndRun[1], kEndRun[2]}));
  prepare_ = [&](CQlMachine& ql) { ASSERT_TRUE(ql.ApplySlotLine(2, "IMG:" + image.string())); };
  ASSERT_TRUE(Boot(js, true)) << Messages();
  const fs::path archive = root_ / "work.zip";
  Compress(image, archive);
  const std::string packed = ReadText(archive);

  std::vector<std::string> lines = {
      "100 OPEN_IN #3,flp2_note:INPUT #3,a$:CLOSE #3",
      "110 e=FOP_NEW(\"flp2_other\"):f=FOP_OVER(\"flp2_note\")",
      "120 OPEN_NEW #3,mdv1_result:PRINT #3,a$;\"/\";e;\"/\";f:CLOSE #3",
  };
  lines.insert(lines.end(), kEndRun.begin(), kEndRun.end());
  WriteBytes(drive_ / "BOOT", Program(lines));
  prepare_ = [&](CQlMachine& ql) { ASSERT_TRUE(ql.ApplySlotLine(2, "IMG:" + archive.string())); };
  ASSERT_TRUE(Boot(js, true)) << Messages();
  EXPECT_EQ(ReadText(drive_ / "result"), "kept/-20/-20\n");
  EXPECT_EQ(ReadText(archive), packed);
}

// The image in slot 2 is exchanged while a channel has unwritten data on it: the data reach
// the disk they were written to, the channel answers an error, and the new disk is untouched.
TEST_F(DriveRomTest, ASwappedDiskKeepsItsDataAndTheNewOneIsNotWritten) {
  const fs::path js = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(js);
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/tk232.rom"));
  const fs::path first = root_ / "first.img", second = root_ / "second.img";
  ASSERT_TRUE(MakeFormattedImage(first, "FIRST"));
  ASSERT_TRUE(MakeFormattedImage(second, "SECOND"));
  std::vector<std::string> lines = {
      "100 OPEN_NEW #3,flp2_open:PRINT #3,\"before the swap\"",
      "110 OPEN_NEW #4,mdv1_opened:CLOSE #4",
      "120 PAUSE 100",
      "130 e=FOP_NEW(\"flp2_after\"):CLOSE #e:OPEN_NEW #4,mdv1_result:PRINT #4,e:CLOSE #4",
      "140 PRINT #3,\"after the swap\"",
  };
  WriteBytes(drive_ / "BOOT", Program(lines));
  prepare_ = [&](CQlMachine& ql) { ASSERT_TRUE(ql.ApplySlotLine(2, "IMG:" + first.string())); };
  bool swapped = false;
  onFrame_ = [&](CQlMachine& ql, int) {
    if (!swapped && fs::exists(drive_ / "opened")) {
      swapped = true;
      EXPECT_TRUE(ql.ApplySlotLine(2, "IMG:" + second.string()));
    }
  };
  Boot(js, true, 400);
  ASSERT_TRUE(swapped) << Messages();
  // The new disk took the new file only; the old one has what was written before the swap.
  const std::string opened = ReadText(drive_ / "result");
  ASSERT_FALSE(opened.empty()) << Messages();
  EXPECT_NE(opened[0], '-') << "FOP_NEW on the new disk failed: " << opened;
  const std::vector<uint8_t> firstBytes = ReadImage(first);
  const ImageReader reader{firstBytes};
  const std::vector<std::string> entries = reader.Entries(0, reader.DirectoryLength());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(ImageReader::EntryName(entries[0]), "open");
  EXPECT_EQ(reader.File(1, ImageReader::EntryLength(entries[0])).substr(64), "before the swap\n");
  const std::vector<uint8_t> secondBytes = ReadImage(second);
  const ImageReader newDisk{secondBytes};
  const std::vector<std::string> newEntries = newDisk.Entries(0, newDisk.DirectoryLength());
  ASSERT_EQ(newEntries.size(), 1u);
  EXPECT_EQ(ImageReader::EntryName(newEntries[0]), "after");
}

// Host floppy drives (a file standing in for /dev/fd0 and /dev/fd1): a slot bound to drive A
// reads the disk there on first use; FORMAT on a slot bound to drive B formats the disk in it
// once the user chose "Fast Format".
TEST_F(DriveRomTest, HostFloppyDrivesAreReadOnFirstUseAndFormatted) {
  const fs::path js = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(js);
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/tk232.rom"));
  const fs::path driveA = root_ / "fd0", driveB = root_ / "fd1";
  ASSERT_TRUE(MakeFormattedImage(driveA, "INDRIVE"));
  WriteBytes(driveB, "");
  fs::resize_file(driveB, 1474560);
  SetHostFloppyDevice(0, driveA.string());
  SetHostFloppyDevice(1, driveB.string());
  messages_.SetChoiceAnswer(1);  // "Fast Format"
  std::vector<std::string> lines = {
      "100 OPEN_NEW #3,flp2_note:PRINT #3,\"on drive A\":CLOSE #3",
      "110 FORMAT flp3_NEWDISK",
      "120 OPEN_NEW #3,flp3_other:PRINT #3,\"on drive B\":CLOSE #3",
  };
  lines.insert(lines.end(), kEndRun.begin(), kEndRun.end());
  WriteBytes(drive_ / "BOOT", Program(lines));
  prepare_ = [](CQlMachine& ql) {
    ASSERT_TRUE(ql.ApplySlotLine(2, "DISK_A"));
    ASSERT_TRUE(ql.ApplySlotLine(3, "DISK_B"));
  };
  const bool ended = Boot(js, true);
  SetHostFloppyDevice(0, "");
  SetHostFloppyDevice(1, "");
  ASSERT_TRUE(ended) << Messages();
  const std::vector<uint8_t> a = ReadImage(driveA);
  const ImageReader onA{a};
  const std::vector<std::string> entries = onA.Entries(0, onA.DirectoryLength());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(onA.File(1, ImageReader::EntryLength(entries[0])).substr(64), "on drive A\n");
  const std::vector<uint8_t> b = ReadImage(driveB);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 14), "QL5BNEWDISK   ");
  const ImageReader onB{b};
  const std::vector<std::string> other = onB.Entries(0, onB.DirectoryLength());
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(ImageReader::EntryName(other[0]), "other");
}

}  // namespace
}  // namespace tarvel

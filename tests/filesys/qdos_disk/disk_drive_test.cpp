// The QDOS disk file system on a disk held in memory: formats, the map, files and their
// sectors, level-2 directories, direct sector access and the faults of damaged disks. The
// image bytes are decoded here independently of the drive, as another QL disk tool would.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "filesys/block/block_file.h"
#include "filesys/qdos_disk/disk_drive.h"
#include "filesys/qdos_disk/rom_install.h"
#include "filesys/qdos_disk/sector_pool.h"
#include "filesys/host/host_fixture.h"
#include "support/byte_order.h"
#include "support/errors.h"
#include "common/recording_message_host.h"
#include "filesys/qdos_disk/qdos_disk_image.h"
#include "support/messages.h"

namespace tarvel {
namespace {

using test::FakeDriveContext;
using test::kTestBuffer;
using test::kTestChannel;
using test::ImageReader;

constexpr uint32_t kDoubleDensityBytes = 737280;
constexpr uint32_t kHighDensityBytes = 1474560;

// A floppy image in memory.
class CMemoryDisk : public IPhysicalDisk {
 public:
  explicit CMemoryDisk(std::shared_ptr<std::vector<uint8_t>> bytes) : bytes_(std::move(bytes)) {}
  int32_t ReadSector(uint8_t* buffer, int, int, int, uint64_t offset) override {
    if (offset + 512 > bytes_->size()) return 27;
    std::memcpy(buffer, bytes_->data() + offset, 512);
    return 0;
  }
  int32_t WriteSector(const uint8_t* buffer, int, int, int, uint64_t offset) override {
    if (offset + 512 > bytes_->size()) return 27;
    std::memcpy(bytes_->data() + offset, buffer, 512);
    ++writes;
    return 0;
  }
  int32_t FormatMedium(bool& doubleDensity) override {
    doubleDensity = bytes_->size() <= kDoubleDensityBytes;
    return 0;
  }
  std::string GetDescription() override { return "IMG:memory"; }
  bool IsRemovable() const override { return removable; }

  bool removable = false;
  int writes = 0;

 private:
  std::shared_ptr<std::vector<uint8_t>> bytes_;
};

MediumEntry MediumNamed(const std::string& name, uint16_t random) {
  MediumEntry medium{};
  medium[0] = 0xFF;
  for (size_t i = 0; i < kMediumNameLength; ++i) {
    medium[kMediumNameOffset + i] = i < name.size() ? static_cast<uint8_t>(name[i]) : ' ';
  }
  medium[12] = static_cast<uint8_t>(random >> 8);
  medium[13] = static_cast<uint8_t>(random);
  return medium;
}

class DiskDriveTest : public ::testing::Test {
 protected:
  void TearDown() override {
    context.Files().CloseFilesOfSlot(-1);
    context.UnmountSlot(0);
    CDiskDrive::SetClock(nullptr);
  }

  // A new image of `size` bytes, formatted in slot 1.
  void FormatNew(uint32_t size, const std::string& name = "TESTDISK") {
    image = std::make_shared<std::vector<uint8_t>>(size, 0);
    auto drive = std::make_unique<CDiskDrive>(0, std::make_unique<CMemoryDisk>(image), pool);
    uint32_t good = 0, total = 0;
    ASSERT_EQ(drive->FormatDisk(MediumNamed(name, 0x1234), good, total), 0);
    drive_ = drive.get();
    ASSERT_TRUE(context.MountDrive(0, std::move(drive)));
  }
  // The image mounted again from its bytes, as after a new start.
  int32_t Remount() {
    context.Files().CloseFilesOfSlot(-1);
    context.UnmountSlot(0);
    auto device = std::make_unique<CMemoryDisk>(image);
    device_ = device.get();
    auto drive = std::make_unique<CDiskDrive>(0, std::move(device), pool);
    const int32_t result = drive->ReadMedium();
    if (result != 0) return result;
    drive_ = drive.get();
    context.MountDrive(0, std::move(drive));
    return 0;
  }
  CDiskDrive& Drive() { return *drive_; }

  int32_t Open(const std::string& name, int mode, uint32_t channel = kTestChannel) {
    context.SetChannelName(channel, name);
    return Drive().OpenFile(context, channel, mode != 2, mode >= 2, mode == 1, mode == 3);
  }
  int32_t OpenDirectory(const std::string& name, uint32_t channel = kTestChannel) {
    context.SetChannelName(channel, name);
    return Drive().OpenDirectory(context, channel);
  }
  CBlockFile* File(uint32_t channel = kTestChannel) {
    return dynamic_cast<CBlockFile*>(context.Files().FindFile(context.ChannelLong(channel, channel::kFileId),
                                                              context.ChannelLong(channel, channel::kSerial)));
  }
  int32_t Io(uint32_t operation, uint32_t d1 = 0, uint32_t d2 = 0, uint32_t a1 = kTestBuffer,
             uint32_t channel = kTestChannel) {
    context.D(1) = d1;
    context.D(2) = d2;
    context.A(1) = a1;
    CBlockFile* file = File(channel);
    if (!file) {
      ADD_FAILURE() << "no file on the channel";
      return -999;
    }
    return file->DoIo(context, channel, operation);
  }
  int32_t Send(const std::string& bytes, uint32_t channel = kTestChannel) {
    std::copy(bytes.begin(), bytes.end(), context.Memory().begin() + kTestBuffer);
    return Io(0x07, 0, static_cast<uint32_t>(bytes.size()), kTestBuffer, channel);
  }
  std::string Fetch(uint32_t count, int32_t* result = nullptr, uint32_t channel = kTestChannel) {
    const int32_t r = Io(0x03, 0, count, kTestBuffer, channel);
    if (result) *result = r;
    return std::string(context.Memory().begin() + kTestBuffer, context.Memory().begin() + kTestBuffer + context.D(1));
  }
  void Close(uint32_t channel = kTestChannel) {
    context.Files().ReleaseFile(context.ChannelLong(channel, channel::kFileId), false);
  }
  // Writes a file whole and closes it.
  void WriteFile(const std::string& name, const std::string& data) {
    ASSERT_EQ(Open(name, 2), 0) << name;
    for (size_t at = 0; at < data.size(); at += 30000) ASSERT_EQ(Send(data.substr(at, 30000)), 0);
    Close();
  }
  std::string ReadFile(const std::string& name, int32_t* openResult = nullptr) {
    const int32_t result = Open(name, 1);
    if (openResult) *openResult = result;
    if (result != 0) return "";
    std::string out;
    for (;;) {
      int32_t r = 0;
      out += Fetch(30000, &r);
      if (r != 0) break;
    }
    Close();
    return out;
  }
  std::vector<std::string> Listing(const std::string& directory) {
    std::vector<std::string> names;
    if (OpenDirectory(directory) != 0) return names;
    const std::string bytes = Fetch(60000);
    Close();
    for (size_t at = 0; at + 64 <= bytes.size(); at += 64) {
      const uint16_t length = LoadBig16(reinterpret_cast<const uint8_t*>(bytes.data()) + at + 0x0E);
      if (length) names.push_back(bytes.substr(at + 0x10, length));
    }
    return names;
  }

  test::RecordingMessageHost messages_;
  test::ScopedMessageHost scopedMessages_{messages_};
  FakeDriveContext context;
  CSectorPool pool;
  std::shared_ptr<std::vector<uint8_t>> image;
  CMemoryDisk* device_ = nullptr;

 private:
  CDiskDrive* drive_ = nullptr;
};

// ---- Formats -------------------------------------------------------------------------------

struct FormatCase {
  const char* name;
  uint32_t size;
  const char* id;
  uint32_t free, total, perTrack, perCylinder, skew, mapBlocks;
};
class DiskFormatTest : public DiskDriveTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(DiskFormatTest, AFreshDiskHasTheStandardLayout) {
  const FormatCase& c = GetParam();
  FormatNew(c.size, "FRESH");
  const ImageReader reader{*image};
  EXPECT_EQ(std::string(image->begin(), image->begin() + 4), c.id);
  EXPECT_EQ(std::string(image->begin() + 4, image->begin() + 14), "FRESH     ");
  EXPECT_EQ(reader.Word(0x0E), 0x1234u);
  EXPECT_EQ(reader.Word(0x14), c.free);
  EXPECT_EQ(reader.Word(0x16), c.total);
  EXPECT_EQ(reader.Word(0x18), c.total);
  EXPECT_EQ(reader.SectorsPerTrack(), c.perTrack);
  EXPECT_EQ(reader.SectorsPerCylinder(), c.perCylinder);
  EXPECT_EQ(reader.Word(0x1E), 80u);
  EXPECT_EQ(reader.Word(0x20), 3u);
  EXPECT_EQ(reader.DirectoryLength(), 64u);
  EXPECT_EQ(reader.Skew(), c.skew);
  const auto& table = reader.Ql5a() ? kSectorTableQl5a : kSectorTableQl5b;
  EXPECT_TRUE(std::equal(table.begin(), table.end(), image->begin() + 0x28));
  for (uint32_t i = 0; i < reader.BlockCount(); ++i) {
    const uint32_t expected = i < c.mapBlocks ? 0xF80000 : i == c.mapBlocks ? 0x000000 : 0xFDFFFF;
    ASSERT_EQ(reader.MapEntry(i), expected) << "block " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Densities, DiskFormatTest,
                         ::testing::Values(FormatCase{"Ql5a", kDoubleDensityBytes, "QL5A", 1434, 1440, 9, 18, 5, 1},
                                           FormatCase{"Ql5b", kHighDensityBytes, "QL5B", 2871, 2880, 18, 36, 2, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DiskDriveTest, LogicalSectorsSpreadOverSidesAndSkew) {
  FormatNew(kDoubleDensityBytes);
  // Sector 19: cylinder 1, s = 1, table byte $03 -> (5 x 1 + 3) mod 9 = 8, side 0.
  const PhysicalSector where = Drive().Locate(19);
  EXPECT_EQ(where.cylinder, 1);
  EXPECT_EQ(where.side, 0);
  EXPECT_EQ(where.sectorIndex, 8);
  EXPECT_EQ(where.byteOffset, (18u + 8u) * 512u);
  // Sector 3: table byte $80 -> side 1, index 0.
  EXPECT_EQ(Drive().Locate(3).byteOffset, 9u * 512u);
}

// ---- Files ---------------------------------------------------------------------------------

// "Install QL ROM from floppy disk": the first root file named like a ROM and as long as one is
// copied whole into the ROM folder; a file of another length or name, and a disk without a
// ROM, install nothing.
TEST_F(DiskDriveTest, TheRomImageOnADiskIsInstalledIntoTheRomFolder) {
  FormatNew(kDoubleDensityBytes);
  std::string rom(49152, '\0');
  for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<char>(i * 7 + i / 512);
  const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "installed-roms";
  std::filesystem::remove_all(folder);
  std::string installed;
  WriteFile("boot", "10 PRINT 1");
  EXPECT_EQ(InstallRomFromDisk(Drive(), folder.string(), installed), kHostFileNotFound);
  WriteFile("half_rom", rom.substr(0, 20000));  // not a ROM's length
  WriteFile("JS_ROM", rom);
  WriteFile("later_rom", rom.substr(0, 16384));
  ASSERT_EQ(InstallRomFromDisk(Drive(), folder.string(), installed), 0);
  EXPECT_EQ(installed, (folder / "JS_ROM").string());
  std::ifstream file(installed, std::ios::binary);
  const std::string copied{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  EXPECT_EQ(copied.size(), rom.size());
  EXPECT_TRUE(copied == rom);
  EXPECT_FALSE(std::filesystem::exists(installed + ".installing"));
  std::filesystem::remove_all(folder);
}

TEST_F(DiskDriveTest, FilesWrittenAreReadBackAfterARemountAndByAnIndependentReader) {
  FormatNew(kDoubleDensityBytes);
  std::string big;
  for (int i = 0; i < 5000; ++i) big += "line " + std::to_string(i) + "\n";
  WriteFile("small", "hello");
  WriteFile("big_file", big);
  ASSERT_EQ(Remount(), 0);
  EXPECT_EQ(ReadFile("SMALL"), "hello");  // names ignore the case of letters
  EXPECT_EQ(ReadFile("big_file"), big);
  EXPECT_EQ(Listing(""), (std::vector<std::string>{"small", "big_file"}));

  const ImageReader reader{*image};
  ASSERT_EQ(reader.DirectoryLength(), 3u * 64u);
  const std::string directory = reader.File(0, reader.DirectoryLength());
  const auto* entry = reinterpret_cast<const uint8_t*>(directory.data()) + 2 * 64;
  EXPECT_EQ(LoadBig32(entry), big.size() + 64);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry) + 0x10, LoadBig16(entry + 0x0E)), "big_file");
  // The file starts with a copy of its header; its data follow.
  const std::string file = reader.File(2, static_cast<uint32_t>(big.size() + 64));
  EXPECT_EQ(file.substr(0, 64), directory.substr(2 * 64, 64));
  EXPECT_EQ(file.substr(64), big);
  // The free count follows what was allocated: a block of 1536 bytes for the small file, as
  // many as its header and data need for the big one.
  const uint32_t bigBlocks = static_cast<uint32_t>((big.size() + 64 + 1535) / 1536);
  EXPECT_EQ(reader.Word(0x14), 1434u - 3u - 3u * bigBlocks);
}

// Another tool may keep a header copy that differs from the directory entry: reading the file
// leaves the disk exactly as it was.
TEST_F(DiskDriveTest, ReadingNeverWritesTheDisk) {
  FormatNew(kDoubleDensityBytes);
  WriteFile("other_tool", "data");
  context.Files().CloseFilesOfSlot(-1);
  context.UnmountSlot(0);
  const ImageReader reader{*image};
  (*image)[reader.Offset(3 * 2) + 5] = 1;  // the file's own header says "executable"
  const std::vector<uint8_t> before = *image;
  ASSERT_EQ(Remount(), 0);
  EXPECT_EQ(ReadFile("other_tool"), "data");
  EXPECT_EQ(Listing(""), (std::vector<std::string>{"other_tool"}));
  context.Files().CloseFilesOfSlot(-1);
  context.UnmountSlot(0);
  EXPECT_EQ(*image, before);
}

TEST_F(DiskDriveTest, OpenRulesAndDeletion) {
  FormatNew(kDoubleDensityBytes);
  WriteFile("data", "abc");
  EXPECT_EQ(Open("missing", 0), QdosNotFound);
  EXPECT_EQ(Open("data", 2), QdosAlreadyExists);
  ASSERT_EQ(Open("data", 1), 0);
  EXPECT_EQ(Open("data", 1, kTestChannel + 0x100), 0);  // two shared reads
  EXPECT_EQ(Open("data", 0, kTestChannel + 0x200), QdosInUse);
  EXPECT_EQ(Send("x"), QdosReadOnly);
  context.SetChannelName(kTestChannel + 0x300, "data");
  EXPECT_EQ(Drive().DeleteFile(context, kTestChannel + 0x300), QdosInUse);
  Close(kTestChannel + 0x100);
  Close();
  EXPECT_EQ(Drive().DeleteFile(context, kTestChannel + 0x300), 0);
  EXPECT_EQ(Open("data", 0), QdosNotFound);
  context.SetChannelName(kTestChannel + 0x300, "never_there");
  EXPECT_EQ(Drive().DeleteFile(context, kTestChannel + 0x300), 0);
  // The freed block and the entry are used again.
  WriteFile("again", "1");
  const ImageReader reader{*image};
  EXPECT_EQ(Drive().FreeSectors(), 1434u - 3u);
  EXPECT_EQ(Listing(""), (std::vector<std::string>{"again"}));
  (void)reader;
}

TEST_F(DiskDriveTest, PositionsHeadersAndTruncation) {
  FormatNew(kDoubleDensityBytes);
  WriteFile("f", "0123456789");
  ASSERT_EQ(Open("f", 0), 0);
  EXPECT_EQ(Io(0x42, 4), 0);  // FS.POSAB
  EXPECT_EQ(Fetch(3), "456");
  EXPECT_EQ(Io(0x42, 100), QdosEndOfFile);  // clamped to the end
  EXPECT_EQ(context.D(1), 10u);
  EXPECT_EQ(Io(0x43, static_cast<uint32_t>(-20)), QdosEndOfFile);  // clamped to the start
  EXPECT_EQ(context.D(1), 0u);
  // FS.HEADS sets type and data space; FS.HEADR reads them with the data length.
  uint8_t* memory = context.Memory().data();
  std::memset(memory + kTestBuffer, 0, 64);
  memory[kTestBuffer + 5] = 1;
  StoreBig32(memory + kTestBuffer + 6, 0x1000);
  EXPECT_EQ(Io(0x46), 0);
  EXPECT_EQ(Io(0x47, 0, 64, kTestBuffer + 0x100), 0);
  EXPECT_EQ(LoadBig32(memory + kTestBuffer + 0x100), 10u);
  EXPECT_EQ(memory[kTestBuffer + 0x105], 1);
  EXPECT_EQ(LoadBig32(memory + kTestBuffer + 0x106), 0x1000u);
  // A directory type is not set on a file.
  memory[kTestBuffer + 5] = 0xFF;
  EXPECT_EQ(Io(0x46), QdosBadParameter);
  // FS.TRUNCATE at position 3.
  EXPECT_EQ(Io(0x42, 3), 0);
  EXPECT_EQ(Io(0x4B), 0);
  Close();
  EXPECT_EQ(ReadFile("f"), "012");
}

// ---- Level-2 directories -------------------------------------------------------------------

TEST_F(DiskDriveTest, MakeDirectoryMovesItsFilesAndKeepsTheirNumbers) {
  FormatNew(kDoubleDensityBytes);
  WriteFile("games_chess", "e4 e5");
  WriteFile("games_go", "tengen");
  WriteFile("notes", "n");
  ASSERT_EQ(Open("games", 2), 0);
  EXPECT_EQ(Io(0x4D), 0);  // FS.MKDIR
  Close();
  EXPECT_EQ(Listing(""), (std::vector<std::string>{"notes", "games"}));
  EXPECT_EQ(Listing("games_"), (std::vector<std::string>{"games_chess", "games_go"}));
  EXPECT_EQ(ReadFile("games_chess"), "e4 e5");
  // New files go into the directory their name leads into.
  WriteFile("games_poker", "aces");
  EXPECT_EQ(Listing("games"), (std::vector<std::string>{"games_chess", "games_go", "games_poker"}));
  ASSERT_EQ(Remount(), 0);
  EXPECT_EQ(ReadFile("games_poker"), "aces");
  // A directory with files cannot go; once empty it can.
  context.SetChannelName(kTestChannel + 0x300, "games");
  EXPECT_EQ(Drive().DeleteFile(context, kTestChannel + 0x300), QdosInUse);
  for (const char* name : {"games_chess", "games_go", "games_poker"}) {
    context.SetChannelName(kTestChannel + 0x300, name);
    ASSERT_EQ(Drive().DeleteFile(context, kTestChannel + 0x300), 0);
  }
  context.SetChannelName(kTestChannel + 0x300, "games");
  EXPECT_EQ(Drive().DeleteFile(context, kTestChannel + 0x300), 0);
  EXPECT_EQ(Listing(""), (std::vector<std::string>{"notes"}));
  EXPECT_EQ(Drive().FreeSectors(), 1434u - 3u);  // only notes is left
}

TEST_F(DiskDriveTest, RenameWithinTheDrive) {
  FormatNew(kDoubleDensityBytes);
  WriteFile("old", "x");
  WriteFile("other", "y");
  ASSERT_EQ(Open("old", 0), 0);
  auto rename = [&](const std::string& target) {
    uint8_t* memory = context.Memory().data();
    StoreBig16(memory + kTestBuffer, static_cast<uint16_t>(target.size()));
    std::memcpy(memory + kTestBuffer + 2, target.data(), target.size());
    return Io(0x4A);
  };
  EXPECT_EQ(rename("FLP2_new"), QdosBadName);  // another drive
  EXPECT_EQ(rename("FLP1_other"), QdosAlreadyExists);
  EXPECT_EQ(rename("FLP1_new"), 0);
  Close();
  EXPECT_EQ(ReadFile("new"), "x");
  EXPECT_EQ(Listing(""), (std::vector<std::string>{"new", "other"}));
}

// ---- Direct sector access ------------------------------------------------------------------

TEST_F(DiskDriveTest, DirectSectorAccess) {
  FormatNew(kDoubleDensityBytes, "DIRECT");
  WriteFile("keep", "k");
  ASSERT_EQ(Open("keep", 1, kTestChannel + 0x100), 0);
  EXPECT_EQ(Open("*d2d", 0), QdosInUse);  // another file of the drive is open
  Close(kTestChannel + 0x100);
  EXPECT_EQ(Open("*D3S", 0), QdosBadMedium);
  ASSERT_EQ(Open("*D2D", 0), 0);
  EXPECT_EQ(Open("keep", 1, kTestChannel + 0x100), QdosInUse);  // nothing else while it is open
  // Cylinder 0, side 0, sector 1: sector 0 of the disk, with a length word first.
  EXPECT_EQ(Io(0x42, 0x00000001), 0);
  EXPECT_EQ(Io(0x03, 0, 514), 0);
  const uint8_t* memory = context.Memory().data();
  EXPECT_EQ(LoadBig16(memory + kTestBuffer), 512u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory) + kTestBuffer + 2, 10), "QL5ADIRECT");
  EXPECT_EQ(Io(0x42, 0x00000000), 0);
  EXPECT_EQ(Io(0x03, 0, 512), QdosBadParameter);  // sectors count from 1
  EXPECT_EQ(Io(0x42, 0x00500001), 0);
  EXPECT_EQ(Io(0x03, 0, 512), QdosBadParameter);  // cylinder 80 does not exist
  // Writing cylinder 79, side 1, sector 9: the last sector of the image.
  std::memset(context.Memory().data() + kTestBuffer, 0xA5, 512);
  EXPECT_EQ(Io(0x42, 0x004F0109), 0);
  EXPECT_EQ(Io(0x07, 0, 512), 0);
  EXPECT_EQ((*image)[kDoubleDensityBytes - 1], 0xA5);
  Close();
  EXPECT_EQ(ReadFile("keep"), "k");
}

// ---- Full and damaged disks ----------------------------------------------------------------

TEST_F(DiskDriveTest, AFullDiskAnswersDriveFullAndWritesNothingBeyondTheImage) {
  FormatNew(kDoubleDensityBytes);
  ASSERT_EQ(Open("filler", 2), 0);
  const std::string chunk(30000, 'z');
  int32_t result = 0;
  for (int i = 0; i < 40 && result == 0; ++i) result = Send(chunk);
  EXPECT_EQ(result, ResultNoFreeSector);
  Close();
  EXPECT_EQ(Drive().FreeSectors(), 0u);
  EXPECT_EQ(image->size(), kDoubleDensityBytes);
  EXPECT_EQ(Open("another", 2), ResultNoFreeSector);
  ASSERT_EQ(Remount(), 0);
  // What fitted was kept: every sector of the disk but the header copy's 64 bytes.
  EXPECT_EQ(ReadFile("filler").size(), 1434u * 512u - 64u);
}

TEST_F(DiskDriveTest, DamagedDisksAreRefusedOrMendedInMemory) {
  FormatNew(kDoubleDensityBytes);
  WriteFile("file", "contents");
  context.UnmountSlot(0);
  const std::vector<uint8_t> good = *image;

  // Not a QDOS disk at all.
  (*image)[0] = 'X';
  EXPECT_EQ(Remount(), ResultNotQdosDisk);
  // Geometry that the arithmetic cannot use.
  *image = good;
  StoreBig16(image->data() + 0x1A, 0);
  EXPECT_EQ(Remount(), ResultDiskTypeIncompatible);
  *image = good;
  StoreBig16(image->data() + 0x20, 11);  // a map of 11 sectors
  EXPECT_EQ(Remount(), ResultDiskTypeIncompatible);
  // A sector table with a value twice is replaced by the standard one; the file still reads.
  *image = good;
  (*image)[0x29] = (*image)[0x28];
  ASSERT_EQ(Remount(), 0);
  EXPECT_EQ(ReadFile("file"), "contents");
  EXPECT_EQ((*image)[0x29], (*image)[0x28]);  // nothing was written back for it
  context.UnmountSlot(0);
  // 81 cylinders: a warning, then the disk is used (read-only: the image is too small).
  messages_.boxes.clear();
  *image = good;
  StoreBig16(image->data() + 0x1E, 81);
  ASSERT_EQ(Remount(), 0);
  ASSERT_FALSE(messages_.boxes.empty());
  EXPECT_EQ(messages_.boxes[0].text, "Warning: non-standard QDOS disk parameters.");
  // A directory claiming far more entries than were written ends in an error, not a hang.
  context.UnmountSlot(0);
  *image = good;
  StoreBig16(image->data() + 0x22, 0x0FFF);
  ASSERT_EQ(Remount(), 0);
  int32_t openResult = 0;
  ReadFile("not_there", &openResult);
  EXPECT_EQ(openResult, ResultSectorNotInMap);
}

TEST_F(DiskDriveTest, ChangedSectorsWaitForTheDiskToBeLeftAlone) {
  static uint64_t now = 1000;
  CDiskDrive::SetClock([] { return now; });
  FormatNew(kDoubleDensityBytes);
  ASSERT_EQ(Remount(), 0);
  ASSERT_EQ(Open("lazy", 2), 0);
  ASSERT_EQ(Send("written later"), 0);
  const int before = device_->writes;
  Drive().WriteBack(now + 50);  // changed just now, the device busy: nothing yet
  EXPECT_EQ(device_->writes, before);
  Drive().WriteBack(now + 120);  // idle 100 ms: one sector
  EXPECT_EQ(device_->writes, before + 1);
  Drive().WriteBack(now + 250);  // quiet 200 ms: everything
  EXPECT_FALSE(Drive().Unsaved());
  Close();
  ASSERT_EQ(Remount(), 0);
  EXPECT_EQ(ReadFile("lazy"), "written later");
}

// A disk in a real drive is checked for a change once it has been left alone for 3 seconds.
// Another disk without unsaved sectors: the drive reports the change (and is mounted again).
// With unsaved sectors the user is asked to put the old disk back; "Cancel" drops the drive
// and its sectors, which never reach the disk now in the drive.
TEST_F(DiskDriveTest, AChangedDiskIsNoticedAndNeverGetsTheOldDisksSectors) {
  static uint64_t now = 10000;
  CDiskDrive::SetClock([] { return now; });
  FormatNew(kDoubleDensityBytes, "OLD");
  WriteFile("kept", "k");
  ASSERT_EQ(Remount(), 0);
  device_->removable = true;
  EXPECT_EQ(ReadFile("kept"), "k");

  // The user swaps disks: the new one has another random number.
  const std::vector<uint8_t> oldDisk = *image;
  (*image)[0x0E] ^= 0xFF;
  const std::vector<uint8_t> newDisk = *image;
  now += 1000;
  EXPECT_EQ(ReadFile("kept"), "k") << "within 3 seconds of the last access nothing is checked";
  now += 5000;
  int32_t result = 0;
  ReadFile("kept", &result);
  EXPECT_EQ(result, ResultFloppyChanged);

  // Unsaved sectors: asked, cancelled, dropped.
  *image = oldDisk;
  ASSERT_EQ(Remount(), 0);
  device_->removable = true;
  ASSERT_EQ(Open("pending", 2), 0);
  ASSERT_EQ(Send("unsaved"), 0);
  ASSERT_TRUE(Drive().Unsaved());
  *image = newDisk;
  now += 5000;
  messages_.choices.clear();
  EXPECT_EQ(Drive().CheckMedium(), ResultFloppyRemoved);
  ASSERT_EQ(messages_.choices.size(), 1u);
  EXPECT_EQ(messages_.choices[0].text,
            "The QL disk 'OLD       ' has been removed from drive A:. Please reinsert the disk in the drive and "
            "press the 'Retry' button.");
  EXPECT_EQ(messages_.choices[0].buttons, (std::vector<std::string>{"Retry", "Cancel"}));
  context.Files().CloseFilesOfSlot(-1);
  context.UnmountSlot(0);
  EXPECT_EQ(*image, newDisk);
}

}  // namespace
}  // namespace tarvel

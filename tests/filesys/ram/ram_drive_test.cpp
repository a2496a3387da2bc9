// A RAM drive on its own: the sizes FORMAT gives, a growing disk that takes chunks of 16
// sectors and reuses freed ones, a fixed disk that fills up, file numbers and directory entries
// that come back after a delete, truncation, and a directory that cannot grow on a full disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "filesys/block/block_file.h"
#include "filesys/host/host_fixture.h"
#include "filesys/native_drivers.h"
#include "filesys/ram/ram_drive.h"
#include "support/byte_order.h"

namespace tarvel {
namespace {

using test::FakeDriveContext;
using test::kTestBuffer;
using test::kTestChannel;

constexpr uint32_t kFormatTime = 0x12345678;

std::string Pattern(size_t n, int seed) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + seed * 13 + i / 251) & 0xFF);
  return s;
}

TEST(RamDriveFormat, SizesGiveFixedOrGrowingDisks) {
  struct Case {
    uint32_t requested;
    uint32_t fixed;  // 0: growing
    uint32_t held;
    uint32_t total;  // as FS.MDINF reports it
    uint32_t free;
  };
  for (const Case& c : {Case{0, 0, 16, 1, 0}, Case{1, 16, 16, 16, 15}, Case{16, 16, 16, 16, 15},
                        Case{17, 32, 32, 32, 31}, Case{100, 112, 112, 112, 111}, Case{524289, 0, 16, 1, 0},
                        Case{4000000000u, 0, 16, 1, 0}}) {
    SCOPED_TRACE(c.requested);
    CRamDrive drive(3);
    EXPECT_FALSE(drive.Formatted);
    ASSERT_EQ(drive.FormatRam(c.requested, kFormatTime), 0);
    EXPECT_TRUE(drive.Formatted);
    EXPECT_EQ(drive.FixedSectors, c.fixed);
    EXPECT_EQ(drive.HeldSectors(), c.held);
    EXPECT_EQ(drive.UsedSectors(), 1u) << "the root directory's sector";
    MediumInfo info;
    ASSERT_EQ(drive.GetMediumInfo(info), 0);
    EXPECT_EQ(info.totalSectors, c.total);
    EXPECT_EQ(info.goodSectors, c.total);
    EXPECT_EQ(info.freeSectors, c.free);
    EXPECT_EQ(info.sectorsPerBlock, 1u);
    EXPECT_EQ(info.name, "RAM3");
    EXPECT_EQ(info.driveName, "RAM");
    EXPECT_EQ(drive.GetDirectoryLength(), 64u);
    // The directory's own slot: its length and the date of the format.
    uint8_t* own = nullptr;
    ASSERT_EQ(drive.GetFileSector(kRootDirectory, 0, own), 0);
    EXPECT_EQ(LoadBig32(own + entry::kUpdateDate), kFormatTime);
  }
}

class RamDriveTest : public ::testing::Test {
 protected:
  void Format(uint32_t sectors) {
    context.Files().CloseFilesOfSlot(-1);
    ASSERT_EQ(drive.FormatRam(sectors, kFormatTime), 0);
  }
  // QDOS's answer to an open with access mode 0-3.
  int32_t Open(const std::string& name, int mode) {
    context.SetChannelName(kTestChannel, name);
    return MapHostResult(drive.OpenFile(context, kTestChannel, mode != 2, mode >= 2, mode == 1, mode == 3));
  }
  uint16_t OpenNumber() const { return const_cast<FakeDriveContext&>(context).ChannelWord(kTestChannel, channel::kFileNumber); }
  CBlockFile* File() {
    return dynamic_cast<CBlockFile*>(context.Files().FindFile(context.ChannelLong(kTestChannel, channel::kFileId),
                                                              context.ChannelLong(kTestChannel, channel::kSerial)));
  }
  int32_t Io(uint32_t operation, uint32_t d1 = 0, uint32_t d2 = 0) {
    context.D(1) = d1;
    context.D(2) = d2;
    context.A(1) = kTestBuffer;
    CBlockFile* file = File();
    if (!file) return -999;
    return MapHostResult(file->DoIo(context, kTestChannel, operation));
  }
  int32_t Send(const std::string& bytes) {
    std::copy(bytes.begin(), bytes.end(), context.Memory().begin() + kTestBuffer);
    return Io(0x07, 0, static_cast<uint32_t>(bytes.size()));
  }
  void Close() { context.Files().ReleaseFile(context.ChannelLong(kTestChannel, channel::kFileId), false); }
  int32_t WriteFile(const std::string& name, const std::string& data) {
    if (int32_t result = Open(name, 2)) return result;
    int32_t result = 0;
    for (size_t at = 0; at < data.size() && result == 0; at += 30000) result = Send(data.substr(at, 30000));
    Close();
    return result;
  }
  std::string ReadFile(const std::string& name) {
    int32_t result = Open(name, 1);
    std::string out;
    while (result == 0) {
      result = Io(0x03, 0, 30000);
      out.append(context.Memory().begin() + kTestBuffer, context.Memory().begin() + kTestBuffer + context.D(1));
    }
    EXPECT_EQ(result, QdosEndOfFile);
    Close();
    return out;
  }
  int32_t Delete(const std::string& name) {
    context.SetChannelName(kTestChannel, name);
    return MapHostResult(drive.DeleteFile(context, kTestChannel));
  }

  FakeDriveContext context;
  CRamDrive drive{1};
};

// "A growing RAM disk reports total = used sectors and free = 0": it grows in chunks of 16 as a
// file needs them, and a file written after a delete takes the freed sectors, not new ones.
TEST_F(RamDriveTest, AGrowingDiskTakesChunksAndReusesFreedSectors) {
  Format(0);
  const std::string data = Pattern(20000, 1);  // 20064 bytes with the header: 40 sectors
  ASSERT_EQ(WriteFile("big", data), 0);
  EXPECT_EQ(drive.UsedSectors(), 41u);
  EXPECT_EQ(drive.HeldSectors(), 48u);
  MediumInfo info;
  ASSERT_EQ(drive.GetMediumInfo(info), 0);
  EXPECT_EQ(info.totalSectors, 41u);
  EXPECT_EQ(info.freeSectors, 0u);
  EXPECT_EQ(ReadFile("big"), data);

  ASSERT_EQ(Delete("big"), 0);
  EXPECT_EQ(drive.UsedSectors(), 1u);
  const std::string other = Pattern(22000, 2);  // 44 sectors: the freed 47 cover it
  ASSERT_EQ(WriteFile("other", other), 0);
  EXPECT_EQ(drive.UsedSectors(), 45u);
  EXPECT_EQ(drive.HeldSectors(), 48u) << "freed sectors are taken before the disk grows";
  EXPECT_EQ(ReadFile("other"), other);
}

// A fixed disk that is full answers drive full; what fitted stays written and readable, and a
// delete makes room again.
TEST_F(RamDriveTest, AFullFixedDiskAnswersDriveFull) {
  Format(16);
  const std::string data = Pattern(16 * 512, 3);
  ASSERT_EQ(Open("full", 2), 0);
  EXPECT_EQ(Send(data), QdosDriveFull);
  const uint32_t fitted = 15 * 512 - 64;
  EXPECT_EQ(context.D(1), fitted);
  Close();
  EXPECT_EQ(drive.UsedSectors(), 16u);
  EXPECT_EQ(drive.HeldSectors(), 16u);
  EXPECT_EQ(ReadFile("full"), data.substr(0, fitted));
  EXPECT_EQ(Open("another", 2), QdosDriveFull);
  EXPECT_EQ(drive.UsedSectors(), 16u);

  ASSERT_EQ(Delete("full"), 0);
  EXPECT_EQ(drive.UsedSectors(), 1u);
  EXPECT_EQ(WriteFile("another", data.substr(0, 4000)), 0);
  EXPECT_EQ(ReadFile("another"), data.substr(0, 4000));
}

// A new file takes the number a deleted file gave back, and the deleted file's entry, before
// the directory grows.
TEST_F(RamDriveTest, DeletedFileNumbersAndEntriesAreReused) {
  Format(0);
  for (const char* name : {"a", "b", "c"}) {
    ASSERT_EQ(Open(name, 2), 0);
    Close();
  }
  ASSERT_EQ(Open("b", 0), 0);
  const uint16_t numberOfB = OpenNumber();
  Close();
  const uint32_t length = drive.GetDirectoryLength();
  EXPECT_EQ(length, 4u * 64);
  ASSERT_EQ(Delete("b"), 0);
  EXPECT_FALSE(drive.FileExists(numberOfB));
  ASSERT_EQ(Open("d", 2), 0);
  EXPECT_EQ(OpenNumber(), numberOfB);
  Close();
  EXPECT_EQ(drive.GetDirectoryLength(), length) << "the entry of b was taken again";
  ASSERT_EQ(Open("e", 2), 0);
  EXPECT_EQ(OpenNumber(), 4);
  Close();
  EXPECT_EQ(drive.GetDirectoryLength(), length + 64);
}

// Overwriting keeps one sector of the old file; FS.TRUNCATE gives back the sectors past the
// position.
TEST_F(RamDriveTest, OverwritingAndTruncatingReturnSectors) {
  Format(0);
  ASSERT_EQ(WriteFile("f", Pattern(5000, 4)), 0);  // 5064 bytes: 10 sectors
  EXPECT_EQ(drive.UsedSectors(), 11u);
  ASSERT_EQ(Open("f", 3), 0);
  EXPECT_EQ(drive.UsedSectors(), 2u);
  const std::string data = Pattern(5000, 5);
  ASSERT_EQ(Send(data), 0);
  ASSERT_EQ(Io(0x42, 1000), 0);  // FS.POSAB
  ASSERT_EQ(Io(0x4B), 0);        // FS.TRUNCATE: 1064 bytes, 3 sectors
  Close();
  EXPECT_EQ(drive.UsedSectors(), 4u);
  EXPECT_EQ(ReadFile("f"), data.substr(0, 1000));
}

// The last free sector of a fixed disk goes to a new file, and then its directory entry needs
// a sector more: the create fails with drive full and gives the sector and number back.
TEST_F(RamDriveTest, ADirectoryThatCannotGrowGivesTheNewFileBack) {
  Format(16);
  for (int i = 1; i <= 7; ++i) {
    ASSERT_EQ(Open("f" + std::to_string(i), 2), 0);  // entries 1-7 fill the directory's sector
    Close();
  }
  ASSERT_EQ(Open("f1", 0), 0);
  ASSERT_EQ(Send(Pattern(7 * 512, 6)), 0);
  Close();
  ASSERT_EQ(drive.UsedSectors(), 15u);
  EXPECT_EQ(Open("f8", 2), QdosDriveFull);
  EXPECT_EQ(drive.UsedSectors(), 15u);
  EXPECT_EQ(drive.GetDirectoryLength(), 8u * 64);
  EXPECT_FALSE(drive.FileExists(8)) << "the number went back";

  ASSERT_EQ(Delete("f2"), 0);
  ASSERT_EQ(Open("f8", 2), 0);
  EXPECT_EQ(OpenNumber(), 2) << "the deleted file's number, and its entry";
  Close();
}

// Sectors a file gives back are cleared before another file takes them.
TEST_F(RamDriveTest, SectorsAreClearedWhenTakenAgain) {
  Format(16);
  ASSERT_EQ(WriteFile("old", std::string(7000, 'A')), 0);
  ASSERT_EQ(Delete("old"), 0);
  uint16_t file = 0;
  ASSERT_EQ(drive.NewFileNumber(file), 0);
  for (uint32_t index = 0; index < 14; ++index) {
    SCOPED_TRACE(index);
    uint8_t* sector = nullptr;
    ASSERT_EQ(drive.AllocateFileSector(file, index, sector), 0);
    EXPECT_EQ(std::count(sector, sector + 512, 0), 512);
  }
  EXPECT_EQ(drive.FileChain(file).size(), 14u);
}

}  // namespace
}  // namespace tarvel

// QXL.WIN hard-disk files: the cluster size chosen for a size, a new file as another QL tool
// would read it, files and subdirectories written through the drive and found again after a
// remount by an independent reader of the file, damaged maps that give errors (never a hang),
// and read-only files that are never written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/recording_message_host.h"
#include "config/config.h"
#include "filesys/block/block_file.h"
#include "filesys/host/host_fixture.h"
#include "filesys/native_drivers.h"
#include "filesys/qxl/qxl_drive.h"
#include "support/byte_order.h"
#include "support/errors.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using test::FakeDriveContext;
using test::kTestBuffer;
using test::kTestChannel;

// Reads a big-endian word byte by byte from the file image.
uint16_t Big16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) << 8 | static_cast<uint8_t>(b[at + 1]));
}
// Two big-endian words, the high one first.
uint32_t Big32(const std::string& b, size_t at) { return uint32_t{Big16(b, at)} << 16 | Big16(b, at + 2); }
// Writes a big-endian word; the tests use it to damage headers and maps.
void SetBig16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v >> 8);
  b[at + 1] = static_cast<char>(v);
}

// ---- An independent reader of QXL.WIN files --------------------------------------------------
struct QxlReader {
  // The whole QXL.WIN file.
  std::string bytes;
  // Header fields: sectors per cluster at 0x22 and the cluster count at 0x2A.
  uint32_t spc() const { return Big16(bytes, 0x22); }
  uint32_t clusters() const { return Big16(bytes, 0x2A); }
  // The map holds one big-endian link word per cluster, starting at 0x40.
  uint16_t Next(uint32_t c) const { return Big16(bytes, 0x40 + 2 * c); }
  // Follows links from `first` until a zero link, stopping after clusters() + 1 entries so that a
  // looping map still ends.
  std::vector<uint32_t> Chain(uint32_t first) const {
    std::vector<uint32_t> chain;
    // The header's chain starts at cluster 0: 0 ends a chain only as a link.
    for (uint32_t c = first; chain.size() <= clusters();) {
      chain.push_back(c);
      if ((c = Next(c)) == 0) break;
    }
    return chain;
  }
  // The file's bytes along its chain (its 64-byte header copy first), `length` of them.
  std::string Contents(uint32_t first, uint32_t length) const {
    std::string out;
    const size_t clusterBytes = size_t{spc()} * 512;
    // Cluster c starts at byte c × clusterBytes, the header's clusters counted from 0.
    for (uint32_t c : Chain(first)) out += bytes.substr(c * clusterBytes, clusterBytes);
    // Cut to the length the caller takes from the directory entry.
    return out.substr(0, length);
  }
  // Name -> (first cluster, entry) of a directory's entries.
  std::map<std::string, std::string> Entries(uint32_t first, uint32_t length) const {
    std::map<std::string, std::string> entries;
    const std::string dir = Contents(first, length);
    for (size_t at = 64; at + 64 <= dir.size(); at += 64) {
      // Entries are 64 bytes each after the directory's own 64-byte header; the name length word
      // sits at 0x0E and the name starts at 0x10.
      const uint16_t nameLength = Big16(dir, at + 0x0E);
      // Entries with an empty name are left out; each value is the whole 64-byte entry.
      if (nameLength) entries[dir.substr(at + 0x10, nameLength)] = dir.substr(at, 64);
    }
    return entries;
  }
};

QxlReader ReadQxl(const fs::path& path) { return {test::ReadHostFile(path)}; }

// The cluster size keeps the count within a word; the file is whole clusters.
TEST(QxlGeometry, ClusterSizeKeepsTheCountWithinAWord) {
  struct Case {
    int megabytes;
    uint32_t spc, clusters;
  };
  // Sectors per cluster double until the count fits a word: 31 MB is 63488 one-sector clusters, 32
  // MB would be 65536 and so takes two-sector clusters, and 500 MB (1024000 sectors) needs 16 per
  // cluster for 64000.
  for (const Case& c : {Case{1, 1, 2048}, Case{10, 1, 20480}, Case{31, 1, 63488}, Case{32, 2, 32768},
                        Case{33, 2, 33792}, Case{500, 16, 64000}}) {
    SCOPED_TRACE(c.megabytes);
    const QxlGeometry g = QxlGeometryFor(c.megabytes);
    EXPECT_EQ(g.sectorsPerCluster, c.spc);
    EXPECT_EQ(g.clusters, c.clusters);
    EXPECT_LE(g.clusters, 65535u);
    // Rounding to whole clusters never leaves the file smaller than the size asked for.
    EXPECT_GE(g.FileBytes(), uint64_t(c.megabytes) * 1024 * 1024);
  }
}

class QxlDriveTest : public ::testing::Test {
 protected:
  void SetUp() override { config_.SetDefaults(); }
  void TearDown() override {
    // Files are closed before the drive in slot 0 goes, so none outlives it.
    context.Files().CloseFilesOfSlot(-1);
    context.UnmountSlot(0);
  }

  // A new file made through the slots, then served in the test's own context.
  void CreateNew(int megabytes, const std::string& name = "Work disk") {
    // Any drive from an earlier CreateNew or Mount is released before the file is made again.
    context.Files().CloseFilesOfSlot(-1);
    context.UnmountSlot(0);
    path = folder / "disk.win";
    {
      // The drivers object ends at the closing brace, before the test's own Mount opens the file.
      CNativeDrivers drivers(config_);
      // CreateQxlFile puts the new drive at index 1, which DescribeSlot reports under number 2.
      ASSERT_EQ(CreateQxlFile(drivers, 1, path.string(), name, megabytes), 0);
      ASSERT_NE(drivers.Drive(1), nullptr);
      EXPECT_EQ(drivers.Drive(1)->Kind, DriveKind::QxlWin);
      EXPECT_EQ(drivers.DescribeSlot(2), "QXL:" + path.string());
    }
    ASSERT_EQ(Mount(), 0);
  }
  // Replaces whatever slot 0 held; on an open error the result is returned and nothing is mounted.
  int32_t Mount() {
    context.Files().CloseFilesOfSlot(-1);
    context.UnmountSlot(0);
    auto drive = std::make_unique<CQxlDrive>(0);
    const int32_t result = drive->Open(path.string());
    if (result != 0) return result;
    drive_ = drive.get();
    // The context owns the drive from here; drive_ only points at it.
    context.MountDrive(0, std::move(drive));
    return 0;
  }
  CQxlDrive& Drive() { return *drive_; }

  int32_t Open(const std::string& name, int mode, uint32_t channel = kTestChannel) {
    context.SetChannelName(channel, name);
    // The mode number is spread over OpenFile's four flags: 1 sets the first and third, 2 only the
    // second, and 3 the first, second and fourth; ReadFile uses 1 and WriteFile uses 2.
    return Drive().OpenFile(context, channel, mode != 2, mode >= 2, mode == 1, mode == 3);
  }
  CBlockFile* File(uint32_t channel = kTestChannel) {
    // The open file is found by the file id and serial stored in the channel; the result is null
    // when there is none or it is not a block file.
    return dynamic_cast<CBlockFile*>(context.Files().FindFile(context.ChannelLong(channel, channel::kFileId),
                                                              context.ChannelLong(channel, channel::kSerial)));
  }
  // D1 is cleared, D2 carries the count and A1 points at the shared buffer before the operation
  // runs; -999 stands for a channel with no open file.
  int32_t Io(uint32_t operation, uint32_t d2 = 0, uint32_t channel = kTestChannel) {
    context.D(1) = 0;
    context.D(2) = d2;
    context.A(1) = kTestBuffer;
    CBlockFile* file = File(channel);
    if (!file) return -999;
    return file->DoIo(context, channel, operation);
  }
  int32_t Send(const std::string& bytes) {
    // The data is placed in emulated memory at kTestBuffer, from where operation 0x07 sends D2
    // bytes.
    std::copy(bytes.begin(), bytes.end(), context.Memory().begin() + kTestBuffer);
    return Io(0x07, static_cast<uint32_t>(bytes.size()));
  }
  void Close() { context.Files().ReleaseFile(context.ChannelLong(kTestChannel, channel::kFileId), false); }
  int32_t WriteFile(const std::string& name, const std::string& data) {
    if (int32_t result = Open(name, 2)) return result;
    int32_t result = 0;
    // Sent in pieces of at most 30000 bytes, stopping at the first error; the channel is closed
    // either way.
    for (size_t at = 0; at < data.size() && result == 0; at += 30000) result = Send(data.substr(at, 30000));
    Close();
    return result;
  }
  std::string ReadFile(const std::string& name, int32_t* error = nullptr) {
    int32_t result = Open(name, 1);
    std::string out;
    while (result == 0) {
      // Operation 0x03 asks for up to 30000 bytes and D1 returns how many came; they are kept even
      // from the call that ends the loop.
      result = Io(0x03, 30000);
      out.append(context.Memory().begin() + kTestBuffer, context.Memory().begin() + kTestBuffer + context.D(1));
    }
    // End of file counts as success; any other error, an open error such as not found included, is
    // passed on, and the text is then empty if the open failed.
    if (error) *error = result == QdosEndOfFile ? 0 : result;
    Close();
    return out;
  }

  test::RecordingMessageHost messages_;
  // Declared after the host it records into, so it is built with that host already in place.
  test::ScopedMessageHost scopedMessages_{messages_};
  test::TempFolder folder;
  CConfig config_;
  FakeDriveContext context;
  fs::path path;
  // Not owned; set by each successful Mount.
  CQxlDrive* drive_ = nullptr;
};

std::string Pattern(size_t n, int seed) {
  std::string s(n, 0);
  // The seed shifts the whole pattern so the files of one test differ, and the i / 251 term moves
  // the byte sequence along every 251 bytes.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + seed * 13 + i / 251) & 0xFF);
  return s;
}

// A new 1 MB file: header, map and root as another tool expects them; FORMAT is refused.
TEST_F(QxlDriveTest, ANewFileHasItsHeaderMapAndEmptyRoot) {
  // The label is stored cut to 20 characters at 0x06, with its length at 0x04.
  CreateNew(1, "A name longer than twenty characters");
  const QxlReader q = ReadQxl(path);
  ASSERT_EQ(q.bytes.size(), 1024u * 1024);
  EXPECT_EQ(q.bytes.substr(0, 4), "QLWA");
  EXPECT_EQ(Big16(q.bytes, 0x04), 20);
  EXPECT_EQ(q.bytes.substr(0x06, 20), "A name longer than t");
  EXPECT_EQ(q.spc(), 1u);
  EXPECT_EQ(q.clusters(), 2048u);
  // 2048 clusters less the nine of the header chain and the one of the root leave 2038 free.
  EXPECT_EQ(Big16(q.bytes, 0x2C), 2038);   // free clusters
  EXPECT_EQ(Big16(q.bytes, 0x32), 10);     // free chain
  EXPECT_EQ(Big16(q.bytes, 0x34), 9);      // root directory
  // The root's length is only its 64-byte header, so it holds no entries.
  EXPECT_EQ(Big32(q.bytes, 0x36), 64u);
  // The header chain runs from cluster 0 through cluster 8.
  EXPECT_EQ(q.Chain(0).size(), 9u);
  EXPECT_EQ(q.Chain(9).size(), 1u);
  const std::vector<uint32_t> free = q.Chain(10);
  ASSERT_EQ(free.size(), 2038u);
  // The free chain covers clusters 10 to 2047.
  EXPECT_EQ(free.back(), 2047u);
  EXPECT_EQ(Drive().Label, "A name longer than t");

  MediumInfo info;
  ASSERT_EQ(Drive().GetMediumInfo(info), 0);
  // With one sector per cluster, the sector and cluster counts are the same.
  EXPECT_EQ(info.totalSectors, 2048u);
  EXPECT_EQ(info.freeSectors, 2038u);
  MediumEntry medium{};
  uint32_t good = 0, total = 0;
  EXPECT_EQ(Drive().Format(context, medium, good, total), ResultFormatRefused);
  // The refused format leaves every byte of the file as it was.
  EXPECT_EQ(ReadQxl(path).bytes, q.bytes);
}

// Files and a subdirectory written through the drive, read back after a remount, and found by
// the independent reader where their entries say. Deleting returns every cluster.
TEST_F(QxlDriveTest, FilesAndSubdirectoriesSurviveARemountAndDecodeIndependently) {
  // 33 MB gives two-sector, 1024-byte clusters.
  CreateNew(33);  // two sectors per cluster
  const std::string big = Pattern(5000, 1), small = Pattern(100, 2), inner = Pattern(1500, 3);
  ASSERT_EQ(WriteFile("big", big), 0);
  ASSERT_EQ(WriteFile("small", small), 0);
  ASSERT_EQ(WriteFile("dir_old", small), 0);
  ASSERT_EQ(Open("dir", 2), 0);
  ASSERT_EQ(Io(0x4D), 0);  // MAKE_DIR: "dir_old" moves in
  Close();
  // Its name begins with the new directory's name, so it is written inside it.
  ASSERT_EQ(WriteFile("dir_inner", inner), 0);

  // The reads below go through a freshly opened drive.
  ASSERT_EQ(Mount(), 0);
  int32_t error = 0;
  EXPECT_EQ(ReadFile("big", &error), big);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(ReadFile("dir_inner", &error), inner);
  EXPECT_EQ(ReadFile("dir_old", &error), small);
  // Unmounted before the file is read directly.
  context.Files().CloseFilesOfSlot(-1);
  context.UnmountSlot(0);

  const QxlReader q = ReadQxl(path);
  const uint32_t root = Big16(q.bytes, 0x34);
  const auto rootEntries = q.Entries(root, Big32(q.bytes, 0x36));
  // The root holds big, small and dir; dir_old has moved inside.
  ASSERT_EQ(rootEntries.size(), 3u);
  const std::string& bigEntry = rootEntries.at("big");
  // An entry's length counts the 64-byte header copy as well as the data.
  EXPECT_EQ(Big32(bigEntry, 0), 64u + big.size());
  EXPECT_EQ(q.Contents(Big16(bigEntry, 0x3A), 64 + 5000).substr(64), big);
  EXPECT_EQ(q.Chain(Big16(bigEntry, 0x3A)).size(), 5u);  // 5064 bytes in 1024-byte clusters
  const std::string& dirEntry = rootEntries.at("dir");
  // Byte 5 of the entry is 0xFF for the directory.
  EXPECT_EQ(static_cast<uint8_t>(dirEntry[5]), 0xFF);
  const auto inside = q.Entries(Big16(dirEntry, 0x3A), Big32(dirEntry, 0));
  ASSERT_EQ(inside.size(), 2u);
  EXPECT_EQ(q.Contents(Big16(inside.at("dir_inner"), 0x3A), 64 + 1500).substr(64), inner);
  EXPECT_EQ(q.Contents(Big16(inside.at("dir_old"), 0x3A), 64 + 100).substr(64), small);

  // Every cluster is in exactly one chain: header, root, files, directory, free.
  std::set<uint32_t> seen;
  size_t total = 0;
  // Chain starts: the header at cluster 0, the root, the free chain, then every file and the
  // directory.
  std::vector<uint32_t> starts{0, root, Big16(q.bytes, 0x32)};
  for (const auto& [name, e] : rootEntries) starts.push_back(Big16(e, 0x3A));
  for (const auto& [name, e] : inside) starts.push_back(Big16(e, 0x3A));
  for (uint32_t start : starts) {
    for (uint32_t c : q.Chain(start)) seen.insert(c), ++total;
  }
  // Both the chains' total and the number of distinct clusters equal the cluster count, so no
  // cluster is shared and none is lost.
  EXPECT_EQ(total, q.clusters());
  EXPECT_EQ(seen.size(), q.clusters());
  // The header's free count agrees with the free chain's length.
  EXPECT_EQ(q.Chain(Big16(q.bytes, 0x32)).size(), Big16(q.bytes, 0x2C));

  // Deleting returns the clusters.
  ASSERT_EQ(Mount(), 0);
  const uint32_t freeBefore = Drive().FreeSectors();
  context.SetChannelName(kTestChannel, "big");
  ASSERT_EQ(Drive().DeleteFile(context, kTestChannel), 0);
  // The five 1024-byte clusters of big come back as ten sectors.
  EXPECT_EQ(Drive().FreeSectors(), freeBefore + 10);
  EXPECT_EQ(ReadFile("big", &error), "");
  // Once big is deleted its open fails, and ReadFile passes on QdosNotFound.
  EXPECT_EQ(error, QdosNotFound);
}

// A full file refuses more data; its map stays sound and the file that filled it stays readable.
TEST_F(QxlDriveTest, AFullFileRefusesMoreAndStaysSound) {
  CreateNew(1);
  // 1,100,000 bytes is more than the 1 MB file can hold.
  const std::string big = Pattern(1100000, 6);
  EXPECT_NE(WriteFile("big", big), 0);
  // The write uses every free cluster before it fails.
  EXPECT_EQ(Drive().FreeSectors(), 0u);
  // With no cluster left, even one byte fails.
  EXPECT_NE(WriteFile("more", "x"), 0);
  ASSERT_EQ(Mount(), 0);
  // A full map still mounts undamaged.
  EXPECT_FALSE(Drive().Damaged());
  const std::string back = ReadFile("big");
  // What comes back is a leading part of the data, over a million bytes long.
  EXPECT_EQ(back, big.substr(0, back.size()));
  EXPECT_GT(back.size(), 1000000u);
  context.SetChannelName(kTestChannel, "big");
  ASSERT_EQ(Drive().DeleteFile(context, kTestChannel), 0);
  // Deleting the only file returns the free count to that of a new 1 MB file.
  EXPECT_EQ(Drive().FreeSectors(), 2038u);
}

// A damaged map mounts write-protected and a broken chain reads as an error; nothing loops.
TEST_F(QxlDriveTest, DamagedMapsGiveErrorsNeverHangs) {
  struct Case {
    const char* what;
    bool readFails;
  };
  for (const Case& c : {Case{"loop", false}, Case{"past the end", true}, Case{"crossed", false}}) {
    SCOPED_TRACE(c.what);
    CreateNew(1);
    ASSERT_EQ(WriteFile("one", Pattern(2000, 4)), 0);
    ASSERT_EQ(WriteFile("two", Pattern(2000, 5)), 0);
    context.Files().CloseFilesOfSlot(-1);
    context.UnmountSlot(0);
    QxlReader q = ReadQxl(path);
    const auto entries = q.Entries(Big16(q.bytes, 0x34), Big32(q.bytes, 0x36));
    const std::vector<uint32_t> one = q.Chain(Big16(entries.at("one"), 0x3A));
    const std::vector<uint32_t> two = q.Chain(Big16(entries.at("two"), 0x3A));
    const std::string name = c.what;
    // Loop: one's last cluster links back to its second, so its chain never reaches a zero link.
    if (name == "loop") SetBig16(q.bytes, 0x40 + 2 * one.back(), static_cast<uint16_t>(one[1]));
    // Past the end: one's second cluster links to 0xF000, beyond the 2048 clusters.
    if (name == "past the end") SetBig16(q.bytes, 0x40 + 2 * one[1], 0xF000);
    // Crossed: two's second cluster links into one's third, so two chains share clusters.
    if (name == "crossed") SetBig16(q.bytes, 0x40 + 2 * two[1], static_cast<uint16_t>(one[2]));
    test::WriteHostFile(path, q.bytes);

    ASSERT_EQ(Mount(), 0);
    // Each kind of damage is found at mount time, and the drive is then write-locked.
    EXPECT_TRUE(Drive().Damaged());
    EXPECT_NE(Drive().WriteLock, 0);
    EXPECT_NE(WriteFile("three", "x"), 0);
    int32_t error = 0;
    ReadFile("one", &error);
    // Only the link past the end must read as kErrQxlCorrupted; in the other cases the read only
    // has to return.
    if (c.readFails) {
      EXPECT_EQ(error, kErrQxlCorrupted);
    }
    EXPECT_EQ(ReadQxl(path).bytes, q.bytes) << "a damaged file is never written";
  }
}

// Geometry that does not fit the file refuses the mount.
TEST_F(QxlDriveTest, BadHeadersRefuseTheMount) {
  CreateNew(1);
  context.Files().CloseFilesOfSlot(-1);
  context.UnmountSlot(0);
  const std::string good = ReadQxl(path).bytes;
  struct Case {
    const char* what;
    size_t at;
    uint16_t value;
    int32_t expected;
  };
  // Replacing the first word of QLWA gives kErrNotQxl; zero or 0x8000 sectors per cluster, 4000
  // clusters in a file of 2048, and a root at cluster 3000 each give kErrQxlCorrupted.
  for (const Case& c : {Case{"not QLWA", 0, 0x5858, kErrNotQxl}, Case{"no sectors per cluster", 0x22, 0, kErrQxlCorrupted},
                        Case{"too many clusters", 0x2A, 4000, kErrQxlCorrupted},
                        Case{"root past the end", 0x34, 3000, kErrQxlCorrupted},
                        Case{"huge clusters", 0x22, 0x8000, kErrQxlCorrupted}}) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    SetBig16(bytes, c.at, c.value);
    test::WriteHostFile(path, bytes);
    EXPECT_EQ(Mount(), c.expected);
  }
  // A file too short for a header also fails as corrupted.
  test::WriteHostFile(path, "QLWA short");
  EXPECT_EQ(Mount(), kErrQxlCorrupted);
}

// A file without write permission mounts write-protected and is never written.
TEST_F(QxlDriveTest, AReadOnlyFileIsNeverWritten) {
  CreateNew(1);
  ASSERT_EQ(WriteFile("kept", "data"), 0);
  context.Files().CloseFilesOfSlot(-1);
  context.UnmountSlot(0);
  // Every write permission is removed.
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::string before = ReadQxl(path).bytes;
  ASSERT_EQ(Mount(), 0);
  // The mount succeeds but is write-protected with kHostWriteProtect.
  EXPECT_EQ(Drive().WriteLock, kHostWriteProtect);
  EXPECT_EQ(ReadFile("kept"), "data");
  EXPECT_NE(WriteFile("new", "x"), 0);
  // An open in mode 3 is refused as well.
  EXPECT_NE(Open("kept", 3), 0);
  context.Files().CloseFilesOfSlot(-1);
  context.UnmountSlot(0);
  EXPECT_EQ(ReadQxl(path).bytes, before);
}

// "QXL:" lines and bare .win paths mount the file; it is never writable in two slots.
TEST_F(QxlDriveTest, SlotLinesAndPathsMountTheFile) {
  CreateNew(1, "LINES");
  // Slot 0 of the test context is emptied, so only the drivers below hold the file.
  context.UnmountSlot(0);
  CNativeDrivers drivers(config_);
  ASSERT_TRUE(drivers.ApplySlotLine(2, "qxl:" + path.string()));
  ASSERT_NE(drivers.Drive(1), nullptr);
  EXPECT_EQ(drivers.Drive(1)->Kind, DriveKind::QxlWin);
  EXPECT_EQ(drivers.Drive(1)->Label, "LINES");
  // The bare path can't go into slot 3 while drive index 1 holds the file.
  EXPECT_FALSE(drivers.ApplySlotLine(3, path.string()));
  drivers.UnmountSlot(1);
  // Once slot 1 is unmounted, the same bare .win path mounts and is described with the QXL:
  // prefix.
  ASSERT_TRUE(drivers.ApplySlotLine(3, path.string()));
  EXPECT_EQ(drivers.DescribeSlot(3), "QXL:" + path.string());
  MediumEntry medium{};
  uint32_t good = 0, total = 0;
  EXPECT_EQ(drivers.Drive(2)->Format(context, medium, good, total), ResultFormatRefused);
  EXPECT_NE(drivers.Drive(2), nullptr);
}

}  // namespace
}  // namespace tarvel

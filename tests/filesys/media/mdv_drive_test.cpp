// Microdrive cartridge images served as QDOS drives: the real cartridges list and read as their
// own directories say, files written on a new cartridge are where another microdrive tool would
// look for them after a remount, a read-only image is never written, and damaged images give
// errors or write-protected drives, never a crash. The image bytes are decoded here on their
// own, as another QL tool would read them, not through the code under test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/file_contents.h"
#include "common/recording_message_host.h"
#include "common/shared_material.h"
#include "config/config.h"
#include "filesys/block/block_file.h"
#include "filesys/host/host_fixture.h"
#include "filesys/media/mdv_drive.h"
#include "filesys/media/mdv_mount.h"
#include "filesys/media/mdv_raw_tape.h"
#include "filesys/native_drivers.h"
#include "support/errors.h"
#include "support/log.h"
#include "support/messages.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using test::FakeDriveContext;
using test::kTestBuffer;
using test::kTestChannel;

// QDOS operations used here.
constexpr uint32_t kFetchString = 0x03;
constexpr uint32_t kMediumInfo = 0x45;
constexpr uint32_t kReadHeader = 0x47;
constexpr uint32_t kRename = 0x4A;
constexpr uint32_t kMakeDirectory = 0x4D;

uint32_t Big32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
uint16_t Big16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

uint16_t Sum0F0F(const uint8_t* p, size_t n) {
  uint32_t sum = 0x0F0F;
  for (size_t i = 0; i < n; ++i) sum += p[i];
  return static_cast<uint16_t>(sum);
}

void WriteFileBytes(const fs::path& path, const Bytes& bytes) {
  test::WriteHostFile(path, std::string(bytes.begin(), bytes.end()));
}

// ---- An independent reader of cartridge images ------------------------------------------------
// Where the records lie: an MDV by its size (full or compact records, checksums low byte first),
// an MDI by the fields of its header (data checksum after the data, high byte first).
struct Geometry {
  size_t area, size, count, header, block, data;
  bool bigEndian;
  std::optional<size_t> headerSum, blockSum;
  size_t dataSum;
};

Geometry GeometryOf(const Bytes& image) {
  if (image.size() == 174930) return {0, 686, 255, 12, 40, 52, false, 26, 42, 564};
  if (image.size() == 136170) return {0, 534, 255, 0, 16, 20, false, 14, 18, 532};
  const uint8_t* h = image.data();
  const size_t data = Big16(h + 0x28);
  return {Big32(h + 0x0C), Big16(h + 0x10), h[0x12], Big16(h + 0x2A), Big16(h + 0x2C), data,
          true, std::nullopt, std::nullopt, data + 512};
}

struct Entry {
  int file;
  std::string name;
  uint32_t length;  // data + 64
  bool operator==(const Entry&) const = default;
};

struct Decoded {
  std::string mediumName;
  std::map<int, Bytes> sectors;    // data of each sector present
  std::map<int, bool> checksumsOk;  // every checksum the image keeps agrees
  Bytes map;
  std::vector<Entry> entries;  // named entries of the directory
  Bytes directory;
  uint32_t directoryLength = 0;

  int Count(uint8_t file) const {
    int n = 0;
    for (int s = 0; s < 255; ++s) n += map[2 * s] == file;
    return n;
  }
  // The file's sectors in block order (stops at the first missing block).
  std::vector<int> SectorsOf(int file) const {
    std::vector<int> out;
    for (int block = 0;; ++block) {
      int found = -1;
      for (int s = 0; s < 255; ++s) {
        if (map[2 * s] == file && map[2 * s + 1] == block) found = s;
      }
      if (found < 0) return out;
      out.push_back(found);
    }
  }
  // The file's bytes (header copy first), `length` of them at most.
  Bytes FileBytes(int file, size_t length) const {
    Bytes out;
    for (int s : SectorsOf(file)) out.insert(out.end(), sectors.at(s).begin(), sectors.at(s).end());
    out.resize(std::min(out.size(), length));
    return out;
  }
  bool FileReadsWell(int file) const {
    for (int s : SectorsOf(file)) {
      if (!checksumsOk.at(s)) return false;
    }
    return true;
  }
};

uint16_t Checksum(const uint8_t* p, bool bigEndian) { return bigEndian ? Big16(p) : static_cast<uint16_t>(p[0] | p[1] << 8); }

Decoded Decode(const Bytes& image) {
  const Geometry g = GeometryOf(image);
  Decoded d;
  for (size_t r = 0; r < g.count; ++r) {
    const uint8_t* rec = image.data() + g.area + r * g.size;
    if (rec[g.header] != 0xFF || rec[g.header + 1] == 0xFF || d.sectors.count(rec[g.header + 1])) continue;
    const int sector = rec[g.header + 1];
    d.sectors[sector] = Bytes(rec + g.data, rec + g.data + 512);
    bool ok = Checksum(rec + g.dataSum, g.bigEndian) == Sum0F0F(rec + g.data, 512);
    if (g.headerSum) ok = ok && Checksum(rec + *g.headerSum, false) == Sum0F0F(rec + g.header, 14);
    if (g.blockSum) ok = ok && Checksum(rec + *g.blockSum, false) == Sum0F0F(rec + g.block, 2);
    d.checksumsOk[sector] = ok;
    if (sector == 0) {
      d.mediumName = std::string(rec + g.header + 2, rec + g.header + 12);
      while (!d.mediumName.empty() && d.mediumName.back() == ' ') d.mediumName.pop_back();
    }
  }
  d.map = d.sectors.count(0) ? d.sectors[0] : Bytes(512, 0xFF);
  const std::vector<int> directory = d.SectorsOf(0);
  if (directory.empty()) return d;
  d.directoryLength = Big32(d.sectors[directory[0]].data());
  const Bytes bytes = d.FileBytes(0, d.directoryLength);
  d.directory = bytes;
  for (size_t at = 64; at + 64 <= bytes.size(); at += 64) {
    const uint8_t* e = bytes.data() + at;
    if (Big16(e + 14) == 0) continue;
    d.entries.push_back({static_cast<int>(at / 64), std::string(e + 16, e + 16 + Big16(e + 14)), Big32(e)});
  }
  return d;
}

// ---- The drive on its own, in slot 1 of a fake driver --------------------------------------------

class MdvDriveTest : public ::testing::Test {
 protected:
  void TearDown() override {
    context.Files().CloseFilesOfSlot(-1);
    context.UnmountSlot(0);
  }

  // A copy of the material in the temporary folder; empty when the material is missing.
  fs::path CopyMaterial(const std::string& name) {
    const fs::path source = test::SharedPath("media/" + name);
    if (!fs::exists(source)) return {};
    const fs::path copy = folder / name;
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
    return copy;
  }
  // A new blank cartridge image in the temporary folder.
  fs::path Blank(const std::string& file, MdvImageFormat format, bool compact, int sectors, const std::string& name) {
    MdvCartridge cartridge;
    EXPECT_EQ(CreateBlankCartridge(format, compact, name, sectors, 0x5A5A, cartridge), 0);
    const fs::path path = folder / file;
    WriteFileBytes(path, cartridge.Serialize());
    return path;
  }

  int32_t Mount(const fs::path& path) {
    context.Files().CloseFilesOfSlot(-1);
    context.UnmountSlot(0);
    drive_ = nullptr;
    auto drive = std::make_unique<CMdvDrive>(0);
    const int32_t result = drive->Open(path.string());
    if (result != 0) return result;
    drive_ = drive.get();
    context.SetMediumName(0, drive->MediumName());
    EXPECT_TRUE(context.MountDrive(0, std::move(drive)));
    return 0;
  }
  CMdvDrive& Drive() { return *drive_; }

  // An open as the directory driver makes it for the access mode.
  int32_t Open(const std::string& name, int mode, uint32_t channel = kTestChannel) {
    context.SetChannelName(channel, name);
    if (Drive().WriteLock && mode >= 2) return Drive().WriteLock;
    return Drive().OpenFile(context, channel, mode != 2, mode >= 2, mode == 1, mode == 3);
  }
  int32_t Delete(const std::string& name) {
    context.SetChannelName(kTestChannel, name);
    return Drive().DeleteFile(context, kTestChannel);
  }
  CBlockFile* File(uint32_t channel = kTestChannel) {
    return dynamic_cast<CBlockFile*>(context.Files().FindFile(context.ChannelLong(channel, channel::kFileId),
                                                              context.ChannelLong(channel, channel::kSerial)));
  }
  int32_t Io(uint32_t operation, uint32_t d1 = 0, uint32_t d2 = 0, uint32_t a1 = kTestBuffer) {
    context.D(1) = d1;
    context.D(2) = d2;
    context.A(1) = a1;
    CBlockFile* file = File();
    if (!file) {
      ADD_FAILURE() << "no file on the channel";
      return -999;
    }
    return file->DoIo(context, kTestChannel, operation);
  }
  int32_t Send(const std::string& bytes) {
    std::copy(bytes.begin(), bytes.end(), context.Memory().begin() + kTestBuffer);
    return Io(0x07, 0, static_cast<uint32_t>(bytes.size()));
  }
  std::string Fetch(uint32_t count, int32_t* result = nullptr) {
    const int32_t r = Io(kFetchString, 0, count);
    if (result) *result = r;
    return std::string(context.Memory().begin() + kTestBuffer, context.Memory().begin() + kTestBuffer + context.D(1));
  }
  void Close() { context.Files().ReleaseFile(context.ChannelLong(kTestChannel, channel::kFileId), false); }

  // Writes a file whole (open new, send, close) as SAVE would; the first failing send's result.
  int32_t WriteFile(const std::string& name, const std::string& data) {
    if (int32_t result = Open(name, 2)) return result;
    int32_t result = 0;
    for (size_t at = 0; at < data.size() && result == 0; at += 20000) result = Send(data.substr(at, 20000));
    Close();
    return result;
  }
  // Reads a file whole; `result` is the open's failure, or the read's when it ends otherwise
  // than at the end of the file.
  std::string ReadFile(const std::string& name, int32_t& result) {
    result = Open(name, 1);
    if (result != 0) return "";
    std::string out;
    for (;;) {
      int32_t r = 0;
      out += Fetch(20000, &r);
      if (r != 0) {
        result = r == QdosEndOfFile ? 0 : r;
        break;
      }
    }
    Close();
    return out;
  }
  // The names DIR would list: the directory channel's entries with a name.
  std::vector<std::string> Listing() {
    std::vector<std::string> names;
    context.SetChannelName(kTestChannel, "");
    if (Drive().OpenDirectory(context, kTestChannel) != 0) return names;
    int32_t result = 0;
    std::string bytes;
    while (result == 0) bytes += Fetch(20000, &result);
    Close();
    for (size_t at = 0; at + 64 <= bytes.size(); at += 64) {
      const uint16_t length = Big16(reinterpret_cast<const uint8_t*>(bytes.data()) + at + 0x0E);
      if (length) names.push_back(bytes.substr(at + 0x10, length));
    }
    return names;
  }

  test::RecordingMessageHost messages_;
  test::ScopedMessageHost scopedMessages_{messages_};
  test::TempFolder folder;
  FakeDriveContext context;

 private:
  CMdvDrive* drive_ = nullptr;
};

std::vector<std::string> NamesOf(const std::vector<Entry>& entries) {
  std::vector<std::string> names;
  for (const Entry& e : entries) names.push_back(e.name);
  return names;
}

// ---- The real cartridges --------------------------------------------------------------------------

struct RealCase {
  const char* file;
  const char* mediumName;
  size_t files;
  int unreadable;  // files that cross a sector the dump holds with a bad checksum
};

class RealCartridgeDriveTest : public MdvDriveTest, public ::testing::WithParamInterface<RealCase> {};

// DIR lists what the cartridge's own directory holds, every file reads back byte for byte as
// the independent reader finds it (a file over a bad sector answers a read error instead), the
// header and FS.MDINF agree with the image, and reading changes no byte of the file.
TEST_P(RealCartridgeDriveTest, ListsAndReadsEveryFileAsTheImageHoldsIt) {
  const RealCase& c = GetParam();
  const fs::path path = CopyMaterial(c.file);
  TARVEL_REQUIRE_MATERIAL(test::SharedPath(std::string("media/") + c.file));
  const Bytes original = test::ReadBytes(path);
  const Decoded decoded = Decode(original);
  ASSERT_EQ(decoded.entries.size(), c.files);

  ASSERT_EQ(Mount(path), 0);
  EXPECT_EQ(Drive().WriteLock, 0);
  EXPECT_EQ(Drive().GetDescription(), "MDV:" + path.string());
  EXPECT_EQ(Drive().MediumName(), c.mediumName);
  EXPECT_EQ(context.Label(0), c.mediumName);
  EXPECT_EQ(Listing(), NamesOf(decoded.entries));

  int unreadable = 0;
  for (const Entry& e : decoded.entries) {
    SCOPED_TRACE(e.name);
    int32_t result = 0;
    const std::string data = ReadFile(e.name, result);
    if (!decoded.FileReadsWell(e.file)) {
      ++unreadable;
      EXPECT_EQ(result, ResultReadError);
      continue;
    }
    ASSERT_EQ(result, 0);
    const Bytes bytes = decoded.FileBytes(e.file, e.length);
    ASSERT_EQ(data.size(), e.length - 64);
    EXPECT_EQ(data, std::string(bytes.begin() + 64, bytes.end()));
    // The header: the data length, the type-dependent fields from the file's own header (where
    // this cartridge's executables keep their data space), the name and dates from the entry.
    ASSERT_EQ(Open(e.name, 1), 0);
    ASSERT_EQ(Io(kReadHeader, 0, 64), 0);
    const uint8_t* header = context.Memory().data() + kTestBuffer;
    EXPECT_EQ(Big32(header), e.length - 64);
    EXPECT_TRUE(std::equal(header + 4, header + 14, bytes.begin() + 4));
    EXPECT_TRUE(std::equal(header + 14, header + 64, decoded.directory.begin() + 64 * e.file + 14));
    Close();
  }
  EXPECT_EQ(unreadable, c.unreadable);

  // FS.MDINF: free and good sectors as the map counts them, and the medium name.
  context.SetChannelName(kTestChannel, "");
  ASSERT_EQ(Drive().OpenDirectory(context, kTestChannel), 0);
  ASSERT_EQ(Io(kMediumInfo), 0);
  int good = 0;
  for (int s = 0; s < 255; ++s) good += decoded.map[2 * s] != 0xFF;
  EXPECT_EQ(context.D(1), static_cast<uint32_t>(decoded.Count(0xFD)) << 16 | static_cast<uint32_t>(good));
  EXPECT_EQ(std::string(context.Memory().begin() + kTestBuffer, context.Memory().begin() + kTestBuffer + 10),
            (std::string(c.mediumName) + "          ").substr(0, 10));
  Close();

  context.UnmountSlot(0);
  EXPECT_TRUE(test::ReadBytes(path) == original) << "reading wrote to the image";
}

INSTANTIATE_TEST_SUITE_P(Media, RealCartridgeDriveTest,
                         ::testing::Values(RealCase{"david.mdi", "DAVID", 20, 1}, RealCase{"mdv1.mdv", "MDV1.MDV", 2, 0}),
                         [](const auto& info) { return std::string(info.param.file[0] == 'd' ? "DavidMdi" : "Mdv1Mdv"); });

// A file written to the real cartridge goes into free sectors, keeps the files that were there,
// and reads back after a remount; FS.RENAME and FS.MKDIR stay refused as on a microdrive even
// with level-2 directories on.
TEST_F(MdvDriveTest, WritingOnARealCartridgeKeepsItsFiles) {
  for (const char* name : {"mdv1.mdv", "david.mdi"}) {
    SCOPED_TRACE(name);
    const fs::path path = CopyMaterial(name);
    TARVEL_REQUIRE_MATERIAL(test::SharedPath(std::string("media/") + name));
    const Decoded before = Decode(test::ReadBytes(path));
    ASSERT_EQ(Mount(path), 0);
    context.subdirs = true;
    std::string text;  // three sectors: the real DAVID has four free
    for (int i = 0; i < 40; ++i) text += "line " + std::to_string(i) + " of the new file\n";
    ASSERT_EQ(WriteFile("new_txt", text), 0);
    ASSERT_EQ(Open("new_txt", 0), 0);
    EXPECT_EQ(Io(kRename, 0, 0), QdosBadParameter);
    EXPECT_EQ(Io(kMakeDirectory), QdosBadParameter);
    Close();
    ASSERT_EQ(Mount(path), 0);
    int32_t result = 0;
    EXPECT_EQ(ReadFile("new_txt", result), text);
    EXPECT_EQ(result, 0);

    const Decoded after = Decode(test::ReadBytes(path));
    ASSERT_EQ(after.entries.size(), before.entries.size() + 1);
    for (const Entry& e : before.entries) {
      EXPECT_NE(std::find(after.entries.begin(), after.entries.end(), e), after.entries.end()) << e.name;
    }
    const auto added = *std::find_if(after.entries.begin(), after.entries.end(),
                                     [](const Entry& e) { return e.name == "new_txt"; });
    EXPECT_EQ(added.length, text.size() + 64);
    const Bytes bytes = after.FileBytes(added.file, added.length);
    EXPECT_EQ(std::string(bytes.begin() + 64, bytes.end()), text);
    EXPECT_TRUE(after.FileReadsWell(added.file));
    for (const Entry& e : before.entries) {
      EXPECT_EQ(after.FileBytes(e.file, e.length), before.FileBytes(e.file, e.length)) << e.name;
    }
    EXPECT_EQ(after.Count(0xFD), before.Count(0xFD) - static_cast<int>((text.size() + 64 + 511) / 512));
  }
}

// ---- New cartridges --------------------------------------------------------------------------------

struct FreshCase {
  const char* label;
  const char* file;
  MdvImageFormat format;
  bool compact;
};

class FreshCartridgeTest : public MdvDriveTest, public ::testing::WithParamInterface<FreshCase> {};

// Files saved on a new cartridge (open new, send, close) are found after a remount by the
// independent reader: directory entries, header copies, blocks through the map, checksums.
// Deleting a file frees its sectors; the next file takes its directory slot again.
TEST_P(FreshCartridgeTest, SavedFilesReadBackAndDeletingFreesTheirSectors) {
  const FreshCase& c = GetParam();
  const fs::path path = Blank(c.file, c.format, c.compact, 220, "FRESH");
  const size_t size = fs::file_size(path);
  ASSERT_EQ(Mount(path), 0);
  EXPECT_EQ(Drive().MediumName(), "FRESH");
  EXPECT_TRUE(Listing().empty());

  std::string program;
  for (int i = 10; program.size() < 1500; i += 10) program += std::to_string(i) + " PRINT \"line " + std::to_string(i) + "\"\n";
  std::string big(30000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + i / 512);
  ASSERT_EQ(WriteFile("prog_bas", program), 0);
  ASSERT_EQ(WriteFile("big_dat", big), 0);
  ASSERT_EQ(WriteFile("empty", ""), 0);

  ASSERT_EQ(Mount(path), 0);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"prog_bas", "big_dat", "empty"}));
  int32_t result = 0;
  EXPECT_EQ(ReadFile("prog_bas", result), program);
  EXPECT_EQ(ReadFile("big_dat", result), big);
  EXPECT_EQ(ReadFile("empty", result), "");
  EXPECT_EQ(result, 0);

  Bytes image = test::ReadBytes(path);
  ASSERT_EQ(image.size(), size) << "the image file never grows";
  Decoded d = Decode(image);
  EXPECT_EQ(d.mediumName, "FRESH");
  ASSERT_EQ(d.entries, (std::vector<Entry>{{1, "prog_bas", static_cast<uint32_t>(program.size() + 64)},
                                           {2, "big_dat", 30064},
                                           {3, "empty", 64}}));
  EXPECT_EQ(d.directoryLength, 4u * 64);
  for (const auto& [sector, ok] : d.checksumsOk) EXPECT_TRUE(ok) << "sector " << sector;
  const Bytes directory = d.FileBytes(0, d.directoryLength);
  for (const Entry& e : d.entries) {
    const Bytes bytes = d.FileBytes(e.file, e.length);
    ASSERT_EQ(bytes.size(), e.length) << e.name;
    // Each file starts with a copy of its directory entry.
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 64, directory.begin() + 64 * e.file)) << e.name;
  }
  const Bytes bigBytes = d.FileBytes(2, 30064);
  EXPECT_EQ(std::string(bigBytes.begin() + 64, bigBytes.end()), big);
  EXPECT_EQ(d.Count(2), 59);
  EXPECT_EQ(d.Count(0xFD), 220 - 2 - 4 - 59 - 1);

  // DELETE gives the sectors back; the entry is cleared.
  ASSERT_EQ(Delete("big_dat"), 0);
  EXPECT_EQ(Delete("big_dat"), 0) << "deleting a missing file succeeds";
  context.Files().CloseFilesOfSlot(-1);
  context.UnmountSlot(0);
  d = Decode(test::ReadBytes(path));
  EXPECT_EQ(d.Count(2), 0);
  EXPECT_EQ(d.Count(0xFD), 220 - 2 - 4 - 1);
  EXPECT_EQ(NamesOf(d.entries), (std::vector<std::string>{"prog_bas", "empty"}));

  // The freed directory slot and sectors serve the next file.
  ASSERT_EQ(Mount(path), 0);
  ASSERT_EQ(WriteFile("again", "x"), 0);
  context.UnmountSlot(0);
  d = Decode(test::ReadBytes(path));
  ASSERT_EQ(d.entries.size(), 3u);
  EXPECT_EQ(d.entries[1], (Entry{2, "again", 65}));
}

INSTANTIATE_TEST_SUITE_P(Layouts, FreshCartridgeTest,
                         ::testing::Values(FreshCase{"MdvFull", "fresh.mdv", MdvImageFormat::Mdv, false},
                                           FreshCase{"MdvCompact", "compact.mdv", MdvImageFormat::Mdv, true},
                                           FreshCase{"Mdi", "fresh.mdi", MdvImageFormat::Mdi, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// FS.HEADS sets the type-dependent fields in the file's own header and in its entry alike, so
// that an executable saved here starts with its data space on any QL.
TEST_F(MdvDriveTest, SetHeaderReachesTheFilesOwnHeaderAndItsEntry) {
  const fs::path path = Blank("exec.mdv", MdvImageFormat::Mdv, false, 220, "EXEC");
  ASSERT_EQ(Mount(path), 0);
  ASSERT_EQ(WriteFile("job_exe", std::string(100, 'j')), 0);
  ASSERT_EQ(Open("job_exe", 0), 0);
  const uint8_t fields[14] = {0, 0, 0, 0, 0, 1, 0, 0, 0x02, 0x00, 0, 0, 0, 0};
  std::copy(std::begin(fields), std::end(fields), context.Memory().begin() + kTestBuffer);
  ASSERT_EQ(Io(0x46), 0);
  Close();
  ASSERT_EQ(Mount(path), 0);
  ASSERT_EQ(Open("job_exe", 1), 0);
  ASSERT_EQ(Io(kReadHeader, 0, 64), 0);
  const uint8_t* header = context.Memory().data() + kTestBuffer;
  EXPECT_EQ(Big32(header), 100u);
  EXPECT_EQ(header[5], 1);
  EXPECT_EQ(Big32(header + 6), 0x200u);
  Close();
  context.UnmountSlot(0);

  const Decoded d = Decode(test::ReadBytes(path));
  ASSERT_EQ(d.entries.size(), 1u);
  const Bytes file = d.FileBytes(d.entries[0].file, 64);
  const uint8_t* entry = d.directory.data() + 64 * d.entries[0].file;
  for (const uint8_t* h : {file.data(), entry}) {
    EXPECT_EQ(Big32(h), 164u);
    EXPECT_EQ(h[5], 1);
    EXPECT_EQ(Big32(h + 6), 0x200u);
  }
}

// A full cartridge answers "drive full"; what fitted is kept and the file's length says so.
TEST_F(MdvDriveTest, AFullCartridgeKeepsWhatFitted) {
  const fs::path path = Blank("small.mdv", MdvImageFormat::Mdv, false, 200, "SMALL");
  ASSERT_EQ(Mount(path), 0);
  std::string data(120000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 23);
  EXPECT_EQ(WriteFile("huge", data), ResultNoFreeSector);
  EXPECT_EQ(WriteFile("more", "x"), ResultNoFreeSector);
  context.UnmountSlot(0);

  const Decoded d = Decode(test::ReadBytes(path));
  EXPECT_EQ(d.Count(0xFD), 0);
  ASSERT_EQ(d.entries.size(), 1u);
  const Entry& e = d.entries[0];
  EXPECT_EQ(e.length, 198u * 512);  // every sector but the map and the directory
  const Bytes bytes = d.FileBytes(e.file, e.length);
  EXPECT_EQ(std::string(bytes.begin() + 64, bytes.end()), data.substr(0, e.length - 64));
}

// ---- Protection and damage -------------------------------------------------------------------------

// A file without write permission is mounted write-protected: reads work, every write, delete
// and format is refused, and the file keeps every byte.
TEST_F(MdvDriveTest, AReadOnlyImageIsNeverWritten) {
  const fs::path path = CopyMaterial("mdv1.mdv");
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("media/mdv1.mdv"));
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const Bytes original = test::ReadBytes(path);
  const auto written = fs::last_write_time(path);

  ASSERT_EQ(Mount(path), 0);
  EXPECT_TRUE(Drive().FileReadOnly());
  EXPECT_EQ(Drive().WriteLock, kHostWriteProtect);
  int32_t result = 0;
  EXPECT_NE(ReadFile("QSBB_bas", result).find("REMark QLAY SuperBasic Benchmark"), std::string::npos);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Open("new", 2), kHostWriteProtect);
  EXPECT_EQ(Open("QSBB_bas", 3), kHostWriteProtect);
  EXPECT_EQ(Delete("FT_bas"), kHostWriteProtect);
  ASSERT_EQ(Open("FT_bas", 0), 0);
  EXPECT_EQ(Send("overwritten"), kHostWriteProtect);
  Close();
  MediumEntry medium{};
  uint32_t good = 0, total = 0;
  EXPECT_EQ(Drive().Format(context, medium, good, total), ResultFormatRefused);
  context.UnmountSlot(0);

  EXPECT_TRUE(test::ReadBytes(path) == original);
  EXPECT_EQ(fs::last_write_time(path), written);
}

// Images that are cut short or are no cartridge at all are refused with their error.
TEST_F(MdvDriveTest, TruncatedAndForeignImagesAreRefused) {
  const fs::path mdv = CopyMaterial("mdv1.mdv");
  const fs::path mdi = CopyMaterial("david.mdi");
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("media/david.mdi"));
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("media/mdv1.mdv"));
  const Bytes full = test::ReadBytes(mdv);
  const Bytes dump = test::ReadBytes(mdi);
  struct Case {
    const char* label;
    Bytes bytes;
    int32_t result;
  };
  const Case cases[] = {
      {"empty file", {}, kErrTruncatedMicrodriveImage},
      {"MDI header only", Bytes(dump.begin(), dump.begin() + 40), kErrTruncatedMicrodriveImage},
      {"MDI cut in its records", Bytes(dump.begin(), dump.begin() + dump.size() / 2), kErrTruncatedMicrodriveImage},
      {"MDV one byte short", Bytes(full.begin(), full.end() - 1), kErrNotMicrodriveImage},
      {"text file", Bytes(600, 'x'), kErrNotMicrodriveImage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path path = folder / "broken.mdv";
    WriteFileBytes(path, c.bytes);
    EXPECT_EQ(Mount(path), c.result);
    EXPECT_EQ(context.Drive(0), nullptr);
  }
  EXPECT_NE(Mount(folder / "missing.mdv"), 0);
  EXPECT_EQ(Mount(folder.Path()), kErrNotMicrodriveImage);
}

// A damaged map or a sector with a bad checksum: the cartridge mounts (write-protected when its
// map cannot be trusted), DIR and every read finish with data or an error, never garbage.
TEST_F(MdvDriveTest, DamagedCartridgesGiveErrorsNotCrashes) {
  const fs::path source = CopyMaterial("mdv1.mdv");
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("media/mdv1.mdv"));
  const Bytes original = test::ReadBytes(source);
  // mdv1.mdv keeps sector s in record s (full records: data at 52, checksum at 564).
  auto data = [](Bytes& image, int sector) { return image.data() + sector * 686 + 52; };
  auto reseal = [&](Bytes& image, int sector) {
    const uint16_t sum = Sum0F0F(data(image, sector), 512);
    image[sector * 686 + 564] = static_cast<uint8_t>(sum);
    image[sector * 686 + 565] = static_cast<uint8_t>(sum >> 8);
  };
  const Decoded decoded = Decode(original);
  const int ftSector = decoded.SectorsOf(4).at(0);
  const int directorySector = decoded.SectorsOf(0).at(0);
  struct Case {
    const char* label;
    std::function<void(Bytes&)> damage;
    bool writeProtected;
    bool ftReads;
  };
  const Case cases[] = {
      {"a file sector's data changed", [&](Bytes& i) { data(i, ftSector)[100] ^= 0x55; }, false, false},
      {"the map sector's checksum wrong", [&](Bytes& i) { i[564] ^= 1; }, true, true},
      {"two sectors claim one block",
       [&](Bytes& i) {
         data(i, 0)[2 * 200] = 4;
         data(i, 0)[2 * 200 + 1] = 0;
         reseal(i, 0);
       },
       true, true},
      {"the map does not mark itself",
       [&](Bytes& i) {
         data(i, 0)[0] = 0xFD;
         reseal(i, 0);
       },
       true, true},
      {"a directory longer than the cartridge",
       [&](Bytes& i) {
         std::fill(data(i, directorySector), data(i, directorySector) + 4, 0xFF);
         reseal(i, directorySector);
       },
       false, true},
      {"the directory sector unreadable", [&](Bytes& i) { data(i, directorySector)[70] ^= 1; }, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes image = original;
    c.damage(image);
    const fs::path path = folder / "damaged.mdv";
    WriteFileBytes(path, image);
    ASSERT_EQ(Mount(path), 0);
    EXPECT_EQ(Drive().WriteLock != 0, c.writeProtected);
    EXPECT_EQ(Drive().Damaged(), c.writeProtected);
    for (const std::string& name : Listing()) {
      int32_t result = 0;
      ReadFile(name, result);
      EXPECT_TRUE(result == 0 || result == ResultReadError) << name << ": " << result;
    }
    int32_t result = 0;
    const std::string ft = ReadFile("FT_bas", result);
    if (c.ftReads) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(ft.size(), 390u - 64);
    } else {
      EXPECT_NE(result, 0);
    }
    context.UnmountSlot(0);
  }
}

// FORMAT rebuilds the cartridge in place under the new name with its sector count, empties the
// directory and lifts the protection of a damaged map.
TEST_F(MdvDriveTest, FormatMakesAnEmptyCartridgeInPlace) {
  const fs::path path = CopyMaterial("mdv1.mdv");
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("media/mdv1.mdv"));
  Bytes image = test::ReadBytes(path);
  image[52] = 0xFD;  // the map no longer marks itself: write-protected
  image[564] = static_cast<uint8_t>(Sum0F0F(image.data() + 52, 512));
  image[565] = static_cast<uint8_t>(Sum0F0F(image.data() + 52, 512) >> 8);
  WriteFileBytes(path, image);
  ASSERT_EQ(Mount(path), 0);
  ASSERT_TRUE(Drive().Damaged());
  ASSERT_EQ(Open("QSBB_bas", 1), 0);

  MediumEntry medium{0xFF, 0, 'N', 'E', 'W', 'N', 'A', 'M', 'E', ' ', ' ', ' ', 0x12, 0x34};
  uint32_t good = 0, total = 0;
  ASSERT_EQ(Drive().Format(context, medium, good, total), 0);
  EXPECT_EQ(good, 255u);
  EXPECT_EQ(total, 255u);
  EXPECT_EQ(Drive().WriteLock, 0);
  EXPECT_EQ(File(), nullptr) << "formatting closes the slot's files";
  EXPECT_TRUE(Listing().empty());
  ASSERT_EQ(WriteFile("after", "formatted"), 0);
  context.UnmountSlot(0);

  const Bytes formatted = test::ReadBytes(path);
  ASSERT_EQ(formatted.size(), image.size());
  const Decoded d = Decode(formatted);
  EXPECT_EQ(d.mediumName, "NEWNAME");
  EXPECT_EQ(d.sectors.size(), 255u);
  EXPECT_EQ(NamesOf(d.entries), std::vector<std::string>{"after"});
  EXPECT_EQ(d.Count(0xFD), 255 - 3);
  for (const auto& [sector, ok] : d.checksumsOk) EXPECT_TRUE(ok) << "sector " << sector;
}

// ---- Mounting through the slots ------------------------------------------------------------------

class MdvMountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.SetDefaults();
    drivers_ = std::make_unique<CNativeDrivers>(config_);
  }
  void TearDown() override { drivers_.reset(); }

  fs::path CopyMaterial(const std::string& name, const std::string& as) {
    const fs::path source = test::SharedPath("media/" + name);
    if (!fs::exists(source)) return {};
    fs::copy_file(source, folder / as, fs::copy_options::overwrite_existing);
    fs::permissions(folder / as, fs::perms::owner_read | fs::perms::owner_write);
    return folder / as;
  }

  test::RecordingMessageHost messages_;
  test::ScopedMessageHost scopedMessages_{messages_};
  test::TempFolder folder;
  CConfig config_;
  std::unique_ptr<CNativeDrivers> drivers_;
};

// "MDV:" lines and bare image paths mount the cartridge; the slot describes itself as its line
// and takes the medium name. One image is never writable in two slots; a line that cannot be
// mounted is kept for saving.
TEST_F(MdvMountTest, SlotLinesAndPathsMountCartridges) {
  const fs::path mdv = CopyMaterial("mdv1.mdv", "one.mdv");
  const fs::path mdi = CopyMaterial("david.mdi", "two.MDI");
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("media/mdv1.mdv"));
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("media/david.mdi"));

  ASSERT_TRUE(drivers_->ApplySlotLine(2, "MDV:" + mdv.string()));
  CDrive* drive = drivers_->Drive(1);
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(drive->Kind, DriveKind::MicrodriveImage);
  EXPECT_EQ(drivers_->DescribeSlot(2), "MDV:" + mdv.string());
  EXPECT_EQ(drive->Label, "MDV1.MDV");
  EXPECT_EQ(std::string(drivers_->Medium(1).begin() + 2, drivers_->Medium(1).begin() + 12), "MDV1.MDV  ");

  ASSERT_TRUE(drivers_->ApplySlotLine(3, mdi.string()));
  EXPECT_EQ(drivers_->DescribeSlot(3), "MDV:" + mdi.string());
  EXPECT_EQ(drivers_->Drive(2)->Label, "DAVID");

  // The same file again, in another slot: refused, the line kept as it was read.
  EXPECT_FALSE(drivers_->ApplySlotLine(4, "mdv:" + mdv.string()));
  EXPECT_EQ(drivers_->Drive(3), nullptr);
  EXPECT_EQ(drivers_->DescribeSlot(4), "mdv:" + mdv.string());
  EXPECT_NE(drivers_->Drive(1), nullptr);
  // The slot that holds it may take it again.
  EXPECT_EQ(MountMdvImage(*drivers_, 1, mdv.string()), 0);

  const std::string missing = (folder / "missing.mdv").string();
  EXPECT_FALSE(drivers_->ApplySlotLine(5, "MDV:" + missing));
  EXPECT_EQ(drivers_->DescribeSlot(5), "MDV:" + missing);

  // A raw tape is no cartridge for our own driver; a slot line or path mounts it as a tape for
  // the ROM's driver.
  const fs::path raw = folder / "tape.mdvraw";
  WriteFileBytes(raw, CreateRawTapeImage(4));
  EXPECT_EQ(MountMdvImage(*drivers_, 5, raw.string()), kErrNotMicrodriveImage);
  EXPECT_TRUE(drivers_->ApplySlotLine(6, raw.string()));
  ASSERT_NE(drivers_->Drive(5), nullptr);
  EXPECT_TRUE(drivers_->Drive(5)->ServedByRomDriver());
  EXPECT_EQ(drivers_->DescribeSlot(6), "MDV:" + raw.string());
}

// "MdvImageDriver=QDOS" hands the cartridge to the ROM's own driver.
TEST_F(MdvMountTest, TheRomDriverSettingHandsTheCartridgeToTheRomsDriver) {
  const fs::path mdv = CopyMaterial("mdv1.mdv", "rom.mdv");
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("media/mdv1.mdv"));
  for (bool romDriver : {false, true}) {
    config_.MdvImageDriver = romDriver;
    EXPECT_EQ(MountMdvImage(*drivers_, 0, mdv.string()), 0);
    ASSERT_NE(drivers_->Drive(0), nullptr);
    EXPECT_EQ(drivers_->Drive(0)->ServedByRomDriver(), romDriver);
  }
}

// New cartridges: MDV of full records (MDI for ".mdi"), formatted with the name and sector count,
// mounted at once; counts outside 200-254 are refused before any file is made.
TEST_F(MdvMountTest, CreatedCartridgesAreFormattedAndMounted) {
  struct Case {
    const char* file;
    int sectors;
    int32_t result;
    size_t size;
    const char* signature;
  };
  const Case cases[] = {
      {"new.mdv", 220, 0, 174930, ""},
      {"edge.mdv", 254, 0, 174930, ""},
      {"dump.mdi", 200, 0, 0x2E + 200 * 530, "Mdv*Dump"},
      {"few.mdv", 199, kHostInvalidParameter, 0, ""},
      {"many.mdv", 255, kHostInvalidParameter, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path path = folder / c.file;
    ASSERT_EQ(CreateMdvImage(*drivers_, 6, path.string(), "A LONG CARTRIDGE NAME", c.sectors), c.result);
    if (c.result != 0) {
      EXPECT_FALSE(fs::exists(path));
      continue;
    }
    ASSERT_NE(drivers_->Drive(6), nullptr);
    EXPECT_EQ(drivers_->DescribeSlot(7), "MDV:" + path.string());
    EXPECT_EQ(drivers_->Drive(6)->Label, "A LONG CAR");
    drivers_->UnmountSlot(6);
    const Bytes image = test::ReadBytes(path);
    ASSERT_EQ(image.size(), c.size);
    EXPECT_EQ(std::string(image.begin(), image.begin() + std::strlen(c.signature)), c.signature);
    const Decoded d = Decode(image);
    EXPECT_EQ(d.mediumName, "A LONG CAR");
    EXPECT_EQ(d.sectors.size(), static_cast<size_t>(c.sectors));
    EXPECT_EQ(d.Count(0xFD), c.sectors - 2);
    EXPECT_EQ(d.directoryLength, 64u);
  }
  // Creating over an image that is mounted elsewhere would pull it from under that slot.
  ASSERT_EQ(CreateMdvImage(*drivers_, 0, (folder / "held.mdv").string(), "HELD", 220), 0);
  const Bytes held = test::ReadBytes(folder / "held.mdv");
  EXPECT_NE(CreateMdvImage(*drivers_, 1, (folder / "held.mdv").string(), "OTHER", 220), 0);
  EXPECT_TRUE(test::ReadBytes(folder / "held.mdv") == held);
  EXPECT_NE(drivers_->Drive(0), nullptr);
}

}  // namespace
}  // namespace tarvel

// ZIP and QLPAK archives as read-only drives: member names and listings, reading members, the
// QDOS headers carried in the $FB4A extra field, writes refused, damaged archives, and which
// files a bare slot path mounts as archives.
#include "filesys/archive/zip_drive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <array>
#include <fstream>
#include <string>
#include <vector>

#include "common/recording_message_host.h"
#include "common/zip_builder.h"
#include "config/config.h"
#include "filesys/host/host_fixture.h"
#include "filesys/native_drivers.h"
#include "filesys/qdos_disk/disk_drive.h"
#include "support/byte_order.h"
#include "support/errors.h"
#include "support/log.h"

namespace tarvel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Log text written from now on.
class LogWatch {
 public:
  LogWatch() { FlushLog(false); }
  std::string Text() const { return PendingLogText(); }
};

const std::string kReadme = "Hello from the archive\n";
const std::string kProgram(300, '\x4E');

class ZipDriveTest : public HostDriveTest {
 protected:
  void SetUp() override {
    context.subdirs = false;
    path_ = (folder / "games.zip").string();
    WriteArchive(path_, {
                            {"readme.txt", kReadme},
                            {"games/", ""},
                            {"games/chess_bas", "10 PRINT \"chess\"\n"},
                            {"tools/prog_exe", kProgram, QdosField::kShort, 1, 0x1234},
                            {"boot", "LRUN flp1_x\n", QdosField::kLong, 0, 0},
                            {"data_exe", kProgram, QdosField::kLong, 1, 0x800},
                        });
    ASSERT_EQ(MountArchive(context, 0, path_), 0);
    zip_ = dynamic_cast<CZipDrive*>(context.Drive(0));
    ASSERT_NE(zip_, nullptr);
  }

  int32_t OpenMember(const std::string& name, Mode mode, uint32_t channel = kTestChannel) {
    SetName(name, channel);
    const int m = static_cast<int>(mode);
    return zip_->OpenFile(context, channel, m != 2, m >= 2, m == 1, m == 3);
  }
  int32_t ListDirectory(const std::string& name) {
    SetName(name);
    return zip_->OpenDirectory(context, kTestChannel);
  }
  void CloseChannel(uint32_t channel = kTestChannel) {
    context.Files().ReleaseFile(context.ChannelLong(channel, channel::kFileId), false);
  }
  // FS.HEADR into the buffer.
  std::string ReadHeader() {
    EXPECT_EQ(Io(0x47, 0, 64), 0);
    return GetBytes(kTestBuffer, 64);
  }

  std::string path_;
  CZipDrive* zip_ = nullptr;
};

TEST_F(ZipDriveTest, TheDriveIsAReadOnlyArchiveDescribedByItsPath) {
  EXPECT_EQ(zip_->Kind, DriveKind::Archive);
  EXPECT_EQ(zip_->WriteLock, ResultReadOnly);
  EXPECT_EQ(MapHostResult(zip_->WriteLock), QdosReadOnly);
  EXPECT_EQ(zip_->GetDescription(), "PAK:" + path_);
  EXPECT_EQ(context.Label(0), "games");
}

// A member is found with '/' read as '_', and failing that with '.' read as '_' too, in any
// case; what is found reads back byte for byte.
TEST_F(ZipDriveTest, MembersOpenByTheirQdosNamesAndReadBack) {
  struct Case {
    const char* qdosName;
    std::string contents;
  };
  const Case cases[] = {
      {"readme.txt", kReadme},       {"README_TXT", kReadme}, {"readme_txt", kReadme},
      {"games_chess_bas", "10 PRINT \"chess\"\n"},            {"GAMES_Chess_Bas", "10 PRINT \"chess\"\n"},
      {"tools_prog_exe", kProgram},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.qdosName);
    ASSERT_EQ(OpenMember(c.qdosName, Mode::kShared), 0);
    EXPECT_EQ(ChannelEnd(), c.contents.size() + 64);
    int32_t result = 0;
    EXPECT_EQ(Fetch(1000, &result), c.contents);
    EXPECT_EQ(result, QdosEndOfFile);
    CloseChannel();
  }
  EXPECT_EQ(OpenMember("readme", Mode::kOld), QdosNotFound);
  EXPECT_EQ(OpenMember("games_", Mode::kOld), ResultIsDirectory);
}

TEST_F(ZipDriveTest, LinesAndPositionsWorkInsideAMember) {
  ASSERT_EQ(OpenMember("readme_txt", Mode::kOld), 0);
  EXPECT_EQ(Io(0x42, 6), 0);  // FS.POSAB
  EXPECT_EQ(context.D(1), 6u);
  EXPECT_EQ(Io(0x02, 0, 100), 0);  // IO.FLINE
  EXPECT_EQ(GetBytes(kTestBuffer, context.D(1)), "from the archive\n");
  EXPECT_EQ(Io(0x01), QdosEndOfFile);
  EXPECT_EQ(Io(0x42, 1000), 0);
  EXPECT_EQ(context.D(1), kReadme.size()) << "a position past the end stops at the end";
}

// The extra field's header, in either layout, is what FS.HEADR gives: the executable's type
// and data space; the data length is the member's alone. Type 0 carries nothing.
TEST_F(ZipDriveTest, TheQdosExtraFieldGivesTheFileHeader) {
  struct Case {
    const char* qdosName;
    uint8_t type;
    uint32_t dataSpace;
    size_t length;
  };
  const Case cases[] = {
      {"tools_prog_exe", 1, 0x1234, kProgram.size()},
      {"data_exe", 1, 0x800, kProgram.size()},
      {"boot", 0, 0, 12},
      {"readme_txt", 0, 0, kReadme.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.qdosName);
    ASSERT_EQ(OpenMember(c.qdosName, Mode::kOld), 0);
    const std::string header = ReadHeader();
    EXPECT_EQ(Big32(header, 0), c.length);
    EXPECT_EQ(static_cast<uint8_t>(header[5]), c.type);
    EXPECT_EQ(Big32(header, 6), c.dataSpace);
    EXPECT_EQ(header.substr(0x10, header[0x0F]), c.qdosName);
    // The data start after the header, whatever carries it.
    EXPECT_EQ(Fetch(1).size(), 1u);
    EXPECT_EQ(ChannelPosition(), 65u);
    CloseChannel();
  }
}

// A member saved from a host folder keeps its header in the block in front of its data.
TEST(ZipDriveHeaderBlock, AHeaderBlockInAMembersDataIsTheHeader) {
  TempFolder folder;
  QdosHeaderInfo info{};
  info[1] = 1;
  StoreBig32(info.data() + 2, 0x4000);
  const auto block = BuildHeaderBlock(info);
  const std::string bytes = std::string(block.begin(), block.end()) + "CODE";
  const std::string path = (folder / "block.zip").string();
  WriteArchive(path, {{"prog_exe", bytes}});
  FakeDriveContext context;
  ASSERT_EQ(MountArchive(context, 0, path), 0);
  context.SetChannelName(kTestChannel, "prog_exe");
  ASSERT_EQ(context.Drive(0)->OpenFile(context, kTestChannel, true, false, true, false), 0);
  EXPECT_EQ(context.ChannelLong(kTestChannel, channel::kEnd), 4u + 64);
  auto* file = dynamic_cast<CFileStream*>(context.Files().FindFile(
      context.ChannelLong(kTestChannel, channel::kFileId), context.ChannelLong(kTestChannel, channel::kSerial)));
  ASSERT_NE(file, nullptr);
  context.D(2) = 64;
  context.A(1) = kTestBuffer;
  ASSERT_EQ(file->DoIo(context, kTestChannel, 0x47), 0);
  const std::string header(context.Memory().begin() + kTestBuffer, context.Memory().begin() + kTestBuffer + 64);
  EXPECT_EQ(Big32(header, 0), 4u);
  EXPECT_EQ(header[5], 1);
  EXPECT_EQ(Big32(header, 6), 0x4000u);
}

TEST(ZipDriveExtraField, OnlyTheTwoLayoutsOfSufficientLengthAndANonZeroTypeCount) {
  std::vector<uint8_t> field(72, 0);
  std::copy_n("QDOS02", 6, field.begin());
  field[8 + 5] = 1;
  field[8 + 6] = 0x12;
  auto info = ParseZipQdosExtraField(field.data(), 72);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ((*info)[1], 1);
  EXPECT_EQ((*info)[2], 0x12);
  EXPECT_FALSE(ParseZipQdosExtraField(field.data(), 71).has_value()) << "too short";
  std::vector<uint8_t> shortField(68, 0);
  std::copy_n("QZHD", 4, shortField.begin());
  shortField[4 + 5] = 2;
  EXPECT_TRUE(ParseZipQdosExtraField(shortField.data(), 68).has_value());
  shortField[4 + 5] = 0;
  EXPECT_FALSE(ParseZipQdosExtraField(shortField.data(), 68).has_value()) << "a plain data file";
  std::copy_n("XXXX", 4, shortField.begin());
  shortField[4 + 5] = 2;
  EXPECT_FALSE(ParseZipQdosExtraField(shortField.data(), 68).has_value()) << "another signature";
}

std::vector<std::string> ListingTypes(const std::string& listing) {
  std::vector<std::string> out;
  for (size_t at = 0; at + 64 <= listing.size(); at += 64) {
    const size_t length = static_cast<uint8_t>(listing[at + 0x0F]);
    out.push_back(listing.substr(at + 0x10, length) + ":" + std::to_string(static_cast<uint8_t>(listing[at + 5])) +
                  ":" + std::to_string(Big32(listing, at) - 64));
  }
  return out;
}

// Without level-2 directories every member is listed, '.' and '/' read as '_'; a folder is a
// directory entry (type 255), including one named only inside members' names.
TEST_F(ZipDriveTest, AFlatListingShowsEveryMember) {
  ASSERT_EQ(ListDirectory(""), 0);
  EXPECT_THAT(ListingTypes(Fetch(60000)),
              ElementsAre("readme_txt:0:23", "games:255:0", "games_chess_bas:0:17", "tools_prog_exe:1:300", "boot:0:12",
                          "data_exe:1:300", "tools:255:0"));
}

// With level-2 directories a directory lists its own members, by their full QDOS names.
TEST_F(ZipDriveTest, LevelTwoListingsShowOneFolderAtATime) {
  context.subdirs = true;
  ASSERT_EQ(ListDirectory(""), 0);
  EXPECT_THAT(ListingNames(), ElementsAre("readme_txt", "games", "boot", "data_exe", "tools"));
  CloseChannel();
  ASSERT_EQ(ListDirectory("GAMES_"), 0);
  EXPECT_EQ(context.ChannelName(kTestChannel), "games");
  EXPECT_THAT(ListingNames(), ElementsAre("games_chess_bas"));
  CloseChannel();
  ASSERT_EQ(ListDirectory("tools"), 0);
  EXPECT_THAT(ListingNames(), ElementsAre("tools_prog_exe"));
  CloseChannel();
  ASSERT_EQ(ListDirectory("nothing"), 0);
  EXPECT_EQ(context.ChannelName(kTestChannel), "");
}

// Every way of writing answers the drive's read-only result, which QDOS sees as -20.
TEST_F(ZipDriveTest, EveryWriteIsRefused) {
  EXPECT_EQ(OpenMember("readme_txt", Mode::kNew), ResultReadOnly);
  EXPECT_EQ(OpenMember("readme_txt", Mode::kOverwrite), ResultReadOnly);
  EXPECT_EQ(OpenMember("fresh", Mode::kNew), ResultReadOnly);
  SetName("readme_txt");
  EXPECT_EQ(zip_->DeleteFile(context, kTestChannel), ResultReadOnly);
  MediumEntry medium{};
  uint32_t good = 1, total = 1;
  EXPECT_EQ(zip_->Format(context, medium, good, total), ResultReadOnly);
  EXPECT_EQ(ErrorText(ResultReadOnly), "ZIP and QLPAK files are read-only.");

  ASSERT_EQ(OpenMember("readme_txt", Mode::kOld), 0);
  struct Case {
    const char* what;
    uint32_t operation;
  };
  const Case cases[] = {{"IO.SBYTE", 0x05}, {"IO.SSTRG", 0x07}, {"FS.HEADS", 0x46}, {"FS.SAVE", 0x49},
                        {"FS.TRUNCATE", 0x4B}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MapHostResult(Io(c.operation, 0, 4)), QdosReadOnly);
  }
  context.subdirs = true;
  EXPECT_EQ(MapHostResult(Io(0x4D)), QdosReadOnly) << "FS.MKDIR";
  PutBytes(kTestBuffer, std::string("\0\x0C", 2) + "flp1_renamed");
  EXPECT_EQ(MapHostResult(Io(0x4A)), QdosReadOnly) << "FS.RENAME";
  EXPECT_EQ(Io(0x42, 0), 0);
  EXPECT_EQ(Fetch(100), kReadme) << "nothing changed";
}

// A member opened by a channel that does not share it is in use for every other open, and
// free again once that channel closes; shared channels share.
TEST_F(ZipDriveTest, AnExclusiveOpenKeepsOthersOut) {
  constexpr uint32_t kSecond = kTestChannel + 0x100;
  ASSERT_EQ(OpenMember("readme_txt", Mode::kOld), 0);
  EXPECT_EQ(MapHostResult(OpenMember("readme_txt", Mode::kShared, kSecond)), QdosInUse);
  CloseChannel();
  ASSERT_EQ(OpenMember("readme_txt", Mode::kShared), 0);
  ASSERT_EQ(OpenMember("readme_txt", Mode::kShared, kSecond), 0);
  EXPECT_EQ(Fetch(5, nullptr, kSecond), "Hello");
  EXPECT_EQ(OpenMember("readme_txt", Mode::kOld, kSecond + 0x100), kHostSharingViolation);
}

// Members stay readable after the drive is unmounted while a channel is still open.
TEST_F(ZipDriveTest, AnOpenMemberOutlivesItsDrive) {
  ASSERT_EQ(OpenMember("readme_txt", Mode::kOld), 0);
  CFileStream* file = File();
  context.UnmountSlot(0);
  context.D(2) = 5;
  context.A(1) = kTestBuffer;
  EXPECT_EQ(file->DoIo(context, kTestChannel, 0x03), 0);
  EXPECT_EQ(GetBytes(kTestBuffer, 5), "Hello");
}

// ---- Packages ------------------------------------------------------------------------------

// A QLPAK hands its settings file and ROM images to the configuration and shows one folder:
// what was handed over is gone from the drive, and names are relative to the folder.
TEST(ZipPackage, SettingsRomsAndTheFolderAPackageShows) {
  TempFolder folder;
  const std::string pak = (folder / "game.qlpak").string();
  WriteArchive(pak, {{"Game.TCF", "Slot1=PAK:\n"},
                     {"rom/ql.rom", "ROMDATA"},
                     {"Game/boot", "10 PRINT 1\n"},
                     {"Game/sub/x", "x"},
                     {"other/y", "y"}});
  FakeDriveContext context;
  ASSERT_EQ(MountArchive(context, 0, pak), 0);
  auto* drive = dynamic_cast<CZipDrive*>(context.Drive(0));
  ASSERT_NE(drive, nullptr);
  LogWatch log;
  auto settings = drive->GetConfiguration();
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(std::string(settings->begin(), settings->end()), "Slot1=PAK:\n");
  EXPECT_THAT(log.Text(), HasSubstr("TCF found in QLPAK"));
  EXPECT_EQ(drive->FindMember("game_tcf"), nullptr) << "the settings are no QDOS file";
  auto rom = drive->ExtractMember("ROM/QL.ROM");
  ASSERT_NE(rom, nullptr);
  EXPECT_EQ(std::string(rom->begin(), rom->end()), "ROMDATA");
  EXPECT_EQ(drive->FindMember("rom_ql_rom"), nullptr);
  EXPECT_EQ(drive->ExtractMember("rom/ql.rom"), nullptr) << "taken once";

  drive->SetRoot("game");
  EXPECT_NE(drive->FindMember("BOOT"), nullptr);
  EXPECT_NE(drive->FindMember("sub_x"), nullptr);
  EXPECT_EQ(drive->FindMember("game_boot"), nullptr);
  EXPECT_EQ(drive->FindMember("other_y"), nullptr);
  context.subdirs = false;
  context.SetChannelName(kTestChannel, "");
  ASSERT_EQ(drive->OpenDirectory(context, kTestChannel), 0);
  auto* listing = dynamic_cast<CFileStream*>(context.Files().FindFile(
      context.ChannelLong(kTestChannel, channel::kFileId), context.ChannelLong(kTestChannel, channel::kSerial)));
  ASSERT_NE(listing, nullptr);
  uint64_t length = 0;
  ASSERT_EQ(listing->GetLength(length), 0);
  std::string bytes(length, '\0');
  uint32_t count = static_cast<uint32_t>(length);
  listing->Position = 0;
  ASSERT_EQ(listing->Read(count, reinterpret_cast<uint8_t*>(bytes.data())), 0);
  EXPECT_THAT(ListingTypes(bytes), ElementsAre("boot:0:11", "sub_x:0:1", "sub:255:0"));
}

TEST(ZipPackage, APlainZipCarriesNoSettings) {
  TempFolder folder;
  const std::string zip = (folder / "game.zip").string();
  WriteArchive(zip, {{"game.tcf", "Slot1=PAK:\n"}});
  FakeDriveContext context;
  ASSERT_EQ(MountArchive(context, 0, zip), 0);
  auto* drive = dynamic_cast<CZipDrive*>(context.Drive(0));
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(drive->GetConfiguration(), nullptr);
  EXPECT_NE(drive->FindMember("game_tcf"), nullptr);
}

// ---- Damaged archives and members --------------------------------------------------------

class ZipDamageTest : public ::testing::Test {
 protected:
  TempFolder folder;
  FakeDriveContext context;
};

TEST_F(ZipDamageTest, AFileThatIsNoArchiveOrIsTruncatedIsNotMounted) {
  const std::string good = (folder / "good.zip").string();
  WriteArchive(good, {{"a.txt", std::string(5000, 'a')}, {"b.txt", "b"}});
  const std::string whole = ReadHostFile(good);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"text.zip", "this is not an archive at all"},
      {"empty.zip", ""},
      {"cut.zip", whole.substr(0, whole.size() / 2)},
      {"tailless.zip", whole.substr(0, whole.size() - 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (folder / c.name).string();
    WriteHostFile(path, c.bytes);
    LogWatch log;
    EXPECT_EQ(MountArchive(context, 2, path), ResultArchiveReadError);
    EXPECT_EQ(context.Drive(2), nullptr);
    EXPECT_THAT(log.Text(), HasSubstr("Mount 2 compressed " + path));
    EXPECT_THAT(log.Text(), HasSubstr("Error FFFFD99D: Mount zip"));
  }
  LogWatch log;
  EXPECT_EQ(MountArchive(context, 2, "  " + (folder / "missing.zip").string()), ResultArchiveReadError);
  EXPECT_THAT(log.Text(), HasSubstr("Mount 2 compressed " + (folder / "missing.zip").string()));
}

// Damage inside a member's compressed data shows when it is opened: a bad medium, and the
// reason in the log.
TEST_F(ZipDamageTest, AMemberWithDamagedDataIsABadMedium) {
  const std::string path = (folder / "damaged.zip").string();
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + "\n";
  WriteArchive(path, {{"text", text}, {"other", "fine"}});
  std::string bytes = ReadHostFile(path);
  // The first member's compressed data start after its 30-byte local header and its name.
  for (size_t i = 30 + 4 + 40; i < 30 + 4 + 60; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
  WriteHostFile(path, bytes);
  ASSERT_EQ(MountArchive(context, 0, path), 0);
  LogWatch log;
  context.SetChannelName(kTestChannel, "text");
  const int32_t result = context.Drive(0)->OpenFile(context, kTestChannel, true, false, true, false);
  EXPECT_EQ(result, ResultArchiveReadError);
  EXPECT_EQ(MapHostResult(result), QdosBadMedium);
  EXPECT_THAT(log.Text(), HasSubstr(": Unzip text"));
  EXPECT_THAT(log.Text(), HasSubstr("Error FFFFD99D: corrupted zip"));
  context.SetChannelName(kTestChannel, "other");
  EXPECT_EQ(context.Drive(0)->OpenFile(context, kTestChannel, true, false, true, false), 0)
      << "the other members still read";
}

// A member too large to hold in memory is refused before anything is expanded.
TEST_F(ZipDamageTest, AMemberBeyondTheMemoryLimitIsRefused) {
  const std::string path = (folder / "huge.zip").string();
  WriteArchive(path, {{"huge", std::string(kZipMemberMaxBytes + 1, '\0')}});
  ASSERT_EQ(MountArchive(context, 0, path), 0);
  LogWatch log;
  context.SetChannelName(kTestChannel, "huge");
  EXPECT_EQ(context.Drive(0)->OpenFile(context, kTestChannel, true, false, true, false), kErrNotEnoughMemory);
  EXPECT_THAT(log.Text(), HasSubstr("Member huge is too large to expand"));
}

// Sizes in the directory that lie about a member: a member said to be longer than its data
// gives a bad medium, a size beyond the memory limit is refused before anything is allocated,
// and a name that climbs out of its folder ("../") is only a name: it lists as one.
TEST_F(ZipDamageTest, MembersWhoseDirectoryEntriesLieGiveErrors) {
  const std::string path = (folder / "lying.zip").string();
  WriteArchive(path, {{"../up", "climbing"}, {"long", std::string(3000, 'x')}});
  const std::string original = ReadHostFile(path);
  // The uncompressed size of "long" in its local header (+22) and central entry (+24).
  auto patchSize = [&](uint32_t size) {
    std::string bytes = original;
    const size_t local = bytes.find(std::string("PK\x03\x04", 4), 1);
    const size_t central = bytes.find(std::string("PK\x01\x02", 4));
    const size_t second = bytes.find(std::string("PK\x01\x02", 4), central + 4);
    EXPECT_NE(second, std::string::npos);
    for (size_t at : {local + 22, second + 24}) {
      for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(size >> (8 * i));
    }
    WriteHostFile(path, bytes);
  };
  struct Case {
    const char* name;
    uint32_t size;
    int32_t result;
  };
  const Case cases[] = {
      {"longer than its data", 5000, ResultArchiveReadError},
      {"beyond the memory limit", 0xFFFFFF00u, kErrNotEnoughMemory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    patchSize(c.size);
    FakeDriveContext fresh;
    ASSERT_EQ(MountArchive(fresh, 0, path), 0);
    fresh.SetChannelName(kTestChannel, "long");
    EXPECT_EQ(fresh.Drive(0)->OpenFile(fresh, kTestChannel, true, false, true, false), c.result);
    fresh.SetChannelName(kTestChannel, "___up");
    EXPECT_EQ(fresh.Drive(0)->OpenFile(fresh, kTestChannel, true, false, true, false), 0) << "the others still read";
  }
  EXPECT_FALSE(fs::exists(folder / ".." / "up"));
}

// An encrypted member is listed but never expanded: the open says why.
TEST_F(ZipDamageTest, AnEncryptedMemberIsRefusedWithItsOwnError) {
  if (!zip_encryption_method_supported(ZIP_EM_AES_256, 1)) GTEST_SKIP() << "libzip cannot encrypt here";
  const std::string path = (folder / "secret.zip").string();
  static const char kSecret[] = "secret";
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  zip_source_t* source = zip_source_buffer(archive, kSecret, sizeof kSecret - 1, 0);
  const zip_int64_t index = zip_file_add(archive, "secret", source, 0);
  ASSERT_GE(index, 0);
  ASSERT_EQ(zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256, "password"), 0);
  ASSERT_EQ(zip_close(archive), 0);
  ASSERT_EQ(MountArchive(context, 0, path), 0);
  context.SetChannelName(kTestChannel, "secret");
  const int32_t result = context.Drive(0)->OpenFile(context, kTestChannel, true, false, true, false);
  EXPECT_EQ(result, kErrArchiveEncrypted);
  EXPECT_EQ(ErrorText(result), "Cannot expand encrypted compressed files");
  EXPECT_EQ(MapHostResult(result), QdosBadMedium);
}

// ---- Slot values --------------------------------------------------------------------------

class ZipSlotTest : public ::testing::Test {
 protected:
  void SetUp() override { config_.SetDefaults(); }
  TempFolder folder_;
  CConfig config_;
  RecordingMessageHost messages_;
  ScopedMessageHost scoped_{messages_};
};

// A ".qlpak" and a ".zip" of ordinary files are archive drives; a ".zip" holding a
// floppy-sized member stays a compressed floppy image.
TEST_F(ZipSlotTest, BarePathsChooseArchiveOrFloppyByContents) {
  const std::string pak = (folder_ / "game.QLPAK").string();
  const std::string zip = (folder_ / "files.zip").string();
  const std::string floppy = (folder_ / "disk.zip").string();
  WriteArchive(pak, {{"boot", "10 PRINT 1\n"}});
  WriteArchive(zip, {{"readme.txt", kReadme}});
  WriteArchive(floppy, {{"disk.img", std::string(737280, '\0')}});
  CNativeDrivers drivers(config_);
  ASSERT_TRUE(drivers.ApplySlotLine(1, pak));
  EXPECT_NE(dynamic_cast<CZipDrive*>(drivers.Drive(0)), nullptr);
  EXPECT_EQ(drivers.DescribeSlot(1), "PAK:" + pak);
  ASSERT_TRUE(drivers.ApplySlotLine(2, zip));
  EXPECT_NE(dynamic_cast<CZipDrive*>(drivers.Drive(1)), nullptr);
  LogWatch log;
  drivers.ApplySlotLine(3, floppy);
  EXPECT_EQ(dynamic_cast<CZipDrive*>(drivers.Drive(2)), nullptr);
  EXPECT_THAT(log.Text(), HasSubstr("Open compressed floppy image"));
  ASSERT_TRUE(drivers.ApplySlotLine(4, "PAK:" + zip));
  EXPECT_NE(dynamic_cast<CZipDrive*>(drivers.Drive(3)), nullptr);
}

}  // namespace
}  // namespace tarvel::test

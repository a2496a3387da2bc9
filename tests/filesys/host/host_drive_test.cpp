// The host-folder drive: level-2 name resolution, listings, opening, deleting, formatting and
// mounting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "filesys/qdos_header.h"
#include "filesys/host/host_fixture.h"
#include "support/errors.h"

namespace tarvel::test {
namespace {

// Turns the bytes from BuildHeaderBlock into a std::string, so a test can put a header block in
// front of file data with WriteHostFile and compare it with what ReadHostFile returns.
std::string Block(const QdosHeaderInfo& info) {
  const auto block = BuildHeaderBlock(info);
  return std::string(block.begin(), block.end());
}

// Header info for a file that carries a block. The listing test expects these ten bytes back as
// bytes 4 to 13 of the file's 64-byte entry.
const QdosHeaderInfo kExecutable = {0x00, 0x01, 0x00, 0x00, 0x12, 0x34, 0, 0, 0, 0};

// Each case gives a QDOS name, whether a folder is wanted and whether level-2 names are on. It
// then gives the expected result, host path relative to the drive folder, kind of entry and
// resulting QDOS name.
TEST_F(HostDriveTest, ResolvesLevelTwoNames) {
  fs::create_directories(folder / "games/sub");
  fs::create_directories(folder / "my_games");
  fs::create_directories(folder / "a_b");
  WriteHostFile(folder / "games/chess", "c");
  WriteHostFile(folder / "games/sub/deep", "d");
  WriteHostFile(folder / "my_games/x", "x");
  WriteHostFile(folder / "plain", "p");
  WriteHostFile(folder / "games_flat", "f");

  struct Case {
    const char* name;
    bool wantDirectory;
    bool levelTwo;
    int32_t result;
    const char* relative;
    bool isDirectory;
    const char* qdosName;
  };
  // Worked cases: "games_sub_deep" splits at each underscore whose part is an existing folder,
  // giving games/sub/deep. "games_flat" exists whole, so it is not split. A folder result ends its
  // QDOS name with "_". The 44-character name is cut to its first 36 characters and then not
  // found. The empty name maps to the host name "-noname-".
  const Case cases[] = {
      {"plain", false, true, 0, "plain", false, "plain"},
      {"games_chess", false, true, 0, "games/chess", false, "games_chess"},
      {"GAMES_chess", false, true, 0, "games/chess", false, "GAMES_chess"},  // QDOS ignores case
      {"games_chess", false, false, kHostFileNotFound, "games_chess", false, "games_chess"},
      {"games_flat", false, true, 0, "games_flat", false, "games_flat"},  // the whole name first
      {"games_sub_deep", false, true, 0, "games/sub/deep", false, "games_sub_deep"},
      {"games_new", false, true, kHostFileNotFound, "games/new", false, "games_new"},
      {"games_nothing", true, true, 0, "games", true, "games_"},
      {"games_sub_nothing", true, true, 0, "games/sub", true, "games_sub_"},
      {"games_chess", true, true, 0, "games", true, "games_"},  // a file where a folder is wanted
      {"games_", false, true, 0, "games", true, "games_"},
      {"games", true, true, 0, "games", true, "games"},
      {"my_games_x", false, true, 0, "my_games/x", false, "my_games_x"},  // a part grows to the next _
      {"a_b", true, true, 0, "a_b", true, "a_b"},
      {"nothing_here", true, true, 0, "", true, ""},  // no folder part exists: the drive's own
      {"plain", true, true, 0, "", true, ""},
      {"", false, true, kHostFileNotFound, "-noname-", false, ""},
      {"plain_with_a_name_far_longer_than_thirty_six", false, true, kHostFileNotFound,
       "plain_with_a_name_far_longer_than_th", false, "plain_with_a_name_far_longer_than_th"},
  };
  // Resolution works against an attached HostFolder, and Attach returns 0 when the folder can be
  // used.
  HostFolder host;
  ASSERT_EQ(host.Attach(folder.Path().string()), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Arguments: the QDOS name, whether the caller wants a folder, and whether level-2 names are
    // used.
    HostNameResolution r = ResolveName(host, c.name, c.wantDirectory, c.levelTwo);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.relative, c.relative);
    EXPECT_EQ(r.isDirectory, c.isDirectory);
    EXPECT_EQ(r.qdosName, c.qdosName);
  }
}

// QDOS names ignore letter case: a missing host name is looked for case-blind in its folder,
// every part of a level-2 name alike; several matches give the exact one, else the first in
// sorted order; a new name keeps the case it was given.
TEST_F(HostDriveTest, NamesAreFoundIgnoringCase) {
  // Mixed, MIXED and mixeD differ only in case, which makes the tie-break between several
  // case-blind matches visible.
  fs::create_directories(folder / "Games/Sub");
  WriteHostFile(folder / "BOOT", "boot");
  WriteHostFile(folder / "Games/Chess", "c");
  WriteHostFile(folder / "Games/Sub/Deep", "d");
  WriteHostFile(folder / "Mixed", "1");
  WriteHostFile(folder / "MIXED", "2");
  WriteHostFile(folder / "mixeD", "3");
  WriteHostFile(folder / "-noASCII-!a 2F!b", "slash");  // the QDOS name a/b

  struct Case {
    const char* name;
    bool wantDirectory;
    bool levelTwo;
    int32_t result;
    const char* relative;
    const char* givenRelative;
    bool isDirectory;
  };
  // "relative" is the host path that was found. "givenRelative" takes the host case for matched
  // folder parts and the given case for the last part, so "GAMES_SUB_DEEP" gives Games/Sub/DEEP.
  // Byte order puts capitals first, so "mixed" picks MIXED over Mixed and mixeD.
  const Case cases[] = {
      {"boot", false, false, 0, "BOOT", "boot", false},
      {"Boot", false, true, 0, "BOOT", "Boot", false},
      {"BOOT", false, true, 0, "BOOT", "BOOT", false},
      {"games_chess", false, true, 0, "Games/Chess", "Games/chess", false},
      {"GAMES_SUB_DEEP", false, true, 0, "Games/Sub/Deep", "Games/Sub/DEEP", false},
      {"games_sub", false, true, 0, "Games/Sub", "Games/sub", true},
      {"games_sub_nothing", true, true, 0, "Games/Sub", "Games/Sub", true},
      {"games_NewFile", false, true, kHostFileNotFound, "Games/NewFile", "Games/NewFile", false},
      {"games_chess", false, false, kHostFileNotFound, "games_chess", "games_chess", false},
      {"Mixed", false, true, 0, "Mixed", "Mixed", false},  // the exact name first
      {"mixeD", false, true, 0, "mixeD", "mixeD", false},
      {"mixed", false, true, 0, "MIXED", "mixed", false},  // else the first in sorted order
      {"A/B", false, true, 0, "-noASCII-!a 2F!b", "-noASCII-!A 2F!B", false},
  };
  HostFolder host;
  ASSERT_EQ(host.Attach(folder.Path().string()), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostNameResolution r = ResolveName(host, c.name, c.wantDirectory, c.levelTwo);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.relative, c.relative);
    EXPECT_EQ(r.givenRelative, c.givenRelative);
    EXPECT_EQ(r.isDirectory, c.isDirectory);
  }

  // Through the drive: open, delete and create.
  ASSERT_EQ(Open("boot", Mode::kOld), 0);
  // BOOT has no header block, so every host byte comes back as data.
  EXPECT_EQ(Fetch(100), "boot");
  // A new file is refused when a name matches case-blind. A separate channel block is used because
  // the first channel still holds BOOT.
  EXPECT_EQ(Open("games_CHESS", Mode::kNew, kTestChannel + 0x100), kHostFileExists);
  ASSERT_EQ(Open("GAMES_Go", Mode::kNew, kTestChannel + 0x200), 0);
  EXPECT_TRUE(fs::exists(folder / "Games/Go"));
  // Releases the files held by the opens above on slot 0 before the delete.
  context.Files().CloseFilesOfSlot(0);
  SetName("games_sub_deep");
  // DeleteFile takes the name from the channel block that SetName filled.
  EXPECT_EQ(Drive().DeleteFile(context, kTestChannel), 0);
  EXPECT_FALSE(fs::exists(folder / "Games/Sub/Deep"));
}

TEST_F(HostDriveTest, LevelTwoOpenReachesTheSubfolder) {
  fs::create_directories(folder / "games");
  WriteHostFile(folder / "games/chess", "knight");
  // games_chess reaches games/chess through level-2 resolution, and the channel reads the host
  // contents.
  ASSERT_EQ(Open("games_chess", Mode::kOld), 0);
  EXPECT_EQ(Fetch(100), "knight");

  // A new file named into the folder is created inside it.
  ASSERT_EQ(Open("games_go", Mode::kNew, kTestChannel + 0x100), 0);
  EXPECT_TRUE(fs::exists(folder / "games/go"));

  // With SUBDIRS off, the name is taken as one flat host name, and no file called games_chess
  // exists.
  context.subdirs = false;
  EXPECT_EQ(Open("games_chess", Mode::kOld, kTestChannel + 0x200), kHostFileNotFound);
}

TEST_F(HostDriveTest, ListingEntries) {
  fs::create_directories(folder / "sub/inner");
  WriteHostFile(folder / "sub/one", "1");
  WriteHostFile(folder / "sub/.hidden", "h");
  WriteHostFile(folder / "data", "0123456789");
  WriteHostFile(folder / "prog", Block(kExecutable) + "CODE");
  // Nineteen bytes cannot hold a block, so the listing counts all of them as data.
  WriteHostFile(folder / "short", std::string("]!QDOS File Header").substr(0, 18) + "x");  // 19 bytes: no block
  WriteHostFile(folder / ".profile", "hidden");
  WriteHostFile(folder / "-noname-", "empty name");
  WriteHostFile(folder / "-noASCII-!a 2F!b", "slash");
  WriteHostFile(folder / std::string(36, 'L'), "long");
  // A named pipe. It is missing from the expected names below, as are .profile and the contents of
  // sub.
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0644), 0);
  // Leaves the access time alone (UTIME_OMIT) and sets the modification time to 1000000000
  // seconds.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};  // 2001-09-09 01:46:40 UTC
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "data").c_str(), times, 0), 0);

  HostFolder host;
  ASSERT_EQ(host.Attach(folder.Path().string()), 0);
  std::vector<uint8_t> listing;
  // Lists the drive's own folder with no name prefix and with SUBDIRS on. Every entry takes
  // exactly 64 bytes.
  ASSERT_EQ(BuildListing(host, "", "", true, listing), 0);
  ASSERT_EQ(listing.size() % 64, 0u);

  struct Seen {
    uint32_t length;
    uint8_t type;
    std::string info;
    uint32_t date;
  };
  std::map<std::string, Seen> entries;
  // Reads each 64-byte entry: a big-endian length at 0, type at 5, ten info bytes at 4, name
  // length at 0x0F, name at 0x10 and a big-endian date at 0x34. The map orders the entries by
  // name.
  for (size_t at = 0; at < listing.size(); at += 64) {
    std::string bytes(listing.begin() + at, listing.begin() + at + 64);
    const size_t nameLength = static_cast<uint8_t>(bytes[0x0F]);
    entries[bytes.substr(0x10, nameLength)] = {Big32(bytes, 0), static_cast<uint8_t>(bytes[5]),
                                              bytes.substr(4, 10), Big32(bytes, 0x34)};
  }
  std::vector<std::string> names;
  for (const auto& [name, seen] : entries) names.push_back(name);
  // Host names come back as QDOS names: "-noname-" as the empty name and the -noASCII- name as
  // "a/b". The 36-character name is kept whole.
  EXPECT_EQ(names, (std::vector<std::string>{"", std::string(36, 'L'), "a/b", "data", "prog", "short", "sub"}));

  // A listed length counts the 64 header bytes: 10 data bytes give 74.
  EXPECT_EQ(entries["data"].length, 10u + 64);
  // The listed date is the host modification time plus a fixed offset of 284000400.
  EXPECT_EQ(entries["data"].date, 1000000000u + 284000400u);
  // The block's bytes are not counted, so 4 data bytes give 68.
  EXPECT_EQ(entries["prog"].length, 4u + 64);  // without the block
  EXPECT_EQ(entries["prog"].info, std::string(kExecutable.begin(), kExecutable.end()));
  EXPECT_EQ(entries["short"].length, 19u + 64);
  // A folder has type 0xFF, and its length is 64 for each listed entry plus 64 more.
  EXPECT_EQ(entries["sub"].type, 0xFF);
  EXPECT_EQ(entries["sub"].length, 64u * (1 + 2));  // one and inner; .hidden is not counted
  EXPECT_EQ(entries[""].length, 10u + 64);

  // Without SUBDIRS folders are not listed; a prefix that does not fit gives the error name.
  ASSERT_EQ(BuildListing(host, "", "x_", false, listing), 0);
  // Every name is prefixed with "x_". The 36 L's plus the prefix come to 38 characters, which is
  // over the limit and gives the error name. Without SUBDIRS, sub is left out.
  std::vector<std::string> prefixed;
  for (size_t at = 0; at < listing.size(); at += 64) {
    prefixed.emplace_back(listing.begin() + at + 0x10, listing.begin() + at + 0x10 + listing[at + 0x0F]);
  }
  // In host-name order: "-noASCII-!a 2F!b", "-noname-", "LLL...", "data", ...
  EXPECT_EQ(prefixed, (std::vector<std::string>{"x_a/b", "x_", "<ERROR: file name too long>", "x_data",
                                                "x_prog", "x_short"}));
}

TEST_F(HostDriveTest, DirectoryChannelsListWithTheirPrefix) {
  fs::create_directories(folder / "games/sub");
  WriteHostFile(folder / "games/chess", "c");
  WriteHostFile(folder / "top", "t");

  struct Case {
    const char* name;
    bool subdirs;
    std::vector<std::string> listed;
    std::string channelName;
  };
  // A name that resolves to a folder lists that folder's entries under a prefix. "games_nothing"
  // ends at the folder games, so the channel's name is cut back to "games_", while "games" keeps
  // its name.
  const Case cases[] = {
      {"", true, {"games", "top"}, ""},
      {"games_", true, {"games_chess", "games_sub"}, "games_"},
      {"games", true, {"games_chess", "games_sub"}, "games"},
      {"games_nothing", true, {"games_chess", "games_sub"}, "games_"},
      {"games_", false, {"top"}, "games_"},  // without SUBDIRS the root, whatever the name
      // No folder part exists: the drive's own folder, and the channel's name becomes empty
      // (RENAME opens the new name so to find out whether it carries a device name).
      {"nothing", true, {"games", "top"}, ""},
      {"new_name", true, {"games", "top"}, ""},
      {"top", true, {"games", "top"}, ""},
  };
  // Each case opens on its own channel block, 0x100 above the last, so earlier listings stay
  // bound.
  uint32_t channel = kTestChannel;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context.subdirs = c.subdirs;
    channel += 0x100;
    SetName(c.name, channel);
    ASSERT_EQ(Drive().OpenDirectory(context, channel), 0);
    EXPECT_EQ(ListingNames(channel), c.listed);
    EXPECT_EQ(context.ChannelName(channel), c.channelName);
    // Every case expects a directory channel to be read-only.
    EXPECT_TRUE(File(channel)->ReadOnly);
  }
}

// TMPDIR points at a private folder, so any temporary file made while listing would show up there.
TEST_F(HostDriveTest, ListingIsASnapshotAndLeavesNoTemporaryFile) {
  TempFolder temp;
  const char* old = std::getenv("TMPDIR");
  std::string saved = old ? old : "";
  ::setenv("TMPDIR", temp.Path().c_str(), 1);
  WriteHostFile(folder / "a", "1");
  ASSERT_EQ(OpenDirectory(""), 0);
  // Opening the listing left nothing in the temporary folder.
  EXPECT_TRUE(fs::is_empty(temp.Path()));
  WriteHostFile(folder / "b", "2");
  // "b" was written after the open and is missing, so the listing was fixed when the channel
  // opened.
  EXPECT_EQ(ListingNames(), std::vector<std::string>{"a"});
  // The end counts 64 header bytes plus one 64-byte entry, giving 128.
  EXPECT_EQ(ChannelEnd(), 64u + 64);

  // Listings an earlier run left behind go at start-up; other files stay.
  WriteHostFile(temp / "QLD123456.TMP", "x");
  WriteHostFile(temp / "QLDother.txt", "y");
  // Only names of the QLDnnnnnn.TMP form are removed; QLDother.txt is kept.
  DeleteStaleListings();
  EXPECT_FALSE(fs::exists(temp / "QLD123456.TMP"));
  EXPECT_TRUE(fs::exists(temp / "QLDother.txt"));
  if (old) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

TEST_F(HostDriveTest, OpenModes) {
  // The host file is a header block followed by four data bytes.
  WriteHostFile(folder / "exists", Block(kExecutable) + "data");
  fs::create_directories(folder / "dir");

  EXPECT_EQ(Open("missing", Mode::kOld), kHostFileNotFound);
  EXPECT_EQ(Open("exists", Mode::kNew), kHostFileExists);
  // A folder is refused as a file for both old and new opens.
  EXPECT_EQ(Open("dir", Mode::kOld), ResultIsDirectory);
  EXPECT_EQ(Open("dir", Mode::kNew), ResultIsDirectory);

  ASSERT_EQ(Open("exists", Mode::kOld), 0);
  // The channel position starts at 64, and the end is 64 plus the 4 data bytes, because the block
  // is not counted. DataStart is the host offset where the data begins, just past the block.
  EXPECT_EQ(ChannelPosition(), 64u);
  EXPECT_EQ(ChannelEnd(), 64u + 4);
  EXPECT_EQ(File()->DataStart, 30u);
  EXPECT_EQ(File()->QdosName, "exists");

  // Overwriting keeps the header block and drops the data.
  ASSERT_EQ(Open("exists", Mode::kOverwrite, kTestChannel + 0x100), kHostSharingViolation);
  context.Files().CloseFilesOfSlot(0);
  ASSERT_EQ(Open("exists", Mode::kOverwrite), 0);
  // After the overwrite the host file keeps only its block.
  EXPECT_EQ(ReadHostFile(folder / "exists"), Block(kExecutable));
  EXPECT_EQ(ChannelEnd(), 64u);

  ASSERT_EQ(Open("fresh", Mode::kNew, kTestChannel + 0x200), 0);
  EXPECT_TRUE(fs::exists(folder / "fresh"));
}

// Setting byte 19 to 22 stretches the block to 44 bytes. The 14 bytes after the usual 30 are then
// read as the medium record, which matches a DataStart of 44.
TEST_F(HostDriveTest, ALongHeaderBlockCarriesItsDrivesMediumRecord) {
  std::string block = Block(kExecutable);
  block[19] = 22;  // 44 bytes
  const std::string medium("\xFF\x00MEDIUMNAME\x12\x34", 14);
  WriteHostFile(folder / "copied", block + medium + "data");
  ASSERT_EQ(Open("copied", Mode::kOld), 0);
  EXPECT_EQ(File()->DataStart, 44u);
  EXPECT_EQ(ChannelEnd(), 64u + 4);
  // The medium record is copied into slot 0's medium entry.
  EXPECT_EQ(std::string(context.Medium(0).begin(), context.Medium(0).end()), medium);
  EXPECT_EQ(Fetch(10), "data");
}

TEST_F(HostDriveTest, ChannelsShareAFileOnlyForReading) {
  WriteHostFile(folder / "f", "x");
  // Two shared opens may hold the file together, but an old-mode open needs it alone.
  ASSERT_EQ(Open("f", Mode::kShared), 0);
  EXPECT_EQ(Open("f", Mode::kShared, kTestChannel + 0x100), 0);
  EXPECT_EQ(Open("f", Mode::kOld, kTestChannel + 0x200), kHostSharingViolation);

  // A closed channel lets go of the file.
  context.Files().ReleaseFile(context.ChannelLong(kTestChannel, channel::kFileId), true);
  context.Files().ReleaseFile(context.ChannelLong(kTestChannel + 0x100, channel::kFileId), true);
  // Once both shared channels have released the file, the old-mode open succeeds.
  EXPECT_EQ(Open("f", Mode::kOld, kTestChannel + 0x200), 0);
}

TEST_F(HostDriveTest, MissingFolderAtOpen) {
  // With the drive's folder gone, both file and directory opens report ResultSlotDirMissing rather
  // than not found.
  fs::remove_all(folder.Path());
  EXPECT_EQ(Open("x", Mode::kOld), ResultSlotDirMissing);
  EXPECT_EQ(OpenDirectory(""), ResultSlotDirMissing);
  fs::create_directories(folder.Path());
  // After the folder is recreated, the same mounted drive uses it again without a remount.
  EXPECT_EQ(Open("x", Mode::kNew), 0);  // the folder is found again
  EXPECT_TRUE(fs::exists(folder / "x"));
}

TEST_F(HostDriveTest, DeletesFilesAndEmptyFolders) {
  WriteHostFile(folder / "f", "x");
  fs::create_directories(folder / "empty");
  fs::create_directories(folder / "full");
  WriteHostFile(folder / "full/x", "x");

  SetName("f");
  EXPECT_EQ(Drive().DeleteFile(context, kTestChannel), 0);
  EXPECT_FALSE(fs::exists(folder / "f"));
  // The file is already gone, so a second delete of the same name reports not found.
  EXPECT_EQ(Drive().DeleteFile(context, kTestChannel), kHostFileNotFound);
  SetName("empty");
  EXPECT_EQ(Drive().DeleteFile(context, kTestChannel), 0);
  EXPECT_FALSE(fs::exists(folder / "empty"));
  SetName("full");
  // A folder is deleted only when it is empty.
  EXPECT_EQ(Drive().DeleteFile(context, kTestChannel), kHostDirectoryNotEmpty);
  // A level-2 name deletes the file inside the folder, leaving full/ empty.
  SetName("full_x");
  EXPECT_EQ(Drive().DeleteFile(context, kTestChannel), 0);
  EXPECT_TRUE(fs::is_empty(folder / "full"));
}

TEST_F(HostDriveTest, FormatOnlyNamesTheDrive) {
  WriteHostFile(folder / "keep", "x");
  MediumEntry medium{};
  uint32_t good = 0, total = 0;
  // Format keeps the files, shows a single info message and fills the sector counts. Only total >
  // 0 and good <= total are checked.
  EXPECT_EQ(Drive().Format(context, medium, good, total), 0);
  EXPECT_EQ(context.infos, std::vector<std::string>{
                               "For a Windows directory, the FORMAT command has no effect other\nthan setting the "
                               "drive name."});
  EXPECT_GT(total, 0u);
  EXPECT_LE(good, total);
  EXPECT_TRUE(fs::exists(folder / "keep"));
}

TEST(HostDriveMountTest, MountsAFolderWithItsNameAsMediumName) {
  TempFolder folder;
  fs::create_directories(folder / "My QL files");
  FakeDriveContext slots;
  // Mounts into slot 2. RootPath gets a trailing slash, while the description stays the bare path.
  ASSERT_TRUE(MountHostDirectory(slots, 2, (folder / "My QL files").string()));
  auto* drive = dynamic_cast<CHostDrive*>(slots.Drive(2));
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(drive->Kind, DriveKind::HostDirectory);
  EXPECT_EQ(drive->Slot, 2);
  EXPECT_EQ(drive->RootPath, (folder / "My QL files").string() + "/");
  EXPECT_EQ(drive->GetDescription(), (folder / "My QL files").string());
  EXPECT_EQ(drive->Label, "My QL files");
  EXPECT_EQ(slots.Label(2), "My QL files");
  // The medium entry holds the folder name cut to ten characters, at the bytes 2 to 11 read here.
  EXPECT_EQ(std::string(slots.Medium(2).begin() + 2, slots.Medium(2).begin() + 12), "My QL file");

  // A folder that does not exist fails to mount and leaves the slot empty. A drive made with no
  // path is not valid.
  EXPECT_FALSE(MountHostDirectory(slots, 3, (folder / "missing").string()));
  EXPECT_EQ(slots.Drive(3), nullptr);
  EXPECT_FALSE(CHostDrive(4, std::nullopt).IsValid());
}

}  // namespace
}  // namespace tarvel::test

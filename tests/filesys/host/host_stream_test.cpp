// QDOS I/O on host files through CFileStream::DoIo: reading and writing, positions, headers,
// load and save, rename, make-directory and the level-2 information calls.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include "filesys/qdos_header.h"
#include "filesys/host/host_fixture.h"
#include "support/errors.h"
#include "support/log.h"

namespace tarvel::test {
namespace {

// DoIo operation keys in D0; 0x44, 0x50 and 0x06 are used below without names.
constexpr uint32_t kPend = 0x00, kFetchByte = 0x01, kFetchLine = 0x02, kFetchString = 0x03, kSendByte = 0x05,
                   kSendString = 0x07, kFlush = 0x41, kPosAbs = 0x42, kPosRel = 0x43, kMediumInfo = 0x45,
                   kSetHeader = 0x46, kReadHeader = 0x47, kLoad = 0x48, kSave = 0x49, kRename = 0x4A,
                   kTruncate = 0x4B, kDate = 0x4C, kMakeDirectory = 0x4D, kVersion = 0x4E, kExtendedInfo = 0x4F;

// Bytes $04-$0D of a header; header byte 5 (index 1) is 1.
const QdosHeaderInfo kExecutable = {0x00, 0x01, 0x00, 0x00, 0x12, 0x34, 0, 0, 0, 0};

// The bytes BuildHeaderBlock produces, which a host file holds in front of its data once such a
// header is set.
std::string Block(const QdosHeaderInfo& info) {
  const auto block = BuildHeaderBlock(info);
  return std::string(block.begin(), block.end());
}

// A 64-byte QDOS header at `address` carrying the given bytes $04-$0D.
void PutHeader(FakeDriveContext& context, uint32_t address, const QdosHeaderInfo& info) {
  // The whole 64 bytes are zeroed first, then the 10 info bytes go to offsets 4 to 13.
  std::fill_n(context.Memory().begin() + address, 64, 0);
  std::copy(info.begin(), info.end(), context.Memory().begin() + address + 4);
}

class HostStreamTest : public HostDriveTest {};

TEST_F(HostStreamTest, WritesAndReadsBack) {
  ASSERT_EQ(Open("text", Mode::kNew), 0);
  EXPECT_EQ(Send("first line\nsecond"), 0);
  // Send leaves the count in D1 and moves A1 past the bytes sent: 17 for "first line\nsecond".
  EXPECT_EQ(context.D(1), 17u);
  EXPECT_EQ(context.A(1), kTestBuffer + 17);
  EXPECT_EQ(Io(kSendByte, '!'), 0);
  // Channel positions count from 64 even on a file without a block: 18 data bytes give 64 + 18.
  EXPECT_EQ(ChannelEnd(), 64u + 18);
  EXPECT_EQ(ChannelPosition(), 64u + 18);
  EXPECT_EQ(ReadHostFile(folder / "text"), "first line\nsecond!");

  // Pend at the end of the file reports end of file, and after moving back to 0 it reports data
  // waiting.
  EXPECT_EQ(Io(kPend), QdosEndOfFile);
  EXPECT_EQ(Io(kPosAbs, 0), 0);
  EXPECT_EQ(Io(kPend), 0);
  EXPECT_EQ(Io(kFetchByte, 0xFFFFFF00), 0);
  // Fetch byte replaces only the low byte of D1, so 0xFFFFFF00 becomes 0xFFFFFF00 | 'f'.
  EXPECT_EQ(context.D(1), 0xFFFFFF00u | 'f');

  // IO.FLINE: up to and including the line feed; a full buffer is -5; the end of file -10.
  EXPECT_EQ(Io(kFetchLine, 0, 100), 0);
  // Reading resumes after 'f', so the line is the 10 bytes "irst line\n", and the position is 64 +
  // 11.
  EXPECT_EQ(GetBytes(kTestBuffer, context.D(1)), "irst line\n");
  EXPECT_EQ(context.A(1), kTestBuffer + 10);
  EXPECT_EQ(ChannelPosition(), 64u + 11);
  // With D2 = 3 the buffer fills before a line feed, giving "sec" and buffer full.
  EXPECT_EQ(Io(kFetchLine, 0, 3), QdosBufferFull);
  EXPECT_EQ(GetBytes(kTestBuffer, context.D(1)), "sec");
  // The last line has no line feed: the remaining "ond!" comes back with end of file.
  EXPECT_EQ(Io(kFetchLine, 0, 100), QdosEndOfFile);
  EXPECT_EQ(GetBytes(kTestBuffer, context.D(1)), "ond!");
  EXPECT_EQ(Io(kFetchByte), QdosEndOfFile);

  // A short IO.FSTRG gives what there is and end of file.
  EXPECT_EQ(Io(kPosAbs, 6), 0);
  int32_t result = 0;
  // From data position 6, the 12 bytes to the end are returned with end of file.
  EXPECT_EQ(Fetch(100, &result), "line\nsecond!");
  EXPECT_EQ(result, QdosEndOfFile);
  EXPECT_EQ(Io(kFlush), 0);
}

TEST_F(HostStreamTest, ReadsSeeTheChannelsOwnChanges) {
  WriteHostFile(folder / "f", "abcdefgh");
  ASSERT_EQ(Open("f", Mode::kOld), 0);
  EXPECT_EQ(Io(kFetchByte), 0);
  EXPECT_EQ(context.D(1) & 0xFF, 'a');
  // The send lands at position 1, after the byte just fetched, so 'b' becomes 'X'.
  EXPECT_EQ(Io(kSendByte, 'X'), 0);
  EXPECT_EQ(Io(kPosAbs, 0), 0);
  EXPECT_EQ(Fetch(4), "aXcd");
  // After Fetch(4) the position is 4, so the file is cut to "aXcd". "ZZ" is then appended at the
  // new end, giving "aXcdZZ".
  EXPECT_EQ(Io(kTruncate), 0);
  EXPECT_EQ(Io(kPosAbs, 2), 0);
  int32_t result = 0;
  EXPECT_EQ(Fetch(4, &result), "cd");
  EXPECT_EQ(result, QdosEndOfFile);
  EXPECT_EQ(Send("ZZ"), 0);
  EXPECT_EQ(Io(kPosAbs, 3), 0);
  EXPECT_EQ(Fetch(2), "dZ");
}

TEST_F(HostStreamTest, LongLinesArriveWhole) {
  // A 1001-byte line is returned whole in one call when D2 allows it.
  const std::string line = std::string(1000, 'x') + "\n";
  WriteHostFile(folder / "long", line + "next\n");
  ASSERT_EQ(Open("long", Mode::kOld), 0);
  EXPECT_EQ(Io(kFetchLine, 0, 2000), 0);
  EXPECT_EQ(GetBytes(kTestBuffer, context.D(1)), line);
  EXPECT_EQ(Io(kFetchLine, 0, 2000), 0);
  EXPECT_EQ(GetBytes(kTestBuffer, context.D(1)), "next\n");
}

TEST_F(HostStreamTest, Positions) {
  // The file starts with a header block, so positions are relative to the 10 data bytes after it.
  WriteHostFile(folder / "p", Block(kExecutable) + "0123456789");
  ASSERT_EQ(Open("p", Mode::kOld), 0);

  struct Case {
    uint32_t operation;
    int32_t d1;
    uint32_t expectD1;
  };
  // Absolute moves are clamped to 0..10 (100 gives 10, -5 gives 0). Relative moves start from the
  // last position: 10 - 3 = 7, then 7 - 100 is clamped to 0, then 0 + 5 = 5, then 5 + 50 is
  // clamped to 10.
  const Case cases[] = {
      {kPosAbs, 4, 4},    {kPosAbs, 100, 10}, {kPosAbs, -5, 0}, {kPosAbs, 10, 10},
      {kPosRel, -3, 7},   {kPosRel, -100, 0}, {kPosRel, 5, 5},  {kPosRel, 50, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.operation << " " << c.d1);
    EXPECT_EQ(Io(c.operation, static_cast<uint32_t>(c.d1)), 0);
    EXPECT_EQ(context.D(1), c.expectD1);
    EXPECT_EQ(ChannelPosition(), 64 + c.expectD1);
  }

  // A channel position set beyond the end: the next operation gives end of file and leaves it.
  context.SetChannelLong(kTestChannel, channel::kPosition, 64 + 20);
  EXPECT_EQ(Io(kFetchByte), QdosEndOfFile);
  EXPECT_EQ(ChannelPosition(), 64u + 20);
  EXPECT_EQ(Io(kSendByte, 'x'), QdosEndOfFile);
  EXPECT_EQ(ReadHostFile(folder / "p"), Block(kExecutable) + "0123456789");
  // Setting the position again works from there.
  EXPECT_EQ(Io(kPosRel, static_cast<uint32_t>(-1)), 0);
  EXPECT_EQ(context.D(1), 9u);
  EXPECT_EQ(Io(kFetchByte), 0);
  EXPECT_EQ(context.D(1) & 0xFF, '9');

  // Before the data (inside the header): back to the data start, end of file.
  context.SetChannelLong(kTestChannel, channel::kPosition, 10);
  EXPECT_EQ(Io(kFetchByte), QdosEndOfFile);
  EXPECT_EQ(ChannelPosition(), 64u);
  EXPECT_EQ(Io(kFetchByte), 0);
  EXPECT_EQ(context.D(1) & 0xFF, '0');
}

TEST_F(HostStreamTest, TransfersStayInsideRam) {
  WriteHostFile(folder / "d", "ABCDEFGHIJ");
  ASSERT_EQ(Open("d", Mode::kOld), 0);
  // A copy of all memory below kRamStart, to prove that no fetch wrote there.
  const std::vector<uint8_t> rom(context.Memory().begin(), context.Memory().begin() + kRamStart);

  // Bytes that would land below RAM are passed over in the file.
  EXPECT_EQ(Io(kFetchString, 0, 6, kRamStart - 4), 0);
  EXPECT_EQ(context.D(1), 6u);
  EXPECT_EQ(context.A(1), kRamStart + 2);
  EXPECT_EQ(GetBytes(kRamStart, 2), "EF");
  EXPECT_TRUE(std::equal(rom.begin(), rom.end(), context.Memory().begin()));

  // The end is cut at the top of RAM.
  EXPECT_EQ(Io(kPosAbs, 0), 0);
  // Only the 3 bytes below kTestRamTop fit, so D1 is 3 and the file gives "ABC".
  EXPECT_EQ(Io(kFetchString, 0, 10, kTestRamTop - 3), 0);
  EXPECT_EQ(context.D(1), 3u);
  EXPECT_EQ(GetBytes(kTestRamTop - 3, 3), "ABC");

  // A write from memory's top end stops there.
  ASSERT_EQ(Open("w", Mode::kNew, kTestChannel + 0x100), 0);
  PutBytes(kTestRamTop - 2, "yz");
  // Only the 2 bytes below the top of RAM are sent, though D2 asks for 50.
  EXPECT_EQ(Io(kSendString, 0, 50, kTestRamTop - 2, kTestChannel + 0x100), 0);
  EXPECT_EQ(context.D(1), 2u);
  EXPECT_EQ(ReadHostFile(folder / "w"), "yz");
  // A save starting at 0xFFFFFFF0 covers no RAM. It succeeds and writes nothing, with D1 = 0.
  EXPECT_EQ(Io(kSave, 0, 0xFFFFFFFF, 0xFFFFFFF0, kTestChannel + 0x100), 0);
  EXPECT_EQ(context.D(1), 0u);
}

TEST_F(HostStreamTest, SettingHeaders) {
  // All-zero info: setting it on a plain file adds no block.
  const QdosHeaderInfo plain{};
  struct Case {
    const char* what;
    std::string content;
    QdosHeaderInfo info;
    std::string after;
    uint32_t dataLength;
  };
  QdosHeaderInfo other = kExecutable;
  // Differs from kExecutable only in info byte 7.
  other[7] = 0x99;
  const Case cases[] = {
      {"plain data on a plain file", "data", plain, "data", 4},
      {"executable on an empty file", "", kExecutable, Block(kExecutable), 0},
      {"executable on a file with data", "data", kExecutable, Block(kExecutable) + "data", 4},
      {"new bytes into an existing block", Block(kExecutable) + "data", other, Block(other) + "data", 4},
      {"the same bytes again", Block(kExecutable) + "data", kExecutable, Block(kExecutable) + "data", 4},
  };
  uint32_t channel = kTestChannel;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = "h";
    name += std::to_string(n++);
    // Each case gets its own channel and file, h0 to h4.
    channel += 0x100;
    WriteHostFile(folder / name, c.content);
    ASSERT_EQ(Open(name, Mode::kOld, channel), 0);
    if (!c.content.empty()) {
      EXPECT_EQ(Io(kFetchByte, 0, 0, 0, channel), 0);  // the position survives
    }
    PutHeader(context, kTestBuffer, c.info);
    EXPECT_EQ(Io(kSetHeader, 0, 0, kTestBuffer, channel), 0);
    // 14 bytes are consumed: the 4-byte length plus the 10 info bytes.
    EXPECT_EQ(context.D(1), 14u);
    EXPECT_EQ(context.A(1), kTestBuffer + 14);
    EXPECT_EQ(ReadHostFile(folder / name), c.after);
    EXPECT_EQ(ChannelEnd(channel), 64 + c.dataLength);
    // Inserting or changing the block keeps the data-relative position: 1 after the fetch, so 65,
    // or 64 for an empty file.
    EXPECT_EQ(ChannelPosition(channel), c.content.empty() ? 64u : 65u);

    EXPECT_EQ(Io(kReadHeader, 0, 64, kTestBuffer + 0x100, channel), 0);
    EXPECT_EQ(context.D(1), 64u);
    const std::string header = GetBytes(kTestBuffer + 0x100, 64);
    // The header read back: the data length at 0, the info at 4-13, the name length word at 0x0E
    // and the name from 0x10.
    EXPECT_EQ(Big32(header, 0), c.dataLength);
    EXPECT_EQ(header.substr(4, 10), std::string(c.info.begin(), c.info.end()));
    EXPECT_EQ(header.substr(0x0E, 2), std::string("\0", 1) + static_cast<char>(name.size()));
    EXPECT_EQ(header.substr(0x10, name.size()), name);
  }
  // None of these header changes reported a failure.
  EXPECT_TRUE(context.reported.empty());
  // No temporary file is left beside them.
  for (const auto& entry : fs::directory_iterator(folder.Path())) {
    // rfind(prefix, 0) is a prefix test: no entry may start with "QTemp".
    EXPECT_EQ(entry.path().filename().string().rfind("QTemp", 0), std::string::npos);
  }
}

TEST_F(HostStreamTest, ReadHeaderOfShortRequestsAndDirectories) {
  WriteHostFile(folder / "f", "abc");
  ASSERT_EQ(Open("f", Mode::kOld), 0);
  // An odd D2 of 15 is rounded down to 14 bytes.
  EXPECT_EQ(Io(kReadHeader, 0, 15, kTestBuffer), 0);
  EXPECT_EQ(context.D(1), 14u);  // rounded down to even
  EXPECT_EQ(context.A(1), kTestBuffer + 14);

  fs::create_directories(folder / "sub");
  ASSERT_EQ(OpenDirectory("sub", kTestChannel + 0x100), 0);
  EXPECT_EQ(Io(kReadHeader, 0, 64, kTestBuffer, kTestChannel + 0x100), 0);
  // A directory's header carries 0xFF at byte 5.
  EXPECT_EQ(static_cast<uint8_t>(GetBytes(kTestBuffer + 5, 1)[0]), 0xFF);
}

TEST_F(HostStreamTest, LoadAndSave) {
  ASSERT_EQ(Open("prog", Mode::kNew), 0);
  std::string code(5000, '\0');
  // A byte pattern of i * 7, so a misplaced byte changes the content.
  for (size_t i = 0; i < code.size(); ++i) code[i] = static_cast<char>(i * 7);
  PutBytes(kTestBuffer, code);
  EXPECT_EQ(Io(kSave, 0, static_cast<uint32_t>(code.size()), kTestBuffer), 0);
  EXPECT_EQ(context.A(1), kTestBuffer + code.size());
  EXPECT_EQ(ChannelEnd(), 64 + code.size());
  PutHeader(context, 0x31000, kExecutable);
  // The header is taken from 0x31000, away from the saved code.
  EXPECT_EQ(Io(kSetHeader, 0, 0, 0x31000), 0);
  EXPECT_EQ(ReadHostFile(folder / "prog"), Block(kExecutable) + code);

  // D2 of 4096 or more: the whole file from its start, wherever the position was.
  const uint32_t target = 0x38000;
  EXPECT_EQ(Io(kPosAbs, 100), 0);
  // With D2 of 4096 or more, the load reads the whole file from its start, despite position 100.
  EXPECT_EQ(Io(kLoad, 0, 4096, target), 0);
  EXPECT_EQ(GetBytes(target, code.size()), code);
  EXPECT_EQ(context.A(1), target + code.size());
  EXPECT_EQ(context.D(1), 0x600u);
  EXPECT_EQ(context.loaded, std::vector<std::string>{"prog " + std::to_string(target) + " " +
                                                     std::to_string(target + code.size())});
  // The logged range is target to target + 5000: 0x38000 + 0x1388 = 0x39388.
  EXPECT_NE(PendingLogText().find("Loaded prog from 38000 to 39388"), std::string::npos);

  // A short D2 loads that much from the current position; with SUBDIRS and D2 covering the
  // file, from its start.
  context.subdirs = false;
  EXPECT_EQ(Io(kPosAbs, 10), 0);
  // With subdirectories off, D2 = 4 loads 4 bytes from data position 10.
  EXPECT_EQ(Io(kLoad, 0, 4, target), 0);
  EXPECT_EQ(GetBytes(target, 4), code.substr(10, 4));
  EXPECT_EQ(context.D(1), 4u);
}

TEST_F(HostStreamTest, RenameChecksTheDriveAndNeverReplaces) {
  WriteHostFile(folder / "old", "content");
  WriteHostFile(folder / "taken", "other");
  fs::create_directories(folder / "games");
  ASSERT_EQ(Open("old", Mode::kOld), 0);

  // The rename argument is a QDOS string at kTestBuffer: a length word, then the name with its
  // device and drive.
  auto rename = [&](const std::string& name) {
    context.WriteWord(kTestBuffer, static_cast<uint16_t>(name.size()));
    PutBytes(kTestBuffer + 2, name);
    return Io(kRename, 0, 0, kTestBuffer);
  };
  EXPECT_EQ(rename("flp2_new"), QdosBadName);      // another drive number
  EXPECT_EQ(rename("xyz1_new"), QdosBadName);      // no such device
  EXPECT_EQ(rename("fl"), QdosBadName);
  // An existing file or folder of that name refuses the rename, and nothing is replaced.
  EXPECT_EQ(rename("win1_taken"), kHostAlreadyExists);
  EXPECT_EQ(rename("win1_games"), kHostAlreadyExists);
  EXPECT_EQ(ReadHostFile(folder / "taken"), "other");
  EXPECT_TRUE(fs::exists(folder / "old"));

  // Both flp1 and win1 pass the drive check, and the device is matched ignoring case ("Flp1").
  EXPECT_EQ(rename("Flp1_games_moved"), 0);
  EXPECT_FALSE(fs::exists(folder / "old"));
  EXPECT_EQ(ReadHostFile(folder / "games/moved"), "content");
  // The channel and the file keep the new name without its drive prefix.
  EXPECT_EQ(context.ChannelName(kTestChannel), "games_moved");
  EXPECT_EQ(File()->QdosName, "games_moved");
  // The channel still reads and writes the file.
  EXPECT_EQ(Send("C"), 0);
  EXPECT_EQ(ReadHostFile(folder / "games/moved"), "Content");

  ASSERT_EQ(OpenDirectory("", kTestChannel + 0x100), 0);
  // A directory channel cannot be renamed.
  EXPECT_EQ(Io(kRename, 0, 0, kTestBuffer, kTestChannel + 0x100), QdosBadParameter);
}

// A name that differs only in case is the file itself for QDOS: the rename changes the case.
// Another file matching ignoring case is taken all the same.
TEST_F(HostStreamTest, RenameIgnoresCaseButCanChangeIt) {
  WriteHostFile(folder / "old", "content");
  WriteHostFile(folder / "Taken", "other");
  ASSERT_EQ(Open("OLD", Mode::kOld), 0);
  auto rename = [&](const std::string& name) {
    context.WriteWord(kTestBuffer, static_cast<uint16_t>(name.size()));
    PutBytes(kTestBuffer + 2, name);
    return Io(kRename, 0, 0, kTestBuffer);
  };
  // "TAKEN" matches "Taken" ignoring case, so it counts as taken.
  EXPECT_EQ(rename("win1_TAKEN"), kHostAlreadyExists);
  // The exact current name is refused; a different case of it renames the file.
  EXPECT_EQ(rename("win1_old"), kHostAlreadyExists);  // exactly its own name
  EXPECT_EQ(rename("win1_Old"), 0);
  EXPECT_FALSE(fs::exists(folder / "old"));
  EXPECT_EQ(ReadHostFile(folder / "Old"), "content");
  EXPECT_EQ(context.ChannelName(kTestChannel), "Old");
  EXPECT_EQ(Send("C"), 0);
  EXPECT_EQ(ReadHostFile(folder / "Old"), "Content");
}

TEST_F(HostStreamTest, TruncateAtThePosition) {
  WriteHostFile(folder / "t", Block(kExecutable) + "0123456789");
  ASSERT_EQ(Open("t", Mode::kOld), 0);
  // Truncating at data position 4 keeps the header block and cuts the data to "0123".
  EXPECT_EQ(Io(kPosAbs, 4), 0);
  EXPECT_EQ(Io(kTruncate), 0);
  EXPECT_EQ(ReadHostFile(folder / "t"), Block(kExecutable) + "0123");
  EXPECT_EQ(ChannelEnd(), 64u + 4);
}

TEST_F(HostStreamTest, MakeDirectoryMovesTheFilesNamedForIt) {
  // "new_a" and "NEW_b" match "new_" ignoring case and move into the folder, keeping the rest of
  // their names; "newer" has no separator and stays.
  WriteHostFile(folder / "new_a", "a");
  WriteHostFile(folder / "NEW_b", "b");
  WriteHostFile(folder / "newer", "stays");
  ASSERT_EQ(Open("new", Mode::kNew), 0);
  EXPECT_EQ(Io(kMakeDirectory), 0);
  EXPECT_TRUE(fs::is_directory(folder / "new"));
  EXPECT_EQ(ReadHostFile(folder / "new/a"), "a");
  EXPECT_EQ(ReadHostFile(folder / "new/b"), "b");
  EXPECT_EQ(ReadHostFile(folder / "newer"), "stays");
  EXPECT_FALSE(fs::exists(folder / "new_a"));
  // The channel now reads the new folder's listing.
  EXPECT_TRUE(File()->ReadOnly);
  EXPECT_EQ(ListingNames(), (std::vector<std::string>{"new_a", "new_b"}));

  // A file with data never becomes a folder.
  WriteHostFile(folder / "full", "data");
  ASSERT_EQ(Open("full", Mode::kOld, kTestChannel + 0x100), 0);
  // A file that holds data is not turned into a folder; the result is "already exists" and the
  // data stays.
  EXPECT_EQ(Io(kMakeDirectory, 0, 0, 0, kTestChannel + 0x100), kHostAlreadyExists);
  EXPECT_EQ(ReadHostFile(folder / "full"), "data");
}

TEST_F(HostStreamTest, LevelTwoCallsNeedSubdirs) {
  WriteHostFile(folder / "f", "x");
  ASSERT_EQ(Open("f", Mode::kOld), 0);
  context.subdirs = false;
  // Without subdirectories, each of these calls is a bad parameter and the file is left alone.
  for (uint32_t operation : {kDate, kMakeDirectory, kVersion, kExtendedInfo, 0x44u, 0x50u, 0x06u}) {
    SCOPED_TRACE(operation);
    EXPECT_EQ(Io(operation), QdosBadParameter);
  }
  EXPECT_TRUE(fs::is_regular_file(folder / "f"));

  context.subdirs = true;
  // A D1 of 0 gives 1 back; a D1 of 7 gives 7.
  EXPECT_EQ(Io(kVersion, 0), 0);
  EXPECT_EQ(context.D(1), 1u);
  EXPECT_EQ(Io(kVersion, 7), 0);
  EXPECT_EQ(context.D(1), 7u);
  // With D1 = -1 the call returns the file's date in D1.
  EXPECT_EQ(Io(kDate, 0xFFFFFFFF, 0), 0);
  EXPECT_EQ(context.D(1), File()->GetDate());
  EXPECT_GT(context.D(1), 0u);
  EXPECT_EQ(Io(kDate, 12345, 0), 0);  // setting a date is accepted and ignored
  EXPECT_EQ(context.D(1), 0u);
}

TEST_F(HostStreamTest, MediumAndExtendedInformation) {
  // The medium name is cut to 10 characters in the result.
  context.SetMediumName(0, "DRIVE NAME IS LONG");
  ASSERT_EQ(Open("f", Mode::kNew), 0);
  EXPECT_EQ(Io(kMediumInfo), 0);
  EXPECT_EQ(GetBytes(kTestBuffer, 10), "DRIVE NAME");
  EXPECT_EQ(context.A(1), kTestBuffer + 10);
  struct statvfs volume {};
  ASSERT_EQ(::statvfs(folder.Path().c_str(), &volume), 0);
  // Sizes in 512-byte units, each capped at 30000: the total in D1's low word, the free space in
  // its high word.
  const uint64_t total = uint64_t{volume.f_blocks} * volume.f_frsize / 512;
  const uint64_t free = uint64_t{volume.f_bavail} * volume.f_frsize / 512;
  EXPECT_EQ(context.D(1) & 0xFFFF, std::min<uint64_t>(total, 30000));
  EXPECT_EQ(context.D(1) >> 16, std::min<uint64_t>(free, 30000));

  EXPECT_EQ(Io(kExtendedInfo), 0);
  EXPECT_EQ(context.A(1), kTestBuffer);
  const std::string info = GetBytes(kTestBuffer, 64);
  // The label, up to 20 characters, as a QDOS string at offset 0.
  const std::string label = Drive().Label.substr(0, 20);
  EXPECT_EQ(info.substr(0, 2), std::string("\0", 1) + static_cast<char>(label.size()));
  EXPECT_EQ(info.substr(2, label.size()), label);
  // "WIN" as a QDOS string of length 3 at 0x16, followed by drive 1 at 0x1C.
  EXPECT_EQ(info.substr(0x16, 6), std::string("\0\3WIN\0", 6));
  EXPECT_EQ(info[0x1C], 1);
  EXPECT_EQ(info.substr(0x1E, 2), std::string("\2\0", 2));
  // The total is capped at 0x100000 here, not at 30000; the 20 bytes from 0x2C are all 0xFF.
  EXPECT_EQ(Big32(info, 0x20), std::min<uint64_t>(total, 0x100000));
  EXPECT_EQ(Big32(info, 0x28), 64u);
  EXPECT_EQ(info.substr(0x2C), std::string(20, '\xFF'));
}

}  // namespace
}  // namespace tarvel::test

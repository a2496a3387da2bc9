// What a QL program cannot do to the host through a host-folder drive: reach anything outside
// the folder, hang the emulation on a FIFO or device, or be told a failed write succeeded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "filesys/native_drivers.h"
#include "filesys/qdos_header.h"
#include "filesys/host/host_fixture.h"
#include "support/errors.h"

namespace tarvel::test {
namespace {

// DoIo operation keys, the same values as the constants of the stream tests.
constexpr uint32_t kSetHeader = 0x46, kSave = 0x49, kFlush = 0x41, kTruncate = 0x4B, kSendString = 0x07,
                   kPosAbs = 0x42;

// The whole test program dies if an open ever blocks: better than a hang.
class Watchdog {
 public:
  // SIGALRM's default action ends the process, so a blocked open kills the test run instead of
  // hanging it; the destructor cancels the alarm.
  explicit Watchdog(unsigned seconds) { ::alarm(seconds); }
  ~Watchdog() { ::alarm(0); }
};

// The drive folder sits inside an outer folder holding what a QL program must never reach.
class HostSafetyTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Each test runs twice: true forces name-by-name resolution, false uses the other path, named
    // Openat2 by the instantiation.
    HostFolder::ForceComponentWalk(GetParam());
    drive_ = outer_.Path() / "drive";
    fs::create_directories(drive_ / "inside");
    WriteHostFile(outer_ / "secret", "secret");
    fs::create_directories(outer_ / "private");
    WriteHostFile(outer_ / "private/key", "key");
    WriteHostFile(drive_ / "inside/file", "inside");
    // Links that lead out of the folder, by relative and absolute paths, to files and folders,
    // and one that leads nowhere yet.
    fs::create_symlink("../secret", drive_ / "evil");
    // An absolute link to the same secret, so a check on relative targets alone would not be
    // enough.
    fs::create_symlink(outer_ / "secret", drive_ / "abs");
    fs::create_symlink("..", drive_ / "up");
    fs::create_symlink(outer_ / "private", drive_ / "out");
    // Its target does not exist yet, so creating a file through it would produce created_outside;
    // the tests check that this never appears.
    fs::create_symlink("../created_outside", drive_ / "dangling");
    // From inside/ it climbs two levels, out past the drive folder.
    fs::create_symlink("../../secret", drive_ / "inside/deep");
    // One that stays inside.
    fs::create_symlink("inside/file", drive_ / "good");
    // The snapshot is taken after the links exist and before mounting, so any later difference is
    // the driver's doing.
    before_ = OutsideSnapshot();

    // No writes object is passed here, so writes go through the drive's own default.
    auto drive = std::make_unique<CHostDrive>(0, drive_.string());
    ASSERT_TRUE(drive->IsValid());
    ASSERT_TRUE(context_.MountDrive(0, std::move(drive)));
  }
  void TearDown() override { HostFolder::ForceComponentWalk(false); }

  // Everything outside the drive's folder.
  std::vector<std::string> OutsideSnapshot() {
    // Snapshot entries name the folder's contents. The filter drops the drive folder's own "dir
    // drive" entry and every entry with " drive/" in it, keeping only what lies outside.
    std::vector<std::string> all = Snapshot(outer_.Path());
    std::vector<std::string> outside;
    for (const std::string& entry : all) {
      if (entry.find(" drive/") == std::string::npos && entry != "dir drive") outside.push_back(entry);
    }
    return outside;
  }

  CDrive& Drive() { return *context_.Drive(0); }

  // Where an open descriptor really leads.
  static std::string PathOf(int fd) {
    // readlink does not terminate its result, so the buffer is zeroed and the length kept one
    // short. A failed readlink gives an empty string, which fails the prefix check.
    char target[PATH_MAX] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
  }

  TempFolder outer_;
  fs::path drive_;
  std::vector<std::string> before_;
  FakeDriveContext context_;
};

TEST_P(HostSafetyTest, HostileNamesStayInsideTheFolder) {
  Watchdog watchdog(20);
  // The trailing slash makes a sibling such as "drive2/x" fail the prefix test; the path must lie
  // strictly under the folder.
  const std::string canonicalDrive = fs::canonical(drive_).string() + "/";
  const std::vector<std::string> names = {
      "..",         ".",          "...",          "a_.._b",          ".._secret",      "../secret",
      "..\\secret", "/etc/passwd", "x/../../secret", "evil",          "abs",            "up",
      "up_secret",  "out",        "out_key",      "up_private_key",  "dangling",       "inside_deep",
      "inside_.._.._secret",      "_",            "__",              "___secret",      std::string(200, 'n'),
      std::string(36, '.'),       "inside_" + std::string(40, '.'),
      // Names found ignoring case lead to the same links: refused all the same.
      "EVIL",       "Up_secret",  "OUT_KEY",      "UP_PRIVATE_KEY",  "Dangling",       "INSIDE_.._SECRET",
  };
  // Every name is tried both with and without subdirectories enabled.
  for (bool levelTwo : {false, true}) {
    context_.subdirs = levelTwo;
    for (const std::string& name : names) {
      SCOPED_TRACE(testing::Message() << "name '" << name << "' level-2 " << levelTwo);
      // The four modes map to OpenFile's four flags; for example, mode 3 passes true, true, false,
      // true and mode 2 passes false, true, false, false.
      for (int mode : {0, 1, 2, 3}) {
        const uint32_t channel = kTestChannel;
        context_.SetChannelName(channel, name);
        const int32_t result = Drive().OpenFile(context_, channel, mode != 2, mode >= 2, mode == 1, mode == 3);
        // A refused open is acceptable; only an open that succeeds must lead inside.
        if (result != 0) continue;
        // The file id and serial that the open stored in the channel find the open file.
        QFile* file = context_.Files().FindFile(context_.ChannelLong(channel, channel::kFileId),
                                                context_.ChannelLong(channel, channel::kSerial));
        auto* host = dynamic_cast<CHostFile*>(file);
        ASSERT_NE(host, nullptr);
        // rfind(prefix, 0) == 0 is a prefix test on the real path of the descriptor, taken from
        // /proc.
        EXPECT_EQ(PathOf(host->Fd()).rfind(canonicalDrive, 0), 0u) << PathOf(host->Fd());
        // Write through it and read it back: whatever it is, it is inside.
        std::copy_n("PWNED", 5, context_.Memory().begin() + kTestBuffer);
        context_.D(2) = 5;
        context_.A(1) = kTestBuffer;
        // Sends D2 = 5 bytes from A1 = kTestBuffer through the open file.
        host->DoIo(context_, channel, kSendString);
        // The file is closed before the next mode reuses the same channel.
        context_.Files().CloseFilesOfSlot(0);
      }
      context_.SetChannelName(kTestChannel, name);
      // Delete and directory open are tried with every name as well; their results are ignored,
      // and only the outside snapshot matters.
      Drive().DeleteFile(context_, kTestChannel);
      if (Drive().OpenDirectory(context_, kTestChannel) == 0) context_.Files().CloseFilesOfSlot(0);
      EXPECT_EQ(OutsideSnapshot(), before_);
    }
  }
  // Neither the dangling link nor any other path may have created this file.
  EXPECT_FALSE(fs::exists(outer_ / "created_outside"));
  EXPECT_EQ(ReadHostFile(outer_ / "secret"), "secret");
}

TEST_P(HostSafetyTest, RenameAndMakeDirectoryCannotLeave) {
  context_.subdirs = true;
  WriteHostFile(drive_ / "mine", "");
  context_.SetChannelName(kTestChannel, "mine");
  // "mine" is a real file inside the folder, so it opens on both resolution paths.
  ASSERT_EQ(Drive().OpenFile(context_, kTestChannel, true, false, false, false), 0);
  auto* file = dynamic_cast<CHostFile*>(context_.Files().FindFile(
      context_.ChannelLong(kTestChannel, channel::kFileId), context_.ChannelLong(kTestChannel, channel::kSerial)));
  ASSERT_NE(file, nullptr);
  for (const char* name : {"..", "../x", "up_x", "out_x", "evil", "dangling", "inside_deep", ".", "UP_x", "Out_x",
                           "EVIL", "Dangling"}) {
    SCOPED_TRACE(name);
    // The rename result is ignored; each target name must leave the outside unchanged.
    file->Rename(context_, kTestChannel, name);
    EXPECT_EQ(OutsideSnapshot(), before_);
  }
  EXPECT_FALSE(fs::exists(outer_ / "created_outside"));
  EXPECT_FALSE(fs::exists(outer_ / "x"));
  EXPECT_FALSE(fs::exists(outer_ / "private/x"));

  // A folder made where a link points out is refused; the link stays as it was.
  context_.Files().CloseFilesOfSlot(0);
  // A HostFolder attached straight to the drive folder, to test folder creation and renaming
  // without a channel.
  HostFolder folder;
  ASSERT_EQ(folder.Attach(drive_.string()), 0);
  // "evil" is a link to the outside secret; making a folder there must fail.
  EXPECT_NE(folder.MakeDirectory("evil"), 0);
  // The path goes through the "up" link, which points at the outer folder.
  EXPECT_NE(folder.MakeDirectory("up/escape"), 0);
  // Moving an inside file through "up" must fail and leave the file where it was.
  EXPECT_NE(folder.RenameNoReplace("inside/file", "up/stolen"), 0);
  EXPECT_EQ(OutsideSnapshot(), before_);
}

TEST_P(HostSafetyTest, LinksInsideTheFolder) {
  context_.SetChannelName(kTestChannel, "good");
  const int32_t result = Drive().OpenFile(context_, kTestChannel, true, false, true, false);
  // With the name-by-name walk, even a link whose target is inside is refused.
  if (GetParam()) {
    // Walking name by name follows no link at all.
    EXPECT_EQ(result, kHostAccessDenied);
  } else {
    EXPECT_EQ(result, 0);
  }
  HostFolder folder;
  ASSERT_EQ(folder.Attach(drive_.string()), 0);
  std::vector<HostFolderEntry> entries;
  ASSERT_EQ(folder.List("", entries), 0);
  std::vector<std::string> listed;
  for (const auto& entry : entries) listed.push_back(entry.name);
  std::sort(listed.begin(), listed.end());
  // Links out of the folder are never listed.
  if (GetParam()) {
    // The walk lists no link at all, so "good" is missing too. Otherwise "good" stays, since it
    // resolves inside, while the links leading out are left out.
    EXPECT_EQ(listed, (std::vector<std::string>{"inside"}));
  } else {
    EXPECT_EQ(listed, (std::vector<std::string>{"good", "inside"}));
  }
}

TEST_P(HostSafetyTest, FifosSocketsAndDevicesAreRefusedWithoutHanging) {
  Watchdog watchdog(20);
  // Opening a FIFO for reading blocks until a writer appears; the watchdog turns such a block into
  // a test failure.
  ASSERT_EQ(::mkfifo((drive_ / "pipe").c_str(), 0666), 0);
  // A link to the pipe that stays inside, so following it must not reach the FIFO either.
  fs::create_symlink("pipe", drive_ / "pipelink");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = (drive_ / "sock").string();
  // The address is zero-initialised and the path is strictly shorter than sun_path, so the copy
  // leaves a terminating zero.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
  // bind creates the socket file in the drive folder.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::vector<std::string> names = {"pipe", "pipelink", "sock"};
  // A device node needs privileges; where the tests have them, it is refused too.
  if (::mknod((drive_ / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) names.push_back("null");

  for (const std::string& name : names) {
    for (int mode : {0, 1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << name << " mode " << mode);
      context_.SetChannelName(kTestChannel, name);
      // All four modes are refused for every one of these names.
      EXPECT_NE(Drive().OpenFile(context_, kTestChannel, mode != 2, mode >= 2, mode == 1, mode == 3), 0);
    }
  }
  // Listings leave them out.
  context_.SetChannelName(kTestChannel, "");
  // A listing of the folder's root must succeed without blocking on the pipe, which is still a
  // FIFO afterwards.
  ASSERT_EQ(Drive().OpenDirectory(context_, kTestChannel), 0);
  EXPECT_TRUE(fs::is_fifo(drive_ / "pipe"));
  ::close(sock);
}

// Gives the two instances readable names instead of numbers.
INSTANTIATE_TEST_SUITE_P(Resolution, HostSafetyTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ComponentWalk" : "Openat2"; });

// ---- Failing writes -----------------------------------------------------------------------------

// Writes through to the file until `budget` bytes were written, then fails with `error` (0: the
// host accepts nothing more without saying why). Truncation and flushing can fail the same way.
class FailingWrites : public IHostWrites {
 public:
  ssize_t Pwrite(int fd, const void* data, size_t count, off_t offset) override {
    // With the budget spent, the write fails. With error 0 it returns 0, meaning nothing written
    // and no reason given.
    if (budget == 0) {
      errno = error;
      return error ? -1 : 0;
    }
    // A write larger than the budget is cut short. With budget 6 and a 100-byte save, 6 bytes go
    // through and the next call fails.
    const size_t now = std::min(count, budget);
    ssize_t n = ::pwrite(fd, data, now, offset);
    // The budget drops only by what pwrite really wrote.
    if (n > 0) budget -= static_cast<size_t>(n);
    return n;
  }
  int Ftruncate(int fd, off_t length) override {
    if (failTruncate) {
      errno = error;
      return -1;
    }
    return ::ftruncate(fd, length);
  }
  int Fsync(int fd) override {
    if (failSync) {
      errno = error;
      return -1;
    }
    return ::fsync(fd);
  }

  // SIZE_MAX lets every write through.
  size_t budget = SIZE_MAX;
  int error = ENOSPC;
  bool failTruncate = false;
  bool failSync = false;
};

class HostWriteFailureTest : public HostDriveTest {
 protected:
  // The fixture's drive is mounted with this writer, so its fields control every write in the
  // tests below.
  void SetUp() override { Mount(writes); }
  FailingWrites writes;
};

TEST_F(HostWriteFailureTest, FailedWritesReportTheirQdosErrorAndKeepWhatWasWritten) {
  struct Case {
    const char* what;
    int error;
    int32_t qdos;
  };
  const Case cases[] = {
      {"disk full", ENOSPC, QdosDriveFull},  {"quota", EDQUOT, QdosDriveFull},
      {"file too big", EFBIG, QdosDriveFull}, {"read-only file system", EROFS, QdosReadOnly},
      {"access denied", EACCES, QdosInUse},  {"I/O error", EIO, QdosBadMedium},
      {"unknown error", EBADMSG, QdosBadMedium}, {"nothing written, no reason", 0, QdosBadMedium},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = "f";
    name += std::to_string(n++);
    // The budget is restored for each case so that "kept" is written in full.
    writes.budget = SIZE_MAX;
    ASSERT_EQ(Open(name, Mode::kNew), 0);
    ASSERT_EQ(Send("kept"), 0);
    // The 100-byte save gets 6 bytes through, then fails with the case's errno.
    writes.budget = 6;
    writes.error = c.error;
    const std::string data(100, 'x');
    PutBytes(kTestBuffer, data);
    const int32_t result = Io(kSave, 0, 100, kTestBuffer);
    EXPECT_NE(result, 0);
    EXPECT_EQ(MapHostResult(result), c.qdos);
    // D1 counts the 6 bytes that reached the file. Its data is now "kept" plus 6 bytes, 10 in all,
    // so end and position are both 64 + 10.
    EXPECT_EQ(context.D(1), 6u);
    EXPECT_EQ(ReadHostFile(folder / name), "kept" + std::string(6, 'x'));
    EXPECT_EQ(ChannelEnd(), 64u + 10);
    EXPECT_EQ(ChannelPosition(), 64u + 10);

    // With no budget left, every later write fails at once, and the file stays as it was.
    writes.budget = 0;
    EXPECT_EQ(MapHostResult(Io(0x05, 'y')), c.qdos);
    EXPECT_EQ(MapHostResult(Send("more")), c.qdos);
    EXPECT_EQ(ReadHostFile(folder / name), "kept" + std::string(6, 'x'));
    // Each case uses a new file name (f0, f1, …) and closes its channel before the next.
    context.Files().CloseFilesOfSlot(0);
  }
}

TEST_F(HostWriteFailureTest, FlushAndTruncateFailuresAreErrors) {
  ASSERT_EQ(Open("f", Mode::kNew), 0);
  ASSERT_EQ(Send("0123456789"), 0);
  // A failing fsync on flush gives bad medium.
  writes.error = EIO;
  writes.failSync = true;
  EXPECT_EQ(MapHostResult(Io(kFlush)), QdosBadMedium);
  writes.error = EROFS;
  writes.failTruncate = true;
  // Setting the position writes nothing and succeeds. The truncation to 4 then fails as read-only
  // and leaves all 10 bytes and the channel's end.
  EXPECT_EQ(Io(kPosAbs, 4), 0);
  EXPECT_EQ(MapHostResult(Io(kTruncate)), QdosReadOnly);
  EXPECT_EQ(ReadHostFile(folder / "f"), "0123456789");
  EXPECT_EQ(ChannelEnd(), 64u + 10);
}

TEST_F(HostWriteFailureTest, AFailedHeaderInsertionLeavesTheFileAsItWas) {
  const QdosHeaderInfo executable = {0, 1, 0, 0, 0x10, 0, 0, 0, 0, 0};
  std::string content(70000, '\0');
  // Bytes cycle through 251 values. A shift by the 64-byte block size moves every byte off its
  // value, so any displaced or lost data shows up.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);

  struct Case {
    const char* what;
    size_t budget;
    bool failSync;
  };
  // The write fails at the block itself, partway through copying 70000 bytes, or only at the final
  // flush.
  const Case cases[] = {
      {"the block itself", 10, false},
      {"midway through the copy", 30 + 40000, false},
      {"flushing the copy", SIZE_MAX, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteHostFile(folder / "prog", content);
    ASSERT_EQ(Open("prog", Mode::kOld), 0);
    writes.budget = c.budget;
    writes.error = ENOSPC;
    writes.failSync = c.failSync;
    std::fill_n(context.Memory().begin() + kTestBuffer, 64, 0);
    std::copy(executable.begin(), executable.end(), context.Memory().begin() + kTestBuffer + 4);
    // Each failed insertion is reported exactly once.
    context.reported.clear();
    EXPECT_EQ(Io(kSetHeader, 0, 0, kTestBuffer), QdosBadMedium);
    // D1 is 0: none of the 14 header bytes count as taken.
    EXPECT_EQ(context.D(1), 0u);
    EXPECT_EQ(context.reported.size(), 1u);
    // The content is intact, the channel end is unchanged, and the folder holds only "prog", so no
    // temporary copy is left.
    EXPECT_EQ(ReadHostFile(folder / "prog"), content);
    EXPECT_EQ(ChannelEnd(), 64u + content.size());
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder.Path())) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"prog"});
    // The writer is restored before closing, so the close and the next case run with writes
    // accepted.
    writes.failSync = false;
    writes.budget = SIZE_MAX;
    context.Files().CloseFilesOfSlot(0);
  }

  // An empty file whose block cannot be written stays empty.
  WriteHostFile(folder / "empty", "");
  ASSERT_EQ(Open("empty", Mode::kOld), 0);
  // A budget of 10 is less than the 64-byte block, so the block itself cannot be written.
  writes.budget = 10;
  EXPECT_EQ(Io(kSetHeader, 0, 0, kTestBuffer), QdosBadMedium);
  EXPECT_EQ(ReadHostFile(folder / "empty"), "");
  // DataStart stays 0: no header block was added in front of the data.
  EXPECT_EQ(File()->DataStart, 0u);
}

// A real host limit: the file-size limit makes write() fail with EFBIG at a chosen size, as a
// full disk would, without mounting anything. Runs in a child process.
TEST(HostFileSizeLimitTest, WritesUpToTheLimitAndThenFail) {
  TempFolder folder;
  // The file-size limit and the ignored SIGXFSZ apply only to the forked child, never to the test
  // program.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {1000, 1000};
    // The parent sees only the exit status, so each check in the child exits with its own code,
    // from 10 to 16.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(10);
    FakeDriveContext context;
    if (!MountHostDirectory(context, 0, folder.Path().string())) ::_exit(11);
    context.SetChannelName(kTestChannel, "big");
    if (context.Drive(0)->OpenFile(context, kTestChannel, false, true, false, false) != 0) ::_exit(12);
    auto* file = dynamic_cast<CFileStream*>(context.Files().FindFile(
        context.ChannelLong(kTestChannel, channel::kFileId), context.ChannelLong(kTestChannel, channel::kSerial)));
    if (file == nullptr) ::_exit(13);
    for (uint32_t i = 0; i < 4000; ++i) context.Memory()[kTestBuffer + i] = static_cast<uint8_t>(i);
    context.D(2) = 4000;
    context.A(1) = kTestBuffer;
    // The 4000-byte save stops at the 1000-byte limit: EFBIG maps to drive full, D1 is 1000 and
    // the end is 64 + 1000.
    const int32_t result = file->DoIo(context, kTestChannel, kSave);
    if (MapHostResult(result) != QdosDriveFull) ::_exit(14);
    if (context.D(1) != 1000) ::_exit(15);
    if (context.ChannelLong(kTestChannel, channel::kEnd) != 64 + 1000) ::_exit(16);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The child must have exited normally rather than been killed by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string written = ReadHostFile(folder / "big");
  ASSERT_EQ(written.size(), 1000u);
  for (size_t i = 0; i < written.size(); ++i) ASSERT_EQ(static_cast<uint8_t>(written[i]), i % 256) << i;
}

}  // namespace
}  // namespace tarvel::test

namespace tarvel::test {
namespace {

// A read-only file system: files still open for reading, every change answers "read only".
class HostReadOnlyTest : public HostDriveTest {
 protected:
  // The files are written before the base SetUp mounts the drive, and read-only mode is turned on
  // only after it.
  void SetUp() override {
    WriteHostFile(folder / "file", "content");
    WriteHostFile(folder / "new_a", "a");
    HostDriveTest::SetUp();
    HostFolder::SimulateReadOnlyFileSystem(true);
  }
  // Switched off again so that later tests see a writable file system.
  void TearDown() override { HostFolder::SimulateReadOnlyFileSystem(false); }
};

TEST_F(HostReadOnlyTest, ReadsWorkAndChangesAreRefused) {
  ASSERT_EQ(Open("file", Mode::kOld), 0);
  EXPECT_EQ(Fetch(100), "content");
  EXPECT_EQ(MapHostResult(Send("x")), QdosReadOnly);
  EXPECT_EQ(MapHostResult(Io(0x05, 'x')), QdosReadOnly);
  EXPECT_EQ(MapHostResult(Io(kSave, 0, 1, kTestBuffer)), QdosReadOnly);
  // Positioning changes nothing on disk, so it succeeds even here.
  EXPECT_EQ(MapHostResult(Io(kPosAbs, 0)), 0);
  EXPECT_EQ(MapHostResult(Io(kTruncate)), QdosReadOnly);
  std::fill_n(context.Memory().begin() + kTestBuffer, 64, 0);
  // A header whose byte 5 is 1. Setting it fails as bad medium, returned without mapping.
  context.Memory()[kTestBuffer + 5] = 1;
  EXPECT_EQ(Io(kSetHeader, 0, 0, kTestBuffer), QdosBadMedium);
  // A rename request as a QDOS string: length 10, then "win1_other".
  context.WriteWord(kTestBuffer, 10);
  std::copy_n("win1_other", 10, context.Memory().begin() + kTestBuffer + 2);
  EXPECT_EQ(MapHostResult(Io(0x4A, 0, 0, kTestBuffer)), QdosReadOnly);
  context.Files().CloseFilesOfSlot(0);

  // Each open uses its own channel, so none collides with a channel opened before.
  EXPECT_EQ(MapHostResult(Open("file", Mode::kOverwrite, kTestChannel + 0x100)), QdosReadOnly);
  EXPECT_EQ(MapHostResult(Open("other", Mode::kNew, kTestChannel + 0x200)), QdosReadOnly);
  EXPECT_EQ(MapHostResult(Open("other", Mode::kOverwrite, kTestChannel + 0x300)), QdosReadOnly);
  // A shared open of a missing name still reports "not found" rather than "read only".
  ASSERT_EQ(Open("new", Mode::kShared, kTestChannel + 0x400), kHostFileNotFound);
  SetName("file");
  EXPECT_EQ(MapHostResult(Drive().DeleteFile(context, kTestChannel)), QdosReadOnly);

  // Read-only mode is switched off before the snapshot, which must show exactly the two files from
  // SetUp.
  HostFolder::SimulateReadOnlyFileSystem(false);
  EXPECT_EQ(Snapshot(folder.Path()), (std::vector<std::string>{"file file=content", "file new_a=a"}));
}

}  // namespace
}  // namespace tarvel::test

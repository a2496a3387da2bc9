// A host folder behind the real directory driver: QDOS's calls (open, I/O, close) reach the
// folder through the driver's entry points, and their results come back as QDOS codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

#include "config/config.h"
#include "cpu/cpu_host.h"
#include "cpu/exceptions.h"
#include "cpu/memory.h"
#include "filesys/native_drivers.h"
#include "filesys/host/host_fixture.h"
#include "machine/machine_flags.h"
#include "machine/ql_machine.h"
#include "support/messages.h"
#include "common/recording_message_host.h"

namespace tarvel::test {
namespace {

// All the fixed addresses lie in emulated memory reached through Bus.Base. kChannel and
// kDefinition are 0x800 apart, so the 0xA0 bytes that MakeChannel clears never reach the
// definition block.
constexpr uint32_t kSysvars = 0x28000;
constexpr uint32_t kChannel = 0x31000;
constexpr uint32_t kDefinition = 0x31800;
constexpr uint32_t kBuffer = 0x32000;
constexpr uint32_t kStack = 0x3F000;
constexpr uint32_t kReturn = 0x12340;

// Entry-point indexes. Call turns each one into a PC of StubBase() + 2 * index + 2 (open:
// StubBase() + 4) and into the driver routine it runs, so the two must agree.
constexpr uint32_t kOpIo = 0, kOpOpen = 1, kOpClose = 2;

// Fails every write with one errno.
class RefusingWrites : public IHostWrites {
 public:
  // Each hook sets errno before returning -1, so the driver sees a failure together with the errno
  // it maps to a QDOS code.
  ssize_t Pwrite(int, const void*, size_t, off_t) override {
    errno = error;
    return -1;
  }
  int Ftruncate(int, off_t) override {
    errno = error;
    return -1;
  }
  int Fsync(int) override {
    errno = error;
    return -1;
  }
  // ENOSPC by default; FailedWritesNeverReportSuccess sets it for each case before mounting the
  // drive that uses this object.
  int error = ENOSPC;
};

class HostFrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The machine flags are reset both here and in TearDown, so no test sees flags left by
    // another.
    MachineFlags = MachineFlagsRecord();
    SetMessageHost(&messages_);
    ResetErrorReports();
    MemoryLayout layout;
    ASSERT_EQ(memory_.Start(layout), 0);
    config_.SetDefaults();
    config_.Subdirs = true;
    CpuState.S = true;
    // Supervisor mode with the stack at kStack; Call moves A7 back to kStack - 4 before every
    // entry.
    CpuState.A[7] = kStack;
    StoreBig32(Bus.Base + kSysvars + 0x48, 0);
    drivers_ = std::make_unique<CNativeDrivers>(config_);
    ASSERT_EQ(drivers_->AllocateFileTables(), 0);
    drivers_->InstallDrivers("FLP", "WIN", "");
    // The temporary folder becomes slot 0; FailedWritesNeverReportSuccess later replaces that slot
    // with a drive of its own.
    ASSERT_TRUE(drivers_->MountHostFolder(0, folder_.Path().string()));
  }
  void TearDown() override {
    // Teardown runs in the reverse order of SetUp: drivers first, then memory, then the message
    // host.
    drivers_.reset();
    memory_.Stop();
    SetMessageHost(nullptr);
    MachineFlags = MachineFlagsRecord();
  }

  // A channel block as QDOS fills it before calling the open routine, on drive 1.
  void MakeChannel(uint8_t mode, const std::string& name) {
    // The same block at kChannel is reused by every Open, so it is cleared first and no field from
    // the previous channel carries over.
    std::fill(Bus.Base + kChannel, Bus.Base + kChannel + 0xA0, uint8_t{0});
    Bus.Base[kChannel + 0x1C] = mode;
    Bus.Base[kChannel + 0x1D] = 2;
    // The name is a QDOS string: a big-endian 16-bit length at 0x32, then the bytes from 0x34 with
    // no terminator ("games_chess" gives length 11).
    StoreBig16(Bus.Base + kChannel + 0x32, static_cast<uint16_t>(name.size()));
    std::copy(name.begin(), name.end(), Bus.Base + kChannel + 0x34);
    // Entry 2 of the long table at sysvars + 0x100 (offset 0x108) points at kDefinition, matching
    // the 2 stored at 0x1D of the channel.
    StoreBig32(Bus.Base + kSysvars + 0x100 + 4 * 2, kDefinition);
    Bus.Base[kDefinition + 0x14] = 1;
    Bus.Base[kDefinition + 0x22] = 1;
  }

  // Calls an entry point as QDOS does: return address on the stack, PC after the stub word.
  int32_t Call(uint32_t index, uint32_t d0 = 0, uint32_t d1 = 0, uint32_t d2 = 0) {
    // Every call starts from a fresh stack: A7 = kStack - 4 = 0x3EFFC holds kReturn as the return
    // address.
    CpuState.A[7] = kStack - 4;
    StoreBig32(Bus.Base + CpuState.A[7], kReturn);
    CpuState.A[0] = kChannel;
    // Open gets the definition block in A1. I/O and close get kBuffer, where fetched bytes land
    // and bytes to send are taken from.
    CpuState.A[1] = index == kOpOpen ? kDefinition : kBuffer;
    CpuState.D[0] = d0;
    CpuState.D[1] = d1;
    CpuState.D[2] = d2;
    SetPcAddress(drivers_->StubBase() + 2 * index + 2);
    switch (index) {
      case kOpIo: drivers_->DirIo(); break;
      case kOpOpen: drivers_->DirOpen(); break;
      case kOpClose: drivers_->DirClose(); break;
    }
    // D0 is read back as signed, so negative error codes compare directly with the Qdos*
    // constants.
    return static_cast<int32_t>(CpuState.D[0]);
  }
  int32_t Open(uint8_t mode, const std::string& name) {
    MakeChannel(mode, name);
    return Call(kOpOpen);
  }
  // Raw bytes from the start of kBuffer, for comparing what a fetch left there.
  std::string Buffer(size_t count) { return std::string(Bus.Base + kBuffer, Bus.Base + kBuffer + count); }

  TempFolder folder_;
  CQlMemoryComponent memory_;
  CConfig config_;
  CRecordingMessageHost messages_{true};
  std::unique_ptr<CNativeDrivers> drivers_;
};

TEST_F(HostFrameworkTest, OpenReadWriteAndCloseThroughTheDriver) {
  fs::create_directories(folder_ / "games");
  WriteHostFile(folder_ / "games/chess", "knight");

  // Mode 0 opens the existing file. Operation 0x03 (kFetchString in the stream tests) asks for D2
  // = 100 bytes, but the file holds 6, so D1 is 6 and the result is end of file.
  EXPECT_EQ(Open(0, "games_chess"), 0);
  EXPECT_EQ(Call(kOpIo, 0x03, 0, 100), QdosEndOfFile);
  EXPECT_EQ(CpuState.D[1], 6u);
  EXPECT_EQ(Buffer(6), "knight");
  EXPECT_EQ(Call(kOpClose), 0);

  // Mode 2 on an existing file, and on an existing folder, gives "already exists"; mode 3 on a
  // folder gives "in use"; mode 1 on a missing name gives "not found".
  EXPECT_EQ(Open(2, "games_chess"), QdosAlreadyExists);
  EXPECT_EQ(Open(3, "games"), QdosInUse);
  EXPECT_EQ(Open(2, "games"), QdosAlreadyExists);
  EXPECT_EQ(Open(1, "nothing"), QdosNotFound);

  // A new file, written, renamed into the folder.
  ASSERT_EQ(Open(2, "note"), 0);
  // Operation 0x07 sends D2 = 5 bytes from kBuffer into the new file.
  std::copy_n("hello", 5, Bus.Base + kBuffer);
  EXPECT_EQ(Call(kOpIo, 0x07, 0, 5), 0);
  const std::string newName = "flp1_games_note";
  // Operation 0x4A takes a QDOS string at A1: a length word, then the full name with its drive,
  // "flp1_games_note", which moves the file into games/.
  StoreBig16(Bus.Base + kBuffer, static_cast<uint16_t>(newName.size()));
  std::copy(newName.begin(), newName.end(), Bus.Base + kBuffer + 2);
  EXPECT_EQ(Call(kOpIo, 0x4A), 0);
  EXPECT_EQ(Call(kOpClose), 0);
  EXPECT_EQ(ReadHostFile(folder_ / "games/note"), "hello");

  // A directory channel lists the folder and refuses writes.
  ASSERT_EQ(Open(4, "games_"), 0);
  // Each listing entry is 64 bytes with its name at offset 0x10, so a 128-byte fetch returns both
  // entries, chess first and note second.
  EXPECT_EQ(Call(kOpIo, 0x03, 0, 128), 0);
  EXPECT_EQ(std::string(Bus.Base + kBuffer + 0x10, Bus.Base + kBuffer + 0x10 + 11), "games_chess");
  EXPECT_EQ(std::string(Bus.Base + kBuffer + 64 + 0x10, Bus.Base + kBuffer + 64 + 0x10 + 10), "games_note");
  // A send on a directory channel is a bad parameter.
  EXPECT_EQ(Call(kOpIo, 0x07, 0, 1), QdosBadParameter);
  EXPECT_EQ(Call(kOpClose), 0);
}

TEST_F(HostFrameworkTest, FailedWritesNeverReportSuccess) {
  struct Case {
    int error;
    int32_t qdos;
  };
  // Each errno that the refusing writer sets must come back as its own QDOS code; EBADMSG has no
  // specific code and ends as bad medium.
  for (const Case c : {Case{ENOSPC, QdosDriveFull}, Case{EROFS, QdosReadOnly}, Case{EACCES, QdosInUse},
                       Case{EBADMSG, QdosBadMedium}}) {
    SCOPED_TRACE(c.error);
    RefusingWrites writes;
    writes.error = c.error;
    ASSERT_TRUE(drivers_->MountDrive(0, std::make_unique<CHostDrive>(0, folder_.Path().string(), writes)));
    ASSERT_EQ(Open(2, "data" + std::to_string(c.error)), 0);
    // Send string, send byte, save (0x49) and flush (0x41) all report the error. Close still
    // succeeds, and the host file stays empty.
    EXPECT_EQ(Call(kOpIo, 0x07, 0, 10), c.qdos);
    EXPECT_EQ(Call(kOpIo, 0x05, 'x'), c.qdos);
    EXPECT_EQ(Call(kOpIo, 0x49, 0, 100), c.qdos);
    EXPECT_EQ(Call(kOpIo, 0x41), c.qdos);
    EXPECT_EQ(Call(kOpClose), 0);
    EXPECT_EQ(ReadHostFile(folder_ / ("data" + std::to_string(c.error))), "");
    drivers_->UnmountSlot(0);
  }
}

TEST_F(HostFrameworkTest, HostileNamesThroughTheDriver) {
  const fs::path outside = folder_.Path().parent_path();
  // Parent and current-folder names, given directly and through the QDOS underscore separator.
  for (const std::string name : {"..", ".", "../escape", "a_.._b", "_.._escape"}) {
    SCOPED_TRACE(name);
    // Only a name the driver accepts is written to; whether or not it is accepted, nothing may
    // appear above the folder.
    if (Open(3, name) == 0) {
      std::copy_n("PWNED", 5, Bus.Base + kBuffer);
      Call(kOpIo, 0x07, 0, 5);
      Call(kOpClose);
    }
  }
  EXPECT_FALSE(fs::exists(outside / "escape"));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder_.Path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  // Every hostile name ends up as a single entry of the folder itself. The dot and slash names are
  // stored under the driver's encoded host names; the underscore names stay literal.
  EXPECT_EQ(names, (std::vector<std::string>{"-noASCII-!.", "-noASCII-!..", "-noASCII-!.. 2F!escape", "_.._escape",
                                             "a_.._b"}));
}

}  // namespace
}  // namespace tarvel::test

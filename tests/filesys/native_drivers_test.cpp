// The directory driver's entry points on a bare QL memory map: installation into a made-up
// QDOS (system variables, a ROM microdrive driver), then open, I/O, close and format called
// as QDOS calls them (return address on the stack, PC after the stub word), against a drive
// that records what it was asked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "machine/ql_machine.h"
#include "config/config.h"
#include "cpu/cpu_host.h"
#include "cpu/exceptions.h"
#include "cpu/memory.h"
#include "filesys/drive_slot_contents.h"
#include "filesys/native_drivers.h"
#include "filesys/open_file_table.h"
#include "machine/machine_flags.h"
#include "support/errors.h"
#include "support/messages.h"

namespace tarvel {
namespace {

using ::testing::ElementsAre;

// Addresses in the bare memory map where the fixture places QDOS's system variables; SetUp sets
// the directory-driver list head at +0x48, and MakeChannel sets entry 2 of the physical-definition
// table at +0x100.
constexpr uint32_t kSysvars = 0x28000;
// Linkage block of the ROM microdrive driver that SetUp builds. The installation tests check that
// new drivers are linked ahead of it and that its name can be overwritten.
constexpr uint32_t kRomMdv = 0x30800;
constexpr uint32_t kChannel = 0x31000;
constexpr uint32_t kDefinition = 0x31800;
constexpr uint32_t kBuffer = 0x32000;
constexpr uint32_t kStack = 0x3F000;
// Return address that Call pushes before entering a driver routine. Finding the PC here with A7
// back at kStack shows that the routine popped it as an RTS would.
constexpr uint32_t kReturn = 0x12340;

// Shared between the fixture and the fakes. The fakes append what they were asked to `log` and
// take their answers from the other fields. Tests reset the whole record with `calls_ = Calls()`
// between cases.
struct Calls {
  std::vector<std::string> log;
  int32_t openResult = 0;
  int32_t ioResult = 0;
  bool releaseAnswer = false;
  bool canDiscard = true;
  bool reopenFails = false;
  // The counts that FakeDrive::Format hands back. The format test sets good above total to show
  // that the driver caps what reaches D1.
  uint32_t formatGood = 0, formatTotal = 0;
  int32_t formatResult = 0;
};

// File object produced by FakeDrive. It starts with its handle open, logs reopen and I/O requests,
// and takes its discard and release answers from Calls.
class FakeFile : public QFile {
 public:
  FakeFile(int slot, Calls& calls) : QFile(slot), calls_(calls) { HandleOpen = true; }
  int32_t Reopen() override {
    calls_.log.push_back("reopen");
    // When reopening is set to fail, HandleOpen stays false and the host's not-found code is
    // returned.
    if (calls_.reopenFails) return kHostFileNotFound;
    HandleOpen = true;
    return 0;
  }
  int32_t CloseHandle() override {
    HandleOpen = false;
    return 0;
  }
  int32_t DoIo(IDriveContext& context, uint32_t channel, uint32_t operation) override {
    (void)context, (void)channel;
    calls_.log.push_back("io " + std::to_string(operation));
    return calls_.ioResult;
  }
  bool CanDiscard() override { return calls_.canDiscard; }
  // The close test shows this answer decides what happens to the closed file: false keeps it
  // retained in the table, true drops it.
  bool Release(uint32_t, uint32_t) override { return calls_.releaseAnswer; }

 private:
  Calls& calls_;
};

// Drive of kind HostDirectory that logs each request in the exact text the tests compare, such as
// "open x existing create overwrite; ". It binds a FakeFile on success.
class FakeDrive : public CDrive {
 public:
  FakeDrive(int slot, Calls& calls) : CDrive(DriveKind::HostDirectory, slot), calls_(calls) {}
  int32_t OpenFile(IDriveContext& context, uint32_t channel, bool allowExisting, bool create, bool readOnly,
                   bool overwrite) override {
    calls_.log.push_back(std::string("open ") + context.ChannelName(channel) + (allowExisting ? " existing" : "") +
                         (create ? " create" : "") + (readOnly ? " read-only" : "") + (overwrite ? " overwrite" : ""));
    // A scripted non-zero result returns before Bind, so the channel stays unbound and its marker
    // at 0x5E stays 0.
    if (calls_.openResult != 0) return calls_.openResult;
    return Bind(context, channel, false);
  }
  int32_t DeleteFile(IDriveContext& context, uint32_t channel) override {
    calls_.log.push_back("delete " + context.ChannelName(channel));
    return 0;
  }
  int32_t OpenDirectory(IDriveContext& context, uint32_t channel) override {
    calls_.log.push_back("directory '" + context.ChannelName(channel) + "'");
    return Bind(context, channel, true);
  }
  int32_t Format(IDriveContext&, MediumEntry& medium, uint32_t& good, uint32_t& total) override {
    // Bytes 2..11 of the medium entry are the ten-character name, space padded. For "FLP1_volume"
    // this gives "volume" followed by four spaces.
    calls_.log.push_back("format " + std::string(medium.begin() + 2, medium.begin() + 12));
    good = calls_.formatGood;
    total = calls_.formatTotal;
    return calls_.formatResult;
  }
  std::string GetDescription() override { return "fake"; }
  // MountDrive compares this identity across slots to refuse the same image file in two places. It
  // is empty unless a test sets `identity`.
  std::optional<ImageFileIdentity> ImageIdentity() override { return identity; }

  std::optional<ImageFileIdentity> identity;

 private:
  // Adds a new FakeFile to the context's file table and binds the channel to its id and serial.
  // Directories are marked read-only. An AddFile error is returned before any binding takes place.
  int32_t Bind(IDriveContext& context, uint32_t channel, bool directory) {
    auto file = std::make_unique<FakeFile>(Slot, calls_);
    file->ReadOnly = directory;
    uint32_t id = 0;
    FakeFile* raw = file.get();
    if (int32_t error = context.Files().AddFile(std::move(file), id)) return error;
    context.BindFile(channel, id, raw->Serial, 0);
    return 0;
  }
  Calls& calls_;
};

// Fixture that runs the directory driver's entry points on a bare QL memory map, with the ROM
// microdrive linkage and the system variables that the installation reads.
class NativeDriversTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // MachineFlags, the message host and error reports are globals, so each test starts them
    // afresh, and TearDown restores them.
    MachineFlags = MachineFlagsRecord();
    SetMessageHost(&messages_);
    ResetErrorReports();
    MemoryLayout layout;
    ASSERT_EQ(memory_.Start(layout), 0);
    config_.SetDefaults();
    // Driver routines run in supervisor mode. A7 points at the top of the test stack, and Call
    // pushes below it.
    CpuState.S = true;
    CpuState.A[7] = kStack;
    // The ROM's microdrive driver heads QDOS's list of directory drivers.
    Poke32(kSysvars + 0x48, kRomMdv);
    Poke32(kRomMdv, 0);
    Poke32(kRomMdv + 0x20, 0x500);
    Poke16(kRomMdv + 0x24, 3);
    PokeText(kRomMdv + 0x26, "MDV");
    drivers_ = std::make_unique<CNativeDrivers>(config_);
    // ApplySlotLine uses this hook for plain folder paths. Here it records each path and mounts a
    // FakeDrive, so no host folder is touched.
    drivers_->SetHostFolderMount([this](IDriveSlots& slots, int slot, const std::string& path) {
      mounted_.push_back(path);
      return slots.MountDrive(slot, std::make_unique<FakeDrive>(slot, calls_));
    });
    // The file tables must exist before any open; otherwise Bind has no table to add to.
    ASSERT_EQ(drivers_->AllocateFileTables(), 0);
  }
  void TearDown() override {
    drivers_.reset();
    memory_.Stop();
    SetMessageHost(nullptr);
    MachineFlags = MachineFlagsRecord();
  }

  // The QL's 68000 memory is big-endian, so these helpers use the Big load and store helpers at
  // offsets from Bus.Base.
  static void Poke32(uint32_t a, uint32_t v) { StoreBig32(Bus.Base + a, v); }
  static void Poke16(uint32_t a, uint16_t v) { StoreBig16(Bus.Base + a, v); }
  static uint32_t Peek32(uint32_t a) { return LoadBig32(Bus.Base + a); }
  static uint16_t Peek16(uint32_t a) { return LoadBig16(Bus.Base + a); }
  static void PokeText(uint32_t a, const std::string& text) { std::copy(text.begin(), text.end(), Bus.Base + a); }
  static std::string PeekText(uint32_t a, size_t n) { return std::string(Bus.Base + a, Bus.Base + a + n); }

  void Install() { drivers_->InstallDrivers("flp", "WIN", ""); }
  // Mounts directly into a 0-based slot. QDOS drive numbers are 1-based, so slot 0 answers drive
  // 1. The returned pointer stays owned by the drivers.
  FakeDrive* Mount(int slot = 0) {
    auto drive = std::make_unique<FakeDrive>(slot, calls_);
    FakeDrive* raw = drive.get();
    EXPECT_TRUE(drivers_->MountDrive(slot, std::move(drive)));
    return raw;
  }

  // A channel block as QDOS fills it before calling the open routine, and its physical
  // definition (drive number) in QDOS's table.
  void MakeChannel(uint8_t drive, uint8_t mode, const std::string& name, uint32_t channel = kChannel) {
    // Clears 0xA0 bytes, then sets the access mode at 0x1C, the definition index 2 at 0x1D, and
    // the name as a QDOS string (length word at 0x32, text at 0x34). The matching definition holds
    // the drive number at 0x14 and an open-file count of 1 at 0x22.
    std::fill(Bus.Base + channel, Bus.Base + channel + 0xA0, uint8_t{0});
    Bus.Base[channel + 0x1C] = mode;
    Bus.Base[channel + 0x1D] = 2;
    Poke16(channel + 0x32, static_cast<uint16_t>(name.size()));
    PokeText(channel + 0x34, name);
    Poke32(kSysvars + 0x100 + 4 * 2, kDefinition);
    Bus.Base[kDefinition + 0x14] = drive;
    Bus.Base[kDefinition + 0x22] = 1;
  }

  // Calls entry point `index` (0 I/O, 1 open, 2 close, 3 slaving, 4 format) as QDOS does.
  int32_t Call(int index, uint32_t a0 = kChannel, uint32_t d0 = 0) {
    // Routines are entered as QDOS enters them: the return address is on the stack and the PC
    // points just past stub word `index`. Stubs are two bytes apart, so index 1 sets PC to
    // StubBase()+4.
    CpuState.A[7] = kStack - 4;
    Poke32(CpuState.A[7], kReturn);
    CpuState.A[0] = a0;
    // Only open reads the physical definition through A1. The other routines get the buffer
    // address, which format reads its name from.
    CpuState.A[1] = index == 1 ? kDefinition : kBuffer;
    CpuState.D[0] = d0;
    SetPcAddress(drivers_->StubBase() + 2u * static_cast<uint32_t>(index) + 2);
    switch (index) {
      case 0: drivers_->DirIo(); break;
      case 1: drivers_->DirOpen(); break;
      case 2: drivers_->DirClose(); break;
      case 3: drivers_->DirSlave(); break;
      case 4: drivers_->DirFormat(); break;
    }
    EXPECT_EQ(PcAddress(), kReturn) << "returns as an RTS would";
    EXPECT_EQ(CpuState.A[7], kStack);
    // D0 carries the QDOS result. The cast makes negative error codes comparable with the Qdos
    // constants.
    return static_cast<int32_t>(CpuState.D[0]);
  }
  int32_t Open(uint8_t drive, uint8_t mode, const std::string& name) {
    MakeChannel(drive, mode, name);
    return Call(1);
  }

  // Each entry is followed by "; ", so an empty log gives "", and one open gives "open x existing;
  // ".
  std::string Log() const {
    std::string all;
    for (const std::string& line : calls_.log) all += line + "; ";
    return all;
  }

  CQlMemoryComponent memory_;
  CConfig config_;
  CRecordingMessageHost messages_{true};
  Calls calls_;
  std::vector<std::string> mounted_;
  std::unique_ptr<CNativeDrivers> drivers_;
};

// ---- Installation ----------------------------------------------------------------------------

TEST_F(NativeDriversTest, InstallationLinksMdvFlpAndWinAheadOfTheRomDriver) {
  // InstallDrivers links FLP, then WIN, then MDV. Each is pushed on the list head, so the order is
  // reversed when the list is walked.
  Install();
  EXPECT_EQ(drivers_->RomMdvDriver(), kRomMdv);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Peek16(kDirStubBase + 2 * i), 0xAAA1 + i);
  // Last linked is first in the list: MDV, WIN, FLP, then the ROM's driver.
  EXPECT_EQ(Peek32(kSysvars + 0x48), kMdvLinkage);
  EXPECT_EQ(Peek32(kMdvLinkage), kHardDiskLinkage);
  EXPECT_EQ(Peek32(kHardDiskLinkage), kFloppyLinkage);
  EXPECT_EQ(Peek32(kFloppyLinkage), kRomMdv);
  struct Expected {
    uint32_t linkage;
    const char* name;
  };
  for (const Expected& e : {Expected{kMdvLinkage, "MDV"}, Expected{kFloppyLinkage, "FLP"},
                            Expected{kHardDiskLinkage, "WIN"}}) {
    SCOPED_TRACE(e.name);
    // Every linkage points to the same five stubs: I/O at +4, open at +8, close at +0x0C, slaving
    // at +0x10, format at +0x1C.
    EXPECT_EQ(Peek32(e.linkage + 0x04), kDirStubBase);
    EXPECT_EQ(Peek32(e.linkage + 0x08), kDirStubBase + 2);
    EXPECT_EQ(Peek32(e.linkage + 0x0C), kDirStubBase + 4);
    EXPECT_EQ(Peek32(e.linkage + 0x10), kDirStubBase + 6);
    EXPECT_EQ(Peek32(e.linkage + 0x1C), kDirStubBase + 8);
    EXPECT_EQ(Peek32(e.linkage + 0x20), 0x500u) << "the ROM driver's physical definition length";
    EXPECT_EQ(Peek16(e.linkage + 0x24), 3);
    EXPECT_EQ(PeekText(e.linkage + 0x26, 3), e.name);
  }
  EXPECT_EQ(drivers_->DirectoryDriverNames(), (std::vector<std::string>{"FLP", "WIN", "MDV"}));
}

TEST_F(NativeDriversTest, WithoutMdvNamesTheRomDriverLosesItsName) {
  // With microdrive names off, no MDV linkage is linked, so the list starts at WIN, and the ROM
  // driver's name becomes "___" so that QDOS cannot find it under MDV.
  config_.UseMdvName = false;
  Install();
  EXPECT_EQ(Peek32(kSysvars + 0x48), kHardDiskLinkage);
  EXPECT_EQ(PeekText(kRomMdv + 0x26, 3), "___");
  EXPECT_EQ(drivers_->DirectoryDriverNames(), (std::vector<std::string>{"FLP", "WIN"}));
}

TEST_F(NativeDriversTest, EntryPointsRunOnlyFromTheirStubs) {
  Install();
  Mount();
  MakeChannel(1, 0, "x");
  CpuState.A[7] = kStack - 4;
  Poke32(CpuState.A[7], kReturn);
  // A PC that is not just past a stub word makes the entry point raise the illegal-instruction
  // vector before the drive is asked anything.
  SetPcAddress(0x20002);
  ResetLastExceptionVector();
  drivers_->DirOpen();
  EXPECT_EQ(LastExceptionVector(), kVectorIllegal);
  EXPECT_TRUE(calls_.log.empty()) << Log();
}

// ---- Open ------------------------------------------------------------------------------------

TEST_F(NativeDriversTest, OpenByDriveNumberAndAccessMode) {
  // Each case gives the drive number, the access mode, whether slot 0 holds a drive, the scripted
  // OpenFile result and write lock, and then the QDOS result and the drive log expected.
  struct Case {
    const char* what;
    uint8_t drive;
    uint8_t mode;
    bool mounted;
    int32_t openResult;
    int32_t writeLock;
    int32_t expected;
    const char* log;
  };
  const Case cases[] = {
      {"old exclusive", 1, 0, true, 0, 0, 0, "open x existing; "},
      {"old shared", 1, 1, true, 0, 0, 0, "open x existing read-only; "},
      {"new exclusive", 1, 2, true, 0, 0, 0, "open x create; "},
      {"new overwrite", 1, 3, true, 0, 0, 0, "open x existing create overwrite; "},
      {"directory", 1, 4, true, 0, 0, 0, "directory 'x'; "},
      {"delete", 1, 0xFF, true, 0, 0, 0, "delete x; "},
      {"empty slot", 1, 0, false, 0, 0, QdosNotFound, ""},
      {"drive 9", 9, 0, true, 0, 0, QdosNotFound, ""},
      {"drive 0", 0, 0, true, 0, 0, QdosNotFound, ""},
      {"mode 5", 1, 5, true, 0, 0, QdosBadParameter, ""},
      {"mode 127", 1, 127, true, 0, 0, QdosBadParameter, ""},
      {"directory by mode 2", 1, 2, true, ResultIsDirectory, 0, QdosAlreadyExists, "open x create; "},
      {"directory by mode 3", 1, 3, true, ResultIsDirectory, 0, QdosInUse, "open x existing create overwrite; "},
      {"directory by mode 0", 1, 0, true, ResultIsDirectory, 0, 0, "open x existing; directory 'x'; "},
      {"directory by mode 1", 1, 1, true, ResultIsDirectory, 0, 0, "open x existing read-only; directory 'x'; "},
      {"write-locked new", 1, 2, true, 0, ResultReadOnly, QdosReadOnly, ""},
      {"write-locked overwrite", 1, 3, true, 0, kHostWriteProtect, QdosReadOnly, ""},
      {"write-locked old", 1, 0, true, 0, ResultReadOnly, 0, "open x existing; "},
      {"write-locked delete", 1, 0xFF, true, 0, ResultReadOnly, QdosReadOnly, ""},
      {"not found", 1, 0, true, kHostFileNotFound, 0, QdosNotFound, "open x existing; "},
      {"in use", 1, 0, true, kHostSharingViolation, 0, QdosInUse, "open x existing; "},
  };
  Install();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    calls_ = Calls();
    calls_.openResult = c.openResult;
    // Each case starts with slot 0 emptied, so "empty slot" finds no drive and every mounted case
    // gets a fresh drive and log.
    drivers_->UnmountSlot(0);
    if (c.mounted) Mount()->WriteLock = c.writeLock;
    EXPECT_EQ(Open(c.drive, c.mode, "x"), c.expected);
    EXPECT_EQ(Log(), c.log);
    // Only successful opens in modes 0..4 leave the bound marker. Delete (0xFF) succeeds without
    // binding a channel.
    const bool bound = c.expected == 0 && c.mode <= 4;
    EXPECT_EQ(Peek32(kChannel + 0x5E), bound ? kBoundMarker : 0u);
  }
  EXPECT_TRUE(messages_.Messages().empty());
}

// Medium names longer than ten characters are cut in the definition at +0x16 ("GAMES DISK 2"
// becomes "GAMES DISK"), while the drive's Label keeps the full text.
TEST_F(NativeDriversTest, OpenCopiesTheMediumNameAndClearsTheDirectoryNameWithoutSubdirs) {
  Install();
  Mount();
  drivers_->SetMediumName(0, "GAMES DISK 2");
  ASSERT_EQ(Open(1, 0, "x"), 0);
  EXPECT_EQ(PeekText(kDefinition + 0x16, 10), "GAMES DISK");
  EXPECT_EQ(drivers_->Drive(0)->Label, "GAMES DISK 2");

  // With Subdirs on, a directory open passes the name on. With it off, the drive is asked for the
  // empty name, so it lists from the top.
  config_.Subdirs = true;
  ASSERT_EQ(Open(1, 4, "games_"), 0);
  config_.Subdirs = false;
  ASSERT_EQ(Open(1, 4, "games_"), 0);
  EXPECT_EQ(Log(), "open x existing; directory 'games_'; directory ''; ");
}

TEST_F(NativeDriversTest, UnknownOpenFailuresAreReportedAndNeverSucceed) {
  Install();
  Mount();
  // 12345 is 0x3039. Unmapped results become bad medium and are reported with their hex value,
  // never as success.
  calls_.openResult = 12345;
  EXPECT_EQ(Open(1, 0, "x"), QdosBadMedium);
  EXPECT_THAT(messages_.Messages(), ElementsAre("unidentified (0x3039)"));

  messages_.Clear();
  // The missing-folder result maps to not found and produces a message naming the 1-based slot.
  // The channel remains unbound.
  calls_.openResult = ResultSlotDirMissing;
  EXPECT_EQ(Open(1, 2, "x"), QdosNotFound);
  ASSERT_EQ(messages_.Messages().size(), 1u);
  EXPECT_NE(messages_.Messages()[0].find("Directory attached to MDV SLOT 1 doesn't exist"), std::string::npos);
  EXPECT_EQ(Peek32(kChannel + 0x5E), 0u);
}

TEST_F(NativeDriversTest, BadChannelAddressesAreRefused) {
  Install();
  Mount();
  // An address below 0x20000, an odd one, and one four bytes under 0x40000 are each refused by
  // both open and I/O, with one message per call and no call reaching the drive.
  for (uint32_t address : {0x1FFFEu, 0x31001u, 0x3FFFCu}) {
    SCOPED_TRACE(address);
    messages_.Clear();
    MakeChannel(1, 0, "x");
    EXPECT_EQ(Call(1, address), QdosOverflow);
    EXPECT_EQ(Call(0, address, 3), QdosBadMedium);
    EXPECT_THAT(messages_.Messages(), ElementsAre("bad channel block address", "bad channel block address"));
  }
  EXPECT_TRUE(calls_.log.empty()) << Log();
}

// ---- I/O and close ---------------------------------------------------------------------------

TEST_F(NativeDriversTest, DirectoryChannelsRefuseEveryWrite) {
  Install();
  Mount();
  ASSERT_EQ(Open(1, 4, ""), 0);
  // Each of these operation codes on a directory channel returns bad parameter before the file
  // sees it. Operation 3 below is passed through and logged.
  for (uint32_t op : {0x05u, 0x07u, 0x46u, 0x49u, 0x4Au, 0x4Bu, 0x4Du}) {
    EXPECT_EQ(Call(0, kChannel, op), QdosBadParameter) << op;
  }
  EXPECT_EQ(Call(0, kChannel, 0x03), 0);
  EXPECT_EQ(Log(), "directory ''; io 3; ");
}

TEST_F(NativeDriversTest, IoNeedsABoundChannelOrAFreshSharedOne) {
  Install();
  Mount();
  // Exclusive channel QDOS never let us open: refused.
  MakeChannel(1, 0, "x");
  // An unbound channel opened in exclusive mode is not opened on demand; I/O on it fails as bad
  // medium.
  EXPECT_EQ(Call(0, kChannel, 1), QdosBadMedium);
  // A second shared open QDOS made by itself: opened by name, read only, then served.
  MakeChannel(1, 1, "shared");
  // A shared-mode channel that was never opened through us, with this long word set, is opened by
  // name as read-only on its first I/O and then bound.
  Poke32(kChannel + 0x20, 0x40);
  EXPECT_EQ(Call(0, kChannel, 1), 0);
  EXPECT_EQ(Peek32(kChannel + 0x5E), kBoundMarker);
  EXPECT_EQ(Log(), "open shared existing read-only; io 1; ");
}

TEST_F(NativeDriversTest, IoResultsAreMappedAndUnknownOnesNeverSucceed) {
  Install();
  Mount();
  ASSERT_EQ(Open(1, 0, "x"), 0);
  calls_.ioResult = ResultEndOfFile;
  EXPECT_EQ(Call(0, kChannel, 3), QdosEndOfFile);
  calls_.ioResult = kHostDiskFull;
  EXPECT_EQ(Call(0, kChannel, 7), QdosDriveFull);
  calls_.ioResult = 4242;
  // 4242 is 0x1092. Three failing calls in a row leave one message, since repeats of the same
  // unidentified code are not reported again.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Call(0, kChannel, 7), QdosBadMedium);
  EXPECT_THAT(messages_.Messages(), ElementsAre("unidentified (0x1092)")) << "reported once a minute";
}

TEST_F(NativeDriversTest, CloseKeepsOrDropsTheFileAndReleasesTheChannel) {
  Install();
  Mount();
  OpenFileTable& files = drivers_->Files();
  for (bool release : {false, true}) {
    SCOPED_TRACE(release);
    calls_.releaseAnswer = release;
    ASSERT_EQ(Open(1, 0, "x"), 0);
    // The file id sits at 0x5A and its serial at 0x62 in the channel block. Both are read before
    // close so the table can be checked afterwards.
    const uint32_t id = Peek32(kChannel + 0x5A);
    EXPECT_EQ(Call(2), 0);
    EXPECT_EQ(Peek32(kChannel + 0x5E), 0u);
    // Close decrements the definition's open-file count, which MakeChannel set to 1.
    EXPECT_EQ(Bus.Base[kDefinition + 0x22], 0) << "open-file count";
    EXPECT_EQ(files.IsRetained(id), !release);
    EXPECT_EQ(files.Lookup(id, Peek32(kChannel + 0x62)) != nullptr, !release);
  }
  // Directory channels are always dropped.
  ASSERT_EQ(Open(1, 4, ""), 0);
  const uint32_t id = Peek32(kChannel + 0x5A);
  EXPECT_EQ(Call(2), 0);
  EXPECT_EQ(files.Lookup(id, Peek32(kChannel + 0x62)), nullptr);
  // A channel that was never bound: -16, and nothing of ours is touched.
  MakeChannel(1, 0, "x");
  // Closing a channel that was never bound returns bad medium without touching the file table.
  EXPECT_EQ(Call(2), QdosBadMedium);
}

TEST_F(NativeDriversTest, SlavingHandsBackA2InA0) {
  Install();
  CpuState.A[2] = 0x12345;
  // Slaving only copies A2 into A0. Channel address 0 is enough because no channel is read.
  Call(3, 0);
  EXPECT_EQ(CpuState.A[0], 0x12345u);
}

// ---- Format ----------------------------------------------------------------------------------

TEST_F(NativeDriversTest, FormatSetsTheNameAndCapsTheSectorCounts) {
  Install();
  Mount();
  // The format name is a QDOS string in the buffer. The five-character drive prefix is skipped, so
  // the medium is named "volume".
  Poke16(kBuffer, 11);
  PokeText(kBuffer + 2, "FLP1_volume");
  auto format = [&](uint8_t drive) {
    CpuState.D[1] = drive;
    return Call(4, 0);
  };
  // The good count of 40000 comes back in D1 as 30000, while the total of 29999 is returned in D2
  // unchanged.
  calls_.formatGood = 40000;
  calls_.formatTotal = 29999;
  EXPECT_EQ(format(1), 0);
  EXPECT_EQ(CpuState.D[1], 30000u);
  EXPECT_EQ(CpuState.D[2], 29999u);
  EXPECT_EQ(Log(), "format volume    ; ");
  EXPECT_EQ(drivers_->Drive(0)->Label, "volume");

  // Drive 2 is slot 1, which is empty here. Drive 9 has no slot.
  EXPECT_EQ(format(2), QdosNotFound) << "empty slot";
  EXPECT_EQ(format(9), QdosNotFound);

  ASSERT_EQ(Open(1, 0, "x"), 0);
  EXPECT_EQ(format(1), QdosInUse) << "a file is open";
  EXPECT_EQ(Call(2), 0);

  // A refused format maps to read-only and keeps the drive mounted. A write error maps to bad
  // medium and unmounts the slot.
  calls_.formatResult = ResultFormatRefused;
  EXPECT_EQ(format(1), QdosReadOnly);
  EXPECT_NE(drivers_->Drive(0), nullptr) << "a refused format leaves the drive";
  calls_.formatResult = ResultWriteError;
  EXPECT_EQ(format(1), QdosBadMedium);
  EXPECT_EQ(drivers_->Drive(0), nullptr) << "a failed format unmounts";
}

// ---- Slots -----------------------------------------------------------------------------------

TEST_F(NativeDriversTest, MountingReplacesAndRefusesAsItShould) {
  Install();
  // Mounting again into an occupied slot replaces its drive and closes that drive's open file, so
  // the table size drops from 1 to 0.
  Mount();
  ASSERT_EQ(Open(1, 0, "x"), 0);
  EXPECT_EQ(drivers_->Files().Size(), 1u);
  Mount();
  EXPECT_EQ(drivers_->Files().Size(), 0u) << "the old drive's files are closed";

  // One image file cannot be writable in two slots.
  auto first = std::make_unique<FakeDrive>(1, calls_);
  // Identity {1, 99} can be writable in only one slot. The second mount is refused and slot 2
  // stays empty, while {1, 100} is accepted.
  first->identity = ImageFileIdentity{1, 99};
  EXPECT_TRUE(drivers_->MountDrive(1, std::move(first)));
  auto second = std::make_unique<FakeDrive>(2, calls_);
  second->identity = ImageFileIdentity{1, 99};
  EXPECT_FALSE(drivers_->MountDrive(2, std::move(second)));
  EXPECT_EQ(drivers_->Drive(2), nullptr);
  auto other = std::make_unique<FakeDrive>(2, calls_);
  other->identity = ImageFileIdentity{1, 100};
  EXPECT_TRUE(drivers_->MountDrive(2, std::move(other)));
}

TEST_F(NativeDriversTest, SlotLinesMountFoldersAndEmptySlots) {
  // ApplySlotLine and DescribeSlot number slots from 1, and Drive from 0: line slot 3 is Drive(2).
  // Slot 9 is out of range.
  EXPECT_TRUE(drivers_->ApplySlotLine(3, "/some/folder"));
  EXPECT_EQ(mounted_, std::vector<std::string>{"/some/folder"});
  EXPECT_EQ(drivers_->DescribeSlot(3), "fake");
  EXPECT_FALSE(drivers_->ApplySlotLine(3, "empty"));
  EXPECT_EQ(drivers_->Drive(2), nullptr);
  EXPECT_FALSE(drivers_->ApplySlotLine(4, "MDV:/x/y.mdv"));
  EXPECT_FALSE(drivers_->ApplySlotLine(9, "/x"));
  // SlotLines is indexed from 0, so entries 0 and 7 mount Drive(0) and Drive(7).
  config_.SlotLines[0] = "/first";
  config_.SlotLines[7] = "/last";
  drivers_->ApplyConfiguredSlots();
  EXPECT_NE(drivers_->Drive(0), nullptr);
  EXPECT_NE(drivers_->Drive(7), nullptr);
}

// Every "SLOT" value empties the slot before it mounts anything, so a mount that fails leaves
// the slot empty, never holding the previous drive. Media whose files cannot be mounted keep
// their line exactly as read for saving.
TEST_F(NativeDriversTest, SlotLinesEmptyTheSlotFirstAndKeepLinesOfMediaThatCannotBeMounted) {
  struct Case {
    const char* value;
    bool accepted;
    bool mounted;
    const char* description;  // what a saved configuration names
  };
  const Case cases[] = {
      {"/some/folder", true, true, "fake"},
      {"/refused/folder", false, false, ""},
      {"Empty", false, false, ""},
      {"QXL:/disks/big.win", false, false, "QXL:/disks/big.win"},
      {"pak:/games/pack.qlpak", false, false, "pak:/games/pack.qlpak"},
      {"MDV:/carts/psion.mdv", false, false, "MDV:/carts/psion.mdv"},
      {"IMG:/floppies/missing.img", false, false, "IMG:/floppies/missing.img"},
      // A host floppy drive is bound at once and read on first use.
      {"DISK_A", true, false, "DISK_A"},
      {"disk_b", true, false, "DISK_B"},
  };
  // This hook refuses "/refused/folder" without mounting, so that case shows the slot emptied by a
  // failed mount.
  drivers_->SetHostFolderMount([this](IDriveSlots& slots, int slot, const std::string& path) {
    mounted_.push_back(path);
    return path != "/refused/folder" && slots.MountDrive(slot, std::make_unique<FakeDrive>(slot, calls_));
  });
  Install();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Each case puts a drive in 0-based slot 4 with a file held open on drive 5, which is the same
    // slot as line slot 5, and then applies the line.
    Mount(4);
    MakeChannel(5, 0, "held");
    ASSERT_EQ(Call(1), 0);
    EXPECT_EQ(drivers_->ApplySlotLine(5, c.value), c.accepted);
    EXPECT_EQ(drivers_->Drive(4) != nullptr, c.mounted);
    EXPECT_FALSE(drivers_->Files().AnyHandleOpen(4)) << "the previous drive's files are closed";
    EXPECT_EQ(drivers_->DescribeSlot(5), c.description);
  }
  // A drive mounted later replaces the kept line; emptying the slot forgets it.
  drivers_->ApplySlotLine(5, "MDV:/carts/psion.mdv");
  Mount(4);
  EXPECT_EQ(drivers_->DescribeSlot(5), "fake");
  drivers_->ApplySlotLine(5, "MDV:/carts/psion.mdv");
  drivers_->UnmountSlot(4);
  EXPECT_EQ(drivers_->DescribeSlot(5), "");
  EXPECT_EQ(drivers_->NativeFloppy(4), -1);
}

// Mounting a drive changes the configuration: saving is then worth it.
TEST_F(NativeDriversTest, MountingMarksTheConfigurationModified) {
  config_.Modified = false;
  // Mounting through MountDrive sets config_.Modified even without any slot line.
  Mount(2);
  EXPECT_TRUE(config_.Modified);
}

// Formatting waits while a microdrive motor runs or while the drive used last still shows its
// activity; another slot may be formatted meanwhile.
TEST_F(NativeDriversTest, FormatIsRefusedWhileAMotorRunsOrTheDriveIsStillActive) {
  Install();
  Mount(0);
  Mount(1);
  Poke16(kBuffer, 11);
  PokeText(kBuffer + 2, "FLP1_volume");
  CNativeDrivers::MotorState motors;
  // The drivers ask this query for motor state on each format. The lambda captures `motors` by
  // reference, so each case takes effect at once.
  drivers_->SetMotorStateQuery([&motors] { return motors; });
  ASSERT_EQ(Open(1, 0, "x"), 0);  // slot 1 is the drive used last
  ASSERT_EQ(Call(2), 0);
  struct Case {
    bool microdriveRunning;
    bool activityShown;
    uint8_t drive;
    int32_t result;
  };
  // A running microdrive blocks format on both drives. Shown activity blocks only drive 1, the one
  // used last, so drive 2 formats.
  const Case cases[] = {
      {false, false, 1, 0},
      {true, false, 1, QdosInUse},
      {true, false, 2, QdosInUse},
      {false, true, 1, QdosInUse},
      {false, true, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.microdriveRunning << c.activityShown << int{c.drive});
    motors = {c.microdriveRunning, c.activityShown};
    CpuState.D[1] = c.drive;
    EXPECT_EQ(Call(4, 0), c.result);
  }
}

TEST_F(NativeDriversTest, ThePaneSeesWhatEachSlotHolds) {
  // The pane reads slots from 0: Slot(1) is line slot 2, whose DISK_B line gives floppy letter 'B'
  // without a mounted drive.
  CDriveSlotContents contents(*drivers_);
  Mount(0);
  drivers_->SetMediumName(0, "work");
  drivers_->ApplySlotLine(2, "DISK_B");
  const SlotContent first = contents.Slot(0);
  EXPECT_TRUE(first.hasDrive);
  EXPECT_EQ(first.mediumName, "work");
  EXPECT_EQ(first.floppyLetter, 0);
  const SlotContent second = contents.Slot(1);
  EXPECT_FALSE(second.hasDrive);
  EXPECT_EQ(second.floppyLetter, 'B');
  EXPECT_EQ(drivers_->DescribeSlot(2), "DISK_B");
  EXPECT_FALSE(contents.Slot(7).hasDrive);
  EXPECT_FALSE(contents.Slot(8).hasDrive);
}

// ---- Result mapping and the file table --------------------------------------------------------

TEST(MapHostResultTest, EveryKnownResultAndTheUnknown) {
  // Each known host or internal result has its QDOS code. Every unknown one maps to -16 (bad
  // medium) and clears the flag.
  struct Case {
    int32_t result;
    int32_t qdos;
    bool known;
  };
  const Case cases[] = {
      {0, 0, true},
      {kHostFileNotFound, -7, true},
      {kHostTooManyOpenFiles, -6, true},
      {36, -6, true},
      {kHostAccessDenied, -9, true},
      {kHostSharingViolation, -9, true},
      {kHostLockViolation, -9, true},
      {108, -9, true},
      {kHostDirectoryNotEmpty, -9, true},
      {kHostBusy, -9, true},
      {kHostWriteProtect, -20, true},
      {kHostNotReady, -16, true},
      {kHostWriteFault, -16, true},
      {107, -16, true},
      {110, -16, true},
      {1126, -16, true},
      {1127, -16, true},
      {1128, -16, true},
      {1392, -16, true},
      {1393, -16, true},
      {1785, -16, true},
      {kHostHandleEof, -10, true},
      {kHostFileExists, -8, true},
      {kHostAlreadyExists, -8, true},
      {kHostDiskFull, -11, true},
      {ResultIsDirectory, -15, true},
      {ResultDiskNotFound, -7, true},
      {ResultReadError, -16, true},
      {ResultWriteError, -16, true},
      {ResultFloppyChanged, -16, true},
      {ResultFloppyRemoved, -16, true},
      {ResultReadOnly, -20, true},
      {ResultArchiveReadError, -16, true},
      {ResultEndOfFile, -10, true},
      {QdosBadName, -12, true},
      {QdosBadLine, -21, true},
      // Unknown: never success.
      {kHostPathNotFound, -16, false},
      {ResultOutOfMemory, -16, false},
      {ResultAssertion, -16, false},
      {kHostErrnoFlag | 71, -16, false},
      {-22, -16, false},
      {1, -16, false},
  };
  for (const Case& c : cases) {
    // `known` starts as the opposite of the expected value, so the check shows that MapHostResult
    // wrote the flag.
    bool known = !c.known;
    EXPECT_EQ(MapHostResult(c.result, &known), c.qdos) << c.result;
    EXPECT_EQ(known, c.known) << c.result;
  }
}

// Minimal QFile whose discard answer and reopen failure are read through pointers, so that a test
// can change them while the file sits in the table.
class TableFile : public QFile {
 public:
  TableFile(int slot, bool* discard, bool* reopenFails = nullptr)
      : QFile(slot), discard_(discard), reopenFails_(reopenFails) {
    HandleOpen = true;
  }
  int32_t Reopen() override {
    if (reopenFails_ && *reopenFails_) return kHostFileNotFound;
    HandleOpen = true;
    return 0;
  }
  int32_t CloseHandle() override {
    HandleOpen = false;
    return 0;
  }
  int32_t DoIo(IDriveContext&, uint32_t, uint32_t) override { return 0; }
  bool CanDiscard() override { return *discard_; }

 private:
  bool* discard_;
  bool* reopenFails_;
};

TEST(OpenFileTableTest, RetainedFilesGoWhenTheyMayOrWhenTheTableIsFull) {
  OpenFileTable table(30);
  // The clock is fixed at 1000, so only counts and discard answers decide what leaves the table.
  table.SetClock([] { return uint64_t{1000}; });
  bool keep = false, drop = true;
  std::vector<uint32_t> ids;
  for (int i = 0; i < 21; ++i) {
    uint32_t id = 0;
    // Even i files may be discarded and odd i files may not. Out of 21 that is 11 discardable and
    // 10 kept, all released as retained.
    ASSERT_EQ(table.AddFile(std::make_unique<TableFile>(0, i % 2 ? &keep : &drop), id), 0);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 0) << "identifiers are unique";
    ids.push_back(id);
    table.ReleaseFile(id, true);
  }
  EXPECT_EQ(table.RetainedCount(), 21u);
  uint32_t id = 0;
  ASSERT_EQ(table.AddFile(std::make_unique<TableFile>(0, &keep), id), 0);
  // The 22nd add finds more than 20 retained and removes the 11 discardable ones. The table is
  // left with 10 retained and the new open file, 11 in all.
  EXPECT_EQ(table.RetainedCount(), 10u) << "more than 20 kept: the discardable ones went";
  EXPECT_EQ(table.Size(), 11u);

  // Full: kept files make room, open ones never do.
  while (table.Size() < 30) ASSERT_EQ(table.AddFile(std::make_unique<TableFile>(1, &keep), id), 0);
  // With 30 entries, one retained file is removed to make room. Retained drops from 10 to 9 while
  // the size stays at 30.
  ASSERT_EQ(table.AddFile(std::make_unique<TableFile>(1, &keep), id), 0);
  EXPECT_EQ(table.Size(), 30u);
  EXPECT_EQ(table.RetainedCount(), 9u);
  // Slot 0 held the 9 retained files and the open one from the 22nd add. Removing them leaves 20
  // open slot-1 files, so once ten more are added nothing can be removed and the next add fails.
  table.CloseFilesOfSlot(0);
  while (table.Size() < 30) ASSERT_EQ(table.AddFile(std::make_unique<TableFile>(1, &keep), id), 0);
  EXPECT_EQ(table.AddFile(std::make_unique<TableFile>(1, &keep), id), ResultOutOfMemory);
}

// A program that opens and closes files in a loop keeps only a bounded number of closed
// files, even when none of them may be discarded yet.
TEST(OpenFileTableTest, ClosedFilesKeptAreBounded) {
  OpenFileTable table;
  bool keep = false;
  for (int i = 0; i < 1000; ++i) {
    uint32_t id = 0;
    ASSERT_EQ(table.AddFile(std::make_unique<TableFile>(0, &keep), id), 0);
    // Releasing with true keeps each closed file, and none may be discarded, so only the retained
    // limit keeps the table from growing.
    table.ReleaseFile(id, true);
    ASSERT_LE(table.RetainedCount(), OpenFileTable::kMaxRetained);
  }
  EXPECT_LE(table.Size(), OpenFileTable::kMaxRetained);
}

TEST(OpenFileTableTest, FindingChecksTheSerialAndReopensClosedHandles) {
  OpenFileTable table;
  bool discard = true, reopenFails = false;
  uint32_t id = 0;
  auto file = std::make_unique<TableFile>(2, &discard, &reopenFails);
  TableFile* raw = file.get();
  ASSERT_EQ(table.AddFile(std::move(file), id), 0);
  // Lookup needs both the id and the serial. A stale serial or a wrong id gives null.
  EXPECT_EQ(table.FindFile(id, raw->Serial), raw);
  EXPECT_EQ(table.FindFile(id, raw->Serial + 1), nullptr);
  EXPECT_EQ(table.FindFile(id + 1, raw->Serial), nullptr);
  EXPECT_TRUE(table.AnyHandleOpen(2));
  raw->CloseHandle();
  EXPECT_FALSE(table.AnyHandleOpen(2));
  // Finding a file whose handle was closed reopens it, so AnyHandleOpen would be true again.
  EXPECT_EQ(table.FindFile(id, raw->Serial), raw);
  EXPECT_TRUE(raw->HandleOpen);
  raw->CloseHandle();
  reopenFails = true;
  const uint32_t serial = raw->Serial;
  EXPECT_EQ(table.FindFile(id, serial), nullptr);
  // When the reopen fails, FindFile returns null and removes the entry, which leaves the table
  // empty.
  EXPECT_EQ(table.Size(), 0u) << "a file that cannot be reopened leaves the table";
}

}  // namespace
}  // namespace tarvel

// The RAM disk's driver on a bare QL memory map: its installation into a made-up QDOS, the
// refusals of its host calls, FORMAT's sizes as QDOS passes them, opens by drive number and
// access mode, and I/O on a channel whose file has gone.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/recording_message_host.h"
#include "config/config.h"
#include "cpu/cpu_host.h"
#include "cpu/exceptions.h"
#include "cpu/memory.h"
#include "filesys/native_drivers.h"
#include "filesys/ram/ram_disk.h"
#include "machine/machine_flags.h"
#include "machine/ql_machine.h"
#include "support/byte_order.h"
#include "support/messages.h"

namespace tarvel {
namespace {

// The system variables of the made-up QDOS. The word at +0x48 must point at the RAM disk's
// linkage, and +0x100 is the table that MakeChannel fills.
constexpr uint32_t kSysvars = 0x28000;
// The two channel blocks are 0x200 apart, so MakeChannel's clearing of 0xA0 bytes in one never
// touches the other.
constexpr uint32_t kChannel = 0x31000;
constexpr uint32_t kSecondChannel = 0x31200;
constexpr uint32_t kDefinition = 0x31800;
constexpr uint32_t kText = 0x32000;
// Call pushes a return address at kStack - 4 and expects A7 to be back at kStack afterwards.
constexpr uint32_t kStack = 0x3F000;
// A made-up return address. Call checks that PC ends up here, as it would after an RTS.
constexpr uint32_t kReturn = 0x12340;

class RamDiskDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The global flags are reset here and again in TearDown, so one test's flags cannot reach
    // another.
    MachineFlags = MachineFlagsRecord();
    SetMessageHost(&messages_);
    MemoryLayout layout;
    ASSERT_EQ(memory_.Start(layout), 0);
    config_.SetDefaults();
    // Runs the code in supervisor mode, as QDOS calls drivers.
    CpuState.S = true;
    CpuState.A[7] = kStack;
    drivers_ = std::make_unique<CNativeDrivers>(config_);
    ASSERT_EQ(drivers_->AllocateFileTables(), 0);
    ASSERT_EQ(drivers_->CreateRamDisk(), 0);
    drivers_->InstallDrivers("", "", "ram");
  }
  void TearDown() override {
    // The drivers are released before memory_ is stopped, the reverse of the order in SetUp.
    drivers_.reset();
    memory_.Stop();
    SetMessageHost(nullptr);
    MachineFlags = MachineFlagsRecord();
  }
  CRamDisk& Ram() { return drivers_->RamDisk(); }

  // Big-endian accesses at offsets into the emulated memory, as the 68000 sees it.
  static void Poke32(uint32_t a, uint32_t v) { StoreBig32(Bus.Base + a, v); }
  static void Poke16(uint32_t a, uint16_t v) { StoreBig16(Bus.Base + a, v); }
  static uint32_t Peek32(uint32_t a) { return LoadBig32(Bus.Base + a); }
  static uint16_t Peek16(uint32_t a) { return LoadBig16(Bus.Base + a); }
  static void PokeText(uint32_t a, const std::string& text) { std::copy(text.begin(), text.end(), Bus.Base + a); }
  // A QDOS string: a 16-bit length followed by the bytes, with no terminator.
  static void PokeString(uint32_t a, const std::string& text) {
    Poke16(a, static_cast<uint16_t>(text.size()));
    PokeText(a + 2, text);
  }

  // A channel block as QDOS fills it before calling the open routine, with its physical
  // definition (drive number) in QDOS's table.
  void MakeChannel(uint8_t drive, int8_t mode, const std::string& name, uint32_t channel = kChannel) {
    // The block is cleared so that no field from an earlier case stays behind.
    std::fill(Bus.Base + channel, Bus.Base + channel + 0xA0, uint8_t{0});
    // The access mode goes at 0x1C and 3 at 0x1D. Entry 3 of the table at +0x100 then points at
    // kDefinition, whose byte at 0x14 is the drive number.
    Bus.Base[channel + 0x1C] = static_cast<uint8_t>(mode);
    Bus.Base[channel + 0x1D] = 3;
    PokeString(channel + 0x32, name);
    Poke32(kSysvars + 0x100 + 4 * 3, kDefinition);
    Bus.Base[kDefinition + 0x14] = drive;
    Bus.Base[kDefinition + 0x22] = 1;
  }

  // Calls entry point `index` (0 I/O, 1 open, 2 close, 3 slaving, 4 format) as QDOS does.
  int32_t Call(int index, uint32_t a0 = kChannel, uint32_t d0 = 0, uint32_t a1 = kDefinition) {
    CpuState.A[7] = kStack - 4;
    Poke32(CpuState.A[7], kReturn);
    CpuState.A[0] = a0;
    CpuState.A[1] = a1;
    CpuState.D[0] = d0;
    // PC is set to the word after stub `index`, where execution would be once the stub's opcode
    // had run. For an open (index 1) this gives kRamStubBase + 4.
    SetPcAddress(kRamStubBase + 2u * static_cast<uint32_t>(index) + 2);
    switch (index) {
      case 0: Ram().Io(); break;
      case 1: Ram().Open(); break;
      case 2: Ram().Close(); break;
      case 3: Ram().Slave(); break;
      case 4: Ram().Format(); break;
    }
    // Every entry point must pop the return address itself, leaving PC at kReturn and A7 at
    // kStack.
    EXPECT_EQ(PcAddress(), kReturn) << "returns as an RTS would";
    EXPECT_EQ(CpuState.A[7], kStack);
    return static_cast<int32_t>(CpuState.D[0]);
  }
  int32_t Open(uint8_t drive, int8_t mode, const std::string& name, uint32_t channel = kChannel) {
    MakeChannel(drive, mode, name, channel);
    return Call(1, channel);
  }
  // For FORMAT, the name is a QDOS string passed in A1, the drive number is in D1, and A0 is 0.
  int32_t Format(uint8_t drive, const std::string& name) {
    PokeString(kText, name);
    CpuState.D[1] = drive;
    return Call(4, 0, 0, kText);
  }

  CQlMemoryComponent memory_;
  CConfig config_;
  CRecordingMessageHost messages_{true};
  std::unique_ptr<CNativeDrivers> drivers_;
};

TEST_F(RamDiskDriverTest, InstallationLinksItsOwnDriverAndStubs) {
  // There are five stubs, each 2 bytes long, with opcodes 0xAAC1 to 0xAAC5, one for each entry
  // point.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Peek16(kRamStubBase + 2 * i), 0xAAC1 + i);
  EXPECT_EQ(Peek32(kSysvars + 0x48), kRamDiskLinkage);
  // The linkage points at stubs 0 to 3 (I/O, open, close, slaving) from 0x04 onwards, and at stub
  // 4 (format) from 0x1C. Its name follows, with length 3 at 0x24 and the text at 0x26.
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(Peek32(kRamDiskLinkage + 0x04 + 4 * i), kRamStubBase + 2 * i);
  EXPECT_EQ(Peek32(kRamDiskLinkage + 0x1C), kRamStubBase + 8);
  EXPECT_EQ(Peek16(kRamDiskLinkage + 0x24), 3);
  EXPECT_EQ(std::string(Bus.Base + kRamDiskLinkage + 0x26, Bus.Base + kRamDiskLinkage + 0x29), "RAM");
  EXPECT_EQ(Ram().InstalledName(), "RAM");
  EXPECT_EQ(Ram().DirectoryDriverNames(), std::vector<std::string>{"RAM"});
  // The RAM disk names itself as a directory driver, but it is kept out of the slot drivers' list.
  for (const std::string& name : drivers_->DirectoryDriverNames()) EXPECT_NE(name, "RAM") << "RAM names no slot";
}

// Every entry point runs only from its own stub, on a linked RAM disk that is configured.
TEST_F(RamDiskDriverTest, EntryPointsRefuseWhenNotEnteredFromTheirStubOrNotConfigured) {
  struct Case {
    const char* what;
    uint32_t pc;
    bool configured;
    bool linked;
  };
  // Each case breaks exactly one condition: a PC other than the open stub's kRamStubBase + 4, the
  // directory driver's open stub, HasRamDisk off, or an empty installed name. Both flags are set
  // on every pass, so no case inherits the one before it.
  for (const Case& c : {Case{"another address", 0x20002, true, true}, Case{"the directory driver's stub", kDirStubBase + 4, true, true},
                        Case{"not configured", kRamStubBase + 4, false, true},
                        Case{"not linked", kRamStubBase + 4, true, false}}) {
    SCOPED_TRACE(c.what);
    config_.HasRamDisk = c.configured;
    Ram().SetInstalledName(c.linked ? "RAM" : "");
    MakeChannel(1, 2, "x");
    CpuState.A[7] = kStack - 4;
    Poke32(CpuState.A[7], kReturn);
    CpuState.A[0] = kChannel;
    CpuState.A[1] = kDefinition;
    SetPcAddress(c.pc);
    // The vector is reset so that only this open can leave kVectorIllegal behind.
    ResetLastExceptionVector();
    Ram().Open();
    EXPECT_EQ(LastExceptionVector(), kVectorIllegal);
    // A successful open would have formatted drive 1, so Formatted staying false shows the refusal
    // came before any work was done.
    EXPECT_FALSE(Ram().RamDrive(1)->Formatted) << "nothing was opened";
  }
}

// FORMAT ram1_100 gives a fixed disk of 112 sectors with D1 = D2 = 100; no size a growing one.
TEST_F(RamDiskDriverTest, FormatTakesTheSizeFromTheName) {
  struct Case {
    const char* name;
    uint8_t drive;
    int32_t result;
    uint32_t reported;  // D1 and D2
    uint32_t fixed;
  };
  // Traced cases: 100 sectors becomes 112, the next multiple of 16, while D1 and D2 still report
  // 100. A lowercase name works. "RAM1_" and "RAM1" give a growing disk. "1x" and "-5" give a bad
  // parameter. 524289 and an overflowing number give a growing disk. Drives 0 and 9 are not found.
  for (const Case& c : {Case{"RAM1_100", 1, 0, 100, 112}, Case{"ram2_16", 2, 0, 16, 16}, Case{"RAM1_", 1, 0, 0, 0},
                        Case{"RAM1", 1, 0, 0, 0}, Case{"RAM1_1x", 1, QdosBadParameter, 0, 0},
                        Case{"RAM1_-5", 1, QdosBadParameter, 0, 0}, Case{"RAM1_524289", 1, 0, 0, 0},
                        Case{"RAM1_99999999999999999999999", 1, 0, 0, 0}, Case{"RAM9_100", 9, QdosNotFound, 0, 0},
                        Case{"RAM0_100", 0, QdosNotFound, 0, 0}}) {
    SCOPED_TRACE(c.name);
    // Each case starts from fresh, unformatted drives.
    ASSERT_EQ(drivers_->CreateRamDisk(), 0);
    // D2 is preset to 0xDEAD so the check can show that FORMAT writes it.
    CpuState.D[2] = 0xDEAD;
    EXPECT_EQ(Format(c.drive, c.name), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(CpuState.D[1], c.reported);
    EXPECT_EQ(CpuState.D[2], c.reported);
    CRamDrive* drive = Ram().RamDrive(c.drive);
    ASSERT_NE(drive, nullptr);
    EXPECT_TRUE(drive->Formatted);
    EXPECT_EQ(drive->FixedSectors, c.fixed);
  }
}

TEST_F(RamDiskDriverTest, FormatWaitsForOpenFilesOfThatDrive) {
  ASSERT_EQ(Open(1, 2, "x"), 0);
  // Drive 1 still has the channel from the open, so FORMAT is refused until Call(2) closes it.
  EXPECT_EQ(Format(1, "RAM1_32"), QdosInUse);
  EXPECT_EQ(Format(2, "RAM2_32"), 0) << "another drive";
  EXPECT_EQ(Call(2), 0);
  EXPECT_EQ(Format(1, "RAM1_32"), 0);
  EXPECT_EQ(Ram().RamDrive(1)->FixedSectors, 32u);
}

// The first open formats a growing disk; the physical definition's medium name is cleared.
TEST_F(RamDiskDriverTest, OpenByDriveNumberAndAccessMode) {
  // A non-zero medium name is planted so the test can show that the open clears it.
  Poke16(kDefinition + 0x16, 0x4142);
  ASSERT_FALSE(Ram().RamDrive(4)->Formatted);
  EXPECT_EQ(Open(4, 2, "new_file"), 0);
  EXPECT_TRUE(Ram().RamDrive(4)->Formatted);
  EXPECT_EQ(Ram().RamDrive(4)->FixedSectors, 0u);
  EXPECT_EQ(Peek16(kDefinition + 0x16), 0);
  EXPECT_EQ(Peek32(kChannel + 0x5E), kBoundMarker);
  // Both values are 64, the size of the header that comes before the file's data.
  EXPECT_EQ(Peek32(kChannel + 0x20), 64u);
  EXPECT_EQ(Peek32(kChannel + 0x24), 64u);
  EXPECT_EQ(Call(2), 0);

  struct Case {
    const char* what;
    uint8_t drive;
    int8_t mode;
    const char* name;
    int32_t result;
  };
  // Modes 0 to 3 are old, shared, new and overwrite; 4 opens a directory, -1 deletes and 5 is
  // refused. The "deleted" case comes after the delete, and new_file is gone by then.
  for (const Case& c : {Case{"old", 4, 0, "new_file", 0}, Case{"shared", 4, 1, "new_file", 0},
                        Case{"new over an old", 4, 2, "new_file", QdosAlreadyExists},
                        Case{"overwrite", 4, 3, "new_file", 0}, Case{"missing", 4, 0, "none", QdosNotFound},
                        Case{"directory", 4, 4, "", 0}, Case{"mode 5", 4, 5, "x", QdosBadParameter},
                        Case{"delete", 4, -1, "new_file", 0}, Case{"deleted", 4, 0, "new_file", QdosNotFound},
                        Case{"drive 0", 0, 0, "x", QdosNotFound}, Case{"drive 9", 9, 0, "x", QdosNotFound}}) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Open(c.drive, c.mode, c.name), c.result);
    // Only a successful, non-delete open leaves a channel to close.
    if (c.result == 0 && c.mode >= 0) {
      EXPECT_EQ(Call(2), 0);
    }
  }
  // The file table is empty, so each close released its file and no failed open kept one.
  EXPECT_EQ(Ram().Files().Size(), 0u) << "every file object went with its channel";
}

TEST_F(RamDiskDriverTest, BadChannelAddressesAreRefused) {
  MakeChannel(1, 2, "x");
  // A channel at 0x1FFFE, or at an odd address, makes open answer overflow. I/O on the same
  // address answers bad medium.
  EXPECT_EQ(Call(1, 0x1FFFE), QdosOverflow);
  EXPECT_EQ(Call(1, kChannel + 1), QdosOverflow);
  EXPECT_EQ(Call(0, 0x1FFFE), QdosBadMedium);
}

// A directory channel stays open while its (empty) directory is deleted: its I/O then finds
// no such file on the drive.
TEST_F(RamDiskDriverTest, IoOnAFileThatNoLongerExistsAnswersTransmissionError) {
  // Subdirs must be on for FS.MKDIR to turn "sub" into a directory.
  config_.Subdirs = true;
  ASSERT_EQ(Open(1, 2, "sub"), 0);
  EXPECT_EQ(Call(0, kChannel, 0x4D), 0);  // FS.MKDIR
  EXPECT_EQ(Call(2), 0);
  ASSERT_EQ(Open(1, 4, "sub", kSecondChannel), 0);
  EXPECT_EQ(Call(0, kSecondChannel, 0x00), QdosEndOfFile) << "IO.PEND on an empty directory";
  // The delete runs on the first channel while the directory channel in kSecondChannel is still
  // open.
  EXPECT_EQ(Open(1, -1, "sub"), 0);
  EXPECT_EQ(Call(0, kSecondChannel, 0x00), QdosTransmissionError);
  EXPECT_EQ(Call(2, kSecondChannel), 0);
}

// Writes reaching the root directory are refused by the block-file operations, and logged.
TEST_F(RamDiskDriverTest, WritesToTheDirectoryAreRefused) {
  // An empty name in mode 4 opens the root directory. Both operations that follow are refused.
  ASSERT_EQ(Open(1, 4, ""), 0);
  EXPECT_EQ(Call(0, kChannel, 0x05), QdosNotImplemented);
  EXPECT_EQ(Call(0, kChannel, 0x46), QdosNotImplemented);
  EXPECT_EQ(Call(2), 0);
}

}  // namespace
}  // namespace tarvel

#include "machine/machine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/recording_message_host.h"
#include "common/shared_material.h"
#include "config/config.h"
#include "cpu/cpu_state.h"
#include "cpu/exceptions.h"
#include "cpu/memory.h"
#include "cpu/run_loop.h"
#include "machine/machine_flags.h"
#include "support/errors.h"
#include "support/log.h"

namespace tarvel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Records Start, Stop and Reset of the components it stands in for, in one shared journal.
class JournalComponent : public IComponent {
 public:
  JournalComponent(std::string name, std::vector<std::string>& journal, int32_t startError = 0)
      : name_(std::move(name)), journal_(journal), startError_(startError) {}
  int32_t Start() override {
    journal_.push_back("start " + name_);
    return startError_;
  }
  int32_t Stop() override {
    journal_.push_back("stop " + name_);
    return 0;
  }
  int32_t Reset() override {
    journal_.push_back("reset " + name_);
    return 0;
  }

 private:
  std::string name_;
  std::vector<std::string>& journal_;
  int32_t startError_;
};

class CountingTimer : public ISessionTimer {
 public:
  bool Start(int periodMs) override {
    ++starts;
    period = periodMs;
    return !fail;
  }
  void Stop() override { ++stops; }
  int starts = 0, stops = 0, period = 0;
  bool fail = false;
};

class ScrollLockHost : public IHostSide {
 public:
  bool ScrollLockOn() override { return on; }
  void ToggleScrollLock() override { on = !on; }
  bool on = false;
};

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvel-machine-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    SetLogDirectory(folder_);
    FlushLog(false);
    MachineFlags = MachineFlagsRecord();
    config_.SetDefaults();
    config_.MainRom.Set(test::SharedPath("roms/js.rom").c_str(), true);
    config_.BackRom.Set("", false);
    config_.Speed = 0;
    config_.Sound = false;
    config_.FastStartup = true;
    config_.AutoStartSession = false;
    machine_ = std::make_unique<CMachine>();
    machine_->SetConfig(&config_);
    machine_->SetSessionTimer(&timer_);
    machine_->SetHostSide(&host_);
    machine_->SetDataFolder(folder_);
  }
  void TearDown() override {
    machine_.reset();
    MachineFlags = MachineFlagsRecord();
    CloseLog();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  void UseJournalChips(int32_t zxStartError = 0) {
    machine_->SetZx8302(std::make_unique<JournalComponent>("zx8302", journal_, zxStartError));
    machine_->SetBeepComponent(std::make_unique<JournalComponent>("beep", journal_));
    machine_->SetAudioOutput(std::make_unique<JournalComponent>("audio", journal_), nullptr);
  }

  std::filesystem::path WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream out(folder_ / name, std::ios::binary);
    out << bytes;
    return folder_ / name;
  }

  std::filesystem::path folder_;
  CConfig config_;
  CountingTimer timer_;
  ScrollLockHost host_;
  std::unique_ptr<CMachine> machine_;
  std::vector<std::string> journal_;
};

TEST_F(MachineTest, ComponentsStartInOrderAndStopInReverse) {
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/js.rom"));
  UseJournalChips();
  ASSERT_EQ(machine_->InitEmulator(), 0);
  // The audio output is probed once at set-up.
  EXPECT_THAT(journal_, ElementsAre("start audio", "stop audio"));
  journal_.clear();

  ASSERT_EQ(machine_->StartQL(), 0);
  EXPECT_TRUE(MachineFlags.Running);
  EXPECT_THAT(journal_, ElementsAre("start zx8302", "start beep", "start audio", "reset zx8302", "reset beep",
                                    "reset audio"));
  journal_.clear();
  machine_->StopQL();
  EXPECT_FALSE(MachineFlags.Running);
  EXPECT_THAT(journal_, ElementsAre("stop audio", "stop beep", "stop zx8302"));
  EXPECT_EQ(Bus.Base, nullptr);  // memory released with its component

  // Stopping while idle does nothing.
  journal_.clear();
  machine_->StopQL();
  EXPECT_TRUE(journal_.empty());
  EXPECT_EQ(timer_.stops, 1);
}

TEST_F(MachineTest, FailingComponentRollsBackTheOnesStartedBeforeIt) {
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/js.rom"));
  machine_->SetZx8302(std::make_unique<JournalComponent>("zx8302", journal_));
  machine_->SetBeepComponent(std::make_unique<JournalComponent>("beep", journal_, 1234));
  machine_->SetAudioOutput(std::make_unique<JournalComponent>("audio", journal_), nullptr);
  ASSERT_EQ(machine_->InitEmulator(), 0);
  journal_.clear();
  EXPECT_EQ(machine_->StartQL(), 1234);
  EXPECT_THAT(journal_, ElementsAre("start zx8302", "start beep", "stop zx8302"));
  EXPECT_FALSE(MachineFlags.Running);
  EXPECT_FALSE(MachineFlags.TimerActive);
  EXPECT_EQ(timer_.starts, 0);
  EXPECT_EQ(Bus.Base, nullptr);
}

TEST_F(MachineTest, FailingAudioOutputGivesWayToTheFallback) {
  machine_->SetAudioOutput(std::make_unique<JournalComponent>("wasapi", journal_, 5),
                           std::make_unique<JournalComponent>("fallback", journal_));
  ASSERT_EQ(machine_->InitEmulator(), 0);
  EXPECT_THAT(PendingLogText(), HasSubstr("Error 5: creating WASAPI audio renderer"));
  EXPECT_THAT(PendingLogText(), HasSubstr(" > Sound 0"));
  ASSERT_EQ(machine_->Components().Size(), 6u);
  journal_.clear();
  ASSERT_EQ(machine_->StartQL(), 0);
  EXPECT_THAT(journal_, ElementsAre("start fallback", "reset fallback"));
  machine_->StopQL();
}

// Bad ROM files: the session does not start, every component is stopped again, and the error
// is the one the user's message is made from.
TEST_F(MachineTest, BadMainRomFilesStopTheStart) {
  struct Case {
    const char* name;
    std::function<std::string()> path;
    int32_t expected;
    const char* text;
  };
  const Case cases[] = {
      {"missing", [&] { return (folder_ / "nothing.rom").string(); }, kErrMainRomNotFound,
       "Cannot find QDOS main ROM file"},
      {"empty", [&] { return WriteFile("empty.rom", "").string(); }, kErrMainRomSize,
       "Main ROM file must be between 48KB and 80KB in size"},
      {"too large", [&] { return WriteFile("big.rom", std::string(81921, 'x')).string(); }, kErrMainRomSize,
       "Main ROM file must be between 48KB and 80KB in size"},
      {"not a ROM", [&] { return WriteFile("text.rom", std::string(49152, 'A')).string(); }, kErrUnknownQdosRomType,
       "Unknown QDOS ROM type"},
      {"a directory", [&] { return folder_.string(); }, kErrIsDirectory,
       "Trying to open file, but it is a directory"},
  };
  UseJournalChips();
  ASSERT_EQ(machine_->InitEmulator(), 0);
  for (const Case& c : cases) {
    journal_.clear();
    config_.MainRom.Set(c.path().c_str(), true);
    EXPECT_EQ(machine_->StartQL(), c.expected) << c.name;
    EXPECT_FALSE(MachineFlags.Running) << c.name;
    EXPECT_EQ(Bus.Base, nullptr) << c.name;
    EXPECT_THAT(journal_, ElementsAre("start zx8302", "start beep", "start audio", "stop audio", "stop beep",
                                      "stop zx8302"))
        << c.name;
    EXPECT_EQ(ErrorText(c.expected), c.text) << c.name;
  }
  EXPECT_EQ(timer_.starts, 0);
}

class CountingDevices : public ISessionDevices {
 public:
  int32_t CreateRamDisk() override {
    ++ramDisks;
    return 0;
  }
  void DestroyRamDisk() override { --ramDisks; }
  void InitSerialPorts() override { ++openPorts; }
  void ClosePorts() override { openPorts = 0; }
  int ramDisks = 0, openPorts = 0;
};

TEST_F(MachineTest, TimerIsCreatedOnceAndItsFailureStopsTheStart) {
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/js.rom"));
  CountingDevices devices;
  machine_->SetSessionDevices(&devices);
  config_.HasRamDisk = true;
  ASSERT_EQ(machine_->InitEmulator(), 0);
  ASSERT_EQ(machine_->StartQL(), 0);
  ASSERT_EQ(machine_->StartQL(), 0);  // started twice without a stop
  EXPECT_EQ(timer_.starts - timer_.stops, 1);  // one timer runs
  EXPECT_EQ(devices.ramDisks, 1);              // and one RAM disk, ports opened once
  EXPECT_EQ(devices.openPorts, 1);
  EXPECT_EQ(timer_.period, 20);
  machine_->StopQL();
  EXPECT_EQ(timer_.starts, timer_.stops);

  EXPECT_EQ(devices.ramDisks, 0);

  timer_.fail = true;
  EXPECT_EQ(machine_->StartQL(), kErrTimerInit);
  EXPECT_FALSE(MachineFlags.Running);
  EXPECT_EQ(Bus.Base, nullptr);
  EXPECT_EQ(devices.ramDisks, 0);
  EXPECT_EQ(devices.openPorts, 0);
  machine_->SetSessionDevices(nullptr);
}

TEST_F(MachineTest, ResetPreparesTheMachine) {
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/js.rom"));
  config_.FirstKey = 2;
  host_.on = true;
  ASSERT_EQ(machine_->InitEmulator(), 0);
  ASSERT_EQ(machine_->StartQL(), 0);
  EXPECT_FALSE(host_.on);  // the QL runs with Scroll Lock off
  EXPECT_EQ(machine_->AutoKey, 2u);
  EXPECT_EQ(CpuState.A[7], 0x30000u);  // JS: supervisor stack and reset address from the ROM
  EXPECT_EQ(PcAddress(), 0x16Au);
  EXPECT_EQ(Bus.RamTop, 0x40000u);
  EXPECT_EQ(PeekWord(std::span<const uint8_t>(Bus.Base, Bus.MemoryTop), 0x16A), kHostCallFastStartup);
  EXPECT_THAT(PendingLogText(), HasSubstr(" > RTOP 40000"));
  EXPECT_THAT(PendingLogText(), HasSubstr(" > autokey 2"));
  // A second reset inside the session: Scroll Lock switched on again by the user.
  host_.on = true;
  machine_->ResetMachine();
  EXPECT_FALSE(host_.on);
  EXPECT_EQ(machine_->ScrollLockToggles, 2);
  machine_->StopQL();
  EXPECT_TRUE(host_.on);  // the host gets its Scroll Lock back
}

TEST_F(MachineTest, PatchSitesAreGuardedAndStandInsRunTheReplacedInstruction) {
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/js.rom"));
  ASSERT_EQ(machine_->InitEmulator(), 0);
  ASSERT_EQ(machine_->StartQL(), 0);
  EXPECT_FALSE(MachineFlags.RomNonStandard);
  EXPECT_FALSE(MachineFlags.RomIsMinerva);
  EXPECT_EQ(machine_->ConsoleDriverLink, 3382u);
  EXPECT_EQ(machine_->SavedConEntry, 0x0E76u);

  // The expansion-ROM step written anywhere else is an illegal instruction.
  const uint32_t program = 0x30000;
  StoreBig16(Bus.Base + program, kHostCallExpansionRomStep);
  CpuState.S = true;
  CpuState.A[7] = 0x38000;
  SetPcAddress(program);
  RunInstructions(1);
  EXPECT_EQ(PcAddress(), LoadBig32(Bus.Base + 4 * kVectorIllegal));

  // The IPC site 0 stand-in runs MOVE SR,-(A7) as the ROM would.
  CpuState.A[7] = 0x38000;
  SetPcAddress(11378);
  const uint16_t sr = GetSR();
  RunInstructions(1);
  EXPECT_EQ(PcAddress(), 11380u);
  EXPECT_EQ(CpuState.A[7], 0x38000u - 2);
  EXPECT_EQ(LoadBig16(Bus.Base + 0x38000 - 2), sr);

  // The console hook carries on in the driver's own entry.
  SetPcAddress(kConsoleHookAddress);
  RunInstructions(1);
  EXPECT_EQ(PcAddress(), 0x0E76u);
  machine_->StopQL();
}

TEST_F(MachineTest, OnePerDeskPermanentRamSurvivesSessions) {
  auto rom = WriteFile("opd.rom", std::string(32768, '\0'));
  config_.Machine = true;
  config_.OPD_MainRom[0].Set(rom.c_str(), true);
  ASSERT_EQ(machine_->InitEmulator(), 0);
  ASSERT_EQ(machine_->StartQL(), 0);
  EXPECT_TRUE(MachineFlags.RomNonStandard);
  EXPECT_EQ(config_.Speed, 1u);  // the One Per Desk runs at QL speed
  EXPECT_EQ(Bus.PageType[0], 0x41);
  std::memset(Bus.Base + kOpdPermanentRamAddress, 0x3C, kOpdPermanentRamSize);
  machine_->StopQL();
  EXPECT_EQ(std::filesystem::file_size(folder_ / kOpdPermanentRamFileName), kOpdPermanentRamSize);
  ASSERT_EQ(machine_->StartQL(), 0);
  EXPECT_EQ(Bus.Base[kOpdPermanentRamAddress + 100], 0x3C);
  machine_->StopQL();
}

// The real ROM boots far enough to initialise itself: the InitROM host call is reached, links
// the drivers and learns the QDOS version. (The SuperBASIC prompt needs the ZX8302 and IPC.)
TEST_F(MachineTest, JsRomReachesItsInitialisation) {
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/js.rom"));
  ASSERT_EQ(machine_->InitEmulator(), 0);
  ASSERT_EQ(machine_->StartQL(), 0);
  for (int i = 0; i < 400 && machine_->InitRomCount == 0; ++i) RunInstructions(10000);
  EXPECT_EQ(machine_->InitRomCount, 1);
  EXPECT_EQ(machine_->QdosVersion, "1.10");
  EXPECT_THAT(PendingLogText(), HasSubstr("InitROM"));
  EXPECT_THAT(PendingLogText(), HasSubstr("QDOS 1.10"));
  machine_->StopQL();
}

}  // namespace
}  // namespace tarvel

namespace tarvel {
namespace {

TEST_F(MachineTest, MinervaRomsReachTheirInitialisation) {
  for (const char* file : {"roms/minerva198a1.rom", "roms/minerva198j4.rom"}) {
    SCOPED_TRACE(file);
    TARVEL_REQUIRE_MATERIAL(test::SharedPath(file));
    TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/tk232.rom"));
    config_.MainRom.Set(test::SharedPath(file).c_str(), true);
    config_.BackRom.Set(test::SharedPath("roms/tk232.rom").c_str(), true);
    if (!machine_->Initialised()) {
      ASSERT_EQ(machine_->InitEmulator(), 0);
    }
    const int before = machine_->InitRomCount;
    ASSERT_EQ(machine_->StartQL(), 0);
    EXPECT_TRUE(MachineFlags.RomIsMinerva);
    EXPECT_FALSE(MachineFlags.RomNonStandard);
    for (int i = 0; i < 400 && machine_->InitRomCount == before; ++i) RunInstructions(10000);
    EXPECT_EQ(machine_->InitRomCount, before + 1);
    EXPECT_EQ(machine_->QdosVersion, "1.98");
    // Minerva then calls the back ROM's initialisation and steps on to the next ROM slot.
    const int steps = machine_->ExpansionRomSteps;
    for (int i = 0; i < 400 && machine_->ExpansionRomSteps == steps; ++i) RunInstructions(10000);
    EXPECT_GT(machine_->ExpansionRomSteps, steps);
    machine_->StopQL();
  }
}

}  // namespace
}  // namespace tarvel

namespace tarvel {
namespace {

TEST_F(MachineTest, FastStartupSkipsTheRamTest) {
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/js.rom"));
  ASSERT_EQ(machine_->InitEmulator(), 0);
  ASSERT_EQ(machine_->StartQL(), 0);
  std::memset(Bus.Base + 0x30000, 0x55, 0x100);
  RunInstructions(1);
  // JS: the RAM test loop starts 8 bytes before the load of 0x28000.
  EXPECT_EQ(PcAddress(), 460u);
  EXPECT_EQ(CpuState.A[5], 0x40000u);
  EXPECT_EQ(Bus.Base[0x30000], 0);
  machine_->StopQL();

  // Without fast start-up the reset address keeps the ROM's own instruction.
  config_.FastStartup = false;
  ASSERT_EQ(machine_->StartQL(), 0);
  EXPECT_EQ(LoadBig16(Bus.Base + 0x16A), 0x227C);
  machine_->StopQL();
}

// An unknown ROM with an add-on ROM signature: the generic hook runs the instruction it replaced
// every time and links the drivers once per reset.
TEST_F(MachineTest, GenericInitHookRunsItsInstructionEveryTime) {
  std::string rom(49152, '\0');
  auto put16 = [&](uint32_t at, uint16_t v) {
    rom[at] = static_cast<char>(v >> 8);
    rom[at + 1] = static_cast<char>(v);
  };
  auto put32 = [&](uint32_t at, uint32_t v) {
    put16(at, static_cast<uint16_t>(v >> 16));
    put16(at + 2, static_cast<uint16_t>(v));
  };
  put32(0, 0x30000);  // supervisor stack
  put32(4, 0x404);    // reset: the hooked word
  for (uint32_t at = 8; at < 0x100; at += 4) put32(at, 0x500);
  put32(0x28, 0x502);  // not Minerva: the vectors at 0x10 and 0x28 differ
  for (uint32_t at = 0xC0; at <= 0x12A; at += 2) put16(at, 0);
  put32(0x400, 0x4AFB0001);
  put16(0x404, 0x7005);  // MOVEQ #5,D0
  put16(0x406, 0x5281);  // ADDQ.L #1,D1
  put16(0x408, 0x60FA);  // BRA.S 0x404
  put16(0x500, 0x4E73);  // RTE
  put16(0x502, 0x4E73);
  config_.MainRom.Set(WriteFile("generic.rom", rom).c_str(), true);
  ASSERT_EQ(machine_->InitEmulator(), 0);
  ASSERT_EQ(machine_->StartQL(), 0);
  EXPECT_TRUE(MachineFlags.RomNonStandard);
  EXPECT_TRUE(MachineFlags.GenericInitPatch);
  EXPECT_EQ(LoadBig16(Bus.Base + 0x404), kHostCallInitRom);
  RunInstructions(300);
  EXPECT_EQ(machine_->InitRomCount, 1);
  EXPECT_EQ(CpuState.D[0], 5u);
  EXPECT_GE(CpuState.D[1], 90u);  // the loop went round many times
  EXPECT_TRUE(MachineFlags.InitRomDone);
  machine_->ResetMachine();
  EXPECT_FALSE(MachineFlags.InitRomDone);
  RunInstructions(30);
  EXPECT_EQ(machine_->InitRomCount, 2);
  machine_->StopQL();
}

}  // namespace
}  // namespace tarvel

namespace tarvel {
namespace {

TEST_F(MachineTest, AutoStartReportsAFailedStartWithoutFailingTheSetUp) {
  test::RecordingMessageHost messages;
  test::ScopedMessageHost scoped(messages);
  config_.AutoStartSession = true;
  config_.MainRom.Set((folder_ / "missing.rom").c_str(), true);
  EXPECT_EQ(machine_->InitEmulator(), 0);
  EXPECT_FALSE(MachineFlags.Running);
  EXPECT_EQ(messages.Texts(), std::vector<std::string>{"Cannot find QDOS main ROM file"});
}

TEST_F(MachineTest, AutoStartStartsTheSession) {
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/js.rom"));
  config_.AutoStartSession = true;
  EXPECT_EQ(machine_->InitEmulator(), 0);
  EXPECT_TRUE(MachineFlags.Running);
  machine_->StopQL();
}

class RamDiskDevices : public ISessionDevices {
 public:
  int32_t CreateRamDisk() override {
    ++creates;
    return creates > failFrom ? 8 : 0;
  }
  void DestroyRamDisk() override { ++destroys; }
  int creates = 0, destroys = 0, failFrom = 1000;
};

TEST_F(MachineTest, RamDiskFailureAtResetWarnsAndTheSessionGoesOn) {
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/js.rom"));
  test::RecordingMessageHost messages;
  test::ScopedMessageHost scoped(messages);
  RamDiskDevices devices;
  devices.failFrom = 1;  // the start creates it, the reset's second creation fails
  machine_->SetSessionDevices(&devices);
  config_.HasRamDisk = true;
  ASSERT_EQ(machine_->InitEmulator(), 0);
  EXPECT_EQ(machine_->StartQL(), 0);
  EXPECT_TRUE(MachineFlags.Running);
  EXPECT_EQ(messages.Texts(), std::vector<std::string>{"Failed to initialize ram disk"});
  machine_->StopQL();
  EXPECT_EQ(devices.destroys, 2);  // at the reset and at the stop

  // A RAM disk that cannot be created at the start stops the start.
  devices.creates = 0;
  devices.failFrom = 0;
  EXPECT_EQ(machine_->StartQL(), 8);
  EXPECT_FALSE(MachineFlags.Running);
  EXPECT_EQ(Bus.Base, nullptr);
  machine_->SetSessionDevices(nullptr);
}

}  // namespace
}  // namespace tarvel

namespace tarvel {
namespace {

// A ROM loaded over the QSound registers keeps their write side: the type gains the ROM bits.
TEST_F(MachineTest, ExpansionRomOverQSoundKeepsItsRegisters) {
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/js.rom"));
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/tk232.rom"));
  config_.Expansion1 = 1;
  config_.ExpRomsEnabled = true;
  config_.ExpRom[0].Set(test::SharedPath("roms/tk232.rom").c_str(), true);
  ASSERT_EQ(machine_->InitEmulator(), 0);
  ASSERT_EQ(machine_->StartQL(), 0);
  EXPECT_EQ(Bus.MemoryTop, 0x100000u);
  EXPECT_EQ(Bus.PageType[24], 0x51);  // write-only I/O plus loaded ROM
  EXPECT_EQ(ReadLong(0xC0000), 0x4AFB0001u);  // the ROM header reads back
  EXPECT_EQ(Bus.PageType[25], kPageUnmapped);
  EXPECT_EQ(LoadBig32(Bus.Base + 0xC000), 0u);  // no back ROM: no header in its socket
  machine_->StopQL();
}

}  // namespace
}  // namespace tarvel

namespace tarvel {
namespace {

// The One Per Desk's ROMs sit in its I/O area as well as below it: every one reads back its
// own bytes (main ROMs, a capsule and a pack ROM), and its pages are plain loaded ROM.
TEST_F(MachineTest, OnePerDeskRomsReadBackTheirBytes) {
  auto rom = [this](const std::string& name, uint8_t tag) {
    std::string bytes(32768, '\0');
    for (size_t i = 0; i < bytes.size(); i += 4) {
      bytes[i] = static_cast<char>(tag);
      bytes[i + 1] = static_cast<char>(i >> 16);
      bytes[i + 2] = static_cast<char>(i >> 8);
      bytes[i + 3] = static_cast<char>(i);
    }
    return WriteFile(name, bytes);
  };
  config_.Machine = true;
  const uint32_t mainAddresses[4] = {0x00000, 0x08000, 0xA0000, 0xA8000};
  for (int i = 0; i < 4; ++i) config_.OPD_MainRom[i].Set(rom("main" + std::to_string(i), 0x10 + i).c_str(), true);
  config_.OPD_CapsuleRom[0].Set(rom("capsule", 0x20).c_str(), true);
  config_.OPD_PackRomActive = true;
  config_.OPD_PackRom[0].Set(rom("pack", 0x30).c_str(), true);
  ASSERT_EQ(machine_->InitEmulator(), 0);
  ASSERT_EQ(machine_->StartQL(), 0);
  struct Case {
    uint32_t address;
    uint8_t tag;
  };
  std::vector<Case> cases;
  for (int i = 0; i < 4; ++i) cases.push_back({mainAddresses[i], static_cast<uint8_t>(0x10 + i)});
  cases.push_back({0x48000, 0x20});
  cases.push_back({0xC0000, 0x30});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(Bus.PageType[c.address >> kPageShift], kPageLoadedRom | kPageRom);
    EXPECT_EQ(ReadLong(c.address + 0x1234), (uint32_t{c.tag} << 24) | 0x1234u);
    EXPECT_EQ(ReadByte(c.address + 0x7FFC), c.tag);
    EXPECT_EQ(ReadWord(c.address + 0x7FFE), 0x7FFCu);
  }
  // The I/O pages without a ROM stay I/O.
  EXPECT_EQ(Bus.PageType[0x40000 >> kPageShift], kPageIo);
  EXPECT_EQ(Bus.PageType[0xB0000 >> kPageShift], kPageIo);
  machine_->StopQL();
}

}  // namespace
}  // namespace tarvel

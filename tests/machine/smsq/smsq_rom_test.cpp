// SMSQ loaded the way a user loads it: a BOOT program in a host folder runs LRESPR (Toolkit II)
// on a synthetic SMSQ image under the real JS and Minerva ROMs. The image's first bytes are
// code that does what SMSQ does while it takes over: it enters supervisor mode, switches the
// Gold Card's ROM/RAM registers (or writes the Aurora's shadow area), completes the take-over
// and then drops to user mode through the instruction the reset hook replaced, returning to
// SuperBASIC. The test watches the machine between frames.
//
// Also here: a broken image loaded with LBYTES is left alone, and BAUD under JS reaches the
// serial settings through its hook.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "common/file_contents.h"
#include "common/rom_boot_fixture.h"
#include "common/shared_material.h"
#include "cpu/decode_table.h"
#include "cpu/memory.h"
#include "cpu/run_loop.h"
#include "devices/port_devices.h"
#include "machine/basic_names.h"
#include "machine/machine_flags.h"
#include "machine/ql_machine.h"
#include "machine/smsq/smsq_image_builder.h"
#include "support/log.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using test::AppendWords;
using test::GetWord;
using test::kEndRun;
using test::Program;
using test::PutWord;
using test::WriteBytes;

struct SmsqRomCase {
  const char* name;
  const char* rom;
  bool aurora;
};

// The entry code at the file start. `data` receives the status register after the load and
// after the take-over.
struct EntryCode {
  std::vector<uint8_t> code;
  size_t loopStart = 0;  // the Gold Card delay loop (NOPed by the loader)
  size_t loopEnd = 0;    // just after its DBF
  size_t data = 0;
  size_t branch = 0;     // the BRA.W to the reset path; its displacement is filled in later
};

EntryCode BuildEntryCode(bool aurora) {
  EntryCode e;
  std::vector<uint8_t>& c = e.code;
  AppendWords(c, {0x4E40, 0x7200});  // TRAP #0 (supervisor); MOVEQ #0,D1
  e.loopStart = c.size();
  AppendWords(c, {0x1039, 0x0001, 0x8021, 0x51C9, 0xFFF8});  // MOVE.B $18021,D0; DBF D1,loop
  e.loopEnd = c.size();
  AppendWords(c, {0x9BCD});                                   // SUBA.L A5,A5
  AppendWords(c, {0x13C0, 0x0001, 0xC064});                   // RAM at 0-0x17FFF
  AppendWords(c, {0x13FC, 0x00AA, 0x0001, 0x0000});           // MOVE.B #$AA,$10000: kept
  AppendWords(c, {0x13C0, 0x0001, 0xC060});                   // ROM again
  AppendWords(c, {0x13FC, 0x0055, 0x0001, 0x0000});           // MOVE.B #$55,$10000: ignored
  AppendWords(c, {0x13C0, 0x0001, 0xC064});                   // RAM again
  const size_t lea = c.size();
  AppendWords(c, {0x41FA, 0x0000, 0x40C2, 0x3082});           // LEA data(PC),A0; MOVE SR,D2; MOVE.W D2,(A0)
  if (aurora) {
    AppendWords(c, {0x4E7A, 0x0801});                         // MOVEC VBR,D0: skipped
    AppendWords(c, {0x3639, 0x0002, 0x8001});                 // MOVE.W $28001,D3: odd, allowed
    AppendWords(c, {0x13FC, 0x00AA, 0x0041, 0x0000});         // shadow: $AA to 0x10000
    AppendWords(c, {0x1039, 0x0000, 0x0440});                 // MOVE.B $440,D0
    AppendWords(c, {0x13C0, 0x0040, 0x0440});                 // shadow 0x440: take-over
  } else {
    AppendWords(c, {0x3A7C, 0x0440});                         // MOVEA.W #$440,A5
    AppendWords(c, {0x13C0, 0x0001, 0xC064});                 // take-over
  }
  AppendWords(c, {0x40C2, 0x3142, 0x0002});                   // MOVE SR,D2; MOVE.W D2,2(A0)
  e.branch = c.size();
  AppendWords(c, {0x6000, 0x0000});                           // BRA.W the reset path
  e.data = c.size();
  AppendWords(c, {0x0000, 0x0000});
  PutWord(c, lea + 2, static_cast<uint16_t>(e.data - (lea + 2)));
  return e;
}

struct Observed {
  bool running = false;
  uint8_t pageType0 = 0, pageType2 = 0;
  uint8_t byte10000 = 0;
  uint8_t minervaByte = 0;
  uint16_t srAfterLoad = 0, srAfterTakeOver = 0;
  std::vector<uint8_t> image;
  int resetHooks = 0;
  uint32_t baudSite = 0;
  uint16_t baudWord = 0;
  int mouseInstalls = 0;
  std::string smsqVersion;
  std::string sampledSoundTag;
  bool oddAccess = false;
  uint8_t ioRead = 0;
};

class SmsqRomTest : public test::DriveRomTest {
 protected:
  void SetUp() override {
    test::DriveRomTest::SetUp();
    config_.Ram = 640;  // room for a 120 KB image
  }
  std::string Log() {
    FlushLog(true);
    return test::ReadText(root_ / kLogFileName);
  }
  // Records the machine's SMSQ state after every frame (the last frame before the end wins).
  void Watch(Observed& seen, size_t imageSize, size_t dataOffset) {
    onFrame_ = [&seen, imageSize, dataOffset](CQlMachine& ql, int) {
      seen.running = MachineFlags.SmsqRunning;
      seen.pageType0 = PageType(0);
      seen.pageType2 = PageType(0x10000);
      seen.byte10000 = Bus.Base[0x10000];
      seen.minervaByte = Bus.Base[0xBFBD];
      seen.resetHooks = ql.Smsq().ResetHookCalls();
      seen.smsqVersion = ql.Smsq().Version();
      seen.baudSite = ql.BaudKeyword().Site();
      seen.baudWord = seen.baudSite ? LoadBig16(Bus.Base + seen.baudSite) : 0;
      seen.mouseInstalls = ql.Mouse().InstallCalls();
      seen.sampledSoundTag.assign(reinterpret_cast<const char*>(Bus.Base + 0xBFBC), 4);
      seen.oddAccess = CpuState.OddAccessAllowed;
      if (MachineFlags.SmsqRunning) {
        Bus.Base[0x1C123] = 0x5C;
        seen.ioRead = ql.IoMap().IoReadByte(0x1C123);
      }
      const uint32_t start = ql.Smsq().ImageStart();
      if (start != 0 && start + imageSize <= Bus.MemoryTop) {
        seen.image.assign(Bus.Base + start, Bus.Base + start + imageSize);
        seen.srAfterLoad = LoadBig16(Bus.Base + start + dataOffset);
        seen.srAfterTakeOver = LoadBig16(Bus.Base + start + dataOffset + 2);
      }
    };
  }
};

class SmsqTakeOverTest : public SmsqRomTest, public ::testing::WithParamInterface<SmsqRomCase> {};

TEST_P(SmsqTakeOverTest, LrespRecognisesPatchesSwitchesAndTheResetHookInstallsTheServices) {
  const fs::path rom = test::SharedPath(std::string("roms/") + GetParam().rom);
  TARVEL_REQUIRE_MATERIAL(rom);
  const bool aurora = GetParam().aurora;
  const bool minerva = std::string(GetParam().rom).find("minerva") != std::string::npos;
  if (aurora) config_.VideoCard = 2;
  // QLSSS under SMSQ has its stub over the byte that tells SMSQ it starts from Minerva: each
  // is looked at where the other is not.
  config_.SampledSound = !minerva;

  EntryCode entry = BuildEntryCode(aurora);
  test::SmsqCodeOffsets at;
  test::SmsqImageBuilder builder;
  builder.prefix = entry.code;
  builder.modules = test::SmsqModules(12, at, "3.38");
  test::BuiltSmsqImage built = builder.Build();
  // The entry code's branch to the SMSQ module's drop to user mode (the hook's site).
  const size_t hook = built.code[0] + at.hookAndi;
  PutWord(built.bytes, entry.branch + 2, static_cast<uint16_t>(hook - (entry.branch + 2)));
  WriteBytes(drive_ / "smsq", std::string(built.bytes.begin(), built.bytes.end()));

  std::vector<std::string> lines = {"100 LRESPR mdv1_smsq", "110 PAUSE 60"};
  lines.insert(lines.end(), kEndRun.begin(), kEndRun.end());
  WriteBytes(drive_ / "BOOT", Program(lines));
  Observed seen;
  Watch(seen, built.bytes.size(), entry.data);
  // A machine state taken once SMSQ runs, for the restore below.
  std::vector<uint8_t> state;
  onFrame_ = [watch = onFrame_, &state](CQlMachine& ql, int frame) {
    watch(ql, frame);
    if (MachineFlags.SmsqRunning && state.empty()) state = ql.CaptureState();
  };
  EXPECT_TRUE(Boot(rom, true)) << Messages() << Log();

  const std::string log = Log();
  for (const char* line : {"GCInit OK", "SMSQ 3.38", "SMSQ loaded", "InitSMSQ", "SMSQ reset"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_LT(log.find("SMSQ loaded"), log.find("InitSMSQ"));
  EXPECT_LT(log.find("InitSMSQ"), log.find("SMSQ reset"));
  EXPECT_EQ(log.find("Error SMSQ"), std::string::npos) << log;
  EXPECT_TRUE(seen.running);
  EXPECT_EQ(seen.smsqVersion, "3.38");
  EXPECT_EQ(seen.resetHooks, 1);

  // The patches, and nothing else but the two words the code wrote.
  ASSERT_EQ(seen.image.size(), built.bytes.size());
  std::vector<size_t> changed;
  for (size_t i = 0; i < built.bytes.size(); i += 2) {
    if (GetWord(built.bytes, i) != GetWord(seen.image, i)) changed.push_back(i);
  }
  std::vector<size_t> expected;
  for (size_t i = entry.loopStart; i < entry.loopEnd; i += 2) expected.push_back(i);
  expected.push_back(entry.data);
  expected.push_back(entry.data + 2);
  expected.push_back(hook);
  const size_t dv3 = built.code[1];
  for (size_t routine : at.floppyRoutines) {
    expected.push_back(dv3 + routine);
    expected.push_back(dv3 + routine + 2);
  }
  expected.push_back(dv3 + at.floppyStartCall + 6);
  expected.push_back(dv3 + at.floppyStartCall + 8);
  expected.push_back(built.code[2] + at.keyboardMove);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(changed, expected);
  EXPECT_EQ(GetWord(seen.image, hook), 0xADCF);
  EXPECT_EQ(GetWord(seen.image, built.code[2] + at.keyboardMove), 0xADC8);

  // Gold Card: RAM at 0-0x17FFF at the end, and the write made while ROM was mapped was
  // ignored. Aurora: the shadow write reached 0x10000, the page types are the ROM's.
  EXPECT_EQ(seen.byte10000, 0xAA);
  if (aurora) {
    EXPECT_EQ(seen.srAfterLoad & 0x1000, 0x1000);
    EXPECT_TRUE(seen.oddAccess);
  } else {
    EXPECT_EQ(seen.pageType0, 0x03);
    EXPECT_EQ(seen.pageType2, 0x03);
    EXPECT_EQ(seen.srAfterLoad & 0x1000, 0);
    EXPECT_FALSE(seen.oddAccess);
  }
  EXPECT_EQ(seen.srAfterTakeOver & 0x1000, 0);
  EXPECT_EQ(seen.srAfterTakeOver & 0x2000, 0x2000);  // still supervisor until the hook
  if (minerva) {
    EXPECT_EQ(seen.minervaByte, 0xFF);
  }

  // The reset hook's services: BAUD hooked again, QLSSS at SMSQ's stub, the mouse driver
  // running (its install call comes from its scheduler task).
  EXPECT_NE(seen.baudSite, 0u);
  EXPECT_EQ(seen.baudWord, 0xAE20);
  if (!minerva) {
    EXPECT_EQ(seen.sampledSoundTag, "SSSS");
    EXPECT_NE(log.find("QLSSS"), std::string::npos);
  }
  EXPECT_GE(seen.mouseInstalls, 1);
  EXPECT_NE(log.find("Mouse driver installed"), std::string::npos);
  // Under SMSQ the I/O addresses from 0x1C000 up read as memory.
  EXPECT_EQ(seen.ioRead, 0x5C);

  // MOVEC stays a no-operation for the rest of the session (the decode table was rebuilt at
  // the stop); the next session starts without it.
  if (aurora) {
    EXPECT_NE(OpcodeHandler(0x4E7A), IllegalInstructionHandler());
    CQlMachine next(config_);
    ASSERT_EQ(next.Start(), 0);
    EXPECT_EQ(OpcodeHandler(0x4E7A), IllegalInstructionHandler());
    EXPECT_EQ(OpcodeHandler(0x4E7B), IllegalInstructionHandler());
    EXPECT_FALSE(CpuState.OddAccessAllowed);
    // A state saved while SMSQ ran brings SMSQ's session back, MOVEC and odd accesses included.
    ASSERT_FALSE(state.empty());
    ASSERT_TRUE(next.Drivers().MountHostFolder(0, drive_.string()));
    std::string error;
    ASSERT_TRUE(next.RestoreState(state, error)) << error;
    EXPECT_TRUE(MachineFlags.SmsqRunning);
    EXPECT_NE(OpcodeHandler(0x4E7A), IllegalInstructionHandler());
    EXPECT_NE(OpcodeHandler(0x4E7B), IllegalInstructionHandler());
    EXPECT_TRUE(CpuState.OddAccessAllowed);
    EXPECT_EQ(BasicRoutineLimit, CSmsqSupport::kSmsqBasicRoutineLimit);
    EXPECT_EQ(next.Smsq().Version(), "3.38");
    next.Stop();
  }
}

INSTANTIATE_TEST_SUITE_P(Roms, SmsqTakeOverTest,
                         ::testing::Values(SmsqRomCase{"Js", "js.rom", false},
                                           SmsqRomCase{"Minerva", "minerva198j4.rom", false},
                                           SmsqRomCase{"JsAurora", "js.rom", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// An image whose chain is too short is not SMSQ: it is loaded as it is (bar the patches found
// on the way) and the machine stays a QDOS machine.
TEST_F(SmsqRomTest, ABrokenImageLoadedWithLbytesIsNotTakenForSmsq) {
  const fs::path rom = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(rom);
  test::SmsqCodeOffsets at;
  test::SmsqImageBuilder builder;
  builder.modules = test::SmsqModules(9, at);
  const test::BuiltSmsqImage built = builder.Build();
  WriteBytes(drive_ / "broken", std::string(built.bytes.begin(), built.bytes.end()));
  std::vector<std::string> lines = {"100 a=ALCHP(130000):LBYTES mdv1_broken,a", "110 PAUSE 10"};
  lines.insert(lines.end(), kEndRun.begin(), kEndRun.end());
  WriteBytes(drive_ / "BOOT", Program(lines));
  bool everLoaded = false;
  onFrame_ = [&](CQlMachine&, int) { everLoaded = everLoaded || MachineFlags.SmsqLoaded || MachineFlags.SmsqRunning; };
  EXPECT_TRUE(Boot(rom, true)) << Messages() << Log();
  const std::string log = Log();
  EXPECT_FALSE(everLoaded);
  EXPECT_NE(log.find("Loaded"), std::string::npos) << log;
  EXPECT_NE(log.find("SMSQ 3.38"), std::string::npos) << log;
  EXPECT_EQ(log.find("SMSQ loaded"), std::string::npos) << log;
}

// BAUD under JS: the keyword's first word is the hook; BAUD 9600 sets the serial ports' rate,
// BAUD with two parameters is refused (-15 stops the program) and changes nothing.
TEST_F(SmsqRomTest, BaudReachesTheSerialSettingsThroughItsHook) {
  const fs::path rom = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(rom);
  WriteBytes(drive_ / "BOOT", Program({"100 BAUD 9600", "110 BAUD 4800,2"}));
  uint32_t baud = 0, site = 0;
  uint16_t word = 0;
  int calls = 0;
  onFrame_ = [&](CQlMachine& ql, int) {
    baud = ql.Ports().CurrentBaud();
    site = ql.BaudKeyword().Site();
    word = site ? LoadBig16(Bus.Base + site) : 0;
    calls = ql.BaudKeyword().HostCalls();
  };
  Boot(rom, false, 3000, true);
  EXPECT_TRUE(prompted_);
  EXPECT_NE(site, 0u);
  EXPECT_LT(site, 0xC000u);
  EXPECT_EQ(word, 0xAE20);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(baud, 9600u);
}

}  // namespace
}  // namespace tarvel

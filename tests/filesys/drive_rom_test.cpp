// The directory driver under real ROMs: a host folder in slot 1, the ROM's own start-up runs
// its BOOT file, and SuperBASIC works the drive as a QL user would. The BOOT program ends the
// run through the emulator service, so a run that hangs or fails stops at the frame limit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "common/rom_boot_fixture.h"
#include "common/recording_message_host.h"
#include "common/shared_material.h"
#include "common/file_contents.h"
#include "common/m68k_assembler.h"
#include "config/config.h"
#include "filesys/qdos_header.h"
#include "machine/machine_flags.h"
#include "machine/ql_machine.h"
#include "machine/display/screenshot.h"
#include "machine/sound/sound_mixer.h"
#include "support/log.h"
#include "support/messages.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;

using test::ReadText;
using test::DriveRomTest;
using test::kEndRun;
using test::Program;
using test::WriteBytes;

TEST_F(DriveRomTest, BootFileInSlotOneRunsAndWritesAFile) {
  const fs::path js = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(js);
  std::vector<std::string> lines = {
      "100 OPEN_NEW #3,mdv1_hello",
      "110 PRINT #3,\"hello from the QL\"",
      "120 CLOSE #3",
  };
  lines.insert(lines.end(), kEndRun.begin(), kEndRun.end());
  WriteBytes(drive_ / "BOOT", Program(lines));
  EXPECT_TRUE(Boot(js, true)) << Messages();
  EXPECT_EQ(ReadText(drive_ / "hello"), "hello from the QL\n");
}

// A microdrive cartridge image in slot 2, served by our own driver or (MdvImageDriver=QDOS) by
// the ROM's own microdrive driver reading the image's sectors: the BOOT in slot 1 copies a
// program off the cartridge line by line to the host folder, writes a file onto the cartridge
// and reads it back, and lists the cartridge with DIR. The image then holds the new file where
// a microdrive reads it.
class MicrodriveRomTest : public DriveRomTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MicrodriveRomTest, BootWorksAMicrodriveImageInSlotTwo) {
  config_.MdvImageDriver = GetParam();
  const fs::path js = test::SharedPath("roms/js.rom");
  const fs::path material = test::SharedPath("media/mdv1.mdv");
  TARVEL_REQUIRE_MATERIAL(js);
  TARVEL_REQUIRE_MATERIAL(material);
  const fs::path cartridge = CopyIntoSlot(2, material, "MDV:");
  std::vector<std::string> lines = {
      "100 OPEN_IN #3,mdv2_FT_bas",
      "110 OPEN_NEW #4,mdv1_ft_copy",
      "120 REPeat lines",
      "130 IF EOF(#3) THEN EXIT lines",
      "140 INPUT #3,a$:PRINT #4,a$",
      "150 END REPeat lines",
      "160 CLOSE #3:CLOSE #4",
      "170 OPEN_NEW #3,mdv2_note:PRINT #3,\"written on the cartridge\":CLOSE #3",
      "180 OPEN_IN #3,mdv2_note:INPUT #3,b$:CLOSE #3",
      "190 OPEN_NEW #3,mdv1_result:PRINT #3,b$:CLOSE #3",
      "200 OPEN_NEW #3,mdv1_dir:DIR #3,mdv2_:CLOSE #3",
  };
  // The ROM's driver writes its buffered sectors in the background, as a QL does.
  if (GetParam()) lines.push_back("210 PAUSE 150");
  lines.insert(lines.end(), kEndRun.begin(), kEndRun.end());
  WriteBytes(drive_ / "BOOT", Program(lines));
  ASSERT_TRUE(Boot(js, true)) << "the BOOT program did not end the run; messages:\n" << Messages();

  // FT_bas as the cartridge holds it: the map in sector 0 names its sector; this image keeps
  // sector s in record s (686 bytes, data at 52, the file's 64-byte header first).
  const std::string image = ReadText(material);
  const size_t map = 52;
  size_t sector = 0;
  for (size_t s = 1; s < 255 && sector == 0; ++s) {
    if (image[map + 2 * s] == 4 && image[map + 2 * s + 1] == 0) sector = s;
  }
  ASSERT_NE(sector, 0u);
  const std::string ft = image.substr(sector * 686 + 52 + 64, 390 - 64);
  EXPECT_EQ(ReadText(drive_ / "ft_copy"), ft);
  EXPECT_EQ(ReadText(drive_ / "result"), "written on the cartridge\n");
  const std::string dir = ReadText(drive_ / "dir");
  for (const char* name : {"MDV1.MDV", "QSBB_bas", "FT_bas", "note"}) {
    EXPECT_NE(dir.find(name), std::string::npos) << name << " missing from the listing:\n" << dir;
  }
  const std::string written = ReadText(cartridge);
  ASSERT_EQ(written.size(), image.size());
  EXPECT_NE(written.find("written on the cartridge\n"), std::string::npos);
  EXPECT_NE(written.find(std::string("\0\4note", 6)), std::string::npos) << "no directory entry for the new file";

  // The other driver reads what this one wrote.
  config_.MdvImageDriver = !GetParam();
  std::vector<std::string> again = {"100 OPEN_IN #3,mdv2_note:INPUT #3,c$:CLOSE #3",
                                    "110 OPEN_NEW #3,mdv1_crossed:PRINT #3,c$:CLOSE #3"};
  again.insert(again.end(), kEndRun.begin(), kEndRun.end());
  WriteBytes(drive_ / "BOOT", Program(again));
  ASSERT_TRUE(Boot(js, true)) << "the second BOOT did not end the run; messages:\n" << Messages();
  EXPECT_EQ(ReadText(drive_ / "crossed"), "written on the cartridge\n");
}

INSTANTIATE_TEST_SUITE_P(Drivers, MicrodriveRomTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "RomDriver" : "NativeDriver"); });

// A program on the real cartridge is LOADed at the prompt and RUN, as a QL user would: FT_bas
// from mdv1.mdv, with its delay shortened and a line that reports its result to the host folder.
TEST_F(DriveRomTest, AProgramOnTheCartridgeLoadsAndRuns) {
  const fs::path js = test::SharedPath("roms/js.rom");
  const fs::path material = test::SharedPath("media/mdv1.mdv");
  TARVEL_REQUIRE_MATERIAL(js);
  TARVEL_REQUIRE_MATERIAL(material);
  const fs::path cartridge = CopyIntoSlot(2, material, "MDV:");
  std::string script = "LOAD mdv2_FT_bas{ENTER}{WAIT 1000}110 d=1{ENTER}"
                       "210 OPEN_NEW #3,mdv1_out:PRINT #3,\"ran \";d:CLOSE #3{ENTER}";
  for (const std::string& line : kEndRun) script += line + "{ENTER}";
  script += "RUN{ENTER}";
  bool typed = false;
  onFrame_ = [&](CQlMachine& ql, int) {
    if (typed || ql.Stats().firstInputWaitFrame == 0) return;
    typed = true;
    std::string error;
    EXPECT_TRUE(ql.TypeScript(script, error)) << error;
  };
  ASSERT_TRUE(Boot(js, true, 3000)) << "the program did not end the run; messages:\n" << Messages();
  EXPECT_EQ(ReadText(drive_ / "out"), "ran 1\n");
}

// The peak of every block the mixer renders in emulated time (one block per timer tick).
class PeakRecorder : public IAudioRecorder {
 public:
  void Record(const float* stereo, uint32_t count) override {
    float peak = 0;
    for (uint32_t i = 0; i < 2 * count; ++i) peak = std::max(peak, std::fabs(stereo[i]));
    peaks.push_back(peak);
  }
  float PeakOf(size_t from, size_t to) const {
    float peak = 0;
    for (size_t i = from; i < std::min(to, peaks.size()); ++i) peak = std::max(peak, peaks[i]);
    return peak;
  }
  std::vector<float> peaks;
};

// The drives' activity runs the microdrive motor: with "MdvSound" on its sound is heard from
// the BOOT's accesses on, the motor stops a second of emulated time after the last access,
// and the sound spins down to silence. With "MdvSound" off the motor runs all the same and
// the stream stays silent.
TEST_F(DriveRomTest, DriveActivityRunsTheMotorSound) {
  const fs::path js = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(js);
  WriteBytes(drive_ / "BOOT", Program({"100 OPEN_NEW #3,mdv1_written:PRINT #3,\"w\":CLOSE #3"}));
  config_.MainRom.Set(js.c_str(), true);
  config_.BackRom.Set("", false);
  config_.Sound = true;
  config_.Speed = 2;  // Gold Card speed: eighteen emulated seconds in little host time
  constexpr int kFrames = 900;  // 18 s at 50 Hz: the running clip and the spin-down take 8.2 s
  const int timeoutFrames = static_cast<int>(CQlMachine::kMotorTimeoutMs / 20);
  std::vector<uint64_t> instructions;
  std::vector<int> writtenAt;
  for (bool mdvSound : {true, false}) {
    SCOPED_TRACE(mdvSound ? "MdvSound on" : "MdvSound off");
    fs::remove(drive_ / "written");
    config_.MdvSound = mdvSound;
    CQlMachine ql(config_);
    PeakRecorder recorder;
    ql.SoundMixer().SetRecorder(&recorder);
    ASSERT_TRUE(ql.Drivers().MountHostFolder(0, drive_.string()));
    ASSERT_EQ(ql.Start(), 0);
    int motorOn = -1, motorOff = -1, written = -1;
    for (int frame = 0; frame < kFrames; ++frame) {
      ASSERT_TRUE(ql.RunFrame());
      const bool running = ql.MicrodriveMotorRunning();
      if (running && motorOn < 0) motorOn = frame;
      if (!running && motorOn >= 0 && motorOff < 0) motorOff = frame;
      if (written < 0 && ReadText(drive_ / "written") == "w\n") written = frame;
    }
    instructions.push_back(ql.Stats().instructions);
    writtenAt.push_back(written);
    ql.Stop();
    ql.SoundMixer().SetRecorder(nullptr);

    ASSERT_GE(written, 0) << Messages();
    ASSERT_GE(motorOn, 0);
    EXPECT_LE(motorOn, written);
    ASSERT_GE(motorOff, written);
    // The motor stops one timeout after the last access (the close follows the write at once).
    EXPECT_GE(motorOff - written, timeoutFrames - 1);
    EXPECT_LE(motorOff - written, timeoutFrames + 2);
    ASSERT_EQ(recorder.peaks.size(), static_cast<size_t>(kFrames));
    EXPECT_EQ(recorder.PeakOf(0, motorOn), 0.0f);  // nothing before the first access
    if (mdvSound) {
      EXPECT_GT(recorder.PeakOf(motorOn, motorOff + 1), 0.001f);  // heard during the accesses
      EXPECT_GT(recorder.PeakOf(motorOff + 1, motorOff + 200), 0.001f);  // winding down after
      EXPECT_EQ(recorder.PeakOf(motorOn + 450, kFrames), 0.0f);  // and silent in the end
    } else {
      EXPECT_EQ(recorder.PeakOf(0, kFrames), 0.0f);
    }
  }
  // The sound changes nothing the QL computes, nor when.
  EXPECT_EQ(instructions[0], instructions[1]);
  EXPECT_EQ(writtenAt[0], writtenAt[1]);
}

// Without MDV names the ROM's own microdrive driver loses its name too, so MDV1_BOOT reaches
// nobody and the BOOT in slot 1 does not run: SuperBASIC comes to its prompt instead.
TEST_F(DriveRomTest, WithoutMdvNamesTheStartUpFindsNoBoot) {
  const fs::path js = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(js);
  std::vector<std::string> lines = {"100 OPEN_NEW #3,flp1_ran:CLOSE #3"};
  lines.insert(lines.end(), kEndRun.begin(), kEndRun.end());
  WriteBytes(drive_ / "BOOT", Program(lines));
  config_.UseMdvName = false;
  EXPECT_FALSE(Boot(js, true, 200, true));
  EXPECT_TRUE(prompted_) << "no prompt within 200 frames";
  EXPECT_FALSE(fs::exists(drive_ / "ran"));
}

// A small QDOS job: opens mdv1_jobout, writes "job ran" and a line feed, closes it and ends.
constexpr const char* kJobSource = R"(
        .text
start:  bra.s   go
        .long   0
        .word   0x4AFB
        .word   3
        .ascii  "job"
        .even
go:     moveq   #1,%d0
        moveq   #-1,%d1
        moveq   #2,%d3
        lea     name(%pc),%a0
        trap    #2
        tst.l   %d0
        bne.s   done
        moveq   #7,%d0
        moveq   #text_end-text,%d2
        moveq   #-1,%d3
        lea     text(%pc),%a1
        trap    #3
        moveq   #2,%d0
        trap    #2
done:   moveq   #5,%d0
        moveq   #-1,%d1
        moveq   #0,%d3
        trap    #1
name:   .word   11
        .ascii  "mdv1_jobout"
text:   .ascii  "job ran\n"
text_end:
)";

struct RomCase {
  const char* name;
  const char* rom;
};

void PrintTo(const RomCase& c, std::ostream* out) { *out << c.rom; }

class DriveRomWorkTest : public DriveRomTest, public ::testing::WithParamInterface<RomCase> {};

// One BOOT works the drive through every alias: data written through FLP1_ and read back
// through WIN1_ with PRINT and INPUT, DIR into a file, a new directory with a file in it, a
// rename into it and one within the drive's own folder, a delete, a job saved with SEXEC (its
// header kept in the host file) and run with EXEC_W, and the program SAVEd and LRUN back,
// which then finds its own copy and ends.
TEST_P(DriveRomWorkTest, SuperBasicWorksTheDrive) {
  const fs::path rom = test::SharedPath(std::string("roms/") + GetParam().rom);
  TARVEL_REQUIRE_MATERIAL(rom);
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/tk232.rom"));
  const std::string job = test::AssembleM68k(root_, "job", kJobSource);
  ASSERT_FALSE(job.empty()) << "m68k-linux-gnu-as and -objcopy are needed (binutils-m68k-linux-gnu)";
  WriteBytes(drive_ / "job_bin", job);

  std::vector<std::string> lines = {
      "100 IF FTEST(\"mdv1_copy_bas\")=0 THEN GO TO 500",
      "110 OPEN_NEW #3,flp1_data_txt",
      "120 FOR i=1 TO 3:PRINT #3,\"line \";i",
      "130 CLOSE #3",
      "140 OPEN_IN #3,win1_data_txt",
      "150 r$=\"\":FOR i=1 TO 3:INPUT #3,l$:r$=r$&l$&\"/\"",
      "160 CLOSE #3",
      "170 OPEN_NEW #3,mdv1_result1:PRINT #3,r$:CLOSE #3",
      "180 OPEN_NEW #3,mdv1_dir_txt:DIR #3,mdv1_:CLOSE #3",
      "190 MAKE_DIR mdv1_sub",
      "200 OPEN_NEW #3,mdv1_sub_inner:PRINT #3,\"in sub\":CLOSE #3",
      "210 OPEN_NEW #3,mdv1_old:PRINT #3,\"x\":CLOSE #3",
      "220 RENAME mdv1_old,mdv1_sub_new",
      "225 OPEN_NEW #3,flp1_plain:PRINT #3,\"p\":CLOSE #3:RENAME flp1_plain,flp1_renamed",
      "230 OPEN_NEW #3,mdv1_gone:PRINT #3,\"y\":CLOSE #3",
      "240 DELETE mdv1_gone",
      "250 j=ALCHP(512):LBYTES mdv1_job_bin,j",
      "260 SEXEC mdv1_job_exe,j," + std::to_string(job.size()) + ",256",
      "270 EXEC_W mdv1_job_exe",
      "280 SAVE mdv1_copy_bas",
      "290 LRUN mdv1_copy_bas",
      "300 STOP",
      "500 OPEN_NEW #3,mdv1_result2:PRINT #3,\"loaded \";FTEST(\"mdv1_copy_bas\"):CLOSE #3",
      "510 GO TO 9000",
  };
  lines.insert(lines.end(), kEndRun.begin(), kEndRun.end());
  // One name for every ROM: JS opens "BOOT", Minerva "boot", and QDOS names ignore case.
  WriteBytes(drive_ / "BOOT", Program(lines));

  ASSERT_TRUE(Boot(rom, true)) << "the BOOT program did not end the run; messages:\n" << Messages();

  EXPECT_EQ(ReadText(drive_ / "data_txt"), "line 1\nline 2\nline 3\n");
  EXPECT_EQ(ReadText(drive_ / "result1"), "line 1/line 2/line 3/\n");
  const std::string dir = ReadText(drive_ / "dir_txt");
  for (const char* name : {"BOOT", "data_txt", "result1", "job_bin"}) {
    EXPECT_NE(dir.find(name), std::string::npos) << name << " missing from the listing:\n" << dir;
  }
  EXPECT_TRUE(fs::is_directory(drive_ / "sub"));
  EXPECT_EQ(ReadText(drive_ / "sub" / "inner"), "in sub\n");
  EXPECT_FALSE(fs::exists(drive_ / "old"));
  EXPECT_EQ(ReadText(drive_ / "sub" / "new"), "x\n");
  EXPECT_FALSE(fs::exists(drive_ / "gone"));
  EXPECT_FALSE(fs::exists(drive_ / "plain"));
  EXPECT_EQ(ReadText(drive_ / "renamed"), "p\n");

  // The executable keeps its header in front of the code: type 1, data space 256.
  const std::string exe = ReadText(drive_ / "job_exe");
  ASSERT_EQ(exe.size(), kHeaderBlockSize + job.size());
  EXPECT_EQ(exe.substr(0, 18), "]!QDOS File Header");
  EXPECT_EQ(exe.substr(18, 12), std::string("\x00\x0F\x00\x01\x00\x00\x01\x00\x00\x00\x00\x00", 12));
  EXPECT_EQ(exe.substr(kHeaderBlockSize), job);
  EXPECT_EQ(ReadText(drive_ / "jobout"), "job ran\n");

  const std::string saved = ReadText(drive_ / "copy_bas");
  EXPECT_NE(saved.find("100 IF FTEST"), std::string::npos) << saved;
  EXPECT_NE(saved.find("290 LRUN mdv1_copy_bas"), std::string::npos) << saved;
  EXPECT_EQ(ReadText(drive_ / "result2"), "loaded 0\n");
}

INSTANTIATE_TEST_SUITE_P(Roms, DriveRomWorkTest,
                         ::testing::Values(RomCase{"Js", "js.rom"}, RomCase{"Minerva198a1", "minerva198a1.rom"},
                                           RomCase{"Minerva198j4", "minerva198j4.rom"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvel

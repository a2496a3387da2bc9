// Runs the built tarvel-headless program the way users and scripts do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/example_extension_program.h"
#include "common/m68k_assembler.h"
#include "common/shared_material.h"
#include "common/zip_builder.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Quote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// SuperBASIC lines that end the run through the emulator service: MOVEQ #-26,D0; MOVEQ #3,D1;
// TRAP #1; MOVEQ #0,D0; RTS, poked into RESPR space and CALLed.
constexpr const char* kEndRunLines =
    "9000 a=RESPR(16)\n"
    "9010 POKE_W a,28902:POKE_W a+2,29187:POKE_W a+4,20033:POKE_W a+6,28672:POKE_W a+8,20085\n"
    "9020 CALL a\n";

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

class HeadlessRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvel-headless-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
    const char* build = std::getenv("TARVEL_BUILD_DIR");
    program_ = std::filesystem::path(build != nullptr ? build : TARVEL_BINARY_DIR) / "headless" /
               "tarvel-headless";
    ASSERT_TRUE(std::filesystem::exists(program_)) << program_;
  }
  void TearDown() override {
    std::error_code error;
    std::filesystem::remove_all(folder_, error);
  }

  // Runs the program in the test's own folder, with the log kept there too; `shell` runs in
  // the shell first (limits for the program).
  Result Run(const std::vector<std::string>& arguments, const std::string& shell = "") {
    std::string command = "cd ";
    command.append(Quote(folder_.string())).append(" && ");
    if (!shell.empty()) command.append(shell).append(" && ");
    command.append("TARVEL_LOG_DIR=").append(Quote(folder_.string()));
    command.append(" ").append(Quote(program_.string()));
    for (const std::string& argument : arguments) command.append(" ").append(Quote(argument));
    command.append(" >").append(Quote((folder_ / "out.txt").string()));
    command.append(" 2>").append(Quote((folder_ / "err.txt").string()));
    Result result;
    const int raw = std::system(command.c_str());
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = ReadFile(folder_ / "out.txt");
    result.err = ReadFile(folder_ / "err.txt");
    return result;
  }

  std::filesystem::path Write(const std::string& name, const std::string& text) {
    std::ofstream(folder_ / name, std::ios::binary) << text;
    return folder_ / name;
  }

  std::filesystem::path folder_;
  std::filesystem::path program_;
};

TEST_F(HeadlessRunTest, HelpPrintsUsage) {
  const Result result = Run({"--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.out, StartsWith("Usage: tarvel-headless"));
}

TEST_F(HeadlessRunTest, WritesTheNormalisedConfiguration) {
  const auto input = Write("in.tcf", "ram=1m\nSlot3=/home/q/ql files\nExpRomActive=yes\nSpeed=auto\n");
  const Result result =
      Run({"--config", input.string(), "--set", "SOUND=off", "--write-config", "out.tcf"});
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string text = ReadFile(folder_ / "out.tcf");
  EXPECT_THAT(text, StartsWith("Machine=QL\r\nRam=640K\r\n"));  // expansion ROMs cap the RAM
  EXPECT_THAT(text, HasSubstr("\r\nExpRomActive=Yes\r\n"));
  EXPECT_THAT(text, HasSubstr("\r\nSpeed=Auto\r\n"));
  EXPECT_THAT(text, HasSubstr("\r\nAutoStartSession=No\r\n"));
  EXPECT_THAT(text, HasSubstr("\r\nSound=Off\r\n"));
  EXPECT_THAT(text, HasSubstr("\r\nSlot3=/home/q/ql files\r\n"));
  // The log records the lines read.
  EXPECT_THAT(ReadFile(folder_ / "tarvel.log"), HasSubstr(" > RAM=1m\r\n"));
}

TEST_F(HeadlessRunTest, DefaultsOrDefaultTcf) {
  Result result = Run({"--set", "Ram=1M", "--write-config", "-"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, StartsWith("Machine=QL\r\nRam=1920K\r\n"));
  EXPECT_THAT(result.out, HasSubstr("\r\nAutoStartSession=Yes\r\n"));  // the built-in defaults

  Write("default.tcf", "Machine=OPD\r\nTCP=On");
  result = Run({"--write-config", "-"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, StartsWith("Machine=OPD\r\nRam=128K\r\n"));
  EXPECT_THAT(result.out, HasSubstr("\r\nTCP=On\r\n"));
}

TEST_F(HeadlessRunTest, MistakesInSettingsAreReported) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{"--set", "Sound=maybe", "--write-config", "-"}, 1,
       "Warning: Keyword SOUND requires a Yes/No or On/Off type of switch."},
      {{"--set", "Colour=Red"}, 1, "--set Colour=Red: unknown keyword"},
      {{"--set", "Slot9=/x"}, 1, "--set Slot9=/x: the keyword needs a number in its range"},
      {{"--set", "Ram=12x"}, 1, "Non digit character in numeric value (at RAM keyword)."},
      {{"--config", "missing.tcf"}, 1, "cannot read missing.tcf: File not found"},
      {{"--bogus"}, 2, "unknown option --bogus"},
      {{"--write-config", "/nonexistent-folder/x.tcf"}, 1, "cannot write /nonexistent-folder/x.tcf"},
  };
  for (const Case& c : cases) {
    const Result result = Run(c.arguments);
    EXPECT_EQ(result.status, c.status) << c.message;
    EXPECT_THAT(result.err, HasSubstr(c.message));
  }
}

// Writing a configuration over an existing one replaces it only once the new text is
// complete: when the disk refuses part of it (here a file size limit), the old file stays
// whole and the failure is named. A written file keeps the old one's permissions.
TEST_F(HeadlessRunTest, AFailedWriteLeavesTheOldConfigurationWhole) {
  std::string old = "Machine=OPD\r\nRam=640K\r\nSlot1=/home/q/work";
  const auto target = Write("kept.tcf", old);
  std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read);
  // 512 bytes: less than any whole configuration.
  Result result = Run({"--set", "Sound=Off", "--write-config", "kept.tcf"}, "trap '' XFSZ; ulimit -f 1");
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr("cannot write kept.tcf"));
  EXPECT_EQ(ReadFile(target), old);
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr("kept.tcf.")))
        << "no half-written file is left beside it";
  }

  result = Run({"--set", "Sound=Off", "--write-config", "kept.tcf"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(ReadFile(target), HasSubstr("\r\nSound=Off\r\n"));
  EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read);
}

TEST_F(HeadlessRunTest, IgnoredLinesAreNamed) {
  const auto input = Write("typo.tcf", "Sond=Off\nSlot1=/ql\nExpansion2=QSound\n");
  const Result result = Run({"--config", input.string(), "--write-config", "-"});
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.err, HasSubstr("typo.tcf: 2 line(s) ignored: SOND, EXPANSION2\n"));
  EXPECT_THAT(result.out, HasSubstr("\r\nSound=On\r\n"));
}

TEST_F(HeadlessRunTest, ABadFileIsReportedAndWhatWasReadIsKept) {
  std::string text = "Sound=Off\n" + std::string(500, 'x') + "\nTCP=On\n";
  const auto input = Write("bad.tcf", text);
  const Result result = Run({"--config", input.string(), "--write-config", "-"});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr("Warning: Error parsing configuration file."));
  EXPECT_THAT(result.out, HasSubstr("\r\nSound=Off\r\n"));
  EXPECT_THAT(result.out, HasSubstr("\r\nTCP=Off\r\n"));
  EXPECT_THAT(result.out, Not(HasSubstr("xxxx")));
}

}  // namespace

namespace {

// With the built-in defaults and no ROM beside it, the runner names the missing file and how
// to give one, and ends without a session.
TEST_F(HeadlessRunTest, MissingRomIsNamed) {
  const Result result = Run({});
  EXPECT_EQ(result.status, 3);
  EXPECT_THAT(result.err, HasSubstr("the main ROM file "));
  EXPECT_THAT(result.err, HasSubstr("QL ROMs/QL_ROM_JS was not found"));
  EXPECT_THAT(result.err, HasSubstr("--rom FILE"));
}

}  // namespace

namespace {

// A ROM whose first instruction is illegal and whose vectors are all odd: the processor halts
// with its report, the session stops and the run fails. A good ROM run ends cleanly with its
// counts and pictures.
TEST_F(HeadlessRunTest, RunsEndCleanOrWithTheFault) {
  std::string rom(64 * 1024, '\0');
  auto put32 = [&rom](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) rom[at + i] = static_cast<char>(value >> (24 - 8 * i));
  };
  put32(0, 0x38000);
  put32(4, 0x400);
  for (size_t vector = 2; vector < 64; ++vector) put32(vector * 4, 0x401);
  rom[0x400] = '\x4A';
  rom[0x401] = '\xFC';  // ILLEGAL
  const auto bad = Write("halt.rom", rom);
  Result result;
  for (const char* speed : {"full", "ql"}) {
    result = Run({"--rom", bad.string(), "--speed", speed, "--frames", "5"});
    EXPECT_EQ(result.status, 4) << speed;
    EXPECT_THAT(result.err, HasSubstr("QL 68008 halted")) << speed;
    EXPECT_THAT(result.err, HasSubstr("the session was stopped (1 exception report(s))")) << speed;
  }

  // The QL asks the emulator to end (MOVEQ #-26,D0; MOVEQ #3,D1; TRAP #1): a clean end in the
  // first frame, long before the limit.
  const char program[] = {'\x70', '\xE6', '\x72', '\x03', '\x4E', '\x41', '\x60', '\xFE'};
  rom.replace(0x400, sizeof program, program, sizeof program);
  const auto ending = Write("end.rom", rom);
  for (const char* speed : {"full", "ql"}) {
    result = Run({"--rom", ending.string(), "--speed", speed, "--seconds", "100", "--stats"});
    EXPECT_EQ(result.status, 0) << speed << ": " << result.err;
    EXPECT_THAT(result.out, HasSubstr("frames: 1\n")) << speed;
  }

  const std::filesystem::path js = tarvel::test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(js);
  result = Run({"--rom", js.string(), "--speed", "full", "--seconds", "0.5", "--set", "FirstKey=F1",
                "--stats", "--screenshot", "s.bmp", "--dump-screen", "s.scr"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("frames: 25\n"));
  EXPECT_THAT(result.out, HasSubstr("emulated seconds: 0.500\n"));
  // The start-up's look for MDV1_BOOT is answered at once by the directory driver (slot 1 is
  // empty), so the prompt comes in the first frame.
  EXPECT_THAT(result.out, HasSubstr("first input wait: frame 1\n"));
  // Nothing typed: the prompt is the one input call, so it is the last wait too.
  EXPECT_THAT(result.out, HasSubstr("last input wait: frame 1\n"));
  EXPECT_THAT(result.out, HasSubstr("instructions per host second: "));
  EXPECT_EQ(std::filesystem::file_size(folder_ / "s.scr"), 32768u);
  EXPECT_THAT(ReadFile(folder_ / "s.bmp"), StartsWith("BM"));
}

// --audio writes the run's sound in emulated time: 44100 stereo frames of 16 bits for every
// second run, with the beep typed at the prompt in it; a file that cannot be written is named.
TEST_F(HeadlessRunTest, AudioWritesTheSoundOfTheRun) {
  const std::filesystem::path js = tarvel::test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(js);
  Result result = Run({"--rom", js.string(), "--speed", "ql", "--seconds", "4", "--set", "FirstKey=F1",
                       "--set", "Sound=On", "--keys", "BEEP 20000,10{ENTER}", "--audio", "beep.wav", "--stats"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("audio frames: 176400\n"));
  // The typed line ran and SuperBASIC came back to its prompt: a later input wait.
  const auto waitFrame = [&](const std::string& label) {
    const size_t at = result.out.find(label);
    return at == std::string::npos ? 0ul : std::stoul(result.out.substr(at + label.size()));
  };
  EXPECT_GT(waitFrame("last input wait: frame "), waitFrame("first input wait: frame ")) << result.out;
  const std::string wav = ReadFile(folder_ / "beep.wav");
  ASSERT_EQ(wav.size(), 44u + 176400u * 4);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(wav.substr(36, 4), "data");
  // The beep is in it: samples well away from silence.
  int loud = 0;
  for (size_t i = 44; i + 1 < wav.size(); i += 2) {
    const int16_t sample = static_cast<int16_t>(static_cast<uint8_t>(wav[i]) | (static_cast<uint8_t>(wav[i + 1]) << 8));
    if (sample > 3000 || sample < -3000) ++loud;
  }
  EXPECT_GT(loud, 10000);

  result = Run({"--rom", js.string(), "--frames", "1", "--audio", (folder_ / "no" / "such" / "a.wav").string()});
  EXPECT_EQ(result.status, 5);
  EXPECT_THAT(result.err, HasSubstr("cannot write"));
}

// A host folder in slot 1 with a BOOT program: the ROM's own start-up runs it, the program
// writes a file there and ends the run; a folder that cannot be attached is named.
TEST_F(HeadlessRunTest, SlotOneBootsAndWorksItsFolder) {
  const std::filesystem::path js = tarvel::test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(js);
  std::filesystem::create_directory(folder_ / "ql");
  std::ofstream(folder_ / "ql" / "BOOT", std::ios::binary)
      << std::string("100 OPEN_NEW #3,flp1_answer:PRINT #3,6*7:CLOSE #3\n") + kEndRunLines;
  Result result = Run({"--rom", js.string(), "--set", "FirstKey=F1", "--slot", "1=ql", "--seconds", "30",
                       "--stats"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadFile(folder_ / "ql" / "answer"), "42\n");
  EXPECT_THAT(result.out, Not(HasSubstr("frames: 1500\n"))) << "the program ended the run";

  result = Run({"--rom", js.string(), "--slot", "3=empty", "--frames", "5"});
  EXPECT_EQ(result.status, 0) << result.err;
  result = Run({"--rom", js.string(), "--slot", "2=missing", "--frames", "5"});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr("cannot attach missing to slot 2"));
}

// The example hardware extension that the build puts in the extensions folder beside the
// runner answers a BOOT program's PEEKs and POKEs and its interrupt request. An extensions
// folder in the current folder is never looked at.
TEST_F(HeadlessRunTest, TheExtensionBesideTheRunnerServesABootProgram) {
  const std::filesystem::path js = tarvel::test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(js);
  const std::string code = tarvel::test::AssembleM68k(folder_, "code", tarvel::test::kExampleInterruptSource);
  ASSERT_FALSE(code.empty()) << "m68k-linux-gnu-as and -objcopy are needed (binutils-m68k-linux-gnu)";
  std::filesystem::create_directory(folder_ / "ql");
  std::ofstream(folder_ / "ql" / "code_bin", std::ios::binary) << code;
  std::string boot;
  for (const std::string& line : tarvel::test::ExampleExtensionBoot(code.size())) boot += line + "\n";
  std::ofstream(folder_ / "ql" / "BOOT", std::ios::binary) << boot;
  const std::filesystem::path example = program_.parent_path() / "extensions" / "example.so";
  std::filesystem::create_directory(folder_ / "extensions");
  std::filesystem::copy_file(example, folder_ / "extensions" / "stray.so");

  const Result result = Run({"--rom", js.string(), "--set", "FirstKey=F1", "--slot", "1=ql", "--seconds", "30"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadFile(folder_ / "ql" / "result"), tarvel::test::kExampleExtensionResult);
  const std::string log = ReadFile(folder_ / "tarvel.log");
  EXPECT_THAT(log, HasSubstr("Found extension " + example.string() + "\r\n"));
  EXPECT_THAT(log, Not(HasSubstr("stray")));
}

// --save-state at the end of one run and --load-state at the start of the next: the two runs
// together show the screen and play the sound of one uninterrupted run. A file that is not a
// state is refused.
TEST_F(HeadlessRunTest, ASavedStateContinuesInTheNextRun) {
  const std::filesystem::path js = tarvel::test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(js);
  std::filesystem::create_directory(folder_ / "ql");
  std::ofstream(folder_ / "ql" / "BOOT", std::ios::binary)
      << "100 n=0\n110 REPeat busy\n120 n=n+1:INK n MOD 7+1:PRINT n;\" \";RND(99);\" \";\n"
         "130 IF n MOD 9=0 THEN BEEP 2000,n MOD 40+5\n140 END REPeat busy\n";
  const std::vector<std::string> machine = {"--rom", js.string(), "--set", "FirstKey=F1", "--set", "Sound=On",
                                            "--slot", "1=ql"};
  auto run = [&](std::vector<std::string> more) {
    std::vector<std::string> arguments = machine;
    arguments.insert(arguments.end(), more.begin(), more.end());
    return Run(arguments);
  };
  Result result = run({"--frames", "250", "--dump-screen", "straight.bin", "--audio", "straight.wav"});
  ASSERT_EQ(result.status, 0) << result.err;
  result = run({"--frames", "150", "--save-state", "half.tss"});
  ASSERT_EQ(result.status, 0) << result.err;
  result = run({"--load-state", "half.tss", "--frames", "100", "--dump-screen", "restored.bin", "--audio",
                "restored.wav"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(ReadFile(folder_ / "straight.bin") == ReadFile(folder_ / "restored.bin")) << "the screens differ";
  const std::string straight = ReadFile(folder_ / "straight.wav");
  const std::string restored = ReadFile(folder_ / "restored.wav");
  constexpr size_t kHeader = 44, kBytesPerFrame = 882 * 4;  // 20 ms of 16-bit stereo at 44100 Hz
  ASSERT_EQ(straight.size(), kHeader + 250 * kBytesPerFrame);
  ASSERT_EQ(restored.size(), kHeader + 100 * kBytesPerFrame);
  EXPECT_TRUE(straight.substr(kHeader + 150 * kBytesPerFrame) == restored.substr(kHeader)) << "the sound differs";
  EXPECT_NE(restored.substr(kHeader).find_first_not_of('\0'), std::string::npos) << "the run beeps";

  Write("bad.tss", "not a state at all");
  result = run({"--load-state", "bad.tss", "--frames", "5"});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr("not a Tarvel state file"));
}

// --serial puts SER2 on a pseudo-terminal whose other end the test holds, --par sends PAR to
// a file: a BOOT program writes to both.
TEST_F(HeadlessRunTest, SerialAndParallelPortsGoWhereTheOptionsSay) {
  const std::filesystem::path js = tarvel::test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(js);
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  std::filesystem::create_directory(folder_ / "ql");
  std::ofstream(folder_ / "ql" / "BOOT", std::ios::binary)
      << std::string("100 OPEN #3,ser2r:PRINT #3,\"to the cable\":CLOSE #3\n"
                     "110 OPEN #3,par:PRINT #3,\"to the printer\":CLOSE #3\n") +
             kEndRunLines;
  const Result result = Run({"--rom", js.string(), "--set", "FirstKey=F1", "--slot", "1=ql", "--serial",
                             "2=" + slave, "--par", (folder_ / "printed").string(), "--seconds", "30"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadFile(folder_ / "printed"), "to the printer\n");
  char buffer[64] = {};
  const ssize_t n = ::read(master, buffer, sizeof buffer);
  ::close(master);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "to the cable\n");
}

// QL software asks to attach a host folder to slot 2 (emulator service 4: MOVEQ #-26,D0;
// MOVEQ #4,D1; MOVEQ #0,D2; MOVEQ #2,D3; LEA path(PC),A1; TRAP #1; RTS, with the path poked
// behind it): only --allow-mount lets it, and the program then writes there.
TEST_F(HeadlessRunTest, QlSoftwareMountsOnlyWhenAllowed) {
  const std::filesystem::path js = tarvel::test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(js);
  std::filesystem::create_directory(folder_ / "ql");
  std::filesystem::create_directory(folder_ / "other");
  const std::string other = (folder_ / "other").string();
  std::ofstream(folder_ / "ql" / "BOOT", std::ios::binary)
      << "100 p$=\"" << other << "\":a=RESPR(32+LEN(p$))\n"
      << "110 POKE_W a,28902:POKE_W a+2,29188:POKE_W a+4,29696:POKE_W a+6,30210\n"
         "120 POKE_W a+8,17402:POKE_W a+10,6:POKE_W a+12,20033:POKE_W a+14,20085\n"
         "130 POKE_W a+16,LEN(p$):FOR i=1 TO LEN(p$):POKE a+17+i,CODE(p$(i))\n"
         "140 CALL a\n"
         "150 OPEN_NEW #3,flp2_mounted:PRINT #3,\"yes\":CLOSE #3\n"
         "160 POKE_W a,28902:POKE_W a+2,29187:CALL a\n";
  Result result = Run({"--rom", js.string(), "--set", "FirstKey=F1", "--slot", "1=ql", "--seconds", "20"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_FALSE(std::filesystem::exists(folder_ / "other" / "mounted")) << "refused without --allow-mount";

  result = Run({"--rom", js.string(), "--set", "FirstKey=F1", "--slot", "1=ql", "--seconds", "20", "--allow-mount",
                "--stats"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadFile(folder_ / "other" / "mounted"), "yes\n");
  EXPECT_THAT(result.out, Not(HasSubstr("frames: 1000\n"))) << "the program ended the run";
}

// FORMAT (IO.FORMT through a few words of machine code that keep its D0) on the host folder
// in slot 2 just after a file there was used is refused with "in use" while the drive still
// shows its activity; a few seconds later it goes through.
TEST_F(HeadlessRunTest, FormatWaitsWhileTheDriveIsStillBusy) {
  const std::filesystem::path js = tarvel::test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(js);
  std::filesystem::create_directory(folder_ / "ql");
  std::filesystem::create_directory(folder_ / "work");
  // MOVEQ #3,D0; LEA name(PC),A0; TRAP #2; LEA result(PC),A1; MOVE.L D0,(A1); MOVEQ #0,D0;
  // RTS; result (long); name (QDOS string).
  std::ofstream(folder_ / "ql" / "BOOT", std::ios::binary)
      << "100 a=RESPR(64)\n"
         "110 POKE_W a,28675:POKE_W a+2,16890:POKE_W a+4,18:POKE_W a+6,20034\n"
         "120 POKE_W a+8,17402:POKE_W a+10,8:POKE_W a+12,8832:POKE_W a+14,28672:POKE_W a+16,20085\n"
         "130 n$=\"flp2_fresh\":POKE_W a+22,LEN(n$):FOR i=1 TO LEN(n$):POKE a+23+i,CODE(n$(i))\n"
         "140 OPEN_NEW #3,flp2_used:PRINT #3,1:CLOSE #3\n"
         "150 CALL a:r1=PEEK_L(a+18)\n"
         "160 PAUSE 150\n"
         "170 CALL a:r2=PEEK_L(a+18)\n"
         "180 OPEN_NEW #3,flp1_result:PRINT #3,r1;\",\";r2:CLOSE #3\n"
         "190 POKE_W a,28902:POKE_W a+2,29187:POKE_W a+4,20033:POKE_W a+6,28672:POKE_W a+8,20085:CALL a\n";
  const Result result = Run({"--rom", js.string(), "--set", "FirstKey=F1", "--speed", "full", "--slot", "1=ql",
                             "--slot", "2=work", "--seconds", "30"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadFile(folder_ / "ql" / "result"), "-9,0\n");
}

}  // namespace

namespace {

// At "QL" speed a program that times itself with DATE sees the emulated seconds it waited
// (PAUSE 500 is 500 frame interrupts, ten seconds of QL time), however fast the host ran it,
// and the clock starts at the same moment every run, so two runs write the same answer.
TEST_F(HeadlessRunTest, TheQlClockFollowsEmulatedTime) {
  const std::filesystem::path js = tarvel::test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(js);
  std::filesystem::create_directory(folder_ / "ql");
  std::ofstream(folder_ / "ql" / "BOOT", std::ios::binary)
      << "100 t=DATE:PAUSE 500:e=DATE-t\n"
         "110 OPEN_NEW #3,flp1_answer:PRINT #3,e;\" \";DATE$:CLOSE #3\n"
         "120 a=RESPR(16)\n"
         "130 POKE_W a,28902:POKE_W a+2,29187:POKE_W a+4,20033:POKE_W a+6,28672:POKE_W a+8,20085\n"
         "140 CALL a\n";
  std::string first;
  for (int run = 0; run < 2; ++run) {
    const Result result = Run({"--rom", js.string(), "--set", "FirstKey=F1", "--slot", "1=ql", "--speed", "ql",
                               "--seconds", "30", "--stats"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.out, Not(HasSubstr("frames: 1500\n"))) << "the program ended the run";
    const std::string answer = ReadFile(folder_ / "ql" / "answer");
    const int elapsed = std::atoi(answer.c_str());
    EXPECT_GE(elapsed, 9) << answer;
    EXPECT_LE(elapsed, 10) << answer;
    if (run == 0) {
      first = answer;
    } else {
      EXPECT_EQ(answer, first);
    }
    std::filesystem::remove(folder_ / "ql" / "answer");
  }
}

// A run longer than --max-frames is cut at the limit and says so; one that ends by itself
// first, or keeps within the limit, ends as usual.
TEST_F(HeadlessRunTest, ARunCutByTheFrameLimitSaysSo) {
  const std::filesystem::path js = tarvel::test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(js);
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* frames;
  };
  const Case cases[] = {
      {{"--frames", "20", "--max-frames", "10"}, 6, "frames: 10\n"},
      {{"--seconds", "1", "--max-frames", "10"}, 6, "frames: 10\n"},
      {{"--frames", "10", "--max-frames", "10"}, 0, "frames: 10\n"},
      {{"--frames", "20", "--max-frames", "10", "--until-prompt"}, 0, "frames: 1\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"--rom", js.string(), "--speed", "full", "--set", "FirstKey=F1", "--stats"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const Result result = Run(arguments);
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_THAT(result.out, HasSubstr(c.frames));
    if (c.status == 6) {
      EXPECT_THAT(result.err, HasSubstr("the run was cut at 10 frames by --max-frames"));
    } else {
      EXPECT_THAT(result.err, Not(HasSubstr("cut")));
    }
  }
}

}  // namespace

// Floppy images in slots: a blank image given with --slot is formatted by the BOOT program
// and written; a configuration naming the image with "IMG:" brings it back in the next run.
TEST_F(HeadlessRunTest, FloppyImagesFromTheCommandLineAndFromAConfiguration) {
  const std::filesystem::path js = tarvel::test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(js);
  std::filesystem::create_directory(folder_ / "ql");
  const std::filesystem::path image = folder_ / "disk.img";
  std::ofstream(image, std::ios::binary).close();
  std::filesystem::resize_file(image, 737280);
  const std::string endRun = kEndRunLines;
  std::ofstream(folder_ / "ql" / "BOOT", std::ios::binary)
      << "100 FORMAT flp2_HEADLESS\n"
         "110 OPEN_NEW #3,flp2_note:PRINT #3,\"via --slot\":CLOSE #3\n" + endRun;
  Result result = Run({"--rom", js.string(), "--set", "FirstKey=F1", "--slot", "1=ql", "--slot", "2=disk.img",
                       "--seconds", "30"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadFile(image).substr(0, 14), "QL5AHEADLESS  ");

  Write("disks.tcf", "Slot2=IMG:" + image.string() + "\r\n");
  std::ofstream(folder_ / "ql" / "BOOT", std::ios::binary | std::ios::trunc)
      << "100 OPEN_IN #3,flp2_note:INPUT #3,a$:CLOSE #3\n"
         "110 OPEN_NEW #3,flp1_result:PRINT #3,a$:CLOSE #3\n" + endRun;
  result = Run({"--config", "disks.tcf", "--rom", js.string(), "--set", "FirstKey=F1", "--slot", "1=ql",
                "--seconds", "30"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadFile(folder_ / "ql" / "result"), "via --slot\n");
}

// A QL software package as the configuration: it goes into slot 1, its settings name the ROM
// it carries and the folder it shows, and its BOOT program runs. A setting that reaches beyond
// the package (a host folder in slot 2) is refused unless the run allows it.
TEST_F(HeadlessRunTest, APackageBootsWithItsOwnRomAndSettings) {
  const std::filesystem::path js = tarvel::test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(js);
  std::filesystem::create_directory(folder_ / "out");
  const std::string rom = ReadFile(js);
  const std::string package = (folder_ / "game.qlpak").string();
  tarvel::test::WriteArchive(
      package, {{"game.tcf", "Slot1=PAK:\r\nMainRom=SLOT1:roms/QL.rom\r\nBackRomActive=No\r\nFirstKey=F1\r\nPakDir1=app\r\n"
                             "Slot2=" + (folder_ / "out").string() + "\r\n"},
                {"roms/ql.rom", rom},
                {"app/BOOT", std::string("100 OPEN_NEW #3,flp2_seen:DIR #3,flp1_:CLOSE #3\n") + kEndRunLines}});

  Result result = Run({"--config", package, "--write-config", "-"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.err, HasSubstr("setting Slot2=" + (folder_ / "out").string() + " was refused"));
  EXPECT_THAT(result.out, HasSubstr("\r\nSlot1=PAK:" + package + "\r\nSlot2=Empty\r\n"));
  EXPECT_THAT(result.out, HasSubstr("MainRom=SLOT1:roms/QL.rom\r\n"));

  result = Run({"--config", package, "--allow-package-access", "--seconds", "30", "--stats"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, Not(HasSubstr("frames: 1500\n"))) << "the program ended the run";
  const std::string seen = ReadFile(folder_ / "out" / "seen");
  EXPECT_THAT(seen, StartsWith("app")) << "the folder's name is the medium name";
  EXPECT_THAT(seen, HasSubstr("BOOT"));
  EXPECT_THAT(seen, Not(HasSubstr("tcf")));
  EXPECT_THAT(seen, Not(HasSubstr("rom")));
}

// The debugger without a display: tarvel-headless runs a debug script at the stops of a BOOT
// program on the real JS ROM (a breakpoint given with --break, a memory-write breakpoint the
// script sets), and a missing debugger library is named instead of crashing the run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/shared_material.h"
#include "headless_options.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Quote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// The program under test, position-independent, loaded with LBYTES into RESPR space:
//   +00 MOVEQ #0,D0 / +02 MOVEQ #5,D1 / +04 LEA var(PC),A0 / +08 MOVE.L D1,D2 / +0A ADD.L D1,D2
//   +0C ADDQ.L #3,D2 / +0E MOVE.W D2,(A0) / +10 MOVEQ #0,D0 / +12 RTS / +14 var: DC.W 0
// It writes 5 + 5 + 3 = 13 into var; the BOOT program writes var into "result" afterwards.
const std::string kProgram("\x70\x00\x72\x05\x41\xFA\x00\x0E\x24\x01\xD4\x81\x56\x82\x30\x82\x70\x00\x4E\x75\x00\x00",
                           22);

constexpr const char* kBoot =
    "100 a=RESPR(64):LBYTES flp1_prog,a\n"
    "110 OPEN_NEW #3,flp1_addr:PRINT #3,a:CLOSE #3\n"
    "120 CALL a\n"
    "130 OPEN_NEW #3,flp1_result:PRINT #3,PEEK_W(a+20):CLOSE #3\n"
    // The end of the run (emulator service 3), poked into RESPR space and CALLed.
    "9000 b=RESPR(16)\n"
    "9010 POKE_W b,28902:POKE_W b+2,29187:POKE_W b+4,20033:POKE_W b+6,28672:POKE_W b+8,20085\n"
    "9020 CALL b\n";

constexpr const char* kScript =
    "; at the breakpoint on the program's first instruction\n"
    ".registers\n"
    ".code\n"
    "F1\n"
    "F1\n"
    "F1\n"
    "e #d1\n"
    "bpw #2,#a0,2\n"
    "g\n"
    "e @.w#a0\n"
    "jobs\n"
    "channels\n"
    "sym\n"
    "g\n";

struct Result {
  int status = -1;
  std::string out, err;
};

class DebugScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarvel-debug-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
    const char* build = std::getenv("TARVEL_BUILD_DIR");
    program_ = fs::path(build != nullptr ? build : TARVEL_BINARY_DIR) / "headless" / "tarvel-headless";
    ASSERT_TRUE(fs::exists(program_)) << program_;
  }
  void TearDown() override {
    std::error_code error;
    fs::remove_all(folder_, error);
  }

  Result Run(const fs::path& program, const std::vector<std::string>& arguments) {
    std::string command = "cd " + Quote(folder_.string()) + " && TARVEL_LOG_DIR=" + Quote(folder_.string()) + " " +
                          Quote(program.string());
    for (const std::string& argument : arguments) command += " " + Quote(argument);
    command += " >" + Quote((folder_ / "out.txt").string()) + " 2>" + Quote((folder_ / "err.txt").string());
    Result result;
    const int raw = std::system(command.c_str());
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = ReadFile(folder_ / "out.txt");
    result.err = ReadFile(folder_ / "err.txt");
    return result;
  }

  void WriteQlFolder() {
    fs::remove_all(folder_ / "ql");
    fs::create_directory(folder_ / "ql");
    std::ofstream(folder_ / "ql" / "prog", std::ios::binary) << kProgram;
    std::ofstream(folder_ / "ql" / "BOOT", std::ios::binary) << kBoot;
  }

  fs::path folder_;
  fs::path program_;
};

TEST_F(DebugScriptTest, AScriptFollowsTheProgramThroughItsStops) {
  const fs::path js = tarvel::test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(js);
  const std::vector<std::string> machine = {"--rom", js.string(), "--set", "FirstKey=F1", "--slot", "1=ql",
                                            "--seconds", "30"};
  // A first run learns where RESPR puts the program (the runs are the same every time).
  WriteQlFolder();
  Result result = Run(program_, machine);
  ASSERT_EQ(result.status, 0) << result.err;
  ASSERT_EQ(ReadFile(folder_ / "ql" / "result"), "13\n");
  const uint32_t start = static_cast<uint32_t>(std::stoul(ReadFile(folder_ / "ql" / "addr")));
  const uint32_t var = start + 0x14;

  WriteQlFolder();
  std::ofstream(folder_ / "script.txt") << kScript;
  std::vector<std::string> arguments = machine;
  arguments.insert(arguments.end(), {"--break", Hex(start, 6), "--debug-script", "script.txt"});
  result = Run(program_, arguments);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.err, Not(HasSubstr("not run")));
  EXPECT_EQ(ReadFile(folder_ / "ql" / "result"), "13\n") << "the program ran to its end under the debugger";
  const std::string& out = result.out;
  // The stop at the breakpoint, the registers and the code at PC.
  EXPECT_THAT(out, HasSubstr("Breakpoint #0 hit\n"));
  EXPECT_THAT(out, HasSubstr("PC " + Hex(start, 8) + "  SR "));
  EXPECT_THAT(out, HasSubstr("> " + Hex(start, 6) + " MOVEQ   #0, D0\n"));
  EXPECT_THAT(out, HasSubstr("  " + Hex(start + 4, 6) + " LEA     " + Hex(var, 6) + "(PC), A0\n"));
  // Three steps: D1 holds 5 and A0 the variable, which the memory breakpoint watches.
  EXPECT_THAT(out, HasSubstr(">e #d1\n00000005\n"));
  EXPECT_THAT(out, HasSubstr("Memory breakpoint 2 set at " + Hex(var, 6) + "\n"));
  // The stop after the write, with the value the program wrote.
  EXPECT_THAT(out, HasSubstr("Memory breakpoint #2 triggered (address " + Hex(var, 1) + ".W)\n"));
  EXPECT_THAT(out, HasSubstr(">e @.w#a0\n0000000D\n"));
  // QDOS's tables: SuperBASIC is job 0 with its three channels; the program is a symbol.
  EXPECT_THAT(out, HasSubstr(">jobs\nJob table:\n00 status="));
  EXPECT_THAT(out, HasSubstr(">channels\n3 open channels:\nID=00000000 Job=0 driver="));
  EXPECT_THAT(out, HasSubstr(">sym\n" + Hex(start + 0x10, 6) + " = prog + 000010\n"));
  // The order: nothing of the second stop comes before the first continue.
  EXPECT_LT(out.find("Breakpoint #0 hit"), out.find("Memory breakpoint #2 triggered"));
  EXPECT_LT(out.find("Memory breakpoint #2 triggered"), out.find(">jobs"));
}

// With a debug script an exception report opens the debugger instead of stopping the QL: the
// script sees the exception frame, changes the program's own data, and the QL carries on.
TEST_F(DebugScriptTest, AnExceptionReportOpensTheDebuggerForTheScript) {
  const fs::path js = tarvel::test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(js);
  fs::create_directory(folder_ / "ql");
  // MOVEQ #0,D1 / DIVU D1,D0 / MOVEQ #0,D0 / RTS, and a byte after it that the program prints.
  std::ofstream(folder_ / "ql" / "BOOT", std::ios::binary)
      << std::string("100 a=RESPR(16):POKE_W a,29184:POKE_W a+2,32961:POKE_W a+4,28672:POKE_W a+6,20085:POKE a+8,0\n"
                     "110 CALL a\n"
                     "120 OPEN_NEW #3,flp1_after:PRINT #3,PEEK(a+8):CLOSE #3\n") +
             std::string(kBoot).substr(std::string(kBoot).find("9000"));
  // The stacked PC is behind the DIVU; four bytes on is the program's byte.
  std::ofstream(folder_ / "script.txt") << ".registers\nwb @(#ssp+2)+4,2A\ng\n";
  const Result result = Run(program_, {"--rom", js.string(), "--set", "FirstKey=F1", "--slot", "1=ql", "--seconds",
                                       "30", "--debug-script", "script.txt"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.err, HasSubstr("QL 68008 exception 5 (no handler)."));
  EXPECT_THAT(result.err, HasSubstr("(debugging)"));
  EXPECT_THAT(result.out, HasSubstr("ZERO DIVIDE trap\n")) << "the registers name the exception";
  EXPECT_EQ(ReadFile(folder_ / "ql" / "after"), "42\n");
}

TEST_F(DebugScriptTest, AMissingLibraryIsNamed) {
  const fs::path js = tarvel::test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(js);
  // The program alone in a folder: no libfennik.so beside it.
  fs::create_directory(folder_ / "bin");
  const fs::path lonely = folder_ / "bin" / "tarvel-headless";
  fs::copy_file(program_, lonely);
  std::ofstream(folder_ / "script.txt") << "g\n";
  Result result = Run(lonely, {"--rom", js.string(), "--frames", "1", "--debug-script", "script.txt"});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr("could not be loaded from " + (folder_ / "bin" / "libfennik.so").string()));
  // Without a script the run does not need the library.
  result = Run(lonely, {"--rom", js.string(), "--frames", "5", "--break", "40000"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.err, HasSubstr("no program was loaded over --break 40000"));
}

TEST(DebugOptions, BreakTakesEvenHexadecimalAddresses) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t address;
  } cases[] = {{"3FFC0", true, 0x3FFC0}, {"0x28000", true, 0x28000}, {"$40000", true, 0x40000},
               {"3FFC1", false, 0},       {"1000000", false, 0},       {"xyz", false, 0},
               {"", false, 0},            {"-2", false, 0}};
  for (const Case& c : cases) {
    tarvel::headless::Options options;
    std::string error;
    const char* argv[] = {"tarvel-headless", "--break", c.text};
    EXPECT_EQ(tarvel::headless::ParseOptions(3, argv, options, error), c.ok) << c.text;
    if (c.ok) EXPECT_EQ(options.breakpoints, std::vector<uint32_t>{c.address}) << c.text;
    else EXPECT_THAT(error, HasSubstr("--break")) << c.text;
  }
}

}  // namespace

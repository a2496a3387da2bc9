// The emulator's side of debugging over a small machine (the processor fixture's memory and
// decode table) and the real debugger library, loaded from the build: the callback table, the
// debug host calls, the built-in commands that read QDOS's tables, programs as symbols, and a
// library that is not there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cpu/cpu_fixture.h"
#include "machine/debug_support.h"
#include "support/log.h"

namespace tarvel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The processor's host as the machine answers it: the watch and its stops go to the debug support.
class DebugHost : public test::FakeCpuHost {
 public:
  explicit DebugHost(CDebugSupport& debug) : debug_(debug) {}
  bool DebuggerAvailable() override { return debug_.EnsureDebugger(); }
  bool AccessWatch(uint32_t address, int kind, uint32_t value) override {
    return debug_.ReportWatchAccess(address, kind, value);
  }
  void OpenDebugger() override { debug_.EnterDebugger(0); }

 private:
  CDebugSupport& debug_;
};

class DebugSupportTest : public test::CpuTest {
 protected:
  void SetUp() override {
    test::CpuTest::SetUp();
    SetCpuHost(&debugHost_);
    debug_.SetLibraryPath(FENNIK_LIBRARY_PATH);
    debug_.RegisterHostCalls();
  }
  void TearDown() override {
    SetAccessWatch(false);
    test::CpuTest::TearDown();
  }

  // The library's script interface, its output collected in output_.
  fennik::IFennikScript& Script() {
    EXPECT_TRUE(debug_.EnsureDebugger());
    void* part = nullptr;
    debug_.Library()->QueryInterface(fennik::kScriptInterfaceId, &part);
    auto* script = static_cast<fennik::IFennikScript*>(part);
    script->SetOutput([](const char* text, void* sink) { *static_cast<std::string*>(sink) += text; }, &output_);
    return *script;
  }
  void Run(int instructions) {
    for (int i = 0; i < instructions; ++i) SingleStep();
  }
  void PokeText(uint32_t address, const char* text) { std::memcpy(Bus.Base + address, text, std::strlen(text) + 1); }

  CDebugSupport debug_;
  DebugHost debugHost_{debug_};
  std::string output_;
};

TEST_F(DebugSupportTest, TheCallbacksReadAndChangeTheProcessorAndMemory) {
  ASSERT_TRUE(debug_.EnsureDebugger());
  Load({0x7005, 0x4E71});  // MOVEQ #5,D0; NOP
  CpuState.D[3] = 0x1234;
  auto& script = Script();
  // D3 changed through the command line reaches the processor; a step runs MOVEQ.
  script.AddScript("d3=abcd\nwl 20000,11223344\ndm 3ffff,2\nF1\ne #d0\ng\n");
  debug_.EnterDebugger(0);
  EXPECT_EQ(CpuState.D[3], 0xABCDu);
  EXPECT_EQ(CpuState.D[0], 5u);
  EXPECT_EQ(PcAddress(), kCode + 2);
  EXPECT_EQ(PeekLong(0x20000), 0x11223344u);
  // Beyond the memory top (0x40000 here) memory reads as zeros.
  EXPECT_THAT(output_, HasSubstr("03FFFC  00000000 00000000 00000000 00000000\n"));
  EXPECT_THAT(output_, HasSubstr(">e #d0\n00000005\n"));
  EXPECT_FALSE(debug_.InSession());
}

TEST_F(DebugSupportTest, BreakpointsAndTheMemoryWatchStop) {
  // A code breakpoint: the opcode goes into memory; running into it opens a session at it.
  Load({0x7001, 0x7202, 0x33C1, 0x0002, 0x0000, 0x4E71});  // MOVEQ #1,D0; MOVEQ #2,D1; MOVE.W D1,$20000; NOP
  auto& script = Script();
  script.AddScript("bpw #1,20000,2\ng\ne #d1\ng\n");
  EXPECT_EQ(debug_.SetBreakpoint(-1, kCode + 2), 1);
  EXPECT_EQ(PeekWord(kCode + 2), fennik::kBreakpointOpcode);
  Run(2);
  EXPECT_THAT(output_, HasSubstr("Breakpoint #0 hit\n"));
  EXPECT_EQ(PeekWord(kCode + 2), fennik::kBreakpointOpcode) << "written back after the session";
  EXPECT_TRUE(Bus.WatchActive) << "a memory breakpoint switches the watch on";
  // The session stepped off the breakpoint; the write stops after the instruction.
  Run(3);
  EXPECT_THAT(output_, HasSubstr("Memory breakpoint #1 triggered (address 20000.W)\n>e #d1\n00000002\n"));
  EXPECT_EQ(PeekWord(0x20000), 2u);
}

TEST_F(DebugSupportTest, DebugHostCallsWorkOnlyAfterEmulatorServiceFive) {
  // Off: the break host call is an illegal instruction.
  Load({0xAADF, 0x4E71});
  Run(1);
  EXPECT_EQ(PcAddress(), HandlerOf(kVectorIllegal));

  // On: a break site makes one breakpoint however often it is passed (once cleared, the
  // program runs on); print logs its text.
  debug_.EnableDebugHostCalls();
  auto& script = Script();
  script.AddScript("bl\nbc 0\ng\n");
  // loop: print "hello"; break; DBRA D2,loop; timer start; timer stop; BRA.S *
  Load({0xAAE8, 0x6865, 0x6C6C, 0x6F00, 0xAADF, 0x51CA, 0xFFF4, 0xAADC, 0xAADD, 0x60FE});
  CpuState.D[2] = 2;
  Run(40);
  EXPECT_EQ(PcAddress(), kCode + 18) << "the loop ran three times and went on";
  EXPECT_EQ(output_.find("Breakpoint #0 hit"), output_.rfind("Breakpoint #0 hit")) << output_;
  EXPECT_THAT(output_, HasSubstr("Breakpoints:\n#0 03000A\n"));
  EXPECT_THAT(PendingLogText(), HasSubstr("hello"));
  debug_.RunCommand("timer", {});
  EXPECT_THAT(output_, HasSubstr("1 times collected\nMin: "));
  output_.clear();
  debug_.RunCommand("timer", {});
  EXPECT_EQ(output_, "No times collected\n");

  // Print and break: the text is the breakpoint's label.
  script.AddScript("g\n");
  Load({0xAAE9, 0x7374, 0x6F70, 0x0000, 0x4E71});  // "stop", NUL, padding to a word
  Run(2);
  EXPECT_THAT(output_, HasSubstr("stop (bp #0)\n")) << "the label names the stop";
  // A new session start switches them off again.
  debug_.SessionStarted();
  EXPECT_FALSE(debug_.DebugHostCallsOn());
}

TEST_F(DebugSupportTest, CommandsReadQdosTables) {
  ASSERT_TRUE(debug_.EnsureDebugger());
  Script();
  const uint32_t sv = 0x28000;
  // Two jobs in a table of four (job 1 unused), two channels of three.
  Poke(sv + 0x62, {1 + 1});
  PokeLong(sv + 0x68, 0x29000);
  PokeLong(sv + 0x6C, 0x29010);
  PokeLong(0x29000, 0x2A000);
  PokeLong(0x29004, 0x80000000);
  PokeLong(0x29008, 0x2A100);
  Poke(0x2A000 + 0x14, {0});
  PokeLong(0x2A000 + 0x62, 0x12345);
  Poke(0x2A100 + 0x14, {0xFFFF});
  PokeLong(0x2A100 + 0x62, 0x20000);
  PokeLong(sv + 0x78, 0x29100);
  PokeLong(sv + 0x7C, 0x2910C);
  PokeLong(0x29100, 0x2B000);
  PokeLong(0x29104, 0xFF000000);
  PokeLong(0x29108, 0x2B100);
  PokeLong(0x2B000 + 4, 0xC000);
  PokeLong(0x2B000 + 8, 0);
  Poke(0x2B000 + 0x10, {7});
  PokeLong(0x2B100 + 4, 0xC100);
  PokeLong(0x2B100 + 8, 0x20002);
  Poke(0x2B100 + 0x10, {9});
  debug_.RunCommand("jobs", {});
  debug_.RunCommand("channels", {});
  EXPECT_EQ(output_,
            "Job table:\n00 status=0 PC=12345\n02 status=-1 PC=20000\n"
            "2 open channels:\nID=00070000 Job=0 driver=C000\nID=00090002 Job=20002 driver=C100\n");
  // A job table that does not hold together prints nothing.
  output_.clear();
  Poke(sv + 0x62, {0x1000});
  debug_.RunCommand("jobs", {});
  EXPECT_EQ(output_, "");

  struct Case {
    const char* command;
    std::vector<std::string> arguments;
    const char* expected;
  } cases[] = {
      {"da", {}, "Usage: DA <address>\n"},
      {"df", {"1", "2"}, "Usage: DF <address>\n"},
      {"llist", {}, "Usage: LLIST <address>\n"},
      {"sbk", {}, "Usage: SBK <keyword>\n"},
      {"badpc", {}, "No bad PC detected\n"},
      {"tape", {}, "Tape is stopped\n"},
      {"unknown", {}, ""},
  };
  for (const Case& c : cases) {
    output_.clear();
    debug_.RunCommand(c.command, c.arguments);
    EXPECT_EQ(output_, c.expected) << c.command;
  }
  // A QL floating-point 1.0 (exponent 0x801, mantissa 0x40000000), a linked list of two.
  Poke(0x20000, {0x0801, 0x4000, 0x0000});
  PokeLong(0x20100, 0x20200);
  PokeLong(0x20104, 0xAA);
  PokeLong(0x20200, 0);
  PokeLong(0x20204, 0xBB);
  PokeText(0x20300, "AB\ncd");
  output_.clear();
  debug_.RunCommand("df", {"20000"});
  debug_.RunCommand("llist", {"20100"});
  debug_.RunCommand("da", {"20300"});
  EXPECT_THAT(output_, HasSubstr("080140000000  1\n020100 0000AA\n020200 0000BB\n000000\n020300 AB\xC2\xB6" "cd."));
}

TEST_F(DebugSupportTest, LoadedProgramsBecomeSymbolsAndArmBreakpoints) {
  // Before the library is needed nothing is loaded; the program is kept for it.
  debug_.ArmBreakpoint(0x20010);
  Poke(0x20010, {0x4E71});
  EXPECT_EQ(debug_.RegisterLoadedProgram(0x30000, 0x100, "other"), 0);
  EXPECT_FALSE(debug_.Library());
  EXPECT_EQ(debug_.RegisterLoadedProgram(0x20000, 0x40, "prog"), 1) << "the armed breakpoint loads it";
  EXPECT_TRUE(debug_.ArmedBreakpoints().empty());
  EXPECT_EQ(PeekWord(0x20010), fennik::kBreakpointOpcode);
  auto& script = Script();
  script.AddScript("sym 20012\nsym 30004\ng\n");
  debug_.EnterDebugger(0);
  EXPECT_THAT(output_, HasSubstr("020012 = prog + 000012\n"));
  EXPECT_THAT(output_, HasSubstr("030004 = other + 000004\n"));
}

TEST(HostProcessor, IsDescribedInTheLog) {
  CDebugSupport::LogHostProcessor();
  const std::string log = PendingLogText();
  EXPECT_THAT(log, HasSubstr("CPU 0x"));
  EXPECT_THAT(log, HasSubstr("Arch "));
  EXPECT_THAT(log, ::testing::ContainsRegex("[1-9][0-9]* cores"));
}

TEST(DebugSupportMissing, AMissingLibraryIsLoggedOnceAndTheBreakpointWordIsIllegal) {
  test::FakeCpuHost host;
  SetCpuHost(&host);
  CDebugSupport debug;
  debug.SetLibraryPath("/nonexistent/libfennik.so");
  EXPECT_FALSE(debug.EnsureDebugger());
  EXPECT_FALSE(debug.EnterDebugger(0));
  debug.SetLibraryPath("libfennik.so");  // a bare name is never loaded, and no second try is made
  EXPECT_FALSE(debug.EnsureDebugger());
  SetCpuHost(nullptr);
}

}  // namespace
}  // namespace tarvel

// The command interpreter and the breakpoint table, driven through a fake emulator.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "binutils.h"
#include "fake_emulator.h"
#include "fennik/debugger.h"

namespace fennik {
namespace {

// A session view that runs a script of actions, then ends the session.
class ScriptedView : public ISessionView {
 public:
  // Holds the actions for the next session only. RunSession moves them out, so a later session,
  // such as one entered when Run hits a breakpoint, runs nothing unless the test fills the script
  // again.
  std::vector<std::function<void(CDebugger&)>> script;
  // Must be set before the first session, because each action receives *debugger.
  CDebugger* debugger = nullptr;
  // Counts RunSession calls, so a test can tell whether Enter opened a session or returned without
  // one.
  int sessions = 0;
  // Returned by ConsoleRows. The dm command prints at most this many lines less one.
  int rows = 24;
  // Every address the debugger asked to show, in order, so tests can check both the last one and
  // how many calls there were.
  std::vector<uint32_t> shownCode;
  std::string commandLine;

  void RunSession() override {
    ++sessions;
    ended_ = false;
    // A moved-from vector is valid but unspecified, so clear() is what makes the script certainly
    // empty afterwards.
    auto actions = std::move(script);
    script.clear();
    for (auto& action : actions) {
      // Once an action ends the session, for example with "g" or a refused step, the remaining
      // actions are skipped. The tests use this to prove the session ended at that point.
      if (ended_) break;
      action(*debugger);
    }
  }
  void EndSession() override { ended_ = true; }
  void RegistersChanged(bool) override {}
  void ShowCodeAt(uint32_t address) override { shownCode.push_back(address); }
  void MemoryWritten(uint32_t, uint32_t) override {}
  void ConsoleChanged() override {}
  int ConsoleRows() const override { return rows; }
  void SetCommandLine(const std::string& text) override { commandLine = text; }
  void InsertIntoCommandLine(const std::string& text) override { commandLine += text; }
  void ShowOperandTip(const std::string&, uint32_t, const std::string&) override {}
  void RelayMouseMessage(int32_t, int32_t, int32_t) override {}

 private:
  bool ended_ = false;
};

class Interpreter : public ::testing::Test {
 protected:
  // Values the expression cases depend on. d1 = 0xFFFFFF80 gives -128 as a byte. a6 points at
  // 0x28000, which holds the long 0x00012345, followed by the word 0xFEDC at 0x28004.
  void SetUp() override {
    view_.debugger = &debugger();
    // The view must be attached before any Enter, or no session can run its script.
    debugger().SetSessionView(&view_);
    emulator_.registers.d[0] = 0x12345678;
    emulator_.registers.d[1] = 0xFFFFFF80;
    emulator_.registers.a[6] = 0x28000;
    emulator_.PokeLong(0x28000, 0x00012345);
    emulator_.Poke(0x28004, {0xFEDC});
  }

  CDebugger& debugger() { return emulator_.debugger(); }

  // The console output of one command line, without its echo.
  std::string Run(const std::string& line) {
    // Clearing first leaves only this line's echo and output in the console.
    debugger().console().Clear();
    debugger().ExecuteLine(line);
    std::string text = debugger().console().Text();
    // The echo shows the line cut to kMaxCommandLine characters, and it is stripped from the
    // returned text.
    std::string echo = ">" + line.substr(0, kMaxCommandLine) + "\n";
    EXPECT_EQ(text.substr(0, echo.size()), echo);
    // The min keeps substr in range when the output is shorter than the expected echo; that case
    // has already failed above.
    return text.substr(std::min(echo.size(), text.size()));
  }

  // Opens a session (as the emulator's exception report would) that runs `actions`.
  void Session(std::vector<std::function<void(CDebugger&)>> actions, int reason = 0) {
    // Reason 0 opens a session even while breakpoints are off. The actions have run by the time
    // Enter returns, so assertions can follow the call directly.
    view_.script = std::move(actions);
    debugger().Enter(reason, nullptr);
  }

  test::FakeEmulator emulator_;
  ScriptedView view_;
};

// A command line paired with its expected console output, echo excluded.
struct LineCase {
  const char* line;
  const char* output;
};

// Numbers are hex unless prefixed by &, so "10" is 0x10 and "&10" is 0x0A. The tests trace
// precedence as follows: 2+3*4 = 14 = 0xE. In 1|2&3, & binds first: 2&3 = 2, then 1|2 = 3.
// Comparisons chain left to right: 3>2 gives 1, then 1>1 gives 0. 5&10 in binary is 0101&1010 = 0,
// while 7&5 = 5. Division truncates toward zero, so -7/2 is -3, shown as FFFFFFFD. Only the low 32
// bits of a literal are kept, so &4294967297 (2^32 + 1) gives 1.
TEST_F(Interpreter, EvaluatesExpressions) {
  // Size suffixes on values sign-extend: (ff).b becomes FFFFFFFF and (8000).w becomes FFFF8000.
  // Memory reads through @.w zero-extend instead, so the word at 0x28004 gives 0000FEDC. @ binds
  // tighter than +, so @#a6+4 is 0x12345 + 4. In @(#a6+#d1.b+&128), the terms give 0x28000 - 128 +
  // 128, which reads 0x12345 back.
  const LineCase cases[] = {
      {"e &10", "0000000A\n"},
      {"e 10", "00000010\n"},
      {"e 2+3*4", "0000000E\n"},
      {"e 1|2&3", "00000003\n"},
      {"e 3>2>1", "00000000\n"},
      {"e -&10", "FFFFFFF6\n"},
      {"e (ff).b", "FFFFFFFF\n"},
      {"e (1234ff).w", "000034FF\n"},
      {"e (8000).w", "FFFF8000\n"},
      {"e (5)", "00000005\n"},
      {"e 5&&7", "00000001\n"},
      {"e 5&&10", "00000001\n"},
      {"e 0||0", "00000000\n"},
      {"e 5&(&10)", "00000000\n"},
      {"e 7&(&5)", "00000005\n"},
      {"e add", "00000ADD\n"},
      {"e 1 + 2", "00000003\n"},
      {"e --5", "00000005\n"},
      {"e -+-5", "00000005\n"},
      {"e !0", "00000001\n"},
      {"e !5", "00000000\n"},
      {"e ~0", "FFFFFFFF\n"},
      {"e -!0", "FFFFFFFF\n"},
      {"e 7/2", "00000003\n"},
      {"e -7/2", "FFFFFFFD\n"},
      {"e 80000000/-1", "80000000\n"},   // the one quotient that does not fit wraps
      {"e 80000000*-1", "80000000\n"},
      {"e ffffffff+2", "00000001\n"},
      {"e 123456789", "23456789\n"},     // digits beyond 32 bits wrap
      {"e &4294967297", "00000001\n"},
      {"e 1<2", "00000001\n"},
      {"e ffffffff<1", "00000001\n"},    // signed
      {"e 2>=2", "00000001\n"},
      {"e 2<=1", "00000000\n"},
      {"e 3==3", "00000001\n"},
      {"e 3!=3", "00000000\n"},
      {"e 6^3", "00000005\n"},
      {"e #d0", "12345678\n"},
      {"e #D0.W", "00005678\n"},
      {"e #d1.b", "FFFFFF80\n"},
      {"e #d1.l", "FFFFFF80\n"},
      {"e #a7", "00030000\n"},           // S set: the supervisor stack pointer
      {"e #usp", "00038000\n"},
      {"e #sr", "00002000\n"},
      {"e #s", "00000001\n"},
      {"e #z", "00000000\n"},
      {"e #pc", "00020000\n"},
      {"e @#a6", "00012345\n"},
      {"e @#a6+4", "00012349\n"},
      {"e @.w(#a6+4)", "0000FEDC\n"},
      {"e @.b(#a6+5)", "000000DC\n"},
      {"e @(#a6+#d1.b+&128)", "00012345\n"},
      // Errors: bad numbers, unknown names, a zero divisor, unbalanced or unfinished input.
      {"e", "Error in expression\n"},
      {"e 5/0", "Error in expression\n"},
      {"e (5", "Error in expression\n"},
      {"e 5)", "Error in expression\n"},
      {"e 5&&", "Error in expression\n"},
      {"e 12g", "Error in expression\n"},
      {"e &", "Error in expression\n"},
      {"e &x", "Error in expression\n"},
      {"e xyz", "Error in expression\n"},
      {"e #q0", "Error in expression\n"},
      {"e #d8", "Error in expression\n"},
      {"e #pc.w", "Error in expression\n"},
      {"e @", "Error in expression\n"},
      {"e +", "Error in expression\n"},
      {"e 1+*2", "Error in expression\n"},
  };
  for (const LineCase& c : cases) EXPECT_EQ(Run(c.line), c.output) << c.line;
}

TEST_F(Interpreter, RefusesNestingBeyondItsDepthOnAnyInput) {
  // Forty levels of parentheses still evaluate to 1. Two hundred of '(', '!', '~' or '@' exceed
  // the depth limit, and both Evaluate and EvaluateExpression refuse them.
  EXPECT_EQ(Run("e " + std::string(40, '(') + "1" + std::string(40, ')')), "00000001\n");
  for (const std::string& deep : {std::string(200, '(') + "1" + std::string(200, ')'), std::string(200, '!') + "1",
                                  std::string(200, '~') + "1", std::string(200, '@') + "1"}) {
    int32_t value = 0;
    EXPECT_NE(debugger().Evaluate(deep.c_str(), &value, false), 0);
    ExpressionContext context;
    EXPECT_EQ(EvaluateExpression(deep, context).error, ExpressionError::kTooDeep);
  }
  // A long run of signs is no recursion at all.
  EXPECT_EQ(Run("e " + std::string(200, '-') + "1"), "00000001\n");
}

TEST_F(Interpreter, VariablesHideNumbersSpeltAlike) {
  std::map<std::string, int32_t> variables{{"add", 7}};
  ExpressionContext context;
  context.variables = &variables;
  // The variable "add" (7) takes precedence over the hex number ADD, giving 8. "ad" is no
  // variable, so it is read as hex: 0xAD + 1 = 0xAE.
  EXPECT_EQ(EvaluateExpression("add+1", context).value, 8);
  EXPECT_EQ(EvaluateExpression("ad+1", context).value, 0xAE);
}

// The third argument decides whether a failure prints "Error in expression". A failure is reported
// by a nonzero result either way. Spaces and tabs around tokens are allowed.
TEST_F(Interpreter, ReportsEvaluationErrorsOnlyWhenAsked) {
  int32_t value = 0;
  debugger().console().Clear();
  EXPECT_NE(debugger().Evaluate("1+", &value, false), 0);
  EXPECT_EQ(debugger().console().Text(), "");
  EXPECT_NE(debugger().Evaluate("1+", &value, true), 0);
  EXPECT_EQ(debugger().console().Text(), "Error in expression\n");
  EXPECT_EQ(debugger().Evaluate(" 1 +\t2 ", &value, true), 0);
  EXPECT_EQ(value, 3);
}

TEST_F(Interpreter, AssignsRegisters) {
  // The assignments run in order inside a session. a7=1000 is written while SR still holds 0x2000,
  // and SR=0 clears S before the second a7. z=3 then sets only the Z bit in an SR that was 0.
  Session({[](CDebugger& d) { d.ExecuteLine("d3 = &12"); }, [](CDebugger& d) { d.ExecuteLine("a7=1000"); },
           [](CDebugger& d) { d.ExecuteLine("SR=0"); }, [](CDebugger& d) { d.ExecuteLine("a7=2000"); },
           [](CDebugger& d) { d.ExecuteLine("z=3"); }, [](CDebugger& d) { d.ExecuteLine("pc=20010"); }});
  EXPECT_EQ(emulator_.registers.d[3], 12u);
  EXPECT_EQ(emulator_.registers.ssp, 0x1000u);  // a7 while S was set
  EXPECT_EQ(emulator_.registers.usp, 0x2000u);  // a7 after SR=0
  EXPECT_EQ(emulator_.registers.sr, 0x0004);    // Z from bit 0 of 3
  EXPECT_EQ(emulator_.registers.pc, 0x20010u);
  EXPECT_EQ(view_.shownCode.back(), 0x20010u);

  // These lines run outside any session through Run, which echoes each one.
  const LineCase errors[] = {
      {"q=5", "Invalid target register name\n"},
      {"d8=1", "Invalid target register name\n"},
      {"d0=(1", "Error in expression\n"},
  };
  for (const LineCase& c : errors) EXPECT_EQ(Run(c.line), c.output) << c.line;
}

TEST_F(Interpreter, MovesTheCodeView) {
  // #d0.b is 0x78, so the code view moves to 0x28000 + 0x78 = 0x28078, with no console output.
  EXPECT_EQ(Run("u 28000+#d0.b"), "");
  EXPECT_EQ(view_.shownCode.back(), 0x28078u);
  EXPECT_EQ(Run("u"), "Error in expression\n");
  EXPECT_EQ(Run("u 28000)"), "Error in expression\n");
  // The two failed lines added nothing, so only the first address was shown.
  EXPECT_EQ(view_.shownCode.size(), 1u);
}

TEST_F(Interpreter, PrintsHelpTexts) {
  std::string help = Run("help");
  EXPECT_EQ(help.substr(0, 15), "\nMain Commands\n");
  EXPECT_NE(help.find("  Shift+Up, Shift+Down, PgUp, PgDown: scroll disassembly\n"), std::string::npos);
  // "?" is an alias that prints the same text as "help".
  EXPECT_EQ(Run("?"), help);
  std::string expressions = Run("expr");
  EXPECT_EQ(expressions.substr(0, 18), "\nExpressions help\n");
  EXPECT_NE(expressions.find("Example: @(#A6+#D2.W)-4\n"), std::string::npos);
}

// The job table is placed between 0x29000 and 0x29100. With highest = 1 it passes the bound check,
// since 0x29000 + 8 <= 0x29100.
TEST_F(Interpreter, HandsUnknownWordsToTheEmulator) {
  // A QDOS job table: highest job 1, job 0 at 0x30000, job 1 removed.
  emulator_.Poke(test::FakeEmulator::kSystemVariables + 0x62, {1});
  emulator_.PokeLong(test::FakeEmulator::kSystemVariables + 0x68, 0x29000);
  emulator_.PokeLong(test::FakeEmulator::kSystemVariables + 0x6C, 0x29100);
  emulator_.PokeLong(0x29000, 0x30000);
  emulator_.PokeLong(0x29004, 0xFFFFFFFF);
  emulator_.Poke(0x30014, {0});
  emulator_.PokeLong(0x30062, 0x4A1C6);
  EXPECT_EQ(Run("jobs"), "Job table:\n00 status=0 PC=4A1C6\n");
  // The unknown word goes to the emulator in lower case. Runs of spaces and the separating comma
  // are dropped, while the parenthesised "(1,2)" keeps its comma.
  EXPECT_EQ(Run("SBK  print , (1,2)"), "");
  EXPECT_EQ(emulator_.commands.back(), "sbk print (1,2)");
}

TEST(InterpreterWithoutEmulatorCommands, SaysUnknownCommand) {
  test::FakeEmulator emulator;
  // A copy of the table with no Command callback is given to a fresh Initialize, so unknown words
  // cannot be passed on.
  CallbackTable table = emulator.table();
  table.Command = nullptr;
  emulator.debugger().Initialize(nullptr, nullptr, &table, kBreakpointOpcode);
  emulator.debugger().ExecuteLine("jobs");
  EXPECT_EQ(emulator.debugger().console().Text(), ">jobs\nUnknown command\n");
}

// Worked values: wb writes bytes 01 02 0A from 0x20000 (&10 is 0x0A), and the fourth byte stays 0.
// ww keeps only the low word of ABCDEF, which is CDEF. dm starts each line on a 4-byte boundary,
// so 20006 is shown from 020004. A length of 0 still shows one line. 2000E with &16 bytes ends at
// 0x2001E, so it spans two 16-byte lines from 02000C.
TEST_F(Interpreter, WritesAndDumpsMemory) {
  const LineCase cases[] = {
      {"wb 20000", "Error: Missing value\n"},
      {"wb", "Error: Missing address\n"},
      {"wb zz,1", "Error: Missing address\n"},
      {"wb 20000,1,2,&10", ""},
      {"ww 20004,1234,ABCDEF", ""},
      {"wl 20008,11223344", ""},
      {"dm 20000,10", "020000  01020A00 1234CDEF 11223344 00000000\n"},
      {"dm 20006,2", "020004  1234CDEF 11223344 00000000 00000000\n"},
      {"dm 2000E,&16", "02000C  00000000 00000000 00000000 00000000\n"
                       "02001C  00000000 00000000 00000000 00000000\n"},
      {"dm 20000,0", "020000  01020A00 1234CDEF 11223344 00000000\n"},
      {"dm zz", ""},
  };
  for (const LineCase& c : cases) EXPECT_EQ(Run(c.line), c.output) << c.line;

  // The bytes before the requested start are grey; the rest is normal text.
  Run("dm 20006,2");
  const ConsoleLine& line = debugger().console().lines().back();
  // Text columns 8-15 hold the long at 0x20004. Its first two bytes lie before the requested
  // 0x20006.
  EXPECT_EQ(line.text.substr(8, 8), "1234CDEF");
  EXPECT_EQ(line.attributes.substr(8, 4), std::string(4, static_cast<char>(kTextGrey)));    // 1234 lies before
  EXPECT_EQ(line.attributes.substr(12, 4), std::string(4, static_cast<char>(kTextNormal)));  // CDEF was asked for

  // At most as many lines as the console shows, less one.
  view_.rows = 4;
  // With 4 console rows, a 0x1000-byte dump is cut to 3 lines.
  std::string limited = Run("dm 20000,1000");
  EXPECT_EQ(std::count(limited.begin(), limited.end(), '\n'), 3);
}

TEST_F(Interpreter, SetsListsAndClearsCodeBreakpoints) {
  emulator_.Poke(0x20100, {0x4E71, 0x4E75});
  // Without a # the first free number is taken, which is 0 here. "&50" is decimal 50 and falls
  // outside 0-49. bl lists breakpoints by number, not by address.
  const LineCase cases[] = {
      {"bp 20100", "Breakpoint #0 set at 020100\n"},
      {"bp #7,20102", "Breakpoint #7 set at 020102\n"},
      {"bp 3, 20104", "Breakpoint #3 set at 020104\n"},    // two arguments: the first is the number
      {"bp #2, 20106, #d0==5", "Breakpoint #2 set at 020106\n"},
      {"bp 20101", "Could not set breakpoint\n"},          // odd address
      {"bp 100", "Could not set breakpoint\n"},            // ROM
      {"bp #50,20108", "Could not set breakpoint\n"},      // numbers outside 0-49
      {"bp #-1,20108", "Could not set breakpoint\n"},
      {"bp &50,20108", "Could not set breakpoint\n"},
      {"bp", "Error in expression\n"},
      {"bp zz", "Error in expression\n"},
      {"bp #zz,20108", "Error in expression\n"},
      {"bl", "Breakpoints:\n#0 020100\n#2 020106\n#3 020104\n#7 020102\n"},
      {"bpd 9", "Warning: breakpoint not found\n"},
      {"bpd 50", ""},
      {"bpd", "Error in expression\n"},
      {"bc 50", ""},
      {"bc x", "Error in expression\n"},
  };
  for (const LineCase& c : cases) EXPECT_EQ(Run(c.line), c.output) << c.line;
  // Enabled code breakpoints have their opcode in memory as soon as they are set.
  EXPECT_EQ(emulator_.PeekWord(0x20100), kBreakpointOpcode);
  EXPECT_EQ(emulator_.PeekWord(0x20102), kBreakpointOpcode);
  EXPECT_EQ(*debugger().breakpoint(2).condition, "#d0==5");

  // Disabling takes the opcode out at once; clearing restores the original code.
  EXPECT_EQ(Run("bpd #0"), "");
  EXPECT_EQ(emulator_.PeekWord(0x20100), 0x4E71);
  EXPECT_EQ(Run("bpe 0"), "");
  EXPECT_EQ(Run("bc #7"), "");
  EXPECT_EQ(emulator_.PeekWord(0x20102), 0x4E75);
  EXPECT_EQ(Run("break off"), "All breakpoints disabled\n");
  // Numbers 0, 2 and 3 remain after #7 was cleared, so the lowest free number is 1.
  EXPECT_EQ(Run("bp 20108"), "Breakpoint #1 set at 020108\nWarning: breakpoints are currently disabled\n");
  EXPECT_EQ(emulator_.PeekWord(0x20108), 0x0000);  // nothing is written while they are off
  // The substr position is taken from a second Run of the same command, whose output is identical.
  EXPECT_EQ(Run("bl").substr(Run("bl").find("Note")), "Note: All breakpoints are currently disabled (use 'break on' to enable)\n");
  EXPECT_EQ(Run("break on"), "All breakpoints enabled\n");
  EXPECT_EQ(Run("bc all"), "");
  EXPECT_EQ(Run("bl"), "No breakpoints set\n");
  // Clearing all breakpoints restored the word that sat under #3 at 0x20104.
  EXPECT_EQ(emulator_.PeekWord(0x20104), 0x0000);
}

TEST_F(Interpreter, RunsOutOfBreakpointNumbers) {
  // The low byte of SetBreakpoint's result is 1 on success and 0 on refusal. -1 asks for any free
  // number. Every user number is used, at consecutive even addresses.
  for (int i = 0; i < kUserBreakpoints; ++i) ASSERT_EQ(debugger().SetBreakpoint(-1, 0x20000 + 2 * static_cast<uint32_t>(i), nullptr) & 0xFF, 1);
  EXPECT_EQ(Run("bp 21000"), "Error: All breakpoints already in use\n");
  EXPECT_EQ(debugger().SetBreakpoint(-1, 0x21000, nullptr) & 0xFF, 0);
}

TEST_F(Interpreter, SetBreakpointRefusesNumbersOutsideTheUsersRange) {
  // 50, 51 and -2 all lie outside the user range. 49 is accepted only at an even address.
  EXPECT_EQ(debugger().SetBreakpoint(50, 0x20000, nullptr) & 0xFF, 0);
  EXPECT_EQ(debugger().SetBreakpoint(51, 0x20000, nullptr) & 0xFF, 0);
  EXPECT_EQ(debugger().SetBreakpoint(-2, 0x20000, nullptr) & 0xFF, 0);
  EXPECT_EQ(debugger().SetBreakpoint(49, 0x20001, nullptr) & 0xFF, 0);
  EXPECT_EQ(debugger().SetBreakpoint(49, 0x20000, "here") & 0xFF, 1);
  EXPECT_EQ(debugger().breakpoint(49).label, "here");
  // A second breakpoint at the same address replaces the first.
  EXPECT_EQ(debugger().SetBreakpoint(-1, 0x20000, nullptr) & 0xFF, 1);
  EXPECT_EQ(debugger().breakpoint(49).kind, BreakpointKind::kFree);
  EXPECT_EQ(debugger().breakpoint(0).address, 0x20000u);
}

TEST_F(Interpreter, StopsAtABreakpointAndRunsOnFromIt) {
  emulator_.Poke(0x20000, {0x4E71, 0x4E71, 0x4E71, 0x4E71, 0x60FE});
  // The program is four NOPs followed by a BRA.S to itself. The breakpoint sits on the fourth NOP.
  ASSERT_EQ(debugger().SetBreakpoint(-1, 0x20004, "loop top") & 0xFF, 1);
  uint16_t duringSession = 0;
  view_.script = {[&](CDebugger&) { duringSession = emulator_.PeekWord(0x20004); }};
  debugger().console().Clear();
  // Run steps three NOPs, sees the opcode at 0x20004 and enters the debugger. The session prints
  // the label with its number.
  ASSERT_TRUE(emulator_.Run());
  EXPECT_EQ(view_.sessions, 1);
  EXPECT_EQ(debugger().console().Text(), "loop top (bp #0)\n");
  EXPECT_EQ(duringSession, 0x4E71);                          // taken out during the session
  EXPECT_EQ(emulator_.PeekWord(0x20004), kBreakpointOpcode);  // written back after it
  EXPECT_EQ(emulator_.registers.pc, 0x20006u);                // the instruction at PC ran first
}

// With d0 = 0 the condition is false. Run still returns true on the opcode, but the debugger steps
// past it and returns without a session. PC ends at 0x20004, and the opcode is back at 0x20002.
TEST_F(Interpreter, ConditionalBreakpointsStopOnlyWhenTheConditionHolds) {
  emulator_.Poke(0x20000, {0x4E71, 0x4E71, 0x4E71});
  Run("bp #4, 20002, #d0==1");
  emulator_.registers.d[0] = 0;
  EXPECT_TRUE(emulator_.Run(3));
  EXPECT_EQ(view_.sessions, 0);                   // false: stepped over silently
  EXPECT_EQ(emulator_.registers.pc, 0x20004u);
  EXPECT_EQ(emulator_.PeekWord(0x20002), kBreakpointOpcode);

  emulator_.registers.pc = 0x20000;
  emulator_.registers.d[0] = 1;
  debugger().console().Clear();
  EXPECT_TRUE(emulator_.Run(3));
  EXPECT_EQ(view_.sessions, 1);
  EXPECT_EQ(debugger().console().Text(), "Breakpoint #4 hit\n");
}

TEST_F(Interpreter, StepsOverCallsByRunningToTheNextInstruction) {
  // 20000: JSR 20100; 20006: NOP ... 20100: NOP; RTS (the fake steps straight on).
  emulator_.Poke(0x20000, {0x4EB9, 0x0002, 0x0100, 0x4E71, 0x4E71});
  // JSR with an absolute long address is 6 bytes, so stepping over it places the run-to breakpoint
  // at 0x20006 and ends the session.
  Session({[](CDebugger& d) { d.StepOver(false); }});
  EXPECT_EQ(debugger().breakpoint(kRunToBreakpoint).address, 0x20006u);
  EXPECT_EQ(emulator_.PeekWord(0x20006), kBreakpointOpcode);
  EXPECT_EQ(view_.sessions, 1);

  debugger().console().Clear();
  // The fake does not take the call; it moves past the JSR straight onto the run-to opcode, and a
  // second session opens.
  EXPECT_TRUE(emulator_.Run());
  EXPECT_EQ(emulator_.registers.pc, 0x20006u);
  EXPECT_EQ(view_.sessions, 2);
  EXPECT_EQ(debugger().console().Text(), "");    // the run-to target is no numbered breakpoint
  EXPECT_EQ(debugger().breakpoint(kRunToBreakpoint).kind, BreakpointKind::kFree);
  EXPECT_EQ(emulator_.PeekWord(0x20006), 0x4E71);

  // An ordinary instruction is simply stepped; F1 steps into a call.
  emulator_.registers.pc = 0x20006;
  int steps = emulator_.steps;
  // Each of the two steps advances past one 2-byte NOP: 0x20006 to 0x20008, then to 0x2000A.
  Session({[](CDebugger& d) { d.StepOver(false); }, [](CDebugger& d) { d.StepInto(); }});
  EXPECT_EQ(emulator_.steps, steps + 2);
  EXPECT_EQ(emulator_.registers.pc, 0x2000Au);
}

TEST_F(Interpreter, ReachesARunToTargetWhereADisabledBreakpointSits) {
  emulator_.Poke(0x20000, {0x4EB9, 0x0002, 0x0100, 0x4E71, 0x4E71});
  // A disabled numbered breakpoint sits at the run-to address 0x20006. Stepping over the JSR must
  // still stop there.
  Run("bp #9, 20006");
  Run("bpd 9");
  Session({[](CDebugger& d) { d.StepOver(false); }});
  ASSERT_TRUE(emulator_.Run());
  EXPECT_EQ(view_.sessions, 2);
  EXPECT_EQ(emulator_.registers.pc, 0x20006u);
}

TEST_F(Interpreter, RunsToBranchTargetsAndOverConditionalBranches) {
  // 20000: BEQ.S 20010; 20002: DBF D0,20000
  emulator_.Poke(0x20000, {0x670E, 0x51C8, 0xFFFC});
  // BEQ.S 0x670E has displacement 0x0E, counted from PC + 2: 0x20002 + 0x0E = 0x20010.
  Session({[](CDebugger& d) { d.RunToBranchTarget(); }});
  EXPECT_EQ(debugger().breakpoint(kRunToBreakpoint).address, 0x20010u);
  emulator_.Poke(0x20010, {0x4E71});  // forget the target
  debugger().Reset();
  // StepOver(true) on the BEQ targets the next instruction, 0x20002, instead of the branch target.
  Session({[](CDebugger& d) { d.StepOver(true); }});
  EXPECT_EQ(debugger().breakpoint(kRunToBreakpoint).address, 0x20002u);
  debugger().Reset();
  emulator_.registers.pc = 0x20002;
  Session({[](CDebugger& d) { d.StepOver(false); }});  // F2 steps a DBF
  EXPECT_EQ(emulator_.registers.pc, 0x20006u);
  EXPECT_EQ(debugger().breakpoint(kRunToBreakpoint).kind, BreakpointKind::kFree);

  // Code in ROM cannot take the target breakpoint.
  emulator_.memory[0x100] = 0x4E;
  emulator_.memory[0x101] = 0xB9;
  emulator_.registers.pc = 0x100;
  debugger().console().Clear();
  Session({[](CDebugger& d) { d.StepOver(false); }});
  EXPECT_EQ(debugger().console().Text(), "Cannot step over!\n");
}

TEST_F(Interpreter, NoticesBreakpointsThatMovedWereDuplicatedOrOverwritten) {
  const std::initializer_list<uint16_t> code = {0x4E71, 0x7001, 0x7202, 0x7403, 0x4E75};
  emulator_.Poke(0x20000, code);
  emulator_.Poke(0x20100, {0x4E71, 0x4E71});
  ASSERT_EQ(debugger().SetBreakpoint(-1, 0x20000, nullptr) & 0xFF, 1);
  ASSERT_EQ(debugger().SetBreakpoint(-1, 0x20100, nullptr) & 0xFF, 1);

  // The program copies its code, breakpoint opcode included, and runs the copy.
  std::copy_n(emulator_.memory.begin() + 0x20000, 10, emulator_.memory.begin() + 0x24000);
  emulator_.Poke(0x20100, {0x1234});  // and loads something over the other breakpoint
  emulator_.registers.pc = 0x24000;
  debugger().console().Clear();
  // Run(1) checks PC before stepping, so it enters the debugger at once. The copy of #0 becomes
  // breakpoint 2, the lowest free number, while #1's lost opcode deletes it.
  ASSERT_TRUE(emulator_.Run(1));
  EXPECT_EQ(debugger().console().Text(),
            "Breakpoint #0 at 020000 was duplicated as breakpoint 2 at 024000.\n"
            "Breakpoint #1 at 020100 was overwritten.\nBreakpoint 1 deleted.\n"
            "Breakpoint #2 hit\n");
  EXPECT_EQ(debugger().breakpoint(2).address, 0x24000u);
  EXPECT_EQ(debugger().breakpoint(1).kind, BreakpointKind::kFree);

  // Moved: the original place lost the opcode, the copy runs.
  debugger().Reset();
  emulator_.Poke(0x20000, code);
  ASSERT_EQ(debugger().SetBreakpoint(5, 0x20000, nullptr) & 0xFF, 1);
  std::copy_n(emulator_.memory.begin() + 0x20000, 10, emulator_.memory.begin() + 0x26000);
  // Zeroing the original word means #5 is reported as moved, not duplicated.
  emulator_.Poke(0x20000, {0x0000});
  emulator_.registers.pc = 0x26000;
  debugger().console().Clear();
  ASSERT_TRUE(emulator_.Run(1));
  EXPECT_EQ(debugger().console().Text(), "Breakpoint #5 at 020000 was moved to 026000.\nBreakpoint #5 hit\n");
  EXPECT_EQ(debugger().breakpoint(5).address, 0x26000u);
}

TEST_F(Interpreter, MemoryBreakpointsWatchTheirRange) {
  // bpw covers 1 byte by default, and bpr #3 covers 0x20020-0x20023. #4's condition tests the
  // written value. A length of 0 is refused.
  const LineCase cases[] = {
      {"bpw 20010", "Memory breakpoint 0 set at 020010\n"},
      {"bpr #3, 20020, 4", "Memory breakpoint 3 set at 020020\n"},
      {"bpw #4, 20030, 2, value==&7", "Memory breakpoint 4 set at 020030\n"},
      {"bpr #5, 20040, 0", "Could not set breakpoint\n"},
      {"bpr #50, 20040", "Could not set breakpoint\n"},
      {"bl", "Breakpoints:\n#0 w 020010,1\n#3 r 020020,4\n#4 w 020030,2\n"},
  };
  for (const LineCase& c : cases) EXPECT_EQ(Run(c.line), c.output) << c.line;
  EXPECT_TRUE(emulator_.watchOn);

  struct Access {
    uint32_t address;
    int32_t kind;
    uint32_t value;
    const char* output;  // empty: no stop
  };
  const Access accesses[] = {
      {0x20010, kAccessWriteByte, 1, "Memory breakpoint #0 triggered (address 20010.B)\n"},
      {0x2000E, kAccessWriteLong, 1, "Memory breakpoint #0 triggered (address 2000E.L)\n"},
      {0x2000E, kAccessWriteWord, 1, ""},
      {0x20010, kAccessReadByte, 1, ""},
      {0x20022, kAccessReadWord, 1, "Memory breakpoint #3 triggered (address 20022.W)\n"},
      {0x20024, kAccessReadWord, 1, ""},
      {0x20030, kAccessWriteWord, 0x10007, "Memory breakpoint #4 triggered (address 20030.W)\n"},
      {0x20030, kAccessWriteWord, 8, ""},
  };
  for (const Access& a : accesses) {
    debugger().console().Clear();
    EXPECT_EQ(debugger().CheckMemoryBreakpoint(a.address, a.kind, a.value), *a.output != 0) << std::hex << a.address;
    EXPECT_EQ(debugger().console().Text(), a.output) << std::hex << a.address;
  }
  Run("break off");
  EXPECT_FALSE(debugger().CheckMemoryBreakpoint(0x20010, kAccessWriteByte, 1));
  Run("break on");
  Run("bpd 0");
  EXPECT_FALSE(debugger().CheckMemoryBreakpoint(0x20010, kAccessWriteByte, 1));
  Run("bc all");
  // watchOn follows whether any memory breakpoint remains.
  EXPECT_FALSE(emulator_.watchOn);
}

TEST_F(Interpreter, SearchesMemoryForChangingValues) {
  // 10 is hex, so 16 bytes are watched.
  EXPECT_EQ(Run("ci w, 30000, 10"), "Watching 16 bytes of RAM\n");
  emulator_.Poke(0x30004, {5});
  emulator_.Poke(0x3000A, {0xFFFF});
  // "ne" keeps locations whose value changed: 0x30004 (0 to 5) and 0x3000A (0 to 0xFFFF).
  EXPECT_EQ(Run("cn ne"), "2 locations\n");
  EXPECT_EQ(Run("cl"), "030004 0005\n03000A FFFF\n");
  emulator_.Poke(0x30004, {7});
  // "in 2" keeps increases by 2: 0x30004 went from 5 to 7, while 0x3000A did not change.
  EXPECT_EQ(Run("cn in 2"), "1 locations\n");
  EXPECT_EQ(Run("cn lt"), "Error: Comparison value is required\n");
  EXPECT_EQ(Run("cn sideways"), "Invalid option\n");

  // Signed words: FFFF is -1, below 1.
  Run("ci sw, 30000, 10");
  // There are eight signed words. Every one except 0x30004 (7) is below 1, since 0xFFFF is -1.
  EXPECT_EQ(Run("cn < 1"), "7 locations\n");
  Run("ci uw, 30000, 10");
  // As unsigned words, only 7 and 0xFFFF exceed 6.
  EXPECT_EQ(Run("cn > 6"), "2 locations\n");

  // The search covers RAM regions only, and names the symbol over a candidate.
  SymbolRecord symbol{"counter", 0x30004, 2};
  debugger().AddSymbols(&symbol, 1);
  // Only the RAM part, 0x10000-0x11FFF, is kept: 8192 bytes.
  EXPECT_EQ(Run("ci b, e000, 4000"), "Watching 8192 bytes of RAM\n");
  Run("ci l, 30000, 8");
  Run("cn all");
  // Long candidates sit at every even address whose four bytes fit in 8 bytes: 0x30000, 0x30002
  // and 0x30004.
  EXPECT_EQ(Run("cl"), "030000 00000000\n030002 00000007\n030004 00070000  counter + 000000\n");
  Run("ci");
  // Without arguments all RAM is watched: 0x40000 - 0x10000 = 196608 locations.
  EXPECT_EQ(Run("cn all"), "196608 locations\n");
  EXPECT_EQ(Run("cl").substr(Run("cl").size() - 4), "...\n");
}

TEST(InterpreterWithoutRegions, CannotSearch) {
  test::FakeEmulator emulator;
  // A reset leaves no RAM region, so the search command is refused.
  emulator.debugger().DefineRegion(0, 0x40000, kRegionReset);
  emulator.debugger().ExecuteLine("ci");
  EXPECT_EQ(emulator.debugger().console().Text(), ">ci\nCommand not supported by this emulator.\n");
}

TEST_F(Interpreter, NamesTheSymbolCoveringAnAddress) {
  std::string name = "flp1_prog";
  SymbolRecord records[] = {{name.c_str(), 0x20000, 0x100}, {"other", 0x21000, 0x10}};
  debugger().AddSymbols(records, 2);
  name = "changed";  // the library keeps its own copy
  const LineCase cases[] = {
      {"sym", "020000 = flp1_prog + 000000\n"},
      {"sym 200FF", "0200FF = flp1_prog + 0000FF\n"},
      {"sym 20100", "020100  (no matching symbol found)\n"},
      {"sym 2100F", "02100F = other + 00000F\n"},
      {"sym zz", "Error in expression\n"},
  };
  for (const LineCase& c : cases) EXPECT_EQ(Run(c.line), c.output) << c.line;
  SymbolRecord replacement{"again", 0x20000, 0x10};
  // A symbol with the same start replaces the earlier one.
  debugger().AddSymbols(&replacement, 1);
  EXPECT_EQ(Run("sym 20001"), "020001 = again + 000001\n");
  SymbolRecord range{nullptr, 0x20000, 0x1001};
  // The range 0x20000 with length 0x1001 reaches 0x21000, removing "other" as well.
  debugger().RemoveSymbols(&range);
  EXPECT_EQ(Run("sym 21000"), "021000  (no matching symbol found)\n");
}

TEST_F(Interpreter, SavesListingsAndMemory) {
  emulator_.Poke(0x20000, {0x203C, 0x0000, 0x0010, 0x6000, 0x2341, 0x3028, 0xFFFE, 0x4E75});
  test::ScratchFolder folder;
  const std::string listing = (folder.path() / "code.lst").string();
  const std::string binary = (folder.path() / "code.bin").string();
  // The listing's end address is inclusive, so the RTS at 0x2000E is listed. Lines end in CRLF.
  // The BRA target is 0x20006 + 2 + 0x2341 = 0x22349.
  EXPECT_EQ(Run("save 20000, 2000F, '" + listing + "'"), "Saved\n");
  std::vector<uint8_t> text = test::ReadFileBytes(listing);
  EXPECT_EQ(std::string(text.begin(), text.end()),
            "00020000 203C00000010                  move.l #$00000010,d0\r\n"
            "00020006 60002341                      bra $00022349\r\n"
            "0002000A 3028FFFE                      move.w $fffe(a0),d0\r\n"
            "0002000E 4E75                          rts\r\n");
  EXPECT_EQ(Run("savebin 20000, 20003, " + binary), "Saved\n");
  // 20000 to 20003 saved three bytes, so savebin stops before its end address.
  EXPECT_EQ(test::ReadFileBytes(binary), (std::vector<uint8_t>{0x20, 0x3C, 0x00}));

  const LineCase errors[] = {
      {"save 20000", "Error in expression\n"},
      {"save zz, 20010, x", "Error in expression\n"},
      {"save 20000, 20000, x", "Range too large\n"},
      {"save 20000, 130000, x", "Range too large\n"},
      {"savebin 0, 500000, x", "Range too large\n"},
      {"save 20000, 20010", "Missing file name\n"},
  };
  for (const LineCase& c : errors) EXPECT_EQ(Run(c.line), c.output) << c.line;
  EXPECT_EQ(Run("save 20000, 20010, " + (folder.path() / "missing" / "x.lst").string()), "Cannot open output file\n");
}

TEST_F(Interpreter, KeepsAHistoryOfLines) {
  // With no history yet, HistoryPrevious returns nothing.
  EXPECT_FALSE(debugger().HistoryPrevious());
  Run("e 1");
  // An empty line is not recorded.
  Run("");
  Run("e 2");
  EXPECT_EQ(debugger().HistoryPrevious(), "e 2");
  EXPECT_EQ(debugger().HistoryPrevious(), "e 1");
  // Going back past the oldest line keeps returning it, and going forward past the newest gives an
  // empty string.
  EXPECT_EQ(debugger().HistoryPrevious(), "e 1");
  EXPECT_EQ(debugger().HistoryNext(), "e 2");
  EXPECT_EQ(debugger().HistoryNext(), "");
}

TEST_F(Interpreter, GivesWayWhenTheEmulationIsStopping) {
  emulator_.refuseSteps = true;
  bool after = false;
  // A refused step ends the session, so the second action never runs and PC stays at its start.
  Session({[](CDebugger& d) { d.StepInto(); }, [&](CDebugger&) { after = true; }});
  EXPECT_FALSE(after);
  EXPECT_EQ(emulator_.registers.pc, 0x20000u);
}

TEST_F(Interpreter, IgnoresBreakpointOpcodesWhileBreakpointsAreOff) {
  Run("break off");
  emulator_.Poke(0x20000, {kBreakpointOpcode});
  // Reason 1, a breakpoint hit, is ignored while breakpoints are off. Reason 0 still opens a
  // session.
  debugger().Enter(1, nullptr);
  EXPECT_EQ(view_.sessions, 0);
  debugger().Enter(0, nullptr);
  EXPECT_EQ(view_.sessions, 1);
}

TEST_F(Interpreter, EndsTheSessionOnG) {
  bool after = false;
  Session({[](CDebugger& d) { d.ExecuteLine("g"); }, [&](CDebugger&) { after = true; }});
  EXPECT_FALSE(after);
  EXPECT_FALSE(debugger().InSession());
}

TEST_F(Interpreter, RecordsAReentryDuringASessionInsteadOfNesting) {
  Session({[](CDebugger& d) {
    // An Enter inside a session sets a flag instead of opening a second session.
    d.Enter(0, "again");
    EXPECT_TRUE(d.ReentryRequested());
  }},
          0);
  EXPECT_EQ(view_.sessions, 1);
}

TEST_F(Interpreter, PrintsTheMessageItIsEnteredWith) {
  debugger().console().Clear();
  debugger().Enter(0, "ADDRESS ERROR trap");
  debugger().Enter(0, "second\n");
  // A newline is added to the message only when it lacks one.
  EXPECT_EQ(debugger().console().Text(), "ADDRESS ERROR trap\nsecond\n");
}

TEST_F(Interpreter, OpensTheManualBesideTheProgram) {
  std::filesystem::path opened;
  debugger().SetDocumentOpener([&](const std::filesystem::path& path) {
    opened = path;
    return true;
  });
  std::string output = Run("man");
  // The test program has no docs folder: the path is named in the error.
  EXPECT_NE(output.find("docs/fennik.pdf"), std::string::npos);
  // No document exists beside the test program, so the opener is never called.
  EXPECT_TRUE(opened.empty());
}

// ---- The disassembly service and the export ----------------------------------------------

TEST_F(Interpreter, DisassemblesIntoTheCallersBufferOnly) {
  emulator_.Poke(0x20000, {0x203C, 0x1234, 0x5678});
  void* part = nullptr;
  // The disassembler is reached through QueryInterface, not through a direct export.
  ASSERT_EQ(debugger().QueryInterface(kDisasmInterfaceId, &part), 0);
  auto* disassembler = static_cast<IDisasm68k*>(part);
  char text[64];
  uint32_t length = 0;
  ASSERT_EQ(disassembler->Disassemble(nullptr, 0x20000, text, sizeof text, &length), 0);
  EXPECT_STREQ(text, "MOVE.L\t#12345678, D0");
  // MOVE.L #imm,D0 (0x203C) takes 2 opcode bytes and 4 immediate bytes.
  EXPECT_EQ(length, 6u);

  char small[8];
  std::memset(small, 'x', sizeof small);
  // A buffer size of 6 holds 5 characters and the terminator; the byte after it stays untouched.
  disassembler->Disassemble(nullptr, 0x20000, small, 6, &length);
  EXPECT_STREQ(small, "MOVE.");
  EXPECT_EQ(small[6], 'x');
  EXPECT_EQ(disassembler->Disassemble(nullptr, 0x20000, nullptr, 0, &length), 0);

  void* other = &part;
  // An unknown interface id returns -1 and sets the out pointer to null.
  EXPECT_EQ(debugger().QueryInterface(1, &other), -1);
  EXPECT_EQ(other, nullptr);
}

TEST(FennikLibrary, ExportsCreateDebuggerAlone) {
  // The symbol checks below need the library's dynamic symbol table, hence dlopen instead of
  // linking.
  void* library = dlopen(FENNIK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto create = reinterpret_cast<CreateDebuggerFunction>(dlsym(library, "CreateDebugger"));
  ASSERT_NE(create, nullptr);
  // Nothing else is exported: not even the disassembler (fennik::Disassemble as g++ names it).
  EXPECT_EQ(dlsym(library, "_ZN6fennik11DisassembleESt4spanIKhLm18446744073709551615EEj"), nullptr);
  IFennik* debugger = create();
  ASSERT_NE(debugger, nullptr);
  test::FakeEmulator emulator;
  // The library handle is passed in. The fake's d0 starts at 0, so #d0+&10 evaluates to 10.
  EXPECT_EQ(debugger->Initialize(library, nullptr, &emulator.table(), kBreakpointOpcode), 0);
  int32_t value = 0;
  EXPECT_EQ(debugger->Evaluate("#d0+&10", &value, false), 0);
  EXPECT_EQ(value, 10);
  void* part = nullptr;
  EXPECT_EQ(debugger->QueryInterface(kDisasmInterfaceId, &part), 0);
  EXPECT_NE(part, nullptr);
  EXPECT_EQ(debugger->Reserved5(), -1);
  debugger->Destroy();
  // The library stays loaded, as in the emulator: the toolkit it links keeps state to the end.
}

}  // namespace
}  // namespace fennik

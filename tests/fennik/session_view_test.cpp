// What the session window and the script runner show: text panes that cut long lines and
// scroll lazily, the register pane with its changed values in red, the stack pane's rows, the
// operand tooltip, and scripts that carry on across sessions through the script interface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_emulator.h"
#include "fennik/operand_tip.h"
#include "fennik/text_grid.h"

namespace fennik {
namespace {

TEST(TextPane, CutsLinesAndScrollsOnlyWhenMoreTextComes) {
  // The grid is 8 columns by 3 rows with one tab stop at column 4, so "a\tb" puts b at column 4,
  // every row is padded with spaces to the full width, and anything past column 8 is dropped.
  TextGrid grid(8, 3);
  grid.SetTabStops({4});
  grid.Write("a\tb\n");
  grid.Write("0123456789\n");
  EXPECT_EQ(grid.Row(0), "a   b   ");
  EXPECT_EQ(grid.Row(1), "01234567") << "cut, not wrapped";
  grid.Write("third\n");
  EXPECT_EQ(grid.Row(2), "third   ") << "a line feed at the bottom waits";
  EXPECT_EQ(grid.Row(0), "a   b   ");
  // The line feed left pending by "third\n" scrolls only now that another character arrives: the
  // first row drops off and x starts the bottom row in red.
  grid.Write("x", kTextRed);
  EXPECT_EQ(grid.Row(0), "01234567");
  EXPECT_EQ(grid.Row(2), "x       ");
  EXPECT_EQ(grid.RowAttributes(2)[0], kTextRed);
  // The first line feed waits, the second scrolls and waits again, and y scrolls once more,
  // leaving x, an empty row and y.
  grid.Write("\n\ny");
  EXPECT_EQ(grid.Text(), "x\n\ny\n") << "an empty line between";
  // After y the cursor is at column 1, so this tab moves it to column 4; in the next write the
  // cursor is at column 5, past the only stop, so both tabs leave w at column 5.
  grid.Write("\tz");
  grid.Write("\t\tw");  // no tab stop after column 4: ignored
  EXPECT_EQ(grid.Row(2), "y   zw  ");
}

TEST(RegisterPane, ShowsChangedValuesInRedAfterAStep) {
  RegisterRecord r{};
  r.pc = 0x20000;
  r.sr = 0x2704;  // S, mask 7, Z
  r.ssp = 0x30000;
  r.usp = 0x38000;
  r.d[0] = 1;
  RegisterPane pane;
  // With S set, A7 shows SSP and the extra row 8 shows USP; clearing S swaps the two.
  pane.Update(r, false);
  const TextGrid& grid = pane.grid();
  EXPECT_EQ(grid.Row(0), "D0 00000001  A0 00000000");
  EXPECT_EQ(grid.Row(7), "D7 00000000  A7 00030000");
  EXPECT_EQ(grid.Row(8), "            USP 00038000");
  // The SR field has eight places, T, S, mask, X, N, Z, V, C, with '-' for a clear bit or a zero
  // mask.
  EXPECT_EQ(grid.Row(10), "PC 00020000  SR -S7--Z--");
  r.d[0] = 2;
  r.sr = 0x0001;  // user mode, C: the stack pointers swap places
  r.exceptionText = "ZERO DIVIDE trap";
  pane.Update(r, true);
  EXPECT_EQ(grid.Row(7), "D7 00000000  A7 00038000");
  EXPECT_EQ(grid.Row(8), "            SSP 00030000");
  EXPECT_EQ(grid.Row(10), "PC 00020000  SR -------C");
  EXPECT_EQ(grid.Row(11), "ZERO DIVIDE trap        ");
  // "D0 " puts D0's first digit at column 3, and "PC 00020000  SR " is 16 characters, so in row 10
  // column 16 is the T place and 17 the S place; column 16 of row 7 is A7's first digit.
  EXPECT_EQ(grid.RowAttributes(0)[3], kTextRed);
  EXPECT_EQ(grid.RowAttributes(1)[3], kTextNormal) << "D1 did not change";
  EXPECT_EQ(grid.RowAttributes(7)[16], kTextRed) << "A7 follows the S bit";
  EXPECT_EQ(grid.RowAttributes(10)[3], kTextNormal) << "PC is always black";
  EXPECT_EQ(grid.RowAttributes(10)[17], kTextRed) << "S changed";
  EXPECT_EQ(grid.RowAttributes(10)[16], kTextNormal) << "T did not";
  // Changes are judged against the previous update, so a repeat of the same record clears the red.
  pane.Update(r, true);
  EXPECT_EQ(grid.RowAttributes(0)[3], kTextNormal) << "nothing changed since";
}

TEST(StackPane, LongsThatLookLikeReturnAddressesAndWordsOtherwise) {
  const std::vector<uint8_t> memory = {0x00, 0x01, 0x23, 0x45, 0x00, 0x00, 0x00, 0x03, 0x00, 0x01, 0x23, 0x45};
  // Bytes past the vector read as 0.
  MemoryReader read = [&](uint32_t address, uint8_t* out, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) out[i] = address + i < memory.size() ? memory[address + i] : 0;
  };
  // A long is read at each row's address: 0x00012345 is odd, so only its high word 0001 is shown
  // and the next row starts two bytes on; word rows are padded to a long's width.
  const std::vector<std::string> rows = StackRows(read, 0, 4);
  EXPECT_EQ(rows, (std::vector<std::string>{"000000     0001", "000002     2345", "000004     0000",
                                              "000006     0003"}))
      << "0x00012345 is odd, 0x23450000 above the address space: word rows";
  const std::vector<uint8_t> even = {0x00, 0x01, 0x23, 0x44, 0x00, 0x00, 0x00, 0x03};
  MemoryReader readEven = [&](uint32_t address, uint8_t* out, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) out[i] = address + i < even.size() ? even[address + i] : 0;
  };
  // 0x00012344 is even and in range, so it fills one row and the next row starts at 4; the last
  // argument is the row count.
  EXPECT_EQ(StackRows(readEven, 0, 2), (std::vector<std::string>{"000000 00012344", "000004     0000"}));
}

TEST(OperandTip, EvaluatesTheOperandsOfACodeRow) {
  RegisterRecord r{};
  r.a[0] = 0x1000;
  r.a[1] = 0x2000;
  r.d[2] = 0xFFFF0010;  // .W is 16, .L is FFFF0010
  r.sr = 0x2000;
  r.ssp = 0x3000;
  std::vector<uint8_t> memory(0x4000);
  memory[0x0FFE] = 0x12;
  memory[0x0FFF] = 0x34;
  memory[0x1010] = 0xAB;
  MemoryReader read = [&](uint32_t address, uint8_t* out, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) out[i] = address + i < memory.size() ? memory[address + i] : 0;
  };
  const std::string moveWord = "020000 MOVE.W  -(A0), D1";
  const std::string moveByte = "020000 MOVE.B  10(A0,D2.W), D1";
  const std::string moveq = "020000 MOVEQ   #1, D0";
  // The size comes from the suffix after the mnemonic; with size 0 a tip has no [val=...] part.
  EXPECT_EQ(OperandSize(moveWord), 2);
  EXPECT_EQ(OperandSize(moveByte), 1);
  EXPECT_EQ(OperandSize(moveq), 0);
  // Trailing commas are dropped. -(A0) gives 0x1000-2; 10(A0,D2.W) gives 0x10+0x1000+0x0010 =
  // 0x1020; two-digit F0 sign-extends to -0x10 (0x0FF0), as four-digit FFF0 does (0x1FF0);
  // 4(PC,D2.W) uses the row address plus 2, 0x20002+4+0x10 = 0x20016; a7 is SSP since sr 0x2000
  // sets S.
  struct Case {
    std::string word, row;
    std::optional<std::string> tip;
  } cases[] = {
      {"-(A0),", moveWord, "00000FFE [val=1234]"},
      {"(A0)+", moveWord, "00001000 [val=0]"},
      {"D2", moveWord, "FFFF0010"},
      {"a7", moveWord, "00003000"},
      {"10(A0,D2.W),", moveByte, "00001020 [val=0]"},
      {"10(A0,D2.L)", moveByte, "FFFF1020 [val=0]"},
      {"FFF0(A1)", moveByte, "00001FF0 [val=0]"},
      {"F0(A0)", moveByte, "00000FF0 [val=0]"},
      {"(A0)", moveq, "00001000"},
      {"4(PC,D2.W)", moveByte, "00020016 [val=0]"},
      {"0200A4(PC)", moveByte, std::nullopt},
      {"#1,", moveq, std::nullopt},
      {"MOVEQ", moveq, std::nullopt},
      {"10(A0,SR)", moveByte, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(OperandTip(c.word, 0x20000, c.row, r, read), c.tip) << c.word;
  memory[0x1000] = 0x56;
  // The value is read big-endian at the operand's size, so bytes 56 00 show as 5600.
  EXPECT_EQ(OperandTip("(A0)+", 0x20000, moveWord, r, read), "00001000 [val=5600]");
}

// A script runs its lines at the first stop until one continues; the rest waits for the next
// stop. Its output goes to the sink as it is printed.
TEST(Script, CarriesOnAcrossSessionsAndPrintsPanes) {
  test::FakeEmulator emulator;
  // MOVEQ #1,D0, MOVEQ #2,D1, MOVEQ #3,D2 and two NOPs: two steps leave PC at 0x20004, and 0x20006
  // follows the third MOVEQ.
  emulator.Poke(0x20000, {0x7001, 0x7202, 0x7403, 0x4E71, 0x4E71});
  emulator.Poke(0x20100, {0x4E71});
  void* part = nullptr;
  ASSERT_EQ(emulator.debugger().QueryInterface(kScriptInterfaceId, &part), 0);
  auto* script = static_cast<IFennikScript*>(part);
  std::string output;
  // A lambda without captures converts to a plain function pointer; the string's address travels
  // as the sink argument.
  script->SetOutput([](const char* text, void* sink) { *static_cast<std::string*>(sink) += text; }, &output);
  script->AddScript("; a comment\n\n.registers\nF1\nF1\n  bp 20006  \ng\n.code\nbc all\nF11\n");
  // The comment line and the empty line are not counted.
  EXPECT_EQ(script->LinesLeft(), 8);
  emulator.debugger().Enter(0, "Stopped");
  EXPECT_EQ(emulator.steps, 2);
  // .registers, both F1 lines, bp and g run at the first stop; g continues, so .code, bc all and
  // F11 wait.
  EXPECT_EQ(script->LinesLeft(), 3);
  // Each line is echoed after '>' and trimmed, and .registers prints before either step, so D0 is
  // still zero.
  EXPECT_NE(output.find("Stopped\n>.registers\nD0 00000000  A0 00000000\n"), std::string::npos) << output;
  EXPECT_NE(output.find("PC 00020000  SR -S------\n"), std::string::npos) << output;
  EXPECT_NE(output.find(">F1\n>F1\n>bp 20006\nBreakpoint #0 set at 020006\n>g\n"), std::string::npos) << output;
  output.clear();
  // Run executes the third MOVEQ and stops at the breakpoint, where the three waiting lines run.
  ASSERT_TRUE(emulator.Run());
  EXPECT_EQ(emulator.registers.pc, 0x20006u);
  EXPECT_NE(output.find("Breakpoint #0 hit\n>.code\n"), std::string::npos) << output;
  // In the code listing the row at PC starts with '>' and the others with two spaces.
  EXPECT_NE(output.find("> 020006 NOP\n"), std::string::npos) << output;
  EXPECT_NE(output.find("  020004 MOVEQ   #3, D2\n"), std::string::npos) << output;
  EXPECT_EQ(script->LinesLeft(), 0);
  EXPECT_EQ(emulator.PeekWord(0x20006), 0x4E71) << "bc all took the breakpoint away";
  // A stop with no lines left ends at once.
  output.clear();
  emulator.debugger().Enter(0, nullptr);
  EXPECT_FALSE(emulator.debugger().InSession());
  EXPECT_EQ(output, "");
}

}  // namespace
}  // namespace fennik

// The code view's rows, the save listing's text, the console and the tarvel-disasm program.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "binutils.h"
#include "fennik/code_rows.h"
#include "fennik/console.h"
#include "fennik/listing.h"

namespace fennik {
namespace {

// Holds big-endian words placed from base upward and serves them through a MemoryReader. The
// reader captures this, so the Memory must outlive it.
class Memory {
 public:
  explicit Memory(uint32_t base) : base_(base) {}
  void Put(std::initializer_list<uint16_t> words) {
    for (uint16_t w : words) bytes_.insert(bytes_.end(), {static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w)});
  }
  MemoryReader Reader() const {
    return [this](uint32_t address, uint8_t* destination, uint32_t length) {
      for (uint32_t i = 0; i < length; ++i) {
        uint32_t offset = address + i - base_;
        // Bytes not stored read as 0. An address below base wraps the unsigned offset to a large
        // value and also reads 0.
        destination[i] = offset < bytes_.size() ? bytes_[offset] : 0;
      }
    };
  }

 private:
  uint32_t base_;
  std::vector<uint8_t> bytes_;
};

TEST(CodeRows, FormatsRowsForThePane) {
  // The address is cut to six hex digits (0x1020000 shows as 020000); the first tab separator is
  // kept and the second becomes ", ".
  EXPECT_EQ(FormatCodeRow(0x1020000, "MOVE.W\t(A0)\tD1"), "020000 MOVE.W\t(A0), D1\n");
  EXPECT_EQ(FormatCodeRow(0x28000, "RTS"), "028000 RTS\n");
  // With width 20 the row is cut to 20 characters before the newline, the last replaced by '@': 7
  // for the address, 8 for "MOVEM.L\t", 4 for "D0-D", then '@'.
  EXPECT_EQ(FormatCodeRow(0x28000, "MOVEM.L\tD0-D7/A6\t-(A7)", 20), "028000 MOVEM.L\tD0-D@\n");
  // The data word is right-aligned in four columns.
  EXPECT_EQ(FormatDataWordRow(0x28002, 0x4E), "028002 DC.W\t  4E\n");
}

TEST(CodeRows, BacktracksToTheInstructionsBeforeAnAddress) {
  // NOPs, then at 0x1000: MOVE.L #imm, abs.L (10 bytes), NOP, MOVE.W d16(A0),D0 (4), RTS.
  Memory memory(0xFF0);
  memory.Put({0x4E71, 0x4E71, 0x4E71, 0x4E71, 0x4E71, 0x4E71, 0x4E71, 0x4E71});
  memory.Put({0x23FC, 0x1234, 0x5678, 0x0002, 0x0000, 0x4E71, 0x3028, 0x0010, 0x4E75});
  // Walking back from 0x1010 finds the 10-byte MOVE.L at 0x1000, the NOP at 0x100A and the 4-byte
  // MOVE.W at 0x100C, which ends on the target.
  std::vector<CodeRow> rows = RowsBefore(memory.Reader(), 0x1010, 3);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].address, 0x1000u);
  EXPECT_EQ(rows[1].address, 0x100Au);
  EXPECT_EQ(rows[2].address, 0x100Cu);
  for (const CodeRow& row : rows) EXPECT_FALSE(row.dataWord);

  uint32_t next = 0;
  // next receives the address just after the last row.
  std::vector<CodeRow> view = RowsAround(memory.Reader(), 0x100C, 6, &next);
  ASSERT_EQ(view.size(), 6u);
  EXPECT_EQ(view[2].address, 0x100Cu);  // one third down
  EXPECT_EQ(view[3].address, 0x1010u);
  EXPECT_EQ(FormatRow(memory.Reader(), view[2]), "00100C MOVE.W\t10(A0), D0\n");
  EXPECT_EQ(next, view[5].address + 4);  // two ORI.B #0,D0 rows of zeros after RTS
  EXPECT_EQ(RowIndexOf(view, 0x100C), 2);
  // 0x100D lies inside a row, not at its start.
  EXPECT_EQ(RowIndexOf(view, 0x100D), -1);
}

TEST(CodeRows, ShowsDataWordsWhereNothingLandsOnTheAddress) {
  // Every start within reach decodes into a long instruction that runs past the target, so
  // the words just before it become data rows.
  Memory memory(0x2000);
  for (int i = 0; i < 8; ++i) memory.Put({0x23FC});
  // Every word is 0x23FC, so each candidate start decodes to a 10-byte instruction crossing
  // 0x2006.
  std::vector<CodeRow> rows = RowsBefore(memory.Reader(), 0x2006, 2);
  ASSERT_FALSE(rows.empty());
  EXPECT_TRUE(rows.back().dataWord);
  EXPECT_EQ(rows.back().address, 0x2004u);
  EXPECT_EQ(FormatRow(memory.Reader(), rows.back()), "002004 DC.W\t23FC\n");
  // Rows stay in ascending address order, data rows included.
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_LT(rows[i - 1].address, rows[i].address);
}

TEST(Listing, WritesAssemblerStyleText) {
  const struct {
    const char* text;
    const char* listing;
  } cases[] = {
      {"MOVE.L\t#00000010, D0", "move.l #$00000010,d0"},
      {"BRA.S\t012345", "bra.s $00012345"},
      {"MOVE.W\tFFFE(A0), D0", "move.w $fffe(a0),d0"},
      {"MOVEQ\t#FF, D0", "moveq #$FF,d0"},
      {"ADDQ.W\t#8\tD0", "addq.w #8,d0"},
      {"TRAP\t#A", "trap #$A"},
      {"MOVE.B\tFE(PC,D1.W), D0", "move.b $fe(pc,d1.W),d0"},
      {"LEA\t012345(PC)\tA1", "lea $00012345(PC),a1"},
      {"MOVE.W\tFFFF8000.W, D0", "move.w ffff8000.W,d0"},
      {"MOVEM.L\tD0-D7/A6\t-(A7)", "movem.l d0-d7/a6,-(a7)"},
      {"MOVE\tSR\t-(A7)", "move sr,-(a7)"},
      {"ORI\t#001F\tCCR", "ori #$001F,ccr"},
      {"RTS", "rts"},
      {"DC.W\t4AFB", "dc.w 4afb"},
  };
  for (const auto& c : cases) EXPECT_EQ(ListingText(c.text), c.listing) << c.text;
  const uint8_t bytes[] = {0x4E, 0x75};
  // The listing line has an eight-digit address, the instruction bytes padded to a fixed column,
  // and ends in CR LF.
  EXPECT_EQ(ListingLine(0x28000, bytes, "RTS"), "00028000 4E75                          rts\r\n");
}

TEST(Console, BreaksLinesOnlyWhenMoreTextArrives) {
  Console console;
  console.Write("one\n");
  // The newline alone adds no line; the count grows only when "two" arrives.
  EXPECT_EQ(console.lines().size(), 1u);
  console.Write("two", kTextRed);
  console.Write("\n\nthree");
  ASSERT_EQ(console.lines().size(), 4u);
  EXPECT_EQ(console.lines()[1].text, "two");
  // There is one attribute byte per character.
  EXPECT_EQ(console.lines()[1].attributes, std::string(3, static_cast<char>(kTextRed)));
  EXPECT_EQ(console.lines()[2].text, "");
  EXPECT_EQ(console.Text(), "one\ntwo\n\nthree");
  for (size_t i = 0; i < Console::kMaxLines + 10; ++i) console.Write("x\n");
  EXPECT_LE(console.lines().size(), Console::kMaxLines);
}

TEST(DisasmTool, PrintsOneLinePerInstruction) {
  test::ScratchFolder folder;
  const std::filesystem::path file = folder.path() / "code.bin";
  const uint8_t code[] = {0x00, 0x00, 0x4E, 0x75, 0x70, 0xFF, 0x61, 0x00, 0x00, 0x10, 0xAE, 0x21, 0x4E, 0xB9, 0x00};
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(code), sizeof code);
  std::string output;
  // --start 2 skips the first two bytes, so with --org 0x28000 the first row is 0x28002. BSR's
  // displacement 0x10 counts from 0x28008, the word after its opcode, giving 0x28018.
  ASSERT_EQ(test::RunCommand(std::string(TARVEL_DISASM_PATH) + " " + file.string() + " --org 0x28000 --start 2", &output), 0) << output;
  EXPECT_EQ(output,
            "028002 RTS\n"
            "028004 MOVEQ\t#FF, D0\n"
            "028006 BSR\t028018\n"
            "02800A DC.W\tAE21\n"
            "02800C DC.W\t4EB9\n"  // its address would lie beyond the file
            "02800E DC.B\t00\n");
  output.clear();
  // '$4' is quoted for the shell and read as hex 4. Without --org addresses start at 0, and
  // --length 4 leaves BSR's displacement word outside, so 0x6100 shows as a data word.
  ASSERT_EQ(test::RunCommand(std::string(TARVEL_DISASM_PATH) + " " + file.string() + " --start '$4' --length 4", &output), 0);
  EXPECT_EQ(output, "000004 MOVEQ\t#FF, D0\n000006 DC.W\t6100\n");
  // A start past the 15-byte file, an origin that is not a number and no file name all give status
  // 2; a file that does not exist gives 1.
  EXPECT_EQ(test::RunCommand(std::string(TARVEL_DISASM_PATH) + " " + file.string() + " --start 99", &output), 2);
  EXPECT_EQ(test::RunCommand(std::string(TARVEL_DISASM_PATH) + " " + file.string() + " --org x", &output), 2);
  EXPECT_EQ(test::RunCommand(std::string(TARVEL_DISASM_PATH), &output), 2);
  EXPECT_EQ(test::RunCommand(std::string(TARVEL_DISASM_PATH) + " " + (folder.path() / "none").string(), &output), 1);
}

}  // namespace
}  // namespace fennik

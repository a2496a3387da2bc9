// The disassembler against the text the debugger promises and against the m68k binutils.
#include "fennik/disassembler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

#include "binutils.h"

namespace fennik {
namespace {

// One encoded instruction, the exact text expected for it and its length in bytes.
struct TextCase {
  std::vector<uint16_t> words;
  const char* text;
  uint32_t length;
};

// Forms whose spelling the debugger's users rely on; the binutils table below covers the rest.
TEST(Disassembler, GivesTheDocumentedTextForSpecialForms) {
  // Branch targets count from the word after the opcode. At 0x20000, BRA.S 0x10 and BRA with word
  // 0x0010 both reach 0x20002 + 0x10 = 0x20012, while BSR.S 0xFE (-2), DBF 0xFFFE and the
  // PC-relative MOVE.W with 0xFFFE all reach 0x20000.
  const TextCase cases[] = {
      {{0x4E75}, "RTS", 2},
      {{0x4E71}, "NOP", 2},
      {{0x4AFC}, "ILLEGAL", 2},
      {{0xAE21}, "DC.W\tAE21", 2},
      {{0xA000}, "DC.W\tA000", 2},
      {{0xFFFF}, "DC.W\tFFFF", 2},
      {{0x70FF}, "MOVEQ\t#FF, D0", 2},
      {{0x7180}, "DC.W\t7180", 2},               // MOVEQ with bit 8 set
      {{0x5040}, "ADDQ.W\t#8\tD0", 2},           // a data field of 0 means 8
      {{0x5108}, "SUBQ.B\t#8\tA0", 2},           // An accepted at byte size
      {{0x3038, 0x8000}, "MOVE.W\tFFFF8000.W, D0", 4},
      {{0x3028, 0xFFFE}, "MOVE.W\tFFFE(A0), D0", 4},
      {{0x48E7, 0xFF02}, "MOVEM.L\tD0-D7/A6\t-(A7)", 4},
      {{0x48D0, 0x0005}, "MOVEM.L\tD0/D2\t(A0)", 4},
      {{0x48D0, 0x0003}, "MOVEM.L\tD0-D1\t(A0)", 4},
      {{0x4CDF, 0x40FF}, "MOVEM.L\t(A7)+\tD0-D7/A6", 4},
      {{0x4890, 0x0000}, "MOVEM.W\t\t(A0)", 4},  // an empty mask gives an empty list
      {{0x6000, 0x0010}, "BRA\t020012", 4},      // displacement byte 0: the word form
      {{0x6010}, "BRA.S\t020012", 2},
      {{0x61FE}, "BSR.S\t020000", 2},
      {{0x51C8, 0xFFFE}, "DBF\tD0\t020000", 4},
      {{0x50C0}, "ST\tD0", 2},
      {{0x00C0}, "DC.W\t00C0", 2},               // ORI with size field 3
      {{0x02C0}, "DC.W\t02C0", 2},
      {{0x04C0}, "DC.W\t04C0", 2},
      {{0x06C0}, "DC.W\t06C0", 2},
      {{0x0AC0}, "DC.W\t0AC0", 2},
      {{0x0CC0}, "DC.W\t0CC0", 2},
      {{0x007C, 0x0700}, "ORI\t#0700\tSR", 4},
      {{0x023C, 0x00FE}, "ANDI\t#00FE\tCCR", 4},
      {{0x0A3C, 0x0001}, "EORI\t#0001\tCCR", 4},
      {{0x0240, 0x00FF}, "ANDI.W\t#00FF\tD0", 4},
      {{0x0800, 0x0003}, "BTST\t#03, D0", 4},
      {{0x087A, 0x0001, 0x0010}, "BCHG\t#01, 030014(PC)", 6},  // PC modes accepted for all four
      {{0x42C0}, "MOVE\tCCR\tD0", 2},
      {{0x4E72, 0x2700}, "STOP\t#2700", 4},
      {{0x4E56, 0xFFF8}, "LINK\tA6, #FFF8", 4},
      {{0x4E4F}, "TRAP\t#F", 2},
      {{0x303B, 0x10FE}, "MOVE.W\tFE(PC,D1.W), D0", 4},     // the raw displacement byte
      {{0x303A, 0xFFFE}, "MOVE.W\t020000(PC), D0", 4},      // the target address
      {{0xE388}, "LSL.L\t#1\tD0", 2},
      // Immediate sources, which gas would turn into the immediate instructions.
      {{0xD27C, 0x1234}, "ADD.W\t#1234\tD1", 4},
      {{0x923C, 0x00FF}, "SUB.B\t#FF\tD1", 4},
      {{0xB2BC, 0x1234, 0x5678}, "CMP.L\t#12345678\tD1", 6},
      {{0x82BC, 0x8000, 0x0000}, "OR.L\t#80000000\tD1", 6},
  };
  for (const TextCase& c : cases) {
    std::vector<uint8_t> bytes;
    for (uint16_t w : c.words) bytes.insert(bytes.end(), {static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w)});
    // BCHG is decoded at 0x30000. Its displacement word follows the bit number at 0x30004, so the
    // target is 0x30004 + 0x10 = 0x30014.
    Instruction instruction = Disassemble(bytes, c.words[0] == 0x087A ? 0x30000 : 0x20000);
    EXPECT_EQ(instruction.text, c.text) << std::hex << c.words[0];
    EXPECT_EQ(instruction.length, c.length) << std::hex << c.words[0];
    // rfind(prefix, 0) == 0 is a starts-with test, so an instruction counts as invalid exactly
    // when its text is a DC.W data word.
    EXPECT_EQ(instruction.invalid, std::string(c.text).rfind("DC.W", 0) == 0) << std::hex << c.words[0];
  }
}

// Every opcode word, with its extension words cut off at the end of an exactly sized buffer:
// the decoder may not read past it (the sanitizer build watches the heap buffer), and the length
// it reports depends on the opcode word alone.
TEST(Disassembler, DecodesEveryOpcodeWordWithinTheBuffer) {
  for (uint32_t opcode = 0; opcode <= 0xFFFF; ++opcode) {
    // The heap buffer is exactly kMaxInstructionBytes long, so a read past its end lands outside
    // the allocation, where the sanitizer sees it.
    auto full = std::make_unique<uint8_t[]>(kMaxInstructionBytes);
    for (uint32_t i = 0; i < kMaxInstructionBytes; i += 2) {
      // The opcode word comes first, followed by filler extension words 0x8123.
      full[i] = static_cast<uint8_t>(i == 0 ? opcode >> 8 : 0x81);
      full[i + 1] = static_cast<uint8_t>(i == 0 ? opcode : 0x23);
    }
    Instruction withExtensions = Disassemble({full.get(), kMaxInstructionBytes}, 0x1000);
    ASSERT_GE(withExtensions.length, 2u) << std::hex << opcode;
    ASSERT_LE(withExtensions.length, kMaxInstructionBytes) << std::hex << opcode;
    ASSERT_EQ(withExtensions.length % 2, 0u) << std::hex << opcode;
    ASSERT_FALSE(withExtensions.text.empty()) << std::hex << opcode;
    ASSERT_EQ(withExtensions.invalid, withExtensions.text.rfind("DC.W\t", 0) == 0) << std::hex << opcode;
    if (withExtensions.invalid) {
      // A rejected word never takes extension words.
      ASSERT_EQ(withExtensions.length, 2u);
    }

    // The second decode gets the opcode word alone. Its length and validity must match the first,
    // so the length has to come from the opcode without the missing words being read.
    auto wordOnly = std::make_unique<uint8_t[]>(2);
    wordOnly[0] = full[0];
    wordOnly[1] = full[1];
    Instruction alone = Disassemble({wordOnly.get(), 2}, 0x1000);
    ASSERT_EQ(alone.length, withExtensions.length) << std::hex << opcode;
    ASSERT_EQ(alone.invalid, withExtensions.invalid) << std::hex << opcode;
  }
  // An empty buffer reads as zero words: ORI.B #0, D0 without touching memory.
  EXPECT_EQ(Disassemble(std::span<const uint8_t>(), 0).length, 4u);
}

// ---- Against the m68k binutils -------------------------------------------------------------

class DisassemblerVersusBinutils : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each tool is looked up as m68k-linux-gnu-<name>; if any one is missing, the whole suite is
    // skipped.
    assembler_ = test::FindM68kTool("as");
    objdump_ = test::FindM68kTool("objdump");
    objcopy_ = test::FindM68kTool("objcopy");
    if (assembler_.empty() || objdump_.empty() || objcopy_.empty())
      GTEST_SKIP() << "m68k-linux-gnu-as/objdump/objcopy not found on PATH: install Debian's "
                      "binutils-m68k-linux-gnu (scripts/setup) to compare the disassembler with them";
    // An empty path means mkdtemp failed.
    ASSERT_FALSE(scratch_.path().empty());
  }

  // Assembles 68000 source and returns the raw bytes of its text section.
  std::vector<uint8_t> Assemble(const std::string& source) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // gas reads it.
    std::ofstream(scratch_.path() / "code.s") << source;
    std::string output;
    std::string object = (scratch_.path() / "code.o").string();
    std::string binary = (scratch_.path() / "code.bin").string();
    // -m68000 limits gas to the 68000 instruction set.
    EXPECT_EQ(test::RunCommand(assembler_.string() + " -m68000 -o " + object + " " + (scratch_.path() / "code.s").string(), &output), 0) << output;
    // Only the .text section is copied, as raw bytes without object-file headers.
    EXPECT_EQ(test::RunCommand(objcopy_.string() + " -O binary -j .text " + object + " " + binary, &output), 0) << output;
    return test::ReadFileBytes(binary);
  }

  // Start addresses of the instructions objdump finds in a raw 68000 binary, in order, with a
  // flag telling whether it decoded an instruction there (false: ".short" data).
  std::map<uint32_t, bool> ObjdumpInstructions(const std::vector<uint8_t>& bytes) {
    std::string binary = (scratch_.path() / "raw.bin").string();
    std::ofstream(binary, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::string output;
    // -D decodes everything, -b binary takes the file as raw bytes, and -m m68k:68000 selects the
    // 68000 decoder.
    EXPECT_EQ(test::RunCommand(objdump_.string() + " -D -b binary -m m68k:68000 " + binary, &output), 0);
    std::map<uint32_t, bool> starts;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
      // "   1a:\t57c9 0008      \tdbeq %d1,0x24"; continuation lines carry bytes only.
      size_t colon = line.find(":\t");
      if (colon == std::string::npos) continue;
      // The mnemonic field starts after the tab that follows the hex bytes.
      size_t second = line.find('\t', colon + 2);
      if (second == std::string::npos) continue;
      // The address before the colon is in hex.
      uint32_t address = static_cast<uint32_t>(std::stoul(line.substr(0, colon), nullptr, 16));
      // The map keeps the starts in address order, which the next-start length calculation below
      // relies on.
      starts[address] = line.compare(second + 1, 6, ".short") != 0;
    }
    return starts;
  }

  std::filesystem::path assembler_, objdump_, objcopy_;
  test::ScratchFolder scratch_;
};

struct SourceCase {
  const char* source;  // gas syntax, assembled with -m68000
  const char* text;    // "{+N}"/"{-N}" stands for the instruction's address plus or minus N as %06X
};

// PC-relative targets count from the displacement word. In "btst #2,8(%pc)" it follows the opcode
// and bit number at +4, giving {+12}; the MOVEM mask likewise puts it at +4, giving {+20}. Branch
// targets written .+N name the target directly.
const SourceCase kSourceCases[] = {
    {"ori.b #0x12,%d3", "ORI.B\t#12\tD3"},
    {"ori.w #0x1234,(%a0)", "ORI.W\t#1234\t(A0)"},
    {"ori.l #0x12345678,(%a1)+", "ORI.L\t#12345678\t(A1)+"},
    {"ori.w #0x0700,%sr", "ORI\t#0700\tSR"},
    {"ori.b #0x1f,%ccr", "ORI\t#001F\tCCR"},
    {"andi.w #0xf8ff,%sr", "ANDI\t#F8FF\tSR"},
    {"andi.l #0xff,%d2", "ANDI.L\t#000000FF\tD2"},
    {"andi.b #0xf0,(%a5)", "ANDI.B\t#F0\t(A5)"},
    {"eori.b #1,%ccr", "EORI\t#0001\tCCR"},
    {"eori.w #0xffff,%d4", "EORI.W\t#FFFF\tD4"},
    {"subi.w #0x10,-(%a2)", "SUBI.W\t#0010\t-(A2)"},
    {"subi.b #1,%d0", "SUBI.B\t#01\tD0"},
    {"addi.l #1,0x10(%a3)", "ADDI.L\t#00000001\t10(A3)"},
    {"cmpi.b #0x41,%d0", "CMPI.B\t#41\tD0"},
    {"cmpi.w #5,-2(%a6)", "CMPI.W\t#0005\tFFFE(A6)"},
    {"btst %d1,%d0", "BTST\tD1, D0"},
    {"bset %d2,(%a0)", "BSET\tD2, (A0)"},
    {"btst %d0,#0x12", "BTST\tD0, #12"},
    {"btst %d3,4(%pc)", "BTST\tD3, {+6}(PC)"},
    {"btst #3,%d0", "BTST\t#03, D0"},
    {"bclr #7,0x20(%a1)", "BCLR\t#07, 20(A1)"},
    {"bchg #0x1f,%d7", "BCHG\t#1F, D7"},
    {"btst #2,8(%pc)", "BTST\t#02, {+12}(PC)"},
    {"movep.w 4(%a0),%d1", "MOVEP.W\t4(A0)\tD1"},
    {"movep.l %d2,0x10(%a1)", "MOVEP.L\tD2\t10(A1)"},
    {"move.b %d0,%d1", "MOVE.B\tD0, D1"},
    {"move.b (%a0)+,-(%a1)", "MOVE.B\t(A0)+, -(A1)"},
    {"move.l #0x1000,%d0", "MOVE.L\t#00001000, D0"},
    {"move.w 0x1234:w,%d0", "MOVE.W\t1234.W, D0"},
    {"move.w %d0,0x8000:w", "MOVE.W\tD0, FFFF8000.W"},
    {"move.l 0x12345678,%d1", "MOVE.L\t12345678.L, D1"},
    {"move.l #0x11223344,0x55667788", "MOVE.L\t#11223344, 55667788.L"},
    {"move.w 4(%pc),%d0", "MOVE.W\t{+6}(PC), D0"},
    {"move.w -2(%pc),%d0", "MOVE.W\t{+0}(PC), D0"},
    {"move.b 2(%pc,%d1.w),%d0", "MOVE.B\t2(PC,D1.W), D0"},
    {"move.w 6(%a0,%a1.l),%d3", "MOVE.W\t6(A0,A1.L), D3"},
    {"move.b -1(%a0,%d0.w),%d1", "MOVE.B\tFF(A0,D0.W), D1"},
    {"move.w 0x7fff(%a2),0x10(%a3,%d4.l)", "MOVE.W\t7FFF(A2), 10(A3,D4.L)"},
    {"movea.l %a0,%a1", "MOVEA.L\tA0, A1"},
    {"movea.w %d0,%a2", "MOVEA.W\tD0, A2"},
    {"movea.w #0x8000,%a3", "MOVEA.W\t#8000, A3"},
    {"moveq #-1,%d0", "MOVEQ\t#FF, D0"},
    {"moveq #0x7f,%d7", "MOVEQ\t#7F, D7"},
    {"link %a6,#-8", "LINK\tA6, #FFF8"},
    {"unlk %a6", "UNLK\tA6"},
    {"trap #15", "TRAP\t#F"},
    {"trap #1", "TRAP\t#1"},
    {"trapv", "TRAPV"},
    {"illegal", "ILLEGAL"},
    {"reset", "RESET"},
    {"nop", "NOP"},
    {"rts", "RTS"},
    {"rtr", "RTR"},
    {"rte", "RTE"},
    {"stop #0x2700", "STOP\t#2700"},
    {"chk (%a0),%d1", "CHK\t(A0)\tD1"},
    {"chk #0x100,%d2", "CHK\t#0100\tD2"},
    {"swap %d3", "SWAP\tD3"},
    {"ext.w %d1", "EXT.W\tD1"},
    {"ext.l %d2", "EXT.L\tD2"},
    {"pea 0x10(%a0)", "PEA\t10(A0)"},
    {"pea 2(%pc)", "PEA\t{+4}(PC)"},
    {"lea 8(%pc),%a1", "LEA\t{+10}(PC)\tA1"},
    {"lea 0x28000,%a6", "LEA\t28000.L\tA6"},
    {"lea 0x10(%a0,%d1.w),%a2", "LEA\t10(A0,D1.W)\tA2"},
    {"tst.l %d0", "TST.L\tD0"},
    {"tst.b (%a0)", "TST.B\t(A0)"},
    {"tas (%a1)", "TAS\t(A1)"},
    {"not.w %d0", "NOT.W\tD0"},
    {"neg.l (%a0)", "NEG.L\t(A0)"},
    {"negx.b %d1", "NEGX.B\tD1"},
    {"clr.w -(%a7)", "CLR.W\t-(A7)"},
    {"nbcd %d0", "NBCD\tD0"},
    {"move.l %a0,%usp", "MOVE\tA0\tUSP"},
    {"move.l %usp,%a1", "MOVE\tUSP\tA1"},
    {"move.w %d0,%sr", "MOVE\tD0\tSR"},
    {"move.w #0x2700,%sr", "MOVE\t#2700\tSR"},
    {"move.w %sr,-(%a7)", "MOVE\tSR\t-(A7)"},
    {"move.w (%a0),%ccr", "MOVE\t(A0)\tCCR"},
    {"move.w #0x1f,%ccr", "MOVE\t#001F\tCCR"},
    {"jsr 0x100(%a0)", "JSR\t100(A0)"},
    {"jmp (%a0)", "JMP\t(A0)"},
    {"jsr 0x12345678", "JSR\t12345678.L"},
    {"jmp 0x1000:w", "JMP\t1000.W"},
    {"movem.l %d0-%d7/%a6,-(%a7)", "MOVEM.L\tD0-D7/A6\t-(A7)"},
    {"movem.l (%a7)+,%d0-%d7/%a6", "MOVEM.L\t(A7)+\tD0-D7/A6"},
    {"movem.w %d0/%d2,(%a0)", "MOVEM.W\tD0/D2\t(A0)"},
    {"movem.l %d0-%d1/%a0/%a2-%a4,-(%sp)", "MOVEM.L\tD0-D1/A0/A2-A4\t-(A7)"},
    {"movem.w 0x10(%pc),%d3/%a5", "MOVEM.W\t{+20}(PC)\tD3/A5"},
    {"dbeq %d1,.+10", "DBEQ\tD1\t{+10}"},
    {"dbf %d0,.", "DBF\tD0\t{+0}"},
    {"dbt %d7,.-0x100", "DBT\tD7\t{-256}"},
    {"subq.l #1,%d0", "SUBQ.L\t#1\tD0"},
    {"addq.w #8,%a0", "ADDQ.W\t#8\tA0"},
    {"addq.b #3,(%a2)+", "ADDQ.B\t#3\t(A2)+"},
    {"seq %d0", "SEQ\tD0"},
    {"st (%a0)", "ST\t(A0)"},
    {"sf %d1", "SF\tD1"},
    {"sle 0x12(%a3)", "SLE\t12(A3)"},
    {"bra.s .+0x10", "BRA.S\t{+16}"},
    {"bne.w .+0x100", "BNE\t{+256}"},
    {"bsr.s .+4", "BSR.S\t{+4}"},
    {"beq.s .-4", "BEQ.S\t{-4}"},
    {"bgt.w .-0x1000", "BGT\t{-4096}"},
    {"bsr.w .+0x7000", "BSR\t{+28672}"},
    {"divu (%a0),%d1", "DIVU\t(A0)\tD1"},
    {"divs #3,%d2", "DIVS\t#0003\tD2"},
    {"mulu %d1,%d0", "MULU\tD1\tD0"},
    {"muls.w -(%a0),%d7", "MULS\t-(A0)\tD7"},
    {"sbcd %d1,%d0", "SBCD\tD1\tD0"},
    {"sbcd -(%a1),-(%a0)", "SBCD\t-(A1)\t-(A0)"},
    {"abcd %d3,%d4", "ABCD\tD3\tD4"},
    {"abcd -(%a2),-(%a3)", "ABCD\t-(A2)\t-(A3)"},
    {"or.b %d0,(%a0)", "OR.B\tD0\t(A0)"},
    {"or.w (%a0),%d1", "OR.W\t(A0)\tD1"},
    {"or.l (%a0)+,%d5", "OR.L\t(A0)+\tD5"},
    {"and.l %d1,%d3", "AND.L\tD1\tD3"},
    {"and.w %d2,0x10(%a0)", "AND.W\tD2\t10(A0)"},
    {"sub.w %a0,%d0", "SUB.W\tA0\tD0"},
    {"sub.b (%a1)+,%d2", "SUB.B\t(A1)+\tD2"},
    {"sub.l %d3,-(%a4)", "SUB.L\tD3\t-(A4)"},
    {"suba.l %d0,%a1", "SUBA.L\tD0\tA1"},
    {"suba.w #4,%a7", "SUBA.W\t#0004\tA7"},
    {"subx.l %d1,%d0", "SUBX.L\tD1\tD0"},
    {"subx.b -(%a1),-(%a2)", "SUBX.B\t-(A1)\t-(A2)"},
    {"add.l %d0,(%a1)", "ADD.L\tD0\t(A1)"},
    {"add.w 0x1234:w,%d1", "ADD.W\t1234.W\tD1"},
    {"adda.l #0x10000,%a0", "ADDA.L\t#00010000\tA0"},
    {"adda.w %a1,%a2", "ADDA.W\tA1\tA2"},
    {"addx.w %d2,%d3", "ADDX.W\tD2\tD3"},
    {"addx.l -(%a0),-(%a1)", "ADDX.L\t-(A0)\t-(A1)"},
    {"cmp.b (%a0)+,%d0", "CMP.B\t(A0)+\tD0"},
    {"cmp.l %a3,%d1", "CMP.L\tA3\tD1"},
    {"cmpa.w %d1,%a2", "CMPA.W\tD1\tA2"},
    {"cmpa.l #0x20000,%a6", "CMPA.L\t#00020000\tA6"},
    {"cmpm.l (%a0)+,(%a1)+", "CMPM.L\t(A0)+\t(A1)+"},
    {"eor.w %d1,(%a0)", "EOR.W\tD1\t(A0)"},
    {"eor.b %d2,%d3", "EOR.B\tD2\tD3"},
    {"exg %d0,%a1", "EXG\tD0\tA1"},
    {"exg %a0,%a1", "EXG\tA0\tA1"},
    {"exg %d1,%d2", "EXG\tD1\tD2"},
    {"asl.w #1,%d0", "ASL.W\t#1\tD0"},
    {"lsr.l #8,%d1", "LSR.L\t#8\tD1"},
    {"ror.b %d2,%d3", "ROR.B\tD2\tD3"},
    {"roxl.w (%a0)", "ROXL\t(A0)"},
    {"asr.w 0x10(%a1)", "ASR\t10(A1)"},
    {"lsl.l %d0,%d1", "LSL.L\tD0\tD1"},
    {"roxr.l #3,%d6", "ROXR.L\t#3\tD6"},
    {"rol.w -(%a2)", "ROL\t-(A2)"},
};

// Expands each {±N} in an expected text to the address plus N in at least six hex digits; for
// example, "{+6}" at 0x10004 becomes "01000A".
std::string Expand(const std::string& pattern, uint32_t address) {
  std::string result;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{') {
      size_t close = pattern.find('}', i);
      // stol accepts the sign, so both "+6" and "-256" parse.
      long offset = std::stol(pattern.substr(i + 1, close - i - 1));
      char number[16];
      std::snprintf(number, sizeof number, "%06X", static_cast<uint32_t>(address + offset));
      result += number;
      // i lands on '}', and the loop's increment steps past it.
      i = close;
    } else {
      result += pattern[i];
    }
  }
  return result;
}

// Each line is assembled by gas; the disassembly of its bytes must read exactly as the table
// says and be exactly as long as gas made it.
TEST_F(DisassemblerVersusBinutils, AssembledInstructionsReadAsDocumented) {
  std::string source;
  // Each instruction is followed by the marker word 0xA5A5 so that its end can be found in the raw
  // bytes.
  for (const SourceCase& c : kSourceCases) source += std::string(" ") + c.source + "\n .short 0xa5a5\n";
  std::vector<uint8_t> code = Assemble(source);
  ASSERT_FALSE(code.empty());
  // The marker word 0xA5A5 after each instruction tells where gas ended it.
  size_t position = 0;
  for (const SourceCase& c : kSourceCases) {
    ASSERT_LT(position, code.size()) << c.source;
    size_t end = position;
    while (end + 1 < code.size() && !(code[end] == 0xA5 && code[end + 1] == 0xA5)) end += 2;
    // Addresses count from 0x10000. The expected texts are relative to the instruction's address,
    // so Expand fits them to this base.
    const uint32_t address = 0x10000 + static_cast<uint32_t>(position);
    // The decoder sees at most kMaxInstructionBytes, and fewer near the end of the code.
    Instruction instruction = Disassemble(std::span(code).subspan(position, std::min<size_t>(kMaxInstructionBytes, code.size() - position)), address);
    EXPECT_EQ(instruction.text, Expand(c.text, address)) << c.source;
    EXPECT_EQ(instruction.length, end - position) << c.source;
    // Steps over the marker to the next instruction.
    position = end + 2;
  }
}

// Every opcode word in a 16-byte slot of its own, padded with MOVEQ words (0x7000) that also
// serve as extension words: objdump resynchronises at each slot. Wherever both decoders accept
// the word, the lengths must agree; where only one does, the difference must be one of the
// debugger's documented liberties.
TEST_F(DisassemblerVersusBinutils, InstructionLengthsAgreeForEveryOpcodeWord) {
  constexpr uint32_t kSlot = 16;
  std::vector<uint8_t> image(0x10000 * kSlot);
  for (uint32_t opcode = 0; opcode <= 0xFFFF; ++opcode)
    for (uint32_t i = 0; i < kSlot; i += 2) {
      // The padding word 0x7000 is MOVEQ #0,D0, a one-word instruction. After the opcode's own
      // words, objdump decodes the rest of the slot word by word and meets the next slot afresh.
      image[opcode * kSlot + i] = static_cast<uint8_t>(i == 0 ? opcode >> 8 : 0x70);
      image[opcode * kSlot + i + 1] = static_cast<uint8_t>(i == 0 ? opcode : 0x00);
    }
  std::map<uint32_t, bool> starts = ObjdumpInstructions(image);
  // The padding words make starts of their own, so there must be more starts than the 65536 slots.
  ASSERT_GT(starts.size(), 0x10000u);

  // The debugger accepts these words where the 68000 rules (and objdump) do not.
  auto documentedLiberty = [](uint16_t op) {
    // Bits 5-3 hold the effective-address mode and bits 2-0 its register.
    int mode = (op >> 3) & 7, reg = op & 7;
    // Mode 7 with register 2 or 3 is PC with a displacement or with an index.
    bool pcMode = mode == 7 && (reg == 2 || reg == 3);
    bool bitOperation = (op & 0xF100) == 0x0100 || (op & 0xFF00) == 0x0800;
    // BCHG, BCLR and BSET (size bits not 0) are accepted with a PC-relative operand, and in the
    // dynamic form also with an immediate (mode 7, register 4).
    if (bitOperation && ((op >> 6) & 3) != 0 && (pcMode || (mode == 7 && reg == 4 && (op & 0x0100)))) return true;
    if ((op & 0xF0C0) == 0x5000 && mode == 1) return true;  // ADDQ.B/SUBQ.B to An
    if ((op & 0xFFC0) == 0x42C0) return true;               // MOVE from CCR (a 68010 form)
    return false;
  };
  // Words objdump decodes as instructions of later processors even for the 68000.
  auto laterProcessor = [](uint16_t op) {
    if ((op & 0xF000) == 0xF000) return true;  // line F: coprocessor (FPU, MMU) instructions
    if (op == 0x4AFD) return true;             // "swbegl", a marker of other 68k families
    return false;
  };

  int compared = 0;
  std::vector<std::string> problems;
  for (uint32_t opcode = 0; opcode <= 0xFFFF; ++opcode) {
    const uint32_t address = opcode * kSlot;
    Instruction ours = Disassemble(std::span(image).subspan(address, kMaxInstructionBytes), address);
    auto here = starts.find(address);
    if (here == starts.end()) {
      problems.push_back("objdump lost the slot of " + std::to_string(opcode));
      continue;
    }
    auto next = std::next(here);
    // objdump's length is the distance to the next start it printed, or to the image end for the
    // last one.
    uint32_t theirLength = (next == starts.end() ? static_cast<uint32_t>(image.size()) : next->first) - address;
    bool theirsValid = here->second;
    char line[160];
    // Where both decoders accept the word, only the lengths are compared.
    if (!ours.invalid && theirsValid) {
      ++compared;
      if (ours.length != theirLength) {
        std::snprintf(line, sizeof line, "%04X: length %u, objdump %u (%s)", opcode, ours.length, theirLength, ours.text.c_str());
        problems.push_back(line);
      }
    } else if (ours.invalid != !theirsValid && !documentedLiberty(static_cast<uint16_t>(opcode)) &&
               !(ours.invalid && laterProcessor(static_cast<uint16_t>(opcode)))) {
      std::snprintf(line, sizeof line, "%04X: ours %s, objdump %s", opcode, ours.text.c_str(), theirsValid ? "valid" : ".short");
      problems.push_back(line);
    }
  }
  // At least 40000 words must be compared, so a run in which objdump decoded little cannot pass.
  EXPECT_GT(compared, 40000);
  std::string report;
  // The report lists at most the first 40 disagreements, while the count covers all of them.
  for (size_t i = 0; i < problems.size() && i < 40; ++i) report += problems[i] + "\n";
  EXPECT_TRUE(problems.empty()) << problems.size() << " disagreements, the first:\n" << report;
}

}  // namespace
}  // namespace fennik

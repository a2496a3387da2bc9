// The decode table: the entries that matter by name, and every one of the 65536 opcodes
// against an independent statement of which words are 68000 instructions.
#include <cstdio>

#include "cpu_fixture.h"

namespace tarvel::test {
namespace {

// ---- an independent legality rule ------------------------------------------------------------

bool ValidEa(int mode, int reg) { return mode < 7 || reg <= 4; }
// Address-register direct (mode 1) is not a data operand; ValidEa itself allows mode 7 only with
// register 0 to 4, the absolute, PC-relative and immediate forms.
bool DataEa(int mode, int reg) { return ValidEa(mode, reg) && mode != 1; }
// Memory operands leave out both register-direct modes, 0 and 1.
bool MemoryEa(int mode, int reg) { return ValidEa(mode, reg) && mode >= 2; }
// Control operands leave out register direct, postincrement, predecrement and immediate.
bool ControlEa(int mode, int reg) { return mode == 2 || mode == 5 || mode == 6 || (mode == 7 && reg <= 3); }
// Alterable operands leave out the PC-relative and immediate forms, mode 7 with register 2 to 4.
bool AlterableEa(int mode, int reg) { return mode < 7 || reg <= 1; }
bool DataAlterableEa(int mode, int reg) { return DataEa(mode, reg) && AlterableEa(mode, reg); }
bool MemoryAlterableEa(int mode, int reg) { return MemoryEa(mode, reg) && AlterableEa(mode, reg); }

// True when the word is an instruction of the 68000 (plus MOVE from CCR, which this processor
// accepts), written from the programmer's reference manual's encodings.
bool Legal68000(uint16_t op) {
  // Fields read as the common layout: source mode and register in bits 5-0, size in bits 7-6,
  // opmode in bits 8-6.
  int mode = (op >> 3) & 7, reg = op & 7;
  int size = (op >> 6) & 3;
  int opmode = (op >> 6) & 7;
  switch (op >> 12) {
    case 0x0: {
      // Bit 8 set selects the dynamic bit operations or MOVEP; size 0 here is BTST, which also
      // reads data operands that cannot be written.
      if (op & 0x100) {
        if (mode == 1) return true;  // MOVEP
        return size == 0 ? DataEa(mode, reg) : DataAlterableEa(mode, reg);
      }
      int kind = (op >> 9) & 7;
      // These six words are the immediate logic operations on CCR and SR, each with a fixed form.
      if (op == 0x003C || op == 0x007C || op == 0x023C || op == 0x027C || op == 0x0A3C || op == 0x0A7C) return true;
      // Kind 4 is the static bit operations; BTST with a bit number takes data operands except the
      // immediate one.
      if (kind == 4) return size == 0 ? DataEa(mode, reg) && !(mode == 7 && reg == 4) : DataAlterableEa(mode, reg);
      // Kind 7 and size 3 are unassigned among the remaining immediate operations.
      if (kind == 7 || size == 3) return false;
      return DataAlterableEa(mode, reg);
    }
    case 0x1: case 0x2: case 0x3: {
      // A MOVE destination has its mode and register fields the other way round, in bits 8-6 and
      // 11-9.
      int dmode = (op >> 6) & 7, dreg = (op >> 9) & 7;
      bool byte = (op >> 12) == 1;
      if (!ValidEa(mode, reg) || (byte && mode == 1)) return false;
      // Destination mode 1 is MOVEA, which has no byte size.
      if (dmode == 1) return !byte;
      return DataAlterableEa(dmode, dreg);
    }
    case 0x4: {
      // MOVE from SR (0x40C0) and MOVE from CCR (0x42C0) write a data alterable destination.
      if ((op & 0xFFC0) == 0x40C0 || (op & 0xFFC0) == 0x42C0) return DataAlterableEa(mode, reg);
      if ((op & 0xFFC0) == 0x44C0 || (op & 0xFFC0) == 0x46C0) return DataEa(mode, reg);
      // The mask matches 0x4000, 0x4200, 0x4400 and 0x4600 with sizes 0 to 2.
      if ((op & 0xF900) == 0x4000 && size != 3) return DataAlterableEa(mode, reg);  // NEGX CLR NEG NOT
      if ((op & 0xFFC0) == 0x4800) return DataAlterableEa(mode, reg);             // NBCD
      if ((op & 0xFFC0) == 0x4840) return mode == 0 || ControlEa(mode, reg);      // SWAP PEA
      // Mode 0 is EXT; MOVEM to memory accepts predecrement or a control alterable operand.
      if ((op & 0xFF80) == 0x4880) return mode == 0 || mode == 4 || (ControlEa(mode, reg) && AlterableEa(mode, reg));
      if ((op & 0xFF00) == 0x4A00) {
        // 0x4AFC is the ILLEGAL instruction itself, which must reach the illegal handler.
        if (op == 0x4AFC) return false;
        return DataAlterableEa(mode, reg);  // TST, TAS
      }
      // MOVEM from memory accepts postincrement or a control operand.
      if ((op & 0xFF80) == 0x4C80) return mode == 3 || ControlEa(mode, reg);
      if ((op & 0xFFF0) == 0x4E40 || (op & 0xFFF0) == 0x4E50 || (op & 0xFFF0) == 0x4E60) return true;
      // RESET through RTR, apart from 0x4E74, which the 68000 does not have.
      if (op >= 0x4E70 && op <= 0x4E77) return op != 0x4E74;
      if ((op & 0xFF80) == 0x4E80) return ControlEa(mode, reg);  // JSR JMP
      if ((op & 0xF1C0) == 0x4180) return DataEa(mode, reg);     // CHK
      if ((op & 0xF1C0) == 0x41C0) return ControlEa(mode, reg);  // LEA
      return false;
    }
    case 0x5:
      if (size == 3) return mode == 1 || DataAlterableEa(mode, reg);
      // ADDQ and SUBQ to an address register have no byte size.
      return AlterableEa(mode, reg) && !(size == 0 && mode == 1);
    case 0x6:
      return true;
    case 0x7:
      // MOVEQ requires bit 8 clear.
      return !(op & 0x100);
    case 0x8:
      // Opmodes 3 and 7 are DIVU and DIVS.
      if (opmode == 3 || opmode == 7) return DataEa(mode, reg);
      if ((op & 0x1F0) == 0x100) return true;  // SBCD
      if (opmode < 3) return DataEa(mode, reg);
      return MemoryAlterableEa(mode, reg);
    case 0x9: case 0xD:
      if (opmode == 3 || opmode == 7) return ValidEa(mode, reg);
      if (opmode < 3) return ValidEa(mode, reg) && !(opmode == 0 && mode == 1);
      // Modes 0 and 1 are the register and predecrement forms of ADDX and SUBX.
      return mode <= 1 || MemoryAlterableEa(mode, reg);
    case 0xB:
      if (opmode == 3 || opmode == 7) return ValidEa(mode, reg);
      if (opmode < 3) return ValidEa(mode, reg) && !(opmode == 0 && mode == 1);
      // Mode 1 here is CMPM; any other EOR destination must be data alterable.
      return mode == 1 || DataAlterableEa(mode, reg);
    case 0xC:
      if (opmode == 3 || opmode == 7) return DataEa(mode, reg);
      if ((op & 0x1F0) == 0x100) return true;  // ABCD
      // The three EXG opmodes: data-data, address-address and data-address.
      if ((op & 0x1F8) == 0x140 || (op & 0x1F8) == 0x148 || (op & 0x1F8) == 0x188) return true;  // EXG
      if (opmode < 3) return DataEa(mode, reg);
      return MemoryAlterableEa(mode, reg);
    case 0xE:
      // Memory shifts and rotates need bit 11 clear and a memory alterable operand; every register
      // form is legal.
      if (size == 3) return !(op & 0x800) && MemoryAlterableEa(mode, reg);
      return true;
    default:
      return false;
  }
}

class DecodeTableTest : public CpuTest {
 protected:
  // Built without host calls, so line A words keep their line A entry.
  void SetUp() override { StartMachine(MemoryLayout{}, /*withHostCalls=*/false); }
  InstructionHandler Entry(uint16_t opcode) { return OpcodeHandler(opcode); }
  bool IsIllegal(uint16_t opcode) { return Entry(opcode) == IllegalInstructionHandler(); }
};

TEST_F(DecodeTableTest, EntriesAreIndexedByTheByteSwappedWord) {
  // 0x4E71 with its two bytes exchanged gives 0x714E, the slot read directly below.
  EXPECT_EQ(TableIndex(0x4E71), 0x714Eu);
  EXPECT_EQ(CpuState.DecodeTable[0x714E], Entry(0x4E71));
  EXPECT_FALSE(IsIllegal(0x4E71));
}

TEST_F(DecodeTableTest, LaterProcessorEncodingsAreIllegal) {
  for (uint16_t opcode : {0x4AFC, 0x4E74, 0x4E7A, 0x4E7B, 0x0E00, 0x7100, 0x49C0, 0x4C00}) {
    SCOPED_TRACE(opcode);
    EXPECT_TRUE(IsIllegal(opcode));
  }
  EXPECT_FALSE(IsIllegal(0x42C0));  // MOVE CCR,D0 is accepted
}

TEST_F(DecodeTableTest, LineAAndLineFRaiseTheirVectors) {
  // Load places the word at kCode in supervisor mode, and Step then runs exactly that word.
  Load({0xA000});
  Step();
  EXPECT_EQ(LastExceptionVector(), kVectorLineA);
  Load({0xF000});
  Step();
  EXPECT_EQ(LastExceptionVector(), kVectorLineF);
}

TEST_F(DecodeTableTest, HostCallOpcodesReplaceLineAOnlyWhenRegistered) {
  StartMachine(MemoryLayout{}, /*withHostCalls=*/true);
  EXPECT_NE(Entry(kHostCallEndOfMemory), Entry(0xA000));
  EXPECT_EQ(Entry(0xAAA1), Entry(0xA000));  // nobody registered it
  StartMachine(MemoryLayout{}, /*withHostCalls=*/false);
  EXPECT_EQ(Entry(kHostCallEndOfMemory), Entry(0xA000));
}

TEST_F(DecodeTableTest, PatternsEnumerateEveryCombinationOfTheirFreeBits) {
  int calls = 0;
  // Unary plus turns the captureless lambda into a plain function pointer that compares with table
  // entries.
  auto counter = +[]() {};
  RegisterPattern("x0x0x0x0x0x0x0x0", counter);
  // The pattern has eight free bits, the odd positions; masking with 0x5555 keeps words whose
  // fixed bits are zero, giving 2^8 = 256.
  for (uint32_t opcode = 0; opcode < 65536; ++opcode)
    if ((opcode & 0x5555) == 0 && Entry(static_cast<uint16_t>(opcode)) == counter) ++calls;
  EXPECT_EQ(calls, 256);
}

TEST_F(DecodeTableTest, RegisterPatternIfLegalNeverMakesAnIllegalOpcodeLegal) {
  auto timed = +[]() {};
  // An entry that is already illegal stays so, while the legal NOP slot takes the new handler.
  RegisterPatternIfLegal("0100101011111100", timed);  // ILLEGAL
  RegisterPatternIfLegal("0100111001110001", timed);  // NOP
  EXPECT_TRUE(IsIllegal(0x4AFC));
  EXPECT_EQ(Entry(0x4E71), timed);
}

TEST_F(DecodeTableTest, SmsqMovecIsKeptByRebuildsUntilTheNextSession) {
  InstallSmsqMovec();
  EXPECT_TRUE(CpuState.OddAccessAllowed);
  EXPECT_FALSE(IsIllegal(0x4E7A));
  // A rebuild within the session keeps both MOVEC words; only a new session clears them.
  BuildDecodeTable(false);
  EXPECT_FALSE(IsIllegal(0x4E7B));
  StartDecodeSession();
  EXPECT_TRUE(IsIllegal(0x4E7A));
  EXPECT_TRUE(IsIllegal(0x4E7B));
}

// Every opcode: an illegal entry is never a 68000 instruction; every 68000 instruction has a
// working entry; and an entry the table lets through for a word that is not an instruction
// (the run-time operand checks) raises the illegal-instruction exception when executed.
TEST_F(DecodeTableTest, EveryOpcodeAgreesWithTheIndependentLegalityRule) {
  int wronglyIllegal = 0, wronglyLegal = 0, runtimeChecked = 0;
  std::string examples;
  for (uint32_t value = 0; value < 65536; ++value) {
    uint16_t opcode = static_cast<uint16_t>(value);
    uint16_t line = opcode >> 12;
    // Line A and line F words always raise their own vectors, so they are left out of the
    // comparison.
    if (line == 0xA || line == 0xF) continue;
    bool legal = Legal68000(opcode);
    bool tableIllegal = IsIllegal(opcode);
    // Up to eight examples go into the failure message; the count keeps rising past that.
    if (legal && tableIllegal) {
      if (++wronglyIllegal <= 8) examples += " illegal:" + std::to_string(opcode);
      continue;
    }
    // Both sides agreeing, either legal or illegal, needs no run.
    if (legal || tableIllegal) continue;
    // The table accepted a word that is not an instruction: the operand check must refuse it.
    ++runtimeChecked;
    for (int i = 0; i < 8; ++i) {
      // Registers get a small nonzero value and an even address between the code and the handler
      // area before each run, with zero extension words after the opcode.
      CpuState.D[i] = 2;
      CpuState.A[i] = 0x34000;
    }
    Load({opcode, 0x0000, 0x0000, 0x0000, 0x0000});
    CpuState.A[7] = kSupervisorStack;
    // Cleared so a vector left by the previous opcode cannot be taken for this one's.
    ResetLastExceptionVector();
    Step();
    if (LastExceptionVector() != kVectorIllegal) {
      if (++wronglyLegal <= 8) {
        char text[32];
        std::snprintf(text, sizeof text, " runs:%04X", opcode);
        examples += text;
      }
    }
  }
  EXPECT_EQ(wronglyIllegal, 0) << examples;
  EXPECT_EQ(wronglyLegal, 0) << examples;
  // Proves that at least one word reached the run-time operand check instead of being refused by
  // the table.
  EXPECT_GT(runtimeChecked, 0);
}

}  // namespace
}  // namespace tarvel::test

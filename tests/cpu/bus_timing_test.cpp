// Cycle timing at "QL" speed: the generated table and its loader, the cost rules, the timed
// instruction forms and the cycle-counted loops.
#include "cpu/bus_timing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu_host.h"
#include "cpu/cpu_state.h"
#include "cpu/decode_table.h"
#include "cpu/exceptions.h"
#include "cpu/memory.h"
#include "cpu/ql_speed.h"
#include "cpu/run_loop.h"
#include "machine/display/raster.h"

namespace tarvel {
namespace {

// ---- the table -------------------------------------------------------------------------------

struct Row {
  uint16_t opcode;
  const char* form;
  std::vector<uint8_t> records;
  uint32_t cycles;
};

const Row kDocumentedRows[] = {
    {0x4E71, "NOP", {2, 8, 4, 8, 2, 9}, 8},
    {0x3200, "MOVE.W D0,D1", {2, 8, 4, 8, 2, 9}, 8},
    {0x2010, "MOVE.L (A0),D0", {2, 0, 4, 0, 4, 0, 4, 0, 4, 8, 4, 8, 2, 9}, 24},
    {0x3030, "MOVE.W (d8,A0,D1),D0", {4, 8, 4, 8, 4, 0x10, 4, 0x10, 4, 8, 4, 8, 2, 9}, 26},
    {0x22C0, "MOVE.L D0,(A1)+", {3, 0x81, 5, 0x81, 5, 0x81, 5, 0x81, 4, 8, 4, 8, 2, 9}, 28},
    {0xD280, "ADD.L D0,D1", {2, 8, 4, 8, 6, 9}, 12},
    {0x4E75, "RTS", {2, 7, 4, 7, 4, 7, 4, 7, 2, 9}, 16},
};

std::vector<uint8_t> ListOf(uint16_t opcode) {
  std::vector<uint8_t> out;
  const uint8_t* list = RecordListFor(opcode);
  if (!list) return out;
  for (;; list += 2) {
    out.push_back(list[0]);
    out.push_back(list[1]);
    if ((list[1] & 0x0F) == kBusKindEnd) return out;
  }
}

TEST(BusAccessTable, DocumentedRowsAreExact) {
  ASSERT_EQ(LoadBusAccessTable(EmbeddedBusAccessTable()), 0);
  for (const Row& row : kDocumentedRows) {
    EXPECT_EQ(ListOf(row.opcode), row.records) << row.form;
    ASSERT_NE(RecordListFor(row.opcode), nullptr) << row.form;
    EXPECT_EQ(RecordListPlainCycles(RecordListFor(row.opcode)), row.cycles) << row.form;
  }
  // Opcodes costed by rule have no list.
  for (uint16_t opcode : {0x6000, 0x6100, 0x51C8, 0x4E90, 0x4E72, 0x4E41, 0x7100, 0xA000, 0xF000, 0x4AFC})
    EXPECT_EQ(RecordListFor(opcode), nullptr) << std::hex << opcode;
}

// Damages a copy of the real table; the loader must refuse it with error 2.
struct Damage {
  const char* what;
  void (*apply)(std::vector<uint8_t>& image);
};

void SetOffset(std::vector<uint8_t>& image, uint16_t opcode, int32_t offset) {
  std::memcpy(image.data() + 4 * opcode, &offset, 4);
}

const Damage kDamages[] = {
    {"empty", [](std::vector<uint8_t>& t) { t.clear(); }},
    {"cut inside the offset table", [](std::vector<uint8_t>& t) { t.resize(0x20000); }},
    {"no record area", [](std::vector<uint8_t>& t) { t.resize(kBusRecordAreaOffset); }},
    {"offset beyond the area",
     [](std::vector<uint8_t>& t) { SetOffset(t, 0x4E71, int32_t(t.size())); }},
    {"odd offset", [](std::vector<uint8_t>& t) { SetOffset(t, 0x4E71, 1); }},
    {"list running off the end",
     [](std::vector<uint8_t>& t) {
       t.push_back(4);
       t.push_back(8);
       SetOffset(t, 0x4E71, int32_t(t.size() - kBusRecordAreaOffset - 2));
     }},
    {"list without an end",
     [](std::vector<uint8_t>& t) {
       size_t at = t.size() - kBusRecordAreaOffset;
       for (int i = 0; i < 200; ++i) {
         t.push_back(4);
         t.push_back(8);
       }
       t.push_back(2);
       t.push_back(9);
       SetOffset(t, 0x4E71, int32_t(at));
     }},
    {"unknown address source",
     [](std::vector<uint8_t>& t) {
       int32_t offset;
       std::memcpy(&offset, t.data() + 4 * 0x4E71, 4);
       t[kBusRecordAreaOffset + size_t(offset) + 1] = 0x0C;
     }},
    {"index on the instruction stream",
     [](std::vector<uint8_t>& t) {
       int32_t offset;
       std::memcpy(&offset, t.data() + 4 * 0x4E71, 4);
       t[kBusRecordAreaOffset + size_t(offset) + 1] = 0x18;
     }},
};

TEST(BusAccessTable, DamagedTableGivesError2AndLeavesNoTable) {
  std::span<const uint8_t> good = EmbeddedBusAccessTable();
  for (const Damage& damage : kDamages) {
    std::vector<uint8_t> image(good.begin(), good.end());
    damage.apply(image);
    EXPECT_EQ(LoadBusAccessTable(image), 2) << damage.what;
    EXPECT_EQ(RecordListFor(0x4E71), nullptr) << damage.what;
  }
  // The next use loads the embedded table again.
  EXPECT_EQ(EnsureBusAccessTable(), 0);
  EXPECT_NE(RecordListFor(0x4E71), nullptr);
}

bool CostedByRule(uint16_t op) {
  return (op & 0xF000) == 0x6000 ||                            // Bcc, BRA, BSR
         (op & 0xF0F8) == 0x50C8 ||                            // DBcc
         (op & 0xFFC0) == 0x4E80 ||                            // JSR
         op == 0x4E72 || (op & 0xFFF0) == 0x4E40 ||            // STOP, TRAP
         ((op & 0xF020) == 0xE020 && (op & 0x00C0) != 0x00C0);  // shifts by a register count
}

// True when the handler rejects the operand at run time (the illegal-instruction exception,
// costed as an exception entry).
bool IllegalAtRunTime(uint16_t opcode) {
  CQlMemoryComponent memory;
  if (memory.Start(MemoryLayout{}) != 0) return false;
  std::memset(&CpuState.D, 0, sizeof CpuState.D);
  for (uint32_t& a : CpuState.A) a = 0x30000;
  CpuState.S = true;
  CpuState.PendingException = 0;
  StoreBig16(Bus.Base + 0x28000, opcode);
  CpuState.PC = Bus.Base + 0x28002;
  CpuState.Opcode = opcode;
  {
    AbandonScope scope;
    try {
      ExecuteOpcode(TableIndex(opcode));
    } catch (const InstructionAbandoned&) {
    }
  }
  bool illegal = CpuState.PendingException == 4;
  CpuState.PendingException = 0;
  CpuState.EventPending = false;
  return illegal;
}

TEST(BusAccessTable, EveryLegalOpcodeIsCostedByItsListOrByARule) {
  ASSERT_TRUE(BuildDecodeTable(false));
  ASSERT_EQ(EnsureBusAccessTable(), 0);
  std::vector<uint16_t> uncosted, listedButIllegal;
  int runTimeIllegal = 0;
  for (uint32_t op = 0; op < 65536; ++op) {
    bool legal = OpcodeHandler(uint16_t(op)) != IllegalInstructionHandler() &&
                 (op & 0xF000) != 0xA000 && (op & 0xF000) != 0xF000;
    bool listed = RecordListFor(uint16_t(op)) != nullptr;
    if (legal && !listed && !CostedByRule(uint16_t(op))) {
      if (IllegalAtRunTime(uint16_t(op))) {
        ++runTimeIllegal;  // costed as the illegal-instruction exception
      } else {
        uncosted.push_back(uint16_t(op));
      }
    }
    if (!legal && listed) listedButIllegal.push_back(uint16_t(op));
  }
  std::printf("%d opcodes pass the table but are rejected by their operand at run time\n",
              runTimeIllegal);
  std::string sample;
  for (size_t i = 0; i < uncosted.size() && i < 16; ++i) sample.append(" ").append(std::to_string(uncosted[i]));
  EXPECT_TRUE(uncosted.empty()) << uncosted.size() << " legal opcodes without a cost:" << sample;
  EXPECT_TRUE(listedButIllegal.empty()) << listedButIllegal.size() << " illegal opcodes with a list";
}

// ---- data-dependent costs ----------------------------------------------------------------------

TEST(DataDependentCosts, MultiplyByBitsOfTheSource) {
  struct Case {
    uint16_t source;
    uint32_t mulu, muls;
  };
  const Case cases[] = {
      {0x0000, 34, 34},
      {0xFFFF, 66, 36},  // MULS: one change, between bit 0 and the 0 below it
      {0x0001, 36, 38},  // two changes: 0 below bit 0, and bit 1
      {0x8000, 36, 36},
      {0x5555, 50, 66},
      {0x00FF, 50, 38},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MuluExtraCycles(c.source), c.mulu) << std::hex << c.source;
    EXPECT_EQ(MulsExtraCycles(c.source), c.muls) << std::hex << c.source;
  }
}

TEST(DataDependentCosts, DivideByQuotientBitsAndSigns) {
  struct Case {
    uint32_t dividend;
    uint16_t divisor;
    uint32_t divu, divs;
  };
  const Case cases[] = {
      {100, 7, 106 + 3 * 12, 112 + 2 * 12},                      // quotient 14
      {uint32_t(-100), 7, 2, 114 + 2 * 12 + 4},                  // DIVU overflows
      {100, uint16_t(-7), 106 + 3 * 15, 112 + 2 * 12 + 2},      // DIVU quotient 0
      {uint32_t(-100), uint16_t(-7), 2, 114 + 2 * 12 + 2},
      {0xFFFF, 1, 106, 8},  // DIVS: 65535 does not fit in 16 signed bits
      {0x10000, 1, 2, 8},
      {0x80000000u, 1, 2, 10},
      {5, 0, 0, 0},  // division by zero: costed as the exception
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DivuExtraCycles(c.dividend, c.divisor), c.divu) << c.dividend << " / " << c.divisor;
    EXPECT_EQ(DivsExtraCycles(c.dividend, c.divisor), c.divs) << c.dividend << " / " << c.divisor;
  }
}

TEST(DataDependentCosts, ShiftsAndBitChanges) {
  EXPECT_EQ(ShiftByRegisterExtraCycles(0, false), 2u);
  EXPECT_EQ(ShiftByRegisterExtraCycles(63, true), 130u);
  EXPECT_EQ(ShiftByRegisterExtraCycles(64, false), 2u);  // the count is taken modulo 64
  EXPECT_EQ(BitChangeExtraCycles(15), 0u);
  EXPECT_EQ(BitChangeExtraCycles(16), 2u);
  EXPECT_EQ(BitChangeExtraCycles(33), 0u);  // modulo 32
}

// ---- costs on the machine ----------------------------------------------------------------------

class TimingMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(memory.Start(MemoryLayout{}), 0);
    ASSERT_TRUE(BuildDecodeTable(false));
    ASSERT_EQ(LoadBusAccessTable(EmbeddedBusAccessTable()), 0);
    std::memset(&CpuState.D, 0, sizeof CpuState.D);
    std::memset(&CpuState.A, 0, sizeof CpuState.A);
    CpuState.S = true;
    CpuState.T = CpuState.TracePending = CpuState.Stopped = false;
    CpuState.IntMask = 7;
    CpuState.InterruptLevel = 0;
    CpuState.PendingException = 0;
    CpuState.EventPending = false;
    CpuState.X = CpuState.N = CpuState.Z = CpuState.V = CpuState.C = false;
    CycleTiming.CycleBudget = 0;
    CycleTiming.TotalCycles = 0;
    CycleTiming.LastEClockSync = 0;
    ResetQlSpeedTiming();
    ResetRaster(nullptr);
  }
  void TearDown() override {
    SetQlSpeedClock(nullptr);
    ResetRaster(nullptr);
    CpuState.InterruptLevel = 0;
    memory.Stop();
  }
  // Writes straight into the image (ROM included).
  void Poke16(uint32_t address, uint16_t value) { StoreBig16(Bus.Base + address, value); }
  void Poke32(uint32_t address, uint32_t value) { StoreBig32(Bus.Base + address, value); }
  void Place(uint32_t address, std::initializer_list<uint16_t> words) {
    for (uint16_t w : words) {
      Poke16(address, w);
      address += 2;
    }
  }
  // Raster positions: mid-slot (11 cycles left, the display fetching) and the start of the
  // 96-cycle rest of an active line (no fetching).
  void MidSlot() {
    ResetRaster(nullptr);
    AdvanceRaster(1);
  }
  void NoDisplayFetch() {
    ResetRaster(nullptr);
    AdvanceRaster(32 * 12);
  }
  CQlMemoryComponent memory;
};

TEST_F(TimingMachine, NopCostsEightInRomAndWaitsForTheDisplayInRam) {
  const uint8_t* nop = RecordListFor(0x4E71);
  struct Case {
    uint32_t pc;
    bool midSlot;
    uint32_t cycles;
  };
  const Case cases[] = {
      {0x1000, true, 8},    // ROM is never held by the display
      {0x20000, false, 8},  // screen RAM outside the display's slots
      // screen RAM mid-slot: 2, wait 9, 4, wait 8 (the next slot), 2
      {0x20000, true, 25},
  };
  for (const Case& c : cases) {
    if (c.midSlot) MidSlot(); else NoDisplayFetch();
    CpuState.PC = Bus.Base + c.pc + 2;
    EXPECT_EQ(RecordListCost(nop), c.cycles) << std::hex << c.pc;
  }
}

TEST_F(TimingMachine, BlockTransfersWaitFrom0x20000Up) {
  struct Case {
    bool write;
    uint32_t bytes, address;
    bool midSlot;
    uint32_t cycles;
  };
  const Case cases[] = {
      {false, 3, 0x1000, true, 12},   {true, 3, 0x1000, true, 15},
      {false, 3, 0x18000, true, 12},  // below 0x20000: no waits for blocks
      {false, 3, 0x20000, false, 12}, {true, 3, 0x20000, false, 15},
      {false, 3, 0x20000, true, 2 + 9 + 4 + 8 + 4 + 8 + 2},
      {true, 2, 0x30000, true, 3 + 8 + 5 + 7 + 2},
      {false, 0, 0x20000, true, 0},
  };
  for (const Case& c : cases) {
    if (c.midSlot) MidSlot(); else NoDisplayFetch();
    uint32_t cost = c.write ? BusWriteCost(c.bytes, c.address) : BusReadCost(c.bytes, c.address);
    EXPECT_EQ(cost, c.cycles) << (c.write ? "write " : "read ") << c.bytes << " at " << std::hex
                              << c.address;
  }
}

TEST_F(TimingMachine, ExceptionEntryCost) {
  Poke32(4 * 4, 0x400);   // illegal instruction
  Poke32(4 * 32, 0x800);  // TRAP #0
  struct Case {
    int vector;
    uint32_t handler;
    uint32_t cycles;
  };
  // 4 (8 for an illegal instruction), 6 stacked bytes, the vector, the refill at the handler.
  const Case cases[] = {{4, 0x400, 8 + 30 + 16 + 18}, {32, 0x800, 4 + 30 + 16 + 18}};
  for (const Case& c : cases) {
    NoDisplayFetch();
    CpuState.A[7] = 0x30000;
    CpuState.PC = Bus.Base + 0x1002;
    CpuState.PendingException = c.vector;
    CpuState.EventPending = true;
    CycleTiming.CycleBudget = 1000;
    EXPECT_EQ(ChargeEventCycles(), c.cycles) << c.vector;
    EXPECT_EQ(CycleTiming.CycleBudget, int32_t(1000 - c.cycles));
    EXPECT_EQ(uint32_t(CpuState.PC - Bus.Base), c.handler);
    EXPECT_EQ(CpuState.A[7], 0x30000u - 6);
  }
}

TEST_F(TimingMachine, InterruptAcknowledgeWaitsForTheEClock) {
  Poke32(4 * 26, 0x600);  // level 2 autovector
  struct Case {
    uint32_t sinceSync;  // raster cycles since the last E-clock synchronisation
    uint32_t cycles;
  };
  // 6 + 10 (stacked word), then the acknowledge 12-21 cycles later on an E edge, then 20
  // (stacked long) + 16 (vector) + 18 (refill).
  const Case cases[] = {{0, 16 + 14 + 54}, {3, 16 + 21 + 54}, {2, 16 + 12 + 54}};
  for (const Case& c : cases) {
    NoDisplayFetch();
    CycleTiming.LastEClockSync = Raster.Total - c.sinceSync;
    CpuState.A[7] = 0x30000;
    CpuState.IntMask = 0;
    CpuState.InterruptLevel = 2;
    CpuState.PC = Bus.Base + 0x1002;
    CpuState.EventPending = true;
    EXPECT_EQ(ChargeEventCycles(), c.cycles) << c.sinceSync;
    EXPECT_EQ(uint32_t(CpuState.PC - Bus.Base), 0x600u);
    EXPECT_EQ(CpuState.IntMask, 2);
    EXPECT_EQ(CycleTiming.LastEClockSync, Raster.Total - 54);
  }
}

// ---- timed instruction forms -------------------------------------------------------------------

class TimedForms : public TimingMachine {
 protected:
  void SetUp() override {
    TimingMachine::SetUp();
    InstallTimedVariants();
    NoDisplayFetch();
  }
  // Runs one instruction placed in ROM at 0x1000 the way the "QL" speed loop does; returns
  // the cycles it cost.
  int32_t RunOne(std::initializer_list<uint16_t> words) {
    Place(0x1000, words);
    CpuState.PC = Bus.Base + 0x1000;
    CycleTiming.CycleBudget = 0;
    uint16_t opcode = LoadBig16(CpuState.PC);
    CpuState.PC += 2;
    CpuState.Opcode = opcode;
    if (const uint8_t* list = RecordListFor(opcode))
      CycleTiming.CycleBudget -= int32_t(RecordListCost(list));
    CpuState.DecodeTable[TableIndex(opcode)]();
    return -CycleTiming.CycleBudget;
  }
};

// Changes of flow refill both prefetch words, so the branch rows give the 68008's own times:
// Bcc taken 18, not taken 12 (byte) or 20 (word), DBcc 20 (true), 18 (looping), 26 (expired).
TEST_F(TimedForms, InstructionCostsIncludeTheirDataDependentPart) {
  struct Case {
    const char* form;
    std::initializer_list<uint16_t> words;
    void (*setup)();
    int32_t cycles;
  };
  const Case cases[] = {
      {"NOP", {0x4E71}, [] {}, 8},
      {"MULU D1,D0 with 0xFFFF", {0xC0C1}, [] { CpuState.D[1] = 0xFFFF; }, 8 + 66},
      {"MULU D1,D0 with 0", {0xC0C1}, [] { CpuState.D[1] = 0; }, 8 + 34},
      {"MULU #0xFFFF,D0", {0xC0FC, 0xFFFF}, [] {}, 16 + 66},
      {"MULS D1,D0 with 1", {0xC1C1}, [] { CpuState.D[1] = 1; }, 8 + 38},
      {"DIVU D1,D0 65535/1", {0x80C1}, [] { CpuState.D[0] = 0xFFFF; CpuState.D[1] = 1; }, 8 + 106},
      {"DIVS D1,D0 100/7", {0x81C1}, [] { CpuState.D[0] = 100; CpuState.D[1] = 7; }, 136 + 8},
      {"LSL.L D1,D0 by 3", {0xE3A8}, [] { CpuState.D[1] = 3; }, 8 + 8 + 2},
      {"ROR.W D1,D0 by 65", {0xE278}, [] { CpuState.D[1] = 65; }, 8 + 4},
      {"BCHG D1,D0 bit 20", {0x0340}, [] { CpuState.D[1] = 20; }, 10 + 2},
      {"BCHG D1,D0 bit 3", {0x0340}, [] { CpuState.D[1] = 3; }, 10},
      {"BTST D1,D0 bit 20", {0x0300}, [] { CpuState.D[1] = 20; }, 10},
      {"BSET #17,D0", {0x08C0, 17}, [] {}, 18 + 2},
      {"ST D0", {0x50C0}, [] {}, 10},
      {"SEQ D0 true", {0x57C0}, [] { CpuState.Z = true; }, 10},
      {"SEQ D0 false", {0x57C0}, [] { CpuState.Z = false; }, 8},
      {"BEQ.S taken", {0x6704}, [] { CpuState.Z = true; }, 2 + 16},
      {"BEQ.S not taken", {0x6704}, [] { CpuState.Z = false; }, 4 + 8},
      {"BEQ.W not taken", {0x6700, 0x0004}, [] { CpuState.Z = false; }, 4 + 16},
      {"BEQ.W taken", {0x6700, 0x0004}, [] { CpuState.Z = true; }, 2 + 16},
      {"BRA.S", {0x6004}, [] {}, 2 + 16},
      {"DBF D0 looping", {0x51C8, 0xFFFE}, [] { CpuState.D[0] = 5; }, 2 + 16},
      {"DBF D0 expired", {0x51C8, 0xFFFE}, [] { CpuState.D[0] = 0x10000; }, 2 + 24},
      {"DBT D0", {0x50C8, 0xFFFE}, [] { CpuState.D[0] = 5; }, 4 + 16},
      {"RTS", {0x4E75}, [] { CpuState.A[7] = 0x8000; }, 16 + 16},
      {"JMP (A0)", {0x4ED0}, [] { CpuState.A[0] = 0x1100; }, 0 + 16},
      {"JSR (A0)", {0x4E90}, [] { CpuState.A[0] = 0x1100; CpuState.A[7] = 0x8000; }, 8 + 20 + 8},
      {"JSR abs.L", {0x4EB9, 0x0000, 0x1100}, [] { CpuState.A[7] = 0x8000; }, 8 + 8 + 20 + 8},
      {"BSR.S", {0x6104}, [] { CpuState.A[7] = 0x8000; }, 2 + 20 + 16},
      {"MOVEM.L (A0),D0-D3", {0x4CD0, 0x000F}, [] { CpuState.A[0] = 0x1200; }, 8 + 72 + 8},
      {"MOVEM.W D0-D1,-(A7)", {0x48A7, 0xC000}, [] { CpuState.A[7] = 0x8000; }, 8 + 20 + 8},
      {"EXT.W D0", {0x4880}, [] {}, 8},
  };
  for (const Case& c : cases) {
    std::memset(&CpuState.D, 0, sizeof CpuState.D);
    c.setup();
    EXPECT_EQ(RunOne(c.words), c.cycles) << c.form;
  }
}

TEST_F(TimedForms, DivideTimingNeverChangesTheResult) {
  struct Case {
    uint16_t opcode;
    uint32_t dividend;
    uint16_t divisor;
  };
  const Case cases[] = {
      {0x80C1, 100, 7}, {0x80C1, 0x10000, 1}, {0x81C1, uint32_t(-100), 7},
      {0x81C1, 0x80000000u, 1}, {0x81C1, 65535, 1}, {0x81C1, uint32_t(-100), uint16_t(-7)},
  };
  for (const Case& c : cases) {
    for (bool timed : {false, true}) {
      SCOPED_TRACE(std::to_string(c.opcode) + (timed ? " timed" : " base"));
      if (!timed) ASSERT_TRUE(BuildDecodeTable(false));
      else InstallTimedVariants();
      CpuState.D[0] = c.dividend;
      CpuState.D[1] = c.divisor;
      CpuState.N = CpuState.Z = CpuState.V = CpuState.C = true;
      RunOne({c.opcode});
      static uint32_t result;
      static bool flags[4];
      bool now[4] = {CpuState.N, CpuState.Z, CpuState.V, CpuState.C};
      if (!timed) {
        result = CpuState.D[0];
        std::memcpy(flags, now, sizeof now);
      } else {
        EXPECT_EQ(CpuState.D[0], result);
        EXPECT_EQ(std::memcmp(flags, now, sizeof now), 0);
      }
    }
  }
}

// ---- the loops ---------------------------------------------------------------------------------

int64_t fakeNow = 0;
int64_t FakeClock() { return fakeNow; }
int64_t BrokenClock() { return -1; }

TEST_F(TimingMachine, QlSpeedLoopFollowsHostTimeAndCapsAStall) {
  SetQlSpeedClock(&FakeClock);
  fakeNow = 1'000'000'000;
  // A ROM full of NOPs.
  for (uint32_t a = 0x1000; a < 0x10000; a += 2) Poke16(a, 0x4E71);
  CpuState.PC = Bus.Base + 0x1000;
  // The first slice has no previous sample: it runs its nominal time, 80 cycles = 10 NOPs.
  ASSERT_EQ(QlSpeedLoop(80.5 / kQlClockHz), 0);
  EXPECT_EQ(CycleTiming.TotalCycles, 80u);
  EXPECT_EQ(uint32_t(CpuState.PC - Bus.Base), 0x1000u + 20);
  EXPECT_EQ(CycleTiming.CycleBudget, 0);
  // 1 ms of host time later: 7500 cycles.
  fakeNow += 1'000'000;
  ASSERT_EQ(QlSpeedLoop(1.0), 0);
  EXPECT_EQ(CycleTiming.TotalCycles, 80u + 7500);
  EXPECT_EQ(uint32_t(CpuState.PC - Bus.Base), 0x1000u + 20 + 2 * ((7500 + 7) / 8));
  // After a 1-second stall the slice is capped at 0.2 s.
  fakeNow += 1'000'000'000;
  CpuState.PC = Bus.Base + 0x1000;
  uint64_t before = CycleTiming.TotalCycles;
  ASSERT_EQ(QlSpeedLoop(1.0), 0);
  EXPECT_EQ(CycleTiming.TotalCycles - before, 1500000u);
  // An unusable clock: every slice runs its nominal time.
  SetQlSpeedClock(&BrokenClock);
  CpuState.PC = Bus.Base + 0x1000;
  before = CycleTiming.TotalCycles;
  ASSERT_EQ(QlSpeedLoop(800.5 / kQlClockHz), 0);
  EXPECT_EQ(CycleTiming.TotalCycles - before, 800u);
}

struct InterruptOnFrame : IRasterEvents {
  int frames = 0;
  void FrameInterrupt() override {
    ++frames;
    CpuState.InterruptLevel = 2;
    if (CpuState.InterruptLevel > CpuState.IntMask) RequestEvent();
  }
};

TEST_F(TimingMachine, StoppedProcessorWaitsForTheFrameInterrupt) {
  InterruptOnFrame events;
  ResetRaster(&events);
  Poke32(4 * 26, 0x2000);
  Place(0x2000, {0x7E01, 0x4E72, 0x2700});  // MOVEQ #1,D7; STOP #0x2700
  Place(0x1000, {0x4E72, 0x2000});          // STOP #0x2000
  CpuState.PC = Bus.Base + 0x1000;
  CpuState.A[7] = 0x8000;
  SetQlSpeedClock(&BrokenClock);
  ASSERT_EQ(QlSpeedLoop(0.02), 0);  // 150000 cycles: the interrupt comes at 134880
  EXPECT_EQ(events.frames, 1);
  EXPECT_EQ(CpuState.D[7], 1u);  // the interrupt handler ran
  EXPECT_TRUE(CpuState.Stopped);
  EXPECT_EQ(uint32_t(CpuState.PC - Bus.Base), 0x2006u);
  // The idle time up to the interrupt is not counted in the raster's total; the rest of the
  // slice is (the entry, MOVEQ, and the second STOP with the interrupt masked out).
  EXPECT_EQ(Raster.Total, 150000u - 134880u);
  EXPECT_LE(CycleTiming.CycleBudget, 0);
}

TEST_F(TimingMachine, StoppedWithTheInterruptMaskedOutDoesNotSaveUpTime) {
  Place(0x1000, {0x4E72, 0x2700});  // STOP #0x2700
  CpuState.PC = Bus.Base + 0x1000;
  SetQlSpeedClock(&BrokenClock);
  ASSERT_EQ(QlSpeedLoop(0.001), 0);  // stops
  CpuState.InterruptLevel = 2;       // presented, but below the mask
  for (int slice = 0; slice < 3; ++slice) {
    uint32_t before = Raster.Total;
    ASSERT_EQ(QlSpeedLoop(0.001), 0);
    EXPECT_EQ(CycleTiming.CycleBudget, 0);
    EXPECT_EQ(Raster.Total - before, 7500u);  // the raster still runs
  }
  EXPECT_TRUE(CpuState.Stopped);
}

TEST_F(TimingMachine, SessionStartAndStopResetTheCycleModel) {
  Place(0x1000, {0x4E71, 0x4E71});
  CpuState.PC = Bus.Base + 0x1000;
  SetQlSpeedClock(&BrokenClock);
  ASSERT_EQ(QlSpeedLoop(0.001), 0);
  ASSERT_GT(CycleTiming.TotalCycles, 0u);
  StopCycleTiming();
  EXPECT_EQ(RecordListFor(0x4E71), nullptr);  // released
  ResetCycleTiming(nullptr);
  EXPECT_EQ(CycleTiming.TotalCycles, 0u);
  EXPECT_EQ(CycleTiming.CycleBudget, 0);
  EXPECT_EQ(Raster.Total, 0u);
  EXPECT_EQ(Raster.StepRemaining, kRasterSlotCycles);
  CpuState.PC = Bus.Base + 0x1000;
  ASSERT_EQ(QlSpeedLoop(8.5 / kQlClockHz), 0);  // loads the table again on first use
  EXPECT_EQ(uint32_t(CpuState.PC - Bus.Base), 0x1002u);
}

TEST_F(TimingMachine, BusTimedLoopCostsByListSums) {
  Place(0x1000, {0x4E71, 0x6100, 0x0002});  // NOP; BSR.W to 0x1006
  Place(0x1006, {0x4AFC});                  // ILLEGAL
  Poke32(4 * 4, 0x3000);
  Place(0x3000, {0x4E71});
  CpuState.PC = Bus.Base + 0x1000;
  CpuState.A[7] = 0x8000;
  ASSERT_EQ(BusTimedLoop(8 + 32 + 18), 0);  // exactly NOP, BSR and the illegal opcode
  EXPECT_EQ(CycleTiming.CycleBudget, 0);
  EXPECT_EQ(uint32_t(CpuState.PC - Bus.Base), 0x3000u);
}

// The same program at "Full" and at "QL" speed ends with the same registers and memory.
class SpeedHost : public ICpuHost {
 public:
  Speed speed = Speed::Full;
  Speed CurrentSpeed() override { return speed; }
  bool ExceptionReportsEnabled() override { return false; }
  bool RunQlSpeedLoop(double seconds) override { return QlSpeedLoop(seconds) == 0; }
};

// Multiplies, divides, shifts by register counts, bit changes, Scc, MOVEM, ADDX, a subroutine
// call and DBF in a loop, storing results as it goes; ends with STOP #0x2700.
const uint16_t kMixedProgram[] = {
    0x41fa, 0x004a, 0x7e14, 0x7c00, 0x2007, 0xc0fc, 0x1234, 0xc1c7, 0x20c0, 0x80fc,
    0x0007, 0x81fc, 0xfffd, 0x30c0, 0x2207, 0xe3a8, 0xe658, 0xeea0, 0x0f40, 0x08c0,
    0x0011, 0x57c2, 0x56c3, 0x48e7, 0xf000, 0x4cdf, 0x0c30, 0xda84, 0xdd85, 0x20c6,
    0x6108, 0x51cf, 0xffc8, 0x4e72, 0x2700, 0x4846, 0xbd45, 0x4e75,
};

struct Snapshot {
  uint32_t d[8], a[8];
  uint16_t sr;
  uint32_t pc;
  std::vector<uint8_t> ram;
};

TEST_F(TimingMachine, SameResultsAtFullAndQlSpeed) {
  SpeedHost host;
  SetCpuHost(&host);
  SetQlSpeedClock(&BrokenClock);
  Snapshot result[2];
  for (int run = 0; run < 2; ++run) {
    host.speed = run == 0 ? Speed::Full : Speed::Ql;
    ASSERT_TRUE(BuildDecodeTable(false));
    std::memset(Bus.Base + 0x28000, 0, 0x18000);
    uint32_t at = 0x28000;
    for (uint16_t w : kMixedProgram) {
      Poke16(at, w);
      at += 2;
    }
    std::memset(&CpuState.D, 0, sizeof CpuState.D);
    std::memset(&CpuState.A, 0, sizeof CpuState.A);
    CpuState.A[7] = 0x3F000;
    CpuState.PC = Bus.Base + 0x28000;
    CpuState.Stopped = false;
    SetSR(0x2700);
    ResetRaster(nullptr);
    for (int slice = 0; slice < 20 && !CpuState.Stopped; ++slice) RunInstructions(12000);
    ASSERT_TRUE(CpuState.Stopped) << "run " << run;
    Snapshot& s = result[run];
    std::memcpy(s.d, CpuState.D, sizeof s.d);
    std::memcpy(s.a, CpuState.A, sizeof s.a);
    s.sr = GetSR();
    s.pc = uint32_t(CpuState.PC - Bus.Base);
    s.ram.assign(Bus.Base + 0x28000, Bus.Base + 0x40000);
  }
  SetCpuHost(nullptr);
  EXPECT_GT(CycleTiming.TotalCycles, 0u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(result[0].d[i], result[1].d[i]) << "D" << i;
    EXPECT_EQ(result[0].a[i], result[1].a[i]) << "A" << i;
  }
  EXPECT_EQ(result[0].sr, result[1].sr);
  EXPECT_EQ(result[0].pc, result[1].pc);
  EXPECT_TRUE(result[0].ram == result[1].ram);
  EXPECT_NE(result[0].d[6], 0u);  // the program did run
}

// A routine that native code runs to completion at "QL" speed is charged as the cycle-timed loop
// charges it: an absolute address in the instruction stream (read from the word after the
// opcode) decides whether the display holds the access up.
TEST_F(TimingMachine, SynchronousCallChargesLikeTheTimedLoop) {
  class ChargingHost : public SpeedHost {
   public:
    void ChargeOpcodeCycles(uint16_t opcode) override { tarvel::ChargeOpcodeCycles(opcode); }
  } host;
  host.speed = Speed::Ql;
  SetCpuHost(&host);
  // MOVE.W $00030000,D0 (screen RAM, held up mid-slot); RTS; the caller's return address.
  Place(0x1000, {0x3039, 0x0003, 0x0000, 0x4E75});
  CpuState.A[7] = 0x3F000;
  auto run = [&](bool synchronous) {
    MidSlot();
    CycleTiming.CycleBudget = 0;
    CpuState.A[7] -= 4;
    Poke32(CpuState.A[7], 0x2000);
    CpuState.PC = Bus.Base + 0x1000;
    if (synchronous) {
      CallUntil(0x2000, 100);
    } else {
      while (CpuState.PC != Bus.Base + 0x2000) SingleStep();
    }
    return -CycleTiming.CycleBudget;
  };
  const int32_t stepped = run(false);
  const int32_t called = run(true);
  SetCpuHost(nullptr);
  EXPECT_EQ(called, stepped);
  EXPECT_GT(stepped, 8 + 16 + 16) << "the screen-RAM read waits for the display";
}

}  // namespace
}  // namespace tarvel

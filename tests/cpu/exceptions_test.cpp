// Exception processing: frames and stacked PCs, group-0 access words, privilege violations,
// interrupts against the mask, trace, slices, the reset, double faults, synchronous calls, and
// the instruction edge cases whose results the processor defines itself.
#include "cpu_fixture.h"

namespace tarvel::test {
namespace {

class ExceptionTest : public CpuTest {};

TEST_F(ExceptionTest, ZeroDivideInUserModeIsTakenAfterTheInstruction) {
  Load({0x80FC, 0x0000}, /*supervisor=*/false);  // DIVU #0,D0
  CpuState.D[0] = 0x80000000;
  Step();
  EXPECT_EQ(LastExceptionVector(), kVectorZeroDivide);
  EXPECT_TRUE(CpuState.S);
  EXPECT_EQ(CpuState.A[7], kSupervisorStack - 6);
  EXPECT_EQ(PeekLong(CpuState.A[7] + 2), kCode + 4);
  EXPECT_EQ(PcAddress(), HandlerOf(kVectorZeroDivide));
  EXPECT_EQ(CpuState.D[0], 0x80000000u);
  EXPECT_TRUE(CpuState.N);
  EXPECT_FALSE(CpuState.Z);
  EXPECT_FALSE(CpuState.C);
}

TEST_F(ExceptionTest, IllegalInstructionStacksTheAddressAfterTheOpcode) {
  Load({0x4AFC}, true, 0x20000);
  Step();
  EXPECT_EQ(LastExceptionVector(), kVectorIllegal);
  EXPECT_EQ(PeekLong(CpuState.A[7] + 2), 0x20002u);
}

TEST_F(ExceptionTest, AddressErrorAccessWordsByModeAndSpace) {
  struct Case {
    bool supervisor;
    std::initializer_list<uint16_t> code;
    uint16_t accessWord;
    uint32_t faultAddress;
  };
  const Case cases[] = {
      {false, {0x3010}, 0x19, 0x20001},          // MOVE.W (A0),D0: data read, user
      {true, {0x3010}, 0x1D, 0x20001},           // supervisor
      {false, {0x3080}, 0x09, 0x20001},          // MOVE.W D0,(A0): data write, user
      {false, {0x4ED0}, 0x1A, 0x20001},          // JMP (A0): program read, user
      {true, {0x4ED0}, 0x1E, 0x20001},           // supervisor
  };
  for (const Case& c : cases) {
    Load(c.code, c.supervisor);
    CpuState.A[0] = 0x20001;
    CpuState.D[0] = 0x1111;
    uint32_t pcBefore = PcAddress();
    Step();
    EXPECT_EQ(LastExceptionVector(), kVectorAddressError);
    EXPECT_EQ(CpuState.A[7], kSupervisorStack - 14);
    EXPECT_EQ(PeekWord(CpuState.A[7]), c.accessWord);
    EXPECT_EQ(PeekLong(CpuState.A[7] + 2), c.faultAddress);
    EXPECT_EQ(PeekWord(CpuState.A[7] + 6), *c.code.begin());
    EXPECT_EQ(CpuState.D[0], 0x1111u);
    // The jump did not move the program counter: the frame holds the address after the opcode.
    EXPECT_EQ(PeekLong(CpuState.A[7] + 10), pcBefore + 2);
    EXPECT_FALSE(CpuState.FaultInProgramSpace);
  }
}

TEST_F(ExceptionTest, OddVectorWhileBuildingAnAddressErrorFrameHaltsTheProcessor) {
  PokeLong(kVectorAddressError * 4, 0x30001);
  Load({0x3010});
  CpuState.A[0] = 0x20001;
  Step();
  EXPECT_TRUE(ProcessorHalted());
  EXPECT_TRUE(host_.stopRequested);
  RunInstructions(10);  // a halted processor runs nothing
  EXPECT_TRUE(ProcessorHalted());
}

TEST_F(ExceptionTest, PrivilegedInstructionsInUserMode) {
  for (std::initializer_list<uint16_t> code : {std::initializer_list<uint16_t>{0x46FC, 0x2700},  // MOVE #$2700,SR
                                               {0x007C, 0x0700},                                   // ORI #$700,SR
                                               {0x4E72, 0x2700},                                   // STOP
                                               {0x4E73},                                           // RTE
                                               {0x4E60},                                           // MOVE A0,USP
                                               {0x4E70}}) {                                        // RESET
    Load(code, /*supervisor=*/false);
    ResetLastExceptionVector();
    Step();
    EXPECT_EQ(LastExceptionVector(), kVectorPrivilege);
    EXPECT_TRUE(CpuState.S);
    EXPECT_EQ(PeekLong(CpuState.A[7] + 2), kCode + 2 * code.size());
  }
}

TEST_F(ExceptionTest, MoveFromSrIsNotPrivileged) {
  Load({0x40C0}, /*supervisor=*/false);
  Step();
  EXPECT_EQ(LastExceptionVector(), 0);
  EXPECT_EQ(CpuState.D[0] & 0xFFFF, 0u);
}

TEST_F(ExceptionTest, InterruptsAgainstTheMask) {
  Load({0x4E71, 0x46FC, 0x2000, 0x4E71});  // NOP; MOVE #$2000,SR; NOP
  SetSR(0x2200);
  CpuState.InterruptLevel = 2;
  RunInstructions(1);
  EXPECT_EQ(PcAddress(), kCode + 2);  // level 2 with mask 2: not taken
  RunInstructions(1);
  EXPECT_EQ(PcAddress(), HandlerOf(kVectorAutovectorBase + 2));
  EXPECT_EQ(CpuState.IntMask, 2);
  EXPECT_EQ(PeekLong(CpuState.A[7] + 2), kCode + 6);

  Load({0x4E71});
  SetSR(0x2700);
  CpuState.InterruptLevel = 7;
  ResetLastExceptionVector();
  RunInstructions(1);
  EXPECT_EQ(LastExceptionVector(), kVectorAutovectorBase + 7);
  EXPECT_EQ(PeekLong(kSupervisorStack - 4), kCode + 2);
}

TEST_F(ExceptionTest, StopWaitsForAnInterrupt) {
  Load({0x4E72, 0x2000});  // STOP #$2000
  RunInstructions(10);
  EXPECT_TRUE(CpuState.Stopped);
  EXPECT_EQ(PcAddress(), kCode + 4);
  RunInstructions(10);
  EXPECT_EQ(PcAddress(), kCode + 4);
  CpuState.InterruptLevel = 3;
  RunInstructions(1);
  EXPECT_FALSE(CpuState.Stopped);
  EXPECT_EQ(PeekLong(CpuState.A[7] + 2), kCode + 4);
}

TEST_F(ExceptionTest, StopThatLeavesSupervisorModeIsAPrivilegeViolation) {
  Load({0x4E72, 0x0000});
  Step();
  EXPECT_EQ(LastExceptionVector(), kVectorPrivilege);
  EXPECT_FALSE(CpuState.Stopped);
  EXPECT_TRUE(CpuState.S);
}

TEST_F(ExceptionTest, TraceRunsExactlyOneInstructionBeforeTheTraceException) {
  // RTE into traced code: the first traced instruction runs, then the trace exception.
  Poke(0x31000, {0x7001, 0x7002, 0x7003});  // MOVEQ #1,D0; MOVEQ #2,D0; MOVEQ #3,D0
  Load({0x4E73});
  CpuState.A[7] = kSupervisorStack - 6;
  Poke(kSupervisorStack - 6, {0xA700});
  PokeLong(kSupervisorStack - 4, 0x31000);
  CpuState.D[0] = 0;
  ResetLastExceptionVector();
  RunInstructions(10);
  EXPECT_EQ(CpuState.D[0], 1u);
  EXPECT_EQ(PeekLong(kSupervisorStack - 4), 0x31002u);
  EXPECT_EQ(PeekWord(kSupervisorStack - 6) & 0x8000, 0x8000);
  EXPECT_FALSE(CpuState.T);
}

TEST_F(ExceptionTest, SlicesRunTheRequestedNumberOfInstructions) {
  Load({0x5280, 0x5280, 0x5280, 0x5280, 0x5280, 0x5280, 0x5280, 0x5280});  // ADDQ.L #1,D0
  CpuState.D[0] = 0;
  RunInstructions(0);
  EXPECT_EQ(CpuState.D[0], 0u);
  RunInstructions(5);
  EXPECT_EQ(CpuState.D[0], 5u);
  CpuState.PC = Bus.Base + kCode + 1;
  RunInstructions(5);  // odd PC: nothing runs
  EXPECT_EQ(CpuState.D[0], 5u);
}

TEST_F(ExceptionTest, ResetReloadsTheStackAndProgramCounter) {
  Load({0x4E70});
  CpuState.A[7] = 0x3000;
  Step();
  EXPECT_EQ(CpuState.A[7], kSupervisorStack);
  EXPECT_EQ(PcAddress(), kCode);
  EXPECT_EQ(CpuState.SavedUSP, 0x1234567u);
  EXPECT_EQ(CpuState.IntMask, 7);
}

TEST_F(ExceptionTest, ChkFlagsAndVector) {
  struct Case {
    uint16_t value, bound;
    bool taken, n;
  };
  for (const Case& c : {Case{0xFFFF, 3, true, true}, Case{5, 3, true, false}, Case{2, 3, false, false}}) {
    Load({0x41BC, c.bound});  // CHK #bound,D0
    CpuState.D[0] = c.value;
    ResetLastExceptionVector();
    Step();
    EXPECT_EQ(LastExceptionVector(), c.taken ? kVectorChk : 0);
    if (c.taken) {
      EXPECT_EQ(CpuState.N, c.n);
      EXPECT_EQ(PeekLong(CpuState.A[7] + 2), kCode + 4);
    }
  }
}

TEST_F(ExceptionTest, InstructionEdgeCasesTheProcessorDefines) {
  // DIVU #1,D0 with D0 = $10000: overflow, D0 unchanged.
  Load({0x80FC, 0x0001});
  CpuState.D[0] = 0x10000;
  Step();
  EXPECT_TRUE(CpuState.V && CpuState.N && !CpuState.Z && !CpuState.C);
  EXPECT_EQ(CpuState.D[0], 0x10000u);

  // DIVS #-1,D0 with D0 = $80000000: overflow without a host fault.
  Load({0x81FC, 0xFFFF});
  CpuState.D[0] = 0x80000000;
  Step();
  EXPECT_TRUE(CpuState.V);
  EXPECT_EQ(CpuState.D[0], 0x80000000u);

  // ABCD D1,D0: $99 + $01 = $00 with carry, Z unchanged.
  Load({0xC101});
  CpuState.D[0] = 0x99;
  CpuState.D[1] = 0x01;
  CpuState.X = false;
  CpuState.Z = true;
  Step();
  EXPECT_EQ(CpuState.D[0] & 0xFF, 0u);
  EXPECT_TRUE(CpuState.C && CpuState.X && CpuState.Z);

  // NBCD D0 of $00 with X clear: $00, no borrow.
  Load({0x4800});
  CpuState.D[0] = 0;
  CpuState.X = false;
  Step();
  EXPECT_EQ(CpuState.D[0] & 0xFF, 0u);
  EXPECT_FALSE(CpuState.C);

  // LSL.L D1,D0 with D1 = 40: zero, C = X = 0, Z = 1.
  Load({0xE3A8});
  CpuState.D[0] = 0xFFFFFFFF;
  CpuState.D[1] = 40;
  Step();
  EXPECT_EQ(CpuState.D[0], 0u);
  EXPECT_TRUE(CpuState.Z && !CpuState.C && !CpuState.X);

  // LINK A7,#-8 with A7 = $30000: the long at $2FFFC holds $2FFFC, A7 = $2FFF4.
  Load({0x4E57, 0xFFF8}, true, 0x31000);
  CpuState.A[7] = 0x30000;
  Step();
  EXPECT_EQ(PeekLong(0x2FFFC), 0x2FFFCu);
  EXPECT_EQ(CpuState.A[7], 0x2FFF4u);

  // MOVE CCR,D0 executes.
  Load({0x42C0});
  SetSR(0x271F);
  Step();
  EXPECT_EQ(CpuState.D[0] & 0xFFFF, 0x1Fu);
}

TEST_F(ExceptionTest, IllegalOperandAbandonsTheInstruction) {
  Load({0xD03D});  // ADD.B with mode 7 register 5
  CpuState.D[0] = 7;
  SetSR(0x2704);
  Step();
  EXPECT_EQ(LastExceptionVector(), kVectorIllegal);
  EXPECT_EQ(CpuState.D[0], 7u);
  EXPECT_TRUE(CpuState.Z);  // no flags computed from a made-up operand
}

TEST_F(ExceptionTest, CallTrapRunsTheHandlerToItsReturn) {
  // TRAP #2 handler: MOVEQ #42,D0; RTE
  PokeLong((kVectorTrapBase + 2) * 4, 0x32000);
  Poke(0x32000, {0x702A, 0x4E73});
  Load({0x4E71});
  CallTrap(2, 0, 20000);
  EXPECT_EQ(CpuState.D[0], 42u);
  EXPECT_EQ(PcAddress(), kCode);
  EXPECT_EQ(CpuState.SynchronousCall, 0);
  EXPECT_EQ(CpuState.A[7], kSupervisorStack);
}

TEST_F(ExceptionTest, CallUntilGivesUpAfterItsLimit) {
  Poke(0x32000, {0x60FE});  // BRA.S *
  Load({0x4E71});
  CpuState.A[7] -= 4;
  PokeLong(CpuState.A[7], kCode);
  JumpTo(0x32000);
  CallUntil(kCode, 100);
  EXPECT_EQ(CpuState.D[0], 0xFFFFFFFFu);
  EXPECT_EQ(PcAddress(), kCode);
  EXPECT_EQ(CpuState.SynchronousCall, 0);
}

TEST_F(ExceptionTest, SynchronousCallsNest) {
  // The outer routine's first instruction is a host call that runs an inner routine.
  static CpuTest* self;
  self = this;
  ASSERT_TRUE(RegisterHostCall(0xAAE0, +[]() {
    EXPECT_EQ(CpuState.SynchronousCall, 1);
    CpuState.A[7] -= 4;
    StoreBig32(Bus.Base + CpuState.A[7], PcAddress());
    uint32_t back = PcAddress();
    JumpTo(0x33000);
    CallUntil(back, 1000);
    EXPECT_EQ(CpuState.SynchronousCall, 1);
  }));
  Poke(0x32000, {0xAAE0, 0x5281, 0x4E75});  // host call; ADDQ.L #1,D1; RTS
  Poke(0x33000, {0x5282, 0x4E75});          // ADDQ.L #1,D2; RTS
  Load({0x4E71});
  CpuState.D[1] = CpuState.D[2] = 0;
  CpuState.A[7] -= 4;
  PokeLong(CpuState.A[7], kCode);
  JumpTo(0x32000);
  CallUntil(kCode, 1000);
  UnregisterHostCall(0xAAE0);
  EXPECT_EQ(CpuState.D[1], 1u);
  EXPECT_EQ(CpuState.D[2], 1u);
  EXPECT_EQ(CpuState.SynchronousCall, 0);
  (void)self;
}

TEST_F(ExceptionTest, ReportedExceptionAskedToBeIgnoredIsNotReportedAgain) {
  host_.reports = true;
  // Vector 5 is one QDOS handles only when its table is set; here it is not.
  int shown = 0;
  struct CountingHost : IMessageHost {
    int* shown;
    MessageAnswer ShowBox(const std::string&, MessageIcon, MessageButtons) override {
      ++*shown;
      return MessageAnswer::No;
    }
    void ShowDebugBox(const std::string&) override {}
    bool IsFullScreen() override { return false; }
    void SetFullScreen(bool) override {}
    bool IsPointerHiddenByEmulation() override { return false; }
    void ShowPointer() override {}
    void ClearKeyboardState() override {}
  } messages;
  messages.shown = &shown;
  SetMessageHost(&messages);
  for (int i = 0; i < 2; ++i) {
    Load({0x80FC, 0x0000});
    Step();
    EXPECT_EQ(LastExceptionVector(), kVectorZeroDivide);
  }
  SetMessageHost(nullptr);
  EXPECT_EQ(shown, 1);
}

// The debugger's exception trail keeps the frames still on the stack: the RTE that removes a
// frame drops its record, so that however many traps came and went, the newest exception is
// the last record.
TEST_F(ExceptionTest, TheTrailForgetsFramesThatReturned) {
  // TRAP #5 twenty times from user mode (its handler returns at once), then DIVU by zero.
  Load({0x7213, 0x4E45, 0x51C9, 0xFFFC, 0x7200, 0x80C1}, false);  // MOVEQ #19,D1; loop: TRAP #5; DBRA D1; MOVEQ #0,D1; DIVU D1,D0
  Poke(HandlerOf(37), {0x4E73});  // RTE
  Step();
  for (int i = 0; i < 20; ++i) {
    Step();
    ASSERT_EQ(ExceptionTrail().size(), 1u);
    EXPECT_EQ(ExceptionTrail().back().vector, 37);
    EXPECT_EQ(ExceptionTrail().back().frameAddress, kSupervisorStack - 6);
    Step();  // RTE
    EXPECT_TRUE(ExceptionTrail().empty());
    Step();  // DBRA
  }
  Step();
  Step();
  EXPECT_EQ(PcAddress(), HandlerOf(kVectorZeroDivide));
  ASSERT_EQ(ExceptionTrail().size(), 1u);
  EXPECT_EQ(ExceptionTrail().back().vector, kVectorZeroDivide);
  EXPECT_EQ(ExceptionTrail().back().returnPc, kCode + 12);
}

}  // namespace
}  // namespace tarvel::test

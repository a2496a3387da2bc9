// The bridge between the chips and the processor core: interrupt requests against the
// processor's mask, the cycle time, and the host-call primitives.
#include "machine/chips/cpu_chip_bridge.h"

#include <gtest/gtest.h>

#include "cpu/bus_timing.h"
#include "cpu/cpu_state.h"
#include "cpu/decode_table.h"
#include "cpu/memory.h"

namespace tarvel::test {
namespace {

class CpuChipBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(BuildDecodeTable(false));
    ASSERT_EQ(memory_.Start(MemoryLayout{}), 0);
    CpuState.InterruptLevel = 0;
    CpuState.EventPending = false;
    CpuState.Budget = 100;
    CpuState.S = true;
  }
  void TearDown() override { memory_.Stop(); }
  CQlMemoryComponent memory_;
  CCpuChipBridge bridge_;
};

TEST_F(CpuChipBridgeTest, LevelTwoStopsTheSliceOnlyWhenTheMaskLetsItIn) {
  struct Case {
    int mask;
    bool event;
  } cases[] = {{0, true}, {1, true}, {2, false}, {7, false}};
  for (const Case& c : cases) {
    CpuState.IntMask = c.mask;
    CpuState.InterruptLevel = 0;
    CpuState.EventPending = false;
    CpuState.Budget = 100;
    bridge_.Assert(2);
    EXPECT_EQ(CpuState.InterruptLevel, 2) << c.mask;
    EXPECT_EQ(CpuState.EventPending, c.event) << c.mask;
    EXPECT_EQ(CpuState.Budget, c.event ? 0 : 100) << c.mask;
  }
  bridge_.Release();
  EXPECT_EQ(CpuState.InterruptLevel, 0);
}

// Level 7 cannot be masked: it stops the slice whatever the mask. Once the processor has taken
// it, the request is gone and the chips' own level shows again (a pending frame interrupt).
TEST_F(CpuChipBridgeTest, LevelSevenIsRequestedAtEveryMaskAndTakenOnce) {
  for (int mask : {0, 2, 6, 7}) {
    CpuState.IntMask = mask;
    CpuState.InterruptLevel = 0;
    CpuState.EventPending = false;
    CpuState.Budget = 100;
    bridge_.Release();
    bridge_.Assert(2);
    bridge_.Assert(7);
    EXPECT_EQ(CpuState.InterruptLevel, 7) << mask;
    EXPECT_TRUE(CpuState.EventPending) << mask;
    EXPECT_EQ(CpuState.Budget, 0) << mask;
    bridge_.Acknowledged(7);
    EXPECT_EQ(CpuState.InterruptLevel, 2) << mask;
    bridge_.Acknowledged(7);  // a second acknowledge changes nothing
    EXPECT_EQ(CpuState.InterruptLevel, 2) << mask;
  }
  // The chips letting go of their line keeps a level-7 request that was not taken yet.
  bridge_.Assert(2);
  bridge_.Assert(7);
  bridge_.Release();
  EXPECT_EQ(CpuState.InterruptLevel, 7);
  bridge_.Acknowledged(7);
  EXPECT_EQ(CpuState.InterruptLevel, 0);
}

// A hardware extension's request at a level no chip register clears: the processor sees the
// highest level asked for (never an OR of levels), and each request goes once the processor
// has taken an interrupt at its level; the ZX8302's level 2 stays until the chip releases it.
TEST_F(CpuChipBridgeTest, ExtensionLevelsArePresentedHighestFirstAndTakenOnce) {
  CpuState.IntMask = 0;
  bridge_.Assert(2);
  bridge_.RequestUntilTaken(4);
  bridge_.RequestUntilTaken(1);
  EXPECT_EQ(CpuState.InterruptLevel, 4) << "4 and 2 make 4, not 6";
  EXPECT_TRUE(CpuState.EventPending);
  bridge_.Acknowledged(4);
  EXPECT_EQ(CpuState.InterruptLevel, 2);
  bridge_.Acknowledged(2);  // the chip's level is its own to release
  EXPECT_EQ(CpuState.InterruptLevel, 2);
  bridge_.Release();
  EXPECT_EQ(CpuState.InterruptLevel, 1);
  bridge_.Acknowledged(1);
  EXPECT_EQ(CpuState.InterruptLevel, 0);

  // Masked out, the request waits without stopping the slice; level 7 goes the level-7 way.
  CpuState.IntMask = 5;
  CpuState.EventPending = false;
  CpuState.Budget = 100;
  bridge_.RequestUntilTaken(3);
  EXPECT_EQ(CpuState.InterruptLevel, 3);
  EXPECT_FALSE(CpuState.EventPending);
  bridge_.RequestUntilTaken(7);
  EXPECT_EQ(CpuState.InterruptLevel, 7);
  EXPECT_TRUE(CpuState.EventPending);
  bridge_.Acknowledged(7);
  EXPECT_EQ(CpuState.InterruptLevel, 3);
  bridge_.ResetInterrupts();
  bridge_.Release();
  EXPECT_EQ(CpuState.InterruptLevel, 0);
}

TEST_F(CpuChipBridgeTest, CycleTimeIsGrantedCyclesLessThoseLeft) {
  CycleTiming.TotalCycles = 150000;
  CycleTiming.CycleBudget = 1000;
  EXPECT_EQ(bridge_.CycleTime(), 149000u);
  CycleTiming.TotalCycles = 0;
  CycleTiming.CycleBudget = 0;
}

TEST_F(CpuChipBridgeTest, ReturnAndReplacedInstruction) {
  CpuState.A[7] = 0x30000;
  WriteLong(0x30000, 0x2A000);
  bridge_.ReturnFromSubroutine();
  EXPECT_EQ(PcAddress(), 0x2A000u);
  EXPECT_EQ(CpuState.A[7], 0x30004u);
  // MOVEQ #5,D3 executed in place of a patched word.
  bridge_.ExecuteReplacedWord(0x7605);
  EXPECT_EQ(CpuState.D[3], 5u);
  EXPECT_EQ(PcAddress(), 0x2A000u);
}

TEST_F(CpuChipBridgeTest, MemoryImageIsBoundedByTheMemoryTop) {
  bridge_.Poke(0x30010, 0x5A);
  EXPECT_EQ(bridge_.Peek(0x30010), 0x5A);
  EXPECT_EQ(ReadByte(0x30010), 0x5A);
  bridge_.Poke(Bus.MemoryTop, 1);  // outside the image: dropped
  EXPECT_EQ(bridge_.Peek(Bus.MemoryTop), 0);
  EXPECT_EQ(bridge_.Peek(0xFFFFFFFF), 0);
}

}  // namespace
}  // namespace tarvel::test

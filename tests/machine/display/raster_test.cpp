// The ZX8301 raster at "QL" speed: frame length, where the frame interrupt falls, when the
// display holds the bus, and how a stopped processor idles up to the interrupt.
#include "machine/display/raster.h"

#include <gtest/gtest.h>

#include <vector>

#include "cpu/cpu_state.h"

namespace tarvel {
namespace {

struct RecordingEvents : IRasterEvents {
  std::vector<uint32_t> interrupts;     // Raster.Total at each frame interrupt
  std::vector<uint32_t> endOfActive;    // Raster.Total at each end of the active lines
  std::vector<uint32_t> fetches;        // screen offsets fetched
  int lineStarts = 0;
  bool presentLevel = false;            // the interrupt raises the processor's level to 2
  void FrameInterrupt() override {
    interrupts.push_back(Raster.Total);
    if (presentLevel) CpuState.InterruptLevel = 2;
  }
  void LineStart() override { ++lineStarts; }
  void DisplayFetch(uint32_t offset) override { fetches.push_back(offset); }
  void EndOfActiveLines() override { endOfActive.push_back(Raster.Total); }
};

class RasterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CpuState.InterruptLevel = 0;
    ResetRaster(&events);
  }
  void TearDown() override {
    CpuState.InterruptLevel = 0;
    ResetRaster(nullptr);
  }
  RecordingEvents events;
};

constexpr uint32_t kInterruptInFrame = 256 * 480 + 24 * 480 + 397;  // 134797

TEST_F(RasterTest, FrameIs149760CyclesAndTheInterruptFallsAtItsCycle) {
  EXPECT_EQ(kRasterFrameCycles, 149760);
  // Uneven chunks: every event must still happen exactly at its cycle.
  const uint32_t chunks[] = {1, 7, 13, 480, 1001, 11, 4096};
  for (size_t i = 0; Raster.Total < 3 * 149760u + 200000u; ++i) AdvanceRaster(chunks[i % 7]);
  ASSERT_GE(events.interrupts.size(), 3u);
  EXPECT_EQ(events.interrupts[0], kInterruptInFrame);
  EXPECT_EQ(events.interrupts[1], kInterruptInFrame + 149760);
  EXPECT_EQ(events.interrupts[2], kInterruptInFrame + 2 * 149760);
  ASSERT_GE(events.endOfActive.size(), 2u);
  EXPECT_EQ(events.endOfActive[0], 256u * 480u);
  EXPECT_EQ(events.endOfActive[1], 256u * 480u + 149760u);
}

TEST_F(RasterTest, EachActiveLineFetchesOneScreenLineInOrder) {
  events.lineStarts = 0;
  AdvanceRaster(149760);
  EXPECT_EQ(events.lineStarts, 312);  // every line start after this frame's, and the next frame's
  ASSERT_EQ(events.fetches.size(), 256u * 32u);
  for (size_t i = 0; i < events.fetches.size(); ++i) ASSERT_EQ(events.fetches[i], 4 * i);
  EXPECT_EQ(Raster.FrameCounter, 1u);
}

TEST_F(RasterTest, DisplayHoldsTheBusDuringSlotsOnly) {
  struct Case {
    uint32_t at;  // cycles after the frame start
    bool dma;
  };
  const Case cases[] = {
      {0, true},           {383, true},           {384, false},  {479, false},
      {480, true},         {255 * 480 + 384, false},
      {256 * 480, true},   {256 * 480 + 95, true}, {256 * 480 + 96, false},
      {256 * 480 + 479, false}, {257 * 480 + 10, true},
  };
  for (const Case& c : cases) {
    ResetRaster(&events);
    AdvanceRaster(c.at);
    EXPECT_EQ(Raster.Dma, c.dma) << "at " << c.at;
  }
}

TEST_F(RasterTest, AccessWaitsForTheSlotUnlessItHasJustBegun) {
  struct Case {
    uint32_t at;
    uint32_t address;
    uint32_t wait;
  };
  const Case cases[] = {
      {5, 0x20000, 7},      // mid-slot in the screen: wait for the slot's end
      {12, 0x20000, 0},     // the slot has just begun
      {5, 0x10000, 7},      // the contended region starts at 0x10000
      {5, 0x3FFFF, 7},
      {5, 0x0FFFF, 0},      // ROM
      {5, 0x40000, 0},      // expansion RAM
      {400, 0x20000, 0},    // the rest of the line: no fetching
  };
  for (const Case& c : cases) {
    ResetRaster(&events);
    AdvanceRaster(c.at);
    uint32_t before = Raster.Total;
    AccessWait(c.address);
    EXPECT_EQ(Raster.Total - before, c.wait) << "at " << c.at << " address " << std::hex << c.address;
  }
}

TEST_F(RasterTest, FrameInterruptIsHeldOffByAHigherLevel) {
  CpuState.InterruptLevel = 3;
  AdvanceRaster(149760);
  EXPECT_TRUE(events.interrupts.empty());
  CpuState.InterruptLevel = 2;
  AdvanceRaster(149760);
  EXPECT_EQ(events.interrupts.size(), 1u);
}

TEST_F(RasterTest, StoppedProcessorIdlesToTheEndOfTheStepHoldingTheInterrupt) {
  events.presentLevel = true;
  // The interrupt falls inside the long step of blank line 24 (134496-134880) and is seen when
  // that step ends. Idle time does not count in the running total.
  EXPECT_EQ(IdleUntilInterrupt(1000000), 134880);
  EXPECT_EQ(events.interrupts.size(), 1u);
  EXPECT_EQ(Raster.Total, 0u);
  EXPECT_EQ(IdleUntilInterrupt(1000000), 0);  // a level is presented already

  CpuState.InterruptLevel = 0;
  ResetRaster(&events);
  AdvanceRaster(3);
  EXPECT_EQ(IdleUntilInterrupt(5), 5);  // less than the step: consumed from it
  EXPECT_EQ(Raster.StepRemaining, 4);
  EXPECT_EQ(IdleUntilInterrupt(100), 100);  // no interrupt within 100 cycles
}

TEST_F(RasterTest, FlashPhaseFollowsTheFrameCounter) {
  for (uint32_t frame = 0; frame < 64; ++frame) {
    EXPECT_EQ(RasterFlashPhase(), (frame % 32) >= 16) << frame;
    AdvanceRaster(149760);
  }
}

}  // namespace
}  // namespace tarvel

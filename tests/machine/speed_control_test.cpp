/*
 * Tests that drive CSpeedControl through a FakeSliceHost, which records what the controller asks
 * of the machine instead of running one. Init takes a speed, a rate and the automatic-speed and
 * One Per Desk switches. Tick adds a refill to the budget, and at Full and GoldCard speed it also
 * raises the frame interrupt. RunSlice then spends that budget in runs of at most kSliceUnits. The
 * global MachineFlags.Running and StopRequested decide whether ticks, pausing and slices act at
 * all.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "machine/machine_flags.h"
#include "machine/speed_control.h"

namespace tarvel {
namespace {

// Each override only logs: runs keeps every unit count asked for, the counters count calls, and
// blocked is the answer FrameInterruptBlocked gives; Total sums the logged runs so tests can check
// what a slice spent.
struct FakeSliceHost : ISliceHost {
  std::vector<int32_t> runs;
  int frame_interrupts = 0;
  int display_updates = 0;
  int stops = 0;
  int left_ql = 0;
  bool blocked = false;
  void RunUnits(int32_t n) override { runs.push_back(n); }
  bool FrameInterruptBlocked() override { return blocked; }
  void RaiseFrameInterrupt() override { ++frame_interrupts; }
  void UpdateDisplay() override { ++display_updates; }
  void StopSession() override { ++stops; }
  void LeftQlSpeed() override { ++left_ql; }
  int32_t Total() const { return std::accumulate(runs.begin(), runs.end(), 0); }
};

class SpeedControlTest : public ::testing::Test {
 protected:
  // MachineFlags is global state shared with the controller, so each test starts from a fresh
  // record with a session running and leaves a fresh one behind; otherwise a StopRequested or
  // Running=false set by one test would leak into the next.
  void SetUp() override {
    MachineFlags = MachineFlagsRecord{};
    MachineFlags.Running = true;
  }
  void TearDown() override { MachineFlags = MachineFlagsRecord{}; }
  FakeSliceHost host;
  // Declared after host so that host is constructed before control takes its reference.
  CSpeedControl control{host};
};

TEST_F(SpeedControlTest, RefillPerTickFollowsSpeedAndRate) {
  struct Case {
    Speed speed;
    int rate;
    int32_t refill;
    int period_ms;
  };
  // Rate picks the tick period, and the refill keeps the units per second of the speed: GoldCard
  // is 29200 per 20 ms (1460000 a second), so 17 ms gives 1460000/60 = 24333 truncated, 200 ms
  // gives 292000 and 1000 ms gives 1460000.
  const Case cases[] = {
      {Speed::GoldCard, 1, 29200, 20}, {Speed::Ql, 1, 4400, 20},     {Speed::Full, 1, 1200000, 20},
      {Speed::GoldCard, 2, 24333, 17}, {Speed::GoldCard, 3, 1460000, 1000}, {Speed::GoldCard, 4, 292000, 200},
      {Speed::GoldCard, 0, 29200, 20},  // out-of-range rates are clamped to 1..4
      {Speed::GoldCard, 9, 292000, 200},
  };
  for (const Case& c : cases) {
    control.Init(c.speed, c.rate, false, false);
    EXPECT_EQ(control.RefillPerTick(), c.refill) << static_cast<int>(c.speed) << " rate " << c.rate;
    EXPECT_EQ(control.PeriodMs(), c.period_ms);
  }
}

TEST_F(SpeedControlTest, GoldCardSliceNeverRunsMoreThanTwelveThousandUnits) {
  control.Init(Speed::GoldCard, 1, false, false);
  // After this tick the budget is 58400. Slice one spends 12000, leaving 46400. The next five
  // slices spend 12000, 12000, 12000, 10400 and 0. The seventh finds nothing left.
  control.Tick(true);  // budget: 29200 + 29200
  control.RunSlice();
  EXPECT_EQ(host.Total(), 12000);
  for (int32_t n : host.runs) EXPECT_LE(n, kSliceUnits);
  host.runs.clear();
  control.RunSlice();
  control.RunSlice();
  control.RunSlice();
  control.RunSlice();
  control.RunSlice();
  EXPECT_EQ(host.Total(), 2 * 29200 - 12000) << "slices stop when the budget is spent";
  EXPECT_TRUE(control.BudgetExhausted());
  host.runs.clear();
  control.RunSlice();
  EXPECT_EQ(host.Total(), 0);
}

TEST_F(SpeedControlTest, FullSpeedRunsWholeSlicesAndTheTickRaisesTheFrameInterrupt) {
  control.Init(Speed::Full, 1, false, false);
  control.RunSlice();
  control.RunSlice();
  EXPECT_EQ(host.runs, (std::vector<int32_t>{12000, 12000}));
  EXPECT_FALSE(control.BudgetExhausted());
  // Full speed raises the frame interrupt on each tick because no raster does it.
  control.Tick(true);
  control.Tick(true);
  EXPECT_EQ(host.frame_interrupts, 2);
  host.blocked = true;
  control.Tick(true);
  EXPECT_EQ(host.frame_interrupts, 2) << "no frame interrupt while a higher one is requested";
  // Outside a session the tick does not count, so the count stays at 3.
  control.Tick(false);
  EXPECT_EQ(control.TickCount(), 3) << "ticks outside a session change nothing";
}

TEST_F(SpeedControlTest, QlSpeedTicksLeaveTheFrameInterruptToTheRaster) {
  control.Init(Speed::Ql, 1, false, false);
  control.Tick(true);
  EXPECT_EQ(host.frame_interrupts, 0);
  control.RunSlice();
  EXPECT_EQ(host.display_updates, 0) << "the raster converts the display at QL speed";
}

TEST_F(SpeedControlTest, PauseStopsSlicesButNotTheTicks) {
  control.Init(Speed::GoldCard, 1, false, false);
  EXPECT_TRUE(control.TogglePause());
  EXPECT_EQ(control.StatusText(), "The emulated QL is paused");
  control.Tick(true);
  control.RunSlice();
  EXPECT_TRUE(host.runs.empty());
  EXPECT_EQ(control.Budget(), 2 * 29200);
  EXPECT_FALSE(control.TogglePause());
  MachineFlags.Running = false;
  EXPECT_FALSE(control.TogglePause()) << "pause only during a session";
}

// Full speed never spends the budget and a paused machine keeps it: ticks for longer than the
// budget could count at full speed (60000000 units a second, 1200000 a tick: 1790 ticks pass
// the largest 32-bit count) leave it at the per-slice maximum, and a slice at Gold Card speed
// after a long pause runs no more than that.
TEST_F(SpeedControlTest, BudgetStopsAtTheSliceMaximumWhenNotSpent) {
  control.Init(Speed::Full, 1, false, false);
  for (int i = 0; i < 4000; ++i) control.Tick(true);
  EXPECT_EQ(control.Budget(), control.SliceMaximum());

  control.Init(Speed::GoldCard, 1, false, false);
  EXPECT_TRUE(control.TogglePause());
  // 100000 paused ticks of 29200 would be 2.92e9 units, past the largest signed 32-bit count; the
  // budget is held at the slice maximum instead.
  for (int i = 0; i < 100000; ++i) control.Tick(true);
  EXPECT_EQ(control.Budget(), control.SliceMaximum());
  EXPECT_FALSE(control.TogglePause());
}

TEST_F(SpeedControlTest, StatusTextNamesTheSpeed) {
  const std::pair<Speed, const char*> cases[] = {
      {Speed::Full, "The emulated QL is running at full speed"},
      {Speed::Ql, "The emulated QL is running at QL speed"},
      {Speed::GoldCard, "The emulated QL is running at GC speed"},
  };
  for (auto [speed, text] : cases) {
    control.Init(speed, 1, false, false);
    EXPECT_EQ(control.StatusText(), text);
  }
}

TEST_F(SpeedControlTest, StopRequestEndsTheSession) {
  control.Init(Speed::GoldCard, 1, false, false);
  MachineFlags.StopRequested = true;
  control.RunSlice();
  EXPECT_TRUE(host.runs.empty());
  EXPECT_EQ(host.stops, 1);
}

TEST_F(SpeedControlTest, AutomaticSpeedBootsFastAndSlowsDownWhenTheProgramWaits) {
  CAutoSpeed auto_speed;
  auto_speed.Start();
  // The third argument switches on automatic speed. The configured QL speed is left for Full while
  // booting, and the host hears of it once through LeftQlSpeed.
  control.Init(Speed::Ql, 1, true, false);
  control.AttachAutoSpeed(&auto_speed);
  control.RunSlice();
  EXPECT_EQ(control.CurrentSpeed(), Speed::Full) << "booting runs at full speed";
  EXPECT_EQ(host.left_ql, 1);

  EXPECT_FALSE(auto_speed.WaitingForPlayer()) << "not armed until the microdrive motor stops";
  // Storage activity followed by the motor timeout arms the wait for the player; either one alone
  // does not.
  auto_speed.StorageActivity();
  auto_speed.MotorTimedOut();
  EXPECT_TRUE(auto_speed.WaitingForPlayer());
  control.RunSlice();
  EXPECT_EQ(control.CurrentSpeed(), Speed::Ql);

  auto_speed.StorageActivity();
  control.RunSlice();
  EXPECT_EQ(control.CurrentSpeed(), Speed::Full) << "reading a microdrive again switches back";
}

TEST_F(SpeedControlTest, OnePerDeskReversesTheAutomaticChoice) {
  CAutoSpeed auto_speed;
  auto_speed.Start();
  // With One Per Desk the choice is reversed, so a configured Full speed becomes QL speed at the
  // first slice.
  control.Init(Speed::Full, 1, true, true);
  control.AttachAutoSpeed(&auto_speed);
  control.RunSlice();
  EXPECT_EQ(control.CurrentSpeed(), Speed::Ql);
}

}  // namespace
}  // namespace tarvel

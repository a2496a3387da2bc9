// The IPC timing model: its scripts, and the 68008's side of the link running against it
// at "QL" speed the way the ROM's own link code does (strobe, then poll bit 6 until ready).
#include "machine/chips/ipc_timing.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "machine/chips/chip_fakes.h"

namespace tarvel::test {
namespace {

struct FakeBeepTiming : IBeepTiming {
  bool sounding = false;
  bool fuzzy = false;
  int pitch = 10;
  int stepCost = 139;
  int steps = 0;
  void Start(const std::array<uint8_t, 8>& p) override {
    sounding = true;
    pitch = p[0];
  }
  void Kill() override { sounding = false; }
  bool Sounding() const override { return sounding; }
  int PitchInUse() const override { return pitch; }
  bool Fuzzy() const override { return fuzzy; }
  int Step() override {
    ++steps;
    return stepCost;
  }
};

uint32_t Cycles(const CIPC::Script& script) {
  uint32_t total = 0;
  for (uint16_t entry : script) total += entry & CIPC::DURATION_MASK;
  return total;
}

int Exchanges(const CIPC::Script& script) {
  int n = 0;
  for (uint16_t entry : script) n += (entry & CIPC::WAIT) == 0;
  return n;
}

TEST(IpcScriptTest, ScriptsCoverEveryBitOfTheirCommand) {
  // Bits exchanged after the command nibble: parameters in, reply out.
  struct Case {
    int command;
    int bits;
  } cases[] = {{0, 0},  {1, 8},  {2, 0},  {5, 0},  {6, 8},       {7, 8},  {8, 4},
               {9, 12}, {10, 64}, {11, 0}, {12, 4}, {13, 4}, {14, 16}, {15, 16}};
  for (const Case& c : cases) {
    EXPECT_EQ(Exchanges(CIPC::CommandScript(c.command, 0)), c.bits) << c.command;
  }
  EXPECT_EQ(CIPC::CommandScript(10, 0).size(), 129u);
  EXPECT_EQ(Exchanges(CIPC::CommandStartScript()), 4);
  EXPECT_EQ(Exchanges(CIPC::IdleScript()), 0);
}

TEST(IpcScriptTest, KeyboardScriptGrowsWithTheKeys) {
  CIPC::Script three = CIPC::CommandScript(8, 3);
  EXPECT_EQ(three.size(), 8u + 3 * 24 + 1);
  EXPECT_EQ(Exchanges(three), 4 + 3 * 12);
  // Count nibble 0b011: its zero bit takes 17 cycles, its one bits 15.
  EXPECT_EQ(three[3], CIPC::EXCHANGE | 17);
  EXPECT_EQ(three[5], CIPC::EXCHANGE | 15);
  EXPECT_EQ(three[7], CIPC::EXCHANGE | 15);
  EXPECT_EQ(three[8], CIPC::WAIT | 24);   // the first key
  EXPECT_EQ(three[32], CIPC::WAIT | 22);  // the next ones
  EXPECT_EQ(three.back(), CIPC::WAIT | 323);
  EXPECT_EQ(CIPC::CommandScript(8, 20).size(), 8u + 7 * 24 + 1);  // at most seven keys
  EXPECT_EQ(Cycles(CIPC::CommandScript(8, 0)), 34u + 4 * 17 + 3 * 6 + 321);
}

TEST(IpcTimingTest, ReplyBitIsValidOnlyAfterTheFirmwareHasRunTheExchange) {
  CIPC ipc;
  EXPECT_TRUE(ipc.IsReady(1000));
  ipc.ClockBit(2000);
  ipc.CommandStart();
  EXPECT_FALSE(ipc.IsReady(2000));
  // Wherever the idle loop had got to, the command-start script's W12 and 12 follow it.
  uint64_t t = 2000;
  while (!ipc.IsReady(t)) ++t;
  EXPECT_GE(t, 2000u + 24);
  EXPECT_LE(t, 2000u + 308 + 24 + 78);
  // After the bit it waits for the host's next strobe.
  EXPECT_TRUE(ipc.IsReady(t + 50));
  EXPECT_TRUE(ipc.Waiting());
}

class IpcAtQlSpeedTest : public ::testing::Test {
 protected:
  IpcAtQlSpeedTest() : timing_(&beep_) {
    machine_.qlSpeed = true;
    wiring_.Machine = &machine_;
    wiring_.Keyboard = &keyboard_;
    wiring_.Sound = &beeper_;
    wiring_.Timing = &timing_;
    ipc_ = std::make_unique<CIpcController>(wiring_);
    ipc_->Reset();
  }

  // One strobe and the ROM's wait for bit 6 to clear; returns bit 7 afterwards.
  int Strobe(uint8_t value) {
    ipc_->WriteLink(value, cycles_);
    cycles_ += 40;
    for (int polls = 0; ipc_->ReadLinkStatus(cycles_) & 0x40; ++polls) {
      cycles_ += 40;
      if (polls > 100000) {
        hung_ = true;
        return 0;
      }
    }
    return ipc_->ReadLinkStatus(cycles_) >> 7;
  }
  void Send(uint32_t value, int width) {
    for (int b = width - 1; b >= 0; --b) Strobe(static_cast<uint8_t>(0x0C | (((value >> b) & 1) << 1)));
  }
  uint32_t Receive(int width) {
    uint32_t value = 0;
    for (int i = 0; i < width; ++i) value = (value << 1) | static_cast<uint32_t>(Strobe(0x0E));
    return value;
  }

  FakeMachine machine_;
  FakeKeyboard keyboard_;
  FakeBeeper beeper_;
  FakeBeepTiming beep_;
  CIPC timing_;
  CIpcController::Wiring wiring_;
  std::unique_ptr<CIpcController> ipc_;
  uint64_t cycles_ = 100000;
  bool hung_ = false;
};

TEST_F(IpcAtQlSpeedTest, EveryCommandCompletesAgainstTheModel) {
  keyboard_.queue = {{4, 28, 0}, {0, 48, 0}};
  Send(8, 4);
  EXPECT_EQ(Receive(4), 2u);
  EXPECT_EQ(Receive(4), 4u);
  EXPECT_EQ(Receive(8), 28u);
  EXPECT_EQ(Receive(4), 0u);
  EXPECT_EQ(Receive(8), 48u);
  Send(1, 4);
  EXPECT_EQ(Receive(8), 0x40u);
  Send(15, 4);
  Send(0x5A, 8);
  EXPECT_EQ(Receive(8), 0x5Au);
  Send(9, 4);
  Send(2, 4);
  EXPECT_EQ(Receive(8), 0x22u);
  EXPECT_FALSE(hung_);
}

TEST_F(IpcAtQlSpeedTest, BeepWithAllEightParametersDoesNotHang) {
  Send(10, 4);
  for (int i = 0; i < 8; ++i) Send(static_cast<uint32_t>(0x30 + i), 8);
  EXPECT_FALSE(hung_);
  ASSERT_EQ(beeper_.starts.size(), 1u);
  EXPECT_TRUE(beep_.sounding);  // the model follows the beep too
  Send(1, 4);
  EXPECT_EQ(Receive(8), 0x42u);
  // A host that clocks more bits than the firmware expects still finds it ready.
  Receive(8);
  EXPECT_FALSE(hung_);
}

TEST_F(IpcAtQlSpeedTest, SoundingBeepStealsFirmwareTime) {
  auto statusExchangeCycles = [&] {
    uint64_t start = cycles_;
    for (int i = 0; i < 20; ++i) {
      Send(1, 4);
      Receive(8);
    }
    return cycles_ - start;
  };
  uint64_t quiet = statusExchangeCycles();
  beep_.stepCost = 400;
  beep_.Start({20, 20, 0, 0, 0, 0, 0, 0});  // a half-period every 20 * 32 - 9 cycles
  uint64_t sounding = statusExchangeCycles();
  statusExchangeCycles();
  EXPECT_GT(beep_.steps, 0);
  EXPECT_GT(sounding, quiet);
  EXPECT_FALSE(hung_);
}

TEST_F(IpcAtQlSpeedTest, ResetReturnsToIdleAtTimeZero) {
  Send(1, 4);
  timing_.Reset();
  EXPECT_EQ(timing_.Time(), 0u);
  EXPECT_FALSE(timing_.Waiting());
  timing_.Restart();
  EXPECT_EQ(timing_.Time(), 899u);
}

}  // namespace
}  // namespace tarvel::test

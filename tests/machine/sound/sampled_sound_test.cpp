// QLSSS: the driver stub the device leaves in QL memory, its five host calls (each only at its
// own entry), the sample window in the I/O space, when playing starts and stops, and the
// resampling from 20000 to 44100 frames per second.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <vector>

#include "machine/chips/chip_fakes.h"
#include "machine/sound/sampled_sound.h"

namespace tarvel {
namespace {

using test::FakeHostCpu;

struct FakeImage : IMemoryImage {
  std::map<uint32_t, uint8_t> bytes;
  uint8_t Peek(uint32_t address) const override {
    auto it = bytes.find(address);
    return it == bytes.end() ? 0 : it->second;
  }
  void Poke(uint32_t address, uint8_t value) override { bytes[address] = value; }
  uint32_t Long(uint32_t address) const {
    return (uint32_t(Peek(address)) << 24) | (uint32_t(Peek(address + 1)) << 16) | (uint32_t(Peek(address + 2)) << 8) |
           Peek(address + 3);
  }
  uint16_t Word(uint32_t address) const { return static_cast<uint16_t>((Peek(address) << 8) | Peek(address + 1)); }
};

class SampledSoundTest : public ::testing::Test {
 protected:
  void SetUp() override { sound_.Install(image_, CSampledSound::kStubQdos, false); }

  // Runs host call 0xAAE0 + index from its own entry.
  void Call(int index) {
    cpu_.pc = sound_.EntryAddress(index) + 2;
    sound_.HostCall(index, cpu_);
  }
  void StoreFrames(int count, uint8_t left, uint8_t right) {
    cpu_.d[1] = left;
    cpu_.d[2] = right;
    for (int i = 0; i < count; ++i) Call(0);
  }
  uint32_t Queued() {
    Call(4);
    return cpu_.d[0];
  }

  FakeImage image_;
  FakeHostCpu cpu_;
  CSampledSound sound_;
};

TEST_F(SampledSoundTest, InstallationLeavesTheDriverStub) {
  for (const bool smsq : {false, true}) {
    SCOPED_TRACE(smsq ? "SMSQ" : "QDOS");
    FakeImage image;
    CSampledSound sound;
    const uint32_t x = smsq ? 0xBFBC : 0x1404C;
    sound.Install(image, x, smsq);
    EXPECT_EQ(image.Long(x), 0x53535353u);  // "SSSS"
    EXPECT_EQ(image.Long(x + 4), x + 10);
    EXPECT_EQ(image.Word(x + 8), 0x4E73);  // RTE
    EXPECT_EQ(image.Long(0x70), x + 8);    // the level-4 autovector
    EXPECT_EQ(image.Long(x + 10), 0x53535353u);
    for (uint32_t k = 0; k < 5; ++k) {
      EXPECT_EQ(image.Word(x + 14 + 4 * k), 0xAAE0 + k);
      EXPECT_EQ(image.Word(x + 16 + 4 * k), 0x4E75);  // RTS
    }
  }
}

TEST_F(SampledSoundTest, HostCallsAnswerOnlyAtTheirOwnEntry) {
  // Entered from the next entry's address, or from anywhere once the device is gone, the
  // opcode is an illegal instruction and changes nothing.
  cpu_.pc = sound_.EntryAddress(1) + 2;
  sound_.HostCall(0, cpu_);
  EXPECT_EQ(cpu_.actions, std::vector<std::string>{"illegal"});
  EXPECT_EQ(Queued(), 0u);
  sound_.Free();
  cpu_.actions.clear();
  cpu_.pc = CSampledSound::kStubQdos + 14 + 2;
  sound_.HostCall(0, cpu_);
  EXPECT_EQ(cpu_.actions, std::vector<std::string>{"illegal"});
}

TEST_F(SampledSoundTest, PlayingStartsAtFourThousandFramesAndQueueReportsFullness) {
  StoreFrames(3999, 128, 128);
  EXPECT_FALSE(sound_.Playing());
  EXPECT_EQ(Queued(), 3999u);
  StoreFrames(1, 128, 128);
  EXPECT_TRUE(sound_.Playing());
  StoreFrames(15359 - 4000, 128, 128);
  EXPECT_EQ(Queued(), 15359u);
  StoreFrames(1, 128, 128);
  EXPECT_EQ(Queued(), 0x10000u);  // nearly full: the driver waits
  Call(3);
  EXPECT_FALSE(sound_.Playing());
  EXPECT_TRUE(cpu_.actions.empty());
}

TEST_F(SampledSoundTest, WindowTakesFramesUpToItsEndAndCommitsWhatTheDriverWrote) {
  Call(1);
  EXPECT_EQ(cpu_.a[1], 0x18100u);
  EXPECT_EQ(cpu_.a[2], 0x20000u);  // not playing: the whole window
  EXPECT_TRUE(sound_.WriteWindow(0x18100, 200));
  EXPECT_TRUE(sound_.WriteWindow(0x18101, 56));
  EXPECT_TRUE(sound_.WriteWindow(0x1FFFF, 1));
  EXPECT_FALSE(sound_.WriteWindow(0x180FF, 1));
  EXPECT_FALSE(sound_.WriteWindow(0x20000, 1));
  // The driver's pointer got 3000 frames on.
  cpu_.a[1] = 0x18100 + 2 * 3000;
  Call(2);
  EXPECT_FALSE(sound_.WindowOpen());
  EXPECT_FALSE(sound_.WriteWindow(0x18100, 1));
  EXPECT_EQ(Queued(), 3000u);
  // A pointer beyond the window commits the window, one below it nothing.
  Call(1);
  cpu_.a[1] = 0x30000;
  Call(2);
  EXPECT_EQ(sound_.Queued(), 3000u + 0x7F00 / 2);
  EXPECT_TRUE(sound_.Playing());
  Call(1);
  // Playing, the window is only as long as the ring's free room: 32767 - 19256 frames.
  EXPECT_EQ(cpu_.a[2], 0x18100u + 2 * (32767 - 19256));
  cpu_.a[1] = 0x10000;
  Call(2);
  EXPECT_EQ(sound_.Queued(), 19256u);

  // The first committed frame holds the window's first two bytes.
  std::vector<float> out(2 * 64, 0.0f);
  sound_.AddFrames(out.data(), 32);
  // After the resampler's delay the first frame's levels arrive: (200 - 128) x 0.00625 = 0.45.
  float peakLeft = 0, peakRight = 0;
  for (int i = 0; i < 32; ++i) {
    peakLeft = std::max(peakLeft, out[2 * i]);
    peakRight = std::min(peakRight, out[2 * i + 1]);
  }
  EXPECT_GT(peakLeft, 0.1f);
  EXPECT_LT(peakRight, -0.1f);

  FakeImage image;
  CSampledSound smsq;
  smsq.Install(image, CSampledSound::kStubSmsq, true);
  cpu_.pc = smsq.EntryAddress(1) + 2;
  smsq.HostCall(1, cpu_);
  EXPECT_EQ(cpu_.a[2], 0x1C000u);  // SMSQ keeps the rest of the I/O area
}

TEST_F(SampledSoundTest, ResamplingKeepsLevelsAndPitchAndStopsWhenDry) {
  // A 1 kHz sine on the left and a constant level on the right, as much as the ring holds.
  constexpr int kInput = 40000;
  for (int i = 0; i < kInput; ++i) {
    cpu_.d[1] = static_cast<uint32_t>(std::lround(128 + 100 * std::sin(2 * std::numbers::pi * 1000 * i / 20000.0)));
    cpu_.d[2] = 192;  // (192 - 128) x 0.00625 = 0.4
    Call(0);
    if (sound_.Queued() > 30000) break;
  }
  ASSERT_TRUE(sound_.Playing());
  const uint32_t queued = sound_.Queued();
  std::vector<float> out;
  std::vector<float> block(2 * 1000);
  while (sound_.Playing()) {
    std::fill(block.begin(), block.end(), 0.0f);
    sound_.AddFrames(block.data(), 1000);
    out.insert(out.end(), block.begin(), block.end());
  }
  // 441 outputs for every 200 inputs.
  size_t produced = out.size() / 2;
  while (produced > 0 && out[2 * (produced - 1) + 1] == 0.0f) --produced;
  EXPECT_NEAR(static_cast<double>(produced), queued * 441.0 / 200.0, 3.0);

  // Away from the edges: the right channel holds 0.4, the left is a 1 kHz sine of 0.625.
  int crossings = 0;
  float peak = 0.0f;
  const size_t from = 4410, to = produced - 4410;
  for (size_t i = from; i < to; ++i) {
    EXPECT_NEAR(out[2 * i + 1], 0.4f, 0.01f) << i;
    peak = std::max(peak, std::fabs(out[2 * i]));
    if (out[2 * (i - 1)] < 0 && out[2 * i] >= 0) ++crossings;
  }
  EXPECT_NEAR(crossings / ((to - from) / 44100.0), 1000.0, 5.0);
  EXPECT_NEAR(peak, 0.625f, 0.02f);

  // Dry: playing starts again only with 4000 frames queued.
  StoreFrames(3999, 128, 128);
  EXPECT_FALSE(sound_.Playing());
}

}  // namespace
}  // namespace tarvel

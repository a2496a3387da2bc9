// The IPC's sound routine: the random generator against the values the IPC produces, the cost
// and pitch of each pass for tones, sweeps, bounces, wraps, random and fuzzy options (worked
// out by hand from the routine), and the waveform's half-period lengths and total length.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "machine/sound/beep_sound.h"
#include "machine/sound/ipc_beep.h"

namespace tarvel {
namespace {

using Parameters = std::array<uint8_t, 8>;

TEST(BeepRandomTest, DrawsFollowTheIpcsMultiplication) {
  // From a state of 0 with the full multiplicand: six states, and 6 cycles per set bit of the
  // state's high byte.
  CBeepRandom random;
  random.SetState(0, false);
  const uint16_t states[] = {0x008B, 0x0116, 0x8E2E, 0x84EF, 0xFE2E, 0x72A9};
  const int costs[] = {0, 0, 6, 24, 12, 42};
  for (int i = 0; i < 6; ++i) {
    int cost = 0;
    const uint8_t value = random.Draw(cost);
    EXPECT_EQ(random.State(), states[i]) << "draw " << i;
    EXPECT_EQ(value, states[i] & 0xFF) << "draw " << i;
    EXPECT_EQ(cost, costs[i]) << "draw " << i;
  }
}

TEST(BeepRandomTest, FirstDrawAfterPowerUpUsesTheShortMultiplicand) {
  // 0xBC18: the high byte 0xBC times 0x008D (carries rotating in) is 0x678C; + 0x18 + 139.
  CBeepRandom random;
  int cost = 0;
  EXPECT_EQ(random.Draw(cost), 0x2F);
  EXPECT_EQ(random.State(), 0x682F);
  EXPECT_EQ(cost, 30);
  // The second draw multiplies by 0x8D8D: 0x68 x 0x8D8D with a carry rotating in is 0x8149.
  cost = 0;
  EXPECT_EQ(random.Draw(cost), 0x03);
  EXPECT_EQ(random.State(), 0x8203);
  EXPECT_EQ(cost, 18);
}

// ---- The routine's passes ----------------------------------------------------------------------

struct StepCase {
  const char* name;
  Parameters parameters;
  std::vector<int> costs;    // of the first passes
  std::vector<int> pitches;  // pitch in use after each of them
};

void PrintTo(const StepCase& c, std::ostream* out) { *out << c.name; }

class BeepStepTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(BeepStepTest, PassesCostAndPitch) {
  const StepCase& c = GetParam();
  CBeepRandom random;
  CIpcBeep beep(random);
  beep.Start(c.parameters);
  ASSERT_TRUE(beep.Sounding());
  for (size_t i = 0; i < c.costs.size(); ++i) {
    EXPECT_EQ(beep.Step(), c.costs[i]) << "pass " << i + 1;
    EXPECT_EQ(beep.PitchInUse(), c.pitches[i]) << "pass " << i + 1;
    EXPECT_TRUE(beep.Sounding()) << "pass " << i + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(
    SoundRoutine, BeepStepTest,
    ::testing::Values(
        // A steady tone: the interval is never reached, no duration.
        StepCase{"SteadyTone", {20, 200, 0xFF, 0xFF, 0, 0, 0x00, 0}, {139, 139, 139}, {20, 20, 20}},
        // Counting a duration costs more.
        StepCase{"Timed", {20, 200, 0xFF, 0xFF, 0xE8, 0x03, 0x00, 0}, {194, 194, 194}, {20, 20, 20}},
        // Interval 50: the counter grows by the pitch (plus 4 after the first pass) and the pass
        // that reaches 50 steps the pitch and costs the interval pass.
        StepCase{"IntervalReached", {20, 200, 50, 0, 0, 0, 0x10, 0}, {139, 139, 212, 139, 212}, {20, 20, 21, 21, 22}},
        // Interval 0: every pass steps; at pitch 2 and pitch 1 the step turns round (20 more).
        StepCase{"Bounce",
                 {10, 13, 0, 0, 0, 0, 0x10, 0},
                 {212, 212, 232, 212, 212, 232, 212},
                 {11, 12, 13, 12, 11, 10, 11}},
        // Wrap 15: at pitch 2 the sweep starts again at pitch 1, for ever.
        StepCase{"WrapForever",
                 {10, 13, 0, 0, 0, 0, 0x1F, 0},
                 {212, 212, 212, 212, 212, 212, 212},
                 {11, 12, 10, 11, 12, 10, 11}},
        // Wrap 2: two wraps, then a bounce; falling, the sweep wraps to pitch 2.
        StepCase{"WrapTwiceThenBounce",
                 {10, 12, 0, 0, 0, 0, 0x12, 0},
                 {212, 212, 212, 212, 212, 232, 212, 212, 212, 212, 212, 232},
                 {11, 10, 11, 10, 11, 12, 11, 12, 11, 12, 11, 10}},
        // A negative step starts at pitch 2.
        StepCase{"FallingSweep", {10, 40, 0, 0, 0, 0, 0xF0, 0}, {212, 212, 212}, {39, 38, 37}},
        // Fuzzy, size 0: every pass adds a random bit to the pitch and 177 cycles.
        StepCase{"Fuzzy", {20, 200, 0xFF, 0xFF, 0, 0, 0x00, 0x08}, {316, 316, 316}, {21, 21, 20}},
        // Random, size 1, with a bounce at every pass (step 0 at pitch 1): the interval pass,
        // the bounce, 177 + 4 and the generator's own 6 per add.
        StepCase{"Random", {10, 100, 0, 0, 0, 0, 0x00, 0x90}, {443, 431, 425}, {13, 13, 10}}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

TEST(BeepTest, DurationEndsTheBeepAtThePassThatReachesIt) {
  // Duration 1000 at pitch 20: the passes count 22, then 26 each; the 39th reaches 1000.
  CBeepRandom random;
  CIpcBeep beep(random);
  beep.Start({20, 200, 0xFF, 0xFF, 0xE8, 0x03, 0x00, 0});
  for (int pass = 1; pass <= 38; ++pass) {
    beep.Step();
    ASSERT_TRUE(beep.Sounding()) << "pass " << pass;
  }
  beep.Step();
  EXPECT_FALSE(beep.Sounding());
}

TEST(BeepTest, PitchZeroCountsAs255AndDurationZeroSoundsUntilKilled) {
  CBeepRandom random;
  CIpcBeep beep(random);
  // Duration 300: 255 + 2, then 255 + 6 passes the duration at the second pass.
  beep.Start({0, 0, 0xFF, 0xFF, 0x2C, 0x01, 0x00, 0});
  beep.Step();
  EXPECT_TRUE(beep.Sounding());
  beep.Step();
  EXPECT_FALSE(beep.Sounding());

  beep.Start({0, 0, 0xFF, 0xFF, 0, 0, 0x00, 0});
  for (int pass = 0; pass < 10000; ++pass) beep.Step();
  EXPECT_TRUE(beep.Sounding());
  beep.Kill();
  EXPECT_FALSE(beep.Sounding());
}

// ---- The waveform ------------------------------------------------------------------------------

// The line itself, without the speaker.
struct Wire : IBFilter {
  float Process(float input) override { return input; }
  void Reset() override {}
  bool Settled() const override { return true; }
};

std::vector<float> RenderBeep(const Parameters& parameters, size_t frames, bool* stillSounding = nullptr) {
  CBeepRandom random;
  CBeepGenerator generator(random, std::make_unique<Wire>());
  generator.Start(parameters, 1, true);
  std::vector<float> mono(frames);
  // Uneven blocks: the half-periods must not depend on where blocks begin.
  size_t done = 0;
  bool sounding = true;
  for (uint32_t block = 1; done < frames; block = block % 700 + 113) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, frames - done));
    sounding = generator.Render(mono.data() + done, n, false);
    done += n;
  }
  if (stillSounding) *stillSounding = sounding;
  return mono;
}

// Lengths of the runs of equal level, and where the sound ends.
std::vector<size_t> Runs(const std::vector<float>& mono, size_t& soundEnd) {
  std::vector<size_t> runs;
  size_t start = 0;
  soundEnd = 0;
  for (size_t i = 1; i <= mono.size(); ++i) {
    if (i == mono.size() || mono[i] != mono[start]) {
      if (mono[start] != 0.0f) {
        runs.push_back(i - start);
        soundEnd = i;
      }
      start = i;
    }
  }
  return runs;
}

TEST(BeepWaveformTest, HalfPeriodsCarryTheirFractions) {
  // A steady tone at pitch 20 costs 139 a pass: 48.020088 samples a half-period. Starting
  // half a sample in, the carried fraction first makes a half-period of 49 at the 25th.
  const std::vector<float> mono = RenderBeep({20, 200, 0xFF, 0xFF, 0, 0, 0x00, 0}, 3000);
  size_t end = 0;
  const std::vector<size_t> runs = Runs(mono, end);
  ASSERT_GE(runs.size(), 50u);
  for (size_t i = 0; i < 24; ++i) EXPECT_EQ(runs[i], 48u) << "half-period " << i + 1;
  EXPECT_EQ(runs[24], 49u);
  EXPECT_FLOAT_EQ(mono[0], -CBeepGenerator::kLevel);  // the first pass toggles the line
  EXPECT_FLOAT_EQ(mono[48], CBeepGenerator::kLevel);
}

TEST(BeepWaveformTest, TotalLengthFollowsTheDuration) {
  struct Case {
    const char* name;
    Parameters parameters;
    size_t halfPeriods;
    size_t samples;
  };
  const Case cases[] = {
      // 38 passes of 51.327584 samples (cost 194 at pitch 20) before the 39th ends the beep.
      {"Timed", {20, 200, 0xFF, 0xFF, 0xE8, 0x03, 0x00, 0}, 38, 1950},
      // Pitch 0 is 256 in the half-period: one of 505.477 samples, then the duration is over.
      {"PitchZero", {0, 0, 0xFF, 0xFF, 0x2C, 0x01, 0x00, 0}, 1, 505},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool sounding = true;
    const std::vector<float> mono = RenderBeep(c.parameters, 4000, &sounding);
    size_t end = 0;
    const std::vector<size_t> runs = Runs(mono, end);
    EXPECT_EQ(runs.size(), c.halfPeriods);
    EXPECT_EQ(end, c.samples);
    EXPECT_FALSE(sounding);
  }
}

TEST(BeepWaveformTest, KilledBeepRingsOutThroughTheSpeakerAndFallsSilent) {
  CBeepRandom random;
  CBeepGenerator generator(random);
  generator.Start({20, 200, 0xFF, 0xFF, 0, 0, 0x00, 0}, 1, true);
  std::vector<float> block(2 * 4410);
  EXPECT_TRUE(generator.Render(block.data(), 4410, true));
  float peak = 0.0f;
  for (size_t i = 0; i < block.size(); i += 2) {
    EXPECT_EQ(block[i], block[i + 1]);
    peak = std::max(peak, std::fabs(block[i]));
  }
  EXPECT_GT(peak, 0.1f);
  generator.Kill();
  EXPECT_FALSE(generator.Render(block.data(), 4410, true));
  // The speaker's filter takes a while to forget; after a second nothing is left.
  for (int i = 0; i < 10; ++i) generator.Render(block.data(), 4410, true);
  for (float sample : block) ASSERT_EQ(sample, 0.0f);
}

TEST(BeepWaveformTest, SpeakerPassesTheMiddleAndDampsTheEnds) {
  // The speaker's band: a tone near 1 kHz keeps most of its level, 50 Hz and 15 kHz hardly
  // pass.
  auto gainAt = [](double hz) {
    CBandPassFilter filter;
    double peak = 0.0;
    for (int i = 0; i < 44100; ++i) {
      const float out = filter.Process(static_cast<float>(std::sin(2 * 3.14159265358979 * hz * i / 44100.0)));
      if (i > 22050) peak = std::max(peak, std::fabs(static_cast<double>(out)));
    }
    return peak;
  };
  EXPECT_GT(gainAt(1000), 0.7);
  EXPECT_LT(gainAt(50), 0.01);
  EXPECT_LT(gainAt(15000), 0.05);
}

}  // namespace
}  // namespace tarvel

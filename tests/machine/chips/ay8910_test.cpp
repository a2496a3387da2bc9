#include "machine/chips/ay8910.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace tarvel {
namespace {

constexpr uint8_t kAllGatesOpen = 0x3F;  // tones and noise off: every channel outputs its level
constexpr uint8_t kToneAOnly = 0x3E;
constexpr uint8_t kNoiseAOnly = 0x37;

void SetTonePeriod(CAy8910& chip, int channel, uint32_t period) {
  chip.WriteRegister(static_cast<uint8_t>(2 * channel), static_cast<uint8_t>(period & 0xFF));
  chip.WriteRegister(static_cast<uint8_t>(2 * channel + 1), static_cast<uint8_t>(period >> 8));
}

std::vector<float> RenderChip(CAy8910& chip, size_t count) {
  std::vector<float> samples(count);
  chip.RenderChip(samples);
  return samples;
}

std::vector<float> RenderMono(CAy8910& chip, size_t frames) {
  std::vector<float> out(frames, 0.0f);
  chip.Render(out.data(), frames, false);
  return out;
}

int CountZeroCrossings(const std::vector<float>& samples, size_t from) {
  int crossings = 0;
  for (size_t i = from + 1; i < samples.size(); ++i) {
    if ((samples[i - 1] < 0.0f) != (samples[i] < 0.0f)) ++crossings;
  }
  return crossings;
}

// The level (0-15) whose table amplitude a single-channel chip sample shows.
int LevelOf(float amplitude) {
  for (int level = 0; level < 16; ++level) {
    if (std::fabs(CAy8910::kVolumeTable[static_cast<size_t>(level)] - amplitude) < 1e-6f) return level;
  }
  return -1;
}

// --- Tone ---

struct ToneCase {
  int channel;
  uint32_t period;
};

// Printed in test names and failures as what it sets (not as the struct's bytes).
void PrintTo(const ToneCase& c, std::ostream* out) { *out << "channel " << c.channel << " period " << c.period; }

class AyToneTest : public ::testing::TestWithParam<ToneCase> {};

// A tone of period TP is clock / (16 x TP): at 750 kHz, period 106 is 442.2 Hz. Over four
// seconds of rendered output, after the DC blocker settles, the square wave crosses zero twice
// per cycle.
TEST_P(AyToneTest, RenderedToneHasTheChipsFrequency) {
  const ToneCase c = GetParam();
  CAy8910 chip;
  SetTonePeriod(chip, c.channel, c.period);
  chip.WriteRegister(CAy8910::kMixer, static_cast<uint8_t>(0x3F & ~(1u << c.channel)));
  chip.WriteRegister(static_cast<uint8_t>(CAy8910::kAmplitudeA + c.channel), 15);
  const size_t settle = CAy8910::kOutputRate / 2;
  const size_t seconds = 4;
  const auto out = RenderMono(chip, settle + seconds * CAy8910::kOutputRate);
  const double frequency = CAy8910::kClockHz / (16.0 * c.period);
  const double expected = 2.0 * frequency * seconds;
  EXPECT_NEAR(CountZeroCrossings(out, settle), expected, 2.0) << "period " << c.period;
}

INSTANTIATE_TEST_SUITE_P(Periods, AyToneTest,
                         ::testing::Values(ToneCase{0, 106}, ToneCase{1, 27}, ToneCase{2, 500},
                                           ToneCase{0, 4095}, ToneCase{1, 0x3A9}, ToneCase{2, 10}),
                         [](const ::testing::TestParamInfo<ToneCase>& info) {
                           return "Channel" + std::to_string(info.param.channel) + "Period" +
                                  std::to_string(info.param.period);
                         });

// At the chip's own rate the half-period is exactly TP samples; period 0 acts as 1, and the
// coarse register's top nibble does not exist.
TEST(Ay8910, ToneHalfPeriodInChipSamples) {
  struct Case {
    uint8_t fine;
    uint8_t coarse;
    size_t halfPeriod;
  };
  for (const Case& c : {Case{0, 0, 1}, Case{1, 0, 1}, Case{5, 0, 5}, Case{0x00, 0x01, 256}, Case{0x02, 0xF1, 258}}) {
    CAy8910 chip;
    chip.WriteRegister(CAy8910::kToneFineA, c.fine);
    chip.WriteRegister(CAy8910::kToneCoarseA, c.coarse);
    chip.WriteRegister(CAy8910::kMixer, kToneAOnly);
    chip.WriteRegister(CAy8910::kAmplitudeA, 15);
    const auto samples = RenderChip(chip, c.halfPeriod * 10);
    for (size_t i = 0; i < samples.size(); ++i) {
      const bool high = (i / c.halfPeriod) % 2 == 1;
      ASSERT_EQ(samples[i], high ? 1.0f : 0.0f) << "sample " << i << " half-period " << c.halfPeriod;
    }
  }
}

// Output is the same whether a second is rendered in one block or frame by frame: the chip
// samples a block consumes are not rounded per block.
TEST(Ay8910, BlockSizeDoesNotChangeTheOutput) {
  auto configure = [](CAy8910& chip) {
    SetTonePeriod(chip, 0, 71);
    SetTonePeriod(chip, 1, 113);
    chip.WriteRegister(CAy8910::kMixer, 0x3C);
    chip.WriteRegister(CAy8910::kAmplitudeA, 15);
    chip.WriteRegister(CAy8910::kAmplitudeB, 12);
  };
  CAy8910 whole;
  CAy8910 pieces;
  configure(whole);
  configure(pieces);
  const auto expected = RenderMono(whole, CAy8910::kOutputRate);
  std::vector<float> actual(CAy8910::kOutputRate, 0.0f);
  size_t done = 0;
  for (size_t block = 1; done < actual.size(); block = block % 7 + 1) {
    const size_t n = std::min(block, actual.size() - done);
    pieces.Render(actual.data() + done, n, false);
    done += n;
  }
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_FLOAT_EQ(actual[i], expected[i]) << "frame " << i;
}

// --- Noise ---

// The noise register shifts every 2 x NP chip samples, and as a 17-bit maximal-length
// sequence it repeats after 131071 shifts, not sooner; about half its bits are ones.
TEST(Ay8910, NoiseIsAMaximalLengthSequenceAtItsPeriod) {
  CAy8910 chip;
  chip.WriteRegister(CAy8910::kNoisePeriod, 3);
  chip.WriteRegister(CAy8910::kMixer, kNoiseAOnly);
  chip.WriteRegister(CAy8910::kAmplitudeA, 15);
  const size_t shift = 6;
  const size_t cycle = 131071 * shift;
  const auto samples = RenderChip(chip, cycle + 4000);
  size_t ones = 0;
  for (size_t i = 0; i < cycle; ++i) {
    if (i % shift != 0) {
      ASSERT_EQ(samples[i], samples[i - 1]) << "changed between shifts at " << i;
    }
    if (samples[i] != 0.0f) ++ones;
  }
  EXPECT_NEAR(static_cast<double>(ones) / cycle, 0.5, 0.001);
  for (size_t i = 0; i < 4000; ++i) ASSERT_EQ(samples[cycle + i], samples[i]) << i;
  // A shorter repeat would show within the cycle at half, third, ... of it; check the halves.
  size_t same = 0;
  for (size_t i = 0; i < 4000; ++i) same += samples[cycle / 2 + i] == samples[i];
  EXPECT_LT(same, 3000u);
}

// The noise period register has five bits; 0 acts as 1.
TEST(Ay8910, NoisePeriodUsesFiveBits) {
  auto changes = [](uint8_t period) {
    CAy8910 chip;
    chip.WriteRegister(CAy8910::kNoisePeriod, period);
    chip.WriteRegister(CAy8910::kMixer, kNoiseAOnly);
    chip.WriteRegister(CAy8910::kAmplitudeA, 15);
    const auto samples = RenderChip(chip, 64 * 2000);
    int count = 0;
    for (size_t i = 1; i < samples.size(); ++i) count += samples[i] != samples[i - 1];
    return count;
  };
  EXPECT_EQ(changes(0), changes(1));
  EXPECT_EQ(changes(0x21), changes(1));
  EXPECT_GT(changes(1), 10 * changes(31));
}

// --- Envelope ---

// Each shape as four 16-step cycles: D falls 15..0, U rises 0..15, L stays at 0, H at 15.
struct EnvelopeCase {
  uint8_t shape;
  const char* cycles;
};

void PrintTo(const EnvelopeCase& c, std::ostream* out) {
  *out << "shape " << static_cast<int>(c.shape) << " " << c.cycles;
}

class AyEnvelopeTest : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(AyEnvelopeTest, ShapeProducesItsLevelSequence) {
  const EnvelopeCase c = GetParam();
  std::vector<int> expected;
  for (const char* p = c.cycles; *p != '\0'; ++p) {
    for (int step = 0; step < 16; ++step) {
      switch (*p) {
        case 'D': expected.push_back(15 - step); break;
        case 'U': expected.push_back(step); break;
        case 'L': expected.push_back(0); break;
        case 'H': expected.push_back(15); break;
      }
    }
  }
  // Envelope period 3: each step lasts 6 chip samples.
  CAy8910 chip;
  chip.WriteRegister(CAy8910::kEnvelopeFine, 3);
  chip.WriteRegister(CAy8910::kMixer, kAllGatesOpen);
  chip.WriteRegister(CAy8910::kAmplitudeA, 0x10);
  chip.WriteRegister(CAy8910::kEnvelopeShape, c.shape);
  const auto samples = RenderChip(chip, expected.size() * 6);
  std::vector<int> levels;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (i % 6 != 0) {
      ASSERT_EQ(samples[i], samples[i - 1]) << "level changed within a step at " << i;
    } else {
      levels.push_back(LevelOf(samples[i]));
    }
  }
  EXPECT_EQ(levels, expected) << "shape " << int(c.shape);
}

INSTANTIATE_TEST_SUITE_P(
    AllShapes, AyEnvelopeTest,
    ::testing::Values(EnvelopeCase{0, "DLLL"}, EnvelopeCase{1, "DLLL"}, EnvelopeCase{2, "DLLL"},
                      EnvelopeCase{3, "DLLL"}, EnvelopeCase{4, "ULLL"}, EnvelopeCase{5, "ULLL"},
                      EnvelopeCase{6, "ULLL"}, EnvelopeCase{7, "ULLL"}, EnvelopeCase{8, "DDDD"},
                      EnvelopeCase{9, "DLLL"}, EnvelopeCase{10, "DUDU"}, EnvelopeCase{11, "DHHH"},
                      EnvelopeCase{12, "UUUU"}, EnvelopeCase{13, "UHHH"}, EnvelopeCase{14, "UDUD"},
                      EnvelopeCase{15, "ULLL"}),
    [](const ::testing::TestParamInfo<EnvelopeCase>& info) {
      return "Shape" + std::to_string(info.param.shape) + "_" + info.param.cycles;
    });

// Writing the shape register restarts the envelope, even with the shape it already has; the
// envelope period counts in steps of 2 chip samples per unit (a step of period 256 lasts 512).
TEST(Ay8910, ShapeWriteRestartsTheEnvelope) {
  CAy8910 chip;
  chip.WriteRegister(CAy8910::kEnvelopeCoarse, 1);
  chip.WriteRegister(CAy8910::kMixer, kAllGatesOpen);
  chip.WriteRegister(CAy8910::kAmplitudeA, 0x10);
  chip.WriteRegister(CAy8910::kEnvelopeShape, 0x0D);  // rise, then hold at 15
  auto samples = RenderChip(chip, 512 * 5);
  EXPECT_EQ(LevelOf(samples[511]), 0);
  EXPECT_EQ(LevelOf(samples[512]), 1);
  EXPECT_EQ(LevelOf(samples.back()), 4);
  chip.WriteRegister(CAy8910::kEnvelopeShape, 0x0D);
  samples = RenderChip(chip, 513);
  EXPECT_EQ(LevelOf(samples[0]), 0);
  EXPECT_EQ(LevelOf(samples[512]), 1);
}

// --- Mixer and volume ---

TEST(Ay8910, VolumeTableStepsByThreeDecibels) {
  EXPECT_EQ(CAy8910::kVolumeTable[0], 0.0f);
  EXPECT_FLOAT_EQ(CAy8910::kVolumeTable[15], 1.0f);
  for (size_t level = 2; level < 16; ++level) {
    const double step = 20.0 * std::log10(CAy8910::kVolumeTable[level] / CAy8910::kVolumeTable[level - 1]);
    EXPECT_NEAR(step, 3.01, 0.01) << "level " << level;
  }
  // Every fixed level reaches the output as its table amplitude.
  for (uint8_t level = 0; level < 16; ++level) {
    CAy8910 chip;
    chip.WriteRegister(CAy8910::kMixer, kAllGatesOpen);
    chip.WriteRegister(CAy8910::kAmplitudeB, level);
    const auto samples = RenderChip(chip, 8);
    for (float s : samples) ASSERT_EQ(s, CAy8910::kVolumeTable[level]) << int(level);
  }
}

// Which fraction of chip samples a channel is on for, by mixer setting: tone and noise each
// halve it, both together (the gates in series) quarter it, neither leaves it on.
TEST(Ay8910, MixerGatesEachChannel) {
  struct Case {
    uint8_t mixer;
    double onFraction;
  };
  for (const Case& c : {Case{0x3F, 1.0}, Case{kToneAOnly, 0.5}, Case{kNoiseAOnly, 0.5}, Case{0x36, 0.25},
                        Case{0xFF, 1.0}, Case{0x09, 1.0 /* A's gates off; B and C silent */}}) {
    CAy8910 chip;
    SetTonePeriod(chip, 0, 37);
    chip.WriteRegister(CAy8910::kNoisePeriod, 5);
    chip.WriteRegister(CAy8910::kMixer, c.mixer);
    chip.WriteRegister(CAy8910::kAmplitudeA, 15);
    const auto samples = RenderChip(chip, 200000);
    size_t on = 0;
    for (float s : samples) on += s != 0.0f;
    EXPECT_NEAR(static_cast<double>(on) / samples.size(), c.onFraction, 0.02) << "mixer " << int(c.mixer);
  }
}

TEST(Ay8910, ChannelsAddAndReachBothStereoSides) {
  CAy8910 chip;
  chip.WriteRegister(CAy8910::kMixer, kAllGatesOpen);
  chip.WriteRegister(CAy8910::kAmplitudeA, 15);
  chip.WriteRegister(CAy8910::kAmplitudeB, 15);
  chip.WriteRegister(CAy8910::kAmplitudeC, 13);
  EXPECT_FLOAT_EQ(RenderChip(chip, 1)[0], 2.5f);

  // A full-level tone renders as a square of about the channel gain from peak to peak, added
  // to what the block held, equally on both sides.
  CAy8910 tone;
  SetTonePeriod(tone, 0, 53);  // 884 Hz: the DC blocker barely droops within a half-period
  tone.WriteRegister(CAy8910::kMixer, kToneAOnly);
  tone.WriteRegister(CAy8910::kAmplitudeA, 15);
  const size_t frames = CAy8910::kOutputRate;
  std::vector<float> block(2 * frames, 0.25f);
  tone.Render(block.data(), frames, true);
  float low = 1.0f;
  float high = -1.0f;
  for (size_t i = frames / 2; i < frames; ++i) {
    ASSERT_EQ(block[2 * i], block[2 * i + 1]);
    low = std::min(low, block[2 * i]);
    high = std::max(high, block[2 * i]);
  }
  EXPECT_NEAR(high - low, CAy8910::kChannelGain, 0.03);
  EXPECT_NEAR((high + low) / 2, 0.25f, 0.02);
}

TEST(Ay8910, SilentChipAddsNothing) {
  CAy8910 chip;
  SetTonePeriod(chip, 0, 50);
  chip.WriteRegister(CAy8910::kMixer, 0x00);  // everything on, but every level 0
  std::vector<float> block(1000, 0.5f);
  chip.Render(block.data(), block.size(), false);
  for (float s : block) ASSERT_EQ(s, 0.5f);
}

// --- Registers and reset ---

TEST(Ay8910, UnusedRegisterBitsReadAsZero) {
  const uint8_t expected[16] = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F, 0xFF,
                                0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF};
  CAy8910 chip;
  for (uint8_t r = 0; r < 16; ++r) chip.WriteRegister(r, 0xFF);
  for (uint8_t r = 0; r < 16; ++r) EXPECT_EQ(chip.ReadRegister(r), expected[r]) << "R" << int(r);
  // A number outside 0-15 does not address the chip and changes nothing.
  chip.WriteRegister(0x10, 0x00);
  chip.WriteRegister(0xF0, 0x00);
  EXPECT_EQ(chip.ReadRegister(0), 0xFF);
  // Bits 5-7 of an amplitude register do not exist: 0xEF is level 15, not the envelope.
  CAy8910 amplitude;
  amplitude.WriteRegister(CAy8910::kMixer, kAllGatesOpen);
  amplitude.WriteRegister(CAy8910::kAmplitudeA, 0xEF);
  EXPECT_EQ(RenderChip(amplitude, 1)[0], 1.0f);
}

TEST(Ay8910, ResetSilencesAndRestartsTheChip) {
  auto configure = [](CAy8910& chip) {
    SetTonePeriod(chip, 0, 9);
    chip.WriteRegister(CAy8910::kNoisePeriod, 2);
    chip.WriteRegister(CAy8910::kMixer, 0x36);
    chip.WriteRegister(CAy8910::kAmplitudeA, 0x10);
    chip.WriteRegister(CAy8910::kEnvelopeFine, 7);
    chip.WriteRegister(CAy8910::kEnvelopeShape, 0x0E);
  };
  CAy8910 fresh;
  configure(fresh);
  const auto expected = RenderChip(fresh, 5000);

  CAy8910 used;
  configure(used);
  RenderChip(used, 1234);
  used.Reset();
  for (uint8_t r = 0; r < 16; ++r) EXPECT_EQ(used.ReadRegister(r), 0) << "R" << int(r);
  for (float s : RenderChip(used, 100)) ASSERT_EQ(s, 0.0f);
  used.Reset();
  configure(used);
  EXPECT_EQ(RenderChip(used, 5000), expected);
}

// --- The QSound card's interface ---

// Writes the data byte, then strobes it as a register selection or as register data.
void CardWrite(CQSound& card, uint32_t base, uint8_t reg, uint8_t value) {
  card.Write(base + 1, 0x04);
  card.Write(base + 3, 0x04);
  card.Write(base + 0, reg);
  card.Write(base + 2, 0x05);
  card.Write(base + 0, value);
  card.Write(base + 2, 0x04);
}

TEST(QSound, StrobesSelectAndWriteChipRegisters) {
  CQSound card;
  CardWrite(card, 0xC0000, CAy8910::kToneFineB, 0x5A);
  CardWrite(card, 0xDFFF0, CAy8910::kAmplitudeC, 0x0C);  // any address of the window decodes alike
  EXPECT_EQ(card.Chip().ReadRegister(CAy8910::kToneFineB), 0x5A);
  EXPECT_EQ(card.Chip().ReadRegister(CAy8910::kAmplitudeC), 0x0C);

  // The selection is remembered: another data strobe writes the same register.
  card.Write(0xC0000, 0x33);
  card.Write(0xC0002, 0x04);
  EXPECT_EQ(card.Chip().ReadRegister(CAy8910::kAmplitudeC), 0x13);

  // Control byte 1 without bit 2 keeps the data latch; control byte 3 without bit 2 ignores
  // strobes; a strobe with bit 0 but not bit 2 does nothing.
  card.Write(0xC0001, 0x00);
  card.Write(0xC0000, 0x01);
  card.Write(0xC0002, 0x04);
  EXPECT_EQ(card.Chip().ReadRegister(CAy8910::kAmplitudeC), 0x13);
  card.Write(0xC0001, 0x04);
  card.Write(0xC0000, 0x02);
  card.Write(0xC0003, 0x00);
  card.Write(0xC0002, 0x04);
  EXPECT_EQ(card.Chip().ReadRegister(CAy8910::kAmplitudeC), 0x13);
  card.Write(0xC0003, 0x04);
  card.Write(0xC0002, 0x01);
  EXPECT_EQ(card.Chip().ReadRegister(CAy8910::kAmplitudeC), 0x13);
  card.Write(0xC0002, 0x0C);  // value AND 5 = 4: a data strobe
  EXPECT_EQ(card.Chip().ReadRegister(CAy8910::kAmplitudeC), 0x02);
}

TEST(QSound, FirstAccessOfASessionResetsTheChip) {
  CQSound card;
  card.Chip().WriteRegister(CAy8910::kToneFineA, 0x77);  // left over from before the session
  card.Write(0xC0001, 0x00);
  EXPECT_EQ(card.Chip().ReadRegister(CAy8910::kToneFineA), 0);
  card.Chip().WriteRegister(CAy8910::kToneFineA, 0x77);
  card.Write(0xC0001, 0x00);
  EXPECT_EQ(card.Chip().ReadRegister(CAy8910::kToneFineA), 0x77);
  card.BeginSession();
  card.Write(0xC0001, 0x00);
  EXPECT_EQ(card.Chip().ReadRegister(CAy8910::kToneFineA), 0);

  // A machine reset clears the interface's latches too: a strobe alone writes nothing.
  CardWrite(card, 0xC0000, CAy8910::kAmplitudeA, 9);
  card.Reset();
  card.Write(0xC0002, 0x04);
  EXPECT_EQ(card.Chip().ReadRegister(CAy8910::kAmplitudeA), 0);
}

TEST(QSound, RendersUntilIdleAfter8000FramesWithoutWrites) {
  CQSound card;
  EXPECT_TRUE(card.IsIdle());  // nothing written yet: not rendered
  CardWrite(card, 0xC0000, CAy8910::kMixer, kAllGatesOpen);
  CardWrite(card, 0xC0000, CAy8910::kAmplitudeA, 15);
  EXPECT_FALSE(card.IsIdle());
  std::vector<float> block(7999, 0.0f);
  card.Render(block.data(), block.size(), false);
  EXPECT_NE(block[0], 0.0f);  // the step to a constant level passes the DC blocker at first
  EXPECT_FALSE(card.IsIdle());
  std::vector<float> one(1, 0.0f);
  card.Render(one.data(), 1, false);
  EXPECT_TRUE(card.IsIdle());
  std::vector<float> after(100, 0.0f);
  card.Render(after.data(), after.size(), false);
  for (float s : after) ASSERT_EQ(s, 0.0f);
  card.NoteActivity();
  EXPECT_FALSE(card.IsIdle());
}

}  // namespace
}  // namespace tarvel

// The microdrive motor sounds: the synthesised clips, the seamless loop of the running motor,
// the stop rules and the commands that reach the audio thread between two blocks.
#include "machine/sound/mdv_sound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvel {
namespace {

using Clips = CMdvSound::Clips;

// Plays `frames` frames in blocks (as an audio device asks for them) on top of `base` and
// returns the left channel; the right one must be the same.
std::vector<float> Play(CMdvSound& sound, uint32_t frames, uint32_t block = 441, float base = 0.0f) {
  std::vector<float> left;
  left.reserve(frames);
  std::vector<float> stereo;
  while (frames > 0) {
    const uint32_t n = std::min(block, frames);
    stereo.assign(2 * n, base);
    sound.AddFrames(stereo.data(), n);
    for (uint32_t i = 0; i < n; ++i) {
      EXPECT_EQ(stereo[2 * i], stereo[2 * i + 1]) << "frame " << left.size();
      left.push_back(stereo[2 * i] - base);
    }
    frames -= n;
  }
  return left;
}

class MdvSoundTest : public ::testing::Test {
 protected:
  void SetUp() override { sound_.SetEnabled(true); }
  const Clips& clips_ = CMdvSound::SynthesisedClips();
  CMdvSound sound_;
};

TEST_F(MdvSoundTest, ClipsAreQuietMotorSoundsThatStartAndEndAtRest) {
  ASSERT_EQ(clips_.running.size(), CMdvSound::kFadeEnd);
  ASSERT_GT(clips_.stopping.size(), 22050u);
  double peak = 0, sum = 0;
  for (float s : clips_.running) {
    peak = std::max(peak, static_cast<double>(std::abs(s)));
    sum += static_cast<double>(s) * s;
  }
  // Scaled down to the motor's level against the QL's own sounds, and not silent.
  EXPECT_LE(peak, CMdvSound::kClipScale);
  EXPECT_GT(peak, 0.5 * CMdvSound::kClipScale);
  EXPECT_GT(std::sqrt(sum / clips_.running.size()), 0.1 * CMdvSound::kClipScale);
  // The spin-up begins from rest; the spin-down ends there.
  EXPECT_LT(std::abs(clips_.running[0]), 1e-6);
  for (size_t i = clips_.stopping.size() - 2000; i < clips_.stopping.size(); ++i) {
    ASSERT_LT(std::abs(clips_.stopping[i]), 1e-4) << i;
  }
  // The cross-fade tables: a quarter sine in, a quarter cosine out.
  EXPECT_EQ(CMdvSound::FadeIn()[0], 0.0f);
  EXPECT_EQ(CMdvSound::FadeOut()[0], 1.0f);
  EXPECT_FLOAT_EQ(CMdvSound::FadeIn()[3000], static_cast<float>(std::sin(3000 * 0.0002617993877991494)));
  EXPECT_NEAR(CMdvSound::FadeOut()[5999], 0.0002618, 1e-6);
}

// The running motor: the clip from sample 0, the cross-fade at 306000-312000 with the sound a
// loop earlier, then on from 17000, so that from the end of the spin-up the sound repeats every
// 295000 samples without a seam.
TEST_F(MdvSoundTest, RunningMotorLoopsSeamlessly) {
  sound_.MotorOn();
  const uint32_t total = CMdvSound::kLoopRestart + 2 * CMdvSound::kLoopLength + 1000;
  const std::vector<float> out = Play(sound_, total, 1024);
  EXPECT_TRUE(sound_.Sounding());
  for (uint32_t n = 0; n < CMdvSound::kFadeStart; ++n) ASSERT_EQ(out[n], clips_.running[n]) << n;
  for (uint32_t k = 0; k < CMdvSound::kFadeLength; k += 997) {
    const uint32_t n = CMdvSound::kFadeStart + k;
    EXPECT_FLOAT_EQ(out[n], clips_.running[n] * CMdvSound::FadeOut()[k] +
                                clips_.running[n - CMdvSound::kLoopLength] * CMdvSound::FadeIn()[k]);
  }
  for (uint32_t n = CMdvSound::kLoopRestart; n + CMdvSound::kLoopLength < total; ++n) {
    ASSERT_NEAR(out[n + CMdvSound::kLoopLength], out[n], 2e-6) << n;
  }
}

// MotorOff: fewer than 101 samples played stops at once; otherwise the motor runs on to its
// cross-fade and the stop clip plays from there to its end.
TEST_F(MdvSoundTest, MotorOffStopsAtOnceOnlyBeforeTheFirst101Samples) {
  struct Case {
    uint32_t playedBeforeOff;
    bool spinsDown;
  };
  for (const Case& c : {Case{0, false}, Case{50, false}, Case{100, false}, Case{101, true}, Case{5000, true}}) {
    SCOPED_TRACE("played " + std::to_string(c.playedBeforeOff));
    CMdvSound sound;
    sound.SetEnabled(true);
    sound.MotorOn();
    Play(sound, c.playedBeforeOff, 64);
    sound.MotorOff();
    const std::vector<float> out = Play(sound, 1000, 64);
    if (!c.spinsDown) {
      for (float s : out) ASSERT_EQ(s, 0.0f);
      EXPECT_FALSE(sound.Sounding());
    } else {
      for (uint32_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], clips_.running[c.playedBeforeOff + i]) << i;
    }
  }
}

TEST_F(MdvSoundTest, StopClipFollowsTheRunningClipAtItsCrossFade) {
  const uint32_t stopLength = static_cast<uint32_t>(clips_.stopping.size());
  sound_.MotorOn();
  Play(sound_, 1000);
  sound_.MotorOff();
  const std::vector<float> out = Play(sound_, CMdvSound::kFadeStart - 1000 + stopLength + 5000);
  for (uint32_t i = 0; i < CMdvSound::kFadeStart - 1000; ++i) ASSERT_EQ(out[i], clips_.running[1000 + i]) << i;
  const uint32_t stopAt = CMdvSound::kFadeStart - 1000;
  for (uint32_t m = 0; m < stopLength; ++m) ASSERT_EQ(out[stopAt + m], clips_.stopping[m]) << m;
  for (uint32_t i = stopAt + stopLength; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
  EXPECT_FALSE(sound_.Sounding());
  // The stop clip continues the running sound: no step at the hand-over larger than the
  // running clip's own largest step.
  float largestStep = 0;
  for (uint32_t n = 1; n < CMdvSound::kFadeStart; ++n) {
    largestStep = std::max(largestStep, std::abs(clips_.running[n] - clips_.running[n - 1]));
  }
  EXPECT_LE(std::abs(out[stopAt] - out[stopAt - 1]), largestStep);
}

// A MotorOff during the loop's cross-fade lets the loop finish: the spin-down starts when the
// running clip next reaches its cross-fade.
TEST_F(MdvSoundTest, MotorOffInsideTheCrossFadeWaitsForTheNextOne) {
  sound_.MotorOn();
  Play(sound_, CMdvSound::kFadeStart + 3000);
  sound_.MotorOff();
  // 3000 more samples of fade, then from 17000 to 306000.
  const uint32_t untilStop = 3000 + (CMdvSound::kFadeStart - CMdvSound::kLoopRestart);
  const std::vector<float> out = Play(sound_, untilStop + 100);
  EXPECT_NEAR(out[untilStop - 1], clips_.running[CMdvSound::kFadeStart - 1], 1e-7);
  for (uint32_t m = 0; m < 100; ++m) ASSERT_EQ(out[untilStop + m], clips_.stopping[m]) << m;
}

// MotorOn restarts the clip from its spin-up when the motor is stopping or stopped, and leaves
// a running motor alone.
TEST_F(MdvSoundTest, MotorOnRestartsOnlyAStoppingMotor) {
  sound_.MotorOn();
  Play(sound_, 2000);
  sound_.MotorOn();  // running: carries on
  std::vector<float> out = Play(sound_, 100);
  for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(out[i], clips_.running[2000 + i]);
  sound_.MotorOff();  // stopping, still in the running clip
  Play(sound_, 100);
  sound_.MotorOn();
  out = Play(sound_, 100);
  for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(out[i], clips_.running[i]);
  // Into the stop clip, then on again.
  sound_.MotorOff();
  Play(sound_, CMdvSound::kFadeStart);
  sound_.MotorOn();
  out = Play(sound_, 100);
  for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(out[i], clips_.running[i]);
}

// Commands that arrive between two blocks take effect as if each had been applied on its own,
// in order, from every state the motor can be in.
TEST_F(MdvSoundTest, CommandsBetweenBlocksActInOrder) {
  struct Start {
    const char* name;
    uint32_t runFrames;  // frames played after MotorOn (0: motor never started)
    bool offAfter;       // a MotorOff after them, then 400 frames more
  };
  const Start starts[] = {
      {"stopped", 0, false},        {"just started", 40, false}, {"running", 3000, false},
      {"stopping", 3000, true},     {"spinning down", CMdvSound::kFadeStart - 399, true},
  };
  const char* sequences[] = {"1", "0", "10", "01", "11", "00", "101", "010", "1010", "0101",
                             "10101", "01010", "110100", "1011001", "10101010", "01010101"};
  auto prepare = [](CMdvSound& sound, const Start& start) {
    sound.SetEnabled(true);
    if (start.runFrames == 0) return;
    sound.MotorOn();
    Play(sound, start.runFrames, 512);
    if (start.offAfter) {
      sound.MotorOff();
      Play(sound, 400, 512);
    }
  };
  for (const Start& start : starts) {
    for (const char* sequence : sequences) {
      SCOPED_TRACE(std::string(start.name) + " then " + sequence);
      CMdvSound batched, oneByOne;
      prepare(batched, start);
      prepare(oneByOne, start);
      float none[2];
      for (const char* c = sequence; *c; ++c) {
        (*c == '1') ? batched.MotorOn() : batched.MotorOff();
        (*c == '1') ? oneByOne.MotorOn() : oneByOne.MotorOff();
        oneByOne.AddFrames(none, 0);
      }
      const std::vector<float> a = Play(batched, 2000, 500);
      const std::vector<float> b = Play(oneByOne, 2000, 500);
      ASSERT_EQ(a, b);
    }
  }
}

TEST_F(MdvSoundTest, SwitchedOffOrStoppedNowIsSilentAndAddsNothing) {
  // Adds to what the block already holds.
  sound_.MotorOn();
  std::vector<float> out = Play(sound_, 500, 100, 0.25f);
  for (uint32_t i = 0; i < 500; ++i) ASSERT_NEAR(out[i], clips_.running[i], 1e-7);
  // Switched off: silent at the next block, and motor starts stay silent.
  sound_.SetEnabled(false);
  out = Play(sound_, 300);
  for (float s : out) ASSERT_EQ(s, 0.0f);
  sound_.MotorOn();
  out = Play(sound_, 300);
  for (float s : out) ASSERT_EQ(s, 0.0f);
  EXPECT_FALSE(sound_.Sounding());
  // On again: the next motor start sounds.
  sound_.SetEnabled(true);
  sound_.MotorOff();
  sound_.MotorOn();
  out = Play(sound_, 300);
  for (uint32_t i = 0; i < 300; ++i) ASSERT_EQ(out[i], clips_.running[i]);
  // StopNow: no spin-down, and a MotorOn after it in the same block still starts the motor.
  Play(sound_, 1000);
  sound_.StopNow();
  out = Play(sound_, 300);
  for (float s : out) ASSERT_EQ(s, 0.0f);
  sound_.MotorOn();
  Play(sound_, 1000);
  sound_.StopNow();
  sound_.MotorOn();
  out = Play(sound_, 10);
  for (uint32_t i = 0; i < 10; ++i) ASSERT_EQ(out[i], clips_.running[i]);
}

TEST(MdvSoundDisabledTest, NeverStartedMotorMakesNoSound) {
  CMdvSound sound;  // "MdvSound" off by default
  sound.MotorOn();
  const std::vector<float> out = Play(sound, 1000);
  for (float s : out) ASSERT_EQ(s, 0.0f);
  EXPECT_FALSE(sound.Sounding());
}

}  // namespace
}  // namespace tarvel

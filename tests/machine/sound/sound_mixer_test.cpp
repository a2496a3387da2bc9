// The mixer: the beep writes each block and the providers add to it; "Sound" off silences the
// output while the beep still advances; pausing silences it and holds the beep; emulated time
// gives 44100 frames a second; the stream the audio output reads waits for a margin, keeps its
// order, catches up when too much gathered, and nobody reading it never holds the emulation up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "machine/sound/sound_mixer.h"

namespace tarvel {
namespace {

struct Constant : ISoundProvider {
  float level;
  explicit Constant(float l) : level(l) {}
  void AddFrames(float* stereo, uint32_t count) override {
    for (uint32_t i = 0; i < 2 * count; ++i) stereo[i] += level;
  }
};

// Counts the frames it added: 1, 2, 3, ... on both channels.
struct Ramp : ISoundProvider {
  float next = 1.0f;
  void AddFrames(float* stereo, uint32_t count) override {
    for (uint32_t i = 0; i < count; ++i) {
      stereo[2 * i] += next;
      stereo[2 * i + 1] += next;
      next += 1.0f;
    }
  }
};

struct Recorder : IAudioRecorder {
  std::vector<float> frames;
  void Record(const float* stereo, uint32_t count) override { frames.insert(frames.end(), stereo, stereo + 2 * count); }
};

class SoundMixerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    beep_.Start();
    mixer_.SetBeep(&beep_);
    mixer_.SetRecorder(&recorder_);
  }
  // A tone of 1000 counts at pitch 20 (38 half-periods of 51.3 samples: 1950 samples).
  void StartShortBeep() { beep_.StartBeep({20, 200, 0xFF, 0xFF, 0xE8, 0x03, 0x00, 0}); }
  // Renders blocks until the beep ends; returns the frames it took.
  uint64_t FramesUntilQuiet(bool paused = false) {
    const uint64_t start = mixer_.FramesRendered();
    for (int i = 0; i < 100 && beep_.BeepSounding(); ++i) mixer_.Render(100, paused);
    return mixer_.FramesRendered() - start;
  }

  CBeepRandom random_;
  CBeepSound beep_{random_};
  CSoundMixer mixer_;
  Recorder recorder_;
};

TEST_F(SoundMixerTest, BeepWritesTheBlockAndProvidersAddInOrder) {
  Constant quarter(0.25f);
  Constant eighth(0.125f);
  mixer_.AddProvider(&quarter);
  mixer_.AddProvider(&eighth);
  // Blocks are rendered into the same memory each time: added on top of the last block, the
  // levels would grow.
  for (int i = 0; i < 3; ++i) mixer_.Render(200, false);
  for (float sample : recorder_.frames) ASSERT_EQ(sample, 0.375f);
  mixer_.RemoveProvider(&eighth);
  recorder_.frames.clear();
  StartShortBeep();
  mixer_.Render(1000, false);
  bool beepHeard = false;
  for (float sample : recorder_.frames) beepHeard = beepHeard || std::fabs(sample - 0.25f) > 0.01f;
  EXPECT_TRUE(beepHeard);
}

TEST_F(SoundMixerTest, SoundOffSilencesButTheBeepEndsOnTime) {
  StartShortBeep();
  EXPECT_TRUE(beep_.BeepSounding());
  const uint64_t heard = FramesUntilQuiet();
  EXPECT_EQ(heard, 2000u);  // the block of 100 in which sample 1950 lies ends it
  mixer_.SetSoundOn(false);
  StartShortBeep();
  recorder_.frames.clear();
  EXPECT_EQ(FramesUntilQuiet(), heard);
  for (float sample : recorder_.frames) ASSERT_EQ(sample, 0.0f);
}

TEST_F(SoundMixerTest, PausedSilenceHoldsTheBeepWhereItWas) {
  Constant quarter(0.25f);
  mixer_.AddProvider(&quarter);
  StartShortBeep();
  mixer_.Render(1000, false);
  recorder_.frames.clear();
  mixer_.Render(50000, true);
  for (float sample : recorder_.frames) ASSERT_EQ(sample, 0.0f);
  EXPECT_TRUE(beep_.BeepSounding());
  EXPECT_EQ(FramesUntilQuiet(), 1000u);  // the rest of the 2000
}

TEST_F(SoundMixerTest, MicrodriveProviderIsHeardOnlyWithItsSetting) {
  Constant motor(0.5f);
  mixer_.AddProvider(&motor, CSoundMixer::Gate::MicrodriveSound);
  mixer_.Render(10, false);
  mixer_.SetMicrodriveSoundOn(true);
  mixer_.Render(10, false);
  EXPECT_EQ(recorder_.frames[0], 0.0f);
  EXPECT_EQ(recorder_.frames[20], 0.5f);
}

TEST_F(SoundMixerTest, EmulatedTimeGivesWholeFramesAndCarriesFractions) {
  mixer_.RenderMilliseconds(20, false);
  EXPECT_EQ(mixer_.FramesRendered(), 882u);
  for (int i = 0; i < 7; ++i) mixer_.RenderMilliseconds(1, false);  // 308.7 frames
  EXPECT_EQ(mixer_.FramesRendered(), 882u + 308u);
  for (int i = 0; i < 3; ++i) mixer_.RenderMilliseconds(1, false);
  EXPECT_EQ(mixer_.FramesRendered(), 882u + 441u);
  mixer_.RenderMilliseconds(1000, true);  // long ticks are cut into blocks
  EXPECT_EQ(mixer_.FramesRendered(), 882u + 441u + 44100u);
}

TEST_F(SoundMixerTest, StreamWaitsForAMarginKeepsOrderAndCatchesUp) {
  Ramp ramp;
  mixer_.AddProvider(&ramp);
  std::vector<float> out(2 * 512);
  // Not enough gathered: silence, and nothing is taken.
  mixer_.Render(1000, false);
  mixer_.RenderBlock(out.data(), 512);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(mixer_.BufferedFrames(), 1000u);
  // With the margin there, the frames come in order from the first.
  mixer_.Render(2000, false);
  mixer_.RenderBlock(out.data(), 512);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[2 * 511 + 1], 512.0f);
  // Far too much gathered (the host stalled): the oldest are skipped down to the margin.
  mixer_.Render(12000, false);
  mixer_.RenderBlock(out.data(), 512);
  EXPECT_EQ(mixer_.BufferedFrames(), CSoundMixer::kPrimeFrames);
  EXPECT_EQ(out[2 * 511], 15000.0f - CSoundMixer::kPrimeFrames);
  // Running dry pads with silence and waits for the margin again.
  mixer_.RenderBlock(out.data(), 512);
  mixer_.RenderBlock(out.data(), 512);
  mixer_.RenderBlock(out.data(), 512);
  mixer_.RenderBlock(out.data(), 512);
  EXPECT_EQ(out[2 * 511], 0.0f);
  EXPECT_GT(mixer_.PaddedFrames(), 0u);
}

TEST_F(SoundMixerTest, NobodyReadingNeverHoldsTheEmulationUp) {
  // Ten seconds of emulated time without an audio device: the ring fills, the rest is dropped.
  for (int tick = 0; tick < 500; ++tick) mixer_.RenderMilliseconds(20, false);
  EXPECT_EQ(mixer_.FramesRendered(), 10u * 44100u);
  EXPECT_EQ(mixer_.BufferedFrames(), CSoundMixer::kRingFrames);
  EXPECT_EQ(mixer_.DroppedFrames(), 10u * 44100u - CSoundMixer::kRingFrames);
  EXPECT_EQ(recorder_.frames.size(), 2u * 10u * 44100u);  // the recorder has it all
}

TEST_F(SoundMixerTest, AudioThreadReadsWhileTheEmulationRenders) {
  Ramp ramp;
  mixer_.AddProvider(&ramp);
  mixer_.SetRecorder(nullptr);
  std::atomic<bool> done{false};
  std::atomic<bool> ordered{true};
  std::atomic<int> heard{0};
  std::thread audio([&] {
    std::vector<float> out(2 * 256);
    float last = 0.0f;
    while (!done.load()) {
      mixer_.RenderBlock(out.data(), 256);
      for (uint32_t i = 0; i < 256; ++i) {
        const float v = out[2 * i];
        if (v == 0.0f) continue;  // silence between underruns
        if (v <= last) ordered = false;
        ++heard;
        last = v;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  for (int tick = 0; tick < 500; ++tick) {
    mixer_.RenderMilliseconds(20, false);
    if (tick % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  done = true;
  audio.join();
  EXPECT_TRUE(ordered.load());  // skipped and padded, but never out of order
  EXPECT_GT(heard.load(), 44100);
}

}  // namespace
}  // namespace tarvel

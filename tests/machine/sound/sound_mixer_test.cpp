// The mixer: the beep writes each block and the providers add to it; "Sound" off silences the
// output while the beep still advances; pausing silences it and holds the beep; emulated time
// gives 44100 frames a second; the stream the audio output reads waits for a margin, keeps its
// order, catches up when too much gathered, stays short against a timer that runs ahead of or
// behind the device, widens its margin after running dry, and nobody reading it never holds
// the emulation up.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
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

// The window's timer and the device's clock drift apart: ticks of 882 frames against device
// reads of a fixed block, on one clock counted in device frames, for a minute. After the first
// seconds the stream never runs dry, its low point (just before a tick) stays between zero and
// a little above the margin, and the frames come in order; what is skipped or held to get
// there is a small fraction.
TEST_F(SoundMixerTest, SteadyStreamStaysShortWhateverTheClocksDo) {
  struct Case {
    const char* name;
    int driftPpm;  // how much faster the timer runs than the device's clock
    uint32_t block;
  };
  const Case cases[] = {
      {"in step", 0, 512},         {"timer ahead", 1000, 512},        {"timer behind", -1000, 512},
      {"large blocks", 0, 1024},   {"large blocks, behind", -1000, 1024}, {"small blocks, ahead", 1000, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSoundMixer mixer;
    Ramp ramp;
    mixer.AddProvider(&ramp);
    std::vector<float> out(2 * static_cast<size_t>(c.block));
    const double tickEvery = 882.0 / (1.0 + c.driftPpm * 1e-6);
    double nextTick = 0;
    uint64_t clock = 0;
    int64_t lowest = INT64_MAX, highest = 0;
    float last = 0;
    bool ordered = true;
    while (clock < 60u * 44100u) {
      for (; nextTick <= static_cast<double>(clock); nextTick += tickEvery) mixer.RenderMilliseconds(20, false);
      mixer.RenderBlock(out.data(), c.block);
      for (uint32_t i = 0; i < c.block; ++i) {
        const float v = out[2 * i];
        if (v == 0.0f) continue;  // gathering at the start
        ordered = ordered && v >= last && out[2 * i + 1] == v;
        last = v;
      }
      clock += c.block;
      if (clock >= 5u * 44100u) {
        const int64_t left = mixer.BufferedFrames();
        // What is left when a tick arrives before the next read is a low point.
        if (nextTick <= static_cast<double>(clock)) lowest = std::min(lowest, left);
        highest = std::max(highest, left);
      }
    }
    EXPECT_EQ(mixer.Underruns(), 0u);
    EXPECT_TRUE(ordered);
    EXPECT_GE(lowest, 0);
    EXPECT_LE(lowest, static_cast<int64_t>(mixer.MarginFrames() + CSoundMixer::kSurplusFrames));
    // Never more than a tick above the low point's ceiling: some 30 ms with the device buffer.
    EXPECT_LE(highest, static_cast<int64_t>(mixer.MarginFrames() + CSoundMixer::kSurplusFrames + 882 + c.block));
    EXPECT_LT(mixer.DroppedFrames() + mixer.HeldFrames(), 44100u / 5);
  }
}

// Running dry while playing: the block is padded with silence, the margin widens a step (up to
// its limit), and the reader gathers again before it plays on from the next frame.
TEST_F(SoundMixerTest, RunningDryWidensTheMarginAndGathersAgain) {
  Ramp ramp;
  mixer_.AddProvider(&ramp);
  std::vector<float> out(2 * 512);
  EXPECT_EQ(mixer_.MarginFrames(), CSoundMixer::kMarginFrames);
  mixer_.Render(512 + CSoundMixer::kPrimeFrames, false);
  float next = 1.0f;
  for (uint32_t margin = CSoundMixer::kMarginFrames + CSoundMixer::kMarginStep; margin <= CSoundMixer::kMaxMarginFrames + CSoundMixer::kMarginStep; margin += CSoundMixer::kMarginStep) {
    // Play everything there is, then one block more than there is.
    while (mixer_.BufferedFrames() >= 512) {
      mixer_.RenderBlock(out.data(), 512);
      ASSERT_EQ(out[0], next);
      next += 512.0f;
    }
    const uint64_t underruns = mixer_.Underruns();
    const uint32_t left = mixer_.BufferedFrames();
    mixer_.RenderBlock(out.data(), 512);
    EXPECT_EQ(mixer_.Underruns(), underruns + 1);
    EXPECT_EQ(out[2 * (left - 1)], next + static_cast<float>(left) - 1.0f);
    EXPECT_EQ(out[2 * left], 0.0f);
    next += static_cast<float>(left);
    EXPECT_EQ(mixer_.MarginFrames(), std::min(margin, CSoundMixer::kMaxMarginFrames));
    // Gathering: silence until enough is there again, then the next frame.
    mixer_.Render(512, false);
    mixer_.RenderBlock(out.data(), 512);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(mixer_.BufferedFrames(), 512u);
    mixer_.Render(CSoundMixer::kPrimeFrames + CSoundMixer::kMaxMarginFrames, false);
    mixer_.RenderBlock(out.data(), 512);
    ASSERT_EQ(out[0], next);
    next += 512.0f;
  }
}

// The low point judged over a window of reads: well above the margin, the oldest surplus is
// skipped (the stream goes on in order, as much shorter as was skipped); close to zero, the
// last frame is held at the start of the next blocks and the ring keeps what it had.
TEST_F(SoundMixerTest, LowPointIsSteeredToTheMargin) {
  Ramp ramp;
  mixer_.AddProvider(&ramp);
  constexpr uint32_t kBlock = 441;
  std::vector<float> out(2 * kBlock);
  const uint32_t reads = CSoundMixer::kWindowFrames / kBlock;  // one window
  // Surplus: the producer keeps kPrimeFrames beyond each read for a whole window.
  mixer_.Render(kBlock + CSoundMixer::kPrimeFrames, false);
  for (uint32_t r = 0; r < reads - 1; ++r) {
    mixer_.RenderBlock(out.data(), kBlock);
    mixer_.Render(kBlock, false);
  }
  ASSERT_EQ(mixer_.BufferedFrames(), kBlock + CSoundMixer::kPrimeFrames);
  EXPECT_EQ(mixer_.DroppedFrames(), 0u);
  const float before = out[2 * (kBlock - 1)];
  mixer_.RenderBlock(out.data(), kBlock);  // the window ends
  EXPECT_EQ(mixer_.DroppedFrames(), CSoundMixer::kPrimeFrames - CSoundMixer::kMarginFrames);
  EXPECT_EQ(mixer_.BufferedFrames(), CSoundMixer::kMarginFrames);
  EXPECT_EQ(out[0], before + 1.0f);
  // Short: the producer gives exactly what is read and 20 frames are left after each read.
  mixer_.Render(kBlock - CSoundMixer::kMarginFrames + 20, false);
  for (uint32_t r = 0; r < reads; ++r) {
    mixer_.RenderBlock(out.data(), kBlock);
    ASSERT_EQ(mixer_.BufferedFrames(), 20u);
    mixer_.Render(kBlock, false);
  }
  EXPECT_EQ(mixer_.Underruns(), 0u);
  EXPECT_EQ(mixer_.HeldFrames(), 0u);
  const float lastHeard = out[2 * (kBlock - 1)];
  const uint32_t left = mixer_.BufferedFrames();
  mixer_.Render(kBlock, false);
  mixer_.RenderBlock(out.data(), kBlock);
  const uint32_t hold = CSoundMixer::kMarginFrames - 20;
  EXPECT_EQ(mixer_.HeldFrames(), hold);
  for (uint32_t i = 0; i < hold; ++i) ASSERT_EQ(out[2 * i], lastHeard) << i;
  EXPECT_EQ(out[2 * hold], lastHeard + 1.0f);
  EXPECT_EQ(mixer_.BufferedFrames(), left + hold);
  EXPECT_EQ(mixer_.Underruns(), 0u);
}

// The audio thread reads while the emulation renders, with no clock involved: the emulation
// renders a tick whenever the ring has room for it, the reader reads as fast as it can, and
// both stop once the reader has heard frame 220500 (the ring has wrapped a dozen times). The
// frames come in order with their two channels together; a frame is repeated only where the
// reader says it held one, and one is missing only where it says it dropped one.
TEST_F(SoundMixerTest, AudioThreadReadsWhileTheEmulationRenders) {
  constexpr uint32_t kFrames = 5 * 44100;
  Ramp ramp;
  mixer_.AddProvider(&ramp);
  mixer_.SetRecorder(nullptr);
  std::atomic<bool> done{false};
  bool ordered = true;
  uint64_t distinct = 0, repeated = 0;
  float last = 0.0f;
  std::thread audio([&] {
    std::vector<float> out(2 * 256);
    while (last < static_cast<float>(kFrames)) {
      mixer_.RenderBlock(out.data(), 256);
      bool silent = true;
      for (uint32_t i = 0; i < 256; ++i) {
        const float v = out[2 * i];
        if (v == 0.0f) continue;  // gathering
        silent = false;
        if (v < last || out[2 * i + 1] != v) ordered = false;
        (v == last ? repeated : distinct) += 1;
        last = v;
      }
      if (silent) std::this_thread::yield();
    }
    done = true;
  });
  while (!done.load()) {
    if (mixer_.BufferedFrames() < CSoundMixer::kMaximumFrames / 2) {
      mixer_.RenderMilliseconds(20, false);
    } else {
      std::this_thread::yield();
    }
  }
  audio.join();
  EXPECT_TRUE(ordered);
  EXPECT_EQ(repeated, mixer_.HeldFrames());
  EXPECT_LE(static_cast<uint64_t>(last) - distinct, mixer_.DroppedFrames());
  EXPECT_GT(distinct, kFrames / 2);
}

}  // namespace
}  // namespace tarvel

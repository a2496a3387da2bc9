// Sound from real ROMs: SuperBASIC's BEEP reaches the beeper through the IPC, the machine renders
// it in emulated time, and what it wrote has the pitch and the length that the IPC's sound
// routine gives those parameters; QDOS sees the beep end (BEEPING) when its duration is over,
// whether or not an audio device drains the stream, and with "Sound" off too. QSound's registers
// written from SuperBASIC through its I/O page reach the AY chip and sound; frames that QL code
// queues through the QLSSS stub play at 44100 Hz.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/shared_material.h"
#include "cpu/memory.h"
#include "machine/sound/sampled_sound.h"
#include "machine/booted_machine_fixture.h"
#include "machine/ql_machine.h"

namespace tarvel {
namespace {

struct MemoryRecorder : IAudioRecorder {
  std::vector<float> left;
  void Record(const float* stereo, uint32_t count) override {
    for (uint32_t i = 0; i < count; ++i) left.push_back(stereo[2 * i]);
  }
};

// The fundamental of a periodic stretch, from its autocorrelation: the shortest lag whose
// correlation comes close to the best (the speaker filter makes the harmonics louder than the
// fundamental, so counting zero crossings would find them instead).
double FundamentalHz(const std::vector<float>& samples, size_t from, size_t length) {
  constexpr size_t kMinLag = 8;
  constexpr size_t kMaxLag = 1200;
  std::vector<double> correlation(kMaxLag + 2, 0.0);
  for (size_t lag = kMinLag; lag <= kMaxLag + 1; ++lag) {
    double sum = 0.0, a = 0.0, b = 0.0;
    for (size_t i = from; i < from + length; ++i) {
      sum += double(samples[i]) * samples[i + lag];
      a += double(samples[i]) * samples[i];
      b += double(samples[i + lag]) * samples[i + lag];
    }
    correlation[lag] = a > 0 && b > 0 ? sum / std::sqrt(a * b) : 0.0;
  }
  const double best = *std::max_element(correlation.begin() + kMinLag, correlation.begin() + kMaxLag + 1);
  for (size_t lag = kMinLag + 1; lag <= kMaxLag; ++lag) {
    if (correlation[lag] >= 0.9 * best && correlation[lag] >= correlation[lag - 1] &&
        correlation[lag] >= correlation[lag + 1]) {
      // A parabola through the peak and its neighbours places it between samples.
      const double l = correlation[lag - 1], c = correlation[lag], r = correlation[lag + 1];
      const double denominator = l - 2 * c + r;
      const double offset = denominator != 0 ? 0.5 * (l - r) / denominator : 0.0;
      return 44100.0 / (static_cast<double>(lag) + offset);
    }
  }
  return 0.0;
}

// Where the sound starts and ends (first and last sample beyond a small level).
bool SoundSpan(const std::vector<float>& samples, size_t& first, size_t& last) {
  constexpr float kAudible = 0.01f;
  auto loud = [](float s) { return std::fabs(s) > kAudible; };
  const auto begin = std::find_if(samples.begin(), samples.end(), loud);
  if (begin == samples.end()) return false;
  const auto end = std::find_if(samples.rbegin(), samples.rend(), loud);
  first = static_cast<size_t>(begin - samples.begin());
  last = static_cast<size_t>(samples.rend() - end) - 1;
  return true;
}

// BEEPING went on once and off again before the trace ended (QDOS notices the beep at its next
// poll of the IPC's status, so the first entry may still be 0).
bool OneStretch(const std::vector<uint8_t>& trace) {
  const auto on = std::find(trace.begin(), trace.end(), 1);
  const auto off = std::find(on, trace.end(), 0);
  return on != trace.end() && off != trace.end() && std::find(off, trace.end(), 1) == trace.end();
}

class SoundRomTest : public test::BootedMachineTest {
 protected:
  // Screen memory at the bottom of the display, where the test's program leaves BEEPING.
  static constexpr uint32_t kBeepingTrace = 163000;
  static constexpr int kTraceLength = 100;

  struct Run {
    std::vector<float> sound;           // left channel, as rendered
    std::vector<uint8_t> qlBeeping;     // BEEPING as the QL saw it, once a frame
    bool soundingAtEnd = true;          // the IPC still reported the beep after the last frame
  };

  enum class Listener { None, Device, SoundOff };

  // Boots the ROM and types the line at the prompt; then runs the frames. A device drains the
  // stream as the audio output would, a tick's frames at a time.
  Run Play(const char* rom, const std::string& line, int frames, Listener listener, Speed speed = Speed::Ql) {
    Run run;
    config_.Speed = static_cast<uint32_t>(speed);
    const std::filesystem::path path = test::SharedPath(rom);
    config_.MainRom.Set(path.c_str(), true);
    config_.Sound = listener != Listener::SoundOff;
    CQlMachine ql(config_);
    MemoryRecorder recorder;
    ql.SoundMixer().SetRecorder(&recorder);
    EXPECT_EQ(ql.Start(), 0);
    for (int i = 0; i < 500 && ql.Stats().firstInputWaitFrame == 0; ++i) EXPECT_TRUE(ql.RunFrame());
    std::string error;
    EXPECT_TRUE(ql.TypeScript(line + "{ENTER}", error)) << error;
    std::vector<float> device(2 * 882);
    // The line is typed first (the frames count from its ENTER).
    for (int i = 0; i < 3000 && ql.Typing(); ++i) {
      EXPECT_TRUE(ql.RunFrame());
      if (listener == Listener::Device) ql.AudioSource().RenderBlock(device.data(), 882);
    }
    for (int i = 0; i < frames; ++i) {
      if (!ql.RunFrame()) {
        ADD_FAILURE() << "session ended at frame " << i;
        break;
      }
      if (listener == Listener::Device) ql.AudioSource().RenderBlock(device.data(), 882);
    }
    run.soundingAtEnd = ql.Sound().IpcSound().BeepSounding();
    for (int i = 1; i <= kTraceLength; ++i) run.qlBeeping.push_back(Bus.Base[kBeepingTrace + i]);
    ql.Stop();
    ql.SoundMixer().SetRecorder(nullptr);
    run.sound = std::move(recorder.left);
    return run;
  }

  // The QL's BEEPING, polled once a frame by the line after the BEEP.
  static std::string Traced(const std::string& beep) {
    return beep + ":FOR i=1 TO " + std::to_string(kTraceLength) + ":POKE " + std::to_string(kBeepingTrace) +
           "+i,BEEPING:PAUSE 1";
  }
};

// BEEP 20000,10: SuperBASIC sends pitch 11 for both pitches, interval 0, duration 20000. Every
// pass is then an interval pass that bounces at pitch 1 (267 + 20 cycles), a half-period of
// 287 x 0.060136363 + 1.1738619 + 11 x 1.9243636 = 39.601 samples: 556.8 Hz. The passes count
// 13, then 17 each, so the 1177th reaches 20000 and 1176 half-periods sound: 46571 samples,
// 1.056 s.
TEST_F(SoundRomTest, BeepHasItsPitchAndLengthAndBeepingEndsWithIt) {
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/js.rom"));
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/minerva198a1.rom"));
  // At "QL" speed the ROM talks to the IPC bit by bit and the IPC's timing model follows the
  // beep; at the faster speeds the patched ROM hands whole commands over.
  struct Case {
    const char* rom;
    Listener listener;
    Speed speed;
  };
  const Case cases[] = {
      {"roms/js.rom", Listener::None, Speed::Ql},
      {"roms/js.rom", Listener::Device, Speed::Ql},
      {"roms/js.rom", Listener::SoundOff, Speed::Ql},
      {"roms/minerva198a1.rom", Listener::Device, Speed::GoldCard},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rom) + " listener " + std::to_string(static_cast<int>(c.listener)) + " speed " +
                 std::to_string(static_cast<int>(c.speed)));
    const Run run = Play(c.rom, Traced("BEEP 20000,10"), 120, c.listener, c.speed);

    // QDOS saw the beep for its length (frames of 20 ms) and then saw it end.
    const int beeping = static_cast<int>(std::count(run.qlBeeping.begin(), run.qlBeeping.end(), 1));
    EXPECT_GE(beeping, 50);
    EXPECT_LE(beeping, 56);
    EXPECT_TRUE(OneStretch(run.qlBeeping));
    EXPECT_FALSE(run.soundingAtEnd);  // the IPC's status no longer reports it


    size_t first = 0, last = 0;
    if (c.listener == Listener::SoundOff) {
      EXPECT_FALSE(SoundSpan(run.sound, first, last)) << "sound off, yet something sounded";
      continue;
    }
    ASSERT_TRUE(SoundSpan(run.sound, first, last));
    // The length: the speaker rings on for a moment after the line stops.
    const double seconds = static_cast<double>(last - first) / 44100.0;
    EXPECT_NEAR(seconds, 46571 / 44100.0, 0.01);
    EXPECT_NEAR(FundamentalHz(run.sound, first + 4410, 22050), 556.8, 556.8 * 0.01);
  }
}

// A sweep: BEEP 20000,10,50,100,2 steps the pitch by 2 every 100 counts between pitch 11 and
// 51 and bounces at the ends; the beep still ends with its duration and QDOS sees it end.
TEST_F(SoundRomTest, SweepWithStepAndWrapEnds) {
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/js.rom"));
  for (const char* beep : {"BEEP 20000,10,50,100,2", "BEEP 20000,10,50,100,2,3"}) {
    SCOPED_TRACE(beep);
    const Run run = Play("roms/js.rom", Traced(beep), 120, Listener::None);
    size_t first = 0, last = 0;
    ASSERT_TRUE(SoundSpan(run.sound, first, last));
    // Lower pitches count faster, so the sweep ends sooner than a tone at pitch 51 and later
    // than one at pitch 11.
    const double seconds = static_cast<double>(last - first) / 44100.0;
    EXPECT_GT(seconds, 0.5);
    EXPECT_LT(seconds, 1.6);
    // The pitch changes: the first and the last tenth of a second differ.
    const double early = FundamentalHz(run.sound, first + 441, 4410);
    const double late = FundamentalHz(run.sound, last - 8820, 4410);
    EXPECT_GT(std::fabs(early - late), 20.0) << early << " " << late;
    const int beeping = static_cast<int>(std::count(run.qlBeeping.begin(), run.qlBeeping.end(), 1));
    EXPECT_NEAR(beeping, seconds * 50, 3);
    EXPECT_TRUE(OneStretch(run.qlBeeping));
  }
}

// BEEP without a duration sounds until killed: BEEP without parameters, 20 frames later, stops
// it at once, and QDOS sees it end.
TEST_F(SoundRomTest, KilledBeepStops) {
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/js.rom"));
  const std::string line = "BEEP 0,30:FOR i=1 TO " + std::to_string(kTraceLength) + ":POKE " +
                           std::to_string(kBeepingTrace) + "+i,BEEPING:PAUSE 1:IF i=20 THEN BEEP";
  const Run run = Play("roms/js.rom", line, 120, Listener::None);
  size_t first = 0, last = 0;
  ASSERT_TRUE(SoundSpan(run.sound, first, last));
  EXPECT_NEAR(static_cast<double>(last - first) / 44100.0, 0.4, 0.05);
  const int beeping = static_cast<int>(std::count(run.qlBeeping.begin(), run.qlBeeping.end(), 1));
  EXPECT_NEAR(beeping, 20, 2);
  EXPECT_TRUE(OneStretch(run.qlBeeping));
  EXPECT_FALSE(run.soundingAtEnd);
}

// QSound: SuperBASIC writes the AY's registers through the card's I/O page (control bytes at
// 0xC0001 and 0xC0003, data at 0xC0000, strobe at 0xC0002: 5 selects a register, 4 writes it).
// Tone A at period 256 (750 kHz / 16 / 256 = 183.1 Hz), only tone A in the mixer, level 15.
TEST_F(SoundRomTest, QSoundRegistersWrittenFromSuperBasicReachTheChipAndSound) {
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/js.rom"));
  config_.Expansion1 = 1;
  config_.Sound = true;
  const std::string line =
      "POKE 786433,4:POKE 786435,4:FOR r=0 TO 8:POKE 786432,r:POKE 786434,5:"
      "POKE 786432,(r=1)+62*(r=7)+15*(r=8):POKE 786434,4";
  config_.MainRom.Set(test::SharedPath("roms/js.rom").c_str(), true);
  config_.Speed = static_cast<uint32_t>(Speed::Ql);
  CQlMachine ql(config_);
  MemoryRecorder recorder;
  ql.SoundMixer().SetRecorder(&recorder);
  ASSERT_EQ(ql.Start(), 0);
  for (int i = 0; i < 500 && ql.Stats().firstInputWaitFrame == 0; ++i) ASSERT_TRUE(ql.RunFrame());
  std::string error;
  ASSERT_TRUE(ql.TypeScript(line + "{ENTER}", error)) << error;
  ASSERT_TRUE(RunUntilInputWait(ql));
  // Half a second of the tone after the line has set it up.
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(ql.RunFrame());
  const CAy8910& chip = ql.Sound().QSound().Chip();
  EXPECT_EQ(chip.ReadRegister(CAy8910::kToneFineA), 0);
  EXPECT_EQ(chip.ReadRegister(CAy8910::kToneCoarseA), 1);
  EXPECT_EQ(chip.ReadRegister(CAy8910::kMixer), 62);
  EXPECT_EQ(chip.ReadRegister(CAy8910::kAmplitudeA), 15);
  ql.Stop();
  ql.SoundMixer().SetRecorder(nullptr);
  const std::vector<float>& sound = recorder.left;
  ASSERT_GT(sound.size(), 22050u);
  EXPECT_NEAR(FundamentalHz(sound, sound.size() - 22050, 17640), 183.1, 183.1 * 0.01);
}

// QLSSS from QL code: after InitROM the stub is in memory, and a routine CALLed from SuperBASIC
// that queues 5000 frames through host call 0xAAE0 at the stub's first entry plays them:
//     MOVE.W #4999,D3
//   L MOVE.B #200,D1      left  (200 - 128) x 0.00625 = 0.45
//     MOVE.B #56,D2       right (56 - 128) x 0.00625 = -0.45
//     JSR $1405A          0xAAE0, RTS
//     DBRA D3,L
//     MOVEQ #0,D0
//     RTS
TEST_F(SoundRomTest, SampledSoundFramesQueuedByQlCodePlay) {
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/js.rom"));
  config_.MainRom.Set(test::SharedPath("roms/js.rom").c_str(), true);
  config_.Speed = static_cast<uint32_t>(Speed::Ql);
  config_.Sound = true;
  config_.SampledSound = true;
  CQlMachine ql(config_);
  struct StereoRecorder : IAudioRecorder {
    std::vector<float> frames;
    void Record(const float* stereo, uint32_t count) override { frames.insert(frames.end(), stereo, stereo + 2 * count); }
  } recorder;
  ql.SoundMixer().SetRecorder(&recorder);
  ASSERT_EQ(ql.Start(), 0);
  for (int i = 0; i < 500 && ql.Stats().firstInputWaitFrame == 0; ++i) ASSERT_TRUE(ql.RunFrame());
  // The stub: "SSSS" and the level-4 autovector on its RTE.
  EXPECT_EQ(LoadBig32(Bus.Base + CSampledSound::kStubQdos), 0x53535353u);
  EXPECT_EQ(LoadBig32(Bus.Base + 0x70), CSampledSound::kStubQdos + 8);
  std::string error;
  ASSERT_TRUE(ql.TypeScript("a=RESPR(64):POKE_L a,909906823:POKE_L a+4,305922248:POKE_L a+8,339476536:"
                            "POKE_L a+12,1320747009:POKE_L a+16,1079661003:POKE_L a+20,-1019904:"
                            "POKE_L a+24,1316290560:CALL a{ENTER}",
                            error))
      << error;
  for (int i = 0; i < 3000 && ql.Typing(); ++i) ASSERT_TRUE(ql.RunFrame());
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(ql.RunFrame());
  EXPECT_EQ(messages_.ExceptionReports(), 0);
  EXPECT_FALSE(ql.Sound().SampledSound().Playing());  // played to the end
  ql.Stop();
  ql.SoundMixer().SetRecorder(nullptr);
  // 5000 frames at 20000 Hz are 11025 at 44100 Hz.
  size_t played = 0;
  for (size_t i = 0; i + 1 < recorder.frames.size(); i += 2) {
    if (std::fabs(recorder.frames[i] - 0.45f) < 0.01f && std::fabs(recorder.frames[i + 1] + 0.45f) < 0.01f) ++played;
  }
  EXPECT_NEAR(static_cast<double>(played), 11025.0, 20.0);
}

}  // namespace
}  // namespace tarvel

// The audio thread and the emulation together: a QL boots and runs on this thread while the
// audio output pulls the machine's sound stream on SDL's audio thread (the dummy driver, so no
// sound card is needed), with a BEEP, QSound register writes from QL code and from the host
// side, the microdrive motor starting and stopping, and the window's sound switches changing
// under it. Built with ThreadSanitizer by scripts/test (TARVEL_TSAN_TEST), where any data race
// between the two threads ends the run with a report; in the ordinary builds it runs under the
// address checks like every other test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/shared_material.h"
#include "machine/booted_machine_fixture.h"
#include "machine/sound/mdv_sound.h"
#include "machine/ql_machine.h"
#include "platform/sdl_audio.h"

namespace tarvel {
namespace {

// Keeps the loudest sample the machine rendered in emulated time (emulation thread).
struct PeakRecorder : IAudioRecorder {
  float peak = 0;
  uint64_t frames = 0;
  void Record(const float* stereo, uint32_t count) override {
    for (uint32_t i = 0; i < 2 * count; ++i) peak = std::max(peak, std::abs(stereo[i]));
    frames += count;
  }
};

class AudioThreadsTest : public test::BootedMachineTest {
 protected:
  void SetUp() override {
    BootedMachineTest::SetUp();
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
  void TearDown() override {
    ::unsetenv("SDL_AUDIODRIVER");
    BootedMachineTest::TearDown();
  }

  // Runs frames until the QL waits for a key, then a few more; false if it never does.
  static bool RunUntilPrompt(CQlMachine& ql, int limit) {
    const uint64_t before = ql.Stats().frames;
    for (int frame = 0; frame < limit; ++frame) {
      if (!ql.RunFrame()) return false;
      if (ql.Stats().firstInputWaitFrame > before && !ql.Typing()) return true;
    }
    return false;
  }
};

TEST_F(AudioThreadsTest, MachineRunsWhileTheAudioThreadPulls) {
  const std::filesystem::path rom = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(rom);
  config_.MainRom.Set(rom.c_str(), true);
  config_.Sound = true;
  config_.MdvSound = true;
  config_.Expansion1 = 1;  // QSound
  // At the speed of a real QL a frame is some 20000 instructions: enough to overlap the audio
  // thread many times over, and quick under the thread checks.
  config_.Speed = 1;

  CQlMachine ql(config_);
  PeakRecorder recorder;
  ql.SoundMixer().SetRecorder(&recorder);
  CMdvSound motor;
  motor.SetEnabled(true);
  ql.SoundMixer().AddProvider(&motor, CSoundMixer::Gate::MicrodriveSound);
  ASSERT_EQ(ql.Start(), 0);

  CSdlAudio audio(&ql.AudioSource());
  ASSERT_EQ(audio.Start(), 0);
  ASSERT_TRUE(audio.IsOpen()) << "the dummy audio driver did not open";

  ASSERT_TRUE(RunUntilPrompt(ql, 3000));
  // The beeper sounds, QL code writes the QSound card's registers (channel A to full level)
  // while the host side writes the chip too, the motor starts and stops, and the window's
  // switches change.
  std::string error;
  ASSERT_TRUE(ql.TypeScript("BEEP 30000,20{ENTER}a=786432:POKE a+1,4:POKE a+3,4:POKE a,8:POKE a+2,5:POKE a,15:POKE a+2,4{ENTER}", error)) << error;
  bool beeped = false;
  int frame = 0;
  for (int after = 0; after < 60 && frame < 2000; ++frame) {
    ASSERT_TRUE(ql.RunFrame());
    if (!ql.Typing()) ++after;
    beeped = beeped || ql.Sound().Beep().BeepSounding();
    if (frame % 7 == 0) ql.Sound().WriteQSound(0xC0003, 4);
    if (frame % 11 == 0) {
      ql.Sound().QSound().Chip().WriteRegister(CAy8910::kToneFineB, static_cast<uint8_t>(frame));
      ql.Sound().QSound().Chip().WriteRegister(CAy8910::kEnvelopeShape, static_cast<uint8_t>(frame & 15));
    }
    if (frame % 40 == 5) motor.MotorOn();
    if (frame % 40 == 30) motor.MotorOff();
    if (frame % 100 == 50) ql.SetMicrodriveSoundOn(false);
    if (frame % 100 == 60) ql.SetMicrodriveSoundOn(true);
    if (frame % 100 == 70) ql.SetSoundOn(false);
    if (frame % 100 == 80) ql.SetSoundOn(true);
    if (frame % 100 == 90) audio.SetSilenced(true);
    if (frame % 100 == 95) audio.SetSilenced(false);
    if (frame % 150 == 149) {
      ASSERT_EQ(audio.Restart(), 0);
    }
    // Now and then let the audio thread catch up, so that both threads really overlap.
    if (frame % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  EXPECT_FALSE(ql.Typing());
  EXPECT_TRUE(beeped);
  EXPECT_EQ(ql.Sound().QSound().Chip().ReadRegister(CAy8910::kAmplitudeA), 15);
  EXPECT_GT(recorder.peak, 0.05f);
  EXPECT_TRUE(ql.Running());
  EXPECT_GT(audio.FramesFromSource(), 0u);

  // The session ends: the stream stops before anything it reads goes away.
  audio.Stop();
  ql.Stop();
}

// The audio output as the machine's last component: each session start opens the device and
// each stop closes it again before the machine lets go of anything; without a device the
// session runs all the same.
TEST_F(AudioThreadsTest, AudioOutputOpensAndClosesWithTheSession) {
  const std::filesystem::path rom = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(rom);
  config_.MainRom.Set(rom.c_str(), true);
  config_.Sound = true;
  config_.Speed = 1;
  for (const char* driver : {"dummy", "nonexistent"}) {
    SCOPED_TRACE(driver);
    ::setenv("SDL_AUDIODRIVER", driver, 1);
    const bool device = std::string(driver) == "dummy";
    CQlMachine ql(config_);
    auto output = std::make_unique<CSdlAudio>(&ql.AudioSource());
    CSdlAudio& audio = *output;
    ql.Machine().SetAudioOutput(std::move(output), nullptr);
    for (int session = 0; session < 2; ++session) {
      ASSERT_EQ(ql.Start(), 0);
      EXPECT_EQ(audio.IsOpen(), device);
      EXPECT_EQ(audio.Available(), device);
      for (int frame = 0; frame < 25; ++frame) ASSERT_TRUE(ql.RunFrame());
      if (device) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (audio.FramesFromSource() == 0 && std::chrono::steady_clock::now() < limit) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_GT(audio.FramesFromSource(), 0u);
      } else {
        EXPECT_EQ(audio.FramesPlayed(), 0u);
      }
      ql.Stop();
      EXPECT_FALSE(audio.IsOpen());
    }
  }
}

// The microdrive motor's commands against a plain thread rendering it as fast as it can: the
// commands cross in one atomic word, and the sound stays the synthesised clip throughout.
TEST(AudioThreadsMotorTest, MotorCommandsCrossToARenderingThread) {
  CMdvSound motor;
  motor.SetEnabled(true);
  std::atomic<bool> done{false};
  std::atomic<uint64_t> blocks{0};
  float peak = 0;
  std::thread renderer([&] {
    std::vector<float> block(2 * 256);
    while (!done.load()) {
      std::fill(block.begin(), block.end(), 0.0f);
      motor.AddFrames(block.data(), 256);
      for (float s : block) peak = std::max(peak, std::abs(s));
      blocks.fetch_add(1);
    }
  });
  for (int i = 0; i < 20000; ++i) {
    (i % 3 == 0) ? motor.MotorOff() : motor.MotorOn();
    if (i % 1000 == 0) motor.StopNow();
    if (i % 5000 == 0) motor.SetEnabled(i % 10000 == 0);
    (void)motor.Sounding();
  }
  motor.SetEnabled(true);
  motor.MotorOn();
  const uint64_t seen = blocks.load();
  while (blocks.load() < seen + 100) std::this_thread::yield();
  done = true;
  renderer.join();
  EXPECT_GT(peak, 0.0f);
  EXPECT_LE(peak, CMdvSound::kClipScale);
}

}  // namespace
}  // namespace tarvel

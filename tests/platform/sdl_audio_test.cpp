// The SDL audio output against SDL's own test drivers: "dummy" plays nowhere, "disk" writes the
// device stream to a file, and a driver name that does not exist stands for a machine with no
// sound device. Each test chooses its driver through SDL_AUDIODRIVER before opening.
#include "platform/sdl_audio.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_log_folder.h"
#include "support/errors.h"
#include "support/log.h"

TARVEL_TEST_LOG_IN_TEMP_FOLDER();

namespace tarvel {
namespace {

using namespace std::chrono_literals;

// Frame n of the stream carries (n + 1) / 65536 on the left and its negative on the right (exact
// in float, never 0), so the file written by the disk driver shows order, channel placement and
// format.
class RampSource : public IAudioSource {
 public:
  void RenderBlock(float* stereo, uint32_t count) override {
    if (retired.load(std::memory_order_relaxed)) calledAfterRetired.store(true);
    for (uint32_t i = 0; i < count; ++i) {
      const float value = static_cast<float>(next_ % 65535 + 1) / 65536.0f;
      stereo[2 * i] = value;
      stereo[2 * i + 1] = -value;
      ++next_;
    }
    frames.fetch_add(count);
    calls.fetch_add(1);
  }
  std::atomic<uint64_t> frames{0};
  std::atomic<uint64_t> calls{0};
  std::atomic<bool> retired{false};
  std::atomic<bool> calledAfterRetired{false};

 private:
  uint64_t next_ = 0;  // audio thread only
};

// Waits (polling) until the condition holds; false after a generous limit, so that a device
// that never plays fails the test instead of hanging it.
bool WaitFor(const std::function<bool()>& condition) {
  const auto limit = std::chrono::steady_clock::now() + 20s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class SdlAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = test::SuiteLogFolder() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(folder_);
    // The disk driver writes in real time unless told otherwise; no delay keeps tests short.
    ::setenv("SDL_DISKAUDIODELAY", "0", 1);
    ::setenv("SDL_DISKAUDIOFILE", RawFile().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("SDL_AUDIODRIVER"); }

  static void UseDriver(const char* name) { ::setenv("SDL_AUDIODRIVER", name, 1); }
  std::filesystem::path RawFile() const { return folder_ / "stream.raw"; }
  std::vector<float> ReadRaw() const {
    const std::string bytes = test::ReadWholeFile(RawFile());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
  }

  std::filesystem::path folder_;
};

class SdlAudioDriverTest : public SdlAudioTest, public ::testing::WithParamInterface<const char*> {};

// With a working driver the device opens, pulls the source from its own thread and, once Stop
// has returned, never calls the source again (so the machine may free what the source reads).
TEST_P(SdlAudioDriverTest, PullsTheSourceUntilStopped) {
  UseDriver(GetParam());
  RampSource source;
  CSdlAudio audio(&source);
  ASSERT_EQ(audio.Start(), 0);
  ASSERT_TRUE(audio.IsOpen());
  EXPECT_TRUE(audio.Available());
  EXPECT_GT(audio.DeviceFrames(), 0);
  EXPECT_FALSE(audio.DeviceLost());
  ASSERT_TRUE(WaitFor([&] { return source.frames.load() >= 8 * CSdlAudio::kBufferFrames; }));
  EXPECT_EQ(audio.Stop(), 0);
  EXPECT_FALSE(audio.IsOpen());
  source.retired = true;
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(source.calledAfterRetired);
  EXPECT_EQ(audio.FramesFromSource(), source.frames.load());
  EXPECT_NE(PendingLogText().find("Audio buffer size: "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Drivers, SdlAudioDriverTest, ::testing::Values("dummy", "disk"),
                         [](const auto& info) { return std::string(info.param); });

// The disk driver records what reached the device: 32-bit float, left then right, in the order
// the source rendered, nothing lost or converted on the way.
TEST_F(SdlAudioTest, DeviceReceivesFloatStereoFramesInOrder) {
  UseDriver("disk");
  RampSource source;
  CSdlAudio audio(&source);
  ASSERT_EQ(audio.Open(), 0);
  const size_t deviceFrames = static_cast<size_t>(audio.DeviceFrames());
  ASSERT_GT(deviceFrames, 0u);
  ASSERT_TRUE(WaitFor([&] { return source.frames.load() >= 4 * CSdlAudio::kBufferFrames; }));
  audio.Close();
  const std::vector<float> samples = ReadRaw();
  ASSERT_EQ(samples.size() % 2, 0u);
  // SDL plays silence while the device is still paused in the moment after opening: whole
  // buffers of it may come first.
  size_t silent = 0;
  while (silent < samples.size() / 2 && samples[2 * silent] == 0.0f && samples[2 * silent + 1] == 0.0f) ++silent;
  EXPECT_EQ(silent % deviceFrames, 0u);
  ASSERT_GE(samples.size() / 2 - silent, 2u * CSdlAudio::kBufferFrames);
  for (size_t frame = 0; frame < samples.size() / 2 - silent; ++frame) {
    const float expected = static_cast<float>(frame % 65535 + 1) / 65536.0f;
    ASSERT_EQ(samples[2 * (silent + frame)], expected) << "left, frame " << frame;
    ASSERT_EQ(samples[2 * (silent + frame) + 1], -expected) << "right, frame " << frame;
  }
}

// No sound device: Start logs why and "Sound not available", returns 0 so the session starts,
// and the source is never asked for anything; reopening fails the same way.
TEST_F(SdlAudioTest, NoDeviceGivesSilenceAndTheMachineRuns) {
  UseDriver("nonexistent");
  RampSource source;
  CSdlAudio audio(&source);
  EXPECT_EQ(audio.Start(), 0);
  EXPECT_FALSE(audio.IsOpen());
  EXPECT_FALSE(audio.Available());
  EXPECT_FALSE(audio.DeviceLost());
  const std::string log = PendingLogText();
  EXPECT_NE(log.find("Error 48F: Unable to initialize the audio subsystem"), std::string::npos) << log;
  EXPECT_NE(log.find("Error 48F: Sound not available"), std::string::npos) << log;
  EXPECT_EQ(audio.Restart(), kHostDeviceNotConnected);
  EXPECT_EQ(audio.RecoverLostDevice(), 0);
  audio.SetSilenced(true);
  audio.SetSource(nullptr);
  EXPECT_EQ(audio.Stop(), 0);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(source.calls.load(), 0u);
  EXPECT_EQ(audio.FramesPlayed(), 0u);
}

// A device that failed can be opened later once a driver exists (the user fixed the sound
// set-up and switched the sound back on).
TEST_F(SdlAudioTest, RestartAfterAFailureOpensTheDevice) {
  UseDriver("nonexistent");
  RampSource source;
  CSdlAudio audio(&source);
  EXPECT_EQ(audio.Start(), 0);
  EXPECT_FALSE(audio.Available());
  UseDriver("dummy");
  EXPECT_EQ(audio.Restart(), 0);
  EXPECT_TRUE(audio.Available());
  EXPECT_TRUE(WaitFor([&] { return source.frames.load() > 0; }));
  // Restarting an open device closes it first and goes on pulling the same source.
  const uint64_t before = source.frames.load();
  EXPECT_EQ(audio.Restart(), 0);
  EXPECT_TRUE(WaitFor([&] { return source.frames.load() > before; }));
  audio.Stop();
}

// Silenced, the device keeps playing zeros without asking the source; unsilenced it pulls again.
TEST_F(SdlAudioTest, SilencedDevicePlaysZerosWithoutTheSource) {
  UseDriver("disk");
  RampSource source;
  CSdlAudio audio(&source);
  audio.SetSilenced(true);
  ASSERT_EQ(audio.Open(), 0);
  EXPECT_TRUE(audio.Silenced());
  ASSERT_TRUE(WaitFor([&] {
    std::error_code error;
    return std::filesystem::file_size(RawFile(), error) >= 4u * 8 * CSdlAudio::kBufferFrames;
  }));
  EXPECT_EQ(source.calls.load(), 0u);
  audio.SetSilenced(false);
  ASSERT_TRUE(WaitFor([&] { return source.frames.load() >= CSdlAudio::kBufferFrames; }));
  audio.Close();
  const std::vector<float> samples = ReadRaw();
  ASSERT_GE(samples.size(), 8u * CSdlAudio::kBufferFrames);
  for (size_t i = 0; i < 8u * CSdlAudio::kBufferFrames; ++i) ASSERT_EQ(samples[i], 0.0f) << i;
}

// Changing the source while the device plays: once SetSource returns, the old source is never
// called again; the new one is, and a published service record does the same.
TEST_F(SdlAudioTest, SwappedSourceIsNeverCalledAfterTheSwap) {
  UseDriver("dummy");
  RampSource first, second, third;
  CSdlAudio audio(&first);
  ASSERT_EQ(audio.Open(), 0);
  for (int round = 0; round < 20; ++round) {
    RampSource& from = round % 2 == 0 ? first : second;
    RampSource& to = round % 2 == 0 ? second : first;
    const uint64_t toBefore = to.frames.load();
    to.retired = false;
    audio.SetSource(&to);
    from.retired = true;
    ASSERT_TRUE(WaitFor([&] { return to.frames.load() > toBefore; }));
  }
  EXPECT_FALSE(first.calledAfterRetired);
  EXPECT_FALSE(second.calledAfterRetired);
  audio.Connect(ServiceRecord{"Other", &first});
  audio.Connect(ServiceRecord{CSdlAudio::kAudioSourceService, &third});
  ASSERT_TRUE(WaitFor([&] { return third.frames.load() > 0; }));
  // No source: the device plays silence.
  audio.SetSource(nullptr);
  const uint64_t played = audio.FramesPlayed();
  const uint64_t fromSource = audio.FramesFromSource();
  ASSERT_TRUE(WaitFor([&] { return audio.FramesPlayed() > played + CSdlAudio::kBufferFrames; }));
  EXPECT_EQ(audio.FramesFromSource(), fromSource);
  audio.Close();
}

// The host takes the device away while it plays (the disk driver's write fails on /dev/full,
// as a device that was unplugged): called as the window's tick does, RecoverLostDevice closes
// it and reopens the default device; while no device opens it keeps trying (quietly after the
// first failure) and reports the error; once one opens the same source plays on into it.
TEST_F(SdlAudioTest, LostDeviceIsReopenedWhenOneIsThereAgain) {
  constexpr const char* kFailure = "Unable to initialize the audio subsystem";
  const int failuresBefore = Count(PendingLogText(), kFailure);
  UseDriver("disk");
  ::setenv("SDL_DISKAUDIOFILE", "/dev/full", 1);
  RampSource source;
  CSdlAudio audio(&source);
  ASSERT_EQ(audio.Open(), 0);
  ASSERT_TRUE(WaitFor([&] { return audio.DeviceLost(); }));
  // No device to be had now.
  UseDriver("nonexistent");
  EXPECT_EQ(audio.RecoverLostDevice(), kHostDeviceNotConnected);
  EXPECT_TRUE(audio.Recovering());
  EXPECT_FALSE(audio.IsOpen());
  EXPECT_FALSE(audio.Available());
  const std::string log = PendingLogText();
  EXPECT_NE(log.find("Audio device lost, reopening"), std::string::npos) << log;
  const int failures = Count(log, kFailure);
  EXPECT_EQ(failures, failuresBefore + 1) << log;
  // The retries say nothing more until one works.
  const uint64_t retryUntil = SDL_GetTicks64() + 2 * CSdlAudio::kRetryMilliseconds + 100;
  while (SDL_GetTicks64() < retryUntil) {
    EXPECT_EQ(audio.RecoverLostDevice(), kHostDeviceNotConnected);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(Count(PendingLogText(), kFailure), failures);
  // A device again: reopened at the next retry, and the source goes on where it was.
  UseDriver("disk");
  ::setenv("SDL_DISKAUDIOFILE", RawFile().c_str(), 1);
  const uint64_t before = source.frames.load();
  ASSERT_TRUE(WaitFor([&] { return audio.RecoverLostDevice() == 0 && !audio.Recovering(); }));
  EXPECT_TRUE(audio.IsOpen());
  EXPECT_TRUE(audio.Available());
  EXPECT_NE(PendingLogText().find("Audio device reopened"), std::string::npos);
  ASSERT_TRUE(WaitFor([&] { return source.frames.load() >= before + 4 * CSdlAudio::kBufferFrames; }));
  audio.Close();
  const std::vector<float> samples = ReadRaw();
  size_t played = 0;
  for (size_t i = 0; i + 1 < samples.size(); i += 2) {
    if (samples[i] == 0.0f) continue;
    EXPECT_EQ(samples[i + 1], -samples[i]);
    ++played;
  }
  EXPECT_GE(played, 2u * CSdlAudio::kBufferFrames);
  // Closed on purpose: nothing is lost and nothing is reopened.
  EXPECT_EQ(audio.RecoverLostDevice(), 0);
  EXPECT_FALSE(audio.IsOpen());
}

}  // namespace
}  // namespace tarvel

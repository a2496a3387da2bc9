#include "platform/sdl_audio.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "support/errors.h"
#include "support/log.h"

namespace tarvel {

namespace {

constexpr uint32_t kBytesPerFrame = 2 * sizeof(float);

// SDL reports failures as text; the log line carries our code and the step with SDL's reason.
int32_t LogStepFailure(int32_t code, const char* step, bool log = true) {
  if (!log) return code;
  const std::string text = std::string(step) + ": " + SDL_GetError();
  LogLine("Error %X: %s", static_cast<uint32_t>(code), text.c_str());
  return code;
}

}  // namespace

CSdlAudio::CSdlAudio(IAudioSource* source) : source_(source) {}

CSdlAudio::~CSdlAudio() { Close(); }

int32_t CSdlAudio::Start() {
  if (int32_t error = Open()) {
    LogLine("Error %X: %s", static_cast<uint32_t>(error), "Sound not available");
  }
  return 0;
}

int32_t CSdlAudio::Stop() {
  Close();
  return 0;
}

void CSdlAudio::Connect(const ServiceRecord& record) {
  if (record.name == kAudioSourceService) SetSource(static_cast<IAudioSource*>(record.service));
}

int32_t CSdlAudio::Open() {
  const int32_t error = OpenDevice(true);
  if (error == 0) recovering_ = false;
  return error;
}

int32_t CSdlAudio::OpenDevice(bool logFailure) {
  if (device_ != 0) return 0;
  available_.store(false, std::memory_order_relaxed);
  // The subsystem is counted by SDL: each open initialises it once and each close ends that
  // once, so the window's own use of SDL (joysticks) is not disturbed and a later open picks
  // the audio driver afresh.
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    return LogStepFailure(kHostDeviceNotConnected, "Unable to initialize the audio subsystem", logFailure);
  }
  SDL_AudioSpec wanted{};
  wanted.freq = static_cast<int>(kAudioFrameRate);
  wanted.format = AUDIO_F32SYS;
  wanted.channels = 2;
  wanted.samples = kBufferFrames;
  wanted.callback = &CSdlAudio::Callback;
  wanted.userdata = this;
  // Rate, format and channels are ours; SDL converts for a device that wants others. Only the
  // buffer size may follow the device's preference.
  obtained_ = SDL_AudioSpec{};
  device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained_, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (device_ == 0) {
    const int32_t error = LogStepFailure(kHostDeviceNotConnected, "Unable to open the default audio device", logFailure);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return error;
  }
  const char* driver = SDL_GetCurrentAudioDriver();
  LogLine("Audio buffer size: %d (%s)", obtained_.samples, driver ? driver : "?");
  available_.store(true, std::memory_order_relaxed);
  SDL_PauseAudioDevice(device_, silenced_.load(std::memory_order_relaxed) ? 1 : 0);
  return 0;
}

void CSdlAudio::Close() {
  recovering_ = false;
  if (device_ == 0) return;
  // Stops the device and waits for its thread: the callback has returned for good.
  SDL_CloseAudioDevice(device_);
  device_ = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

int32_t CSdlAudio::Restart() {
  Close();
  return Open();
}

void CSdlAudio::SetSource(IAudioSource* source) {
  if (device_ != 0) SDL_LockAudioDevice(device_);
  source_.store(source, std::memory_order_release);
  if (device_ != 0) SDL_UnlockAudioDevice(device_);
}

void CSdlAudio::SetSilenced(bool silenced) {
  silenced_.store(silenced, std::memory_order_relaxed);
  if (device_ != 0) SDL_PauseAudioDevice(device_, silenced ? 1 : 0);
}

bool CSdlAudio::DeviceLost() const {
  return device_ != 0 && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED;
}

int32_t CSdlAudio::RecoverLostDevice() {
  const uint64_t now = SDL_GetTicks64();
  bool firstAttempt = false;
  if (DeviceLost()) {
    LogLine("Audio device lost, reopening");
    Close();
    recovering_ = true;
    recoveryError_ = 0;
    // At once, unless the device was reopened only just now and died again: then no faster
    // than the retries.
    nextAttempt_ = reopenedAt_ != 0 ? std::max(now, reopenedAt_ + kRetryMilliseconds) : now;
    firstAttempt = true;
  }
  if (!recovering_) return 0;
  if (now < nextAttempt_) return recoveryError_;
  // The first attempt says why it failed; the retries stay quiet until one works.
  recoveryError_ = OpenDevice(firstAttempt);
  if (recoveryError_ == 0) {
    recovering_ = false;
    reopenedAt_ = now;
    LogLine("Audio device reopened");
    return 0;
  }
  nextAttempt_ = now + kRetryMilliseconds;
  return recoveryError_;
}

void CSdlAudio::Callback(void* self, Uint8* stream, int length) {
  if (length <= 0) return;
  static_cast<CSdlAudio*>(self)->Render(reinterpret_cast<float*>(stream),
                                        static_cast<uint32_t>(length) / kBytesPerFrame);
}

void CSdlAudio::Render(float* stereo, uint32_t frames) {
  IAudioSource* source = source_.load(std::memory_order_acquire);
  if (source != nullptr) {
    source->RenderBlock(stereo, frames);
    framesFromSource_.fetch_add(frames, std::memory_order_relaxed);
  } else {
    std::memset(stereo, 0, static_cast<size_t>(frames) * kBytesPerFrame);
  }
  framesPlayed_.fetch_add(frames, std::memory_order_relaxed);
}

}  // namespace tarvel

#pragma once
// The audio output: the host's default sound device through SDL2, pulling 44100 Hz float stereo
// frames from an IAudioSource on SDL's audio thread.
//
// As a machine component it opens the device at session start and closes it at session stop.
// A device that cannot be opened never stops the machine: Start logs the failure and "Sound not
// available" and returns 0, and the emulation runs on in silence (the sources keep their own
// time; nothing waits for the device). A device the host takes away while it plays (unplugged,
// the sound server restarted) is noticed by RecoverLostDevice, which the running window calls
// every tick: it closes the dead device and opens the default one again, retrying until one
// opens, while the emulation runs on.
//
// Threads: SDL calls the render callback on its own thread while the device is open. The source
// pointer and the counters are atomics; SetSource and Close take SDL's device lock, which the
// callback runs under, so that when either returns the callback no longer touches the previous
// source. Close joins the audio thread, so whatever the source reads may be freed once Stop (or
// Close) has returned, and not before.
#include <SDL.h>

#include <atomic>
#include <cstdint>

#include "machine/component.h"
#include "machine/sound/sound_source.h"

namespace tarvel {

class CSdlAudio : public IComponent {
 public:
  // About 12 ms at 44100 Hz: with the mixer's queue (a tick's frames and a small margin) the
  // sound is heard some 30 ms after the emulation made it; long enough for a busy host not to
  // starve the device.
  static constexpr uint16_t kBufferFrames = 512;
  // The service record name under which the machine publishes its IAudioSource (Connect).
  static constexpr const char* kAudioSourceService = "AudioSource";

  explicit CSdlAudio(IAudioSource* source = nullptr);
  ~CSdlAudio() override;
  CSdlAudio(const CSdlAudio&) = delete;
  CSdlAudio& operator=(const CSdlAudio&) = delete;

  // ---- The component ---------------------------------------------------------------------------
  // Opens the device; on failure logs "Sound not available" and still returns 0.
  int32_t Start() override;
  // Closes the device (the audio thread has ended when it returns).
  int32_t Stop() override;
  // A record named kAudioSourceService carries the IAudioSource to pull from.
  void Connect(const ServiceRecord& record) override;
  void Shutdown() override { Close(); }

  // ---- Direct control (the window's menu commands, the debugger) -------------------------------
  // Opens the default device: 0, or the error of the step that failed (logged as
  // "Error %X: %s" with the step). Nothing is done when it is already open.
  int32_t Open();
  void Close();
  // Closes and opens the device again (the sound switched back on, a lost device).
  int32_t Restart();
  // The source to pull from; nullptr renders silence. Safe while the device plays: the
  // previous source is no longer read once this returns.
  void SetSource(IAudioSource* source);
  // Silenced, the device plays silence and the source is not called (the debugger holds the
  // machine); the device stays open.
  void SetSilenced(bool silenced);
  bool Silenced() const { return silenced_.load(std::memory_order_relaxed); }

  // The last attempt to open the device succeeded.
  bool Available() const { return available_.load(std::memory_order_relaxed); }
  bool IsOpen() const { return device_ != 0; }
  // The device was open and the host took it away (unplugged, the sound server went away).
  bool DeviceLost() const;
  // Called regularly while the session runs: a lost device is closed and the default device
  // opened again at once; when that fails it is tried again every kRetryMilliseconds (only the
  // first failure is logged) until it works or the output is closed. Returns 0 when nothing is
  // lost or the device was reopened, otherwise the error of the last attempt.
  int32_t RecoverLostDevice();
  // A lost device waits to be reopened.
  bool Recovering() const { return recovering_; }
  static constexpr uint32_t kRetryMilliseconds = 500;

  // What the open device accepted (valid while open).
  int DeviceFrames() const { return obtained_.samples; }
  // Frames the callback has delivered to the device since construction, and how many of them
  // came from the source.
  uint64_t FramesPlayed() const { return framesPlayed_.load(std::memory_order_relaxed); }
  uint64_t FramesFromSource() const { return framesFromSource_.load(std::memory_order_relaxed); }

 private:
  static void Callback(void* self, Uint8* stream, int length);
  void Render(float* stereo, uint32_t frames);
  int32_t OpenDevice(bool logFailure);

  std::atomic<IAudioSource*> source_;
  std::atomic<bool> silenced_{false};
  std::atomic<bool> available_{false};
  std::atomic<uint64_t> framesPlayed_{0};
  std::atomic<uint64_t> framesFromSource_{0};
  SDL_AudioDeviceID device_ = 0;
  SDL_AudioSpec obtained_{};
  // Main thread: a lost device being reopened, when to try next, and the last attempt's error.
  bool recovering_ = false;
  uint64_t nextAttempt_ = 0;
  uint64_t reopenedAt_ = 0;
  int32_t recoveryError_ = 0;
};

}  // namespace tarvel

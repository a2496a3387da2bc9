#pragma once
// The mixer: every sound source of the machine rendered in emulated time, and the stream that
// the audio output pulls.
//
// The machine renders one block per timer tick, as many frames as the tick's emulated time
// holds at 44100 frames per second (882 at 50 Hz). For each block, in this order: the beep
// renders into it (writing, not adding), then every provider adds its frames (QSound, QLSSS,
// the microdrive motor); whether the beep still sounds becomes IPC status bit 0x02. While the
// emulation is paused the block is silent and no source advances, so a beep resumes where it
// stopped. With "Sound" off the sources still advance (a beep still ends when its duration is
// over) and the block is silenced.
//
// The blocks go to a recorder when one is set (the headless runner's WAV file: exactly what
// emulated time produced) and into a lock-free ring that the audio output drains from its own
// thread through RenderBlock. The host's audio clock and the emulation's timer never run at
// quite the same speed, so the reading side keeps the ring's fill between limits: after running
// dry it waits for a little to gather before playing again (silence meanwhile), and when too
// much has gathered it skips the oldest frames. Without an audio device nothing reads the ring,
// and the machine neither notices nor waits.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "machine/sound/beep_sound.h"
#include "machine/sound/sound_source.h"

namespace tarvel {

// A single-producer, single-consumer ring of stereo frames without locks: the producer
// publishes its write position after storing the frames, the consumer its read position after
// taking them.
class CAudioRing {
 public:
  explicit CAudioRing(uint32_t capacityFrames);

  // Producer: stores up to count frames; returns how many fitted.
  uint32_t Write(const float* stereo, uint32_t count);
  // Consumer: takes up to count frames; returns how many there were.
  uint32_t Read(float* stereo, uint32_t count);
  // Consumer: drops up to count frames.
  uint32_t Skip(uint32_t count);
  uint32_t Buffered() const;
  uint32_t Capacity() const { return capacity_ - 1; }

 private:
  uint32_t capacity_;  // one slot stays free to tell full from empty
  std::unique_ptr<float[]> frames_;
  std::atomic<uint32_t> write_{0};
  std::atomic<uint32_t> read_{0};
};

// Receives every block in emulated time (the headless runner's WAV writer).
class IAudioRecorder {
 public:
  virtual ~IAudioRecorder() = default;
  virtual void Record(const float* stereo, uint32_t count) = 0;
};

class CSoundMixer : public IAudioSource {
 public:
  // Which setting lets a provider be heard.
  enum class Gate {
    Always,
    MicrodriveSound,  // "MdvSound"
  };

  static constexpr uint32_t kRingFrames = 16384;  // about 0.37 s
  // The reading side's fill limits beyond the block it is asked for.
  static constexpr uint32_t kPrimeFrames = 1764;   // two ticks gathered before playing
  static constexpr uint32_t kMaximumFrames = 8820;  // 0.2 s: beyond it the oldest are skipped
  static constexpr uint32_t kMaxBlockFrames = 4096;

  CSoundMixer();

  // ---- Wiring and settings (emulation thread) ----------------------------------------------
  void SetBeep(CBeepSound* beep) { beep_ = beep; }
  void AddProvider(ISoundProvider* provider, Gate gate = Gate::Always);
  void RemoveProvider(ISoundProvider* provider);
  void SetRecorder(IAudioRecorder* recorder) { recorder_ = recorder; }
  // "Sound": off silences the output, the sources still advance.
  void SetSoundOn(bool on) { soundOn_.store(on, std::memory_order_relaxed); }
  bool SoundOn() const { return soundOn_.load(std::memory_order_relaxed); }
  // "MdvSound": the microdrive motor's provider is heard.
  void SetMicrodriveSoundOn(bool on) { microdriveSoundOn_.store(on, std::memory_order_relaxed); }
  bool MicrodriveSoundOn() const { return microdriveSoundOn_.load(std::memory_order_relaxed); }

  // ---- Emulated time (emulation thread) -----------------------------------------------------
  // Renders count frames of emulated time (any count; long blocks are cut) and passes them on.
  void Render(uint32_t count, bool paused);
  // Renders the frames of periodMs milliseconds of emulated time; the fractions of a frame
  // carry over to the next call.
  void RenderMilliseconds(uint32_t periodMs, bool paused);
  // Emulated frames rendered since construction.
  uint64_t FramesRendered() const { return framesRendered_; }

  // ---- Audio thread -------------------------------------------------------------------------
  // IAudioSource: the next count frames of the stream (silence where there are none).
  void RenderBlock(float* stereo, uint32_t count) override;
  // Counters for the statistics: frames the reader padded with silence, and frames dropped
  // (skipped by the reader, or not fitting into the ring).
  uint64_t PaddedFrames() const { return padded_.load(std::memory_order_relaxed); }
  uint64_t DroppedFrames() const { return dropped_.load(std::memory_order_relaxed); }
  uint32_t BufferedFrames() const { return ring_.Buffered(); }

 private:
  struct Provider {
    ISoundProvider* provider;
    Gate gate;
  };

  void RenderOne(float* block, uint32_t count, bool paused);

  CBeepSound* beep_ = nullptr;
  std::vector<Provider> providers_;
  IAudioRecorder* recorder_ = nullptr;
  std::atomic<bool> soundOn_{true};
  std::atomic<bool> microdriveSoundOn_{false};
  std::vector<float> block_;
  uint64_t millisecondFrames_ = 0;  // frames x 1000 not rendered yet
  uint64_t framesRendered_ = 0;

  CAudioRing ring_;
  bool primed_ = false;  // audio thread
  std::atomic<uint64_t> padded_{0};
  std::atomic<uint64_t> dropped_{0};
};

}  // namespace tarvel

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
// thread through RenderBlock. Without an audio device nothing reads the ring, and the machine
// neither notices nor waits.
//
// What sits in the ring is heard late, so the reading side keeps it short. The frames arrive a
// tick's worth at a time, so the fill swings by a whole tick; what matters is its low point,
// just before a tick arrives. The reader watches the least it had left over after each read
// across a window of reads and steers that low point to a margin: a low point well above it
// means the emulation's timer runs ahead of the device's clock (or a burst gathered), and the
// surplus is skipped; a low point close to zero means the timer runs behind, and the last frame
// is held for the shortfall, before the ring runs dry. Running dry anyway (a late tick) pads
// with silence, widens the margin a step and gathers a little again before playing; far too
// much gathered at once (the host stalled) is skipped straight away.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "machine/sound/beep_sound.h"
#include "machine/sound/sound_source.h"

namespace tarvel {

class CStateArchive;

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
  // The low point the reader steers to: it starts at kMarginFrames (4 ms) and each underrun
  // adds kMarginStep, up to kMaxMarginFrames.
  static constexpr uint32_t kMarginFrames = 176;
  static constexpr uint32_t kMarginStep = 176;
  static constexpr uint32_t kMaxMarginFrames = 1764;
  // Reads over which the low point is judged (0.5 s of frames): long enough to span several
  // ticks at 50 or 60 Hz.
  static constexpr uint32_t kWindowFrames = 22050;
  // How far the low point may rise above the margin before the surplus is skipped (2 ms).
  static constexpr uint32_t kSurplusFrames = 88;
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
  // Frames the reader repeated to let the ring fill back up to the margin.
  uint64_t HeldFrames() const { return held_.load(std::memory_order_relaxed); }
  // Times the stream ran dry while playing.
  uint64_t Underruns() const { return underruns_.load(std::memory_order_relaxed); }
  // The low point the reader currently steers to.
  uint32_t MarginFrames() const { return margin_.load(std::memory_order_relaxed); }
  uint32_t BufferedFrames() const { return ring_.Buffered(); }

  // Saves or restores the state a machine state file keeps (see machine/state/state_file.h).
  void StateIo(CStateArchive& ar);

 private:
  struct Provider {
    ISoundProvider* provider;
    Gate gate;
  };

  void RenderOne(float* block, uint32_t count, bool paused);
  // Audio thread: the window's low point is known; skips the surplus or plans a hold.
  void SteerLowPoint();

  CBeepSound* beep_ = nullptr;
  std::vector<Provider> providers_;
  IAudioRecorder* recorder_ = nullptr;
  std::atomic<bool> soundOn_{true};
  std::atomic<bool> microdriveSoundOn_{false};
  std::vector<float> block_;
  uint64_t millisecondFrames_ = 0;  // frames x 1000 not rendered yet
  uint64_t framesRendered_ = 0;

  CAudioRing ring_;
  // Audio thread.
  bool primed_ = false;
  int64_t lowPoint_ = 0;        // least left over after a read in this window
  uint32_t windowRead_ = 0;     // frames read in this window
  uint32_t holdPending_ = 0;    // frames still to hold back
  float lastFrame_[2] = {0.0f, 0.0f};
  std::atomic<uint32_t> margin_{kMarginFrames};
  std::atomic<uint64_t> padded_{0};
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> held_{0};
  std::atomic<uint64_t> underruns_{0};
};

}  // namespace tarvel

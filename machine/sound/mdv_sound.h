#pragma once
// The microdrive motor sounds: a running motor that loops for as long as the motor runs, and a
// spin-down when it stops, added to the sound output in both channels.
//
// The two clips are synthesised here the first time they are needed (nothing is recorded or
// shipped): a motor hum of about 100 Hz with its harmonics, the rumble of the tape transport as
// filtered noise, and a faint tick of the tape passing the head, all from a fixed seed so every
// run sounds the same. The running clip starts with a short spin-up; from then on its sound
// repeats every kLoopLength samples, which is what lets the loop below run seamlessly. The stop
// clip continues the running clip from kFadeStart and winds the motor down to silence. Both are
// scaled by kClipScale, the level of the motor against the QL's own sounds.
//
// Playing: MotorOn starts the running clip at sample 0 unless it already plays and is not
// stopping. The running clip plays to kFadeStart, then cross-fades over kFadeStart..kFadeEnd
// (a quarter cosine out) with the clip kLoopLength samples earlier (a quarter sine in), and
// continues from kLoopRestart = kFadeEnd - kLoopLength. MotorOff stops at once when fewer than
// kMinimumPlayed samples have played; otherwise the running clip plays on until it reaches its
// cross-fade and the stop clip plays from there to its end.
//
// Wiring: the machine's owner adds it to the mixer as a provider gated by "MdvSound"
// (CSoundMixer::Gate::MicrodriveSound) and enables it; the drives call MotorOn on every
// microdrive selection and native drive operation and MotorOff when the motor times out.
//
// Threads: MotorOn, MotorOff, SetEnabled and StopNow come from the emulation thread, AddFrames
// from whichever thread renders (the mixer in emulated time, or an audio thread). The commands
// travel in one atomic word that AddFrames takes as a whole at the start of each block; the play
// state belongs to the rendering thread alone. Nothing locks and no command waits for the
// renderer. The clips are built once and never freed, so no session stop can pull them from
// under a renderer.
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "machine/sound/sound_source.h"

namespace tarvel {

class CStateArchive;

class CMdvSound : public ISoundProvider {
 public:
  static constexpr float kClipScale = 0.078f;
  static constexpr uint32_t kFadeLength = 6000;
  static constexpr double kFadeStep = 0.0002617993877991494;  // a quarter turn in kFadeLength steps
  static constexpr uint32_t kFadeStart = 306000;
  static constexpr uint32_t kFadeEnd = kFadeStart + kFadeLength;  // 312000
  static constexpr uint32_t kLoopLength = 295000;
  static constexpr uint32_t kLoopRestart = kFadeEnd - kLoopLength;  // 17000
  static constexpr uint32_t kMinimumPlayed = 101;

  struct Clips {
    std::vector<float> running;   // kFadeEnd samples, scaled
    std::vector<float> stopping;  // the spin-down, scaled
  };
  // The synthesised clips, built on first call (thread-safe) and kept for the program's life.
  static const Clips& SynthesisedClips();
  // The quarter sine (0 to 1) and quarter cosine (1 to 0) of the cross-fade.
  static const std::array<float, kFadeLength>& FadeIn();
  static const std::array<float, kFadeLength>& FadeOut();

  // ---- Emulation thread ----
  // A drive's motor started (drive selected, or a native drive was used).
  void MotorOn();
  // The motor timeout expired.
  void MotorOff();
  // "MdvSound" and "Sound" both on. Switched off, the sound stops at once and motor starts are
  // silent until it is switched on again.
  void SetEnabled(bool enabled);
  bool Enabled() const { return enabled_.load(std::memory_order_relaxed); }
  // Silence at once without the spin-down (a new session, a machine reset).
  void StopNow();
  // The audio thread played motor sound in its last block.
  bool Sounding() const { return sounding_.load(std::memory_order_relaxed); }

  // ---- Audio thread ----
  void AddFrames(float* stereo, uint32_t count) override;

  // Saves or restores the state a machine state file keeps (see machine/state/state_file.h).
  void StateIo(CStateArchive& ar);

 private:
  enum class Phase : uint8_t { Idle, Running, StopClip };

  void Post(bool motorOn);
  void PrepareClips();
  void ApplyMotorOn();
  void ApplyMotorOff();
  float NextSample(const Clips& clips);

  // The commands not yet taken by the audio thread: bits 0-2 how many (an alternating run of
  // MotorOn and MotorOff, shortened to the same effect when long), bit 3 set when the run
  // begins with MotorOn, bit 4 a StopNow before the run.
  std::atomic<uint32_t> pending_{0};
  std::atomic<bool> enabled_{false};
  std::atomic<bool> sounding_{false};
  std::atomic<const Clips*> clips_{nullptr};

  // Audio thread only.
  Phase phase_ = Phase::Idle;
  bool stopRequested_ = false;
  uint32_t position_ = 0;  // in the running clip, or in the stop clip
  uint32_t played_ = 0;    // samples since MotorOn (saturating)
};

}  // namespace tarvel

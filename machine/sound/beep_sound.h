#pragma once
// The beeper's sound: the IPC's sound routine (ipc_beep.h) turned into a waveform.
//
// Each pass of the routine toggles the speaker line; the time until the next toggle is the
// pass's own cost plus the pitch loop, which at 44100 samples per second comes to
//   cost x 0.060136363 + 1.1738619 + pitch x 1.9243636 samples (pitch 0 counts as 256).
// The line's level (+0.55 or -0.55) goes through the speaker filter sample by sample, and the
// fractions of a sample carry over from one half-period to the next, so the pitch does not
// depend on where blocks begin.
//
// `CBeepSound` is the beeper of a machine: the IPC starts and kills beeps through it (IIpcSound)
// and reads whether one still sounds (IPC status bit 0x02). Its generator exists for one
// session; the component `CSimpleComponent<CBeepSound>` creates it at session start and
// destroys it at session stop. Everything here runs on the emulation thread: the machine
// renders sound in emulated time (sound_mixer.h), so the beep advances whether or not an audio
// device plays it.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "machine/component.h"
#include "machine/chips/ipc.h"
#include "machine/sound/ipc_beep.h"
#include "machine/sound/sound_source.h"

namespace tarvel {

class CStateArchive;

class CBeepGenerator : public ISoundGenerator {
 public:
  static constexpr float kLevel = 0.55f;
  static constexpr double kSamplesPerCycle = 0.060136363;
  static constexpr double kSamplesPerPass = 1.1738619;
  static constexpr double kSamplesPerPitch = 1.9243636;

  // The speaker filter is the QL's unless another is given (a test listens to the raw line).
  explicit CBeepGenerator(CBeepRandom& random, std::unique_ptr<IBFilter> filter = nullptr);

  // Loads a beep: the filter is cleared when asked, the line starts at the given polarity
  // (positive unless negative) and the first half-period starts with the next sample.
  void Start(const std::array<uint8_t, 8>& parameters, int polarity, bool resetFilter);
  void Kill() { beep_.Kill(); }
  bool Sounding() const { return beep_.Sounding(); }

  // ISoundGenerator: writes count frames (the filter's output; its response to silence once
  // the beep is over) and returns whether the beep still sounds.
  bool Render(float* frames, uint32_t count, bool stereo) override;

  // The length in samples of a half-period with this cost and pitch, before the carried
  // fraction.
  static double HalfPeriodSamples(int cost, int pitch);

  const CIpcBeep& Beep() const { return beep_; }

  // Saves or restores the state a machine state file keeps (see machine/state/state_file.h).
  void StateIo(CStateArchive& ar);

 private:
  CIpcBeep beep_;
  std::unique_ptr<IBFilter> filter_;
  uint64_t samplesLeft_ = 0;  // of the current half-period
  double fraction_ = 0.5;
  float level_ = 0.0f;
  bool quiet_ = true;  // the filter has settled on silence: blocks are plain zeros
};

class CBeepSound : public IIpcSound {
 public:
  // The random generator belongs to the program run, not to one session.
  explicit CBeepSound(CBeepRandom& random) : random_(random) {}

  // The session: create and destroy the generator.
  int32_t Start();
  int32_t Stop();

  // IIpcSound (the IPC's commands 10 and 11 and status bit 0x02).
  void StartBeep(const std::array<uint8_t, 8>& parameters) override;
  void KillBeep() override;
  bool BeepSounding() const override { return sounding_.load(std::memory_order_acquire); }

  // The mixer: the generator of this session (nullptr outside a session), and what its last
  // block said about the beep.
  CBeepGenerator* Generator() { return generator_.get(); }
  void SetSounding(bool sounding) { sounding_.store(sounding, std::memory_order_release); }
  // The parameters of the last start-sound command (the debugger and the tests show them).
  const std::array<uint8_t, 8>& LastParameters() const { return lastParameters_; }

  // Saves or restores the state a machine state file keeps (see machine/state/state_file.h).
  void StateIo(CStateArchive& ar);

 private:
  CBeepRandom& random_;
  std::unique_ptr<CBeepGenerator> generator_;
  std::atomic<bool> sounding_{false};
  std::array<uint8_t, 8> lastParameters_{};
};

// A component that starts and stops an object it does not own.
template <class T>
class CSimpleComponent : public IComponent {
 public:
  explicit CSimpleComponent(T& object) : object_(object) {}
  int32_t Start() override { return object_.Start(); }
  int32_t Stop() override { return object_.Stop(); }

 private:
  T& object_;
};

}  // namespace tarvel

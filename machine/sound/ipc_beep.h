#pragma once
// The QL's beeper as the 8049 IPC drives it.
//
// The IPC has no tone generator: its sound routine toggles the speaker line in software, once per
// half-period of a square wave, and the time one pass of that routine takes is what sets the
// pitch. A pass costs a number of IPC cycles that depends on what it had to do (count the
// duration, step the pitch at the end of an interval, bounce or wrap at a pitch limit, draw
// random and fuzzy values), so the "odd" square waves of QL sound follow from the routine's
// cycle costs. `CIpcBeep` keeps the routine's state as the start-sound command (IPC command 10)
// set it and runs one pass per `Step`, returning the pass's cost; the waveform side
// (beep_sound.h) turns the costs and the pitch into half-period lengths in samples. The timing
// model of the IPC (ipc_timing.h) keeps its own copy to know how long the routine keeps the
// IPC busy.
//
// The parameters of command 10, in the order the link carries them:
//   byte 0     pitch 1                  byte 1     pitch 2
//   bytes 2-3  interval (little-endian)  bytes 4-5  duration (little-endian; 0: until killed)
//   byte 6     step (signed, high nibble) and wrap (low nibble)
//   byte 7     bit 7 random on, bits 4-6 its size; bit 3 fuzzy on, bits 0-2 its size
//
// The speaker behind the line is a small loudspeaker driven through a coupling network; the
// band-pass filter `CBandPassFilter` gives the square wave the speaker's muffled sound.
#include <array>
#include <cstdint>

#include "machine/chips/ipc_timing.h"

namespace tarvel {

class CStateArchive;

// The IPC's pseudo-random routine. The 8049 has no multiply instruction, so the routine
// multiplies the high byte of its 16-bit state by a constant with shifts and adds, paying 6
// cycles for every add. One generator serves every beep of a program run; the IPC's RAM holds
// 0xBC18 when it powers up, and the first draw after that still finds its multiplicand's high
// byte clear.
class CBeepRandom {
 public:
  static constexpr uint16_t kInitialState = 0xBC18;
  static constexpr uint16_t kMultiplicand = 0x8D8D;
  static constexpr uint16_t kFirstMultiplicand = 0x008D;
  static constexpr int kAddCost = 6;

  // Draws the next value (the low byte of the new state) and adds the routine's own cost (the
  // multiplication's adds) to cost.
  uint8_t Draw(int& cost);

  uint16_t State() const { return state_; }
  // Sets the state; firstDraw: the next draw is the first after power-up.
  void SetState(uint16_t state, bool firstDraw) {
    state_ = state;
    firstDraw_ = firstDraw;
  }

  // Saves or restores the state a machine state file keeps (see machine/state/state_file.h).
  void StateIo(CStateArchive& ar);

 private:
  uint16_t state_ = kInitialState;
  bool firstDraw_ = true;
};

// A filter applied sample by sample.
class IBFilter {
 public:
  virtual ~IBFilter() = default;
  virtual float Process(float input) = 0;
  virtual void Reset() = 0;
  // The filter's memory has decayed to nothing: its response to silence is silence.
  virtual bool Settled() const = 0;
};

// The speaker circuit: three second-order sections in cascade at 44100 Hz (a low-frequency
// roll-off, a resonance and a high-frequency roll-off), then a gain that brings the band's
// level back to the input's.
class CBandPassFilter : public IBFilter {
 public:
  struct Section {
    double b0, b1, b2, a1, a2;
  };
  static constexpr std::array<Section, 3> kSections = {{
      {2.282768048625976, -4.442791659277333, 2.223138337997892, -1.955246, 0.974225869973},
      {0.070571442490664, -0.052733804686723, 0.010249115464283, -1.834638, 0.873650973402},
      {5.896247797665575, -11.79249559533115, 5.896247797665575, -1.804624, 0.835443543569},
  }};
  static constexpr double kGain = 0.031203786431006;

  float Process(float input) override;
  void Reset() override;
  bool Settled() const override;

  // Saves or restores the state a machine state file keeps (see machine/state/state_file.h).
  void StateIo(CStateArchive& ar);

 private:
  struct Memory {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  };
  std::array<Memory, 3> memory_{};
};

class CIpcBeep : public IBeepTiming {
 public:
  // Cycle costs of one pass of the sound routine.
  static constexpr int kCostUntimed = 139;          // no duration set
  static constexpr int kCostTimed = 194;            // counting a duration
  static constexpr int kIntervalCostUntimed = 212;  // a pass that ends an interval
  static constexpr int kIntervalCostTimed = 267;
  static constexpr int kBounceCost = 20;            // the step changes direction
  static constexpr int kRandomBaseCost = 177;       // plus 4 per bit of the size

  explicit CIpcBeep(CBeepRandom& random) : random_(random) {}

  // IBeepTiming. Start loads the parameters with a positive polarity.
  void Start(const std::array<uint8_t, 8>& parameters) override { Start(parameters, 1); }
  void Kill() override { finished_ = true; }
  bool Sounding() const override { return !finished_; }
  int PitchInUse() const override { return pitchInUse_; }
  bool Fuzzy() const override { return fuzzy_; }
  // One pass of the routine: the duration and interval counts, the pitch step, the polarity
  // toggle, the fuzz. Returns its cost in IPC cycles. Nothing happens once the beep finished.
  int Step() override;

  // Loads the parameters; the output starts positive unless polarity is negative.
  void Start(const std::array<uint8_t, 8>& parameters, int polarity);

  // State, for the waveform and the tests.
  int Polarity() const { return polarity_; }
  int CurrentPitch() const { return currentPitch_; }
  int PitchAfterRandom() const { return pitchAfterRandom_; }
  int StepSize() const { return step_; }
  int WrapCount() const { return wrapCounter_; }

  // Saves or restores the state a machine state file keeps (see machine/state/state_file.h).
  void StateIo(CStateArchive& ar);

 private:
  CBeepRandom& random_;

  int pitch1_ = 0;
  int pitch2_ = 0;
  uint32_t interval_ = 0;
  uint32_t duration_ = 0;
  int step_ = 0;  // -8..7
  int wrap_ = 0;  // 0..15
  bool randomOn_ = false;
  int randomMask_ = 0;
  int randomCost_ = 0;
  bool fuzzy_ = false;
  int fuzzyMask_ = 0;
  int fuzzyCost_ = 0;

  int currentPitch_ = 0;
  int pitchAfterRandom_ = 0;
  int pitchInUse_ = 0;
  uint32_t durationCounter_ = 0;
  uint32_t intervalCounter_ = 0;
  int wrapCounter_ = 0;
  uint32_t increment_ = 0;
  int polarity_ = 1;
  bool finished_ = true;
};

}  // namespace tarvel

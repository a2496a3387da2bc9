#pragma once
// The General Instrument AY-3-8910 programmable sound generator of the QSound expansion, and
// the QSound card's bus interface in front of it.
//
// The chip: three square-wave tone generators, one noise generator (a 17-bit shift register),
// a mixer that gates each channel by its tone and/or the noise, one envelope generator with
// sixteen shapes, and a 4-bit logarithmic amplitude control per channel. The card clocks it at
// 750 kHz. Internally the chip divides its clock by 8 before anything counts, so it is modelled
// as a stream of 93750 chip samples per second: a tone half-period lasts TP chip samples
// (frequency = clock / (16 x TP)), the noise register shifts every 2 x NP chip samples
// (clock / (16 x NP)), and an envelope step lasts 2 x EP chip samples (16 steps per cycle,
// clock / (256 x EP)). A period of 0 counts as 1, as on the chip.
//
// Threads: the emulation thread writes registers, the audio thread renders. Every register is
// an atomic byte, stored by the writer and loaded by the renderer once per chip sample. The two
// writes that also act on the counters (the envelope shape, which restarts the envelope, and a
// chip reset) bump an atomic sequence number after storing the registers; the renderer compares
// it with the number it last saw (acquire) and then restarts its own counters. The counters,
// noise register, envelope position and output filter belong to the renderer alone. Nothing
// locks, and a register write never waits for the audio thread.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tarvel {

class CStateArchive;

class CAy8910 {
 public:
  static constexpr uint32_t kClockHz = 750000;
  static constexpr uint32_t kChipSampleRate = kClockHz / 8;  // 93750
  static constexpr uint32_t kOutputRate = 44100;
  static constexpr size_t kRegisterCount = 16;

  // The chip's register numbers (R0..R15 in General Instrument's data sheet).
  enum Register : uint8_t {
    kToneFineA = 0,
    kToneCoarseA = 1,
    kToneFineB = 2,
    kToneCoarseB = 3,
    kToneFineC = 4,
    kToneCoarseC = 5,
    kNoisePeriod = 6,
    kMixer = 7,  // bits 0-2: tone A/B/C off, bits 3-5: noise A/B/C off, bits 6-7: port directions
    kAmplitudeA = 8,  // bits 0-3: level, bit 4: follow the envelope instead
    kAmplitudeB = 9,
    kAmplitudeC = 10,
    kEnvelopeFine = 11,
    kEnvelopeCoarse = 12,
    kEnvelopeShape = 13,  // bit 3 continue, bit 2 attack, bit 1 alternate, bit 0 hold
    kPortA = 14,
    kPortB = 15,
  };

  // The bits each register implements; the chip reads the others back as 0.
  static constexpr std::array<uint8_t, kRegisterCount> kRegisterMasks = {
      0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F, 0xFF, 0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF};

  // Output amplitude of each of the 16 levels, 1.0 at level 15: the chip's DAC steps by about
  // 3 dB (a factor of the square root of 2) per level, and level 0 is silent.
  static const std::array<float, 16> kVolumeTable;

  // What one channel at level 15 contributes to the rendered output, so that three channels at
  // full level stay below full scale.
  static constexpr float kChannelGain = 0.3f;

  CAy8910();

  // --- Emulation thread ---
  // Clears every register (all channels silent) and restarts the counters at the next render.
  void Reset();
  // A register number above 15 does not address this chip and is ignored.
  void WriteRegister(uint8_t index, uint8_t value);
  uint8_t ReadRegister(uint8_t index) const;

  // --- Audio thread ---
  // Runs the chip for out.size() chip samples and stores each sample's mixed level: the sum of
  // the three channels' table amplitudes (0.0 to 3.0), before gain and filtering.
  void RenderChip(std::span<float> out);
  // Adds frameCount frames at 44100 Hz into frames (interleaved left/right when stereo, one
  // sample per frame otherwise). Each frame is the average of the chip samples its time span
  // covers; the fraction of a chip sample left over is carried into the next call, so the pitch
  // does not depend on the block size. The chip's output is unipolar; like the coupling
  // capacitor at the card's output, a DC blocker centres it on 0.
  void Render(float* frames, size_t frameCount, bool stereo);

  // Saves or restores the state a machine state file keeps (see machine/state/state_file.h).
  void StateIo(CStateArchive& ar);

 private:
  float NextChipSample();
  void RestartCounters();
  void RestartEnvelope(uint8_t shape);
  void StepEnvelope(uint8_t shape);

  std::array<std::atomic<uint8_t>, kRegisterCount> registers_{};
  std::atomic<uint32_t> resetSequence_{0};
  std::atomic<uint32_t> envelopeSequence_{0};

  // Renderer-owned state.
  uint32_t seenResetSequence_ = 0;
  uint32_t seenEnvelopeSequence_ = 0;
  std::array<uint32_t, 3> toneCounters_{};
  std::array<bool, 3> toneOutputs_{};
  uint32_t noiseCounter_ = 0;
  uint32_t noiseShift_ = 1;
  uint32_t envelopeCounter_ = 0;
  uint32_t envelopeStep_ = 0;  // 0..15 within the current cycle
  bool envelopeRising_ = false;
  bool envelopeHolding_ = false;
  uint8_t envelopeLevel_ = 15;
  // Resampling: how much of the current chip sample (in 1/44100ths) is still unused.
  uint32_t chipSampleLeft_ = 0;
  float chipSampleLevel_ = 0.0f;
  float dcInput_ = 0.0f;
  float dcOutput_ = 0.0f;
};

// The QSound card's bus interface (0xC0000-0xDFFFF; only address bits 0 and 1 decode). Two
// control bytes (registers 1 and 3) gate the data latch (register 0) and the strobe (register
// 2): a strobe with bits 0 and 2 set latches the data byte as the selected chip register, one
// with only bit 2 set writes the data byte into the selected register.
class CQSound {
 public:
  // Frames rendered without a QSound write after which the card counts as idle.
  static constexpr uint32_t kIdleFrames = 8000;

  // Machine reset: chip and interface registers cleared.
  void Reset();
  // A new session: the chip is reset at its first access.
  void BeginSession() { resetPending_ = true; }
  void Write(uint32_t address, uint8_t value);
  // Restarts the idle count without a register write (each emulation slice does this).
  void NoteActivity() { idleFrames_.store(0, std::memory_order_relaxed); }

  // Audio thread: adds the chip's output unless the card is idle, and advances the idle count.
  void Render(float* frames, size_t frameCount, bool stereo);
  bool IsIdle() const { return idleFrames_.load(std::memory_order_relaxed) >= kIdleFrames; }

  CAy8910& Chip() { return chip_; }
  const CAy8910& Chip() const { return chip_; }

  // Saves or restores the state a machine state file keeps (see machine/state/state_file.h).
  void StateIo(CStateArchive& ar);

 private:
  CAy8910 chip_;
  bool resetPending_ = true;
  uint8_t control1_ = 0;
  uint8_t control3_ = 0;
  uint8_t data_ = 0;
  uint8_t selectedRegister_ = 0;
  std::atomic<uint32_t> idleFrames_{CQSound::kIdleFrames};
};

}  // namespace tarvel

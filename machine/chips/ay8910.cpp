#include "machine/chips/ay8910.h"

#include <algorithm>
#include <cmath>

namespace tarvel {
namespace {

std::array<float, 16> BuildVolumeTable() {
  std::array<float, 16> table{};
  for (int level = 1; level < 16; ++level) {
    table[static_cast<size_t>(level)] = static_cast<float>(std::pow(2.0, (level - 15) / 2.0));
  }
  return table;
}

// Pole of the DC blocker: a corner near 20 Hz at 44100 Hz, below anything the chip plays
// usefully but fast enough to settle a change of level within a fraction of a second.
constexpr float kDcBlockerPole = 1.0f - 2.0f * 3.14159265f * 20.0f / CAy8910::kOutputRate;

}  // namespace

const std::array<float, 16> CAy8910::kVolumeTable = BuildVolumeTable();

CAy8910::CAy8910() { RestartCounters(); }

void CAy8910::Reset() {
  for (auto& reg : registers_) reg.store(0, std::memory_order_relaxed);
  resetSequence_.fetch_add(1, std::memory_order_release);
}

void CAy8910::WriteRegister(uint8_t index, uint8_t value) {
  if (index >= kRegisterCount) return;
  registers_[index].store(value & kRegisterMasks[index], std::memory_order_relaxed);
  // Writing the shape register restarts the envelope, even with the same shape.
  if (index == kEnvelopeShape) envelopeSequence_.fetch_add(1, std::memory_order_release);
}

uint8_t CAy8910::ReadRegister(uint8_t index) const {
  if (index >= kRegisterCount) return 0xFF;  // the chip is not selected: the bus floats high
  return registers_[index].load(std::memory_order_relaxed);
}

void CAy8910::RestartCounters() {
  toneCounters_ = {};
  toneOutputs_ = {};
  noiseCounter_ = 0;
  noiseShift_ = 1;
  chipSampleLeft_ = 0;
  chipSampleLevel_ = 0.0f;
  dcInput_ = 0.0f;
  dcOutput_ = 0.0f;
  RestartEnvelope(registers_[kEnvelopeShape].load(std::memory_order_relaxed));
}

void CAy8910::RestartEnvelope(uint8_t shape) {
  envelopeCounter_ = 0;
  envelopeStep_ = 0;
  envelopeRising_ = (shape & 0x04) != 0;
  envelopeHolding_ = false;
  envelopeLevel_ = envelopeRising_ ? 0 : 15;
}

// One envelope step. A cycle is 16 steps, rising (attack) or falling; at its end the shape's
// bits decide: without "continue" the level drops to 0 and stays; with "hold" it stays at the
// last level, or at the opposite end when "alternate" is also set; otherwise a new cycle
// starts, in the other direction when "alternate" is set.
void CAy8910::StepEnvelope(uint8_t shape) {
  if (envelopeHolding_) return;
  if (++envelopeStep_ < 16) {
    envelopeLevel_ = static_cast<uint8_t>(envelopeRising_ ? envelopeStep_ : 15 - envelopeStep_);
    return;
  }
  const bool continues = (shape & 0x08) != 0;
  const bool alternate = (shape & 0x02) != 0;
  const bool hold = (shape & 0x01) != 0;
  if (!continues) {
    envelopeHolding_ = true;
    envelopeLevel_ = 0;
  } else if (hold) {
    envelopeHolding_ = true;
    const bool endsHigh = envelopeRising_ != alternate;
    envelopeLevel_ = endsHigh ? 15 : 0;
  } else {
    if (alternate) envelopeRising_ = !envelopeRising_;
    envelopeStep_ = 0;
    envelopeLevel_ = envelopeRising_ ? 0 : 15;
  }
}

float CAy8910::NextChipSample() {
  const uint32_t resets = resetSequence_.load(std::memory_order_acquire);
  if (resets != seenResetSequence_) {
    seenResetSequence_ = resets;
    seenEnvelopeSequence_ = envelopeSequence_.load(std::memory_order_acquire);
    RestartCounters();
  }
  const uint32_t envelopeWrites = envelopeSequence_.load(std::memory_order_acquire);
  if (envelopeWrites != seenEnvelopeSequence_) {
    seenEnvelopeSequence_ = envelopeWrites;
    RestartEnvelope(registers_[kEnvelopeShape].load(std::memory_order_relaxed));
  }
  const uint8_t shape = registers_[kEnvelopeShape].load(std::memory_order_relaxed);

  auto reg = [this](int index) {
    return static_cast<uint32_t>(registers_[static_cast<size_t>(index)].load(std::memory_order_relaxed));
  };

  // The output reflects the state the previous sample left; then the counters advance, so a
  // half-period or envelope step that starts with a restart lasts its full length.
  //
  // A channel sounds while both of its gates are open: a gate switched off in the mixer stays
  // open, so a channel with tone and noise off outputs its level as a constant.
  const uint32_t mixer = reg(kMixer);
  float sum = 0.0f;
  for (int channel = 0; channel < 3; ++channel) {
    const bool toneGate = toneOutputs_[channel] || (mixer & (1u << channel)) != 0;
    const bool noiseGate = (noiseShift_ & 1) != 0 || (mixer & (8u << channel)) != 0;
    if (!toneGate || !noiseGate) continue;
    const uint32_t amplitude = reg(kAmplitudeA + channel);
    const uint32_t level = (amplitude & 0x10) != 0 ? envelopeLevel_ : amplitude & 0x0F;
    sum += kVolumeTable[level];
  }

  for (int channel = 0; channel < 3; ++channel) {
    const uint32_t period = std::max<uint32_t>(1, reg(2 * channel) | reg(2 * channel + 1) << 8);
    if (++toneCounters_[channel] >= period) {
      toneCounters_[channel] = 0;
      toneOutputs_[channel] = !toneOutputs_[channel];
    }
  }

  // The noise is a 17-bit shift register fed back from bits 0 and 3; bit 0 is the output.
  const uint32_t noisePeriod = 2 * std::max<uint32_t>(1, reg(kNoisePeriod));
  if (++noiseCounter_ >= noisePeriod) {
    noiseCounter_ = 0;
    const uint32_t feedback = (noiseShift_ ^ (noiseShift_ >> 3)) & 1;
    noiseShift_ = (noiseShift_ >> 1) | (feedback << 16);
  }

  const uint32_t envelopePeriod = 2 * std::max<uint32_t>(1, reg(kEnvelopeFine) | reg(kEnvelopeCoarse) << 8);
  if (++envelopeCounter_ >= envelopePeriod) {
    envelopeCounter_ = 0;
    StepEnvelope(shape);
  }

  return sum;
}

void CAy8910::RenderChip(std::span<float> out) {
  for (float& sample : out) sample = NextChipSample();
}

void CAy8910::Render(float* frames, size_t frameCount, bool stereo) {
  for (size_t frame = 0; frame < frameCount; ++frame) {
    // Time is counted in 1/44100ths of a chip sample, so one output frame spans 93750 units.
    uint32_t needed = kChipSampleRate;
    float area = 0.0f;
    while (needed > 0) {
      if (chipSampleLeft_ == 0) {
        chipSampleLevel_ = NextChipSample();
        chipSampleLeft_ = kOutputRate;
      }
      const uint32_t taken = std::min(needed, chipSampleLeft_);
      area += chipSampleLevel_ * static_cast<float>(taken);
      needed -= taken;
      chipSampleLeft_ -= taken;
    }
    const float level = area / static_cast<float>(kChipSampleRate) * kChannelGain;
    dcOutput_ = level - dcInput_ + kDcBlockerPole * dcOutput_;
    dcInput_ = level;
    if (stereo) {
      frames[2 * frame] += dcOutput_;
      frames[2 * frame + 1] += dcOutput_;
    } else {
      frames[frame] += dcOutput_;
    }
  }
}

void CQSound::Reset() {
  chip_.Reset();
  resetPending_ = false;
  control1_ = 0;
  control3_ = 0;
  data_ = 0;
  selectedRegister_ = 0;
}

void CQSound::Write(uint32_t address, uint8_t value) {
  if (resetPending_) Reset();
  idleFrames_.store(0, std::memory_order_relaxed);
  switch (address & 3) {
    case 0:
      if ((control1_ & 0x04) != 0) data_ = value;
      break;
    case 1:
      control1_ = value;
      break;
    case 2:
      if ((control3_ & 0x04) == 0) break;
      if ((value & 0x05) == 0x05) {
        selectedRegister_ = data_;
      } else if ((value & 0x05) == 0x04) {
        chip_.WriteRegister(selectedRegister_, data_);
      }
      break;
    case 3:
      control3_ = value;
      break;
  }
}

void CQSound::Render(float* frames, size_t frameCount, bool stereo) {
  if (!IsIdle()) chip_.Render(frames, frameCount, stereo);
  // A write clearing the count between the load and the store makes the exchange fail and
  // the count is advanced from 0 instead, so no write is lost.
  uint32_t idle = idleFrames_.load(std::memory_order_relaxed);
  uint32_t advanced = 0;
  do {
    advanced = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(idle) + frameCount, kIdleFrames));
  } while (!idleFrames_.compare_exchange_weak(idle, advanced, std::memory_order_relaxed));
}

}  // namespace tarvel

/*
 * CBeepGenerator turns the IPC's beep routine into filtered samples. Whenever a half-period runs
 * out, it steps the beep, converts the pass's cost and pitch into a sample count with the fraction
 * carried over, and feeds the line level through the filter for that many samples. After the beep,
 * the filter's ring-out is rendered until it settles, and plain zeros follow. CBeepSound holds one
 * generator per session together with the sounding flag the IPC reads.
 */
#include "machine/sound/beep_sound.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tarvel {

CBeepGenerator::CBeepGenerator(CBeepRandom& random, std::unique_ptr<IBFilter> filter)
    : beep_(random), filter_(filter ? std::move(filter) : std::make_unique<CBandPassFilter>()) {}

double CBeepGenerator::HalfPeriodSamples(int cost, int pitch) {
  // Example: cost 10 with pitch 0 (taken as 256) gives 0.601 + 1.174 + 492.637 = 494.41 samples.
  return cost * kSamplesPerCycle + kSamplesPerPass + (pitch == 0 ? 256 : pitch) * kSamplesPerPitch;
}

void CBeepGenerator::Start(const std::array<uint8_t, 8>& parameters, int polarity, bool resetFilter) {
  if (resetFilter) filter_->Reset();
  beep_.Start(parameters, polarity);
  samplesLeft_ = 0;
  // Starting the carried fraction at 0.5 makes each half-period's cumulative length round to the
  // nearest sample.
  fraction_ = 0.5;
  quiet_ = false;
}

bool CBeepGenerator::Render(float* frames, uint32_t count, bool stereo) {
  const uint32_t width = stereo ? 2 : 1;
  uint32_t done = 0;
  while (done < count && beep_.Sounding()) {
    if (samplesLeft_ == 0) {
      const int cost = beep_.Step();
      // The pass that reaches the duration ends the beep before the line toggles again.
      if (!beep_.Sounding()) break;
      // With the example above, 494.41 + 0.5 = 494.91, so the half-period lasts 494 samples and
      // 0.91 carries into the next one.
      const double length = HalfPeriodSamples(cost, beep_.PitchInUse()) + fraction_;
      const double whole = std::floor(length);
      samplesLeft_ = static_cast<uint64_t>(whole);
      fraction_ = length - whole;
      level_ = beep_.Polarity() > 0 ? kLevel : -kLevel;
    }
    // A run stops at the end of the block. samplesLeft_ persists, so a half-period that is cut off
    // continues in the next Render call.
    const uint32_t run = static_cast<uint32_t>(std::min<uint64_t>(samplesLeft_, count - done));
    for (uint32_t i = 0; i < run; ++i) {
      const float sample = filter_->Process(level_);
      float* frame = frames + (done + i) * width;
      frame[0] = sample;
      if (stereo) frame[1] = sample;
    }
    samplesLeft_ -= run;
    done += run;
  }
  // After the beep (or a kill) the speaker rings out on the filter's memory.
  if (done < count) {
    if (quiet_) {
      std::fill(frames + done * width, frames + count * width, 0.0f);
    } else {
      for (uint32_t i = done; i < count; ++i) {
        const float sample = filter_->Process(0.0f);
        frames[i * width] = sample;
        if (stereo) frames[i * width + 1] = sample;
      }
      // Settling is checked once per block, so the zero-filled blocks begin with the next call.
      if (filter_->Settled()) {
        filter_->Reset();
        quiet_ = true;
      }
    }
  }
  return beep_.Sounding();
}

int32_t CBeepSound::Start() {
  generator_ = std::make_unique<CBeepGenerator>(random_);
  SetSounding(false);
  return 0;
}

int32_t CBeepSound::Stop() {
  generator_.reset();
  SetSounding(false);
  return 0;
}

void CBeepSound::StartBeep(const std::array<uint8_t, 8>& parameters) {
  // The parameters are recorded even when no session exists, so the debugger sees every command.
  lastParameters_ = parameters;
  if (!generator_) return;
  // The filter is not reset, so a new beep carries on from the previous beep's ring-out.
  generator_->Start(parameters, 1, false);
  // The IPC reports the beep from the moment it accepted the command.
  SetSounding(true);
}

void CBeepSound::KillBeep() {
  if (generator_) generator_->Kill();
  SetSounding(false);
}

}  // namespace tarvel

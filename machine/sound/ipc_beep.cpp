#include "machine/sound/ipc_beep.h"

#include <cmath>

namespace tarvel {

namespace {

// A random or fuzzy option in byte 7: on, and its size n (a mask of n + 1 bits).
struct RandomOption {
  bool on;
  int mask;
  int cost;
};

RandomOption DecodeOption(bool on, int size) {
  return RandomOption{on, (1 << (size + 1)) - 1, size * 4 + CIpcBeep::kRandomBaseCost};
}

// The step is a signed nibble; turning it round stays within the nibble, as on the IPC (-8
// stays -8).
int NegateNibble(int step) {
  const int negated = (-step) & 0x0F;
  return negated >= 8 ? negated - 16 : negated;
}

// What a pitch counts for in the routine's counters: 0 stands for 255.
uint32_t CountedPitch(int pitch) { return pitch == 0 ? 255u : static_cast<uint32_t>(pitch); }

}  // namespace

// ---- Random generator ------------------------------------------------------------------------

uint8_t CBeepRandom::Draw(int& cost) {
  // Shift-and-add multiplication of the state's high byte by the multiplicand, least significant
  // bit first. The 8049 rotates the multiplicand through its carry, so a carry out of an add
  // comes back in at bit 0 of the next multiplicand.
  uint32_t multiplicand = firstDraw_ ? kFirstMultiplicand : kMultiplicand;
  firstDraw_ = false;
  uint32_t product = 0;
  const uint32_t high = state_ >> 8;
  for (int bit = 0; bit < 8; ++bit) {
    uint32_t carry = 0;
    if ((high >> bit) & 1) {
      product += multiplicand;
      carry = product >> 16;
      product &= 0xFFFF;
      cost += kAddCost;
    }
    multiplicand = ((multiplicand & 0x7FFF) << 1) | carry;
  }
  state_ = static_cast<uint16_t>(product + (state_ & 0xFF) + 139);
  return static_cast<uint8_t>(state_);
}

// ---- Speaker filter ----------------------------------------------------------------------------

float CBandPassFilter::Process(float input) {
  double x = input;
  for (size_t i = 0; i < kSections.size(); ++i) {
    const Section& s = kSections[i];
    Memory& m = memory_[i];
    const double y = s.b0 * x + s.b1 * m.x1 + s.b2 * m.x2 - s.a1 * m.y1 - s.a2 * m.y2;
    m.x2 = m.x1;
    m.x1 = x;
    m.y2 = m.y1;
    m.y1 = y;
    x = y;
  }
  return static_cast<float>(x * kGain);
}

void CBandPassFilter::Reset() { memory_ = {}; }

bool CBandPassFilter::Settled() const {
  // Far below the smallest step a 24-bit output could show; zeroing it then also keeps the
  // decaying memory out of the slow subnormal range.
  constexpr double kNothing = 1e-9;
  for (const Memory& m : memory_) {
    if (std::fabs(m.x1) > kNothing || std::fabs(m.x2) > kNothing || std::fabs(m.y1) > kNothing ||
        std::fabs(m.y2) > kNothing) {
      return false;
    }
  }
  return true;
}

// ---- The sound routine -------------------------------------------------------------------------

void CIpcBeep::Start(const std::array<uint8_t, 8>& parameters, int polarity) {
  pitch1_ = parameters[0];
  pitch2_ = parameters[1];
  interval_ = static_cast<uint32_t>(parameters[2] | (parameters[3] << 8));
  duration_ = static_cast<uint32_t>(parameters[4] | (parameters[5] << 8));
  const int stepNibble = parameters[6] >> 4;
  step_ = stepNibble >= 8 ? stepNibble - 16 : stepNibble;
  wrap_ = parameters[6] & 0x0F;
  const RandomOption random = DecodeOption((parameters[7] & 0x80) != 0, (parameters[7] >> 4) & 7);
  randomOn_ = random.on;
  randomMask_ = random.mask;
  randomCost_ = random.cost;
  const RandomOption fuzzy = DecodeOption((parameters[7] & 0x08) != 0, parameters[7] & 7);
  fuzzy_ = fuzzy.on;
  fuzzyMask_ = fuzzy.mask;
  fuzzyCost_ = fuzzy.cost;

  // A falling sweep starts at the upper pitch.
  currentPitch_ = (parameters[6] & 0x80) ? pitch2_ : pitch1_;
  pitchAfterRandom_ = currentPitch_;
  pitchInUse_ = currentPitch_;
  durationCounter_ = 0;
  intervalCounter_ = 0;
  wrapCounter_ = 0;
  increment_ = 0;
  polarity_ = polarity < 0 ? -1 : 1;
  finished_ = false;
}

int CIpcBeep::Step() {
  const bool timed = duration_ != 0;
  int cost = timed ? kCostTimed : kCostUntimed;
  if (finished_) return cost;

  // The routine counts in units of its own inner loop: a half-period of pitch p takes p passes,
  // plus the fixed overhead of the pass (more when it also counts the duration).
  const uint32_t counted = CountedPitch(pitchInUse_) + increment_ + (timed ? 2 : 0);
  if (timed) {
    durationCounter_ += counted;
    if (durationCounter_ >= duration_) finished_ = true;
  }

  intervalCounter_ += counted;
  if (intervalCounter_ >= interval_) {
    intervalCounter_ = 0;
    cost = timed ? kIntervalCostTimed : kIntervalCostUntimed;
    currentPitch_ = (currentPitch_ + step_) & 0xFF;
    if (currentPitch_ <= pitch1_ || currentPitch_ >= pitch2_) {
      if (wrap_ == 15 || (wrap_ != 0 && wrapCounter_ < wrap_)) {
        // Wrap round: start the sweep again from its first pitch.
        ++wrapCounter_;
        currentPitch_ = (step_ & 8) ? pitch2_ : pitch1_;
      } else {
        // Bounce: the sweep turns round from where it got to.
        wrapCounter_ = 0;
        step_ = NegateNibble(step_);
        cost += kBounceCost;
      }
    }
    if (randomOn_) {
      const uint8_t value = random_.Draw(cost);
      pitchAfterRandom_ = (currentPitch_ + (value & randomMask_)) & 0xFF;
      cost += randomCost_;
    } else {
      pitchAfterRandom_ = currentPitch_;
    }
  }

  polarity_ = -polarity_;

  if (fuzzy_) {
    int drawCost = 0;  // the fuzz is charged at its fixed cost
    const uint8_t value = random_.Draw(drawCost);
    pitchInUse_ = (pitchAfterRandom_ + (value & fuzzyMask_)) & 0xFF;
    cost += fuzzyCost_;
  } else {
    pitchInUse_ = pitchAfterRandom_;
  }
  increment_ = 4;
  return cost;
}

}  // namespace tarvel

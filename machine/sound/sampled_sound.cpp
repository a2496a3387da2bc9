/*
 * Implements the sampled-sound device and the resampler it plays through. Install writes the
 * driver's stub into QL memory and empties the ring. HostCall then serves the driver on the
 * emulation thread, filling the ring either frame by frame or through the sample window that
 * WriteWindow captures and a commit publishes. AddFrames, on the renderer, takes ring frames one
 * at a time and pushes each through the polyphase resampler. It adds the two or three output
 * frames each one yields to successive output frames, keeping any leftovers in pending_ for the
 * next call. Frames are stored before the write position that publishes them moves.
 */
#include "machine/sound/sampled_sound.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarvel {

namespace {

// The zeroth-order modified Bessel function of the first kind, by its power series.
double BesselI0(double x) {
  // Sums ((x/2)^2)^k / (k!)^2, each term being the previous one times quarter / k^2; BesselI0(0)
  // is 1, since every term after the first is 0.
  double sum = 1.0;
  double term = 1.0;
  const double quarter = x * x / 4.0;
  for (int k = 1; k < 64; ++k) {
    term *= quarter / (static_cast<double>(k) * k);
    sum += term;
    // Stops once a term falls below double precision relative to the sum, or after 63 terms.
    if (term < sum * 1e-17) break;
  }
  return sum;
}

std::array<float, CPolyphaseResampler::kTaps> BuildCoefficients() {
  constexpr int kTaps = CPolyphaseResampler::kTaps;
  constexpr double kBeta = 5.5;
  // The 9000 Hz cut-off as an angle per tap at the upsampled rate of 441 * 20000 = 8,820,000 Hz,
  // about 0.00641 radians.
  const double w = 2.0 * std::numbers::pi * 9000.0 / (441.0 * 20000.0);
  const double centre = (kTaps - 1) / 2.0;
  std::array<double, kTaps> taps{};
  double sum = 0.0;
  for (int i = 0; i < kTaps; ++i) {
    const int k = i - kTaps / 2;
    // At k = 0, sin(k w) / (pi k) tends to w / pi, so that limit is used in place of a division by
    // zero.
    const double sinc = k == 0 ? w / std::numbers::pi : std::sin(k * w) / (std::numbers::pi * k);
    // r runs from -1 at the first tap to +1 at the last, so the Kaiser window is 1 at the centre
    // and 1 / I0(5.5) at both ends; max() keeps rounding from taking a negative square root.
    const double r = (i - centre) / centre;
    const double window = BesselI0(kBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / BesselI0(kBeta);
    taps[static_cast<size_t>(i)] = sinc * window;
    sum += taps[static_cast<size_t>(i)];
  }
  std::array<float, kTaps> scaled{};
  for (int i = 0; i < kTaps; ++i) {
    // Each output sees one real input frame per 441 upsampled steps, so scaling the whole set to
    // sum to 441 gives each phase's 8 taps a sum near 1, which is unity gain.
    scaled[static_cast<size_t>(i)] = static_cast<float>(taps[static_cast<size_t>(i)] * CPolyphaseResampler::kInterpolation / sum);
  }
  return scaled;
}

float SampleLevel(uint8_t sample) { return (static_cast<int>(sample) - 128) * CSampledSound::kSampleScale; }

}  // namespace

// ---- Resampler ---------------------------------------------------------------------------------

const std::array<float, CPolyphaseResampler::kTaps>& CPolyphaseResampler::Coefficients() {
  // A function-local static, built on the first call and thread-safe to initialise under C++11.
  static const std::array<float, kTaps> coefficients = BuildCoefficients();
  return coefficients;
}

void CPolyphaseResampler::Reset() {
  left_ = {};
  right_ = {};
  newest_ = 0;
  phase_ = 0;
  accumulator_ = 0;
}

int CPolyphaseResampler::Push(float left, float right, float* out) {
  const std::array<float, kTaps>& h = Coefficients();
  // The history is a ring of 8 frames; the newest goes at newest_, and the frame j steps older is
  // read back at (newest_ - j + 8) % 8.
  newest_ = (newest_ + 1) % kTapsPerPhase;
  left_[static_cast<size_t>(newest_)] = left;
  right_[static_cast<size_t>(newest_)] = right;
  int produced = 0;
  // Upsampled by 441, the input frame and its 440 zeros cover 441 steps; every 200th step is an
  // output, computed from the taps of its phase only (the zeros contribute nothing).
  while (accumulator_ < kInterpolation) {
    float sumLeft = 0.0f;
    float sumRight = 0.0f;
    for (int j = 0; j < kTapsPerPhase; ++j) {
      // Tap phase_ + 441 j is the j-th tap of this phase's branch; with phase_ at most 440 and j
      // at most 7, the index stays below 3528.
      const float tap = h[static_cast<size_t>(phase_ + kInterpolation * j)];
      const size_t at = static_cast<size_t>((newest_ - j + kTapsPerPhase) % kTapsPerPhase);
      sumLeft += tap * left_[at];
      sumRight += tap * right_[at];
    }
    out[2 * produced] = sumLeft;
    out[2 * produced + 1] = sumRight;
    ++produced;
    // phase_ equals accumulator_ each time the loop starts. For example, from 0 the outputs fall
    // at 0, 200 and 400, the accumulator reaches 600, and 600 - 441 = 159 is the new phase. The
    // next frame then gives outputs at 159 and 359 only, so there are 2 or 3 outputs per frame,
    // 2.205 on average.
    phase_ = (phase_ + kDecimation) % kInterpolation;
    accumulator_ += kDecimation;
  }
  accumulator_ -= kInterpolation;
  return produced;
}

// ---- The device --------------------------------------------------------------------------------

void CSampledSound::Install(IMemoryImage& memory, uint32_t stub, bool smsq) {
  // Stores big-endian, the 68000's byte order, one byte at a time through Poke.
  auto word = [&memory](uint32_t address, uint16_t value) {
    memory.Poke(address, static_cast<uint8_t>(value >> 8));
    memory.Poke(address + 1, static_cast<uint8_t>(value));
  };
  auto longWord = [&word](uint32_t address, uint32_t value) {
    word(address, static_cast<uint16_t>(value >> 16));
    word(address + 2, static_cast<uint16_t>(value));
  };
  constexpr uint32_t kMarker = 0x53535353;  // "SSSS"
  constexpr uint16_t kRte = 0x4E73;
  constexpr uint16_t kRts = 0x4E75;
  constexpr uint32_t kLevel4Autovector = 0x70;
  longWord(stub, kMarker);
  // The stub holds the marker at +0, a pointer to the second marker at +4, the RTE at +8, the
  // second marker at +10 and 4-byte entries from +14, matching EntryAddress.
  longWord(stub + 4, stub + 10);
  word(stub + 8, kRte);
  // The device's interrupt is not emulated; a level-4 interrupt returns at once.
  longWord(kLevel4Autovector, stub + 8);
  longWord(stub + 10, kMarker);
  for (int i = 0; i < kHostCallSampledSoundCount; ++i) {
    const uint32_t entry = stub + 14 + 4 * static_cast<uint32_t>(i);
    word(entry, static_cast<uint16_t>(kHostCallSampledSoundFirst + i));
    word(entry + 2, kRts);
  }

  stub_ = stub;
  smsq_ = smsq;
  // The ring is allocated only once; a reinstall keeps the buffers but resets both positions, so
  // nothing queued survives.
  if (!left_) {
    left_ = std::make_unique<float[]>(kRingFrames);
    right_ = std::make_unique<float[]>(kRingFrames);
  }
  // Playback is stopped first, then the ring is emptied (write equals read) and the window and
  // resampler history are cleared.
  playing_.store(false, std::memory_order_release);
  write_.store(0, std::memory_order_relaxed);
  read_.store(0, std::memory_order_release);
  windowOpen_ = false;
  windowLength_ = 0;
  resampler_.Reset();
  pendingCount_ = 0;
  pendingNext_ = 0;
}

void CSampledSound::Free() {
  playing_.store(false, std::memory_order_release);
  // With the buffers released, Installed() is false, so later host calls raise an illegal
  // instruction and AddFrames returns at once.
  left_.reset();
  right_.reset();
  write_.store(0, std::memory_order_relaxed);
  read_.store(0, std::memory_order_release);
  stub_ = 0;
  windowOpen_ = false;
  windowLength_ = 0;
  pendingCount_ = 0;
  pendingNext_ = 0;
}

uint32_t CSampledSound::Queued() const {
  // The unsigned difference masked to the ring: with write 5 and read 32760 it gives 13.
  return (write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire)) & kRingMask;
}

void CSampledSound::StoreFrame(uint32_t index, uint8_t left, uint8_t right) {
  left_[index & kRingMask] = SampleLevel(left);
  right_[index & kRingMask] = SampleLevel(right);
}

void CSampledSound::StartWhenEnough() {
  // 4000 frames at 20000 Hz is 0.2 seconds queued before sound starts.
  if (!Playing() && Queued() >= kStartFrames) playing_.store(true, std::memory_order_release);
}

void CSampledSound::HostCall(int index, IHostCallCpu& cpu) {
  // The host call runs with the program counter just past its 2-byte opcode, so it must equal its
  // own entry + 2.
  if (!Installed() || index < 0 || index >= kHostCallSampledSoundCount || cpu.ProgramCounter() != EntryAddress(index) + 2) {
    cpu.RaiseIllegalInstruction();
    return;
  }
  switch (index) {
    case 0: {  // store one frame; a full ring is overwritten
      const uint32_t at = write_.load(std::memory_order_relaxed);
      // Only the low byte of D1 and of D2 is taken.
      StoreFrame(at, static_cast<uint8_t>(cpu.D(1)), static_cast<uint8_t>(cpu.D(2)));
      write_.store((at + 1) & kRingMask, std::memory_order_release);
      StartWhenEnough();
      break;
    }
    case 1: {  // open the window over the free part of the ring
      // Two bytes per frame, capped by the window's end: QDOS offers 0x7F00 bytes (16256 frames),
      // SMSQ 0x3F00 bytes (8064 frames).
      const uint32_t free = Playing() ? kRingFrames - 1 - Queued() : kRingFrames - 1;
      const uint32_t end = smsq_ ? kWindowEndSmsq : kWindowEndQdos;
      windowLength_ = std::min(end - kWindowStart, 2 * free);
      windowOpen_ = true;
      cpu.SetA(1, kWindowStart);
      cpu.SetA(2, kWindowStart + windowLength_);
      break;
    }
    case 2: {  // commit the frames written, as far as the driver's pointer got
      const int64_t written = static_cast<int64_t>(cpu.A(1)) - kWindowStart;
      // A1 is clamped into the window, so a pointer below its start commits nothing; without an
      // open window nothing commits, and an odd trailing byte is dropped by bytes / 2.
      const uint32_t bytes = windowOpen_ ? static_cast<uint32_t>(std::clamp<int64_t>(written, 0, windowLength_)) : 0;
      const uint32_t at = write_.load(std::memory_order_relaxed);
      write_.store((at + bytes / 2) & kRingMask, std::memory_order_release);
      windowOpen_ = false;
      StartWhenEnough();
      break;
    }
    case 3:
      playing_.store(false, std::memory_order_release);
      break;
    case 4: {
      const uint32_t queued = Queued();
      cpu.SetD(0, queued > kNearlyFull ? 0x10000 : queued);
      break;
    }
  }
}

bool CSampledSound::WriteWindow(uint32_t address, uint8_t value) {
  if (!windowOpen_ || address < kWindowStart || address - kWindowStart >= windowLength_) return false;
  const uint32_t offset = address - kWindowStart;
  // Window bytes land relative to the write position, which moves only at the commit, so the
  // renderer cannot see them before then.
  const uint32_t index = (write_.load(std::memory_order_relaxed) + offset / 2) & kRingMask;
  float* channel = (offset & 1) ? right_.get() : left_.get();
  channel[index] = SampleLevel(value);
  return true;
}

void CSampledSound::AddFrames(float* stereo, uint32_t count) {
  if (!Installed()) return;
  for (uint32_t frame = 0; frame < count; ++frame) {
    // A new ring frame is taken only when every output of the last one has been added, so one
    // input frame's outputs can span two calls.
    if (pendingNext_ == pendingCount_) {
      // Returning leaves the rest of the block as the other sources made it.
      if (!Playing()) return;
      const uint32_t at = read_.load(std::memory_order_relaxed);
      if (at == write_.load(std::memory_order_acquire)) {
        // The ring ran dry: the driver must queue 4000 frames again to restart.
        playing_.store(false, std::memory_order_release);
        return;
      }
      const float left = left_[at];
      const float right = right_[at];
      read_.store((at + 1) & kRingMask, std::memory_order_release);
      pendingCount_ = resampler_.Push(left, right, pending_.data());
      pendingNext_ = 0;
    }
    stereo[2 * frame] += pending_[static_cast<size_t>(2 * pendingNext_)];
    stereo[2 * frame + 1] += pending_[static_cast<size_t>(2 * pendingNext_ + 1)];
    ++pendingNext_;
  }
}

}  // namespace tarvel

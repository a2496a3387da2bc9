#include "machine/sound/mdv_sound.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarvel {

namespace {

// ---- Synthesis -----------------------------------------------------------------------------------
//
// The steady sound s(n) of a running motor repeats exactly every kLoopLength samples: the hum's
// fundamental makes a whole number of turns in that time, the noise is one loop's worth of
// filtered noise read round and round, and the tape tick comes a whole number of times per loop.

constexpr uint32_t kLoop = CMdvSound::kLoopLength;
constexpr double kRate = kAudioFrameRate;

// 669 turns per loop: a fundamental of 100.01 Hz.
constexpr double kHumTurnsPerLoop = 669.0;
constexpr double kHumStep = 2.0 * std::numbers::pi * kHumTurnsPerLoop / kLoop;  // radians per sample

// The hum's harmonics: a small DC motor driving the capstan through a belt gives a buzz rich
// in low harmonics with a faint commutator whine higher up.
struct Harmonic {
  int number;
  double amplitude;
};
constexpr Harmonic kHarmonics[] = {{1, 0.22}, {2, 0.14}, {3, 0.09}, {4, 0.05}, {5, 0.04}, {6, 0.025}, {8, 0.02}};

constexpr double kRumbleRms = 0.08;
constexpr double kHissRms = 0.012;

// The tape tick: 25 per loop (3.74 a second), a short ringing click.
constexpr uint32_t kTickPeriod = kLoop / 25;  // 11800
constexpr uint32_t kTickOffset = 3000;
constexpr uint32_t kTickLength = 600;
constexpr double kTickLevel = 0.10;
static_assert(kLoop % kTickPeriod == 0);

// The spin-up at the start of the running clip ends well before the first sample the loop's
// cross-fade reads (kLoopRestart - kFadeLength).
constexpr uint32_t kSpinUp = 9000;
static_assert(kSpinUp <= CMdvSound::kLoopRestart - CMdvSound::kFadeLength);
// The spin-down of the stop clip, and the quiet tail after it.
constexpr uint32_t kSpinDown = 48000;
constexpr uint32_t kStopTail = 4410;

// The peak the clips are normalised to before the output scale, as a recording would be.
constexpr double kRecordingPeak = 0.9;

// xorshift32 with a fixed seed: the same noise in every run.
class NoiseSource {
 public:
  explicit NoiseSource(uint32_t seed) : state_(seed) {}
  double Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<double>(state_) / 2147483648.0 - 1.0;  // [-1, 1)
  }

 private:
  uint32_t state_;
};

double OnePoleCoefficient(double cutoffHz) { return 1.0 - std::exp(-2.0 * std::numbers::pi * cutoffHz / kRate); }

// Filters a loop of noise so that it joins itself: the filter runs over the loop once to settle
// and the second pass is kept, so the sample after the last is the first.
// In place: the second pass reads the input that the first pass left untouched, so the first
// pass only settles the filter and the second writes.
void LoopedLowPass(std::vector<float>& samples, double cutoffHz, int poles) {
  const double a = OnePoleCoefficient(cutoffHz);
  std::array<double, 2> state{};
  for (int pass = 0; pass < 2; ++pass) {
    for (float& sample : samples) {
      double x = sample;
      for (int p = 0; p < poles; ++p) {
        state[p] += a * (x - state[p]);
        x = state[p];
      }
      if (pass == 1) sample = static_cast<float>(x);
    }
  }
}

void ScaleToRms(std::vector<float>& samples, double rms) {
  double sum = 0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  const double current = std::sqrt(sum / static_cast<double>(samples.size()));
  if (current > 0) {
    for (float& s : samples) s = static_cast<float>(s * (rms / current));
  }
}

struct MotorVoice {
  std::vector<float> rumble = std::vector<float>(kLoop);  // one loop each
  std::vector<float> hiss = std::vector<float>(kLoop);
  std::array<double, kTickLength> tick{};
  std::array<double, std::size(kHarmonics)> phases{};

  MotorVoice() {
    NoiseSource noise(0x4D445653u);
    for (float& w : rumble) w = static_cast<float>(noise.Next());
    LoopedLowPass(rumble, 180.0, 2);
    ScaleToRms(rumble, kRumbleRms);
    // Hiss: what a 3 kHz low-pass takes away, softened above 8 kHz.
    for (float& w : hiss) w = static_cast<float>(noise.Next());
    std::vector<float> low = hiss;
    LoopedLowPass(low, 3000.0, 1);
    for (uint32_t i = 0; i < kLoop; ++i) hiss[i] -= low[i];
    LoopedLowPass(hiss, 8000.0, 1);
    ScaleToRms(hiss, kHissRms);
    double peak = 0;
    for (uint32_t t = 0; t < kTickLength; ++t) {
      const double ring = std::sin(2.0 * std::numbers::pi * 1900.0 * t / kRate);
      tick[t] = (0.6 * noise.Next() + ring) * std::exp(-static_cast<double>(t) / 90.0);
      peak = std::max(peak, std::abs(tick[t]));
    }
    for (double& t : tick) t *= kTickLevel / peak;
    for (double& phase : phases) phase = (noise.Next() + 1.0) * std::numbers::pi;
    BuildHumTable();
  }

  // One turn of the hum, looked up with linear interpolation (the clips take a fraction of the
  // time that summing the harmonics for every sample would).
  static constexpr uint32_t kHumTableSize = 8192;
  std::vector<double> humTable = std::vector<double>(kHumTableSize + 1);

  void BuildHumTable() {
    for (uint32_t i = 0; i <= kHumTableSize; ++i) {
      const double phase = 2.0 * std::numbers::pi * i / kHumTableSize;
      double sum = 0;
      for (size_t h = 0; h < std::size(kHarmonics); ++h) {
        sum += kHarmonics[h].amplitude * std::sin(kHarmonics[h].number * phase + phases[h]);
      }
      humTable[i] = sum;
    }
  }
  double Hum(double phase) const {
    double turns = phase / (2.0 * std::numbers::pi);
    turns -= std::floor(turns);
    const double position = turns * kHumTableSize;
    const uint32_t index = std::min(static_cast<uint32_t>(position), kHumTableSize - 1);
    const double fraction = position - index;
    return humTable[index] + (humTable[index + 1] - humTable[index]) * fraction;
  }
  // The hum's phase in the steady state, kept small for precision.
  static double SteadyPhase(uint64_t n) {
    return 2.0 * std::numbers::pi * std::fmod(kHumTurnsPerLoop * static_cast<double>(n % kLoop) / kLoop, 1.0);
  }
  // The tick sounding at sample n of the steady state (0 between ticks).
  double SteadyTick(uint64_t n) const {
    const uint64_t since = (n + kLoop - kTickOffset) % kTickPeriod;
    return since < kTickLength ? tick[since] : 0.0;
  }
  double Steady(uint64_t n) const {
    const uint64_t i = n % kLoop;
    return Hum(SteadyPhase(n)) + rumble[i] + hiss[i] + SteadyTick(n);
  }
};

CMdvSound::Clips Synthesise() {
  const MotorVoice voice;
  const auto& fadeIn = CMdvSound::FadeIn();
  const auto& fadeOut = CMdvSound::FadeOut();
  CMdvSound::Clips clips;
  std::vector<float>& running = clips.running;
  running.resize(CMdvSound::kFadeEnd);

  // Spin-up: the speed rises smoothly to full; the hum's pitch follows the speed and its phase
  // is counted back from the steady phase, so the hand-over at kSpinUp is seamless.
  std::vector<double> speed(kSpinUp);
  for (uint32_t n = 0; n < kSpinUp; ++n) {
    const double x = static_cast<double>(n) / kSpinUp;
    speed[n] = x * x * (3.0 - 2.0 * x);
  }
  double phase = MotorVoice::SteadyPhase(kSpinUp);
  for (uint32_t n = kSpinUp; n-- > 0;) {
    phase -= kHumStep * speed[n];
    const uint32_t i = n % kLoop;
    running[n] = static_cast<float>(speed[n] * (voice.Hum(phase) + voice.rumble[i] + voice.hiss[i] + voice.SteadyTick(n)));
  }
  for (uint32_t n = kSpinUp; n < CMdvSound::kFadeStart; ++n) running[n] = static_cast<float>(voice.Steady(n));
  // In the cross-fade the player mixes this sample (fading out) with the one a loop earlier
  // (fading in). Both stand for the same steady sample, so this one is stored pre-weighted:
  // s x (1 - in) / out, and the mix gives back s exactly.
  for (uint32_t k = 0; k < CMdvSound::kFadeLength; ++k) {
    const uint32_t n = CMdvSound::kFadeStart + k;
    running[n] = static_cast<float>(voice.Steady(n) * (1.0 - fadeIn[k]) / fadeOut[k]);
  }

  // Spin-down, continuing the steady sound from kFadeStart: the speed falls to rest, the hum's
  // pitch with it, the noise fades and the ticks come further apart as the tape slows.
  std::vector<float>& stopping = clips.stopping;
  stopping.resize(kSpinDown + kStopTail);
  phase = MotorVoice::SteadyPhase(CMdvSound::kFadeStart);
  double tape = CMdvSound::kFadeStart;  // tape position in steady-state samples
  int64_t tickStart = -static_cast<int64_t>((CMdvSound::kFadeStart + kLoop - kTickOffset) % kTickPeriod);
  double tickLevel = 1.0;
  int64_t tickCount = static_cast<int64_t>(std::floor((tape - kTickOffset) / kTickPeriod));
  for (uint32_t m = 0; m < stopping.size(); ++m) {
    const double left = m < kSpinDown ? 1.0 - static_cast<double>(m) / kSpinDown : 0.0;
    const double v = left * left;
    const int64_t ticks = static_cast<int64_t>(std::floor((tape - kTickOffset) / kTickPeriod));
    if (ticks != tickCount) {
      tickCount = ticks;
      tickStart = m;
      tickLevel = v;
    }
    const int64_t sinceTick = static_cast<int64_t>(m) - tickStart;
    const double tick = sinceTick < static_cast<int64_t>(kTickLength) ? tickLevel * voice.tick[sinceTick] : 0.0;
    const uint32_t i = (CMdvSound::kFadeStart + m) % kLoop;
    stopping[m] = static_cast<float>(v * (voice.Hum(phase) + voice.rumble[i] + voice.hiss[i]) + tick);
    phase += kHumStep * v;
    tape += v;
  }

  float peak = 0;
  for (float s : running) peak = std::max(peak, std::abs(s));
  for (float s : stopping) peak = std::max(peak, std::abs(s));
  const float scale = static_cast<float>(kRecordingPeak / peak * CMdvSound::kClipScale);
  for (float& s : running) s *= scale;
  for (float& s : stopping) s *= scale;
  return clips;
}

}  // namespace

const CMdvSound::Clips& CMdvSound::SynthesisedClips() {
  static const Clips clips = Synthesise();
  return clips;
}

const std::array<float, CMdvSound::kFadeLength>& CMdvSound::FadeIn() {
  static const std::array<float, kFadeLength> table = [] {
    std::array<float, kFadeLength> t{};
    for (uint32_t k = 0; k < kFadeLength; ++k) t[k] = static_cast<float>(std::sin(k * kFadeStep));
    return t;
  }();
  return table;
}

const std::array<float, CMdvSound::kFadeLength>& CMdvSound::FadeOut() {
  static const std::array<float, kFadeLength> table = [] {
    std::array<float, kFadeLength> t{};
    for (uint32_t k = 0; k < kFadeLength; ++k) t[k] = static_cast<float>(std::cos(k * kFadeStep));
    return t;
  }();
  return table;
}

// ---- Emulation thread ---------------------------------------------------------------------------

namespace {
constexpr uint32_t kCountMask = 7;
constexpr uint32_t kFirstIsOn = 8;
constexpr uint32_t kStopFirst = 16;
}  // namespace

void CMdvSound::PrepareClips() {
  if (clips_.load(std::memory_order_relaxed) == nullptr) {
    FadeIn();
    FadeOut();
    clips_.store(&SynthesisedClips(), std::memory_order_release);
  }
}

void CMdvSound::MotorOn() {
  if (enabled_.load(std::memory_order_relaxed)) PrepareClips();
  Post(true);
}

void CMdvSound::MotorOff() { Post(false); }

void CMdvSound::SetEnabled(bool enabled) {
  if (enabled) PrepareClips();
  enabled_.store(enabled, std::memory_order_release);
}

void CMdvSound::StopNow() { pending_.store(kStopFirst, std::memory_order_release); }

// Appends a command to the run waiting for the audio thread. A command equal to the last one
// changes nothing (a second MotorOn finds the motor running, a second MotorOff finds it stopping
// or stopped), so the run alternates. After an Off-On pair the state no longer depends on what
// came before (On restarts the clip, and Off right after a restart stops at once), so a run
// longer than four is shortened by two with the same effect.
void CMdvSound::Post(bool motorOn) {
  uint32_t old = pending_.load(std::memory_order_relaxed);
  uint32_t next;
  do {
    uint32_t count = old & kCountMask;
    if (count == 0) {
      next = (old & kStopFirst) | 1 | (motorOn ? kFirstIsOn : 0);
    } else {
      const bool firstOn = (old & kFirstIsOn) != 0;
      const bool lastOn = (count % 2 == 1) ? firstOn : !firstOn;
      if (lastOn == motorOn) return;
      count = count + 1 > 4 ? count - 1 : count + 1;
      next = (old & ~kCountMask) | count;
    }
  } while (!pending_.compare_exchange_weak(old, next, std::memory_order_release, std::memory_order_relaxed));
}

// ---- Audio thread --------------------------------------------------------------------------------

void CMdvSound::ApplyMotorOn() {
  if (phase_ == Phase::Running && !stopRequested_) return;
  phase_ = Phase::Running;
  stopRequested_ = false;
  position_ = 0;
  played_ = 0;
}

void CMdvSound::ApplyMotorOff() {
  if (phase_ != Phase::Running) return;
  if (played_ < kMinimumPlayed) {
    phase_ = Phase::Idle;
  } else {
    stopRequested_ = true;
  }
}

float CMdvSound::NextSample(const Clips& clips) {
  if (played_ < kMinimumPlayed) ++played_;
  if (phase_ == Phase::StopClip) {
    const float sample = clips.stopping[position_++];
    if (position_ >= clips.stopping.size()) phase_ = Phase::Idle;
    return sample;
  }
  if (position_ < kFadeStart) return clips.running[position_++];
  if (stopRequested_ && position_ == kFadeStart) {
    // The running clip has reached its cross-fade: the spin-down takes over from here.
    phase_ = Phase::StopClip;
    position_ = 0;
    return NextSample(clips);
  }
  const uint32_t k = position_ - kFadeStart;
  const float sample = clips.running[position_] * FadeOut()[k] + clips.running[position_ - kLoopLength] * FadeIn()[k];
  if (++position_ == kFadeEnd) position_ = kLoopRestart;
  return sample;
}

void CMdvSound::AddFrames(float* stereo, uint32_t count) {
  const uint32_t commands = pending_.exchange(0, std::memory_order_acquire);
  if (commands & kStopFirst) phase_ = Phase::Idle;
  bool on = (commands & kFirstIsOn) != 0;
  for (uint32_t i = 0; i < (commands & kCountMask); ++i, on = !on) {
    if (on) {
      ApplyMotorOn();
    } else {
      ApplyMotorOff();
    }
  }
  const Clips* clips = clips_.load(std::memory_order_acquire);
  if (!enabled_.load(std::memory_order_acquire) || clips == nullptr) phase_ = Phase::Idle;
  if (phase_ == Phase::Idle) {
    sounding_.store(false, std::memory_order_relaxed);
    return;
  }
  for (uint32_t frame = 0; frame < count && phase_ != Phase::Idle; ++frame) {
    const float sample = NextSample(*clips);
    stereo[2 * frame] += sample;
    stereo[2 * frame + 1] += sample;
  }
  sounding_.store(true, std::memory_order_relaxed);
}

}  // namespace tarvel

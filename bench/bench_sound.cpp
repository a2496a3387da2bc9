// What sound costs the host per emulated second: the machine's sound rendered as the timer
// ticks do it (50 blocks of 882 frames), quiet, with the beeper sounding, with QSound's three
// tones, with QLSSS playing, and with all of them at once. One iteration is one emulated
// second, so the time per iteration is the host time that second of sound takes.
//
// And how far the audio output lags behind the emulation: the mixer's stream between a
// producer that renders a tick's frames the way the window or the headless runner delivers
// them and a device that pulls blocks of the output's buffer size on its own clock, both
// driven on one simulated host clock (deterministic, so the figures compare between runs).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "bench/idle_host_cpu.h"
#include "machine/chips/chip_interfaces.h"
#include "machine/sound/machine_sound.h"
#include "platform/sdl_audio.h"

namespace tarvel {
namespace {

struct Image : IMemoryImage {
  std::map<uint32_t, uint8_t> bytes;
  uint8_t Peek(uint32_t address) const override {
    auto it = bytes.find(address);
    return it == bytes.end() ? 0 : it->second;
  }
  void Poke(uint32_t address, uint8_t value) override { bytes[address] = value; }
};

using HostCpu = bench::IdleHostCpu;

enum Sources : int { kQuiet = 0, kBeep = 1, kQSound = 2, kSampled = 4 };

void WriteAy(CMachineSound& sound, uint8_t reg, uint8_t value) {
  sound.WriteQSound(0xC0001, 4);
  sound.WriteQSound(0xC0003, 4);
  sound.WriteQSound(0xC0000, reg);
  sound.WriteQSound(0xC0002, 5);
  sound.WriteQSound(0xC0000, value);
  sound.WriteQSound(0xC0002, 4);
}

void BM_SoundPerEmulatedSecond(benchmark::State& state) {
  const int sources = static_cast<int>(state.range(0));
  CMachineSound sound;
  auto beepComponent = sound.CreateBeepComponent();
  beepComponent->Start();
  sound.BeginSession(CMachineSound::Settings{true, false, (sources & kQSound) != 0});
  sound.ResetQSound();
  if (sources & kBeep) sound.IpcSound().StartBeep({11, 11, 0, 0, 0, 0, 0x00, 0});  // until killed
  if (sources & kQSound) {
    const uint8_t registers[][2] = {{0, 0}, {1, 1}, {2, 0x80}, {3, 0}, {4, 0x40}, {5, 0}, {7, 0x38}, {8, 15}, {9, 12}, {10, 10}};
    for (const auto& r : registers) WriteAy(sound, r[0], r[1]);
  }
  Image image;
  HostCpu cpu;
  if (sources & kSampled) sound.InstallSampledSound(image, false);
  for (auto _ : state) {
    for (int tick = 0; tick < 50; ++tick) {
      if (sources & kSampled) {
        // The driver keeps the queue topped up: a tick's 400 frames at 20000 Hz.
        cpu.pc = sound.SampledSound().EntryAddress(0) + 2;
        for (int i = 0; i < 400; ++i) {
          cpu.d[1] = static_cast<uint32_t>(128 + (i & 63));
          cpu.d[2] = static_cast<uint32_t>(128 - (i & 63));
          sound.SampledSound().HostCall(0, cpu);
        }
      }
      sound.AdvanceMilliseconds(20, false);
      // The audio output drains the stream.
      static float out[2 * 882];
      sound.Mixer().RenderBlock(out, 882);
      benchmark::DoNotOptimize(out[0]);
    }
  }
  state.counters["emulated_s_per_host_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  beepComponent->Stop();
}

BENCHMARK(BM_SoundPerEmulatedSecond)
    ->ArgName("sources")
    ->Arg(kQuiet)
    ->Arg(kBeep)
    ->Arg(kQSound)
    ->Arg(kSampled)
    ->Arg(kBeep | kQSound | kSampled)
    ->Unit(benchmark::kMillisecond);

// ---- Latency of the stream ------------------------------------------------------------------

// Every frame carries its own number, so the reading side can tell when it was produced.
struct NumberedFrames : ISoundProvider {
  float next = 1.0f;
  void AddFrames(float* stereo, uint32_t count) override {
    for (uint32_t i = 0; i < count; ++i) {
      stereo[2 * i] = next;
      stereo[2 * i + 1] = next;
      next += 1.0f;
    }
  }
};

// How the emulation hands its ticks to the mixer.
enum Delivery : int {
  // The window at full speed: the 20 ms timer's event waits for the running slice and the
  // display update (0 to 4 ms late).
  kWindowFull = 0,
  // The window at "QL" speed: the slice ends when the tick's budget is spent, the timer event
  // is nearly on time (0 to 1 ms late).
  kWindowQl = 1,
  // Bursts: every other tick is held up and arrives together with the next one (a busy host,
  // or frames run back to back as the headless runner does).
  kBursts = 2,
};

// A small deterministic generator for the jitter.
struct Jitter {
  uint32_t state = 12345;
  double Next(double range) {
    state = state * 1103515245u + 12345u;
    return range * static_cast<double>((state >> 8) & 0xFFFF) / 65536.0;
  }
};

// One minute of host time; each iteration replays it. Counters: the mean and the largest
// latency in steady state (from a frame entering the mixer to the device having played it:
// the queue plus the device buffer), the underruns after the start, and the frames dropped
// (skipped) and held (repeated) to keep the queue short.
void BM_AudioLatency(benchmark::State& state) {
  const auto delivery = static_cast<Delivery>(state.range(0));
  // The device's clock runs this much faster than the host timer's (parts per million).
  const double drift = static_cast<double>(state.range(1)) * 1e-6;
  const uint32_t deviceFrames = CSdlAudio::kBufferFrames;
  constexpr double kSeconds = 60.0;
  constexpr double kSettleSeconds = 2.0;
  constexpr double kTickSeconds = 0.020;
  const double devicePeriod = deviceFrames / (kAudioFrameRate * (1.0 + drift));
  const double deviceBufferMs = 1000.0 * deviceFrames / kAudioFrameRate;

  double meanMs = 0, maxMs = 0, underruns = 0, droppedMs = 0, heldMs = 0;
  for (auto _ : state) {
    CSoundMixer mixer;
    NumberedFrames frames;
    mixer.AddProvider(&frames);
    std::vector<double> producedAt(static_cast<size_t>(kSeconds * kAudioFrameRate * 1.1) + 8192, 0.0);
    std::vector<float> block(2 * static_cast<size_t>(deviceFrames));
    Jitter tickJitter, deviceJitter;
    double sum = 0;
    uint64_t counted = 0;
    double largest = 0;
    uint64_t underrunCount = 0;
    uint64_t rendered = 0;
    int tick = 0;
    double nextTick = kTickSeconds;
    double nextRead = 0.005;
    double nextReadJitter = deviceJitter.Next(0.001);
    bool started = false;
    bool dry = false;
    while (true) {
      // The tick's event arrives late by the delivery's jitter (it never runs early).
      double tickAt = nextTick;
      if (delivery == kWindowFull) tickAt += tickJitter.Next(0.004);
      if (delivery == kWindowQl) tickAt += tickJitter.Next(0.001);
      if (delivery == kBursts && tick % 2 == 0) tickAt += kTickSeconds;
      const double readAt = nextRead + nextReadJitter;
      if (std::min(tickAt, readAt) > kSeconds) break;
      if (tickAt <= readAt) {
        mixer.RenderMilliseconds(20, false);
        for (uint64_t n = rendered; n < mixer.FramesRendered() && n < producedAt.size(); ++n) producedAt[n] = tickAt;
        rendered = mixer.FramesRendered();
        ++tick;
        nextTick += kTickSeconds;
      } else {
        mixer.RenderBlock(block.data(), deviceFrames);
        bool silent = false;
        for (uint32_t i = 0; i < deviceFrames; ++i) {
          const float number = block[2 * i];
          if (number == 0.0f) {
            silent = true;
            continue;
          }
          started = true;
          const auto n = static_cast<size_t>(number) - 1;
          // Played once the device buffer it went into has gone out.
          const double latencyMs = 1000.0 * (readAt - producedAt[n]) + deviceBufferMs;
          if (readAt >= kSettleSeconds) {
            sum += latencyMs;
            ++counted;
            largest = std::max(largest, latencyMs);
          }
        }
        if (silent && started && !dry && readAt >= kSettleSeconds) ++underrunCount;
        dry = silent;
        nextRead += devicePeriod;
        nextReadJitter = deviceJitter.Next(0.001);
      }
    }
    meanMs = counted ? sum / static_cast<double>(counted) : 0;
    maxMs = largest;
    underruns = static_cast<double>(underrunCount);
    droppedMs = 1000.0 * static_cast<double>(mixer.DroppedFrames()) / kAudioFrameRate;
    heldMs = 1000.0 * static_cast<double>(mixer.HeldFrames()) / kAudioFrameRate;
  }
  state.counters["latency_ms"] = meanMs;
  state.counters["latency_max_ms"] = maxMs;
  state.counters["underruns"] = underruns;
  state.counters["dropped_ms"] = droppedMs;
  state.counters["held_ms"] = heldMs;
}

BENCHMARK(BM_AudioLatency)
    ->ArgNames({"delivery", "drift_ppm"})
    ->Args({kWindowFull, 0})
    ->Args({kWindowFull, 1000})
    ->Args({kWindowFull, -1000})
    ->Args({kWindowQl, 0})
    ->Args({kWindowQl, 1000})
    ->Args({kWindowQl, -1000})
    ->Args({kBursts, 0})
    ->Args({kBursts, -1000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvel
BENCHMARK_MAIN();

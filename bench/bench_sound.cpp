// What sound costs the host per emulated second: the machine's sound rendered as the timer
// ticks do it (50 blocks of 882 frames), quiet, with the beeper sounding, with QSound's three
// tones, with QLSSS playing, and with all of them at once. One iteration is one emulated
// second, so the time per iteration is the host time that second of sound takes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>

#include "bench/idle_host_cpu.h"
#include "machine/chips/chip_interfaces.h"
#include "machine/sound/machine_sound.h"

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

}  // namespace
}  // namespace tarvel
BENCHMARK_MAIN();

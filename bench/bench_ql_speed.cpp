// Host cost of "QL" speed: how much host processor time one emulated second takes with every
// instruction costed on the 8-bit bus and the display's contention modelled. The counter
// host_s_per_emulated_s is the share of one host core that real-time "QL" speed needs (the
// target is below 0.05).
#include <benchmark/benchmark.h>

#include <cstring>

#include "cpu/bus_timing.h"
#include "cpu/cpu_state.h"
#include "cpu/decode_table.h"
#include "cpu/memory.h"
#include "cpu/ql_speed.h"
#include "cpu/run_loop.h"
#include "machine/display/raster.h"

namespace tarvel {
namespace {

int64_t NoHostClock() { return -1; }  // every slice runs its nominal time

// Multiplies, divides, shifts by register counts, bit changes, Scc, MOVEM, ADDX, a subroutine
// call and DBF, looping for ever (the final branch returns to the start).
const uint16_t kMixedLoop[] = {
    0x41fa, 0x004a, 0x7e14, 0x7c00, 0x2007, 0xc0fc, 0x1234, 0xc1c7, 0x20c0, 0x80fc,
    0x0007, 0x81fc, 0xfffd, 0x30c0, 0x2207, 0xe3a8, 0xe658, 0xeea0, 0x0f40, 0x08c0,
    0x0011, 0x57c2, 0x56c3, 0x48e7, 0xf000, 0x4cdf, 0x0c30, 0xda84, 0xdd85, 0x20c6,
    0x6108, 0x51cf, 0xffc8, 0x6000, 0xffbc, 0x4846, 0xbd45, 0x4e75,
};

struct Machine {
  CQlMemoryComponent memory;
  bool Start(uint32_t codeAddress, const uint16_t* code, size_t words) {
    if (memory.Start(MemoryLayout{}) != 0 || !BuildDecodeTable(false)) return false;
    for (size_t i = 0; i < words; ++i) StoreBig16(Bus.Base + codeAddress + 2 * i, code[i]);
    std::memset(&CpuState.D, 0, sizeof CpuState.D);
    std::memset(&CpuState.A, 0, sizeof CpuState.A);
    CpuState.A[7] = 0x3F000;
    CpuState.PC = Bus.Base + codeAddress;
    CpuState.Stopped = false;
    CpuState.InterruptLevel = 0;
    SetSR(0x2700);
    ResetRaster(nullptr);
    SetQlSpeedClock(&NoHostClock);
    CycleTiming.CycleBudget = 0;
    return true;
  }
};

constexpr double kFrameSeconds = 0.02;

void RunFrames(benchmark::State& state, Machine& machine) {
  (void)machine;
  for (auto _ : state) {
    if (QlSpeedLoop(kFrameSeconds) != 0) {
      state.SkipWithError("no bus-access table");
      break;
    }
  }
  state.counters["host_s_per_emulated_s"] = benchmark::Counter(
      kFrameSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The mixed loop in screen RAM, so that its fetches and data accesses meet the display.
void BM_QlSpeedMixedProgramInScreenRam(benchmark::State& state) {
  Machine machine;
  if (!machine.Start(0x28000, kMixedLoop, sizeof kMixedLoop / 2)) {
    state.SkipWithError("machine did not start");
    return;
  }
  RunFrames(state, machine);
}
BENCHMARK(BM_QlSpeedMixedProgramInScreenRam);

// NOPs in ROM: the cost of the per-instruction path alone.
void BM_QlSpeedNopsInRom(benchmark::State& state) {
  static uint16_t nops[0x3000];
  for (uint16_t& w : nops) w = 0x4E71;
  nops[0x3000 - 2] = 0x6000;  // BRA.W back to the start
  nops[0x3000 - 1] = uint16_t(-(2 * (0x3000 - 2) + 2));
  Machine machine;
  if (!machine.Start(0x1000, nops, 0x3000)) {
    state.SkipWithError("machine did not start");
    return;
  }
  RunFrames(state, machine);
}
BENCHMARK(BM_QlSpeedNopsInRom);

// A stopped processor waiting for an interrupt that does not come: the raster alone.
void BM_QlSpeedStopped(benchmark::State& state) {
  const uint16_t stop[] = {0x4E72, 0x2700};
  Machine machine;
  if (!machine.Start(0x1000, stop, 2)) {
    state.SkipWithError("machine did not start");
    return;
  }
  RunFrames(state, machine);
}
BENCHMARK(BM_QlSpeedStopped);

}  // namespace
}  // namespace tarvel

BENCHMARK_MAIN();

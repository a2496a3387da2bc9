// Console output from SuperBASIC: the JS ROM boots from a host folder and its BOOT program
// PRINTs lines to its window (which scrolls), once with the accelerated console and once with
// the ROM's own console driver, at full speed. The counter lines_per_s counts the lines printed
// in the host time of the run less the start-up (BM_BootOnly's time, measured first); the ratio
// of the two is the acceleration's gain on printing.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/booted_js.h"
#include "config/config.h"
#include "support/log.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using namespace bench;

constexpr int kLines = 4000;

std::string PrintProgram(int lines) {
  return "100 WINDOW 448,200,32,16:PAPER 0:INK 7:CLS\n"
         "110 FOR i=1 TO " + std::to_string(lines) + ":PRINT \"line number \";i;\" of the console benchmark\"\n" +
         kEndRunLines;
}

// Host seconds of one run until the BOOT program ends it; negative when it did not.
double RunOnce(const fs::path& folder, bool accelerated) {
  CConfig config;
  ConfigureQuietJs(config);
  config.AcceleratedGraphics = accelerated;
  return RunBootedOnce(config, folder, 100000);
}

// Start-up and the end of the run alone, for subtracting.
double bootSeconds = 0;

void Run(benchmark::State& state, int lines, bool accelerated) {
  if (!fs::exists(JsRomPath())) {
    state.SkipWithError("js.rom not found (set TARVEL_SHARED_DIR)");
    return;
  }
  BenchFolder folder;
  SetLogDirectory(folder.Path());
  std::ofstream(folder.Path() / "BOOT", std::ios::binary) << PrintProgram(lines);
  std::vector<double> runs;
  for (auto _ : state) {
    runs.push_back(RunOnce(folder.Path(), accelerated));
    if (runs.back() < 0) break;
    state.SetIterationTime(runs.back());
  }
  CloseLog();
  if (!runs.empty() && runs.back() < 0) {
    state.SkipWithError("the BOOT program did not end the run");
    return;
  }
  double total = 0;
  for (double seconds : runs) total += seconds;
  const double iterations = static_cast<double>(state.iterations());
  if (lines == 0 && iterations > 0) bootSeconds = total / iterations;
  if (lines > 0 && total > 0) {
    const double printing = total / iterations - bootSeconds;
    if (printing > 0) state.counters["lines_per_s"] = benchmark::Counter(lines / printing);
  }
}

void BM_BootOnly(benchmark::State& state) { Run(state, 0, true); }
BENCHMARK(BM_BootOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PrintLinesAccelerated(benchmark::State& state) { Run(state, kLines, true); }
BENCHMARK(BM_PrintLinesAccelerated)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PrintLinesRomDriver(benchmark::State& state) { Run(state, kLines, false); }
BENCHMARK(BM_PrintLinesRomDriver)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tarvel

BENCHMARK_MAIN();

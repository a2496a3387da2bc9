// Console output from SuperBASIC: the JS ROM boots from a host folder and its BOOT program
// PRINTs lines to its window (which scrolls), once with the accelerated console and once with
// the ROM's own console driver, at full speed. The counter lines_per_s counts the lines printed
// in the host time of the run less the start-up (BM_BootOnly's time, measured first); the ratio
// of the two is the acceleration's gain on printing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/booted_js.h"
#include "config/config.h"
#include "machine/ql_front_end.h"
#include "support/log.h"
#include "support/messages.h"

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
  CRecordingMessageHost messages(true);
  SetMessageHost(&messages);
  const auto start = std::chrono::steady_clock::now();
  double seconds = -1;
  {
    const std::unique_ptr<IQlFrontEnd> machine = CreateQlMachine(config);
    IQlFrontEnd& ql = *machine;
    if (ql.MountHostFolder(0, folder.string()) && ql.Start() == 0) {
      for (int frame = 0; frame < 100000 && ql.RunFrame(); ++frame) {
      }
      if (ql.CloseRequested()) seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      ql.Stop();
    }
  }
  SetMessageHost(nullptr);
  return seconds;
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
  double total = 0;
  for (auto _ : state) {
    const double seconds = RunOnce(folder.Path(), accelerated);
    if (seconds < 0) {
      state.SkipWithError("the BOOT program did not end the run");
      break;
    }
    state.SetIterationTime(seconds);
    total += seconds;
  }
  CloseLog();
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

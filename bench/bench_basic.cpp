// Interpreted SuperBASIC on the JS ROM at full speed, with the accelerated ROM routines
// (/1) and with the ROM's own code (/0): a FOR loop of floating-point arithmetic and a loop of
// string work, each booted from a host folder whose BOOT program ends the run. The counter
// lines_per_s is the loop's SuperBASIC lines per host second (the boot included, which the
// loop's length makes small).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/booted_js.h"
#include "machine/accel/rom_routines.h"
#include "support/log.h"

namespace tarvel::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kIterations = 20000;

const std::string kForLoop =
    "100 t=0\n"
    "110 FOR i=1 TO " + std::to_string(kIterations) + "\n"
    "120 t=t+i*2.5-i/3\n"
    "130 END FOR i\n"
    "140 GO TO 9000\n" + std::string(kEndRunLines);
constexpr int kForLoopLines = 2;

const std::string kStrings =
    "100 s$=\"\"\n"
    "110 FOR i=1 TO " + std::to_string(kIterations) + "\n"
    "120 s$=s$&CHR$(65+i MOD 26):IF LEN(s$)>60 THEN s$=s$(10 TO)\n"
    "130 a$=s$(1 TO 5)&\"x\":b=(\"QR\" INSTR s$)\n"
    "140 END FOR i\n"
    "150 GO TO 9000\n" + std::string(kEndRunLines);
constexpr int kStringLines = 3;

void RunProgram(benchmark::State& state, const std::string& program, int linesPerIteration) {
  if (!fs::exists(JsRomPath())) {
    state.SkipWithError("js.rom not found (set TARVEL_SHARED_DIR)");
    return;
  }
  SetRomRoutinesAccelerated(state.range(0) != 0);
  BenchFolder folder;
  SetLogDirectory(folder.Path());
  std::ofstream(folder.Path() / "BOOT", std::ios::binary) << program;
  CConfig config;
  ConfigureQuietJs(config);
  double total = 0;
  for (auto _ : state) {
    const double seconds = RunBootedOnce(config, folder.Path(), 100000);
    if (seconds < 0) {
      state.SkipWithError("the BOOT program did not end the run");
      break;
    }
    state.SetIterationTime(seconds);
    total += seconds;
  }
  CloseLog();
  SetRomRoutinesAccelerated(true);
  if (total > 0) {
    state.counters["lines_per_s"] = benchmark::Counter(
        static_cast<double>(linesPerIteration) * kIterations * static_cast<double>(state.iterations()) / total);
  }
}

void BM_BasicForLoop(benchmark::State& state) { RunProgram(state, kForLoop, kForLoopLines); }
void BM_BasicStrings(benchmark::State& state) { RunProgram(state, kStrings, kStringLines); }

BENCHMARK(BM_BasicForLoop)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BasicStrings)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tarvel::bench

BENCHMARK_MAIN();

// Interpreted SuperBASIC on the JS ROM at full speed, with the accelerated ROM routines
// (/1) and with the ROM's own code (/0): a FOR loop of floating-point arithmetic and a loop of
// string work, each booted from a host folder whose BOOT program ends the run. The counter
// lines_per_s is the loop's SuperBASIC lines per host second (the boot included, which the
// loop's length makes small).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/booted_js.h"
#include "config/config.h"
#include "machine/ql_front_end.h"
#include "machine/rom/rom_routines.h"
#include "support/log.h"
#include "support/messages.h"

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

// Host seconds of one run, or a negative value when the run did not end by itself.
double RunOnce(const fs::path& folder) {
  CConfig config;
  ConfigureQuietJs(config);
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

void RunProgram(benchmark::State& state, const std::string& program, int linesPerIteration) {
  if (!fs::exists(JsRomPath())) {
    state.SkipWithError("js.rom not found (set TARVEL_SHARED_DIR)");
    return;
  }
  SetRomRoutinesAccelerated(state.range(0) != 0);
  BenchFolder folder;
  SetLogDirectory(folder.Path());
  std::ofstream(folder.Path() / "BOOT", std::ios::binary) << program;
  double total = 0;
  for (auto _ : state) {
    const double seconds = RunOnce(folder.Path());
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

// Drives from SuperBASIC: the JS ROM boots from a host folder in slot 1 and its BOOT program
// writes 20000 lines to a file with PRINT, reads them back with INPUT, and ends the run; the
// file is in the host folder itself (BM_WriteAndRead20000Lines) or on a freshly formatted
// 1.44 MB floppy image in slot 2 (BM_WriteAndRead20000LinesOnFloppyImage). The counter
// lines_per_s counts every line written and read in the host time of the whole run (start-up
// included; BM_BootOnly gives the start-up alone for comparison). The QL runs at full speed,
// so SuperBASIC's own work is part of the figure.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "config/config.h"
#include "machine/machine_flags.h"
#include "bench/booted_js.h"
#include "filesys/native_drivers.h"
#include "filesys/qdos_disk/floppy_mount.h"
#include "machine/ql_front_end.h"
#include "support/log.h"
#include "support/messages.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using namespace bench;

constexpr int kLines = 20000;

// The lines go to `drive` ("flp1_": the host folder, "flp2_": the floppy image).
std::string WriteAndReadProgram(const std::string& drive) {
  const std::string n = std::to_string(kLines);
  return "100 OPEN_NEW #3," + drive + "lines_txt\n"
         "110 FOR i=1 TO " + n + ":PRINT #3,\"line number \";i;\" of the benchmark text\"\n"
         "120 CLOSE #3\n"
         "130 OPEN_IN #3," + drive + "lines_txt\n"
         "140 FOR i=1 TO " + n + ":INPUT #3,l$\n"
         "150 CLOSE #3\n"
         "160 OPEN_NEW #3,flp1_last:PRINT #3,l$:CLOSE #3\n" + kEndRunLines;
}

// A freshly formatted 1.44 MB image (the 20000 lines take some 800 KB).
bool MakeFloppyImage(const fs::path& path) {
  CConfig config;
  config.SetDefaults();
  CNativeDrivers drivers(config);
  return CreateFloppyImage(drivers, 1, path.string(), true, "BENCH") == 0;
}


// One run: boots with the folder in slot 1 (and the image in slot 2) until the BOOT program
// ends the run. Host seconds, or a negative value when the run did not end by itself.
double RunOnce(const fs::path& folder, const fs::path& image) {
  return RunJsUntilItEnds(folder, 20000,
                          [&](IQlFrontEnd& ql) { return image.empty() || ql.ApplySlotLine(2, "IMG:" + image.string()); });
}

void RunBoot(benchmark::State& state, const std::string& program, int lines, bool floppy = false) {
  if (!fs::exists(JsRomPath())) {
    state.SkipWithError("js.rom not found (set TARVEL_SHARED_DIR)");
    return;
  }
  BenchFolder folder;
  SetLogDirectory(folder.Path());
  std::ofstream(folder.Path() / "BOOT", std::ios::binary) << program;
  double total = 0;
  for (auto _ : state) {
    // Each run starts from a folder holding only BOOT (OPEN_NEW refuses an existing file).
    std::error_code ignored;
    fs::remove(folder.Path() / "lines_txt", ignored);
    fs::remove(folder.Path() / "last", ignored);
    const fs::path image = floppy ? folder.Path() / "bench.img" : fs::path();
    if (floppy && !MakeFloppyImage(image)) {
      state.SkipWithError("the floppy image could not be made");
      break;
    }
    const double seconds = RunOnce(folder.Path(), image);
    if (seconds < 0) {
      state.SkipWithError("the BOOT program did not end the run");
      break;
    }
    state.SetIterationTime(seconds);
    total += seconds;
  }
  CloseLog();
  if (lines > 0 && total > 0) {
    state.counters["lines_per_s"] =
        benchmark::Counter(2.0 * lines * static_cast<double>(state.iterations()) / total);
  }
}

void BM_WriteAndRead20000Lines(benchmark::State& state) { RunBoot(state, WriteAndReadProgram("flp1_"), kLines); }
BENCHMARK(BM_WriteAndRead20000Lines)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WriteAndRead20000LinesOnFloppyImage(benchmark::State& state) {
  RunBoot(state, WriteAndReadProgram("flp2_"), kLines, true);
}
BENCHMARK(BM_WriteAndRead20000LinesOnFloppyImage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BootOnly(benchmark::State& state) { RunBoot(state, kEndRunLines, 0); }
BENCHMARK(BM_BootOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tarvel

BENCHMARK_MAIN();

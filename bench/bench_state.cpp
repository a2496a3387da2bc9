// Machine states of a 4 MB QL (JS ROM, booted, SuperBASIC arrays filling part of the memory):
// the time to save the whole machine to a state file and to load it back into the running
// machine, and the file's size (counter file_bytes).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/booted_js.h"

namespace tarvel::bench {
namespace {

namespace fs = std::filesystem;

// Arrays filling with random floating-point numbers (the worst case for the compression; some
// 240 KB once done), then idle.
const std::string kFill =
    "100 DIM a(10000),b(10000),c(10000),d(10000)\n"
    "110 FOR i=0 TO 10000:a(i)=RND:b(i)=RND:c(i)=RND:d(i)=RND\n"
    "120 REPeat idle:PAUSE 50\n";

struct BootedBigQl {
  BenchFolder folder;
  CConfig config;
  CRecordingMessageHost messages{true};
  std::unique_ptr<IQlFrontEnd> ql;

  bool Boot() {
    ConfigureQuietJs(config);
    config.Ram = 3968;
    std::ofstream(folder.Path() / "BOOT", std::ios::binary) << kFill;
    SetMessageHost(&messages);
    ql = CreateQlMachine(config);
    if (!ql->MountHostFolder(0, folder.Path().string()) || ql->Start() != 0) return false;
    for (int frame = 0; frame < 3000 && ql->RunFrame(); ++frame) {
    }
    return ql->Running();
  }
  ~BootedBigQl() {
    if (ql) ql->Stop();
    ql.reset();
    SetMessageHost(nullptr);
  }
};

// Boots the machine and saves its state once: false (the benchmark skipped) on failure.
bool Prepare(benchmark::State& state, BootedBigQl& machine, const fs::path& file) {
  if (!machine.Boot()) {
    state.SkipWithError("the QL did not boot (no js.rom?)");
    return false;
  }
  std::string error;
  if (!machine.ql->SaveState(file.string(), error)) {
    state.SkipWithError(error.c_str());
    return false;
  }
  return true;
}

// Saves (or loads) the state over and over; the counter gives the file's size.
void Repeat(benchmark::State& state, bool load) {
  BootedBigQl machine;
  const fs::path file = machine.folder.Path() / "bench.tss";
  if (!Prepare(state, machine, file)) return;
  std::string error;
  for (auto _ : state) {
    const bool done = load ? machine.ql->LoadState(file.string(), error) : machine.ql->SaveState(file.string(), error);
    if (!done) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(file));
}

void SaveState4Mb(benchmark::State& state) { Repeat(state, false); }
BENCHMARK(SaveState4Mb)->Unit(benchmark::kMillisecond);

void LoadState4Mb(benchmark::State& state) { Repeat(state, true); }
BENCHMARK(LoadState4Mb)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvel::bench

BENCHMARK_MAIN();

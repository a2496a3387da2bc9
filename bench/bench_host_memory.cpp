// Host memory while QL software works a host folder in a loop: the JS ROM boots from slot 1
// and its BOOT program repeats a cycle (write 50 lines to a new file with PRINT, read them back
// with INPUT, delete the file) and ends the run. Nothing a QL program does in a loop may grow
// the emulator's memory without bound, so the figures after the first 1,000 cycles and at the
// end of the run should be the same.
//
// Counters: heap_kb_1000 and rss_kb_1000 after cycle 1,000 (the allocator's bytes in use and
// the process's resident size), heap_kb_end and rss_kb_end after the last cycle,
// heap_growth_bytes_per_cycle between the two, and cycles_per_s in host time.
//
// The BOOT program writes the number of the cycle it finished into the last long of the screen
// (bottom right, where nothing else is drawn while it runs); the benchmark reads it between
// frames to take the figures at cycle 1,000.
//
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "config/config.h"
#include "cpu/memory.h"
#include "machine/machine_flags.h"
#include "bench/booted_js.h"
#include "machine/ql_front_end.h"
#include "support/log.h"
#include "support/messages.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using namespace bench;

constexpr uint32_t kCounterAddress = 0x20000 + 0x8000 - 4;  // last long of the screen
constexpr long kFirstSample = 1000;


std::string SoakProgram(long cycles) {
  return "100 FOR c=1 TO " + std::to_string(cycles) + "\n"
         "110 OPEN_NEW #3,flp1_soak\n"
         "120 FOR i=1 TO 50:PRINT #3,\"line number \";i;\" of the soak test\"\n"
         "130 CLOSE #3\n"
         "140 OPEN_IN #3,flp1_soak\n"
         "150 FOR i=1 TO 50:INPUT #3,l$\n"
         "160 CLOSE #3\n"
         "170 DELETE flp1_soak\n"
         "180 POKE_L " + std::to_string(kCounterAddress) + ",c\n"
         "190 END FOR c\n" +
         kEndRunLines;
}

double HeapKb() { return static_cast<double>(mallinfo2().uordblks) / 1024.0; }

double RssKb() {
  long pages = 0, resident = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1024.0;
}

uint32_t CyclesDone() { return ReadLong(kCounterAddress); }


void BM_HostFileCycles(benchmark::State& state) {
  if (!fs::exists(JsRomPath())) {
    state.SkipWithError("js.rom not found (set TARVEL_SHARED_DIR)");
    return;
  }
  const long cycles = state.range(0);
  BenchFolder folder;
  SetLogDirectory(folder.Path());
  std::ofstream(folder.Path() / "BOOT", std::ios::binary) << SoakProgram(cycles);

  CConfig config;
  ConfigureQuietJs(config);
  CRecordingMessageHost messages(true);
  SetMessageHost(&messages);

  double heapFirst = 0, rssFirst = 0, heapEnd = 0, rssEnd = 0, seconds = 0;
  bool ended = false;
  for (auto _ : state) {
    const std::unique_ptr<IQlFrontEnd> machine = CreateQlMachine(config);
    IQlFrontEnd& ql = *machine;
    if (!ql.MountHostFolder(0, folder.Path().string()) || ql.Start() != 0) break;
    const auto start = std::chrono::steady_clock::now();
    bool sampled = false;
    for (uint64_t frame = 0; frame < 50'000'000 && ql.RunFrame(); ++frame) {
      if (!sampled && CyclesDone() >= static_cast<uint32_t>(std::min(kFirstSample, cycles))) {
        heapFirst = HeapKb();
        rssFirst = RssKb();
        sampled = true;
      }
    }
    ended = ql.CloseRequested() && CyclesDone() == static_cast<uint32_t>(cycles);
    if (!sampled) {  // the run ended in the frame that finished cycle 1,000
      heapFirst = HeapKb();
      rssFirst = RssKb();
    }
    heapEnd = HeapKb();
    rssEnd = RssKb();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    ql.Stop();
  }
  SetMessageHost(nullptr);
  CloseLog();
  if (!ended) {
    state.SkipWithError("the BOOT program did not finish its cycles");
    return;
  }
  state.counters["heap_kb_1000"] = heapFirst;
  state.counters["rss_kb_1000"] = rssFirst;
  state.counters["heap_kb_end"] = heapEnd;
  state.counters["rss_kb_end"] = rssEnd;
  if (cycles > kFirstSample) {
    state.counters["heap_growth_bytes_per_cycle"] =
        (heapEnd - heapFirst) * 1024.0 / static_cast<double>(cycles - kFirstSample);
  }
  state.counters["cycles_per_s"] = static_cast<double>(cycles) / seconds;
}
BENCHMARK(BM_HostFileCycles)->Arg(1000)->Arg(100000)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace tarvel

BENCHMARK_MAIN();

// Full-screen display conversion rates: how many whole screens per second the decoder turns
// into host pixels, per mode, with and without the 2x magnification filter.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "machine/display/display.h"

namespace {

using tarvel::CQlDisplay;
using tarvel::DisplayMemory;

// Fills the buffer with bytes from a fixed seed, so each run converts the same image. View hands
// out a pointer into the vector, so the Screen must outlive the display using it.
struct Screen {
  explicit Screen(uint32_t size) : image(size) {
    std::mt19937 random(12345);
    for (auto& b : image) b = static_cast<uint8_t>(random());
  }
  DisplayMemory View() {
    DisplayMemory m;
    m.image = image.data();
    m.size = static_cast<uint32_t>(image.size());
    return m;
  }
  std::vector<uint8_t> image;
};

void ConvertQl(benchmark::State& state, uint8_t control, bool magnify) {
  Screen screen(0x40000);
  CQlDisplay display;
  display.SetMemory(screen.View());
  display.SetMagnification(magnify);
  // The control byte is the only difference between the mode 4 and mode 8 cases.
  display.WriteDisplayControl(control);
  for (auto _ : state) {
    display.ConvertAll();
    // Keeps the compiler from dropping the conversion whose result is never read.
    benchmark::DoNotOptimize(display.QlBuffer().pixels.data());
  }
  state.SetItemsProcessed(state.iterations());
  // Counts 0x8000 bytes per screen converted, although the buffer is larger.
  state.SetBytesProcessed(state.iterations() * 0x8000);
}

void BM_Mode4(benchmark::State& state) { ConvertQl(state, 0x00, false); }
void BM_Mode8(benchmark::State& state) { ConvertQl(state, 0x08, false); }
void BM_Mode4Magnified(benchmark::State& state) { ConvertQl(state, 0x00, true); }
void BM_Mode8Magnified(benchmark::State& state) { ConvertQl(state, 0x08, true); }

// Unlike ConvertQl, this reports no bytes processed, only screens.
void ConvertCard(benchmark::State& state, int type) {
  Screen screen(0x980000);
  CQlDisplay display;
  display.SetMemory(screen.View());
  display.SelectCardMode(type);
  for (auto _ : state) {
    display.ConvertAll();
    benchmark::DoNotOptimize(display.CardBuffer().pixels.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Q60_1024x768(benchmark::State& state) { ConvertCard(state, tarvel::kDisplayQ60Large); }
void BM_Aurora_1024x768(benchmark::State& state) { ConvertCard(state, tarvel::kDisplayAuroraLarge); }

// One 4 KB block (32 rows) written and converted through the lazy path.
void BM_Mode4OneBlock(benchmark::State& state) {
  Screen screen(0x40000);
  CQlDisplay display;
  bool written = false;
  DisplayMemory m = screen.View();
  // Answers "written" for the one block at 0x21000, and only while the flag is set, so
  // UpdateDisplay converts that block alone.
  m.take_written = [&written](uint32_t address, uint32_t) {
    bool w = written && address == 0x21000;
    return w;
  };
  display.SetMemory(m);
  display.SetMagnification(false);
  // A full conversion first, so the loop times only the lazy update.
  display.ConvertAll();
  for (auto _ : state) {
    written = true;
    display.UpdateDisplay(true);
    // Cleared again so that no other call to take_written sees the block as written.
    written = false;
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Mode4);
BENCHMARK(BM_Mode8);
BENCHMARK(BM_Mode4Magnified);
BENCHMARK(BM_Mode8Magnified);
BENCHMARK(BM_Q60_1024x768);
BENCHMARK(BM_Aurora_1024x768);
BENCHMARK(BM_Mode4OneBlock);

}  // namespace

BENCHMARK_MAIN();

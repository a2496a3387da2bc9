#pragma once
// A stand-in for QL memory as the display sees it: an image, page types with the display
// marker, and the per-4 KB record of written display memory, kept as the bus keeps it.
#include <cstdint>
#include <tuple>
#include <vector>

#include "machine/display/display.h"

namespace tarvel::test {

constexpr uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return 0xFF000000u | (r << 16) | (g << 8) | b; }

struct FakeDisplayMemory {
  explicit FakeDisplayMemory(uint32_t size) : image(size, 0), written((size + 0xFFF) / 0x1000, 0) {
    display_page.assign((size + 0x7FFF) / 0x8000, false);
    if (display_page.size() > 4) display_page[4] = true;  // 0x20000, as the memory map starts
  }

  // A write through the bus: marks its block when the page is a display page.
  void Write(uint32_t address, uint8_t value) {
    image[address] = value;
    if (display_page[address >> 15]) written[address >> 12] = 1;
  }
  // Native code writing memory in bulk, marking what it wrote.
  void BulkWrite(uint32_t address, const std::vector<uint8_t>& data) {
    for (size_t i = 0; i < data.size(); ++i) image[address + i] = data[i];
    for (uint32_t b = address >> 12; b <= (address + data.size() - 1) >> 12; ++b) written[b] = 1;
  }
  // A change the record does not see.
  void PokeUnmarked(uint32_t address, uint8_t value) { image[address] = value; }

  bool AnyMarked(uint32_t address, uint32_t length) const {
    for (uint32_t b = address >> 12; b <= (address + length - 1) >> 12; ++b)
      if (b < written.size() && written[b]) return true;
    return false;
  }

  DisplayMemory View() {
    DisplayMemory m;
    m.image = image.data();
    m.size = static_cast<uint32_t>(image.size());
    m.take_written = [this](uint32_t address, uint32_t length) {
      bool any = false;
      for (uint64_t b = address >> 12; b <= (uint64_t{address} + length - 1) >> 12 && b < written.size(); ++b) {
        any |= written[b] != 0;
        written[b] = 0;
      }
      return any;
    };
    m.set_display_pages = [this](uint32_t address, uint32_t length, bool display) {
      page_calls.emplace_back(address, length, display);
      for (uint64_t p = address >> 15; p <= (uint64_t{address} + length - 1) >> 15 && p < display_page.size(); ++p)
        display_page[p] = display;
    };
    return m;
  }

  std::vector<uint8_t> image;
  std::vector<uint8_t> written;
  std::vector<bool> display_page;
  std::vector<std::tuple<uint32_t, uint32_t, bool>> page_calls;
};

}  // namespace tarvel::test

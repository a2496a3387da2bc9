#include "machine/display/display_bus.h"

#include "cpu/memory.h"

namespace tarvel {

DisplayMemory DisplayMemoryOfBus() {
  DisplayMemory memory;
  memory.image = Bus.Base;
  memory.size = Bus.Base ? Bus.MemoryTop : 0;
  memory.take_written = [](uint32_t address, uint32_t length) { return TakeDisplayWritten(address, length); };
  memory.set_display_pages = [](uint32_t address, uint32_t length, bool display) {
    if (!Bus.Base || length == 0) return;
    uint64_t end = static_cast<uint64_t>(address) + length;
    for (uint64_t page = address >> kPageShift; page < kPageCount && (page << kPageShift) < end; ++page) {
      // Only RAM pages carry the display marker; ROM, I/O and unmapped pages stay as they are.
      uint8_t type = Bus.PageType[page];
      if (type == kPageRam || type == kPageDisplayRam)
        SetPageType(static_cast<int>(page), display ? kPageDisplayRam : kPageRam);
    }
  };
  return memory;
}

}  // namespace tarvel

#pragma once
// Wiring of the display decoder into the machine: its view of the running session's memory
// (the image, the bus's record of written display blocks and the page types that say which
// pages are display memory), and the display registers of the I/O map.
#include "machine/display/display.h"
#include "machine/display/display_registers.h"

namespace tarvel {

// Valid while the memory component runs; set it on the display at every session start, after
// the memory component has started.
DisplayMemory DisplayMemoryOfBus();

// The ZX8301 control register and the card mode registers, as the I/O map delivers them.
class CDisplayRegisters final : public IDisplayControl {
 public:
  explicit CDisplayRegisters(CQlDisplay& display) : display_(display) {}
  void WriteDisplayControl(uint8_t value) override { display_.WriteDisplayControl(value); }
  void WriteAuroraMode(uint8_t value) override { display_.WriteAuroraMode(value); }
  void WriteQ60Mode(uint8_t value) override { display_.WriteQ60Mode(value); }

 private:
  CQlDisplay& display_;
};

}  // namespace tarvel

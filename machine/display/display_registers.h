#pragma once
// The display's registers in the I/O map: the ZX8301's control register and the mode
// registers of the high-resolution cards.
//
//   0x18063  MC_STAT   write  ZX8301 display control (mode, screen bank, blanking)
//   0x18043  (Aurora)  write  Aurora mode register; reads 0x11, the card's identity
//   0x00018  (Q60)     write  Q60 display mode (page 0 is ROM whose writes go to the I/O map)
// The card registers are in the map only when the card is fitted; reads of the ZX8301's
// register are left to the next owner.
#include <cstdint>

#include "machine/io_map.h"

namespace tarvel {

// The display's side of its control registers.
class IDisplayControl {
 public:
  virtual ~IDisplayControl() = default;
  virtual void WriteDisplayControl(uint8_t value) = 0;  // 0x18063
  virtual void WriteAuroraMode(uint8_t value) = 0;      // 0x18043 with an Aurora card
  virtual void WriteQ60Mode(uint8_t value) = 0;         // address 0x18 with a Q60 card
};

class CDisplayIoRegisters final : public IIoRegisters {
 public:
  static constexpr uint32_t MC_STAT = 0x18063;
  static constexpr uint32_t AURORA_MODE = 0x18043;
  static constexpr uint32_t Q60_MODE = 0x18;
  static constexpr uint8_t AURORA_IDENTITY = 0x11;

  explicit CDisplayIoRegisters(IDisplayControl* display) : display_(display) {}
  // The One Per Desk's map has no room for the Aurora's mode register: its writes there are
  // left to the next owner (the identity still reads).
  void SetAuroraModeWritable(bool writable) { auroraModeWritable_ = writable; }

  bool ReadRegister(uint32_t address, uint8_t& value) override {
    if (address != AURORA_MODE) return false;
    value = AURORA_IDENTITY;
    return true;
  }
  bool WriteRegister(uint32_t address, uint8_t value) override {
    switch (address) {
      case MC_STAT:
        if (display_) display_->WriteDisplayControl(value);
        return true;
      case AURORA_MODE:
        if (!auroraModeWritable_) return false;
        if (display_) display_->WriteAuroraMode(value);
        return true;
      case Q60_MODE:
        if (display_) display_->WriteQ60Mode(value);
        return true;
      default:
        return false;
    }
  }

 private:
  IDisplayControl* display_;
  bool auroraModeWritable_ = true;
};

}  // namespace tarvel

#include "machine/opd_registers.h"

namespace tarvel {

void COpdRegisters::Reset() {
  readyReads_ = 0;
  phase_ = 0;
}

bool COpdRegisters::ReadRegister(uint32_t address, uint8_t& value) {
  if (address == OPD_KEYBOARD_READY) {
    // The first reads of a session always report a keyboard, so the ROM finds it at start-up.
    ++readyReads_;
    value = (readyReads_ <= 17 || Queued()) ? 2 : 0;
    return true;
  }
  if (address == OPD_KEYBOARD_ID) {
    value = 0x7F;
    return true;
  }
  if (address >= OPD_KEYBOARD_DATA && address <= OPD_KEYBOARD_DATA + 2) {
    const int index = static_cast<int>(address - OPD_KEYBOARD_DATA);
    if (!Queued()) {
      static constexpr uint8_t kIdle[3] = {5, 5, 2};
      value = kIdle[index];
    } else if (phase_ == 0) {
      static constexpr uint8_t kHeader[3] = {0, 4, 3};
      value = kHeader[index];
    } else {
      const uint8_t front = keyboard_->Front();
      value = index == 0 ? (front & 0x0F) : index == 1 ? (front >> 4) : 2;
    }
    return true;
  }
  if (address >= OPD_PERMANENT_RAM && address < OPD_PERMANENT_RAM_END) {
    value = memory_ ? memory_->Peek(address) : 0;
    return true;
  }
  if (address >= OPD_PERMANENT_RAM_END && address <= OPD_WINDOW_LAST) {
    cpu_.RaiseBusError(address);
    value = 0;
    return true;
  }
  return false;
}

bool COpdRegisters::WriteRegister(uint32_t address, uint8_t value) {
  if (address == OPD_KEYBOARD_DATA + 2) {
    // The 68008 acknowledges each keyboard nibble pair with a 3; the first acknowledgement
    // of a transfer only starts it.
    if (value == 3 && Queued()) {
      if (phase_ > 0) {
        --phase_;
        keyboard_->Pop();
      } else {
        phase_ = 2;
      }
    }
    return true;
  }
  if (address >= OPD_PERMANENT_RAM && address < OPD_PERMANENT_RAM_END) {
    // The permanent RAM is write-protected outside supervisor mode.
    if (memory_ && cpu_.Supervisor()) memory_->Poke(address, value);
    return true;
  }
  return false;
}

}  // namespace tarvel

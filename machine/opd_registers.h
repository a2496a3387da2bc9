#pragma once
// The One Per Desk's own I/O registers, 0x40000-0x47FFF in the emulator's map: the keyboard
// controller and the 2 KB permanent RAM.
//
//   0x40000          read   keyboard ready: 2 while bytes wait (and for the first 17 reads of a
//                           session, so that the ROM finds its keyboard at start-up), else 0
//   0x40001          read   keyboard identity, 0x7F
//   0x42000-0x42002  read   keyboard transfer: idle 5, 5, 2; transfer header 0, 4, 3; then the
//                           low and high nibble of the first queued byte and 2
//   0x42002          write  3 acknowledges a nibble pair (the first 3 of a transfer starts it)
//   0x44000-0x447FF  both   permanent RAM; writes only in supervisor mode
//   0x44800-0x47FFF  read   bus error
// Other addresses of the window are left to the next owner (the hardware extensions).
#include <cstdint>

#include "machine/chips/chip_interfaces.h"
#include "machine/io_map.h"

namespace tarvel {

class CStateArchive;

// The One Per Desk keyboard queue, filled by the keyboard input.
class IOpdKeyboardQueue {
 public:
  virtual ~IOpdKeyboardQueue() = default;
  virtual bool Empty() const = 0;
  virtual uint8_t Front() const = 0;
  virtual void Pop() = 0;
};

class COpdRegisters final : public IIoRegisters {
 public:
  static constexpr uint32_t OPD_KEYBOARD_READY = 0x40000;
  static constexpr uint32_t OPD_KEYBOARD_ID = 0x40001;
  static constexpr uint32_t OPD_KEYBOARD_DATA = 0x42000;  // 0x42000-0x42002
  static constexpr uint32_t OPD_PERMANENT_RAM = 0x44000;
  static constexpr uint32_t OPD_PERMANENT_RAM_END = 0x44800;
  static constexpr uint32_t OPD_WINDOW_FIRST = 0x40000;
  static constexpr uint32_t OPD_WINDOW_LAST = 0x47FFF;

  COpdRegisters(ICpuView& cpu, IOpdKeyboardQueue* keyboard, IMemoryImage* memory)
      : cpu_(cpu), keyboard_(keyboard), memory_(memory) {}

  // The keyboard counters start afresh with every session.
  void Reset();

  bool ReadRegister(uint32_t address, uint8_t& value) override;
  bool WriteRegister(uint32_t address, uint8_t value) override;

  // Saves or restores the state a machine state file keeps (see machine/state/state_file.h).
  void StateIo(CStateArchive& ar);

 private:
  bool Queued() const { return keyboard_ && !keyboard_->Empty(); }

  ICpuView& cpu_;
  IOpdKeyboardQueue* keyboard_;
  IMemoryImage* memory_;
  uint32_t readyReads_ = 0;
  int phase_ = 0;
};

}  // namespace tarvel

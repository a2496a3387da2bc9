#include "machine/chips/zx8302.h"

#include "support/ql_time.h"

namespace tarvel {

CZX8302::CZX8302(const Wiring& wiring) : wiring_(wiring) {}

int32_t CZX8302::Start() {
  baudCode_ = 1;
  mode_ = MODE_SERIAL1;
  pending_ = 0;
  mask_ = 0;
  transmitBusy_ = false;
  transmitEnd_ = 0;
  microdriveControl_ = 0;
  selectedDrive_ = 0;
  otherDriveReads_ = 0;
  WriteTransmitControl(static_cast<uint8_t>(baudCode_));
  // The QL keeps local time. The offset is taken from the host's time zone once per program
  // run; later sessions keep whatever the clock traps made of it.
  if (!clockSet_) {
    clockOffset_ = static_cast<int32_t>(-static_cast<int64_t>(wiring_.Clock->LocalOffsetSeconds()) -
                                        kQlEpochToUnixSeconds);
    clockSet_ = true;
  }
  return 0;
}

int32_t CZX8302::Stop() { return 0; }

// ---------------------------------------------------------------------------------------
// Reads

bool CZX8302::ReadRegister(uint32_t address, uint8_t& value) {
  // A direct table on the low address byte.
  switch (address & 0xFF) {
    case PC_CLOCK & 0xFF:
    case (PC_CLOCK + 1) & 0xFF:
    case (PC_CLOCK + 2) & 0xFF:
    case (PC_CLOCK + 3) & 0xFF: {
      // The clock counter is read a byte at a time, most significant byte at 0x18000.
      const uint32_t seconds = ReadClock();
      value = static_cast<uint8_t>(seconds >> (8 * (3 - (address - PC_CLOCK))));
      return true;
    }
    case PC_IPCRD & 0xFF:
      value = ReadLinkAndMicrodriveStatus();
      return true;
    case PC_INTR & 0xFF:
      value = ReadInterruptStatus();
      return true;
    case PC_MDV & 0xFF:
    case (PC_MDV + 1) & 0xFF:
      value = 0;
      if (selectedDrive_ != 0 && wiring_.Microdrives &&
          wiring_.Microdrives->SlotKind(selectedDrive_) == MicrodriveSlotKind::RawTape) {
        value = wiring_.Microdrives->ReadData(selectedDrive_, address == PC_MDV + 1);
      }
      return true;
    default:
      return false;
  }
}

uint8_t CZX8302::ReadLinkAndMicrodriveStatus() {
  uint64_t now = wiring_.Cpu->CycleTime();
  uint8_t value = wiring_.Ipc ? static_cast<uint8_t>(wiring_.Ipc->ReadLinkStatus(now) & 0xC0) : 0;
  if (selectedDrive_ != 0 && wiring_.Microdrives) {
    switch (wiring_.Microdrives->SlotKind(selectedDrive_)) {
      case MicrodriveSlotKind::RawTape:
        value |= wiring_.Microdrives->ReadStatus(selectedDrive_) & 0x0F;
        break;
      case MicrodriveSlotKind::RomImage:
      case MicrodriveSlotKind::Other:
        // A drive served natively has no tape under a head; toggling a status bit on every
        // read keeps code that polls for a change from waiting forever.
        value |= static_cast<uint8_t>((otherDriveReads_++ & 1) * IPCRD_OTHER_DRIVE_TOGGLE);
        break;
      case MicrodriveSlotKind::Empty:
        break;
    }
  }
  if (wiring_.Serial && SerialRegistersVisible()) {
    if (wiring_.Serial->IsOpen(1) && wiring_.Serial->IsHeld(1)) value |= IPCRD_SERIAL1_HELD;
    if (wiring_.Serial->IsOpen(2) && wiring_.Serial->IsHeld(2)) value |= IPCRD_SERIAL2_HELD;
  }
  if (options_.Opd) value |= IPCRD_SERIAL2_HELD;
  return value;
}

uint8_t CZX8302::ReadInterruptStatus() {
  uint8_t value = pending_;
  if (options_.Opd && opdBitPeriod_ != 0) {
    // The One Per Desk reads its serial line state here: bit 7 follows the transmitter's
    // bit clock, high for the second half of every bit period.
    int64_t since = static_cast<int64_t>(wiring_.Cpu->CycleTime()) - static_cast<int64_t>(transmitEnd_);
    int64_t period = static_cast<int64_t>(opdBitPeriod_);
    int64_t phase = ((since % period) + period) % period;
    if (phase >= period / 2) value |= 0x80;
  }
  return value;
}

// ---------------------------------------------------------------------------------------
// Writes

bool CZX8302::WriteRegister(uint32_t address, uint8_t value) {
  switch (address & 0xFF) {
    case PC_CLOCK & 0xFF:
    case (PC_CLOCK + 1) & 0xFF:
    case (PC_MDV + 1) & 0xFF:
      // The clock counter cannot be loaded from the 68008 here; the clock traps move the
      // offset instead, and the host's clock is never changed.
      return true;
    case PC_TCTRL & 0xFF:
      WriteTransmitControl(value);
      return true;
    case PC_IPCWR & 0xFF:
      if (!options_.Opd && wiring_.Ipc) wiring_.Ipc->WriteLink(value, wiring_.Cpu->CycleTime());
      return true;
    case PC_MCTRL & 0xFF:
      WriteMicrodriveControl(value);
      return true;
    case PC_INTR & 0xFF:
      WriteInterruptControl(value);
      return true;
    case PC_TDATA & 0xFF:
      WriteTransmitData(value);
      return true;
    default:
      return false;
  }
}

void CZX8302::WriteTransmitControl(uint8_t value) {
  baudCode_ = value & TCTRL_BAUD_MASK;
  mode_ = (value >> TCTRL_MODE_SHIFT) & TCTRL_MODE_MASK;
  if (options_.Opd) {
    opdBitPeriod_ = ((CPU_CLOCK << baudCode_) + 9600) / 19200;
    if (baudCode_ == 7) opdBitPeriod_ *= 2;
  }
}

void CZX8302::WriteMicrodriveControl(uint8_t value) {
  bool fallingClock = (microdriveControl_ & MCTRL_CLOCK) && !(value & MCTRL_CLOCK);
  microdriveControl_ = value;
  if (fallingClock) {
    // The select line is shifted into a chain of flip-flops, one per drive: a 1 selects the
    // first drive, each further clock moves the selection along the chain and off its end.
    int next;
    if (value & MCTRL_SELECT) {
      next = options_.Opd ? 2 : 1;
    } else if (selectedDrive_ == 0) {
      next = 0;
    } else {
      next = selectedDrive_ + (options_.Opd ? -1 : 1);
    }
    if (next < 1 || next > 8) next = 0;
    selectedDrive_ = next;
    if (wiring_.Microdrives) wiring_.Microdrives->DriveSelected(next);
  }
  if (selectedDrive_ != 0 && wiring_.Microdrives &&
      wiring_.Microdrives->SlotKind(selectedDrive_) == MicrodriveSlotKind::RawTape) {
    wiring_.Microdrives->WriteControl(selectedDrive_, value);
  }
}

void CZX8302::WriteInterruptControl(uint8_t value) {
  mask_ = value;
  pending_ &= static_cast<uint8_t>(~value);
  if (pending_ == 0) wiring_.Interrupts->Release();
}

void CZX8302::WriteTransmitData(uint8_t value) {
  if ((mode_ == MODE_SERIAL1 || mode_ == MODE_SERIAL2) && SerialRegistersVisible()) {
    int port = mode_ + 1;
    ISerialPorts* serial = wiring_.Serial;
    if (serial && serial->IsConfigured(port)) {
      if (!serial->IsOpen(port)) serial->Open(port, baudCode_);
      // A port that cannot be opened swallows the byte; the transmitter still runs.
      if (serial->IsOpen(port)) serial->Send(port, value);
    }
    transmitBusy_ = true;
    transmitEnd_ = wiring_.Cpu->CycleTime() + CPU_CLOCK / BaudRate(baudCode_);
  } else if (mode_ == MODE_MICRODRIVE) {
    if (selectedDrive_ != 0 && wiring_.Microdrives &&
        wiring_.Microdrives->SlotKind(selectedDrive_) == MicrodriveSlotKind::RawTape) {
      wiring_.Microdrives->WriteData(selectedDrive_, value);
    }
  }
}

bool CZX8302::SerialRegistersVisible() const {
  // A recognised ROM's serial output goes through the native drivers; only code outside the
  // ROM, or an unrecognised ROM's own driver, drives the transmitter directly.
  return wiring_.Machine->RomNonStandard() || wiring_.Cpu->ProgramCounter() >= 0x20000;
}

uint64_t CZX8302::BaudRate(int baudCode) {
  // 19200 halved for each step of the code; code 7 is 75 baud.
  if (baudCode >= 7) return 75;
  return 19200u >> baudCode;
}

// ---------------------------------------------------------------------------------------
// Interrupts

void CZX8302::RaiseInterrupt(uint8_t bit) {
  if (bit & (INTERRUPT_GAP | INTERRUPT_INTERFACE | INTERRUPT_TRANSMIT)) {
    uint8_t enable = static_cast<uint8_t>(bit << 5);  // gap 0x20, interface 0x40, transmit 0x80
    if ((mask_ & enable) == 0) return;
  }
  pending_ |= bit;
  wiring_.Interrupts->Assert(INTERRUPT_LEVEL);
}

void CZX8302::FrameEvent() {
  if (selectedDrive_ != 0 && (mask_ & MASK_GAP) && wiring_.Microdrives &&
      wiring_.Microdrives->SlotKind(selectedDrive_) == MicrodriveSlotKind::RomImage) {
    RaiseInterrupt(INTERRUPT_GAP);
  }
  RaiseInterrupt(INTERRUPT_FRAME);
}

void CZX8302::TestGap() {
  if (selectedDrive_ == 0 || (mask_ & MASK_GAP) == 0 || !wiring_.Microdrives) return;
  if (wiring_.Microdrives->SlotKind(selectedDrive_) != MicrodriveSlotKind::RawTape) return;
  if (wiring_.Microdrives->GapUnderHead(selectedDrive_)) RaiseInterrupt(INTERRUPT_GAP);
}

void CZX8302::TestTransmitter() {
  if (!transmitBusy_ || wiring_.Cpu->CycleTime() < transmitEnd_) return;
  transmitBusy_ = false;
  if (mask_ & MASK_TRANSMIT) RaiseInterrupt(INTERRUPT_TRANSMIT);
}

// ---------------------------------------------------------------------------------------
// Clock

uint32_t CZX8302::ReadClock() const {
  return static_cast<uint32_t>(wiring_.Clock->SecondsSince1970() - clockOffset_);
}

void CZX8302::SetClock(uint32_t qlSeconds) {
  // Only the low 32 bits count: the clock register wraps like the QL's counter.
  clockOffset_ = static_cast<int32_t>(
      static_cast<uint32_t>(wiring_.Clock->SecondsSince1970() - static_cast<int64_t>(qlSeconds)));
}

uint32_t CZX8302::AdjustClock(int32_t seconds) {
  clockOffset_ = static_cast<int32_t>(static_cast<uint32_t>(clockOffset_) - static_cast<uint32_t>(seconds));
  return ReadClock();
}

}  // namespace tarvel

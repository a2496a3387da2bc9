#pragma once
// The ZX8302 peripheral controller.
//
// The ZX8302 holds the real-time clock, the serial transmitter, the microdrive control
// lines, the interrupt status and mask, and the serial link to the 8049 IPC. Its registers
// are two blocks of the machine's I/O map (ql_io_map.h); the registers of the other chips
// and cards have owners of their own there.
//
// Register map (QL address: QDOS name, direction, meaning):
//   0x18000-0x18003  PC_CLOCK   read   real-time clock, seconds since 1961, big-endian
//   0x18002          PC_TCTRL   write  transmit control: baud code bits 0-2, mode bits 3-4
//   0x18003          PC_IPCWR   write  IPC link: bit 0 reset, bit 1 data, bit 2 strobe
//   0x18020          PC_IPCRD   read   bit 7 IPC reply bit, bit 6 IPC busy, bits 4-5
//                                      serial ports held, low bits microdrive status
//   0x18020          PC_MCTRL   write  microdrive control: bit 0 select, bit 1 clock,
//                                      other bits to a raw-tape drive
//   0x18021          PC_INTR    read   pending interrupts; write: mask and clear
//   0x18022-0x18023  PC_MDV     read   microdrive read data (even, odd track)
//   0x18022          PC_TDATA   write  transmit data
// On a One Per Desk the select chain runs the other way, bit 7 of PC_INTR follows the serial
// line's bit clock and there is no IPC on the link.
#include <array>
#include <cstdint>

#include "machine/chips/chip_interfaces.h"
#include "machine/component.h"
#include "machine/io_map.h"

namespace tarvel {

class CStateArchive;

// What a microdrive slot holds, as far as the ZX8302's status bits care.
enum class MicrodriveSlotKind {
  Empty,     // no medium (or no such slot)
  RawTape,   // a raw tape image served bit by bit to the ROM's own driver
  RomImage,  // an MDV or MDI image served through the ROM's driver (gap with every frame)
  Other,     // any other drive (served natively); the status toggles to look alive
};

// The microdrives (slots 1 to 8) behind the microdrive control lines.
class IMicrodriveBus {
 public:
  virtual ~IMicrodriveBus() = default;
  virtual MicrodriveSlotKind SlotKind(int drive) const = 0;
  // The select shift register moved: drive 1-8 selected (its motor starts), or 0 for none.
  virtual void DriveSelected(int drive) = 0;
  // Raw-tape drive operations (only called for a selected raw-tape drive).
  virtual uint8_t ReadStatus(int drive) = 0;
  virtual uint8_t ReadData(int drive, bool oddTrack) = 0;
  virtual void WriteControl(int drive, uint8_t value) = 0;
  virtual void WriteData(int drive, uint8_t value) = 0;
  virtual bool GapUnderHead(int drive) = 0;
};

class CZX8302 : public IComponent, public IBaudRateSource, public IIoRegisters {
 public:
  // Register addresses.
  static constexpr uint32_t PC_CLOCK = 0x18000;
  static constexpr uint32_t PC_TCTRL = 0x18002;
  static constexpr uint32_t PC_IPCWR = 0x18003;
  static constexpr uint32_t PC_IPCRD = 0x18020;
  static constexpr uint32_t PC_MCTRL = 0x18020;
  static constexpr uint32_t PC_INTR = 0x18021;
  static constexpr uint32_t PC_MDV = 0x18022;
  static constexpr uint32_t PC_TDATA = 0x18022;

  // PC_INTR read: pending interrupt bits.
  static constexpr uint8_t INTERRUPT_GAP = 0x01;        // pc.intrg: microdrive gap
  static constexpr uint8_t INTERRUPT_INTERFACE = 0x02;  // pc.intri: IPC (never raised here)
  static constexpr uint8_t INTERRUPT_TRANSMIT = 0x04;   // pc.intrt: transmitter empty
  static constexpr uint8_t INTERRUPT_FRAME = 0x08;      // pc.intrf: 50 Hz frame
  static constexpr uint8_t INTERRUPT_EXTERNAL = 0x10;   // pc.intre: expansion bus
  // PC_INTR write: enables for the maskable sources (frame and external cannot be masked);
  // the low five bits written clear the matching pending bits.
  static constexpr uint8_t MASK_GAP = 0x20;        // pc.maskg
  static constexpr uint8_t MASK_INTERFACE = 0x40;  // pc.maski
  static constexpr uint8_t MASK_TRANSMIT = 0x80;   // pc.maskt
  static constexpr int INTERRUPT_LEVEL = 2;  // every ZX8302 interrupt comes in at level 2

  // PC_TCTRL fields.
  static constexpr uint8_t TCTRL_BAUD_MASK = 0x07;
  static constexpr int TCTRL_MODE_SHIFT = 3;
  static constexpr uint8_t TCTRL_MODE_MASK = 0x03;
  enum TransmitMode { MODE_SERIAL1 = 0, MODE_SERIAL2 = 1, MODE_MICRODRIVE = 2, MODE_NETWORK = 3 };

  // PC_MCTRL bits.
  static constexpr uint8_t MCTRL_SELECT = 0x01;
  static constexpr uint8_t MCTRL_CLOCK = 0x02;

  // PC_IPCRD bits.
  static constexpr uint8_t IPCRD_SERIAL1_HELD = 0x10;
  static constexpr uint8_t IPCRD_SERIAL2_HELD = 0x20;
  static constexpr uint8_t IPCRD_OTHER_DRIVE_TOGGLE = 0x04;

  static constexpr uint64_t CPU_CLOCK = 7500000;

  struct Wiring {
    // Required.
    ICpuView* Cpu = nullptr;
    IInterruptLine* Interrupts = nullptr;
    IHostClock* Clock = nullptr;
    IMachineState* Machine = nullptr;
    // Optional: a missing device reads as 0 and ignores writes.
    IIpcLink* Ipc = nullptr;
    ISerialPorts* Serial = nullptr;
    IMicrodriveBus* Microdrives = nullptr;
  };

  // The machine's configuration as far as the register map depends on it; set before Start.
  struct Options {
    bool Opd = false;  // "Machine=OPD"
  };

  explicit CZX8302(const Wiring& wiring);

  void Configure(const Options& options) { options_ = options; }

  // IComponent.
  int32_t Start() override;
  int32_t Stop() override;

  // IIoRegisters: the chip's two blocks of the I/O map (addresses already masked). Every
  // address of the blocks is the chip's: it answers them all.
  bool ReadRegister(uint32_t address, uint8_t& value) override;
  bool WriteRegister(uint32_t address, uint8_t value) override;

  // Interrupt sources: gap, interface and transmit are dropped while masked.
  void RaiseInterrupt(uint8_t bit);
  // The 50 Hz frame event; a ROM-driven microdrive image also gets its gap interrupt here.
  void FrameEvent();
  // Polled at every raster step and slice: a raw tape's gap under the head.
  void TestGap();
  // Polled likewise: the transmitter finishing its byte.
  void TestTransmitter();

  // The clock traps (TRAP #1 0x13, 0x14, 0x15). Times are QL seconds since 1961.
  uint32_t ReadClock() const;
  void SetClock(uint32_t qlSeconds);
  // CALLER-PENDING: the clock traps, once they work on the chip instead of on the offset
  // through the processor host (SetClockOffset).
  uint32_t AdjustClock(int32_t seconds);
  // The offset itself (host seconds since 1970 minus QL seconds), for a processor core that
  // does the clock-trap arithmetic itself.
  void SetClockOffset(int32_t offset) {
    clockOffset_ = offset;
    clockSet_ = true;
  }

  // IBaudRateSource.
  int BaudCode() const override { return baudCode_; }

  // State for tests and the debugger.
  uint8_t PendingInterrupts() const { return pending_; }
  uint8_t InterruptMask() const { return mask_; }
  int TransmitMode() const { return mode_; }
  int SelectedDrive() const { return selectedDrive_; }
  bool TransmitBusy() const { return transmitBusy_; }
  int32_t ClockOffset() const { return clockOffset_; }

  // Saves or restores the state a machine state file keeps (see machine/state/state_file.h).
  void StateIo(CStateArchive& ar);

 private:
  uint8_t ReadLinkAndMicrodriveStatus();
  uint8_t ReadInterruptStatus();
  void WriteTransmitControl(uint8_t value);
  void WriteMicrodriveControl(uint8_t value);
  void WriteInterruptControl(uint8_t value);
  void WriteTransmitData(uint8_t value);
  bool SerialRegistersVisible() const;
  static uint64_t BaudRate(int baudCode);

  Wiring wiring_;
  Options options_;

  int baudCode_ = 1;
  int mode_ = MODE_SERIAL1;
  int32_t clockOffset_ = 0;
  bool clockSet_ = false;
  uint8_t pending_ = 0;
  uint8_t mask_ = 0;
  bool transmitBusy_ = false;
  uint64_t transmitEnd_ = 0;
  uint64_t opdBitPeriod_ = 0;

  uint8_t microdriveControl_ = 0;
  int selectedDrive_ = 0;
  uint32_t otherDriveReads_ = 0;
};

}  // namespace tarvel

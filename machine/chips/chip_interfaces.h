#pragma once
// The narrow interfaces through which the peripheral chips (ZX8302, IPC) reach the rest of
// the machine. The chips never include each other or the processor core; the machine
// implements these interfaces and wires the chips together.
#include <cstdint>

namespace tarvel {

// Machine-wide state that decides how the chips answer; consulted at each access because
// the speed and the SMSQ state change while a session runs.
class IMachineState {
 public:
  virtual ~IMachineState() = default;
  virtual bool QlSpeed() const = 0;         // "Speed" is "QL": cycle-exact timing model active
  virtual bool RomNonStandard() const = 0;  // the main ROM was not recognised (no patches)
};

// The 68008's interrupt priority inputs as the ZX8302 drives them.
class IInterruptLine {
 public:
  virtual ~IInterruptLine() = default;
  // OR the level into the presented interrupt level; when it is above the processor's mask
  // the interrupt must be taken after the current instruction.
  virtual void Assert(int level) = 0;
  // No interrupt is presented any more (level 0).
  virtual void Release() = 0;
};

// What a chip may learn about the processor at the moment of an access.
class ICpuView {
 public:
  virtual ~ICpuView() = default;
  // CPU cycles elapsed in this session, for time-dependent bits (TotalCycles - CycleBudget).
  virtual uint64_t CycleTime() const = 0;
  // QL address of the instruction making the access (any address inside it serves).
  virtual uint32_t ProgramCounter() const = 0;
  virtual bool Supervisor() const = 0;
  // Signal a bus error for a read of an address that nothing decodes.
  virtual void RaiseBusError(uint32_t address) = 0;
};

// The host's serial ports as both chips use them: the ZX8302 transmits, the IPC receives
// (only for unrecognised ROMs, whose own driver reads through the IPC). Ports are 1 and 2.
class ISerialPorts {
 public:
  virtual ~ISerialPorts() = default;
  virtual bool IsConfigured(int port) const = 0;
  virtual bool IsOpen(int port) const = 0;
  // Open with a ZX8302 baud code (0 = 19200 ... 6 = 300, 7 = 75); 0 or an error code.
  virtual int32_t Open(int port, int baudCode) = 0;
  virtual void Close(int port) = 0;
  virtual void Send(int port, uint8_t byte) = 0;
  // The host port holds its output (waits for CTS or DSR).
  virtual bool IsHeld(int port) const = 0;
  // Read up to maximum bytes that have arrived, without waiting; returns the count.
  virtual int Receive(int port, uint8_t* buffer, int maximum) = 0;
};

// The ZX8302's transmit control register as the IPC needs it: serial ports opened through
// IPC commands use the baud rate the 68008 last programmed.
class IBaudRateSource {
 public:
  virtual ~IBaudRateSource() = default;
  virtual int BaudCode() const = 0;
};

// The serial link between the ZX8302 and the IPC, seen from the ZX8302's registers.
class IIpcLink {
 public:
  virtual ~IIpcLink() = default;
  // A write to the link register 0x18003 at the given CPU cycle time.
  virtual void WriteLink(uint8_t value, uint64_t cpuCycles) = 0;
  // Bits 7 (reply bit) and 6 (IPC busy, "QL" speed only) of 0x18020; other bits 0.
  virtual uint8_t ReadLinkStatus(uint64_t cpuCycles) = 0;
};

// The memory image itself, for memory that sits in an I/O page (the One Per Desk's permanent
// RAM) and for native code that writes its stubs into QL memory.
class IMemoryImage {
 public:
  virtual ~IMemoryImage() = default;
  virtual uint8_t Peek(uint32_t address) const = 0;
  virtual void Poke(uint32_t address, uint8_t value) = 0;
};

// Host time for the real-time clock, behind an interface so that tests are repeatable.
class IHostClock {
 public:
  virtual ~IHostClock() = default;
  virtual int64_t SecondsSince1970() const = 0;  // UTC
  // Seconds east of UTC of the host's local time, daylight saving included.
  virtual int32_t LocalOffsetSeconds() const = 0;
};

// The host's real clock and time zone.
class CSystemClock : public IHostClock {
 public:
  int64_t SecondsSince1970() const override;
  int32_t LocalOffsetSeconds() const override;
};

}  // namespace tarvel

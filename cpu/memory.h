#pragma once
// The QL address space as the processor sees it: one host buffer holding ROM, RAM and display
// memory in the QL's own big-endian byte order, a type byte for every 32 KB page of the 16 MB
// space, and the byte, word and long accesses that instructions, exception processing and
// native drivers all use. Plain memory pages are served inline; I/O, the debugger's access
// watch, display tracking and faults go through the out-of-line slow paths.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cpu/cpu_state.h"
#include "cpu/host_call_opcodes.h"
#include "support/byte_order.h"
#include "support/machine_kinds.h"

namespace tarvel {

// Page type bits.
inline constexpr uint8_t kPageRead = 0x01;
inline constexpr uint8_t kPageWrite = 0x02;
inline constexpr uint8_t kPageDisplay = 0x04;
inline constexpr uint8_t kPageIoRead = 0x08;
inline constexpr uint8_t kPageIoWrite = 0x10;
inline constexpr uint8_t kPageLoadedRom = 0x40;
// The page types in use.
inline constexpr uint8_t kPageUnmapped = 0x00;
inline constexpr uint8_t kPageRom = 0x01;
inline constexpr uint8_t kPageRam = 0x03;
inline constexpr uint8_t kPageDisplayRam = 0x07;
inline constexpr uint8_t kPageIo = 0x18;
inline constexpr uint8_t kPageWriteOnlyIo = 0x10;
inline constexpr uint8_t kPageRomIoWrite = 0x11;
constexpr int kPageShift = 15;
constexpr int kPageCount = 512;
constexpr uint32_t kDisplayBlockShift = 12;  // display changes are tracked per 4 KB
constexpr uint32_t kDisplayBlockCount = (1u << 24) >> kDisplayBlockShift;

// The I/O side of the bus; the machine's I/O map (machine/io_map.h) implements it.
class IIoBus {
 public:
  virtual ~IIoBus() = default;
  virtual uint8_t IoReadByte(uint32_t address) = 0;
  virtual void IoWriteByte(uint32_t address, uint8_t value) = 0;
};
// Installs the I/O bus; nullptr restores the null bus (reads 0, writes ignored).
void SetIoBus(IIoBus* bus);
IIoBus& IoBus();

// How the machine is built, as far as memory is concerned.
struct MemoryLayout {
  uint32_t ramKb = 128;           // counts the QL's own 128 KB
  VideoCard videoCard = VideoCard::None;
  bool qsound = false;            // QSound expansion at 0xC0000
  bool onePerDesk = false;        // ICL One Per Desk
  bool expansionRomsAtC0000 = false;  // ROMs configured in the 0xC0000-0xFFFFF area
  bool expansionSlotsInUse = false;   // one of the first two expansion-ROM slots holds a ROM
};

// The bus state the inline access paths read. One instance, like CpuState.
struct MemoryBus {
  uint8_t* Base = nullptr;    // host address of QL address 0; null while no session runs
  uint32_t AddressMask = 0xFFFFF;
  uint32_t RamTop = 0;
  uint32_t MemoryTop = 0;
  bool WatchActive = false;   // the debugger's access watch
  bool ExpansionSlotsInUse = false;
  bool OnePerDesk = false;
  // Change page types only through SetPageType (and the watch through SetAccessWatch): the
  // access paths read the derived Fast table.
  uint8_t PageType[kPageCount] = {};
  // Per page: 1 = reads come straight from the image, 2 = writes go straight to the image,
  // 4 = plain RAM for read-modify-write; all clear while the access watch is on.
  uint8_t Fast[kPageCount] = {};
  uint8_t DisplayDirty[kDisplayBlockCount] = {};
  // >0 while a loop that catches an abandoned instruction is running.
  int AbandonScope = 0;
};
extern MemoryBus Bus;

// Thrown to abandon the instruction in progress (address error, illegal operand). The
// exception to take is already pending in CpuState; the run loop that catches it processes it.
struct InstructionAbandoned {};

// Page type access for the other parts of the machine.
inline uint8_t PageType(uint32_t address) { return Bus.PageType[(address & Bus.AddressMask) >> kPageShift]; }
void SetPageType(int page, uint8_t type);
// Turns the debugger's access watch on or off (every access then takes the slow path).
void SetAccessWatch(bool on);
inline constexpr uint8_t kFastRead = 1, kFastWrite = 2, kFastRmw = 4;

class CQlMemoryComponent {
 public:
  // Allocates the image and builds the map; returns 0 or the host error number.
  int Start(const MemoryLayout& layout);
  void Stop();
  ~CQlMemoryComponent() { Stop(); }

  // Test-only: a flat 16 MB RAM map with a 24-bit mask (the processor conformance runs).
  int StartFlatRam16M();

 private:
  uint8_t* image_ = nullptr;
  size_t imageSize_ = 0;
};

// Display change tracking. Every write to a display page marks its 4 KB block; native code
// that writes memory in bulk calls MarkDisplayWritten for what it wrote.
void MarkDisplayWritten(uint32_t address, uint32_t length);
// True when any block of [address, address + length) was written since it was last cleared;
// clears those blocks.
bool TakeDisplayWritten(uint32_t address, uint32_t length);

// Slow paths.
[[noreturn]] void RaiseAddressErrorAccess(uint32_t address, uint16_t readWrite);
void AddressErrorOutsideLoop(uint32_t address, uint16_t readWrite);
[[gnu::cold]] uint8_t ReadByteSlow(uint32_t address);
[[gnu::cold]] uint32_t ReadWordSlow(uint32_t address);
[[gnu::cold]] uint32_t ReadLongSlow(uint32_t address);
[[gnu::cold]] void WriteByteSlow(uint32_t address, uint8_t value);
[[gnu::cold]] void WriteWordSlow(uint32_t address, uint16_t value);
[[gnu::cold]] void WriteLongSlow(uint32_t address, uint32_t value);

// A word or long access at an odd address: the address error, unless odd accesses are
// allowed. Returns only when the access is to go ahead (odd allowed) or was refused outside
// a run loop (then the caller yields 0).
[[gnu::always_inline]] inline bool OddAccessRefused(uint32_t address, uint16_t readWrite) {
  if (CpuState.OddAccessAllowed) return false;
  if (Bus.AbandonScope > 0) RaiseAddressErrorAccess(address, readWrite);
  AddressErrorOutsideLoop(address, readWrite);
  return true;
}

[[gnu::always_inline]] inline uint8_t ReadByte(uint32_t address) {
  address &= Bus.AddressMask;
  if (Bus.Fast[address >> kPageShift] & kFastRead) [[likely]]
    return Bus.Base[address];
  return ReadByteSlow(address);
}

[[gnu::always_inline]] inline uint32_t ReadWord(uint32_t address) {
  if (address & 1) [[unlikely]] {
    if (OddAccessRefused(address, 16)) return 0;
  }
  uint32_t masked = address & Bus.AddressMask;
  if (Bus.Fast[masked >> kPageShift] & kFastRead) [[likely]]
    return LoadBig16(Bus.Base + masked);
  return ReadWordSlow(address);
}

[[gnu::always_inline]] inline uint32_t ReadLong(uint32_t address) {
  if (address & 1) [[unlikely]] {
    if (OddAccessRefused(address, 16)) return 0;
  }
  uint32_t masked = address & Bus.AddressMask;
  if (Bus.Fast[masked >> kPageShift] & kFastRead) [[likely]]
    return LoadBig32(Bus.Base + masked);
  return ReadLongSlow(address);
}

[[gnu::always_inline]] inline void WriteByte(uint32_t address, uint32_t value) {
  uint32_t masked = address & Bus.AddressMask;
  if (Bus.Fast[masked >> kPageShift] & kFastWrite) [[likely]] {
    Bus.Base[masked] = static_cast<uint8_t>(value);
    return;
  }
  WriteByteSlow(masked, static_cast<uint8_t>(value));
}

[[gnu::always_inline]] inline void WriteWord(uint32_t address, uint32_t value) {
  uint32_t masked = address & Bus.AddressMask;
  if ((Bus.Fast[masked >> kPageShift] & kFastWrite) && !(address & 1)) [[likely]] {
    StoreBig16(Bus.Base + masked, static_cast<uint16_t>(value));
    return;
  }
  WriteWordSlow(address, static_cast<uint16_t>(value));
}

[[gnu::always_inline]] inline void WriteLong(uint32_t address, uint32_t value) {
  uint32_t masked = address & Bus.AddressMask;
  if ((Bus.Fast[masked >> kPageShift] & kFastWrite) && !(address & 1)) [[likely]] {
    StoreBig32(Bus.Base + masked, value);
    return;
  }
  WriteLongSlow(address, value);
}

// Read-modify-write operands: read once, remember where, write the result back there.
// Plain RAM is served inline; ROM, I/O and display pages take the slow paths.
struct RmwLocation {
  uint32_t address;  // masked
  uint8_t type;
  bool plainRam;  // served inline
};
[[gnu::cold]] uint32_t RmwReadSlow(uint32_t address, int size, RmwLocation& location);
[[gnu::cold]] void RmwWriteSlow(const RmwLocation& location, int size, uint32_t value);

template <int Size>
[[gnu::always_inline]] inline uint32_t RmwRead(uint32_t address, RmwLocation& location) {
  if constexpr (Size > 1) {
    if (address & 1) [[unlikely]] {
      if (OddAccessRefused(address, 16)) {
        location = {address & Bus.AddressMask, kPageUnmapped, false};
        return 0;
      }
    }
  }
  uint32_t masked = address & Bus.AddressMask;
  // Plain RAM needs no page type: only the slow path looks at it.
  if (Bus.Fast[masked >> kPageShift] & kFastRmw) [[likely]] {
    location.address = masked;
    location.plainRam = true;
    if constexpr (Size == 1) return Bus.Base[masked];
    if constexpr (Size == 2) return LoadBig16(Bus.Base + masked);
    if constexpr (Size == 4) return LoadBig32(Bus.Base + masked);
  }
  location = {masked, Bus.PageType[masked >> kPageShift], false};
  return RmwReadSlow(address, Size, location);
}

template <int Size>
[[gnu::always_inline]] inline void RmwWrite(const RmwLocation& location, uint32_t value) {
  if (location.plainRam) [[likely]] {
    if constexpr (Size == 1) Bus.Base[location.address] = static_cast<uint8_t>(value);
    if constexpr (Size == 2) StoreBig16(Bus.Base + location.address, static_cast<uint16_t>(value));
    if constexpr (Size == 4) StoreBig32(Bus.Base + location.address, value);
    return;
  }
  RmwWriteSlow(location, Size, value);
}

// The QL address of the program counter.
inline uint32_t PcAddress() { return static_cast<uint32_t>(CpuState.PC - Bus.Base); }
inline void SetPcAddress(uint32_t address) { CpuState.PC = Bus.Base + address; }

// Loads the program counter for a jump, call, return, word branch, vector or reset. An even
// target from 0x28 up to the RAM top (where nearly all jumps go) is loaded inline; anything
// else takes the out-of-line path (the first suspicious jump is remembered, a target beyond
// the memory top continues at 0, an odd one faults).
void JumpToUnusual(uint32_t address);
[[gnu::always_inline]] inline void JumpTo(uint32_t address) {
  const uint32_t masked = address & Bus.AddressMask;
  if (masked - 0x28u < Bus.RamTop - 0x28u && Bus.RamTop > 0x28u && !(masked & 1)) [[likely]] {
    CpuState.PC = Bus.Base + masked;
    return;
  }
  JumpToUnusual(address);
}

// Writes straight into the image (ROM patches, loaders): bounded by the image, no page types.
bool WriteImage(uint32_t address, const void* data, uint32_t length);

}  // namespace tarvel

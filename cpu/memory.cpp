/*
 * Holds the QL address space in one anonymous host mapping and routes every access by a per-page
 * type byte. Start sizes the mapping from the layout, writes end-of-memory guard words, and fills
 * the page types. From those types it derives the Fast bits that the inline accessors test.
 * Accesses that miss the Fast bits come here: I/O bytes go to the installed IIoBus, display writes
 * mark 4 KB dirty blocks, and the debugger's watch is consulted. Odd word and long accesses become
 * address errors, raised at once inside a run loop or left pending outside one. Unusual jumps are
 * also handled here.
 */
#include "cpu/memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>

#include "cpu/cpu_host.h"
#include "cpu/exceptions.h"
#include "cpu/run_loop.h"

namespace tarvel {

MemoryBus Bus;

namespace {

// Stands in when no I/O bus is installed: reads give 0 and writes are dropped.
class NullIoBus final : public IIoBus {
 public:
  uint8_t IoReadByte(uint32_t) override { return 0; }
  void IoWriteByte(uint32_t, uint8_t) override {}
};
NullIoBus nullIoBus;
IIoBus* ioBus = &nullIoBus;

constexpr size_t kHostPage = 4096;
constexpr int kKindRead = 0x08;
constexpr int kKindWrite = 0x10;

// When the host's watch reports a hit, pending exception -1 is recorded and an event is requested,
// so the run loop sees it between instructions.
void Watch(uint32_t address, int kind, uint32_t value) {
  if (CpuHost().AccessWatch(address, kind, value)) {
    CpuState.PendingException = -1;
    RequestEvent();
  }
}

inline void MarkDisplayBlock(uint32_t masked) { Bus.DisplayDirty[masked >> kDisplayBlockShift] = 1; }

}  // namespace

void SetIoBus(IIoBus* bus) { ioBus = bus ? bus : &nullIoBus; }
IIoBus& IoBus() { return *ioBus; }

namespace {
// With the watch on, every page gets 0, forcing every access through the slow paths where Watch is
// called.
uint8_t FastBits(uint8_t type) {
  if (Bus.WatchActive) return 0;
  uint8_t bits = 0;
  // Readable and not I/O-read. ROM, RAM, display RAM and kPageRomIoWrite all read inline.
  if ((type & 0x09) == 0x01) bits |= kFastRead;
  // Writable with neither the display nor the I/O-write bit. Display RAM (0x07) fails this, so its
  // writes reach the slow path and mark blocks.
  if ((type & 0x16) == 0x02) bits |= kFastWrite;
  // Only plain RAM (0x03) is read-modify-written inline.
  if (type == kPageRam) bits |= kFastRmw;
  return bits;
}
// Needed after any bulk change to PageType, since the accessors read only Fast.
void RebuildFast() {
  for (int page = 0; page < kPageCount; ++page) Bus.Fast[page] = FastBits(Bus.PageType[page]);
}
}  // namespace

// Out-of-range pages are ignored. Fast is refreshed for just this page.
void SetPageType(int page, uint8_t type) {
  if (page < 0 || page >= kPageCount) return;
  Bus.PageType[page] = type;
  Bus.Fast[page] = FastBits(type);
}

void SetAccessWatch(bool on) {
  Bus.WatchActive = on;
  RebuildFast();
}

// ---- component --------------------------------------------------------------------------

int CQlMemoryComponent::Start(const MemoryLayout& layout) {
  Stop();
  // The RAM figure sits above the first 128 KB of address space: ramKb 128 gives 0x20000 + 0x20000
  // = 0x40000.
  uint32_t ramTop = 0x20000 + 1024 * layout.ramKb;
  if (layout.videoCard == VideoCard::Q60) ramTop = std::min<uint32_t>(ramTop, 0x7C0000);
  if (layout.videoCard == VideoCard::Aurora) ramTop = std::min<uint32_t>(ramTop, 0x400000);
  // 16 MB is the ceiling whatever the layout.
  ramTop = std::min<uint32_t>(ramTop, 0x1000000);
  uint32_t memoryTop = ramTop;
  if (layout.videoCard == VideoCard::Q60) {
    memoryTop = 0x980000;
  } else if (layout.videoCard == VideoCard::Aurora) {
    memoryTop = 0x500000;
  } else if (layout.expansionRomsAtC0000) {
    memoryTop = std::max<uint32_t>(memoryTop, 0x100000);
  }
  // Applied last, so it overrides the video-card and expansion-ROM tops.
  if (layout.onePerDesk) memoryTop = 0x100000;

  // The guard words and a long access straddling the top must stay inside the buffer.
  imageSize_ = memoryTop + kHostPage;
  // The anonymous mapping starts zero-filled, so unwritten RAM reads as 0.
  void* image = mmap(nullptr, imageSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (image == MAP_FAILED) {
    int error = errno;
    imageSize_ = 0;
    return error ? error : ENOMEM;
  }
  image_ = static_cast<uint8_t*>(image);
  // Six copies of the end-of-memory host-call word sit just past MemoryTop, so running off the top
  // executes EndOfMemoryGuard.
  for (int i = 0; i < 6; ++i) StoreBig16(image_ + memoryTop + 2 * i, kHostCallEndOfMemory);

  Bus.Base = image_;
  Bus.RamTop = ramTop;
  Bus.MemoryTop = memoryTop;
  Bus.OnePerDesk = layout.onePerDesk;
  Bus.ExpansionSlotsInUse = layout.expansionSlotsInUse;
  if (layout.videoCard != VideoCard::None) {
    Bus.AddressMask = 0xFFFFFF;
  } else {
    // Without a video card the mask follows RAM: ramTop 0x40000 gives a 20-bit mask, so addresses
    // wrap every 1 MB.
    Bus.AddressMask = ramTop <= 0x100000 ? 0xFFFFF : ramTop <= 0x400000 ? 0x3FFFFF : 0xFFFFFF;
  }
  // Every block starts dirty, so the first display pass redraws everything.
  std::fill(std::begin(Bus.DisplayDirty), std::end(Bus.DisplayDirty), uint8_t{1});

  uint8_t* types = Bus.PageType;
  std::fill(types, types + kPageCount, kPageUnmapped);
  types[0] = types[1] = types[2] = kPageRom;
  types[3] = kPageIo;
  types[4] = kPageDisplayRam;
  // Pages are 32 KB. With ramTop 0x40000, pages 5 to 7 (0x28000 to 0x3FFFF) become RAM, below the
  // display page at 0x20000.
  for (uint32_t page = 5; page < (ramTop >> kPageShift) && page < kPageCount; ++page) types[page] = kPageRam;
  if (layout.qsound) types[24] = kPageWriteOnlyIo;
  // This map replaces page 2 and pages 8 to 31 with I/O and returns before the video-card maps.
  if (layout.onePerDesk) {
    types[2] = kPageIo;
    for (int page = 8; page <= 31; ++page) types[page] = kPageIo;
    // Fast must be rebuilt before each return, since the types were written directly.
    RebuildFast();
    return 0;
  }
  // Page 0 reads as ROM but takes writes as I/O. Pages 256 to 303 (0x800000 to 0x97FFFF) add RAM
  // below the Q60 memory top.
  if (layout.videoCard == VideoCard::Q60) {
    types[0] = kPageRomIoWrite;
    for (int page = 256; page <= 303; ++page) types[page] = kPageRam;
  }
  if (layout.videoCard == VideoCard::Aurora) {
    // 0x400000 to 0x41FFFF becomes I/O, and 0x4C0000 to 0x4FFFFF becomes RAM up to the Aurora
    // memory top.
    for (int page = 128; page <= 131; ++page) types[page] = kPageIo;
    for (int page = 152; page <= 159; ++page) types[page] = kPageRam;
  }
  RebuildFast();
  return 0;
}

int CQlMemoryComponent::StartFlatRam16M() {
  MemoryLayout layout;
  // 16 MB minus 128 KB, plus the 0x20000 base, makes ramTop exactly 0x1000000 and the mask 24
  // bits.
  layout.ramKb = 16 * 1024 - 128;
  int result = Start(layout);
  if (result != 0) return result;
  // The guard words past the top are kept, but every page, including the ROM and I/O pages, is
  // then turned into RAM.
  std::fill(Bus.PageType, Bus.PageType + kPageCount, kPageRam);
  RebuildFast();
  return 0;
}

void CQlMemoryComponent::Stop() {
  if (image_) {
    munmap(image_, imageSize_);
    image_ = nullptr;
    imageSize_ = 0;
    Bus.Base = nullptr;
    // PC pointed into the unmapped buffer, so it is cleared along with Base.
    CpuState.PC = nullptr;
  }
}

// ---- display tracking ---------------------------------------------------------------------

void MarkDisplayWritten(uint32_t address, uint32_t length) {
  if (length == 0) return;
  // Addresses are taken as 24-bit and the end is clamped, so the block index stays below
  // kDisplayBlockCount (4096). For example, 0x20000 with length 0x8000 marks blocks 0x20 to 0x27.
  uint64_t first = address & 0xFFFFFF;
  uint64_t last = std::min<uint64_t>(first + length - 1, 0xFFFFFF);
  for (uint64_t block = first >> kDisplayBlockShift; block <= (last >> kDisplayBlockShift); ++block)
    Bus.DisplayDirty[block] = 1;
}

// Reports and clears in one pass, so each write is seen by only one caller.
bool TakeDisplayWritten(uint32_t address, uint32_t length) {
  if (length == 0) return false;
  uint64_t first = address & 0xFFFFFF;
  uint64_t last = std::min<uint64_t>(first + length - 1, 0xFFFFFF);
  bool written = false;
  for (uint64_t block = first >> kDisplayBlockShift; block <= (last >> kDisplayBlockShift); ++block) {
    written |= Bus.DisplayDirty[block] != 0;
    Bus.DisplayDirty[block] = 0;
  }
  return written;
}

// ---- faults -------------------------------------------------------------------------------

namespace {
// Leaves the fault where exception processing builds the address-error frame from it.
void RecordFault(uint32_t address, uint16_t readWrite, bool programSpace) {
  CpuState.FaultAddress = address;
  CpuState.FaultReadWrite = readWrite;
  CpuState.FaultInProgramSpace = programSpace;
}
}  // namespace

// Used only while a run loop catches abandoned instructions, which is why it cannot return.
void RaiseAddressErrorAccess(uint32_t address, uint16_t readWrite) {
  RecordFault(address, readWrite, false);
  AbandonInstruction(3);
}

void AddressErrorOutsideLoop(uint32_t address, uint16_t readWrite) {
  // Native code between slices, or the cycle-timed loops: the access yields 0 and the
  // exception waits for the loop. A fault while a group-0 frame is being built still halts.
  if (CpuState.Halted) return;
  RecordFault(address, readWrite, false);
  // A double fault is handled by that check, and nothing is left pending.
  if (DoubleFaultCheck(3)) return;
  CpuState.PendingException = 3;
  RequestEvent();
}

// ---- slow paths ---------------------------------------------------------------------------

uint8_t ReadByteSlow(uint32_t address) {
  address &= Bus.AddressMask;
  // Only the read and I/O-read bits decide the source. Write-only I/O and unmapped pages read 0.
  uint8_t type = Bus.PageType[address >> kPageShift] & 0x09;
  uint8_t value = type == 0x01 ? Bus.Base[address] : type == 0x08 ? ioBus->IoReadByte(address) : 0;
  if (Bus.WatchActive) Watch(address, kKindRead | 1, value);
  return value;
}

uint32_t ReadWordSlow(uint32_t address) {
  uint32_t masked = address & Bus.AddressMask;
  uint8_t type = Bus.PageType[masked >> kPageShift] & 0x09;
  uint32_t value = 0;
  if (type == 0x01) {
    value = LoadBig16(Bus.Base + masked);
  } else if (type == 0x08) {
    // The watch is paused for the two byte reads, so it sees one word access and not three.
    bool watch = Bus.WatchActive;
    Bus.WatchActive = false;
    // The byte at the higher address is read first and goes to I/O before the lower one.
    uint32_t low = ReadByteSlow(address + 1);
    uint32_t high = ReadByteSlow(address);
    Bus.WatchActive = watch;
    value = (high << 8) | low;
  }
  if (Bus.WatchActive) Watch(masked, kKindRead | 2, value);
  return value;
}

uint32_t ReadLongSlow(uint32_t address) {
  uint32_t masked = address & Bus.AddressMask;
  uint8_t type = Bus.PageType[masked >> kPageShift] & 0x09;
  uint32_t value = 0;
  if (type == 0x01) {
    value = LoadBig32(Bus.Base + masked);
  } else if (type == 0x08) {
    bool watch = Bus.WatchActive;
    Bus.WatchActive = false;
    uint32_t low = ReadWordSlow(address + 2);
    uint32_t high = ReadWordSlow(address);
    Bus.WatchActive = watch;
    value = (high << 16) | low;
  }
  if (Bus.WatchActive) Watch(masked, kKindRead | 4, value);
  return value;
}

void WriteByteSlow(uint32_t address, uint8_t value) {
  address &= Bus.AddressMask;
  if (Bus.WatchActive) Watch(address, kKindWrite | 1, value);
  uint8_t type = Bus.PageType[address >> kPageShift];
  // The display bit picks the marking branch. Pure ROM (0x01 & 0x16 = 0) drops the write.
  // kPageRomIoWrite (0x11 & 0x16 = 0x10) sends it to I/O.
  switch (type & 0x16) {
    case 0x06:
      MarkDisplayBlock(address);
      [[fallthrough]];
    case 0x02:
      Bus.Base[address] = value;
      break;
    // Both I/O and write-only I/O pages go to the bus byte by byte.
    case 0x10:
      ioBus->IoWriteByte(address, value);
      break;
    default:
      break;
  }
}

void WriteWordSlow(uint32_t address, uint16_t value) {
  if (Bus.WatchActive) Watch(address, kKindWrite | 2, value);
  // The watch sees even a refused odd write, because it runs first. Outside a run loop a refused
  // write is dropped.
  if (address & 1) {
    if (OddAccessRefused(address, 0)) return;
  }
  uint32_t masked = address & Bus.AddressMask;
  uint8_t type = Bus.PageType[masked >> kPageShift];
  switch (type & 0x16) {
    case 0x06:
      MarkDisplayBlock(masked);
      MarkDisplayBlock(masked + 1);
      [[fallthrough]];
    case 0x02:
      StoreBig16(Bus.Base + masked, value);
      break;
    case 0x10: {
      bool watch = Bus.WatchActive;
      Bus.WatchActive = false;
      WriteByteSlow(address, static_cast<uint8_t>(value >> 8));
      WriteByteSlow(address + 1, static_cast<uint8_t>(value));
      Bus.WatchActive = watch;
      break;
    }
    default:
      break;
  }
}

void WriteLongSlow(uint32_t address, uint32_t value) {
  if (Bus.WatchActive) Watch(address, kKindWrite | 4, value);
  if (address & 1) {
    if (OddAccessRefused(address, 0)) return;
  }
  uint32_t masked = address & Bus.AddressMask;
  uint8_t type = Bus.PageType[masked >> kPageShift];
  switch (type & 0x16) {
    case 0x06:
      MarkDisplayBlock(masked);
      // Four bytes span at most two 4 KB blocks, so marking the first and last byte covers the
      // long.
      MarkDisplayBlock((masked + 3) & 0xFFFFFF);
      [[fallthrough]];
    case 0x02:
      StoreBig32(Bus.Base + masked, value);
      break;
    case 0x10: {
      bool watch = Bus.WatchActive;
      Bus.WatchActive = false;
      WriteWordSlow(address, static_cast<uint16_t>(value >> 16));
      WriteWordSlow(address + 2, static_cast<uint16_t>(value));
      Bus.WatchActive = watch;
      break;
    }
    default:
      break;
  }
}

uint32_t RmwReadSlow(uint32_t address, int size, RmwLocation& location) {
  // Inline RMW has already missed. The page type stored by RmwRead chooses the source here.
  uint32_t masked = location.address;
  switch (location.type) {
    case kPageRam:
    case kPageDisplayRam:
    case kPageRom:
    case kPageRomIoWrite: {
      uint32_t value = size == 1 ? Bus.Base[masked] : size == 2 ? LoadBig16(Bus.Base + masked) : LoadBig32(Bus.Base + masked);
      if (Bus.WatchActive) Watch(masked, kKindRead | size, value);
      return value;
    }
    case kPageIo:
      // The unmasked address goes back through the normal readers, which reach the I/O bus and the
      // watch on their own.
      return size == 1 ? ReadByte(address) : size == 2 ? ReadWord(address) : ReadLong(address);
    default:
      return 0;
  }
}

void RmwWriteSlow(const RmwLocation& location, int size, uint32_t value) {
  // ROM and unmapped pages fall to the default case, so the result of an RMW instruction on them
  // is discarded.
  uint32_t masked = location.address;
  switch (location.type) {
    case kPageDisplayRam:
      MarkDisplayBlock(masked);
      MarkDisplayBlock((masked + size - 1) & 0xFFFFFF);
      [[fallthrough]];
    case kPageRam:
      if (Bus.WatchActive) Watch(masked, kKindWrite | size, value);
      if (size == 1) Bus.Base[masked] = static_cast<uint8_t>(value);
      else if (size == 2) StoreBig16(Bus.Base + masked, static_cast<uint16_t>(value));
      else StoreBig32(Bus.Base + masked, value);
      break;
    case kPageIo:
    case kPageWriteOnlyIo:
    case kPageRomIoWrite:
      // Write-back to an I/O register goes out to the I/O emulation, as a plain write would.
      if (size == 1) WriteByte(masked, value);
      else if (size == 2) WriteWord(masked, value);
      else WriteLong(masked, value);
      break;
    default:
      break;
  }
}

// ---- jumps --------------------------------------------------------------------------------

void JumpToUnusual(uint32_t address) {
  // The suspicious-jump record and the jump both use the masked target.
  address &= Bus.AddressMask;
  if (CpuState.FirstBadJump == 0 && Bus.Base && CpuState.PC) {
    // Targets below 0x28 are flagged. So are those past RAM top, except on One Per Desk or into
    // 0xC0000 to 0xFFFFF while expansion slots are in use. Only the first is recorded, and only
    // while a session is running.
    bool suspicious = address < 0x28;
    if (!suspicious && address >= Bus.RamTop && !Bus.OnePerDesk &&
        !(address >= 0xC0000 && address <= 0xFFFFF && Bus.ExpansionSlotsInUse))
      suspicious = true;
    if (suspicious) CpuState.FirstBadJump = PcAddress();
  }
  // A target at or past MemoryTop continues at address 0, as with the guard words.
  if (address >= Bus.MemoryTop) {
    CpuState.PC = Bus.Base;
    return;
  }
  if (address & 1) {
    CpuState.FaultAddress = address;
    CpuState.FaultReadWrite = 16;
    CpuState.FaultInProgramSpace = true;
    // Inside a catching loop the instruction is abandoned. Outside one, the exception is raised
    // directly unless this is a double fault.
    if (Bus.AbandonScope > 0) AbandonInstruction(3);
    if (DoubleFaultCheck(3)) return;
    RaiseException(3);
    return;
  }
  CpuState.PC = Bus.Base + address;
}

bool WriteImage(uint32_t address, const void* data, uint32_t length) {
  if (!Bus.Base) return false;
  // The sum is computed in 64 bits so it cannot wrap. With MemoryTop 0x100000, address 0xFFFF0
  // with length 0x20 ends at 0x100010 and is refused.
  uint64_t end = static_cast<uint64_t>(address) + length;
  if (end > Bus.MemoryTop) return false;
  std::memcpy(Bus.Base + address, data, length);
  // The copy skips the page types, so display blocks are marked here for any part that lands on
  // screen.
  MarkDisplayWritten(address, length);
  return true;
}

}  // namespace tarvel

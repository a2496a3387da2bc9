/*
 * Charges the CPU's bus activity to the raster clock. A per-opcode table of record lists is
 * checked and copied into loadedTable, and CycleTiming points into that copy, so
 * EnsureBusAccessTable or LoadBusAccessTable must run before those pointers are used.
 * RecordListCost walks one instruction's records, advancing Raster and waiting on display DMA at
 * each address it computes. Block transfers and exception and interrupt entry are charged through
 * BlockCost. The multiply, divide and shift functions only return extra clock counts.
 */
#include "cpu/bus_timing.h"

#include <bit>
#include <cstring>
#include <vector>

#include "cpu/cpu_host.h"
#include "cpu/cpu_state.h"
#include "cpu/exceptions.h"
#include "cpu/memory.h"
#include "machine/display/raster.h"

namespace tarvel {

// The generated table (tools/busgen), compiled into the library.
extern const uint8_t kBusAccessTableImage[];
extern const size_t kBusAccessTableImageSize;

CycleTimingState CycleTiming;

namespace {

// Owns the bytes CycleTiming points into; replacing or freeing it requires clearing those pointers
// first.
std::vector<uint8_t> loadedTable;

// The low nibble is the source. Source 8 must have bits 4 to 6 clear, and 0xA and 0xB must not set
// the index bit 0x10. Sources 0 to 7 accept any upper bits, and every other source is rejected.
bool ValidKind(uint8_t kind) {
  uint8_t source = kind & 0x0F;
  if (source == kBusKindEnd) return true;
  if (source == 8) return (kind & 0x70) == 0;  // the instruction stream takes no offset
  if (source == 0xA || source == 0xB) return (kind & 0x10) == 0;
  return source <= 7;
}

// Checks one list: bounded, terminated inside the area, every kind known.
bool ValidList(const uint8_t* area, size_t areaSize, size_t offset) {
  // Each record is two bytes: a clock count, then a kind. The end record must come within
  // kBusMaxRecordsPerList records and inside the area.
  for (int i = 0; i < kBusMaxRecordsPerList; ++i) {
    size_t at = offset + 2 * size_t(i);
    if (at + 2 > areaSize) return false;
    uint8_t kind = area[at + 1];
    if (!ValidKind(kind)) return false;
    if ((kind & 0x0F) == kBusKindEnd) return true;
  }
  return false;
}

// The address a record's access goes to, from the registers at the start of the instruction.
uint32_t RecordAddress(uint8_t kind) {
  const uint8_t* stream = CpuState.PC;
  // Bits 5 and 6 pick which instruction word after PC (0 to 3) holds the operand.
  unsigned offset = (kind >> 5) & 3;
  uint32_t address;
  switch (kind & 0x0F) {
    case 8:
      address = uint32_t(stream - Bus.Base);
      break;
    case 0xA: {
      const uint8_t* p = stream + 2 * offset;
      // A word address is sign-extended, so 0x8000 becomes 0xFFFF8000 before masking.
      address = uint32_t(int32_t(int16_t(LoadBig16(p))));
      break;
    }
    case 0xB:
      address = LoadBig32(stream + 2 * offset);
      break;
    default:
      address = CpuState.A[kind & 7];
      if (kind & 0x10) {
        const uint8_t* p = stream + 2 * offset;
        uint16_t extension = LoadBig16(p);
        // Bit 15 chooses an address or data register, bits 12 to 14 its number, and a clear bit 11
        // sign-extends a word index.
        unsigned reg = (extension >> 12) & 7;
        uint32_t index = (extension & 0x8000) ? CpuState.A[reg] : CpuState.D[reg];
        if (!(extension & 0x0800)) index = uint32_t(int32_t(int16_t(index)));
        address += index;
      }
      break;
  }
  return address & Bus.AddressMask;
}

// The display's hold on the bus as block transfers see it: every address from 0x20000 up.
inline void BlockWait(uint32_t address) {
  // While DMA holds the bus and the current slot is partly spent, the raster runs to the slot's
  // end.
  if (address >= 0x20000 && Raster.Dma && Raster.StepRemaining != kRasterSlotCycles)
    AdvanceRaster(uint32_t(Raster.StepRemaining));
}

// Returns the clocks elapsed, waits included. For example, reading 4 bytes at 0x20000 without DMA
// costs 2 + 3×4 + 2 = 16, the same as the 4×4 charged below 0x20000.
uint32_t BlockCost(uint32_t bytes, uint32_t address, uint32_t before, uint32_t perAccess) {
  if (bytes == 0) return 0;
  uint32_t start = Raster.Total;
  address &= Bus.AddressMask;
  if (address < 0x20000) {
    AdvanceRaster(perAccess * bytes);
    return Raster.Total - start;
  }
  AdvanceRaster(before);
  BlockWait(address);
  for (uint32_t i = 1; i < bytes; ++i) {
    AdvanceRaster(perAccess);
    BlockWait(address);
  }
  AdvanceRaster(2);
  return Raster.Total - start;
}

uint32_t SupervisorStackPointer() { return CpuState.S ? CpuState.A[7] : CpuState.SavedSSP; }

uint32_t VectorTarget(int vector) {
  if (!Bus.Base) return 0;
  uint32_t address = uint32_t(vector) * 4;
  return LoadBig32(Bus.Base + address) & Bus.AddressMask;
}

// Refilling the prefetch at a new program counter: a word, 2 clocks, a word.
void ChargeRefillAt(uint32_t pc) {
  BusReadCost(2, pc);
  AdvanceRaster(2);
  BusReadCost(2, pc);
}

}  // namespace

int32_t LoadBusAccessTable(std::span<const uint8_t> image) {
  // Releasing first means any rejected image leaves no table at all; every rejection returns 2.
  ReleaseBusAccessTable();
  if (image.size() < kBusRecordAreaOffset + 2 || image.size() > kBusRecordAreaOffset + 0x1000000)
    return 2;
  const uint8_t* area = image.data() + kBusRecordAreaOffset;
  size_t areaSize = image.size() - kBusRecordAreaOffset;
  // Remembers the result for each even offset, so a list shared by many opcodes is checked once.
  std::vector<uint8_t> checked(areaSize / 2 + 1, 0);  // 1 valid, 2 invalid, by offset / 2
  for (size_t opcode = 0; opcode < 65536; ++opcode) {
    int32_t offset;
    std::memcpy(&offset, image.data() + 4 * opcode, 4);  // little-endian host
    // A negative offset means the opcode has no list.
    if (offset < 0) continue;
    if (size_t(offset) >= areaSize || (offset & 1)) return 2;
    uint8_t& state = checked[size_t(offset) / 2];
    if (state == 0) state = ValidList(area, areaSize, size_t(offset)) ? 1 : 2;
    if (state == 2) return 2;
  }
  // The image is copied, so the caller's span need not outlive the table.
  loadedTable.assign(image.begin(), image.end());
  CycleTiming.OffsetTable = reinterpret_cast<const int32_t*>(loadedTable.data());
  CycleTiming.RecordArea = loadedTable.data() + kBusRecordAreaOffset;
  return 0;
}

std::span<const uint8_t> EmbeddedBusAccessTable() {
  return {kBusAccessTableImage, kBusAccessTableImageSize};
}

int32_t EnsureBusAccessTable() {
  if (CycleTiming.OffsetTable) return 0;
  return LoadBusAccessTable(EmbeddedBusAccessTable());
}

void ReleaseBusAccessTable() {
  CycleTiming.OffsetTable = nullptr;
  CycleTiming.RecordArea = nullptr;
  std::vector<uint8_t>().swap(loadedTable);
}

// Sums every record's clocks, including the end record, with no waits.
uint32_t RecordListPlainCycles(const uint8_t* records) {
  uint32_t sum = 0;
  for (;; records += 2) {
    sum += records[0];
    if ((records[1] & 0x0F) == kBusKindEnd) return sum;
  }
}

uint32_t RecordListCost(const uint8_t* records) {
  uint32_t start = Raster.Total;
  for (;; records += 2) {
    AdvanceRaster(records[0]);
    uint8_t kind = records[1];
    if ((kind & 0x0F) == kBusKindEnd) break;
    if (Raster.Dma) AccessWait(RecordAddress(kind));
  }
  return Raster.Total - start;
}

uint32_t BusReadCost(uint32_t bytes, uint32_t address) { return BlockCost(bytes, address, 2, 4); }
uint32_t BusWriteCost(uint32_t bytes, uint32_t address) { return BlockCost(bytes, address, 3, 5); }

// An exception is charged first, then an interrupt when its level is 7 or above the mask, then
// ProcessEvents runs. What was charged is taken from CycleBudget.
uint32_t ChargeEventCycles() {
  uint32_t start = Raster.Total;
  int vector = CpuState.PendingException;
  if (vector > 0) {
    AdvanceRaster(vector == 4 ? 8 : 4);
    BusWriteCost(vector == 3 ? 14 : 6, SupervisorStackPointer());
    BusReadCost(4, 0);
    ChargeRefillAt(VectorTarget(vector));
  }
  int level = CpuState.InterruptLevel;
  if (level > 0 && (level == 7 || level > CpuState.IntMask)) {
    AdvanceRaster(6);
    BusWriteCost(2, SupervisorStackPointer());
    // The autovector acknowledge is a 6800-style cycle synchronised to the E clock (one E
    // period is 10 clocks): it starts at the first E edge at least 12 clocks from now.
    uint32_t target = Raster.Total + 12;
    // For example, with Total 100 and last sync 95: target 112, sinceSync 17, so 3 is added to
    // reach 115, and the raster advances 15.
    uint32_t sinceSync = target - CycleTiming.LastEClockSync;
    if (sinceSync % 10) target += 10 - sinceSync % 10;
    AdvanceRaster(target - Raster.Total);
    CycleTiming.LastEClockSync = Raster.Total;
    BusWriteCost(4, SupervisorStackPointer());
    BusReadCost(4, 0);
    ChargeRefillAt(VectorTarget(24 + level));
  }
  ProcessEvents();
  uint32_t charged = Raster.Total - start;
  CycleTiming.CycleBudget -= int32_t(charged);
  // A stop request forces the budget below zero whatever remained.
  if (CpuHost().SessionStopRequested()) CycleTiming.CycleBudget = -1;
  return charged;
}

// Costs 2 clocks per set bit; for example, 0x00FF gives 34 + 16 = 50.
uint32_t MuluExtraCycles(uint16_t source) { return 34 + 2 * uint32_t(std::popcount(source)); }

// The 68000 multiplies by Booth's method, two source bits at a time; it spends 2 clocks at
// every change between neighbouring bits, bit 0 being compared with a 0 below it.
uint32_t MulsExtraCycles(uint16_t source) {
  // For example, 0x0003 gives 0x0003 ^ 0x0006 = 0x0005, two changes, so 38.
  uint32_t changes = (uint32_t(source) ^ (uint32_t(source) << 1)) & 0xFFFF;
  return 34 + 2 * uint32_t(std::popcount(changes));
}

uint32_t DivuExtraCycles(uint32_t dividend, uint16_t divisor) {
  if (divisor == 0) return 0;
  if ((dividend >> 16) >= divisor) return 2;  // overflow is found before any step
  uint32_t quotient = dividend / divisor;
  // Bit 0 of the quotient is not counted. A quotient of 1 gives 15 zeros, so 151.
  uint32_t zeros = 15 - uint32_t(std::popcount(quotient & 0xFFFE));
  return 106 + 3 * zeros;
}

uint32_t DivsExtraCycles(uint32_t dividend, uint16_t divisor) {
  if (divisor == 0) return 0;
  bool negativeDividend = int32_t(dividend) < 0;
  bool negativeDivisor = int16_t(divisor) < 0;
  uint32_t absDividend = negativeDividend ? 0u - dividend : dividend;
  uint32_t absDivisor = negativeDivisor ? uint32_t(-int32_t(int16_t(divisor))) : divisor;
  uint32_t quotient = absDividend / absDivisor;
  bool negativeQuotient = negativeDividend != negativeDivisor;
  // The limit allows 0x8000 only when the quotient is negative.
  bool overflow = (absDividend >> 16) >= absDivisor ||
                  quotient > (negativeQuotient ? 0x8000u : 0x7FFFu);
  if (overflow) return negativeDividend ? 10 : 8;
  uint32_t zeros = 15 - uint32_t(std::popcount(quotient & 0xFFFE));
  // Adds 2 per zero, plus 2 for a negative divisor, or 4 for a negative dividend with a positive
  // divisor.
  uint32_t cycles = (negativeDividend ? 114 : 112) + 2 * zeros;
  if (negativeDivisor) {
    cycles += 2;
  } else if (negativeDividend) {
    cycles += 4;
  }
  return cycles;
}

uint32_t ShiftByRegisterExtraCycles(uint32_t count, bool longSize) {
  // The count is taken modulo 64; for example, 8 on a long gives 2×9 + 2 = 20.
  return 2 * ((count & 63) + 1) + (longSize ? 2 : 0);
}

}  // namespace tarvel

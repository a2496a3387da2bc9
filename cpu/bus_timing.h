#pragma once
// Cycle timing of the 68008 on the QL's 8-bit bus ("QL" speed).
//
// Every instruction is costed from its bus-access list: the byte accesses the 68008 makes for
// the opcode, each preceded by the clocks that pass before it. The lists come from a table
// generated at build time (tools/busgen) and embedded in the program. Each access that falls
// into the shared RAM while the ZX8301 fetches the display waits for the display's slot to end
// (machine/display/raster.h). Exception and interrupt entries, and the instructions whose time depends
// on their operands, are costed by the rules below.
#include <cstddef>
#include <cstdint>
#include <span>

namespace tarvel {

// ---------------------------------------------------------------------------------------------
// The bus-access table.
//
// Layout (little-endian): 65536 signed 32-bit offsets, one per opcode in normal order, into the
// record area that starts at byte 0x40000; a negative offset means the opcode has no list. A
// list is a run of (cycles, kind) byte pairs ending with the first pair whose kind is 9.
//
// Kind: bits 0-3 address source (0-7 An, 8 the instruction stream after the opcode word,
// 9 end, 0xA absolute word and 0xB absolute long read from the instruction stream); bit 4 adds
// the index register of a brief extension word (sources 0-7 only); bits 5-6 the byte offset / 2
// of the extension word used by sources 0xA, 0xB and the index; bit 7 a write.
constexpr size_t kBusRecordAreaOffset = 0x40000;
constexpr int kBusMaxRecordsPerList = 64;
constexpr uint8_t kBusKindEnd = 9;

// What the processor needs to run the cycle-timed loops, beside CpuState.
struct CycleTimingState {
  const int32_t* OffsetTable = nullptr;  // 65536 entries, null while no table is loaded
  const uint8_t* RecordArea = nullptr;
  int32_t CycleBudget = 0;    // cycles left in the slice
  uint64_t TotalCycles = 0;   // all cycles ever granted; TotalCycles - CycleBudget is "now"
  uint32_t LastEClockSync = 0;  // raster cycle count at the last E-clock synchronisation
  // Host time sampling for the "QL" speed loop.
  int64_t LastSampleNanoseconds = 0;
  bool HaveSample = false;
};
extern CycleTimingState CycleTiming;

// Validates a table image and makes it the loaded table (copied). Returns 0, or 2 when the
// image is damaged: too short, an offset outside the record area, a list that runs off the end
// or past kBusMaxRecordsPerList records, or a record with an unknown address source. A failed
// load leaves no table loaded.
int32_t LoadBusAccessTable(std::span<const uint8_t> image);
// Loads the embedded table unless a table is loaded. Returns 0 or 2.
int32_t EnsureBusAccessTable();
// Releases the loaded table (session stop).
void ReleaseBusAccessTable();
// The embedded table image, as generated at build time.
std::span<const uint8_t> EmbeddedBusAccessTable();

// The record list of an opcode (normal order), or nullptr when it has none or no table is
// loaded.
inline const uint8_t* RecordListFor(uint16_t opcode) {
  if (!CycleTiming.OffsetTable) return nullptr;
  int32_t offset = CycleTiming.OffsetTable[opcode];
  return offset < 0 ? nullptr : CycleTiming.RecordArea + offset;
}

// Sum of the cycles bytes of a list, the terminator included (the cost without display waits).
uint32_t RecordListPlainCycles(const uint8_t* records);

// ---------------------------------------------------------------------------------------------
// Costs that advance the machine clock (AdvanceRaster) and return the cycles used, display
// waits included.

// Walks one record list. Addresses are computed from the registers as they are now, before
// the handler runs; PC must point just past the opcode word.
uint32_t RecordListCost(const uint8_t* records);
// `bytes` consecutive byte reads (writes) starting at address: 4 (5) clocks each. Accesses
// below 0x20000 never wait; from 0x20000 up each may wait for the display.
uint32_t BusReadCost(uint32_t bytes, uint32_t address);
uint32_t BusWriteCost(uint32_t bytes, uint32_t address);

// Charges the entry time of a pending exception or an acceptable interrupt (with the
// acknowledge synchronised to the 68008's E clock), then runs the event processing. Subtracts
// what it charged from CycleBudget and returns it.
uint32_t ChargeEventCycles();

// ---------------------------------------------------------------------------------------------
// Extra cycles of the instructions whose time depends on their operands (beyond their lists).
// Pure functions of the operands.

uint32_t MuluExtraCycles(uint16_t source);
uint32_t MulsExtraCycles(uint16_t source);
// DIVU/DIVS: dividend is the 32-bit destination, divisor the 16-bit source (not 0).
uint32_t DivuExtraCycles(uint32_t dividend, uint16_t divisor);
uint32_t DivsExtraCycles(uint32_t dividend, uint16_t divisor);
// Shift or rotate of a register by a register count (the refill not included).
uint32_t ShiftByRegisterExtraCycles(uint32_t count, bool longSize);
// BCHG/BCLR/BSET on a data register with bit number bit (mod 32).
inline uint32_t BitChangeExtraCycles(uint32_t bit) { return (bit & 31) >= 16 ? 2 : 0; }

}  // namespace tarvel

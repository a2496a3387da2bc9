#include "cpu/ql_speed.h"

#include <bit>
#include <chrono>
#include <cstring>
#include <vector>

#include "cpu/bus_timing.h"
#include "cpu/cpu_host.h"
#include "cpu/cpu_state.h"
#include "cpu/decode_table.h"
#include "cpu/exceptions.h"
#include "cpu/memory.h"
#include "cpu/operands.h"
#include "machine/display/raster.h"

namespace tarvel {

namespace {

int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

HostNanosecondsClock hostClock = &SteadyNanoseconds;

// The handlers the timed variants wrap: a copy of the table taken when they were installed.
std::vector<InstructionHandler> baseHandlers;

inline uint32_t PcQlAddress() { return uint32_t(CpuState.PC - Bus.Base); }

inline void CallBase() { baseHandlers[TableIndex(uint16_t(CpuState.Opcode))](); }

// Charges cycles that the bus does not see (internal clocks).
inline void Charge(uint32_t cycles) {
  AdvanceRaster(cycles);
  CycleTiming.CycleBudget -= int32_t(cycles);
}
inline void ChargeRead(uint32_t bytes, uint32_t address) {
  CycleTiming.CycleBudget -= int32_t(BusReadCost(bytes, address));
}
inline void ChargeWrite(uint32_t bytes, uint32_t address) {
  CycleTiming.CycleBudget -= int32_t(BusWriteCost(bytes, address));
}
// The prefetch refilled at the program counter as it is now.
inline void Refill() { ChargeRead(2, PcQlAddress()); }
// A change of flow empties both words of the prefetch queue; the 68008 reads both again at the
// new program counter (four byte reads), so a taken branch costs 18 cycles, not 10.
inline void RefillQueue() {
  Refill();
  Refill();
}

// Reads memory for costing without touching I/O (no side effects): readable memory pages give
// their bytes, anything else 0.
uint16_t PeekWord(uint32_t address) {
  address &= Bus.AddressMask;
  if ((Bus.PageType[address >> kPageShift] & 0x09) != 0x01) return 0;
  if ((address + 1) >> kPageShift != address >> kPageShift) return 0;
  return LoadBig16(Bus.Base + address);
}
uint16_t StreamWord(uint32_t offset) { return LoadBig16(CpuState.PC + offset); }

uint32_t IndexedAddress(uint32_t base, uint16_t extension) {
  unsigned reg = (extension >> 12) & 7;
  uint32_t index = (extension & 0x8000) ? CpuState.A[reg] : CpuState.D[reg];
  if (!(extension & 0x0800)) index = uint32_t(int32_t(int16_t(index)));
  return base + uint32_t(int32_t(int8_t(extension))) + index;
}

// The word operand of bits 0-5, read before the handler runs (its extension words first in the
// instruction stream).
uint16_t PeekSourceWord(uint16_t opcode) {
  unsigned mode = (opcode >> 3) & 7, reg = opcode & 7;
  switch (mode) {
    case 0: return uint16_t(CpuState.D[reg]);
    case 1: return uint16_t(CpuState.A[reg]);
    case 2:
    case 3: return PeekWord(CpuState.A[reg]);
    case 4: return PeekWord(CpuState.A[reg] - 2);
    case 5: return PeekWord(CpuState.A[reg] + uint32_t(int32_t(int16_t(StreamWord(0)))));
    case 6: return PeekWord(IndexedAddress(CpuState.A[reg], StreamWord(0)));
    default: break;
  }
  switch (reg) {
    case 0: return PeekWord(uint32_t(int32_t(int16_t(StreamWord(0)))));
    case 1: return PeekWord((uint32_t(StreamWord(0)) << 16) | StreamWord(2));
    case 2: return PeekWord(PcQlAddress() + uint32_t(int32_t(int16_t(StreamWord(0)))));
    case 3: return PeekWord(IndexedAddress(PcQlAddress(), StreamWord(0)));
    case 4: return StreamWord(0);
    default: return 0;
  }
}

// ---- the timed variants ----------------------------------------------------------------------

// BTST/BCHG/BCLR/BSET, dynamic (bit 8 set: bit number in Dn of bits 9-11) or static (bit number
// in the extension word). On a data register, changing a bit of the upper word takes 2 clocks
// more.
void TimedBitOperation() {
  uint16_t opcode = uint16_t(CpuState.Opcode);
  bool changes = (opcode & 0x00C0) != 0;
  bool onRegister = (opcode & 0x0038) == 0;
  uint32_t bit = (opcode & 0x0100) ? CpuState.D[(opcode >> 9) & 7] : StreamWord(0);
  CallBase();
  if (changes && onRegister) Charge(BitChangeExtraCycles(bit));
}

void TimedDivu() {
  uint16_t opcode = uint16_t(CpuState.Opcode);
  uint32_t dividend = CpuState.D[(opcode >> 9) & 7];
  uint16_t divisor = PeekSourceWord(opcode);
  CallBase();
  Charge(DivuExtraCycles(dividend, divisor));
}

void TimedDivs() {
  uint16_t opcode = uint16_t(CpuState.Opcode);
  uint32_t dividend = CpuState.D[(opcode >> 9) & 7];
  uint16_t divisor = PeekSourceWord(opcode);
  CallBase();
  Charge(DivsExtraCycles(dividend, divisor));
  Refill();
}

void TimedMulu() {
  uint16_t source = PeekSourceWord(uint16_t(CpuState.Opcode));
  CallBase();
  Charge(MuluExtraCycles(source));
}

void TimedMuls() {
  uint16_t source = PeekSourceWord(uint16_t(CpuState.Opcode));
  CallBase();
  Charge(MulsExtraCycles(source));
}

// Scc to a data register: setting the byte (a true condition) takes 2 clocks more.
void TimedSccRegister() {
  CallBase();
  if ((CpuState.D[CpuState.Opcode & 7] & 0xFF) == 0xFF) Charge(2);
}

// The address MOVEM's transfers are costed at, taken before the handler runs.
uint32_t MovemAddress(uint16_t opcode) {
  unsigned mode = (opcode >> 3) & 7, reg = opcode & 7;
  if (mode < 7) return CpuState.A[reg];
  if (reg == 0) return uint32_t(int32_t(int16_t(StreamWord(0))));  // the cost model takes the mask word
  return PcQlAddress();
}

void TimedMovemToMemory() {
  uint16_t opcode = uint16_t(CpuState.Opcode);
  uint32_t count = uint32_t(std::popcount(StreamWord(0)));
  uint32_t address = MovemAddress(opcode);
  CallBase();
  ChargeWrite(count * ((opcode & 0x40) ? 4 : 2), address);
  Refill();
}

void TimedMovemToRegisters() {
  uint16_t opcode = uint16_t(CpuState.Opcode);
  uint32_t count = uint32_t(std::popcount(StreamWord(0)));
  uint32_t address = MovemAddress(opcode);
  CallBase();
  ChargeRead(count * ((opcode & 0x40) ? 4 : 2) + 2, address);
  Refill();
}

// RTE, RTS, RTR, JMP: the prefetch queue is refilled at the target.
void TimedReturnOrJump() {
  CallBase();
  RefillQueue();
}

void TimedJsr() {
  uint16_t opcode = uint16_t(CpuState.Opcode);
  unsigned mode = (opcode >> 3) & 7, reg = opcode & 7;
  if (mode == 5 || (mode == 7 && (reg == 0 || reg == 2))) {
    Charge(2);
  } else if (mode == 6 || (mode == 7 && reg == 3)) {
    Charge(6);
  } else if (mode == 7 && reg == 1) {
    Refill();
  }
  Refill();
  CallBase();
  ChargeWrite(4, CpuState.A[7]);
  Refill();
}

// DBcc: a true condition skips the displacement word (one more word read); an expired counter
// also discards the prefetch that the branch had started; a taken branch refills the queue.
void TimedDbcc() {
  uint16_t opcode = uint16_t(CpuState.Opcode);
  bool condition = ops::TestCondition((opcode >> 8) & 15);
  CallBase();
  if (condition) {
    Charge(4);
    RefillQueue();
  } else if ((CpuState.D[opcode & 7] & 0xFFFF) == 0xFFFF) {
    Charge(2);  // counter expired
    RefillQueue();
    Refill();
  } else {
    Charge(2);  // branch taken
    RefillQueue();
  }
}

// Bcc: a taken branch refills the queue at the target; the word form not taken still reads the
// word after its displacement.
void TimedBcc() {
  bool taken = ops::TestCondition((CpuState.Opcode >> 8) & 15);
  bool wordForm = (CpuState.Opcode & 0xFF) == 0;
  CallBase();
  Charge(taken ? 2 : 4);
  if (taken || wordForm) {
    RefillQueue();
  } else {
    Refill();
  }
}

void TimedBra() {
  CallBase();
  Charge(2);
  RefillQueue();
}

void TimedBsr() {
  CallBase();
  Charge(2);
  ChargeWrite(4, CpuState.A[7]);
  RefillQueue();
}

void TimedShiftByRegister() {
  uint16_t opcode = uint16_t(CpuState.Opcode);
  uint32_t count = CpuState.D[(opcode >> 9) & 7];
  bool longSize = ((opcode >> 6) & 3) == 2;
  CallBase();
  Refill();
  Charge(ShiftByRegisterExtraCycles(count, longSize));
}

bool MatchesPattern(const char* pattern, uint16_t opcode) {
  for (int i = 0; i < 16; ++i) {
    char c = pattern[i];
    bool bit = (opcode >> (15 - i)) & 1;
    if ((c == '0' && bit) || (c == '1' && !bit)) return false;
  }
  return true;
}

// Puts back the base handlers for the opcodes of a pattern (forms carved out of a wider timed
// pattern that take no extra time).
void RestoreBase(const char* pattern) {
  for (uint32_t opcode = 0; opcode < 65536; ++opcode) {
    if (MatchesPattern(pattern, uint16_t(opcode)))
      SetOpcodeHandler(uint16_t(opcode), baseHandlers[TableIndex(uint16_t(opcode))]);
  }
}

struct TimedPattern {
  const char* pattern;
  InstructionHandler handler;  // nullptr: restore the base handlers
};

// In registration order: later patterns restore base handlers carved out of earlier ones.
const TimedPattern kTimedPatterns[] = {
    {"0000xxx1xxxxxxxx", &TimedBitOperation},
    {"00001000xx000xxx", &TimedBitOperation},
    {"0000xxx100001xxx", nullptr},  // MOVEP
    {"0000xxx101001xxx", nullptr},
    {"0000xxx110001xxx", nullptr},
    {"0000xxx111001xxx", nullptr},
    {"1000xxx011xxxxxx", &TimedDivu},
    {"1000xxx111xxxxxx", &TimedDivs},
    {"0000100xxx000xxx", &TimedBitOperation},
    {"0101xxxx11000xxx", &TimedSccRegister},
    {"0101000011000xxx", nullptr},  // ST, SF
    {"0101000111000xxx", nullptr},
    {"0100100010xxxxxx", &TimedMovemToMemory},
    {"0100100011xxxxxx", &TimedMovemToMemory},
    {"0100100010000xxx", nullptr},  // EXT
    {"0100100011000xxx", nullptr},
    {"0100110010xxxxxx", &TimedMovemToRegisters},
    {"0100110011xxxxxx", &TimedMovemToRegisters},
    {"0100111001110010", nullptr},  // STOP
    {"0100111001110011", &TimedReturnOrJump},  // RTE
    {"0100111001110101", &TimedReturnOrJump},  // RTS
    {"0100111001110111", &TimedReturnOrJump},  // RTR
    {"0100111010xxxxxx", &TimedJsr},
    {"0100111010111010", &TimedJsr},
    {"0100111011xxxxxx", &TimedReturnOrJump},  // JMP
    {"0101xxxx11001xxx", &TimedDbcc},
    {"0110xxxxxxxxxxx0", &TimedBcc},
    {"0110xxxx00000000", &TimedBcc},
    {"01100000xxxxxxx0", &TimedBra},
    {"0110000000000000", &TimedBra},
    {"01100001xxxxxxxx", &TimedBsr},
    {"1100xxx011xxxxxx", &TimedMulu},
    {"1100xxx111xxxxxx", &TimedMuls},
    {"1110xxxx001xxxxx", &TimedShiftByRegister},
    {"1110xxxx011xxxxx", &TimedShiftByRegister},
    {"1110xxxx101xxxxx", &TimedShiftByRegister},
};

// Determines this slice's time step from the host clock.
double SliceSeconds(double nominal) {
  int64_t now = hostClock ? hostClock() : -1;
  if (now < 0) {
    CycleTiming.HaveSample = false;
    return nominal;
  }
  if (!CycleTiming.HaveSample) {
    CycleTiming.HaveSample = true;
    CycleTiming.LastSampleNanoseconds = now;
    return nominal;
  }
  double elapsed = double(now - CycleTiming.LastSampleNanoseconds) * 1e-9;
  CycleTiming.LastSampleNanoseconds = now;
  if (elapsed < 0) elapsed = 0;
  return elapsed > kQlSpeedMaxStepSeconds ? kQlSpeedMaxStepSeconds : elapsed;
}

// Address errors in the timed loops do not abandon the instruction: the access yields 0 and
// the exception is taken after it. Jumps to odd addresses and illegal operands still abandon
// it; the loops catch that.
struct NoAbandonOnAccess {
  int saved = Bus.AbandonScope;
  NoAbandonOnAccess() { Bus.AbandonScope = 0; }
  ~NoAbandonOnAccess() { Bus.AbandonScope = saved; }
};

}  // namespace

void SetQlSpeedClock(HostNanosecondsClock clock) { hostClock = clock ? clock : &SteadyNanoseconds; }

void ResetQlSpeedTiming() {
  CycleTiming.HaveSample = false;
  CycleTiming.LastSampleNanoseconds = 0;
}

void ResetCycleTiming(IRasterEvents* events) {
  CycleTiming.CycleBudget = 0;
  CycleTiming.TotalCycles = 0;
  CycleTiming.LastEClockSync = 0;
  ResetQlSpeedTiming();
  ResetRaster(events);
}

void StopCycleTiming() {
  ResetRaster(nullptr);
  ReleaseBusAccessTable();
}

void InstallTimedVariants() {
  InstructionHandler* table = CpuState.DecodeTable;
  if (!table) return;
  baseHandlers.assign(table, table + 65536);
  for (const TimedPattern& timed : kTimedPatterns) {
    if (timed.handler) {
      RegisterPatternIfLegal(timed.pattern, timed.handler);
    } else {
      RestoreBase(timed.pattern);
    }
  }
  TimedVariantsInstalled = true;
}

void ChargeOpcodeCycles(uint16_t opcode) {
  if (EnsureBusAccessTable() != 0) return;
  if (const uint8_t* list = RecordListFor(opcode))
    CycleTiming.CycleBudget -= int32_t(RecordListCost(list));
}

int32_t QlSpeedLoop(double seconds) {
  if (int32_t error = EnsureBusAccessTable()) return error;
  if (!TimedVariantsInstalled) InstallTimedVariants();

  double step = SliceSeconds(seconds);
  int32_t cycles = int32_t(step * kQlClockHz);
  CycleTiming.CycleBudget += cycles;
  CycleTiming.TotalCycles += uint64_t(cycles);
  if (CycleTiming.CycleBudget < 0) {
    CycleTiming.CycleBudget = 0;
    return 0;
  }

  NoAbandonOnAccess noAbandon;
  const int32_t* offsets = CycleTiming.OffsetTable;
  const uint8_t* records = CycleTiming.RecordArea;
  while (CycleTiming.CycleBudget > 0 && !CpuState.Halted) {
    try {
      while (CycleTiming.CycleBudget > 0) {
        if (CpuState.Stopped) {
          CycleTiming.CycleBudget -= IdleUntilInterrupt(CycleTiming.CycleBudget);
          if (CpuState.InterruptLevel == 0 || !CpuState.EventPending) break;
          ChargeEventCycles();
          continue;
        }
        uint16_t raw;
        std::memcpy(&raw, CpuState.PC, 2);
        CpuState.PC += 2;
        uint16_t opcode = __builtin_bswap16(raw);
        CpuState.Opcode = opcode;
        int32_t offset = offsets[opcode];
        if (offset >= 0) CycleTiming.CycleBudget -= int32_t(RecordListCost(records + offset));
        CpuState.DecodeTable[raw]();
        if (CpuState.EventPending) {
          ChargeEventCycles();
          if (CpuState.Halted) break;
        }
      }
      break;
    } catch (const InstructionAbandoned&) {
      // The exception is pending; it is charged and taken before the next instruction.
      if (CpuState.EventPending) ChargeEventCycles();
    }
    if (CpuState.Stopped && (CpuState.InterruptLevel == 0 || !CpuState.EventPending)) break;
  }
  // A processor stopped with its interrupt masked out lets the rest of the slice pass: the
  // raster goes on, and the time is not saved up to run later in a burst.
  if (CpuState.Stopped && CycleTiming.CycleBudget > 0) {
    AdvanceRaster(uint32_t(CycleTiming.CycleBudget));
    CycleTiming.CycleBudget = 0;
  }
  return 0;
}

int32_t BusTimedLoop(int32_t cycles) {
  if (int32_t error = EnsureBusAccessTable()) return error;
  CycleTiming.CycleBudget += cycles;
  CycleTiming.TotalCycles += uint64_t(cycles);
  NoAbandonOnAccess noAbandon;
  while (CycleTiming.CycleBudget > 0 && !CpuState.Halted) {
    try {
      while (CycleTiming.CycleBudget > 0) {
        CpuState.Budget = 0;  // the fast loop that follows only flushes events
        if (CpuState.Stopped) {
          CycleTiming.CycleBudget -= IdleUntilInterrupt(CycleTiming.CycleBudget);
          if (CpuState.InterruptLevel == 0 || !CpuState.EventPending) return 0;
          if (ProcessEvents()) return 0;
          continue;
        }
        uint16_t raw;
        std::memcpy(&raw, CpuState.PC, 2);
        CpuState.PC += 2;
        uint16_t opcode = __builtin_bswap16(raw);
        CpuState.Opcode = opcode;
        const uint8_t* list = RecordListFor(opcode);
        uint32_t cost = list ? RecordListPlainCycles(list) : 0;
        if (cost == 0) cost = (opcode == 0x4E75 || (opcode & 0xFF00) == 0x6100) ? 32 : 18;
        CycleTiming.CycleBudget -= int32_t(cost);
        CpuState.DecodeTable[raw]();
        if (CpuState.EventPending && (ProcessEvents() || CpuState.Halted)) return 0;
      }
      return 0;
    } catch (const InstructionAbandoned&) {
      if (CpuState.EventPending && ProcessEvents()) return 0;
    }
  }
  return 0;
}

}  // namespace tarvel

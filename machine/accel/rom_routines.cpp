#include "machine/accel/rom_routines.h"

#include <algorithm>
#include <cstring>

#include "cpu/cpu_host.h"
#include "cpu/decode_table.h"
#include "cpu/host_calls.h"
#include "cpu/memory.h"
#include "cpu/operands.h"
#include "cpu/run_loop.h"

namespace tarvel {

namespace {

bool accelerated = true;

constexpr uint32_t kRamBase = 0x20000;
constexpr uint32_t kAboveDisplay = 0x28000;  // the block moves and clears take the bus below this
constexpr uint16_t kRts = 0x4E75;
// A routine whose own loop would never end (a table that does not lead back, a token that
// does not advance) is handed back to the ROM after this many rounds: the QL then loops as it
// would, one instruction at a time, and the host stays responsive.
constexpr int kMaxRounds = 1 << 20;
// The block routines that go through the bus do at most this many longs per call; the
// instruction is then entered again at the loop's head, where the ROM's loop would be.
constexpr uint32_t kMaxLongsPerCall = 1 << 16;

constexpr uint32_t Sext8(uint32_t value) { return static_cast<uint32_t>(static_cast<int8_t>(value)); }
constexpr uint32_t Sext16(uint32_t value) { return static_cast<uint32_t>(static_cast<int16_t>(value)); }
constexpr uint32_t WithWord(uint32_t reg, uint32_t word) { return (reg & 0xFFFF0000u) | (word & 0xFFFF); }
constexpr uint32_t WithByte(uint32_t reg, uint32_t byte) { return (reg & 0xFFFFFF00u) | (byte & 0xFF); }

// The condition codes of a routine in progress, computed as the processor computes them, kept
// apart from CpuState until the routine commits its result (a routine that hands back to the
// ROM half way commits what the ROM's instructions would have done up to there).
struct Ccr {
  bool x = false, n = false, z = false, v = false, c = false;

  static Ccr Current() { return {CpuState.X, CpuState.N, CpuState.Z, CpuState.V, CpuState.C}; }
  void Commit() const {
    CpuState.X = x;
    CpuState.N = n;
    CpuState.Z = z;
    CpuState.V = v;
    CpuState.C = c;
  }

  // MOVE, MOVEQ, TST, CLR, AND, SWAP: N and Z from the result, V and C clear.
  template <int S>
  void Move(uint32_t value) {
    n = (value & ops::kMsb<S>) != 0;
    z = (value & ops::kMask<S>) == 0;
    v = c = false;
  }
  template <int S>
  uint32_t Add(uint32_t source, uint32_t destination) {
    source &= ops::kMask<S>;
    destination &= ops::kMask<S>;
    const uint64_t wide = uint64_t{destination} + source;
    const uint32_t result = static_cast<uint32_t>(wide) & ops::kMask<S>;
    n = (result & ops::kMsb<S>) != 0;
    z = result == 0;
    v = ((source ^ result) & (destination ^ result) & ops::kMsb<S>) != 0;
    c = x = ((wide >> ops::kBits<S>) & 1) != 0;
    return result;
  }
  // SUB, SUBQ, NEG (source subtracted from 0) and, without the extend flag, CMP.
  template <int S>
  uint32_t Subtract(uint32_t source, uint32_t destination, bool setExtend = true) {
    source &= ops::kMask<S>;
    destination &= ops::kMask<S>;
    const uint32_t result = (destination - source) & ops::kMask<S>;
    n = (result & ops::kMsb<S>) != 0;
    z = result == 0;
    v = ((source ^ destination) & (result ^ destination) & ops::kMsb<S>) != 0;
    c = source > destination;
    if (setExtend) x = c;
    return result;
  }
  template <int S>
  void Compare(uint32_t source, uint32_t destination) {
    Subtract<S>(source, destination, false);
  }
  // ASR.L and ASL.L by a count taken modulo 64; ROXR.L by one.
  uint32_t ShiftRightArithmetic(uint32_t value, uint32_t count) {
    count &= 63;
    uint32_t result = value;
    bool out = false;
    if (count >= 32) {
      result = (value & 0x80000000u) ? 0xFFFFFFFFu : 0;
      out = (value & 0x80000000u) != 0;
    } else if (count > 0) {
      result = static_cast<uint32_t>(static_cast<int32_t>(value) >> count);
      out = ((static_cast<int32_t>(value) >> (count - 1)) & 1) != 0;
    }
    Move<4>(result);
    if (count > 0) c = x = out;
    return result;
  }
  uint32_t ShiftLeftArithmetic(uint32_t value, uint32_t count) {
    count &= 63;
    if (count == 0) {
      Move<4>(value);
      return value;
    }
    const uint32_t result = count >= 32 ? 0 : value << count;
    const bool out = count <= 32 && ((value >> (32 - count)) & 1) != 0;
    // V: the sign bit changed at some step, that is the top count + 1 bits were not all equal.
    bool changed;
    if (count >= 32) {
      changed = value != 0;
    } else {
      const uint32_t top = value >> (31 - count);
      const uint32_t ones = count == 31 ? 0xFFFFFFFFu : (2u << count) - 1;
      changed = top != 0 && top != ones;
    }
    Move<4>(result);
    v = changed;
    c = x = out;
    return result;
  }
  uint32_t RotateRightWithExtend1(uint32_t value) {
    const bool out = (value & 1) != 0;
    const uint32_t result = (value >> 1) | (x ? 0x80000000u : 0);
    Move<4>(result);
    c = x = out;
    return result;
  }

  bool Ge() const { return n == v; }
  bool Lt() const { return n != v; }
  bool Gt() const { return !z && n == v; }
  bool Le() const { return z || n != v; }
};

uint32_t Site() { return PcAddress() - 2; }

bool RomCodeRuns() { return !accelerated || CpuHost().CurrentSpeed() == Speed::Ql; }

// Runs the routine's replaced first word as an instruction at the current place (PC just past
// the opcode word, where the rest of that instruction is); the ROM's code then goes on. At
// "QL" speed the word's bus cycles are not charged, as they were not before these routines
// existed: charging them moves the beep's end that QDOS sees by some frames.
void ExecuteReplacedWord() {
  const uint16_t word = RomRoutineReplacedWord(static_cast<uint16_t>(CpuState.Opcode));
  CpuState.Opcode = word;
  ExecuteOpcode(TableIndex(word));
}

// Hands back to the ROM at the top of the routine, with whatever state has been committed: the
// ROM then runs the routine from its first instruction.
void ResumeAtTop(uint32_t site) {
  SetPcAddress(site + 2);
  ExecuteReplacedWord();
}

// Hands back to the ROM at an instruction inside the routine (one that would fault, or the
// head of a loop), with the state the ROM's instructions would have reached there committed.
void ResumeAt(uint32_t address) { SetPcAddress(address); }

void Return() {
  CpuState.Opcode = kRts;
  ExecuteOpcode(TableIndex(kRts));
}

void ContinueAt(uint32_t site, uint32_t offset) { SetPcAddress(site + 2 + offset); }

// Charges native work against the slice: when the budget runs out the slice ends after this
// instruction.
void Charge(int64_t instructions) {
  if (instructions <= 0) return;
  const int64_t left = int64_t{CpuState.Budget} - instructions;
  if (left <= 0) {
    CpuState.Budget = 0;
    CpuState.SavedBudget = 0;
  } else {
    CpuState.Budget = static_cast<int>(left);
  }
}

// True when every page of [address, address + length) is plain memory that the image serves
// directly with all of `fastBits` (not the display, I/O or ROM writes, no access watch), inside
// the RAM top.
bool PlainMemory(uint64_t address, uint64_t length, uint8_t fastBits) {
  if (length == 0) return true;
  const uint64_t end = address + length;
  if (end > Bus.RamTop) return false;
  for (uint64_t page = address >> kPageShift; page <= (end - 1) >> kPageShift; ++page)
    if ((Bus.Fast[page] & fastBits) != fastBits) return false;
  return true;
}

// ---- block moves and clears ------------------------------------------------------------------

// How many longs a count-down loop "do ... SUBQ.L #4,D0 while D0 > 0" runs for: at least one,
// as the ROM's loop does; a count that is not a positive multiple of 4 ends below 0.
uint64_t LongsFor(uint32_t count) {
  const int64_t bytes = static_cast<int32_t>(count);
  return bytes <= 4 ? 1 : static_cast<uint64_t>((bytes + 3) / 4);
}

// The flags of the loop's last SUBQ.L #4,D0, and D0 after it.
void FinishCountDown(uint32_t countBeforeLast) {
  Ccr f = Ccr::Current();
  CpuState.D[0] = f.Subtract<4>(4, countBeforeLast);
  f.Commit();
}

// Ends one call of a count-down block loop that did `done` of its `total` longs: D0 and the
// flags of its last SUBQ.L, then on into the ROM after the loop, or back to the loop's head
// (the opcode again) while longs are left.
void EndBlockCall(uint32_t site, uint64_t done, uint64_t total) {
  FinishCountDown(CpuState.D[0] - static_cast<uint32_t>(4 * done) + 4);
  if (done < total) {
    SetPcAddress(site);
  } else {
    ContinueAt(site, 4);
  }
}

// A block loop through the bus, as the processor would run it (display, I/O and ROM behave as
// for it): at most kMaxLongsPerCall longs per call.
template <class Step>
void BlockThroughBus(uint32_t site, uint64_t total, Step step) {
  const uint64_t now = std::min<uint64_t>(total, kMaxLongsPerCall);
  Charge(static_cast<int64_t>(now) * 3 / 4);
  for (uint64_t i = 0; i < now; ++i) step();
  EndBlockCall(site, now, total);
}

// MOVE.L (A1)+,(A0)+ / SUBQ.L #4,D0 / BNE: the block move upwards.
void MoveUp() {
  CpuStateRecord& s = CpuState;
  const uint32_t site = Site();
  // An odd address faults on the ROM's first MOVE exactly as the processor would.
  if (RomCodeRuns() || ((s.A[0] | s.A[1]) & 1)) {
    ExecuteReplacedWord();
    return;
  }
  const uint64_t longs = LongsFor(s.D[0]);
  const uint64_t bytes = 4 * longs;
  const uint32_t to = s.A[0], from = s.A[1];
  const bool direct = to >= kAboveDisplay && to + bytes < Bus.RamTop && from >= kRamBase &&
                      PlainMemory(from, bytes, kFastRead) && PlainMemory(to, bytes, kFastWrite);
  if (direct) {
    Charge(static_cast<int64_t>(longs) * 3 / 4);
    if (from < to && to < from + bytes) {
      // The destination starts inside the source: the ROM's loop repeats what it copied.
      for (uint64_t i = 0; i < bytes; i += 4) std::memcpy(Bus.Base + to + i, Bus.Base + from + i, 4);
    } else {
      std::memmove(Bus.Base + to, Bus.Base + from, bytes);
    }
    s.A[0] += static_cast<uint32_t>(bytes);
    s.A[1] += static_cast<uint32_t>(bytes);
    EndBlockCall(site, longs, longs);
    return;
  }
  BlockThroughBus(site, longs, [&s] {
    WriteLong(s.A[0], ReadLong(s.A[1]));
    s.A[0] += 4;
    s.A[1] += 4;
  });
}

// MOVE.L -(A1),-(A0) / SUBQ.L #4,D0 / BNE: the block move downwards.
void MoveDown() {
  CpuStateRecord& s = CpuState;
  const uint32_t site = Site();
  if (RomCodeRuns() || ((s.A[0] | s.A[1]) & 1)) {
    ExecuteReplacedWord();
    return;
  }
  const uint64_t longs = LongsFor(s.D[0]);
  const uint64_t bytes = 4 * longs;
  const int64_t toBottom = int64_t{s.A[0]} - static_cast<int64_t>(bytes);
  const int64_t fromBottom = int64_t{s.A[1]} - static_cast<int64_t>(bytes);
  const bool direct = toBottom >= kAboveDisplay && s.A[0] <= Bus.RamTop && fromBottom >= kRamBase &&
                      PlainMemory(static_cast<uint64_t>(fromBottom), bytes, kFastRead) &&
                      PlainMemory(static_cast<uint64_t>(toBottom), bytes, kFastWrite);
  if (direct) {
    Charge(static_cast<int64_t>(longs) * 3 / 4);
    if (s.A[0] < s.A[1] && toBottom + static_cast<int64_t>(bytes) > fromBottom && s.A[0] > fromBottom) {
      // The destination ends inside the source: the ROM's loop repeats what it copied.
      for (uint64_t i = 4; i <= bytes; i += 4) std::memcpy(Bus.Base + s.A[0] - i, Bus.Base + s.A[1] - i, 4);
    } else {
      std::memmove(Bus.Base + toBottom, Bus.Base + fromBottom, bytes);
    }
    s.A[0] -= static_cast<uint32_t>(bytes);
    s.A[1] -= static_cast<uint32_t>(bytes);
    EndBlockCall(site, longs, longs);
    return;
  }
  BlockThroughBus(site, longs, [&s] {
    s.A[1] -= 4;
    s.A[0] -= 4;
    WriteLong(s.A[0], ReadLong(s.A[1]));
  });
}

// CLR.L (A0)+ / SUBQ.L #4,D0 / BGT: clearing a block.
void ClearUp() {
  CpuStateRecord& s = CpuState;
  const uint32_t site = Site();
  // An odd A0 faults on CLR's read, with A0 as the fault address.
  if (RomCodeRuns() || (s.A[0] & 1)) {
    ExecuteReplacedWord();
    return;
  }
  const uint64_t longs = LongsFor(s.D[0]);
  const uint64_t bytes = 4 * longs;
  const uint32_t to = s.A[0];
  const int64_t count = static_cast<int32_t>(s.D[0]);
  const bool direct = to >= kAboveDisplay && int64_t{to} < int64_t{Bus.RamTop} - count &&
                      PlainMemory(to, bytes, kFastWrite);
  if (direct) {
    Charge(static_cast<int64_t>(longs) * 3 / 4);
    std::memset(Bus.Base + to, 0, bytes);
    s.A[0] += static_cast<uint32_t>(bytes);
    EndBlockCall(site, longs, longs);
    return;
  }
  BlockThroughBus(site, longs, [&s] {
    WriteLong(s.A[0], 0);
    s.A[0] += 4;
  });
}

// Minerva: MOVE.L D6,(A1)+ / DBF D0: filling (low word of D0) + 1 longs.
void Fill() {
  CpuStateRecord& s = CpuState;
  const uint32_t site = Site();
  if (RomCodeRuns() || (s.A[1] & 1)) {
    ExecuteReplacedWord();
    return;
  }
  const uint64_t longs = uint64_t{s.D[0] & 0xFFFF} + 1;
  const uint64_t bytes = 4 * longs;
  Charge(static_cast<int64_t>(longs) * 3 / 4);
  if (PlainMemory(s.A[1], bytes, kFastWrite)) {
    uint8_t* to = Bus.Base + s.A[1];
    for (uint64_t i = 0; i < longs; ++i) StoreBig32(to + 4 * i, s.D[6]);
    s.A[1] += static_cast<uint32_t>(bytes);
  } else {
    for (uint64_t i = 0; i < longs; ++i) {
      WriteLong(s.A[1], s.D[6]);
      s.A[1] += 4;
    }
  }
  s.D[0] = WithWord(s.D[0], 0xFFFF);
  Ccr f = Ccr::Current();
  f.Move<4>(s.D[6]);
  f.Commit();
  ContinueAt(site, 4);
}

// Minerva's memory move: D1 bytes from A1 to A0 as one block.
void MinervaMove() {
  CpuStateRecord& s = CpuState;
  if (RomCodeRuns()) {
    ExecuteReplacedWord();
    return;
  }
  const int64_t length = static_cast<int32_t>(s.D[1]);
  Ccr f = Ccr::Current();
  const uint64_t bytes = length > 0 ? static_cast<uint64_t>(length) : 0;
  const bool plain = length > 0 && std::max(s.A[0], s.A[1]) + bytes <= Bus.RamTop &&
                     PlainMemory(s.A[1], bytes, kFastRead) && PlainMemory(s.A[0], bytes, kFastWrite);
  if (length == 0 || plain) {
    if (plain) {
      Charge(length / 4 * 3 / 4);
      std::memmove(Bus.Base + s.A[0], Bus.Base + s.A[1], bytes);
    }
    s.D[0] = 0;
    f.Move<4>(0);
    f.Commit();
    Return();
    return;
  }
  // A negative length, or memory the image does not serve plainly: the ROM's own code moves it.
  ExecuteReplacedWord();
}

// Minerva's string copy: MOVE.B 0(A6,A1.L),0(A6,A0.L) / ADDQ.L #1,A0 / ADDQ.L #1,A1 / DBF D1,
// then MOVEQ #32,D1 and (low word of D2) spaces, then MOVEA.L D0,A1 / MOVEQ #1,D1 / AND.B D0,D1.
void MinervaStringCopy() {
  CpuStateRecord& s = CpuState;
  if (RomCodeRuns()) {
    ExecuteReplacedWord();
    return;
  }
  const uint32_t a6 = s.A[6];
  const uint32_t characters = (s.D[1] & 0xFFFF) + 1;
  for (uint32_t i = 0; i < characters; ++i) {
    WriteByte(a6 + s.A[0], ReadByte(a6 + s.A[1]));
    ++s.A[0];
    ++s.A[1];
  }
  const uint32_t spaces = s.D[2] & 0xFFFF;
  for (uint32_t i = 0; i < spaces; ++i) {
    WriteByte(a6 + s.A[0], 0x20);
    ++s.A[0];
  }
  s.D[2] = WithWord(s.D[2], 0xFFFF);
  s.A[1] = s.D[0];
  s.D[1] = s.D[0] & 1;
  Ccr f = Ccr::Current();
  f.Move<1>(s.D[1]);
  f.Commit();
  Return();
}

// ---- the scheduler ---------------------------------------------------------------------------

// System variables of the scheduler's channel scan.
constexpr uint32_t kSvPendingCount = 0x72;  // word: entries in the channel table
constexpr uint32_t kSvPendingLast = 0x74;   // long: the entry examined last
constexpr uint32_t kSvChannelTable = 0x78;  // long: the channel table's base
constexpr uint32_t kSvJobTable = 0x68;
constexpr uint32_t kChannelPending = 0x12;  // byte of the channel block: operation pending
constexpr uint32_t kChannelAction = 0x13;
constexpr uint32_t kChannelWaitingJob = 0x14;
constexpr uint32_t kJobTag = 0x10;

// MOVEA.L $74(A6),A1 ... (46 bytes): finds the next channel whose operation is pending, from
// the entry after the one examined last, round the table back to it.
void SchedulerFindPending() {
  CpuStateRecord& s = CpuState;
  const uint32_t site = Site();
  const uint32_t a6 = s.A[6];
  if (RomCodeRuns() || (a6 & 1)) {
    ExecuteReplacedWord();
    return;
  }
  const uint32_t base = ReadLong(a6 + kSvChannelTable);
  uint32_t a1 = ReadLong(a6 + kSvPendingLast);
  if ((a1 | base) & 1) {
    ExecuteReplacedWord();
    return;
  }
  // MOVEA.W / ADDA.W A2,A2 twice / ADDA.L: the last entry, in the ROM's own arithmetic.
  uint32_t a2 = Sext16(ReadWord(a6 + kSvPendingCount));
  a2 += Sext16(a2);
  a2 += Sext16(a2);
  a2 += base;
  const uint32_t a3 = a1;
  uint32_t a0 = s.A[0], d4 = s.D[4];
  Ccr f = Ccr::Current();
  for (int round = 0; round < kMaxRounds; ++round) {
    a1 += 4;
    f.Compare<4>(a2, a1);
    if (!f.Le()) a1 = base;
    const uint32_t first = ReadByte(a1);
    f.Move<1>(first);
    if (!f.Lt()) {
      a0 = ReadLong(a1);
      d4 = WithByte(d4, ReadByte(a0 + kChannelPending));
      f.Move<1>(d4);
      if (!f.z) {
        s.A[0] = a0, s.A[1] = a1, s.A[2] = a2, s.A[3] = a3, s.D[4] = d4;
        f.Commit();
        ContinueAt(site, 0x2C);
        return;
      }
    }
    f.Compare<4>(a1, a3);
    if (f.z) {
      s.A[0] = a0, s.A[1] = a1, s.A[2] = a2, s.A[3] = a3, s.D[4] = d4;
      f.Commit();
      Return();
      return;
    }
  }
  // A table that never leads back to its start: the ROM loops on it by itself.
  ExecuteReplacedWord();
}

// MOVE.L A1,$74(A6) ... (116 bytes): retries the pending operation of the channel found, for
// the job waiting on it, by calling the channel's driver with the job's saved registers.
void SchedulerRetry() {
  CpuStateRecord& s = CpuState;
  const uint32_t site = Site();
  const uint32_t a6 = s.A[6], a0 = s.A[0];
  if (RomCodeRuns() || ((a6 | a0 | s.A[7]) & 1)) {
    ExecuteReplacedWord();
    return;
  }
  WriteLong(a6 + kSvPendingLast, s.A[1]);
  Ccr f = Ccr::Current();
  uint32_t d1 = ReadLong(a0 + kChannelWaitingJob);
  f.Move<4>(d1);
  // LSL.W #2,D1 / ADDA.W D1,A4: the job's entry in the job table.
  const uint32_t shifted = (d1 << 2) & 0xFFFF;
  f.Move<2>(shifted);
  f.c = f.x = (d1 & 0x4000) != 0;
  d1 = WithWord(d1, shifted);
  uint32_t a4 = ReadLong(a6 + kSvJobTable) + Sext16(d1);
  const uint32_t entry = ReadByte(a4);
  f.Move<1>(entry);
  auto gone = [&] {
    // The job has gone: the operation is no longer pending.
    s.D[1] = d1, s.A[4] = a4;
    WriteByte(a0 + kChannelPending, 0);
    f.Move<1>(0);
    f.Commit();
    Return();
  };
  if (f.Lt()) {
    gone();
    return;
  }
  if (a4 & 1) {  // MOVEA.L (A4),A4 faults
    s.D[1] = d1, s.A[4] = a4;
    f.Commit();
    ResumeAt(site + 0x14);
    return;
  }
  a4 = ReadLong(a4);
  d1 = (d1 << 16) | (d1 >> 16);
  f.Move<4>(d1);
  if (a4 & 1) {  // CMP.W $10(A4),D1 faults
    s.D[1] = d1, s.A[4] = a4;
    f.Commit();
    ResumeAt(site + 0x18);
    return;
  }
  f.Compare<2>(ReadWord(a4 + kJobTag), d1);
  if (f.Lt()) {
    gone();
    return;
  }
  const uint32_t job = a4;
  s.D[0] = ReadByte(a0 + kChannelAction);
  s.D[3] = 0xFFFFFFFF;
  f.Move<4>(s.D[3]);
  s.D[1] = ReadLong(job + 0x24);
  s.D[2] = ReadLong(job + 0x28);
  s.A[1] = ReadLong(job + 0x44);
  s.A[2] = ReadLong(job + 0x48);
  s.A[7] -= 4;
  WriteLong(s.A[7], job);
  s.A[7] -= 4;
  WriteLong(s.A[7], 0);
  f.Move<4>(0);
  const uint32_t d4 = f.Add<1>(1, s.D[4]);
  s.D[4] = WithByte(s.D[4], d4);
  if (!f.z) {
    const uint32_t base = ReadLong(job + 0x58);
    WriteLong(s.A[7], base);
    f.Move<4>(base);
    s.A[1] += base;
  }
  const uint32_t linkage = ReadLong(a0 + 4);
  s.A[3] = linkage - 0x18;
  s.A[4] = linkage;
  if (linkage & 1) {  // MOVEA.L 4(A4),A4 faults
    f.Commit();
    ResumeAt(site + 0x48);
    return;
  }
  s.A[4] = ReadLong(linkage + 4);
  f.Commit();
  if (s.A[4] & 1) {  // JSR (A4) faults
    ResumeAt(site + 0x4C);
    return;
  }
  s.A[7] -= 4;
  WriteLong(s.A[7], site + 0x4E);
  JumpTo(s.A[4]);
}

// ---- SuperBASIC --------------------------------------------------------------------------------

// Offsets in the SuperBASIC area (A6).
constexpr uint32_t kBvNameTableEnd = 0x1C;
constexpr uint32_t kBvNameListBase = 0x20;

// Searching the name table for a name whose first character is D2's low byte.
void NameSearchByFirstCharacter() {
  CpuStateRecord& s = CpuState;
  const uint32_t site = Site();
  const uint32_t a6 = s.A[6], a2 = s.A[2];
  const uint64_t top = Bus.RamTop;
  bool decline = RomCodeRuns() || ((a6 | a2) & 1) || a6 < kRamBase || a6 >= top;
  if (!decline) {
    const int32_t end = static_cast<int32_t>(ReadLong(a6 + kBvNameTableEnd));
    const int32_t names = static_cast<int32_t>(ReadLong(a6 + kBvNameListBase));
    decline = static_cast<int32_t>(a2) < 1 || a6 + uint64_t{a2} >= top || names < 1 ||
              a6 + static_cast<uint64_t>(names) >= top || end < 1 || a6 + static_cast<uint64_t>(end) >= top;
  }
  if (decline) {
    ExecuteReplacedWord();
    return;
  }
  Ccr f = Ccr::Current();
  uint32_t entry = a2, a4 = s.A[4], d5 = s.D[5];
  int64_t cost = 0;
  for (;;) {
    f.Compare<4>(ReadLong(a6 + kBvNameTableEnd), entry);
    if (f.Ge()) {
      s.A[2] = entry, s.A[4] = a4, s.D[5] = d5;
      f.Commit();
      Charge(cost / 4);
      ContinueAt(site, 0x52);
      return;
    }
    const uint32_t used = ReadLong(a6 + entry);
    f.Move<4>(used);
    if (!f.z) {
      a4 = ReadLong(a6 + kBvNameListBase) + Sext16(ReadWord(a6 + entry + 2));
      d5 = WithByte(d5, ReadByte(a6 + a4));
      f.Compare<1>(s.D[2], d5);
      if (f.z) {
        s.A[2] = entry, s.A[4] = a4, s.D[5] = d5;
        f.Commit();
        Charge(cost / 4);
        ContinueAt(site, 0x1E);
        return;
      }
      cost += 11;
    } else {
      cost += 6;
    }
    entry += 8;
  }
}

// Searching the name table from A2 to A5 for the name at A3 (D1's low byte + 1 characters,
// case ignored through the mask 0xDF in D3) whose length is D5's low byte.
void NameSearchByName() {
  CpuStateRecord& s = CpuState;
  const uint32_t site = Site();
  const uint32_t a6 = s.A[6], a2 = s.A[2], a5 = s.A[5], a0 = s.A[0];
  const uint32_t top = Bus.RamTop;
  if (RomCodeRuns() || ((a2 | a6) & 1) || (s.D[3] & 0xFF) != 0xDF || a6 <= kRamBase || a6 >= top || a2 <= a6 ||
      a2 > top || a5 <= a6 || a5 > top || a0 <= a6 || a0 > top) {
    ExecuteReplacedWord();
    return;
  }
  const int32_t characters = static_cast<int8_t>(s.D[1]) + 1;
  const uint8_t length = static_cast<uint8_t>(s.D[5]);
  Ccr f = Ccr::Current();
  int64_t cost = 0;
  uint32_t entry = a2;
  for (; static_cast<int32_t>(entry) < static_cast<int32_t>(a5); entry += 8) {
    cost += 5;
    const uint32_t first = ReadLong(entry);
    if (first == 0) continue;
    cost += 2;
    const uint32_t name = a0 + Sext16(ReadWord(entry + 2));
    if (ReadByte(name) != length) continue;
    cost += 2;
    int32_t matched = 0;
    while (matched < characters &&
           ((ReadByte(name + 1 + static_cast<uint32_t>(matched)) ^ ReadByte(s.A[3] + static_cast<uint32_t>(matched))) &
            0xDF) == 0) {
      ++matched;
    }
    if (matched < characters) {
      cost += 5 * (matched + 1);
      continue;
    }
    const uint32_t compared = static_cast<uint32_t>(std::max(0, characters));
    cost += 5 * static_cast<int64_t>(compared);
    s.A[2] = entry;
    s.A[1] = s.A[3] + compared;
    s.A[4] = name + 1 + compared;
    s.D[0] = first;
    f.z = true;
    f.Commit();
    Charge(cost / 4);
    ContinueAt(site, 0x1C);
    return;
  }
  s.A[2] = entry;
  f.Compare<4>(a5, entry);
  f.Commit();
  Charge(cost / 4);
  ContinueAt(site, 0x2C);
}

// The registers of SuperBASIC's token skip.
struct TokenScan {
  uint32_t d0, d1, a4;
  Ccr f;
};

// SuperBASIC's "skip one token and fetch the next" (MOVEQ #0,D0 / MOVEQ #6,D1 ..., 48 bytes,
// with its table of token lengths just before it). Returns 0 when done, or the offset from the
// routine's start of the instruction that would fault on an odd address (the ROM goes on from
// there with the state reached).
uint32_t SkipToken(TokenScan& r, uint32_t a6, uint32_t table) {
  r.d0 = 0;
  r.d1 = 6;
  const uint32_t token = ReadByte(a6 + r.a4);
  r.d0 = token;
  r.f.Move<1>(token);
  if (token != 0) {
    r.d0 = r.f.Subtract<1>(0x80, r.d0);  // SUBI.B #$80,D0
    r.f.Compare<1>(0x70, r.d0);
    if (r.f.Lt()) {
      // MOVE.B (table,PC,D0.W),D1: D0's upper bytes are clear, so the index is D0's low byte.
      r.d1 = WithByte(r.d1, ReadByte(table + r.d0));
      r.f.Move<1>(r.d1);
      if (r.f.Lt()) {
        // A negative length: the token carries its own length in the word after it.
        r.d1 = WithByte(r.d1, r.f.Subtract<1>(r.d1, 0));
        if ((a6 + r.a4 + 2) & 1) return 0x1C;
        r.d1 = WithWord(r.d1, r.f.Add<2>(ReadWord(a6 + r.a4 + 2), r.d1));
        r.f.z = (r.d1 & 1) == 0;
        r.d1 &= ~1u;
      }
    }
    r.a4 += r.d1;
  }
  if ((a6 + r.a4) & 1) return 0x26;
  r.d0 = WithByte(r.d0, ReadByte(a6 + r.a4));
  r.f.Move<1>(r.d0);
  r.d1 = WithWord(r.d1, ReadWord(a6 + r.a4));
  r.f.Move<2>(r.d1);
  return 0;
}

constexpr uint32_t kSkipTokenTable = 0x10;      // the length table lies 16 bytes before the skip
constexpr uint32_t kStatementScanTable = 0xAD0;  // ... and this far before the statement scan

void SkipTokenRoutine() {
  CpuStateRecord& s = CpuState;
  const uint32_t site = Site();
  if (RomCodeRuns()) {
    ExecuteReplacedWord();
    return;
  }
  TokenScan r{s.D[0], s.D[1], s.A[4], Ccr::Current()};
  const uint32_t resume = SkipToken(r, s.A[6], site - kSkipTokenTable);
  s.D[0] = r.d0, s.D[1] = r.d1, s.A[4] = r.a4;
  r.f.Commit();
  if (resume != 0) {
    ResumeAt(site + resume);
    return;
  }
  Return();
}

// SuperBASIC's scan to the end of a statement: looks at the token word at A6 + A4 and skips
// tokens (through the skip routine) until the end of the line (D0 = -1), a colon (D0 = 0),
// THEN (1) or ELSE (2).
void StatementScan() {
  CpuStateRecord& s = CpuState;
  const uint32_t site = Site();
  if (RomCodeRuns()) {
    ExecuteReplacedWord();
    return;
  }
  const uint32_t a6 = s.A[6];
  TokenScan r{s.D[0], s.D[1], s.A[4], Ccr::Current()};
  bool called = false;  // the skip routine was called: its return address is below A7
  auto commit = [&] {
    if (called) WriteLong(s.A[7] - 4, site + 0x26);
    s.D[0] = r.d0, s.D[1] = r.d1, s.A[4] = r.a4;
    r.f.Commit();
  };
  if ((s.A[7] & 1) == 0) {
    for (int round = 0; round < kMaxRounds; ++round) {
      if ((a6 + r.a4) & 1) break;  // MOVE.W faults: the ROM takes it from the top
      r.d0 = 0;
      r.f.Move<4>(0);
      const uint32_t word = ReadWord(a6 + r.a4);
      r.d1 = WithWord(r.d1, word);
      r.f.Move<2>(word);
      // A colon (D0 = 0), the end of the line (D0 = -1, loaded after the comparison), THEN (1)
      // or ELSE (2).
      r.f.Compare<2>(0x8402, word);
      bool end = r.f.z;
      if (!end) {
        r.f.Compare<2>(0x840A, word);
        if (r.f.z) {
          r.d0 = 0xFFFFFFFF;
          r.f.Move<4>(r.d0);
          end = true;
        }
      }
      for (uint32_t result = 1; !end && result <= 2; ++result) {
        r.d0 = result;
        r.f.Move<4>(result);
        r.f.Compare<2>(result == 1 ? 0x811C : 0x8114, word);
        end = r.f.z;
      }
      if (end) {
        commit();
        Return();
        return;
      }
      // JSR to the skip routine. A token that does not advance would loop for ever: the ROM
      // takes that from the call on.
      if ((word >> 8) == 0) {
        commit();
        ResumeAt(site + 0x22);
        return;
      }
      TokenScan next = r;
      if (SkipToken(next, a6, site - kStatementScanTable) != 0) {
        commit();
        ResumeAt(site + 0x22);
        return;
      }
      r = next;
      called = true;
    }
  }
  commit();
  ResumeAtTop(site);
}

// Minerva's scan to the end of a statement: token classes by the low 5 bits of the token byte.
void MinervaStatementScan() {
  CpuStateRecord& s = CpuState;
  const uint32_t site = Site();
  if (RomCodeRuns()) {
    ExecuteReplacedWord();
    return;
  }
  const uint32_t a6 = s.A[6];
  uint32_t d0 = s.D[0], a4 = s.A[4];
  Ccr f = Ccr::Current();
  auto commit = [&] {
    s.D[0] = d0, s.A[4] = a4;
    f.Commit();
  };
  // Offsets in the ROM's jump table, per class: what each entry does.
  static constexpr uint8_t kTable[32] = {0x1E, 0x14, 0x32, 0x32, 0x02, 0x1E, 0x1E, 0x32, 0x32, 0x1E, 0x32,
                                         0x36, 0x36, 0x32, 0x1E, 0x1E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E,
                                         0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E, 0x2E};
  for (int round = 0; round < kMaxRounds; ++round) {
    d0 = 31;
    f.Move<4>(31);
    d0 = WithByte(d0, d0 & ReadByte(a6 + a4));
    f.Move<1>(d0);
    d0 = WithByte(d0, kTable[d0 & 31]);
    f.Move<1>(d0);
    switch (d0 & 0xFF) {
      case 0x1E:  // ADDQ.L #2,A4
        a4 += 2;
        break;
      case 0x32:
        a4 += 4;
        break;
      case 0x2E:
        a4 += 6;
        break;
      case 0x36:  // MOVEQ #5,D0 / ADD.W 2(A6,A4.L),D0 / BCLR #0,D0 / ADDA.W D0,A4
        if ((a6 + a4) & 1) {
          commit();
          ResumeAt(site + 0x16);
          return;
        }
        d0 = 5;
        f.Move<4>(5);
        d0 = WithWord(d0, f.Add<2>(ReadWord(a6 + a4 + 2), d0));
        f.z = (d0 & 1) == 0;
        d0 &= ~1u;
        a4 += Sext16(d0);
        break;
      default: {
        // 0x14: THEN (next byte 0x14, D0 = 2) or ELSE (0x1C, D0 = 1); 0x02: a colon (next byte
        // 2, D0 = 0) or the end of the line (0x0A, D0 = -1). Both end in the ROM's common tail
        // SUBQ.L #2,D0 / SUBQ.L #1,D0 / ADDQ.L #2,D0 / RTS, entered at different steps.
        const bool thenOrElse = (d0 & 0xFF) == 0x14;
        auto finish = [&](int steps) {
          if (steps >= 3) d0 = f.Subtract<4>(2, d0);
          if (steps >= 2) d0 = f.Subtract<4>(1, d0);
          if (steps >= 1) d0 = f.Add<4>(2, d0);
          commit();
          Return();
        };
        d0 = WithByte(d0, f.Subtract<1>(ReadByte(a6 + a4 + 1), d0));
        if (f.z) {
          finish(thenOrElse ? 1 : 0);
          return;
        }
        d0 = WithByte(d0, f.Add<1>(8, d0));
        if (f.z) {
          finish(thenOrElse ? 2 : 3);
          return;
        }
        a4 += 2;
        break;
      }
    }
  }
  commit();
  ResumeAtTop(site);
}

// SuperBASIC's floating-point addition of the two values on top of the arithmetic stack at
// A6 + A1 (exponent word, mantissa long), the result replacing the second one. A
// transliteration of the ROM's code, down to its alignment subroutine's return address.
void FloatingPointAdd() {
  CpuStateRecord& s = CpuState;
  const uint32_t site = Site();
  if (RomCodeRuns() || ((s.A[6] + s.A[1]) & 1) || (s.A[7] & 1)) {
    ExecuteReplacedWord();
    return;
  }
  const uint32_t a1 = s.A[1] + 6;
  const uint32_t second = s.A[6] + a1, first = second - 6;
  uint32_t d0 = s.D[0], d1 = s.D[1], d2 = s.D[2], d3 = s.D[3];
  Ccr f = Ccr::Current();
  bool overflow = false;

  // The ROM's alignment subroutine: shifts the smaller mantissa right by D0, rounding, with
  // the correction for the normalisation in D2.
  auto align = [&](uint32_t returnAddress) {
    WriteLong(s.A[7] - 4, returnAddress);
    d2 = 0;
    f.Move<4>(0);
    f.Move<2>(d0);
    if (f.z) return;
    d1 = f.ShiftRightArithmetic(d1, d0);
    if (!f.c) return;
    d1 = f.Add<4>(1, d1);
    d2 = 1;
    f.Move<4>(1);
    d0 = WithWord(d0, f.Subtract<2>(1, d0));
    if (f.Gt()) return;
    f.z = (d1 & 1) == 0;
    d1 &= ~1u;
    if (f.z) return;
    d2 = 0xFFFFFFFF;
    f.Move<4>(d2);
  };

  d0 = WithWord(d0, ReadWord(second));
  f.Move<2>(d0);
  d0 = WithWord(d0, f.Subtract<2>(ReadWord(first), d0));
  enum class Step { Added, Store, Done } step;
  if (f.Lt()) {
    d0 = WithWord(d0, f.Subtract<2>(d0, 0));  // NEG.W
    f.Compare<2>(32, d0);
    if (f.Ge()) {
      // The second value is too small to count: the first one is the result.
      d0 = WithWord(d0, ReadWord(first));
      f.Move<2>(d0);
      d1 = ReadLong(first + 2);
      f.Move<4>(d1);
      step = Step::Store;
    } else {
      d1 = ReadLong(second + 2);
      f.Move<4>(d1);
      align(site + 0x1A);
      d0 = WithWord(d0, ReadWord(first));
      f.Move<2>(d0);
      d1 = f.Add<4>(ReadLong(first + 2), d1);
      step = Step::Added;
    }
  } else {
    f.Compare<2>(32, d0);
    if (f.Ge()) {
      step = Step::Done;  // the first value is too small to count
    } else {
      d1 = ReadLong(first + 2);
      f.Move<4>(d1);
      align(site + 0x30);
      d0 = WithWord(d0, ReadWord(second));
      f.Move<2>(d0);
      d1 = f.Add<4>(ReadLong(second + 2), d1);
      step = Step::Added;
    }
  }

  if (step == Step::Added) {
    step = Step::Store;
    if (f.v) {
      // The mantissa overflowed: shift the carry back in and raise the exponent.
      d1 = f.RotateRightWithExtend1(d1);
      d0 = WithWord(d0, f.Add<2>(1, d0));
      f.z = (d0 & 0x1000) == 0;
      if (!f.z) {
        d0 = static_cast<uint32_t>(-18);
        f.Move<4>(d0);
        overflow = true;
      }
    } else if (f.z) {
      d0 = WithWord(d0, 0);
      f.Move<2>(0);
    } else {
      d3 = d1;
      f.Move<4>(d3);
      d3 = f.Add<4>(d3, d3);
      if (!f.v) {
        // Normalise: one place with the rounding correction, then by 16, 8, 4, 2 and 1.
        d3 = f.Subtract<4>(d2, d3);
        if (f.v) d3 = f.Add<4>(d2, d3);
        d0 = WithWord(d0, f.Subtract<2>(1, d0));
        d1 = d3;
        f.Move<4>(d1);
        d2 = 16;
        f.Move<4>(16);
        for (;;) {
          d3 = d1;
          f.Move<4>(d3);
          d3 = f.ShiftLeftArithmetic(d3, d2);
          if (!f.v) {
            d1 = d3;
            f.Move<4>(d1);
            d0 = WithWord(d0, f.Subtract<2>(d2, d0));
            if (f.Lt()) {
              // Below the smallest exponent: denormalise and give exponent 0.
              d0 = WithWord(d0, f.Subtract<2>(d0, 0));
              d1 = f.ShiftRightArithmetic(d1, d0);
              d0 = WithWord(d0, 0);
              f.Move<2>(0);
              break;
            }
          }
          d2 = f.ShiftRightArithmetic(d2, 1);
          if (f.z) break;
        }
      }
    }
  }
  if (!overflow) {
    if (step == Step::Store) {
      WriteLong(second + 2, d1);
      f.Move<4>(d1);
      WriteWord(second, d0);
      f.Move<2>(d0);
    }
    d0 = 0;
    f.Move<4>(0);
  }
  s.D[0] = d0, s.D[1] = d1, s.D[2] = d2, s.D[3] = d3, s.A[1] = a1;
  f.Commit();
  Return();
}

struct Routine {
  uint16_t opcode;
  uint16_t replacedWord;
  InstructionHandler handler;
};

const Routine kRoutines[] = {
    {HostCallRomRoutine(0x1), 0x20D9, &MoveUp},
    {HostCallRomRoutine(0x2), 0xB5EE, &NameSearchByFirstCharacter},
    {HostCallRomRoutine(0x3), 0xB5CD, &NameSearchByName},
    {HostCallRomRoutine(0x4), 0x2121, &MoveDown},
    {HostCallRomRoutine(0x5), 0x4298, &ClearUp},
    {HostCallRomRoutine(0x6), 0x226E, &SchedulerFindPending},
    {HostCallRomRoutine(0x7), 0x2D49, &SchedulerRetry},
    {HostCallRomRoutine(0x8), 0x22C6, &Fill},
    {HostCallRomRoutine(0x9), 0x7000, &SkipTokenRoutine},
    {HostCallRomRoutine(0xA), 0x7000, &StatementScan},
    {HostCallRomRoutine(0xB), 0x5C49, &FloatingPointAdd},
    {HostCallRomRoutine(0xC), 0x2001, &MinervaMove},
    {HostCallRomRoutine(0xD), 0x1DB6, &MinervaStringCopy},
    {HostCallRomRoutine(0xE), 0x701F, &MinervaStatementScan},
};

}  // namespace

uint16_t RomRoutineReplacedWord(uint16_t opcode) {
  for (const Routine& routine : kRoutines)
    if (routine.opcode == opcode) return routine.replacedWord;
  return 0;
}

void RegisterRomRoutines() {
  // Every routine runs only where the patcher put it: the patched sites are recorded with the
  // host calls, and an opcode that was not patched anywhere is an illegal instruction.
  for (const Routine& routine : kRoutines) RegisterHostCall(routine.opcode, routine.handler, true);
}

void UnregisterRomRoutines() {
  for (const Routine& routine : kRoutines) UnregisterHostCall(routine.opcode);
}

void SetRomRoutinesAccelerated(bool on) { accelerated = on; }
bool RomRoutinesAccelerated() { return accelerated; }

}  // namespace tarvel

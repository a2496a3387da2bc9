/*
 * Carries the chips' interrupt requests to CpuState.InterruptLevel by merging three sources: the
 * chips' ORed level, an edge-triggered level-7 request, and extension requests held until taken.
 * Present recomputes the merged level after each change. The class also lets host-call handlers
 * read and write registers, memory and flags, and run the instruction their host-call word
 * replaced. Peek and Poke reach the memory image directly through Bus.Base, with bounds checks and
 * no bus decoding.
 */
#include "machine/chips/cpu_chip_bridge.h"

#include "cpu/bus_timing.h"
#include "cpu/cpu_host.h"
#include "cpu/cpu_state.h"
#include "cpu/exceptions.h"
#include "cpu/memory.h"
#include "cpu/run_loop.h"

namespace tarvel {

void CCpuChipBridge::Assert(int level) {
  // Level 7 bypasses chipLevel_ and the mask, so an event is always requested and the presented
  // level is forced to 7 without Present.
  if (level >= 7) {
    levelSeven_ = true;
    CpuState.InterruptLevel = 7;
    RequestEvent();
    return;
  }
  chipLevel_ |= level;
  Present();
  // Below or at the mask the level is only presented; it is taken later, when the mask drops.
  if (CpuState.IntMask < level) RequestEvent();
}

// Only the chips' level is cleared; a pending level-7 request or held extension levels stay
// presented.
void CCpuChipBridge::Release() {
  chipLevel_ = 0;
  Present();
}

void CCpuChipBridge::RequestUntilTaken(int level) {
  if (level >= 7) {
    Assert(7);
    return;
  }
  if (level < 1) return;
  heldLevels_ |= static_cast<uint8_t>(1u << level);
  Present();
  if (CpuState.IntMask < level) RequestEvent();
}

void CCpuChipBridge::Acknowledged(int level) {
  if (level == 7) {
    // Acknowledging a level with no pending request changes nothing and skips Present.
    if (!levelSeven_) return;
    levelSeven_ = false;
  } else if (level >= 1 && (heldLevels_ & (1u << level))) {
    heldLevels_ &= static_cast<uint8_t>(~(1u << level));
  } else {
    return;
  }
  Present();
}

void CCpuChipBridge::Present() {
  if (levelSeven_) {
    CpuState.InterruptLevel = 7;
    return;
  }
  int level = chipLevel_;
  // A held level counts only above the chip level. For example, chip level 2 with held levels 1
  // and 5 presents 5; with only level 1 held it presents 2.
  for (int held = 6; held > level; --held) {
    if (heldLevels_ & (1u << held)) {
      level = held;
      break;
    }
  }
  CpuState.InterruptLevel = level;
}

// CpuState.InterruptLevel is not recomputed here.
void CCpuChipBridge::ResetInterrupts() {
  chipLevel_ = 0;
  levelSeven_ = false;
  heldLevels_ = 0;
}

uint64_t CCpuChipBridge::CycleTime() const {
  // The budget can exceed the total, so the difference is clamped at 0 instead of wrapping.
  int64_t now = static_cast<int64_t>(CycleTiming.TotalCycles) - CycleTiming.CycleBudget;
  return now < 0 ? 0 : static_cast<uint64_t>(now);
}

// Without a mapped memory image there is no program counter to report, so 0 is returned.
uint32_t CCpuChipBridge::ProgramCounter() const { return Bus.Base ? PcAddress() : 0; }

bool CCpuChipBridge::Supervisor() const { return CpuState.S; }

void CCpuChipBridge::RaiseBusError(uint32_t address) {
  CpuState.FaultAddress = address;
  CpuState.FaultReadWrite = 16;
  // Exception vector 2 is the 68000 bus error.
  RaiseException(2);
}

uint32_t CCpuChipBridge::D(int n) const { return CpuState.D[n & 7]; }
void CCpuChipBridge::SetD(int n, uint32_t value) { CpuState.D[n & 7] = value; }
uint32_t CCpuChipBridge::A(int n) const { return CpuState.A[n & 7]; }
void CCpuChipBridge::SetA(int n, uint32_t value) { CpuState.A[n & 7] = value; }

uint8_t CCpuChipBridge::ReadByte(uint32_t address) { return tarvel::ReadByte(address); }
uint32_t CCpuChipBridge::ReadLong(uint32_t address) { return tarvel::ReadLong(address); }
void CCpuChipBridge::WriteByte(uint32_t address, uint8_t value) { tarvel::WriteByte(address, value); }
void CCpuChipBridge::WriteLong(uint32_t address, uint32_t value) { tarvel::WriteLong(address, value); }

void CCpuChipBridge::SetNegative(bool n) { CpuState.N = n; }

void CCpuChipBridge::ReturnFromSubroutine() {
  // An RTS pops the return address as a long word from A7.
  uint32_t target = tarvel::ReadLong(CpuState.A[7]);
  CpuState.A[7] += 4;
  JumpTo(target);
}

void CCpuChipBridge::ExecuteReplacedWord(uint16_t opcode) {
  // The program counter already stands after the host-call word, where the replaced
  // instruction's extension words still are.
  CpuState.Opcode = opcode;
  // Cycles are charged only at "QL" speed, so other speeds run the replaced instruction untimed.
  if (CpuHost().CurrentSpeed() == Speed::Ql) CpuHost().ChargeOpcodeCycles(opcode);
  // ExecuteOpcode takes the word with its bytes swapped.
  ExecuteOpcode(__builtin_bswap16(opcode));
}

void CCpuChipBridge::RaiseIllegalInstruction() { RaiseException(4); }

}  // namespace tarvel

namespace tarvel {

uint8_t CCpuChipBridge::Peek(uint32_t address) const {
  // Addresses at or beyond MemoryTop, or an absent image, read 0 and ignore writes.
  if (Bus.Base == nullptr || address >= Bus.MemoryTop) return 0;
  return Bus.Base[address];
}

void CCpuChipBridge::Poke(uint32_t address, uint8_t value) {
  if (Bus.Base == nullptr || address >= Bus.MemoryTop) return;
  Bus.Base[address] = value;
}

}  // namespace tarvel

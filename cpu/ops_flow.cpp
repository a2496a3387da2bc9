// Groups 0101-0111: ADDQ/SUBQ, Scc, DBcc, the branches and MOVEQ.
#include <array>
#include <utility>

#include "cpu/exceptions.h"
#include "cpu/operands.h"
#include "cpu/ops.h"

namespace tarvel::ops {

// The run-time counterpart of Condition, for conditions not known when the table was built. Only
// the low 4 bits are used, so 16 behaves like 0.
bool TestCondition(int condition) {
  switch (condition & 15) {
    case 0: return Condition<0>();
    case 1: return Condition<1>();
    case 2: return Condition<2>();
    case 3: return Condition<3>();
    case 4: return Condition<4>();
    case 5: return Condition<5>();
    case 6: return Condition<6>();
    case 7: return Condition<7>();
    case 8: return Condition<8>();
    case 9: return Condition<9>();
    case 10: return Condition<10>();
    case 11: return Condition<11>();
    case 12: return Condition<12>();
    case 13: return Condition<13>();
    case 14: return Condition<14>();
    default: return Condition<15>();
  }
}

namespace {

// A byte-displacement branch or DBcc adds its displacement to PC directly. A target beyond the
// memory top continues at 0, as JumpTo does; an odd target faults with PC already there.
[[gnu::noinline]] void BranchToUnusual(uint32_t target) {
  // After masking, a target at or above MemoryTop resumes at Bus.Base with no fault.
  target &= Bus.AddressMask;
  if (target >= Bus.MemoryTop) {
    CpuState.PC = Bus.Base;
    return;
  }
  CpuState.PC = Bus.Base + target;
  // PC is moved to the odd target before the fault data are recorded, so the address error sees PC
  // already there.
  if (target & 1) {
    CpuState.FaultAddress = target;
    CpuState.FaultReadWrite = 16;
    CpuState.FaultInProgramSpace = true;
    AbandonInstruction(kVectorAddressError);
  }
}

// A target below the memory top lies inside the address mask: no masking is needed there.
inline void BranchTo(uint32_t target) {
  // Fast path: an even target below MemoryTop needs no masking and cannot fault.
  if (target < Bus.MemoryTop && !(target & 1)) [[likely]] {
    CpuState.PC = Bus.Base + target;
    return;
  }
  BranchToUnusual(target);
}

template <bool Subtract, int S>
struct QuickOp {
  template <int M>
  static void Run() {
    uint32_t data = (CpuState.Opcode >> 9) & 7;
    // The data field holds 1 to 8, with 0 standing for 8. For example, ADDQ #8 encodes 0 in bits
    // 9-11.
    if (data == 0) data = 8;
    if constexpr (M == kAn) {
      // Address registers take the whole 32 bits and no flags, whatever the size.
      uint32_t& reg = CpuState.A[SourceRegister()];
      reg = Subtract ? reg - data : reg + data;
    } else {
      Modify<M, S> operand;
      // The operand goes through Modify, so a predecrement or postincrement applies once across
      // the read and the write.
      uint32_t value = operand.Read(SourceRegister());
      operand.Write(Subtract ? Sub<S>(data, value) : Add<S>(data, value));
    }
  }
};

template <int Cond>
struct SccOp {
  template <int M>
  static void Run() {
    Modify<M, 1> operand;
    // The destination is read before it is written, as a read-modify-write. The value read is
    // discarded, and the byte written is 0xFF if the condition holds and 0x00 otherwise.
    operand.Read(SourceRegister());
    operand.Write(Condition<Cond>() ? 0xFF : 0x00);
  }
};

template <int Cond>
void DbccOp() {
  // The base is taken before the displacement word is fetched, so the displacement counts from
  // that word's address. If the condition is true, execution continues after the word.
  uint32_t base = PcAddress();
  uint32_t displacement = static_cast<uint32_t>(static_cast<int16_t>(FetchWord()));
  if (Condition<Cond>()) return;
  uint32_t& reg = CpuState.D[SourceRegister()];
  // Only the low word of Dn counts, and the upper word is kept. A counter of 0 becomes 0xFFFF,
  // which ends the loop without branching.
  uint32_t count = (reg - 1) & 0xFFFF;
  reg = (reg & 0xFFFF0000u) | count;
  if (count != 0xFFFF) BranchTo(base + displacement);
}

template <int Cond>
void BranchByte() {
  // Condition 1 is BSR, which pushes the PC after the opcode and then branches unconditionally;
  // Condition<1> alone would never branch. Condition 0 (BRA) still branches because Condition<0>
  // is true.
  if constexpr (Cond == 1) {
    CpuState.A[7] -= 4;
    WriteLong(CpuState.A[7], PcAddress());
  } else {
    if (!Condition<Cond>()) return;
  }
  BranchTo(PcAddress() + static_cast<uint32_t>(static_cast<int8_t>(CpuState.Opcode)));
}

template <int Cond>
void BranchWord() {
  uint32_t base = PcAddress();
  // Word form: the return address pushed by BSR is the PC after the extension word, while the
  // target is still measured from the extension word's address.
  uint32_t displacement = static_cast<uint32_t>(static_cast<int16_t>(FetchWord()));
  if constexpr (Cond == 1) {
    CpuState.A[7] -= 4;
    WriteLong(CpuState.A[7], PcAddress());
  } else {
    if (!Condition<Cond>()) return;
  }
  JumpTo(base + displacement);
}

void MoveqOp() {
  // The low byte is sign-extended to all 32 bits. For example, 0xFF gives 0xFFFFFFFF with N set,
  // and V and C are cleared.
  uint32_t value = static_cast<uint32_t>(static_cast<int8_t>(CpuState.Opcode));
  CpuState.D[UpperRegister()] = value;
  LogicFlags<4>(value);
}

template <size_t... I>
constexpr std::array<InstructionHandler, 16> MakeDbccTable(std::index_sequence<I...>) {
  return {{&DbccOp<static_cast<int>(I)>...}};
}
template <size_t... I>
constexpr std::array<InstructionHandler, 16> MakeByteBranchTable(std::index_sequence<I...>) {
  return {{&BranchByte<static_cast<int>(I)>...}};
}
template <size_t... I>
constexpr std::array<InstructionHandler, 16> MakeWordBranchTable(std::index_sequence<I...>) {
  return {{&BranchWord<static_cast<int>(I)>...}};
}

template <int Cond>
InstructionHandler PickScc(uint16_t opcode) {
  return PickBySourceMode<SccOp<Cond>>(opcode);
}
template <size_t... I>
constexpr std::array<Family, 16> MakeSccTable(std::index_sequence<I...>) {
  return {{&PickScc<static_cast<int>(I)>...}};
}

}  // namespace

InstructionHandler Quick(uint16_t opcode) {
  bool subtract = (opcode & 0x100) != 0;
  switch ((opcode >> 6) & 3) {
    case 0: return subtract ? PickBySourceMode<QuickOp<true, 1>>(opcode) : PickBySourceMode<QuickOp<false, 1>>(opcode);
    case 1: return subtract ? PickBySourceMode<QuickOp<true, 2>>(opcode) : PickBySourceMode<QuickOp<false, 2>>(opcode);
    default: return subtract ? PickBySourceMode<QuickOp<true, 4>>(opcode) : PickBySourceMode<QuickOp<false, 4>>(opcode);
  }
}

InstructionHandler Scc(uint16_t opcode) {
  // Scc needs two steps: this table selects the condition-specific family, and calling it with the
  // opcode then selects the mode-specific handler.
  static constexpr auto table = MakeSccTable(std::make_index_sequence<16>{});
  return table[(opcode >> 8) & 15](opcode);
}

InstructionHandler Dbcc(uint16_t opcode) {
  static constexpr auto table = MakeDbccTable(std::make_index_sequence<16>{});
  return table[(opcode >> 8) & 15];
}

InstructionHandler Branch(uint16_t opcode) {
  static constexpr auto bytes = MakeByteBranchTable(std::make_index_sequence<16>{});
  static constexpr auto words = MakeWordBranchTable(std::make_index_sequence<16>{});
  int condition = (opcode >> 8) & 15;
  // A zero low byte means the displacement is in the following extension word.
  return (opcode & 0xFF) == 0 ? words[condition] : bytes[condition];
}

InstructionHandler Moveq(uint16_t) { return &MoveqOp; }

}  // namespace tarvel::ops

namespace tarvel::ops {
// IllegalOperand is declared noreturn, so this relies on AbandonInstruction not returning.
void IllegalOperand() { AbandonInstruction(kVectorIllegal); }
}  // namespace tarvel::ops

// Group 0000's bit operations, MOVEP and the immediate status-register forms, and groups
// 0001-0011: MOVE and MOVEA.
#include <array>
#include <utility>

#include "cpu/exceptions.h"
#include "cpu/operands.h"
#include "cpu/ops.h"

namespace tarvel::ops {

namespace {

// The order matches opcode bits 6-7 as BitDynamic and BitStatic decode them.
enum BitKind { kBtst, kBchg, kBclr, kBset };

template <int Kind>
inline uint32_t ApplyBit(uint32_t value, uint32_t mask) {
  // Z reflects the tested bit before it is changed.
  CpuState.Z = (value & mask) == 0;
  if constexpr (Kind == kBchg) return value ^ mask;
  if constexpr (Kind == kBclr) return value & ~mask;
  if constexpr (Kind == kBset) return value | mask;
  return value;
}

// A data register holds 32 bits, so the bit number counts mod 32; memory operands are bytes.
template <int Kind, int M>
inline void BitOperation(uint32_t bitNumber) {
  int reg = SourceRegister();
  if constexpr (M == kDn) {
    // For example, bit number 35 on a data register selects bit 3, while on memory bit number 9
    // selects bit 1.
    uint32_t mask = 1u << (bitNumber & 31);
    CpuState.D[reg] = ApplyBit<Kind>(CpuState.D[reg], mask);
  } else if constexpr (Kind == kBtst) {
    // BTST on memory only reads, so the operand is never written back.
    ApplyBit<Kind>(Read<M, 1>(reg), 1u << (bitNumber & 7));
  } else {
    Modify<M, 1> operand;
    uint32_t value = operand.Read(reg);
    operand.Write(ApplyBit<Kind>(value, 1u << (bitNumber & 7)));
  }
}

template <int Kind>
struct BitDynamicOp {
  template <int M>
  static void Run() {
    // The bit number is the whole register named by bits 9-11. BitOperation reduces it.
    BitOperation<Kind, M>(CpuState.D[UpperRegister()]);
  }
};

template <int Kind>
struct BitStaticOp {
  template <int M>
  static void Run() {
    // Only the low byte of the extension word is used as the bit number.
    uint32_t bitNumber = FetchWord() & 0xFF;
    BitOperation<Kind, M>(bitNumber);
  }
};

// MOVEP moves alternate bytes, one bus cycle each, for 8-bit peripherals on a 16-bit bus.
template <int Opmode>
void MovepOp() {
  // The address is An plus a sign-extended 16-bit displacement. The bytes then sit at address,
  // address + 2, address + 4 and so on.
  uint32_t address = CpuState.A[SourceRegister()] + static_cast<uint32_t>(static_cast<int16_t>(FetchWord()));
  uint32_t& data = CpuState.D[UpperRegister()];
  if constexpr (Opmode == 4) {
    uint32_t high = ReadByte(address);
    uint32_t low = ReadByte(address + 2);
    // Only the low word of Dn changes. The byte at the lower address becomes its high byte.
    data = (data & 0xFFFF0000u) | (high << 8) | low;
  } else if constexpr (Opmode == 5) {
    uint32_t value = 0;
    // The first byte is the most significant. Bytes at a, a + 2, a + 4 and a + 6 form the long.
    for (int i = 0; i < 4; ++i) value = (value << 8) | ReadByte(address + 2 * i);
    data = value;
  } else if constexpr (Opmode == 6) {
    WriteByte(address, data >> 8);
    WriteByte(address + 2, data);
  } else {
    // For example, D = 0x11223344 writes 0x11 to a, 0x22 to a + 2, 0x33 to a + 4 and 0x44 to a +
    // 6.
    for (int i = 0; i < 4; ++i) WriteByte(address + 2 * i, data >> (24 - 8 * i));
  }
}

inline uint8_t GetCcr() { return static_cast<uint8_t>(GetSR() & 0x1F); }
inline void SetCcr(uint32_t value) {
  CpuState.X = (value & 0x10) != 0;
  CpuState.N = (value & 0x08) != 0;
  CpuState.Z = (value & 0x04) != 0;
  CpuState.V = (value & 0x02) != 0;
  CpuState.C = (value & 0x01) != 0;
}

// Kind 0 is OR, 1 is AND and 5 is EOR, as in opcode bits 9-11. WholeSr picks the SR form over the
// CCR form.
template <int Kind, bool WholeSr>
void ImmediateStatusOp() {
  // The immediate is fetched before the privilege check, so PC is past it even when the
  // instruction traps.
  uint32_t immediate = FetchWord();
  if constexpr (WholeSr) {
    if (!CpuState.S) {
      RaiseException(kVectorPrivilege);
      return;
    }
    uint32_t sr = GetSR();
    if constexpr (Kind == 0) sr |= immediate;
    if constexpr (Kind == 1) sr &= immediate;
    if constexpr (Kind == 5) sr ^= immediate;
    SetSR(static_cast<uint16_t>(sr));
  } else {
    // The operation works on the five CCR bits. SetCcr ignores any upper bits an OR or EOR leaves
    // in ccr.
    uint32_t ccr = GetCcr();
    if constexpr (Kind == 0) ccr |= immediate;
    if constexpr (Kind == 1) ccr &= immediate;
    if constexpr (Kind == 5) ccr ^= immediate;
    SetCcr(ccr);
  }
}

template <int S, int Source, int Destination>
void MoveOp() {
  uint32_t value = Read<Source, S>(SourceRegister());
  Write<Destination, S>(UpperRegister(), value);
  // The flags come from the value read, at size S, after the write.
  LogicFlags<S>(value);
}

template <int S, size_t... I>
constexpr std::array<InstructionHandler, kModeCount * kModeCount> MakeMoveTable(std::index_sequence<I...>) {
  return {{&MoveOp<S, static_cast<int>(I / kModeCount), static_cast<int>(I % kModeCount)>...}};
}
template <int S>
constexpr auto kMoveTable = MakeMoveTable<S>(std::make_index_sequence<kModeCount * kModeCount>{});

template <int S>
struct MoveaOp {
  template <int M>
  static void Run() {
    // A word source is sign-extended into all 32 bits. MOVEA sets no flags.
    CpuState.A[UpperRegister()] = static_cast<uint32_t>(SignExtend<S>(Read<M, S>(SourceRegister())));
  }
};

}  // namespace

InstructionHandler BitDynamic(uint16_t opcode) {
  switch ((opcode >> 6) & 3) {
    case kBtst: return PickBySourceMode<BitDynamicOp<kBtst>>(opcode);
    case kBchg: return PickBySourceMode<BitDynamicOp<kBchg>>(opcode);
    case kBclr: return PickBySourceMode<BitDynamicOp<kBclr>>(opcode);
    default: return PickBySourceMode<BitDynamicOp<kBset>>(opcode);
  }
}

InstructionHandler BitStatic(uint16_t opcode) {
  switch ((opcode >> 6) & 3) {
    case kBtst: return PickBySourceMode<BitStaticOp<kBtst>>(opcode);
    case kBchg: return PickBySourceMode<BitStaticOp<kBchg>>(opcode);
    case kBclr: return PickBySourceMode<BitStaticOp<kBclr>>(opcode);
    default: return PickBySourceMode<BitStaticOp<kBset>>(opcode);
  }
}

InstructionHandler Movep(uint16_t opcode) {
  // Opcode bits 6-8 give opmodes 4-7: word then long to the register, then word then long to
  // memory.
  switch ((opcode >> 6) & 7) {
    case 4: return &MovepOp<4>;
    case 5: return &MovepOp<5>;
    case 6: return &MovepOp<6>;
    default: return &MovepOp<7>;
  }
}

InstructionHandler ImmediateToCcrOrSr(uint16_t opcode) {
  bool wholeSr = (opcode & 0x40) != 0;
  switch ((opcode >> 9) & 7) {
    case 0: return wholeSr ? &ImmediateStatusOp<0, true> : &ImmediateStatusOp<0, false>;
    case 1: return wholeSr ? &ImmediateStatusOp<1, true> : &ImmediateStatusOp<1, false>;
    default: return wholeSr ? &ImmediateStatusOp<5, true> : &ImmediateStatusOp<5, false>;
  }
}

InstructionHandler Move(uint16_t opcode) {
  size_t index = static_cast<size_t>(SourceMode(opcode) * kModeCount + MoveDestinationMode(opcode));
  // Bits 12-15 give the size: 1 is byte, 3 is word, and 2 (the default) is long.
  switch (opcode >> 12) {
    case 1: return kMoveTable<1>[index];
    case 3: return kMoveTable<2>[index];
    default: return kMoveTable<4>[index];
  }
}

InstructionHandler Movea(uint16_t opcode) {
  return (opcode >> 12) == 2 ? PickBySourceMode<MoveaOp<4>>(opcode) : PickBySourceMode<MoveaOp<2>>(opcode);
}

}  // namespace tarvel::ops

#pragma once
// The operand layer: handlers ask it for operands, it asks the bus. Every addressing mode is a
// template argument, so a table entry resolved at build time does only its own mode's work;
// the register number comes from the opcode at run time.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cpu/cpu_state.h"
#include "cpu/memory.h"
#include "cpu/run_loop.h"

namespace tarvel::ops {

// Effective-address modes, with mode 7 split by its register field.
enum EaMode : int {
  kDn = 0,
  kAn = 1,
  kAddr = 2,      // (An)
  kPostInc = 3,   // (An)+
  kPreDec = 4,    // -(An)
  kDisp = 5,      // (d16,An)
  kIndex = 6,     // (d8,An,Xn)
  kAbsShort = 7,  // (xxx).W
  kAbsLong = 8,   // (xxx).L
  kPcDisp = 9,    // (d16,PC)
  kPcIndex = 10,  // (d8,PC,Xn)
  kImmediate = 11,
  kInvalid = 12,  // mode 7 with register 5-7
  kModeCount = 13,
};

constexpr int EaModeOf(unsigned mode, unsigned reg) {
  return mode < 7 ? static_cast<int>(mode) : (reg <= 4 ? 7 + static_cast<int>(reg) : kInvalid);
}
// The source (bits 0-5) and the MOVE destination (bits 6-11) fields.
constexpr int SourceMode(uint32_t opcode) { return EaModeOf((opcode >> 3) & 7, opcode & 7); }
constexpr int MoveDestinationMode(uint32_t opcode) { return EaModeOf((opcode >> 6) & 7, (opcode >> 9) & 7); }

template <int S>
constexpr uint32_t kMask = S == 1 ? 0xFFu : S == 2 ? 0xFFFFu : 0xFFFFFFFFu;
template <int S>
constexpr uint32_t kMsb = S == 1 ? 0x80u : S == 2 ? 0x8000u : 0x80000000u;
template <int S>
constexpr int kBits = S * 8;

template <int S>
[[gnu::always_inline]] inline int32_t SignExtend(uint32_t value) {
  if constexpr (S == 1) return static_cast<int8_t>(value);
  if constexpr (S == 2) return static_cast<int16_t>(value);
  return static_cast<int32_t>(value);
}

inline CpuStateRecord& R() { return CpuState; }
[[gnu::always_inline]] inline uint32_t Opcode() { return CpuState.Opcode; }
[[gnu::always_inline]] inline int SourceRegister() { return CpuState.Opcode & 7; }
[[gnu::always_inline]] inline int UpperRegister() { return (CpuState.Opcode >> 9) & 7; }

// Abandons the instruction with the illegal-instruction exception (an operand the encoding
// does not allow: mode 7 register 5-7, a misplaced immediate, a byte address register...).
[[noreturn]] void IllegalOperand();

// Extension words come straight from the image at PC, like the opcode.
[[gnu::always_inline]] inline uint32_t FetchWord() {
  uint32_t value = LoadBig16(CpuState.PC);
  CpuState.PC += 2;
  return value;
}
[[gnu::always_inline]] inline uint32_t FetchLong() {
  uint32_t value = LoadBig32(CpuState.PC);
  CpuState.PC += 4;
  return value;
}

template <int S>
[[gnu::always_inline]] inline uint32_t ReadMemory(uint32_t address) {
  if constexpr (S == 1) return ReadByte(address);
  if constexpr (S == 2) return ReadWord(address);
  if constexpr (S == 4) return ReadLong(address);
}
template <int S>
[[gnu::always_inline]] inline void WriteMemory(uint32_t address, uint32_t value) {
  if constexpr (S == 1) WriteByte(address, value);
  if constexpr (S == 2) WriteWord(address, value);
  if constexpr (S == 4) WriteLong(address, value);
}

// The 68000 brief extension word: index register, word or long index, 8-bit displacement.
[[gnu::always_inline]] inline uint32_t IndexedAddress(uint32_t base) {
  uint32_t extension = FetchWord();
  // D0-D7 and A0-A7 lie one after the other: the register field (D/A bit and number) indexes
  // both without a branch.
  static_assert(offsetof(CpuStateRecord, A) == offsetof(CpuStateRecord, D) + sizeof(CpuState.D));
  uint32_t index;
  std::memcpy(&index, reinterpret_cast<const char*>(&CpuState) + offsetof(CpuStateRecord, D) + 4 * (extension >> 12),
              sizeof index);
  if (!(extension & 0x800)) index = static_cast<uint32_t>(static_cast<int16_t>(index));
  return base + index + static_cast<uint32_t>(static_cast<int8_t>(extension));
}

// Byte pushes and pops on A7 move it by 2 to keep the stack even.
template <int S>
constexpr uint32_t StepFor(int reg) {
  return (S == 1 && reg == 7) ? 2 : S;
}

// Address of a memory operand; applies the postincrement or predecrement.
template <int M, int S>
[[gnu::always_inline]] inline uint32_t EaAddress(int reg) {
  if constexpr (M == kAddr) {
    return CpuState.A[reg];
  } else if constexpr (M == kPostInc) {
    uint32_t address = CpuState.A[reg];
    CpuState.A[reg] += StepFor<S>(reg);
    return address;
  } else if constexpr (M == kPreDec) {
    CpuState.A[reg] -= StepFor<S>(reg);
    return CpuState.A[reg];
  } else if constexpr (M == kDisp) {
    return CpuState.A[reg] + static_cast<uint32_t>(static_cast<int16_t>(FetchWord()));
  } else if constexpr (M == kIndex) {
    return IndexedAddress(CpuState.A[reg]);
  } else if constexpr (M == kAbsShort) {
    return static_cast<uint32_t>(static_cast<int16_t>(FetchWord()));
  } else if constexpr (M == kAbsLong) {
    return FetchLong();
  } else if constexpr (M == kPcDisp) {
    uint32_t pc = PcAddress();
    return pc + static_cast<uint32_t>(static_cast<int16_t>(FetchWord()));
  } else if constexpr (M == kPcIndex) {
    return IndexedAddress(PcAddress());
  } else {
    IllegalOperand();
  }
}

// A source operand.
template <int M, int S>
[[gnu::always_inline]] inline uint32_t Read(int reg) {
  if constexpr (M == kDn) {
    return CpuState.D[reg] & kMask<S>;
  } else if constexpr (M == kAn) {
    if constexpr (S == 1) IllegalOperand();
    else return CpuState.A[reg] & kMask<S>;
  } else if constexpr (M == kImmediate) {
    if constexpr (S == 4) return FetchLong();
    else return FetchWord() & kMask<S>;
  } else if constexpr (M == kInvalid) {
    IllegalOperand();
  } else {
    return ReadMemory<S>(EaAddress<M, S>(reg));
  }
}

template <int S>
[[gnu::always_inline]] inline void WriteDataRegister(int reg, uint32_t value) {
  if constexpr (S == 4) CpuState.D[reg] = value;
  else CpuState.D[reg] = (CpuState.D[reg] & ~kMask<S>) | (value & kMask<S>);
}

// Is the mode a valid data-alterable destination (or any destination written like MOVE)?
template <int M>
constexpr bool kAlterable = M != kPcDisp && M != kPcIndex && M != kImmediate && M != kInvalid;

// A destination operand written without being read (MOVE, CLR is read-modify-write).
template <int M, int S>
[[gnu::always_inline]] inline void Write(int reg, uint32_t value) {
  if constexpr (M == kDn) {
    WriteDataRegister<S>(reg, value);
  } else if constexpr (!kAlterable<M> || M == kAn) {
    (void)value;
    IllegalOperand();
  } else {
    WriteMemory<S>(EaAddress<M, S>(reg), value);
  }
}

// A read-modify-write operand: decoded once, written back where it was read.
template <int M, int S>
struct Modify {
  int reg;
  RmwLocation location;

  [[gnu::always_inline]] uint32_t Read(int r) {
    reg = r;
    if constexpr (M == kDn) {
      return CpuState.D[r] & kMask<S>;
    } else if constexpr (!kAlterable<M> || M == kAn) {
      IllegalOperand();
    } else {
      return RmwRead<S>(EaAddress<M, S>(r), location);
    }
  }
  [[gnu::always_inline]] void Write(uint32_t value) {
    if constexpr (M == kDn) {
      WriteDataRegister<S>(reg, value);
    } else {
      RmwWrite<S>(location, value);
    }
  }
};

// A control address (LEA, PEA, JMP, JSR, MOVEM).
template <int M>
[[gnu::always_inline]] inline uint32_t ControlAddress(int reg) {
  if constexpr (M == kAddr || M == kDisp || M == kIndex || M == kAbsShort || M == kAbsLong || M == kPcDisp ||
                M == kPcIndex) {
    return EaAddress<M, 4>(reg);
  } else {
    IllegalOperand();
  }
}

// ---- flags ----------------------------------------------------------------------------------

template <int S>
[[gnu::always_inline]] inline void SetNZ(uint32_t result) {
  CpuState.N = (result & kMsb<S>) != 0;
  CpuState.Z = (result & kMask<S>) == 0;
}
template <int S>
[[gnu::always_inline]] inline void LogicFlags(uint32_t result) {
  SetNZ<S>(result);
  CpuState.V = false;
  CpuState.C = false;
}

template <int S>
[[gnu::always_inline]] inline uint32_t AddFlags(uint32_t source, uint32_t destination, uint32_t extend, bool keepZ) {
  source &= kMask<S>;
  destination &= kMask<S>;
  uint64_t wide = static_cast<uint64_t>(destination) + source + extend;
  uint32_t result = static_cast<uint32_t>(wide) & kMask<S>;
  CpuState.N = (result & kMsb<S>) != 0;
  if (keepZ) {
    if (result) CpuState.Z = false;
  } else {
    CpuState.Z = result == 0;
  }
  CpuState.V = ((source ^ result) & (destination ^ result) & kMsb<S>) != 0;
  CpuState.C = CpuState.X = (wide >> kBits<S>) & 1;
  return result;
}

template <int S>
[[gnu::always_inline]] inline uint32_t SubFlags(uint32_t source, uint32_t destination, uint32_t extend, bool keepZ, bool setX) {
  source &= kMask<S>;
  destination &= kMask<S>;
  uint32_t result = (destination - source - extend) & kMask<S>;
  CpuState.N = (result & kMsb<S>) != 0;
  if (keepZ) {
    if (result) CpuState.Z = false;
  } else {
    CpuState.Z = result == 0;
  }
  CpuState.V = ((source ^ destination) & (result ^ destination) & kMsb<S>) != 0;
  bool carry = static_cast<uint64_t>(source) + extend > destination;
  CpuState.C = carry;
  if (setX) CpuState.X = carry;
  return result;
}

template <int S>
[[gnu::always_inline]] inline uint32_t Add(uint32_t source, uint32_t destination) { return AddFlags<S>(source, destination, 0, false); }
template <int S>
[[gnu::always_inline]] inline uint32_t Sub(uint32_t source, uint32_t destination) { return SubFlags<S>(source, destination, 0, false, true); }
template <int S>
[[gnu::always_inline]] inline void Compare(uint32_t source, uint32_t destination) { SubFlags<S>(source, destination, 0, false, false); }

// ---- conditions -------------------------------------------------------------------------------

template <int Cond>
[[gnu::always_inline]] inline bool Condition() {
  const CpuStateRecord& s = CpuState;
  if constexpr (Cond == 0) return true;
  if constexpr (Cond == 1) return false;
  if constexpr (Cond == 2) return !s.C && !s.Z;      // HI
  if constexpr (Cond == 3) return s.C || s.Z;        // LS
  if constexpr (Cond == 4) return !s.C;              // CC
  if constexpr (Cond == 5) return s.C;               // CS
  if constexpr (Cond == 6) return !s.Z;              // NE
  if constexpr (Cond == 7) return s.Z;               // EQ
  if constexpr (Cond == 8) return !s.V;              // VC
  if constexpr (Cond == 9) return s.V;               // VS
  if constexpr (Cond == 10) return !s.N;             // PL
  if constexpr (Cond == 11) return s.N;              // MI
  if constexpr (Cond == 12) return s.N == s.V;       // GE
  if constexpr (Cond == 13) return s.N != s.V;       // LT
  if constexpr (Cond == 14) return !s.Z && s.N == s.V;  // GT
  if constexpr (Cond == 15) return s.Z || s.N != s.V;   // LE
}
bool TestCondition(int condition);

// ---- picking a specialised instance per opcode ---------------------------------------------

// A family maps an opcode to the handler instance specialised for it.
using HandlerFamily = InstructionHandler (*)(uint16_t opcode);

template <class Op>
InstructionHandler PickBySourceMode(uint16_t opcode) {
  static constexpr InstructionHandler table[] = {
      &Op::template Run<0>, &Op::template Run<1>, &Op::template Run<2>,  &Op::template Run<3>,
      &Op::template Run<4>, &Op::template Run<5>, &Op::template Run<6>,  &Op::template Run<7>,
      &Op::template Run<8>, &Op::template Run<9>, &Op::template Run<10>, &Op::template Run<11>,
      &Op::template Run<12>};
  return table[SourceMode(opcode)];
}

}  // namespace tarvel::ops

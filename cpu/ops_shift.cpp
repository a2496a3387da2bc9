// Group 1110: arithmetic and logical shifts and the rotates, on data registers (count 1-8 from
// the opcode, or a data register mod 64) and on memory words (count 1).
#include "cpu/operands.h"
#include "cpu/ops.h"

namespace tarvel::ops {

namespace {

// The values match opcode bits 3-4 for register shifts and bits 9-10 for memory shifts.
enum ShiftType { kArithmetic = 0, kLogical = 1, kRotateExtend = 2, kRotate = 3 };

template <int Type, bool Left, int S>
inline uint32_t Shift(uint32_t value, uint32_t count) {
  constexpr uint32_t bits = kBits<S>;
  value &= kMask<S>;
  uint32_t result = value;
  // V stays clear for every type except ASL, which can set it below.
  CpuState.V = false;
  // Only a count taken from a register can be 0. In that case C is cleared, or copies X for ROXL
  // and ROXR, and X itself is left unchanged.
  if (count == 0) {
    CpuState.C = Type == kRotateExtend ? CpuState.X : false;
    SetNZ<S>(value);
    return value;
  }
  if constexpr (Type == kArithmetic && Left) {
    if (count >= bits) {
      result = 0;
      // For example, a byte with count 8 leaves bit 0 in C and X, while counts of 9 or more clear
      // them.
      CpuState.C = CpuState.X = count == bits ? (value & 1) : false;
      CpuState.V = value != 0;
    } else {
      // V: the top count + 1 bits were not all the same, so the sign changed on the way.
      uint32_t top = kMask<S> & ~((kMsb<S> >> count) - 1);
      uint32_t high = value & top;
      CpuState.V = high != 0 && high != top;
      // C and X get the last bit shifted out, at position bits - count.
      CpuState.C = CpuState.X = (value >> (bits - count)) & 1;
      result = (value << count) & kMask<S>;
    }
  } else if constexpr (Type == kArithmetic) {
    bool sign = (value & kMsb<S>) != 0;
    if (count >= bits) {
      // Only a shift by exactly the operand size leaves the sign in C and X; longer shifts
      // clear them, as the 68000 does.
      result = sign ? kMask<S> : 0;
      CpuState.C = CpuState.X = count == bits ? sign : false;
    } else {
      CpuState.C = CpuState.X = (value >> (count - 1)) & 1;
      // The value is sign-extended before shifting, so the sign bit is copied in. For example,
      // byte 0x80 shifted by 1 gives 0xC0.
      result = static_cast<uint32_t>(SignExtend<S>(value) >> count) & kMask<S>;
    }
  } else if constexpr (Type == kLogical && Left) {
    if (count >= bits) {
      result = 0;
      CpuState.C = CpuState.X = count == bits ? (value & 1) : false;
    } else {
      CpuState.C = CpuState.X = (value >> (bits - count)) & 1;
      result = (value << count) & kMask<S>;
    }
  } else if constexpr (Type == kLogical) {
    if (count >= bits) {
      result = 0;
      // A shift by exactly the size leaves the top bit in C and X.
      CpuState.C = CpuState.X = count == bits ? (value & kMsb<S>) != 0 : false;
    } else {
      CpuState.C = CpuState.X = (value >> (count - 1)) & 1;
      result = value >> count;
    }
  } else if constexpr (Type == kRotate) {
    // The rotate count is reduced mod the size, and X is never changed.
    uint32_t n = count % bits;
    if (n) {
      result = Left ? ((value << n) | (value >> (bits - n))) & kMask<S> : ((value >> n) | (value << (bits - n))) & kMask<S>;
    }
    // C is the last bit rotated round. For example, ROL.B by 8 on 0x81 leaves 0x81 with C set.
    CpuState.C = Left ? (result & 1) : (result & kMsb<S>) != 0;
  } else {
    // Through X: a rotate of bits + 1 positions.
    uint32_t n = count % (bits + 1);
    bool extend = CpuState.X;
    // The rotate goes one bit at a time through X. For example, a byte with count 9 reduces to 0,
    // which leaves the value unchanged and C equal to X.
    for (uint32_t i = 0; i < n; ++i) {
      bool out;
      if constexpr (Left) {
        out = (result & kMsb<S>) != 0;
        result = ((result << 1) | (extend ? 1 : 0)) & kMask<S>;
      } else {
        out = (result & 1) != 0;
        result = (result >> 1) | (extend ? kMsb<S> : 0);
      }
      extend = out;
    }
    CpuState.X = extend;
    CpuState.C = extend;
  }
  SetNZ<S>(result);
  return result;
}

template <int Type, bool Left, int S, bool RegisterCount>
void ShiftRegisterOp() {
  uint32_t count;
  if constexpr (RegisterCount) {
    // A register count is taken mod 64, so it can be 0 or larger than the operand size.
    count = CpuState.D[UpperRegister()] & 63;
  } else {
    count = (CpuState.Opcode >> 9) & 7;
    // In the immediate form, a count field of 0 means 8.
    if (count == 0) count = 8;
  }
  int reg = SourceRegister();
  WriteDataRegister<S>(reg, Shift<Type, Left, S>(CpuState.D[reg], count));
}

template <int Type, bool Left>
struct ShiftMemoryOp {
  template <int M>
  static void Run() {
    Modify<M, 2> operand;
    uint32_t value = operand.Read(SourceRegister());
    // Memory shifts are always a word, moved by one bit.
    operand.Write(Shift<Type, Left, 2>(value, 1));
  }
};

template <int Type, bool Left, int S>
InstructionHandler PickCount(uint16_t opcode) {
  // Bit 5 selects a count held in a data register over an immediate count.
  return (opcode & 0x20) ? &ShiftRegisterOp<Type, Left, S, true> : &ShiftRegisterOp<Type, Left, S, false>;
}
template <int Type, bool Left>
InstructionHandler PickSize(uint16_t opcode) {
  switch ((opcode >> 6) & 3) {
    case 0: return PickCount<Type, Left, 1>(opcode);
    case 1: return PickCount<Type, Left, 2>(opcode);
    default: return PickCount<Type, Left, 4>(opcode);
  }
}
template <int Type>
InstructionHandler PickDirection(uint16_t opcode) {
  // Bit 8 set means a left shift or rotate.
  return (opcode & 0x100) ? PickSize<Type, true>(opcode) : PickSize<Type, false>(opcode);
}

}  // namespace

InstructionHandler ShiftRegister(uint16_t opcode) {
  switch ((opcode >> 3) & 3) {
    case kArithmetic: return PickDirection<kArithmetic>(opcode);
    case kLogical: return PickDirection<kLogical>(opcode);
    case kRotateExtend: return PickDirection<kRotateExtend>(opcode);
    default: return PickDirection<kRotate>(opcode);
  }
}

InstructionHandler ShiftMemory(uint16_t opcode) {
  bool left = (opcode & 0x100) != 0;
  // Bits 9-10 select the type for memory shifts, and bit 8 selects the direction.
  switch ((opcode >> 9) & 3) {
    case kArithmetic: return left ? PickBySourceMode<ShiftMemoryOp<kArithmetic, true>>(opcode) : PickBySourceMode<ShiftMemoryOp<kArithmetic, false>>(opcode);
    case kLogical: return left ? PickBySourceMode<ShiftMemoryOp<kLogical, true>>(opcode) : PickBySourceMode<ShiftMemoryOp<kLogical, false>>(opcode);
    case kRotateExtend: return left ? PickBySourceMode<ShiftMemoryOp<kRotateExtend, true>>(opcode) : PickBySourceMode<ShiftMemoryOp<kRotateExtend, false>>(opcode);
    default: return left ? PickBySourceMode<ShiftMemoryOp<kRotate, true>>(opcode) : PickBySourceMode<ShiftMemoryOp<kRotate, false>>(opcode);
  }
}

}  // namespace tarvel::ops

// Arithmetic and logic: the immediate forms of group 0000 and groups 1000-1101 (OR, SUB, CMP,
// EOR, AND, ADD with their address, extended, multiply, divide and BCD relatives).
#include "cpu/exceptions.h"
#include "cpu/operands.h"
#include "cpu/ops.h"

namespace tarvel::ops {

namespace {

// The operation is a template argument, so each handler instance carries exactly one of these;
// kCmp produces flags only and never a stored result.
enum AluOp { kOr, kAnd, kSub, kAdd, kEor, kCmp };

// Returns the result masked to S bytes. OR, AND and EOR clear V and C and set N and Z through
// LogicFlags. ADD and SUB set N, Z, V, C and X. CMP sets N, Z, V and C but leaves X alone, and
// returns the destination unchanged.
template <int Op, int S>
inline uint32_t Alu(uint32_t source, uint32_t destination) {
  if constexpr (Op == kOr) {
    uint32_t r = (destination | source) & kMask<S>;
    LogicFlags<S>(r);
    return r;
  } else if constexpr (Op == kAnd) {
    uint32_t r = (destination & source) & kMask<S>;
    LogicFlags<S>(r);
    return r;
  } else if constexpr (Op == kEor) {
    uint32_t r = (destination ^ source) & kMask<S>;
    LogicFlags<S>(r);
    return r;
  } else if constexpr (Op == kAdd) {
    // Worked byte example: 0x80 + 0x80 gives wide 0x100, result 0, so Z is set, C and X are 1, and
    // V is set because both inputs have bit 7 set while the result does not.
    return Add<S>(source, destination);
  } else if constexpr (Op == kSub) {
    return Sub<S>(source, destination);
  } else {
    Compare<S>(source, destination);
    return destination;
  }
}

// <ea>,Dn
template <int Op, int S>
struct AluToRegisterOp {
  template <int M>
  static void Run() {
    // The source mode was fixed when the table was built. The register comes from bits 0-2 and the
    // data register from bits 9-11. A byte read of An reaches IllegalOperand inside Read.
    uint32_t source = Read<M, S>(SourceRegister());
    int reg = UpperRegister();
    // The full 32-bit register is passed in and Alu masks it. WriteDataRegister then replaces only
    // the low S bytes, and CMP stores nothing.
    uint32_t result = Alu<Op, S>(source, CpuState.D[reg]);
    if constexpr (Op != kCmp) WriteDataRegister<S>(reg, result);
  }
};

// Dn,<ea>
template <int Op, int S>
struct AluToMemoryOp {
  template <int M>
  static void Run() {
    // Modify decodes the effective address once, so a postincrement or predecrement is applied a
    // single time even though the operand is read and then written back.
    Modify<M, S> operand;
    uint32_t destination = operand.Read(SourceRegister());
    // Dn is the source and the memory operand is the destination, so SUB stores <ea> minus Dn.
    operand.Write(Alu<Op, S>(CpuState.D[UpperRegister()], destination));
  }
};

// #imm,<ea>
template <int Op, int S>
struct ImmediateOp {
  template <int M>
  static void Run() {
    // The immediate extension words come before the destination's own extension words in the
    // instruction stream, so it must be fetched first. The register argument 0 is not used by the
    // immediate mode.
    uint32_t source = Read<kImmediate, S>(0);
    if constexpr (Op == kCmp) {
      // CMPI only reads the destination, so it goes through plain Read rather than Modify and has
      // no write-back.
      Compare<S>(source, Read<M, S>(SourceRegister()));
    } else {
      Modify<M, S> operand;
      uint32_t destination = operand.Read(SourceRegister());
      operand.Write(Alu<Op, S>(source, destination));
    }
  }
};

// SUBA CMPA ADDA: the source is sign-extended to 32 bits; no flags except for CMPA.
template <int Op, int S>
struct AddressOp {
  template <int M>
  static void Run() {
    // Word sources are sign-extended before use. ADDA.W #$FFFF adds 0xFFFFFFFF, which lowers An by
    // 1. AddressArith only instantiates sizes 2 and 4.
    uint32_t source = static_cast<uint32_t>(SignExtend<S>(Read<M, S>(SourceRegister())));
    // A reference into the register file: ADDA and SUBA update An in place and touch no flags,
    // while CMPA compares all 32 bits.
    uint32_t& destination = CpuState.A[UpperRegister()];
    if constexpr (Op == kAdd) destination += source;
    if constexpr (Op == kSub) destination -= source;
    if constexpr (Op == kCmp) Compare<4>(source, destination);
  }
};

// ADDX and SUBX. keepZ means a nonzero result clears Z but a zero result never sets it, so across
// a multi-precision chain Z stays set only if every part was zero. Dy (bits 0-2) is the source and
// Dx (bits 9-11) is the destination.
template <int Op, int S, bool Memory>
void ExtendedOp() {
  int rx = UpperRegister();
  int ry = SourceRegister();
  uint32_t extend = CpuState.X ? 1 : 0;
  if constexpr (!Memory) {
    uint32_t result = Op == kAdd ? AddFlags<S>(CpuState.D[ry], CpuState.D[rx], extend, true)
                                 : SubFlags<S>(CpuState.D[ry], CpuState.D[rx], extend, true, true);
    WriteDataRegister<S>(rx, result);
  } else {
    // The source predecrement happens before the destination's. With the same register for both,
    // for example ADDX.W -(A0),-(A0) with A0 = 0x1004, the source is read at 0x1002 and the
    // destination at 0x1000.
    uint32_t source = ReadMemory<S>(EaAddress<kPreDec, S>(ry));
    uint32_t address = EaAddress<kPreDec, S>(rx);
    RmwLocation location;
    // RmwRead records the location so that RmwWrite stores the result exactly where the
    // destination was read.
    uint32_t destination = RmwRead<S>(address, location);
    uint32_t result = Op == kAdd ? AddFlags<S>(source, destination, extend, true)
                                 : SubFlags<S>(source, destination, extend, true, true);
    RmwWrite<S>(location, result);
  }
}

template <int S>
void CmpmOp() {
  // The source register advances first. If both fields name the same register, two consecutive
  // items are compared. A byte step on A7 is 2, per StepFor.
  uint32_t source = ReadMemory<S>(EaAddress<kPostInc, S>(SourceRegister()));
  uint32_t destination = ReadMemory<S>(EaAddress<kPostInc, S>(UpperRegister()));
  Compare<S>(source, destination);
}

// DIVU: C is always cleared; a zero divisor is always taken after the instruction.
struct DivuOp {
  template <int M>
  static void Run() {
    // The divisor is a word and the dividend is all 32 bits of Dn. C is cleared on every path.
    uint32_t divisor = Read<M, 2>(SourceRegister());
    uint32_t& destination = CpuState.D[UpperRegister()];
    CpuState.C = false;
    // On a zero divisor, N and Z are taken from the dividend and Dn is left intact. The exception
    // is only queued through PendingException and RequestEvent, so it is raised after this handler
    // returns.
    if (divisor == 0) {
      CpuState.N = (destination & 0x80000000u) != 0;
      CpuState.Z = (destination >> 16) == 0;
      CpuState.PendingException = kVectorZeroDivide;
      RequestEvent();
      return;
    }
    uint32_t quotient = destination / divisor;
    // An overflowing quotient leaves Dn unchanged. For example, 0x00010000 / 1 gives 0x10000,
    // which does not fit in 16 bits, so V and N are set and Z is cleared.
    if (quotient > 0xFFFF) {
      CpuState.V = true;
      CpuState.N = true;
      CpuState.Z = false;
      return;
    }
    uint32_t remainder = destination % divisor;
    // Remainder goes in the upper word and quotient in the lower. For example, 100 / 7 gives
    // 0x0002000E.
    destination = (remainder << 16) | quotient;
    CpuState.V = false;
    CpuState.N = (quotient & 0x8000) != 0;
    CpuState.Z = quotient == 0;
  }
};

struct DivsOp {
  template <int M>
  static void Run() {
    // The divisor is sign-extended from 16 bits. A zero divisor sets Z, leaves Dn as it was, and
    // queues the exception the same way DIVU does.
    int32_t divisor = static_cast<int16_t>(Read<M, 2>(SourceRegister()));
    uint32_t& destination = CpuState.D[UpperRegister()];
    CpuState.C = false;
    if (divisor == 0) {
      CpuState.Z = true;
      CpuState.PendingException = kVectorZeroDivide;
      RequestEvent();
      return;
    }
    int64_t dividend = static_cast<int32_t>(destination);
    int64_t quotient = dividend / divisor;  // 64-bit: 0x80000000 / -1 cannot trap
    if (quotient < -32768 || quotient > 32767) {
      CpuState.V = true;
      CpuState.N = true;
      CpuState.Z = false;
      return;
    }
    // C++ division truncates toward zero, so the remainder takes the dividend's sign. For example,
    // -7 / 2 gives quotient -3 and remainder -1, and Dn becomes 0xFFFFFFFD.
    int64_t remainder = dividend % divisor;
    destination = (static_cast<uint32_t>(remainder & 0xFFFF) << 16) | static_cast<uint32_t>(quotient & 0xFFFF);
    CpuState.V = false;
    CpuState.N = quotient < 0;
    CpuState.Z = quotient == 0;
  }
};

template <bool Signed>
struct MulOp {
  template <int M>
  static void Run() {
    // Both operands are the low words, and the 32-bit product replaces the whole of Dn. Unsigned
    // 0xFFFF * 0xFFFF gives 0xFFFE0001, which fits. Signed 0xFFFF * 2 gives 0xFFFFFFFE with N set.
    uint32_t source = Read<M, 2>(SourceRegister());
    uint32_t& destination = CpuState.D[UpperRegister()];
    uint32_t product;
    if constexpr (Signed) {
      product = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(source)) *
                                      static_cast<int32_t>(static_cast<int16_t>(destination)));
    } else {
      product = (source & 0xFFFF) * (destination & 0xFFFF);
    }
    destination = product;
    CpuState.N = (product & 0x80000000u) != 0;
    CpuState.Z = product == 0;
    CpuState.V = false;
    CpuState.C = false;
  }
};

// Adds two packed BCD bytes plus X, one digit at a time. A low digit above 9 drops by 10 and
// carries into the high digit. Z is only ever cleared, as with ADDX. For example, 0x19 + 0x28 with
// X = 0: lo is 17, which becomes 7 with hs = 3, then hi is 4, giving 0x47 with C and X clear.
uint8_t AbcdValue(uint8_t d, uint8_t s) {
  int lo = (d & 0xF) + (s & 0xF) + (CpuState.X ? 1 : 0);
  int hs = (s >> 4) & 0xF;
  bool flag = false;
  if (lo > 9) {
    lo -= 10;
    hs += 1;
    flag = lo > 15;
  }
  int hi = ((d >> 4) & 0xF) + hs + (flag ? 1 : 0);
  CpuState.V = !(hi & 8);
  CpuState.C = CpuState.X = hi > 9;
  if (hi > 9) hi -= 10;
  uint8_t result = static_cast<uint8_t>(((hi & 0xF) << 4) + (lo & 0xF));
  if (result) CpuState.Z = false;
  CpuState.N = (result & 0x80) != 0;
  if (!CpuState.N) CpuState.V = false;
  return result;
}

// Computes d minus s minus X digit by digit. A low-digit borrow adds 1 to the high subtrahend and
// takes 6 off the wrapped digit. For example, 0x42 - 0x15 with X = 0: lo is (2 - 5) & 0xF = 13,
// which becomes 7 with hs = 2, then hi is 2, giving 0x27.
uint8_t SbcdValue(uint8_t d, uint8_t s) {
  int sl = (s & 0xF) + (CpuState.X ? 1 : 0);
  int lo = ((d & 0xF) - sl) & 0xF;
  int hs = (s >> 4) & 0xF;
  bool flag = false;
  if (sl > (d & 0xF)) {
    hs += 1;
    lo -= 6;
    if (lo < 0) {
      lo &= 0xF;
      flag = true;
    }
  }
  int dh = (d >> 4) & 0xF;
  uint8_t hi = static_cast<uint8_t>((dh - hs) & 0xF);
  // A borrow out of the high digit becomes C and X, and the wrapped high digit is corrected by 6.
  bool carry = hs > dh;
  if (hs > dh) hi = static_cast<uint8_t>(hi - 6);
  if (flag) {
    hi = static_cast<uint8_t>(hi - 1);
    if (static_cast<int8_t>(hi) < 0) carry = true;
  }
  uint8_t result = static_cast<uint8_t>(((hi << 4) + lo) & 0xFF);
  CpuState.C = CpuState.X = carry;
  if (result) CpuState.Z = false;
  CpuState.N = (result & 0x80) != 0;
  return result;
}

// The register form works on the low bytes of Dy and Dx. The memory form uses byte predecrements
// on Ay, then Ax, so A7 steps by 2.
template <bool Subtract, bool Memory>
void BcdOp() {
  int rx = UpperRegister();
  int ry = SourceRegister();
  if constexpr (!Memory) {
    uint8_t source = static_cast<uint8_t>(CpuState.D[ry]);
    uint8_t destination = static_cast<uint8_t>(CpuState.D[rx]);
    uint8_t result = Subtract ? SbcdValue(destination, source) : AbcdValue(destination, source);
    WriteDataRegister<1>(rx, result);
  } else {
    uint8_t source = static_cast<uint8_t>(ReadMemory<1>(EaAddress<kPreDec, 1>(ry)));
    RmwLocation location;
    uint8_t destination = static_cast<uint8_t>(RmwRead<1>(EaAddress<kPreDec, 1>(rx), location));
    uint8_t result = Subtract ? SbcdValue(destination, source) : AbcdValue(destination, source);
    RmwWrite<1>(location, result);
  }
}

// Kind 0 swaps two data registers, Kind 1 two address registers, and Kind 2 swaps Dx (bits 9-11)
// with Ay (bits 0-2).
template <int Kind>
void ExgOp() {
  int rx = UpperRegister();
  int ry = SourceRegister();
  if constexpr (Kind == 0) std::swap(CpuState.D[rx], CpuState.D[ry]);
  if constexpr (Kind == 1) std::swap(CpuState.A[rx], CpuState.A[ry]);
  if constexpr (Kind == 2) std::swap(CpuState.D[rx], CpuState.A[ry]);
}

// Size field 0 selects byte, 1 selects word, and anything else selects long. The field value 3
// therefore also yields a long handler.
template <template <int, int> class Op, int Kind>
InstructionHandler PickSized(uint16_t opcode, int size) {
  switch (size) {
    case 0: return PickBySourceMode<Op<Kind, 1>>(opcode);
    case 1: return PickBySourceMode<Op<Kind, 2>>(opcode);
    default: return PickBySourceMode<Op<Kind, 4>>(opcode);
  }
}

// Decides by the opcode's top nibble. 0xD and every nibble not listed map to ADD.
int GroupAluOp(uint16_t opcode) {
  switch (opcode >> 12) {
    case 0x8: return kOr;
    case 0x9: return kSub;
    case 0xB: return kCmp;
    case 0xC: return kAnd;
    default: return kAdd;
  }
}

}  // namespace

InstructionHandler AluToRegister(uint16_t opcode) {
  int size = (opcode >> 6) & 3;
  switch (GroupAluOp(opcode)) {
    case kOr: return PickSized<AluToRegisterOp, kOr>(opcode, size);
    case kSub: return PickSized<AluToRegisterOp, kSub>(opcode, size);
    case kCmp: return PickSized<AluToRegisterOp, kCmp>(opcode, size);
    case kAnd: return PickSized<AluToRegisterOp, kAnd>(opcode, size);
    default: return PickSized<AluToRegisterOp, kAdd>(opcode, size);
  }
}

InstructionHandler AluToMemory(uint16_t opcode) {
  int size = (opcode >> 6) & 3;
  int op = GroupAluOp(opcode);
  // In group 1011, the Dn,<ea> direction is EOR rather than CMP.
  if ((opcode >> 12) == 0xB) op = kEor;
  switch (op) {
    case kOr: return PickSized<AluToMemoryOp, kOr>(opcode, size);
    case kSub: return PickSized<AluToMemoryOp, kSub>(opcode, size);
    case kEor: return PickSized<AluToMemoryOp, kEor>(opcode, size);
    case kAnd: return PickSized<AluToMemoryOp, kAnd>(opcode, size);
    default: return PickSized<AluToMemoryOp, kAdd>(opcode, size);
  }
}

InstructionHandler ImmediateArith(uint16_t opcode) {
  int size = (opcode >> 6) & 3;
  // Bits 9-11 select the operation. Values 4, 6 and 7 all fall to the CMPI default.
  switch ((opcode >> 9) & 7) {
    case 0: return PickSized<ImmediateOp, kOr>(opcode, size);
    case 1: return PickSized<ImmediateOp, kAnd>(opcode, size);
    case 2: return PickSized<ImmediateOp, kSub>(opcode, size);
    case 3: return PickSized<ImmediateOp, kAdd>(opcode, size);
    case 5: return PickSized<ImmediateOp, kEor>(opcode, size);
    default: return PickSized<ImmediateOp, kCmp>(opcode, size);
  }
}

InstructionHandler AddressArith(uint16_t opcode) {
  // Bit 8 set selects the long form; otherwise the word form is used and sign-extends its source.
  bool isLong = (opcode & 0x100) != 0;
  switch (GroupAluOp(opcode)) {
    case kSub: return isLong ? PickBySourceMode<AddressOp<kSub, 4>>(opcode) : PickBySourceMode<AddressOp<kSub, 2>>(opcode);
    case kCmp: return isLong ? PickBySourceMode<AddressOp<kCmp, 4>>(opcode) : PickBySourceMode<AddressOp<kCmp, 2>>(opcode);
    default: return isLong ? PickBySourceMode<AddressOp<kAdd, 4>>(opcode) : PickBySourceMode<AddressOp<kAdd, 2>>(opcode);
  }
}

InstructionHandler ExtendedArith(uint16_t opcode) {
  static constexpr InstructionHandler add[2][3] = {
      {&ExtendedOp<kAdd, 1, false>, &ExtendedOp<kAdd, 2, false>, &ExtendedOp<kAdd, 4, false>},
      {&ExtendedOp<kAdd, 1, true>, &ExtendedOp<kAdd, 2, true>, &ExtendedOp<kAdd, 4, true>}};
  static constexpr InstructionHandler sub[2][3] = {
      {&ExtendedOp<kSub, 1, false>, &ExtendedOp<kSub, 2, false>, &ExtendedOp<kSub, 4, false>},
      {&ExtendedOp<kSub, 1, true>, &ExtendedOp<kSub, 2, true>, &ExtendedOp<kSub, 4, true>}};
  int size = (opcode >> 6) & 3;
  // Clamping field value 3 to 2 keeps the index inside the tables.
  if (size > 2) size = 2;
  // Bit 3 selects the -(Ay),-(Ax) memory form. Nibble 0xD selects ADDX; any other nibble selects
  // SUBX.
  int memory = (opcode >> 3) & 1;
  return (opcode >> 12) == 0xD ? add[memory][size] : sub[memory][size];
}

InstructionHandler Cmpm(uint16_t opcode) {
  // Size field 3 falls to the long handler.
  switch ((opcode >> 6) & 3) {
    case 0: return &CmpmOp<1>;
    case 1: return &CmpmOp<2>;
    default: return &CmpmOp<4>;
  }
}

InstructionHandler Divu(uint16_t opcode) { return PickBySourceMode<DivuOp>(opcode); }
InstructionHandler Divs(uint16_t opcode) { return PickBySourceMode<DivsOp>(opcode); }
InstructionHandler Mulu(uint16_t opcode) { return PickBySourceMode<MulOp<false>>(opcode); }
InstructionHandler Muls(uint16_t opcode) { return PickBySourceMode<MulOp<true>>(opcode); }
// Bit 3 set selects the memory form for both ABCD and SBCD.
InstructionHandler Abcd(uint16_t opcode) { return (opcode & 8) ? &BcdOp<false, true> : &BcdOp<false, false>; }
InstructionHandler Sbcd(uint16_t opcode) { return (opcode & 8) ? &BcdOp<true, true> : &BcdOp<true, false>; }

InstructionHandler Exg(uint16_t opcode) {
  // Bits 3-7 select the kind: 0x08 pairs data registers, 0x09 pairs address registers, and every
  // other value pairs a data register with an address register.
  switch ((opcode >> 3) & 0x1F) {
    case 0x08: return &ExgOp<0>;
    case 0x09: return &ExgOp<1>;
    default: return &ExgOp<2>;
  }
}

}  // namespace tarvel::ops

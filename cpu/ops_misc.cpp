// Group 0100: single-operand arithmetic, status register moves, CHK, LEA/PEA, MOVEM, the
// stack-frame and return instructions, and the privileged machine-control instructions.
#include "cpu/cpu_host.h"
#include "cpu/exceptions.h"
#include "cpu/operands.h"
#include "cpu/ops.h"

namespace tarvel::ops {

namespace {

// Indexes 0-7 select D0-D7 and 8-15 select A0-A7, the register order of the MOVEM mask. It returns
// a reference, so callers can assign through it.
inline uint32_t& Register(int index) { return index < 8 ? CpuState.D[index] : CpuState.A[index - 8]; }

// The values match bits 9-11 of the opcode as Unary dispatches them. Unary's default case sends
// every other value to TST.
enum UnaryKind { kNegx = 0, kClr = 1, kNeg = 2, kNot = 3, kTst = 5 };

// Kind and the operand size S (1, 2 or 4 bytes) are fixed at compile time. PickBySourceMode
// instantiates Run for the addressing mode M.
template <int Kind, int S>
struct UnaryOp {
  template <int M>
  static void Run() {
    // TST only reads, so it uses Read rather than the read-and-write-back Modify.
    if constexpr (Kind == kTst) {
      LogicFlags<S>(Read<M, S>(SourceRegister()));
    } else {
      // Write takes no register, so it goes back to the operand that Read located and computes the
      // address only once. The read at the next line happens for CLR too.
      Modify<M, S> operand;
      uint32_t value = operand.Read(SourceRegister());
      uint32_t result;
      // NEGX subtracts the operand and X from zero. For example, byte 0x01 with X set gives 0xFE.
      if constexpr (Kind == kNegx) result = SubFlags<S>(value, 0, CpuState.X ? 1 : 0, true, true);
      if constexpr (Kind == kClr) {
        result = 0;
        // LogicFlags of 0 gives the fixed CLR flags whatever the old contents were.
        LogicFlags<S>(0);
      }
      if constexpr (Kind == kNeg) result = Sub<S>(value, 0);
      if constexpr (Kind == kNot) {
        // Without the mask, bits above the operand size would be set. For example, byte 0x0F gives
        // 0xF0, not 0xFFFFFFF0.
        result = ~value & kMask<S>;
        LogicFlags<S>(result);
      }
      operand.Write(result);
    }
  }
};

// Only the low five bits are used. The upper bits of value are ignored, so the system byte of SR
// is untouched.
inline void SetCcrBits(uint32_t value) {
  CpuState.X = (value & 0x10) != 0;
  CpuState.N = (value & 0x08) != 0;
  CpuState.Z = (value & 0x04) != 0;
  CpuState.V = (value & 0x02) != 0;
  CpuState.C = (value & 0x01) != 0;
}

// MOVE from SR is not privileged on the 68000/68008.
struct MoveFromSrOp {
  template <int M>
  static void Run() {
    Modify<M, 2> operand;
    // The value read is discarded. Read only resolves the destination that Write then uses.
    operand.Read(SourceRegister());
    operand.Write(GetSR());
  }
};
struct MoveFromCcrOp {
  template <int M>
  static void Run() {
    Modify<M, 2> operand;
    operand.Read(SourceRegister());
    // 0x1F keeps X, N, Z, V and C and drops the system byte.
    operand.Write(GetSR() & 0x1F);
  }
};
struct MoveToCcrOp {
  template <int M>
  static void Run() {
    // A word is read, and SetCcrBits keeps only its low five bits.
    SetCcrBits(Read<M, 2>(SourceRegister()));
  }
};
// The operand is read before the privilege check.
struct MoveToSrOp {
  template <int M>
  static void Run() {
    uint32_t value = Read<M, 2>(SourceRegister());
    // Because of the earlier read, a user-mode MOVE to SR still reads its operand before the
    // privilege exception.
    if (!CpuState.S) {
      RaiseException(kVectorPrivilege);
      return;
    }
    // All 16 bits go to SetSR, including the supervisor and interrupt-mask bits.
    SetSR(static_cast<uint16_t>(value));
  }
};

struct ChkOp {
  template <int M>
  static void Run() {
    // Both bound and value are the low words, sign-extended and compared as signed numbers. For
    // example, D = 0x0001FFFF gives value -1, which traps with N set.
    int32_t bound = static_cast<int16_t>(Read<M, 2>(SourceRegister()));
    int32_t value = static_cast<int16_t>(CpuState.D[UpperRegister()]);
    // Z, V and C are written before the test whichever way it goes. N is written only when CHK
    // traps.
    CpuState.Z = value == 0;
    CpuState.V = false;
    CpuState.C = false;
    // If reading the bound already left an exception pending, the CHK trap is not raised as well.
    if (CpuState.PendingException != 0) return;
    if (value < 0) {
      CpuState.N = true;
      RaiseException(kVectorChk);
    } else if (value > bound) {
      CpuState.N = false;
      RaiseException(kVectorChk);
    }
  }
};

struct LeaOp {
  template <int M>
  static void Run() {
    // LEA loads the computed address itself, not the memory at it, and sets no flags.
    CpuState.A[UpperRegister()] = ControlAddress<M>(SourceRegister());
  }
};
struct PeaOp {
  template <int M>
  static void Run() {
    // The address is computed before A7 is decremented. PEA (A7) therefore pushes the old A7.
    uint32_t address = ControlAddress<M>(SourceRegister());
    CpuState.A[7] -= 4;
    WriteLong(CpuState.A[7], address);
  }
};

struct NbcdOp {
  template <int M>
  static void Run() {
    Modify<M, 1> operand;
    uint32_t v = operand.Read(SourceRegister());
    bool extend = CpuState.X;
    // The result is 0 - v - X in BCD. It has a borrow unless both v and X are zero.
    bool carry = v != 0 || extend;
    // This is the nines' complement of the low digit: 0xF9 - v is 9 minus the low nibble, mod 16.
    // A low digit above 9 wraps past 9, and the next step borrows 0x10 from the high digit.
    uint32_t lo = (0xF9 - v) & 0xF;
    // This is the nines' complement of the high digit, kept in the high nibble.
    uint32_t hp = (0x90 - (v & 0xF0)) & 0xFF;
    if (lo > 9) hp = (hp - 0x10) & 0xFF;
    // With X clear, adding 1 turns the nines' complement into the tens' complement. For example, v
    // = 0x25 gives lo 4 then 5, hp 0x70, and a result of 0x75. For v = 0, lo reaches 10 and hp
    // reaches 0xA0, which gives 0 with no carry.
    if (!extend) {
      lo = (lo + 1) & 0xF;
      if (lo == 0 || lo == 10) {
        hp = (hp + 0x10) & 0xFF;
        if (lo == 10 && hp == 0xA0) hp = 0;
        lo = 0;
      }
    }
    uint32_t result = (lo + hp) & 0xFF;
    CpuState.C = CpuState.X = carry;
    // Z is only ever cleared, never set. A chain of NBCDs therefore leaves Z set only if every
    // byte was zero.
    if (result) CpuState.Z = false;
    CpuState.N = (result & 0x80) != 0;
    operand.Write(result);
  }
};

void SwapOp() {
  uint32_t& reg = CpuState.D[SourceRegister()];
  reg = (reg >> 16) | (reg << 16);
  // The flags come from the whole 32-bit register after the swap.
  LogicFlags<4>(reg);
}
void ExtWordOp() {
  uint32_t& reg = CpuState.D[SourceRegister()];
  // The byte is sign-extended into the low word, and the upper word is kept. For example,
  // 0x12345680 becomes 0x1234FF80, and the flags are set on the word.
  reg = (reg & 0xFFFF0000u) | (static_cast<uint32_t>(static_cast<int8_t>(reg)) & 0xFFFF);
  LogicFlags<2>(reg);
}
void ExtLongOp() {
  uint32_t& reg = CpuState.D[SourceRegister()];
  // The low word is sign-extended into all 32 bits.
  reg = static_cast<uint32_t>(static_cast<int16_t>(reg));
  LogicFlags<4>(reg);
}

// TAS is one indivisible read and write; on I/O pages both go to the I/O emulation.
struct TasOp {
  template <int M>
  static void Run() {
    Modify<M, 1> operand;
    uint32_t value = operand.Read(SourceRegister());
    // The flags describe the byte before bit 7 is set. The write then sets bit 7 whatever the byte
    // held.
    LogicFlags<1>(value);
    operand.Write(value | 0x80);
  }
};

// The host address of the block MOVEM may touch (16 registers' worth, from address upwards),
// when all of it lies in pages that reads (or writes) reach directly, is even and does not
// wrap; nullptr otherwise (then every register goes through the bus one by one).
template <uint8_t FastBit, int S>
inline uint8_t* PlainBlock(uint32_t address) {
  constexpr uint32_t length = 16 * S;
  // An odd address always takes the bus path, where the access can fault.
  if (address & 1) return nullptr;
  uint32_t first = address & Bus.AddressMask;
  uint32_t last = (address + length - 1) & Bus.AddressMask;
  // If the block runs past the top of the address mask, last wraps below first. The equality then
  // fails and nullptr is returned.
  if (last != first + length - 1) return nullptr;
  // Only the pages holding the first and the last byte of the block are checked against FastBit.
  if (!(Bus.Fast[first >> kPageShift] & FastBit) || !(Bus.Fast[last >> kPageShift] & FastBit)) return nullptr;
  return Bus.Base + first;
}

template <int S>
struct MovemToMemoryOp {
  template <int M>
  static void Run() {
    // The mask word comes before any extension words of the address, in instruction-stream order.
    uint32_t mask = FetchWord();
    int reg = SourceRegister();
    if constexpr (M == kPreDec) {
      // The mask is reversed: bit 0 is A7. The base register, if listed, is stored with its
      // value before the instruction; it receives the final address at the end.
      uint32_t address = CpuState.A[reg];
      uint32_t base = address;
      // The block checked is the 16 registers' worth just below the base, and p starts at the base
      // itself.
      if (uint8_t* block = PlainBlock<kFastWrite, S>(base - 16 * S)) {
        uint8_t* p = block + 16 * S;
        for (uint32_t bits = mask; bits; bits &= bits - 1) {
          p -= S;
          // The lowest set bit comes first, and 15 - index maps bit 0 to A7. Registers are
          // therefore stored from A7 downwards, at falling addresses. The base register has not
          // changed yet, so it is stored with its starting value.
          uint32_t value = Register(15 - __builtin_ctz(bits));
          if constexpr (S == 2) StoreBig16(p, static_cast<uint16_t>(value));
          else StoreBig32(p, value);
        }
        // p - block is the number of bytes left unwritten. For example, a long mask of 0x0003
        // stores A7 and A6, and the base drops by 8.
        CpuState.A[reg] = base - static_cast<uint32_t>(block + 16 * S - p);
        return;
      }
      for (uint32_t bits = mask; bits; bits &= bits - 1) {
        int i = 15 - __builtin_ctz(bits);
        // The address is stepped down before each write, as in a predecrement.
        address -= S;
        WriteMemory<S>(address, (i == 8 + reg) ? base : Register(i));
      }
      CpuState.A[reg] = address;
    } else if constexpr (M == kAddr || M == kDisp || M == kIndex || M == kAbsShort || M == kAbsLong) {
      // In control modes the mask is in normal order (bit 0 is D0) and registers go to rising
      // addresses. The base register is not changed.
      uint32_t address = EaAddress<M, S>(reg);
      if (uint8_t* p = PlainBlock<kFastWrite, S>(address)) {
        for (uint32_t bits = mask; bits; bits &= bits - 1, p += S) {
          uint32_t value = Register(__builtin_ctz(bits));
          if constexpr (S == 2) StoreBig16(p, static_cast<uint16_t>(value));
          else StoreBig32(p, value);
        }
        return;
      }
      for (uint32_t bits = mask; bits; bits &= bits - 1) {
        WriteMemory<S>(address, Register(__builtin_ctz(bits)));
        address += S;
      }
    } else {
      // Postincrement, register-direct and immediate modes cannot be a MOVEM destination.
      IllegalOperand();
    }
  }
};

template <int S>
struct MovemToRegistersOp {
  template <int M>
  static void Run() {
    uint32_t mask = FetchWord();
    int reg = SourceRegister();
    uint32_t address;
    if constexpr (M == kPostInc) {
      // Postincrement starts at An. Its final address is written back after the loads.
      address = CpuState.A[reg];
    } else if constexpr (M == kAddr || M == kDisp || M == kIndex || M == kAbsShort || M == kAbsLong ||
                         M == kPcDisp || M == kPcIndex) {
      address = EaAddress<M, S>(reg);
    } else {
      IllegalOperand();
    }
    // When the fast read path applies, it gives the same register values as the bus loop below.
    if (const uint8_t* start = PlainBlock<kFastRead, S>(address)) {
      const uint8_t* p = start;
      for (uint32_t bits = mask; bits; bits &= bits - 1, p += S)
        Register(__builtin_ctz(bits)) = S == 2 ? static_cast<uint32_t>(static_cast<int16_t>(LoadBig16(p))) : LoadBig32(p);
      // The address advances by the bytes loaded: two or four per set mask bit.
      address += static_cast<uint32_t>(p - start);
    } else {
      for (uint32_t bits = mask; bits; bits &= bits - 1) {
        // Word loads are sign-extended into data registers too.
        uint32_t value = S == 2 ? static_cast<uint32_t>(static_cast<int16_t>(ReadWord(address))) : ReadLong(address);
        Register(__builtin_ctz(bits)) = value;
        address += S;
      }
    }
    // The write-back runs after the loads. If An is also in the mask, the final address replaces
    // the loaded value.
    if constexpr (M == kPostInc) CpuState.A[reg] = address;
  }
};

void TrapOp() {
  // The low four bits of the opcode select one of 16 trap vectors, counted from kVectorTrapBase.
  int n = static_cast<int>(CpuState.Opcode & 15);
  // On the One Per Desk, TRAP #5 to #15 also notify the automatic speed switching.
  if (n >= 5 && CpuHost().OnePerDesk()) CpuHost().AutoSpeedNotify();
  RaiseException(kVectorTrapBase + n);
}

void LinkOp() {
  int reg = SourceRegister();
  // The push goes to the decremented A7. An then points at the saved slot and serves as the frame
  // pointer.
  CpuState.A[7] -= 4;
  WriteLong(CpuState.A[7], CpuState.A[reg]);
  CpuState.A[reg] = CpuState.A[7];
  // The displacement is sign-extended, so a negative value reserves local space. For example, LINK
  // A6,#-8 with A7 = 0x1000 leaves A6 = 0xFFC and A7 = 0xFF4.
  CpuState.A[7] += static_cast<uint32_t>(static_cast<int16_t>(FetchWord()));
}

void UnlkOp() {
  int reg = SourceRegister();
  uint32_t frame = CpuState.A[reg];
  // The saved value is read before A7 changes.
  uint32_t saved = ReadLong(frame);
  CpuState.A[7] = frame + 4;
  // An is assigned after A7, so for UNLK A7 the popped value wins.
  CpuState.A[reg] = saved;
}

void MoveToUspOp() {
  if (!CpuState.S) {
    RaiseException(kVectorPrivilege);
    return;
  }
  // In supervisor mode A7 is the supervisor stack, so the user stack pointer is held in SavedUSP.
  CpuState.SavedUSP = CpuState.A[SourceRegister()];
}
void MoveFromUspOp() {
  if (!CpuState.S) {
    RaiseException(kVectorPrivilege);
    return;
  }
  CpuState.A[SourceRegister()] = CpuState.SavedUSP;
}

// RESET restarts the processor from the vectors at 0 and 4; no peripheral is reset.
void ResetOp() {
  if (!CpuState.S) {
    RaiseException(kVectorPrivilege);
    return;
  }
  // ResetCpu runs only in supervisor mode. In user mode, RESET is a privilege violation.
  ResetCpu();
}

void NopOp() {}

void StopOp() {
  // The immediate is fetched before the privilege check, so PC is already past it when a user-mode
  // STOP traps.
  uint32_t value = FetchWord();
  if (!CpuState.S) {
    RaiseException(kVectorPrivilege);
    return;
  }
  CpuState.Stopped = true;
  // Both budgets are zeroed, which drops the rest of the current run.
  CpuState.Budget = CpuState.SavedBudget = 0;
  SetSR(static_cast<uint16_t>(value));
  // A new SR that leaves supervisor mode cancels the stop and raises a privilege violation.
  if (!CpuState.S) {
    CpuState.Stopped = false;
    RaiseException(kVectorPrivilege);
  }
  // If SetSR left an exception pending, for example an interrupt the new mask allows, the
  // processor does not stay stopped.
  if (CpuState.PendingException != 0) CpuState.Stopped = false;
}

void RteOp() {
  if (!CpuState.S) {
    RaiseException(kVectorPrivilege);
    return;
  }
  // The frame is removed and the status register loaded before the jump, so an odd return
  // address faults with the new status and stack, as on the 68000.
  uint32_t sp = CpuState.A[7];
  // The frame is the 68000's six bytes: the SR word at sp and the PC long at sp + 2.
  uint32_t sr = ReadWord(sp);
  uint32_t pc = ReadLong(sp + 2);
  CpuState.A[7] = sp + 6;
  SetSR(static_cast<uint16_t>(sr));
  // After SetSR, A7 may be the user stack. The supervisor stack pointer is then in SavedSSP, so
  // the pointer passed is always the supervisor one.
  DropExceptionTrailBelow(CpuState.S ? CpuState.A[7] : CpuState.SavedSSP);
  JumpTo(pc);
}

void RtsOp() {
  uint32_t sp = CpuState.A[7];
  // The return address is read before A7 moves.
  uint32_t pc = ReadLong(sp);
  CpuState.A[7] = sp + 4;
  JumpTo(pc);
}

void TrapvOp() {
  if (CpuState.V) RaiseException(kVectorTrapV);
}

void RtrOp() {
  uint32_t sp = CpuState.A[7];
  uint32_t ccr = ReadWord(sp);
  uint32_t pc = ReadLong(sp + 2);
  CpuState.A[7] = sp + 6;
  // Only the low five bits of the popped word are used, so the system byte of SR is kept.
  SetCcrBits(ccr);
  JumpTo(pc);
}

struct JsrOp {
  template <int M>
  static void Run() {
    // An odd target faults before anything is pushed, as on the 68000.
    uint32_t target = ControlAddress<M>(SourceRegister());
    // ControlAddress has already consumed the extension words. The return address therefore points
    // at the next instruction.
    uint32_t returnAddress = PcAddress();
    JumpTo(target);
    CpuState.A[7] -= 4;
    WriteLong(CpuState.A[7], returnAddress);
  }
};
struct JmpOp {
  template <int M>
  static void Run() {
    JumpTo(ControlAddress<M>(SourceRegister()));
  }
};

template <int Kind>
InstructionHandler PickUnary(uint16_t opcode) {
  // Opcode bits 6-7 give the size: 0 is byte, 1 is word, and anything else is long.
  switch ((opcode >> 6) & 3) {
    case 0: return PickBySourceMode<UnaryOp<Kind, 1>>(opcode);
    case 1: return PickBySourceMode<UnaryOp<Kind, 2>>(opcode);
    default: return PickBySourceMode<UnaryOp<Kind, 4>>(opcode);
  }
}

}  // namespace

InstructionHandler Unary(uint16_t opcode) {
  // Bits 9-11 give the kind, and values 4-7 all dispatch to TST.
  switch ((opcode >> 9) & 7) {
    case kNegx: return PickUnary<kNegx>(opcode);
    case kClr: return PickUnary<kClr>(opcode);
    case kNeg: return PickUnary<kNeg>(opcode);
    case kNot: return PickUnary<kNot>(opcode);
    default: return PickUnary<kTst>(opcode);
  }
}

InstructionHandler MoveFromSr(uint16_t opcode) { return PickBySourceMode<MoveFromSrOp>(opcode); }
InstructionHandler MoveFromCcr(uint16_t opcode) { return PickBySourceMode<MoveFromCcrOp>(opcode); }
InstructionHandler MoveToCcr(uint16_t opcode) { return PickBySourceMode<MoveToCcrOp>(opcode); }
InstructionHandler MoveToSr(uint16_t opcode) { return PickBySourceMode<MoveToSrOp>(opcode); }
InstructionHandler Chk(uint16_t opcode) { return PickBySourceMode<ChkOp>(opcode); }
InstructionHandler Lea(uint16_t opcode) { return PickBySourceMode<LeaOp>(opcode); }
InstructionHandler Pea(uint16_t opcode) { return PickBySourceMode<PeaOp>(opcode); }
InstructionHandler Nbcd(uint16_t opcode) { return PickBySourceMode<NbcdOp>(opcode); }
InstructionHandler Swap(uint16_t) { return &SwapOp; }
// Bit 6 selects the word-to-long form.
InstructionHandler Ext(uint16_t opcode) { return (opcode & 0x40) ? &ExtLongOp : &ExtWordOp; }
InstructionHandler Tas(uint16_t opcode) { return PickBySourceMode<TasOp>(opcode); }
InstructionHandler MovemToMemory(uint16_t opcode) {
  // Bit 6 selects long transfers; when clear, the transfers are words.
  return (opcode & 0x40) ? PickBySourceMode<MovemToMemoryOp<4>>(opcode) : PickBySourceMode<MovemToMemoryOp<2>>(opcode);
}
InstructionHandler MovemToRegisters(uint16_t opcode) {
  return (opcode & 0x40) ? PickBySourceMode<MovemToRegistersOp<4>>(opcode)
                         : PickBySourceMode<MovemToRegistersOp<2>>(opcode);
}
InstructionHandler Trap(uint16_t) { return &TrapOp; }
InstructionHandler Link(uint16_t) { return &LinkOp; }
InstructionHandler Unlk(uint16_t) { return &UnlkOp; }
InstructionHandler MoveToUsp(uint16_t) { return &MoveToUspOp; }
InstructionHandler MoveFromUsp(uint16_t) { return &MoveFromUspOp; }
InstructionHandler Reset(uint16_t) { return &ResetOp; }
InstructionHandler Nop(uint16_t) { return &NopOp; }
InstructionHandler Stop(uint16_t) { return &StopOp; }
InstructionHandler Rte(uint16_t) { return &RteOp; }
InstructionHandler Rts(uint16_t) { return &RtsOp; }
InstructionHandler Trapv(uint16_t) { return &TrapvOp; }
InstructionHandler Rtr(uint16_t) { return &RtrOp; }
InstructionHandler Jsr(uint16_t opcode) { return PickBySourceMode<JsrOp>(opcode); }
InstructionHandler Jmp(uint16_t opcode) { return PickBySourceMode<JmpOp>(opcode); }

}  // namespace tarvel::ops

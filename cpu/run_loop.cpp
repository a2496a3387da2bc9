#include "cpu/run_loop.h"

#include "cpu/cpu_host.h"
#include "cpu/exceptions.h"
#include "cpu/memory.h"

namespace tarvel {

CpuStateRecord CpuState;

namespace {

// The fast loop: one load, one table lookup and one indirect call per instruction.
// The try block is entered once per run, not per instruction; an abandoned instruction
// unwinds here and the loop carries on with its event processing.
void FastLoop() {
  AbandonScope scope;
  for (;;) {
    try {
      for (;;) {
        InstructionHandler* table = CpuState.DecodeTable;
        while (--CpuState.Budget > 0) {
          uint16_t raw;
          __builtin_memcpy(&raw, CpuState.PC, 2);
          CpuState.PC += 2;
          CpuState.Opcode = __builtin_bswap16(raw);
          table[raw]();
        }
        if (!CpuState.EventPending) return;
        CpuState.Budget = CpuState.SavedBudget;
        ProcessEvents();
        if (CpuState.Budget <= 0) return;
      }
    } catch (const InstructionAbandoned&) {
      // The exception is pending and the budget zeroed; the loop processes it next.
    }
  }
}
}  // namespace

AbandonScope::AbandonScope() { ++Bus.AbandonScope; }
AbandonScope::~AbandonScope() { --Bus.AbandonScope; }

void AbandonInstruction(int vector) {
  if (DoubleFaultCheck(vector)) throw InstructionAbandoned{};
  CpuState.PendingException = vector;
  RequestEvent();
  throw InstructionAbandoned{};
}

uint16_t GetSR() {
  uint16_t sr = static_cast<uint16_t>((CpuState.IntMask & 7) << 8);
  if (CpuState.T) sr |= 0x8000;
  if (CpuState.S) sr |= 0x2000;
  if (CpuState.X) sr |= 0x10;
  if (CpuState.N) sr |= 0x08;
  if (CpuState.Z) sr |= 0x04;
  if (CpuState.V) sr |= 0x02;
  if (CpuState.C) sr |= 0x01;
  if (SmsqAuroraStatusBit()) sr |= 0x1000;
  return sr;
}

void SetSR(uint16_t value) {
  bool wasSupervisor = CpuState.S;
  CpuState.T = (value & 0x8000) != 0;
  CpuState.S = (value & 0x2000) != 0;
  CpuState.IntMask = (value >> 8) & 7;
  CpuState.X = (value & 0x10) != 0;
  CpuState.N = (value & 0x08) != 0;
  CpuState.Z = (value & 0x04) != 0;
  CpuState.V = (value & 0x02) != 0;
  CpuState.C = (value & 0x01) != 0;
  if (CpuState.S != wasSupervisor) {
    if (CpuState.S) {
      CpuState.SavedUSP = CpuState.A[7];
      CpuState.A[7] = CpuState.SavedSSP;
    } else {
      CpuState.SavedSSP = CpuState.A[7];
      CpuState.A[7] = CpuState.SavedUSP;
    }
  }
  bool event = CpuState.TracePending || CpuState.T || CpuState.PendingException != 0 ||
               CpuState.InterruptLevel == 7 || CpuState.InterruptLevel > CpuState.IntMask;
  if (event) RequestEvent();
}

void RunInstructions(int n) {
  if (!CpuState.PC || !Bus.Base || CpuState.Halted) return;
  if (PcAddress() & 1) return;
  if (CpuState.Stopped) {
    AcceptInterrupt();
    if (CpuState.Stopped && CpuHost().CurrentSpeed() != Speed::Ql) return;
  }
  if (n < 0) n = 0;
  CpuState.Budget = n + 1;
  CpuState.PendingException = 0;
  CpuState.EventPending = CpuState.T || CpuState.TracePending || CpuState.InterruptLevel == 7 ||
                          CpuState.InterruptLevel > CpuState.IntMask;
  if (CpuState.EventPending) {
    CpuState.SavedBudget = n + 1;
    CpuState.Budget = 2;
  }
  ICpuHost& host = CpuHost();
  if (host.CurrentSpeed() == Speed::Ql) {
    if (host.RunQlSpeedLoop(static_cast<double>(n) / 220000.0)) return;
  }
  if (host.MicrodriveBitLevelActive()) {
    // The bus-timed loop leaves Budget at 0; the fast loop then only processes an event that
    // is still pending.
    if (!host.RunBusTimedLoop(n * 18)) return;
  }
  FastLoop();
}

void FetchAndExecute(bool chargeCycles) {
  uint16_t raw;
  __builtin_memcpy(&raw, CpuState.PC, 2);
  CpuState.PC += 2;
  CpuState.Opcode = __builtin_bswap16(raw);
  // The record list's addresses are relative to the word after the opcode: charge only now.
  if (chargeCycles) CpuHost().ChargeOpcodeCycles(static_cast<uint16_t>(CpuState.Opcode));
  CpuState.DecodeTable[raw]();
}

bool SingleStep() {
  if (!CpuState.PC || !Bus.Base || CpuState.Halted) return false;
  if (CpuHost().SessionStopRequested()) return false;
  AbandonScope scope;
  try {
    uint16_t raw;
    __builtin_memcpy(&raw, CpuState.PC, 2);
    CpuState.PC += 2;
    CpuState.Opcode = __builtin_bswap16(raw);
    if (CpuHost().CurrentSpeed() == Speed::Ql) CpuHost().ChargeOpcodeCycles(static_cast<uint16_t>(CpuState.Opcode));
    ExecuteOpcode(raw);
  } catch (const InstructionAbandoned&) {
  }
  // Processing the event may itself fault (an odd vector, an odd stack): that fault is
  // processed in turn.
  for (int round = 0; CpuState.EventPending && round < 3; ++round) {
    if (CpuHost().CurrentSpeed() == Speed::Ql) {
      CpuHost().ChargeEventCycles();
      break;
    }
    try {
      ProcessEvents();
      break;
    } catch (const InstructionAbandoned&) {
    }
  }
  return true;
}

}  // namespace tarvel

/*
 * Hooks the SuperBASIC procedure BAUD. Install looks the procedure up among the ROM's names and
 * writes a host-call word over its start. The host call, routed through one file-level pointer to
 * the installed keyword, runs the ROM's parameter fetch routine synchronously, pops the one long
 * integer it leaves and hands it to the port devices as a rate. D0 gets 0 or -15, and control
 * returns to the address on the stack. StateIo records whether this object held the hook and
 * registers it again on load.
 */
#include "devices/baud_keyword.h"

#include "cpu/exceptions.h"
#include "cpu/host_calls.h"
#include "cpu/memory.h"
#include "devices/port_devices.h"
#include "machine/basic_names.h"
#include "machine/state/state_archive.h"
#include "support/log.h"

namespace tarvel {

namespace {

// Only one keyword object owns the host call at a time; the entry function dispatches to it.
CBaudKeyword* activeKeyword = nullptr;

void BaudKeywordEntry() {
  if (activeKeyword) {
    activeKeyword->HostCall();
  } else {
    // With no keyword installed, the host-call word behaves as an illegal instruction.
    RaiseException(kVectorIllegal);
  }
}

// The ROM's vector of the routine that fetches a keyword's parameters as long integers.
constexpr uint32_t kVectorFetchLongs = 0x118;
// Offset from A6 of the long that holds the arithmetic stack position, itself an offset from A6.
constexpr uint32_t kBasicArithmeticStack = 0x58;
constexpr int kFetchBudget = 2000;

}  // namespace

CBaudKeyword::~CBaudKeyword() {
  if (activeKeyword == this) {
    activeKeyword = nullptr;
    UnregisterHostCall(kHostCallBaudKeyword);
  }
}

void CBaudKeyword::StateIo(CStateArchive& ar) {
  bool installed = activeKeyword == this;
  ar.Io(installed);
  ar.Io(site_);
  if (ar.Loading() && installed) {
    activeKeyword = this;
    RegisterHostCall(kHostCallBaudKeyword, &BaudKeywordEntry);
  }
}

void CBaudKeyword::Install() {
  activeKeyword = this;
  RegisterHostCall(kHostCallBaudKeyword, &BaudKeywordEntry);
  site_ = FindBasicName("BAUD", BasicNameKind::Procedure, true);
  if (site_ == 0) return;
  const uint8_t word[2] = {static_cast<uint8_t>(kHostCallBaudKeyword >> 8), static_cast<uint8_t>(kHostCallBaudKeyword)};
  WriteImage(site_, word, 2);
  AddHostCallSite(kHostCallBaudKeyword, site_);
}

void CBaudKeyword::HostCall() {
  // The hook answers only when the word at the site ran, leaving PC just past it.
  if (site_ == 0 || PcAddress() != site_ + 2) {
    RaiseException(kVectorIllegal);
    return;
  }
  ++hostCalls_;
  const uint32_t returnPc = PcAddress();
  const uint32_t routine = ReadWord(kVectorFetchLongs);
  int32_t result = -15;
  if (routine != 0 && (routine & 1) == 0) {
    // The return address is pushed so that the routine's RTS comes back to returnPc, where
    // CallUntil stops.
    CpuState.A[7] -= 4;
    WriteLong(CpuState.A[7], returnPc);
    JumpTo(routine);
    CallUntil(returnPc, kFetchBudget);
    const uint32_t count = CpuState.D[3];
    // D0 zero means the fetch succeeded and D3 holds the number of longs. Popping them, with a
    // stack offset of 0x100 and one parameter, gives 0x104, and the rate is read at A6+0x100.
    if (CpuState.D[0] == 0 && count > 0 && count < 0x10000) {
      const uint32_t a6 = CpuState.A[6];
      const uint32_t stack = ReadLong(a6 + kBasicArithmeticStack) + 4 * count;
      WriteLong(a6 + kBasicArithmeticStack, stack);
      const uint32_t rate = ReadLong(a6 + stack - 4);
      // Only a single parameter that exactly matches a listed rate succeeds; the low-word lookup
      // is not used here.
      if (count == 1 && ports_.SetBaud(rate, false)) result = 0;
    }
  }
  CpuState.D[0] = static_cast<uint32_t>(result);
  // Back to SuperBASIC, as the keyword's RTS would.
  const uint32_t back = ReadLong(CpuState.A[7]);
  CpuState.A[7] += 4;
  JumpTo(back);
}

}  // namespace tarvel

/*
 * Maps a reserved range of line-A opcodes onto native handlers and serves some QDOS traps
 * natively. A 4096-entry table, indexed by the low 12 bits of the opcode, holds each host call's
 * handler, its recorded patch sites and its site-only flag. Each change goes through EnterOne,
 * which rewrites that opcode's decode-table slot: the plain handler, the site-checking wrapper, or
 * the ordinary line-A exception. Because EnterOne does nothing while there is no decode table,
 * EnterHostCalls must run during each table build to enter every registered handler. The trap
 * handlers answer from the host when the ROM is standard and otherwise raise the real trap
 * exception.
 */
#include "cpu/host_calls.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu_host.h"
#include "cpu/decode_table.h"
#include "cpu/exceptions.h"
#include "cpu/memory.h"
#include "cpu/operands.h"
#include "cpu/ops.h"
#include "cpu/run_loop.h"
#include "support/version.h"

namespace tarvel {

namespace {

// One slot of the host-call table; an entry with no handler decodes as an ordinary line-A
// instruction.
struct HostCallEntry {
  InstructionHandler handler = nullptr;
  std::vector<uint32_t> sites;
  bool onlyAtSites = false;
};
// The low 12 bits of 0xAAxx, 0xADxx and 0xAExx are 0xAxx, 0xDxx and 0xExx, so the three ranges
// never share a slot, and 0xA000 | index recovers the opcode.
std::array<HostCallEntry, 4096> hostCalls;

// Only the high byte matters: 0xAD42 is accepted, 0xAB42 is refused.
bool IsHostCallOpcode(uint16_t opcode) {
  uint16_t high = opcode & 0xFF00;
  return high == 0xAA00 || high == 0xAD00 || high == 0xAE00;
}

// Runs a site-checked host call: from anywhere but its patch sites the word is an illegal
// instruction.
void SiteCheckedHostCall() {
  const HostCallEntry& entry = hostCalls[CpuState.Opcode & 0xFFF];
  // PC has already moved past the opcode word, so a call patched at 0x4000 arrives here with PC at
  // 0x4002.
  uint32_t site = PcAddress() - 2;
  if (!entry.handler || std::find(entry.sites.begin(), entry.sites.end(), site) == entry.sites.end()) {
    RaiseException(kVectorIllegal);
    return;
  }
  entry.handler();
}

// Must follow every change to an entry, because the decode table holds the chosen handler itself
// and not the entry.
void EnterOne(uint16_t opcode) {
  const HostCallEntry& entry = hostCalls[opcode & 0xFFF];
  // With no table yet, EnterHostCalls enters the opcode later, during the table build.
  if (!CpuState.DecodeTable) return;
  if (!entry.handler) {
    SetOpcodeHandler(opcode, ops::LineA(opcode));
  } else {
    // An entry flagged onlyAtSites that has no sites gets the wrapper, and the wrapper then finds
    // no match and raises the illegal-instruction exception.
    const bool anywhere = entry.sites.empty() && !entry.onlyAtSites;
    SetOpcodeHandler(opcode, anywhere ? entry.handler : &SiteCheckedHostCall);
  }
}

// A program that runs off the end of memory meets the guard words and continues at 0.
void EndOfMemoryGuard() {
  // The guard words lie just past MemoryTop, so PC is at or above the top when this runs;
  // execution resumes at QL address 0.
  if (PcAddress() >= Bus.MemoryTop) CpuState.PC = Bus.Base;
}

struct BuiltInHostCalls {
  // This sets only the table entry. The decode slot is filled when EnterHostCalls runs. hostCalls
  // is defined earlier in this file, so it is constructed first.
  BuiltInHostCalls() { hostCalls[kHostCallEndOfMemory & 0xFFF].handler = &EndOfMemoryGuard; }
} builtInHostCalls;

void LineAHandler() { RaiseException(kVectorLineA); }
void LineFHandler() { RaiseException(kVectorLineF); }

bool SpeedIsQl() { return CpuHost().CurrentSpeed() == Speed::Ql; }

// Reads a long of the system variables without faulting; false when it lies outside memory.
bool PeekLong(uint32_t address, uint32_t& value) {
  address &= Bus.AddressMask;
  // An odd address or a long that crosses the top is refused. With MemoryTop 0x40000, address
  // 0x3FFFE ends at 0x40002 and returns false.
  if ((address & 1) || static_cast<uint64_t>(address) + 4 > Bus.MemoryTop) return false;
  // Reads the image directly, without page types or the access watch.
  value = LoadBig32(Bus.Base + address);
  return true;
}

// TRAP #0: enter supervisor mode without a frame.
void Trap0() {
  ICpuHost& host = CpuHost();
  // If A7 already holds the supervisor stack, nothing changes. Otherwise the user stack pointer is
  // saved and the supervisor one loaded, with no exception frame.
  if (!host.RomNonStandard() && !SpeedIsQl()) {
    if (!CpuState.S) {
      CpuState.SavedUSP = CpuState.A[7];
      CpuState.S = true;
      CpuState.A[7] = CpuState.SavedSSP;
    }
    return;
  }
  RaiseException(kVectorTrapBase + 0);
}

void Trap1() {
  ICpuHost& host = CpuHost();
  // Checked before the ROM test, so the emulator services answer even with a non-standard ROM.
  if (CpuState.D[0] == 0xFFFFFFE6u) {
    EmulatorService();
    return;
  }
  if (!host.RomNonStandard()) {
    bool qlSpeed = SpeedIsQl();
    // Only the low 7 bits of D0 select the call. Cases that the host declines break out and take
    // the real TRAP #1.
    switch (CpuState.D[0] & 0x7F) {
      case 0x10:
        if (host.DisplayModeTrap()) return;
        break;
      case 0x11:
        if (!qlSpeed && host.IpcTrap()) {
          CpuState.D[0] = 0;
          return;
        }
        break;
      case 0x12: {
        int32_t result = 0;
        if (host.BaudTrap(result)) {
          // Any nonzero host result becomes -15 in D0.
          CpuState.D[0] = static_cast<uint32_t>(result == 0 ? 0 : -15);
          return;
        }
        break;
      }
      case 0x13:
        if (!qlSpeed) {
          // The reported time is the host time minus the stored offset.
          CpuState.D[1] = static_cast<uint32_t>(host.HostQlTime() - host.ClockOffset());
          CpuState.D[0] = 0;
          return;
        }
        break;
      case 0x14:
        // Sets the offset so that a later 0x13 call returns D1: host - (host - D1) = D1.
        host.SetClockOffset(host.HostQlTime() - static_cast<int64_t>(CpuState.D[1]));
        CpuState.D[0] = 0;
        return;
      case 0x15:
        // D1 is a signed adjustment. Lowering the offset by D1 raises the reported time by D1, and
        // the new time comes back in D1.
        host.SetClockOffset(host.ClockOffset() - static_cast<int32_t>(CpuState.D[1]));
        CpuState.D[1] = static_cast<uint32_t>(host.HostQlTime() - host.ClockOffset());
        CpuState.D[0] = 0;
        return;
      default:
        break;
    }
  }
  RaiseException(kVectorTrapBase + 1);
}

void Trap2() { RaiseException(kVectorTrapBase + 2); }

void Trap3() {
  ICpuHost& host = CpuHost();
  uint32_t d0 = CpuState.D[0];
  if (!host.RomNonStandard() && host.ConsoleAccelerationActive() && !SpeedIsQl() && !host.SmsqRunning()) {
    uint32_t base = SystemVariableBase();
    // A system-variable address at or past MemoryTop reads as 1, which turns the console fast path
    // off.
    uint32_t flag = static_cast<uint32_t>(base + 0x33) < Bus.MemoryTop ? Bus.Base[base + 0x33] : 1;
    if (flag == 0 && host.ConsoleChannelAccelerated(CpuState.A[0]) && host.ConsoleTrap()) return;
  }
  if (d0 == 1) {
    int key = host.TakeStartupKey();
    if (key != 0) {
      // A pending startup key k is returned as k * 4 + 0xE4, so key 1 gives 0xE8; the real trap is
      // skipped.
      CpuState.D[1] = static_cast<uint32_t>(key * 4 + 0xE4);
      CpuState.D[0] = 0;
      return;
    }
  }
  // The speed notice comes before the real trap for D0 = 1 or 4, and only when the call was not
  // served natively above.
  if (d0 == 4 || d0 == 1) host.AutoSpeedNotify();
  RaiseException(kVectorTrapBase + 3);
}

// TRAP #4 marks the current job for relative addressing in its next trap.
void Trap4() {
  ICpuHost& host = CpuHost();
  if (!host.RomNonStandard() && !host.SmsqRunning() && !SpeedIsQl()) {
    uint32_t pointer = 0, header = 0;
    // Follows a pointer in the system variables and then a long at that pointer. If either lies
    // outside memory, the real trap is taken.
    if (PeekLong(SystemVariableBase() + 0x64, pointer) && PeekLong(pointer, header)) {
      uint32_t flagAddress = (header + 0x16) & Bus.AddressMask;
      if (flagAddress < Bus.MemoryTop) {
        // Sets bit 7 of the flag byte and leaves the other bits as they were.
        WriteByte(flagAddress, ReadByte(flagAddress) | 0x80);
        return;
      }
    }
  }
  RaiseException(kVectorTrapBase + 4);
}

// Reads a QDOS string (length word, characters) at address; false when the length is out of
// the range allowed.
bool ReadQdosString(uint32_t address, uint32_t minimum, uint32_t maximum, std::string& text) {
  // The length word is big-endian. Each byte goes through ReadByte, so I/O pages and the watch
  // behave as they do for the program.
  uint32_t length = (static_cast<uint32_t>(ReadByte(address)) << 8) | ReadByte(address + 1);
  if (length < minimum || length > maximum) return false;
  text.clear();
  for (uint32_t i = 0; i < length; ++i) text.push_back(static_cast<char>(ReadByte(address + 2 + i)));
  return true;
}

}  // namespace

namespace ops {
InstructionHandler LineA(uint16_t) { return &LineAHandler; }
InstructionHandler LineF(uint16_t) { return &LineFHandler; }
InstructionHandler TrapQdos(uint16_t opcode) {
  // Picks the handler by the low three bits of the opcode.
  static constexpr InstructionHandler traps[] = {&Trap0, &Trap1, &Trap2, &Trap3, &Trap4};
  return traps[opcode & 7];
}
}  // namespace ops

// Sets the handler and flag but keeps any recorded sites.
bool RegisterHostCall(uint16_t opcode, InstructionHandler handler, bool onlyAtSites) {
  if (!IsHostCallOpcode(opcode)) return false;
  hostCalls[opcode & 0xFFF].handler = handler;
  hostCalls[opcode & 0xFFF].onlyAtSites = onlyAtSites;
  EnterOne(opcode);
  return true;
}

void UnregisterHostCall(uint16_t opcode) {
  if (!IsHostCallOpcode(opcode)) return;
  // Clears the handler, flag and sites together, so the opcode decodes as line-A again.
  hostCalls[opcode & 0xFFF] = HostCallEntry{};
  EnterOne(opcode);
}

void AddHostCallSite(uint16_t opcode, uint32_t site) {
  if (!IsHostCallOpcode(opcode)) return;
  std::vector<uint32_t>& sites = hostCalls[opcode & 0xFFF].sites;
  // A repeated site is ignored, so each site is stored once.
  if (std::find(sites.begin(), sites.end(), site) == sites.end()) sites.push_back(site);
  EnterOne(opcode);
}

void ClearHostCallSites() {
  for (uint32_t i = 0; i < hostCalls.size(); ++i) {
    if (hostCalls[i].sites.empty()) continue;
    hostCalls[i].sites.clear();
    // Only slots that had sites are re-entered. Each of these can now run anywhere unless it is
    // flagged onlyAtSites.
    EnterOne(static_cast<uint16_t>(0xA000 | i));
  }
}

void ClearHostCallSites(uint16_t opcode) {
  if (!IsHostCallOpcode(opcode)) return;
  hostCalls[opcode & 0xFFF].sites.clear();
  EnterOne(opcode);
}

// Walks the slots in index order, so pairs come out sorted by opcode and, within one opcode, in
// the order added.
std::vector<std::pair<uint16_t, uint32_t>> HostCallSites() {
  std::vector<std::pair<uint16_t, uint32_t>> all;
  for (uint32_t i = 0; i < hostCalls.size(); ++i) {
    for (uint32_t site : hostCalls[i].sites) all.emplace_back(static_cast<uint16_t>(0xA000 | i), site);
  }
  return all;
}

void SetHostCallSites(const std::vector<std::pair<uint16_t, uint32_t>>& sites) {
  // Clears first, so the result holds exactly the given pairs. Pairs with non-host-call opcodes
  // are dropped by AddHostCallSite.
  ClearHostCallSites();
  for (const auto& [opcode, site] : sites) AddHostCallSite(opcode, site);
}

void EnterHostCalls() {
  for (uint32_t i = 0; i < hostCalls.size(); ++i) {
    uint16_t opcode = static_cast<uint16_t>(0xA000 | i);
    // Entries without a handler are skipped, so their slots keep whatever the table build already
    // put there.
    if (hostCalls[i].handler && IsHostCallOpcode(opcode)) EnterOne(opcode);
  }
}

void EmulatorService() {
  ICpuHost& host = CpuHost();
  CpuStateRecord& s = CpuState;
  // D0 starts at 0, which is success. Only the failing cases overwrite it.
  s.D[0] = 0;
  switch (s.D[1]) {
    case 0:
      s.D[1] = 0;
      s.D[2] = 0;
      break;
    case 1:
      s.D[1] = 1;
      s.D[2] = 0x4000337;
      s.D[3] = 2;
      break;
    case 2: {
      // D2 is the buffer size in bytes, capped at 16. A smaller buffer truncates the text and
      // returns -5. For example, D2 = 10 writes length 8 and eight characters, while D2 = 1 writes
      // nothing.
      uint32_t n = 16;
      if (s.D[2] < 16) {
        n = s.D[2];
        s.D[0] = static_cast<uint32_t>(-5);
      }
      if (n < 2) break;  // no room for the length word
      uint32_t address = s.A[1];
      WriteByte(address, (n - 2) >> 8);
      WriteByte(address + 1, n - 2);
      const char* banner = kProductBanner;
      size_t bannerLength = std::strlen(banner);
      // The text is padded with spaces, so the string always fills the buffer.
      for (uint32_t i = 0; i < n - 2; ++i) WriteByte(address + 2 + i, i < bannerLength ? banner[i] : ' ');
      break;
    }
    case 3:
      s.Budget = s.SavedBudget = 0;
      host.RequestSessionStop();
      host.RequestProgramClose();
      break;
    case 4: {
      int slot = static_cast<int>(s.D[3]);
      int kind = static_cast<int>(s.D[2]);
      std::string path;
      // Slot must be 1 to 8, kind 0 to 4, and the path 1 to 259 characters; anything else gives
      // -15 without calling the host.
      if (slot < 1 || slot > 8 || kind < 0 || kind > 4 || !ReadQdosString(s.A[1], 1, 259, path)) {
        s.D[0] = static_cast<uint32_t>(-15);
        break;
      }
      // For kind 0, one trailing backslash is removed before the request.
      if (kind == 0 && !path.empty() && path.back() == '\\') path.pop_back();
      s.D[0] = static_cast<uint32_t>(host.MountRequest(slot, kind, path));
      break;
    }
    case 5:
      host.EnableDebugHostCalls();
      break;
    default:
      s.D[0] = static_cast<uint32_t>(-15);
      break;
  }
}

}  // namespace tarvel

/*
 * Loads gzip-compressed JSON 68000 test cases, runs each as one instruction on the processor core
 * over a flat 16 MB RAM, and compares the resulting state with the expected one. A Runner installs
 * the shared host, memory and decode table; Execute writes the case's RAM and two prefetch words,
 * loads the registers, single-steps, reads back registers, the RAM bytes the final state lists and
 * 14 bytes at the final SSP, then Clean zeroes what the case wrote. Run compares everything first,
 * and on a difference tries the deviation rules in order: the first rule that applies decides
 * whether the case is a deviation or a failure.
 */
#include "cputest/lib/cputest.h"

#include <zlib.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "cpu/cpu_host.h"
#include "cpu/decode_table.h"
#include "cpu/exceptions.h"
#include "cpu/memory.h"
#include "cpu/run_loop.h"

namespace tarvel::cputest {

namespace {

// The test machine: unrecognised ROM (no trap interception), full speed, no debugger, silent.
class TestHost final : public ICpuHost {
 public:
  bool ExceptionReportsEnabled() override { return false; }
};

// One host and one memory for the whole process; the Runner's constructor installs them and its
// destructor stops the memory and clears the host, so all Runners share them.
TestHost testHost;
CQlMemoryComponent memory;

// Appends the decompressed file to text; gzread returns 0 at the end and a negative value on
// error, so only a clean end counts as success.
bool ReadGzip(const std::string& path, std::string& text) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (!file) return false;
  char buffer[1 << 16];
  int got;
  while ((got = gzread(file, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  bool ok = got == 0;
  gzclose(file);
  return ok;
}

// Registers come as d0-d7 and a0-a6, with A7 given only as usp and ssp; at() throws on a missing
// key, which LoadTestFile turns into an error for the whole file. ram is a list of [address, byte]
// pairs.
void ParseState(const nlohmann::json& j, MachineState& state) {
  auto reg = [](char kind, int i) { return std::string{kind, static_cast<char>('0' + i)}; };
  for (int i = 0; i < 8; ++i) state.d[i] = j.at(reg('d', i)).get<uint32_t>();
  for (int i = 0; i < 7; ++i) state.a[i] = j.at(reg('a', i)).get<uint32_t>();
  state.usp = j.at("usp").get<uint32_t>();
  state.ssp = j.at("ssp").get<uint32_t>();
  state.sr = j.at("sr").get<uint32_t>();
  state.pc = j.at("pc").get<uint32_t>();
  const auto& prefetch = j.at("prefetch");
  state.prefetch[0] = prefetch.at(0).get<uint16_t>();
  state.prefetch[1] = prefetch.at(1).get<uint16_t>();
  for (const auto& entry : j.at("ram")) state.ram.emplace_back(entry.at(0).get<uint32_t>(), entry.at(1).get<uint8_t>());
}

// Each transaction is an array led by its kind: 'n' entries carry a clock count at index 1, all
// others a function code, address and size at 2-4, where .w means a word and anything else a byte;
// an empty kind becomes '?'.
void ParseTransactions(const nlohmann::json& j, std::vector<BusTransaction>& out) {
  out.reserve(j.size());
  for (const auto& entry : j) {
    BusTransaction t;
    const std::string& type = entry.at(0).get_ref<const std::string&>();
    t.type = type.empty() ? '?' : type[0];
    if (t.type == 'n') {
      t.clocks = entry.at(1).get<uint16_t>();
    } else {
      t.functionCode = entry.at(2).get<uint8_t>();
      t.address = entry.at(3).get<uint32_t>();
      t.bytes = entry.at(4).get_ref<const std::string&>() == ".w" ? 2 : 1;
    }
    out.push_back(t);
  }
}

// Builds a big-endian long from the state's RAM pairs, each address wrapped to 24 bits; present is
// true only when all four bytes are listed, and missing bytes stay zero. Example: bytes 12 34 56
// 78 listed at 100-103 give 0x12345678.
uint32_t RamLong(const MachineState& state, uint32_t address, bool& present) {
  uint32_t value = 0;
  int found = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    for (const auto& [where, byte] : state.ram) {
      if (where == ((address + i) & 0xFFFFFF)) {
        value |= static_cast<uint32_t>(byte) << (24 - 8 * i);
        ++found;
        break;
      }
    }
  }
  present = found == 4;
  return value;
}

// A vector's long sits at vector * 4 in the initial RAM; when some of its bytes are not listed
// they read as zero.
uint32_t InitialVector(const TestCase& test, int vector) {
  bool present = false;
  return RamLong(test.initial, static_cast<uint32_t>(vector) * 4, present);
}

// The 68000 took this vector: its final PC is the vector's target and a frame was pushed.
bool ExpectedVector(const TestCase& test, int vector) {
  // Both parts must hold: the final PC equals the vector's target masked to 24 bits, and the final
  // SR has S (0x2000), which entering an exception sets.
  return test.final.pc == (InitialVector(test, vector) & 0xFFFFFF) && (test.final.sr & 0x2000);
}

// The first prefetch word is the instruction word being executed.
uint16_t Opcode(const TestCase& test) { return test.initial.prefetch[0]; }

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

// Address and bus errors: the frame the core defines is compared field by field.
std::string CheckGroup0Frame(const TestCase& test, const Outcome& outcome) {
  // Rejects any vector other than 3, the address error.
  if (outcome.vector != 3) return "vector " + std::to_string(outcome.vector) + " taken instead of 3";
  bool present = false;
  // The 68000 frame holds the access word at SSP, the fault address at SSP+2 and the instruction
  // word at SSP+6; the core's frame bytes 0-7 are read in the same layout.
  uint32_t expectedAddress = RamLong(test.final, test.final.ssp + 2, present);
  uint32_t address = (static_cast<uint32_t>(outcome.frame[2]) << 24) | (outcome.frame[3] << 16) |
                     (outcome.frame[4] << 8) | outcome.frame[5];
  // Only an access through -(An), whose register was moved down by 4 before it faulted.
  bool longPredecrement = false;
  // Compares the fault address with each of A0-A6, USP and SSP as they started, less 4, all in 24
  // bits.
  for (int i = 0; i < 7; ++i) longPredecrement |= ((test.initial.a[i] - 4) & 0xFFFFFF) == (address & 0xFFFFFF);
  longPredecrement |= ((test.initial.usp - 4) & 0xFFFFFF) == (address & 0xFFFFFF);
  longPredecrement |= ((test.initial.ssp - 4) & 0xFFFFFF) == (address & 0xFFFFFF);
  // When the expected address is exactly 2 above such an address, the core's An - 4 fault is
  // accepted; e.g. A0 = 0x1001: the core faults at 0xFFD, the expected frame holds 0xFFF.
  if (present && longPredecrement && ((expectedAddress - address) & 0xFFFFFF) == 2) expectedAddress = address;
  // Each frame field is compared only when its four bytes are listed in the final RAM; otherwise
  // it passes unchecked.
  if (present && (expectedAddress & 0xFFFFFF) != (address & 0xFFFFFF))
    return "fault address " + Hex(address) + ", expected " + Hex(expectedAddress);
  // The access word is the upper half of the long at the final SSP.
  uint32_t expectedAccess = RamLong(test.final, test.final.ssp, present) >> 16;
  uint32_t access = (static_cast<uint32_t>(outcome.frame[0]) << 8) | outcome.frame[1];
  // Function code and read/write; the instruction/not-instruction bit is the core's own.
  if (present && (expectedAccess & 0x17) != (access & 0x17))
    return "access word " + Hex(access) + ", expected " + Hex(expectedAccess);
  // The instruction word is the upper half of the long at SSP+6 and must match exactly.
  uint32_t expectedOpcode = RamLong(test.final, test.final.ssp + 6, present) >> 16;
  uint32_t opcode = (static_cast<uint32_t>(outcome.frame[6]) << 8) | outcome.frame[7];
  if (present && expectedOpcode != opcode)
    return "instruction word " + Hex(opcode) + ", expected " + Hex(expectedOpcode);
  return "";
}

// Only the vector is checked; the rule's excluded fields cover the rest of the difference.
std::string CheckVector(const Outcome& outcome, int vector) {
  if (outcome.vector != vector) return "vector " + std::to_string(outcome.vector) + " taken instead of " + std::to_string(vector);
  return "";
}

std::string NoCheck(const TestCase&, const Outcome&) { return ""; }

// Matches ABCD, SBCD and NBCD by their fixed opcode bits, masking off the register and mode
// fields.
bool IsBcd(uint16_t op) {
  return (op & 0xF1F0) == 0xC100 || (op & 0xF1F0) == 0x8100 || (op & 0xFFC0) == 0x4800;
}

// True when the PC is within 4 bytes of the top of the 24-bit space, where the prefetch words
// would wrap, or when the initial RAM at PC..PC+3 lists a byte other than the prefetch words hold.
// Example: PC 0x1000, RAM byte 0x1003 = 0x12 while prefetch[1]'s low byte is 0x34 gives true.
bool PrefetchOverlap(const TestCase& test) {
  uint32_t pc = test.initial.pc;
  if (pc >= 0xFFFFFC) return true;
  for (const auto& [address, value] : test.initial.ram) {
    if (address >= pc && address < pc + 4) {
      uint32_t offset = address - pc;
      uint16_t word = test.initial.prefetch[offset / 2];
      uint8_t expected = (offset & 1) ? static_cast<uint8_t>(word) : static_cast<uint8_t>(word >> 8);
      if (expected != value) return true;
    }
  }
  return false;
}

// The reset PC is the long at address 4 (vector 1) of the initial RAM, masked to 24 bits.
uint32_t DefinedResetPc(const TestCase& test) {
  uint32_t pc = InitialVector(test, 1) & 0xFFFFFF;
  return pc;
}

// The classes, in the order they are tried. Each names what the core follows instead of the
// 68000; the fields it leaves out are exactly the ones that follow from that choice.
const std::vector<DeviationRule> kRules = {
    {"address-error",
     "the stacked PC of an abandoned instruction is where it had got to; its register and flag "
     "side effects stay (SUBI and CMPI leave Z set); the access word carries the core's own I/N "
     "bit; a long -(An) access faults at An - 4 (exception frames; an abandoned instruction stays abandoned)",
     kDataRegisters | kAddressRegisters | kUsp | kRam | kSrFlags,
     [](const TestCase& test, const Outcome& outcome) { return ExpectedVector(test, 3) && outcome.vector == 3; },
     &CheckGroup0Frame},
    {"privilege-violation",
     "privilege violations stack the PC past the words read so far; operands may be read before "
     "the check (privileged instructions; stacked program counter)",
     kDataRegisters | kAddressRegisters | kUsp | kRam | kSrFlags,
     [](const TestCase& test, const Outcome& outcome) {
       // Applies only when the case starts in user mode and both the 68000 and the core took
       // vector 8.
       return !(test.initial.sr & 0x2000) && ExpectedVector(test, 8) && outcome.vector == 8;
     },
     [](const TestCase&, const Outcome& outcome) { return CheckVector(outcome, 8); }},
    {"reset",
     "RESET in supervisor mode performs the processor reset (RESET instruction)",
     kAll,
     [](const TestCase& test, const Outcome&) { return Opcode(test) == 0x4E70 && (test.initial.sr & 0x2000); },
     [](const TestCase& test, const Outcome& outcome) -> std::string {
       bool present = false;
       // Reset loads SSP from the long at address 0 of the initial RAM.
       uint32_t ssp = RamLong(test.initial, 0, present);
       if (outcome.state.ssp != ssp) return "SSP " + Hex(outcome.state.ssp) + ", reset defines " + Hex(ssp);
       if (outcome.state.pc != DefinedResetPc(test)) return "PC " + Hex(outcome.state.pc) + ", reset defines " + Hex(DefinedResetPc(test));
       // Mask 0xA700 keeps T, S and the interrupt mask; after reset S must be set, T clear and the
       // mask 7.
       if ((outcome.state.sr & 0xA700) != 0x2700) return "SR " + Hex(outcome.state.sr) + " after reset";
       if (outcome.state.usp != 0x1234567) return "USP " + Hex(outcome.state.usp) + " after reset";
       return "";
     }},
    {"stop-leaves-supervisor",
     "STOP whose new status register clears S loads it and raises a privilege violation (STOP)",
     kDataRegisters | kAddressRegisters | kUsp | kRam | kSrFlags,
     [](const TestCase& test, const Outcome&) {
       // STOP (0x4E72) in supervisor mode whose immediate word, the second prefetch word, has S
       // clear.
       return Opcode(test) == 0x4E72 && (test.initial.sr & 0x2000) && !(test.initial.prefetch[1] & 0x2000);
     },
     [](const TestCase&, const Outcome& outcome) { return CheckVector(outcome, 8); }},
    {"bcd-overflow-flag",
     "ABCD, SBCD and NBCD set V by the core's own BCD rule (ABCD, SBCD, NBCD)",
     kFlagV,
     [](const TestCase& test, const Outcome&) { return IsBcd(Opcode(test)); },
     &NoCheck},
    {"div-zero",
     "a zero divisor sets DIVU's N from bit 31 and Z from the high word of the dividend and leaves "
     "DIVS's N unchanged; the frame stacks the address after the instruction (DIVU, DIVS; "
     "stacked program counter)",
     kFlagN | kFlagZ | kRam,
     [](const TestCase& test, const Outcome& outcome) {
       uint16_t op = Opcode(test);
       // Masks 0xF1C0 with 0x80C0 and 0x81C0 pick DIVU and DIVS with any register and operand;
       // vector 5, divide by zero, must be taken by both core and 68000.
       return ((op & 0xF1C0) == 0x80C0 || (op & 0xF1C0) == 0x81C0) && outcome.vector == 5 && ExpectedVector(test, 5);
     },
     [](const TestCase& test, const Outcome& outcome) -> std::string {
       // The stacked status word, apart from N and Z, is the 68000's.
       bool present = false;
       // The stacked SR is the upper half of the long at the final SSP; ~0x0C drops N (0x08) and Z
       // (0x04) from the comparison.
       uint32_t expected = RamLong(test.final, test.final.ssp, present) >> 16;
       uint32_t stacked = (static_cast<uint32_t>(outcome.frame[0]) << 8) | outcome.frame[1];
       if (present && (expected & ~0x0Cu) != (stacked & ~0x0Cu)) return "stacked SR " + Hex(stacked) + ", expected " + Hex(expected);
       return "";
     }},
    {"div-overflow-flags",
     "DIVU and DIVS overflow set N := 1 and Z := 0 (DIVU, DIVS)",
     kFlagN | kFlagZ,
     [](const TestCase& test, const Outcome& outcome) {
       uint16_t op = Opcode(test);
       // No exception and V set in the core's SR mark a division overflow.
       return ((op & 0xF1C0) == 0x80C0 || (op & 0xF1C0) == 0x81C0) && outcome.vector == 0 && (outcome.state.sr & 0x02);
     },
     &NoCheck},
    {"pc-24-bit",
     "the program counter is loaded through the 24-bit address mask (JumpTo; byte branches and "
     "DBcc handle their targets as JumpTo does)",
     kPc,
     [](const TestCase& test, const Outcome& outcome) {
       // The PCs differ only in bits 24-31, so both name the same 24-bit address.
       return test.final.pc != outcome.state.pc && (test.final.pc & 0xFFFFFF) == (outcome.state.pc & 0xFFFFFF);
     },
     &NoCheck},
    {"inconsistent-vector",
     "the vector changes bits 8-31 of a data register in a byte-sized register shift, which no "
     "68000 does; nothing can be compared",
     kAll,
     [](const TestCase& test, const Outcome&) {
       uint16_t op = Opcode(test);
       // Register shifts and rotates: top nibble 0xE with size field 0, a byte; memory forms have
       // size 3 and are left out.
       if ((op & 0xF000) != 0xE000 || ((op >> 6) & 3) != 0) return false;
       // A byte shift can change only bits 0-7, so any data register whose higher bits differ
       // between the initial and final states marks the case.
       for (int i = 0; i < 8; ++i)
         if ((test.initial.d[i] ^ test.final.d[i]) & 0xFFFFFF00u) return true;
       return false;
     },
     &NoCheck},
    {"prefetch-overlap",
     "no prefetch queue: code written in the two words already fetched runs as written; guard "
     "words after the memory top instead of wrap-around (no prefetch queue; memory image)",
     kAll,
     [](const TestCase& test, const Outcome&) { return PrefetchOverlap(test); },
     &NoCheck},
};

}  // namespace

// Lets the main program print each rule's description in rule order.
const std::vector<DeviationRule>& DeviationRules() { return kRules; }

// A read failure leaves tests untouched; a JSON error or missing field throws, fails the whole
// file and may leave tests partly filled.
bool LoadTestFile(const std::string& path, std::vector<TestCase>& tests, std::string& error) {
  std::string text;
  if (!ReadGzip(path, text)) {
    error = "cannot read " + path;
    return false;
  }
  try {
    nlohmann::json document = nlohmann::json::parse(text);
    tests.clear();
    tests.reserve(document.size());
    for (const auto& entry : document) {
      TestCase test;
      test.name = entry.value("name", "");
      ParseState(entry.at("initial"), test.initial);
      ParseState(entry.at("final"), test.final);
      // Transactions are optional; cases without them keep an empty list.
      if (auto found = entry.find("transactions"); found != entry.end()) ParseTransactions(*found, test.transactions);
      tests.push_back(std::move(test));
    }
  } catch (const std::exception& e) {
    error = path + ": " + e.what();
    return false;
  }
  return true;
}

// The flat 16 MB RAM covers the whole 24-bit address space, so every address masked to 24 bits
// indexes Bus.Base directly.
Runner::Runner() {
  SetCpuHost(&testHost);
  memory.StartFlatRam16M();
  BuildDecodeTable(false);
}

Runner::~Runner() {
  memory.Stop();
  SetCpuHost(nullptr);
}

Outcome Runner::Execute(const TestCase& test) {
  const MachineState& in = test.initial;
  uint8_t* ram = Bus.Base;
  // Addresses are masked to 24 bits; the prefetch words are written after the RAM, so they win
  // where both name the same bytes.
  for (const auto& [address, value] : in.ram) ram[address & 0xFFFFFF] = value;
  StoreBig16(ram + (in.pc & 0xFFFFFF), in.prefetch[0]);
  StoreBig16(ram + ((in.pc + 2) & 0xFFFFFF), in.prefetch[1]);

  CpuStateRecord& s = CpuState;
  for (int i = 0; i < 8; ++i) s.D[i] = in.d[i];
  for (int i = 0; i < 7; ++i) s.A[i] = in.a[i];
  // The SR is split into the core's separate flags: T bit 15, S bit 13, mask bits 8-10, X N Z V C
  // bits 4-0.
  s.T = (in.sr & 0x8000) != 0;
  s.S = (in.sr & 0x2000) != 0;
  s.IntMask = (in.sr >> 8) & 7;
  s.X = (in.sr & 0x10) != 0;
  s.N = (in.sr & 0x08) != 0;
  s.Z = (in.sr & 0x04) != 0;
  s.V = (in.sr & 0x02) != 0;
  s.C = (in.sr & 0x01) != 0;
  // A7 holds whichever stack pointer the mode selects; the other goes to the core's saved slot.
  if (s.S) {
    s.A[7] = in.ssp;
    s.SavedUSP = in.usp;
  } else {
    s.A[7] = in.usp;
    s.SavedSSP = in.ssp;
  }
  // The PC is a host pointer into the RAM image.
  s.PC = ram + (in.pc & 0xFFFFFF);
  // Pending events, trace, stop and halt are cleared so that nothing carries over from the
  // previous case.
  s.PendingException = 0;
  s.EventPending = false;
  s.TracePending = false;
  s.Stopped = false;
  s.Halted = false;
  s.InterruptLevel = 0;
  s.Budget = 1000;
  s.SavedBudget = 0;
  s.FaultInProgramSpace = false;
  s.OddAccessAllowed = false;
  s.SynchronousCall = 0;
  // With the record reset, vector 0 means no exception was taken, which the div-overflow rule
  // relies on.
  ResetLastExceptionVector();

  SingleStep();

  Outcome outcome;
  outcome.vector = LastExceptionVector();
  MachineState& out = outcome.state;
  for (int i = 0; i < 8; ++i) out.d[i] = s.D[i];
  for (int i = 0; i < 7; ++i) out.a[i] = s.A[i];
  // The stack pointers are read back by the final S bit, which taking an exception may have
  // changed.
  out.ssp = s.S ? s.A[7] : s.SavedSSP;
  out.usp = s.S ? s.SavedUSP : s.A[7];
  out.sr = GetSR();
  out.pc = PcAddress();
  // Only the addresses the final state lists are read, in the same order, so Compare can pair
  // want.ram[i] with got.ram[i].
  for (const auto& [address, value] : test.final.ram) out.ram.emplace_back(address, ram[address & 0xFFFFFF]);
  // Fourteen bytes at the final SSP: access word, fault address, instruction word, SR and PC of a
  // 68000 group-0 frame.
  for (uint32_t i = 0; i < 14; ++i) outcome.frame.push_back(ram[(out.ssp + i) & 0xFFFFFF]);
  // Memory persists between cases, so what this case wrote is zeroed before returning.
  Clean(test);
  return outcome;
}

void Runner::Clean(const TestCase& test) {
  uint8_t* ram = Bus.Base;
  // Clears the listed initial and final addresses and the four prefetch bytes at the initial PC.
  for (const auto& entry : test.initial.ram) ram[entry.first & 0xFFFFFF] = 0;
  for (const auto& entry : test.final.ram) ram[entry.first & 0xFFFFFF] = 0;
  for (uint32_t i = 0; i < 4; ++i) ram[(test.initial.pc + i) & 0xFFFFFF] = 0;
}

// Returns the first difference as text, or empty; skip is a mask of fields left out, checked in
// register, SR, PC, RAM order.
std::string Compare(const TestCase& test, const Outcome& outcome, uint32_t skip) {
  const MachineState& want = test.final;
  const MachineState& got = outcome.state;
  if (!(skip & kDataRegisters))
    for (int i = 0; i < 8; ++i)
      if (want.d[i] != got.d[i]) return "D" + std::to_string(i) + " " + Hex(got.d[i]) + ", expected " + Hex(want.d[i]);
  if (!(skip & kAddressRegisters))
    for (int i = 0; i < 7; ++i)
      if (want.a[i] != got.a[i]) return "A" + std::to_string(i) + " " + Hex(got.a[i]) + ", expected " + Hex(want.a[i]);
  if (!(skip & kUsp) && want.usp != got.usp) return "USP " + Hex(got.usp) + ", expected " + Hex(want.usp);
  if (!(skip & kSsp) && want.ssp != got.ssp) return "SSP " + Hex(got.ssp) + ", expected " + Hex(want.ssp);
  // The SR is compared through a mask: 0x1F for X N Z V C, 0xA700 for T, S and the interrupt mask;
  // single-flag skips then remove V, N or Z. Example: skip = kFlagN | kFlagZ gives 0xA713.
  uint32_t srMask = 0;
  if (!(skip & kSrFlags)) srMask |= 0x1F;
  if (!(skip & kSrSystem)) srMask |= 0xA700;
  if (skip & kFlagV) srMask &= ~0x02u;
  if (skip & kFlagN) srMask &= ~0x08u;
  if (skip & kFlagZ) srMask &= ~0x04u;
  if ((want.sr & srMask) != (got.sr & srMask)) return "SR " + Hex(got.sr) + ", expected " + Hex(want.sr);
  if (!(skip & kPc) && want.pc != got.pc) return "PC " + Hex(got.pc) + ", expected " + Hex(want.pc);
  if (!(skip & kRam)) {
    for (size_t i = 0; i < want.ram.size(); ++i) {
      uint8_t mask = 0xFF;
      // The stacked status word's low byte sits at SSP + 1.
      if ((skip & kFlagN) && want.ram[i].first == ((want.ssp + 1) & 0xFFFFFF)) mask &= ~0x08;
      if ((skip & kFlagV) && want.ram[i].first == ((want.ssp + 1) & 0xFFFFFF)) mask &= ~0x02;
      if ((want.ram[i].second & mask) != (got.ram[i].second & mask))
        return "RAM " + Hex(want.ram[i].first) + " = " + Hex(got.ram[i].second) + ", expected " + Hex(want.ram[i].second);
    }
  }
  return "";
}

// Only a mismatch consults the rules, and only the first rule that applies is tried: its reduced
// comparison and own check either make the case a deviation or are appended to the failure text,
// with no later rule tried.
Result Runner::Run(const TestCase& test) {
  Outcome outcome = Execute(test);
  Result result;
  std::string difference = Compare(test, outcome, 0);
  if (difference.empty()) return result;
  for (const DeviationRule& rule : kRules) {
    if (!rule.applies(test, outcome)) continue;
    std::string still = Compare(test, outcome, rule.notCompared);
    if (still.empty()) still = rule.check(test, outcome);
    if (still.empty()) {
      result.verdict = Verdict::Deviation;
      result.rule = rule.name;
      return result;
    }
    difference += " [under " + std::string(rule.name) + ": " + still + "]";
    break;
  }
  result.verdict = Verdict::Failed;
  result.detail = difference;
  return result;
}

FileSummary RunFile(Runner& runner, const std::string& path, std::string& error) {
  std::vector<TestCase> tests;
  // On a load failure error is set and an empty summary returned, so the file adds zero to every
  // total.
  if (!LoadTestFile(path, tests, error)) {
    FileSummary summary;
    summary.file = path;
    return summary;
  }
  FileSummary summary = RunTests(runner, tests);
  summary.file = path;
  return summary;
}

// Each case adds to total and to exactly one of passed, failed or its rule's deviation count; only
// the first five failures keep their text.
FileSummary RunTests(Runner& runner, const std::vector<TestCase>& tests) {
  FileSummary summary;
  for (const TestCase& test : tests) {
    ++summary.total;
    Result result = runner.Run(test);
    switch (result.verdict) {
      case Verdict::Passed: ++summary.passed; break;
      case Verdict::Deviation: ++summary.deviations[result.rule]; break;
      case Verdict::Failed:
        ++summary.failed;
        if (summary.failures.size() < 5) summary.failures.push_back(test.name + ": " + result.detail);
        break;
    }
  }
  return summary;
}

}  // namespace tarvel::cputest

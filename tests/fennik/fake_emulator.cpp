/*
 * Provides a fake emulator behind the debugger's callback table, with 256 KB of byte memory and a
 * register record. The table holds plain static functions with no context argument, so they reach
 * the live instance through a shared static pointer. Each constructor overwrites that pointer,
 * which means only the newest instance is served. The constructor fills the table, gives the
 * registers starting values, initialises a CDebugger with the table, and splits memory into ROM
 * and RAM regions. Run checks the word at PC for the breakpoint opcode and enters the debugger
 * there; otherwise it moves PC past one decoded instruction. The debugger then drives the emulator
 * back through the same callbacks.
 */
#include "fake_emulator.h"

#include <cstdio>
#include <cstring>

#include "fennik/disassembler.h"

namespace fennik::test {

// Set by the constructor and reset by the destructor; every static callback below dereferences it.
FakeEmulator* FakeEmulator::current_ = nullptr;

FakeEmulator::FakeEmulator() : memory(kMemorySize, 0) {
  current_ = this;
  // The first entry carries the table's own size; the rest are assigned in CallbackTable's
  // declaration order, so that order must match.
  table_ = {sizeof(CallbackTable), GetState, SetState, ReadMemory, WriteMemory, Step, Command, Reserved, SetWatch};
  // PC and both stacks start inside RAM. SR 0x2000 has the S bit set, so a7 reads as ssp (0x30000)
  // until SR changes.
  registers.pc = 0x20000;
  registers.sr = 0x2000;
  registers.ssp = 0x30000;
  registers.usp = 0x38000;
  debugger_ = new CDebugger();
  // table_ is complete before Initialize receives its address, and it stays in this object for the
  // debugger's lifetime.
  debugger_->Initialize(nullptr, nullptr, &table_, kBreakpointOpcode);
  // The whole space is reset first, then split at kRomEnd: 0-0xFFFF is ROM and 0x10000-0x3FFFF is
  // RAM. For example, a search asked for e000 plus 4000 covers only the 0x2000 RAM bytes from
  // 0x10000.
  debugger_->DefineRegion(0, kMemorySize, kRegionReset);
  debugger_->DefineRegion(0, kRomEnd, kRegionRom);
  debugger_->DefineRegion(kRomEnd, kMemorySize, kRegionRam);
}

FakeEmulator::~FakeEmulator() {
  debugger_->Destroy();
  current_ = nullptr;
}

// Each word is stored big-endian and the address advances two bytes per word. For example,
// {0x4E71} puts 0x4E at the address and 0x71 after it. Unlike WriteMemory, this writes straight
// into the vector, so tests can plant code in ROM.
void FakeEmulator::Poke(uint32_t address, std::initializer_list<uint16_t> words) {
  for (uint16_t word : words) {
    memory[address++] = static_cast<uint8_t>(word >> 8);
    memory[address++] = static_cast<uint8_t>(word);
  }
}

void FakeEmulator::PokeLong(uint32_t address, uint32_t value) {
  // The high word goes first: 0x00012345 becomes 0x0001 then 0x2345.
  Poke(address, {static_cast<uint16_t>(value >> 16), static_cast<uint16_t>(value)});
}

uint16_t FakeEmulator::PeekWord(uint32_t address) const {
  return static_cast<uint16_t>(memory[address] << 8 | memory[address + 1]);
}

// PC advances by the disassembled length without executing anything. A JSR or branch therefore
// falls through to the next instruction, and no other register changes.
void FakeEmulator::StepOne() {
  ++steps;
  // Zero-filled so that bytes past the end of memory, which ReadMemory reports as zero, still give
  // the disassembler a defined buffer.
  uint8_t bytes[kMaxInstructionBytes] = {};
  ReadMemory(bytes, registers.pc, sizeof bytes);
  registers.pc += Disassemble(bytes, registers.pc).length;
}

// The opcode is checked before each step, so Run returns true without stepping the breakpoint word
// itself; after limit steps with none seen it returns false.
bool FakeEmulator::Run(int limit) {
  for (int i = 0; i < limit; ++i) {
    // The pc + 1 test keeps PeekWord's second byte inside memory.
    if (registers.pc + 1 < kMemorySize && PeekWord(registers.pc) == kBreakpointOpcode) {
      // Reason 1 is what the emulator's breakpoint host call passes.
      debugger_->Enter(1, nullptr);
      return true;
    }
    StepOne();
  }
  return false;
}

int32_t FakeEmulator::GetState(RegisterRecord* registers) {
  *registers = current_->registers;
  return 0;
}

int32_t FakeEmulator::SetState(const RegisterRecord* registers) {
  current_->registers = *registers;
  return 0;
}

int32_t FakeEmulator::ReadMemory(void* destination, uint32_t address, uint32_t length) {
  auto* out = static_cast<uint8_t*>(destination);
  for (uint32_t i = 0; i < length; ++i) {
    // Addresses wrap at 24 bits, so 0x1020000 reads byte 0x20000; anything at or past kMemorySize
    // reads as 0.
    uint32_t a = (address + i) & 0xFFFFFF;
    out[i] = a < kMemorySize ? current_->memory[a] : 0;
  }
  return 0;
}

int32_t FakeEmulator::WriteMemory(const void* source, uint32_t address, uint32_t length) {
  const auto* in = static_cast<const uint8_t*>(source);
  for (uint32_t i = 0; i < length; ++i) {
    uint32_t a = (address + i) & 0xFFFFFF;
    // Writes into ROM or past memory are dropped while the call still returns 0; this is how
    // breakpoint opcodes fail to land in ROM.
    if (a >= kRomEnd && a < kMemorySize) current_->memory[a] = in[i];
  }
  return 0;
}

int32_t FakeEmulator::Step() {
  // A refused step leaves PC and the step counter unchanged.
  if (current_->refuseSteps) return kStepRefused;
  current_->StepOne();
  return 0;
}

// "jobs" as the emulator prints it: the job table from the system variables.
int32_t FakeEmulator::Command(const char* name, const char* const* arguments, int32_t count) {
  // Every call is recorded as the name and its arguments joined by single spaces, before the name
  // is checked.
  std::string line = name;
  for (int32_t i = 0; i < count; ++i) line += std::string(" ") + arguments[i];
  current_->commands.push_back(line);
  if (std::strcmp(name, "jobs") != 0) return 0;
  FakeEmulator& e = *current_;
  auto word = [&](uint32_t a) { return e.PeekWord(a); };
  auto longAt = [&](uint32_t a) { return static_cast<uint32_t>(word(a) << 16 | word(a + 2)); };
  // The word at +0x62 is taken as the highest job number, and the longs at +0x68 and +0x6C as the
  // table's base and top.
  const uint32_t highest = word(kSystemVariables + 0x62);
  const uint32_t base = longAt(kSystemVariables + 0x68), top = longAt(kSystemVariables + 0x6C);
  // Each entry is 4 bytes. With highest 1 and base 0x29000, the table needs base + 8 <= top;
  // otherwise nothing is printed and 0 is still returned.
  if (highest >= 0x1000 || base + 4 * (highest + 1) > top) return 0;
  e.debugger_->PrintLine("Job table:");
  for (uint32_t job = 0; job <= highest; ++job) {
    const int32_t header = static_cast<int32_t>(longAt(base + 4 * job));
    // A header of zero or negative, such as 0xFFFFFFFF, marks an empty slot and is skipped.
    if (header <= 0) continue;
    char text[64];
    // The status word at header+0x14 is shown signed, and the long at header+0x62 is shown as PC.
    std::snprintf(text, sizeof text, "%02d status=%d PC=%X", job, static_cast<int16_t>(word(static_cast<uint32_t>(header) + 0x14)),
                  longAt(static_cast<uint32_t>(header) + 0x62));
    e.debugger_->PrintLine(text);
  }
  return 0;
}

int32_t FakeEmulator::Reserved() { return -1; }

int32_t FakeEmulator::SetWatch(int32_t kind, int32_t on) {
  // Only kind 1 changes the counters; any other kind is accepted with 0 and ignored.
  if (kind == 1) {
    ++current_->watchSwitches;
    current_->watchOn = on != 0;
  }
  return 0;
}

}  // namespace fennik::test

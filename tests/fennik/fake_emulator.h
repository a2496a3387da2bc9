#pragma once
// A small stand-in for the emulator's side of the debugger contract: 256 KB of QL memory with
// ROM below 0x10000 (writes there are dropped), a register file, single steps that move PC
// past one instruction, a run loop that stops at the breakpoint opcode like the emulator's
// host call, and one built-in command ("jobs") that reads QDOS's job table.
#include <cstdint>
#include <string>
#include <vector>

#include "fennik/debugger.h"

namespace fennik::test {

class FakeEmulator {
 public:
  static constexpr uint32_t kMemorySize = 0x40000;
  static constexpr uint32_t kRomEnd = 0x10000;
  static constexpr uint32_t kSystemVariables = 0x28000;

  FakeEmulator();
  ~FakeEmulator();

  // A new debugger bound to this emulator, memory described as ROM and RAM.
  CDebugger& debugger() { return *debugger_; }
  const CallbackTable& table() const { return table_; }

  void Poke(uint32_t address, std::initializer_list<uint16_t> words);
  void PokeLong(uint32_t address, uint32_t value);
  uint16_t PeekWord(uint32_t address) const;

  // Runs from PC until the breakpoint opcode is executed (the debugger is entered there, as the
  // emulator's host call does) or `limit` instructions have run. Returns true at a breakpoint.
  bool Run(int limit = 1000);

  RegisterRecord registers{};
  std::vector<uint8_t> memory;
  int steps = 0;
  bool refuseSteps = false;  // as while a session stop is pending
  int watchSwitches = 0;
  bool watchOn = false;
  std::vector<std::string> commands;  // "name arg1 arg2"

 private:
  static FakeEmulator* current_;
  static int32_t GetState(RegisterRecord* registers);
  static int32_t SetState(const RegisterRecord* registers);
  static int32_t ReadMemory(void* destination, uint32_t address, uint32_t length);
  static int32_t WriteMemory(const void* source, uint32_t address, uint32_t length);
  static int32_t Step();
  static int32_t Command(const char* name, const char* const* arguments, int32_t count);
  static int32_t Reserved();
  static int32_t SetWatch(int32_t kind, int32_t on);
  void StepOne();

  CallbackTable table_{};
  CDebugger* debugger_ = nullptr;
};

}  // namespace fennik::test

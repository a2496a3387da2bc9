#pragma once
// A processor view for benchmarks whose chips never run a host call that needs real registers or
// memory: registers are plain fields, memory reads as zero and writes go nowhere.
#include <cstdint>

#include "machine/chips/ipc.h"

namespace tarvel::bench {

struct IdleHostCpu : IHostCallCpu {
  uint32_t pc = 0, d[8] = {}, a[8] = {};
  uint32_t ProgramCounter() const override { return pc; }
  uint32_t D(int n) const override { return d[n]; }
  void SetD(int n, uint32_t v) override { d[n] = v; }
  uint32_t A(int n) const override { return a[n]; }
  void SetA(int n, uint32_t v) override { a[n] = v; }
  uint8_t ReadByte(uint32_t) override { return 0; }
  uint32_t ReadLong(uint32_t) override { return 0; }
  void WriteByte(uint32_t, uint8_t) override {}
  void WriteLong(uint32_t, uint32_t) override {}
  void SetNegative(bool) override {}
  void ReturnFromSubroutine() override {}
  void ExecuteReplacedWord(uint16_t) override {}
  void RaiseIllegalInstruction() override {}
};

}  // namespace tarvel::bench

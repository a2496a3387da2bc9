#pragma once
// A small machine for processor tests: memory with a chosen layout, the decode table, a host
// double whose answers each test can set, every exception vector pointing at a handler area,
// and helpers to place code and run it.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "cpu/cpu_host.h"
#include "cpu/decode_table.h"
#include "cpu/exceptions.h"
#include "cpu/host_calls.h"
#include "cpu/memory.h"
#include "cpu/run_loop.h"
#include "support/messages.h"

namespace tarvel::test {

class FakeCpuHost : public ICpuHost {
 public:
  Speed speed = Speed::Full;
  bool recognisedRom = false;
  bool smsqLoaded = false;
  bool smsqRunning = false;
  bool reports = false;
  bool stopRequested = false;
  bool closeRequested = false;
  int startupKey = 0;
  int64_t hostTime = 2000000000;
  int32_t mountResult = -15;
  int mountSlot = 0, mountKind = -1;
  std::string mountPath;
  bool debugHostCalls = false;

  Speed CurrentSpeed() override { return speed; }
  bool RomNonStandard() override { return !recognisedRom; }
  bool SmsqLoaded() override { return smsqLoaded; }
  bool SmsqRunning() override { return smsqRunning; }
  bool ExceptionReportsEnabled() override { return reports; }
  void RequestSessionStop() override { stopRequested = true; }
  bool SessionStopRequested() override { return stopRequested; }
  void RequestProgramClose() override { closeRequested = true; }
  int TakeStartupKey() override {
    int key = startupKey;
    startupKey = 0;
    return key;
  }
  int64_t HostQlTime() override { return hostTime; }
  int32_t MountRequest(int slot, int kind, const std::string& path) override {
    mountSlot = slot;
    mountKind = kind;
    mountPath = path;
    return mountResult;
  }
  void EnableDebugHostCalls() override { debugHostCalls = true; }
};

class CpuTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kCode = 0x30000;
  static constexpr uint32_t kHandlers = 0x38000;  // vector n points at kHandlers + 16 * n
  static constexpr uint32_t kSupervisorStack = 0x3F000;
  static constexpr uint32_t kUserStack = 0x3E000;

  void SetUp() override { StartMachine(MemoryLayout{}); }
  void TearDown() override {
    memory_.Stop();
    SetCpuHost(nullptr);
  }

  void StartMachine(const MemoryLayout& layout, bool withHostCalls = true) {
    memory_.Stop();
    SetCpuHost(&host_);
    ASSERT_EQ(memory_.Start(layout), 0);
    ASSERT_TRUE(BuildDecodeTable(withHostCalls));
    for (int vector = 0; vector < 256; ++vector)
      StoreBig32(Bus.Base + vector * 4, kHandlers + 16 * static_cast<uint32_t>(vector));
    StoreBig32(Bus.Base, kSupervisorStack);
    StoreBig32(Bus.Base + 4, kCode);
    InstructionHandler* table = CpuState.DecodeTable;
    CpuState = CpuStateRecord{};
    CpuState.DecodeTable = table;
    ResetCpu();
    CpuState.SavedUSP = kUserStack;
    ResetLastExceptionVector();
  }

  // Places words at address (through the image, so ROM pages work too).
  void Poke(uint32_t address, std::initializer_list<uint16_t> words) {
    for (uint16_t word : words) {
      StoreBig16(Bus.Base + address, word);
      address += 2;
    }
  }
  void PokeLong(uint32_t address, uint32_t value) { StoreBig32(Bus.Base + address, value); }
  uint16_t PeekWord(uint32_t address) { return LoadBig16(Bus.Base + address); }
  uint32_t PeekLong(uint32_t address) { return LoadBig32(Bus.Base + address); }

  // Code at kCode, PC there, supervisor or user mode.
  void Load(std::initializer_list<uint16_t> words, bool supervisor = true, uint32_t at = kCode) {
    Poke(at, words);
    CpuState.PC = Bus.Base + at;
    SetSR(supervisor ? 0x2700 : 0x0000);
    if (supervisor) {
      CpuState.A[7] = kSupervisorStack;
    } else {
      CpuState.A[7] = kUserStack;
      CpuState.SavedSSP = kSupervisorStack;
    }
  }

  // One instruction as the debugger's single step runs it.
  void Step() { SingleStep(); }

  static uint32_t HandlerOf(int vector) { return kHandlers + 16 * static_cast<uint32_t>(vector); }

  FakeCpuHost host_;
  CQlMemoryComponent memory_;
};

}  // namespace tarvel::test

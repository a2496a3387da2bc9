#pragma once
// The processor core as the peripheral chips see it: the interrupt inputs, the view of the
// processor at an access, the processor a host-call handler works on, and the memory image. One instance serves
// all chips; the machine hands it to each of them.
#include <cstdint>

#include "machine/chips/chip_interfaces.h"
#include "machine/chips/ipc.h"
#include "machine/chips/chip_interfaces.h"

namespace tarvel {

class CStateArchive;

class CCpuChipBridge : public IInterruptLine, public ICpuView, public IHostCallCpu, public IMemoryImage {
 public:
  // IInterruptLine: the level is ORed into the presented level; when it is above the mask the
  // run loop stops after the current instruction to take it. Level 7 (the keyboard's level-7
  // combination) cannot be masked and is edge-triggered: it is requested whatever the mask,
  // and taken once; Acknowledged lowers it again, back to what the chips present.
  void Assert(int level) override;
  void Release() override;
  // A request of a hardware extension at level 1-6 that no chip register clears: presented
  // until the processor takes an interrupt at that level, then dropped (level 7 is the
  // level-7 request above). The processor sees the highest level requested.
  void RequestUntilTaken(int level);
  // The processor took the interrupt at this level.
  void Acknowledged(int level);
  // Machine reset: no request is presented any more.
  void ResetInterrupts();

  // ICpuView.
  uint64_t CycleTime() const override;
  uint32_t ProgramCounter() const override;
  bool Supervisor() const override;
  void RaiseBusError(uint32_t address) override;

  // IHostCallCpu.
  uint32_t D(int n) const override;
  void SetD(int n, uint32_t value) override;
  uint32_t A(int n) const override;
  void SetA(int n, uint32_t value) override;
  uint8_t ReadByte(uint32_t address) override;
  uint32_t ReadLong(uint32_t address) override;
  void WriteByte(uint32_t address, uint8_t value) override;
  void WriteLong(uint32_t address, uint32_t value) override;
  void SetNegative(bool n) override;
  void ReturnFromSubroutine() override;
  void ExecuteReplacedWord(uint16_t opcode) override;
  void RaiseIllegalInstruction() override;

  // IMemoryImage: the memory image itself, for memory that sits in an I/O page (the One Per
  // Desk's permanent RAM). Addresses outside the image read 0 and are not written.
  uint8_t Peek(uint32_t address) const override;
  void Poke(uint32_t address, uint8_t value) override;

  // Saves or restores the state a machine state file keeps (see machine/state/state_file.h).
  void StateIo(CStateArchive& ar);

 private:
  // The level the processor sees: the highest of the requests.
  void Present();

  int chipLevel_ = 0;        // what the chips present (the ZX8302's level 2)
  bool levelSeven_ = false;  // a level-7 request not yet taken
  uint8_t heldLevels_ = 0;   // bit n: an extension's level-n request not yet taken
};

}  // namespace tarvel

/*
 * Runs QDOS's own ROM routines from host code so that simple device drivers can link themselves in
 * and take or give back channel blocks from the common heap. CallVector pushes the current PC as a
 * return address, jumps to the routine named by a vector word and runs the CPU until that address
 * comes back. Each public call saves the registers first and restores them at the end, so only the
 * results it copies out reach the caller. InstallSimpleDriver writes three host-call stubs and a
 * 16-byte linkage block whose longs at offsets 4, 8 and 12 point at them. On plain QDOS the block
 * goes straight onto the driver list; otherwise it is allocated with MT.ALCHP and linked with
 * MT.LIOD.
 */
#include "devices/qdos_calls.h"

#include <cstring>

#include "cpu/exceptions.h"
#include "cpu/host_calls.h"
#include "cpu/memory.h"
#include "cpu/saved_registers.h"
#include "machine/machine_flags.h"

namespace tarvel {

namespace {

constexpr uint32_t kVectorMmAlchp = 0xC0;
constexpr uint32_t kVectorMmRechp = 0xC2;
constexpr uint32_t kMtAlchp = 0x18;
constexpr uint32_t kMtLiod = 0x20;
constexpr uint32_t kSvDeviceDriverList = 0x44;
constexpr uint32_t kLinkageSize = 16;


// Runs the ROM routine whose address is the word at `vector` to its RTS; false when the
// vector is unusable.
bool CallVector(uint32_t vector) {
  const uint32_t target = ReadWord(vector);
  // A zero word means no routine, and an odd one cannot be a 68k instruction address.
  if (target == 0 || (target & 1) != 0) return false;
  const uint32_t returnPc = PcAddress();
  // The pushed address is where the routine's RTS lands, which is where CallUntil stops.
  CpuState.A[7] -= 4;
  WriteLong(CpuState.A[7], returnPc);
  JumpTo(target);
  CallUntil(returnPc, kQdosCallBudget);
  return true;
}

bool PlainQdos() { return !MachineFlags.SmsqRunning && !MachineFlags.RomIsMinerva && !MachineFlags.RomNonStandard; }

}  // namespace

void InstallSimpleDriver(uint32_t stubAddress, uint16_t firstOpcode) {
  const SavedRegisters saved;
  for (uint16_t i = 0; i < 3; ++i) {
    const uint16_t opcode = static_cast<uint16_t>(firstOpcode + i);
    const uint8_t word[2] = {static_cast<uint8_t>(opcode >> 8), static_cast<uint8_t>(opcode)};
    WriteImage(stubAddress + 2u * i, word, 2);
    if (!MachineFlags.SmsqRunning) AddHostCallSite(opcode, stubAddress + 2u * i);
  }
  uint8_t block[kLinkageSize] = {};
  auto put = [&block](int offset, uint32_t value) {
    // Stores the long big-endian, as the 68k reads it.
    for (int i = 0; i < 4; ++i) block[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
  };
  put(4, stubAddress);
  put(8, stubAddress + 2);
  put(12, stubAddress + 4);
  const uint32_t sysvars = SystemVariableBase();
  if (PlainQdos()) {
    // The block follows the stubs and heads the list of device drivers.
    const uint32_t linkage = stubAddress + 6;
    // The link long at offset 0 takes the old head of the list, so the new driver is put in front
    // of the existing ones.
    put(0, ReadLong(sysvars + kSvDeviceDriverList));
    WriteImage(linkage, block, kLinkageSize);
    WriteLong(sysvars + kSvDeviceDriverList, linkage);
  } else {
    CpuState.D[1] = kLinkageSize;
    CpuState.D[2] = 0;
    CallTrap(1, kMtAlchp, kQdosCallBudget);
    const uint32_t linkage = CpuState.A[0];
    // The block is filled only when the trap gave no error and the address is even, at or above
    // 0x20000 and wholly inside RAM; the 64-bit sum keeps an address near the top from wrapping.
    if (CpuState.D[0] == 0 && linkage >= 0x20000 && (linkage & 1) == 0 && uint64_t{linkage} + kLinkageSize <= Bus.RamTop) {
      // Bytes 0-3 are not written here; MT.LIOD is given the block's address in A0.
      for (uint32_t i = 4; i < kLinkageSize; ++i) WriteByte(linkage + i, block[i]);
      CpuState.A[0] = linkage;
      CallTrap(1, kMtLiod, kQdosCallBudget);
    }
  }
  saved.Restore();
}

uint32_t AllocateChannelBlock(uint32_t size, int32_t& error) {
  const SavedRegisters saved;
  CpuState.D[0] = static_cast<uint32_t>(-15);
  CpuState.D[1] = size;
  CpuState.D[2] = 0;
  const bool called = CallVector(kVectorMmAlchp);
  // An unusable vector is reported as -3.
  error = called ? static_cast<int32_t>(CpuState.D[0]) : -3;
  // A0 is read before Restore puts the caller's A0 back.
  const uint32_t block = CpuState.A[0];
  saved.Restore();
  // A block outside RAM counts as a failure: with RamTop 0x40000, block 0x3FF00 and size 0x200,
  // the end 0x40100 lies past RamTop, so the error becomes -3 and the result is 0.
  if (error == 0 && (block < 0x20000 || (block & 1) != 0 || uint64_t{block} + size > Bus.RamTop)) error = -3;
  return error == 0 ? block : 0;
}

void ReleaseChannelBlock(uint32_t block) {
  // Addresses outside RAM are ignored rather than handed to the ROM.
  if (block < 0x20000 || block >= Bus.RamTop) return;
  const SavedRegisters saved;
  CpuState.A[0] = block;
  CallVector(kVectorMmRechp);
  saved.Restore();
}

void ReturnFromDriverCall() {
  // Pops the return address that the stub's caller pushed, as an RTS would.
  const uint32_t returnPc = ReadLong(CpuState.A[7]);
  CpuState.A[7] += 4;
  JumpTo(returnPc);
}

}  // namespace tarvel

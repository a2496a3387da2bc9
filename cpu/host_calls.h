#pragma once
// Host calls: reserved line-A opcodes (0xAAxx, 0xADxx, 0xAExx) through which 68k code enters
// native handlers, the QDOS traps served natively, and the emulator services on TRAP #1.
#include <cstdint>
#include <utility>
#include <vector>

#include "cpu/cpu_state.h"
#include "cpu/host_call_opcodes.h"

namespace tarvel {

// Registers the native handler of a host-call opcode. It is entered into the decode table at
// every build (and at once if the table exists). Opcodes outside 0xA000-0xAFFF are refused.
// With onlyAtSites the handler runs only from a recorded patch site, and the opcode is an
// illegal instruction everywhere while it has none.
bool RegisterHostCall(uint16_t opcode, InstructionHandler handler, bool onlyAtSites = false);
void UnregisterHostCall(uint16_t opcode);
// Records a place where the emulator wrote the opcode into QL memory. An opcode with patch
// sites runs its handler only when executed from one of them (PC = site + 2); elsewhere it is
// an illegal instruction, as on a real 68008.
void AddHostCallSite(uint16_t opcode, uint32_t site);
void ClearHostCallSites();
// Forgets the sites of one opcode: from now on it runs anywhere (its handler checks).
void ClearHostCallSites(uint16_t opcode);

// Every host call's sites, as (opcode, site) pairs in opcode order; a machine state keeps them.
std::vector<std::pair<uint16_t, uint32_t>> HostCallSites();
// Replaces every host call's sites with the given pairs.
void SetHostCallSites(const std::vector<std::pair<uint16_t, uint32_t>>& sites);
// Enters every registered host call into the table (step 4 of the table build).
void EnterHostCalls();

// The emulator services, TRAP #1 with D0 = -26.
void EmulatorService();

}  // namespace tarvel

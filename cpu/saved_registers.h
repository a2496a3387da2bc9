#pragma once
// The data and address registers (A7 apart) kept across a call that native code makes into QDOS,
// which may change any of them; Restore gives them back.
#include <cstdint>
#include <cstring>

#include "cpu/cpu_state.h"

namespace tarvel {

struct SavedRegisters {
  uint32_t d[8];
  uint32_t a[7];
  SavedRegisters() {
    std::memcpy(d, CpuState.D, sizeof d);
    std::memcpy(a, CpuState.A, sizeof a);
  }
  void Restore() const {
    std::memcpy(CpuState.D, d, sizeof d);
    std::memcpy(CpuState.A, a, sizeof a);
  }
};

}  // namespace tarvel

#pragma once
// Milliseconds of the host's steady clock, from an arbitrary start: for waits measured in the
// host's time (disks left idle, write-back), never in the QL's.
#include <chrono>
#include <cstdint>

namespace tarvel {

inline uint64_t SteadyMilliseconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace tarvel

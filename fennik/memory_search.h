#pragma once
// The memory search of the "ci", "cn" and "cl" commands: a snapshot of memory ranges and one
// candidate flag per element position, narrowed by comparing each new reading with the
// previous one (or with a value), as cheat finders do for game variables.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fennik/code_rows.h"

namespace fennik {

struct MemoryRange {
  uint32_t address = 0;
  uint32_t length = 0;
};

class MemorySearch {
 public:
  enum class Result { kOk, kInvalidOption, kValueRequired };

  // Takes the snapshot; every element position becomes a candidate. Returns the bytes watched.
  uint64_t Start(const std::vector<MemoryRange>& ranges, int elementSize, bool isSigned, const MemoryReader& read);
  // Keeps the candidates for which `comparison` (lower case) holds between the current memory
  // and the snapshot or `value`, and makes the current memory the snapshot.
  Result Narrow(const std::string& comparison, std::optional<int32_t> value, const MemoryReader& read);

  bool started() const { return !ranges_.empty(); }
  int elementSize() const { return elementSize_; }
  size_t CandidateCount() const;
  // The addresses of the first `limit` candidates.
  std::vector<uint32_t> Candidates(size_t limit) const;

 private:
  int64_t ElementAt(const std::vector<uint8_t>& bytes, size_t offset) const;

  std::vector<MemoryRange> ranges_;
  std::vector<size_t> rangeOffsets_;  // start of each range in the snapshot
  std::vector<uint8_t> snapshot_;
  std::vector<bool> candidates_;  // per snapshot byte
  int elementSize_ = 1;
  bool signed_ = false;
};

}  // namespace fennik

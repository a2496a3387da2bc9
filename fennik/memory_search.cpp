/*
 * Finds memory positions whose values change in a chosen way over repeated readings. Start reads
 * all ranges into one contiguous snapshot and marks every element-aligned offset a candidate. Each
 * Narrow rereads the same ranges into the snapshot, compares the new value with the previous one
 * (or with a given value) at each candidate, and clears those that fail. Start must run before
 * Narrow, because Narrow reuses ranges_, rangeOffsets_ and the per-byte candidate flags.
 * CandidateCount and Candidates report what survives.
 */
#include "fennik/memory_search.h"

namespace fennik {

uint64_t MemorySearch::Start(const std::vector<MemoryRange>& ranges, int elementSize, bool isSigned, const MemoryReader& read) {
  ranges_.clear();
  rangeOffsets_.clear();
  snapshot_.clear();
  candidates_.clear();
  elementSize_ = elementSize;
  signed_ = isSigned;
  // Elements wider than a byte are tried only at even offsets from their range's start.
  const size_t step = elementSize == 1 ? 1 : 2;
  for (const MemoryRange& range : ranges) {
    // Empty ranges get no offset entry, so ranges_ and rangeOffsets_ stay in step.
    if (range.length == 0) continue;
    size_t offset = snapshot_.size();
    ranges_.push_back(range);
    rangeOffsets_.push_back(offset);
    snapshot_.resize(offset + range.length);
    read(range.address, snapshot_.data() + offset, range.length);
    candidates_.resize(snapshot_.size(), false);
    // An element must lie wholly inside its range.
    for (size_t i = 0; i + static_cast<size_t>(elementSize) <= range.length; i += step) candidates_[offset + i] = true;
  }
  return snapshot_.size();
}

int64_t MemorySearch::ElementAt(const std::vector<uint8_t>& bytes, size_t offset) const {
  uint32_t value = 0;
  // Big-endian: bytes 12 34 read as 0x1234.
  for (int i = 0; i < elementSize_; ++i) value = value << 8 | bytes[offset + static_cast<size_t>(i)];
  if (!signed_) return value;
  if (elementSize_ == 1) return static_cast<int8_t>(value);
  if (elementSize_ == 2) return static_cast<int16_t>(value);
  return static_cast<int32_t>(value);
}

MemorySearch::Result MemorySearch::Narrow(const std::string& comparison, std::optional<int32_t> value, const MemoryReader& read) {
  enum Op { kAll, kEqual, kNotEqual, kIncreased, kDecreased, kNotDecreased, kNotIncreased, kLess, kGreater };
  Op op;
  if (comparison == "all") op = kAll;
  else if (comparison == "eq" || comparison == "=" || comparison == "==") op = kEqual;
  else if (comparison == "ne" || comparison == "!=") op = kNotEqual;
  else if (comparison == "in" || comparison == "+") op = kIncreased;
  else if (comparison == "de" || comparison == "-") op = kDecreased;
  else if (comparison == "ineq") op = kNotDecreased;
  else if (comparison == "deeq") op = kNotIncreased;
  else if (comparison == "lt" || comparison == "<") op = kLess;
  else if (comparison == "gt" || comparison == ">") op = kGreater;
  else return Result::kInvalidOption;
  if ((op == kLess || op == kGreater) && !value) return Result::kValueRequired;

  // The old snapshot is kept for the comparisons, and the reread then replaces snapshot_ in place.
  std::vector<uint8_t> previous = snapshot_;
  for (size_t r = 0; r < ranges_.size(); ++r) read(ranges_[r].address, snapshot_.data() + rangeOffsets_[r], ranges_[r].length);

  const uint64_t mask = elementSize_ == 4 ? 0xFFFFFFFFull : (1ull << (8 * elementSize_)) - 1;
  // The comparison value in the element's own interpretation (signed or not, its width).
  int64_t v = 0;
  if (value) {
    // The value is cut to the element width and reinterpreted: -1 for an unsigned byte becomes
    // 255, and 255 for a signed byte becomes -1.
    uint32_t raw = static_cast<uint32_t>(*value) & static_cast<uint32_t>(mask);
    v = signed_ ? (elementSize_ == 1 ? static_cast<int8_t>(raw) : elementSize_ == 2 ? static_cast<int16_t>(raw) : static_cast<int32_t>(raw))
                : static_cast<int64_t>(raw);
  }
  const size_t step = elementSize_ == 1 ? 1 : 2;
  for (size_t offset = 0; offset < candidates_.size(); offset += step) {
    if (!candidates_[offset]) continue;
    int64_t c = ElementAt(snapshot_, offset), p = ElementAt(previous, offset);
    // Compares modulo the element width, so with an unsigned byte p=0xFF and v=1, p+v=0x100
    // matches c=0.
    auto same = [&](int64_t a, int64_t b) { return (static_cast<uint64_t>(a) & mask) == (static_cast<uint64_t>(b) & mask); };
    bool keep = true;
    switch (op) {
      case kAll: break;
      case kEqual: keep = value ? same(c, v) : c == p; break;
      case kNotEqual: keep = value ? !same(c, v) : c != p; break;
      // With a value, "in"/"de" require a change by exactly v; without one, any strict increase or
      // decrease.
      case kIncreased: keep = value ? same(c, p + v) : c > p; break;
      case kDecreased: keep = value ? same(c, p - v) : c < p; break;
      // "ineq" and "deeq" ignore the value and compare with the previous reading only.
      case kNotDecreased: keep = c >= p; break;
      case kNotIncreased: keep = c <= p; break;
      case kLess: keep = c < v; break;
      case kGreater: keep = c > v; break;
    }
    // Flags are only ever cleared here; only Start sets them again.
    if (!keep) candidates_[offset] = false;
  }
  return Result::kOk;
}

size_t MemorySearch::CandidateCount() const {
  size_t count = 0;
  for (bool candidate : candidates_) count += candidate;
  return count;
}

std::vector<uint32_t> MemorySearch::Candidates(size_t limit) const {
  std::vector<uint32_t> addresses;
  // Walks the ranges in their given order and turns each snapshot offset back into range.address +
  // i.
  for (size_t r = 0; r < ranges_.size() && addresses.size() < limit; ++r)
    for (uint32_t i = 0; i < ranges_[r].length && addresses.size() < limit; ++i)
      if (candidates_[rangeOffsets_[r] + i]) addresses.push_back(ranges_[r].address + i);
  return addresses;
}

}  // namespace fennik

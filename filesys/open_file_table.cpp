/*
 * Keeps the open files of every drive in a hash map keyed by a 32-bit identifier, beside a list of
 * the identifiers QDOS has closed but whose objects are kept. AddFile first makes room by dropping
 * kept files, then picks an unused identifier from a running seed mixed with the clock and stamps
 * a fresh serial. FindFile and Lookup accept a file only when identifier and serial both match.
 * ReleaseFile closes the host handle and then either deletes the file or appends it to the kept
 * list, which Remove keeps in step with the map.
 */
#include "filesys/open_file_table.h"

#include <algorithm>
#include <ctime>

namespace tarvel {

// Hashes the identifier's four bytes, lowest first, XORing each in and then multiplying, so
// identifiers that differ only in their high byte still spread over the buckets.
size_t OpenFileTable::Fnv1a::operator()(uint32_t id) const noexcept {
  uint32_t hash = 2166136261u;
  for (int i = 0; i < 4; ++i) {
    hash ^= (id >> (8 * i)) & 0xFF;
    hash *= 16777619u;
  }
  return hash;
}

OpenFileTable::OpenFileTable(size_t maxEntries) : maxEntries_(maxEntries) {
  clock_ = [] { return static_cast<uint64_t>(std::time(nullptr)); };
}

OpenFileTable::~OpenFileTable() { CloseFilesOfSlot(-1); }

int32_t OpenFileTable::AddFile(std::unique_ptr<QFile> file, uint32_t& id) {
  if (!file) return ResultAssertion;
  // With more than 20 files kept, those that report CanDiscard go before any random eviction is
  // needed.
  if (retained_.size() > kRetainedBeforeSweep) Sweep();
  // A full table makes room from the files QDOS already closed, chosen at random.
  while (files_.size() >= maxEntries_ && !retained_.empty()) {
    std::uniform_int_distribution<size_t> pick(0, retained_.size() - 1);
    Remove(retained_[pick(random_)]);
  }
  if (files_.size() >= maxEntries_) return ResultOutOfMemory;

  // Only the clock's low 8 bits survive the shift and cast, and they land in the high byte.
  // Example: seed 0x00000005 with clock 3 gives 0x03000005. A taken value is stepped up by one
  // until it is free, wrapping at 2^32.
  uint32_t candidate = seed_ ^ static_cast<uint32_t>(clock_() << 24);
  while (files_.contains(candidate)) ++candidate;
  seed_ = candidate;
  // The serial is what FindFile and Lookup compare, so an identifier later given to another file
  // does not match a channel that still holds the old serial.
  file->Serial = ++nextSerial_;
  files_.emplace(candidate, std::move(file));
  id = candidate;
  return 0;
}

QFile* OpenFileTable::FindFile(uint32_t id, uint32_t serial) {
  auto found = files_.find(id);
  if (found == files_.end() || found->second->Serial != serial) return nullptr;
  QFile* file = found->second.get();
  // A kept file whose handle ReleaseFile closed is reopened on demand; a failed reopen drops the
  // entry altogether.
  if (!file->HandleOpen && file->Reopen() != 0) {
    Remove(id);
    return nullptr;
  }
  return file;
}

QFile* OpenFileTable::Lookup(uint32_t id, uint32_t serial) {
  auto found = files_.find(id);
  if (found == files_.end() || found->second->Serial != serial) return nullptr;
  return found->second.get();
}

void OpenFileTable::ReleaseFile(uint32_t id, bool retain) {
  auto found = files_.find(id);
  if (found == files_.end()) return;
  if (found->second->HandleOpen) found->second->CloseHandle();
  if (retain) {
    // An identifier is not listed twice. Above 64 kept files, the front of the list, the longest
    // kept, goes first.
    if (!IsRetained(id)) retained_.push_back(id);
    while (retained_.size() > kMaxRetained) Remove(retained_.front());
  } else {
    Remove(id);
  }
}

void OpenFileTable::CloseFilesOfSlot(int slot) {
  // Identifiers are gathered first because Remove erases from files_ and would invalidate the
  // loop's iterators.
  std::vector<uint32_t> ids;
  for (const auto& [id, file] : files_) {
    if (slot < 0 || file->Slot == slot) ids.push_back(id);
  }
  for (uint32_t id : ids) {
    auto found = files_.find(id);
    if (found->second->HandleOpen) found->second->CloseHandle();
    Remove(id);
  }
}

bool OpenFileTable::AnyHandleOpen(int slot) const {
  return std::any_of(files_.begin(), files_.end(),
                     [slot](const auto& entry) { return entry.second->Slot == slot && entry.second->HandleOpen; });
}

bool OpenFileTable::IsRetained(uint32_t id) const {
  return std::find(retained_.begin(), retained_.end(), id) != retained_.end();
}

// Also takes the identifier out of the kept list, so retained_ does not go on naming a deleted
// file.
void OpenFileTable::Remove(uint32_t id) {
  std::erase(retained_, id);
  files_.erase(id);
}

void OpenFileTable::Sweep() {
  std::vector<uint32_t> discard;
  for (uint32_t id : retained_) {
    auto found = files_.find(id);
    // Kept identifiers that are no longer in the map are discarded along with files that allow it.
    if (found == files_.end() || found->second->CanDiscard()) discard.push_back(id);
  }
  for (uint32_t id : discard) Remove(id);
}

}  // namespace tarvel

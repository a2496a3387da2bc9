#pragma once
// The open files of every drive, by the 32-bit identifier that the directory driver keeps in
// the channel block. Files that QDOS closed may be kept a while (a host file keeps its
// object so that a quick reopen is cheap); they are dropped when they say they may be, once
// more than 20 are kept, at random while the table is full, and oldest first beyond 64.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include "filesys/drive.h"

namespace tarvel {

class CStateArchive;

class OpenFileTable {
 public:
  static constexpr size_t kDefaultMaxEntries = 10'000'000;
  static constexpr size_t kRetainedBeforeSweep = 20;
  // However many files QL software opens and closes, no more than this many closed ones are
  // kept: beyond it the longest kept goes first, discardable or not.
  static constexpr size_t kMaxRetained = 64;

  explicit OpenFileTable(size_t maxEntries = kDefaultMaxEntries);
  ~OpenFileTable();
  OpenFileTable(const OpenFileTable&) = delete;
  OpenFileTable& operator=(const OpenFileTable&) = delete;

  // Takes the file, gives it its serial number and returns its new identifier in `id`.
  // Returns 0, or ResultOutOfMemory when the table is full (the file is deleted then).
  int32_t AddFile(std::unique_ptr<QFile> file, uint32_t& id);
  // The file with this identifier and serial number, or null. A file whose handle was closed
  // is reopened; when that fails it is removed and null is returned.
  QFile* FindFile(uint32_t id, uint32_t serial);
  // The same without reopening (closing a channel needs no host file).
  QFile* Lookup(uint32_t id, uint32_t serial);
  // QDOS closed the file: its handle is closed, then it is kept (retain) or deleted.
  void ReleaseFile(uint32_t id, bool retain);
  // Closes and deletes the files of slot 0-7, or of all slots for -1.
  void CloseFilesOfSlot(int slot);
  // True when a file of the slot has its handle open.
  bool AnyHandleOpen(int slot) const;
  // Every file in the table, kept ones included.
  template <typename Visit>
  void ForEach(Visit visit) const {
    for (const auto& [id, file] : files_) visit(*file);
  }

  template <typename Visit>
  void ForEachEntry(Visit visit) const {
    for (const auto& [id, file] : files_) visit(id, *file);
  }
  // Puts back a file a machine state kept, under its identifier and serial number.
  void Restore(uint32_t id, std::unique_ptr<QFile> file, bool retained) {
    files_[id] = std::move(file);
    if (retained && !IsRetained(id)) retained_.push_back(id);
  }

  size_t Size() const { return files_.size(); }
  size_t RetainedCount() const { return retained_.size(); }
  bool IsRetained(uint32_t id) const;

  // Seconds for new identifiers (the wall clock by default); tests fix it.
  void SetClock(std::function<uint64_t()> seconds) { clock_ = std::move(seconds); }

  // Saves or restores the state a machine state file keeps (see machine/state/state_file.h).
  void StateIo(CStateArchive& ar);

 private:
  struct Fnv1a {
    size_t operator()(uint32_t id) const noexcept;
  };
  void Remove(uint32_t id);
  void Sweep();

  size_t maxEntries_;
  std::unordered_map<uint32_t, std::unique_ptr<QFile>, Fnv1a> files_;
  std::vector<uint32_t> retained_;
  uint32_t seed_ = 0;
  uint32_t nextSerial_ = 0;
  std::function<uint64_t()> clock_;
  std::minstd_rand random_{12345};
};

}  // namespace tarvel

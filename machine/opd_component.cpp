/*
 * Keeps the One Per Desk's permanent RAM, a fixed window of QL memory, in a file between sessions.
 * Start does nothing unless the isOpd hook reports an OPD. Otherwise it switches to QL speed and
 * either loads the file into the window or, when an erase was requested, deletes the file and
 * zeroes the window. It then clears the OPD counters. Stop saves the window only after a completed
 * Start. Every hook may be empty and is checked before use.
 */
#include "machine/opd_component.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "support/log.h"

namespace tarvel {

void LoadOpdPermanentRam(std::span<uint8_t> ram, const std::filesystem::path& file) {
  // O_NONBLOCK stops a FIFO at that name from blocking the open. A missing or non-regular file
  // leaves the RAM untouched, and a short file fills only the first part of it.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    size_t done = 0;
    while (done < ram.size()) {
      const ssize_t got = ::read(fd, ram.data() + done, ram.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
  }
  ::close(fd);
}

void SaveOpdPermanentRam(std::span<const uint8_t> ram, const std::filesystem::path& file) {
  std::error_code ignored;
  // A directory that cannot be created is ignored here; the open below then fails and nothing is
  // saved.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ignored);
  std::filesystem::path temporary = file;
  temporary += ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  size_t done = 0;
  bool ok = true;
  while (done < ram.size()) {
    const ssize_t put = ::write(fd, ram.data() + done, ram.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(put);
  }
  if (::close(fd) != 0) ok = false;
  if (ok) std::filesystem::rename(temporary, file, ignored);
  // A failed rename sets `ignored`, so the temporary file is removed in that case as well.
  if (!ok || ignored) std::filesystem::remove(temporary, ignored);
}

COpdComponent::COpdComponent(Hooks hooks) : hooks_(std::move(hooks)) {}

std::filesystem::path COpdComponent::FilePath() const {
  return (dataFolder_.empty() ? LogDirectory() : dataFolder_) / kOpdPermanentRamFileName;
}

std::span<uint8_t> COpdComponent::PermanentRam() const {
  std::span<uint8_t> memory = hooks_.memory ? hooks_.memory() : std::span<uint8_t>();
  // Memory too small for the window gives an empty span: Start then loads nothing and the erase
  // fills nothing, and Stop saves nothing.
  if (memory.size() < kOpdPermanentRamAddress + kOpdPermanentRamSize) return {};
  return memory.subspan(kOpdPermanentRamAddress, kOpdPermanentRamSize);
}

int32_t COpdComponent::Start() {
  // Cleared first, so a Stop after a non-OPD session writes no file.
  started_ = false;
  if (!hooks_.isOpd || !hooks_.isOpd()) return 0;
  if (hooks_.switchToQlSpeed) hooks_.switchToQlSpeed();
  const std::span<uint8_t> ram = PermanentRam();
  if (eraseRequested_) {
    std::error_code ignored;
    std::filesystem::remove(FilePath(), ignored);
    std::fill(ram.begin(), ram.end(), uint8_t{0});
  } else if (!ram.empty()) {
    LoadOpdPermanentRam(ram, FilePath());
  }
  // An erase request is used up by one Start.
  eraseRequested_ = false;
  if (hooks_.clearOpdCounters) hooks_.clearOpdCounters();
  started_ = true;
  return 0;
}

int32_t COpdComponent::Stop() {
  if (!started_) return 0;
  started_ = false;
  const std::span<uint8_t> ram = PermanentRam();
  if (!ram.empty()) SaveOpdPermanentRam(ram, FilePath());
  // Keys still queued or held belong to the session that ends.
  if (hooks_.clearOpdCounters) hooks_.clearOpdCounters();
  return 0;
}

}  // namespace tarvel

#include "support/log.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <set>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <system_error>

namespace tarvel {
namespace {

// Everything is written from the main thread in practice; the lock only keeps a stray writer
// from another thread from tearing the buffer. It is recursive so that the crash report can
// still log when a fault hit while this thread was inside the log.
struct LogState {
  std::recursive_mutex mutex;
  char buffer[kLogBufferSize];
  std::size_t fill = 0;
  int fd = -1;
  bool creation_failed_noted = false;
  std::filesystem::path folder;  // empty: the default folder


  std::filesystem::path Folder() const {
    if (!folder.empty()) return folder;
    if (const char* dir = std::getenv("TARVEL_LOG_DIR"); dir != nullptr && dir[0] != '\0') {
      return dir;
    }
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
      return std::filesystem::path(data) / "tarvel";
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
      if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr) home = entry->pw_dir;
    }
    if (home != nullptr && home[0] != '\0') {
      return std::filesystem::path(home) / ".local" / "share" / "tarvel";
    }
    return std::filesystem::current_path();
  }

  // Each run starts a new file: an old one is removed and the file created afresh.
  bool Open() {
    if (fd >= 0) return true;
    const std::filesystem::path dir = Folder();
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    const std::filesystem::path path = dir / kLogFileName;
    ::unlink(path.c_str());
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 && !creation_failed_noted) {
      creation_failed_noted = true;
      std::fprintf(stderr, "tarvel: cannot create the log file %s (%s); the log goes to stderr\n",
                   path.c_str(), std::strerror(errno));
    }
    return fd >= 0;
  }

  static bool WriteAll(int target, const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t written = ::write(target, data, size);
      if (written < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      data += written;
      size -= static_cast<std::size_t>(written);
    }
    return true;
  }

  // Sends the whole buffer to the file. Without a file the text stays in the buffer for a
  // later attempt, unless it must make room (lose_nothing), when it goes to stderr instead.
  void Write(bool force, bool lose_nothing = false) {
    if (fill == 0 && fd < 0) return;  // nothing to say yet: no file either
    if (Open()) {
      if (fill > 0 && !WriteAll(fd, buffer, fill)) {
        WriteAll(STDERR_FILENO, buffer, fill);
      }
      fill = 0;
      if (force) ::fdatasync(fd);
    } else if (lose_nothing || force) {
      WriteAll(STDERR_FILENO, buffer, fill);
      fill = 0;
    }
  }

  void Append(const char* text, std::size_t size) {
    if (fill > 0 && size > kLogBufferSize - fill) Write(false, true);
    if (size > kLogBufferSize - fill) {
      // Longer than the whole buffer: keep its start and say that it was cut.
      const std::size_t room = kLogBufferSize - fill;
      const std::size_t marker = std::min(std::strlen(kLogCutMarker), room);
      const std::size_t keep = room - marker;
      std::memcpy(buffer + fill, text, keep);
      std::memcpy(buffer + fill + keep, kLogCutMarker, marker);
      fill += keep + marker;
      return;
    }
    std::memcpy(buffer + fill, text, size);
    fill += size;
  }

  void AppendFormatted(const char* format, va_list args, bool line_end) {
    std::lock_guard lock(mutex);
    if (fill >= kLogBufferSize) Write(false, true);
    char small[512];
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length > 0) {
      if (static_cast<std::size_t>(length) < sizeof small) {
        Append(small, static_cast<std::size_t>(length));
      } else {
        std::string large(static_cast<std::size_t>(length) + 1, '\0');
        std::vsnprintf(large.data(), large.size(), format, args);
        Append(large.data(), static_cast<std::size_t>(length));
      }
    }
    if (line_end) {
      // The line end always fits: a cut message leaves room for nothing else, so make some.
      if (kLogBufferSize - fill < 2) Write(false, true);
      Append("\r\n", 2);
    }
  }
};

// Never destroyed, so that code running late in the program's exit can still log; an exit
// handler writes what is left.
LogState& State() {
  static LogState* const state = [] {
    auto* created = new LogState;
    std::atexit([] {
      LogState& log = State();
      std::lock_guard lock(log.mutex);
      log.Write(true, true);
    });
    return created;
  }();
  return *state;
}

}  // namespace

void Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  State().AppendFormatted(format, args, false);
  va_end(args);
}

void LogLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  State().AppendFormatted(format, args, true);
  va_end(args);
}

void LogLine() { LogLine("%s", ""); }

void LogNotBuiltYet(const std::string& what) {
  static std::mutex mutex;
  static std::set<std::string> logged;
  {
    std::lock_guard lock(mutex);
    if (!logged.insert(what).second) return;
  }
  LogLine("%s not built yet", what.c_str());
}

void FlushLog(bool force) {
  LogState& state = State();
  std::lock_guard lock(state.mutex);
  state.Write(force);
}

void CloseLog() {
  LogState& state = State();
  std::lock_guard lock(state.mutex);
  state.Write(true, true);
  if (state.fd >= 0) ::close(state.fd);
  state.fd = -1;
}

void SetLogDirectory(const std::filesystem::path& folder) {
  LogState& state = State();
  std::lock_guard lock(state.mutex);
  if (state.fd >= 0) {
    state.Write(true);
    ::close(state.fd);
    state.fd = -1;
  }
  state.folder = folder;
  state.creation_failed_noted = false;
}

std::filesystem::path LogDirectory() {
  LogState& state = State();
  std::lock_guard lock(state.mutex);
  return state.Folder();
}

std::filesystem::path LogFilePath() { return LogDirectory() / kLogFileName; }

std::string PendingLogText() {
  LogState& state = State();
  std::lock_guard lock(state.mutex);
  return std::string(state.buffer, state.fill);
}

}  // namespace tarvel

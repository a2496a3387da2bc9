/*
 * Keeps every host access of a drive inside its attached folder. Each path beneath the folder is
 * checked to be plain names. It is then opened with openat2 restricted beneath the folder's
 * descriptor, or, where that call is missing or filtered, by walking one name at a time with
 * O_NOFOLLOW. Open looks at a name both before and after opening, so only regular files and
 * folders are read or written. Renames, removals and new folders work through the parent folder's
 * descriptor and the last name. Attach must succeed before any other call; until then opens answer
 * "path not found".
 */
#include "filesys/host/host_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "support/errors.h"

namespace tarvel {
namespace {

// Shared by every HostFolder in the process: the first makes OpenBeneath skip openat2, the second
// makes each call that writes or creates answer write-protect.
std::atomic<bool> gForceComponentWalk{false};
std::atomic<bool> gReadOnlyFileSystem{false};
// Cleared for good when the kernel answers ENOSYS (older than 5.6) or a sandbox forbids it.
std::atomic<bool> gHaveOpenat2{true};

// The writer drives use by default; each call returns the raw POSIX result and leaves errno for
// WriteAllAt to read.
class PosixWrites final : public IHostWrites {
 public:
  ssize_t Pwrite(int fd, const void* data, std::size_t count, off_t offset) override {
    return ::pwrite(fd, data, count, offset);
  }
  int Ftruncate(int fd, off_t length) override { return ::ftruncate(fd, length); }
  int Fsync(int fd) override { return ::fsync(fd); }
};

// One path part: not empty, not "." or "..", no slash and no NUL, so a path made of such parts
// cannot climb out or be cut short.
bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The error for a path that tries to leave the folder or passes a link we do not follow:
// refused like a file the host will not let us have.
int32_t ErrorFromErrno(int error) {
  // openat2's RESOLVE_BENEATH answers EXDEV for an escape; O_NOFOLLOW and RESOLVE_NO_MAGICLINKS
  // answer ELOOP for a link.
  if (error == EXDEV || error == ELOOP) return kHostAccessDenied;
  return HostErrorFromErrno(error);
}

bool IsRegularOrDirectory(const struct stat& status) {
  return S_ISREG(status.st_mode) || S_ISDIR(status.st_mode);
}

int Openat2(int directory, const char* path, int flags, mode_t mode) {
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags);
  // openat2 rejects a nonzero mode unless the call can create, so the mode is passed only then.
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  // Symbolic links that stay inside the folder are still followed here, unlike in the walk; magic
  // links such as /proc/self/fd entries never are.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long fd = ::syscall(SYS_openat2, directory, path, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // The kernel asks for a retry when a rename raced with the lookup.
    if (errno != EAGAIN && errno != EINTR) return -1;
  }
}

}  // namespace

// Closes the held descriptor before taking the new one, so no descriptor is lost when a UniqueFd
// is reused.
void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// One writer, built on first use and shared by every drive that takes the default.
IHostWrites& PosixHostWrites() {
  static PosixWrites writes;
  return writes;
}

// Loops because pwrite may write less than asked, each pass continuing at offset + written. EINTR
// retries, and a zero-byte write becomes kHostWriteFault so the loop cannot spin. On failure
// `written` still holds what landed, which CHostFile::Write adds to Position.
int32_t WriteAllAt(IHostWrites& writes, int fd, const void* data, std::size_t count, off_t offset,
                   std::size_t& written) {
  written = 0;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (written < count) {
    ssize_t n = writes.Pwrite(fd, bytes + written, count - written, offset + static_cast<off_t>(written));
    if (n < 0) {
      if (errno == EINTR) continue;
      return HostErrorFromErrno(errno);
    }
    if (n == 0) return kHostWriteFault;
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

// End of file is no error: the loop stops and got < count tells the caller, which CHostFile::Read
// turns into kHostHandleEof. A count of 0 gives got 0 and success.
int32_t ReadAllAt(int fd, void* data, std::size_t count, off_t offset, std::size_t& got) {
  got = 0;
  auto* bytes = static_cast<std::uint8_t*>(data);
  while (got < count) {
    ssize_t n = ::pread(fd, bytes + got, count - got, offset + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return HostErrorFromErrno(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return 0;
}

// ("", "a") gives "a"; ("games", "chess") gives "games/chess".
std::string JoinRelative(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty()) path += '/';
  path += name;
  return path;
}

void HostFolder::ForceComponentWalk(bool on) { gForceComponentWalk = on; }
void HostFolder::SimulateReadOnlyFileSystem(bool on) { gReadOnlyFileSystem = on; }

// "" is the folder itself; "a//b", "a/" and "/a" all fail on an empty part.
bool HostFolder::IsValidRelativePath(std::string_view relative) {
  if (relative.empty()) return true;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = relative.find('/', start);
    std::string_view part = relative.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (!IsPlainName(part)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// The old descriptor goes first, so a failed attach leaves no root and every open answers "path
// not found".
int32_t HostFolder::Attach(const std::string& rootPath) {
  root_.Reset();
  rootPath_ = rootPath;
  return Refresh();
}

// Reopens the path each call. The held descriptor is replaced only when the path now names another
// folder (device or inode differ), so a folder swapped in under the same path is taken up.
int32_t HostFolder::Refresh() {
  UniqueFd fd(::open(rootPath_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) {
    return errno == ENOENT || errno == ENOTDIR ? kHostPathNotFound : HostErrorFromErrno(errno);
  }
  struct stat status {};
  if (::fstat(fd.Get(), &status) != 0) return HostErrorFromErrno(errno);
  if (!root_.Valid() || status.st_dev != rootDevice_ || status.st_ino != rootInode_) {
    root_ = std::move(fd);
    rootDevice_ = status.st_dev;
    rootInode_ = status.st_ino;
  }
  return 0;
}

int32_t HostFolder::OpenBeneath(std::string_view relative, int flags, mode_t mode, UniqueFd& out) const {
  out.Reset();
  if (!root_.Valid()) return kHostPathNotFound;
  if (!IsValidRelativePath(relative)) return kHostInvalidName;
  // O_RDONLY is 0, so only opens that write or create are refused.
  if (gReadOnlyFileSystem && (flags & (O_RDWR | O_WRONLY | O_CREAT))) return kHostWriteProtect;
  flags |= O_CLOEXEC;
  // "" opens the folder itself as ".".
  const std::string path = relative.empty() ? std::string(".") : std::string(relative);

  if (gHaveOpenat2 && !gForceComponentWalk) {
    int fd = Openat2(root_.Get(), path.c_str(), flags, mode);
    if (fd >= 0) {
      out.Reset(fd);
      return 0;
    }
    // Any other failure is the real answer; only ENOSYS and EPERM fall through to the walk.
    if (errno != ENOSYS && errno != EPERM) return ErrorFromErrno(errno);
    // Only ENOSYS clears the flag; after EPERM each call tries openat2 again before walking.
    if (errno == ENOSYS) gHaveOpenat2 = false;
    // EPERM: a sandbox that filters the call; walk instead.
  }

  // Walk the names one by one from the folder, following no symbolic link.
  UniqueFd directory(::openat(root_.Get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  // Each part but the last is opened as an O_PATH folder with O_NOFOLLOW, so a link in a folder
  // part fails rather than being followed.
  if (!directory.Valid()) return ErrorFromErrno(errno);
  std::string_view rest = relative;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) break;
    const std::string part(rest.substr(0, slash));
    UniqueFd next(::openat(directory.Get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.Valid()) return ErrorFromErrno(errno);
    directory = std::move(next);
    rest.remove_prefix(slash + 1);
  }
  // A valid path never ends in '/', so `rest` is empty only for "", which opens the folder itself.
  const std::string leaf = rest.empty() ? std::string(".") : std::string(rest);
  // For a plain open, O_NOFOLLOW makes a link fail with ELOOP, which becomes access denied.
  int fd = ::openat(directory.Get(), leaf.c_str(), flags | O_NOFOLLOW, mode);
  if (fd < 0) return ErrorFromErrno(errno);
  out.Reset(fd);
  if (flags & O_PATH) {
    // O_PATH with O_NOFOLLOW opens a symbolic link itself: the walk never follows one.
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISLNK(status.st_mode)) {
      out.Reset();
      return kHostAccessDenied;
    }
  }
  return 0;
}

// An O_PATH open needs no read permission and never opens a FIFO or device for I/O.
int32_t HostFolder::Stat(std::string_view relative, struct stat& status) const {
  UniqueFd fd;
  if (int32_t result = OpenBeneath(relative, O_PATH, 0, fd)) return result;
  if (::fstat(fd.Get(), &status) != 0) return HostErrorFromErrno(errno);
  return 0;
}

int32_t HostFolder::Open(std::string_view relative, HostOpen mode, UniqueFd& out,
                         struct stat* statusOut) const {
  out.Reset();
  // Look before opening: a FIFO or device is never opened for reading or writing at all.
  struct stat status {};
  // "Not found" continues only for the two creating modes; every other lookup error is returned as
  // it is.
  int32_t looked = Stat(relative, status);
  if (looked == 0) {
    if (!IsRegularOrDirectory(status)) return kHostAccessDenied;
    if (S_ISDIR(status.st_mode) && mode != HostOpen::kReadOnly) return kHostAccessDenied;
    // An existing name answers "exists" here, before O_EXCL would.
    if (mode == HostOpen::kReadWriteCreateNew) return kHostFileExists;
  } else if (looked != kHostFileNotFound ||
             (mode != HostOpen::kReadWriteCreate && mode != HostOpen::kReadWriteCreateNew)) {
    return looked;
  }

  // O_NONBLOCK keeps an open from hanging on a FIFO swapped in after the look; it is cleared again
  // below. O_NOCTTY keeps a terminal from becoming the controlling one.
  int flags = O_NONBLOCK | O_NOCTTY;
  switch (mode) {
    case HostOpen::kReadOnly: flags |= O_RDONLY; break;
    case HostOpen::kReadWrite: flags |= O_RDWR; break;
    case HostOpen::kReadWriteCreate: flags |= O_RDWR | O_CREAT; break;
    case HostOpen::kReadWriteCreateNew: flags |= O_RDWR | O_CREAT | O_EXCL; break;
  }
  UniqueFd fd;
  // New files get 0666 narrowed by the process umask.
  if (int32_t result = OpenBeneath(relative, flags, 0666, fd)) return result;
  // Look again at what was opened: the name may have been replaced in between.
  if (::fstat(fd.Get(), &status) != 0) return HostErrorFromErrno(errno);
  if (!IsRegularOrDirectory(status)) return kHostAccessDenied;
  if (S_ISDIR(status.st_mode) && mode != HostOpen::kReadOnly) return kHostAccessDenied;
  int fileFlags = ::fcntl(fd.Get(), F_GETFL);
  // Reads and writes on the file must block normally, so O_NONBLOCK is removed once the kind is
  // known.
  if (fileFlags < 0 || ::fcntl(fd.Get(), F_SETFL, fileFlags & ~O_NONBLOCK) != 0) {
    return HostErrorFromErrno(errno);
  }
  if (statusOut) *statusOut = status;
  out = std::move(fd);
  return 0;
}

// O_DIRECTORY makes a plain file fail; an invalid-parameter answer is reported as "path not
// found".
int32_t HostFolder::OpenDirectory(std::string_view relative, UniqueFd& out) const {
  out.Reset();
  UniqueFd fd;
  if (int32_t result = OpenBeneath(relative, O_RDONLY | O_DIRECTORY | O_NONBLOCK, 0, fd)) {
    return result == kHostInvalidParameter ? kHostPathNotFound : result;
  }
  out = std::move(fd);
  return 0;
}

int32_t HostFolder::OpenParent(std::string_view relative, UniqueFd& parent, std::string& leaf) const {
  // "a" splits into the folder itself and "a"; "games/chess" into "games" and "chess". "" has no
  // parent and is refused.
  if (relative.empty() || !IsValidRelativePath(relative)) return kHostInvalidName;
  std::size_t slash = relative.rfind('/');
  std::string_view folder = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
  leaf = std::string(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
  return OpenBeneath(folder, O_PATH | O_DIRECTORY, 0, parent);
}

int32_t HostFolder::MakeDirectory(std::string_view relative) const {
  if (gReadOnlyFileSystem) return kHostWriteProtect;
  UniqueFd parent;
  std::string leaf;
  if (int32_t result = OpenParent(relative, parent, leaf)) return result;
  if (::mkdirat(parent.Get(), leaf.c_str(), 0777) != 0) return ErrorFromErrno(errno);
  return 0;
}

int32_t HostFolder::RenameNoReplace(std::string_view from, std::string_view to) const {
  if (gReadOnlyFileSystem) return kHostWriteProtect;
  UniqueFd fromParent, toParent;
  std::string fromLeaf, toLeaf;
  if (int32_t result = OpenParent(from, fromParent, fromLeaf)) return result;
  if (int32_t result = OpenParent(to, toParent, toLeaf)) return result;
  // RENAME_NOREPLACE fails with EEXIST when the target exists.
  if (::renameat2(fromParent.Get(), fromLeaf.c_str(), toParent.Get(), toLeaf.c_str(),
                  RENAME_NOREPLACE) == 0) {
    return 0;
  }
  // EINVAL or ENOSYS mean the file system lacks the flag. linkat also fails with EEXIST on an
  // existing target, so the fallback never replaces either.
  if (errno != EINVAL && errno != ENOSYS) return ErrorFromErrno(errno);
  // A file system without the flag: a hard link cannot replace either; folders stay where
  // they are rather than risk replacing something.
  struct stat status {};
  if (::fstatat(fromParent.Get(), fromLeaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return ErrorFromErrno(errno);
  }
  if (S_ISDIR(status.st_mode)) return kHostNotSupported;
  if (::linkat(fromParent.Get(), fromLeaf.c_str(), toParent.Get(), toLeaf.c_str(), 0) != 0) {
    return ErrorFromErrno(errno);
  }
  if (::unlinkat(fromParent.Get(), fromLeaf.c_str(), 0) != 0) return ErrorFromErrno(errno);
  return 0;
}

int32_t HostFolder::RenameReplace(std::string_view from, std::string_view to) const {
  if (gReadOnlyFileSystem) return kHostWriteProtect;
  UniqueFd fromParent, toParent;
  std::string fromLeaf, toLeaf;
  if (int32_t result = OpenParent(from, fromParent, fromLeaf)) return result;
  if (int32_t result = OpenParent(to, toParent, toLeaf)) return result;
  // renameat replaces the target in one step; CHostFile::InsertPrefix relies on this to swap in
  // its finished copy.
  if (::renameat(fromParent.Get(), fromLeaf.c_str(), toParent.Get(), toLeaf.c_str()) != 0) {
    return ErrorFromErrno(errno);
  }
  return 0;
}

int32_t HostFolder::Remove(std::string_view relative, bool directory) const {
  if (gReadOnlyFileSystem) return kHostWriteProtect;
  UniqueFd parent;
  std::string leaf;
  if (int32_t result = OpenParent(relative, parent, leaf)) return result;
  struct stat status {};
  if (::fstatat(parent.Get(), leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return ErrorFromErrno(errno);
  }
  // The kind asked for must match. A file removal also takes a symbolic link (the link itself, not
  // its target), but never a FIFO or device.
  if (directory != S_ISDIR(status.st_mode)) return kHostAccessDenied;
  if (!directory && !S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) return kHostAccessDenied;
  if (::unlinkat(parent.Get(), leaf.c_str(), directory ? AT_REMOVEDIR : 0) != 0) {
    // Some file systems answer EEXIST for a non-empty folder, others ENOTEMPTY; ENOTEMPTY goes
    // through ErrorFromErrno.
    if (errno == EEXIST) return kHostDirectoryNotEmpty;
    return ErrorFromErrno(errno);
  }
  return 0;
}

int32_t HostFolder::List(std::string_view relative, std::vector<HostFolderEntry>& out) const {
  out.clear();
  UniqueFd fd;
  if (int32_t result = OpenDirectory(relative, fd)) return result;
  DIR* directory = ::fdopendir(fd.Get());
  if (directory == nullptr) return HostErrorFromErrno(errno);
  // fdopendir now owns the descriptor; releasing it stops UniqueFd closing it a second time.
  const int directoryFd = fd.Release();  // closedir closes it
  for (;;) {
    // Cleared before each readdir: a null result with errno still 0 is the end, anything else is a
    // read error.
    errno = 0;
    const dirent* entry = ::readdir(directory);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (!IsPlainName(name)) continue;
    HostFolderEntry item;
    item.name = std::string(name);
    // An entry removed between readdir and fstatat is skipped.
    if (::fstatat(directoryFd, entry->d_name, &item.status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(item.status.st_mode)) {
      // Listed only when it leads to a file or folder inside the attached folder.
      if (Stat(JoinRelative(relative, name), item.status) != 0) continue;
    }
    if (!IsRegularOrDirectory(item.status)) continue;
    out.push_back(std::move(item));
  }
  // Taken before closedir, which may change errno.
  const int readError = errno;
  ::closedir(directory);
  return readError ? HostErrorFromErrno(readError) : 0;
}

// Names only, with no stat, so links, FIFOs and devices are included here, unlike in List.
int32_t HostFolder::ListNames(std::string_view relative, std::vector<std::string>& out) const {
  out.clear();
  UniqueFd fd;
  if (int32_t result = OpenDirectory(relative, fd)) return result;
  DIR* directory = ::fdopendir(fd.Get());
  if (directory == nullptr) return HostErrorFromErrno(errno);
  fd.Release();  // closedir closes it
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(directory);
    if (entry == nullptr) break;
    if (IsPlainName(entry->d_name)) out.emplace_back(entry->d_name);
  }
  const int readError = errno;
  ::closedir(directory);
  return readError ? HostErrorFromErrno(readError) : 0;
}

// Read-only, so a folder entry opens as well as a file.
int32_t HostFolder::OpenEntry(std::string_view folder, const std::string& name, UniqueFd& out) const {
  return Open(JoinRelative(folder, name), HostOpen::kReadOnly, out);
}

}  // namespace tarvel

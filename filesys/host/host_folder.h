#pragma once
// Access to the files of one host folder attached to a drive, such that nothing a QL program
// names can reach outside it.
//
// Every path is opened relative to a descriptor of the folder: with openat2 and
// RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS where the kernel has it (symbolic links inside the
// folder keep working, links that lead out of it fail), else component by component with
// O_NOFOLLOW (no symbolic link is followed at all). Only regular files and folders are ever
// opened: a FIFO, socket or device in the folder is refused, checked first without opening it
// for reading and writing and then again on the opened descriptor, which is opened
// non-blocking so that a file swapped in between cannot hang the emulation either.
// Creating a folder and renaming never replace what is already there.
//
// Results are the program's host error numbers (support/errors.h): 0 or a positive code.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

// An owned file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// The host calls that change file contents. Drives write through this seam so that tests can
// make a write fail (disk full, read-only medium) at a chosen point; the real one is POSIX.
class IHostWrites {
 public:
  virtual ~IHostWrites() = default;
  virtual ssize_t Pwrite(int fd, const void* data, std::size_t count, off_t offset) = 0;
  virtual int Ftruncate(int fd, off_t length) = 0;
  virtual int Fsync(int fd) = 0;
};

IHostWrites& PosixHostWrites();

// Writes all count bytes at offset. A short write is an error: the result is the host error
// of the failing call, or "write fault" when the host wrote nothing without saying why.
// `written` counts the bytes that did reach the file.
int32_t WriteAllAt(IHostWrites& writes, int fd, const void* data, std::size_t count, off_t offset,
                   std::size_t& written);

// Reads up to count bytes at offset, stopping early only at the end of the file.
int32_t ReadAllAt(int fd, void* data, std::size_t count, off_t offset, std::size_t& got);

// Opening modes for HostFolder::Open.
enum class HostOpen {
  kReadOnly,
  kReadWrite,
  kReadWriteCreate,     // open or create
  kReadWriteCreateNew,  // create; "file exists" when present
};

// One entry of a folder listing.
struct HostFolderEntry {
  std::string name;
  // Of the entry itself, or of the file a symbolic link inside the folder leads to.
  struct stat status {};
};

class HostFolder {
 public:
  // Opens the folder at rootPath. The result is 0, or the host error (path not found when it
  // is not a folder).
  int32_t Attach(const std::string& rootPath);
  bool Attached() const { return root_.Valid(); }
  // Checks that the attached path still leads to a folder and follows it if it was replaced.
  // Non-zero when it no longer exists.
  int32_t Refresh();
  const std::string& RootPath() const { return rootPath_; }
  int RootFd() const { return root_.Get(); }

  // A relative path is a list of names separated by '/'; the empty path is the folder itself.
  // Empty names, "." and ".." are refused (invalid name): the drive never produces them.
  static bool IsValidRelativePath(std::string_view relative);

  // Opens a regular file (or, read-only, a folder). Refuses other kinds of file with "access
  // denied". `status` receives the opened file's status when not null.
  int32_t Open(std::string_view relative, HostOpen mode, UniqueFd& out,
               struct stat* status = nullptr) const;
  // Opens a folder for listing.
  int32_t OpenDirectory(std::string_view relative, UniqueFd& out) const;
  // Status of what the path leads to (symbolic links inside the folder followed).
  int32_t Stat(std::string_view relative, struct stat& status) const;
  // Creates a folder; "already exists" when the name is taken.
  int32_t MakeDirectory(std::string_view relative) const;
  // Moves a file or folder to a name that must not exist yet ("already exists").
  int32_t RenameNoReplace(std::string_view from, std::string_view to) const;
  // Moves `from` over `to`, replacing it: only for a file's own rewritten copy.
  int32_t RenameReplace(std::string_view from, std::string_view to) const;
  // Removes a file, or an empty folder ("directory not empty" otherwise).
  int32_t Remove(std::string_view relative, bool directory) const;
  // The entries of a folder except "." and "..": regular files and folders only, symbolic
  // links only when they lead to one inside the attached folder.
  int32_t List(std::string_view relative, std::vector<HostFolderEntry>& out) const;
  // The names in a folder except "." and "..", unchecked and unsorted: for finding a name
  // case-blind, where the name found is then opened through the checks above.
  int32_t ListNames(std::string_view relative, std::vector<std::string>& out) const;
  // Opens an entry of a listing for reading its first bytes.
  int32_t OpenEntry(std::string_view folder, const std::string& name, UniqueFd& out) const;

  // Tests: resolve names by walking the path component by component even when the kernel
  // offers openat2.
  static void ForceComponentWalk(bool on);
  // Tests: behave as on a read-only file system (every open for writing, new folder, rename
  // and removal fails with EROFS).
  static void SimulateReadOnlyFileSystem(bool on);

 private:
  // Opens the path with the given open flags, never leaving the folder.
  int32_t OpenBeneath(std::string_view relative, int flags, mode_t mode, UniqueFd& out) const;
  // Opens the folder holding the last name of the path; `leaf` receives that name.
  int32_t OpenParent(std::string_view relative, UniqueFd& parent, std::string& leaf) const;

  std::string rootPath_;
  UniqueFd root_;
  dev_t rootDevice_ = 0;
  ino_t rootInode_ = 0;
};

// Joins a folder's relative path and a name.
std::string JoinRelative(std::string_view folder, std::string_view name);

}  // namespace tarvel

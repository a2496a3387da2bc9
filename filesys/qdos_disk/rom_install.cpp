/*
 * Copies a QL ROM image from a QDOS disk into a host folder. InstallRomFromDisk checks the medium
 * and walks the root directory from entry 1, taking the first file whose name holds "rom" and
 * whose length is a ROM size. It reads the file's bytes after its header copy and hands them to
 * WriteWhole, which writes a temporary file, syncs it and renames it over the target.
 */
#include "filesys/qdos_disk/rom_install.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "filesys/block/block_file_drive.h"
#include "support/byte_order.h"
#include "support/errors.h"

namespace tarvel {

namespace {

bool IsRomLength(uint32_t length) {
  // Only these exact sizes are accepted: for example, 49152 passes and 49153 does not.
  return length == 16384 || length == 32768 || length == 49152 || length == 65536;
}

bool NamesRom(const std::string& name) {
  // The loop bound keeps names shorter than 3 characters out without underflow. OR-ing with 0x20
  // folds only the upper-case letter onto its lower-case form here, so "js_ROM" matches at index
  // 3.
  for (size_t i = 0; i + 3 <= name.size(); ++i) {
    if ((name[i] | 0x20) == 'r' && (name[i + 1] | 0x20) == 'o' && (name[i + 2] | 0x20) == 'm') return true;
  }
  return false;
}

// A QDOS name as a host file name: one path component of printable characters.
std::string HostFileName(const std::string& name) {
  std::string host;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    // Control characters, bytes from 0x7F up and both slashes become '_'; for example, "js/rom"
    // gives "js_rom".
    host += (u < 0x20 || u >= 0x7F || c == '/' || c == '\\') ? '_' : c;
  }
  // A bare "." or ".." would name a directory rather than a file.
  if (host == "." || host == "..") host = "_" + host;
  return host;
}

int32_t WriteWhole(const std::filesystem::path& path, const std::vector<uint8_t>& data) {
  // The temporary file sits beside the target, so the rename replaces it within one directory.
  const std::string temporary = path.string() + ".installing";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return HostErrorFromErrno(errno);
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      // An interrupted write is retried; any other error removes the partial temporary file.
      if (errno == EINTR) continue;
      const int32_t error = HostErrorFromErrno(errno);
      ::close(fd);
      ::unlink(temporary.c_str());
      return error;
    }
    done += static_cast<size_t>(n);
  }
  // The data is synced before the rename, so the target is either the old file or the complete new
  // one. Any failure here removes the temporary file.
  if (::fsync(fd) != 0 || ::close(fd) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int32_t error = HostErrorFromErrno(errno);
    ::unlink(temporary.c_str());
    return error;
  }
  return 0;
}

}  // namespace

int32_t InstallRomFromDisk(CBlockFileDrive& drive, const std::string& folder, std::string& installedPath) {
  if (const int32_t result = drive.CheckMedium(); result != 0) return result;
  if (!drive.IsReady()) return drive.NotReadyResult();
  const EntryPlace root{};
  // The count is whole entries: the directory length divided by kEntryBytes.
  const uint32_t entries = drive.DirectoryLength(kRootDirectory, root) / kEntryBytes;
  for (uint32_t index = 1; index < entries; ++index) {
    const EntryPlace place{kRootDirectory, index};
    DirectoryEntry entry{};
    if (const int32_t result = drive.ReadEntry(place, entry); result != 0) return result;
    if (CBlockFileDrive::IsEntryEmpty(entry) || entry[entry::kType] == entry::kDirectoryType) continue;
    // The stored name length is capped at kMaxName so the name never reads past its field.
    const uint32_t nameLength = std::min<uint32_t>(LoadBig16(entry.data() + entry::kNameLength), entry::kMaxName);
    const std::string name(reinterpret_cast<const char*>(entry.data() + entry::kName), nameLength);
    const uint32_t length = drive.GetFileLength(place);
    // The first entry passing both tests is installed, and the scan stops there.
    if (!NamesRom(name) || !IsRomLength(length)) continue;
    const uint16_t file = drive.FileOfEntry(entry, place);
    std::vector<uint8_t> data(length);
    // The file's bytes follow the copy of its header.
    if (const int32_t result = drive.ReadBytes(file, kEntryBytes, data.data(), length); result != 0) return result;
    std::error_code error;
    // create_directories succeeds quietly when the folder already exists.
    std::filesystem::create_directories(folder, error);
    if (error) return HostErrorFromErrno(error.value());
    const std::filesystem::path path = std::filesystem::path(folder) / HostFileName(name);
    if (const int32_t result = WriteWhole(path, data); result != 0) return result;
    installedPath = path.string();
    return 0;
  }
  return kHostFileNotFound;
}

}  // namespace tarvel

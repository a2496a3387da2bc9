#include "filesys/host/host_file.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <chrono>
#include <memory>
#include <new>

#include "filesys/qdos_header.h"
#include "filesys/qdos_names.h"
#include "machine/state/state_archive.h"

namespace tarvel {
namespace {

uint64_t SteadySeconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

uint64_t (*gClock)() = SteadySeconds;

// A closed host file stays known to the table this long, so that a quick reopen is cheap.
constexpr uint64_t kKeepClosedSeconds = 121;

// The temporary file a header insertion writes: a name no QL program is likely to use.
constexpr std::string_view kInsertTempName = "QTemp_~!]AAAaaa";
// Copy buffer of a header insertion: twice the file, within these bounds.
constexpr size_t kInsertBufferMax = 200000;
constexpr size_t kInsertBufferMin = 1000;

// The next temporary name: the last character that can still grow does.
bool NextTempName(std::string& name) {
  for (size_t i = name.size(); i-- > 0;) {
    if (name[i] < 'z') {
      ++name[i];
      return true;
    }
  }
  return false;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

std::string LeafOf(const std::string& relative) {
  const size_t slash = relative.rfind('/');
  return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

}  // namespace

void CHostFile::SetClock(uint64_t (*seconds)()) { gClock = seconds ? seconds : SteadySeconds; }

CHostFile::CHostFile(int slot, std::shared_ptr<HostDriveShared> drive) : CFileStream(slot), drive_(std::move(drive)) {}

std::string CHostFile::HostPath() const { return drive_->folder.RootPath() + relative_; }

std::string CHostFile::FolderPath() const {
  const size_t slash = relative_.rfind('/');
  return slash == std::string::npos ? std::string() : relative_.substr(0, slash);
}

int32_t CHostFile::TakeLock(bool shared) {
  // QDOS channels hold a file exclusively unless they share it for reading: another channel
  // (in this or another emulator) asking for it meanwhile is told "in use".
  lockHeld_ = false;
  knownLength_.reset();
  readAhead_.clear();
  if (::flock(fd_.Get(), (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0) {
    lockHeld_ = true;
    return 0;
  }
  if (errno == EWOULDBLOCK) return kHostSharingViolation;
  return 0;  // a file system without locks: nothing to hold
}

void CHostFile::ReadHeader() {
  auto block = ReadHeaderBlock(fd_.Get());
  HasHeaderBlock = block.has_value();
  DataStart = block ? block->dataStart : 0;
  Position = DataStart;
}

int32_t CHostFile::OpenReadWrite(std::string_view relative, HostOpen mode, UniqueFd& fd) {
  int32_t result = drive_->folder.Open(relative, mode, fd);
  readOnlyReason_ = 0;
  if ((result == kHostAccessDenied || result == kHostWriteProtect) && mode != HostOpen::kReadWriteCreateNew) {
    // The host will not let us write (a protected file, a read-only file system): the channel
    // can still read an existing file, and its writes answer why they cannot be done.
    const int32_t reason = result;
    result = drive_->folder.Open(relative, HostOpen::kReadOnly, fd);
    if (result == 0) readOnlyReason_ = reason;
    if (result == kHostFileNotFound) result = reason;
  }
  return result;
}

int32_t CHostFile::OpenHost(std::string_view relative, HostOpen mode, bool lockShared) {
  UniqueFd fd;
  if (int32_t result = OpenReadWrite(relative, mode, fd)) return result;
  fd_ = std::move(fd);
  lockShared_ = lockShared;
  if (int32_t locked = TakeLock(lockShared)) {
    fd_.Reset();
    return locked;
  }
  relative_ = std::string(relative);
  IsDirectory = false;
  ReadHeader();
  HandleOpen = true;
  PendingResult = 0;
  return 0;
}

int32_t CHostFile::OpenListing(std::string_view folder, const std::vector<uint8_t>& content) {
  UniqueFd fd;
  if (int32_t result = CreateListingFile(fd)) return result;
  size_t written = 0;
  if (int32_t result = WriteAllAt(*drive_->writes, fd.Get(), content.data(), content.size(), 0, written)) {
    return result;
  }
  fd_ = std::move(fd);
  relative_ = std::string(folder);
  readOnlyReason_ = 0;
  lockHeld_ = false;
  knownLength_ = content.size();
  readAhead_.clear();
  IsDirectory = true;
  ReadOnly = true;
  HasHeaderBlock = false;
  DataStart = 0;
  Position = 0;
  HandleOpen = true;
  PendingResult = 0;
  return 0;
}

int32_t CHostFile::Reopen() {
  if (IsDirectory) return kHostFileNotFound;  // a listing lives only as long as its handle
  UniqueFd fd;
  if (int32_t result = OpenReadWrite(relative_, HostOpen::kReadWrite, fd)) return result;
  fd_ = std::move(fd);
  lockHeld_ = false;
  knownLength_.reset();
  readAhead_.clear();
  ReadHeader();
  HandleOpen = true;
  PendingResult = 0;
  return 0;
}

int32_t CHostFile::CloseHandle() {
  fd_.Reset();
  lockHeld_ = false;
  knownLength_.reset();
  // A closed file may be kept a while: it keeps no read-ahead block (clear() alone would keep
  // the block's memory for as long as the object lives).
  std::vector<uint8_t>().swap(readAhead_);
  HandleOpen = false;
  closedAt_ = gClock();
  return 0;
}

bool CHostFile::CanDiscard() {
  if (HandleOpen) return false;
  return IsDirectory || gClock() - closedAt_ >= kKeepClosedSeconds;
}

bool CHostFile::Release(uint32_t fileId, uint32_t flags) {
  (void)fileId, (void)flags;
  return false;
}

int32_t CHostFile::Seek(int64_t offset, bool relative) {
  uint64_t length = 0;
  if (int32_t result = GetLength(length)) return result;
  int64_t target = relative ? static_cast<int64_t>(Position) + offset : offset;
  target = std::clamp<int64_t>(target, 0, static_cast<int64_t>(length));
  Position = static_cast<uint64_t>(target);
  return 0;
}

int32_t CHostFile::Tell(uint64_t& position) {
  position = Position;
  return 0;
}

int32_t CHostFile::Truncate(uint64_t position) {
  if (IsDirectory) return kHostAccessDenied;
  if (readOnlyReason_) return readOnlyReason_;
  uint64_t length = 0;
  if (int32_t result = GetLength(length)) return result;
  if (position > length) return kHostHandleEof;
  readAhead_.clear();
  if (drive_->writes->Ftruncate(fd_.Get(), static_cast<off_t>(position)) != 0) {
    const int32_t error = LastHostError();
    knownLength_.reset();
    return error;
  }
  if (LengthIsOurs()) knownLength_ = position;
  return 0;
}

int32_t CHostFile::GetLength(uint64_t& length) {
  if (knownLength_ && LengthIsOurs()) {
    length = *knownLength_;
    return 0;
  }
  length = 0;
  struct stat status {};
  if (::fstat(fd_.Get(), &status) != 0) return LastHostError();
  length = static_cast<uint64_t>(status.st_size);
  if (LengthIsOurs()) knownLength_ = length;
  return 0;
}

int32_t CHostFile::Write(uint32_t& count, const uint8_t* buffer) {
  readAhead_.clear();
  if (IsDirectory || readOnlyReason_) {
    count = 0;
    return IsDirectory ? kHostAccessDenied : readOnlyReason_;
  }
  size_t written = 0;
  int32_t result = WriteAllAt(*drive_->writes, fd_.Get(), buffer, count, static_cast<off_t>(Position), written);
  Position += written;
  count = static_cast<uint32_t>(written);
  if (result != 0) {
    knownLength_.reset();
  } else if (knownLength_) {
    knownLength_ = std::max(*knownLength_, Position);
  }
  return result;
}

int32_t CHostFile::Read(uint32_t& count, uint8_t* buffer) {
  const uint32_t wanted = count;
  if (ReadsAreOurs() && wanted <= kReadAheadSize) {
    // Small reads (bytes, lines) come from a block read ahead: one host call per block.
    const uint64_t cacheEnd = readAheadStart_ + readAhead_.size();
    if (Position < readAheadStart_ || Position + wanted > cacheEnd) {
      readAhead_.resize(kReadAheadSize);
      size_t filled = 0;
      const int32_t result = ReadAllAt(fd_.Get(), readAhead_.data(), kReadAheadSize, static_cast<off_t>(Position), filled);
      readAhead_.resize(result == 0 ? filled : 0);
      readAheadStart_ = Position;
      if (result != 0) {
        count = 0;
        return result;
      }
    }
    const uint64_t available = readAheadStart_ + readAhead_.size() - Position;
    const uint32_t got = static_cast<uint32_t>(std::min<uint64_t>(wanted, available));
    std::memcpy(buffer, readAhead_.data() + (Position - readAheadStart_), got);
    Position += got;
    count = got;
    return got < wanted ? kHostHandleEof : 0;
  }
  size_t got = 0;
  int32_t result = ReadAllAt(fd_.Get(), buffer, wanted, static_cast<off_t>(Position), got);
  Position += got;
  count = static_cast<uint32_t>(got);
  if (result != 0) return result;
  return got < wanted ? kHostHandleEof : 0;
}

int32_t CHostFile::Flush() {
  if (IsDirectory) return 0;
  if (drive_->writes->Fsync(fd_.Get()) != 0) return LastHostError();
  return 0;
}

uint32_t CHostFile::GetDate() {
  struct stat status {};
  if (::fstat(fd_.Get(), &status) != 0) return 0;
  return QdosDateFromHostTime(status.st_mtim.tv_sec, static_cast<uint32_t>(status.st_mtim.tv_nsec));
}

int32_t CHostFile::GetSpace(uint64_t& total, uint64_t& free) {
  total = free = 0;
  struct statvfs volume {};
  // A listing lives in the temporary folder; the space that matters is the drive's.
  const int fd = IsDirectory ? drive_->folder.RootFd() : fd_.Get();
  if (::fstatvfs(fd, &volume) != 0) return LastHostError();
  const uint64_t unit = volume.f_frsize ? volume.f_frsize : volume.f_bsize;
  total = volume.f_blocks * unit;
  free = volume.f_bavail * unit;
  return 0;
}

int32_t CHostFile::InsertPrefix(const uint8_t* bytes, uint32_t count) {
  if (IsDirectory) return kHostAccessDenied;
  if (readOnlyReason_) return readOnlyReason_;
  struct stat status {};
  if (::fstat(fd_.Get(), &status) != 0) return LastHostError();
  const uint64_t length = static_cast<uint64_t>(status.st_size);

  // The new content goes to a fresh file beside the old one, which is replaced in one rename
  // only when the copy is complete: a failure or an interruption leaves the old file whole.
  const std::string folder = FolderPath();
  std::string tempName(kInsertTempName);
  std::string tempRelative;
  UniqueFd temp;
  for (;;) {
    tempRelative = JoinRelative(folder, tempName);
    int32_t result = drive_->folder.Open(tempRelative, HostOpen::kReadWriteCreateNew, temp);
    if (result == 0) break;
    if (result != kHostFileExists || !NextTempName(tempName)) return result;
  }
  auto fail = [&](int32_t result) {
    temp.Reset();
    drive_->folder.Remove(tempRelative, false);
    return result;
  };
  ::fchmod(temp.Get(), status.st_mode & 07777);

  size_t written = 0;
  if (int32_t result = WriteAllAt(*drive_->writes, temp.Get(), bytes, count, 0, written)) return fail(result);

  size_t bufferSize = static_cast<size_t>(std::clamp<uint64_t>(length * 2, kInsertBufferMin, kInsertBufferMax));
  std::unique_ptr<uint8_t[]> buffer;
  while (!buffer) {
    buffer.reset(new (std::nothrow) uint8_t[bufferSize]);
    if (!buffer) {
      bufferSize /= 2;
      if (bufferSize < kInsertBufferMin) return fail(ResultOutOfMemory);
    }
  }
  for (uint64_t offset = 0; offset < length;) {
    size_t got = 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(bufferSize, length - offset));
    if (int32_t result = ReadAllAt(fd_.Get(), buffer.get(), want, static_cast<off_t>(offset), got)) {
      return fail(result);
    }
    if (got != want) return fail(ResultReadError);
    if (int32_t result = WriteAllAt(*drive_->writes, temp.Get(), buffer.get(), got,
                                    static_cast<off_t>(count + offset), written)) {
      return fail(result);
    }
    offset += got;
  }
  if (drive_->writes->Fsync(temp.Get()) != 0) return fail(LastHostError());
  if (int32_t result = drive_->folder.RenameReplace(tempRelative, relative_)) return fail(result);

  fd_ = std::move(temp);
  TakeLock(lockShared_);
  knownLength_.reset();
  Position += count;
  return 0;
}

int32_t CHostFile::Rename(IDriveContext& context, uint32_t channel, std::string_view qdosName) {
  (void)channel;
  if (IsDirectory) return QdosBadParameter;
  const bool levelTwo = context.Subdirs() || context.SmsqRunning();
  HostNameResolution resolved = ResolveName(drive_->folder, qdosName, false, levelTwo);
  // A name that differs from the file's own only in letter case is the same file for QDOS:
  // the rename changes the case of the host name.
  const bool sameFile = resolved.result == 0 && resolved.relative == relative_ &&
                        resolved.givenRelative != relative_;
  if (resolved.result == 0 && !sameFile) return kHostAlreadyExists;
  if (resolved.result != 0 && resolved.result != kHostFileNotFound) return resolved.result;
  const std::string target = sameFile ? resolved.givenRelative : resolved.relative;
  if (int32_t result = drive_->folder.RenameNoReplace(relative_, target)) return result;
  relative_ = target;
  QdosName = std::string(qdosName.substr(0, std::min(qdosName.size(), kQdosNameMax)));
  return 0;
}

int32_t CHostFile::MakeDirectory(IDriveContext& context, uint32_t channel) {
  if (IsDirectory) return QdosBadParameter;
  uint64_t length = 0;
  if (int32_t result = GetLength(length)) return result;
  // Only a file without data becomes a folder: its content would be lost otherwise.
  if (length > DataStart) return kHostAlreadyExists;
  if (int32_t result = drive_->folder.Remove(relative_, false)) return result;
  CloseHandle();
  if (int32_t result = drive_->folder.MakeDirectory(relative_)) return result;

  // Files named like the new folder's entries move into it: new_a becomes new/a.
  const std::string parent = FolderPath();
  const std::string prefix = Lower(HostToQdosName(LeafOf(relative_))) + "_";
  std::vector<HostFolderEntry> entries;
  if (drive_->folder.List(parent, entries) == 0) {
    for (const HostFolderEntry& entry : entries) {
      const std::string qdos = HostToQdosName(entry.name);
      if (qdos.size() < prefix.size() || Lower(qdos.substr(0, prefix.size())) != prefix) continue;
      drive_->folder.RenameNoReplace(JoinRelative(parent, entry.name),
                                     JoinRelative(relative_, QdosToHostName(qdos.substr(prefix.size()))));
    }
  }

  std::string listingPrefix = context.ChannelName(channel);
  if (!listingPrefix.empty() && listingPrefix.back() != '_') listingPrefix += '_';
  std::vector<uint8_t> listing;
  if (int32_t result = BuildListing(drive_->folder, relative_, listingPrefix, true, listing)) return result;
  if (int32_t result = OpenListing(relative_, listing)) return result;
  context.BindFile(channel, context.ChannelLong(channel, channel::kFileId), Serial, listing.size());
  return 0;
}

// Kept in a machine state by name and position.
void CHostFile::StateIo(CStateArchive& ar) {
  ar.Io(relative_, 4096);
  ar.Io(Position);
  ar.Io(DataStart);
  ar.Io(HasHeaderBlock);
  ar.Io(ReadOnly);
  ar.Io(PendingResult);
  ar.Io(QdosName, 256);
  ar.Io(lockShared_);
  if (ar.Loading()) {
    // Opened again when the channel is next used.
    HandleOpen = false;
    IsDirectory = false;
    closedAt_ = gClock();
  }
}

}  // namespace tarvel

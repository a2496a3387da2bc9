#include "filesys/media/raw_tape_drive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "filesys/native_drivers.h"
#include "support/errors.h"
#include "support/log.h"

namespace tarvel {

// ---- The tape going round ----------------------------------------------------------------------

uint32_t CRawTapeTransport::HeadAt(uint64_t now) const {
  // Unsigned difference: the start may lie "before" cycle 0 when the tape was wound on.
  return static_cast<uint32_t>(((now - start_) / mdvraw::kCyclesPerPosition) % tape_.Length());
}

void CRawTapeTransport::Move(uint64_t now) {
  const uint32_t length = tape_.Length();
  if (length == 0) return;
  const uint32_t next = HeadAt(now);
  if (next == position_) return;
  if (mode_ & kModeErase) {
    // Every position that passed the head: the byte handed over lands on the first position of
    // its track (even for the first byte of a stream, then alternately), the rest is erased.
    for (uint32_t p = position_; p != next; p = (p + 1 == length) ? 0 : p + 1) {
      if ((mode_ & kModeWrite) && pending_ && (p & 1) == (written_ & 1)) {
        if (!writeLocked_) tape_.Record(p, pendingByte_);
        ++written_;
        pending_ = false;
      } else if (!writeLocked_) {
        tape_.Erase(p);
      }
    }
  }
  position_ = next;
  if (mode_ == kModeRead && !sync_) dataReady_ = true;
}

void CRawTapeTransport::MotorStart(uint64_t now) {
  start_ = now - uint64_t{position_} * mdvraw::kCyclesPerPosition;
  running_ = true;
  GapSearch(now, true);
}

void CRawTapeTransport::SearchPreamble() {
  // From two positions before the head (on an even position) once round the tape: a $FF after
  // at least six zero bytes. The first byte of the stream is then two positions on, and it can
  // be read once the head has passed both tracks' bytes of it.
  const uint32_t length = tape_.Length();
  const uint32_t from = ((position_ & ~1u) + length - 2) % length;
  uint32_t zeros = 0;
  for (uint32_t k = 0; k < length; ++k) {
    const uint32_t p = (from + k) % length;
    const uint8_t byte = tape_.Byte(p);
    if (byte == 0) {
      ++zeros;
    } else {
      if (byte == 0xFF && zeros >= 6) {
        sync_ = true;
        syncPosition_ = (p + 4) % length;
        return;
      }
      zeros = 0;
    }
  }
}

void CRawTapeTransport::WriteControl(uint64_t now, uint8_t mode) {
  if (tape_.Length() == 0) return;
  Move(now);
  const uint8_t previous = mode_;
  mode_ = mode;
  sync_ = false;
  if (mode == kModeRead) SearchPreamble();
  if ((previous ^ mode) & kModeErase) {
    if (mode & kModeErase) {
      armed_ = false;
    } else {
      GapSearch(now, true);
    }
  }
  // Outside write mode the transmit buffer reads as full: the driver cannot hand over a byte.
  pending_ = (mode & kModeWrite) == 0;
  dataReady_ = false;
  written_ = 0;
}

void CRawTapeTransport::WriteData(uint8_t value) {
  pendingByte_ = value;
  pending_ = true;
}

uint8_t CRawTapeTransport::ReadStatus(uint64_t now) {
  const uint32_t length = tape_.Length();
  if (length == 0) return kStatusGap;
  Move(now);
  const bool recorded = tape_.Recorded((position_ + length - 2) % length);
  if (sync_ && position_ == syncPosition_) {
    sync_ = false;
    dataReady_ = true;
  }
  uint8_t status = 0;
  if (!recorded) {
    status = kStatusGap;
  } else if (dataReady_) {
    status = kStatusDataReady;
  }
  if (pending_) status |= kStatusTransmitFull;
  return status;
}

uint8_t CRawTapeTransport::ReadData(uint64_t now, bool oddTrack) {
  const uint32_t length = tape_.Length();
  if (length == 0) return 0;
  dataReady_ = false;
  Move(now);
  uint32_t p;
  if (oddTrack) {
    p = ((position_ + length - 2) % length) | 1;
    // Only an image of odd length has a last position without its odd partner.
    if (p >= length) p = length - 1;
  } else {
    p = ((position_ + length - 1) % length) & ~1u;
  }
  return tape_.Byte(p);
}

void CRawTapeTransport::GapSearch(uint64_t now, bool fresh) {
  const uint32_t length = tape_.Length();
  if (length == 0) {
    armed_ = false;
    return;
  }
  if (fresh) searchPosition_ = position_;
  // Whole bitmap bytes, eight positions a step, once round the tape and one step more.
  const std::span<uint8_t> bitmap = tape_.Bitmap();
  uint64_t run = 0;
  bool anyRecorded = false;
  for (uint64_t step = 0; step * 8 < uint64_t{length} + 8; ++step) {
    const uint32_t p = static_cast<uint32_t>((searchPosition_ + step * 8) % length);
    if (bitmap[p / 8] == 0) {
      run += 8;
      continue;
    }
    anyRecorded = true;
    if (run >= kGapMinimum) {
      // The head is taken where it is now, which may be past the last register access.
      const int64_t ahead = (static_cast<int64_t>(p) - static_cast<int64_t>(run) + kGapEventDepth -
                             static_cast<int64_t>(HeadAt(now)));
      const int64_t positions = ((ahead % length) + length) % length;
      searchPosition_ = p;
      eventTime_ = now + static_cast<uint64_t>(positions) * mdvraw::kCyclesPerPosition;
      armed_ = true;
      return;
    }
    run = 0;
  }
  // A blank tape has one gap all round: a fresh search keeps the event it had (so a motor start
  // gives at most one event), a continued one finds none.
  armed_ = fresh && !anyRecorded;
}

bool CRawTapeTransport::GapDue(uint64_t now) {
  if (!armed_ || (mode_ & (kModeWrite | kModeErase)) || now < eventTime_) return false;
  GapSearch(now, false);
  return true;
}

std::optional<uint64_t> CRawTapeTransport::NextEvent() const {
  if (!armed_ || (mode_ & (kModeWrite | kModeErase))) return std::nullopt;
  return eventTime_;
}

// ---- The drive ---------------------------------------------------------------------------------

CRawTapeDrive::CRawTapeDrive(const std::string& path, int slot)
    : CDrive(DriveKind::MicrodriveImage, slot), path_(path) {}

CRawTapeDrive::~CRawTapeDrive() {
  if (map_) {
    if (WriteLock == 0) ::msync(map_, size_, MS_SYNC);
    ::munmap(map_, size_);
  }
  if (fd_ >= 0) ::close(fd_);
}

int32_t CRawTapeDrive::Open(const std::string& path, int slot, std::unique_ptr<CRawTapeDrive>& drive) {
  drive.reset();
  std::unique_ptr<CRawTapeDrive> opened(new CRawTapeDrive(path, slot));
  // A file without write permission is a write-protected tape, whoever runs us (the superuser
  // could open it for writing all the same).
  struct stat permissions {};
  const bool protectedFile = ::stat(path.c_str(), &permissions) == 0 &&
                             (permissions.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  int fd = protectedFile ? -1 : ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  bool readOnly = false;
  if (protectedFile || (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    readOnly = true;
  }
  if (fd < 0) return LastHostError();
  opened->fd_ = fd;
  // One writer at a time; a read-only tape may be read from several slots.
  if (::flock(fd, (readOnly ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) return LastHostError();
  struct stat info {};
  if (::fstat(fd, &info) != 0) return LastHostError();
  if (!S_ISREG(info.st_mode)) return kErrNotMicrodriveImage;
  opened->identity_ = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  if (info.st_size <= static_cast<off_t>(mdvraw::kHeaderLength)) {
    return info.st_size >= static_cast<off_t>(kMdvRawSignature.size()) ? kErrTruncatedMicrodriveImage
                                                                       : kErrNotMicrodriveImage;
  }
  opened->size_ = static_cast<std::size_t>(info.st_size);
  // A read-only file is mapped privately: the tape never writes, and nothing could reach the file.
  void* map = ::mmap(nullptr, opened->size_, PROT_READ | PROT_WRITE, readOnly ? MAP_PRIVATE : MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return LastHostError();
  opened->map_ = static_cast<uint8_t*>(map);
  RawTape tape;
  if (int32_t result = RawTape::Open(std::span<uint8_t>(opened->map_, opened->size_), tape)) return result;
  opened->WriteLock = readOnly ? kHostWriteProtect : 0;
  opened->transport_ = CRawTapeTransport(tape, readOnly);
  drive = std::move(opened);
  return 0;
}

// Without the ROM's microdrive driver nothing can read the tape.
int32_t CRawTapeDrive::OpenFile(IDriveContext&, uint32_t, bool, bool, bool, bool) { return QdosNotImplemented; }
int32_t CRawTapeDrive::DeleteFile(IDriveContext&, uint32_t) { return QdosNotImplemented; }
int32_t CRawTapeDrive::OpenDirectory(IDriveContext&, uint32_t) { return QdosNotImplemented; }
int32_t CRawTapeDrive::Format(IDriveContext&, MediumEntry&, uint32_t&, uint32_t&) { return ResultFormatRefused; }

int32_t CRawTapeDrive::FlushAll() {
  if (map_ && WriteLock == 0 && ::msync(map_, size_, MS_SYNC) != 0) return LastHostError();
  return 0;
}

std::string CRawTapeDrive::RecordedMediumName() const {
  const std::vector<RawTapeSector> sectors = FindRawTapeSectors(transport_.Tape());
  if (sectors.empty()) return "";
  const auto& header = sectors.front().record.header;
  std::string name(header.begin() + 2, header.begin() + 2 + kMediumNameLength);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

// ---- Mounting ----------------------------------------------------------------------------------

bool IsRawTapeImage(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char signature[8] = {};
  const bool matches = ::read(fd, signature, sizeof signature) == static_cast<ssize_t>(sizeof signature) &&
                       std::memcmp(signature, kMdvRawSignature.data(), sizeof signature) == 0;
  ::close(fd);
  return matches;
}

namespace {

// The slot holds this very file already: it gives it up first, so that the new mount can take
// the file's lock.
void ReleaseSameTape(CNativeDrivers& drivers, int slot, const std::string& path) {
  CDrive* current = drivers.Drive(slot);
  struct stat status {};
  if (!current || ::stat(path.c_str(), &status) != 0) return;
  const ImageFileIdentity identity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
  if (current->ImageIdentity() == identity) drivers.UnmountSlot(slot);
}

}  // namespace

int32_t MountRawTape(CNativeDrivers& drivers, int slot, const std::string& path) {
  LogLine("Mount %d MDVRAW %s", slot, path.c_str());
  if (slot < 0 || slot >= kDriveSlotCount) return kHostInvalidParameter;
  ReleaseSameTape(drivers, slot, path);
  std::unique_ptr<CRawTapeDrive> drive;
  int32_t result = CRawTapeDrive::Open(path, slot, drive);
  if (result == 0) {
    std::string name = drive->RecordedMediumName();
    if (name.empty()) name = std::filesystem::path(path).stem().string().substr(0, kMediumNameLength);
    if (drivers.MountDrive(slot, std::move(drive))) {
      drivers.SetMediumName(slot, name);
    } else {
      result = kHostSharingViolation;
    }
  }
  if (result != 0) LogLine("Error %X: %s", static_cast<uint32_t>(result), "MountMdvraw");
  return result;
}

int32_t CreateRawTape(CNativeDrivers& drivers, int slot, const std::string& path, double seconds) {
  LogLine("Create %d MDVRAW image %s", slot, path.c_str());
  if (slot < 0 || slot >= kDriveSlotCount) return kHostInvalidParameter;
  ReleaseSameTape(drivers, slot, path);
  const std::vector<uint8_t> image = CreateRawTapeImage(seconds);
  int32_t result = 0;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    result = LastHostError();
  } else {
    std::size_t done = 0;
    while (done < image.size()) {
      const ssize_t n = ::write(fd, image.data() + done, image.size() - done);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = ENOSPC;
        result = LastHostError();
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && result == 0) result = LastHostError();
  }
  if (result == 0) {
    result = MountRawTape(drivers, slot, path);
    if (result != 0) ::unlink(path.c_str());
  } else {
    LogLine("Error %X: %s", static_cast<uint32_t>(result), "CreateMdvraw");
  }
  return result;
}

}  // namespace tarvel

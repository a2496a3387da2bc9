#include "filesys/qdos_disk/host_floppy.h"

#include <fcntl.h>
#include <linux/fd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "support/errors.h"
#include "support/log.h"
#include "support/messages.h"

namespace tarvel {
namespace {

constexpr const char* kMismatchWarning =
    "Warning: QDOS disk type doesn't match media type recognized by the host system.\n"
    "(Tarvel will use the QDOS type.)";
constexpr const char* kFormatCaption = "Are you sure you want to format the disk?";
constexpr const char* kFormatQuestion =
    "WARNING: If you decide to proceed and format the floppy disk, all data on it will be lost! If you don't "
    "want to proceed, press Cancel.";
enum FormatButton { kFullFormat = 0, kFastFormat = 1, kCancelFormat = 2 };

// The floppy driver answers ENXIO when the drive holds no disk (or the disk was just changed):
// to the layers above that is a drive that is not ready.
int32_t DeviceError() { return errno == ENXIO ? kHostNotReady : LastHostError(); }

void ShowPathError(const char* what, int32_t error, const std::string& path) {
  char text[64];
  std::snprintf(text, sizeof text, "Error %d while %s ", error, what);
  ShowInfo(text + path);
}

void LogStepError(int32_t error, const char* step) { LogLine("Error %X: %s", static_cast<uint32_t>(error), step); }

int32_t TransferResult(ssize_t done) {
  if (done == static_cast<ssize_t>(kDiskSectorBytes)) return 0;
  if (done >= 0) errno = 0;  // short: a general failure
  return DeviceError();
}

// A regular file standing in for a drive holds the standard disk of its size.
struct StandInFormat {
  uint64_t bytes;
  int cylinders, heads, sectorsPerTrack;
};
constexpr StandInFormat kStandInFormats[] = {
    {368640, 40, 2, 9},
    {737280, 80, 2, 9},
    {1474560, 80, 2, 18},
    {2949120, 80, 2, 36},
};

}  // namespace

std::string CNativeFloppy::DefaultDevicePath(int hostDrive) { return "/dev/fd" + std::to_string(hostDrive); }

int32_t CNativeFloppy::Open(int hostDrive) {
  Close();
  hostDrive_ = hostDrive;
  openedPath_ = devicePath_.empty() ? DefaultDevicePath(hostDrive) : devicePath_;
  // Writes go straight to the disk: it may be taken out of the drive at any moment.
  int fd = ::open(openedPath_.c_str(), O_RDWR | O_EXCL | O_SYNC | O_CLOEXEC);
  if (fd < 0 && errno == EROFS) {
    // A write-protected disk can only be opened for reading; it is used read-only.
    fd = ::open(openedPath_.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    writeProtected_ = fd >= 0;
  }
  if (fd < 0) {
    const int32_t error = DeviceError();
    ShowPathError("opening", error, openedPath_);
    return error;
  }
  // O_EXCL only keeps the kernel's own users away; the lock keeps other programs (and a second
  // slot of ours) from the same drive.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int32_t error = LastHostError();
    ::close(fd);
    writeProtected_ = false;
    LogStepError(error, "Disk Lock");
    ShowPathError("locking", error, openedPath_);
    return error;
  }
  struct stat info {};
  isBlockDevice_ = ::fstat(fd, &info) == 0 && S_ISBLK(info.st_mode);
  fd_ = fd;
  return 0;
}

void CNativeFloppy::Close() {
  if (fd_ >= 0) ::close(fd_);  // releases the lock
  fd_ = -1;
  writeProtected_ = false;
}

int32_t CNativeFloppy::ReadSector(uint8_t* buffer, int cylinder, int sectorIndex, int head, uint64_t byteOffset) {
  (void)cylinder, (void)sectorIndex, (void)head;
  if (fd_ < 0) return kHostNotReady;
  return TransferResult(::pread(fd_, buffer, kDiskSectorBytes, static_cast<off_t>(byteOffset)));
}

int32_t CNativeFloppy::WriteSector(const uint8_t* buffer, int cylinder, int sectorIndex, int head,
                                   uint64_t byteOffset) {
  (void)cylinder, (void)sectorIndex, (void)head;
  if (fd_ < 0) return kHostNotReady;
  if (writeProtected_) return kHostWriteProtect;
  return TransferResult(::pwrite(fd_, buffer, kDiskSectorBytes, static_cast<off_t>(byteOffset)));
}

int32_t CNativeFloppy::QueryGeometry(Geometry& geometry) {
  int32_t error = 0;
  if (fd_ < 0) {
    error = kHostNotReady;
  } else if (isBlockDevice_) {
    floppy_struct parameters{};
    if (::ioctl(fd_, FDGETPRM, &parameters) != 0) {
      error = DeviceError();
    } else {
      geometry = {static_cast<int>(parameters.track), static_cast<int>(parameters.head),
                  static_cast<int>(parameters.sect), static_cast<int>(FD_SECTSIZE(&parameters))};
    }
  } else {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
      error = LastHostError();
    } else {
      geometry = {};
      for (const StandInFormat& format : kStandInFormats) {
        if (format.bytes == static_cast<uint64_t>(info.st_size)) {
          geometry = {format.cylinders, format.heads, format.sectorsPerTrack, static_cast<int>(kDiskSectorBytes)};
        }
      }
    }
  }
  // The driver knows no format for the disk in the drive.
  if (error == 0 && (geometry.cylinders <= 0 || geometry.heads <= 0 || geometry.sectorsPerTrack <= 0)) {
    error = kHostUnrecognizedMedia;
  }
  if (error != 0) LogStepError(error, "GetDiskGeometry");
  return error;
}

int32_t CNativeFloppy::CheckGeometry(int sectorsPerTrack, int cylinders, int sides, bool& mismatch,
                                     int& physicalSectorsPerCylinder) {
  mismatch = false;
  Geometry medium;
  if (const int32_t error = QueryGeometry(medium); error != 0) return error;
  // A single-sided disk in a double-sided drive still occupies every head of a cylinder.
  if (sides > 0 && sides < medium.heads) {
    physicalSectorsPerCylinder = physicalSectorsPerCylinder * medium.heads / sides;
    sides = medium.heads;
  }
  const int expectedCylinders = cylinders <= 40 ? 40 : 80;
  mismatch = medium.sectorsPerTrack != sectorsPerTrack || medium.cylinders != expectedCylinders ||
             medium.heads != sides || medium.bytesPerSector != static_cast<int>(kDiskSectorBytes);
  if (mismatch) ShowModalMessage(kMismatchWarning, MessageIcon::Warning);
  return 0;
}

int32_t CNativeFloppy::CheckDensity(Geometry& geometry, bool& isDoubleDensity) {
  if (const int32_t error = QueryGeometry(geometry); error != 0) return error;
  if (geometry.bytesPerSector != static_cast<int>(kDiskSectorBytes) || geometry.cylinders != 80 ||
      geometry.heads != 2 || (geometry.sectorsPerTrack != 9 && geometry.sectorsPerTrack != 18)) {
    return ResultDiskTypeIncompatible;
  }
  isDoubleDensity = geometry.sectorsPerTrack == 9;
  return 0;
}

int32_t CNativeFloppy::FormatMedium(bool& isDoubleDensity) {
  Geometry geometry;
  bool doubleDensity = false;
  if (const int32_t error = CheckDensity(geometry, doubleDensity); error != 0) return error;
  if (writeProtected_) return kHostWriteProtect;
  const int choice =
      ShowModalChoice(kFormatCaption, kFormatQuestion, {"Full Format", "Fast Format", "Cancel"}, kCancelFormat);
  if (choice != kFullFormat && choice != kFastFormat) return kErrUserCancelled;
  // The disk may have been changed while the question was up.
  if (const int32_t error = CheckDensity(geometry, doubleDensity); error != 0) return error;
  if (choice == kFullFormat) {
    LogLine("Formatting a QDOS floppy disk...");
    if (const int32_t error = WriteAllTracks(geometry); error != 0) return error;
  }
  isDoubleDensity = doubleDensity;
  return 0;
}

int32_t CNativeFloppy::WriteAllTracks(const Geometry& geometry) {
  if (!isBlockDevice_) {
    // The stand-in file: every track written with zeros.
    const size_t trackBytes = static_cast<size_t>(geometry.sectorsPerTrack) * kDiskSectorBytes;
    const std::vector<uint8_t> zeros(trackBytes, 0);
    for (int track = 0; track < geometry.cylinders * geometry.heads; ++track) {
      const ssize_t done = ::pwrite(fd_, zeros.data(), trackBytes, static_cast<off_t>(track) * trackBytes);
      if (done != static_cast<ssize_t>(trackBytes)) {
        if (done >= 0) errno = 0;
        return LastHostError();
      }
    }
    return 0;
  }
  // The driver lays down each track anew in the medium's current format.
  if (::ioctl(fd_, FDFMTBEG) != 0) return DeviceError();
  int32_t error = 0;
  for (int cylinder = 0; cylinder < geometry.cylinders && error == 0; ++cylinder) {
    for (int head = 0; head < geometry.heads && error == 0; ++head) {
      format_descr track{static_cast<unsigned>(hostDrive_), static_cast<unsigned>(head),
                         static_cast<unsigned>(cylinder)};
      if (::ioctl(fd_, FDFMTTRK, &track) != 0) error = DeviceError();
    }
    if (error == 0 && (cylinder + 1) % 10 == 0) {
      LogLine("Formatted %d of %d cylinders", cylinder + 1, geometry.cylinders);
    }
  }
  if (::ioctl(fd_, FDFMTEND) != 0 && error == 0) error = DeviceError();
  // Sectors of the old format may still be cached.
  ::ioctl(fd_, FDFLUSH);
  return error;
}

std::string CNativeFloppy::GetDescription() { return std::string("DISK_") + static_cast<char>('A' + hostDrive_); }

}  // namespace tarvel

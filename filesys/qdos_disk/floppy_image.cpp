#include "filesys/qdos_disk/floppy_image.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstring>

#include "support/errors.h"
#include "support/log.h"
#include "support/messages.h"

namespace tarvel {
namespace {

bool IsCompressedName(const std::string& path) {
  if (path.size() < 4) return false;
  const char* suffix = path.c_str() + path.size() - 4;
  return strcasecmp(suffix, ".zip") == 0 || strcasecmp(suffix, ".imz") == 0;
}

bool IsArchiveFloppySize(uint64_t size) {
  return size == kFloppyImageSingleSidedBytes || size == kFloppyImageDoubleDensityBytes ||
         size == kFloppyImageHighDensityBytes;
}

void ShowOpenError(int32_t error, const std::string& path) {
  char text[64];
  std::snprintf(text, sizeof text, "Error %d while opening ", error);
  ShowInfo(text + path);
}

void LogArchiveError() {
  LogLine("Error %X: %s", static_cast<uint32_t>(ResultArchiveReadError), "Error uncompressing");
}

// Opens (creating when missing) and takes the lock that marks an image as mounted writable:
// only one holder at a time, so an image is never written from two slots, nor replaced while
// mounted. -1 and errno on failure.
int OpenLocked(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Whole transfers only: a short one (end of file, a full disk) is a failure.
int32_t TransferResult(ssize_t done) {
  if (done == static_cast<ssize_t>(kDiskSectorBytes)) return 0;
  if (done >= 0) errno = 0;  // short: no errno of its own, LastHostError gives a general failure
  return LastHostError();
}

}  // namespace

int32_t OpenFloppyImage(const std::string& path, std::unique_ptr<CFloppyImage>& image) {
  image.reset();
  std::unique_ptr<CFloppyImage> opened(new CFloppyImage(path));
  const int32_t result = IsCompressedName(path) ? opened->OpenCompressed() : opened->OpenPlain();
  if (result == 0) image = std::move(opened);
  return result;
}

int32_t CFloppyImage::OpenPlain() {
  // A file without write permission is a write-protected disk to its owner, whoever runs us
  // (the superuser could open it for writing all the same).
  struct stat permissions {};
  if (::stat(path_.c_str(), &permissions) == 0 && S_ISREG(permissions.st_mode) &&
      (permissions.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    ShowOpenError(kHostAccessDenied, path_);
    return kHostAccessDenied;
  }
  // Others may still read the file; a second writable mount meets the lock.
  fd_ = OpenLocked(path_, O_RDWR);
  if (fd_ < 0) {
    const int32_t error = LastHostError();
    ShowOpenError(error, path_);
    return error;
  }
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return LastHostError();
  identity_ = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  size_ = static_cast<uint64_t>(info.st_size);
  if (!S_ISREG(info.st_mode) || size_ < kFloppyImageMinBytes || size_ > kFloppyImageMaxBytes) {
    LogLine("Incorrect floppy image size");
    ::close(fd_);
    fd_ = -1;
    return ResultDiskTypeIncompatible;
  }
  return 0;
}

int32_t CFloppyImage::OpenCompressed() {
  LogLine("Open compressed floppy image");
  compressed_ = true;
  int error = 0;
  zip_t* archive = zip_open(path_.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) {
    LogArchiveError();
    return ResultArchiveReadError;
  }
  const zip_int64_t entries = zip_get_num_entries(archive, 0);
  zip_int64_t chosen = -1;
  zip_stat_t member;
  for (zip_int64_t index = 0; index < entries && chosen < 0; ++index) {
    zip_stat_init(&member);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &member) != 0) {
      LogArchiveError();
      zip_discard(archive);
      return ResultArchiveReadError;
    }
    if ((member.valid & ZIP_STAT_SIZE) != 0 && IsArchiveFloppySize(member.size)) chosen = index;
  }
  if (chosen < 0) {
    LogLine("No floppy image found inside");
    zip_discard(archive);
    return kHostFileNotFound;
  }
  memberName_ = (member.valid & ZIP_STAT_NAME) != 0 ? member.name : "";
  memoryImage_.resize(member.size);
  zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(chosen), 0);
  const zip_int64_t read = file != nullptr ? zip_fread(file, memoryImage_.data(), memoryImage_.size()) : -1;
  if (file != nullptr) zip_fclose(file);
  zip_discard(archive);
  if (read != static_cast<zip_int64_t>(memoryImage_.size())) {
    memoryImage_.clear();
    return kHostFileNotFound;
  }
  size_ = memoryImage_.size();
  return 0;
}

CFloppyImage::~CFloppyImage() {
  if (fd_ >= 0) ::close(fd_);
}

int32_t CFloppyImage::ReadSector(uint8_t* buffer, int cylinder, int sectorIndex, int head, uint64_t byteOffset) {
  (void)cylinder, (void)sectorIndex, (void)head;
  if (!SectorInImage(byteOffset)) return kHostSectorNotFound;
  if (compressed_) {
    std::memcpy(buffer, memoryImage_.data() + byteOffset, kDiskSectorBytes);
    return 0;
  }
  return TransferResult(::pread(fd_, buffer, kDiskSectorBytes, static_cast<off_t>(byteOffset)));
}

int32_t CFloppyImage::WriteSector(const uint8_t* buffer, int cylinder, int sectorIndex, int head,
                                  uint64_t byteOffset) {
  (void)cylinder, (void)sectorIndex, (void)head;
  if (compressed_) return kHostWriteProtect;
  if (!SectorInImage(byteOffset)) return kHostSectorNotFound;
  return TransferResult(::pwrite(fd_, buffer, kDiskSectorBytes, static_cast<off_t>(byteOffset)));
}

int32_t CFloppyImage::FormatMedium(bool& isDoubleDensity) {
  if (compressed_) return kHostWriteProtect;
  // Too small for either QDOS format.
  if (size_ <= kFloppyImageSingleSidedBytes) return ResultWriteError;
  isDoubleDensity = size_ <= kFloppyImageDoubleDensityBytes;
  return 0;
}

int32_t CFloppyImage::CheckGeometry(int sectorsPerTrack, int cylinders, int sides, bool& mismatch,
                                    int& physicalSectorsPerCylinder) {
  const int64_t sectors = static_cast<int64_t>(size_ / kDiskSectorBytes);
  const int64_t t = sectorsPerTrack;
  const int64_t c = cylinders;
  const int64_t s = sides;
  mismatch = false;
  // The disk fills the image, or is a shorter disk at the start of a 40- or 80-cylinder image.
  if (sectors == t * c * s || (c < 40 && sectors == t * s * 40) || sectors == t * s * 80) return 0;
  // A single-sided disk in a double-sided image: each cylinder takes both sides' room.
  const int64_t half = sectors / 2;
  if (s == 1 && (half == t * c || (c < 40 && half == t * 40) || half == t * 80)) {
    physicalSectorsPerCylinder *= 2;
    return 0;
  }
  mismatch = true;
  return 0;
}

std::string CFloppyImage::GetDescription() { return "IMG:" + path_; }

std::optional<ImageFileIdentity> CFloppyImage::Identity() const {
  if (compressed_) return std::nullopt;
  return identity_;
}

int32_t CreateFloppyImageFile(const std::string& path, bool highDensity) {
  const off_t size = static_cast<off_t>(highDensity ? kFloppyImageHighDensityBytes : kFloppyImageDoubleDensityBytes);
  // Not truncated at open: a file mounted elsewhere is refused by its lock before it is touched.
  const int fd = OpenLocked(path, O_WRONLY | O_CREAT);
  if (fd < 0) return LastHostError();
  // Emptied first, so that the whole new size reads as zeros.
  if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, size) != 0) {
    const int32_t error = LastHostError();
    ::close(fd);
    return error;
  }
  if (::close(fd) != 0) return LastHostError();
  return 0;
}

}  // namespace tarvel

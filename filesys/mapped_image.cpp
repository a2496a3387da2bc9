/*
 * Opens an image file and maps the whole of it shared, so stores into the mapping reach the file.
 * Write access is tried only when some permission bit allows it, and it is dropped when open
 * refuses it or another holder has the exclusive lock. The caller keeps fd, data and size and
 * later hands the same three to CloseMappedImage.
 */
#include "filesys/mapped_image.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/errors.h"

namespace tarvel {

int32_t OpenMappedImage(const std::string& path, int32_t notRegular, MappedImage& image) {
  image = MappedImage{};
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return LastHostError();
  if (!S_ISREG(status.st_mode)) return notRegular;
  bool writable = (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
  int fd = -1;
  if (writable) {
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    // Only permission and read-only-medium refusals fall back to a read-only open; any other
    // failure leaves fd at -1 and is returned by the next check.
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) writable = false;
  }
  if (!writable) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return LastHostError();
  auto fail = [&](int32_t error) {
    ::close(fd);
    return error;
  };
  // When the exclusive lock is taken elsewhere, the descriptor stays open read-write, but the
  // mapping gets no PROT_WRITE and the image is reported read-only.
  if (writable && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    writable = false;
    image.lockedElsewhere = true;
  }
  // The shared lock's result is ignored: a read-only mount goes ahead even while another holder
  // writes.
  if (!writable) ::flock(fd, LOCK_SH | LOCK_NB);
  // Size and identity come from the opened descriptor, not the earlier stat, so a file swapped in
  // between is measured as it was opened.
  if (::fstat(fd, &status) != 0) return fail(LastHostError());
  image.size = static_cast<std::size_t>(status.st_size);
  // A zero-length mapping cannot be made, so an empty file stays unmapped with data null.
  if (image.size > 0) {
    void* mapped = ::mmap(nullptr, image.size, PROT_READ | (writable ? PROT_WRITE : 0), MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) return fail(LastHostError());
    image.data = static_cast<uint8_t*>(mapped);
  }
  image.fd = fd;
  image.writable = writable;
  image.identity = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
  return 0;
}

void CloseMappedImage(int& fd, uint8_t*& data, std::size_t size) {
  if (data != nullptr) ::munmap(data, size);
  data = nullptr;
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace tarvel

#pragma once
// An image file a drive keeps mapped into memory (microdrive cartridges, QXL.WIN files): opened
// for writing and locked exclusively when it may be, else read only. A file without write
// permission is read-only for every user, the superuser included, as a write-protect tab is;
// a file another holder writes (its lock is taken) is read only here.
#include <cstddef>
#include <cstdint>
#include <string>

#include "filesys/drive.h"

namespace tarvel {

struct MappedImage {
  int fd = -1;
  uint8_t* data = nullptr;  // null for an empty file
  std::size_t size = 0;
  bool writable = false;
  bool lockedElsewhere = false;  // read only because another holder has the write lock
  ImageFileIdentity identity;
};

// Opens and maps the file: 0, a host error, or `notRegular` when the path names something else
// than a regular file. Nothing stays open on failure.
int32_t OpenMappedImage(const std::string& path, int32_t notRegular, MappedImage& image);
// Unmaps and closes what OpenMappedImage opened (the lock goes with the descriptor); the
// pointer and descriptor are cleared.
void CloseMappedImage(int& fd, uint8_t*& data, std::size_t size);

}  // namespace tarvel

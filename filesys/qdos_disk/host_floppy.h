#pragma once
// A QDOS floppy in a real floppy drive of the host, read and written as the raw block device
// (/dev/fd0 for the first drive, /dev/fd1 for the second).
//
// The device is opened exclusively (O_EXCL keeps the kernel from mounting it meanwhile) and
// locked with flock, so no other program writes the disk under the QL. Sectors are addressed
// by their byte offset on the medium, which for a standard floppy is the same as in an image
// file. The disk's geometry comes from the floppy driver (FDGETPRM), and a full format writes
// every track anew through the driver's track-format requests.
//
// A regular file may stand in for the device (the path is settable): it then behaves as a disk
// of the standard geometry its size suggests, and a full format writes zeros over it.
#include <cstdint>
#include <string>

#include "filesys/qdos_disk/physical_disk.h"

namespace tarvel {

class CNativeFloppy final : public IPhysicalDisk {
 public:
  // `devicePath` empty: the host's floppy device of the drive given to Open.
  explicit CNativeFloppy(std::string devicePath = {}) : devicePath_(std::move(devicePath)) {}
  ~CNativeFloppy() override { Close(); }
  CNativeFloppy(const CNativeFloppy&) = delete;
  CNativeFloppy& operator=(const CNativeFloppy&) = delete;

  // "/dev/fd0" for host drive 0 (A), "/dev/fd1" for 1 (B).
  static std::string DefaultDevicePath(int hostDrive);

  int32_t Open(int hostDrive) override;
  void Close() override;
  int32_t ReadSector(uint8_t* buffer, int cylinder, int sectorIndex, int head, uint64_t byteOffset) override;
  int32_t WriteSector(const uint8_t* buffer, int cylinder, int sectorIndex, int head, uint64_t byteOffset) override;
  // Asks the user first ("Full Format", "Fast Format", "Cancel"); a full format writes every
  // track anew. kErrUserCancelled when cancelled.
  int32_t FormatMedium(bool& isDoubleDensity) override;
  // Compares the disk's geometry with the medium's; a mismatch is shown to the user and
  // answered with `mismatch` set (the disk layer then uses the disk read-only).
  int32_t CheckGeometry(int sectorsPerTrack, int cylinders, int sides, bool& mismatch,
                        int& physicalSectorsPerCylinder) override;
  // "DISK_A" or "DISK_B".
  std::string GetDescription() override;
  bool IsRemovable() const override { return true; }
  // The disk in the drive is write-protected.
  bool IsReadOnly() const override { return writeProtected_; }

  bool IsOpen() const { return fd_ >= 0; }

 private:
  struct Geometry {
    int cylinders = 0;
    int heads = 0;
    int sectorsPerTrack = 0;
    int bytesPerSector = 0;
  };
  int32_t QueryGeometry(Geometry& geometry);
  // The medium must be one a QDOS format fits: 80 cylinders, 2 heads, 9 or 18 sectors of 512.
  int32_t CheckDensity(Geometry& geometry, bool& isDoubleDensity);
  int32_t WriteAllTracks(const Geometry& geometry);

  std::string devicePath_;
  std::string openedPath_;
  int hostDrive_ = 0;
  int fd_ = -1;
  bool isBlockDevice_ = false;
  bool writeProtected_ = false;
};

}  // namespace tarvel

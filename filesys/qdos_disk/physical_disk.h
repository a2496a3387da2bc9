#pragma once
// The device under a QDOS disk: something that reads and writes 512-byte sectors.
//
// A QDOS floppy is read and written one sector at a time. The disk file system above works out
// where a logical sector lies (cylinder, head, sector index, and the byte offset it has in an
// image file) and asks the device; an image file uses the byte offset, a real drive the
// cylinder, head and sector. Results are host error numbers (support/errors.h) or the drive
// result codes of filesys/drive.h; 0 is success.
#include <cstdint>
#include <optional>
#include <string>

#include "filesys/drive.h"

namespace tarvel {

inline constexpr uint32_t kDiskSectorBytes = 512;

class IPhysicalDisk {
 public:
  virtual ~IPhysicalDisk() = default;

  // One 512-byte sector. `sectorIndex` is 0-based; `byteOffset` is the sector's place in an
  // image file of the disk.
  virtual int32_t ReadSector(uint8_t* buffer, int cylinder, int sectorIndex, int head, uint64_t byteOffset) = 0;
  virtual int32_t WriteSector(const uint8_t* buffer, int cylinder, int sectorIndex, int head,
                              uint64_t byteOffset) = 0;
  // Prepares the medium for a new QDOS format and tells its density (9 sectors per track:
  // double, 18: high). kErrUserCancelled when the user declined.
  virtual int32_t FormatMedium(bool& isDoubleDensity) = 0;
  virtual int32_t Reset() { return 0; }
  // Opens a host drive (0 = the first floppy drive, 1 = the second). Image devices are opened
  // when they are made and answer 0.
  virtual int32_t Open(int hostDrive) {
    (void)hostDrive;
    return 0;
  }
  virtual void Close() {}
  // Does a disk of this geometry fit the medium? `mismatch` tells it does not (the disk is then
  // used read-only); `physicalSectorsPerCylinder` may be changed for a single-sided disk kept
  // in a double-sided image. A non-zero result is a failure to find out.
  virtual int32_t CheckGeometry(int sectorsPerTrack, int cylinders, int sides, bool& mismatch,
                                int& physicalSectorsPerCylinder) {
    (void)sectorsPerTrack, (void)cylinders, (void)sides, (void)physicalSectorsPerCylinder;
    mismatch = false;
    return 0;
  }
  // What the slot holds, as the configuration names it ("IMG:/path/disk.img", "DISK_A").
  virtual std::string GetDescription() = 0;

  // A removable medium in a real drive: the disk may change under us.
  virtual bool IsRemovable() const { return false; }
  // Never written (a compressed image): the drive is write-protected from the start.
  virtual bool IsReadOnly() const { return false; }
  // The image file's identity, for devices that hold one.
  virtual std::optional<ImageFileIdentity> Identity() const { return std::nullopt; }

  // Milliseconds of the host's steady clock at the last sector read or write (the disk file
  // system sets it; write-back waits for an idle device).
  uint64_t LastAccessMs = 0;
};

}  // namespace tarvel

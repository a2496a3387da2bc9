#pragma once
// Putting QDOS disks into drive slots: floppy images, new images, host floppy drives.
//
// Results are 0, host error numbers or drive result codes; kErrUserCancelled is never
// reported. The window asks for files and names; these take them as given.
#include <cstdint>
#include <memory>
#include <string>

#include "filesys/qdos_disk/physical_disk.h"

namespace tarvel {

class CNativeDrivers;

// Builds a QDOS disk drive over the device for slot 0-7 and mounts it: the disk is read (or,
// with `format`, formatted first under `diskName`) and the slot takes it, its medium name
// the disk's. 0 or the reason it failed; the slot is unchanged then. With
// `allowUnformatted` a writable medium that holds no QDOS disk yet is mounted all the same,
// as a blank floppy sits in a drive: QDOS finds it a bad medium until FORMAT.
int32_t MountDisk(CNativeDrivers& drivers, int slot, std::unique_ptr<IPhysicalDisk> device, int hostFloppy,
                  bool format, const std::string& diskName, bool allowUnformatted = false);

// A floppy image file (plain, or the first image inside a ZIP) in slot 0-7. A blank image
// mounts unformatted, for FORMAT.
int32_t MountFloppyImage(CNativeDrivers& drivers, int slot, const std::string& path, bool format = false,
                         const std::string& diskName = "");

// A new blank image (720 KB, or 1.44 MB for high density), formatted under `diskName` and
// mounted in slot 0-7. A failed mount deletes the new file again.
int32_t CreateFloppyImage(CNativeDrivers& drivers, int slot, const std::string& path, bool highDensity,
                          const std::string& diskName);

// The disk in host floppy drive `hostDrive` (0 = A, 1 = B) in slot 0-7, which stays bound to
// the drive whatever happens; with `format` the disk is formatted first. Errors are shown
// when `report` is set.
int32_t MountHostFloppy(CNativeDrivers& drivers, int slot, int hostDrive, bool report, bool format,
                        const std::string& diskName, uint32_t& goodSectors, uint32_t& totalSectors);

// The device file of host floppy drive 0 or 1 ("/dev/fd0", "/dev/fd1" unless set otherwise).
void SetHostFloppyDevice(int hostDrive, const std::string& path);

// The default disk name for a new image file: its name without the extension, at most 10
// characters.
std::string DiskNameForImage(const std::string& path);

}  // namespace tarvel

#pragma once
// Putting QDOS disks into drive slots: floppy images, new images, host floppy drives.
#include <cstdint>
#include <memory>
#include <string>

#include "filesys/qdos_disk/physical_disk.h"

namespace tarvel {

class CNativeDrivers;

// Builds a QDOS disk drive over the device for slot 0-7 and mounts it: the disk is read (or,
// with `format`, formatted first under `diskName`) and the slot takes it, its medium name
// the disk's. 0 or the reason it failed; the slot is unchanged then.
int32_t MountDisk(CNativeDrivers& drivers, int slot, std::unique_ptr<IPhysicalDisk> device, int hostFloppy,
                  bool format, const std::string& diskName);

}  // namespace tarvel

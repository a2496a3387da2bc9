#include "filesys/qdos_disk/floppy_mount.h"

#include "filesys/native_drivers.h"
#include "filesys/qdos_disk/disk_drive.h"
#include "support/errors.h"
#include "support/log.h"

namespace tarvel {

int32_t MountDisk(CNativeDrivers& drivers, int slot, std::unique_ptr<IPhysicalDisk> device, int hostFloppy,
                  bool format, const std::string& diskName) {
  if (slot < 0 || slot >= kDriveSlotCount || !device) return kHostInvalidParameter;
  auto drive = std::make_unique<CDiskDrive>(slot, std::move(device), drivers.Sectors(), hostFloppy);
  int32_t result = 0;
  if (format) {
    uint32_t good = 0, total = 0;
    result = drive->FormatDisk(drivers.MakeMediumEntry(diskName), good, total);
  } else {
    result = drive->ReadMedium();
  }
  if (result != 0) return result;
  const std::string name = drive->MediumName();
  if (!drivers.MountDrive(slot, std::move(drive))) return kHostSharingViolation;
  drivers.SetMediumName(slot, name);
  return 0;
}

}  // namespace tarvel

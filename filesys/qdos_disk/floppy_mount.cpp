/*
 * Mounts QDOS disks into drive slots from floppy image files, newly created images or host floppy
 * drives. Each path builds an IPhysicalDisk and hands it to MountDisk, which wraps it in a
 * CDiskDrive, reads or formats the disk, and only then gives the drive to the drivers along with
 * its medium name. Host floppy device paths live in a two-entry table that SetHostFloppyDevice
 * fills and MountHostFloppy reads.
 */
#include "filesys/qdos_disk/floppy_mount.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>

#include "filesys/native_drivers.h"
#include "filesys/qdos_disk/disk_drive.h"
#include "filesys/qdos_disk/floppy_image.h"
#include "filesys/qdos_disk/host_floppy.h"
#include "support/errors.h"
#include "support/log.h"

namespace tarvel {
namespace {

// Indexed by host drive 0 or 1; an empty entry makes CNativeFloppy open its default device path.
std::array<std::string, 2> hostFloppyDevices;

}  // namespace

int32_t MountDisk(CNativeDrivers& drivers, int slot, std::unique_ptr<IPhysicalDisk> device, int hostFloppy,
                  bool format, const std::string& diskName, bool allowUnformatted) {
  // The slot and the device are checked before any drive is built, so a bad call leaves nothing
  // behind.
  if (slot < 0 || slot >= kDriveSlotCount || !device) return kHostInvalidParameter;
  auto drive = std::make_unique<CDiskDrive>(slot, std::move(device), drivers.Sectors(), hostFloppy);
  int32_t result = 0;
  if (format) {
    uint32_t good = 0, total = 0;
    // The good and total sector counts are dropped here, and the disk name is cut to
    // kMediumNameLength.
    result = drive->FormatDisk(drivers.MakeMediumEntry(diskName.substr(0, kMediumNameLength)), good, total);
  } else {
    result = drive->ReadMedium();
    // A medium without a QDOS disk is kept only when the caller allows it and the drive is not
    // write-locked; otherwise the read error stands.
    if (result == ResultNotQdosDisk && allowUnformatted && drive->WriteLock == 0) {
      LogLine("Slot %d holds no QDOS disk yet: FORMAT makes one", slot + 1);
      drive->KeepUnformatted();
      result = 0;
    }
  }
  // On failure the drive, and the device it owns, is destroyed here, so the slot keeps whatever it
  // held before.
  if (result != 0) return result;
  // The name is taken now because the drive is moved into MountDrive on the next line.
  const std::string name = drive->MediumName();
  if (!drivers.MountDrive(slot, std::move(drive))) return kHostSharingViolation;
  drivers.SetMediumName(slot, name);
  return 0;
}

int32_t MountFloppyImage(CNativeDrivers& drivers, int slot, const std::string& path, bool format,
                         const std::string& diskName) {
  LogLine("Mount %d floppy image %s", slot, path.c_str());
  ReleaseSlotHoldingImage(drivers, slot, path);
  std::unique_ptr<CFloppyImage> image;
  int32_t result = OpenFloppyImage(path, image);
  // -1 marks no host drive. A blank image may mount unformatted only when it is not being
  // formatted anyway.
  if (result == 0) result = MountDisk(drivers, slot, std::move(image), -1, format, diskName, !format);
  if (result != 0) LogLine("Error %X: %s", static_cast<uint32_t>(result), "Mount floppy image");
  return result;
}

int32_t CreateFloppyImage(CNativeDrivers& drivers, int slot, const std::string& path, bool highDensity,
                          const std::string& diskName) {
  LogLine("Create %d floppy image %s", slot, path.c_str());
  ReleaseSlotHoldingImage(drivers, slot, path);
  // If the file cannot be created there is nothing to clean up.
  if (int32_t result = CreateFloppyImageFile(path, highDensity)) return result;
  const int32_t result = MountFloppyImage(drivers, slot, path, true, diskName.substr(0, kMediumNameLength));
  // A new image that failed to format or mount is removed, so no half-made file remains.
  if (result != 0) ::unlink(path.c_str());
  return result;
}

int32_t MountHostFloppy(CNativeDrivers& drivers, int slot, int hostDrive, bool report, bool format,
                        const std::string& diskName, uint32_t& goodSectors, uint32_t& totalSectors) {
  if (slot < 0 || slot >= kDriveSlotCount || hostDrive < 0 || hostDrive > 1) return kHostInvalidParameter;
  LogLine("Mount %d floppy %c:", slot, static_cast<char>('A' + hostDrive));
  drivers.BindHostFloppy(slot, hostDrive);
  auto device = std::make_unique<CNativeFloppy>(hostFloppyDevices[static_cast<size_t>(hostDrive)]);
  int32_t result = device->Open(hostDrive);
  if (result == 0) {
    result = MountDisk(drivers, slot, std::move(device), hostDrive, format, diskName);
  }
  // The slot stays bound to the drive, mounted or not: the next use tries again.
  drivers.BindHostFloppy(slot, hostDrive);
  if (result == 0) {
    // Drive returns the slot's drive through a base type; when it is not a CDiskDrive the sector
    // counts are left as they were.
    if (auto* disk = dynamic_cast<CDiskDrive*>(drivers.Drive(slot))) {
      MediumInfo info;
      disk->GetMediumInfo(info);
      goodSectors = info.goodSectors;
      totalSectors = info.totalSectors;
    }
  } else if (report && result != kErrUserCancelled) {
    ReportError(result);
  }
  return result;
}

void SetHostFloppyDevice(int hostDrive, const std::string& path) {
  // Any other drive number is ignored.
  if (hostDrive == 0 || hostDrive == 1) hostFloppyDevices[static_cast<size_t>(hostDrive)] = path;
}

std::string DiskNameForImage(const std::string& path) {
  // For example, "/home/ql/Games.img" gives "Games"; a longer stem is cut to kMediumNameLength
  // characters.
  return std::filesystem::path(path).stem().string().substr(0, kMediumNameLength);
}

}  // namespace tarvel

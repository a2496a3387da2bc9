/*
 * Puts microdrive cartridge images into drive slots and creates new ones. MountMicrodriveImage
 * sends raw tape recordings to MountRawTape and everything else to MountMdvImage. MountMdvImage
 * opens a CMdvDrive on the file, hands it to the drivers for the slot, and sets the slot's medium
 * name from the cartridge. CreateMdvImage builds a formatted cartridge in memory, writes its bytes
 * over the file under an exclusive lock, and then mounts it through MountMdvImage.
 */
#include "filesys/media/mdv_mount.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "config/config.h"
#include "filesys/media/mdv_drive.h"
#include "filesys/media/mdv_image.h"
#include "filesys/media/raw_tape_drive.h"
#include "filesys/native_drivers.h"
#include "support/errors.h"
#include "support/log.h"

namespace tarvel {
namespace {

bool EndsWith(const std::string& path, const char* suffix) {
  const std::size_t length = std::strlen(suffix);
  // The size test comes first so the pointer stays inside the string; strcasecmp ignores case, so
  // "GAME.MDV" matches ".mdv".
  return path.size() >= length && strcasecmp(path.c_str() + path.size() - length, suffix) == 0;
}

// Writes all of `bytes` to the descriptor from its start and cuts the file there.
int32_t WriteWhole(int fd, const std::vector<uint8_t>& bytes) {
  // Truncating first means that when the new image is shorter than the old file, no old bytes
  // remain after it.
  if (::ftruncate(fd, 0) != 0) return LastHostError();
  std::size_t done = 0;
  while (done < bytes.size()) {
    // pwrite at offset `done` does not depend on the descriptor's file position, which ftruncate
    // leaves unchanged.
    const ssize_t written = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (written < 0) {
      if (errno == EINTR) continue;
      return LastHostError();
    }
    // A write of zero bytes would make no progress and loop forever, so it is reported as a write
    // fault.
    if (written == 0) return kHostWriteFault;
    done += static_cast<std::size_t>(written);
  }
  // Success is reported only after fsync has pushed the bytes to the disk.
  return ::fsync(fd) == 0 ? 0 : LastHostError();
}

}  // namespace

int32_t MountMicrodriveImage(CNativeDrivers& drivers, int slot, const std::string& path) {
  return IsRawTapeImage(path) ? MountRawTape(drivers, slot, path) : MountMdvImage(drivers, slot, path);
}

bool IsMdvImageName(const std::string& path) {
  return EndsWith(path, ".mdv") || EndsWith(path, ".mdi") || EndsWith(path, ".mdvraw");
}

int32_t MountMdvImage(CNativeDrivers& drivers, int slot, const std::string& path) {
  if (slot < 0 || slot >= kDriveSlotCount) return kHostInvalidParameter;
  LogLine("Mount %d MDV %s", slot, path.c_str());
  ReleaseSlotHoldingImage(drivers, slot, path);
  auto drive = std::make_unique<CMdvDrive>(slot);
  // "MdvImageDriver=QDOS": the ROM's own microdrive driver serves the cartridge.
  drive->SetServedByRomDriver(drivers.Config().MdvImageDriver);
  int32_t result = drive->Open(path);
  if (result == 0) {
    // The name is read before the drive is moved into MountDrive.
    const std::string name = drive->MediumName();
    if (drivers.MountDrive(slot, std::move(drive))) {
      drivers.SetMediumName(slot, name);
    } else {
      // The drivers refused the slot, so the mount fails with a sharing violation.
      result = kHostSharingViolation;
    }
  }
  if (result != 0) LogLine("Error %X: %s", static_cast<uint32_t>(result), "MdvMount");
  return result;
}

int32_t CreateMdvImage(CNativeDrivers& drivers, int slot, const std::string& path, const std::string& name,
                       int sectors) {
  if (slot < 0 || slot >= kDriveSlotCount) return kHostInvalidParameter;
  LogLine("Create %d MDV image %s", slot, path.c_str());
  // The name and sector count are checked before anything is built or any file is touched.
  if (sectors < kMdvCreateMinSectors || sectors > kMdvCreateMaxSectors) return kHostInvalidParameter;
  const std::string mediumName = name.substr(0, kMdvNameLength);
  const MediumEntry medium = drivers.MakeMediumEntry(mediumName);
  // The random number is bytes 12 and 13 of the medium entry, high byte first: $12 and $34 give
  // $1234.
  const auto random = static_cast<uint16_t>(medium[12] << 8 | medium[13]);
  MdvCartridge cartridge;
  // Only a ".mdi" suffix (any case) gives an MDI dump; any other name gets full MDV records, since
  // compact is passed as false.
  const MdvImageFormat format = EndsWith(path, ".mdi") ? MdvImageFormat::Mdi : MdvImageFormat::Mdv;
  if (int32_t result = CreateBlankCartridge(format, false, mediumName, sectors, random, cartridge)) return result;

  ReleaseSlotHoldingImage(drivers, slot, path);
  // The lock keeps us from replacing an image that another holder writes.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return LastHostError();
  // LOCK_NB makes flock fail at once when another holder has the lock, instead of waiting for it.
  int32_t result = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : LastHostError();
  if (result == 0) result = WriteWhole(fd, cartridge.Serialize());
  ::close(fd);
  if (result != 0) {
    LogLine("Error %X: %s", static_cast<uint32_t>(result), "CreateMdv");
    return result;
  }
  result = MountMdvImage(drivers, slot, path);
  // A mount that fails deletes the file that was just written.
  if (result != 0) ::unlink(path.c_str());
  return result;
}

}  // namespace tarvel

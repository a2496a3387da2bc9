#pragma once
// A QDOS floppy kept in a file on the host: a plain sector-by-sector image, or such an image
// inside a ZIP archive.
//
// A plain image is the disk's sectors in a row, 512 bytes each, in the order the disk file
// system computes from cylinder, side and sector; any size from 18 sectors up to a high-density
// disk is accepted, so that small hand-made images mount too. The file stays open, locked
// against a second writable mount, for as long as the device lives.
//
// A compressed image (".zip" or ".imz") is the first archive member of a standard floppy size
// (360, 720 or 1440 KB), unpacked into memory. Nothing is ever written back to the archive:
// the device is read-only from the start and every write answers "write protected".
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "filesys/qdos_disk/physical_disk.h"

namespace tarvel {

// Image sizes accepted at all, and the sizes a member of an archive must have.
inline constexpr uint64_t kFloppyImageMinBytes = 9216;
inline constexpr uint64_t kFloppyImageMaxBytes = 1474560;
inline constexpr uint64_t kFloppyImageSingleSidedBytes = 368640;  // 40 x 2 x 9 (or 80 x 1 x 9)
inline constexpr uint64_t kFloppyImageDoubleDensityBytes = 737280;  // 80 x 2 x 9: QL5A
inline constexpr uint64_t kFloppyImageHighDensityBytes = 1474560;   // 80 x 2 x 18: QL5B

class CFloppyImage final : public IPhysicalDisk {
 public:
  ~CFloppyImage() override;
  CFloppyImage(const CFloppyImage&) = delete;
  CFloppyImage& operator=(const CFloppyImage&) = delete;

  int32_t ReadSector(uint8_t* buffer, int cylinder, int sectorIndex, int head, uint64_t byteOffset) override;
  int32_t WriteSector(const uint8_t* buffer, int cylinder, int sectorIndex, int head, uint64_t byteOffset) override;
  // Nothing is written: the image's size decides the density (up to 720 KB double, above high).
  int32_t FormatMedium(bool& isDoubleDensity) override;
  int32_t CheckGeometry(int sectorsPerTrack, int cylinders, int sides, bool& mismatch,
                        int& physicalSectorsPerCylinder) override;
  // "IMG:" and the path, as the configuration names the slot.
  std::string GetDescription() override;
  bool IsReadOnly() const override { return compressed_; }
  // Device and inode of a plain image file; none for a compressed image, which is never
  // written and so may be mounted in several slots.
  std::optional<ImageFileIdentity> Identity() const override;

  uint64_t Size() const { return size_; }
  const std::string& Path() const { return path_; }
  // The archive member that holds the image (compressed images only).
  const std::string& MemberName() const { return memberName_; }

 private:
  explicit CFloppyImage(std::string path) : path_(std::move(path)) {}
  int32_t OpenPlain();
  int32_t OpenCompressed();
  bool SectorInImage(uint64_t byteOffset) const {
    return size_ >= kDiskSectorBytes && byteOffset <= size_ - kDiskSectorBytes;
  }

  friend int32_t OpenFloppyImage(const std::string& path, std::unique_ptr<CFloppyImage>& image);

  std::string path_;
  int fd_ = -1;
  bool compressed_ = false;
  std::vector<uint8_t> memoryImage_;  // compressed images only
  uint64_t size_ = 0;
  std::string memberName_;
  ImageFileIdentity identity_;
};

// Opens the image at `path` (compressed when the name ends in ".zip" or ".imz", any case).
// 0 and the device in `image`, or a host error (the file cannot be opened or locked; 2: no
// image inside an archive), ResultDiskTypeIncompatible (a plain image of an impossible size)
// or ResultArchiveReadError.
int32_t OpenFloppyImage(const std::string& path, std::unique_ptr<CFloppyImage>& image);

// Makes `path` an empty image of a double-density (737280 bytes) or high-density (1474560
// bytes) disk: every byte zero, no QDOS format yet. A file already there is replaced, unless
// it is mounted writable (locked): then the host error tells so and the file is untouched.
int32_t CreateFloppyImageFile(const std::string& path, bool highDensity);

}  // namespace tarvel

#pragma once
// The RAM disk: eight drives (RAM1_ ... RAM8_) whose files live in host memory until the
// emulated machine stops.
//
// A RAM drive is a block medium of 512-byte sectors without a map on the medium: the drive
// keeps, per sector, the link to the next sector of the same chain (-1 ends it) and, per file
// number, the first sector of the file's chain. Free sectors form one more chain, and so do
// free file numbers. File 0 is the root directory; its own slot (entry 0) holds the
// directory's length. Every other file starts with the 64-byte copy of its header, as on the
// other block media, and its entry records its number (+1) at $3A.
//
// A disk formatted with a size holds that many sectors (rounded up to 16) in one block and
// cannot grow: when its free chain runs dry, writing answers drive full. A disk formatted
// without a size starts with 16 sectors and takes 16 more whenever a file needs a sector and
// none is free. Sectors are cleared when a file takes them.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filesys/block/block_file.h"
#include "filesys/block/block_file_drive.h"

namespace tarvel {

class CRamDrive;

inline constexpr int kRamDriveCount = 8;
// A growing disk takes sectors in chunks of this many; a fixed size is rounded up to it.
inline constexpr uint32_t kRamChunkSectors = 16;
// A size above this counts as no size (a growing disk); no disk grows beyond it either, so a
// runaway program fills the disk rather than the host's memory.
inline constexpr uint32_t kRamMaxSectors = 524288;
// File numbers are channel words; 0xFFFF means none.
inline constexpr uint32_t kRamMaxFiles = 0xFFFF;

// Whoever keeps the RAM drives: a file asks it whether its drive still exists.
class IRamDrives {
 public:
  virtual ~IRamDrives() = default;
  // Drive 1-8, or null when it does not exist (now).
  virtual CRamDrive* RamDrive(int number) = 0;
};

class CRamDrive final : public CBlockFileDrive {
 public:
  // Drive `number` 1-8 (its slot is number - 1); `owner` may be null (a drive on its own).
  CRamDrive(int number, IRamDrives* owner = nullptr);

  // Frees everything and makes an empty disk: `sectors` > 0 a fixed disk of that many
  // sectors rounded up to 16, 0 a growing one. The root directory gets its first sector,
  // dated `qlTime`.
  int32_t FormatRam(uint32_t sectors, uint32_t qlTime);

  // ---- CDrive.
  // Formats a growing disk (FORMAT goes through the RAM disk's own driver, with a size).
  int32_t Format(IDriveContext& context, MediumEntry& medium, uint32_t& goodSectors, uint32_t& totalSectors) override;
  std::string GetDescription() override { return MediumName(); }
  int32_t FlushAll() override { return 0; }

  // ---- The block medium.
  int32_t GetFileSector(uint16_t file, uint32_t sectorIndex, uint8_t*& sector) override;
  int32_t AllocateFileSector(uint16_t file, uint32_t sectorIndex, uint8_t*& sector) override;
  void MarkDirty(uint8_t* sector) override { (void)sector; }
  int32_t SetFileSectors(uint16_t file, uint32_t count) override;
  // Returns the file's sectors and its number.
  int32_t FreeFileSectors(uint16_t file) override;
  bool FileHasSectors(uint16_t file) override;
  int32_t FlushFile(int32_t file) override {
    (void)file;
    return 0;
  }
  bool IsReady() override { return Formatted; }
  int32_t GetMediumInfo(MediumInfo& info) override;
  uint32_t GetDirectoryLength() override;
  void SetDirectoryLength(uint32_t length) override;
  // What a new file may still take: a growing disk can take sectors until its limit.
  uint32_t FreeSectors() override;
  std::unique_ptr<CBlockFile> CreateFileObject() override;

  // ---- File numbers come from their own free chain.
  uint16_t FileOfEntry(const DirectoryEntry& entry, const EntryPlace& place) override;
  bool IsUsableFileNumber(uint16_t file) override { return FileExists(file); }
  bool NumbersAreRootSlots() const override { return false; }
  // A number for a new file, which gets its first sector at once (a full disk fails here).
  int32_t NewFileNumber(uint16_t& file) override;

  // ---- State.
  int Number() const { return Slot + 1; }
  // "RAM" and the drive's digit.
  std::string MediumName() const;
  // Does the number name a file of this disk (the root directory included)?
  bool FileExists(uint16_t file) const;
  uint32_t UsedSectors() const { return usedSectors_; }
  // Sectors the disk holds now, used or free.
  uint32_t HeldSectors() const { return static_cast<uint32_t>(next_.size()); }
  // The sectors of the file's chain, in order.
  std::vector<uint32_t> FileChain(uint16_t file) const;
  IRamDrives* Owner() const { return owner_; }

  // The formatted size in sectors (a multiple of 16), 0 for a growing disk.
  uint32_t FixedSectors = 0;
  bool Formatted = false;

 private:
  static constexpr int32_t kEnd = -1;
  struct FileRecord {
    int32_t firstSector = kEnd;
    int32_t nextFree = kEnd;  // the free chain of numbers
    bool inUse = false;
  };
  uint8_t* SectorData(uint32_t sector);
  // Takes a sector from the free chain (growing the disk when it may), cleared and ended.
  int32_t TakeSector(uint32_t& sector);
  // Adds `count` new sectors to the free chain.
  void AddSectors(uint32_t count);
  // Returns the chain that starts at `sector` to the free chain.
  void FreeChain(int32_t sector);
  // The sector `index` steps along the file's chain, or kEnd.
  int32_t Walk(uint16_t file, uint32_t index);

  IRamDrives* owner_;
  // Fixed disks keep their sectors in one block, growing ones in chunks of 16.
  std::unique_ptr<uint8_t[]> block_;
  std::vector<std::unique_ptr<uint8_t[]>> chunks_;
  std::vector<int32_t> next_;  // per sector: the next sector of its chain
  int32_t freeSector_ = kEnd;
  uint32_t usedSectors_ = 0;
  std::vector<FileRecord> files_;
  int32_t freeFile_ = kEnd;
  // The last place a chain was walked to, so that reading or writing a file in order does
  // not walk its chain from the start for every sector.
  struct Cursor {
    int32_t file = -1;
    uint32_t index = 0;
    int32_t sector = kEnd;
  } cursor_;
};

// An open file (or directory) of a RAM drive. It fails with ResultAssertion once its drive
// no longer exists.
class CRamFile final : public CBlockFile {
 public:
  CRamFile(CRamDrive& drive, IRamDrives* owner) : CBlockFile(drive, drive.Slot), number_(drive.Number()), owner_(owner) {}
  int32_t CheckDrive(IDriveContext& context) override;
  int Number() const { return number_; }

 private:
  int number_;
  IRamDrives* owner_;
};

}  // namespace tarvel

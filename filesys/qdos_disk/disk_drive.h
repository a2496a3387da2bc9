#pragma once
// A QDOS floppy disk (QL5A, 720 KB, or QL5B, 1.44 MB) in a drive slot.
//
// Sector 0 opens the map: the disk's geometry, its name and counts, the table that spreads a
// cylinder's logical sectors over its two sides, and then one 3-byte entry per block of three
// sectors saying which file (and which block of it) the block holds. The map stays in the
// shared sector cache while the disk is mounted; file sectors come and go there. Changed
// sectors are written back lazily (see WriteBack) and always on flush, close and unmount.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "filesys/block/block_file_drive.h"
#include "filesys/qdos_disk/physical_disk.h"
#include "filesys/qdos_disk/sector_pool.h"

namespace tarvel {

// Offsets in sector 0.
namespace disk_header {
inline constexpr uint32_t kId = 0x00;                 // "QL5A" / "QL5B"
inline constexpr uint32_t kName = 0x04;               // 10 characters
inline constexpr uint32_t kRandom = 0x0E;             // word
inline constexpr uint32_t kUpdateCount = 0x10;        // long
inline constexpr uint32_t kFreeSectors = 0x14;        // word
inline constexpr uint32_t kGoodSectors = 0x16;        // word
inline constexpr uint32_t kTotalSectors = 0x18;       // word
inline constexpr uint32_t kSectorsPerTrack = 0x1A;    // word
inline constexpr uint32_t kSectorsPerCylinder = 0x1C; // word
inline constexpr uint32_t kCylinders = 0x1E;          // word
inline constexpr uint32_t kSectorsPerBlock = 0x20;    // word
inline constexpr uint32_t kDirectorySectors = 0x22;   // word: (length - 1) / 512
inline constexpr uint32_t kDirectoryBytes = 0x24;     // word: (length - 1) % 512 + 1
inline constexpr uint32_t kSkew = 0x26;               // word
inline constexpr uint32_t kSectorTable = 0x28;        // 36 bytes
inline constexpr uint32_t kSpare = 0x4C;              // 20 bytes of $FF
inline constexpr uint32_t kMap = 0x60;
inline constexpr uint32_t kSectorTableLength = 36;
}  // namespace disk_header

// The two standard sector tables: per logical sector of a cylinder, bit 7 the side and bits
// 0-6 the sector index.
extern const std::array<uint8_t, disk_header::kSectorTableLength> kSectorTableQl5a;
extern const std::array<uint8_t, disk_header::kSectorTableLength> kSectorTableQl5b;

// Where a logical sector lies.
struct PhysicalSector {
  int cylinder = 0;
  int side = 0;
  int sectorIndex = 0;  // 0-based
  uint64_t byteOffset = 0;
};

class CDiskDrive : public CBlockFileDrive, private CSectorPool::IOwner {
 public:
  // `hostFloppy` is the host drive the device reads (-1 for an image).
  CDiskDrive(int slot, std::unique_ptr<IPhysicalDisk> device, CSectorPool& pool, int hostFloppy = -1);
  ~CDiskDrive() override;

  // Reads sector 0 and the map and checks the disk's geometry; 0 or the reason it cannot be
  // used. A disk that does not fit its medium is mounted read-only after a warning.
  int32_t ReadMedium();
  // Writes a new, empty QDOS disk onto the device: its density decides QL5A or QL5B. Good
  // and total sectors are returned.
  int32_t FormatDisk(const MediumEntry& medium, uint32_t& goodSectors, uint32_t& totalSectors);

  // ---- CDrive.
  int32_t Format(IDriveContext& context, MediumEntry& medium, uint32_t& goodSectors, uint32_t& totalSectors) override;
  std::string GetDescription() override { return device_->GetDescription(); }
  std::optional<ImageFileIdentity> ImageIdentity() override { return device_->Identity(); }
  int32_t FlushAll() override;
  void WriteBack(uint64_t nowMs) override;

  // ---- The block medium.
  int32_t GetFileSector(uint16_t file, uint32_t sectorIndex, uint8_t*& sector) override;
  int32_t AllocateFileSector(uint16_t file, uint32_t sectorIndex, uint8_t*& sector) override;
  void MarkDirty(uint8_t* sector) override;
  int32_t SetFileSectors(uint16_t file, uint32_t count) override;
  int32_t FreeFileSectors(uint16_t file) override;
  bool FileHasSectors(uint16_t file) override;
  int32_t FlushFile(int32_t file) override;
  bool IsReady() override { return mapFirst_ >= 0; }
  // An unformatted disk (a blank image) is bad medium to QDOS until FORMAT makes it a disk.
  int32_t NotReadyResult() override { return unformatted_ ? QdosBadMedium : ResultNoCache; }
  // Keeps a disk that ReadMedium found not to be a QDOS disk, for FORMAT.
  void KeepUnformatted() { unformatted_ = true; }
  int32_t GetMediumInfo(MediumInfo& info) override;
  uint32_t GetDirectoryLength() override;
  void SetDirectoryLength(uint32_t length) override;
  uint32_t FreeSectors() override;
  int32_t CheckMedium() override;
  std::unique_ptr<CBlockFile> CreateFileObject() override;
  int32_t OpenDirectAccess(IDriveContext& context, uint32_t channel) override;
  int32_t DirectAccessIo(IDriveContext& context, uint32_t channel, uint32_t operation) override;

  // ---- State.
  IPhysicalDisk& Device() { return *device_; }
  int HostFloppy() const { return hostFloppy_; }
  bool Unsaved() const { return unsaved_; }
  // The name in sector 0, trailing spaces removed.
  std::string MediumName();
  // Where logical sector `sector` lies on the medium.
  PhysicalSector Locate(uint32_t sector) const;
  uint32_t TotalSectors();
  uint16_t RandomNumber();

  // Host milliseconds (a steady clock); tests set their own.
  static void SetClock(uint64_t (*milliseconds)());

 private:
  // CSectorPool::IOwner: the device under the cache, three tries per read.
  int32_t ReadLogical(uint32_t sector, uint8_t* data) override;
  int32_t WriteLogical(uint32_t sector, const uint8_t* data) override;

  uint8_t* MapByte(uint32_t offset);
  uint8_t* Sector0() { return pool_.MapBuffer(mapFirst_, 0); }
  uint32_t MapEntries();
  // Map entry i: the file and its block there.
  void ReadMapEntry(uint32_t i, uint16_t& file, uint16_t& block);
  void WriteMapEntry(uint32_t i, uint16_t file, uint16_t block);
  bool IsFreeEntry(uint32_t i);
  // The map entry holding the file's block, or -1.
  int64_t FindBlock(uint16_t file, uint16_t block);
  void MapChanged();
  void Touched();
  int32_t ReadPhysical(const PhysicalSector& where, uint8_t* data);
  int32_t ReadSectorZero(uint8_t* data);
  void Unmount();

  std::unique_ptr<IPhysicalDisk> device_;
  CSectorPool& pool_;
  int hostFloppy_;
  int mapFirst_ = -1;
  uint32_t mapSectors_ = 0;
  uint32_t sectorsPerTrack_ = 9;
  uint32_t sectorsPerCylinder_ = 18;
  uint32_t physicalSectorsPerCylinder_ = 18;
  uint32_t cylinders_ = 80;
  uint32_t skew_ = 5;
  uint32_t sectorsPerBlock_ = 3;
  std::array<uint8_t, disk_header::kSectorTableLength> table_{};
  bool unsaved_ = false;
  bool unformatted_ = false;
  uint64_t lastModified_ = 0;
  // The last block found, for files read and written in order.
  int64_t lastFound_ = -1;
};

}  // namespace tarvel

#pragma once
// A microdrive cartridge image (MDV or MDI) in a drive slot, served by the emulator's own
// directory driver as a QDOS microdrive file system.
//
// The cartridge's sector map (the data of sector 0) says for each sector which file and which
// block of it the sector holds. A file's block k is the one sector the map names (file, k): a
// block is one 512-byte sector. File 0 is the directory, 64-byte entries in the layout of a file
// header; its own first entry is its header, whose length field is the directory's length (a
// cartridge keeps no other record of it).
//
// Every file starts with its 64-byte header, which QDOS reads and writes as part of the file;
// the directory entry is a copy of it. Real cartridges show the two apart: executables whose
// entry has type 0 and no data space while the file's own header says type 1 and gives the data
// space. So the file's header is where the type-dependent fields ($04-$0D: access, type, data
// space, extra) are read from and written to at once; length and name are kept in the entry and
// copied into the file's header when the file was changed. A file that is only read is never
// written.
//
// The image file stays mapped into memory (MAP_SHARED) while the drive is mounted. Reads come
// from the cartridge model parsed at mount (the records' fields, checksums checked on every
// read: a sector with a bad checksum is a read error, never its bytes); writes change the model
// and store the changed records into the mapped file at once, with fresh checksums, so the file
// never grows and nothing beyond its records is touched. The mapping is synced to the file on
// flush and at unmount.
//
// Write protection: a file without write permission, one we cannot open for writing, one whose
// lock another holder keeps, and a damaged cartridge (a map that contradicts itself or reads
// badly, a directory whose first sector reads badly) are mounted with WriteLock set (QDOS sees
// -20 for every write): writing by a map or directory we cannot trust would lose files that are
// still readable. Formatting rebuilds a damaged cartridge and lifts its lock.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "filesys/block/block_file_drive.h"
#include "filesys/media/mdv_image.h"

namespace tarvel {

// Sector counts a new cartridge may be given, and the usual one.
inline constexpr int kMdvCreateMinSectors = 200;
inline constexpr int kMdvCreateMaxSectors = 254;
inline constexpr int kMdvCreateDefaultSectors = 220;

class CMdvDrive final : public CBlockFileDrive {
 public:
  explicit CMdvDrive(int slot);
  ~CMdvDrive() override;

  // Opens and maps the image file and reads the cartridge: 0, a host error (the file cannot
  // be opened or mapped), kErrNotMicrodriveImage or kErrTruncatedMicrodriveImage. A file whose
  // write lock another holder keeps opens write-protected. A raw tape image (MDVRAW) answers
  // kErrNotMicrodriveImage: only the ROM's driver serves it.
  int32_t Open(const std::string& path);

  // ---- CDrive.
  int32_t Format(IDriveContext& context, MediumEntry& medium, uint32_t& goodSectors, uint32_t& totalSectors) override;
  // Formats in place with the name (10 characters, space-padded) and random number, keeping
  // the cartridge's sector count: ResultFormatRefused when the file is read-only.
  int32_t FormatCartridge(const MediumEntry& medium, uint32_t& goodSectors, uint32_t& totalSectors);
  // "MDV:" and the path, as the configuration names the slot.
  std::string GetDescription() override { return "MDV:" + path_; }
  bool IsValid() override { return opened_; }
  std::optional<ImageFileIdentity> ImageIdentity() override;
  int32_t FlushAll() override;

  // ---- The block medium.
  int32_t GetFileSector(uint16_t file, uint32_t sectorIndex, uint8_t*& sector) override;
  int32_t AllocateFileSector(uint16_t file, uint32_t sectorIndex, uint8_t*& sector) override;
  void MarkDirty(uint8_t* sector) override;
  int32_t SetFileSectors(uint16_t file, uint32_t count) override;
  int32_t FreeFileSectors(uint16_t file) override;
  bool FileHasSectors(uint16_t file) override;
  int32_t FlushFile(int32_t file) override;
  int32_t GetMediumInfo(MediumInfo& info) override;
  uint32_t GetDirectoryLength() override;
  void SetDirectoryLength(uint32_t length) override;
  uint32_t FreeSectors() override;
  bool IsMicrodriveImage() const override { return true; }
  int32_t ReadEntry(const EntryPlace& place, DirectoryEntry& entry) override;
  int32_t WriteEntry(const EntryPlace& place, const DirectoryEntry& entry) override;
  int32_t SyncHeaderCopy(uint16_t file, const EntryPlace& place) override;
  std::unique_ptr<CBlockFile> CreateFileObject() override;

  // ---- Served through the ROM's own microdrive driver ("MdvImageDriver=QDOS"): every
  // directory call goes to the ROM's driver, and its four sector routines work on the sector
  // under a simulated tape head. Sectors pass the head in descending order and the tape wraps
  // from sector 0 to the last usable sector.
  void SetServedByRomDriver(bool on) { romDriver_ = on; }
  bool ServedByRomDriver() override { return romDriver_; }
  // MD.SECTR: the next sector's 14-byte header (flag, sector number, name, random number) in
  // `header`; false when no sector of the cartridge passes the head.
  bool RomSectorHeader(std::array<uint8_t, kMdvSectorHeaderBytes>& header);
  // MD.READ: the sector under the head, its file and block; it passes. 0, or why it cannot
  // be read (the data are then whatever the image holds, or zeros).
  int32_t RomRead(std::span<uint8_t, kMdvSectorBytes> data, uint8_t& file, uint8_t& block);
  // MD.WRITE: the sector under the head gets the data, file and block; it passes.
  int32_t RomWrite(std::span<const uint8_t, kMdvSectorBytes> data, uint8_t file, uint8_t block);
  // MD.VERIN: does the sector under the head hold these data (with a good checksum)? It passes.
  bool RomVerify(std::span<const uint8_t, kMdvSectorBytes> data, uint8_t& file, uint8_t& block);

  // ---- State.
  std::string MediumName() const { return cartridge_.MediumName(); }
  // Why the drive is write-protected: the file is read-only (or locked by another holder),
  // or the cartridge is damaged.
  bool FileReadOnly() const { return fileReadOnly_; }
  bool Damaged() const { return damaged_; }
  // Sectors the cartridge holds (formatted sector numbers present in the image).
  int SectorsInImage() const;

 private:
  void Close();
  // Writes record `index` of the model into the mapped file.
  void StoreRecord(int index);
  void StoreSector(int sector);
  // The model's record whose data buffer this is, or -1.
  int RecordOfBuffer(const uint8_t* buffer) const;
  // Frees every map entry of the file from block `firstBlock` on.
  void FreeBlocksFrom(uint16_t file, uint32_t firstBlock);
  // The header at the start of the file that the root entry describes, when the entry names a
  // file and the header is that file's (same name): false otherwise.
  bool FileHeaderOf(const EntryPlace& place, const DirectoryEntry& entry, DirectoryEntry& header);

  std::string path_;
  int fd_ = -1;
  uint8_t* map_ = nullptr;
  std::size_t size_ = 0;
  bool opened_ = false;
  bool fileReadOnly_ = false;
  bool damaged_ = false;
  bool unsynced_ = false;
  // Files whose sectors or entry were written since their header was last brought up to date.
  std::array<bool, kMdvMapEntries> changed_{};
  ImageFileIdentity identity_;
  MdvCartridge cartridge_;
  // The tape under the head, for the ROM's driver.
  void AdvanceTape();
  bool romDriver_ = false;
  int tapeSector_ = 0;
  bool tapeMoved_ = false;
};

}  // namespace tarvel

#pragma once
// A QXL.WIN hard-disk file in a drive slot: a level-2 QDOS file system in clusters of
// 512-byte sectors, with a cluster chain map.
//
// Layout (big-endian): the header at 0 ("QLWA", the name, sectors per cluster, cluster count,
// free count, the first cluster of the free chain and of the root directory, the root
// directory's length), then from $40 one word per cluster: the next cluster of the same chain,
// 0 at its end. Every file, every directory and the free space are chains; cluster c starts at
// byte c x cluster size. A file's number is its first cluster (the word at $3A of its entry);
// file 0 stands for the root directory.
//
// The file stays mapped into memory (MAP_SHARED) while the drive is mounted: every change is a
// change of the mapping, synced to the file on flush and at unmount. A file we may not write
// (no write permission, whoever we are; or another holder keeps its lock) mounts
// write-protected. Geometry that does not fit the file refuses the mount; a map whose chains
// cross or leave the cluster range mounts write-protected, and walking a broken chain gives
// kErrQxlCorrupted, never a loop without end.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "filesys/block/block_file_drive.h"

namespace tarvel {

class CNativeDrivers;

inline constexpr int kQxlMinMegabytes = 1;
inline constexpr int kQxlMaxMegabytes = 500;
inline constexpr uint32_t kQxlNameLength = 20;

// Where the clusters of a new file of `megabytes` lie.
struct QxlGeometry {
  uint32_t sectorsPerCluster = 1;
  uint32_t clusters = 0;
  uint64_t FileBytes() const { return uint64_t{sectorsPerCluster} * clusters * kBlockSectorBytes; }
};
// The smallest power-of-two cluster that keeps the cluster count within 16 bits.
QxlGeometry QxlGeometryFor(int megabytes);
// The header, map and empty root directory of a new file, written into `image` (zero-filled,
// geometry.FileBytes() long).
void BuildQxlImage(std::span<uint8_t> image, const std::string& name, const QxlGeometry& geometry);

class CQxlDrive final : public CBlockFileDrive {
 public:
  explicit CQxlDrive(int slot);
  ~CQxlDrive() override;

  // Opens, maps and checks the file: 0, a host error, kErrNotQxl or kErrQxlCorrupted.
  int32_t Open(const std::string& path);

  // ---- CDrive.
  // A QXL.WIN file is never formatted in place.
  int32_t Format(IDriveContext& context, MediumEntry& medium, uint32_t& goodSectors, uint32_t& totalSectors) override;
  std::string GetDescription() override { return "QXL:" + path_; }
  bool IsValid() override { return map_ != nullptr; }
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
  std::unique_ptr<CBlockFile> CreateFileObject() override;

  // ---- Files are numbered by their first cluster.
  uint16_t FileOfEntry(const DirectoryEntry& entry, const EntryPlace& place) override;
  uint16_t StoredFileNumber(uint16_t file) override { return file; }
  bool IsUsableFileNumber(uint16_t file) override { return file == kRootDirectory || file < clusters_; }
  bool NumbersAreRootSlots() const override { return false; }
  int32_t NewFileNumber(uint16_t& file) override;

  // ---- State.
  uint32_t SectorsPerCluster() const { return sectorsPerCluster_; }
  uint32_t Clusters() const { return clusters_; }
  bool FileReadOnly() const { return fileReadOnly_; }
  bool Damaged() const { return damaged_; }

 private:
  void Close();
  uint16_t Link(uint32_t cluster) const;
  void SetLink(uint32_t cluster, uint16_t next);
  uint8_t* ClusterData(uint32_t cluster) const;
  uint32_t FirstCluster(uint16_t file) const;
  // The cluster `steps` links along the chain from `first`: ResultSectorNotInMap when the
  // chain ends before, kErrQxlCorrupted when it leaves the cluster range or runs longer than
  // the file has clusters.
  int32_t Follow(uint32_t first, uint32_t steps, uint32_t& cluster) const;
  // Takes the first cluster of the free chain (zeroed, ended).
  int32_t TakeFreeCluster(uint32_t& cluster);
  // Returns the clusters after `cluster` to the free chain and ends the chain there.
  int32_t FreeAfter(uint32_t cluster);
  // Do the chains of the map stay within the file and meet nowhere?
  bool MapIsSound() const;

  std::string path_;
  int fd_ = -1;
  uint8_t* map_ = nullptr;
  std::size_t size_ = 0;
  bool fileReadOnly_ = false;
  bool damaged_ = false;
  bool unsynced_ = false;
  uint32_t sectorsPerCluster_ = 1;
  uint32_t clusterBytes_ = kBlockSectorBytes;
  uint32_t clusters_ = 0;
  ImageFileIdentity identity_;
};

// Mounts the QXL.WIN file at `path` in slot 0-7 ("QXL:" of the configuration).
int32_t MountQxlFile(CNativeDrivers& drivers, int slot, const std::string& path);
// Creates a QXL.WIN file of 1-500 MB named `name` (cut to 20 characters) and mounts it.
int32_t CreateQxlFile(CNativeDrivers& drivers, int slot, const std::string& path, const std::string& name,
                      int megabytes);

}  // namespace tarvel

/*
 * Serves a QXL.WIN hard-disk image as a block-file drive. The image is mapped into memory whole,
 * so sector reads and writes go straight into the mapping, and msync writes the changes back. The
 * header at the start of the image holds the geometry, the free-cluster count, the head of the
 * free chain, and the root directory's cluster and length. A map of one big-endian word per
 * cluster, starting at $40, links each cluster to the next one in its chain, and a link of 0 ends
 * the chain. A file's number is its first cluster: sectors are found by following its chain, and
 * new clusters come off the head of the free chain. Every call that changes the map first checks
 * WriteLock and then sets unsynced_, which FlushAll tests. CreateQxlFile sizes and builds a fresh
 * image, then mounts it.
 */
#include "filesys/qxl/qxl_drive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "filesys/block/block_file.h"
#include "filesys/mapped_image.h"
#include "filesys/native_drivers.h"
#include "support/byte_order.h"
#include "support/errors.h"
#include "support/log.h"

namespace tarvel {
namespace {

// Header fields.
constexpr uint32_t kNameLengthField = 0x04;
constexpr uint32_t kNameField = 0x06;
constexpr uint32_t kSectorsPerClusterField = 0x22;
constexpr uint32_t kClustersField = 0x2A;
constexpr uint32_t kFreeClustersField = 0x2C;
// Holds reserved clusters × sectors per cluster, which is the number of sectors in front of the
// root cluster in a fresh image.
constexpr uint32_t kHeaderSectorsField = 0x2E;
// Head of the free chain; 0 when no cluster is free.
constexpr uint32_t kFreeChainField = 0x32;
constexpr uint32_t kRootClusterField = 0x34;
constexpr uint32_t kRootLengthField = 0x36;
// Cluster c's link is the word at $40 + 2c. The map lies inside the reserved clusters at the start
// of the image, which begin with the header.
constexpr uint32_t kMapOffset = 0x40;
// No cluster is larger than this (a 500 MB file has 16 sectors in one).
constexpr uint32_t kMaxSectorsPerCluster = 256;

}  // namespace

QxlGeometry QxlGeometryFor(int megabytes) {
  // There are 2048 sectors of 512 bytes per megabyte. A negative size counts as 0.
  const uint64_t sectors = uint64_t(std::max(megabytes, 0)) * 2048;
  // At most 65535 clusters: the count is a word.
  const uint64_t least = (sectors + 65534) / 65535;
  QxlGeometry geometry;
  while (geometry.sectorsPerCluster < least) geometry.sectorsPerCluster *= 2;
  // The cluster count is rounded up. Because sectorsPerCluster is at least `least`, the count fits
  // the word: 500 MB with 16 sectors per cluster gives 64,000 clusters.
  geometry.clusters = static_cast<uint32_t>((sectors + geometry.sectorsPerCluster - 1) / geometry.sectorsPerCluster);
  return geometry;
}

void BuildQxlImage(std::span<uint8_t> image, const std::string& name, const QxlGeometry& geometry) {
  const uint32_t spc = geometry.sectorsPerCluster;
  const uint32_t count = geometry.clusters;
  uint8_t* h = image.data();
  // Zeroing the image first leaves every link not set below at 0. That ends the root's one-cluster
  // chain and the last free cluster's chain.
  std::fill(image.begin(), image.end(), 0);
  std::memcpy(h, "QLWA", 4);
  const std::string label = name.substr(0, kQxlNameLength);
  StoreBig16(h + kNameLengthField, static_cast<uint16_t>(label.size()));
  std::memset(h + kNameField, ' ', kQxlNameLength);
  std::memcpy(h + kNameField, label.data(), label.size());
  h[0x1C] = 0xF4;
  h[0x1D] = 0x04;
  StoreBig16(h + 0x1E, 1);
  StoreBig16(h + kSectorsPerClusterField, static_cast<uint16_t>(spc));
  StoreBig16(h + kClustersField, static_cast<uint16_t>(count));
  // Header and map fill the first clusters; the root directory takes the next one.
  const uint32_t reserved = ((kMapOffset + 2 * count + kBlockSectorBytes * spc - 1) / kBlockSectorBytes) / spc;
  const uint32_t root = reserved;
  // Every cluster except the reserved ones and the root is free: 64,000 − 16 − 1 = 63,983 in the
  // example.
  StoreBig16(h + kFreeClustersField, static_cast<uint16_t>(count - reserved - 1));
  StoreBig16(h + kHeaderSectorsField, static_cast<uint16_t>(reserved * spc));
  StoreBig16(h + 0x30, 1);
  // The free chain starts right after the root, or is empty when the root is the last cluster.
  StoreBig16(h + kFreeChainField, static_cast<uint16_t>(root + 1 < count ? root + 1 : 0));
  StoreBig16(h + kRootClusterField, static_cast<uint16_t>(root));
  StoreBig32(h + kRootLengthField, kEntryBytes);
  auto link = [&](uint32_t cluster, uint32_t next) { StoreBig16(h + kMapOffset + 2 * cluster, static_cast<uint16_t>(next)); };
  // The reserved clusters form one chain from cluster 0, so none of them is ever taken as a free
  // cluster.
  for (uint32_t c = 0; c + 1 < reserved; ++c) link(c, c + 1);
  // Clusters root + 1 up to count − 1 are linked in order into the free chain. The last one keeps
  // link 0.
  for (uint32_t c = root + 1; c + 1 < count; ++c) link(c, c + 1);
}

CQxlDrive::CQxlDrive(int slot) : CBlockFileDrive(DriveKind::QxlWin, slot) {}

CQxlDrive::~CQxlDrive() { Close(); }

// Pending changes are synced before the mapping is released, so closing, reopening or destroying
// the drive does not drop them.
void CQxlDrive::Close() {
  if (map_ != nullptr) FlushAll();
  CloseMappedImage(fd_, map_, size_);
}

// ---- Opening ---------------------------------------------------------------------------------

int32_t CQxlDrive::Open(const std::string& path) {
  // Opening again first releases the image already mapped, after flushing it.
  Close();
  path_ = path;
  MappedImage opened;
  if (int32_t result = OpenMappedImage(path, kErrNotQxl, opened)) return result;
  fd_ = opened.fd;
  map_ = opened.data;
  size_ = opened.size;
  identity_ = opened.identity;
  const bool writable = opened.writable;
  const bool lockedElsewhere = opened.lockedElsewhere;
  // A failed open unmaps the image again. Every later call then sees map_ as null and returns
  // ResultNoCache.
  auto fail = [&](int32_t error) {
    Close();
    return error;
  };
  // The signature test needs 4 bytes, and the header fields read below need a whole sector.
  if (size_ < 4) return fail(kErrQxlCorrupted);
  if (std::memcmp(map_, "QLWA", 4) != 0) return fail(kErrNotQxl);
  if (size_ < kBlockSectorBytes) return fail(kErrQxlCorrupted);

  // The geometry must fit the file: every cluster and the whole map inside it.
  sectorsPerCluster_ = LoadBig16(map_ + kSectorsPerClusterField);
  clusters_ = LoadBig16(map_ + kClustersField);
  clusterBytes_ = sectorsPerCluster_ * kBlockSectorBytes;
  const uint32_t root = LoadBig16(map_ + kRootClusterField);
  // These checks keep every later pointer into the mapping inside the file. Every cluster must lie
  // within the file size, and so must the map's 2 bytes per cluster. The root must be a real
  // cluster: not 0, which holds the header and doubles as the end of a chain. At most 256 sectors
  // per cluster keeps clusterBytes_ at 131,072 or less.
  const bool geometryFits = sectorsPerCluster_ >= 1 && sectorsPerCluster_ <= kMaxSectorsPerCluster && clusters_ >= 2 &&
                            uint64_t{clusters_} * clusterBytes_ <= size_ && kMapOffset + 2ull * clusters_ <= size_ &&
                            root >= 1 && root < clusters_;
  if (!geometryFits) return fail(kErrQxlCorrupted);

  // The stored length is capped at the field's width, so a damaged length cannot read past the
  // name.
  const uint16_t nameLength = std::min<uint16_t>(LoadBig16(map_ + kNameLengthField), kQxlNameLength);
  Label.assign(reinterpret_cast<const char*>(map_ + kNameField), nameLength);
  fileReadOnly_ = !writable;
  // A damaged map still lets the drive mount for reading. Setting WriteLock below stops every call
  // that would change the map.
  damaged_ = !MapIsSound();
  WriteLock = 0;
  if (fileReadOnly_) {
    WriteLock = kHostWriteProtect;
    LogLine(lockedElsewhere ? "QXL.WIN file %s is in use elsewhere: mounted write-protected"
                            : "QXL.WIN file %s is read-only: mounted write-protected",
            path.c_str());
  }
  if (damaged_) {
    WriteLock = kHostWriteProtect;
    LogLine("QXL.WIN file %s has a damaged cluster map: mounted write-protected", path.c_str());
  }
  return 0;
}

bool CQxlDrive::MapIsSound() const {
  // Every link inside the range, no cluster the successor of two, and the free chain ends.
  std::vector<uint8_t> predecessors(clusters_, 0);
  for (uint32_t c = 0; c < clusters_; ++c) {
    const uint16_t next = Link(c);
    if (next == 0) continue;
    // A link of 0 means the chain ends there, so cluster 0 never gains a predecessor. A second
    // arrival at the same cluster means two chains share it.
    if (next >= clusters_ || predecessors[next]++ != 0) return false;
  }
  const uint32_t freeHead = LoadBig16(map_ + kFreeChainField);
  // A free head of 0 stands for an empty free chain and passes this test.
  if (freeHead >= clusters_) return false;
  // With one predecessor at most, a chain that runs round in a circle is one no chain start
  // leads into: walked from every start, a linked cluster left unvisited lies on a loop.
  std::vector<bool> visited(clusters_, false);
  for (uint32_t start = 0; start < clusters_; ++start) {
    if (predecessors[start] != 0) continue;
    // No cluster has two predecessors and the start has none: this walk cannot come round.
    for (uint32_t c = start;;) {
      visited[c] = true;
      const uint16_t next = Link(c);
      if (next == 0) break;
      c = next;
    }
  }
  // A cluster that no walk from a chain start reached, but that has a link or a predecessor, lies
  // on a loop. For example, 5→6 and 6→5 each have one predecessor, so neither is a start, neither
  // is visited, and the map is unsound.
  for (uint32_t c = 0; c < clusters_; ++c) {
    if (!visited[c] && (Link(c) != 0 || predecessors[c] != 0)) return false;
  }
  return true;
}

std::optional<ImageFileIdentity> CQxlDrive::ImageIdentity() {
  if (map_ == nullptr) return std::nullopt;
  return identity_;
}

int32_t CQxlDrive::Format(IDriveContext& context, MediumEntry& medium, uint32_t& goodSectors, uint32_t& totalSectors) {
  (void)context, (void)medium, (void)goodSectors, (void)totalSectors;
  // The cluster layout is set only by CreateQxlFile, so QDOS format requests are always refused.
  return ResultFormatRefused;
}

int32_t CQxlDrive::FlushAll() {
  if (!unsynced_ || map_ == nullptr) return 0;
  // The flag is cleared before syncing. After a failed sync, FlushAll does nothing more until
  // another change sets the flag again.
  unsynced_ = false;
  if (::msync(map_, size_, MS_SYNC) != 0) {
    const int32_t error = LastHostError();
    LogLine("Error %X: %s", static_cast<uint32_t>(error), "QXL.WIN write back");
    return error;
  }
  return 0;
}

int32_t CQxlDrive::FlushFile(int32_t file) {
  (void)file;  // the mapping is synced whole: only the changed pages are written
  return FlushAll();
}

// ---- The map ---------------------------------------------------------------------------------

uint16_t CQxlDrive::Link(uint32_t cluster) const { return LoadBig16(map_ + kMapOffset + 2 * cluster); }

void CQxlDrive::SetLink(uint32_t cluster, uint16_t next) {
  StoreBig16(map_ + kMapOffset + 2 * cluster, next);
  unsynced_ = true;
}

// Cluster c starts c × clusterBytes_ bytes into the image. The size_t product avoids 32-bit
// overflow: 65,535 clusters × 131,072 bytes is more than 2^32.
uint8_t* CQxlDrive::ClusterData(uint32_t cluster) const { return map_ + std::size_t{cluster} * clusterBytes_; }

uint32_t CQxlDrive::FirstCluster(uint16_t file) const {
  // The root directory's special number maps to the root cluster held in the header. Any other
  // file number is its own first cluster.
  return file == kRootDirectory ? LoadBig16(map_ + kRootClusterField) : file;
}

int32_t CQxlDrive::Follow(uint32_t first, uint32_t steps, uint32_t& cluster) const {
  // A chain has fewer than clusters_ links. The bound on steps also keeps a looping chain from
  // running without end.
  if (first == 0 || first >= clusters_ || steps >= clusters_) return kErrQxlCorrupted;
  cluster = first;
  for (uint32_t i = 0; i < steps; ++i) {
    const uint16_t next = Link(cluster);
    // A chain that ends early is reported apart from damage. SetFileSectors treats it as a file
    // already short enough.
    if (next == 0) return ResultSectorNotInMap;
    if (next >= clusters_) return kErrQxlCorrupted;
    cluster = next;
  }
  return 0;
}

int32_t CQxlDrive::TakeFreeCluster(uint32_t& cluster) {
  const uint16_t head = LoadBig16(map_ + kFreeChainField);
  if (head == 0) {
    // With the free chain empty, the stored free count is set to 0 so that it agrees with the
    // chain.
    StoreBig16(map_ + kFreeClustersField, 0);
    unsynced_ = true;
    return ResultNoFreeSector;
  }
  if (head >= clusters_) return kErrQxlCorrupted;
  const uint16_t next = Link(head);
  if (next >= clusters_) return kErrQxlCorrupted;
  StoreBig16(map_ + kFreeChainField, next);
  SetLink(head, 0);
  const uint16_t free = LoadBig16(map_ + kFreeClustersField);
  StoreBig16(map_ + kFreeClustersField, static_cast<uint16_t>(free > 0 ? free - 1 : 0));
  // The new cluster leaves the chain with link 0 and all bytes zeroed, so nothing left by a freed
  // file shows through.
  std::memset(ClusterData(head), 0, clusterBytes_);
  cluster = head;
  return 0;
}

int32_t CQxlDrive::FreeAfter(uint32_t cluster) {
  // The tail is counted first (bounded), so a broken chain changes nothing.
  std::vector<uint16_t> tail;
  for (uint16_t next = Link(cluster); next != 0; next = Link(next)) {
    // The bound on tail.size() catches a loop in the tail before anything is changed.
    if (next >= clusters_ || tail.size() >= clusters_) return kErrQxlCorrupted;
    tail.push_back(next);
  }
  if (tail.empty()) return 0;
  // The tail goes in front of the free chain. For example, with 7→9→12 and free head 20,
  // FreeAfter(7) gives 7→0, 12→20, and free head 9, and the free count rises by 2, capped at
  // clusters_.
  SetLink(cluster, 0);
  SetLink(tail.back(), LoadBig16(map_ + kFreeChainField));
  StoreBig16(map_ + kFreeChainField, tail.front());
  const uint32_t free = LoadBig16(map_ + kFreeClustersField) + static_cast<uint32_t>(tail.size());
  StoreBig16(map_ + kFreeClustersField, static_cast<uint16_t>(std::min(free, clusters_)));
  return 0;
}

// ---- Sectors of files ------------------------------------------------------------------------

int32_t CQxlDrive::GetFileSector(uint16_t file, uint32_t sectorIndex, uint8_t*& sector) {
  if (map_ == nullptr) return ResultNoCache;
  uint32_t cluster = 0;
  // The sector index splits into chain steps and a sector within the cluster. With 16 sectors per
  // cluster, index 35 is 2 steps along and sector 3 of that cluster, 1536 bytes in.
  if (int32_t result = Follow(FirstCluster(file), sectorIndex / sectorsPerCluster_, cluster)) return result;
  sector = ClusterData(cluster) + (sectorIndex % sectorsPerCluster_) * kBlockSectorBytes;
  return 0;
}

int32_t CQxlDrive::AllocateFileSector(uint16_t file, uint32_t sectorIndex, uint8_t*& sector) {
  if (map_ == nullptr) return ResultNoCache;
  if (WriteLock) return WriteLock;
  const uint32_t wanted = sectorIndex / sectorsPerCluster_;
  // No chain can reach a cluster position at or past the cluster count.
  if (wanted >= clusters_) return ResultNoFreeSector;
  const uint32_t first = FirstCluster(file);
  if (first == 0 || first >= clusters_) return kErrQxlCorrupted;
  // The chain's last cluster and its position, then new clusters until the wanted one.
  uint32_t cluster = first;
  uint32_t position = 0;
  while (position < wanted) {
    const uint16_t next = Link(cluster);
    if (next == 0) break;
    // The position bound stops a walk round a looping chain.
    if (next >= clusters_ || position + 1 >= clusters_) return kErrQxlCorrupted;
    cluster = next;
    ++position;
  }
  // Clusters are added one at a time until the wanted position exists. If the free chain runs out
  // partway, the clusters added so far stay linked to the file.
  while (position < wanted) {
    uint32_t added = 0;
    if (int32_t result = TakeFreeCluster(added)) return result;
    SetLink(cluster, static_cast<uint16_t>(added));
    cluster = added;
    ++position;
  }
  sector = ClusterData(cluster) + (sectorIndex % sectorsPerCluster_) * kBlockSectorBytes;
  return 0;
}

int32_t CQxlDrive::NewFileNumber(uint16_t& file) {
  if (map_ == nullptr) return ResultNoCache;
  if (WriteLock) return WriteLock;
  uint32_t cluster = 0;
  // The cluster taken, zeroed and ending its chain, becomes the new file's number and first
  // cluster.
  if (int32_t result = TakeFreeCluster(cluster)) return result;
  file = static_cast<uint16_t>(cluster);
  return 0;
}

void CQxlDrive::MarkDirty(uint8_t* sector) {
  (void)sector;
  // The pointer is unused because the whole mapping is synced at once.
  unsynced_ = true;
}

int32_t CQxlDrive::SetFileSectors(uint16_t file, uint32_t count) {
  if (map_ == nullptr) return ResultNoCache;
  if (WriteLock) return WriteLock;
  // A file keeps its first cluster: it holds the header copy.
  const uint32_t keep = std::max<uint32_t>((count + sectorsPerCluster_ - 1) / sectorsPerCluster_, 1);
  uint32_t last = 0;
  // Following keep − 1 steps reaches the last cluster kept, and everything after it is freed. The
  // std::min keeps a very large count in the range where Follow reports damage instead.
  const int32_t result = Follow(FirstCluster(file), std::min(keep - 1, clusters_), last);
  if (result == ResultSectorNotInMap) return 0;  // shorter already
  if (result != 0) return result;
  return FreeAfter(last);
}

int32_t CQxlDrive::FreeFileSectors(uint16_t file) {
  if (map_ == nullptr) return ResultNoCache;
  if (WriteLock) return WriteLock;
  // The root directory's clusters are never released.
  if (file == kRootDirectory) return 0;
  const uint32_t first = FirstCluster(file);
  if (first == 0 || first >= clusters_) return kErrQxlCorrupted;
  // The tail is freed first. The first cluster then links to the new head, so the whole chain ends
  // up in front of the free chain in its old order.
  if (int32_t result = FreeAfter(first)) return result;
  // The first cluster goes in front of the free chain too.
  SetLink(first, LoadBig16(map_ + kFreeChainField));
  StoreBig16(map_ + kFreeChainField, static_cast<uint16_t>(first));
  const uint32_t free = LoadBig16(map_ + kFreeClustersField) + 1u;
  StoreBig16(map_ + kFreeClustersField, static_cast<uint16_t>(std::min(free, clusters_)));
  return 0;
}

bool CQxlDrive::FileHasSectors(uint16_t file) { return map_ != nullptr && FirstCluster(file) != 0 && FirstCluster(file) < clusters_; }

uint16_t CQxlDrive::FileOfEntry(const DirectoryEntry& e, const EntryPlace& place) {
  (void)place;
  const uint16_t stored = LoadBig16(e.data() + entry::kFileNumber);
  // A stored number of 0 or one past the map is returned as 0xFFFF instead of a cluster.
  return stored == 0 || stored >= clusters_ ? 0xFFFF : stored;
}

// ---- Counts and the root directory -------------------------------------------------------------

int32_t CQxlDrive::GetMediumInfo(MediumInfo& info) {
  if (map_ == nullptr) return ResultNoCache;
  info.name = Label;
  // The totals include the reserved and root clusters. Every sector counts as good.
  info.totalSectors = clusters_ * sectorsPerCluster_;
  info.goodSectors = info.totalSectors;
  info.freeSectors = FreeSectors();
  info.sectorsPerBlock = sectorsPerCluster_;
  return 0;
}

uint32_t CQxlDrive::GetDirectoryLength() { return map_ == nullptr ? 0 : LoadBig32(map_ + kRootLengthField); }

// While write-locked, a new length is dropped without notice.
void CQxlDrive::SetDirectoryLength(uint32_t length) {
  if (map_ == nullptr || WriteLock) return;
  StoreBig32(map_ + kRootLengthField, length);
  unsynced_ = true;
}

uint32_t CQxlDrive::FreeSectors() {
  // The free count is kept in clusters and reported here in sectors.
  return map_ == nullptr ? 0 : uint32_t{LoadBig16(map_ + kFreeClustersField)} * sectorsPerCluster_;
}

std::unique_ptr<CBlockFile> CQxlDrive::CreateFileObject() { return std::make_unique<CBlockFile>(*this, Slot); }

// ---- Mounting and creating -------------------------------------------------------------------

int32_t MountQxlFile(CNativeDrivers& drivers, int slot, const std::string& path) {
  if (slot < 0 || slot >= kDriveSlotCount) return kHostInvalidParameter;
  LogLine("Mount %d QXL.WIN %s", slot, path.c_str());
  ReleaseSlotHoldingImage(drivers, slot, path);
  auto drive = std::make_unique<CQxlDrive>(slot);
  int32_t result = drive->Open(path);
  if (result == 0) {
    // The label is copied before the drive is moved into `drivers`.
    const std::string name = drive->Label;
    if (drivers.MountDrive(slot, std::move(drive))) {
      drivers.SetMediumName(slot, name);
    } else {
      // An open image that the drivers will not take is reported as a sharing violation.
      result = kHostSharingViolation;
    }
  }
  if (result != 0) LogLine("Error %X: %s", static_cast<uint32_t>(result), "QxlMount");
  return result;
}

int32_t CreateQxlFile(CNativeDrivers& drivers, int slot, const std::string& path, const std::string& name,
                      int megabytes) {
  if (slot < 0 || slot >= kDriveSlotCount) return kHostInvalidParameter;
  LogLine("Create %d QXL.WIN image %s", slot, path.c_str());
  // The size is checked before the file is touched.
  if (megabytes < kQxlMinMegabytes || megabytes > kQxlMaxMegabytes) return kHostInvalidParameter;
  const QxlGeometry geometry = QxlGeometryFor(megabytes);
  ReleaseSlotHoldingImage(drivers, slot, path);
  // The lock keeps us from replacing a file that another holder writes.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return LastHostError();
  int32_t result = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : LastHostError();
  const auto bytes = static_cast<std::size_t>(geometry.FileBytes());
  // Cut and grown again: the whole file reads as zeros.
  if (result == 0 && (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(bytes)) != 0)) {
    result = LastHostError();
  }
  if (result == 0) {
    void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
      result = LastHostError();
    } else {
      BuildQxlImage(std::span<uint8_t>(static_cast<uint8_t*>(mapped), bytes), name, geometry);
      // The built image is synced before unmapping, so Open reads the new header from the file.
      if (::msync(mapped, bytes, MS_SYNC) != 0) result = LastHostError();
      ::munmap(mapped, bytes);
    }
  }
  ::close(fd);
  if (result != 0) {
    LogLine("Error %X: %s", static_cast<uint32_t>(result), "CreateQxl");
    return result;
  }
  result = MountQxlFile(drivers, slot, path);
  // An image that cannot be mounted is deleted rather than left behind.
  if (result != 0) ::unlink(path.c_str());
  return result;
}

}  // namespace tarvel

/*
 * Mounts a microdrive cartridge image as a block-file drive. The image is mapped into memory and
 * parsed into cartridge_, whose record buffers the file layer reads and writes through the sector
 * pointers handed out here. Each changed record is copied back into the mapping by StoreRecord and
 * made durable by msync in FlushAll. Files find their one-sector blocks through the map in sector
 * 0, and changed_ flags the files whose header copy must be synced. A second path serves the ROM's
 * own driver, with tapeSector_ standing for the sector passing under the head.
 */
#include "filesys/media/mdv_drive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "filesys/block/block_file.h"
#include "filesys/mapped_image.h"
#include "support/byte_order.h"
#include "support/errors.h"
#include "support/log.h"

namespace tarvel {
namespace {

// Sector 0 is the map; files live in 1-254, and a file has at most one block per byte value.
constexpr int kFirstFileSector = 1;
// A block number is stored as one byte, so indexes from 256 up are refused before the cast, which
// would otherwise wrap them onto low blocks.
constexpr uint32_t kMaxBlocksPerFile = 256;
// No directory is longer than the cartridge.
constexpr uint32_t kMaxDirectoryLength = kMdvMaxSectors * kMdvSectorBytes;

constexpr std::array<uint8_t, kMdvSectorBytes> kEmptySector{};

// Numbers from kMdvMapFile up are not files, and every file-sector call below refuses them.
bool IsFileNumber(uint16_t file) { return file < kMdvMapFile; }

}  // namespace

CMdvDrive::CMdvDrive(int slot) : CBlockFileDrive(DriveKind::MicrodriveImage, slot) {}

CMdvDrive::~CMdvDrive() { Close(); }

// Pending stores into the mapping are synced before it goes. CloseMappedImage also copes with a
// drive that never opened, with fd at -1 and a null map.
void CMdvDrive::Close() {
  if (map_ != nullptr) FlushAll();
  CloseMappedImage(fd_, map_, size_);
  opened_ = false;
}

// ---- Opening ---------------------------------------------------------------------------------

int32_t CMdvDrive::Open(const std::string& path) {
  // Closing first releases the old mapping and its lock before the new image is opened; path_ is
  // kept even when the open then fails.
  Close();
  path_ = path;
  MappedImage opened;
  if (int32_t result = OpenMappedImage(path, kErrNotMicrodriveImage, opened)) return result;
  fd_ = opened.fd;
  map_ = opened.data;
  size_ = opened.size;
  identity_ = opened.identity;
  const bool writable = opened.writable;
  const bool lockedElsewhere = opened.lockedElsewhere;

  const std::span<const uint8_t> image(map_, size_);
  // A parse failure still leaves the detected format in cartridge_.layout, so a raw image gets its
  // own log line before the mapping is released.
  if (int32_t result = ParseMdvImage(image, cartridge_)) {
    if (cartridge_.layout.format == MdvImageFormat::MdvRaw) {
      LogLine("Raw microdrive image %s: only the ROM's microdrive driver serves it", path.c_str());
    }
    Close();
    return result;
  }

  fileReadOnly_ = !writable;
  int directorySector = -1;
  // The || chain stops at the first failure, so directorySector is checked only after
  // FindFileSector has set it. A missing directory block 0 counts as damage too.
  damaged_ = cartridge_.CheckMap() != 0 || cartridge_.CheckSector(0) != 0 ||
             cartridge_.FindFileSector(kMdvDirectoryFile, 0, directorySector) != 0 ||
             cartridge_.CheckSector(directorySector) != 0;
  // Protection is reset on each open so that it never carries over from an earlier image.
  // Read-only and damaged images both set kHostWriteProtect, which the writing calls then return
  // as their error.
  WriteLock = 0;
  if (fileReadOnly_) {
    WriteLock = kHostWriteProtect;
    LogLine(lockedElsewhere ? "Microdrive image %s is in use elsewhere: mounted write-protected"
                            : "Microdrive image %s is read-only: mounted write-protected",
            path.c_str());
  }
  if (damaged_) {
    WriteLock = kHostWriteProtect;
    LogLine("Microdrive image %s has a damaged map or directory: mounted write-protected", path.c_str());
  }
  opened_ = true;
  return 0;
}

std::optional<ImageFileIdentity> CMdvDrive::ImageIdentity() {
  if (!opened_) return std::nullopt;
  return identity_;
}

// sectorIndex holds, for each sector number, a record index or a negative value, so this counts
// the sectors the image physically holds.
int CMdvDrive::SectorsInImage() const {
  return static_cast<int>(
      std::count_if(cartridge_.sectorIndex.begin(), cartridge_.sectorIndex.end(), [](int16_t r) { return r >= 0; }));
}

// ---- Writing into the mapped file ----------------------------------------------------------------

void CMdvDrive::StoreRecord(int index) {
  // When the image is read-only or unmapped, the change stays in cartridge_ only; unsynced_ is set
  // only when StoreRecord reports a store.
  if (fileReadOnly_ || map_ == nullptr || index < 0) return;
  if (cartridge_.StoreRecord(std::span<uint8_t>(map_, size_), static_cast<std::size_t>(index))) unsynced_ = true;
}

void CMdvDrive::StoreSector(int sector) { StoreRecord(cartridge_.RecordOfSector(sector)); }

// Finds the record whose buffer contains the pointer, by address range over all records; -1 for
// any other pointer, which MarkDirty then ignores.
int CMdvDrive::RecordOfBuffer(const uint8_t* buffer) const {
  for (std::size_t i = 0; i < cartridge_.records.size(); ++i) {
    const uint8_t* data = cartridge_.records[i].data.data();
    if (buffer >= data && buffer < data + kMdvSectorBytes) return static_cast<int>(i);
  }
  return -1;
}

int32_t CMdvDrive::FlushAll() {
  if (!unsynced_ || map_ == nullptr) return 0;
  // The flag is cleared before msync, so a failed sync is reported once and is not retried until
  // something is stored again.
  unsynced_ = false;
  if (::msync(map_, size_, MS_SYNC) != 0) {
    const int32_t error = LastHostError();
    LogLine("Error %X: %s", static_cast<uint32_t>(error), "Microdrive image write back");
    return error;
  }
  return 0;
}

int32_t CMdvDrive::FlushFile(int32_t file) {
  (void)file;  // the whole mapping is synced: a cartridge is small
  return FlushAll();
}

// ---- Sectors of files ------------------------------------------------------------------------------

int32_t CMdvDrive::GetFileSector(uint16_t file, uint32_t sectorIndex, uint8_t*& sector) {
  if (!opened_) return ResultNoCache;
  // ResultNoCache comes first, before any open image; then any index from 256 up cannot be in the
  // map.
  if (!IsFileNumber(file) || sectorIndex >= kMaxBlocksPerFile) return ResultSectorNotInMap;
  int found = -1;
  if (int32_t result = cartridge_.FindFileSector(static_cast<uint8_t>(file), static_cast<uint8_t>(sectorIndex), found)) {
    return result;
  }
  // A sector whose checksums disagree with its bytes is a bad read, as on the real drive.
  if (int32_t result = cartridge_.CheckSector(found)) return result;
  sector = cartridge_.Sector(found)->data.data();
  return 0;
}

int32_t CMdvDrive::AllocateFileSector(uint16_t file, uint32_t sectorIndex, uint8_t*& sector) {
  if (!opened_) return ResultNoCache;
  if (WriteLock) return WriteLock;
  if (!IsFileNumber(file) || sectorIndex >= kMaxBlocksPerFile) return ResultNoFreeSector;
  const auto number = static_cast<uint8_t>(file);
  const auto block = static_cast<uint8_t>(sectorIndex);
  int held = -1;
  // A block the file already owns keeps its sector; nothing is stored until the caller marks it
  // dirty.
  if (cartridge_.FindFileSector(number, block, held) == 0) {
    // The block is the file's already (its sector may have read badly): it is written over.
    sector = cartridge_.Sector(held)->data.data();
    return 0;
  }
  int chosen = -1;
  // First fit from sector 1 upward, skipping free map entries whose sector the image lacks: with 1
  // and 2 free but 1 absent, sector 2 is chosen.
  for (int s = kFirstFileSector; s < kMdvMaxSectors && chosen < 0; ++s) {
    if (cartridge_.MapEntry(s).file == kMdvFreeFile && cartridge_.Sector(s) != nullptr) chosen = s;
  }
  if (chosen < 0) return ResultNoFreeSector;
  // A new block starts empty; its block header, map entry and checksums go with it.
  if (int32_t result = cartridge_.WriteSector(chosen, number, block, kEmptySector)) return result;
  // The file is flagged for its header copy, and both the new sector and the map in sector 0 go
  // into the mapping.
  changed_[number] = true;
  StoreSector(chosen);
  StoreSector(0);
  sector = cartridge_.Sector(chosen)->data.data();
  return 0;
}

// The caller has changed bytes in the buffer: the checksums are recomputed, the record is stored
// and its owner is flagged. Under WriteLock the change stays in memory only.
void CMdvDrive::MarkDirty(uint8_t* sector) {
  if (WriteLock) return;
  const int index = RecordOfBuffer(sector);
  if (index < 0) return;
  MdvRecord& record = cartridge_.records[static_cast<std::size_t>(index)];
  record.RefreshChecksums();
  StoreRecord(index);
  if (record.HoldsSector()) changed_[cartridge_.MapEntry(record.SectorNumber()).file] = true;
}

void CMdvDrive::FreeBlocksFrom(uint16_t file, uint32_t firstBlock) {
  bool changed = false;
  for (int s = kFirstFileSector; s < kMdvMaxSectors; ++s) {
    const MdvMapEntry entry = cartridge_.MapEntry(s);
    // Every map entry of the file with block at or above firstBlock becomes free; the map sector
    // is stored once, and only when an entry changed.
    if (entry.file != file || entry.block < firstBlock) continue;
    cartridge_.SetMapEntry(s, {kMdvFreeFile, 0});
    changed = true;
  }
  if (changed) StoreSector(0);
}

int32_t CMdvDrive::SetFileSectors(uint16_t file, uint32_t count) {
  if (!opened_) return ResultNoCache;
  if (WriteLock) return WriteLock;
  if (!IsFileNumber(file)) return 0;
  // A file keeps its first block: it holds the header copy.
  FreeBlocksFrom(file, std::max<uint32_t>(count, 1));
  return 0;
}

int32_t CMdvDrive::FreeFileSectors(uint16_t file) {
  if (!opened_) return ResultNoCache;
  if (WriteLock) return WriteLock;
  // The root directory is never freed entirely, and a non-file number is not an error.
  if (!IsFileNumber(file) || file == kRootDirectory) return 0;
  FreeBlocksFrom(file, 0);
  return 0;
}

// Only the map is consulted, so an entry for a sector the image does not hold still counts.
bool CMdvDrive::FileHasSectors(uint16_t file) {
  if (!IsFileNumber(file)) return false;
  for (int s = kFirstFileSector; s < kMdvMaxSectors; ++s) {
    if (cartridge_.MapEntry(s).file == file) return true;
  }
  return false;
}

// ---- Entries and the headers in the files ------------------------------------------------------------

bool CMdvDrive::FileHeaderOf(const EntryPlace& place, const DirectoryEntry& e, DirectoryEntry& header) {
  // Only root-directory entries at positions from 1 to below kMdvMapFile have a file of the same
  // number whose first kEntryBytes hold a header. True only when the name length is valid and the
  // header's name length and name match the entry's, so a stale file behind a reused entry is
  // never taken.
  if (place.directory != kRootDirectory || place.index == 0 || place.index >= kMdvMapFile) return false;
  const uint16_t nameLength = LoadBig16(e.data() + entry::kNameLength);
  if (nameLength == 0 || nameLength > entry::kMaxName) return false;
  if (ReadBytes(static_cast<uint16_t>(place.index), 0, header.data(), kEntryBytes) != 0) return false;
  return std::equal(e.begin() + entry::kNameLength, e.begin() + entry::kName + nameLength,
                    header.begin() + entry::kNameLength);
}

int32_t CMdvDrive::ReadEntry(const EntryPlace& place, DirectoryEntry& e) {
  if (int32_t result = CBlockFileDrive::ReadEntry(place, e)) return result;
  DirectoryEntry header{};
  // The header's type-dependent fields replace the directory's, because WriteEntry keeps the
  // header up to date at once.
  if (FileHeaderOf(place, e, header)) {
    std::copy_n(header.begin() + entry::kInfo, entry::kInfoLength, e.begin() + entry::kInfo);
  }
  return 0;
}

int32_t CMdvDrive::WriteEntry(const EntryPlace& place, const DirectoryEntry& e) {
  if (int32_t result = CBlockFileDrive::WriteEntry(place, e)) return result;
  // Entries of other folders, and positions outside that range, have no header in a file, so only
  // the directory is written.
  if (place.directory != kRootDirectory || place.index == 0 || place.index >= kMdvMapFile) return 0;
  changed_[place.index] = true;
  // The type-dependent fields go into the file's own header at once: that is where they are
  // read from.
  DirectoryEntry header{};
  if (FileHeaderOf(place, e, header) &&
      !std::equal(e.begin() + entry::kInfo, e.begin() + entry::kInfo + entry::kInfoLength,
                  header.begin() + entry::kInfo)) {
    // The header is written only when its fields differ, so an unchanged entry costs no sector
    // write.
    return WriteBytes(static_cast<uint16_t>(place.index), entry::kInfo, e.data() + entry::kInfo, entry::kInfoLength);
  }
  return 0;
}

int32_t CMdvDrive::SyncHeaderCopy(uint16_t file, const EntryPlace& place) {
  // Only flagged files are synced, and the flag clears even when the sync fails, so a failure is
  // not repeated until the file changes again.
  if (!IsFileNumber(file) || !changed_[file]) return 0;
  const int32_t result = CBlockFileDrive::SyncHeaderCopy(file, place);
  changed_[file] = false;
  return result;
}

// ---- Counts and the directory ------------------------------------------------------------------------

uint32_t CMdvDrive::GetDirectoryLength() {
  uint8_t* first = nullptr;
  if (GetFileSector(kRootDirectory, 0, first) != 0) return 0;
  // The length is the big-endian word at the start of the directory's first block. A corrupt value
  // is capped at the cartridge's size, and an unreadable block gives 0.
  return std::min(LoadBig32(first), kMaxDirectoryLength);
}

void CMdvDrive::SetDirectoryLength(uint32_t length) {
  // A zero length is never stored.
  if (WriteLock || length == 0) return;
  uint8_t* first = nullptr;
  if (GetFileSector(kRootDirectory, 0, first) != 0) return;
  StoreBig32(first, length);
  MarkDirty(first);
}

uint32_t CMdvDrive::FreeSectors() { return static_cast<uint32_t>(cartridge_.FreeSectors()); }

int32_t CMdvDrive::GetMediumInfo(MediumInfo& info) {
  if (!opened_) return ResultNoCache;
  info.name = cartridge_.MediumName();
  info.freeSectors = static_cast<uint32_t>(cartridge_.FreeSectors());
  info.goodSectors = static_cast<uint32_t>(cartridge_.GoodSectors());
  info.totalSectors = static_cast<uint32_t>(SectorsInImage());
  // One block is always one sector here.
  info.sectorsPerBlock = 1;
  return 0;
}

std::unique_ptr<CBlockFile> CMdvDrive::CreateFileObject() { return std::make_unique<CBlockFile>(*this, Slot); }

// ---- Formatting ------------------------------------------------------------------------------------

int32_t CMdvDrive::Format(IDriveContext& context, MediumEntry& medium, uint32_t& goodSectors,
                          uint32_t& totalSectors) {
  // Open files are closed first because formatting replaces every record their sector pointers
  // point into.
  CloseAllFiles(context.Files());
  return FormatCartridge(medium, goodSectors, totalSectors);
}

int32_t CMdvDrive::FormatCartridge(const MediumEntry& medium, uint32_t& goodSectors, uint32_t& totalSectors) {
  if (!opened_) return ResultNoCache;
  // Only a read-only file refuses. A cartridge protected just for damage may be formatted, and
  // formatting clears that protection below.
  if (fileReadOnly_) return ResultFormatRefused;
  // The cartridge keeps its length: the sectors it was formatted with, or the usual count for
  // an image that holds none yet.
  int highest = -1;
  for (int s = 0; s < kMdvMaxSectors; ++s) {
    if (cartridge_.sectorIndex[static_cast<std::size_t>(s)] >= 0) highest = s;
  }
  const int capacity = static_cast<int>(std::min<std::size_t>(cartridge_.layout.recordCount, kMdvMaxSectors));
  // If sector 199 is the highest present, 200 sectors are used when that reaches
  // kMdvMinFormatSectors. An image with no sectors (highest -1) gets kMdvCreateDefaultSectors, and
  // either count is capped by the records the layout holds.
  int sectors = highest + 1 >= kMdvMinFormatSectors ? highest + 1 : kMdvCreateDefaultSectors;
  sectors = std::min(sectors, capacity);

  const std::string name(reinterpret_cast<const char*>(medium.data() + kMediumNameOffset), kMediumNameLength);
  const auto random = static_cast<uint16_t>(medium[12] << 8 | medium[13]);
  // Formatting works on a copy, so a failure leaves cartridge_ as it was.
  MdvCartridge formatted = cartridge_;
  if (int32_t result = formatted.Format(name, sectors, random)) return result;
  cartridge_ = std::move(formatted);

  const std::vector<uint8_t> image = cartridge_.Serialize();
  if (map_ != nullptr) {
    // Only the bytes that fit the existing mapping are copied; the image file keeps its size.
    std::memcpy(map_, image.data(), std::min(size_, image.size()));
    unsynced_ = true;
  }
  damaged_ = false;
  changed_.fill(false);
  WriteLock = 0;
  // When the sync fails, its error is returned, though cartridge_ and the mapping already hold the
  // new format.
  if (int32_t result = FlushAll()) return result;
  goodSectors = static_cast<uint32_t>(cartridge_.GoodSectors());
  totalSectors = static_cast<uint32_t>(sectors);
  return 0;
}

// ---- The tape under the ROM driver's head ---------------------------------------------------------

void CMdvDrive::AdvanceTape() {
  // The tape runs downward: from 0 it wraps to UsableSectorCount, so with 200 usable the next
  // sector after 0 is 200, and a negative count wraps to 0.
  if (--tapeSector_ < 0) tapeSector_ = std::max(cartridge_.UsableSectorCount(), 0);
}

// After a read or write, the head has already passed its sector, so tapeMoved_ stops a second
// advance that would skip a sector.
bool CMdvDrive::RomSectorHeader(std::array<uint8_t, kMdvSectorHeaderBytes>& header) {
  if (!tapeMoved_) AdvanceTape();
  tapeMoved_ = false;
  // Sectors the image does not hold pass the head unseen.
  for (int tries = 0; tries < kMdvMapEntries; ++tries) {
    if (const MdvRecord* record = cartridge_.Sector(tapeSector_)) {
      header = record->header;
      return true;
    }
    AdvanceTape();
  }
  return false;
}

// The sector's bytes are delivered even when CheckSector fails, along with that error. A sector
// the image lacks reads as zeros with file and block 0.
int32_t CMdvDrive::RomRead(std::span<uint8_t, kMdvSectorBytes> data, uint8_t& file, uint8_t& block) {
  const int sector = tapeSector_;
  AdvanceTape();
  tapeMoved_ = true;
  const int32_t result = cartridge_.CheckSector(sector);
  const MdvRecord* record = cartridge_.Sector(sector);
  if (!record) {
    std::fill(data.begin(), data.end(), 0);
    file = block = 0;
    return result;
  }
  std::copy(record->data.begin(), record->data.end(), data.begin());
  const MdvMapEntry owner = cartridge_.SectorOwner(sector);
  file = owner.file;
  block = owner.block;
  return result;
}

int32_t CMdvDrive::RomWrite(std::span<const uint8_t, kMdvSectorBytes> data, uint8_t file, uint8_t block) {
  const int sector = tapeSector_;
  AdvanceTape();
  tapeMoved_ = true;
  // The tape has moved on even when the write is refused, as the sector has passed the head.
  if (WriteLock) return WriteLock;
  if (!cartridge_.Sector(sector)) return kErrMdvSectorNotInImage;
  if (int32_t result = cartridge_.WriteSector(sector, file, block, data)) return result;
  StoreSector(sector);
  if (sector != 0) StoreSector(0);  // the map entry changed with it
  // A ROM write can change any file or the directory, so every header copy is flagged for syncing.
  changed_.fill(true);
  unsynced_ = true;
  return 0;
}

// Verifying reads the next sector and compares it, so it also moves the tape on by one sector.
bool CMdvDrive::RomVerify(std::span<const uint8_t, kMdvSectorBytes> data, uint8_t& file, uint8_t& block) {
  std::array<uint8_t, kMdvSectorBytes> held{};
  if (RomRead(held, file, block) != 0) return false;
  return std::equal(held.begin(), held.end(), data.begin());
}

}  // namespace tarvel

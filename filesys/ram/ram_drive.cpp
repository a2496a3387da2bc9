/*
 * Keeps a RAM drive's sectors in host memory and strings them into chains like a cluster map. A
 * fixed disk has one block of FixedSectors sectors, a growing disk a list of equal chunks added as
 * the free chain runs dry; next_ gives each sector's successor and freeSector_ heads the free
 * chain. files_ holds per file number its first sector, and freed numbers are linked through
 * nextFree from freeFile_. cursor_ remembers the last sector reached so that reading or growing a
 * file in order does not walk its chain from the start each time; every call that can free or
 * relink sectors resets or updates it. File 0 is the root directory, and its first sector carries
 * the directory's own length.
 */
#include "filesys/ram/ram_drive.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "support/byte_order.h"

namespace tarvel {

CRamDrive::CRamDrive(int number, IRamDrives* owner) : CBlockFileDrive(DriveKind::RamDisk, number - 1), owner_(owner) {
  // The slot is the drive number minus one, the index the RAM disk uses for its medium records.
  Label = MediumName();
}

std::string CRamDrive::MediumName() const { return "RAM" + std::string(1, static_cast<char>('0' + Number())); }

// ---- Formatting --------------------------------------------------------------------------------

int32_t CRamDrive::FormatRam(uint32_t sectors, uint32_t qlTime) {
  // Everything is dropped first, so a format that fails leaves an unformatted, empty drive whose
  // old files are gone.
  Formatted = false;
  FixedSectors = 0;
  cursor_ = Cursor{};
  block_.reset();
  chunks_.clear();
  next_.clear();
  freeSector_ = kEnd;
  usedSectors_ = 0;
  files_.clear();
  freeFile_ = kEnd;
  // A size above the maximum makes a growing disk rather than an error.
  if (sectors > kRamMaxSectors) sectors = 0;
  // Fixed sizes are rounded up to a whole number of chunks; 0 stays 0, a growing disk.
  const uint32_t rounded = (sectors + kRamChunkSectors - 1) / kRamChunkSectors * kRamChunkSectors;
  try {
    if (rounded != 0) {
      block_ = std::make_unique<uint8_t[]>(size_t{rounded} * kBlockSectorBytes);
      FixedSectors = rounded;
    }
    // A fixed disk links all its block's sectors into the free chain at once; a growing one starts
    // with a single chunk.
    AddSectors(rounded != 0 ? rounded : kRamChunkSectors);
  } catch (const std::bad_alloc&) {
    block_.reset();
    chunks_.clear();
    next_.clear();
    freeSector_ = kEnd;
    FixedSectors = 0;
    return ResultOutOfMemory;
  }
  Formatted = true;

  // The root directory: file 0, one sector, its own slot saying it is 64 bytes long.
  uint32_t first = 0;
  // After a fresh format the free chain starts at sector 0, so the root directory takes sector 0.
  if (int32_t result = TakeSector(first)) return result;
  files_.push_back(FileRecord{static_cast<int32_t>(first), kEnd, true});
  uint8_t* own = SectorData(first);
  StoreBig32(own + entry::kLength, kEntryBytes);
  StoreBig32(own + entry::kUpdateDate, qlTime);
  return 0;
}

int32_t CRamDrive::Format(IDriveContext& context, MediumEntry& medium, uint32_t& goodSectors,
                          uint32_t& totalSectors) {
  (void)medium;
  goodSectors = totalSectors = 0;
  // A format through the drive interface always makes a growing disk and reports no sector counts.
  return FormatRam(0, context.QlTime());
}

// ---- Sectors -----------------------------------------------------------------------------------

uint8_t* CRamDrive::SectorData(uint32_t sector) {
  if (block_) return block_.get() + size_t{sector} * kBlockSectorBytes;
  // Every chunk holds kRamChunkSectors sectors, since a growing disk only ever adds whole chunks;
  // sector 37 with chunks of 16 would be sector 5 of chunk 2.
  return chunks_[sector / kRamChunkSectors].get() + (sector % kRamChunkSectors) * kBlockSectorBytes;
}

void CRamDrive::AddSectors(uint32_t count) {
  const auto base = static_cast<uint32_t>(next_.size());
  // On a fixed disk the sectors already lie in block_, so only the links are added.
  if (!block_) chunks_.push_back(std::make_unique<uint8_t[]>(size_t{count} * kBlockSectorBytes));
  next_.resize(base + count);
  // The new sectors in order, then whatever was free before.
  for (uint32_t i = 0; i + 1 < count; ++i) next_[base + i] = static_cast<int32_t>(base + i + 1);
  // The new sectors go before the previous free chain: adding 16 sectors at base 32 links 32 to 47
  // in order, and 47 to the old head.
  next_[base + count - 1] = freeSector_;
  freeSector_ = static_cast<int32_t>(base);
}

int32_t CRamDrive::TakeSector(uint32_t& sector) {
  if (freeSector_ == kEnd) {
    // A fixed disk never grows; a growing disk stops when another chunk would pass kRamMaxSectors,
    // and an allocation failure counts as a full disk.
    if (FixedSectors != 0 || next_.size() + kRamChunkSectors > kRamMaxSectors) return ResultNoFreeSector;
    try {
      AddSectors(kRamChunkSectors);
    } catch (const std::bad_alloc&) {
      return ResultNoFreeSector;
    }
  }
  sector = static_cast<uint32_t>(freeSector_);
  freeSector_ = next_[sector];
  next_[sector] = kEnd;
  // A taken sector is always zeroed, so new files and directory sectors start clean.
  std::memset(SectorData(sector), 0, kBlockSectorBytes);
  ++usedSectors_;
  return 0;
}

void CRamDrive::FreeChain(int32_t sector) {
  if (sector == kEnd) return;
  // The cursor may point into the chain being freed, so it is dropped.
  cursor_ = Cursor{};
  int32_t last = sector;
  uint32_t count = 1;
  // A chain is never longer than the disk; the bound only guards against our own mistakes.
  while (next_[last] != kEnd && count < next_.size()) {
    last = next_[last];
    ++count;
  }
  // The whole chain is spliced onto the front of the free chain in one step once its tail is
  // found.
  next_[last] = freeSector_;
  freeSector_ = sector;
  usedSectors_ -= std::min(count, usedSectors_);
}

int32_t CRamDrive::Walk(uint16_t file, uint32_t index) {
  if (!FileExists(file)) return kEnd;
  int32_t sector = files_[file].firstSector;
  uint32_t position = 0;
  // The cursor is used only for the same file and when it is not past the wanted index, since
  // chains can only be walked forward.
  if (cursor_.file == file && cursor_.sector != kEnd && cursor_.index <= index) {
    sector = cursor_.sector;
    position = cursor_.index;
  }
  while (sector != kEnd && position < index) {
    sector = next_[sector];
    ++position;
  }
  // The cursor moves only when the sector exists, so a walk past the end keeps the previous
  // position.
  if (sector != kEnd) cursor_ = Cursor{file, index, sector};
  return sector;
}

bool CRamDrive::FileExists(uint16_t file) const { return Formatted && file < files_.size() && files_[file].inUse; }

std::vector<uint32_t> CRamDrive::FileChain(uint16_t file) const {
  std::vector<uint32_t> chain;
  if (!FileExists(file)) return chain;
  // The count bound keeps a looping chain from making a list longer than the disk.
  for (int32_t s = files_[file].firstSector; s != kEnd && chain.size() < next_.size(); s = next_[s]) {
    chain.push_back(static_cast<uint32_t>(s));
  }
  return chain;
}

int32_t CRamDrive::GetFileSector(uint16_t file, uint32_t sectorIndex, uint8_t*& sector) {
  if (!Formatted) return ResultNoCache;
  const int32_t found = Walk(file, sectorIndex);
  // An index past the chain's end gives ResultSectorNotInMap rather than a sector.
  if (found == kEnd) return ResultSectorNotInMap;
  sector = SectorData(static_cast<uint32_t>(found));
  return 0;
}

int32_t CRamDrive::AllocateFileSector(uint16_t file, uint32_t sectorIndex, uint8_t*& sector) {
  if (!Formatted) return ResultNoCache;
  if (!FileExists(file)) return ResultAssertion;
  if (files_[file].firstSector == kEnd) {
    uint32_t first = 0;
    if (int32_t result = TakeSector(first)) return result;
    files_[file].firstSector = static_cast<int32_t>(first);
  }
  // The chain's last sector, then new sectors up to the one wanted.
  int32_t last = files_[file].firstSector;
  uint32_t position = 0;
  if (cursor_.file == file && cursor_.sector != kEnd && cursor_.index <= sectorIndex) {
    last = cursor_.sector;
    position = cursor_.index;
  }
  // The walk stops at the chain's last sector or at the index, whichever comes first.
  while (next_[last] != kEnd && position < sectorIndex) {
    last = next_[last];
    ++position;
  }
  // If a file has sectors 0 and 1 and sector 4 is wanted, three sectors are taken for indexes 2, 3
  // and 4; if a take fails, those already added stay linked to the file.
  while (position < sectorIndex) {
    uint32_t added = 0;
    if (int32_t result = TakeSector(added)) return result;
    next_[last] = static_cast<int32_t>(added);
    last = static_cast<int32_t>(added);
    ++position;
  }
  cursor_ = Cursor{file, position, last};
  sector = SectorData(static_cast<uint32_t>(last));
  return 0;
}

int32_t CRamDrive::SetFileSectors(uint16_t file, uint32_t count) {
  if (!Formatted) return ResultNoCache;
  // A file keeps its first sector: it holds the header copy.
  const int32_t last = Walk(file, std::max<uint32_t>(count, 1) - 1);
  if (last == kEnd) return 0;  // shorter already
  const int32_t rest = next_[last];
  next_[last] = kEnd;
  FreeChain(rest);
  return 0;
}

int32_t CRamDrive::FreeFileSectors(uint16_t file) {
  if (!Formatted) return ResultNoCache;
  // The root directory's sectors and record are never freed.
  if (file == kRootDirectory || !FileExists(file)) return 0;
  FreeChain(files_[file].firstSector);
  // The record joins the free-number chain, so the next NewFileNumber hands this number out again.
  files_[file] = FileRecord{kEnd, freeFile_, false};
  freeFile_ = file;
  if (cursor_.file == file) cursor_ = Cursor{};
  return 0;
}

bool CRamDrive::FileHasSectors(uint16_t file) { return FileExists(file) && files_[file].firstSector != kEnd; }

int32_t CRamDrive::NewFileNumber(uint16_t& file) {
  if (!Formatted) return ResultNoCache;
  // A freed number is reused before files_ grows, the last freed first.
  const uint32_t number = freeFile_ != kEnd ? static_cast<uint32_t>(freeFile_) : static_cast<uint32_t>(files_.size());
  if (number >= kRamMaxFiles) return ResultNoFreeSector;
  uint32_t first = 0;
  // The first sector is taken before any record changes, so a full disk leaves the numbering
  // untouched.
  if (int32_t result = TakeSector(first)) return result;
  if (number == files_.size()) {
    files_.push_back(FileRecord{});
  } else {
    freeFile_ = files_[number].nextFree;
  }
  files_[number] = FileRecord{static_cast<int32_t>(first), kEnd, true};
  file = static_cast<uint16_t>(number);
  return 0;
}

uint16_t CRamDrive::FileOfEntry(const DirectoryEntry& e, const EntryPlace& place) {
  (void)place;
  const uint16_t stored = LoadBig16(e.data() + entry::kFileNumber);
  // The entry stores the file number plus one, with 0 for no file: a stored 5 is file 4, a stored
  // 0 gives 0xFFFF.
  return stored == 0 ? 0xFFFF : static_cast<uint16_t>(stored - 1);
}

// ---- Counts and the root directory -------------------------------------------------------------

int32_t CRamDrive::GetMediumInfo(MediumInfo& info) {
  info.name = MediumName();
  info.driveName = "RAM";
  // A growing disk is as large as what it holds: never any room left.
  info.totalSectors = FixedSectors != 0 ? FixedSectors : usedSectors_;
  info.goodSectors = info.totalSectors;
  // The clamp keeps the free count from wrapping should the used count exceed a fixed size.
  info.freeSectors = info.totalSectors - std::min(usedSectors_, info.totalSectors);
  info.sectorsPerBlock = 1;
  // The fields are filled even on an unformatted drive, which still returns ResultNoCache.
  return Formatted ? 0 : ResultNoCache;
}

uint32_t CRamDrive::GetDirectoryLength() {
  if (!FileExists(kRootDirectory)) return 0;
  return LoadBig32(SectorData(static_cast<uint32_t>(files_[kRootDirectory].firstSector)) + entry::kLength);
}

void CRamDrive::SetDirectoryLength(uint32_t length) {
  if (!FileExists(kRootDirectory)) return;
  StoreBig32(SectorData(static_cast<uint32_t>(files_[kRootDirectory].firstSector)) + entry::kLength, length);
}

uint32_t CRamDrive::FreeSectors() {
  if (!Formatted) return 0;
  // Unlike GetMediumInfo, a growing disk counts as room everything up to kRamMaxSectors.
  const uint32_t capacity = FixedSectors != 0 ? FixedSectors : kRamMaxSectors;
  return capacity - std::min(usedSectors_, capacity);
}

std::unique_ptr<CBlockFile> CRamDrive::CreateFileObject() { return std::make_unique<CRamFile>(*this, owner_); }

int32_t CRamFile::CheckDrive(IDriveContext& context) {
  (void)context;
  // After a reset the owner holds a new drive under the same number, so a file made for the old
  // drive fails this check.
  if (owner_ && owner_->RamDrive(number_) != &Drive()) return ResultAssertion;
  return 0;
}

}  // namespace tarvel

/*
 * Drives a QDOS-format disk or image through an IPhysicalDisk. Sector 0 and the allocation map are
 * read into a reservation in the shared CSectorPool. A file sector is found by scanning the map's
 * three-byte entries, each naming a file number and block number, for the entry that holds its
 * block. Logical sectors become cylinder, side and sector index through the disk's sector table
 * and skew. Changes stay in the pool as dirty sectors until WriteBack, FlushFile or FlushAll
 * writes them, and CheckMedium compares sector 0's random number to detect a swapped disk. Most
 * methods return early while mapFirst_ is negative; ReadMedium and FormatDisk set it, and Unmount,
 * refusals and disk removal reset it to -1.
 */
#include "filesys/qdos_disk/disk_drive.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "filesys/block/block_file.h"
#include "filesys/qdos_io.h"
#include "support/byte_order.h"
#include "support/errors.h"
#include "support/log.h"
#include "support/messages.h"
#include "support/steady_clock.h"

namespace tarvel {

namespace hdr = disk_header;

const std::array<uint8_t, hdr::kSectorTableLength> kSectorTableQl5a = {
    0x00, 0x03, 0x06, 0x80, 0x83, 0x86, 0x01, 0x04, 0x07, 0x81, 0x84, 0x87, 0x02, 0x05, 0x08, 0x82, 0x85, 0x88,
    0x00, 0x06, 0x0C, 0x01, 0x07, 0x0D, 0x02, 0x08, 0x0E, 0x03, 0x09, 0x0F, 0x04, 0x0A, 0x10, 0x05, 0x0B, 0x11};
const std::array<uint8_t, hdr::kSectorTableLength> kSectorTableQl5b = {
    0x00, 0x02, 0x04, 0x06, 0x08, 0x0A, 0x0C, 0x0E, 0x10, 0x80, 0x82, 0x84, 0x86, 0x88, 0x8A, 0x8C, 0x8E, 0x90,
    0x01, 0x03, 0x05, 0x07, 0x09, 0x0B, 0x0D, 0x0F, 0x11, 0x81, 0x83, 0x85, 0x87, 0x89, 0x8B, 0x8D, 0x8F, 0x91};

namespace {

// The milliseconds source for the idle, quiet and change-check timings. SetClock replaces it, and
// a null argument restores the steady clock.
uint64_t (*clockMs)() = &SteadyMilliseconds;

constexpr int kTries = 3;
// Write-back: while the program keeps changing the disk, one sector at a time once the device
// has been idle this long; everything once the last change is this old.
constexpr uint64_t kIdleBeforeTrickleMs = 100;
constexpr uint64_t kQuietBeforeFlushMs = 200;
// A removable disk left alone this long is checked for a change before it is used again.
constexpr uint64_t kChangeCheckMs = 3000;
// Map markers.
constexpr uint8_t kFreeMarker = 0xFD;
constexpr uint16_t kMapFile = 0xF80;

// The file of a QDOS disk: it works only while its disk is the slot's.
class CDiskFile : public CBlockFile {
 public:
  using CBlockFile::CBlockFile;
  int32_t CheckDrive(IDriveContext& context) override {
    // Any non-zero result of the base check is reported as ResultDiskNotFound, whatever its own
    // code was.
    return CBlockFile::CheckDrive(context) == 0 ? 0 : ResultDiskNotFound;
  }
};

// The reinsert question: true for "Retry". Without a window the answer is "Cancel".
bool AskRetry(const std::string& text) { return ShowModalChoice("Tarvel", text, {"Retry", "Cancel"}, 1) == 0; }

}  // namespace

void CDiskDrive::SetClock(uint64_t (*milliseconds)()) { clockMs = milliseconds ? milliseconds : &SteadyMilliseconds; }

CDiskDrive::CDiskDrive(int slot, std::unique_ptr<IPhysicalDisk> device, CSectorPool& pool, int hostFloppy)
    : CBlockFileDrive(DriveKind::QdosDisk, slot), device_(std::move(device)), pool_(pool), hostFloppy_(hostFloppy) {
  // A read-only device locks writes from the start with the host write-protect code, which the
  // write paths return unchanged.
  if (device_->IsReadOnly()) WriteLock = kHostWriteProtect;
}

CDiskDrive::~CDiskDrive() { Unmount(); }

void CDiskDrive::Unmount() {
  // Dirty sectors are written before the pool reservation is given back. The device is closed even
  // when no medium was ever read.
  if (mapFirst_ >= 0) {
    FlushAll();
    pool_.Release(*this);
    mapFirst_ = -1;
  }
  if (device_) device_->Close();
}

// ---- Geometry --------------------------------------------------------------------------------

PhysicalSector CDiskDrive::Locate(uint32_t sector) const {
  // The cylinder is sector / sectorsPerCylinder_. The remainder indexes the table: an entry's top
  // bit is the side and its low seven bits are the sector's place, which is shifted by skew times
  // cylinder. Example with 9 per track, 18 per cylinder and skew 5: sector 20 is cylinder 1 at
  // index 2. An entry of 0x83 there gives side 1 and index (5+3)%9 = 8. Byte offsets use
  // physicalSectorsPerCylinder_, which CheckGeometry may set apart from the logical count.
  PhysicalSector where;
  const uint32_t cylinder = sector / sectorsPerCylinder_;
  const uint8_t entry = table_[sector % sectorsPerCylinder_];
  where.cylinder = static_cast<int>(cylinder);
  where.side = entry >> 7;
  where.sectorIndex = static_cast<int>((skew_ * cylinder + (entry & 0x7F)) % sectorsPerTrack_);
  where.byteOffset = (uint64_t{sectorsPerTrack_} * static_cast<uint64_t>(where.side) +
                      uint64_t{physicalSectorsPerCylinder_} * cylinder + static_cast<uint64_t>(where.sectorIndex)) *
                     kDiskSectorBytes;
  return where;
}

void CDiskDrive::Touched() { device_->LastAccessMs = clockMs(); }

int32_t CDiskDrive::ReadPhysical(const PhysicalSector& where, uint8_t* data) {
  int32_t result = 0;
  // Makes up to three attempts and returns the last failure's code. Each attempt refreshes the
  // access time that the idle and change checks use.
  for (int attempt = 0; attempt < kTries; ++attempt) {
    result = device_->ReadSector(data, where.cylinder, where.sectorIndex, where.side, where.byteOffset);
    Touched();
    if (result == 0) return 0;
  }
  return result;
}

// Uses a default PhysicalSector and no geometry, because ReadMedium calls it before the geometry
// is known.
int32_t CDiskDrive::ReadSectorZero(uint8_t* data) { return ReadPhysical(PhysicalSector{}, data); }

int32_t CDiskDrive::ReadLogical(uint32_t sector, uint8_t* data) {
  // The bound is sector 0's total, which is 0 without a medium, so any read then fails.
  if (sector >= TotalSectors()) return ResultReadError;
  return ReadPhysical(Locate(sector), data) == 0 ? 0 : ResultReadError;
}

int32_t CDiskDrive::WriteLogical(uint32_t sector, const uint8_t* data) {
  if (WriteLock) return WriteLock;
  if (sector >= TotalSectors()) return ResultWriteError;
  // Every write is counted in sector 0, so other systems can tell the disk changed.
  uint8_t* zero = Sector0();
  // The big-endian count is raised before the write is tried, so it is raised even when the write
  // fails, and it wraps at 2^32.
  StoreBig32(zero + hdr::kUpdateCount, LoadBig32(zero + hdr::kUpdateCount) + 1);
  if (sector != 0) pool_.MarkDirty(zero);
  const PhysicalSector where = Locate(sector);
  const int32_t result = device_->WriteSector(data, where.cylinder, where.sectorIndex, where.side, where.byteOffset);
  Touched();
  // Host write-protect passes through so callers can tell it apart; any other failure becomes
  // ResultWriteError.
  return result == 0 ? 0 : (result == kHostWriteProtect ? result : ResultWriteError);
}

uint32_t CDiskDrive::TotalSectors() {
  if (mapFirst_ < 0) return 0;
  return LoadBig16(Sector0() + hdr::kTotalSectors);
}

// This is the value CheckMedium compares with a freshly read sector 0.
uint16_t CDiskDrive::RandomNumber() { return mapFirst_ < 0 ? 0 : LoadBig16(Sector0() + hdr::kRandom); }

std::string CDiskDrive::MediumName() {
  if (mapFirst_ < 0) return "";
  std::string name(reinterpret_cast<const char*>(Sector0() + hdr::kName), kMediumNameLength);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
  return name;
}

// ---- Reading the medium ------------------------------------------------------------------------

int32_t CDiskDrive::ReadMedium() {
  // The reservation holds sector 0 and the map sectors. Every refusal below releases it through
  // refuse, leaving mapFirst_ at -1.
  mapFirst_ = pool_.ReserveMap(*this);
  if (mapFirst_ < 0) return ResultNoRoomForSectorZero;
  uint8_t* zero = Sector0();
  if (ReadSectorZero(zero) != 0) {
    pool_.Release(*this);
    mapFirst_ = -1;
    return ResultReadError;
  }
  pool_.SetMapSector(mapFirst_, 0, 0);
  // Only these two identifiers are accepted. QL5B doubles mapSectors_ to twice sectorsPerBlock_.
  const bool ql5a = std::memcmp(zero, "QL5A", 4) == 0;
  const bool ql5b = std::memcmp(zero, "QL5B", 4) == 0;
  auto refuse = [&](int32_t result) {
    pool_.Release(*this);
    mapFirst_ = -1;
    return result;
  };
  if (!ql5a && !ql5b) return refuse(ResultNotQdosDisk);
  sectorsPerTrack_ = LoadBig16(zero + hdr::kSectorsPerTrack);
  sectorsPerCylinder_ = LoadBig16(zero + hdr::kSectorsPerCylinder);
  cylinders_ = LoadBig16(zero + hdr::kCylinders);
  skew_ = LoadBig16(zero + hdr::kSkew);
  sectorsPerBlock_ = LoadBig16(zero + hdr::kSectorsPerBlock);
  mapSectors_ = sectorsPerBlock_ * (ql5b ? 2 : 1);
  const uint32_t total = LoadBig16(zero + hdr::kTotalSectors);

  // Values the arithmetic cannot live with make the disk unusable; unusual but workable ones
  // only earn a warning.
  const bool usable = sectorsPerTrack_ >= 1 && sectorsPerTrack_ <= hdr::kSectorTableLength / 2 &&
                      (sectorsPerCylinder_ == sectorsPerTrack_ || sectorsPerCylinder_ == 2 * sectorsPerTrack_) &&
                      sectorsPerBlock_ >= 1 && mapSectors_ <= static_cast<uint32_t>(CSectorPool::kMapReservation) &&
                      total >= mapSectors_ + sectorsPerBlock_ &&
                      hdr::kMap + 3 * (total / sectorsPerBlock_) <= mapSectors_ * kDiskSectorBytes;
  // The check keeps the arithmetic sound: 1 to half the table's length of sectors per track, a
  // cylinder of one or two tracks, blocks of at least one sector, a map that fits the pool
  // reservation, room for the map plus one block, and three bytes per block entry inside the map
  // sectors. Example: 1440 sectors in blocks of 3 need 480 entries, which is 1440 bytes after
  // kMap.
  if (!usable) {
    LogLine("Error %X: %s", static_cast<uint32_t>(ResultDiskTypeIncompatible), "QDOS disk geometry");
    return refuse(ResultDiskTypeIncompatible);
  }
  // This only warns. Track counts other than 9 or 18, or cylinder counts outside 1-80, still
  // mount.
  if ((sectorsPerTrack_ != 9 && sectorsPerTrack_ != 18) || cylinders_ == 0 || cylinders_ > 80) {
    ShowModalMessage("Warning: non-standard QDOS disk parameters.", MessageIcon::Warning);
  }
  physicalSectorsPerCylinder_ = sectorsPerCylinder_;
  int physical = static_cast<int>(physicalSectorsPerCylinder_);
  bool mismatch = false;
  // The device compares the geometry with its medium. A non-zero result refuses the disk, a
  // mismatch leaves it mounted read-only, and a positive physical count replaces the cylinder
  // stride used for byte offsets.
  if (int32_t result = device_->CheckGeometry(static_cast<int>(sectorsPerTrack_), static_cast<int>(cylinders_),
                                              static_cast<int>(sectorsPerCylinder_ / sectorsPerTrack_), mismatch,
                                              physical)) {
    return refuse(result);
  }
  if (physical > 0) physicalSectorsPerCylinder_ = static_cast<uint32_t>(physical);
  if (mismatch) {
    // A lock code that is already set is kept.
    if (!WriteLock) WriteLock = kHostWriteProtect;
    ShowModalMessage(
        "Warning: QDOS disk type doesn't match media type or image length.\n"
        "Tarvel will use the QDOS type and set the drive to read-only.",
        MessageIcon::Warning);
  }

  // A damaged sector table is replaced by the standard one, for our use only.
  std::memcpy(table_.data(), zero + hdr::kSectorTable, table_.size());
  // Each of the first 2*sectorsPerTrack_ entries, read as side*sectorsPerTrack_ + place, must fall
  // inside the cylinder and appear only once. Example with 9 per track: 0x83 maps to 12, and a
  // second 0x83 or any value of 18 or more marks the table bad.
  std::array<bool, hdr::kSectorTableLength> seen{};
  bool tableGood = true;
  for (uint32_t i = 0; i < 2 * sectorsPerTrack_ && tableGood; ++i) {
    const uint32_t value = (table_[i] & 0x7F) + ((table_[i] & 0x80) ? sectorsPerTrack_ : 0);
    if (value >= 2 * sectorsPerTrack_ || seen[value]) tableGood = false;
    else seen[value] = true;
  }
  // The replacement follows the QL5A or QL5B identifier, not the track count.
  if (!tableGood) table_ = ql5a ? kSectorTableQl5a : kSectorTableQl5b;

  // Map sectors from logical 1 on are located through the table, which may have been replaced.
  // SetMapSector records which logical sector each buffer holds.
  for (uint32_t i = 1; i < mapSectors_; ++i) {
    if (ReadPhysical(Locate(i), pool_.MapBuffer(mapFirst_, static_cast<int>(i))) != 0) {
      return refuse(ResultReadError);
    }
    pool_.SetMapSector(mapFirst_, static_cast<int>(i), i);
  }
  return 0;
}

// ---- The map ---------------------------------------------------------------------------------

uint8_t* CDiskDrive::MapByte(uint32_t offset) {
  // The map is addressed as one run of bytes across the reserved buffers: the offset divided by
  // the sector size picks the buffer, and the remainder picks the byte within it.
  return pool_.MapBuffer(mapFirst_, static_cast<int>(offset / kDiskSectorBytes)) + offset % kDiskSectorBytes;
}

uint32_t CDiskDrive::MapEntries() { return TotalSectors() / sectorsPerBlock_; }

// Each entry is 24 bits, with the file number in the top 12 and the block number in the low 12.
// Example: bytes 0x12 0x34 0x56 give file 0x123 and block 0x456.
void CDiskDrive::ReadMapEntry(uint32_t i, uint16_t& file, uint16_t& block) {
  const uint32_t at = hdr::kMap + 3 * i;
  const uint8_t b0 = *MapByte(at), b1 = *MapByte(at + 1), b2 = *MapByte(at + 2);
  file = static_cast<uint16_t>((b0 << 4) | (b1 >> 4));
  block = static_cast<uint16_t>(((b1 & 0x0F) << 8) | b2);
}

void CDiskDrive::WriteMapEntry(uint32_t i, uint16_t file, uint16_t block) {
  const uint32_t at = hdr::kMap + 3 * i;
  *MapByte(at) = static_cast<uint8_t>(file >> 4);
  *MapByte(at + 1) = static_cast<uint8_t>(((file & 0x0F) << 4) | ((block >> 8) & 0x0F));
  *MapByte(at + 2) = static_cast<uint8_t>(block);
  // The first and third bytes are both marked because an entry can straddle two buffers. The
  // middle byte always shares a buffer with one of them.
  pool_.MarkDirty(MapByte(at));
  pool_.MarkDirty(MapByte(at + 2));
}

// An entry is free when its first byte is kFreeMarker, whatever its other bytes hold.
bool CDiskDrive::IsFreeEntry(uint32_t i) { return *MapByte(hdr::kMap + 3 * i) == kFreeMarker; }

// Tries lastFound_ and the entry after it, then scans every entry. It returns the entry index,
// which multiplied by sectorsPerBlock_ gives the block's first logical sector. lastFound_ stays on
// the hit, so a file read in order often finds its next block at the second guess.
int64_t CDiskDrive::FindBlock(uint16_t file, uint16_t block) {
  const uint32_t entries = MapEntries();
  uint16_t f = 0, b = 0;
  // Files are mostly read and written in order: the block after the last one found first.
  for (int64_t guess : {lastFound_, lastFound_ + 1}) {
    if (guess >= 0 && guess < entries) {
      ReadMapEntry(static_cast<uint32_t>(guess), f, b);
      if (f == file && b == block && !IsFreeEntry(static_cast<uint32_t>(guess))) return lastFound_ = guess;
    }
  }
  for (uint32_t i = 0; i < entries; ++i) {
    if (IsFreeEntry(i)) continue;
    ReadMapEntry(i, f, b);
    if (f == file && b == block) return lastFound_ = i;
  }
  return -1;
}

// Flags the drive for WriteBack and restarts its quiet-time measure.
void CDiskDrive::MapChanged() {
  unsaved_ = true;
  lastModified_ = clockMs();
}

bool CDiskDrive::FileHasSectors(uint16_t file) {
  const uint32_t entries = MapEntries();
  uint16_t f = 0, b = 0;
  for (uint32_t i = 0; i < entries; ++i) {
    if (IsFreeEntry(i)) continue;
    ReadMapEntry(i, f, b);
    if (f == file) return true;
  }
  return false;
}

// Example with 3 sectors per block: file sector 7 is block 2, offset 1. If block 2 sits at entry
// 40, the logical sector is 40*3+1 = 121. Block numbers have 12 bits, so sectors beyond block
// 0xFFF cannot be in the map.
int32_t CDiskDrive::GetFileSector(uint16_t file, uint32_t sectorIndex, uint8_t*& sector) {
  if (mapFirst_ < 0) return ResultNoCache;
  const uint32_t block = sectorIndex / sectorsPerBlock_;
  if (block > 0xFFF) return ResultSectorNotInMap;
  const int64_t entry = FindBlock(file, static_cast<uint16_t>(block));
  if (entry < 0) return ResultSectorNotInMap;
  const uint32_t logical = static_cast<uint32_t>(entry) * sectorsPerBlock_ + sectorIndex % sectorsPerBlock_;
  return pool_.Load(*this, logical, sector);
}

int32_t CDiskDrive::AllocateFileSector(uint16_t file, uint32_t sectorIndex, uint8_t*& sector) {
  if (mapFirst_ < 0) return ResultNoCache;
  if (WriteLock) return WriteLock;
  const uint32_t block = sectorIndex / sectorsPerBlock_;
  if (block > 0xFFF) return ResultNoFreeSector;
  const int64_t held = FindBlock(file, static_cast<uint16_t>(block));
  // A block the file already holds is loaded rather than allocated a second time.
  if (held >= 0) {
    return pool_.Load(*this, static_cast<uint32_t>(held) * sectorsPerBlock_ + sectorIndex % sectorsPerBlock_, sector);
  }
  const uint32_t entries = MapEntries();
  uint32_t freeEntry = entries;
  // The first free entry is taken. Sector 0's free count must also cover a whole block.
  for (uint32_t i = 0; i < entries; ++i) {
    if (IsFreeEntry(i)) {
      freeEntry = i;
      break;
    }
  }
  uint8_t* zero = Sector0();
  const uint16_t freeSectors = LoadBig16(zero + hdr::kFreeSectors);
  if (freeEntry == entries || freeSectors < sectorsPerBlock_) return ResultNoFreeSector;
  // The new block's sectors start empty: nothing is read for them.
  const uint32_t first = freeEntry * sectorsPerBlock_;
  for (uint32_t i = 0; i < sectorsPerBlock_; ++i) {
    uint8_t* data = nullptr;
    // Claim gives buffers without reading the medium. Marking them dirty makes every sector of the
    // block be written, even if the program fills only one.
    if (int32_t result = pool_.Claim(*this, first + i, data)) return result;
    pool_.MarkDirty(data);
  }
  WriteMapEntry(freeEntry, file, static_cast<uint16_t>(block));
  // The free count drops by one block. lastFound_ points at the new entry, so the next sector in
  // order hits the first guess.
  StoreBig16(zero + hdr::kFreeSectors, static_cast<uint16_t>(freeSectors - sectorsPerBlock_));
  pool_.MarkDirty(zero);
  MapChanged();
  lastFound_ = freeEntry;
  return pool_.Load(*this, first + sectorIndex % sectorsPerBlock_, sector);
}

void CDiskDrive::MarkDirty(uint8_t* sector) {
  // A changed file sector also restarts WriteBack's quiet-time measure.
  pool_.MarkDirty(sector);
  MapChanged();
}

int32_t CDiskDrive::SetFileSectors(uint16_t file, uint32_t count) {
  if (mapFirst_ < 0) return ResultNoCache;
  if (WriteLock) return WriteLock;
  // A file keeps its first block: it holds the header copy.
  const uint32_t keepBlocks = std::max<uint32_t>(1, (count + sectorsPerBlock_ - 1) / sectorsPerBlock_);
  const uint32_t entries = MapEntries();
  uint8_t* zero = Sector0();
  uint16_t f = 0, b = 0;
  bool changed = false;
  for (uint32_t i = 0; i < entries; ++i) {
    if (IsFreeEntry(i)) continue;
    ReadMapEntry(i, f, b);
    if (f != file || b < keepBlocks) continue;
    // A freed entry is written as bytes FD FF FF, so IsFreeEntry finds kFreeMarker in its first
    // byte. The free count grows by one block per entry freed.
    WriteMapEntry(i, static_cast<uint16_t>(kFreeMarker << 4 | 0xF), 0xFFF);
    StoreBig16(zero + hdr::kFreeSectors, static_cast<uint16_t>(LoadBig16(zero + hdr::kFreeSectors) + sectorsPerBlock_));
    changed = true;
  }
  if (changed) {
    pool_.MarkDirty(zero);
    MapChanged();
  }
  return 0;
}

int32_t CDiskDrive::FreeFileSectors(uint16_t file) {
  if (mapFirst_ < 0) return ResultNoCache;
  if (WriteLock) return WriteLock;
  // File numbers from kMapFile up are left alone, so the map's own blocks cannot be freed here.
  // Sector 0 is marked dirty and MapChanged called even when nothing was freed.
  if (file >= kMapFile) return 0;
  const uint32_t entries = MapEntries();
  uint8_t* zero = Sector0();
  uint16_t f = 0, b = 0;
  for (uint32_t i = 0; i < entries; ++i) {
    if (IsFreeEntry(i)) continue;
    ReadMapEntry(i, f, b);
    if (f != file) continue;
    WriteMapEntry(i, static_cast<uint16_t>(kFreeMarker << 4 | 0xF), 0xFFF);
    StoreBig16(zero + hdr::kFreeSectors, static_cast<uint16_t>(LoadBig16(zero + hdr::kFreeSectors) + sectorsPerBlock_));
  }
  pool_.MarkDirty(zero);
  MapChanged();
  return 0;
}

// ---- Counts ----------------------------------------------------------------------------------

uint32_t CDiskDrive::GetDirectoryLength() {
  if (mapFirst_ < 0) return 0;
  const uint8_t* zero = Sector0();
  const uint32_t sectors = LoadBig16(zero + hdr::kDirectorySectors);
  const uint32_t bytes = LoadBig16(zero + hdr::kDirectoryBytes);
  // The length is stored as whole sectors plus the bytes in the last sector. Example: 2 and 64
  // give 2 sectors' bytes plus 64. The result is capped at the disk's size.
  const uint32_t length = sectors * kDiskSectorBytes + bytes;
  // A directory longer than the disk is damage.
  return std::min(length, TotalSectors() * kDiskSectorBytes);
}

void CDiskDrive::SetDirectoryLength(uint32_t length) {
  if (mapFirst_ < 0 || WriteLock || length == 0) return;
  uint8_t* zero = Sector0();
  // This stores the inverse with a byte part of 1 to one full sector, never 0, so a length of
  // exactly one sector becomes 0 sectors plus a full sector of bytes. A length of 0 is ignored.
  StoreBig16(zero + hdr::kDirectorySectors, static_cast<uint16_t>((length - 1) / kDiskSectorBytes));
  StoreBig16(zero + hdr::kDirectoryBytes, static_cast<uint16_t>((length - 1) % kDiskSectorBytes + 1));
  pool_.MarkDirty(zero);
  MapChanged();
}

uint32_t CDiskDrive::FreeSectors() { return mapFirst_ < 0 ? 0 : LoadBig16(Sector0() + hdr::kFreeSectors); }

int32_t CDiskDrive::GetMediumInfo(MediumInfo& info) {
  if (mapFirst_ < 0) return ResultNoCache;
  const uint8_t* zero = Sector0();
  info.name = MediumName();
  info.freeSectors = LoadBig16(zero + hdr::kFreeSectors);
  info.goodSectors = LoadBig16(zero + hdr::kGoodSectors);
  info.totalSectors = LoadBig16(zero + hdr::kTotalSectors);
  info.sectorsPerBlock = sectorsPerBlock_;
  return 0;
}

// ---- Writing back ----------------------------------------------------------------------------

int32_t CDiskDrive::FlushFile(int32_t file) {
  if (mapFirst_ < 0) return 0;
  if (file < 0) {
    // A negative file flushes only logical sectors below mapSectors_, which are sector 0 and the
    // map.
    return pool_.WriteDirty(*this, [&](uint32_t sector) { return sector < mapSectors_; });
  }
  const uint32_t entries = MapEntries();
  // For a file, a dirty sector is written when its block's map entry belongs to that file. Sectors
  // in free blocks, or beyond the map's entries, are skipped.
  return pool_.WriteDirty(*this, [&](uint32_t sector) {
    const uint32_t entry = sector / sectorsPerBlock_;
    if (entry >= entries || IsFreeEntry(entry)) return false;
    uint16_t f = 0, b = 0;
    ReadMapEntry(entry, f, b);
    return f == static_cast<uint16_t>(file);
  });
}

int32_t CDiskDrive::FlushAll() {
  if (mapFirst_ < 0) return 0;
  const int32_t result = pool_.WriteDirty(*this);
  // unsaved_ stays true when sectors are still dirty after a failed write.
  unsaved_ = pool_.HasDirty(*this);
  if (result != 0) LogLine("Error %X: %s", static_cast<uint32_t>(result), "Disk write back");
  return result;
}

void CDiskDrive::WriteBack(uint64_t nowMs) {
  if (!unsaved_ || mapFirst_ < 0) return;
  // Example: the last change at 1000 and the last device access at 1050. At 1160 the device has
  // been idle 110 ms, so one oldest sector is written. At 1200 the change is 200 ms old, so
  // everything is written.
  if (nowMs - lastModified_ >= kQuietBeforeFlushMs) {
    FlushAll();
    // A write that keeps failing is not retried on every slice.
    unsaved_ = false;
    return;
  }
  if (nowMs - device_->LastAccessMs >= kIdleBeforeTrickleMs) {
    bool wrote = false;
    pool_.WriteOldest(*this, wrote);
  }
}

// ---- Disk change -------------------------------------------------------------------------------

int32_t CDiskDrive::CheckMedium() {
  // Non-removable devices and drives without a medium are not checked.
  if (!device_->IsRemovable() || mapFirst_ < 0) return 0;
  for (;;) {
    // A disk used within the last 3000 ms is trusted without reading. Example: last access at 5000
    // skips the check until 8000.
    if (clockMs() - device_->LastAccessMs < kChangeCheckMs) return 0;
    std::array<uint8_t, kDiskSectorBytes> fresh{};
    const int32_t result = ReadSectorZero(fresh.data());
    if (result == 0 && LoadBig16(fresh.data() + hdr::kRandom) == RandomNumber()) return 0;
    if (result != 0) {
      LogLine("Error %X: %s", static_cast<uint32_t>(result), "Disk sector 0 check");
    } else {
      LogLine("Disk changed");
    }
    // Without pending changes, a swap is reported as ResultFloppyChanged at once. With changes
    // pending, the user is asked to put the old disk back.
    if (!unsaved_ && !pool_.HasDirty(*this)) return ResultFloppyChanged;
    LogLine("Asked to reinsert floppy disk");
    // The name comes from the cached sector 0, which is the removed disk's. The drive letter comes
    // from hostFloppy_, with -1 shown as A.
    std::string name(reinterpret_cast<const char*>(Sector0() + hdr::kName), kMediumNameLength);
    const std::string text = "The QL disk '" + name + "' has been removed from drive " +
                             std::string(1, static_cast<char>('A' + std::max(hostFloppy_, 0))) +
                             ":. Please reinsert the disk in the drive and press the 'Retry' button.";
    if (AskRetry(text)) {
      // ReadSectorZero has just refreshed the access time, so it is zeroed to make the next pass
      // read sector 0 again instead of returning at once.
      device_->LastAccessMs = 0;
      continue;
    }
    // The changed sectors are of a disk that is gone: they must not reach the one inserted.
    pool_.Release(*this);
    mapFirst_ = -1;
    unsaved_ = false;
    return ResultFloppyRemoved;
  }
}

// ---- Files -----------------------------------------------------------------------------------

std::unique_ptr<CBlockFile> CDiskDrive::CreateFileObject() { return std::make_unique<CDiskFile>(*this, Slot); }

// ---- Formatting ------------------------------------------------------------------------------

int32_t CDiskDrive::Format(IDriveContext& context, MediumEntry& medium, uint32_t& goodSectors,
                           uint32_t& totalSectors) {
  // CloseAllFiles runs over the context's open file table before the medium is rewritten.
  CloseAllFiles(context.Files());
  return FormatDisk(medium, goodSectors, totalSectors);
}

int32_t CDiskDrive::FormatDisk(const MediumEntry& medium, uint32_t& goodSectors, uint32_t& totalSectors) {
  if (device_->IsReadOnly()) return ResultFormatRefused;
  // Changes pending for the old medium are written and its reservation freed before the device
  // formats.
  if (mapFirst_ >= 0) {
    FlushAll();
    pool_.Release(*this);
    mapFirst_ = -1;
  }
  bool doubleDensity = true;
  if (int32_t result = device_->FormatMedium(doubleDensity)) return result;
  sectorsPerTrack_ = doubleDensity ? 9 : 18;
  sectorsPerCylinder_ = 2 * sectorsPerTrack_;
  physicalSectorsPerCylinder_ = sectorsPerCylinder_;
  cylinders_ = 80;
  skew_ = doubleDensity ? 5 : 2;
  sectorsPerBlock_ = 3;
  mapSectors_ = doubleDensity ? 3 : 6;
  table_ = doubleDensity ? kSectorTableQl5a : kSectorTableQl5b;
  WriteLock = 0;
  unformatted_ = false;
  // Example: 80 cylinders give 80*18 = 1440 sectors for double density and 80*36 = 2880 otherwise.
  const uint32_t total = cylinders_ * sectorsPerCylinder_;

  mapFirst_ = pool_.ReserveMap(*this);
  if (mapFirst_ < 0) return ResultNoRoomForSectorZero;
  for (uint32_t i = 0; i < mapSectors_; ++i) {
    std::memset(pool_.MapBuffer(mapFirst_, static_cast<int>(i)), 0xFF, kDiskSectorBytes);
    pool_.SetMapSector(mapFirst_, static_cast<int>(i), i);
  }
  uint8_t* zero = Sector0();
  std::memcpy(zero + hdr::kId, doubleDensity ? "QL5A" : "QL5B", 4);
  std::memcpy(zero + hdr::kName, medium.data() + kMediumNameOffset, kMediumNameLength);
  // The random number is copied from bytes 12 and 13 of the medium record, and the name from its
  // name field.
  zero[hdr::kRandom] = medium[12];
  zero[hdr::kRandom + 1] = medium[13];
  StoreBig32(zero + hdr::kUpdateCount, 0);
  const uint32_t mapBlocks = mapSectors_ / sectorsPerBlock_;
  // mapBlocks is 1 for double density and 2 otherwise. The free count leaves out the map blocks
  // and the root directory's block: 1440 - (1+1)*3 = 1434.
  StoreBig16(zero + hdr::kFreeSectors, static_cast<uint16_t>(total - (mapBlocks + 1) * sectorsPerBlock_));
  StoreBig16(zero + hdr::kGoodSectors, static_cast<uint16_t>(total));
  StoreBig16(zero + hdr::kTotalSectors, static_cast<uint16_t>(total));
  StoreBig16(zero + hdr::kSectorsPerTrack, static_cast<uint16_t>(sectorsPerTrack_));
  StoreBig16(zero + hdr::kSectorsPerCylinder, static_cast<uint16_t>(sectorsPerCylinder_));
  StoreBig16(zero + hdr::kCylinders, static_cast<uint16_t>(cylinders_));
  StoreBig16(zero + hdr::kSectorsPerBlock, static_cast<uint16_t>(sectorsPerBlock_));
  StoreBig16(zero + hdr::kDirectorySectors, 0);
  // A new directory's length is kEntryBytes: 0 whole sectors plus that many bytes.
  StoreBig16(zero + hdr::kDirectoryBytes, static_cast<uint16_t>(kEntryBytes));
  StoreBig16(zero + hdr::kSkew, static_cast<uint16_t>(skew_));
  std::memcpy(zero + hdr::kSectorTable, table_.data(), table_.size());
  const uint32_t entries = total / sectorsPerBlock_;
  for (uint32_t i = 0; i < entries; ++i) {
    // Entries below mapBlocks belong to kMapFile, the next is block 0 of the root directory, and
    // the rest are free.
    if (i < mapBlocks) WriteMapEntry(i, kMapFile, 0);
    else if (i == mapBlocks) WriteMapEntry(i, kRootDirectory, 0);
    else WriteMapEntry(i, static_cast<uint16_t>(kFreeMarker << 4 | 0xF), 0xFFF);
  }
  // The root directory's first block starts empty on the medium too.
  for (uint32_t i = 0; i < sectorsPerBlock_; ++i) {
    uint8_t* data = nullptr;
    if (int32_t result = pool_.Claim(*this, mapSectors_ + i, data)) return result;
    pool_.MarkDirty(data);
  }
  // Every map sector is marked so that FlushAll writes the whole map. A failed write is returned
  // before the counts are set.
  for (uint32_t i = 0; i < mapSectors_; ++i) pool_.MarkDirty(pool_.MapBuffer(mapFirst_, static_cast<int>(i)));
  MapChanged();
  if (int32_t result = FlushAll()) return result;
  goodSectors = total;
  totalSectors = total;
  return 0;
}

// ---- Direct sector access ------------------------------------------------------------------------

int32_t CDiskDrive::OpenDirectAccess(IDriveContext& context, uint32_t channel) {
  (void)context, (void)channel;
  // Direct access bypasses the cache: dirty sectors are written and the pool's copies of this
  // drive are invalidated.
  if (int32_t result = FlushAll()) return result;
  pool_.Invalidate(*this);
  return 0;
}

int32_t CDiskDrive::DirectAccessIo(IDriveContext& context, uint32_t channel, uint32_t operation) {
  if (int32_t result = FlushAll()) return result;
  pool_.Invalidate(*this);
  uint32_t& d1 = context.D(1);
  uint32_t& d2 = context.D(2);
  uint32_t& a1 = context.A(1);
  const uint32_t position = context.ChannelLong(channel, channel::kPosition);
  switch (operation) {
    case qdos_op::kPositionAbsolute:
      context.SetChannelLong(channel, channel::kPosition, d1);
      return 0;
    case qdos_op::kPositionRelative:
      // Relative positioning also returns the new position in D1; absolute positioning leaves D1
      // as given.
      context.SetChannelLong(channel, channel::kPosition, position + d1);
      d1 = position + d1;
      return 0;
    case qdos_op::kFetchString:
    case qdos_op::kSendString:
      break;
    default:
      return QdosBadParameter;
  }
  // The position names a physical sector: cylinder, side, sector (from 1).
  const uint32_t cylinder = (position >> 16) & 0xFF;
  const uint32_t side = (position >> 8) & 0xFF;
  const uint32_t number = position & 0xFF;
  if ((position >> 24) != 0 || cylinder >= cylinders_ || side > 1 || number < 1 || number > sectorsPerTrack_) {
    return QdosBadParameter;
  }
  const uint32_t count = d2 & 0xFFFF;
  // D2's low word is the length: one sector, or one sector after a two-byte length word. A count
  // of 2 also takes that word and still transfers a whole sector.
  if (count != kDiskSectorBytes && count != kDiskSectorBytes + 2 && count != 2) return QdosBadParameter;
  const uint32_t lead = count == kDiskSectorBytes ? 0 : 2;
  // The buffer must lie in QL RAM, from kRamStart below RamTop, with room for the length word and
  // a whole sector.
  if (a1 < kRamStart || !context.InImage(a1, uint64_t{lead} + kDiskSectorBytes) ||
      uint64_t{a1} + lead + kDiskSectorBytes > context.RamTop()) {
    return QdosBadParameter;
  }
  // Unlike Locate, no sector table or skew is applied: the sector number addresses the track
  // directly.
  const uint64_t offset =
      (uint64_t{sectorsPerTrack_} * side + uint64_t{physicalSectorsPerCylinder_} * cylinder + (number - 1)) *
      kDiskSectorBytes;
  uint8_t* memory = context.Memory().data() + a1;
  int32_t result = 0;
  if (operation == qdos_op::kFetchString) {
    if (lead) StoreBig16(memory, static_cast<uint16_t>(kDiskSectorBytes));
    // A read gets three attempts and any failure becomes ResultReadError. A write below is tried
    // once.
    for (int attempt = 0; attempt < kTries; ++attempt) {
      result = device_->ReadSector(memory + lead, static_cast<int>(cylinder), static_cast<int>(number - 1),
                                   static_cast<int>(side), offset);
      if (result == 0) break;
    }
    Touched();
    if (result != 0) return ResultReadError;
    context.MemoryWritten(a1, lead + kDiskSectorBytes);
  } else {
    if (WriteLock) return WriteLock;
    result = device_->WriteSector(memory + lead, static_cast<int>(cylinder), static_cast<int>(number - 1),
                                  static_cast<int>(side), offset);
    Touched();
    if (result != 0) return result == kHostWriteProtect ? result : ResultWriteError;
    // The map may have been written: read it again.
    for (uint32_t i = 0; i < mapSectors_; ++i) {
      if (ReadPhysical(Locate(i), pool_.MapBuffer(mapFirst_, static_cast<int>(i))) != 0) return ResultReadError;
    }
  }
  // On success, D1 holds the number of bytes transferred and A1 moves past them.
  d1 = lead + kDiskSectorBytes;
  a1 += lead + kDiskSectorBytes;
  return 0;
}

}  // namespace tarvel

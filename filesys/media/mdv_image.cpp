/*
 * Turns a microdrive cartridge image (a full or compact MDV, or an MDI) into an MdvCartridge model
 * and back. ParseMdvImage picks the layout through ReadMdvLayout, copies each record's sector
 * header, block header, data and stored checksums into `records`, keeps the whole image in
 * `frame`, and indexes records by sector number. The sector map lives in sector 0's data, two
 * bytes per sector. Edits (WriteSector, SetMapEntry, Format) refresh a record's checksums in the
 * model. StoreRecord and Serialize then write the record fields over the image bytes, leaving all
 * other bytes of the frame as they were.
 */
#include "filesys/media/mdv_image.h"

#include <algorithm>
#include <cstring>

#include "support/byte_order.h"
#include "support/errors.h"
#include "support/log.h"

namespace tarvel {
namespace {

// Map entries 201-254 are looked at for the end of the tape; the search stops at 201.
constexpr int kLowestWrapSector = 201;
// The search in UsableSectorCount starts from this sector number.
constexpr int kHighestSector = kMdvMaxSectors - 1;  // 254

// Full records mirror the tape: two $FF end the preamble before each part.
constexpr std::size_t kFullPreambleEnds[] = {10, 38, 50};

// Records whose layout says big-endian are read high byte first; the others low byte first, so the
// bytes $34 $12 give $1234.
uint16_t LoadChecksum(const uint8_t* p, bool bigEndian) {
  return bigEndian ? LoadBig16(p) : static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The exact inverse of LoadChecksum for the same byte order, so a stored checksum reads back
// unchanged.
void StoreChecksum(uint8_t* p, uint16_t value, bool bigEndian) {
  if (bigEndian) {
    StoreBig16(p, value);
  } else {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
  }
}

// An image shorter than the signature never matches, so memcmp cannot read past its end.
bool StartsWith(std::span<const uint8_t> image, std::string_view signature) {
  return image.size() >= signature.size() && std::memcmp(image.data(), signature.data(), signature.size()) == 0;
}

// Checking `offset` first keeps `recordSize - offset` from wrapping. Offset 20 with length 514
// fits a 534-byte record exactly.
bool FieldFits(std::size_t offset, std::size_t length, std::size_t recordSize) {
  return offset <= recordSize && length <= recordSize - offset;
}

}  // namespace

// Adds every byte to kMdvChecksumBase and keeps the low 16 bits. The bytes {1, 2} give the base
// plus 3, modulo 65536.
uint16_t MdvChecksum(std::span<const uint8_t> bytes) {
  uint32_t sum = kMdvChecksumBase;
  for (uint8_t b : bytes) sum += b;
  return static_cast<uint16_t>(sum);
}

MdvLayout MdvFullLayout() { return MdvLayout{}; }

// Each part is followed directly by its checksum: a 14-byte sector header at 0 with its checksum
// at 14, the block header at 16 with its checksum at 18, and 512 data bytes at 20 with their
// checksum at 532.
MdvLayout MdvCompactLayout() {
  MdvLayout layout;
  layout.compact = true;
  layout.recordSize = kMdvCompactRecordSize;
  layout.headerOffset = 0;
  layout.headerChecksumOffset = 14;
  layout.blockHeaderOffset = 16;
  layout.blockChecksumOffset = 18;
  layout.dataOffset = 20;
  layout.dataChecksumOffset = 532;
  return layout;
}

// Signatures are looked for only in images of at least kMdvSignedImageMinimum bytes. Otherwise
// only the two exact MDV sizes are recognised, and `compact` is set only for the compact one.
// Every other image is handed on as MDI, so that ReadMdiLayout decides whether it is damaged or
// not a cartridge at all.
MdvImageFormat DetectMdvImageFormat(std::span<const uint8_t> image, bool& compact) {
  compact = false;
  if (image.size() >= kMdvSignedImageMinimum) {
    if (StartsWith(image, kMdiSignature)) return MdvImageFormat::Mdi;
    if (StartsWith(image, kMdvRawSignature)) return MdvImageFormat::MdvRaw;
  }
  if (image.size() == kMdvFullImageSize) return MdvImageFormat::Mdv;
  if (image.size() == kMdvCompactImageSize) {
    compact = true;
    return MdvImageFormat::Mdv;
  }
  return MdvImageFormat::Mdi;
}

int32_t ReadMdiLayout(std::span<const uint8_t> image, MdvLayout& layout) {
  // What is not an MDI at all says so before its fields are judged.
  if (image.size() >= kMdiSignature.size() && !StartsWith(image, kMdiSignature)) return kErrNotMicrodriveImage;
  // An image too short to hold the signature also ends up here, as truncated rather than foreign.
  if (image.size() < mdi::kHeaderLength) return kErrTruncatedMicrodriveImage;
  const uint8_t* h = image.data();
  // The fields are widened to 64 bits, so `recordArea + recordSize * recordCount` cannot overflow
  // before it is compared with the size.
  const uint64_t size = image.size();
  const uint64_t recordArea = LoadBig32(h + mdi::kRecordArea);
  const uint64_t recordSize = LoadBig16(h + mdi::kRecordSize);
  const uint64_t recordCount = h[mdi::kRecordCount];
  const uint64_t nameOffset = LoadBig32(h + mdi::kNameOffset);
  const uint64_t trailerOffset = LoadBig32(h + mdi::kTrailerOffset);
  const uint32_t flags = LoadBig32(h + mdi::kFlags);
  const std::size_t dataOffset = LoadBig16(h + mdi::kDataOffset);
  const std::size_t headerOffset = LoadBig16(h + mdi::kHeaderOffset);
  const std::size_t blockHeaderOffset = LoadBig16(h + mdi::kBlockHeaderOffset);

  // Fields that point past the end of the file mean truncation. The minimums checked next mean the
  // header is not a cartridge's.
  if (recordArea > size || nameOffset >= size || trailerOffset > size) return kErrTruncatedMicrodriveImage;
  if (recordArea + recordSize * recordCount > size) return kErrTruncatedMicrodriveImage;
  if (recordArea < mdi::kHeaderLength || recordSize < kMdvSectorBytes ||
      recordCount < static_cast<uint64_t>(mdi::kMinRecordCount)) {
    return kErrNotMicrodriveImage;
  }
  // With the checksum flag, the data field must also leave room for its 2-byte checksum inside the
  // record.
  const bool checksums = (flags & mdi::kFlagChecksums) != 0;
  if (!FieldFits(headerOffset, kMdvSectorHeaderBytes, recordSize) || !FieldFits(blockHeaderOffset, 2, recordSize) ||
      !FieldFits(dataOffset, kMdvSectorBytes + (checksums ? 2 : 0), recordSize)) {
    return kErrNotMicrodriveImage;
  }

  // Only a data checksum is kept, and only when the flag is set. With no checksum offsets,
  // CheckSector accepts any sector that is present.
  layout = MdvLayout{};
  layout.format = MdvImageFormat::Mdi;
  layout.bigEndianChecksums = true;
  // The masked flag bits must equal this exact value. Any other value leaves block ownership to
  // the map.
  layout.blockNumbersFromHeaders = (flags & mdi::kFlagBlockNumbersMask) == mdi::kFlagBlockNumbersFromHeaders;
  layout.recordAreaOffset = recordArea;
  layout.recordSize = recordSize;
  layout.recordCount = recordCount;
  layout.headerOffset = headerOffset;
  layout.blockHeaderOffset = blockHeaderOffset;
  layout.dataOffset = dataOffset;
  layout.headerChecksumOffset.reset();
  layout.blockChecksumOffset.reset();
  layout.dataChecksumOffset.reset();
  if (checksums) layout.dataChecksumOffset = dataOffset + kMdvSectorBytes;
  return 0;
}

// An MDV layout needs no further checks because its size alone was matched. A raw tape image still
// gets its format recorded in `layout`, even though it is refused with kErrNotMicrodriveImage.
int32_t ReadMdvLayout(std::span<const uint8_t> image, MdvLayout& layout) {
  bool compact = false;
  switch (DetectMdvImageFormat(image, compact)) {
    case MdvImageFormat::Mdv:
      layout = compact ? MdvCompactLayout() : MdvFullLayout();
      return 0;
    case MdvImageFormat::MdvRaw:
      layout = MdvLayout{};
      layout.format = MdvImageFormat::MdvRaw;
      return kErrNotMicrodriveImage;
    case MdvImageFormat::Mdi:
      break;
  }
  return ReadMdiLayout(image, layout);
}

// ---- Records ----------------------------------------------------------------------------------

bool MdvRecord::BlockChecksumOk() const {
  // The block checksum covers the two block-header bytes, file then block.
  const uint8_t blockHeader[2] = {file, block};
  return blockChecksum == MdvChecksum(blockHeader);
}

// All three checksums are recomputed whatever the layout holds. StoreRecord writes out only those
// the layout has room for.
void MdvRecord::RefreshChecksums() {
  const uint8_t blockHeader[2] = {file, block};
  headerChecksum = MdvChecksum(header);
  blockChecksum = MdvChecksum(blockHeader);
  dataChecksum = MdvChecksum(data);
}

// ---- The cartridge ------------------------------------------------------------------------------

void MdvCartridge::RebuildSectorIndex() {
  // -1 marks a sector number that no record holds. When two records claim the same number, the
  // first one in image order wins and later ones are never reached.
  sectorIndex.fill(-1);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const MdvRecord& record = records[i];
    if (record.HoldsSector() && sectorIndex[record.SectorNumber()] < 0) {
      sectorIndex[record.SectorNumber()] = static_cast<int16_t>(i);
    }
  }
}

// Numbers outside 0..kMdvMaxSectors-1 answer -1 instead of indexing past the array.
int MdvCartridge::RecordOfSector(int sector) const {
  if (sector < 0 || sector >= kMdvMaxSectors) return -1;
  return sectorIndex[sector];
}

const MdvRecord* MdvCartridge::Sector(int sector) const {
  const int record = RecordOfSector(sector);
  return record < 0 ? nullptr : &records[record];
}

MdvRecord* MdvCartridge::Sector(int sector) {
  const int record = RecordOfSector(sector);
  return record < 0 ? nullptr : &records[record];
}

// Absence is reported before any checksum is checked. Only the checksums the layout actually
// stores are verified, so a record with a bad one yields ResultReadError.
int32_t MdvCartridge::CheckSector(int sector) const {
  const MdvRecord* record = Sector(sector);
  if (record == nullptr) {
    LogLine("Read from MDV sector not in image");
    return kErrMdvSectorNotInImage;
  }
  if (layout.headerChecksumOffset && !record->HeaderChecksumOk()) return ResultReadError;
  if (layout.blockChecksumOffset && !record->BlockChecksumOk()) return ResultReadError;
  if (layout.dataChecksumOffset && !record->DataChecksumOk()) return ResultReadError;
  return 0;
}

// Falls back to the first record that holds any sector when sector 0 is absent. Trailing spaces
// and NULs are trimmed, so "MYCART" padded with four spaces gives "MYCART". The name is empty when
// no record holds a sector.
std::string MdvCartridge::MediumName() const {
  const MdvRecord* record = Sector(0);
  for (std::size_t i = 0; record == nullptr && i < records.size(); ++i) {
    if (records[i].HoldsSector()) record = &records[i];
  }
  if (record == nullptr) return {};
  std::string name(reinterpret_cast<const char*>(record->header.data() + kMdvNameOffset), kMdvNameLength);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
  return name;
}

// Entry s is data bytes 2s and 2s+1 of sector 0, file then block; entry 5 is data[10] and
// data[11]. A missing map sector or an out-of-range number gives a default entry.
MdvMapEntry MdvCartridge::MapEntry(int sector) const {
  const MdvRecord* map = Sector(0);
  if (map == nullptr || sector < 0 || sector >= kMdvMapEntries) return {};
  return {map->data[2 * sector], map->data[2 * sector + 1]};
}

// Refreshing the checksums keeps the map record's stored data checksum matching its new bytes.
void MdvCartridge::SetMapEntry(int sector, MdvMapEntry entry) {
  MdvRecord* map = Sector(0);
  if (map == nullptr || sector < 0 || sector >= kMdvMapEntries) return;
  map->data[2 * sector] = entry.file;
  map->data[2 * sector + 1] = entry.block;
  map->RefreshChecksums();
}

// Returns the highest sector number whose map entry is not marked missing, never below
// kLowestWrapSector. A cartridge formatted with 220 sectors has entries 220 to 254 missing, so
// this gives 219.
int MdvCartridge::UsableSectorCount() const {
  int sector = kHighestSector;
  while (sector > kLowestWrapSector && MapEntry(sector).file == kMdvMissingFile) --sector;
  return sector;
}

int MdvCartridge::GoodSectors() const {
  int count = 0;
  for (int s = 0; s < kMdvMaxSectors; ++s) count += MapEntry(s).file != kMdvMissingFile;
  return count;
}

int MdvCartridge::FreeSectors() const {
  int count = 0;
  for (int s = 0; s < kMdvMaxSectors; ++s) count += MapEntry(s).file == kMdvFreeFile;
  return count;
}

// Finds the lowest-numbered sector mapped to (file, block). kErrSectorNotInMap means the map names
// no such block; kErrMdvSectorNotInImage means the map names a sector the image lacks.
int32_t MdvCartridge::FindFileSector(uint8_t file, uint8_t block, int& sector) const {
  sector = -1;
  for (int s = 0; s < kMdvMaxSectors; ++s) {
    const MdvMapEntry entry = MapEntry(s);
    if (entry.file == file && entry.block == block) {
      sector = s;
      break;
    }
  }
  if (sector < 0) return kErrSectorNotInMap;
  if (Sector(sector) == nullptr) {
    LogLine("Read from MDV sector not in image");
    return kErrMdvSectorNotInImage;
  }
  return 0;
}

// Lists the file's sectors in block order: blocks 0, 1, 2 in sectors 30, 12, 7 give {30, 12, 7}. A
// block claimed twice, or a gap before the highest block, is an error and leaves `sectors` empty.
// A file with no blocks gives an empty list and 0.
int32_t MdvCartridge::FileSectors(uint8_t file, std::vector<int>& sectors) const {
  sectors.clear();
  std::array<int16_t, 256> byBlock;
  byBlock.fill(-1);
  int highest = -1;
  for (int s = 0; s < kMdvMaxSectors; ++s) {
    const MdvMapEntry entry = MapEntry(s);
    if (entry.file != file) continue;
    if (byBlock[entry.block] >= 0) return kErrNotMicrodriveImage;  // two sectors claim one block
    byBlock[entry.block] = static_cast<int16_t>(s);
    highest = std::max(highest, static_cast<int>(entry.block));
  }
  for (int b = 0; b <= highest; ++b) {
    if (byBlock[b] < 0) {
      sectors.clear();
      return kErrNotMicrodriveImage;  // the file breaks off before a later block
    }
    sectors.push_back(byBlock[b]);
  }
  return 0;
}

// The map must name itself in entry 0. Every file number below kMdvMapFile must have unique blocks
// without gaps, the directory must have at least one block, and every sector the map counts as
// present must exist in the image.
int32_t MdvCartridge::CheckMap() const {
  if (!HasMap() || MapEntry(0).file != kMdvMapFile) return kErrNotMicrodriveImage;
  std::vector<int> sectors;
  for (int file = 0; file < kMdvMapFile; ++file) {
    if (FileSectors(static_cast<uint8_t>(file), sectors) != 0) return kErrNotMicrodriveImage;
    if (file == kMdvDirectoryFile && sectors.empty()) return kErrNotMicrodriveImage;
  }
  for (int s = 0; s < kMdvMaxSectors; ++s) {
    if (MapEntry(s).file != kMdvMissingFile && Sector(s) == nullptr) return kErrMdvSectorNotInImage;
  }
  return 0;
}

// Layouts whose block headers carry ownership answer from the record itself. The map is used
// otherwise, or when the record is absent.
MdvMapEntry MdvCartridge::SectorOwner(int sector) const {
  if (layout.blockNumbersFromHeaders) {
    if (const MdvRecord* record = Sector(sector)) return {record->file, record->block};
  }
  return MapEntry(sector);
}

// Updates the record and its map entry together, so FindFileSector finds the new block at once.
int32_t MdvCartridge::WriteSector(int sector, uint8_t file, uint8_t block,
                                  std::span<const uint8_t, kMdvSectorBytes> data) {
  MdvRecord* record = Sector(sector);
  if (record == nullptr) return kErrMdvSectorNotInImage;
  record->file = file;
  record->block = block;
  std::copy(data.begin(), data.end(), record->data.begin());
  record->RefreshChecksums();
  // The map sector's own entry stays $F8 whatever its block header says.
  if (sector != 0) SetMapEntry(sector, {file, block});
  return 0;
}

// The sector count may not exceed the records the layout holds, capped at kMdvMaxSectors. The
// records and frame must already be sized to the layout.
int32_t MdvCartridge::Format(std::string_view mediumName, int sectors, uint16_t random) {
  const int capacity = static_cast<int>(std::min<std::size_t>(layout.recordCount, kMdvMaxSectors));
  if (sectors < kMdvMinFormatSectors || sectors > capacity || records.size() != layout.recordCount ||
      frame.size() < layout.RecordAreaEnd()) {
    return kHostInvalidParameter;
  }
  // Only the record area of the frame is zeroed, so the bytes in front of it (an MDI's header)
  // survive formatting.
  std::fill(frame.begin() + layout.recordAreaOffset, frame.begin() + layout.RecordAreaEnd(), 0);
  std::fill(records.begin(), records.end(), MdvRecord{});

  // Every sector shares this header: the flag, the name space-padded and cut to kMdvNameLength,
  // and the random number high byte first at bytes 12-13. Byte 1 is set per record below.
  std::array<uint8_t, kMdvSectorHeaderBytes> header{};
  header[0] = kMdvHeaderFlag;
  std::memset(header.data() + kMdvNameOffset, ' ', kMdvNameLength);
  std::memcpy(header.data() + kMdvNameOffset, mediumName.data(), std::min(mediumName.size(), kMdvNameLength));
  StoreBig16(header.data() + 12, random);

  for (int i = 0; i < sectors; ++i) {
    // On tape the sector numbers run downwards after sector 0; compact records keep them in order.
    const int sector = (layout.compact || i == 0) ? i : sectors - i;
    MdvRecord& record = records[i];
    record.header = header;
    record.header[1] = static_cast<uint8_t>(sector);
    record.file = kMdvFreeFile;
    if (sector == 0) {
      record.file = kMdvMapBlockHeaderFile;
      // Entries for sector numbers below `sectors` become free and the rest become missing. The
      // block bytes keep the zeros left by the reset, so the directory's entry reads as block 0.
      for (int s = 0; s < kMdvMapEntries; ++s) {
        record.data[2 * s] = s < sectors ? kMdvFreeFile : kMdvMissingFile;
      }
      record.data[0] = kMdvMapFile;
      record.data[2 * kMdvFormatDirectorySector] = kMdvDirectoryFile;
    } else if (sector == kMdvFormatDirectorySector) {
      // An empty directory: its own first entry, whose length counts just itself.
      record.file = kMdvDirectoryFile;
      // The length sits in the first four data bytes, high byte first.
      StoreBig32(record.data.data(), kQdosHeaderLength);
    }
    record.RefreshChecksums();
    // The preamble markers go into the frame, not the record. Serialize and StoreRecord write only
    // the record fields, so the markers stay.
    if (layout.format == MdvImageFormat::Mdv && !layout.compact) {
      uint8_t* raw = frame.data() + layout.RecordOffset(i);
      for (std::size_t end : kFullPreambleEnds) raw[end] = raw[end + 1] = 0xFF;
    }
  }
  RebuildSectorIndex();
  return 0;
}

// The lowest-numbered free sector, or -1 when none is free.
int MdvCartridge::FirstFreeSector() const {
  for (int s = 0; s < kMdvMaxSectors; ++s) {
    if (MapEntry(s).file == kMdvFreeFile) return s;
  }
  return -1;
}

// Returns false, writing nothing, when the index is outside the model or the layout, or when the
// image is too short for the record. Bytes of the record the layout does not name are left
// untouched.
bool MdvCartridge::StoreRecord(std::span<uint8_t> image, std::size_t index) const {
  if (index >= records.size() || index >= layout.recordCount ||
      image.size() < layout.RecordOffset(index) + layout.recordSize) {
    return false;
  }
  const MdvRecord& record = records[index];
  const bool bigEndian = layout.bigEndianChecksums;
  uint8_t* raw = image.data() + layout.RecordOffset(index);
  std::memcpy(raw + layout.headerOffset, record.header.data(), record.header.size());
  raw[layout.blockHeaderOffset] = record.file;
  raw[layout.blockHeaderOffset + 1] = record.block;
  std::memcpy(raw + layout.dataOffset, record.data.data(), record.data.size());
  if (layout.headerChecksumOffset) StoreChecksum(raw + *layout.headerChecksumOffset, record.headerChecksum, bigEndian);
  if (layout.blockChecksumOffset) StoreChecksum(raw + *layout.blockChecksumOffset, record.blockChecksum, bigEndian);
  if (layout.dataChecksumOffset) StoreChecksum(raw + *layout.dataChecksumOffset, record.dataChecksum, bigEndian);
  return true;
}

// Starting from the frame keeps headers and preambles. A frame shorter than the record area is
// zero-extended first.
std::vector<uint8_t> MdvCartridge::Serialize() const {
  std::vector<uint8_t> image = frame;
  if (image.size() < layout.RecordAreaEnd()) image.resize(layout.RecordAreaEnd());
  for (std::size_t i = 0; i < records.size(); ++i) StoreRecord(image, i);
  return image;
}

// A layout error returns before `cartridge` is reset, so the caller's model stays unchanged.
// Stored checksums are only copied here; CheckSector verifies them on each read.
int32_t ParseMdvImage(std::span<const uint8_t> image, MdvCartridge& cartridge) {
  MdvLayout layout;
  if (int32_t result = ReadMdvLayout(image, layout)) return result;
  cartridge = MdvCartridge{};
  cartridge.layout = layout;
  cartridge.frame.assign(image.begin(), image.end());
  cartridge.records.resize(layout.recordCount);
  const bool bigEndian = layout.bigEndianChecksums;
  for (std::size_t i = 0; i < layout.recordCount; ++i) {
    const uint8_t* raw = image.data() + layout.RecordOffset(i);
    MdvRecord& record = cartridge.records[i];
    std::memcpy(record.header.data(), raw + layout.headerOffset, record.header.size());
    record.file = raw[layout.blockHeaderOffset];
    record.block = raw[layout.blockHeaderOffset + 1];
    std::memcpy(record.data.data(), raw + layout.dataOffset, record.data.size());
    if (layout.headerChecksumOffset) record.headerChecksum = LoadChecksum(raw + *layout.headerChecksumOffset, bigEndian);
    if (layout.blockChecksumOffset) record.blockChecksum = LoadChecksum(raw + *layout.blockChecksumOffset, bigEndian);
    if (layout.dataChecksumOffset) record.dataChecksum = LoadChecksum(raw + *layout.dataChecksumOffset, bigEndian);
  }
  cartridge.RebuildSectorIndex();
  return 0;
}

// Builds the cartridge in a local first, so `cartridge` is replaced only when formatting succeeds.
int32_t CreateBlankCartridge(MdvImageFormat format, bool compact, std::string_view mediumName, int sectors,
                             uint16_t random, MdvCartridge& cartridge) {
  MdvCartridge blank;
  switch (format) {
    case MdvImageFormat::Mdv:
      blank.layout = compact ? MdvCompactLayout() : MdvFullLayout();
      blank.frame.assign(compact ? kMdvCompactImageSize : kMdvFullImageSize, 0);
      break;
    case MdvImageFormat::Mdi: {
      // Each MDI record holds one sector, so the record count is the sector count and must lie
      // within these bounds.
      if (sectors < mdi::kMinRecordCount || sectors > kMdvMaxSectors) return kHostInvalidParameter;
      // The header of a real dump: data after the 14-byte sector header and the block header,
      // its checksum high byte first, block numbers in the block headers.
      blank.frame.assign(mdi::kHeaderLength + sectors * mdi::kCreatedRecordSize, 0);
      uint8_t* h = blank.frame.data();
      std::memcpy(h, kMdiSignature.data(), kMdiSignature.size());
      StoreBig32(h + mdi::kVersion, mdi::kCreatedVersion);
      StoreBig32(h + mdi::kRecordArea, mdi::kHeaderLength);
      StoreBig16(h + mdi::kRecordSize, mdi::kCreatedRecordSize);
      h[mdi::kRecordCount] = static_cast<uint8_t>(sectors);
      h[mdi::kSectorCount] = static_cast<uint8_t>(sectors);
      StoreBig32(h + mdi::kFlags, mdi::kFlagChecksums);
      StoreBig16(h + mdi::kDataOffset, kMdvSectorHeaderBytes + 2);
      StoreBig16(h + mdi::kHeaderOffset, 0);
      StoreBig16(h + mdi::kBlockHeaderOffset, kMdvSectorHeaderBytes);
      // The layout is derived by parsing the header just written, so a created image and a loaded
      // one get the same layout.
      if (int32_t result = ReadMdiLayout(blank.frame, blank.layout)) return result;
      break;
    }
    case MdvImageFormat::MdvRaw:
      return kHostInvalidParameter;
  }
  // Format refuses to run unless there is one record for every record the layout holds.
  blank.records.resize(blank.layout.recordCount);
  if (int32_t result = blank.Format(mediumName, sectors, random)) return result;
  cartridge = std::move(blank);
  return 0;
}

}  // namespace tarvel

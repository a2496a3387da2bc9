/*
 * Reads, creates and writes raw microdrive tape recordings. A header with little-endian fields
 * locates a byte area and a bitmap that holds one bit per byte, set where a byte was recorded.
 * ReadRawTapeLayout validates the header, and RawTape::Open views the two areas inside the image.
 * Positions wrap modulo the data length, so the tape is an endless loop. FindRawTapeSectors scans
 * for preambles and decodes sector headers and their data blocks into MdvRecords. LayoutRawTape
 * writes records back as evenly spaced streams, and FormatRawTape feeds it a freshly formatted
 * cartridge.
 */
#include "filesys/media/mdv_raw_tape.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "support/errors.h"

namespace tarvel {
namespace {

// memcpy reads the four bytes from any address, aligned or not.
uint32_t LoadLittle32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void StoreLittle32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void StoreLittle16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// Rounds up to a multiple of four: 5 gives 8, and 8 stays 8.
uint32_t RoundUpTo4(uint64_t value) { return static_cast<uint32_t>((value + 3) / 4 * 4); }

// The header fields of a created image besides the areas: written as a real recorder writes
// them, not interpreted.
struct FixedField {
  std::size_t offset;
  std::size_t size;
  uint32_t value;
};
// Each entry is stored little-endian at its offset, as two or four bytes depending on its size.
constexpr FixedField kCreatedFields[] = {
    {8, 2, mdvraw::kHeaderLength}, {10, 4, 1}, {14, 2, 2}, {16, 2, 4}, {18, 2, 0},
    {20, 4, 0x00010003},           {24, 4, 100000}, {28, 4, 0},
};

// Blocks found while searching stop this far after a header.
constexpr uint32_t kBlockSearchWindow = 1024;
// A preamble is at least this many zero bytes ending in $FF (and a second $FF).
constexpr uint32_t kPreambleMinimumZeros = 6;

// A stream's body starts at position `first` + 2 when `first` and the next position hold
// recorded $FF bytes after at least six zero bytes.
bool PreambleEndsAt(const RawTape& tape, uint64_t first) {
  const uint32_t length = tape.Length();
  // Both $FF bytes must also be recorded, not merely read as $FF.
  if (tape.Byte(first) != 0xFF || tape.Byte(first + 1) != 0xFF) return false;
  if (!tape.Recorded(first) || !tape.Recorded(first + 1)) return false;
  for (uint32_t k = 1; k <= kPreambleMinimumZeros; ++k) {
    // The zeros are read at first + length - k, so a preamble that ends at position 0 wraps to the
    // tape's end instead of underflowing. Only their values are tested, not whether they were
    // recorded.
    if (tape.Byte(first + length - k) != 0) return false;
  }
  return true;
}

bool AllRecorded(const RawTape& tape, uint64_t from, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) {
    if (!tape.Recorded(from + k)) return false;
  }
  return true;
}

uint16_t LoadTapeChecksum(const RawTape& tape, uint64_t position) {
  return static_cast<uint16_t>(tape.Byte(position) | (tape.Byte(position + 1) << 8));
}

// A sector header whose body starts at `body`: 14 header bytes and a right checksum.
bool ReadHeaderStream(const RawTape& tape, uint64_t body, MdvRecord& record) {
  // The flag is tested before the recorded check of all 16 bytes: 14 header bytes plus a two-byte
  // checksum.
  if (tape.Byte(body) != kMdvHeaderFlag || !AllRecorded(tape, body, kMdvSectorHeaderBytes + 2)) return false;
  for (std::size_t k = 0; k < kMdvSectorHeaderBytes; ++k) record.header[k] = tape.Byte(body + k);
  record.headerChecksum = LoadTapeChecksum(tape, body + kMdvSectorHeaderBytes);
  // A header is rejected for sector number $FF or a wrong header checksum.
  return record.HoldsSector() && record.HeaderChecksumOk();
}

// A data block whose body starts at `body`: block header, the data preamble, data, checksums.
bool ReadBlockStream(const RawTape& tape, uint64_t body, MdvRecord& record) {
  constexpr uint32_t kBodyLength = mdvraw::kBlockStreamLength - mdvraw::kStreamBodyOffset;
  // The record is changed only after every check has passed, so a failed probe leaves the caller's
  // record as it was.
  if (!AllRecorded(tape, body, kBodyLength)) return false;
  const uint64_t dataPreamble = body + (mdvraw::kBlockDataPreamble - mdvraw::kStreamBodyOffset);
  // Six zero bytes and then two $FF bytes must separate the block header from the data.
  for (uint32_t k = 0; k < 6; ++k) {
    if (tape.Byte(dataPreamble + k) != 0) return false;
  }
  if (tape.Byte(dataPreamble + 6) != 0xFF || tape.Byte(dataPreamble + 7) != 0xFF) return false;
  record.file = tape.Byte(body);
  record.block = tape.Byte(body + 1);
  // The block and data checksums are loaded low byte first, as RecordChecksum writes them, but
  // they are not checked here.
  record.blockChecksum = LoadTapeChecksum(tape, body + 2);
  const uint64_t data = body + (mdvraw::kBlockDataOffset - mdvraw::kStreamBodyOffset);
  for (std::size_t k = 0; k < kMdvSectorBytes; ++k) record.data[k] = tape.Byte(data + k);
  record.dataChecksum = LoadTapeChecksum(tape, data + kMdvSectorBytes);
  return true;
}

void RecordBytes(RawTape& tape, uint64_t& position, const uint8_t* bytes, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) tape.Record(position++, bytes[k]);
}

void RecordFill(RawTape& tape, uint64_t& position, uint8_t value, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) tape.Record(position++, value);
}

void RecordChecksum(RawTape& tape, uint64_t& position, uint16_t checksum) {
  tape.Record(position++, static_cast<uint8_t>(checksum));
  tape.Record(position++, static_cast<uint8_t>(checksum >> 8));
}

void RecordPreamble(RawTape& tape, uint64_t& position, std::size_t zeros) {
  RecordFill(tape, position, 0, zeros);
  RecordFill(tape, position, 0xFF, 2);
}

}  // namespace

int32_t ReadRawTapeLayout(std::span<const uint8_t> image, RawTapeLayout& layout) {
  if (image.size() >= kMdvRawSignature.size() &&
      std::memcmp(image.data(), kMdvRawSignature.data(), kMdvRawSignature.size()) != 0) {
    return kErrNotMicrodriveImage;
  }
  if (image.size() <= mdvraw::kHeaderLength) return kErrTruncatedMicrodriveImage;
  const uint8_t* h = image.data();
  RawTapeLayout found;
  found.dataOffset = LoadLittle32(h + mdvraw::kDataOffsetField);
  found.dataLength = LoadLittle32(h + mdvraw::kDataLengthField);
  found.bitmapOffset = LoadLittle32(h + mdvraw::kBitmapOffsetField);
  found.bitmapLength = LoadLittle32(h + mdvraw::kBitmapLengthField);
  const uint64_t size = image.size();
  // The ends are summed in 64 bits, so a 32-bit offset plus a 32-bit length cannot wrap around.
  const uint64_t dataEnd = uint64_t{found.dataOffset} + found.dataLength;
  const uint64_t bitmapEnd = uint64_t{found.bitmapOffset} + found.bitmapLength;
  // The bitmap needs a bit for every data byte: a data length of 100 needs at least 13 bitmap
  // bytes.
  if (found.dataOffset < mdvraw::kHeaderLength || found.dataLength <= mdvraw::kMinimumDataLength ||
      found.bitmapLength < (uint64_t{found.dataLength} + 7) / 8 || dataEnd > size || bitmapEnd > size) {
    return kErrTruncatedMicrodriveImage;
  }
  layout = found;
  return 0;
}

uint32_t RawTapeDataLength(double seconds) {
  // The negated test also catches NaN, because every comparison with NaN is false.
  if (!(seconds >= mdvraw::kMinSeconds)) seconds = mdvraw::kMinSeconds;  // also NaN
  if (seconds > mdvraw::kMaxSeconds) seconds = mdvraw::kMaxSeconds;
  return RoundUpTo4(static_cast<uint64_t>(std::llround(seconds * mdvraw::kPositionsPerSecond)));
}

// For example, 100 data bytes need 13 bitmap bytes, which round up to 16.
uint32_t RawTapeBitmapLength(uint32_t dataLength) { return RoundUpTo4((uint64_t{dataLength} + 7) / 8); }

std::vector<uint8_t> CreateRawTapeImage(double seconds) {
  const uint32_t dataLength = RawTapeDataLength(seconds);
  const uint32_t bitmapLength = RawTapeBitmapLength(dataLength);
  // The zero-filled buffer leaves the bitmap empty, so the new tape has no recorded position.
  std::vector<uint8_t> image(mdvraw::kHeaderLength + dataLength + bitmapLength, 0);
  uint8_t* h = image.data();
  std::memcpy(h, kMdvRawSignature.data(), kMdvRawSignature.size());
  for (const FixedField& field : kCreatedFields) {
    if (field.size == 2) {
      StoreLittle16(h + field.offset, static_cast<uint16_t>(field.value));
    } else {
      StoreLittle32(h + field.offset, field.value);
    }
  }
  StoreLittle32(h + mdvraw::kDataOffsetField, mdvraw::kHeaderLength);
  StoreLittle32(h + mdvraw::kDataLengthField, dataLength);
  // The bitmap follows directly after the data area.
  StoreLittle32(h + mdvraw::kBitmapOffsetField, mdvraw::kHeaderLength + dataLength);
  StoreLittle32(h + mdvraw::kBitmapLengthField, bitmapLength);
  return image;
}

// ---- The tape -----------------------------------------------------------------------------------

int32_t RawTape::Open(std::span<uint8_t> image, RawTape& tape) {
  RawTapeLayout layout;
  if (int32_t result = ReadRawTapeLayout(image, layout)) return result;
  tape = RawTape(image.subspan(layout.dataOffset, layout.dataLength),
                 image.subspan(layout.bitmapOffset, layout.bitmapLength));
  return 0;
}

bool RawTape::Recorded(uint64_t position) const {
  const uint64_t p = position % data_.size();
  // Bits run from the most significant bit of each byte: position 10 is byte 1, mask $20.
  return (bitmap_[p / 8] & (0x80 >> (p % 8))) != 0;
}

void RawTape::Record(uint64_t position, uint8_t value) {
  const uint64_t p = position % data_.size();
  data_[p] = value;
  bitmap_[p / 8] |= static_cast<uint8_t>(0x80 >> (p % 8));
}

void RawTape::Erase(uint64_t position) {
  const uint64_t p = position % data_.size();
  data_[p] = 0;
  // Erasing zeroes the byte and clears its recorded bit, unlike Record, which sets the bit.
  bitmap_[p / 8] &= static_cast<uint8_t>(~(0x80 >> (p % 8)));
}

void RawTape::EraseAll() {
  std::fill(data_.begin(), data_.end(), 0);
  std::fill(bitmap_.begin(), bitmap_.end(), 0);
}

std::vector<RawTapeSector> FindRawTapeSectors(const RawTape& tape) {
  std::vector<RawTapeSector> found;
  const uint32_t length = tape.Length();
  if (length == 0) return found;
  uint64_t first = 0;
  while (first < length) {
    RawTapeSector sector;
    // On a miss the scan moves one position on, so each start position is tried in turn.
    if (!PreambleEndsAt(tape, first) || !ReadHeaderStream(tape, first + 2, sector.record)) {
      ++first;
      continue;
    }
    // The stored position is where the preamble's kPreambleZeros zero bytes begin, wrapped into
    // the tape.
    sector.headerPosition = static_cast<uint32_t>((first + length - mdvraw::kPreambleZeros) % length);
    // Skips the two $FF bytes, the 14 header bytes and the header checksum.
    uint64_t next = first + 2 + kMdvSectorHeaderBytes + 2;
    // The data block: the next preamble after the header, unless that starts another header.
    for (uint64_t candidate = next; candidate < next + kBlockSearchWindow; ++candidate) {
      if (!PreambleEndsAt(tape, candidate)) continue;
      MdvRecord probe;
      // A header found before any data block means this sector has no block, and the search stops.
      if (ReadHeaderStream(tape, candidate + 2, probe)) break;
      if (ReadBlockStream(tape, candidate + 2, sector.record)) {
        sector.hasBlock = true;
        sector.blockPosition = static_cast<uint32_t>((candidate + length - mdvraw::kPreambleZeros) % length);
        next = candidate + 2 + (mdvraw::kBlockStreamLength - mdvraw::kStreamBodyOffset);
      }
      // The first preamble found decides the outcome: a valid block is kept, and anything else
      // leaves the sector without a block.
      break;
    }
    found.push_back(sector);
    // The scan resumes after the data block when one was found, and otherwise directly after the
    // header.
    first = next;
  }
  return found;
}

int MaxRawTapeSectors(uint32_t dataLength) {
  // The sector count is capped both at 255 and at the number of minimum pitches the data length
  // holds.
  return static_cast<int>(std::min<uint32_t>(kMdvMaxSectors, dataLength / mdvraw::kMinSectorPitch));
}

int32_t LayoutRawTape(RawTape& tape, std::span<const MdvRecord> records) {
  const auto sectors = std::count_if(records.begin(), records.end(), [](const MdvRecord& r) { return r.HoldsSector(); });
  // This check runs before EraseAll, so a rejected layout leaves the tape as it was.
  if (tape.Length() == 0 || sectors > MaxRawTapeSectors(tape.Length())) return kHostInvalidParameter;
  // The whole tape is erased first, so no stream from an earlier layout survives between the new
  // ones.
  tape.EraseAll();
  if (sectors == 0) return 0;
  // Every stream starts at an even position: the first byte written goes to the even track.
  const uint64_t pitch = (tape.Length() / sectors) & ~uint64_t{1};
  uint64_t base = 0;
  for (const MdvRecord& record : records) {
    if (!record.HoldsSector()) continue;
    uint64_t position = base;
    RecordPreamble(tape, position, mdvraw::kPreambleZeros);
    RecordBytes(tape, position, record.header.data(), record.header.size());
    RecordChecksum(tape, position, record.headerChecksum);
    position += mdvraw::kLayoutGap;
    RecordPreamble(tape, position, mdvraw::kPreambleZeros);
    tape.Record(position++, record.file);
    tape.Record(position++, record.block);
    RecordChecksum(tape, position, record.blockChecksum);
    // These are the six zeros and two $FF bytes that ReadBlockStream expects before the data.
    RecordPreamble(tape, position, 6);
    RecordBytes(tape, position, record.data.data(), record.data.size());
    RecordChecksum(tape, position, record.dataChecksum);
    base += pitch;
  }
  return 0;
}

int32_t FormatRawTape(RawTape& tape, std::string_view mediumName, int sectors, uint16_t random) {
  // The sector count is checked against the tape's capacity before any cartridge is built.
  if (sectors < kMdvMinFormatSectors || sectors > MaxRawTapeSectors(tape.Length())) return kHostInvalidParameter;
  MdvCartridge blank;
  if (int32_t result = CreateBlankCartridge(MdvImageFormat::Mdv, false, mediumName, sectors, random, blank)) {
    return result;
  }
  // Only the first `sectors` records hold sectors after formatting, so only they are laid out, in
  // the full layout's tape order.
  return LayoutRawTape(tape, std::span<const MdvRecord>(blank.records.data(), static_cast<std::size_t>(sectors)));
}

}  // namespace tarvel

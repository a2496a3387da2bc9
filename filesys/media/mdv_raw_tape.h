#pragma once
// Raw microdrive tape images (MDVRAW): the tape as the head meets it, one byte per tape
// position, for the bit-level microdrive emulation behind the ZX8302.
//
// The file is a 68-byte header (little-endian fields), the tape data (L bytes, one per position)
// and a bitmap (one bit per position, most significant bit first in each byte, set where a byte
// has been recorded, clear over blank tape). The tape passes the head at 25000 positions a second
// (one every 300 cycles of the 7.5 MHz processor clock) and wraps after L positions.
//
// On the tape a sector is two byte streams, each started at an even position and recorded
// without a break, with blank tape (the gaps) around them; the bytes run alternately on the two
// tracks, which interleave here as even and odd positions:
//   sector header: 10 x $00, $FF $FF, then $FF, sector number, medium name (10), random
//                  number (2), checksum (2)                                    = 28 positions
//   data block:    10 x $00, $FF $FF, file, block, checksum (2), 6 x $00, $FF $FF, 512 data
//                  bytes, checksum (2)                                         = 538 positions
// exactly as a full MDV record keeps them (its bytes 0-27 and 28-565). Checksums are stored low
// byte first. Sector numbers run downwards along the tape after sector 0.
//
// This file gives the file format: the header, creating an empty tape, finding the sectors
// recorded on a tape, and laying out a formatted tape. Moving the tape and the ZX8302's view of
// it belong to the microdrive emulation (raw_tape_drive.h).
//
// CALLER-PENDING: LayoutRawTape and FormatRawTape (a tape laid out from a sector image, or
// formatted without the ROM); only tests use them so far.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "filesys/media/mdv_image.h"

namespace tarvel {

namespace mdvraw {
// Header fields (little-endian) and the values a created image carries.
inline constexpr std::size_t kHeaderLength = 68;
inline constexpr std::size_t kHeaderLengthField = 8;   // word: 68
inline constexpr std::size_t kDataOffsetField = 32;    // long
inline constexpr std::size_t kDataLengthField = 36;    // long: L
inline constexpr std::size_t kBitmapOffsetField = 40;  // long
inline constexpr std::size_t kBitmapLengthField = 44;  // long: B
// Tape data must be longer than this to be accepted.
inline constexpr uint32_t kMinimumDataLength = 1024;
inline constexpr uint32_t kPositionsPerSecond = 25000;
inline constexpr uint32_t kCyclesPerPosition = 300;
inline constexpr double kMinSeconds = 2;
inline constexpr double kMaxSeconds = 10;
// The two streams of a sector on tape (see above), and where their fields lie.
inline constexpr std::size_t kPreambleZeros = 10;
inline constexpr std::size_t kHeaderStreamLength = 28;
inline constexpr std::size_t kBlockStreamLength = 538;
inline constexpr std::size_t kStreamBodyOffset = 12;      // first byte after the preamble
inline constexpr std::size_t kBlockDataPreamble = 16;     // 6 x $00, $FF $FF inside the block stream
inline constexpr std::size_t kBlockDataOffset = 24;
inline constexpr std::size_t kBlockDataChecksumOffset = 536;
// Blank tape left by the layout between the streams: long enough for the gap the ZX8302 reports
// (60 unrecorded positions in whole bitmap bytes) wherever the gap starts.
inline constexpr uint32_t kLayoutGap = 96;
inline constexpr uint32_t kMinSectorPitch = kHeaderStreamLength + kLayoutGap + kBlockStreamLength + kLayoutGap;
}  // namespace mdvraw

// Where the tape data and the bitmap lie in an MDVRAW file.
struct RawTapeLayout {
  uint32_t dataOffset = 0;
  uint32_t dataLength = 0;  // L
  uint32_t bitmapOffset = 0;
  uint32_t bitmapLength = 0;  // B
};

// Validates an MDVRAW file: kErrNotMicrodriveImage without the "QLMDVRAW" signature;
// kErrTruncatedMicrodriveImage when it is shorter than 69 bytes, its data offset is below 68,
// L is 1024 or less, B is below (L + 7) / 8, or an area lies outside the file.
int32_t ReadRawTapeLayout(std::span<const uint8_t> image, RawTapeLayout& layout);

// L for a tape of the duration (clamped to 2 ... 10 seconds): seconds x 25000 rounded to the
// nearest integer, then up to a multiple of 4. B for L: (L + 7) / 8 up to a multiple of 4.
uint32_t RawTapeDataLength(double seconds);
uint32_t RawTapeBitmapLength(uint32_t dataLength);

// A new, blank MDVRAW image: the 68-byte header followed by L + B zero bytes.
std::vector<uint8_t> CreateRawTapeImage(double seconds);

// ---- The tape ---------------------------------------------------------------------------------
// A view of the tape data and bitmap (both inside the image). Positions are taken modulo L.
class RawTape {
 public:
  RawTape() = default;
  RawTape(std::span<uint8_t> data, std::span<uint8_t> bitmap) : data_(data), bitmap_(bitmap) {}
  // The tape of a validated image (ReadRawTapeLayout's results).
  static int32_t Open(std::span<uint8_t> image, RawTape& tape);

  uint32_t Length() const { return static_cast<uint32_t>(data_.size()); }
  uint8_t Byte(uint64_t position) const { return data_[position % data_.size()]; }
  bool Recorded(uint64_t position) const;
  // Records a byte at a position, or erases it (byte 0, bitmap bit clear).
  void Record(uint64_t position, uint8_t value);
  void Erase(uint64_t position);
  // Erases the whole tape.
  void EraseAll();

  std::span<uint8_t> Data() const { return data_; }
  std::span<uint8_t> Bitmap() const { return bitmap_; }

 private:
  std::span<uint8_t> data_;
  std::span<uint8_t> bitmap_;
};

// A sector found on a tape.
struct RawTapeSector {
  uint32_t headerPosition = 0;  // where its header stream starts (the first preamble byte)
  uint32_t blockPosition = 0;   // where its data block stream starts, when it has one
  bool hasBlock = false;        // a data block follows the header before the next header
  MdvRecord record;             // header, block header, data and checksums as recorded
};

// Finds the sectors recorded on a tape, in tape order from position 0: every sector header
// stream (a preamble of at least 6 zero bytes ending in $FF $FF, then $FF) whose checksum is
// right, each with the data block that follows it (before the next header, within one sector
// pitch). A sector whose header straddles position 0 is found at its start near the end.
// Bounded by one pass over the tape.
std::vector<RawTapeSector> FindRawTapeSectors(const RawTape& tape);

// The most sectors LayoutRawTape places on a tape of L positions.
int MaxRawTapeSectors(uint32_t dataLength);

// Erases the tape and records the sectors (records holding a sector, in tape order) spread
// evenly over it from position 0: per sector the header stream, a gap of kLayoutGap, the data
// block stream, and the rest of the sector's share as gap. Checksums are written as the records
// carry them. kHostInvalidParameter when they do not fit (MaxRawTapeSectors).
int32_t LayoutRawTape(RawTape& tape, std::span<const MdvRecord> records);

// Lays out a blank cartridge formatted with the name, sector count and random number
// (MdvCartridge::Format in tape order: sector 0, then sectors - 1 downwards).
int32_t FormatRawTape(RawTape& tape, std::string_view mediumName, int sectors, uint16_t random);

}  // namespace tarvel

// Raw microdrive tapes (MDVRAW): the file header, validation, and the sectors laid out on a tape
// and found on it again.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "filesys/media/mdv_image.h"
#include "filesys/media/mdv_raw_tape.h"
#include "support/errors.h"

namespace tarvel {
namespace {

using Bytes = std::vector<uint8_t>;

// Reads a 32-bit little-endian value; each byte is widened before shifting so that the top byte's
// shift by 24 stays in unsigned arithmetic.
uint32_t Little32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }
uint16_t Little16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Writes v as four little-endian bytes; the validation cases use it to overwrite single header
// fields in place.
void PutLittle32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A 4-second tape is 68 header bytes plus 100000 data positions plus a 12500-byte bitmap (one bit
// per position, 100000 / 8), so the file is 112568 bytes long.
TEST(RawTapeImageTest, FourSecondTapeHeader) {
  const Bytes image = CreateRawTapeImage(4);
  ASSERT_EQ(image.size(), 112568u);
  EXPECT_EQ(std::string(image.begin(), image.begin() + 8), "QLMDVRAW");
  const uint8_t* h = image.data();
  EXPECT_EQ(Little16(h + 8), 68);
  EXPECT_EQ(Little32(h + 10), 1u);
  EXPECT_EQ(Little16(h + 14), 2);
  EXPECT_EQ(Little16(h + 16), 4);
  EXPECT_EQ(Little16(h + 18), 0);
  EXPECT_EQ(Little32(h + 20), 0x00010003u);
  EXPECT_EQ(Little32(h + 24), 100000u);
  EXPECT_EQ(Little32(h + 28), 0u);
  EXPECT_EQ(Little32(h + 32), 68u);
  EXPECT_EQ(Little32(h + 36), 100000u);
  EXPECT_EQ(Little32(h + 40), 100068u);
  EXPECT_EQ(Little32(h + 44), 12500u);
  // Everything after the header is expected to be zero: blank data and an all-clear bitmap,
  // meaning no position is recorded yet.
  for (size_t i = 48; i < image.size(); ++i) ASSERT_EQ(image[i], 0) << i;

  // compact starts true, so the detection call has to work on it whatever value it arrives with.
  bool compact = true;
  EXPECT_EQ(DetectMdvImageFormat(image, compact), MdvImageFormat::MdvRaw);
  RawTapeLayout layout;
  // The layout read back must agree with the raw fields checked above at offsets 32, 36, 40 and
  // 44.
  ASSERT_EQ(ReadRawTapeLayout(image, layout), 0);
  EXPECT_EQ(layout.dataOffset, 68u);
  EXPECT_EQ(layout.dataLength, 100000u);
  EXPECT_EQ(layout.bitmapOffset, 100068u);
  EXPECT_EQ(layout.bitmapLength, 12500u);
}

// 25000 positions per second: 1 second clamps up to 2 (50000) and 11 clamps down to 10 (250000).
TEST(RawTapeImageTest, DurationIsClampedAndLengthsRoundedUp) {
  struct Case {
    double seconds;
    uint32_t data;
    uint32_t bitmap;
  };
  // Every expected bitmap length is ceil(data / 8) taken up to a multiple of 4: 50000 gives 6250,
  // then 6252, and 75004 gives 9375.5, then 9376. The two fractional durations show that a tiny
  // fraction above 2 s adds nothing, while 3.00003 s comes out as 75004.
  for (const Case& c : {Case{1, 50000, 6252}, Case{2, 50000, 6252}, Case{11, 250000, 31252}, Case{10, 250000, 31252},
                        Case{3.00003, 75004, 9376}, Case{2.00001, 50000, 6252}}) {
    EXPECT_EQ(RawTapeDataLength(c.seconds), c.data) << c.seconds;
    EXPECT_EQ(RawTapeBitmapLength(c.data), c.bitmap) << c.seconds;
    EXPECT_EQ(CreateRawTapeImage(c.seconds).size(), 68u + c.data + c.bitmap) << c.seconds;
  }
}

// One way of spoiling a valid 2-second image, and the error code it must produce.
struct HeaderDamage {
  const char* label;
  std::function<void(Bytes&)> damage;
  int32_t result;
};

class RawTapeValidationTest : public testing::TestWithParam<HeaderDamage> {};

// The layout reader and RawTape::Open are both expected to refuse the same damage with the same
// code.
TEST_P(RawTapeValidationTest, IsRefused) {
  Bytes image = CreateRawTapeImage(2);
  GetParam().damage(image);
  RawTapeLayout layout;
  EXPECT_EQ(ReadRawTapeLayout(image, layout), GetParam().result);
  RawTape tape;
  EXPECT_EQ(RawTape::Open(image, tape), GetParam().result);
}

// The cases below are named after their labels. 67 puts the data start inside the 68-byte header.
// 1024 positions is one below the smallest accepted length. 6249 bitmap bytes cannot cover 50000
// positions, which need 6250. The values near 0xFFFFFFFF push an area past the end of the file,
// and adding them to an offset would overflow 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Damages, RawTapeValidationTest,
    testing::Values(
        HeaderDamage{"Signature", [](Bytes& b) { b[2] = 'm'; }, kErrNotMicrodriveImage},
        HeaderDamage{"HeaderOnly", [](Bytes& b) { b.resize(68); }, kErrTruncatedMicrodriveImage},
        HeaderDamage{"CutShort", [](Bytes& b) { b.resize(b.size() - 1); }, kErrTruncatedMicrodriveImage},
        HeaderDamage{"DataInsideHeader", [](Bytes& b) { PutLittle32(&b[32], 67); }, kErrTruncatedMicrodriveImage},
        HeaderDamage{"TapeTooShort", [](Bytes& b) { PutLittle32(&b[36], 1024); }, kErrTruncatedMicrodriveImage},
        HeaderDamage{"BitmapTooShort", [](Bytes& b) { PutLittle32(&b[44], 6249); }, kErrTruncatedMicrodriveImage},
        HeaderDamage{"BitmapBeyondEnd", [](Bytes& b) { PutLittle32(&b[40], 0xFFFFFFF0); }, kErrTruncatedMicrodriveImage},
        HeaderDamage{"TapeBeyondEnd", [](Bytes& b) { PutLittle32(&b[36], 0xFFFFFFFF); }, kErrTruncatedMicrodriveImage}),
    [](const testing::TestParamInfo<HeaderDamage>& info) { return std::string(info.param.label); });

// 1025 positions is the shortest tape accepted, and it needs ceil(1025 / 8) = 129 bitmap bytes.
// The file is cut down to exactly 68 + 1025 + 129 bytes so that no spare byte is left over.
TEST(RawTapeImageTest, SmallestAcceptedImage) {
  Bytes image = CreateRawTapeImage(2);
  PutLittle32(&image[36], 1025);
  PutLittle32(&image[40], 68 + 1025);
  PutLittle32(&image[44], 129);
  image.resize(68 + 1025 + 129);
  RawTape tape;
  ASSERT_EQ(RawTape::Open(image, tape), 0);
  EXPECT_EQ(tape.Length(), 1025u);
  EXPECT_TRUE(FindRawTapeSectors(tape).empty());
}

// ---- Sectors on the tape ------------------------------------------------------------------------

class FormattedTapeTest : public testing::Test {
 protected:
  // The tape has to be opened over image_ before it is formatted, so the recording is written into
  // that buffer.
  void SetUp() override {
    image_ = CreateRawTapeImage(4);
    ASSERT_EQ(RawTape::Open(image_, tape_), 0);
    ASSERT_EQ(FormatRawTape(tape_, "RAWTAPE", kSectors, 0xA55A), 0);
  }
  static constexpr int kSectors = 100;
  Bytes image_;
  RawTape tape_;
};

// On the tape, sector 0 comes first and the rest follow in descending order. found[i] for i ≥ 1 is
// sector 100 − i, so the last one found is sector 1.
TEST_F(FormattedTapeTest, SectorsComeBackInTapeOrderWithTheirBlocks) {
  const std::vector<RawTapeSector> found = FindRawTapeSectors(tape_);
  ASSERT_EQ(found.size(), static_cast<size_t>(kSectors));
  for (int i = 0; i < kSectors; ++i) {
    const RawTapeSector& s = found[i];
    EXPECT_EQ(s.record.SectorNumber(), i == 0 ? 0 : kSectors - i) << i;
    EXPECT_TRUE(s.hasBlock) << i;
    EXPECT_TRUE(s.record.HeaderChecksumOk());
    EXPECT_TRUE(s.record.BlockChecksumOk());
    EXPECT_TRUE(s.record.DataChecksumOk());
    // Bytes 2 to 11 of the sector header hold the medium name, padded with spaces to ten
    // characters.
    EXPECT_EQ(std::string(s.record.header.begin() + 2, s.record.header.begin() + 12), "RAWTAPE   ");
    EXPECT_EQ(s.headerPosition % 2, 0u);
    EXPECT_EQ(s.blockPosition % 2, 0u);
  }
  EXPECT_EQ(found[0].record.file, kMdvMapBlockHeaderFile);
  EXPECT_EQ(found[0].record.data[0], kMdvMapFile);
  // The map uses two bytes per sector. Entry 99, the last sector, is free; entry 100 lies beyond
  // the formatted count and is marked missing.
  EXPECT_EQ(found[0].record.data[2 * (kSectors - 1)], kMdvFreeFile);
  EXPECT_EQ(found[0].record.data[2 * kSectors], kMdvMissingFile);
  EXPECT_EQ(found[kSectors - 1].record.file, kMdvDirectoryFile);  // sector 1, last on the tape
}

// The two streams are the bytes of a full MDV record, recorded, with blank tape around them
// long enough for the gap the hardware reports (60 unrecorded positions in whole bitmap bytes).
TEST_F(FormattedTapeTest, StreamsAreFullRecordBytesBetweenGaps) {
  // A serialized MDV cartridge formatted with the same name, count and value lists its records in
  // the same order the tape search finds them, so record i can be compared with found[i].
  MdvCartridge blank;
  ASSERT_EQ(CreateBlankCartridge(MdvImageFormat::Mdv, false, "RAWTAPE", kSectors, 0xA55A, blank), 0);
  const Bytes mdv = blank.Serialize();
  const std::vector<RawTapeSector> found = FindRawTapeSectors(tape_);
  ASSERT_EQ(found.size(), static_cast<size_t>(kSectors));
  for (int i = 0; i < kSectors; ++i) {
    const uint8_t* record = mdv.data() + i * kMdvFullRecordSize;
    for (uint32_t k = 0; k < 28; ++k) {
      ASSERT_EQ(tape_.Byte(found[i].headerPosition + k), record[k]) << i << ":" << k;
      ASSERT_TRUE(tape_.Recorded(found[i].headerPosition + k));
    }
    for (uint32_t k = 0; k < 538; ++k) {
      ASSERT_EQ(tape_.Byte(found[i].blockPosition + k), record[28 + k]) << i << ":" << k;
      ASSERT_TRUE(tape_.Recorded(found[i].blockPosition + k));
    }
    const uint32_t next = i + 1 < kSectors ? found[i + 1].headerPosition : tape_.Length();
    // The test checks both gaps: the one between the 28-byte header and its block, and the one
    // from the end of the 538-byte block to the next header (or to the end of the tape).
    for (auto [from, to] : {std::pair{found[i].headerPosition + 28, found[i].blockPosition},
                            std::pair{found[i].blockPosition + 538, next}}) {
      ASSERT_GE(to - from, mdvraw::kLayoutGap);
      int emptyBitmapBytes = 0;
      // Only whole bitmap bytes are counted, starting at from rounded up to a multiple of 8,
      // because the gap can only be seen a bitmap byte at a time.
      for (uint32_t p = (from + 7) / 8 * 8; p + 8 <= to; p += 8) emptyBitmapBytes += tape_.Bitmap()[p / 8] == 0;
      EXPECT_GE(emptyBitmapBytes * 8, 60) << i;
      for (uint32_t p = from; p < to; ++p) ASSERT_FALSE(tape_.Recorded(p)) << p;
    }
  }
}

TEST_F(FormattedTapeTest, SectorAcrossTheEndOfTheTapeIsFound) {
  // Turn the tape so that sector 0's header starts 10 positions before the end.
  const uint32_t length = tape_.Length();
  // Recording position p at p + length − 10 only works if Record wraps positions modulo the tape
  // length. Sector 0's header, found at position 0 before, then starts 10 positions before the
  // end.
  const uint32_t shift = length - 10;
  Bytes data(length), bitmap(tape_.Bitmap().size());
  RawTape turned(data, bitmap);
  for (uint32_t p = 0; p < length; ++p) {
    if (tape_.Recorded(p)) turned.Record(p + shift, tape_.Byte(p));
  }
  const std::vector<RawTapeSector> found = FindRawTapeSectors(turned);
  ASSERT_EQ(found.size(), static_cast<size_t>(kSectors));
  int sectorZero = 0;
  for (const RawTapeSector& s : found) {
    EXPECT_TRUE(s.hasBlock && s.record.DataChecksumOk());
    if (s.record.SectorNumber() == 0) {
      ++sectorZero;
      // The header runs over the end of the tape, yet it must be found exactly once, at its start
      // position.
      EXPECT_EQ(s.headerPosition, length - 10);
    }
  }
  EXPECT_EQ(sectorZero, 1);
}

TEST_F(FormattedTapeTest, DamageLosesOnlyTheDamagedPart) {
  std::vector<RawTapeSector> found = FindRawTapeSectors(tape_);
  ASSERT_EQ(found.size(), static_cast<size_t>(kSectors));
  // Sector header checksum broken: the sector is not found. Data bit flipped: found, data bad.
  // Block erased: found without its block.
  tape_.Record(found[3].headerPosition + 26, tape_.Byte(found[3].headerPosition + 26) ^ 1);
  // Only the sector's data checksum is expected to fail after this byte is overwritten.
  tape_.Record(found[5].blockPosition + 24 + 100, 0x77);
  // After the whole block is erased, the sector is still found by its header, but hasBlock is
  // false.
  for (uint32_t k = 0; k < 538; ++k) tape_.Erase(found[7].blockPosition + k);
  const std::vector<RawTapeSector> again = FindRawTapeSectors(tape_);
  ASSERT_EQ(again.size(), static_cast<size_t>(kSectors - 1));
  for (const RawTapeSector& s : again) {
    const int number = s.record.SectorNumber();
    EXPECT_NE(number, found[3].record.SectorNumber());
    EXPECT_EQ(s.hasBlock, number != found[7].record.SectorNumber()) << number;
    if (s.hasBlock) {
      EXPECT_EQ(s.record.DataChecksumOk(), number != found[5].record.SectorNumber()) << number;
    }
  }
}

// The largest count is the tape length divided by the minimum sector pitch. Both one more than
// that and a single sector are refused.
TEST(RawTapeLayoutTest, SectorsThatDoNotFitAreRefused) {
  Bytes image = CreateRawTapeImage(4);
  RawTape tape;
  ASSERT_EQ(RawTape::Open(image, tape), 0);
  EXPECT_EQ(MaxRawTapeSectors(tape.Length()), static_cast<int>(100000 / mdvraw::kMinSectorPitch));
  EXPECT_EQ(FormatRawTape(tape, "FULL", MaxRawTapeSectors(tape.Length()) + 1, 0), kHostInvalidParameter);
  EXPECT_EQ(FormatRawTape(tape, "FULL", 1, 0), kHostInvalidParameter);
  ASSERT_EQ(FormatRawTape(tape, "FULL", MaxRawTapeSectors(tape.Length()), 0), 0);
  EXPECT_EQ(FindRawTapeSectors(tape).size(), static_cast<size_t>(MaxRawTapeSectors(tape.Length())));
  // A 10-second tape takes a whole cartridge.
  Bytes longImage = CreateRawTapeImage(10);
  RawTape longTape;
  ASSERT_EQ(RawTape::Open(longImage, longTape), 0);
  // At 10 seconds (250000 positions) there is room for 254 sectors.
  ASSERT_EQ(FormatRawTape(longTape, "LONG", 254, 0), 0);
  EXPECT_EQ(FindRawTapeSectors(longTape).size(), 254u);
}

TEST(RawTapeLayoutTest, NoiseFindsNothingAndEnds) {
  Bytes image = CreateRawTapeImage(2);
  RawTape tape;
  ASSERT_EQ(RawTape::Open(image, tape), 0);
  // A fixed seed makes the noise the same on every run. One byte in eight is $FF, so the search
  // meets many candidate starts; it must still finish and report nothing.
  uint32_t state = 12345;
  for (uint32_t p = 0; p < tape.Length(); ++p) {
    state = state * 1103515245 + 12345;
    const uint8_t value = (state >> 16) & 0x7 ? 0 : 0xFF;  // zeros and $FF: preambles everywhere
    tape.Record(p, value);
  }
  EXPECT_TRUE(FindRawTapeSectors(tape).empty());
}

}  // namespace
}  // namespace tarvel

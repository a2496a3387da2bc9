// Microdrive cartridge images (MDV, MDI): the real cartridges read as QDOS wrote them, write back
// byte for byte, new images come back as empty formatted cartridges, and damaged images give their
// error without a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/file_contents.h"
#include "common/shared_material.h"
#include "filesys/media/mdv_image.h"
#include "support/errors.h"
#include "support/log.h"

namespace tarvel {
namespace {

using Bytes = std::vector<uint8_t>;

// Reads four bytes high byte first; e.g. 00 00 05 80 gives 0x580 = 1408, the directory length
// expected for david.mdi.
uint32_t Big32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
uint16_t Big16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// Low byte first, the order in which full-record MDV images store their checksums, as the
// blank-bytes test checks.
uint16_t Little16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Computed here without the code under test: start at 0x0F0F, add each byte, keep the low 16 bits.
// Bytes 0x80,0x00 give 0x0F8F and 512 zero bytes give 0x0F0F, the same values ChecksumTest expects
// from MdvChecksum.
uint16_t Sum0F0F(const uint8_t* p, size_t n) {
  uint32_t sum = 0x0F0F;
  for (size_t i = 0; i < n; ++i) sum += p[i];
  return static_cast<uint16_t>(sum);
}

// ---- An independent reader of the two real images ---------------------------------------------
// Where the fields lie, as read off the real files byte by byte (not through the code under test).
struct RawGeometry {
  // Offset of the first record, bytes per record, record count, offset of the header flag byte
  // within a record, and offset of the record's 512 data bytes.
  size_t recordArea, recordSize, records, header, data;
};
// Records start at 0, with 686 bytes each and 255 records, so 255 * 686 = 174930. The flag is at
// 12 and the data at 52, the same offsets the full-record byte test checks.
constexpr RawGeometry kMdvFull = {0, 686, 255, 12, 52};
// Same values the parser must report for david.mdi in DavidMdiReadsWithTheRealDumpsLayout, so both
// readers agree on where fields lie.
constexpr RawGeometry kDavidMdi = {0x2E, 530, 220, 0, 16};

struct DirectoryFile {
  int number;
  std::string name;
  uint32_t length;  // the entry's length field: data + 64
  bool operator==(const DirectoryFile&) const = default;
};

// The files named in the directory (entries whose length is not 0), with the data of every
// sector gathered through the map.
struct DecodedCartridge {
  // Sector number to its 512 data bytes; when two records claim the same number, the first record
  // in the image wins.
  std::map<int, Bytes> sectorData;
  uint32_t directoryLength = 0;
  std::vector<DirectoryFile> files;
  std::map<int, Bytes> fileBytes;  // by file number, whole blocks
};

// Builds an independent view of a cartridge in three passes. First it keeps each record whose
// header byte is 0xFF and whose next byte, the sector number, is not 0xFF. Then it reads sector
// 0's data as the map and joins each file's blocks. Last it lists the directory (file 0) in
// 64-byte entries. at() throws std::out_of_range if sector 0 or file 0 is absent, so the real
// images must have both.
DecodedCartridge Decode(const Bytes& image, const RawGeometry& g) {
  DecodedCartridge result;
  for (size_t r = 0; r < g.records; ++r) {
    const uint8_t* rec = image.data() + g.recordArea + r * g.recordSize;
    // The count() test keeps the first record with a given sector number, so a later record with a
    // duplicate number cannot replace it.
    if (rec[g.header] == 0xFF && rec[g.header + 1] != 0xFF && !result.sectorData.count(rec[g.header + 1])) {
      result.sectorData[rec[g.header + 1]] = Bytes(rec + g.data, rec + g.data + 512);
    }
  }
  const Bytes& map = result.sectorData.at(0);
  std::map<int, std::map<int, int>> blocks;  // file -> block -> sector
  // The map holds two bytes per sector, file then block, so 255 entries use 510 of the 512 data
  // bytes.
  for (int s = 0; s < 255; ++s) {
    // Values from 0xF8 up are not file numbers (0xF8 marks the map itself, 0xFD free, 0xFF
    // missing), so only entries below 0xF8 join a file.
    if (map[2 * s] < 0xF8) blocks[map[2 * s]][map[2 * s + 1]] = s;
  }
  for (auto& [file, byBlock] : blocks) {
    Bytes bytes;
    // std::map walks blocks in ascending order, so a file's bytes are its whole 512-byte blocks in
    // block order, with no padding for gaps.
    for (auto& [block, sector] : byBlock) {
      const Bytes& data = result.sectorData.at(sector);
      bytes.insert(bytes.end(), data.begin(), data.end());
    }
    result.fileBytes[file] = bytes;
  }
  const Bytes& dir = result.fileBytes.at(0);
  result.directoryLength = Big32(dir.data());
  // Entry 0 is the directory's own and is skipped; david's length 1408 / 64 gives 22 slots, so
  // entries 1 to 21 are examined.
  for (uint32_t e = 1; e < result.directoryLength / 64; ++e) {
    const uint8_t* entry = dir.data() + 64 * e;
    // A zero length field marks an unused entry; that is why mdv1 lists only files 1 and 4.
    if (Big32(entry) == 0) continue;
    // The name length is a big-endian word at entry offset 14, and the name bytes follow from
    // offset 16.
    result.files.push_back({static_cast<int>(e), std::string(entry + 16, entry + 16 + Big16(entry + 14)), Big32(entry)});
  }
  return result;
}

Bytes LoadMaterial(const char* name) { return test::ReadBytes(test::SharedPath(std::string("media/") + name)); }

// The length fields include the 64-byte file header, so boot's 5739 covers 5675 data bytes.
const std::vector<DirectoryFile> kDavidFiles = {
    {1, "boot", 5739},         {2, "otelo", 16029},      {3, "FAX_DOC", 8807},       {4, "GRAFICA", 1410},
    {5, "HEXADECIMAL", 4843},  {6, "RELOJ", 164},        {7, "PANTALLA_SBAS", 512},  {8, "AUTOCADQL", 13165},
    {9, "dir", 168},           {10, "P68000_DOC", 4160}, {11, "UDG", 128},           {12, "MONOPOLY_UDG", 768},
    {13, "MONO_SUERTE", 1181}, {14, "MONO_COMU", 763},   {15, "MONO_CASAS", 2322},   {16, "x_files", 1730},
    {17, "dibujo_dwg", 443},   {18, "RELOJ2", 164},      {19, "MONOPOLY", 36127},    {20, "LISTADOR", 548},
};
// File 1 needs two 512-byte blocks (973 bytes) and file 4 one (390). With the map and the
// directory, five sectors are used, so 255 - 5 = 250 free, as the mdv1 test expects.
const std::vector<DirectoryFile> kMdv1Files = {{1, "QSBB_bas", 973}, {4, "FT_bas", 390}};

// ---- The real cartridges ------------------------------------------------------------------------

class RealCartridgeTest : public testing::Test {
 protected:
  // FAIL and GTEST_SKIP return only from Load, not from the test, leaving bytes empty; each caller
  // therefore returns when the image is empty.
  void Load(const char* name, Bytes& bytes) {
    const auto path = test::SharedPath(std::string("media/") + name);
    if (!std::filesystem::exists(path)) {
      if (test::RunningUnderCi()) FAIL() << "test material missing: " << path;
      GTEST_SKIP() << "test material missing (set TARVEL_SHARED_DIR): " << path;
    }
    bytes = LoadMaterial(name);
  }
  // The layer's view of a file agrees with the independent reader, block by block.
  static void ExpectSameFiles(const MdvCartridge& cartridge, const DecodedCartridge& decoded) {
    for (const auto& [file, bytes] : decoded.fileBytes) {
      std::vector<int> sectors;
      // ASSERT_EQ in this static helper returns from the helper only; the calling test still goes
      // on after a failure.
      ASSERT_EQ(cartridge.FileSectors(static_cast<uint8_t>(file), sectors), 0) << "file " << file;
      Bytes gathered;
      // Joins the data of the sectors FileSectors lists, in its order, and compares them with the
      // independent reader's whole blocks.
      for (int s : sectors) gathered.insert(gathered.end(), cartridge.Sector(s)->data.begin(), cartridge.Sector(s)->data.end());
      EXPECT_EQ(gathered, bytes) << "file " << file;
    }
  }
};

TEST_F(RealCartridgeTest, DavidMdiReadsWithTheRealDumpsLayout) {
  Bytes image;
  Load("david.mdi", image);
  if (image.empty()) return;
  bool compact = true;
  EXPECT_EQ(DetectMdvImageFormat(image, compact), MdvImageFormat::Mdi);

  MdvCartridge cartridge;
  ASSERT_EQ(ParseMdvImage(image, cartridge), 0);
  const MdvLayout& layout = cartridge.layout;
  EXPECT_EQ(layout.format, MdvImageFormat::Mdi);
  // The layout values repeat kDavidMdi. An MDI record has no header or block checksum, only a data
  // checksum at 528, right after the 16 + 512 bytes of header and data.
  EXPECT_EQ(layout.recordAreaOffset, 0x2Eu);
  EXPECT_EQ(layout.recordSize, 530u);
  EXPECT_EQ(layout.recordCount, 220u);
  EXPECT_EQ(layout.headerOffset, 0u);
  EXPECT_EQ(layout.blockHeaderOffset, 14u);
  EXPECT_EQ(layout.dataOffset, 16u);
  EXPECT_FALSE(layout.headerChecksumOffset);
  EXPECT_FALSE(layout.blockChecksumOffset);
  EXPECT_EQ(layout.dataChecksumOffset, 528u);
  EXPECT_TRUE(layout.bigEndianChecksums);
  EXPECT_TRUE(layout.blockNumbersFromHeaders);

  EXPECT_EQ(cartridge.MediumName(), "DAVID");
  // All 220 records carry a sector number, covering sectors 0 to 219; sector 220 has no record.
  for (int s = 0; s < 220; ++s) EXPECT_NE(cartridge.Sector(s), nullptr) << "sector " << s;
  EXPECT_EQ(cartridge.Sector(220), nullptr);
  EXPECT_EQ(cartridge.GoodSectors(), 213);
  EXPECT_EQ(cartridge.FreeSectors(), 4);
  EXPECT_EQ(cartridge.UsableSectorCount(), 218);  // the map marks 219 missing
  EXPECT_EQ(cartridge.CheckMap(), 0);
  // The map sector's block header says $80, its map entry $F8; an MDI gives the block header's.
  EXPECT_EQ(cartridge.SectorOwner(0), (MdvMapEntry{0x80, 0}));
  EXPECT_EQ(cartridge.MapEntry(0), (MdvMapEntry{0xF8, 0}));
  int directory = -1;
  // File 0, block 0 is the directory's first block, which this dump keeps in sector 210.
  EXPECT_EQ(cartridge.FindFileSector(0, 0, directory), 0);
  EXPECT_EQ(directory, 210);

  // The dump holds three sectors that were read with a bad data checksum (one in use by
  // MONOPOLY); the others read.
  for (int bad : {45, 123, 133}) EXPECT_EQ(cartridge.CheckSector(bad), ResultReadError) << "sector " << bad;
  // Block 52 of file 19 (MONOPOLY) sits in bad sector 133. The independent reader still copies its
  // bytes, so ExpectSameFiles compares it too.
  EXPECT_EQ(cartridge.SectorOwner(133), (MdvMapEntry{19, 52}));
  int readable = 0;
  // The count is 220 sectors less the three bad ones, giving 217.
  for (int s = 0; s < 220; ++s) readable += cartridge.CheckSector(s) == 0;
  EXPECT_EQ(readable, 217);

  const DecodedCartridge decoded = Decode(image, kDavidMdi);
  // 1408 bytes form 22 entries; entries 1 to 20 are in use, matching kDavidFiles.
  EXPECT_EQ(decoded.directoryLength, 1408u);
  EXPECT_EQ(decoded.files, kDavidFiles);
  ExpectSameFiles(cartridge, decoded);
}

TEST_F(RealCartridgeTest, Mdv1ReadsAsFullRecords) {
  Bytes image;
  Load("mdv1.mdv", image);
  if (image.empty()) return;
  // A full-record image must be exactly 255 * 686 bytes; the damage cases show that any other size
  // is refused for MDV.
  ASSERT_EQ(image.size(), kMdvFullImageSize);
  MdvCartridge cartridge;
  ASSERT_EQ(ParseMdvImage(image, cartridge), 0);
  EXPECT_EQ(cartridge.layout.format, MdvImageFormat::Mdv);
  EXPECT_FALSE(cartridge.layout.compact);
  EXPECT_EQ(cartridge.MediumName(), "MDV1.MDV");
  // This image keeps its sectors in ascending record order; the index follows the headers.
  for (int s = 0; s < 255; ++s) {
    // Here the record index equals the sector number; blank full images instead run down, as
    // BlankCartridgeTest shows.
    EXPECT_EQ(cartridge.RecordOfSector(s), s);
    EXPECT_EQ(cartridge.CheckSector(s), 0) << "sector " << s;
  }
  // Sectors 0 and 1 hold the map and the directory, so the first free sector is 2.
  EXPECT_EQ(cartridge.FirstFreeSector(), 2);
  EXPECT_EQ(cartridge.GoodSectors(), 255);
  EXPECT_EQ(cartridge.FreeSectors(), 250);
  EXPECT_EQ(cartridge.UsableSectorCount(), 254);
  EXPECT_EQ(cartridge.CheckMap(), 0);
  EXPECT_EQ(cartridge.SectorOwner(0), (MdvMapEntry{0xF8, 0}));  // MDV: from the map
  // For an MDV, SectorOwner reads the map (0xF8) while the record's block header still says 0x80.
  EXPECT_EQ(cartridge.Sector(0)->file, 0x80);

  const DecodedCartridge decoded = Decode(image, kMdvFull);
  EXPECT_EQ(decoded.directoryLength, 512u);
  EXPECT_EQ(decoded.files, kMdv1Files);
  ExpectSameFiles(cartridge, decoded);
}

// Returning on an empty image also skips the images after it in the list.
TEST_F(RealCartridgeTest, RealImagesWriteBackByteForByte) {
  for (const char* name : {"david.mdi", "mdv1.mdv"}) {
    Bytes image;
    Load(name, image);
    if (image.empty()) return;
    MdvCartridge cartridge;
    ASSERT_EQ(ParseMdvImage(image, cartridge), 0) << name;
    EXPECT_TRUE(cartridge.Serialize() == image) << name;
  }
}

// A written sector changes its block header, data and checksums (in the image's byte order) and
// the map entry with the map's checksum, nothing else.
TEST_F(RealCartridgeTest, WritingASectorChangesOnlyItsFieldsAndTheMapEntry) {
  struct Case {
    const char* name;
    int sector;
    // Byte order of the stored checksums: mdv1 is low byte first, david high byte first.
    bool bigEndian;
  };
  for (const Case& c : {Case{"mdv1.mdv", 2, false}, Case{"david.mdi", 124, true}}) {
    Bytes image;
    Load(c.name, image);
    if (image.empty()) return;
    MdvCartridge cartridge;
    ASSERT_EQ(ParseMdvImage(image, cartridge), 0);
    std::array<uint8_t, 512> data;
    // The pattern i*7+3, truncated to a byte, gives varied data whose checksum differs from that
    // of an empty sector.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    // Writes sector c.sector as block 1 of file 4.
    ASSERT_EQ(cartridge.WriteSector(c.sector, 4, 1, data), 0);
    const Bytes written = cartridge.Serialize();
    ASSERT_EQ(written.size(), image.size());

    const MdvLayout& l = cartridge.layout;
    const size_t rec = l.RecordOffset(cartridge.RecordOfSector(c.sector));
    const size_t map = l.RecordOffset(cartridge.RecordOfSector(0));
    // Bytes allowed to change: the two-byte block header (file, block), the 512 data bytes, and
    // the sector's two-byte entry in the map's data.
    std::vector<std::pair<size_t, size_t>> allowed = {
        {rec + l.blockHeaderOffset, 2}, {rec + l.dataOffset, 512}, {map + l.dataOffset + 2 * c.sector, 2}};
    // A field is optional per layout; david has no block checksum, so only its data checksum is
    // added, while a full MDV adds both.
    for (auto offset : {l.blockChecksumOffset, l.dataChecksumOffset}) {
      if (offset) allowed.push_back({rec + *offset, 2});
    }
    // Changing the map entry also changes the map sector's data checksum.
    if (l.dataChecksumOffset) allowed.push_back({map + *l.dataChecksumOffset, 2});
    for (size_t i = 0; i < image.size(); ++i) {
      bool inside = false;
      // Each byte outside every allowed range must equal the original image.
      for (auto [from, length] : allowed) inside |= i >= from && i < from + length;
      if (!inside) {
        ASSERT_EQ(written[i], image[i]) << c.name << " byte " << i;
      }
    }
    EXPECT_EQ(written[rec + l.blockHeaderOffset], 4);
    EXPECT_EQ(written[rec + l.blockHeaderOffset + 1], 1);
    EXPECT_EQ(written[map + l.dataOffset + 2 * c.sector], 4);
    EXPECT_EQ(written[map + l.dataOffset + 2 * c.sector + 1], 1);
    const uint16_t expected = Sum0F0F(data.data(), data.size());
    // Both layouts carry a data checksum: at 528 in a david record and at 564 in a full MDV
    // record.
    const uint8_t* stored = written.data() + rec + *l.dataChecksumOffset;
    EXPECT_EQ(c.bigEndian ? Big16(stored) : Little16(stored), expected) << c.name;
    // The same change made in place, record by record, as a mapped image file takes it.
    Bytes inPlace = image;
    // Copying just these two records into the original bytes reproduces Serialize's output, so no
    // other record changed.
    ASSERT_TRUE(cartridge.StoreRecord(inPlace, cartridge.RecordOfSector(c.sector)));
    ASSERT_TRUE(cartridge.StoreRecord(inPlace, cartridge.RecordOfSector(0)));
    EXPECT_TRUE(inPlace == written) << c.name;
    // The span ends where record 1 begins, so StoreRecord must refuse record 1 instead of writing
    // past it.
    EXPECT_FALSE(cartridge.StoreRecord(std::span<uint8_t>(inPlace).first(l.RecordOffset(1)), 1));
    MdvCartridge reread;
    // Parsing again proves that the new checksums check and that the map entry is kept.
    ASSERT_EQ(ParseMdvImage(written, reread), 0);
    EXPECT_EQ(reread.CheckSector(c.sector), 0);
    EXPECT_EQ(reread.CheckSector(0), 0);
    EXPECT_EQ(reread.MapEntry(c.sector), (MdvMapEntry{4, 1}));
  }
}

// ---- New images ---------------------------------------------------------------------------------

struct BlankCase {
  const char* label;
  MdvImageFormat format;
  bool compact;
  int sectors;
  size_t imageSize;
};

class BlankCartridgeTest : public testing::TestWithParam<BlankCase> {};

TEST_P(BlankCartridgeTest, ReadsBackAsAnEmptyFormattedCartridge) {
  const BlankCase& c = GetParam();
  MdvCartridge created;
  // The name is longer than ten characters; it comes back cut to "BLANK-NAME" in MediumName and in
  // header bytes 2 to 11. The value 0x1234 is stored high byte first in header bytes 12 and 13.
  ASSERT_EQ(CreateBlankCartridge(c.format, c.compact, "BLANK-NAME-TOO-LONG", c.sectors, 0x1234, created), 0);
  const Bytes image = created.Serialize();
  ASSERT_EQ(image.size(), c.imageSize);

  bool compact = false;
  EXPECT_EQ(DetectMdvImageFormat(image, compact), c.format);
  EXPECT_EQ(compact, c.compact);
  MdvCartridge cartridge;
  ASSERT_EQ(ParseMdvImage(image, cartridge), 0);
  EXPECT_EQ(cartridge.MediumName(), "BLANK-NAME");
  EXPECT_EQ(cartridge.GoodSectors(), c.sectors);
  // The map and the directory take two sectors, so 220 formatted sectors leave 218 free.
  EXPECT_EQ(cartridge.FreeSectors(), c.sectors - 2);
  // e.g. 220 sectors give 219, and 200 give max(199, 201) = 201; an unformatted all-zero image
  // also reports 201.
  EXPECT_EQ(cartridge.UsableSectorCount(), std::max(c.sectors - 1, 201));
  EXPECT_EQ(cartridge.CheckMap(), 0);
  for (int s = 0; s < c.sectors; ++s) {
    ASSERT_EQ(cartridge.CheckSector(s), 0) << "sector " << s;
    const MdvRecord& r = *cartridge.Sector(s);
    EXPECT_EQ(std::string(r.header.begin() + 2, r.header.begin() + 12), "BLANK-NAME");
    EXPECT_EQ(r.header[12], 0x12);
    EXPECT_EQ(r.header[13], 0x34);
  }
  EXPECT_EQ(cartridge.Sector(c.sectors), nullptr);
  EXPECT_EQ(cartridge.Sector(0)->file, kMdvMapBlockHeaderFile);
  std::vector<int> directory;
  ASSERT_EQ(cartridge.FileSectors(0, directory), 0);
  ASSERT_EQ(directory, std::vector<int>{1});
  // The directory is one block in sector 1 whose length, 64, covers only its own entry.
  EXPECT_EQ(Big32(cartridge.Sector(1)->data.data()), 64u);  // the directory's own entry only
  EXPECT_EQ(cartridge.FirstFreeSector(), 2);
  // The data checksum of an empty sector is $0F0F.
  EXPECT_EQ(cartridge.Sector(2)->dataChecksum, 0x0F0F);

  // Tape order: sector 0 first, then the numbers run down; compact images ascend.
  EXPECT_EQ(cartridge.RecordOfSector(0), 0);
  // For a full 220-sector image, sector 1 lies in record 219 and sector 219 in record 1; a compact
  // image keeps sector s in record s.
  EXPECT_EQ(cartridge.RecordOfSector(1), c.compact ? 1 : c.sectors - 1);
  EXPECT_EQ(cartridge.RecordOfSector(c.sectors - 1), c.compact ? c.sectors - 1 : 1);
  EXPECT_EQ(cartridge.Serialize(), image);
}

TEST(BlankCartridgeBytesTest, FullRecordsCarryThePreambleAndLowByteFirstChecksums) {
  MdvCartridge created;
  // Only 200 of the full image's 255 records are formatted; records 200 to 254 must be all zero.
  ASSERT_EQ(CreateBlankCartridge(MdvImageFormat::Mdv, false, "AB", 200, 0xBEEF, created), 0);
  const Bytes image = created.Serialize();
  for (size_t record = 0; record < 255; ++record) {
    const uint8_t* r = image.data() + record * 686;
    if (record >= 200) {
      EXPECT_TRUE(std::all_of(r, r + 686, [](uint8_t b) { return b == 0; })) << "record " << record;
      continue;
    }
    for (size_t i : {0u, 9u, 28u, 37u, 44u, 49u, 566u, 685u}) EXPECT_EQ(r[i], 0) << record << ":" << i;
    for (size_t i : {10u, 11u, 38u, 39u, 50u, 51u, 12u}) EXPECT_EQ(r[i], 0xFF) << record << ":" << i;
    // Each record holds three checksums, all low byte first. The header checksum at 26 covers 14
    // bytes from the flag at 12. The block checksum at 42 covers the two block-header bytes at 40.
    // The data checksum at 564 covers the 512 bytes at 52.
    EXPECT_EQ(Little16(r + 26), Sum0F0F(r + 12, 14));
    EXPECT_EQ(Little16(r + 42), Sum0F0F(r + 40, 2));
    EXPECT_EQ(Little16(r + 564), Sum0F0F(r + 52, 512));
  }
  // The map: $F8 for itself, the directory in sector 1, free up to 199, missing beyond.
  const uint8_t* map = image.data() + 52;
  // Only the file byte of each entry is checked here: 0xF8 for the map, 0x00 for the directory in
  // sector 1, 0xFD for free sectors 2 to 199, and 0xFF for 200 to 254.
  EXPECT_EQ(map[0], 0xF8);
  EXPECT_EQ(map[2], 0x00);
  EXPECT_EQ(map[4], 0xFD);
  EXPECT_EQ(map[2 * 199], 0xFD);
  EXPECT_EQ(map[2 * 200], 0xFF);
  EXPECT_EQ(map[2 * 254], 0xFF);
}

TEST(BlankCartridgeBytesTest, MdiHeaderIsTheRealDumpsAndChecksumsHighByteFirst) {
  MdvCartridge created;
  ASSERT_EQ(CreateBlankCartridge(MdvImageFormat::Mdi, false, "M", 30, 0, created), 0);
  const Bytes image = created.Serialize();
  // The image size is the 0x2E-byte header plus 30 * 530 = 15900 bytes, 15946 in all.
  ASSERT_EQ(image.size(), 0x2Eu + 30 * 530);
  EXPECT_EQ(std::string(image.begin(), image.begin() + 8), "Mdv*Dump");
  // These big-endian header fields give the record area offset (0x2E), record size (530), record
  // count (30), data offset (16), header offset (0) and block header offset (14). They match the
  // layout parsed from david.mdi.
  EXPECT_EQ(Big32(&image[0x0C]), 0x2Eu);
  EXPECT_EQ(Big16(&image[0x10]), 530);
  EXPECT_EQ(image[0x12], 30);
  EXPECT_EQ(Big32(&image[0x24]), 2u);
  EXPECT_EQ(Big16(&image[0x28]), 16);
  EXPECT_EQ(Big16(&image[0x2A]), 0);
  EXPECT_EQ(Big16(&image[0x2C]), 14);
  const uint8_t* map = image.data() + 0x2E;
  // The map is the first record; its data checksum at 528 is stored high byte first.
  EXPECT_EQ(Big16(map + 528), Sum0F0F(map + 16, 512));
}

TEST(BlankCartridgeBytesTest, SectorCountsOutsideTheLayoutAreRefused) {
  MdvCartridge cartridge;
  // 256 exceeds the 255 records of a full image; a compact image cannot have 1 sector; an MDI
  // needs at least 10 records; and an MdvRaw image cannot be created at all.
  EXPECT_EQ(CreateBlankCartridge(MdvImageFormat::Mdv, false, "X", 256, 0, cartridge), kHostInvalidParameter);
  EXPECT_EQ(CreateBlankCartridge(MdvImageFormat::Mdv, true, "X", 1, 0, cartridge), kHostInvalidParameter);
  EXPECT_EQ(CreateBlankCartridge(MdvImageFormat::Mdi, false, "X", 9, 0, cartridge), kHostInvalidParameter);
  EXPECT_EQ(CreateBlankCartridge(MdvImageFormat::MdvRaw, false, "X", 200, 0, cartridge), kHostInvalidParameter);
  ASSERT_EQ(CreateBlankCartridge(MdvImageFormat::Mdi, false, "X", 20, 0, cartridge), 0);
  EXPECT_EQ(cartridge.Format("X", 21, 0), kHostInvalidParameter);  // an MDI has 20 records
}

INSTANTIATE_TEST_SUITE_P(Formats, BlankCartridgeTest,
                         testing::Values(BlankCase{"MdvFull220", MdvImageFormat::Mdv, false, 220, kMdvFullImageSize},
                                         BlankCase{"MdvFull255", MdvImageFormat::Mdv, false, 255, kMdvFullImageSize},
                                         BlankCase{"MdvCompact200", MdvImageFormat::Mdv, true, 200, kMdvCompactImageSize},
                                         BlankCase{"Mdi210", MdvImageFormat::Mdi, false, 210, 0x2E + 210 * 530}),
                         [](const testing::TestParamInfo<BlankCase>& info) { return std::string(info.param.label); });

// A new MDV file is 174930 zero bytes, read before it is formatted at mount.
TEST(BlankCartridgeBytesTest, AllZeroMdvReadsAsUnformattedAndFormatsInPlace) {
  // An all-zero image parses but has no record with the header flag set. It therefore has no
  // sectors, no map and an empty name, and only CheckMap reports it as not an image.
  const Bytes zeros(kMdvFullImageSize, 0);
  MdvCartridge cartridge;
  ASSERT_EQ(ParseMdvImage(zeros, cartridge), 0);
  EXPECT_EQ(cartridge.MediumName(), "");
  EXPECT_FALSE(cartridge.HasMap());
  EXPECT_EQ(cartridge.GoodSectors(), 0);
  EXPECT_EQ(cartridge.UsableSectorCount(), 201);
  EXPECT_EQ(cartridge.CheckMap(), kErrNotMicrodriveImage);
  // Formatting in place must give the same bytes as a blank cartridge created with the same name,
  // sector count and value 7.
  ASSERT_EQ(cartridge.Format("NEW", 220, 7), 0);
  MdvCartridge blank;
  ASSERT_EQ(CreateBlankCartridge(MdvImageFormat::Mdv, false, "NEW", 220, 7, blank), 0);
  EXPECT_EQ(cartridge.Serialize(), blank.Serialize());
}

// ---- Damaged images -----------------------------------------------------------------------------

struct Damage {
  const char* label;
  const char* material;
  std::function<void(Bytes&)> damage;
  // The expected ParseMdvImage result; when it is not 0, the later checks are not made.
  int32_t parseResult;
  int sector = -1;          // a sector to read afterwards
  int32_t sectorResult = 0;
  // The expected CheckMap result once the damage is in place.
  int32_t mapResult = 0;
};

// Record r of a full-record MDV.
uint8_t* MdvRecordAt(Bytes& image, size_t r) { return image.data() + r * 686; }
// Puts a map entry into mdv1 (sector 0 is record 0) and keeps the map's checksum right.
void SetMdv1MapEntry(Bytes& image, int sector, uint8_t file, uint8_t block) {
  uint8_t* r = MdvRecordAt(image, 0);
  r[52 + 2 * sector] = file;
  r[52 + 2 * sector + 1] = block;
  // The checksum is stored low byte first at 564, so only the map's content is wrong, not its
  // checksum.
  const uint16_t sum = Sum0F0F(r + 52, 512);
  r[564] = static_cast<uint8_t>(sum);
  r[565] = static_cast<uint8_t>(sum >> 8);
}

// Each case damages a copy of one image. For david, 0x0C to 0x0F is the big-endian record area
// offset: 0x0F = 0x10 moves it from 0x2E into the header. Setting 0x10 to 0x01 makes the record
// size 0x0112 = 274, below 512. Setting 0x29 to 0x20 moves the data to 32, and 32 + 512 = 544 is
// more than 530. Record 5 of david holds sector 215, because sector numbers run down from record
// 1. In mdv1, byte 13 is the sector number, so giving record 9 the number 8 leaves sector 9 with
// no record.
const Damage kDamages[] = {
    {"MdvCutShort", "mdv1.mdv", [](Bytes& b) { b.resize(100000); }, kErrNotMicrodriveImage},
    {"MdvOneByteLong", "mdv1.mdv", [](Bytes& b) { b.push_back(0); }, kErrNotMicrodriveImage},
    {"MdiRecordAreaCut", "david.mdi", [](Bytes& b) { b.resize(100000); }, kErrTruncatedMicrodriveImage},
    {"MdiCutInsideHeader", "david.mdi", [](Bytes& b) { b.resize(40); }, kErrTruncatedMicrodriveImage},
    {"MdiRecordAreaBeyondEnd", "david.mdi", [](Bytes& b) { b[0x0C] = 0x7F; }, kErrTruncatedMicrodriveImage},
    {"MdiNameBeyondEnd", "david.mdi", [](Bytes& b) { b[0x18] = 0x01; }, kErrTruncatedMicrodriveImage},
    {"MdiTrailerBeyondEnd", "david.mdi", [](Bytes& b) { b[0x20] = 0x01; }, kErrTruncatedMicrodriveImage},
    {"MdiSignature", "david.mdi", [](Bytes& b) { b[3] = 'X'; }, kErrNotMicrodriveImage},
    {"MdiRecordSizeBelow512", "david.mdi", [](Bytes& b) { b[0x10] = 0x01; }, kErrNotMicrodriveImage},
    {"MdiRecordCountBelow10", "david.mdi", [](Bytes& b) { b[0x12] = 9; }, kErrNotMicrodriveImage},
    {"MdiDataOutsideRecord", "david.mdi", [](Bytes& b) { b[0x29] = 0x20; }, kErrNotMicrodriveImage},
    {"MdiRecordAreaInsideHeader", "david.mdi", [](Bytes& b) { b[0x0F] = 0x10; }, kErrNotMicrodriveImage},
    {"MdiBadDataChecksum", "david.mdi", [](Bytes& b) { b[0x2E + 5 * 530 + 100] ^= 1; }, 0, 215, ResultReadError},
    {"MdvBadHeaderChecksum", "mdv1.mdv", [](Bytes& b) { MdvRecordAt(b, 5)[26] ^= 1; }, 0, 5, ResultReadError},
    {"MdvBadBlockChecksum", "mdv1.mdv", [](Bytes& b) { MdvRecordAt(b, 6)[42] ^= 1; }, 0, 6, ResultReadError},
    {"MdvBadDataChecksum", "mdv1.mdv", [](Bytes& b) { MdvRecordAt(b, 81)[300] ^= 0x40; }, 0, 81, ResultReadError},
    {"MdvHeaderFlagLost", "mdv1.mdv", [](Bytes& b) { MdvRecordAt(b, 7)[12] = 0; }, 0, 7, kErrMdvSectorNotInImage,
     kErrMdvSectorNotInImage},
    {"MdvMapSectorLost", "mdv1.mdv", [](Bytes& b) { MdvRecordAt(b, 0)[12] = 0; }, 0, 0, kErrMdvSectorNotInImage,
     kErrNotMicrodriveImage},
    {"MdvMapNotMarkingItself", "mdv1.mdv", [](Bytes& b) { SetMdv1MapEntry(b, 0, 0xFD, 0); }, 0, 0, 0,
     kErrNotMicrodriveImage},
    {"MdvMapBlockTwice", "mdv1.mdv", [](Bytes& b) { SetMdv1MapEntry(b, 2, 1, 0); }, 0, 2, 0, kErrNotMicrodriveImage},
    {"MdvMapBlockMissing", "mdv1.mdv", [](Bytes& b) { SetMdv1MapEntry(b, 81, 0xFD, 0); }, 0, 81, 0,
     kErrNotMicrodriveImage},
    {"MdvMapWithoutDirectory", "mdv1.mdv", [](Bytes& b) { SetMdv1MapEntry(b, 1, 0xFD, 0); }, 0, 1, 0,
     kErrNotMicrodriveImage},
    {"MdvSectorNumberTwice", "mdv1.mdv", [](Bytes& b) { MdvRecordAt(b, 9)[13] = 8; }, 0, 9, kErrMdvSectorNotInImage,
     kErrMdvSectorNotInImage},
    {"MdvSectorNumberFF", "mdv1.mdv", [](Bytes& b) { MdvRecordAt(b, 10)[13] = 0xFF; }, 0, 10,
     kErrMdvSectorNotInImage, kErrMdvSectorNotInImage},
};

class DamagedImageTest : public testing::TestWithParam<Damage> {};

TEST_P(DamagedImageTest, GivesItsErrorWithoutACrash) {
  const Damage& d = GetParam();
  const auto path = test::SharedPath(std::string("media/") + d.material);
  TARVEL_REQUIRE_MATERIAL(path);
  Bytes image = LoadMaterial(d.material);
  d.damage(image);
  MdvCartridge cartridge;
  ASSERT_EQ(ParseMdvImage(image, cartridge), d.parseResult);
  // A refused image ends the case; only parsed images go on to the sector and map checks.
  if (d.parseResult != 0) return;
  if (d.sector >= 0) {
    EXPECT_EQ(cartridge.CheckSector(d.sector), d.sectorResult);
  }
  EXPECT_EQ(cartridge.CheckMap(), d.mapResult);
  // Whatever the damage, the whole cartridge can be walked.
  std::vector<int> sectors;
  // The results are ignored; every file number is walked only to show that no damage makes the
  // walk fail.
  for (int file = 0; file < 256; ++file) cartridge.FileSectors(static_cast<uint8_t>(file), sectors);
  cartridge.UsableSectorCount();
  // None of the reads change the bytes: serializing gives back the damaged image exactly.
  EXPECT_EQ(cartridge.Serialize(), image);
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedImageTest, testing::ValuesIn(kDamages),
                         [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.label); });

TEST(DamagedFileTest, EveryCutOfAnMdiHeaderIsRefused) {
  MdvCartridge created;
  // Ten records is the smallest count an MDI accepts. Every shorter prefix, down to zero bytes,
  // must be reported as truncated rather than as not an image.
  ASSERT_EQ(CreateBlankCartridge(MdvImageFormat::Mdi, false, "CUT", 10, 0, created), 0);
  const Bytes image = created.Serialize();
  for (size_t size = 0; size < image.size(); ++size) {
    const Bytes cut(image.begin(), image.begin() + size);
    MdvCartridge cartridge;
    EXPECT_EQ(ParseMdvImage(cut, cartridge), kErrTruncatedMicrodriveImage) << size;
  }
}

TEST(DamagedFileTest, AnythingElseIsNotAnImage) {
  Bytes text(1000);
  // Fills the buffer with a repeated 17-character BASIC line: text that carries no image signature
  // and has no image size.
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>("10 PRINT \"HELLO\"\n"[i % 17]);
  MdvCartridge cartridge;
  EXPECT_EQ(ParseMdvImage(text, cartridge), kErrNotMicrodriveImage);
  Bytes raw(600, 0);
  std::copy(kMdvRawSignature.begin(), kMdvRawSignature.end(), raw.begin());
  MdvLayout layout;
  // ReadMdvLayout recognizes the raw signature and sets layout.format before refusing the image.
  EXPECT_EQ(ReadMdvLayout(raw, layout), kErrNotMicrodriveImage);
  EXPECT_EQ(layout.format, MdvImageFormat::MdvRaw);
}

TEST(DetectionTest, SizeAndSignatureDecide) {
  bool compact = false;
  // At 558 bytes a signature decides the format. At 557 the raw signature is no longer taken, and
  // the result falls back to Mdi.
  Bytes mdi(558, 0);
  std::copy(kMdiSignature.begin(), kMdiSignature.end(), mdi.begin());
  EXPECT_EQ(DetectMdvImageFormat(mdi, compact), MdvImageFormat::Mdi);
  Bytes raw(558, 0);
  std::copy(kMdvRawSignature.begin(), kMdvRawSignature.end(), raw.begin());
  EXPECT_EQ(DetectMdvImageFormat(raw, compact), MdvImageFormat::MdvRaw);
  raw.resize(557);  // too short to be taken by its signature
  EXPECT_EQ(DetectMdvImageFormat(raw, compact), MdvImageFormat::Mdi);
  Bytes signedFull(kMdvFullImageSize, 0);
  std::copy(kMdiSignature.begin(), kMdiSignature.end(), signedFull.begin());
  // A full-image size with an MDI signature is still taken as MDI.
  EXPECT_EQ(DetectMdvImageFormat(signedFull, compact), MdvImageFormat::Mdi);  // the signature wins
  // Without a signature the size decides: the full size gives a non-compact MDV and the compact
  // size a compact one.
  EXPECT_EQ(DetectMdvImageFormat(Bytes(kMdvFullImageSize), compact), MdvImageFormat::Mdv);
  EXPECT_FALSE(compact);
  EXPECT_EQ(DetectMdvImageFormat(Bytes(kMdvCompactImageSize), compact), MdvImageFormat::Mdv);
  EXPECT_TRUE(compact);
}

TEST(ChecksumTest, ZeroSectorAndKnownSums) {
  const Bytes zeros(512, 0);
  EXPECT_EQ(MdvChecksum(zeros), 0x0F0F);
  const Bytes ones(512, 0xFF);
  // 0x0F0F + 512 * 0xFF = 134415, and its low 16 bits give 0x0D0F.
  EXPECT_EQ(MdvChecksum(ones), static_cast<uint16_t>(0x0F0F + 512 * 0xFF));
  const uint8_t header[] = {0x80, 0x00};
  EXPECT_EQ(MdvChecksum(header), 0x0F8F);
}

TEST(MissingSectorTest, ReadingIsLogged) {
  MdvCartridge cartridge;
  ASSERT_EQ(CreateBlankCartridge(MdvImageFormat::Mdv, true, "LOG", 200, 0, cartridge), 0);
  // Sector 230 lies beyond the 200 formatted sectors of this compact cartridge, so the map points
  // at a sector with no record.
  cartridge.SetMapEntry(230, {3, 0});  // a map entry beyond the formatted sectors
  // The log text is kept here so that only lines added after this point are searched.
  const std::string before = PendingLogText();
  int sector = -1;
  // The sector is found through the map, but reading it fails and the failure is logged.
  EXPECT_EQ(cartridge.FindFileSector(3, 0, sector), kErrMdvSectorNotInImage);
  EXPECT_EQ(sector, 230);
  EXPECT_NE(PendingLogText().substr(before.size()).find("Read from MDV sector not in image"), std::string::npos);
  // Block 1 of file 3 has no map entry at all, which gives a different error from a mapped but
  // missing sector.
  EXPECT_EQ(cartridge.FindFileSector(3, 1, sector), kErrSectorNotInMap);
  EXPECT_EQ(cartridge.CheckMap(), kErrMdvSectorNotInImage);
}

}  // namespace
}  // namespace tarvel

#pragma once
// Microdrive cartridge images: where the sectors lie in MDV and MDI files, and a cartridge model
// that reads, checks, formats and writes them back.
//
// A QL microdrive cartridge is an endless tape loop of up to 255 sectors (numbers 0-254). Each
// sector is recorded as two blocks separated by a gap: a sector header (flag $FF, the sector
// number, the 10-character medium name, a random number and a checksum) and a data block (a
// block header of file number and block number with its checksum, then 512 data bytes and their
// checksum). Every checksum is $0F0F plus the 16-bit sum of the bytes it covers. Sector 0
// carries the map: for each sector n the two bytes at 2n name the file and block that the
// sector holds ($F8 the map itself, $FD free, $FF missing or bad; file 0 is the directory).
// The map sector's own block header carries file $80 on tape (both real cartridge dumps show
// it), while its map entry says $F8.
//
// Two image layouts store one record per tape sector:
//  - MDV (exactly 255 records): full records of 686 bytes keep the tape stream as the head sees
//    it (ten $00 and two $FF before each of the header, the block header and the data), compact
//    records of 534 bytes only the fields. Checksums are stored low byte first.
//  - MDI ("Mdv*Dump"): a dump with a self-describing header (big-endian fields) that says where
//    the record area starts, the record size, the record count and where the sector header, the
//    block header and the data lie inside a record. A real dump keeps only the 512-byte data's
//    checksum, high byte first, after the data; it may carry more records after the record
//    area (re-reads of a bad sector, listed by an "MBAD" trailer) that belong to no sector.
// The third format, raw tape recordings (MDVRAW), is in filesys/media/mdv_raw_tape.h.
//
// The model keeps every byte of the image: the records' fields in MdvRecord, everything else
// (MDI header and trailer, preamble and filler bytes) in a copy of the file, so that writing a
// cartridge back gives the bytes it was read from, with only the changed fields replaced.
//
// Results are 0, a host error number (support/errors.h) or a drive result code
// (filesys/drive.h): kErrNotMicrodriveImage (-9829) for a file that is not a microdrive image,
// kErrTruncatedMicrodriveImage (-9833) for one whose areas lie outside the file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "filesys/drive.h"

namespace tarvel {

// Format codes kept with a mounted cartridge and used by the ROM-driver service.
enum class MdvImageFormat : int32_t {
  Mdv = 0,
  Mdi = 1,
  MdvRaw = 2,
};

// ---- Sizes and markers --------------------------------------------------------------------
inline constexpr int kMdvMaxSectors = 255;           // sector numbers 0-254, 255 records in an MDV
inline constexpr int kMdvMapEntries = 256;            // the map has a word for every byte value
inline constexpr std::size_t kMdvSectorBytes = 512;
inline constexpr std::size_t kMdvSectorHeaderBytes = 14;  // $FF, number, name, random number
inline constexpr std::size_t kMdvFullRecordSize = 686;
inline constexpr std::size_t kMdvCompactRecordSize = 534;
inline constexpr std::size_t kMdvFullImageSize = kMdvMaxSectors * kMdvFullRecordSize;        // 174930
inline constexpr std::size_t kMdvCompactImageSize = kMdvMaxSectors * kMdvCompactRecordSize;  // 136170
// Files starting with a signature are taken by it only from this size (an MDI header plus one
// sector's data) up; shorter ones are validated as MDI.
inline constexpr std::size_t kMdvSignedImageMinimum = 558;
inline constexpr std::string_view kMdiSignature = "Mdv*Dump";
inline constexpr std::string_view kMdvRawSignature = "QLMDVRAW";

inline constexpr uint8_t kMdvHeaderFlag = 0xFF;       // byte 0 of every sector header
inline constexpr uint8_t kMdvMapFile = 0xF8;          // map entry of the map sector
inline constexpr uint8_t kMdvFreeFile = 0xFD;         // map entry of a free sector
inline constexpr uint8_t kMdvMissingFile = 0xFF;      // map entry of a missing or bad sector
inline constexpr uint8_t kMdvDirectoryFile = 0;
inline constexpr uint8_t kMdvMapBlockHeaderFile = 0x80;  // file number in the map sector's block header
inline constexpr uint16_t kMdvChecksumBase = 0x0F0F;
// Name bytes in a sector header (after flag and sector number), padded with spaces.
inline constexpr std::size_t kMdvNameOffset = 2;
inline constexpr std::size_t kMdvNameLength = 10;
// Sector counts a cartridge is formatted with here; sector 0 is the map, sector 1 the directory.
inline constexpr int kMdvMinFormatSectors = 2;
inline constexpr uint8_t kMdvFormatDirectorySector = 1;

// A sector that the map names is absent from the image (logged as "Read from MDV sector not in
// image"); QDOS sees it as a bad medium.
inline constexpr int32_t kErrMdvSectorNotInImage = -9830;

// ---- MDI header (big-endian fields) -------------------------------------------------------
// Where the fields of a real dump lie. The three offsets inside a record come in the order data,
// sector header, block header; the flags' bit 1 says that a data checksum follows the data, and
// flags & 3 == 2 that the block headers carry the file and block numbers the QL reads.
namespace mdi {
inline constexpr std::size_t kVersion = 0x08;           // long, 34 in a real dump; not interpreted
inline constexpr std::size_t kRecordArea = 0x0C;        // long
inline constexpr std::size_t kRecordSize = 0x10;        // word, at least 512
inline constexpr std::size_t kRecordCount = 0x12;       // byte, at least 10
inline constexpr std::size_t kSectorCount = 0x13;       // byte, equal in a real dump; not interpreted
inline constexpr std::size_t kNameOffset = 0x18;        // long, 0 = no name
inline constexpr std::size_t kTrailerOffset = 0x20;     // long, 0 = none ("MBAD" list of re-reads)
inline constexpr std::size_t kFlags = 0x24;             // long
inline constexpr std::size_t kDataOffset = 0x28;        // word, inside a record
inline constexpr std::size_t kHeaderOffset = 0x2A;      // word, inside a record
inline constexpr std::size_t kBlockHeaderOffset = 0x2C; // word, inside a record
inline constexpr std::size_t kHeaderLength = 0x2E;      // the record area of a real dump starts here
inline constexpr uint32_t kFlagChecksums = 0x02;
inline constexpr uint32_t kFlagBlockNumbersMask = 0x03;
inline constexpr uint32_t kFlagBlockNumbersFromHeaders = 0x02;
inline constexpr int kMinRecordCount = 10;
// What images created here carry: the layout of the real dump.
inline constexpr uint32_t kCreatedVersion = 34;
inline constexpr std::size_t kCreatedRecordSize = 530;  // header 14, block header 2, data 512, checksum 2
}  // namespace mdi

// The checksum the microdrive keeps: $0F0F plus the sum of the bytes, modulo 65536.
uint16_t MdvChecksum(std::span<const uint8_t> bytes);

// ---- Where the records lie ----------------------------------------------------------------
struct MdvLayout {
  MdvImageFormat format = MdvImageFormat::Mdv;
  bool compact = false;
  bool bigEndianChecksums = false;        // MDI
  bool blockNumbersFromHeaders = false;   // MDI: the QL is given the block header's numbers
  std::size_t recordAreaOffset = 0;
  std::size_t recordSize = kMdvFullRecordSize;
  std::size_t recordCount = kMdvMaxSectors;
  // Inside a record.
  std::size_t headerOffset = 12;
  std::size_t blockHeaderOffset = 40;
  std::size_t dataOffset = 52;
  std::optional<std::size_t> headerChecksumOffset = 26;
  std::optional<std::size_t> blockChecksumOffset = 42;
  std::optional<std::size_t> dataChecksumOffset = 564;

  std::size_t RecordOffset(std::size_t record) const { return recordAreaOffset + record * recordSize; }
  std::size_t RecordAreaEnd() const { return recordAreaOffset + recordCount * recordSize; }
  bool HasChecksums() const { return headerChecksumOffset || blockChecksumOffset || dataChecksumOffset; }
};

MdvLayout MdvFullLayout();
MdvLayout MdvCompactLayout();

// Which format an image file is, by the detection order of its size and signature: "Mdv*Dump"
// or "QLMDVRAW" at 558 bytes or more, then an MDV by its exact size (full or compact), and
// anything else MDI (to be validated as such). Nothing else is checked here.
MdvImageFormat DetectMdvImageFormat(std::span<const uint8_t> image, bool& compact);

// Detects an MDV or MDI image and works out its layout, validating an MDI header: 0,
// kErrTruncatedMicrodriveImage when its areas do not fit in the file, kErrNotMicrodriveImage when
// it is no MDI (signature, record size, record count, fields outside a record). An MDVRAW file
// answers kErrNotMicrodriveImage here (it has no records; see mdv_raw_tape.h) with
// layout.format = MdvRaw.
int32_t ReadMdvLayout(std::span<const uint8_t> image, MdvLayout& layout);
// Validates an MDI header alone.
int32_t ReadMdiLayout(std::span<const uint8_t> image, MdvLayout& layout);

// ---- The cartridge model ------------------------------------------------------------------
// One tape sector as a record holds it.
struct MdvRecord {
  std::array<uint8_t, kMdvSectorHeaderBytes> header{};  // $FF, sector number, name, random number
  uint8_t file = 0;   // block header
  uint8_t block = 0;
  std::array<uint8_t, kMdvSectorBytes> data{};
  // Checksums as stored (0 where the layout keeps none).
  uint16_t headerChecksum = 0;
  uint16_t blockChecksum = 0;
  uint16_t dataChecksum = 0;

  // A record that holds a sector: flag $FF and a sector number other than $FF.
  bool HoldsSector() const { return header[0] == kMdvHeaderFlag && header[1] != 0xFF; }
  uint8_t SectorNumber() const { return header[1]; }
  bool HeaderChecksumOk() const { return headerChecksum == MdvChecksum(header); }
  bool BlockChecksumOk() const;
  bool DataChecksumOk() const { return dataChecksum == MdvChecksum(data); }
  // Recomputes the three checksums from the fields.
  void RefreshChecksums();
};

struct MdvMapEntry {
  uint8_t file = kMdvMissingFile;
  uint8_t block = 0;
  friend bool operator==(const MdvMapEntry&, const MdvMapEntry&) = default;
};

class MdvCartridge {
 public:
  MdvLayout layout;
  std::vector<MdvRecord> records;  // in image order (layout.recordCount of them)
  std::vector<uint8_t> frame;      // the image's bytes; Serialize writes the records over a copy
  // Record index of each sector number 0-254, -1 when no record holds it (the first record
  // that names a sector wins).
  std::array<int16_t, kMdvMaxSectors> sectorIndex{};

  // Builds sectorIndex from the records' headers.
  void RebuildSectorIndex();
  int RecordOfSector(int sector) const;
  const MdvRecord* Sector(int sector) const;
  MdvRecord* Sector(int sector);

  // May the sector be read: 0; kErrMdvSectorNotInImage (logged) when no record holds it;
  // ResultReadError when the layout keeps checksums and one of the sector's is wrong.
  int32_t CheckSector(int sector) const;

  // The medium name from sector 0's header (any sector when 0 is missing), trailing spaces
  // removed; empty for an unformatted image.
  std::string MediumName() const;

  // ---- The map (the data of sector 0). Without sector 0 every entry reads as missing.
  bool HasMap() const { return Sector(0) != nullptr; }
  MdvMapEntry MapEntry(int sector) const;          // sector 0-255
  void SetMapEntry(int sector, MdvMapEntry entry);  // no effect without a map sector
  // The highest sector whose map entry is not $FF, searched down from 254 but not below 201:
  // where the tape wraps.
  int UsableSectorCount() const;
  // Sectors 0-254 whose entry is not $FF, and those that are free ($FD).
  int GoodSectors() const;
  int FreeSectors() const;
  // The sector that holds block `block` of `file`: kErrSectorNotInMap when the map names none,
  // kErrMdvSectorNotInImage (logged) when the named sector is absent from the image.
  int32_t FindFileSector(uint8_t file, uint8_t block, int& sector) const;
  // The sectors of a file in block order: kErrNotMicrodriveImage when a block is held by two
  // sectors or a block is missing before a later one.
  int32_t FileSectors(uint8_t file, std::vector<int>& sectors) const;
  // Checks the map as a whole: kErrNotMicrodriveImage when the map sector is missing, does not
  // mark itself $F8, the directory has no first block, or a file's blocks are doubled or broken
  // off; kErrMdvSectorNotInImage when an entry names a sector absent from the image.
  int32_t CheckMap() const;
  // The file and block numbers the QL is given for a sector: from the block header when the
  // layout says so (MDI), else from the map.
  MdvMapEntry SectorOwner(int sector) const;

  // Writes a sector's block: file and block into the block header and the map entry, the data,
  // fresh checksums. kErrMdvSectorNotInImage when no record holds the sector.
  int32_t WriteSector(int sector, uint8_t file, uint8_t block, std::span<const uint8_t, kMdvSectorBytes> data);

  // Formats the cartridge in its layout: clears every record, gives records 0 ... sectors - 1
  // their sector (full records and MDI in tape order: sector 0, then sectors - 1 downwards;
  // compact records ascending) with the preamble bytes of a full record, the medium name
  // (space-padded to 10 characters) and the random number in every header, the map and an empty
  // directory in sector 1. kHostInvalidParameter when the sector count does not fit the layout.
  int32_t Format(std::string_view mediumName, int sectors, uint16_t random);

  // The first sector whose map entry is free ($FD), or -1.
  int FirstFreeSector() const;

  // The image bytes: the frame with every record's fields written in.
  std::vector<uint8_t> Serialize() const;
  // Writes one record's fields into an image of this layout in place (a mapped image file
  // that changed only there): false when the image is too short for the record.
  bool StoreRecord(std::span<uint8_t> image, std::size_t record) const;
};

// Reads an MDV or MDI image into a cartridge (ReadMdvLayout's results). An image without any
// formatted sector is valid (a new, still unformatted file).
int32_t ParseMdvImage(std::span<const uint8_t> image, MdvCartridge& cartridge);

// A new cartridge of the format (Mdv full or compact, Mdi), formatted with the name and sector
// count (Format's results; MdvRaw answers kHostInvalidParameter: see mdv_raw_tape.h).
int32_t CreateBlankCartridge(MdvImageFormat format, bool compact, std::string_view mediumName, int sectors,
                             uint16_t random, MdvCartridge& cartridge);

}  // namespace tarvel

#pragma once
// Drives that keep the QDOS block-structured file system: a map of the medium's blocks, a
// root directory that is itself file 0, files made of 512-byte sectors.
//
// Floppy disks, microdrive cartridges, QXL.WIN files and the RAM disk differ in how they find
// a file's sectors and where they keep the map, not in what a file or a directory is. This
// class holds what they share: looking names up (level-2 directories included), opening,
// creating, deleting, making directories, and reading and writing a file's bytes through its
// sectors. A medium implements the primitives (a file's sector, allocating and freeing
// sectors, the directory's length, flushing); its files are CBlockFile objects.
//
// Every file on such a medium starts with a 64-byte copy of its header, so a file's byte n is
// QDOS position n: the data start at 64. A directory is a file of 64-byte entries in the
// layout of a file header; entry 0 is the directory's own slot and names no file. The root
// directory's entry n describes file n; a file in a subdirectory keeps its number at $3A
// (number + 1), and its number's slot in the root is kept reserved for it.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "filesys/drive.h"
#include "support/errors.h"

namespace tarvel {

class CBlockFile;

inline constexpr uint32_t kBlockSectorBytes = 512;
inline constexpr uint32_t kEntryBytes = 64;
inline constexpr uint16_t kRootDirectory = 0;
// Numbers at and above this are the map's own markers, never a file's.
inline constexpr uint16_t kFirstReservedFileNumber = 0xF80;
// The whole medium, opened for direct sector access.
inline constexpr uint16_t kDirectAccessFile = 2000;

// Internal results of block drives (support/errors.h has the texts of most).
inline constexpr int32_t ResultNoCache = -9810;                            // sector cache not allocated
inline constexpr int32_t ResultSectorNotInMap = kErrSectorNotInMap;        // a file sector the map lacks
inline constexpr int32_t ResultNoRoomForSectorZero = kErrNoSpaceForSector0;
inline constexpr int32_t ResultNotQdosDisk = kErrNotQdosDisk;
inline constexpr int32_t ResultNoFreeSector = -9930;                       // the medium is full: -11

// Fields of a directory entry (the layout of a QDOS file header).
namespace entry {
inline constexpr uint32_t kLength = 0x00;      // long: file length + 64
inline constexpr uint32_t kAccess = 0x04;
inline constexpr uint32_t kType = 0x05;        // $FF: a directory
inline constexpr uint32_t kInfo = 0x04;        // the 10 bytes FS.HEADS sets ($04-$0D)
inline constexpr uint32_t kInfoLength = 10;
inline constexpr uint32_t kNameLength = 0x0E;  // word
inline constexpr uint32_t kName = 0x10;        // up to 36 characters
inline constexpr uint32_t kMaxName = 36;
inline constexpr uint32_t kUpdateDate = 0x34;  // long
inline constexpr uint32_t kVersion = 0x38;     // word
inline constexpr uint32_t kFileNumber = 0x3A;  // word: file number + 1
inline constexpr uint32_t kBackupDate = 0x3C;  // long
inline constexpr uint8_t kDirectoryType = 0xFF;
}  // namespace entry
using DirectoryEntry = std::array<uint8_t, kEntryBytes>;

// Where an entry lives: entry `index` of directory file `directory`. Index 0 names the root
// directory itself.
struct EntryPlace {
  uint16_t directory = kRootDirectory;
  uint32_t index = 0;
  bool IsRoot() const { return index == 0; }
};

// What looking a name up found: the file, its entry, and the directory that holds the entry
// (its number is place.directory; parentPlace is that directory's own entry). A name that is
// not found leaves the deepest directory its name leads into, where it would be created.
struct FoundEntry {
  uint16_t file = 0;
  bool isDirectory = false;
  EntryPlace place;
  EntryPlace parentPlace;
};

// The counts FS.MDINF reports.
struct MediumInfo {
  std::string name;
  uint32_t freeSectors = 0;
  uint32_t goodSectors = 0;
  uint32_t totalSectors = 0;
  uint32_t sectorsPerBlock = 1;
  // The drive name FS.XINF reports.
  std::string driveName = "WIN";
};

class CBlockFileDrive : public CDrive {
 public:
  using CDrive::CDrive;

  // ---- CDrive, the same for every block medium.
  int32_t OpenFile(IDriveContext& context, uint32_t channel, bool allowExisting, bool create, bool readOnly,
                   bool overwrite) override;
  int32_t DeleteFile(IDriveContext& context, uint32_t channel) override;
  int32_t OpenDirectory(IDriveContext& context, uint32_t channel) override;

  // ---- What a medium provides. Sector pointers stay valid until the next call that may
  // load another sector.
  // The buffer holding the file's sector (0-based); an error when the file has none.
  virtual int32_t GetFileSector(uint16_t file, uint32_t sectorIndex, uint8_t*& sector) = 0;
  // Gives the file the sector (allocating the block that holds it) and answers its buffer.
  virtual int32_t AllocateFileSector(uint16_t file, uint32_t sectorIndex, uint8_t*& sector) = 0;
  // The buffer was changed.
  virtual void MarkDirty(uint8_t* sector) = 0;
  // Cuts the file's allocation to `count` sectors (never below one block).
  virtual int32_t SetFileSectors(uint16_t file, uint32_t count) = 0;
  // Returns every block of the file to the free list.
  virtual int32_t FreeFileSectors(uint16_t file) = 0;
  // Does the map give the file any block?
  virtual bool FileHasSectors(uint16_t file) = 0;
  // Writes the file's changed sectors (file -1: the map).
  virtual int32_t FlushFile(int32_t file) = 0;
  // Writes everything changed.
  int32_t FlushAll() override = 0;
  virtual bool IsReady() { return true; }
  // What a medium that is not ready answers.
  virtual int32_t NotReadyResult() { return ResultNoCache; }
  virtual int32_t GetMediumInfo(MediumInfo& info) = 0;
  // The root directory's length in bytes, counting its own slot.
  virtual uint32_t GetDirectoryLength() = 0;
  virtual void SetDirectoryLength(uint32_t length) = 0;
  // The current value of the medium's free-sector count.
  virtual uint32_t FreeSectors() = 0;
  // Before using the medium: has it changed under us?
  virtual int32_t CheckMedium() { return 0; }
  // Microdrive images keep the flat QDOS rules (no level-2 calls, no directory headers).
  virtual bool IsMicrodriveImage() const { return false; }
  // The file object for a new channel.
  virtual std::unique_ptr<CBlockFile> CreateFileObject() = 0;
  // Direct sector access ("*D2D"): the whole medium as one file. Media without it answer -16.
  virtual int32_t OpenDirectAccess(IDriveContext& context, uint32_t channel) {
    (void)context, (void)channel;
    return QdosBadMedium;
  }
  // An I/O call on the direct sector access channel.
  virtual int32_t DirectAccessIo(IDriveContext& context, uint32_t channel, uint32_t operation) {
    (void)context, (void)channel, (void)operation;
    return QdosBadParameter;
  }

  // ---- Entries and directories.
  // 0 and the entry, QdosNotFound (with the directory to create it in), or an error.
  int32_t FindEntry(IDriveContext& context, std::string_view name, FoundEntry& found);
  // A medium whose files carry the authoritative copy of some header fields reads and writes
  // them there too.
  virtual int32_t ReadEntry(const EntryPlace& place, DirectoryEntry& entry);
  virtual int32_t WriteEntry(const EntryPlace& place, const DirectoryEntry& entry);
  // A directory's length in bytes (its own slot included), and setting it.
  uint32_t DirectoryLength(uint16_t directory, const EntryPlace& place);
  int32_t SetDirectoryLengthOf(uint16_t directory, const EntryPlace& place, uint32_t length);
  // The data length of a file (its entry's length - 64; the root: its directory length - 64).
  uint32_t GetFileLength(const EntryPlace& place);
  int32_t SetFileLength(const EntryPlace& place, uint32_t dataLength);
  bool IsDirectoryEmpty(uint16_t directory, const EntryPlace& place);
  int32_t MakeDirectory(IDriveContext& context, CBlockFile& file, uint32_t channel);
  // The number of the file an entry at `index` of the root describes.
  static uint16_t EntryFileNumber(const DirectoryEntry& entry, const EntryPlace& place);

  // ---- How the medium numbers its files. By default a file's number is its root slot, the
  // word at $3A holds number + 1 and a file of a subdirectory keeps its root slot reserved.
  // A medium that numbers files otherwise (by their first cluster) overrides these together.
  // The file an entry names (0xFFFF: none).
  virtual uint16_t FileOfEntry(const DirectoryEntry& entry, const EntryPlace& place) {
    return EntryFileNumber(entry, place);
  }
  // The word stored at $3A for the file.
  virtual uint16_t StoredFileNumber(uint16_t file) { return static_cast<uint16_t>(file + 1); }
  // Can the number name a file (rather than a marker of the map)?
  virtual bool IsUsableFileNumber(uint16_t file) { return file < kFirstReservedFileNumber; }
  // Are file numbers root slots (kept reserved for files of subdirectories)?
  virtual bool NumbersAreRootSlots() const { return true; }
  // A number for a new file when numbers are not root slots: the file gets its first block.
  virtual int32_t NewFileNumber(uint16_t& file) {
    (void)file;
    return ResultNoFreeSector;
  }
  static bool IsEntryEmpty(const DirectoryEntry& entry);

  // ---- A file's bytes (byte 0 is the first byte of its header copy).
  int32_t ReadBytes(uint16_t file, uint32_t offset, uint8_t* out, uint32_t count);
  // `written` (when given) tells how many bytes reached the file before an error.
  int32_t WriteBytes(uint16_t file, uint32_t offset, const uint8_t* in, uint32_t count, uint32_t* written = nullptr);
  // Keeps the header copy at the start of the file equal to its entry.
  virtual int32_t SyncHeaderCopy(uint16_t file, const EntryPlace& place);
  // The file's, its directory's and the map's changed sectors, written at once.
  int32_t FlushFileAndDirectory(uint16_t file, const EntryPlace& place);

  // Is the file open on a channel of this slot (other than `except`)?
  bool IsFileOpen(IDriveContext& context, uint16_t file, const QFile* except = nullptr, bool* allShared = nullptr);

 protected:
  // Creates the entry and first block of a new file in the directory.
  // `where` comes from FindEntry (the directory and its place); `created` gets the rest.
  int32_t CreateEntry(IDriveContext& context, std::string_view name, FoundEntry& where);
  // A file number for a new file: the first root slot that neither names a file nor is kept
  // for one in a subdirectory. The slot is returned in `index` (it may lie past the end).
  int32_t FindFreeRootSlot(uint32_t& index);
  int32_t FindOrCreateFile(IDriveContext& context, CBlockFile& file, uint32_t channel, bool allowExisting, bool create,
                           bool readOnly, bool overwrite);

 private:
  // Files whose entries changed since their header copies were last brought up to date.
  std::unordered_set<uint16_t> entriesChanged_;
};

}  // namespace tarvel

#pragma once
// Drives and open files behind the QL's directory devices.
//
// The native directory driver (FLP, WIN, MDV and their configured names) serves eight drive
// slots. Each slot holds one drive object (a host folder, a QDOS disk image, a QXL.WIN file, a
// microdrive image, an archive); every QDOS channel opened on a drive owns one file object,
// kept in the OpenFileTable and found again from the identifier the driver stores in the
// channel block. This header is the contract between the driver and the drive back ends:
// result codes, the channel block fields, CDrive, QFile, CFileStream, and IDriveContext, the
// services the driver lends a drive while it serves one QDOS call.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/errors.h"

namespace tarvel {

class OpenFileTable;

// ---- Result codes -------------------------------------------------------------------------
// Back ends return 0, a host error number (support/errors.h), one of these, or a QDOS error
// code (-1 to -21, passed on unchanged). The driver turns them into QDOS codes with
// MapHostResult; a code it does not know becomes -16, never success.
inline constexpr int32_t ResultOutOfMemory = -9501;       // unmapped: -16
inline constexpr int32_t ResultIsDirectory = -9515;       // -15; open: -8, -9 or a directory open
inline constexpr int32_t ResultDiskTypeIncompatible = -9812;  // -16: a medium no QDOS format fits
inline constexpr int32_t ResultDiskNotFound = -9814;      // -7
inline constexpr int32_t ResultReadError = -9815;         // -16
inline constexpr int32_t ResultWriteError = -9816;        // -16
inline constexpr int32_t ResultFormatRefused = -9821;     // format only: the drive stays mounted
inline constexpr int32_t ResultFloppyChanged = -9824;     // -16, after the drive is recreated
inline constexpr int32_t ResultFloppyRemoved = -9825;     // -16, after the drive is removed
inline constexpr int32_t ResultReadOnly = -9826;          // -20
inline constexpr int32_t ResultArchiveReadError = -9827;  // -16
inline constexpr int32_t ResultSlotDirMissing = -9832;    // open only: the folder has gone
inline constexpr int32_t ResultAssertion = -9845;         // unmapped: -16
inline constexpr int32_t ResultEndOfFile = -9931;         // -10

// ---- QDOS error codes ---------------------------------------------------------------------
inline constexpr int32_t QdosNotComplete = -1;
inline constexpr int32_t QdosBadJob = -2;
inline constexpr int32_t QdosOutOfMemory = -3;
inline constexpr int32_t QdosOutOfRange = -4;
inline constexpr int32_t QdosBufferFull = -5;
inline constexpr int32_t QdosChannelNotOpen = -6;
inline constexpr int32_t QdosNotFound = -7;
inline constexpr int32_t QdosAlreadyExists = -8;
inline constexpr int32_t QdosInUse = -9;
inline constexpr int32_t QdosEndOfFile = -10;
inline constexpr int32_t QdosDriveFull = -11;
inline constexpr int32_t QdosBadName = -12;
inline constexpr int32_t QdosTransmissionError = -13;
inline constexpr int32_t QdosFormatFailed = -14;
inline constexpr int32_t QdosBadParameter = -15;
inline constexpr int32_t QdosBadMedium = -16;
inline constexpr int32_t QdosBadExpression = -17;
inline constexpr int32_t QdosOverflow = -18;
inline constexpr int32_t QdosNotImplemented = -19;
inline constexpr int32_t QdosReadOnly = -20;
inline constexpr int32_t QdosBadLine = -21;

// ---- Slots and drives ---------------------------------------------------------------------
inline constexpr int kDriveSlotCount = 8;

// Kind code of every drive object.
enum class DriveKind : int32_t {
  HostDirectory = 0,
  QdosDisk = 1,
  QxlWin = 2,
  MicrodriveImage = 3,
  Archive = 4,
  RamDisk = 5,
};

// A slot's medium record: byte 0 $FF, byte 1 0, bytes 2-11 the medium name (space-padded),
// bytes 12-13 the QDOS random number when the name was set. Every open copies bytes 2-13 into
// the physical definition block.
using MediumEntry = std::array<uint8_t, 14>;
inline constexpr size_t kMediumNameOffset = 2;
inline constexpr size_t kMediumNameLength = 10;

// ---- Channel blocks -----------------------------------------------------------------------
// Offsets in a QDOS file-system channel block (the address QDOS passes in A0).
namespace channel {
inline constexpr uint32_t kLink = 0x18;        // long: list of file-system channels
inline constexpr uint32_t kAccessMode = 0x1C;  // byte
inline constexpr uint32_t kDriveId = 0x1D;     // byte: index into the physical definitions
inline constexpr uint32_t kFileNumber = 0x1E;  // word
inline constexpr uint32_t kPosition = 0x20;    // long: QDOS position (data offset + 64)
inline constexpr uint32_t kEnd = 0x24;         // long: end of file, QDOS position
inline constexpr uint32_t kName = 0x32;        // word length and up to 36 characters
// The driver's own fields after the standard ones.
inline constexpr uint32_t kFileId = 0x5A;      // long: identifier in the OpenFileTable
inline constexpr uint32_t kMarker = 0x5E;      // long: kBoundMarker once bound, else 0
inline constexpr uint32_t kSerial = 0x62;      // long: serial number of the file object
inline constexpr uint32_t kBlockEnd = 0x66;    // the smallest channel block the driver accepts
}  // namespace channel
inline constexpr uint32_t kBoundMarker = 0x12345678;
// QDOS positions count the 64-byte file header.
inline constexpr uint32_t kQdosHeaderLength = 64;
// QL memory below this is ROM and I/O: bulk transfers skip it.
inline constexpr uint32_t kRamStart = 0x20000;

// Identity of an image file held by a drive, so that one image is never mounted writable in
// two slots at once.
struct ImageFileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  friend bool operator==(const ImageFileIdentity&, const ImageFileIdentity&) = default;
};

// ---- What the driver lends a drive ----------------------------------------------------------
// One QDOS call's world: QL memory, the 68k registers of the call, the settings that change
// QDOS semantics, the slots' medium records, the open-file table and the user's messages. The
// driver implements it over the running machine; tests implement it over a byte array.
class IDriveContext {
 public:
  virtual ~IDriveContext() = default;

  // The QL memory image (address 0 at index 0) and the top of RAM. Everything below goes
  // through the checked helpers further down.
  virtual std::span<uint8_t> Memory() = 0;
  virtual uint32_t RamTop() = 0;
  // Native code wrote QL memory in bulk (the display follows written memory).
  virtual void MemoryWritten(uint32_t address, uint32_t length) { (void)address, (void)length; }
  // Where a bulk load that starts at the address must end: the top of RAM, or the end of a
  // high-resolution card's display memory that contains it.
  virtual uint32_t LoadLimit(uint32_t start) {
    (void)start;
    return RamTop();
  }

  // The 68k data and address registers of the call (D0-D7, A0-A7).
  virtual uint32_t& D(int n) = 0;
  virtual uint32_t& A(int n) = 0;

  // SUBDIRS: level-2 directories; SMSQ running: its file-system calls.
  virtual bool Subdirs() = 0;
  virtual bool SmsqRunning() = 0;
  // Names of the directory drivers installed now ("MDV", "FLP", "WIN" ...), upper case: a
  // rename's new name must start with one of them.
  virtual std::vector<std::string> DirectoryDriverNames() = 0;

  // The medium record of slot 0-7, and setting a slot's medium name (and drive label).
  virtual MediumEntry& Medium(int slot) = 0;
  virtual void SetMediumName(int slot, std::string_view name) = 0;

  virtual OpenFileTable& Files() = 0;

  // The user's messages (support/errors.h, support/messages.h by default).
  virtual int32_t ReportError(int32_t code);
  virtual int ReportErrorLimited(int32_t code, uint32_t key);
  virtual void ShowInfo(const std::string& text);
  // The QL's clock now, in QDOS seconds (from 1961): file dates. The host's clock unless the
  // machine tells the drives its own.
  virtual uint32_t QlTime();
  // A program was loaded with FS.LOAD (debug support, SMSQ support).
  virtual void ProgramLoaded(const std::string& name, uint32_t start, uint32_t end) {
    (void)name, (void)start, (void)end;
  }

  // ---- Checked access to QL memory. Addresses and lengths are QL-supplied: all arithmetic is
  // done in 64 bits and nothing outside the image is touched. Reads outside give false / 0.
  bool InImage(uint32_t address, uint64_t length);
  bool ReadByte(uint32_t address, uint8_t& value);
  bool ReadWord(uint32_t address, uint16_t& value);
  bool ReadLong(uint32_t address, uint32_t& value);
  bool WriteByte(uint32_t address, uint8_t value);
  bool WriteWord(uint32_t address, uint16_t value);
  bool WriteLong(uint32_t address, uint32_t value);
  // The part of [address, address + length) that lies inside [from, to) and the image:
  // `skipped` bytes at the start fall below `from`; the span may be shorter than asked.
  std::span<uint8_t> Window(uint32_t address, uint64_t length, uint32_t from, uint32_t to, uint32_t& skipped);
  // The RAM part of a transfer: [kRamStart, RamTop()).
  std::span<uint8_t> RamWindow(uint32_t address, uint64_t length, uint32_t& skipped) {
    return Window(address, length, kRamStart, RamTop(), skipped);
  }

  // ---- Channel fields (channel = the block's address, A0).
  uint8_t ChannelByte(uint32_t channel, uint32_t offset);
  uint16_t ChannelWord(uint32_t channel, uint32_t offset);
  uint32_t ChannelLong(uint32_t channel, uint32_t offset);
  void SetChannelByte(uint32_t channel, uint32_t offset, uint8_t value);
  void SetChannelWord(uint32_t channel, uint32_t offset, uint16_t value);
  void SetChannelLong(uint32_t channel, uint32_t offset, uint32_t value);
  // The channel's file name ($32: word length, at most 36 characters).
  std::string ChannelName(uint32_t channel);
  void SetChannelName(uint32_t channel, std::string_view name);
  // A new file object was added to the table: its identifier and serial number go into the
  // channel, the position to the start of data and the end to data length + 64.
  void BindFile(uint32_t channel, uint32_t fileId, uint32_t serial, uint64_t dataLength);
};

// ---- Open files ---------------------------------------------------------------------------
// Base of every open file. The OpenFileTable owns the objects.
class QFile {
 public:
  explicit QFile(int slot) : Slot(slot) {}
  QFile(const QFile&) = delete;
  QFile& operator=(const QFile&) = delete;

  virtual ~QFile() = default;
  // Reacquires the host resources released by CloseHandle.
  virtual int32_t Reopen() = 0;
  // Releases the host resources and keeps the object.
  virtual int32_t CloseHandle() = 0;
  // One QDOS I/O operation (D0) with the registers of the call; `channel` is the channel
  // block's address. Returns 0 or a result code; the driver maps it.
  virtual int32_t DoIo(IDriveContext& context, uint32_t channel, uint32_t operation) = 0;
  // May the table delete the object now (it was closed by QDOS and kept)?
  virtual bool CanDiscard() { return true; }
  // At QDOS close: true when the object must be deleted rather than kept in the table.
  virtual bool Release(uint32_t fileId, uint32_t flags) {
    (void)fileId, (void)flags;
    return true;
  }

  uint32_t Serial = 0;     // given by the OpenFileTable when the object is added
  int Slot = 0;            // 0-7
  bool HandleOpen = false;
  bool ReadOnly = false;   // directory channels
  int32_t PendingResult = 0;
  std::string QdosName;    // at most 36 characters
};

// Files read and written as a stream of bytes (host files, archive members, memory files).
// DoIo gives them their QDOS semantics once for all, on these twelve operations.
class CFileStream : public QFile {
 public:
  using QFile::QFile;

  // DoIo brings the stream to the channel's position, calls the operation's function below
  // through a table, and writes the position back.
  int32_t DoIo(IDriveContext& context, uint32_t channel, uint32_t operation) override;

  // One I/O call as an operation sees it: the context, the channel block and the registers
  // it reads and answers in (D1, D2, A1), and the drive's write lock (0 when writable).
  struct IoCall {
    IDriveContext& context;
    uint32_t channel;
    uint32_t& d1;
    uint32_t& d2;
    uint32_t& a1;
    int32_t writeLock;
  };
  // The QDOS operations, one function each (D0 of the call in brackets). Each returns 0 or a
  // result code; the stream already stands at the channel's position. (Files on block media
  // have their own set, filesys/block/block_file.cpp.)
  int32_t IoPend(IoCall& call);                // $00 IO.PEND
  int32_t IoFetchByte(IoCall& call);           // $01 IO.FBYTE
  int32_t IoFetchLine(IoCall& call);           // $02 IO.FLINE
  int32_t IoFetchString(IoCall& call);         // $03 IO.FSTRG
  int32_t IoSendByte(IoCall& call);            // $05 IO.SBYTE
  int32_t IoSendString(IoCall& call);          // $07 IO.SSTRG
  int32_t IoFlush(IoCall& call);               // $40 FS.CHECK, $41 FS.FLUSH
  int32_t IoPositionAbsolute(IoCall& call);    // $42 FS.POSAB
  int32_t IoPositionRelative(IoCall& call);    // $43 FS.POSRE
  int32_t IoMediumInfo(IoCall& call);          // $45 FS.MDINF
  int32_t IoSetHeader(IoCall& call);           // $46 FS.HEADS
  int32_t IoReadHeader(IoCall& call);          // $47 FS.HEADR
  int32_t IoLoad(IoCall& call);                // $48 FS.LOAD
  int32_t IoSave(IoCall& call);                // $49 FS.SAVE
  int32_t IoRename(IoCall& call);              // $4A FS.RENAME
  int32_t IoTruncate(IoCall& call);            // $4B FS.TRUNCATE
  int32_t IoDate(IoCall& call);                // $4C FS.DATE
  int32_t IoMakeDirectory(IoCall& call);       // $4D FS.MKDIR
  int32_t IoVersion(IoCall& call);             // $4E FS.VERS
  int32_t IoExtendedInfo(IoCall& call);        // $4F FS.XINF

  virtual int32_t Seek(int64_t offset, bool relative) = 0;
  virtual int32_t Tell(uint64_t& position) = 0;
  virtual int32_t Truncate(uint64_t position) = 0;
  virtual int32_t GetLength(uint64_t& length) = 0;
  virtual int32_t Write(uint32_t& count, const uint8_t* buffer) = 0;
  // count = bytes read; a short read answers end of file.
  virtual int32_t Read(uint32_t& count, uint8_t* buffer) = 0;
  virtual int32_t Flush() = 0;
  virtual uint32_t GetDate() = 0;
  virtual int32_t GetSpace(uint64_t& total, uint64_t& free) = 0;
  virtual int32_t InsertPrefix(const uint8_t* bytes, uint32_t count) = 0;
  virtual int32_t Rename(IDriveContext& context, uint32_t channel, std::string_view qdosName) = 0;
  virtual int32_t MakeDirectory(IDriveContext& context, uint32_t channel) = 0;

  uint64_t Position = 0;    // host position
  uint64_t DataStart = 0;   // host offset of the first data byte
  bool HasHeaderBlock = false;
  bool IsDirectory = false;  // a directory listing
};

// ---- Drives -------------------------------------------------------------------------------
class CDrive {
 public:
  CDrive(DriveKind kind, int slot) : Kind(kind), Slot(slot) {}
  CDrive(const CDrive&) = delete;
  CDrive& operator=(const CDrive&) = delete;

  virtual ~CDrive() = default;
  // Opens (or creates) the file named in the channel: creates the file object, adds it to the
  // table and binds it to the channel (IDriveContext::BindFile). A directory answers
  // ResultIsDirectory.
  virtual int32_t OpenFile(IDriveContext& context, uint32_t channel, bool allowExisting, bool create, bool readOnly,
                           bool overwrite) = 0;
  virtual int32_t DeleteFile(IDriveContext& context, uint32_t channel) = 0;
  virtual int32_t OpenDirectory(IDriveContext& context, uint32_t channel) = 0;
  virtual int32_t Format(IDriveContext& context, MediumEntry& medium, uint32_t& goodSectors,
                         uint32_t& totalSectors) = 0;
  // Closes and deletes every file object of this slot.
  virtual int32_t CloseAllFiles(OpenFileTable& files);
  // Writes everything the drive still holds changed in memory.
  virtual int32_t FlushAll() { return 0; }
  // Called between slices with the host's steady clock in milliseconds: a drive that writes
  // lazily writes back what has waited long enough.
  virtual void WriteBack(uint64_t nowMs) { (void)nowMs; }
  // What the slot shows.
  virtual std::string GetDescription() = 0;
  virtual bool IsValid() { return true; }

  // An image file's identity, for drives that hold one.
  virtual std::optional<ImageFileIdentity> ImageIdentity() { return std::nullopt; }
  // A microdrive image that the ROM's own microdrive driver serves (every call is passed on).
  virtual bool ServedByRomDriver() { return false; }

  DriveKind Kind;
  int Slot;                  // 0-7
  std::string Label;         // up to 255 characters
  int32_t WriteLock = 0;     // returned instead of performing any write; 0 when writable
};

// The eight slots of the directory driver, as mount operations see them. Every mount goes
// through MountDrive; a host folder is mounted with
//   bool MountHostDirectory(IDriveSlots& slots, int slot, const std::string& path);
// (slot 0-7), which creates the drive and hands it to MountDrive.
class IDriveSlots {
 public:
  virtual ~IDriveSlots() = default;
  // Takes the drive for slot 0-7 when it is valid (the slot's previous drive closes its files
  // and goes); false leaves the slot as it was (the drive is deleted).
  virtual bool MountDrive(int slot, std::unique_ptr<CDrive> drive) = 0;
  virtual void UnmountSlot(int slot) = 0;
  virtual CDrive* Drive(int slot) = 0;
  virtual void SetMediumName(int slot, std::string_view name) = 0;
};

// The slot (0-7) holds this very image file already: it gives it up, so that mounting the
// file again can take its lock.
void ReleaseSlotHoldingImage(IDriveSlots& slots, int slot, const std::string& path);

}  // namespace tarvel

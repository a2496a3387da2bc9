#pragma once
// A ZIP archive (or a QLPAK package, which is a ZIP archive) as a read-only drive.
//
// The member list is read when the archive is mounted; the archive stays open while the drive
// is mounted. A member is extracted into memory the first time it is opened and its data are
// kept for later opens until the drive goes. QDOS names match members with every '/' read as
// '_' (so the member games/chess_bas is games_chess_bas), failing that with every '.' read as
// '_' as well (readme.txt is also readme_txt). Members named with a trailing '/' are
// directories; folders that appear only inside member names are listed as directories too.
//
// Archives written on a QL carry each file's QDOS header in an extra field (ID $FB4A) of the
// member, in one of two layouts:
//
//   "QZHD"    4-byte signature, then the 64-byte QDOS header  (68 bytes)
//   "QDOS02"  8-byte signature block, then the 64-byte header (72 bytes)
//
// Header bytes $04-$0D (access, type, data space ...) are what FS.HEADR gives and what EXEC
// needs; a header of type 0 is a plain data file and carries nothing. Members without the
// field may start with the "]!QDOS File Header" block that host folders use.
//
// Every write answers ResultReadOnly (QDOS -20).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filesys/drive.h"
#include "filesys/qdos_header.h"

struct zip;

namespace tarvel {

class CNativeDrivers;

// Extra-field ID of the QDOS header in a ZIP member.
inline constexpr uint16_t kZipQdosExtraFieldId = 0xFB4A;
inline constexpr std::string_view kZipQdosSignatureShort = "QZHD";
inline constexpr std::string_view kZipQdosSignatureLong = "QDOS02";
inline constexpr size_t kZipQdosShortLength = 68;  // data offset of the header: 4
inline constexpr size_t kZipQdosLongLength = 72;   // data offset of the header: 8

// Largest member extracted into memory: larger members cannot be opened.
inline constexpr uint64_t kZipMemberMaxBytes = 64ull * 1024 * 1024;

// The QDOS header bytes $04-$0D an extra field (ID $FB4A) carries, or none when the field is
// not one of the two layouts, is too short, or describes a plain data file (type 0).
std::optional<QdosHeaderInfo> ParseZipQdosExtraField(const uint8_t* data, size_t length);

// One member of the archive.
struct ArchiveMember {
  std::string name;        // as stored, '/' separated; a directory ends in '/'
  uint64_t index = 0;      // in the archive; meaningless for an implied directory
  uint64_t size = 0;       // uncompressed
  uint32_t date = 0;       // QDOS date
  bool hasQdosHeader = false;
  QdosHeaderInfo header{};
  bool extractable = true;  // false: compressed with a method or encryption we cannot read
  bool encrypted = false;
  bool implied = false;     // a folder named only inside other members' names
  bool removed = false;     // taken out of the list: never matched nor listed again
  int useCount = 0;
  bool exclusive = false;   // opened by a channel that does not share it
  // The data once extracted: the member's bytes, with a header block in front when the header
  // came from the extra field (so the stream reads it like a host file's block).
  std::shared_ptr<const std::vector<uint8_t>> data;

  bool IsDirectory() const {
    return (!name.empty() && name.back() == '/') || (hasQdosHeader && header[1] == 0xFF);
  }
};

// What a drive and its open members share; open members keep it alive after the drive.
struct ZipDriveShared {
  ~ZipDriveShared();
  zip* archive = nullptr;
  std::string path;
  std::vector<ArchiveMember> members;
  // The package folder the drive shows (SetRoot), as stored ("" or ending in '/') and as
  // QDOS names see it ('/' read as '_').
  std::string root;
  std::string qdosRoot;
};

// The QDOS name of a member: '/' and '.' read as '_', at most 36 characters.
std::string ArchiveMemberQdosName(std::string_view memberName);

class CZipDrive : public CDrive {
 public:
  explicit CZipDrive(int slot);

  // Opens the archive and reads its member list. 0, or ResultArchiveReadError when the file
  // is missing, not a ZIP archive or damaged.
  int32_t OpenArchive(const std::string& path);

  int32_t OpenFile(IDriveContext& context, uint32_t channel, bool allowExisting, bool create, bool readOnly,
                   bool overwrite) override;
  int32_t DeleteFile(IDriveContext& context, uint32_t channel) override;
  int32_t OpenDirectory(IDriveContext& context, uint32_t channel) override;
  int32_t Format(IDriveContext& context, MediumEntry& medium, uint32_t& goodSectors,
                 uint32_t& totalSectors) override;
  std::string GetDescription() override;
  bool IsValid() override { return shared_->archive != nullptr; }

  const std::vector<ArchiveMember>& Members() const { return shared_->members; }

  // A ".qlpak" file's settings: the first top-level member named "*.tcf" (any case), which
  // leaves the member list unless it carries a QDOS header. None for a ".zip" file.
  std::shared_ptr<const std::vector<uint8_t>> GetConfiguration();
  // Shows only the members inside the folder `directory` of the archive (ignoring case);
  // QDOS names are relative to it.
  void SetRoot(const std::string& directory);
  // The data of the member stored under `name` (ignoring case), which then leaves the member
  // list; none when there is no such member or it cannot be extracted.
  std::shared_ptr<const std::vector<uint8_t>> ExtractMember(const std::string& name);

  // The member a QDOS name stands for (see above), or none.
  ArchiveMember* FindMember(std::string_view qdosName);
  // Extracts the member's data into memory (once). 0, kErrArchiveEncrypted, kErrNotEnoughMemory
  // for a member beyond kZipMemberMaxBytes, or ResultArchiveReadError.
  int32_t Extract(ArchiveMember& member);

 private:
  std::shared_ptr<ZipDriveShared> shared_;
};

// The stream of an open archive member: its extracted data, read only.
class CMemoryFile : public CFileStream {
 public:
  CMemoryFile(int slot, std::shared_ptr<const std::vector<uint8_t>> data, uint32_t date);

  int32_t Reopen() override { return 0; }
  int32_t CloseHandle() override { return 0; }

  int32_t Seek(int64_t offset, bool relative) override;
  int32_t Tell(uint64_t& position) override;
  int32_t Truncate(uint64_t position) override;
  int32_t GetLength(uint64_t& length) override;
  int32_t Write(uint32_t& count, const uint8_t* buffer) override;
  int32_t Read(uint32_t& count, uint8_t* buffer) override;
  int32_t Flush() override { return 0; }
  uint32_t GetDate() override { return date_; }
  int32_t GetSpace(uint64_t& total, uint64_t& free) override;
  int32_t InsertPrefix(const uint8_t* bytes, uint32_t count) override;
  int32_t Rename(IDriveContext& context, uint32_t channel, std::string_view qdosName) override;
  int32_t MakeDirectory(IDriveContext& context, uint32_t channel) override;

 protected:
  std::shared_ptr<const std::vector<uint8_t>> data_;
  uint32_t date_;
};

// An open archive member, or a directory listing of the archive.
class CUnzipFile : public CMemoryFile {
 public:
  // `member` is the index into the shared member list, or -1 for a listing.
  CUnzipFile(int slot, std::shared_ptr<ZipDriveShared> drive, int member,
             std::shared_ptr<const std::vector<uint8_t>> data, uint32_t date, bool exclusive);
  ~CUnzipFile() override;

 private:
  std::shared_ptr<ZipDriveShared> drive_;
  int member_;
  bool exclusive_;
};

// Whether a ".zip" file is mounted as an archive drive: it opens as a ZIP archive and no
// member has a floppy image's size (such a file is a compressed floppy image).
bool IsArchiveDriveZip(const std::string& path);

// Mounts the archive at `path` in slot 0-7 (logs "Mount %d compressed %s"; leading spaces
// of the path are skipped). 0, or the reason it failed: the slot is unchanged then.
int32_t MountArchive(IDriveSlots& slots, int slot, const std::string& path);
int32_t MountArchive(CNativeDrivers& drivers, int slot, const std::string& path);

// ---- QLPAK packages: what the configuration loader asks of the package in a slot (0-7).
// The archive drive in the slot, or null.
CZipDrive* PackageInSlot(IDriveSlots& slots, int slot);
// Mounts the package at `path` in the slot and hands over its own settings (empty when it
// carries none). 0, or why the mount failed.
int32_t OpenPackage(IDriveSlots& slots, int slot, const std::string& path, std::string& settings);
// A ROM image the package carries, named as stored (ignoring case); it leaves the member list.
bool TakePackageMember(IDriveSlots& slots, int slot, const std::string& member, std::vector<uint8_t>& data);
// After the package's settings were read: its settings file leaves the member list, and a
// non-empty `directory` becomes the root the QL sees, named `name` (the slot pane shows
// `mediumName`).
void FinishPackageSlot(IDriveSlots& slots, int slot, const std::string& directory, const std::string& name,
                       const std::string& mediumName);

}  // namespace tarvel

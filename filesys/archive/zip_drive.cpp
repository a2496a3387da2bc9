/*
 * Presents a ZIP archive (libzip) as a read-only drive. OpenArchive records each member's stat
 * data and any QDOS extra field in the shared member list, adding entries for folders named only
 * inside paths. A member is expanded into memory on its first open, with a header block built in
 * front when the archive stores a QDOS header. CUnzipFile streams over the expanded bytes share
 * the drive state, which counts users and enforces exclusive use. OpenDirectory builds a QDOS
 * directory listing in memory the same way. The free functions mount an archive in a slot, take
 * out the .TCF settings of a .QLPAK package, hand out members by name and narrow the drive to one
 * folder with SetRoot.
 */
#include "filesys/archive/zip_drive.h"

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <set>

#include "filesys/native_drivers.h"
#include "filesys/open_file_table.h"
#include "filesys/qdos_disk/floppy_image.h"
#include "filesys/qdos_names.h"
#include "support/ascii.h"
#include "support/byte_order.h"
#include "support/errors.h"
#include "support/log.h"

namespace tarvel {
namespace {

// "QDOS ZIP" goes to the log the first time an archive shows QDOS headers in a run.
std::atomic<bool> qdosZipLogged{false};

// A member name as a QDOS name sees it, before cutting to 36 characters.
std::string MapMemberName(std::string_view name, bool dotsToo) {
  // '/' always becomes '_', and '.' does too when dotsToo is set: "games/chess.bas" gives
  // "games_chess.bas", or "games_chess_bas" with dots.
  std::string out(name);
  for (char& c : out) {
    if (c == '/' || (dotsToo && c == '.')) c = '_';
  }
  return out;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // Sizes are compared first, so strings of different lengths are not upper-cased.
  return a.size() == b.size() && AsciiUpper(a) == AsciiUpper(b);
}

void LogReadError(const char* text) {
  LogLine("Error %X: %s", static_cast<uint32_t>(ResultArchiveReadError), text);
}

// True only for the three floppy image sizes.
bool IsFloppyImageSize(uint64_t size) {
  return size == kFloppyImageSingleSidedBytes || size == kFloppyImageDoubleDensityBytes ||
         size == kFloppyImageHighDensityBytes;
}

std::optional<QdosHeaderInfo> ReadQdosExtraField(zip_t* archive, zip_uint64_t index) {
  // The central directory is tried before the local header. The first field that parses wins, and
  // one that fails to parse falls through to the other.
  for (zip_flags_t where : {zip_flags_t{ZIP_FL_CENTRAL}, zip_flags_t{ZIP_FL_LOCAL}}) {
    zip_uint16_t length = 0;
    const zip_uint8_t* data =
        zip_file_extra_field_get_by_id(archive, index, kZipQdosExtraFieldId, 0, &length, where);
    if (data == nullptr) continue;
    if (auto header = ParseZipQdosExtraField(data, length)) return header;
  }
  return std::nullopt;
}

}  // namespace

std::optional<QdosHeaderInfo> ParseZipQdosExtraField(const uint8_t* data, size_t length) {
  if (data == nullptr) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(data), length);
  size_t headerOffset = 0;
  // Long and short forms are told apart by signature, and the field must be at least that form's
  // length. The header is the last kQdosHeaderLength bytes of the form.
  if (text.starts_with(kZipQdosSignatureLong) && length >= kZipQdosLongLength) {
    headerOffset = kZipQdosLongLength - kQdosHeaderLength;
  } else if (text.starts_with(kZipQdosSignatureShort) && length >= kZipQdosShortLength) {
    headerOffset = kZipQdosShortLength - kQdosHeaderLength;
  } else {
    return std::nullopt;
  }
  QdosHeaderInfo info{};
  // Copying starts four bytes into the header; OpenDirectory puts these bytes back at offset 0x04
  // of a listing entry.
  std::copy_n(data + headerOffset + 4, info.size(), info.begin());
  // A type of 0 is a plain data file: nothing worth keeping.
  if (info[1] == 0) return std::nullopt;
  return info;
}

std::string ArchiveMemberQdosName(std::string_view memberName) {
  // Both '/' and '.' become '_', then the name is cut to kQdosNameMax characters.
  std::string name = MapMemberName(memberName, true);
  if (name.size() > kQdosNameMax) name.resize(kQdosNameMax);
  return name;
}

ZipDriveShared::~ZipDriveShared() {
  // The archive was opened read-only and is closed without writing.
  if (archive != nullptr) zip_discard(archive);
}

// ---- The drive ----------------------------------------------------------------------------

CZipDrive::CZipDrive(int slot) : CDrive(DriveKind::Archive, slot), shared_(std::make_shared<ZipDriveShared>()) {
  // Every write through this drive is refused with ResultReadOnly.
  WriteLock = ResultReadOnly;
}

int32_t CZipDrive::OpenArchive(const std::string& path) {
  int error = 0;
  // libzip's error code is logged along with the archive read error.
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) {
    LogLine("Error %d: Unzip %s", error, path.c_str());
    LogReadError("corrupted zip");
    return ResultArchiveReadError;
  }
  std::vector<ArchiveMember> members;
  const zip_int64_t entries = zip_get_num_entries(archive, 0);
  bool anyQdosHeader = false;
  for (zip_int64_t i = 0; i < entries; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    zip_stat_init(&stat);
    // Any entry without stat data or a name fails the whole open. The archive is discarded, and
    // the shared state is left as it was.
    if (zip_stat_index(archive, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_NAME) == 0) {
      LogLine("Error %d: Unzip %s", zip_error_code_zip(zip_get_error(archive)), path.c_str());
      LogReadError("corrupted zip");
      zip_discard(archive);
      return ResultArchiveReadError;
    }
    ArchiveMember member;
    member.name = stat.name;
    member.index = index;
    // An unknown size counts as 0 bytes.
    member.size = (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0;
    if ((stat.valid & ZIP_STAT_MTIME) != 0) member.date = QdosDateFromHostTime(stat.mtime, 0);
    // A member counts as encrypted only when its method is known and is not "none".
    member.encrypted = (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE;
    // A member whose compression method is unknown still counts as extractable; only a known,
    // unsupported method rules it out.
    member.extractable = (stat.valid & ZIP_STAT_COMP_METHOD) == 0 ||
                         zip_compression_method_supported(static_cast<zip_int32_t>(stat.comp_method), 0) != 0;
    if (auto header = ReadQdosExtraField(archive, index)) {
      member.hasQdosHeader = true;
      member.header = *header;
      anyQdosHeader = true;
    }
    members.push_back(std::move(member));
  }
  // exchange makes "QDOS ZIP" appear once per process, however many archives have QDOS headers.
  if (anyQdosHeader && !qdosZipLogged.exchange(true)) LogLine("QDOS ZIP");

  // Folders that appear only inside member names are listed as directories of their own.
  std::set<std::string> folders;
  for (const ArchiveMember& member : members) {
    // Folders stored as entries of their own are seeded first, so they are never added again as
    // implied ones.
    if (member.name.ends_with('/')) folders.insert(member.name);
  }
  // Only the stored members are scanned; the implied entries appended below are not rescanned.
  const size_t stored = members.size();
  for (size_t m = 0; m < stored; ++m) {
    const std::string name = members[m].name;
    // Each prefix up to a '/' that is not the final character is a folder: "a/b/c.txt" implies
    // "a/" and "a/b/", while "a/b/" implies only "a/".
    for (size_t slash = name.find('/'); slash != std::string::npos && slash + 1 < name.size();
         slash = name.find('/', slash + 1)) {
      const std::string folder = name.substr(0, slash + 1);
      if (!folders.insert(folder).second) continue;
      ArchiveMember implied;
      implied.name = folder;
      // An implied folder takes the date of the first member that implied it, and it cannot be
      // opened as a file.
      implied.date = members[m].date;
      implied.implied = true;
      implied.extractable = false;
      members.push_back(std::move(implied));
    }
  }

  // The shared state changes only once the whole directory has been read.
  shared_->archive = archive;
  shared_->path = path;
  shared_->members = std::move(members);
  // The label is the file stem cut to kMediumNameLength: "/x/games.zip" gives "games".
  Label = std::filesystem::path(path).stem().string().substr(0, kMediumNameLength);
  return 0;
}

std::string CZipDrive::GetDescription() { return "PAK:" + shared_->path; }

ArchiveMember* CZipDrive::FindMember(std::string_view qdosName) {
  // The name is looked up below qdosRoot, cut to kQdosNameMax like the names in listings.
  const std::string name =
      shared_->qdosRoot + std::string(qdosName.substr(0, std::min(qdosName.size(), kQdosNameMax)));
  // Members are compared case-insensitively, first with only '/' mapped and then with dots too. So
  // "prog_bas" finds "prog.bas" on the second pass, but a member stored as "prog_bas" wins on the
  // first. Removed members are never found.
  for (bool dotsToo : {false, true}) {
    for (ArchiveMember& member : shared_->members) {
      if (!member.removed && EqualsIgnoringCase(MapMemberName(member.name, dotsToo), name)) return &member;
    }
  }
  return nullptr;
}

std::shared_ptr<const std::vector<uint8_t>> CZipDrive::GetConfiguration() {
  const std::string& path = shared_->path;
  // Only a path ending ".QLPAK", in any case, can carry settings.
  if (path.size() < 6 || AsciiUpper(std::string_view(path).substr(path.size() - 6)) != ".QLPAK") return nullptr;
  for (ArchiveMember& member : shared_->members) {
    // Only real members at the archive's top level are considered.
    if (member.removed || member.implied || member.name.find('/') != std::string::npos) continue;
    if (member.name.size() < 4 || AsciiUpper(std::string_view(member.name).substr(member.name.size() - 4)) != ".TCF") {
      continue;
    }
    // The first .TCF in member order is used. If it fails to extract or carries a QDOS header,
    // nothing is returned and the member stays visible.
    if (Extract(member) != 0 || member.hasQdosHeader) return nullptr;
    // Once taken, the file is hidden from listings and lookups, and a later call moves on to any
    // other .TCF.
    member.removed = true;
    LogLine("TCF found in QLPAK");
    return member.data;
  }
  return nullptr;
}

void CZipDrive::SetRoot(const std::string& directory) {
  shared_->root = directory + "/";
  for (ArchiveMember& member : shared_->members) {
    // Every member whose name does not start with the folder and a '/', in any case, is hidden for
    // good.
    if (member.name.size() < shared_->root.size() ||
        !EqualsIgnoringCase(std::string_view(member.name).substr(0, shared_->root.size()), shared_->root)) {
      member.removed = true;
    }
  }
  // The stored spelling of the folder, for listing members beneath it.
  for (const ArchiveMember& member : shared_->members) {
    if (!member.removed) {
      // All remaining members start with the root, so the first one gives the stored spelling:
      // SetRoot("Game") over "GAME/..." leaves root "GAME/".
      shared_->root = member.name.substr(0, shared_->root.size());
      break;
    }
  }
  // Only '/' is mapped here, matching FindMember's first pass.
  shared_->qdosRoot = MapMemberName(shared_->root, false);
}

std::shared_ptr<const std::vector<uint8_t>> CZipDrive::ExtractMember(const std::string& name) {
  for (ArchiveMember& member : shared_->members) {
    // The name must match a visible, non-implied member's stored name, ignoring case.
    if (member.removed || member.implied || !EqualsIgnoringCase(member.name, name)) continue;
    if (Extract(member) != 0) return nullptr;
    // A member handed out this way is hidden from the drive afterwards.
    member.removed = true;
    if (!member.hasQdosHeader) return member.data;
    // The member's own bytes, without the header block kept in front for QDOS channels.
    const size_t start = member.data->size() - member.size;
    return std::make_shared<const std::vector<uint8_t>>(member.data->begin() + static_cast<std::ptrdiff_t>(start),
                                                        member.data->end());
  }
  return nullptr;
}

int32_t CZipDrive::Extract(ArchiveMember& member) {
  // Expanded data is kept on the member, so every channel on it shares one buffer.
  if (member.data) return 0;
  if (member.encrypted) {
    LogLine("Cannot expand encrypted member %s", member.name.c_str());
    return kErrArchiveEncrypted;
  }
  // The size limit is checked before anything is allocated.
  if (member.size > kZipMemberMaxBytes) {
    LogLine("Member %s is too large to expand (%llu bytes, at most %llu)", member.name.c_str(),
            static_cast<unsigned long long>(member.size), static_cast<unsigned long long>(kZipMemberMaxBytes));
    return kErrNotEnoughMemory;
  }
  auto data = std::make_shared<std::vector<uint8_t>>();
  size_t start = 0;
  if (member.hasQdosHeader) {
    // The header rides in front of the data as the block a host file would carry.
    const auto block = BuildHeaderBlock(member.header);
    data->assign(block.begin(), block.end());
    start = block.size();
  }
  // The buffer is sized for the block plus the member's stated size, and the read below must fill
  // it exactly.
  data->resize(start + member.size);
  int libraryResult = ZIP_ER_OK;
  zip_file_t* file = zip_fopen_index(shared_->archive, member.index, 0);
  if (file == nullptr) {
    libraryResult = zip_error_code_zip(zip_get_error(shared_->archive));
  } else {
    const zip_int64_t read = zip_fread(file, data->data() + start, member.size);
    // A short read is an error; if libzip reports no error code, it counts as ZIP_ER_READ.
    if (read != static_cast<zip_int64_t>(member.size)) {
      libraryResult = zip_error_code_zip(zip_file_get_error(file));
      if (libraryResult == ZIP_ER_OK) libraryResult = ZIP_ER_READ;
    }
    zip_fclose(file);
  }
  // On failure the buffer is dropped and member.data stays empty, so a later open tries again.
  if (libraryResult != ZIP_ER_OK) {
    LogLine("Error %d: Unzip %s", libraryResult, member.name.c_str());
    LogReadError("corrupted zip");
    return ResultArchiveReadError;
  }
  member.data = std::move(data);
  return 0;
}

int32_t CZipDrive::OpenFile(IDriveContext& context, uint32_t channel, bool allowExisting, bool create,
                            bool readOnly, bool overwrite) {
  (void)allowExisting;
  // Creating or overwriting is refused before the name is even looked up.
  if (create || overwrite) return ResultReadOnly;
  const std::string name = context.ChannelName(channel);
  ArchiveMember* member = FindMember(name);
  // Checks run in order: missing, directory, encrypted, unsupported compression, then sharing. The
  // member is expanded only after all of them pass.
  if (member == nullptr) return QdosNotFound;
  if (member->IsDirectory()) return ResultIsDirectory;
  if (member->encrypted) return kErrArchiveEncrypted;
  if (!member->extractable) return kHostSharingViolation;
  // A channel that does not share the member waits for every other to close, and the reverse.
  if (member->exclusive || (!readOnly && member->useCount > 0)) return kHostSharingViolation;
  if (int32_t result = Extract(*member)) return result;

  // The stream finds its member by index, so the member list must not be resized while streams are
  // open.
  const int index = static_cast<int>(member - shared_->members.data());
  auto file = std::make_unique<CUnzipFile>(Slot, shared_, index, member->data, member->date, !readOnly);
  file->QdosName = name;
  if (member->hasQdosHeader) {
    file->HasHeaderBlock = true;
    // With a QDOS header the file's data starts after the built block.
    file->DataStart = kHeaderBlockSize;
  } else {
    // Otherwise, the first kHeaderBlockProbeSize bytes are checked for a header block the member
    // carries itself.
    const std::vector<uint8_t>& data = *member->data;
    const size_t probe = std::min(data.size(), kHeaderBlockProbeSize);
    if (auto block = ParseHeaderBlock(std::span<const uint8_t>(data.data(), probe), data.size())) {
      file->HasHeaderBlock = true;
      file->DataStart = block->dataStart;
    }
  }
  // Reads start at the data, past any header block, and the length bound to the channel excludes
  // that block.
  file->Position = file->DataStart;
  const uint64_t dataLength = member->data->size() - file->DataStart;
  // The raw pointer is taken before ownership moves, because the serial is needed afterwards.
  CUnzipFile* raw = file.get();
  uint32_t id = 0;
  // If the table refuses the file, it is destroyed here and its destructor gives back the use
  // count.
  if (int32_t result = context.Files().AddFile(std::move(file), id)) return result;
  context.BindFile(channel, id, raw->Serial, dataLength);
  return 0;
}

int32_t CZipDrive::DeleteFile(IDriveContext& context, uint32_t channel) {
  (void)context, (void)channel;
  return ResultReadOnly;
}

int32_t CZipDrive::Format(IDriveContext& context, MediumEntry& medium, uint32_t& goodSectors,
                          uint32_t& totalSectors) {
  (void)medium;
  (void)context;
  // Both sector counts are zeroed even though formatting is refused.
  goodSectors = totalSectors = 0;
  return ResultReadOnly;
}

int32_t CZipDrive::OpenDirectory(IDriveContext& context, uint32_t channel) {
  // Sub-directories are honoured when the context supports them or SMSQ is running.
  const bool levelTwo = context.Subdirs() || context.SmsqRunning();
  // Level 2: the directory named (its members only, one level); otherwise every member.
  std::string folder = shared_->root;
  if (levelTwo) {
    std::string name = context.ChannelName(channel);
    // One trailing '_' is stripped. An empty name keeps the folder at the root without renaming
    // the channel.
    if (!name.empty() && name.back() == '_') name.pop_back();
    if (!name.empty()) {
      // Adding '_' matches a folder's mapped name: channel "games" finds the entry "games/",
      // whether it is stored or implied.
      ArchiveMember* found = FindMember(name + "_");
      if (found != nullptr && found->name.ends_with('/')) {
        folder = found->name;
        const std::string qdosFolder =
            MapMemberName(folder.substr(shared_->root.size(), folder.size() - shared_->root.size() - 1), true);
        if (qdosFolder != name) context.SetChannelName(channel, qdosFolder);
      } else {
        // No such directory: the archive's top level, as a host folder gives its own.
        context.SetChannelName(channel, "");
      }
    }
  }

  // The listing is built in full here, one entry of kQdosHeaderLength bytes per member.
  std::vector<uint8_t> listing;
  for (const ArchiveMember& member : shared_->members) {
    // Hidden members and members outside the root never appear.
    if (member.removed || !member.name.starts_with(shared_->root)) continue;
    if (levelTwo) {
      // In level 2 only direct children are listed, not the folder itself. With folder "a/": "a/x"
      // and "a/b/" are listed, but "a/b/c" is not.
      if (!member.name.starts_with(folder) || member.name.size() == folder.size()) continue;
      const std::string_view rest = std::string_view(member.name).substr(folder.size());
      const size_t slash = rest.find('/');
      if (slash != std::string_view::npos && slash + 1 != rest.size()) continue;
    }
    std::array<uint8_t, kQdosHeaderLength> entry{};
    const bool directory = member.IsDirectory();
    // Names are relative to the root, not the folder, so nested entries keep their path below the
    // root.
    std::string_view stored = std::string_view(member.name).substr(shared_->root.size());
    if (stored.empty()) continue;  // the package folder itself
    if (stored.ends_with('/')) stored.remove_suffix(1);
    const std::string name = ArchiveMemberQdosName(stored);
    // The length field is the data size plus kQdosHeaderLength (a directory counts as 0 data
    // bytes), capped at UINT32_MAX; a 1000-byte file stores 1000 + kQdosHeaderLength.
    StoreBig32(entry.data(), static_cast<uint32_t>(std::min<uint64_t>(
                                 (directory ? 0 : member.size) + kQdosHeaderLength, UINT32_MAX)));
    // A stored QDOS header fills the entry from 0x04. A directory then gets 0xFF at 0x05, the byte
    // that holds the header's type.
    if (member.hasQdosHeader) std::copy(member.header.begin(), member.header.end(), entry.begin() + 0x04);
    if (directory) entry[0x05] = 0xFF;
    // Then come the name length at 0x0E, the name at 0x10 and the date at 0x34.
    StoreBig16(entry.data() + 0x0E, static_cast<uint16_t>(name.size()));
    std::copy(name.begin(), name.end(), entry.begin() + 0x10);
    StoreBig32(entry.data() + 0x34, member.date);
    listing.insert(listing.end(), entry.begin(), entry.end());
  }

  const auto data = std::make_shared<const std::vector<uint8_t>>(std::move(listing));
  // Member -1 marks a listing, so no use count or exclusive flag is touched.
  auto file = std::make_unique<CUnzipFile>(Slot, shared_, -1, data, 0, false);
  file->QdosName = context.ChannelName(channel);
  file->IsDirectory = true;
  file->ReadOnly = true;
  CUnzipFile* raw = file.get();
  uint32_t id = 0;
  if (int32_t result = context.Files().AddFile(std::move(file), id)) return result;
  context.BindFile(channel, id, raw->Serial, data->size());
  return 0;
}

// ---- Member streams ---------------------------------------------------------------------

CMemoryFile::CMemoryFile(int slot, std::shared_ptr<const std::vector<uint8_t>> data, uint32_t date)
    : CFileStream(slot), data_(std::move(data)), date_(date) {
  // The stream counts as open as soon as it is built.
  HandleOpen = true;
}

int32_t CMemoryFile::Seek(int64_t offset, bool relative) {
  int64_t target = relative ? static_cast<int64_t>(Position) + offset : offset;
  // Seeks clamp to [0, size]: seeking by -5 from position 3 gives 0, and any target past the end
  // gives the size.
  target = std::clamp<int64_t>(target, 0, static_cast<int64_t>(data_->size()));
  Position = static_cast<uint64_t>(target);
  return 0;
}

int32_t CMemoryFile::Tell(uint64_t& position) {
  position = Position;
  return 0;
}

int32_t CMemoryFile::GetLength(uint64_t& length) {
  length = data_->size();
  return 0;
}

int32_t CMemoryFile::Read(uint32_t& count, uint8_t* buffer) {
  const uint64_t available = Position < data_->size() ? data_->size() - Position : 0;
  const uint32_t wanted = count;
  // Copies what is left, up to count. When fewer bytes than asked remain, count holds the number
  // copied and the result is ResultEndOfFile.
  count = static_cast<uint32_t>(std::min<uint64_t>(wanted, available));
  if (count) std::memcpy(buffer, data_->data() + Position, count);
  Position += count;
  return count < wanted ? ResultEndOfFile : 0;
}

int32_t CMemoryFile::Write(uint32_t& count, const uint8_t* buffer) {
  (void)buffer;
  // Nothing is written, and count reports 0.
  count = 0;
  return ResultReadOnly;
}

int32_t CMemoryFile::Truncate(uint64_t position) {
  (void)position;
  return ResultReadOnly;
}

int32_t CMemoryFile::GetSpace(uint64_t& total, uint64_t& free) {
  // Reports the data size as the total and no free space.
  total = data_->size();
  free = 0;
  return 0;
}

int32_t CMemoryFile::InsertPrefix(const uint8_t* bytes, uint32_t count) {
  (void)bytes, (void)count;
  return ResultReadOnly;
}

int32_t CMemoryFile::Rename(IDriveContext& context, uint32_t channel, std::string_view qdosName) {
  (void)context, (void)channel, (void)qdosName;
  return ResultReadOnly;
}

int32_t CMemoryFile::MakeDirectory(IDriveContext& context, uint32_t channel) {
  (void)context, (void)channel;
  return ResultReadOnly;
}

CUnzipFile::CUnzipFile(int slot, std::shared_ptr<ZipDriveShared> drive, int member,
                       std::shared_ptr<const std::vector<uint8_t>> data, uint32_t date, bool exclusive)
    : CMemoryFile(slot, std::move(data), date), drive_(std::move(drive)), member_(member), exclusive_(exclusive) {
  // Streams over a member count as its users; a writable (exclusive) one also marks the member
  // exclusive until it is destroyed.
  if (member_ >= 0) {
    ArchiveMember& entry = drive_->members[static_cast<size_t>(member_)];
    ++entry.useCount;
    if (exclusive_) entry.exclusive = true;
  }
}

CUnzipFile::~CUnzipFile() {
  // Listing streams touch no member.
  if (member_ < 0) return;
  ArchiveMember& entry = drive_->members[static_cast<size_t>(member_)];
  --entry.useCount;
  // Only the exclusive stream clears the flag. OpenFile grants exclusive use only when no other
  // stream is open, so no other holder is affected.
  if (exclusive_) entry.exclusive = false;
}

// ---- Mounting -------------------------------------------------------------------------------

bool IsArchiveDriveZip(const std::string& path) {
  // True when the archive opens and no member has a floppy-image size; the scan stops at the first
  // one that does. Entries without stat data are skipped here.
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) return false;
  bool floppy = false;
  const zip_int64_t entries = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < entries && !floppy; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0) {
      floppy = IsFloppyImageSize(stat.size);
    }
  }
  zip_discard(archive);
  return !floppy;
}

int32_t MountArchive(IDriveSlots& slots, int slot, const std::string& path) {
  // Only leading blanks are trimmed; an all-blank path becomes empty.
  const size_t start = path.find_first_not_of(' ');
  const std::string trimmed = start == std::string::npos ? std::string() : path.substr(start);
  LogLine("Mount %d compressed %s", slot, trimmed.c_str());
  // The slot is checked after the mount attempt has been logged.
  if (slot < 0 || slot >= kDriveSlotCount) return kHostInvalidParameter;
  auto drive = std::make_unique<CZipDrive>(slot);
  int32_t result = drive->OpenArchive(trimmed);
  if (result == 0) {
    // The label is copied before the drive moves into the slot.
    const std::string label = drive->Label;
    // A slot that refuses the drive is reported as a sharing violation.
    if (slots.MountDrive(slot, std::move(drive))) {
      slots.SetMediumName(slot, label);
    } else {
      result = kHostSharingViolation;
    }
  }
  if (result != 0) LogLine("Error %X: %s", static_cast<uint32_t>(result), "Mount zip");
  return result;
}

int32_t MountArchive(CNativeDrivers& drivers, int slot, const std::string& path) {
  // Forwards to the IDriveSlots overload.
  return MountArchive(static_cast<IDriveSlots&>(drivers), slot, path);
}

CZipDrive* PackageInSlot(IDriveSlots& slots, int slot) {
  if (slot < 0 || slot >= kDriveSlotCount) return nullptr;
  // Null when the slot is out of range or holds a drive that is not a ZIP drive.
  return dynamic_cast<CZipDrive*>(slots.Drive(slot));
}

int32_t OpenPackage(IDriveSlots& slots, int slot, const std::string& path, std::string& settings) {
  // Settings start empty, so they stay empty on failure or when the package has no .TCF.
  settings.clear();
  if (const int32_t result = MountArchive(slots, slot, path); result != 0) return result;
  CZipDrive* package = PackageInSlot(slots, slot);
  // Mounting succeeded but the slot holds no ZIP drive.
  if (package == nullptr) return ResultArchiveReadError;
  if (const auto text = package->GetConfiguration()) settings.assign(text->begin(), text->end());
  return 0;
}

bool TakePackageMember(IDriveSlots& slots, int slot, const std::string& member, std::vector<uint8_t>& data) {
  CZipDrive* package = PackageInSlot(slots, slot);
  if (package == nullptr) return false;
  const auto extracted = package->ExtractMember(member);
  if (!extracted) return false;
  // The member's bytes are copied out, and the member is hidden from the drive.
  data = *extracted;
  return true;
}

void FinishPackageSlot(IDriveSlots& slots, int slot, const std::string& directory, const std::string& name,
                       const std::string& mediumName) {
  CZipDrive* package = PackageInSlot(slots, slot);
  if (package == nullptr) return;
  package->GetConfiguration();  // the settings file is not the QL's to see
  // Any .TCF still present is hidden first. Without a folder, the whole archive stays visible
  // under its file-stem label. With one, the drive is narrowed to that folder before the medium
  // name and label are replaced.
  if (directory.empty()) return;
  package->SetRoot(directory);
  slots.SetMediumName(slot, mediumName);
  package->Label = name;
}

}  // namespace tarvel

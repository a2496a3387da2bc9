/*
 * Maps QDOS file names onto a host folder and serves a drive's open, delete, directory and format
 * calls on it. ResolveName turns a QDOS name into a host path, matching names without regard to
 * case through CaseBlindLookup and, on level-two systems, treating underscores as possible folder
 * ends. CHostDrive's calls refresh the folder, resolve the channel's name, then create CHostFile
 * objects that share the drive's HostDriveShared, and register them in the context's file table
 * before binding the channel. Directory listings are built once as 64-byte QDOS headers and stored
 * in an unlinked temporary file, or in a memory file when that fails.
 */
#include "filesys/host/host_drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "filesys/host/host_file.h"
#include "filesys/host/host_path.h"
#include "filesys/open_file_table.h"
#include "filesys/qdos_header.h"
#include "filesys/qdos_names.h"
#include "support/log.h"

namespace tarvel {
namespace {

// Files this large or larger are left out of listings, because a record holds the length in 32
// bits.
constexpr uint64_t kListedSizeLimit = uint64_t{1} << 32;  // 4 GiB
// Each listing record is one 64-byte QDOS file header.
constexpr size_t kEntrySize = 64;

void StoreBig32At(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// Host names starting with a dot are never listed.
bool IsHiddenName(std::string_view name) { return !name.empty() && name.front() == '.'; }

// Entries a listing shows, by the listing's own rules.
bool IsListed(const HostFolderEntry& entry, bool listFolders) {
  if (IsHiddenName(entry.name)) return false;
  // Folders show only when the caller asks for them; OpenDirectory asks on level-two systems.
  if (S_ISDIR(entry.status.st_mode)) return listFolders;
  return static_cast<uint64_t>(entry.status.st_size) < kListedSizeLimit;
}

uint32_t DateOf(const struct stat& status) {
  // The modification time, in seconds and nanoseconds, is converted to a QDOS date.
  return QdosDateFromHostTime(status.st_mtim.tv_sec, static_cast<uint32_t>(status.st_mtim.tv_nsec));
}

// Finds host names the way QDOS compares names: ignoring the case of ASCII letters. Each
// folder is read at most once per resolution.
class CaseBlindLookup {
 public:
  explicit CaseBlindLookup(const HostFolder& folder) : folder_(folder) {}

  // Status of the host name `leaf` in the folder `parent` (host names already found). When
  // the exact name is missing, the first entry (in sorted order) whose QDOS name matches
  // ignoring case is used instead; every candidate goes through the folder's own checks, so
  // a link leading out is refused and passed over. `found` receives the path used, or the
  // exact one when nothing matched.
  int32_t Stat(const std::string& parent, const std::string& leaf, std::string& found, struct stat& status) {
    // The exact host name is tried first. Only a not-found result leads to the scan, so other
    // errors, such as a refused link, stand.
    found = JoinRelative(parent, leaf);
    const int32_t result = folder_.Stat(found, status);
    if (result != kHostFileNotFound && result != kHostPathNotFound) return result;
    // Each parent's names are read and sorted once and cached in names_, so a name with many
    // underscores does not list the same folder again.
    auto names = names_.find(parent);
    if (names == names_.end()) {
      std::vector<std::string> list;
      // A folder that cannot be listed counts as empty: nothing matches, and the exact name's
      // result is kept.
      if (folder_.ListNames(parent, list) != 0) list.clear();
      std::sort(list.begin(), list.end());
      names = names_.emplace(parent, std::move(list)).first;
    }
    // Names are compared as QDOS names with only ASCII letters lowered.
    const std::string wanted = LowerAscii(HostToQdosName(leaf));
    for (const std::string& name : names->second) {
      // The exact name has already failed its check, so it is skipped.
      if (name == leaf) continue;
      if (LowerAscii(HostToQdosName(name)) != wanted) continue;
      std::string candidate = JoinRelative(parent, name);
      if (folder_.Stat(candidate, status) == 0) {
        found = std::move(candidate);
        return 0;
      }
    }
    // When nothing matches, the exact path and the first lookup's error are returned.
    found = JoinRelative(parent, leaf);
    return result;
  }

 private:
  static std::string LowerAscii(std::string text) {
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  }

  const HostFolder& folder_;
  std::map<std::string, std::vector<std::string>> names_;
};

}  // namespace

HostNameResolution ResolveName(const HostFolder& folder, std::string_view qdosName, bool wantDirectory,
                               bool levelTwo) {
  // Names longer than kQdosNameMax are cut, not refused.
  if (qdosName.size() > kQdosNameMax) qdosName = qdosName.substr(0, kQdosNameMax);
  HostNameResolution resolution;
  resolution.qdosName = std::string(qdosName);
  resolution.givenRelative = QdosToHostName(qdosName);
  CaseBlindLookup lookup(folder);

  struct stat status {};
  // The whole name is first tried as a single host name at the drive's root.
  int32_t found = lookup.Stat("", resolution.givenRelative, resolution.relative, status);
  if (found == 0) {
    resolution.isDirectory = S_ISDIR(status.st_mode);
    // A found file is enough unless a directory is wanted; a folder satisfies either case.
    if (resolution.isDirectory || !wantDirectory) return resolution;
  } else if (found != kHostFileNotFound && found != kHostPathNotFound) {
    resolution.result = found;  // refused (a link out of the folder, a name the host rejects)
    return resolution;
  }
  // Without level two there are no subfolders. A missing name stays not found, and so does a file
  // found where a directory was wanted.
  if (!levelTwo) {
    resolution.result = found == 0 ? kHostFileNotFound : found;
    resolution.isDirectory = false;
    return resolution;
  }

  // Level-2 names: each underscore may end a folder name. A part that is not a folder grows
  // to the next underscore.
  std::string current;
  size_t partStart = 0;
  bool accepted = false;
  // Example: for 'docs_old_note', where folder 'docs' holds 'old', 'docs' is accepted, then 'old',
  // leaving 'note' as the file. If 'docs' is missing, 'docs_old' is tried as one folder name at
  // the next underscore.
  for (size_t i = 0; i < qdosName.size(); ++i) {
    if (qdosName[i] != '_') continue;
    std::string candidate;
    struct stat partStatus {};
    if (lookup.Stat(current, QdosToHostName(qdosName.substr(partStart, i - partStart)), candidate, partStatus) ==
            0 &&
        S_ISDIR(partStatus.st_mode)) {
      current = std::move(candidate);
      partStart = i + 1;
      accepted = true;
    }
  }
  if (!accepted) {
    if (wantDirectory) {
      // No folder part exists: as on a QDOS level-2 drive, the deepest existing directory,
      // the drive's own, stands for the name, which becomes empty.
      resolution.relative = resolution.givenRelative = "";
      resolution.isDirectory = true;
      resolution.qdosName.clear();
      return resolution;
    }
    // Not found when the whole name exists as a file but a directory was wanted; otherwise the
    // first lookup's error.
    resolution.result = found == 0 ? kHostFileNotFound : found;
    resolution.relative = resolution.givenRelative;
    resolution.isDirectory = false;
    return resolution;
  }
  const std::string_view rest = qdosName.substr(partStart);
  const std::string given = JoinRelative(current, QdosToHostName(rest));
  std::string file = given;
  // A name ending in an accepted underscore leaves an empty rest, which counts as not found here
  // and falls through to the folder case below.
  int32_t fileFound =
      rest.empty() ? kHostFileNotFound : lookup.Stat(current, QdosToHostName(rest), file, status);
  resolution.givenRelative = given;
  if (fileFound == 0 && (S_ISDIR(status.st_mode) || !wantDirectory)) {
    resolution.relative = file;
    resolution.isDirectory = S_ISDIR(status.st_mode);
    resolution.result = 0;
    return resolution;
  }
  // Refusals other than not found stop the resolution with that error.
  if (fileFound != 0 && fileFound != kHostFileNotFound && fileFound != kHostPathNotFound) {
    resolution.relative = file;
    resolution.result = fileFound;
    return resolution;
  }
  // qdosName keeps the name up to and including the last accepted underscore, for example
  // 'docs_old_' for 'docs_old_note'.
  if (wantDirectory || rest.empty()) {
    // The deepest folder found stands for the name.
    resolution.relative = current;
    resolution.givenRelative = current;
    resolution.isDirectory = true;
    resolution.qdosName = std::string(qdosName.substr(0, partStart));
    resolution.result = 0;
    return resolution;
  }
  // For a wanted file that does not exist, relative is the path it would have, which OpenFile uses
  // to create it.
  resolution.relative = given;
  resolution.isDirectory = false;
  resolution.result = kHostFileNotFound;
  return resolution;
}

int32_t BuildListing(const HostFolder& folder, std::string_view relative, std::string_view qdosPrefix,
                     bool listFolders, std::vector<uint8_t>& out) {
  out.clear();
  std::vector<HostFolderEntry> entries;
  // A folder that cannot be listed ends the call with its error, leaving out empty.
  if (int32_t result = folder.List(relative, entries)) return result;
  // Entries are sorted by host name in byte order, so a folder gives the same listing each time.
  std::sort(entries.begin(), entries.end(),
            [](const HostFolderEntry& a, const HostFolderEntry& b) { return a.name < b.name; });

  for (const HostFolderEntry& entry : entries) {
    if (!IsListed(entry, listFolders)) continue;
    std::vector<uint8_t> record(kEntrySize, 0);
    std::string name = std::string(qdosPrefix) + HostToQdosName(entry.name);
    // A name too long for a QDOS header is replaced by kListingNameTooLong.
    if (name.size() > kQdosNameMax) name = std::string(kListingNameTooLong);

    const std::string path = JoinRelative(relative, entry.name);
    if (S_ISDIR(entry.status.st_mode)) {
      std::vector<HostFolderEntry> inside;
      uint32_t visible = 0;
      // A folder's length counts its own record plus one record for each entry it would list.
      // Example: 3 visible entries give 256 bytes; an unreadable folder gives 64.
      if (folder.List(path, inside) == 0) {
        visible = static_cast<uint32_t>(std::count_if(
            inside.begin(), inside.end(), [&](const HostFolderEntry& e) { return IsListed(e, listFolders); }));
      }
      StoreBig32At(record, 0x00, static_cast<uint32_t>(kEntrySize) * (1 + visible));
      record[0x05] = 0xFF;
    } else {
      uint64_t dataLength = static_cast<uint64_t>(entry.status.st_size);
      UniqueFd fd;
      // A file that cannot be opened, or that has no header block, is listed with its full host
      // size and zero info.
      if (folder.OpenEntry(relative, entry.name, fd) == 0) {
        if (auto block = ReadHeaderBlock(fd.Get())) {
          // The block is not data, so its size comes off the length, and its info bytes go to
          // offset 4. The stored length is data + 64; example: 1064 host bytes with a 64-byte
          // block still show 1064.
          dataLength -= block->dataStart;
          std::copy(block->info.begin(), block->info.end(), record.begin() + 0x04);
        }
      }
      StoreBig32At(record, 0x00, static_cast<uint32_t>(dataLength + kEntrySize));
    }
    // The name length is the word at $0E, with its high byte 0.
    record[0x0E] = 0;
    record[0x0F] = static_cast<uint8_t>(name.size());
    std::copy(name.begin(), name.end(), record.begin() + 0x10);
    StoreBig32At(record, 0x34, DateOf(entry.status));
    out.insert(out.end(), record.begin(), record.end());
  }
  return 0;
}

std::string ListingFolder() {
  // TMPDIR when it is set and not empty, otherwise /tmp.
  const char* folder = std::getenv("TMPDIR");
  if (folder == nullptr || *folder == '\0') return "/tmp";
  return folder;
}

int32_t CreateListingFile(UniqueFd& out) {
  // mkostemps replaces the six X's and keeps the 4-character .TMP suffix; the QLD prefix and this
  // suffix are what DeleteStaleListings matches.
  std::string pattern = ListingFolder() + "/QLDXXXXXX.TMP";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
  if (fd >= 0) {
    out.Reset(fd);
    // Nobody else needs the name: the listing lives as long as the descriptor.
    ::unlink(name.data());
    return 0;
  }
  // A temporary folder we cannot write to: keep the listing in memory.
  fd = ::memfd_create("QLD.TMP", MFD_CLOEXEC);
  if (fd < 0) return LastHostError();
  out.Reset(fd);
  return 0;
}

void DeleteStaleListings() {
  const std::string folder = ListingFolder();
  DIR* directory = ::opendir(folder.c_str());
  if (directory == nullptr) return;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string_view name = entry->d_name;
    // Removes every entry in the temporary folder whose name is at least 7 characters long, starts
    // with QLD and ends with .TMP.
    if (name.size() >= 7 && name.substr(0, 3) == "QLD" && name.substr(name.size() - 4) == ".TMP") {
      ::unlinkat(::dirfd(directory), entry->d_name, 0);
    }
  }
  ::closedir(directory);
}

CHostDrive::CHostDrive(int slot, std::optional<std::string> path, IHostWrites& writes)
    : CDrive(DriveKind::HostDirectory, slot), shared_(std::make_shared<HostDriveShared>()) {
  // Host writes go through the IHostWrites given here, held in the shared block that each
  // CHostFile of this drive also holds.
  shared_->writes = &writes;
  if (!path || path->empty()) return;  // the window asks for a folder before creating us
  std::string root = ResolveHostPath(*path, true);
  // An empty resolved path, or a folder that fails to attach, leaves the drive with no root and no
  // label.
  if (root.empty()) return;
  if (root.back() != '/') root += '/';
  if (shared_->folder.Attach(root) != 0) return;
  RootPath = root;
  std::string withoutSlash = root.substr(0, root.size() - 1);
  const size_t slash = withoutSlash.rfind('/');
  // The label is the last path component: '/data/games/' gives 'games', and a root of '/' gives an
  // empty label. It is capped at 255 characters.
  Label = slash == std::string::npos ? withoutSlash : withoutSlash.substr(slash + 1);
  if (Label.size() > 255) Label.resize(255);
}

std::string CHostDrive::GetDescription() {
  // The trailing slash is dropped, except for the root '/' itself.
  if (RootPath.size() > 1 && RootPath.back() == '/') return RootPath.substr(0, RootPath.size() - 1);
  return RootPath;
}

int32_t CHostDrive::OpenFile(IDriveContext& context, uint32_t channel, bool allowExisting, bool create,
                             bool readOnly, bool overwrite) {
  // Every call re-checks the folder first; a folder gone from the host makes the slot answer
  // ResultSlotDirMissing.
  if (shared_->folder.Refresh() != 0) return ResultSlotDirMissing;
  const std::string name = context.ChannelName(channel);
  HostNameResolution resolved = ResolveName(shared_->folder, name, false, LevelTwo(context));
  if (resolved.result == 0 && resolved.isDirectory) return ResultIsDirectory;
  // Only a missing file with create allowed gets past a failed resolution.
  if (resolved.result != 0 && !(resolved.result == kHostFileNotFound && create)) return resolved.result;

  // Overwrite, or create alone, opens or creates; create without allowExisting demands a new file;
  // otherwise the file must already exist.
  HostOpen mode = HostOpen::kReadWrite;
  if (create && overwrite) {
    mode = HostOpen::kReadWriteCreate;
  } else if (create && !allowExisting) {
    mode = HostOpen::kReadWriteCreateNew;
  } else if (create) {
    mode = HostOpen::kReadWriteCreate;
  }
  auto file = std::make_unique<CHostFile>(Slot, shared_);
  file->QdosName = name;
  if (int32_t result = file->OpenHost(resolved.relative, mode, readOnly)) return result;

  if (file->HasHeaderBlock) {
    // A block of 44 bytes or more carries the medium record of the drive it came from.
    if (auto block = ReadHeaderBlock(file->Fd()); block && block->medium) {
      std::copy(block->medium->begin(), block->medium->end(), context.Medium(Slot).begin());
    }
  }
  // Overwriting an existing file keeps its header block and empties only the data.
  if (overwrite && resolved.result == 0) {
    if (int32_t result = file->Truncate(file->DataStart)) return result;
  }
  uint64_t length = 0;
  if (int32_t result = file->GetLength(length)) return result;
  const uint64_t dataStart = file->DataStart;
  // The raw pointer is taken before the move, so Serial can still be read once the table owns the
  // file.
  CHostFile* raw = file.get();
  uint32_t id = 0;
  if (int32_t result = context.Files().AddFile(std::move(file), id)) return result;
  // The channel gets the table id, the file's serial and its data length, with the header block
  // excluded.
  context.BindFile(channel, id, raw->Serial, length - dataStart);
  return 0;
}

int32_t CHostDrive::DeleteFile(IDriveContext& context, uint32_t channel) {
  if (shared_->folder.Refresh() != 0) return ResultSlotDirMissing;
  HostNameResolution resolved =
      ResolveName(shared_->folder, context.ChannelName(channel), false, LevelTwo(context));
  if (resolved.result != 0) return resolved.result;
  if (resolved.relative.empty()) return kHostAccessDenied;  // never the drive's own folder
  return shared_->folder.Remove(resolved.relative, resolved.isDirectory);
}

int32_t CHostDrive::OpenDirectory(IDriveContext& context, uint32_t channel) {
  if (shared_->folder.Refresh() != 0) return ResultSlotDirMissing;
  std::string relative;
  std::string prefix;
  std::string name = context.ChannelName(channel);
  // Without level two, or with an empty name, the drive's root is listed with no prefix.
  if (LevelTwo(context) && !name.empty()) {
    if (name.back() == '_') name.pop_back();
    HostNameResolution resolved = ResolveName(shared_->folder, name, true, true);
    if (resolved.result != 0) return resolved.result;
    if (!resolved.isDirectory) return kHostFileNotFound;
    relative = resolved.relative;
    prefix = resolved.qdosName;
    if (!prefix.empty() && prefix.back() != '_') prefix += '_';
    // The channel is renamed to the folder actually found, which can be shorter than the name
    // asked for.
    if (resolved.qdosName != name) context.SetChannelName(channel, resolved.qdosName);
  }
  std::vector<uint8_t> listing;
  if (int32_t result = BuildListing(shared_->folder, relative, prefix, LevelTwo(context), listing)) {
    return result;
  }
  auto file = std::make_unique<CHostFile>(Slot, shared_);
  file->QdosName = context.ChannelName(channel);
  if (int32_t result = file->OpenListing(relative, listing)) return result;
  CHostFile* raw = file.get();
  uint32_t id = 0;
  if (int32_t result = context.Files().AddFile(std::move(file), id)) return result;
  // The channel's end is the size of the listing.
  context.BindFile(channel, id, raw->Serial, listing.size());
  return 0;
}

int32_t CHostDrive::Format(IDriveContext& context, MediumEntry& medium, uint32_t& goodSectors,
                           uint32_t& totalSectors) {
  (void)medium;
  // Formatting a host folder erases nothing. It shows an info message and reports the volume's
  // size and free space as 512-byte sectors; example: 1000 blocks of 4096 bytes give 8000 sectors.
  context.ShowInfo(std::string(kHostFormatInfo));
  goodSectors = totalSectors = 0;
  struct statvfs volume {};
  if (!shared_->folder.Attached() || ::fstatvfs(shared_->folder.RootFd(), &volume) != 0) {
    return LastHostError();
  }
  // f_frsize is the unit of the block counts; f_bsize is used when it is 0.
  const uint64_t unit = volume.f_frsize ? volume.f_frsize : volume.f_bsize;
  const uint64_t total = volume.f_blocks * unit / 512;
  const uint64_t free = volume.f_bavail * unit / 512;
  totalSectors = static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
  goodSectors = static_cast<uint32_t>(std::min<uint64_t>(free, UINT32_MAX));
  return 0;
}

bool MountHostDirectory(IDriveSlots& slots, int slot, const std::string& path) {
  LogLine("Mount %d dir %s", slot, path.c_str());
  auto drive = std::make_unique<CHostDrive>(slot, path);
  const std::string label = drive->Label;
  // If the slot does not take the drive, it is dropped; the medium name is set only after a
  // successful mount.
  if (!slots.MountDrive(slot, std::move(drive))) return false;
  slots.SetMediumName(slot, label);
  return true;
}

}  // namespace tarvel

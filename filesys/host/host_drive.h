#pragma once
// A drive slot attached to a host folder.
//
// QDOS names become host names (filesys/qdos_names.h), the QDOS header of executables lives
// in a block in front of the file's data (filesys/qdos_header.h), and with SUBDIRS on (or
// under SMSQ) host subfolders are QDOS level-2 directories: win1_games_chess is the file chess
// in the folder games, found by trying each underscore of the name as a folder boundary.
// Directory channels read a listing built once at open into an anonymous temporary file.
// All host access goes through HostFolder, so nothing outside the attached folder is reached.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filesys/drive.h"
#include "filesys/host/host_folder.h"

namespace tarvel {

// What a host-folder drive and its open files share; files keep it alive after the drive.
struct HostDriveShared {
  HostFolder folder;
  IHostWrites* writes = &PosixHostWrites();
};

// The host file or folder a QDOS name stands for.
struct HostNameResolution {
  int32_t result = 0;          // 0 found, host "file not found" (2), or another host error
  std::string relative;        // path beneath the folder ('/' separated; "" is the folder)
  bool isDirectory = false;
  std::string qdosName;        // the name, shortened to the folder's part when a folder was
                               // found in place of a missing name (ends in '_' then)
  std::string givenRelative;   // `relative` with its last part mapped from the name as given:
                               // differs from `relative` when that was found ignoring case
};

// Resolves a QDOS name (at most 36 characters are used). levelTwo: SUBDIRS on or SMSQ
// running. wantDirectory: a directory open, where a missing or plain-file last part gives
// the deepest folder found (the drive's own, with the name "", when no folder part exists). QDOS compares names ignoring letter case, so where the mapped
// host name of a part is missing, an entry of that folder whose QDOS name matches ignoring
// case stands for it (the first in sorted order when several do); a missing file keeps the
// name as given.
HostNameResolution ResolveName(const HostFolder& folder, std::string_view qdosName, bool wantDirectory,
                               bool levelTwo);

// The 64-byte QDOS directory entries of a host folder: QDOS names with `qdosPrefix` in front
// (names that would pass 36 characters read "<ERROR: file name too long>"), lengths without
// the header block, the header bytes of the block, update dates. Hidden names (starting with
// "."), files of 4 GiB or more, and subfolders unless `listFolders` are left out. Entries are
// sorted by host name.
int32_t BuildListing(const HostFolder& folder, std::string_view relative, std::string_view qdosPrefix,
                     bool listFolders, std::vector<uint8_t>& out);

// The name listed for a QDOS name that does not fit beside its prefix.
inline constexpr std::string_view kListingNameTooLong = "<ERROR: file name too long>";

// Creates an anonymous listing file in the temporary folder ($TMPDIR or /tmp) named like
// "QLD....TMP" and removed from the folder at once, so nothing is left behind.
int32_t CreateListingFile(UniqueFd& out);
// Removes listing files ("QLD*.TMP") an earlier run left in the temporary folder.
void DeleteStaleListings();
// The temporary folder listings go to.
std::string ListingFolder();

class CHostDrive : public CDrive {
 public:
  // Attaches slot 0-7 to the folder at `path` (resolved as a configured path). Without a path,
  // or when the folder cannot be opened, the drive is not valid.
  CHostDrive(int slot, std::optional<std::string> path, IHostWrites& writes = PosixHostWrites());

  int32_t OpenFile(IDriveContext& context, uint32_t channel, bool allowExisting, bool create, bool readOnly,
                   bool overwrite) override;
  int32_t DeleteFile(IDriveContext& context, uint32_t channel) override;
  int32_t OpenDirectory(IDriveContext& context, uint32_t channel) override;
  int32_t Format(IDriveContext& context, MediumEntry& medium, uint32_t& goodSectors,
                 uint32_t& totalSectors) override;
  std::string GetDescription() override;
  bool IsValid() override { return !RootPath.empty(); }

  // The attached folder, ending in '/'.
  std::string RootPath;
  // What the drive's files share (the folder and its writer): a restored file joins it.
  const std::shared_ptr<HostDriveShared>& Shared() const { return shared_; }

 private:
  bool LevelTwo(IDriveContext& context) const { return context.Subdirs() || context.SmsqRunning(); }

  std::shared_ptr<HostDriveShared> shared_;
};

// Mounts the host folder at `path` into slot 0-7 (logs "Mount %d dir %s"); the slot's medium
// name becomes the folder's name. False when the drive was not taken.
bool MountHostDirectory(IDriveSlots& slots, int slot, const std::string& path);

// The text FORMAT shows for a host folder.
inline constexpr std::string_view kHostFormatInfo =
    "For a Windows directory, the FORMAT command has no effect other\nthan setting the drive name.";

}  // namespace tarvel

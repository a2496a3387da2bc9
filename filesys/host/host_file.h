#pragma once
// An open host file (or a directory listing) behind a QDOS channel on a host-folder drive.
// Reads and writes go to explicit offsets (pread/pwrite), so the host descriptor's own offset
// never matters; every write goes through the drive's IHostWrites seam.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filesys/drive.h"
#include "filesys/host/host_drive.h"
#include "filesys/host/host_folder.h"

namespace tarvel {

class CStateArchive;

class CHostFile : public CFileStream {
 public:
  CHostFile(int slot, std::shared_ptr<HostDriveShared> drive);

  // Opens the host file at `relative` beneath the drive's folder. `lockShared`: a shared-read
  // channel (others may read too); otherwise the channel holds the file exclusively against
  // other QDOS channels ("in use"). A file the host will not let us write is opened read-only.
  int32_t OpenHost(std::string_view relative, HostOpen mode, bool lockShared);
  // Makes the object a directory listing with the given content (an anonymous temporary
  // file); `folder` is the listed folder.
  int32_t OpenListing(std::string_view folder, const std::vector<uint8_t>& content);

  // QFile
  int32_t Reopen() override;
  int32_t CloseHandle() override;
  bool CanDiscard() override;
  bool Release(uint32_t fileId, uint32_t flags) override;

  // CFileStream
  int32_t Seek(int64_t offset, bool relative) override;
  int32_t Tell(uint64_t& position) override;
  int32_t Truncate(uint64_t position) override;
  int32_t GetLength(uint64_t& length) override;
  int32_t Write(uint32_t& count, const uint8_t* buffer) override;
  int32_t Read(uint32_t& count, uint8_t* buffer) override;
  int32_t Flush() override;
  uint32_t GetDate() override;
  int32_t GetSpace(uint64_t& total, uint64_t& free) override;
  int32_t InsertPrefix(const uint8_t* bytes, uint32_t count) override;
  int32_t Rename(IDriveContext& context, uint32_t channel, std::string_view qdosName) override;
  int32_t MakeDirectory(IDriveContext& context, uint32_t channel) override;

  // Full host path, for messages.
  std::string HostPath() const;
  const std::string& Relative() const { return relative_; }
  // The folder holding the file, beneath the drive's folder.
  std::string FolderPath() const;
  bool HandleReadOnly() const { return readOnlyReason_ != 0; }
  int Fd() const { return fd_.Get(); }

  // Seconds since an arbitrary start (steady); tests set their own clock.
  static void SetClock(uint64_t (*seconds)());

  // Saves or restores the state a machine state file keeps (see machine/state/state_file.h).
  void StateIo(CStateArchive& ar);

 private:
  int32_t TakeLock(bool shared);
  // Opens the file for reading and writing, or for reading only when the host refuses writing.
  int32_t OpenReadWrite(std::string_view relative, HostOpen mode, UniqueFd& fd);
  void ReadHeader();
  bool ReadsAreOurs() const { return IsDirectory || lockHeld_; }
  bool LengthIsOurs() const { return IsDirectory || (lockHeld_ && !lockShared_ && readOnlyReason_ == 0); }

  std::shared_ptr<HostDriveShared> drive_;
  UniqueFd fd_;
  std::string relative_;      // the file, or the listed folder for a listing
  // Why the handle is read-only (access denied, write protected), or 0: writes answer it.
  int32_t readOnlyReason_ = 0;
  bool lockShared_ = false;
  // The file's length, known without asking the host while this channel holds the file
  // exclusively (nobody else can change it through QDOS): every call would otherwise cost a
  // host call more.
  bool lockHeld_ = false;
  std::optional<uint64_t> knownLength_;
  // Bytes read ahead from readAheadStart_, while nobody else can write the file through QDOS
  // (this channel or every channel sharing it holds a lock); dropped by every change.
  static constexpr uint32_t kReadAheadSize = 4096;
  std::vector<uint8_t> readAhead_;
  uint64_t readAheadStart_ = 0;
  uint64_t closedAt_ = 0;
};

}  // namespace tarvel

#pragma once
// An open file (or directory) on a block-structured medium: the channel's QDOS operations
// worked out on the file's sectors through its drive.
#include <cstdint>

#include "filesys/block/block_file_drive.h"
#include "filesys/drive.h"

namespace tarvel {

class CBlockFile : public QFile {
 public:
  CBlockFile(CBlockFileDrive& drive, int slot) : QFile(slot), drive_(&drive), kind_(drive.Kind) {}

  int32_t Reopen() override { return 0; }
  // Writes what this file changed: its sectors, its entry, the map.
  int32_t CloseHandle() override;
  int32_t DoIo(IDriveContext& context, uint32_t channel, uint32_t operation) override;
  bool Release(uint32_t fileId, uint32_t flags) override {
    (void)fileId, (void)flags;
    return true;
  }

  CBlockFileDrive& Drive() { return *drive_; }
  // Is the drive this file was opened on still the slot's? (The table closes a slot's files
  // before its drive goes, so the drive outlives its files; this guards the rest.)
  virtual int32_t CheckDrive(IDriveContext& context);

  uint16_t FileNumber = 0;
  EntryPlace Place;           // the file's directory entry (a directory channel: the directory's)
  EntryPlace ParentPlace;     // the entry of the directory that holds it
  bool IsDirectory = false;   // a directory channel (or a directory opened as a file)
  bool DirectAccess = false;  // the whole medium, sector by sector
  bool SharedRead = false;    // opened read only: others may read it too

 private:
  CBlockFileDrive* drive_;
  DriveKind kind_;
};

}  // namespace tarvel

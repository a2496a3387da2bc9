#pragma once
// The RAM disk's driver: its own directory driver (named by RAMDISKNAME, "RAM" by default)
// with five host-call stubs at $16000, serving the eight RAM drives.
//
// The drives are not in the drive slots: RAM1_ is not FLP1_. They exist from machine start
// until the machine stops (and are made anew at every reset), so their files are lost then. A
// drive is formatted on its first open as a growing disk, or by FORMAT: "FORMAT ram1_100"
// makes a fixed disk of 112 sectors, "FORMAT ram1_" a growing one.
//
// The driver lends its drives a drive context of its own over the native drivers': the same
// QL memory, registers and settings, but its own table of open files (the slots' files and
// the RAM drives' files never meet), its own medium records ("RAM1" ...) and its own name for
// renames.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filesys/drive.h"
#include "filesys/open_file_table.h"
#include "filesys/ram/ram_drive.h"

namespace tarvel {

class CNativeDrivers;

class CRamDisk final : public IRamDrives, public IDriveContext {
 public:
  explicit CRamDisk(CNativeDrivers& drivers);
  ~CRamDisk() override;
  CRamDisk(const CRamDisk&) = delete;
  CRamDisk& operator=(const CRamDisk&) = delete;

  // Machine start and every reset: eight new, unformatted drives (the previous ones go).
  int32_t CreateRamDrives();
  // Machine stop: the drives and every file open on them go.
  void DestroyRamDrives();
  CRamDrive* RamDrive(int number) override;

  // The host calls of the stubs go to this RAM disk from now on.
  void RegisterHostCalls();
  // The driver's name as linked into QDOS now, upper case; empty when it was not linked.
  void SetInstalledName(const std::string& name) { installedName_ = name; }
  const std::string& InstalledName() const { return installedName_; }

  // ---- Entry points (the host calls $AAC1-$AAC5).
  void Io();
  void Open();
  void Close();
  void Slave();
  void Format();

  // ---- IDriveContext: the native drivers' with the RAM disk's own files and media.
  std::span<uint8_t> Memory() override;
  uint32_t RamTop() override;
  void MemoryWritten(uint32_t address, uint32_t length) override;
  uint32_t LoadLimit(uint32_t start) override;
  uint32_t& D(int n) override;
  uint32_t& A(int n) override;
  bool Subdirs() override;
  bool SmsqRunning() override;
  std::vector<std::string> DirectoryDriverNames() override;
  MediumEntry& Medium(int slot) override;
  void SetMediumName(int slot, std::string_view name) override;
  OpenFileTable& Files() override { return files_; }
  int32_t ReportError(int32_t code) override;
  int ReportErrorLimited(int32_t code, uint32_t key) override;
  void ShowInfo(const std::string& text) override;
  uint32_t QlTime() override;
  void ProgramLoaded(const std::string& name, uint32_t start, uint32_t end) override;

 private:
  // Was the opcode entered from its own stub of a linked RAM disk? Otherwise the 68k takes
  // the illegal-instruction exception.
  bool EnteredFromStub(int index);
  int32_t OpenByMode(CRamDrive& drive, uint32_t channel);
  int32_t FormatDrive(int number, uint32_t& sectors);
  // Formats the drive and gives it its medium record.
  int32_t FormatWithRecord(CRamDrive& drive, uint32_t sectors);

  CNativeDrivers& drivers_;
  std::array<std::unique_ptr<CRamDrive>, kRamDriveCount> drives_;
  std::array<MediumEntry, kRamDriveCount> media_{};
  OpenFileTable files_;
  std::string installedName_;
};

}  // namespace tarvel

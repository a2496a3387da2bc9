#pragma once
// The machine configuration: one record, CConfig, for the whole run, and its text form, the
// .tcf file of keyword=value lines. Reading is tolerant (unknown keywords are skipped, a file
// describes a machine relative to the defaults); writing produces every setting in a fixed
// order with CR LF line ends, so that a written file reads back to the same record.
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace tarvel {

// One ROM socket. The name is a host path (resolved by the ROM loader), or "SLOTn:member" for a
// file inside the QLPAK package in slot n, whose image is then kept in Data.
struct RomEntry {
  std::string Name;
  bool Active = false;
  std::vector<uint8_t> Data;  // image taken from a QLPAK; empty otherwise

  bool Used() const { return !Name.empty(); }
  void Set(const char* name, bool active) {
    Name = name;
    Active = active;
    Data.clear();
  }
};

// Where configuration text comes from: one character at a time.
class IReadableArchive {
 public:
  virtual ~IReadableArchive() = default;
  // Fills c and returns true, or returns false at the end of the input.
  virtual bool ReadChar(char& c) = 0;
};

// Where configuration text goes: whole strings, written unchanged (no line-end translation).
class IWritableArchive {
 public:
  virtual ~IWritableArchive() = default;
  virtual void WriteString(const char* text) = 0;
};

class CStringReader final : public IReadableArchive {
 public:
  explicit CStringReader(std::string text) : text_(std::move(text)) {}
  bool ReadChar(char& c) override;

 private:
  std::string text_;
  std::size_t position_ = 0;
};

// Reads a file through a 4096-byte buffer.
class CFileReader final : public IReadableArchive {
 public:
  CFileReader() = default;
  ~CFileReader() override;
  CFileReader(const CFileReader&) = delete;
  CFileReader& operator=(const CFileReader&) = delete;
  // 0 or the host error number.
  int32_t Open(const std::string& path);
  bool ReadChar(char& c) override;

 private:
  int fd_ = -1;
  char buffer_[4096];
  std::size_t fill_ = 0;
  std::size_t position_ = 0;
};

class CStringWriter final : public IWritableArchive {
 public:
  void WriteString(const char* text) override { text_ += text; }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// How the configuration reaches the rest of the program. The slot contents belong to the drive
// layer, which mounts what a "SLOT" line names and describes what a slot holds; QLPAK packages
// hand over the ROMs they carry. The defaults do nothing, so the record works on its own (the
// slot lines are then only recorded).
class IConfigHost {
 public:
  virtual ~IConfigHost() = default;
  // SetDefaults stops a running session first.
  virtual void StopEmulation() {}
  // A "SLOT" line with a non-empty value: slot 1..8 gives up its drive and gets what the value
  // names ("DISK_A", "QXL:", "PAK:", "MDV:", "IMG:" followed by a path, "EMPTY", or a host
  // folder). For "PAK:" with no path, archive_path is the package that carried the text.
  // Failures are reported by the drive layer.
  virtual void ApplySlot(int slot, const std::string& value, const std::string& archive_path) {
    (void)slot, (void)value, (void)archive_path;
  }
  // What slot 1..8 holds, as a "Slot" line value, or "" when it is empty; nullopt when the host
  // has no drive layer (the recorded line is written instead).
  virtual std::optional<std::string> DescribeSlot(int slot) {
    (void)slot;
    return std::nullopt;
  }
  // A package's configuration asks for something beyond itself and empty slots (a host
  // folder or file, a device): true when the user allows it. Refused unless a host says yes.
  virtual bool ConfirmPackageAccess(const std::string& request) {
    (void)request;
    return false;
  }
  // QLPAK: extracts the member (named without regard to case) of the package in slot 1..8 and
  // removes it from the package's file list. False when there is no such member.
  virtual bool TakePackageMember(int slot, const std::string& member, std::vector<uint8_t>& data) {
    (void)slot, (void)member, (void)data;
    return false;
  }
  // QLPAK, after the read: the package in slot 1..8 drops its own configuration file and, with
  // a non-empty directory, takes it as its root with the given medium names.
  virtual void FinishPackageSlot(int slot, const std::string& directory, const std::string& name,
                                 const std::string& medium_name) {
    (void)slot, (void)directory, (void)name, (void)medium_name;
  }
  // After a configuration was loaded (LoadDefaultConfig, LoadConfigFile): the display takes
  // the upscaling switch and the machine starts when AutoStartSession says so.
  virtual void ConfigLoaded() {}
  // SetSpeed hands the new speed to the speed control and the status bar.
  virtual void SpeedChanged(uint32_t speed) { (void)speed; }
};

// Outcome of reading settings: ok is cleared by any error; report stays set unless an error
// already showed its own message.
struct ConfigReadStatus {
  bool ok = true;
  bool report = true;
  int ignored_lines = 0;  // unknown keywords and lines skipped for a bad index
  std::vector<std::string> ignored_keywords;  // their keywords as read (the first 32)
};

inline constexpr int kSlotCount = 8;
inline constexpr const char* kDefaultConfigFile = "default.tcf";

class CConfig {
 public:
  CConfig();
  virtual ~CConfig() = default;
  CConfig(const CConfig&) = default;
  CConfig& operator=(const CConfig&) = default;

  // nullptr: no host (nothing is mounted or stopped; slot lines are only recorded).
  void SetHost(IConfigHost* host);

  // Stops the emulation, drops ROM images taken from packages, and sets every field to its
  // default.
  void SetDefaults();
  // Brings every field into its valid range.
  void Normalize();
  // Reads a whole configuration: defaults first, then the lines, then the package steps. With
  // silent no message box is shown (the log still records every line). archive_path names the
  // QLPAK that carried the text, or is null.
  void ReadConfig(IReadableArchive& reader, const char* archive_path, bool silent);
  // Writes the whole record and the slot contents; clears Modified.
  void WriteConfig(IWritableArchive& writer);
  // Writes the configuration to a file: the text goes to a new file beside it, which then
  // replaces the old one in a single rename, so a failure at any point leaves the old file
  // whole. An existing file's permissions are kept (a symbolic link is followed to the file it
  // names). 0, or the host error number; Modified stays set on failure.
  int32_t WriteConfigFile(const std::string& path);
  // Defaults, then "default.tcf" from the current folder when it can be opened, read silently.
  void LoadDefaultConfig();
  // Reads a .tcf file (not silent). 0, or the host error number when it cannot be opened.
  int32_t LoadConfigFile(const std::string& path);
  // The settings a QLPAK package carries (its top-level configuration file, handed over by the
  // archive mounted in slot 1), read with the package as their archive (not silent).
  void LoadPackageSettings(const std::string& text, const std::string& archive_path);
  // Applies settings lines on top of the current record (no defaults first), then Normalize.
  ConfigReadStatus ApplySettings(const std::string& text, bool silent);
  void SetSpeed(uint32_t speed);

  // How the last ReadConfig or ApplySettings went.
  ConfigReadStatus LastReadStatus() const { return last_read_; }

  // ---- The record (field names as the rest of the program knows them) -----------------------
  uint32_t Ram;  // KB
  std::string FloppyName;
  std::string HardDiskName;
  std::string RamDiskName;
  std::string ParPortName;
  bool UseMdvName;
  bool UseFloppyName;
  bool UseHardDiskName;
  bool HasRamDisk;
  bool HasParPort;
  bool TCP;
  RomEntry MainRom;
  RomEntry BackRom;
  std::array<RomEntry, 4> ExpRom;
  std::array<RomEntry, 4> OPD_MainRom;
  std::array<RomEntry, 5> OPD_PackRom;
  std::array<RomEntry, 4> OPD_CapsuleRom;
  bool FastStartup;
  bool AutoStartSession;
  bool ExpRomsEnabled;
  bool Sound;
  bool MdvSound;
  bool Joystick1;
  bool Joystick2;
  bool InvertJoystick1;
  bool InvertJoystick2;
  int32_t JoystickSensitivity;
  std::array<uint32_t, 4> SerPort;  // 0 = COM1 ... 3 = COM4, 4 = none
  std::array<uint32_t, 4> SerType;  // 0 none, 1 host serial port, 2 emulated printer
  bool AcceleratedGraphics;
  uint32_t Speed;  // 0 full, 1 QL, 2 Gold Card
  uint32_t FirstKey;
  uint32_t DisplayMode;
  uint32_t VideoCard;  // 0 none, 1 Q60, 2 Aurora
  uint32_t UpscalingOverride;
  uint32_t Expansion1;  // 0 none, 1 QSound
  bool Subdirs;
  bool SampledSound;
  bool MixedModeDisplay;
  bool MdvImageDriver;
  bool Machine;  // true: One Per Desk
  bool OPD_PackRomActive;
  bool SpeedAuto;
  bool Modified;

  // What the "SLOT" lines said, for slots 1..8 (index 0..7): the value as written ("PAK:" with
  // no path completed with the package's path); empty when no line named the slot. Like the
  // drives themselves, these survive SetDefaults.
  std::array<std::string, kSlotCount> SlotLines;

 private:
  friend class CConfigParser;
  IConfigHost* host_ = nullptr;
  ConfigReadStatus last_read_;
  void ResetFields();
};

// The medium names a package's "PAKDIR" gives its slot: the text after the last '/' (all of it
// when there is none or '/' is last), at most 255 characters, and the slot pane's 10-character
// name padded with spaces.
struct PackageMediumName {
  std::string name;
  std::string medium_name;
};
PackageMediumName PackageMediumNameFromDirectory(const std::string& directory);

}  // namespace tarvel

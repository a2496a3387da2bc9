#pragma once
// The per-user settings: sections of named values, kept by QSettings in an INI file under the
// XDG configuration folder (~/.config/Tarvel/Tarvel.ini). The window reads and writes them
// through ISettingsStore so that the rules of each value can be tested without a file.
#include <optional>
#include <string>
#include <vector>

#include "devices/serial_driver.h"

namespace tarvel {

class ISettingsStore {
 public:
  virtual ~ISettingsStore() = default;
  virtual std::optional<int> ReadInt(const std::string& section, const std::string& name) = 0;
  virtual std::optional<std::string> ReadString(const std::string& section, const std::string& name) = 0;
  virtual void WriteInt(const std::string& section, const std::string& name, int value) = 0;
  virtual void WriteString(const std::string& section, const std::string& name, const std::string& value) = 0;
  virtual void Remove(const std::string& section, const std::string& name) = 0;
  // Everything written reaches the file.
  virtual void Flush() {}
};

// The settings version: an older store (or none) has its stale temporary files removed once.
inline constexpr int kSettingsVersion = 55;
inline constexpr int kRecentFileCount = 12;
// Machine state files listed under QL > Recent States.
inline constexpr int kRecentStateCount = 8;
inline constexpr int kMonitorTypeCount = 4;

// The folders the file dialogs start in ("DefaultDirs"), each used only while switched on.
struct DefaultDirectories {
  bool useTcf = false, useRom = false, useImages = false;
  std::string dirTcf, dirRom, dirImages;
  bool operator==(const DefaultDirectories&) const = default;
};

struct AppSettings {
  // "Window"
  int extraWidth = -1;  // display width beyond 512 pixels; -1: never stored
  std::optional<int> left, top, width, height;  // the normal-state frame
  int monochrome = 0;   // monitor type 0..3
  int upscaling = 1;    // the 2x magnification filter
  // "PrinterEmulation"
  int fitToPrintable = 1;
  int printMethod = 1;     // 0 nine-pin dot matrix, 1 high quality
  int international = 3;   // character set 0..8
  // "DefaultDirs"
  bool useTcf = false, useRom = false, useImages = false;
  std::string dirTcf, dirRom, dirImages;
  // "Recent File List": the most recent first.
  std::vector<std::string> recentFiles;
  // "Recent State List": machine state files, the most recent first.
  std::vector<std::string> recentStates;
  // "Ports": the host devices of COM1-COM4 and LPT1-LPT2, which the SER and PAR channels of
  // every configuration reach (a configuration file only says "COM2", never a host path).
  HostPortDevices ports;
  // "vers"
  int version = 0;  // 0: never stored

  // Reads every value; a missing or malformed value keeps its default. Without a stored ROM
  // folder the program folder's "QL ROMs" is used, and used as the start of ROM file dialogs.
  void Load(ISettingsStore& store, const std::string& programFolder);
  // The values the program keeps up to date itself (window placement, monitor type, filter,
  // recent files, version); the dialog values are written by their dialogs.
  void Save(ISettingsStore& store) const;
  DefaultDirectories Directories() const { return {useTcf, useRom, useImages, dirTcf, dirRom, dirImages}; }
  // Makes the folders current and stores them in "DefaultDirs".
  void StoreDirectories(const DefaultDirectories& directories, ISettingsStore& store);
  // A restored placement needs both a positive width and height.
  bool PlacementStored() const { return width.value_or(0) > 0 && height.value_or(0) > 0; }
  // Puts a document at the head of the recent-file list (once, at most 12 kept).
  void AddRecentFile(const std::string& path);
  // The same for a machine state file (at most kRecentStateCount kept).
  void AddRecentState(const std::string& path);
};

// The per-user settings file (QSettings, INI format) for the organisation and application
// names the program set; path() names an explicit file instead (tests).
class CQtSettingsStore : public ISettingsStore {
 public:
  CQtSettingsStore();
  explicit CQtSettingsStore(const std::string& path);
  ~CQtSettingsStore() override;
  CQtSettingsStore(const CQtSettingsStore&) = delete;
  CQtSettingsStore& operator=(const CQtSettingsStore&) = delete;

  std::optional<int> ReadInt(const std::string& section, const std::string& name) override;
  std::optional<std::string> ReadString(const std::string& section, const std::string& name) override;
  void WriteInt(const std::string& section, const std::string& name, int value) override;
  void WriteString(const std::string& section, const std::string& name, const std::string& value) override;
  void Remove(const std::string& section, const std::string& name) override;
  void Flush() override;
  std::string FilePath() const;

 private:
  struct Impl;
  Impl* impl_;
};

// Where the settings live: $XDG_CONFIG_HOME (or ~/.config) / Tarvel / Tarvel.ini.
std::string SettingsFilePath();

// Removes the "QLD*.TMP" files a previous version left in the temporary folder; returns how
// many were removed.
int RemoveStaleTemporaryFiles(const std::string& folder);

}  // namespace tarvel

/*
 * Maps AppSettings to and from named values in sections through ISettingsStore, and supplies the
 * QSettings store that holds them in an INI file. Load reads each value with a fallback and clamps
 * the ones that have a fixed range. Save writes only the values the program keeps current, while
 * StoreDirectories writes the dialog folders and flushes them at once. Each recent list lives as
 * entries File1..FileN in its own section and is rewritten whole on every save.
 */
#include "app/settings_store.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tarvel {

namespace {

// QSettings uses "/" to separate a group from a key, so section "Window" and name "Left" become
// the key Left under [Window] in the INI file.
QString Key(const std::string& section, const std::string& name) {
  return QString::fromStdString(section) + "/" + QString::fromStdString(name);
}

// A recent list: "File1", "File2", ... in its section, the most recent first.
void ReadRecent(ISettingsStore& store, const char* section, int limit, std::vector<std::string>& list) {
  list.clear();
  // Missing or empty entries are skipped rather than ending the read, so a gap at File3 still
  // keeps File4, which moves up one place.
  for (int i = 1; i <= limit; ++i) {
    const auto file = store.ReadString(section, "File" + std::to_string(i));
    if (file && !file->empty()) list.push_back(*file);
  }
}

void WriteRecent(ISettingsStore& store, const char* section, int limit, const std::vector<std::string>& list) {
  for (int i = 1; i <= limit; ++i) {
    const std::string name = "File" + std::to_string(i);
    if (i <= static_cast<int>(list.size())) {
      store.WriteString(section, name, list[i - 1]);
    } else {
      store.Remove(section, name);
    }
  }
}

void AddRecent(std::vector<std::string>& list, const std::string& path, int limit) {
  // Every existing copy is dropped first, so a repeated path moves to the head instead of
  // appearing twice. With limit 3, [a,b,c] plus b gives [b,a,c], and plus d then gives [d,b,a].
  // Matching is by exact string.
  list.erase(std::remove(list.begin(), list.end(), path), list.end());
  list.insert(list.begin(), path);
  if (list.size() > static_cast<size_t>(limit)) list.resize(limit);
}

int ReadRanged(ISettingsStore& store, const char* section, const char* name, int fallback) {
  // No range check is made here: a missing or non-numeric value gives the fallback, and the
  // callers clamp.
  return store.ReadInt(section, name).value_or(fallback);
}

}  // namespace

void AppSettings::Load(ISettingsStore& store, const std::string& programFolder) {
  extraWidth = ReadRanged(store, "Window", "ExtraWidth", -1);
  // These stay empty when absent; PlacementStored only accepts a positive width and height.
  left = store.ReadInt("Window", "Left");
  top = store.ReadInt("Window", "Top");
  width = store.ReadInt("Window", "Width");
  height = store.ReadInt("Window", "Height");
  monochrome = ReadRanged(store, "Window", "Monochrome", 0);
  // An out-of-range monitor type falls back to 0; a stored 7, for example, reads as 0.
  if (monochrome < 0 || monochrome >= kMonitorTypeCount) monochrome = 0;
  // Any nonzero value counts as on, so a stored 5 reads as 1.
  upscaling = ReadRanged(store, "Window", "Upscaling", 1) != 0 ? 1 : 0;

  fitToPrintable = ReadRanged(store, "PrinterEmulation", "FitToPrintable", 1);
  printMethod = ReadRanged(store, "PrinterEmulation", "Method", 1);
  if (printMethod < 0 || printMethod >= 2) printMethod = 1;
  international = ReadRanged(store, "PrinterEmulation", "International", 3);
  if (international < 0 || international >= 9) international = 3;

  useTcf = ReadRanged(store, "DefaultDirs", "UseTcf", 0) != 0;
  useRom = ReadRanged(store, "DefaultDirs", "UseRom", 0) != 0;
  useImages = ReadRanged(store, "DefaultDirs", "UseImages", 0) != 0;
  dirTcf = store.ReadString("DefaultDirs", "DirTcf").value_or("");
  dirImages = store.ReadString("DefaultDirs", "DirImages").value_or("");
  // Only an absent key takes this path; an empty stored DirRom counts as stored and keeps useRom
  // as read.
  if (const auto rom = store.ReadString("DefaultDirs", "DirRom")) {
    dirRom = *rom;
  } else {
    dirRom = programFolder + "/QL ROMs";
    useRom = true;
  }

  ReadRecent(store, "Recent File List", kRecentFileCount, recentFiles);
  ReadRecent(store, "Recent State List", kRecentStateCount, recentStates);
  // The ports are reset before reading, so a device that has gone from the store does not keep a
  // value from an earlier Load.
  ports = HostPortDevices{};
  for (int i = 0; i < 4; ++i) {
    if (const auto device = store.ReadString("Ports", "COM" + std::to_string(i + 1))) ports.com[i] = *device;
  }
  for (int i = 0; i < 2; ++i) {
    if (const auto device = store.ReadString("Ports", "LPT" + std::to_string(i + 1))) ports.lpt[i] = *device;
  }
  version = ReadRanged(store, "vers", "num", 0);
}

void AppSettings::Save(ISettingsStore& store) const {
  // Save writes extraWidth as at least 0, so the -1 meaning "never stored" is not written back.
  store.WriteInt("Window", "ExtraWidth", std::max(extraWidth, 0));
  if (PlacementStored()) {
    // With a stored size but no position, Left and Top are written as 0.
    store.WriteInt("Window", "Left", left.value_or(0));
    store.WriteInt("Window", "Top", top.value_or(0));
    store.WriteInt("Window", "Width", *width);
    store.WriteInt("Window", "Height", *height);
  }
  store.WriteInt("Window", "Monochrome", monochrome);
  store.WriteInt("Window", "Upscaling", upscaling);
  WriteRecent(store, "Recent File List", kRecentFileCount, recentFiles);
  WriteRecent(store, "Recent State List", kRecentStateCount, recentStates);
  // The stored version never goes down: 60 stays 60, and 40 becomes kSettingsVersion.
  store.WriteInt("vers", "num", std::max(version, kSettingsVersion));
  store.Flush();
}

void AppSettings::StoreDirectories(const DefaultDirectories& directories, ISettingsStore& store) {
  useTcf = directories.useTcf;
  useRom = directories.useRom;
  useImages = directories.useImages;
  dirTcf = directories.dirTcf;
  dirRom = directories.dirRom;
  dirImages = directories.dirImages;
  store.WriteInt("DefaultDirs", "UseTcf", useTcf);
  store.WriteInt("DefaultDirs", "UseRom", useRom);
  store.WriteInt("DefaultDirs", "UseImages", useImages);
  store.WriteString("DefaultDirs", "DirTcf", dirTcf);
  store.WriteString("DefaultDirs", "DirRom", dirRom);
  store.WriteString("DefaultDirs", "DirImages", dirImages);
  store.Flush();
}

void AppSettings::AddRecentFile(const std::string& path) { AddRecent(recentFiles, path, kRecentFileCount); }

void AppSettings::AddRecentState(const std::string& path) { AddRecent(recentStates, path, kRecentStateCount); }

struct CQtSettingsStore::Impl {
  explicit Impl(const QString& path) : settings(path, QSettings::IniFormat) {}
  QSettings settings;
};

std::string SettingsFilePath() {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return (folder + "/Tarvel/Tarvel.ini").toStdString();
}

// impl_ is a raw owning pointer, which is why copying is deleted; the destructor frees it.
CQtSettingsStore::CQtSettingsStore() : impl_(new Impl(QString::fromStdString(SettingsFilePath()))) {}
CQtSettingsStore::CQtSettingsStore(const std::string& path) : impl_(new Impl(QString::fromStdString(path))) {}

CQtSettingsStore::~CQtSettingsStore() {
  // A sync before deletion makes any writes not yet flushed reach the file.
  impl_->settings.sync();
  delete impl_;
}

std::optional<int> CQtSettingsStore::ReadInt(const std::string& section, const std::string& name) {
  const QVariant value = impl_->settings.value(Key(section, name));
  if (!value.isValid()) return std::nullopt;
  bool ok = false;
  // The value is read as trimmed text, so " 42 " gives 42, while "abc" or an empty value gives
  // nullopt and the caller's default.
  const int number = value.toString().trimmed().toInt(&ok);
  if (!ok) return std::nullopt;
  return number;
}

std::optional<std::string> CQtSettingsStore::ReadString(const std::string& section, const std::string& name) {
  const QVariant value = impl_->settings.value(Key(section, name));
  if (!value.isValid()) return std::nullopt;
  // An empty stored string is still returned as a value, which keeps it distinct from a missing
  // key.
  return value.toString().toStdString();
}

void CQtSettingsStore::WriteInt(const std::string& section, const std::string& name, int value) {
  impl_->settings.setValue(Key(section, name), value);
}

void CQtSettingsStore::WriteString(const std::string& section, const std::string& name, const std::string& value) {
  impl_->settings.setValue(Key(section, name), QString::fromStdString(value));
}

void CQtSettingsStore::Remove(const std::string& section, const std::string& name) {
  impl_->settings.remove(Key(section, name));
}

void CQtSettingsStore::Flush() { impl_->settings.sync(); }

std::string CQtSettingsStore::FilePath() const { return impl_->settings.fileName().toStdString(); }

int RemoveStaleTemporaryFiles(const std::string& folder) {
  QDir dir(QString::fromStdString(folder));
  // The pattern is matched case-sensitively against plain files, hidden files included; subfolders
  // are not listed.
  const QStringList names = dir.entryList({"QLD*.TMP"}, QDir::Files | QDir::Hidden | QDir::CaseSensitive);
  int removed = 0;
  for (const QString& name : names) {
    // A file that cannot be removed is left in place and is not counted.
    if (dir.remove(name)) ++removed;
  }
  return removed;
}

}  // namespace tarvel

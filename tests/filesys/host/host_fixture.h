#pragma once
// A host-folder drive on its own: a fresh temporary folder per test, QL memory as a byte
// array with one channel block in it, and a drive context that records the messages the
// drive would show. Operations go through the real CHostDrive and CFileStream::DoIo.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "filesys/drive.h"
#include "filesys/host/host_drive.h"
#include "filesys/host/host_file.h"
#include "filesys/open_file_table.h"

namespace tarvel::test {

namespace fs = std::filesystem;

inline constexpr uint32_t kTestRamTop = 0x40000;
inline constexpr uint32_t kTestChannel = 0x30000;
inline constexpr uint32_t kTestBuffer = 0x32000;

// A fresh folder under the temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "tarvel-host-XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    path_ = made ? fs::path(made) : fs::path(pattern);
  }
  ~TempFolder() {
    std::error_code error;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(path_, error);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& Path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline std::string ReadHostFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteHostFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Every regular file and folder under `root`, as relative paths with their contents, for
// checking that nothing outside a drive's folder changed.
inline std::vector<std::string> Snapshot(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const fs::path relative = fs::relative(it->path(), root, error);
    if (it->is_symlink(error)) {
      out.push_back("link " + relative.string());
    } else if (it->is_directory(error)) {
      out.push_back("dir " + relative.string());
    } else {
      out.push_back("file " + relative.string() + "=" + ReadHostFile(it->path()));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// QL memory, registers and the driver's services for one drive in slot 1 (index 0).
class FakeDriveContext : public IDriveContext, public IDriveSlots {
 public:
  FakeDriveContext() : memory_(kTestRamTop, 0) {}

  std::span<uint8_t> Memory() override { return memory_; }
  uint32_t RamTop() override { return kTestRamTop; }
  uint32_t& D(int n) override { return d_[n]; }
  uint32_t& A(int n) override { return a_[n]; }
  bool Subdirs() override { return subdirs; }
  bool SmsqRunning() override { return smsq; }
  std::vector<std::string> DirectoryDriverNames() override { return driverNames; }
  MediumEntry& Medium(int slot) override { return media_[slot]; }
  void SetMediumName(int slot, std::string_view name) override {
    labels_[slot] = std::string(name);
    MediumEntry& medium = media_[slot];
    medium.fill(0);
    medium[0] = 0xFF;
    for (size_t i = 0; i < kMediumNameLength; ++i) {
      medium[kMediumNameOffset + i] = i < name.size() ? static_cast<uint8_t>(name[i]) : ' ';
    }
  }
  OpenFileTable& Files() override { return files_; }
  int32_t ReportError(int32_t code) override {
    reported.push_back(code);
    return 0;
  }
  int ReportErrorLimited(int32_t code, uint32_t) override {
    reported.push_back(code);
    return 1;
  }
  void ShowInfo(const std::string& text) override { infos.push_back(text); }
  void ProgramLoaded(const std::string& name, uint32_t start, uint32_t end) override {
    loaded.push_back(name + " " + std::to_string(start) + " " + std::to_string(end));
  }

  // IDriveSlots
  bool MountDrive(int slot, std::unique_ptr<CDrive> drive) override {
    if (!drive->IsValid()) return false;
    drives_[slot] = std::move(drive);
    return true;
  }
  void UnmountSlot(int slot) override { drives_[slot].reset(); }
  CDrive* Drive(int slot) override { return drives_[slot].get(); }
  const std::string& Label(int slot) const { return labels_[slot]; }

  bool subdirs = true;
  bool smsq = false;
  std::vector<std::string> driverNames{"MDV", "FLP", "WIN"};
  std::vector<int32_t> reported;
  std::vector<std::string> infos;
  std::vector<std::string> loaded;

 private:
  std::vector<uint8_t> memory_;
  std::array<uint32_t, 8> d_{};
  std::array<uint32_t, 8> a_{};
  std::array<MediumEntry, kDriveSlotCount> media_{};
  std::array<std::string, kDriveSlotCount> labels_{};
  std::array<std::unique_ptr<CDrive>, kDriveSlotCount> drives_{};
  OpenFileTable files_;
};

// QDOS access modes of an open.
enum class Mode : uint8_t { kOld = 0, kShared = 1, kNew = 2, kOverwrite = 3 };

// A host-folder drive in slot 1 over a fresh folder, and one channel to work with.
class HostDriveTest : public ::testing::Test {
 protected:
  void SetUp() override { Mount(); }

  void Mount(IHostWrites& writes = PosixHostWrites()) {
    context.UnmountSlot(0);
    auto drive = std::make_unique<CHostDrive>(0, folder.Path().string(), writes);
    drive_ = drive.get();
    ASSERT_TRUE(context.MountDrive(0, std::move(drive)));
  }

  CHostDrive& Drive() { return *drive_; }

  void SetName(const std::string& name, uint32_t channel = kTestChannel) {
    context.SetChannelName(channel, name);
  }

  // An open as the directory driver makes it for the access mode (no write lock).
  int32_t Open(const std::string& name, Mode mode, uint32_t channel = kTestChannel) {
    SetName(name, channel);
    const int m = static_cast<int>(mode);
    return Drive().OpenFile(context, channel, m != 2, m >= 2, m == 1, m == 3);
  }

  int32_t OpenDirectory(const std::string& name, uint32_t channel = kTestChannel) {
    SetName(name, channel);
    return Drive().OpenDirectory(context, channel);
  }

  CFileStream* File(uint32_t channel = kTestChannel) {
    QFile* file = context.Files().FindFile(context.ChannelLong(channel, channel::kFileId),
                                           context.ChannelLong(channel, channel::kSerial));
    return dynamic_cast<CFileStream*>(file);
  }

  // One QDOS I/O call with D1, D2 and A1 as given.
  int32_t Io(uint32_t operation, uint32_t d1 = 0, uint32_t d2 = 0, uint32_t a1 = kTestBuffer,
             uint32_t channel = kTestChannel) {
    context.D(1) = d1;
    context.D(2) = d2;
    context.A(1) = a1;
    CFileStream* file = File(channel);
    if (file == nullptr) {
      ADD_FAILURE() << "no file bound to the channel";
      return -999;
    }
    return file->DoIo(context, channel, operation);
  }

  void PutBytes(uint32_t address, const std::string& bytes) {
    std::copy(bytes.begin(), bytes.end(), context.Memory().begin() + address);
  }
  std::string GetBytes(uint32_t address, size_t count) {
    return std::string(context.Memory().begin() + address, context.Memory().begin() + address + count);
  }

  // Writes a string through IO.SSTRG.
  int32_t Send(const std::string& bytes, uint32_t channel = kTestChannel) {
    PutBytes(kTestBuffer, bytes);
    return Io(0x07, 0, static_cast<uint32_t>(bytes.size()), kTestBuffer, channel);
  }
  // Reads up to `count` bytes through IO.FSTRG.
  std::string Fetch(uint32_t count, int32_t* result = nullptr, uint32_t channel = kTestChannel) {
    int32_t r = Io(0x03, 0, count, kTestBuffer, channel);
    if (result) *result = r;
    return GetBytes(kTestBuffer, context.D(1));
  }
  uint32_t ChannelPosition(uint32_t channel = kTestChannel) {
    return context.ChannelLong(channel, channel::kPosition);
  }
  uint32_t ChannelEnd(uint32_t channel = kTestChannel) { return context.ChannelLong(channel, channel::kEnd); }

  // The names in a directory channel's listing, read through IO.FSTRG.
  std::vector<std::string> ListingNames(uint32_t channel = kTestChannel) {
    std::vector<std::string> names;
    const std::string listing = Fetch(60000, nullptr, channel);
    for (size_t at = 0; at + 64 <= listing.size(); at += 64) {
      const size_t length = static_cast<uint8_t>(listing[at + 0x0F]);
      names.push_back(listing.substr(at + 0x10, length));
    }
    return names;
  }

  TempFolder folder;
  FakeDriveContext context;

 private:
  CHostDrive* drive_ = nullptr;
};

inline uint32_t Big32(const std::string& bytes, size_t at) {
  return (uint32_t{static_cast<uint8_t>(bytes[at])} << 24) | (uint32_t{static_cast<uint8_t>(bytes[at + 1])} << 16) |
         (uint32_t{static_cast<uint8_t>(bytes[at + 2])} << 8) | uint32_t{static_cast<uint8_t>(bytes[at + 3])};
}

}  // namespace tarvel::test

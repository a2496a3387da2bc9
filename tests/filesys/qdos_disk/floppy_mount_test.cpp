// Floppy image files that do not fit their disk, cannot be written, or sit on a full host
// disk: each is mounted read-only, refused with a message, or keeps its changed sectors until
// they can be written; nothing is written past an image and nothing crashes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/recording_message_host.h"
#include "config/config.h"
#include "filesys/block/block_file.h"
#include "filesys/host/host_fixture.h"
#include "filesys/native_drivers.h"
#include "filesys/qdos_disk/disk_drive.h"
#include "filesys/qdos_disk/floppy_mount.h"
#include "support/byte_order.h"
#include "support/errors.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

std::string Contents(const fs::path& path) { return test::ReadHostFile(path); }

class FloppyMountTest : public ::testing::Test {
 protected:
  void SetUp() override { config_.SetDefaults(); }

  // A 720 KB image with one file of `bytes` bytes written far into the disk.
  fs::path MakeDiskWithFile(const std::string& name, size_t bytes) {
    const fs::path path = folder_ / name;
    {
      CNativeDrivers drivers(config_);
      EXPECT_EQ(CreateFloppyImage(drivers, 0, path.string(), false, "FAULTS"), 0);
      auto* disk = dynamic_cast<CDiskDrive*>(drivers.Drive(0));
      const std::string data(bytes, 'd');
      // The file takes the first free blocks and goes on across the disk.
      std::vector<uint8_t> contents(data.begin(), data.end());
      test::FakeDriveContext context;
      context.SetChannelName(test::kTestChannel, "big");
      EXPECT_EQ(disk->OpenFile(context, test::kTestChannel, false, true, false, false), 0);
      EXPECT_EQ(disk->WriteBytes(1, 64, contents.data(), static_cast<uint32_t>(contents.size())), 0);
      EXPECT_EQ(disk->SetFileLength({0, 1}, static_cast<uint32_t>(contents.size())), 0);
      context.Files().CloseFilesOfSlot(-1);
    }
    return path;
  }

  int32_t ReadWhole(CDiskDrive& disk, uint32_t length) {
    std::vector<uint8_t> out(length);
    return disk.ReadBytes(1, 64, out.data(), length);
  }

  TempFolder folder_;
  CConfig config_;
  test::RecordingMessageHost messages_;
  test::ScopedMessageHost scoped_{messages_};
};

TEST_F(FloppyMountTest, ATruncatedImageIsReadOnlyAndAnswersReadErrorsBeyondItsEnd) {
  const fs::path path = MakeDiskWithFile("cut.img", 600000);
  fs::resize_file(path, 400000);
  const std::string before = Contents(path);
  CNativeDrivers drivers(config_);
  messages_.boxes.clear();
  ASSERT_EQ(MountFloppyImage(drivers, 1, path.string()), 0);
  auto* disk = dynamic_cast<CDiskDrive*>(drivers.Drive(1));
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->WriteLock, kHostWriteProtect);
  ASSERT_FALSE(messages_.boxes.empty());
  EXPECT_NE(messages_.boxes.back().text.find("doesn't match media type or image length"), std::string::npos);
  EXPECT_EQ(ReadWhole(*disk, 600000), ResultReadError);
  EXPECT_EQ(ReadWhole(*disk, 1000), 0) << "what the image still holds reads";
  uint8_t* sector = nullptr;
  EXPECT_EQ(disk->AllocateFileSector(5, 0, sector), kHostWriteProtect);
  drivers.UnmountSlot(1);
  EXPECT_EQ(Contents(path), before);
}

TEST_F(FloppyMountTest, ADiskOfAnotherDensityThanItsImageIsReadOnly) {
  const fs::path path = MakeDiskWithFile("grown.img", 1000);
  fs::resize_file(path, 1474560);  // a QL5A disk in a high-density image
  CNativeDrivers drivers(config_);
  ASSERT_EQ(MountFloppyImage(drivers, 0, path.string()), 0);
  auto* disk = dynamic_cast<CDiskDrive*>(drivers.Drive(0));
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->WriteLock, kHostWriteProtect);
  EXPECT_EQ(ReadWhole(*disk, 1000), 0);
}

TEST_F(FloppyMountTest, AnImageTheUserMayNotWriteIsRefusedWithAMessage) {
  const fs::path path = MakeDiskWithFile("locked.img", 100);
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  CNativeDrivers drivers(config_);
  messages_.boxes.clear();
  EXPECT_EQ(MountFloppyImage(drivers, 0, path.string()), kHostAccessDenied);
  EXPECT_EQ(drivers.Drive(0), nullptr);
  ASSERT_FALSE(messages_.boxes.empty());
  EXPECT_EQ(messages_.boxes.back().text, "Error 5 while opening " + path.string());
}

// The host disk fills up under a mounted image: the writes fail with the QDOS error, the
// changed sectors stay in the cache and reach the image once there is room again.
class CFillingDisk : public IPhysicalDisk {
 public:
  explicit CFillingDisk(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  int32_t ReadSector(uint8_t* buffer, int, int, int, uint64_t offset) override {
    if (offset + 512 > bytes_.size()) return kHostSectorNotFound;
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), 512, buffer);
    return 0;
  }
  int32_t WriteSector(const uint8_t* buffer, int, int, int, uint64_t offset) override {
    if (full) return kHostDiskFull;
    if (offset + 512 > bytes_.size()) return kHostSectorNotFound;
    std::copy_n(buffer, 512, bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
    return 0;
  }
  int32_t FormatMedium(bool& doubleDensity) override {
    doubleDensity = true;
    return 0;
  }
  std::string GetDescription() override { return "IMG:filling"; }
  bool full = false;

 private:
  std::vector<uint8_t>& bytes_;
};

TEST_F(FloppyMountTest, AFullHostDiskLosesNothing) {
  std::vector<uint8_t> bytes(737280, 0);
  CSectorPool pool;
  auto device = std::make_unique<CFillingDisk>(bytes);
  CFillingDisk* filling = device.get();
  CDiskDrive disk(0, std::move(device), pool);
  uint32_t good = 0, total = 0;
  MediumEntry medium{};
  ASSERT_EQ(disk.FormatDisk(medium, good, total), 0);
  test::FakeDriveContext context;
  context.SetChannelName(test::kTestChannel, "precious");
  ASSERT_EQ(disk.OpenFile(context, test::kTestChannel, false, true, false, false), 0);
  const std::string data = "must not be lost";
  filling->full = true;
  ASSERT_EQ(disk.WriteBytes(1, 64, reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size())), 0);
  EXPECT_EQ(disk.FlushAll(), ResultWriteError);
  EXPECT_TRUE(disk.Unsaved()) << "the changed sectors are kept";
  filling->full = false;
  EXPECT_EQ(disk.FlushAll(), 0);
  context.Files().CloseFilesOfSlot(-1);
  const std::string image(bytes.begin(), bytes.end());
  EXPECT_NE(image.find(data), std::string::npos);
}

}  // namespace
}  // namespace tarvel

// Floppy image files: which files open, sector access at the image's edges, the geometry and
// density decisions, images inside ZIP archives, creating empty images, and the lock that keeps
// one image from being mounted writable twice.
#include "filesys/qdos_disk/floppy_image.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <array>
#include <string>

#include "common/recording_message_host.h"
#include "filesys/host/host_fixture.h"
#include "filesys/native_drivers.h"
#include "support/errors.h"
#include "support/log.h"

namespace tarvel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Every byte says where it is, so that a sector read from the wrong place shows.
std::string Pattern(size_t size, uint8_t salt = 0) {
  std::string bytes(size, '\0');
  // Each byte is (sector index × 7 + offset + salt) & 0xFF, so with salt 0 byte 0 is 0 but byte
  // 512 is 7, and a sector taken from a neighbouring position never matches the expected bytes.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i / kDiskSectorBytes * 7 + i + salt) & 0xFF);
  return bytes;
}

// Log text written from now on.
class LogWatch {
 public:
  LogWatch() { FlushLog(false); }
  std::string Text() const { return PendingLogText(); }
};

// Each test gets a fresh temporary folder and a message host that records the boxes shown while
// the test runs.
class FloppyImageTest : public ::testing::Test {
 protected:
  // Filling the image with Pattern lets a test compare the whole file afterwards and see exactly
  // which bytes a call changed.
  std::string MakeImage(const std::string& name, size_t size) {
    const fs::path path = folder / name;
    WriteHostFile(path, Pattern(size));
    return path.string();
  }

  TempFolder folder;
  RecordingMessageHost messages;
  // Declared after messages, so it is built after the recorder it points to and destroyed before
  // it.
  ScopedMessageHost scopedMessages{messages};
};

TEST_F(FloppyImageTest, PlainImagesOpenOnlyWithinTheFloppySizes) {
  struct Case {
    size_t size;
    int32_t result;
  };
  // Each accepted bound is paired with one byte beyond it: 9216 is 18 sectors of 512 bytes (one
  // cylinder of 9 sectors on 2 sides), and 1474560 is 80 × 2 × 18 × 512.
  for (const Case& c : {Case{9215, ResultDiskTypeIncompatible}, Case{9216, 0}, Case{1474560, 0},
                        Case{1474561, ResultDiskTypeIncompatible}}) {
    SCOPED_TRACE(c.size);
    const std::string path = MakeImage("disk" + std::to_string(c.size) + ".img", c.size);
    LogWatch log;
    std::unique_ptr<CFloppyImage> image;
    EXPECT_EQ(OpenFloppyImage(path, image), c.result);
    EXPECT_EQ(image != nullptr, c.result == 0);
    // A wrong size is only logged; the check after the loop shows that it never raises a message
    // box.
    EXPECT_EQ(log.Text().find("Incorrect floppy image size") != std::string::npos, c.result != 0);
    if (image) {
      EXPECT_EQ(image->Size(), c.size);
      EXPECT_FALSE(image->IsReadOnly());
      EXPECT_EQ(image->GetDescription(), "IMG:" + path);
    }
  }
  EXPECT_TRUE(messages.boxes.empty());
}

TEST_F(FloppyImageTest, AMissingFileIsShownAndAnsweredWithTheHostError) {
  const std::string path = (folder / "absent.img").string();
  std::unique_ptr<CFloppyImage> image;
  EXPECT_EQ(OpenFloppyImage(path, image), kHostFileNotFound);
  EXPECT_EQ(image, nullptr);
  // Unlike a wrong size, a host error on opening is shown to the user as a message box.
  EXPECT_THAT(messages.Texts(), ElementsAre("Error 2 while opening " + path));
}

TEST_F(FloppyImageTest, SectorsUpToTheLastWholeOneAreReadAndWritten) {
  constexpr size_t kSize = 9216;
  const std::string path = MakeImage("edge.img", kSize);
  std::unique_ptr<CFloppyImage> image;
  ASSERT_EQ(OpenFloppyImage(path, image), 0);

  std::array<uint8_t, kDiskSectorBytes> sector{};
  // For 9216 bytes this is 8704, the last offset from which a whole sector still fits; 8705 would
  // need byte 9216, past the end.
  const uint64_t last = kSize - kDiskSectorBytes;
  // The zero arguments do not place the sector; the byte offset alone does.
  ASSERT_EQ(image->ReadSector(sector.data(), 0, 0, 0, last), 0);
  EXPECT_EQ(std::string(sector.begin(), sector.end()), Pattern(kSize).substr(last));
  EXPECT_EQ(image->ReadSector(sector.data(), 0, 0, 0, last + 1), kHostSectorNotFound);

  sector.fill(0xA5);
  ASSERT_EQ(image->WriteSector(sector.data(), 0, 0, 0, last), 0);
  EXPECT_EQ(image->WriteSector(sector.data(), 0, 0, 0, last + 1), kHostSectorNotFound);
  // A sector in the middle, at an offset that is not a multiple of 512: the offset is used as is.
  ASSERT_EQ(image->WriteSector(sector.data(), 0, 0, 0, 1000), 0);
  // The image is closed before the file is read back, so the comparison sees what both writes
  // left.
  image.reset();

  std::string expected = Pattern(kSize);
  expected.replace(last, kDiskSectorBytes, kDiskSectorBytes, '\xA5');
  // The two changed ranges, 8704–9215 and 1000–1511, do not overlap, so the order of the
  // replacements does not matter.
  expected.replace(1000, kDiskSectorBytes, kDiskSectorBytes, '\xA5');
  EXPECT_EQ(ReadHostFile(path), expected);
}

// An image that matches the disk exactly leaves the sector count per cylinder alone. A
// single-sided disk in an image twice its size is doubled, e.g. 9 × 80 × 1 in 737280 gives 18. A
// disk larger or smaller than its image's density is a mismatch.
TEST_F(FloppyImageTest, GeometryCheckAcceptsTheDisksAnImageCanHold) {
  struct Case {
    size_t imageBytes;
    int sectorsPerTrack, cylinders, sides;
    bool mismatch;
    int physicalSectorsPerCylinder;  // after the check; starts as sectors x sides
  };
  const Case cases[] = {
      {737280, 9, 80, 2, false, 18},    // QL5A fills the image
      {1474560, 18, 80, 2, false, 36},  // QL5B
      {368640, 9, 40, 2, false, 18},
      {368640, 9, 30, 2, false, 18},    // fewer cylinders in a 40-cylinder image
      {737280, 9, 60, 2, false, 18},    // fewer cylinders in an 80-cylinder image
      {368640, 9, 80, 1, false, 9},     // single-sided, filling the image: nothing doubled
      {737280, 9, 80, 1, false, 18},    // single-sided in a double-sided image: doubled
      {737280, 9, 30, 1, false, 18},    // ... also with fewer cylinders
      {368640, 9, 30, 1, false, 9},     // fits as a shorter disk of an 80 x 1 image: not doubled
      {9216, 9, 1, 2, false, 18},       // the smallest image, one cylinder
      {737280, 18, 80, 2, true, 36},
      {1474560, 9, 80, 2, true, 18},
      {1474560, 9, 80, 1, true, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.imageBytes << " " << c.sectorsPerTrack << "x" << c.cylinders << "x"
                                    << c.sides);
    const std::string path = MakeImage("geometry.img", c.imageBytes);
    std::unique_ptr<CFloppyImage> image;
    ASSERT_EQ(OpenFloppyImage(path, image), 0);
    // Both outputs start at the opposite of the expected value, so a check that left them
    // untouched would fail.
    bool mismatch = !c.mismatch;
    int physical = c.sectorsPerTrack * c.sides;
    EXPECT_EQ(image->CheckGeometry(c.sectorsPerTrack, c.cylinders, c.sides, mismatch, physical), 0);
    EXPECT_EQ(mismatch, c.mismatch);
    EXPECT_EQ(physical, c.physicalSectorsPerCylinder);
  }
}

// Up to 368640 bytes formatting is refused; up to 737280 it is double density; larger images are
// high density.
TEST_F(FloppyImageTest, FormatDensityFollowsTheImageSize) {
  struct Case {
    size_t size;
    int32_t result;
    bool doubleDensity;
  };
  const Case cases[] = {
      {9216, ResultWriteError, false},   {368640, ResultWriteError, false}, {368641, 0, true},
      {737280, 0, true},                 {737281, 0, false},                {1474560, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string path = MakeImage("format.img", c.size);
    std::unique_ptr<CFloppyImage> image;
    ASSERT_EQ(OpenFloppyImage(path, image), 0);
    // Preset to the wrong answer so the test shows FormatMedium writes the flag.
    bool doubleDensity = !c.doubleDensity;
    EXPECT_EQ(image->FormatMedium(doubleDensity), c.result);
    if (c.result == 0) {
      EXPECT_EQ(doubleDensity, c.doubleDensity);
    }
    image.reset();
    // FormatMedium only decides the density; the image bytes stay as MakeImage wrote them.
    EXPECT_EQ(ReadHostFile(path), Pattern(c.size));  // nothing written at this step
  }
}

TEST_F(FloppyImageTest, AnImageIsMountedWritableOnlyOnce) {
  const std::string path = MakeImage("shared.img", 737280);
  std::unique_ptr<CFloppyImage> first;
  ASSERT_EQ(OpenFloppyImage(path, first), 0);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  ASSERT_TRUE(first->Identity().has_value());
  // The identity is the device and inode the host reports for the file, so another path to the
  // same file is recognised too.
  EXPECT_EQ(*first->Identity(), (ImageFileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)}));

  std::unique_ptr<CFloppyImage> second;
  EXPECT_EQ(OpenFloppyImage(path, second), kHostLockViolation);
  EXPECT_EQ(second, nullptr);
  // A refused second open is reported like any other host error on opening.
  EXPECT_THAT(messages.Texts(), ElementsAre("Error 33 while opening " + path));
  EXPECT_EQ(MapHostResult(kHostLockViolation), QdosInUse);
  // Replacing it by a new empty image is refused as well, and leaves it alone.
  EXPECT_EQ(CreateFloppyImageFile(path, true), kHostLockViolation);
  EXPECT_EQ(ReadHostFile(path), Pattern(737280));

  first.reset();
  // The lock lasts as long as the first image object; once it is destroyed the same path opens
  // again.
  EXPECT_EQ(OpenFloppyImage(path, second), 0);
}

TEST_F(FloppyImageTest, CreatedImagesAreZeroFilledAtTheChosenDensity) {
  const std::string path = (folder / "new.img").string();
  // The existing file is longer than either new size. The loop creates the high-density image
  // first, so the second pass also has to shrink a file.
  WriteHostFile(path, Pattern(2000000, 3));  // an older, longer file is replaced
  for (const bool high : {true, false}) {
    SCOPED_TRACE(high);
    ASSERT_EQ(CreateFloppyImageFile(path, high), 0);
    const std::string bytes = ReadHostFile(path);
    EXPECT_EQ(bytes.size(), high ? 1474560u : 737280u);
    EXPECT_EQ(bytes.find_first_not_of('\0'), std::string::npos);
  }
  // A missing parent folder is answered with the same host error as a missing file.
  EXPECT_EQ(CreateFloppyImageFile((folder / "no-such-folder/new.img").string(), false), kHostFileNotFound);
}

// ---- Images inside ZIP archives ---------------------------------------------------------------

class CompressedImageTest : public FloppyImageTest {
 protected:
  struct Member {
    std::string name;
    std::string bytes;
  };
  // Uses EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
  // returning void.
  std::string MakeArchive(const std::string& name, const std::vector<Member>& members) {
    const std::string path = (folder / name).string();
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(archive, nullptr);
    for (const Member& member : members) {
      // With freep 0 libzip neither copies nor frees the buffer; it reads it when the archive is
      // closed.
      zip_source_t* source = zip_source_buffer(archive, member.bytes.data(), member.bytes.size(), 0);
      EXPECT_GE(zip_file_add(archive, member.name.c_str(), source, ZIP_FL_OVERWRITE), 0);
    }
    EXPECT_EQ(zip_close(archive), 0);  // compresses while the members' bytes are still alive
    return path;
  }
};

TEST_F(CompressedImageTest, TheFirstMemberOfAFloppySizeIsMountedReadOnly) {
  const std::string image = Pattern(1474560, 5);
  // The upper-case extension is still opened as an archive. The text member is skipped for its
  // size, and other.img is also floppy-sized but comes after games.img.
  const std::string path = MakeArchive("games.ZIP", {{"readme.txt", "A QL games disk\n"},
                                                     {"games.img", image},
                                                     {"other.img", Pattern(737280, 9)}});
  LogWatch log;
  std::unique_ptr<CFloppyImage> disk;
  ASSERT_EQ(OpenFloppyImage(path, disk), 0);
  EXPECT_THAT(log.Text(), HasSubstr("Open compressed floppy image"));
  EXPECT_EQ(disk->MemberName(), "games.img");
  EXPECT_EQ(disk->Size(), 1474560u);
  EXPECT_TRUE(disk->IsReadOnly());
  // An image inside an archive has no identity, so it takes no lock.
  EXPECT_FALSE(disk->Identity().has_value());
  // The description names the archive, not the member inside it.
  EXPECT_EQ(disk->GetDescription(), "IMG:" + path);

  std::array<uint8_t, kDiskSectorBytes> sector{};
  const uint64_t last = 1474560 - kDiskSectorBytes;
  ASSERT_EQ(disk->ReadSector(sector.data(), 0, 0, 0, last), 0);
  EXPECT_EQ(std::string(sector.begin(), sector.end()), image.substr(last));
  EXPECT_EQ(disk->ReadSector(sector.data(), 0, 0, 0, last + 1), kHostSectorNotFound);

  // Never written: the QL sees a write-protected medium.
  EXPECT_EQ(disk->WriteSector(sector.data(), 0, 0, 0, 0), kHostWriteProtect);
  EXPECT_EQ(MapHostResult(kHostWriteProtect), QdosReadOnly);
  bool doubleDensity = false;
  EXPECT_EQ(disk->FormatMedium(doubleDensity), kHostWriteProtect);
}

TEST_F(CompressedImageTest, AnArchiveWithoutAFloppySizedMemberHoldsNoImage) {
  const std::string path =
      MakeArchive("notes.imz", {{"readme.txt", "text"}, {"almost.img", Pattern(737279)}});
  LogWatch log;
  std::unique_ptr<CFloppyImage> disk;
  EXPECT_EQ(OpenFloppyImage(path, disk), kHostFileNotFound);
  EXPECT_EQ(disk, nullptr);
  EXPECT_THAT(log.Text(), HasSubstr("No floppy image found inside"));
}

TEST_F(CompressedImageTest, AFileThatIsNoArchiveIsAnArchiveReadError) {
  // A plain image named as a ZIP is treated as an archive by its extension and fails in the
  // archive reader instead of opening as a plain image.
  const std::string path = MakeImage("broken.zip", 737280);
  LogWatch log;
  std::unique_ptr<CFloppyImage> disk;
  EXPECT_EQ(OpenFloppyImage(path, disk), ResultArchiveReadError);
  // The log line carries the archive library's error code in hexadecimal.
  EXPECT_THAT(log.Text(), HasSubstr("Error FFFFD99D: Error uncompressing"));
}

}  // namespace
}  // namespace tarvel::test

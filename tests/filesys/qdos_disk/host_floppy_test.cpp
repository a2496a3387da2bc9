// A host floppy drive, with a regular file standing in for the block device: exclusive opening,
// sector transfers, the geometry check against the medium and the format question.
#include "filesys/qdos_disk/host_floppy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "common/recording_message_host.h"
#include "filesys/host/host_fixture.h"
#include "support/errors.h"
#include "support/log.h"

namespace tarvel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each byte is its index plus three times its sector's index, kept to one byte, so neighbouring
// sectors carry different bytes at the same position and a transfer at the wrong offset fails the
// comparison.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i / kDiskSectorBytes * 3 + i) & 0xFF);
  return bytes;
}

// Indices of the three buttons of the format question, in the order FormatMedium offers them; the
// recording host answers with one of them.
constexpr int kFull = 0, kFast = 1, kCancel = 2;

class HostFloppyTest : public ::testing::Test {
 protected:
  // The stand-in for the drive, holding a disk of `bytes` bytes.
  std::string InsertDisk(size_t bytes) {
    // Written afresh on each call, so a disk left by an earlier loop pass, or zeroed by a full
    // format, never carries into the next case.
    WriteHostFile(devicePath, Pattern(bytes));
    return devicePath;
  }

  TempFolder folder;
  // The drive's device path is a plain file inside the temporary folder, so the code under test
  // opens and locks it as it would a block device.
  std::string devicePath = (folder / "fd0").string();
  RecordingMessageHost messages;
  // Installed for the fixture's whole lifetime, so every message box and choice the drive raises
  // is recorded in `messages`.
  ScopedMessageHost scopedMessages{messages};
};

TEST_F(HostFloppyTest, TheDriveIsOpenedByOneUserOnly) {
  // DefaultDevicePath maps drive number n to /dev/fdn.
  EXPECT_EQ(CNativeFloppy::DefaultDevicePath(0), "/dev/fd0");
  EXPECT_EQ(CNativeFloppy::DefaultDevicePath(1), "/dev/fd1");
  InsertDisk(737280);
  CNativeFloppy first(devicePath);
  ASSERT_EQ(first.Open(0), 0);
  EXPECT_TRUE(first.IsOpen());
  EXPECT_TRUE(first.IsRemovable());
  EXPECT_FALSE(first.IsReadOnly());
  // The description follows the number passed to Open, 0 giving DISK_A.
  EXPECT_EQ(first.GetDescription(), "DISK_A");

  // Clears what is pending in the log, so the check below sees only what the second open writes.
  FlushLog(false);
  CNativeFloppy second(devicePath);
  // A second object on the same path can't open while the first holds it: Open returns
  // kHostLockViolation, leaves the drive closed, logs the lock error and shows the host error in a
  // message.
  EXPECT_EQ(second.Open(1), kHostLockViolation);
  EXPECT_FALSE(second.IsOpen());
  // The description is set from the number even though the open failed.
  EXPECT_EQ(second.GetDescription(), "DISK_B");
  EXPECT_THAT(PendingLogText(), HasSubstr("Error 21: Disk Lock"));
  EXPECT_THAT(messages.Texts(), ElementsAre("Error 33 while locking " + devicePath));

  first.Close();
  // Closing the first drive releases its hold, so the same second object now opens.
  EXPECT_EQ(second.Open(1), 0);
}

TEST_F(HostFloppyTest, AMissingDriveIsShownWithTheHostError) {
  CNativeFloppy drive(devicePath);
  // With no file at the path, the host error is returned as kHostFileNotFound and also appears in
  // the message text.
  EXPECT_EQ(drive.Open(0), kHostFileNotFound);
  EXPECT_THAT(messages.Texts(), ElementsAre("Error 2 while opening " + devicePath));
  std::array<uint8_t, kDiskSectorBytes> sector{};
  // A transfer on a drive that never opened fails with kHostNotReady.
  EXPECT_EQ(drive.ReadSector(sector.data(), 0, 0, 0, 0), kHostNotReady);
}

TEST_F(HostFloppyTest, SectorsAreTransferredWholeAtTheirOffset) {
  InsertDisk(737280);
  CNativeFloppy drive(devicePath);
  ASSERT_EQ(drive.Open(0), 0);
  std::array<uint8_t, kDiskSectorBytes> sector{};
  // With 9 sectors a side and 18 a cylinder, cylinder 5, side 1, sector 3 lies 18·5 + 9·1 + 3 =
  // 102 sectors in; ReadSector gets this byte offset along with the cylinder, sector and side
  // numbers.
  const uint64_t offset = (9 * 1 + 18 * 5 + 3) * kDiskSectorBytes;  // cylinder 5, side 1, sector 3
  ASSERT_EQ(drive.ReadSector(sector.data(), 5, 3, 1, offset), 0);
  EXPECT_EQ(std::string(sector.begin(), sector.end()), Pattern(737280).substr(offset, kDiskSectorBytes));

  sector.fill(0x5A);
  // The write goes to the same offset; the host file is compared only after Close below.
  ASSERT_EQ(drive.WriteSector(sector.data(), 5, 3, 1, offset), 0);
  // Past the end of the medium: a short transfer is a failure.
  EXPECT_NE(drive.ReadSector(sector.data(), 80, 0, 0, 737280 - 256), 0);
  drive.Close();

  std::string expected = Pattern(737280);
  // Exactly one sector becomes 0x5A bytes; the failed read past the end changed nothing else.
  expected.replace(offset, kDiskSectorBytes, kDiskSectorBytes, '\x5A');
  EXPECT_EQ(ReadHostFile(devicePath), expected);
}

TEST_F(HostFloppyTest, GeometryCheckComparesTheDiskWithTheMedium) {
  struct Case {
    size_t mediumBytes;
    int sectorsPerTrack, cylinders, sides;
    bool mismatch;
    int physicalSectorsPerCylinder;  // after the check; starts as sectors x sides
  };
  // 368640, 737280 and 1474560 each double the one before, matching 9x40x2, 9x80x2 and 18x80x2.
  // Each mismatch row claims a disk twice or half the medium's size, and its sectors per cylinder
  // stay as the disk gives them.
  const Case cases[] = {
      {737280, 9, 80, 2, false, 18},
      {1474560, 18, 80, 2, false, 36},
      {737280, 9, 80, 1, false, 18},  // single-sided disk: both heads' room per cylinder
      {737280, 9, 60, 2, false, 18},  // more than 40 cylinders are an 80-cylinder disk
      {368640, 9, 40, 2, false, 18},
      {368640, 9, 35, 2, false, 18},
      {737280, 18, 80, 2, true, 36},
      {737280, 9, 40, 2, true, 18},
      {1474560, 9, 80, 2, true, 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mediumBytes << " " << c.sectorsPerTrack << "x" << c.cylinders << "x"
                                    << c.sides);
    // Emptied on each pass, so the size check below counts only this case's warning.
    messages.boxes.clear();
    InsertDisk(c.mediumBytes);
    CNativeFloppy drive(devicePath);
    ASSERT_EQ(drive.Open(0), 0);
    // Seeded with the opposite of the expected answer, so the check fails unless CheckGeometry
    // writes the flag itself.
    bool mismatch = !c.mismatch;
    // In the single-sided case this starts at 9 and must come back as 18.
    int physical = c.sectorsPerTrack * c.sides;
    EXPECT_EQ(drive.CheckGeometry(c.sectorsPerTrack, c.cylinders, c.sides, mismatch, physical), 0);
    EXPECT_EQ(mismatch, c.mismatch);
    EXPECT_EQ(physical, c.physicalSectorsPerCylinder);
    // A mismatch is reported once, as a warning box, while CheckGeometry still returns 0.
    if (c.mismatch) {
      ASSERT_EQ(messages.boxes.size(), 1u);
      EXPECT_EQ(messages.boxes[0].text,
                "Warning: QDOS disk type doesn't match media type recognized by the host system.\n"
                "(Tarvel will use the QDOS type.)");
      EXPECT_EQ(messages.boxes[0].icon, MessageIcon::Warning);
    } else {
      EXPECT_TRUE(messages.boxes.empty());
    }
  }
}

TEST_F(HostFloppyTest, AMediumOfNoKnownFormatFailsTheGeometryQuery) {
  // 100000 bytes matches none of the medium sizes accepted above.
  InsertDisk(100000);
  CNativeFloppy drive(devicePath);
  ASSERT_EQ(drive.Open(0), 0);
  FlushLog(false);
  bool mismatch = false;
  int physical = 18;
  // The query fails with kHostUnrecognizedMedia and leaves a GetDiskGeometry error in the log.
  EXPECT_EQ(drive.CheckGeometry(9, 80, 2, mismatch, physical), kHostUnrecognizedMedia);
  EXPECT_THAT(PendingLogText(), HasSubstr("Error 6F9: GetDiskGeometry"));
  bool doubleDensity = false;
  // Formatting the same medium fails with the same code before any question is asked, as the empty
  // choices list shows.
  EXPECT_EQ(drive.FormatMedium(doubleDensity), kHostUnrecognizedMedia);
  EXPECT_TRUE(messages.choices.empty());
}

TEST_F(HostFloppyTest, FormatAsksFirstAndOnlyAFullFormatRewritesTheTracks) {
  struct Case {
    size_t mediumBytes;
    int answer;
    int32_t result;
    bool doubleDensity;
    bool rewritten;
  };
  // Double density follows the medium: the 737280-byte one reports true and the 1474560-byte one
  // false; a cancel returns kErrUserCancelled.
  const Case cases[] = {
      {737280, kCancel, kErrUserCancelled, false, false},
      {737280, kFast, 0, true, false},
      {1474560, kFast, 0, false, false},
      {737280, kFull, 0, true, true},
      {1474560, kFull, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mediumBytes << " answer " << c.answer);
    messages.choices.clear();
    // The recording host presses this button index when the drive asks.
    messages.choice_answer = c.answer;
    InsertDisk(c.mediumBytes);
    CNativeFloppy drive(devicePath);
    ASSERT_EQ(drive.Open(0), 0);
    // Seeded with the opposite value and compared only on success, since a cancel promises nothing
    // about the flag.
    bool doubleDensity = !c.doubleDensity;
    EXPECT_EQ(drive.FormatMedium(doubleDensity), c.result);
    if (c.result == 0) {
      EXPECT_EQ(doubleDensity, c.doubleDensity);
    }
    // Every case, a cancel included, asks exactly once, with Cancel as the default button.
    ASSERT_EQ(messages.choices.size(), 1u);
    EXPECT_EQ(messages.choices[0].caption, "Are you sure you want to format the disk?");
    EXPECT_EQ(messages.choices[0].text,
              "WARNING: If you decide to proceed and format the floppy disk, all data on it will be lost! If you "
              "don't want to proceed, press Cancel.");
    EXPECT_THAT(messages.choices[0].buttons, ElementsAre("Full Format", "Fast Format", "Cancel"));
    EXPECT_EQ(messages.choices[0].defaultButton, kCancel);
    drive.Close();
    // A full format leaves the whole medium as zero bytes; a fast format or a cancel leaves the
    // pattern untouched.
    EXPECT_EQ(ReadHostFile(devicePath), c.rewritten ? std::string(c.mediumBytes, '\0') : Pattern(c.mediumBytes));
  }
  EXPECT_TRUE(messages.boxes.empty());  // a cancelled format is never reported
}

TEST_F(HostFloppyTest, OnlyEightyCylinderDoubleSidedMediaAreFormatted) {
  // 368640 bytes is the 40-cylinder size and 2949120 twice the largest accepted size; FormatMedium
  // refuses both with ResultDiskTypeIncompatible.
  for (const size_t bytes : {size_t{368640}, size_t{2949120}}) {
    SCOPED_TRACE(bytes);
    InsertDisk(bytes);
    CNativeFloppy drive(devicePath);
    ASSERT_EQ(drive.Open(0), 0);
    bool doubleDensity = false;
    EXPECT_EQ(drive.FormatMedium(doubleDensity), ResultDiskTypeIncompatible);
  }
  // Neither refused size got as far as the question.
  EXPECT_TRUE(messages.choices.empty());
}

}  // namespace
}  // namespace tarvel::test

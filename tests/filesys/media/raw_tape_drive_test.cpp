// The raw tape going round under the ZX8302's registers, on a small synthetic tape with the
// processor's time given as plain cycle counts; and the MDVRAW drive in the slots.
#include "filesys/media/raw_tape_drive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/file_contents.h"
#include "config/config.h"
#include "filesys/host/host_fixture.h"
#include "filesys/native_drivers.h"
#include "support/errors.h"
#include "support/log.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kPos = mdvraw::kCyclesPerPosition;  // cycles per tape position
using T = CRawTapeTransport;
using test::ReadText;

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

class RawTapeTransportTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kLength = 2048;
  RawTapeTransportTest() : data_(kLength, 0), bitmap_(kLength / 8, 0), tape_(data_, bitmap_) {}

  // Records a stream as the ROM's driver writes one: ten zeros, $FF $FF, the body.
  void RecordStream(uint32_t at, const std::vector<uint8_t>& body) {
    uint32_t p = at;
    for (int k = 0; k < 10; ++k) tape_.Record(p++, 0);
    tape_.Record(p++, 0xFF);
    tape_.Record(p++, 0xFF);
    for (uint8_t b : body) tape_.Record(p++, b);
  }
  // A transport whose head stands at `position` at time `now` (motor started there).
  T At(uint32_t position, uint64_t now, bool locked = false) {
    T transport(tape_, locked);
    transport.MotorStart(now - uint64_t{position} * kPos);
    return transport;
  }

  std::vector<uint8_t> data_;
  std::vector<uint8_t> bitmap_;
  RawTape tape_;
};

TEST_F(RawTapeTransportTest, PositionFollowsTimeWhileTheMotorRunsAndStaysWhileItStops) {
  T transport(tape_, false);
  transport.MotorStart(1000);
  transport.ReadStatus(1000 + 10 * kPos + 299);
  EXPECT_EQ(transport.Position(), 10u);
  transport.ReadStatus(1000 + (kLength + 3) * kPos);  // wraps
  EXPECT_EQ(transport.Position(), 3u);
  transport.MotorStop();
  // Much later the tape starts again where it stopped.
  transport.MotorStart(5000000);
  transport.ReadStatus(5000000 + 2 * kPos);
  EXPECT_EQ(transport.Position(), 5u);
}

TEST_F(RawTapeTransportTest, WriteModeRecordsEachByteOnItsTrackInTurnAndErasesTheRest) {
  tape_.Record(104, 0x77);  // old recording under the new stream
  tape_.Record(120, 0x66);
  T transport = At(101, 101 * kPos);
  uint64_t now = 101 * kPos;
  transport.WriteControl(now, 0x0A);  // erase
  EXPECT_EQ(transport.ReadStatus(now) & T::kStatusTransmitFull, T::kStatusTransmitFull);
  transport.WriteControl(now, 0x0E);  // write: the buffer is free
  EXPECT_EQ(transport.ReadStatus(now) & T::kStatusTransmitFull, 0);
  // Hand over a byte whenever the buffer is free; the first byte waits for an even position.
  const std::vector<uint8_t> bytes = {0xA1, 0xA2, 0xA3, 0xA4};
  size_t next = 0;
  for (; now < 115 * kPos; now += 50) {
    if ((transport.ReadStatus(now) & T::kStatusTransmitFull) == 0 && next < bytes.size()) {
      transport.WriteData(bytes[next++]);
      EXPECT_EQ(transport.ReadStatus(now) & T::kStatusTransmitFull, T::kStatusTransmitFull);
    }
  }
  EXPECT_EQ(transport.BytesWritten(), 4u);
  EXPECT_FALSE(tape_.Recorded(101));
  for (uint32_t k = 0; k < 4; ++k) {
    EXPECT_TRUE(tape_.Recorded(102 + k)) << k;
    EXPECT_EQ(tape_.Byte(102 + k), bytes[k]) << k;
  }
  // Everything else the head passed in erase mode is blank; the rest of the tape is untouched.
  for (uint32_t p = 106; p < 114; ++p) EXPECT_FALSE(tape_.Recorded(p)) << p;
  EXPECT_TRUE(tape_.Recorded(120));
  // A new mode starts the byte count again.
  transport.WriteControl(now, 0x02);
  EXPECT_EQ(transport.BytesWritten(), 0u);
}

TEST_F(RawTapeTransportTest, WriteLockedTapeTakesTheBytesButKeepsItsRecording) {
  RecordStream(200, {1, 2, 3, 4});
  const std::vector<uint8_t> before = data_;
  const std::vector<uint8_t> beforeBitmap = bitmap_;
  T transport = At(190, 190 * kPos, true);
  uint64_t now = 190 * kPos;
  transport.WriteControl(now, 0x0E);
  for (; now < 230 * kPos; now += 100) {
    if ((transport.ReadStatus(now) & T::kStatusTransmitFull) == 0) transport.WriteData(0x55);
  }
  EXPECT_GT(transport.BytesWritten(), 30u);
  EXPECT_EQ(data_, before);
  EXPECT_EQ(bitmap_, beforeBitmap);
}

TEST_F(RawTapeTransportTest, ReadingSynchronisesOnThePreambleAndGivesTheStreamTrackByTrack) {
  const std::vector<uint8_t> body = {0xFF, 0x2A, 'N', 'A', 'M', 'E'};
  RecordStream(300, body);  // preamble $FF at 310, body from 312
  uint64_t now = 290 * kPos;
  T transport = At(290, now);
  transport.WriteControl(now, T::kModeRead);
  EXPECT_TRUE(transport.Synchronising());
  // Nothing to read until the head reaches the sync position, four after the $FF.
  for (uint32_t p = 290; p < 314; ++p) {
    const uint8_t status = transport.ReadStatus(p * kPos);
    EXPECT_EQ(status & T::kStatusDataReady, 0) << p;
    EXPECT_EQ(status & T::kStatusTransmitFull, T::kStatusTransmitFull) << p;  // reading: never free
  }
  std::vector<uint8_t> read;
  for (uint32_t p = 314; read.size() < body.size(); ++p) {
    now = p * kPos + 100;
    ASSERT_EQ(transport.ReadStatus(now) & T::kStatusDataReady, T::kStatusDataReady) << p;
    read.push_back(transport.ReadData(now, (p & 1) != 0));
    EXPECT_EQ(transport.ReadStatus(now) & T::kStatusDataReady, 0) << "a byte is read once";
  }
  EXPECT_EQ(read, body);
  EXPECT_FALSE(transport.Synchronising());
}

TEST_F(RawTapeTransportTest, NoPreambleMeansEveryPositionIsReadyAtOnce) {
  uint64_t now = 50 * kPos;
  T transport = At(50, now);
  transport.WriteControl(now, T::kModeRead);
  EXPECT_FALSE(transport.Synchronising());
  EXPECT_EQ(transport.ReadStatus(now) & T::kStatusDataReady, 0);
  // Blank tape reads as a gap before anything else.
  EXPECT_EQ(transport.ReadStatus(now + kPos) & 0x0C, T::kStatusGap);
  tape_.Record(50, 1);
  tape_.Record(51, 2);
  EXPECT_EQ(transport.ReadStatus(now + 2 * kPos) & 0x0C, T::kStatusDataReady);
}

TEST_F(RawTapeTransportTest, StatusGapLooksTwoPositionsBehindTheHead) {
  tape_.Record(400, 9);
  T transport = At(399, 399 * kPos);
  struct Case {
    uint32_t head;
    uint8_t gap;
  };
  for (const Case& c : {Case{401, T::kStatusGap}, Case{402, 0}, Case{403, T::kStatusGap}}) {
    EXPECT_EQ(transport.ReadStatus(c.head * kPos) & T::kStatusGap, c.gap) << c.head;
  }
  // Wrapping: position 0 under the head looks at the last but one.
  tape_.Record(kLength - 2, 1);
  EXPECT_EQ(transport.ReadStatus(kLength * kPos) & T::kStatusGap, 0);
}

TEST_F(RawTapeTransportTest, EvenAndOddTracksAreReadBehindTheHead) {
  for (uint32_t p = 0; p < kLength; ++p) data_[p] = static_cast<uint8_t>(p * 7 + 1);
  struct Case {
    uint32_t head;
    uint32_t even;  // (head - 1) with bit 0 cleared
    uint32_t odd;   // (head - 2) with bit 0 set
  };
  for (const Case& c : {Case{600, 598, 599}, Case{601, 600, 599}, Case{0, kLength - 2, kLength - 1},
                        Case{1, 0, kLength - 1}, Case{2, 0, 1}}) {
    T transport = At(c.head, 1000000 + uint64_t{c.head} * kPos);
    const uint64_t now = 1000000 + uint64_t{c.head} * kPos;
    EXPECT_EQ(transport.ReadData(now, false), data_[c.even]) << c.head;
    EXPECT_EQ(transport.ReadData(now, true), data_[c.odd]) << c.head;
  }
}

TEST_F(RawTapeTransportTest, GapEventComesFiftyTwoPositionsIntoEachGapAndFollowsTheNext) {
  // Two recorded stretches; the gaps between them are 1000 - 564 = 436 and 2048 - 1000 - 40.
  for (uint32_t p = 0; p < 564; ++p) tape_.Record(p, 1);
  for (uint32_t p = 1000; p < 1040; ++p) tape_.Record(p, 1);
  const uint64_t start = 10 * kPos;
  T transport = At(100, start + 100 * kPos);
  uint64_t now = start + 100 * kPos;
  ASSERT_TRUE(transport.GapArmed());
  // The first gap starts at 568 (whole bitmap bytes); its event at 568 + 52.
  EXPECT_EQ(transport.GapEventTime(), start + 620 * kPos);
  EXPECT_EQ(transport.NextEvent(), start + 620 * kPos);
  EXPECT_FALSE(transport.GapDue(start + 619 * kPos));
  EXPECT_TRUE(transport.GapDue(start + 620 * kPos));
  EXPECT_FALSE(transport.GapDue(start + 620 * kPos)) << "each gap once";
  // Next: the gap after 1040, then the first one again a revolution later.
  EXPECT_EQ(transport.GapEventTime(), start + (1040 + 52) * kPos);
  EXPECT_TRUE(transport.GapDue(start + 1092 * kPos));
  EXPECT_EQ(transport.GapEventTime(), start + (kLength + 620) * kPos);

  // Erasing disarms; leaving erase mode searches afresh from the head.
  now = start + 1200 * kPos;
  transport.WriteControl(now, 0x0A);
  EXPECT_FALSE(transport.GapArmed());
  EXPECT_EQ(transport.NextEvent(), std::nullopt);
  transport.WriteControl(now, T::kModeRead);
  ASSERT_TRUE(transport.GapArmed());
  // The head is in the gap after 1040 (erased since up to 1200): the run counts from the head.
  EXPECT_EQ(transport.GapEventTime(), now + 52 * kPos);
}

TEST_F(RawTapeTransportTest, WritingOrErasingHoldsTheGapEventBack) {
  for (uint32_t p = 0; p < 200; ++p) tape_.Record(p, 1);
  T transport = At(0, 0);
  ASSERT_TRUE(transport.GapArmed());
  const uint64_t due = transport.GapEventTime();
  transport.WriteControl(0, 0x04);  // write without erase: armed, but not counted
  EXPECT_TRUE(transport.GapArmed());
  EXPECT_EQ(transport.NextEvent(), std::nullopt);
  EXPECT_FALSE(transport.GapDue(due));
  transport.WriteControl(due, T::kModeRead);
  EXPECT_TRUE(transport.GapDue(due));
}

TEST_F(RawTapeTransportTest, BlankTapeGivesOneGapEventPerMotorStart) {
  T transport(tape_, false);
  transport.MotorStart(5000);
  ASSERT_TRUE(transport.GapArmed());
  EXPECT_TRUE(transport.GapDue(5000));
  EXPECT_FALSE(transport.GapArmed());
  EXPECT_FALSE(transport.GapDue(5000 + kLength * kPos));
  transport.MotorStop();
  transport.MotorStart(9000000);
  EXPECT_TRUE(transport.GapDue(9000000));
}

// ---- The drive in the slots ----------------------------------------------------------------------

class RawTapeDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.SetDefaults();
    path_ = (folder_.Path() / "cart.mdvraw").string();
    const std::vector<uint8_t> image = CreateRawTapeImage(2);
    WriteFile(path_, std::string(image.begin(), image.end()));
  }
  test::TempFolder folder_;
  CConfig config_;
  CNativeDrivers drivers_{config_};
  std::string path_;
};

TEST_F(RawTapeDriveTest, SlotLinesAndBarePathsMountTheTapeForTheRomDriver) {
  struct Case {
    const char* name;
    std::string line;
  };
  for (const Case& c : {Case{"MDV: line", "MDV:" + path_}, Case{"bare path", path_}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(drivers_.ApplySlotLine(3, c.line));
    auto* drive = dynamic_cast<CRawTapeDrive*>(drivers_.Drive(2));
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(drive->Kind, DriveKind::MicrodriveImage);
    EXPECT_TRUE(drive->ServedByRomDriver());
    EXPECT_EQ(drive->WriteLock, 0);
    EXPECT_EQ(drivers_.DescribeSlot(3), "MDV:" + path_);
    EXPECT_EQ(drive->Label, "cart");  // a blank tape is named after its file
  }
  // Another slot cannot have it writable at the same time.
  EXPECT_NE(MountRawTape(drivers_, 5, path_), 0);
  EXPECT_EQ(drivers_.Drive(5), nullptr);
  EXPECT_NE(PendingLogText().find("Mount 2 MDVRAW " + path_), std::string::npos);
}

TEST_F(RawTapeDriveTest, RecordingReachesTheFileAndTheMediumNameIsTheTapes) {
  ASSERT_EQ(MountRawTape(drivers_, 0, path_), 0);
  auto* drive = dynamic_cast<CRawTapeDrive*>(drivers_.Drive(0));
  ASSERT_NE(drive, nullptr);
  RawTape tape = drive->Transport().Tape();
  ASSERT_EQ(FormatRawTape(tape, "TAPENAME", 10, 0x1234), 0);
  drivers_.UnmountSlot(0);
  const std::string text = ReadText(path_);
  std::vector<uint8_t> image(text.begin(), text.end());
  RawTape written;
  ASSERT_EQ(RawTape::Open(image, written), 0);
  EXPECT_EQ(FindRawTapeSectors(written).size(), 10u);
  ASSERT_EQ(MountRawTape(drivers_, 0, path_), 0);
  EXPECT_EQ(drivers_.Drive(0)->Label, "TAPENAME");
}

TEST_F(RawTapeDriveTest, ReadOnlyFileIsAWriteLockedTape) {
  ::chmod(path_.c_str(), 0444);
  ASSERT_EQ(MountRawTape(drivers_, 0, path_), 0);
  EXPECT_EQ(drivers_.Drive(0)->WriteLock, kHostWriteProtect);
  // Read-only tapes may sit in two slots.
  EXPECT_EQ(MountRawTape(drivers_, 1, path_), 0);
}

TEST_F(RawTapeDriveTest, CreateWritesABlankImageOfTheDurationAndMountsIt) {
  const std::string created = (folder_.Path() / "new.mdvraw").string();
  ASSERT_EQ(CreateRawTape(drivers_, 4, created, 4), 0);
  EXPECT_EQ(fs::file_size(created), 112568u);
  EXPECT_TRUE(IsRawTapeImage(created));
  EXPECT_NE(dynamic_cast<CRawTapeDrive*>(drivers_.Drive(4)), nullptr);
  EXPECT_NE(PendingLogText().find("Create 4 MDVRAW image " + created), std::string::npos);
}

TEST_F(RawTapeDriveTest, FilesThatAreNoTapeAreRefused) {
  struct Case {
    const char* name;
    std::string bytes;
    int32_t error;
  };
  const std::string header = std::string("QLMDVRAW") + std::string(100, '\0');
  for (const Case& c : {Case{"other", std::string(200, 'x'), kErrNotMicrodriveImage},
                        Case{"no areas", header, kErrTruncatedMicrodriveImage},
                        Case{"short", "QLMDVRAW", kErrTruncatedMicrodriveImage}}) {
    SCOPED_TRACE(c.name);
    const std::string path = (folder_.Path() / "bad.mdvraw").string();
    WriteFile(path, c.bytes);
    std::unique_ptr<CRawTapeDrive> drive;
    EXPECT_EQ(CRawTapeDrive::Open(path, 0, drive), c.error);
    EXPECT_EQ(drive, nullptr);
  }
  // An "MDV:" line of anything else keeps its line for a later build.
  EXPECT_FALSE(drivers_.ApplySlotLine(1, "MDV:/nowhere/x.mdv"));
  EXPECT_EQ(drivers_.DescribeSlot(1), "MDV:/nowhere/x.mdv");
}

}  // namespace
}  // namespace tarvel

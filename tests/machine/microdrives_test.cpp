// The microdrives behind the ZX8302: what each slot's medium is to the chip, the selection that
// starts and stops a raw tape, and the tape answering the chip's registers in processor time.
#include "machine/microdrives.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "filesys/native_drivers.h"
#include "filesys/media/raw_tape_drive.h"
#include "machine/chips/chip_fakes.h"

namespace tarvel::test {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kPos = mdvraw::kCyclesPerPosition;

// Any drive served natively, or an image whose sectors the ROM's driver reads.
class NativeDrive : public CDrive {
 public:
  explicit NativeDrive(bool romDriver = false) : CDrive(DriveKind::HostDirectory, 0), romDriver_(romDriver) {}
  bool ServedByRomDriver() override { return romDriver_; }
  int32_t OpenFile(IDriveContext&, uint32_t, bool, bool, bool, bool) override { return 0; }
  int32_t DeleteFile(IDriveContext&, uint32_t) override { return 0; }
  int32_t OpenDirectory(IDriveContext&, uint32_t) override { return 0; }
  int32_t Format(IDriveContext&, MediumEntry&, uint32_t&, uint32_t&) override { return 0; }
  std::string GetDescription() override { return "native"; }

 private:
  bool romDriver_;
};

class MicrodrivesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.SetDefaults();
    // mkdtemp rewrites the XXXXXX in place, hence pattern.data(); a null return stops the test
    // before any path built from the folder is used.
    std::string pattern = (fs::temp_directory_path() / "tarvel-mdv-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    tapePath_ = (folder_ / "tape.mdvraw").string();
    const std::vector<uint8_t> image = CreateRawTapeImage(2);
    // The ofstream is a temporary, so it is flushed and closed at the end of this statement,
    // before MountRawTape opens the file.
    std::ofstream(tapePath_, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                     static_cast<std::streamsize>(image.size()));
    // Driver slots count from 0 while SlotKind and Selected count drives from 1: slot 0 here is
    // drive 1 and slot 1 is drive 2.
    ASSERT_TRUE(drivers_.MountDrive(0, std::make_unique<NativeDrive>()));
    ASSERT_EQ(MountRawTape(drivers_, 1, tapePath_), 0);
    // The listener is set before the chip exists, so every selection the chip makes is recorded as
    // (drive, holds a raw tape) for SelectionStartsTheTapeAndMovingOnStopsIt.
    drives_.SetSelectionListener([this](int drive, bool rawTape) { selections_.push_back({drive, rawTape}); });
    CZX8302::Wiring wiring;
    wiring.Cpu = &cpu_;
    wiring.Interrupts = &line_;
    wiring.Clock = &clock_;
    wiring.Machine = &machine_;
    wiring.Microdrives = &drives_;
    chip_ = std::make_unique<CZX8302>(wiring);
    chip_->Start();
  }
  void TearDown() override {
    // The chip is destroyed before the tape slot is unmounted, and remove_all takes an error_code
    // so a failed removal does not throw from TearDown.
    chip_.reset();
    drivers_.UnmountSlot(1);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // One clock pulse of the select chain: a 1 selects drive 1, a 0 moves the selection on.
  void Clock(bool select) {
    // Bit 0 carries select, a bool that converts to 0 or 1, in both writes; the first also sets
    // the clock bit, so the pair is one full pulse.
    chip_->WriteRegister(CZX8302::PC_MCTRL, static_cast<uint8_t>(CZX8302::MCTRL_CLOCK | select));
    chip_->WriteRegister(CZX8302::PC_MCTRL, static_cast<uint8_t>(select));
  }
  uint8_t Status() {
    uint8_t value = 0;
    chip_->ReadRegister(CZX8302::PC_IPCRD, value);
    // Reading makes the tape catch up with cpu_.cycles, which is why tests call Status() before
    // checking Position(); only the low four bits are returned.
    return value & 0x0F;
  }
  // Slot 1 is assumed to hold the raw tape drive mounted in SetUp.
  CRawTapeTransport& Tape() { return dynamic_cast<CRawTapeDrive*>(drivers_.Drive(1))->Transport(); }

  CConfig config_;
  // Members are built in declaration order: config_ before drivers_, and drivers_ and cpu_ before
  // drives_, which takes both.
  CNativeDrivers drivers_{config_};
  FakeCpu cpu_;
  FakeInterruptLine line_;
  FakeClock clock_;
  FakeMachine machine_;
  CMicrodrives drives_{drivers_, cpu_};
  std::unique_ptr<CZX8302> chip_;
  std::vector<std::pair<int, bool>> selections_;
  fs::path folder_;
  std::string tapePath_;
};

TEST_F(MicrodrivesTest, EachSlotIsWhatItHolds) {
  EXPECT_EQ(drives_.SlotKind(1), MicrodriveSlotKind::Other);
  EXPECT_EQ(drives_.SlotKind(2), MicrodriveSlotKind::RawTape);
  EXPECT_EQ(drives_.SlotKind(3), MicrodriveSlotKind::Empty);
  // Drive numbers outside one to eight, such as 0 and 9, read as Empty.
  EXPECT_EQ(drives_.SlotKind(0), MicrodriveSlotKind::Empty);
  EXPECT_EQ(drives_.SlotKind(9), MicrodriveSlotKind::Empty);
}

TEST_F(MicrodrivesTest, TimedSlicesEndAtTheTapesNextGap) {
  RawTape tape = Tape().Tape();
  ASSERT_EQ(FormatRawTape(tape, "GAPS", 10, 1), 0);
  // Slot 2 is drive 3; a drive served by the ROM's driver reads as RomImage, where drive 1's
  // native one reads as Other.
  ASSERT_TRUE(drivers_.MountDrive(2, std::make_unique<NativeDrive>(true)));
  EXPECT_EQ(drives_.SlotKind(3), MicrodriveSlotKind::RomImage);
  Clock(true);
  EXPECT_FALSE(drives_.BitLevelActive()) << "a natively served drive";
  Clock(false);
  ASSERT_TRUE(drives_.BitLevelActive());
  const uint64_t event = Tape().GapEventTime();
  cpu_.cycles = event - 1000;
  // The budget is the smaller of the asked cycles and the cycles left before the gap event: 1000
  // left caps 216000 at 1000, while 500 stays 500.
  EXPECT_EQ(drives_.TimedBudget(216000), 1000);
  EXPECT_EQ(drives_.TimedBudget(500), 500);
  cpu_.cycles = event - 5;
  // With only 5 cycles left the budget is raised to the minimum instead.
  EXPECT_EQ(drives_.TimedBudget(216000), CMicrodrives::kMinimumTimedCycles);
  // Writing: no gap event counts, the slice runs what it asked for.
  chip_->WriteRegister(CZX8302::PC_MCTRL, 0x0E);
  EXPECT_EQ(drives_.TimedBudget(216000), 216000);
  // The pulse moves the selection from drive 2 to drive 3, the ROM-driven image.
  Clock(false);
  ASSERT_TRUE(drives_.BitLevelActive()) << "an image served through the ROM's driver";
  EXPECT_EQ(drives_.TimedBudget(216000), CMicrodrives::kImageDriverCycles);
  // Drive 4 is empty, so bit-level work stops.
  Clock(false);
  EXPECT_FALSE(drives_.BitLevelActive());
}

TEST_F(MicrodrivesTest, SelectionStartsTheTapeAndMovingOnStopsIt) {
  cpu_.cycles = 1000;
  Clock(true);
  EXPECT_FALSE(drives_.BitLevelActive());
  Clock(false);
  EXPECT_EQ(drives_.Selected(), 2);
  EXPECT_TRUE(drives_.BitLevelActive());
  EXPECT_TRUE(Tape().Running());
  // A blank tape: a gap under the head, and its one gap event is due at once.
  EXPECT_EQ(Status() & CRawTapeTransport::kStatusGap, CRawTapeTransport::kStatusGap);
  EXPECT_EQ(drives_.CyclesToNextEvent(), std::optional<uint64_t>(0));
  // Forty positions' worth of cycles; the Status() read then brings the tape to position 40.
  cpu_.cycles += 40 * kPos;
  Status();
  EXPECT_EQ(Tape().Position(), 40u);
  Clock(false);  // drive 3: the tape stops where it is
  EXPECT_FALSE(Tape().Running());
  EXPECT_FALSE(drives_.BitLevelActive());
  // These 1000 positions pass while the tape is stopped and must not count.
  cpu_.cycles += 1000 * kPos;
  // From drive 3, five pulses reach drive 8 and the sixth gives 0, no drive selected.
  for (int k = 0; k < 6; ++k) Clock(false);  // off the end of the chain
  EXPECT_EQ(drives_.Selected(), 0);
  Clock(true);
  Clock(false);
  // Reselected, the tape runs on from 40, so five positions give 45, not 1045.
  cpu_.cycles += 5 * kPos;
  Status();
  EXPECT_EQ(Tape().Position(), 45u);
  // Eleven selections, with a raw tape only when drive 2 is selected.
  const std::vector<std::pair<int, bool>> expected = {{1, false}, {2, true}, {3, false}, {4, false}, {5, false},
                                                      {6, false}, {7, false}, {8, false}, {0, false}, {1, false},
                                                      {2, true}};
  EXPECT_EQ(selections_, expected);
}

TEST_F(MicrodrivesTest, ChipRegistersReachTheSelectedTape) {
  Clock(true);
  Clock(false);
  // Write a stream through the chip: microdrive transmit mode, write mode, bytes as the buffer
  // empties.
  chip_->WriteRegister(CZX8302::PC_TCTRL, CZX8302::MODE_MICRODRIVE << CZX8302::TCTRL_MODE_SHIFT);
  chip_->WriteRegister(CZX8302::PC_MCTRL, 0x0A);
  chip_->WriteRegister(CZX8302::PC_MCTRL, 0x0E);
  // The position where the written stream begins, used below to come round to it again.
  const uint32_t start = Tape().Position();
  const std::vector<uint8_t> stream = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0x5A, 0xA5};
  size_t next = 0;
  // A byte is written only when the transmit buffer is not full; 60 cycles per turn let the tape
  // move on meanwhile.
  while (next < stream.size()) {
    if ((Status() & CRawTapeTransport::kStatusTransmitFull) == 0) {
      chip_->WriteRegister(CZX8302::PC_TDATA, stream[next++]);
    }
    cpu_.cycles += 60;
  }
  // Four more positions pass before 0x0A leaves write mode.
  cpu_.cycles += 4 * kPos;
  chip_->WriteRegister(CZX8302::PC_MCTRL, 0x0A);
  // Round again to just before the stream, and read it back.
  cpu_.cycles += uint64_t{Tape().Tape().Length() - (Tape().Position() - start) - 4} * kPos;
  chip_->WriteRegister(CZX8302::PC_MCTRL, 0x02);
  std::vector<uint8_t> read;
  // The guard bounds the loop at 100000 turns if fewer than two bytes ever come.
  for (int guard = 0; read.size() < 2 && guard < 100000; ++guard) {
    if (Status() & CRawTapeTransport::kStatusDataReady) {
      uint8_t byte = 0;
      // The data register is picked by the parity of the tape position: PC_MDV on even, PC_MDV + 1
      // on odd.
      chip_->ReadRegister(CZX8302::PC_MDV + (Tape().Position() & 1), byte);
      read.push_back(byte);
    }
    cpu_.cycles += 60;
  }
  EXPECT_EQ(read, (std::vector<uint8_t>{0x5A, 0xA5}));
}

TEST_F(MicrodrivesTest, TapeMountedInTheSelectedDriveStartsWithTheFirstAccess) {
  drivers_.UnmountSlot(1);
  Clock(true);
  Clock(false);
  EXPECT_FALSE(drives_.BitLevelActive());
  // Mounting into the drive already selected makes it bit-level at once, but its motor waits for
  // the next access.
  ASSERT_EQ(MountRawTape(drivers_, 1, tapePath_), 0);
  EXPECT_TRUE(drives_.BitLevelActive());
  cpu_.cycles = 7 * kPos;
  EXPECT_FALSE(Tape().Running());
  Status();
  EXPECT_TRUE(Tape().Running());
  cpu_.cycles += 3 * kPos;
  Status();
  // Position counts from the first access at 7 positions' worth of cycles, so three more give 3,
  // not 10.
  EXPECT_EQ(Tape().Position(), 3u);
}

TEST_F(MicrodrivesTest, GapInterruptComesAtItsTimeOnceEnabled) {
  RawTape tape = Tape().Tape();
  ASSERT_EQ(FormatRawTape(tape, "GAPS", 10, 1), 0);
  Clock(true);
  Clock(false);
  // Masked: the gap waits, and holds no slice back meanwhile.
  const uint64_t first = Tape().GapEventTime();
  // The first gap is already 100 cycles overdue.
  cpu_.cycles = first + 100;
  chip_->TestGap();
  EXPECT_EQ(chip_->PendingInterrupts(), 0);
  EXPECT_EQ(Tape().GapEventTime(), first);
  // A masked gap leaves its event time in place and does not shorten the slice.
  EXPECT_EQ(drives_.TimedBudget(216000), 216000);
  chip_->WriteRegister(CZX8302::PC_INTR, CZX8302::MASK_GAP);
  chip_->TestGap();
  EXPECT_EQ(chip_->PendingInterrupts(), CZX8302::INTERRUPT_GAP);
  // The next gap at its own time.
  chip_->WriteRegister(CZX8302::PC_INTR, CZX8302::MASK_GAP | CZX8302::INTERRUPT_GAP);
  ASSERT_TRUE(drives_.CyclesToNextEvent());
  // One cycle short of the next gap raises nothing; the very next cycle raises it.
  cpu_.cycles += *drives_.CyclesToNextEvent() - 1;
  chip_->TestGap();
  EXPECT_EQ(chip_->PendingInterrupts(), 0);
  cpu_.cycles += 1;
  chip_->TestGap();
  EXPECT_EQ(chip_->PendingInterrupts(), CZX8302::INTERRUPT_GAP);
}

}  // namespace
}  // namespace tarvel::test

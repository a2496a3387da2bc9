// The ZX8302's registers (clock, interrupts, transmitter, microdrive selection) and the
// board's I/O map around them: the display and card registers, sound, SMSQ, the hardware
// extensions and the One Per Desk registers, all reached as the bus reaches them.
#include "machine/chips/zx8302.h"

#include <gtest/gtest.h>

#include <memory>

#include "machine/chips/chip_fakes.h"
#include "machine/ql_io_map.h"

namespace tarvel::test {
namespace {

// What the configuration fits around the chip.
struct Fitted {
  // Passed both to CZX8302::Options and to the board, so one flag changes the chip's own behaviour
  // (downward drive selection, link writes dropped) and also which registers the I/O map routes.
  bool opd = false;
  VideoCard videoCard = VideoCard::None;
  bool qsound = false;
};

// Every fake is a fixture member and the wiring is filled once in the constructor, so a test sets
// a fake's state (clock time, drive kinds, serial flags) before calling Chip() and each rebuilt
// chip sees those same fakes.
class ZX8302Test : public ::testing::Test {
 protected:
  ZX8302Test() {
    wiring_.Cpu = &cpu_;
    wiring_.Interrupts = &line_;
    wiring_.Clock = &clock_;
    wiring_.Machine = &machine_;
    wiring_.Ipc = &link_;
    wiring_.Serial = &serial_;
    wiring_.Microdrives = &drives_;
  }

  // A fresh chip in a fresh map of the board, every owner present.
  CZX8302& Chip(Fitted fitted = {}) {
    // Each call throws away the previous chip and OPD registers and builds new ones. What the
    // fakes hold at this moment is what Start sees, which is why the clock cases call Chip() after
    // setting the time and zone.
    chip_ = std::make_unique<CZX8302>(wiring_);
    chip_->Configure(CZX8302::Options{fitted.opd});
    chip_->Start();
    // Built even when no OPD is fitted; board.opd decides whether the map routes its addresses.
    opd_ = std::make_unique<COpdRegisters>(cpu_, &opdQueue_, &memory_);
    QlIoBoard board;
    board.opd = fitted.opd;
    board.videoCard = fitted.videoCard;
    board.qsound = fitted.qsound;
    board.zx8302 = chip_.get();
    board.display = &displayIo_;
    board.opdRegisters = opd_.get();
    board.sampleWindow = &sound_.window;
    board.qsoundRegisters = &sound_.qsoundRegisters;
    board.smsq = &smsq_;
    board.extensions = &extensions_;
    // io_ is not recreated between calls, so the routing is remapped here onto the new chip and
    // board.
    MapQlIo(io_, board);
    return *chip_;
  }

  uint8_t Read(uint32_t address) { return io_.IoReadByte(address); }
  void Write(uint32_t address, uint8_t value) { io_.IoWriteByte(address, value); }

  // Only needed for the long clock register. Each byte comes from its own IoReadByte call, in the
  // same high-to-low address order.
  uint32_t ReadLongFromBus(uint32_t address) {
    // The bus splits a long read into bytes, highest address first.
    uint32_t b3 = Read(address + 3), b2 = Read(address + 2);
    uint32_t b1 = Read(address + 1), b0 = Read(address);
    // Big-endian assembly: the byte at the lowest address is the most significant. With the 1970
    // case the four reads are 0x10, 0xED, 0x72, 0x80, giving 0x10ED7280.
    return (b0 << 24) | (b1 << 16) | (b2 << 8) | b3;
  }

  FakeCpu cpu_;
  FakeInterruptLine line_;
  FakeClock clock_;
  FakeMachine machine_;
  FakeLink link_;
  FakeSerial serial_;
  FakeMicrodrives drives_;
  FakeDisplay display_;
  FakeSound sound_;
  FakeExtensions extensions_;
  FakeSmsq smsq_;
  FakeOpdQueue opdQueue_;
  FakeMemory memory_;
  CDisplayIoRegisters displayIo_{&display_};
  CZX8302::Wiring wiring_;
  std::unique_ptr<CZX8302> chip_;
  std::unique_ptr<COpdRegisters> opd_;
  CIoMap io_;
};

// ---- real-time clock -------------------------------------------------------------------

TEST_F(ZX8302Test, ClockReadsSecondsSince1961InLocalTime) {
  // now is host seconds with 0 as the 1970 case, zone is seconds east of UTC, and expected is
  // 283996800 + now + zone. For the last case: 283996800 + 1000000000 - 18000 = 1283978800.
  struct Case {
    int64_t now;
    int32_t zone;
    uint32_t expected;
  } cases[] = {
      {0, 0, 283996800u},                        // 1970-01-01 00:00 UTC: 0x10ED7280
      {0, 3600, 283996800u + 3600},               // an hour east of UTC
      {0, 7200, 283996800u + 7200},               // summer time an hour further on
      {1000000000, -18000, 1283996800u - 18000},  // five hours west
  };
  for (const Case& c : cases) {
    clock_.now = c.now;
    clock_.zone = c.zone;
    // Rebuilt per case because the zone only enters the clock when a chip starts, as the test
    // further down shows.
    Chip();
    EXPECT_EQ(ReadLongFromBus(CZX8302::PC_CLOCK), c.expected) << c.now << " " << c.zone;
  }
  clock_.now = 0;
  clock_.zone = 0;
  Chip();
  // Reading byte by byte in rising address order gives the same big-endian layout that
  // ReadLongFromBus builds.
  EXPECT_EQ(Read(0x18000), 0x10);
  EXPECT_EQ(Read(0x18001), 0xED);
  EXPECT_EQ(Read(0x18002), 0x72);
  EXPECT_EQ(Read(0x18003), 0x80);
}

TEST_F(ZX8302Test, ClockFollowsHostTimeAndIgnoresRegisterWrites) {
  CZX8302& chip = Chip();
  uint32_t before = chip.ReadClock();
  // Neither write changes ReadClock; only SetClock and AdjustClock move it.
  Write(0x18000, 0x55);
  Write(0x18001, 0x55);
  EXPECT_EQ(chip.ReadClock(), before);
  // The chip reports host time plus an offset, so 61 host seconds advance the register by exactly
  // 61.
  clock_.now += 61;
  EXPECT_EQ(ReadLongFromBus(CZX8302::PC_CLOCK), before + 61);
}

TEST_F(ZX8302Test, ClockTrapsSetAndAdjustTheOffset) {
  clock_.now = 1700000000;
  CZX8302& chip = Chip();
  // SetClock fixes the value at the current host time. Later reads add the host seconds since
  // then: 10 seconds on, 0x12345678 + 10 = 0x12345682.
  chip.SetClock(0x12345678);
  EXPECT_EQ(chip.ReadClock(), 0x12345678u);
  EXPECT_EQ(ReadLongFromBus(CZX8302::PC_CLOCK), 0x12345678u);
  clock_.now += 10;
  EXPECT_EQ(chip.ReadClock(), 0x12345682u);
  EXPECT_EQ(chip.AdjustClock(0), 0x12345682u);
  // AdjustClock adds signed seconds to the running value and returns the result: 0x12345682 + 100
  // (0x64) = 0x123456E6, then minus 0x100 gives 0x123455E6.
  EXPECT_EQ(chip.AdjustClock(100), 0x123456E6u);
  EXPECT_EQ(chip.AdjustClock(-0x100), 0x123455E6u);
  // Setting a time far from the host's wraps like the QL's 32-bit counter.
  chip.SetClock(0xFFFFFFF0u);
  EXPECT_EQ(chip.ReadClock(), 0xFFFFFFF0u);
  clock_.now += 0x20;
  // 0xFFFFFFF0 + 0x20 = 0x100000010, and the 32-bit result keeps 0x10.
  EXPECT_EQ(chip.ReadClock(), 0x10u);
}

TEST_F(ZX8302Test, ClockOffsetIsTakenFromTheTimeZoneOnlyOnce) {
  clock_.zone = 3600;
  chip_ = std::make_unique<CZX8302>(wiring_);
  chip_->Start();
  // Replaces the offset derived from the 3600-second zone, and it is this set value that must
  // survive the Stop and Start that follow.
  chip_->SetClock(1000);
  chip_->Stop();
  clock_.zone = 0;  // the host's zone changes; a new session keeps the set clock
  chip_->Start();
  EXPECT_EQ(chip_->ReadClock(), 1000u);
}

// ---- interrupts ------------------------------------------------------------------------

TEST_F(ZX8302Test, InterruptSourcesHonourTheirMaskBits) {
  // mask is written to PC_INTR, source is raised, and pending is what PC_INTR then reads back. The
  // rows show 0x20 enabling the gap (0x01), 0x40 the interface (0x02) and 0x80 the transmitter
  // (0x04). The other two enable bits do not admit a source.
  struct Case {
    uint8_t mask;
    uint8_t source;
    uint8_t pending;
  } cases[] = {
      {0x00, CZX8302::INTERRUPT_FRAME, 0x08},     // frame cannot be masked
      {0x00, CZX8302::INTERRUPT_EXTERNAL, 0x10},  // nor external
      {0x00, CZX8302::INTERRUPT_GAP, 0x00},
      {0x20, CZX8302::INTERRUPT_GAP, 0x01},
      {0xC0, CZX8302::INTERRUPT_GAP, 0x00},
      {0x00, CZX8302::INTERRUPT_INTERFACE, 0x00},
      {0x40, CZX8302::INTERRUPT_INTERFACE, 0x02},
      {0x60, CZX8302::INTERRUPT_TRANSMIT, 0x00},
      {0x80, CZX8302::INTERRUPT_TRANSMIT, 0x04},
  };
  for (const Case& c : cases) {
    // Cleared per case so the level checked below belongs to this case alone.
    line_ = FakeInterruptLine{};
    CZX8302& chip = Chip();
    Write(CZX8302::PC_INTR, c.mask);
    chip.RaiseInterrupt(c.source);
    EXPECT_EQ(Read(CZX8302::PC_INTR), c.pending) << int(c.mask) << " " << int(c.source);
    // Any pending bit presents level 2 on the line; none leaves it at 0.
    EXPECT_EQ(line_.level, c.pending ? 2 : 0);
  }
}

TEST_F(ZX8302Test, WritingTheInterruptRegisterClearsOnlyTheBitsWritten) {
  CZX8302& chip = Chip();
  Write(CZX8302::PC_INTR, 0xE0);  // enable gap, interface and transmit
  chip.RaiseInterrupt(CZX8302::INTERRUPT_FRAME);
  chip.RaiseInterrupt(CZX8302::INTERRUPT_GAP);
  // 0x09 is frame (0x08) plus gap (0x01).
  EXPECT_EQ(chip.PendingInterrupts(), 0x09);
  EXPECT_EQ(line_.level, 2);

  // Writing 0 clears nothing but disables the maskable sources.
  Write(CZX8302::PC_INTR, 0x00);
  EXPECT_EQ(chip.PendingInterrupts(), 0x09);
  EXPECT_EQ(line_.level, 2);
  chip.RaiseInterrupt(CZX8302::INTERRUPT_TRANSMIT);
  // A source raised while disabled is not latched at all, not just hidden.
  EXPECT_EQ(chip.PendingInterrupts(), 0x09);

  // Acknowledging the frame leaves the gap pending and the level presented.
  int releases = line_.releases;
  // A written bit that is pending is cleared. This write also carries no enable bits, yet the gap
  // stays pending.
  Write(CZX8302::PC_INTR, CZX8302::INTERRUPT_FRAME);
  EXPECT_EQ(chip.PendingInterrupts(), 0x01);
  EXPECT_EQ(line_.level, 2);
  // The line is not released while any source remains pending.
  EXPECT_EQ(line_.releases, releases);

  Write(CZX8302::PC_INTR, 0xFF);
  EXPECT_EQ(chip.PendingInterrupts(), 0x00);
  EXPECT_EQ(line_.level, 0);
  // InterruptMask reads back the whole byte last written, acknowledge bits included.
  EXPECT_EQ(chip.InterruptMask(), 0xFF);
}

TEST_F(ZX8302Test, FrameEventBringsTheGapOfAnImageServedThroughTheRom) {
  drives_.kinds[1] = MicrodriveSlotKind::RomImage;
  CZX8302& chip = Chip();
  // Selection is a shift register. Bit 0 of this register is the data and bit 1 the clock, and a
  // 1-to-0 change of bit 1 shifts bit 0 in. So 3 then 1 loads a one, selecting drive 1.
  Write(CZX8302::PC_MCTRL, 3);
  Write(CZX8302::PC_MCTRL, 1);  // select drive 1
  chip.FrameEvent();
  EXPECT_EQ(chip.PendingInterrupts(), CZX8302::INTERRUPT_FRAME);  // gaps not enabled
  Write(CZX8302::PC_INTR, 0xFF);
  // 0xFF first clears the pending frame, then MASK_GAP alone enables gaps for the next frame
  // event.
  Write(CZX8302::PC_INTR, CZX8302::MASK_GAP);
  chip.FrameEvent();
  EXPECT_EQ(chip.PendingInterrupts(), CZX8302::INTERRUPT_FRAME | CZX8302::INTERRUPT_GAP);
}

TEST_F(ZX8302Test, RawTapeGapIsRaisedOnlyWhenEnabledAndUnderTheHead) {
  drives_.kinds[1] = MicrodriveSlotKind::RawTape;
  CZX8302& chip = Chip();
  Write(CZX8302::PC_MCTRL, 3);
  Write(CZX8302::PC_MCTRL, 1);
  drives_.gap = true;
  chip.TestGap();
  EXPECT_EQ(chip.PendingInterrupts(), 0);
  Write(CZX8302::PC_INTR, CZX8302::MASK_GAP);
  drives_.gap = false;
  // Gaps are enabled but none is under the head: still nothing raised.
  chip.TestGap();
  EXPECT_EQ(chip.PendingInterrupts(), 0);
  drives_.gap = true;
  chip.TestGap();
  EXPECT_EQ(chip.PendingInterrupts(), CZX8302::INTERRUPT_GAP);
}

// ---- transmitter -----------------------------------------------------------------------

TEST_F(ZX8302Test, TransmitDataGoesToTheSelectedSerialPortAndTimesOut) {
  serial_.configured[2] = true;
  CZX8302& chip = Chip();
  // The baud code before any write to PC_TCTRL.
  EXPECT_EQ(chip.BaudCode(), 1);
  Write(CZX8302::PC_TCTRL, 0x08 | 2);  // port 2 at 4800 baud
  EXPECT_EQ(chip.TransmitMode(), CZX8302::MODE_SERIAL2);
  Write(CZX8302::PC_INTR, CZX8302::MASK_TRANSMIT);
  cpu_.cycles = 1000;
  Write(CZX8302::PC_TDATA, 'A');
  ASSERT_EQ(serial_.sent.size(), 1u);
  EXPECT_EQ(serial_.sent[0], std::make_pair(2, uint8_t('A')));
  EXPECT_EQ(serial_.openedBaud[2], 2);
  EXPECT_TRUE(chip.TransmitBusy());

  // A byte at 4800 baud lasts 7500000 / 4800 = 1562 cycles from the write at 1000. One cycle short
  // of 2562 it is still busy, and at 2562 it ends and raises the transmit source enabled earlier.
  cpu_.cycles = 1000 + 7500000 / 4800 - 1;
  chip.TestTransmitter();
  EXPECT_TRUE(chip.TransmitBusy());
  EXPECT_EQ(chip.PendingInterrupts(), 0);
  cpu_.cycles += 1;
  chip.TestTransmitter();
  EXPECT_FALSE(chip.TransmitBusy());
  EXPECT_EQ(chip.PendingInterrupts(), CZX8302::INTERRUPT_TRANSMIT);
}

TEST_F(ZX8302Test, TransmitterRunsEvenWhenThePortCannotBeOpened) {
  serial_.configured[1] = true;
  serial_.openFails = true;
  CZX8302& chip = Chip();
  // The byte still occupies the transmitter for its full time, though the host port never receives
  // it.
  Write(CZX8302::PC_TDATA, 'x');
  EXPECT_TRUE(serial_.sent.empty());
  EXPECT_TRUE(chip.TransmitBusy());
}

TEST_F(ZX8302Test, RecognisedRomsOwnSerialCodeDoesNotReachTheHostPort) {
  serial_.configured[1] = true;
  cpu_.pc = 0x2C00;  // inside a recognised ROM: its serial output goes through native drivers
  CZX8302& chip = Chip();
  Write(CZX8302::PC_TDATA, 'x');
  EXPECT_TRUE(serial_.sent.empty());
  // Such a write is neither sent nor timed.
  EXPECT_FALSE(chip.TransmitBusy());
  machine_.romNonStandard = true;  // an unrecognised ROM drives the transmitter itself
  Write(CZX8302::PC_TDATA, 'y');
  ASSERT_EQ(serial_.sent.size(), 1u);
  EXPECT_EQ(serial_.sent[0].second, 'y');
}

TEST_F(ZX8302Test, MicrodriveModeSendsTransmitDataToARawTape) {
  drives_.kinds[1] = MicrodriveSlotKind::RawTape;
  Chip();
  Write(CZX8302::PC_MCTRL, 3);
  Write(CZX8302::PC_MCTRL, 1);
  // Selects microdrive mode, so the following data byte goes to the selected raw tape instead of a
  // serial port.
  Write(CZX8302::PC_TCTRL, 0x10);
  Write(CZX8302::PC_TDATA, 0x5A);
  ASSERT_EQ(drives_.data.size(), 1u);
  EXPECT_EQ(drives_.data[0], std::make_pair(1, uint8_t(0x5A)));
  EXPECT_EQ(Read(CZX8302::PC_MDV), 0x10);
  EXPECT_EQ(Read(CZX8302::PC_MDV + 1), 0x11);
}

// ---- microdrive selection and status ----------------------------------------------------

TEST_F(ZX8302Test, SelectShiftRegisterWalksAlongTheDrives) {
  CZX8302& chip = Chip();
  Write(CZX8302::PC_MCTRL, 3);
  EXPECT_EQ(chip.SelectedDrive(), 0);  // nothing happens on the rising edge
  Write(CZX8302::PC_MCTRL, 1);
  EXPECT_EQ(chip.SelectedDrive(), 1);
  // Each 2-then-0 pair shifts a zero in, moving the single one to the next drive. After drive 8 it
  // leaves the register and selection stays 0, and every shift is logged even when the drive
  // repeats.
  for (int drive = 2; drive <= 8; ++drive) {
    Write(CZX8302::PC_MCTRL, 2);
    Write(CZX8302::PC_MCTRL, 0);
    EXPECT_EQ(chip.SelectedDrive(), drive);
  }
  Write(CZX8302::PC_MCTRL, 2);
  Write(CZX8302::PC_MCTRL, 0);
  EXPECT_EQ(chip.SelectedDrive(), 0);  // shifted off the end
  Write(CZX8302::PC_MCTRL, 2);
  Write(CZX8302::PC_MCTRL, 0);
  EXPECT_EQ(chip.SelectedDrive(), 0);
  EXPECT_EQ(drives_.selections, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 0, 0}));
}

TEST_F(ZX8302Test, OnePerDeskSelectsDownwardsFromDriveTwo) {
  Fitted opd;
  opd.opd = true;
  CZX8302& chip = Chip(opd);
  Write(CZX8302::PC_MCTRL, 3);
  // With an OPD fitted the first select gives 2 and each shift moves down one.
  Write(CZX8302::PC_MCTRL, 1);
  EXPECT_EQ(chip.SelectedDrive(), 2);
  Write(CZX8302::PC_MCTRL, 2);
  Write(CZX8302::PC_MCTRL, 0);
  EXPECT_EQ(chip.SelectedDrive(), 1);
  Write(CZX8302::PC_MCTRL, 2);
  Write(CZX8302::PC_MCTRL, 0);
  EXPECT_EQ(chip.SelectedDrive(), 0);
}

// PC_IPCRD mixes the link's status, serial handshake and drive bits. Here link_.status supplies
// the top bits, the serial state gives 0x10, and the selected drive adds its own bits.
TEST_F(ZX8302Test, StatusRegisterCombinesIpcDriveAndSerialBits) {
  drives_.kinds[1] = MicrodriveSlotKind::Other;
  drives_.kinds[2] = MicrodriveSlotKind::RawTape;
  drives_.status = 0xFF;
  serial_.open[1] = serial_.held[1] = true;
  serial_.open[2] = true;
  link_.status = 0x80;
  Chip();
  EXPECT_EQ(Read(CZX8302::PC_IPCRD), 0x80 | 0x10);  // no drive selected
  Write(CZX8302::PC_MCTRL, 3);
  Write(CZX8302::PC_MCTRL, 1);
  // A natively served drive toggles bit 2 on every read.
  EXPECT_EQ(Read(CZX8302::PC_IPCRD), 0x90);
  EXPECT_EQ(Read(CZX8302::PC_IPCRD), 0x94);
  EXPECT_EQ(Read(CZX8302::PC_IPCRD), 0x90);
  Write(CZX8302::PC_MCTRL, 2);
  Write(CZX8302::PC_MCTRL, 0);
  link_.status = 0x40;
  // For a raw tape the low four bits come from the fake's status (0xFF gives 0x0F).
  EXPECT_EQ(Read(CZX8302::PC_IPCRD), 0x40 | 0x10 | 0x0F);  // raw tape's own bits
  // The ROM's own code does not see the serial handshake of a recognised ROM.
  cpu_.pc = 0x1000;
  // With pc inside the ROM the 0x10 serial bit drops out while the other bits stay.
  EXPECT_EQ(Read(CZX8302::PC_IPCRD), 0x40 | 0x0F);
}

TEST_F(ZX8302Test, LinkWritesReachTheIpcWithTheCycleTime) {
  Chip();
  cpu_.cycles = 12345;
  Write(CZX8302::PC_IPCWR, 0x0E);
  ASSERT_EQ(link_.writes.size(), 1u);
  EXPECT_EQ(link_.writes[0], std::make_pair(uint8_t(0x0E), uint64_t(12345)));
  Fitted opd;
  opd.opd = true;
  Chip(opd);
  // Dropped without reaching the link, so the count stays at the one write made earlier.
  Write(CZX8302::PC_IPCWR, 0x0E);  // the OPD has no IPC
  EXPECT_EQ(link_.writes.size(), 1u);
}

// ---- registers passed on ---------------------------------------------------------------

TEST_F(ZX8302Test, DisplayAndCardRegistersReachTheirOwners) {
  Chip();
  Write(CDisplayIoRegisters::MC_STAT, 0x08);
  Write(CDisplayIoRegisters::AURORA_MODE, 1);  // no Aurora: an extension's address
  Write(CDisplayIoRegisters::Q60_MODE, 2);
  // Only the status register reaches the display. With no card fitted, the two mode writes go to
  // the extensions and the Aurora mode reads back 0.
  EXPECT_EQ(display_.log, (std::vector<std::string>{"control 8"}));
  EXPECT_EQ(extensions_.writes.size(), 2u);
  EXPECT_EQ(Read(CDisplayIoRegisters::AURORA_MODE), 0);

  Fitted aurora;
  aurora.videoCard = VideoCard::Aurora;
  Chip(aurora);
  Write(CDisplayIoRegisters::AURORA_MODE, 5);
  EXPECT_EQ(Read(CDisplayIoRegisters::AURORA_MODE), 0x11);

  Fitted q60;
  q60.videoCard = VideoCard::Q60;
  Chip(q60);
  Write(CDisplayIoRegisters::Q60_MODE, 7);
  // The display log accumulates across Chip() calls because display_ outlives each rebuilt chip.
  EXPECT_EQ(display_.log, (std::vector<std::string>{"control 8", "aurora 5", "q60 7"}));
}

TEST_F(ZX8302Test, SoundRegistersAndSampleWindow) {
  Fitted qsound;
  qsound.qsound = true;
  Chip(qsound);
  // The first and last addresses of the QSound range both reach the fitted registers.
  Write(0xC0001, 0x44);
  Write(0xDFFFF, 0x45);
  EXPECT_EQ(sound_.qsound.size(), 2u);
  Write(0x18100, 1);  // window closed: an extension gets it
  EXPECT_TRUE(sound_.samples.empty());
  sound_.windowOpen = true;
  Write(0x18101, 2);
  ASSERT_EQ(sound_.samples.size(), 1u);
  EXPECT_EQ(sound_.samples[0].first, 0x18101u);

  // Without QSound the write goes elsewhere, so sound_ (kept across Chip() calls) still holds two
  // entries.
  Chip();
  Write(0xC0001, 0x44);  // no QSound fitted
  EXPECT_EQ(sound_.qsound.size(), 2u);
}

TEST_F(ZX8302Test, UnclaimedAddressesGoToExtensionsThenSmsq) {
  extensions_.claimed[0x18100] = 0x77;
  Chip();
  EXPECT_EQ(Read(0x18100), 0x77);
  // An address no extension claims reads 0.
  EXPECT_EQ(Read(0x18101), 0);
  EXPECT_EQ(Read(0x1C042), 0);
  smsq_.active = true;
  EXPECT_EQ(Read(0x1C042), 0x42);
  Write(0x1C010, 9);
  EXPECT_EQ(smsq_.writes.size(), 1u);
  EXPECT_EQ(Read(0x18100), 0x77);  // below the SMSQ area the extensions still answer
  // Unclaimed reads and writes raise no bus error.
  EXPECT_TRUE(cpu_.busErrors.empty());
}

// ---- One Per Desk ----------------------------------------------------------------------

TEST_F(ZX8302Test, OpdKeyboardReadyAndTransferHandshake) {
  Fitted opd;
  opd.opd = true;
  Chip(opd);
  // The ready value 2 holds for seventeen reads and then drops to 0.
  for (int i = 0; i < 17; ++i) EXPECT_EQ(Read(0x40000), 2) << i;
  EXPECT_EQ(Read(0x40000), 0);
  EXPECT_EQ(Read(0x40001), 0x7F);
  auto triple = [&] {
    return std::vector<int>{Read(0x42000), Read(0x42001), Read(0x42002)};
  };
  // The idle state of the transfer triple while nothing is queued.
  EXPECT_EQ(triple(), (std::vector<int>{5, 5, 2}));
  Write(0x42002, 3);  // acknowledgement with nothing queued: ignored
  opdQueue_.bytes = {0x07, 0xA5};  // row 7, new row value 0xA5
  EXPECT_EQ(Read(0x40000), 2);
  // Queued bytes put the triple into its transfer state, and only writing 3 to the third address
  // advances it.
  EXPECT_EQ(triple(), (std::vector<int>{0, 4, 3}));
  Write(0x42002, 2);  // only 3 acknowledges
  EXPECT_EQ(triple(), (std::vector<int>{0, 4, 3}));
  Write(0x42002, 3);
  // Each acknowledgement steps through the queued pair. After the third, the queue is empty and
  // the idle triple returns.
  EXPECT_EQ(triple(), (std::vector<int>{7, 0, 2}));
  Write(0x42002, 3);
  EXPECT_EQ(triple(), (std::vector<int>{5, 10, 2}));
  Write(0x42002, 3);
  EXPECT_TRUE(opdQueue_.bytes.empty());
  EXPECT_EQ(triple(), (std::vector<int>{5, 5, 2}));
  // Reset brings back the ready value even after it had dropped to 0.
  opd_->Reset();
  EXPECT_EQ(Read(0x40000), 2);
}

TEST_F(ZX8302Test, OpdPermanentRamIsWritableOnlyInSupervisorMode) {
  Fitted opd;
  opd.opd = true;
  Chip(opd);
  // 0x44000 to 0x447FF holds written bytes while the CPU is in supervisor mode.
  Write(0x44000, 0x12);
  Write(0x447FF, 0x34);
  EXPECT_EQ(Read(0x44000), 0x12);
  EXPECT_EQ(Read(0x447FF), 0x34);
  cpu_.supervisor = false;
  // In user mode the write is ignored silently, as the empty bus error list confirms.
  Write(0x44000, 0x99);
  EXPECT_EQ(Read(0x44000), 0x12);
  EXPECT_TRUE(cpu_.busErrors.empty());
  EXPECT_EQ(Read(0x44800), 0);
  EXPECT_EQ(Read(0x47FFF), 0);
  // Beyond 0x447FF reads return 0 and each one logs a bus error at its address.
  EXPECT_EQ(cpu_.busErrors, (std::vector<uint32_t>{0x44800, 0x47FFF}));
}

TEST_F(ZX8302Test, OpdSerialLineFollowsTheBitClock) {
  Fitted opd;
  opd.opd = true;
  Chip(opd);
  Write(CZX8302::PC_TCTRL, 0);  // 19200 baud: ((7500000 + 9600) / 19200) = 391 cycles
  cpu_.cycles = 0;
  Write(CZX8302::PC_TDATA, 0);
  // 7500000 / 19200 = 390 cycles after the write, the point from which the line's phase is
  // measured below.
  uint64_t start = cpu_.cycles + 7500000 / 19200;  // the byte's end time
  cpu_.cycles = start + 100;
  EXPECT_EQ(Read(CZX8302::PC_INTR) & 0x80, 0);
  cpu_.cycles = start + 195;
  // Bit 7 of PC_INTR follows the line. It is low 100 cycles in, high 195 cycles in and low again
  // one 391-cycle bit later plus 10.
  EXPECT_EQ(Read(CZX8302::PC_INTR) & 0x80, 0x80);
  cpu_.cycles = start + 391 + 10;
  EXPECT_EQ(Read(CZX8302::PC_INTR) & 0x80, 0);
  // Before the end time the phase runs on backwards without upsetting the modulo.
  cpu_.cycles = start - 10;
  EXPECT_EQ(Read(CZX8302::PC_INTR) & 0x80, 0x80);
  EXPECT_EQ(Read(CZX8302::PC_IPCRD) & 0x20, 0x20);  // always set on the OPD
}

}  // namespace
}  // namespace tarvel::test

// The memory map: limits and masks per configuration, page types, the order of I/O accesses,
// address errors, jumps beyond the memory top, read-modify-write on ROM and I/O pages, and
// display change tracking.
#include <utility>
#include <vector>

#include "cpu_fixture.h"

namespace tarvel::test {
namespace {

// Checks the emulated memory map through the CpuTest fixture: each test runs machine code or calls
// the bus helpers, then reads back the Bus fields, memory and the I/O accesses a recorder saw.
// RecordingIoBus logs every I/O byte read and write in the order the bus issues them. MemoryTest
// attaches it in SetUp and detaches it in TearDown. The one test that starts a new machine before
// relying on the recorder calls SetIoBus again after StartMachine.
class RecordingIoBus : public IIoBus {
 public:
  // Reads are logged with a zero second element so both logs share one pair type and can be
  // compared against a vector literal.
  std::vector<std::pair<uint32_t, int>> reads;
  std::vector<std::pair<uint32_t, int>> writes;
  // Returns the address's low byte. For example, ReadWord(0x18020) gets 0x20 as the high byte and
  // 0x21 as the low byte, giving 0x2021, and TAS on 0x18063 reads 0x63.
  uint8_t IoReadByte(uint32_t address) override {
    reads.emplace_back(address, 0);
    return static_cast<uint8_t>(address & 0xFF);
  }
  void IoWriteByte(uint32_t address, uint8_t value) override { writes.emplace_back(address, value); }
};

class MemoryTest : public CpuTest {
 protected:
  // The base setup runs first so the machine exists before the recorder is attached to it.
  void SetUp() override {
    CpuTest::SetUp();
    SetIoBus(&io_);
  }
  // Detaches the recorder before the base teardown so no bus state keeps pointing at io_ once this
  // fixture is destroyed.
  void TearDown() override {
    SetIoBus(nullptr);
    CpuTest::TearDown();
  }
  RecordingIoBus io_;
};

// Each case starts a machine and checks its RAM top, memory top and address mask. It also checks
// that the end-of-memory host-call word sits at the memory top and 10 bytes above it.
TEST_F(MemoryTest, LimitsAndMaskFollowTheLayout) {
  struct Case {
    MemoryLayout layout;
    uint32_t ramTop, memoryTop, mask;
  };
  // A default layout is the reference; each other layout changes one or two fields from it.
  MemoryLayout ql128;
  MemoryLayout ql640;
  ql640.ramKb = 640;
  MemoryLayout ql4m;
  ql4m.ramKb = 4096;
  MemoryLayout aurora;
  aurora.ramKb = 8192;
  aurora.videoCard = VideoCard::Aurora;
  MemoryLayout q60;
  q60.ramKb = 16384;
  q60.videoCard = VideoCard::Q60;
  MemoryLayout roms;
  roms.expansionRomsAtC0000 = true;
  MemoryLayout opd;
  opd.onePerDesk = true;
  const Case cases[] = {
      {ql128, 0x40000, 0x40000, 0xFFFFF},      {ql640, 0xC0000, 0xC0000, 0xFFFFF},
      {ql4m, 0x420000, 0x420000, 0xFFFFFF},    {aurora, 0x400000, 0x500000, 0xFFFFFF},
      {q60, 0x7C0000, 0x980000, 0xFFFFFF},     {roms, 0x40000, 0x100000, 0xFFFFF},
      {opd, 0x40000, 0x100000, 0xFFFFF},
  };
  for (const Case& c : cases) {
    StartMachine(c.layout);
    EXPECT_EQ(Bus.RamTop, c.ramTop);
    EXPECT_EQ(Bus.MemoryTop, c.memoryTop);
    EXPECT_EQ(Bus.AddressMask, c.mask);
    EXPECT_EQ(PeekWord(Bus.MemoryTop), kHostCallEndOfMemory);
    EXPECT_EQ(PeekWord(Bus.MemoryTop + 10), kHostCallEndOfMemory);
  }
}

// The first five checks use the fixture's own machine; each StartMachine below replaces the whole
// map.
TEST_F(MemoryTest, PageTypesOfEachMachine) {
  EXPECT_EQ(PageType(0x00000), kPageRom);
  EXPECT_EQ(PageType(0x18000), kPageIo);
  EXPECT_EQ(PageType(0x20000), kPageDisplayRam);
  EXPECT_EQ(PageType(0x28000), kPageRam);
  EXPECT_EQ(PageType(0x40000), kPageUnmapped);

  MemoryLayout layout;
  layout.qsound = true;
  StartMachine(layout);
  EXPECT_EQ(PageType(0xC0000), kPageWriteOnlyIo);

  layout = MemoryLayout{};
  layout.videoCard = VideoCard::Aurora;
  layout.ramKb = 4096;
  StartMachine(layout);
  EXPECT_EQ(PageType(0x4C0000), kPageRam);
  EXPECT_EQ(PageType(0x400000), kPageIo);

  layout = MemoryLayout{};
  layout.videoCard = VideoCard::Q60;
  StartMachine(layout);
  // Page 0 of a Q60 machine is ROM whose writes go to I/O, the page type the read-modify-write
  // test below relies on.
  EXPECT_EQ(PageType(0), kPageRomIoWrite);
  EXPECT_EQ(PageType(0x800000), kPageRam);

  layout = MemoryLayout{};
  layout.onePerDesk = true;
  StartMachine(layout);
  EXPECT_EQ(PageType(0x10000), kPageIo);
  EXPECT_EQ(PageType(0x40000), kPageIo);
}

// 0x40000 is unmapped and reads zero. 0x120000 masked with 0xFFFFF is 0x20000, so it reads the
// byte planted there.
TEST_F(MemoryTest, UnmappedReadsAreZeroAndTheMaskWrapsAround) {
  Bus.Base[0x20000] = 0x5A;
  EXPECT_EQ(ReadByte(0x40000), 0);
  EXPECT_EQ(ReadByte(0x120000), 0x5A);
}

// Reads are issued from the highest address down (0x18021 before 0x18020), while writes go out
// high byte first at ascending addresses: 0x12 to 0x18000 through 0x78 to 0x18003.
TEST_F(MemoryTest, IoWordsAndLongsGoOutByteByteInTheBusOrder) {
  EXPECT_EQ(ReadWord(0x18020), 0x2021u);
  ASSERT_EQ(io_.reads.size(), 2u);
  EXPECT_EQ(io_.reads[0].first, 0x18021u);
  EXPECT_EQ(io_.reads[1].first, 0x18020u);

  io_.reads.clear();
  ReadLong(0x18020);
  ASSERT_EQ(io_.reads.size(), 4u);
  EXPECT_EQ(io_.reads[0].first, 0x18023u);
  EXPECT_EQ(io_.reads[3].first, 0x18020u);

  WriteLong(0x18000, 0x12345678);
  const std::vector<std::pair<uint32_t, int>> expected = {{0x18000, 0x12}, {0x18001, 0x34}, {0x18002, 0x56}, {0x18003, 0x78}};
  EXPECT_EQ(io_.writes, expected);
}

// The store is dropped: the ROM word keeps 0x1122 and no exception vector is recorded.
TEST_F(MemoryTest, RomWritesAreIgnoredWithoutAnException) {
  Bus.Base[0] = 0x11;
  Bus.Base[1] = 0x22;
  Load({0x31C0, 0x0000});  // MOVE.W D0,$0000.W
  CpuState.D[0] = 0xFFFF;
  Step();
  EXPECT_EQ(PeekWord(0), 0x1122);
  EXPECT_EQ(LastExceptionVector(), 0);
}

// Without OddAccessAllowed the read faults and D0 keeps its old value. With it, the word at
// 0x20001 spans the planted bytes 0x34 and 0x56, giving 0x3456.
TEST_F(MemoryTest, OddWordReadRaisesTheAddressErrorUnlessAllowed) {
  Poke(0x20000, {0x1234, 0x5678});
  Load({0x3010});  // MOVE.W (A0),D0
  CpuState.A[0] = 0x20001;
  CpuState.D[0] = 0xAAAAAAAA;
  Step();
  EXPECT_EQ(LastExceptionVector(), kVectorAddressError);
  EXPECT_EQ(CpuState.D[0], 0xAAAAAAAAu);
  EXPECT_EQ(PeekWord(CpuState.A[7]), 0x1D);  // data read in supervisor mode
  EXPECT_EQ(PeekLong(CpuState.A[7] + 2), 0x20001u);
  EXPECT_EQ(PeekWord(CpuState.A[7] + 6), 0x3010);

  Load({0x3010});
  CpuState.OddAccessAllowed = true;
  Step();
  EXPECT_EQ(CpuState.D[0] & 0xFFFF, 0x3456u);
}

// A target above the 24-bit mask and the first unmapped address of the default machine both end
// with the PC at zero.
TEST_F(MemoryTest, JumpsBeyondTheMemoryTopContinueAtZero) {
  for (uint32_t target : {0x01000000u, 0x40000u}) {
    Load({0x4EF9, static_cast<uint16_t>(target >> 16), static_cast<uint16_t>(target)});  // JMP target
    Step();
    EXPECT_EQ(PcAddress(), 0u);
  }
}

// The MOVE.B afterwards shows that ordinary reads on the same loaded-ROM page still return the
// stored bytes.
TEST_F(MemoryTest, ReadModifyWriteOnLoadedRomComputesFromZero) {
  SetPageType(1, kPageRom | kPageLoadedRom);
  Bus.Base[0x8000] = 0x00;
  Bus.Base[0x8001] = 0x42;
  Load({0x4AF9, 0x0000, 0x8000});  // TAS $8000
  Step();
  EXPECT_TRUE(CpuState.Z);
  EXPECT_EQ(Bus.Base[0x8000], 0x00);
  Load({0x1039, 0x0000, 0x8001});  // MOVE.B $8001,D0
  Step();
  EXPECT_EQ(CpuState.D[0] & 0xFF, 0x42u);
}

// On RAM, 0x00 becomes 0x80 with Z set. On I/O, TAS makes exactly one read and one write, and the
// write-back is 0x63 | 0x80 = 0xE3.
TEST_F(MemoryTest, TasOnRamSetsBitSevenAndOnIoReadsThenWrites) {
  Bus.Base[0x30100] = 0x00;
  Load({0x4AF9, 0x0003, 0x0100});  // TAS $30100
  Step();
  EXPECT_TRUE(CpuState.Z);
  EXPECT_EQ(Bus.Base[0x30100], 0x80);

  Load({0x4AF9, 0x0001, 0x8063});  // TAS $18063 (I/O)
  Step();
  ASSERT_EQ(io_.reads.size(), 1u);
  ASSERT_EQ(io_.writes.size(), 1u);
  EXPECT_EQ(io_.writes[0], std::make_pair(0x18063u, 0x63 | 0x80));
}

// A read-modify-write on a write-only I/O page, or on a ROM page whose writes go to I/O, sends
// its write-back to the I/O emulation.
TEST_F(MemoryTest, ReadModifyWriteBackReachesWriteOnlyIo) {
  MemoryLayout layout;
  layout.qsound = true;
  StartMachine(layout);
  SetIoBus(&io_);
  // The write-back is 0x08, bit 3 set on a zero byte, not on the 0x04 the recorder would return
  // for this address.
  Load({0x08F9, 0x0003, 0x000C, 0x0004});  // BSET #3,$C0004
  Step();
  ASSERT_EQ(io_.writes.size(), 1u);
  EXPECT_EQ(io_.writes[0], std::make_pair(0xC0004u, 0x08));

  io_.writes.clear();
  // NOT.B reads the ROM byte 0x01 and sends 0xFE to I/O, while the ROM byte itself stays 0x01.
  SetPageType(0, kPageRomIoWrite);
  Bus.Base[0x100] = 0x01;
  Load({0x4639, 0x0000, 0x0100});  // NOT.B $100
  Step();
  ASSERT_EQ(io_.writes.size(), 1u);
  EXPECT_EQ(io_.writes[0], std::make_pair(0x100u, 0xFE));
  EXPECT_EQ(Bus.Base[0x100], 0x01);
}

// The first call clears any marks left from setup. A write at 0x21002 marks only the 4 KB block at
// 0x21000, and taking it clears the mark.
TEST_F(MemoryTest, DisplayWritesAreTrackedPerFourKilobytes) {
  TakeDisplayWritten(0x20000, 0x8000);
  EXPECT_FALSE(TakeDisplayWritten(0x20000, 0x8000));
  WriteWord(0x21002, 0xFFFF);
  EXPECT_FALSE(TakeDisplayWritten(0x20000, 0x1000));
  EXPECT_TRUE(TakeDisplayWritten(0x21000, 0x1000));
  EXPECT_FALSE(TakeDisplayWritten(0x21000, 0x1000));

  WriteLong(0x30000, 1);  // plain RAM is not tracked
  EXPECT_FALSE(TakeDisplayWritten(0x20000, 0x8000));

  // Four bytes from 0x23FFE cross a block boundary, so both the 0x23000 and 0x24000 blocks are
  // marked.
  MarkDisplayWritten(0x23FFE, 4);
  EXPECT_TRUE(TakeDisplayWritten(0x23000, 0x1000));
  EXPECT_TRUE(TakeDisplayWritten(0x24000, 0x1000));
  // Only surviving this call is checked here.
  MarkDisplayWritten(0xFFFFFFF0u, 0x100);  // clamped, never out of range
}

}  // namespace
}  // namespace tarvel::test

// The board's I/O map: every byte access reaches the register blocks registered over its
// address, in the order they were registered, until one answers; what nobody answers goes to
// the unclaimed handler. Ranges of every shape (one address, part of a 256-byte block, whole
// blocks, across block boundaries, overlapping) must land exactly where they were mapped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "machine/io_map.h"

namespace tarvel {
namespace {

// A register block that answers the addresses first..last with its own value, remembers every
// address it was asked about, and keeps the last byte written to it.
class FakeRegisters : public IIoRegisters {
 public:
  FakeRegisters(uint32_t first, uint32_t last, uint8_t value) : first_(first), last_(last), value_(value) {}
  bool ReadRegister(uint32_t address, uint8_t& value) override {
    asked.push_back(address);
    if (address < first_ || address > last_) return false;
    value = value_;
    return true;
  }
  bool WriteRegister(uint32_t address, uint8_t value) override {
    asked.push_back(address);
    if (address < first_ || address > last_) return false;
    written.push_back({address, value});
    return true;
  }
  struct Write {
    uint32_t address;
    uint8_t value;
    bool operator==(const Write&) const = default;
  };
  std::vector<uint32_t> asked;
  std::vector<Write> written;

 private:
  uint32_t first_, last_;
  uint8_t value_;
};

// Answers everything it is asked.
FakeRegisters Everything(uint8_t value) { return FakeRegisters(0, 0xFFFFFF, value); }

struct RangeCase {
  std::string name;
  uint32_t first, last;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class IoMapRangeTest : public ::testing::TestWithParam<RangeCase> {};

// Each address in and around the range reads the block's value exactly when it lies inside.
TEST_P(IoMapRangeTest, AccessesLandExactlyInTheMappedRange) {
  const RangeCase& c = GetParam();
  CIoMap map;
  FakeRegisters owner = Everything(0xA5);
  map.Map(c.first, c.last, owner);
  const uint32_t from = c.first >= 300 ? c.first - 300 : 0;
  const uint32_t to = std::min<uint32_t>(c.last + 300, 0xFFFFFF);
  for (uint32_t address = from; address <= to; ++address) {
    const bool inside = address >= c.first && address <= c.last;
    ASSERT_EQ(map.IoReadByte(address), inside ? 0xA5 : 0x00) << std::hex << address;
  }
  // Only the addresses inside reached the block.
  for (uint32_t address : owner.asked) ASSERT_TRUE(address >= c.first && address <= c.last) << std::hex << address;
  EXPECT_EQ(owner.asked.size(), static_cast<size_t>(std::min(c.last, to) - std::max(c.first, from) + 1));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, IoMapRangeTest,
    ::testing::Values(RangeCase{"OneAddress", 0x18063, 0x18063}, RangeCase{"PartOfABlock", 0x18020, 0x18023},
                      RangeCase{"WholeBlock", 0x18000, 0x180FF}, RangeCase{"ManyWholeBlocks", 0x40000, 0x47FFF},
                      RangeCase{"AcrossABlockBoundary", 0x180F0, 0x18110},
                      RangeCase{"WholeBlocksWithRaggedEnds", 0x1C0F8, 0x1C40F},
                      RangeCase{"TopOfTheAddressSpace", 0xFFFF00, 0xFFFFFF}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return info.param.name; });

// Blocks over the same address are asked in the order they were mapped; the first that answers
// wins and the rest are not asked.
TEST(IoMapTest, OverlappingBlocksAreAskedInOrderUntilOneAnswers) {
  CIoMap map;
  FakeRegisters first(0x18020, 0x18021, 0x11);   // answers only two of the addresses
  FakeRegisters second(0x18000, 0x180FF, 0x22);  // answers the whole block
  map.Map(0x18000, 0x180FF, first);
  map.Map(0x18000, 0x180FF, second);

  EXPECT_EQ(map.IoReadByte(0x18020), 0x11);
  EXPECT_TRUE(second.asked.empty()) << "the second block was asked although the first answered";
  EXPECT_EQ(map.IoReadByte(0x18022), 0x22);
  EXPECT_EQ(first.asked, (std::vector<uint32_t>{0x18020, 0x18022}));
  EXPECT_EQ(second.asked, (std::vector<uint32_t>{0x18022}));

  map.IoWriteByte(0x18021, 0x7E);
  map.IoWriteByte(0x18030, 0x7F);
  EXPECT_EQ(first.written, (std::vector<FakeRegisters::Write>{{0x18021, 0x7E}}));
  EXPECT_EQ(second.written, (std::vector<FakeRegisters::Write>{{0x18030, 0x7F}}));
  EXPECT_EQ(map.OwnersOf(0x18050), (std::vector<IIoRegisters*>{&first, &second}));
}

// A narrow block mapped after a wide one over part of a block keeps the wide one in front
// there, and leaves the rest of the block to the wide one alone.
TEST(IoMapTest, ANarrowRangeInsideAWideOneAddsAnOwnerOnlyWhereItWasMapped) {
  CIoMap map;
  FakeRegisters wide = Everything(0x01);
  FakeRegisters narrow = Everything(0x02);
  map.Map(0x40000, 0x47FFF, wide);
  map.Map(0x42000, 0x42002, narrow);
  EXPECT_EQ(map.OwnersOf(0x41FFF), (std::vector<IIoRegisters*>{&wide}));
  EXPECT_EQ(map.OwnersOf(0x42001), (std::vector<IIoRegisters*>{&wide, &narrow}));
  EXPECT_EQ(map.OwnersOf(0x42003), (std::vector<IIoRegisters*>{&wide}));
  EXPECT_EQ(map.OwnersOf(0x48000), (std::vector<IIoRegisters*>{}));
}

// What no block answers goes to the unclaimed handler; without one, reads give 0 and writes
// are dropped.
TEST(IoMapTest, WhatNobodyAnswersGoesToTheUnclaimedHandler) {
  CIoMap map;
  FakeRegisters chip(0x18000, 0x18003, 0x33);
  map.Map(0x18000, 0x180FF, chip);  // mapped wider than it answers
  EXPECT_EQ(map.IoReadByte(0x18010), 0x00);
  map.IoWriteByte(0x18010, 0x44);  // nobody takes it, nothing breaks

  FakeRegisters plugIn = Everything(0x99);
  map.SetUnclaimed(&plugIn);
  EXPECT_EQ(map.IoReadByte(0x18001), 0x33) << "an answered address never reaches the plug-in";
  EXPECT_EQ(map.IoReadByte(0x18010), 0x99) << "declined by its block";
  EXPECT_EQ(map.IoReadByte(0x1C000), 0x99) << "mapped by nobody";
  map.IoWriteByte(0x1C000, 0x55);
  EXPECT_EQ(plugIn.written, (std::vector<FakeRegisters::Write>{{0x1C000, 0x55}}));
  EXPECT_EQ(plugIn.asked, (std::vector<uint32_t>{0x18010, 0x1C000, 0x1C000}));
}

// One block mapped twice over an address is asked once; Clear forgets every range but keeps
// the unclaimed handler.
TEST(IoMapTest, MappingTwiceAsksOnceAndClearForgetsTheRanges) {
  CIoMap map;
  FakeRegisters chip(0x18000, 0x18000, 0x10);
  map.Map(0x18000, 0x18003, chip);
  map.Map(0x18000, 0x180FF, chip);
  EXPECT_EQ(map.OwnersOf(0x18000), (std::vector<IIoRegisters*>{&chip}));
  map.IoReadByte(0x18002);  // declined
  EXPECT_EQ(chip.asked, (std::vector<uint32_t>{0x18002}));

  FakeRegisters plugIn = Everything(0x77);
  map.SetUnclaimed(&plugIn);
  map.Clear();
  EXPECT_EQ(map.OwnersOf(0x18000), (std::vector<IIoRegisters*>{}));
  EXPECT_EQ(map.IoReadByte(0x18000), 0x77);
  EXPECT_EQ(chip.asked.size(), 1u) << "a cleared map still asked the chip";
}

}  // namespace
}  // namespace tarvel

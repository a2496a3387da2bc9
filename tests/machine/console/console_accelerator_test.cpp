// The accelerated console's answers where the screen alone does not tell: error codes, the
// channel checks of the TRAP #3 hand-over, the console hook with a frozen screen, strings that
// run past the end of RAM and the display-mode call. The JS ROM boots to SuperBASIC's prompt;
// each case then executes one TRAP #3 (or TRAP #1) from RAM and looks at the registers and
// memory it left.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "common/rom_boot_fixture.h"
#include "cpu/exceptions.h"
#include "cpu/memory.h"
#include "cpu/run_loop.h"
#include "machine/console/console_screen.h"
#include "machine/rom/rom_patch.h"
#include "support/byte_order.h"

namespace tarvel {
namespace {

using test::DriveRomTest;
namespace fs = std::filesystem;

class ConsoleTrapTest : public DriveRomTest {
 protected:
  void SetUp() override {
    DriveRomTest::SetUp();
    rom_ = test::SharedPath("roms/js.rom");
    if (!fs::exists(rom_)) GTEST_SKIP() << "missing " << rom_;
    config_.MainRom.Set(rom_.c_str(), true);
    config_.BackRom.Set("", false);
    ql_ = std::make_unique<CQlMachine>(config_);
    ASSERT_EQ(ql_->Start(), 0);
    for (int frame = 0; frame < 300 && ql_->RunFrame(); ++frame) {
      if (ql_->Stats().firstInputWaitFrame != 0) break;
    }
    ASSERT_NE(ql_->Stats().firstInputWaitFrame, 0u);
    sys_ = SystemVariableBase();
    // Channel #1 (SuperBASIC's main window) and its block.
    const uint32_t table = Long(sys_ + 0x78);
    block_ = Long(table + 4);
    channel_ = (uint32_t{Word(block_ + 0x10)} << 16) | 1;
    site_ = Bus.RamTop - 0x400;
    // The cursor at the window's origin, no newline pending.
    StoreBig32(Bus.Base + block_ + 0x22, 0);
    Bus.Base[block_ + 0x48] = 0;
  }
  void TearDown() override {
    if (ql_) ql_->Stop();
    ql_.reset();
    DriveRomTest::TearDown();
  }

  static uint32_t Long(uint32_t a) { return LoadBig32(Bus.Base + a); }
  static uint16_t Word(uint32_t a) { return LoadBig16(Bus.Base + a); }

  // Executes TRAP #n at a RAM site; true when it was completed natively (PC just after it).
  bool Trap(int n, uint32_t d0) {
    StoreBig16(Bus.Base + site_, static_cast<uint16_t>(0x4E40 | n));
    SetPcAddress(site_);
    CpuState.D[0] = d0;
    FetchAndExecute();
    return PcAddress() == site_ + 2;
  }
  bool ConsoleTrap(uint32_t d0, uint32_t d1, uint32_t d2, uint32_t a1, uint32_t a0 = 0xFFFFFFFF) {
    CpuState.D[1] = d1;
    CpuState.D[2] = d2;
    CpuState.D[3] = 0xFFFF;
    CpuState.A[0] = a0 == 0xFFFFFFFF ? channel_ : a0;
    CpuState.A[1] = a1;
    return Trap(3, d0);
  }
  std::vector<uint8_t> Screen() const { return {Bus.Base + 0x20000, Bus.Base + 0x28000}; }

  fs::path rom_;
  std::unique_ptr<CQlMachine> ql_;
  uint32_t sys_ = 0, block_ = 0, channel_ = 0, site_ = 0;
};

TEST_F(ConsoleTrapTest, ChannelsThatAreNotOpenConsolesGoToQdos) {
  // A wrong tag, a channel number past the highest in use, and a table entry pointing out of RAM.
  const uint32_t cases[] = {channel_ ^ 0x10000, (channel_ & 0xFFFF0000) | 60};
  for (uint32_t id : cases) {
    EXPECT_FALSE(ql_->Console().ChannelAccelerated(id)) << std::hex << id;
    EXPECT_FALSE(ConsoleTrap(0x05, 'x', 0, 0, id)) << std::hex << id;
  }
  const uint32_t entry = Long(sys_ + 0x78) + 4;
  StoreBig32(Bus.Base + entry, Bus.RamTop - 0x20);
  EXPECT_FALSE(ql_->Console().ChannelAccelerated(channel_));
  StoreBig32(Bus.Base + entry, block_);
  EXPECT_TRUE(ql_->Console().ChannelAccelerated(channel_));
}

TEST_F(ConsoleTrapTest, OperationsNotServedGoToQdosUnchanged) {
  // SD.CURE (0x0E) and IO.FLINE (2) are the ROM's.
  const uint64_t before = ql_->Console().Served();
  EXPECT_FALSE(ConsoleTrap(0x0E, 0, 0, 0));
  EXPECT_EQ(ql_->Console().Served(), before);
}

TEST_F(ConsoleTrapTest, BlocksAndBordersThatDoNotFitAreOutOfRange) {
  const std::vector<uint8_t> screen = Screen();
  const uint32_t rect = site_ + 0x20;
  const int16_t width = static_cast<int16_t>(Word(block_ + 0x1C));
  const uint16_t block[4] = {20, 10, static_cast<uint16_t>(width - 10), 0};  // sticks out to the right
  for (int i = 0; i < 4; ++i) StoreBig16(Bus.Base + rect + 2 * i, block[i]);
  EXPECT_TRUE(ConsoleTrap(0x2E, 2, 0, rect));
  EXPECT_EQ(static_cast<int32_t>(CpuState.D[0]), -4);
  EXPECT_TRUE(ConsoleTrap(0x0C, 2, 300, 0));
  EXPECT_EQ(static_cast<int32_t>(CpuState.D[0]), -4);
  EXPECT_EQ(Screen(), screen);

  // Inside the window it is drawn: the block's first row takes the colour.
  const uint16_t inside[4] = {16, 2, 0, 0};
  for (int i = 0; i < 4; ++i) StoreBig16(Bus.Base + rect + 2 * i, inside[i]);
  EXPECT_TRUE(ConsoleTrap(0x2E, 4, 0, rect));
  EXPECT_EQ(CpuState.D[0], 0u);
  EXPECT_NE(Screen(), screen);
}

TEST_F(ConsoleTrapTest, APendingOperationWithoutTimeoutIsNotComplete) {
  Bus.Base[block_ + 0x12] = 1;
  CpuState.D[3] = 0;
  CpuState.D[1] = 'x';
  CpuState.A[0] = channel_;
  EXPECT_TRUE(Trap(3, 0x05));
  EXPECT_EQ(static_cast<int32_t>(CpuState.D[0]), -1);
  Bus.Base[block_ + 0x12] = 0;
}

TEST_F(ConsoleTrapTest, AStringPastTheEndOfRamIsCutThere) {
  const uint32_t start = Bus.RamTop - 3;
  std::memcpy(Bus.Base + start, "abc", 3);
  EXPECT_TRUE(ConsoleTrap(0x07, 0, 10, start));
  EXPECT_EQ(CpuState.D[0], 0u);
  EXPECT_EQ(CpuState.D[1], 10u);
  EXPECT_EQ(CpuState.A[1], start + 10);
  // Three characters were drawn: the cursor moved three cells.
  EXPECT_EQ(Word(block_ + 0x22), 3 * Word(block_ + 0x26));
  // Past the RAM top and outside the expansion ROM area nothing is read.
  EXPECT_TRUE(ConsoleTrap(0x07, 0, 10, Bus.RamTop + 0x100));
  EXPECT_EQ(Word(block_ + 0x22), 3 * Word(block_ + 0x26));
}

TEST_F(ConsoleTrapTest, RelativeAddressingOfTheJobIsUsedOnceAndCleared) {
  // TRAP #4 marks the job; the string's address is then relative to A6.
  std::memcpy(Bus.Base + site_ + 0x40, "hi", 2);
  CpuState.A[6] = site_;
  ASSERT_TRUE(Trap(4, 0));
  const uint16_t x = Word(block_ + 0x22);
  EXPECT_TRUE(ConsoleTrap(0x07, 0, 2, 0x40));
  EXPECT_EQ(CpuState.D[0], 0u);
  EXPECT_EQ(CpuState.A[1], 0x42u);
  EXPECT_EQ(Word(block_ + 0x22), x + 2 * Word(block_ + 0x26));
  const uint32_t header = Long(Long(sys_ + 0x64));
  EXPECT_EQ(Bus.Base[header + 0x16] & 0x80, 0);
}

TEST_F(ConsoleTrapTest, TheHookAnswersNotCompleteWhileTheScreenIsFrozen) {
  // QDOS calls the driver's entry: return address on the stack, channel block in A0.
  const uint32_t returnTo = site_ + 0x10;
  CpuState.A[7] -= 4;
  StoreBig32(Bus.Base + CpuState.A[7], returnTo);
  const uint32_t stack = CpuState.A[7];
  CpuState.A[0] = block_;
  CpuState.D[1] = 'x';
  Bus.Base[sys_ + 0x33] = 1;
  StoreBig16(Bus.Base + site_, 0x4E71);
  SetPcAddress(kConsoleHookAddress);
  CpuState.D[0] = 5;
  FetchAndExecute();
  EXPECT_EQ(static_cast<int32_t>(CpuState.D[0]), -1);
  EXPECT_EQ(PcAddress(), returnTo);
  EXPECT_EQ(CpuState.A[7], stack + 4);
  Bus.Base[sys_ + 0x33] = 0;

  // Thawed, the same call is drawn and returns.
  CpuState.A[7] -= 4;
  StoreBig32(Bus.Base + CpuState.A[7], returnTo);
  const uint16_t x = Word(block_ + 0x22);
  SetPcAddress(kConsoleHookAddress);
  CpuState.D[0] = 5;
  FetchAndExecute();
  EXPECT_EQ(CpuState.D[0], 0u);
  EXPECT_EQ(PcAddress(), returnTo);
  EXPECT_EQ(Word(block_ + 0x22), x + Word(block_ + 0x26));
}

TEST_F(ConsoleTrapTest, AtQlSpeedTheRomDriverRunsEverything) {
  ql_->SetSpeed(Speed::Ql);
  // At "QL" speed an exception waits for the end of the instruction: the traps stay pending
  // for QDOS.
  EXPECT_FALSE(ql_->Console().ChannelAccelerated(channel_));
  ConsoleTrap(0x05, 'x', 0, 0);
  EXPECT_EQ(CpuState.PendingException, 35);
  CpuState.PendingException = 0;
  CpuState.D[1] = 8;
  CpuState.D[2] = 0xFF;
  Trap(1, 0x10);
  EXPECT_EQ(CpuState.PendingException, 33);
  CpuState.PendingException = 0;
  // The hook carries on in the driver's own entry.
  CpuState.A[0] = block_;
  SetPcAddress(kConsoleHookAddress);
  CpuState.D[0] = 5;
  FetchAndExecute();
  EXPECT_EQ(PcAddress(), ql_->Machine().SavedConEntry);
  EXPECT_EQ(CpuState.D[0], 5u);
}

TEST_F(ConsoleTrapTest, TheHookWordElsewhereIsIllegal) {
  StoreBig16(Bus.Base + site_, 0xAAA6);
  SetPcAddress(site_);
  const uint32_t vector = Long(4 * 4);
  FetchAndExecute();
  EXPECT_EQ(PcAddress(), vector);
}

TEST_F(ConsoleTrapTest, DisplayModeCallSwitchesEveryConsoleToModeEight) {
  CpuState.D[1] = 8;
  CpuState.D[2] = 0xFF;
  ASSERT_TRUE(Trap(1, 0x10));
  EXPECT_EQ(CpuState.D[0], 0u);
  EXPECT_EQ(CpuState.D[1], 8u);
  EXPECT_EQ(Bus.Base[sys_ + 0x34] & 0x08, 0x08);
  EXPECT_TRUE(ql_->Display().Mode8());
  EXPECT_EQ(Word(block_ + 0x26), 12);
  EXPECT_EQ(Bus.Base[block_ + 0x42], 0x40);
  EXPECT_EQ(Word(block_ + 0x22), 0);
  EXPECT_EQ(Long(block_ + 0x36), console::ColourMask(Bus.Base[block_ + 0x44], true));

  // Asking without a change gives the mode and the display type back.
  CpuState.D[1] = 0xFFFFFFFF;
  CpuState.D[2] = 0xFFFFFFFF;
  ASSERT_TRUE(Trap(1, 0x10));
  EXPECT_EQ(CpuState.D[1], 8u);
  EXPECT_EQ(CpuState.D[2], static_cast<uint32_t>(static_cast<int8_t>(Bus.Base[sys_ + 0x32])));
}

// The colour masks as the ROM's own driver keeps them (checked against the JS ROM).
TEST(ConsoleColourMask, StipplesAndModes) {
  struct Row {
    uint8_t colour;
    bool mode8;
    uint32_t mask;
  };
  const Row rows[] = {
      {0, false, 0x00000000}, {2, false, 0x00FF00FF}, {4, false, 0xFF00FF00}, {7, false, 0xFFFFFFFF},
      {255, false, 0xAAAA5555}, {0x6B, false, 0x00FFFFFF}, {2 + 8 * 3 + 128, false, 0x00AA00AA},
      {1, true, 0x00550055}, {7, true, 0xAAFFAAFF},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(console::ColourMask(row.colour, row.mode8), row.mask)
        << "colour " << int(row.colour) << (row.mode8 ? " mode 8" : " mode 4");
  }
}

}  // namespace
}  // namespace tarvel

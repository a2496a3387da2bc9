#include "machine/display/display_bus.h"

#include <gtest/gtest.h>

#include <vector>

#include "cpu/memory.h"
#include "machine/display/display.h"
#include "machine/display/display_test_memory.h"

namespace tarvel {
namespace {

using test::Rgb;

// The decoder on the real memory map: the bus records what instructions and native code write.
class DisplayOnBusTest : public ::testing::Test {
 protected:
  void Start(const MemoryLayout& layout) {
    ASSERT_EQ(memory.Start(layout), 0);
    display.SetMemory(DisplayMemoryOfBus());
    display.ConvertAll();
  }
  void TearDown() override {
    display.Stop();
    memory.Stop();
    // Nothing of the freed image is read after the session.
    EXPECT_FALSE(display.UpdateDisplay(true));
  }
  uint32_t Pixel(int x, int y) const { return display.QlBuffer().At(x, y); }

  CQlMemoryComponent memory;
  CQlDisplay display;
};

TEST_F(DisplayOnBusTest, BusWritesAndNativeBulkWritesShowUp) {
  Start(MemoryLayout{});
  WriteWord(0x20000 + 100 * 128, 0xFFFF);
  WriteByte(0x20000 + 0x7FFF, 0xFF);  // last byte: red in the last pixel
  EXPECT_TRUE(display.UpdateDisplay(true));
  EXPECT_EQ(Pixel(0, 100), Rgb(255, 255, 255));
  EXPECT_EQ(Pixel(511, 255), Rgb(255, 0, 0));

  // A native bulk write into the screen (a loader writing straight into the image).
  std::vector<uint8_t> green(128 * 10, 0);
  for (size_t i = 0; i < green.size(); i += 2) green[i] = 0xFF;
  ASSERT_TRUE(WriteImage(0x20000 + 200 * 128, green.data(), static_cast<uint32_t>(green.size())));
  EXPECT_TRUE(display.UpdateDisplay(true));
  for (int y = 200; y < 210; ++y) EXPECT_EQ(Pixel(300, y), Rgb(0, 255, 0)) << y;
  EXPECT_EQ(Pixel(300, 210), Rgb(0, 0, 0));
  EXPECT_FALSE(display.UpdateDisplay(true));  // the record was taken
}

TEST_F(DisplayOnBusTest, SecondScreenBecomesTheTrackedPage) {
  Start(MemoryLayout{});
  EXPECT_EQ(PageType(0x20000), kPageDisplayRam);
  EXPECT_EQ(PageType(0x28000), kPageRam);
  display.WriteDisplayControl(0x80);
  EXPECT_EQ(PageType(0x20000), kPageRam);
  EXPECT_EQ(PageType(0x28000), kPageDisplayRam);
  display.UpdateDisplay(true);
  WriteWord(0x28000 + 5 * 128, 0x00FF);
  WriteWord(0x20000 + 6 * 128, 0xFF00);  // the bank not shown: no longer recorded
  EXPECT_TRUE(display.UpdateDisplay(true));
  EXPECT_EQ(Pixel(0, 5), Rgb(255, 0, 0));
  display.WriteDisplayControl(0x00);
  EXPECT_EQ(PageType(0x20000), kPageDisplayRam);
  EXPECT_EQ(PageType(0x28000), kPageRam);
}

TEST_F(DisplayOnBusTest, RegistersReachTheDisplayThroughTheIoInterface) {
  Start(MemoryLayout{});
  CDisplayRegisters registers(display);
  IDisplayControl& io = registers;
  io.WriteDisplayControl(0x88);
  EXPECT_TRUE(display.Mode8());
  EXPECT_EQ(display.ScreenBase(), 0x28000u);
  io.WriteQ60Mode(2);
  EXPECT_EQ(display.Type(), kDisplayQ60Small);
  io.WriteAuroraMode(0x83);
  EXPECT_EQ(display.Type(), kDisplayAuroraLarge);
}

TEST_F(DisplayOnBusTest, AuroraMemoryIsTrackedWhileItsModeIsOn) {
  MemoryLayout layout;
  layout.ramKb = 640;
  layout.videoCard = VideoCard::Aurora;
  Start(layout);
  ASSERT_EQ(PageType(0x4C0000), kPageRam);
  display.WriteAuroraMode(0x18);  // 512 x 480, 8 bits per pixel
  EXPECT_EQ(PageType(0x4C0000), kPageDisplayRam);
  EXPECT_EQ(PageType(0x4F8000), kPageDisplayRam);
  EXPECT_EQ(PageType(0x400000), kPageIo);  // the card's registers stay I/O
  display.UpdateDisplay(true);
  WriteByte(0x4C0000 + 479 * 512 + 511, 0x92);
  EXPECT_TRUE(display.UpdateDisplay(true));
  EXPECT_EQ(display.CardBuffer().At(511, 479), Rgb(0, 255, 0));
  display.WriteAuroraMode(0x83);
  display.Reset();
  EXPECT_EQ(PageType(0x4C0000), kPageRam);
}

}  // namespace
}  // namespace tarvel

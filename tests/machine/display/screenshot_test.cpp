/*
 * Tests the screenshot encoders and writer. EncodePng output is read back with the independent
 * reader, EncodeBmp is checked byte for byte in both indexed and 24-bit form, and WriteScreenshot
 * must choose its format by extension and report errors. The second half draws patterns into
 * FakeDisplayMemory, renders them through CQlDisplay, and compares the result pixel by pixel with
 * stored PNG images, or rewrites those images when TARVEL_UPDATE_GOLDEN is 1. The display must be
 * given the memory's View before writes are converted; UpdateDisplay or ConvertAll come before
 * Compose.
 */
#include "common/file_contents.h"
#include "machine/display/screenshot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "machine/display/display.h"
#include "machine/display/display_test_memory.h"
#include "machine/display/png_reader.h"
#include "support/errors.h"

namespace tarvel {
namespace {

using test::FakeDisplayMemory;
using test::ReadPng;
using test::Rgb;


// BMP header fields are little-endian, so these read them at fixed offsets.
uint32_t Little32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) | (uint32_t{b[at + 3]} << 24);
}
uint32_t Little16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (uint32_t{b[at + 1]} << 8); }

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/tarvel-screenshot-XXXXXX";
    // mkdtemp creates the folder and replaces the X's in place, which is why the pattern is a
    // writable array.
    path_ = mkdtemp(pattern);
  }
  ~TempFolder() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(path_, ignored);
  }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A picture with n x n different colours: too many for a colour table.
DisplayBuffer ManyColours(int n) {
  DisplayBuffer p;
  p.Resize(n, n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) p.Row(y)[x] = Rgb(static_cast<uint32_t>(x * 15), static_cast<uint32_t>(y * 15), 77);
  return p;
}

TEST(Screenshot, PngDecodesBackForPaletteAndRgbPictures) {
  DisplayBuffer few;
  few.Resize(5, 3);
  few.Row(0)[0] = Rgb(255, 0, 0);
  few.Row(1)[4] = Rgb(0, 255, 120);
  few.Row(2)[2] = Rgb(1, 2, 3);
  for (const DisplayBuffer& picture : {few, ManyColours(17)}) {
    std::vector<uint8_t> png = EncodePng(picture);
    ASSERT_FALSE(png.empty());
    // Offset 25 is 8 signature bytes, 4 length, 4 type, then width, height and bit depth (9 bytes)
    // into IHDR.
    EXPECT_EQ(png[25], picture.width == 5 ? 3 : 2);  // IHDR colour type: palette or RGB
    DisplayBuffer back;
    ASSERT_EQ(ReadPng(png, back), "");
    EXPECT_EQ(back.width, picture.width);
    EXPECT_EQ(back.height, picture.height);
    EXPECT_EQ(back.pixels, picture.pixels);
  }
}

TEST(Screenshot, BmpWithColourTableIsByteExact) {
  // 3 x 2: rows stored bottom-up, 3 index bytes padded to 4; colours sorted in the table.
  DisplayBuffer p;
  p.Resize(3, 2);
  p.Row(0)[0] = Rgb(255, 0, 0);
  p.Row(0)[1] = Rgb(0, 0, 255);
  p.Row(1)[2] = Rgb(255, 255, 255);
  std::vector<uint8_t> bmp = EncodeBmp(p);
  // 54 header bytes, 256 table entries of 4 bytes, and 2 rows of 3 index bytes each padded to 4.
  ASSERT_EQ(bmp.size(), 54u + 1024u + 8u);
  const uint8_t header[54] = {
      'B', 'M', 0x3E, 0x04, 0, 0, 0, 0, 0, 0, 0x36, 0x04, 0, 0,       // file header
      40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 8, 0, 0, 0, 0, 0,      // size, w, h, planes, bpp, BI_RGB
      8, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(header, header + 54, bmp.begin()));
  // Table: black, blue, red, white (ascending RGB), as B G R 0.
  const uint8_t table[16] = {0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 0, 255, 255, 255, 0};
  EXPECT_TRUE(std::equal(table, table + 16, bmp.begin() + 54));
  // The fifth entry is the first unused one.
  EXPECT_EQ(bmp[54 + 16], 0);  // unused entries are zero
  // The bottom row is stored first: white at x = 2 is index 3; the top row holds red 2, blue 1,
  // black 0.
  const uint8_t pixels[8] = {0, 0, 3, 0, /* top row: */ 2, 1, 0, 0};
  EXPECT_TRUE(std::equal(pixels, pixels + 8, bmp.begin() + 54 + 1024));
}

TEST(Screenshot, BmpWithoutColourTableFor24BitPictures) {
  DisplayBuffer p = ManyColours(17);
  std::vector<uint8_t> bmp = EncodeBmp(p);
  // 51 rounded up to a multiple of 4.
  const uint32_t row = 52;  // 17 x 3 = 51, padded
  ASSERT_EQ(bmp.size(), 54u + row * 17);
  EXPECT_EQ(Little32(bmp, 2), bmp.size());
  EXPECT_EQ(Little32(bmp, 10), 54u);
  EXPECT_EQ(Little16(bmp, 28), 24u);
  // Offsets 2, 10, 28 and 46 are file size, pixel offset, bits per pixel and colours used, which
  // is 0 without a table.
  EXPECT_EQ(Little32(bmp, 46), 0u);
  // Pixel (16, 0) is in the last stored row: B G R = 77, 0, 240.
  size_t at = 54 + 16 * row + 16 * 3;
  EXPECT_EQ(bmp[at], 77);
  EXPECT_EQ(bmp[at + 1], 0);
  EXPECT_EQ(bmp[at + 2], 240);
  // The last byte of the first stored row, offset 54 + 51.
  EXPECT_EQ(bmp[54 + row - 1], 0);  // padding
}

TEST(Screenshot, WriteChoosesTheFormatByExtension) {
  TempFolder folder;
  CQlDisplay display;
  FakeDisplayMemory memory(0x40000);
  // Written through the bus so the block is marked; the check below expects green at pixel (0, 0).
  memory.Write(0x20000, 0xFF);
  display.SetMemory(memory.View());
  display.ConvertAll();
  DisplayBuffer shown;
  display.Compose(shown, false);

  // The upper-case extension is still recognised.
  ASSERT_EQ(WriteScreenshot(shown, folder / "screen.BMP"), 0);
  std::vector<uint8_t> bmp = test::ReadBytes(folder / "screen.BMP");
  // A QL screen: 512 x 256 bytes of pixels after a 256-entry colour table.
  EXPECT_EQ(bmp.size(), 131072u + 1024u + 54u);
  EXPECT_EQ(Little32(bmp, 2), 131072u + 1024u + 54u);
  EXPECT_EQ(Little32(bmp, 10), 1024u + 54u);

  ASSERT_EQ(WriteScreenshot(shown, folder / "screen.png"), 0);
  DisplayBuffer back;
  ASSERT_EQ(ReadPng(test::ReadBytes(folder / "screen.png"), back), "");
  EXPECT_EQ(back.pixels, shown.pixels);
  EXPECT_EQ(back.At(0, 0), Rgb(0, 255, 0));

  EXPECT_EQ(WriteScreenshot(shown, folder / "screen.gif"), kHostInvalidParameter);
  // An unknown extension is refused before any file is created.
  EXPECT_FALSE(std::filesystem::exists(folder / "screen.gif"));
  EXPECT_EQ(WriteScreenshot(DisplayBuffer{}, folder / "empty.png"), kHostInvalidData);
  // A missing folder fails with some nonzero code.
  EXPECT_NE(WriteScreenshot(shown, folder / "missing" / "screen.png"), 0);
}

TEST(Screenshot, OfTheDisplayConvertsWhatWasWrittenFirst) {
  TempFolder folder;
  CQlDisplay display;
  FakeDisplayMemory memory(0x40000);
  display.SetMemory(memory.View());
  display.ConvertAll();
  display.WriteDisplayControl(0x08);
  // These writes follow ConvertAll, so the screenshot must convert pending writes itself for the
  // checks to pass.
  memory.Write(0x20000 + 255 * 128, 0xC0);  // white with flash, then black
  memory.Write(0x20000 + 255 * 128 + 1, 0xC0);
  ASSERT_EQ(WriteScreenshot(display, folder / "steady.png"), 0);
  ASSERT_EQ(WriteScreenshot(display, folder / "flashing.png", true), 0);
  DisplayBuffer steady, flashing;
  ASSERT_EQ(ReadPng(test::ReadBytes(folder / "steady.png"), steady), "");
  ASSERT_EQ(ReadPng(test::ReadBytes(folder / "flashing.png"), flashing), "");
  ASSERT_EQ(steady.width, 512);
  EXPECT_EQ(steady.At(1, 255), Rgb(255, 255, 255));
  EXPECT_EQ(steady.At(2, 255), Rgb(0, 0, 0));
  // In the flashing phase, white runs on to the end of the last line.
  EXPECT_EQ(flashing.At(511, 255), Rgb(255, 255, 255));
}

// ---- Whole screens against reviewed images ----
//
// The images in tests/machine/golden were made from the patterns below and looked at.
// TARVEL_UPDATE_GOLDEN=1 writes them again instead of comparing.

std::filesystem::path GoldenPath(const std::string& name) {
  // TARVEL_SOURCE_DIR is the source tree root, so the images are found from any build folder.
  return std::filesystem::path(TARVEL_SOURCE_DIR) / "tests" / "machine" / "golden" / name;
}

void ExpectMatchesGolden(const DisplayBuffer& picture, const std::string& name) {
  const char* update = std::getenv("TARVEL_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    ASSERT_EQ(WriteScreenshot(picture, GoldenPath(name)), 0);
    // The skip returns from this function, so nothing is compared in update mode.
    GTEST_SKIP() << "wrote " << GoldenPath(name);
  }
  DisplayBuffer golden;
  ASSERT_EQ(ReadPng(test::ReadBytes(GoldenPath(name)), golden), "") << name;
  ASSERT_EQ(golden.width, picture.width) << name;
  ASSERT_EQ(golden.height, picture.height) << name;
  int differences = 0;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x)
      if (golden.At(x, y) != picture.At(x, y) && ++differences <= 5)
        ADD_FAILURE() << name << ": pixel (" << x << ", " << y << ") is " << std::hex << picture.At(x, y)
                      << ", image has " << golden.At(x, y);
  EXPECT_EQ(differences, 0) << name;
}

// Mode 4: bands of the four colours, a one-pixel checkerboard, then diagonal stripes.
void DrawMode4Pattern(FakeDisplayMemory& memory) {
  for (int y = 0; y < 256; ++y) {
    for (int w = 0; w < 64; ++w) {
      uint8_t even = 0, odd = 0;
      if (y < 64) {
        // A 2-byte word holds 8 pixels, so 16 words make a 128-pixel band; the even byte sets
        // green, the odd byte red, and both give white.
        int colour = w / 16;  // black, red, green, white
        even = (colour & 2) ? 0xFF : 0x00;
        odd = (colour & 1) ? 0xFF : 0x00;
        if (colour == 3) even = odd = 0xFF;
      } else if (y < 128) {
        // Both bytes alternate bits and swap every row, giving single black and white pixels.
        even = odd = (y % 2) ? 0x55 : 0xAA;
      } else {
        for (int k = 0; k < 8; ++k) {
          int x = 8 * w + k;
          // Stripes are 8 pixels wide and shift one pixel per row, which makes them diagonal.
          int stripe = ((x + y) / 8) % 4;  // black, red, green, white
          uint8_t bit = static_cast<uint8_t>(0x80 >> k);
          if (stripe == 1 || stripe == 3) odd |= bit;
          if (stripe == 2 || stripe == 3) even |= bit;
        }
      }
      // 128 bytes per line and 2 bytes per 8 pixels.
      uint32_t a = 0x20000 + static_cast<uint32_t>(y) * 128 + static_cast<uint32_t>(w) * 2;
      memory.Write(a, even);
      memory.Write(a + 1, odd);
    }
  }
}

// Mode 8: eight colour bars of 32 pixels on the top half; below, each row switches flashing on
// at a pixel that moves one to the right per row, in the colour (row mod 8), and off again at
// pixel 200, over a background of blue.
void DrawMode8Pattern(FakeDisplayMemory& memory) {
  for (int y = 0; y < 256; ++y) {
    for (int p = 0; p < 256; ++p) {
      int colour, flash = 0;
      if (y < 128) {
        colour = p / 32;
      } else {
        // Row 128 starts at pixel 20 and row 255 at 147, so the start always falls before 200.
        int start = (y - 128) + 20;
        colour = p == start ? (y % 8) : 1;
        flash = (p == start || p == 200) ? 1 : 0;
      }
      uint32_t a = 0x20000 + static_cast<uint32_t>(y) * 128 + static_cast<uint32_t>(p / 4) * 2;
      int k = p % 4;
      // Each byte holds bits of four pixels, so bits are ORed into what is there; this relies on
      // memory starting at zero.
      uint8_t even = memory.image[a], odd = memory.image[a + 1];
      // Pixel k uses bits 7 - 2k and 6 - 2k: the even byte takes colour bit 2 and flash, the odd
      // byte colour bits 1 and 0.
      even |= static_cast<uint8_t>((((colour >> 2) & 1) << (7 - 2 * k)) | (flash << (6 - 2 * k)));
      odd |= static_cast<uint8_t>((((colour >> 1) & 1) << (7 - 2 * k)) | ((colour & 1) << (6 - 2 * k)));
      memory.Write(a, even);
      memory.Write(a + 1, odd);
    }
  }
}

class GoldenScreens : public ::testing::Test {
 protected:
  void SetUp() override { display.SetMemory(memory.View()); }
  DisplayBuffer Shown(bool flashing, bool magnified) {
    // Passing true converts everything marked before composing.
    display.UpdateDisplay(true);
    DisplayBuffer out;
    display.Compose(out, flashing, magnified);
    return out;
  }
  FakeDisplayMemory memory{0x40000};
  CQlDisplay display;
};

TEST_F(GoldenScreens, Mode4) {
  display.SetMagnification(false);
  DrawMode4Pattern(memory);
  ExpectMatchesGolden(Shown(false, false), "mode4.png");
}

TEST_F(GoldenScreens, Mode4Magnified) {
  // Magnification is left at its default; only Compose is asked for the magnified picture.
  DrawMode4Pattern(memory);
  ExpectMatchesGolden(Shown(false, true), "mode4_magnified.png");
}

TEST_F(GoldenScreens, Mode8BothFlashPhases) {
  display.SetMagnification(false);
  display.WriteDisplayControl(0x08);
  DrawMode8Pattern(memory);
  ExpectMatchesGolden(Shown(false, false), "mode8_steady.png");
  // The same converted screen is composed once in each flash phase.
  ExpectMatchesGolden(Shown(true, false), "mode8_flashing.png");
}

TEST_F(GoldenScreens, Mode4AmberMonitor) {
  display.SetMagnification(false);
  display.SetMonitorType(MonitorType::Amber);
  DrawMode4Pattern(memory);
  ExpectMatchesGolden(Shown(false, false), "mode4_amber.png");
}

// The card modes: Aurora's 256 colours as 16 x 16 tiles of 32 x 30 pixels, and the Q60's 16-bit
// colours as a 32 x 16 grid of green and red levels over four blue levels.
TEST(GoldenCardScreens, Aurora8BitAllColours) {
  // The memory size covers 0x4C0000 plus 512 x 480 bytes.
  FakeDisplayMemory memory(0x500000);
  CQlDisplay display;
  display.SetMemory(memory.View());
  display.WriteAuroraMode(0x18);
  for (uint32_t y = 0; y < 480; ++y)
    for (uint32_t x = 0; x < 512; ++x) memory.Write(0x4C0000 + y * 512 + x, static_cast<uint8_t>((y / 30) * 16 + x / 32));
  display.UpdateDisplay(true);
  DisplayBuffer shown;
  display.Compose(shown, false);
  EXPECT_EQ(shown.width, 512);
  EXPECT_EQ(shown.height, 480);
  ExpectMatchesGolden(shown, "aurora8.png");
}

TEST(GoldenCardScreens, Q60SmallColourGrid) {
  // The size covers 0x800000 plus 256 rows of 1024 bytes.
  FakeDisplayMemory memory(0x980000);
  CQlDisplay display;
  display.SetMemory(memory.View());
  display.WriteQ60Mode(2);
  for (uint32_t y = 0; y < 256; ++y) {
    for (uint32_t x = 0; x < 512; ++x) {
      // At x = 100, y = 70: green 6 in bits 15-11, red 8 in bits 10-6, blue 10 in bits 5-1, and
      // bit 0 = 1, since it flips every 64 pixels.
      uint32_t green = x / 16, red = (y / 16) * 2, blue = (y / 64) * 10;
      uint16_t v = static_cast<uint16_t>((green << 11) | (red << 6) | (blue << 1) | ((x / 64) & 1));
      // Each value is stored high byte first.
      memory.Write(0x800000 + y * 1024 + 2 * x, static_cast<uint8_t>(v >> 8));
      memory.Write(0x800000 + y * 1024 + 2 * x + 1, static_cast<uint8_t>(v));
    }
  }
  display.UpdateDisplay(true);
  DisplayBuffer shown;
  display.Compose(shown, false);
  ExpectMatchesGolden(shown, "q60_small.png");
}

}  // namespace
}  // namespace tarvel

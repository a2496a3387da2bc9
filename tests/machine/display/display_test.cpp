#include "machine/display/display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <tuple>
#include <vector>

#include "machine/display/display_test_memory.h"

namespace tarvel {
namespace {

using test::FakeDisplayMemory;
using test::Rgb;

constexpr uint32_t kBlack = Rgb(0, 0, 0);
constexpr uint32_t kBlue = Rgb(0, 0, 255);
constexpr uint32_t kRed = Rgb(255, 0, 0);
constexpr uint32_t kMagenta = Rgb(255, 0, 255);
constexpr uint32_t kGreen = Rgb(0, 255, 0);
constexpr uint32_t kCyan = Rgb(0, 255, 255);
constexpr uint32_t kYellow = Rgb(255, 255, 0);
constexpr uint32_t kWhite = Rgb(255, 255, 255);
constexpr uint32_t kIndexColour[8] = {kBlack, kBlue, kRed, kMagenta, kGreen, kCyan, kYellow, kWhite};

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override { display.SetMemory(memory.View()); }

  // Puts a word into display memory at row y, word column w (the CPU's write path: marks).
  void PutWord(uint32_t base, int y, int w, uint8_t even, uint8_t odd) {
    uint32_t a = base + static_cast<uint32_t>(y) * 128 + static_cast<uint32_t>(w) * 2;
    memory.Write(a, even);
    memory.Write(a + 1, odd);
  }
  uint32_t Pixel(int x, int y) const { return display.QlBuffer().At(x, y); }

  FakeDisplayMemory memory{0x40000};
  CQlDisplay display;
};

// ---- QL mode 4 ----

TEST_F(DisplayTest, Mode4WordsGiveEightPixelsGreenFromEvenRedFromOdd) {
  struct Case {
    uint8_t even, odd;
    uint32_t expected[8];
  };
  const Case cases[] = {
      {0xFF, 0x00, {kGreen, kGreen, kGreen, kGreen, kGreen, kGreen, kGreen, kGreen}},
      {0x00, 0xFF, {kRed, kRed, kRed, kRed, kRed, kRed, kRed, kRed}},
      {0xFF, 0xFF, {kWhite, kWhite, kWhite, kWhite, kWhite, kWhite, kWhite, kWhite}},
      {0x00, 0x00, {kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack}},
      // 1010 0101 / 0011 1100: g 1,0,1,0,0,1,0,1 and r 0,0,1,1,1,1,0,0.
      {0xA5, 0x3C, {kGreen, kBlack, kWhite, kRed, kRed, kWhite, kBlack, kGreen}},
  };
  int y = 0;
  for (const Case& c : cases) {
    PutWord(kScreenBase0, y, 5, c.even, c.odd);
    ++y;
  }
  display.ConvertAll();
  y = 0;
  for (const Case& c : cases) {
    for (int k = 0; k < 8; ++k)
      EXPECT_EQ(Pixel(40 + k, y), c.expected[k]) << "row " << y << " pixel " << k;
    EXPECT_EQ(Pixel(39, y), kBlack);
    EXPECT_EQ(Pixel(48, y), kBlack);
    ++y;
  }
}

// ---- QL mode 8 ----

TEST_F(DisplayTest, Mode8DecodesEveryColourAsDoubleWidthPixels) {
  display.WriteDisplayControl(0x08);
  // Row c holds colour c in pixel 0 of word 3: green = even bit 7, red = odd bit 7, blue = odd bit 6.
  for (int c = 0; c < 8; ++c) {
    uint8_t even = (c & 4) ? 0x80 : 0x00;
    uint8_t odd = static_cast<uint8_t>(((c & 2) ? 0x80 : 0) | ((c & 1) ? 0x40 : 0));
    PutWord(kScreenBase0, c, 3, even, odd);
  }
  display.ConvertAll();
  DisplayBuffer shown;
  display.Compose(shown, false);
  for (int c = 0; c < 8; ++c) {
    EXPECT_EQ(Pixel(12, c), kIndexColour[c]) << "colour " << c;        // steady half
    EXPECT_EQ(Pixel(256 + 12, c), kIndexColour[c]) << "colour " << c;  // flashing half: no flash bit
    EXPECT_EQ(Pixel(13, c), kBlack);
    // Shown: each pixel twice as wide.
    EXPECT_EQ(shown.At(24, c), kIndexColour[c]);
    EXPECT_EQ(shown.At(25, c), kIndexColour[c]);
    EXPECT_EQ(shown.At(26, c), kBlack);
  }
}

TEST_F(DisplayTest, Mode8FlashBitHoldsTheColourThatSwitchedItOn) {
  display.WriteDisplayControl(0x08);
  // 0xC0D0: pixel 0 white with flash, pixel 1 blue, pixels 2 and 3 black.
  PutWord(kScreenBase0, 0, 0, 0xC0, 0xD0);
  // Row 1: red+flash, green, blue+flash, yellow; then a word of cyan without flash bits.
  // even: g0 f0 g1 f1 g2 f2 g3 f3 = 0 1 1 0 0 1 1 0; odd: r0 b0 r1 b1 r2 b2 r3 b3 = 1 0 0 0 0 1 1 0
  PutWord(kScreenBase0, 1, 0, 0x66, 0x86);
  PutWord(kScreenBase0, 1, 1, 0xAA, 0x55);  // cyan x4
  // Row 2: flash switched on by magenta in the last pixel of a word carries into the next
  // word (green x4); row 3 starts with the state off again.
  PutWord(kScreenBase0, 2, 0, 0x01, 0x03);  // black, black, black, magenta+flash
  PutWord(kScreenBase0, 2, 1, 0xAA, 0x00);  // green x4
  PutWord(kScreenBase0, 3, 0, 0xAA, 0x00);  // green x4
  display.ConvertAll();

  const std::vector<std::tuple<int, std::vector<uint32_t>, std::vector<uint32_t>>> rows = {
      {0, {kWhite, kBlue, kBlack, kBlack}, {kWhite, kWhite, kWhite, kWhite}},
      {1, {kRed, kGreen, kBlue, kYellow, kCyan, kCyan, kCyan, kCyan},
       {kRed, kRed, kRed, kYellow, kCyan, kCyan, kCyan, kCyan}},
      {2, {kBlack, kBlack, kBlack, kMagenta, kGreen, kGreen, kGreen, kGreen},
       {kBlack, kBlack, kBlack, kMagenta, kMagenta, kMagenta, kMagenta, kMagenta}},
      {3, {kGreen, kGreen, kGreen, kGreen}, {kGreen, kGreen, kGreen, kGreen}},
  };
  for (const auto& [y, steady, flashing] : rows) {
    for (size_t k = 0; k < steady.size(); ++k) {
      EXPECT_EQ(Pixel(static_cast<int>(k), y), steady[k]) << "steady row " << y << " pixel " << k;
      EXPECT_EQ(Pixel(256 + static_cast<int>(k), y), flashing[k]) << "flashing row " << y << " pixel " << k;
    }
  }
  // Row 2 flashes to the end of the row.
  EXPECT_EQ(Pixel(511, 2), kMagenta);
  EXPECT_EQ(Pixel(255, 2), kBlack);
  DisplayBuffer shown;
  display.Compose(shown, true);
  EXPECT_EQ(shown.At(2, 0), kWhite);
  display.Compose(shown, false);
  EXPECT_EQ(shown.At(2, 0), kBlue);
}

// ---- Display control register ----

TEST_F(DisplayTest, ControlRegisterModeBaseAndBlank) {
  display.ConvertAll();
  EXPECT_FALSE(display.FullConversionPending());

  display.WriteDisplayControl(0x08);
  EXPECT_TRUE(display.Mode8());
  EXPECT_EQ(display.ScreenBase(), kScreenBase0);
  EXPECT_TRUE(display.FullConversionPending());
  display.ConvertAll();

  display.WriteDisplayControl(0x88);
  EXPECT_TRUE(display.Mode8());
  EXPECT_EQ(display.ScreenBase(), kScreenBase1);
  EXPECT_TRUE(display.FullConversionPending());
  // The displayed bank is the tracked one.
  ASSERT_EQ(memory.page_calls.size(), 2u);
  EXPECT_EQ(memory.page_calls[0], std::make_tuple(kScreenBase0, kScreenBytes, false));
  EXPECT_EQ(memory.page_calls[1], std::make_tuple(kScreenBase1, kScreenBytes, true));
  display.ConvertAll();

  // Blanking keeps mode and base; a blanking write's other bits are not taken.
  display.WriteDisplayControl(0x02);
  EXPECT_TRUE(display.Blanked());
  EXPECT_TRUE(display.Mode8());
  EXPECT_EQ(display.ScreenBase(), kScreenBase1);
  EXPECT_TRUE(display.FullConversionPending());
  display.WriteDisplayControl(0x00);
  EXPECT_FALSE(display.Blanked());
  EXPECT_FALSE(display.Mode8());
  EXPECT_EQ(display.ScreenBase(), kScreenBase0);
  EXPECT_EQ(memory.page_calls.size(), 4u);
  EXPECT_EQ(memory.page_calls[3], std::make_tuple(kScreenBase0, kScreenBytes, true));

  // Bit 6 alone is a change too.
  display.ConvertAll();
  display.WriteDisplayControl(0x40);
  EXPECT_TRUE(display.FullConversionPending());
  EXPECT_EQ(display.ControlRegister(), 0x40);
}

TEST_F(DisplayTest, BlankedDisplayIsBlackAndComesBack) {
  PutWord(kScreenBase0, 100, 10, 0xFF, 0xFF);
  display.ConvertAll();
  EXPECT_EQ(Pixel(80, 100), kWhite);
  display.WriteDisplayControl(0x02);
  display.UpdateDisplay(true);
  for (uint32_t p : display.QlBuffer().pixels) ASSERT_EQ(p, kBlack);
  display.WriteDisplayControl(0x00);
  display.UpdateDisplay(true);
  EXPECT_EQ(Pixel(80, 100), kWhite);
}

TEST_F(DisplayTest, SecondScreenShowsTheBankAt0x28000) {
  PutWord(kScreenBase0, 7, 0, 0xFF, 0x00);  // green at 0x20000
  PutWord(kScreenBase1, 7, 0, 0x00, 0xFF);  // red at 0x28000
  display.ConvertAll();
  EXPECT_EQ(Pixel(0, 7), kGreen);
  display.WriteDisplayControl(0x80);
  display.UpdateDisplay(true);
  EXPECT_EQ(Pixel(0, 7), kRed);
  // Writes to the bank not shown do not disturb the picture.
  PutWord(kScreenBase0, 7, 0, 0xFF, 0xFF);
  display.UpdateDisplay(true);
  EXPECT_EQ(Pixel(0, 7), kRed);
}

// ---- Monitor types ----

TEST_F(DisplayTest, MonitorTypesMapTheEightColours) {
  // Luminance with gamma 1.3, scaled to 221 above a floor of 34, then tinted.
  const uint32_t grey[8] = {34, 76, 121, 146, 181, 202, 235, 255};
  for (int c = 0; c < 8; ++c) {
    int g = (c & 4) ? 7 : 0, r = (c & 2) ? 7 : 0, b = (c & 1) ? 7 : 0;
    uint32_t x = grey[c];
    EXPECT_EQ(MonitorColour(MonitorType::Colour, g, r, b), kIndexColour[c]);
    EXPECT_EQ(MonitorColour(MonitorType::BlackAndWhite, g, r, b), Rgb(x, x, x)) << c;
    EXPECT_EQ(MonitorColour(MonitorType::Green, g, r, b), Rgb(x * 32 / 255, x, x * 120 / 255)) << c;
    EXPECT_EQ(MonitorColour(MonitorType::Amber, g, r, b), Rgb(x, x * 204 / 255, 0)) << c;
  }
  EXPECT_EQ(MonitorColour(MonitorType::Green, 7, 7, 7), Rgb(32, 255, 120));
}

TEST_F(DisplayTest, MonitorTypeAppliesToTheDecodedScreen) {
  PutWord(kScreenBase0, 0, 0, 0xFF, 0xFF);  // white
  PutWord(kScreenBase0, 0, 1, 0x00, 0xFF);  // red
  const std::tuple<MonitorType, uint32_t, uint32_t, uint32_t> cases[] = {
      {MonitorType::Green, Rgb(32, 255, 120), Rgb(15, 121, 56), Rgb(4, 34, 16)},
      {MonitorType::Amber, Rgb(255, 204, 0), Rgb(121, 96, 0), Rgb(34, 27, 0)},
      {MonitorType::BlackAndWhite, Rgb(255, 255, 255), Rgb(121, 121, 121), Rgb(34, 34, 34)},
      {MonitorType::Colour, kWhite, kRed, kBlack},
  };
  for (const auto& [monitor, white, red, black] : cases) {
    display.SetMonitorType(monitor);
    EXPECT_TRUE(display.FullConversionPending());
    display.UpdateDisplay(true);
    EXPECT_EQ(Pixel(0, 0), white);
    EXPECT_EQ(Pixel(8, 0), red);
    EXPECT_EQ(Pixel(16, 0), black);
  }
}

// ---- Change tracking ----

TEST_F(DisplayTest, OnlyWrittenBlocksAreConverted) {
  display.ConvertAll();
  display.ClearChanged();
  // Memory changed behind the tracker's back (no record) stays unconverted; a byte written
  // through the bus converts its 4 KB block (32 rows) and nothing else.
  for (int y = 0; y < 256; ++y) memory.PokeUnmarked(kScreenBase0 + static_cast<uint32_t>(y) * 128, 0xFF);
  memory.Write(kScreenBase0 + 0x1000 + 5 * 128 + 1, 0xFF);  // block 1 (rows 32-63), row 37

  EXPECT_TRUE(display.UpdateDisplay(true));
  EXPECT_TRUE(display.Changed());
  for (int y = 0; y < 256; ++y) {
    if (y == 37) continue;
    bool converted = y >= 32 && y < 64;
    EXPECT_EQ(Pixel(0, y), converted ? kGreen : kBlack) << "row " << y;
  }
  EXPECT_EQ(Pixel(0, 37), kWhite);

  // Nothing written since: nothing converted.
  display.ClearChanged();
  EXPECT_FALSE(display.UpdateDisplay(true));
  EXPECT_FALSE(display.Changed());
  EXPECT_EQ(Pixel(0, 0), kBlack);
}

TEST_F(DisplayTest, RunsOfBlocksAndBulkWritesShowUp) {
  display.ConvertAll();
  // A native bulk writer fills rows 60 to 140 and marks what it wrote.
  std::vector<uint8_t> fill(81 * 128, 0xFF);
  memory.BulkWrite(kScreenBase0 + 60 * 128, fill);
  display.UpdateDisplay(true);
  EXPECT_EQ(Pixel(100, 59), kBlack);
  for (int y = 60; y <= 140; ++y) ASSERT_EQ(Pixel(511, y), kWhite) << y;
  EXPECT_EQ(Pixel(100, 141), kBlack);
}

TEST_F(DisplayTest, LazyUpdatesLookAtMostEvery15Milliseconds) {
  using namespace std::chrono;
  auto t0 = steady_clock::time_point{} + seconds(100);
  display.UpdateDisplay(false, t0);
  memory.Write(kScreenBase0, 0xFF);
  EXPECT_FALSE(display.UpdateDisplay(false, t0 + milliseconds(14)));
  EXPECT_EQ(Pixel(0, 0), kBlack);
  EXPECT_TRUE(display.UpdateDisplay(false, t0 + milliseconds(15)));
  EXPECT_EQ(Pixel(0, 0), kGreen);
  memory.Write(kScreenBase0, 0x00);
  EXPECT_TRUE(display.UpdateDisplay(true, t0 + milliseconds(16)));  // forced ignores the interval
  EXPECT_EQ(Pixel(0, 0), kBlack);
}

TEST_F(DisplayTest, WithoutAWrittenRecordEveryUpdateConvertsEverything) {
  DisplayMemory view = memory.View();
  view.take_written = nullptr;
  display.SetMemory(view);
  display.ConvertAll();
  memory.PokeUnmarked(kScreenBase0 + 200 * 128, 0xFF);
  EXPECT_TRUE(display.UpdateDisplay(true));
  EXPECT_EQ(Pixel(0, 200), kGreen);
}

TEST_F(DisplayTest, FullConversionForgetsTheRecord) {
  memory.Write(kScreenBase0, 0xFF);
  display.ConvertAll();
  EXPECT_EQ(Pixel(0, 0), kGreen);
  EXPECT_FALSE(memory.AnyMarked(kScreenBase0, kScreenBytes));
}

// ---- "QL" speed ----

// The beam fetches the whole screen once per frame, as the raster model does.
void RunBeamFrame(CQlDisplay& display, bool flashing_phase = false) {
  for (uint32_t offset = 0; offset < kScreenBytes; offset += 4) display.BeamFetch(offset, flashing_phase);
}

TEST_F(DisplayTest, QlSpeedShowsTheScreenAsTheBeamFetchedIt) {
  PutWord(kScreenBase0, 3, 0, 0x00, 0xFF);  // red before the switch
  display.SetQlSpeed(true, false);
  EXPECT_FALSE(display.RowsComposed());
  display.UpdateDisplay(true);  // full conversion after the switch, from the screen as it is
  EXPECT_EQ(Pixel(0, 3), kRed);

  // Frame 1: the beam fetches row 3, then the program writes it: the frame shows the old row.
  for (uint32_t offset = 0; offset < 4 * 128; offset += 4) display.BeamFetch(offset, false);
  PutWord(kScreenBase0, 3, 0, 0xFF, 0x00);
  for (uint32_t offset = 4 * 128; offset < kScreenBytes; offset += 4) display.BeamFetch(offset, false);
  display.UpdateDisplay(true);
  EXPECT_EQ(Pixel(0, 3), kRed);
  // Frame 2: the beam fetched the new row; the block is still due although nothing new was
  // written in this frame.
  RunBeamFrame(display);
  display.UpdateDisplay(true);
  EXPECT_EQ(Pixel(0, 3), kGreen);
  // Memory changed without the record is not looked at.
  memory.PokeUnmarked(kScreenBase0 + 3 * 128, 0x00);
  RunBeamFrame(display);
  display.UpdateDisplay(true);
  EXPECT_EQ(Pixel(0, 3), kGreen);
}

TEST_F(DisplayTest, QlSpeedModeChangeConvertsTheWholeFrame) {
  for (uint32_t a = 0; a < kScreenBytes; ++a) memory.PokeUnmarked(kScreenBase0 + a, 0x55);
  display.SetQlSpeed(true, false);
  display.UpdateDisplay(true);
  EXPECT_EQ(Pixel(1, 200), kWhite);  // mode 4: 0x55 / 0x55 = black, white, ...
  display.WriteDisplayControl(0x08);
  RunBeamFrame(display);
  display.UpdateDisplay(true);
  EXPECT_FALSE(display.FullConversionPending());
  EXPECT_EQ(Pixel(0, 200), kBlue);  // mode 8: 0x55 / 0x55: blue, with its flash bit
}

TEST_F(DisplayTest, MixedModeBeamFetchesConvertAtOnce) {
  PutWord(kScreenBase0, 255, 63, 0xFF, 0xFF);
  display.SetQlSpeed(true, true);
  RunBeamFrame(display);
  EXPECT_EQ(Pixel(511, 255), kWhite);
  EXPECT_EQ(Pixel(503, 255), kBlack);
}

TEST_F(DisplayTest, MixedModeConvertsUnderTheBeamWithTheModeInForce) {
  display.SetQlSpeed(true, true);
  EXPECT_TRUE(display.RowsComposed());
  EXPECT_FALSE(display.MagnifiedAvailable());
  const uint8_t mode4_white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  display.RasterStep(10, 0, mode4_white, false);
  // The program switches to mode 8 in the middle of the row.
  display.WriteDisplayControl(0x08);
  const uint8_t flash_white_then_blue[4] = {0xC0, 0xD0, 0x00, 0x00};
  display.RasterStep(10, 1, flash_white_then_blue, false);
  display.RasterStep(11, 0, flash_white_then_blue, true);
  EXPECT_TRUE(display.UpdateDisplay(true));
  EXPECT_TRUE(display.Changed());
  for (int x = 0; x < 16; ++x) EXPECT_EQ(Pixel(x, 10), kWhite);
  // Mode 8 pixels are two pixels wide; steady phase: white, blue, black...
  EXPECT_EQ(Pixel(16, 10), kWhite);
  EXPECT_EQ(Pixel(17, 10), kWhite);
  EXPECT_EQ(Pixel(18, 10), kBlue);
  EXPECT_EQ(Pixel(20, 10), kBlack);
  // Flashing phase: the white is held across the group.
  for (int x = 0; x < 16; ++x) EXPECT_EQ(Pixel(x, 11), kWhite) << x;
  // The composed rows are shown as they are.
  DisplayBuffer shown;
  display.Compose(shown, true);
  EXPECT_EQ(shown.At(18, 10), kBlue);
}

// ---- High-resolution cards ----

TEST(DisplayTypes, RegisterBytesSelectTypes) {
  EXPECT_EQ(Q60TypeFromModeByte(3), kDisplayQ60Medium);
  EXPECT_EQ(Q60TypeFromModeByte(4), kDisplayQ60Large);
  EXPECT_EQ(Q60TypeFromModeByte(2), kDisplayQ60Small);
  EXPECT_EQ(Q60TypeFromModeByte(0), kDisplayQl);
  EXPECT_EQ(Q60TypeFromModeByte(0x83), kDisplayQl);
  EXPECT_EQ(AuroraTypeFromModeByte(0x18), kDisplayAurora8Bit);
  EXPECT_EQ(AuroraTypeFromModeByte(0xFF), kDisplayAurora8Bit);
  EXPECT_EQ(AuroraTypeFromModeByte(0x83), kDisplayAuroraLarge);
  EXPECT_EQ(AuroraTypeFromModeByte(0x00), kDisplayAuroraWindow);
  EXPECT_EQ(AuroraTypeFromModeByte(0x08), kDisplayAuroraWindow);
  EXPECT_EQ(GeometryOf(kDisplayAuroraWindow).area_width, 1024);
  EXPECT_EQ(GeometryOf(kDisplayAuroraWindow).width, 512);
  EXPECT_EQ(GeometryOf(kDisplayQ60Medium).area_height, 512);
  EXPECT_EQ(GeometryOf(kDisplayAurora8Bit).area_height, 480);
}

class CardDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display.SetMemory(memory.View());
    display.SetTypeChangedHandler([this](int type) { types_seen.push_back(type); });
  }
  FakeDisplayMemory memory{0x980000};
  CQlDisplay display;
  std::vector<int> types_seen;
};

TEST_F(CardDisplayTest, Q60SixteenBitPixels) {
  const uint32_t row_bytes = 2048, base = 0x800000;
  display.WriteQ60Mode(4);
  ASSERT_EQ(display.Type(), kDisplayQ60Large);
  EXPECT_EQ(types_seen, std::vector<int>{kDisplayQ60Large});
  EXPECT_EQ(display.CardBuffer().width, 1024);
  EXPECT_EQ(display.CardBuffer().height, 768);
  // Card memory becomes tracked display memory while the mode is on.
  ASSERT_FALSE(memory.page_calls.empty());
  EXPECT_EQ(memory.page_calls.back(), std::make_tuple(base, 0x180000u, true));

  const std::pair<uint16_t, uint32_t> pixels[] = {
      {0xFFFF, Rgb(255, 255, 255)}, {0x0001, Rgb(4, 4, 4)},     {0xF800, Rgb(0, 251, 0)},
      {0x07C0, Rgb(251, 0, 0)},     {0x003E, Rgb(0, 0, 251)},   {0x0000, Rgb(0, 0, 0)},
      {0x0842, Rgb(8, 8, 8)},  // 00001 00001 00001 0: each 2/63
  };
  uint32_t x = 0;
  for (const auto& [value, colour] : pixels) {
    uint32_t a = base + 767 * row_bytes + 2 * (1000 + x);
    memory.Write(a, static_cast<uint8_t>(value >> 8));
    memory.Write(a + 1, static_cast<uint8_t>(value));
    ++x;
  }
  display.UpdateDisplay(true);
  x = 0;
  for (const auto& [value, colour] : pixels) {
    EXPECT_EQ(display.CardBuffer().At(static_cast<int>(1000 + x), 767), colour) << std::hex << value;
    ++x;
  }
  // Then only written blocks: a write at the far end of memory converts its rows.
  memory.Write(base + 0x17FFFE, 0xFF);
  memory.Write(base + 0x17FFFF, 0xFF);
  memory.PokeUnmarked(base, 0xFF);
  memory.PokeUnmarked(base + 1, 0xFF);
  display.UpdateDisplay(true);
  EXPECT_EQ(display.CardBuffer().At(1023, 767), Rgb(255, 255, 255));
  EXPECT_EQ(display.CardBuffer().At(0, 0), Rgb(0, 0, 0));
}

TEST_F(CardDisplayTest, Q60SmallModeRowsAre1024Bytes) {
  display.SelectCardMode(Q60TypeFromModeByte(2));
  memory.Write(0x800000 + 1024 * 255 + 2 * 511, 0xFF);
  memory.Write(0x800000 + 1024 * 255 + 2 * 511 + 1, 0xFF);
  display.UpdateDisplay(true);
  EXPECT_EQ(display.CardBuffer().width, 512);
  EXPECT_EQ(display.CardBuffer().At(511, 255), Rgb(255, 255, 255));
  EXPECT_EQ(display.CardBuffer().At(510, 255), Rgb(0, 0, 0));
}

TEST_F(CardDisplayTest, Aurora8BitPixels) {
  display.WriteAuroraMode(0x18);
  ASSERT_EQ(display.Type(), kDisplayAurora8Bit);
  const uint32_t base = 0x4C0000, row_bytes = 512;
  // Green bits 7,4,1; red 6,3,0; blue 5,2,0 (bit 0 is the lowest bit of red and blue).
  const std::pair<uint8_t, uint32_t> pixels[] = {
      {0x92, Rgb(0, 255, 0)},     {0x48, Rgb(218, 0, 0)},  {0x49, Rgb(255, 0, 36)},
      {0x24, Rgb(0, 0, 218)},     {0xFF, Rgb(255, 255, 255)}, {0x80, Rgb(0, 145, 0)},
      {0x01, Rgb(36, 0, 36)},
  };
  for (size_t i = 0; i < std::size(pixels); ++i) memory.Write(base + 479 * row_bytes + 100 + i, pixels[i].first);
  display.UpdateDisplay(true);
  for (size_t i = 0; i < std::size(pixels); ++i)
    EXPECT_EQ(display.CardBuffer().At(static_cast<int>(100 + i), 479), pixels[i].second) << std::hex << int(pixels[i].first);
}

TEST_F(CardDisplayTest, AuroraQlLayoutModes) {
  // 1024 x 768: 256 bytes per row, all shown.
  display.WriteAuroraMode(0x83);
  ASSERT_EQ(display.Type(), kDisplayAuroraLarge);
  memory.Write(0x4C0000 + 767 * 256 + 254, 0xA5);
  memory.Write(0x4C0000 + 767 * 256 + 255, 0x3C);
  display.UpdateDisplay(true);
  const uint32_t expected[8] = {kGreen, kBlack, kWhite, kRed, kRed, kWhite, kBlack, kGreen};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(display.CardBuffer().At(1016 + k, 767), expected[k]);

  // 512 x 256 window: the first 128 bytes of each 256-byte row.
  display.WriteAuroraMode(0x00);
  ASSERT_EQ(display.Type(), kDisplayAuroraWindow);
  memory.Write(0x4C0000 + 255 * 256 + 126, 0xFF);
  memory.Write(0x4C0000 + 255 * 256 + 128, 0xFF);  // beyond the window
  display.UpdateDisplay(true);
  EXPECT_EQ(display.CardBuffer().width, 512);
  EXPECT_EQ(display.CardBuffer().At(504, 255), kGreen);
  EXPECT_EQ(display.CardBuffer().At(511, 255), kGreen);
  EXPECT_EQ(display.CardBuffer().At(0, 255), kBlack);
  EXPECT_EQ(types_seen, (std::vector<int>{kDisplayAuroraLarge, kDisplayAuroraWindow}));
}

TEST_F(CardDisplayTest, BackToTheQlModesAndReset) {
  display.WriteQ60Mode(3);
  EXPECT_EQ(display.Type(), kDisplayQ60Medium);
  EXPECT_FALSE(display.SelectCardMode(kDisplayQ60Medium));  // no change, no notice
  display.WriteQ60Mode(0);
  EXPECT_EQ(display.Type(), kDisplayQl);
  EXPECT_EQ(memory.page_calls.back(), std::make_tuple(0x800000u, 0x100000u, false));
  display.WriteAuroraMode(0x83);
  display.WriteDisplayControl(0x88);
  display.Reset();
  EXPECT_EQ(display.Type(), kDisplayQl);
  EXPECT_FALSE(display.Mode8());
  EXPECT_EQ(display.ScreenBase(), kScreenBase0);
  EXPECT_EQ(types_seen, (std::vector<int>{kDisplayQ60Medium, kDisplayQl, kDisplayAuroraLarge, kDisplayQl}));
  EXPECT_FALSE(display.SelectCardMode(3));  // not a display type
}

TEST_F(CardDisplayTest, CardModesStayInColourOnAMonochromeMonitor) {
  display.SetMonitorType(MonitorType::Green);
  display.WriteQ60Mode(2);
  memory.Write(0x800000, 0x07);
  memory.Write(0x800001, 0xC0);  // red 31
  display.UpdateDisplay(true);
  EXPECT_EQ(display.CardBuffer().At(0, 0), Rgb(251, 0, 0));
  display.WriteAuroraMode(0x00);
  memory.Write(0x4C0000, 0x00);
  memory.Write(0x4C0001, 0x80);  // red
  display.UpdateDisplay(true);
  EXPECT_EQ(display.CardBuffer().At(0, 0), Rgb(255, 0, 0));
}

TEST_F(CardDisplayTest, MemoryTooSmallForTheCardShowsNothing) {
  FakeDisplayMemory small{0x100000};
  display.SetMemory(small.View());
  display.WriteQ60Mode(4);
  display.UpdateDisplay(true);  // must not read beyond the image
  EXPECT_EQ(display.CardBuffer().At(1023, 767), Rgb(0, 0, 0));
}

// ---- Magnification filter ----

class FilterTest : public DisplayTest {
 protected:
  uint32_t Magnified(int x, int y) const { return display.MagnifiedBuffer().At(x, y); }
  // Sets one mode-4 pixel white (both bits).
  void White(int x, int y) {
    uint32_t a = kScreenBase0 + static_cast<uint32_t>(y) * 128 + static_cast<uint32_t>(x / 8) * 2;
    uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
    memory.Write(a, memory.image[a] | bit);
    memory.Write(a + 1, memory.image[a + 1] | bit);
  }
};

TEST(FilterRules, TableEntriesByMask) {
  struct Case {
    uint8_t mask;
    uint8_t tl, tr, bl, br;
  };
  const Case cases[] = {
      {0x00, 0, 0, 0, 0},      {0x01, 64, 64, 64, 0},   {0x0C, 96, 32, 0, 0},  {0x20, 64, 0, 64, 64},
      {0x4C, 0, 0, 64, 0},     {0x81, 0, 64, 64, 0},   {0xA5, 32, 32, 32, 32}, {0xBF, 0, 0, 0, 0},
      {0xE5, 0, 0, 64, 64},    {0xF4, 0, 0, 0, 64},     {0xFF, 0, 0, 0, 0},     {0x2A, 96, 0, 32, 0},
  };
  for (const Case& c : cases) {
    FilterWeights w = MagnificationWeights(c.mask);
    EXPECT_EQ(w.w[0], c.tl) << std::hex << int(c.mask);
    EXPECT_EQ(w.w[1], c.tr) << std::hex << int(c.mask);
    EXPECT_EQ(w.w[2], c.bl) << std::hex << int(c.mask);
    EXPECT_EQ(w.w[3], c.br) << std::hex << int(c.mask);
  }
}

TEST_F(FilterTest, UniformAreasAndLonePixelsKeepTheirColour) {
  White(100, 100);
  display.ConvertAll();
  ASSERT_TRUE(display.MagnifiedAvailable());
  // A lone pixel has no equal neighbour (mask 0x00): weights 0, its own colour.
  for (int dy = 0; dy < 2; ++dy)
    for (int dx = 0; dx < 2; ++dx) EXPECT_EQ(Magnified(200 + dx, 200 + dy), kWhite);
  // The black around it has all-equal neighbours except the white one, and stays black
  // wherever its weight is 0; a uniform area (mask 0xFF) is its own colour.
  EXPECT_EQ(Magnified(0, 0), kBlack);
  EXPECT_EQ(Magnified(1023, 511), kBlack);
}

TEST_F(FilterTest, CheckerboardBlendsEverySubPixel) {
  // In a checkerboard every pixel equals its four diagonal neighbours only: mask 0xA5, weight
  // 32 for each sub-pixel. White: 2 x 96 = 192; black: 32 x (1 + 1) = 64.
  for (int y = 40; y < 60; ++y)
    for (int x = 40; x < 60; ++x)
      if ((x + y) % 2 == 0) White(x, y);
  display.ConvertAll();
  EXPECT_EQ(Magnified(2 * 50, 2 * 50), Rgb(192, 192, 192));
  EXPECT_EQ(Magnified(2 * 50 + 1, 2 * 50 + 1), Rgb(192, 192, 192));
  EXPECT_EQ(Magnified(2 * 51, 2 * 50), Rgb(64, 64, 64));
  EXPECT_EQ(Magnified(2 * 51 + 1, 2 * 50 + 1), Rgb(64, 64, 64));
}

TEST_F(FilterTest, DiagonalLineIsSmoothed) {
  for (int i = 0; i < 10; ++i) White(300 + i, 30 + i);
  display.ConvertAll();
  // The first pixel equals only its lower right neighbour (mask 0x01: weights 64, 64, 64, 0):
  // white sub-pixels next to black: 2 x 64 = 128.
  EXPECT_EQ(Magnified(600, 60), Rgb(128, 128, 128));
  EXPECT_EQ(Magnified(601, 60), Rgb(128, 128, 128));
  EXPECT_EQ(Magnified(600, 61), Rgb(128, 128, 128));
  EXPECT_EQ(Magnified(601, 61), kWhite);
  // Inside the line (mask 0x81: weights 0, 64, 64, 0).
  EXPECT_EQ(Magnified(610, 70), kWhite);
  EXPECT_EQ(Magnified(611, 70), Rgb(128, 128, 128));
  EXPECT_EQ(Magnified(610, 71), Rgb(128, 128, 128));
  EXPECT_EQ(Magnified(611, 71), kWhite);
  // The black pixel right of a line pixel, (306, 35), differs from its left and lower
  // neighbours (mask 0xED: weights 0, 0, 64, 0): its bottom-left sub-pixel takes white from
  // both, 64 x 2 = 128, and the corner between the steps is filled in.
  EXPECT_EQ(Magnified(612, 70), kBlack);
  EXPECT_EQ(Magnified(612, 71), Rgb(128, 128, 128));
  EXPECT_EQ(Magnified(613, 71), kBlack);
}

TEST_F(FilterTest, ChangedRowsRefreshTheirNeighboursToo) {
  // The line starts in row 32, the first row of the second 4 KB block.
  for (int i = 0; i < 10; ++i) White(300 + i, 32 + i);
  display.ConvertAll();
  EXPECT_EQ(Magnified(600, 64), Rgb(128, 128, 128));
  // A write to row 31 converts only the first block; the magnified row 32 below it depends on
  // row 31 and is redone as well: its first pixel now has an equal upper-left neighbour.
  White(299, 31);
  display.UpdateDisplay(true);
  EXPECT_EQ(Magnified(600, 64), kWhite);  // mask 0x81: top-left weight 0
}

TEST_F(FilterTest, MonitorTypeMapsTheBlendByTopBits) {
  for (int y = 40; y < 60; ++y)
    for (int x = 40; x < 60; ++x)
      if ((x + y) % 2 == 0) White(x, y);
  display.SetMonitorType(MonitorType::Green);
  display.ConvertAll();
  // 192 -> level 6, 64 -> level 2 on every channel.
  EXPECT_EQ(Magnified(100, 100), Rgb(28, 230, 108));
  EXPECT_EQ(Magnified(102, 100), Rgb(14, 118, 55));
  EXPECT_EQ(Magnified(0, 0), Rgb(4, 34, 16));
}

TEST_F(FilterTest, Mode8HalvesAreMagnifiedApart) {
  display.WriteDisplayControl(0x08);
  // Pixel 255 (last of the steady half) white; its flashing copy at 511.
  PutWord(kScreenBase0, 10, 63, 0x02, 0x03);
  display.ConvertAll();
  EXPECT_EQ(Pixel(255, 10), kWhite);
  EXPECT_EQ(Pixel(511, 10), kWhite);
  EXPECT_EQ(Magnified(511, 21), kWhite);
  EXPECT_EQ(Magnified(1023, 21), kWhite);
  EXPECT_EQ(Magnified(512, 20), kBlack);
  DisplayBuffer shown;
  display.Compose(shown, false, true);
  EXPECT_EQ(shown.width, 1024);
  EXPECT_EQ(shown.At(1022, 20), kWhite);
  EXPECT_EQ(shown.At(1023, 21), kWhite);
}

TEST_F(FilterTest, FilterOffLeavesTheMagnifiedBufferAlone) {
  display.SetMagnification(false);
  White(0, 0);
  display.ConvertAll();
  EXPECT_FALSE(display.MagnifiedAvailable());
  EXPECT_EQ(Magnified(0, 0), kBlack);
  display.SetMagnification(true);
  EXPECT_TRUE(display.FullConversionPending());
  display.UpdateDisplay(true);
  EXPECT_EQ(Magnified(0, 0), kWhite);
}

}  // namespace
}  // namespace tarvel

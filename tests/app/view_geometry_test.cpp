// The display view's arithmetic: zoom sizes, fitting into full screen, which buffer part is
// drawn, the "PAUSED" text, the host mouse in QL pixels and the repaint pacing.
#include "app/view_geometry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>

#include "machine/display/display.h"

namespace tarvel {

// Lets gtest print a ViewRect as "{x, y, w x h}" in failed EXPECT_EQs instead of raw bytes; it is
// declared in namespace tarvel so argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& out, const ViewRect& r) {
  return out << "{" << r.x << ", " << r.y << ", " << r.width << " x " << r.height << "}";
}
// Prints a QlPoint with whether it lies over the display, so a failed pointer case shows both
// coordinates and the flag.
std::ostream& operator<<(std::ostream& out, const QlPoint& p) {
  return out << "(" << p.x << ", " << p.y << (p.overDisplay ? ", over" : ", outside") << ")";
}

namespace {

// The three zoom steps scale the 512-pixel QL width, and the height follows the 40:27 shape
// rounded to the nearest pixel: 512*27/40 = 345.6 gives 346, 1024 gives 691.2 → 691, 1536 gives
// 1036.8 → 1037.
TEST(ViewZoom, StepsKeepTheTelevisionShape) {
  struct Case {
    int percent;
    int width;
    int height;
  };
  for (const Case& c : {Case{100, 512, 346}, Case{200, 1024, 691}, Case{300, 1536, 1037}}) {
    SCOPED_TRACE(c.percent);
    EXPECT_EQ(ZoomWidth(c.percent), c.width);
    EXPECT_EQ(DisplayHeightForWidth(c.width), c.height);
    // The reverse lookup must give back the step for each of its own widths.
    EXPECT_EQ(ZoomPercentForWidth(c.width), c.percent);
  }
  // A width that is not one of the three steps maps to 0 rather than to a nearby percentage.
  EXPECT_EQ(ZoomPercentForWidth(800), 0);
  // The idle picture is exactly the 200 % display area.
  EXPECT_EQ(DisplayHeightForWidth(1024), 691);
}

// The plain QL type expects an empty AreaSize, so only card modes report an area of their own.
TEST(ViewZoom, CardModesHaveTheirOwnDisplayArea) {
  struct Case {
    int type;
    AreaSize area;
  };
  const Case cases[] = {{kDisplayQl, {}},
                        {kDisplayQ60Large, {1024, 768}},
                        {kDisplayAuroraLarge, {1024, 768}},
                        {kDisplayAuroraWindow, {1024, 768}},
                        {kDisplayQ60Medium, {1024, 512}},
                        {kDisplayQ60Small, {512, 256}},
                        {kDisplayAurora8Bit, {512, 480}}};
  for (const Case& c : cases) {
    EXPECT_EQ(CardDisplayArea(c.type), c.area) << c.type;
  }
}

// With keep set, the picture is scaled to the limiting side and centred. Example: QL 40:27 on
// 1920x1080 is height-limited, 1080*40/27 = 1600 wide, bars of (1920-1600)/2 = 160.
TEST(ViewFit, FullScreenKeepsTheShapeBetweenBars) {
  const PictureAspect ql = DisplayAspect(kDisplayQl);
  const PictureAspect card = DisplayAspect(kDisplayQ60Large);
  EXPECT_EQ(ql, (PictureAspect{40, 27}));
  EXPECT_EQ(card, (PictureAspect{4, 3}));
  EXPECT_EQ(DisplayAspect(kDisplayAuroraWindow), card);
  struct Case {
    const char* name;
    int width;
    int height;
    PictureAspect aspect;
    bool keep;
    ViewRect expected;
  };
  // Targets whose shape is within about 5 % of the picture's are filled without bars. 1400x1000
  // against the 1333-wide 4:3 fit is exactly 5 % wider and fills; 1401 gets 1333 wide at x = 34.
  // On the narrow side, 1266 wide gives 949.5 → 950 high at y = 25.
  const Case cases[] = {
      {"4:3 card on 1920x1080: bars left and right", 1920, 1080, card, true, {240, 0, 1440, 1080}},
      {"QL on 1920x1080: bars left and right", 1920, 1080, ql, true, {160, 0, 1600, 1080}},
      {"4:3 card on 1280x1024: bars above and below", 1280, 1024, card, true, {0, 32, 1280, 960}},
      {"QL on 1024x768: bars above and below", 1024, 768, ql, true, {0, 38, 1024, 691}},
      {"4:3 card on 1024x768 fills", 1024, 768, card, true, {0, 0, 1024, 768}},
      {"within 5 % wider fills", 1400, 1000, card, true, {0, 0, 1400, 1000}},
      {"just beyond 5 % wider gets bars", 1401, 1000, card, true, {34, 0, 1333, 1000}},
      {"within 5 % narrower fills", 1267, 1000, card, true, {0, 0, 1267, 1000}},
      {"just beyond 5 % narrower gets bars", 1266, 1000, card, true, {0, 25, 1266, 950}},
      {"stretched fills the whole target", 1920, 1080, card, false, {0, 0, 1920, 1080}},
      {"empty target", 0, 0, card, true, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FitPicture(c.width, c.height, c.aspect, c.keep), c.expected);
  }
}

// The magnified buffer is chosen only when it exists and the shown width is at least 1024. Mode 8
// keeps its two flash phases side by side, so the phase picks the left or right half of the chosen
// buffer.
TEST(ViewPicture, ChoosesBufferAndFlashHalf) {
  PictureState mode4;
  PictureState mode4_filtered = mode4;
  mode4_filtered.magnifiedAvailable = true;
  PictureState mode8;
  mode8.mode8 = true;
  PictureState mode8_flashing = mode8;
  mode8_flashing.flashingPhase = true;
  PictureState mode8_filtered_flashing = mode8_flashing;
  mode8_filtered_flashing.magnifiedAvailable = true;
  // Rows already composed per beam line carry the phase themselves, so the full 512-wide source is
  // used even in the flashing phase.
  PictureState mode8_composed = mode8_flashing;
  mode8_composed.rowsComposed = true;
  PictureState card;
  card.type = kDisplayQ60Large;
  card.mode8 = true;  // the QL's mode does not matter to a card mode
  card.magnifiedAvailable = true;
  card.cardWidth = 1024;
  card.cardHeight = 768;
  struct Case {
    const char* name;
    PictureState state;
    int shown_width;
    PictureSource expected;
  };
  // Only buffer and source are compared; any other PictureSource field is not checked here.
  const Case cases[] = {
      {"mode 4 at 100 %", mode4, 512, {PictureBuffer::Ql, {0, 0, 512, 256}}},
      {"filter on at 200 %", mode4_filtered, 1024, {PictureBuffer::Magnified, {0, 0, 1024, 512}}},
      {"filter on below 1024 wide", mode4_filtered, 1023, {PictureBuffer::Ql, {0, 0, 512, 256}}},
      {"mode 8 steady phase: left half", mode8, 512, {PictureBuffer::Ql, {0, 0, 256, 256}}},
      {"mode 8 flashing phase: right half", mode8_flashing, 512, {PictureBuffer::Ql, {256, 0, 256, 256}}},
      {"mode 8 filtered, flashing", mode8_filtered_flashing, 1536, {PictureBuffer::Magnified, {512, 0, 512, 512}}},
      {"mode 8 rows composed under the beam", mode8_composed, 512, {PictureBuffer::Ql, {0, 0, 512, 256}}},
      {"card mode", card, 1536, {PictureBuffer::Card, {0, 0, 1024, 768}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PictureSource got = ChoosePicture(c.state, c.shown_width);
    EXPECT_EQ(got.buffer, c.expected.buffer);
    EXPECT_EQ(got.source, c.expected.source);
  }
}

// The font height is pinned at two view heights: 62 for 346 and 196 for 1080.
TEST(ViewPaused, TextSizeAndPlace) {
  // Placement: x = (512-200)/2 = 156 and y = (346-46)*2/5 = 120, so the text sits a little above
  // the middle.
  EXPECT_EQ(PausedFontHeight(346), 62);
  EXPECT_EQ(PausedFontHeight(1080), 196);
  // 40 % of the height the text leaves free, centred across.
  EXPECT_EQ(PausedTextRect(512, 346, 200, 46), (ViewRect{156, 120, 200, 46}));
  EXPECT_EQ(PausedTextRect(1920, 1080, 700, 230), (ViewRect{610, 340, 700, 230}));
}

// Pointer space is the picture the QL draws, not the card's area: the Aurora window type reports
// 1024x768 above but takes the pointer in 512x256 QL pixels.
TEST(ViewPointer, PointerSpaceIsThePictureTheQlDraws) {
  struct Case {
    int type;
    int width;
    int height;
  };
  const Case cases[] = {
      {kDisplayQl, 512, 256},          {kDisplayAuroraWindow, 512, 256}, {kDisplayQ60Small, 512, 256},
      {kDisplayQ60Medium, 1024, 512},  {kDisplayQ60Large, 1024, 768},    {kDisplayAuroraLarge, 1024, 768},
      {kDisplayAurora8Bit, 512, 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const PointerSpace space = PointerSpaceOf(c.type);
    EXPECT_EQ(space.width, c.width);
    EXPECT_EQ(space.height, c.height);
  }
}

// Mapping subtracts the shown rectangle's origin, scales to pointer space and floors. Points
// outside keep their extrapolated coordinates with overDisplay false. Example: host x 159 in the
// 1920 fit is -1 from 160, and -1*512/1600 = -0.32 floors to -1, not 0.
TEST(ViewPointer, HostToQlThroughTheShownRectangle) {
  const PointerSpace ql = PointerSpaceOf(kDisplayQl);
  const ViewRect window100{0, 0, 512, 346};
  const ViewRect window200{0, 0, 1024, 691};
  const ViewRect full_hd = FitPicture(1920, 1080, DisplayAspect(kDisplayQl), true);  // 160..1759
  const ViewRect full_hd_card = FitPicture(1920, 1080, DisplayAspect(kDisplayQ60Large), true);  // 240..1679
  const ViewRect full_4_3 = FitPicture(1024, 768, DisplayAspect(kDisplayQl), true);  // rows 38..728
  struct Case {
    const char* name;
    int x;
    int y;
    ViewRect shown;
    PointerSpace space;
    QlPoint expected;
  };
  // The 100 % middle: 173*256/346 = 128. The Q60 small middle in the card fit: (960-240)*512/1440
  // = 256.
  const Case cases[] = {
      {"window 100 %: top left", 0, 0, window100, ql, {0, 0, true}},
      {"window 100 %: bottom right", 511, 345, window100, ql, {511, 255, true}},
      {"window 100 %: middle", 256, 173, window100, ql, {256, 128, true}},
      {"window 100 %: right of the picture", 512, 10, window100, ql, {512, 7, false}},
      {"window 100 %: above the picture", 10, -1, window100, ql, {10, -1, false}},
      {"window 200 %: bottom right", 1023, 690, window200, ql, {511, 255, true}},
      {"window 200 %: two host pixels per QL pixel", 3, 0, window200, ql, {1, 0, true}},
      {"full screen: left bar", 159, 500, full_hd, ql, {-1, 118, false}},
      {"full screen: picture's first column", 160, 0, full_hd, ql, {0, 0, true}},
      {"full screen: picture's last pixel", 1759, 1079, full_hd, ql, {511, 255, true}},
      {"full screen: right bar", 1760, 0, full_hd, ql, {512, 0, false}},
      {"full screen 4:3: top bar", 500, 37, full_4_3, ql, {250, -1, false}},
      {"full screen 4:3: below the bar", 500, 38, full_4_3, ql, {250, 0, true}},
      {"full screen 4:3: bottom bar", 0, 729, full_4_3, ql, {0, 256, false}},
      {"Q60 1024x768 letterboxed: first pixel", 240, 0, full_hd_card, PointerSpaceOf(kDisplayQ60Large), {0, 0, true}},
      {"Q60 1024x768 letterboxed: last pixel", 1679, 1079, full_hd_card, PointerSpaceOf(kDisplayQ60Large),
       {1023, 767, true}},
      {"Q60 512x256 letterboxed: middle", 960, 540, full_hd_card, PointerSpaceOf(kDisplayQ60Small), {256, 128, true}},
      {"Q60 1024x512 letterboxed: middle", 960, 540, full_hd_card, PointerSpaceOf(kDisplayQ60Medium), {512, 256, true}},
      {"Aurora QL window letterboxed: last pixel", 1679, 1079, full_hd_card, PointerSpaceOf(kDisplayAuroraWindow),
       {511, 255, true}},
      {"Aurora 8-bit letterboxed: last pixel", 1679, 1079, full_hd_card, PointerSpaceOf(kDisplayAurora8Bit),
       {511, 479, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MapHostToQl(c.x, c.y, c.shown, c.space), c.expected);
  }
  // An empty shown rectangle maps nothing over the display.
  EXPECT_FALSE(MapHostToQl(0, 0, ViewRect{}, ql).overDisplay);
}

// A mapping that rounded instead of flooring, or lost precision at non-integer scales such as 700
// wide, could skip or repeat a QL pixel. The walk catches both.
TEST(ViewPointer, EveryQlPixelIsReachedAtEveryZoom) {
  // Walking the host pixels of a row and a column must visit each QL pixel, in order, with no
  // gaps, whatever the scale.
  const PointerSpace ql = PointerSpaceOf(kDisplayQl);
  // 700 is not a zoom step; its height still comes from DisplayHeightForWidth, which gives a
  // non-integer scale on both axes.
  for (int width : {512, 1024, 1536, 700}) {
    SCOPED_TRACE(width);
    const ViewRect shown{0, 0, width, DisplayHeightForWidth(width)};
    int expected = 0;
    for (int x = 0; x < width; ++x) {
      const int got = MapHostToQl(x, 0, shown, ql).x;
      // Each host step may stay on the same QL pixel or advance by one, never back and never by
      // two.
      ASSERT_TRUE(got == expected || got == expected + 1) << "host x " << x;
      expected = got;
    }
    EXPECT_EQ(expected, 511);
    expected = 0;
    for (int y = 0; y < shown.height; ++y) {
      const int got = MapHostToQl(0, y, shown, ql).y;
      ASSERT_TRUE(got == expected || got == expected + 1) << "host y " << y;
      expected = got;
    }
    EXPECT_EQ(expected, 255);
  }
}

// Poll(changed, mode8, now) says whether a paint is due; Painted(now) records one. Paints are at
// least 1/30 s (33.3 ms) apart, so 20 ms after a paint waits and 34 ms goes ahead.
TEST(ViewRepaint, ChangesArePacedAndModeEightFlashes) {
  using namespace std::chrono_literals;
  using Clock = CRepaintPacer::Clock;
  // A default time point is the clock's epoch; every call uses later times, so the pacer never
  // sees a time before it.
  const Clock::time_point t0{};
  CRepaintPacer pacer;
  EXPECT_FALSE(pacer.Poll(false, false, t0 + 1s)) << "nothing changed";
  EXPECT_TRUE(pacer.Poll(true, false, t0 + 1s)) << "first change paints at once";
  pacer.Painted(t0 + 1s);
  EXPECT_FALSE(pacer.Poll(true, false, t0 + 1s + 20ms)) << "within 1/30 s of the last paint";
  EXPECT_TRUE(pacer.Poll(true, false, t0 + 1s + 34ms));
  pacer.Painted(t0 + 1s + 34ms);

  // Mode 8: the phase flips every 0.32 s, and a flip asks for a paint even without changes.
  const Clock::time_point m = t0 + 2s;
  // The first mode-8 poll starts the flash clock at m. Nothing has changed and no flip has
  // happened yet, so no paint is due.
  EXPECT_FALSE(pacer.Poll(false, true, m));
  EXPECT_FALSE(pacer.FlashingPhase());
  EXPECT_FALSE(pacer.Poll(false, true, m + 319ms));
  // Phase flips fall on multiples of 320 ms from the clock's start: 320 ms flashing, 640 ms
  // steady, 960 ms flashing again.
  EXPECT_TRUE(pacer.Poll(false, true, m + 320ms));
  EXPECT_TRUE(pacer.FlashingPhase());
  // Not painted yet: the flip stays due.
  EXPECT_TRUE(pacer.Poll(false, true, m + 330ms));
  // Painting clears the due flip, so the next poll without changes waits for the next flip at 640
  // ms.
  pacer.Painted(m + 330ms);
  EXPECT_FALSE(pacer.Poll(false, true, m + 400ms));
  EXPECT_TRUE(pacer.Poll(false, true, m + 640ms));
  EXPECT_FALSE(pacer.FlashingPhase());
  pacer.Painted(m + 640ms);
  // A flip that falls within 1/30 s of a paint waits for the interval.
  pacer.Painted(m + 950ms);
  // The flip at 960 ms has already happened, but the paint at 950 ms holds it back until 983.3 ms;
  // 990 ms is past that.
  EXPECT_FALSE(pacer.Poll(false, true, m + 960ms));
  EXPECT_TRUE(pacer.FlashingPhase());
  EXPECT_TRUE(pacer.Poll(false, true, m + 990ms));
  // Leaving mode 8 returns to the steady phase.
  pacer.Poll(false, false, m + 2s);
  EXPECT_FALSE(pacer.FlashingPhase());
}

}  // namespace
}  // namespace tarvel

// The emulated printer's interpreter and page layout: bytes as QL software sends them, pages
// as the host side receives them (a recording output stands in for the printer or PDF file).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "devices/printer/character_set.h"
#include "devices/printer/printer_output.h"
#include "devices/printer/virtual_printer.h"
#include "support/errors.h"
#include "support/log.h"

namespace tarvel {
namespace {

using namespace std::string_literals;

using printer::CPrinterPage;
using printer::PageGeometry;
using printer::PrinterDevice;
using printer::PrinterDot;

// An A4 page at 720 pixels per inch without unprintable margins (the PDF writer's device).
PrinterDevice A4() {
  PrinterDevice device;
  device.dpiX = device.dpiY = 720;
  // 5953 / 720 is about 8.27 inches across and 8417 / 720 about 11.69 inches down, so the 8-inch
  // line of 5760 units fits without scaling.
  device.printableWidth = 5953;
  device.printableHeight = 8417;
  return device;
}

// Stands in for the host printer. It hands out the A4 device when asked to choose one, counts
// document starts, ends and aborts, and keeps a copy of each finished page for the tests to
// inspect.
struct RecordingOutput : printer::IPrinterOutput {
  PrinterDevice device = A4();
  // ChooseDevice returns this value; a test sets it to an error such as kErrUserCancelled to make
  // the printer refuse the session.
  int32_t chooseResult = 0;
  int chooseCalls = 0;
  int documents = 0;
  int endedDocuments = 0;
  int aborted = 0;
  std::vector<CPrinterPage> pages;
  int32_t ChooseDevice(PrinterDevice& chosen) override {
    ++chooseCalls;
    // The device is copied out even when chooseResult reports a failure.
    chosen = device;
    return chooseResult;
  }
  int32_t StartDocument(const std::string& name) override {
    // Every document the printer starts must carry this fixed name.
    EXPECT_EQ(name, "QL document");
    ++documents;
    return 0;
  }
  int32_t StartPage() override { return 0; }
  int32_t EndPage(const CPrinterPage& page, const PageGeometry&) override {
    // The geometry argument is ignored; only the page's marks are recorded.
    pages.push_back(page);
    return 0;
  }
  void EndDocument() override { ++endedDocuments; }
  void AbortDocument() override { ++aborted; }
};

// Each test gets a fresh printer wired to its own recording output with ApplySettings(0, 0). Tests
// that need the host-font mode or another character set call ApplySettings again.
class VirtualPrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    printer_.SetOutput(&output_);
    printer_.ApplySettings(0, 0);  // 9-pin, USA
  }
  void Send(const std::string& bytes) {
    // Sends the string's full size rather than stopping at a zero byte. Commands with NUL
    // parameters must therefore be built with an explicit length or the s suffix, because a plain
    // literal converted to std::string ends at its first "\0".
    printer_.Write(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  }
  // The dots a glyph leaves at (x, y) in plain pica.
  static std::vector<PrinterDot> GlyphDots(int glyph, int32_t x, int32_t y, int32_t unit = 6, bool wide = false) {
    std::vector<PrinterDot> dots;
    for (int column = 0; column < printer::kGlyphColumns; ++column) {
      for (int row = 0; row < printer::kGlyphRows; ++row) {
        if (!printer::GlyphDot(glyph, column, row)) continue;
        // Glyph columns lie unit apart; in double width they lie 2 * unit apart and each dot is
        // repeated one unit to its right. Rows keep a 6-unit pitch at every pitch, so in pica at
        // (72, 0) column 2 of row 3 sits at (84, 18).
        const int32_t cx = x + (wide ? 2 * column * unit : column * unit);
        dots.push_back({cx, y + row * 6});
        if (wide) dots.push_back({cx + unit, y + row * 6});
      }
    }
    return dots;
  }
  static std::vector<PrinterDot> Sorted(std::vector<PrinterDot> dots) {
    std::sort(dots.begin(), dots.end(), [](const PrinterDot& a, const PrinterDot& b) {
      // Comparing (y, x) pairs orders by row first, then column, so two dot lists match whatever
      // order the printer stored them in.
      return std::pair(a.y, a.x) < std::pair(b.y, b.x);
    });
    return dots;
  }

  // Declared before printer_, so it is built first and destroyed last; the printer, given its
  // address in SetUp, never outlives it.
  RecordingOutput output_;
  CVirtualPrinter printer_;
};

TEST(PageGeometryTest, AnEightInchLineFillsEightInchesOrThePrintableWidth) {
  const PageGeometry a4 = printer::ComputePageGeometry(A4());
  // At 720 dpi the 720 horizontal units per inch map one to one: an 8-inch line needs 5760 pixels
  // and 5953 are printable.
  EXPECT_DOUBLE_EQ(a4.horizontalScale, 1.0);
  // Vertically the printer counts 432 units per inch (72 per 1/6-inch line), so each unit covers
  // 720 / 432 = 5/3 device pixels.
  EXPECT_NEAR(a4.verticalScale, 720.0 / 432.0, 1e-12);
  EXPECT_EQ(a4.pageLength, 5051);  // 8417 pixels / (5/3) + 1
  // With equal dpi the dot is square: 5/3 * 4.8 = 8 pixels each way.
  EXPECT_EQ(a4.dotWidth, 8);
  EXPECT_EQ(a4.dotHeight, 8);

  // A narrow label printer at 300 x 600 dpi: 4 printable inches across.
  PrinterDevice narrow;
  narrow.dpiX = 300;
  narrow.dpiY = 600;
  narrow.printableWidth = 1200;
  narrow.printableHeight = 3000;
  narrow.offsetX = 30;
  const PageGeometry g = printer::ComputePageGeometry(narrow);
  // Only 1200 pixels are printable, so the 5760-unit line is squeezed by 1200 / 5760, about 0.208.
  EXPECT_DOUBLE_EQ(g.horizontalScale, 1200.0 / 5760);
  // The vertical scale follows the horizontal one, doubled because dpiY is twice dpiX: 0.208 * 2 *
  // 5/3 is about 0.694.
  EXPECT_NEAR(g.verticalScale, g.horizontalScale * 2 * 720 / 432, 1e-12);
  EXPECT_EQ(g.dotHeight, static_cast<int>(g.verticalScale * 4.8));
  // Worked through: dotHeight = int(0.694 * 4.8) = int(3.33) = 3. Half of that product, 1.67,
  // truncates to 1, so the floor of 2 gives dotWidth 2.
  EXPECT_EQ(g.dotWidth, std::max(2, static_cast<int>(g.verticalScale * 4.8 / 2)));
  // Unit 0 lands on the device's left offset of 30 pixels.
  EXPECT_DOUBLE_EQ(g.X(0), 30);
}

TEST(CharacterSetTest, GlyphsAreDrawnAndItalicsLean) {
  // Every printable character and international glyph has dots; the space has none.
  for (int glyph = 0; glyph < 128; ++glyph) {
    if (glyph == ' ') continue;
    bool any = false;
    for (int column = 0; column < 9; ++column) any = any || printer::GlyphColumn(glyph, column) != 0;
    EXPECT_TRUE(any) << glyph;
  }
  for (int column = 0; column < 9; ++column) EXPECT_EQ(printer::GlyphColumn(' ', column), 0);
  // The italic copy: the top row one column right, the bottom of 'l' one column left.
  for (int column = 0; column < 8; ++column) {
    EXPECT_EQ(printer::GlyphDot('T' + 128, column + 1, 0), printer::GlyphDot('T', column, 0));
    EXPECT_EQ(printer::GlyphDot('l' + 128, column, 6), printer::GlyphDot('l', column + 1, 6));
  }
  EXPECT_EQ(printer::GlyphCharacter(23), U'Ä');
  EXPECT_EQ(printer::GlyphCharacter(127), U'Ø');
  // Set 2 replaces '~' with glyph 17 (and '[' with glyph 23, as InternationalSetsAndItalics
  // prints). Set 0 has no replacement for '~' and gives -1.
  EXPECT_EQ(printer::InternationalGlyph(2, '~'), 17);
  EXPECT_EQ(printer::InternationalGlyph(0, '~'), -1);
}

TEST_F(VirtualPrinterTest, DraftTextLeavesTheGlyphsDotsColumnByColumn) {
  // 'A' is drawn at x 0 and 'B' one 72-unit pica cell later, which leaves the head at 144.
  Send("AB");
  const auto& dots = printer_.Page().Dots();
  std::vector<PrinterDot> expected = GlyphDots('A', 0, 0);
  const std::vector<PrinterDot> b = GlyphDots('B', 72, 0);
  expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_EQ(Sorted(dots), Sorted(expected));
  EXPECT_EQ(printer_.X(), 144);
  // The first printed character is enough to open a document; a lone form feed is not.
  EXPECT_TRUE(printer_.IsDocumentOpen());
  EXPECT_EQ(printer_.PageLength(), 5051);
}

// setup is sent before one 'H'. unit is the expected column step, advance the head position
// afterwards, and wide whether each dot is doubled.
struct StyleCase {
  const char* name;
  std::string setup;
  int32_t unit;
  int32_t advance;
  bool wide;
};

class PrinterStyleTest : public VirtualPrinterTest, public ::testing::WithParamInterface<StyleCase> {};

TEST_P(PrinterStyleTest, PitchAndWidthSpaceTheColumns) {
  const StyleCase& c = GetParam();
  Send(c.setup + "H");
  EXPECT_EQ(printer_.CharacterUnit(), c.unit);
  EXPECT_EQ(printer_.X(), c.advance);
  EXPECT_EQ(Sorted(printer_.Page().Dots()), Sorted(GlyphDots('H', 0, 0, c.unit, c.wide)));
}

// Each advance is twelve column steps, doubled when wide: elite 5 * 12 = 60, condensed 3 * 12 =
// 36, wide pica 6 * 24 = 144. ESC ! 0x24 sets the condensed (0x04) and double-width (0x20) bits
// together, giving 3 * 24 = 72.
INSTANTIATE_TEST_SUITE_P(Styles, PrinterStyleTest,
                         ::testing::Values(StyleCase{"Pica", "", 6, 72, false},
                                           StyleCase{"Elite", "\x1bM", 5, 60, false},
                                           StyleCase{"CondensedBySi", "\x0f", 3, 36, false},
                                           StyleCase{"EliteWinsOverCondensed", "\x0f\x1bM", 5, 60, false},
                                           StyleCase{"DoubleWidth", "\x1bW\x01", 6, 144, true},
                                           StyleCase{"OneLineDoubleWidth", "\x0e", 6, 144, true},
                                           StyleCase{"MasterSelectCondensedWide", "\x1b!\x24", 3, 72, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VirtualPrinterTest, EmphasizedAndDoubleStrikePrintFourPasses) {
  Send("\x1b" "E" "\x1b" "G" "I");
  std::vector<PrinterDot> expected;
  // Emphasized adds a pass 4 units to the right and double strike a pass 2 units lower, so
  // together they give four copies of every dot.
  for (auto [dx, dy] : {std::pair(0, 0), std::pair(0, 2), std::pair(4, 0), std::pair(4, 2)}) {
    for (PrinterDot d : GlyphDots('I', 0, 0)) expected.push_back({d.x + dx, d.y + dy});
  }
  EXPECT_EQ(Sorted(printer_.Page().Dots()), Sorted(expected));
}

TEST_F(VirtualPrinterTest, UnderlineRunsUnderTheCellEndingAtItsEnd) {
  Send("\x1b-1 ");  // '1' is odd
  std::vector<PrinterDot> expected;
  // The space has no glyph dots, so only the underline remains: 12 dots at y 54, from x 72 - 72 =
  // 0 up to 72 - 6 = 66.
  for (int i = 0; i < 12; ++i) expected.push_back({72 - (12 - i) * 6, 54});
  EXPECT_EQ(Sorted(printer_.Page().Dots()), Sorted(expected));
}

TEST_F(VirtualPrinterTest, SubscriptIsHalfHeightAndLower) {
  Send("\x1bS\x01" "E");
  std::vector<PrinterDot> expected;
  // Subscript halves the row pitch and starts 27 units down, half the 54-unit glyph height: a dot
  // in row 2 (y 12) lands at 27 + 6 = 33.
  for (PrinterDot d : GlyphDots('E', 0, 0)) expected.push_back({d.x, 27 + d.y / 2});
  EXPECT_EQ(Sorted(printer_.Page().Dots()), Sorted(expected));
}

TEST_F(VirtualPrinterTest, LineSpacingCommands) {
  struct Case {
    std::string command;
    int32_t spacing;
  };
  // Vertical units are 1/432 inch. ESC 0 is 1/8 inch = 54, ESC 1 is 7/72 = 42, ESC 2 is 1/6 = 72,
  // and ESC 3 24 is 24/216 = 48. ESC A n is n/72 inch, so 12 gives 72 and 5 gives 30.
  for (const Case& c : {Case{"\x1b" "0", 54}, Case{"\x1b" "1", 42}, Case{"\x1b" "2", 72}, Case{"\x1b" "3\x18", 48},
                        Case{"\x1b" "A\x0c", 72}, Case{"\x1b" "A\x05", 30}}) {
    Send(c.command + "\n");
    EXPECT_EQ(printer_.LineSpacing(), c.spacing) << c.command.substr(1);
  }
  // ESC J n feeds n/216 inch at once, without a carriage return.
  Send("\r\x1b@x\x1bJ\x6c");
  EXPECT_EQ(printer_.Y(), 216);
  EXPECT_EQ(printer_.X(), 72);
}

TEST_F(VirtualPrinterTest, ALineOf81PicaCharactersWrapsAfter80) {
  Send(std::string(80, 'x'));
  // 80 cells of 72 units end exactly on the 5760-unit right margin without wrapping. Only the next
  // character, which would not fit, moves to a new line and prints at x 0.
  EXPECT_EQ(printer_.X(), 5760);
  EXPECT_EQ(printer_.Y(), 0);
  Send("x");
  EXPECT_EQ(printer_.X(), 72);
  EXPECT_EQ(printer_.Y(), 72);
}

TEST_F(VirtualPrinterTest, ACharacterThatWrapsPastThePageEndStartsTheNextPage) {
  // 69 line feeds put the head at 69 * 72 = 4968, where a line still fits (4968 + 54 = 5022). The
  // wrap after 80 characters moves to 5040, where it does not (5094 > 5051), so the 81st character
  // opens page two at its top.
  for (int i = 0; i < 69; ++i) Send("\n");
  Send(std::string(81, 'x'));
  ASSERT_EQ(output_.pages.size(), 1u);
  EXPECT_EQ(output_.pages[0].Dots().size(), 80 * GlyphDots('x', 0, 0).size());
  EXPECT_EQ(Sorted(printer_.Page().Dots()), Sorted(GlyphDots('x', 0, 0)));
  EXPECT_EQ(printer_.X(), 72);
  EXPECT_EQ(printer_.Y(), 0);
}

TEST_F(VirtualPrinterTest, FormFeedsMakeOnePagePerPrintedPage) {
  Send("\x0c");
  // A form feed before anything is printed neither asks the output for a device nor opens a
  // document.
  EXPECT_EQ(output_.chooseCalls, 0);
  EXPECT_FALSE(printer_.IsDocumentOpen());
  Send("x\x0c\x0c");
  // The second form feed meets an empty page and emits nothing, and End adds no page either.
  EXPECT_EQ(output_.pages.size(), 1u);
  printer_.End();
  EXPECT_EQ(output_.endedDocuments, 1);
  EXPECT_EQ(output_.pages.size(), 1u);
}

TEST_F(VirtualPrinterTest, LinesPastThePageEndStartANewPage) {
  // 5051 units: a line may start at y while y + 54 <= 5051, i.e. 70 lines of 72 units.
  for (int i = 0; i < 71; ++i) Send("x\n");
  EXPECT_EQ(output_.pages.size(), 1u);
  EXPECT_EQ(output_.pages[0].Dots().size() / GlyphDots('x', 0, 0).size(), 70u);
  EXPECT_EQ(printer_.Y(), 72);
}

TEST_F(VirtualPrinterTest, TheHeadPositionCommands) {
  // At 720 units per inch, 256/60 inch is 256 * 12 = 3072 units.
  Send("\x1b$\x00\x01" "A"s);  // 256/60 inch: inside an 8-inch line
  EXPECT_EQ(printer_.X(), 3072 + 72);
  // ESC Q 40 puts the right margin at 40 * 72 = 2880. The absolute move to 3072 that follows lies
  // past it, and the head ends on the margin.
  Send("\x1bQ\x28\r\x1b$\x00\x01"s);  // right margin at column 40
  EXPECT_EQ(printer_.RightMargin(), 2880);
  EXPECT_EQ(printer_.X(), 2880);
  // 0xFFF6 read low byte first is -10, and -10/120 inch is -60 units: 2880 - 60 = 2820.
  Send(std::string("\x1b\\\xf6\xff", 4));  // -10/120 inch
  EXPECT_EQ(printer_.X(), 2820);
  // ESC l 5 sets the left margin to 5 * 72 = 360, and the carriage return goes back to it rather
  // than to 0.
  Send("\x1bl\x05\r");
  EXPECT_EQ(printer_.X(), 360);
  Send("\x1bO");
  EXPECT_EQ(printer_.LeftMargin(), 0);
  EXPECT_EQ(printer_.RightMargin(), 5760);
}

TEST_F(VirtualPrinterTest, TabStops) {
  Send("ab\t");
  // The default stops fall every eight columns, so after two characters the tab moves to 8 * 72 =
  // 576.
  EXPECT_EQ(printer_.X(), 576);
  // Columns 3 and 10, closed by 0, give stops at 216 and 720.
  Send(std::string("\r\x1b" "D\x03\x0a\x00", 6) + "\t");
  EXPECT_EQ(printer_.X(), 216);
  Send("\t\t");
  EXPECT_EQ(printer_.X(), 720);  // no stop beyond the last: the head stays
  // A smaller value ends the list.
  Send("\x1b" "D\x05\x02" "A");
  EXPECT_EQ(printer_.TabStops(), std::vector<int32_t>{360});
}

TEST_F(VirtualPrinterTest, InternationalSetsAndItalics) {
  Send("\x1bR\x02[~\x1b" "4[~");
  // Set 2 maps '[' to glyph 23 and '~' to glyph 17. After ESC 4 the expected glyphs are the italic
  // copies (+128) of the plain '[' and '~', not of those replacements.
  std::vector<PrinterDot> expected = GlyphDots(23, 0, 0);  // Ä
  for (auto [glyph, x] : {std::pair(17, 72), std::pair('[' + 128, 144), std::pair('~' + 128, 216)}) {
    const std::vector<PrinterDot> more = GlyphDots(glyph, x, 0);
    expected.insert(expected.end(), more.begin(), more.end());
  }
  EXPECT_EQ(Sorted(printer_.Page().Dots()), Sorted(expected));
}

TEST_F(VirtualPrinterTest, ResetReturnsToPicaSixLinesUsaAndTabsEveryEightColumns) {
  printer_.ApplySettings(0, 3);
  // Spacing, pitch, set and tab stops are all changed before the reset so that each can be seen
  // returning.
  Send("\x1b" "0\x1bM\x1bR\x05" "\x1b" "D\x01\x00" "x"s);
  Send("\x1b@");
  EXPECT_EQ(printer_.CharacterUnit(), 6);
  EXPECT_EQ(printer_.LineSpacing(), 72);
  EXPECT_EQ(printer_.International(), 0);
  // Nine stops, at columns 8 to 72 in steps of 8, which is 576 units each.
  EXPECT_EQ(printer_.TabStops(), (std::vector<int32_t>{576, 1152, 1728, 2304, 2880, 3456, 4032, 4608, 5184}));
  EXPECT_EQ(printer_.PageLength(), 5051);  // the paper stays as long as it is
  printer_.End();
  Send("#");  // the next document applies the stored set (UK) again
  EXPECT_EQ(printer_.International(), 3);
  EXPECT_EQ(Sorted(printer_.Page().Dots()), Sorted(GlyphDots(6, 0, 0)));  // £
}

TEST_F(VirtualPrinterTest, ControlCodesAndUpperCodes) {
  // ESC I 1 prints control codes 0-6 as the international glyphs; 128-159 are controls under
  // ESC 7 (0x8A is a line feed) and characters under ESC 6.
  Send(std::string("\x1bI\x01\x03\x1bI\x00\x03", 8));
  // Only the first 0x03 prints (glyph 3 at x 0); after ESC I 0 the same byte is a control and
  // leaves nothing.
  EXPECT_EQ(Sorted(printer_.Page().Dots()), Sorted(GlyphDots(3, 0, 0)));
  Send("\x8a");
  EXPECT_EQ(printer_.Y(), 72);
  Send("\x1b" "6\x8a");
  // Under ESC 6 the same byte is a character, not a feed, so Y stays at 72.
  EXPECT_EQ(printer_.Y(), 72);
  EXPECT_EQ(printer_.X(), 72);
}

// step is the number of units between image columns. noAdjacent marks the modes where a pin that
// fired in one column is held off in the next.
struct BitImageCase {
  const char* name;
  std::string command;  // the command without its count
  int32_t step;
  bool noAdjacent;
};

class BitImageTest : public VirtualPrinterTest, public ::testing::WithParamInterface<BitImageCase> {};

// The pattern the QL sends comes out dot for dot: bit 7 at the top, one column step apart;
// the high-speed modes never fire a dot twice in a row.
TEST_P(BitImageTest, PrintsThePatternDotForDot) {
  const BitImageCase& c = GetParam();
  const std::string data = {'\xff', '\xff', '\xff', '\x81', '\x18', '\x00', '\x42', '\x42'};
  Send("\x0d" + c.command + std::string(1, static_cast<char>(data.size())) + std::string(1, '\0') + data);
  std::vector<PrinterDot> expected;
  uint8_t previous = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    uint8_t bits = static_cast<uint8_t>(data[i]);
    // The mask uses the previous column's bits after its own masking, so 0xFF, 0xFF, 0xFF prints
    // as 0xFF, 0x00, 0xFF: a pin held back in one column may fire in the next.
    if (c.noAdjacent) bits &= static_cast<uint8_t>(~previous);
    for (int bit = 7; bit >= 0; --bit) {
      // Bit 7 is row 0 and bit 0 is row 7, 6 units apart, the same pitch as text rows.
      if (bits & (1 << bit)) expected.push_back({static_cast<int32_t>(i) * c.step, (7 - bit) * 6});
    }
    previous = bits;
  }
  EXPECT_EQ(Sorted(printer_.Page().Dots()), Sorted(expected));
  EXPECT_EQ(printer_.X(), static_cast<int32_t>(data.size()) * c.step);
}

// Each step is 720 units per inch divided by the mode's column density: 60 dpi gives 12, 120 gives
// 6, 240 gives 3, 80 gives 9, 72 gives 10 and 90 gives 8.
INSTANTIATE_TEST_SUITE_P(Densities, BitImageTest,
                         ::testing::Values(BitImageCase{"SingleK", "\x1bK", 12, false},
                                           BitImageCase{"DoubleL", "\x1bL", 6, true},
                                           BitImageCase{"QuadZ", "\x1bZ", 3, true},
                                           BitImageCase{"DoubleStar1", std::string("\x1b*\x01", 3), 6, false},
                                           BitImageCase{"QuadStar3", std::string("\x1b*\x03", 3), 3, true},
                                           BitImageCase{"CrtStar4", std::string("\x1b*\x04", 3), 9, false},
                                           BitImageCase{"PlotterStar5", std::string("\x1b*\x05", 3), 10, false},
                                           BitImageCase{"CrtStar6", std::string("\x1b*\x06", 3), 8, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VirtualPrinterTest, ThreeFullColumnsInDoubleDensityPrintTheFirstAndThird) {
  Send(std::string("\x1bL\x03\x00\xff\xff\xff", 7));
  std::set<int32_t> columns;
  for (const PrinterDot& d : printer_.Page().Dots()) columns.insert(d.x);
  // The middle column is held off because every pin fired in the column before, which leaves
  // columns 0 and 12.
  EXPECT_EQ(columns, (std::set<int32_t>{0, 12}));
}

TEST_F(VirtualPrinterTest, AnImagePastTheRightMarginIsDroppedWhole) {
  Send(std::string(70, 'x'));
  // 70 characters leave the head at 5040. ESC K with count 0x01F4 = 500 columns would need 500 *
  // 12 = 6000 more units, well past 5760, so none of it is drawn. Its 500 data bytes are still
  // consumed, and 'y' prints at 5040.
  Send(std::string("\x1bK\xf4\x01", 4) + std::string(500, '\xff') + "y");
  EXPECT_EQ(printer_.X(), 71 * 72);
  EXPECT_EQ(printer_.Page().Dots().size(), 70 * GlyphDots('x', 0, 0).size() + GlyphDots('y', 0, 0).size());
}

TEST_F(VirtualPrinterTest, HighQualitySetsCharactersInAHostFont) {
  // The first setting selects the mode where characters reach the page as text marks instead of
  // dots; set 2 makes '[' print as Ä.
  printer_.ApplySettings(1, 2);
  Send("A\x1b" "E[\x1b" "F\x1b" "4b\x1b" "5\x1b-\x01" "c\x1bS\x01" "d");
  const auto& texts = printer_.Page().Texts();
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(texts[0].character, U'A');
  EXPECT_EQ(texts[0].advance, 72);
  EXPECT_EQ(texts[0].height, 54);
  EXPECT_EQ(texts[1].character, U'Ä');
  EXPECT_TRUE(texts[1].bold);
  EXPECT_EQ(texts[2].character, U'b');
  EXPECT_TRUE(texts[2].italic);
  EXPECT_FALSE(texts[2].bold);
  // 'c' is the fourth cell: 3 * 72 = 216.
  EXPECT_EQ(texts[3].x, 216);
  // Underline is still on for the subscript 'd', and the two lines that result start with one at y
  // 54.
  ASSERT_EQ(printer_.Page().Lines().size(), 2u);
  EXPECT_EQ(printer_.Page().Lines()[0].y, 54);
  // Subscript text starts 27 units down at half height, as in dot mode.
  EXPECT_EQ(texts[4].y, 27);
  EXPECT_EQ(texts[4].height, 27);
  EXPECT_TRUE(printer_.Page().Dots().empty());
}

TEST_F(VirtualPrinterTest, HighQualityImageRowsBandTogether) {
  printer_.ApplySettings(1, 0);
  const std::string row = std::string("\x1b*\x01\x04\x00", 5) + std::string("\x80\x01\xff\x00", 4) + "\r";
  // ESC 3 24 sets 48-unit spacing, eight pins at 6 units each, so each row begins where the last
  // one ended and the three rows join into one band.
  Send("\x1b" "3\x18" + row + "\n" + row + "\n" + row);
  // ESC $ 10 moves to 10/60 inch = 120 units on the third row's line, so the image starting at
  // (120, 96) forms a band of its own.
  Send("\x1b$\x0a\x00"s + std::string("\x1b*\x01\x04\x00", 5) + std::string(4, '\x0f'));  // elsewhere: a new band
  Send("\x0c");
  ASSERT_EQ(output_.pages.size(), 1u);
  const auto& bands = output_.pages[0].Bands();
  ASSERT_EQ(bands.size(), 2u);
  EXPECT_EQ(bands[0].rows, 3);
  EXPECT_EQ(bands[0].columns, 4);
  EXPECT_EQ(bands[0].columnStep, 6);
  // The three rows' column bytes follow each other, row by row.
  EXPECT_EQ(bands[0].bits, (std::vector<uint8_t>{0x80, 1, 0xff, 0, 0x80, 1, 0xff, 0, 0x80, 1, 0xff, 0}));
  EXPECT_EQ(bands[1].x, 120);
  EXPECT_EQ(bands[1].y, 96);
  EXPECT_EQ(bands[1].rows, 1);
}

TEST_F(VirtualPrinterTest, ACancelledPrintDialogDiscardsTheSessionsOutput) {
  // The refusal is logged, so the log goes to a temporary folder and is read back.
  SetLogDirectory(::testing::TempDir());
  output_.chooseResult = kErrUserCancelled;
  Send("hello\x0c" "again\x0c");
  // Both pages are refused after a single question.
  EXPECT_EQ(output_.chooseCalls, 1);
  EXPECT_TRUE(printer_.Refused());
  EXPECT_NE(PendingLogText().find("PrintDlg error/cancel"), std::string::npos);
  printer_.End();
  EXPECT_EQ(output_.documents, 0);
  // A new session asks again.
  output_.chooseResult = 0;
  // Restart begins a new session, which asks for a device again.
  printer_.Restart();
  Send("x\x0c");
  EXPECT_EQ(output_.pages.size(), 1u);
  CloseLog();
}

TEST_F(VirtualPrinterTest, TheSettingsDialogsControls) {
  Send("x");
  EXPECT_TRUE(printer_.IsPageOpen());
  // EndCurrentPage delivers the open page and leaves the document open for more.
  printer_.EndCurrentPage();
  EXPECT_FALSE(printer_.IsPageOpen());
  EXPECT_TRUE(printer_.IsDocumentOpen());
  Send("y");
  // Aborting drops the page holding "y": pages stays at one and no document end is counted.
  printer_.AbortDocument();
  EXPECT_EQ(output_.aborted, 1);
  EXPECT_FALSE(printer_.IsDocumentOpen());
  EXPECT_EQ(output_.pages.size(), 1u);
  // 'z' opens a new document, whose page EndDocument delivers.
  Send("z");
  printer_.EndDocument();
  EXPECT_EQ(output_.pages.size(), 2u);
  EXPECT_EQ(output_.endedDocuments, 1);
}

// Faults in what QL software sends never break the printer: the job ends and the next one
// prints normally.
TEST_F(VirtualPrinterTest, BadInputEndsTheJobAndTheNextOnePrints) {
  const std::vector<std::string> faults = {
      std::string("\x1b\xff\x1b~\x1b" "x\x1b\x01", 8),  // unknown commands
      "\x1b",                                            // cut after ESC
      "\x1b*\x03\x10",                                   // cut inside the count
      std::string("\x1bK\x00\x0f", 4) + "\x01\x02",      // 3840 columns promised, two sent
      "\x1b" "D\x05\x06",                                // an unfinished tab list
      "\x1b*\x09\x02\x00\xff\xff"s,                       // a mode that does not exist
  };
  for (const std::string& fault : faults) {
    output_.pages.clear();
    // The leading 'a' opens a document so that each fault arrives mid-job; End must close it with
    // the 'a' page as pages[0].
    Send("a" + fault);
    printer_.End();
    EXPECT_FALSE(printer_.IsDocumentOpen());
    Send("b\x0c");
    ASSERT_EQ(output_.pages.size(), 2u);
    // 'b' alone at the origin shows that the next job starts in plain state and no leftover
    // command swallowed its bytes.
    EXPECT_EQ(Sorted(output_.pages[1].Dots()), Sorted(GlyphDots('b', 0, 0)));
    printer_.End();
  }
}

TEST_F(VirtualPrinterTest, TenThousandBlankLinesFeedBlankPages) {
  Send(std::string(10000, '\n'));
  printer_.End();
  // 70 lines fit a page: the 70th line feed passes the end.
  EXPECT_EQ(output_.pages.size(), 10000u / 70);
  for (const CPrinterPage& page : output_.pages) EXPECT_TRUE(page.Empty());
}

TEST(PrinterPageTest, APageHoldsABoundedNumberOfMarks) {
  CPrinterPage page;
  // The ten dots past kMaxMarks are dropped; the page keeps exactly kMaxMarks and reports the
  // overflow until Clear.
  for (size_t i = 0; i < CPrinterPage::kMaxMarks + 10; ++i) page.AddDot(0, 0);
  EXPECT_EQ(page.Dots().size(), CPrinterPage::kMaxMarks);
  EXPECT_TRUE(page.Overflowed());
  page.Clear();
  EXPECT_FALSE(page.Overflowed());
}

}  // namespace
}  // namespace tarvel

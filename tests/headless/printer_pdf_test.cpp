// The emulated printer end to end: a SuperBASIC program prints on SER1 (set to "Printer") under
// the real JS ROM, tarvel-headless writes the pages to a PDF (--print-to), and poppler's
// pdftoppm renders them back. The test lays out the dots it expects from the bytes it sent —
// pica, condensed and double-width glyphs, line spacings, bit images in three densities — and
// compares a few lines of the rendered pages with them pixel for pixel (a pixel of slack for
// the rounding of dot edges).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/shared_material.h"
#include "devices/printer/character_set.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A grey picture (0 black, 255 white) of part of a page.
struct Gray {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;
  bool Dark(int x, int y) const {
    return x >= 0 && y >= 0 && x < width && y < height && pixels[static_cast<size_t>(y * width + x)] < 128;
  }
};

// The region (x, y, w, h) of a page, rendered at 720 dpi.
Gray Render(const fs::path& pdf, int page, int x, int y, int w, int h) {
  const fs::path out = pdf.parent_path() / "crop";
  std::ostringstream command;
  command << "pdftoppm -r 720 -gray -singlefile -f " << page << " -l " << page << " -x " << x << " -y " << y
          << " -W " << w << " -H " << h << " '" << pdf.string() << "' '" << out.string() << "'";
  Gray gray;
  if (std::system(command.str().c_str()) != 0) return gray;
  const std::string data = ReadFile(out.string() + ".pgm");
  std::istringstream header(data);
  std::string magic;
  int maximum = 0;
  header >> magic >> gray.width >> gray.height >> maximum;
  const size_t start = static_cast<size_t>(header.tellg()) + 1;
  if (magic != "P5" || data.size() < start + static_cast<size_t>(gray.width * gray.height)) return {};
  gray.pixels.assign(data.begin() + static_cast<long>(start), data.end());
  return gray;
}

int PageCount(const fs::path& pdf) {
  const fs::path out = pdf.parent_path() / "info.txt";
  const std::string command = "pdfinfo '" + pdf.string() + "' > '" + out.string() + "'";
  if (std::system(command.c_str()) != 0) return -1;
  std::istringstream info(ReadFile(out));
  std::string line;
  while (std::getline(info, line)) {
    if (line.rfind("Pages:", 0) == 0) return std::atoi(line.c_str() + 6);
  }
  return -1;
}

// The expected page: dots placed in printer units (1/720 inch across, 1/432 inch down), drawn
// as the 8 x 8 pixel round dots of a 720 dpi page.
struct ExpectedPage {
  int width;
  int height;
  std::vector<bool> dark;
  ExpectedPage(int w, int h) : width(w), height(h), dark(static_cast<size_t>(w * h)) {}
  void Dot(int x, int y) {
    const int left = x;
    const int top = static_cast<int>(std::floor(y * 5.0 / 3.0 + 1e-9));
    for (int j = 0; j < 8; ++j) {
      for (int i = 0; i < 8; ++i) {
        const double dx = (i + 0.5 - 4) / 4;
        const double dy = (j + 0.5 - 4) / 4;
        const int px = left + i;
        const int py = top + j;
        if (dx * dx + dy * dy <= 1 && px < width && py < height) dark[static_cast<size_t>(py * width + px)] = true;
      }
    }
  }
  // Text as the 9-pin head prints it: `unit` units between columns, double width doubling each.
  void Text(const std::string& text, int y, int unit, bool wide) {
    const int advance = 12 * unit * (wide ? 2 : 1);
    for (size_t n = 0; n < text.size(); ++n) {
      const int x = static_cast<int>(n) * advance;
      for (int column = 0; column < 9; ++column) {
        for (int row = 0; row < 9; ++row) {
          if (!tarvel::printer::GlyphDot(static_cast<unsigned char>(text[n]), column, row)) continue;
          Dot(x + column * unit * (wide ? 2 : 1), y + row * 6);
          if (wide) Dot(x + column * unit * 2 + unit, y + row * 6);
        }
      }
    }
  }
  void Image(const std::vector<int>& bytes, int y, int step, bool noAdjacent) {
    int previous = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
      int bits = bytes[i];
      if (noAdjacent) bits &= ~previous;
      for (int bit = 7; bit >= 0; --bit) {
        if (bits & (1 << bit)) Dot(static_cast<int>(i) * step, y + (7 - bit) * 6);
      }
      previous = bits;
    }
  }
  bool DarkNear(int x, int y) const {
    for (int j = -1; j <= 1; ++j) {
      for (int i = -1; i <= 1; ++i) {
        const int px = x + i;
        const int py = y + j;
        if (px >= 0 && py >= 0 && px < width && py < height && dark[static_cast<size_t>(py * width + px)]) return true;
      }
    }
    return false;
  }
  bool At(int x, int y) const { return dark[static_cast<size_t>(y * width + x)]; }
};

// Pixels dark on one side with nothing dark within a pixel on the other.
int Differences(const ExpectedPage& expected, const Gray& actual) {
  int differences = 0;
  for (int y = 0; y < expected.height; ++y) {
    for (int x = 0; x < expected.width; ++x) {
      if (actual.Dark(x, y) && !expected.DarkNear(x, y)) ++differences;
      if (expected.At(x, y)) {
        bool near = false;
        for (int j = -1; j <= 1 && !near; ++j) {
          for (int i = -1; i <= 1 && !near; ++i) near = actual.Dark(x + i, y + j);
        }
        if (!near) ++differences;
      }
    }
  }
  return differences;
}

int Ink(const Gray& gray, int x0, int y0, int x1, int y1) {
  int ink = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) ink += gray.Dark(x, y) ? 1 : 0;
  }
  return ink;
}

std::string Chr(const std::vector<int>& bytes) {
  std::string text;
  for (int b : bytes) text += ";CHR$(" + std::to_string(b) + ")";
  return text;
}

const std::vector<int> kPattern = {0xFF, 0x81, 0x42, 0x24, 0x18, 0x00, 0xAA, 0x55,
                                   0xFF, 0xFF, 0xF0, 0x0F, 0x00, 0x3C, 0xC3, 0x01};

class PrinterPdfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v pdftoppm >/dev/null && command -v pdfinfo >/dev/null") != 0) {
      if (std::getenv("CI")) FAIL() << "pdftoppm and pdfinfo (poppler-utils) are needed";
      GTEST_SKIP() << "pdftoppm and pdfinfo (poppler-utils) are not installed";
    }
    js_ = tarvel::test::SharedPath("roms/js.rom");
    TARVEL_REQUIRE_MATERIAL(js_);
    std::string pattern = (fs::temp_directory_path() / "tarvel-print-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
    fs::create_directory(folder_ / "ql");
    const std::string n = std::to_string(kPattern.size());
    program_ =
           "100 OPEN #3,ser1\n"
           "110 PRINT #3,\"Draft line one\"\n"
           "120 PRINT #3,CHR$(15);\"Condensed text\";CHR$(18)\n"
           "130 PRINT #3,CHR$(27);\"W\";CHR$(1);\"Wide\";CHR$(27);\"W\";CHR$(0)\n"
           "140 PRINT #3,CHR$(27);\"0\";\n"
           "150 PRINT #3,\"Eighth one\":PRINT #3,\"Eighth two\";CHR$(12);\n"
           "160 PRINT #3,\"Page two\"\n"
           "170 PRINT #3,CHR$(27);\"3\";CHR$(24);\n"
           "180 PRINT #3,CHR$(27);\"K\";CHR$(" + n + ");CHR$(0)" + Chr(kPattern) + "\n"
           "190 PRINT #3,CHR$(27);\"L\";CHR$(" + n + ");CHR$(0)" + Chr(kPattern) + "\n"
           "200 PRINT #3,CHR$(27);\"Z\";CHR$(" + n + ");CHR$(0)" + Chr(kPattern) + "\n"
           "210 CLOSE #3\n";
  }
  void TearDown() override {
    std::error_code error;
    if (!folder_.empty() && !HasFailure()) fs::remove_all(folder_, error);
  }
  // Runs the program; the exit status.
  int Print(const std::string& quality) {
    std::ofstream(folder_ / "ql" / "BOOT", std::ios::binary)
        << program_
        << "9000 a=RESPR(16)\n"
           "9010 POKE_W a,28902:POKE_W a+2,29187:POKE_W a+4,20033:POKE_W a+6,28672:POKE_W a+8,20085\n"
           "9020 CALL a\n";
    const char* build = std::getenv("TARVEL_BUILD_DIR");
    const fs::path program = fs::path(build != nullptr ? build : TARVEL_BINARY_DIR) / "headless" / "tarvel-headless";
    const std::string command = "cd '" + folder_.string() + "' && TARVEL_LOG_DIR='" + folder_.string() + "' '" +
                                program.string() + "' --rom '" + js_.string() +
                                "' --set FirstKey=F1 --set SER1=Printer --slot 1=ql --seconds 60 --print-quality " +
                                quality + " --print-to out.pdf 2>err.txt";
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

  fs::path js_;
  fs::path folder_;
  std::string program_;
};

TEST_F(PrinterPdfTest, DraftPagesHaveTheDotsOfTheGlyphsAndImages) {
  ASSERT_EQ(Print("9pin"), 0) << ReadFile(folder_ / "err.txt");
  const fs::path pdf = folder_ / "out.pdf";
  ASSERT_EQ(PageCount(pdf), 2);

  // Page 1: pica, condensed, double width, then two lines 1/8 inch apart.
  ExpectedPage first(1100, 540);
  first.Text("Draft line one", 0, 6, false);
  first.Text("Condensed text", 72, 3, false);
  first.Text("Wide", 144, 6, true);
  first.Text("Eighth one", 216, 6, false);
  first.Text("Eighth two", 270, 6, false);
  const Gray page1 = Render(pdf, 1, 0, 0, first.width, first.height);
  ASSERT_EQ(page1.width, first.width);
  EXPECT_EQ(Differences(first, page1), 0);

  // Page 2: a line, then the same pattern at 60, 120 and 240 dots per inch, 1/9 inch apart.
  ExpectedPage second(700, 340);
  second.Text("Page two", 0, 6, false);
  second.Image(kPattern, 54, 12, false);
  second.Image(kPattern, 102, 6, true);
  second.Image(kPattern, 150, 3, true);
  const Gray page2 = Render(pdf, 2, 0, 0, second.width, second.height);
  ASSERT_EQ(page2.width, second.width);
  EXPECT_EQ(Differences(second, page2), 0);
}

TEST_F(PrinterPdfTest, HighQualityPagesSetTheTextInItsCellsAndDrawTheImages) {
  ASSERT_EQ(Print("high"), 0) << ReadFile(folder_ / "err.txt");
  const fs::path pdf = folder_ / "out.pdf";
  ASSERT_EQ(PageCount(pdf), 2);
  const Gray page1 = Render(pdf, 1, 0, 0, 2400, 540);
  ASSERT_EQ(page1.width, 2400);
  // "Draft line one": 14 cells of 72 pixels in the first 90 pixels; nothing beyond its end.
  EXPECT_GT(Ink(page1, 0, 0, 14 * 72, 90), 1000);
  EXPECT_EQ(Ink(page1, 14 * 72 + 8, 0, 2400, 540), 0);
  // Condensed: 14 cells of 36 pixels on the second line.
  EXPECT_GT(Ink(page1, 0, 120, 14 * 36, 210), 500);
  EXPECT_EQ(Ink(page1, 14 * 36 + 8, 120, 1100, 210), 0);
  // Double width: 4 cells of 144 pixels.
  EXPECT_GT(Ink(page1, 3 * 144, 240, 4 * 144, 330), 100);

  // Single density: each bit a cell 12 pixels wide and 10 high from y = 54 units (90 pixels).
  const Gray page2 = Render(pdf, 2, 0, 0, 400, 340);
  ASSERT_EQ(page2.width, 400);
  for (size_t column = 0; column < kPattern.size(); ++column) {
    for (int bit = 7; bit >= 0; --bit) {
      const int x = static_cast<int>(column) * 12 + 6;
      const int y = 90 + (7 - bit) * 10 + 5;
      EXPECT_EQ(page2.Dark(x, y), (kPattern[column] & (1 << bit)) != 0) << "column " << column << " bit " << bit;
    }
  }
}

// Jobs that end badly: unknown escape codes, an image promising 3840 columns that ends after
// two, a command cut at the end; then 10,000 line feeds. The run ends normally, every job
// ends with its channel, and the blank lines feed blank pages.
TEST_F(PrinterPdfTest, BadJobsEndAndBlankLinesFeedBlankPages) {
  program_ =
      "100 OPEN #3,ser1\n"
      "110 PRINT #3,\"a\";CHR$(27);CHR$(255);CHR$(27);\"~\";\"b\";CHR$(27);\"K\";CHR$(0);CHR$(15);\"xy\";\n"
      "120 CLOSE #3\n"
      "130 OPEN #3,ser1\n"
      "140 FOR i=1 TO 10:PRINT #3,FILL$(CHR$(10),1000);:END FOR i\n"
      "150 PRINT #3,\"end\";CHR$(27);\"*\";\n"
      "160 CLOSE #3\n";
  ASSERT_EQ(Print("9pin"), 0) << ReadFile(folder_ / "err.txt");
  const fs::path pdf = folder_ / "out.pdf";
  // Job 1: one page. Job 2: until its first page opens the paper is 7200 units long (100 lines
  // of 1/6 inch), then A4's 5051 units hold 70; the 30 lines left and "end" make the last page.
  ASSERT_EQ(PageCount(pdf), 1 + 1 + (10000 - 100) / 70 + 1);
  ExpectedPage first(200, 100);
  first.Text("ab", 0, 6, false);
  const Gray page1 = Render(pdf, 1, 0, 0, first.width, first.height);
  ASSERT_EQ(page1.width, first.width);
  EXPECT_EQ(Differences(first, page1), 0);
  const Gray blank = Render(pdf, 2, 0, 0, 600, 600);
  EXPECT_EQ(Ink(blank, 0, 0, 600, 600), 0);
  const int last = PageCount(pdf);
  const int y = ((10000 - 100) % 70) * 72;
  const Gray end = Render(pdf, last, 0, y * 5 / 3, 300, 100);
  ExpectedPage expectedEnd(300, 100);
  expectedEnd.Text("end", 0, 6, false);
  EXPECT_EQ(Differences(expectedEnd, end), 0);
}

}  // namespace

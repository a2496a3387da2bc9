// Ctrl+F11 screenshots: the file names, never writing over a file, the 8-bit BMP layout, the
// picture of the QL screen, and the messages when a step fails.
#include "common/file_contents.h"
#include "app/screenshot_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tarvel {
namespace {

namespace fs = std::filesystem;

// Gives each test its own empty folder under gtest's temporary directory, named after the test,
// emptied before the test and removed after it.
class ScreenshotFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(::testing::TempDir()) / ("screenshots_" + std::string(::testing::UnitTest::GetInstance()
                                                                                  ->current_test_info()
                                                                                  ->name()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Writes the four bytes "keep". A later size of 4 shows the screenshot writer did not write over
  // that file.
  void Touch(const std::string& name) { std::ofstream(folder_ / name) << "keep"; }
  // Names are sorted so that comparisons do not depend on the directory's iteration order.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::vector<uint8_t> Read(const fs::path& path) { return test::ReadBytes(path); }
  // Reads a little-endian value. The top byte is widened to uint32_t before the shift by 24, so a
  // byte of 0x80 or more does not land in the sign bit of an int.
  static uint32_t Little32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
  }
  static uint16_t Little16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
  }
  // A QL screen in mode 4 with the top left pixel green and the next one red.
  static std::vector<uint8_t> Screen() {
    // 0x8000 is 32768 bytes: 512 by 256 pixels at 2 bits each in mode 4, so 128 bytes per row.
    std::vector<uint8_t> screen(0x8000, 0);
    screen[0] = 0x80;  // even byte: green of pixel 0
    screen[1] = 0x40;  // odd byte: red of pixel 1
    return screen;
  }

  fs::path folder_;
};

TEST_F(ScreenshotFileTest, Names) {
  EXPECT_EQ(ScreenshotFileName(0), "QL_screen_000.bmp");
  EXPECT_EQ(ScreenshotFileName(42), "QL_screen_042.bmp");
  EXPECT_EQ(ScreenshotFileName(998), "QL_screen_998.bmp");
}

TEST_F(ScreenshotFileTest, FirstFreeEvenNumber) {
  const DisplayBuffer picture = QlScreenPicture(Screen(), 0, MonitorType::Colour);
  struct Case {
    const char* name;
    std::vector<std::string> existing;
    const char* written;
  };
  // Only even numbers are candidates. The first even name not present is written, filling gaps as
  // well as going past the end.
  const Case cases[] = {
      {"empty folder", {}, "QL_screen_000.bmp"},
      {"000 and 002 taken", {"QL_screen_000.bmp", "QL_screen_002.bmp"}, "QL_screen_004.bmp"},
      {"odd numbers are not looked for", {"QL_screen_001.bmp"}, "QL_screen_000.bmp"},
      {"a gap is filled", {"QL_screen_000.bmp", "QL_screen_004.bmp"}, "QL_screen_002.bmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an emptied folder, so files touched by one case do not affect the
    // next.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    for (const std::string& name : c.existing) Touch(name);
    const ScreenshotResult result = WriteScreenshotFile(folder_, picture);
    EXPECT_EQ(result.error, 0);
    EXPECT_EQ(result.message, nullptr);
    EXPECT_EQ(result.path, folder_ / c.written);
    for (const std::string& name : c.existing) {
      EXPECT_EQ(fs::file_size(folder_ / name), 4u) << name << " was written over";
    }
  }
}

TEST_F(ScreenshotFileTest, EveryNameTakenCreatesNothing) {
  // Touches every even name from 000 to 998, 500 files. The write must then fail and add no file
  // of its own.
  for (int n = 0; n <= 998; n += 2) Touch(ScreenshotFileName(n));
  const ScreenshotResult result = WriteScreenshotFile(folder_, QlScreenPicture(Screen(), 0, MonitorType::Colour));
  EXPECT_NE(result.error, 0);
  EXPECT_STREQ(result.message, "Can't create bitmap file");
  EXPECT_EQ(Files().size(), 500u);
  EXPECT_EQ(fs::file_size(folder_ / "QL_screen_998.bmp"), 4u);
}

TEST_F(ScreenshotFileTest, MissingFolderCannotCreate) {
  const ScreenshotResult result =
      WriteScreenshotFile(folder_ / "no" / "such", QlScreenPicture(Screen(), 0, MonitorType::Colour));
  EXPECT_NE(result.error, 0);
  EXPECT_STREQ(result.message, "Can't create bitmap file");
}

// One byte per pixel gives 512 × 256 = 131072 bytes of pixels. The table holds 256 palette entries
// of 4 bytes (1024), and 54 is the 14-byte file header plus the 40-byte information header.
TEST_F(ScreenshotFileTest, EightBitBmpLayout) {
  const ScreenshotResult result = WriteScreenshotFile(folder_, QlScreenPicture(Screen(), 0, MonitorType::Colour));
  ASSERT_EQ(result.error, 0);
  const std::vector<uint8_t> bmp = Read(result.path);
  const uint32_t table = 256 * 4;
  ASSERT_EQ(bmp.size(), 131072u + table + 54);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(Little32(bmp, 2), 131072u + table + 54) << "file size";
  EXPECT_EQ(Little32(bmp, 10), table + 54) << "pixel offset";
  EXPECT_EQ(Little32(bmp, 14), 40u) << "information header";
  // Offsets 18 and 22 hold the width and the height; 26 holds the plane count, which must be 1.
  EXPECT_EQ(Little32(bmp, 18), 512u);
  EXPECT_EQ(Little32(bmp, 22), 256u);
  EXPECT_EQ(Little16(bmp, 26), 1u);
  EXPECT_EQ(Little16(bmp, 28), 8u) << "bits per pixel";
  // The top row is stored last (bottom-up rows); its first two pixels are green and red.
  const size_t top_row = 54 + table + 255 * 512;
  // Looks a pixel's palette index up in the table, which stores blue, green, red; the result is
  // returned as red, green, blue.
  auto colour = [&](uint8_t index) {
    const size_t at = 54 + size_t{index} * 4;  // blue, green, red, 0
    return std::array<int, 3>{bmp[at + 2], bmp[at + 1], bmp[at]};
  };
  EXPECT_EQ(colour(bmp[top_row]), (std::array<int, 3>{0, 255, 0}));
  EXPECT_EQ(colour(bmp[top_row + 1]), (std::array<int, 3>{255, 0, 0}));
  // Pixel 2 has no bits set in Screen(), so it must map to a black palette entry.
  EXPECT_EQ(colour(bmp[top_row + 2]), (std::array<int, 3>{0, 0, 0}));
}

TEST_F(ScreenshotFileTest, FailedWritesLeaveNothingAndSayWhichStep) {
  const DisplayBuffer picture = QlScreenPicture(Screen(), 0, MonitorType::Colour);
  struct Case {
    const char* name;
    // Which call of the writer fails, counted from 1.
    int fail_on_call;  // 1: the header write, 2: the rest
    const char* message;
  };
  for (const Case& c : {Case{"header", 1, "Can't write file header"}, Case{"body", 2, "Can't write to bitmap file"}}) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    // The writer argument takes the place of the file write: it gets the descriptor, data and size
    // and returns a count, or -1 with errno set. Case 1 fails the first call and case 2 the
    // second, each with ENOSPC.
    const ScreenshotResult result =
        WriteScreenshotFile(folder_, picture, [&](int, const uint8_t*, size_t size) -> long {
          if (++calls == c.fail_on_call) {
            errno = ENOSPC;
            return -1;
          }
          return static_cast<long>(size);
        });
    EXPECT_NE(result.error, 0);
    EXPECT_STREQ(result.message, c.message);
    // A failed write gives an empty path, and the partly written file is deleted.
    EXPECT_TRUE(result.path.empty());
    EXPECT_TRUE(Files().empty()) << "the half-written file is removed";
  }
}

TEST_F(ScreenshotFileTest, ShortWritesStillWriteEverything) {
  const DisplayBuffer picture = QlScreenPicture(Screen(), 0, MonitorType::Colour);
  const ScreenshotResult result =
      WriteScreenshotFile(folder_, picture, [](int fd, const uint8_t* data, size_t size) -> long {
        const size_t chunk = size < 1000 ? size : 1000;
        return static_cast<long>(::write(fd, data, chunk));
      });
  ASSERT_EQ(result.error, 0);
  // 131072 + 1024 + 54 = 132150 bytes, the same size as an ordinary write.
  EXPECT_EQ(fs::file_size(result.path), 131072u + 1024 + 54);
}

TEST(ScreenshotPicture, ModeBlankingAndMonitor) {
  std::vector<uint8_t> screen(0x8000, 0);
  // Mode 8: pixel 0 white with its flash bit, pixel 1 blue (the word 0xC0D0).
  screen[0] = 0xC0;
  screen[1] = 0xD0;
  DisplayBuffer mode8 = QlScreenPicture(screen, kControlMode8, MonitorType::Colour);
  ASSERT_EQ(mode8.width, 512);
  ASSERT_EQ(mode8.height, 256);
  // The steady phase, each QL pixel two wide.
  EXPECT_EQ(mode8.At(0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(mode8.At(1, 0), 0xFFFFFFFFu);
  EXPECT_EQ(mode8.At(2, 0), 0xFF0000FFu);
  EXPECT_EQ(mode8.At(4, 0), 0xFF000000u);
  // Blanked: black.
  const DisplayBuffer blank = QlScreenPicture(screen, kControlMode8 | kControlBlank, MonitorType::Colour);
  EXPECT_EQ(blank.At(0, 0), 0xFF000000u);
  // The green monitor shows white as (32, 255, 120).
  screen[0] = 0xFF;
  screen[1] = 0xFF;
  const DisplayBuffer green = QlScreenPicture(screen, 0, MonitorType::Green);
  EXPECT_EQ(green.At(0, 0), 0xFF20FF78u);
  // The second-screen bit does not matter: the screen given is the one shown.
  const DisplayBuffer second = QlScreenPicture(screen, kControlSecondScreen, MonitorType::Colour);
  EXPECT_EQ(second.At(0, 0), 0xFFFFFFFFu);
  // A short screen reads as black beyond its end.
  const DisplayBuffer short_screen = QlScreenPicture(std::vector<uint8_t>(2, 0xFF), 0, MonitorType::Colour);
  EXPECT_EQ(short_screen.At(7, 0), 0xFFFFFFFFu);
  EXPECT_EQ(short_screen.At(8, 0), 0xFF000000u);
}

}  // namespace
}  // namespace tarvel

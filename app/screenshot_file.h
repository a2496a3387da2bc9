#pragma once
// Ctrl+F11: the QL screen saved as "QL_screen_NNN.bmp" in the user's desktop folder. The picture
// is the QL's own screen (32 KB from the screen base, whatever card mode is shown) in 512 x 256
// pixels of 8 bits with a colour table. The name is the first free one of QL_screen_000.bmp,
// QL_screen_002.bmp, ... QL_screen_998.bmp (even numbers only), and the file is created new,
// never written over: a file that appears between the look and the write is skipped too.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "machine/display/display.h"

namespace tarvel {

inline constexpr int kScreenshotLastNumber = 998;
inline constexpr const char* kScreenshotCreateFailed = "Can't create bitmap file";
inline constexpr const char* kScreenshotHeaderFailed = "Can't write file header";
inline constexpr const char* kScreenshotWriteFailed = "Can't write to bitmap file";

// "QL_screen_%03d.bmp".
std::string ScreenshotFileName(int number);

// The QL screen (32 KB of display memory as it lies from the screen base) decoded with the
// display control register's mode and blanking and the monitor type: 512 x 256 pixels (mode 8
// in its steady flash phase, each pixel doubled). A short screen reads as black.
DisplayBuffer QlScreenPicture(const std::vector<uint8_t>& screen, uint8_t control, MonitorType monitor);

struct ScreenshotResult {
  int32_t error = 0;            // 0, or the host error of the failing step
  const char* message = nullptr; // the text to show the user on failure
  std::filesystem::path path;   // the file written
};

// How the bytes reach the file; the default is POSIX write. Returns the bytes written or -1
// with errno set. Tests replace it to make a step fail.
using ScreenshotWriter = std::function<long(int fd, const uint8_t* data, size_t size)>;

// Writes the picture as an 8-bit BMP into the first free name of the folder. Nothing is left
// behind when writing fails.
ScreenshotResult WriteScreenshotFile(const std::filesystem::path& folder, const DisplayBuffer& picture,
                                     const ScreenshotWriter& writer = {});

}  // namespace tarvel

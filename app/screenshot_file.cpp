#include "app/screenshot_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "machine/display/screenshot.h"
#include "support/errors.h"

namespace tarvel {
namespace {

constexpr size_t kBmpFileHeaderBytes = 14;

long PosixWrite(int fd, const uint8_t* data, size_t size) { return static_cast<long>(::write(fd, data, size)); }

// Writes everything, through short writes and interrupted calls.
bool WriteAll(const ScreenshotWriter& writer, int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    long n = writer(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string ScreenshotFileName(int number) {
  char name[32];
  std::snprintf(name, sizeof name, "QL_screen_%03d.bmp", number);
  return name;
}

DisplayBuffer QlScreenPicture(const std::vector<uint8_t>& screen, uint8_t control, MonitorType monitor) {
  // A display of its own over a copy of the screen at the first screen base, so that the
  // picture is decoded exactly as the machine's display decodes it.
  std::vector<uint8_t> image(kScreenBase0 + kScreenBytes, 0);
  const size_t n = screen.size() < kScreenBytes ? screen.size() : kScreenBytes;
  std::copy(screen.begin(), screen.begin() + static_cast<std::ptrdiff_t>(n), image.begin() + kScreenBase0);
  CQlDisplay display;
  DisplayMemory memory;
  memory.image = image.data();
  memory.size = static_cast<uint32_t>(image.size());
  display.SetMemory(memory);
  display.SetMonitorType(monitor);
  display.SetMagnification(false);
  const uint8_t shown = control & static_cast<uint8_t>(~kControlSecondScreen);
  // Mode and base are taken only while the display is on; blanking comes second.
  display.WriteDisplayControl(shown & static_cast<uint8_t>(~kControlBlank));
  if (shown & kControlBlank) display.WriteDisplayControl(shown);
  display.ConvertAll();
  DisplayBuffer picture;
  display.Compose(picture, false, false);
  return picture;
}

ScreenshotResult WriteScreenshotFile(const std::filesystem::path& folder, const DisplayBuffer& picture,
                                     const ScreenshotWriter& writer) {
  ScreenshotResult result;
  const std::vector<uint8_t> bmp = EncodeBmp(picture);
  if (bmp.size() <= kBmpFileHeaderBytes) {
    result.error = kHostInvalidData;
    result.message = kScreenshotCreateFailed;
    return result;
  }
  int fd = -1;
  for (int number = 0; number <= kScreenshotLastNumber; number += 2) {
    const std::filesystem::path path = folder / ScreenshotFileName(number);
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      result.path = path;
      break;
    }
    if (errno != EEXIST) break;
  }
  if (fd < 0) {
    // Every name taken (EEXIST) or the folder refuses new files.
    result.error = LastHostError();
    result.message = kScreenshotCreateFailed;
    return result;
  }
  const ScreenshotWriter& write = writer ? writer : ScreenshotWriter(PosixWrite);
  if (!WriteAll(write, fd, bmp.data(), kBmpFileHeaderBytes)) {
    result.error = LastHostError();
    result.message = kScreenshotHeaderFailed;
  } else if (!WriteAll(write, fd, bmp.data() + kBmpFileHeaderBytes, bmp.size() - kBmpFileHeaderBytes)) {
    result.error = LastHostError();
    result.message = kScreenshotWriteFailed;
  }
  if (::close(fd) != 0 && result.error == 0) {
    result.error = LastHostError();
    result.message = kScreenshotWriteFailed;
  }
  if (result.error != 0) {
    // A half-written picture is worse than none.
    ::unlink(result.path.c_str());
    result.path.clear();
  }
  return result;
}

}  // namespace tarvel

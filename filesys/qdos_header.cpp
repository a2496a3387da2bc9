#include "filesys/qdos_header.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "support/ql_time.h"

namespace tarvel {
namespace {

// From 1601-01-01 to 1970-01-01, the host time base the block format was defined against.
constexpr std::int64_t kSeconds1601To1970 = 11644473600;
constexpr std::int64_t kTicksPerSecond = 10'000'000;  // 100 ns units
// QDOS date = host time in 100 ns units since 1601 - 11360473199.5 s. The exact distance from
// 1601 to 1961 is 11360476800 s: the hour less half a second puts QDOS dates one hour ahead of
// UTC, as files already stored on hosts carry them.
constexpr std::int64_t kStoredDateShift = 3600;  // seconds
constexpr std::int64_t kQdosEpochTicks =
    (kSeconds1601To1970 - kQlEpochToUnixSeconds - kStoredDateShift) * kTicksPerSecond - kTicksPerSecond / 2;
static_assert(kQdosEpochTicks == 113'604'731'995'000'000);
constexpr std::int64_t kQdosMinusUnix = kQlEpochToUnixSeconds + kStoredDateShift;  // whole seconds

bool PreadAll(int fd, std::uint8_t* buffer, std::size_t count, off_t offset, std::size_t& done) {
  done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd, buffer + done, count - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool PwriteAll(int fd, const std::uint8_t* buffer, std::size_t count, off_t offset) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::pwrite(fd, buffer + done, count - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<HostHeaderBlock> ParseHeaderBlock(std::span<const std::uint8_t> head,
                                                std::uint64_t fileSize) {
  if (fileSize < kHeaderBlockSize || head.size() < kHeaderBlockSize) return std::nullopt;
  if (std::memcmp(head.data(), kHeaderBlockSignature.data(), kHeaderBlockSignature.size()) != 0) {
    return std::nullopt;
  }
  // The length word counts 16-bit words; only its low byte is used, so a block is at most
  // 510 bytes. Damaged lengths are brought back inside the file.
  std::uint64_t length = static_cast<std::uint64_t>(head[19]) * 2;
  length = std::max<std::uint64_t>(length, kHeaderBlockSize);
  length = std::min(length, fileSize);
  length &= ~std::uint64_t{1};

  HostHeaderBlock block;
  block.dataStart = static_cast<std::uint32_t>(length);
  std::copy_n(head.begin() + kHeaderBlockInfoOffset, block.info.size(), block.info.begin());
  if (length >= kHeaderBlockProbeSize && head.size() >= kHeaderBlockProbeSize) {
    MediumRecord medium;
    std::copy_n(head.begin() + kHeaderBlockMediumOffset, medium.size(), medium.begin());
    block.medium = medium;
  }
  return block;
}

std::array<std::uint8_t, kHeaderBlockSize> BuildHeaderBlock(const QdosHeaderInfo& info) {
  std::array<std::uint8_t, kHeaderBlockSize> block{};
  std::copy(kHeaderBlockSignature.begin(), kHeaderBlockSignature.end(), block.begin());
  block[18] = 0;
  block[19] = kHeaderBlockSize / 2;
  std::copy(info.begin(), info.end(), block.begin() + kHeaderBlockInfoOffset);
  return block;
}

QdosHeaderInfo HeaderInfoOf(const std::optional<HostHeaderBlock>& block) {
  return block ? block->info : QdosHeaderInfo{};
}

bool NeedsHeaderBlock(const QdosHeaderInfo& info) {
  return std::any_of(info.begin(), info.end(), [](std::uint8_t b) { return b != 0; });
}

std::optional<HostHeaderBlock> ReadHeaderBlock(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
    return std::nullopt;
  }
  std::array<std::uint8_t, kHeaderBlockProbeSize> head{};
  std::size_t got = 0;
  if (!PreadAll(fd, head.data(), head.size(), 0, got)) return std::nullopt;
  return ParseHeaderBlock(std::span<const std::uint8_t>(head.data(), got),
                          static_cast<std::uint64_t>(status.st_size));
}

bool WriteHeaderBlock(int fd, const QdosHeaderInfo& info) {
  auto block = BuildHeaderBlock(info);
  return PwriteAll(fd, block.data(), block.size(), 0);
}

bool WriteHeaderInfo(int fd, const QdosHeaderInfo& info) {
  return PwriteAll(fd, info.data(), info.size(), kHeaderBlockInfoOffset);
}

std::uint32_t QdosDateFromHostTime(std::int64_t seconds, std::uint32_t nanoseconds) {
  // Keep the tick arithmetic far from 64-bit overflow; the QDOS range ends in 2097.
  constexpr std::int64_t kLimit = std::int64_t{1} << 40;
  if (seconds <= -kLimit) return 0;
  if (seconds >= kLimit) return 0xFFFFFFFF;
  nanoseconds = std::min<std::uint32_t>(nanoseconds, 999'999'999);
  std::int64_t ticks = (seconds + kSeconds1601To1970) * kTicksPerSecond + nanoseconds / 100;
  std::int64_t sinceEpoch = ticks - kQdosEpochTicks;
  if (sinceEpoch < 0) return 0;
  std::int64_t qdos = sinceEpoch / kTicksPerSecond;
  if (qdos > 0xFFFFFFFF) return 0xFFFFFFFF;
  return static_cast<std::uint32_t>(qdos);
}

std::int64_t HostTimeFromQdosDate(std::uint32_t qdosDate) {
  return static_cast<std::int64_t>(qdosDate) - kQdosMinusUnix;
}

}  // namespace tarvel

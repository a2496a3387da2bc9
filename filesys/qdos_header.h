#pragma once
// The QDOS file header kept inside host files, and QDOS dates.
//
// A QDOS file carries a 64-byte header (length, access, type, data space, name, dates).
// Host files have no place for it, so the part that cannot be derived from the host file
// (bytes $04-$0D: access, type and the type-dependent longs, such as an executable's data
// space) is kept in a block in front of the file's data:
//
//   offset 0   18 bytes  "]!QDOS File Header"
//   offset 18  word      block length in 16-bit words, big-endian (only the low byte counts)
//   offset 20  10 bytes  QDOS header bytes $04-$0D
//   offset 30  14 bytes  when the block is 44 bytes or longer: a drive's medium record
//
// Blocks we write are 30 bytes long (length word 15). Plain data files get no block at all.
//
// QDOS dates count seconds from the start of 1961 in an unsigned long. Host dates are taken
// with the hour's offset that folders from other hosts carry: a host time t (seconds since
// 1970, UTC) is QDOS date t + 284000400.5, truncated.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tarvel {

inline constexpr std::string_view kHeaderBlockSignature = "]!QDOS File Header";
// Smallest block, and the size of the blocks we write.
inline constexpr std::size_t kHeaderBlockSize = 30;
// Offset of the QDOS header bytes $04-$0D inside the block.
inline constexpr std::size_t kHeaderBlockInfoOffset = 20;
// Offset and size of the medium record of a long block.
inline constexpr std::size_t kHeaderBlockMediumOffset = 30;
inline constexpr std::size_t kHeaderBlockMediumSize = 14;
// Bytes of a file's start that ParseHeaderBlock looks at.
inline constexpr std::size_t kHeaderBlockProbeSize = kHeaderBlockMediumOffset + kHeaderBlockMediumSize;

// QDOS header bytes $04-$0D: access, type, and the two type-dependent longs.
using QdosHeaderInfo = std::array<std::uint8_t, 10>;
using MediumRecord = std::array<std::uint8_t, kHeaderBlockMediumSize>;

struct HostHeaderBlock {
  // Host offset of the file's first data byte (the block's length, even, 30 or more).
  std::uint32_t dataStart = kHeaderBlockSize;
  QdosHeaderInfo info{};
  // Present when the block is 44 bytes or longer.
  std::optional<MediumRecord> medium;
};

// The block at the start of a host file. `head` is what could be read from the file's start
// (kHeaderBlockProbeSize bytes are enough, fewer after a short read), `fileSize` the file's
// size. No block when the file is shorter than 30 bytes, the signature is missing, or the
// bytes that matter could not be read.
std::optional<HostHeaderBlock> ParseHeaderBlock(std::span<const std::uint8_t> head,
                                                std::uint64_t fileSize);

// The 30-byte block we write for the given header bytes.
std::array<std::uint8_t, kHeaderBlockSize> BuildHeaderBlock(const QdosHeaderInfo& info);

// The header bytes of a file as QDOS sees them: from the block, or zeros without one.
QdosHeaderInfo HeaderInfoOf(const std::optional<HostHeaderBlock>& block);

// Whether the header bytes need a block at all: plain data files (all zero) do not.
bool NeedsHeaderBlock(const QdosHeaderInfo& info);

// Reading and writing through an open host file descriptor, at absolute offsets (the file's
// position is left alone). Reading gives no block for files that are short, unreadable or
// damaged. Writing returns false when the bytes could not all be written.
std::optional<HostHeaderBlock> ReadHeaderBlock(int fd);
// Writes a fresh 30-byte block at offset 0 (for an empty file).
bool WriteHeaderBlock(int fd, const QdosHeaderInfo& info);
// Replaces the header bytes of an existing block at offset 20.
bool WriteHeaderInfo(int fd, const QdosHeaderInfo& info);

// The QDOS date of a host time given as seconds and nanoseconds since 1970 (UTC). Host times
// before 1961 give 0 and times past the end of the QDOS range give 0xFFFFFFFF.
std::uint32_t QdosDateFromHostTime(std::int64_t seconds, std::uint32_t nanoseconds);

// The host time (whole seconds since 1970) that gives the QDOS date back.
std::int64_t HostTimeFromQdosDate(std::uint32_t qdosDate);

}  // namespace tarvel

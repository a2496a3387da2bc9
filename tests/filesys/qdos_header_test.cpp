// The QDOS header block in front of host files, and QDOS dates.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <string>
#include <vector>

#include "filesys/qdos_header.h"

namespace tarvel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Ten info bytes, two of them non-zero, so NeedsHeaderBlock holds for it; the in-place test below
// changes its byte 5.
const QdosHeaderInfo kExecutable = {0x00, 0x01, 0x00, 0x00, 0x12, 0x34, 0, 0, 0, 0};

// A file start: the signature, the length word, the info bytes, then `extra` bytes 0xEE.
Bytes BlockBytes(std::uint8_t lengthLow, std::size_t extra, std::uint8_t lengthHigh = 0) {
  Bytes bytes;
  // Room for the signature, the two-byte length word, the info bytes and the padding.
  bytes.reserve(kHeaderBlockSignature.size() + 2 + kExecutable.size() + extra);
  for (char c : kHeaderBlockSignature) bytes.push_back(static_cast<std::uint8_t>(c));
  // The length word is big-endian, and only its low byte sets the block length, as a case below
  // shows.
  bytes.push_back(lengthHigh);
  bytes.push_back(lengthLow);
  for (std::uint8_t b : kExecutable) bytes.push_back(b);
  bytes.resize(bytes.size() + extra, 0xEE);
  return bytes;
}

TEST(HostHeaderBlockTest, WrittenBlockLayout) {
  auto block = BuildHeaderBlock(kExecutable);
  // The first 18 bytes carry the signature.
  std::string signature(block.begin(), block.begin() + 18);
  EXPECT_EQ(signature, "]!QDOS File Header");
  EXPECT_EQ(block[18], 0);
  // Low length byte 15 gives a data start of 2 × 15 = 30: the 18-byte signature, the two-byte word
  // and the ten info bytes.
  EXPECT_EQ(block[19], 15);
  EXPECT_TRUE(std::equal(kExecutable.begin(), kExecutable.end(), block.begin() + 20));

  auto parsed = ParseHeaderBlock(block, block.size());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->dataStart, 30u);
  EXPECT_EQ(parsed->info, kExecutable);
  // A 30-byte block has no room for a medium record.
  EXPECT_FALSE(parsed->medium);
}

TEST(HostHeaderBlockTest, BlockLengthAndPresence) {
  struct Case {
    const char* what;
    Bytes head;
    std::uint64_t fileSize;
    std::optional<std::uint32_t> dataStart;  // none: no block
    bool medium;
  };
  // The same bytes as a valid block except the first character, so only the signature check can
  // reject it.
  Bytes noSignature = BlockBytes(15, 30);
  noSignature[0] = '[';
  const Bytes exact = BlockBytes(15, 0);
  // The data start is twice the low length byte, raised to 30 when smaller, then cut to the file
  // size rounded down to even: byte 40 gives 80, cut to 60 for a 61-byte file and to 42 for a
  // 43-byte one. A medium record begins at byte 30 and appears from a data start of 44 on, and
  // only when enough head bytes were read; a head shorter than 30 bytes gives no block.
  const std::vector<Case> cases = {
      {"29-byte file", BlockBytes(15, 0), 29, std::nullopt, false},
      {"exactly 30 bytes", BlockBytes(15, 0), 30, 30, false},
      {"length byte 0 counts as 30", BlockBytes(0, 30), 60, 30, false},
      {"length byte 14 counts as 30", BlockBytes(14, 30), 60, 30, false},
      {"only the low byte counts", BlockBytes(15, 30, 0x7F), 60, 30, false},
      {"long block has a medium record", BlockBytes(22, 14), 100, 44, true},
      {"longest block", BlockBytes(255, 14), 1000, 510, true},
      {"cut to the file length, rounded to even", BlockBytes(40, 14), 61, 60, true},
      {"43 bytes has no medium record", BlockBytes(40, 14), 43, 42, false},
      {"no signature", noSignature, 60, std::nullopt, false},
      {"short read of a long file", Bytes(exact.begin(), exact.end() - 1), 100, std::nullopt, false},
      {"medium bytes not read", BlockBytes(22, 4), 100, 44, false},
      {"empty file", Bytes{}, 0, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The head is what was read from the start of the file; fileSize is the whole file's length,
    // which the block may not pass.
    auto block = ParseHeaderBlock(c.head, c.fileSize);
    ASSERT_EQ(block.has_value(), c.dataStart.has_value());
    if (!block) continue;
    EXPECT_EQ(block->dataStart, *c.dataStart);
    EXPECT_EQ(block->info, kExecutable);
    EXPECT_EQ(block->medium.has_value(), c.medium);
    if (block->medium) {
      EXPECT_EQ((*block->medium)[0], 0xEE);
    }
  }
}

TEST(HostHeaderBlockTest, EveryLengthByteStaysInsideTheFileAndTheBytesRead) {
  // Each head is its own exactly sized allocation, so a read past it shows under the sanitizers.
  for (int lengthByte = 0; lengthByte < 256; ++lengthByte) {
    // A full block plus 14 padding bytes, the head that the cases above need for a medium record.
    Bytes full = BlockBytes(static_cast<std::uint8_t>(lengthByte), 14);
    for (std::size_t headSize = 0; headSize <= full.size(); ++headSize) {
      // Every truncation of the head, from empty to full, is tried.
      Bytes head(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(headSize));
      // Sizes on both sides of 30 and 44, plus a huge file, show that no file length lets the data
      // start pass 510 or the file's end.
      for (std::uint64_t fileSize : {std::uint64_t{headSize}, std::uint64_t{31}, std::uint64_t{43},
                                     std::uint64_t{45}, std::uint64_t{511}, std::uint64_t{1} << 40}) {
        auto block = ParseHeaderBlock(head, fileSize);
        if (!block) continue;
        EXPECT_GE(block->dataStart, 30u);
        EXPECT_LE(block->dataStart, fileSize);
        EXPECT_LE(block->dataStart, 510u);
        EXPECT_EQ(block->dataStart % 2, 0u);
        // A block is never accepted on bytes the caller did not supply: a medium record needs the
        // probe size read, a plain block the block size.
        EXPECT_LE(block->medium ? kHeaderBlockProbeSize : kHeaderBlockSize, headSize);
      }
    }
  }
}

TEST(HostHeaderBlockTest, PlainDataNeedsNoBlock) {
  // Default-constructed info needs no block, while kExecutable does.
  EXPECT_FALSE(NeedsHeaderBlock(QdosHeaderInfo{}));
  EXPECT_TRUE(NeedsHeaderBlock(kExecutable));
  // With no block, HeaderInfoOf gives the default info.
  EXPECT_EQ(HeaderInfoOf(std::nullopt), QdosHeaderInfo{});
}

class HostHeaderFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkstemp replaces the X's in place, so `name` then holds the created file's path.
    char name[] = "/tmp/tarvel-header-XXXXXX";
    fd_ = ::mkstemp(name);
    ASSERT_GE(fd_, 0);
    path_ = name;
  }
  void TearDown() override {
    // The descriptor is closed first; the path is unlinked whether or not SetUp got a descriptor.
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
  }
  void Write(const Bytes& bytes) {
    // Truncated first, so a shorter write fully replaces the earlier contents.
    ASSERT_EQ(::ftruncate(fd_, 0), 0);
    ASSERT_EQ(::pwrite(fd_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  Bytes Contents() {
    // Sizing by a seek to the end moves the file position, so a test checks the position before
    // calling this.
    Bytes bytes(static_cast<std::size_t>(::lseek(fd_, 0, SEEK_END)));
    EXPECT_EQ(::pread(fd_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    return bytes;
  }
  int fd_ = -1;
  std::string path_;
};

TEST_F(HostHeaderFileTest, EmptyFileGetsABlockAndReadsItBack) {
  // An empty file has no block to read.
  EXPECT_FALSE(ReadHeaderBlock(fd_));
  ASSERT_TRUE(WriteHeaderBlock(fd_, kExecutable));
  auto block = ReadHeaderBlock(fd_);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->dataStart, 30u);
  EXPECT_EQ(block->info, kExecutable);
  // The file holds the 30-byte block and nothing after it.
  EXPECT_EQ(Contents().size(), 30u);
}

TEST_F(HostHeaderFileTest, InfoIsReplacedInPlaceAndTheDataKept) {
  Bytes file = BlockBytes(15, 5);
  Write(file);
  // The position is placed inside the data, past the block, to show that WriteHeaderInfo leaves it
  // where it was.
  ASSERT_EQ(::lseek(fd_, 33, SEEK_SET), 33);
  QdosHeaderInfo changed = kExecutable;
  changed[5] = 0x56;
  ASSERT_TRUE(WriteHeaderInfo(fd_, changed));
  EXPECT_EQ(::lseek(fd_, 0, SEEK_CUR), 33);  // the file position is untouched
  auto block = ReadHeaderBlock(fd_);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->info, changed);
  Bytes contents = Contents();
  ASSERT_EQ(contents.size(), file.size());
  // The five 0xEE data bytes after the block survive the info rewrite.
  EXPECT_EQ(Bytes(contents.begin() + 30, contents.end()), Bytes(5, 0xEE));
}

TEST_F(HostHeaderFileTest, ShortAndForeignFilesHaveNoBlock) {
  Bytes block = BlockBytes(15, 0);
  // One byte short of a block, the bare 18-byte signature, and 100 bytes of 'A' with no signature.
  for (const Bytes& bytes : {Bytes(block.begin(), block.begin() + 29),
                             Bytes(kHeaderBlockSignature.begin(), kHeaderBlockSignature.end()),
                             Bytes(100, 0x41)}) {
    Write(bytes);
    EXPECT_FALSE(ReadHeaderBlock(fd_)) << bytes.size();
  }
}

TEST(HostHeaderDescriptorTest, UnusableDescriptorsGiveNoBlockAndFailWrites) {
  // An invalid descriptor gives no block and fails the write.
  EXPECT_FALSE(ReadHeaderBlock(-1));
  EXPECT_FALSE(WriteHeaderBlock(-1, kExecutable));
  int directory = ::open("/tmp", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  // A directory descriptor gives no block.
  EXPECT_FALSE(ReadHeaderBlock(directory));
  ::close(directory);
  int readOnly = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(readOnly, 0);
  EXPECT_FALSE(ReadHeaderBlock(readOnly));  // not a regular file
  // Writing info through a read-only descriptor fails.
  EXPECT_FALSE(WriteHeaderInfo(readOnly, kExecutable));
  ::close(readOnly);
}

TEST(QdosDateTest, FromHostTime) {
  struct Case {
    const char* what;
    std::int64_t seconds;
    std::uint32_t nanoseconds;
    std::uint32_t qdos;
  };
  // 1961-01-01 00:00 UTC is 283996800 s before 1970; QDOS dates run one hour ahead of UTC.
  const std::vector<Case> cases = {
      {"start of 1961 UTC", -283996800, 0, 3600},
      {"start of 1970 UTC", 0, 0, 284000400},
      {"half a second rounds up", 0, 500'000'000, 284000401},
      {"just under half a second", 0, 499'999'999, 284000400},
      {"2000-01-01 UTC", 946684800, 0, 1230681600 + 3600},
      {"one hour before 1961", -283996800 - 3600, 0, 0},
      {"before the QDOS range", -400000000, 0, 0},
      {"last second of the range", 4294967295 - 284000400, 0, 0xFFFFFFFF},
      {"after the range", 4294967296 - 284000400, 0, 0xFFFFFFFF},
      {"far future", std::int64_t{1} << 62, 0, 0xFFFFFFFF},
      {"far past", -(std::int64_t{1} << 62), 0, 0},
  };
  // Host seconds plus 283996800 plus 3600 give the QDOS date, so 0 becomes 284000400; half a
  // second or more of nanoseconds adds one, and results clamp to 0 below and to 0xFFFFFFFF above.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(QdosDateFromHostTime(c.seconds, c.nanoseconds), c.qdos);
  }
}

TEST(QdosDateTest, RoundTrips) {
  for (std::uint32_t qdos : {0u, 1u, 3600u, 284000400u, 1230688400u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
    // Converting to host seconds and back with zero nanoseconds must return the same date,
    // including the clamped ends 0 and 0xFFFFFFFF.
    EXPECT_EQ(QdosDateFromHostTime(HostTimeFromQdosDate(qdos), 0), qdos);
  }
}

}  // namespace
}  // namespace tarvel

/*
 * Turns a StateImage into the bytes of a state file and back, and moves those bytes to and from
 * disk. EncodeState frames each chunk (id, version, length, bytes) into one body, deflates it with
 * zlib and puts the fixed header in front. DecodeState checks the header, inflates the body
 * against its stored length and CRC, then splits it into chunks again. WriteStateFile and
 * ReadStateFile only move bytes; the format checks are all in DecodeState.
 */
#include "machine/state/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "cpu/memory.h"

namespace tarvel {

namespace {

// Appends the low byte first, so 0x12345678 is written as 78 56 34 12.
void Put32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Does no bounds check: each caller first ensures that four bytes exist at offset.
uint32_t Get32(std::span<const uint8_t> bytes, size_t offset) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(bytes[offset + i]) << (8 * i);
  return value;
}

}  // namespace

uint32_t StateCrc(std::span<const uint8_t> bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  size_t done = 0;
  while (done < bytes.size()) {
    // zlib's crc32 takes its length as a uInt, so the span is fed in pieces of at most 1 GiB; an
    // empty span gives crc32's starting value.
    const uInt step = static_cast<uInt>(std::min<size_t>(bytes.size() - done, 1u << 30));
    crc = crc32(crc, bytes.data() + done, step);
    done += step;
  }
  return static_cast<uint32_t>(crc);
}

uint32_t RomAreaCrc() {
  constexpr uint32_t kRomAreaBytes = 0x10000;
  // With no memory, or less than 64 KB of it, the result is 0 rather than a CRC of a shorter area.
  if (!Bus.Base || Bus.MemoryTop < kRomAreaBytes) return 0;
  return StateCrc(std::span<const uint8_t>(Bus.Base, kRomAreaBytes));
}

std::vector<uint8_t> EncodeState(const StateImage& image) {
  std::vector<uint8_t> body;
  for (const StateChunk& chunk : image.chunks) {
    // Ids shorter than four characters are padded with spaces and longer ones are cut to four, so
    // every chunk header is exactly 12 bytes.
    for (int i = 0; i < 4; ++i) body.push_back(i < static_cast<int>(chunk.id.size()) ? chunk.id[i] : ' ');
    Put32(body, chunk.version);
    Put32(body, static_cast<uint32_t>(chunk.bytes.size()));
    body.insert(body.end(), chunk.bytes.begin(), chunk.bytes.end());
  }
  // compressBound is the largest output deflate can produce, so the buffer is large enough; it is
  // then shrunk to the real packed size.
  uLongf packedLength = compressBound(body.size());
  std::vector<uint8_t> packed(packedLength);
  // Level 1: a 4 MB machine is mostly zeros and repeated words; higher levels buy little and
  // cost the save's time.
  if (compress2(packed.data(), &packedLength, body.data(), body.size(), 1) != Z_OK) return {};
  packed.resize(packedLength);

  std::vector<uint8_t> out(kStateMagic, kStateMagic + sizeof kStateMagic);
  const StateHeader& h = image.header;
  for (uint32_t value : {h.version, h.machineKind, h.ramKb, h.videoCard, h.expansion, h.romCrc}) Put32(out, value);
  Put32(out, static_cast<uint32_t>(body.size()));
  Put32(out, static_cast<uint32_t>(packed.size()));
  Put32(out, StateCrc(body));
  out.insert(out.end(), packed.begin(), packed.end());
  return out;
}

bool DecodeState(std::span<const uint8_t> bytes, StateImage& image, std::string& error) {
  // The magic is checked before the length, so a short file that is not a state file gets the "not
  // a Tarvel state file" message.
  if (bytes.size() < sizeof kStateMagic || std::memcmp(bytes.data(), kStateMagic, sizeof kStateMagic) != 0) {
    error = "This is not a Tarvel state file.";
    return false;
  }
  if (bytes.size() < kStateHeaderSize) {
    error = "The state file is truncated.";
    return false;
  }
  StateHeader& h = image.header;
  h.version = Get32(bytes, 8);
  // Format version 0 is refused as well, with the same message as a newer format.
  if (h.version == 0 || h.version > kStateFormatVersion) {
    error = "The state file was written by a newer version of Tarvel (format " + std::to_string(h.version) + ").";
    return false;
  }
  h.machineKind = Get32(bytes, 12);
  h.ramKb = Get32(bytes, 16);
  h.videoCard = Get32(bytes, 20);
  h.expansion = Get32(bytes, 24);
  h.romCrc = Get32(bytes, 28);
  const uint32_t bodyLength = Get32(bytes, 32);
  const uint32_t packedLength = Get32(bytes, 36);
  const uint32_t bodyCrc = Get32(bytes, 40);
  // The body length is checked before the vector for it is allocated, so a damaged header cannot
  // ask for an enormous allocation.
  if (bodyLength > kStateMaxBody) {
    error = "The state file is damaged (its body is too large).";
    return false;
  }
  // The packed length must match exactly the bytes after the header; trailing bytes count as
  // damage too.
  if (packedLength != bytes.size() - kStateHeaderSize) {
    error = "The state file is truncated or damaged (its length does not match).";
    return false;
  }
  std::vector<uint8_t> body(bodyLength);
  uLongf inflated = bodyLength;
  // All three must hold: zlib succeeds, inflates to the declared length and the CRC matches the
  // inflated body.
  if (uncompress(body.data(), &inflated, bytes.data() + kStateHeaderSize, packedLength) != Z_OK ||
      inflated != bodyLength || StateCrc(body) != bodyCrc) {
    error = "The state file is damaged (its contents do not unpack).";
    return false;
  }
  // Chunks are cleared only after the body is verified; the header fields are already filled in
  // even if a later step fails.
  image.chunks.clear();
  size_t at = 0;
  while (at < body.size()) {
    if (body.size() - at < 12) {
      error = "The state file is damaged (a chunk header is cut short).";
      return false;
    }
    StateChunk chunk;
    chunk.id.assign(reinterpret_cast<const char*>(body.data() + at), 4);
    chunk.version = Get32(body, at + 4);
    const uint32_t length = Get32(body, at + 8);
    at += 12;
    // Written as a subtraction so that at + length cannot overflow; a length of 0 gives an empty
    // chunk.
    if (length > body.size() - at) {
      error = "The state file is damaged (chunk " + chunk.id + " is larger than the file).";
      return false;
    }
    chunk.bytes.assign(body.begin() + static_cast<ptrdiff_t>(at), body.begin() + static_cast<ptrdiff_t>(at + length));
    at += length;
    image.chunks.push_back(std::move(chunk));
  }
  return true;
}

int32_t WriteStateFile(const std::string& path, std::span<const uint8_t> bytes) {
  std::string temporary = path + ".XXXXXX";
  // mkstemp replaces the XXXXXX with a unique suffix in place, so the temporary file sits in the
  // same directory as path and rename stays within one filesystem.
  const int fd = mkstemp(temporary.data());
  // EIO stands in when errno happens to be 0, so a failure never returns 0.
  if (fd < 0) return errno ? errno : EIO;
  size_t done = 0;
  int32_t error = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // An interrupted write is retried; a short write just advances done and the loop writes the
      // rest.
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // The data is flushed to disk before the rename, so the name never points at a file whose
  // contents are not yet written.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // mkstemp makes the file private; a state file is an ordinary document.
  if (error == 0 && ::fchmod(fd, 0644) != 0) error = errno;
  // close runs on every path; its error is reported only when no earlier step failed.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  // Any failure, the rename included, removes the temporary file, and the file at path is left as
  // it was.
  if (error != 0) ::unlink(temporary.c_str());
  return error;
}

int32_t ReadStateFile(const std::string& path, std::vector<uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  // On failure bytes is left untouched; ENOENT stands in when errno is 0.
  if (!file) return errno ? errno : ENOENT;
  bytes.clear();
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    bytes.insert(bytes.end(), buffer, buffer + n);
    // Reading stops once more than kStateMaxBody bytes have been collected, and the bytes read so
    // far are returned with 0.
    if (bytes.size() > kStateMaxBody) break;
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  // A read error is reported as EIO, not as the host's errno.
  return failed ? EIO : 0;
}

}  // namespace tarvel

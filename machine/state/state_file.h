#pragma once
// The machine state file (extension .tss): everything a running QL holds, so that a session
// continues later exactly where it was saved.
//
// Layout (all numbers little-endian):
//
//   offset  size  field
//   0       8     magic "TARVELSS"
//   8       4     format version (kStateFormatVersion)
//   12      4     machine kind: 0 QL, 1 One Per Desk
//   16      4     RAM in KB (as configured)
//   20      4     video card: 0 none, 1 Q60, 2 Aurora
//   24      4     expansion: 0 none, 1 QSound
//   28      4     CRC-32 of the ROM area (the first 64 KB of memory as loaded and patched at
//                 the session's start)
//   32      4     length of the body once inflated
//   36      4     length of the compressed body
//   40      4     CRC-32 of the inflated body
//   44      ...   the body, compressed with zlib
//
// The body is a row of chunks, one per component, in the order they are applied:
//
//   4 bytes id (four ASCII characters), 4 bytes the chunk's own version, 4 bytes length, then
//   the chunk's bytes (see CStateArchive).
//
// A chunk whose id this program does not know is skipped (logged), and a component whose chunk
// is missing keeps the state a fresh session start gave it: a component added later adds a
// chunk, and older files still load. A chunk version newer than the component reads refuses
// the file. A new format version is only needed when the header or the chunk framing changes.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarvel {

inline constexpr char kStateMagic[8] = {'T', 'A', 'R', 'V', 'E', 'L', 'S', 'S'};
inline constexpr uint32_t kStateFormatVersion = 1;
inline constexpr size_t kStateHeaderSize = 44;
// Far above any machine (16 MB of memory plus the host side): a header asking for more is damaged.
inline constexpr uint32_t kStateMaxBody = 256u << 20;

struct StateHeader {
  uint32_t version = kStateFormatVersion;
  uint32_t machineKind = 0;
  uint32_t ramKb = 0;
  uint32_t videoCard = 0;
  uint32_t expansion = 0;
  uint32_t romCrc = 0;
};

struct StateChunk {
  std::string id;  // four characters
  uint32_t version = 0;
  std::vector<uint8_t> bytes;
};

struct StateImage {
  StateHeader header;
  std::vector<StateChunk> chunks;
};

// The whole file in memory (header, compressed body).
std::vector<uint8_t> EncodeState(const StateImage& image);
// Reads a file's bytes: false with a message for anything damaged (short, wrong magic, a
// version this program does not read, a body that does not inflate to its length and CRC, a
// chunk that runs past the body).
bool DecodeState(std::span<const uint8_t> bytes, StateImage& image, std::string& error);

// Writes the bytes to a temporary file beside path and renames it over path, so that a failure
// leaves an older file whole. 0 or the host error number.
int32_t WriteStateFile(const std::string& path, std::span<const uint8_t> bytes);
// 0 or the host error number.
int32_t ReadStateFile(const std::string& path, std::vector<uint8_t>& bytes);

uint32_t StateCrc(std::span<const uint8_t> bytes);
// The CRC of the ROM area (the first 64 KB of QL memory), 0 without memory.
uint32_t RomAreaCrc();

}  // namespace tarvel

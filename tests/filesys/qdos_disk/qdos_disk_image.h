#pragma once
// Reading a QDOS floppy image the way another disk tool would, independently of the drive:
// sector 0's fields, the map, the sectors of a file, the entries of a directory.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/byte_order.h"

namespace tarvel::test {

// Independent reading of an image: sector 0's fields, the map, a file's bytes.
struct ImageReader {
  const std::vector<uint8_t>& image;
  uint32_t Word(uint32_t at) const { return LoadBig16(image.data() + at); }
  bool Ql5a() const { return std::memcmp(image.data(), "QL5A", 4) == 0; }
  uint32_t SectorsPerTrack() const { return Word(0x1A); }
  uint32_t SectorsPerCylinder() const { return Word(0x1C); }
  uint32_t Skew() const { return Word(0x26); }
  uint32_t BlockCount() const { return Word(0x18) / 3; }
  // The map entry of block i (the map may span several logical sectors, read in place).
  uint32_t MapEntry(uint32_t i) const {
    uint32_t value = 0;
    for (uint32_t k = 0; k < 3; ++k) value = value << 8 | image[Offset((0x60 + 3 * i + k) / 512) + (0x60 + 3 * i + k) % 512];
    return value;
  }
  uint64_t Offset(uint32_t logical) const {
    const uint32_t spc = SectorsPerCylinder(), spt = SectorsPerTrack();
    const uint32_t c = logical / spc;
    const uint8_t t = image[0x28 + logical % spc];
    const uint32_t side = t >> 7;
    const uint32_t p = (Skew() * c + (t & 0x7F)) % spt;
    return (uint64_t{spt} * side + uint64_t{spc} * c + p) * 512;
  }
  // File `file`'s bytes (header copy first), `length` of them.
  std::string File(uint32_t file, uint32_t length) const {
    std::string out;
    for (uint32_t block = 0; out.size() < length; ++block) {
      bool found = false;
      for (uint32_t i = 0; i < BlockCount(); ++i) {
        if (MapEntry(i) == (file << 12 | block)) {
          for (uint32_t s = 0; s < 3; ++s) {
            const uint64_t at = Offset(3 * i + s);
            out.append(reinterpret_cast<const char*>(image.data() + at), 512);
          }
          found = true;
          break;
        }
      }
      if (!found) break;
    }
    out.resize(std::min<size_t>(out.size(), length));
    return out;
  }
  uint32_t DirectoryLength() const { return Word(0x22) * 512 + Word(0x24); }
  // The entries of a directory file (entry 0, the directory's own slot, left out).
  std::vector<std::string> Entries(uint32_t file, uint32_t length) const {
    std::vector<std::string> entries;
    const std::string bytes = File(file, length);
    for (size_t at = 64; at + 64 <= bytes.size(); at += 64) entries.push_back(bytes.substr(at, 64));
    return entries;
  }
  static std::string EntryName(const std::string& entry) {
    const uint16_t length = LoadBig16(reinterpret_cast<const uint8_t*>(entry.data()) + 0x0E);
    return entry.substr(0x10, std::min<size_t>(length, 36));
  }
  static uint32_t EntryLength(const std::string& entry) {
    return LoadBig32(reinterpret_cast<const uint8_t*>(entry.data()));
  }
};


}  // namespace tarvel::test

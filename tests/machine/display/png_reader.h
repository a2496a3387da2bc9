/*
 * Decodes PNG files into a DisplayBuffer so that the tests can check encoded pictures by reading
 * them back. ReadPng walks the chunks after the signature and checks each CRC. It takes size and
 * colour type from IHDR, entries from PLTE, and the joined IDAT data, stopping at IEND. It then
 * inflates the data with zlib, undoes each row's filter against the row above, and maps pixels to
 * opaque ARGB values. Big32 reads the big-endian lengths, CRCs and IHDR fields, and any failure
 * comes back as a message string.
 */
#pragma once
// A small PNG reader for the tests: 8-bit RGB and 8-bit palette images, every filter type,
// chunk CRCs checked, decoded with zlib. Independent of the writer under test.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "machine/display/display.h"

namespace tarvel::test {

inline uint32_t Big32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Decodes into picture; returns an empty string or what is wrong.
inline std::string ReadPng(const std::vector<uint8_t>& file, DisplayBuffer& picture) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (file.size() < 8 || !std::equal(kSignature, kSignature + 8, file.begin())) return "no PNG signature";
  uint32_t width = 0, height = 0;
  int colour_type = -1;
  std::vector<uint32_t> palette;
  std::vector<uint8_t> packed;
  bool ended = false;
  size_t pos = 8;
  // Each chunk is a 4-byte length, a 4-byte type, its data and a 4-byte CRC, hence 12 plus length;
  // bytes after IEND are never looked at.
  while (pos + 12 <= file.size() && !ended) {
    uint32_t length = Big32(&file[pos]);
    if (pos + 12 + length > file.size()) return "chunk runs past the end";
    const uint8_t* type = &file[pos + 4];
    const uint8_t* data = &file[pos + 8];
    // The CRC covers the type and the data, length + 4 bytes, but not the length field.
    uLong crc = crc32(crc32(0L, Z_NULL, 0), type, length + 4);
    if (crc != Big32(data + length)) return "bad CRC in chunk " + std::string(type, type + 4);
    std::string name(type, type + 4);
    if (name == "IHDR") {
      if (length != 13) return "bad IHDR";
      width = Big32(data);
      height = Big32(data + 4);
      if (data[8] != 8) return "bit depth not 8";
      colour_type = data[9];
      // Compression, filter and interlace methods must all be 0, so interlaced images are refused
      // rather than misread.
      if (data[10] != 0 || data[11] != 0 || data[12] != 0) return "unexpected method or interlace";
    } else if (name == "PLTE") {
      // Entries are 3-byte RGB triples; a trailing partial triple is dropped.
      for (uint32_t i = 0; i + 2 < length; i += 3)
        palette.push_back(0xFF000000u | (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2]);
    } else if (name == "IDAT") {
      // The zlib stream may be split over several IDAT chunks, so they are joined before
      // inflating.
      packed.insert(packed.end(), data, data + length);
    } else if (name == "IEND") {
      ended = true;
    }
    pos += 12 + length;
  }
  if (!ended) return "no IEND";
  if (colour_type != 2 && colour_type != 3) return "colour type not RGB or palette";
  const size_t bpp = colour_type == 2 ? 3 : 1;
  const size_t stride = width * bpp;
  // Each row carries one leading filter byte: a 5 x 3 palette image inflates to exactly (5 + 1) x
  // 3 = 18 bytes, and any other size is an error.
  std::vector<uint8_t> raw((stride + 1) * height);
  uLongf raw_size = raw.size();
  if (uncompress(raw.data(), &raw_size, packed.data(), packed.size()) != Z_OK || raw_size != raw.size())
    return "bad image data";
  std::vector<uint8_t> previous(stride, 0), row(stride);
  // The picture is resized before rows are decoded, so a later error leaves it partly written.
  picture.Resize(static_cast<int>(width), static_cast<int>(height));
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* in = &raw[y * (stride + 1)];
    uint8_t filter = in[0];
    for (size_t i = 0; i < stride; ++i) {
      // a is left, b above, c above-left; off the left edge and on the first row, where previous
      // is all zero, they are 0.
      int a = i >= bpp ? row[i - bpp] : 0, b = previous[i], c = i >= bpp ? previous[i - bpp] : 0;
      int predictor = 0;
      switch (filter) {
        case 0: predictor = 0; break;
        case 1: predictor = a; break;
        case 2: predictor = b; break;
        case 3: predictor = (a + b) / 2; break;
        case 4: {
          // This is the Paeth predictor; ties prefer a, then b.
          int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
          break;
        }
        default: return "bad filter type";
      }
      // The cast makes the sum wrap modulo 256, as the filters require.
      row[i] = static_cast<uint8_t>(in[1 + i] + predictor);
    }
    uint32_t* out = picture.Row(static_cast<int>(y));
    for (uint32_t x = 0; x < width; ++x) {
      if (colour_type == 2) {
        out[x] = 0xFF000000u | (uint32_t{row[3 * x]} << 16) | (uint32_t{row[3 * x + 1]} << 8) | row[3 * x + 2];
      } else {
        if (row[x] >= palette.size()) return "palette index out of range";
        out[x] = palette[row[x]];
      }
    }
    // The decoded row becomes the reference for the next row's filters.
    previous = row;
  }
  return {};
}

}  // namespace tarvel::test

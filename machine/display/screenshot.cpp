/*
 * Turns a decoded display picture into the bytes of a PNG or BMP file, and writes them to a file.
 * Both encoders first ask Palette for the picture's distinct colours. With at most 256 colours
 * they store one 8-bit index per pixel through Indexes; with more they store 24-bit RGB.
 * WriteScreenshot picks the encoder by the path's extension, checks the picture first, and removes
 * the file again if creating or writing it fails. The display overload converts pending display
 * writes, composes a picture and hands it to the same writer.
 */
#include "machine/display/screenshot.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "support/byte_order.h"
#include "support/errors.h"

namespace tarvel {

namespace {

// Grows the vector first so that StoreBig32 writes into the four new bytes at its end; PNG
// lengths, sizes and CRCs are big-endian.
void PutBig32(std::vector<uint8_t>& out, uint32_t v) {
  out.resize(out.size() + 4);
  StoreBig32(out.data() + out.size() - 4, v);
}
// Low byte first, as the BMP headers need; PutLittle32 is two of these, low half first.
void PutLittle16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void PutLittle32(std::vector<uint8_t>& out, uint32_t v) {
  PutLittle16(out, v & 0xFFFF);
  PutLittle16(out, v >> 16);
}

// A pixel's colour is taken from its low 24 bits as 0xRRGGBB and the top byte is ignored, so
// 0xFF102030 gives red 0x10, green 0x20 and blue 0x30.
uint8_t Red(uint32_t p) { return static_cast<uint8_t>(p >> 16); }
uint8_t Green(uint32_t p) { return static_cast<uint8_t>(p >> 8); }
uint8_t Blue(uint32_t p) { return static_cast<uint8_t>(p); }

// The picture's colours in ascending order, or an empty list when there are more than 256.
std::vector<uint32_t> Palette(const DisplayBuffer& picture) {
  std::vector<uint32_t> colours;
  std::unordered_map<uint32_t, bool> seen;
  for (uint32_t p : picture.pixels) {
    uint32_t rgb = p & 0xFFFFFF;
    // emplace reports a colour not seen before, so each RGB value enters the list once; the scan
    // stops at the 257th distinct colour without looking at the rest.
    if (seen.emplace(rgb, true).second) {
      colours.push_back(rgb);
      if (colours.size() > 256) return {};
    }
  }
  // Sorting makes the table depend only on the set of colours, not on which pixel showed each
  // colour first.
  std::sort(colours.begin(), colours.end());
  return colours;
}

std::vector<uint8_t> Indexes(const DisplayBuffer& picture, const std::vector<uint32_t>& palette) {
  std::unordered_map<uint32_t, uint8_t> index;
  // The palette has at most 256 entries, so every index fits in a byte; each masked pixel value is
  // one that Palette put in the table.
  for (size_t i = 0; i < palette.size(); ++i) index[palette[i]] = static_cast<uint8_t>(i);
  std::vector<uint8_t> out(picture.pixels.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = index[picture.pixels[i] & 0xFFFFFF];
  return out;
}

// The length counts the data alone, and the CRC covers the type and the data but not the length,
// which is why start is taken after the length is written.
void PngChunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
  PutBig32(out, static_cast<uint32_t>(data.size()));
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, out.data() + start, static_cast<uInt>(out.size() - start));
  PutBig32(out, static_cast<uint32_t>(crc));
}

// Zero or negative sizes and a pixel count other than width times height are refused; both
// encoders rely on this before they walk rows.
bool Valid(const DisplayBuffer& picture) {
  return picture.width > 0 && picture.height > 0 &&
         picture.pixels.size() == static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height);
}

}  // namespace

std::vector<uint8_t> EncodePng(const DisplayBuffer& picture) {
  if (!Valid(picture)) return {};
  const std::vector<uint32_t> palette = Palette(picture);
  const bool indexed = !palette.empty();
  const size_t w = static_cast<size_t>(picture.width);

  // Scanlines, each after a filter byte of 0 (none).
  std::vector<uint8_t> raw;
  // One filter byte per row plus one index or three RGB bytes per pixel: a 512-pixel indexed row
  // is 513 bytes.
  raw.reserve((w * (indexed ? 1 : 3) + 1) * static_cast<size_t>(picture.height));
  std::vector<uint8_t> indexes;
  if (indexed) indexes = Indexes(picture, palette);
  for (int y = 0; y < picture.height; ++y) {
    raw.push_back(0);
    if (indexed) {
      const uint8_t* row = indexes.data() + static_cast<size_t>(y) * w;
      raw.insert(raw.end(), row, row + w);
    } else {
      for (const uint32_t* p = picture.Row(y); p != picture.Row(y) + w; ++p) {
        raw.push_back(Red(*p));
        raw.push_back(Green(*p));
        raw.push_back(Blue(*p));
      }
    }
  }
  // compressBound sizes the buffer for any input; compress2 at level 9 then sets packed_size to
  // the bytes it used, and the resize drops the rest. A zlib failure gives an empty result.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) return {};
  packed.resize(packed_size);

  // The fixed eight-byte signature that opens every PNG file.
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  PutBig32(header, static_cast<uint32_t>(picture.width));
  PutBig32(header, static_cast<uint32_t>(picture.height));
  header.push_back(8);                  // bits per sample or index
  header.push_back(indexed ? 3 : 2);    // colour type: palette or RGB
  header.push_back(0);                  // deflate
  header.push_back(0);                  // adaptive filtering
  header.push_back(0);                  // not interlaced
  PngChunk(out, "IHDR", header);
  // PLTE lists the colours in sorted palette order, so index i in the pixel data names the i-th
  // entry.
  if (indexed) {
    std::vector<uint8_t> plte;
    for (uint32_t c : palette) {
      plte.push_back(Red(c));
      plte.push_back(Green(c));
      plte.push_back(Blue(c));
    }
    PngChunk(out, "PLTE", plte);
  }
  PngChunk(out, "IDAT", packed);
  PngChunk(out, "IEND", {});
  return out;
}

std::vector<uint8_t> EncodeBmp(const DisplayBuffer& picture) {
  if (!Valid(picture)) return {};
  std::vector<uint32_t> palette = Palette(picture);
  const bool indexed = !palette.empty();
  const uint32_t w = static_cast<uint32_t>(picture.width), h = static_cast<uint32_t>(picture.height);
  // For example, 5 RGB pixels take 15 bytes, and (15 + 3) & ~3 pads them to 16; 3 indexed pixels
  // pad to 4.
  const uint32_t row_bytes = ((indexed ? w : 3 * w) + 3) & ~3u;  // rows pad to 4 bytes
  const uint32_t table_bytes = indexed ? 256 * 4 : 0;
  // The pixels follow the 14-byte file header, the 40-byte info header and, when indexed, the
  // 1024-byte colour table: offset 1078, or 54 for RGB.
  const uint32_t pixel_offset = 14 + 40 + table_bytes;
  const uint32_t image_bytes = row_bytes * h;

  std::vector<uint8_t> out;
  out.reserve(pixel_offset + image_bytes);
  out.push_back('B');
  out.push_back('M');
  PutLittle32(out, pixel_offset + image_bytes);
  PutLittle32(out, 0);
  PutLittle32(out, pixel_offset);
  PutLittle32(out, 40);
  PutLittle32(out, w);
  PutLittle32(out, h);  // positive: rows bottom-up
  PutLittle16(out, 1);
  PutLittle16(out, indexed ? 8 : 24);
  PutLittle32(out, 0);  // uncompressed
  PutLittle32(out, image_bytes);
  PutLittle32(out, 2835);  // 72 dpi
  PutLittle32(out, 2835);
  // All 256 table entries are declared, matching the padded table written below.
  PutLittle32(out, indexed ? 256 : 0);
  PutLittle32(out, 0);
  std::vector<uint8_t> indexes;
  if (indexed) {
    indexes = Indexes(picture, palette);
    // BMP table entries are blue, green, red and a zero byte, unlike the RGB order of PLTE.
    palette.resize(256, 0);  // unused entries are black
    for (uint32_t c : palette) {
      out.push_back(Blue(c));
      out.push_back(Green(c));
      out.push_back(Red(c));
      out.push_back(0);
    }
  }
  // The test comes before the decrement, so with h = 3 rows 2, 1 and 0 are written in that order,
  // and the unsigned y never wraps.
  for (uint32_t y = h; y-- > 0;) {
    size_t start = out.size();
    if (indexed) {
      const uint8_t* row = indexes.data() + static_cast<size_t>(y) * w;
      out.insert(out.end(), row, row + w);
    } else {
      for (const uint32_t* p = picture.Row(static_cast<int>(y)); p != picture.Row(static_cast<int>(y)) + w; ++p) {
        out.push_back(Blue(*p));
        out.push_back(Green(*p));
        out.push_back(Red(*p));
      }
    }
    // Zero bytes pad each row up to row_bytes.
    out.resize(start + row_bytes, 0);
  }
  return out;
}

int32_t WriteScreenshot(const DisplayBuffer& picture, const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  // Lower case first, so ".PNG" and ".Bmp" are accepted as well.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension != ".png" && extension != ".bmp") return kHostInvalidParameter;
  // The picture is checked before encoding, so an empty encoder result can only mean the encoder
  // failed, which is reported as kHostNotEnoughMemory.
  if (!Valid(picture)) return kHostInvalidData;
  std::vector<uint8_t> data = extension == ".png" ? EncodePng(picture) : EncodeBmp(picture);
  if (data.empty()) return kHostNotEnoughMemory;

  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return LastHostError();
  size_t written = std::fwrite(data.data(), 1, data.size(), file);
  // fclose still runs after a short write, and its error counts only if nothing failed before, so
  // the first failure is returned; removal uses the error_code overload, so a failed removal
  // throws nothing.
  int32_t error = written == data.size() ? 0 : LastHostError();
  if (std::fclose(file) != 0 && error == 0) error = LastHostError();
  if (error != 0) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  return error;
}

int32_t WriteScreenshot(CQlDisplay& display, const std::filesystem::path& path, bool flashing_phase) {
  // Converting pending display writes first puts everything written so far into the composed
  // picture.
  display.UpdateDisplay(true);
  DisplayBuffer picture;
  display.Compose(picture, flashing_phase, false);
  return WriteScreenshot(picture, path);
}

}  // namespace tarvel

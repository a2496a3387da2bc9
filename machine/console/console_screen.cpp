/*
 * Draws console output straight into a QL screen held in host memory, in QL byte order. ColourMask
 * turns a colour byte into the two-row mask long, and RowPattern picks one row's half of it. Fill,
 * ScrollRows and PanUnits lay that pattern over rectangles; PutUnits lays it over set character
 * bits. All of them write through Apply, which changes only the bits chosen by a unit mask built
 * from the EdgeMasks tables. No routine checks bounds beyond the row end in PutUnits, so callers
 * must pass rectangles inside the screen.
 */
#include "machine/console/console_screen.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "support/byte_order.h"

namespace tarvel::console {

namespace {

// Units x & 15 .. 15 of a long, and units 0 .. x & 15.
struct EdgeMasks {
  // from[k] keeps units k..15 and upTo[k] keeps units 0..k, each spread over both words of the
  // long; for k = 3, upTo uses 0xFFFF << 12 & 0xFFFF = 0xF000, that is units 0..3.
  std::array<uint32_t, 16> from{}, upTo{};
  EdgeMasks() {
    for (int k = 0; k < 16; ++k) {
      from[k] = SpreadUnits(0xFFFFu >> k);
      upTo[k] = SpreadUnits((0xFFFFu << (15 - k)) & 0xFFFF);
    }
  }
};
// Built once at static initialisation and shared by Span and ScrollRows for the partial longs at
// each end of a span.
const EdgeMasks kEdges;

// Mode 4 puts green (bit 2) in the even byte and red (bit 1) in the odd byte. In mode 8 the factor
// 0x55 repeats a two-bit value in every pixel: 0x200 * 0x55 = 0xAA00 sets the green bits and
// leaves the flash bits clear. Colour 6 gives 0x202 * 0x55 = 0xAAAA.
uint16_t BaseWord(int colour, bool mode8) {
  if (!mode8) return static_cast<uint16_t>(((colour & 2) ? 0x00FF : 0) | ((colour & 4) ? 0xFF00 : 0));
  return static_cast<uint16_t>(((colour & 3) | ((colour & 4) ? 0x200 : 0)) * 0x55);
}

// Exclusive mode flips the pattern's bits inside the mask; otherwise the masked bits are replaced
// and every other bit of the long is kept.
inline void Apply(uint8_t* at, uint32_t pattern, uint32_t mask, bool exclusive) {
  const uint32_t old = LoadBig32(at);
  StoreBig32(at, exclusive ? old ^ (pattern & mask) : (old & ~mask) | (pattern & mask));
}

// Applies a pattern to units [x0, x1) of one row.
void Span(uint8_t* row, int x0, int x1, uint32_t pattern, bool exclusive) {
  // For units [5, 20) this touches long 0 under from[5] (units 5..15) and long 1 under upTo[3]
  // (units 16..19).
  if (x1 <= x0) return;
  const int first = x0 >> 4, last = (x1 - 1) >> 4;
  for (int li = first; li <= last; ++li) {
    uint32_t mask = 0xFFFFFFFFu;
    if (li == first) mask &= kEdges.from[x0 & 15];
    if (li == last) mask &= kEdges.upTo[(x1 - 1) & 15];
    Apply(row + 4 * li, pattern, mask, exclusive);
  }
}

// The two plane bits of unit u of a row: bit 1 from the even byte, bit 0 from the odd byte.
inline int UnitBits(const uint8_t* row, int u) {
  // Each word covers eight units, MSB first, so unit 10 is bit 5 of bytes 2 and 3.
  const uint8_t* word = row + 2 * (u >> 3);
  const int shift = 7 - (u & 7);
  return (((word[0] >> shift) & 1) << 1) | ((word[1] >> shift) & 1);
}
inline void SetUnitBits(uint8_t* row, int u, int bits) {
  uint8_t* word = row + 2 * (u >> 3);
  const uint8_t bit = static_cast<uint8_t>(0x80 >> (u & 7));
  word[0] = static_cast<uint8_t>((bits & 2) ? (word[0] | bit) : (word[0] & ~bit));
  word[1] = static_cast<uint8_t>((bits & 1) ? (word[1] | bit) : (word[1] & ~bit));
}

}  // namespace

// In mode 4, colour 0x17 has main 7 and contrast field 2, so base is 0xFFFF and contrast is
// 0x00FF. Stipple 0 gives high = 0xFFFF ^ (0x5555 & 0x00FF) = 0xFFAA and low = 0xFFFF, so the mask
// is 0xFFAAFFFF.
uint32_t ColourMask(uint8_t colour, bool mode8) {
  const uint16_t base = BaseWord(colour & 7, mode8);
  if ((colour & 0xF8) == 0) return (static_cast<uint32_t>(base) << 16) | base;
  const uint16_t contrast = BaseWord((colour >> 3) & 7, mode8);
  const uint16_t oddPixels = mode8 ? 0x3333 : 0x5555;
  const uint16_t evenPixels = mode8 ? 0xCCCC : 0xAAAA;
  uint16_t high = base, low = base;
  // The contrast field already holds contrast XOR main, so XORing base with it yields the contrast
  // colour in exactly the pixels the stipple selects.
  switch (colour >> 6) {
    case 0:
      high = base ^ (oddPixels & contrast);
      break;
    case 1:
      low = base ^ contrast;
      break;
    case 2:
      high = low = base ^ (oddPixels & contrast);
      break;
    default:
      high = base ^ (oddPixels & contrast);
      low = base ^ (evenPixels & contrast);
      break;
  }
  return (static_cast<uint32_t>(high) << 16) | low;
}

void CScreen::Fill(int x, int y, int w, int h, uint32_t mask, bool exclusive) {
  for (int row = y; row < y + h; ++row) Span(Row(row), x, x + w, RowPattern(mask, row), exclusive);
}

void CScreen::Invert(int x, int y, int w, int h, uint32_t pattern) {
  for (int row = y; row < y + h; ++row) Span(Row(row), x, x + w, pattern, true);
}

void CScreen::ScrollRows(int x, int y, int w, int h, int distance, uint32_t mask) {
  if (distance == 0 || w <= 0 || h <= 0) return;
  if (std::abs(distance) >= h) {
    Fill(x, y, w, h, mask, false);
    return;
  }
  const int first = x >> 4, last = (x + w - 1) >> 4;
  // Whole longs are copied under the same edge masks, so units outside [x, x + w) that share an
  // edge long keep their values.
  auto copyRow = [&](int to, int from) {
    uint8_t* dst = Row(to);
    const uint8_t* src = Row(from);
    for (int li = first; li <= last; ++li) {
      uint32_t m = 0xFFFFFFFFu;
      if (li == first) m &= kEdges.from[x & 15];
      if (li == last) m &= kEdges.upTo[(x + w - 1) & 15];
      Apply(dst + 4 * li, LoadBig32(src + 4 * li), m, false);
    }
  };
  // Moving down copies bottom-first, so each source row is read before it is overwritten. With y
  // 0, h 10 and distance 3, rows 9..3 take rows 6..0, and rows 0..2 are then filled.
  if (distance > 0) {
    for (int row = y + h - 1; row >= y + distance; --row) copyRow(row, row - distance);
    Fill(x, y, w, distance, mask, false);
  } else {
    const int up = -distance;
    for (int row = y; row < y + h - up; ++row) copyRow(row, row + up);
    Fill(x, y + h - up, w, up, mask, false);
  }
}

void CScreen::PanUnits(int x, int y, int w, int h, int distance, uint32_t mask) {
  if (distance == 0 || w <= 0 || h <= 0) return;
  if (std::abs(distance) >= w) {
    Fill(x, y, w, h, mask, false);
    return;
  }
  // The snapshot is indexed by absolute unit, so x + w must not exceed 512. Because every write
  // reads from the snapshot, the copy order within a row does not matter.
  int units[kScreenWidth];
  for (int row = y; row < y + h; ++row) {
    uint8_t* line = Row(row);
    for (int u = x; u < x + w; ++u) units[u] = UnitBits(line, u);
    if (distance > 0) {
      for (int u = x + w - 1; u >= x + distance; --u) SetUnitBits(line, u, units[u - distance]);
      Span(line, x, x + distance, RowPattern(mask, row), false);
    } else {
      const int left = -distance;
      for (int u = x; u < x + w - left; ++u) SetUnitBits(line, u, units[u + left]);
      Span(line, x + w - left, x + w, RowPattern(mask, row), false);
    }
  }
}

void CScreen::PutUnits(int x, int y, uint64_t bits, int count, uint32_t pattern, bool exclusive) {
  if (count <= 0 || bits == 0) return;
  uint8_t* line = Row(y);
  // Aligned to the first long: bit 63 is unit (x & ~15).
  const int offset = x & 15;
  // The count >= 64 branch avoids a 64-bit shift, which is undefined. With x = 21 and count = 8,
  // only the top 8 bits are kept and shifted right by 5; longs = (5 + 8 + 15) >> 4 = 1, so long 1
  // of the row is written.
  const uint64_t aligned = (bits & (count >= 64 ? ~0ull : ~(~0ull >> count))) >> offset;
  const int longs = (offset + count + 15) >> 4;
  // At most four 16-unit longs fit in the 64 bits; writing stops at the row's end, which is long
  // 31.
  for (int k = 0; k < longs && k < 4; ++k) {
    const uint32_t units16 = static_cast<uint32_t>((aligned >> (48 - 16 * k)) & 0xFFFF);
    if (units16 == 0) continue;
    const int li = (x >> 4) + k;
    if (li >= kRowBytes / 4) break;
    Apply(line + 4 * li, pattern, SpreadUnits(units16), exclusive);
  }
}

void CScreen::SetFlash(int x, int y) {
  uint8_t* word = Row(y) + 2 * (x >> 3);
  // The flash bit of the mode-8 pixel at even unit x is the even-byte bit of unit x + 1, which
  // lies in the same byte.
  word[0] = static_cast<uint8_t>(word[0] | (0x80 >> ((x + 1) & 7)));
}

}  // namespace tarvel::console

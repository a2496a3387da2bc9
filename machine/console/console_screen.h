#pragma once
// Drawing into QL screen memory the way the ROM's console driver does: 512 x 256 units, 128
// bytes a row, a big-endian long covering 16 units. In mode 4 a unit is a pixel with its green
// bit in the even byte and its red bit in the odd byte of a word; in mode 8 a pixel is two units
// (green and flash bits in the even byte, red and blue in the odd byte), so x coordinates and
// widths are even there and the same per-unit masks serve both modes.
//
// Colours are the QL's colour bytes: main colour in bits 0-2, contrast XOR main in bits 3-5,
// stipple in bits 6-7. A colour becomes a mask long whose high word is the pattern of the even
// screen rows and whose low word that of the odd rows, exactly as the ROM keeps it in a channel
// definition block. Stipple 0 puts the main colour on the even pixels of even rows and on all
// of odd rows; 1 gives stripes (even rows main, odd rows contrast); 2 the main colour on even
// pixels throughout; 3 a chequer (even pixels of even rows, odd pixels of odd rows).
//
// Every routine works on a screen the caller has checked: the rectangle lies inside 512 x 256.
#include <cstdint>

namespace tarvel::console {

inline constexpr int kScreenWidth = 512;
inline constexpr int kScreenHeight = 256;
inline constexpr int kRowBytes = 128;
inline constexpr uint32_t kScreenBytes = 0x8000;

// The colour mask of a colour byte for mode 4 or mode 8.
uint32_t ColourMask(uint8_t colour, bool mode8);

// The long pattern of screen row y for a colour mask.
inline uint32_t RowPattern(uint32_t mask, int y) {
  const uint32_t word = (y & 1) ? (mask & 0xFFFF) : (mask >> 16);
  return (word << 16) | word;
}

// The mask long of 16 units given as a 16-bit string (bit 15 = the long's first unit).
inline uint32_t SpreadUnits(uint32_t units16) {
  const uint32_t high = (units16 >> 8) & 0xFF, low = units16 & 0xFF;
  return (high << 24) | (high << 16) | (low << 8) | low;
}

// One screen of 32 KB in QL byte order.
class CScreen {
 public:
  explicit CScreen(uint8_t* base) : base_(base) {}

  // Fills [x, x + w) x [y, y + h) with the colour mask's row patterns, or exclusive-ors it.
  void Fill(int x, int y, int w, int h, uint32_t mask, bool exclusive);
  // Exclusive-ors every long of the rectangle with one pattern (the cursor block).
  void Invert(int x, int y, int w, int h, uint32_t pattern);
  // Moves the rows of [x, x + w) x [y, y + h) by distance rows (positive: down) and fills the
  // rows uncovered with the mask. |distance| >= h fills the whole area.
  void ScrollRows(int x, int y, int w, int h, int distance, uint32_t mask);
  // Moves the units of each row of the rectangle by distance (positive: right) and fills the
  // columns uncovered with the mask.
  void PanUnits(int x, int y, int w, int h, int distance, uint32_t mask);
  // Writes a row of units: where bits (an MSB-first string of `count` <= 48 units starting at
  // x) are set, the pattern goes in (or is exclusive-ored with the screen).
  void PutUnits(int x, int y, uint64_t bits, int count, uint32_t pattern, bool exclusive);
  // Sets the flash bit of the mode-8 pixel at unit x (even) of row y.
  void SetFlash(int x, int y);

  uint8_t* Row(int y) { return base_ + y * kRowBytes; }

 private:
  uint8_t* base_;
};

}  // namespace tarvel::console

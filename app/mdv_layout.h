#pragma once
// The geometry of the slot pane and its activity lights, without the window toolkit.
//
// The eight slots are laid out as pictures of a microdrive slot in a grid of 2, 4 or 8 columns
// (4, 2 or 1 rows), chosen from the pane's width. Every distance follows from the slot
// picture's size: the gap between columns is what is left of 472 pixels after two pictures,
// split in three; a column is a picture, a gap and 20 pixels further; rows are one and a half
// pictures apart, with half a picture above the first.
#include <array>
#include <cstdint>

#include "app/view_geometry.h"

namespace tarvel {

struct MdvLayout {
  int pictureWidth = 0;   // w
  int pictureHeight = 0;  // h
  int gap = 0;            // g = (472 - 2w) / 3
  int columnPitch = 0;    // p = w + g + 20
  int rowPitch = 0;       // r = h + h / 2
  int left = 0;           // x0 = g + 20
  int top = 0;            // y0 = h / 2

  static MdvLayout FromPicture(int width, int height);

  // The layout shift s for a pane width: 2^s columns and 8 >> s rows (s is 1, 2 or 3).
  int ShiftForWidth(int paneWidth) const;
  static int Columns(int shift) { return 1 << shift; }
  static int Rows(int shift) { return 8 >> shift; }
  // The picture of slot 0-7.
  ViewRect SlotRect(int slot, int shift) const;
  // The slot whose picture holds the point, or -1 (between pictures, outside the grid).
  int HitTest(int x, int y, int shift) const;
  // The pane height that shows every row with a margin of half a picture below.
  int HeightForShift(int shift) const { return top + Rows(shift) * rowPitch; }

  int NameFontHeight() const { return pictureHeight - 10; }
  int NumberFontHeight() const { return (4 * pictureHeight - 40) / 5; }
  // Where the medium name starts inside a slot's picture.
  static constexpr int kNameOffsetX = 10;
  static constexpr int kNameOffsetY = 4;
  // The light, a 5 x 10 rectangle near the right end of the picture, below the slot number.
  ViewRect LightRect(const ViewRect& picture) const;
  // The slot number: its top 7 pixels below the picture's top, centred over the light.
  static constexpr int kNumberOffsetY = 7;
  int NumberCentreX(const ViewRect& picture) const;
};

// The activity lights: a level 0-255 per slot, resting at 54.
class CMdvLights {
 public:
  static constexpr int kRest = 54;
  static constexpr int kFull = 255;
  static constexpr int kGain = 120;
  static constexpr int kFade = 4;

  CMdvLights() { levels_.fill(kRest); }
  // One light update. No level stays below rest; with tick, the selected microdrive's slot
  // (or none for -1) gains 120 up to full and every other slot fades by 4 down to rest.
  // Returns which slots changed.
  std::array<bool, 8> Update(bool tick, int selectedSlot);
  // A slot (0-7) lights up fully at once. Returns whether its level changed.
  bool LightUp(int slot);
  int Level(int slot) const { return levels_[static_cast<size_t>(slot)]; }
  void SetLevel(int slot, int level) { levels_[static_cast<size_t>(slot)] = level; }

 private:
  std::array<int, 8> levels_{};
};

}  // namespace tarvel

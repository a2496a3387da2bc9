/*
 * Turns a slot picture's size into pixel geometry for the pane, and maps a slot to its rectangle
 * and a point back to its slot. FromPicture must fill an MdvLayout before the other methods read
 * its fields. CMdvLights keeps one level per slot, stepped by Update and raised to full by
 * LightUp.
 */
#include "app/mdv_layout.h"

#include <algorithm>

namespace tarvel {

MdvLayout MdvLayout::FromPicture(int width, int height) {
  MdvLayout l;
  l.pictureWidth = width;
  l.pictureHeight = height;
  // For a 160 x 32 picture: gap (472-320)/3 = 50, columnPitch 230, rowPitch 48, left 70, top 16.
  l.gap = (472 - 2 * width) / 3;
  l.columnPitch = width + l.gap + 20;
  l.rowPitch = height + height / 2;
  l.left = l.gap + 20;
  l.top = height / 2;
  return l;
}

int MdvLayout::ShiftForWidth(int paneWidth) const {
  // With pitch 230 and width 160, d = paneWidth - 35; a 512 pane gives d 477, below 920, so shift
  // 1 (2 columns).
  const int d = paneWidth - (columnPitch - pictureWidth) / 2;
  return 1 + (d >= 4 * columnPitch ? 1 : 0) + (d >= 8 * columnPitch ? 1 : 0);
}

ViewRect MdvLayout::SlotRect(int slot, int shift) const {
  const int column = slot % Columns(shift);
  // slot 5, shift 1: column 1, row 2, giving (300, 112) in the 160 x 32 layout.
  const int row = slot >> shift;
  return {left + column * columnPitch, top + row * rowPitch, pictureWidth, pictureHeight};
}

int MdvLayout::HitTest(int x, int y, int shift) const {
  if (columnPitch <= 0 || rowPitch <= 0) return -1;
  const int dx = x - left;
  const int dy = y - top;
  if (dx < 0 || dy < 0) return -1;
  // x 300, y 120, shift 1: dx 230 % 230 = 0 and dy 104 % 48 = 8 fall inside, so the result is
  // column 1 + row 2 * 2 = slot 5.
  if (dx % columnPitch > pictureWidth || dy % rowPitch > pictureHeight) return -1;
  const int column = dx / columnPitch;
  const int row = dy / rowPitch;
  if (column >= Columns(shift) || row >= Rows(shift)) return -1;
  return column + row * Columns(shift);
}

ViewRect MdvLayout::LightRect(const ViewRect& picture) const {
  // A picture at (70, 16) gets its light at (216, 37); the number is then centred at x 218.
  return {picture.x + picture.width - 14, picture.y + picture.height - 11, 5, 10};
}

int MdvLayout::NumberCentreX(const ViewRect& picture) const {
  const ViewRect light = LightRect(picture);
  return light.x + light.width / 2;
}

std::array<bool, 8> CMdvLights::Update(bool tick, int selectedSlot) {
  std::array<bool, 8> changed{};
  for (int slot = 0; slot < 8; ++slot) {
    int& level = levels_[static_cast<size_t>(slot)];
    const int before = level;
    // Raises a level set below rest with SetLevel even without a tick, and reports the slot as
    // changed.
    if (level < kRest) level = kRest;
    if (tick) {
      if (slot == selectedSlot) {
        // 200 becomes 255 with the tick; a slot that is not selected at 56 falls to 54, not 52.
        level = std::min(kFull, level + kGain);
      } else {
        level = std::max(kRest, level - kFade);
      }
    }
    changed[static_cast<size_t>(slot)] = level != before;
  }
  return changed;
}

bool CMdvLights::LightUp(int slot) {
  if (slot < 0 || slot >= 8) return false;
  int& level = levels_[static_cast<size_t>(slot)];
  const bool changed = level != kFull;
  level = kFull;
  return changed;
}

}  // namespace tarvel

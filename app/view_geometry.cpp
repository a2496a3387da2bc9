/*
 * Pure integer geometry for the view: zoom widths, fitting the picture into a target with bars,
 * choosing which decoded buffer and which part of it to draw, placing the PAUSED text, and mapping
 * host mouse positions back to QL pixels. MapHostToQl inverts the rectangle that FitPicture
 * produced, using the size from PointerSpaceOf. CRepaintPacer keeps the timing state between
 * polls; Poll decides whether to repaint, and Painted must be called after each paint to reset the
 * pending flip and the throttle.
 */
#include "app/view_geometry.h"

#include <cstdint>

#include "machine/display/display.h"

namespace tarvel {
namespace {

// Division rounded towards minus infinity: the pixel left of the picture maps to -1.
int64_t FloorDivide(int64_t a, int64_t b) {
  int64_t q = a / b;
  // C++ division truncates towards zero, so -1 / 512 gives 0; when the signs differ and there is a
  // remainder, the result is lowered to -1.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int ClampToInt(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int>(v);
}

}  // namespace

int ZoomPercentForWidth(int width) {
  for (int percent : {100, 200, 300}) {
    if (width == ZoomWidth(percent)) return percent;
  }
  return 0;
}

PictureAspect DisplayAspect(int type) {
  if (type == kDisplayQl) return {40, 27};
  return {4, 3};
}

ViewRect FitPicture(int targetWidth, int targetHeight, PictureAspect aspect, bool keepAspect) {
  ViewRect all{0, 0, targetWidth, targetHeight};
  // Without keepAspect, or for any size or aspect that is not positive, the picture fills the
  // whole target.
  if (!keepAspect || targetWidth <= 0 || targetHeight <= 0 || aspect.width <= 0 || aspect.height <= 0) return all;
  // Compare targetWidth / targetHeight with the factor times aspect.width / aspect.height in
  // integers (hundredths of the factor).
  const int64_t target = int64_t{targetWidth} * aspect.height * 100;
  const int64_t picture = int64_t{targetHeight} * aspect.width;
  // For a 1920 x 1080 target with 40:27: target = 5184000 and picture * 105 = 4536000, so the
  // target is wider; width = (43200 + 13) / 27 = 1600 and x = 160.
  if (target > picture * 105) {
    // Wider: full height, bars left and right.
    const int width = static_cast<int>((int64_t{targetHeight} * aspect.width + aspect.height / 2) / aspect.height);
    return {(targetWidth - width) / 2, 0, width, targetHeight};
  }
  // For a 1024 x 768 target with 40:27: target = 2764800 and picture * 95 = 2918400, so the target
  // is narrower; height = (27648 + 20) / 40 = 691 and y = 38.
  if (target < picture * 95) {
    // Narrower: full width, bars above and below.
    const int height = static_cast<int>((int64_t{targetWidth} * aspect.height + aspect.width / 2) / aspect.width);
    return {0, (targetHeight - height) / 2, targetWidth, height};
  }
  return all;
}

PictureSource ChoosePicture(const PictureState& state, int shownWidth) {
  if (state.type != kDisplayQl) return {PictureBuffer::Card, {0, 0, state.cardWidth, state.cardHeight}};
  const bool magnified = state.magnifiedAvailable && shownWidth >= 1024;
  const int width = magnified ? 2 * kQlWidth : kQlWidth;
  const int height = magnified ? 2 * kQlHeight : kQlHeight;
  const PictureBuffer buffer = magnified ? PictureBuffer::Magnified : PictureBuffer::Ql;
  // Only in mode 8 with uncomposed rows does each buffer row hold both flash phases side by side;
  // the phase selects the left or the right half.
  if (state.mode8 && !state.rowsComposed) {
    const int half = width / 2;
    return {buffer, {state.flashingPhase ? half : 0, 0, half, height}};
  }
  return {buffer, {0, 0, width, height}};
}

ViewRect PausedTextRect(int targetWidth, int targetHeight, int textWidth, int textHeight) {
  const int free_height = targetHeight - textHeight;
  // For a 600-pixel target and a 100-pixel text, 500 pixels are left free and the text's top is at
  // 200.
  return {(targetWidth - textWidth) / 2, free_height * 2 / 5, textWidth, textHeight};
}

AreaSize CardDisplayArea(int type) {
  switch (type) {
    case kDisplayQ60Large:
    case kDisplayAuroraLarge:
    case kDisplayAuroraWindow: return {1024, 768};
    case kDisplayQ60Medium: return {1024, 512};
    case kDisplayQ60Small: return {512, 256};
    case kDisplayAurora8Bit: return {512, 480};
    // The QL's own type and any unknown type give {0, 0}.
    default: return {};
  }
}

PointerSpace PointerSpaceOf(int type) {
  const DisplayGeometry g = GeometryOf(type);
  return {g.width, g.height};
}

QlPoint MapHostToQl(int hostX, int hostY, const ViewRect& shown, PointerSpace space) {
  // An empty shown rectangle gives the default point, (0, 0) off the display, and avoids a
  // division by zero.
  if (shown.width <= 0 || shown.height <= 0) return {};
  QlPoint p;
  // With the picture shown in {160, 0, 1600, 1080} over 512 pixels: hostX 159 gives -1, 160 gives
  // 0, 1759 gives 511 and 1760 gives 512, which is off the display.
  p.x = ClampToInt(FloorDivide(int64_t{space.width} * (int64_t{hostX} - shown.x), shown.width));
  p.y = ClampToInt(FloorDivide(int64_t{space.height} * (int64_t{hostY} - shown.y), shown.height));
  p.overDisplay = p.x >= 0 && p.y >= 0 && p.x < space.width && p.y < space.height;
  return p;
}

bool CRepaintPacer::Poll(bool changed, bool mode8, Clock::time_point now) {
  if (mode8) {
    // The first poll in mode 8 only starts the clock. Each later poll 320 ms or more after the
    // last flip flips the phase and leaves a flip pending until Painted.
    if (!flash_started_) {
      flash_started_ = true;
      last_flip_ = now;
    } else if (now - last_flip_ >= kFlashInterval) {
      flashing_ = !flashing_;
      last_flip_ = now;
      flip_pending_ = true;
    }
  } else {
    // Leaving mode 8 resets the phase, so mode 8 always starts again in the non-flashing phase.
    flash_started_ = false;
    flashing_ = false;
  }
  if (!changed && !flip_pending_) return false;
  // No limit applies before the first paint. A poll 20 ms after a paint returns false, and the
  // flip stays pending for a later poll.
  if (painted_ && now - last_paint_ < kMinimumInterval) return false;
  return true;
}

}  // namespace tarvel

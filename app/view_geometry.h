#pragma once
// Where the QL picture goes in the window and back: the sizes of the zoom steps, fitting the
// picture into a full-screen target, which part of which decoded buffer is drawn, where the
// "PAUSED" text sits, the host mouse mapped to QL pixels through the rectangle the picture was
// drawn in, and when to repaint and flip the mode-8 flash phase. Plain arithmetic without the
// window toolkit, so that every rule is a table in the tests.
#include <chrono>
#include <cstdint>

namespace tarvel {

struct ViewRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const ViewRect&) const = default;
};

// ---- Zoom ----------------------------------------------------------------------------------
// The window's display area keeps the ratio 40:27 of a QL on a television: 512 pixels wide at
// 100 %, 1024 at 200 % and 1536 at 300 %.
inline constexpr int kZoomBaseWidth = 512;
inline constexpr int DisplayHeightForWidth(int width) { return (width * 27 + 20) / 40; }
inline constexpr int ZoomWidth(int percent) { return kZoomBaseWidth * percent / 100; }
// 100, 200 or 300 for the widths of the zoom steps, else 0.
int ZoomPercentForWidth(int width);

// The size the window gives the display area for a high-resolution card type: 1024 x 768 for
// types 1, 2 and 6, 1024 x 512 for type 4, 512 x 256 for type 5, 512 x 480 for type 7. The QL's
// own modes (type 0) follow the zoom instead: {0, 0}.
struct AreaSize {
  int width = 0;
  int height = 0;
  bool operator==(const AreaSize&) const = default;
};
AreaSize CardDisplayArea(int type);

// ---- Fitting -------------------------------------------------------------------------------
// The shape the picture is shown in, width : height.
struct PictureAspect {
  int width;
  int height;
  bool operator==(const PictureAspect&) const = default;
};
// The QL's own modes keep the 40:27 shape of the window; the high-resolution card modes are
// shown as 4:3.
PictureAspect DisplayAspect(int type);
// The rectangle of a target that the picture fills. Without keep_aspect it is the whole
// target. With it, a target wider than 1.05 times the picture's shape gets the picture centred
// between black bars left and right; one narrower than 0.95 times gets bars above and below;
// in between the picture fills the target.
ViewRect FitPicture(int targetWidth, int targetHeight, PictureAspect aspect, bool keepAspect);

// ---- Which bitmap ----------------------------------------------------------------------------
enum class PictureBuffer { Ql, Magnified, Card };
struct PictureSource {
  PictureBuffer buffer;
  ViewRect source;  // the part of the buffer that is stretched over the shown rectangle
  bool operator==(const PictureSource&) const = default;
};
struct PictureState {
  int type = 0;                    // display type
  bool mode8 = false;              // the QL's 8-colour mode
  bool rowsComposed = false;       // mixed-mode "QL" speed: rows are final, no flash halves
  bool magnifiedAvailable = false; // the 2x filter's buffer is current
  bool flashingPhase = false;
  int cardWidth = 0;               // the card buffer's size (card types)
  int cardHeight = 0;
};
// Card types draw the card buffer. The QL modes draw the magnified buffer when it is current
// and the shown area is at least 1024 pixels wide, else the QL buffer. In mode 8 (rows not
// composed) only the half of each row that belongs to the flash phase is drawn: the left half
// normally, the right half in the flashing phase.
PictureSource ChoosePicture(const PictureState& state, int shownWidth);

// ---- "PAUSED" ------------------------------------------------------------------------------
// The font height is 2/11 of the target height; the text is centred horizontally with its top
// at 40 % of the height the text leaves free.
inline constexpr int PausedFontHeight(int targetHeight) { return targetHeight * 2 / 11; }
ViewRect PausedTextRect(int targetWidth, int targetHeight, int textWidth, int textHeight);

// ---- The QL pointer ------------------------------------------------------------------------
// The QL pixels the pointer moves over: the decoded picture's size for the type (512 x 256 for
// the QL modes and the Aurora's QL window; the card's own size for the others).
struct PointerSpace {
  int width;
  int height;
};
PointerSpace PointerSpaceOf(int type);
struct QlPoint {
  int x = 0;
  int y = 0;
  bool overDisplay = false;
  bool operator==(const QlPoint&) const = default;
};
// A host position (view pixels) through the inverse of the rectangle the picture is shown in.
// Positions in the black bars or outside the view map to coordinates outside the display
// (rounded down, so that the pixel left of the picture is -1, never 0).
QlPoint MapHostToQl(int hostX, int hostY, const ViewRect& shown, PointerSpace space);

// ---- Repaint pacing ------------------------------------------------------------------------
// The view repaints when the display changed, at most every 1/30 s, and flips the flash phase
// every 0.32 s while mode 8 is on (a flip needs a repaint).
class CRepaintPacer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kMinimumInterval = std::chrono::microseconds(33333);
  static constexpr Clock::duration kFlashInterval = std::chrono::milliseconds(320);

  // Called often (after every slice). Returns true when the view should repaint now; a change
  // that comes too early stays pending (the caller asks again with changed still set).
  bool Poll(bool changed, bool mode8, Clock::time_point now);
  // The view painted (for any reason).
  void Painted(Clock::time_point now) {
    last_paint_ = now;
    painted_ = true;
    flip_pending_ = false;
  }
  bool FlashingPhase() const { return flashing_; }

 private:
  Clock::time_point last_paint_{};
  Clock::time_point last_flip_{};
  bool painted_ = false;
  bool flash_started_ = false;
  bool flashing_ = false;
  bool flip_pending_ = false;  // the phase flipped since the last paint
};

}  // namespace tarvel

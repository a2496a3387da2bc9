#pragma once
// The host's mouse as the QL pointer sees it. The window's view knows where the picture of the
// QL display lies on the host screen; it maps the host cursor through the inverse of that
// rectangle into QL pixels and reports it here. The machine side (the mouse driver's host calls)
// decides when the pointer is tracked, keeps the moved marks the QL driver asks for, and tells
// the view when to hide the host cursor.
//
// No Qt here: the core library, the headless runner and the tests use the same interface, and
// without a window there is simply no pointer.
#include <cstdint>

namespace tarvel {

// One look at the host mouse.
struct HostPointerSample {
  // The host cursor in QL display pixels (of the display type shown now: 512 x 256 for the QL
  // modes, the card's size for the high-resolution types). May lie outside the display when
  // the cursor is outside the QL picture (or outside the window while a button is held).
  int32_t x = 0;
  int32_t y = 0;
  // The cursor lies over the QL picture.
  bool overDisplay = false;
  bool leftButton = false;
  bool rightButton = false;
  // The pointer may be tracked at all: the application is active and its window is the host's
  // foreground window (or it runs full screen).
  bool active = false;
};

class IHostPointer {
 public:
  virtual ~IHostPointer() = default;
  // The host mouse now. Called at every slice and whenever the QL's mouse driver polls, so it
  // must be cheap (the view keeps the last mouse event's position; no round trip to the
  // display server is needed).
  virtual HostPointerSample SamplePointer() = 0;
  // The host cursor is hidden while the QL pointer tracks it over the QL display and shown
  // again outside. Only called when the wanted state changes.
  virtual void SetHostCursorHidden(bool hidden) = 0;
};

// The QL pointer's state as the mouse driver keeps it between polls.
struct QlPointerState {
  int32_t x = 0;                  // last stored position, QL pixels
  int32_t y = 0;
  bool overDisplay = false;
  bool movedSincePoll = false;    // a changed position waits for the driver's poll (0xADCB)
  bool movedSinceRead = false;    // a changed position waits for a read (0xADCC)
  bool leftButton = false;
  bool rightButton = false;
  bool tracking = false;          // the last UpdatePointer ran with all its conditions met
};

}  // namespace tarvel

#pragma once
// A host mouse for tests: the test sets where the cursor is and which buttons are down, and
// sees how often the pointer was sampled and whether the host cursor was hidden.
#include "machine/input/host_pointer.h"

namespace tarvel::test {

class FakeHostPointer : public IHostPointer {
 public:
  HostPointerSample SamplePointer() override {
    ++samples;
    return sample;
  }
  void SetHostCursorHidden(bool hidden) override {
    cursorHidden = hidden;
    ++cursorChanges;
  }

  // Moves the cursor over the QL display (or off it).
  void MoveTo(int32_t x, int32_t y, bool over = true) {
    sample.x = x;
    sample.y = y;
    sample.overDisplay = over;
  }

  HostPointerSample sample{0, 0, false, false, false, true};
  int samples = 0;
  bool cursorHidden = false;
  int cursorChanges = 0;
};

}  // namespace tarvel::test

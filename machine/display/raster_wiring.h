#pragma once
// What the raster does to the chips at "QL" speed: the ZX8302 gets the frame event and is
// polled for the microdrive gap and the transmitter at every line start; the display takes the
// words the ZX8301 fetched and updates the picture when the last active line has been fetched.
// The machine installs one of these with ResetRaster when a session runs at "QL" speed.
#include "machine/display/display.h"
#include "machine/display/raster.h"
#include "machine/chips/zx8302.h"

namespace tarvel {

class CRasterWiring : public IRasterEvents {
 public:
  CRasterWiring(CZX8302& zx8302, CQlDisplay& display) : zx8302_(zx8302), display_(display) {}

  void FrameInterrupt() override { zx8302_.FrameEvent(); }
  void LineStart() override {
    zx8302_.TestGap();
    zx8302_.TestTransmitter();
  }
  void DisplayFetch(uint32_t screenOffset) override {
    display_.BeamFetch(screenOffset, RasterFlashPhase());
  }
  void EndOfActiveLines() override { display_.UpdateDisplay(true); }

 private:
  CZX8302& zx8302_;
  CQlDisplay& display_;
};

}  // namespace tarvel

#pragma once
// The ZX8301's raster and its hold on the shared RAM ("QL" speed only).
//
// The ZX8301 fetches the displayed screen from the RAM at 0x20000-0x3FFFF in slots of 12
// clocks. While it holds the bus, a 68008 access to the RAM between 0x10000 and 0x3FFFF has to
// wait until the slot ends. A line takes 480 clocks: an active line has 32 slots followed by 96
// clocks without fetching, a blank line 8 slots followed by 384 clocks. A frame is 256 active
// and 56 blank lines, 149760 clocks (50.08 Hz at 7.5 MHz). The frame interrupt is raised 397
// clocks after the line end at which 32 blank lines remain.
//
// The model runs as a chain of steps. Each step lasts a number of clocks; when it ends, the
// step's event runs and starts the next step:
//
//   state 0  frame start: copy position to the start, 256 lines, frame counter + 1 (mod 32)
//   state 1  slot of an active line: fetch the next 2 words of the screen
//   state 2  end of an active line: fetch the last 2 words, count the line, after the 256th
//            update the display and go on with the blank lines
//   state 3  slot of a blank line (no fetch), then the rest of the line; count the line
//   state 4  start of the next blank line
//
// Every 12-clock step has the display fetching (DMA flag on), on blank lines too; the long step
// that ends a line does not.
#include <cstdint>

namespace tarvel {

// What the raster does to the rest of the machine. The ZX8302 raises the interrupt; the display
// code takes the fetched words and the end-of-screen update.
class IRasterEvents {
 public:
  virtual ~IRasterEvents() = default;
  // The frame interrupt (with the microdrive gap interrupt that goes with it where it applies).
  virtual void FrameInterrupt() {}
  // After each line-start step (states 0, 2 and 4): the microdrive gap test and the serial
  // transmitter's completion time.
  virtual void LineStart() {}
  // The display fetched the 2 words at this byte offset of the displayed screen.
  virtual void DisplayFetch(uint32_t screenOffset) { (void)screenOffset; }
  // The last active line was fetched: update the display (forced).
  virtual void EndOfActiveLines() {}
};

constexpr int32_t kRasterSlotCycles = 12;
constexpr int32_t kRasterLineCycles = 480;
constexpr int32_t kRasterActiveLines = 256;
constexpr int32_t kRasterBlankLines = 56;
constexpr int32_t kRasterFrameCycles = kRasterLineCycles * (kRasterActiveLines + kRasterBlankLines);
constexpr int32_t kRasterInterruptLinesLeft = 32;
constexpr int32_t kRasterInterruptDelay = 397;
constexpr int32_t kRasterIdleCountdown = 0x7FFFFFFF;  // no frame interrupt scheduled

enum class RasterState : uint8_t { FrameStart = 0, ActiveSlot = 1, ActiveLineEnd = 2,
                                   BlankSlot = 3, BlankLineStart = 4 };

struct RasterModel {
  RasterState State = RasterState::FrameStart;
  int32_t StepRemaining = kRasterSlotCycles;  // clocks left in the current step
  int32_t LinesLeft = 0;       // lines left in the active or blank part of the frame
  int32_t SlotsLeft = 0;       // 12-clock steps left in the current line
  bool Dma = false;            // the display holds the bus during the current step
  bool LineEndPending = false; // blank line: the current step is the long one
  uint32_t FrameCounter = 0;   // 0-31; frames 16-31 show the flash phase of mode 8
  int32_t ToFrameInterrupt = kRasterIdleCountdown;
  uint32_t Total = 0;          // running cycle count (wraps)
  uint32_t ScreenOffset = 0;   // next byte of the screen the display fetches
  IRasterEvents* Events = nullptr;
};
extern RasterModel Raster;

// Restarts the raster at the beginning of a frame (the state-0 step starts now). Events may be
// null (nothing outside the raster is told).
void ResetRaster(IRasterEvents* events);

// Adds n cycles and runs every raster event and the frame interrupt that fall due within them,
// in order, each at its cycle.
void AdvanceRasterEvents(uint32_t n);
inline void AdvanceRaster(uint32_t n) {
  // StepRemaining is at most one line, so the first test also keeps n within int32_t.
  if (n < uint32_t(Raster.StepRemaining) && int32_t(n) < Raster.ToFrameInterrupt) {
    Raster.Total += n;
    Raster.StepRemaining -= int32_t(n);
    Raster.ToFrameInterrupt -= int32_t(n);
    return;
  }
  AdvanceRasterEvents(n);
}

// A CPU access to the shared RAM waits while the display holds the bus, unless the display's
// slot has just begun.
inline bool InDisplayContention(uint32_t address) {
  return address >= 0x10000 && address < 0x40000;
}
inline void AccessWait(uint32_t address) {
  if (Raster.Dma && Raster.StepRemaining != kRasterSlotCycles && InDisplayContention(address))
    AdvanceRaster(uint32_t(Raster.StepRemaining));
}

// A stopped processor: lets up to maxCycles pass, step by step, until an interrupt level is
// presented. Returns the cycles consumed (not added to Raster.Total).
int32_t IdleUntilInterrupt(int32_t maxCycles);

// Mode-8 flash phase at "QL" speed: frames 16-31 of every 32.
inline bool RasterFlashPhase() { return Raster.FrameCounter >= 16; }

}  // namespace tarvel

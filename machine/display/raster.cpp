#include "machine/display/raster.h"

#include <algorithm>

#include "cpu/cpu_state.h"

namespace tarvel {

RasterModel Raster;

namespace {

constexpr int32_t kActiveSlots = 32;
constexpr int32_t kBlankSlots = 8;
constexpr int32_t kActiveLineRest = kRasterLineCycles - kActiveSlots * kRasterSlotCycles;  // 96
constexpr int32_t kBlankLineRest = kRasterLineCycles - kBlankSlots * kRasterSlotCycles;    // 384
constexpr uint32_t kBytesPerFetch = 4;  // one slot fetches 2 words

void StartStep(int32_t cycles, bool dma) {
  Raster.StepRemaining = cycles;
  Raster.Dma = dma;
}

void Fetch() {
  if (Raster.Events) Raster.Events->DisplayFetch(Raster.ScreenOffset);
  Raster.ScreenOffset += kBytesPerFetch;
}

// The frame interrupt line is shared with the other ZX8302 sources; a level above 2 (the
// keyboard's level 7, or a hardware extension's) masks the frame interrupt out.
void RaiseFrameInterrupt() {
  Raster.ToFrameInterrupt = kRasterIdleCountdown;
  if (CpuState.InterruptLevel < 3 && Raster.Events) Raster.Events->FrameInterrupt();
}

// State 0: a new frame begins with the first slot of active line 0.
void FrameStart() {
  Raster.ScreenOffset = 0;
  Raster.LinesLeft = kRasterActiveLines;
  Raster.SlotsLeft = kActiveSlots;
  Raster.FrameCounter = (Raster.FrameCounter + 1) & 31;
  Raster.State = RasterState::ActiveSlot;
  StartStep(kRasterSlotCycles, true);
  if (Raster.Events) Raster.Events->LineStart();
}

// State 4: the first slot of the next blank line.
void BlankLineStart() {
  Raster.SlotsLeft = kBlankSlots;
  Raster.LineEndPending = false;
  Raster.State = RasterState::BlankSlot;
  StartStep(kRasterSlotCycles, true);
  if (Raster.Events) Raster.Events->LineStart();
}

// Runs the event that ends the current step and starts the next step.
void StepEvent() {
  switch (Raster.State) {
    case RasterState::FrameStart:
      FrameStart();
      break;
    case RasterState::ActiveSlot:
      // The slot just ended; the last slot's words are taken with the end of the line.
      if (--Raster.SlotsLeft > 0) {
        Fetch();
        StartStep(kRasterSlotCycles, true);
      } else {
        Raster.State = RasterState::ActiveLineEnd;
        StartStep(kActiveLineRest, false);
      }
      break;
    case RasterState::ActiveLineEnd:
      Fetch();
      if (--Raster.LinesLeft > 0) {
        Raster.SlotsLeft = kActiveSlots;
        Raster.State = RasterState::ActiveSlot;
        StartStep(kRasterSlotCycles, true);
        if (Raster.Events) Raster.Events->LineStart();
      } else {
        Raster.LinesLeft = kRasterBlankLines;
        if (Raster.Events) Raster.Events->EndOfActiveLines();
        BlankLineStart();
      }
      break;
    case RasterState::BlankSlot:
      if (!Raster.LineEndPending) {
        if (--Raster.SlotsLeft > 0) {
          StartStep(kRasterSlotCycles, true);
        } else {
          Raster.LineEndPending = true;
          StartStep(kBlankLineRest, false);
        }
        break;
      }
      // End of a blank line.
      if (--Raster.LinesLeft == 0) {
        Raster.State = RasterState::FrameStart;
        FrameStart();
        break;
      }
      if (Raster.LinesLeft == kRasterInterruptLinesLeft)
        Raster.ToFrameInterrupt = kRasterInterruptDelay;
      Raster.State = RasterState::BlankLineStart;
      BlankLineStart();
      break;
    case RasterState::BlankLineStart:
      BlankLineStart();
      break;
  }
}

}  // namespace

void ResetRaster(IRasterEvents* events) {
  Raster = RasterModel{};
  Raster.Events = events;
  // The frame starts now: the first step is the frame-start step itself.
  FrameStart();
  Raster.FrameCounter = 0;
}

void AdvanceRasterEvents(uint32_t n) {
  for (;;) {
    if (Raster.ToFrameInterrupt <= 0) RaiseFrameInterrupt();
    int32_t chunk = std::min(Raster.StepRemaining, Raster.ToFrameInterrupt);
    if (int64_t(n) < chunk) {
      Raster.Total += n;
      Raster.StepRemaining -= int32_t(n);
      Raster.ToFrameInterrupt -= int32_t(n);
      return;
    }
    n -= uint32_t(chunk);
    Raster.Total += uint32_t(chunk);
    Raster.StepRemaining -= chunk;
    Raster.ToFrameInterrupt -= chunk;
    if (Raster.ToFrameInterrupt == 0) RaiseFrameInterrupt();
    if (Raster.StepRemaining == 0) StepEvent();
  }
}

int32_t IdleUntilInterrupt(int32_t maxCycles) {
  if (CpuState.InterruptLevel > 0) return 0;
  int32_t consumed = 0;
  for (;;) {
    int32_t left = maxCycles - consumed;
    if (left < Raster.StepRemaining) {
      if (left > 0) {
        Raster.StepRemaining -= left;
        Raster.ToFrameInterrupt -= left;
        consumed += left;
      }
      return consumed;
    }
    int32_t step = Raster.StepRemaining;
    consumed += step;
    Raster.ToFrameInterrupt -= step;
    Raster.StepRemaining = 0;
    StepEvent();
    if (Raster.ToFrameInterrupt <= 0) RaiseFrameInterrupt();
    if (CpuState.InterruptLevel > 0) return consumed;
  }
}

}  // namespace tarvel

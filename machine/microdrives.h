#pragma once
// The eight microdrives behind the ZX8302's microdrive lines, one per drive slot.
//
// The ZX8302 selects one drive at a time (its motor runs); the tape in a slot that holds a raw
// tape image then moves with processor time and answers the chip's status and data registers
// (filesys/media/raw_tape_drive.h). Other media are not tapes: the chip treats them by their
// kind. Selecting a drive is also what the machine follows for the motor's sound, the slot
// pane's light and the automatic speed switch (the selection listener).
#include <cstdint>
#include <functional>
#include <optional>

#include "filesys/drive.h"
#include "machine/chips/chip_interfaces.h"
#include "machine/chips/zx8302.h"

namespace tarvel {

class CRawTapeTransport;

class CMicrodrives : public IMicrodriveBus {
 public:
  // `clock` gives the processor's time in cycles (TotalCycles - CycleBudget).
  CMicrodrives(IDriveSlots& slots, const ICpuView& clock) : slots_(slots), clock_(clock) {}

  // Told of every selection: drive 1-8 whose motor starts, or 0 when none is selected any more.
  using SelectionListener = std::function<void(int drive, bool rawTape)>;
  void SetSelectionListener(SelectionListener listener) { listener_ = std::move(listener); }

  // IMicrodriveBus.
  MicrodriveSlotKind SlotKind(int drive) const override;
  void DriveSelected(int drive) override;
  uint8_t ReadStatus(int drive) override;
  uint8_t ReadData(int drive, bool oddTrack) override;
  void WriteControl(int drive, uint8_t value) override;
  void WriteData(int drive, uint8_t value) override;
  bool GapUnderHead(int drive) override;

  // A session starts: no drive is selected (the tapes stay where they are).
  void Reset();
  // The drive selected now (1-8), or 0.
  int Selected() const { return selected_; }
  // The selected drive holds a raw tape: the processor must run with cycle timing.
  bool BitLevelActive() const { return selected_ != 0 && SlotKind(selected_) == MicrodriveSlotKind::RawTape; }
  // Cycles until the selected tape's next event (its gap), when one is armed; 0 when it is due.
  std::optional<uint64_t> CyclesToNextEvent() const;

 private:
  // The raw tape of drive 1-8, its motor started when it is the selected one.
  CRawTapeTransport* Tape(int drive) const;
  CRawTapeTransport* RunningTape(int drive);

  IDriveSlots& slots_;
  const ICpuView& clock_;
  SelectionListener listener_;
  int selected_ = 0;
};

}  // namespace tarvel

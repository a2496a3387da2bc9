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

class CStateArchive;

class CRawTapeTransport;

class CMicrodrives : public IMicrodriveBus {
 public:
  // `clock` gives the processor's time in cycles (TotalCycles - CycleBudget).
  CMicrodrives(IDriveSlots& driveSlots, const ICpuView& clock) : slots_(driveSlots), clock_(clock) {}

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
  // The selected drive is served through the ROM's own driver (a raw tape, or an image whose
  // sectors the ROM's routines read): the processor must run on cycles at the unlimited speeds.
  bool BitLevelActive() const;
  // Cycles until the selected tape's next event (its gap), when one is armed; 0 when it is due.
  std::optional<uint64_t> CyclesToNextEvent() const;
  // The cycles the next cycle-timed slice may run, `requested` being what the slice asks for: a
  // raw tape ends it at its next gap (at least kMinimumTimedCycles, the cheapest instruction);
  // an image served through the ROM's driver gets kImageDriverCycles.
  static constexpr int32_t kMinimumTimedCycles = 18;
  static constexpr int32_t kImageDriverCycles = 200000;
  int32_t TimedBudget(int32_t requested) const;

  // Saves or restores the state a machine state file keeps (see machine/state/state_file.h).
  void StateIo(CStateArchive& ar);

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

/*
 * Connects the ZX8302's microdrive bus to the drive slots, with drives 1-8 mapped to slots 0-7.
 * Only a slot holding a raw tape image has a transport, and every register access reaches it
 * through RunningTape, which starts the motor when needed. A selection stops the previous tape,
 * starts the new one and tells the listener. CyclesToNextEvent and TimedBudget cut cycle-timed
 * slices at the selected tape's next gap.
 */
#include "machine/microdrives.h"

#include <algorithm>
#include <climits>

#include "filesys/media/raw_tape_drive.h"

namespace tarvel {

CRawTapeTransport* CMicrodrives::Tape(int drive) const {
  // Drive 0, the "nothing selected" value, also gives no tape, so Tape(selected_) needs no
  // separate check.
  if (drive < 1 || drive > kDriveSlotCount) return nullptr;
  auto* tape = dynamic_cast<CRawTapeDrive*>(slots_.Drive(drive - 1));
  return tape ? &tape->Transport() : nullptr;
}

CRawTapeTransport* CMicrodrives::RunningTape(int drive) {
  CRawTapeTransport* tape = Tape(drive);
  // A tape put in while its drive was already selected starts with the first access.
  if (tape && drive == selected_ && !tape->Running()) tape->MotorStart(clock_.CycleTime());
  return tape;
}

MicrodriveSlotKind CMicrodrives::SlotKind(int drive) const {
  if (drive < 1 || drive > kDriveSlotCount) return MicrodriveSlotKind::Empty;
  CDrive* held = slots_.Drive(drive - 1);
  if (!held) return MicrodriveSlotKind::Empty;
  if (dynamic_cast<CRawTapeDrive*>(held)) return MicrodriveSlotKind::RawTape;
  if (held->ServedByRomDriver()) return MicrodriveSlotKind::RomImage;
  return MicrodriveSlotKind::Other;
}

void CMicrodrives::DriveSelected(int drive) {
  // Selecting the same drive again restarts no motor and does not call the listener again.
  if (drive == selected_) return;
  if (CRawTapeTransport* previous = Tape(selected_)) previous->MotorStop();
  selected_ = drive;
  CRawTapeTransport* tape = Tape(drive);
  if (tape) tape->MotorStart(clock_.CycleTime());
  // The listener is also told of drive 0 and of non-tape media, with rawTape false.
  if (listener_) listener_(drive, tape != nullptr);
}

void CMicrodrives::Reset() {
  // Only the motor stops here; the listener is not told.
  if (CRawTapeTransport* previous = Tape(selected_)) previous->MotorStop();
  selected_ = 0;
}

uint8_t CMicrodrives::ReadStatus(int drive) {
  CRawTapeTransport* tape = RunningTape(drive);
  // An access with no raw tape in that slot reads 0.
  return tape ? tape->ReadStatus(clock_.CycleTime()) : 0;
}

uint8_t CMicrodrives::ReadData(int drive, bool oddTrack) {
  CRawTapeTransport* tape = RunningTape(drive);
  return tape ? tape->ReadData(clock_.CycleTime(), oddTrack) : 0;
}

void CMicrodrives::WriteControl(int drive, uint8_t value) {
  if (CRawTapeTransport* tape = RunningTape(drive)) tape->WriteControl(clock_.CycleTime(), value);
}

void CMicrodrives::WriteData(int drive, uint8_t value) {
  if (CRawTapeTransport* tape = RunningTape(drive)) tape->WriteData(value);
}

bool CMicrodrives::GapUnderHead(int drive) {
  CRawTapeTransport* tape = RunningTape(drive);
  return tape && tape->GapDue(clock_.CycleTime());
}

bool CMicrodrives::BitLevelActive() const {
  if (selected_ == 0) return false;
  const MicrodriveSlotKind kind = SlotKind(selected_);
  return kind == MicrodriveSlotKind::RawTape || kind == MicrodriveSlotKind::RomImage;
}

int32_t CMicrodrives::TimedBudget(int32_t requested) const {
  // An image served by the ROM's driver gets the fixed budget, whatever was requested.
  if (SlotKind(selected_) == MicrodriveSlotKind::RomImage) return kImageDriverCycles;
  int64_t budget = requested;
  // A gap that is due but waits for its interrupt to be enabled holds nothing back.
  if (const std::optional<uint64_t> untilEvent = CyclesToNextEvent(); untilEvent && *untilEvent > 0) {
    budget = std::min<int64_t>(budget, static_cast<int64_t>(std::min<uint64_t>(*untilEvent, INT32_MAX)));
  }
  return static_cast<int32_t>(std::max<int64_t>(budget, kMinimumTimedCycles));
}

std::optional<uint64_t> CMicrodrives::CyclesToNextEvent() const {
  CRawTapeTransport* tape = Tape(selected_);
  if (!tape) return std::nullopt;
  const std::optional<uint64_t> event = tape->NextEvent();
  if (!event) return std::nullopt;
  const uint64_t now = clock_.CycleTime();
  // An event already passed counts as due (0) rather than wrapping the unsigned difference.
  return *event > now ? *event - now : 0;
}

}  // namespace tarvel

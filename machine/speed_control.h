#pragma once
// Emulation slices, the budget regulator and the speed settings.
//
// The machine runs in slices on the emulation thread. A periodic tick (20 ms at the QL's
// 50 Hz) raises the frame interrupt at the unlimited speeds and refills a budget of
// "units" (one unit is one instruction of the fast processor loop); slices spend it. At
// "Full" speed the budget only paces the frame interrupt; at "GoldCard" speed it limits the
// processor to a Gold Card's rate; at "QL" speed the cycle-exact loop follows host time and
// the units only bound the slice.
#include <cstdint>
#include <string>

#include "machine/component.h"
#include "support/machine_kinds.h"

namespace tarvel {

class CStateArchive;

// Budget units per second for each speed setting.
inline constexpr int32_t kUnitsPerSecond[3] = {60000000, 220000, 1460000};

// Interrupt rates (configuration index 1..4): frequency and timer period.
struct InterruptRate {
  int hertz;
  int period_ms;
};
inline constexpr InterruptRate kInterruptRates[4] = {{50, 20}, {60, 17}, {1, 1000}, {5, 200}};

// Units one slice may run at most.
inline constexpr int32_t kSliceUnits = 12000;

// What a slice drives. The machine implements it; tests use a double.
class ISliceHost {
 public:
  virtual ~ISliceHost() = default;
  // Runs up to n budget units of the processor (RunInstructions).
  virtual void RunUnits(int32_t n) = 0;
  // True while the processor is inside exception or debugger processing, or an interrupt above
  // level 2 is already requested: the tick then does not raise the frame interrupt.
  virtual bool FrameInterruptBlocked() = 0;
  virtual void RaiseFrameInterrupt() = 0;
  // Converts written display memory (not at "QL" speed, where the raster does it).
  virtual void UpdateDisplay() = 0;
  // Per-slice device countdowns (microdrive motor, floppy, sound timeouts).
  virtual void DeviceCountdowns() {}
  // Ends the session (the stop request was set).
  virtual void StopSession() = 0;
  // Leaving "QL" speed: remove the cycle-timed handlers; during a session also ask for a full
  // display conversion.
  virtual void LeftQlSpeed() {}
  virtual void RefreshStatusBar() {}
  virtual void SpeedSettingChanged(Speed speed) { (void)speed; }
};

// Switches between full speed and QL speed by what the QL program is doing: full speed while
// it loads from a microdrive or the host file system, QL speed once it waits for the player.
class CAutoSpeed : public IComponent {
 public:
  int32_t Start() override {
    Rearm();
    return 0;
  }
  int32_t Stop() override { return 0; }
  int32_t Reset() override {
    Rearm();
    return 0;
  }

  // A microdrive was selected, or the native file system did an operation.
  void StorageActivity() {
    full_speed_wanted_ = true;
    armed_ = false;
  }
  // The microdrive motor timed out (the drive was deselected).
  void MotorTimedOut() { armed_ = true; }
  // The program asked for input: a keyboard-row query, TRAP #3 with D0 = 4, or D0 = 1 with no
  // start-up key answer pending. Returns true when the slice should end so that the new speed
  // takes effect at once.
  bool WaitingForPlayer() {
    if (!armed_) return false;
    full_speed_wanted_ = false;
    return true;
  }

  bool FullSpeedWanted() const { return full_speed_wanted_; }
  bool Armed() const { return armed_; }
  bool TakeChanged() {
    bool changed = changed_;
    changed_ = false;
    return changed;
  }

  // Saves or restores the state a machine state file keeps (see machine/state/state_file.h).
  void StateIo(CStateArchive& ar);

 private:
  void Rearm() {
    full_speed_wanted_ = true;
    armed_ = false;
    changed_ = true;
  }
  bool full_speed_wanted_ = true;
  bool armed_ = false;
  bool changed_ = true;
};

class CSpeedControl {
 public:
  explicit CSpeedControl(ISliceHost& host) : host_(host) {}

  // Session start: the speed, the interrupt-rate index (1..4, clamped) and whether automatic
  // speed switching is on. The One Per Desk machine reverses the automatic choice.
  void Init(Speed speed, int rate_index, bool automatic, bool opd_machine);
  void SetSpeed(Speed speed);
  void SetAutomatic(bool on) { automatic_ = on; }
  void AttachAutoSpeed(CAutoSpeed* auto_speed) { auto_speed_ = auto_speed; }

  // The periodic tick (the host timer's message on the emulation thread).
  void Tick(bool running);
  // One slice of emulation.
  void RunSlice();
  // Flips the pause state during a session; returns the new state.
  bool TogglePause();
  // Asks the current slice to end early (automatic speed switching).
  void EndSliceEarly() { end_slice_ = true; }

  // The idle loop blocks until the next tick when this is true.
  bool BudgetExhausted() const { return speed_ != Speed::Full && budget_ <= 0; }
  void SetApplicationInactive(bool inactive) { application_inactive_ = inactive; }
  bool ApplicationInactive() const { return application_inactive_; }

  std::string StatusText() const;

  Speed CurrentSpeed() const { return speed_; }
  int32_t Budget() const { return budget_; }
  int32_t RefillPerTick() const { return refill_per_tick_; }
  int32_t SliceMaximum() const { return slice_maximum_; }
  int PeriodMs() const { return kInterruptRates[rate_index_ - 1].period_ms; }
  int TickCount() const { return tick_count_; }

  // Saves or restores the state a machine state file keeps (see machine/state/state_file.h).
  void StateIo(CStateArchive& ar);

 private:
  void Recompute();

  ISliceHost& host_;
  CAutoSpeed* auto_speed_ = nullptr;
  Speed speed_ = Speed::Full;
  int rate_index_ = 1;
  bool automatic_ = false;
  bool opd_machine_ = false;
  bool application_inactive_ = false;
  bool end_slice_ = false;
  int32_t units_per_second_ = kUnitsPerSecond[0];
  int32_t slice_maximum_ = 0;
  int32_t refill_per_tick_ = 0;
  int32_t budget_ = 0;
  int tick_count_ = 0;
};

}  // namespace tarvel

/*
 * Runs the emulation in slices and regulates them with a budget of units. Init and SetSpeed derive
 * the units per second, the slice maximum and the refill per tick through Recompute. Tick refills
 * the budget and raises the frame interrupt at the speeds other than QL speed. RunSlice first lets
 * CAutoSpeed pick the speed, then spends the budget through the host, then converts the display,
 * runs the device countdowns and ends the session on a stop request. The pause, running and stop
 * state is shared through MachineFlags.
 */
#include "machine/speed_control.h"

#include <algorithm>

#include "machine/machine_flags.h"

namespace tarvel {

void CSpeedControl::Init(Speed speed, int rate_index, bool automatic, bool opd_machine) {
  // The index selects kInterruptRates[rate_index_ - 1], so anything outside 1..4 is pulled to the
  // nearest end.
  rate_index_ = std::clamp(rate_index, 1, 4);
  automatic_ = automatic;
  opd_machine_ = opd_machine;
  tick_count_ = 0;
  end_slice_ = false;
  speed_ = speed;
  Recompute();
}

void CSpeedControl::Recompute() {
  // At Gold Card speed, 1460000 units per second give a slice maximum of 365000 (a quarter second)
  // and, at 50 Hz, a refill of 29200 per tick.
  units_per_second_ = kUnitsPerSecond[static_cast<int>(speed_)];
  slice_maximum_ = units_per_second_ / 4;
  refill_per_tick_ = units_per_second_ / kInterruptRates[rate_index_ - 1].hertz;
  // Every recompute, and so every speed change, starts the budget again at one tick's refill.
  budget_ = refill_per_tick_;
}

void CSpeedControl::SetSpeed(Speed speed) {
  Speed previous = speed_;
  speed_ = speed;
  Recompute();
  // The host drops the cycle-timed handlers only on the change away from QL speed, not on every
  // switch.
  if (previous == Speed::Ql && speed != Speed::Ql) host_.LeftQlSpeed();
  host_.SpeedSettingChanged(speed);
  host_.RefreshStatusBar();
}

void CSpeedControl::Tick(bool running) {
  if (!running) return;
  if (speed_ != Speed::Ql && !host_.FrameInterruptBlocked()) host_.RaiseFrameInterrupt();
  // A slice limits the budget to the per-slice maximum before it spends any, so the refill
  // stops there: at full speed (whose slices never spend it) and while paused the budget
  // would otherwise grow until it overflowed, after some 36 s of running at full speed.
  budget_ = std::min(budget_, slice_maximum_ - refill_per_tick_) + refill_per_tick_;
  ++tick_count_;
}

void CSpeedControl::RunSlice() {
  if (!MachineFlags.Paused) {
    if (automatic_ && auto_speed_) {
      bool full = auto_speed_->FullSpeedWanted();
      // The One Per Desk machine takes full speed exactly when the QL would take QL speed.
      if (opd_machine_) full = !full;
      Speed wanted = full ? Speed::Full : Speed::Ql;
      // Taking the flag on every slice clears it; a change that needs no speed switch still
      // refreshes the status bar.
      bool changed = auto_speed_->TakeChanged();
      if (wanted != speed_) {
        SetSpeed(wanted);
      } else if (changed) {
        host_.RefreshStatusBar();
      }
    }
    end_slice_ = false;
    if (speed_ == Speed::Full) {
      host_.RunUnits(kSliceUnits);
    } else {
      int32_t remaining = kSliceUnits;
      // While the application is inactive a slice runs no more than the budget left, and nothing
      // at all when the budget is zero or negative.
      if (application_inactive_) remaining = std::min(remaining, std::max(budget_, 0));
      while (!MachineFlags.StopRequested && !MachineFlags.Paused && !end_slice_ && remaining > 0) {
        // Capped again before each spend, so a single run never exceeds the slice maximum.
        budget_ = std::min(budget_, slice_maximum_);
        int32_t n = std::min(budget_, remaining);
        if (n <= 0) break;
        host_.RunUnits(n);
        budget_ -= n;
        remaining -= n;
        // An empty budget ends the slice; BudgetExhausted then lets the idle loop wait for the
        // next tick.
        if (budget_ <= 0) break;
      }
    }
  }
  // These steps run even while paused, so the display and the device countdowns keep up.
  if (speed_ != Speed::Ql) host_.UpdateDisplay();
  host_.DeviceCountdowns();
  if (MachineFlags.StopRequested) host_.StopSession();
}

bool CSpeedControl::TogglePause() {
  // Outside a session the pause state is left as it is and only reported.
  if (!MachineFlags.Running) return MachineFlags.Paused;
  MachineFlags.Paused = !MachineFlags.Paused;
  host_.RefreshStatusBar();
  return MachineFlags.Paused;
}

std::string CSpeedControl::StatusText() const {
  if (!MachineFlags.Running) return "Ready";
  if (MachineFlags.Paused) return "The emulated QL is paused";
  // Indexed by the Speed value, in the same order as kUnitsPerSecond: full, QL, Gold Card.
  static const char* const kSpeedNames[3] = {"full speed", "QL speed", "GC speed"};
  return std::string("The emulated QL is running at ") + kSpeedNames[static_cast<int>(speed_)];
}

}  // namespace tarvel

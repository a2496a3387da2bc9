#pragma once
// The cycle-counted run loops: "QL" speed (every instruction costed on the 68008's bus, display
// contention included, locked to host time) and the bus-timed loop that keeps a bit-level
// microdrive's timing exact at the other speeds.
#include <cstdint>

namespace tarvel {

class IRasterEvents;

// Runs the processor for the host time elapsed since the previous call (at most 0.2 s; the
// first call runs `seconds`), converted to 7.5 MHz clocks. Returns 0, or 2 when the bus-access
// table cannot be loaded (the caller then runs the fast loop).
int32_t QlSpeedLoop(double seconds);

// Runs `cycles` clocks without display contention or timed variants; instructions cost the sum
// of their list's clocks (32 for RTS and BSR, 18 for anything without a list). Returns 0 or 2.
// The caller decides the budget (the microdrive's next event, or 200000 cycles for images
// served through the ROM's driver).
int32_t BusTimedLoop(int32_t cycles);

// Installs the timed instruction variants over the current decode table ("QL" speed). The base
// handlers they wrap are those in the table at the time of the call. A rebuild of the table
// removes them.
void InstallTimedVariants();

// Charges one opcode's list (single steps and synchronous calls at "QL" speed). PC must point
// just past the opcode word.
void ChargeOpcodeCycles(uint16_t opcode);

// Host time for the "QL" speed loop, in nanoseconds of a monotonic clock. Tests install their
// own; nullptr restores the steady clock. A clock that returns a negative value counts as
// unusable (every slice then runs its nominal time).
using HostNanosecondsClock = int64_t (*)();
void SetQlSpeedClock(HostNanosecondsClock clock);
// Forgets the previous host time sample (session start).
void ResetQlSpeedTiming();

// Session start and CPU reset: the cycle counts, the E-clock phase and the host time sample
// start afresh and the raster begins a frame, reporting to `events` (may be null).
void ResetCycleTiming(IRasterEvents* events);
// Session stop: the raster reports to nobody and the bus-access table is released (loaded again
// on the next cycle-timed slice).
void StopCycleTiming();

constexpr uint32_t kQlClockHz = 7500000;
constexpr double kQlSpeedMaxStepSeconds = 0.2;

}  // namespace tarvel

#pragma once
// A timing model of the 8049's program, used at "QL" speed so that the IPC answers the
// 68008 no sooner than the real chip would.
//
// The IPC's firmware is modelled as scripts: lists of 16-bit entries, each a run of IPC
// cycles (low 14 bits). Bit 15 (W) means the IPC then waits for the host's next strobe;
// bit 14 (x) marks a reply bit exchange. An entry without W completes a bit exchange: the
// reply bit is valid from the end of its run. Between scripts the firmware's idle loop runs,
// and the sound routine interrupts everything periodically, stealing cycles (many more while
// the beeper sounds, at every half-period of its square wave).
#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "machine/chips/ipc.h"

namespace tarvel {

class CStateArchive;

// The beeper's own state as the timing model follows it (a copy of the sound routine's state,
// fed with the same parameters as the audible beeper).
class IBeepTiming {
 public:
  virtual ~IBeepTiming() = default;
  virtual void Start(const std::array<uint8_t, 8>& parameters) = 0;
  virtual void Kill() = 0;
  virtual bool Sounding() const = 0;
  virtual int PitchInUse() const = 0;
  virtual bool Fuzzy() const = 0;
  // One half-period of the square wave; returns its cost in IPC cycles.
  virtual int Step() = 0;
};

class CIPC : public IIPC {
 public:
  static constexpr uint16_t WAIT = 0x8000;      // then wait for the host
  static constexpr uint16_t EXCHANGE = 0x4000;  // a reply bit exchange
  static constexpr uint16_t DURATION_MASK = 0x3FFF;
  static constexpr uint64_t WAIT_STEP = 6;
  static constexpr uint64_t IDLE_STEP = 308;
  static constexpr uint64_t SOUND_IDLE_PERIOD = 8188;
  static constexpr uint64_t SOUND_IDLE_COST = 78;

  using Script = std::vector<uint16_t>;

  // The beep copy is optional: without one the sound routine always runs idle.
  explicit CIPC(IBeepTiming* beep = nullptr);

  // IIPC.
  void Reset() override;
  void Restart() override;
  void SoundStarted(const std::array<uint8_t, 8>& parameters) override;
  void SoundKilled() override;
  void CommandStart() override;
  void CommandQueued(int command, int keysWaiting) override;
  void ClockBit(uint64_t time) override;
  bool IsReady(uint64_t time) override;

  // The scripts, for tests: a command's script (command 8 for the given number of keys).
  static Script CommandScript(int command, int keys);
  static const Script& IdleScript();
  static const Script& CommandStartScript();

  uint64_t Time() const { return time_; }
  bool Waiting() const { return waiting_; }

  // Saves or restores the state a machine state file keeps (see machine/state/state_file.h).
  void StateIo(CStateArchive& ar);

 private:
  void AdvanceTo(uint64_t time);
  void RunSoundEvent();
  uint64_t StepsUntil(uint64_t time, uint64_t step) const;

  IBeepTiming* beep_;
  uint64_t time_ = 0;
  Script script_;
  size_t position_ = 0;
  std::deque<Script> queued_;
  bool waiting_ = false;
  bool commandInProgress_ = false;
  bool replyValid_ = false;
  uint64_t replyValidFrom_ = 0;
  uint64_t nextSoundEvent_ = 0;
  bool beepFirstStep_ = false;
};

}  // namespace tarvel

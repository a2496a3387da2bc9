#include "machine/chips/ipc_timing.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace tarvel {

namespace {

// Scripts are written as in the firmware listing: "W12" waits after 12 cycles, "x17" is a
// 17-cycle bit exchange, a plain number a bit received.
CIPC::Script Parse(std::string_view text) {
  CIPC::Script script;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size()) break;
    uint16_t flags = 0;
    if (text[i] == 'W') {
      flags = CIPC::WAIT;
      ++i;
    } else if (text[i] == 'x') {
      flags = CIPC::EXCHANGE;
      ++i;
    }
    uint16_t cycles = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      cycles = static_cast<uint16_t>(cycles * 10 + (text[i] - '0'));
      ++i;
    }
    script.push_back(static_cast<uint16_t>(flags | cycles));
  }
  return script;
}

CIPC::Script Concat(std::initializer_list<std::string_view> parts) {
  CIPC::Script script;
  for (std::string_view part : parts) {
    CIPC::Script piece = Parse(part);
    script.insert(script.end(), piece.begin(), piece.end());
  }
  return script;
}

// The reply of one status-like byte.
constexpr std::string_view kByteReply = "x17 W6 x17 W6 x17 W6 x17 W13 x17 W6 x17 W6 x17 W6 x17";
// One 8-bit sound parameter, received as two nibbles.
constexpr std::string_view kSoundParameter = "12 W6 12 W6 12 W6 12 W16 12 W6 12 W6 12 W6 12 W23";
// One key of the keyboard reply: modifier nibble and key code (after its leading wait).
constexpr std::string_view kKeyReply =
    "x17 W6 x17 W6 x17 W6 x17 W19 x17 W6 x17 W6 x17 W6 x15 W13 x15 W6 x15 W6 x17 W6 x17";

const std::array<CIPC::Script, 16>& CommandScripts() {
  static const std::array<CIPC::Script, 16> scripts = [] {
    std::array<CIPC::Script, 16> s;
    s[0] = Parse("W911");
    s[1] = Parse("W43 x17 W6 x15 W6 x17 W6 x17 W13 x17 W6 x17 W6 x17 W6 x17 W312");
    s[2] = s[3] = s[4] = s[5] = Parse("W324");
    s[6] = Concat({"W41", kByteReply, "W315"});
    s[7] = Concat({"W39", kByteReply, "W315"});
    s[8] = Parse("W34 x17 W6 x17 W6 x17 W6 x17 W321");
    s[9] = Concat({"W18 12 W6 12 W6 12 W6 12 W52", kByteReply, "W312"});
    // The sound command receives all eight of its parameter bytes before it ends.
    s[10] = Parse("W26");
    for (int i = 0; i < 8; ++i) {
      CIPC::Script parameter = Parse(kSoundParameter);
      s[10].insert(s[10].end(), parameter.begin(), parameter.end());
    }
    s[11] = Parse("W322");
    s[12] = Parse("W18 12 W6 12 W6 12 W6 12 W314");
    s[13] = Parse("W18 12 W6 12 W6 12 W6 12 W319");
    s[14] = Parse(
        "W179 x15 W6 x17 W6 x17 W6 x17 W13 x15 W6 x17 W6 x15 W6 x15 W19 x17 W6 x17 W6 x17 W6 x17 "
        "W13 x17 W6 x17 W6 x17 W6 x17 W312");
    s[15] = Parse(
        "W20 12 W6 12 W6 12 W6 12 W16 12 W6 12 W6 12 W6 12 W18 x17 W6 x15 W6 x17 W6 x17 W13 x15 W6 "
        "x17 W6 x17 W6 x15 W312");
    return s;
  }();
  return scripts;
}

}  // namespace

const CIPC::Script& CIPC::IdleScript() {
  static const Script script = Parse("W899");
  return script;
}

const CIPC::Script& CIPC::CommandStartScript() {
  static const Script script = Parse("W12 12 W6 12 W6 12 W6 12");
  return script;
}

CIPC::Script CIPC::CommandScript(int command, int keys) {
  command &= 0x0F;
  if (command != 8 || keys <= 0) return CommandScripts()[command];
  // The keyboard reply's length depends on the keys sent: the count nibble's 1 bits take
  // 15 cycles and its 0 bits 17, then each key's two bytes follow.
  int n = std::min(keys, 7);
  auto bit = [n](int b) { return static_cast<uint16_t>(EXCHANGE | (((n >> b) & 1) ? 15 : 17)); };
  Script script = Parse("W34 x17 W6");
  script.insert(script.end(), {bit(2), static_cast<uint16_t>(WAIT | 6), bit(1),
                               static_cast<uint16_t>(WAIT | 6), bit(0)});
  Script key = Parse(kKeyReply);
  for (int i = 0; i < n; ++i) {
    script.push_back(static_cast<uint16_t>(WAIT | (i == 0 ? 24 : 22)));
    script.insert(script.end(), key.begin(), key.end());
  }
  script.push_back(static_cast<uint16_t>(WAIT | 323));
  return script;
}

CIPC::CIPC(IBeepTiming* beep) : beep_(beep) { Reset(); }

void CIPC::Reset() {
  time_ = 0;
  script_ = IdleScript();
  position_ = 0;
  queued_.clear();
  waiting_ = false;
  commandInProgress_ = false;
  replyValid_ = true;
  replyValidFrom_ = 0;
  nextSoundEvent_ = SOUND_IDLE_PERIOD + SOUND_IDLE_COST;
  beepFirstStep_ = false;
  if (beep_) beep_->Kill();
}

void CIPC::Restart() {
  Reset();
  // Step past the idle script's first entry.
  if (!script_.empty()) {
    time_ += script_[0] & DURATION_MASK;
    position_ = 1;
  }
}

void CIPC::SoundStarted(const std::array<uint8_t, 8>& parameters) {
  if (!beep_) return;
  beep_->Start(parameters);
  beepFirstStep_ = true;
}

void CIPC::SoundKilled() {
  if (beep_) beep_->Kill();
  beepFirstStep_ = false;
}

void CIPC::CommandStart() { queued_.push_back(CommandStartScript()); }

void CIPC::CommandQueued(int command, int keysWaiting) {
  queued_.push_back(CommandScript(command, keysWaiting));
}

void CIPC::ClockBit(uint64_t time) {
  AdvanceTo(time);
  waiting_ = false;  // the host's strobe is what the firmware was waiting for
  replyValid_ = false;
  commandInProgress_ = true;
}

bool CIPC::IsReady(uint64_t time) {
  AdvanceTo(time);
  return replyValid_ && time >= replyValidFrom_;
}

void CIPC::RunSoundEvent() {
  // The sound routine runs from the 8049's timer: rarely and briefly while silent, at every
  // half-period of the square wave while the beeper sounds.
  uint64_t cost = SOUND_IDLE_COST;
  uint64_t period = SOUND_IDLE_PERIOD;
  if (beep_ && beep_->Sounding()) {
    int pitch = beep_->PitchInUse();
    period = static_cast<uint64_t>((pitch == 0 ? 256 : pitch) * 32 - 9);
    if (beepFirstStep_) {
      cost = beep_->Fuzzy() ? 280 : 86;
      beepFirstStep_ = false;
    } else {
      cost = static_cast<uint64_t>(std::max(beep_->Step(), 0));
    }
  }
  time_ += cost;
  nextSoundEvent_ = time_ + period;
}

uint64_t CIPC::StepsUntil(uint64_t time, uint64_t step) const {
  // Loops of fixed length change nothing but the time, so they are counted in one go up to
  // the target or the next sound event, whichever comes first.
  uint64_t limit = std::min(time, nextSoundEvent_);
  if (limit <= time_) return 1;
  return (limit - time_ + step - 1) / step;
}

void CIPC::AdvanceTo(uint64_t time) {
  while (time_ < time) {
    if (time_ >= nextSoundEvent_) {
      RunSoundEvent();
      continue;
    }
    if (waiting_) {
      time_ += StepsUntil(time, WAIT_STEP) * WAIT_STEP;
      continue;
    }
    if (position_ < script_.size()) {
      uint16_t entry = script_[position_++];
      time_ += entry & DURATION_MASK;
      if ((entry & WAIT) == 0) {
        replyValid_ = true;
        replyValidFrom_ = time_;
        commandInProgress_ = false;
      } else if ((position_ < script_.size() || !queued_.empty()) && !commandInProgress_) {
        waiting_ = true;
      }
      continue;
    }
    if (!queued_.empty()) {
      script_ = std::move(queued_.front());
      queued_.pop_front();
      position_ = 0;
      continue;
    }
    // Out of script: the firmware is back in its idle loop and ready for the host, so a host
    // that clocks more bits than a script expects is never left waiting.
    if (!replyValid_) {
      replyValid_ = true;
      replyValidFrom_ = time_;
      commandInProgress_ = false;
    }
    time_ += StepsUntil(time, IDLE_STEP) * IDLE_STEP;
  }
}

}  // namespace tarvel

/*
 * Wires one machine's sound sources into its mixer and routes the QLSSS sampled-sound host calls
 * to the machine that currently serves them. Host call handlers are plain functions with no
 * context, so the static active_ pointer names the serving machine, and each SampledSoundEntry
 * instance forwards its call to that machine's sampled-sound device. RegisterHostCalls and
 * BeginSession set active_; UnregisterHostCalls clears it.
 */
#include "machine/sound/machine_sound.h"

#include "cpu/exceptions.h"
#include "cpu/host_calls.h"

namespace tarvel {

// Shared by every instance; only one machine serves the host calls at a time.
CMachineSound* CMachineSound::active_ = nullptr;

CMachineSound::CMachineSound() {
  mixer_.SetBeep(&beep_);
  mixer_.AddProvider(&qsoundProvider_);
  mixer_.AddProvider(&sampled_);
  // Only the microdrive motor sound is registered with a gate; the other providers are added
  // without one.
  mixer_.AddProvider(&mdv_, CSoundMixer::Gate::MicrodriveSound);
}

CMachineSound::~CMachineSound() { UnregisterHostCalls(); }

std::unique_ptr<IComponent> CMachineSound::CreateBeepComponent() {
  return std::make_unique<CSimpleComponent<CBeepSound>>(beep_);
}

// Each Index becomes its own function, giving each host call number a distinct handler pointer;
// with no serving machine or CPU, the call raises the illegal-instruction vector.
template <int Index>
void CMachineSound::SampledSoundEntry() {
  if (active_ && active_->hostCallCpu_) {
    active_->sampled_.HostCall(Index, *active_->hostCallCpu_);
  } else {
    RaiseException(kVectorIllegal);
  }
}

void CMachineSound::RegisterHostCalls(IHostCallCpu& cpu) {
  hostCallCpu_ = &cpu;
  active_ = this;
  RegisterHostCall(kHostCallSampledSoundFirst + 0, &SampledSoundEntry<0>);
  RegisterHostCall(kHostCallSampledSoundFirst + 1, &SampledSoundEntry<1>);
  RegisterHostCall(kHostCallSampledSoundFirst + 2, &SampledSoundEntry<2>);
  RegisterHostCall(kHostCallSampledSoundFirst + 3, &SampledSoundEntry<3>);
  RegisterHostCall(kHostCallSampledSoundFirst + 4, &SampledSoundEntry<4>);
}

void CMachineSound::UnregisterHostCalls() {
  // A machine that no longer serves leaves the registrations of the machine that took over
  // untouched.
  if (active_ != this) return;
  for (int i = 0; i < kHostCallSampledSoundCount; ++i) {
    UnregisterHostCall(static_cast<uint16_t>(kHostCallSampledSoundFirst + i));
  }
  active_ = nullptr;
}

void CMachineSound::BeginSession(const Settings& settings) {
  // The machine that starts a session serves the host calls (they were registered once).
  if (hostCallCpu_) active_ = this;
  mixer_.SetSoundOn(settings.sound);
  mixer_.SetMicrodriveSoundOn(settings.microdriveSound);
  // A new session starts with its motors stopped.
  mdv_.StopNow();
  EnableMotorSound();
  qsoundProvider_.fitted = settings.qsound;
  qsound_.BeginSession();
}

void CMachineSound::InstallSampledSound(IMemoryImage& memory, bool smsq) {
  const uint32_t stub = smsq ? CSampledSound::kStubSmsq : CSampledSound::kStubQdos;
  sampled_.Install(memory, stub, smsq);
  // Host call i gets a site at entry i of the installed stub.
  for (int i = 0; i < kHostCallSampledSoundCount; ++i) {
    AddHostCallSite(static_cast<uint16_t>(kHostCallSampledSoundFirst + i), sampled_.EntryAddress(i));
  }
}

void CMachineSound::AdvanceMilliseconds(uint32_t milliseconds, bool paused) {
  // A running emulation keeps QSound awake: the card counts as idle only while nothing runs.
  if (!paused) qsound_.NoteActivity();
  mixer_.RenderMilliseconds(milliseconds, paused);
}

}  // namespace tarvel

#pragma once
// Everything that sounds in one machine, wired together: the IPC's beeper (and the copy of it
// that the IPC's timing model follows), QSound's AY-3-8910 behind its I/O page, the QLSSS
// sampled-sound device with its host calls, the microdrive motor, and the mixer that renders
// them all in emulated time for the audio output.
//
// The machine hands the beeper to the IPC, the QLSSS sample window and the QSound interface to
// the I/O map, the beep component to the component list, and renders every tick's frames
// through AdvanceMilliseconds.
#include <cstdint>
#include <memory>

#include "machine/chips/ay8910.h"
#include "machine/sound/beep_sound.h"
#include "machine/component.h"
#include "machine/chips/ipc.h"
#include "machine/sound/ipc_beep.h"
#include "machine/sound/mdv_sound.h"
#include "machine/sound/sampled_sound.h"
#include "machine/sound/sound_mixer.h"
#include "machine/io_map.h"

namespace tarvel {

class CStateArchive;

class CMachineSound {
 public:
  // The session's sound settings.
  struct Settings {
    bool sound = true;             // "Sound"
    bool microdriveSound = false;  // "MdvSound"
    bool qsound = false;           // "Expansion1" is QSound on a QL (not a One Per Desk)
  };

  CMachineSound();
  ~CMachineSound();
  CMachineSound(const CMachineSound&) = delete;
  CMachineSound& operator=(const CMachineSound&) = delete;

  // ---- Wiring ---------------------------------------------------------------------------------
  IIpcSound& IpcSound() { return beep_; }
  IBeepTiming& TimingBeep() { return timingBeep_; }
  // The component that creates the beep generator at session start (the list takes it).
  std::unique_ptr<IComponent> CreateBeepComponent();
  // The QLSSS host calls of this machine, served on cpu (the machine that registers last).
  void RegisterHostCalls(IHostCallCpu& cpu);
  void UnregisterHostCalls();

  // ---- Session --------------------------------------------------------------------------------
  void BeginSession(const Settings& settings);
  // Machine reset: QSound's chip and interface registers.
  void ResetQSound() { qsound_.Reset(); }
  // The InitROM step (or SMSQ's reset hook): the QLSSS stub and its ring.
  void InstallSampledSound(IMemoryImage& memory, bool smsq);
  // Session stop: the QLSSS ring is freed.
  void FreeSessionBuffers() { sampled_.Free(); }
  // One tick of emulated time: its frames are rendered (silence while paused).
  void AdvanceMilliseconds(uint32_t milliseconds, bool paused);

  // ---- The window's commands --------------------------------------------------------------------
  void SetSoundOn(bool on) {
    mixer_.SetSoundOn(on);
    EnableMotorSound();
  }
  void SetMicrodriveSoundOn(bool on) {
    mixer_.SetMicrodriveSoundOn(on);
    EnableMotorSound();
  }

  // The I/O map's owners: the QLSSS sample window (writes while the device has it open) and
  // the QSound interface (every write of its range).
  IIoRegisters& SampleWindowRegisters() { return sampleWindowRegisters_; }
  IIoRegisters& QSoundRegisters() { return qsoundRegisters_; }
  void WriteQSound(uint32_t address, uint8_t value) { qsound_.Write(address, value); }

  CSoundMixer& Mixer() { return mixer_; }
  CBeepSound& Beep() { return beep_; }
  CQSound& QSound() { return qsound_; }
  CSampledSound& SampledSound() { return sampled_; }
  // The microdrive motor: the drives' activity starts it, the motor timeout stops it.
  CMdvSound& MicrodriveSound() { return mdv_; }
  CBeepRandom& Random() { return random_; }

  // Saves or restores the state a machine state file keeps (see machine/state/state_file.h).
  void StateIo(CStateArchive& ar);

 private:
  // QSound's chip as a provider; only a fitted card is heard.
  class QSoundProvider : public ISoundProvider {
   public:
    explicit QSoundProvider(CQSound& qsound) : qsound_(qsound) {}
    void AddFrames(float* stereo, uint32_t count) override {
      if (fitted) qsound_.Render(stereo, count, true);
    }
    bool fitted = false;

   private:
    CQSound& qsound_;
  };

  class SampleWindowIo final : public IIoRegisters {
   public:
    explicit SampleWindowIo(CSampledSound& sampled) : sampled_(sampled) {}
    bool ReadRegister(uint32_t, uint8_t&) override { return false; }
    bool WriteRegister(uint32_t address, uint8_t value) override { return sampled_.WriteWindow(address, value); }

   private:
    CSampledSound& sampled_;
  };
  class QSoundIo final : public IIoRegisters {
   public:
    explicit QSoundIo(CQSound& qsound) : qsound_(qsound) {}
    bool ReadRegister(uint32_t, uint8_t&) override { return false; }
    bool WriteRegister(uint32_t address, uint8_t value) override {
      qsound_.Write(address, value);
      return true;
    }

   private:
    CQSound& qsound_;
  };

  template <int Index>
  static void SampledSoundEntry();
  // The motor is heard with "Sound" and "MdvSound" both on.
  void EnableMotorSound() { mdv_.SetEnabled(mixer_.SoundOn() && mixer_.MicrodriveSoundOn()); }

  CBeepRandom random_;
  // The timing model's copy draws from its own generator, so that it never disturbs the
  // values the audible beep draws.
  CBeepRandom timingRandom_;
  CBeepSound beep_{random_};
  CIpcBeep timingBeep_{timingRandom_};
  CQSound qsound_;
  QSoundProvider qsoundProvider_{qsound_};
  CSampledSound sampled_;
  CMdvSound mdv_;
  CSoundMixer mixer_;
  SampleWindowIo sampleWindowRegisters_{sampled_};
  QSoundIo qsoundRegisters_{qsound_};
  IHostCallCpu* hostCallCpu_ = nullptr;

  static CMachineSound* active_;
};

}  // namespace tarvel

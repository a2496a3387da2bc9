#pragma once
// QLSSS, the sampled-sound device: two channels of 8-bit unsigned samples at 20000 samples per
// second, played through the QL's I/O space.
//
// The device's QL driver reaches the emulator through a small stub it finds in QL memory: the
// marker "SSSS", a pointer to a second marker, an RTE that the level-4 autovector is pointed
// at, and five entries, each a host call followed by RTS:
//   0xAAE0  store one frame: D1 left, D2 right
//   0xAAE1  open the sample window: A1 = its start (0x18100), A2 = its end
//   0xAAE2  commit what the driver wrote into the window (A1 = how far it got)
//   0xAAE3  stop playing
//   0xAAE4  D0 = frames queued, or 0x10000 while the queue is nearly full
// In the window, byte 2i is the left and byte 2i + 1 the right sample of the i-th frame after
// the ring's write position. Frames queue in a ring of 32768; playing starts once 4000 frames
// wait and stops when the ring runs dry. Each channel is resampled from 20000 to 44100 Hz by a
// polyphase filter (interpolate by 441, decimate by 200).
//
// Threads: the emulation writes and the renderer reads; the ring's write and read positions
// and the playing flag are atomics, and a frame is stored before the write position that
// publishes it.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "cpu/host_call_opcodes.h"
#include "machine/chips/ipc.h"
#include "machine/sound/sound_source.h"
#include "machine/chips/chip_interfaces.h"

namespace tarvel {

class CStateArchive;

// Polyphase FIR resampling of stereo frames from 20000 to 44100 Hz.
class CPolyphaseResampler {
 public:
  static constexpr int kInterpolation = 441;
  static constexpr int kDecimation = 200;
  static constexpr int kTapsPerPhase = 8;
  static constexpr int kTaps = kInterpolation * kTapsPerPhase;  // 3528
  // At most this many output frames follow one input frame.
  static constexpr int kMaxOutputs = 3;

  // The prototype low-pass: a windowed sinc (cut-off 9000 Hz, Kaiser window with beta 5.5)
  // scaled so that its taps sum to the interpolation factor.
  static const std::array<float, kTaps>& Coefficients();

  // Takes one input frame and writes the output frames it produces (stereo, interleaved) to
  // out, returning how many.
  int Push(float left, float right, float* out);
  void Reset();

  // Saves or restores the state a machine state file keeps (see machine/state/state_file.h).
  void StateIo(CStateArchive& ar);

 private:
  std::array<float, kTapsPerPhase> left_{};
  std::array<float, kTapsPerPhase> right_{};
  int newest_ = 0;       // history position of the newest frame
  int phase_ = 0;        // 0..440
  int accumulator_ = 0;
};

class CSampledSound : public ISoundProvider {
 public:
  static constexpr uint32_t kRingFrames = 32768;
  static constexpr uint32_t kRingMask = kRingFrames - 1;
  static constexpr uint32_t kStubQdos = 0x1404C;
  static constexpr uint32_t kStubSmsq = 0xBFBC;
  static constexpr uint32_t kWindowStart = 0x18100;
  static constexpr uint32_t kWindowEndQdos = 0x20000;
  static constexpr uint32_t kWindowEndSmsq = 0x1C000;  // SMSQ keeps the space above for itself
  static constexpr uint32_t kStartFrames = 4000;
  static constexpr uint32_t kNearlyFull = 15359;
  static constexpr float kSampleScale = 0.00625f;

  CSampledSound() = default;
  ~CSampledSound() override = default;

  // Writes the driver's stub at stub in QL memory (straight into the image: the autovector lies
  // in ROM) and allocates the ring. Installing again (an SMSQ reset) moves the stub and keeps
  // nothing of what was queued.
  void Install(IMemoryImage& memory, uint32_t stub, bool smsq);
  // The session's end: the ring is freed and the device forgets its stub.
  void Free();
  bool Installed() const { return left_ != nullptr; }
  uint32_t Stub() const { return stub_; }
  // The address of host call index 0..4 (the opcode's own entry in the stub).
  uint32_t EntryAddress(int index) const { return stub_ + 14 + 4 * static_cast<uint32_t>(index); }

  // Host call 0xAAE0 + index. Reached anywhere but its own entry it is an illegal instruction.
  void HostCall(int index, IHostCallCpu& cpu);

  // A byte the processor wrote at 0x18100 or above: true when the open window takes it.
  bool WriteWindow(uint32_t address, uint8_t value);

  // ISoundProvider: adds the resampled frames while playing.
  void AddFrames(float* stereo, uint32_t count) override;

  uint32_t Queued() const;
  bool Playing() const { return playing_.load(std::memory_order_acquire); }
  bool WindowOpen() const { return windowOpen_; }

  // Saves or restores the state a machine state file keeps (see machine/state/state_file.h).
  void StateIo(CStateArchive& ar);

 private:
  void StoreFrame(uint32_t index, uint8_t left, uint8_t right);
  void StartWhenEnough();

  std::unique_ptr<float[]> left_;
  std::unique_ptr<float[]> right_;
  std::atomic<uint32_t> write_{0};
  std::atomic<uint32_t> read_{0};
  std::atomic<bool> playing_{false};
  uint32_t stub_ = 0;
  bool smsq_ = false;

  // The sample window (emulation thread).
  bool windowOpen_ = false;
  uint32_t windowLength_ = 0;  // bytes

  // Renderer.
  CPolyphaseResampler resampler_;
  std::array<float, 2 * CPolyphaseResampler::kMaxOutputs> pending_{};
  int pendingCount_ = 0;
  int pendingNext_ = 0;
};

}  // namespace tarvel

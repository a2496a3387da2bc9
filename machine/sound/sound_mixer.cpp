/*
 * Mixes the sound sources into stereo blocks on the rendering side and carries them to the host's
 * playback side through CAudioRing. Render starts each block from the beep generator or silence,
 * lets each provider add in (skipping MicrodriveSound-gated ones while that gate is off), and
 * zeroes the block if sound is off. It then records the block and writes it to the ring, counting
 * frames that do not fit as dropped. RenderBlock reads the ring out: it waits until a margin has
 * gathered, skips a backlog, repeats the last frame to let a low ring refill, and pads with
 * silence when the ring runs dry. Each underrun widens margin_, up to kMaxMarginFrames, and
 * gathering starts again.
 */
#include "machine/sound/sound_mixer.h"

#include <algorithm>
#include <cstdint>

namespace tarvel {

// ---- Ring --------------------------------------------------------------------------------------

CAudioRing::CAudioRing(uint32_t capacityFrames)
    : capacity_(capacityFrames + 1), frames_(std::make_unique<float[]>(2 * static_cast<size_t>(capacity_))) {}

// One slot is always left empty, so write == read means empty; with capacity_ 11, read 9 and write
// 2, there are 11 - 9 + 2 = 4 frames buffered.
uint32_t CAudioRing::Buffered() const {
  const uint32_t write = write_.load(std::memory_order_acquire);
  const uint32_t read = read_.load(std::memory_order_acquire);
  return write >= read ? write - read : capacity_ - read + write;
}

uint32_t CAudioRing::Write(const float* stereo, uint32_t count) {
  const uint32_t write = write_.load(std::memory_order_relaxed);
  const uint32_t read = read_.load(std::memory_order_acquire);
  const uint32_t used = write >= read ? write - read : capacity_ - read + write;
  // Writes only as many frames as fit; the caller learns of the rest from the count returned.
  const uint32_t n = std::min(count, capacity_ - 1 - used);
  // The first copy runs up to the end of the array and the second wraps to index 0; when nothing
  // wraps, the second copy is empty.
  const uint32_t first = std::min(n, capacity_ - write);
  std::copy(stereo, stereo + 2 * first, frames_.get() + 2 * static_cast<size_t>(write));
  std::copy(stereo + 2 * first, stereo + 2 * n, frames_.get());
  // Published with release after the copies, so a reader that acquires write_ sees the frames.
  write_.store((write + n) % capacity_, std::memory_order_release);
  return n;
}

uint32_t CAudioRing::Read(float* stereo, uint32_t count) {
  const uint32_t read = read_.load(std::memory_order_relaxed);
  const uint32_t write = write_.load(std::memory_order_acquire);
  const uint32_t available = write >= read ? write - read : capacity_ - read + write;
  const uint32_t n = std::min(count, available);
  const uint32_t first = std::min(n, capacity_ - read);
  const float* base = frames_.get();
  std::copy(base + 2 * static_cast<size_t>(read), base + 2 * static_cast<size_t>(read + first), stereo);
  std::copy(base, base + 2 * static_cast<size_t>(n - first), stereo + 2 * first);
  read_.store((read + n) % capacity_, std::memory_order_release);
  return n;
}

// Discards the oldest frames by moving the read index alone; nothing is copied.
uint32_t CAudioRing::Skip(uint32_t count) {
  const uint32_t read = read_.load(std::memory_order_relaxed);
  const uint32_t write = write_.load(std::memory_order_acquire);
  const uint32_t available = write >= read ? write - read : capacity_ - read + write;
  const uint32_t n = std::min(count, available);
  read_.store((read + n) % capacity_, std::memory_order_release);
  return n;
}

// ---- Mixer -------------------------------------------------------------------------------------

CSoundMixer::CSoundMixer() : block_(2 * static_cast<size_t>(kMaxBlockFrames)), ring_(kRingFrames) {}

void CSoundMixer::AddProvider(ISoundProvider* provider, Gate gate) {
  if (!provider) return;
  // Adding a provider again replaces its gate and moves it to the end, rather than adding it
  // twice.
  RemoveProvider(provider);
  providers_.push_back(Provider{provider, gate});
}

void CSoundMixer::RemoveProvider(ISoundProvider* provider) {
  std::erase_if(providers_, [provider](const Provider& p) { return p.provider == provider; });
}

void CSoundMixer::RenderMilliseconds(uint32_t periodMs, bool paused) {
  // The fraction of a frame is carried in the remainder: at a rate of 44100, each millisecond
  // gives 44 frames and carries 100, so every tenth millisecond gives 45.
  millisecondFrames_ += static_cast<uint64_t>(periodMs) * kAudioFrameRate;
  const uint64_t frames = millisecondFrames_ / 1000;
  millisecondFrames_ %= 1000;
  Render(static_cast<uint32_t>(frames), paused);
}

void CSoundMixer::Render(uint32_t count, bool paused) {
  while (count > 0) {
    // Blocks are at most kMaxBlockFrames, the size block_ was allocated for.
    const uint32_t n = std::min(count, kMaxBlockFrames);
    RenderOne(block_.data(), n, paused);
    // The recorder gets every block, including frames the full ring then drops.
    if (recorder_) recorder_->Record(block_.data(), n);
    const uint32_t stored = ring_.Write(block_.data(), n);
    if (stored < n) dropped_.fetch_add(n - stored, std::memory_order_relaxed);
    framesRendered_ += n;
    count -= n;
  }
}

void CSoundMixer::RenderOne(float* block, uint32_t count, bool paused) {
  float* const end = block + 2 * static_cast<size_t>(count);
  if (paused) {
    std::fill(block, end, 0.0f);
    return;
  }
  CBeepGenerator* generator = beep_ ? beep_->Generator() : nullptr;
  if (generator) {
    const bool sounding = generator->Render(block, count, true);
    // A kill between blocks already cleared the flag; only the beep's own end is reported here.
    if (!sounding) beep_->SetSounding(false);
  } else {
    std::fill(block, end, 0.0f);
  }
  // The gate is read once per block, so all providers see the same setting.
  const bool microdrive = MicrodriveSoundOn();
  for (const Provider& p : providers_) {
    if (p.gate == Gate::MicrodriveSound && !microdrive) continue;
    p.provider->AddFrames(block, count);
  }
  // Zeroing after the providers have run means they keep consuming their own queues while muted.
  if (!SoundOn()) std::fill(block, end, 0.0f);
}

void CSoundMixer::RenderBlock(float* stereo, uint32_t count) {
  float* const end = stereo + 2 * static_cast<size_t>(count);
  const uint32_t buffered = ring_.Buffered();
  const uint32_t margin = margin_.load(std::memory_order_relaxed);
  const uint32_t prime = std::min(count + std::max(kPrimeFrames, margin), ring_.Capacity());
  if (!primed_) {
    // Gather a margin first, so that the tick's jitter does not run the ring dry at once.
    if (buffered < prime) {
      std::fill(stereo, end, 0.0f);
      padded_.fetch_add(count, std::memory_order_relaxed);
      return;
    }
    primed_ = true;
    lowPoint_ = INT64_MAX;
    windowRead_ = 0;
    holdPending_ = 0;
  }
  uint32_t available = buffered;
  // Skipping buffered - prime frames leaves about prime frames, and the low-point window starts
  // again.
  if (buffered > count + kMaximumFrames) {
    // The host plays slower than the emulation renders (or was stalled): catch up.
    const uint32_t skipped = ring_.Skip(buffered - prime);
    dropped_.fetch_add(skipped, std::memory_order_relaxed);
    available -= skipped;
    lowPoint_ = INT64_MAX;
    windowRead_ = 0;
    holdPending_ = 0;
  }
  // Holding: part of the block repeats the last frame, the ring keeps that many.
  const uint32_t hold = std::min(holdPending_, count / 2);
  holdPending_ -= hold;
  for (uint32_t i = 0; i < hold; ++i) {
    stereo[2 * i] = lastFrame_[0];
    stereo[2 * i + 1] = lastFrame_[1];
  }
  if (hold > 0) held_.fetch_add(hold, std::memory_order_relaxed);
  const uint32_t want = count - hold;
  const uint32_t got = ring_.Read(stereo + 2 * static_cast<size_t>(hold), want);
  if (got > 0) {
    // Keeps the last frame read, which later holds repeat.
    lastFrame_[0] = stereo[2 * static_cast<size_t>(hold + got) - 2];
    lastFrame_[1] = stereo[2 * static_cast<size_t>(hold + got) - 1];
  }
  if (got < want) {
    // Dry: silence for the rest, a wider margin from now on, and gather again.
    std::fill(stereo + 2 * static_cast<size_t>(hold + got), end, 0.0f);
    padded_.fetch_add(want - got, std::memory_order_relaxed);
    underruns_.fetch_add(1, std::memory_order_relaxed);
    margin_.store(std::min(margin + kMarginStep, kMaxMarginFrames), std::memory_order_relaxed);
    primed_ = false;
    return;
  }
  // lowPoint_ is the fewest frames left after any read in the window; it is never negative here,
  // since the read was not dry.
  lowPoint_ = std::min(lowPoint_, static_cast<int64_t>(available) - static_cast<int64_t>(want));
  windowRead_ += count;
  if (windowRead_ >= kWindowFrames) SteerLowPoint();
}

void CSoundMixer::SteerLowPoint() {
  const int64_t margin = margin_.load(std::memory_order_relaxed);
  // Skipping lowPoint_ - margin frames would have left the window's lowest point at the margin;
  // with a margin of 2000 and a low point of 7000, that is 5000 frames.
  if (lowPoint_ > margin + static_cast<int64_t>(kSurplusFrames)) {
    // Always more than needed: the oldest surplus goes (the ring holds at least that much).
    const uint32_t skipped = ring_.Skip(static_cast<uint32_t>(lowPoint_ - margin));
    dropped_.fetch_add(skipped, std::memory_order_relaxed);
  } else if (lowPoint_ < margin / 2) {
    // Close to running dry: the next reads give the ring time to fill back up to the margin.
    holdPending_ = static_cast<uint32_t>(margin - lowPoint_);
  }
  lowPoint_ = INT64_MAX;
  windowRead_ = 0;
}

}  // namespace tarvel

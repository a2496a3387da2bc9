#pragma once
// The sound sources of the machine and the audio output meet here. Every source delivers stereo
// frames (left, right) of 32-bit floats at 44100 frames per second. The audio output calls
// IAudioSource::RenderBlock from its own thread; the emulation sets the sources' parameters from
// the emulation thread with single stores (atomics) that the render side reads.
#include <cstdint>

namespace tarvel {

inline constexpr uint32_t kAudioFrameRate = 44100;

// A source that renders a whole block (writing, not adding) and says whether it still sounds.
class ISoundGenerator {
 public:
  virtual ~ISoundGenerator() = default;
  virtual bool Render(float* frames, uint32_t count, bool stereo) = 0;
};

// A source that adds its frames into a block already rendered.
class ISoundProvider {
 public:
  virtual ~ISoundProvider() = default;
  virtual void AddFrames(float* stereo, uint32_t count) = 0;
};

// What the audio output pulls: count stereo frames into `stereo` (2 x count floats), every call
// filling the whole block (silence when nothing sounds).
class IAudioSource {
 public:
  virtual ~IAudioSource() = default;
  virtual void RenderBlock(float* stereo, uint32_t count) = 0;
};

}  // namespace tarvel

#pragma once
// A WAV file of 16-bit stereo PCM at 44100 frames per second, written as the frames come (the
// headless runner's --audio). The header's sizes are filled in at Close.
#include <cstdint>
#include <cstdio>
#include <string>

#include "machine/sound/sound_mixer.h"

namespace tarvel {

class CWavWriter : public IAudioRecorder {
 public:
  CWavWriter() = default;
  ~CWavWriter() override;
  CWavWriter(const CWavWriter&) = delete;
  CWavWriter& operator=(const CWavWriter&) = delete;

  // Creates the file; false (and errno set) when it cannot be created.
  bool Open(const std::string& path);
  // Completes the header and closes the file; false when a write failed.
  bool Close();
  bool IsOpen() const { return file_ != nullptr; }
  uint64_t Frames() const { return frames_; }

  // IAudioRecorder. Samples beyond full scale are clipped.
  void Record(const float* stereo, uint32_t count) override;

 private:
  std::FILE* file_ = nullptr;
  uint64_t frames_ = 0;
  bool failed_ = false;
};

}  // namespace tarvel

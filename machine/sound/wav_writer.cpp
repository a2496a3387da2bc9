/*
 * Writes 16-bit stereo PCM WAV files as frames arrive. Open writes a 44-byte header whose sizes
 * are zero; each Record call converts and appends frames while counting them in frames_; Close
 * seeks back and rewrites the header with the counted sizes. failed_ latches the first failed
 * write: Record then writes nothing more, and Close reports it.
 */
#include "machine/sound/wav_writer.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tarvel {

namespace {

constexpr uint32_t kChannels = 2;
// Two bytes per 16-bit sample, so a stereo frame takes 4 bytes.
constexpr uint32_t kBytesPerFrame = kChannels * 2;
constexpr uint32_t kHeaderBytes = 44;

// Stores the value little-endian, low byte first, as WAV requires.
void Put16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t* at, uint32_t value) {
  Put16(at, static_cast<uint16_t>(value));
  Put16(at + 2, static_cast<uint16_t>(value >> 16));
}

// The RIFF size counts everything after its own 8 bytes, that is 36 header bytes plus the data;
// for 882 frames dataBytes is 3528 and the RIFF size is 3564.
std::array<uint8_t, kHeaderBytes> Header(uint32_t dataBytes) {
  std::array<uint8_t, kHeaderBytes> h{};
  std::copy_n("RIFF", 4, h.begin());
  Put32(&h[4], 36 + dataBytes);
  std::copy_n("WAVEfmt ", 8, h.begin() + 8);
  Put32(&h[16], 16);
  Put16(&h[20], 1);  // PCM
  Put16(&h[22], kChannels);
  Put32(&h[24], kAudioFrameRate);
  // Byte rate: 44100 frames x 4 bytes = 176400 per second.
  Put32(&h[28], kAudioFrameRate * kBytesPerFrame);
  Put16(&h[32], kBytesPerFrame);
  Put16(&h[34], 16);
  std::copy_n("data", 4, h.begin() + 36);
  Put32(&h[40], dataBytes);
  return h;
}

}  // namespace

CWavWriter::~CWavWriter() { Close(); }

bool CWavWriter::Open(const std::string& path) {
  Close();
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) return false;
  frames_ = 0;
  failed_ = false;
  const auto header = Header(0);
  // A failed header write still returns true here; only Close then reports it.
  failed_ = std::fwrite(header.data(), 1, header.size(), file_) != header.size();
  return true;
}

void CWavWriter::Record(const float* stereo, uint32_t count) {
  if (!file_ || failed_) return;
  // 4096 bytes hold 1024 frames, so long blocks are converted in passes of at most 1024 frames.
  std::array<uint8_t, 4096> bytes{};
  uint32_t done = 0;
  while (done < count) {
    const uint32_t n = std::min<uint32_t>(count - done, bytes.size() / kBytesPerFrame);
    for (uint32_t i = 0; i < n * kChannels; ++i) {
      // Clamping first keeps the product within int16: 1.0 becomes 32767 and -1.0 becomes -32767.
      const float sample = std::clamp(stereo[done * kChannels + i], -1.0f, 1.0f);
      Put16(&bytes[2 * i], static_cast<uint16_t>(static_cast<int16_t>(std::lround(sample * 32767.0f))));
    }
    // Counts whole frames, so a short write marks failure and frames_ keeps only the frames fully
    // written before it.
    if (std::fwrite(bytes.data(), kBytesPerFrame, n, file_) != n) {
      failed_ = true;
      return;
    }
    done += n;
    frames_ += n;
  }
}

bool CWavWriter::Close() {
  if (!file_) return !failed_;
  // A file beyond 4 GB cannot say its size; the header then says as much as it can.
  const uint64_t dataBytes = std::min<uint64_t>(frames_ * kBytesPerFrame, 0xFFFFFFFFull - 36);
  const auto header = Header(static_cast<uint32_t>(dataBytes));
  if (std::fseek(file_, 0, SEEK_SET) != 0 || std::fwrite(header.data(), 1, header.size(), file_) != header.size()) {
    failed_ = true;
  }
  // The file is closed even when the header rewrite failed, so the handle is always released.
  if (std::fclose(file_) != 0) failed_ = true;
  file_ = nullptr;
  return !failed_;
}

}  // namespace tarvel

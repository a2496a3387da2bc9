#pragma once
// The machine variants the configuration chooses between, numbered as the configuration
// stores them.
#include <cstdint>

namespace tarvel {

// "Speed": full speed, the QL's own speed (cycle-timed), or Gold Card speed.
enum class Speed : int { Full = 0, Ql = 1, GoldCard = 2 };

// "VideoCard": the high-resolution video cards.
enum class VideoCard : uint32_t { None = 0, Q60 = 1, Aurora = 2 };
constexpr VideoCard VideoCardOf(uint32_t setting) {
  return setting == 1 ? VideoCard::Q60 : setting == 2 ? VideoCard::Aurora : VideoCard::None;
}

}  // namespace tarvel

#pragma once
// Screenshots of the decoded display as PNG or BMP files.
//
// A picture with at most 256 distinct colours (every QL screen, the Aurora modes) is stored
// with a colour table: an 8-bit palette PNG, or an 8-bit BMP with a 256-entry colour table
// like the screenshots the QL window saves. Pictures with more colours (Q60) are stored as
// 24-bit RGB.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "machine/display/display.h"

namespace tarvel {

// The file contents; empty for an empty picture.
std::vector<uint8_t> EncodePng(const DisplayBuffer& picture);
std::vector<uint8_t> EncodeBmp(const DisplayBuffer& picture);

// Writes the picture to path as PNG or BMP, chosen by the extension (".png" or ".bmp", any
// case). Returns 0, kHostInvalidParameter for another extension, kHostInvalidData for an empty
// picture, or the host error of creating or writing the file (a partly written file is
// removed).
int32_t WriteScreenshot(const DisplayBuffer& picture, const std::filesystem::path& path);

// The display as it is shown now (everything written converted first; QL modes at their own
// size, mode 8 in the given flash phase; card modes at the card's size), written as above.
int32_t WriteScreenshot(CQlDisplay& display, const std::filesystem::path& path, bool flashing_phase = false);

}  // namespace tarvel

#pragma once
// One printed page as the emulated printer builds it, in printer units: horizontal positions in
// 1/720 inch, vertical ones in 1/432 inch, from the top left of the printable area. A page
// holds the dots the 9-pin head fired, the characters and underlines of the high-quality mode
// and its bit-image bands; the host side scales and draws it when the page ends.
//
// A page's memory is bounded: past kMaxMarks dots (a page solidly covered by several passes of
// quad-density graphics), further marks are dropped and the page says so.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvel::printer {

inline constexpr int32_t kUnitsPerInchAcross = 720;
inline constexpr int32_t kUnitsPerInchDown = 432;

// A dot of the 9-pin head; (x, y) is the top left corner of the dot's box.
struct PrinterDot {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const PrinterDot&) const = default;
};

// A character of the high-quality mode, drawn with a host font in a cell `advance` wide and
// `height` high whose top left corner is (x, y).
struct PrinterText {
  int32_t x = 0;
  int32_t y = 0;
  int32_t advance = 0;
  int32_t height = 0;
  char32_t character = 0;
  bool bold = false;
  bool italic = false;
};

// An underline of the high-quality mode.
struct PrinterLine {
  int32_t x = 0;
  int32_t y = 0;
  int32_t length = 0;
};

// Bit-image rows of the high-quality mode, collected into one picture: `rows` rows of
// `columns` bytes (bit 7 the top dot), each column `columnStep` units wide and each row of
// eight dots 48 units high. Black dots on white, combined with the page by AND.
struct PrinterImageBand {
  int32_t x = 0;
  int32_t y = 0;
  int32_t columns = 0;
  int32_t columnStep = 0;
  int32_t rows = 0;
  std::vector<uint8_t> bits;  // rows * columns bytes
};

class CPrinterPage {
 public:
  static constexpr size_t kMaxMarks = 4'000'000;

  const std::vector<PrinterDot>& Dots() const { return dots_; }
  const std::vector<PrinterText>& Texts() const { return texts_; }
  const std::vector<PrinterLine>& Lines() const { return lines_; }
  const std::vector<PrinterImageBand>& Bands() const { return bands_; }
  bool Empty() const { return dots_.empty() && texts_.empty() && lines_.empty() && bands_.empty(); }
  // Marks were dropped because the page was full.
  bool Overflowed() const { return overflowed_; }

  void AddDot(int32_t x, int32_t y) {
    if (Room()) dots_.push_back({x, y});
  }
  void AddText(const PrinterText& text) {
    if (Room()) texts_.push_back(text);
  }
  void AddLine(const PrinterLine& line) {
    if (Room()) lines_.push_back(line);
  }
  void AddBand(PrinterImageBand band) {
    if (Room()) {
      marks_ += band.bits.size() / 8;
      bands_.push_back(std::move(band));
    }
  }
  void Clear() {
    dots_.clear();
    texts_.clear();
    lines_.clear();
    bands_.clear();
    marks_ = 0;
    overflowed_ = false;
  }

 private:
  bool Room() {
    if (dots_.size() + texts_.size() + lines_.size() + marks_ < kMaxMarks) return true;
    overflowed_ = true;
    return false;
  }

  std::vector<PrinterDot> dots_;
  std::vector<PrinterText> texts_;
  std::vector<PrinterLine> lines_;
  std::vector<PrinterImageBand> bands_;
  size_t marks_ = 0;
  bool overflowed_ = false;
};

}  // namespace tarvel::printer

/*
 * Turns the byte stream sent to the emulated printer into printed pages. Write hands each byte to
 * Feed, a state machine that routes it to text, escape, parameter, bit-image or tab-list handling.
 * Anything that marks paper first calls EnsurePage. On the first mark of a job, EnsurePage asks
 * the output for a device, opens a document and takes the page geometry from that device, then
 * opens a page. Dots, characters, underlines and image bands collect in page_. FinishPage hands
 * page_ to the output on a form feed. EndDocument or AbortDocument closes the job. Reset returns
 * the command state to its defaults, while Restart also clears a refused print dialog.
 */
#include "devices/printer/virtual_printer.h"

#include <algorithm>
#include <cmath>

#include "devices/printer/character_set.h"
#include "support/errors.h"
#include "support/log.h"

namespace tarvel {

namespace {

using printer::PrinterImageBand;
using printer::PrinterLine;
using printer::PrinterText;

constexpr uint8_t kBackspace = 8, kTab = 9, kLineFeed = 10, kFormFeed = 12, kCarriageReturn = 13, kShiftOut = 14,
                  kShiftIn = 15, kDc2 = 18, kDc4 = 20, kEscape = 27;
// 54 units is nine dot rows of 6 units. A line whose top lies within 54 units of the page end
// forces a form feed.
constexpr int32_t kGlyphHeight = 54;  // the lowest a line may start above the page end
// Eight image dots at 6 units each.
constexpr int32_t kBandRowHeight = 48;
// Dots per inch of the bit-image modes 0-6.
constexpr int32_t kDensity[7] = {60, 120, 120, 240, 80, 72, 90};
// The ESC C command's second byte (page length in inches, after ESC C 0).
constexpr int kPageLengthInches = 0x100;

// The code is logged in hex.
void LogError(int32_t code, const char* step) { LogLine("Error %X: %s", static_cast<uint32_t>(code), step); }

}  // namespace

namespace printer {

// With equal resolutions, the vertical scale is 720/432 = 5/3 of the horizontal one, because down
// units are coarser. For example, take 720 dpi, an 8-inch printable width and an 11-inch printable
// height. The horizontal scale is 1 pixel per unit and the vertical scale is 1.667. The page
// length is floor(7920 / 1.667) + 1 = 4753 units. The dot size is 1.667 × 4.8 = 8 pixels square.
// The 1e-9 keeps floor from losing a whole unit to rounding.
PageGeometry ComputePageGeometry(const PrinterDevice& device) {
  PageGeometry g;
  const double dpiX = device.dpiX > 0 ? device.dpiX : 720;
  const double dpiY = device.dpiY > 0 ? device.dpiY : 720;
  const double width = device.printableWidth > 0 ? device.printableWidth : 8 * dpiX;
  const double height = device.printableHeight > 0 ? device.printableHeight : 11 * dpiY;
  g.horizontalScale = std::min(8 * dpiX, width) / CVirtualPrinter::kLineWidth;
  g.verticalScale = g.horizontalScale * (dpiY / dpiX) * kUnitsPerInchAcross / kUnitsPerInchDown;
  // At most 100 inches of paper, however tall the device says it is.
  const double length = std::floor(height / g.verticalScale + 1e-9) + 1;
  // The page length is held between 1 unit and 43200 units (100 inches).
  g.pageLength = static_cast<int32_t>(std::clamp(length, 1.0, 100.0 * kUnitsPerInchDown));
  const double dotHeight = g.verticalScale * 4.8;
  g.dotHeight = std::max(2, static_cast<int>(std::floor(dotHeight + 1e-9)));
  g.dotWidth = std::max(2, static_cast<int>(std::floor(dotHeight * dpiX / dpiY + 1e-9)));
  g.offsetX = device.offsetX;
  g.offsetY = device.offsetY;
  return g;
}

}  // namespace printer

CVirtualPrinter::CVirtualPrinter() { Reset(); }

CVirtualPrinter::~CVirtualPrinter() = default;

// Ends an open document first so its pages are still drawn. Clearing refused_ lets the next job
// ask for a device again.
void CVirtualPrinter::Restart() {
  if (documentOpen_) EndDocument();
  refused_ = false;
  jobStarted_ = false;
  Reset();
  ApplySettings(storedMethod_, storedInternational_);
}

// Also runs for ESC @. pageLength_ keeps the device's value while a document is open, because only
// EnsurePage can derive it.
void CVirtualPrinter::Reset() {
  state_ = State::Text;
  needed_ = 1;
  parameterCount_ = 0;
  bitImage_.clear();
  style_ = 0;
  international_ = 0;
  lineSpacing_ = 72;
  upperCodesAreControls_ = true;
  controlCodesPrintable_ = false;
  x_ = 0;
  y_ = 0;
  leftMargin_ = 0;
  rightMargin_ = kLineWidth;
  // The page is as long as the paper of the document in progress.
  if (!documentOpen_) pageLength_ = kDefaultPageLength;
  tabs_.clear();
  // Nine tab stops at 576-unit (0.8 inch) steps, measured from the left margin.
  for (int i = 1; i <= 9; ++i) tabs_.push_back(576 * i);
  RecomputeCharacterUnit();
}

// Method 1 selects the high-quality mode; any other method selects the 9-pin head. The
// international set is held to 0-8. Both values are stored so that Restart and each new job can
// apply them again.
void CVirtualPrinter::ApplySettings(int method, int international) {
  storedMethod_ = method;
  storedInternational_ = std::clamp(international, 0, 8);
  highQuality_ = method == 1;
  international_ = storedInternational_;
}

// ---- Input ----------------------------------------------------------------------------------

void CVirtualPrinter::Write(const uint8_t* bytes, uint32_t count) {
  // A new job takes the stored settings before its first byte, so that the job's own
  // selections (ESC R, say) hold for its pages.
  if (count > 0 && !documentOpen_ && !jobStarted_) {
    ApplySettings(storedMethod_, storedInternational_);
    jobStarted_ = true;
  }
  for (uint32_t i = 0; i < count; ++i) Feed(bytes[i]);
}

// The Escape case returns to Text before dispatching, so a handler that sets a new state
// (Parameters, TabList) keeps it.
void CVirtualPrinter::Feed(uint8_t byte) {
  switch (state_) {
    case State::Text:
      TextByte(byte);
      break;
    case State::Escape:
      state_ = State::Text;
      EscapeCommand(byte);
      break;
    case State::Parameters:
      // needed_ is 1-3 here, as set by EscapeCommand or ESC C 0.
      parameters_[parameterCount_++] = byte;
      if (parameterCount_ >= needed_) {
        state_ = State::Text;
        ParameterCommand();
      }
      break;
    case State::BitImage:
      bitImage_.push_back(byte);
      if (bitImage_.size() >= needed_) {
        state_ = State::Text;
        PrintBitImage();
      }
      break;
    case State::TabList:
      TabListByte(byte);
      break;
  }
}

// A printable code under italic becomes its italic copy, e.g. 'A' (65) prints glyph 193. Codes
// 160-254 always print, and 128-159 print only after ESC 6. Other bytes act as controls with bit 7
// cleared, so 0x8A acts as a line feed.
void CVirtualPrinter::TextByte(uint8_t byte) {
  if (byte >= 32 && byte <= 127) {
    PrintCharacter((style_ & kItalic) ? byte + 128 : byte);
  } else if (byte >= 128 && (!upperCodesAreControls_ || (byte >= 160 && byte <= 254))) {
    PrintCharacter(byte);
  } else {
    ControlCode(byte & 0x7F, byte);
  }
}

void CVirtualPrinter::ControlCode(uint8_t code, uint8_t received) {
  // These codes keep their function even after ESC I 1. For example, 27 always starts an escape
  // sequence.
  const bool kept = (code >= 7 && code <= 15) || (code >= 17 && code <= 20) || code == 24 || code == kEscape;
  if (controlCodesPrintable_ && !kept) {
    PrintCharacter(received);
    return;
  }
  switch (code) {
    case kBackspace:
      // Backspace never moves past the left margin.
      x_ = std::max(leftMargin_, x_ - Advance());
      break;
    case kTab:
      // The head moves to the first stop beyond it. If that stop is at or past the right margin,
      // the head stays put.
      for (int32_t stop : tabs_) {
        const int32_t position = stop + leftMargin_;
        if (position > x_) {
          if (position < rightMargin_) x_ = position;
          break;
        }
      }
      break;
    case kLineFeed:
      LineFeed();
      break;
    case kFormFeed:
      FormFeed();
      break;
    case kCarriageReturn:
      x_ = leftMargin_;
      break;
    case kShiftOut:
      // The one-line double width is cleared by the next line feed or form feed. Advance reads the
      // flag directly, so the unit needs no recomputation.
      style_ |= kOneLineDoubleWidth;
      break;
    case kDc4:
      style_ &= ~kOneLineDoubleWidth;
      break;
    case kShiftIn:
      style_ |= kCondensed;
      RecomputeCharacterUnit();
      break;
    case kDc2:
      style_ &= ~kCondensed;
      RecomputeCharacterUnit();
      break;
    case kEscape:
      state_ = State::Escape;
      break;
    default:
      break;
  }
}

void CVirtualPrinter::ExpectParameters(int command, uint32_t count) {
  command_ = command;
  needed_ = count;
  parameterCount_ = 0;
  state_ = State::Parameters;
}

void CVirtualPrinter::EscapeCommand(uint8_t command) {
  auto setStyle = [this](uint32_t flag, bool on) {
    style_ = on ? (style_ | flag) : (style_ & ~flag);
    RecomputeCharacterUnit();
  };
  switch (command) {
    // Spacing is in 1/432 inch: 54 is 1/8 inch, 42 is 7/72 inch and 72 is 1/6 inch.
    case '0': lineSpacing_ = 54; break;
    case '1': lineSpacing_ = 42; break;
    case '2': lineSpacing_ = 72; break;
    case '4': setStyle(kItalic, true); break;
    case '5': setStyle(kItalic, false); break;
    case '6': upperCodesAreControls_ = false; break;
    case '7': upperCodesAreControls_ = true; break;
    case '@': Reset(); break;
    // Both read a list of stops. The ESC B list is only counted, while ESC D replaces the
    // horizontal tabs.
    case 'B':
    case 'D':
      tabCommand_ = command;
      tabCount_ = 0;
      previousTab_ = 0;
      if (command == 'D') tabs_.clear();
      state_ = State::TabList;
      break;
    case 'E': setStyle(kEmphasized, true); break;
    case 'F': setStyle(kEmphasized, false); break;
    case 'G': setStyle(kDoubleStrike, true); break;
    case 'H': setStyle(kDoubleStrike, false); break;
    case 'M': setStyle(kElite, true); break;
    case 'P': setStyle(kElite, false); break;
    case 'O':
      leftMargin_ = 0;
      rightMargin_ = kLineWidth;
      break;
    case 'T': style_ &= ~(kSuperscript | kSubscript); break;
    case kShiftOut: setStyle(kDoubleWidth, true); break;
    case kDc4: setStyle(kDoubleWidth, false); break;
    case kShiftIn: setStyle(kCondensed, true); break;
    case kDc2: setStyle(kCondensed, false); break;
    // Commands that take one parameter byte.
    case '!': case '-': case '3': case 'A': case 'C': case 'I': case 'J': case 'Q': case 'l':
    case 'R': case 'S': case 'W': case 'p': case 'r': case ' ': case 'N': case 'U': case 'k':
    case 'y':
      ExpectParameters(command, 1);
      break;
    case '$': case '\\': case 'K': case 'L': case 'Z': case 'e': case 'f':
      ExpectParameters(command, 2);
      break;
    // ESC * takes a mode byte and a 16-bit column count.
    case '*':
      ExpectParameters(command, 3);
      break;
    default:
      break;  // unknown: the letter alone is taken
  }
}

void CVirtualPrinter::ParameterCommand() {
  const uint8_t n = parameters_[0];
  // Parameters arrive low byte first, so 0x40 0x01 gives 320.
  const uint32_t word = parameters_[0] + 256u * parameters_[1];
  auto setStyle = [this](uint32_t flag, bool on) {
    style_ = on ? (style_ | flag) : (style_ & ~flag);
    RecomputeCharacterUnit();
  };
  switch (command_) {
    case '!':
      // Bits 0, 2, 3, 4 and 5 select elite, condensed, emphasized, double-strike and double width.
      // Those five are cleared first and other bits are ignored.
      style_ &= ~(kElite | kCondensed | kEmphasized | kDoubleStrike | kDoubleWidth);
      if (n & 0x01) style_ |= kElite;
      if (n & 0x04) style_ |= kCondensed;
      if (n & 0x08) style_ |= kEmphasized;
      if (n & 0x10) style_ |= kDoubleStrike;
      if (n & 0x20) style_ |= kDoubleWidth;
      RecomputeCharacterUnit();
      break;
    case '-': setStyle(kUnderline, n & 1); break;
    // ESC 3 n is n/216 inch, which is 2n units. ESC A n is n/72 inch, which is 6n units.
    case '3': lineSpacing_ = 2 * n; break;
    case 'A': lineSpacing_ = 6 * n; break;
    case 'C':
      // The inch byte is consumed only. The page length stays the device's.
      if (n == 0) ExpectParameters(kPageLengthInches, 1);  // the length in inches follows
      break;
    case kPageLengthInches: break;
    case 'I': controlCodesPrintable_ = (n & 1) != 0; break;
    case 'J': FeedPaper(2 * n); break;  // n/216 inch
    case 'Q': {
      // Margins are given in columns of the current pitch. The right margin must lie beyond the
      // left one and be either the full line or more than 3 units short of it.
      const int32_t margin = n * 12 * characterUnit_;
      if (margin > leftMargin_ && (margin == kLineWidth || margin < kLineWidth - 3)) rightMargin_ = margin;
      break;
    }
    case 'l': {
      const int32_t margin = n * 12 * characterUnit_;
      if (margin < rightMargin_) leftMargin_ = margin;
      break;
    }
    case 'R':
      // A set above 8 leaves the current set unchanged.
      if (n <= 8) international_ = n;
      break;
    case 'S':
      style_ &= ~(kSuperscript | kSubscript);
      // Bit 0 set selects subscript and clear selects superscript.
      style_ |= (n & 1) ? kSubscript : kSuperscript;
      break;
    case 'W': setStyle(kDoubleWidth, n & 1); break;
    case 'p': setStyle(kProportional, n & 1); break;
    // Only opens a page; the parameter byte has no other effect.
    case 'r': EnsurePage(); break;
    // The position is in 1/60 inch (12 units) from the left margin, capped at the right margin.
    case '$': x_ = std::min(rightMargin_, leftMargin_ + static_cast<int32_t>(word) * 12); break;
    case '\\': {
      // A signed step in 1/120 inch, clamped to the margins. For example, 0xFFF6 is -10, which
      // moves 60 units left.
      const int32_t move = static_cast<int16_t>(word) * 6;
      x_ = std::clamp(x_ + move, leftMargin_, rightMargin_);
      break;
    }
    // ESC K, L and Z are modes 0, 2 and 3: 60, 120 and 240 dpi.
    case 'K': BeginBitImage(0, word); break;
    case 'L': BeginBitImage(2, word); break;
    case 'Z': BeginBitImage(3, word); break;
    // Bit 0 of the first byte chooses line feeds over spaces. The second byte is the count.
    case 'f':
      if (parameters_[1] >= 1) {
        for (int i = 0; i < parameters_[1]; ++i) {
          if (parameters_[0] & 1) {
            LineFeed();
          } else {
            PrintCharacter(' ');
          }
        }
      }
      break;
    case '*': BeginBitImage(parameters_[0], parameters_[1] + 256u * parameters_[2]); break;
    default: break;  // ESC space, N, U, k, y, e: taken and ignored
  }
}

// The list ends on a zero, on a stop lower than the one before it, or after 32 stops (D) or 16
// stops (B). The ending byte is not stored.
void CVirtualPrinter::TabListByte(uint8_t byte) {
  const int maximum = tabCommand_ == 'D' ? 32 : 16;
  if (byte == 0 || (tabCount_ > 0 && byte < previousTab_)) {
    state_ = State::Text;
    return;
  }
  // A stop is in columns of the current pitch.
  if (tabCommand_ == 'D') tabs_.push_back(byte * 12 * characterUnit_);
  previousTab_ = byte;
  if (++tabCount_ >= maximum) state_ = State::Text;
}

// ---- The head -------------------------------------------------------------------------------

void CVirtualPrinter::RecomputeCharacterUnit() {
  // Elite takes precedence over condensed. characterUnit_ is the width of one of a character's 12
  // sub-columns, truncated by integer division.
  int32_t perLine = 80;
  if (style_ & kElite) {
    perLine = 96;
  } else if (style_ & kCondensed) {
    perLine = 137;
  }
  characterUnit_ = kLineWidth / (perLine * 12);
}

// Proportional spacing does not change the advance. Double width and one-line double width both
// double it.
int32_t CVirtualPrinter::Advance() const {
  const bool wide = (style_ & (kDoubleWidth | kOneLineDoubleWidth)) != 0;
  return 12 * characterUnit_ * (wide ? 2 : 1);
}

void CVirtualPrinter::LineFeed() {
  style_ &= ~kOneLineDoubleWidth;
  RecomputeCharacterUnit();
  x_ = leftMargin_;
  y_ += lineSpacing_;
  // Each line must leave 54 units before the page end, otherwise the page is fed out.
  if (y_ + kGlyphHeight > pageLength_) FormFeed();
}

// Unlike LineFeed, this keeps the horizontal position and the one-line double width.
void CVirtualPrinter::FeedPaper(int32_t units) {
  y_ += units;
  if (y_ + kGlyphHeight > pageLength_) FormFeed();
}

void CVirtualPrinter::FormFeed() {
  style_ &= ~kOneLineDoubleWidth;
  RecomputeCharacterUnit();
  // With no page open and the head at the top left, nothing happens. This avoids a blank page or a
  // print dialog.
  if (!pageOpen_ && x_ == leftMargin_ && y_ == 0) return;
  x_ = leftMargin_;
  y_ = 0;
  // After line feeds alone, this opens a page, so the form feed emits a blank page.
  if (!EnsurePage()) return;
  FinishPage();
}

void CVirtualPrinter::PrintCharacter(int glyph) {
  // While the dialog stays refused, characters are silently dropped.
  if (!EnsurePage()) return;
  if (glyph >= 32 && glyph < 128) {
    // Italic copies (128-255) are never substituted.
    const int substitute = printer::InternationalGlyph(international_, static_cast<uint8_t>(glyph));
    if (substitute >= 0) glyph = substitute;
  }
  const int32_t advance = Advance();
  if (x_ + advance > rightMargin_) {
    // The wrap may end the page: the character then opens the next one rather than be lost.
    LineFeed();
    if (!EnsurePage()) return;
  }
  // The character is drawn after any wrap, at the new x_.
  if (highQuality_) {
    DrawHighQuality(glyph, advance);
  } else {
    DrawNinePin(glyph, advance);
  }
  x_ += advance;
}

// The cell is 54 units high. Superscript and subscript use half of it, and subscript sits in the
// lower half. Emphasized and double-strike both render as bold.
void CVirtualPrinter::DrawHighQuality(int glyph, int32_t advance) {
  const bool small = (style_ & (kSuperscript | kSubscript)) != 0;
  PrinterText text;
  text.x = x_;
  text.y = y_ + ((style_ & kSubscript) ? 27 : 0);
  text.advance = advance;
  text.height = small ? 27 : 54;
  text.bold = (style_ & (kEmphasized | kDoubleStrike)) != 0;
  text.italic = (style_ & kItalic) != 0;
  if (glyph < 128) {
    text.character = printer::GlyphCharacter(glyph);
  } else if (glyph >= 160 && upperCodesAreControls_) {
    text.character = printer::GlyphCharacter(glyph - 128);  // the italic copy
    text.italic = true;
  } else {
    text.character = printer::AnsiCharacter(static_cast<uint8_t>(glyph));
  }
  page_.AddText(text);
  if (style_ & kUnderline) page_.AddLine(PrinterLine{x_, y_ + (small ? 27 : 54), advance});
}

// Dot rows are 6 units apart, or 3 for superscript and subscript so the glyph fits in half a cell.
// Wide glyphs space their columns 2 × cu apart and fire each dot twice.
void CVirtualPrinter::DrawNinePin(int glyph, int32_t advance) {
  const bool small = (style_ & (kSuperscript | kSubscript)) != 0;
  const bool wide = advance > 12 * characterUnit_;
  const int32_t rowStep = small ? 3 : 6;
  const int32_t top = y_ + ((style_ & kSubscript) ? 27 : 0);
  const int32_t cu = characterUnit_;
  // The passes of the head: once, again 2 units lower (double-strike), again shifted right
  // by two thirds of a column (emphasized), or all four.
  struct Pass {
    int32_t dx, dy;
  };
  Pass passes[4] = {{0, 0}};
  int passCount = 1;
  const int32_t shift = 2 * cu / 3;
  if (style_ & kDoubleStrike) passes[passCount++] = {0, 2};
  if (style_ & kEmphasized) {
    const int before = passCount;
    // Emphasized doubles every pass already present. With double-strike as well, the passes are
    // (0,0), (0,2), (s,0) and (s,2).
    for (int i = 0; i < before; ++i) passes[passCount++] = {passes[i].dx + shift, passes[i].dy};
  }
  for (int p = 0; p < passCount; ++p) {
    for (int column = 0; column < printer::kGlyphColumns; ++column) {
      const uint16_t bits = printer::GlyphColumn(glyph, column);
      if (bits == 0) continue;
      const int32_t columnX = x_ + passes[p].dx + (wide ? 2 * column * cu : column * cu);
      for (int row = 0; row < printer::kGlyphRows; ++row) {
        // Bit 8 is row 0, the top dot.
        if ((bits & (1u << (printer::kGlyphRows - 1 - row))) == 0) continue;
        const int32_t dotY = top + passes[p].dy + row * rowStep;
        page_.AddDot(columnX, dotY);
        if (wide) page_.AddDot(columnX + cu, dotY);
      }
    }
  }
  if (style_ & kUnderline) {
    // The dots run up to x_ + advance - cu, one row below the glyph. For example, a normal glyph
    // gets 12 dots at x_, x_ + cu, and so on up to x_ + 11cu.
    const int count = wide ? 24 : 12;
    const int32_t underlineY = top + printer::kGlyphRows * rowStep;
    for (int i = 0; i < count; ++i) page_.AddDot(x_ + advance - (count - i) * cu, underlineY);
  }
}

// ---- Bit images -----------------------------------------------------------------------------

void CVirtualPrinter::BeginBitImage(int mode, uint32_t columns) {
  bitImageMode_ = mode;
  bitImage_.clear();
  // The column count is capped at kMaxBitImageColumns.
  needed_ = std::min(columns, kMaxBitImageColumns);
  // With no columns no data follows. The image is still handled at once, which may open a page.
  if (needed_ == 0) {
    PrintBitImage();
    return;
  }
  bitImage_.reserve(needed_);
  state_ = State::BitImage;
}

void CVirtualPrinter::PrintBitImage() {
  // Moving the data out leaves bitImage_ empty for the next image.
  const std::vector<uint8_t> data = std::move(bitImage_);
  bitImage_.clear();
  if (!EnsurePage()) return;
  if (bitImageMode_ < 0 || bitImageMode_ > 6) return;
  // Units per column: mode 0 gives 12, mode 3 gives 3 and mode 5 gives 10.
  const int32_t step = printer::kUnitsPerInchAcross / kDensity[bitImageMode_];
  const int32_t columns = static_cast<int32_t>(data.size());
  // An image that would pass the right margin is dropped whole, and x_ stays where it was.
  if (x_ + columns * step > rightMargin_) return;  // the whole image is dropped
  if (columns == 0) return;
  if (!highQuality_) {
    // In modes 2 and 3, a dot is cleared when the previous column kept it. For example, FF FF FF
    // prints as FF 00 FF.
    const bool noAdjacentDots = bitImageMode_ == 2 || bitImageMode_ == 3;
    uint8_t previous = 0;
    for (int32_t i = 0; i < columns; ++i) {
      uint8_t bits = data[static_cast<size_t>(i)];
      if (noAdjacentDots) bits &= static_cast<uint8_t>(~previous);
      for (int bit = 7; bit >= 0; --bit) {
        // Bit 7 is the top dot, and rows are 6 units apart.
        if (bits & (1u << bit)) page_.AddDot(x_, y_ + (7 - bit) * 6);
      }
      previous = bits;
      x_ += step;
    }
    return;
  }
  // A row continues the band when it sits exactly below the band's last row, at the same x, step
  // and width, and the band has room. For example, the line spacing ESC 3 24 (48 units) followed
  // by CR and LF stacks rows this way.
  const bool continues = band_ && band_->image.x == x_ && band_->nextY == y_ && band_->image.columnStep == step &&
                         band_->image.columns == columns && band_->image.rows < band_->capacity;
  if (!continues) {
    FlushBand();
    Band band;
    band.image.x = x_;
    band.image.y = y_;
    band.image.columns = columns;
    band.image.columnStep = step;
    band.nextY = y_;
    // The capacity is the number of rows that fit below y_, at least 1. For example, a page 4753
    // units long starting at 0 holds 99 rows.
    band.capacity = std::max<int32_t>(1, (pageLength_ - y_) / kBandRowHeight);
    band_ = std::move(band);
  }
  band_->image.bits.insert(band_->image.bits.end(), data.begin(), data.end());
  ++band_->image.rows;
  band_->nextY += kBandRowHeight;
  x_ += columns * step;
}

void CVirtualPrinter::FlushBand() {
  if (!band_) return;
  // A band with no open page is discarded.
  if (pageOpen_) page_.AddBand(std::move(band_->image));
  band_.reset();
}

// ---- Document and pages ---------------------------------------------------------------------

bool CVirtualPrinter::EnsurePage() {
  // refused_ lasts until Restart, so a cancelled dialog is not reopened for every byte.
  if (refused_) return false;
  if (!documentOpen_) {
    printer::PrinterDevice device;
    // Without an output, the job counts as cancelled.
    const int32_t chosen = output_ != nullptr ? output_->ChooseDevice(device) : kErrUserCancelled;
    if (chosen != 0) {
      LogError(chosen, "PrintDlg error/cancel");
      refused_ = true;
      return false;
    }
    // A failed start does not set refused_, so the next mark asks for a device again.
    if (const int32_t started = output_->StartDocument("QL document")) {
      LogError(started, "StartDoc");
      return false;
    }
    geometry_ = printer::ComputePageGeometry(device);
    // Reset keeps this length while the document stays open.
    pageLength_ = geometry_.pageLength;
    documentOpen_ = true;
  }
  if (!pageOpen_) {
    if (const int32_t started = output_->StartPage()) {
      LogError(started, "Printer StartPage");
      return false;
    }
    page_.Clear();
    pageOpen_ = true;
  }
  return true;
}

void CVirtualPrinter::FinishPage() {
  // A pending image band belongs to this page, so it is flushed first.
  FlushBand();
  if (page_.Overflowed()) LogLine("Printer: a page held too many dots; the rest were dropped");
  if (const int32_t result = output_->EndPage(page_, geometry_)) LogError(result, "Printer EndPage");
  page_.Clear();
  pageOpen_ = false;
}

void CVirtualPrinter::EndDocument() {
  if (pageOpen_) FinishPage();
  if (documentOpen_) {
    output_->EndDocument();
    documentOpen_ = false;
  }
  jobStarted_ = false;
  Reset();
}

// The page and band are discarded without being drawn.
void CVirtualPrinter::AbortDocument() {
  band_.reset();
  page_.Clear();
  if (documentOpen_) output_->AbortDocument();
  pageOpen_ = false;
  documentOpen_ = false;
  jobStarted_ = false;
  Reset();
}

}  // namespace tarvel

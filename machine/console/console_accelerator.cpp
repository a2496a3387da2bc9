/*
 * Serves common QL console driver operations natively, drawing text, borders, scrolls, pans,
 * clears and filled blocks straight into emulated screen memory instead of running the ROM driver.
 * HookCall runs from a host-call word that replaces the console driver linkage's entry, which
 * InstallMinervaHook installs for Minerva. ServeConsoleTrap takes trap calls handed over when
 * trapHandOver_ is set. ServeDisplayModeTrap switches display mode and redraws every console
 * window. The first two funnel into Serve, which validates the channel block and screen and builds
 * a Drawing over the window; it then either finishes the call with a D0 result or returns Declined
 * so the ROM code runs unchanged. Drawing collects the screen rows it touches and reports them as
 * written when destroyed, and native work is charged against the CPU budget.
 */
#include "machine/console/console_accelerator.h"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "cpu/cpu_state.h"
#include "cpu/exceptions.h"
#include "cpu/host_calls.h"
#include "cpu/memory.h"
#include "devices/qdos_calls.h"
#include "machine/console/console_screen.h"
#include "machine/machine.h"
#include "machine/machine_flags.h"
#include "machine/rom/rom_patch.h"
#include "support/byte_order.h"
#include "support/log.h"

namespace tarvel {

using console::CScreen;
using console::ColourMask;

namespace {

// The one accelerator the host-call hook dispatches to; Register sets it, and Unregister clears it
// only while it still points at the caller.
CConsoleAccelerator* activeAccelerator = nullptr;

constexpr uint32_t kRamBase = 0x20000;
constexpr uint32_t kBlockSpan = 0x6A;  // the part of a channel block the driver uses
// The address the display-mode call writes the new control byte to, besides the system variable
// copy.
constexpr uint32_t kDisplayControl = 0x18063;

// Console channel definition block.
enum ChannelField : uint32_t {
  kLink = 0x04,
  kTag = 0x10,
  kPendingStatus = 0x12,
  kAction = 0x13,
  kLeft = 0x18,
  kTop = 0x1A,
  kWidth = 0x1C,
  kHeight = 0x1E,
  kBorderWidth = 0x20,
  kCursorX = 0x22,
  kCursorY = 0x24,
  kCharWidth = 0x26,
  kLineHeight = 0x28,
  kFont1 = 0x2A,
  kFont2 = 0x2E,
  kScreenBase = 0x32,
  kPaperMask = 0x36,
  kStripMask = 0x3A,
  kInkMask = 0x3E,
  kAttributes = 0x42,
  // Signed: only a positive value means the cursor is shown. SuspendCursor stores 0xFF while it is
  // hidden for an operation, and RestoreCursor stores 1.
  kCursorFlag = 0x43,
  kPaper = 0x44,
  kStrip = 0x45,
  kInk = 0x46,
  kBorderColour = 0x47,
  // Nonzero when the next character must first start a new line; the text code sets 0xFF on a line
  // feed or at the end of a full line.
  kNewlinePending = 0x48,
};

// Attribute bits.
constexpr uint8_t kUnderline = 0x01, kFlash = 0x02, kTransparent = 0x04, kExclusive = 0x08, kDoubleHeight = 0x10,
                  kEightPixels = 0x20, kDoubleWidth = 0x40;

// System variables.
enum SystemVariable : uint32_t {
  kSvDisplayType = 0x32,
  kSvFrozen = 0x33,
  kSvControl = 0x34,
  kSvCurrentJob = 0x64,
  kSvHighestChannel = 0x72,
  kSvChannelBase = 0x78,
  kSvChannelTop = 0x7C,
  // Head of the linkage list walked by InstallMinervaHook; each linkage's first long is the next
  // link.
  kSvDriverList = 0x44,
  // Bytes checked with InMemory before the fields above are read directly through Bus.Base.
  kSystemVariablesSpan = 0x80,
};

// Console operations (D0 & 0x7F).
enum Operation : uint32_t {
  kSendByte = 0x05,
  kSendString = 0x07,
  kBorder = 0x0C,
  kScrollAll = 0x18,
  kScrollTop = 0x19,
  kScrollBottom = 0x1A,
  kPanAll = 0x1B,
  kPanTop = 0x1C,
  kPanBottom = 0x1D,
  kPanLine = 0x1E,
  kPanRightEnd = 0x1F,
  kClearAll = 0x20,
  kClearTop = 0x21,
  kClearBottom = 0x22,
  kClearLine = 0x23,
  kClearRightEnd = 0x24,
  kFillBlock = 0x2E,
};

// Exactly the codes Serve has a case for; any other code goes to the ROM driver. The scroll, pan
// and clear codes form one run from 0x18 to 0x24.
bool OperationServed(uint32_t op) {
  return op == kSendByte || op == kSendString || op == kBorder || (op >= kScrollAll && op <= kClearRightEnd) ||
         op == kFillBlock;
}

// Negative codes, placed in D0 as 32-bit two's complement through SetD0.
constexpr int32_t kErrNotComplete = -1, kErrOutOfRange = -4, kErrNotOpen = -6;

// The sum is taken in 64 bits, so an address near the top of the 32-bit range cannot wrap below
// MemoryTop. It is false when no memory is mapped.
bool InMemory(uint64_t address, uint64_t length) { return Bus.Base && address + length <= Bus.MemoryTop; }

// Out-of-range reads yield 0, which the link and table walks treat as an end or an empty table.
uint32_t PeekLong(uint32_t address) { return InMemory(address, 4) ? LoadBig32(Bus.Base + address) : 0; }
uint16_t PeekWord(uint32_t address) { return InMemory(address, 2) ? LoadBig16(Bus.Base + address) : 0; }

// The block must be word aligned, start at or above kRamBase and lie with its whole used span
// below RamTop, so Channel can read it without further checks.
bool BlockValid(uint32_t block) {
  return (block & 1) == 0 && block >= kRamBase && uint64_t{block} + kBlockSpan <= Bus.RamTop && InMemory(block, kBlockSpan);
}

// The instruction budget pays for the native work, so that speed regulation still holds.
void Charge(int64_t cost) {
  // Costs above 2^30 are clamped so the cast to int cannot overflow.
  CpuState.Budget -= static_cast<int>(std::min<int64_t>(cost, 1 << 30));
  // An exhausted budget pins both the current and the saved budget at zero instead of leaving it
  // negative.
  if (CpuState.Budget <= 0) {
    CpuState.Budget = 0;
    CpuState.SavedBudget = 0;
  }
}

void SetD0(int32_t code) { CpuState.D[0] = static_cast<uint32_t>(code); }

// A console channel definition block, already checked to lie in RAM.
struct Channel {
  uint8_t* p;
  // Coordinates are stored as big-endian words and read as signed.
  int S(uint32_t off) const { return static_cast<int16_t>(LoadBig16(p + off)); }
  uint32_t L(uint32_t off) const { return LoadBig32(p + off); }
  uint8_t B(uint32_t off) const { return p[off]; }
  void SetW(uint32_t off, int value) { StoreBig16(p + off, static_cast<uint16_t>(value)); }
  void SetL(uint32_t off, uint32_t value) { StoreBig32(p + off, value); }
  void SetB(uint32_t off, int value) { p[off] = static_cast<uint8_t>(value); }
};

// One served call: the channel, its window and the screen it draws on.
class Drawing {
 public:
  // The geometry is read once here; code that rewrites the block afterwards, like the border case,
  // needs a new Drawing to see the change.
  Drawing(Channel channel, uint32_t base, bool mode8)
      : ch_(channel), base_(base), screen_(Bus.Base + base), mode8_(mode8) {
    left_ = ch_.S(kLeft);
    top_ = ch_.S(kTop);
    width_ = ch_.S(kWidth);
    height_ = ch_.S(kHeight);
    charWidth_ = ch_.S(kCharWidth);
    lineHeight_ = ch_.S(kLineHeight);
  }
  // Reports every touched row as one span of whole screen rows. Example: Touch(20,10) and
  // Touch(30,10) leave 20 and 40, so rows 20 to 39 are marked.
  ~Drawing() {
    if (dirtyTop_ < dirtyBottom_) {
      MarkDisplayWritten(base_ + static_cast<uint32_t>(dirtyTop_) * console::kRowBytes,
                         static_cast<uint32_t>(dirtyBottom_ - dirtyTop_) * console::kRowBytes);
    }
  }

  // The window lies on the screen and the character cell is one the driver can draw.
  bool GeometryValid() const {
    // Any failure here makes Serve decline. It keeps the cell between 1 and 32 units wide and
    // between 1 and 40 rows high.
    return left_ >= 0 && top_ >= 0 && width_ >= 0 && height_ >= 0 && left_ + width_ <= console::kScreenWidth &&
           top_ + height_ <= console::kScreenHeight && charWidth_ >= 1 && charWidth_ <= 32 && lineHeight_ >= 1 &&
           lineHeight_ <= 40;
  }
  // Coordinates are relative to the window's top-left corner.
  bool InsideWindow(int x, int y, int w, int h) const {
    return x >= 0 && y >= 0 && w >= 0 && h >= 0 && x + w <= width_ && y + h <= height_;
  }

  // ---- Cursor ---------------------------------------------------------------------------------
  // Takes the cursor off the screen for the operation; true when it was shown.
  bool SuspendCursor() {
    if (ch_.B(kInk) == 0 && ch_.L(kInkMask) != 0) ch_.SetB(kInk, 4);
    // A flag of zero or below means the cursor is not on screen, so nothing is inverted.
    if (static_cast<int8_t>(ch_.B(kCursorFlag)) <= 0) return false;
    ch_.SetB(kCursorFlag, 0xFF);
    InvertCursor();
    return true;
  }
  void RestoreCursor(bool wasShown) {
    // The cursor comes back only when it was shown and the operation left D0 at 0; after an error
    // its flag stays at 0xFF.
    if (!wasShown || static_cast<int32_t>(CpuState.D[0]) != 0) return;
    ch_.SetB(kCursorFlag, 1);
    // A pending newline is taken first, so the cursor appears at the start of the next line.
    if (ch_.B(kNewlinePending) != 0) Newline();
    InvertCursor();
  }
  // Serves both to hide and to show the cursor, since SuspendCursor and RestoreCursor each call it
  // once on the cursor cell. A cell outside the window is skipped.
  void InvertCursor() {
    const int cx = ch_.S(kCursorX), cy = ch_.S(kCursorY);
    if (!InsideWindow(cx, cy, charWidth_, lineHeight_)) return;
    Touch(top_ + cy, lineHeight_);
    screen_.Invert(left_ + cx, top_ + cy, charWidth_, lineHeight_, 0x00FF00FFu);
  }

  // ---- Areas ----------------------------------------------------------------------------------
  void FillArea(int x, int y, int w, int h, uint32_t mask, bool exclusive) {
    if (w <= 0 || h <= 0) return;
    Touch(top_ + y, h);
    screen_.Fill(left_ + x, top_ + y, w, h, mask, exclusive);
  }

  // The area of a scroll, pan or clear operation relative to the window; false when it does
  // not lie inside the window.
  bool Area(uint32_t part, int& x, int& y, int& w, int& h) const {
    const int cx = ch_.S(kCursorX), cy = ch_.S(kCursorY);
    x = 0;
    y = 0;
    w = width_;
    h = height_;
    // part is the operation's offset within its group. Example: cursor row 20, line height 10,
    // window height 100: part 2 gives y 30, h 70.
    switch (part) {
      case 0:  // the whole window
        break;
      case 1:  // above the cursor line
        h = cy;
        break;
      case 2:  // below it
        y = cy + lineHeight_;
        h = height_ - y;
        break;
      case 3:  // the cursor line
        y = cy;
        h = lineHeight_;
        break;
      default:  // the right-hand end of the cursor line
        x = cx;
        w = width_ - cx;
        y = cy;
        h = lineHeight_;
        break;
    }
    // A cursor lying outside the window gives a negative extent, which fails here and makes Serve
    // decline.
    return InsideWindow(x, y, w, h);
  }

  // A negative distance moves content up; Newline scrolls by -lineHeight_ to free the bottom line.
  void Scroll(int x, int y, int w, int h, int distance) {
    if (distance == 0 || w <= 0 || h <= 0) return;
    Touch(top_ + y, h);
    screen_.ScrollRows(left_ + x, top_ + y, w, h, distance, ch_.L(kPaperMask));
  }
  void Pan(int x, int y, int w, int h, int distance) {
    if (distance == 0 || w <= 0 || h <= 0) return;
    Touch(top_ + y, h);
    screen_.PanUnits(left_ + x, top_ + y, w, h, distance, ch_.L(kPaperMask));
  }
  // Cost is the window's pixel area over divisor; a 512 by 256 window at divisor 16 costs 8192.
  void ChargeWindow(int divisor) { Charge(static_cast<int64_t>(width_) * height_ / divisor); }

  // ---- Text -----------------------------------------------------------------------------------
  bool TooSmallForText() const { return width_ < charWidth_ || height_ < lineHeight_; }

  // The fonts lie in memory; the cursor is where a character can go.
  bool TextValid() const {
    const int cx = ch_.S(kCursorX), cy = ch_.S(kCursorY);
    // Only the cursor line must fit vertically; a cursor past the right edge is handled by Text,
    // which takes a newline first.
    if (cx < 0 || cy < 0 || cy + lineHeight_ > height_) return false;
    return FontValid(ch_.L(kFont1)) && FontValid(ch_.L(kFont2));
  }

  void Newline() {
    ch_.SetW(kCursorX, 0);
    const int cy = ch_.S(kCursorY);
    if (cy + 2 * lineHeight_ <= height_) {
      ch_.SetW(kCursorY, cy + lineHeight_);
    } else {
      Scroll(0, 0, width_, height_, -lineHeight_);
      ChargeWindow(16);
    }
    ch_.SetB(kNewlinePending, 0);
  }

  // A line feed only sets the pending flag, taking an earlier pending newline first, so a trailing
  // line feed scrolls nothing until more text arrives. Other bytes are drawn in runs that fit the
  // rest of the line.
  void Text(const uint8_t* text, size_t length) {
    size_t i = 0;
    while (i < length) {
      if (text[i] == 10) {
        if (ch_.B(kNewlinePending) != 0) Newline();
        ch_.SetB(kNewlinePending, 0xFF);
        ++i;
        continue;
      }
      if (ch_.B(kNewlinePending) != 0) Newline();
      const int cx = ch_.S(kCursorX);
      // Example: width 100, char width 6, cx 90 gives room 1; one character brings the cursor to
      // 96, and 96+6 exceeds 100, so a newline is set pending.
      const int room = (width_ - cx) / charWidth_;
      if (room <= 0) {
        ch_.SetB(kNewlinePending, 0xFF);
        // The same byte is retried; the pending flag makes the next pass take the newline before
        // it.
        continue;
      }
      size_t run = 0;
      while (run < static_cast<size_t>(room) && i + run < length && text[i + run] != 10) ++run;
      DrawRun(text + i, static_cast<int>(run));
      i += run;
      if (ch_.S(kCursorX) + charWidth_ > width_ && ch_.B(kNewlinePending) == 0) ch_.SetB(kNewlinePending, 0xFF);
    }
  }

  Channel& Block() { return ch_; }
  int Width() const { return width_; }
  int Height() const { return height_; }

 private:
  // A font holds its first character code, then the count minus one, then 9 bytes per character.
  // The extra 16 bytes let up to 16 glyph rows be read for the last character.
  static bool FontValid(uint32_t font) {
    if (!InMemory(font, 2)) return false;
    const uint32_t characters = Bus.Base[font + 1] + 1u;
    return InMemory(uint64_t{font} + 2, uint64_t{characters} * 9 + 16);
  }

  const uint8_t* Glyph(uint8_t c) const {
    for (uint32_t font : {ch_.L(kFont1), ch_.L(kFont2)}) {
      const uint8_t* f = Bus.Base + font;
      // The byte difference wraps for codes below the first character, so they fail the test.
      // Example: first 32, last index 95: code 65 is index 33. A code in neither font gets the
      // second font's first glyph.
      if (static_cast<uint8_t>(c - f[0]) <= f[1]) return f + 2 + 9 * static_cast<uint8_t>(c - f[0]);
    }
    return Bus.Base + ch_.L(kFont2) + 2;
  }

  // Draws count characters from the cursor and advances it; Text only passes runs that fit the
  // line.
  void DrawRun(const uint8_t* text, int count) {
    const uint8_t attributes = ch_.B(kAttributes);
    const bool doubleWidth = (attributes & kDoubleWidth) != 0;
    const bool doubleHeight = (attributes & kDoubleHeight) != 0;
    const bool exclusive = (attributes & kExclusive) != 0;
    const int cost = (doubleWidth && !mode8_) ? 400 : 300;
    // Example: ten plain characters cost 10*300*2/4 = 1500, and double height raises that to 2250.
    Charge(static_cast<int64_t>(count) * cost * (doubleHeight ? 3 : 2) / 4);

    const int cx = ch_.S(kCursorX), cy = ch_.S(kCursorY);
    const int x = left_ + cx, y = top_ + cy;
    Touch(y, lineHeight_);
    // The strip is painted behind the cells unless transparent or exclusive is set.
    if ((attributes & (kTransparent | kExclusive)) == 0) {
      screen_.Fill(x, y, count * charWidth_, lineHeight_, ch_.L(kStripMask), false);
    }
    const uint32_t ink = ch_.L(kInkMask);
    const int pixels = (attributes & kEightPixels) ? 8 : 6;
    const int unit = (doubleWidth || mode8_) ? 2 : 1;
    const int repeat = doubleHeight ? 2 : 1;
    int glyphRows = 9;
    // With a version-U ROM the glyph row count follows the line height: 10 gives 9 rows and 8
    // gives 8, using half the height at double height.
    if (romVersionU) {
      glyphRows = doubleHeight ? lineHeight_ / 2 : lineHeight_;
      if (glyphRows > 9) glyphRows -= 1;
      glyphRows = std::clamp(glyphRows, 0, 16);  // the font check leaves room for 16 rows
    }
    const int underlineRow = 7;
    const int cellUnits = std::min(charWidth_, 48);
    // Holds the top cellUnits bits of a 64-bit row, one per unit; a char width of 6 sets the top
    // six.
    const uint64_t cellBits = ~(~0ull >> cellUnits);
    for (int k = 0; k < count; ++k) {
      const uint8_t* glyph = Glyph(text[k]);
      const int cellX = x + k * charWidth_;
      for (int r = 0; r < glyphRows; ++r) {
        uint64_t bits = 0;
        const uint8_t row = glyph[r];
        // Each set pixel becomes unit bits, placed left to right from bit 63. Example: pixel 2
        // with unit 2 sets bits 59 and 58.
        for (int px = 0; px < pixels; ++px) {
          if (row & (0x80 >> px)) {
            const uint64_t ones = ~(~0ull >> unit);
            bits |= ones >> (px * unit);
          }
        }
        // Underline replaces row 7 with a solid row across the cell.
        if ((attributes & kUnderline) && r == underlineRow) bits = cellBits;
        bits &= cellBits;
        for (int rr = 0; rr < repeat; ++rr) {
          // The cell's first row (two at double height) stays blank above the glyph.
          const int screenRow = y + (r + 1) * repeat + rr;
          // Rows that would fall below the cell, as at double height, are cut off.
          if (screenRow >= y + lineHeight_) break;
          screen_.PutUnits(cellX, screenRow, bits, cellUnits, console::RowPattern(ink, screenRow), exclusive);
        }
      }
      // In mode 8, flashing cells get SetFlash at their first unit and two units before their end,
      // on every row.
      if (mode8_ && (attributes & kFlash)) {
        for (int row = y; row < y + lineHeight_; ++row) {
          screen_.SetFlash(cellX, row);
          screen_.SetFlash(cellX + charWidth_ - 2, row);
        }
      }
    }
    ch_.SetW(kCursorX, cx + count * charWidth_);
  }

  // Widens the span of rows the destructor reports.
  void Touch(int y, int h) {
    dirtyTop_ = std::min(dirtyTop_, y);
    dirtyBottom_ = std::max(dirtyBottom_, y + h);
  }

 public:
  // Copied by Serve from the accelerator; changes the glyph row count in DrawRun.
  bool romVersionU = false;

 private:
  Channel ch_;
  uint32_t base_;
  CScreen screen_;
  bool mode8_;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0, charWidth_ = 6, lineHeight_ = 10;
  // Starts empty, top above bottom, so a call that draws nothing marks nothing.
  int dirtyTop_ = console::kScreenHeight, dirtyBottom_ = 0;
};

// The border of width w around the window (x, y, w, h), in a colour mask.
void DrawBorder(CScreen& screen, int x, int y, int width, int height, int w, uint32_t mask) {
  // Sides are 2*w units wide, top and bottom w rows tall. Example: window (100,50) 200x100, w 2:
  // rows 48-49 and 150-151 from x 96 to 303, plus columns 96-99 and 300-303.
  if (w <= 0) return;
  const int outerX = x - 2 * w, outerY = y - w, outerW = width + 4 * w;
  screen.Fill(outerX, outerY, outerW, w, mask, false);
  screen.Fill(outerX, y + height, outerW, w, mask, false);
  screen.Fill(outerX, y, 2 * w, height, mask, false);
  screen.Fill(x + width, y, 2 * w, height, mask, false);
}

}  // namespace

// ---- Wiring ----------------------------------------------------------------------------------

void CConsoleAccelerator::Register() {
  // A later Register replaces the earlier accelerator. With none registered, the host call raises
  // kVectorIllegal.
  activeAccelerator = this;
  RegisterHostCall(kHostCallConsoleHook, [] {
    if (activeAccelerator) {
      activeAccelerator->HookCall();
    } else {
      RaiseException(kVectorIllegal);
    }
  });
}

void CConsoleAccelerator::Unregister() {
  // Leaves the hook alone when another accelerator has registered since.
  if (activeAccelerator != this) return;
  UnregisterHostCall(kHostCallConsoleHook);
  activeAccelerator = nullptr;
}

void CConsoleAccelerator::QdosVersionKnown(const std::string& version) {
  // A version whose second character is 'U' changes glyph rows and display-mode handling; the
  // served count restarts.
  romVersionU_ = version.size() >= 2 && version[1] == 'U';
  served_ = 0;
}

uint32_t CConsoleAccelerator::DriverLink() const { return wiring_.machine ? wiring_.machine->ConsoleDriverLink : 0; }
uint32_t CConsoleAccelerator::SavedEntry() const { return wiring_.machine ? wiring_.machine->SavedConEntry : 0; }

// Every condition is checked on each call: accelerated graphics on, a standard ROM, a hooked
// driver, display type 0 or no display callback, qlSpeed not reporting true, and memory mapped.
bool CConsoleAccelerator::Active() const {
  return MachineFlags.AcceleratedGraphicsActive && !MachineFlags.RomNonStandard && DriverLink() != 0 &&
         (!wiring_.displayType || wiring_.displayType() == 0) && !(wiring_.qlSpeed && wiring_.qlSpeed()) &&
         Bus.Base != nullptr;
}

void CConsoleAccelerator::InstallMinervaHook() {
  CMachine* machine = wiring_.machine;
  if (!machine || !Bus.Base) return;
  // Minerva's console open routine starts as the ROM console's does (SUBA.W #10,A7); its
  // linkage is the block in the driver list whose open entry points there.
  const uint32_t romSize = std::min(machine->MainRomSize(), Bus.MemoryTop);
  const std::span<const uint8_t> image(Bus.Base, Bus.MemoryTop);
  const std::optional<uint32_t> open = FindRomLong(image, romSize, 0x9EFC000A, 0, romSize / 2);
  if (!open) return;
  const uint32_t sys = SystemVariableBase();
  uint32_t link = PeekLong(sys + kSvDriverList);
  // At most 64 links are followed. An odd link, a link below RAM or one outside memory ends the
  // search, and a linkage is chosen by its open address at offset 8.
  for (int guard = 0; guard < 64 && link != 0; ++guard, link = PeekLong(link)) {
    if ((link & 1) || link < kRamBase || !InMemory(link, 16)) return;
    if (LoadBig32(Bus.Base + link + 8) != *open) continue;
    const uint32_t entry = LoadBig32(Bus.Base + link + 4);
    // Already hooked: going on would save the hook itself as the entry HookCall falls back to.
    if (entry == kConsoleHookAddress) return;
    const uint8_t word[2] = {static_cast<uint8_t>(kHostCallConsoleHook >> 8), static_cast<uint8_t>(kHostCallConsoleHook)};
    // Nothing is changed unless the host-call word could be written.
    if (!WriteImage(kConsoleHookAddress, word, 2)) return;
    AddHostCallSite(kHostCallConsoleHook, kConsoleHookAddress);
    machine->SavedConEntry = entry;
    machine->ConsoleDriverLink = link;
    StoreBig32(Bus.Base + link + 4, kConsoleHookAddress);
    LogLine("CON driver");
    return;
  }
}

// ---- The trap hand-over ------------------------------------------------------------------------

namespace {

// The channel block of a channel ID, when the ID names an open channel; 0 otherwise.
uint32_t ChannelBlock(uint32_t channelId) {
  // The low word indexes the channel table, bounded by the highest channel number, and the high
  // word must equal the block's tag; an entry with bit 31 set counts as closed. Example: ID
  // 0x00030002 uses entry 2 and needs tag 3.
  const uint32_t sys = SystemVariableBase();
  if (!InMemory(sys, kSystemVariablesSpan)) return 0;
  const uint32_t number = channelId & 0xFFFF;
  if (number > PeekWord(sys + kSvHighestChannel)) return 0;
  const uint32_t table = PeekLong(sys + kSvChannelBase);
  const uint64_t entry = uint64_t{table} + 4ull * number;
  if ((table & 1) || !InMemory(entry, 4)) return 0;
  const uint32_t block = LoadBig32(Bus.Base + entry);
  if (block & 0x80000000u) return 0;
  if (!BlockValid(block)) return 0;
  if (LoadBig16(Bus.Base + block + kTag) != (channelId >> 16)) return 0;
  return block;
}

// The current job's flag byte (bit 7: its trap's A1 is relative to A6); nullptr when unknown.
uint8_t* CurrentJobFlags() {
  const uint32_t sys = SystemVariableBase();
  const uint32_t entry = PeekLong(sys + kSvCurrentJob);
  if ((entry & 1) || !InMemory(entry, 4)) return nullptr;
  // The job's table entry points at its header, masked to the bus width; the flag byte sits at
  // offset 0x16.
  const uint32_t header = LoadBig32(Bus.Base + entry) & Bus.AddressMask;
  if (!InMemory(uint64_t{header} + 0x16, 1)) return nullptr;
  return Bus.Base + header + 0x16;
}

}  // namespace

// Makes the same checks as the trap path without serving anything: the channel must belong to the
// hooked console driver.
bool CConsoleAccelerator::ChannelAccelerated(uint32_t channelId) const {
  if (!trapHandOver_ || !Active()) return false;
  const uint32_t block = ChannelBlock(channelId);
  return block != 0 && LoadBig32(Bus.Base + block + kLink) == DriverLink();
}

// False leaves the trap to QDOS, and a declined operation first gets D0 and the action byte back.
bool CConsoleAccelerator::ServeConsoleTrap() {
  if (!trapHandOver_ || !Active()) return false;
  const uint32_t op = CpuState.D[0] & 0x7F;
  if (!OperationServed(op)) return false;
  const uint32_t block = ChannelBlock(CpuState.A[0]);
  if (block == 0 || LoadBig32(Bus.Base + block + kLink) != DriverLink()) return false;
  // A channel with a pending status gets not-complete at once when the low word of D3 is zero.
  if (Bus.Base[block + kPendingStatus] != 0 && (CpuState.D[3] & 0xFFFF) == 0) {
    SetD0(kErrNotComplete);
    return true;
  }
  uint8_t* job = CurrentJobFlags();
  const bool relative = job && (*job & 0x80);
  // A1 is made absolute for Serve and made relative again whatever the result.
  if (relative) CpuState.A[1] += CpuState.A[6];
  const uint32_t savedD0 = CpuState.D[0];
  // Serve sees only the operation code; the full D0 is kept for the action byte and for a decline.
  CpuState.D[0] = op;
  const uint8_t savedAction = Bus.Base[block + kAction];
  // QDOS keeps the action of the last I/O call in the channel's header.
  Bus.Base[block + kAction] = static_cast<uint8_t>(savedD0);
  const Result result = Serve(block, op);
  if (relative) CpuState.A[1] -= CpuState.A[6];
  if (result == Result::Declined) {
    CpuState.D[0] = savedD0;
    Bus.Base[block + kAction] = savedAction;
    return false;
  }
  // A served call clears the job's relative-A1 bit, unless the answer was not-open.
  if (job && static_cast<int32_t>(CpuState.D[0]) != kErrNotOpen) *job &= 0x7F;
  return true;
}

// ---- The console hook ----------------------------------------------------------------------------

void CConsoleAccelerator::HookCall() {
  // When inactive or declined, the call goes on at the saved ROM entry, as if unhooked; with none
  // saved it raises kVectorIllegal.
  const uint32_t saved = SavedEntry();
  if (!Active()) {
    if (saved != 0) {
      JumpTo(saved);
    } else {
      RaiseException(kVectorIllegal);
    }
    return;
  }
  const uint32_t sys = SystemVariableBase();
  // While the frozen system variable is nonzero, every call returns not-complete without reaching
  // the ROM.
  if (InMemory(sys, kSystemVariablesSpan) && Bus.Base[sys + kSvFrozen] != 0) {
    SetD0(kErrNotComplete);
    ReturnFromDriverCall();
    return;
  }
  const uint32_t op = CpuState.D[0] & 0x7F;
  if (OperationServed(op)) {
    const uint32_t savedD0 = CpuState.D[0];
    CpuState.D[0] = op;
    if (Serve(CpuState.A[0], op) == Result::Done) {
      ReturnFromDriverCall();
      return;
    }
    CpuState.D[0] = savedD0;
  }
  if (saved != 0) {
    JumpTo(saved);
  } else {
    RaiseException(kVectorIllegal);
  }
}

// ---- The operations ------------------------------------------------------------------------------

CConsoleAccelerator::Result CConsoleAccelerator::Serve(uint32_t block, uint32_t op) {
  // A bad block is answered with not-open rather than passed on.
  if (!BlockValid(block)) {
    SetD0(kErrNotOpen);
    return Result::Done;
  }
  const uint32_t sys = SystemVariableBase();
  if (!InMemory(sys, kSystemVariablesSpan)) return Result::Declined;
  Channel ch{Bus.Base + block};
  uint32_t base = kRamBase;
  // On Minerva the screen base comes from the channel. It must be one of the two accepted
  // addresses and the one displayed, and a channel whose cursor is shown is left to the ROM.
  if (MachineFlags.RomIsMinerva) {
    if (static_cast<int8_t>(ch.B(kCursorFlag)) > 0) return Result::Declined;
    base = ch.L(kScreenBase);
    if (base != 0x20000 && base != 0x28000) return Result::Declined;
    if (wiring_.displayedScreen && wiring_.displayedScreen() != base) return Result::Declined;
  }
  if (!InMemory(base, console::kScreenBytes)) return Result::Declined;
  // Bit 3 of the control system variable selects mode 8.
  const bool mode8 = (Bus.Base[sys + kSvControl] & 0x08) != 0;
  Drawing d(ch, base, mode8);
  d.romVersionU = romVersionU_;
  if (!d.GeometryValid()) return Result::Declined;

  switch (op) {
    case kSendByte:
    case kSendString: {
      // A window too small for one character: the ROM's driver moves the cursor on all the
      // same, and is left to do so.
      if (d.TooSmallForText() || !d.TextValid()) return Result::Declined;
      std::vector<uint8_t> text;
      if (op == kSendByte) {
        text.push_back(static_cast<uint8_t>(CpuState.D[1]));
      } else {
        // Only bytes below RamTop, or inside 0xC0000-0xC4000 while expansion slots are in use, are
        // read. A1 still advances by the full length and D1 gets D2.
        const uint32_t length = CpuState.D[2] & 0xFFFF;
        const uint32_t start = CpuState.A[1] & Bus.AddressMask;
        uint64_t readable = 0;
        if (start < Bus.RamTop) {
          readable = std::min<uint64_t>(length, Bus.RamTop - start);
        } else if (start >= 0xC0000 && uint64_t{start} + length <= 0xC4000 && Bus.ExpansionSlotsInUse) {
          readable = length;
        }
        if (!InMemory(start, readable)) readable = 0;
        text.assign(Bus.Base + start, Bus.Base + start + readable);
        CpuState.A[1] += length;
        CpuState.D[1] = CpuState.D[2];
      }
      // Set before drawing because RestoreCursor shows the cursor only when D0 is 0.
      SetD0(0);
      const bool cursor = d.SuspendCursor();
      d.Text(text.data(), text.size());
      d.RestoreCursor(cursor);
      break;
    }

    case kBorder: {
      // The window shrinks by change rows at top and bottom and 2*change units at each side.
      // Example: border 0 to 2 on (10,10) 200x100 gives (14,12) 192x96.
      const int w = static_cast<int16_t>(CpuState.D[2] & 0xFFFF);
      const int current = ch.S(kBorderWidth);
      const int change = w - current;
      const int x = ch.S(kLeft) + 2 * change, y = ch.S(kTop) + change;
      const int width = d.Width() - 4 * change, height = d.Height() - 2 * change;
      if (w < 0 || w > 256 || current < 0 || current > 256 || width < 0 || height < 0) {
        SetD0(kErrOutOfRange);
        break;
      }
      // The border must lie on the screen; a window that would leave it is the ROM's to handle.
      if (x - 2 * w < 0 || y - w < 0 || x + width + 2 * w > console::kScreenWidth ||
          y + height + w > console::kScreenHeight) {
        return Result::Declined;
      }
      const bool cursor = d.SuspendCursor();
      // Only a new width resets the window and homes the cursor; the same width just redraws the
      // border in its colour.
      if (change != 0) {
        ch.SetW(kLeft, x);
        ch.SetW(kTop, y);
        ch.SetW(kWidth, width);
        ch.SetW(kHeight, height);
        ch.SetW(kBorderWidth, w);
        ch.SetW(kCursorX, 0);
        ch.SetW(kCursorY, 0);
        ch.SetB(kNewlinePending, 0);
      }
      const uint8_t colour = static_cast<uint8_t>(CpuState.D[1]);
      ch.SetB(kBorderColour, colour);
      // Colour 0x80 is stored but draws nothing.
      if (colour != 0x80 && w > 0) {
        CScreen screen(Bus.Base + base);
        DrawBorder(screen, x, y, width, height, w, ColourMask(colour, mode8));
        MarkDisplayWritten(base + static_cast<uint32_t>(y - w) * console::kRowBytes,
                           static_cast<uint32_t>(height + 2 * w) * console::kRowBytes);
      }
      Charge((static_cast<int64_t>(width + w) * w + static_cast<int64_t>(height) * w / 2) / 4);
      SetD0(0);
      // A fresh Drawing reads the updated geometry, so the cursor reappears inside the resized
      // window.
      Drawing after(ch, base, mode8);
      after.RestoreCursor(cursor);
      break;
    }

    case kScrollAll:
    case kScrollTop:
    case kScrollBottom:
    case kPanAll:
    case kPanTop:
    case kPanBottom:
    case kPanLine:
    case kPanRightEnd:
    case kClearAll:
    case kClearTop:
    case kClearBottom:
    case kClearLine:
    case kClearRightEnd: {
      // The three groups are laid out alike, so the offset from each group's first code is the
      // Area part; kPanLine gives 0x1E-0x1B = 3, the cursor line.
      const bool scroll = op <= kScrollBottom;
      const bool pan = op >= kPanAll && op <= kPanRightEnd;
      const uint32_t part = scroll ? op - kScrollAll : pan ? op - kPanAll : op - kClearAll;
      int x, y, w, h;
      if (!d.Area(part, x, y, w, h)) return Result::Declined;
      const int distance = static_cast<int16_t>(CpuState.D[1] & 0xFFFF);
      // An odd pan distance in mode 8 goes to the ROM.
      if (pan && mode8 && (distance & 1)) return Result::Declined;
      const bool cursor = d.SuspendCursor();
      if (scroll) {
        d.Scroll(x, y, w, h, distance);
        d.ChargeWindow(16);
      } else if (pan) {
        d.Pan(x, y, w, h, distance);
        d.ChargeWindow(4);
      } else {
        d.FillArea(x, y, w, h, ch.L(kPaperMask), false);
        d.ChargeWindow(16);
        // Only clearing the whole window homes the cursor.
        if (op == kClearAll) {
          ch.SetW(kCursorX, 0);
          ch.SetW(kCursorY, 0);
          ch.SetB(kNewlinePending, 0);
        }
      }
      SetD0(0);
      d.RestoreCursor(cursor);
      break;
    }

    case kFillBlock: {
      // A1 points at four signed words: width, height, x and y, relative to the window.
      const uint32_t at = CpuState.A[1] & Bus.AddressMask;
      if ((at & 1) || !InMemory(at, 8)) return Result::Declined;
      int w = static_cast<int16_t>(LoadBig16(Bus.Base + at));
      const int h = static_cast<int16_t>(LoadBig16(Bus.Base + at + 2));
      int x = static_cast<int16_t>(LoadBig16(Bus.Base + at + 4));
      const int y = static_cast<int16_t>(LoadBig16(Bus.Base + at + 6));
      if (w < 0 || h < 0) return Result::Declined;
      // In mode 8, width and x are rounded down to even.
      if (mode8) {
        w &= ~1;
        x &= ~1;
      }
      // A block outside the window is answered with an error code, not declined.
      if (!d.InsideWindow(x, y, w, h)) {
        SetD0(kErrOutOfRange);
        break;
      }
      const bool cursor = d.SuspendCursor();
      d.FillArea(x, y, w, h, ColourMask(static_cast<uint8_t>(CpuState.D[1]), mode8),
                 (ch.B(kAttributes) & kExclusive) != 0);
      Charge(static_cast<int64_t>(w) * h / 16);
      SetD0(0);
      d.RestoreCursor(cursor);
      break;
    }

    default:
      return Result::Declined;
  }
  // Reached by every served operation, including out-of-range answers; the not-open answer returns
  // before it.
  ++served_;
  return Result::Done;
}

// ---- The display-mode call ---------------------------------------------------------------------

bool CConsoleAccelerator::ServeDisplayModeTrap() {
  // Runs only with accelerated graphics on a standard non-Minerva ROM, and only the screen at
  // kRamBase is redrawn.
  if (!MachineFlags.AcceleratedGraphicsActive || MachineFlags.RomIsMinerva || MachineFlags.RomNonStandard ||
      (wiring_.qlSpeed && wiring_.qlSpeed()) || !Bus.Base) {
    return false;
  }
  const uint32_t sys = SystemVariableBase();
  if (!InMemory(sys, kSystemVariablesSpan) || !InMemory(kRamBase, console::kScreenBytes)) return false;
  const int8_t mode = static_cast<int8_t>(CpuState.D[1]);
  const int8_t type = static_cast<int8_t>(CpuState.D[2]);
  // A negative byte in D1 or D2 only reads back; D1 = -1 on a non-U ROM just reports the mode.
  if (mode >= 0 || (romVersionU_ && type >= 0)) {
    uint8_t control = Bus.Base[sys + kSvControl];
    // Bit 3 of D1 replaces the mode bit; on a version-U ROM, bit 1 of D2 becomes control bit 6,
    // which selects 8-row lines.
    if (mode >= 0) control = static_cast<uint8_t>((control & ~0x08) | (CpuState.D[1] & 0x08));
    if (romVersionU_ && type >= 0) control = static_cast<uint8_t>((control & ~0x40) | ((CpuState.D[2] & 0x02) << 5));
    WriteByte(kDisplayControl, control);
    Bus.Base[sys + kSvControl] = control;
    const bool mode8 = (control & 0x08) != 0;
    const int lineHeight = (romVersionU_ && (control & 0x40)) ? 8 : 10;
    // The screen is cleared, then each console channel gets new colour masks, a homed cursor, a
    // cell 12 or 6 units wide, and its border and paper redrawn.
    std::fill(Bus.Base + kRamBase, Bus.Base + kRamBase + console::kScreenBytes, 0);

    const uint32_t link = DriverLink();
    const uint32_t table = PeekLong(sys + kSvChannelBase), top = PeekLong(sys + kSvChannelTop);
    if ((table & 1) == 0 && link != 0) {
      // At most 65536 channels, whatever the table's top says.
      const uint64_t end = std::min<uint64_t>(top, uint64_t{table} + 4 * 0x10000);
      for (uint64_t entry = table; entry < end && InMemory(entry, 4); entry += 4) {
        const uint32_t block = LoadBig32(Bus.Base + entry);
        if ((block & 0x80000000u) || !BlockValid(block)) continue;
        Channel ch{Bus.Base + block};
        if (ch.L(kLink) != link) continue;
        ch.SetL(kPaperMask, ColourMask(ch.B(kPaper), mode8));
        ch.SetL(kStripMask, ColourMask(ch.B(kStrip), mode8));
        ch.SetL(kInkMask, ColourMask(ch.B(kInk), mode8));
        ch.SetW(kCursorX, 0);
        ch.SetW(kCursorY, 0);
        ch.SetB(kNewlinePending, 0);
        // A cursor flag that was set becomes 0xFF, the suspended value, as the cleared screen no
        // longer shows it.
        if (ch.B(kCursorFlag) != 0) ch.SetB(kCursorFlag, 0xFF);
        ch.SetW(kLineHeight, lineHeight);
        ch.SetW(kCharWidth, mode8 ? 12 : 6);
        ch.SetB(kAttributes, mode8 ? kDoubleWidth : 0);
        Drawing d(ch, kRamBase, mode8);
        // Windows off the screen keep their new settings but are not redrawn.
        if (!d.GeometryValid()) continue;
        const int border = ch.S(kBorderWidth);
        CScreen screen(Bus.Base + kRamBase);
        const int x = ch.S(kLeft), y = ch.S(kTop);
        if (border > 0 && x - 2 * border >= 0 && y - border >= 0 &&
            x + d.Width() + 2 * border <= console::kScreenWidth &&
            y + d.Height() + border <= console::kScreenHeight) {
          DrawBorder(screen, x, y, d.Width(), d.Height(), border, ColourMask(ch.B(kBorderColour), mode8));
        }
        d.FillArea(0, 0, d.Width(), d.Height(), ch.L(kPaperMask), false);
      }
    }
    MarkDisplayWritten(kRamBase, console::kScreenBytes);
    // The budget is emptied after the full redraw.
    CpuState.Budget = 0;
    CpuState.SavedBudget = 0;
  }
  // D1 returns the mode bit. D2 returns the display type when type is negative; otherwise the type
  // is stored.
  CpuState.D[1] = Bus.Base[sys + kSvControl] & 0x08;
  if (type < 0) {
    CpuState.D[2] = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(Bus.Base[sys + kSvDisplayType])));
  } else {
    Bus.Base[sys + kSvDisplayType] = static_cast<uint8_t>(type);
  }
  SetD0(0);
  return true;
}

}  // namespace tarvel

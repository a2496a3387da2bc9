#pragma once
// The QL display: ZX8301 display memory turned into host pixels.
//
// The ZX8301 reads 32 KB of RAM at 0x20000 (or 0x28000) and shows it as 256 rows of 128 bytes:
// 512 x 256 pixels in four colours (mode 4) or 256 x 256 double-width pixels in eight colours
// with a flash attribute (mode 8). The display control register at 0x18063 blanks the picture,
// selects the mode and the screen base. The Aurora and Q60 cards add their own modes in their
// own memory. This unit decodes all of them into 32-bit XRGB host buffers:
//
//  - the QL buffer, 512 x 256. In mode 4 a row is the row. In mode 8 the left 256 pixels are the
//    row in the steady phase of the flash cycle and the right 256 the row in the flashing phase;
//    the presenter shows one half stretched to 512. At "QL" speed with mixed-mode display the
//    rows are converted under the beam and are final (512 wide, flash phase applied).
//  - the magnified buffer, 1024 x 512: the QL buffer through the 2x edge-smoothing filter (same
//    two-half layout in mode 8).
//  - the card buffer, sized for the card's mode.
//
// Only what was written is converted: the memory system keeps a per-4 KB record of written
// display memory (the bus marks every write to a display page; native code that writes memory
// in bulk marks what it wrote), and UpdateDisplay converts the rows those blocks cover.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tarvel {

class CStateArchive;

// A host picture: 32-bit pixels 0xFFRRGGBB, rows top to bottom, no padding.
struct DisplayBuffer {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;

  void Resize(int w, int h) {
    width = w;
    height = h;
    pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0xFF000000u);
  }
  uint32_t* Row(int y) { return pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width); }
  const uint32_t* Row(int y) const { return pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width); }
  uint32_t At(int x, int y) const { return Row(y)[x]; }
};

// What the decoder reads. The wiring to the memory system is these few members.
struct DisplayMemory {
  const uint8_t* image = nullptr;  // host address of QL address 0; null: nothing to show
  uint32_t size = 0;               // bytes of the image from QL address 0
  // True when any 4 KB block of [address, address + length) was written since it was last
  // asked about; forgets those blocks. Empty: the record is unavailable and every update
  // converts everything.
  std::function<bool(uint32_t address, uint32_t length)> take_written;
  // The 32 KB pages of [address, address + length) become display pages (writes to them are
  // recorded) or plain RAM again. Only pages that are RAM or display RAM may change.
  std::function<void(uint32_t address, uint32_t length, bool display)> set_display_pages;
};

// Display types: the QL's own modes and the high-resolution card modes.
enum DisplayType : int {
  kDisplayQl = 0,
  kDisplayQ60Large = 1,         // Q60 1024 x 768, 16-bit
  kDisplayAuroraLarge = 2,      // Aurora 1024 x 768, mode-4 layout
  kDisplayQ60Medium = 4,        // Q60 1024 x 512, 16-bit
  kDisplayQ60Small = 5,         // Q60 512 x 256, 16-bit
  kDisplayAuroraWindow = 6,     // Aurora 512 x 256 shown from a 1024-wide layout
  kDisplayAurora8Bit = 7,       // Aurora 512 x 480, 8 bits per pixel
};

enum class MonitorType : int { Colour = 0, BlackAndWhite = 1, Green = 2, Amber = 3 };

// Geometry of a display type in QL memory and on the host.
struct DisplayGeometry {
  int width;            // decoded pixels per row
  int height;           // rows
  uint32_t base;        // QL address of the first row (type 0: the screen base is used)
  uint32_t bytes;       // bytes of display memory the type reads
  uint32_t row_bytes;   // bytes from one row to the next
  int area_width;       // the host display area for the type
  int area_height;
};
// The geometry of a type; unknown types give the QL's.
DisplayGeometry GeometryOf(int type);

// Register values to display types.
int Q60TypeFromModeByte(uint8_t value);     // byte written to address 0x18
int AuroraTypeFromModeByte(uint8_t value);  // byte written to 0x18043
inline constexpr uint8_t kAuroraModeRegisterRead = 0x11;

// Display control register bits (0x18063).
inline constexpr uint8_t kControlBlank = 0x02;
inline constexpr uint8_t kControlMode8 = 0x08;
inline constexpr uint8_t kControlBit6 = 0x40;
inline constexpr uint8_t kControlSecondScreen = 0x80;
inline constexpr uint32_t kScreenBase0 = 0x20000;
inline constexpr uint32_t kScreenBase1 = 0x28000;
inline constexpr uint32_t kScreenBytes = 0x8000;
inline constexpr int kQlWidth = 512;
inline constexpr int kQlHeight = 256;
inline constexpr int kQlRowBytes = 128;

// The colour a monitor shows for 3-bit green, red and blue levels (0..7 each).
uint32_t MonitorColour(MonitorType monitor, int green, int red, int blue);

// The 2x filter's weights for a neighbour mask: four sub-pixel weights (top left, top right,
// bottom left, bottom right), each 0, 32, 64 or 96.
struct FilterWeights {
  uint8_t w[4];
};
FilterWeights MagnificationWeights(uint8_t mask);

class CQlDisplay {
 public:
  CQlDisplay();
  ~CQlDisplay();
  CQlDisplay(const CQlDisplay&) = delete;
  CQlDisplay& operator=(const CQlDisplay&) = delete;

  void SetMemory(const DisplayMemory& memory);
  // Type 0, mode 4, screen at 0x20000, not blanked; a full conversion pending. The monitor
  // type and the filter setting survive.
  void Reset();
  // Session stop: Reset, then forget the memory image (the memory component frees it); the
  // next session sets its memory again.
  void Stop();

  // ---- Inputs from the machine ----
  // A byte written to the display control register 0x18063.
  void WriteDisplayControl(uint8_t value);
  // SMSQ took over: the alternative-display bit (bit 6) of the control register is cleared.
  void ClearAlternativeDisplay();
  // A card mode register selected a display type. Returns true when the type changed (the host
  // then resizes its display area and rebuilds its bitmaps; see SetTypeChangedHandler).
  bool SelectCardMode(int type);
  // The card mode registers: a byte written to address 0x18 (Q60) or 0x18043 (Aurora).
  void WriteQ60Mode(uint8_t value);
  void WriteAuroraMode(uint8_t value);
  // Called when the type changes, after the card buffer was resized.
  void SetTypeChangedHandler(std::function<void(int type)> handler) { type_changed_ = std::move(handler); }

  // "QL" speed: true while the cycle-exact loop and the raster model run. mixed_mode is the
  // "MixedModeDisplay" setting (the beam converts each 16-pixel group as it passes).
  void SetQlSpeed(bool ql_speed, bool mixed_mode);
  // "QL" speed: the ZX8301 fetched the four bytes at this offset of the displayed screen
  // (0, 4, ... 0x7FFC; the raster model's DisplayFetch). Without mixed mode they go into the
  // frame copy that the frame-end update decodes, so the picture is the screen as the beam saw
  // it; in mixed mode they are converted at once (RasterStep). flashing_phase is the raster's
  // flash phase (frames 16 to 31 of each 32).
  void BeamFetch(uint32_t screen_offset, bool flashing_phase);

  // ---- Conversion ----
  // Converts written display memory. Unless forced, nothing happens within 15 ms of the last
  // look. Returns true when something was converted.
  bool UpdateDisplay(bool forced);
  bool UpdateDisplay(bool forced, std::chrono::steady_clock::time_point now);
  // Converts the whole current display.
  void ConvertAll();
  // Mixed-mode "QL" speed: the beam on row `line` (0..255) at 16-pixel group `group` (0..31)
  // read the four display bytes `bytes`. Converted at once with the mode in force and the
  // flash phase (frames 16 to 31 of each 32 flash).
  void RasterStep(int line, int group, const uint8_t* bytes, bool flashing_phase);
  // Asks for a full conversion at the next update (speed change, window change, ...).
  void RequestFullConversion() { full_pending_ = true; }

  // ---- Output settings ----
  // The monitor type applies to the QL modes (and the filter); the card modes stay in colour.
  void SetMonitorType(MonitorType monitor);
  MonitorType Monitor() const { return monitor_; }
  // The 2x magnification filter ("Upscaling"); applies to type 0 and not in mixed mode.
  void SetMagnification(bool on);
  bool Magnification() const { return magnify_; }

  // ---- State for the presenter ----
  uint8_t ControlRegister() const { return control_; }
  bool Blanked() const { return blank_; }
  bool Mode8() const { return mode8_; }
  uint32_t ScreenBase() const { return second_screen_ ? kScreenBase1 : kScreenBase0; }
  int Type() const { return type_; }
  bool FullConversionPending() const { return full_pending_; }
  // Set by every conversion; the presenter repaints and clears it.
  bool Changed() const { return changed_; }
  void ClearChanged() { changed_ = false; }
  // True when the QL buffer holds final 512-pixel rows (mixed mode): no flash halves.
  bool RowsComposed() const { return ql_speed_ && mixed_mode_; }
  // True when the magnified buffer is current and should be shown for the QL modes.
  bool MagnifiedAvailable() const { return magnify_ && !(ql_speed_ && mixed_mode_) && type_ == kDisplayQl; }

  const DisplayBuffer& QlBuffer() const { return ql_; }
  const DisplayBuffer& MagnifiedBuffer() const { return magnified_; }
  const DisplayBuffer& CardBuffer() const { return card_; }

  // The picture as it is shown: the card buffer for card types; for the QL modes the QL buffer
  // (mode 8: the half of the flash phase, each pixel doubled) or, with magnified, the
  // magnified buffer likewise.
  void Compose(DisplayBuffer& out, bool flashing_phase, bool magnified = false) const;

  // Saves or restores the state a machine state file keeps (see machine/state/state_file.h).
  void StateIo(CStateArchive& ar);

 private:
  void RebuildQlTables();
  void RebuildFilterTables();
  void SwitchScreenPages(bool second_screen);
  void MarkCardPages(int type, bool display);
  bool BuildCardTables(int type);
  const uint8_t* QlSource() const;
  void ConvertQlRows(int first, int end);
  void ConvertCardRows(int first, int end);
  void MagnifyRows(int first, int end);
  void ConvertAllInternal();
  bool ConvertWrittenBlocks(bool ql_frame_copy);

  DisplayMemory memory_;
  std::function<void(int)> type_changed_;

  // Display control state.
  uint8_t control_ = 0;
  bool blank_ = false;
  bool mode8_ = false;
  bool second_screen_ = false;
  bool bit6_ = false;
  int type_ = kDisplayQl;

  bool ql_speed_ = false;
  bool mixed_mode_ = false;
  std::vector<uint8_t> frame_copy_;       // "QL" speed: the screen as the beam fetched it
  std::vector<uint8_t> previous_written_;  // "QL" speed: blocks written in the previous frame

  MonitorType monitor_ = MonitorType::Colour;
  bool magnify_ = true;
  bool full_pending_ = true;
  bool changed_ = false;
  bool ever_looked_ = false;
  std::chrono::steady_clock::time_point last_look_{};

  // Colours of the eight QL colour indexes for the monitor type.
  uint32_t index_colour_[8] = {};
  // Mode 4: for (even-byte nibble << 4 | odd-byte nibble), four pixels (colours and indexes).
  uint32_t mode4_colour_[256][4] = {};
  // The same for the Aurora's mode-4 layouts, always in colour: the monitor types apply to the
  // QL's own modes.
  uint32_t card_mode4_colour_[256][4] = {};
  uint8_t mode4_index_[256][4] = {};
  // Mode 8: two pixels per nibble pair; the flash bits of the pair.
  uint32_t mode8_colour_[256][2] = {};
  uint8_t mode8_index_[256][2] = {};
  uint8_t mode8_flash_[256] = {};
  // Mode 8 flashing row: for the flash state before the pair and the nibble pair, what the two
  // pixels show and hold (0 own colour of pixel 0, 1 of pixel 1, 2 the held colour): bits 0-1
  // the first pixel, bits 2-3 the second, bits 4-5 the colour held afterwards, bit 6 the state
  // afterwards.
  uint8_t mode8_flash_step_[2][256] = {};

  // Colour indexes of the decoded QL rows (same layout as the QL buffer), for the filter.
  std::vector<uint8_t> indexes_;
  // Filter: per weight (0..3 units of 32) and (own << 6 | horizontal << 3 | vertical), the colour.
  std::vector<uint32_t> filter_colour_;

  // Card colour tables, built on first use.
  std::vector<uint32_t> q60_colour_;     // 65536 entries
  std::vector<uint32_t> aurora8_colour_; // 256 entries

  // Mixed mode: the flash state carried along the row under the beam.
  bool beam_flash_on_ = false;
  uint32_t beam_held_ = 0;

  DisplayBuffer ql_;
  DisplayBuffer magnified_;
  DisplayBuffer card_;
};

}  // namespace tarvel

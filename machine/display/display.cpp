#include "machine/display/display.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "support/byte_order.h"

namespace tarvel {

namespace {

constexpr uint32_t kBlockSize = 0x1000;  // display changes are recorded per 4 KB
constexpr uint32_t kPageSize = 0x8000;   // page types are per 32 KB
constexpr auto kMinimumLookInterval = std::chrono::milliseconds(15);

constexpr uint32_t Xrgb(uint32_t red, uint32_t green, uint32_t blue) {
  return 0xFF000000u | (red << 16) | (green << 8) | blue;
}
constexpr uint32_t kBlack = Xrgb(0, 0, 0);

// The 2x filter's rule table: for each neighbour mask, the weights of the four sub-pixels
// (top left, top right, bottom left, bottom right) in units of 32, one hex digit each.
constexpr uint16_t kFilterRules[256] = {
    /* 0x00 */ 0x0000, 0x2220, 0x0000, 0x0200, 0x2202, 0x2200, 0x2000, 0x2200, 0x0000, 0x0020, 0x0000, 0x0000, 0x3100, 0x3100, 0x3100, 0x3100,
    /* 0x10 */ 0x0000, 0x1300, 0x0000, 0x1300, 0x0002, 0x1300, 0x0000, 0x1300, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    /* 0x20 */ 0x2022, 0x2020, 0x3010, 0x3010, 0x2002, 0x2002, 0x2000, 0x2000, 0x2000, 0x2020, 0x3010, 0x3010, 0x2000, 0x2000, 0x2000, 0x2000,
    /* 0x30 */ 0x0013, 0x0000, 0x0200, 0x1300, 0x0002, 0x0002, 0x0200, 0x1300, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    /* 0x40 */ 0x0000, 0x1030, 0x0000, 0x0000, 0x0103, 0x0000, 0x0000, 0x0000, 0x0000, 0x1030, 0x0000, 0x0000, 0x0020, 0x1030, 0x0000, 0x0000,
    /* 0x50 */ 0x0000, 0x0002, 0x0000, 0x0000, 0x0103, 0x0103, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    /* 0x60 */ 0x0002, 0x1030, 0x0000, 0x0000, 0x0002, 0x0002, 0x0000, 0x0000, 0x0000, 0x1030, 0x0000, 0x0000, 0x0020, 0x1030, 0x0000, 0x0000,
    /* 0x70 */ 0x0013, 0x0013, 0x0000, 0x0000, 0x0002, 0x0002, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    /* 0x80 */ 0x0222, 0x0220, 0x0301, 0x0200, 0x0202, 0x0220, 0x0301, 0x0200, 0x0031, 0x0020, 0x2000, 0x2000, 0x0000, 0x0020, 0x3100, 0x3100,
    /* 0x90 */ 0x0200, 0x0200, 0x0301, 0x0200, 0x0202, 0x0200, 0x0301, 0x0200, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    /* 0xA0 */ 0x0022, 0x0220, 0x0000, 0x0200, 0x2002, 0x1111, 0x2000, 0x2200, 0x0031, 0x0020, 0x3010, 0x3010, 0x2000, 0x2020, 0x2000, 0x2000,
    /* 0xB0 */ 0x0013, 0x0200, 0x0301, 0x0200, 0x0002, 0x0202, 0x0301, 0x0200, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    /* 0xC0 */ 0x0020, 0x0020, 0x0000, 0x0000, 0x0103, 0x0020, 0x0000, 0x0000, 0x0031, 0x0020, 0x0000, 0x0000, 0x0031, 0x0020, 0x0000, 0x0000,
    /* 0xD0 */ 0x0000, 0x0002, 0x0000, 0x0000, 0x0103, 0x0103, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    /* 0xE0 */ 0x0022, 0x0020, 0x0000, 0x0000, 0x0002, 0x0022, 0x0000, 0x0000, 0x0031, 0x0020, 0x0000, 0x0000, 0x0031, 0x0020, 0x0000, 0x0000,
    /* 0xF0 */ 0x0013, 0x0013, 0x0000, 0x0000, 0x0002, 0x0002, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
};

// Colour index of a QL pixel from its green, red and blue bits.
constexpr uint8_t QlIndex(int green, int red, int blue) {
  return static_cast<uint8_t>((green << 2) | (red << 1) | blue);
}

bool IsKnownType(int type) {
  return type == 0 || type == 1 || type == 2 || type == 4 || type == 5 || type == 6 || type == 7;
}

bool IsQ60Type(int type) { return type == kDisplayQ60Large || type == kDisplayQ60Medium || type == kDisplayQ60Small; }

// A Q60 pixel: 5 bits each of green, red and blue; bit 0 completes all three to 6 bits.
void Q60Channels(uint16_t v, uint32_t& red, uint32_t& green, uint32_t& blue) {
  uint32_t low = v & 1u;
  uint32_t g6 = (((v >> 11) & 0x1Fu) << 1) | low;
  uint32_t r6 = (((v >> 6) & 0x1Fu) << 1) | low;
  uint32_t b6 = (((v >> 1) & 0x1Fu) << 1) | low;
  green = (g6 * 255 + 32) / 63;
  red = (r6 * 255 + 32) / 63;
  blue = (b6 * 255 + 32) / 63;
}

// An Aurora 8-bit pixel: green in bits 7, 4, 1, red in 6, 3, 0, blue in 5, 2, 0.
void Aurora8Channels(uint8_t v, uint32_t& red, uint32_t& green, uint32_t& blue) {
  uint32_t g = ((v >> 5) & 4u) | ((v >> 3) & 2u) | ((v >> 1) & 1u);
  uint32_t r = ((v >> 4) & 4u) | ((v >> 2) & 2u) | (v & 1u);
  uint32_t b = ((v >> 3) & 4u) | ((v >> 1) & 2u) | (v & 1u);
  green = g * 255 / 7;
  red = r * 255 / 7;
  blue = b * 255 / 7;
}

// A filtered colour as the monitor shows it: colour monitors show it as is, the others through
// their 3-bit table by the top bits of each channel.

uint32_t ThroughMonitor(MonitorType monitor, uint32_t red, uint32_t green, uint32_t blue) {
  if (monitor == MonitorType::Colour) return Xrgb(red, green, blue);
  return MonitorColour(monitor, static_cast<int>(green >> 5), static_cast<int>(red >> 5), static_cast<int>(blue >> 5));
}

}  // namespace

DisplayGeometry GeometryOf(int type) {
  switch (type) {
    case kDisplayQ60Large: return {1024, 768, 0x800000, 0x180000, 2048, 1024, 768};
    case kDisplayAuroraLarge: return {1024, 768, 0x4C0000, 0x30000, 256, 1024, 768};
    case kDisplayQ60Medium: return {1024, 512, 0x800000, 0x100000, 2048, 1024, 512};
    case kDisplayQ60Small: return {512, 256, 0x800000, 0x40000, 1024, 512, 256};
    case kDisplayAuroraWindow: return {512, 256, 0x4C0000, 0x10000, 256, 1024, 768};
    case kDisplayAurora8Bit: return {512, 480, 0x4C0000, 0x3C000, 512, 512, 480};
    default: return {kQlWidth, kQlHeight, kScreenBase0, kScreenBytes, kQlRowBytes, kQlWidth, kQlHeight};
  }
}

int Q60TypeFromModeByte(uint8_t value) {
  switch (value) {
    case 3: return kDisplayQ60Medium;
    case 4: return kDisplayQ60Large;
    case 2: return kDisplayQ60Small;
    default: return kDisplayQl;
  }
}

int AuroraTypeFromModeByte(uint8_t value) {
  if ((value & 0x18) == 0x18) return kDisplayAurora8Bit;
  if (value == 0x83) return kDisplayAuroraLarge;
  return kDisplayAuroraWindow;
}

uint32_t MonitorColour(MonitorType monitor, int green, int red, int blue) {
  if (monitor == MonitorType::Colour)
    return Xrgb(static_cast<uint32_t>(red * 255 / 7), static_cast<uint32_t>(green * 255 / 7),
                static_cast<uint32_t>(blue * 255 / 7));
  // Monochrome tubes show luminance, with a gamma of 1.3 and a floor of 34 (the phosphor never
  // goes fully dark at the levels the QL drives).
  double luminance = green * 0.587 / 7 + red * 0.299 / 7 + blue * 0.114 / 7;
  uint32_t x = static_cast<uint32_t>(std::floor(std::pow(luminance, 1.0 / 1.3) * 221 + 0.5)) + 34;
  switch (monitor) {
    case MonitorType::BlackAndWhite: return Xrgb(x, x, x);
    case MonitorType::Green: return Xrgb(x * 32 / 255, x, x * 120 / 255);
    case MonitorType::Amber: return Xrgb(x, x * 204 / 255, 0);
    default: return Xrgb(x, x, x);
  }
}

FilterWeights MagnificationWeights(uint8_t mask) {
  uint16_t rule = kFilterRules[mask];
  return {{static_cast<uint8_t>(((rule >> 12) & 0xF) * 32), static_cast<uint8_t>(((rule >> 8) & 0xF) * 32),
           static_cast<uint8_t>(((rule >> 4) & 0xF) * 32), static_cast<uint8_t>((rule & 0xF) * 32)}};
}

// ---- CQlDisplay ------------------------------------------------------------------------------

CQlDisplay::CQlDisplay() {
  ql_.Resize(kQlWidth, kQlHeight);
  magnified_.Resize(kQlWidth * 2, kQlHeight * 2);
  indexes_.assign(static_cast<size_t>(kQlWidth) * kQlHeight, 0);
  RebuildQlTables();
  RebuildFilterTables();
}

CQlDisplay::~CQlDisplay() = default;

void CQlDisplay::SetMemory(const DisplayMemory& memory) {
  memory_ = memory;
  full_pending_ = true;
}

void CQlDisplay::Reset() {
  if (type_ != kDisplayQl) {
    MarkCardPages(type_, false);
    type_ = kDisplayQl;
    card_ = DisplayBuffer{};
    if (type_changed_) type_changed_(type_);
  }
  if (second_screen_) SwitchScreenPages(false);
  control_ = 0;
  blank_ = false;
  mode8_ = false;
  second_screen_ = false;
  bit6_ = false;
  previous_written_.clear();
  q60_colour_.clear();
  aurora8_colour_.clear();
  ever_looked_ = false;
  full_pending_ = true;
}

void CQlDisplay::Stop() {
  Reset();
  memory_.image = nullptr;
  memory_.size = 0;
}

void CQlDisplay::WriteDisplayControl(uint8_t value) {
  bool was_blank = blank_, was_mode8 = mode8_, was_second = second_screen_, was_bit6 = bit6_;
  control_ = value;
  // The ZX8301 latches mode and base only while the display is on; a write that blanks the
  // picture leaves them as they were.
  if (!(value & kControlBlank)) {
    blank_ = false;
    mode8_ = (value & kControlMode8) != 0;
    bit6_ = (value & kControlBit6) != 0;
    second_screen_ = (value & kControlSecondScreen) != 0;
  } else {
    blank_ = true;
  }
  if (mode8_ != was_mode8) RebuildQlTables();
  if (second_screen_ != was_second) SwitchScreenPages(second_screen_);
  // A change of any of them changes the whole picture. (At "QL" speed too: the frame-end
  // update converts only written rows and would otherwise keep the old picture.)
  if (blank_ != was_blank || mode8_ != was_mode8 || second_screen_ != was_second || bit6_ != was_bit6)
    full_pending_ = true;
}

void CQlDisplay::ClearAlternativeDisplay() {
  control_ = static_cast<uint8_t>(control_ & ~kControlBit6);
  if (bit6_) full_pending_ = true;
  bit6_ = false;
}

void CQlDisplay::WriteQ60Mode(uint8_t value) { SelectCardMode(Q60TypeFromModeByte(value)); }
void CQlDisplay::WriteAuroraMode(uint8_t value) { SelectCardMode(AuroraTypeFromModeByte(value)); }

bool CQlDisplay::SelectCardMode(int type) {
  if (!IsKnownType(type) || type == type_) return false;
  MarkCardPages(type_, false);
  type_ = type;
  if (type_ == kDisplayQl) {
    card_ = DisplayBuffer{};
  } else {
    DisplayGeometry g = GeometryOf(type_);
    card_.Resize(g.width, g.height);
    BuildCardTables(type_);
    MarkCardPages(type_, true);
  }
  full_pending_ = true;
  if (type_changed_) type_changed_(type_);
  return true;
}

void CQlDisplay::SetQlSpeed(bool ql_speed, bool mixed_mode) {
  if (ql_speed_ == ql_speed && mixed_mode_ == mixed_mode) return;
  ql_speed_ = ql_speed;
  mixed_mode_ = mixed_mode;
  previous_written_.clear();
  beam_flash_on_ = false;
  frame_copy_.clear();
  if (ql_speed_ && !mixed_mode_) {
    // Until the beam has been round once, the copy is the screen as it is now.
    frame_copy_.assign(kScreenBytes, 0);
    uint32_t base = ScreenBase();
    if (memory_.image && memory_.size >= base + kScreenBytes)
      std::memcpy(frame_copy_.data(), memory_.image + base, kScreenBytes);
  }
  full_pending_ = true;
}

void CQlDisplay::BeamFetch(uint32_t screen_offset, bool flashing_phase) {
  if (screen_offset > kScreenBytes - 4) return;
  uint32_t address = ScreenBase() + screen_offset;
  if (!memory_.image || memory_.size < address + 4) return;
  const uint8_t* bytes = memory_.image + address;
  if (mixed_mode_) {
    RasterStep(static_cast<int>(screen_offset / kQlRowBytes), static_cast<int>(screen_offset % kQlRowBytes) / 4,
               bytes, flashing_phase);
    return;
  }
  if (frame_copy_.size() != kScreenBytes) return;
  std::memcpy(frame_copy_.data() + screen_offset, bytes, 4);
}

void CQlDisplay::SetMonitorType(MonitorType monitor) {
  if (monitor == monitor_) return;
  monitor_ = monitor;
  RebuildQlTables();
  RebuildFilterTables();
  full_pending_ = true;
}

void CQlDisplay::SetMagnification(bool on) {
  if (on == magnify_) return;
  magnify_ = on;
  full_pending_ = true;
}

// ---- Tables ----

void CQlDisplay::RebuildQlTables() {
  for (int i = 0; i < 8; ++i)
    index_colour_[i] = MonitorColour(monitor_, (i >> 2) & 1 ? 7 : 0, (i >> 1) & 1 ? 7 : 0, i & 1 ? 7 : 0);
  // Entry (even-byte nibble << 4 | odd-byte nibble). Mode 4: four pixels, green from the even
  // byte, red from the odd byte; both lit is white. Mode 8: two pixels from bit pairs: green
  // and flash from the even byte, red and blue from the odd byte.
  for (int n = 0; n < 256; ++n) {
    int even = n >> 4, odd = n & 0xF;
    for (int k = 0; k < 4; ++k) {
      int green = (even >> (3 - k)) & 1, red = (odd >> (3 - k)) & 1;
      uint8_t index = (green && red) ? 7 : QlIndex(green, red, 0);
      mode4_index_[n][k] = index;
      mode4_colour_[n][k] = index_colour_[index];
      card_mode4_colour_[n][k] = MonitorColour(MonitorType::Colour, (index >> 2) & 1 ? 7 : 0,
                                               (index >> 1) & 1 ? 7 : 0, index & 1 ? 7 : 0);
    }
    uint8_t flash = 0;
    for (int k = 0; k < 2; ++k) {
      int shift = 3 - 2 * k;
      int green = (even >> shift) & 1, flash_bit = (even >> (shift - 1)) & 1;
      int red = (odd >> shift) & 1, blue = (odd >> (shift - 1)) & 1;
      uint8_t index = QlIndex(green, red, blue);
      mode8_index_[n][k] = index;
      mode8_colour_[n][k] = index_colour_[index];
      flash |= static_cast<uint8_t>(flash_bit << k);
    }
    mode8_flash_[n] = flash;
    for (int state = 0; state < 2; ++state) {
      int f0 = flash & 1, f1 = (flash >> 1) & 1;
      int first = state ? 2 : 0;
      int state1 = state ^ f0;
      int held = (f0 && state1) ? 0 : 2;
      int second = state1 ? held : 1;
      int state2 = state1 ^ f1;
      held = (f1 && state2) ? 1 : held;
      mode8_flash_step_[state][n] = static_cast<uint8_t>(first | (second << 2) | (held << 4) | (state2 << 6));
    }
  }
}

void CQlDisplay::RebuildFilterTables() {
  // Per weight and (own, horizontal, vertical) colour indexes: each colour bit is blended on
  // its own, then the three 8-bit channels go through the monitor.
  filter_colour_.assign(4 * 512, 0);
  for (int unit = 0; unit < 4; ++unit) {
    int w = unit * 32;
    for (int triple = 0; triple < 512; ++triple) {
      int own = (triple >> 6) & 7, h = (triple >> 3) & 7, v = triple & 7;
      uint32_t channel[3];  // blue, red, green: bits 0, 1, 2 of the index
      for (int c = 0; c < 3; ++c) {
        int o = (own >> c) & 1, hb = (h >> c) & 1, vb = (v >> c) & 1;
        int value = std::min(255, std::min(255, 2 * (128 - w) * o) + w * (hb + vb));
        channel[c] = static_cast<uint32_t>(value);
      }
      filter_colour_[static_cast<size_t>(unit) * 512 + static_cast<size_t>(triple)] =
          ThroughMonitor(monitor_, channel[1], channel[2], channel[0]);
    }
  }
}

bool CQlDisplay::BuildCardTables(int type) {
  try {
    if (IsQ60Type(type) && q60_colour_.empty()) {
      q60_colour_.resize(65536);
      for (uint32_t v = 0; v < 65536; ++v) {
        uint32_t r, g, b;
        Q60Channels(static_cast<uint16_t>(v), r, g, b);
        q60_colour_[v] = Xrgb(r, g, b);
      }
    }
    if (type == kDisplayAurora8Bit && aurora8_colour_.empty()) {
      aurora8_colour_.resize(256);
      for (uint32_t v = 0; v < 256; ++v) {
        uint32_t r, g, b;
        Aurora8Channels(static_cast<uint8_t>(v), r, g, b);
        aurora8_colour_[v] = Xrgb(r, g, b);
      }
    }
  } catch (const std::bad_alloc&) {
    // Without its colour table the card mode stays undisplayed.
    q60_colour_.clear();
    aurora8_colour_.clear();
    return false;
  }
  return true;
}

// ---- Page types ----

void CQlDisplay::SwitchScreenPages(bool second_screen) {
  if (!memory_.set_display_pages) return;
  memory_.set_display_pages(second_screen ? kScreenBase0 : kScreenBase1, kScreenBytes, false);
  memory_.set_display_pages(second_screen ? kScreenBase1 : kScreenBase0, kScreenBytes, true);
}

void CQlDisplay::MarkCardPages(int type, bool display) {
  if (type == kDisplayQl || !memory_.set_display_pages) return;
  DisplayGeometry g = GeometryOf(type);
  uint32_t length = (g.bytes + kPageSize - 1) & ~(kPageSize - 1);
  memory_.set_display_pages(g.base, length, display);
}

// ---- Conversion ----

const uint8_t* CQlDisplay::QlSource() const {
  if (ql_speed_ && !mixed_mode_ && frame_copy_.size() == kScreenBytes) return frame_copy_.data();
  uint32_t base = ScreenBase();
  if (!memory_.image || memory_.size < base + kScreenBytes) return nullptr;
  return memory_.image + base;
}

void CQlDisplay::ConvertQlRows(int first, int end) {
  first = std::clamp(first, 0, kQlHeight);
  end = std::clamp(end, first, kQlHeight);
  if (first == end) return;
  const uint8_t* screen = QlSource();
  // The colour indexes feed only the filter; switching the filter on converts everything.
  const bool keep_indexes = MagnifiedAvailable();
  for (int y = first; y < end; ++y) {
    uint32_t* out = ql_.Row(y);
    uint8_t* index_out = indexes_.data() + static_cast<size_t>(y) * kQlWidth;
    if (blank_ || !screen) {
      std::fill(out, out + kQlWidth, index_colour_[0]);
      std::fill(index_out, index_out + kQlWidth, uint8_t{0});
      continue;
    }
    const uint8_t* row = screen + static_cast<size_t>(y) * kQlRowBytes;
    if (!mode8_) {
      for (int word = 0; word < kQlRowBytes / 2; ++word) {
        uint8_t even = row[2 * word], odd = row[2 * word + 1];
        uint8_t high = static_cast<uint8_t>((even & 0xF0) | (odd >> 4));
        uint8_t low = static_cast<uint8_t>((even << 4) | (odd & 0x0F));
        std::memcpy(out + 8 * word, mode4_colour_[high], sizeof mode4_colour_[high]);
        std::memcpy(out + 8 * word + 4, mode4_colour_[low], sizeof mode4_colour_[low]);
        if (keep_indexes) {
          std::memcpy(index_out + 8 * word, mode4_index_[high], 4);
          std::memcpy(index_out + 8 * word + 4, mode4_index_[low], 4);
        }
      }
      continue;
    }
    // Mode 8: the steady row on the left, the flashing row on the right. The flash state
    // starts off with every row; a pixel with its flash bit set toggles it after it is drawn,
    // and while it is on the flashing row repeats the colour that switched it on.
    uint32_t* flash_out = out + kQlWidth / 2;
    uint8_t* flash_index_out = index_out + kQlWidth / 2;
    bool flash_on = false;
    uint32_t held = 0;
    uint8_t held_index = 0;
    for (int word = 0; word < kQlRowBytes / 2; ++word) {
      uint8_t even = row[2 * word], odd = row[2 * word + 1];
      uint8_t high = static_cast<uint8_t>((even & 0xF0) | (odd >> 4));
      uint8_t low = static_cast<uint8_t>((even << 4) | (odd & 0x0F));
      uint32_t* px = out + 4 * word;
      uint8_t* ix = index_out + 4 * word;
      std::memcpy(px, mode8_colour_[high], 8);
      std::memcpy(px + 2, mode8_colour_[low], 8);
      std::memcpy(ix, mode8_index_[high], 2);
      std::memcpy(ix + 2, mode8_index_[low], 2);
      uint32_t* fpx = flash_out + 4 * word;
      uint8_t* fix = flash_index_out + 4 * word;
      if ((even & 0x55) == 0) {
        // No flash bits in this word: the state carries through unchanged.
        if (!flash_on) {
          std::memcpy(fpx, px, 16);
          std::memcpy(fix, ix, 4);
        } else {
          std::fill(fpx, fpx + 4, held);
          std::fill(fix, fix + 4, held_index);
        }
        continue;
      }
      for (int pair = 0; pair < 2; ++pair) {
        const uint8_t step = mode8_flash_step_[flash_on][pair ? low : high];
        const uint32_t colour[3] = {px[2 * pair], px[2 * pair + 1], held};
        const uint8_t index[3] = {ix[2 * pair], ix[2 * pair + 1], held_index};
        fpx[2 * pair] = colour[step & 3];
        fpx[2 * pair + 1] = colour[(step >> 2) & 3];
        fix[2 * pair] = index[step & 3];
        fix[2 * pair + 1] = index[(step >> 2) & 3];
        held = colour[(step >> 4) & 3];
        held_index = index[(step >> 4) & 3];
        flash_on = (step >> 6) != 0;
      }
    }
  }
  if (MagnifiedAvailable()) MagnifyRows(first - 1, end + 1);
}

void CQlDisplay::ConvertCardRows(int first, int end) {
  DisplayGeometry g = GeometryOf(type_);
  first = std::clamp(first, 0, g.height);
  end = std::clamp(end, first, g.height);
  if (first == end || !memory_.image || memory_.size < g.base + g.bytes) return;
  const uint8_t* base = memory_.image + g.base;
  for (int y = first; y < end; ++y) {
    const uint8_t* row = base + static_cast<size_t>(y) * g.row_bytes;
    uint32_t* out = card_.Row(y);
    if (IsQ60Type(type_)) {
      if (q60_colour_.empty()) return;
      for (int x = 0; x < g.width; ++x) out[x] = q60_colour_[LoadBig16(row + 2 * x)];
    } else if (type_ == kDisplayAurora8Bit) {
      if (aurora8_colour_.empty()) return;
      for (int x = 0; x < g.width; ++x) out[x] = aurora8_colour_[row[x]];
    } else {
      // Aurora's QL-layout modes: mode 4 words, 8 pixels each.
      for (int word = 0; word < g.width / 8; ++word) {
        uint8_t even = row[2 * word], odd = row[2 * word + 1];
        uint8_t high = static_cast<uint8_t>((even & 0xF0) | (odd >> 4));
        uint8_t low = static_cast<uint8_t>((even << 4) | (odd & 0x0F));
        std::memcpy(out + 8 * word, card_mode4_colour_[high], 16);
        std::memcpy(out + 8 * word + 4, card_mode4_colour_[low], 16);
      }
    }
  }
}

void CQlDisplay::MagnifyRows(int first, int end) {
  first = std::max(first, 0);
  end = std::min(end, kQlHeight);
  // In mode 8 the two halves are separate pictures: their edges do not blend. Each row of a
  // segment is copied with its edge pixels repeated on both sides, so that the neighbour masks
  // come from one branch-free loop the compiler can vectorise.
  const int segment = mode8_ ? kQlWidth / 2 : kQlWidth;
  const uint8_t* idx = indexes_.data();
  const uint32_t* table = filter_colour_.data();
  uint8_t up[kQlWidth + 2], mid[kQlWidth + 2], down[kQlWidth + 2], mask[kQlWidth];
  auto pad = [segment](uint8_t* out, const uint8_t* row) {
    std::memcpy(out + 1, row, static_cast<size_t>(segment));
    out[0] = row[0];
    out[segment + 1] = row[segment - 1];
  };
  for (int y = first; y < end; ++y) {
    const uint8_t* row_up = idx + static_cast<size_t>(std::max(y - 1, 0)) * kQlWidth;
    const uint8_t* row_mid = idx + static_cast<size_t>(y) * kQlWidth;
    const uint8_t* row_down = idx + static_cast<size_t>(std::min(y + 1, kQlHeight - 1)) * kQlWidth;
    uint32_t* top = magnified_.Row(2 * y);
    uint32_t* bottom = magnified_.Row(2 * y + 1);
    for (int start = 0; start < kQlWidth; start += segment) {
      pad(up, row_up + start);
      pad(mid, row_mid + start);
      pad(down, row_down + start);
      for (int i = 0; i < segment; ++i) {
        const uint8_t own = mid[i + 1];
        mask[i] = static_cast<uint8_t>(((up[i] == own) << 7) | ((up[i + 1] == own) << 6) | ((up[i + 2] == own) << 5) |
                                       ((mid[i] == own) << 4) | ((mid[i + 2] == own) << 3) |
                                       ((down[i] == own) << 2) | ((down[i + 1] == own) << 1) | (down[i + 2] == own));
      }
      uint32_t* t = top + 2 * start;
      uint32_t* b = bottom + 2 * start;
      for (int i = 0; i < segment; ++i) {
        const uint16_t rule = kFilterRules[mask[i]];
        const size_t o = static_cast<size_t>(mid[i + 1]) << 6;
        const size_t hl = static_cast<size_t>(mid[i]) << 3, hr = static_cast<size_t>(mid[i + 2]) << 3;
        const size_t vu = up[i + 1], vd = down[i + 1];
        t[2 * i] = table[((rule >> 12) & 3u) * 512 + o + hl + vu];
        t[2 * i + 1] = table[((rule >> 8) & 3u) * 512 + o + hr + vu];
        b[2 * i] = table[((rule >> 4) & 3u) * 512 + o + hl + vd];
        b[2 * i + 1] = table[(rule & 3u) * 512 + o + hr + vd];
      }
    }
  }
}

void CQlDisplay::ConvertAllInternal() {
  if (type_ == kDisplayQl) {
    // Under the beam in mixed mode the rows are written as the raster passes them.
    if (!RowsComposed()) ConvertQlRows(0, kQlHeight);
  } else {
    ConvertCardRows(0, GeometryOf(type_).height);
  }
}

void CQlDisplay::ConvertAll() {
  // Forget what was written: everything is converted now.
  if (memory_.take_written) {
    if (type_ == kDisplayQl) {
      memory_.take_written(ScreenBase(), kScreenBytes);
    } else {
      DisplayGeometry g = GeometryOf(type_);
      memory_.take_written(g.base, g.bytes);
    }
  }
  previous_written_.clear();
  ConvertAllInternal();
  full_pending_ = false;
  changed_ = true;
}

bool CQlDisplay::ConvertWrittenBlocks(bool ql_frame_copy) {
  const bool ql = type_ == kDisplayQl;
  DisplayGeometry g = GeometryOf(type_);
  const uint32_t base = ql ? ScreenBase() : g.base;
  const uint32_t blocks = (g.bytes + kBlockSize - 1) / kBlockSize;
  // At "QL" speed the frame copy trails memory by up to a frame: a block written after the
  // beam passed it reaches the copy only in the next frame, so a block stays due for two
  // frames.
  std::vector<uint8_t> written(blocks, 0);
  std::vector<uint8_t> due(blocks, 0);
  bool any = false;
  for (uint32_t b = 0; b < blocks; ++b) {
    written[b] = memory_.take_written(base + b * kBlockSize, kBlockSize) ? 1 : 0;
    bool before = ql_frame_copy && b < previous_written_.size() && previous_written_[b];
    due[b] = (written[b] || before) ? 1 : 0;
    any |= due[b] != 0;
  }
  if (ql_frame_copy) previous_written_ = written;
  if (!any) return false;
  // Convert each run of consecutive written blocks.
  for (uint32_t b = 0; b < blocks;) {
    if (!due[b]) {
      ++b;
      continue;
    }
    uint32_t run_end = b;
    while (run_end < blocks && due[run_end]) ++run_end;
    uint32_t first_byte = b * kBlockSize;
    uint32_t last_byte = std::min(run_end * kBlockSize, g.bytes) - 1;
    int first_row = static_cast<int>(first_byte / g.row_bytes);
    int end_row = static_cast<int>(last_byte / g.row_bytes) + 1;
    if (ql)
      ConvertQlRows(first_row, end_row);
    else
      ConvertCardRows(first_row, end_row);
    b = run_end;
  }
  changed_ = true;
  return true;
}

bool CQlDisplay::UpdateDisplay(bool forced) { return UpdateDisplay(forced, std::chrono::steady_clock::now()); }

bool CQlDisplay::UpdateDisplay(bool forced, std::chrono::steady_clock::time_point now) {
  if (!forced && ever_looked_ && now - last_look_ < kMinimumLookInterval) return false;
  ever_looked_ = true;
  last_look_ = now;
  if (!memory_.image) return false;
  if (type_ == kDisplayQl && RowsComposed()) {
    // The beam converted the frame as it went; it is shown whole at the frame end.
    if (memory_.take_written) memory_.take_written(ScreenBase(), kScreenBytes);
    full_pending_ = false;
    changed_ = true;
    return true;
  }
  if (full_pending_ || !memory_.take_written) {
    ConvertAll();
    return true;
  }
  bool frame_copy = type_ == kDisplayQl && ql_speed_ && frame_copy_.size() == kScreenBytes;
  if (frame_copy && previous_written_.empty()) previous_written_.assign(kScreenBytes / kBlockSize, 0);
  return ConvertWrittenBlocks(frame_copy);
}

void CQlDisplay::RasterStep(int line, int group, const uint8_t* bytes, bool flashing_phase) {
  if (line < 0 || line >= kQlHeight || group < 0 || group >= kQlWidth / 16 || !bytes) return;
  if (group == 0) {
    beam_flash_on_ = false;
    beam_held_ = 0;
  }
  uint32_t* out = ql_.Row(line) + group * 16;
  if (type_ != kDisplayQl || blank_) {
    std::fill(out, out + 16, index_colour_[0]);
    return;
  }
  for (int w = 0; w < 2; ++w) {
    uint8_t even = bytes[2 * w], odd = bytes[2 * w + 1];
    uint8_t high = static_cast<uint8_t>((even & 0xF0) | (odd >> 4));
    uint8_t low = static_cast<uint8_t>((even << 4) | (odd & 0x0F));
    uint32_t* px = out + 8 * w;
    if (!mode8_) {
      std::memcpy(px, mode4_colour_[high], 16);
      std::memcpy(px + 4, mode4_colour_[low], 16);
      continue;
    }
    const uint32_t colours[4] = {mode8_colour_[high][0], mode8_colour_[high][1], mode8_colour_[low][0],
                                 mode8_colour_[low][1]};
    uint8_t flash_bits = static_cast<uint8_t>(mode8_flash_[high] | (mode8_flash_[low] << 2));
    for (int k = 0; k < 4; ++k) {
      uint32_t shown = (flashing_phase && beam_flash_on_) ? beam_held_ : colours[k];
      px[2 * k] = shown;
      px[2 * k + 1] = shown;
      bool toggle = (flash_bits >> k) & 1;
      beam_flash_on_ ^= toggle;
      beam_held_ = (toggle && beam_flash_on_) ? colours[k] : beam_held_;
    }
  }
}

void CQlDisplay::Compose(DisplayBuffer& out, bool flashing_phase, bool magnified) const {
  if (type_ != kDisplayQl) {
    out = card_;
    return;
  }
  const DisplayBuffer& source = (magnified && MagnifiedAvailable()) ? magnified_ : ql_;
  out.Resize(source.width, source.height);
  if (!mode8_ || RowsComposed()) {
    out.pixels = source.pixels;
    return;
  }
  const int half = source.width / 2;
  for (int y = 0; y < source.height; ++y) {
    const uint32_t* in = source.Row(y) + (flashing_phase ? half : 0);
    uint32_t* o = out.Row(y);
    for (int x = 0; x < source.width; ++x) o[x] = in[x / 2];
  }
}

}  // namespace tarvel

/*
 * Reads and writes the emulator's text configuration, lines of the form Keyword=value.
 * CConfigParser pulls characters one at a time from a reader (CStringReader over text, CFileReader
 * over a file), matches each keyword against the table, converts the value by its type and stores
 * it in the CConfig record. ReadConfig resets the record, runs the parser, calls Normalize to
 * force the fields into range, and then takes ROMs named "SLOTn:member" out of any package
 * attached by the read. Settings read with an archive path come from a package, and those reaching
 * the host ask the IConfigHost for consent first. WriteConfig renders the record back into keyword
 * lines, and WriteConfigFile puts that text in place through a temporary file and a rename.
 */
#include "config/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "machine/machine_flags.h"
#include "support/errors.h"
#include "support/ascii.h"
#include "support/log.h"
#include "support/messages.h"

namespace tarvel {
namespace {

// ---- Keywords -------------------------------------------------------------------------------

enum class ValueType { Size = 0, Text = 1, Switch = 2, Number = 3 };

// One identifier per table row, in the same order as kKeywords; kKeywordCount is the row count
// that the static_assert checks.
enum KeywordId {
  kMachine, kRam, kMainRom, kBackRom, kBackRomActive, kExpRom, kExpRomActive, kOpdMainRom,
  kOpdPackRomActive, kOpdPackRom, kOpdCapsuleRom, kOpdCapsuleRomActive, kUseFloppyName,
  kFloppyName, kUseHardDiskName, kHardDiskName, kHasRamDisk, kRamDiskName, kFastStartup,
  kAutoStartSession, kSound, kMdvSound, kHasParPort, kParPortName, kSer, kSlot, kSpeed,
  kAcceleratedGraphics, kMixedModeDisplay, kSubdirs, kFirstKey, kDisplayMode, kJoystick1,
  kInvertJoystick1, kJoystick2, kInvertJoystick2, kJoystickSensitivity, kTcp, kVideoCard,
  kPakDir, kUpscalingOverride, kSampledSound, kMdvImageDriver, kUseMdvName, kExpansion1,
  kKeywordCount
};

// A row of the keyword table: the upper-case name matched against the line, the identifier Apply
// switches on, and the value type that picks the conversion.
struct Keyword {
  const char* name;
  KeywordId id;
  ValueType type;
  int index_count;  // 0: no number; else the keyword is followed by 1..index_count
};

// Names are upper case because the parser upper-cases each keyword before lookup. A row with
// index_count N accepts NAME1 to NAMEN, which become indices 0 to N-1, so SLOT3 reaches
// SlotLines[2].
constexpr Keyword kKeywords[] = {
    {"MACHINE", kMachine, ValueType::Text, 0},
    {"RAM", kRam, ValueType::Size, 0},
    {"MAINROM", kMainRom, ValueType::Text, 0},
    {"BACKROM", kBackRom, ValueType::Text, 0},
    {"BACKROMACTIVE", kBackRomActive, ValueType::Switch, 0},
    {"EXPROM", kExpRom, ValueType::Text, 4},
    {"EXPROMACTIVE", kExpRomActive, ValueType::Switch, 4},
    {"OPD_MAINROM", kOpdMainRom, ValueType::Text, 4},
    {"OPD_PACKROMACTIVE", kOpdPackRomActive, ValueType::Switch, 0},
    {"OPD_PACKROM", kOpdPackRom, ValueType::Text, 5},
    {"OPD_CAPSULEROM", kOpdCapsuleRom, ValueType::Text, 4},
    {"OPD_CAPSULEROMACTIVE", kOpdCapsuleRomActive, ValueType::Switch, 4},
    {"USEFLOPPYNAME", kUseFloppyName, ValueType::Switch, 0},
    {"FLOPPYNAME", kFloppyName, ValueType::Text, 0},
    {"USEHARDDISKNAME", kUseHardDiskName, ValueType::Switch, 0},
    {"HARDDISKNAME", kHardDiskName, ValueType::Text, 0},
    {"HASRAMDISK", kHasRamDisk, ValueType::Switch, 0},
    {"RAMDISKNAME", kRamDiskName, ValueType::Text, 0},
    {"FASTSTARTUP", kFastStartup, ValueType::Switch, 0},
    {"AUTOSTARTSESSION", kAutoStartSession, ValueType::Switch, 0},
    {"SOUND", kSound, ValueType::Switch, 0},
    {"MDVSOUND", kMdvSound, ValueType::Switch, 0},
    {"HASPARPORT", kHasParPort, ValueType::Switch, 0},
    {"PARPORTNAME", kParPortName, ValueType::Text, 0},
    {"SER", kSer, ValueType::Text, 4},
    {"SLOT", kSlot, ValueType::Text, 8},
    {"SPEED", kSpeed, ValueType::Text, 0},
    {"ACCELERATEDGRAPHICS", kAcceleratedGraphics, ValueType::Switch, 0},
    {"MIXEDMODEDISPLAY", kMixedModeDisplay, ValueType::Switch, 0},
    {"SUBDIRS", kSubdirs, ValueType::Switch, 0},
    {"FIRSTKEY", kFirstKey, ValueType::Text, 0},
    {"DISPLAYMODE", kDisplayMode, ValueType::Text, 0},
    {"JOYSTICK1", kJoystick1, ValueType::Text, 0},
    {"INVERTJOYSTICK1", kInvertJoystick1, ValueType::Switch, 0},
    {"JOYSTICK2", kJoystick2, ValueType::Text, 0},
    {"INVERTJOYSTICK2", kInvertJoystick2, ValueType::Switch, 0},
    {"JOYSTICKSENSITIVITY", kJoystickSensitivity, ValueType::Number, 0},
    {"TCP", kTcp, ValueType::Switch, 0},
    {"VIDEOCARD", kVideoCard, ValueType::Text, 0},
    {"PAKDIR", kPakDir, ValueType::Text, 8},
    {"UPSCALINGOVERRIDE", kUpscalingOverride, ValueType::Text, 0},
    {"SAMPLEDSOUND", kSampledSound, ValueType::Switch, 0},
    {"MDVIMAGEDRIVER", kMdvImageDriver, ValueType::Text, 0},
    {"USEMDVNAME", kUseMdvName, ValueType::Switch, 0},
    {"EXPANSION1", kExpansion1, ValueType::Text, 0},
};
// Adding a KeywordId without its row, or a row without its id, stops the build here.
static_assert(sizeof kKeywords / sizeof kKeywords[0] == kKeywordCount);

// The map is built once, on the first call, from the constexpr table. It holds pointers into
// kKeywords, which lives for the whole program.
const Keyword* FindKeyword(const std::string& name) {
  static const std::unordered_map<std::string, const Keyword*> table = [] {
    std::unordered_map<std::string, const Keyword*> map;
    for (const Keyword& keyword : kKeywords) map.emplace(keyword.name, &keyword);
    return map;
  }();
  const auto found = table.find(name);
  return found != table.end() ? found->second : nullptr;
}

// Values may be 400 characters. 396 plus the four characters of "PAK:" also makes 400.
constexpr std::size_t kMaxKeywordLength = 400;
constexpr std::size_t kMaxValueLength = 400;
constexpr std::size_t kMaxArchivePathLength = 396;
constexpr char kEndOfFile = 26;  // Ctrl-Z

// Allowed RAM sizes in kilobytes, ascending. Normalize rounds a requested size up to the first
// entry that is not smaller.
constexpr uint32_t kRamSizes[] = {128, 384, 640, 896, 1920, 2944, 3968, 6016, 8064, 12160, 16256};

bool IsDigits(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Decimal digits to a number that stops at the largest value instead of wrapping; callers
// clamp it into range afterwards.
uint64_t SaturatingNumber(const std::string& digits) {
  // Once value is at most max/16, one more step of value*10+9 still fits in 64 bits, so checking
  // after each digit keeps the sum from wrapping. An empty string gives 0.
  constexpr uint64_t kLimit = std::numeric_limits<uint64_t>::max() / 16;
  uint64_t value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > kLimit) return kLimit;
  }
  return value;
}

// Used for Ram, which is stored as 32 bits while parsed sizes are 64-bit.
uint32_t ClampToUint32(uint64_t value) {
  return static_cast<uint32_t>(std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max()));
}

// Fills a one-argument printf format into a 160-byte buffer; snprintf cuts off anything longer and
// always ends the text with a terminator.
std::string Format(const char* format, const char* argument) {
  char text[160];
  std::snprintf(text, sizeof text, format, argument);
  return text;
}

}  // namespace

// ---- Parsing ----------------------------------------------------------------------------------

class CConfigParser {
 public:
  // A non-null archive_path marks a package read: PackageMayUse then asks for consent, and
  // ApplySlot uses the path for "PAK:" lines. It is cut to 396 characters.
  CConfigParser(CConfig& config, IReadableArchive& reader, const char* archive_path, bool silent)
      : config_(config), reader_(reader), silent_(silent) {
    if (archive_path != nullptr) {
      archive_path_ = archive_path;
      if (archive_path_.size() > kMaxArchivePathLength) archive_path_.resize(kMaxArchivePathLength);
    }
  }

  // Reads lines until the end of the input or the first error that ends the read.
  void ParseLines() {
    for (;;) {
      char c;
      // Blank lines and leading blanks.
      do {
        if (!reader_.ReadChar(c)) return;
      } while (c == ' ' || c == '\t' || c == '\r' || c == '\n');
      // Ctrl-Z ends the input only where it is the first non-blank character of a line. Inside a
      // keyword or a value it is kept as an ordinary character.
      if (c == kEndOfFile) return;

      std::string keyword;
      // Blanks inside the keyword are dropped and letters are upper-cased, so "Back Rom =" matches
      // BACKROM. A line end or end of input before '=' is an error that ends the whole read.
      for (;;) {
        if (c == '=') break;
        if (c == '\r' || c == '\n') return Fail();
        if (c != ' ' && c != '\t') keyword += AsciiUpper(c);
        if (keyword.size() > kMaxKeywordLength) return Fail();
        if (!reader_.ReadChar(c)) return Fail();
      }
      // A line that starts with '=' has no keyword.
      if (keyword.empty()) return Fail();
      Log(" > %s", keyword.c_str());

      int index = 0;
      const Keyword* found = LookUp(keyword, index);
      // Unknown keywords, and numbered keywords with a bad index (which LookUp has already marked
      // as an error), skip only their own line. The count keeps rising past 32, but only the first
      // 32 names are kept.
      if (found == nullptr) {
        if (++status_.ignored_lines <= 32) status_.ignored_keywords.push_back(keyword);
        LogLine(" (previous line IGNORED)");
        if (!SkipLine()) return;
        continue;
      }

      // The value: leading blanks skipped, up to the line end, trailing blanks removed.
      do {
        if (!reader_.ReadChar(c)) return Fail();
      } while (c == ' ' || c == '\t');
      std::string value;
      bool at_end = false;
      // The value runs to the line end. at_end records that input ran out on the last value, so
      // the last line needs no newline of its own.
      for (;;) {
        if (c == '\r' || c == '\n') break;
        // A 401st character makes the read fail instead of being truncated.
        if (value.size() == kMaxValueLength) return Fail();
        value += c;
        if (!reader_.ReadChar(c)) {
          at_end = true;
          break;
        }
      }
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      Log("=%s", value.c_str());

      // Only Text keywords may be empty, for example "BackRom=" clears the back ROM name. An empty
      // switch or number ends the read.
      if (value.empty() && found->type != ValueType::Text) return Fail();
      // Apply returns false after a value error, which stops the read; lines before it keep their
      // effect.
      if (!Apply(*found, index, value)) return;
      LogLine();
      if (at_end) return;
    }
  }

  ConfigReadStatus Status() const { return status_; }
  const std::array<bool, kSlotCount>& PackageSlots() const { return package_slots_; }
  const std::array<std::string, kSlotCount>& PackageDirectories() const { return package_dirs_; }

 private:
  // General error: the read stops here, and ReadConfig later shows its generic message unless the
  // read was silent.
  void Fail() {
    status_.ok = false;
    LogLine();
  }

  // A value error with its own message: the read stops and no general message follows.
  void FailWithMessage(const std::string& message) {
    LogLine();
    if (!silent_) ShowModalMessage(message, MessageIcon::Warning);
    status_.ok = false;
    status_.report = false;
  }

  // Discards the rest of the line; false at the end of the input.
  bool SkipLine() {
    char c;
    do {
      if (!reader_.ReadChar(c)) return false;
    } while (c != '\r' && c != '\n');
    return true;
  }

  // The exact name first; otherwise a name followed by its number. An index out of range, or a
  // numbered keyword without its number, is an error that skips the line; a name that is not
  // in the table is skipped quietly.
  const Keyword* LookUp(const std::string& keyword, int& index) {
    index = 0;
    // The exact name is tried first so that names that end in a digit, like JOYSTICK1 or
    // EXPANSION1, are not split into a base name and an index. EXPROM and EXPROMACTIVE alone stand
    // for index 0, so "ExpRom=" and "ExpRom1=" set the same entry.
    if (const Keyword* exact = FindKeyword(keyword)) {
      if (exact->index_count == 0 || exact->id == kExpRom || exact->id == kExpRomActive) {
        return exact;
      }
      status_.ok = false;
      return nullptr;
    }
    // Scans back over trailing digits: "SLOT12" splits into "SLOT" and 12, which is past the 8
    // slots and so an error. "PAKDIR0" gives number 0 and is skipped as unknown.
    std::size_t digits_start = keyword.size();
    while (digits_start > 0 && keyword[digits_start - 1] >= '0' && keyword[digits_start - 1] <= '9') {
      --digits_start;
    }
    if (digits_start == keyword.size()) return nullptr;
    const uint64_t number = SaturatingNumber(keyword.substr(digits_start));
    if (number < 1) return nullptr;
    const Keyword* base = FindKeyword(keyword.substr(0, digits_start));
    if (base == nullptr) return nullptr;
    // index_count 0 means the base takes no number, so any digit suffix lands here as an error,
    // for example "RAM1".
    if (number - 1 >= static_cast<uint64_t>(base->index_count)) {
      status_.ok = false;
      return nullptr;
    }
    index = static_cast<int>(number - 1);
    return base;
  }

  // Longest value allowed for a Text keyword. Device names take 9 characters, SER 7, and other
  // texts 259.
  static std::size_t TextLimit(KeywordId id, const std::string& upper_value) {
    switch (id) {
      case kFloppyName:
      case kHardDiskName:
      case kRamDiskName:
      case kParPortName:
        return 9;
      case kSer:
        return 7;
      default:
        // Values with one of these four-character prefixes get four more characters, 263 against
        // 259.
        for (const char* prefix : {"QXL:", "PAK:", "MDV:", "IMG:"}) {
          if (upper_value.starts_with(prefix)) return 263;
        }
        return 259;
    }
  }

  // Converts and stores one value. False when the read must stop.
  bool Apply(const Keyword& keyword, int index, const std::string& value) {
    CConfig& c = config_;
    const std::string upper = AsciiUpper(value);
    uint64_t number = 0;
    bool on = false;
    switch (keyword.type) {
      case ValueType::Size: {
        // Size values take a K or M suffix, and plain digits count as bytes. The suffix is checked
        // on the upper-cased text, so "640k" works too.
        std::string digits = upper;
        uint64_t multiplier = 1;
        if (!digits.empty() && digits.back() == 'K') {
          multiplier = 1024;
          digits.pop_back();
        } else if (!digits.empty() && digits.back() == 'M') {
          multiplier = 1048576;
          digits.pop_back();
        }
        if (!IsDigits(digits)) return NonDigit(keyword);
        // Kilobytes rounded to the nearest.
        number = (SaturatingNumber(digits) * multiplier + 512) / 1024;
        break;
      }
      case ValueType::Number:
        if (!IsDigits(value)) return NonDigit(keyword);
        number = SaturatingNumber(value);
        break;
      case ValueType::Switch:
        // Matching uses the upper-cased value, so "yes", "On" and "OFF" are all accepted. Anything
        // else stops the read with its own message.
        if (upper == "YES" || upper == "ON") {
          on = true;
        } else if (upper == "NO" || upper == "OFF") {
          on = false;
        } else {
          FailWithMessage(
              Format("Keyword %s requires a Yes/No or On/Off type of switch.", keyword.name));
          return false;
        }
        break;
      case ValueType::Text:
        // The limit is checked on the raw value after trailing blanks are removed. A longer value
        // stops the read instead of being shortened.
        if (value.size() > TextLimit(keyword.id, upper)) {
          FailWithMessage(Format("String following keyword %s is too long.", keyword.name));
          return false;
        }
        break;
    }

    switch (keyword.id) {
      case kMachine: c.Machine = upper == "OPD"; break;
      case kRam: c.Ram = ClampToUint32(number); break;
      case kMainRom: c.MainRom.Name = value; break;
      case kBackRom: c.BackRom.Name = value; break;
      case kBackRomActive: c.BackRom.Active = on; break;
      case kExpRom: c.ExpRom[index].Name = value; break;
      case kExpRomActive: c.ExpRom[index].Active = on; break;
      case kOpdMainRom: c.OPD_MainRom[index].Name = value; break;
      case kOpdPackRomActive: c.OPD_PackRomActive = on; break;
      case kOpdPackRom: c.OPD_PackRom[index].Name = value; break;
      case kOpdCapsuleRom: c.OPD_CapsuleRom[index].Name = value; break;
      case kOpdCapsuleRomActive: c.OPD_CapsuleRom[index].Active = on; break;
      case kUseFloppyName: c.UseFloppyName = on; break;
      case kFloppyName: c.FloppyName = value; break;
      case kUseHardDiskName: c.UseHardDiskName = on; break;
      case kHardDiskName: c.HardDiskName = value; break;
      case kHasRamDisk: c.HasRamDisk = on; break;
      case kRamDiskName: c.RamDiskName = value; break;
      case kFastStartup: c.FastStartup = on; break;
      case kAutoStartSession: c.AutoStartSession = on; break;
      case kSound: c.Sound = on; break;
      case kMdvSound: c.MdvSound = on; break;
      case kHasParPort: c.HasParPort = on; break;
      case kParPortName: c.ParPortName = value; break;
      case kSer:
        // A package reaching for a host serial port needs the user's consent.
        if (upper.starts_with("COM") && !PackageMayUse("SER" + std::to_string(index + 1) + "=" + value)) {
          break;
        }
        ApplySerial(index, upper);
        break;
      case kSlot: ApplySlot(index, value, upper); break;
      case kSpeed:
        // AUTO forces Speed to 0. Any other text clears SpeedAuto, and text that is not FULL, QL
        // or GOLDCARD leaves the old Speed as it was.
        if (upper == "AUTO") {
          c.SpeedAuto = true;
          c.Speed = 0;
        } else {
          c.SpeedAuto = false;
          if (upper == "FULL") c.Speed = 0;
          if (upper == "QL") c.Speed = 1;
          if (upper == "GOLDCARD") c.Speed = 2;
        }
        break;
      case kAcceleratedGraphics:
        c.AcceleratedGraphics = on;
        MachineFlags.AcceleratedGraphicsActive = on;
        break;
      case kMixedModeDisplay: c.MixedModeDisplay = on; break;
      case kSubdirs: c.Subdirs = on; break;
      case kFirstKey:
        // Only F1 to F4 give a key number, for example "f3" gives 3; any other text gives 0.
        c.FirstKey = upper.size() == 2 && upper[0] == 'F' && upper[1] >= '1' && upper[1] <= '4'
                         ? static_cast<uint32_t>(upper[1] - '0')
                         : 0;
        break;
      case kDisplayMode:
        // Unknown text falls back to 0, as does "Window", the value WriteConfig writes for 0.
        c.DisplayMode = upper == "640X480" ? 1 : upper == "1024X768" ? 2 : 0;
        break;
      case kJoystick1: c.Joystick1 = upper != "NONE"; break;
      case kInvertJoystick1: c.InvertJoystick1 = on; break;
      case kJoystick2: c.Joystick2 = upper != "NONE"; break;
      case kInvertJoystick2: c.InvertJoystick2 = on; break;
      case kJoystickSensitivity:
        c.JoystickSensitivity = static_cast<int32_t>(
            std::min<uint64_t>(number, std::numeric_limits<int32_t>::max()));
        break;
      case kTcp:
        if (on && !PackageMayUse("TCP=" + value)) break;
        c.TCP = on;
        break;
      case kVideoCard:
        // Unknown values leave VideoCard unchanged; only these two names change it.
        if (upper == "AURORA") c.VideoCard = 2;
        if (upper == "Q60") c.VideoCard = 1;
        break;
      case kPakDir: package_dirs_[index] = value; break;
      case kUpscalingOverride: c.UpscalingOverride = upper == "VECTOR" ? 1 : 0; break;
      case kSampledSound: c.SampledSound = on; break;
      case kMdvImageDriver: c.MdvImageDriver = upper == "QDOS"; break;
      case kUseMdvName: c.UseMdvName = on; break;
      case kExpansion1:
        if (upper == "QSOUND") c.Expansion1 = 1;
        break;
      case kKeywordCount: break;
    }
    return true;
  }

  bool NonDigit(const Keyword& keyword) {
    FailWithMessage(Format("Non digit character in numeric value (at %s keyword).", keyword.name));
    return false;
  }

  void ApplySerial(int index, const std::string& upper) {
    CConfig& c = config_;
    // SerType: 0 none, 1 host port, 2 printer. For a host port, COM1 to COM4 are stored as ports 0
    // to 3.
    if (upper == "NONE") {
      c.SerType[index] = 0;
    } else if (upper == "PRINTER") {
      c.SerType[index] = 2;
    } else if (upper.size() == 4 && upper.starts_with("COM") && upper[3] >= '1' &&
               upper[3] <= '4') {
      c.SerType[index] = 1;
      c.SerPort[index] = static_cast<uint32_t>(upper[3] - '1');
    } else {
      c.SerType[index] = 0;
      c.SerPort[index] = 4;  // no port
    }
  }

  // An empty slot line changes nothing, so "Slot2=" leaves the slot as it was.
  void ApplySlot(int index, const std::string& value, const std::string& upper) {
    if (value.empty()) return;
    const int slot = index + 1;
    std::string line = value;
    const bool package = upper.starts_with("PAK:");
    // "PAK:" on its own names the package being read, so "PAK:" becomes "PAK:" followed by the
    // archive path.
    if (package && value.size() == 4) line = value.substr(0, 4) + archive_path_;
    // A package may attach itself and empty slots on its own; anything else on the host
    // needs the user's consent.
    const bool itself = package && line.substr(4) == archive_path_;
    // "Empty" and the package itself need no consent. Any other slot line from a package asks
    // first, and a refusal leaves the slot unchanged.
    if (!itself && upper != "EMPTY" && !PackageMayUse("Slot" + std::to_string(slot) + "=" + line)) {
      return;
    }
    config_.SlotLines[index] = line;
    if (package) package_slots_[index] = true;
    // The host receives the value as written, not the expanded line, together with the archive
    // path.
    Host().ApplySlot(slot, value, archive_path_);
  }

  // Settings read from a package that reach beyond it (host folders and files, devices,
  // the network) are applied only when the user allows them.
  bool PackageMayUse(const std::string& request) {
    // An empty archive path means the settings came from the user's own file or text, so nothing
    // is asked.
    if (archive_path_.empty()) return true;
    if (Host().ConfirmPackageAccess(request)) return true;
    Log(" (refused for a package)");
    return false;
  }

  IConfigHost& Host() {
    static IConfigHost no_host;
    // With no host set, a default-constructed IConfigHost shared by all parsers stands in for it.
    return config_.host_ != nullptr ? *config_.host_ : no_host;
  }

  CConfig& config_;
  IReadableArchive& reader_;
  bool silent_;
  std::string archive_path_;
  ConfigReadStatus status_;
  std::array<bool, kSlotCount> package_slots_{};
  std::array<std::string, kSlotCount> package_dirs_;
};

// ---- Readers ----------------------------------------------------------------------------------

bool CStringReader::ReadChar(char& c) {
  // Hands out the text in memory one character at a time; false once it is used up.
  if (position_ >= text_.size()) return false;
  c = text_[position_++];
  return true;
}

CFileReader::~CFileReader() {
  if (fd_ >= 0) ::close(fd_);
}

// Reopening closes the previous file and empties the buffer. An error returns LastHostError(), a
// directory returns kErrIsDirectory, and in both cases the reader is left closed.
int32_t CFileReader::Open(const std::string& path) {
  if (fd_ >= 0) ::close(fd_);
  fill_ = position_ = 0;
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return LastHostError();
  struct stat info;
  // open can succeed on a directory, so fstat turns that case into an error here instead of
  // letting the first read fail.
  if (::fstat(fd_, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    return kErrIsDirectory;
  }
  return 0;
}

bool CFileReader::ReadChar(char& c) {
  // Reads in blocks of the buffer's size and refills it only when it is used up. A signal
  // interrupting read() retries it.
  if (position_ >= fill_) {
    if (fd_ < 0) return false;
    ssize_t got;
    do {
      got = ::read(fd_, buffer_, sizeof buffer_);
    } while (got < 0 && errno == EINTR);
    // Read errors look the same as the end of the file: the parser just sees the input stop.
    if (got <= 0) return false;
    fill_ = static_cast<std::size_t>(got);
    position_ = 0;
  }
  c = buffer_[position_++];
  return true;
}

// ---- The record -------------------------------------------------------------------------------

CConfig::CConfig() { ResetFields(); }

void CConfig::SetHost(IConfigHost* host) { host_ = host; }

// Fills every field with its built-in value without touching the host; the constructor uses this,
// and SetDefaults uses it after stopping emulation.
void CConfig::ResetFields() {
  Ram = 128;
  FloppyName = "FLP";
  HardDiskName = "WIN";
  RamDiskName = "RAM";
  ParPortName = "PAR";
  UseMdvName = true;
  UseFloppyName = true;
  UseHardDiskName = true;
  HasRamDisk = true;
  HasParPort = true;
  TCP = false;
  MainRom.Set("QL ROMs\\QL_ROM_JS", true);
  BackRom.Set("QL ROMs\\TK2_rom", true);
  ExpRom[0].Set("QL ROMs\\qsound_131_rom", false);
  for (int i = 1; i < 4; ++i) ExpRom[i].Set("", false);
  for (RomEntry& entry : OPD_MainRom) entry.Set("", true);
  for (RomEntry& entry : OPD_PackRom) entry.Set("", true);
  for (RomEntry& entry : OPD_CapsuleRom) entry.Set("", false);
  FastStartup = true;
  AutoStartSession = true;
  ExpRomsEnabled = false;
  Sound = true;
  MdvSound = false;
  Joystick1 = false;
  Joystick2 = false;
  InvertJoystick1 = false;
  InvertJoystick2 = false;
  JoystickSensitivity = 88;
  SerPort = {0, 1, 2, 3};
  SerType = {2, 2, 0, 0};
  AcceleratedGraphics = true;
  Speed = 1;
  FirstKey = 0;
  DisplayMode = 0;
  VideoCard = 0;
  UpscalingOverride = 1;
  Expansion1 = 0;
  Subdirs = true;
  SampledSound = true;
  MixedModeDisplay = false;
  MdvImageDriver = false;
  Machine = false;
  OPD_PackRomActive = false;
  SpeedAuto = false;
  Modified = false;
}

// A host that is set stops the running emulation before the fields change under it.
void CConfig::SetDefaults() {
  if (host_ != nullptr) host_->StopEmulation();
  ResetFields();
}

// Forces the fields into range after a read. Some fields go back to their default and others are
// clamped to their limit.
void CConfig::Normalize() {
  if (VideoCard >= 3) VideoCard = 0;
  if (UpscalingOverride >= 2) UpscalingOverride = 0;
  if (Expansion1 >= 2) Expansion1 = 0;

  // Ram rounds up to the next allowed size: 1000 becomes 1920, 128 stays 128, and anything over
  // 16256 becomes 16256.
  uint32_t rounded = kRamSizes[std::size(kRamSizes) - 1];
  for (uint32_t size : kRamSizes) {
    if (Ram <= size) {
      rounded = size;
      break;
    }
  }
  Ram = rounded;

  const bool video_cap = VideoCard == 1 || VideoCard == 2;
  // Video cards cap the RAM: a value of 1 caps it at 8064 K and a value of 2 at 3968 K.
  if (VideoCard == 1) Ram = std::min<uint32_t>(Ram, 8064);
  if (VideoCard == 2) Ram = std::min<uint32_t>(Ram, 3968);

  // The expansion ROM area lies above 640 KB: active expansion ROMs limit the RAM.
  if (video_cap || Ram > 640) ExpRomsEnabled = false;
  if (std::any_of(ExpRom.begin(), ExpRom.end(), [](const RomEntry& e) { return e.Active; })) {
    ExpRomsEnabled = true;
    Ram = std::min<uint32_t>(Ram, 640);
  }

  // The device names are cut to 9 characters; the parser already limits them, but fields set
  // directly are cut here too.
  for (std::string* name : {&FloppyName, &HardDiskName, &RamDiskName, &ParPortName}) {
    if (name->size() > 9) name->resize(9);
  }
  for (uint32_t& port : SerPort) port = std::min<uint32_t>(port, 4);
  // Auto speed always stores Speed 0. A fixed speed above 2 becomes 2, the largest that
  // WriteConfig names.
  if (SpeedAuto) {
    Speed = 0;
  } else if (Speed > 2) {
    Speed = 2;
  }
  FirstKey = std::min<uint32_t>(FirstKey, 4);
  DisplayMode = std::min<uint32_t>(DisplayMode, 2);
  if (!UseMdvName) MdvImageDriver = false;
  JoystickSensitivity = std::clamp<int32_t>(JoystickSensitivity, 0, 100);
}

void CConfig::ReadConfig(IReadableArchive& reader, const char* archive_path, bool silent) {
  // SetDefaults stops the emulation first if a host is set.
  SetDefaults();
  // A file must state these to have them: window display, no key, no automatic start.
  DisplayMode = 0;
  FirstKey = 0;
  AutoStartSession = false;

  CConfigParser parser(*this, reader, archive_path, silent);
  parser.ParseLines();
  // The status is kept in last_read_ before Normalize. The ROM lookups below read the record as
  // Normalize leaves it.
  last_read_ = parser.Status();

  Normalize();

  const auto& package_slots = parser.PackageSlots();
  if (std::any_of(package_slots.begin(), package_slots.end(), [](bool b) { return b; })) {
    // ROMs named "SLOTn:member" come out of the package in slot n.
    auto resolve = [&](RomEntry& entry) {
      const std::string upper = AsciiUpper(entry.Name);
      // Only active entries named "SLOTn:" followed by something, with n from 1 to 8, are looked
      // for. "Slot2:js.rom" has more than six characters, so slot 2 is asked for the member
      // "js.rom".
      if (!entry.Active || entry.Name.size() <= 6 || !upper.starts_with("SLOT") ||
          upper[4] < '1' || upper[4] > '8' || upper[5] != ':') {
        return;
      }
      // upper[4] is between '1' and '8' here, so slot - 1 indexes the 8 entries of package_slots.
      const int slot = upper[4] - '0';
      if (!package_slots[slot - 1] || host_ == nullptr) return;
      std::vector<uint8_t> data;
      if (host_->TakePackageMember(slot, entry.Name.substr(6), data)) {
        entry.Data = std::move(data);
        LogLine("Found ROM in QLPAK");
      }
    };
    resolve(MainRom);
    resolve(BackRom);
    for (RomEntry& entry : ExpRom) resolve(entry);
    // OPD ROM lists are only searched when MACHINE=OPD was read.
    if (Machine) {
      for (RomEntry& entry : OPD_MainRom) resolve(entry);
      for (RomEntry& entry : OPD_PackRom) resolve(entry);
      for (RomEntry& entry : OPD_CapsuleRom) resolve(entry);
    }
    if (host_ != nullptr) {
      for (int i = 0; i < kSlotCount; ++i) {
        if (!package_slots[i]) continue;
        const std::string& directory = parser.PackageDirectories()[i];
        // Each slot a package attached is finished with its PakDir value, or an empty directory if
        // none was given.
        const PackageMediumName names = PackageMediumNameFromDirectory(directory);
        host_->FinishPackageSlot(i + 1, directory, names.name, names.medium_name);
      }
    }
  }

  // Errors that already showed their own message have cleared report, so the generic message only
  // follows unexplained failures.
  if (!last_read_.ok && last_read_.report && !silent) {
    ShowModalMessage("Error parsing configuration file.", MessageIcon::Warning);
  }
}

void CConfig::LoadPackageSettings(const std::string& text, const std::string& archive_path) {
  LogLine("Load settings (pak=%s)", archive_path.c_str());
  CStringReader reader(text);
  ReadConfig(reader, archive_path.c_str(), false);
  if (host_ != nullptr) host_->ConfigLoaded();
}

// Unlike ReadConfig, this applies the text on top of the current settings without resetting them.
// It resolves no package ROMs and shows no generic error message; the caller gets the status
// instead.
ConfigReadStatus CConfig::ApplySettings(const std::string& text, bool silent) {
  CStringReader reader(text);
  CConfigParser parser(*this, reader, nullptr, silent);
  parser.ParseLines();
  last_read_ = parser.Status();
  Normalize();
  return last_read_;
}

void CConfig::LoadDefaultConfig() {
  SetDefaults();
  CFileReader reader;
  // A missing or unreadable default file leaves the plain defaults. The read is silent, so its
  // errors show no message, but the host is told in both cases.
  if (reader.Open(kDefaultConfigFile) == 0) {
    LogLine("Loading default.tcf");
    ReadConfig(reader, nullptr, true);
  }
  if (host_ != nullptr) host_->ConfigLoaded();
}

int32_t CConfig::LoadConfigFile(const std::string& path) {
  CFileReader reader;
  if (const int32_t error = reader.Open(path); error != 0) return error;
  ReadConfig(reader, nullptr, false);
  if (host_ != nullptr) host_->ConfigLoaded();
  return 0;
}

void CConfig::SetSpeed(uint32_t speed) {
  Speed = speed;
  Modified = true;
  if (host_ != nullptr) host_->SpeedChanged(speed);
}

// ---- Writing ----------------------------------------------------------------------------------

void CConfig::WriteConfig(IWritableArchive& writer) {
  std::string text;
  auto put = [&text](const char* piece) { text += piece; };
  auto put_string = [&text](const std::string& piece) { text += piece; };
  auto yes_no = [](bool b) { return b ? "Yes" : "No"; };
  auto on_off = [](bool b) { return b ? "On" : "Off"; };
  char number[32];

  // Lines are joined with CR LF and the text has no line end after its last line. Each line uses a
  // name that the parser accepts back.
  put(Machine ? "Machine=OPD" : "Machine=QL");
  std::snprintf(number, sizeof number, "\r\nRam=%uK", Ram);
  put(number);
  put("\r\nMainRom="), put_string(MainRom.Name);
  put("\r\nBackRom="), put_string(BackRom.Name);
  put("\r\nBackRomActive="), put(yes_no(BackRom.Active));
  put("\r\nExpRom="), put_string(ExpRom[0].Name);
  // An active expansion ROM is written as active only while ExpRomsEnabled holds, as Normalize
  // leaves it.
  put("\r\nExpRomActive="), put(yes_no(ExpRom[0].Active && ExpRomsEnabled));
  put("\r\nExpRom2="), put_string(ExpRom[1].Name);
  put("\r\nExpRomActive2="), put(yes_no(ExpRom[1].Active && ExpRomsEnabled));
  put("\r\nUseFloppyName="), put(yes_no(UseFloppyName));
  put("\r\nFloppyName="), put_string(FloppyName);
  put("\r\nUseHardDiskName="), put(yes_no(UseHardDiskName));
  put("\r\nHardDiskName="), put_string(HardDiskName);
  put("\r\nHasRamDisk="), put(yes_no(HasRamDisk));
  put("\r\nRamDiskName="), put_string(RamDiskName);
  put("\r\nHasParPort="), put(yes_no(HasParPort));
  put("\r\nParPortName="), put_string(ParPortName);
  put("\r\nTCP="), put(on_off(TCP));
  put("\r\nMdvImageDriver="), put(MdvImageDriver ? "QDOS" : "Emulator");
  put("\r\nSubdirs="), put(on_off(Subdirs));
  put("\r\nSpeed=");
  put(SpeedAuto ? "Auto" : Speed == 0 ? "Full" : Speed == 1 ? "QL" : "GoldCard");
  put("\r\nFastStartup="), put(yes_no(FastStartup));
  put("\r\nAutoStartSession="), put(yes_no(AutoStartSession));
  put("\r\nFirstKey=");
  if (FirstKey == 0) {
    put("None");
  } else {
    std::snprintf(number, sizeof number, "F%c", static_cast<char>('0' + FirstKey));
    put(number);
  }
  put("\r\nDisplayMode=");
  put(DisplayMode == 0 ? "Window" : DisplayMode == 1 ? "640x480" : "1024x768");
  put("\r\nAcceleratedGraphics="), put(yes_no(AcceleratedGraphics));
  put("\r\nMixedModeDisplay="), put(yes_no(MixedModeDisplay));
  put("\r\nSound="), put(on_off(Sound));
  put("\r\nMdvSound="), put(on_off(MdvSound));
  put("\r\nSampledSound="), put(on_off(SampledSound));
  put("\r\nJoystick1="), put(Joystick1 ? "Default" : "None");
  if (Joystick2) put("\r\nJoystick2=Default");
  if (InvertJoystick1) put("\r\nInvertJoystick1=Yes");
  if (InvertJoystick2) put("\r\nInvertJoystick2=Yes");
  std::snprintf(number, sizeof number, "\r\nJoystickSensitivity=%d", JoystickSensitivity);
  put(number);
  if (VideoCard == 2) put("\r\nVideoCard=Aurora");
  if (VideoCard == 1) put("\r\nVideoCard=Q60");
  if (Expansion1 == 1) put("\r\nExpansion1=QSound");
  for (int i = 0; i < 4; ++i) {
    std::snprintf(number, sizeof number, "\r\nSER%c=", static_cast<char>('1' + i));
    put(number);
    if (SerType[i] == 1) {
      std::snprintf(number, sizeof number, "COM%c", static_cast<char>('1' + SerPort[i]));
      put(number);
    } else {
      put(SerType[i] == 2 ? "Printer" : "None");
    }
  }
  for (int i = 0; i < kSlotCount; ++i) {
    std::snprintf(number, sizeof number, "\r\nSlot%c=", static_cast<char>('1' + i));
    put(number);
    std::optional<std::string> description;
    // A host's description of the slot comes first. Without a host, or when it returns nothing,
    // the stored slot line is used.
    if (host_ != nullptr) description = host_->DescribeSlot(i + 1);
    if (!description) {
      // No drive layer: what the slot lines said.
      const std::string upper = AsciiUpper(SlotLines[i]);
      // "Empty" in any case and an empty line both come out as "Empty". DISK_A and DISK_B are
      // written in upper case, and anything else keeps its original spelling.
      description = upper == "EMPTY"                        ? std::string()
                    : upper == "DISK_A" || upper == "DISK_B" ? upper
                                                             : SlotLines[i];
    }
    put_string(description->empty() ? std::string("Empty") : *description);
  }
  // Writes a numbered line, for example i = 2 and name "OPD_MainRom" give "OPD_MainRom3=file".
  auto put_rom = [&](const char* name, int i, const std::string& file) {
    put("\r\n"), put(name);
    std::snprintf(number, sizeof number, "%c=", static_cast<char>('1' + i));
    put(number), put_string(file);
  };
  for (int i = 0; i < 4; ++i) {
    if (OPD_MainRom[i].Used()) put_rom("OPD_MainRom", i, OPD_MainRom[i].Name);
  }
  put("\r\nOPD_PackRomActive="), put(yes_no(OPD_PackRomActive));
  for (int i = 0; i < 5; ++i) {
    if (OPD_PackRom[i].Used()) put_rom("OPD_PackRom", i, OPD_PackRom[i].Name);
  }
  for (int i = 0; i < 4; ++i) {
    if (!OPD_CapsuleRom[i].Used()) continue;
    put_rom("OPD_CapsuleRom", i, OPD_CapsuleRom[i].Name);
    put_rom("OPD_CapsuleRomActive", i, yes_no(OPD_CapsuleRom[i].Active));
  }
  // Modified is cleared even when the writer is not a file; WriteConfigFile restores it if saving
  // fails.
  writer.WriteString(text.c_str());
  Modified = false;
}

int32_t CConfig::WriteConfigFile(const std::string& path) {
  // WriteConfig clears Modified, so the old value is kept here to be restored on every failure
  // below.
  const bool wasModified = Modified;
  CStringWriter writer;
  WriteConfig(writer);
  const std::string& text = writer.Text();

  // A link is replaced by writing the file it names, not by a file of our own in its place.
  std::string target = path;
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
      target = resolved;
      std::free(resolved);
    }
  }
  // Refuses to replace a directory. An existing file has its permission bits, read here, copied
  // onto the new file.
  const bool exists = ::stat(target.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) {
    Modified = wasModified;
    return kErrIsDirectory;
  }

  // Common failure path: closes and deletes the temporary file if there is one, restores Modified,
  // and passes on the error.
  auto fail = [&](int32_t error, int fd, const std::string& temp) {
    if (fd >= 0) ::close(fd);
    if (!temp.empty()) ::unlink(temp.c_str());
    Modified = wasModified;
    return error;
  };
  std::string temp;
  int fd = -1;
  // Temporary names are target.new-pid-attempt. O_EXCL never reuses an existing file, and after
  // 101 names that already exist the save gives up with the error.
  for (unsigned attempt = 0; fd < 0; ++attempt) {
    temp = target + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt >= 100)) return fail(LastHostError(), -1, std::string());
  }
  // Only the permission bits are copied; a new file gets 0666 minus the process umask.
  if (exists) ::fchmod(fd, info.st_mode & 07777);
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    // A write that makes no progress without an error is reported as kHostDiskFull.
    if (wrote <= 0) return fail(wrote < 0 ? LastHostError() : kHostDiskFull, fd, temp);
    done += static_cast<std::size_t>(wrote);
  }
  // The data reaches the disk before the rename, so after a crash the target holds either the old
  // text or the complete new text.
  if (::fsync(fd) != 0) return fail(LastHostError(), fd, temp);
  if (::close(fd) != 0) return fail(LastHostError(), -1, temp);
  // rename replaces the target in one step, and the temporary file is deleted if this fails.
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(LastHostError(), -1, temp);
  return 0;
}

PackageMediumName PackageMediumNameFromDirectory(const std::string& directory) {
  PackageMediumName names;
  // Takes the last path component: "games/Chess" gives "Chess". With no slash, or with a slash at
  // the very end, the whole directory text is used.
  const std::size_t slash = directory.rfind('/');
  names.name = slash == std::string::npos || slash + 1 == directory.size()
                   ? directory
                   : directory.substr(slash + 1);
  if (names.name.size() > 255) names.name.resize(255);
  // The medium name is exactly 10 characters: cut down or filled with spaces, so "Chess" becomes
  // "Chess" followed by five spaces.
  names.medium_name = names.name.substr(0, 10);
  names.medium_name.resize(10, ' ');
  return names;
}

}  // namespace tarvel

#include "machine/smsq/smsq_image.h"

#include <cstring>
#include <optional>

namespace tarvel {

namespace {

constexpr uint32_t kTrailerMark = 0x58546363;  // "XTcc"
constexpr uint32_t kModuleHeaderBytes = 0x20;
constexpr uint32_t kNameOffsetField = 0x16;
// A chain longer than this is not an image of ours (every module takes at least a header).
constexpr int kMaximumModules = 4096;

constexpr uint16_t kNop = 0x4E71;
constexpr uint16_t kBraW = 0x6000;
constexpr uint16_t kLeaAbsLongA7 = 0x4FF9;
constexpr uint32_t kSmsqStack = 0x00028480;
constexpr uint32_t kAndiSrSupervisorOff = 0x027CDFFF;
constexpr uint32_t kInterruptRegister = 0x00018021;
constexpr uint16_t kDbfD1 = 0x51C9;
constexpr uint32_t kFloppyNotThere = 0x70F04E75;   // MOVEQ #-16,D0; RTS
constexpr uint32_t kFloppyStartDone = 0x70004E75;  // MOVEQ #0,D0; RTS
constexpr uint32_t kLoadVectorA2 = 0x34780110;     // MOVEA.W $110,A2
constexpr uint16_t kJsrA2 = 0x4E92;
constexpr uint32_t kCmpiKeyRange = 0x0C410236;     // CMPI.W #$236,D1
constexpr uint32_t kMoveKeyTable = 0x12301000;     // MOVE.B (A0,D1.W),D1
constexpr uint16_t kKeyboardHostCall = 0xADC8;
constexpr uint16_t kResetHostCall = 0xADCF;

// The image's bytes up to its end; every read and write is bounded by it (offsets in 64 bits,
// so that no sum of two 32-bit values wraps).
class Image {
 public:
  Image(std::span<uint8_t> bytes, uint64_t end) : bytes_(bytes), end_(end) {}
  uint64_t End() const { return end_; }
  bool Holds(uint64_t at, uint64_t length) const { return at <= end_ && length <= end_ - at; }
  std::optional<uint16_t> Word(uint64_t at) const {
    if (!Holds(at, 2)) return std::nullopt;
    return static_cast<uint16_t>((bytes_[at] << 8) | bytes_[at + 1]);
  }
  std::optional<uint32_t> Long(uint64_t at) const {
    if (!Holds(at, 4)) return std::nullopt;
    return (uint32_t{bytes_[at]} << 24) | (uint32_t{bytes_[at + 1]} << 16) | (uint32_t{bytes_[at + 2]} << 8) |
           bytes_[at + 3];
  }
  bool IsLong(uint64_t at, uint32_t value) const { return Long(at) == value; }
  bool IsWord(uint64_t at, uint16_t value) const { return Word(at) == value; }
  bool PutWord(uint64_t at, uint16_t value) {
    if (!Holds(at, 2)) return false;
    bytes_[at] = static_cast<uint8_t>(value >> 8);
    bytes_[at + 1] = static_cast<uint8_t>(value);
    return true;
  }
  bool PutLong(uint64_t at, uint32_t value) {
    if (!Holds(at, 4)) return false;
    PutWord(at, static_cast<uint16_t>(value >> 16));
    PutWord(at + 2, static_cast<uint16_t>(value));
    return true;
  }
  // The first of `positions` even steps from `from` where `match` holds, below `limit`.
  template <typename Match>
  std::optional<uint64_t> Find(uint64_t from, uint64_t positions, uint64_t limit, Match match) const {
    for (uint64_t i = 0; i < positions; ++i) {
      const uint64_t at = from + 2 * i;
      if (at >= limit || at >= end_) break;
      if (match(at)) return at;
    }
    return std::nullopt;
  }
  // Follows a BRA.W at `at`: its target, or nothing when it leaves the image.
  std::optional<uint64_t> BranchTarget(uint64_t at) const {
    const std::optional<uint16_t> displacement = Word(at + 2);
    if (!displacement) return std::nullopt;
    const int64_t target = static_cast<int64_t>(at + 2) + static_cast<int16_t>(*displacement);
    if (target < 0 || static_cast<uint64_t>(target) >= end_) return std::nullopt;
    return static_cast<uint64_t>(target);
  }
  const uint8_t* At(uint64_t at) const { return bytes_.data() + at; }

 private:
  std::span<uint8_t> bytes_;
  uint64_t end_;
};

struct Module {
  uint64_t header = 0;
  uint64_t code = 0;      // header + header length
  uint64_t codeLength = 0;
  uint64_t next = 0;      // code + code length
  uint64_t name = 0;      // the name's length word
  std::string nameText;
  std::string version;
};

// Reads the module header at m; nothing when any part of it lies outside the image or the
// next module would not follow it.
std::optional<Module> ReadModule(const Image& image, uint64_t m) {
  if (!image.Holds(m, kModuleHeaderBytes)) return std::nullopt;
  Module module;
  module.header = m;
  module.code = m + *image.Long(m);
  module.codeLength = *image.Long(m + 4);
  module.next = module.code + module.codeLength;
  module.name = m + kNameOffsetField + *image.Word(m + kNameOffsetField);
  const std::optional<uint16_t> length = image.Word(module.name);
  if (!length || *length >= 256 || !image.Holds(module.name + 2, *length)) return std::nullopt;
  module.nameText.assign(reinterpret_cast<const char*>(image.At(module.name + 2)), *length);
  const uint64_t version = (module.name + 2 + *length + 1) & ~uint64_t{1};
  if (!image.Holds(version, 4)) return std::nullopt;
  module.version.assign(reinterpret_cast<const char*>(image.At(version)), 4);
  // The next header's first long must fit, and the chain only ever moves on.
  if (module.next <= m || !image.Holds(module.next, 4)) return std::nullopt;
  return module;
}

using Log = std::function<void(const std::string&)>;

// The Gold Card's start-up delay: a loop on the ZX8302's interrupt register closed by DBF D1
// somewhere in the first module. Its words become NOPs.
void PatchGoldCardDelay(Image& image, const Module& first, SmsqImageResult& result, const Log& log) {
  const uint64_t limit = first.next >= 10 ? first.next - 10 : 0;
  const std::optional<uint64_t> found = image.Find(0, limit / 2 + 1, limit, [&](uint64_t at) {
    return image.IsLong(at, kInterruptRegister) && image.IsWord(at + 4, kDbfD1);
  });
  if (!found) return;
  const std::optional<uint16_t> displacement = image.Word(*found + 6);
  if (!displacement) return;
  const int16_t back = static_cast<int16_t>(*displacement);
  const int64_t start = static_cast<int64_t>(*found + 6) + back;
  if (back >= 0 || (back & 1) != 0 || start < 0) return;
  for (uint64_t at = static_cast<uint64_t>(start); at <= *found + 6; at += 2) image.PutWord(at, kNop);
  result.gcInitLoop = start;
  log("GCInit OK");
}

// The reset hook: the module's code starts with LEA $28480,A7 and a BRA.W to the code that
// drops to user mode with ANDI.W #$DFFF,SR; that ANDI's first word becomes the host call.
bool PatchResetHook(Image& image, const Module& module, SmsqImageResult& result) {
  if (!image.IsWord(module.code, kLeaAbsLongA7) || !image.IsLong(module.code + 2, kSmsqStack)) return false;
  const std::optional<uint64_t> branch =
      image.Find(module.code + 6, 20, image.End(), [&](uint64_t at) { return image.IsWord(at, kBraW); });
  if (!branch) return false;
  const std::optional<uint64_t> target = image.BranchTarget(*branch);
  if (!target) return false;
  const std::optional<uint64_t> andi =
      image.Find(*target, 200, image.End(), [&](uint64_t at) { return image.IsLong(at, kAndiSrSupervisorOff); });
  if (!andi) return false;
  image.PutWord(*andi, kResetHostCall);
  result.resetHook = static_cast<int64_t>(*andi);
  return true;
}

// SMSQ's own floppy driver: its hardware routines answer -16 at once, and its start-up call
// through the vector at 0x110 returns 0.
void PatchFloppyDriver(Image& image, const Module& module, SmsqImageResult& result, const Log& log) {
  const uint64_t moduleEnd = module.next;
  const std::optional<uint64_t> text = image.Find(module.name, 500, image.End(), [&](uint64_t at) {
    return image.Holds(at, 4) && std::memcmp(image.At(at), "FLP0", 4) == 0;
  });
  bool tableGood = text.has_value();
  uint64_t targets[16] = {};
  for (int i = 0; tableGood && i < 16; ++i) {
    const uint64_t at = *text + 12 + 2 * static_cast<uint64_t>(i);
    const std::optional<uint16_t> offset = image.Word(at);
    if (!offset) {
      tableGood = false;
      break;
    }
    const int64_t target = static_cast<int64_t>(at) + static_cast<int16_t>(*offset);
    if ((*offset & 1) != 0 || target < 0 || static_cast<uint64_t>(target) >= moduleEnd ||
        !image.Holds(static_cast<uint64_t>(target), 4)) {
      tableGood = false;
      break;
    }
    targets[i] = *offset != 0 ? static_cast<uint64_t>(target) : 0;
  }
  if (tableGood) {
    for (uint64_t target : targets) {
      if (target == 0) continue;
      image.PutLong(target, kFloppyNotThere);
      ++result.floppyRoutines;
    }
  } else {
    log("Error SMSQ flp2");
  }

  bool startPatched = false;
  if (image.IsWord(module.code, kBraW)) {
    if (const std::optional<uint64_t> target = image.BranchTarget(module.code)) {
      const std::optional<uint64_t> call = image.Find(*target, 100, image.End(), [&](uint64_t at) {
        return image.IsLong(at, kLoadVectorA2) && image.IsWord(at + 4, kJsrA2);
      });
      if (call && image.PutLong(*call + 6, kFloppyStartDone)) {
        result.floppyStart = static_cast<int64_t>(*call + 6);
        startPatched = true;
      }
    }
  }
  if (!startPatched) log("Error SMSQ flp1");
}

// The keyboard driver of the Gold Card drivers: its table look-up becomes the keyboard host
// call, which hands SMSQ the host's translation.
void PatchKeyboard(Image& image, const Module& module, SmsqImageResult& result, const Log& log) {
  const uint64_t limit = module.next >= 0x208 ? module.next - 0x208 : 0;
  const uint64_t from = module.name + 1000;
  const uint64_t positions = limit > from ? (limit - from) / 2 + 1 : 0;
  const std::optional<uint64_t> compare =
      image.Find(from, positions, limit, [&](uint64_t at) { return image.IsLong(at, kCmpiKeyRange); });
  if (!compare) {
    log("Error SMSQ driver2");
    return;
  }
  const std::optional<uint64_t> move =
      image.Find(*compare, 250, *compare + 500, [&](uint64_t at) { return image.IsLong(at, kMoveKeyTable); });
  if (!move) {
    log("Error SMSQ driver1");
    return;
  }
  image.PutWord(*move, kKeyboardHostCall);
  result.keyboardHook = static_cast<int64_t>(*move);
}

}  // namespace

SmsqImageResult PatchSmsqImage(std::span<uint8_t> bytes, const std::function<void(const std::string&)>& log) {
  SmsqImageResult result;
  uint64_t end = bytes.size();
  if (end >= 8 && Image(bytes, end).IsLong(end - 8, kTrailerMark)) end -= 8;
  Image image(bytes, end);
  if (end < 0x14) return result;
  uint64_t first = *image.Long(end - 0x14);
  const uint64_t relocation = *image.Long(end - 4);
  if (first >= end || relocation >= end) return result;
  if (relocation != 0) first += end - relocation;

  uint64_t m = first;
  for (int count = 0; count < kMaximumModules; ++count) {
    const std::optional<uint32_t> headerLength = image.Long(m);
    if (!headerLength) return result;
    if (*headerLength == 0) {
      result.recognised = result.modules >= kSmsqMinimumModules;
      return result;
    }
    const std::optional<Module> module = ReadModule(image, m);
    if (!module) return result;
    if (result.modules == 0) PatchGoldCardDelay(image, *module, result, log);
    if (module->nameText == "SMSQ") {
      result.version = module->version;
      log("SMSQ " + result.version);
      if (!PatchResetHook(image, *module, result)) log("Error SMSQ mod");
    }
    if (module->nameText.find("DV3") != std::string::npos && module->codeLength >= 2000) {
      PatchFloppyDriver(image, *module, result, log);
    }
    if (module->nameText == "SMSQ GOLD Drivers" && module->codeLength >= 2000) {
      PatchKeyboard(image, *module, result, log);
    }
    ++result.modules;
    m = module->next;
  }
  return result;
}

}  // namespace tarvel

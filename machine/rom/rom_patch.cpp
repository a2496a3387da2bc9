/*
 * Identifies a QL main ROM and overwrites chosen instruction words with host-call opcodes, working
 * only through bounded big-endian reads and writes on a byte image. RomPatcher::Run classifies the
 * image by size and header longs, runs CheckRomVectors, then applies the patch steps in a fixed
 * order. Every step locates its site with FindRomLong windows, sometimes confirmed by nearby words
 * or Crc16Umts, and writes through Patch, which appends each write to result_.sites in the order
 * it happens. The flags that earlier steps leave in result_ (initPatched, keyboardPatched,
 * genericInitPatch) decide whether the later steps run. PatchRom builds a patcher for one call and
 * returns its result.
 */
#include "machine/rom/rom_patch.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "support/byte_order.h"

namespace tarvel {

uint16_t PeekWord(std::span<const uint8_t> image, uint32_t offset) {
  // The offset is widened to 64 bits so that an offset near 2^32 cannot wrap and pass the check.
  if (uint64_t{offset} + 2 > image.size()) return 0;
  return LoadBig16(image.data() + offset);
}

uint32_t PeekLong(std::span<const uint8_t> image, uint32_t offset) {
  if (uint64_t{offset} + 4 > image.size()) return 0;
  return LoadBig32(image.data() + offset);
}

void PokeWord(std::span<uint8_t> image, uint32_t offset, uint16_t value) {
  if (uint64_t{offset} + 2 > image.size()) return;
  StoreBig16(image.data() + offset, value);
}

void PokeLong(std::span<uint8_t> image, uint32_t offset, uint32_t value) {
  if (uint64_t{offset} + 4 > image.size()) return;
  StoreBig32(image.data() + offset, value);
}

std::optional<uint32_t> FindRomLong(std::span<const uint8_t> image, uint32_t limit, uint32_t value,
                                    uint32_t start, uint32_t count) {
  // The search stops at whichever is smaller, limit or the image end. For example, start 1200 with
  // count 48 compares at 1200, 1202, ... 1294, and stops early once a long would cross the end.
  const uint64_t end = std::min<uint64_t>(limit, image.size());
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t position = uint64_t{start} + 2 * i;
    if (position + 4 > end) break;
    if (PeekLong(image, static_cast<uint32_t>(position)) == value) return static_cast<uint32_t>(position);
  }
  return std::nullopt;
}

// Works MSB-first: each byte is XORed into the high byte, then eight shifts follow, with the
// polynomial applied whenever the top bit was set.
uint16_t Crc16Umts(std::span<const uint8_t> bytes) {
  uint16_t crc = 0;
  for (uint8_t byte : bytes) {
    crc ^= static_cast<uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x8005) : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

// Linear search that returns the first site matching both offset and opcode, or nullptr.
const RomPatchSite* RomPatchResult::FindSite(uint32_t offset, uint16_t opcode) const {
  for (const RomPatchSite& site : sites)
    if (site.offset == offset && site.opcode == opcode) return &site;
  return nullptr;
}

bool RomPatchResult::Remembered(const RomPatchSite& site) const {
  if (site.opcode < HostCallRomRoutine(1) || site.opcode > HostCallRomRoutine(5)) return true;
  // Walks from the newest entry, so the last site written with this opcode decides; an opcode that
  // was never recorded gives false.
  for (auto it = sites.rbegin(); it != sites.rend(); ++it)
    if (it->opcode == site.opcode) return it->offset == site.offset;
  return false;
}

namespace {

void Emit(const RomLogSink& log, const std::string& text) {
  if (log) log(text);
}

// A vector that points at code inside the ROM: not negative, even and not past the last word.
bool InRange(uint32_t value, uint32_t size) {
  // The signed test rejects values with the top bit set before value + 2 is computed, so that sum
  // cannot wrap. With size 49152, 0xBFFE passes and 0xC000 fails.
  return static_cast<int32_t>(value) >= 0 && (value & 1) == 0 && value + 2 <= size;
}

// Reads the ROM and writes patches; keeps every access inside the ROM's size.
class RomPatcher {
 public:
  RomPatcher(const RomPatchInput& input, const RomLogSink& log)
      : memory_(input.memory),
        size_(static_cast<uint32_t>(std::min<uint64_t>(input.romSize, input.memory.size()))),
        ramTop_(input.ramTop),
        fastStartup_(input.fastStartup),
        log_(log) {}

  RomPatchResult Run();

 private:
  std::optional<uint32_t> Find(uint32_t value, uint32_t start, uint32_t count) const {
    return FindRomLong(memory_, size_, value, start, count);
  }
  // Word and Long return 0 past the ROM even when the memory image continues beyond it.
  uint16_t Word(uint32_t offset) const { return offset + 2 <= size_ ? PeekWord(memory_, offset) : 0; }
  uint32_t Long(uint32_t offset) const { return offset + 4 <= size_ ? PeekLong(memory_, offset) : 0; }
  bool WordInRom(uint32_t offset) const { return uint64_t{offset} + 2 <= size_; }

  // Writes a host call over a ROM word and remembers what was there.
  uint16_t Patch(uint32_t offset, uint16_t opcode) {
    const uint16_t old = Word(offset);
    PokeWord(memory_, offset, opcode);
    // Sites are appended in write order; Remembered depends on this to find the last site for an
    // opcode.
    result_.sites.push_back({offset, opcode, old});
    return old;
  }

  void PatchMinervaIntegerFix();
  void PatchMicrodriveVectors();
  void PatchNonMinervaFixes();
  void PatchKeyboard();
  void PatchInitRom();
  bool FindInitRomHook(uint32_t& match);
  void PatchIpc();
  void PatchRoutinesByCrc(const uint32_t (*rows)[5], size_t count);
  void PatchNonMinervaRoutines();

  std::span<uint8_t> memory_;
  uint32_t size_;
  uint32_t ramTop_;
  bool fastStartup_;
  // Holds a reference to the caller's sink, which must outlive the patcher; PatchRom keeps it
  // alive for the whole of Run.
  const RomLogSink& log_;
  RomPatchResult result_;
};

RomPatchResult RomPatcher::Run() {
  RomIdentity& id = result_.identity;
  // Only 48 KB and 80 KB images can be identified as Minerva; any other size starts out
  // non-standard.
  const bool standardSize = size_ == kRomSize48K || size_ == kRomSize80K;
  id.nonStandard = !standardSize;
  id.isMinerva = standardSize && ((Long(0) >> 24) != 0 || Long(0x10) == Long(0x28));
  result_.genericInitPatch = false;

  // The check sees only the ROM bytes and may clear isMinerva or set nonStandard before any patch
  // is chosen.
  const RomVectorCheckResult vectors = CheckRomVectors(memory_.first(size_), size_, id, log_);
  result_.vectorsValid = vectors.vectorsValid;
  // A standard-size ROM that fails gets error -9502 and no patches; any other size is logged as
  // exotic, also unpatched.
  if (!vectors.success) {
    if (standardSize) {
      result_.error = -9502;  // "Unknown QDOS ROM type"
      return result_;
    }
    id.nonStandard = true;
    result_.exotic = true;
    Emit(log_, "Exotic ROM");
    return result_;
  }

  // Microdrive vectors are patched only when the vector table passed, and the init hook is tried
  // for every ROM that reaches this point, non-standard ones included.
  if (id.isMinerva) PatchMinervaIntegerFix();
  if (result_.vectorsValid) PatchMicrodriveVectors();
  if (!id.isMinerva) PatchNonMinervaFixes();
  PatchKeyboard();
  PatchInitRom();

  // The remaining patches need a standard ROM, an init hook found by its specific signature rather
  // than the generic one, and exactly one keyboard method. Otherwise the ROM is marked exotic, and
  // the patches already written stay in memory and in sites.
  if (!id.nonStandard && result_.initPatched && result_.keyboardPatched && !result_.genericInitPatch) {
    PatchIpc();
    if (id.isMinerva) {
      static const uint32_t kMinervaRows[][5] = {
          {0x22C651C8, 6, 0x888E, 24573, HostCallRomRoutine(8)},
          {0x20016F3E, 144, 0xD13A, 24504, HostCallRomRoutine(12)},
          {0x1DB69800, 36, 0x7F6F, 24558, HostCallRomRoutine(13)},
          {0x701FC036, 68, 0x3FC9, 24542, HostCallRomRoutine(14)},
      };
      PatchRoutinesByCrc(kMinervaRows, std::size(kMinervaRows));
    } else {
      PatchNonMinervaRoutines();
    }
    if (fastStartup_) {
      // The long at offset 4 is the 68000 reset vector's initial program counter, so the first
      // instruction executed is replaced; it is skipped when it lies outside the ROM.
      const uint32_t reset = Long(4);
      if (WordInRom(reset)) {
        result_.fastStartupSite = static_cast<int32_t>(reset);
        result_.fastStartupReplacedWord = Patch(reset, kHostCallFastStartup);
      }
    }
    return result_;
  }
  id.nonStandard = true;
  result_.exotic = true;
  Emit(log_, "Exotic ROM");
  return result_;
}

// Minerva keeps a byte count in a word register where large memory needs a long one.
void RomPatcher::PatchMinervaIntegerFix() {
  // The match is confirmed by the long that follows it, and then the word 6 bytes in is rewritten:
  // a match at 1220 checks 1224 and writes 1226.
  if (auto match = Find(0x508820C3, 1200, 48); match && Long(*match + 4) == 0x20C3D640)
    PokeWord(memory_, *match + 6, 0xD680);
}

// The QDOS vector table holds the microdrive routines as word offsets from 0x4000.
void RomPatcher::PatchMicrodriveVectors() {
  for (int i = 0; i < 4; ++i) {
    // Each table word is an offset from 0x4000, so word 0x1234 gives routine 0x5234. The four
    // opcodes are kHostCallMdvRead plus 0 to 3.
    const uint32_t routine = Word(0x124 + 2 * i) + 0x4000u;
    if (!WordInRom(routine)) continue;
    result_.mdvRoutine[i] = static_cast<int32_t>(routine);
    result_.mdvFirstWord[i] = Patch(routine, static_cast<uint16_t>(kHostCallMdvRead + i));
  }
}

void RomPatcher::PatchNonMinervaFixes() {
  // Console driver: its linkage block holds the input/output entry 4 bytes in. Pointing that
  // entry at the hook word lets the accelerated console see every console call.
  if (auto match = Find(0x9EFC000A, 3242, 500); match && *match >= 16) {
    const uint32_t position = *match - 16;
    result_.conHookPosition = static_cast<int32_t>(position);
    if (position >= 1 && (position & 1) == 0 && uint64_t{position} + 16 <= ramTop_ &&
        WordInRom(position + 4) && WordInRom(position + 6)) {
      const uint32_t entry = Long(position + 4);
      if (entry != kConsoleHookAddress) {
        result_.conDriverPreviousAddress = entry;
        PokeLong(memory_, position + 4, kConsoleHookAddress);
        Emit(log_, "CON driver");
      }
      // The hook word is written whenever the image reaches that far, even if the entry was
      // already redirected.
      if (uint64_t{kConsoleHookAddress} + 2 <= memory_.size()) {
        PokeWord(memory_, kConsoleHookAddress, kHostCallConsoleHook);
        result_.conHookInstalled = true;
      }
    }
  }
  // Address arithmetic done in words where memory beyond 64 KB needs long words.
  if (auto match = Find(0xD6C028CB, 592, 6)) PokeWord(memory_, *match, 0xD7C0);
  if (auto match = Find(0xD2C02001, 12576, 250)) PokeWord(memory_, *match, 0xD3C0);
  if (auto match = Find(0x90023DBC, 17200, 120)) PokeWord(memory_, *match, 0x9802);
}

void RomPatcher::PatchKeyboard() {
  bool methodA = false;
  bool methodB = false;
  std::optional<uint32_t> site;
  if (result_.identity.isMinerva) {
    // Minerva method A accepts the anchor only with 0x4E93 four bytes after it; otherwise up to 50
    // words from a second anchor are scanned for 0x4E93.
    if (auto match = Find(0x266C0010, 3936, 380); match && Word(*match + 4) == 0x4E93) {
      site = *match + 4;
      methodA = true;
    } else if (auto start = Find(0x426E008A, 4256, 500)) {
      for (uint32_t i = 0; i < 50; ++i) {
        const uint32_t position = *start + 2 * i;
        if (!WordInRom(position)) break;
        if (Word(position) == 0x4E93) {
          site = position;
          methodA = true;
          break;
        }
      }
    }
  } else {
    if (auto match = Find(0x70010802, 43552, 200)) {
      site = *match;
      methodA = true;
    }
    // Method B accepts the long at 0xBFF2 only when it is even and within 0xB321 to 0xB41F; it
    // becomes the site only if method A found none.
    if (uint64_t{0xBFF2} + 4 <= size_) {
      const uint32_t table = Long(0xBFF2);
      if ((table & 1) == 0 && table >= 0xB321 && table <= 0xB41F) {
        methodB = true;
        if (!methodA) site = table;
      }
    }
  }
  // If both methods match, A's site is still patched, but keyboardPatched stays false, so Run then
  // treats the ROM as exotic.
  if ((methodA || methodB) && site && WordInRom(*site)) {
    result_.keyboardSite = static_cast<int32_t>(*site);
    result_.keyboardReplacedWord = Patch(*site, kHostCallKeyboard);
  }
  char text[64];
  std::snprintf(text, sizeof text, "Keyboard translation: %d, %d", methodA ? 1 : 0, methodB ? 1 : 0);
  Emit(log_, text);
  result_.keyboardMethodA = methodA;
  result_.keyboardMethodB = methodB;
  result_.keyboardPatched = methodA != methodB;
}

// Finds the instruction that loads 0xC000 (the first ROM slot address) while QDOS looks for
// add-on ROMs: the emulator links its own drivers in at that moment.
bool RomPatcher::FindInitRomHook(uint32_t& match) {
  if (result_.identity.isMinerva) {
    auto found = Find(0x0000C000, 0x7FA0, 1000);
    // The first window starts at 0x7FA0 for 1000 positions; the fallback covers 0x6000 for 4096.
    // An odd hit is rejected.
    if (!found) found = Find(0x0000C000, 0x6000, 4096);
    if (!found || (*found & 1)) return false;
    if (*found < 2 || Word(*found - 2) != 0x267C) {
      found = Find(0x0000C000, *found + 4, 100);
      // The hook stands in for a MOVEA.L #$C000,A3: a load into another register is no site.
      if (!found || Word(*found - 2) != 0x267C) return false;
    }
    // match is the offset of the 0x0000C000 immediate; PatchInitRom patches the word 2 bytes
    // before it.
    match = *found;
    // Minerva steps A3 through the ROM slots with ADDA.W #$4000,A3 after calling each ROM's
    // initialisation through JSR (A3): that step is hooked too.
    const uint32_t from = match >= 256 ? match - 256 : 0;
    if (auto step = Find(0xD6FC4000, from, 128); step && *step >= 4 && Long(*step - 4) == 0x4EB30000) {
      result_.expansionRomSite = static_cast<int32_t>(*step);
      Patch(*step, kHostCallExpansionRomStep);
    }
    return true;
  }
  // For QDOS, the immediate is sought within 50 positions after an anchor, and otherwise in a
  // fixed window from 0xBA34.
  if (auto start = Find(0x0C934AFB, 0x4A00, 1000)) {
    if (auto found = Find(0x0000C000, *start, 50)) {
      match = *found;
      return true;
    }
  }
  if (auto found = Find(0x0000C000, 0xBA34, 260)) {
    match = *found;
    return true;
  }
  return false;
}

void RomPatcher::PatchInitRom() {
  if (result_.initPatched || result_.initRomSite >= 0) return;  // once per image
  uint32_t match = 0;
  uint32_t site = 0;
  // match must be at least 2 so that the site does not underflow. A generic hit sets
  // genericInitPatch, which later keeps Run from applying the remaining patches.
  if (FindInitRomHook(match) && match >= 2) {
    site = match - 2;
  } else if (auto generic = Find(0x4AFB0001, 512, 24317); generic && WordInRom(*generic + 4)) {
    // An add-on ROM header signature inside the main ROM: hook the word after it.
    result_.genericInitPatch = true;
    site = *generic + 4;
    Emit(log_, "Generic ROM Init patch");
  } else {
    Emit(log_, "ROM init patch error");
    return;
  }
  result_.initRomSite = static_cast<int32_t>(site);
  result_.initRomReplacedWord = Patch(site, kHostCallInitRom);
  result_.initPatched = true;
}

void RomPatcher::PatchIpc() {
  // -1 marks a site not found. Minerva accepts either one site or a chained pair (anchor, then
  // site 2 within 220 positions, then site 1 within 50 positions past site 2 + 6); QDOS needs all
  // three from separate windows.
  int32_t site[3] = {-1, -1, -1};
  const bool minerva = result_.identity.isMinerva;
  bool found = false;
  if (minerva) {
    if (auto one = Find(0xD2817003, 3792, 300)) {
      site[1] = static_cast<int32_t>(*one);
      found = true;
    } else if (auto anchor = Find(0x00018003, 3840, 2000)) {
      if (auto two = Find(0xE9085000, *anchor, 220)) {
        if (auto one = Find(0x12BC000E, *two + 6, 50)) {
          site[1] = static_cast<int32_t>(*one);
          site[2] = static_cast<int32_t>(*two);
          found = true;
        }
      }
    }
  } else {
    auto zero = Find(0x40E7007C, 11136, 2000);
    auto one = Find(0x12BC000E, 11928, 2000);
    auto two = Find(0xE9080000, 11896, 2000);
    if (zero && one && two) {
      site[0] = static_cast<int32_t>(*zero);
      site[1] = static_cast<int32_t>(*one);
      site[2] = static_cast<int32_t>(*two);
      found = true;
    }
  }
  if (!found) {
    Emit(log_, "IPC error");
    return;
  }
  for (int i = 0; i < 3; ++i) result_.ipcSite[i] = site[i];
  if (minerva) {
    // A Minerva pair uses the Ipc1/Ipc2 calls and a single site the Minerva call;
    // ipcReplacedWord[0] then stays 0.
    if (site[2] >= 0) {
      result_.ipcReplacedWord[1] = Patch(static_cast<uint32_t>(site[1]), kHostCallIpc1);
      result_.ipcReplacedWord[2] = Patch(static_cast<uint32_t>(site[2]), kHostCallIpc2);
    } else {
      result_.ipcReplacedWord[1] = Patch(static_cast<uint32_t>(site[1]), kHostCallIpcMinerva);
    }
  } else {
    result_.ipcReplacedWord[0] = Patch(static_cast<uint32_t>(site[0]), kHostCallIpc0);
    result_.ipcReplacedWord[1] = Patch(static_cast<uint32_t>(site[1]), kHostCallIpc1);
    result_.ipcReplacedWord[2] = Patch(static_cast<uint32_t>(site[2]), kHostCallIpc2);
  }
  result_.ipcPatched = true;
}

// Rows: signature long, bytes covered by the CRC, CRC, positions scanned from 0, host call.
void RomPatcher::PatchRoutinesByCrc(const uint32_t (*rows)[5], size_t count) {
  // Every matching position is patched, not only the first. Positions run from 0 in steps of 2,
  // e.g. 24573 positions reach byte 49144.
  for (size_t r = 0; r < count; ++r) {
    const uint32_t value = rows[r][0], bytes = rows[r][1], check = rows[r][2];
    const uint32_t positions = rows[r][3];
    const uint16_t opcode = static_cast<uint16_t>(rows[r][4]);
    for (uint32_t i = 0; i < positions; ++i) {
      const uint64_t position = 2ull * i;
      // The larger of the CRC length and 4 keeps both the long read and the CRC span inside the
      // ROM.
      if (position + std::max<uint32_t>(bytes, 4) > size_) break;
      if (Long(static_cast<uint32_t>(position)) != value) continue;
      if (Crc16Umts(memory_.subspan(position, bytes)) != check) continue;
      Patch(static_cast<uint32_t>(position), opcode);
    }
  }
}

void RomPatcher::PatchNonMinervaRoutines() {
  struct WordAt {
    uint8_t offset;
    uint16_t value;
  };
  struct Signature {
    std::vector<WordAt> words;
    uint16_t opcode;
  };
  static const Signature kSignatures[] = {
      {{{0, 0x20D9}, {1, 0x5980}, {2, 0x66FA}}, HostCallRomRoutine(1)},
      {{{0, 0x2121}, {1, 0x5980}, {2, 0x66FA}}, HostCallRomRoutine(4)},
      {{{0, 0x4298}, {1, 0x5980}, {2, 0x6EFA}}, HostCallRomRoutine(5)},
      {{{0, 0xB5EE}, {1, 0x001C}, {2, 0x6C4E}, {3, 0x4AB6}, {8, 0xD8F6}, {15, 0x60E0}}, HostCallRomRoutine(2)},
      {{{0, 0xB5CD}, {1, 0x6C2A}, {2, 0x2012}, {3, 0x67F6}, {4, 0x49F0}, {12, 0x56CA}}, HostCallRomRoutine(3)},
  };
  // 24500 words cover the first 49000 bytes. At each position the first signature whose words all
  // match is patched, and the scan moves on to the next position.
  for (uint32_t i = 0; i < 24500; ++i) {
    const uint32_t position = 2 * i;
    if (!WordInRom(position)) break;
    for (const Signature& signature : kSignatures) {
      bool match = true;
      for (const WordAt& word : signature.words) {
        const uint32_t at = position + 2u * word.offset;
        if (!WordInRom(at) || Word(at) != word.value) {
          match = false;
          break;
        }
      }
      if (!match) continue;
      // Every signature has at least three words, so words[1] always exists; the first three
      // signatures carry 0x5980 there.
      if (signature.words[1].value == 0x5980) ++result_.routineCount5980;
      if (signature.opcode == HostCallRomRoutine(2)) ++result_.routineCountAE02;
      if (signature.opcode == HostCallRomRoutine(3)) ++result_.routineCountAE03;
      Patch(position, signature.opcode);
      break;
    }
  }
  // The expected totals are three 0x5980 sites and exactly one of the AE02/AE03 sites; any other
  // totals are only logged, and the patches stay.
  if (result_.routineCount5980 != 3 || result_.routineCountAE02 + result_.routineCountAE03 != 1) {
    char text[64];
    std::snprintf(text, sizeof text, "Opt #%d #%d #%d", result_.routineCount5980, result_.routineCountAE02,
                  result_.routineCountAE03);
    Emit(log_, text);
  }
  static const uint32_t kRows[][5] = {
      {0x226E0074, 46, 0x0D21, 24553, HostCallRomRoutine(6)},  {0x2D490074, 116, 0x3E72, 24518, HostCallRomRoutine(7)},
      {0x70007206, 48, 0x678B, 24552, HostCallRomRoutine(9)},  {0x70003236, 44, 0x0C63, 24554, HostCallRomRoutine(10)},
      {0x5C493036, 138, 0x9433, 24507, HostCallRomRoutine(11)},
  };
  PatchRoutinesByCrc(kRows, std::size(kRows));
}

}  // namespace

RomVectorCheckResult CheckRomVectors(std::span<const uint8_t> rom, uint32_t size, RomIdentity& identity,
                                     const RomLogSink& log) {
  RomVectorCheckResult result;
  size = static_cast<uint32_t>(std::min<uint64_t>(size, rom.size()));
  // The last read below is the word at 0x170, so 0x172 bytes are needed.
  if (size < 0x172) {  // too short to hold the vectors checked below
    Emit(log, "ROM check 1");
    return result;
  }
  // Checks 1 and 3 below return with success false while vectorsValid stays true; Run stops on
  // success before using it.
  result.vectorsValid = true;
  auto longAt = [&](uint32_t offset) { return PeekLong(rom, offset); };

  if (!InRange(longAt(4), size)) {
    Emit(log, "ROM check 1");
    return result;
  }
  bool notStandard = false;
  // Seven vectors, at 12 to 36; a bad one makes the ROM non-standard without ending the check.
  for (uint32_t offset = 12; offset <= 36; offset += 4) {
    if (!InRange(longAt(offset), size)) {
      Emit(log, "ROM check 2");
      notStandard = true;
      break;
    }
  }
  const uint32_t level2 = longAt(0x68);
  // An odd value or one above 0x3FFFF fails outright; a value past the ROM but within 0x3FFFF only
  // marks the ROM non-standard.
  if ((level2 & 1) || level2 > 0x3FFFF) {
    Emit(log, "ROM check 3");
    return result;
  }
  if (level2 + 2 > size) notStandard = true;
  bool trapLogged = false;
  // Sixteen vectors, checked by the same rules as 0x68, but every failure only marks the ROM
  // non-standard, and check 4 is logged once.
  for (uint32_t offset = 0x80; offset <= 0xBC; offset += 4) {
    const uint32_t vector = longAt(offset);
    if ((vector & 1) || vector > 0x3FFFF) {
      if (!trapLogged) Emit(log, "ROM check 4");
      trapLogged = true;
      notStandard = true;
    } else if (vector + 2 > size) {
      notStandard = true;
    }
  }
  result.success = true;
  // From 0xC0 to 0x12A, 54 words: an odd word or one with the top bit set invalidates the table
  // and rules out Minerva, while success stays true.
  for (uint32_t offset = 0xC0; offset <= 0x12A; offset += 2) {
    const uint16_t word = PeekWord(rom, offset);
    if ((word & 1) || (word & 0x8000)) {
      Emit(log, "ROM check 5");
      result.vectorsValid = false;
      identity.nonStandard = true;
      identity.isMinerva = false;
      return result;
    }
  }
  if (notStandard) {
    identity.nonStandard = true;
    identity.isMinerva = false;
    return result;
  }
  if (identity.isMinerva) {
    // Minerva only: 0xFFFF is accepted there. Failing check 6 clears isMinerva and vectorsValid
    // but leaves nonStandard as it was.
    const uint16_t word = PeekWord(rom, 0x170);
    if (word != 0xFFFF && ((word & 1) || (word & 0x8000))) {
      Emit(log, "ROM check 6");
      result.vectorsValid = false;
      identity.isMinerva = false;
    }
  }
  return result;
}

RomPatchResult PatchRom(const RomPatchInput& input, const RomLogSink& log) {
  // A temporary patcher runs once, and its result is returned by value.
  return RomPatcher(input, log).Run();
}

}  // namespace tarvel

/*
 * Tests the QL ROM patcher and its helpers: Crc16Umts, FindRomLong, CheckRomVectors and PatchRom.
 * Each image is a 0x40000-byte vector whose first size bytes act as the ROM. VectorOnlyImage
 * builds a ROM that passes the vector checks, StandardImage writes each patch signature at a
 * default or chosen offset, and Patch runs PatchRom while capturing the log. Results are checked
 * through the RomPatchResult fields, the host-call words written into the image and the logged
 * lines. The last group compares the sites found in shared real ROM images with pinned offsets.
 */
#include "machine/rom/rom_patch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/file_contents.h"
#include "common/shared_material.h"

namespace tarvel {
namespace {

using ::testing::Contains;
using ::testing::Not;

// Memory top passed to every PatchRom call, and the length of every test image, so the bytes past
// the ROM are still addressable.
constexpr uint32_t kRamTop = 0x40000;

struct LogCapture {
  std::vector<std::string> lines;
  // The sink captures this, so the LogCapture must stay alive for the whole patch call.
  RomLogSink Sink() {
    return [this](const std::string& line) { lines.push_back(line); };
  }
};

// A memory image (128 KB QL) whose first `size` bytes form a ROM that passes every vector
// check: reset at 0x100, exception vectors at 0x200, level 2 at 0x300, traps at 0x400 and a
// QDOS vector table of even words. Nothing else matches any signature.
std::vector<uint8_t> VectorOnlyImage(uint32_t size = kRomSize48K, bool minerva = false) {
  std::vector<uint8_t> image(kRamTop, 0);
  std::span<uint8_t> span(image);
  // The first long is the ROM's header value; 0x4C024C02 is what makes the image be treated as
  // Minerva.
  PokeLong(span, 0, minerva ? 0x4C024C02 : 0x00030000);
  PokeLong(span, 4, 0x100);
  // Each exception vector points at 0x200 plus its own offset, which is even and inside a 48 KB
  // ROM.
  for (uint32_t offset = 12; offset <= 36; offset += 4) PokeLong(span, offset, 0x200 + offset);
  PokeLong(span, 0x68, 0x300);
  for (uint32_t offset = 0x80; offset <= 0xBC; offset += 4) PokeLong(span, offset, 0x400 + offset);
  // The QDOS table words are even. The word at 0x124 works out as 0x1000 + 2 * (0x124 - 0xC0) =
  // 0x10C8, and adding 0x4000 gives the 0x50C8 the microdrive test expects for the first routine.
  for (uint32_t offset = 0xC0; offset <= 0x12A; offset += 2)
    PokeWord(span, offset, static_cast<uint16_t>(0x1000 + 2 * (offset - 0xC0)));
  PokeWord(span, 0x170, 0xFFFF);
  (void)size;
  return image;
}

// Where each signature of a standard ROM sits; -1 leaves it out.
using Placement = std::map<std::string, int64_t>;

// A ROM with every patch site a standard ROM has, each at the start of its search window unless
// the placement says otherwise.
std::vector<uint8_t> StandardImage(bool minerva, const Placement& placement = {}) {
  std::vector<uint8_t> image = VectorOnlyImage(kRomSize48K, minerva);
  std::span<uint8_t> span(image);
  // Looks a signature up in the placement and falls back to its default offset. A result of -1,
  // whether from the placement or the default, leaves that signature out.
  auto at = [&](const std::string& name, int64_t fallback) {
    auto it = placement.find(name);
    return it == placement.end() ? fallback : it->second;
  };
  if (!minerva) {
    if (int64_t p = at("initCmp", 0x4A00); p >= 0) {
      // InitROM compare signature: the word 0x267C at p + 8 and the long 0x0000C000 at p + 10 form
      // the site, so initRomSite is p + 8.
      PokeLong(span, static_cast<uint32_t>(p), 0x0C934AFB);
      PokeWord(span, static_cast<uint32_t>(p) + 8, 0x267C);
      PokeLong(span, static_cast<uint32_t>(p) + 10, 0x0000C000);
    }
    if (int64_t p = at("initFallback", -1); p >= 0) {
      PokeWord(span, static_cast<uint32_t>(p) - 2, 0x267C);
      PokeLong(span, static_cast<uint32_t>(p), 0x0000C000);
    }
    if (int64_t p = at("kbdA", -1); p >= 0) PokeLong(span, static_cast<uint32_t>(p), 0x70010802);
    // Keyboard method B is reached through a table pointer stored at 0xBFF2; the keyboard host
    // call is then written at the table address, 0xB400 by default.
    if (int64_t table = at("kbdB", 0xB400); table >= 0) PokeLong(span, 0xBFF2, static_cast<uint32_t>(table));
    if (int64_t p = at("ipc0", 11136); p >= 0) PokeLong(span, static_cast<uint32_t>(p), 0x40E7007C);
    if (int64_t p = at("ipc2", 11896); p >= 0) PokeLong(span, static_cast<uint32_t>(p), 0xE9080000);
    if (int64_t p = at("ipc1", 11928); p >= 0) PokeLong(span, static_cast<uint32_t>(p), 0x12BC000E);
    if (int64_t p = at("con", -1); p >= 0) {
      PokeLong(span, static_cast<uint32_t>(p), 0x9EFC000A);
      // The console match sits at p, the driver's I/O entry long at p - 12 and the hook position
      // at p - 16. Patching replaces the entry with kConsoleHookAddress.
      PokeLong(span, static_cast<uint32_t>(p) - 12, 0x00004444);  // the driver's I/O entry
    }
  } else {
    if (int64_t p = at("minInit", 0x7FA0); p >= 0) {
      PokeWord(span, static_cast<uint32_t>(p) - 2, 0x267C);
      PokeLong(span, static_cast<uint32_t>(p), 0x0000C000);
    }
    if (int64_t p = at("minInit2", -1); p >= 0) {
      PokeWord(span, static_cast<uint32_t>(p) - 2, 0x267C);
      PokeLong(span, static_cast<uint32_t>(p), 0x0000C000);
    }
    if (int64_t p = at("minKbd1", 3936); p >= 0) {
      PokeLong(span, static_cast<uint32_t>(p), 0x266C0010);
      // For the Minerva keyboard signature, the word at p + 4 is the one that gets hooked.
      PokeWord(span, static_cast<uint32_t>(p) + 4, 0x4E93);
    }
    if (int64_t p = at("minIpc", 3792); p >= 0) PokeLong(span, static_cast<uint32_t>(p), 0xD2817003);
    if (int64_t p = at("minExp", -1); p >= 0) {
      // Per the comments on the Minerva tests, the long at p - 4 is the JSR (A3) the expansion
      // step must follow.
      PokeLong(span, static_cast<uint32_t>(p) - 4, 0x4EB30000);
      PokeLong(span, static_cast<uint32_t>(p), 0xD6FC4000);
    }
  }
  // The add-on ROM signature; a generic InitROM hook goes on the word right after it, at p + 4.
  if (int64_t p = at("generic", -1); p >= 0) PokeLong(span, static_cast<uint32_t>(p), 0x4AFB0001);
  return image;
}

RomPatchResult Patch(std::vector<uint8_t>& image, uint32_t size = kRomSize48K, LogCapture* log = nullptr,
                     bool fastStartup = false) {
  LogCapture local;
  LogCapture& capture = log ? *log : local;
  // Uses the caller's capture when one is given, otherwise a local one whose lines are discarded.
  return PatchRom({image, size, kRamTop, fastStartup}, capture.Sink());
}

TEST(RomCrc, IsTheUmtsCrc16) {
  const char* text = "123456789";
  // A standard check string and its expected value, plus the empty input, which gives 0.
  EXPECT_EQ(Crc16Umts({reinterpret_cast<const uint8_t*>(text), 9}), 0xFEE8);
  EXPECT_EQ(Crc16Umts({}), 0);
}

TEST(RomSearch, WindowAndRomSizeBoundTheSearch) {
  struct Case {
    const char* name;
    uint32_t placedAt;
    uint32_t limit;
    bool found;
  };
  // Window: from 100, 10 positions (100..118).
  const Case cases[] = {
      {"at the start", 100, 4096, true},
      {"at the last position", 118, 4096, true},
      {"one position past the window", 120, 4096, false},
      {"odd offsets are never compared", 101, 4096, false},
      {"ending exactly at the ROM size", 110, 114, true},
      {"crossing the ROM size", 112, 114, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> image(4096, 0);
    PokeLong(image, c.placedAt, 0x12345678);
    auto found = FindRomLong(image, c.limit, 0x12345678, 100, 10);
    EXPECT_EQ(found.has_value(), c.found) << c.name;
    if (c.found && found) {
      EXPECT_EQ(*found, c.placedAt) << c.name;
    }
  }
  std::vector<uint8_t> tiny(6, 0xFF);
  // A limit and count far beyond a 6-byte image still end with no match.
  EXPECT_FALSE(FindRomLong(tiny, 1000, 0x12345678, 0, 1000000).has_value());
}

TEST(RomVectors, ChecksDecideWhatKindOfRomItIs) {
  struct Case {
    const char* name;
    uint32_t offset;
    uint32_t value;
    int width;  // 2 or 4 bytes
    bool minerva;
    bool success, vectorsValid, nonStandard, isMinerva;
    const char* logged;  // nullptr: nothing
  };
  // Checks 1 and 3 fail outright (success false). The other failed checks leave success true but
  // set nonStandard, clear vectorsValid or drop the Minerva flag. A level-2 or trap vector that
  // points past the ROM but below the check's limit only marks the ROM non-standard and logs
  // nothing. The word at 0x170 is checked only for Minerva.
  const Case cases[] = {
      {"all good", 0, 0x00030000, 4, false, true, true, false, false, nullptr},
      {"odd reset address", 4, 0x101, 4, false, false, false, false, false, "ROM check 1"},
      {"reset address past the ROM", 4, kRomSize48K, 4, false, false, false, false, false, "ROM check 1"},
      {"negative reset address", 4, 0x80000100, 4, false, false, false, false, false, "ROM check 1"},
      {"bus error vector odd", 12, 0x201, 4, true, true, true, true, false, "ROM check 2"},
      {"level-2 vector odd", 0x68, 0x301, 4, false, false, true, false, false, "ROM check 3"},
      {"level-2 vector past 256 KB", 0x68, 0x40000, 4, false, false, true, false, false, "ROM check 3"},
      {"level-2 vector past the ROM", 0x68, 0x20000, 4, true, true, true, true, false, nullptr},
      {"trap vector odd", 0x84, 0x401, 4, true, true, true, true, false, "ROM check 4"},
      {"trap vector past the ROM", 0xBC, 0x3FFFE, 4, true, true, true, true, false, nullptr},
      {"QDOS vector odd", 0x124, 0x101, 2, true, true, false, true, false, "ROM check 5"},
      {"QDOS vector with bit 15", 0xC0, 0x8000, 2, false, true, false, true, false, "ROM check 5"},
      {"Minerva word at 0x170 bad", 0x170, 0x8000, 2, true, true, false, false, false, "ROM check 6"},
      {"Minerva word at 0x170 even", 0x170, 0x1234, 2, true, true, true, false, true, nullptr},
      {"word at 0x170 ignored for QDOS", 0x170, 0x8001, 2, false, true, true, false, false, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> image = VectorOnlyImage(kRomSize48K, c.minerva);
    if (c.width == 4)
      PokeLong(image, c.offset, c.value);
    else
      PokeWord(image, c.offset, static_cast<uint16_t>(c.value));
    // Starts with the Minerva flag from the image and nonStandard false; CheckRomVectors updates
    // both in place.
    RomIdentity identity{c.minerva, false};
    LogCapture log;
    RomVectorCheckResult result = CheckRomVectors(std::span(image).first(kRomSize48K), kRomSize48K, identity, log.Sink());
    EXPECT_EQ(result.success, c.success) << c.name;
    // vectorsValid is read only on success because a failed check makes it meaningless.
    if (result.success) {
      EXPECT_EQ(result.vectorsValid, c.vectorsValid) << c.name;
    }
    EXPECT_EQ(identity.nonStandard, c.nonStandard) << c.name;
    EXPECT_EQ(identity.isMinerva, c.isMinerva) << c.name;
    if (c.logged) {
      EXPECT_EQ(log.lines, std::vector<std::string>{c.logged}) << c.name;
    } else {
      EXPECT_TRUE(log.lines.empty()) << c.name;
    }
  }
}

TEST(RomPatch, RomTypeFromSizeAndHeader) {
  struct Case {
    const char* name;
    uint32_t size;
    bool minervaHeader;
    int32_t error;
    bool minerva, nonStandard, exotic;
  };
  // Only 48 KB is a standard size. Other sizes still load without error but are logged as exotic,
  // and a Minerva header on a 40 KB ROM does not make it a Minerva.
  const Case cases[] = {
      {"48 KB QDOS", kRomSize48K, false, 0, false, false, false},
      {"48 KB Minerva", kRomSize48K, true, 0, true, false, false},
      {"32 KB loads as exotic", 32768, false, 0, false, true, true},
      {"40 KB Minerva header is no Minerva", 40960, true, 0, false, true, true},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> image = StandardImage(c.minervaHeader);
    LogCapture log;
    RomPatchResult result = Patch(image, c.size, &log);
    EXPECT_EQ(result.error, c.error) << c.name;
    EXPECT_EQ(result.identity.isMinerva, c.minerva) << c.name;
    EXPECT_EQ(result.identity.nonStandard, c.nonStandard) << c.name;
    EXPECT_EQ(result.exotic, c.exotic) << c.name;
    EXPECT_EQ(c.exotic, std::find(log.lines.begin(), log.lines.end(), "Exotic ROM") != log.lines.end()) << c.name;
  }
}

TEST(RomPatch, BrokenVectorsRejectAStandardSizeButNotAnExoticOne) {
  std::vector<uint8_t> image = StandardImage(false);
  PokeLong(image, 4, 0x101);
  // On a 48 KB ROM a failed reset vector check is an error. On a 40 KB ROM the same image loads as
  // exotic with nothing patched.
  EXPECT_EQ(Patch(image).error, -9502);

  image = StandardImage(false);
  PokeLong(image, 4, 0x101);
  LogCapture log;
  RomPatchResult result = Patch(image, 40960, &log);
  EXPECT_EQ(result.error, 0);
  EXPECT_TRUE(result.identity.nonStandard);
  EXPECT_TRUE(result.sites.empty());
  EXPECT_THAT(log.lines, Contains("Exotic ROM"));
}

// One row per signature search: placed at the last position of its window it is found, one
// position further it is not.
TEST(RomPatch, EverySignatureIsFoundUpToTheEndOfItsWindow) {
  struct Case {
    const char* name;
    bool minerva;
    const char* signature;
    uint32_t start, count;
    std::function<int64_t(const RomPatchResult&)> site;
    int64_t siteOffset;  // expected site relative to the placement
    Placement extra;     // other placements the row needs
  };
  // The init lambda counts the site only when it came from a specific signature; the generic
  // lambda counts it only when it came from the add-on signature, so a wrong route to a site fails
  // the row.
  auto init = [](const RomPatchResult& r) -> int64_t { return r.genericInitPatch ? -1 : r.initRomSite; };
  auto kbd = [](const RomPatchResult& r) -> int64_t { return r.keyboardSite; };
  auto con = [](const RomPatchResult& r) -> int64_t { return r.conHookPosition; };
  auto ipc = [](int i) { return [i](const RomPatchResult& r) -> int64_t { return r.ipcSite[i]; }; };
  auto generic = [](const RomPatchResult& r) -> int64_t { return r.genericInitPatch ? r.initRomSite : -1; };
  const Case cases[] = {
      {"InitROM after the trap test", false, "initCmp", 0x4A00, 1000, init, 8, {}},
      {"InitROM fallback", false, "initFallback", 0xBA34, 260, init, -2, {{"initCmp", -1}}},
      {"generic InitROM", false, "generic", 512, 24317, generic, 4, {{"initCmp", -1}}},
      {"keyboard method A", false, "kbdA", 43552, 200, kbd, 0, {{"kbdB", -1}}},
      {"console driver", false, "con", 3242, 500, con, -16, {}},
      {"IPC site 0", false, "ipc0", 11136, 2000, ipc(0), 0, {}},
      {"IPC site 1", false, "ipc1", 11928, 2000, ipc(1), 0, {}},
      {"IPC site 2", false, "ipc2", 11896, 2000, ipc(2), 0, {}},
      {"Minerva InitROM", true, "minInit", 0x7FA0, 1000, init, -2, {}},
      {"Minerva keyboard", true, "minKbd1", 3936, 380, kbd, 4, {}},
      {"Minerva IPC", true, "minIpc", 3792, 300, ipc(1), 0, {}},
  };
  for (const Case& c : cases) {
    for (int past = 0; past <= 1; ++past) {
      // The last window position is start + 2 * (count - 1); past adds one more even step.
      const int64_t position = c.start + 2 * (int64_t{c.count} - 1 + past);
      Placement placement = c.extra;
      placement[c.signature] = position;
      std::vector<uint8_t> image = StandardImage(c.minerva, placement);
      RomPatchResult result = Patch(image);
      ASSERT_EQ(result.error, 0) << c.name;
      if (past == 0) {
        EXPECT_EQ(c.site(result), position + c.siteOffset) << c.name << " at the last position";
      } else {
        // One position past, the reported site must differ; it may be -1 or a site found some
        // other way.
        EXPECT_NE(c.site(result), position + c.siteOffset) << c.name << " one position past";
      }
    }
  }
}

TEST(RomPatch, StandardSyntheticRomGetsEveryHostCall) {
  std::vector<uint8_t> image = StandardImage(false, {{"con", 3242}});
  LogCapture log;
  // fastStartup puts its host call on the word at the reset address, 0x100 in these images.
  RomPatchResult result = Patch(image, kRomSize48K, &log, /*fastStartup=*/true);
  ASSERT_EQ(result.error, 0);
  EXPECT_FALSE(result.identity.nonStandard);
  EXPECT_FALSE(result.exotic);
  EXPECT_TRUE(result.initPatched);
  EXPECT_TRUE(result.keyboardPatched);
  EXPECT_TRUE(result.ipcPatched);
  EXPECT_EQ(PeekWord(image, 0x4A00 + 8), kHostCallInitRom);
  EXPECT_EQ(PeekWord(image, 0xB400), kHostCallKeyboard);
  EXPECT_EQ(PeekWord(image, 11136), kHostCallIpc0);
  EXPECT_EQ(PeekWord(image, 11928), kHostCallIpc1);
  EXPECT_EQ(PeekWord(image, 11896), kHostCallIpc2);
  EXPECT_EQ(PeekWord(image, 0x100), kHostCallFastStartup);
  // The microdrive routines: the vector words plus 0x4000.
  for (int i = 0; i < 4; ++i) {
    // Each routine address is its QDOS vector word plus 0x4000: 0x10C8 + 0x4000 = 0x50C8, then
    // steps of 4.
    EXPECT_EQ(result.mdvRoutine[i], 0x50C8 + 4 * i) << i;
    EXPECT_EQ(PeekWord(image, 0x50C8 + 4 * i), kHostCallMdvRead + i) << i;
  }
  // Console: the driver's I/O entry now leads to the hook word.
  EXPECT_EQ(result.conHookPosition, 3242 - 16);
  // The entry the hook replaced is kept, so the console hook can still reach the driver's own
  // code.
  EXPECT_EQ(result.conDriverPreviousAddress, 0x4444u);
  EXPECT_EQ(PeekLong(image, 3242 - 12), kConsoleHookAddress);
  EXPECT_EQ(PeekWord(image, kConsoleHookAddress), kHostCallConsoleHook);
  EXPECT_THAT(log.lines, Contains("CON driver"));
  EXPECT_THAT(log.lines, Contains("Keyboard translation: 0, 1"));
  // The routine scan found nothing on this image and says so.
  EXPECT_THAT(log.lines, Contains("Opt #0 #0 #0"));
  // Every host call written is on record with the word it replaced.
  const RomPatchSite* site = result.FindSite(11136, kHostCallIpc0);
  ASSERT_NE(site, nullptr);
  EXPECT_EQ(site->replacedWord, 0x40E7);
}

TEST(RomPatch, BothKeyboardMethodsMakeTheRomNonStandard) {
  std::vector<uint8_t> image = StandardImage(false, {{"kbdA", 43552}});
  LogCapture log;
  RomPatchResult result = Patch(image, kRomSize48K, &log);
  EXPECT_TRUE(result.keyboardMethodA);
  EXPECT_TRUE(result.keyboardMethodB);
  // With both keyboard methods matching, the keyboard patch is not applied and the ROM becomes
  // non-standard. That also stops the IPC patches, so the word at 11136 keeps its original value.
  EXPECT_FALSE(result.keyboardPatched);
  EXPECT_TRUE(result.identity.nonStandard);
  EXPECT_FALSE(result.ipcPatched);
  EXPECT_EQ(result.keyboardSite, 43552);  // method A's site is patched all the same
  EXPECT_EQ(PeekWord(image, 11136), 0x40E7);
  EXPECT_THAT(log.lines, Contains("Keyboard translation: 1, 1"));
  EXPECT_THAT(log.lines, Contains("Exotic ROM"));
}

TEST(RomPatch, MissingIpcSiteLeavesTheRomIpcCode) {
  std::vector<uint8_t> image = StandardImage(false, {{"ipc2", -1}});
  LogCapture log;
  RomPatchResult result = Patch(image, kRomSize48K, &log);
  EXPECT_FALSE(result.identity.nonStandard);
  // The IPC sites are patched all together or not at all. One missing site leaves all three as
  // they were and logs an error, but the ROM stays standard.
  EXPECT_FALSE(result.ipcPatched);
  EXPECT_EQ(PeekWord(image, 11136), 0x40E7);
  EXPECT_THAT(log.lines, Contains("IPC error"));
}

TEST(RomPatch, NoInitSiteAnywhereLogsAndStaysExotic) {
  std::vector<uint8_t> image = StandardImage(false, {{"initCmp", -1}});
  LogCapture log;
  RomPatchResult result = Patch(image, kRomSize48K, &log);
  EXPECT_FALSE(result.initPatched);
  EXPECT_EQ(result.initRomSite, -1);
  EXPECT_TRUE(result.identity.nonStandard);
  EXPECT_THAT(log.lines, Contains("ROM init patch error"));
}

TEST(RomPatch, GenericHookIsTheOnlyPatchThatMattersOnAnUnknownRom) {
  std::vector<uint8_t> image = StandardImage(false, {{"initCmp", -1}, {"generic", 0x2000}});
  // The word right after the add-on signature is the one the generic hook replaces; its old value
  // is kept in initRomReplacedWord.
  PokeWord(image, 0x2004, 0x4E71);
  LogCapture log;
  RomPatchResult result = Patch(image, kRomSize48K, &log, true);
  EXPECT_TRUE(result.genericInitPatch);
  EXPECT_EQ(result.initRomSite, 0x2004);
  EXPECT_EQ(result.initRomReplacedWord, 0x4E71);
  EXPECT_TRUE(result.identity.nonStandard);
  EXPECT_FALSE(result.ipcPatched);
  // On the generic route the ROM is non-standard, so the fast start-up site is not written even
  // though fastStartup is set.
  EXPECT_EQ(result.fastStartupSite, -1);
  EXPECT_THAT(log.lines, Contains("Generic ROM Init patch"));
}

TEST(RomPatch, MinervaInitSiteMustLoadA3) {
  // The first 0x0000C000 loads A1: the search goes on past it for the load into A3.
  std::vector<uint8_t> image = StandardImage(true, {{"minInit", -1}});
  // Both loads use the constant 0x0000C000. Only the word before it differs, 0x227C for A1 and
  // 0x267C for A3, and only the A3 form gives a site.
  PokeWord(image, 0x7FA0 - 2, 0x227C);
  PokeLong(image, 0x7FA0, 0x0000C000);
  PokeWord(image, 0x7FA0 + 0x40 - 2, 0x267C);
  PokeLong(image, 0x7FA0 + 0x40, 0x0000C000);
  EXPECT_EQ(Patch(image).initRomSite, 0x7FA0 + 0x40 - 2);

  // No load into A3 within reach: no Minerva site, and without an add-on ROM signature the hook fails.
  image = StandardImage(true, {{"minInit", -1}});
  PokeWord(image, 0x7FA0 - 2, 0x227C);
  PokeLong(image, 0x7FA0, 0x0000C000);
  PokeWord(image, 0x7FA0 + 0x40 - 2, 0x227C);
  PokeLong(image, 0x7FA0 + 0x40, 0x0000C000);
  RomPatchResult result = Patch(image);
  EXPECT_FALSE(result.initPatched);
  // With no A3 load, the A1 instruction keeps its original word.
  EXPECT_EQ(PeekWord(image, 0x7FA0 + 0x40 - 2), 0x227C);
}

TEST(RomPatch, MinervaSecondInitWindowAndExpansionStep) {
  std::vector<uint8_t> image = StandardImage(true, {{"minInit", -1}, {"minInit2", 0x6000}});
  EXPECT_EQ(Patch(image).initRomSite, 0x6000 - 2);

  // The expansion-ROM step lies within 256 bytes before the InitROM match and follows JSR (A3).
  const int64_t match = 0x8100;
  struct Case {
    int64_t position;
    bool found;
  };
  // The step is found from match - 256 through match - 6; at match - 258 it lies outside the
  // window.
  for (const Case& c : {Case{match - 256, true}, Case{match - 6, true}, Case{match - 258, false}}) {
    std::vector<uint8_t> minerva = StandardImage(true, {{"minInit", match}, {"minExp", c.position}});
    RomPatchResult result = Patch(minerva);
    EXPECT_EQ(result.expansionRomSite, c.found ? c.position : -1) << c.position;
    if (c.found) {
      EXPECT_EQ(PeekWord(minerva, static_cast<uint32_t>(c.position)), kHostCallExpansionRomStep);
    }
  }
  // Without the JSR (A3) before it, the step is not hooked.
  image = StandardImage(true, {{"minInit", match}, {"minExp", match - 100}});
  // Overwrites the long just before the step, where the JSR (A3) would be.
  PokeLong(image, static_cast<uint32_t>(match - 104), 0x4E714E71);
  EXPECT_EQ(Patch(image).expansionRomSite, -1);
}

TEST(RomPatch, RoutineScanStopsAtItsLastWord) {
  for (int past = 0; past <= 1; ++past) {
    std::vector<uint8_t> image = StandardImage(false);
    // 2 * 24499 = 48998 is the scan's last word. At 49000 the three words still fit inside 48 KB
    // but are not scanned, so the limit comes from the scan's own bound and not from the ROM size.
    const uint32_t position = 2 * (24499 + past);
    PokeWord(image, position, 0x20D9);
    PokeWord(image, position + 2, 0x5980);
    PokeWord(image, position + 4, 0x66FA);
    RomPatchResult result = Patch(image);
    EXPECT_EQ(result.FindSite(position, 0xAE01) != nullptr, past == 0) << past;
    EXPECT_EQ(PeekWord(image, position), past == 0 ? 0xAE01 : 0x20D9);
  }
}

TEST(RomPatch, CrcRoutinePatchesNeedTheWholeRoutine) {
  // A fake "routine" for the first Minerva row would need a CRC collision; build one the other
  // way round: the signature with bytes whose CRC does not match is left alone.
  std::vector<uint8_t> image = StandardImage(true);
  // The signature alone is not enough: the bytes after it must match the routine's CRC, so a bare
  // signature stays unpatched.
  PokeLong(image, 0x3000, 0x22C651C8);
  PokeWord(image, 0x3004, 0x1234);
  RomPatchResult result = Patch(image);
  EXPECT_EQ(result.FindSite(0x3000, 0xAE08), nullptr);
  EXPECT_EQ(PeekLong(image, 0x3000), 0x22C651C8u);
}

TEST(RomPatch, SearchesNeverLookPastTheRom) {
  // A 32 KB ROM with the add-on signature near its end (the memory beyond it is still in the
  // image): the signature and the word it hooks must both lie inside the ROM.
  for (auto [position, found] : {std::pair{32760u, true}, {32764u, false}, {32766u, false}}) {
    std::vector<uint8_t> image = VectorOnlyImage();
    PokeLong(image, position, 0x4AFB0001);
    LogCapture log;
    RomPatchResult result = Patch(image, 32768, &log);
    EXPECT_EQ(result.initPatched, found) << position;
    EXPECT_EQ(result.genericInitPatch, found) << position;
    EXPECT_EQ(PeekWord(image, position + 4), found ? kHostCallInitRom : 0) << position;
  }
  // Microdrive vectors that point past the ROM are not followed.
  std::vector<uint8_t> image = StandardImage(false);
  // 0xA000 + 0x4000 = 0xE000, past the 0xC000 bytes of a 48 KB ROM, so no routine is recorded and
  // nothing is written there.
  PokeWord(image, 0x124, 0xA000);  // 0xE000: past a 48 KB ROM
  RomPatchResult result = Patch(image);
  EXPECT_EQ(result.mdvRoutine[0], -1);
  EXPECT_EQ(PeekWord(image, 0xE000), 0);
}

// ---- The real ROMs ----------------------------------------------------------------------------

std::vector<uint8_t> LoadShared(const std::string& name) {
  // Reads the whole shared file into a byte vector.
  return test::ReadBytes(test::SharedPath(name));
}

struct RealRomRow {
  const char* file;
  bool minerva;
  // -1 marks a site the image does not have: Minerva rows have one IPC site and no console hook,
  // and the JS row has no expansion step.
  int32_t init, expansion, keyboard, ipc0, ipc1, ipc2, con, fast;
  int32_t mdv[4];
  std::vector<std::pair<uint32_t, uint16_t>> routines;  // accelerated routine sites
};

TEST(RomPatchRealRoms, SitesFoundInThePinnedImages) {
  const RealRomRow rows[] = {
      {"roms/js.rom", false, 19130, -1, 45906, 11378, 12188, 12156, 3382, 362,
       {21084, 20912, 21090, 21050},
       {{12236, 0xAE05}, {12736, 0xAE01}, {12760, 0xAE04}, {34352, 0xAE02}, {13448, 0xAE06},
        {13494, 0xAE07}, {36978, 0xAE09}, {39730, 0xAE0A}, {18488, 0xAE0B}}},
      {"roms/minerva198a1.rom", true, 33544, 33504, 4326, -1, 4030, -1, -1, 1040,
       {18246, 18424, 18252, 18214},
       {{44168, 0xAE08}, {11832, 0xAE0D}, {37890, 0xAE0E}}},
      {"roms/minerva198j4.rom", true, 33532, 33492, 4294, -1, 3998, -1, -1, 1040,
       {18214, 18392, 18220, 18182},
       {{44482, 0xAE08}, {11800, 0xAE0D}, {38204, 0xAE0E}}},
  };
  for (const RealRomRow& row : rows) {
    SCOPED_TRACE(row.file);
    TARVEL_REQUIRE_MATERIAL(test::SharedPath(row.file));
    std::vector<uint8_t> rom = LoadShared(row.file);
    ASSERT_EQ(rom.size(), kRomSize48K);
    // The ROM is copied into a zeroed 0x40000-byte image so the patcher sees memory beyond the
    // ROM, just as in the synthetic tests.
    std::vector<uint8_t> image(kRamTop, 0);
    std::copy(rom.begin(), rom.end(), image.begin());
    LogCapture log;
    RomPatchResult result = Patch(image, kRomSize48K, &log, /*fastStartup=*/true);
    ASSERT_EQ(result.error, 0);
    EXPECT_EQ(result.identity.isMinerva, row.minerva);
    EXPECT_FALSE(result.identity.nonStandard);
    EXPECT_FALSE(result.genericInitPatch);
    EXPECT_TRUE(result.vectorsValid);
    EXPECT_TRUE(result.keyboardPatched);
    EXPECT_TRUE(result.ipcPatched);
    EXPECT_EQ(result.initRomSite, row.init);
    EXPECT_EQ(result.expansionRomSite, row.expansion);
    EXPECT_EQ(result.keyboardSite, row.keyboard);
    EXPECT_EQ(result.ipcSite[0], row.ipc0);
    EXPECT_EQ(result.ipcSite[1], row.ipc1);
    EXPECT_EQ(result.ipcSite[2], row.ipc2);
    EXPECT_EQ(result.conHookPosition, row.con);
    EXPECT_EQ(result.fastStartupSite, row.fast);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(result.mdvRoutine[i], row.mdv[i]) << i;
    for (auto [offset, opcode] : row.routines) EXPECT_NE(result.FindSite(offset, opcode), nullptr) << offset;
    // No host call beyond the ones listed: 4 microdrive, keyboard, InitROM, fast start-up,
    // the IPC sites, the expansion step and the routines.
    const size_t ipcCount = row.minerva ? 1 : 3;
    // For the JS row this is 4 + 1 + 1 + 1 + 3 + 0 + 9 = 19; for each Minerva row it is 4 + 1 + 1
    // + 1 + 1 + 1 + 3 = 12.
    const size_t expected = 4 + 1 + 1 + 1 + ipcCount + (row.expansion >= 0 ? 1 : 0) + row.routines.size();
    EXPECT_EQ(result.sites.size(), expected);
    // Every site holds its host call now, and the image differs from the ROM only at the sites
    // and at the known fixes.
    for (const RomPatchSite& site : result.sites) EXPECT_EQ(PeekWord(image, site.offset), site.opcode);
    size_t changedWords = 0;
    // Counts the words that differ between the patched image and the original ROM.
    for (uint32_t offset = 0; offset < kRomSize48K; offset += 2)
      changedWords += PeekWord(image, offset) != PeekWord(rom, offset) ? 1 : 0;
    // JS: the three word-arithmetic fixes and the two words of the console driver's entry.
    EXPECT_EQ(changedWords, result.sites.size() + (row.minerva ? 0 : 5));
    EXPECT_THAT(log.lines, Not(Contains("Exotic ROM")));
    EXPECT_THAT(log.lines, Not(Contains("IPC error")));
  }
}

TEST(RomPatchRealRoms, JsConsoleDriverIsRedirected) {
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/js.rom"));
  std::vector<uint8_t> rom = LoadShared("roms/js.rom");
  std::vector<uint8_t> image(kRamTop, 0);
  std::copy(rom.begin(), rom.end(), image.begin());
  RomPatchResult result = Patch(image);
  // The console driver's I/O entry, conHookPosition + 4, now holds the hook address, and the old
  // entry is returned.
  EXPECT_EQ(result.conDriverPreviousAddress, 0x0E76u);
  EXPECT_EQ(PeekLong(image, 3382 + 4), kConsoleHookAddress);
  EXPECT_EQ(PeekWord(image, kConsoleHookAddress), kHostCallConsoleHook);
  // The fixes for memory beyond 64 KB.
  EXPECT_EQ(PeekWord(image, 596), 0xD7C0);
  EXPECT_EQ(PeekWord(image, 12848), 0xD3C0);
  EXPECT_EQ(PeekWord(image, 17238), 0x9802);
}

TEST(RomPatch, MinervaGetsItsLongByteCount) {
  // Older Minervas add a byte count to A3 with ADDA.W; memory beyond 32 KB of it needs ADDA.L.
  // The two real images already carry ADDA.L there and stay as they are.
  struct Case {
    uint32_t position;
    uint32_t following;
    uint16_t expected;
  };
  // The pattern is 0x508820C3 followed by a long whose high word is 0x20C3. When it matches, the
  // ADDA word at position + 6 changes from 0xD640 to 0xD680. A match at 1200 + 2 * 47 is still
  // reached and one at 1200 + 2 * 48 is not. A word already 0xD680 stays as it is, and a broken
  // pattern (0x20C4) is left alone.
  for (const Case& c : {Case{1200, 0x20C3D640, 0xD680}, Case{1200 + 2 * 47, 0x20C3D640, 0xD680},
                        Case{1200 + 2 * 48, 0x20C3D640, 0xD640}, Case{1200, 0x20C3D680, 0xD680},
                        Case{1200, 0x20C4D640, 0xD640}}) {
    std::vector<uint8_t> image = StandardImage(true);
    PokeLong(image, c.position, 0x508820C3);
    PokeLong(image, c.position + 4, c.following);
    Patch(image);
    EXPECT_EQ(PeekWord(image, c.position + 6), c.expected) << c.position;
  }
}

TEST(RomPatchRealRoms, BackRomsAreNoMainRoms) {
  for (const char* file : {"roms/tk232.rom", "roms/tk220.rom"}) {
    TARVEL_REQUIRE_MATERIAL(test::SharedPath(file));
    std::vector<uint8_t> rom = LoadShared(file);
    std::vector<uint8_t> image(kRamTop, 0);
    std::copy(rom.begin(), rom.end(), image.begin());
    // The back ROM's own size is passed, so none of these is 48 KB. Each loads without error as
    // non-standard and gets no host calls.
    RomPatchResult result = Patch(image, static_cast<uint32_t>(rom.size()));
    EXPECT_EQ(result.error, 0) << file;
    EXPECT_TRUE(result.identity.nonStandard) << file;
    EXPECT_TRUE(result.sites.empty()) << file;
  }
}

}  // namespace
}  // namespace tarvel

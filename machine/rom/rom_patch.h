#pragma once
// Identifying the main QL ROM and patching host-call opcodes into it.
//
// The emulator hands the hot or hardware-bound parts of QDOS to native code by overwriting
// single instruction words with reserved line-A opcodes (0xAAxx, 0xADxx, 0xAExx). Each site is
// found by a signature: a big-endian long word searched for at even offsets in a window of the
// ROM, sometimes confirmed by neighbouring words or a CRC over the routine. Everything here works
// on a plain byte image in QL (big-endian) order and knows nothing of the processor, so it can be
// run over synthetic images and over the real ROMs alike. Every read stays inside the ROM's size.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cpu/host_call_opcodes.h"

namespace tarvel {

// The two sizes of a ROM that QDOS or Minerva patches are tried on.
inline constexpr uint32_t kRomSize48K = 49152;
inline constexpr uint32_t kRomSize80K = 81920;

// Where the console driver's input/output entry is redirected to, and the hook word there.
inline constexpr uint32_t kConsoleHookAddress = 0x1406E;

// Big-endian access to a QL byte image. Reads outside the image give 0; writes outside it are
// dropped (callers check bounds first; this is the last line of defence).
uint16_t PeekWord(std::span<const uint8_t> image, uint32_t offset);
uint32_t PeekLong(std::span<const uint8_t> image, uint32_t offset);
void PokeWord(std::span<uint8_t> image, uint32_t offset, uint16_t value);
void PokeLong(std::span<uint8_t> image, uint32_t offset, uint32_t value);

// The ROM signature search: compares `value` at `start` and at every following even offset,
// at most `count` positions, never reading past `limit` bytes. First match wins.
std::optional<uint32_t> FindRomLong(std::span<const uint8_t> image, uint32_t limit, uint32_t value,
                                    uint32_t start, uint32_t count);

// CRC-16 with polynomial 0x8005, initial value 0, not reflected, no final XOR (CRC-16/UMTS).
uint16_t Crc16Umts(std::span<const uint8_t> bytes);

// Receives the texts the ROM code writes to the log, one line at a time.
using RomLogSink = std::function<void(const std::string&)>;

// The two identification flags that both the vector check and the patcher change.
struct RomIdentity {
  bool isMinerva = false;    // RomIsMinerva
  bool nonStandard = false;  // RomNonStandard
};

struct RomVectorCheckResult {
  bool success = false;       // false: the ROM cannot be a QDOS ROM at all
  bool vectorsValid = false;  // RomVectorsValid: the QDOS vector table can be used
};

// Checks the main ROM's exception vectors and QDOS vector table ("ROM check 1" to "ROM check 6").
// Updates the identity flags as the checks find out more.
RomVectorCheckResult CheckRomVectors(std::span<const uint8_t> rom, uint32_t size,
                                     RomIdentity& identity, const RomLogSink& log);

// One patched word: where, what went there, what was there before.
struct RomPatchSite {
  uint32_t offset = 0;
  uint16_t opcode = 0;
  uint16_t replacedWord = 0;
};

// What the patcher found and did. Offsets are byte offsets into the ROM (= QL addresses, since
// the main ROM sits at address 0). -1 marks a site that was not found.
struct RomPatchResult {
  int32_t error = 0;  // 0, or -9502 for a standard-size ROM with broken vectors
  RomIdentity identity;
  bool vectorsValid = false;
  bool genericInitPatch = false;  // GenericInitPatch
  bool exotic = false;            // logged "Exotic ROM": only the InitROM hook (if any) applies

  bool initPatched = false;  // INIT
  int32_t initRomSite = -1;
  uint16_t initRomReplacedWord = 0;  // the word the hook replaced (executed in the generic case)
  int32_t expansionRomSite = -1;     // Minerva's "add 0x4000 to A3" in the expansion-ROM loop

  bool keyboardMethodA = false;
  bool keyboardMethodB = false;
  bool keyboardPatched = false;  // KBD: exactly one method succeeded
  int32_t keyboardSite = -1;
  uint16_t keyboardReplacedWord = 0;

  bool ipcPatched = false;
  int32_t ipcSite[3] = {-1, -1, -1};
  uint16_t ipcReplacedWord[3] = {0, 0, 0};

  int32_t conHookPosition = -1;          // the console driver's linkage in ROM
  uint32_t conDriverPreviousAddress = 0; // its input/output entry before the redirection
  bool conHookInstalled = false;         // 0xAAA6 written at kConsoleHookAddress

  int32_t mdvRoutine[4] = {-1, -1, -1, -1};  // read, write, verify, sector header
  uint16_t mdvFirstWord[4] = {0, 0, 0, 0};

  int32_t fastStartupSite = -1;
  uint16_t fastStartupReplacedWord = 0;

  // Every site patched with a host call, the ones above included, in the order written. The
  // stand-in handlers use it to find the instruction to execute instead.
  std::vector<RomPatchSite> sites;

  // Counts of the non-Minerva routine scan: sites whose second word is 0x5980, 0xAE02 and 0xAE03.
  int routineCount5980 = 0;
  int routineCountAE02 = 0;
  int routineCountAE03 = 0;

  const RomPatchSite* FindSite(uint32_t offset, uint16_t opcode) const;
  // Whether the host call at this site runs there. The block moves, the block clear and the
  // name-table searches (0xAE01-0xAE05) run only from the site remembered for their opcode,
  // the last one patched; every other site is valid wherever it was patched.
  bool Remembered(const RomPatchSite& site) const;
};

struct RomPatchInput {
  // The QL memory image from address 0: the main ROM at its start, and room beyond it for the
  // console hook word at kConsoleHookAddress (skipped when the image is too short).
  std::span<uint8_t> memory;
  uint32_t romSize = 0;  // bytes of main ROM loaded at address 0
  uint32_t ramTop = 0;   // QL address just above the RAM
  bool fastStartup = false;  // "FastStartup"
};

// Identifies the main ROM, checks its vectors and writes the host calls into the image.
RomPatchResult PatchRom(const RomPatchInput& input, const RomLogSink& log);

}  // namespace tarvel

#pragma once
// Recognising an SMSQ image among the files QL software loads, and patching it so that it
// works with the emulator.
//
// An SMSQ image is a chain of modules. At the end of the file (8 bytes before it when the file
// ends in "XTcc" and four more bytes) the long at end - 0x14 is the offset of the first module
// header and the long at end - 4 a relocation value R (when not 0 the first offset moves by
// end - R). A module header at m holds its header length (long, m), its code length (long,
// m + 4) and at m + 0x16 the offset from there of its name (a length word and the characters),
// followed at the next even offset by four version characters. The code follows the header;
// the next module follows the code. A header whose first long is 0 ends the chain.
//
// Every offset is checked against the end before it is read; a chain that leaves the image,
// goes backwards or never ends is refused. The patches found on the way are applied whether or
// not the whole chain turns out to be good.
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace tarvel {

// An image is recognised when its chain ends after at least this many modules.
inline constexpr int kSmsqMinimumModules = 10;
// Files smaller than this are never examined.
inline constexpr uint32_t kSmsqMinimumFileSize = 0x1E000;

// The word the keyboard hook replaces in SMSQ's keyboard driver (MOVE.B (A0,D1.W),D1).
inline constexpr uint16_t kSmsqKeyWord = 0x1230;
// The word after the reset hook's opcode (the rest of the replaced ANDI.W #$DFFF,SR).
inline constexpr uint16_t kSmsqResetMarker = 0xDFFF;

struct SmsqImageResult {
  bool recognised = false;
  int modules = 0;             // modules walked before the chain ended or failed
  std::string version;         // the "SMSQ" module's four version characters; empty: none
  int64_t gcInitLoop = -1;     // where the Gold Card start-up delay loop began (NOPed)
  int64_t resetHook = -1;      // offset of the reset hook opcode
  int64_t keyboardHook = -1;   // offset of the keyboard host call
  int floppyRoutines = 0;      // routines of SMSQ's floppy driver made to answer -16
  int64_t floppyStart = -1;    // where the floppy driver's start-up was made to return 0
};

// Walks and patches the image in place. Log lines ("GCInit OK", "SMSQ %s" and the "Error
// SMSQ ..." messages) go to log.
SmsqImageResult PatchSmsqImage(std::span<uint8_t> image, const std::function<void(const std::string&)>& log);

}  // namespace tarvel

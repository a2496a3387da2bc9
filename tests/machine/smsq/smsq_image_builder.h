#pragma once
// Synthetic SMSQ images: a file that starts with some code, then a chain of modules (a 0x20
// byte header, the name and its four version characters, the module's code), a terminating
// header, padding, and the trailer whose long at end - 0x14 points at the first module.
// Tests build good images and break them on purpose.
#include <cstdint>
#include <string>
#include <vector>

namespace tarvel::test {

inline void PutWord(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
  if (bytes.size() < at + 2) bytes.resize(at + 2);
  bytes[at] = static_cast<uint8_t>(value >> 8);
  bytes[at + 1] = static_cast<uint8_t>(value);
}
inline void PutLong(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  PutWord(bytes, at, static_cast<uint16_t>(value >> 16));
  PutWord(bytes, at + 2, static_cast<uint16_t>(value));
}
inline uint16_t GetWord(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}
inline void AppendWords(std::vector<uint8_t>& bytes, std::initializer_list<uint16_t> words) {
  for (uint16_t word : words) PutWord(bytes, bytes.size(), word);
}

struct SmsqModuleSpec {
  std::string name;
  std::vector<uint8_t> code;
  std::string version = "1.00";
};

struct BuiltSmsqImage {
  std::vector<uint8_t> bytes;
  std::vector<size_t> header;  // file offset of each module header
  std::vector<size_t> code;    // file offset of each module's code
  size_t terminator = 0;       // the header whose first long is 0
  size_t trailer = 0;          // end - 0x14
};

struct SmsqImageBuilder {
  std::vector<uint8_t> prefix;  // the file's first bytes (code run at the load address)
  std::vector<SmsqModuleSpec> modules;
  size_t fileSize = 0x1E000;    // padded up to this (the trailer ends it)
  uint32_t relocationShift = 0;  // end - R: when not 0, R is stored and the first offset moved back by it
  bool xtcc = false;            // "XTcc" and four more bytes after the trailer

  BuiltSmsqImage Build() const {
    BuiltSmsqImage image;
    std::vector<uint8_t>& b = image.bytes;
    b = prefix;
    if (b.size() & 1) b.push_back(0);
    for (const SmsqModuleSpec& module : modules) {
      const size_t m = b.size();
      image.header.push_back(m);
      b.resize(m + 0x20, 0);
      PutWord(b, m + 0x16, 0x0A);  // the name follows the header
      PutWord(b, m + 0x20, static_cast<uint16_t>(module.name.size()));
      b.insert(b.end(), module.name.begin(), module.name.end());
      if (b.size() & 1) b.push_back(0);
      b.insert(b.end(), module.version.begin(), module.version.end());
      const size_t headerLength = b.size() - m;
      b.insert(b.end(), module.code.begin(), module.code.end());
      if (b.size() & 1) b.push_back(0);
      image.code.push_back(m + headerLength);
      PutLong(b, m, static_cast<uint32_t>(headerLength));
      PutLong(b, m + 4, static_cast<uint32_t>(b.size() - m - headerLength));
    }
    image.terminator = b.size();
    b.resize(b.size() + 0x20, 0);
    const size_t end = std::max(fileSize, b.size() + 0x14) - (xtcc ? 8 : 0);
    b.resize(end, 0);
    image.trailer = end - 0x14;
    const size_t first = image.header.empty() ? image.terminator : image.header[0];
    PutLong(b, end - 0x14, static_cast<uint32_t>(first - relocationShift));
    PutLong(b, end - 4, relocationShift ? static_cast<uint32_t>(end - relocationShift) : 0);
    if (xtcc) {
      PutLong(b, end, 0x58546363);
      PutLong(b, end + 4, 0);
    }
    return image;
  }
};

// Fills a module's code with NOPs up to `length` bytes.
inline std::vector<uint8_t> PaddedCode(std::vector<uint8_t> code, size_t length) {
  while (code.size() < length) AppendWords(code, {0x4E71});
  return code;
}

// The modules of a plausible SMSQ: the "SMSQ" module with its reset path (LEA $28480,A7, a
// BRA.W to the code that drops to user mode), a DV3 floppy driver, the Gold Card drivers'
// keyboard table look-up, and plain modules up to `count`. Offsets of interest (within each
// module's code) are returned through the out-parameters.
struct SmsqCodeOffsets {
  size_t hookAndi = 0;         // the ANDI.W #$DFFF,SR in the "SMSQ" module
  size_t decoyAndi = 0;        // a second one further on: never patched
  size_t floppyStartCall = 0;  // MOVEA.W $110,A2 in the DV3 module
  size_t floppyText = 0;       // "FLP0" in the DV3 module
  std::vector<size_t> floppyRoutines;  // routines the floppy table names
  size_t keyboardMove = 0;     // MOVE.B (A0,D1.W),D1 in the drivers
};

inline std::vector<SmsqModuleSpec> SmsqModules(int count, SmsqCodeOffsets& at, const std::string& version = "3.38") {
  std::vector<SmsqModuleSpec> modules;
  // SMSQ: LEA $28480,A7; NOP; BRA.W to the user-mode drop; the drop itself returns to the
  // caller with D0 = 0 (the tests enter it the way SMSQ's reset does).
  std::vector<uint8_t> smsq;
  AppendWords(smsq, {0x4FF9, 0x0002, 0x8480, 0x4E71, 0x6000, 0x0000});
  smsq = PaddedCode(smsq, 0x40);
  at.hookAndi = smsq.size() + 4;
  PutWord(smsq, 10, static_cast<uint16_t>(smsq.size() - 10));
  AppendWords(smsq, {0x4E71, 0x4E71, 0x027C, 0xDFFF, 0x7000, 0x4E75});
  at.decoyAndi = smsq.size() + 2;
  AppendWords(smsq, {0x4E71, 0x027C, 0xDFFF, 0x4E75});
  modules.push_back({"SMSQ", PaddedCode(smsq, 0x100), version});

  // DV3: BRA.W to its start-up, which calls through the vector at 0x110; "FLP0" and a table
  // of 16 self-relative offsets 12 bytes after it; three of them name routines.
  std::vector<uint8_t> dv3;
  AppendWords(dv3, {0x6000, 0x0000});
  dv3 = PaddedCode(dv3, 0x20);
  PutWord(dv3, 2, static_cast<uint16_t>(dv3.size() - 2));
  at.floppyStartCall = dv3.size() + 2;
  AppendWords(dv3, {0x4E71, 0x3478, 0x0110, 0x4E92, 0x4E71, 0x4E71, 0x4E75});
  dv3 = PaddedCode(dv3, 0x80);
  at.floppyText = dv3.size();
  dv3.insert(dv3.end(), {'F', 'L', 'P', '0'});
  dv3 = PaddedCode(dv3, at.floppyText + 12 + 32);
  for (int i = 0; i < 3; ++i) at.floppyRoutines.push_back(0x200 + 0x40 * static_cast<size_t>(i));
  for (int i = 0; i < 16; ++i) {
    const size_t field = at.floppyText + 12 + 2 * static_cast<size_t>(i);
    const size_t target = i % 5 == 1 && i / 5 < 3 ? at.floppyRoutines[static_cast<size_t>(i / 5)] : field;
    PutWord(dv3, field, static_cast<uint16_t>(target - field));
  }
  modules.push_back({"SMSQ DV3 floppy", PaddedCode(dv3, 2100)});

  // The Gold Card drivers: the key range check, then the table look-up the hook replaces.
  std::vector<uint8_t> drivers = PaddedCode({}, 1100);
  AppendWords(drivers, {0x0C41, 0x0236, 0x6200, 0x0010, 0x4E71, 0x4E71});
  at.keyboardMove = drivers.size();
  AppendWords(drivers, {0x1230, 0x1000, 0x4E75});
  modules.push_back({"SMSQ GOLD Drivers", PaddedCode(drivers, 2400)});

  while (static_cast<int>(modules.size()) < count) {
    // A plain module that holds the Gold Card delay loop's pattern: only the first module is
    // searched for it.
    std::vector<uint8_t> plain;
    AppendWords(plain, {0x1039, 0x0001, 0x8021, 0x51C9, 0xFFF8, 0x4E75});
    modules.push_back({"Module " + std::to_string(modules.size()), PaddedCode(plain, 0x40)});
  }
  return modules;
}

}  // namespace tarvel::test

/*
 * Finds a SuperBASIC keyword's routine address by reading the system variables' pointer to the
 * SuperBASIC area, adding 0x68, and taking the name table and name list bounds from that area. It
 * then scans the table's 8-byte entries (type word, offset into the list, routine long), and the
 * first entry whose type and length-prefixed name match wins.
 */
#include "machine/basic_names.h"

#include "cpu/exceptions.h"
#include "cpu/memory.h"

namespace tarvel {

uint32_t BasicRoutineLimit = kBasicRoutineLimit;

namespace {

// Reads only inside the image; false outside.
bool Long(uint64_t address, uint32_t& value) {
  // The address is 64-bit, so adding the length cannot wrap past the image top.
  if (address + 4 > Bus.MemoryTop) return false;
  value = LoadBig32(Bus.Base + address);
  return true;
}
bool Word(uint64_t address, uint16_t& value) {
  if (address + 2 > Bus.MemoryTop) return false;
  value = LoadBig16(Bus.Base + address);
  return true;
}

}  // namespace

uint32_t FindBasicName(std::string_view name, BasicNameKind kind, bool inRom, uint32_t routineLimit) {
  if (!Bus.Base) return 0;
  const uint64_t sysvars = SystemVariableBase();
  uint32_t basic = 0;
  if (sysvars + 0x480 > Bus.MemoryTop || !Long(sysvars + 0x10, basic)) return 0;
  const uint64_t area = uint64_t{basic} + 0x68;
  if ((area & 1) != 0 || area < 0x28000 || area + 0x100 > Bus.MemoryTop) return 0;
  uint32_t tableStart = 0, tableEnd = 0, listStart = 0, listEnd = 0;
  // A read that fails leaves its value at 0, which the checks below reject.
  Long(area + 0x18, tableStart);
  Long(area + 0x1C, tableEnd);
  Long(area + 0x20, listStart);
  Long(area + 0x24, listEnd);
  const uint64_t table = area + tableStart;
  const int64_t tableLength = int64_t{tableEnd} - int64_t{tableStart};
  const uint64_t list = area + listStart;
  const uint64_t listTop = area + listEnd;
  if (tableLength <= 0 || tableLength % 8 != 0 || (table & 1) != 0 || table < 0x28000 ||
      table + static_cast<uint64_t>(tableLength) > Bus.MemoryTop) {
    return 0;
  }
  if (listTop <= list || (list & 1) != 0 || list < 0x28000 || listTop > Bus.MemoryTop) return 0;
  const uint16_t wanted = kind == BasicNameKind::Procedure ? 0x0800 : 0x0900;
  for (uint64_t entry = table; entry < table + static_cast<uint64_t>(tableLength); entry += 8) {
    uint16_t type = 0, offset = 0;
    uint32_t value = 0;
    Word(entry, type);
    Word(entry + 2, offset);
    Long(entry + 4, value);
    if (type != wanted) continue;
    const uint64_t text = list + offset;
    if (text + 1 + name.size() > listTop) continue;
    if (Bus.Base[text] != name.size()) continue;
    bool same = true;
    for (size_t i = 0; same && i < name.size(); ++i) {
      // Clearing bit 5 of the XOR lets letters match in either case; any two bytes differing only
      // in bit 5 match too.
      same = ((Bus.Base[text + 1 + i] ^ static_cast<uint8_t>(name[i])) & ~0x20) == 0;
    }
    if (!same) continue;
    // This rejects an odd routine address, one with bit 31 set, or one whose first word would
    // reach past the limit.
    if (inRom && ((value & 0x80000001u) != 0 || uint64_t{value} + 2 > routineLimit)) continue;
    return value;
  }
  return 0;
}

}  // namespace tarvel

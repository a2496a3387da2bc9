// Pieces of QDOS I/O that host files, archive members and block-medium files share.
#include "filesys/qdos_io.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "support/ascii.h"
#include "support/byte_order.h"

namespace tarvel {
namespace {

// FS.XINF's total and free sector counts are capped at this before being cut to 32 bits. A larger
// drive reports this value instead of a wrapped-around count.
constexpr uint64_t kExtendedInfoSectorCap = 0x100000;
// Sector size written at $1E of the FS.XINF block.
constexpr uint32_t kSectorBytes = 512;

// The drive's label for FS.XINF: from the slots when the context offers them, else the
// slot's medium name.
std::string DriveLabelOf(IDriveContext& context, int slot) {
  // Contexts that are not IDriveSlots use the medium table. So does a slot that has no drive.
  if (auto* slots = dynamic_cast<IDriveSlots*>(&context)) {
    if (CDrive* drive = slots->Drive(slot)) return drive->Label;
  }
  const MediumEntry& medium = context.Medium(slot);
  // The medium name is a fixed-width field padded with spaces. The trailing spaces are trimmed, so
  // an all-space name gives an empty label.
  std::string name(medium.begin() + kMediumNameOffset, medium.begin() + kMediumNameOffset + kMediumNameLength);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

}  // namespace

void StoreToQl(IDriveContext& context, uint32_t address, const uint8_t* bytes, uint32_t count) {
  uint32_t skipped = 0;
  // RamWindow gives the part of [address, address+count) that lies in RAM. `skipped` counts the
  // leading bytes that fall before that part, so the source is advanced by the same amount.
  std::span<uint8_t> window = context.RamWindow(address, count, skipped);
  // When no byte lands in RAM, nothing is copied and MemoryWritten is not told.
  if (window.empty()) return;
  std::memcpy(window.data(), bytes + skipped, window.size());
  context.MemoryWritten(static_cast<uint32_t>(window.data() - context.Memory().data()),
                        static_cast<uint32_t>(window.size()));
}

std::optional<std::string> ReadRenameTarget(IDriveContext& context, uint32_t address, int slot) {
  uint16_t length = 0;
  // If ReadWord fails, length stays 0 and the length check below rejects the name.
  context.ReadWord(address, length);
  std::string name;
  // At most 64 characters are read. A longer string, or one cut short by a failed ReadByte, then
  // fails the name.size() != length test.
  for (uint32_t i = 0; i < length && name.size() < 64; ++i) {
    uint8_t c = 0;
    if (!context.ReadByte(address + 2 + i, c)) break;
    name.push_back(static_cast<char>(c));
  }
  if (length < 4 || name.size() != length) return std::nullopt;
  const std::string upper = AsciiUpper(name);
  for (const std::string& driver : context.DirectoryDriverNames()) {
    const size_t n = driver.size();
    // The driver prefix is compared without regard to case, but the digit and the underscore must
    // match exactly. The size test keeps name[n + 1] in range. For example, "win1_fred" with
    // driver "WIN" and slot 0 gives n = 3, '1' and '_', and the result "fred".
    if (n == 0 || upper.size() < n + 2 || upper.compare(0, n, AsciiUpper(driver)) != 0) continue;
    if (name[n] != static_cast<char>('1' + slot) || name[n + 1] != '_') continue;
    // The QDOS name after the prefix may be empty ("WIN1_" passes the length test), but it may not
    // be longer than 36 characters.
    if (name.size() - (n + 2) > 36) continue;
    return name.substr(n + 2);
  }
  return std::nullopt;
}

void StoreExtendedInfo(IDriveContext& context, uint32_t address, int slot, uint64_t totalSectors,
                       uint64_t freeSectors, std::string_view driveName) {
  // Block layout: $00 is the label length and $02 holds 20 space-padded label bytes. $16 is the
  // drive-name length and $18 holds 4 name bytes. $1C is the drive number (slot + 1) and $1E the
  // sector size. $20 and $24 hold the total and free sectors and $28 the value 64. Bytes $2C to
  // $3F are filled with $FF.
  std::array<uint8_t, 64> info{};
  std::string label = DriveLabelOf(context, slot);
  if (label.size() > 20) label.resize(20);
  StoreBig16(info.data(), static_cast<uint16_t>(label.size()));
  std::fill(info.begin() + 0x02, info.begin() + 0x16, ' ');
  std::copy(label.begin(), label.end(), info.begin() + 0x02);
  driveName = driveName.substr(0, 4);
  StoreBig16(info.data() + 0x16, static_cast<uint16_t>(driveName.size()));
  std::copy(driveName.begin(), driveName.end(), info.begin() + 0x18);
  info[0x1C] = static_cast<uint8_t>(slot + 1);
  info[0x1D] = 0;
  StoreBig16(info.data() + 0x1E, kSectorBytes);
  StoreBig32(info.data() + 0x20, static_cast<uint32_t>(std::min(totalSectors, kExtendedInfoSectorCap)));
  StoreBig32(info.data() + 0x24, static_cast<uint32_t>(std::min(freeSectors, kExtendedInfoSectorCap)));
  StoreBig32(info.data() + 0x28, 64);
  std::fill(info.begin() + 0x2C, info.end(), 0xFF);
  StoreToQl(context, address, info.data(), static_cast<uint32_t>(info.size()));
}

}  // namespace tarvel

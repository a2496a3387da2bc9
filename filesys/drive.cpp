/*
 * Implements the shared, bounds-checked services of IDriveContext, plus two small drive-slot
 * helpers. The message calls forward to the support library's functions, and the clock comes from
 * the host. Byte, word and long access checks the range first, reads and writes QL memory as
 * big-endian, and reports each successful write through MemoryWritten. The channel-field accessors
 * and the name and binding helpers are all built on those checked calls. Because of that, a
 * channel block that lies outside the image is read as zeros and writes to it are dropped.
 */
#include "filesys/drive.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "filesys/open_file_table.h"
#include "support/byte_order.h"
#include "support/messages.h"
#include "support/ql_time.h"

namespace tarvel {

int32_t IDriveContext::ReportError(int32_t code) { return tarvel::ReportError(code); }
int IDriveContext::ReportErrorLimited(int32_t code, uint32_t key) { return tarvel::ReportErrorLimited(code, key); }
void IDriveContext::ShowInfo(const std::string& text) { tarvel::ShowInfo(text); }
// Host Unix seconds plus kQlEpochToUnixSeconds, truncated to 32 bits.
uint32_t IDriveContext::QlTime() {
  return static_cast<uint32_t>(static_cast<int64_t>(std::time(nullptr)) + kQlEpochToUnixSeconds);
}

// The address is widened before the add so the sum cannot wrap: address $FFFFFFFF with length 4
// would give 3 in 32 bits and pass.
bool IDriveContext::InImage(uint32_t address, uint64_t length) {
  return uint64_t{address} + length <= Memory().size();
}

bool IDriveContext::ReadByte(uint32_t address, uint8_t& value) {
  value = 0;
  if (!InImage(address, 1)) return false;
  value = Memory()[address];
  return true;
}

bool IDriveContext::ReadWord(uint32_t address, uint16_t& value) {
  value = 0;
  if (!InImage(address, 2)) return false;
  value = LoadBig16(Memory().data() + address);
  return true;
}

bool IDriveContext::ReadLong(uint32_t address, uint32_t& value) {
  value = 0;
  if (!InImage(address, 4)) return false;
  value = LoadBig32(Memory().data() + address);
  return true;
}

bool IDriveContext::WriteByte(uint32_t address, uint8_t value) {
  if (!InImage(address, 1)) return false;
  Memory()[address] = value;
  // MemoryWritten is called only after the store succeeded, with the number of bytes written.
  MemoryWritten(address, 1);
  return true;
}

bool IDriveContext::WriteWord(uint32_t address, uint16_t value) {
  if (!InImage(address, 2)) return false;
  StoreBig16(Memory().data() + address, value);
  MemoryWritten(address, 2);
  return true;
}

bool IDriveContext::WriteLong(uint32_t address, uint32_t value) {
  if (!InImage(address, 4)) return false;
  StoreBig32(Memory().data() + address, value);
  MemoryWritten(address, 4);
  return true;
}

// Example: address $1FFF0, length $20, from $20000, to $30000 gives start $20000, end $20010,
// skipped $10 and a 16-byte span.
std::span<uint8_t> IDriveContext::Window(uint32_t address, uint64_t length, uint32_t from, uint32_t to,
                                         uint32_t& skipped) {
  const std::span<uint8_t> memory = Memory();
  const uint64_t top = std::min<uint64_t>(to, memory.size());
  const uint64_t start = std::max<uint64_t>(address, from);
  const uint64_t end = std::min<uint64_t>(uint64_t{address} + length, top);
  // If the whole range lies below `from`, start minus address exceeds the length, so skipped is
  // clamped to the length and the span below is empty.
  skipped = static_cast<uint32_t>(std::min<uint64_t>(start - address, length));
  if (start >= end) return {};
  return memory.subspan(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

// The read result is ignored, so a field outside the image comes back as 0 because the Read
// helpers zero the value first; the setters likewise drop writes that fail.
uint8_t IDriveContext::ChannelByte(uint32_t channel, uint32_t offset) {
  uint8_t value;
  ReadByte(channel + offset, value);
  return value;
}
uint16_t IDriveContext::ChannelWord(uint32_t channel, uint32_t offset) {
  uint16_t value;
  ReadWord(channel + offset, value);
  return value;
}
uint32_t IDriveContext::ChannelLong(uint32_t channel, uint32_t offset) {
  uint32_t value;
  ReadLong(channel + offset, value);
  return value;
}
void IDriveContext::SetChannelByte(uint32_t channel, uint32_t offset, uint8_t value) {
  WriteByte(channel + offset, value);
}
void IDriveContext::SetChannelWord(uint32_t channel, uint32_t offset, uint16_t value) {
  WriteWord(channel + offset, value);
}
void IDriveContext::SetChannelLong(uint32_t channel, uint32_t offset, uint32_t value) {
  WriteLong(channel + offset, value);
}

std::string IDriveContext::ChannelName(uint32_t channel) {
  // The stored length word is capped at 36, and the loop stops early at the end of the image.
  const uint16_t length = std::min<uint16_t>(ChannelWord(channel, channel::kName), 36);
  std::string name;
  for (uint16_t i = 0; i < length; ++i) {
    uint8_t c;
    if (!ReadByte(channel + channel::kName + 2 + i, c)) break;
    name.push_back(static_cast<char>(c));
  }
  return name;
}

void IDriveContext::SetChannelName(uint32_t channel, std::string_view name) {
  // Longer names are cut to 36 characters, and the length word records the cut length.
  const size_t length = std::min<size_t>(name.size(), 36);
  SetChannelWord(channel, channel::kName, static_cast<uint16_t>(length));
  for (size_t i = 0; i < length; ++i) {
    WriteByte(channel + channel::kName + 2 + static_cast<uint32_t>(i), static_cast<uint8_t>(name[i]));
  }
}

void IDriveContext::BindFile(uint32_t channel, uint32_t fileId, uint32_t serial, uint64_t dataLength) {
  SetChannelLong(channel, channel::kFileId, fileId);
  SetChannelLong(channel, channel::kSerial, serial);
  SetChannelLong(channel, channel::kPosition, kQdosHeaderLength);
  // Example: a data length of 100 gives an end of 164; a huge length is clamped to UINT32_MAX.
  SetChannelLong(channel, channel::kEnd,
                 static_cast<uint32_t>(std::min<uint64_t>(dataLength + kQdosHeaderLength, UINT32_MAX)));
}

int32_t CDrive::CloseAllFiles(OpenFileTable& files) {
  files.CloseFilesOfSlot(Slot);
  return 0;
}

void ReleaseSlotHoldingImage(IDriveSlots& slots, int slot, const std::string& path) {
  CDrive* current = slots.Drive(slot);
  struct stat status {};
  // An empty slot or a path that stat cannot read leaves the slot as it is.
  if (!current || ::stat(path.c_str(), &status) != 0) return;
  const ImageFileIdentity identity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
  // Device and inode are compared, so a different path to the same file still matches; drives that
  // report no identity never match.
  if (current->ImageIdentity() == identity) slots.UnmountSlot(slot);
}

}  // namespace tarvel

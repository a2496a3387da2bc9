// QDOS I/O on files that are streams of bytes (host files, archive members, memory files).
//
// The channel block holds the QDOS position, which counts the 64-byte header: QDOS position
// = data offset + 64, and data offset = host position - DataStart (the header block in front
// of a host file's data). Each call starts by bringing the stream to the channel's position,
// since QL software may have moved it, and ends by writing the stream's position back.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "filesys/drive.h"
#include "filesys/qdos_header.h"
#include "support/log.h"

namespace tarvel {
namespace {

namespace op {
constexpr uint32_t kPend = 0x00;
constexpr uint32_t kFetchByte = 0x01;
constexpr uint32_t kFetchLine = 0x02;
constexpr uint32_t kFetchString = 0x03;
constexpr uint32_t kSendByte = 0x05;
constexpr uint32_t kSendString = 0x07;
constexpr uint32_t kCheck = 0x40;
constexpr uint32_t kFlush = 0x41;
constexpr uint32_t kPositionAbsolute = 0x42;
constexpr uint32_t kPositionRelative = 0x43;
constexpr uint32_t kMediumInfo = 0x45;
constexpr uint32_t kSetHeader = 0x46;
constexpr uint32_t kReadHeader = 0x47;
constexpr uint32_t kLoad = 0x48;
constexpr uint32_t kSave = 0x49;
constexpr uint32_t kRename = 0x4A;
constexpr uint32_t kTruncate = 0x4B;
constexpr uint32_t kDate = 0x4C;
constexpr uint32_t kMakeDirectory = 0x4D;
constexpr uint32_t kVersion = 0x4E;
constexpr uint32_t kExtendedInfo = 0x4F;
}  // namespace op

constexpr uint32_t kSectorBytes = 512;
constexpr uint64_t kMediumInfoSectorCap = 30000;
constexpr uint64_t kExtendedInfoSectorCap = 0x100000;
// FS.LOAD: below this D2 is the length to load; from it on, the whole file is loaded.
constexpr uint32_t kWholeLoadThreshold = 4096;
constexpr uint32_t kWholeLoadReportedLength = 0x600;
// IO.FLINE reads in pieces of this size and gives back what lies beyond the line feed.
constexpr uint32_t kLineChunk = 256;

bool IsEndOfFile(int32_t result) { return result == ResultEndOfFile || result == kHostHandleEof; }

// Copies bytes to QL memory at `address`; bytes that would fall outside RAM are dropped.
void StoreToQl(IDriveContext& context, uint32_t address, const uint8_t* bytes, uint32_t count) {
  uint32_t skipped = 0;
  std::span<uint8_t> window = context.RamWindow(address, count, skipped);
  if (window.empty()) return;
  std::memcpy(window.data(), bytes + skipped, window.size());
  context.MemoryWritten(static_cast<uint32_t>(window.data() - context.Memory().data()),
                        static_cast<uint32_t>(window.size()));
}

void StoreBig16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value >> 8);
  p[1] = static_cast<uint8_t>(value);
}

void StoreBig32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

// The drive's label for FS.XINF: from the slots when the context offers them, else the
// slot's medium name.
std::string DriveLabelOf(IDriveContext& context, int slot) {
  if (auto* slots = dynamic_cast<IDriveSlots*>(&context)) {
    if (CDrive* drive = slots->Drive(slot)) return drive->Label;
  }
  const MediumEntry& medium = context.Medium(slot);
  std::string name(medium.begin() + kMediumNameOffset, medium.begin() + kMediumNameOffset + kMediumNameLength);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

// The result a write gives instead of writing: the drive's write lock (0 when writable).
int32_t DriveWriteLock(IDriveContext& context, int slot) {
  if (auto* slots = dynamic_cast<IDriveSlots*>(&context)) {
    if (CDrive* drive = slots->Drive(slot)) return drive->WriteLock;
  }
  return 0;
}

}  // namespace

int32_t CFileStream::DoIo(IDriveContext& context, uint32_t channel, uint32_t operation) {
  uint32_t& d1 = context.D(1);
  uint32_t& d2 = context.D(2);
  uint32_t& a1 = context.A(1);
  const int32_t writeLock = DriveWriteLock(context, Slot);

  auto writeBackPosition = [&] {
    const uint64_t data = Position > DataStart ? Position - DataStart : 0;
    context.SetChannelLong(channel, channel::kPosition,
                           static_cast<uint32_t>(std::min<uint64_t>(data + kQdosHeaderLength, UINT32_MAX)));
  };
  auto updateEnd = [&] {
    uint64_t length = 0;
    if (GetLength(length) != 0) return;
    const uint64_t data = length > DataStart ? length - DataStart : 0;
    context.SetChannelLong(channel, channel::kEnd,
                           static_cast<uint32_t>(std::min<uint64_t>(data + kQdosHeaderLength, UINT32_MAX)));
  };
  // The 10 header bytes kept in the block ($04-$0D), or zeros without a block.
  auto readHeaderInfo = [&](QdosHeaderInfo& info) -> int32_t {
    info.fill(0);
    if (!HasHeaderBlock) return 0;
    const uint64_t saved = Position;
    int32_t result = Seek(kHeaderBlockInfoOffset, false);
    uint32_t count = static_cast<uint32_t>(info.size());
    if (result == 0) result = Read(count, info.data());
    Position = saved;
    if (result == 0 && count != info.size()) result = kErrFileTooShort;
    return result == kHostHandleEof ? kErrFileTooShort : result;
  };

  // Bring the stream to the channel's position. A position before the data or beyond the end
  // ends the call with "end of file" (nothing is written past the end, leaving a hole), except
  // for the calls that set the position, which work from anywhere. A position beyond the end
  // stays in the channel, so every call gives "end of file" until it is set again.
  const bool positioning = operation == op::kPositionAbsolute || operation == op::kPositionRelative;
  {
    const int64_t target = static_cast<int64_t>(DataStart) +
                           static_cast<int64_t>(context.ChannelLong(channel, channel::kPosition)) -
                           static_cast<int64_t>(kQdosHeaderLength);
    if (target != static_cast<int64_t>(Position)) {
      uint64_t length = 0;
      if (int32_t result = GetLength(length)) return result;
      if (target < static_cast<int64_t>(DataStart)) {
        Position = DataStart;
        if (!positioning) {
          writeBackPosition();
          return QdosEndOfFile;
        }
      } else if (static_cast<uint64_t>(target) > length) {
        if (!positioning) return QdosEndOfFile;
        Position = std::max<uint64_t>(length, DataStart);
      } else {
        Seek(target, false);
      }
    }
  }

  int32_t result = 0;
  switch (operation) {
    case op::kPend: {
      uint64_t length = 0;
      result = GetLength(length);
      if (result == 0 && Position >= length) result = QdosEndOfFile;
      break;
    }

    case op::kFetchByte: {
      if (PendingResult) {
        d1 &= ~0xFFu;
        result = PendingResult;
        break;
      }
      uint8_t byte = 0;
      uint32_t count = 1;
      result = Read(count, &byte);
      if (count == 1) d1 = (d1 & ~0xFFu) | byte;
      break;
    }

    case op::kFetchLine: {
      if (PendingResult) {
        d1 = 0;
        result = QdosEndOfFile;
        break;
      }
      const uint32_t room = d2 & 0xFFFF;
      uint32_t taken = 0;
      bool lineEnd = false;
      std::array<uint8_t, kLineChunk> chunk{};
      while (taken < room && !lineEnd && result == 0) {
        const uint64_t start = Position;
        uint32_t count = std::min<uint32_t>(kLineChunk, room - taken);
        result = Read(count, chunk.data());
        uint32_t use = count;
        if (const void* feed = std::memchr(chunk.data(), '\n', count)) {
          use = static_cast<uint32_t>(static_cast<const uint8_t*>(feed) - chunk.data()) + 1;
          lineEnd = true;
          result = 0;
          Position = start + use;  // what lies beyond the line feed is read again next time
        }
        StoreToQl(context, a1 + taken, chunk.data(), use);
        taken += use;
      }
      a1 += taken;
      d1 = taken;
      if (result == 0 && !lineEnd) result = QdosBufferFull;
      break;
    }

    case op::kFetchString: {
      if (PendingResult) {
        d1 = 0;
        result = QdosEndOfFile;
        break;
      }
      const uint32_t count = d2 & 0xFFFF;
      const uint64_t before = Position;
      uint32_t skipped = 0;
      const uint32_t from = std::max(a1, kRamStart);
      std::span<uint8_t> window = context.Window(a1, count, kRamStart, context.LoadLimit(from), skipped);
      // Bytes that would fall below RAM are passed over in the file.
      if (skipped) {
        result = Seek(skipped, true);
        if (result == 0 && Position != before + skipped) result = QdosEndOfFile;
      }
      if (result == 0 && !window.empty()) {
        uint32_t got = static_cast<uint32_t>(window.size());
        result = Read(got, window.data());
        if (got) context.MemoryWritten(from, got);
      }
      const uint32_t consumed = static_cast<uint32_t>(Position - before);
      a1 += consumed;
      d1 = consumed;
      break;
    }

    case op::kSendByte: {
      if (writeLock) {
        result = writeLock;
        break;
      }
      const uint8_t byte = static_cast<uint8_t>(d1);
      uint32_t count = 1;
      result = Write(count, &byte);
      updateEnd();
      break;
    }

    case op::kSendString: {
      const uint32_t count = d2 & 0xFFFF;
      if (writeLock) {
        d1 = count;
        a1 += count;
        result = writeLock;
        break;
      }
      uint32_t skipped = 0;
      std::span<uint8_t> window =
          context.Window(a1, count, 0, static_cast<uint32_t>(std::min<size_t>(context.Memory().size(), UINT32_MAX)),
                         skipped);
      uint32_t written = static_cast<uint32_t>(window.size());
      if (written) result = Write(written, window.data());
      d1 = written;
      a1 += written;
      updateEnd();
      break;
    }

    case op::kCheck:
    case op::kFlush:
      result = Flush();
      break;

    case op::kPositionAbsolute: {
      const int64_t wanted = std::max<int64_t>(static_cast<int32_t>(d1), 0);
      result = Seek(static_cast<int64_t>(DataStart) + wanted, false);
      d1 = static_cast<uint32_t>(Position - DataStart);
      break;
    }

    case op::kPositionRelative: {
      int64_t target = static_cast<int64_t>(Position) + static_cast<int32_t>(d1);
      target = std::max<int64_t>(target, static_cast<int64_t>(DataStart));
      result = Seek(target, false);
      d1 = static_cast<uint32_t>(Position - DataStart);
      break;
    }

    case op::kMediumInfo: {
      uint64_t total = 0, free = 0;
      result = GetSpace(total, free);
      const uint64_t totalSectors = std::min(total / kSectorBytes, kMediumInfoSectorCap);
      const uint64_t freeSectors = std::min(free / kSectorBytes, kMediumInfoSectorCap);
      d1 = static_cast<uint32_t>((freeSectors << 16) | totalSectors);
      const MediumEntry& medium = context.Medium(Slot);
      StoreToQl(context, a1, medium.data() + kMediumNameOffset, kMediumNameLength);
      a1 += kMediumNameLength;
      break;
    }

    case op::kSetHeader: {
      if (writeLock) {
        result = writeLock;
        break;
      }
      QdosHeaderInfo wanted{};
      for (size_t i = 0; i < wanted.size(); ++i) context.ReadByte(a1 + 4 + static_cast<uint32_t>(i), wanted[i]);
      QdosHeaderInfo current{};
      result = readHeaderInfo(current);
      if (result == 0 && wanted != current) {
        uint64_t length = 0;
        if (HasHeaderBlock) {
          const uint64_t saved = Position;
          Position = kHeaderBlockInfoOffset;
          uint32_t count = static_cast<uint32_t>(wanted.size());
          result = Write(count, wanted.data());
          Position = saved;
        } else if ((result = GetLength(length)) == 0 && length == 0) {
          const auto block = BuildHeaderBlock(wanted);
          Position = 0;
          uint32_t count = static_cast<uint32_t>(block.size());
          result = Write(count, block.data());
          if (result == 0) {
            DataStart = block.size();
            HasHeaderBlock = true;
          } else {
            // Whatever part of the block reached the file is not a block: the file is empty.
            Truncate(0);
            Position = 0;
          }
        } else if (result == 0) {
          const auto block = BuildHeaderBlock(wanted);
          result = InsertPrefix(block.data(), static_cast<uint32_t>(block.size()));
          if (result == 0) {
            DataStart = block.size();
            HasHeaderBlock = true;
          }
        }
      }
      if (result != 0) {
        context.ReportError(result);
        d1 = 0;
        result = QdosBadMedium;
      } else {
        a1 += 14;
        d1 = 14;
      }
      updateEnd();
      break;
    }

    case op::kReadHeader: {
      if (PendingResult) {
        d1 = 0;
        result = PendingResult;
        break;
      }
      std::array<uint8_t, kQdosHeaderLength> header{};
      uint64_t length = 0;
      if (GetLength(length) != 0) length = 0;
      const uint64_t data = HasHeaderBlock ? (length > DataStart ? length - DataStart : 0) : length;
      StoreBig32(header.data(), static_cast<uint32_t>(std::min<uint64_t>(data, UINT32_MAX)));
      QdosHeaderInfo info{};
      result = readHeaderInfo(info);
      if (result != 0) break;
      std::copy(info.begin(), info.end(), header.begin() + 0x04);
      if (IsDirectory) header[0x05] = 0xFF;
      const size_t nameLength = std::min<size_t>(QdosName.size(), 36);
      StoreBig16(header.data() + 0x0E, static_cast<uint16_t>(nameLength));
      std::copy_n(QdosName.begin(), nameLength, header.begin() + 0x10);
      StoreBig32(header.data() + 0x34, GetDate());
      const uint32_t count = std::min<uint32_t>((d2 & 0xFFFF) & ~1u, kQdosHeaderLength);
      StoreToQl(context, a1, header.data(), count);
      a1 += count;
      d1 = count;
      break;
    }

    case op::kLoad: {
      if (PendingResult) {
        result = PendingResult;
        break;
      }
      uint64_t length = 0;
      if ((result = GetLength(length)) != 0) break;
      const uint64_t dataLength = length > DataStart ? length - DataStart : 0;
      const bool whole = d2 >= kWholeLoadThreshold || context.SmsqRunning();
      uint64_t count = d2;
      if (whole) {
        Position = DataStart;
        count = dataLength;
      } else if (context.Subdirs() && d2 >= dataLength) {
        Position = DataStart;
      }
      const uint32_t start = a1;
      const uint32_t from = std::max(start, kRamStart);
      uint32_t skipped = 0;
      std::span<uint8_t> window = context.Window(start, count, kRamStart, context.LoadLimit(from), skipped);
      const uint64_t before = Position;
      if (skipped) {
        result = Seek(skipped, true);
        if (result == 0 && Position != before + skipped) result = QdosEndOfFile;
      }
      uint32_t got = 0;
      if (result == 0 && !window.empty()) {
        got = static_cast<uint32_t>(window.size());
        result = Read(got, window.data());
        if (got) context.MemoryWritten(from, got);
      }
      const uint32_t consumed = static_cast<uint32_t>(Position - before);
      a1 = start + consumed;
      d1 = whole && d2 >= kWholeLoadThreshold ? kWholeLoadReportedLength : consumed;
      LogLine("Loaded %s from %x to %x", QdosName.c_str(), start, a1);
      context.ProgramLoaded(QdosName, start, a1);
      break;
    }

    case op::kSave: {
      if (writeLock) {
        result = writeLock;
        break;
      }
      uint32_t skipped = 0;
      std::span<uint8_t> window =
          context.Window(a1, d2, 0, static_cast<uint32_t>(std::min<size_t>(context.Memory().size(), UINT32_MAX)),
                         skipped);
      uint32_t written = static_cast<uint32_t>(window.size());
      if (written) result = Write(written, window.data());
      a1 += written;
      d1 = written;
      updateEnd();
      break;
    }

    case op::kRename: {
      if (IsDirectory) {
        result = QdosBadParameter;
        break;
      }
      uint16_t length = 0;
      context.ReadWord(a1, length);
      std::string name;
      for (uint32_t i = 0; i < length && name.size() < 64; ++i) {
        uint8_t c = 0;
        if (!context.ReadByte(a1 + 2 + i, c)) break;
        name.push_back(static_cast<char>(c));
      }
      // The new name must be on this drive: a directory driver's name, this slot's digit and
      // an underscore, then a QDOS name of at most 36 characters.
      std::optional<std::string> rest;
      if (length >= 4 && name.size() == length) {
        const std::string upper = Upper(name);
        for (const std::string& driver : context.DirectoryDriverNames()) {
          const size_t n = driver.size();
          if (n == 0 || upper.size() < n + 2 || upper.compare(0, n, Upper(driver)) != 0) continue;
          if (name[n] != static_cast<char>('1' + Slot) || name[n + 1] != '_') continue;
          if (name.size() - (n + 2) > 36) continue;
          rest = name.substr(n + 2);
          break;
        }
      }
      if (!rest) {
        result = QdosBadName;
        break;
      }
      result = Rename(context, channel, *rest);
      if (result == 0) context.SetChannelName(channel, *rest);
      break;
    }

    case op::kTruncate:
      if (writeLock) {
        result = writeLock;
        break;
      }
      result = Truncate(Position);
      updateEnd();
      break;

    case op::kDate:
      if (!context.Subdirs() && !context.SmsqRunning()) {
        result = QdosBadParameter;
        break;
      }
      {
        const bool readUpdateDate = (d2 & 0xFF) == 0 && d1 == 0xFFFFFFFF;
        d1 = readUpdateDate ? GetDate() : 0;
      }
      break;

    case op::kMakeDirectory:
      if (!context.Subdirs() && !context.SmsqRunning()) {
        result = QdosBadParameter;
        break;
      }
      result = MakeDirectory(context, channel);
      break;

    case op::kVersion:
      if (!context.Subdirs() && !context.SmsqRunning()) {
        result = QdosBadParameter;
        break;
      }
      if (static_cast<int32_t>(d1) < 1) d1 = 1;
      break;

    case op::kExtendedInfo: {
      if (!context.Subdirs() && !context.SmsqRunning()) {
        result = QdosBadParameter;
        break;
      }
      std::array<uint8_t, 64> info{};
      std::string label = DriveLabelOf(context, Slot);
      if (label.size() > 20) label.resize(20);
      StoreBig16(info.data(), static_cast<uint16_t>(label.size()));
      std::fill(info.begin() + 0x02, info.begin() + 0x16, ' ');
      std::copy(label.begin(), label.end(), info.begin() + 0x02);
      StoreBig16(info.data() + 0x16, 3);
      std::memcpy(info.data() + 0x18, "WIN", 4);
      info[0x1C] = static_cast<uint8_t>(Slot + 1);
      info[0x1D] = 0;
      StoreBig16(info.data() + 0x1E, kSectorBytes);
      uint64_t total = 0, free = 0;
      result = GetSpace(total, free);
      StoreBig32(info.data() + 0x20, static_cast<uint32_t>(std::min(total / kSectorBytes, kExtendedInfoSectorCap)));
      StoreBig32(info.data() + 0x24, static_cast<uint32_t>(std::min(free / kSectorBytes, kExtendedInfoSectorCap)));
      StoreBig32(info.data() + 0x28, 64);
      std::fill(info.begin() + 0x2C, info.end(), 0xFF);
      StoreToQl(context, a1, info.data(), static_cast<uint32_t>(info.size()));
      break;
    }

    default:
      result = QdosBadParameter;
      break;
  }

  writeBackPosition();
  if (IsEndOfFile(result)) return QdosEndOfFile;
  return result;
}

}  // namespace tarvel

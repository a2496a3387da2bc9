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
#include "filesys/qdos_io.h"
#include "support/byte_order.h"
#include "support/log.h"

namespace tarvel {
namespace {

namespace op = qdos_op;

// Medium info and extended info give space in units of this many bytes; any bytes short of a whole
// unit are not counted.
constexpr uint32_t kSectorBytes = 512;
// IO.FLINE reads in pieces of this size and gives back what lies beyond the line feed.
constexpr uint32_t kLineChunk = 256;

// Both the QDOS end-of-file code and the host layer's own end-of-file code count here, so DoIo can
// turn either into QdosEndOfFile.
bool IsEndOfFile(int32_t result) { return result == ResultEndOfFile || result == kHostHandleEof; }

// The result a write gives instead of writing: the drive's write lock (0 when writable).
int32_t DriveWriteLock(IDriveContext& context, int slot) {
  // Only a context that also offers drive slots can carry a write lock; any other context, or an
  // empty slot, lets writes through.
  if (auto* slots = dynamic_cast<IDriveSlots*>(&context)) {
    if (CDrive* drive = slots->Drive(slot)) return drive->WriteLock;
  }
  return 0;
}

// The channel's position from the stream's: data offset + 64.
void WriteBackPosition(CFileStream& file, CFileStream::IoCall& call) {
  // A stream position inside the header block counts as data offset 0, and the sum is capped
  // because the channel field holds 32 bits. Example: DataStart 64 and Position 164 give data 100,
  // so the channel position is 164.
  const uint64_t data = file.Position > file.DataStart ? file.Position - file.DataStart : 0;
  call.context.SetChannelLong(call.channel, channel::kPosition,
                              static_cast<uint32_t>(std::min<uint64_t>(data + kQdosHeaderLength, UINT32_MAX)));
}

// The channel's end of file from the stream's length.
void UpdateEnd(CFileStream& file, CFileStream::IoCall& call) {
  uint64_t length = 0;
  // If the length cannot be had, the channel's end is left as it was.
  if (file.GetLength(length) != 0) return;
  // Example: a host file of 1064 bytes with a 64-byte header block holds 1000 data bytes, so the
  // channel end becomes 1064.
  const uint64_t data = length > file.DataStart ? length - file.DataStart : 0;
  call.context.SetChannelLong(call.channel, channel::kEnd,
                              static_cast<uint32_t>(std::min<uint64_t>(data + kQdosHeaderLength, UINT32_MAX)));
}

// The 10 header bytes kept in the block ($04-$0D), or zeros without a block.
int32_t ReadHeaderInfo(CFileStream& file, QdosHeaderInfo& info) {
  // Zeroed first, so a file without a block reports all-zero header info.
  info.fill(0);
  if (!file.HasHeaderBlock) return 0;
  // The read moves the stream, so its position is saved and put back whatever the read gives, and
  // callers see Position unchanged.
  const uint64_t saved = file.Position;
  int32_t result = file.Seek(kHeaderBlockInfoOffset, false);
  uint32_t count = static_cast<uint32_t>(info.size());
  if (result == 0) result = file.Read(count, info.data());
  file.Position = saved;
  // Fewer bytes than asked means the block is cut short, as does the host's end-of-file code
  // below.
  if (result == 0 && count != info.size()) result = kErrFileTooShort;
  return result == kHostHandleEof ? kErrFileTooShort : result;
}

using IoOperation = int32_t (CFileStream::*)(CFileStream::IoCall&);

// The operations by their D0; a missing one is a bad parameter.
struct IoTableEntry {
  uint32_t operation;
  IoOperation function;
};
// IO.CHECK and IO.FLUSH share one handler. FindOperation scans the whole table, so the order of
// entries does not matter.
constexpr IoTableEntry kIoTable[] = {
    {op::kPend, &CFileStream::IoPend},
    {op::kFetchByte, &CFileStream::IoFetchByte},
    {op::kFetchLine, &CFileStream::IoFetchLine},
    {op::kFetchString, &CFileStream::IoFetchString},
    {op::kSendByte, &CFileStream::IoSendByte},
    {op::kSendString, &CFileStream::IoSendString},
    {op::kCheck, &CFileStream::IoFlush},
    {op::kFlush, &CFileStream::IoFlush},
    {op::kPositionAbsolute, &CFileStream::IoPositionAbsolute},
    {op::kPositionRelative, &CFileStream::IoPositionRelative},
    {op::kMediumInfo, &CFileStream::IoMediumInfo},
    {op::kSetHeader, &CFileStream::IoSetHeader},
    {op::kReadHeader, &CFileStream::IoReadHeader},
    {op::kLoad, &CFileStream::IoLoad},
    {op::kSave, &CFileStream::IoSave},
    {op::kRename, &CFileStream::IoRename},
    {op::kTruncate, &CFileStream::IoTruncate},
    {op::kDate, &CFileStream::IoDate},
    {op::kMakeDirectory, &CFileStream::IoMakeDirectory},
    {op::kVersion, &CFileStream::IoVersion},
    {op::kExtendedInfo, &CFileStream::IoExtendedInfo},
};

// Returns null for an operation not in the table, which DoIo answers with QdosBadParameter.
IoOperation FindOperation(uint32_t operation) {
  for (const IoTableEntry& entry : kIoTable) {
    if (entry.operation == operation) return entry.function;
  }
  return nullptr;
}

}  // namespace

// Every QDOS call on a stream passes through here. It brings the stream to the channel position,
// dispatches through kIoTable, then writes the position back, so each operation only has to work
// on Position.
int32_t CFileStream::DoIo(IDriveContext& context, uint32_t channel, uint32_t operation) {
  // The drive's write lock is looked up once per call and carried in IoCall, so the write
  // operations can refuse without reaching the drive again.
  IoCall call{context, channel, context.D(1), context.D(2), context.A(1), DriveWriteLock(context, Slot)};

  // Bring the stream to the channel's position. A position before the data or beyond the end
  // ends the call with "end of file" (nothing is written past the end, leaving a hole), except
  // for the calls that set the position, which work from anywhere. A position beyond the end
  // stays in the channel, so every call gives "end of file" until it is set again.
  const bool positioning = operation == op::kPositionAbsolute || operation == op::kPositionRelative;
  {
    // Example: channel position 100 with a 64-byte header block (DataStart 64) gives stream target
    // 100; a channel position of 64 is data offset 0.
    const int64_t target = static_cast<int64_t>(DataStart) +
                           static_cast<int64_t>(context.ChannelLong(channel, channel::kPosition)) -
                           static_cast<int64_t>(kQdosHeaderLength);
    // Skipped when the stream is already there, which spares the length query and the seek on
    // sequential calls.
    if (target != static_cast<int64_t>(Position)) {
      uint64_t length = 0;
      // The length is only needed to detect a position past the end; failing to get it ends the
      // call with that error.
      if (int32_t result = GetLength(length)) return result;
      if (target < static_cast<int64_t>(DataStart)) {
        // The stream is clamped to the first data byte and this is written back, so the channel no
        // longer points into the header.
        Position = DataStart;
        if (!positioning) {
          WriteBackPosition(*this, call);
          return QdosEndOfFile;
        }
      } else if (static_cast<uint64_t>(target) > length) {
        // Position is neither changed nor written back here, so the channel keeps its past-end
        // value.
        if (!positioning) return QdosEndOfFile;
        // A positioning call starts from the end of data and then does its own absolute or
        // relative seek.
        Position = std::max<uint64_t>(length, DataStart);
      } else {
        Seek(target, false);
      }
    }
  }

  const IoOperation function = FindOperation(operation);
  const int32_t result = function ? (this->*function)(call) : QdosBadParameter;
  WriteBackPosition(*this, call);
  // Host end-of-file codes become the QDOS one only after the position has been written back.
  if (IsEndOfFile(result)) return QdosEndOfFile;
  return result;
}

int32_t CFileStream::IoPend(IoCall& call) {
  (void)call;
  uint64_t length = 0;
  int32_t result = GetLength(length);
  // End of file when no byte lies at or after Position; otherwise 0, or the error from getting the
  // length.
  if (result == 0 && Position >= length) result = QdosEndOfFile;
  return result;
}

int32_t CFileStream::IoFetchByte(IoCall& call) {
  // A nonzero PendingResult answers the fetch without touching the stream, and the low byte of D1
  // is cleared.
  if (PendingResult) {
    call.d1 &= ~0xFFu;
    return PendingResult;
  }
  uint8_t byte = 0;
  uint32_t count = 1;
  const int32_t result = Read(count, &byte);
  // D1 keeps its upper 24 bits. Its low byte is replaced only when a byte was actually read, and
  // the read's result is returned either way.
  if (count == 1) call.d1 = (call.d1 & ~0xFFu) | byte;
  return result;
}

int32_t CFileStream::IoFetchLine(IoCall& call) {
  if (PendingResult) {
    call.d1 = 0;
    return QdosEndOfFile;
  }
  int32_t result = 0;
  // D2's low word is the room in the buffer; the line is copied straight into QL memory at A1, in
  // pieces of kLineChunk.
  const uint32_t room = call.d2 & 0xFFFF;
  uint32_t taken = 0;
  bool lineEnd = false;
  std::array<uint8_t, kLineChunk> chunk{};
  while (taken < room && !lineEnd && result == 0) {
    const uint64_t start = Position;
    uint32_t count = std::min<uint32_t>(kLineChunk, room - taken);
    result = Read(count, chunk.data());
    uint32_t use = count;
    // Example: a 256-byte read with a line feed at index 9 stores 10 bytes and sets Position to
    // start + 10, so the 246 bytes after the line feed are read again next time.
    if (const void* feed = std::memchr(chunk.data(), '\n', count)) {
      use = static_cast<uint32_t>(static_cast<const uint8_t*>(feed) - chunk.data()) + 1;
      lineEnd = true;
      // A line found in a short final read counts as success, even if that read reached end of
      // file.
      result = 0;
      Position = start + use;  // what lies beyond the line feed is read again next time
    }
    StoreToQl(call.context, call.a1 + taken, chunk.data(), use);
    taken += use;
  }
  call.a1 += taken;
  call.d1 = taken;
  // If the room fills with no line feed, the result is buffer full; D1 still gives the number of
  // bytes stored.
  if (result == 0 && !lineEnd) result = QdosBufferFull;
  return result;
}

int32_t CFileStream::IoFetchString(IoCall& call) {
  if (PendingResult) {
    call.d1 = 0;
    return QdosEndOfFile;
  }
  int32_t result = 0;
  IDriveContext& context = call.context;
  const uint32_t count = call.d2 & 0xFFFF;
  const uint64_t before = Position;
  uint32_t skipped = 0;
  const uint32_t from = std::max(call.a1, kRamStart);
  // The destination is clipped to memory from kRamStart up to the load limit that the context
  // gives for the first RAM address.
  std::span<uint8_t> window = context.Window(call.a1, count, kRamStart, context.LoadLimit(from), skipped);
  // Bytes that would fall below RAM are passed over in the file.
  if (skipped) {
    result = Seek(skipped, true);
    // A seek that falls short of the skip means the file ended within the bytes being passed over.
    if (result == 0 && Position != before + skipped) result = QdosEndOfFile;
  }
  if (result == 0 && !window.empty()) {
    uint32_t got = static_cast<uint32_t>(window.size());
    result = Read(got, window.data());
    // Only the bytes actually read are reported as written memory, starting from the first RAM
    // address.
    if (got) context.MemoryWritten(from, got);
  }
  // D1 and A1 move by how far the stream moved, skipped bytes included, not only by what reached
  // memory.
  const uint32_t consumed = static_cast<uint32_t>(Position - before);
  call.a1 += consumed;
  call.d1 = consumed;
  return result;
}

int32_t CFileStream::IoSendByte(IoCall& call) {
  // A locked drive refuses before the stream is touched, and the lock value is the result.
  if (call.writeLock) return call.writeLock;
  const uint8_t byte = static_cast<uint8_t>(call.d1);
  uint32_t count = 1;
  const int32_t result = Write(count, &byte);
  UpdateEnd(*this, call);
  return result;
}

int32_t CFileStream::IoSendString(IoCall& call) {
  const uint32_t count = call.d2 & 0xFFFF;
  if (call.writeLock) {
    // Under a write lock the whole string counts as sent: D1 and A1 move past it, and the lock is
    // the result.
    call.d1 = count;
    call.a1 += count;
    return call.writeLock;
  }
  IDriveContext& context = call.context;
  int32_t result = 0;
  uint32_t skipped = 0;
  // The source is clipped to emulated memory from address 0, so bytes beyond its end are not sent,
  // and D1 counts only what Write reports written.
  std::span<uint8_t> window = context.Window(
      call.a1, count, 0, static_cast<uint32_t>(std::min<size_t>(context.Memory().size(), UINT32_MAX)), skipped);
  uint32_t written = static_cast<uint32_t>(window.size());
  if (written) result = Write(written, window.data());
  call.d1 = written;
  call.a1 += written;
  // The channel end is refreshed after every write attempt, because a write past the old end grows
  // the file.
  UpdateEnd(*this, call);
  return result;
}

int32_t CFileStream::IoFlush(IoCall& call) {
  (void)call;
  return Flush();
}

int32_t CFileStream::IoPositionAbsolute(IoCall& call) {
  // A negative D1 counts as 0, and the seek is offset past any header block. Example: with
  // DataStart 64, D1 = 200 seeks to 264, and D1 returns 200 if the seek got there.
  const int64_t wanted = std::max<int64_t>(static_cast<int32_t>(call.d1), 0);
  const int32_t result = Seek(static_cast<int64_t>(DataStart) + wanted, false);
  call.d1 = static_cast<uint32_t>(Position - DataStart);
  return result;
}

int32_t CFileStream::IoPositionRelative(IoCall& call) {
  int64_t target = static_cast<int64_t>(Position) + static_cast<int32_t>(call.d1);
  // Clamped so that a backward move never reaches into the header block.
  target = std::max<int64_t>(target, static_cast<int64_t>(DataStart));
  const int32_t result = Seek(target, false);
  call.d1 = static_cast<uint32_t>(Position - DataStart);
  return result;
}

int32_t CFileStream::IoMediumInfo(IoCall& call) {
  uint64_t total = 0, free = 0;
  const int32_t result = GetSpace(total, free);
  // Both counts are in 512-byte sectors and capped at kMediumInfoSectorCap, then packed with free
  // sectors in the high word of D1 and total sectors in the low word.
  const uint64_t totalSectors = std::min<uint64_t>(total / kSectorBytes, kMediumInfoSectorCap);
  const uint64_t freeSectors = std::min<uint64_t>(free / kSectorBytes, kMediumInfoSectorCap);
  call.d1 = static_cast<uint32_t>((freeSectors << 16) | totalSectors);
  const MediumEntry& medium = call.context.Medium(Slot);
  // The medium name is copied from the slot's medium record to A1, even when GetSpace failed.
  StoreToQl(call.context, call.a1, medium.data() + kMediumNameOffset, kMediumNameLength);
  call.a1 += kMediumNameLength;
  return result;
}

int32_t CFileStream::IoSetHeader(IoCall& call) {
  if (call.writeLock) return call.writeLock;
  IDriveContext& context = call.context;
  QdosHeaderInfo wanted{};
  // The 10 wanted bytes are read from offset 4 of the 14 bytes at A1, the same part that
  // ReadHeaderInfo reads from the file.
  for (size_t i = 0; i < wanted.size(); ++i) context.ReadByte(call.a1 + 4 + static_cast<uint32_t>(i), wanted[i]);
  QdosHeaderInfo current{};
  int32_t result = ReadHeaderInfo(*this, current);
  // When the info is unchanged nothing is written, so setting an unchanged header on a file
  // without a block does not add one.
  if (result == 0 && wanted != current) {
    uint64_t length = 0;
    // There are three cases. A file with a block has its info rewritten in place. An empty file
    // gets a new block written at 0. A file with data but no block gets the block inserted in
    // front of its data. The last two move DataStart past the block.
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
      // InsertPrefix places the block ahead of the existing bytes; the data keeps its content
      // behind it.
      const auto block = BuildHeaderBlock(wanted);
      result = InsertPrefix(block.data(), static_cast<uint32_t>(block.size()));
      if (result == 0) {
        DataStart = block.size();
        HasHeaderBlock = true;
      }
    }
  }
  // Any failure is reported to the context and given to QL as bad medium, with D1 set to 0;
  // success advances A1 and D1 by the 14 bytes taken.
  if (result != 0) {
    context.ReportError(result);
    call.d1 = 0;
    result = QdosBadMedium;
  } else {
    call.a1 += 14;
    call.d1 = 14;
  }
  UpdateEnd(*this, call);
  return result;
}

int32_t CFileStream::IoReadHeader(IoCall& call) {
  if (PendingResult) {
    call.d1 = 0;
    return PendingResult;
  }
  // The 64-byte header is built fresh each time: data length at 0, the block's 10 info bytes at 4,
  // the name length and up to 36 name bytes at $0E, and the date at $34.
  std::array<uint8_t, kQdosHeaderLength> header{};
  uint64_t length = 0;
  if (GetLength(length) != 0) length = 0;
  // A file without a block counts its whole host length as data.
  const uint64_t data = HasHeaderBlock ? (length > DataStart ? length - DataStart : 0) : length;
  StoreBig32(header.data(), static_cast<uint32_t>(std::min<uint64_t>(data, UINT32_MAX)));
  QdosHeaderInfo info{};
  const int32_t result = ReadHeaderInfo(*this, info);
  if (result != 0) return result;
  std::copy(info.begin(), info.end(), header.begin() + 0x04);
  // A directory is marked with $FF in byte 5, the same mark BuildListing gives to folders.
  if (IsDirectory) header[0x05] = 0xFF;
  const size_t nameLength = std::min<size_t>(QdosName.size(), 36);
  StoreBig16(header.data() + 0x0E, static_cast<uint16_t>(nameLength));
  std::copy_n(QdosName.begin(), nameLength, header.begin() + 0x10);
  StoreBig32(header.data() + 0x34, GetDate());
  // D2's low word limits how many bytes are stored, rounded down to even and at most 64. Example:
  // D2 = 15 stores 14 bytes.
  const uint32_t count = std::min<uint32_t>((call.d2 & 0xFFFF) & ~1u, kQdosHeaderLength);
  StoreToQl(call.context, call.a1, header.data(), count);
  call.a1 += count;
  call.d1 = count;
  return result;
}

int32_t CFileStream::IoLoad(IoCall& call) {
  if (PendingResult) return PendingResult;
  IDriveContext& context = call.context;
  uint64_t length = 0;
  int32_t result = GetLength(length);
  if (result != 0) return result;
  const uint32_t d2 = call.d2;
  const uint64_t dataLength = length > DataStart ? length - DataStart : 0;
  // A D2 at or above kWholeLoadThreshold, or any load while SMSQ runs, loads the whole data from
  // its first byte, whatever the position and D2.
  const bool whole = d2 >= kWholeLoadThreshold || context.SmsqRunning();
  uint64_t count = d2;
  if (whole) {
    Position = DataStart;
    count = dataLength;
  } else if (context.Subdirs() && d2 >= dataLength) {
    Position = DataStart;
  }
  const uint32_t start = call.a1;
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
  call.a1 = start + consumed;
  // A whole load asked for with a large D2 reports the fixed kWholeLoadReportedLength; otherwise
  // D1 is how far the stream moved.
  call.d1 = whole && d2 >= kWholeLoadThreshold ? kWholeLoadReportedLength : consumed;
  LogLine("Loaded %s from %x to %x", QdosName.c_str(), start, call.a1);
  context.ProgramLoaded(QdosName, start, call.a1);
  return result;
}

int32_t CFileStream::IoSave(IoCall& call) {
  if (call.writeLock) return call.writeLock;
  IDriveContext& context = call.context;
  int32_t result = 0;
  uint32_t skipped = 0;
  std::span<uint8_t> window = context.Window(
      call.a1, call.d2, 0, static_cast<uint32_t>(std::min<size_t>(context.Memory().size(), UINT32_MAX)), skipped);
  uint32_t written = static_cast<uint32_t>(window.size());
  if (written) result = Write(written, window.data());
  call.a1 += written;
  call.d1 = written;
  UpdateEnd(*this, call);
  return result;
}

int32_t CFileStream::IoRename(IoCall& call) {
  // Directories cannot be renamed. When ReadRenameTarget gives no name, the answer is bad name.
  if (IsDirectory) return QdosBadParameter;
  IDriveContext& context = call.context;
  const std::optional<std::string> rest = ReadRenameTarget(context, call.a1, Slot);
  if (!rest) return QdosBadName;
  const int32_t result = Rename(context, call.channel, *rest);
  // The channel's name is changed only after a successful rename.
  if (result == 0) context.SetChannelName(call.channel, *rest);
  return result;
}

int32_t CFileStream::IoTruncate(IoCall& call) {
  if (call.writeLock) return call.writeLock;
  // Position counts the header block, so truncating at Position cuts data only.
  const int32_t result = Truncate(Position);
  UpdateEnd(*this, call);
  return result;
}

int32_t CFileStream::IoDate(IoCall& call) {
  // Each level-two call answers bad parameter when LevelTwo reports that the context lacks them.
  if (!LevelTwo(call.context)) return QdosBadParameter;
  // Only the read of the update date (D2 low byte 0, D1 = -1) gives a date; any other request
  // returns 0 in D1 and changes nothing.
  const bool readUpdateDate = (call.d2 & 0xFF) == 0 && call.d1 == 0xFFFFFFFF;
  call.d1 = readUpdateDate ? GetDate() : 0;
  return 0;
}

int32_t CFileStream::IoMakeDirectory(IoCall& call) {
  if (!LevelTwo(call.context)) return QdosBadParameter;
  return MakeDirectory(call.context, call.channel);
}

int32_t CFileStream::IoVersion(IoCall& call) {
  if (!LevelTwo(call.context)) return QdosBadParameter;
  // A version below 1 is raised to 1; higher values are left as they are.
  if (static_cast<int32_t>(call.d1) < 1) call.d1 = 1;
  return 0;
}

int32_t CFileStream::IoExtendedInfo(IoCall& call) {
  if (!LevelTwo(call.context)) return QdosBadParameter;
  uint64_t total = 0, free = 0;
  const int32_t result = GetSpace(total, free);
  // Unlike IO.MINF, these sector counts are not capped.
  StoreExtendedInfo(call.context, call.a1, Slot, total / kSectorBytes, free / kSectorBytes);
  return result;
}

}  // namespace tarvel

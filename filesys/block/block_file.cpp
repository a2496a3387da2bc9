// QDOS I/O on a file of a block-structured medium.
//
// The channel's position is the file's byte offset (its header copy is bytes 0-63), its end
// the file's length from the directory entry + 64. Every call reads both from the channel and
// the entry, so several channels and the drive's own bookkeeping never disagree.
#include "filesys/block/block_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "filesys/qdos_io.h"
#include "support/byte_order.h"
#include "support/log.h"
#include "support/messages.h"

namespace tarvel {
namespace {

namespace op = qdos_op;

// IO.FLINE and the string calls move data through this much at a time.
constexpr uint32_t kChunk = kBlockSectorBytes;

// One call's world.
struct Call {
  IDriveContext& context;
  uint32_t channel;
  CBlockFile& file;
  CBlockFileDrive& drive;
  // These three are references to the context's D1, D2 and A1 registers (DoIo binds them), so
  // every assignment through them is a result the QDOS call hands back.
  uint32_t& d1;
  uint32_t& d2;
  uint32_t& a1;
  uint32_t position;  // the channel's, counting the header
  uint32_t end;       // the file's length + 64 (a directory: its length)

  // Both setters keep the local copy and the channel record in step; later steps of the same call
  // read the local copy, so updating only the channel would let them work from a stale value.
  void SetPosition(uint32_t value) {
    position = value;
    context.SetChannelLong(channel, channel::kPosition, value);
  }
  void SetEnd(uint32_t value) {
    end = value;
    context.SetChannelLong(channel, channel::kEnd, value);
  }
};

// A file's end counts its 64-byte header copy, so a file of 100 data bytes ends at 164; a
// directory's end is its directory length as it stands.
uint32_t CurrentEnd(CBlockFile& file, CBlockFileDrive& drive) {
  if (file.IsDirectory) return drive.DirectoryLength(file.FileNumber, file.Place);
  return drive.GetFileLength(file.Place) + kQdosHeaderLength;
}

// Reads up to `count` bytes at the position into QL memory at A1 (RAM only); stops at the end.
int32_t FetchInto(Call& call, uint32_t count, uint32_t& got) {
  got = 0;
  IDriveContext& context = call.context;
  // Nothing is available once the position has reached or passed the end. With end 164, position
  // 150 and count 20, wanted is 14.
  const uint32_t available = call.end > call.position ? call.end - call.position : 0;
  const uint32_t wanted = std::min(count, available);
  uint32_t skipped = 0;
  const uint32_t from = std::max(call.a1, kRamStart);
  // The window covers only RAM from the later of A1 and kRamStart up to the load limit; `skipped`
  // bytes at the front have no window, so the file is read from position + skipped and those bytes
  // are still counted in `got`.
  std::span<uint8_t> window = context.Window(call.a1, wanted, kRamStart, context.LoadLimit(from), skipped);
  if (!window.empty()) {
    if (int32_t result = call.drive.ReadBytes(call.file.FileNumber, call.position + skipped, window.data(),
                                              static_cast<uint32_t>(window.size()))) {
      return result;
    }
    context.MemoryWritten(from, static_cast<uint32_t>(window.size()));
  }
  got = skipped + static_cast<uint32_t>(window.size());
  call.SetPosition(call.position + got);
  // A short transfer answers end of file, but the position has already moved past what was taken.
  // In the example above, got is 14 and the result is QdosEndOfFile.
  return got < count ? QdosEndOfFile : 0;
}

// Writes bytes at the position and moves the end when the file grew; on a full medium what
// fitted stays written. `stored` tells how much that was.
int32_t StoreFrom(Call& call, const uint8_t* bytes, uint32_t count, uint32_t& stored) {
  // WriteBytes reports in `stored` what fitted even when it fails, and the position moves by
  // exactly that much.
  const int32_t result = call.drive.WriteBytes(call.file.FileNumber, call.position, bytes, count, &stored);
  call.SetPosition(call.position + stored);
  // The end only ever grows here. The directory entry keeps the length without the header, hence
  // end - 64.
  if (call.position > call.end) {
    call.SetEnd(call.position);
    if (int32_t lengthResult = call.drive.SetFileLength(call.file.Place, call.end - kQdosHeaderLength)) {
      // A write error outranks a failure to record the new length.
      return result ? result : lengthResult;
    }
  }
  return result;
}

int32_t RefuseDirectoryWrite(Call& call) {
  // Only an ordinary file passes (result 0); the root directory or a subdirectory answers
  // QdosNotImplemented.
  if (call.file.FileNumber != kRootDirectory && !call.file.IsDirectory) return 0;
  ShowInfo("Writing to directory File");
  return QdosNotImplemented;
}

// A write's refusal: the drive's lock, a file opened for reading, the directory.
int32_t WriteRefusal(Call& call) {
  // The checks run in order: the drive's write lock, then a channel shared for reading, then
  // directories.
  if (call.drive.WriteLock) return call.drive.WriteLock;
  if (call.file.SharedRead) return QdosReadOnly;
  return RefuseDirectoryWrite(call);
}

int32_t SendString(Call& call, uint32_t count) {
  if (int32_t refused = WriteRefusal(call)) return refused;
  IDriveContext& context = call.context;
  uint32_t skipped = 0;
  // Unlike FetchInto, the source window may start anywhere in QL memory from address 0, with its
  // size capped to fit 32 bits.
  std::span<uint8_t> window = context.Window(
      call.a1, count, 0, static_cast<uint32_t>(std::min<size_t>(context.Memory().size(), UINT32_MAX)), skipped);
  uint32_t written = 0;
  // D1 returns the bytes actually written and A1 moves past them, even when the store failed part
  // way.
  const int32_t result = window.empty() ? 0 : StoreFrom(call, window.data(), static_cast<uint32_t>(window.size()), written);
  call.d1 = written;
  call.a1 += written;
  return result;
}

// The 64-byte header FS.HEADR returns: the entry with the data length, or for a directory a
// header made from its length.
int32_t MakeHeader(Call& call, DirectoryEntry& header) {
  header.fill(0);
  const bool levelTwo = LevelTwo(call.context) && !call.drive.IsMicrodriveImage();
  if (call.file.IsDirectory || call.file.FileNumber == kRootDirectory) {
    const uint32_t length = call.drive.DirectoryLength(call.file.FileNumber, call.file.Place);
    // A directory reports its length less one entry's size, clamped at zero. Only level two marks
    // the header with the directory type.
    StoreBig32(header.data(), length - std::min(length, kEntryBytes));
    if (levelTwo) header[entry::kType] = entry::kDirectoryType;
    if (!call.file.Place.IsRoot()) {
      DirectoryEntry own{};
      if (call.drive.ReadEntry(call.file.Place, own) == 0) {
        // The name length word and the name come from the directory's own entry in its parent. If
        // that entry cannot be read, the name stays zero.
        std::memcpy(header.data() + entry::kNameLength, own.data() + entry::kNameLength, 2 + entry::kMaxName);
      }
    }
    return 0;
  }
  if (int32_t result = call.drive.ReadEntry(call.file.Place, header)) return result;
  const uint32_t length = LoadBig32(header.data());
  // The stored length counts the header copy; the header returned drops kEntryBytes from it, and
  // never goes below zero.
  StoreBig32(header.data(), length > kEntryBytes ? length - kEntryBytes : 0);
  return 0;
}

int32_t Pend(Call& call) { return call.position >= call.end ? QdosEndOfFile : 0; }

int32_t FetchByte(Call& call) {
  if (call.position >= call.end) return QdosEndOfFile;
  uint8_t byte = 0;
  if (int32_t result = call.drive.ReadBytes(call.file.FileNumber, call.position, &byte, 1)) return result;
  call.d1 = (call.d1 & ~0xFFu) | byte;
  call.SetPosition(call.position + 1);
  return 0;
}

int32_t FetchLine(Call& call) {
  // Only the low word of D2 is the buffer room.
  const uint32_t room = call.d2 & 0xFFFF;
  uint32_t taken = 0;
  std::array<uint8_t, kChunk> chunk{};
  while (taken < room) {
    if (call.position >= call.end) {
      call.d1 = taken;
      return QdosEndOfFile;
    }
    // Each pass reads the least of a chunk, the room left and the bytes left in the file.
    const uint32_t count = std::min({kChunk, room - taken, call.end - call.position});
    if (int32_t result = call.drive.ReadBytes(call.file.FileNumber, call.position, chunk.data(), count)) {
      call.d1 = taken;
      return result;
    }
    uint32_t use = count;
    const void* feed = std::memchr(chunk.data(), '\n', count);
    // The line feed is kept in the result. Room 10 with data "AB\nCD" stores 3 bytes, sets D1 to 3
    // and leaves the position after the feed.
    if (feed) use = static_cast<uint32_t>(static_cast<const uint8_t*>(feed) - chunk.data()) + 1;
    StoreToQl(call.context, call.a1, chunk.data(), use);
    call.a1 += use;
    taken += use;
    call.SetPosition(call.position + use);
    if (feed) {
      call.d1 = taken;
      return 0;
    }
  }
  call.d1 = taken;
  // The buffer filled without a line feed; with room 0 this answers at once with D1 = 0.
  return QdosBufferFull;
}

int32_t FetchString(Call& call) {
  uint32_t got = 0;
  const int32_t result = FetchInto(call, call.d2 & 0xFFFF, got);
  call.a1 += got;
  call.d1 = got;
  return result;
}

int32_t SendByte(Call& call) {
  if (int32_t refused = WriteRefusal(call)) return refused;
  // Only the low byte of D1 is sent.
  const uint8_t byte = static_cast<uint8_t>(call.d1);
  uint32_t stored = 0;
  return StoreFrom(call, &byte, 1, stored);
}

int32_t SendStringCall(Call& call) { return SendString(call, call.d2 & 0xFFFF); }

int32_t Flush(Call& call) {
  if (call.file.IsDirectory) return call.drive.FlushFile(-1);
  return call.drive.FlushFileAndDirectory(call.file.FileNumber, call.file.Place);
}

// Positions are clamped to the data; a clamped target answers end of file.
int32_t PositionTo(Call& call, int64_t target) {
  const int64_t last = static_cast<int64_t>(call.end) - kQdosHeaderLength;
  // Targets are data offsets clamped to 0..data length, and the channel position adds the header
  // back. With end 164 (100 data bytes), a target of 150 gives position 164, D1 = 100 and end of
  // file; a target of -5 gives position 64, D1 = 0 and end of file.
  const int64_t clamped = std::clamp<int64_t>(target, 0, std::max<int64_t>(last, 0));
  call.SetPosition(static_cast<uint32_t>(clamped + kQdosHeaderLength));
  call.d1 = static_cast<uint32_t>(clamped);
  return clamped == target ? 0 : QdosEndOfFile;
}

// D1 is read as a signed absolute data offset.
int32_t PositionAbsolute(Call& call) { return PositionTo(call, static_cast<int32_t>(call.d1)); }

int32_t PositionRelative(Call& call) {
  // The new target is the current data offset plus the signed D1.
  return PositionTo(call, static_cast<int64_t>(call.position) - kQdosHeaderLength + static_cast<int32_t>(call.d1));
}

int32_t MediumInformation(Call& call) {
  MediumInfo info;
  const int32_t result = call.drive.GetMediumInfo(info);
  const uint32_t freeSectors = std::min(info.freeSectors, kMediumInfoSectorCap);
  const uint32_t goodSectors = std::min(info.goodSectors, kMediumInfoSectorCap);
  // Each count is capped at kMediumInfoSectorCap before packing: free sectors go in the high word
  // and good sectors in the low word.
  call.d1 = (freeSectors << 16) | goodSectors;
  const MediumEntry& medium = call.context.Medium(call.file.Slot);
  StoreToQl(call.context, call.a1, medium.data() + kMediumNameOffset, kMediumNameLength);
  call.a1 += kMediumNameLength;
  return result;
}

int32_t SetHeader(Call& call) {
  if (call.drive.WriteLock) return call.drive.WriteLock;
  if (call.file.IsDirectory || call.file.FileNumber == kRootDirectory) {
    ShowInfo("Writing directory sector header");
    return QdosNotImplemented;
  }
  DirectoryEntry e{};
  if (int32_t result = call.drive.ReadEntry(call.file.Place, e)) return result;
  std::array<uint8_t, entry::kInfoLength> wanted{};
  // The wanted info bytes are read from A1 + 4 on, skipping the length long, and go into the
  // entry's info area.
  for (uint32_t i = 0; i < wanted.size(); ++i) call.context.ReadByte(call.a1 + 4 + i, wanted[i]);
  const bool wasDirectory = e[entry::kType] == entry::kDirectoryType;
  const bool becomesDirectory = wanted[entry::kType - entry::kInfo] == entry::kDirectoryType;
  // A header may not turn a file into a directory or a directory into a file.
  if (wasDirectory != becomesDirectory) return QdosBadParameter;
  std::copy(wanted.begin(), wanted.end(), e.begin() + entry::kInfo);
  if (int32_t result = call.drive.WriteEntry(call.file.Place, e)) return result;
  call.a1 += 14;
  call.d1 = 14;
  return 0;
}

int32_t ReadHeader(Call& call) {
  DirectoryEntry header{};
  if (int32_t result = MakeHeader(call, header)) return result;
  // The count is D2's low word rounded down to even and clamped to 4..kEntryBytes: D2 = 15 gives
  // 14, and D2 = 0 gives 4.
  const uint32_t count = std::clamp<uint32_t>((call.d2 & 0xFFFF) & ~1u, 4, kEntryBytes);
  StoreToQl(call.context, call.a1, header.data(), count);
  call.a1 += count;
  call.d1 = count;
  return 0;
}

int32_t Load(Call& call) {
  IDriveContext& context = call.context;
  const uint32_t d2 = call.d2;
  const uint32_t dataLength = call.end > kQdosHeaderLength ? call.end - kQdosHeaderLength : 0;
  // A whole load (D2 at or above the threshold, or SMSQ running) rewinds to the first data byte
  // and reads the full data length, whatever D2 asked.
  const bool whole = d2 >= kWholeLoadThreshold || context.SmsqRunning();
  uint32_t count = d2;
  if (whole) {
    call.SetPosition(kQdosHeaderLength);
    count = dataLength;
  } else if (context.Subdirs() && d2 >= dataLength && !call.drive.IsMicrodriveImage()) {
    call.SetPosition(kQdosHeaderLength);
  }
  const uint32_t start = call.a1;
  uint32_t got = 0;
  int32_t result = FetchInto(call, count, got);
  if (whole && result == QdosEndOfFile && got == count) result = 0;
  call.a1 = start + got;
  // D1 reports kWholeLoadReportedLength only when the threshold caused the whole load; otherwise
  // it reports the bytes read.
  call.d1 = whole && d2 >= kWholeLoadThreshold ? kWholeLoadReportedLength : got;
  LogLine("Loaded %s from %x to %x", call.file.QdosName.c_str(), start, call.a1);
  context.ProgramLoaded(call.file.QdosName, start, call.a1);
  return result;
}

// Save takes the full 32-bit D2 as its count, not just the low word.
int32_t Save(Call& call) { return SendString(call, call.d2); }

bool LevelTwoHere(Call& call) { return LevelTwo(call.context) && !call.drive.IsMicrodriveImage(); }

int32_t Rename(Call& call) {
  if (!LevelTwoHere(call) || call.file.IsDirectory || call.file.FileNumber == kRootDirectory) return QdosBadParameter;
  if (call.drive.WriteLock) return call.drive.WriteLock;
  const std::optional<std::string> target = ReadRenameTarget(call.context, call.a1, call.file.Slot);
  if (!target || target->empty()) return QdosBadName;
  FoundEntry other{};
  const int32_t found = call.drive.FindEntry(call.context, *target, other);
  // Finding the target name on this same file is allowed, so renaming a file to its own name
  // succeeds.
  if (found == 0 && other.file != call.file.FileNumber) return QdosAlreadyExists;
  if (found != 0 && found != QdosNotFound) return found;
  DirectoryEntry e{};
  if (int32_t result = call.drive.ReadEntry(call.file.Place, e)) return result;
  // The name field is cleared first so a shorter name leaves none of the old characters behind.
  std::fill(e.begin() + entry::kName, e.begin() + entry::kName + entry::kMaxName, 0);
  StoreBig16(e.data() + entry::kNameLength, static_cast<uint16_t>(target->size()));
  std::memcpy(e.data() + entry::kName, target->data(), target->size());
  if (int32_t result = call.drive.WriteEntry(call.file.Place, e)) return result;
  call.context.SetChannelName(call.channel, *target);
  call.file.QdosName = *target;
  // The file's header copy is brought in line with the rewritten entry.
  return call.drive.SyncHeaderCopy(call.file.FileNumber, call.file.Place);
}

int32_t Truncate(Call& call) {
  if (!LevelTwoHere(call)) return QdosBadParameter;
  if (int32_t refused = WriteRefusal(call)) return refused;
  // The file is cut at the position but never inside the header, and it only ever shrinks. Sectors
  // are rounded up and count the header.
  const uint32_t length = std::max(call.position, kQdosHeaderLength);
  if (length >= call.end) return 0;
  if (int32_t result = call.drive.SetFileLength(call.file.Place, length - kQdosHeaderLength)) return result;
  call.SetEnd(length);
  return call.drive.SetFileSectors(call.file.FileNumber, (length + kBlockSectorBytes - 1) / kBlockSectorBytes);
}

int32_t Date(Call& call) {
  if (!LevelTwoHere(call)) return QdosBadParameter;
  // A non-zero low byte of D2 asks for the backup date.
  if ((call.d2 & 0xFF) != 0) {
    call.d1 = 0;  // backup dates are not kept
    return 0;
  }
  if (call.file.IsDirectory || call.file.FileNumber == kRootDirectory) {
    call.d1 = 0;
    return 0;
  }
  DirectoryEntry e{};
  if (int32_t result = call.drive.ReadEntry(call.file.Place, e)) return result;
  // D1 = -1 reads the update date, D1 = 0 sets it to the current QL time, and any other value sets
  // it as given. Only setting checks the write lock.
  if (call.d1 == 0xFFFFFFFF) {
    call.d1 = LoadBig32(e.data() + entry::kUpdateDate);
    return 0;
  }
  if (call.drive.WriteLock) return call.drive.WriteLock;
  const uint32_t date = call.d1 == 0 ? call.context.QlTime() : call.d1;
  StoreBig32(e.data() + entry::kUpdateDate, date);
  call.d1 = date;
  return call.drive.WriteEntry(call.file.Place, e);
}

int32_t MakeDirectoryCall(Call& call) {
  if (!LevelTwoHere(call)) return QdosBadParameter;
  if (int32_t refused = WriteRefusal(call)) return refused;
  const int32_t result = call.drive.MakeDirectory(call.context, call.file, call.channel);
  if (result == 0) {
    // MakeDirectory rewrites the channel's position and end, so the locals are reloaded to match.
    call.position = call.context.ChannelLong(call.channel, channel::kPosition);
    call.end = call.context.ChannelLong(call.channel, channel::kEnd);
    call.file.IsDirectory = true;
  }
  return result;
}

int32_t Version(Call& call) {
  if (!LevelTwoHere(call)) return QdosBadParameter;
  if (call.file.IsDirectory) {
    call.d1 = 0;
    return 0;
  }
  DirectoryEntry e{};
  if (int32_t result = call.drive.ReadEntry(call.file.Place, e)) return result;
  const uint16_t version = LoadBig16(e.data() + entry::kVersion);
  const int32_t wanted = static_cast<int32_t>(call.d1);
  // A positive D1 stores a new version unless the drive is write-locked. D1 then returns the
  // stored version for 0 or -1, and the requested value otherwise, even when the lock kept it from
  // being stored.
  if (wanted > 0 && !call.drive.WriteLock) {
    StoreBig16(e.data() + entry::kVersion, static_cast<uint16_t>(wanted));
    if (int32_t result = call.drive.WriteEntry(call.file.Place, e)) return result;
  }
  call.d1 = wanted == 0 || wanted == -1 ? version : static_cast<uint32_t>(wanted);
  return 0;
}

int32_t ExtendedInfo(Call& call) {
  if (!LevelTwoHere(call)) return QdosBadParameter;
  MediumInfo info;
  const int32_t result = call.drive.GetMediumInfo(info);
  StoreExtendedInfo(call.context, call.a1, call.file.Slot, info.totalSectors, info.freeSectors, info.driveName);
  return result;
}

using Operation = int32_t (*)(Call&);
struct OperationEntry {
  uint32_t code;
  Operation function;
};
// DoIo searches this table in order; a code it does not list answers QdosBadParameter. Check and
// flush share one handler.
constexpr OperationEntry kOperations[] = {
    {op::kPend, &Pend},
    {op::kFetchByte, &FetchByte},
    {op::kFetchLine, &FetchLine},
    {op::kFetchString, &FetchString},
    {op::kSendByte, &SendByte},
    {op::kSendString, &SendStringCall},
    {op::kCheck, &Flush},
    {op::kFlush, &Flush},
    {op::kPositionAbsolute, &PositionAbsolute},
    {op::kPositionRelative, &PositionRelative},
    {op::kMediumInfo, &MediumInformation},
    {op::kSetHeader, &SetHeader},
    {op::kReadHeader, &ReadHeader},
    {op::kLoad, &Load},
    {op::kSave, &Save},
    {op::kRename, &Rename},
    {op::kTruncate, &Truncate},
    {op::kDate, &Date},
    {op::kMakeDirectory, &MakeDirectoryCall},
    {op::kVersion, &Version},
    {op::kExtendedInfo, &ExtendedInfo},
};

}  // namespace

// This check applies only when the context exposes its drive slots. The channel fails with
// ResultAssertion once its slot holds another drive or a drive of a different kind.
int32_t CBlockFile::CheckDrive(IDriveContext& context) {
  auto* slots = dynamic_cast<IDriveSlots*>(&context);
  if (!slots) return 0;
  CDrive* current = slots->Drive(Slot);
  return current == drive_ && current->Kind == kind_ ? 0 : ResultAssertion;
}

int32_t CBlockFile::CloseHandle() {
  // A direct-access channel flushes the whole drive and leaves direct access. Other channels flush
  // only their file, and their directory when the channel is not a directory.
  HandleOpen = false;
  if (DirectAccess) {
    DirectAccess = false;
    return drive_->FlushAll();
  }
  if (IsDirectory) return drive_->FlushFile(-1);
  return drive_->FlushFileAndDirectory(FileNumber, Place);
}

int32_t CBlockFile::DoIo(IDriveContext& context, uint32_t channel, uint32_t operation) {
  if (int32_t result = CheckDrive(context)) return result;
  // Direct-access channels bypass the operation table entirely.
  if (DirectAccess) return drive_->DirectAccessIo(context, channel, operation);
  const int32_t position = static_cast<int32_t>(context.ChannelLong(channel, channel::kPosition));
  // A position that is negative as a signed long answers end of file before any operation runs.
  if (position < 0) return QdosEndOfFile;
  Call call{context, channel, *this, *drive_, context.D(1), context.D(2), context.A(1),
            static_cast<uint32_t>(position), CurrentEnd(*this, *drive_)};
  // The end is read fresh from the directory entry and stored in the channel before dispatch, so
  // every operation sees lengths changed by other channels.
  context.SetChannelLong(channel, channel::kEnd, call.end);
  for (const OperationEntry& entry : kOperations) {
    if (entry.code == operation) return entry.function(call);
  }
  return QdosBadParameter;
}

}  // namespace tarvel

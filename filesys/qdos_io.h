#pragma once
// What every kind of open file shares in serving QDOS I/O calls: the operation codes, copying
// into QL memory, the new name of a rename, and the extended information block.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "filesys/drive.h"

namespace tarvel {

// QDOS I/O operations (D0 of the call).
namespace qdos_op {
inline constexpr uint32_t kPend = 0x00;
inline constexpr uint32_t kFetchByte = 0x01;
inline constexpr uint32_t kFetchLine = 0x02;
inline constexpr uint32_t kFetchString = 0x03;
inline constexpr uint32_t kSendByte = 0x05;
inline constexpr uint32_t kSendString = 0x07;
inline constexpr uint32_t kCheck = 0x40;
inline constexpr uint32_t kFlush = 0x41;
inline constexpr uint32_t kPositionAbsolute = 0x42;
inline constexpr uint32_t kPositionRelative = 0x43;
inline constexpr uint32_t kMediumInfo = 0x45;
inline constexpr uint32_t kSetHeader = 0x46;
inline constexpr uint32_t kReadHeader = 0x47;
inline constexpr uint32_t kLoad = 0x48;
inline constexpr uint32_t kSave = 0x49;
inline constexpr uint32_t kRename = 0x4A;
inline constexpr uint32_t kTruncate = 0x4B;
inline constexpr uint32_t kDate = 0x4C;
inline constexpr uint32_t kMakeDirectory = 0x4D;
inline constexpr uint32_t kVersion = 0x4E;
inline constexpr uint32_t kExtendedInfo = 0x4F;
}  // namespace qdos_op

// FS.MDINF caps its sector counts here; FS.LOAD loads the whole file from this D2 on and then
// reports this length.
inline constexpr uint32_t kMediumInfoSectorCap = 30000;
inline constexpr uint32_t kWholeLoadThreshold = 4096;
inline constexpr uint32_t kWholeLoadReportedLength = 0x600;

// The level-2 calls (dates, folders, versions, extended information) exist only with
// subdirectories or under SMSQ.
inline bool LevelTwo(IDriveContext& context) { return context.Subdirs() || context.SmsqRunning(); }

// Copies bytes to QL memory at `address`; bytes that would fall outside RAM are dropped.
void StoreToQl(IDriveContext& context, uint32_t address, const uint8_t* bytes, uint32_t count);

// FS.RENAME's new name at `address` (a QDOS string): it must be on this drive, a directory
// driver's name, the slot's digit and an underscore, then a QDOS name of at most 36
// characters. The QDOS name, or none for a bad name.
std::optional<std::string> ReadRenameTarget(IDriveContext& context, uint32_t address, int slot);

// FS.XINF's 64-byte block at `address`; `driveName` has at most 4 characters.
void StoreExtendedInfo(IDriveContext& context, uint32_t address, int slot, uint64_t totalSectors,
                       uint64_t freeSectors, std::string_view driveName = "WIN");

}  // namespace tarvel

/*
 * Turns errno values into host error numbers, turns any code into the text the user sees, and
 * shows it through ShowModalMessage. Text lookup tries the program's own table first, then the
 * system text of an errno kept whole behind kHostErrnoFlag, then the system text of the first
 * errno mapped to that host number, and finally a hex fallback. Reporting keeps shared state
 * behind one mutex: once-per-run flags for two read-only codes, and per-key counts and times for
 * throttled reports. Tests can replace the clock and clear that state.
 */
#include "support/errors.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "support/messages.h"

namespace tarvel {
namespace {

// Matched by ErrorText before any system text, so a host number listed here always shows this
// fixed wording rather than strerror's.
struct CodeText {
  int32_t code;
  const char* text;
};

// Texts of the program's codes and of the host error numbers the program reports itself.
constexpr CodeText kCodeTexts[] = {
    {kHostFileNotFound, "File not found"},
    {kHostPathNotFound, "Path not found"},
    {kHostTooManyOpenFiles, "Too many open files"},
    {kHostAccessDenied, "Access denied"},
    {kHostInvalidHandle, "Invalid handle"},
    {kHostNotEnoughMemory, "Not enough memory"},
    {kHostNotReady, "The drive is not ready"},
    {kHostInvalidPath, "Invalid file path"},
    {kHostDeviceInUse, "Device in use"},
    {kErrUserCancelled, "User cancelled command"},
    {kErrNotEnoughMemory, "Not enough memory"},
    {kErrUnknownQdosRomType, "Unknown QDOS ROM type"},
    {kErrTimerInit, "Unable to initialize timer"},
    {kErrMainRomNotFound, "Cannot find QDOS main ROM file"},
    {kErr16KRomNotFound, "Cannot find 16KB ROM file"},
    {kErrInvalidQdosFileReference, "Invalid QDOS file reference"},
    {kErrFileTooShort, "File too short to contain structure"},
    {kErrGraphicBufferInit, "Unable to initialize internal graphic buffer"},
    {kErrMissingBitmap, "Missing bitmap"},
    {kErrNoFont, "Unable to get font"},
    {kErrSoundLibraryNotFound, "DirectSound DLL not found"},
    {kErrDisplayLibraryNotFound, "DirectDraw DLL not found"},
    {kErrFullScreenWindow, "Unable to create full screen frame window"},
    {kErrIsDirectory, "Trying to open file, but it is a directory"},
    {kErrBackRomSize, "Back ROM file must be between 16KB and 32KB in size"},
    {kErrMainRomSize, "Main ROM file must be between 48KB and 80KB in size"},
    {kErrRomCollisionMainBack,
     "ROM memory address collision: you can't use a main ROM bigger than 48KB and a back ROM at "
     "the same time"},
    {kErrHighRomSize, "High ROM file must be less than 16KB in size"},
    {kErrRomCollisionExpansion,
     "ROM memory address collision between two expansion ROMs; Either space them apart or use "
     "smaller ROMs"},
    {kErrSectorNotInMap,
     "A file sector could not be found in the disk file map. The disk might be corrupted, or the "
     "problem could just be due to an error reading the disk file map. In the latter case, try "
     "again after emptying the affected microdrive slot."},
    {kErrDiskNotQdosCompatible, "Disk type not compatible with QDOS formats"},
    {kErrNoSpaceForSector0, "Not enough space to load sector 0 of this disk"},
    {kErrQdosDiskNotFound, "QDOS disk not found"},
    {kErrDiskRead, "Disk read error"},
    {kErrDiskWrite, "Disk write error"},
    {kErrNoRomOnDisk, "No QL ROM image found on the disk."},
    {kErrParentDirectoryNotFound, "Unable to find parent directory."},
    {kErrFileNumberNotFound, "File number not found in directory."},
    {kErrQxlCorrupted, "Currupted QXL hard disk file."},
    {kErrQxlReadOnly, "Tarvel can't write to QXL hard disk files."},
    {kErrNotQxl, "Not a QXL hard disk file."},
    {kErrMediaTypeMismatch,
     "Access to disk failed, probably due to mismatch between\nQDOS media type and Windows "
     "recognized media type."},
    {kErrDiskChanged, "A floppy disk has been changed in a drive with files still open."},
    {kErrDiskRemoved, "A floppy disk has been removed from the drive while in use."},
    {kErrArchiveReadOnly, "ZIP and QLPAK files are read-only."},
    {kErrArchiveRead, "Error reading from compressed archive"},
    {kErrArchiveEncrypted, "Cannot expand encrypted compressed files"},
    {kErrNotMicrodriveImage, "Not a valid microdrive image file."},
    {kErrPathNotFound, "Path not found"},
    {kErrTruncatedMicrodriveImage, "Invalid (truncated) microdrive image file."},
    {kErrSerialPortNotFound, "Hardware serial port not found"},
    {kErrNotQdosDisk, "Not a QDOS disk"},
    {kErrAssertion, "Assertion failure"},
    // Host numbers the errno table does not produce, with the host's own wording.
    {kHostInvalidData, "The data is invalid"},
    {kHostNoMoreFiles, "There are no more files"},
    {kHostWriteFault, "The system cannot write to the specified device"},
    {kHostSectorNotFound, "The drive cannot find the sector requested"},
    {kHostReadFault, "The system cannot read from the specified device"},
    {kHostGeneralFailure, "A device attached to the system is not functioning"},
    {kHostHandleEof, "Reached the end of the file"},
    {kHostUnrecognizedMedia, "The disk media is not recognized. It may not be formatted."},
};

// Read both ways: forward by HostErrorFromErrno, and backward by ErrorText to find an errno whose
// system text describes a host number.
struct ErrnoMapping {
  int errno_value;
  int32_t host_error;
};

// errno to host error number. Where several errno values share a number, the first one listed
// supplies the system text for that number.
constexpr ErrnoMapping kErrnoTable[] = {
    {ENOENT, kHostFileNotFound},
    {ENOTDIR, kHostPathNotFound},
    {EMFILE, kHostTooManyOpenFiles},
    {ENFILE, kHostTooManyOpenFiles},
    {EACCES, kHostAccessDenied},
    {EPERM, kHostAccessDenied},
    {EISDIR, kHostAccessDenied},  // what the host reports for opening a folder as a file
    {EBADF, kHostInvalidHandle},
    {ENOMEM, kHostNotEnoughMemory},
    {EXDEV, kHostNotSameDevice},
    {EROFS, kHostWriteProtect},
    {ENOMEDIUM, kHostNotReady},
    {ESPIPE, kHostSeekError},
    {ETXTBSY, kHostSharingViolation},
    {EAGAIN, kHostLockViolation},  // a lock held by someone else (flock with LOCK_NB)
    {ENOTSUP, kHostNotSupported},
    {EEXIST, kHostFileExists},
    {EINVAL, kHostInvalidParameter},
    {EFAULT, kHostInvalidParameter},
    {EPIPE, kHostBrokenPipe},
    {ENOSPC, kHostDiskFull},
    {EDQUOT, kHostDiskFull},
    {EFBIG, kHostDiskFull},
    {EILSEQ, kHostInvalidName},
    {ENOTEMPTY, kHostDirectoryNotEmpty},
    {EBUSY, kHostBusy},
    {ENAMETOOLONG, kHostFileNameTooLong},
    {ECANCELED, kHostOperationAborted},
    {EINTR, kHostOperationAborted},
    {EIO, kHostIoDevice},
    {ENODEV, kHostDeviceNotConnected},
    {ENXIO, kHostDeviceNotConnected},
    {ETIMEDOUT, kHostTimeout},
    {ELOOP, kHostCannotResolveName},
    {ENOSYS, kHostInvalidFunction},
    {ENOTTY, kHostInvalidFunction},
};

// The system's text for an errno value, at most 100 characters.
std::string SystemText(int errno_value) {
  // The GNU strerror_r may return a pointer to its own static string instead of filling buffer.
  // Either way the text is copied into result before buffer goes out of scope.
  char buffer[256];
  const char* text = strerror_r(errno_value, buffer, sizeof buffer);  // GNU form
  std::string result = text != nullptr ? text : "";
  if (result.size() > 100) result.resize(100);
  return result;
}

// Per-key record: calls so far, whether a box was ever shown, and the clock time of the last shown
// box.
struct LimitedReport {
  int count = 0;
  bool reported = false;
  uint64_t last_report_ms = 0;
};

// The single mutex guards every field, including the clock, so SetReportClock cannot swap the
// clock while ReportErrorLimited is reading it.
struct ReportState {
  std::mutex mutex;
  bool qxl_read_only_shown = false;
  bool archive_read_only_shown = false;
  std::unordered_map<uint32_t, LimitedReport> limited;
  ReportClock clock;
};

// A function-local static, so it is built on first use.
ReportState& State() {
  static ReportState state;
  return state;
}

uint64_t SteadyMilliseconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// The 60-second quiet period for each key.
constexpr uint64_t kLimitedReportIntervalMs = 60000;

}  // namespace

// Example: ENOENT maps to 2. An errno absent from the table, such as 200, becomes 0x20000000 | 200
// = 0x200000C8. A negative value, or one that reaches the flag bit, becomes kHostGeneralFailure
// (31).
int32_t HostErrorFromErrno(int errno_value) {
  if (errno_value == 0) return 0;
  // EWOULDBLOCK and EOPNOTSUPP are the same numbers as EAGAIN and ENOTSUP here.
  for (const ErrnoMapping& mapping : kErrnoTable) {
    if (mapping.errno_value == errno_value) return mapping.host_error;
  }
  if (errno_value > 0 && errno_value < kHostErrnoFlag) return kHostErrnoFlag | errno_value;
  return kHostGeneralFailure;
}

int32_t LastHostError() {
  // When errno is 0, HostErrorFromErrno returns 0; this is replaced with 31 so that a failure
  // never reads as success.
  const int32_t code = HostErrorFromErrno(errno);
  return code != 0 ? code : kHostGeneralFailure;
}

std::string ErrorText(int32_t code) {
  // Linear scan where the first match wins. kHostFileNotFound therefore reads "File not found",
  // whatever the system would say.
  for (const CodeText& entry : kCodeTexts) {
    if (entry.code == code) return entry.text;
  }
  // Strips the flag and asks the system. If the text is empty, the code falls through to the later
  // steps; a flagged value such as 0x200000C8 matches no table entry, so it ends at the hex
  // fallback.
  if (code > 0 && (code & kHostErrnoFlag) != 0) {
    const std::string text = SystemText(code & ~kHostErrnoFlag);
    if (!text.empty()) return text;
  }
  if (code > 0) {
    // Example: kHostDiskFull (112) gets ENOSPC's text, because ENOSPC is listed before EDQUOT and
    // EFBIG.
    for (const ErrnoMapping& mapping : kErrnoTable) {
      if (mapping.host_error == code) return SystemText(mapping.errno_value);
    }
  }
  // 40 bytes fit "unidentified (0x" plus eight hex digits. A negative code with no entry, such as
  // kErrEmulationStopping (-9000), prints as 0xFFFFDCD8.
  char text[40];
  std::snprintf(text, sizeof text, "unidentified (0x%X)", static_cast<uint32_t>(code));
  return text;
}

int32_t ReportError(int32_t code) {
  if (code == 0) return 0;
  // The flag is set under the lock before the box is shown, so a second call made while the first
  // box is still open stays silent.
  if (code == kErrQxlReadOnly || code == kErrArchiveReadOnly) {
    ReportState& state = State();
    std::lock_guard lock(state.mutex);
    bool& shown = code == kErrQxlReadOnly ? state.qxl_read_only_shown : state.archive_read_only_shown;
    if (shown) return 0;
    shown = true;
  }
  // Called after the lock scope has ended: the box can block, and no other caller waits on the
  // mutex meanwhile.
  ShowModalMessage(ErrorText(code), MessageIcon::Warning);
  return 0;
}

int ReportErrorLimited(int32_t code, uint32_t key) {
  ReportState& state = State();
  bool show = false;
  int count = 0;
  {
    std::lock_guard lock(state.mutex);
    // An empty clock (never set, or reset with nullptr) falls back to the steady clock.
    const uint64_t now = state.clock ? state.clock() : SteadyMilliseconds();
    // operator[] creates a zeroed record the first time a key is used, so the first call for any
    // key shows a box. Example: calls at 0, 30000 and 60000 ms show, stay silent and show, and the
    // last call returns 3. If a test clock goes backwards, the unsigned difference wraps to a huge
    // value and the box is shown.
    LimitedReport& report = state.limited[key];
    count = ++report.count;
    if (!report.reported || now - report.last_report_ms >= kLimitedReportIntervalMs) {
      report.reported = true;
      report.last_report_ms = now;
      show = true;
    }
  }
  // Called outside the lock because ReportError takes the same non-recursive mutex for the
  // read-only codes; calling it under the lock would deadlock this thread.
  if (show) ReportError(code);
  return count;
}

void SetReportClock(ReportClock clock) {
  ReportState& state = State();
  std::lock_guard lock(state.mutex);
  state.clock = std::move(clock);
}

// Leaves the installed clock in place; only SetReportClock changes it.
void ResetErrorReports() {
  ReportState& state = State();
  std::lock_guard lock(state.mutex);
  state.qxl_read_only_shown = false;
  state.archive_read_only_shown = false;
  state.limited.clear();
}

}  // namespace tarvel

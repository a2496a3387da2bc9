#pragma once
// The program's error codes and how they reach the user.
//
// Every host-side operation returns one signed 32-bit code: 0 for success, a positive host
// error number, or one of the program's own codes from -9500 down. Host error numbers use the
// classic Windows numbering (2 file not found, 3 path not found, 5 access denied, ...) so that
// every layer above the host speaks one language; HostErrorFromErrno translates POSIX errno
// values into it. (QDOS error codes handed to the emulated QL, such as -15, are a separate
// convention owned by the drivers.)
#include <cstdint>
#include <functional>
#include <string>

namespace tarvel {

// ---- Host error numbers ----------------------------------------------------------------------
inline constexpr int32_t kHostInvalidFunction = 1;
inline constexpr int32_t kHostFileNotFound = 2;
inline constexpr int32_t kHostPathNotFound = 3;
inline constexpr int32_t kHostTooManyOpenFiles = 4;
inline constexpr int32_t kHostAccessDenied = 5;
inline constexpr int32_t kHostInvalidHandle = 6;
inline constexpr int32_t kHostNotEnoughMemory = 8;
inline constexpr int32_t kHostInvalidData = 13;
inline constexpr int32_t kHostNotSameDevice = 17;
inline constexpr int32_t kHostNoMoreFiles = 18;
inline constexpr int32_t kHostWriteProtect = 19;
inline constexpr int32_t kHostNotReady = 21;
inline constexpr int32_t kHostSeekError = 25;
inline constexpr int32_t kHostSectorNotFound = 27;
inline constexpr int32_t kHostWriteFault = 29;
inline constexpr int32_t kHostReadFault = 30;
inline constexpr int32_t kHostGeneralFailure = 31;
inline constexpr int32_t kHostSharingViolation = 32;
inline constexpr int32_t kHostLockViolation = 33;
inline constexpr int32_t kHostHandleEof = 38;
inline constexpr int32_t kHostNotSupported = 50;
inline constexpr int32_t kHostFileExists = 80;
inline constexpr int32_t kHostInvalidParameter = 87;
inline constexpr int32_t kHostBrokenPipe = 109;
inline constexpr int32_t kHostDiskFull = 112;
inline constexpr int32_t kHostInvalidName = 123;
inline constexpr int32_t kHostDirectoryNotEmpty = 145;
inline constexpr int32_t kHostInvalidPath = 161;
inline constexpr int32_t kHostBusy = 170;
inline constexpr int32_t kHostAlreadyExists = 183;
inline constexpr int32_t kHostFileNameTooLong = 206;
inline constexpr int32_t kHostDirectoryNameInvalid = 267;
inline constexpr int32_t kHostOperationAborted = 995;
inline constexpr int32_t kHostIoDevice = 1117;
inline constexpr int32_t kHostDeviceNotConnected = 1167;
inline constexpr int32_t kHostTimeout = 1460;
inline constexpr int32_t kHostUnrecognizedMedia = 1785;
inline constexpr int32_t kHostCannotResolveName = 1921;
inline constexpr int32_t kHostDeviceInUse = 2404;

// errno values the table does not know are kept whole, marked with this bit (the host
// numbering's "application-defined" bit), so that no failure is ever lost or reported as a
// different one. ErrorText shows the system's text for the errno.
inline constexpr int32_t kHostErrnoFlag = 0x20000000;

// Host error number for a POSIX errno value; 0 stays 0.
int32_t HostErrorFromErrno(int errno_value);
// Host error number for the current errno (never 0: a failure without errno is a general one).
int32_t LastHostError();

// ---- The program's own codes ----------------------------------------------------------------
inline constexpr int32_t kErrEmulationStopping = -9000;  // between the debugger and the machine
inline constexpr int32_t kErrUserCancelled = -9500;      // callers normally stay silent
inline constexpr int32_t kErrNotEnoughMemory = -9501;
inline constexpr int32_t kErrUnknownQdosRomType = -9502;
inline constexpr int32_t kErrTimerInit = -9503;
inline constexpr int32_t kErrMainRomNotFound = -9504;
inline constexpr int32_t kErr16KRomNotFound = -9505;
inline constexpr int32_t kErrInvalidQdosFileReference = -9506;
inline constexpr int32_t kErrFileTooShort = -9507;
inline constexpr int32_t kErrGraphicBufferInit = -9508;
inline constexpr int32_t kErrMissingBitmap = -9509;
inline constexpr int32_t kErrNoFont = -9510;
inline constexpr int32_t kErrSoundLibraryNotFound = -9512;
inline constexpr int32_t kErrDisplayLibraryNotFound = -9513;
inline constexpr int32_t kErrFullScreenWindow = -9514;
inline constexpr int32_t kErrIsDirectory = -9515;
inline constexpr int32_t kErrBackRomSize = -9516;
inline constexpr int32_t kErrMainRomSize = -9517;
inline constexpr int32_t kErrRomCollisionMainBack = -9518;
inline constexpr int32_t kErrHighRomSize = -9519;
inline constexpr int32_t kErrRomCollisionExpansion = -9520;
inline constexpr int32_t kErrSectorNotInMap = -9811;
inline constexpr int32_t kErrDiskNotQdosCompatible = -9812;
inline constexpr int32_t kErrNoSpaceForSector0 = -9813;
inline constexpr int32_t kErrQdosDiskNotFound = -9814;
inline constexpr int32_t kErrDiskRead = -9815;
inline constexpr int32_t kErrDiskWrite = -9816;
inline constexpr int32_t kErrNoRomOnDisk = -9817;
inline constexpr int32_t kErrParentDirectoryNotFound = -9818;
inline constexpr int32_t kErrFileNumberNotFound = -9819;
inline constexpr int32_t kErrQxlCorrupted = -9820;
inline constexpr int32_t kErrQxlReadOnly = -9821;        // shown once per run
inline constexpr int32_t kErrNotQxl = -9822;
inline constexpr int32_t kErrMediaTypeMismatch = -9823;
inline constexpr int32_t kErrDiskChanged = -9824;
inline constexpr int32_t kErrDiskRemoved = -9825;
inline constexpr int32_t kErrArchiveReadOnly = -9826;    // shown once per run
inline constexpr int32_t kErrArchiveRead = -9827;
inline constexpr int32_t kErrArchiveEncrypted = -9828;
inline constexpr int32_t kErrNotMicrodriveImage = -9829;
inline constexpr int32_t kErrPathNotFound = -9832;
inline constexpr int32_t kErrTruncatedMicrodriveImage = -9833;
inline constexpr int32_t kErrSerialPortNotFound = -9834;
inline constexpr int32_t kErrNotQdosDisk = -9835;
inline constexpr int32_t kErrAssertion = -9845;

// The text the user sees for a code.
std::string ErrorText(int32_t code);

// Shows the code's text in a warning box (through ShowModalMessage). kErrQxlReadOnly and
// kErrArchiveReadOnly are shown only the first time in a run; 0 shows nothing. Returns 0.
int32_t ReportError(int32_t code);

// For errors that can repeat many times a second: counts calls per key (chosen by the caller)
// and shows ReportError(code) only when the key was never reported or its last report is 60
// seconds or more ago. Returns the number of calls so far for that key, so that callers can
// give up after many repetitions.
int ReportErrorLimited(int32_t code, uint32_t key);

// Milliseconds from an arbitrary start; steady. Tests install their own clock; nullptr restores
// the steady clock.
using ReportClock = std::function<uint64_t()>;
void SetReportClock(ReportClock clock);
// Forgets the once-per-run flags and the per-key counts (for tests).
void ResetErrorReports();

}  // namespace tarvel

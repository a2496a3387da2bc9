#pragma once
// The crash report: a host fault (bad memory access, illegal instruction, arithmetic trap)
// inside the emulation must not take the program down with it. The machine's slice runner
// calls the emulation through RunGuarded; a fault there is caught, written to the log with
// its code address, access kind, target address and symbol, shown to the user, and reported
// back so that the caller stops the session. The program carries on.
//
// A fault abandons the guarded call where it happened: destructors of the frames in between do
// not run, so the session that faulted must be stopped and its state thrown away.
#include <cstdint>

namespace tarvel {

// Exception codes in the host numbering the log and the message use.
inline constexpr uint32_t kExceptionAccessViolation = 0xC0000005;
inline constexpr uint32_t kExceptionInPageError = 0xC0000006;  // bus error: mapped file gone
inline constexpr uint32_t kExceptionIllegalInstruction = 0xC000001D;
inline constexpr uint32_t kExceptionFloatDivideByZero = 0xC000008E;
inline constexpr uint32_t kExceptionFloatInexact = 0xC000008F;
inline constexpr uint32_t kExceptionFloatInvalid = 0xC0000090;
inline constexpr uint32_t kExceptionFloatOverflow = 0xC0000091;
inline constexpr uint32_t kExceptionFloatUnderflow = 0xC0000093;
inline constexpr uint32_t kExceptionIntegerDivideByZero = 0xC0000094;
inline constexpr uint32_t kExceptionIntegerOverflow = 0xC0000095;
inline constexpr uint32_t kExceptionPrivilegedInstruction = 0xC0000096;

enum class AccessKind { Read = 0, Write = 1, Execute = 8, Unknown = -1 };

struct CrashInfo {
  int signal = 0;             // SIGSEGV, SIGBUS, SIGFPE or SIGILL
  int signal_code = 0;        // si_code
  uint32_t exception_code = 0;
  uint64_t code_address = 0;  // instruction that faulted (0 when the host does not say)
  bool has_access = false;    // memory faults: the two fields below are valid
  AccessKind access_kind = AccessKind::Unknown;
  uint64_t fault_address = 0;
};

// Runs function(argument). Returns 0 when it returned normally, or the exception code (as a
// signed value) after a fault, which has then been logged and shown ("Exception 0x%X at address
// 0x%llX. Stopping QL.") and has set MachineFlags.StopRequested; the caller stops the session.
// Guards nest; each thread has its own.
int32_t RunGuarded(void (*function)(void*), void* argument);

// The last fault caught on this thread.
CrashInfo LastCrash();

}  // namespace tarvel

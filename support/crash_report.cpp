#include "support/crash_report.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <signal.h>
#include <ucontext.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "machine/machine_flags.h"
#include "support/log.h"
#include "support/messages.h"

namespace tarvel {
namespace {

constexpr int kGuardedSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kSignalCount = sizeof kGuardedSignals / sizeof kGuardedSignals[0];

struct sigaction g_previous[kSignalCount];
std::once_flag g_install_once;

// Per thread: where a fault returns to, and what it was. Only plain data is touched from the
// signal handler.
thread_local sigjmp_buf* t_jump = nullptr;
thread_local CrashInfo t_crash;
// A fault caused by a runaway stack needs a stack of its own to be handled on.
thread_local std::unique_ptr<char[]> t_signal_stack;
constexpr std::size_t kSignalStackSize = 64 * 1024;

uint32_t ExceptionCode(int signal, int code) {
  switch (signal) {
    case SIGSEGV:
      return kExceptionAccessViolation;
    case SIGBUS:
      return kExceptionInPageError;
    case SIGILL:
      return code == ILL_PRVOPC || code == ILL_PRVREG ? kExceptionPrivilegedInstruction
                                                      : kExceptionIllegalInstruction;
    case SIGFPE:
      switch (code) {
        case FPE_INTOVF: return kExceptionIntegerOverflow;
        case FPE_FLTDIV: return kExceptionFloatDivideByZero;
        case FPE_FLTOVF: return kExceptionFloatOverflow;
        case FPE_FLTUND: return kExceptionFloatUnderflow;
        case FPE_FLTRES: return kExceptionFloatInexact;
        case FPE_FLTINV: return kExceptionFloatInvalid;
        default: return kExceptionIntegerDivideByZero;
      }
    default:
      return kExceptionAccessViolation;
  }
}

void HandleFault(int signal, siginfo_t* info, void* context) {
  if (t_jump == nullptr) {
    // Not ours: give the fault back to whoever handled it before (the default action, or a
    // sanitizer's report). Returning re-runs the faulting instruction under that handler.
    for (int i = 0; i < kSignalCount; ++i) {
      if (kGuardedSignals[i] == signal) sigaction(signal, &g_previous[i], nullptr);
    }
    if (info == nullptr || info->si_code <= 0) raise(signal);  // sent, not caused
    return;
  }
  CrashInfo crash;
  crash.signal = signal;
  crash.signal_code = info != nullptr ? info->si_code : 0;
  crash.exception_code = ExceptionCode(signal, crash.signal_code);
  const auto* user_context = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  crash.code_address = static_cast<uint64_t>(user_context->uc_mcontext.gregs[REG_RIP]);
  const uint64_t page_fault_error = static_cast<uint64_t>(user_context->uc_mcontext.gregs[REG_ERR]);
#elif defined(__aarch64__)
  crash.code_address = user_context->uc_mcontext.pc;
  const uint64_t page_fault_error = 0;
#else
  (void)user_context;
  const uint64_t page_fault_error = 0;
#endif
  if ((signal == SIGSEGV || signal == SIGBUS) && info != nullptr) {
    crash.has_access = true;
    crash.fault_address = reinterpret_cast<uint64_t>(info->si_addr);
#if defined(__x86_64__)
    // The processor's page-fault error code: bit 1 a write, bit 4 an instruction fetch.
    crash.access_kind = (page_fault_error & 0x10) != 0   ? AccessKind::Execute
                        : (page_fault_error & 0x02) != 0 ? AccessKind::Write
                                                         : AccessKind::Read;
    if (signal == SIGBUS) crash.access_kind = AccessKind::Unknown;
#else
    (void)page_fault_error;
    crash.access_kind = AccessKind::Unknown;
#endif
    if (crash.code_address != 0 && crash.fault_address == crash.code_address) {
      crash.access_kind = AccessKind::Execute;  // jumped into memory that may not be run
    }
  }
  t_crash = crash;
  siglongjmp(*t_jump, 1);
}

void InstallHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = HandleFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < kSignalCount; ++i) sigaction(kGuardedSignals[i], &action, &g_previous[i]);
}

void EnsureSignalStack() {
  if (t_signal_stack) return;
  stack_t current;
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
  t_signal_stack = std::make_unique<char[]>(kSignalStackSize);
  stack_t stack;
  stack.ss_sp = t_signal_stack.get();
  stack.ss_size = kSignalStackSize;
  stack.ss_flags = 0;
  sigaltstack(&stack, nullptr);
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    default: return "signal";
  }
}

const char* AccessName(AccessKind kind) {
  switch (kind) {
    case AccessKind::Read: return "Read";
    case AccessKind::Write: return "Write";
    case AccessKind::Execute: return "DEP";
    default: return "Unknown";
  }
}

// The function the code address lies in, demangled, with the distance from its start; for
// code without an exported name the module and the offset into it (for addr2line).
void LogLocation(uint64_t address) {
  if (address == 0) return;
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(address), &info) == 0 || info.dli_fname == nullptr) {
    return;  // no module holds this address
  }
  if (info.dli_sname != nullptr && info.dli_saddr != nullptr) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    const std::string name = status == 0 && demangled != nullptr ? demangled : info.dli_sname;
    std::free(demangled);
    LogLine("Location: %s + 0x%X", name.c_str(),
            static_cast<unsigned>(address - reinterpret_cast<uint64_t>(info.dli_saddr)));
  } else {
    LogLine("Location: %s + 0x%X", info.dli_fname,
            static_cast<unsigned>(address - reinterpret_cast<uint64_t>(info.dli_fbase)));
  }
}

void ReportCrash(const CrashInfo& crash) {
  LogLine("Error %X: %s", crash.exception_code, "exception");
  FlushLog(true);
  LogLine("Exception code address: 0x%llX", static_cast<unsigned long long>(crash.code_address));
  LogLine("Signal %s (%d), code %d", SignalName(crash.signal), crash.signal,
          crash.signal_code);
  if (crash.has_access) {
    LogLine("%s Access Violation accessing address 0x%llX", AccessName(crash.access_kind),
            static_cast<unsigned long long>(crash.fault_address));
  }
  FlushLog(true);
  LogLocation(crash.code_address);
  FlushLog(true);
  char text[96];
  std::snprintf(text, sizeof text, "Exception 0x%X at address 0x%llX. Stopping QL.",
                crash.exception_code, static_cast<unsigned long long>(crash.code_address));
  ShowModalMessage(text, MessageIcon::Warning);
}

}  // namespace

int32_t RunGuarded(void (*function)(void*), void* argument) {
  std::call_once(g_install_once, InstallHandlers);
  EnsureSignalStack();
  sigjmp_buf jump;
  sigjmp_buf* const outer = t_jump;
  if (sigsetjmp(jump, 1) != 0) {
    t_jump = outer;
    const CrashInfo crash = t_crash;
    // Whatever the emulation was doing is abandoned half-way: the session cannot go on.
    MachineFlags.StopRequested = true;
    ReportCrash(crash);
    return static_cast<int32_t>(crash.exception_code);
  }
  t_jump = &jump;
  function(argument);
  t_jump = outer;
  return 0;
}

CrashInfo LastCrash() { return t_crash; }

}  // namespace tarvel

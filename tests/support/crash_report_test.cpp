/*
 * Drives RunGuarded with small functions that write to or read from a page mapped with no access,
 * hit a trap, divide by zero, or jump into that page. Each test checks the code RunGuarded
 * returns, what LastCrash records, the warning boxes caught by the recording message host, and the
 * lines written to the log. The fixture flushes the log and chooses the suite folder again before
 * each test, so LogText sees only that test's lines. A caught fault sets
 * MachineFlags.StopRequested, and later guarded calls, nested ones included, must still work.
 */
#include "support/crash_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

#include "common/recording_message_host.h"
#include "common/temp_log_folder.h"
#include "machine/machine_flags.h"
#include "support/log.h"

namespace tarvel {
namespace {

using ::testing::HasSubstr;

// A page that may not be touched at all, so that faults happen at a known address.
class ForbiddenPage {
 public:
  // One page of the system's page size is mapped with PROT_NONE, so any read, write or jump into
  // it faults at an address inside the page.
  ForbiddenPage() {
    size_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    address_ = ::mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  ~ForbiddenPage() { ::munmap(address_, size_); }
  // Volatile makes every access through this pointer one that must really be performed, so the
  // faulting read or write is not left out.
  volatile char* Bytes() const { return static_cast<volatile char*>(address_); }
  uint64_t Address() const { return reinterpret_cast<uint64_t>(address_); }

 private:
  void* address_;
  std::size_t size_;
};

// Offset 16 lets the write test check that the reported fault address is the byte touched and not
// the page start; ReadFrom uses 32.
void WriteTo(void* page) { static_cast<ForbiddenPage*>(page)->Bytes()[16] = 1; }
void ReadFrom(void* page) {
  volatile char value = static_cast<ForbiddenPage*>(page)->Bytes()[32];
  (void)value;
}
void Trap(void*) { __builtin_trap(); }
// The undefined-behaviour sanitizer is turned off so that the division reaches the processor and
// raises SIGFPE; the volatile operands make sure it is done at run time.
__attribute__((no_sanitize("undefined"))) void DivideByZero(void* divisor) {
  volatile int dividend = 7;
  volatile int result = dividend / *static_cast<volatile int*>(divisor);
  (void)result;
}
void Fine(void* counter) { ++*static_cast<int*>(counter); }
void RunInside(void* page) {
  // A guard within a guard: the inner one catches the fault, the outer call goes on.
  EXPECT_EQ(static_cast<uint32_t>(RunGuarded(WriteTo, page)), kExceptionAccessViolation);
}

class CrashReportTest : public ::testing::Test {
 protected:
  // The flush writes out whatever earlier tests left in the buffer before the folder is chosen
  // again, which starts a fresh log file for this test.
  void SetUp() override {
    FlushLog(false);
    SetLogDirectory(test::SuiteLogFolder());
  }
  std::string LogText() {
    FlushLog(false);
    return test::ReadWholeFile(LogFilePath());
  }
  test::RecordingMessageHost host;
  // Members are destroyed in reverse order, so scoped goes away before the host it was given.
  test::ScopedMessageHost scoped{host};
  ForbiddenPage page;
};

TEST_F(CrashReportTest, AWriteFaultIsReportedAndTheProgramCarriesOn) {
  // Cleared first, because the guard is expected to set it when it catches the fault.
  MachineFlags.StopRequested = false;
  const int32_t code = RunGuarded(WriteTo, &page);
  EXPECT_EQ(static_cast<uint32_t>(code), kExceptionAccessViolation);
  EXPECT_TRUE(MachineFlags.StopRequested);
  const CrashInfo crash = LastCrash();
  EXPECT_EQ(crash.signal, SIGSEGV);
  ASSERT_TRUE(crash.has_access);
  // The write went to byte 16 of the page, so the fault address is the page start plus 16.
  EXPECT_EQ(crash.fault_address, page.Address() + 16);
  EXPECT_NE(crash.code_address, 0u);
#if defined(__x86_64__)
  EXPECT_EQ(crash.access_kind, AccessKind::Write);
#endif

  char expected_box[96];
  // The box names the code address, not the fault address.
  std::snprintf(expected_box, sizeof expected_box, "Exception 0xC0000005 at address 0x%llX. Stopping QL.",
                static_cast<unsigned long long>(crash.code_address));
  ASSERT_EQ(host.boxes.size(), 1u);
  EXPECT_EQ(host.boxes[0].text, expected_box);
  EXPECT_EQ(host.boxes[0].icon, MessageIcon::Warning);

  char expected_access[96];
  std::snprintf(expected_access, sizeof expected_access,
                "Write Access Violation accessing address 0x%llX\r\n",
                static_cast<unsigned long long>(page.Address() + 16));
  char expected_code[64];
  std::snprintf(expected_code, sizeof expected_code, "Exception code address: 0x%llX\r\n",
                static_cast<unsigned long long>(crash.code_address));
  const std::string log = LogText();
  // The log gives the code in upper-case hex without 0x, and its lines end in CR LF.
  EXPECT_THAT(log, HasSubstr("Error C0000005: exception\r\n"));
  EXPECT_THAT(log, HasSubstr(expected_code));
#if defined(__x86_64__)
  EXPECT_THAT(log, HasSubstr(expected_access));
#endif
  EXPECT_THAT(log, HasSubstr("Location: "));

  // The guard is ready for the next session.
  MachineFlags.StopRequested = false;
  int counter = 0;
  // A guarded call that returns normally gives 0, runs the function once, adds no box and leaves
  // the stop flag clear.
  EXPECT_EQ(RunGuarded(Fine, &counter), 0);
  EXPECT_EQ(counter, 1);
  EXPECT_EQ(host.boxes.size(), 1u);
  EXPECT_FALSE(MachineFlags.StopRequested);
}

TEST_F(CrashReportTest, FaultsAreToldApartByKind) {
  int zero = 0;
  struct Case {
    void (*function)(void*);
    void* argument;
    uint32_t code;
    int signal;
    const char* access_line;
  };
  // Each case has its own exception code and signal. Only the read fault is an access violation,
  // so has_access must be false for the trap and for the division.
  const Case cases[] = {
      {ReadFrom, &page, kExceptionAccessViolation, SIGSEGV, "Read Access Violation accessing"},
      {Trap, nullptr, kExceptionIllegalInstruction, SIGILL, nullptr},
      {DivideByZero, &zero, kExceptionIntegerDivideByZero, SIGFPE, nullptr},
  };
  for (const Case& c : cases) {
    SetLogDirectory(test::SuiteLogFolder());  // a fresh log for each case
    EXPECT_EQ(static_cast<uint32_t>(RunGuarded(c.function, c.argument)), c.code);
    EXPECT_EQ(LastCrash().signal, c.signal);
    EXPECT_EQ(LastCrash().has_access, c.access_line != nullptr);
    const std::string log = LogText();
    char error_line[40];
    // %X prints the exception code in the same upper-case hex form that the write test expects.
    std::snprintf(error_line, sizeof error_line, "Error %X: exception\r\n", c.code);
    EXPECT_THAT(log, HasSubstr(error_line));
#if defined(__x86_64__)
    if (c.access_line != nullptr) {
      EXPECT_THAT(log, HasSubstr(c.access_line));
    }
#endif
    // On every platform, the cases that are not access violations must write no access-violation
    // line.
    if (c.access_line == nullptr) {
      EXPECT_THAT(log, ::testing::Not(HasSubstr("Access Violation")));
    }
  }
  // Each caught fault shows one warning box, so three cases give three boxes.
  EXPECT_EQ(host.boxes.size(), 3u);
}

TEST_F(CrashReportTest, JumpingIntoDataIsAnExecuteFault) {
  using Function = void (*)();
  // The page's address is used as a function pointer. Calling it makes the processor fetch code
  // from a page without execute permission.
  const Function jump = reinterpret_cast<Function>(const_cast<char*>(page.Bytes()));
  // A lambda with no captures converts to the plain function pointer that RunGuarded takes.
  EXPECT_EQ(static_cast<uint32_t>(RunGuarded([](void* target) { reinterpret_cast<Function>(target)(); },
                                             reinterpret_cast<void*>(jump))),
            kExceptionAccessViolation);
  EXPECT_EQ(LastCrash().access_kind, AccessKind::Execute);
  // The access line in the log labels an execute fault with its own word.
  EXPECT_THAT(LogText(), HasSubstr("DEP Access Violation accessing address"));
}

TEST_F(CrashReportTest, GuardsNest) {
  int counter = 0;
  // The inner RunGuarded catches the write fault, so the outer call returns 0 and only one box
  // appears; the outer guard still works for Fine afterwards.
  EXPECT_EQ(RunGuarded(RunInside, &page), 0);
  EXPECT_EQ(host.boxes.size(), 1u);
  EXPECT_EQ(RunGuarded(Fine, &counter), 0);
  EXPECT_EQ(counter, 1);
}

// Outside a guard a fault is not ours: the program dies as it would without the report.
TEST_F(CrashReportTest, FaultsOutsideAGuardAreNotSwallowed) {
  int counter = 0;
  RunGuarded(Fine, &counter);  // the handlers are installed now
  // The empty pattern accepts any stderr output, so EXPECT_DEATH only checks that the process
  // dies.
  EXPECT_DEATH(WriteTo(&page), "");
}

}  // namespace
}  // namespace tarvel

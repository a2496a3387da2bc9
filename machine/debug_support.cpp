/*
 * Loads an external debugger library on demand and serves it through a table of static callbacks:
 * registers, QL memory, single steps, watches and named commands. A file-wide pointer, active,
 * names the instance that these static entry points and the debug host-call opcodes use.
 * EnsureDebugger must succeed before any library call; until then, names of loaded programs are
 * queued and handed over when the library arrives. Host calls placed in QL code print text, set
 * one-shot breaks and time stretches of code, but only after EnableDebugHostCalls. The built-in
 * commands read QDOS structures through Peek, which never touches I/O.
 */
#include "machine/debug_support.h"

#include <dlfcn.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cpu/cpu_host.h"
#include "cpu/exceptions.h"
#include "cpu/host_calls.h"
#include "cpu/memory.h"
#include "cpu/run_loop.h"
#include "support/errors.h"
#include "support/log.h"
#include "support/messages.h"

namespace tarvel {
namespace {

// The debug host calls (the breakpoint word is the library's own).
constexpr uint16_t kHostCallDebugBreakpoint = fennik::kBreakpointOpcode;  // 0xAE21
// The opcodes whose handlers RegisterHostCalls installs.
constexpr uint16_t kHostCallDebugBreak = 0xAADF;
constexpr uint16_t kHostCallDebugPrint = 0xAAE8;
constexpr uint16_t kHostCallDebugPrintAndBreak = 0xAAE9;
constexpr uint16_t kHostCallDebugTimerStart = 0xAADC;
constexpr uint16_t kHostCallDebugTimerStop = 0xAADD;
// Cycles per millisecond at 7.5 million cycles a second, the same rate the clock command uses:
// 15000 cycles are 2.0 ms.
constexpr double kCyclesPerMillisecond = 7500.0;
// Symbol names handed to the library are cut to this many characters.
constexpr size_t kMaxSymbolName = 36;

// The debug support whose host calls and callbacks are served (the last one made or started).
CDebugSupport* active = nullptr;

// QL memory as the debugger sees it: the image below the memory top, zeros elsewhere; never I/O.
uint8_t Peek8(uint32_t address) {
  // Only 24 address bits count, so 0x01000010 reads the byte at 0x10.
  address &= 0xFFFFFF;
  return Bus.Base && address < Bus.MemoryTop ? Bus.Base[address] : 0;
}
uint16_t Peek16(uint32_t address) { return static_cast<uint16_t>(Peek8(address) << 8 | Peek8(address + 1)); }
uint32_t Peek32(uint32_t address) { return static_cast<uint32_t>(Peek16(address)) << 16 | Peek16(address + 2); }

}  // namespace

// The newest instance becomes active at once, so its host calls are served even before any library
// is loaded.
CDebugSupport::CDebugSupport() : libraryPath_(DefaultLibraryPath()) { active = this; }

CDebugSupport::~CDebugSupport() {
  // The pointer is cleared only if this instance is still active, so a newer instance keeps
  // serving.
  if (library_) library_->Destroy();
  // The library stays mapped: a toolkit it uses may have registered exit handlers.
  if (active == this) active = nullptr;
}

// On error, such as when /proc is not present, the path is empty, and EnsureDebugger then refuses
// it as not absolute.
std::filesystem::path CDebugSupport::DefaultLibraryPath() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return program.parent_path() / "libfennik.so";
}

// ---- Binding -----------------------------------------------------------------------------------

bool CDebugSupport::EnsureDebugger() {
  // A failure is sticky: once a load has failed, later calls return false at once without
  // retrying.
  if (loadFailed_) return false;
  if (library_) return true;
  active = this;
  // Only an absolute path is ever loaded: a bare name would search the library path.
  if (libraryPath_.empty() || !libraryPath_.is_absolute()) {
    LogLine("libfennik.so not found");
    loadFailed_ = true;
    return false;
  }
  handle_ = dlopen(libraryPath_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    LogLine("libfennik.so not found");
    const char* reason = dlerror();
    LogLine("%s: %s", libraryPath_.c_str(), reason ? reason : "cannot be loaded");
    loadFailed_ = true;
    return false;
  }
  // The table is a member, so the pointer passed to Initialize stays valid for as long as this
  // object lives; size lets the library check which fields exist.
  table_ = fennik::CallbackTable{};
  table_.size = sizeof table_;
  table_.GetState = &GetStateCallback;
  table_.SetState = &SetStateCallback;
  table_.ReadMemory = &ReadMemoryCallback;
  table_.WriteMemory = &WriteMemoryCallback;
  table_.Step = &StepCallback;
  table_.Command = &CommandCallback;
  table_.Reserved = &ReservedCallback;
  table_.SetWatch = &SetWatchCallback;
  auto create = reinterpret_cast<CreateDebuggerFunction>(dlsym(handle_, "CreateDebugger"));
  if (!create) {
    LogLine("Debugger entry point not found");
    loadFailed_ = true;
    return false;
  }
  library_ = create();
  if (!library_) {
    loadFailed_ = true;
    return false;
  }
  // The library learns the breakpoint word, which is the same value BreakpointOpcode is registered
  // for. Programs queued before loading are then handed over and the queue emptied.
  library_->Initialize(handle_, mainWindow_, &table_, fennik::kBreakpointOpcode);
  DescribeMemory();
  for (const LoadedProgram& program : loaded_) {
    const fennik::SymbolRecord record{program.name.c_str(), program.address, program.length};
    library_->AddSymbols(&record, 1);
  }
  loaded_.clear();
  return true;
}

// Runs of pages of one kind become the library's regions.
void CDebugSupport::DescribeMemory() {
  if (!library_) return;
  // The whole memory range is reset first, and the runs below then define their own kinds over it.
  library_->DefineRegion(0, Bus.MemoryTop, fennik::kRegionReset);
  if (!Bus.Base) return;
  auto kindOf = [](uint8_t type) {
    switch (type) {
      case kPageRom: return fennik::kRegionRom;
      case kPageRam: return fennik::kRegionRam;
      case kPageDisplayRam: return fennik::kRegionScreen;
      case kPageIo: return fennik::kRegionIo;
      default: return fennik::kRegionOther;
    }
  };
  int first = 0;
  // Running page up to kPageCount forces the last run out. With page types ROM, ROM, RAM and more
  // RAM, page 2 closes [0, 2 << kPageShift) as ROM, and the end closes the RAM run.
  for (int page = 1; page <= kPageCount; ++page) {
    if (page < kPageCount && Bus.PageType[page] == Bus.PageType[first]) continue;
    library_->DefineRegion(static_cast<uint32_t>(first) << kPageShift, static_cast<uint32_t>(page) << kPageShift,
                           kindOf(Bus.PageType[first]));
    first = page;
  }
}

bool CDebugSupport::EnterDebugger(int reason, const char* message) {
  if (!EnsureDebugger()) return false;
  LogLine("Debugger");
  // Nested entries are counted so that the before and after hooks run only around the outermost
  // session.
  ++inSession_;
  if (beforeSession_ && inSession_ == 1) beforeSession_();
  library_->Enter(reason, message);
  if (afterSession_ && inSession_ == 1) afterSession_();
  --inSession_;
  return true;
}

bool CDebugSupport::ReportWatchAccess(uint32_t address, int kind, uint32_t value) {
  // Without a loaded library no access is reported.
  return library_ && library_->CheckMemoryBreakpoint(address, kind, value);
}

int CDebugSupport::RegisterLoadedProgram(uint32_t address, uint32_t length, const std::string& name) {
  std::string symbol = name.substr(0, kMaxSymbolName);
  // A name starting with a byte that has its top bit set is dropped, and the program is registered
  // without a name.
  if (!symbol.empty() && (static_cast<uint8_t>(symbol[0]) & 0x80)) symbol.clear();
  if (!library_) {
    // Without a library at most kMaxKeptPrograms are queued, and the oldest is dropped first.
    if (loaded_.size() >= kMaxKeptPrograms) loaded_.erase(loaded_.begin());
    loaded_.push_back({address, length, symbol});
  } else {
    const fennik::SymbolRecord record{symbol.c_str(), address, length};
    library_->AddSymbols(&record, 1);
  }
  // The result is 1 if the library is loaded and 0 otherwise, unless an armed breakpoint falls
  // inside the program; then it is the low byte of the last SetBreakpoint result.
  int result = library_ ? 1 : 0;
  // A 64-bit end keeps a program reaching the top of the 32-bit space from wrapping round.
  const uint64_t end = static_cast<uint64_t>(address) + length;
  for (auto it = armed_.begin(); it != armed_.end();) {
    // EnsureDebugger may load the library here; the program pushed to loaded_ just above is then
    // handed over with the others. If loading fails, the address stays armed.
    if (*it >= address && *it < end && EnsureDebugger()) {
      result = library_->SetBreakpoint(-1, *it, nullptr) & 0xFF;
      it = armed_.erase(it);
    } else {
      ++it;
    }
  }
  return result;
}

int CDebugSupport::SetBreakpoint(int32_t number, uint32_t address, const char* label) {
  if (!EnsureDebugger()) return 0;
  return library_->SetBreakpoint(number, address, label) & 0xFF;
}

void CDebugSupport::SessionStarted() {
  // Per-session state is cleared and host calls are switched off again; a loaded library is reset
  // and told the memory layout afresh.
  active = this;
  hostCallsOn_ = false;
  breakSites_.clear();
  timerRunning_ = false;
  times_.clear();
  clockMarked_ = false;
  if (library_) {
    library_->Reset();
    DescribeMemory();
  }
}

void CDebugSupport::EnableDebugHostCalls() {
  hostCallsOn_ = true;
  breakSites_.clear();
}

// ---- Debug host calls --------------------------------------------------------------------------

void CDebugSupport::RegisterHostCalls() {
  RegisterHostCall(kHostCallDebugBreakpoint, &BreakpointOpcode);
  RegisterHostCall(kHostCallDebugBreak, &BreakHostCall);
  RegisterHostCall(kHostCallDebugPrint, &PrintHostCall);
  RegisterHostCall(kHostCallDebugPrintAndBreak, &PrintAndBreakHostCall);
  RegisterHostCall(kHostCallDebugTimerStart, &TimerStartHostCall);
  RegisterHostCall(kHostCallDebugTimerStop, &TimerStopHostCall);
}

// The word the debugger writes at breakpoints: PC goes back onto it for the session.
void CDebugSupport::BreakpointOpcode() {
  const uint32_t after = PcAddress();
  // PC goes back onto the breakpoint word for the session. If no debugger can be entered, PC is
  // restored past the word and the illegal-instruction exception is raised.
  SetPcAddress(after - 2);
  if (active && active->EnterDebugger(1)) return;
  SetPcAddress(after);
  RaiseException(kVectorIllegal);
}

void CDebugSupport::BreakHostCall() {
  // Each debug host call behaves as an illegal instruction unless an instance is active and has
  // host calls enabled.
  if (!active || !active->hostCallsOn_) return RaiseException(kVectorIllegal);
  active->Break(PcAddress(), nullptr);
}

void CDebugSupport::PrintHostCall() {
  if (!active || !active->hostCallsOn_) return RaiseException(kVectorIllegal);
  // The text follows the opcode inline, and TakeInlineText moves PC past it.
  LogLine("%s", TakeInlineText().c_str());
}

void CDebugSupport::PrintAndBreakHostCall() {
  if (!active || !active->hostCallsOn_) return RaiseException(kVectorIllegal);
  const std::string text = TakeInlineText();
  LogLine("%s", text.c_str());
  active->Break(PcAddress(), text.c_str());
}

void CDebugSupport::TimerStartHostCall() {
  if (!active || !active->hostCallsOn_) return RaiseException(kVectorIllegal);
  active->timerMark_ = active->Cycles();
  active->timerRunning_ = true;
}

void CDebugSupport::TimerStopHostCall() {
  if (!active || !active->hostCallsOn_) return RaiseException(kVectorIllegal);
  // A stop without a start is ignored, so each recorded time pairs one start with one stop.
  if (!active->timerRunning_) return;
  active->times_.push_back(static_cast<float>((active->Cycles() - active->timerMark_) / kCyclesPerMillisecond));
  active->timerRunning_ = false;
}

std::string CDebugSupport::TakeInlineText() {
  uint32_t address = PcAddress();
  std::string text;
  // The text ends at its NUL, and at the memory top at the latest.
  while (address < Bus.MemoryTop && Bus.Base[address] != 0 && text.size() < 1024) text += static_cast<char>(Bus.Base[address++]);
  while (address < Bus.MemoryTop && Bus.Base[address] != 0) ++address;
  // Text "AB" at 0x1000 has its NUL at 0x1002, giving 0x1004; "ABC" has its NUL at 0x1003, which
  // also gives 0x1004.
  address = (address + 2) & ~1u;  // past the NUL, rounded up to a word
  // Text that runs into the memory top leaves PC at the memory top.
  SetPcAddress(std::min(address, Bus.MemoryTop));
  return text;
}

// A break site stops once: the debugger gets a breakpoint there, which the program meets next.
void CDebugSupport::Break(uint32_t site, const char* label) {
  // The site is recorded only after the library is loaded. Without the library the warning is
  // therefore shown again on every call at that site.
  if (breakSites_.count(site)) return;
  if (!EnsureDebugger()) {
    ShowModalMessage("Breakpoint hit but libfennik.so not found.", MessageIcon::Warning);
    return;
  }
  breakSites_.insert(site);
  // The breakpoint is set at the current PC, just past the host call and any inline text, so the
  // program stops when it next executes there.
  library_->SetBreakpoint(-1, site, label);
}

// ---- Callbacks ---------------------------------------------------------------------------------

std::string CDebugSupport::ExceptionText() {
  const std::vector<ExceptionTrailRecord>& trail = ExceptionTrail();
  if (trail.empty()) return {};
  const ExceptionTrailRecord& last = trail.back();
  static const char* const kNames[] = {"ADDRESS ERROR trap", "ILLEGAL INSTRUCTION trap", "ZERO DIVIDE trap",
                                       "CHK trap", "TRAPV trap", "PRIV VIOLATION trap", "TRACE trap",
                                       "1010 EMULATOR trap", "1111 EMULATOR trap"};
  char text[40];
  // Vectors 3..11 are named from the table. For example, vector 35 gives "TRAP#3  D0=" followed by
  // D0's low byte, and vector 26 gives "INTERRUPT 2".
  if (last.vector >= 3 && last.vector <= 11) return kNames[last.vector - 3];
  if (last.vector >= 25 && last.vector <= 31) {
    std::snprintf(text, sizeof text, "INTERRUPT %c", '0' + (last.vector - 24));
  } else if (last.vector >= 32 && last.vector <= 47) {
    std::snprintf(text, sizeof text, "TRAP#%1X  D0=%02X", last.vector - 32, last.d0 & 0xFF);
  } else {
    std::snprintf(text, sizeof text, "EXCEPTION %02X", last.vector & 0xFF);
  }
  return text;
}

int32_t CDebugSupport::GetStateCallback(fennik::RegisterRecord* r) {
  if (!r) return -1;
  for (int i = 0; i < 8; ++i) r->d[i] = CpuState.D[i];
  for (int i = 0; i < 7; ++i) r->a[i] = CpuState.A[i];
  // A7 holds the stack pointer of the current mode; the other one is kept in SavedUSP or SavedSSP,
  // according to S.
  r->usp = CpuState.S ? CpuState.SavedUSP : CpuState.A[7];
  r->ssp = CpuState.S ? CpuState.A[7] : CpuState.SavedSSP;
  r->pc = Bus.Base && CpuState.PC ? PcAddress() : 0;
  r->sr = GetSR();
  r->exceptionText = nullptr;
  if (active) {
    // The text is kept in a member so the pointer handed to the library stays valid after the
    // return, until the next call.
    active->exceptionText_ = ExceptionText();
    if (!active->exceptionText_.empty()) r->exceptionText = active->exceptionText_.c_str();
  }
  return 0;
}

int32_t CDebugSupport::SetStateCallback(const fennik::RegisterRecord* r) {
  if (!r) return -1;
  for (int i = 0; i < 8; ++i) CpuState.D[i] = r->d[i];
  for (int i = 0; i < 7; ++i) CpuState.A[i] = r->a[i];
  // Both stack pointers for the present mode first; SetSR then switches if S changes.
  if (CpuState.S) {
    CpuState.A[7] = r->ssp;
    CpuState.SavedUSP = r->usp;
  } else {
    CpuState.A[7] = r->usp;
    CpuState.SavedSSP = r->ssp;
  }
  SetSR(r->sr);
  if (Bus.Base) {
    const uint32_t pc = r->pc & Bus.AddressMask;
    // PC is masked, forced even and set to 0 when it lies at or beyond the memory top.
    SetPcAddress(pc < Bus.MemoryTop ? (pc & ~1u) : 0);
  }
  return 0;
}

int32_t CDebugSupport::ReadMemoryCallback(void* destination, uint32_t address, uint32_t length) {
  if (!destination) return -1;
  auto* out = static_cast<uint8_t*>(destination);
  // Through Peek8, so addresses outside memory read as zeros and I/O is never touched.
  for (uint32_t i = 0; i < length; ++i) out[i] = Peek8(address + i);
  return 0;
}

int32_t CDebugSupport::WriteMemoryCallback(const void* source, uint32_t address, uint32_t length) {
  if (!source || !Bus.Base) return -1;
  const auto* in = static_cast<const uint8_t*>(source);
  for (uint32_t i = 0; i < length; ++i) {
    const uint32_t at = (address + i) & 0xFFFFFF;
    // Bytes at or beyond the memory top are skipped silently, and the call still returns 0; each
    // byte written is passed to MarkDisplayWritten.
    if (at >= Bus.MemoryTop) continue;
    Bus.Base[at] = in[i];
    MarkDisplayWritten(at, 1);
  }
  return 0;
}

int32_t CDebugSupport::StepCallback() {
  // A requested stop or a failed step both report kErrEmulationStopping to the library.
  if (CpuHost().SessionStopRequested()) return kErrEmulationStopping;
  if (!SingleStep()) return kErrEmulationStopping;
  return 0;
}

int32_t CDebugSupport::CommandCallback(const char* name, const char* const* arguments, int32_t count) {
  if (!active || !name) return 0;
  std::vector<std::string> list;
  // Missing argument strings become empty strings, so RunCommand always receives count entries.
  for (int32_t i = 0; i < count; ++i) list.emplace_back(arguments && arguments[i] ? arguments[i] : "");
  active->RunCommand(name, list);
  return 0;
}

int32_t CDebugSupport::ReservedCallback() { return -1; }

int32_t CDebugSupport::SetWatchCallback(int32_t kind, int32_t on) {
  // Only kind 1 is acted on; every kind returns 0.
  if (kind == 1) SetAccessWatch(on != 0);
  return 0;
}

// ---- Host processor ----------------------------------------------------------------------------

void CDebugSupport::LogHostProcessor() {
  unsigned signature = 0, features = 0;
  std::string vendor = "unknown";
  int architecture = 0;  // the host's architecture code: 9 for x86-64, 0 for x86, 12 for ARM64
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  // CPUID leaf 0 gives the vendor text in EBX, EDX and ECX, in that order; leaf 1 gives the
  // signature in EAX and the feature flags in EDX. On other hosts both stay 0 and the vendor stays
  // "unknown".
  if (__get_cpuid(0, &a, &b, &c, &d)) {
    char name[13] = {};
    std::memcpy(name, &b, 4);
    std::memcpy(name + 4, &d, 4);
    std::memcpy(name + 8, &c, 4);
    vendor = name;
  }
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    signature = a;
    features = d;
  }
#endif
#if defined(__x86_64__)
  architecture = 9;
#elif defined(__aarch64__)
  architecture = 12;
#endif
  LogLine("CPU 0x%X, 0x%X", signature, features);
  LogLine("%s", vendor.c_str());
  LogLine("Arch %d", architecture);
  LogLine("%ld cores", sysconf(_SC_NPROCESSORS_ONLN));
}

// ---- Built-in commands -------------------------------------------------------------------------

void CDebugSupport::PrintLine(const std::string& text) {
  if (library_) library_->PrintLine(text.c_str());
}

void CDebugSupport::Printf(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  // Output longer than 511 characters is cut off.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  PrintLine(buffer);
}

bool CDebugSupport::EvaluateArgument(const std::vector<std::string>& arguments, uint32_t& value) {
  int32_t result = 0;
  // Only the first argument is evaluated; the result is false without a library or when evaluation
  // fails.
  if (!library_ || arguments.empty() || library_->Evaluate(arguments[0].c_str(), &result, false) != 0) return false;
  value = static_cast<uint32_t>(result);
  return true;
}

void CDebugSupport::RunCommand(const std::string& name, const std::vector<std::string>& arguments) {
  const uint32_t sv = SystemVariableBase();
  if (name == "jobs") {
    const uint32_t highest = Peek16(sv + 0x62);
    const uint32_t base = Peek32(sv + 0x68), top = Peek32(sv + 0x6C);
    // The job table runs from sv+0x68 to sv+0x6C, and the highest job number is at sv+0x62. A
    // table that does not fit, or a number of 0x1000 or more, prints nothing.
    if (highest >= 0x1000 || static_cast<uint64_t>(base) + 4ull * (highest + 1) > top) return;
    PrintLine("Job table:");
    for (uint32_t job = 0; job <= highest; ++job) {
      const uint32_t header = Peek32(base + 4 * job);
      // Entries that are zero or negative are skipped.
      if (static_cast<int32_t>(header) <= 0) continue;
      Printf("%02u status=%d PC=%X", job, static_cast<int16_t>(Peek16(header + 0x14)), Peek32(header + 0x62));
    }
  } else if (name == "channels") {
    const uint32_t base = Peek32(sv + 0x78), top = Peek32(sv + 0x7C);
    // The bound limits the scan to 0x4000 entries; an inverted or larger table prints nothing.
    if (top < base || top - base > 0x10000) return;
    const uint32_t entries = (top - base) / 4;
    uint32_t open = 0;
    for (uint32_t i = 0; i < entries; ++i) open += static_cast<int32_t>(Peek32(base + 4 * i)) >= 0;
    Printf("%u open channels:", open);
    for (uint32_t i = 0; i < entries; ++i) {
      const uint32_t block = Peek32(base + 4 * i);
      if (static_cast<int32_t>(block) < 0) continue;
      // The ID joins the word at block+0x10 with the table index: word 3 at index 5 gives
      // ID=00030005.
      Printf("ID=%04X%04X Job=%X driver=%X", Peek16(block + 0x10), i, Peek32(block + 8), Peek32(block + 4));
    }
  } else if (name == "clock") {
    const uint64_t now = Cycles();
    Printf("Abs Time %.1f sec  %lld", now / 7.5e6, static_cast<long long>(now));
    // The first clock command only sets the mark; each later one also prints the time since the
    // previous one.
    if (clockMarked_) {
      Printf("Delta %.2f msec  %lld cycles", (now - clockMark_) / kCyclesPerMillisecond,
             static_cast<long long>(now - clockMark_));
    }
    clockMarked_ = true;
    clockMark_ = now;
  } else if (name == "timer") {
    if (times_.empty()) {
      PrintLine("No times collected");
      return;
    }
    std::sort(times_.begin(), times_.end());
    double sum = 0;
    for (float t : times_) sum += t;
    Printf("%d times collected", static_cast<int>(times_.size()));
    Printf("Min: %.2f msec", times_.front());
    Printf("Max: %.2f msec", times_.back());
    Printf("Avg: %.2f msec", sum / static_cast<double>(times_.size()));
    // With an even count this takes the upper of the two middle values; the times are then
    // cleared.
    Printf("Median: %.2f msec", times_[times_.size() / 2]);
    times_.clear();
  } else if (name == "da") {
    uint32_t address = 0;
    if (arguments.size() != 1) return PrintLine("Usage: DA <address>");
    if (!EvaluateArgument(arguments, address)) return;
    for (int line = 0; line < 4; ++line, address += 32) {
      char head[16];
      std::snprintf(head, sizeof head, "%06X ", address & 0xFFFFFF);
      std::string text = head;
      for (uint32_t i = 0; i < 32; ++i) {
        const uint8_t c = Peek8(address + i);
        // A line feed shows as a pilcrow in UTF-8, and other bytes outside printable ASCII show as
        // '.'.
        if (c == 10) text += "\xC2\xB6";  // the pilcrow
        else text += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
      }
      PrintLine(text);
    }
  } else if (name == "df") {
    uint32_t address = 0;
    if (arguments.size() != 1) return PrintLine("Usage: DF <address>");
    if (!EvaluateArgument(arguments, address)) return;
    std::string text;
    char byte[4];
    for (uint32_t i = 0; i < 6; ++i) {
      std::snprintf(byte, sizeof byte, "%02X", Peek8(address + i));
      text += byte;
    }
    const uint16_t exponent = Peek16(address);
    // The six bytes are a 12-bit exponent word and a signed 32-bit mantissa, and the value is
    // mantissa * 2^(exponent - 0x81F). Exponent 0x801 with mantissa 0x40000000 gives 2^30 * 2^-30
    // = 1.
    if (exponent & 0xF000) {
      text += "  Invalid";
    } else {
      const int32_t mantissa = static_cast<int32_t>(Peek32(address + 2));
      char value[40];
      std::snprintf(value, sizeof value, "  %g", std::ldexp(static_cast<double>(mantissa), static_cast<int>(exponent) - 0x81F));
      text += value;
    }
    PrintLine(text);
  } else if (name == "llist") {
    uint32_t node = 0;
    if (arguments.size() != 1) return PrintLine("Usage: LLIST <address>");
    if (!EvaluateArgument(arguments, node)) return;
    // At most 20 nodes are printed, each as its address and the long at node+4. A chain that has
    // not reached a zero link by then ends with "...".
    for (int i = 0; i < 20; ++i) {
      Printf("%06X %06X", node & 0xFFFFFF, Peek32(node + 4) & 0xFFFFFF);
      node = Peek32(node);
      if (node == 0) return PrintLine("000000");
    }
    PrintLine("...");
  } else if (name == "badpc") {
    if (CpuState.FirstBadJump) Printf("First bad PC set just before %X", CpuState.FirstBadJump);
    else PrintLine("No bad PC detected");
  } else if (name == "stopql") {
    if (hooks_.stopSession) hooks_.stopSession();
    else CpuHost().RequestSessionStop();
    PrintLine("QL Stopped");
  } else if (name == "tape") {
    PrintLine(hooks_.tapeRunning && hooks_.tapeRunning() ? "Tape is running" : "Tape is stopped");
  } else if (name == "sbk") {
    if (arguments.size() != 1) return PrintLine("Usage: SBK <keyword>");
    // SuperBASIC's area follows job 0's header; its name table and name list are given there
    // as offsets from that area's base.
    const uint32_t job0 = Peek32(Peek32(sv + 0x68));
    // The job table's first entry points to job 0's header.
    const uint32_t basic = job0 + 0x68;
    const uint32_t table = basic + Peek32(basic + 0x18), tableEnd = basic + Peek32(basic + 0x1C);
    const uint32_t names = basic + Peek32(basic + 0x20);
    if (job0 == 0 || tableEnd < table || tableEnd - table > 0x40000 || job0 >= Bus.MemoryTop) {
      return PrintLine("SuperBASIC keyword not found");
    }
    std::string wanted;
    for (char c : arguments[0]) wanted += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Entries are 8 bytes: a type byte, a name offset word at +2 and a long at +4. Type 9 entries
    // are searched before type 8 entries.
    for (int type : {9, 8}) {
      for (uint32_t entry = table; entry + 8 <= tableEnd; entry += 8) {
        if (Peek8(entry) != type) continue;
        const uint32_t name = names + Peek16(entry + 2);
        const uint8_t length = Peek8(name);
        std::string text;
        // Names are length-prefixed and compared in upper case, so keyword case does not matter.
        for (uint32_t i = 0; i < length; ++i) text += static_cast<char>(std::toupper(Peek8(name + 1 + i)));
        if (text == wanted) return Printf("base address = %X", Peek32(entry + 4));
      }
    }
    PrintLine("SuperBASIC keyword not found");
  }
}

}  // namespace tarvel

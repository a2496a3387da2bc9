#pragma once
// The emulator's half of 68k debugging: the debugger library libfennik.so, loaded the first
// time it is needed from the program's own folder and bound through its one export; the table
// of callbacks through which it reads and changes the processor and memory and runs single
// instructions; the built-in commands that read QDOS's tables ("jobs", "channels", ...); and the
// six debug host calls that QL programs use to stop, log and time code.
//
// Everything runs on the emulation thread. A session (EnterDebugger) is a modal loop inside
// the call that stopped: the owner must not run the emulation while InSession() is true.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "fennik/fennik.h"

namespace tarvel {

class CDebugSupport {
 public:
  // What the debug support asks of the program around it; every hook may be empty.
  struct Hooks {
    std::function<uint64_t()> cycles;      // emulated 68008 cycles since the session started
    std::function<void()> stopSession;     // "stopql"
    std::function<bool()> tapeRunning;     // "tape": a microdrive motor runs
  };

  CDebugSupport();
  ~CDebugSupport();
  CDebugSupport(const CDebugSupport&) = delete;
  CDebugSupport& operator=(const CDebugSupport&) = delete;

  void SetHooks(Hooks hooks) { hooks_ = std::move(hooks); }
  // The window that owns the session dialog (a QWidget*; null: none, as headless), and what
  // the window does around a session (leave full screen, free the mouse, release held keys).
  // Given before the library is loaded.
  void SetWindow(void* mainWindow, std::function<void()> beforeSession, std::function<void()> afterSession) {
    mainWindow_ = mainWindow;
    beforeSession_ = std::move(beforeSession);
    afterSession_ = std::move(afterSession);
  }
  // libfennik.so beside the running program (/proc/self/exe); SetLibraryPath replaces it
  // (an absolute path; tests use the built library).
  static std::filesystem::path DefaultLibraryPath();
  void SetLibraryPath(std::filesystem::path path) { libraryPath_ = std::move(path); }

  // Loads and binds the library once; false (for the rest of the run) when that failed.
  bool EnsureDebugger();
  // A debugging session: reason 1 = the breakpoint opcode at PC, 0 = anything else. False when
  // the library is not there.
  bool EnterDebugger(int reason, const char* message = nullptr);
  bool InSession() const { return inSession_ > 0; }
  // An access seen by the memory access watch; true = stop after the instruction.
  bool ReportWatchAccess(uint32_t address, int kind, uint32_t value);
  // A program loaded with FS.LOAD: its name (at most 36 characters) becomes a symbol over it.
  // Programs loaded before the library is needed are kept (the last kMaxKeptPrograms) and
  // handed over when it binds, so that loading a program does not load the library.
  static constexpr size_t kMaxKeptPrograms = 64;
  int RegisterLoadedProgram(uint32_t address, uint32_t length, const std::string& name);
  // A breakpoint for code that is not there yet (the headless runner's --break): it is set
  // when a program loaded with FS.LOAD covers the address, once.
  void ArmBreakpoint(uint32_t address) { armed_.push_back(address); }
  const std::vector<uint32_t>& ArmedBreakpoints() const { return armed_; }
  // Sets a code breakpoint (number -1: the first free); the low byte of the library's answer.
  int SetBreakpoint(int32_t number, uint32_t address, const char* label = nullptr);
  // The library's object once bound, else null.
  fennik::IFennik* Library() const { return library_; }

  // Every emulation start: the debug host calls are off again and the timing is forgotten;
  // a bound library learns the new memory map.
  void SessionStarted();
  // Emulator service 5: the debug host calls on, the known break sites forgotten.
  void EnableDebugHostCalls();
  bool DebugHostCallsOn() const { return hostCallsOn_; }
  // Enters the six debug host calls into the opcode table (once per program).
  void RegisterHostCalls();

  // The built-in commands; output goes to the library's console.
  void RunCommand(const std::string& name, const std::vector<std::string>& arguments);
  // The text the register record gives for the last exception, or empty.
  static std::string ExceptionText();
  // Start-up log lines describing the host processor: "CPU 0x%X, 0x%X" (the CPUID signature
  // and feature flags, zeros where there is no CPUID), the vendor, "Arch %d" and "%d cores".
  static void LogHostProcessor();

 private:
  void DescribeMemory();
  void Break(uint32_t site, const char* label);
  void PrintLine(const std::string& text);
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool EvaluateArgument(const std::vector<std::string>& arguments, uint32_t& value);
  uint64_t Cycles() const { return hooks_.cycles ? hooks_.cycles() : 0; }

  // Host-call handlers.
  static void BreakpointOpcode();
  static void BreakHostCall();
  static void PrintHostCall();
  static void PrintAndBreakHostCall();
  static void TimerStartHostCall();
  static void TimerStopHostCall();
  // The callback table.
  static int32_t GetStateCallback(fennik::RegisterRecord* registers);
  static int32_t SetStateCallback(const fennik::RegisterRecord* registers);
  static int32_t ReadMemoryCallback(void* destination, uint32_t address, uint32_t length);
  static int32_t WriteMemoryCallback(const void* source, uint32_t address, uint32_t length);
  static int32_t StepCallback();
  static int32_t CommandCallback(const char* name, const char* const* arguments, int32_t count);
  static int32_t ReservedCallback();
  static int32_t SetWatchCallback(int32_t kind, int32_t on);
  // Reads the text after a print host call and moves PC behind it.
  static std::string TakeInlineText();

  Hooks hooks_;
  void* mainWindow_ = nullptr;
  std::function<void()> beforeSession_, afterSession_;
  std::filesystem::path libraryPath_;
  void* handle_ = nullptr;
  fennik::IFennik* library_ = nullptr;
  bool loadFailed_ = false;
  int inSession_ = 0;
  fennik::CallbackTable table_{};
  bool hostCallsOn_ = false;
  std::unordered_set<uint32_t> breakSites_;
  bool timerRunning_ = false;
  uint64_t timerMark_ = 0;
  std::vector<float> times_;
  bool clockMarked_ = false;
  uint64_t clockMark_ = 0;
  std::string exceptionText_;
  struct LoadedProgram {
    uint32_t address, length;
    std::string name;
  };
  std::vector<LoadedProgram> loaded_;
  std::vector<uint32_t> armed_;
};

}  // namespace tarvel

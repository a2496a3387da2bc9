#pragma once
// CDebugger, the object behind the library's export: the breakpoint table, the debugging
// sessions, the command interpreter and the disassembly service, reaching the emulated
// machine only through the emulator's callback table.
#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fennik/console.h"
#include "fennik/expression.h"
#include "fennik/fennik.h"
#include "fennik/memory_search.h"
#include "fennik/session_view.h"


namespace fennik {

inline constexpr int kUserBreakpoints = 50;          // numbers 0-49
inline constexpr int kRunToBreakpoint = 50;          // the internal entry for running to a target
inline constexpr int kBreakpointEntries = 51;
inline constexpr size_t kMaxCommandLine = 255;
inline constexpr const char* kVersionBanner = "fennik version 2.0.1";

enum class BreakpointKind { kFree, kCode, kMemoryRead, kMemoryWrite };

struct Breakpoint {
  BreakpointKind kind = BreakpointKind::kFree;
  uint32_t address = 0;
  uint32_t length = 0;  // memory breakpoints
  bool enabled = false;
  std::optional<std::string> condition;
  std::optional<std::string> label;
  std::array<uint8_t, 8> original{};  // code breakpoints: the bytes found at the address
  bool written = false;               // code breakpoints: the opcode is in memory now
};

struct Region {
  uint32_t start = 0;
  uint32_t end = 0;
  int32_t kind = 0;
};

class ScriptView;

class CDebugger final : public IFennik, public IMouseListener, public IDisasm68k, public IFennikScript {
 public:
  CDebugger();

  // IFennik
  int32_t Initialize(void* libraryHandle, void* mainWindow, const CallbackTable* callbacks,
                     uint16_t breakpointOpcode) override;
  void Reset() override;
  void Destroy() override;
  void Enter(int32_t reason, const char* message) override;
  uint16_t SetBreakpoint(int32_t number, uint32_t address, const char* label) override;
  int32_t Reserved5() override { return -1; }
  int32_t QueryInterface(int32_t id, void** result) override;
  void Print(const char* text) override;
  void PrintLine(const char* text) override;
  void Reserved9() override {}
  void Reserved10() override {}
  int32_t Evaluate(const char* text, int32_t* value, bool report) override;
  void DefineRegion(uint32_t start, uint32_t end, int32_t kind) override;
  void AddSymbols(const SymbolRecord* records, int32_t count) override;
  void RemoveSymbols(const SymbolRecord* record) override;
  bool CheckMemoryBreakpoint(uint32_t address, int32_t kind, uint32_t value) override;

  // IMouseListener
  void PointerOnCodeWord(const char* word, uint32_t rowAddress, const char* rowText) override;
  void RelayMouseMessage(int32_t message, int32_t x, int32_t y) override;
  void WordDoubleClicked(int32_t pane, const char* word, uint32_t rowAddress) override;

  // IDisasm68k
  int32_t Disassemble(const uint8_t* bytes, uint32_t address, char* text, uint32_t textSize,
                      uint32_t* length) override;

  // IFennikScript
  void AddScript(const char* text) override;
  void SetOutput(void (*write)(const char* text, void* context), void* context) override;
  int32_t LinesLeft() override;

  // ---- The session's side, for the window (keys and command line) and scripts ----
  // Runs one command line as typed (at most kMaxCommandLine characters are taken).
  void ExecuteLine(std::string_view line);
  void StepInto();                              // F1
  void StepOver(bool conditionalBranchesToo);   // F2 (false), F3 (true)
  void RunToBranchTarget();                     // Shift+F3
  void EndSession();                            // F11, Continue, "g"
  // Command history: the previous or next line, for the command line.
  std::optional<std::string> HistoryPrevious();
  std::optional<std::string> HistoryNext();

  void SetSessionView(ISessionView* view) { view_ = view; }
  // Makes the session window once a session opens with a main window to own it and no other
  // view chosen (the shared library installs the Qt window here; the static core has none).
  using WindowFactory = std::function<std::unique_ptr<ISessionView>(CDebugger&)>;
  void SetWindowFactory(WindowFactory factory) { windowFactory_ = std::move(factory); }
  // Opens a document with the desktop (default: xdg-open); replaced by tests.
  void SetDocumentOpener(std::function<bool(const std::filesystem::path&)> opener) { openDocument_ = std::move(opener); }

  // The emulator's main window (the owner of the session dialog), as Initialize received it.
  void* mainWindow() const { return mainWindow_; }
  const RegisterRecord& registers() const { return registers_; }
  bool InSession() const { return inSession_; }
  bool ReentryRequested() const { return reentryRequested_; }
  bool BreakpointsOn() const { return breakpointsOn_; }
  const Breakpoint& breakpoint(int index) const { return breakpoints_[static_cast<size_t>(index)]; }
  Console& console() { return console_; }
  const std::vector<Region>& regions() const { return regions_; }
  // "name + offset" of the symbol covering the address, if any.
  std::optional<std::string> SymbolText(uint32_t address) const;
  // Memory through the emulator (zeros where it offers no reader).
  void ReadMemory(uint32_t address, uint8_t* destination, uint32_t length) const;
  bool WriteMemory(uint32_t address, const uint8_t* source, uint32_t length);

 private:
  ~CDebugger();

  // Breakpoints in memory
  void WriteBreakpointsIn();
  void TakeBreakpointsOut();
  void Relocate(std::optional<uint32_t> pc);
  bool PlaceCodeBreakpoint(int index, uint32_t address, const char* label);
  void FreeEntry(int index);
  int FirstFreeEntry() const;
  int CodeBreakpointAt(uint32_t address) const;
  bool ConditionHolds(const Breakpoint& entry);
  void UpdateWatch();

  // Sessions
  void OpenSession(const char* message, bool atBreakpointOpcode);
  void CloseSession();
  void FetchRegisters();
  void RunTo(uint32_t target);
  ExpressionResult EvaluateText(std::string_view text);

  // Commands
  void Write(std::string_view text, uint8_t attribute = kTextNormal);
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void AssignRegister(const std::string& name, const std::string& expression);
  void RunCommand(const std::string& word, std::vector<std::string>& arguments);
  void DumpMemory(const std::vector<std::string>& arguments);
  void WriteValues(const std::vector<std::string>& arguments, int size);
  std::optional<int> TakeBreakpointNumber(std::vector<std::string>& arguments);
  void SetCodeBreakpointCommand(std::vector<std::string> arguments);
  void SetMemoryBreakpointCommand(std::vector<std::string> arguments, BreakpointKind kind);
  void ClearBreakpointCommand(const std::vector<std::string>& arguments);
  void EnableBreakpointCommand(const std::vector<std::string>& arguments, bool enable);
  void ListBreakpoints();
  void SymbolCommand(const std::vector<std::string>& arguments);
  void SaveCommand(const std::vector<std::string>& arguments, bool binary);
  void SearchStart(const std::vector<std::string>& arguments);
  void SearchNarrow(const std::vector<std::string>& arguments);
  void SearchList();
  void OpenManual();
  int ConsoleRows() const;

  CallbackTable callbacks_{};  // the entries the emulator's table covers; null where absent
  void* libraryHandle_ = nullptr;
  void* mainWindow_ = nullptr;
  uint16_t breakpointOpcode_ = kBreakpointOpcode;
  ISessionView* view_ = nullptr;
  WindowFactory windowFactory_;
  std::unique_ptr<ISessionView> window_;
  std::unique_ptr<ScriptView> script_;
  void (*outputWrite_)(const char*, void*) = nullptr;
  void* outputContext_ = nullptr;
  std::function<bool(const std::filesystem::path&)> openDocument_;

  RegisterRecord registers_{};
  std::array<Breakpoint, kBreakpointEntries> breakpoints_{};
  bool breakpointsOn_ = true;
  bool watchOn_ = false;
  bool inSession_ = false;
  bool reentryRequested_ = false;
  bool sessionEndRequested_ = false;

  Console console_;
  std::deque<std::string> history_;
  size_t historyCursor_ = 0;
  std::map<uint32_t, std::pair<std::string, uint32_t>> symbols_;  // address -> name, extent
  std::map<std::string, int32_t> variables_;
  std::vector<Region> regions_;
  uint32_t memorySize_ = 0;
  MemorySearch search_;
};

}  // namespace fennik

/*
 * Implements the emulator-facing debugger around one shared breakpoint table. Entries below
 * kUserBreakpoints are the user's, and kRunToBreakpoint serves step-over and run-to. When the
 * emulator calls Enter, a breakpoint whose condition fails is stepped over silently; otherwise
 * OpenSession runs the view. Around that session, breakpoints are taken out of memory and Relocate
 * first matches them against moved or overwritten code. CloseSession then hands registers back,
 * steps off PC and writes the opcodes in again. Memory breakpoints are tested in
 * CheckMemoryBreakpoint, which the emulator's watch calls, and UpdateWatch switches that watch on
 * and off.
 */
#include "fennik/debugger.h"

#include <spawn.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "fennik/disassembler.h"
#include "fennik/script_view.h"

// Passed to posix_spawnp so that xdg-open gets this process's environment.
extern char** environ;

namespace fennik {
namespace {

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// xdg-open is started directly (no shell), with the path as its one argument.
bool OpenWithDesktop(const std::filesystem::path& document) {
  std::string path = document.string();
  char program[] = "xdg-open";
  char* arguments[] = {program, path.data(), nullptr};
  pid_t child = 0;
  // True when the process was started. The child is not waited for here.
  return posix_spawnp(&child, program, nullptr, nullptr, arguments, environ) == 0;
}

}  // namespace

CDebugger::CDebugger() : openDocument_(OpenWithDesktop) {}

// The window goes first: it may still refer to the debugger while it closes.
CDebugger::~CDebugger() {
  // view_ may point into window_ or script_, so it is cleared before they are destroyed.
  view_ = nullptr;
  window_.reset();
  script_.reset();
}

// ---- IFennik -----------------------------------------------------------------------------

int32_t CDebugger::Initialize(void* libraryHandle, void* mainWindow, const CallbackTable* callbacks, uint16_t breakpointOpcode) {
  libraryHandle_ = libraryHandle;
  mainWindow_ = mainWindow;
  callbacks_ = CallbackTable{};
  // No more than the caller's declared size is copied, so a shorter table leaves the remaining
  // callbacks null.
  if (callbacks) std::memcpy(&callbacks_, callbacks, std::min<size_t>(callbacks->size, sizeof callbacks_));
  callbacks_.size = sizeof callbacks_;
  breakpointOpcode_ = breakpointOpcode;
  Reset();
  return 0;
}

void CDebugger::Reset() {
  // Every entry is freed, the run-to one included, and any written opcodes are restored.
  for (int i = 0; i < kBreakpointEntries; ++i) FreeEntry(i);
  UpdateWatch();
}

// The object must have come from new, and must not be used after this call.
void CDebugger::Destroy() { delete this; }

void CDebugger::Enter(int32_t reason, const char* message) {
  if (inSession_) {
    // A stop during a session only raises a flag.
    reentryRequested_ = true;
    return;
  }
  const bool atOpcode = reason == 1;
  // With breakpoints off, a breakpoint-opcode stop does not open a session.
  if (atOpcode && !breakpointsOn_) return;
  FetchRegisters();
  if (atOpcode) {
    // Stop when any enabled breakpoint here wants to (a run-to target may share the address of
    // a disabled or conditional one); an opcode nobody owns opens the session too.
    bool owned = false, stop = false;
    for (const Breakpoint& entry : breakpoints_) {
      if (entry.kind != BreakpointKind::kCode || entry.address != registers_.pc) continue;
      owned = true;
      // Conditions are evaluated only for enabled entries at PC.
      stop = stop || (entry.enabled && ConditionHolds(entry));
    }
    // Example: a breakpoint whose condition is false steps one instruction with every opcode out,
    // then writes them back.
    if (owned && !stop) {
      // Step over the breakpoint silently with the original instruction in place.
      TakeBreakpointsOut();
      if (callbacks_.Step) callbacks_.Step();
      WriteBreakpointsIn();
      return;
    }
  }
  OpenSession(message, atOpcode);
}

uint16_t CDebugger::SetBreakpoint(int32_t number, uint32_t address, const char* label) {
  // Outside a session, the table is first matched against memory, so a moved breakpoint is found
  // at its new address.
  if (!inSession_) Relocate(std::nullopt);
  // Numbers outside 0-49 (other than -1, the first free one) are refused: entry 50 belongs to
  // running to a target, and no other number has an entry.
  if (number < -1 || number >= kUserBreakpoints || (address & 1)) return 0;
  int existing = CodeBreakpointAt(address);
  // One code breakpoint per address: the old one is freed, its code restored, before the new one
  // is placed.
  if (existing >= 0) FreeEntry(existing);
  int index = number == -1 ? FirstFreeEntry() : number;
  if (index < 0) return 0;
  // 1 when placed, 0 otherwise.
  return PlaceCodeBreakpoint(index, address, label) ? 1 : 0;
}

int32_t CDebugger::QueryInterface(int32_t id, void** result) {
  if (!result) return -1;
  if (id == kDisasmInterfaceId) {
    *result = static_cast<IDisasm68k*>(this);
    return 0;
  }
  if (id == kScriptInterfaceId) {
    *result = static_cast<IFennikScript*>(this);
    return 0;
  }
  *result = nullptr;
  return -1;
}

void CDebugger::Print(const char* text) {
  if (text) Write(text);
}

void CDebugger::PrintLine(const char* text) {
  if (text) Write(text);
  Write("\n");
}

// Returns 0 or -1. On an error *value is left unchanged.
int32_t CDebugger::Evaluate(const char* text, int32_t* value, bool report) {
  ExpressionResult result = EvaluateText(text ? text : "");
  if (!result) {
    if (report) Write("Error in expression\n");
    return -1;
  }
  if (value) *value = result.value;
  return 0;
}

void CDebugger::DefineRegion(uint32_t start, uint32_t end, int32_t kind) {
  if (kind == kRegionReset) {
    regions_.clear();
    // A reset clears the regions and keeps start + end as the memory size.
    memorySize_ = start + end;
  } else if (kind >= kRegionRom && kind <= kRegionOther) {
    regions_.push_back({start, end, kind});
  }
}

void CDebugger::AddSymbols(const SymbolRecord* records, int32_t count) {
  if (!records) return;
  for (int32_t i = 0; i < count; ++i)
    symbols_[records[i].address] = {records[i].name ? records[i].name : "", records[i].extent};
}

void CDebugger::RemoveSymbols(const SymbolRecord* record) {
  if (!record) return;
  // Every symbol from address up to address + extent (exclusive) is removed. An extent of zero
  // removes nothing.
  const uint64_t end = static_cast<uint64_t>(record->address) + record->extent;
  for (auto it = symbols_.lower_bound(record->address); it != symbols_.end() && it->first < end;) it = symbols_.erase(it);
}

bool CDebugger::CheckMemoryBreakpoint(uint32_t address, int32_t kind, uint32_t value) {
  if (!breakpointsOn_) return false;
  // The low three bits of kind give the access size, bit 3 marks a read and bit 4 a write.
  const uint32_t size = static_cast<uint32_t>(kind & 7);
  const bool isRead = kind & 0x08, isWrite = kind & 0x10;
  if (size == 0) return false;
  const uint64_t accessEnd = static_cast<uint64_t>(address) + size;
  for (int i = 0; i < kBreakpointEntries; ++i) {
    const Breakpoint& entry = breakpoints_[static_cast<size_t>(i)];
    if (!entry.enabled) continue;
    if (!((entry.kind == BreakpointKind::kMemoryRead && isRead) || (entry.kind == BreakpointKind::kMemoryWrite && isWrite))) continue;
    const uint64_t entryEnd = static_cast<uint64_t>(entry.address) + entry.length;
    // Overlap test. An entry at 0x1000 with length 4 and a 2-byte access at 0x1003 give 0x1000 <
    // 0x1005 and 0x1003 < 0x1004, so it matches.
    if (!(entry.address < accessEnd && address < entryEnd)) continue;
    // The value is cut to the access size: 0xFFFF for 2 bytes.
    const uint32_t mask = size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
    // addr, value and size exist for the condition only and are removed right after it.
    variables_["addr"] = static_cast<int32_t>(address);
    variables_["value"] = static_cast<int32_t>(value & mask);
    variables_["size"] = static_cast<int32_t>(size);
    bool stop = true;
    if (entry.condition) {
      if (!inSession_) FetchRegisters();
      ExpressionResult result = EvaluateText(*entry.condition);
      // A condition that fails to evaluate stops, the same as in ConditionHolds.
      stop = !result || result.value != 0;
    }
    variables_.erase("addr");
    variables_.erase("value");
    variables_.erase("size");
    // A false condition lets later entries still match the same access.
    if (!stop) continue;
    Printf("Memory breakpoint #%d triggered (address %X%s)\n", i, address, size == 1 ? ".B" : size == 2 ? ".W" : ".L");
    return true;
  }
  return false;
}

// ---- IFennikScript ----------------------------------------------------------------------

// A script takes the place of any other view from the session on.
void CDebugger::AddScript(const char* text) {
  if (!script_) script_ = std::make_unique<ScriptView>(*this);
  if (text) script_->AddLines(text);
  // A running session keeps its view; the script view takes over from the next session.
  if (!inSession_) view_ = script_.get();
}

void CDebugger::SetOutput(void (*write)(const char* text, void* context), void* context) {
  outputWrite_ = write;
  outputContext_ = context;
}

int32_t CDebugger::LinesLeft() { return script_ ? script_->LinesLeft() : 0; }

// ---- IMouseListener ----------------------------------------------------------------------

void CDebugger::PointerOnCodeWord(const char* word, uint32_t rowAddress, const char* rowText) {
  if (view_ && word) view_->ShowOperandTip(word, rowAddress, rowText ? rowText : "");
}

void CDebugger::RelayMouseMessage(int32_t message, int32_t x, int32_t y) {
  if (view_) view_->RelayMouseMessage(message, x, y);
}

void CDebugger::WordDoubleClicked(int32_t, const char* word, uint32_t) {
  if (!word || !view_) return;
  std::string text = word;
  // The word is evaluated with any leading '#' removed, and the result goes into the command line
  // as hex.
  if (!text.empty() && text[0] == '#') text.erase(0, 1);
  ExpressionResult result = EvaluateText(text);
  if (!result) return;
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%X", static_cast<uint32_t>(result.value));
  view_->InsertIntoCommandLine(buffer);
}

// ---- IDisasm68k --------------------------------------------------------------------------

int32_t CDebugger::Disassemble(const uint8_t* bytes, uint32_t address, char* text, uint32_t textSize, uint32_t* length) {
  uint8_t read[kMaxInstructionBytes];
  // Without bytes, the instruction is read from emulated memory at address.
  if (!bytes) {
    ReadMemory(address, read, sizeof read);
    bytes = read;
  }
  Instruction instruction = fennik::Disassemble(std::span(bytes, kMaxInstructionBytes), address);
  if (text && textSize > 0) {
    // The text is cut to fit, and is always terminated when textSize is non-zero.
    size_t n = std::min<size_t>(instruction.text.size(), textSize - 1);
    std::memcpy(text, instruction.text.data(), n);
    text[n] = '\0';
  }
  if (length) *length = instruction.length;
  return 0;
}

// ---- Memory ------------------------------------------------------------------------------

void CDebugger::ReadMemory(uint32_t address, uint8_t* destination, uint32_t length) const {
  if (length == 0) return;
  // The callback takes the destination first, then the address. Without it, reads give zeros.
  if (callbacks_.ReadMemory) callbacks_.ReadMemory(destination, address, length);
  else std::memset(destination, 0, length);
}

bool CDebugger::WriteMemory(uint32_t address, const uint8_t* source, uint32_t length) {
  // Without a write callback nothing is written. PlaceCodeBreakpoint relies on this false result.
  if (!callbacks_.WriteMemory) return false;
  callbacks_.WriteMemory(source, address, length);
  if (view_) view_->MemoryWritten(address, length);
  return true;
}

// ---- Breakpoints in memory ---------------------------------------------------------------

int CDebugger::FirstFreeEntry() const {
  // Only the user range is searched, so the run-to entry is never handed out.
  for (int i = 0; i < kUserBreakpoints; ++i)
    if (breakpoints_[static_cast<size_t>(i)].kind == BreakpointKind::kFree) return i;
  return -1;
}

// Searches all entries, the run-to entry included.
int CDebugger::CodeBreakpointAt(uint32_t address) const {
  for (int i = 0; i < kBreakpointEntries; ++i) {
    const Breakpoint& entry = breakpoints_[static_cast<size_t>(i)];
    if (entry.kind == BreakpointKind::kCode && entry.address == address) return i;
  }
  return -1;
}

void CDebugger::FreeEntry(int index) {
  Breakpoint& entry = breakpoints_[static_cast<size_t>(index)];
  if (entry.kind == BreakpointKind::kCode && entry.written) {
    uint8_t word[2];
    ReadMemory(entry.address, word, 2);
    // Restored only while the opcode is still there, so code written over it since stays as it is.
    if ((word[0] << 8 | word[1]) == breakpointOpcode_) WriteMemory(entry.address, entry.original.data(), 2);
  }
  entry = Breakpoint{};
}

// A code breakpoint can only go where the opcode can be written and read back (not in ROM or
// where no memory is). It stays in memory only outside a session with breakpoints on.
bool CDebugger::PlaceCodeBreakpoint(int index, uint32_t address, const char* label) {
  if (address & 1) return false;
  std::array<uint8_t, 8> original{};
  // Eight bytes are kept: the first two are restored on removal, and the other six let Relocate
  // recognise a copy of this code.
  ReadMemory(address, original.data(), 8);
  const uint8_t opcode[2] = {static_cast<uint8_t>(breakpointOpcode_ >> 8), static_cast<uint8_t>(breakpointOpcode_)};
  // A test write that does not read back, as in ROM, refuses the breakpoint.
  if (!WriteMemory(address, opcode, 2)) return false;
  uint8_t back[2];
  ReadMemory(address, back, 2);
  if (back[0] != opcode[0] || back[1] != opcode[1]) return false;
  const bool stays = !inSession_ && breakpointsOn_;
  // In a session, or with breakpoints off, the original goes back at once, and WriteBreakpointsIn
  // writes the opcode later.
  if (!stays) WriteMemory(address, original.data(), 2);
  FreeEntry(index);
  Breakpoint& entry = breakpoints_[static_cast<size_t>(index)];
  entry.kind = BreakpointKind::kCode;
  entry.address = address;
  entry.enabled = true;
  entry.original = original;
  entry.written = stays;
  if (label) entry.label = label;
  return true;
}

void CDebugger::WriteBreakpointsIn() {
  // With breakpoints off, nothing is written.
  if (!breakpointsOn_) return;
  const uint8_t opcode[2] = {static_cast<uint8_t>(breakpointOpcode_ >> 8), static_cast<uint8_t>(breakpointOpcode_)};
  for (Breakpoint& entry : breakpoints_) {
    if (entry.kind != BreakpointKind::kCode || !entry.enabled || entry.written) continue;
    // The code may have changed while the breakpoint was out (a "wb", a program loaded).
    ReadMemory(entry.address, entry.original.data(), 8);
    WriteMemory(entry.address, opcode, 2);
    entry.written = true;
  }
}

void CDebugger::TakeBreakpointsOut() {
  for (Breakpoint& entry : breakpoints_) {
    if (entry.kind != BreakpointKind::kCode || !entry.written) continue;
    uint8_t word[2];
    ReadMemory(entry.address, word, 2);
    // The entry counts as out even when its opcode was already gone.
    if ((word[0] << 8 | word[1]) == breakpointOpcode_) WriteMemory(entry.address, entry.original.data(), 2);
    entry.written = false;
  }
}

// Finds out what happened to the breakpoints in memory since they were written: code loaded
// over one deletes it; code copied elsewhere with the opcode and run there moves it (the old
// place is gone) or duplicates it (both places hold the opcode). The code after the opcode
// identifies the copy.
void CDebugger::Relocate(std::optional<uint32_t> pc) {
  std::optional<std::array<uint8_t, 8>> candidate;
  // A candidate exists only when the stop is at an opcode that no entry owns.
  if (pc && CodeBreakpointAt(*pc) < 0) {
    candidate.emplace();
    ReadMemory(*pc, candidate->data(), 8);
  }
  for (int i = 0; i < kBreakpointEntries; ++i) {
    Breakpoint& entry = breakpoints_[static_cast<size_t>(i)];
    if (entry.kind != BreakpointKind::kCode || !entry.written) continue;
    std::array<uint8_t, 8> now{};
    ReadMemory(entry.address, now.data(), 8);
    // Matching uses the six bytes after the opcode, as opcode bytes cannot be compared.
    const bool matches = candidate && std::memcmp(candidate->data() + 2, entry.original.data() + 2, 6) == 0;
    const bool inPlace = (now[0] << 8 | now[1]) == breakpointOpcode_;
    if (!inPlace) {
      if (matches) {
        if (i < kUserBreakpoints) Printf("Breakpoint #%d at %06X was moved to %06X.\n", i, entry.address, *pc);
        entry.address = *pc;
        // Only one entry can claim the copy at PC.
        candidate.reset();
      } else {
        if (i < kUserBreakpoints) Printf("Breakpoint #%d at %06X was overwritten.\nBreakpoint %d deleted.\n", i, entry.address, i);
        entry = Breakpoint{};  // nothing of ours is left in memory to restore
      }
    } else if (matches) {
      int copy = FirstFreeEntry();
      // With no free user entry, the duplicate is not recorded.
      if (copy < 0) continue;
      Breakpoint& duplicate = breakpoints_[static_cast<size_t>(copy)];
      duplicate = Breakpoint{};
      duplicate.kind = BreakpointKind::kCode;
      duplicate.address = *pc;
      duplicate.enabled = true;
      duplicate.original = entry.original;
      // The opcode is already in memory at PC, so the copy counts as written.
      duplicate.written = true;
      if (i < kUserBreakpoints)
        Printf("Breakpoint #%d at %06X was duplicated as breakpoint %d at %06X.\n", i, entry.address, copy, *pc);
      candidate.reset();
    }
  }
}

bool CDebugger::ConditionHolds(const Breakpoint& entry) {
  if (!entry.condition) return true;
  ExpressionResult result = EvaluateText(*entry.condition);
  return !result || result.value != 0;  // an error stops, so that it is seen
}

// The memory access watch runs only while there are memory breakpoints.
void CDebugger::UpdateWatch() {
  bool wanted = false;
  for (const Breakpoint& entry : breakpoints_)
    wanted |= entry.kind == BreakpointKind::kMemoryRead || entry.kind == BreakpointKind::kMemoryWrite;
  // The emulator is called only when the need changes.
  if (wanted == watchOn_) return;
  watchOn_ = wanted;
  if (callbacks_.SetWatch) callbacks_.SetWatch(1, wanted ? 1 : 0);
}

// ---- Sessions ----------------------------------------------------------------------------

void CDebugger::FetchRegisters() {
  if (callbacks_.GetState) callbacks_.GetState(&registers_);
}

void CDebugger::OpenSession(const char* message, bool atBreakpointOpcode) {
  if (!view_ && mainWindow_ && windowFactory_) {
    // The window is created once, only when no view exists yet (a script view, for example) and
    // both a main window and a factory are known.
    if (!window_) window_ = windowFactory_(*this);
    view_ = window_.get();
  }
  inSession_ = true;
  reentryRequested_ = false;
  sessionEndRequested_ = false;
  if (message && *message) {
    Write(message);
    // A line feed is added when the message lacks one.
    if (message[std::strlen(message) - 1] != '\n') Write("\n");
  }
  // Relocation looks for a copy only when the stop was at a breakpoint opcode.
  Relocate(atBreakpointOpcode ? std::optional<uint32_t>(registers_.pc) : std::nullopt);
  // While the session runs, memory holds the original code, so reads and disassembly show it.
  TakeBreakpointsOut();
  // Looked up after relocation, so a moved breakpoint reports under its own number.
  int hit = atBreakpointOpcode ? CodeBreakpointAt(registers_.pc) : -1;
  if (hit >= 0 && hit < kUserBreakpoints) {
    const Breakpoint& entry = breakpoints_[static_cast<size_t>(hit)];
    if (entry.label) Printf("%s (bp #%d)\n", entry.label->c_str(), hit);
    else Printf("Breakpoint #%d hit\n", hit);
  }
  // A run to a target ends with any session, reached or not.
  FreeEntry(kRunToBreakpoint);
  if (view_) {
    view_->RegistersChanged(false);
    view_->RunSession();
  }
  // Closing follows directly once RunSession returns.
  CloseSession();
}

void CDebugger::CloseSession() {
  // Register edits made in the session go to the emulator first.
  if (callbacks_.SetState) callbacks_.SetState(&registers_);
  if (breakpointsOn_) {
    // Leave the instruction at PC first: with its breakpoint written back it would stop again
    // at once instead of running.
    bool here = false;
    for (const Breakpoint& entry : breakpoints_)
      here = here || (entry.kind == BreakpointKind::kCode && entry.enabled && entry.address == registers_.pc);
    // Registers are read again only when the step reports 0.
    if (here && callbacks_.Step && callbacks_.Step() == 0) FetchRegisters();
    WriteBreakpointsIn();
  }
  inSession_ = false;
  reentryRequested_ = false;
}

void CDebugger::EndSession() {
  sessionEndRequested_ = true;
  if (view_) view_->EndSession();
}

void CDebugger::StepInto() {
  // Edited registers must reach the emulator before the step.
  if (callbacks_.SetState) callbacks_.SetState(&registers_);
  const int32_t result = callbacks_.Step ? callbacks_.Step() : 0;
  FetchRegisters();
  // A stop raised during the step does not leave a re-entry request behind.
  reentryRequested_ = false;
  if (view_) view_->RegistersChanged(true);
  // The emulation is being stopped: the session gives way so that the stop can happen.
  if (result == kStepRefused) EndSession();
}

void CDebugger::StepOver(bool conditionalBranchesToo) {
  uint8_t bytes[kMaxInstructionBytes];
  ReadMemory(registers_.pc, bytes, sizeof bytes);
  Instruction instruction = fennik::Disassemble(bytes, registers_.pc);
  std::string_view text = instruction.text;
  std::string_view mnemonic = text.substr(0, text.find('\t'));
  // Calls and traps run until the next instruction: a JSR at 0x1000 of length 6 runs to 0x1006.
  bool runOver = mnemonic == "TRAP" || mnemonic == "JSR" || StartsWith(mnemonic, "BSR");
  if (conditionalBranchesToo && !instruction.invalid) {
    // A 68000 opcode 0x6cXX with condition c above 1 is a conditional branch; c = 0 is BRA and c =
    // 1 is BSR.
    bool branch = (bytes[0] & 0xF0) == 0x60 && (bytes[0] & 0x0F) > 1;
    bool decrementAndBranch = StartsWith(mnemonic, "DB");
    runOver |= branch || decrementAndBranch;
  }
  if (runOver) RunTo(registers_.pc + instruction.length);
  else StepInto();
}

void CDebugger::RunToBranchTarget() {
  uint8_t bytes[4];
  ReadMemory(registers_.pc, bytes, sizeof bytes);
  // Anything but a conditional branch is stepped over, with conditional branches counted as well.
  if ((bytes[0] & 0xF0) != 0x60 || (bytes[0] & 0x0F) <= 1) {
    StepOver(true);
    return;
  }
  int32_t displacement = static_cast<int8_t>(bytes[1]);
  // A zero 8-bit displacement means a 16-bit one follows. 66 00 00 10 at 0x1000 goes to 0x1012,
  // and 66 FE goes to 0x1000.
  if (displacement == 0) displacement = static_cast<int16_t>(bytes[2] << 8 | bytes[3]);
  RunTo(registers_.pc + 2 + static_cast<uint32_t>(displacement));
}

void CDebugger::RunTo(uint32_t target) {
  // In a session the run-to breakpoint is only recorded, and CloseSession writes it. An odd
  // address or ROM refuses it.
  if (!PlaceCodeBreakpoint(kRunToBreakpoint, target, nullptr)) {
    Write("Cannot step over!\n");
    return;
  }
  EndSession();
}

std::optional<std::string> CDebugger::HistoryPrevious() {
  if (history_.empty()) return std::nullopt;
  // The cursor stops at the oldest line, which keeps coming back.
  if (historyCursor_ > 0) --historyCursor_;
  return history_[historyCursor_];
}

std::optional<std::string> CDebugger::HistoryNext() {
  if (history_.empty()) return std::nullopt;
  // Going past the newest line gives an empty string and leaves the cursor one past the end.
  if (historyCursor_ + 1 >= history_.size()) {
    historyCursor_ = history_.size();
    return std::string();
  }
  return history_[++historyCursor_];
}

ExpressionResult CDebugger::EvaluateText(std::string_view text) {
  // Outside a session, register expressions see the emulator's current state.
  if (!inSession_) FetchRegisters();
  ExpressionContext context;
  context.registers = &registers_;
  context.variables = &variables_;
  // Without a read callback, no memory reader is set for '@'.
  if (callbacks_.ReadMemory)
    context.readMemory = [this](uint32_t address, uint8_t* destination, uint32_t length) {
      ReadMemory(address, destination, length);
      return true;
    };
  return EvaluateExpression(text, context);
}

// ---- Output ------------------------------------------------------------------------------

void CDebugger::Write(std::string_view text, uint8_t attribute) {
  console_.Write(text, attribute);
  // Copied to make a terminated string for the output callback.
  if (outputWrite_) outputWrite_(std::string(text).c_str(), outputContext_);
  if (view_) view_->ConsoleChanged();
}

void CDebugger::Printf(const char* format, ...) {
  // Text beyond 511 characters is cut off.
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  Write(buffer);
}

// Without a view, 24 rows are assumed.
int CDebugger::ConsoleRows() const { return view_ ? view_->ConsoleRows() : 24; }

std::optional<std::string> CDebugger::SymbolText(uint32_t address) const {
  auto it = symbols_.upper_bound(address);
  if (it == symbols_.begin()) return std::nullopt;
  --it;
  const uint32_t offset = address - it->first;
  // The nearest symbol at or below the address matches within its extent, and at offset 0 even
  // with extent 0. With a symbol at 0x1000 of extent 0x20, 0x1010 gives "name + 000010" and 0x1020
  // gives none.
  if (offset != 0 && offset >= it->second.second) return std::nullopt;
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%06X", offset);
  return it->second.first + " + " + buffer;
}

void CDebugger::OpenManual() {
  std::error_code error;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  // The manual is looked for in docs beside the running executable.
  std::filesystem::path manual = program.parent_path() / "docs" / "fennik.pdf";
  if (error || !std::filesystem::exists(manual) || !openDocument_ || !openDocument_(manual))
    Printf("Cannot open %s\n", manual.string().c_str());
}

}  // namespace fennik

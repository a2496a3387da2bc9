// The command interpreter of a debugging session: one typed line at a time.
#include <cctype>
#include <cstdio>
#include <fstream>

#include "fennik/debugger.h"
#include "fennik/disassembler.h"
#include "fennik/listing.h"

namespace fennik {
namespace {

constexpr const char* kQuickHelp =
    "\n"
    "Main Commands\n"
    "  man          Open full help manual\n"
    "  u  <addr>    Unassemble code around <addr>\n"
    "  e  <expr>    Evaluate expression\n"
    "  bp [<bp num>,] <addr> [,<cond>]  Set breakpoint\n"
    "  dm <addr>    Display memory\n"
    "  g (or press F11)   Run and close debugger\n"
    "  <reg>=<expr> Set register value\n"
    "  wb/ww/wl <addr>, <data>  Write memory\n"
    "  expr         Show help about expressions\n"
    "Keyboard\n"
    "  F1: Exec single instr; step into calls\n"
    "  F2: Exec single instr; step over calls\n"
    "  F3: Step over, or run until next PC for cond branches\n"
    "  Shift+F3: Run until branch target, or step over if not a branch\n"
    "  Shift+Up, Shift+Down, PgUp, PgDown: scroll disassembly\n";

constexpr const char* kExpressionHelp =
    "\n"
    "Expressions help\n"
    "All numbers are hexadecimal.\n"
    "Prefix decimal numbers with &.\n"
    "Operators: + - * / == != <= >= < > ! && || ~ & | ^.\n"
    "Brackets: ( ).\n"
    "@addr is the 4 byte value at address addr\n"
    "  use @.b, @.w, @.l to read 1, 2, 4 bytes\n"
    "Prefix register names with #.\n"
    "Sign extension: ().b, ().w, #reg.b, #reg.w\n"
    "Don't use spaces in expressions.\n"
    "Example: @(#A6+#D2.W)-4\n";

// The oldest typed line is dropped once more than this many are kept.
constexpr size_t kHistoryLength = 64;
// Byte limit for the "save" listing range, after it is rounded up to an even length.
constexpr uint32_t kMaxListing = 1u << 20;     // "save"
// Byte limit for the "savebin" range.
constexpr uint32_t kMaxBinary = 4u << 20;      // "savebin"
// "cl" shows at most this many candidates.
constexpr size_t kSearchListLength = 10;

std::string Lower(std::string text) {
  // The cast to unsigned char keeps bytes above 0x7F from reaching tolower as negative values.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Splits at commas outside brackets; blanks outside quotes are dropped; quoted text stays one
// piece, quotes included.
std::vector<std::string> SplitArguments(std::string_view rest) {
  std::vector<std::string> arguments;
  std::string current;
  // Commas inside brackets do not split, so "dm @(#A6+4), 20" gives "@(#A6+4)" and "20".
  int depth = 0;
  char quote = 0;
  // An empty or all-blank rest gives no arguments at all. A lone "," gives two empty ones, which
  // commands read as missing values.
  bool any = false;
  for (char c : rest) {
    if (quote) {
      current += c;
      // A quote opened and never closed takes in the rest of the line, commas and blanks included.
      if (c == quote) quote = 0;
      continue;
    }
    if (IsBlank(c)) continue;
    any = true;
    if (c == '\'' || c == '"') {
      quote = c;
      current += c;
    } else if (c == '(') {
      ++depth;
      current += c;
    } else if (c == ')') {
      // An unmatched ')' never drives the depth below zero, so later commas still split.
      if (depth > 0) --depth;
      current += c;
    } else if (c == ',' && depth == 0) {
      arguments.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (any) arguments.push_back(current);
  return arguments;
}

std::string Unquoted(const std::string& text) {
  // Only one pair of matching outer quotes is removed. A single quote character alone is returned
  // as it is.
  if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"') && text.back() == text.front())
    return text.substr(1, text.size() - 2);
  return text;
}

}  // namespace

void CDebugger::ExecuteLine(std::string_view rawLine) {
  // The line is cut to kMaxCommandLine characters before it is echoed, stored or parsed.
  std::string line(rawLine.substr(0, kMaxCommandLine));
  // Commands such as "sym" and emulator commands read registers_ directly, so outside a session it
  // is refreshed first.
  if (!inSession_) FetchRegisters();
  Write(">" + line + "\n");
  // Empty lines are not stored, but the cursor still moves past the newest entry, so
  // HistoryPrevious starts from the newest line.
  if (!line.empty()) {
    history_.push_back(line);
    while (history_.size() > kHistoryLength) history_.pop_front();
  }
  historyCursor_ = history_.size();

  size_t position = 0;
  while (position < line.size() && IsBlank(line[position])) ++position;
  size_t wordEnd = position;
  while (wordEnd < line.size() && !IsBlank(line[wordEnd]) && line[wordEnd] != '=') ++wordEnd;
  std::string word = Lower(line.substr(position, wordEnd - position));
  // A blank line does nothing. "=5" still goes on, with an empty word.
  if (word.empty() && wordEnd >= line.size()) return;
  std::string rest = line.substr(wordEnd);

  // SplitArguments drops blanks, so for "cn" the first blank after the comparison becomes a comma:
  // "cn eq 5" turns into the arguments "eq" and "5" instead of "eq5".
  if (word == "cn") {
    size_t start = 0;
    while (start < rest.size() && IsBlank(rest[start])) ++start;
    rest.erase(0, start);
    size_t blank = rest.find_first_of(" \t");
    if (blank != std::string::npos) rest[blank] = ',';
  } else {
    size_t next = 0;
    while (next < rest.size() && IsBlank(rest[next])) ++next;
    // A single '=' is an assignment ("pc=1000"). "d0==5" is not, and goes on as the command word
    // "d0".
    if (next < rest.size() && rest[next] == '=' && !(next + 1 < rest.size() && rest[next + 1] == '=')) {
      AssignRegister(word, rest.substr(next + 1));
      return;
    }
  }
  std::vector<std::string> arguments = SplitArguments(rest);
  RunCommand(word, arguments);
}

void CDebugger::AssignRegister(const std::string& name, const std::string& expression) {
  ExpressionResult result = EvaluateText(expression);
  if (!result) {
    Write("Error in expression\n");
    return;
  }
  // The value is stored as 32 bits. WriteRegister decides whether the name is valid.
  if (!WriteRegister(name, static_cast<uint32_t>(result.value), registers_)) {
    Write("Invalid target register name\n");
    return;
  }
  // In a session the emulator gets the registers when it ends or before a step.
  if (!inSession_ && callbacks_.SetState) callbacks_.SetState(&registers_);
  if (view_) {
    view_->RegistersChanged(false);
    // The word was lower-cased in ExecuteLine, so "PC=..." also moves the code view.
    if (name == "pc") view_->ShowCodeAt(registers_.pc);
  }
}

void CDebugger::RunCommand(const std::string& word, std::vector<std::string>& arguments) {
  // Returns false with no arguments or a failing expression. Even then, value is overwritten with
  // whatever the evaluation gave.
  auto evaluateFirst = [&](int32_t& value) {
    if (arguments.empty()) return false;
    ExpressionResult result = EvaluateText(arguments[0]);
    value = result.value;
    return static_cast<bool>(result);
  };
  int32_t value = 0;
  if (word == "help" || word == "?") {
    Write(kQuickHelp);
  } else if (word == "man" || word == "manual") {
    OpenManual();
  } else if (word == "expr") {
    Write(kExpressionHelp);
  } else if (word == "e") {
    if (!evaluateFirst(value)) Write("Error in expression\n");
    else Printf("%08X\n", static_cast<uint32_t>(value));
  } else if (word == "u") {
    if (!evaluateFirst(value)) Write("Error in expression\n");
    else if (view_) view_->ShowCodeAt(static_cast<uint32_t>(value));
  } else if (word == "dm") {
    DumpMemory(arguments);
  } else if (word == "wb" || word == "ww" || word == "wl") {
    WriteValues(arguments, word == "wb" ? 1 : word == "ww" ? 2 : 4);
  } else if (word == "bp") {
    SetCodeBreakpointCommand(arguments);
  } else if (word == "bpr" || word == "bpw") {
    SetMemoryBreakpointCommand(arguments, word == "bpr" ? BreakpointKind::kMemoryRead : BreakpointKind::kMemoryWrite);
  } else if (word == "bc") {
    ClearBreakpointCommand(arguments);
  } else if (word == "bpd" || word == "bpe") {
    EnableBreakpointCommand(arguments, word == "bpe");
  } else if (word == "bl") {
    ListBreakpoints();
  } else if (word == "break") {
    std::string option = arguments.empty() ? "" : Lower(arguments[0]);
    // Any other option, or none, prints nothing and changes nothing.
    if (option == "on" || option == "off") {
      breakpointsOn_ = option == "on";
      Write(breakpointsOn_ ? "All breakpoints enabled\n" : "All breakpoints disabled\n");
    }
  } else if (word == "g") {
    EndSession();
  } else if (word == "sym") {
    SymbolCommand(arguments);
  } else if (word == "save" || word == "savebin") {
    SaveCommand(arguments, word == "savebin");
  } else if (word == "ci") {
    SearchStart(arguments);
  } else if (word == "cn") {
    SearchNarrow(arguments);
  } else if (word == "cl") {
    SearchList();
  } else if (callbacks_.Command) {
    // The emulator's own commands ("jobs", "channels", ...), which may move PC.
    std::vector<const char*> pointers;
    // The pointers refer to strings in arguments, which outlive the callback.
    for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
    const uint32_t pc = registers_.pc;
    // Edits made in a session are handed to the emulator before its command runs. The state is
    // then read back, since the command may change it.
    if (callbacks_.SetState && inSession_) callbacks_.SetState(&registers_);
    callbacks_.Command(word.c_str(), pointers.data(), static_cast<int32_t>(pointers.size()));
    FetchRegisters();
    // The code view follows PC only when the command moved it.
    if (registers_.pc != pc && view_) view_->ShowCodeAt(registers_.pc);
  } else {
    Write("Unknown command\n");
  }
}

void CDebugger::DumpMemory(const std::vector<std::string>& arguments) {
  // Missing or bad arguments make this print nothing at all.
  if (arguments.empty()) return;
  ExpressionResult start = EvaluateText(arguments[0]);
  if (!start) return;
  uint32_t length = 64;
  if (arguments.size() > 1) {
    ExpressionResult given = EvaluateText(arguments[1]);
    if (!given) return;
    length = static_cast<uint32_t>(given.value);
  }
  // A length of zero still shows one byte.
  if (length == 0) length = 1;
  const uint32_t requested = static_cast<uint32_t>(start.value);
  // Rows start on a 4-byte boundary at or below the requested address.
  const uint32_t aligned = requested & ~3u;
  // Computed in 64 bits so that a start near 0xFFFFFFFF plus a length does not wrap.
  const uint64_t end = static_cast<uint64_t>(requested) + length;
  // Example: a start of 0x1006 with length 0x40 aligns to 0x1004 and ends at 0x1046, so (0x42 +
  // 15) / 16 gives 5 rows.
  const uint64_t lines = (end - aligned + 15) / 16;
  // Never more rows than the console shows minus one, and at least one.
  const uint64_t maxLines = static_cast<uint64_t>(std::max(1, ConsoleRows() - 1));
  char buffer[16];
  for (uint64_t line = 0; line < std::min(lines, maxLines); ++line) {
    // Row addresses wrap within 32 bits.
    const uint32_t address = aligned + static_cast<uint32_t>(line * 16);
    uint8_t bytes[16];
    ReadMemory(address, bytes, sizeof bytes);
    std::snprintf(buffer, sizeof buffer, "%06X ", address);
    Write(buffer);
    for (int group = 0; group < 4; ++group) {
      Write(" ");
      for (int i = 0; i < 4; ++i) {
        const uint32_t byteAddress = address + static_cast<uint32_t>(group * 4 + i);
        std::snprintf(buffer, sizeof buffer, "%02X", bytes[group * 4 + i]);
        // Bytes before the requested start (from rounding down) are shown in grey.
        const bool before = line == 0 && byteAddress < requested && byteAddress >= aligned;
        Write(buffer, before ? kTextGrey : kTextNormal);
      }
    }
    Write("\n");
  }
}

void CDebugger::WriteValues(const std::vector<std::string>& arguments, int size) {
  // Without any argument the address counts as a syntax error.
  ExpressionResult address = arguments.empty() ? ExpressionResult{0, ExpressionError::kSyntax} : EvaluateText(arguments[0]);
  if (!address) {
    Write("Error: Missing address\n");
    return;
  }
  std::vector<uint8_t> bytes;
  for (size_t i = 1; i < arguments.size(); ++i) {
    ExpressionResult value = EvaluateText(arguments[i]);
    // Values stop at the first one that fails to evaluate; the ones before it are still written.
    if (!value) break;
    // Each value goes big-endian, cut to its low `size` bytes. "ww 1000,1234,5" writes 12 34 00 05
    // at 0x1000.
    for (int b = size - 1; b >= 0; --b) bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value.value) >> (8 * b)));
  }
  if (bytes.empty()) {
    Write("Error: Missing value\n");
    return;
  }
  // All the values go out in one write, starting at the address.
  WriteMemory(static_cast<uint32_t>(address.value), bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// The optional breakpoint number in front of the arguments: taken when the first argument
// starts with '#', or when there are more arguments and it evaluates. Returns -1 for "none
// given", and removes the number from the arguments; nullopt when a '#' number is bad.
std::optional<int> CDebugger::TakeBreakpointNumber(std::vector<std::string>& arguments) {
  if (arguments.empty()) return -1;
  const std::string& first = arguments[0];
  if (!first.empty() && first[0] == '#') {
    ExpressionResult number = EvaluateText(first.substr(1));
    if (!number) return std::nullopt;
    arguments.erase(arguments.begin());
    // Numbers outside 0-0xFFFF become 0x10000, so a negative one cannot be taken as -1 ("none
    // given"). Callers then refuse it as too large.
    return number.value < 0 || number.value > 0xFFFF ? 0x10000 : number.value;
  }
  // With one argument alone, a bare value is the address: "bp 1000" sets at 0x1000, while "bp
  // 3,1000" uses number 3.
  if (arguments.size() > 1) {
    ExpressionResult number = EvaluateText(first);
    if (number) {
      arguments.erase(arguments.begin());
      return number.value < 0 || number.value > 0xFFFF ? 0x10000 : number.value;
    }
  }
  return -1;
}

// The arguments are taken by value because TakeBreakpointNumber removes the number from them.
void CDebugger::SetCodeBreakpointCommand(std::vector<std::string> arguments) {
  std::optional<int> number = TakeBreakpointNumber(arguments);
  if (!number) {
    Write("Error in expression\n");
    return;
  }
  if (*number >= kUserBreakpoints) {
    Write("Could not set breakpoint\n");
    return;
  }
  ExpressionResult address = arguments.empty() ? ExpressionResult{0, ExpressionError::kSyntax} : EvaluateText(arguments[0]);
  if (!address) {
    Write("Error in expression\n");
    return;
  }
  // No number given means the first free user entry.
  int index = *number >= 0 ? *number : FirstFreeEntry();
  if (index < 0) {
    Write("Error: All breakpoints already in use\n");
    return;
  }
  // SetBreakpoint first frees any code breakpoint already at this address. Only the low byte of
  // its result is tested.
  if (!(SetBreakpoint(index, static_cast<uint32_t>(address.value), nullptr) & 0xFF)) {
    Write("Could not set breakpoint\n");
    return;
  }
  // The condition is kept as text and evaluated each time the breakpoint is hit.
  if (arguments.size() > 1 && !arguments[1].empty()) breakpoints_[static_cast<size_t>(index)].condition = arguments[1];
  Printf("Breakpoint #%d set at %06X\n", index, static_cast<uint32_t>(address.value));
  if (!breakpointsOn_) Write("Warning: breakpoints are currently disabled\n");
}

void CDebugger::SetMemoryBreakpointCommand(std::vector<std::string> arguments, BreakpointKind kind) {
  std::optional<int> number = TakeBreakpointNumber(arguments);
  if (!number) {
    Write("Error in expression\n");
    return;
  }
  ExpressionResult address = arguments.empty() ? ExpressionResult{0, ExpressionError::kSyntax} : EvaluateText(arguments[0]);
  if (!address) {
    Write("Error in expression\n");
    return;
  }
  uint32_t length = 1;
  if (arguments.size() > 1) {
    ExpressionResult given = EvaluateText(arguments[1]);
    if (!given) {
      Write("Error in expression\n");
      return;
    }
    length = static_cast<uint32_t>(given.value);
  }
  // Checked only after the address and length have been evaluated, so an expression error is
  // reported first.
  if (*number >= kUserBreakpoints || length == 0) {
    Write("Could not set breakpoint\n");
    return;
  }
  int index = *number >= 0 ? *number : FirstFreeEntry();
  if (index < 0) {
    Write("Error: All breakpoints already in use\n");
    return;
  }
  // Freeing the slot restores the original code if it held a written code breakpoint.
  FreeEntry(index);
  Breakpoint& entry = breakpoints_[static_cast<size_t>(index)];
  entry.kind = kind;
  entry.address = static_cast<uint32_t>(address.value);
  entry.length = length;
  entry.enabled = true;
  if (arguments.size() > 2 && !arguments[2].empty()) entry.condition = arguments[2];
  // Turns the emulator's access watch on if this is the first memory breakpoint.
  UpdateWatch();
  Printf("Memory breakpoint %d set at %06X\n", index, entry.address);
}

void CDebugger::ClearBreakpointCommand(const std::vector<std::string>& arguments) {
  if (!arguments.empty() && Lower(arguments[0]) == "all") {
    // Outside a session, written breakpoints are first checked against memory, so entries whose
    // opcode was overwritten are reported and dropped.
    if (!inSession_) Relocate(std::nullopt);
    for (int i = 0; i < kUserBreakpoints; ++i) FreeEntry(i);
    UpdateWatch();
    return;
  }
  std::string text = arguments.empty() ? "" : arguments[0];
  if (!text.empty() && text[0] == '#') text.erase(0, 1);
  ExpressionResult number = text.empty() ? ExpressionResult{0, ExpressionError::kSyntax} : EvaluateText(text);
  if (!number) {
    Write("Error in expression\n");
    return;
  }
  // Numbers outside the user range are ignored without a message.
  if (number.value < 0 || number.value >= kUserBreakpoints) return;
  if (!inSession_) Relocate(std::nullopt);
  FreeEntry(number.value);
  UpdateWatch();
}

void CDebugger::EnableBreakpointCommand(const std::vector<std::string>& arguments, bool enable) {
  std::string text = arguments.empty() ? "" : arguments[0];
  if (!text.empty() && text[0] == '#') text.erase(0, 1);
  ExpressionResult number = text.empty() ? ExpressionResult{0, ExpressionError::kSyntax} : EvaluateText(text);
  if (!number) {
    Write("Error in expression\n");
    return;
  }
  if (number.value < 0 || number.value >= kUserBreakpoints) return;
  Breakpoint& entry = breakpoints_[static_cast<size_t>(number.value)];
  if (entry.kind == BreakpointKind::kFree) {
    Write("Warning: breakpoint not found\n");
    return;
  }
  if (!enable && entry.kind == BreakpointKind::kCode && entry.written) {
    // Outside a session a disabled breakpoint leaves memory at once.
    uint8_t word[2];
    ReadMemory(entry.address, word, 2);
    // The original word goes back only if the opcode is still there, so code loaded over it is
    // left alone. Enabling writes nothing here.
    if ((word[0] << 8 | word[1]) == breakpointOpcode_) WriteMemory(entry.address, entry.original.data(), 2);
    entry.written = false;
  }
  entry.enabled = enable;
}

void CDebugger::ListBreakpoints() {
  bool any = false;
  for (int i = 0; i < kUserBreakpoints; ++i) {
    const Breakpoint& entry = breakpoints_[static_cast<size_t>(i)];
    if (entry.kind == BreakpointKind::kFree) continue;
    if (!any) Write("Breakpoints:\n");
    any = true;
    if (entry.kind == BreakpointKind::kCode) Printf("#%d %06X", i, entry.address);
    else Printf("#%d %s %06X,%X", i, entry.kind == BreakpointKind::kMemoryRead ? "r" : "w", entry.address, entry.length);
    if (entry.label) Printf(" %s", entry.label->c_str());
    Write("\n");
  }
  if (!any) Write("No breakpoints set\n");
  if (!breakpointsOn_) Write("Note: All breakpoints are currently disabled (use 'break on' to enable)\n");
}

void CDebugger::SymbolCommand(const std::vector<std::string>& arguments) {
  // With no argument, the symbol at PC is looked up.
  uint32_t address = registers_.pc;
  if (!arguments.empty()) {
    ExpressionResult given = EvaluateText(arguments[0]);
    if (!given) {
      Write("Error in expression\n");
      return;
    }
    address = static_cast<uint32_t>(given.value);
  }
  std::optional<std::string> symbol = SymbolText(address);
  if (symbol) Printf("%06X = %s\n", address, symbol->c_str());
  else Printf("%06X  (no matching symbol found)\n", address);
}

void CDebugger::SaveCommand(const std::vector<std::string>& arguments, bool binary) {
  ExpressionResult start = arguments.size() > 0 ? EvaluateText(arguments[0]) : ExpressionResult{0, ExpressionError::kSyntax};
  ExpressionResult end = arguments.size() > 1 ? EvaluateText(arguments[1]) : ExpressionResult{0, ExpressionError::kSyntax};
  if (!start || !end) {
    Write("Error in expression\n");
    return;
  }
  const uint32_t first = static_cast<uint32_t>(start.value);
  // The end is exclusive. An end at or below the start gives length 0, which is then refused as
  // "Range too large".
  uint64_t length = static_cast<uint32_t>(end.value) > first ? static_cast<uint32_t>(end.value) - first : 0;
  // A listing covers whole words: 0x1000 to 0x1005 gives 5 bytes, rounded up to 6.
  if (!binary) length = (length + 1) & ~1ull;
  if (length == 0 || length > (binary ? kMaxBinary : kMaxListing)) {
    Write("Range too large\n");
    return;
  }
  std::string file = arguments.size() > 2 ? Unquoted(arguments[2]) : "";
  if (file.empty()) {
    Write("Missing file name\n");
    return;
  }
  // The extra bytes let the last instruction decode from real memory even when it runs past the
  // range.
  std::vector<uint8_t> bytes(length + kMaxInstructionBytes);
  ReadMemory(first, bytes.data(), static_cast<uint32_t>(bytes.size()));
  std::ofstream output(file, std::ios::binary | std::ios::trunc);
  if (!output) {
    Write("Cannot open output file\n");
    return;
  }
  if (binary) {
    output.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(length));
  } else {
    // The last instruction may end past `length`; it is listed whole.
    for (uint64_t offset = 0; offset < length;) {
      const uint32_t address = first + static_cast<uint32_t>(offset);
      std::span<const uint8_t> code(bytes.data() + offset, kMaxInstructionBytes);
      Instruction instruction = fennik::Disassemble(code, address);
      output << ListingLine(address, code.first(instruction.length), instruction.text);
      offset += instruction.length;
    }
  }
  output.close();
  // A failure while writing or closing is reported with the same message as a failed open.
  Write(output ? "Saved\n" : "Cannot open output file\n");
}

void CDebugger::SearchStart(const std::vector<std::string>& arguments) {
  size_t next = 0;
  int elementSize = 1;
  bool isSigned = false;
  if (!arguments.empty()) {
    std::string mode = Lower(arguments[0]);
    size_t i = 0;
    bool sign = false, width = false;
    // The mode word is an optional s or u, then an optional b, w, l or d, where l and d both mean
    // 4 bytes.
    if (i < mode.size() && (mode[i] == 's' || mode[i] == 'u')) isSigned = mode[i++] == 's', sign = true;
    if (i < mode.size() && (mode[i] == 'b' || mode[i] == 'w' || mode[i] == 'l' || mode[i] == 'd')) {
      elementSize = mode[i] == 'b' ? 1 : mode[i] == 'w' ? 2 : 4;
      ++i;
      width = true;
    }
    // "ci sw,1000,200" watches signed words from 0x1000 for 0x200 bytes.
    if (i == mode.size() && (sign || width)) next = 1;           // a mode word
    else if (mode.empty()) next = 1;                               // "ci ,start,length"
    else isSigned = false, elementSize = 1;                        // no mode: the start follows
  }
  // Without a start, all 32-bit addresses are covered. The end is exclusive and kept in 64 bits so
  // it can be 1 << 32.
  uint64_t rangeStart = 0, rangeEnd = 1ull << 32;
  if (arguments.size() > next) {
    ExpressionResult start = EvaluateText(arguments[next]);
    if (!start) {
      Write("Error in expression\n");
      return;
    }
    rangeStart = static_cast<uint32_t>(start.value);
    if (arguments.size() > next + 1) {
      ExpressionResult length = EvaluateText(arguments[next + 1]);
      if (!length) {
        Write("Error in expression\n");
        return;
      }
      rangeEnd = rangeStart + static_cast<uint32_t>(length.value);
    }
  }
  // Regions come only from DefineRegion calls.
  if (regions_.empty()) {
    Write("Command not supported by this emulator.\n");
    return;
  }
  std::vector<MemoryRange> ranges;
  for (const Region& region : regions_) {
    if (region.kind != kRegionRam) continue;
    // Each RAM region is cut down to its overlap with the requested range. Empty overlaps are
    // skipped.
    uint64_t from = std::max<uint64_t>(region.start, rangeStart), to = std::min<uint64_t>(region.end, rangeEnd);
    if (to > from) ranges.push_back({static_cast<uint32_t>(from), static_cast<uint32_t>(to - from)});
  }
  uint64_t watched = search_.Start(ranges, elementSize, isSigned, [this](uint32_t a, uint8_t* d, uint32_t n) { ReadMemory(a, d, n); });
  Printf("Watching %llu bytes of RAM\n", static_cast<unsigned long long>(watched));
}

void CDebugger::SearchNarrow(const std::vector<std::string>& arguments) {
  std::string comparison = arguments.empty() ? "" : Lower(arguments[0]);
  std::optional<int32_t> value;
  // An empty second argument leaves no value, and Narrow decides whether the comparison needs one.
  if (arguments.size() > 1 && !arguments[1].empty()) {
    ExpressionResult given = EvaluateText(arguments[1]);
    if (!given) {
      Write("Error in expression\n");
      return;
    }
    value = given.value;
  }
  switch (search_.Narrow(comparison, value, [this](uint32_t a, uint8_t* d, uint32_t n) { ReadMemory(a, d, n); })) {
    case MemorySearch::Result::kInvalidOption: Write("Invalid option\n"); return;
    case MemorySearch::Result::kValueRequired: Write("Error: Comparison value is required\n"); return;
    case MemorySearch::Result::kOk: break;
  }
  Printf("%zu locations\n", search_.CandidateCount());
}

void CDebugger::SearchList() {
  // One more address than shown is asked for, to learn whether "..." must follow.
  std::vector<uint32_t> addresses = search_.Candidates(kSearchListLength + 1);
  const int size = search_.elementSize();
  for (size_t i = 0; i < addresses.size() && i < kSearchListLength; ++i) {
    uint8_t bytes[4] = {};
    // Values are read again now, so the list shows current memory.
    ReadMemory(addresses[i], bytes, static_cast<uint32_t>(size));
    uint32_t current = 0;
    // The bytes are assembled big-endian.
    for (int b = 0; b < size; ++b) current = current << 8 | bytes[b];
    Printf(size == 1 ? "%06X %02X" : size == 2 ? "%06X %04X" : "%06X %08X", addresses[i], current);
    if (std::optional<std::string> symbol = SymbolText(addresses[i])) Printf("  %s", symbol->c_str());
    Write("\n");
  }
  if (addresses.size() > kSearchListLength) Write("...\n");
}

}  // namespace fennik

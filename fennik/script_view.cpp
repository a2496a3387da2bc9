/*
 * Runs queued script lines as a session view without a display. AddLines splits text into trimmed,
 * non-comment lines and queues them. RunSession pops and runs lines until one ends the session or
 * the queue is empty, so lines after an ending command wait for the next session. RunLine maps key
 * names to stepping calls and dot-commands to pane printouts; any other line goes to the
 * debugger's command interpreter.
 */
#include "fennik/script_view.h"

#include "fennik/debugger.h"

namespace fennik {

void ScriptView::AddLines(const std::string& text) {
  size_t start = 0;
  // Using <= also takes the last line when it has no final newline; an empty piece from a trailing
  // newline is then dropped.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    // Blank lines and lines whose first non-blank character is ';' are skipped; indentation is
    // removed.
    if (first != std::string::npos && line[first] != ';') lines_.push_back(line.substr(first));
    start = end + 1;
  }
}

void ScriptView::RunSession() {
  ended_ = false;
  // Each session's code printout starts at the current PC.
  codeAddress_ = debugger_.registers().pc;
  while (!ended_ && !lines_.empty()) {
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    RunLine(line);
  }
}

void ScriptView::RegistersChanged(bool highlight) {
  registers_.Update(debugger_.registers(), highlight);
  codeAddress_ = debugger_.registers().pc;
}

void ScriptView::RunLine(const std::string& line) {
  std::string key;
  // Matching ignores case, but the echo and ExecuteLine get the line as written.
  for (char c : line) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto echo = [&] { debugger_.Print((">" + line + "\n").c_str()); };
  if (key == "f1") {
    echo();
    debugger_.StepInto();
  } else if (key == "f2" || key == "f3") {
    echo();
    debugger_.StepOver(key == "f3");
  } else if (key == "shift+f3") {
    echo();
    debugger_.RunToBranchTarget();
  } else if (key == "f11") {
    echo();
    debugger_.EndSession();
  } else if (key == ".registers") {
    echo();
    // Refreshed without highlighting so the printout shows the current values.
    registers_.Update(debugger_.registers(), false);
    debugger_.Print(registers_.grid().Text().c_str());
  } else if (key == ".code") {
    echo();
    PrintCode();
  } else if (key == ".stack") {
    echo();
    PrintStack();
  } else {
    debugger_.ExecuteLine(line);
  }
}

void ScriptView::PrintCode() {
  MemoryReader read = [this](uint32_t address, uint8_t* destination, uint32_t length) {
    debugger_.ReadMemory(address, destination, length);
  };
  const uint32_t pc = debugger_.registers().pc;
  std::string text;
  for (const CodeRow& row : RowsAround(read, codeAddress_, kCodeRows)) {
    // The row at PC is marked with "> ", all others are indented by two blanks.
    text += row.address == pc ? "> " : "  ";
    text += CodePaneText(FormatRow(read, row, 39)) + "\n";
  }
  debugger_.Print(text.c_str());
}

void ScriptView::PrintStack() {
  const RegisterRecord& r = debugger_.registers();
  MemoryReader read = [this](uint32_t address, uint8_t* destination, uint32_t length) {
    debugger_.ReadMemory(address, destination, length);
  };
  std::string text;
  // Dumps from whichever stack pointer SR bit 0x2000 makes active.
  for (const std::string& row : StackRows(read, (r.sr & 0x2000) ? r.ssp : r.usp, kStackRows)) text += row + "\n";
  debugger_.Print(text.c_str());
}

}  // namespace fennik

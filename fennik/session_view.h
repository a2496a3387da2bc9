#pragma once
// What a debugging session shows to the user. The debugger object keeps the state (registers,
// breakpoints, console, history); a view presents it and runs the session's modal loop. The
// window is one view; a script runner can be another. Without a view a session opens, reports
// and ends at once.
#include <cstdint>
#include <string>

namespace fennik {

class ISessionView {
 public:
  virtual ~ISessionView() = default;
  // Runs the session until EndSession is called or the user closes it.
  virtual void RunSession() = 0;
  // Ends the loop RunSession is in ("g", F11, Continue, running to a target).
  virtual void EndSession() = 0;
  // The registers may have changed: redraw them (changed values red when `highlight`), and
  // the code view so that it follows PC.
  virtual void RegistersChanged(bool highlight) = 0;
  // Shows code with `address` one third down the code view ("u", an assignment to PC).
  virtual void ShowCodeAt(uint32_t address) = 0;
  // Memory [address, address + length) was written; the code view redraws when it shows it.
  virtual void MemoryWritten(uint32_t address, uint32_t length) = 0;
  // Text was added to the console.
  virtual void ConsoleChanged() = 0;
  // Rows of text the console shows at once.
  virtual int ConsoleRows() const = 0;
  // Puts text into the command line (history recall) or inserts it at the caret.
  virtual void SetCommandLine(const std::string& text) = 0;
  virtual void InsertIntoCommandLine(const std::string& text) = 0;
  // The mouse rests on a word of the code view, or a mouse message for the tooltip.
  virtual void ShowOperandTip(const std::string& word, uint32_t rowAddress, const std::string& rowText) = 0;
  virtual void RelayMouseMessage(int32_t message, int32_t x, int32_t y) = 0;
};

}  // namespace fennik

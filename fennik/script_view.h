#pragma once
// A session view without a display: it runs the lines of a debug script in the sessions as they
// come (see IFennikScript), and prints panes on request.
#include <deque>
#include <string>

#include "fennik/session_view.h"
#include "fennik/text_grid.h"

namespace fennik {

class CDebugger;

class ScriptView final : public ISessionView {
 public:
  static constexpr int kCodeRows = 12;
  static constexpr int kStackRows = 12;

  explicit ScriptView(CDebugger& debugger) : debugger_(debugger) {}
  void AddLines(const std::string& text);
  int LinesLeft() const { return static_cast<int>(lines_.size()); }

  void RunSession() override;
  void EndSession() override { ended_ = true; }
  void RegistersChanged(bool highlight) override;
  void ShowCodeAt(uint32_t address) override { codeAddress_ = address; }
  void MemoryWritten(uint32_t, uint32_t) override {}
  void ConsoleChanged() override {}
  int ConsoleRows() const override { return 64; }
  void SetCommandLine(const std::string&) override {}
  void InsertIntoCommandLine(const std::string&) override {}
  void ShowOperandTip(const std::string&, uint32_t, const std::string&) override {}
  void RelayMouseMessage(int32_t, int32_t, int32_t) override {}

 private:
  void RunLine(const std::string& line);
  void PrintCode();
  void PrintStack();

  CDebugger& debugger_;
  std::deque<std::string> lines_;
  bool ended_ = false;
  RegisterPane registers_;
  uint32_t codeAddress_ = 0;
};

}  // namespace fennik

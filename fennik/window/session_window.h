#pragma once
// The session window of the debugger library (Qt Widgets): a modal dialog "Debugger" owned by
// the emulator's main window, with four text panes drawn by the library (code, registers,
// stack, console), the command line and "Continue". The panes and their contents live as long
// as the debugger; each session opens the dialog again.
#include <QDialog>
#include <QPoint>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "fennik/code_rows.h"
#include "fennik/session_view.h"
#include "fennik/text_grid.h"

class QLineEdit;
class QPushButton;

namespace fennik {

class CDebugger;
class SessionWindow;

// The four panes in one control.
class PanesWidget final : public QWidget {
  Q_OBJECT
 public:
  enum Pane { kCode = 0, kRegisters = 1, kStack = 2, kConsole = 3 };
  PanesWidget(SessionWindow& window, const QFont& font);
  QSize sizeHint() const override { return size_; }
  TextGrid& grid(Pane pane) { return grids_[pane]; }
  QRect paneRect(Pane pane) const { return rects_[pane]; }
  // The pane, row and word at a point, if any (the code pane splits words at blanks only).
  struct WordAt {
    Pane pane;
    int row;
    std::string word;
    QRect box;
  };
  std::optional<WordAt> WordAtPoint(QPoint point) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  SessionWindow& window_;
  QFont font_;
  int cellWidth_ = 8, cellHeight_ = 14;
  QSize size_;
  QRect rects_[4];
  TextGrid grids_[4];
};

class SessionWindow final : public QDialog, public ISessionView {
  Q_OBJECT
 public:
  SessionWindow(CDebugger& debugger, QWidget* owner);
  ~SessionWindow() override;

  // ISessionView
  void RunSession() override;
  void EndSession() override;
  void RegistersChanged(bool highlight) override;
  void ShowCodeAt(uint32_t address) override;
  void MemoryWritten(uint32_t address, uint32_t length) override;
  void ConsoleChanged() override;
  int ConsoleRows() const override;
  void SetCommandLine(const std::string& text) override;
  void InsertIntoCommandLine(const std::string& text) override;
  void ShowOperandTip(const std::string& word, uint32_t rowAddress, const std::string& rowText) override;
  void RelayMouseMessage(int32_t message, int32_t x, int32_t y) override;

  // For the panes.
  CDebugger& debugger() { return debugger_; }
  // The keys of the session (F1-F3, Shift+F3, F11, the history and scrolling keys); false for
  // any other key.
  bool HandleKey(QKeyEvent* event);
  void ForwardToCommandLine(QKeyEvent* event);
  void PointerMoved(QPoint panesPoint, QPoint globalPoint);
  void DoubleClicked(QPoint panesPoint);
  uint32_t CodeRowAddress(int row) const;
  // Test access.
  PanesWidget& panes() { return *panes_; }
  QLineEdit& commandLine() { return *command_; }
  QPushButton& continueButton() { return *continue_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void ExecuteCommandLine();
  void DrawCode();
  void DrawRegisters(bool highlight);
  void DrawStack();
  void ScrollCode(int rows);
  int CodeRows();
  MemoryReader Reader();

  CDebugger& debugger_;
  PanesWidget* panes_ = nullptr;
  QLineEdit* command_ = nullptr;
  QPushButton* continue_ = nullptr;
  RegisterPane registers_;
  std::vector<CodeRow> codeRows_;
  bool running_ = false;
  bool endRequested_ = false;
  std::optional<QPoint> position_;
  QPoint lastGlobalPointer_;
  std::string lastTipWord_;
};

// Makes the window for a debugger whose main window is a QWidget (null without an application).
std::unique_ptr<ISessionView> CreateSessionWindow(CDebugger& debugger);

}  // namespace fennik

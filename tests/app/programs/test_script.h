#pragma once
// A script of user actions for the window's end-to-end tests (the tarvel-scripted program plays
// the one the environment variable TARVEL_TEST_SCRIPT names): it waits for the SuperBASIC prompt, types through key events sent to the
// window, chooses menu commands, grabs the window into a picture and writes the menus' states,
// so that a test can drive the real program under a virtual X server. Message boxes are
// written to stdout instead of shown while a script runs.
//
// One action per line ('#' starts a comment):
//   wait-prompt SECONDS      until a program waits for keyboard input (fails after SECONDS)
//   wait-running SECONDS     until a session runs
//   wait MS                  let the event loop run
//   wait-display GOLDEN.png SECONDS  until the decoded QL display shows the picture (differences
//                            allowed inside one character cell, where the cursor blinks)
//   wait-state LINE SECONDS  until the window's state (as "state" writes it) has the line LINE
//   type TEXT                types TEXT; {ENTER}, {F1}..{F12}, {ESC}, {TAB}, {SPACE} name keys
//   key [CTRL+][ALT+][SHIFT+]NAME   one key press and release (F12, ENTER, P, ...)
//   command NUMBER           a menu command, as chosen from its menu
//   menus LABEL FILE         appends "LABEL|menu|command|enabled|checked" per command
//   state FILE               appends the window's state (running, paused, full screen, status)
//   grab FILE.png            the window as drawn, and FILE.png.rect: the picture's rectangle
//   display FILE.png         the decoded QL display
//   answer-cancel            the next question offering Cancel is answered Cancel
//   file-dialog PATH|cancel  waits for a file dialog and chooses PATH in it, or cancels it
//   wait-debugger SECONDS    until the debugger's session dialog is open
//   debugger COMMAND         types COMMAND into the session's command line and presses Enter
//   debugger-grab FILE.png   the session dialog as drawn
//   debugger-continue        presses "Continue"
//   close                    closes the window (the program ends)
#include <QImage>
#include <QObject>
#include <QTimer>
#include <string>
#include <vector>

namespace tarvel {

class CMainFrame;

class CTestScript : public QObject {
 public:
  CTestScript(CMainFrame& frame, std::vector<std::string> lines);
  // Reads the script file; false with a message when it cannot be read.
  static bool Load(const std::string& path, std::vector<std::string>& lines, std::string& error);
  void Begin();

 private:
  struct KeyStep {
    int hostKey;  // HostKey
    bool down;
  };
  void Step();
  bool RunLine(const std::string& line);  // false: wait and run the same line again
  void Fail(const std::string& reason);
  void QueueTyping(const std::string& text);
  void SendKey(int hostKey, bool down);
  std::string StateText() const;
  bool DisplayShows(const std::string& golden);
  // A waiting action: true when done; fails the script after its bound.
  bool WaitFor(bool done, const std::string& seconds);

  CMainFrame& frame_;
  std::vector<std::string> lines_;
  size_t next_ = 0;
  QTimer timer_;
  std::vector<KeyStep> keys_;
  std::vector<qint64> keyTimes_;
  size_t nextKey_ = 0;
  qint64 waitUntil_ = -1;
  qint64 deadline_ = -1;
  int heldModifiers_ = 0;
  std::string goldenPath_;
  QImage golden_;
};

}  // namespace tarvel

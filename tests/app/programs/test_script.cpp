/*
 * Plays a list of script lines against the main window on a 10 ms timer, one verb per line. On
 * each tick, Step first sends any queued key events whose time has come, then runs lines through
 * RunLine in order. RunLine returns false to keep a line for the next tick, which is how every
 * wait verb polls, and true to move on. deadline_ and waitUntil_ are set on the first try of a
 * waiting line and cleared once it finishes, so each wait starts its own clock. Results go to
 * stdout or to files named in the script, and Fail stops the timer and ends the application with
 * exit code 3.
 */
#include "test_script.h"

#include <QApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/key_mapping.h"
#include "app/main_window.h"
#include "app/tarvel_view.h"
#include "machine/ql_machine.h"
#include "machine/input/key_script.h"
#include "machine/display/screenshot.h"
#include "support/messages.h"

namespace tarvel {

namespace {

// Wall-clock milliseconds, the one clock behind every deadline and key time in the script.
qint64 Now() { return QDateTime::currentMSecsSinceEpoch(); }

// The debugger's session dialog while it is open.
QWidget* DebuggerDialog() {
  // The dialog is found by its window title, so any other modal dialog gives null.
  QWidget* modal = QApplication::activeModalWidget();
  return modal && modal->windowTitle() == "Debugger" ? modal : nullptr;
}

// Answers the next question that offers Cancel with Cancel (the exception report's way into the
// debugger); everything else goes to the window's own host.
class CancelNextQuestion final : public IMessageHost {
 public:
  explicit CancelNextQuestion(IMessageHost& host) : host_(host) {}
  MessageAnswer ShowBox(const std::string& text, MessageIcon icon, MessageButtons buttons) override {
    // Only the first YesNoCancel question is answered here, and it is printed to stdout for the
    // test to read. Later questions and every other box go to the wrapped host as usual.
    if (buttons != MessageButtons::YesNoCancel || used_) return host_.ShowBox(text, icon, buttons);
    used_ = true;
    std::printf("MESSAGE (Cancel): %s\n", text.c_str());
    std::fflush(stdout);
    return MessageAnswer::Cancel;
  }
  int ShowChoice(const std::string& caption, const std::string& text, const std::vector<std::string>& buttons,
                 int defaultButton) override {
    return host_.ShowChoice(caption, text, buttons, defaultButton);
  }
  void ShowDebugBox(const std::string& text) override { host_.ShowDebugBox(text); }
  bool IsFullScreen() override { return host_.IsFullScreen(); }
  void SetFullScreen(bool on) override { host_.SetFullScreen(on); }
  bool IsPointerHiddenByEmulation() override { return host_.IsPointerHiddenByEmulation(); }
  void ShowPointer() override { host_.ShowPointer(); }
  void ClearKeyboardState() override { host_.ClearKeyboardState(); }

 private:
  IMessageHost& host_;
  bool used_ = false;
};

// Strips spaces, tabs and carriage returns at both ends, so script files with CRLF line endings
// read the same. An all-blank line becomes empty.
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Appends rather than overwrites, so several dumps can collect in one file. False means the open
// or the write failed.
bool AppendTo(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::app);
  file << text;
  return static_cast<bool>(file);
}

// Maps both the left and right variant of a modifier key to the same Qt modifier flag; any other
// key gives NoModifier.
Qt::KeyboardModifier ModifierOf(HostKey key) {
  switch (key) {
    case HostKey::ShiftLeft:
    case HostKey::ShiftRight: return Qt::ShiftModifier;
    case HostKey::ControlLeft:
    case HostKey::ControlRight: return Qt::ControlModifier;
    case HostKey::AltLeft:
    case HostKey::AltRight: return Qt::AltModifier;
    case HostKey::MetaLeft:
    case HostKey::MetaRight: return Qt::MetaModifier;
    default: return Qt::NoModifier;
  }
}

}  // namespace

CTestScript::CTestScript(CMainFrame& frame, std::vector<std::string> lines)
    : frame_(frame), lines_(std::move(lines)) {
  // The 10 ms between ticks sets how finely waits and key times are resolved.
  timer_.setInterval(10);
  connect(&timer_, &QTimer::timeout, this, &CTestScript::Step);
}

// Lines are trimmed, then blank lines and lines starting with # are skipped. Kept lines are
// appended to lines, and the only failure is a file that cannot be opened.
bool CTestScript::Load(const std::string& path, std::vector<std::string>& lines, std::string& error) {
  std::ifstream file(path);
  if (!file) {
    error = "cannot read the test script " + path;
    return false;
  }
  std::string line;
  while (std::getline(file, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    lines.push_back(line);
  }
  return true;
}

// Nothing runs before the first tick after Begin.
void CTestScript::Begin() { timer_.start(); }

bool CTestScript::WaitFor(bool done, const std::string& seconds) {
  // The deadline is fixed on the first call for a line, with seconds defaulting to 30, and kept
  // across ticks until Step clears it once the line is done. A timeout calls Fail and still
  // returns false; the stopped timer then gives no further ticks.
  if (deadline_ < 0) deadline_ = Now() + static_cast<qint64>(std::stod(seconds.empty() ? "30" : seconds) * 1000);
  if (done) return true;
  if (Now() > deadline_) Fail("timed out");
  return false;
}

std::string CTestScript::StateText() const {
  // One key=value pair per line, each ending in a newline. Booleans become 0 or 1 through
  // to_string, and recentstate is empty when there are no recent states.
  return "running=" + std::to_string(frame_.Running()) + "\npaused=" + std::to_string(frame_.Paused()) +
         "\nfullscreen=" + std::to_string(frame_.FullScreen()) +
         "\nwindowfullscreen=" + std::to_string(frame_.isFullScreen()) +
         "\nstatus=" + frame_.StatusText().toStdString() + "\nextrawidth=" + std::to_string(frame_.ExtraWidth()) +
         "\ntitle=" + frame_.windowTitle().toStdString() + "\nslot1=" + frame_.Ql().DescribeSlot(1) +
         "\nrecentstate=" + (frame_.RecentStates().empty() ? std::string() : frame_.RecentStates().front()) + "\n";
}

bool CTestScript::DisplayShows(const std::string& golden) {
  // The golden image is loaded once per path and kept while the same path is polled.
  if (golden != goldenPath_) {
    goldenPath_ = golden;
    golden_ = QImage(QString::fromStdString(golden));
  }
  if (golden_.isNull()) {
    Fail("cannot read " + golden);
    return false;
  }
  DisplayBuffer shown;
  frame_.Machine().Display().Compose(shown, false);
  // A size mismatch is not a failure, only not yet, so the wait keeps polling until its deadline.
  if (shown.width != golden_.width() || shown.height != golden_.height()) return false;
  int left = shown.width, right = -1, top = shown.height, bottom = -1;
  for (int y = 0; y < shown.height; ++y) {
    for (int x = 0; x < shown.width; ++x) {
      // Alpha is masked off on both sides, so only the RGB values count.
      if ((shown.At(x, y) & 0xFFFFFF) == (golden_.pixel(x, y) & 0xFFFFFF)) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  // All differing pixels must fit in a 13 by 13 box. With no difference, right is -1 and left is
  // the width, so the check passes. Differences at x 5 and x 20 span 15 and fail, however few
  // pixels differ.
  return right - left <= 12 && bottom - top <= 12;
}

void CTestScript::Fail(const std::string& reason) {
  // Names the line being run, or an empty string once the script has finished.
  std::fprintf(stderr, "SCRIPT FAILED at \"%s\": %s\n", next_ < lines_.size() ? lines_[next_].c_str() : "",
               reason.c_str());
  std::fflush(stderr);
  timer_.stop();
  // exit makes the event loop return 3, the program's exit code for a failed script.
  QApplication::exit(3);
}

void CTestScript::SendKey(int hostKey, bool down) {
  const HostKey key = static_cast<HostKey>(hostKey);
  const Qt::KeyboardModifier modifier = ModifierOf(key);
  // A modifier is added before its own press and removed only after its release, so both events
  // carry it, as a real keyboard reports them.
  if (modifier != Qt::NoModifier && down) heldModifiers_ |= modifier;
  // Falls back to the frame when no widget has focus.
  QWidget* target = QApplication::focusWidget();
  if (target == nullptr) target = &frame_;
  QKeyEvent event(down ? QEvent::KeyPress : QEvent::KeyRelease, QtKeyOf(key),
                  Qt::KeyboardModifiers(heldModifiers_), NativeScanCodeOf(key), 0, 0);
  QApplication::sendEvent(target, &event);
  if (modifier != Qt::NoModifier && !down) heldModifiers_ &= ~modifier;
}

void CTestScript::QueueTyping(const std::string& text) {
  CUsLayout layout;
  std::string error;
  // Keys are parsed with the US layout. A Character event cannot be sent as a key event, so it
  // fails the script.
  const std::optional<KeyScript> script = ParseKeyScript(text, layout, error);
  if (!script) {
    Fail(error);
    return;
  }
  keys_.clear();
  nextKey_ = 0;
  const qint64 start = Now();
  for (const TimedKeyEvent& event : script->events) {
    if (event.kind == TimedKeyEvent::Kind::Character) {
      Fail("a character no key types");
      return;
    }
    keys_.push_back(KeyStep{static_cast<int>(event.key), event.kind == TimedKeyEvent::Kind::Down});
    // Times are stored as absolute milliseconds. keyTimes_ runs parallel to keys_, and Step
    // empties both once every key has gone out.
    keyTimes_.push_back(start + static_cast<qint64>(event.timeMs));
  }
}

void CTestScript::Step() {
  // Keys being typed go out at their times first.
  while (nextKey_ < keys_.size()) {
    // A key that is not yet due ends the tick with lines held back, so typing always finishes
    // before the next line runs.
    if (Now() < keyTimes_[nextKey_]) return;
    SendKey(keys_[nextKey_].hostKey, keys_[nextKey_].down);
    ++nextKey_;
  }
  keys_.clear();
  keyTimes_.clear();
  nextKey_ = 0;
  while (next_ < lines_.size()) {
    if (!RunLine(lines_[next_])) return;
    ++next_;
    waitUntil_ = -1;
    deadline_ = -1;
    // After a line queues keys, closes the window or fails the script, no more lines run this
    // tick. Otherwise several instant lines can run in one tick.
    if (!keys_.empty() || !timer_.isActive()) return;
  }
  // The end of the script stops the ticks but leaves the application running.
  timer_.stop();
}

bool CTestScript::RunLine(const std::string& line) {
  // The first word is the verb; the rest, trimmed, is its argument.
  std::istringstream words(line);
  std::string verb;
  words >> verb;
  std::string rest;
  std::getline(words, rest);
  rest = Trim(rest);
  IQlFrontEnd& ql = frame_.Machine();

  if (verb == "wait-prompt" || verb == "wait-running") {
    if (deadline_ < 0) deadline_ = Now() + static_cast<qint64>(std::stod(rest.empty() ? "30" : rest) * 1000);
    // wait-prompt also needs the machine to have waited for input once, shown by a non-zero
    // firstInputWaitFrame.
    const bool done = verb == "wait-prompt" ? frame_.Running() && ql.Stats().firstInputWaitFrame != 0 : frame_.Running();
    if (done) return true;
    if (Now() > deadline_) Fail("timed out");
    return false;
  }
  if (verb == "wait-display" || verb == "wait-state") {
    std::istringstream parts(rest);
    std::string what, seconds;
    parts >> what >> seconds;
    if (verb == "wait-display") return WaitFor(DisplayShows(what), seconds);
    // The added leading newline lets the first line match, and the closing newline stops a prefix
    // match: running=1 matches only as a whole line, never as part of running=10.
    return WaitFor(("\n" + StateText()).find("\n" + what + "\n") != std::string::npos, seconds);
  }
  if (verb == "wait") {
    // The argument is in milliseconds, 0 if absent.
    if (waitUntil_ < 0) waitUntil_ = Now() + std::stoll(rest.empty() ? "0" : rest);
    return Now() >= waitUntil_;
  }
  if (verb == "type") {
    QueueTyping(rest);
    return true;
  }
  if (verb == "key") {
    // The argument is wrapped in braces and then queued exactly as type queues its text.
    QueueTyping("{" + rest + "}");
    return true;
  }
  if (verb == "command-later") {
    // A command that opens a modal dialog: run from the event loop, so that the script goes on
    // (and answers the dialog) while it is open.
    const int id = std::stoi(rest);
    QTimer::singleShot(0, &frame_, [this, id] { frame_.RunCommand(static_cast<CommandId>(id)); });
    return true;
  }
  if (verb == "press") {
    // A host key with its modifiers pressed and released in the window, as the user's keyboard
    // sends it: "Shift+F1", "Ctrl+F3".
    Qt::KeyboardModifiers modifiers;
    std::string key = rest;
    // Prefixes are removed in the order Shift+, Ctrl+, Alt+, each at most once. What remains must
    // name a key that QKeySequence knows.
    for (const auto& [prefix, modifier] : {std::pair{std::string("Shift+"), Qt::ShiftModifier},
                                           std::pair{std::string("Ctrl+"), Qt::ControlModifier},
                                           std::pair{std::string("Alt+"), Qt::AltModifier}}) {
      if (key.rfind(prefix, 0) == 0) {
        modifiers |= modifier;
        key = key.substr(prefix.size());
      }
    }
    const QKeySequence sequence(QString::fromStdString(key));
    if (sequence.isEmpty()) {
      Fail("unknown key " + rest);
      // Returns true after Fail, because Fail has already stopped the timer.
      return true;
    }
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &frame_;
    // Only the key code of the sequence's first key is used; the modifiers come from the prefixes.
    const int code = sequence[0].key();
    QKeyEvent press(QEvent::KeyPress, code, modifiers);
    QKeyEvent release(QEvent::KeyRelease, code, modifiers);
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
    return true;
  }
  if (verb == "command") {
    const int id = std::stoi(rest);
    const bool done = frame_.RunCommand(static_cast<CommandId>(id));
    // Prints done or refused according to what RunCommand returned.
    std::printf("COMMAND %d %s\n", id, done ? "done" : "refused");
    std::fflush(stdout);
    return true;
  }
  if (verb == "menus") {
    std::istringstream parts(rest);
    std::string label, path;
    parts >> label >> path;
    std::string text;
    for (QMenu* menu : frame_.Menus()) {
      // Each menu is brought up to date first, so the dump shows the current enabled and checked
      // states. Actions without data are left out. Each output line reads label|menu title|command
      // number|text|enabled or disabled|checked or unchecked.
      frame_.UpdateMenu(menu);
      for (QAction* action : menu->actions()) {
        if (!action->data().isValid()) continue;
        text += label + "|" + menu->title().toStdString() + "|" + std::to_string(action->data().toInt()) + "|" +
                action->text().toStdString() + "|" + (action->isEnabled() ? "enabled" : "disabled") + "|" +
                (action->isChecked() ? "checked" : "unchecked") + "\n";
      }
    }
    if (!AppendTo(path, text)) Fail("cannot write " + path);
    return true;
  }
  if (verb == "state") {
    if (!AppendTo(rest, StateText())) Fail("cannot write " + rest);
    return true;
  }
  if (verb == "grab") {
    QWidget* view = frame_.DisplayView();
    const QPixmap picture = frame_.grab();
    if (!picture.save(QString::fromStdString(rest), "PNG")) {
      Fail("cannot write " + rest);
      return true;
    }
    // The .rect file records where the emulated picture sits in the grabbed PNG, in device pixels.
    // It is the view's origin in frame coordinates plus PictureRect, scaled by the pixmap's ratio,
    // so at ratio 2 an x of 10 is written as 20.
    const QPoint origin = view->mapTo(&frame_, QPoint(0, 0));
    const QRect shown = frame_.PictureRect().translated(origin);
    const double scale = picture.devicePixelRatio();
    std::ofstream rect(rest + ".rect");
    rect << static_cast<int>(shown.x() * scale) << " " << static_cast<int>(shown.y() * scale) << " "
         << static_cast<int>(shown.width() * scale) << " " << static_cast<int>(shown.height() * scale) << "\n";
    return true;
  }
  if (verb == "display") {
    // A non-zero return from WriteScreenshot is an error code, which is reported in the failure.
    if (const int32_t error = WriteScreenshot(ql.Display(), rest)) Fail("cannot write " + rest + ": " + std::to_string(error));
    return true;
  }
  if (verb == "answer-cancel") {
    // The host is created once and stays installed for the rest of the run, wrapping the frame's
    // own message host.
    static CancelNextQuestion* answer = nullptr;
    if (!answer) answer = new CancelNextQuestion(frame_.Messages());
    SetMessageHost(answer);
    return true;
  }
  if (verb == "file-dialog") {
    auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    // Polls for up to 30 seconds until the file dialog is open before acting on it.
    if (!WaitFor(chooser != nullptr && chooser->isVisible(), "30")) return false;
    if (rest == "cancel") {
      chooser->reject();
    } else {
      // Typed into the name field, as a user does: selectFile leaves the field alone once it
      // has the focus.
      const QFileInfo file(QString::fromStdString(rest));
      chooser->setDirectory(file.absolutePath());
      // The name field is found by its object name; if it is absent, only the directory is set.
      if (auto* name = chooser->findChild<QLineEdit*>("fileNameEdit")) name->setText(file.fileName());
      static_cast<QDialog*>(chooser)->accept();
    }
    return true;
  }
  if (verb == "wait-debugger") return WaitFor(DebuggerDialog() != nullptr, rest);
  if (verb == "debugger" || verb == "debugger-continue" || verb == "debugger-grab") {
    QWidget* dialog = DebuggerDialog();
    if (!dialog) {
      Fail("no debugger session");
      return true;
    }
    if (verb == "debugger") {
      // The command goes into the dialog's first line edit, and the Return key submits it.
      auto* field = dialog->findChild<QLineEdit*>();
      field->setText(QString::fromStdString(rest));
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      QApplication::sendEvent(field, &press);
    } else if (verb == "debugger-grab") {
      if (!dialog->grab().save(QString::fromStdString(rest), "PNG")) Fail("cannot write " + rest);
    } else {
      // Clicks every button whose text is exactly Continue.
      for (auto* button : dialog->findChildren<QPushButton*>())
        if (button->text() == "Continue") button->click();
    }
    return true;
  }
  if (verb == "close") {
    frame_.close();
    // Stopping the timer ends the script, because Step sees the inactive timer and runs no later
    // line.
    timer_.stop();
    return true;
  }
  // An unknown verb stops the script.
  Fail("unknown action " + verb);
  return false;
}

}  // namespace tarvel

#pragma once
// Message boxes for the whole program. Every box the program shows while the QL may be
// running goes through ShowModalMessage, which takes care of full screen, the hidden mouse
// pointer and keys held down while the box was up. The window (or the headless runner, or a
// test) supplies the host side through IMessageHost.
#include <string>
#include <vector>

namespace tarvel {

enum class MessageIcon { Warning, Information };
enum class MessageButtons { Ok, YesNo, YesNoCancel };
enum class MessageAnswer { Ok, Yes, No, Cancel };

class IMessageHost {
 public:
  virtual ~IMessageHost() = default;
  // Shows one modal box and returns the button chosen. Plain text, never rich text.
  virtual MessageAnswer ShowBox(const std::string& text, MessageIcon icon, MessageButtons buttons) = 0;
  // A question with buttons of its own ("Full Format", "Fast Format", "Cancel"; "Retry",
  // "Cancel"): returns the index of the button chosen. A host that cannot ask answers the
  // default button, so a run without a window never blocks and never takes a risky choice.
  virtual int ShowChoice(const std::string& caption, const std::string& text,
                         const std::vector<std::string>& buttons, int defaultButton) {
    (void)caption, (void)text, (void)buttons;
    return defaultButton;
  }
  // Debug information outside full screen: a plain box captioned "Debug".
  virtual void ShowDebugBox(const std::string& text) = 0;
  // Full screen and the mouse pointer, as the emulation left them.
  virtual bool IsFullScreen() = 0;
  virtual void SetFullScreen(bool on) = 0;
  virtual bool IsPointerHiddenByEmulation() = 0;
  virtual void ShowPointer() = 0;
  // Forget keys held down and queued, so that keys pressed while a box was up do not stick.
  virtual void ClearKeyboardState() = 0;
};

// Installs the host side; nullptr restores the default, which prints to stderr and answers
// Ok / Yes (headless runs never block on a question).
void SetMessageHost(IMessageHost* host);
IMessageHost& MessageHost();

MessageAnswer ShowModalMessage(const std::string& text, MessageIcon icon,
                               MessageButtons buttons = MessageButtons::Ok);
// A question with named buttons, shown the way ShowModalMessage shows a box; returns the
// index of the button chosen.
int ShowModalChoice(const std::string& caption, const std::string& text, const std::vector<std::string>& buttons,
                    int defaultButton);
void ShowInfo(const std::string& text);
void ShowDebugInfo(const std::string& text);

// Message boxes without a window: every box is written to stderr (unless quiet) and kept, and
// answered Ok / Yes, so that an exception report ends the session instead of blocking.
class CRecordingMessageHost : public IMessageHost {
 public:
  explicit CRecordingMessageHost(bool quiet = false) : quiet_(quiet) {}
  MessageAnswer ShowBox(const std::string& text, MessageIcon icon, MessageButtons buttons) override;
  // Recorded like a box (its text) and answered with ChoiceAnswer, or the default button.
  int ShowChoice(const std::string& caption, const std::string& text, const std::vector<std::string>& buttons,
                 int defaultButton) override;
  void ShowDebugBox(const std::string& text) override;
  bool IsFullScreen() override { return false; }
  void SetFullScreen(bool on) override { (void)on; }
  bool IsPointerHiddenByEmulation() override { return false; }
  void ShowPointer() override {}
  void ClearKeyboardState() override {}

  const std::vector<std::string>& Messages() const { return messages_; }
  // Messages that are exception reports of the processor (an exception without a handler, or
  // the halt after a double fault).
  int ExceptionReports() const;
  void Clear() { messages_.clear(); }
  // The button index the next questions answer; a negative value answers the default button.
  void SetChoiceAnswer(int button) { choiceAnswer_ = button; }

 private:
  bool quiet_;
  int choiceAnswer_ = -1;
  std::vector<std::string> messages_;
};

}  // namespace tarvel

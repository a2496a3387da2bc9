#include "support/messages.h"

#include <algorithm>
#include <cstdio>

#include "support/log.h"

namespace tarvel {
namespace {

// Without a window (headless runs, tests, the moment before the window exists) a box becomes a
// line on stderr and questions take the first, affirmative answer (a question with buttons of
// its own takes its default button), so nothing ever blocks.
class StderrMessageHost final : public IMessageHost {
 public:
  MessageAnswer ShowBox(const std::string& text, MessageIcon icon, MessageButtons buttons) override {
    std::fprintf(stderr, "%s: %s\n", icon == MessageIcon::Warning ? "Warning" : "Information",
                 text.c_str());
    std::fflush(stderr);
    return buttons == MessageButtons::Ok ? MessageAnswer::Ok : MessageAnswer::Yes;
  }
  int ShowChoice(const std::string& caption, const std::string& text, const std::vector<std::string>& buttons,
                 int defaultButton) override {
    (void)buttons;
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    return defaultButton;
  }
  void ShowDebugBox(const std::string& text) override {
    std::fprintf(stderr, "Debug: %s\n", text.c_str());
    std::fflush(stderr);
  }
  bool IsFullScreen() override { return false; }
  void SetFullScreen(bool) override {}
  bool IsPointerHiddenByEmulation() override { return false; }
  void ShowPointer() override {}
  void ClearKeyboardState() override {}
};

StderrMessageHost& DefaultHost() {
  static StderrMessageHost host;
  return host;
}

IMessageHost* g_host = nullptr;

}  // namespace

void SetMessageHost(IMessageHost* host) { g_host = host; }

IMessageHost& MessageHost() { return g_host != nullptr ? *g_host : DefaultHost(); }

MessageAnswer ShowModalMessage(const std::string& text, MessageIcon icon, MessageButtons buttons) {
  IMessageHost& host = MessageHost();
  // A pointer hidden by the emulation would leave the user unable to click the box.
  if (host.IsPointerHiddenByEmulation()) host.ShowPointer();
  // A box cannot be shown over the full-screen display; leave it and come back afterwards.
  const bool was_full_screen = host.IsFullScreen();
  if (was_full_screen) host.SetFullScreen(false);
  const MessageAnswer answer = host.ShowBox(text, icon, buttons);
  if (was_full_screen) host.SetFullScreen(true);
  // Keys pressed or released while the box had the focus never reached the QL: forget them
  // so that none stays held down.
  host.ClearKeyboardState();
  return answer;
}

int ShowModalChoice(const std::string& caption, const std::string& text, const std::vector<std::string>& buttons,
                    int defaultButton) {
  IMessageHost& host = MessageHost();
  // The same care as for a box: pointer, full screen and keys held while it was up.
  if (host.IsPointerHiddenByEmulation()) host.ShowPointer();
  const bool was_full_screen = host.IsFullScreen();
  if (was_full_screen) host.SetFullScreen(false);
  const int answer = host.ShowChoice(caption, text, buttons, defaultButton);
  if (was_full_screen) host.SetFullScreen(true);
  host.ClearKeyboardState();
  return answer;
}

void ShowInfo(const std::string& text) { ShowModalMessage(text, MessageIcon::Information); }

void ShowDebugInfo(const std::string& text) {
  IMessageHost& host = MessageHost();
  if (host.IsFullScreen()) {
    ShowInfo(text);
  } else {
    host.ShowDebugBox(text);
  }
}

// ---- Message boxes without a window ------------------------------------------------------------

MessageAnswer CRecordingMessageHost::ShowBox(const std::string& text, MessageIcon icon, MessageButtons buttons) {
  (void)icon;
  messages_.push_back(text);
  if (!quiet_) std::fprintf(stderr, "tarvel: %s\n", text.c_str());
  LogLine("Message: %s", text.c_str());
  return buttons == MessageButtons::Ok ? MessageAnswer::Ok : MessageAnswer::Yes;
}

int CRecordingMessageHost::ShowChoice(const std::string& caption, const std::string& text,
                                      const std::vector<std::string>& buttons, int defaultButton) {
  messages_.push_back(text);
  if (!quiet_) std::fprintf(stderr, "tarvel: %s: %s\n", caption.c_str(), text.c_str());
  LogLine("Message: %s", text.c_str());
  return choiceAnswer_ >= 0 && choiceAnswer_ < static_cast<int>(buttons.size()) ? choiceAnswer_ : defaultButton;
}

void CRecordingMessageHost::ShowDebugBox(const std::string& text) {
  if (!quiet_) std::fprintf(stderr, "tarvel: debug: %s\n", text.c_str());
}

int CRecordingMessageHost::ExceptionReports() const {
  return static_cast<int>(std::count_if(messages_.begin(), messages_.end(), [](const std::string& text) {
    // "QL 68008 exception ... (no handler)" and "QL 68008 halted: ..." (double fault).
    return text.rfind("QL 68008 exception", 0) == 0 || text.rfind("QL 68008 halted", 0) == 0;
  }));
}

}  // namespace tarvel

#pragma once
// A message host for tests: records every box and every step of the modal sequence instead of
// showing anything, and answers with a chosen button. Install it for the life of a test with
// ScopedMessageHost.
#include <string>
#include <vector>

#include "support/messages.h"

namespace tarvel::test {

class RecordingMessageHost : public IMessageHost {
 public:
  struct Box {
    std::string text;
    MessageIcon icon;
    MessageButtons buttons;
  };

  MessageAnswer ShowBox(const std::string& text, MessageIcon icon, MessageButtons buttons) override {
    boxes.push_back({text, icon, buttons});
    events.push_back("box");
    return answer;
  }
  // Questions with buttons of their own are recorded apart from the boxes.
  struct Choice {
    std::string caption;
    std::string text;
    std::vector<std::string> buttons;
    int defaultButton;
  };
  int ShowChoice(const std::string& caption, const std::string& text, const std::vector<std::string>& buttons,
                 int defaultButton) override {
    choices.push_back({caption, text, buttons, defaultButton});
    events.push_back("choice");
    return choice_answer >= 0 ? choice_answer : defaultButton;
  }
  void ShowDebugBox(const std::string& text) override {
    debug_boxes.push_back(text);
    events.push_back("debug box");
  }
  bool IsFullScreen() override { return full_screen; }
  void SetFullScreen(bool on) override {
    full_screen = on;
    events.push_back(on ? "enter full screen" : "leave full screen");
  }
  bool IsPointerHiddenByEmulation() override { return pointer_hidden; }
  void ShowPointer() override {
    pointer_hidden = false;
    events.push_back("show pointer");
  }
  void ClearKeyboardState() override { events.push_back("clear keyboard"); }

  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const Box& box : boxes) texts.push_back(box.text);
    return texts;
  }

  std::vector<Box> boxes;
  std::vector<std::string> debug_boxes;
  std::vector<std::string> events;
  bool full_screen = false;
  bool pointer_hidden = false;
  MessageAnswer answer = MessageAnswer::Ok;
  std::vector<Choice> choices;
  int choice_answer = -1;  // a button index; negative: the default button
};

class ScopedMessageHost {
 public:
  explicit ScopedMessageHost(IMessageHost& host) { SetMessageHost(&host); }
  ~ScopedMessageHost() { SetMessageHost(nullptr); }
  ScopedMessageHost(const ScopedMessageHost&) = delete;
  ScopedMessageHost& operator=(const ScopedMessageHost&) = delete;
};

}  // namespace tarvel::test

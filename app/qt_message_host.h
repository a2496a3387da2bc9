#pragma once
// Message boxes in the window: plain-text QMessageBox over the main window. Texts may come from
// QL memory or from files, so they are never read as rich text.
#include <functional>
#include <string>
#include <vector>

#include "support/messages.h"

class QWidget;

namespace tarvel {

// What the window lends the message boxes: full screen, the pointer and the QL's keys.
class IMessageWindow {
 public:
  virtual ~IMessageWindow() = default;
  virtual QWidget* MessageParent() = 0;
  virtual bool IsFullScreen() = 0;
  virtual void SetFullScreen(bool on) = 0;
  virtual bool IsPointerHiddenByEmulation() = 0;
  virtual void ShowPointer() = 0;
  virtual void ReleaseKeys() = 0;
};

class CQtMessageHost : public IMessageHost {
 public:
  explicit CQtMessageHost(IMessageWindow* window) : window_(window) {}
  // Scripted runs (the window's tests): boxes are written to stdout and kept, never shown, and
  // questions take the first answer (questions with buttons of their own: the default button).
  void SetRecording(bool on) { recording_ = on; }
  const std::vector<std::string>& Recorded() const { return recorded_; }

  MessageAnswer ShowBox(const std::string& text, MessageIcon icon, MessageButtons buttons) override;
  int ShowChoice(const std::string& caption, const std::string& text, const std::vector<std::string>& buttons,
                 int defaultButton) override;
  void ShowDebugBox(const std::string& text) override;
  bool IsFullScreen() override { return window_ && window_->IsFullScreen(); }
  void SetFullScreen(bool on) override {
    if (window_) window_->SetFullScreen(on);
  }
  bool IsPointerHiddenByEmulation() override { return window_ && window_->IsPointerHiddenByEmulation(); }
  void ShowPointer() override {
    if (window_) window_->ShowPointer();
  }
  void ClearKeyboardState() override {
    if (window_) window_->ReleaseKeys();
  }
  // Boxes shown now (a box inside a box counts twice); the emulation waits while any is up.
  int OpenBoxes() const { return openBoxes_; }

 private:
  IMessageWindow* window_;
  bool recording_ = false;
  std::vector<std::string> recorded_;
  int openBoxes_ = 0;
};

}  // namespace tarvel

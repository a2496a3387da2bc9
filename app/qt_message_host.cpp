/*
 * Shows the emulation's messages as modal plain-text QMessageBoxes. In recording mode it instead
 * prints them to stdout, keeps them in recorded_ and answers at once. Each function logs the text
 * first and then either records it or runs a box. openBoxes_ counts the boxes whose exec() has not
 * returned yet, including nested ones opened from inside a box's event loop. Qt's clicked button
 * is mapped back to a MessageAnswer or to a button index.
 */
#include "app/qt_message_host.h"

#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <cstdio>

#include "support/log.h"

namespace tarvel {

MessageAnswer CQtMessageHost::ShowBox(const std::string& text, MessageIcon icon, MessageButtons buttons) {
  LogLine("Message: %s", text.c_str());
  if (recording_) {
    recorded_.push_back(text);
    std::printf("MESSAGE: %s\n", text.c_str());
    std::fflush(stdout);
    // Recording answers with the first button: Ok for an Ok-only box, and Yes for both kinds of
    // question.
    return buttons == MessageButtons::Ok ? MessageAnswer::Ok : MessageAnswer::Yes;
  }
  QMessageBox box(icon == MessageIcon::Warning ? QMessageBox::Warning : QMessageBox::Information,
                  "Tarvel", QString::fromStdString(text), QMessageBox::NoButton,
                  window_ ? window_->MessageParent() : nullptr);
  box.setTextFormat(Qt::PlainText);
  switch (buttons) {
    case MessageButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case MessageButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case MessageButtons::YesNoCancel:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      break;
  }
  ++openBoxes_;
  // exec() runs a nested event loop, so the counter is raised before it and lowered after it for
  // code that runs in the meantime to see.
  const int answer = box.exec();
  --openBoxes_;
  switch (answer) {
    case QMessageBox::Yes: return MessageAnswer::Yes;
    case QMessageBox::No: return MessageAnswer::No;
    case QMessageBox::Cancel: return MessageAnswer::Cancel;
    // Any other result, such as a box closed without a mapped button, becomes Ok for an Ok-only
    // box and Cancel for the questions.
    default: return buttons == MessageButtons::Ok ? MessageAnswer::Ok : MessageAnswer::Cancel;
  }
}

int CQtMessageHost::ShowChoice(const std::string& caption, const std::string& text,
                               const std::vector<std::string>& buttons, int defaultButton) {
  LogLine("Message: %s", text.c_str());
  // With no labels there is nothing to show, so the text is recorded and defaultButton is returned
  // as given, even when it is out of range.
  if (recording_ || buttons.empty()) {
    recorded_.push_back(text);
    std::printf("MESSAGE: %s\n", text.c_str());
    std::fflush(stdout);
    return defaultButton;
  }
  QMessageBox box(QMessageBox::Warning, QString::fromStdString(caption), QString::fromStdString(text),
                  QMessageBox::NoButton, window_ ? window_->MessageParent() : nullptr);
  box.setTextFormat(Qt::PlainText);
  std::vector<QPushButton*> pushButtons;
  for (const std::string& label : buttons) {
    // A "Cancel" button is what Escape and the close button choose; otherwise they choose the
    // default button.
    const auto role = label == "Cancel" ? QMessageBox::RejectRole : QMessageBox::ActionRole;
    pushButtons.push_back(box.addButton(QString::fromStdString(label), role));
  }
  // An index outside the list sets no default; for example, defaultButton 3 with three labels
  // leaves the default to Qt.
  const bool hasDefault = defaultButton >= 0 && defaultButton < static_cast<int>(pushButtons.size());
  if (hasDefault) box.setDefaultButton(pushButtons[defaultButton]);
  auto cancel = std::find(buttons.begin(), buttons.end(), "Cancel");
  if (cancel != buttons.end()) {
    // The first "Cancel" is used. For example, labels {"Save", "Discard", "Cancel"} with default 0
    // make Escape choose 2; without a "Cancel" label, Escape would choose 0.
    box.setEscapeButton(pushButtons[cancel - buttons.begin()]);
  } else if (hasDefault) {
    box.setEscapeButton(pushButtons[defaultButton]);
  }
  ++openBoxes_;
  box.exec();
  --openBoxes_;
  const auto chosen = std::find(pushButtons.begin(), pushButtons.end(), box.clickedButton());
  // clickedButton() is looked up among the added buttons; a result that is not one of them gives
  // defaultButton.
  return chosen != pushButtons.end() ? static_cast<int>(chosen - pushButtons.begin()) : defaultButton;
}

void CQtMessageHost::ShowDebugBox(const std::string& text) {
  LogLine("Debug: %s", text.c_str());
  if (recording_) {
    recorded_.push_back(text);
    std::printf("DEBUG: %s\n", text.c_str());
    std::fflush(stdout);
    return;
  }
  // Unlike the other boxes, this one has no parent window.
  QMessageBox box(QMessageBox::Information, "Debug", QString::fromStdString(text), QMessageBox::Ok, nullptr);
  box.setTextFormat(Qt::PlainText);
  ++openBoxes_;
  box.exec();
  --openBoxes_;
}

}  // namespace tarvel

#include "app/qt_message_host.h"

#include <QMessageBox>
#include <cstdio>

#include "support/log.h"

namespace tarvel {

MessageAnswer CQtMessageHost::ShowBox(const std::string& text, MessageIcon icon, MessageButtons buttons) {
  LogLine("Message: %s", text.c_str());
  if (recording_) {
    recorded_.push_back(text);
    std::printf("MESSAGE: %s\n", text.c_str());
    std::fflush(stdout);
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
  const int answer = box.exec();
  --openBoxes_;
  switch (answer) {
    case QMessageBox::Yes: return MessageAnswer::Yes;
    case QMessageBox::No: return MessageAnswer::No;
    case QMessageBox::Cancel: return MessageAnswer::Cancel;
    default: return buttons == MessageButtons::Ok ? MessageAnswer::Ok : MessageAnswer::Cancel;
  }
}

void CQtMessageHost::ShowDebugBox(const std::string& text) {
  LogLine("Debug: %s", text.c_str());
  if (recording_) {
    recorded_.push_back(text);
    std::printf("DEBUG: %s\n", text.c_str());
    std::fflush(stdout);
    return;
  }
  QMessageBox box(QMessageBox::Information, "Debug", QString::fromStdString(text), QMessageBox::Ok, nullptr);
  box.setTextFormat(Qt::PlainText);
  ++openBoxes_;
  box.exec();
  --openBoxes_;
}

}  // namespace tarvel

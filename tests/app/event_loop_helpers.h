#pragma once
// Waiting in the event loop for the window's tests: until a condition holds, or until a modal
// dialog of a type is up, to answer it from inside its own event loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

namespace tarvel::test {

// Runs the event loop until the condition holds (false after the time limit).
inline bool PumpUntil(const std::function<bool()>& done, int milliseconds = 30000) {
  QDeadlineTimer deadline(milliseconds);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Answers the next modal dialog of type T once it is shown (the caller waits in the dialog's
// event loop meanwhile). The watch goes on until that dialog has closed and answers again every
// half second while it stays up, so an answer given while the dialog was still coming up cannot
// leave the test waiting for ever.
template <typename T>
void AnswerWhenShown(QObject* owner, std::function<void(T*)> answer) {
  auto* timer = new QTimer(owner);
  timer->setInterval(20);
  auto answered = std::make_shared<QPointer<T>>();
  auto ticksSinceAnswer = std::make_shared<int>(-1);
  QObject::connect(timer, &QTimer::timeout, [timer, answer, answered, ticksSinceAnswer] {
    auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
    if (*ticksSinceAnswer >= 0) {
      if (answered->isNull() || dialog != answered->data() || !dialog->isVisible()) {
        timer->stop();
        timer->deleteLater();
      } else if (++*ticksSinceAnswer % 25 == 0) {
        answer(dialog);
      }
      return;
    }
    if (dialog == nullptr || !dialog->isVisible()) return;
    *answered = dialog;
    *ticksSinceAnswer = 0;
    answer(dialog);
  });
  timer->start();
}

// Chooses `path` in a file dialog as a user does: opens its folder, types the name and presses
// the button. (selectFile leaves the name field alone once it has the focus, which it takes as
// soon as the dialog is active, so on a busy machine it would choose nothing.)
inline void ChooseFile(QFileDialog* dialog, const QString& path) {
  const QFileInfo file(path);
  dialog->setDirectory(file.absolutePath());
  auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(name, nullptr);
  name->setText(file.fileName());
  static_cast<QDialog*>(dialog)->accept();
}

}  // namespace tarvel::test

#pragma once
// Waiting in the event loop for the window's tests: until a condition holds, or until a modal
// dialog of a type is up, to answer it from inside its own event loop.
#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <functional>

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
// event loop meanwhile).
template <typename T>
void AnswerWhenShown(QObject* owner, std::function<void(T*)> answer) {
  auto* timer = new QTimer(owner);
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, answer] {
    auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    answer(dialog);
  });
  timer->start();
}

}  // namespace tarvel::test

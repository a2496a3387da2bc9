#pragma once
// One QApplication for the widget tests of this program, created on first use on Qt's
// offscreen platform (unless the environment chose another).
#include <QApplication>
#include <QtGlobal>

namespace tarvel::test {

inline QApplication& EnsureQtApplication() {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "test_app";
  static char* argv[] = {name, nullptr};
  static QApplication* application = new QApplication(argc, argv);
  return *application;
}

}  // namespace tarvel::test

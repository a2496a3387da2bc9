#pragma once
// One QApplication for the widget tests of this program, created on first use on Qt's
// offscreen platform (unless the environment chose another) and destroyed when the test
// program ends, so that the toolkit releases what it holds (fonts, the platform) before the
// leak check runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QtGlobal>

namespace tarvel::test {

namespace detail {
class QtApplicationEnvironment : public ::testing::Environment {
 public:
  explicit QtApplicationEnvironment(QApplication* application) : application_(application) {}
  void TearDown() override {
    delete application_;
    application_ = nullptr;
  }

 private:
  QApplication* application_;
};
}  // namespace detail

inline QApplication& EnsureQtApplication() {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "test_app";
  static char* argv[] = {name, nullptr};
  auto* application = new QApplication(argc, argv);
  // gtest owns the environment and tears it down after the last test.
  ::testing::AddGlobalTestEnvironment(new detail::QtApplicationEnvironment(application));
  return *application;
}

}  // namespace tarvel::test

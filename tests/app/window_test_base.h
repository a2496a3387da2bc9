#pragma once
// The common ground of the tests that drive the main window: a Qt application, no sound card,
// a US keyboard layout, a temporary folder holding the settings file, and the default
// configuration without an automatic start. Each suite makes its window with its own options.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QTemporaryDir>
#include <memory>
#include <string>

#include "app/main_window.h"
#include "app/settings_store.h"
#include "config/config.h"
#include "qt_test_app.h"

namespace tarvel::test {

class WindowTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApplication();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("XKB_DEFAULT_LAYOUT", "us", 1);
    ASSERT_TRUE(folder_.isValid());
    root_ = folder_.path().toStdString();
    store_ = std::make_unique<CQtSettingsStore>(root_ + "/settings.ini");
    config_.SetDefaults();
    config_.AutoStartSession = false;
  }
  void TearDown() override {
    frame_.reset();
    store_.reset();
  }

  // Makes the window with the given options (replacing one made before).
  CMainFrame& MakeFrame(const MainFrameOptions& options) {
    frame_ = std::make_unique<CMainFrame>(config_, settings_, *store_, options);
    return *frame_;
  }

  QTemporaryDir folder_;
  std::string root_;
  std::unique_ptr<CQtSettingsStore> store_;
  AppSettings settings_;
  CConfig config_;
  std::unique_ptr<CMainFrame> frame_;
};

}  // namespace tarvel::test

#pragma once
// The program's start-up and shut-down around the main window: the per-user settings, the
// document named on the command line (or "default.tcf"), the "/update" greeting, the first
// session when the configuration asks for one, and the settings stored again at exit.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/settings_store.h"
#include "config/config.h"

class QObject;

namespace tarvel {

class CMainFrame;

// What a program built around this one adds to it (the window's end-to-end test driver): message
// boxes written to stdout instead of shown, and an object attached to the window once start-up
// is over, destroyed before the window.
struct TarvelHooks {
  bool recordMessages = false;
  std::function<std::unique_ptr<QObject>(CMainFrame&)> attach;
};

class CTarvelApp {
 public:
  explicit CTarvelApp(TarvelHooks hooks = {});
  ~CTarvelApp();
  CTarvelApp(const CTarvelApp&) = delete;
  CTarvelApp& operator=(const CTarvelApp&) = delete;

  // Start-up in order; false when the program must end (the reason was shown or logged).
  // The QApplication exists already.
  bool InitInstance(const CommandLine& line);
  // Shut-down after the event loop ended: stops the emulation, stores the settings.
  void ExitInstance();

  CMainFrame* Frame() { return frame_.get(); }
  CConfig& Config() { return config_; }
  AppSettings& Settings() { return settings_; }

 private:
  bool initialised_ = false;
  std::string programFolder_;
  std::string startFolder_;
  CConfig config_;
  AppSettings settings_;
  std::unique_ptr<CQtSettingsStore> store_;
  std::unique_ptr<CMainFrame> frame_;
  TarvelHooks hooks_;
  std::unique_ptr<QObject> attached_;
};

// The whole program: parses the command line, runs start-up, the event loop and shut-down.
int RunTarvel(int argc, char** argv, const TarvelHooks& hooks = {});

// Names the program gives itself towards Qt (settings folder, window titles).
void SetApplicationNames();

}  // namespace tarvel

#pragma once
// The program's start-up and shut-down around the main window: the per-user settings, the
// document named on the command line (or "default.tcf"), the "/update" greeting, the first
// session when the configuration asks for one, and the settings stored again at exit.
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/settings_store.h"
#include "config/config.h"

namespace tarvel {

class CMainFrame;
class CTestScript;

class CTarvelApp {
 public:
  CTarvelApp();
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
  std::unique_ptr<CTestScript> script_;
};

// The whole program: parses the command line, runs start-up, the event loop and shut-down.
int RunTarvel(int argc, char** argv);

// Names the program gives itself towards Qt (settings folder, window titles).
void SetApplicationNames();

}  // namespace tarvel

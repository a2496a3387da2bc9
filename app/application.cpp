#include "app/application.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/main_window.h"
#include "app/update_check.h"
#include "filesys/host/host_drive.h"
#include "machine/ql_front_end.h"
#include "support/errors.h"
#include "support/log.h"
#include "support/messages.h"
#include "support/version.h"

namespace tarvel {

namespace {

// The host processor as /proc/cpuinfo names it.
std::string HostProcessor() {
  std::ifstream info("/proc/cpuinfo");
  std::string line;
  while (std::getline(info, line)) {
    if (line.rfind("model name", 0) == 0) {
      const size_t colon = line.find(':');
      if (colon != std::string::npos) return line.substr(colon + 2);
    }
  }
  return "unknown";
}

}  // namespace

CTarvelApp::CTarvelApp(TarvelHooks hooks) : hooks_(std::move(hooks)) {}

CTarvelApp::~CTarvelApp() {
  attached_.reset();
  frame_.reset();
}

bool CTarvelApp::InitInstance(const CommandLine& line) {
  LogLine("InitInstance");
  if (initialised_) return false;
  initialised_ = true;

  programFolder_ = QCoreApplication::applicationDirPath().toStdString();
  std::error_code error;
  startFolder_ = std::filesystem::current_path(error).string();

  SetApplicationNames();
  store_ = std::make_unique<CQtSettingsStore>();
  settings_.Load(*store_, programFolder_);

  // A store older than this version (or none) may have left temporary files behind.
  if (settings_.version < kSettingsVersion) {
    settings_.version = kSettingsVersion;
    store_->WriteInt("vers", "num", kSettingsVersion);
    RemoveStaleTemporaryFiles(QDir::tempPath().toStdString());
  }
  LogLine("Host processor: %s", HostProcessor().c_str());

  config_.SetDefaults();

  MainFrameOptions options;
  options.programFolder = programFolder_;
  options.recordMessages = hooks_.recordMessages;
  frame_ = std::make_unique<CMainFrame>(config_, settings_, *store_, options);

  // The document: a package opens as the document; a microdrive image is remembered and the
  // default configuration loaded; otherwise the named configuration or "default.tcf".
  bool opened = true;
  std::string image;
  if (line.kind == DocumentKind::MicrodriveImage) {
    image = line.file;
    frame_->NewDocument();
  } else if (line.kind == DocumentKind::None) {
    frame_->NewDocument();
  } else {
    opened = frame_->OpenDocument(line.file);
  }
  if (!opened) {
    LogLine("ProcessShellCommand failed");
    return false;
  }
  if (line.romPath) {
    // The ROM given replaces the configured main and back ROMs.
    const std::string rom = std::filesystem::absolute(*line.romPath, error).string();
    config_.MainRom.Set(rom.c_str(), true);
    config_.BackRom.Set("", false);
  }

  if (line.update) {
    LogLine("Started with /update parameter - post-update mode");
    ShowInfo(std::string("Update was successful!\n\nWelcome to Tarvel ") + TARVEL_VERSION + "!");
    ::QFile::remove(QDir::tempPath() + "/tarvel-updater");
    RemoveUpdateDownloads(QDir::tempPath());
  }

  // The emulated machine's one-time set-up; the program cannot run without it.
  if (const int32_t setUpError = frame_->Ql().SetUp()) {
    ReportError(setUpError);
    return false;
  }
  // A microdrive cartridge named on the command line goes into slot 1.
  if (!image.empty()) {
    if (const int32_t mountError = frame_->Ql().MountMdvImage(0, image); mountError != 0) {
      ReportError(mountError);
    }
  }

  frame_->show();
  frame_->FinishStartUp();
  if (config_.AutoStartSession) {
    QTimer::singleShot(0, frame_.get(), [this] { frame_->StartEmulation(); });
  }

  if (hooks_.attach) attached_ = hooks_.attach(*frame_);
  return true;
}

void CTarvelApp::ExitInstance() {
  if (frame_) {
    frame_->StopEmulation();
    store_->WriteInt("Window", "Monochrome", settings_.monochrome);
  }
  attached_.reset();
  frame_.reset();
  if (store_) {
    settings_.Save(*store_);
    store_.reset();
  }
  LogLine("ExitInstance");
  CloseLog();
}

int RunTarvel(int argc, char** argv, const TarvelHooks& hooks) {
  std::vector<std::string> args(argv + 1, argv + argc);
  CommandLine line;
  std::string error;
  if (!ParseCommandLine(args, line, error)) {
    std::fprintf(stderr, "tarvel: %s\n%s", error.c_str(), CommandLineUsage().c_str());
    return 2;
  }
  if (line.help) {
    std::fputs(CommandLineUsage().c_str(), stdout);
    return 0;
  }
  QApplication application(argc, argv);
  LogLine("%s", kProductBanner);
  DeleteStaleListings();  // directory listings an earlier run left behind
  int status = 1;
  {
    CTarvelApp app(hooks);
    if (app.InitInstance(line)) {
      status = QApplication::exec();
    }
    app.ExitInstance();
  }
  return status;
}

}  // namespace tarvel

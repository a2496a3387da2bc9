// tarvel-headless: runs the QL machine without a window, for scripts, tests and benchmarks.
#include <unistd.h>

#include <QGuiApplication>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "config/config.h"
#include "config/config_paths.h"
#include "filesys/host/host_drive.h"
#include "headless_options.h"
#include "machine/debug_support.h"
#include "printing/pdf_printer_output.h"
#include "machine/machine_config_host.h"
#include "machine/ql_front_end.h"
#include "machine/display/screenshot.h"
#include "machine/sound/wav_writer.h"
#include "support/ascii.h"
#include "support/errors.h"
#include "support/log.h"
#include "support/messages.h"
#include "support/version.h"

namespace tarvel::headless {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitConfigurationError = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoSession = 3;     // the machine could not start (a ROM is missing or bad)
constexpr int kExitSessionFault = 4;  // an exception report or a fault stopped the session
constexpr int kExitOutput = 5;        // a screenshot or dump could not be written
constexpr int kExitCut = 6;           // --frames or --seconds asked for more than --max-frames

bool WriteFile(const std::string& path, const std::string& text) {
  if (path == "-") {
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

// The folders relative ROM names are looked for in: the configuration's folder (or the current
// one), then the program's.
std::vector<std::string> RomFolders(const Options& options) {
  std::vector<std::string> folders;
  std::error_code error;
  if (options.config_path) {
    folders.push_back(std::filesystem::absolute(*options.config_path, error).parent_path().string());
  } else {
    folders.push_back(std::filesystem::current_path(error).string());
  }
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) folders.push_back(program.parent_path().string());
  return folders;
}

// A ROM file that is not there is named with the way to give one, before a session is tried.
bool RomFilePresent(const RomEntry& rom, const char* what, const char* setting,
                    const std::vector<std::string>& folders) {
  if (!rom.Data.empty()) return true;  // taken from a package
  if (rom.Name.empty()) {
    std::fprintf(stderr,
                 "tarvel-headless: no %s is configured.\n"
                 "Give one with --rom FILE, --set %s=FILE or a configuration file (--config FILE.tcf).\n",
                 what, setting);
    return false;
  }
  const std::string path = ResolveConfigPath(ConfigPathToHost(rom.Name), folders);
  std::error_code error;
  if (std::filesystem::exists(path, error)) return true;
  std::fprintf(stderr,
               "tarvel-headless: the %s file %s was not found.\n"
               "Give one with --rom FILE, --set %s=FILE or a configuration file (--config FILE.tcf).\n",
               what, path.c_str(), setting);
  return false;
}

// The run's messages; with a debug script an exception report's question is answered Cancel,
// which opens the debugger (the script's next lines run there) instead of stopping the QL.
class CHeadlessMessages final : public CRecordingMessageHost {
 public:
  void SetDebugOnReports(bool on) { debugOnReports_ = on; }
  MessageAnswer ShowBox(const std::string& text, MessageIcon icon, MessageButtons buttons) override {
    if (!debugOnReports_ || buttons != MessageButtons::YesNoCancel) return CRecordingMessageHost::ShowBox(text, icon, buttons);
    std::fprintf(stderr, "tarvel: %s\n(debugging)\n", text.c_str());
    LogLine("Message: %s (debugging)", text.c_str());
    return MessageAnswer::Cancel;
  }

 private:
  bool debugOnReports_ = false;
};

// The debugger's output goes straight to standard output, as it is printed.
void WriteDebuggerOutput(const char* text, void*) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

// Breakpoints and the debug script: the library is loaded now, so that a missing one is named
// before the run. False after a message.
bool PrepareDebugging(const Options& options, IQlFrontEnd& ql) {
  CDebugSupport* debug = ql.Debugger();
  if (!debug) return true;
  for (uint32_t address : options.breakpoints) debug->ArmBreakpoint(address);
  if (!options.debug_script_path) return true;
  std::FILE* file = std::fopen(options.debug_script_path->c_str(), "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "tarvel-headless: cannot read %s: %s\n", options.debug_script_path->c_str(), std::strerror(errno));
    return false;
  }
  std::string script;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) script.append(buffer, n);
  std::fclose(file);
  if (!debug->EnsureDebugger()) {
    std::fprintf(stderr,
                 "tarvel-headless: --debug-script needs the debugger library, which could not be loaded from %s\n",
                 CDebugSupport::DefaultLibraryPath().c_str());
    return false;
  }
  void* part = nullptr;
  if (debug->Library()->QueryInterface(fennik::kScriptInterfaceId, &part) != 0 || part == nullptr) {
    std::fprintf(stderr, "tarvel-headless: the debugger library cannot run scripts\n");
    return false;
  }
  auto* runner = static_cast<fennik::IFennikScript*>(part);
  runner->SetOutput(&WriteDebuggerOutput, nullptr);
  runner->AddScript(script.c_str());
  return true;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

// The configuration's requests in a run without a window: a package's settings that reach
// beyond the package are refused unless the run allows them. A run that only writes the
// configuration mounts nothing: its slot lines are written back as they were read.
class CHeadlessConfigHost : public CMachineConfigHost {
 public:
  CHeadlessConfigHost(IQlFrontEnd& ql, bool allowPackageAccess, bool recordOnly)
      : CMachineConfigHost(ql), allowPackageAccess_(allowPackageAccess), recordOnly_(recordOnly) {}
  void ApplySlot(int slot, const std::string& value, const std::string& archive_path) override {
    if (!recordOnly_) CMachineConfigHost::ApplySlot(slot, value, archive_path);
  }
  std::optional<std::string> DescribeSlot(int slot) override {
    if (recordOnly_) return std::nullopt;
    return CMachineConfigHost::DescribeSlot(slot);
  }
  bool ConfirmPackageAccess(const std::string& request) override {
    LogLine("Package setting %s %s", request.c_str(), allowPackageAccess_ ? "allowed" : "refused");
    if (!allowPackageAccess_) {
      std::fprintf(stderr, "tarvel-headless: the package's setting %s was refused (--allow-package-access allows it)\n",
                   request.c_str());
    }
    return allowPackageAccess_;
  }

 private:
  bool allowPackageAccess_;
  bool recordOnly_;
};

int RunMachine(const Options& options, CConfig& config, IQlFrontEnd& ql, CHeadlessMessages& messages) {
  if (options.speed) config.Speed = static_cast<uint32_t>(*options.speed);
  config.SpeedAuto = config.SpeedAuto && !options.speed;
  const std::vector<std::string> folders = RomFolders(options);
  if (!config.Machine) {
    if (!RomFilePresent(config.MainRom, "main ROM", "MainRom", folders)) return kExitNoSession;
    if (config.BackRom.Active && !RomFilePresent(config.BackRom, "back ROM", "BackRom", folders))
      return kExitNoSession;
  }

  CWavWriter audio;
  if (options.audio_path && !audio.Open(*options.audio_path)) {
    std::fprintf(stderr, "tarvel-headless: cannot write %s: %s\n", options.audio_path->c_str(), std::strerror(errno));
    return kExitOutput;
  }

  if (audio.IsOpen()) ql.SetAudioRecorder(&audio);
  ql.SetRomFolders(folders);
  if (options.allow_mount) ql.SetMountConsent([](int, int, const std::string&) { return true; });
  // --serial and --par: the ports' host devices for this run.
  HostPortDevices ports;
  for (const auto& [port, device] : options.serial) {
    config.SerType[port - 1] = 1;
    config.SerPort[port - 1] = static_cast<uint32_t>(port - 1);
    ports.com[port - 1] = device;
  }
  if (options.par_path) {
    config.HasParPort = true;
    ports.lpt[0] = *options.par_path;
  }
  ql.SetHostPortDevices(ports);
  // The drive slots: the configuration's "SLOT" lines are mounted already; then --slot.
  for (const auto& [slot, medium] : options.slots) {
    // The same values as a "SLOT" line: a host folder, EMPTY, or a medium's file.
    if (!ql.ApplySlotLine(slot, medium) && !ql.IsEmptySlotValue(medium)) {
      std::fprintf(stderr, "tarvel-headless: cannot attach %s to slot %d\n", medium.c_str(), slot);
      return kExitConfigurationError;
    }
  }
  if (!PrepareDebugging(options, ql)) return kExitConfigurationError;
  const auto hostStart = std::chrono::steady_clock::now();
  if (ql.Start() != 0) return kExitNoSession;
  if (options.load_state_path) {
    std::string error;
    if (!ql.LoadState(*options.load_state_path, error)) {
      std::fprintf(stderr, "tarvel-headless: %s\n", error.c_str());
      ql.Stop();
      return kExitConfigurationError;
    }
  }
  const int period = ql.TickPeriodMs();
  long frames = options.max_frames;
  if (options.frames) frames = *options.frames;
  if (options.seconds) frames = static_cast<long>(std::ceil(*options.seconds * 1000.0 / period - 1e-9));
  const long asked = frames;
  if (frames > options.max_frames) frames = options.max_frames;
  // Keys are typed once a program waits for keyboard input (at the prompt).
  bool typed = false;
  long run = 0;
  bool prompted = false;
  for (; run < frames && ql.RunFrame(); ++run) {
    const bool waited = ql.Stats().firstInputWaitFrame != 0;
    if (waited && options.keys && !typed) {
      std::string error;
      if (!ql.TypeScript(*options.keys, error)) {
        std::fprintf(stderr, "tarvel-headless: --keys: %s\n", error.c_str());
        ql.Stop();
        return kExitUsage;
      }
      typed = true;
    }
    if (options.until_prompt && waited) {
      prompted = true;
      break;
    }
  }
  // The limit cut a run that nothing else ended.
  const bool cut = asked > frames && run == frames && !prompted && ql.Running();
  const double hostSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - hostStart).count();
  const bool closeAsked = ql.CloseRequested();
  const int reports = messages.ExceptionReports();
  const bool ended = ql.SessionEnding();

  int status = kExitOk;
  if (options.screenshot_path) {
    if (const int32_t error = WriteScreenshot(ql.Display(), *options.screenshot_path)) {
      std::fprintf(stderr, "tarvel-headless: cannot write %s: %s\n", options.screenshot_path->c_str(),
                   ErrorText(error).c_str());
      status = kExitOutput;
    }
  }
  if (options.dump_screen_path) {
    const std::vector<uint8_t> screen = ql.ScreenMemory();
    if (screen.empty() || !WriteBytes(*options.dump_screen_path, screen)) {
      std::fprintf(stderr, "tarvel-headless: cannot write %s\n", options.dump_screen_path->c_str());
      status = kExitOutput;
    }
  }
  if (options.save_state_path) {
    std::string error;
    if (!ql.SaveState(*options.save_state_path, error)) {
      std::fprintf(stderr, "tarvel-headless: %s\n", error.c_str());
      status = kExitOutput;
    }
  }
  const QlRunStats stats = ql.Stats();
  const bool qlSpeed = ql.CurrentSpeed() == Speed::Ql;
  ql.Stop();
  ql.SetAudioRecorder(nullptr);
  if (audio.IsOpen() && !audio.Close()) {
    std::fprintf(stderr, "tarvel-headless: cannot write %s\n", options.audio_path->c_str());
    status = kExitOutput;
  }

  if (options.stats) {
    const double host = hostSeconds > 0 ? hostSeconds : 1e-9;
    std::printf("frames: %llu\n", static_cast<unsigned long long>(stats.frames));
    std::printf("emulated seconds: %.3f\n", stats.emulatedSeconds);
    std::printf("host seconds: %.3f\n", hostSeconds);
    if (options.audio_path) std::printf("audio frames: %llu\n", static_cast<unsigned long long>(audio.Frames()));
    if (stats.firstInputWaitFrame != 0)
      std::printf("first input wait: frame %llu\n", static_cast<unsigned long long>(stats.firstInputWaitFrame));
    if (stats.lastInputWaitFrame != 0)
      std::printf("last input wait: frame %llu\n", static_cast<unsigned long long>(stats.lastInputWaitFrame));
    if (qlSpeed) {
      std::printf("emulated cycles: %llu\n", static_cast<unsigned long long>(stats.cycles));
      std::printf("cycles per host second: %.0f\n", stats.cycles / host);
      std::printf("frame interrupts: %llu\n", static_cast<unsigned long long>(stats.rasterFrames));
      std::printf("frames per host second: %.1f\n", stats.frames / host);
    } else {
      std::printf("instructions: %llu\n", static_cast<unsigned long long>(stats.instructions));
      std::printf("instructions per host second: %.0f\n", stats.instructions / host);
    }
    std::fflush(stdout);
  }
  if (closeAsked) LogLine("The QL asked to end the run");
  if (options.debug_script_path && ql.Debugger() && ql.Debugger()->Library()) {
    void* part = nullptr;
    if (ql.Debugger()->Library()->QueryInterface(fennik::kScriptInterfaceId, &part) == 0 && part) {
      const int left = static_cast<fennik::IFennikScript*>(part)->LinesLeft();
      if (left > 0) std::fprintf(stderr, "tarvel-headless: %d line(s) of the debug script were not run\n", left);
    }
  }
  for (uint32_t address : ql.Debugger() ? ql.Debugger()->ArmedBreakpoints() : std::vector<uint32_t>())
    std::fprintf(stderr, "tarvel-headless: no program was loaded over --break %X\n", address);
  if (reports > 0 || (ended && !closeAsked)) {
    std::fprintf(stderr, "tarvel-headless: the session was stopped (%d exception report(s))\n", reports);
    return kExitSessionFault;
  }
  if (cut && status == kExitOk) {
    std::fprintf(stderr, "tarvel-headless: the run was cut at %ld frames by --max-frames (%ld asked for)\n",
                 frames, asked);
    return kExitCut;
  }
  return status;
}

bool IsPackagePath(const std::string& path) {
  return path.size() >= 6 && AsciiUpper(std::string_view(path).substr(path.size() - 6)) == ".QLPAK";
}

int Run(const Options& options, CConfig& config, IQlFrontEnd& ql, CHeadlessMessages& messages) {
  int status = kExitOk;
  if (options.config_path) {
    std::error_code absoluteError;
    const std::string path = std::filesystem::absolute(*options.config_path, absoluteError).string();
    // A QL software package is a configuration too: it goes into slot 1 with its settings.
    const int32_t error =
        IsPackagePath(path) ? LoadPackage(config, ql, path) : config.LoadConfigFile(*options.config_path);
    if (error != 0) {
      std::fprintf(stderr, "tarvel-headless: cannot read %s: %s\n", options.config_path->c_str(),
                   ErrorText(error).c_str());
      return kExitConfigurationError;
    }
    const ConfigReadStatus& read = config.LastReadStatus();
    if (read.ignored_lines > 0) {
      // Unknown keywords are no error in a configuration file, but usually a typing mistake.
      std::string keywords;
      for (const std::string& keyword : read.ignored_keywords) {
        keywords += (keywords.empty() ? "" : ", ") + keyword;
      }
      if (read.ignored_lines > static_cast<int>(read.ignored_keywords.size())) keywords += ", ...";
      std::fprintf(stderr, "tarvel-headless: %s: %d line(s) ignored: %s\n",
                   options.config_path->c_str(), read.ignored_lines, keywords.c_str());
    }
    if (!read.ok) status = kExitConfigurationError;
  } else {
    config.LoadDefaultConfig();
  }

  if (options.rom_path) {
    // The ROM given replaces the configured ROMs; settings that follow may add a back ROM.
    std::error_code error;
    const std::string rom = std::filesystem::absolute(*options.rom_path, error).string();
    config.MainRom.Set(rom.c_str(), true);
    config.BackRom.Set("", false);
  }
  for (const std::string& setting : options.settings) {
    LogLine("Setting from the command line: %s", setting.c_str());
    const ConfigReadStatus result = config.ApplySettings(setting, false);
    if (!result.ok && result.report) {
      std::fprintf(stderr, "tarvel-headless: --set %s: %s\n", setting.c_str(),
                   result.ignored_lines > 0 ? "the keyword needs a number in its range"
                                            : "not a valid setting");
    }
    if (result.ok && result.ignored_lines > 0) {
      std::fprintf(stderr, "tarvel-headless: --set %s: unknown keyword\n", setting.c_str());
    }
    if (!result.ok || result.ignored_lines > 0) status = kExitConfigurationError;
  }

  if (options.write_config_path) {
    int32_t error = 0;
    if (*options.write_config_path == "-") {
      CStringWriter writer;
      config.WriteConfig(writer);
      if (!WriteFile("-", writer.Text())) error = LastHostError();
    } else {
      // A file that cannot be written leaves the old one whole.
      error = config.WriteConfigFile(*options.write_config_path);
    }
    if (error != 0) {
      std::fprintf(stderr, "tarvel-headless: cannot write %s: %s\n", options.write_config_path->c_str(),
                   ErrorText(error).c_str());
      return kExitConfigurationError;
    }
    return status;
  }
  if (status != kExitOk) return status;
  // From here the user's messages are kept for the run's report; those of reading the
  // configuration went to the terminal.
  SetMessageHost(&messages);
  return RunMachine(options, config, ql, messages);
}

// The machine exists before the configuration is read, so that the slots it names are mounted
// as they are read and a package can hand over what it carries.
int Run(const Options& options) {
  if (options.log_path) SetLogDirectory(*options.log_path);
  LogLine("%s headless", kProductBanner);
  CHeadlessMessages messages;
  messages.SetDebugOnReports(options.debug_script_path.has_value());
  CConfig config;
  // --print-to: the emulated printer's pages go to one PDF file (it outlives the machine).
  std::unique_ptr<printer::CPdfPrinterOutput> pdf;
  if (options.print_path) pdf = std::make_unique<printer::CPdfPrinterOutput>(*options.print_path);
  const std::unique_ptr<IQlFrontEnd> machine = CreateQlMachine(config);
  if (pdf) machine->SetPrinterOutput(pdf.get());
  // The printer's settings as a new user's: the chosen quality, the UK character set.
  machine->Printer().ApplySettings(options.print_quality, 3);
  CHeadlessConfigHost host(*machine, options.allow_package_access, options.write_config_path.has_value());
  config.SetHost(&host);
  int status = Run(options, config, *machine, messages);
  machine->Stop();
  if (pdf) {
    if (!pdf->Finish()) {
      std::fprintf(stderr, "tarvel-headless: cannot write %s\n", options.print_path->c_str());
      if (status == kExitOk) status = kExitOutput;
    } else if (pdf->Pages() == 0 && !options.write_config_path) {
      std::fprintf(stderr, "tarvel-headless: nothing was printed; %s was not written\n", options.print_path->c_str());
    }
  }
  config.SetHost(nullptr);
  SetMessageHost(nullptr);
  return status;
}

}  // namespace
}  // namespace tarvel::headless

int main(int argc, char** argv) {
  using namespace tarvel::headless;
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "tarvel-headless: %s\n%s", error.c_str(), UsageText().c_str());
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(UsageText().c_str(), stdout);
    return kExitOk;
  }
  tarvel::DeleteStaleListings();  // directory listings an earlier run left behind
  // Printing draws pages with Qt's fonts and PDF writer, which need a GUI application object
  // but never a display.
  std::unique_ptr<QGuiApplication> gui;
  if (options.print_path) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    gui = std::make_unique<QGuiApplication>(argc, argv);
  }
  const int status = Run(options);
  tarvel::CloseLog();
  return status;
}

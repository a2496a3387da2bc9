/*
 * Builds the main window around the emulated QL: it owns the machine and wires the machine's
 * sound, keyboard layout, printer, display and drive-slot pane to it, then drives it from two Qt
 * timers. A precise tick timer calls the machine's Tick at the machine's own period, and a
 * zero-interval idle timer runs slices one after another until the tick's budget is spent, a modal
 * dialog opens or the run ends. The busy_ flag marks the time a tick, slice, start or state load
 * is inside the machine; slot commands and a window close that arrive meanwhile are deferred. Menu
 * and slot-pane commands are both checked against EvaluateCommand with a fresh MenuContext before
 * they run, and menus refresh from the same context before they show. An application-wide event
 * filter hands key events typed into this window to the machine and keeps the zoom in step with
 * the view's width.
 */
#include "app/main_window.h"

#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QScreen>
#include <QStatusBar>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/command_line.h"
#include "app/config_pages.h"
#include "app/config_sheet.h"
#include "app/directory_dialog.h"
#include "app/floppy_image_dialog.h"
#include "app/medium_format_dialog.h"
#include "app/mdv_raw_dialog.h"
#include "app/key_mapping.h"
#include "app/mdv_view.h"
#include "app/printer_dialog.h"
#include "app/qt_printer_output.h"
#include "app/tarvel_view.h"
#include "app/update_check.h"
#include "app/update_client.h"
#include "config/config.h"
#include "config/config_paths.h"
#include "filesys/native_drivers.h"
#include "filesys/qdos_disk/floppy_mount.h"
#include "machine/debug_support.h"
#include "machine/machine_config_host.h"
#include "machine/machine_flags.h"
#include "machine/opd_component.h"
#include "machine/ql_machine.h"
#include "platform/sdl_audio.h"
#include "platform/sdl_joystick.h"
#include "platform/xkb_layout.h"
#include "support/errors.h"
#include "support/log.h"
#include "support/version.h"

namespace tarvel {

namespace {
constexpr int kZoomBase = 512;  // the display's width at 100 %
}  // namespace

namespace {

// Limits of the slot pane's height in pixels; the constructor and resizeEvent both clamp to this
// range.
constexpr int kMinPaneHeight = 114;
constexpr int kMaxPaneHeight = 221;
// Qt file-dialog filters: entries are separated by ";;", each a label followed by its patterns in
// parentheses.
constexpr const char* kConfigFilter = "Tarvel Config. (*.tcf);;All Files (*)";
constexpr const char* kOpenDocumentFilter =
    "Tarvel Config. (*.tcf);;QL software packages (*.qlpak);;All Files (*)";
constexpr const char* kFloppyImageFilter =
    "Floppy disk images (*.img *.ima *.imz *.raw *.vfd *.zip);;All Files (*)";
constexpr const char* kNewFloppyImageFilter = "Floppy disk images (*.img)";
constexpr const char* kMdvImageFilter =
    "Microdrive images (*.mdv *.mdvraw);;MDI driver images (*.mdi);;All Files (*)";
constexpr const char* kNewMdvImageFilter = "Microdrive images (*.mdv)";
constexpr const char* kQxlFileFilter = "QXL hard disk files (*.win);;All Files (*)";
constexpr const char* kNewQxlFileFilter = "QXL hard disk files (*.win)";
constexpr const char* kArchiveFilter = "Compressed archives (*.zip *.qlpak);;All Files (*)";
constexpr const char* kNewRawTapeFilter = "Raw microdrive images (*.mdvraw);;All Files (*)";

QRect ToQRect(const ViewRect& r) { return QRect(r.x, r.y, r.width, r.height); }

// With no document the title is just "Tarvel"; otherwise it is the file name without its last
// extension, so arcade.v2.tcf gives "arcade.v2 - Tarvel".
QString WindowTitleFor(const std::string& documentPath) {
  if (documentPath.empty()) return "Tarvel";
  return QFileInfo(QString::fromStdString(documentPath)).completeBaseName() + " - Tarvel";
}

}  // namespace

// What the configuration asks of the program: slots mounted and described by the drives, the
// speed handed to the machine, a loaded configuration started when it says so, and a package
// that reaches beyond itself allowed only when the user says yes.
class CMainFrame::ConfigHost : public CMachineConfigHost {
 public:
  // The base class is built on *frame.ql_, so the frame must have created its machine before this
  // host exists; the frame's constructor creates the host only after ql_ is set.
  explicit ConfigHost(CMainFrame& frame) : CMachineConfigHost(*frame.ql_), frame_(frame) {}
  void StopEmulation() override { frame_.StopEmulation(); }
  // The base class mounts the slot; the whole pane is then redrawn so that the new contents show
  // at once.
  void ApplySlot(int slot, const std::string& value, const std::string& archive_path) override {
    CMachineConfigHost::ApplySlot(slot, value, archive_path);
    frame_.slotPane_->RedrawAll();
  }
  // Each request is put to the user in a Yes/No box and the answer is logged; only Yes lets the
  // package setting through.
  bool ConfirmPackageAccess(const std::string& request) override {
    const std::string question = "The QL software package asks for this setting:\n" + request +
                                 "\nIt reaches beyond the package itself. Allow it?";
    const bool yes = ShowModalMessage(question, MessageIcon::Warning, MessageButtons::YesNo) == MessageAnswer::Yes;
    LogLine("Package setting %s %s", request.c_str(), yes ? "allowed" : "refused");
    return yes;
  }
  void ConfigLoaded() override { frame_.ConfigLoaded(); }
  void SpeedChanged(uint32_t speed) override { frame_.SpeedChanged(speed); }

 private:
  CMainFrame& frame_;
};

// Sets everything up in the order the parts need. The message host comes first so errors from
// later steps can be shown, then the printer and the machine, the machine's host links, the
// central widgets, the status bar panes, the menus and the timers, and last the window geometry
// and focus. The emulation itself is not started here.
CMainFrame::CMainFrame(CConfig& config, AppSettings& settings, ISettingsStore& store, const MainFrameOptions& options)
    : config_(config), settings_(settings), store_(store), options_(options), messages_(this) {
  messages_.SetRecording(options.recordMessages);
  SetMessageHost(&messages_);

  // One printer serves the printer emulation, the Print commands and Page Setup, so their settings
  // persist for the window's lifetime. When the printer output needs a printer chosen, it opens a
  // print dialog owned by this window and goes on only when the user accepts.
  printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
  printerOutput_ = std::make_unique<CQtPrinterOutput>(*printer_, [this](QPrinter& printer) {
    QPrintDialog dialog(&printer, this);
    return dialog.exec() == QDialog::Accepted;
  });
  CQlMachine::Options machineOptions;
  machineOptions.manualTime = false;  // the host's clock: the window runs in real time
  machine_ = std::make_unique<CQlMachine>(config_, machineOptions);
  // ql_ is a plain pointer into machine_, which owns the machine. The rest of the class uses ql_,
  // and the ConfigHost constructor reads it, so it must be set before that host is made.
  ql_ = machine_.get();
  ql_->SetHostSide(this);
  // The QL's sound goes to the host's default audio device; without one the QL runs silent.
  auto audio = std::make_unique<CSdlAudio>(&ql_->AudioSource());
  // A raw pointer is kept before ownership moves to the machine; it serves availability checks,
  // device recovery and restarts.
  audio_ = audio.get();
  ql_->SetAudioOutput(std::move(audio));
  // Characters are translated in the user's own keyboard layout (the built-in US layout when
  // XKB cannot compile it).
  std::string layoutError;
  // When FromEnvironment returns nothing it fills layoutError; no layout is then handed to the
  // machine and only the reason is logged.
  layout_ = CXkbLayout::FromEnvironment(&layoutError);
  if (layout_) {
    ql_->SetKeyboardLayout(*layout_);
  } else {
    LogLine("Keyboard layout: %s", layoutError.c_str());
  }
  // The ROM search folders follow documentPath_, so they are set again before every start,
  // document load, package load and state load.
  ql_->SetRomFolders(RomFolders());
  ql_->SetHostPortDevices(settings_.ports);
  ql_->SetPrinterOutput(printerOutput_.get());
  ql_->Printer().ApplySettings(settings_.printMethod, settings_.international);
  configHost_ = std::make_unique<ConfigHost>(*this);
  // From here on the configuration reports loading, speed changes and slot changes to this window
  // through configHost_; the destructor unhooks it again.
  config_.SetHost(configHost_.get());
  // A QL program's request to mount a host file or folder goes through AskMountConsent, which asks
  // the user.
  ql_->SetMountConsent(
      [this](int slot, int kind, const std::string& path) { return AskMountConsent(slot, kind, path); });
  // A change of display type can resize the window to a card's display area; see
  // DisplayTypeChanged.
  ql_->Display().SetTypeChangedHandler([this](int type) { DisplayTypeChanged(type); });
  // settings_.monochrome holds the monitor type as the user's settings store it and is cast to the
  // machine's enum unchanged.
  ql_->SetMonitorType(static_cast<MonitorType>(settings_.monochrome));
  ql_->SetMagnification(settings_.upscaling != 0);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  view_ = new CTarvelView(central);
  view_->SetDisplay(&ql_->Display());
  // The view asks the machine for the flash phase whenever it needs it rather than keeping a phase
  // of its own.
  view_->SetFlashPhaseSource([this] { return ql_->RasterFlashPhase(); });
  view_->setFocusPolicy(Qt::StrongFocus);
  ql_->SetHostPointer(view_);
  slotPane_ = new CMdvView(central);
  slotPane_->setObjectName("SlotPane");
  slotPane_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // The pane height is kept within 114..221 pixels from the start; resizeEvent keeps the same
  // range afterwards.
  paneHeight_ = std::clamp(paneHeight_, kMinPaneHeight, kMaxPaneHeight);
  slotPane_->setFixedHeight(paneHeight_);
  // A non-zero result from CreatePane is an error code, which is shown to the user; construction
  // carries on regardless.
  if (const int32_t error = slotPane_->CreatePane()) ReportError(error);
  slotPane_->SetSlotContents(&ql_->SlotContents());
  // The commands the slot pane can offer; whether one is enabled for a given slot is asked of
  // SlotCommandEnabled through the callback set next.
  slotPane_->SetSlotCommands({SlotCommand::Empty, SlotCommand::AttachDirectory, SlotCommand::FloppyA,
                              SlotCommand::FloppyB, SlotCommand::QxlFile, SlotCommand::Archive,
                              SlotCommand::MdvImage, SlotCommand::FloppyImage, SlotCommand::CreateMdvImage,
                              SlotCommand::CreateFloppyImage, SlotCommand::CreateQxlFile,
                              SlotCommand::CreateMdvRaw});
  slotPane_->SetCommandEnabled(
      [this](SlotCommand command, int slot) { return SlotCommandEnabled(static_cast<int>(command), slot); });
  // The modifiers are read when the signal arrives, so a Shift held while choosing still reaches
  // RunSlotCommand even though the command runs later from the event loop.
  connect(slotPane_, &CMdvView::slotCommandChosen, this, [this](int command, int slot) {
    ChooseSlotCommand(command, slot, QGuiApplication::keyboardModifiers());
  });
  // Full screen hides the slot pane. fullScreen_ is updated from the view's signal, so it matches
  // the view however full screen changed.
  view_->SetFullScreenHiddenWidgets({slotPane_});
  connect(view_, &CTarvelView::fullScreenChanged, this, [this](bool on) { fullScreen_ = on; });
  // The view takes all spare height (stretch 1); the pane keeps its fixed height (stretch 0).
  layout->addWidget(view_, 1);
  layout->addWidget(slotPane_, 0);
  setCentralWidget(central);

  statusLabel_ = new QLabel("Ready", this);
  statusBar()->addWidget(statusLabel_, 1);
  capsLabel_ = new QLabel("CAP", this);
  numLabel_ = new QLabel("NUM", this);
  scrollLabel_ = new QLabel("SCRL", this);
  capsLabel_->setObjectName("CapsPane");
  numLabel_->setObjectName("NumPane");
  scrollLabel_->setObjectName("ScrollPane");
  // The three lock indicators start greyed out; an enabled label means that lock is on.
  for (QLabel* label : {capsLabel_, numLabel_, scrollLabel_}) {
    label->setEnabled(false);
    statusBar()->addPermanentWidget(label);
  }
  // A lock switched in another window shows once the X server is asked again.
  lockPoll_.setInterval(500);
  connect(&lockPoll_, &QTimer::timeout, this, &CMainFrame::RefreshLockKeys);
  // Polling runs only under the X11 platform plugin; under Wayland the states are read from each
  // key event's native modifiers in eventFilter.
  if (QGuiApplication::platformName() == "xcb") lockPoll_.start();
  RefreshLockKeys();

  // The debugger's sessions are dialogs of this window; the QL's keys are let go meanwhile.
  if (CDebugSupport* debug = ql_->Debugger()) {
    // Before a debugger session opens, full screen is left and every QL key is released, so no key
    // stays held in the machine while the debugger has the keyboard.
    debug->SetWindow(static_cast<QWidget*>(this), [this] {
      SetFullScreen(false);
      ql_->ReleaseAllKeys();
    }, nullptr);
  }

  BuildMenus();
  setAcceptDrops(true);
  UpdateTitle();

  // The interval set here is provisional: StartEmulation and LoadStateFile replace it with the
  // machine's tick period before starting the timer.
  tick_.setTimerType(Qt::PreciseTimer);
  tick_.setInterval(20);
  connect(&tick_, &QTimer::timeout, this, &CMainFrame::OnTick);
  // A zero interval makes the idle timer fire each time the event loop has nothing else to do;
  // OnIdle runs one slice per firing.
  idle_.setInterval(0);
  connect(&idle_, &QTimer::timeout, this, &CMainFrame::OnIdle);
  // The filter is installed on the application, so eventFilter sees events for every object,
  // dialogs included, and must pick out this window's keys itself.
  qApp->installEventFilter(this);

  ApplyInitialGeometry();
  view_->setFocus();
}

// The timers stop first so no tick or slice runs during teardown. The machine's callbacks into
// this window are cleared before it stops, and the configuration and message hosts are unhooked
// last.
CMainFrame::~CMainFrame() {
  qApp->removeEventFilter(this);
  tick_.stop();
  idle_.stop();
  if (ql_) {
    // The window's parts go away with it: the machine stops asking for them.
    ql_->Display().SetTypeChangedHandler(nullptr);
    ql_->SetMountConsent(nullptr);
    ql_->Stop();
  }
  config_.SetHost(nullptr);
  SetMessageHost(nullptr);
}

// The rectangle of the view in which the picture is shown, as the view reports it.
QRect CMainFrame::PictureRect() const { return ToQRect(view_->ShownRect()); }

// Marks the end of start-up; until it is called, ConfigLoaded never auto-starts the QL.
void CMainFrame::FinishStartUp() { startUpDone_ = true; }

// ---- Running the emulation ---------------------------------------------------------------------

bool CMainFrame::Running() const { return ql_->Running(); }
// Paused counts only while running, so a pause flag left over from a stopped run does not show as
// paused.
bool CMainFrame::Paused() const { return Running() && MachineFlags.Paused; }

// Folders searched for relative ROM names, in this order: the open document's folder (or the
// current working directory when there is no document), then the program's folder. The error_code
// overloads keep a failed path lookup from throwing.
std::vector<std::string> CMainFrame::RomFolders() const {
  std::vector<std::string> folders;
  std::error_code error;
  if (!documentPath_.empty()) {
    folders.push_back(std::filesystem::absolute(documentPath_, error).parent_path().string());
  } else {
    folders.push_back(std::filesystem::current_path(error).string());
  }
  folders.push_back(options_.programFolder);
  return folders;
}

// Returns the first missing ROM file as a path to show, or empty when nothing is missing. A ROM
// whose data is already held counts as present, a main ROM with no name gives the text "(none
// configured)", and the back ROM is checked only when active. A named ROM is turned into its host
// form, resolved against RomFolders and must be a regular file.
std::string CMainFrame::MissingRomFile() const {
  if (config_.Machine) return {};  // the One Per Desk's ROMs are checked by the machine
  const std::vector<std::string> folders = RomFolders();
  auto missing = [&](const RomEntry& rom) -> std::string {
    if (!rom.Data.empty()) return {};
    if (rom.Name.empty()) return "(none configured)";
    const std::string path = ResolveConfigPath(ConfigPathToHost(rom.Name), folders);
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) ? std::string() : path;
  };
  if (std::string path = missing(config_.MainRom); !path.empty()) return path;
  if (config_.BackRom.Active) return missing(config_.BackRom);
  return {};
}

// Lets the user pick a ROM image, starting in the ROM folder when the settings say to use it. The
// main or back entry is set from the chosen path and the configuration marked modified; false
// means the dialog was cancelled.
bool CMainFrame::ChooseMissingRom(bool mainRom) {
  const QString folder = settings_.useRom ? QString::fromStdString(settings_.dirRom) : QString();
  const QString chosen = ChooseRomFile(this, "Select a QL ROM image file", folder, options_.programFolder);
  if (chosen.isEmpty()) return false;
  RomEntry& rom = mainRom ? config_.MainRom : config_.BackRom;
  rom.Set(chosen.toStdString().c_str(), true);
  config_.Modified = true;
  LogLine("%s ROM chosen: %s", mainRom ? "Main" : "Back", rom.Name.c_str());
  return true;
}

// Starts or restarts the QL. When a ROM is missing it asks the user what to do; a choice that
// fixes the configuration makes it call itself again, so every check is repeated, and anything
// else returns kHostFileNotFound without starting. After a successful start the tick timer runs at
// the machine's period and idle slices begin. The view is told the outcome either way.
int32_t CMainFrame::StartEmulation() {
  if (Running()) {
    LogLine("Restart");
    StopEmulation();
  }
  if (const std::string missing = MissingRomFile(); !missing.empty()) {
    // The missing file belongs to the main ROM when it equals the main ROM's resolved path, or
    // when the main ROM has no name, in which case MissingRomFile returned "(none configured)";
    // any other path is the back ROM's.
    const bool main = missing == ResolveConfigPath(ConfigPathToHost(config_.MainRom.Name), RomFolders()) ||
                      config_.MainRom.Name.empty();
    const std::string text =
        std::string("The QL cannot start: the ") + (main ? "main" : "back") + " ROM file was not found:\n" + missing +
        "\n\nChoose the ROM image now, or start Tarvel with --rom FILE (for example "
        "tarvel --rom ~/ql/js.rom), or open a configuration file (.tcf) that names "
        "it with File > Open Configuration... (MainRom=FILE).";
    if (main) {
      // Choice 0 is the first button. Only a ROM actually chosen leads to a restart; Cancel, or a
      // cancelled file dialog, falls through to the error return.
      if (ShowModalChoice("Tarvel", text, {"Choose ROM image...", "Cancel"}, 0) == 0 && ChooseMissingRom(true)) {
        return StartEmulation();
      }
    } else {
      // A missing add-on ROM need not keep the QL from starting.
      const int choice = ShowModalChoice("Tarvel", text, {"Start without it", "Choose ROM image...", "Cancel"}, 0);
      // Starting without it switches the back ROM off in the configuration and marks it modified,
      // so the next start does not ask again.
      if (choice == 0) {
        config_.BackRom.Active = false;
        config_.Modified = true;
        return StartEmulation();
      }
      if (choice == 1 && ChooseMissingRom(false)) return StartEmulation();
    }
    UpdateStatusBar();
    return kHostFileNotFound;
  }
  ql_->SetRomFolders(RomFolders());
  // busy_ is held across Start so that OnTick, RunSlotCommand and closeEvent treat the machine as
  // occupied meanwhile.
  busy_ = true;
  const int32_t error = ql_->Start();
  busy_ = false;
  if (error == 0) {
    ql_->SetAudioAvailable(AudioAvailable());
    // The interval is read from the machine after Start instead of keeping the constructor's
    // value.
    tick_.setInterval(ql_->TickPeriodMs());
    tick_.start();
    ScheduleIdle();
  }
  view_->SetPaused(false);
  view_->Present(Running());
  UpdateStatusBar();
  return error;
}

// The timers stop first so that no tick or slice follows the stop. The machine is stopped when it
// runs or when it is ending a session itself; full screen is left and the view shows the stopped
// state.
void CMainFrame::StopEmulation() {
  tick_.stop();
  idle_.stop();
  if (MachineFlags.Running || ql_->SessionEnding()) ql_->Stop();
  SetFullScreen(false);
  view_->SetPaused(false);
  view_->Present(false);
  UpdateStatusBar();
}

// Does nothing while the QL is stopped. Otherwise the view's pause display and the status bar
// follow the machine's new state, and idle slices are scheduled again so that a resume runs at
// once.
void CMainFrame::TogglePause() {
  if (!Running()) return;
  ql_->TogglePause();
  view_->SetPaused(Paused());
  UpdateStatusBar();
  ScheduleIdle();
}

// Slices wait while the machine is busy, while one of the message host's boxes is open, or while
// any modal widget is active.
bool CMainFrame::EmulationBlocked() const {
  return busy_ || messages_.OpenBoxes() > 0 || QApplication::activeModalWidget() != nullptr;
}

// The joystick object is made on first use and reopened on every call; CSdlJoysticks turns the
// sensitivity into the machine's thresholds.
void CMainFrame::CaptureJoysticks(int32_t sensitivity) {
  if (!joysticks_) joysticks_ = std::make_unique<CSdlJoysticks>();
  joysticks_->Open();
  ql_->SetJoystickThresholds(CSdlJoysticks::Thresholds(sensitivity));
}

void CMainFrame::ReleaseJoysticks() {
  if (joysticks_) joysticks_->Close();
}

std::string CMainFrame::ClipboardText() {
  const QClipboard* clipboard = QGuiApplication::clipboard();
  return clipboard != nullptr ? clipboard->text().toStdString() : std::string();
}

// kind indexes kKinds, so only 0..4 are accepted and any other kind is refused without asking;
// kind 1 for slot 2, for example, asks about a microdrive image for slot 2. On Yes the pane redraw
// is queued to the event loop rather than done inside this call.
bool CMainFrame::AskMountConsent(int slot, int kind, const std::string& path) {
  static const char* const kKinds[] = {"host folder", "microdrive image", "floppy image", "archive",
                                       "QXL.WIN hard-disk file"};
  if (kind < 0 || kind > 4) return false;
  const std::string question = std::string("A QL program asks to attach the ") + kKinds[kind] + "\n" + path +
                               "\nto slot " + std::to_string(slot) + ". Allow it?";
  const bool yes = ShowModalMessage(question, MessageIcon::Warning, MessageButtons::YesNo) == MessageAnswer::Yes;
  LogLine("Mount of %s in slot %d %s", path.c_str(), slot, yes ? "allowed" : "refused");
  if (yes) QTimer::singleShot(0, slotPane_, [this] { slotPane_->RedrawAll(); });
  return yes;
}

bool CMainFrame::AudioAvailable() const { return audio_ != nullptr && audio_->Available(); }

// Skipped while busy_ is set, so a tick never enters the machine while a start, state load or
// slice is still inside it. Joysticks are polled only when the configuration uses one. After the
// tick, idle slices are scheduled to fill the tick's time.
void CMainFrame::OnTick() {
  if (busy_ || !Running()) return;
  busy_ = true;
  if (joysticks_ && (config_.Joystick1 || config_.Joystick2)) joysticks_->Poll(*ql_);
  // A sound device the host took away is reopened (or retried) here; the QL runs on meanwhile.
  if (audio_) audio_->RecoverLostDevice();
  ql_->Tick();
  busy_ = false;
  ScheduleIdle();
}

// Starts the idle timer once; calling it again while it is active changes nothing.
void CMainFrame::ScheduleIdle() {
  if (Running() && !idle_.isActive()) idle_.start();
}

// Runs one slice of emulation per call. When the QL is not running, the timer stops and AfterSlice
// still runs once so that an ending session gets finished. The timer also stops while emulation is
// blocked, when the run ends during the slice, when paused, or when the tick's budget is spent;
// the next OnTick restarts it.
void CMainFrame::OnIdle() {
  if (!Running()) {
    idle_.stop();
    AfterSlice();
    return;
  }
  if (EmulationBlocked()) {
    // A modal dialog is up: wait for the next tick after it closed.
    idle_.stop();
    return;
  }
  busy_ = true;
  ql_->RunSlice();
  busy_ = false;
  AfterSlice();
  if (!Running()) {
    idle_.stop();
    return;
  }
  // At a limited speed the rest of the tick's time is not needed: wait for the next tick.
  if (MachineFlags.Paused || ql_->TickBudgetSpent()) idle_.stop();
  // Each slice of a background, windowed QL is followed by a 5 ms sleep, so such a window runs
  // slices less often.
  if (!isActiveWindow() && !fullScreen_) QThread::msleep(5);
}

// A session the machine is ending is finished here: the emulation stops, and the window also
// closes when the machine asked for that. Otherwise the frame is presented, and the status label
// is rewritten only when its text has changed.
void CMainFrame::AfterSlice() {
  if (ql_->SessionEnding()) {
    const bool asked = ql_->CloseRequested();
    StopEmulation();
    if (asked) {
      LogLine("The QL asked to end the run");
      close();
    }
    return;
  }
  view_->Present(Running());
  if (statusLabel_->text() != StatusText()) UpdateStatusBar();
}

// ---- Status bar and title ----------------------------------------------------------------------

QString CMainFrame::StatusText() const {
  if (!Running()) return "Ready";
  return QString::fromStdString(ql_->SpeedStatusText());
}

void CMainFrame::UpdateStatusBar() { statusLabel_->setText(StatusText()); }

// QueryX11LockKeys returns nothing when the X server cannot be asked, and the panes then keep
// their last states.
void CMainFrame::RefreshLockKeys() {
  if (const std::optional<LockKeyStates> states = QueryX11LockKeys()) ShowLockKeys(*states);
}

// locks_ keeps the last states so the Wayland path in eventFilter can work out new states from
// them.
void CMainFrame::ShowLockKeys(const LockKeyStates& states) {
  locks_ = states;
  capsLabel_->setEnabled(states.caps);
  numLabel_->setEnabled(states.num);
  scrollLabel_->setEnabled(states.scroll);
}

void CMainFrame::UpdateTitle() { setWindowTitle(WindowTitleFor(documentPath_)); }

void CMainFrame::RefreshTitleAndStatus() {
  UpdateTitle();
  UpdateStatusBar();
}

void CMainFrame::RepaintView() { view_->update(); }

// The machine converts the whole screen again rather than only what changed, and the view
// repaints.
void CMainFrame::RequestFullRedraw() {
  ql_->RequestFullConversion();
  view_->update();
}

// ---- Configuration host ------------------------------------------------------------------------

void CMainFrame::ConfigLoaded() {
  ql_->SetMagnification(settings_.upscaling != 0);
  if (startUpDone_ && config_.AutoStartSession) {
    // Started from the event loop, so that a command or a dropped file finishes first.
    QTimer::singleShot(0, this, [this] {
      if (!Running()) StartEmulation();
    });
  }
}

// The speed is capped at 2, the highest of the menu speeds (0 full, 1 original QL, 2 Gold Card); a
// speed of 5, for example, becomes 2. A stopped machine is not touched.
void CMainFrame::SpeedChanged(uint32_t speed) {
  if (Running()) ql_->SetSpeed(static_cast<Speed>(std::min<uint32_t>(speed, 2)));
  UpdateStatusBar();
  ScheduleIdle();
}

// ---- Documents ---------------------------------------------------------------------------------

void CMainFrame::NewDocument() {
  documentPath_.clear();
  config_.LoadDefaultConfig();
  UpdateTitle();
}

// Packages go to OpenPackage. For a configuration file the path is set before loading so that
// relative ROM names resolve beside it, and it is put back, with an error box, when loading fails.
// On success the absolute path joins the recent files.
bool CMainFrame::OpenDocument(const std::string& path) {
  if (DocumentKindOf(path) == DocumentKind::Package) return OpenPackage(path);
  const std::string previous = documentPath_;
  documentPath_ = path;  // relative ROM names are found beside the configuration
  ql_->SetRomFolders(RomFolders());
  if (const int32_t error = config_.LoadConfigFile(path); error != 0) {
    documentPath_ = previous;
    ShowModalMessage("Cannot open " + path + ":\n" + ErrorText(error), MessageIcon::Warning);
    return false;
  }
  settings_.AddRecentFile(std::filesystem::absolute(path).string());
  RebuildRecentFiles();
  UpdateTitle();
  return true;
}

// A QL software package: it goes into slot 1 and its own settings (its ROMs among them) make
// the machine; it then starts when those settings say so.
bool CMainFrame::OpenPackage(const std::string& path) {
  StopEmulation();
  const std::string absolute = std::filesystem::absolute(path).string();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const int32_t error = LoadPackage(config_, *ql_, absolute);
  QApplication::restoreOverrideCursor();
  slotPane_->RedrawAll();
  if (error != 0) {
    ReportError(error);
    return false;
  }
  documentPath_ = absolute;
  ql_->SetRomFolders(RomFolders());
  settings_.AddRecentFile(absolute);
  RebuildRecentFiles();
  UpdateTitle();
  return true;
}

// documentPath_ changes only after a successful write, so a failed save leaves the window on its
// current document.
bool CMainFrame::SaveDocument(const std::string& path) {
  // The old file stays whole when the new one cannot be written.
  if (const int32_t error = config_.WriteConfigFile(path); error != 0) {
    ShowModalMessage("Cannot write " + path + ":\n" + ErrorText(error), MessageIcon::Warning);
    return false;
  }
  documentPath_ = path;
  settings_.AddRecentFile(std::filesystem::absolute(path).string());
  RebuildRecentFiles();
  UpdateTitle();
  return true;
}

void CMainFrame::OpenConfigurationDialog() {
  const QString folder = settings_.useTcf ? QString::fromStdString(settings_.dirTcf) : QString();
  const QString path = QFileDialog::getOpenFileName(this, "Open Configuration", folder, kOpenDocumentFilter);
  if (!path.isEmpty()) OpenDocument(path.toStdString());
}

// The dialog starts at the document's own path, with a package's extension swapped for .tcf so
// that the package itself is not proposed for overwriting: games/pack.qlpak is proposed as
// games/pack.tcf. With no document it starts in the configuration folder when the settings ask for
// it.
void CMainFrame::SaveConfigurationAs() {
  QString folder = settings_.useTcf ? QString::fromStdString(settings_.dirTcf) : QString();
  if (!documentPath_.empty()) {
    std::filesystem::path suggested = documentPath_;
    if (DocumentKindOf(documentPath_) == DocumentKind::Package) suggested.replace_extension(".tcf");
    folder = QString::fromStdString(suggested.string());
  }
  QFileDialog dialog(this, "Save Current Configuration As", folder, kConfigFilter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix("tcf");
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  SaveDocument(dialog.selectedFiles().first().toStdString());
}

// Any drag that carries URLs is accepted here; the drop decides whether it can be used.
void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

// Only the first URL of a drop is used, and only when it is a local file. The file is opened from
// the event loop, after the drop event has returned.
void CMainFrame::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (urls.isEmpty() || !urls.first().isLocalFile()) return;
  event->acceptProposedAction();
  const std::string path = urls.first().toLocalFile().toStdString();
  QTimer::singleShot(0, this, [this, path] { OpenDocument(path); });
}

// ---- Menus -------------------------------------------------------------------------------------

QAction* CMainFrame::AddCommand(QMenu* menu, CommandId id, const QString& text, bool checkable) {
  QAction* action = menu->addAction(text);
  action->setCheckable(checkable);
  action->setData(static_cast<int>(id));
  action->setProperty("tarvelText", text);
  connect(action, &QAction::triggered, this, [this, id] { RunCommand(id); });
  actions_[id] = action;
  return action;
}

// Builds the menu bar. Each menu, submenus included, refreshes its actions from the current state
// as it is about to show, and menus_ lists the menus that RunCommand refreshes after a command.
// The recent-file and recent-state submenus are filled from the settings.
void CMainFrame::BuildMenus() {
  fileMenu_ = menuBar()->addMenu("&File");
  AddCommand(fileMenu_, CommandId::DefaultConfiguration, "&Default Configuration");
  AddCommand(fileMenu_, CommandId::OpenConfiguration, "&Open Configuration...");
  AddCommand(fileMenu_, CommandId::SaveConfiguration, "&Save Current Configuration");
  AddCommand(fileMenu_, CommandId::SaveConfigurationAs, "Save Current Configuration &As...");
  fileMenu_->addSeparator();
  AddCommand(fileMenu_, CommandId::InstallRomFromFloppy, "&Install QL ROM from floppy disk...");
  fileMenu_->addSeparator();
  AddCommand(fileMenu_, CommandId::Print, "&Print...");
  AddCommand(fileMenu_, CommandId::PrintPreview, "Print Pre&view");
  AddCommand(fileMenu_, CommandId::PageSetup, "P&age Setup...");
  fileMenu_->addSeparator();
  recentMenu_ = fileMenu_->addMenu("Recent File");
  fileMenu_->addSeparator();
  AddCommand(fileMenu_, CommandId::Exit, "E&xit");
  RebuildRecentFiles();

  QMenu* ql = menuBar()->addMenu("&QL");
  AddCommand(ql, CommandId::Start, "St&art");
  AddCommand(ql, CommandId::Stop, "St&op");
  AddCommand(ql, CommandId::Pause, "&Pause", true);
  ql->addSeparator();
  AddCommand(ql, CommandId::SaveState, "Sa&ve State...");
  AddCommand(ql, CommandId::LoadState, "&Load State...");
  recentStatesMenu_ = ql->addMenu("Recent S&tates");
  RebuildRecentStates();
  ql->addSeparator();
  AddCommand(ql, CommandId::QlConfiguration, "QL &Configuration...");
  AddCommand(ql, CommandId::DefaultDirectories, "Default &Directories...");
  AddCommand(ql, CommandId::PrinterEmulation, "P&rinter emulation...");
  ql->addSeparator();
  AddCommand(ql, CommandId::Sound, "&Sound", true);
  AddCommand(ql, CommandId::MicrodriveSound, "&Microdrive sound", true);

  QMenu* memory = menuBar()->addMenu("&Memory");
  AddCommand(memory, CommandId::Ram128, "12&8 KB RAM", true);
  AddCommand(memory, CommandId::Ram384, "384 KB RAM", true);
  AddCommand(memory, CommandId::Ram640, "&640 KB RAM", true);
  AddCommand(memory, CommandId::Ram896, "896 KB RAM (&1 MB)", true);
  AddCommand(memory, CommandId::Ram1920, "1920 KB RAM (&2 MB)", true);
  AddCommand(memory, CommandId::Ram2944, "2944 KB RAM (&3 MB)", true);
  AddCommand(memory, CommandId::Ram3968, "3968 KB RAM (&4 MB)", true);
  AddCommand(memory, CommandId::Ram6016, "6016 KB RAM (6 MB)", true);
  AddCommand(memory, CommandId::Ram8064, "8064 KB RAM (8 MB)", true);
  AddCommand(memory, CommandId::Ram12160, "12160 KB RAM (12 MB)", true);
  AddCommand(memory, CommandId::Ram16256, "16256 KB RAM (16 MB)", true);
  memory->addSeparator();
  AddCommand(memory, CommandId::BackRom, "&Back ROM", true);
  AddCommand(memory, CommandId::ExpRoms, "&Exp. ROMs", true);

  QMenu* speed = menuBar()->addMenu("&Speed");
  AddCommand(speed, CommandId::SpeedFull, "&Full Speed", true);
  AddCommand(speed, CommandId::SpeedQl, "Original &QL", true);
  AddCommand(speed, CommandId::SpeedGoldCard, "&Gold Card", true);
  AddCommand(speed, CommandId::SpeedAuto, "&Auto", true);

  QMenu* view = menuBar()->addMenu("&View");
  AddCommand(view, CommandId::Zoom100, "Zoom 100%", true);
  AddCommand(view, CommandId::Zoom200, "Zoom 200%", true);
  AddCommand(view, CommandId::Zoom300, "Zoom 300%", true);
  view->addSeparator();
  AddCommand(view, CommandId::MagnificationFilter, "Magnification Filter", true);
  QMenu* monitor = view->addMenu("Monitor Type");
  // The group makes the four monitor types exclusive in the menu.
  auto* monitors = new QActionGroup(this);
  for (auto [id, text] : {std::pair{CommandId::MonitorColour, "Colour"},
                          std::pair{CommandId::MonitorBlackWhite, "Black and White"},
                          std::pair{CommandId::MonitorGreen, "Green"}, std::pair{CommandId::MonitorAmber, "Amber"}}) {
    monitors->addAction(AddCommand(monitor, id, text, true));
  }
  view->addSeparator();
  AddCommand(view, CommandId::StatusBar, "&Status Bar", true);

  QMenu* help = menuBar()->addMenu("&Help");
  AddCommand(help, CommandId::ReadManual, "Read &Manual...");
  AddCommand(help, CommandId::Troubleshooting, "&Troubleshooting (web)...");
  AddCommand(help, CommandId::CheckForUpdates, "Check for &Updates...");
  help->addSeparator();
  AddCommand(help, CommandId::About, "&About Tarvel...");

  // findChildren also finds the submenus, so Recent File, Recent States and Monitor Type refresh
  // themselves too; the recent entries carry no data, and UpdateMenu skips them.
  for (QMenu* menu : menuBar()->findChildren<QMenu*>()) {
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { UpdateMenu(menu); });
  }
  menus_ = {fileMenu_, ql, memory, speed, view, monitor, help};
}

QList<QMenu*> CMainFrame::Menus() const { return menus_; }

QAction* CMainFrame::Action(CommandId id) const {
  const auto it = actions_.find(id);
  return it == actions_.end() ? nullptr : it->second;
}

// A recent list as numbered commands that open their file.
void CMainFrame::FillRecentMenu(QMenu* menu, const std::vector<std::string>& files,
                                bool (CMainFrame::*open)(const std::string&)) {
  menu->clear();
  int number = 1;
  for (const std::string& file : files) {
    QAction* action = menu->addAction(QString("&%1 %2").arg(number++).arg(QString::fromStdString(file)));
    connect(action, &QAction::triggered, this, [this, file, open] { (this->*open)(file); });
  }
  menu->setEnabled(!files.empty());
}

void CMainFrame::RebuildRecentFiles() { FillRecentMenu(recentMenu_, settings_.recentFiles, &CMainFrame::OpenDocument); }

void CMainFrame::RebuildRecentStates() {
  FillRecentMenu(recentStatesMenu_, settings_.recentStates, &CMainFrame::LoadStateFile);
}

// ---- Machine states ----------------------------------------------------------------------------

namespace {
const QString kStateFilter = "Tarvel machine states (*.tss);;All files (*)";
}  // namespace

// Quick state n is QuickStaten.tss in the log directory; Shift+F3, for example, saves to
// QuickState3.tss.
std::string CMainFrame::QuickStatePath(int slot) const {
  return (LogDirectory() / ("QuickState" + std::to_string(slot) + ".tss")).string();
}

// State dialogs start in the folder of the last state.
QString CMainFrame::StateFolder() const {
  if (settings_.recentStates.empty()) return QString();
  return QString::fromStdString(std::filesystem::path(settings_.recentStates.front()).parent_path().string());
}

void CMainFrame::SaveStateAs() {
  const QString folder = StateFolder();
  QFileDialog dialog(this, "Save State", folder, kStateFilter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix("tss");
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  SaveStateFile(dialog.selectedFiles().first().toStdString());
}

void CMainFrame::LoadStateFrom() {
  const QString folder = StateFolder();
  QFileDialog dialog(this, "Load State", folder, kStateFilter);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  LoadStateFile(dialog.selectedFiles().first().toStdString());
}

// The machine reports a failure through error, which is shown as it is; only a saved state joins
// the recent states.
bool CMainFrame::SaveStateFile(const std::string& path) {
  std::string error;
  if (!ql_->SaveState(path, error)) {
    ShowModalMessage(error, MessageIcon::Warning);
    return false;
  }
  settings_.AddRecentState(path);
  RebuildRecentStates();
  return true;
}

// Loads a state whether or not the QL runs. A state loaded into a stopped QL leaves it running, so
// the tick timer is started here as StartEmulation would start it, and busy_ covers the load. When
// a failed load leaves a formerly running QL stopped, StopEmulation brings the timers, view and
// status into line.
bool CMainFrame::LoadStateFile(const std::string& path) {
  const bool wasRunning = Running();
  ql_->SetRomFolders(RomFolders());
  std::string error;
  busy_ = true;
  const bool loaded = ql_->LoadState(path, error);
  busy_ = false;
  if (!loaded) {
    ShowModalMessage(error, MessageIcon::Warning);
    if (wasRunning && !Running()) StopEmulation();
    return false;
  }
  if (!wasRunning) {
    ql_->SetAudioAvailable(AudioAvailable());
    tick_.setInterval(ql_->TickPeriodMs());
    tick_.start();
  }
  settings_.AddRecentState(path);
  RebuildRecentStates();
  view_->SetPaused(Paused());
  view_->Present(Running());
  RequestFullRedraw();
  ScheduleIdle();
  UpdateStatusBar();
  return true;
}

// A snapshot of everything EvaluateCommand needs, built afresh for each menu refresh, command and
// slot check; the manual's presence is tested on disk every time.
MenuContext CMainFrame::Context() const {
  MenuContext c;
  c.running = Running();
  c.paused = Paused();
  c.audioAvailable = AudioAvailable();
  c.vectorUpscaling = true;
  c.monitorType = settings_.monochrome;
  c.extraWidth = extraWidth_;
  c.statusBarVisible = statusBarWanted_;
  const QFileInfo manual(QString::fromStdString(ManualPath()));
  c.manualReadable = manual.isFile() && manual.isReadable();
  c.ram = config_.Ram;
  c.videoCard = config_.VideoCard;
  c.speed = config_.Speed;
  c.speedAuto = config_.SpeedAuto;
  c.sound = config_.Sound;
  c.mdvSound = config_.MdvSound;
  c.upscaling = settings_.upscaling != 0;
  c.backRomActive = config_.BackRom.Active;
  c.backRomNamed = !config_.BackRom.Name.empty();
  c.expRomsEnabled = config_.ExpRomsEnabled;
  c.expRom1or2Active = config_.ExpRom[0].Active || config_.ExpRom[1].Active;
  return c;
}

// Actions without data, such as the recent entries, are left alone. A state with empty text puts
// back the text the action was made with.
void CMainFrame::UpdateMenu(QMenu* menu) {
  const MenuContext context = Context();
  for (QAction* action : menu->actions()) {
    if (!action->data().isValid()) continue;
    const CommandState state = EvaluateCommand(static_cast<CommandId>(action->data().toInt()), context);
    action->setEnabled(state.enabled);
    if (action->isCheckable()) action->setChecked(state.checked);
    action->setText(state.text.empty() ? action->property("tarvelText").toString() : QString::fromStdString(state.text));
  }
}

// The command's state is evaluated again before it runs; when it is disabled, the action's menu is
// refreshed instead and false is returned. After a command every menu in menus_ is refreshed,
// since one command can change the state of others.
bool CMainFrame::RunCommand(CommandId id) {
  QAction* action = Action(id);
  if (action == nullptr) return false;
  const CommandState state = EvaluateCommand(id, Context());
  if (!state.enabled) {
    // The state changed between showing the menu and choosing the command.
    UpdateMenu(qobject_cast<QMenu*>(action->parent()));
    return false;
  }
  ExecuteCommand(id);
  for (QMenu* menu : menus_) UpdateMenu(menu);
  return true;
}

// Choosing the current size changes nothing, and Modified stays as it was. From 896 KB up the
// expansion ROMs are switched off, matching the ExpRoms command, which caps RAM at 640 KB; from
// 6016 KB the configuration is also normalized.
void CMainFrame::SetRam(uint32_t size) {
  if (config_.Ram == size) return;
  config_.Ram = size;
  config_.Modified = true;
  if (size >= 896) config_.ExpRomsEnabled = false;
  if (size >= 6016) config_.Normalize();
}

void CMainFrame::SetMonitorType(int type) {
  if (type == settings_.monochrome) return;
  settings_.monochrome = type;
  ql_->SetMonitorType(static_cast<MonitorType>(type));
  if (Running()) RequestFullRedraw();
}

// RAM, zoom and monitor commands are recognized first by their helpers: a non-zero size, a
// non-negative extra width or a non-negative monitor type. Every other id goes through the switch,
// and only these refresh the status bar afterwards.
void CMainFrame::ExecuteCommand(CommandId id) {
  if (const uint32_t size = RamSizeOf(id); size != 0) {
    SetRam(size);
    return;
  }
  if (const int extra = ExtraWidthOf(id); extra >= 0) {
    SetZoom(extra);
    return;
  }
  if (const int monitor = MonitorTypeOf(id); monitor >= 0) {
    SetMonitorType(monitor);
    return;
  }
  switch (id) {
    case CommandId::DefaultConfiguration: NewDocument(); break;
    case CommandId::OpenConfiguration: OpenConfigurationDialog(); break;
    case CommandId::SaveConfiguration:
      // A package is never overwritten by its settings: they are saved as a new file.
      if (documentPath_.empty() || DocumentKindOf(documentPath_) == DocumentKind::Package) {
        SaveConfigurationAs();
      } else {
        SaveDocument(documentPath_);
      }
      break;
    case CommandId::SaveConfigurationAs: SaveConfigurationAs(); break;
    case CommandId::Print:
    case CommandId::PrintPreview:
    case CommandId::PageSetup: RunPrintCommand(id); break;
    case CommandId::PrinterEmulation: OpenPrinterDialog(); break;
    case CommandId::QlConfiguration: OpenConfigurationSheet(); break;
    case CommandId::DefaultDirectories: OpenDirectoryDialog(); break;
    case CommandId::InstallRomFromFloppy: InstallRomFromFloppy(); break;
    case CommandId::Troubleshooting: OpenTroubleshootingPage(); break;
    case CommandId::Exit: close(); break;
    case CommandId::Start: StartEmulation(); break;
    case CommandId::Stop: StopEmulation(); break;
    case CommandId::Pause: TogglePause(); break;
    case CommandId::SaveState: SaveStateAs(); break;
    case CommandId::LoadState: LoadStateFrom(); break;
    // The new state is the opposite of the configuration's; the audio restarts only when sound is
    // switched on during a run.
    case CommandId::Sound: {
      const bool on = !config_.Sound;
      ql_->SetSoundOn(on);
      config_.Modified = true;
      if (on && Running()) audio_->Restart();
      break;
    }
    case CommandId::MicrodriveSound:
      ql_->SetMicrodriveSoundOn(!config_.MdvSound);
      config_.Modified = true;
      break;
    case CommandId::BackRom:
      config_.BackRom.Active = !config_.BackRom.Active;
      config_.Modified = true;
      break;
    case CommandId::ExpRoms:
      config_.ExpRomsEnabled = !config_.ExpRomsEnabled;
      // Expansion ROMs and more than 640 KB of RAM are kept apart: switching the ROMs on with,
      // say, 896 KB reduces RAM to 640 KB.
      if (config_.ExpRomsEnabled && config_.Ram > 640) config_.Ram = 640;
      config_.Modified = true;
      break;
    case CommandId::SpeedFull:
    case CommandId::SpeedQl:
    case CommandId::SpeedGoldCard: {
      // The menu speeds map to 0, 1 and 2. Automatic speed is switched off before the fixed speed
      // is set.
      const uint32_t speed = id == CommandId::SpeedFull ? 0 : id == CommandId::SpeedQl ? 1 : 2;
      config_.SpeedAuto = false;
      ql_->SetAutomaticSpeed(false);
      config_.SetSpeed(speed);
      break;
    }
    case CommandId::SpeedAuto:
      config_.SpeedAuto = true;
      config_.Modified = true;
      ql_->SetAutomaticSpeed(true);
      break;
    case CommandId::MagnificationFilter:
      // The magnification setting belongs to the user's settings rather than the configuration, so
      // it is written to the store at once.
      settings_.upscaling = settings_.upscaling ? 0 : 1;
      store_.WriteInt("Window", "Upscaling", settings_.upscaling);
      ql_->SetMagnification(settings_.upscaling != 0);
      RequestFullRedraw();
      break;
    case CommandId::StatusBar:
      statusBarWanted_ = !statusBarWanted_;
      // In full screen only the wish is recorded, and the bar is left as full screen has it.
      if (!fullScreen_) statusBar()->setVisible(statusBarWanted_);
      break;
    case CommandId::ReadManual:
      QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(ManualPath())));
      break;
    case CommandId::CheckForUpdates: CheckForUpdates(); break;
    case CommandId::About: ShowAbout(); break;
    default: break;
  }
  UpdateStatusBar();
}

// Builds a context for one slot: which host floppy drive it is bound to, whether it holds anything
// (a mount or a floppy binding), and how many slots use drive A and drive B. Slots outside
// 0..kDriveSlotCount-1 enable nothing.
bool CMainFrame::SlotCommandEnabled(int command, int slot) {
  if (slot < 0 || slot >= kDriveSlotCount) return false;
  MenuContext context = Context();
  context.slotFloppy = ql_->NativeFloppy(slot);
  context.slotOccupied = ql_->SlotOccupied(slot) || context.slotFloppy >= 0;
  for (int other = 0; other < kDriveSlotCount; ++other) {
    const int floppy = ql_->NativeFloppy(other);
    if (floppy == 0) ++context.floppyAUsers;
    if (floppy == 1) ++context.floppyBUsers;
  }
  return EvaluateCommand(static_cast<CommandId>(command), context).enabled;
}

// Shift is read when the command is chosen; the command itself runs later, from the event loop.
void CMainFrame::ChooseSlotCommand(int command, int slot, Qt::KeyboardModifiers modifiers) {
  const bool shift = modifiers.testFlag(Qt::ShiftModifier);
  // Run from the event loop once the menu has closed.
  QTimer::singleShot(0, this, [this, command, slot, shift] { RunSlotCommand(command, slot, shift); });
}

// Runs a slot-pane command, retrying every 20 ms while busy_ is set. A cancelled dialog either
// returns at once or yields kErrUserCancelled, which is not reported; any other non-zero result
// is. Each command that gets past its dialogs ends with all QL keys released and the pane redrawn.
void CMainFrame::RunSlotCommand(int command, int slot, bool shift) {
  if (busy_) {
    // Chosen while a slice waits in a message box: the drives change only between slices.
    QTimer::singleShot(20, this, [this, command, slot, shift] { RunSlotCommand(command, slot, shift); });
    return;
  }
  // The rule is asked again: the slot may have changed while the menu was open.
  if (!SlotCommandEnabled(command, slot)) return;
  int32_t result = 0;
  switch (static_cast<SlotCommand>(command)) {
    case SlotCommand::Empty:
      // Shift releases the host floppy drive as well; otherwise a drive goes first and the
      // binding only when no drive is left to empty.
      if (shift) ql_->BindHostFloppy(slot, -1);
      // Example: a slot that holds an image and is bound to drive B loses the image without Shift
      // and both with Shift; an empty slot bound to drive A loses the binding either way.
      if (ql_->SlotOccupied(slot)) {
        ql_->UnmountSlot(slot);
      } else {
        ql_->BindHostFloppy(slot, -1);
      }
      config_.Modified = true;
      break;
    case SlotCommand::AttachDirectory: {
      QFileDialog dialog(this, "Select QL file system base directory", AttachStartFolder());
      dialog.setFileMode(QFileDialog::Directory);
      dialog.setOption(QFileDialog::ShowDirsOnly, true);
      if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;  // cancelled
      const QString folder = dialog.selectedFiles().first();
      lastAttachFolder_ = folder;
      // Modified is set only when the mount works; MountHostFolder reports only success or
      // failure, so there is no error code to report.
      if (ql_->MountHostFolder(slot, folder.toStdString())) config_.Modified = true;
      break;
    }
    case SlotCommand::FloppyA:
    case SlotCommand::FloppyB:
      // FloppyA binds host drive 0 and FloppyB drive 1. The configuration is marked modified even
      // when the mount fails.
      result = ql_->MountHostFloppy(slot, static_cast<SlotCommand>(command) == SlotCommand::FloppyA ? 0 : 1);
      config_.Modified = true;
      break;
    case SlotCommand::FloppyImage: result = MountFloppyImageChosen(slot); break;
    case SlotCommand::CreateFloppyImage: result = CreateFloppyImageChosen(slot); break;
    case SlotCommand::MdvImage: result = MountMdvImageChosen(slot); break;
    case SlotCommand::CreateMdvImage: result = CreateMdvImageChosen(slot); break;
    case SlotCommand::CreateMdvRaw: result = CreateRawTapeChosen(slot); break;
    case SlotCommand::QxlFile: result = MountQxlFileChosen(slot); break;
    case SlotCommand::CreateQxlFile: result = CreateQxlFileChosen(slot); break;
    case SlotCommand::Archive: result = MountArchiveChosen(slot); break;
    default:
      return;
  }
  // Keys held when a dialog of the command opened are not held any more.
  ql_->ReleaseAllKeys();
  slotPane_->RedrawAll();
  if (result != 0 && result != kErrUserCancelled) ReportError(result);
}

// Each of these mount and create helpers returns kErrUserCancelled when a dialog is cancelled and
// the machine's result otherwise, and marks the configuration modified only on 0.
int32_t CMainFrame::MountFloppyImageChosen(int slot) {
  const QString path = ChooseExistingImage("Floppy Image", kFloppyImageFilter);
  if (path.isEmpty()) return kErrUserCancelled;
  const int32_t result = ql_->MountFloppyImage(slot, path.toStdString());
  if (result == 0) config_.Modified = true;
  return result;
}

int32_t CMainFrame::CreateFloppyImageChosen(int slot) {
  QFileDialog dialog(this, "Create Floppy Image", ImageStartFolder(), kNewFloppyImageFilter);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix("img");
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return kErrUserCancelled;
  const QString path = dialog.selectedFiles().first();
  // The chosen folder is remembered for the next image dialog, even when the format dialog that
  // follows is cancelled.
  lastImageFolder_ = QFileInfo(path).absolutePath();
  CFlpImgFormatDialog format(QString::fromStdString(DiskNameForImage(path.toStdString())), this);
  if (format.exec() != QDialog::Accepted) return kErrUserCancelled;
  // The disk name is QL text: one byte per character.
  const int32_t result = ql_->CreateFloppyImage(slot, path.toStdString(), format.HighDensity(),
                                                format.DiskName().toLatin1().toStdString());
  if (result == 0) config_.Modified = true;
  return result;
}

int32_t CMainFrame::CreateRawTapeChosen(int slot) {
  QFileDialog dialog(this, "Create MDVRAW Blank Tape", ImageStartFolder(), kNewRawTapeFilter);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix("mdvraw");
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return kErrUserCancelled;
  const QString path = dialog.selectedFiles().first();
  lastImageFolder_ = QFileInfo(path).absolutePath();
  CMdvRawOptions options(this);
  if (options.exec() != QDialog::Accepted) return kErrUserCancelled;
  // The options dialog gives the blank tape's length in seconds.
  const int32_t result = ql_->CreateRawTape(slot, path.toStdString(), options.Seconds());
  if (result == 0) config_.Modified = true;
  return result;
}

int32_t CMainFrame::MountMdvImageChosen(int slot) {
  const QString path = ChooseExistingImage("MDV Image", kMdvImageFilter);
  if (path.isEmpty()) return kErrUserCancelled;
  const int32_t result = ql_->MountMdvImage(slot, path.toStdString());
  if (result == 0) config_.Modified = true;
  return result;
}

int32_t CMainFrame::CreateMdvImageChosen(int slot) {
  QFileDialog dialog(this, "Create MDV Image", ImageStartFolder(), kNewMdvImageFilter);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix("mdv");
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return kErrUserCancelled;
  const QString path = dialog.selectedFiles().first();
  lastImageFolder_ = QFileInfo(path).absolutePath();
  // The same proposal as for a floppy disk: the file's name without extension, 10 characters.
  CMdvImageFormatDlg format(QString::fromStdString(DiskNameForImage(path.toStdString())), this);
  if (format.exec() != QDialog::Accepted) return kErrUserCancelled;
  // The cartridge name is QL text: one byte per character.
  const int32_t result = ql_->CreateMdvImage(slot, path.toStdString(), format.CartridgeName().toLatin1().toStdString(),
                                             format.Sectors());
  if (result == 0) config_.Modified = true;
  return result;
}

// A file for the slot chosen in an open dialog (the images folder first); empty when cancelled.
QString CMainFrame::ChooseExistingImage(const QString& caption, const char* filter) {
  QFileDialog dialog(this, caption, ImageStartFolder(), filter);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  const QString path = dialog.selectedFiles().first();
  lastImageFolder_ = QFileInfo(path).absolutePath();
  return path;
}

int32_t CMainFrame::MountQxlFileChosen(int slot) {
  const QString path = ChooseExistingImage("QXL Hard Disk File", kQxlFileFilter);
  if (path.isEmpty()) return kErrUserCancelled;
  const int32_t result = ql_->MountQxlFile(slot, path.toStdString());
  if (result == 0) config_.Modified = true;
  return result;
}

int32_t CMainFrame::CreateQxlFileChosen(int slot) {
  QFileDialog dialog(this, "Create QXL Hard Disk File", ImageStartFolder(), kNewQxlFileFilter);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix("win");
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return kErrUserCancelled;
  const QString path = dialog.selectedFiles().first();
  lastImageFolder_ = QFileInfo(path).absolutePath();
  // The proposed name is the file's name without its last extension.
  CQxlImageFormatDlg format(QFileInfo(path).completeBaseName(), this);
  if (format.exec() != QDialog::Accepted) return kErrUserCancelled;
  // The name is QL text: one byte per character.
  const int32_t result = ql_->CreateQxlFile(slot, path.toStdString(), format.CartridgeName().toLatin1().toStdString(),
                                            format.Megabytes());
  if (result == 0) config_.Modified = true;
  return result;
}

// An archive into the slot; one that carries its own settings becomes the document, so that
// its settings make the machine (a package is opened as the document, into slot 1).
int32_t CMainFrame::MountArchiveChosen(int slot) {
  const QString path = ChooseExistingImage("ZIP/QLPAK Archive", kArchiveFilter);
  if (path.isEmpty()) return kErrUserCancelled;
  std::string settings;
  const int32_t result = ql_->OpenPackage(slot, path.toStdString(), settings);
  // A mount failure is returned before anything else changes. When the archive brings settings,
  // the run stops, the settings load with the archive's absolute path, and that path becomes the
  // document, so the ROM folders and the title follow it.
  if (result != 0) return result;
  config_.Modified = true;
  if (!settings.empty()) {
    const std::string absolute = std::filesystem::absolute(path.toStdString()).string();
    StopEmulation();
    config_.LoadPackageSettings(settings, absolute);
    documentPath_ = absolute;
    ql_->SetRomFolders(RomFolders());
    UpdateTitle();
  }
  return 0;
}

// The images folder from the settings wins when it is in use and not empty; otherwise the last
// folder picked this session, which is empty at first.
QString CMainFrame::AttachStartFolder() const {
  if (settings_.useImages && !settings_.dirImages.empty()) return QString::fromStdString(settings_.dirImages);
  return lastAttachFolder_;
}

QString CMainFrame::ImageStartFolder() const {
  if (settings_.useImages && !settings_.dirImages.empty()) return QString::fromStdString(settings_.dirImages);
  return lastImageFolder_;
}

// Context tests this file for the Read Manual command, and ReadManual opens it with the desktop's
// viewer.
std::string CMainFrame::ManualPath() const { return options_.programFolder + "/docs/Tarvel.pdf"; }

void CMainFrame::CheckForUpdates() {
  // The update server's host is the per-user "Update" "Host" value, or the build's default.
  const std::string host = store_.ReadString("Update", "Host").value_or("");
  CUpdateCheck check(ProgramUpdateOptions(host), options_.programFolder, InteractiveUpdateHooks(this));
  // A true result from Run closes the window from the event loop, after the check has returned.
  if (check.Run()) QTimer::singleShot(0, this, [this] { close(); });
}

void CMainFrame::ShowAbout() {
  QMessageBox box(QMessageBox::NoIcon, "About Tarvel", QString("Tarvel Version ") + TARVEL_VERSION,
                  QMessageBox::Ok, this);
  box.setTextFormat(Qt::PlainText);
  // While messages are being recorded, the About text goes to the message host as an information
  // box instead of a modal dialog.
  if (options_.recordMessages) {
    messages_.ShowBox(box.text().toStdString(), MessageIcon::Information, MessageButtons::Ok);
    return;
  }
  box.exec();
}

// ---- Sizing ------------------------------------------------------------------------------------

void CMainFrame::ApplyInitialGeometry() {
  bool restored = true;
  extraWidth_ = settings_.extraWidth;
  if (extraWidth_ < 0) {
    extraWidth_ = 0;
    restored = false;
  }
  SetZoom(extraWidth_);
  if (settings_.PlacementStored()) {
    setGeometry(settings_.left.value_or(0), settings_.top.value_or(0), *settings_.width, *settings_.height);
  } else if (!restored) {
    // A first start on a screen with room for a 1024-pixel display opens at 200 %.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      const int frameWidth = 16;
      const int chrome = 120 + 100;  // caption, menu, status bar and the slot pane
      // Worked numbers: the width test needs 1024 + 16 = 1040 pixels, and the height test (1024 ×
      // 27 + 20) / 40 = 691 plus 220, so 911 pixels of available height.
      if (area.width() >= 1024 + frameWidth && area.height() >= (1024 * 27 + 20) / 40 + chrome) SetZoom(512);
    }
  }
}

// Sizes the window so that the view is exactly the display's size, with the slot pane, the menu
// bar and a visible status bar added. Example: an extra width of 512 gives width 1024, display
// height 691 and 200 % in the view; other extra widths keep their width but show 100 %. In full
// screen only extraWidth_ is stored.
void CMainFrame::SetZoom(int extraWidth) {
  extraWidth_ = std::max(extraWidth, 0);
  if (fullScreen_) return;
  // A card mode's display area has the mode's own size; the zoom comes back with the QL's modes.
  const int width = cardArea_.isValid() ? cardArea_.width() : kZoomBase + extraWidth_;
  const int height = DisplayHeightFor(width);
  const QSize client(width, height + slotPane_->height());
  const int chrome = menuBar()->sizeHint().height() + (statusBar()->isHidden() ? 0 : statusBar()->sizeHint().height());
  // The resize is meant for a normal window, so a maximized one is restored first.
  if (isMaximized()) showNormal();
  const int percent = extraWidth_ == 512 ? 200 : extraWidth_ == 1024 ? 300 : 100;
  view_->SetZoom(percent);
  resize(client.width(), client.height() + chrome);
}

// The display height for a width, rounded to the nearest pixel: 512 gives 346 and 1024 gives 691.
// With a card area the card's own proportion is used instead, so an 800×600 area at width 800
// gives 600.
int CMainFrame::DisplayHeightFor(int width) const {
  if (cardArea_.isValid()) return width * cardArea_.height() / cardArea_.width();
  return (width * 27 + 20) / 40;
}

// Only a change of the card area does anything. A type without a card area (width 0) gives an
// invalid size, which brings back the QL's own proportion and zoom. Full screen is left first
// because SetZoom does not resize in full screen.
void CMainFrame::DisplayTypeChanged(int type) {
  const AreaSize area = CardDisplayArea(type);
  const QSize size = area.width > 0 ? QSize(area.width, area.height) : QSize();
  if (size == cardArea_) return;
  LogLine("Display type %d: display area %dx%d", type, size.width(), size.height());
  SetFullScreen(false);
  cardArea_ = size;
  view_->SetCardArea(size);
  SetZoom(extraWidth_);
  ql_->RequestFullConversion();
}

// Only the slot pane's height follows the window. Example: a central widget 1024 wide and 850 high
// leaves 850 − 691 = 159 pixels for the pane, while 1000 high would give 309, which is clamped to
// 221.
void CMainFrame::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (fullScreen_ || centralWidget() == nullptr) return;
  // The display keeps its 40:27 shape at the client width; the slot pane takes what is left,
  // from 114 to 221 pixels.
  const int width = centralWidget()->width();
  const int height = centralWidget()->height();
  const int pane = std::clamp(height - DisplayHeightFor(width), kMinPaneHeight, kMaxPaneHeight);
  if (pane != paneHeight_) {
    paneHeight_ = pane;
    slotPane_->setFixedHeight(pane);
  }
}

// In full screen the geometry saved on entering it is stored instead of the full-screen frame; an
// empty frame leaves the stored placement unchanged.
void CMainFrame::StoreGeometry() {
  settings_.extraWidth = extraWidth_;
  const QRect frame = fullScreen_ ? normalGeometry_ : normalGeometry();
  if (frame.width() > 0 && frame.height() > 0) {
    settings_.left = frame.x();
    settings_.top = frame.y();
    settings_.width = frame.width();
    settings_.height = frame.height();
  }
}

// ---- Full screen, pointer, keys ----------------------------------------------------------------

void CMainFrame::SetFullScreen(bool on) {
  // fullScreen_ is read back from the view afterwards rather than set from on. Leaving full screen
  // asks for a full conversion so the whole picture is drawn again.
  if (on == view_->IsFullScreen()) return;
  if (on) {
    normalGeometry_ = normalGeometry();
    if (const int32_t error = view_->EnterFullScreen()) ReportError(error);
  } else {
    view_->ExitFullScreen();
    ql_->RequestFullConversion();
  }
  fullScreen_ = view_->IsFullScreen();
  view_->update();
}

void CMainFrame::ToggleFullScreen() { SetFullScreen(!fullScreen_); }

bool CMainFrame::IsPointerHiddenByEmulation() { return view_->HostCursorHidden(); }

void CMainFrame::ShowPointer() { view_->SetHostCursorHidden(false); }

bool CMainFrame::PrintScreen(QPrinter& printer) { return PrintPicture(printer, view_->Render()); }

// Print, preview and page setup all use the shared printer_. The preview renders the picture once
// before the dialog, so each repaint of the preview prints that same picture; the lambda holds it
// by reference, and exec returns before the picture goes out of scope.
void CMainFrame::RunPrintCommand(CommandId id) {
  if (id == CommandId::PageSetup) {
    QPageSetupDialog(printer_.get(), this).exec();
  } else if (id == CommandId::PrintPreview) {
    const QImage picture = view_->Render();
    QPrintPreviewDialog preview(printer_.get(), this);
    connect(&preview, &QPrintPreviewDialog::paintRequested, this,
            [&picture](QPrinter* printer) { PrintPicture(*printer, picture); });
    preview.exec();
  } else {
    QPrintDialog dialog(printer_.get(), this);
    if (dialog.exec() == QDialog::Accepted && !PrintScreen(*printer_)) LogLine("Print: the printer could not be started");
  }
}

// "Printer emulation": on OK the three values are stored and the printer uses them.
void CMainFrame::OpenPrinterDialog() {
  CPrinterDialog dialog(settings_.printMethod, settings_.international, settings_.fitToPrintable, &ql_->Printer(),
                        this);
  if (dialog.exec() == QDialog::Accepted) {
    settings_.printMethod = dialog.Method();
    settings_.international = dialog.International();
    settings_.fitToPrintable = dialog.FitToPrintable();
    store_.WriteInt("PrinterEmulation", "Method", settings_.printMethod);
    store_.WriteInt("PrinterEmulation", "International", settings_.international);
    store_.WriteInt("PrinterEmulation", "FitToPrintable", settings_.fitToPrintable);
    ql_->Printer().ApplySettings(settings_.printMethod, settings_.international);
  }
  // All QL keys are released after the dialog, whether it was accepted or not.
  ql_->ReleaseAllKeys();
}

// On OK the sheet's values go into the configuration, which is then normalized. COM port devices
// are user settings, so only the ones that changed are written to the store, which is flushed. OPD
// RAM is erased only when the machine has that component.
void CMainFrame::OpenConfigurationSheet() {
  if (IsPointerHiddenByEmulation()) ShowPointer();
  ConfigSheetContext context;
  context.programFolder = options_.programFolder;
  context.romFolder = settings_.useRom ? QString::fromStdString(settings_.dirRom) : QString();
  context.ports = settings_.ports;
  context.deviceRoot = options_.deviceRoot;
  CConfigDialog sheet(config_, context, this);
  if (sheet.exec() == QDialog::Accepted) {
    sheet.Store(config_);
    config_.Modified = true;
    config_.Normalize();
    // Which host device each COM port is belongs to the user, not to the configuration.
    const HostPortDevices ports = sheet.Ports();
    for (int i = 0; i < 4; ++i) {
      if (ports.com[i] != settings_.ports.com[i]) store_.WriteString("Ports", "COM" + std::to_string(i + 1), ports.com[i]);
    }
    store_.Flush();
    settings_.ports = ports;
    ql_->SetHostPortDevices(settings_.ports);
    if (sheet.EraseOpdRam()) {
      if (COpdComponent* opd = machine_->Machine().Opd()) opd->RequestErase();
    }
  }
  ql_->ReleaseAllKeys();
}

// The directory values are written to the store, through StoreDirectories, only on OK.
void CMainFrame::OpenDirectoryDialog() {
  CDirectorySelectionDlg dialog(settings_.Directories(), this);
  if (dialog.exec() == QDialog::Accepted) settings_.StoreDirectories(dialog.Values(), store_);
  ql_->ReleaseAllKeys();
}

// The first slot bound to a host floppy drive is used; without one, the user is told how to bind
// one. The ROM goes to the ROM folder from the settings, or to "QL ROMs" in the program folder
// when none is set, and the machine reports the name it was installed as.
void CMainFrame::InstallRomFromFloppy() {
  int slot = -1;
  for (int i = 0; i < kDriveSlotCount && slot < 0; ++i) {
    if (ql_->NativeFloppy(i) >= 0) slot = i;
  }
  if (slot < 0) {
    ShowModalMessage("Insert a QDOS floppy disk in the disk drive, select the drive by clicking on the microdrive "
                     "slot and choosing A: or B:, then issue again this menu command.",
                     MessageIcon::Warning);
    return;
  }
  if (IsPointerHiddenByEmulation()) ShowPointer();
  const std::string folder = settings_.dirRom.empty() ? options_.programFolder + "/QL ROMs" : settings_.dirRom;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  std::string installed;
  const int32_t result = ql_->InstallRomFromDisk(slot, folder, installed);
  QApplication::restoreOverrideCursor();
  if (result != 0) {
    ReportError(result);
    return;
  }
  LogLine("ROM image installed as %s", installed.c_str());
  ShowInfo("ROM image successfully installed.");
}

void CMainFrame::OpenTroubleshootingPage() {
  // The page lives on the update server: the "Update" "Host" setting or the build's default.
  const std::string host = store_.ReadString("Update", "Host").value_or("");
  const QUrl url = CUpdateClient(ProgramUpdateOptions(host)).Url("/troubleshooting");
  // An invalid URL or a browser that cannot be launched is logged and shown to the user.
  if (!url.isValid() || !QDesktopServices::openUrl(url)) {
    LogLine("Troubleshooting page: cannot open %s", url.toString().toStdString().c_str());
    ShowModalMessage("The troubleshooting page could not be opened in a web browser.", MessageIcon::Warning);
  }
}

void CMainFrame::SaveScreenshot() { view_->SaveScreenshot(ql_->ScreenMemory()); }

void CMainFrame::ReleaseKeys() { ql_->ReleaseAllKeys(); }

// Returns true when the key is consumed. Releases go to the machine except auto-repeat ones, and a
// release counts as consumed only while the QL runs. F12, Alt+Meta+P, Ctrl+F11 and the quick-state
// keys belong to the emulator, and their auto-repeats are swallowed without repeating the action.
// Other presses reach the machine only while it runs.
bool CMainFrame::HandleKey(QKeyEvent* event, bool down) {
  const HostKey key = HostKeyOf(*event);
  if (key == HostKey::None) return false;
  if (!down) {
    if (event->isAutoRepeat()) return Running();
    ql_->KeyUp(key);
    return Running();
  }
  const Qt::KeyboardModifiers mods = event->modifiers();
  const bool ctrl = mods & Qt::ControlModifier;
  const bool alt = mods & Qt::AltModifier;
  const bool shift = mods & Qt::ShiftModifier;
  // The emulator's own keys.
  if (key == HostKey::F12) {
    if (!event->isAutoRepeat()) ToggleFullScreen();
    return true;
  }
  if (key == HostKey::P && alt && (mods & Qt::MetaModifier) && Running()) {
    if (!event->isAutoRepeat()) TogglePause();
    return true;
  }
  if (key == HostKey::F11 && ctrl && Running()) {
    if (!event->isAutoRepeat()) SaveScreenshot();
    return true;
  }
  // The quick state slots: Shift+F1..F10 save (while the QL runs), Ctrl+F1..F10 load. The QL's
  // own F1 to F5, alone and with ALT, stay the QL's.
  const int function = static_cast<int>(key) - static_cast<int>(HostKey::F1) + 1;
  if (function >= 1 && function <= 10 && shift != ctrl && !alt && (ctrl || Running())) {
    if (!event->isAutoRepeat()) {
      // Every held QL key is released before the state is saved or loaded.
      ReleaseKeys();
      if (shift) {
        SaveStateFile(QuickStatePath(function));
      } else {
        LoadStateFile(QuickStatePath(function));
      }
    }
    return true;
  }
  if (!Running()) return false;
  // Combinations the desktop would otherwise take: CTRL+ALT+SHIFT+TAB and CTRL+ESC reach the QL
  // as keys of their own (not while paused, and never passed on).
  if (key == HostKey::Tab && ctrl && alt && shift) {
    ql_->QueueKey(0x07, 0x13);
    return true;
  }
  if (key == HostKey::Escape && ctrl && !alt && !shift) {
    ql_->QueueKey(0x02, 0x33);
    return true;
  }
  ql_->KeyDown(key, event->isAutoRepeat());
  return true;
}

// Sees events for every object in the application. It keeps extraWidth_ in step with the view's
// width outside full screen and card modes, keeps the lock panes current, and takes the key events
// that belong to this window.
bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  // Example: a view 768 pixels wide gives an extra width of 256, which SetZoom later applies as
  // width 768 at 100 %.
  if (watched == view_ && type == QEvent::Resize && !fullScreen_ && !cardArea_.isValid()) {
    // The display's width is the client width: what it exceeds 512 pixels by is the zoom.
    extraWidth_ = std::max(view_->width() - kZoomBase, 0);
  }
  if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Under Wayland the lock states come from each key event's native modifiers; elsewhere a lock
    // key queues a fresh query to the event loop, which runs after the key has been handled.
    if (QGuiApplication::platformName().startsWith("wayland")) {
      ShowLockKeys(LockKeysFromModifiers(key->nativeModifiers(), locks_));
    } else if (key->key() == Qt::Key_CapsLock || key->key() == Qt::Key_NumLock || key->key() == Qt::Key_ScrollLock) {
      QTimer::singleShot(0, this, &CMainFrame::RefreshLockKeys);
    }
  }
  if (type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride) {
    // Keys typed into this window (not into a dialog or an open menu) belong to the QL.
    auto* widget = qobject_cast<QWidget*>(watched);
    // Events for other windows or for non-widgets, and any event while a popup menu is open, go on
    // as usual.
    if (widget == nullptr || widget->window() != this || QApplication::activePopupWidget() != nullptr)
      return QMainWindow::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (type == QEvent::ShortcutOverride) {
      // While the QL runs, keys are the QL's and never menu shortcuts.
      if (Running() || HostKeyOf(*key) == HostKey::F12) {
        event->accept();
        return true;
      }
      return false;
    }
    // Take the event once, at the widget it was sent to: the filter sees it again for every
    // parent it propagates to.
    QWidget* focus = QApplication::focusWidget();
    // With a focus widget, only the event at that widget is taken; with none, only the event at
    // this window.
    if (focus != nullptr ? watched != focus : watched != this) return false;
    if (HandleKey(key, type == QEvent::KeyPress)) return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

// Handles activation changes. Leaving the window releases all QL keys and leaves full screen,
// unless a message box is open, remembering to come back to it; returning syncs Caps Lock while
// running and enters full screen again when it was left that way. Idle slices are scheduled again
// either way.
void CMainFrame::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() != QEvent::ActivationChange) return;
  const bool active = isActiveWindow();
  ql_->SetApplicationActive(active);
  RefreshLockKeys();
  if (!active) {
    ReleaseKeys();
    if (fullScreen_ && messages_.OpenBoxes() == 0) {
      // Leaving the window leaves full screen; coming back restores it.
      fullScreenBeforeDeactivation_ = true;
      SetFullScreen(false);
    }
  } else {
    if (Running()) ql_->SyncCapsLock();
    if (fullScreenBeforeDeactivation_) {
      fullScreenBeforeDeactivation_ = false;
      SetFullScreen(true);
    }
  }
  ScheduleIdle();
}

// Closing is deferred while busy_ is set. Otherwise closing_ is set, the emulation stops and the
// geometry goes into the settings before the close is accepted.
void CMainFrame::closeEvent(QCloseEvent* event) {
  if (busy_) {
    // Closing from inside a slice (a message box's loop): close once the slice is over.
    event->ignore();
    QTimer::singleShot(0, this, &QWidget::close);
    return;
  }
  closing_ = true;
  StopEmulation();
  StoreGeometry();
  event->accept();
}

}  // namespace tarvel

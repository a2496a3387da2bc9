#pragma once
// The main window: the QL display above the slot pane, the menus with their update rules, the
// status bar, window sizing and zoom, the host keyboard fed to the QL, and the emulation run
// from the event loop on the main thread: a precise 20 ms timer ticks the machine and an idle
// runner spends each tick's budget in slices. Neither is ever entered again from inside a slice
// (a message box shown by the emulation runs its own event loop, where the timers still fire)
// or while a modal dialog is up.
#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/lock_keys.h"
#include "app/menu_rules.h"
#include "app/qt_message_host.h"
#include "app/settings_store.h"
#include "machine/machine_seams.h"

class QAction;
class QLabel;
class QMenu;
class QPrinter;

namespace tarvel {

class CConfig;
class CMdvView;
class CQtPrinterOutput;
class CQlMachine;
class IQlFrontEnd;
class CSdlAudio;
class CSdlJoysticks;
class CTarvelView;
class CXkbLayout;

struct MainFrameOptions {
  std::string programFolder;  // the running program's folder
  bool recordMessages = false;  // message boxes are written to stdout, never shown (tests)
  std::string deviceRoot = "/dev";  // where the host's serial devices are looked for
};

class CMainFrame : public QMainWindow, private IMessageWindow, private IHostSide {
  Q_OBJECT

 public:
  CMainFrame(CConfig& config, AppSettings& settings, ISettingsStore& store, const MainFrameOptions& options);
  ~CMainFrame() override;

  // The machine, for tests that look inside it; the window itself uses only its front-end
  // interface (ql_).
  CQlMachine& Machine() { return *machine_; }
  IQlFrontEnd& Ql() { return *ql_; }
  CConfig& Config() { return config_; }
  CQtMessageHost& Messages() { return messages_; }
  CTarvelView* DisplayView() { return view_; }
  // Where the QL picture is drawn, in the display view's coordinates.
  QRect PictureRect() const;
  CMdvView* SlotPane() { return slotPane_; }

  // Start-up is over: configurations loaded from now on may start the machine.
  void FinishStartUp();

  // The emulation.
  bool Running() const;
  bool Paused() const;
  // Starts a session (a running one is restarted). A missing ROM file is named in a message
  // and no session is tried. Returns 0 or the error.
  int32_t StartEmulation();
  void StopEmulation();
  void TogglePause();
  bool FullScreen() const { return fullScreen_; }
  void ToggleFullScreen();

  // The documents (configurations).
  void NewDocument();
  // A configuration (.tcf), or a QL software package (.qlpak) that goes into slot 1 and
  // brings its own settings.
  bool OpenDocument(const std::string& path);
  bool OpenPackage(const std::string& path);
  bool SaveDocument(const std::string& path);
  const std::string& DocumentPath() const { return documentPath_; }

  // The menus: their state for the current machine, a command run as if chosen (its rule is
  // checked again first; false when the rule refuses it or the command is unknown).
  MenuContext Context() const;
  bool RunCommand(CommandId id);
  // Machine state files, the most recent first.
  const std::vector<std::string>& RecentStates() const { return settings_.recentStates; }
  QAction* Action(CommandId id) const;
  QList<QMenu*> Menus() const;
  // Applies the update rules to every action of a menu (before it is shown).
  void UpdateMenu(QMenu* menu);

  void SetZoom(int extraWidth);
  // The folder "Attach Directory" starts in: the configured QL file system folder when its use
  // is switched on, else the folder chosen last.
  QString AttachStartFolder() const;
  // The folder the floppy and microdrive image dialogs start in: the configured images folder
  // when its use is switched on, else the folder an image was chosen in last.
  QString ImageStartFolder() const;
  // A slot-menu command chosen for slot 0-7 with these keys held (Shift changes "Empty"); it
  // runs from the event loop once the menu has closed.
  void ChooseSlotCommand(int command, int slot, Qt::KeyboardModifiers modifiers);
  int ExtraWidth() const { return extraWidth_; }
  QString StatusText() const;
  // The lock keys the status bar shows.
  LockKeyStates ShownLockKeys() const { return locks_; }

  // File > Print: the QL screen on a printer (or PDF), as large as the page allows. False when
  // the printer could not be started.
  bool PrintScreen(QPrinter& printer);
  // The application's printer settings (File > Page Setup), also offered first when the
  // emulated printer asks for a printer.
  QPrinter& PrinterSettings() { return *printer_; }

  // The audio output opened when the machine was set up.
  bool AudioAvailable() const;

  // The host keys as the QL receives them; true when the event was taken.
  bool HandleKey(QKeyEvent* event, bool down);

  // The main ROM (or the active back ROM) file that is missing, or empty when all are there.
  std::string MissingRomFile() const;
  // The missing ROM chosen in a file dialog (the main ROM, or the back ROM): kept in the
  // configuration, relative to the program folder when inside it. False when cancelled.
  bool ChooseMissingRom(bool mainRom);
  std::vector<std::string> RomFolders() const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // IMessageWindow
  QWidget* MessageParent() override { return this; }
  bool IsFullScreen() override { return fullScreen_; }
  void SetFullScreen(bool on) override;
  bool IsPointerHiddenByEmulation() override;
  void ShowPointer() override;
  void ReleaseKeys() override;

  // IHostSide
  void RepaintView() override;
  void RequestFullRedraw() override;
  void EnterFullScreen() override { SetFullScreen(true); }
  void LeaveFullScreen() override { SetFullScreen(false); }
  void RefreshTitleAndStatus() override;
  void ResetPointerAndKeys() override { ReleaseKeys(); }
  void CaptureJoysticks(int32_t sensitivity) override;
  void ReleaseJoysticks() override;
  std::string ClipboardText() override;

  // A high-resolution card mode came or went: the display area takes the mode's size.
  void DisplayTypeChanged(int type);
  // The display area's height for a width: the QL's 40:27, or a card mode's own shape.
  int DisplayHeightFor(int width) const;
  // QL software asks to attach a host folder to a slot (1-8): the user is asked.
  bool AskMountConsent(int slot, int kind, const std::string& path);

  // The configuration's host (slots, speed, loaded configurations).
  class ConfigHost;
  friend class ConfigHost;
  void ConfigLoaded();
  void SpeedChanged(uint32_t speed);
  void RunSlotCommand(int command, int slot, bool shift);
  // The floppy commands; each answers 0, kErrUserCancelled or the error to report.
  int32_t MountFloppyImageChosen(int slot);
  int32_t CreateFloppyImageChosen(int slot);
  // The microdrive image commands, answering the same way.
  QString ChooseExistingImage(const QString& caption, const char* filter);
  int32_t MountQxlFileChosen(int slot);
  int32_t CreateQxlFileChosen(int slot);
  int32_t MountArchiveChosen(int slot);
  int32_t MountMdvImageChosen(int slot);
  int32_t CreateMdvImageChosen(int slot);
  int32_t CreateRawTapeChosen(int slot);
  bool SlotCommandEnabled(int command, int slot);
  void SaveScreenshot();
  void RunPrintCommand(CommandId id);
  void OpenPrinterDialog();
  // "QL Configuration": the sheet over the configuration (stopped only); OK stores every page,
  // sets Modified and normalises the record; the host serial devices go to the user's settings.
  void OpenConfigurationSheet();
  // "Default Directories": the folders the file dialogs start in, stored on OK.
  void OpenDirectoryDialog();
  // "Install QL ROM from floppy disk": the ROM image on the QDOS disk in the host floppy drive.
  void InstallRomFromFloppy();
  // "Troubleshooting (web)": the troubleshooting page in the user's browser.
  void OpenTroubleshootingPage();

  void BuildMenus();
  QAction* AddCommand(QMenu* menu, CommandId id, const QString& text, bool checkable = false);
  void RebuildRecentFiles();
  void RebuildRecentStates();
  void FillRecentMenu(QMenu* menu, const std::vector<std::string>& files, bool (CMainFrame::*open)(const std::string&));
  QString StateFolder() const;
  // Machine states: the menu's file dialogs, the quick slots (Shift+F1..F10 save, Ctrl+F1..F10
  // load, files "QuickState1.tss".. in the log's folder) and the recent states.
  void SaveStateAs();
  void LoadStateFrom();
  bool SaveStateFile(const std::string& path);
  bool LoadStateFile(const std::string& path);
  std::string QuickStatePath(int slot) const;
  void ExecuteCommand(CommandId id);
  void OpenConfigurationDialog();
  void SaveConfigurationAs();
  void ShowAbout();
  // Help > Check for Updates; the window closes when the updater was started.
  void CheckForUpdates();
  void SetRam(uint32_t size);
  void SetMonitorType(int type);
  void UpdateStatusBar();
  // The CAP, NUM and SCRL panes: asked of the X server, or taken from a key event (Wayland).
  void RefreshLockKeys();
  void ShowLockKeys(const LockKeyStates& states);
  void UpdateTitle();
  void ApplyInitialGeometry();
  void StoreGeometry();
  bool EmulationBlocked() const;
  void OnTick();
  void OnIdle();
  void AfterSlice();
  void ScheduleIdle();
  std::string ManualPath() const;

  CConfig& config_;
  AppSettings& settings_;
  ISettingsStore& store_;
  MainFrameOptions options_;
  CQtMessageHost messages_;
  std::unique_ptr<CXkbLayout> layout_;  // the user's keyboard layout (outlives the machine's keyboard)
  std::unique_ptr<CSdlJoysticks> joysticks_;
  // The printer settings and the emulated printer's output outlive the machine.
  std::unique_ptr<QPrinter> printer_;
  std::unique_ptr<CQtPrinterOutput> printerOutput_;
  std::unique_ptr<CQlMachine> machine_;
  IQlFrontEnd* ql_ = nullptr;  // the machine above, as every front end sees it
  CSdlAudio* audio_ = nullptr;  // the machine's audio output component

  std::unique_ptr<ConfigHost> configHost_;
  CTarvelView* view_ = nullptr;
  CMdvView* slotPane_ = nullptr;
  QLabel* statusLabel_ = nullptr;
  QLabel* capsLabel_ = nullptr;
  QLabel* numLabel_ = nullptr;
  QLabel* scrollLabel_ = nullptr;
  QMenu* fileMenu_ = nullptr;
  QMenu* recentMenu_ = nullptr;
  QMenu* recentStatesMenu_ = nullptr;
  std::map<CommandId, QAction*> actions_;
  QList<QMenu*> menus_;

  QTimer tick_;
  QTimer lockPoll_;  // the lock keys can change in other windows
  LockKeyStates locks_;
  QTimer idle_;
  bool busy_ = false;  // a tick or slice is under way
  bool startUpDone_ = false;
  bool fullScreen_ = false;
  bool fullScreenBeforeDeactivation_ = false;
  bool closing_ = false;
  bool statusBarWanted_ = true;
  int extraWidth_ = 0;
  int paneHeight_ = 120;
  QRect normalGeometry_;  // the frame before full screen
  QSize cardArea_;  // the display area of a high-resolution card mode; empty for the QL's own
  QString lastAttachFolder_;  // the folder "Attach Directory" chose last in this run
  QString lastImageFolder_;  // the folder a disk or cartridge image was chosen in last
  std::string documentPath_;
};

}  // namespace tarvel

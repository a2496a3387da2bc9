// The configuration dialogs as a user without a mouse reaches them: the "QL Configuration"
// sheet and "Default Directories" opened from the QL menu by its keys, every page filled from
// the configuration, a bad value refused with its message while the dialog stays open, OK
// changing exactly the fields the pages show (the configuration is saved and compared line by
// line), Cancel changing nothing; the ROM file chooser's relative paths; the serial page's host
// devices; every File, QL and Help command against its rule stopped, running and paused.
// Each dialog is grabbed into the build folder (dialog-screenshots/) for review.
//
// The cases run on Qt's offscreen platform, and once more under a virtual X server (xcb), as
// ConfigDialogsUnderXvfb.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "app/config_pages.h"
#include "app/config_sheet.h"
#include "app/directory_dialog.h"
#include "app/floppy_image_dialog.h"
#include "app/main_window.h"
#include "app/mdv_raw_dialog.h"
#include "app/medium_format_dialog.h"
#include "app/printer_dialog.h"
#include "common/file_contents.h"
#include "common/shared_material.h"
#include "config/config.h"
#include "machine/machine.h"
#include "machine/machine_flags.h"
#include "machine/opd_component.h"
#include "machine/ql_machine.h"
#include "event_loop_helpers.h"
#include "qt_test_app.h"
#include "window_test_base.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using test::AnswerWhenShown;
using test::ChooseFile;

// Where the dialogs' pictures go for review.
fs::path ScreenshotFolder() {
  const char* build = std::getenv("TARVEL_BUILD_DIR");
  const fs::path folder = fs::path(build ? build : TARVEL_BINARY_DIR) / "dialog-screenshots";
  fs::create_directories(folder);
  return folder;
}

void SaveScreenshot(QWidget* widget, const std::string& name) {
  const QString platform = QGuiApplication::platformName();
  const fs::path path = ScreenshotFolder() / (name + "-" + platform.toStdString() + ".png");
  EXPECT_TRUE(widget->grab().save(QString::fromStdString(path.string()), "PNG")) << path;
}

// "Keyword=Value" lines of a written configuration.
std::map<std::string, std::string> Lines(const std::string& text) {
  std::map<std::string, std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t equals = line.find('=');
    if (equals != std::string::npos) lines[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return lines;
}

// The lines that differ between two written configurations, as "Keyword=Value" of the second
// (or "Keyword" alone when the second has no such line).
std::vector<std::string> ChangedLines(const std::string& before, const std::string& after) {
  const auto a = Lines(before);
  const auto b = Lines(after);
  std::vector<std::string> changed;
  for (const auto& [key, value] : b) {
    const auto it = a.find(key);
    if (it == a.end() || it->second != value) changed.push_back(key + "=" + value);
  }
  for (const auto& [key, value] : a) {
    if (!b.count(key)) changed.push_back(key);
  }
  std::sort(changed.begin(), changed.end());
  return changed;
}

class ConfigDialogs : public test::WindowTestBase {
 protected:
  void TearDown() override {
    WindowTestBase::TearDown();
    MachineFlags.AcceleratedGraphicsActive = false;
  }

  CMainFrame& Frame() {
    if (!frame_) {
      MainFrameOptions options;
      options.programFolder = root_ + "/program";
      options.recordMessages = true;
      options.deviceRoot = root_ + "/dev";
      fs::create_directories(options.programFolder);
      MakeFrame(options);
      // The machine's one-time set-up, as at program start.
      EXPECT_EQ(frame_->Ql().SetUp(), 0);
      frame_->show();
      frame_->activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(frame_.get()));
    }
    return *frame_;
  }

  static bool PumpUntil(const std::function<bool()>& done, int milliseconds = 30000) {
    return test::PumpUntil(done, milliseconds);
  }

  // Chooses a command of the QL menu as a keyboard user does: Alt+Q opens the menu, the
  // command's underlined letter chooses it. Returns when the command (and its dialog) is over.
  void ChooseFromQlMenu(Qt::Key letter) {
    // The window a dialog closed over is the active one again.
    Frame().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Frame()));
    QTest::keyClick(&Frame(), Qt::Key_Q, Qt::AltModifier);
    ASSERT_TRUE(PumpUntil([] { return QApplication::activePopupWidget() != nullptr; }, 5000)) << "no QL menu";
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title().toStdString(), "&QL");
    QTest::keyClick(menu, letter);
    PumpUntil([] { return QApplication::activePopupWidget() == nullptr; }, 5000);
  }

  // The configuration as written to a file.
  std::string Written() {
    const std::string path = root_ + "/written.tcf";
    EXPECT_EQ(config_.WriteConfigFile(path), 0);
    return test::ReadText(path);
  }

  void LoadConfiguration(const std::string& text) {
    const std::string path = root_ + "/machine.tcf";
    std::ofstream(path) << text;
    ASSERT_TRUE(Frame().OpenDocument(path));
  }

  std::vector<std::string> Messages() { return Frame().Messages().Recorded(); }

};

constexpr const char* kMachine =
    "Machine=QL\r\nRam=1920K\r\nMainRom=roms/main_rom\r\nBackRom=roms/tk2_rom\r\nBackRomActive=Yes\r\n"
    "ExpRom=roms/exp_rom\r\nExpRomActive=No\r\nUseFloppyName=Yes\r\nFloppyName=FLP\r\nHardDiskName=WIN\r\n"
    "RamDiskName=RAM\r\nParPortName=PRT\r\nTCP=On\r\nSubdirs=Off\r\nSpeed=GoldCard\r\nSound=Off\r\n"
    "FastStartup=No\r\nFirstKey=F1\r\nDisplayMode=1024x768\r\nAcceleratedGraphics=Yes\r\n"
    "Joystick1=Default\r\nJoystickSensitivity=70\r\nVideoCard=Q60\r\nExpansion1=QSound\r\n"
    "SER1=COM2\r\nSER2=Printer\r\nSER3=None\r\nSER4=COM4\r\nOPD_PackRom1=opd/pack1\r\n";

// The sheet shows the loaded configuration on every page; one change per page and OK change
// exactly those fields (and what the rules derive from them), set Modified and keep the host
// port of a SER channel switched to "None".
TEST_F(ConfigDialogs, SheetOpensByKeyboardShowsEveryPageAndOkChangesOnlyItsFields) {
  LoadConfiguration(kMachine);
  const std::string before = Written();
  config_.Modified = false;
  bool shown = false;
  AnswerWhenShown<CConfigDialog>(&Frame(), [&](CConfigDialog* sheet) {
    shown = true;
    EXPECT_EQ(sheet->windowTitle().toStdString(), "QL Configuration");
    const QStringList captions = {"ROMs",          "Expansion", "Devices", "Joystick",   "Serial ports",
                                  "Compatibility", "Start-up",  "OPD",     "OPD Rompack"};
    ASSERT_EQ(sheet->Tabs()->count(), captions.size());
    for (int i = 0; i < captions.size(); ++i) EXPECT_EQ(sheet->Tabs()->tabText(i), captions[i]);
    // Nothing but OK and Cancel.
    for (QPushButton* button : sheet->findChildren<QPushButton*>()) {
      EXPECT_NE(button->text().remove('&').toStdString(), "Apply");
    }

    auto* roms = static_cast<CConfigRom*>(sheet->Page("ROMs"));
    EXPECT_EQ(roms->Main().edit->text().toStdString(), "roms/main_rom");
    EXPECT_EQ(roms->Back().edit->text().toStdString(), "roms/tk2_rom");
    EXPECT_TRUE(roms->Back().active->isChecked());
    EXPECT_EQ(roms->Expansion(0).edit->text().toStdString(), "roms/exp_rom");
    EXPECT_FALSE(roms->Expansion(0).active->isChecked());
    roms->Expansion(0).active->setChecked(true);  // takes the memory above 640 KB

    auto* expansion = static_cast<CConfigExpansion*>(sheet->Page("Expansion"));
    EXPECT_EQ(expansion->VideoCard()->currentText().toStdString(), "Q60");
    EXPECT_EQ(expansion->SideSlot()->currentText().toStdString(), "QSound");
    expansion->VideoCard()->setCurrentIndex(1);  // Aurora

    auto* devices = static_cast<CConfigDevice*>(sheet->Page("Devices"));
    EXPECT_EQ(devices->FloppyName()->text().toStdString(), "FLP");
    EXPECT_TRUE(devices->UseFloppyName()->isChecked());
    EXPECT_TRUE(devices->Tcp()->isChecked());
    devices->FloppyName()->clear();  // switches the alias off

    auto* joystick = static_cast<CConfigJoystick*>(sheet->Page("Joystick"));
    EXPECT_EQ(joystick->Port()->currentText().toStdString(), "CTL1");
    EXPECT_EQ(joystick->Sensitivity()->value(), 70);
    joystick->Port()->setCurrentIndex(0);  // Disabled, with the box checked
    joystick->Invert()->setChecked(true);

    auto* serial = static_cast<CConfigSerial*>(sheet->Page("Serial ports"));
    EXPECT_TRUE(serial->Choice(0, 1)->isChecked());  // SER1 on COM2
    EXPECT_TRUE(serial->Choice(1, 4)->isChecked());  // SER2 on the printer
    EXPECT_TRUE(serial->Choice(2, 5)->isChecked());  // SER3 none
    EXPECT_TRUE(serial->Choice(3, 3)->isChecked());  // SER4 on COM4
    serial->Choice(0, 5)->setChecked(true);

    auto* compatibility = static_cast<CConfigCompatibility*>(sheet->Page("Compatibility"));
    EXPECT_TRUE(compatibility->Accelerated()->isChecked());
    compatibility->Accelerated()->setChecked(false);

    auto* startup = static_cast<CConfigStartup*>(sheet->Page("Start-up"));
    EXPECT_TRUE(startup->FirstKey(1)->isChecked());
    EXPECT_TRUE(startup->DisplayMode(2)->isChecked());
    EXPECT_FALSE(startup->DisplayMode(1)->isEnabled());  // "Fast screen" is not offered
    EXPECT_FALSE(startup->AutoStart()->isChecked());
    startup->FirstKey(2)->setChecked(true);

    auto* opd = static_cast<CConfigOpd*>(sheet->Page("OPD"));
    EXPECT_FALSE(opd->Enable()->isChecked());
    opd->Rom(0).edit->setText("opd/main1");
    opd->Erase()->setChecked(true);

    auto* rompack = static_cast<CConfigOpdRompack*>(sheet->Page("OPD Rompack"));
    EXPECT_EQ(rompack->Pack(0).edit->text().toStdString(), "opd/pack1");
    rompack->Capsule(0).edit->setText("opd/capsule1");
    rompack->Capsule(0).active->setChecked(true);

    // Every page as it is now, then OK by the keyboard (Enter takes the default button).
    for (int i = 0; i < sheet->Tabs()->count(); ++i) {
      QTest::keyClick(sheet->Tabs()->currentWidget(), Qt::Key_Tab, Qt::ControlModifier);
      SaveScreenshot(sheet, "config-sheet-" + std::to_string((i + 1) % sheet->Tabs()->count() + 1));
    }
    EXPECT_EQ(sheet->Tabs()->currentIndex(), 0) << "Ctrl+Tab went round every page";
    QTest::keyClick(roms->Main().edit, Qt::Key_Return);
  });
  ChooseFromQlMenu(Qt::Key_C);
  ASSERT_TRUE(shown);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(Messages().empty());
  EXPECT_TRUE(config_.Modified);
  EXPECT_FALSE(MachineFlags.AcceleratedGraphicsActive);
  EXPECT_EQ(config_.SerPort[0], 1u) << "SER1 keeps COM2 for a later switch back";
  ASSERT_NE(Frame().Machine().Machine().Opd(), nullptr);
  EXPECT_TRUE(Frame().Machine().Machine().Opd()->EraseRequested());

  const std::vector<std::string> expected = {
      "AcceleratedGraphics=No",  "ExpRomActive=Yes", "FirstKey=F2",          "FloppyName=",
      "InvertJoystick1=Yes",     "InvertJoystick2=Yes", "Joystick1=None",    "OPD_CapsuleRom1=opd/capsule1",
      "OPD_CapsuleRomActive1=Yes", "OPD_MainRom1=opd/main1", "Ram=640K",     "SER1=None",
      "UseFloppyName=No",        "VideoCard=Aurora",
  };
  EXPECT_EQ(ChangedLines(before, Written()), expected);
}

// A value outside its limits keeps the sheet open on its page with the field selected and its
// message shown; Cancel (Escape) then leaves the configuration, Modified included, as it was.
TEST_F(ConfigDialogs, SheetRefusesBadValuesAndCancelChangesNothing) {
  LoadConfiguration(kMachine);
  config_.Modified = false;
  const std::string before = Written();
  struct Bad {
    const char* page;
    std::function<QLineEdit*(CConfigDialog*)> field;
    QString value;
    const char* message;
  };
  const std::vector<Bad> cases = {
      {"Devices", [](CConfigDialog* s) { return static_cast<CConfigDevice*>(s->Page("Devices"))->RamDiskName(); },
       "RAMDISKXYZ", "Ram disk name: please enter no more than 9 characters."},
      {"ROMs", [](CConfigDialog* s) { return static_cast<CConfigRom*>(s->Page("ROMs"))->Main().edit; },
       QString(260, 'r'), "Main ROM: please enter no more than 259 characters."},
      {"OPD Rompack",
       [](CConfigDialog* s) { return static_cast<CConfigOpdRompack*>(s->Page("OPD Rompack"))->Capsule(3).edit; },
       QString(300, 'c'), "OPD ROM capsule 4: please enter no more than 259 characters."},
      {"Serial ports",
       [](CConfigDialog* s) { return static_cast<CConfigSerial*>(s->Page("Serial ports"))->Device(1)->lineEdit(); },
       "ttyUSB0", "COM2: please enter the full path of a host device (for example /dev/ttyUSB0)."},
  };
  for (const Bad& bad : cases) {
    SCOPED_TRACE(bad.page);
    const size_t messagesBefore = Messages().size();
    bool refused = false;
    AnswerWhenShown<CConfigDialog>(&Frame(), [&](CConfigDialog* sheet) {
      QLineEdit* field = bad.field(sheet);
      const QString good = field->text();
      field->setText(bad.value);
      QTest::keyClick(sheet->Tabs(), Qt::Key_Return);
      refused = sheet->isVisible();
      EXPECT_EQ(sheet->Tabs()->tabText(sheet->Tabs()->currentIndex()).toStdString(), bad.page);
      // The field has the sheet's focus (the sheet's window need not be the active one here).
      EXPECT_TRUE(sheet->focusWidget() == field || sheet->focusWidget() == field->parentWidget());
      EXPECT_EQ(field->selectedText(), bad.value);
      SaveScreenshot(sheet, "config-sheet-refused-" + QString(bad.page).replace(' ', '-').toStdString());
      // A good value passes that check; Escape then leaves without storing anything.
      field->setText(good);
      QTest::keyClick(sheet->Tabs(), Qt::Key_Escape);
    });
    ChooseFromQlMenu(Qt::Key_C);
    EXPECT_TRUE(refused);
    ASSERT_EQ(Messages().size(), messagesBefore + 1);
    EXPECT_EQ(Messages().back(), bad.message);
  }
  EXPECT_FALSE(config_.Modified);
  EXPECT_EQ(Written(), before);
}

// The "Select..." buttons: the chooser starts in the ROM folder, a file inside the program's
// folder is stored relative to it, a file in a folder that only begins with the program
// folder's name keeps its full path, and choosing an expansion ROM checks its "Active" box.
TEST_F(ConfigDialogs, RomChooserStoresProgramFolderPathsRelative) {
  const std::string program = root_ + "/program";
  fs::create_directories(program + "/QL ROMs");
  fs::create_directories(program + "2");
  std::ofstream(program + "/QL ROMs/minerva_rom") << "rom";
  std::ofstream(program + "2/other_rom") << "rom";
  settings_.useRom = true;
  settings_.dirRom = program + "/QL ROMs";
  Frame();
  std::string startFolder, title;
  bool activeAfter = false;
  AnswerWhenShown<CConfigDialog>(&Frame(), [&](CConfigDialog* sheet) {
    auto* roms = static_cast<CConfigRom*>(sheet->Page("ROMs"));
    AnswerWhenShown<QFileDialog>(sheet, [&](QFileDialog* chooser) {
      startFolder = chooser->directory().absolutePath().toStdString();
      title = chooser->windowTitle().toStdString();
      ChooseFile(chooser, QString::fromStdString(program + "/QL ROMs/minerva_rom"));
    });
    roms->Main().select->click();
    AnswerWhenShown<QFileDialog>(sheet, [&](QFileDialog* chooser) {
      ChooseFile(chooser, QString::fromStdString(program + "2/other_rom"));
    });
    roms->Expansion(1).active->setChecked(false);
    roms->Expansion(1).select->click();
    activeAfter = roms->Expansion(1).active->isChecked();
    sheet->accept();
  });
  ChooseFromQlMenu(Qt::Key_C);
  EXPECT_EQ(startFolder, program + "/QL ROMs");
  EXPECT_EQ(title, "Select a QL ROM image file");
  EXPECT_TRUE(activeAfter);
  EXPECT_EQ(config_.MainRom.Name, "QL ROMs/minerva_rom");
  EXPECT_EQ(config_.ExpRom[1].Name, program + "2/other_rom");
  EXPECT_TRUE(config_.ExpRom[1].Active);
  EXPECT_TRUE(config_.ExpRomsEnabled);
  EXPECT_EQ(config_.Ram, 128u);
}

// The serial page offers the host's devices (stable by-id names first, then ttyUSB and ttyS in
// numeric order), names what is connected to a configured COM port, and OK stores the devices
// as the user's own settings, which the machine's ports then use; the configuration file
// still says only "COM2".
TEST_F(ConfigDialogs, SerialPageOffersHostDevicesAndStoresThemPerUser) {
  const fs::path dev = root_ + "/dev";
  fs::create_directories(dev / "serial" / "by-id");
  for (const char* name : {"ttyS0", "ttyS1", "ttyS10", "ttyS2", "ttyUSB0"}) std::ofstream(dev / name) << "";
  fs::create_symlink("../../ttyUSB0", dev / "serial" / "by-id" / "usb-FTDI_FT232R_A50285BI-if00-port0");
  settings_.ports.com[1] = (dev / "ttyUSB0").string();
  LoadConfiguration(kMachine);
  const std::string before = Written();
  std::vector<std::string> offered;
  std::string connected;
  AnswerWhenShown<CConfigDialog>(&Frame(), [&](CConfigDialog* sheet) {
    auto* serial = static_cast<CConfigSerial*>(sheet->Page("Serial ports"));
    sheet->Tabs()->setCurrentWidget(serial);
    for (int i = 0; i < serial->Device(0)->count(); ++i) offered.push_back(serial->Device(0)->itemText(i).toStdString());
    connected = serial->Connected(1)->text().toStdString();
    EXPECT_EQ(serial->Device(1)->currentText().toStdString(), (dev / "ttyUSB0").string());
    EXPECT_EQ(serial->Connected(0)->text().toStdString(), "");
    serial->Device(2)->setCurrentIndex(0);
    SaveScreenshot(sheet, "config-sheet-serial-devices");
    sheet->accept();
  });
  ChooseFromQlMenu(Qt::Key_C);
  const std::string byId = (dev / "serial" / "by-id" / "usb-FTDI_FT232R_A50285BI-if00-port0").string();
  const std::vector<std::string> expected = {byId,
                                             (dev / "ttyUSB0").string(),
                                             (dev / "ttyS0").string(),
                                             (dev / "ttyS1").string(),
                                             (dev / "ttyS2").string(),
                                             (dev / "ttyS10").string()};
  EXPECT_EQ(offered, expected);
  EXPECT_EQ(connected, "usb-FTDI_FT232R_A50285BI-if00-port0");
  EXPECT_EQ(settings_.ports.com[2], byId);
  EXPECT_EQ(store_->ReadString("Ports", "COM3").value_or(""), byId);
  EXPECT_FALSE(store_->ReadString("Ports", "COM1").has_value()) << "unchanged devices are not written";
  EXPECT_EQ(ChangedLines(before, Written()), std::vector<std::string>{}) << "the devices are not configuration";
  EXPECT_NE(test::ReadText(root_ + "/written.tcf").find("SER1=COM2\r\n"), std::string::npos);
}

// "Default Directories": filled from the user's settings, a checked row without an absolute
// path is refused with its message, the "Browse..." chooser names its row, OK stores the six
// values in "DefaultDirs", Cancel stores nothing.
TEST_F(ConfigDialogs, DirectorySelectionByKeyboard) {
  settings_.useTcf = true;
  settings_.dirTcf = root_ + "/tcf";
  settings_.useRom = false;
  settings_.dirRom = root_ + "/roms";
  fs::create_directories(root_ + "/images");
  Frame();
  std::string browseTitle;
  bool refused = false;
  AnswerWhenShown<CDirectorySelectionDlg>(&Frame(), [&](CDirectorySelectionDlg* dialog) {
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Directory Selection");
    EXPECT_TRUE(dialog->Use(0)->isChecked());
    EXPECT_EQ(dialog->Folder(0)->text().toStdString(), root_ + "/tcf");
    EXPECT_FALSE(dialog->Use(1)->isChecked());
    EXPECT_EQ(dialog->Folder(1)->text().toStdString(), root_ + "/roms");
    EXPECT_FALSE(dialog->Use(2)->isChecked());
    SaveScreenshot(dialog, "directory-selection");
    dialog->Use(2)->setChecked(true);
    dialog->Folder(2)->setText("images");
    QTest::keyClick(dialog->Folder(2), Qt::Key_Return);
    refused = dialog->isVisible() && dialog->focusWidget() == dialog->Folder(2);
    AnswerWhenShown<QFileDialog>(dialog, [&](QFileDialog* chooser) {
      browseTitle = chooser->windowTitle().toStdString();
      ChooseFile(chooser, QString::fromStdString(root_ + "/images"));
    });
    dialog->Browse(2)->click();
    QTest::keyClick(dialog->Folder(2), Qt::Key_Return);
  });
  ChooseFromQlMenu(Qt::Key_D);
  EXPECT_TRUE(refused);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], "QL File System: please enter an absolute path (a folder beginning with /).");
  EXPECT_EQ(browseTitle, "Select QL file system base directory");
  EXPECT_TRUE(settings_.useImages);
  EXPECT_EQ(settings_.dirImages, root_ + "/images");
  EXPECT_EQ(store_->ReadInt("DefaultDirs", "UseImages").value_or(-1), 1);
  EXPECT_EQ(store_->ReadString("DefaultDirs", "DirImages").value_or(""), root_ + "/images");
  EXPECT_EQ(store_->ReadInt("DefaultDirs", "UseTcf").value_or(-1), 1);
  EXPECT_EQ(store_->ReadInt("DefaultDirs", "UseRom").value_or(-1), 0);
  EXPECT_EQ(Frame().ImageStartFolder().toStdString(), root_ + "/images");

  AnswerWhenShown<CDirectorySelectionDlg>(&Frame(), [&](CDirectorySelectionDlg* dialog) {
    dialog->Use(0)->setChecked(false);
    dialog->Folder(1)->setText("/elsewhere");
    QTest::keyClick(dialog->Folder(1), Qt::Key_Escape);
  });
  ChooseFromQlMenu(Qt::Key_D);
  EXPECT_TRUE(settings_.useTcf);
  EXPECT_EQ(settings_.dirRom, root_ + "/roms");
  EXPECT_EQ(store_->ReadInt("DefaultDirs", "UseTcf").value_or(-1), 1);
  EXPECT_EQ(store_->ReadString("DefaultDirs", "DirRom").value_or(""), root_ + "/roms");
}

// The printer dialog comes after "Default Directories" and opens by its key too; the medium
// dialogs of the slot menu are pictured for review (their behaviour is tested with the slot
// menu's commands).
TEST_F(ConfigDialogs, PrinterAndMediumDialogsArePictured) {
  Frame();
  bool shown = false;
  AnswerWhenShown<CPrinterDialog>(&Frame(), [&](CPrinterDialog* dialog) {
    shown = true;
    SaveScreenshot(dialog, "printer-emulation");
    QTest::keyClick(dialog->QualityList(), Qt::Key_Escape);
  });
  ChooseFromQlMenu(Qt::Key_R);
  EXPECT_TRUE(shown);
  QMenu* ql = Frame().Menus()[1];
  QStringList order;
  for (QAction* action : ql->actions()) {
    if (action->data().isValid()) order << action->text();
  }
  EXPECT_EQ(order.join("|").toStdString(),
            "St&art|St&op|&Pause|Sa&ve State...|&Load State...|QL &Configuration...|Default &Directories...|"
            "P&rinter emulation...|&Sound|"
            "&Microdrive sound");

  CFlpImgFormatDialog floppy("newdisk", &Frame());
  CMdvImageFormatDlg mdv("cartridge", &Frame());
  CQxlImageFormatDlg qxl("harddisk", &Frame());
  CMdvRawOptions raw(&Frame());
  const std::pair<QDialog*, const char*> dialogs[] = {
      {&floppy, "new-floppy-image"}, {&mdv, "new-mdv-image"}, {&qxl, "new-qxl-file"}, {&raw, "new-raw-tape"}};
  for (const auto& [dialog, name] : dialogs) {
    dialog->show();
    SaveScreenshot(dialog, name);
    dialog->hide();
  }
}

// Every command of the File, QL and Help menus against its rule, stopped, running and paused,
// as the window shows it: enabled, checked and the text the rule gives.
TEST_F(ConfigDialogs, FileQlAndHelpCommandsFollowTheirRulesInEveryState) {
  const std::string js = test::SharedPath("roms/js.rom").string();
  TARVEL_REQUIRE_MATERIAL(js);
  config_.MainRom.Set(js.c_str(), true);
  config_.BackRom.Set("", false);
  config_.Speed = 0;
  struct Row {
    CommandId id;
    const char* stopped;  // "enabled|checked|text"; text empty: the command's own
    const char* running;
    const char* paused;
  };
  // Sound: the dummy audio device is there and the sound is on; the manual is not installed.
  const Row rows[] = {
      {CommandId::DefaultConfiguration, "1|0|", "1|0|", "1|0|"},
      {CommandId::OpenConfiguration, "1|0|", "1|0|", "1|0|"},
      {CommandId::SaveConfiguration, "1|0|", "1|0|", "1|0|"},
      {CommandId::SaveConfigurationAs, "1|0|", "1|0|", "1|0|"},
      {CommandId::InstallRomFromFloppy, "1|0|", "1|0|", "1|0|"},
      {CommandId::Print, "1|0|", "1|0|", "1|0|"},
      {CommandId::PrintPreview, "1|0|", "1|0|", "1|0|"},
      {CommandId::PageSetup, "1|0|", "1|0|", "1|0|"},
      {CommandId::Exit, "1|0|", "1|0|", "1|0|"},
      {CommandId::Start, "1|0|", "0|0|", "0|0|"},
      {CommandId::Stop, "0|0|", "1|0|", "1|0|"},
      {CommandId::Pause, "0|0|", "1|0|", "1|1|"},
      {CommandId::QlConfiguration, "1|0|", "0|0|QL Configuration (Stop QL first)",
       "0|0|QL Configuration (Stop QL first)"},
      {CommandId::DefaultDirectories, "1|0|", "1|0|", "1|0|"},
      {CommandId::PrinterEmulation, "1|0|", "1|0|", "1|0|"},
      {CommandId::Sound, "1|1|", "1|1|", "1|1|"},
      {CommandId::MicrodriveSound, "1|0|", "1|0|", "1|0|"},
      {CommandId::ReadManual, "0|0|", "0|0|", "0|0|"},
      {CommandId::Troubleshooting, "1|0|", "1|0|", "1|0|"},
      {CommandId::CheckForUpdates, "1|0|", "1|0|", "1|0|"},
      {CommandId::About, "1|0|", "1|0|", "1|0|"},
  };
  auto shown = [&](CommandId id) {
    QAction* action = Frame().Action(id);
    if (action == nullptr) return std::string("absent");
    for (QMenu* menu : Frame().Menus()) Frame().UpdateMenu(menu);
    const std::string text = action->text().toStdString();
    const std::string own = action->property("tarvelText").toString().toStdString();
    return std::string(action->isEnabled() ? "1" : "0") + "|" + (action->isChecked() ? "1" : "0") + "|" +
           (text == own ? "" : text);
  };
  auto check = [&](const char* state, const char* Row::*column) {
    SCOPED_TRACE(state);
    for (const Row& row : rows) EXPECT_EQ(shown(row.id), row.*column) << static_cast<int>(row.id);
  };
  ASSERT_EQ(Frame().StartEmulation(), 0);
  ASSERT_TRUE(PumpUntil([&] { return Frame().Running(); }));
  check("running", &Row::running);
  // A command its rule refuses is not run, however it is asked for.
  EXPECT_FALSE(Frame().RunCommand(CommandId::QlConfiguration));
  Frame().TogglePause();
  ASSERT_TRUE(Frame().Paused());
  check("paused", &Row::paused);
  Frame().StopEmulation();
  ASSERT_TRUE(Frame().AudioAvailable());
  check("stopped", &Row::stopped);
}

// "Troubleshooting (web)" opens the page on the update server in the user's browser;
// "Install QL ROM from floppy disk" without a slot bound to a host floppy drive says how to
// bind one.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> opened;
 public slots:
  void Open(const QUrl& url) { opened << url; }
};

TEST_F(ConfigDialogs, TroubleshootingPageAndInstallRomWithoutFloppy) {
  UrlCatcher catcher;
  QDesktopServices::setUrlHandler("https", &catcher, "Open");
  store_->WriteString("Update", "Host", "updates.example.org");
  EXPECT_TRUE(Frame().RunCommand(CommandId::Troubleshooting));
  QDesktopServices::unsetUrlHandler("https");
  ASSERT_EQ(catcher.opened.size(), 1);
  EXPECT_EQ(catcher.opened[0].toString().toStdString(), "https://updates.example.org/troubleshooting");

  EXPECT_TRUE(Frame().RunCommand(CommandId::InstallRomFromFloppy));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0],
            "Insert a QDOS floppy disk in the disk drive, select the drive by clicking on the microdrive slot "
            "and choosing A: or B:, then issue again this menu command.");
}

}  // namespace
}  // namespace tarvel

#include "config_dialogs_test.moc"

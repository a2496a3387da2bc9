// The main window over a real machine (JS ROM) on Qt's offscreen platform: the menus follow
// their rules when stopped and when running and a refused command changes nothing, the memory
// and ROM commands, the status texts, the keys the window keeps for itself, the missing-ROM
// message, message boxes that are plain text and leave full screen and held keys behind, and a
// lost sound device opened again while the QL runs on; the slot menu's folder, floppy and
// microdrive commands.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QDeadlineTimer>
#include <QDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QRadioButton>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

#include "app/floppy_image_dialog.h"
#include "app/key_mapping.h"
#include "app/main_window.h"
#include "app/medium_format_dialog.h"
#include "app/mdv_raw_dialog.h"
#include "app/mdv_view.h"
#include "app/qt_message_host.h"
#include "app/tarvel_view.h"
#include "window_test_base.h"
#include "common/file_contents.h"
#include "common/shared_material.h"
#include "common/zip_builder.h"
#include "config/config.h"
#include "cpu/cpu_state.h"
#include "cpu/memory.h"
#include "machine/display/raster.h"
#include "filesys/native_drivers.h"
#include "filesys/qdos_disk/floppy_mount.h"
#include "machine/machine_flags.h"
#include "machine/ql_machine.h"
#include "machine/sound/sound_mixer.h"
#include "event_loop_helpers.h"
#include "qt_test_app.h"
#include "platform/sdl_joystick.h"
#include "support/log.h"
#include "support/messages.h"

namespace tarvel {
namespace {

using test::AnswerWhenShown;
using test::ChooseFile;

class MainWindowTest : public test::WindowTestBase {
 protected:
  void SetUp() override {
    WindowTestBase::SetUp();
    config_.Speed = 0;
  }

  void UseJsRom() {
    js_ = test::SharedPath("roms/js.rom").string();
    config_.MainRom.Set(js_.c_str(), true);
    config_.BackRom.Set("", false);
  }

  CMainFrame& Frame() {
    if (!frame_) {
      MainFrameOptions options;
      options.programFolder = root_;
      options.recordMessages = true;
      MakeFrame(options);
    }
    return *frame_;
  }

  static bool PumpUntil(const std::function<bool()>& done, int milliseconds = 30000) {
    return test::PumpUntil(done, milliseconds);
  }

  bool StartAndWaitForPrompt() {
    if (Frame().StartEmulation() != 0) return false;
    return PumpUntil([this] { return Frame().Running() && Frame().Machine().Stats().firstInputWaitFrame != 0; });
  }

  // Every action of every menu shows what its rule says for the window's state.
  void ExpectMenusFollowRules(const char* state) {
    SCOPED_TRACE(state);
    const MenuContext context = Frame().Context();
    int checkedActions = 0;
    for (QMenu* menu : Frame().Menus()) {
      Frame().UpdateMenu(menu);
      for (QAction* action : menu->actions()) {
        if (!action->data().isValid()) continue;
        const CommandState rule = EvaluateCommand(static_cast<CommandId>(action->data().toInt()), context);
        EXPECT_EQ(action->isEnabled(), rule.enabled) << action->text().toStdString();
        if (action->isCheckable()) {
          EXPECT_EQ(action->isChecked(), rule.checked) << action->text().toStdString();
        }
        ++checkedActions;
      }
    }
    EXPECT_GE(checkedActions, 30);
  }

  void SendKey(HostKey key, bool down, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent event(down ? QEvent::KeyPress : QEvent::KeyRelease, QtKeyOf(key), modifiers, NativeScanCodeOf(key), 0,
                    0);
    QApplication::sendEvent(Frame().DisplayView(), &event);
  }

  std::string js_;
};

TEST_F(MainWindowTest, MenusFollowTheirRulesStoppedAndRunning) {
  UseJsRom();
  TARVEL_REQUIRE_MATERIAL(js_);
  ExpectMenusFollowRules("stopped");
  EXPECT_TRUE(Frame().Action(CommandId::Start)->isEnabled());
  EXPECT_FALSE(Frame().Action(CommandId::Stop)->isEnabled());
  EXPECT_TRUE(Frame().Action(CommandId::Ram128)->isChecked());
  // The configuration sheet is offered while stopped only.
  EXPECT_TRUE(Frame().Action(CommandId::QlConfiguration)->isEnabled());
  EXPECT_TRUE(Frame().Action(CommandId::InstallRomFromFloppy)->isEnabled());

  ASSERT_TRUE(StartAndWaitForPrompt());
  ExpectMenusFollowRules("running");
  EXPECT_FALSE(Frame().Action(CommandId::Start)->isEnabled());
  EXPECT_TRUE(Frame().Action(CommandId::Stop)->isEnabled());
  EXPECT_FALSE(Frame().Action(CommandId::Ram640)->isEnabled());
  EXPECT_FALSE(Frame().Action(CommandId::QlConfiguration)->isEnabled());
  EXPECT_EQ(Frame().Action(CommandId::QlConfiguration)->text().toStdString(), "QL Configuration (Stop QL first)");

  // A command its rule refuses does nothing, even when asked for directly.
  EXPECT_FALSE(Frame().RunCommand(CommandId::Ram640));
  EXPECT_EQ(config_.Ram, 128u);
  // The sound commands, with an audio device (SDL's dummy driver) opened at set-up.
  ASSERT_TRUE(Frame().AudioAvailable());
  EXPECT_TRUE(Frame().Action(CommandId::Sound)->isEnabled());
  EXPECT_TRUE(Frame().Action(CommandId::Sound)->isChecked());
  EXPECT_TRUE(Frame().RunCommand(CommandId::MicrodriveSound));
  EXPECT_TRUE(config_.MdvSound);
  EXPECT_TRUE(Frame().RunCommand(CommandId::Sound));
  EXPECT_FALSE(config_.Sound);
  EXPECT_FALSE(Frame().RunCommand(CommandId::MicrodriveSound));  // only while the sound is on
  EXPECT_TRUE(Frame().RunCommand(CommandId::Sound));
  EXPECT_TRUE(config_.Sound);
  EXPECT_TRUE(Frame().RunCommand(CommandId::Pause));
  EXPECT_TRUE(Frame().Paused());
  ExpectMenusFollowRules("paused");
  EXPECT_TRUE(Frame().Action(CommandId::Pause)->isChecked());
  EXPECT_TRUE(Frame().RunCommand(CommandId::Stop));
  EXPECT_FALSE(Frame().Running());
  EXPECT_FALSE(MachineFlags.Running);
  ExpectMenusFollowRules("stopped again");
}

// The sound device goes away while the QL runs (SDL's disk driver fails writing to /dev/full as
// an unplugged device does): the QL runs on, the window notices the loss on its tick and opens
// the device again, retrying while the new one fails too; once a device works (a writable
// file) the machine's sound (a steady level added to the mixer) reaches it.
TEST_F(MainWindowTest, LostSoundDeviceIsReopenedWhileTheQlRuns) {
  struct Level : ISoundProvider {
    void AddFrames(float* stereo, uint32_t count) override {
      for (uint32_t i = 0; i < 2 * count; ++i) stereo[i] += 0.25f;
    }
  } level;
  UseJsRom();
  TARVEL_REQUIRE_MATERIAL(js_);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/full", 1);
  const std::string stream = folder_.path().toStdString() + "/stream.raw";
  ASSERT_TRUE(StartAndWaitForPrompt());
  Frame().Machine().SoundMixer().AddProvider(&level);
  const uint64_t frames = Frame().Machine().Stats().frames;
  ASSERT_TRUE(PumpUntil([&] { return Frame().Machine().Stats().frames >= frames + 50; }));
  EXPECT_TRUE(Frame().Running());
  EXPECT_FALSE(std::filesystem::exists(stream));
  setenv("SDL_DISKAUDIOFILE", stream.c_str(), 1);
  const auto heard = [&] {
    std::ifstream file(stream, std::ios::binary);
    float sample = 0;
    while (file.read(reinterpret_cast<char*>(&sample), sizeof sample)) {
      if (sample == 0.25f) return true;
    }
    return false;
  };
  std::error_code sizeError;
  EXPECT_TRUE(PumpUntil(heard)) << std::filesystem::file_size(stream, sizeError) << " bytes played\n"
                                << PendingLogText();
  EXPECT_TRUE(Frame().Running());
  EXPECT_TRUE(Frame().AudioAvailable());
  EXPECT_TRUE(Frame().RunCommand(CommandId::Stop));
  Frame().Machine().SoundMixer().RemoveProvider(&level);
  unsetenv("SDL_DISKAUDIOFILE");
}

TEST_F(MainWindowTest, MemoryAndRomCommands) {
  config_.ExpRom[0].Set("QL ROMs/qsound_131_rom", true);
  config_.BackRom.Set("", false);
  Frame();
  EXPECT_FALSE(Frame().RunCommand(CommandId::BackRom));  // no back ROM named
  EXPECT_TRUE(Frame().RunCommand(CommandId::Ram1920));
  EXPECT_EQ(config_.Ram, 1920u);
  EXPECT_TRUE(config_.Modified);
  // Expansion ROMs need the low memory map: RAM falls to 640 KB, and 2 MB turns them off again.
  EXPECT_TRUE(Frame().RunCommand(CommandId::ExpRoms));
  EXPECT_TRUE(config_.ExpRomsEnabled);
  EXPECT_EQ(config_.Ram, 640u);
  EXPECT_TRUE(Frame().RunCommand(CommandId::Ram1920));
  EXPECT_FALSE(config_.ExpRomsEnabled);
  // The Aurora card caps the memory at 4 MB.
  config_.ExpRom[0].Active = false;
  config_.VideoCard = 2;
  EXPECT_TRUE(Frame().RunCommand(CommandId::Ram6016));
  EXPECT_EQ(config_.Ram, 3968u);
  config_.VideoCard = 1;
  EXPECT_FALSE(Frame().RunCommand(CommandId::Ram16256));
  EXPECT_TRUE(Frame().RunCommand(CommandId::SpeedAuto));
  EXPECT_TRUE(config_.SpeedAuto);
  EXPECT_TRUE(Frame().RunCommand(CommandId::SpeedGoldCard));
  EXPECT_FALSE(config_.SpeedAuto);
  EXPECT_EQ(config_.Speed, 2u);
  EXPECT_TRUE(Frame().RunCommand(CommandId::MonitorAmber));
  EXPECT_EQ(settings_.monochrome, 3);
  EXPECT_EQ(Frame().Machine().Display().Monitor(), MonitorType::Amber);
}

// The slot menu and the configuration's slot lines reach the drives: a folder named in an
// opened configuration is mounted, a saved configuration names it, and "Empty" releases it
// (only while the slot holds a drive).
TEST_F(MainWindowTest, SlotsFollowConfigurationsAndTheSlotMenu) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::string tcf = folder_.path().toStdString() + "/slots.tcf";
  {
    std::ofstream file(tcf);
    file << "Slot2=" << folder.path().toStdString() << "\n";
  }
  ASSERT_TRUE(Frame().OpenDocument(tcf));
  EXPECT_EQ(Frame().DocumentPath(), tcf);
  EXPECT_EQ(Frame().windowTitle(), "slots - Tarvel");
  ASSERT_NE(Frame().Machine().Drivers().Drive(1), nullptr);

  const std::string saved = folder_.path().toStdString() + "/saved.tcf";
  ASSERT_TRUE(Frame().SaveDocument(saved));
  const std::string text = test::ReadText(saved);
  EXPECT_NE(text.find("Slot2=" + folder.path().toStdString()), std::string::npos) << text;

  config_.Modified = false;
  emit Frame().SlotPane()->slotCommandChosen(static_cast<int>(CommandId::SlotEmpty), 1);
  PumpUntil([this] { return Frame().Machine().Drivers().Drive(1) == nullptr; }, 2000);
  EXPECT_EQ(Frame().Machine().Drivers().Drive(1), nullptr);
  EXPECT_TRUE(config_.Modified);
}

// A configuration whose slot line cannot be mounted leaves that slot empty, not holding what
// the previous configuration put there; media whose files are missing are saved as they were
// read, and each failed mount is in the log.
TEST_F(MainWindowTest, SlotLinesThatCannotMountEmptyTheSlotAndAreSavedAsRead) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::string logBefore = PendingLogText();
  const std::string first = folder_.path().toStdString() + "/first.tcf";
  const std::string second = folder_.path().toStdString() + "/second.tcf";
  {
    std::ofstream file(first);
    file << "Slot2=" << folder.path().toStdString() << "\nSlot3=" << folder.path().toStdString()
         << "\nSlot4=pak:/packs/Games.qlpak\nSlot5=DISK_A\nSlot6=PAK:/packs/other.qlpak"
         << "\nSlot7=mdv:/carts/Psion.mdv\n";
  }
  {
    std::ofstream file(second);
    file << "Slot2=QXL:/disks/big.win\nSlot3=" << folder.path().toStdString() << "/missing\n";
  }
  ASSERT_TRUE(Frame().OpenDocument(first));
  ASSERT_NE(Frame().Machine().Drivers().Drive(1), nullptr);
  ASSERT_NE(Frame().Machine().Drivers().Drive(2), nullptr);
  ASSERT_TRUE(Frame().OpenDocument(second));
  EXPECT_EQ(Frame().Machine().Drivers().Drive(1), nullptr) << "an image that cannot be mounted empties the slot";
  EXPECT_EQ(Frame().Machine().Drivers().Drive(2), nullptr) << "a folder that is missing empties the slot";

  const std::string saved = folder_.path().toStdString() + "/saved.tcf";
  ASSERT_TRUE(Frame().SaveDocument(saved));
  const std::string text = test::ReadText(saved);
  for (const char* line : {"\r\nSlot2=QXL:/disks/big.win\r\n", "\r\nSlot3=Empty\r\n",
                           "\r\nSlot4=pak:/packs/Games.qlpak\r\n", "\r\nSlot5=DISK_A\r\n",
                           "\r\nSlot6=PAK:/packs/other.qlpak\r\n", "\r\nSlot7=mdv:/carts/Psion.mdv\r\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;
  }
  std::string log = PendingLogText();
  if (log.compare(0, logBefore.size(), logBefore) == 0) log.erase(0, logBefore.size());
  const auto count = [&log](const std::string& what) {
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Mount zip"), 2u) << log;
  EXPECT_EQ(count("Mount 1 QXL.WIN /disks/big.win"), 1u) << log;
  EXPECT_EQ(count("QxlMount"), 1u) << log;
}

TEST_F(MainWindowTest, StatusTextsAndWindowKeys) {
  UseJsRom();
  TARVEL_REQUIRE_MATERIAL(js_);
  EXPECT_EQ(Frame().StatusText(), "Ready");
  // Stopped, the window's own keys stay with the window (menu mnemonics work).
  QKeyEvent altF(QEvent::KeyPress, Qt::Key_F, Qt::AltModifier, NativeScanCodeOf(HostKey::F), 0, 0);
  EXPECT_FALSE(Frame().HandleKey(&altF, true));

  ASSERT_TRUE(StartAndWaitForPrompt());
  EXPECT_EQ(Frame().StatusText(), "The emulated QL is running at full speed");
  Frame().RunCommand(CommandId::SpeedQl);
  EXPECT_EQ(Frame().StatusText(), "The emulated QL is running at QL speed");
  Frame().RunCommand(CommandId::SpeedFull);

  // CTRL+ESC reaches the QL as a key of its own instead of the desktop's.
  CQlKeyboard& keyboard = Frame().Machine().Keyboard();
  while (keyboard.KeysWaiting() > 0) keyboard.TakeKey();
  SendKey(HostKey::ControlLeft, true);
  SendKey(HostKey::Escape, true, Qt::ControlModifier);
  SendKey(HostKey::Escape, false, Qt::ControlModifier);
  SendKey(HostKey::ControlLeft, false, Qt::ControlModifier);
  ASSERT_EQ(keyboard.KeysWaiting(), 1);
  const IpcKeyEntry entry = keyboard.TakeKey();
  EXPECT_EQ(entry.modifiers, 0x02);
  EXPECT_EQ(entry.keyCode, 0x33);

  // A typed letter is queued for the QL; running, the window takes every key.
  SendKey(HostKey::A, true);
  EXPECT_TRUE(keyboard.IsHeld(HostKey::A));
  EXPECT_EQ(keyboard.KeysWaiting(), 1);
  SendKey(HostKey::A, false);
  EXPECT_FALSE(keyboard.IsHeld(HostKey::A));

  // ALT+META+P pauses and resumes; F12 goes to full screen and back.
  SendKey(HostKey::AltLeft, true);
  SendKey(HostKey::MetaLeft, true, Qt::AltModifier);
  SendKey(HostKey::P, true, Qt::AltModifier | Qt::MetaModifier);
  EXPECT_TRUE(Frame().Paused());
  EXPECT_EQ(Frame().StatusText(), "The emulated QL is paused");
  SendKey(HostKey::P, false, Qt::AltModifier | Qt::MetaModifier);
  SendKey(HostKey::P, true, Qt::AltModifier | Qt::MetaModifier);
  SendKey(HostKey::P, false, Qt::AltModifier | Qt::MetaModifier);
  SendKey(HostKey::MetaLeft, false, Qt::AltModifier | Qt::MetaModifier);
  SendKey(HostKey::AltLeft, false, Qt::AltModifier);
  EXPECT_FALSE(Frame().Paused());
  SendKey(HostKey::F12, true);
  SendKey(HostKey::F12, false);
  EXPECT_TRUE(Frame().FullScreen());
  SendKey(HostKey::F12, true);
  SendKey(HostKey::F12, false);
  EXPECT_FALSE(Frame().FullScreen());
  Frame().StopEmulation();
  EXPECT_EQ(Frame().StatusText(), "Ready");
}

// The emulation runs from the event loop, and never from the loop of a modal dialog: while one
// is up no instruction runs; afterwards the QL carries on.
TEST_F(MainWindowTest, NoSlicesWhileAModalDialogIsUp) {
  UseJsRom();
  TARVEL_REQUIRE_MATERIAL(js_);
  ASSERT_TRUE(StartAndWaitForPrompt());
  const auto instructions = [this] { return Frame().Machine().Stats().instructions; };
  uint64_t atOpen = 0;
  uint64_t atClose = 0;
  QDialog dialog(&Frame());
  dialog.setModal(true);
  QTimer::singleShot(100, [&] { atOpen = instructions(); });
  QTimer::singleShot(400, [&] {
    atClose = instructions();
    dialog.accept();
  });
  dialog.exec();
  EXPECT_GT(atOpen, 0u);
  EXPECT_EQ(atClose, atOpen);
  EXPECT_TRUE(PumpUntil([&] { return instructions() > atClose; }, 5000));
}

TEST_F(MainWindowTest, MissingRomIsNamedAndNoSessionStarts) {
  Frame();
  ASSERT_EQ(config_.MainRom.Name, "QL ROMs\\QL_ROM_JS");
  const std::string missing = Frame().MissingRomFile();
  EXPECT_NE(missing.find("QL ROMs/QL_ROM_JS"), std::string::npos) << missing;
  // The message offers a file dialog for the ROM; cancelled, nothing starts.
  QString chooserTitle;
  AnswerWhenShown<QFileDialog>(&Frame(), [&](QFileDialog* chooser) {
    chooserTitle = chooser->windowTitle();
    chooser->reject();
  });
  EXPECT_NE(Frame().StartEmulation(), 0);
  EXPECT_EQ(chooserTitle.toStdString(), "Select a QL ROM image file");
  EXPECT_FALSE(Frame().Running());
  EXPECT_FALSE(config_.Modified);
  ASSERT_EQ(Frame().Messages().Recorded().size(), 1u);
  const std::string& text = Frame().Messages().Recorded().front();
  EXPECT_NE(text.find("main ROM file was not found"), std::string::npos) << text;
  EXPECT_NE(text.find(missing), std::string::npos) << text;
  EXPECT_NE(text.find("--rom FILE"), std::string::npos) << text;
  // An active back ROM that is missing is named too.
  UseJsRom();
  config_.BackRom.Set("/nowhere/tk2.rom", true);
  EXPECT_EQ(Frame().MissingRomFile(), "/nowhere/tk2.rom");
}

TEST_F(MainWindowTest, ModalMessageLeavesFullScreenAndReleasesKeys) {
  UseJsRom();
  TARVEL_REQUIRE_MATERIAL(js_);
  ASSERT_TRUE(StartAndWaitForPrompt());
  Frame().ToggleFullScreen();
  ASSERT_TRUE(Frame().FullScreen());
  SendKey(HostKey::B, true);
  ASSERT_TRUE(Frame().Machine().Keyboard().IsHeld(HostKey::B));
  // The box itself is shown without the recording (a real QMessageBox), closed by a timer.
  Frame().Messages().SetRecording(false);
  bool plain = false;
  bool fullScreenDuringBox = true;
  QTimer::singleShot(50, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    plain = box->textFormat() == Qt::PlainText;
    fullScreenDuringBox = Frame().FullScreen();
    box->accept();
  });
  ShowModalMessage("<b>not bold</b>", MessageIcon::Warning);
  EXPECT_TRUE(plain);
  EXPECT_FALSE(fullScreenDuringBox);
  EXPECT_TRUE(Frame().FullScreen());
  EXPECT_FALSE(Frame().Machine().Keyboard().IsHeld(HostKey::B));
  Frame().ToggleFullScreen();
  EXPECT_FALSE(Frame().FullScreen());
}


// Insert pastes the host clipboard into the QL's key queue; KEYROW sees the joystick (and the
// keys) only while the emulator's window has the focus.
TEST_F(MainWindowTest, InsertPastesTheClipboardAndKeyrowNeedsTheFocus) {
  UseJsRom();
  TARVEL_REQUIRE_MATERIAL(js_);
  config_.Joystick1 = true;
  ASSERT_TRUE(StartAndWaitForPrompt());
  CQlKeyboard& keyboard = Frame().Machine().Keyboard();
  while (keyboard.KeysWaiting() > 0) keyboard.TakeKey();
  QGuiApplication::clipboard()->setText("PRINT 7");
  SendKey(HostKey::Insert, true);
  SendKey(HostKey::Insert, false);
  ASSERT_EQ(keyboard.KeysWaiting(), 7);
  EXPECT_EQ(keyboard.TakeKey().word, 'P');

  const auto allRows = [&keyboard] {
    uint8_t bits = 0;
    for (int row = 0; row < 8; ++row) bits |= keyboard.KeyboardRow(row);
    return bits;
  };
  IQlFrontEnd& ql = Frame().Machine();
  ql.SetApplicationActive(true);
  ql.FeedJoystick(0, 0, 0x8000, 0);  // pushed left
  EXPECT_NE(allRows(), 0);
  // Another application takes the focus: the joystick is still pushed, KEYROW reads nothing.
  QEvent deactivate(QEvent::ActivationChange);
  QApplication::sendEvent(&Frame(), &deactivate);
  ASSERT_FALSE(Frame().isActiveWindow());
  EXPECT_EQ(allRows(), 0);
  ql.SetApplicationActive(true);
  EXPECT_NE(allRows(), 0);
}

// A card mode gives the display area the mode's own size (leaving full screen); the QL's own
// modes bring the zoom back.
TEST_F(MainWindowTest, CardModesSizeTheDisplayAreaAndLeaveFullScreen) {
  UseJsRom();
  TARVEL_REQUIRE_MATERIAL(js_);
  config_.VideoCard = 1;  // Q60
  Frame().show();
  ASSERT_TRUE(StartAndWaitForPrompt());
  CTarvelView* view = Frame().DisplayView();
  ASSERT_TRUE(PumpUntil([&] { return view->width() == 512; }, 5000)) << view->width();
  Frame().ToggleFullScreen();
  ASSERT_TRUE(Frame().FullScreen());

  struct Case {
    uint8_t modeByte;  // written to the Q60's mode register
    int width, height;
  };
  const Case cases[] = {{4, 1024, 768}, {3, 1024, 512}, {2, 512, 256}, {0, 512, (512 * 27 + 20) / 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modeByte);
    Frame().Machine().Display().WriteQ60Mode(c.modeByte);
    EXPECT_FALSE(Frame().FullScreen());
    EXPECT_TRUE(PumpUntil([&] { return view->width() == c.width && view->height() == c.height; }, 5000))
        << view->width() << "x" << view->height();
    // In a window the picture fills the area, so it is shown at its own shape.
    EXPECT_EQ(Frame().PictureRect(), QRect(0, 0, c.width, c.height));
  }
  // The zoom the user chose survives a card mode.
  EXPECT_EQ(Frame().ExtraWidth(), 0);
}

// At "QL" speed mode 8 flashes with the emulated frames (16 of every 32 in the flashing phase),
// never by host time.
TEST_F(MainWindowTest, QlSpeedFlashesModeEightWithTheFrames) {
  UseJsRom();
  TARVEL_REQUIRE_MATERIAL(js_);
  ASSERT_TRUE(StartAndWaitForPrompt());
  Frame().RunCommand(CommandId::SpeedQl);
  Frame().Machine().Display().WriteDisplayControl(0x08);
  CTarvelView* view = Frame().DisplayView();
  int mismatches = 0;
  bool seen[2] = {false, false};
  QDeadlineTimer deadline(2500);
  while (!deadline.hasExpired()) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    const bool frames = Raster.FrameCounter >= 16;
    mismatches += view->FlashingPhase() != frames;
    seen[frames] = true;
  }
  EXPECT_TRUE(seen[0] && seen[1]);
  EXPECT_EQ(mismatches, 0);
  // At full speed the phase is paced by host time again.
  Frame().RunCommand(CommandId::SpeedFull);
  EXPECT_FALSE(Frame().Machine().RasterFlashPhase().has_value());
}

// QL software asking to attach a host folder (emulator service 4) is asked about, naming the
// folder in plain text; "No" refuses it, "Yes" mounts it and the slot pane shows the medium name.
TEST_F(MainWindowTest, QlSoftwareMountingAFolderAsksTheUser) {
  UseJsRom();
  TARVEL_REQUIRE_MATERIAL(js_);
  QTemporaryDir host;
  ASSERT_TRUE(host.isValid());
  const std::string folder = host.path().toStdString() + "/Games<br>";
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
  ASSERT_TRUE(StartAndWaitForPrompt());

  // A TRAP #1 asking for slot 3, then a loop, in the bottom line of the screen memory.
  const auto askForMount = [&] {
    constexpr uint32_t kCode = 0x27F00, kName = 0x27F40;
    WriteWord(kCode, 0x4E41);
    WriteWord(kCode + 2, 0x60FE);
    WriteWord(kName, static_cast<uint32_t>(folder.size()));
    for (size_t i = 0; i < folder.size(); ++i) WriteByte(kName + 2 + static_cast<uint32_t>(i), static_cast<uint8_t>(folder[i]));
    CpuState.D[0] = 0xFFFFFFE6;
    CpuState.D[1] = 4;
    CpuState.D[2] = 0;
    CpuState.D[3] = 3;
    CpuState.A[1] = kName;
    CpuState.IntMask = 7;
    SetPcAddress(kCode);
    return PumpUntil([] { return CpuState.D[0] != 0xFFFFFFE6; }, 10000);
  };

  Frame().Messages().SetRecording(false);
  std::string asked;
  bool plain = false;
  QTimer::singleShot(50, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    asked = box->text().toStdString();
    plain = box->textFormat() == Qt::PlainText;
    box->button(QMessageBox::No)->click();
  });
  ASSERT_TRUE(askForMount());
  EXPECT_EQ(static_cast<int32_t>(CpuState.D[0]), -15);
  EXPECT_NE(asked.find(folder), std::string::npos) << asked;
  EXPECT_TRUE(plain);
  EXPECT_EQ(Frame().Machine().Drivers().Drive(2), nullptr);

  Frame().Messages().SetRecording(true);
  ASSERT_TRUE(askForMount());
  EXPECT_EQ(CpuState.D[0], 0u);
  ASSERT_EQ(Frame().Messages().Recorded().size(), 1u);
  EXPECT_NE(Frame().Messages().Recorded().front().find(folder), std::string::npos);
  ASSERT_NE(Frame().Machine().Drivers().Drive(2), nullptr);
  EXPECT_EQ(Frame().SlotPane()->SlotLabel(2).toStdString(), "Games<br>");
}

// "Attach Directory" opens the folder chooser under its own title in the configured QL file
// system folder, or else where it was left; the slot pane then names the medium, not the path.
TEST_F(MainWindowTest, AttachDirectoryStartsInTheBrowseFolderAndShowsTheMediumName) {
  QTemporaryDir base;
  ASSERT_TRUE(base.isValid());
  const QString games = base.path() + "/Games";
  const QString tools = base.path() + "/Tools";
  ASSERT_TRUE(QDir().mkpath(games) && QDir().mkpath(tools));
  settings_.useImages = true;
  settings_.dirImages = base.path().toStdString();

  struct Step {
    int slot;
    bool useImages;
    QString expectedStart;
    QString choose;
  };
  const Step steps[] = {{0, true, base.path(), games}, {1, false, games, tools}, {2, true, base.path(), games}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.slot);
    settings_.useImages = step.useImages;
    QString title, start;
    QTimer::singleShot(50, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      title = dialog->windowTitle();
      start = dialog->directory().absolutePath();
      // The user goes into the folder and presses Choose: the dialog answers its current
      // folder (a selection of a name the file model has not listed yet would not take).
      dialog->setDirectory(step.choose);
      static_cast<QDialog*>(dialog)->accept();
    });
    emit Frame().SlotPane()->slotCommandChosen(static_cast<int>(CommandId::SlotAttachDirectory), step.slot);
    ASSERT_TRUE(PumpUntil([&] { return Frame().Machine().Drivers().Drive(step.slot) != nullptr; }, 5000));
    EXPECT_EQ(title.toStdString(), "Select QL file system base directory");
    EXPECT_EQ(start.toStdString(), QDir(step.expectedStart).absolutePath().toStdString());
    const QString medium = QFileInfo(step.choose).fileName();
    EXPECT_EQ(Frame().SlotPane()->SlotLabel(step.slot).toStdString(), medium.toStdString());
  }
}

// Whether the slot menu of a slot (0-7) offers a command enabled now.
bool SlotMenuEnables(CMdvView& pane, int slot, CommandId command) {
  std::unique_ptr<QMenu> menu(pane.BuildSlotMenu(slot, nullptr));
  for (QAction* action : menu->findChildren<QAction*>()) {
    if (action->data().toInt() == static_cast<int>(command)) return action->isEnabled();
  }
  ADD_FAILURE() << "no command " << static_cast<int>(command) << " in the slot menu";
  return false;
}

// "Create Floppy Image" asks for the file in the images folder, proposes the file's name cut
// to 10 characters as the disk name and leaves a formatted high-density image in the slot;
// "Empty" writes it back and takes it out, and "Floppy Image" mounts it again elsewhere.
TEST_F(MainWindowTest, FloppyImagesAreCreatedEmptiedAndMountedFromTheSlotMenu) {
  QTemporaryDir images;
  ASSERT_TRUE(images.isValid());
  settings_.useImages = true;
  settings_.dirImages = images.path().toStdString();
  const QString path = images.path() + "/mydiskette_backup.img";

  QString saveStart, proposed;
  bool doublePreselected = false;
  AnswerWhenShown<QFileDialog>(&Frame(), [&](QFileDialog* dialog) {
    saveStart = dialog->directory().absolutePath();
    ChooseFile(dialog, path);
  });
  AnswerWhenShown<CFlpImgFormatDialog>(&Frame(), [&](CFlpImgFormatDialog* dialog) {
    proposed = dialog->NameEdit()->text();
    doublePreselected = dialog->DoubleDensityButton()->isChecked();
    dialog->HighDensityButton()->setChecked(true);
    static_cast<QDialog*>(dialog)->accept();
  });
  emit Frame().SlotPane()->slotCommandChosen(static_cast<int>(CommandId::SlotCreateFloppyImage), 0);
  ASSERT_TRUE(PumpUntil([&] { return Frame().Machine().Drivers().Drive(0) != nullptr; }, 10000));
  EXPECT_EQ(saveStart.toStdString(), QDir(images.path()).absolutePath().toStdString());
  EXPECT_EQ(proposed.toStdString(), "mydiskette");
  EXPECT_TRUE(doublePreselected);
  EXPECT_EQ(Frame().SlotPane()->SlotLabel(0).toStdString(), "mydiskette");
  EXPECT_TRUE(SlotMenuEnables(*Frame().SlotPane(), 0, CommandId::SlotEmpty));

  emit Frame().SlotPane()->slotCommandChosen(static_cast<int>(CommandId::SlotEmpty), 0);
  ASSERT_TRUE(PumpUntil([&] { return Frame().Machine().Drivers().Drive(0) == nullptr; }, 5000));
  EXPECT_EQ(Frame().SlotPane()->SlotLabel(0).toStdString(), "");
  EXPECT_FALSE(SlotMenuEnables(*Frame().SlotPane(), 0, CommandId::SlotEmpty));
  const std::vector<uint8_t> image = test::ReadBytes(path.toStdString());
  ASSERT_EQ(image.size(), 1474560u);
  EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "QL5B");

  QString openStart;
  AnswerWhenShown<QFileDialog>(&Frame(), [&](QFileDialog* dialog) {
    openStart = dialog->directory().absolutePath();
    ChooseFile(dialog, path);
  });
  emit Frame().SlotPane()->slotCommandChosen(static_cast<int>(CommandId::SlotFloppyImage), 3);
  ASSERT_TRUE(PumpUntil([&] { return Frame().Machine().Drivers().Drive(3) != nullptr; }, 10000));
  EXPECT_EQ(openStart.toStdString(), QDir(images.path()).absolutePath().toStdString());
  EXPECT_EQ(Frame().SlotPane()->SlotLabel(3).toStdString(), "mydiskette");
  EXPECT_EQ(Frame().Ql().DescribeSlot(4), "IMG:" + path.toStdString());
  EXPECT_TRUE(Frame().Messages().Recorded().empty());
}

// "Create MDV Image" proposes the file's name cut to 10 characters and 220 sectors, refuses
// 199 and 255 sectors with the dialog still open, and mounts the new cartridge under the name
// typed; "MDV Image" mounts a real cartridge image, which the slot then names and saves.
TEST_F(MainWindowTest, MicrodriveImagesAreCreatedAndMountedFromTheSlotMenu) {
  const std::filesystem::path original = test::SharedPath("media/mdv1.mdv");
  TARVEL_REQUIRE_MATERIAL(original);
  QTemporaryDir images;
  ASSERT_TRUE(images.isValid());
  settings_.useImages = true;
  settings_.dirImages = images.path().toStdString();
  const QString created = images.path() + "/cartridge_one.mdv";

  QString saveStart, proposedName, proposedSectors;
  std::vector<bool> stayedOpen;
  AnswerWhenShown<QFileDialog>(&Frame(), [&](QFileDialog* dialog) {
    saveStart = dialog->directory().absolutePath();
    ChooseFile(dialog, created);
  });
  AnswerWhenShown<CMdvImageFormatDlg>(&Frame(), [&](CMdvImageFormatDlg* dialog) {
    proposedName = dialog->NameEdit()->text();
    proposedSectors = dialog->SectorsEdit()->text();
    for (const char* refused : {"199", "255"}) {
      dialog->SectorsEdit()->setText(refused);
      dialog->accept();
      stayedOpen.push_back(dialog->isVisible() && dialog->result() != QDialog::Accepted);
    }
    dialog->NameEdit()->setText("MYCART");
    dialog->SectorsEdit()->setText("200");
    dialog->accept();
  });
  emit Frame().SlotPane()->slotCommandChosen(static_cast<int>(CommandId::SlotCreateMdvImage), 1);
  ASSERT_TRUE(PumpUntil([&] { return Frame().Machine().Drivers().Drive(1) != nullptr; }, 10000));
  EXPECT_EQ(saveStart.toStdString(), QDir(images.path()).absolutePath().toStdString());
  EXPECT_EQ(proposedName.toStdString(), "cartridge_");
  EXPECT_EQ(proposedSectors.toStdString(), "220");
  EXPECT_EQ(stayedOpen, (std::vector<bool>{true, true}));
  EXPECT_EQ(Frame().SlotPane()->SlotLabel(1).toStdString(), "MYCART");
  EXPECT_EQ(std::filesystem::file_size(created.toStdString()), 174930u);

  // A copy, writable like a user's own cartridge.
  const std::string copy = images.path().toStdString() + "/mdv1.mdv";
  std::filesystem::copy_file(original, copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  QString openStart;
  AnswerWhenShown<QFileDialog>(&Frame(), [&](QFileDialog* dialog) {
    openStart = dialog->directory().absolutePath();
    ChooseFile(dialog, QString::fromStdString(copy));
  });
  emit Frame().SlotPane()->slotCommandChosen(static_cast<int>(CommandId::SlotMdvImage), 2);
  ASSERT_TRUE(PumpUntil([&] { return Frame().Machine().Drivers().Drive(2) != nullptr; }, 10000));
  EXPECT_EQ(openStart.toStdString(), QDir(images.path()).absolutePath().toStdString());
  EXPECT_EQ(Frame().SlotPane()->SlotLabel(2).toStdString(), "MDV1.MDV");
  EXPECT_EQ(Frame().Ql().DescribeSlot(3), "MDV:" + copy);
  EXPECT_TRUE(Frame().Messages().Recorded().empty());
}

// "MDVRAW Blank Tape..." makes a blank raw tape of the duration asked (7 seconds proposed) and
// puts it in the slot for the ROM's own driver; "MDV Image..." mounts such a tape as well.
TEST_F(MainWindowTest, BlankRawTapesAreCreatedFromTheSlotMenu) {
  QTemporaryDir images;
  ASSERT_TRUE(images.isValid());
  const QString created = images.path() + "/blank.mdvraw";
  AnswerWhenShown<QFileDialog>(&Frame(), [&](QFileDialog* dialog) {
    ChooseFile(dialog, created);
  });
  QString proposed;
  AnswerWhenShown<CMdvRawOptions>(&Frame(), [&](CMdvRawOptions* dialog) {
    proposed = dialog->SecondsEdit()->text();
    dialog->SecondsEdit()->setText("4");
    dialog->accept();
  });
  emit Frame().SlotPane()->slotCommandChosen(static_cast<int>(CommandId::SlotCreateMdvRaw), 3);
  ASSERT_TRUE(PumpUntil([&] { return Frame().Machine().Drivers().Drive(3) != nullptr; }, 10000));
  EXPECT_EQ(proposed.toStdString(), "7");
  EXPECT_EQ(std::filesystem::file_size(created.toStdString()), 112568u);  // 4 s of tape and its bitmap
  EXPECT_TRUE(Frame().Machine().Drivers().Drive(3)->ServedByRomDriver());
  EXPECT_EQ(Frame().Ql().DescribeSlot(4), "MDV:" + created.toStdString());

  Frame().Ql().UnmountSlot(3);
  AnswerWhenShown<QFileDialog>(&Frame(), [&](QFileDialog* dialog) {
    ChooseFile(dialog, created);
  });
  emit Frame().SlotPane()->slotCommandChosen(static_cast<int>(CommandId::SlotMdvImage), 5);
  ASSERT_TRUE(PumpUntil([&] { return Frame().Machine().Drivers().Drive(5) != nullptr; }, 10000));
  EXPECT_TRUE(Frame().Machine().Drivers().Drive(5)->ServedByRomDriver());
  EXPECT_TRUE(Frame().Messages().Recorded().empty());
}

// "A:" binds the slot to host floppy drive A (a disk image stands in for the device) and the
// pane writes "A: " before the disk's name; no other slot may take drive A meanwhile. "Empty"
// takes the disk out but keeps the binding, "Empty" with Shift releases the drive too.
TEST_F(MainWindowTest, HostFloppyDriveIsBoundToOneSlotAndReleasedWithShiftEmpty) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::string disk = folder.path().toStdString() + "/host_a.img";
  ASSERT_EQ(Frame().Ql().CreateFloppyImage(7, disk, false, "HOSTDISK"), 0);
  Frame().Ql().UnmountSlot(7);
  SetHostFloppyDevice(0, disk);
  struct RestoreDevice {
    ~RestoreDevice() { SetHostFloppyDevice(0, ""); }
  } restore;
  CMdvView& pane = *Frame().SlotPane();
  auto choose = [&](CommandId command, int slot, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    Frame().ChooseSlotCommand(static_cast<int>(command), slot, modifiers);
    QApplication::processEvents();
    QApplication::processEvents();
  };

  choose(CommandId::SlotFloppyA, 1);
  ASSERT_NE(Frame().Machine().Drivers().Drive(1), nullptr);
  EXPECT_EQ(pane.SlotLabel(1).toStdString(), "A: HOSTDISK");
  EXPECT_EQ(Frame().Ql().DescribeSlot(2), "DISK_A");
  EXPECT_TRUE(SlotMenuEnables(pane, 1, CommandId::SlotFloppyA));
  EXPECT_FALSE(SlotMenuEnables(pane, 2, CommandId::SlotFloppyA));
  EXPECT_TRUE(SlotMenuEnables(pane, 2, CommandId::SlotFloppyB));

  choose(CommandId::SlotEmpty, 1);
  EXPECT_EQ(Frame().Machine().Drivers().Drive(1), nullptr);
  EXPECT_EQ(pane.SlotLabel(1).toStdString(), "A: ");
  EXPECT_TRUE(SlotMenuEnables(pane, 1, CommandId::SlotEmpty));
  EXPECT_FALSE(SlotMenuEnables(pane, 2, CommandId::SlotFloppyA));

  choose(CommandId::SlotFloppyA, 1);
  ASSERT_NE(Frame().Machine().Drivers().Drive(1), nullptr);
  choose(CommandId::SlotEmpty, 1, Qt::ShiftModifier);
  EXPECT_EQ(Frame().Machine().Drivers().Drive(1), nullptr);
  EXPECT_EQ(Frame().Ql().NativeFloppy(1), -1);
  EXPECT_EQ(pane.SlotLabel(1).toStdString(), "");
  EXPECT_FALSE(SlotMenuEnables(pane, 1, CommandId::SlotEmpty));
  EXPECT_TRUE(SlotMenuEnables(pane, 2, CommandId::SlotFloppyA));
  EXPECT_TRUE(Frame().Messages().Recorded().empty());
}


// The slot menu makes a QXL.WIN file (named and sized in its dialog, which refuses a size out
// of range), mounts an existing one, and mounts a plain ZIP archive without touching the
// document.
TEST_F(MainWindowTest, QxlFilesAndArchivesFromTheSlotMenu) {
  QTemporaryDir images;
  ASSERT_TRUE(images.isValid());
  settings_.useImages = true;
  settings_.dirImages = images.path().toStdString();
  const QString created = images.path() + "/hard_disk.win";

  QString proposedName, proposedSize;
  bool refused = false;
  AnswerWhenShown<QFileDialog>(&Frame(), [&](QFileDialog* dialog) {
    ChooseFile(dialog, created);
  });
  AnswerWhenShown<CQxlImageFormatDlg>(&Frame(), [&](CQxlImageFormatDlg* dialog) {
    proposedName = dialog->NameEdit()->text();
    proposedSize = dialog->SizeEdit()->text();
    dialog->SizeEdit()->setText("501");
    dialog->accept();
    refused = dialog->result() != QDialog::Accepted;
    dialog->NameEdit()->setText("Work disk");
    dialog->SizeEdit()->setText("2");
    dialog->accept();
  });
  emit Frame().SlotPane()->slotCommandChosen(static_cast<int>(CommandId::SlotCreateQxlFile), 1);
  ASSERT_TRUE(PumpUntil([&] { return Frame().Machine().Drivers().Drive(1) != nullptr; }, 10000));
  EXPECT_EQ(proposedName.toStdString(), "hard_disk");
  EXPECT_EQ(proposedSize.toStdString(), "10");
  EXPECT_TRUE(refused);
  EXPECT_EQ(std::filesystem::file_size(created.toStdString()), 2u * 1024 * 1024);
  EXPECT_EQ(Frame().Ql().DescribeSlot(2), "QXL:" + created.toStdString());
  EXPECT_TRUE(config_.Modified);

  Frame().Ql().UnmountSlot(1);
  AnswerWhenShown<QFileDialog>(&Frame(), [&](QFileDialog* dialog) {
    ChooseFile(dialog, created);
  });
  emit Frame().SlotPane()->slotCommandChosen(static_cast<int>(CommandId::SlotQxlFile), 5);
  ASSERT_TRUE(PumpUntil([&] { return Frame().Machine().Drivers().Drive(5) != nullptr; }, 10000));
  EXPECT_EQ(Frame().Ql().DescribeSlot(6), "QXL:" + created.toStdString());

  const std::string zip = images.path().toStdString() + "/software.zip";
  test::WriteArchive(zip, {{"readme.txt", "hello\n"}, {"settings.tcf", "Ram=896K\r\n"}});
  AnswerWhenShown<QFileDialog>(&Frame(), [&](QFileDialog* dialog) {
    ChooseFile(dialog, QString::fromStdString(zip));
  });
  emit Frame().SlotPane()->slotCommandChosen(static_cast<int>(CommandId::SlotArchive), 3);
  ASSERT_TRUE(PumpUntil([&] { return Frame().Machine().Drivers().Drive(3) != nullptr; }, 10000));
  EXPECT_EQ(Frame().Ql().DescribeSlot(4), "PAK:" + zip);
  EXPECT_EQ(Frame().DocumentPath(), "") << "a plain ZIP carries no settings";
  EXPECT_NE(config_.Ram, 896u);
}

// A QL software package opens as the document: it goes into slot 1, its ROM comes out of it,
// a slot line that reaches beyond it is asked about, and saving never writes over it.
TEST_F(MainWindowTest, APackageOpensAsTheDocumentWithItsOwnRom) {
  QTemporaryDir host;
  ASSERT_TRUE(host.isValid());
  const std::string package = folder_.path().toStdString() + "/game.qlpak";
  test::WriteArchive(package, {{"GAME.TCF", "Slot1=PAK:\r\nMainRom=SLOT1:ql.rom\r\nBackRomActive=No\r\n"
                                            "PakDir1=disk\r\nSlot3=" + host.path().toStdString() + "\r\n"},
                               {"ql.rom", "ROMDATA"},
                               {"disk/boot", "10 PRINT 1\n"}});
  const uintmax_t packageSize = std::filesystem::file_size(package);

  ASSERT_TRUE(Frame().OpenDocument(package));
  EXPECT_EQ(Frame().windowTitle(), "game - Tarvel");
  EXPECT_EQ(Frame().Ql().DescribeSlot(1), "PAK:" + package);
  EXPECT_EQ(Frame().SlotPane()->SlotLabel(0).toStdString(), "disk");
  EXPECT_EQ(config_.MainRom.Data, (std::vector<uint8_t>{'R', 'O', 'M', 'D', 'A', 'T', 'A'}));
  ASSERT_EQ(Frame().Messages().Recorded().size(), 1u);
  EXPECT_NE(Frame().Messages().Recorded().front().find("Slot3=" + host.path().toStdString()), std::string::npos);
  EXPECT_NE(Frame().Machine().Drivers().Drive(2), nullptr) << "allowed by the user";

  QString suggested;
  AnswerWhenShown<QFileDialog>(&Frame(), [&](QFileDialog* dialog) {
    suggested = dialog->selectedFiles().value(0);
    static_cast<QDialog*>(dialog)->reject();
  });
  Frame().RunCommand(CommandId::SaveConfiguration);
  EXPECT_EQ(suggested.toStdString(), folder_.path().toStdString() + "/game.tcf");
  EXPECT_EQ(std::filesystem::file_size(package), packageSize);
}

}  // namespace
}  // namespace tarvel

// The program under a virtual X server (xvfb-run), driven by a test script: tarvel-scripted is the
// whole tarvel program plus the script driver (TARVEL_TEST_SCRIPT). The JS ROM boots to the SuperBASIC prompt, a line typed through key
// events sent to the window shows its result in a grab of the window, the menus show the
// states their rules give while running and stopped, pausing draws "PAUSED", full screen comes
// and goes. And a first start as a new user: the missing ROM is named, --rom starts the QL, and
// closing the window stores the settings and ends with status 0.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/shared_material.h"
#include "common/file_contents.h"
#include "common/zip_builder.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;

using test::ReadText;

fs::path TarvelProgram() {
  const char* build = std::getenv("TARVEL_BUILD_DIR");
  return fs::path(build ? build : TARVEL_BINARY_DIR) / "tests" / "tarvel-scripted";
}

bool HaveXvfbRun() { return std::system("command -v xvfb-run >/dev/null 2>&1") == 0; }

class WindowEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveXvfbRun() || !fs::exists(TarvelProgram())) {
      if (test::RunningUnderCi()) FAIL() << "xvfb-run or the tarvel program is missing";
      GTEST_SKIP() << "xvfb-run or " << TarvelProgram() << " missing";
    }
    char pattern[] = "/tmp/tarvel-window-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ / "config");
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "tmp");
  }
  void TearDown() override {
    if (!dir_.empty() && !HasFailure()) fs::remove_all(dir_);
  }

  // Runs tarvel with the script in the test folder (the current folder there, a fresh user's
  // configuration, home and temporary folder, so that what the program clears from its
  // temporary folder is its own); returns the exit status, the output in output_.
  int Run(const std::string& script, const std::string& arguments) {
    const fs::path scriptPath = dir_ / "script.txt";
    std::ofstream(scriptPath) << script;
    const std::string command = "cd '" + dir_.string() + "' && HOME='" + (dir_ / "home").string() +
                                "' TMPDIR='" + (dir_ / "tmp").string() +
                                "' XDG_CONFIG_HOME='" + (dir_ / "config").string() + "' TARVEL_LOG_DIR='" +
                                dir_.string() + "' SDL_AUDIODRIVER=dummy XKB_DEFAULT_LAYOUT=us LSAN_OPTIONS=suppressions='" +
                                (fs::path(TARVEL_SOURCE_DIR) / "tests/app/lsan_system_libraries.supp").string() +
                                "' TARVEL_TEST_SCRIPT='" + scriptPath.string() +
                                "' timeout 120 xvfb-run -a -n " + std::to_string(100 + getpid() % 800) +
                                " -s '-screen 0 1600x1200x24' '" + TarvelProgram().string() +
                                "' " + arguments + " >'" + (dir_ / "out.txt").string() + "' 2>&1";
    const int status = std::system(command.c_str());
    output_ = ReadText(dir_ / "out.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path dir_;
  std::string output_;
};

// "LABEL|menu|id|text|enabled|checked" lines as label/id -> "enabled|checked".
std::map<std::string, std::string> ReadMenus(const fs::path& path) {
  std::map<std::string, std::string> states;
  std::istringstream lines(ReadText(path));
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> parts;
    std::stringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '|')) parts.push_back(field);
    if (parts.size() == 6) states[parts[0] + "/" + parts[2]] = parts[4] + "|" + parts[5];
  }
  return states;
}

// The QL picture in a grab of the window, sampled at the centre of each QL pixel of the
// rectangle the view drew it in, against the reviewed prompt screen. The cursor blinks, so
// differences are allowed inside one character cell and nowhere else.
void ExpectScreenInGrab(const fs::path& grab, const fs::path& golden) {
  QImage window(QString::fromStdString(grab.string()));
  QImage expected(QString::fromStdString(golden.string()));
  ASSERT_FALSE(window.isNull());
  ASSERT_FALSE(expected.isNull());
  int x0 = 0, y0 = 0, w = 0, h = 0;
  std::ifstream(grab.string() + ".rect") >> x0 >> y0 >> w >> h;
  ASSERT_GT(w, 0);
  ASSERT_GT(h, 0);
  int left = expected.width(), right = -1, top = expected.height(), bottom = -1, different = 0;
  for (int y = 0; y < expected.height(); ++y) {
    for (int x = 0; x < expected.width(); ++x) {
      const int wx = x0 + static_cast<int>((x + 0.5) * w / expected.width());
      const int wy = y0 + static_cast<int>((y + 0.5) * h / expected.height());
      if ((window.pixel(wx, wy) & 0xFFFFFF) == (expected.pixel(x, y) & 0xFFFFFF)) continue;
      ++different;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (different == 0) return;
  EXPECT_LE(right - left, 12) << different << " pixels differ from " << golden << " in x " << left << ".." << right;
  EXPECT_LE(bottom - top, 12) << different << " pixels differ from " << golden << " in y " << top << ".." << bottom;
}

// Pixels that differ between two grabs inside the picture's rectangle.
int DifferentPixels(const fs::path& a, const fs::path& b) {
  QImage first(QString::fromStdString(a.string()));
  QImage second(QString::fromStdString(b.string()));
  int x0 = 0, y0 = 0, w = 0, h = 0;
  std::ifstream(a.string() + ".rect") >> x0 >> y0 >> w >> h;
  if (first.isNull() || second.isNull() || first.size() != second.size()) return -1;
  int different = 0;
  for (int y = y0; y < y0 + h && y < first.height(); ++y) {
    for (int x = x0; x < x0 + w && x < first.width(); ++x) different += first.pixel(x, y) != second.pixel(x, y);
  }
  return different;
}

TEST_F(WindowEndToEnd, TypesAtThePromptMenusPauseAndFullScreen) {
  const fs::path js = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(js);
  std::ofstream(dir_ / "js.tcf") << "MainRom=" << js.string()
                                 << "\nBackRom=\nBackRomActive=No\nSpeed=Full\nAutoStartSession=Yes\nFirstKey=F1\n";
  const std::string d = dir_.string() + "/";
  const fs::path golden = fs::path(TARVEL_SOURCE_DIR) / "tests/machine/golden/boot_js_prompt.png";
  // Every wait is for the result it needs, with a bound; the grab paints the window at once.
  const std::string script =
      "wait-prompt 60\n"
      "menus running " + d + "menus.txt\n"
      "command 32822\n"  // the 2x filter off: the grab then shows the QL's own pixels
      "type PRINT 6*7{ENTER}\n"
      "wait-display " + golden.string() + " 30\n"
      "grab " + d + "typed.png\n"
      "command 32837\n"
      "grab " + d + "paused.png\n"
      "state " + d + "paused.txt\n"
      "command 32837\n"
      "grab " + d + "resumed.png\n"
      "key F12\n"
      "wait-state windowfullscreen=1 10\n"
      "state " + d + "full.txt\n"
      "key F12\n"
      "wait-state windowfullscreen=0 10\n"
      "state " + d + "window.txt\n"
      "command 32833\n"
      "wait-state extrawidth=1024 10\n"
      "state " + d + "zoom.txt\n"
      "command 32784\n"
      "menus stopped " + d + "menus.txt\n"
      "close\n";
  ASSERT_EQ(Run(script, "js.tcf"), 0) << output_;
  EXPECT_EQ(output_.find("SCRIPT FAILED"), std::string::npos) << output_;
  EXPECT_EQ(output_.find("MESSAGE:"), std::string::npos) << output_;

  ExpectScreenInGrab(dir_ / "typed.png", golden);
  // "PAUSED" covers a good part of the picture; resuming removes it again (the cursor may
  // blink meanwhile).
  EXPECT_GT(DifferentPixels(dir_ / "typed.png", dir_ / "paused.png"), 5000);
  const int resumed = DifferentPixels(dir_ / "typed.png", dir_ / "resumed.png");
  EXPECT_GE(resumed, 0);
  EXPECT_LT(resumed, 1500);

  const std::string paused = ReadText(dir_ / "paused.txt");
  EXPECT_NE(paused.find("paused=1"), std::string::npos) << paused;
  EXPECT_NE(paused.find("status=The emulated QL is paused"), std::string::npos) << paused;
  const std::string full = ReadText(dir_ / "full.txt");
  EXPECT_NE(full.find("fullscreen=1\nwindowfullscreen=1"), std::string::npos) << full;
  const std::string window = ReadText(dir_ / "window.txt");
  EXPECT_NE(window.find("fullscreen=0\nwindowfullscreen=0"), std::string::npos) << window;
  EXPECT_NE(window.find("status=The emulated QL is running at full speed"), std::string::npos) << window;
  const std::string zoom = ReadText(dir_ / "zoom.txt");
  EXPECT_NE(zoom.find("extrawidth=1024"), std::string::npos) << zoom;

  const std::map<std::string, std::string> menus = ReadMenus(dir_ / "menus.txt");
  struct Expect {
    const char* key;
    const char* state;
  };
  const Expect expected[] = {
      {"running/32783", "disabled|unchecked"}, {"stopped/32783", "enabled|unchecked"},  // Start
      {"running/32784", "enabled|unchecked"},  {"stopped/32784", "disabled|unchecked"}, // Stop
      {"running/32837", "enabled|unchecked"},  {"stopped/32837", "disabled|unchecked"}, // Pause
      {"running/32774", "disabled|checked"},   {"stopped/32774", "enabled|checked"},    // 128 KB
      {"running/32801", "disabled|unchecked"}, {"stopped/32801", "enabled|unchecked"},  // 16 MB
      {"running/32781", "disabled|unchecked"}, {"stopped/32781", "disabled|unchecked"}, // Back ROM
      {"running/32771", "enabled|checked"},    {"stopped/32771", "enabled|checked"},    // Full speed
      {"running/32772", "enabled|unchecked"},  {"stopped/32839", "enabled|unchecked"},  // QL, Auto
      {"running/32822", "enabled|checked"},    {"stopped/32822", "enabled|unchecked"},  // filter
      {"stopped/32812", "enabled|unchecked"},  {"stopped/32833", "enabled|checked"},    // zoom
      {"running/32827", "enabled|checked"},    {"stopped/59393", "enabled|checked"},    // colour, status bar
      {"running/57601", "enabled|unchecked"},  {"stopped/57664", "enabled|unchecked"},  // open, about
  };
  for (const Expect& e : expected) {
    const auto it = menus.find(e.key);
    ASSERT_NE(it, menus.end()) << e.key;
    EXPECT_EQ(it->second, e.state) << e.key;
  }
  // QL Configuration only while stopped; Install QL ROM from floppy disk always.
  for (const Expect& e : {Expect{"running/32793", "disabled|unchecked"}, Expect{"stopped/32793", "enabled|unchecked"},
                          Expect{"running/32796", "enabled|unchecked"}, Expect{"stopped/32835", "enabled|unchecked"}}) {
    const auto it = menus.find(e.key);
    ASSERT_NE(it, menus.end()) << e.key;
    EXPECT_EQ(it->second, e.state) << e.key;
  }
}

TEST_F(WindowEndToEnd, NewUserIsToldWhichRomIsMissingAndRomStartsTheQl) {
  const fs::path js = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(js);
  const std::string d = dir_.string() + "/";
  // The start attempt runs from the event loop before the script's first step; it offers a
  // file dialog for the ROM, which the user cancels.
  ASSERT_EQ(Run("file-dialog cancel\nstate " + d + "first.txt\nclose\n", ""), 0) << output_;
  const std::string expected = "MESSAGE: The QL cannot start: the main ROM file was not found:\n" + dir_.string() +
                               "/QL ROMs/QL_ROM_JS\n";
  EXPECT_NE(output_.find(expected), std::string::npos) << output_;
  EXPECT_NE(output_.find("--rom FILE"), std::string::npos) << output_;
  EXPECT_NE(ReadText(dir_ / "first.txt").find("running=0"), std::string::npos);
  // Closing the window stored the settings.
  const std::string settings = ReadText(dir_ / "config/Tarvel/Tarvel.ini");
  EXPECT_NE(settings.find("[Window]"), std::string::npos) << settings;
  EXPECT_NE(settings.find("ExtraWidth="), std::string::npos) << settings;
  EXPECT_NE(settings.find("[vers]\nnum=55"), std::string::npos) << settings;

  // The next time the user chooses the ROM in that dialog: the QL starts with it.
  ASSERT_EQ(Run("file-dialog " + js.string() + "\nwait-running 60\nstate " + d + "chosen.txt\nclose\n", ""), 0)
      << output_;
  EXPECT_NE(output_.find("MESSAGE: The QL cannot start"), std::string::npos) << output_;
  EXPECT_NE(ReadText(dir_ / "chosen.txt").find("running=1\n"), std::string::npos) << output_;

  // Started again after an update: the greeting, the update's download folder is removed,
  // and the ROM given starts the QL.
  fs::create_directories(dir_ / "tmp" / "tarvel-update-download-x1" / "left");
  ASSERT_EQ(Run("wait-running 60\nstate " + d + "second.txt\nclose\n", "--rom '" + js.string() + "' /update"), 0)
      << output_;
  EXPECT_NE(output_.find("MESSAGE: Update was successful!\n\nWelcome to Tarvel 4.0.3!\n"), std::string::npos) << output_;
  EXPECT_EQ(output_.find("cannot start"), std::string::npos) << output_;
  EXPECT_FALSE(fs::exists(dir_ / "tmp" / "tarvel-update-download-x1"));
  const std::string second = ReadText(dir_ / "second.txt");
  EXPECT_NE(second.find("running=1"), std::string::npos) << second;
  EXPECT_NE(second.find("status=The emulated QL is running at"), std::string::npos) << second;
}


// Opening a QL software package from the command line: it goes into slot 1, the ROM it
// carries starts the QL (its settings say so), and the window is named after it. A microdrive
// cartridge on the command line goes into slot 1 of the default machine.
TEST_F(WindowEndToEnd, APackageOrACartridgeOnTheCommandLine) {
  const fs::path js = test::SharedPath("roms/js.rom");
  const fs::path cartridge = test::SharedPath("media/mdv1.mdv");
  TARVEL_REQUIRE_MATERIAL(js);
  TARVEL_REQUIRE_MATERIAL(cartridge);
  const std::string d = dir_.string() + "/";
  const std::string package = d + "game.qlpak";
  test::WriteArchive(package, {{"game.tcf", "Slot1=PAK:\r\nMainRom=SLOT1:js.rom\r\nBackRomActive=No\r\n"
                                            "AutoStartSession=Yes\r\nFirstKey=F1\r\n"},
                               {"js.rom", ReadText(js)}});
  ASSERT_EQ(Run("wait-running 60\nstate " + d + "package.txt\nclose\n", "'" + package + "'"), 0) << output_;
  const std::string state = ReadText(dir_ / "package.txt");
  EXPECT_NE(state.find("running=1\n"), std::string::npos) << state;
  EXPECT_NE(state.find("title=game - Tarvel\n"), std::string::npos) << state;
  EXPECT_NE(state.find("slot1=PAK:" + package + "\n"), std::string::npos) << state;

  const std::string copy = d + "cart.mdv";
  fs::copy_file(cartridge, copy);
  ASSERT_EQ(Run("state " + d + "cartridge.txt\nclose\n", "--rom '" + js.string() + "' '" + copy + "'"), 0)
      << output_;
  const std::string second = ReadText(dir_ / "cartridge.txt");
  EXPECT_NE(second.find("slot1=MDV:" + copy + "\n"), std::string::npos) << second;
}

// Pixels that differ between two QL pictures of the same size; -1 when one cannot be read.
int PictureDifference(const fs::path& a, const fs::path& b) {
  QImage first(QString::fromStdString(a.string()));
  QImage second(QString::fromStdString(b.string()));
  if (first.isNull() || second.isNull() || first.size() != second.size()) return -1;
  int different = 0;
  for (int y = 0; y < first.height(); ++y) {
    for (int x = 0; x < first.width(); ++x) different += first.pixel(x, y) != second.pixel(x, y);
  }
  return different;
}

// Machine states from the window: QL > Save State... and Load State... through their file
// dialogs, and the quick slots on Shift+F1 (save) and Ctrl+F2 (load, here from a stopped QL). A
// loaded state shows the screen it was saved with (the cursor may have blinked since); the last
// state is first under Recent States.
TEST_F(WindowEndToEnd, StatesAreSavedAndLoadedFromTheMenuAndTheQuickKeys) {
  const fs::path js = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(js);
  std::ofstream(dir_ / "js.tcf") << "MainRom=" << js.string()
                                 << "\nBackRom=\nBackRomActive=No\nSpeed=Full\nAutoStartSession=Yes\nFirstKey=F1\n";
  const std::string d = dir_.string() + "/";
  const std::string script =
      "wait-prompt 60\n"
      "type PRINT 6*7{ENTER}\n"
      "wait 1500\n"
      "command-later 32900\n"
      "file-dialog " + d + "menu.tss\n"
      "wait 300\n"
      "display " + d + "saved.png\n"
      "state " + d + "saved.txt\n"
      "type PAPER 4:CLS{ENTER}\n"
      "wait 1500\n"
      "display " + d + "cleared.png\n"
      "command-later 32901\n"
      "file-dialog " + d + "menu.tss\n"
      "wait 300\n"
      "display " + d + "menu.png\n"
      "press Shift+F2\n"
      "type PAPER 4:CLS{ENTER}\n"
      "wait 1500\n"
      "command 32784\n"
      "press Ctrl+F2\n"
      "wait-running 10\n"
      "wait 300\n"
      "display " + d + "quick.png\n"
      "state " + d + "quick.txt\n"
      "close\n";
  ASSERT_EQ(Run(script, "js.tcf"), 0) << output_;
  EXPECT_EQ(output_.find("SCRIPT FAILED"), std::string::npos) << output_;
  EXPECT_EQ(output_.find("MESSAGE:"), std::string::npos) << output_;
  EXPECT_TRUE(fs::exists(dir_ / "menu.tss"));
  EXPECT_TRUE(fs::exists(dir_ / "QuickState2.tss")) << "quick slots live in the log's folder";
  // One character cell at most (the cursor) differs from the saved screen.
  EXPECT_GT(PictureDifference(dir_ / "saved.png", dir_ / "cleared.png"), 5000) << "CLS in green changed the screen";
  const int menu = PictureDifference(dir_ / "saved.png", dir_ / "menu.png");
  EXPECT_GE(menu, 0);
  EXPECT_LE(menu, 2 * 12 * 10);
  const int quick = PictureDifference(dir_ / "saved.png", dir_ / "quick.png");
  EXPECT_GE(quick, 0);
  EXPECT_LE(quick, 2 * 12 * 10);
  EXPECT_NE(ReadText(dir_ / "saved.txt").find("recentstate=" + d + "menu.tss\n"), std::string::npos);
  const std::string after = ReadText(dir_ / "quick.txt");
  EXPECT_NE(after.find("running=1\n"), std::string::npos) << after;
  EXPECT_NE(after.find("recentstate=" + d + "QuickState2.tss\n"), std::string::npos) << after;
}

}  // namespace
}  // namespace tarvel

namespace tarvel {
namespace {

// The debugger from the exception report: a BOOT program divides by zero, the report's Cancel
// opens the debugger's dialog over the window, a command typed there writes QL memory (behind
// the instruction whose address the exception frame holds), and Continue returns to the QL,
// whose program goes on and finds the byte written.
TEST_F(WindowEndToEnd, TheExceptionReportsCancelOpensTheDebugger) {
  const fs::path js = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(js);
  const std::string d = dir_.string() + "/";
  fs::create_directories(dir_ / "ql");
  // MOVEQ #0,D1 / DIVU D1,D0 / MOVEQ #0,D0 / RTS, and a byte after it that the program prints.
  std::ofstream(dir_ / "ql" / "BOOT")
      << "100 a=RESPR(16):POKE_W a,29184:POKE_W a+2,32961:POKE_W a+4,28672:POKE_W a+6,20085:POKE a+8,0\n"
         "110 CALL a\n"
         "120 OPEN_NEW #3,flp1_after:PRINT #3,PEEK(a+8):CLOSE #3\n";
  std::ofstream(dir_ / "machine.tcf") << "MainRom=" << js.string() << "\r\nBackRomActive=No\r\nSlot1=" << d
                                      << "ql\r\nAutoStartSession=Yes\r\nFirstKey=F1\r\n";
  const std::string script = "answer-cancel\n"
                             "wait-debugger 60\n"
                             "debugger-grab " + d + "debugger.png\n"
                             // The stacked PC (behind the DIVU) plus 4 is the byte at a+8.
                             "debugger wb @(#ssp+2)+4,2A\n"
                             "debugger-continue\n"
                             "wait-prompt 60\n"
                             "state " + d + "state.txt\n"
                             "close\n";
  ASSERT_EQ(Run(script, "'" + d + "machine.tcf'"), 0) << output_;
  EXPECT_NE(output_.find("MESSAGE (Cancel): QL 68008 exception 5 (no handler)."), std::string::npos) << output_;
  EXPECT_NE(output_.find("(Press Cancel to debug)"), std::string::npos) << output_;
  // The dialog with its panes: wider than high, and not one colour.
  QImage dialog(QString::fromStdString(d + "debugger.png"));
  ASSERT_FALSE(dialog.isNull());
  EXPECT_GT(dialog.width(), dialog.height());
  EXPECT_GT(dialog.height(), 300);
  EXPECT_NE(dialog.pixel(dialog.width() / 4, dialog.height() / 4), dialog.pixel(5, dialog.height() - 5));
  EXPECT_EQ(ReadText(dir_ / "ql" / "after"), "42\n") << "the command wrote the byte and the QL went on";
  EXPECT_NE(ReadText(dir_ / "state.txt").find("running=1\n"), std::string::npos);
}

}  // namespace
}  // namespace tarvel

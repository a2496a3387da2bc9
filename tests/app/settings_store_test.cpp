// The per-user settings: the file lands under $XDG_CONFIG_HOME/Tarvel, every value survives a
// write and a read, and stored values outside their ranges read as the defaults.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QDir>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "app/settings_store.h"
#include "qt_test_app.h"

namespace tarvel {
namespace {

// Points XDG_CONFIG_HOME at a fresh temporary folder for each test, so the settings file is
// written there. TearDown restores the previous value, or unsets it if there was none.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureQtApplication();
    ASSERT_TRUE(folder_.isValid());
    // The old value is copied into saved_ before setenv runs, because a later setenv may
    // invalidate the pointer getenv returned.
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old) saved_ = old;
    hadOld_ = old != nullptr;
    setenv("XDG_CONFIG_HOME", folder_.path().toLocal8Bit().constData(), 1);
  }
  void TearDown() override {
    if (hadOld_) {
      setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
  }
  std::string Folder() const { return folder_.path().toStdString(); }

  // QTemporaryDir deletes the folder and its files when the fixture is destroyed.
  QTemporaryDir folder_;
  std::string saved_;
  bool hadOld_ = false;
};

TEST_F(SettingsTest, RoundTripUnderXdgConfigHome) {
  EXPECT_EQ(SettingsFilePath(), Folder() + "/Tarvel/Tarvel.ini");
  AppSettings written;
  written.extraWidth = 512;
  written.left = 10;
  written.top = 20;
  written.width = 1040;
  written.height = 900;
  written.monochrome = 2;
  written.upscaling = 0;
  written.AddRecentFile("/ql/a.tcf");
  written.AddRecentFile("/ql/b.tcf");
  {
    CQtSettingsStore store;
    written.Save(store);
  }
  ASSERT_TRUE(std::filesystem::exists(Folder() + "/Tarvel/Tarvel.ini"));

  AppSettings read;
  CQtSettingsStore store;
  // The second argument is the program folder; DefaultsAndRanges shows it forms the default ROM
  // folder.
  read.Load(store, "/opt/tarvel");
  EXPECT_EQ(read.extraWidth, 512);
  EXPECT_EQ(read.left, 10);
  EXPECT_EQ(read.top, 20);
  EXPECT_EQ(read.width, 1040);
  EXPECT_EQ(read.height, 900);
  EXPECT_TRUE(read.PlacementStored());
  EXPECT_EQ(read.monochrome, 2);
  EXPECT_EQ(read.upscaling, 0);
  // b was added last and so comes first.
  EXPECT_EQ(read.recentFiles, (std::vector<std::string>{"/ql/b.tcf", "/ql/a.tcf"}));
  EXPECT_EQ(read.version, kSettingsVersion);
}

TEST_F(SettingsTest, DefaultsAndRanges) {
  const std::string path = Folder() + "/odd.ini";
  {
    std::ofstream file(path);
    file << "[Window]\nMonochrome=7\nWidth=0\nHeight=300\nExtraWidth=abc\n"
         << "[PrinterEmulation]\nMethod=2\nInternational=9\n"
         << "[DefaultDirs]\nUseTcf=1\nDirTcf=/home/me/tcf\n";
  }
  // Given a path, the store reads that file instead of SettingsFilePath().
  CQtSettingsStore store(path);
  AppSettings settings;
  settings.Load(store, "/opt/tarvel");
  EXPECT_EQ(settings.monochrome, 0);      // only 0..3 are monitor types
  EXPECT_FALSE(settings.PlacementStored());  // a zero width is no placement
  EXPECT_EQ(settings.extraWidth, -1);     // not a number: as if absent
  // Method=2 and International=9 are expected to read as 1 and 3. FitToPrintable, absent from the
  // file, reads as 1.
  EXPECT_EQ(settings.printMethod, 1);
  EXPECT_EQ(settings.international, 3);
  EXPECT_EQ(settings.fitToPrintable, 1);
  EXPECT_TRUE(settings.useTcf);
  EXPECT_EQ(settings.dirTcf, "/home/me/tcf");
  // Without a stored ROM folder the program's "QL ROMs" is used, and used at once.
  EXPECT_EQ(settings.dirRom, "/opt/tarvel/QL ROMs");
  EXPECT_TRUE(settings.useRom);
  // The file has no version key, so version reads 0 instead of kSettingsVersion.
  EXPECT_EQ(settings.version, 0);
}

// The host devices of the numbered ports are the user's: a port not named keeps its default.
TEST_F(SettingsTest, PortDevicesComeFromThePortsSection) {
  const std::string path = Folder() + "/ports.ini";
  {
    std::ofstream file(path);
    file << "[Ports]\nCOM2=/dev/ttyUSB0\nLPT1=/home/me/printed.txt\n";
  }
  CQtSettingsStore store(path);
  AppSettings settings;
  settings.Load(store, "/opt/tarvel");
  // Port n maps to index n − 1: COM2 fills com[1] and LPT1 fills lpt[0], while com[0] and lpt[1]
  // keep their defaults.
  EXPECT_EQ(settings.ports.com[0], "/dev/ttyS0");
  EXPECT_EQ(settings.ports.com[1], "/dev/ttyUSB0");
  EXPECT_EQ(settings.ports.lpt[0], "/home/me/printed.txt");
  EXPECT_EQ(settings.ports.lpt[1], "/dev/lp1");
}

TEST_F(SettingsTest, RecentFilesKeepTwelveMostRecentFirst) {
  AppSettings settings;
  // After 15 adds, the list holds /f14 down to /f3. Adding /f5 again moves it to the front without
  // a second copy, giving /f5, /f14, …, /f6, /f4, /f3, still 12 names.
  for (int i = 0; i < 15; ++i) settings.AddRecentFile("/f" + std::to_string(i));
  settings.AddRecentFile("/f5");
  ASSERT_EQ(settings.recentFiles.size(), 12u);
  EXPECT_EQ(settings.recentFiles[0], "/f5");
  EXPECT_EQ(settings.recentFiles[1], "/f14");
  EXPECT_EQ(std::count(settings.recentFiles.begin(), settings.recentFiles.end(), "/f5"), 1);
}

TEST_F(SettingsTest, StaleTemporaryFilesRemoved) {
  for (const char* name : {"QLD1.TMP", "QLDabc.TMP", "QLD.tmp", "other.TMP"}) std::ofstream(Folder() + "/" + name) << "x";
  // The return value counts the files removed. Only QLD1.TMP and QLDabc.TMP go; QLD.tmp and
  // other.TMP stay.
  EXPECT_EQ(RemoveStaleTemporaryFiles(Folder()), 2);
  EXPECT_FALSE(std::filesystem::exists(Folder() + "/QLD1.TMP"));
  EXPECT_TRUE(std::filesystem::exists(Folder() + "/QLD.tmp"));
  EXPECT_TRUE(std::filesystem::exists(Folder() + "/other.TMP"));
}

}  // namespace
}  // namespace tarvel

// Slot lines, and the settings a QLPAK package carries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config.h"
#include "config_test_support.h"
#include "support/log.h"

namespace tarvel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Each test gets a fresh CConfig talking to a FakeConfigHost, whose vectors record the slots
// applied, the lines sent for confirmation, the package members taken and the directories
// finished.
class SlotTest : public ::testing::Test {
 protected:
  void SetUp() override { config.SetHost(&drives); }
  test::RecordingMessageHost messages;
  // Declared after messages because it holds a reference to it; members are destroyed in reverse
  // order, so scoped goes first.
  test::ScopedMessageHost scoped{messages};
  test::FakeConfigHost drives;
  CConfig config;
};

TEST_F(SlotTest, SlotLinesGoToTheDriveLayerAsWritten) {
  // Keys match in any case, and lines apply in file order, not slot order. Each applied entry
  // reads slot, colon, value, bar, package path, with the path empty for a plain file. Slot4 with
  // no value applies nothing.
  test::ReadFromString(config,
                       "Slot3=/home/q/ql files\nslot1=empty\nSlot2=Disk_A\nSlot4=\nSlot5=mdv:/a/b.mdv");
  EXPECT_THAT(drives.applied, ElementsAre("3:/home/q/ql files|", "1:empty|", "2:Disk_A|",
                                          "5:mdv:/a/b.mdv|"));
  // SlotLines is indexed from zero, so Slot3 lands in element 2.
  EXPECT_EQ(config.SlotLines[2], "/home/q/ql files");
  EXPECT_EQ(config.SlotLines[3], "");  // an empty value leaves the slot alone
  EXPECT_EQ(drives.stops, 1);           // reading starts from the defaults
}

TEST_F(SlotTest, SlotLinesSurviveTheDefaults) {
  // The second read has no Slot lines, yet the line recorded by the first read is kept.
  test::ReadFromString(config, "Slot2=/games");
  test::ReadFromString(config, "Sound=Off");
  EXPECT_EQ(config.SlotLines[1], "/games");
}

// Reading a package: it may attach itself and empty slots; anything else needs consent.
TEST_F(SlotTest, APackageMayOnlyAttachItselfWithoutAsking) {
  const char* package = "/paks/game.qlpak";
  // The fourth argument names the package being read. PAK: with no path, Empty and the package's
  // own path apply at once. /etc and DISK_A go to confirmations instead and are not applied.
  test::ReadFromString(config, "Slot1=PAK:\nSlot2=Empty\nSlot3=/etc\nSlot4=DISK_A\nSlot5=PAK:/paks/game.qlpak",
                       false, package);
  EXPECT_THAT(drives.applied, ElementsAre("1:PAK:|/paks/game.qlpak", "2:Empty|/paks/game.qlpak",
                                          "5:PAK:/paks/game.qlpak|/paks/game.qlpak"));
  EXPECT_THAT(drives.confirmations, ElementsAre("Slot3=/etc", "Slot4=DISK_A"));
  // A bare PAK: is recorded with the package path appended.
  EXPECT_EQ(config.SlotLines[0], "PAK:/paks/game.qlpak");
  EXPECT_EQ(config.SlotLines[2], "");

  drives.applied.clear();
  // With consent granted, a plain path from the package is applied.
  drives.allow_package_access = true;
  test::ReadFromString(config, "Slot3=/home/q/ql", false, package);
  EXPECT_THAT(drives.applied, ElementsAre("3:/home/q/ql|/paks/game.qlpak"));
}

TEST_F(SlotTest, APackageNeedsConsentForPortsAndTheNetwork) {
  const char* text = "SER1=COM2\nSER2=None\nSER3=Printer\nTCP=On\nSound=Off";
  // SER1=COM2 and TCP=On need consent, while SER2=None, SER3=Printer and Sound are applied without
  // asking.
  test::ReadFromString(config, text, false, "/p.qlpak");
  EXPECT_THAT(drives.confirmations, ElementsAre("SER1=COM2", "TCP=On"));
  EXPECT_EQ(config.SerType[0], 2u);  // the default stays
  EXPECT_EQ(config.SerType[1], 0u);
  EXPECT_FALSE(config.TCP);
  EXPECT_FALSE(config.Sound);
  // Refused lines do not make the read count as failed.
  EXPECT_TRUE(config.LastReadStatus().ok);

  drives.allow_package_access = true;
  test::ReadFromString(config, text, false, "/p.qlpak");
  EXPECT_EQ(config.SerType[0], 1u);
  // COM2 gives type 1 and port 1, so the port is stored one below the number written.
  EXPECT_EQ(config.SerPort[0], 1u);
  EXPECT_TRUE(config.TCP);

  // An ordinary configuration file asks nobody.
  drives.confirmations.clear();
  drives.allow_package_access = false;
  // With no package argument, the text is read as an ordinary configuration file.
  test::ReadFromString(config, text);
  EXPECT_TRUE(config.TCP);
  EXPECT_THAT(drives.confirmations, IsEmpty());
}

TEST_F(SlotTest, PackageRomsComeOutOfThePackage) {
  drives.members["ql.rom"] = {1, 2, 3};
  drives.members["TK2.bin"] = {4, 5};
  FlushLog(false);
  // A ROM name SLOTn:member is fetched from the package in slot n, with the prefix matching in
  // either case. The fetched bytes become the ROM's Data.
  test::ReadFromString(config,
                       "Slot2=PAK:\nMainRom=SLOT2:ql.rom\nBackRom=slot2:TK2.bin\n"
                       "ExpRom=SLOT2:missing\nExpRomActive=Yes\nExpRom2=SLOT3:other\nExpRomActive2=Yes\n"
                       "OPD_MainRom1=SLOT2:opd\nPakDir2=games/arcade",
                       false, "/paks/p.qlpak");
  EXPECT_EQ(config.MainRom.Data, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(config.BackRom.Data, (std::vector<uint8_t>{4, 5}));
  // The missing member is still asked for, as taken shows, but it leaves Data empty and raises no
  // message box.
  EXPECT_TRUE(config.ExpRom[0].Data.empty());
  // Slot 3 holds no package; OPD ROMs only count on an OPD; the names stay as written.
  EXPECT_THAT(drives.taken, ElementsAre("2:ql.rom", "2:TK2.bin", "2:missing"));
  EXPECT_EQ(config.MainRom.Name, "SLOT2:ql.rom");
  EXPECT_THAT(PendingLogText(), HasSubstr("Found ROM in QLPAK\r\n"));
  // PakDir2 finishes slot 2 with the directory, its last component, and that component padded to
  // ten characters.
  EXPECT_THAT(drives.finished, ElementsAre("2:games/arcade|arcade|arcade    "));
  EXPECT_THAT(messages.boxes, IsEmpty());
}

TEST_F(SlotTest, PackageSettingsAreReadWithThePackageAsTheirArchive) {
  drives.members["ql.rom"] = {7};
  FlushLog(false);
  // Lines here end in CRLF, and the package path plays the part of ReadFromString's fourth
  // argument.
  config.LoadPackageSettings("Slot1=PAK:\r\nMainRom=SLOT1:ql.rom\r\nSlot2=/home", "/p/game.qlpak");
  EXPECT_THAT(PendingLogText(), HasSubstr("Load settings (pak=/p/game.qlpak)\r\n"));
  EXPECT_EQ(config.SlotLines[0], "PAK:/p/game.qlpak");
  EXPECT_EQ(config.MainRom.Data, std::vector<uint8_t>{7});
  EXPECT_THAT(drives.confirmations, ElementsAre("Slot2=/home"));
  // One load is reported to the host for the whole call.
  EXPECT_EQ(drives.loads, 1);
}

TEST_F(SlotTest, InactiveOrShortRomNamesAreNotLookedUp) {
  drives.members["x"] = {9};
  // Nothing is looked up: the member name is empty, BackRom is inactive, slot 9 is named, and one
  // slot is not a digit.
  test::ReadFromString(config, "Slot1=PAK:\nMainRom=SLOT1:\nBackRom=SLOT1:x\nBackRomActive=No\n"
                               "ExpRom=SLOT9:x\nExpRomActive=Yes\nExpRom2=SLOTX:x\nExpRomActive2=Yes",
                       false, "/p.qlpak");
  EXPECT_THAT(drives.taken, IsEmpty());
}

TEST_F(SlotTest, PackageRomsAreDroppedByTheDefaults) {
  drives.members["ql.rom"] = {1};
  test::ReadFromString(config, "Slot1=PAK:\nMainRom=SLOT1:ql.rom", false, "/p.qlpak");
  ASSERT_FALSE(config.MainRom.Data.empty());
  // SetDefaults discards ROM bytes that came from a package.
  config.SetDefaults();
  EXPECT_TRUE(config.MainRom.Data.empty());
}

TEST(PackageMediumNameTest, NameFromTheDirectory) {
  struct Case {
    const char* directory;
    const char* name;
    const char* medium;
  };
  // The name is the text after the last slash, or the whole directory when that text is empty. The
  // medium name is the name cut or space-padded to exactly ten characters.
  const Case cases[] = {
      {"games/arcade", "arcade", "arcade    "},
      {"games/", "games/", "games/    "},
      {"flat", "flat", "flat      "},
      {"a/b/LongerThanTen", "LongerThanTen", "LongerThan"},
      {"", "", "          "},
  };
  for (const Case& c : cases) {
    const PackageMediumName names = PackageMediumNameFromDirectory(c.directory);
    EXPECT_EQ(names.name, c.name) << c.directory;
    EXPECT_EQ(names.medium_name, c.medium) << c.directory;
  }
  // A 300-character last component is cut to 255.
  EXPECT_EQ(PackageMediumNameFromDirectory("d/" + std::string(300, 'n')).name.size(), 255u);
}

TEST(SetSpeedTest, SetsTheSpeedAndTellsTheSpeedControl) {
  test::FakeConfigHost host;
  CConfig config;
  config.SetHost(&host);
  // SetSpeed stores the value, marks the configuration modified and passes the speed on to the
  // host.
  config.SetSpeed(2);
  EXPECT_EQ(config.Speed, 2u);
  EXPECT_TRUE(config.Modified);
  EXPECT_THAT(host.speeds, ElementsAre(2u));
}

}  // namespace
}  // namespace tarvel

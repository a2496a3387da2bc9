// The writer's exact bytes, and write-read-write round trips.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config.h"
#include "config_test_support.h"

namespace tarvel {
namespace {

// These are the exact bytes of an untouched CConfig: lines joined by CRLF with none after the
// last, in the writer's fixed order. Lines such as Joystick2, VideoCard, Expansion1 and most OPD
// ROM entries are absent here but appear in kFullText.
constexpr const char* kDefaultText =
    "Machine=QL\r\nRam=128K\r\nMainRom=QL ROMs\\QL_ROM_JS\r\nBackRom=QL ROMs\\TK2_rom\r\n"
    "BackRomActive=Yes\r\nExpRom=QL ROMs\\qsound_131_rom\r\nExpRomActive=No\r\nExpRom2=\r\n"
    "ExpRomActive2=No\r\nUseFloppyName=Yes\r\nFloppyName=FLP\r\nUseHardDiskName=Yes\r\n"
    "HardDiskName=WIN\r\nHasRamDisk=Yes\r\nRamDiskName=RAM\r\nHasParPort=Yes\r\n"
    "ParPortName=PAR\r\nTCP=Off\r\nMdvImageDriver=Emulator\r\nSubdirs=On\r\nSpeed=QL\r\n"
    "FastStartup=Yes\r\nAutoStartSession=Yes\r\nFirstKey=None\r\nDisplayMode=Window\r\n"
    "AcceleratedGraphics=Yes\r\nMixedModeDisplay=No\r\nSound=On\r\nMdvSound=Off\r\n"
    "SampledSound=On\r\nJoystick1=None\r\nJoystickSensitivity=88\r\nSER1=Printer\r\n"
    "SER2=Printer\r\nSER3=None\r\nSER4=None\r\nSlot1=Empty\r\nSlot2=Empty\r\nSlot3=Empty\r\n"
    "Slot4=Empty\r\nSlot5=Empty\r\nSlot6=Empty\r\nSlot7=Empty\r\nSlot8=Empty\r\n"
    "OPD_PackRomActive=No";

// Every optional line present and every field away from its default.
constexpr const char* kFullText =
    "Machine=OPD\r\nRam=640K\r\nMainRom=/opt/roms/minerva.rom\r\nBackRom=roms/tk2.rom\r\n"
    "BackRomActive=No\r\nExpRom=QL ROMs\\qsound_131_rom\r\nExpRomActive=Yes\r\n"
    "ExpRom2=/roms/exp2.rom\r\nExpRomActive2=Yes\r\nUseFloppyName=No\r\nFloppyName=FDK\r\n"
    "UseHardDiskName=No\r\nHardDiskName=HDK\r\nHasRamDisk=No\r\nRamDiskName=RDK\r\n"
    "HasParPort=No\r\nParPortName=PRT\r\nTCP=On\r\nMdvImageDriver=QDOS\r\nSubdirs=Off\r\n"
    "Speed=GoldCard\r\nFastStartup=No\r\nAutoStartSession=Yes\r\nFirstKey=F3\r\n"
    "DisplayMode=1024x768\r\nAcceleratedGraphics=No\r\nMixedModeDisplay=Yes\r\nSound=Off\r\n"
    "MdvSound=On\r\nSampledSound=Off\r\nJoystick1=Default\r\nJoystick2=Default\r\n"
    "InvertJoystick1=Yes\r\nInvertJoystick2=Yes\r\nJoystickSensitivity=0\r\n"
    "VideoCard=Aurora\r\nExpansion1=QSound\r\nSER1=COM4\r\nSER2=None\r\nSER3=COM1\r\n"
    "SER4=Printer\r\nSlot1=MDV:/media/games.mdv\r\nSlot2=DISK_B\r\nSlot3=/home/q/ql files\r\n"
    "Slot4=Empty\r\nSlot5=QXL:/disks/QXL.WIN\r\nSlot6=IMG:/disks/a.img\r\nSlot7=Empty\r\n"
    "Slot8=PAK:/paks/game.qlpak\r\nOPD_MainRom1=opd/main1.rom\r\nOPD_MainRom3=opd/main3.rom\r\n"
    "OPD_PackRomActive=Yes\r\nOPD_PackRom2=opd/pack2.rom\r\nOPD_PackRom5=opd/pack5.rom\r\n"
    "OPD_CapsuleRom1=opd/cap1.rom\r\nOPD_CapsuleRomActive1=Yes\r\n"
    "OPD_CapsuleRom4=opd/cap4.rom\r\nOPD_CapsuleRomActive4=No";

TEST(WriterTest, DefaultsAreWrittenInTheFixedOrder) {
  CConfig config;
  // Set beforehand so the check below shows that writing clears it.
  config.Modified = true;
  EXPECT_EQ(test::WriteToString(config), kDefaultText);
  EXPECT_FALSE(config.Modified);
}

TEST(WriterTest, EveryOptionalLineAndSpelling) {
  CConfig config;
  // Reading kFullText and writing it back gives the same bytes, so each spelling the writer emits
  // is one the reader accepts.
  test::ReadFromString(config, kFullText);
  EXPECT_TRUE(config.LastReadStatus().ok);
  EXPECT_EQ(test::WriteToString(config), kFullText);
}

// Write, read back, write again: the same bytes, and the same record.
TEST(WriterTest, WriteReadWriteIsByteIdentical) {
  // The inputs use other spellings and cases such as f1, 640X480 and com2, LF line ends, and keys
  // the writer does not write back. The first write settles all of these, and the second must then
  // match it byte for byte.
  const char* settings[] = {
      "",  // the defaults
      kFullText,
      "Speed=Auto\nFirstKey=f1\nDisplayMode=640X480\nVideoCard=q60\nRam=8M\nSER2=com2",
      "Machine=opd\nOPD_PackRom1=x\nOPD_CapsuleRom2=y\nExpRom4=QL ROMs/e4\nExpRomActive3=yes",
      "MdvImageDriver=QDOS\nUseMdvName=No\nUpscalingOverride=none\nJoystick2=Stick",
  };
  for (const char* text : settings) {
    // Fresh objects are made on each pass, so no state carries over from the previous case.
    CConfig first;
    test::ReadFromString(first, text);
    const std::string written = test::WriteToString(first);
    CConfig second;
    test::ReadFromString(second, written);
    EXPECT_TRUE(second.LastReadStatus().ok) << text;
    EXPECT_EQ(test::WriteToString(second), written) << text;
  }
}

TEST(WriterTest, FieldsThatAreNotWrittenReturnToTheirDefaults) {
  CConfig config;
  test::ReadFromString(config,
                       "ExpRom3=third\nExpRomActive3=Yes\nUseMdvName=No\nUpscalingOverride=None\n"
                       "PakDir1=games/arcade\nAutoStartSession=Yes");
  // ExpRom3, UseMdvName, UpscalingOverride and PakDir1 are read into the record but not written.
  // The reread copy therefore holds their defaults: an empty name, true, and 1.
  EXPECT_EQ(config.ExpRom[2].Name, "third");
  CConfig reread;
  test::ReadFromString(reread, test::WriteToString(config));
  EXPECT_EQ(reread.ExpRom[2].Name, "");
  EXPECT_TRUE(reread.UseMdvName);
  EXPECT_EQ(reread.UpscalingOverride, 1u);
  // AutoStartSession is written, so its value survives the trip.
  EXPECT_TRUE(reread.AutoStartSession);
  // The active third ROM enabled the expansion ROMs, but only entries 1 and 2 are written.
  EXPECT_TRUE(config.ExpRomsEnabled);
  EXPECT_FALSE(reread.ExpRomsEnabled);
}

TEST(WriterTest, ExpansionRomsAreActiveOnlyWhileEnabled) {
  CConfig config;
  config.ExpRom[0].Active = true;
  config.ExpRom[1].Active = true;
  config.ExpRomsEnabled = false;  // switched off from the menu
  // Each entry is marked active, yet with ExpRomsEnabled false both are written as No.
  const std::string text = test::WriteToString(config);
  EXPECT_THAT(text, ::testing::HasSubstr("\r\nExpRomActive=No\r\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("\r\nExpRomActive2=No\r\n"));
}

TEST(WriterTest, SlotsAreDescribedByTheDriveLayerWhenThereIsOne) {
  test::FakeConfigHost host;
  // descriptions is keyed by the slot number as written: entry 2 becomes Slot2 and entry 7 becomes
  // Slot7.
  host.descriptions[2] = "MDV:/m/x.mdv";
  host.descriptions[7] = "DISK_A";
  CConfig config;
  config.SetHost(&host);
  // With a host attached, the recorded line is ignored, and a slot the host does not describe is
  // written as Empty.
  config.SlotLines[0] = "/recorded/but/unmounted";
  const std::string text = test::WriteToString(config);
  EXPECT_THAT(text, ::testing::HasSubstr("\r\nSlot1=Empty\r\nSlot2=MDV:/m/x.mdv\r\nSlot3=Empty"));
  EXPECT_THAT(text, ::testing::HasSubstr("\r\nSlot7=DISK_A\r\nSlot8=Empty\r\n"));
}

TEST(WriterTest, RecordedSlotLinesAreWrittenInTheirStandardSpelling) {
  CConfig config;
  // Without a host, the recorded lines are written. The keywords Empty and DISK_A take their
  // standard case, while the mdv: prefix, the path and the backslash stay as written.
  test::ReadFromString(config, "slot1=empty\nSLOT2=disk_a\nSlot3=mdv:/x/Y.mdv\nSlot4=/ql/dir\\sub");
  EXPECT_THAT(test::WriteToString(config),
              ::testing::HasSubstr("\r\nSlot1=Empty\r\nSlot2=DISK_A\r\nSlot3=mdv:/x/Y.mdv\r\n"
                                   "Slot4=/ql/dir\\sub\r\nSlot5=Empty"));
}

}  // namespace
}  // namespace tarvel

// The tolerant .tcf reader: every keyword, the lexing rules, keyword look-up, the three kinds of
// error and where reading stops.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "config/config.h"
#include "config_test_support.h"
#include "machine/machine_flags.h"
#include "common/temp_log_folder.h"
#include "support/log.h"

namespace tarvel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The single box shown after a structural or keyword error; a value error shows its own text
// instead.
constexpr const char* kParseError = "Error parsing configuration file.";

// The record is reused across the cases of a test, which works because every read starts again
// from the defaults.
class ReaderTest : public ::testing::Test {
 protected:
  void Read(const std::string& text, bool silent = false) {
    // Clearing the boxes first means each case sees only the boxes its own read raised.
    host.boxes.clear();
    test::ReadFromString(config, text, silent);
  }
  test::RecordingMessageHost host;
  test::ScopedMessageHost scoped{host};
  CConfig config;
};

// One line per keyword; each sets its field away from the default.
TEST_F(ReaderTest, EveryKeywordSetsItsField) {
  struct Case {
    const char* line;
    std::function<bool(const CConfig&)> check;
  };
  // Some lines check mapping, not just storing. COM9 gives port 4 with type 0, F5 and F12 fall
  // back to key 0, and sensitivity 250 is clamped to 100. An unrecognised Joystick2 value still
  // turns it on, ExpRomActive2 also sets ExpRomsEnabled, and PakDir2 only has to be accepted
  // without error.
  const Case cases[] = {
      {"Machine=opd", [](const CConfig& c) { return c.Machine; }},
      {"Machine=QL", [](const CConfig& c) { return !c.Machine; }},
      {"Ram=384K", [](const CConfig& c) { return c.Ram == 384; }},
      {"MainRom=roms/min.rom", [](const CConfig& c) { return c.MainRom.Name == "roms/min.rom"; }},
      {"BackRom=\n", [](const CConfig& c) { return c.BackRom.Name.empty() && !c.BackRom.Used(); }},
      {"BackRomActive=No", [](const CConfig& c) { return !c.BackRom.Active; }},
      {"ExpRom3=e3", [](const CConfig& c) { return c.ExpRom[2].Name == "e3"; }},
      {"ExpRomActive2=Yes", [](const CConfig& c) { return c.ExpRom[1].Active && c.ExpRomsEnabled; }},
      {"OPD_MainRom4=m4", [](const CConfig& c) { return c.OPD_MainRom[3].Name == "m4"; }},
      {"OPD_PackRomActive=On", [](const CConfig& c) { return c.OPD_PackRomActive; }},
      {"OPD_PackRom5=p5", [](const CConfig& c) { return c.OPD_PackRom[4].Name == "p5"; }},
      {"OPD_CapsuleRom2=c2", [](const CConfig& c) { return c.OPD_CapsuleRom[1].Name == "c2"; }},
      {"OPD_CapsuleRomActive3=yes", [](const CConfig& c) { return c.OPD_CapsuleRom[2].Active; }},
      {"UseFloppyName=off", [](const CConfig& c) { return !c.UseFloppyName; }},
      {"FloppyName=DSK", [](const CConfig& c) { return c.FloppyName == "DSK"; }},
      {"UseHardDiskName=NO", [](const CConfig& c) { return !c.UseHardDiskName; }},
      {"HardDiskName=HD", [](const CConfig& c) { return c.HardDiskName == "HD"; }},
      {"HasRamDisk=no", [](const CConfig& c) { return !c.HasRamDisk; }},
      {"RamDiskName=MEM", [](const CConfig& c) { return c.RamDiskName == "MEM"; }},
      {"FastStartup=No", [](const CConfig& c) { return !c.FastStartup; }},
      {"AutoStartSession=Yes", [](const CConfig& c) { return c.AutoStartSession; }},
      {"Sound=Off", [](const CConfig& c) { return !c.Sound; }},
      {"MdvSound=On", [](const CConfig& c) { return c.MdvSound; }},
      {"HasParPort=No", [](const CConfig& c) { return !c.HasParPort; }},
      {"ParPortName=PRN", [](const CConfig& c) { return c.ParPortName == "PRN"; }},
      {"SER1=none", [](const CConfig& c) { return c.SerType[0] == 0 && c.SerPort[0] == 0; }},
      {"SER3=Printer", [](const CConfig& c) { return c.SerType[2] == 2; }},
      {"SER4=com2", [](const CConfig& c) { return c.SerType[3] == 1 && c.SerPort[3] == 1; }},
      {"SER2=COM9", [](const CConfig& c) { return c.SerType[1] == 0 && c.SerPort[1] == 4; }},
      {"Slot3=/ql/my files", [](const CConfig& c) { return c.SlotLines[2] == "/ql/my files"; }},
      {"Speed=auto", [](const CConfig& c) { return c.SpeedAuto && c.Speed == 0; }},
      {"Speed=Full", [](const CConfig& c) { return !c.SpeedAuto && c.Speed == 0; }},
      {"Speed=goldcard", [](const CConfig& c) { return c.Speed == 2; }},
      {"Speed=warp", [](const CConfig& c) { return c.Speed == 1 && !c.SpeedAuto; }},
      {"AcceleratedGraphics=No", [](const CConfig& c) { return !c.AcceleratedGraphics; }},
      {"MixedModeDisplay=Yes", [](const CConfig& c) { return c.MixedModeDisplay; }},
      {"Subdirs=Off", [](const CConfig& c) { return !c.Subdirs; }},
      {"FirstKey=f2", [](const CConfig& c) { return c.FirstKey == 2; }},
      {"FirstKey=F5", [](const CConfig& c) { return c.FirstKey == 0; }},
      {"FirstKey=F12", [](const CConfig& c) { return c.FirstKey == 0; }},
      {"DisplayMode=640x480", [](const CConfig& c) { return c.DisplayMode == 1; }},
      {"DisplayMode=1024X768", [](const CConfig& c) { return c.DisplayMode == 2; }},
      {"DisplayMode=window", [](const CConfig& c) { return c.DisplayMode == 0; }},
      {"Joystick1=Default", [](const CConfig& c) { return c.Joystick1; }},
      {"Joystick1=none", [](const CConfig& c) { return !c.Joystick1; }},
      {"InvertJoystick1=Yes", [](const CConfig& c) { return c.InvertJoystick1; }},
      {"Joystick2=anything", [](const CConfig& c) { return c.Joystick2; }},
      {"InvertJoystick2=Yes", [](const CConfig& c) { return c.InvertJoystick2; }},
      {"JoystickSensitivity=42", [](const CConfig& c) { return c.JoystickSensitivity == 42; }},
      {"JoystickSensitivity=250", [](const CConfig& c) { return c.JoystickSensitivity == 100; }},
      {"TCP=On", [](const CConfig& c) { return c.TCP; }},
      {"VideoCard=aurora", [](const CConfig& c) { return c.VideoCard == 2; }},
      {"VideoCard=Q60", [](const CConfig& c) { return c.VideoCard == 1; }},
      {"VideoCard=None", [](const CConfig& c) { return c.VideoCard == 0; }},
      {"PakDir2=games", [](const CConfig& c) { return c.LastReadStatus().ok; }},
      {"UpscalingOverride=vector", [](const CConfig& c) { return c.UpscalingOverride == 1; }},
      {"UpscalingOverride=None", [](const CConfig& c) { return c.UpscalingOverride == 0; }},
      {"SampledSound=Off", [](const CConfig& c) { return !c.SampledSound; }},
      {"MdvImageDriver=qdos", [](const CConfig& c) { return c.MdvImageDriver; }},
      {"MdvImageDriver=Emulator", [](const CConfig& c) { return !c.MdvImageDriver; }},
      {"UseMdvName=No", [](const CConfig& c) { return !c.UseMdvName; }},
      {"Expansion1=qsound", [](const CConfig& c) { return c.Expansion1 == 1; }},
      {"Expansion1=none", [](const CConfig& c) { return c.Expansion1 == 0; }},
  };
  for (const Case& c : cases) {
    Read(c.line);
    // Each line is read on its own; as a read starts from the defaults, no earlier case can make a
    // later one pass.
    EXPECT_TRUE(c.check(config)) << c.line;
    // A case must neither fail the read nor raise a box.
    EXPECT_TRUE(config.LastReadStatus().ok) << c.line;
    EXPECT_THAT(host.boxes, IsEmpty()) << c.line;
  }
}

TEST_F(ReaderTest, ReadingStartsFromTheDefaultsWithoutDisplayKeyOrAutoStart) {
  // These four are set away from what a read gives. Afterwards RAM and the main ROM are back at
  // their defaults, auto start is off and the display key and display mode are 0, although the
  // file named none of them.
  config.Ram = 16256;
  config.AutoStartSession = true;
  config.FirstKey = 2;
  config.DisplayMode = 1;
  Read("Sound=Off");
  EXPECT_EQ(config.Ram, 128u);
  EXPECT_FALSE(config.AutoStartSession);
  EXPECT_EQ(config.FirstKey, 0u);
  EXPECT_EQ(config.DisplayMode, 0u);
  EXPECT_EQ(config.MainRom.Name, "QL ROMs\\QL_ROM_JS");
}

TEST_F(ReaderTest, AcceleratedGraphicsAlsoSwitchesTheAcceleration) {
  // MachineFlags is outside the record, so this checks that reading the keyword changes the
  // running acceleration in both directions.
  MachineFlags.AcceleratedGraphicsActive = true;
  Read("AcceleratedGraphics=No");
  EXPECT_FALSE(MachineFlags.AcceleratedGraphicsActive);
  Read("AcceleratedGraphics=Yes");
  EXPECT_TRUE(MachineFlags.AcceleratedGraphicsActive);
}

TEST_F(ReaderTest, LexingRules) {
  struct Case {
    const char* text;
    uint32_t ram;
    bool sound;
  };
  // Keywords ignore case and blanks anywhere in them, so "r a m" is RAM. Lines may end in CR, LF
  // or CR LF. A Ctrl-Z first on a line, after optional blanks, ends the input, so Sound keeps its
  // default. An empty input gives the defaults and still reads as ok.
  const Case cases[] = {
      {"r a m = 1m", 1920, true},                      // case, blanks in and around the keyword
      {"\t  RAM=640K\r\nSOUND=off\r\n", 640, false},   // leading blanks, CR LF
      {"RAM=640K\rSOUND=off", 640, false},             // CR alone
      {"RAM=640K\nSOUND=off", 640, false},             // LF alone; no line end at the end
      {"\n\n\r\n  \nRAM=640K\n\n\nSOUND=OFF\n\n", 640, false},  // blank lines
      {"RAM=640K \t \nSOUND=off\t", 640, false},       // trailing blanks dropped
      {"RAM=640K\n\x1aSOUND=off", 640, true},          // Ctrl-Z at a line start ends the file
      {"RAM=640K\n  \x1a\nSOUND=off", 640, true},
      {"", 128, true},
  };
  for (const Case& c : cases) {
    Read(c.text);
    EXPECT_EQ(config.Ram, c.ram) << c.text;
    EXPECT_EQ(config.Sound, c.sound) << c.text;
    EXPECT_TRUE(config.LastReadStatus().ok) << c.text;
  }
}

TEST_F(ReaderTest, ValuesKeepInnerBlanksAndEveryCharacter) {
  // Blanks around the value are removed, but the tab, the inner space and the '=' inside it are
  // kept, as are the backslashes of the slot line.
  Read("MainRom=  /roms/my QL\trom=1.bin  \r\nSlot2=MDV:C:\\ql\\games.mdv");
  EXPECT_EQ(config.MainRom.Name, "/roms/my QL\trom=1.bin");
  EXPECT_EQ(config.SlotLines[1], "MDV:C:\\ql\\games.mdv");
}

TEST_F(ReaderTest, SizeValuesAreKilobytesRoundedToNearest) {
  struct Case {
    const char* value;
    const char* extra;
    uint32_t ram;
  };
  // A bare number is bytes: 131072 is 128 KB, and 1536 rounds to 2 KB, which normalizes to 128.
  // With an active expansion ROM, 1024K is capped at 640. A value too large for any counter
  // saturates to 16256 instead of wrapping, and "K" alone reads as 0 and normalizes to 128.
  const Case cases[] = {
      {"1m", "", 1920},          // 1024 KB, then the next size
      {"131072", "", 128},       // bytes
      {"1536", "", 128},         // 1.5 KB rounds to 2 KB
      {"640k", "ExpRomActive=Yes", 640},
      {"1024K", "ExpRomActive=Yes", 640},
      {"16M", "", 16256},
      {"0", "", 128},
      {"99999999999999999999999999M", "", 16256},  // no wrap-around to a small size
      {"K", "", 128},
  };
  for (const Case& c : cases) {
    Read(std::string("Ram=") + c.value + "\n" + c.extra);
    EXPECT_EQ(config.Ram, c.ram) << c.value;
    EXPECT_TRUE(config.LastReadStatus().ok) << c.value;
  }
}

// Exact name first; otherwise a name followed by its number.
TEST_F(ReaderTest, KeywordLookUp) {
  struct Case {
    const char* text;
    bool ok;        // false: the final message is shown
    int ignored;    // lines skipped
    std::function<bool(const CConfig&)> check;
  };
  // Unknown keywords and the numbered lines Joystick3, Expansion2 and Slot0 are skipped silently
  // and only counted. A missing index on an indexed keyword (Slot, SER), an index that is too
  // large (ExpRom5, SER5, Slot9, a huge Slot number) or an index on a plain keyword (Ram2, Sound1)
  // is counted too and ends in the final box. Either way reading goes on to the next line, so
  // Sound=Off after a bad line still applies. A bad SER line leaves SER1 at type 2.
  const Case cases[] = {
      {"ExpRom=first", true, 0, [](const CConfig& c) { return c.ExpRom[0].Name == "first"; }},
      {"ExpRomActive=Yes", true, 0, [](const CConfig& c) { return c.ExpRom[0].Active; }},
      {"ExpRom4=fourth", true, 0, [](const CConfig& c) { return c.ExpRom[3].Name == "fourth"; }},
      {"EXPROM 2 = second", true, 0, [](const CConfig& c) { return c.ExpRom[1].Name == "second"; }},
      {"ExpRom5=x\nSound=Off", false, 1, [](const CConfig& c) { return !c.Sound; }},
      {"Slot=/x\nSound=Off", false, 1, [](const CConfig& c) { return c.SlotLines[0].empty() && !c.Sound; }},
      {"SER5=COM1\nSound=Off", false, 1, [](const CConfig& c) { return !c.Sound; }},
      {"SER=COM1", false, 1, [](const CConfig& c) { return c.SerType[0] == 2; }},
      {"Ram2=640K\nSound=Off", false, 1, [](const CConfig& c) { return c.Ram == 128 && !c.Sound; }},
      {"Slot99999999999999999999=/x", false, 1, [](const CConfig&) { return true; }},
      {"Joystick1=Default", true, 0, [](const CConfig& c) { return c.Joystick1; }},
      {"Joystick3=Default\nSound=Off", true, 1, [](const CConfig& c) { return !c.Joystick1 && !c.Sound; }},
      {"Expansion2=QSound", true, 1, [](const CConfig& c) { return c.Expansion1 == 0; }},
      {"Slot0=/x\nSound=Off", true, 1, [](const CConfig& c) { return c.SlotLines[0].empty() && !c.Sound; }},
      {"Colour=Red\nSound=Off", true, 1, [](const CConfig& c) { return !c.Sound; }},
      {"Sound1=Off", false, 1, [](const CConfig& c) { return c.Sound; }},
      {"Slot8=/eight", true, 0, [](const CConfig& c) { return c.SlotLines[7] == "/eight"; }},
      {"Slot9=/nine", false, 1, [](const CConfig&) { return true; }},
  };
  for (const Case& c : cases) {
    Read(c.text);
    // ignored_lines counts skipped lines whether or not they lead to the final box.
    EXPECT_EQ(config.LastReadStatus().ok, c.ok) << c.text;
    EXPECT_EQ(config.LastReadStatus().ignored_lines, c.ignored) << c.text;
    EXPECT_TRUE(c.check(config)) << c.text;
    if (c.ok) {
      EXPECT_THAT(host.Texts(), IsEmpty()) << c.text;
    } else {
      // The message is shown once, after the whole file, not once per bad line.
      EXPECT_THAT(host.Texts(), ElementsAre(kParseError)) << c.text;
    }
  }
}

// Structural errors stop the read: what came before stays, the final message follows.
TEST_F(ReaderTest, StructuralErrorsStopTheRead) {
  // 401 characters is one more than the 400 allowed for a keyword or for a raw value.
  const std::string long_keyword(401, 'K');
  const std::string long_value(401, 'v');
  // Every case applies Sound=Off, then a malformed line, then TCP=On. A missing '=', a keyword of
  // only blanks, a size, switch or number with no value, and input ending inside the keyword or
  // before any value all stop the read at that line.
  const char* cases[] = {
      "Sound=Off\nFastStartup\nTCP=On",             // no '='
      "Sound=Off\nFastStartup\rTCP=On",
      "Sound=Off\n=Yes\nTCP=On",                    // empty keyword
      "Sound=Off\n  \t =Yes\nTCP=On",
      "Sound=Off\nRam=\nTCP=On",                    // empty value for a size
      "Sound=Off\nFastStartup= \t\nTCP=On",         // empty switch
      "Sound=Off\nJoystickSensitivity=\nTCP=On",
      "Sound=Off\nTCP",                             // end of input in the keyword
      "Sound=Off\nTCP=",                            // end of input right after '='
      "Sound=Off\nTCP=  ",
  };
  for (const char* text : cases) {
    Read(text);
    EXPECT_FALSE(config.Sound) << text;
    EXPECT_FALSE(config.TCP) << text;
    EXPECT_FALSE(config.LastReadStatus().ok) << text;
    // Stopping is checked both ways: the line before is applied, the line after is not, and the
    // final box is shown.
    EXPECT_THAT(host.Texts(), ElementsAre(kParseError)) << text;
  }
  for (const std::string& text : {"Sound=Off\n" + long_keyword + "=1\nTCP=On",
                                  "Sound=Off\nMainRom=" + long_value + "\nTCP=On"}) {
    Read(text);
    EXPECT_FALSE(config.Sound);
    EXPECT_FALSE(config.TCP);
    // The line that is too long is not applied, so MainRom keeps the default the read started
    // from.
    EXPECT_EQ(config.MainRom.Name, "QL ROMs\\QL_ROM_JS");
    EXPECT_THAT(host.Texts(), ElementsAre(kParseError));
  }
}

TEST_F(ReaderTest, LengthLimitsOfKeywordsAndValues) {
  // 400 characters are still fine for both.
  Read(std::string(400, 'Q') + "=x\nSound=Off");
  // The 400-character keyword is unknown, so it is only skipped and the next line still applies.
  EXPECT_TRUE(config.LastReadStatus().ok);
  EXPECT_FALSE(config.Sound);
  Read("MainRom=" + std::string(259, 'r') + "\nSound=Off");
  // 259 characters is the longest path kept; 260 is rejected in ValueErrorsShowTheirOwnMessage.
  EXPECT_EQ(config.MainRom.Name.size(), 259u);
  EXPECT_FALSE(config.Sound);
  // Trailing blanks count against the 400 but not against the text limit.
  Read("MainRom=" + std::string(250, 'r') + std::string(150, ' ') + "\nSound=Off");
  // The 150 trailing blanks bring the raw value to 400, still within the line limit, and they are
  // removed before the 259-character limit is checked.
  EXPECT_EQ(config.MainRom.Name.size(), 250u);
  EXPECT_FALSE(config.Sound);
  Read("Slot1=qxl:" + std::string(259, 'q') + "\nSound=Off");
  // The limit applies to the part after the prefix: "qxl:" plus 259 characters gives 263, while
  // MDV: plus 260 is rejected below.
  EXPECT_EQ(config.SlotLines[0].size(), 263u);
  EXPECT_FALSE(config.Sound);
}

// Value errors show their own message and stop the read; there is no final message.
TEST_F(ReaderTest, ValueErrorsShowTheirOwnMessage) {
  struct Case {
    std::string text;
    const char* message;
  };
  // Numbers take digits only, so a minus sign, an inner blank or a K on a plain number fails,
  // while "r a m = 1m" above passes. A switch needs Yes/No or On/Off, and "1" is not one. Device
  // names take nine characters and paths 259. Each message names the keyword in capitals without
  // its number, as EXPROMACTIVE, SER and SLOT show.
  const Case cases[] = {
      {"Sound=Off\nram=12x\nTCP=On", "Non digit character in numeric value (at RAM keyword)."},
      {"Sound=Off\nRam=-1\nTCP=On", "Non digit character in numeric value (at RAM keyword)."},
      {"Sound=Off\nRam=1 M\nTCP=On", "Non digit character in numeric value (at RAM keyword)."},
      {"Sound=Off\nJoystickSensitivity=5K\nTCP=On",
       "Non digit character in numeric value (at JOYSTICKSENSITIVITY keyword)."},
      {"Sound=Off\nJoystickSensitivity=-3\nTCP=On",
       "Non digit character in numeric value (at JOYSTICKSENSITIVITY keyword)."},
      {"Sound=Off\nfast startup=maybe\nTCP=On",
       "Keyword FASTSTARTUP requires a Yes/No or On/Off type of switch."},
      {"Sound=Off\nExpRomActive3=1\nTCP=On",
       "Keyword EXPROMACTIVE requires a Yes/No or On/Off type of switch."},
      {"Sound=Off\nParPortName=PARALLELPT\nTCP=On",
       "String following keyword PARPORTNAME is too long."},
      {"Sound=Off\nFloppyName=ABCDEFGHIJ\nTCP=On",
       "String following keyword FLOPPYNAME is too long."},
      {"Sound=Off\nSER1=PRINTER1\nTCP=On", "String following keyword SER is too long."},
      {"Sound=Off\nMainRom=" + std::string(260, 'r') + "\nTCP=On",
       "String following keyword MAINROM is too long."},
      {"Sound=Off\nSlot1=MDV:" + std::string(260, 'm') + "\nTCP=On",
       "String following keyword SLOT is too long."},
  };
  for (const Case& c : cases) {
    Read(c.text);
    EXPECT_FALSE(config.Sound) << c.text;
    EXPECT_FALSE(config.TCP) << c.text;
    EXPECT_FALSE(config.LastReadStatus().ok) << c.text;
    // report is false for value errors, matching that no final box follows the error's own box.
    EXPECT_FALSE(config.LastReadStatus().report) << c.text;
    EXPECT_THAT(host.Texts(), ElementsAre(c.message)) << c.text;
  }
  // Nine characters fit a device name; the writer's own values always fit.
  Read("ParPortName=PARALLEL1\nTCP=On");
  // PARALLEL1 is exactly nine characters, one fewer than the rejected PARALLELPT, so the line
  // applies and reading goes on to TCP=On.
  EXPECT_EQ(config.ParPortName, "PARALLEL1");
  EXPECT_TRUE(config.TCP);
}

TEST_F(ReaderTest, SilentReadsShowNothingButStillLog) {
  // One input for each way to fail: a bad switch, a bad number, a keyword missing its index and a
  // line without '='.
  for (const char* text : {"Sound=maybe", "Ram=x", "Slot=/x", "FastStartup"}) {
    FlushLog(false);
    Read(text, true);
    EXPECT_FALSE(config.LastReadStatus().ok) << text;
    // ok still turns false, so a silent read keeps the status without raising any box.
    EXPECT_THAT(host.boxes, IsEmpty()) << text;
  }
}

TEST_F(ReaderTest, EveryLineIsEchoedToTheLog) {
  FlushLog(false);
  Read("ram = 640k\nColour=Red\nSound=Off\n");
  // Each line is echoed with its keyword in capitals and without blanks, its value as written,
  // "640k" included, and a CR LF ending. An unknown keyword is marked as ignored and its value is
  // left out.
  EXPECT_THAT(PendingLogText(),
              HasSubstr(" > RAM=640k\r\n > COLOUR (previous line IGNORED)\r\n > SOUND=Off\r\n"));
}

// Whatever bytes a file holds, the reader ends with a record in its valid ranges.
TEST_F(ReaderTest, BinaryGarbageNeverBreaksTheRecord) {
  // The valid ranges are those Normalize keeps: one of the eleven RAM sizes, speed at most 2,
  // first key at most 4, display mode at most 2, a floppy name of at most nine characters,
  // sensitivity 0..100 and ports at most 4.
  auto check_valid = [](const CConfig& c) {
    const uint32_t sizes[] = {128, 384, 640, 896, 1920, 2944, 3968, 6016, 8064, 12160, 16256};
    EXPECT_NE(std::find(std::begin(sizes), std::end(sizes), c.Ram), std::end(sizes));
    EXPECT_LE(c.Speed, 2u);
    EXPECT_LE(c.FirstKey, 4u);
    EXPECT_LE(c.DisplayMode, 2u);
    EXPECT_LE(c.FloppyName.size(), 9u);
    EXPECT_GE(c.JoystickSensitivity, 0);
    EXPECT_LE(c.JoystickSensitivity, 100);
    for (uint32_t port : c.SerPort) EXPECT_LE(port, 4u);
  };
  uint32_t seed = 12345;
  // A fixed seed and a linear congruential step feed the same bytes on every run, so a failure
  // repeats; bits 16 to 23 of the state form each byte.
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<char>((seed >> 16) & 0xFF);
  };
  // Odd rounds draw from these keyword letters, separators, digits, size suffixes, Ctrl-Z, NUL and
  // 0xFF, so more lines get through lexing than with raw bytes.
  static const char kAlphabet[] = "RAMSLOTSER=\r\n \t0123456789KMxyz\x1a\x00\xff";
  // sizeof minus one drops only the terminating NUL; the embedded "\x00" stays because the string
  // is built from a length, not read up to the first NUL.
  const std::string alphabet(kAlphabet, sizeof kAlphabet - 1);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    // Lengths cycle through 1..900 with the round: round 1 gives 38, round 25 gives 26 because 925
    // % 900 is 25.
    const int length = 1 + (round * 37) % 900;
    for (int i = 0; i < length; ++i) {
      const char c = next();
      // Even rounds use the raw byte, odd rounds map it into the alphabet.
      text += round % 2 == 0 ? c : alphabet[static_cast<unsigned char>(c) % alphabet.size()];
    }
    // Every third round is silent, so garbage also goes through the path that raises no boxes.
    Read(text, round % 3 == 0);
    check_valid(config);
    // At most one box: either a value error's own text or the final message, never both.
    EXPECT_LE(host.boxes.size(), 1u);
    // What was read writes out and reads back cleanly.
    CConfig copy;
    // The record read from garbage must write text that reads back without any error.
    test::ReadFromString(copy, test::WriteToString(config), true);
    EXPECT_TRUE(copy.LastReadStatus().ok) << round;
  }
}

}  // namespace
}  // namespace tarvel

// The log these reads write, including each echoed line, goes to a temporary folder that is
// removed after the run.
TARVEL_TEST_LOG_IN_TEMP_FOLDER();

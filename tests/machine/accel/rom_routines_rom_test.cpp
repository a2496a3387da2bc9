// The accelerated ROM routines end to end: the same SuperBASIC program (loops, strings,
// floating point, procedures and functions, arrays, printing) runs once with the routines done
// natively and once with the ROM's own code, at the same speed; what it printed to a file and
// the screen it left (saved by the QL itself) must be identical.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/file_contents.h"
#include "common/rom_boot_fixture.h"
#include "common/shared_material.h"
#include "machine/accel/rom_routines.h"

namespace tarvel {
namespace {

using test::DriveRomTest;
using test::Program;
using test::WriteBytes;
namespace fs = std::filesystem;

struct RomCase {
  const char* name;
  const char* rom;
  bool toolkit;
};

void PrintTo(const RomCase& c, std::ostream* out) { *out << c.name; }

class RomRoutineEquivalenceTest : public DriveRomTest, public ::testing::WithParamInterface<RomCase> {
 protected:
  void TearDown() override {
    SetRomRoutinesAccelerated(true);
    DriveRomTest::TearDown();
  }
};

// Ends at its STOP; SuperBASIC then waits at its prompt.
const std::vector<std::string> kWorkload = {
    "100 OPEN_NEW #3,flp1_out",
    "110 t=0:x=.5:s$=\"\":DIM a(50),n$(10,12)",
    "120 FOR i=1 TO 400",
    "130 t=t+i*1.5-i/7:x=x*1.0001+1/i:a(i MOD 51)=a(i MOD 51)+SQRT(i)",
    "140 s$=s$&CHR$(65+i MOD 26):IF LEN(s$)>30 THEN s$=s$(4 TO)",
    "150 IF i MOD 40=0 THEN n$(i DIV 40)=s$(1 TO 12):PRINT #3,i;\" \";t;\" \";x;\" \";s$",
    "160 END FOR i",
    "170 FOR i=0 TO 50 STEP 5:PRINT #3,a(i);\" \";:NEXT i:PRINT #3",
    "180 FOR i=1 TO 10:PRINT #3,n$(i);\" \";(\"KL\" INSTR n$(i));\" \";sq(i);\" \";n$(i)>n$(10-i+1 MOD 10)",
    "190 c=0:REPeat lp:c=c+1:IF c>=77 THEN EXIT lp",
    "200 END REPeat lp",
    "210 PRINT #3,c;\" \";1E30+1E29;\" \";-2.5E-20+1E-21;\" \";PI*1E6;\" \";INT(-3.7);\" \";3 MOD 2",
    "220 shout \"done\"",
    "230 CLOSE #3",
    "240 FOR i=1 TO 60:PRINT i;\" \";i*i/3;\" \";CHR$(32+i)&\"xyz\"",
    "250 SBYTES flp1_screen,131072,32768",
    "260 STOP",
    "300 DEFine FuNction sq(v)",
    "310 LOCal r:r=v*v+.5",
    "320 RETurn r",
    "330 END DEFine",
    "400 DEFine PROCedure shout(w$)",
    "410 PRINT #3,w$&\"!\";LEN(w$)",
    "420 END DEFine",
};

TEST_P(RomRoutineEquivalenceTest, SuperBasicWorkloadEndsTheSameWithAndWithoutAcceleration) {
  const RomCase& c = GetParam();
  const fs::path rom = test::SharedPath(std::string("roms/") + c.rom);
  TARVEL_REQUIRE_MATERIAL(rom);
  if (c.toolkit) TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/tk232.rom"));
  std::vector<std::string> lines = kWorkload;
  WriteBytes(drive_ / "BOOT", Program(lines));

  std::string printed[2], screen[2];
  for (int run = 0; run < 2; ++run) {
    const bool accelerated = run == 0;
    SetRomRoutinesAccelerated(accelerated);
    fs::remove(drive_ / "out");
    fs::remove(drive_ / "screen");
    // The program ends and SuperBASIC waits at its prompt.
    Boot(rom, c.toolkit, 1500, true);
    ASSERT_TRUE(prompted_) << (accelerated ? "accelerated" : "ROM code") << ": did not finish\n" << Messages();
    printed[run] = test::ReadText(drive_ / "out");
    screen[run] = test::ReadText(drive_ / "screen");
  }
  EXPECT_NE(printed[0].find("done!4"), std::string::npos) << printed[0];
  EXPECT_GE(screen[0].size(), 32768u);  // with Toolkit II the file carries its QDOS header
  EXPECT_EQ(printed[0], printed[1]);
  EXPECT_TRUE(screen[0] == screen[1]) << "the screens differ";
}

INSTANTIATE_TEST_SUITE_P(Roms, RomRoutineEquivalenceTest,
                         ::testing::Values(RomCase{"Js", "js.rom", false}, RomCase{"JsToolkit", "js.rom", true},
                                           RomCase{"Minerva198a1", "minerva198a1.rom", false},
                                           RomCase{"Minerva198j4", "minerva198j4.rom", false}),
                         [](const ::testing::TestParamInfo<RomCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvel

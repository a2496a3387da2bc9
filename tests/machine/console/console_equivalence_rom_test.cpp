// The accelerated console against the ROM's own console driver: the same SuperBASIC program runs
// once with the acceleration and once without it, at the same speed, on the real ROMs; the
// screen, every console channel's definition block and what the program wrote must come out
// the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/acceleration_equivalence.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;

class ConsoleEquivalenceTest : public test::AccelerationEquivalenceTest {};

// The workload: every console operation SuperBASIC reaches, in both modes.
const std::vector<std::string> kWorkload = {
    "100 MODE 4:WINDOW 448,200,32,16:PAPER 2:INK 7:CLS",
    "110 FOR s=0 TO 3:FOR h=0 TO 1:CSIZE s,h:PRINT \"Size \";s;h;\" AbcXyz\":NEXT h:NEXT s",
    "120 CSIZE 0,0:PAPER 0:STRIP 2:INK 4:PRINT \"strip\"",
    "130 UNDER 1:PRINT \"under line\":UNDER 0",
    "140 OVER 1:PRINT \"over one\":OVER -1:PRINT \"over minus\":AT 2,3:PRINT \"xx\":OVER 0",
    "150 INK 255:PRINT \"stipple ink\":INK 7:STRIP 3+8*5+64:PRINT \"stipple strip\"",
    "160 PAPER 1+8*6+128:CLS 3:PAPER 4+8*3+192:CLS 4",
    "170 SCROLL 10:SCROLL -5,1:SCROLL 4,2:PAN 8:PAN -4,3:PAN 6,4:PAN -2,0",
    "180 CLS 1:CLS 2:BLOCK 50,20,10,10,3:BLOCK 30,10,100,40,255:BLOCK 7,9,201,33,6+8*1",
    "190 OVER -1:BLOCK 40,40,20,20,7:OVER 0",
    "200 BORDER 2,4:PRINT \"bordered\":BORDER 0:BORDER 4,128:BORDER 3,2+8*5",
    "210 CURSOR 100,50:PRINT \"cursor\":AT 5,0:PRINT FILL$(\"x\",100)",
    "220 FOR i=1 TO 30:PRINT i,i*i,\"line \";i:NEXT i",
    "230 OPEN #4,con_200x50a10x180:PAPER #4,4:INK #4,0:CLS #4:PRINT #4,\"channel four\"",
    "240 FOR i=1 TO 8:PRINT #4,i;\" \";:NEXT i:CLOSE #4",
    "250 MODE 8:PAPER 1:INK 6:CLS:PRINT \"mode eight\"",
    "260 FLASH 1:PRINT \"flash\":FLASH 0:UNDER 1:PRINT \"under\":UNDER 0",
    "270 FOR s=2 TO 3:FOR h=0 TO 1:CSIZE s,h:PRINT \"S\";s;h:NEXT h:NEXT s",
    "280 CSIZE 2,0:OVER 1:INK 3:PRINT \"over\":OVER 0:STRIP 5:PRINT \"strip\"",
    "290 SCROLL 6:PAN 4:PAN -8,3:BLOCK 20,10,30,30,2:BORDER 2,7:CLS 2",
    "300 FOR i=1 TO 20:PRINT i;\" eight\":NEXT i",
    "310 MODE 4:PAPER 0:INK 7:CLS:PRINT \"back in mode 4\"",
    "320 a$=\"\":FOR i=1 TO 20:a$=a$&CHR$(64+i):NEXT i:PRINT a$",
    "330 OPEN_NEW #3,mdv1_result:PRINT #3,a$,LEN(a$),PI*2,1/3:CLOSE #3",
};

TEST_F(ConsoleEquivalenceTest, JsWorkloadMatchesTheRomDriver) {
  const fs::path rom = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(rom);
  ExpectSame(rom, false, kWorkload, false);
}

// The same with every console call reaching the driver's entry through QDOS: the hook alone.
TEST_F(ConsoleEquivalenceTest, JsWorkloadThroughTheHookMatchesTheRomDriver) {
  const fs::path rom = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(rom);
  trapHandOver_ = false;
  ExpectSame(rom, false, kWorkload, false);
}

TEST_F(ConsoleEquivalenceTest, JsWithToolkitWorkloadMatchesTheRomDriver) {
  const fs::path rom = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(rom);
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/tk232.rom"));
  ExpectSame(rom, true, kWorkload, false);
}

// Toolkit II's CURSEN shows a channel's cursor: output then takes the cursor off and puts it
// back at the new position.
TEST_F(ConsoleEquivalenceTest, OutputWithTheCursorShownOnJsWithToolkit) {
  const fs::path rom = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(rom);
  TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/tk232.rom"));
  ExpectSame(rom, true,
             {"100 WINDOW 200,60,40,40:PAPER 1:INK 6:CLS:CURSEN:PRINT \"cursor on\";",
              "110 PRINT \" and more\":PRINT FILL$(\"z\",40):BLOCK 10,10,5,5,4:SCROLL 4:PAN 6:CLS 4",
              "120 BORDER 2,3:PRINT \"b\";:CLS:PRINT \"end\";:CURDIS"},
             false);
}

// Minerva in dual-screen mode (F3 at the start-up question: the system variables move to
// 0x30000 and 0x28000 is the second screen). A console channel is moved to the second screen
// and that screen is shown; output to the screen not shown is left to the ROM.
const std::vector<std::string> kDualScreen = {
    "100 OPEN #5,con_300x100a100x50:sv=196608:t=PEEK_L(sv+120):n=PEEK_W(sv+114):b=PEEK_L(t+4*n)",
    "110 POKE_L b+50,163840:POKE 98403,128",
    "120 PAPER #5,2:INK #5,7:CLS #5:BORDER #5,2,4",
    "130 FOR i=1 TO 12:PRINT #5,\"second screen line \";i:NEXT i",
    "140 SCROLL #5,5:PAN #5,8:BLOCK #5,40,20,10,10,6:CSIZE #5,2,1:PRINT #5,\"big\":OVER #5,-1:PRINT #5,\"xor\"",
    "150 PRINT \"first screen while the second is shown\":CLS #5,3:UNDER #5,1:PRINT #5,\"under\"",
    "160 POKE 98403,0:PRINT #5,\"now hidden\":PRINT \"first screen shown\"",
    "170 POKE 98403,128:PRINT #5,\"shown again\":CLOSE #5",
    "180 OPEN_NEW #3,mdv1_result:PRINT #3,\"dual\":CLOSE #3",
};

class MinervaConsoleEquivalenceTest : public ConsoleEquivalenceTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(MinervaConsoleEquivalenceTest, WorkloadMatchesTheRomDriver) {
  const fs::path rom = test::SharedPath(GetParam());
  TARVEL_REQUIRE_MATERIAL(rom);
  ExpectSame(rom, false, kWorkload, false);
}

TEST_P(MinervaConsoleEquivalenceTest, WorkloadThroughTheHookMatchesTheRomDriver) {
  const fs::path rom = test::SharedPath(GetParam());
  TARVEL_REQUIRE_MATERIAL(rom);
  trapHandOver_ = false;
  ExpectSame(rom, false, kWorkload, false);
}

TEST_P(MinervaConsoleEquivalenceTest, BothScreensMatchTheRomDriver) {
  const fs::path rom = test::SharedPath(GetParam());
  TARVEL_REQUIRE_MATERIAL(rom);
  config_.FirstKey = 3;
  ExpectSame(rom, false, kDualScreen, true);
}

INSTANTIATE_TEST_SUITE_P(Roms, MinervaConsoleEquivalenceTest,
                         ::testing::Values("roms/minerva198a1.rom", "roms/minerva198j4.rom"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).find("j4") != std::string::npos ? "J4" : "A1";
                         });

// Cases the workload passes over: edges of windows, wrapping, sizes and odd geometry.
struct ConsoleCase {
  const char* name;
  std::vector<std::string> lines;
};

const ConsoleCase kCases[] = {
    {"LongStringWrapsAtTheRightEdge",
     {"100 WINDOW 240,100,17,31:PAPER 3:CLS:PRINT FILL$(\"w\",100);\"!\":PRINT \"next\"",
      "110 AT 3,38:PRINT \"cd\":AT 4,39:PRINT \"e\";:PRINT \"f\""}},
    {"WindowSmallerThanACharacter", {"100 WINDOW 5,8,40,40:PAPER 4:CLS:PRINT \"x\";:PRINT \"yz\""}},
    {"NewlinesInsideStringsAndScrollingAtTheBottom",
     {"100 WINDOW 120,33,61,77:PAPER 2:INK 0:CLS",
      "110 FOR i=1 TO 9:PRINT \"a\"&CHR$(10)&CHR$(10)&\"b\";i:NEXT i"}},
    {"DoubleHeightAtTheBottomOfAnOddWindow",
     {"100 WINDOW 150,45,3,100:PAPER 5+8*2+64:CLS:CSIZE 1,1", "110 FOR i=1 TO 5:PRINT \"tall \";i:NEXT i"}},
    {"ScrollAndPanBeyondTheWindow",
     {"100 WINDOW 100,40,50,51:PAPER 6:INK 1:CLS:PRINT \"abc\":PRINT \"def\"",
      "110 SCROLL 0:SCROLL 41:PRINT \"g\":SCROLL -80,1:PAN 0:PAN 101:PAN -1:PAN 3,3:PAN -7,4:SCROLL 3,2"}},
    {"BordersOfEveryWidthAndRepeats",
     {"100 WINDOW 200,100,100,60:PAPER 0:CLS:AT 2,2:PRINT \"x\":BORDER 1,2:PRINT \"a\":BORDER 1,4",
      "110 PRINT \"b\":BORDER 5,255:PRINT \"c\":BORDER 0:BORDER 2,128:PRINT \"d\":BORDER 3,1+8*6+192"}},
    {"ModeEightOddCoordinates",
     {"100 MODE 8:WINDOW 201,101,33,21:PAPER 5:INK 2:CLS:PRINT \"odd\"",
      "110 BLOCK 21,11,3,5,3+8*4+128:BLOCK 9,7,41,31,255:FLASH 1:PRINT \"fl\";:FLASH 0:PRINT \"x\":PAN 6:PAN -2,3"}},
    {"ColoursOfAllStipples",
     {"100 FOR s=0 TO 3:FOR c=0 TO 7:BLOCK 14,9,c*15,s*10+3,c+8*(7-c)+64*s:NEXT c:NEXT s",
      "110 FOR s=0 TO 3:INK 8*5+2+64*s:STRIP 1+8*3+64*(3-s):PRINT \"stip\";s:NEXT s"}},
};

class ConsoleCaseTest : public ConsoleEquivalenceTest, public ::testing::WithParamInterface<ConsoleCase> {};

TEST_P(ConsoleCaseTest, MatchesTheRomDriverOnJs) {
  const fs::path rom = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(rom);
  frameLimit_ = 300;
  ExpectSame(rom, false, GetParam().lines, false);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleCaseTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ConsoleCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tarvel


// The accelerated console against the ROM's own console driver: the same SuperBASIC program runs
// once with the acceleration and once without it, at the same speed, on the real ROMs; the
// screen, every console channel's definition block and what the program wrote must come out
// the same.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/rom_boot_fixture.h"
#include "cpu/exceptions.h"
#include "cpu/memory.h"
#include "support/byte_order.h"

namespace tarvel {
namespace {

using test::DriveRomTest;
using test::kEndRun;
using test::Program;
using test::WriteBytes;
namespace fs = std::filesystem;

// kEndRun with RESPR, which every ROM has, for the common heap block of the code.
const std::vector<std::string> kEndRunWithoutToolkit = {
    "9000 a=RESPR(16)",
    kEndRun[1],
    kEndRun[2],
};

// What a run leaves behind.
struct Outcome {
  std::vector<uint8_t> screen;    // 0x20000-0x27FFF
  std::vector<uint8_t> screen2;   // 0x28000-0x2FFFF (Minerva's second screen)
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> channels;  // console channel blocks
  std::string written;            // the program's own output file
  uint64_t served = 0;            // calls the acceleration served
  int frames = 0;
  bool ended = false;
};

class ConsoleEquivalenceTest : public DriveRomTest {
 protected:
  Outcome Run(const fs::path& rom, bool toolkit, bool accelerated, const std::string& program) {
    WriteBytes(drive_ / "BOOT", program);
    fs::remove(drive_ / "result");
    config_.AcceleratedGraphics = accelerated;
    config_.MainRom.Set(rom.c_str(), true);
    if (toolkit) {
      config_.BackRom.Set(test::SharedPath("roms/tk232.rom").c_str(), true);
    } else {
      config_.BackRom.Set("", false);
    }
    Outcome out;
    CQlMachine ql(config_);
    ql.Console().SetTrapHandOver(trapHandOver_);
    EXPECT_TRUE(ql.Drivers().MountHostFolder(0, drive_.string()));
    EXPECT_EQ(ql.Start(), 0);
    int frame = 0;
    while (frame < frameLimit_ && ql.RunFrame()) ++frame;
    out.frames = frame;
    out.ended = ql.CloseRequested();
    out.screen.assign(Bus.Base + 0x20000, Bus.Base + 0x28000);
    out.screen2.assign(Bus.Base + 0x28000, Bus.Base + 0x30000);
    const uint32_t link = ql.Machine().ConsoleDriverLink;
    const uint32_t sys = SystemVariableBase();
    const uint32_t table = LoadBig32(Bus.Base + sys + 0x78), top = LoadBig32(Bus.Base + sys + 0x7C);
    for (uint32_t entry = table; entry < top && entry + 4 <= Bus.RamTop; entry += 4) {
      const uint32_t block = LoadBig32(Bus.Base + entry);
      if ((block & 0x80000000u) || block < 0x20000 || block + 0x6A > Bus.RamTop) continue;
      if (LoadBig32(Bus.Base + block + 4) != link) continue;
      out.channels.emplace_back(block, std::vector<uint8_t>(Bus.Base + block, Bus.Base + block + 0x6A));
    }
    out.served = ql.Console().Served();
    if (std::getenv("TARVEL_KEEP_DRIVE")) {
      WriteScreenshot(ql.Display(), root_ / (accelerated ? "fast.png" : "rom.png"));
    }
    ql.Stop();
    std::ifstream in(drive_ / "result", std::ios::binary);
    out.written.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return out;
  }

  // Runs the program both ways and compares.
  void ExpectSame(const fs::path& rom, bool toolkit, const std::vector<std::string>& lines, bool secondScreen) {
    std::vector<std::string> all = lines;
    all.insert(all.end(), kEndRunWithoutToolkit.begin(), kEndRunWithoutToolkit.end());
    const std::string program = Program(all);
    const Outcome rom_ = Run(rom, toolkit, false, program);
    if (!rom_.ended) ADD_FAILURE() << "ROM run did not end; frames " << frameLimit_;
    const Outcome fast = Run(rom, toolkit, true, program);
    ASSERT_TRUE(rom_.ended) << "the program did not end without acceleration\n" << Messages();
    ASSERT_TRUE(fast.ended) << "the program did not end with acceleration\n" << Messages();
    EXPECT_EQ(rom_.served, 0u);
    if (std::getenv("TARVEL_CONSOLE_VERBOSE")) {
      std::printf("frames: ROM %d, accelerated %d; served %llu; written %s\n", rom_.frames, fast.frames,
                  static_cast<unsigned long long>(fast.served), fast.written.c_str());
    }
    EXPECT_GT(fast.served, 0u);
    EXPECT_EQ(fast.written, rom_.written);
    ReportScreenDifference(fast.screen, rom_.screen, 0x20000);
    if (secondScreen) ReportScreenDifference(fast.screen2, rom_.screen2, 0x28000);
    ASSERT_EQ(fast.channels.size(), rom_.channels.size());
    for (size_t i = 0; i < fast.channels.size(); ++i) {
      EXPECT_EQ(fast.channels[i].first, rom_.channels[i].first);
      for (size_t k = 0; k < fast.channels[i].second.size(); ++k) {
        EXPECT_EQ(fast.channels[i].second[k], rom_.channels[i].second[k])
            << "channel block " << i << " at offset 0x" << std::hex << k;
      }
    }
  }

  bool trapHandOver_ = true;
  int frameLimit_ = std::getenv("TARVEL_CONSOLE_FRAMES") ? std::atoi(std::getenv("TARVEL_CONSOLE_FRAMES")) : 3000;
  static void ReportScreenDifference(const std::vector<uint8_t>& fast, const std::vector<uint8_t>& rom, uint32_t base) {
    int shown = 0, differing = 0;
    if (const char* dump = std::getenv("TARVEL_CONSOLE_DUMP")) {
      int from = 0, to = 0;
      std::sscanf(dump, "%d-%d", &from, &to);
      for (int r = from; r <= to && r < 256; ++r) {
        std::string a, b;
        char hex[4];
        for (int k = 0; k < 128; ++k) {
          std::snprintf(hex, sizeof hex, "%02X", fast[r * 128 + k]);
          a += hex;
          std::snprintf(hex, sizeof hex, "%02X", rom[r * 128 + k]);
          b += hex;
        }
        std::printf("row %3d fast %s\n        rom  %s\n", r, a.c_str(), b.c_str());
      }
    }
    for (size_t i = 0; i < fast.size(); ++i) {
      if (fast[i] == rom[i]) continue;
      ++differing;
      if (shown++ < 4) {
        ADD_FAILURE() << "screen byte 0x" << std::hex << base + i << " (row " << std::dec << i / 128 << ", unit "
                      << (i % 128) / 2 * 8 << ") accelerated 0x" << std::hex << int(fast[i]) << ", ROM 0x"
                      << int(rom[i]);
      }
    }
    std::string rows;
    for (int r = 0; r < 256; ++r) {
      int n = 0, first = -1, last = -1;
      for (int b = 0; b < 128; ++b) {
        if (fast[r * 128 + b] != rom[r * 128 + b]) {
          ++n;
          if (first < 0) first = b;
          last = b;
        }
      }
      if (n) rows += " r" + std::to_string(r) + ":" + std::to_string(first) + "-" + std::to_string(last);
    }
    EXPECT_EQ(differing, 0) << "screen bytes differ in rows" << rows;
  }
};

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


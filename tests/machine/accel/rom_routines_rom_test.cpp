// The accelerated ROM routines end to end: the same SuperBASIC program (loops, strings,
// floating point, procedures and functions, arrays, printing) runs once with the routines done
// natively and once with the ROM's own code, at the same speed; what it printed to a file and
// the screen it left (saved by the QL itself) must be identical. A second workload runs several
// jobs beside SuperBASIC, once with the ROM routines and the console accelerated and once with
// neither, and compares the screen, the job and channel tables and the channel blocks as well.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "common/acceleration_equivalence.h"
#include "common/file_contents.h"
#include "common/m68k_assembler.h"
#include "common/rom_boot_fixture.h"
#include "common/shared_material.h"
#include "machine/accel/rom_routines.h"

namespace tarvel {
namespace {

using test::DriveRomTest;
using test::Program;
using test::WriteBytes;
namespace fs = std::filesystem;

// One ROM configuration the equivalence tests run on. It names the test suffix, the ROM file under
// the shared material's roms directory, and whether Toolkit II is booted with it.
struct RomCase {
  const char* name;
  const char* rom;
  // When true, tk232.rom must also be present, and the flag is passed on to the boot as its
  // toolkit argument.
  bool toolkit;
};

// gtest uses this overload to print a parameter, so failures show the case's name rather than the
// struct's raw bytes.
void PrintTo(const RomCase& c, std::ostream* out) { *out << c.name; }

// Fixture for the SuperBASIC workload. Each run switches the accelerated routines on or off before
// booting.
class RomRoutineEquivalenceTest : public DriveRomTest, public ::testing::WithParamInterface<RomCase> {
 protected:
  // The second run leaves the routines switched off. Switching them back on before the base
  // teardown keeps that setting from carrying into the tests that follow.
  void TearDown() override {
    // Must come before DriveRomTest::TearDown so the routines are restored whatever the base
    // teardown does.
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

// Runs the same BOOT program twice: first with the routines done natively, then with the ROM's own
// code. It then compares the channel file and the saved screen from both runs.
TEST_P(RomRoutineEquivalenceTest, SuperBasicWorkloadEndsTheSameWithAndWithoutAcceleration) {
  const RomCase& c = GetParam();
  // The ROM's file name is resolved under roms/ in the shared material.
  const fs::path rom = test::SharedPath(std::string("roms/") + c.rom);
  // The ROM is checked before anything is written to the drive. The toolkit ROM is checked too,
  // but only when the case boots it.
  TARVEL_REQUIRE_MATERIAL(rom);
  if (c.toolkit) TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/tk232.rom"));
  // A copy of the workload, so the shared constant stays untouched.
  std::vector<std::string> lines = kWorkload;
  // The lines go onto the drive directory as BOOT, turned into file content by Program, so each
  // boot loads the same program.
  WriteBytes(drive_ / "BOOT", Program(lines));

  std::string printed[2], screen[2];
  // Run 0 is the accelerated one and run 1 the ROM's code. The checks below that look only at
  // index 0 therefore test the accelerated run.
  for (int run = 0; run < 2; ++run) {
    const bool accelerated = run == 0;
    SetRomRoutinesAccelerated(accelerated);
    // Both output files are deleted first, so each run's files can only have come from that run
    // and not from the one before.
    fs::remove(drive_ / "out");
    fs::remove(drive_ / "screen");
    // The program ends and SuperBASIC waits at its prompt.
    Boot(rom, c.toolkit, 1500, true);
    // The assertion ends the test at once, so a run that never reached the prompt is never
    // compared. Messages() is added to help diagnose the hang.
    ASSERT_TRUE(prompted_) << (accelerated ? "accelerated" : "ROM code") << ": did not finish\n" << Messages();
    printed[run] = test::ReadText(drive_ / "out");
    screen[run] = test::ReadText(drive_ / "screen");
  }
  EXPECT_NE(printed[0].find("done!4"), std::string::npos) << printed[0];
  EXPECT_GE(screen[0].size(), 32768u);  // with Toolkit II the file carries its QDOS header
  // The printed numbers and strings must match exactly, down to floating-point formatting.
  EXPECT_EQ(printed[0], printed[1]);
  // EXPECT_TRUE rather than EXPECT_EQ, so a failure does not dump 32 KB of screen bytes into the
  // log.
  EXPECT_TRUE(screen[0] == screen[1]) << "the screens differ";
}

// JS with and without Toolkit II, plus two Minerva versions. Both suites below use this same list.
const RomCase kRomCases[] = {{"Js", "js.rom", false},
                             {"JsToolkit", "js.rom", true},
                             {"Minerva198a1", "minerva198a1.rom", false},
                             {"Minerva198j4", "minerva198j4.rom", false}};

// Gives each instance a readable suffix, such as Roms/RomRoutineEquivalenceTest.….../JsToolkit.
std::string RomCaseName(const ::testing::TestParamInfo<RomCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Roms, RomRoutineEquivalenceTest, ::testing::ValuesIn(kRomCases), RomCaseName);

// The jobs, loaded with LBYTES into RESPR space and CALLed from SuperBASIC, which every ROM
// can do without Toolkit II.
constexpr const char* kJobsSource = R"(
| Loaded with LBYTES into RESPR space and CALLed once: opens a pipe (both ends) and four
| console windows, all owned by SuperBASIC, then creates four jobs that run this code where it
| lies. The producer writes 1000 bytes into the small pipe and changes its own priority as it
| goes; the consumer reads them; the sleeper suspends itself and takes and gives back common
| heap; the last job is created here but activated by the producer when it is done. Each job
| prints its progress in its own window, leaves its results below, counts itself done and
| removes itself. Errors land in ERR (loader) and JERR (jobs).
        .equ    ERR,0
        .equ    PIPEO,4
        .equ    PIPEI,8
        .equ    CONA,12
        .equ    CONB,16
        .equ    CONC,20
        .equ    COND,24
        .equ    JOBD,28
        .equ    DONE,32
        .equ    PSUM,36
        .equ    PACT,40
        .equ    CSUM,44
        .equ    CHASH,48
        .equ    SSUM,52
        .equ    DSUM,56
        .equ    JERR,60
        .equ    COUNT,1000
        .text
loader: movem.l %d1-%d7/%a0-%a5,-(%sp)
        lea     res(%pc),%a4
| The channels, in the order of their IDs from PIPEO on: the pipe's input end is opened
| with the output end's ID as its key.
        lea     names(%pc),%a5
        moveq   #PIPEO,%d4
        moveq   #0,%d3
        moveq   #5,%d5
1:      movea.l %a5,%a0
        moveq   #1,%d0
        moveq   #-1,%d1
        trap    #2
        tst.l   %d0
        bne     lend
        move.l  %a0,(%a4,%d4.w)
        addq.w  #4,%d4
        move.l  %a0,%d3
        cmpi.w  #5,%d5
        beq.s   2f
        moveq   #0,%d3
2:      move.w  (%a5)+,%d0
        lea     1(%a5,%d0.w),%a5
        move.l  %a5,%d0
        andi.w  #0xFFFE,%d0
        movea.l %d0,%a5
        dbra    %d5,1b
| The jobs, from a table of start (relative to its entry) and priority; the last one is
| left for the producer to activate.
        lea     jobs(%pc),%a5
        moveq   #3,%d5
3:      movea.l %a5,%a1
        adda.w  (%a5)+,%a1
        moveq   #0,%d7
        move.w  (%a5)+,%d7
        bsr     make
        bne     lend
        dbra    %d5,3b
        move.l  %d1,JOBD(%a4)
lend:   move.l  %d0,ERR(%a4)
        movem.l (%sp)+,%d1-%d7/%a0-%a5
        moveq   #0,%d0
        rts

| MT.CJOB of a job starting at A1 with 512 bytes of data space, owned by SuperBASIC, then
| MT.ACTIV at priority D7 unless that is 0; the job's ID in D1, Z set when all went well.
make:   moveq   #1,%d0
        moveq   #0,%d1
        moveq   #0,%d2
        move.l  #512,%d3
        trap    #1
        tst.l   %d0
        bne.s   1f
        move.l  %d1,%d6
        tst.l   %d7
        beq.s   1f
        moveq   #10,%d0
        move.l  %d7,%d2
        moveq   #0,%d3
        trap    #1
        move.l  %d6,%d1
        tst.l   %d0
1:      rts

| ---- the producer: COUNT bytes into the pipe, its priority changed every 128 ----
prod:   moveq   #CONA,%d0
        moveq   #2,%d1
        bsr     start
        moveq   #1,%d5
pl:     mulu.w  #13,%d5
        addq.l  #7,%d5
        moveq   #0,%d1
        move.w  %d5,%d1
        lsr.w   #8,%d1
        eor.b   %d4,%d1
        add.l   %d1,%d6
        moveq   #5,%d0
        movea.l PIPEO(%a4),%a0
        bsr     pipeop
        bne.s   pnext
        move.l  %d6,%d1
        moveq   #80,%d2
        bsr     say
        moveq   #11,%d0
        moveq   #-1,%d1
        moveq   #0,%d2
        move.w  %d4,%d2
        lsr.w   #7,%d2
        mulu.w  #9,%d2
        addq.w  #2,%d2
        trap    #1
pnext:  cmpi.w  #COUNT,%d4
        bne     pl
        move.l  %d6,PSUM(%a4)
        moveq   #10,%d0
        move.l  JOBD(%a4),%d1
        moveq   #20,%d2
        moveq   #0,%d3
        trap    #1
        move.l  %d0,PACT(%a4)
        bra     finish

| ---- the consumer: reads them back, with a sum and a rolling hash, ink changed every 128 ----
cons:   moveq   #CONB,%d0
        moveq   #4,%d1
        bsr     start
        moveq   #0,%d7
cl:     moveq   #1,%d0
        movea.l PIPEI(%a4),%a0
        bsr     pipeop
        andi.l  #255,%d1
        add.l   %d1,%d6
        rol.l   #3,%d7
        eor.l   %d1,%d7
        tst.w   %d0
        bne.s   cnext
        move.l  %d7,%d1
        moveq   #67,%d2
        bsr     say
        moveq   #0x29,%d0
        moveq   #0,%d1
        move.w  %d4,%d1
        lsr.w   #7,%d1
        andi.w  #7,%d1
        moveq   #-1,%d3
        movea.l %a5,%a0
        trap    #3
cnext:  cmpi.w  #COUNT,%d4
        bne     cl
        move.l  %d6,CSUM(%a4)
        move.l  %d7,CHASH(%a4)
        bra     finish

| ---- the sleeper: twelve rounds of a 2-frame suspension and a common heap block ----
sleep:  moveq   #CONC,%d0
        moveq   #1,%d1
        bsr     start
sl:     moveq   #8,%d0
        moveq   #-1,%d1
        moveq   #2,%d3
        suba.l  %a1,%a1
        trap    #1
        moveq   #0,%d5
        move.w  %d4,%d5
        mulu.w  #72,%d5
        addi.l  #200,%d5
        moveq   #0x18,%d0
        move.l  %d5,%d1
        moveq   #-1,%d2
        trap    #1
        tst.l   %d0
        bne     jfail
        movea.l %a0,%a2
        move.l  %d5,%d3
        subq.w  #1,%d3
        moveq   #0,%d1
ss:     move.b  (%a2),%d1
        add.l   %d1,%d6
        move.b  %d3,%d1
        add.b   %d4,%d1
        move.b  %d1,(%a2)+
        add.l   %d1,%d6
        dbra    %d3,ss
        moveq   #0x19,%d0
        trap    #1
        addq.w  #1,%d4
        move.l  %d6,%d1
        moveq   #83,%d2
        bsr     say
        cmpi.w  #12,%d4
        bne     sl
        move.l  %d6,SSUM(%a4)
        bra     finish

| ---- the late job: sums of squares, suspending itself a frame every 50 ----
late:   moveq   #COND,%d0
        moveq   #6,%d1
        bsr     start
dl:     addq.w  #1,%d4
        moveq   #0,%d1
        move.w  %d4,%d1
        mulu.w  %d4,%d1
        add.l   %d1,%d6
        moveq   #0,%d0
        move.w  %d4,%d0
        divu.w  #50,%d0
        swap    %d0
        tst.w   %d0
        bne.s   dnext
        move.l  %d6,%d1
        moveq   #68,%d2
        bsr     say
        moveq   #8,%d0
        moveq   #-1,%d1
        moveq   #1,%d3
        suba.l  %a1,%a1
        trap    #1
dnext:  cmpi.w  #300,%d4
        bne     dl
        move.l  %d6,DSUM(%a4)
        bra     finish

| IO call D0 on the pipe end at A0, waiting as long as it takes (a failure ends the job);
| then counts D4 on and leaves D4 modulo 128 in D0, Z set on every 128th.
pipeop: moveq   #-1,%d3
        trap    #3
        tst.l   %d0
        bne.s   jfail
        addq.w  #1,%d4
        move.w  %d4,%d0
        andi.w  #127,%d0
        rts

jfail:  move.l  %d0,JERR(%a4)
finish: addq.l  #1,DONE(%a4)
        moveq   #5,%d0
        moveq   #-1,%d1
        moveq   #0,%d3
        trap    #1

| The start of every job: A4 the results, A5 the window whose ID is at D0 there, paper and
| strip D1 and ink 0 in it, cleared; D4 and D6 zero.
start:  lea     res(%pc),%a4
        movea.l (%a4,%d0.w),%a5
        moveq   #0,%d4
        moveq   #0,%d6
        move.l  %d1,-(%sp)
        moveq   #0x27,%d0
        bsr.s   sdcall
        move.l  (%sp),%d1
        moveq   #0x28,%d0
        bsr.s   sdcall
        moveq   #0,%d1
        moveq   #0x29,%d0
        bsr.s   sdcall
        moveq   #0x20,%d0
        bsr.s   sdcall
        addq.l  #4,%sp
        rts
sdcall: moveq   #-1,%d3
        movea.l %a5,%a0
        trap    #3
        rts

| Prints the character in D2, a space, the long in D1 as eight hex digits and a line feed in
| the job's window at A5.
say:    movem.l %d1-%d3/%a0-%a1,-(%sp)
        lea     -12(%sp),%sp
        movea.l %sp,%a1
        move.b  %d2,(%a1)+
        move.b  #32,(%a1)+
        moveq   #7,%d3
1:      rol.l   #4,%d1
        move.b  %d1,%d0
        andi.b  #15,%d0
        addi.b  #48,%d0
        cmpi.b  #57,%d0
        bls.s   2f
        addq.b  #7,%d0
2:      move.b  %d0,(%a1)+
        dbra    %d3,1b
        move.b  #10,(%a1)
        movea.l %sp,%a1
        moveq   #11,%d2
        moveq   #7,%d0
        moveq   #-1,%d3
        movea.l %a5,%a0
        trap    #3
        lea     12(%sp),%sp
        movem.l (%sp)+,%d1-%d3/%a0-%a1
        rts

jobs:   .word   prod-., 10
        .word   cons-., 24
        .word   sleep-., 16
        .word   late-., 0
names:  .word   7
        .ascii  "pipe_30"
        .even
        .word   4
        .ascii  "pipe"
        .even
        .word   17
        .ascii  "con_240x56a264x10"
        .even
        .word   17
        .ascii  "con_240x56a264x74"
        .even
        .word   18
        .ascii  "con_240x56a264x138"
        .even
        .word   16
        .ascii  "con_248x54a0x146"
        .even
        .org    0x400
res:    .space  64
)";

// Offset of the results area in the loaded code (its .org).
constexpr int kResults = 0x400;

// What the producer sends through the pipe, as the job computes it.
std::vector<uint8_t> ProducerBytes() {
  // Mirrors the producer's loop. The job multiplies only the low word of D5 (mulu.w), keeps the
  // full long, and then takes the high byte of that low word.
  std::vector<uint8_t> bytes;
  uint32_t x = 1;
  // i plays the part of D4 before pipeop counts it on. The first byte is therefore XORed with 0.
  for (uint32_t i = 0; i < 1000; ++i) {
    // Worked values: x = 1 → 20 → 267 (0x10B) → 3478 (0xD96).
    x = (x & 0xFFFF) * 13 + 7;
    // The bytes come out as 20>>8=0 ^ 0 = 0, then 0x10B>>8=1 ^ 1 = 0, then 0xD96>>8=13 ^ 2 = 15.
    bytes.push_back(static_cast<uint8_t>(((x & 0xFFFF) >> 8) ^ (i & 0xFF)));
  }
  return bytes;
}

// SuperBASIC computes, prints and handles strings in window #1 while the jobs run, then waits
// until they have all counted themselves done and left the job table (entries with the top bit
// set are free), and writes the results area, word by word, into "result".
const std::vector<std::string> kSchedulerWorkload = {
    "100 a=RESPR(1100):LBYTES flp1_jobs,a:r=a+" + std::to_string(kResults),
    "110 WINDOW 256,140,0,0:PAPER 0:INK 7:CLS",
    "120 OPEN_NEW #3,mdv1_result",
    "130 CALL a",
    "140 t=0:x=.5:s$=\"\":FOR i=1 TO 300",
    "150 t=t+i/3:x=x*1.001+1/i:s$=s$&CHR$(65+i MOD 26):IF LEN(s$)>24 THEN s$=s$(3 TO)",
    "160 IF i MOD 20=0 THEN PRINT i;\" \";t;\" \";s$",
    "170 END FOR i",
    "180 REPeat w",
    "190 c=0:FOR e=PEEK_L(163944) TO PEEK_L(163948)-4 STEP 4:c=c+(PEEK(e)<128)",
    "200 IF c=1 AND PEEK_L(r+32)=4 THEN EXIT w",
    "210 END REPeat w",
    "220 FOR k=0 TO 31:PRINT #3,PEEK_W(r+2*k);\" \";:NEXT k",
    "230 PRINT #3:PRINT #3,t;\" \";x;\" \";s$",
    "240 CLOSE #3:PRINT \"jobs done\"",
};

// The base class supplies the drive, the root directory, ExpectSame and the flags set below. This
// class only adds the ROM parameter.
class SchedulerEquivalenceTest : public test::AccelerationEquivalenceTest,
                                 public ::testing::WithParamInterface<RomCase> {};

// Job switching under the accelerated scheduler scan and retry (the pipe's pending reads and
// writes), the memory routines (job creation, common heap) and the console (four jobs' windows
// and SuperBASIC's), against the ROM's own code for all of them.
TEST_P(SchedulerEquivalenceTest, JobsBesideSuperBasicEndTheSameWithAndWithoutAcceleration) {
  // The same material checks as in the SuperBASIC test.
  const RomCase& c = GetParam();
  const fs::path rom = test::SharedPath(std::string("roms/") + c.rom);
  TARVEL_REQUIRE_MATERIAL(rom);
  if (c.toolkit) TARVEL_REQUIRE_MATERIAL(test::SharedPath("roms/tk232.rom"));
  // Assembles the job code from source at test time. The result is the raw image that LBYTES
  // loads.
  const std::string jobs = test::AssembleM68k(root_, "jobs", kJobsSource);
  ASSERT_EQ(jobs.size(), kResults + 64u) << "m68k-linux-gnu-as and -objcopy are needed (binutils-m68k-linux-gnu)";
  WriteBytes(drive_ / "jobs", jobs);
  // Both flags are set before ExpectSame, which reads them to decide what else to accelerate and
  // compare.
  routinesToo_ = true;
  compareTables_ = true;
  // Carries out both the accelerated and the unaccelerated run. Everything checked below comes
  // from what the first one wrote.
  const test::EquivalenceOutcome fast = ExpectSame(rom, c.toolkit, kSchedulerWorkload, false);

  // The results area, as the words SuperBASIC printed (PEEK_W gives them signed).
  std::istringstream printed(fast.written);
  std::vector<uint32_t> words;
  for (int32_t w; words.size() < 32 && printed >> w;) words.push_back(static_cast<uint32_t>(w) & 0xFFFF);
  ASSERT_EQ(words.size(), 32u) << fast.written;
  // Joins two big-endian words into the long at a byte offset of the results area. For example,
  // offset 36 gives words[18] << 16 | words[19].
  const auto longAt = [&](int offset) { return words[offset / 2] << 16 | words[offset / 2 + 1]; };
  // The offsets match the job source's .equ values: ERR 0, JERR 60, PACT 40, DONE 32, PSUM 36,
  // CSUM 44, CHASH 48, SSUM 52, DSUM 56.
  EXPECT_EQ(longAt(0), 0u) << "the loader failed";
  EXPECT_EQ(longAt(60), 0u) << "a job failed";
  EXPECT_EQ(longAt(40), 0u) << "the late job was not activated";
  // All four jobs must have added one to DONE before removing themselves.
  EXPECT_EQ(longAt(32), 4u) << "jobs done";
  uint32_t sum = 0, hash = 0;
  for (const uint8_t b : ProducerBytes()) {
    sum += b;
    // The same rolling hash as the consumer: rotate left by 3 (rol.l #3), then XOR in the byte.
    hash = ((hash << 3) | (hash >> 29)) ^ b;
  }
  EXPECT_EQ(longAt(36), sum) << "the producer's sum";
  // The consumer adds each byte it reads. If no byte was lost or duplicated in the pipe, its sum
  // equals the producer's.
  EXPECT_EQ(longAt(44), sum) << "the consumer's sum";
  EXPECT_EQ(longAt(48), hash) << "the consumer's hash";
  // 1² + … + 300² = 300·301·601/6 = 9045050, which fits easily in 32 bits.
  EXPECT_EQ(longAt(56), 300u * 301u * 601u / 6u) << "the late job's sum of squares";
  // The sleeper's heap blocks come cleared; it fills each and adds up what it read and wrote.
  uint32_t heap = 0;
  // Round r allocates 200 + 72r bytes. Since the blocks come cleared, the bytes read add nothing.
  for (uint32_t round = 0; round < 12; ++round) {
    // Each written byte is (count + round) & 0xFF, where the job's count D3 runs down from
    // length−1 to 0. Summing over k in any order gives the same total. For example, round 0 adds
    // 0..199 = 19900.
    for (uint32_t k = 0; k < 200 + 72 * round; ++k) heap += (k + round) & 0xFF;
  }
  EXPECT_EQ(longAt(52), heap) << "the sleeper's sum";
}

// The scheduler test runs over the same four ROM configurations as the SuperBASIC one.
INSTANTIATE_TEST_SUITE_P(Roms, SchedulerEquivalenceTest, ::testing::ValuesIn(kRomCases), RomCaseName);

}  // namespace
}  // namespace tarvel

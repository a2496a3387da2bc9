#pragma once
// A QL program for the example hardware extension (extension_kit/example): the BOOT file
// identifies the device, exchanges a byte with it and asks it for a level-2 interrupt, which
// a handler linked into QDOS's external interrupt list (MT.LXINT) acknowledges and counts. The
// program writes what it saw to flp1_result and ends the run (on the bare ROMs too).
#include <string>
#include <vector>

namespace tarvel::test {

// The device's registers, in decimal for SuperBASIC: ID at 98432 (0x18080), DATA 98436,
// DATA_NOT 98437, INT_LEVEL 98438, INT_STATUS 98439, ACK_COUNT 98440, SESSIONS 98441;
// 98442 is in the claimed range but unanswered.
inline constexpr const char* kExampleInterruptSource = R"(
        .text
| Links the handler, asks the device for a level-2 interrupt, returns to SuperBASIC.
start:  lea     link(%pc),%a0
        lea     handler(%pc),%a1
        move.l  %a1,4(%a0)
        moveq   #0x1a,%d0              | MT.LXINT
        trap    #1
        move.b  #2,0x18086             | INT_LEVEL
        moveq   #0,%d0
        rts
| Called by QDOS for every external interrupt: acknowledges the device's and counts it.
handler:
        btst    #0,0x18087             | INT_STATUS: ours?
        beq.s   1f
        move.b  #0,0x18087             | acknowledge
        lea     count(%pc),%a1
        addq.b  #1,(%a1)
1:      rts
        .even
link:   .long   0,0
count:  .byte   0
)";

// The BOOT program, given the size of the assembled code (loaded from flp1_code_bin; its last
// byte is the handler's count). The result file holds "TVEX", then "42 213 0", then
// "0 1 1 1": the status after the acknowledgement, the device's count, the handler's count
// and the sessions the device has seen.
inline std::vector<std::string> ExampleExtensionBoot(size_t codeSize) {
  const std::string count = std::to_string(codeSize - 1);
  return {
      "100 j=RESPR(64):LBYTES flp1_code_bin,j",
      "110 POKE 98436,42",
      "120 CALL j",
      "130 OPEN_NEW #3,flp1_result",
      "140 PRINT #3,CHR$(PEEK(98432));CHR$(PEEK(98433));CHR$(PEEK(98434));CHR$(PEEK(98435))",
      "150 PRINT #3,PEEK(98436)!PEEK(98437)!PEEK(98442)",
      "160 PRINT #3,PEEK(98439)!PEEK(98440)!PEEK(j+" + count + ")!PEEK(98441)",
      "170 CLOSE #3",
      // The end of the run (MOVEQ #-26,D0; MOVEQ #3,D1; TRAP #1; MOVEQ #0,D0; RTS).
      "9000 a=RESPR(16)",
      "9010 POKE_W a,28902:POKE_W a+2,29187:POKE_W a+4,20033:POKE_W a+6,28672:POKE_W a+8,20085",
      "9020 CALL a",
  };
}

inline constexpr const char* kExampleExtensionResult = "TVEX\n42 213 0\n0 1 1 1\n";

}  // namespace tarvel::test

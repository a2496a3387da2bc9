// The emulator services on TRAP #1 with D0 = -26, the traps served natively for a recognised
// ROM, and the host-call opcodes with their patch-site check.
#include <cstring>
#include <string>
#include <utility>

#include "cpu_fixture.h"
#include "support/version.h"

namespace tarvel::test {
namespace {

// Drives the emulator's services through TRAP and host-call opcodes on the CpuTest fixture, then
// checks registers, memory and the fake host's fields. Service loads a lone TRAP #1 with D0 = -26
// and the chosen D1, then steps once. QdosString reads a QDOS string: a big-endian length word
// followed by that many bytes. Tests that need the native traps set host_.recognisedRom first;
// otherwise the same TRAP goes through its exception vector. Host calls are registered, and given
// their patch site, before their opcode runs.
class ServiceTest : public CpuTest {
 protected:
  // TRAP #1 with D0 = -26 and the given D1.
  void Service(uint32_t d1) {
    Load({0x4E41});
    // 0xFFFFFFE6 is -26 as a 32-bit value.
    CpuState.D[0] = 0xFFFFFFE6;
    CpuState.D[1] = d1;
    // Clears the recorded vector so a test can tell that this step took no exception.
    ResetLastExceptionVector();
    Step();
  }
  // The text has no terminator, so the length word decides how many bytes are taken, starting 2
  // bytes past the address.
  std::string QdosString(uint32_t address) {
    uint32_t length = PeekWord(address);
    return std::string(reinterpret_cast<const char*>(Bus.Base + address + 2), length);
  }
};

// Service 0 zeroes D0 to D2. No exception is taken and the PC sits just past the 2-byte TRAP.
TEST_F(ServiceTest, PresenceAndVersion) {
  Service(0);
  EXPECT_EQ(CpuState.D[0], 0u);
  EXPECT_EQ(CpuState.D[1], 0u);
  EXPECT_EQ(CpuState.D[2], 0u);
  Service(1);
  EXPECT_EQ(CpuState.D[1], 1u);
  EXPECT_EQ(CpuState.D[2], 0x4000337u);
  EXPECT_EQ(CpuState.D[3], 2u);
  EXPECT_EQ(LastExceptionVector(), 0);  // no QDOS code runs
  EXPECT_EQ(PcAddress(), kCode + 2);
}

TEST_F(ServiceTest, BannerStringRespectsTheBufferLength) {
  const std::string banner = kProductBanner;
  struct Case {
    uint32_t d2;
    int32_t d0;
    uint16_t length;
  };
  // d2 is the buffer size. With 8, the length word leaves 6 bytes, so the banner is cut to 6 and
  // D0 is -5. With 16 or 100, all 14 bytes fit. With 2, only the length word fits, so the length
  // is 0 and D0 is -5.
  for (const Case& c : {Case{8, -5, 6}, Case{100, 0, 14}, Case{16, 0, 14}, Case{2, -5, 0}}) {
    CpuState.A[1] = 0x34000;
    std::memset(Bus.Base + 0x34000, 0x55, 32);
    CpuState.D[2] = c.d2;
    Load({0x4E41});
    CpuState.D[0] = 0xFFFFFFE6;
    CpuState.D[1] = 2;
    CpuState.D[2] = c.d2;
    Step();
    EXPECT_EQ(static_cast<int32_t>(CpuState.D[0]), c.d0);
    EXPECT_EQ(PeekWord(0x34000), c.length);
    std::string text = QdosString(0x34000);
    // Only the common prefix is compared, so a cut string is checked against the banner's first
    // bytes.
    EXPECT_EQ(text.substr(0, std::min(text.size(), banner.size())), banner.substr(0, std::min(text.size(), banner.size())));
    EXPECT_EQ(Bus.Base[0x34002 + c.length], 0x55);  // nothing beyond the string
  }
}

// Service 3 asks the host to stop and close. The PC right after the TRAP shows that the slice
// ended there although 100 instructions were requested.
TEST_F(ServiceTest, EndTheProgramEndsTheSlice) {
  Poke(kCode + 2, {0x5280, 0x5280});
  Load({0x4E41, 0x5280, 0x5280});
  CpuState.D[0] = 0xFFFFFFE6;
  CpuState.D[1] = 3;
  RunInstructions(100);
  EXPECT_TRUE(host_.stopRequested);
  EXPECT_TRUE(host_.closeRequested);
  EXPECT_EQ(PcAddress(), kCode + 2);
}

// The trailing backslash is stripped before the path reaches the host. The default host still
// refuses with -15, but it records slot 2.
TEST_F(ServiceTest, MountRequestGoesToTheHostWithItsChecks) {
  const char* name = "/tmp/ql\\";
  Poke(0x34000, {static_cast<uint16_t>(std::strlen(name))});
  std::memcpy(Bus.Base + 0x34002, name, std::strlen(name));
  Load({0x4E41});
  CpuState.D[0] = 0xFFFFFFE6;
  CpuState.D[1] = 4;
  CpuState.D[2] = 0;
  CpuState.D[3] = 2;
  CpuState.A[1] = 0x34000;
  Step();
  EXPECT_EQ(static_cast<int32_t>(CpuState.D[0]), -15);  // the default host refuses
  EXPECT_EQ(host_.mountSlot, 2);
  EXPECT_EQ(host_.mountPath, "/tmp/ql");

  host_.mountSlot = 0;
  // Slot 9, slot 0 and kind 5 are each rejected with -15 before the host is called, so mountSlot
  // stays 0.
  for (auto [slot, kind] : {std::pair{9u, 0u}, std::pair{0u, 0u}, std::pair{1u, 5u}}) {
    Load({0x4E41});
    CpuState.D[0] = 0xFFFFFFE6;
    CpuState.D[1] = 4;
    CpuState.D[2] = kind;
    CpuState.D[3] = slot;
    CpuState.A[1] = 0x34000;
    Step();
    EXPECT_EQ(static_cast<int32_t>(CpuState.D[0]), -15);
    EXPECT_EQ(host_.mountSlot, 0);  // never reached the host
  }
}

TEST_F(ServiceTest, DebugSwitchAndUnknownService) {
  Service(5);
  EXPECT_TRUE(host_.debugHostCalls);
  EXPECT_EQ(CpuState.D[0], 0u);
  Service(77);
  EXPECT_EQ(static_cast<int32_t>(CpuState.D[0]), -15);
}

// With offset 0, reading gives the host time 1000000. Setting 999000 stores the offset 1000000 -
// 999000 = 1000, and the next read gives back 999000.
TEST_F(ServiceTest, ClockTrapsForARecognisedRom) {
  host_.recognisedRom = true;
  host_.hostTime = 1000000;
  host_.SetClockOffset(0);
  Load({0x4E41});
  CpuState.D[0] = 0x15;
  CpuState.D[1] = 0;
  Step();
  EXPECT_EQ(CpuState.D[0], 0u);
  EXPECT_EQ(CpuState.D[1], 1000000u);

  Load({0x4E41});
  CpuState.D[0] = 0x14;  // set the clock
  CpuState.D[1] = 999000;
  Step();
  EXPECT_EQ(host_.ClockOffset(), 1000);
  Load({0x4E41});
  CpuState.D[0] = 0x13;  // read it
  Step();
  EXPECT_EQ(CpuState.D[1], 999000u);
}

// Without a recognised ROM, TRAP #1 and TRAP #0 both go through their vectors to the handlers.
TEST_F(ServiceTest, TrapsOfAnUnrecognisedRomGoToQdos) {
  Load({0x4E41}, /*supervisor=*/false);
  CpuState.D[0] = 0x13;
  Step();
  EXPECT_EQ(LastExceptionVector(), kVectorTrapBase + 1);
  EXPECT_EQ(PcAddress(), HandlerOf(kVectorTrapBase + 1));

  Load({0x4E40}, /*supervisor=*/false);
  Step();
  EXPECT_EQ(LastExceptionVector(), kVectorTrapBase);
}

// The stacks swap without a frame: A7 becomes the untouched supervisor stack, the user stack is
// saved, and execution continues after the TRAP.
TEST_F(ServiceTest, TrapZeroOfARecognisedRomEntersSupervisorModeWithoutAFrame) {
  host_.recognisedRom = true;
  Load({0x4E40}, /*supervisor=*/false);
  Step();
  EXPECT_TRUE(CpuState.S);
  EXPECT_EQ(CpuState.A[7], kSupervisorStack);
  EXPECT_EQ(CpuState.SavedUSP, kUserStack);
  EXPECT_EQ(PcAddress(), kCode + 2);
  EXPECT_EQ(LastExceptionVector(), 0);
}

// TRAP #4 marks the current job for relative addressing while QDOS runs, also with an SMSQ
// image loaded; once SMSQ has taken over the trap is SMSQ's own.
TEST_F(ServiceTest, TrapFourMarksTheJobUntilSmsqRuns) {
  // 0x28064 points to 0x29000, which points to the job header at 0x2A000. Marking sets bit 7 of
  // its byte at offset 0x16, so 0x01 becomes 0x81; when SMSQ runs, the byte stays 0x01 and the
  // trap goes through its vector.
  host_.recognisedRom = true;
  PokeLong(0x28064, 0x29000);
  PokeLong(0x29000, 0x2A000);  // the current job's header
  for (const bool running : {false, true}) {
    host_.smsqLoaded = !running;
    host_.smsqRunning = running;
    Bus.Base[0x2A016] = 0x01;
    ResetLastExceptionVector();
    Load({0x4E44}, /*supervisor=*/false);
    Step();
    EXPECT_EQ(Bus.Base[0x2A016], running ? 0x01 : 0x81) << running;
    EXPECT_EQ(LastExceptionVector(), running ? kVectorTrapBase + 4 : 0) << running;
  }
}

// The first call returns D1 = 2 * 4 + 0xE4 = 0xEC from the startup key. The identical second call
// is not served and goes through the TRAP #3 vector.
TEST_F(ServiceTest, StartupKeyIsServedByTrapThree) {
  host_.startupKey = 2;
  Load({0x4E43});
  CpuState.D[0] = 1;
  Step();
  EXPECT_EQ(CpuState.D[0], 0u);
  EXPECT_EQ(CpuState.D[1], 2u * 4 + 0xE4);
  Load({0x4E43});
  CpuState.D[0] = 1;
  Step();
  EXPECT_EQ(LastExceptionVector(), kVectorTrapBase + 3);
}

TEST_F(ServiceTest, HostCallsRunOnlyAtTheirPatchSites) {
  // The counter is static because the lambda must capture nothing to convert, with unary +, into a
  // plain function pointer.
  static int calls;
  calls = 0;
  ASSERT_TRUE(RegisterHostCall(0xAAA2, +[]() { ++calls; }));
  AddHostCallSite(0xAAA2, 0x32000);
  Load({0xAAA2}, true, 0x32000);
  Step();
  EXPECT_EQ(calls, 1);
  Load({0xAAA2}, true, 0x32010);
  ResetLastExceptionVector();
  Step();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(LastExceptionVector(), kVectorIllegal);
  UnregisterHostCall(0xAAA2);
  // Once unregistered, the opcode at its own site is an ordinary line-A exception. The last check
  // expects registering 0xA000 to be refused.
  Load({0xAAA2}, true, 0x32000);
  Step();
  EXPECT_EQ(LastExceptionVector(), kVectorLineA);
  EXPECT_FALSE(RegisterHostCall(0xA000, +[]() {}));
}

TEST_F(ServiceTest, RunningOffTheEndOfMemoryContinuesAtZero) {
  Poke(0, {0x4E71});
  // The guard word at the memory top sends execution to address zero, where a NOP was planted. At
  // any other address the same word only advances the PC by 2.
  CpuState.PC = Bus.Base + Bus.MemoryTop;
  Step();
  EXPECT_EQ(PcAddress(), 0u);
  Load({kHostCallEndOfMemory});  // elsewhere the guard word does nothing
  Step();
  EXPECT_EQ(PcAddress(), kCode + 2);
}

}  // namespace
}  // namespace tarvel::test

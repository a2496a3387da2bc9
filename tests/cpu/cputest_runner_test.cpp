// The conformance runner's judgement: a vector that matches passes, a difference the processor
// makes on purpose counts under its rule only while everything the rule still compares agrees,
// and any other difference fails.
#include "cputest/lib/cputest.h"

#include <gtest/gtest.h>

namespace tarvel::cputest {
namespace {

// MOVE.W (A0),D0 at $C00 in supervisor mode; the vectors and data around it.
TestCase MoveWordFromA0(uint32_t a0, uint16_t value) {
  TestCase test;
  test.name = "synthetic";
  MachineState& in = test.initial;
  in.a[0] = a0;
  in.ssp = 0x800;
  in.usp = 0x4000;
  in.sr = 0x2700;
  in.pc = 0xC00;
  in.prefetch[0] = 0x3010;
  in.prefetch[1] = 0x4E71;
  in.ram = {{a0 & ~1u, static_cast<uint8_t>(value >> 8)}, {(a0 & ~1u) + 1, static_cast<uint8_t>(value)},
            {0x0C, 0x00}, {0x0D, 0x00}, {0x0E, 0x10}, {0x0F, 0x00}};
  test.final = in;
  test.final.d[0] = value;
  test.final.pc = 0xC02;
  return test;
}

class RunnerTest : public ::testing::Test {
 protected:
  static Runner& TheRunner() {
    static Runner runner;
    return runner;
  }
};

TEST_F(RunnerTest, MatchingVectorPasses) {
  TestCase test = MoveWordFromA0(0x2000, 0x1234);
  test.final.d[0] = 0x1234;
  EXPECT_EQ(TheRunner().Run(test).verdict, Verdict::Passed);
}

TEST_F(RunnerTest, WrongResultFails) {
  TestCase test = MoveWordFromA0(0x2000, 0x1234);
  test.final.d[0] = 0x1235;
  Result result = TheRunner().Run(test);
  EXPECT_EQ(result.verdict, Verdict::Failed);
  EXPECT_NE(result.detail.find("D0"), std::string::npos);
}

// The 68000's frame for this fault: access word (data read, supervisor), fault address,
// instruction word, status and PC, at SSP - 14.
TestCase OddAddressVector(uint32_t reportedFaultAddress) {
  TestCase test = MoveWordFromA0(0x2001, 0);
  MachineState& out = test.final;
  out.d[0] = 0;
  out.ssp = 0x800 - 14;
  out.pc = 0x1000;
  const uint8_t frame[14] = {0x00, 0x15, static_cast<uint8_t>(reportedFaultAddress >> 24),
                             static_cast<uint8_t>(reportedFaultAddress >> 16), static_cast<uint8_t>(reportedFaultAddress >> 8),
                             static_cast<uint8_t>(reportedFaultAddress), 0x30, 0x10, 0x27, 0x00, 0x00, 0x00, 0x0C, 0x00};
  for (uint32_t i = 0; i < 14; ++i) out.ram.emplace_back(out.ssp + i, frame[i]);
  return test;
}

TEST_F(RunnerTest, AddressErrorCountsUnderItsRuleWhileTheFrameAgrees) {
  Result result = TheRunner().Run(OddAddressVector(0x2001));
  EXPECT_EQ(result.verdict, Verdict::Deviation);
  EXPECT_EQ(result.rule, "address-error");
}

TEST_F(RunnerTest, AddressErrorWithAnotherFaultAddressFails) {
  Result result = TheRunner().Run(OddAddressVector(0x2003));
  EXPECT_EQ(result.verdict, Verdict::Failed);
  EXPECT_NE(result.detail.find("fault address"), std::string::npos);
}

TEST_F(RunnerTest, EveryRuleCitesWhatItFollows) {
  for (const DeviationRule& rule : DeviationRules()) {
    EXPECT_NE(std::string(rule.cites), "") << rule.name;
    EXPECT_NE(rule.notCompared, 0u) << rule.name;
  }
}

}  // namespace
}  // namespace tarvel::cputest

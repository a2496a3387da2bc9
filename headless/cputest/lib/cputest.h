#pragma once
// Running the 68000 single-instruction test vectors against the processor core. One test sets
// up the registers and the bytes it lists on a flat 16 MB RAM map, executes one instruction the
// way the debugger's single step does, and compares the result. Where the core differs from a
// 68000 on purpose, a deviation rule (data below, each citing what it follows) says which fields
// are still compared; the test then counts under that rule.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tarvel::cputest {

struct MachineState {
  uint32_t d[8] = {};
  uint32_t a[7] = {};
  uint32_t usp = 0, ssp = 0, sr = 0, pc = 0;
  uint16_t prefetch[2] = {};
  std::vector<std::pair<uint32_t, uint8_t>> ram;
};

// One bus transaction the 68000 made for a test, as the vectors record it.
struct BusTransaction {
  char type = 0;             // 'r' read, 'w' write, 't' TAS read-modify-write, 'n' idle clocks
  uint8_t functionCode = 0;  // the processor's function code (2 program, 1 data, +4 supervisor)
  uint8_t bytes = 0;         // 1 or 2 (a byte or a word)
  uint16_t clocks = 0;       // idle clocks of an 'n'
  uint32_t address = 0;
};

struct TestCase {
  std::string name;
  MachineState initial;
  MachineState final;
  std::vector<BusTransaction> transactions;  // empty when the vector records none
};

// Loads one gzipped JSON array of tests. Returns false with a message on failure.
bool LoadTestFile(const std::string& path, std::vector<TestCase>& tests, std::string& error);

// What the core produced.
struct Outcome {
  MachineState state;               // registers after the instruction; ram read at final's addresses
  int vector = 0;                   // last exception vector taken, 0 none
  std::vector<uint8_t> frame;       // 14 bytes at the new supervisor stack pointer
};

// Field groups that a comparison may leave out.
enum Field : uint32_t {
  kDataRegisters = 1u << 0,
  kAddressRegisters = 1u << 1,
  kUsp = 1u << 2,
  kSsp = 1u << 3,
  kSrFlags = 1u << 4,       // the condition codes of the status register
  kSrSystem = 1u << 5,      // T, S and the mask
  kPc = 1u << 6,
  kRam = 1u << 7,
  kFlagV = 1u << 8,         // only the V flag (status register and a stacked status word)
  kFlagN = 1u << 9,
  kFlagZ = 1u << 10,
  kAll = 0x7FF,
};

struct DeviationRule {
  const char* name;
  const char* cites;     // what the core follows here
  uint32_t notCompared;  // fields left out of the comparison
  // When the rule applies to a test that did not match in full.
  bool (*applies)(const TestCase& test, const Outcome& outcome);
  // Extra checks of what the core still defines; empty string when they pass.
  std::string (*check)(const TestCase& test, const Outcome& outcome);
};

const std::vector<DeviationRule>& DeviationRules();

enum class Verdict { Passed, Deviation, Failed };
struct Result {
  Verdict verdict = Verdict::Passed;
  std::string rule;    // the deviation rule
  std::string detail;  // first difference, for failures
};

// Owns the test machine (memory, decode table, host). One per process.
class Runner {
 public:
  Runner();
  ~Runner();
  Result Run(const TestCase& test);
  Outcome Execute(const TestCase& test);

 private:
  void Clean(const TestCase& test);
};

// Compares everything but the fields in skip; returns the first difference or "".
std::string Compare(const TestCase& test, const Outcome& outcome, uint32_t skip);

struct FileSummary {
  std::string file;
  int total = 0, passed = 0, failed = 0;
  std::map<std::string, int> deviations;
  std::vector<std::string> failures;  // first few failure details
};
FileSummary RunFile(Runner& runner, const std::string& path, std::string& error);
// The same for tests already loaded (the caller may look at them for more than one check).
FileSummary RunTests(Runner& runner, const std::vector<TestCase>& tests);

}  // namespace tarvel::cputest

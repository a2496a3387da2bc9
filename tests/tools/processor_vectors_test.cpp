// The 68000 single-instruction test vectors, read once for two checks: the processor core's
// conformance (every vector passes, or differs only where a deviation rule of the runner says
// the core differs on purpose and everything the rule still compares agrees), and the generated
// bus-access table against the bus cycles a 68000 really makes. The vectors are large, so one
// pass over them serves both.
//
// Each test vector records the 68000's bus transactions for one instruction. Turned into what
// the 68008 does (each word transfer two byte transfers; reads 4 clocks with the access 2
// clocks in, writes 5 clocks with the access 3 clocks in), they must give the same accesses in
// the same order as the generated list, and for instructions whose time is fixed the same
// clocks between them. Where the model differs on purpose, the class below says why and what
// is still compared.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/shared_material.h"
#include "cpu/bus_timing.h"
#include "cputest/lib/cputest.h"

namespace tarvel {
namespace {

using cputest::BusTransaction;
using cputest::TestCase;

// One byte access (or the end) with the clocks before it.
struct Access {
  int cycles;
  char what;  // 'P' program fetch, 'R' data read, 'W' write, 'E' end
  bool operator==(const Access&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Classes of difference between the table's model and a 68000's recorded bus cycles.

enum class Compare { Excluded, OrderOnly, Full };

struct DifferenceClass {
  const char* name;
  const char* reason;
  Compare compare;
  bool (*matches)(uint16_t opcode);
};

bool IsShiftByRegister(uint16_t op) { return (op & 0xF020) == 0xE020 && (op & 0x00C0) != 0x00C0; }
bool IsMovem(uint16_t op) { return (op & 0xFB80) == 0x4880 && (op & 0x0038) != 0; }
bool IsMul(uint16_t op) { return (op & 0xF0C0) == 0xC0C0; }
bool IsDiv(uint16_t op) { return (op & 0xF0C0) == 0x80C0; }
bool IsBitChangeOnRegister(uint16_t op) {
  bool dynamic = (op & 0xF100) == 0x0100 && (op & 0x00C0) != 0;
  bool fixed = (op & 0xFF00) == 0x0800 && (op & 0x00C0) != 0;
  return (dynamic || fixed) && (op & 0x0038) == 0;
}
bool IsSccOnRegister(uint16_t op) { return (op & 0xF0F8) == 0x50C0; }
bool IsQuickLongToAddressRegister(uint16_t op) { return (op & 0xF0F8) == 0x5088; }
bool IsChangeOfFlow(uint16_t op) {
  return (op & 0xF000) == 0x6000 ||                 // Bcc, BRA, BSR
         (op & 0xF0F8) == 0x50C8 ||                 // DBcc
         (op & 0xFF80) == 0x4E80 ||                 // JSR, JMP
         op == 0x4E73 || op == 0x4E75 || op == 0x4E77 ||  // RTE, RTS, RTR
         (op & 0xFFF0) == 0x4E40 || op == 0x4E72;   // TRAP, STOP
}

const DifferenceClass kClasses[] = {
    {"change of flow",
     "Branches, jumps, calls, returns, TRAP and STOP: the list (if any) ends at the jump and the "
     "timed form charges the prefetch at the target as one refill; outside this check's scope",
     Compare::Excluded, IsChangeOfFlow},
    {"shift by a register count",
     "no list: the timed form charges a refill and 2 clocks per bit; the accesses (one refill) "
     "are compared",
     Compare::OrderOnly, IsShiftByRegister},
    {"MOVEM",
     "the list holds the mask and extension fetches; the timed form adds the transfers and the "
     "final prefetch, which are appended here for the order",
     Compare::OrderOnly, IsMovem},
    {"MULU/MULS", "the time depends on the source word; the timed form adds it",
     Compare::OrderOnly, IsMul},
    {"DIVU/DIVS",
     "the time depends on the operands; the timed form adds it (and DIVS's final prefetch, "
     "appended here)",
     Compare::OrderOnly, IsDiv},
    {"bit change on a data register",
     "bit numbers 16-31 take 2 clocks more, charged by the timed form", Compare::OrderOnly,
     IsBitChangeOnRegister},
    {"Scc on a data register", "a true condition takes 2 clocks more, charged by the timed form",
     Compare::OrderOnly, IsSccOnRegister},
    {"ADDQ/SUBQ.L to an address register",
     "the documented time is 8 clocks (a prefetch and 4 internal clocks); the vectors record 6",
     Compare::OrderOnly, IsQuickLongToAddressRegister},
};

const DifferenceClass* ClassOf(uint16_t opcode) {
  for (const DifferenceClass& c : kClasses)
    if (c.matches(opcode)) return &c;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------

// The 68000's transactions as 68008 byte accesses.
std::vector<Access> ConvertTransactions(const std::vector<BusTransaction>& transactions) {
  std::vector<Access> out;
  int pending = 0;
  auto read = [&](char what) {
    pending += 2;
    out.push_back({pending, what});
    pending = 2;
  };
  auto write = [&] {
    pending += 3;
    out.push_back({pending, 'W'});
    pending = 2;
  };
  for (const BusTransaction& t : transactions) {
    if (t.type == 'n') {
      pending += t.clocks;
      continue;
    }
    if (t.type == 't') {  // TAS: read, 2 clocks, write of one byte
      read('R');
      pending += 2;
      write();
      continue;
    }
    bool program = (t.functionCode & 3) == 2;
    for (int i = 0; i < t.bytes; ++i) {
      if (t.type == 'r') {
        read(program ? 'P' : 'R');
      } else {
        write();
      }
    }
  }
  out.push_back({pending, 'E'});
  return out;
}

// An exception was taken: the 68000 read a vector (two words at a multiple of 4 below 0x100,
// supervisor data space).
bool TookException(const std::vector<BusTransaction>& transactions) {
  for (size_t i = 0; i + 1 < transactions.size(); ++i) {
    const BusTransaction& a = transactions[i];
    const BusTransaction& b = transactions[i + 1];
    if (a.type != 'r' || b.type != 'r' || a.functionCode != 5) continue;
    uint32_t address = a.address;
    if (address < 0x100 && address % 4 == 0 && b.address == address + 2) return true;
  }
  return false;
}

// The table's accesses for an opcode, plus those the timed form adds where it adds accesses.
std::vector<Access> ModelAccesses(uint16_t opcode, const cputest::MachineState& initial) {
  std::vector<Access> out;
  if (const uint8_t* list = RecordListFor(opcode)) {
    for (;; list += 2) {
      uint8_t kind = list[1];
      if ((kind & 0x0F) == kBusKindEnd) {
        out.push_back({list[0], 'E'});
        break;
      }
      char what = (kind & 0x80) ? 'W' : (kind & 0x0F) == 8 ? 'P' : 'R';
      out.push_back({list[0], what});
    }
  } else {
    out.push_back({0, 'E'});
  }
  auto appendBytes = [&](char what, int bytes) {
    out.pop_back();
    for (int i = 0; i < bytes; ++i) out.push_back({0, what});
    out.push_back({0, 'E'});
  };
  if (IsMovem(opcode)) {
    uint16_t mask = initial.prefetch[1];
    int size = (opcode & 0x40) ? 4 : 2;
    int count = std::popcount(mask);
    if (opcode & 0x0400) {
      appendBytes('R', count * size + 2);
    } else {
      appendBytes('W', count * size);
    }
    appendBytes('P', 2);
  } else if (IsShiftByRegister(opcode) || (IsDiv(opcode) && (opcode & 0x0100))) {
    appendBytes('P', 2);
  }
  return out;
}

// A data read of the model may be a program-relative read of the instruction stream; a program
// fetch of the 68000 must be one of the model's instruction-stream accesses.
bool SameOrder(const std::vector<Access>& model, const std::vector<Access>& real) {
  if (model.size() != real.size()) return false;
  for (size_t i = 0; i < model.size(); ++i) {
    char m = model[i].what, r = real[i].what;
    if (r == 'R' ? (m != 'R' && m != 'P') : m != r) return false;
  }
  return true;
}

bool SameTiming(const std::vector<Access>& model, const std::vector<Access>& real) {
  for (size_t i = 0; i < model.size(); ++i)
    if (model[i].cycles != real[i].cycles) return false;
  return true;
}

struct Tally {
  int excluded = 0, compared = 0, orderAgrees = 0, timed = 0, timingAgrees = 0;
  std::string firstDifference;
};

// The bus-table comparison over one file's vectors.
class BusTableCheck {
 public:
  void Add(const TestCase& test) {
    const uint16_t opcode = test.initial.prefetch[0];
    const DifferenceClass* cls = ClassOf(opcode);
    Tally& tally = byClass_[cls ? cls->name : "fixed time"];
    if (TookException(test.transactions) || (cls && cls->compare == Compare::Excluded)) {
      ++tally.excluded;
      ++total_.excluded;
      return;
    }
    std::vector<Access> real = ConvertTransactions(test.transactions);
    std::vector<Access> model = ModelAccesses(opcode, test.initial);
    bool order = SameOrder(model, real);
    ++tally.compared;
    ++total_.compared;
    if (order) {
      ++tally.orderAgrees;
      ++total_.orderAgrees;
    }
    if (!cls) {
      ++tally.timed;
      ++total_.timed;
      if (order && SameTiming(model, real)) {
        ++tally.timingAgrees;
        ++total_.timingAgrees;
      }
    }
    if ((!order || (!cls && !SameTiming(model, real))) && tally.firstDifference.empty())
      tally.firstDifference = test.name;
  }

  void Print(size_t files) const {
    std::printf("bus table against %zu vector files: %d tests compared, %d excluded\n", files, total_.compared,
                total_.excluded);
    std::printf("  access order agrees: %d of %d (%.2f %%)\n", total_.orderAgrees, total_.compared,
                100.0 * total_.orderAgrees / std::max(1, total_.compared));
    std::printf("  fixed-time instructions, order and clocks agree: %d of %d (%.2f %%)\n", total_.timingAgrees,
                total_.timed, 100.0 * total_.timingAgrees / std::max(1, total_.timed));
    for (const auto& [name, tally] : byClass_) {
      std::printf("  %-36s compared %6d, order agrees %6d, excluded %6d%s%s\n", name.c_str(), tally.compared,
                  tally.orderAgrees, tally.excluded, tally.firstDifference.empty() ? "" : ", first difference: ",
                  tally.firstDifference.c_str());
    }
    for (const DifferenceClass& c : kClasses) std::printf("  [%s] %s\n", c.name, c.reason);
  }

  const Tally& Total() const { return total_; }

 private:
  Tally total_;
  std::map<std::string, Tally> byClass_;
};

// The conformance tallies over every file, as the conformance runner program counts them.
struct Conformance {
  int total = 0, passed = 0, failed = 0;
  std::map<std::string, int> deviations;
  std::vector<std::string> failures;  // the first few of each file that has any

  void Add(const cputest::FileSummary& summary, const std::string& file) {
    total += summary.total;
    passed += summary.passed;
    failed += summary.failed;
    for (const auto& [rule, count] : summary.deviations) deviations[rule] += count;
    for (const std::string& failure : summary.failures) failures.push_back(file + ": " + failure);
  }

  void Print() const {
    int deviated = 0;
    for (const auto& [rule, count] : deviations) deviated += count;
    std::printf("conformance: %d tests, %d passed, %d failed, %d deviations by rule\n", total, passed, failed,
                deviated);
    for (const cputest::DeviationRule& rule : cputest::DeviationRules()) {
      auto found = deviations.find(rule.name);
      if (found != deviations.end()) std::printf("  %-24s %6d\n", rule.name, found->second);
    }
  }
};

// Every file is read once; the runner judges each vector and the bus table is compared with
// its recorded bus cycles.
TEST(ProcessorVectors, CoreConformsAndBusTableFollowsTheBusCycles) {
  std::filesystem::path folder = test::SharedPath("cputests/68000");
  TARVEL_REQUIRE_MATERIAL(folder);
  ASSERT_EQ(LoadBusAccessTable(EmbeddedBusAccessTable()), 0);

  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().string().ends_with(".json.gz")) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty()) << "no .json.gz vector files in " << folder;

  BusTableCheck busTable;
  Conformance conformance;
  {
    cputest::Runner runner;
    for (const auto& path : files) {
      std::vector<TestCase> tests;
      std::string error;
      ASSERT_TRUE(cputest::LoadTestFile(path.string(), tests, error)) << error;
      ASSERT_FALSE(tests.empty()) << path;
      conformance.Add(cputest::RunTests(runner, tests), path.filename().string());
      for (const TestCase& test : tests) {
        ASSERT_FALSE(test.transactions.empty()) << path << ": " << test.name << " records no bus cycles";
        busTable.Add(test);
      }
    }
  }

  conformance.Print();
  busTable.Print(files.size());

  // Conformance: no difference that no deviation rule accounts for.
  EXPECT_EQ(conformance.failed, 0) << [&] {
    std::string text;
    for (const std::string& failure : conformance.failures) text += "\n  " + failure;
    return text;
  }();

  // Bus table: every compared vector has the table's accesses in order, and the fixed-time
  // instructions the table's clocks too.
  const Tally& total = busTable.Total();
  EXPECT_GT(total.compared, 50000);
  EXPECT_EQ(total.orderAgrees, total.compared);
  EXPECT_EQ(total.timingAgrees, total.timed);
}

}  // namespace
}  // namespace tarvel

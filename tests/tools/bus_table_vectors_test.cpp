// The generated bus-access table against the bus cycles a 68000 really makes.
//
// Each test vector records the 68000's bus transactions for one instruction. Turned into what
// the 68008 does (each word transfer two byte transfers; reads 4 clocks with the access 2
// clocks in, writes 5 clocks with the access 3 clocks in), they must give the same accesses in
// the same order as the generated list, and for instructions whose time is fixed the same
// clocks between them. Where the model differs on purpose, the class below says why and what
// is still compared.
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/shared_material.h"
#include "cpu/bus_timing.h"

namespace tarvel {
namespace {

using nlohmann::json;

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

bool ReadGzip(const std::filesystem::path& path, std::string& text) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (!file) return false;
  char buffer[1 << 16];
  int n;
  while ((n = gzread(file, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
  gzclose(file);
  return n == 0;
}

// The 68000's transactions as 68008 byte accesses.
std::vector<Access> ConvertTransactions(const json& transactions) {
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
  for (const json& t : transactions) {
    std::string type = t[0];
    if (type == "n") {
      pending += t[1].get<int>();
      continue;
    }
    if (type == "t") {  // TAS: read, 2 clocks, write of one byte
      read('R');
      pending += 2;
      write();
      continue;
    }
    int bytes = t[4] == ".w" ? 2 : 1;
    bool program = (t[2].get<int>() & 3) == 2;
    for (int i = 0; i < bytes; ++i) {
      if (type == "r") {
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
bool TookException(const json& transactions) {
  for (size_t i = 0; i + 1 < transactions.size(); ++i) {
    const json& a = transactions[i];
    const json& b = transactions[i + 1];
    if (a[0] != "r" || b[0] != "r" || a[2].get<int>() != 5) continue;
    uint32_t address = a[3];
    if (address < 0x100 && address % 4 == 0 && b[3].get<uint32_t>() == address + 2) return true;
  }
  return false;
}

// The table's accesses for an opcode, plus those the timed form adds where it adds accesses.
std::vector<Access> ModelAccesses(uint16_t opcode, const json& initial) {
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
    uint16_t mask = initial["prefetch"][1];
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

TEST(BusTableVectors, GeneratedListsFollowThe68000BusCycles) {
  std::filesystem::path folder = test::SharedPath("cputests/68000");
  TARVEL_REQUIRE_MATERIAL(folder);
  ASSERT_EQ(LoadBusAccessTable(EmbeddedBusAccessTable()), 0);

  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().string().ends_with(".json.gz")) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  Tally total;
  std::map<std::string, Tally> byClass;
  for (const auto& path : files) {
    std::string text;
    ASSERT_TRUE(ReadGzip(path, text)) << path;
    json tests = json::parse(text);
    for (const json& t : tests) {
      uint16_t opcode = t["initial"]["prefetch"][0];
      const json& transactions = t["transactions"];
      const DifferenceClass* cls = ClassOf(opcode);
      Tally& tally = byClass[cls ? cls->name : "fixed time"];
      if (TookException(transactions) || (cls && cls->compare == Compare::Excluded)) {
        ++tally.excluded;
        ++total.excluded;
        continue;
      }
      std::vector<Access> real = ConvertTransactions(transactions);
      std::vector<Access> model = ModelAccesses(opcode, t["initial"]);
      bool order = SameOrder(model, real);
      ++tally.compared;
      ++total.compared;
      if (order) {
        ++tally.orderAgrees;
        ++total.orderAgrees;
      }
      if (!cls) {
        ++tally.timed;
        ++total.timed;
        if (order && SameTiming(model, real)) {
          ++tally.timingAgrees;
          ++total.timingAgrees;
        }
      }
      if ((!order || (!cls && !SameTiming(model, real))) && tally.firstDifference.empty())
        tally.firstDifference = t["name"].get<std::string>();
    }
  }

  std::printf("bus table against %zu vector files: %d tests compared, %d excluded\n",
              files.size(), total.compared, total.excluded);
  std::printf("  access order agrees: %d of %d (%.2f %%)\n", total.orderAgrees, total.compared,
              100.0 * total.orderAgrees / std::max(1, total.compared));
  std::printf("  fixed-time instructions, order and clocks agree: %d of %d (%.2f %%)\n",
              total.timingAgrees, total.timed, 100.0 * total.timingAgrees / std::max(1, total.timed));
  for (const auto& [name, tally] : byClass) {
    std::printf("  %-36s compared %6d, order agrees %6d, excluded %6d%s%s\n", name.c_str(),
                tally.compared, tally.orderAgrees, tally.excluded,
                tally.firstDifference.empty() ? "" : ", first difference: ",
                tally.firstDifference.c_str());
  }
  for (const DifferenceClass& c : kClasses) std::printf("  [%s] %s\n", c.name, c.reason);

  EXPECT_GT(total.compared, 50000);
  EXPECT_EQ(total.orderAgrees, total.compared);
  EXPECT_EQ(total.timingAgrees, total.timed);
}

}  // namespace
}  // namespace tarvel

// busgen: builds the bus-access table of the cycle-exact "QL" speed from bus_cycles.txt.
//
// For every opcode the table holds the list of byte accesses a 68008 makes on its 8-bit bus,
// each preceded by the clocks that pass before it, and a terminating record with the clocks
// after the last access. The 68008 runs the 68000's microcode; what differs is the bus: a word
// transfer is two byte transfers. The source table gives the 68000's bus cycles per
// instruction form; this program expands them to byte accesses and writes
//
//   offset table   65536 little-endian int32, indexed by opcode: offset into the record
//                  area, or -1 for an opcode without a list
//   record area    lists of (cycles, kind) byte pairs, each ending with kind 9
//
// as a C++ source file that the core embeds, and optionally as a plain binary file.
//
// Usage: busgen bus_cycles.txt output.cpp [output.bin]
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Kind byte of a record.
constexpr uint8_t kSourceProgram = 8;    // instruction stream (address after the opcode)
constexpr uint8_t kSourceEnd = 9;        // end of list
constexpr uint8_t kSourceAbsWord = 0xA;  // absolute word from the instruction stream
constexpr uint8_t kSourceAbsLong = 0xB;  // absolute long from the instruction stream
constexpr uint8_t kIndexed = 0x10;       // An plus the index of a brief extension word
constexpr uint8_t kWrite = 0x80;

// Effective-address modes of a 6-bit field, as bits of a mask.
enum Mode : int { kDn, kAn, kAi, kPi, kPd, kD16, kIdx, kAw, kAl, kPcd, kPci, kImm, kModeCount };

int ModeOf(int field) {
  int mode = (field >> 3) & 7;
  int reg = field & 7;
  if (mode < 7) return mode;
  if (reg <= 4) return kAw + reg;
  return -1;  // mode 7 with register 5-7: not an effective address
}

uint32_t ParseModes(const std::string& text, int lineNumber) {
  static const std::map<std::string, uint32_t> names = {
      {"dn", 1u << kDn},   {"an", 1u << kAn},   {"ai", 1u << kAi},   {"pi", 1u << kPi},
      {"pd", 1u << kPd},   {"d16", 1u << kD16}, {"idx", 1u << kIdx}, {"aw", 1u << kAw},
      {"al", 1u << kAl},   {"pcd", 1u << kPcd}, {"pci", 1u << kPci}, {"imm", 1u << kImm},
  };
  const uint32_t all = (1u << kModeCount) - 1;
  const uint32_t alt = all & ~((1u << kPcd) | (1u << kPci) | (1u << kImm));
  const std::map<std::string, uint32_t> groups = {
      {"all", all},
      {"data", all & ~(1u << kAn)},
      {"mem", all & ~((1u << kDn) | (1u << kAn))},
      {"alt", alt},
      {"dalt", alt & ~(1u << kAn)},
      {"malt", alt & ~((1u << kDn) | (1u << kAn))},
      {"ctl", (1u << kAi) | (1u << kD16) | (1u << kIdx) | (1u << kAw) | (1u << kAl) |
                  (1u << kPcd) | (1u << kPci)},
      {"mctl", (1u << kAi) | (1u << kPd) | (1u << kD16) | (1u << kIdx) | (1u << kAw) | (1u << kAl)},
      {"rctl", (1u << kAi) | (1u << kPi) | (1u << kD16) | (1u << kIdx) | (1u << kAw) |
                   (1u << kAl) | (1u << kPcd) | (1u << kPci)},
  };
  if (text == "-") return 0;
  uint32_t mask = 0;
  std::stringstream stream(text);
  std::string name;
  while (std::getline(stream, name, ',')) {
    if (auto it = names.find(name); it != names.end()) {
      mask |= it->second;
    } else if (auto group = groups.find(name); group != groups.end()) {
      mask |= group->second;
    } else {
      std::fprintf(stderr, "bus_cycles.txt:%d: unknown mode '%s'\n", lineNumber, name.c_str());
      std::exit(1);
    }
  }
  return mask;
}

struct Line {
  int number = 0;
  std::string name;
  uint16_t fixedMask = 0, fixedValue = 0;
  int size = 0;        // operand bytes: 1, 2, 4; 0 when not given
  uint32_t modes = 0;  // 0: bits 0-5 are not checked
  bool rule = false;   // legal, costed by rule, no list
  std::vector<std::string> steps;
};

std::vector<Line> ReadSource(const char* path) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "busgen: cannot read %s\n", path);
    std::exit(1);
  }
  std::vector<Line> lines;
  std::string text;
  int number = 0;
  while (std::getline(in, text)) {
    ++number;
    if (auto hash = text.find('#'); hash != std::string::npos) text.erase(hash);
    std::stringstream stream(text);
    Line line;
    line.number = number;
    std::string pattern, size, modes;
    if (!(stream >> line.name)) continue;
    if (!(stream >> pattern >> size >> modes) || pattern.size() != 16) {
      std::fprintf(stderr, "bus_cycles.txt:%d: malformed line\n", number);
      std::exit(1);
    }
    for (int i = 0; i < 16; ++i) {
      uint16_t bit = uint16_t(0x8000 >> i);
      if (pattern[i] == '0' || pattern[i] == '1') line.fixedMask |= bit;
      if (pattern[i] == '1') line.fixedValue |= bit;
    }
    line.size = size == "b" ? 1 : size == "w" ? 2 : size == "l" ? 4 : 0;
    line.modes = ParseModes(modes, number);
    std::string step;
    while (stream >> step) line.steps.push_back(step);
    if (line.steps.empty()) {
      std::fprintf(stderr, "bus_cycles.txt:%d: no steps\n", number);
      std::exit(1);
    }
    if (line.steps.size() == 1 && line.steps[0] == "rule") {
      line.rule = true;
      line.steps.clear();
    } else if (line.steps.size() == 1 && line.steps[0] == "-") {
      line.steps.clear();
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// Expands the steps of one line for one opcode into byte-access records.
class Expander {
 public:
  Expander(const Line& line, uint16_t opcode) : line_(line), opcode_(opcode) {}

  std::vector<uint8_t> Run() {
    for (const std::string& step : line_.steps) Step(step);
    Emit(kSourceEnd, 0);
    return records_;
  }

 private:
  struct Operand {
    int mode = kDn;
    uint8_t kind = kSourceProgram;  // record kind (address source) for its data accesses
  };

  [[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "bus_cycles.txt:%d: %s (opcode %04X)\n", line_.number, what.c_str(),
                 opcode_);
    std::exit(1);
  }

  void Internal(int clocks) { pending_ += clocks; }

  void Emit(uint8_t kind, int extra) {
    pending_ += extra;
    if (pending_ > 255) Fail("more than 255 clocks before one access");
    records_.push_back(uint8_t(pending_));
    records_.push_back(kind);
  }
  // A byte read: 2 clocks before the access, 2 after it.
  void ReadByte(uint8_t kind) {
    Emit(kind, 2);
    pending_ = 2;
  }
  // A byte write: 3 clocks before the access, 2 after it.
  void WriteByte(uint8_t kind) {
    Emit(uint8_t(kind | kWrite), 3);
    pending_ = 2;
  }
  void Read(uint8_t kind, int bytes) {
    for (int i = 0; i < bytes; ++i) ReadByte(kind);
  }
  void Write(uint8_t kind, int bytes) {
    for (int i = 0; i < bytes; ++i) WriteByte(kind);
  }
  void Prefetch() { Read(kSourceProgram, 2); }

  // Makes the operand of a 6-bit field current: decides its record kind and takes its
  // extension words from the cursor.
  Operand Locate(int field) {
    Operand op;
    op.mode = ModeOf(field);
    int reg = field & 7;
    auto offsetBits = [&](int offset) {
      if (offset > 6) Fail("extension word beyond offset 6");
      return uint8_t((offset / 2) << 5);
    };
    switch (op.mode) {
      case kDn:
      case kAn:
        op.kind = kSourceProgram;
        break;
      case kAi:
      case kPi:
      case kPd:
        op.kind = uint8_t(reg);
        break;
      case kD16:
        op.kind = uint8_t(reg);  // the displacement is not part of the address model
        cursor_ += 2;
        break;
      case kIdx:
        op.kind = uint8_t(reg | kIndexed | offsetBits(cursor_));
        cursor_ += 2;
        break;
      case kAw:
        op.kind = uint8_t(kSourceAbsWord | offsetBits(cursor_));
        cursor_ += 2;
        break;
      case kAl:
        op.kind = uint8_t(kSourceAbsLong | offsetBits(cursor_));
        cursor_ += 4;
        break;
      case kPcd:
      case kPci:
        op.kind = kSourceProgram;
        cursor_ += 2;
        break;
      case kImm:
        op.kind = kSourceProgram;
        cursor_ += line_.size == 4 ? 4 : 2;
        break;
      default:
        Fail("not an effective address");
    }
    return op;
  }

  // The 68000's address calculation: extension-word fetches and internal cycles.
  void Calculate(const Operand& op) {
    switch (op.mode) {
      case kPd:
        Internal(2);
        break;
      case kD16:
      case kAw:
      case kPcd:
        Prefetch();
        break;
      case kIdx:
      case kPci:
        Internal(2);
        Prefetch();
        break;
      case kAl:
        Prefetch();
        Prefetch();
        break;
      case kImm:
        Prefetch();
        if (line_.size == 4) Prefetch();
        break;
      default:
        break;
    }
  }

  void ReadOperand(const Operand& op, int bytes) {
    if (op.mode == kDn || op.mode == kAn || op.mode == kImm) return;
    Read(op.kind, bytes);
  }
  void WriteOperand(const Operand& op, int bytes) {
    if (op.mode == kDn || op.mode == kAn) return;
    Write(op.kind, bytes);
  }

  int SizeSuffix(char c) {
    switch (c) {
      case 'b': return 1;
      case 'w': return 2;
      case 'l': return 4;
      default: Fail(std::string("bad size '") + c + "'");
    }
  }

  void Step(const std::string& step) {
    std::string name = step, at;
    if (auto pos = step.find('@'); pos != std::string::npos) {
      name = step.substr(0, pos);
      cursor_ = std::atoi(step.c_str() + pos + 1);
    }
    if (auto pos = name.find(':'); pos != std::string::npos) {
      at = name.substr(pos + 1);
      name = name.substr(0, pos);
    }
    if (name == "np") {
      Prefetch();
    } else if (name == "n") {
      Internal(2);
    } else if (name == "nshift") {
      int count = (opcode_ >> 9) & 7;
      Internal(2 * (count == 0 ? 8 : count));
    } else if (name.size() > 1 && name[0] == 'n' && std::isdigit(uint8_t(name[1]))) {
      Internal(std::atoi(name.c_str() + 1));
    } else if (name == "ea" || name == "eac" || name == "src") {
      if (!line_.modes) Fail("operand step on a line without modes");
      current_ = Locate(opcode_ & 0x3F);
      if (name != "src") Calculate(current_);
      if (name == "ea") ReadOperand(current_, line_.size ? line_.size : 2);
    } else if (name == "dst") {
      current_ = Locate(((opcode_ >> 9) & 7) | ((opcode_ >> 3) & 0x38));
    } else if (name == "t") {
      Read(current_.kind, 1);
      Internal(2);
      Write(current_.kind, 1);
    } else if (name[0] == 'r' || name[0] == 'w') {
      int bytes = name.size() == 1 ? line_.size : SizeSuffix(name[1]);
      if (bytes == 0) Fail("access without a size");
      if (name.size() > 2) Fail("bad step '" + step + "'");
      Operand op = current_;
      if (at == "sp") {
        op = Operand{kAi, 7};
      } else if (at == "ay") {
        op = Operand{kAi, uint8_t(opcode_ & 7)};
      } else if (at == "ax") {
        op = Operand{kAi, uint8_t((opcode_ >> 9) & 7)};
      } else if (!at.empty()) {
        Fail("bad place '" + at + "'");
      }
      if (name[0] == 'r') {
        ReadOperand(op, bytes);
      } else {
        WriteOperand(op, bytes);
      }
    } else {
      Fail("unknown step '" + step + "'");
    }
  }

  const Line& line_;
  uint16_t opcode_;
  int pending_ = 0;
  int cursor_ = 0;
  Operand current_;
  std::vector<uint8_t> records_;
};

const Line* Match(const std::vector<Line>& lines, uint16_t opcode) {
  for (const Line& line : lines) {
    if ((opcode & line.fixedMask) != line.fixedValue) continue;
    if (line.modes) {
      int mode = ModeOf(opcode & 0x3F);
      if (mode < 0 || !(line.modes & (1u << mode))) continue;
    }
    return &line;
  }
  return nullptr;
}

// The rows of the table that the hardware documentation spells out; the generator refuses to
// produce a table that disagrees with them.
struct KnownRow {
  uint16_t opcode;
  std::vector<uint8_t> records;
};
const KnownRow kKnownRows[] = {
    {0x4E71, {2, 8, 4, 8, 2, 9}},                                     // NOP
    {0x3200, {2, 8, 4, 8, 2, 9}},                                     // MOVE.W D0,D1
    {0x2010, {2, 0, 4, 0, 4, 0, 4, 0, 4, 8, 4, 8, 2, 9}},             // MOVE.L (A0),D0
    {0x3030, {4, 8, 4, 8, 4, 0x10, 4, 0x10, 4, 8, 4, 8, 2, 9}},       // MOVE.W (d8,A0,D1),D0
    {0x22C0, {3, 0x81, 5, 0x81, 5, 0x81, 5, 0x81, 4, 8, 4, 8, 2, 9}}, // MOVE.L D0,(A1)+
    {0xD280, {2, 8, 4, 8, 6, 9}},                                     // ADD.L D0,D1
    {0x4E75, {2, 7, 4, 7, 4, 7, 4, 7, 2, 9}},                         // RTS
};

void WriteLe32(std::vector<uint8_t>& out, size_t at, int32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(uint32_t(value) >> (8 * i));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: busgen bus_cycles.txt output.cpp [output.bin]\n");
    return 2;
  }
  std::vector<Line> lines = ReadSource(argv[1]);

  constexpr size_t kRecordArea = 0x40000;
  std::vector<uint8_t> image(kRecordArea, 0);
  std::map<std::string, int32_t> shared;  // one copy of each distinct list, keyed by its bytes
  std::vector<std::vector<uint8_t>> listOf(65536);
  int withList = 0, byRule = 0;
  for (uint32_t opcode = 0; opcode < 65536; ++opcode) {
    const Line* line = Match(lines, uint16_t(opcode));
    int32_t offset = -1;
    if (line && line->rule) {
      ++byRule;
    } else if (line) {
      std::vector<uint8_t> records = Expander(*line, uint16_t(opcode)).Run();
      auto [it, added] = shared.try_emplace(std::string(records.begin(), records.end()),
                                            int32_t(image.size() - kRecordArea));
      if (added) image.insert(image.end(), records.begin(), records.end());
      offset = it->second;
      listOf[opcode] = records;
      ++withList;
    }
    WriteLe32(image, opcode * 4, offset);
  }

  for (const KnownRow& row : kKnownRows) {
    if (listOf[row.opcode] != row.records) {
      std::fprintf(stderr, "busgen: opcode %04X does not give its documented list\n", row.opcode);
      return 1;
    }
  }

  std::ofstream out(argv[2]);
  out << "// Generated by tools/busgen from tools/busgen/bus_cycles.txt. Do not edit.\n"
      << "// " << withList << " opcodes with a list, " << byRule << " costed by rule, "
      << shared.size() << " distinct lists, " << image.size() << " bytes.\n"
      << "#include <cstddef>\n#include <cstdint>\n\nnamespace tarvel {\n\n"
      << "extern const uint8_t kBusAccessTableImage[];\n"
      << "extern const size_t kBusAccessTableImageSize;\n\n"
      << "alignas(4) const uint8_t kBusAccessTableImage[] = {\n";
  char buffer[8];
  for (size_t i = 0; i < image.size(); ++i) {
    std::snprintf(buffer, sizeof buffer, "%u,", image[i]);
    out << buffer;
    if (i % 32 == 31) out << '\n';
  }
  out << "};\n\nconst size_t kBusAccessTableImageSize = sizeof kBusAccessTableImage;\n\n"
      << "}  // namespace tarvel\n";
  if (!out) {
    std::fprintf(stderr, "busgen: cannot write %s\n", argv[2]);
    return 1;
  }
  if (argc > 3) {
    std::ofstream bin(argv[3], std::ios::binary);
    bin.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  }
  std::printf("busgen: %d opcodes with a list, %d by rule, %zu distinct lists, %zu bytes\n",
              withList, byRule, shared.size(), image.size());
  return 0;
}

// tarvel-disasm FILE [--org ADDRESS] [--start OFFSET] [--length N]
//
// Prints the disassembly of a binary file of 68000 code in the debugger's syntax, one line per
// instruction: the address in hex, then the instruction. --org is the QL address of the file's
// first byte (default 0), --start the offset in the file where disassembly begins (default 0),
// --length the number of bytes to disassemble (default: to the end of the file). Numbers are
// decimal, or hexadecimal with a "0x" or "$" prefix.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fennik/code_rows.h"
#include "fennik/disassembler.h"

namespace {

std::optional<uint64_t> ParseNumber(const std::string& text) {
  int base = 10;
  size_t skip = 0;
  if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) base = 16, skip = 2;
  else if (text.rfind('$', 0) == 0) base = 16, skip = 1;
  if (text.size() <= skip) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  unsigned long long value = std::strtoull(text.c_str() + skip, &end, base);
  if (errno != 0 || *end != '\0' || text[skip] == '-' || text[skip] == '+') return std::nullopt;
  return value;
}

int Usage() {
  std::fprintf(stderr, "usage: tarvel-disasm FILE [--org ADDRESS] [--start OFFSET] [--length N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  uint64_t origin = 0, start = 0;
  std::optional<uint64_t> length;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--org" || argument == "--start" || argument == "--length") {
      if (i + 1 >= argc) return Usage();
      std::optional<uint64_t> value = ParseNumber(argv[++i]);
      if (!value) {
        std::fprintf(stderr, "tarvel-disasm: bad number for %s: %s\n", argument.c_str(), argv[i]);
        return 2;
      }
      if (argument == "--org") origin = *value;
      else if (argument == "--start") start = *value;
      else length = *value;
    } else if (argument.rfind("--", 0) == 0 || !file.empty()) {
      return Usage();
    } else {
      file = argument;
    }
  }
  if (file.empty()) return Usage();
  if (origin > 0xFFFFFFFFu) {
    std::fprintf(stderr, "tarvel-disasm: --org beyond the 32-bit address space\n");
    return 2;
  }

  std::ifstream input(file, std::ios::binary);
  if (!input) {
    std::fprintf(stderr, "tarvel-disasm: cannot open %s: %s\n", file.c_str(), std::strerror(errno));
    return 1;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
  if (start > bytes.size()) {
    std::fprintf(stderr, "tarvel-disasm: --start lies beyond the end of the file (%zu bytes)\n", bytes.size());
    return 2;
  }
  uint64_t end = bytes.size();
  if (length && *length < end - start) end = start + *length;

  uint64_t offset = start;
  while (offset < end) {
    const uint32_t address = static_cast<uint32_t>(origin + offset);
    const uint64_t available = end - offset;
    if (available < 2) {
      std::printf("%06X DC.B\t%02X\n", address & 0xFFFFFF, bytes[offset]);
      break;
    }
    std::span<const uint8_t> code(bytes.data() + offset, static_cast<size_t>(available));
    fennik::Instruction instruction = fennik::Disassemble(code, address);
    if (instruction.length > available) {
      // The instruction's extension words lie beyond the range: show its first word as data.
      char data[16];
      std::snprintf(data, sizeof data, "DC.W\t%04X", code[0] << 8 | code[1]);
      std::fputs(fennik::FormatCodeRow(address, data).c_str(), stdout);
      offset += 2;
      continue;
    }
    std::fputs(fennik::FormatCodeRow(address, instruction.text).c_str(), stdout);
    offset += instruction.length;
  }
  return 0;
}

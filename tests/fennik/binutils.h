#pragma once
// The m68k cross binutils (Debian's binutils-m68k-linux-gnu) as an independent reference for
// the disassembler: gas assembles test code, objdump decodes raw words.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fennik::test {

// Full path of the named m68k tool found on PATH, or empty.
std::filesystem::path FindM68kTool(const std::string& name);

// A scratch folder removed with the object.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs a command line; returns its exit status and standard output (standard error is appended
// to the output when the command fails).
int RunCommand(const std::string& commandLine, std::string* output);

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& file);

}  // namespace fennik::test

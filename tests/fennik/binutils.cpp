/*
 * Helps the tests use the m68k cross tools. It finds an executable tool on PATH, makes a temporary
 * folder that is deleted with the object that owns it, runs a shell command while collecting what
 * it prints, and reads a file whole.
 */
#include "binutils.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace fennik::test {

std::filesystem::path FindM68kTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  // When PATH is unset, only /usr/bin is searched.
  std::stringstream folders(path ? path : "/usr/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    std::filesystem::path candidate = std::filesystem::path(folder) / ("m68k-linux-gnu-" + name);
    // Empty PATH entries are skipped rather than taken as the current folder.
    if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

ScratchFolder::ScratchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "fennik-test-XXXXXX").string();
  // If mkdtemp fails, path_ stays empty, and the destructor then removes nothing.
  if (char* made = mkdtemp(pattern.data())) path_ = made;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

int RunCommand(const std::string& commandLine, std::string* output) {
  // Standard error is merged into the captured text.
  std::string line = commandLine + " 2>&1";
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) return -1;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    if (output) output->append(buffer, n);
  int status = pclose(pipe);
  // A command ended by a signal reports -1, the same as a failed popen.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& file) {
  std::ifstream input(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
}

}  // namespace fennik::test

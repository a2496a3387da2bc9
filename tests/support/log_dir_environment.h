#pragma once
// Every test of this suite logs into a private temporary folder, never into the user's.
#include <filesystem>
#include <string>

namespace tarvel::test {
// The folder the suite's log goes to (created on first use).
std::filesystem::path SuiteLogFolder();
// Reads a whole file as bytes.
std::string ReadWholeFile(const std::filesystem::path& path);
}  // namespace tarvel::test

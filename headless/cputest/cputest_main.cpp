// tarvel-cputest DIR...: runs every .json.gz test file in the folders given against the
// processor core and prints one line per file and the totals. Exits 1 on any failure that no
// deviation rule accounts for; exits 77 (a skip for CTest) when no test folder exists, unless
// the CI environment variable is set, where missing material is a failure.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cputest/lib/cputest.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  using namespace tarvel::cputest;
  bool verbose = false;
  std::vector<std::string> folders;
  // Any argument other than -v names a folder or a single test file; -v only adds the kept failure
  // lines under each file's summary line.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-v") == 0) verbose = true;
    else folders.push_back(argv[i]);
  }
  if (folders.empty()) {
    std::fprintf(stderr, "usage: tarvel-cputest [-v] DIR...\n");
    return 2;
  }
  std::vector<std::string> files;
  bool anyMissing = false;
  for (const std::string& folder : folders) {
    std::error_code ec;
    // A path that is a plain file is run as given, whatever its suffix; passing an error code
    // keeps a bad path from throwing.
    if (fs::is_regular_file(folder, ec)) {
      files.push_back(folder);
      continue;
    }
    if (!fs::is_directory(folder, ec)) {
      // CI counts as set when it is non-empty and not the word false; under CI a missing folder
      // ends the run with 1 at once.
      const char* ci = std::getenv("CI");
      bool underCi = ci && *ci && std::strcmp(ci, "false") != 0;
      std::printf("%s: test folder missing%s\n", folder.c_str(), underCi ? "" : " (skipped)");
      if (underCi) return 1;
      anyMissing = true;
      continue;
    }
    for (const auto& entry : fs::directory_iterator(folder)) {
      std::string name = entry.path().string();
      // Only names ending in .json.gz are taken; the length check keeps compare from throwing on
      // names shorter than the suffix.
      if (name.size() > 8 && name.compare(name.size() - 8, 8, ".json.gz") == 0) files.push_back(name);
    }
  }
  // Sorting gives a fixed running and printing order, since directory_iterator yields entries in
  // no set order.
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::printf("no test files found (skipped)\n");
    // 77 tells CTest the test was skipped; when every folder existed but none held test files the
    // run counts as passed with 0.
    return anyMissing ? 77 : 0;
  }

  Runner runner;
  int total = 0, passed = 0, failed = 0, unreadable = 0;
  std::map<std::string, int> deviations;
  for (const std::string& file : files) {
    std::string error;
    FileSummary summary = RunFile(runner, file, error);
    // A file that cannot be read or parsed is reported and counted as unreadable, and adds nothing
    // to the totals.
    if (!error.empty()) {
      std::printf("%s: %s\n", fs::path(file).filename().c_str(), error.c_str());
      ++unreadable;
      continue;
    }
    std::string line = fs::path(file).filename().string() + ": " + std::to_string(summary.total) + " tests, " +
                       std::to_string(summary.passed) + " passed, " + std::to_string(summary.failed) + " failed";
    for (const auto& [rule, count] : summary.deviations) line += ", " + rule + " " + std::to_string(count);
    std::printf("%s\n", line.c_str());
    // RunTests keeps at most five failure lines per file, so -v prints no more than that.
    for (const std::string& failure : summary.failures)
      if (verbose) std::printf("    %s\n", failure.c_str());
    total += summary.total;
    passed += summary.passed;
    failed += summary.failed;
    for (const auto& [rule, count] : summary.deviations) deviations[rule] += count;
  }
  std::printf("total: %d tests, %d passed, %d failed", total, passed, failed);
  int deviated = 0;
  for (const auto& [rule, count] : deviations) deviated += count;
  std::printf(", %d deviations by rule\n", deviated);
  // Rules are listed in their own order rather than the map's alphabetical one, and only those
  // that matched at least one test.
  for (const DeviationRule& rule : DeviationRules()) {
    auto found = deviations.find(rule.name);
    if (found != deviations.end()) std::printf("  %-24s %6d  %s\n", rule.name, found->second, rule.cites);
  }
  // Deviations alone never fail the run; only real failures and unreadable files do.
  return (failed > 0 || unreadable > 0) ? 1 : 0;
}

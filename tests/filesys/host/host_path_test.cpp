// Configured host paths: separators from other hosts, relative paths against the start and
// program folders, and the log of a path that was not found.
#include <gtest/gtest.h>

#include "filesys/host/host_path.h"
#include "filesys/host/host_fixture.h"
#include "support/log.h"

namespace tarvel::test {
namespace {

TEST(HostPathTest, ResolvesConfiguredPaths) {
  TempFolder root;
  fs::create_directories(root / "start/ql");
  fs::create_directories(root / "program/roms");
  fs::create_directories(root / "program/ql");
  WriteHostFile(root / "start/file", "f");
  WriteHostFile(root / "program/roms/js.rom", "r");
  // Relative paths are tried against the start folder first, then against the program folder.
  const HostPathFolders folders{(root / "start").string(), (root / "program").string()};
  const std::string base = root.Path().string();

  struct Case {
    const char* what;
    std::string path;
    bool wantDirectory;
    std::string expected;
  };
  // "ql" exists under both start and program, and the start folder wins. "roms\\js.rom" exists
  // only under program. Backslashes come back as forward slashes.
  const Case cases[] = {
      {"absolute folder", base + "/start/ql", true, base + "/start/ql"},
      {"backslashes", base + "\\start\\ql", true, base + "/start/ql"},
      {"relative: start folder first", "ql", true, base + "/start/ql"},
      {"relative: then the program's", "roms\\js.rom", false, base + "/program/roms/js.rom"},
      {"a file is not a folder", "file", false, base + "/start/file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // wantDirectory false lets a regular file count as found ("file").
    EXPECT_EQ(ResolveHostPath(c.path, c.wantDirectory, folders), c.expected);
  }
}

TEST(HostPathTest, LogsEveryCandidateOfAPathNotFound) {
  TempFolder root;
  WriteHostFile(root / "file", "f");
  const HostPathFolders folders{(root / "start").string(), (root / "program").string()};
  const std::string before = PendingLogText();
  // When nothing is found, the path comes back as given, only with its slashes turned. The log
  // lists each candidate in the order tried: as given, under start, then under program, each
  // ending in CRLF.
  EXPECT_EQ(ResolveHostPath("missing\\dir", true, folders), "missing/dir");
  // Only the text this call added, found by cutting off whatever was pending before it.
  const std::string logged = PendingLogText().substr(before.size());
  EXPECT_EQ(logged, "Path not found. Tried the following:\r\nmissing/dir\r\n" + (root / "start").string() +
                        "/missing/dir\r\n" + (root / "program").string() + "/missing/dir\r\n");

  // A file where a folder is wanted is not found either.
  const std::string file = (root / "file").string();
  // An absolute path has one candidate, itself. It names a file while a folder is wanted, so it is
  // returned unchanged as not found.
  EXPECT_EQ(ResolveHostPath(file, true, folders), file);
  EXPECT_EQ(HostPathCandidates(file, folders), std::vector<std::string>{file});
}

}  // namespace
}  // namespace tarvel::test

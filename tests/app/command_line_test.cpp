// The program's command line: one document of any of three kinds, --rom, and "/update" only as
// a whole argument.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.h"

namespace tarvel {
namespace {

// Each case must parse; the document's kind follows its extension whatever its case, and the one
// name here without a known extension, "/tmp/update", comes out as a configuration.
TEST(CommandLine, DocumentsRomAndUpdate) {
  struct Case {
    std::vector<std::string> args;
    std::string file;
    DocumentKind kind;
    bool update;
    std::string rom;
  };
  const Case cases[] = {
      {{}, "", DocumentKind::None, false, ""},
      {{"games.tcf"}, "games.tcf", DocumentKind::Configuration, false, ""},
      {{"GAMES.TCF"}, "GAMES.TCF", DocumentKind::Configuration, false, ""},
      {{"psion.QLPAK"}, "psion.QLPAK", DocumentKind::Package, false, ""},
      {{"/home/me/ql/boot.Mdv"}, "/home/me/ql/boot.Mdv", DocumentKind::MicrodriveImage, false, ""},
      {{"/update"}, "", DocumentKind::None, true, ""},
      {{"x.tcf", "/update"}, "x.tcf", DocumentKind::Configuration, true, ""},
      // "/update" inside a name is a file, not the switch.
      {{"/tmp/update"}, "/tmp/update", DocumentKind::Configuration, false, ""},
      {{"/update.tcf"}, "/update.tcf", DocumentKind::Configuration, false, ""},
      {{"--rom", "js.rom"}, "", DocumentKind::None, false, "js.rom"},
      {{"--rom=min.rom", "a.mdv"}, "a.mdv", DocumentKind::MicrodriveImage, false, "min.rom"},
      {{"a.tcf", "--rom", "/r/js.rom", "/update"}, "a.tcf", DocumentKind::Configuration, true, "/r/js.rom"},
  };
  for (const Case& c : cases) {
    std::string joined;
    // The arguments joined with spaces label any failure, so it shows which command line failed,
    // for example "a.tcf --rom /r/js.rom /update " for the last case.
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    CommandLine line;
    std::string error;
    ASSERT_TRUE(ParseCommandLine(c.args, line, error)) << error;
    EXPECT_EQ(line.file, c.file);
    EXPECT_EQ(line.kind, c.kind);
    EXPECT_EQ(line.update, c.update);
    // romPath is optional; an absent one reads as "" here, which is why cases without --rom expect
    // an empty rom.
    EXPECT_EQ(line.romPath.value_or(""), c.rom);
  }
}

// Every case must fail with exactly its message; an empty "--rom=" counts as a missing name, and a
// second document is refused rather than replacing the first.
TEST(CommandLine, Errors) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const Case cases[] = {
      {{"--rom"}, "--rom needs a file name"},
      {{"--rom="}, "--rom needs a file name"},
      {{"--frames", "3"}, "unknown option --frames"},
      {{"a.tcf", "b.tcf"}, "only one file can be opened: a.tcf and b.tcf"},
      {{"-x"}, "unknown option -x"},
  };
  for (const Case& c : cases) {
    CommandLine line;
    std::string error;
    EXPECT_FALSE(ParseCommandLine(c.args, line, error)) << c.args.front();
    EXPECT_EQ(error, c.error) << c.args.front();
  }
  // --help is not an error: it parses and sets help, and the usage text names the --rom option.
  CommandLine line;
  std::string error;
  ASSERT_TRUE(ParseCommandLine({"--help"}, line, error));
  EXPECT_TRUE(line.help);
  EXPECT_NE(CommandLineUsage().find("--rom FILE"), std::string::npos);
}

}  // namespace
}  // namespace tarvel

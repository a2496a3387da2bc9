/*
 * Turns the arguments after the program name into a CommandLine, testing each one in turn. It
 * checks, in order, the whole-word options, then "--rom" in both its forms, then any other
 * argument starting with a dash (an error), and takes the rest as the one document, whose kind
 * comes from its ending. Parsing stops at the first error with the message filled in, and fields
 * set before it stay set. A later "--rom" replaces an earlier one.
 */
#include "app/command_line.h"

#include <algorithm>
#include <cctype>

namespace tarvel {

namespace {

// Compares from the back, one byte at a time and ignoring ASCII case, so "GAME.MDV" ends with
// ".mdv". A text shorter than the ending never matches, which also keeps std::equal from reading
// before the start of text.
bool EndsWithNoCase(const std::string& text, const std::string& ending) {
  if (text.size() < ending.size()) return false;
  return std::equal(ending.rbegin(), ending.rend(), text.rbegin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

}  // namespace

// Only an empty path is None. Any ending other than the two below, including no ending at all, is
// read as a Configuration.
DocumentKind DocumentKindOf(const std::string& path) {
  if (path.empty()) return DocumentKind::None;
  if (EndsWithNoCase(path, ".qlpak")) return DocumentKind::Package;
  if (EndsWithNoCase(path, ".mdv")) return DocumentKind::MicrodriveImage;
  return DocumentKind::Configuration;
}

bool ParseCommandLine(const std::vector<std::string>& args, CommandLine& line, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "/update") {
      line.update = true;
    } else if (arg == "--help" || arg == "-h") {
      line.help = true;
    } else if (arg == "--rom") {
      // A trailing "--rom" with nothing after it is an error. Otherwise the next argument is taken
      // whole, even one that starts with a dash, and the loop skips it.
      if (i + 1 >= args.size()) {
        error = "--rom needs a file name";
        return false;
      }
      line.romPath = args[++i];
    } else if (arg.rfind("--rom=", 0) == 0) {
      // 6 is the length of "--rom=", so "--rom=a.bin" gives "a.bin" and "--rom=" gives an empty
      // name, which is refused below.
      line.romPath = arg.substr(6);
      if (line.romPath->empty()) {
        error = "--rom needs a file name";
        return false;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      error = "unknown option " + arg;
      return false;
    } else {
      // A second file is refused even when it names the same path as the first.
      if (!line.file.empty()) {
        error = "only one file can be opened: " + line.file + " and " + arg;
        return false;
      }
      line.file = arg;
      line.kind = DocumentKindOf(arg);
    }
  }
  return true;
}

std::string CommandLineUsage() {
  return "Usage: tarvel [--rom FILE] [FILE.tcf | FILE.qlpak | FILE.mdv] [/update]\n"
         "  --rom FILE     the QL's main ROM image (replaces the configured ROMs)\n"
         "  FILE.tcf       a machine configuration to open\n"
         "  FILE.qlpak     a QL software package: mounted in slot 1, its settings applied\n"
         "  FILE.mdv       a microdrive image, mounted in slot 1 of the default configuration\n"
         "  --help         this text\n";
}

}  // namespace tarvel

#pragma once
// The program's command line: tarvel [--rom FILE] [FILE.tcf|FILE.qlpak|FILE.mdv] [/update]
// "/update" counts only as a whole argument (a file called "x/update.tcf" is a file).
#include <optional>
#include <string>
#include <vector>

namespace tarvel {

enum class DocumentKind { None, Configuration, Package, MicrodriveImage };

struct CommandLine {
  bool help = false;
  bool update = false;                 // "/update": started again after an update
  std::optional<std::string> romPath;  // --rom FILE: the main ROM, replacing the configured ones
  std::string file;                    // the document named on the command line, or empty
  DocumentKind kind = DocumentKind::None;
};

// The kind of a document by its name's ending, in any case: ".qlpak" and ".mdv" are packages
// and microdrive images, everything else is read as a configuration.
DocumentKind DocumentKindOf(const std::string& path);

// Parses the arguments after the program name. False with a message in error for an unknown
// option, a missing argument or a second file.
bool ParseCommandLine(const std::vector<std::string>& args, CommandLine& line, std::string& error);

std::string CommandLineUsage();

}  // namespace tarvel

#pragma once
// Command-line options of tarvel-headless. Parsing is kept apart from running so that the
// runner can grow new options without touching the machine code.
#include <optional>
#include <string>
#include <vector>

namespace tarvel::headless {

struct Options {
  bool help = false;
  std::optional<std::string> config_path;        // --config FILE.tcf; otherwise the defaults
  std::vector<std::string> settings;             // --set KEYWORD=VALUE, in order
  std::optional<std::string> write_config_path;  // --write-config FILE ("-" for stdout)
};

// Parses argv[1..]. Returns false with a message in error for an unknown option, a missing
// argument or a malformed setting. Options take their argument as the next word or after '='
// (--config=FILE).
bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error);

std::string UsageText();

}  // namespace tarvel::headless

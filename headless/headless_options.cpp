#include "headless_options.h"

#include <cstring>

namespace tarvel::headless {

std::string UsageText() {
  return "Usage: tarvel-headless [options]\n"
         "Runs a Tarvel QL machine without a window.\n"
         "\n"
         "Machine:\n"
         "  --config FILE.tcf       read the machine configuration from FILE.tcf\n"
         "                          (without it: default.tcf in the current folder, if any,\n"
         "                          else the built-in defaults)\n"
         "  --set KEYWORD=VALUE     change one setting after the configuration is read; any\n"
         "                          .tcf keyword (RAM=640K, SLOT1=/home/me/ql, SPEED=Full);\n"
         "                          may be given more than once\n"
         "\n"
         "Output:\n"
         "  --write-config FILE     write the resulting configuration, normalised, to FILE\n"
         "                          (\"-\" writes to standard output) and end\n"
         "\n"
         "  --help                  show this text\n"
         "\n"
         "The log is written to tarvel.log in $TARVEL_LOG_DIR, else in the per-user data\n"
         "folder ($XDG_DATA_HOME/tarvel or ~/.local/share/tarvel).\n";
}

bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "--help" || word == "-h") {
      options.help = true;
      continue;
    }
    std::string name = word;
    std::optional<std::string> value;
    if (word.rfind("--", 0) == 0) {
      if (const std::size_t equals = word.find('='); equals != std::string::npos) {
        name = word.substr(0, equals);
        value = word.substr(equals + 1);
      }
    }
    auto argument = [&]() -> std::optional<std::string> {
      if (value) return value;
      if (i + 1 >= argc) {
        error = "option " + name + " needs an argument";
        return std::nullopt;
      }
      return std::string(argv[++i]);
    };
    if (name == "--config") {
      const auto path = argument();
      if (!path) return false;
      if (path->empty()) {
        error = "--config needs a file name";
        return false;
      }
      options.config_path = *path;
    } else if (name == "--set") {
      const auto setting = argument();
      if (!setting) return false;
      const std::size_t equals = setting->find('=');
      if (equals == std::string::npos || setting->find_first_not_of(" \t") == equals) {
        error = "--set needs KEYWORD=VALUE, not \"" + *setting + "\"";
        return false;
      }
      if (setting->find_first_of("\r\n") != std::string::npos) {
        error = "--set takes one setting; a line break is not allowed";
        return false;
      }
      options.settings.push_back(*setting);
    } else if (name == "--write-config") {
      const auto path = argument();
      if (!path) return false;
      if (path->empty()) {
        error = "--write-config needs a file name";
        return false;
      }
      options.write_config_path = *path;
    } else {
      error = "unknown option " + word;
      return false;
    }
  }
  return true;
}

}  // namespace tarvel::headless

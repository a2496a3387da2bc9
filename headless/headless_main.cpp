// tarvel-headless: runs the QL machine without a window, for scripts, tests and benchmarks.
#include <cstdio>
#include <string>

#include "config/config.h"
#include "headless_options.h"
#include "support/errors.h"
#include "support/log.h"
#include "support/version.h"

namespace tarvel::headless {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitConfigurationError = 1;
constexpr int kExitUsage = 2;

bool WriteFile(const std::string& path, const std::string& text) {
  if (path == "-") {
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

int Run(const Options& options) {
  LogLine("%s headless", kProductBanner);
  int status = kExitOk;
  CConfig config;
  if (options.config_path) {
    const int32_t error = config.LoadConfigFile(*options.config_path);
    if (error != 0) {
      std::fprintf(stderr, "tarvel-headless: cannot read %s: %s\n", options.config_path->c_str(),
                   ErrorText(error).c_str());
      return kExitConfigurationError;
    }
    const ConfigReadStatus& read = config.LastReadStatus();
    if (read.ignored_lines > 0) {
      // Unknown keywords are no error in a configuration file, but usually a typing mistake.
      std::string keywords;
      for (const std::string& keyword : read.ignored_keywords) {
        keywords += (keywords.empty() ? "" : ", ") + keyword;
      }
      if (read.ignored_lines > static_cast<int>(read.ignored_keywords.size())) keywords += ", ...";
      std::fprintf(stderr, "tarvel-headless: %s: %d line(s) ignored: %s\n",
                   options.config_path->c_str(), read.ignored_lines, keywords.c_str());
    }
    if (!read.ok) status = kExitConfigurationError;
  } else {
    config.LoadDefaultConfig();
  }

  for (const std::string& setting : options.settings) {
    LogLine("Setting from the command line: %s", setting.c_str());
    const ConfigReadStatus result = config.ApplySettings(setting, false);
    if (!result.ok && result.report) {
      std::fprintf(stderr, "tarvel-headless: --set %s: %s\n", setting.c_str(),
                   result.ignored_lines > 0 ? "the keyword needs a number in its range"
                                            : "not a valid setting");
    }
    if (result.ok && result.ignored_lines > 0) {
      std::fprintf(stderr, "tarvel-headless: --set %s: unknown keyword\n", setting.c_str());
    }
    if (!result.ok || result.ignored_lines > 0) status = kExitConfigurationError;
  }

  if (options.write_config_path) {
    CStringWriter writer;
    config.WriteConfig(writer);
    if (!WriteFile(*options.write_config_path, writer.Text())) {
      std::fprintf(stderr, "tarvel-headless: cannot write %s: %s\n",
                   options.write_config_path->c_str(), ErrorText(LastHostError()).c_str());
      return kExitConfigurationError;
    }
  }
  return status;
}

}  // namespace
}  // namespace tarvel::headless

int main(int argc, char** argv) {
  using namespace tarvel::headless;
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "tarvel-headless: %s\n%s", error.c_str(), UsageText().c_str());
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(UsageText().c_str(), stdout);
    return kExitOk;
  }
  const int status = Run(options);
  tarvel::CloseLog();
  return status;
}

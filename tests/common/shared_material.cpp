/*
 * Finds the shared test material folder, using a non-empty TARVEL_SHARED_DIR before the build-time
 * default, and detects CI runs.
 */
#include "common/shared_material.h"

#include <cstdlib>

namespace tarvel::test {

std::filesystem::path SharedDir() {
  if (const char* env = std::getenv("TARVEL_SHARED_DIR"); env && *env) return env;
  return TARVEL_SHARED_DIR_DEFAULT;
}

std::filesystem::path SharedPath(const std::string& relative) { return SharedDir() / relative; }

bool RunningUnderCi() {
  const char* ci = std::getenv("CI");
  // An unset or empty CI, or one equal to "false" or "0", counts as not running under CI.
  return ci && *ci && std::string(ci) != "false" && std::string(ci) != "0";
}

}  // namespace tarvel::test

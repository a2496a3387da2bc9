#pragma once
// Finding the real test material (ROMs, cartridge images, processor test vectors)
// that lives beside the checkout. Tests never carry copies of it.
#include <filesystem>
#include <string>

namespace tarvel::test {

// The material folder: $TARVEL_SHARED_DIR, else the folder configured at build time.
std::filesystem::path SharedDir();

// Path of a file or folder in the material folder.
std::filesystem::path SharedPath(const std::string& relative);

// True when running under CI (the CI environment variable is set and not "false").
bool RunningUnderCi();

}  // namespace tarvel::test

// Skips the current test when the material is missing, or fails it under CI,
// where missing material means a broken set-up rather than an optional extra.
#define TARVEL_REQUIRE_MATERIAL(path)                                                  \
  do {                                                                                 \
    if (!std::filesystem::exists(path)) {                                              \
      if (::tarvel::test::RunningUnderCi())                                            \
        FAIL() << "test material missing: " << (path);                                 \
      else                                                                             \
        GTEST_SKIP() << "test material missing (set TARVEL_SHARED_DIR): " << (path);   \
    }                                                                                  \
  } while (0)

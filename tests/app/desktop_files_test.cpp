// The desktop entry and the MIME types installed with the program: the MIME package compiles
// with the system's own tool and maps .tcf, .qlpak and .mdv to the types the desktop entry
// says it opens.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/shared_material.h"
#include "common/file_contents.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;

using test::ReadText;

TEST(DesktopFiles, MimeTypesCompileAndMatchTheDesktopEntry) {
  const fs::path resources = fs::path(TARVEL_SOURCE_DIR) / "resources";
  const std::string desktop = ReadText(resources / "tarvel.desktop");
  ASSERT_NE(desktop.find("[Desktop Entry]"), std::string::npos);
  EXPECT_NE(desktop.find("\nExec=tarvel %f\n"), std::string::npos);
  EXPECT_NE(desktop.find("\nType=Application\n"), std::string::npos);

  const std::string xml = ReadText(resources / "tarvel-mime.xml");
  for (const char* glob : {"\"*.tcf\"", "\"*.qlpak\"", "\"*.mdv\""}) EXPECT_NE(xml.find(glob), std::string::npos) << glob;
  // The MIME database compiler comes with the desktop (shared-mime-info), not with the build
  // tools: without it the package is only read as text.
  if (std::system("command -v update-mime-database >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "update-mime-database missing (shared-mime-info)";
  }
  char pattern[] = "/tmp/tarvel-mime-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path mime = fs::path(pattern) / "mime";
  fs::create_directories(mime / "packages");
  fs::copy_file(resources / "tarvel-mime.xml", mime / "packages" / "tarvel.xml");
  const std::string command = "update-mime-database '" + mime.string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string globs = ReadText(mime / "globs2");
  for (const auto& [glob, type] : {std::pair{"*.tcf", "application/x-tarvel-config"},
                                   std::pair{"*.qlpak", "application/x-tarvel-qlpak"},
                                   std::pair{"*.mdv", "application/x-tarvel-mdv"}}) {
    EXPECT_NE(globs.find(std::string(type) + ":" + glob), std::string::npos) << glob << "\n" << globs;
    EXPECT_NE(desktop.find(std::string(type) + ";"), std::string::npos) << type;
  }
  fs::remove_all(pattern);
}

}  // namespace
}  // namespace tarvel

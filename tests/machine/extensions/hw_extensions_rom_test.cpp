// The example hardware extension in a booted QL: a BOOT program reads and writes its registers
// with PEEK and POKE and takes its interrupt through QDOS's external interrupt list, on the
// ROMs whose level-2 handlers differ. A probe beside it shows the machine's calls over the
// session and the program's end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/example_extension_program.h"
#include "common/file_contents.h"
#include "common/m68k_assembler.h"
#include "common/rom_boot_fixture.h"
#include "common/shared_material.h"
#include "machine/extensions/probe_report.h"

namespace tarvel::test {
namespace {

using ::testing::HasSubstr;

struct RomCase {
  const char* name;
  const char* rom;
};

class ExtensionRomTest : public DriveRomTest, public ::testing::WithParamInterface<RomCase> {};

TEST_P(ExtensionRomTest, BootProgramWorksTheRegistersAndTakesTheInterrupt) {
  const fs::path rom = SharedPath(std::string("roms/") + GetParam().rom);
  TARVEL_REQUIRE_MATERIAL(rom);
  const std::string code = AssembleM68k(root_, "code", kExampleInterruptSource);
  ASSERT_FALSE(code.empty()) << "m68k-linux-gnu-as and -objcopy are needed (binutils-m68k-linux-gnu)";
  WriteBytes(drive_ / "code_bin", code);
  WriteBytes(drive_ / "BOOT", Program(ExampleExtensionBoot(code.size())));
  const fs::path extensions = root_ / "extensions";
  fs::create_directory(extensions);
  fs::copy_file(EXAMPLE_EXTENSION_PATH, extensions / "example.so");
  fs::copy_file(fs::path(PROBE_EXTENSION_DIR) / "probe_a.so", extensions / "probe.so");
  // Held open by the test, the probe's report outlives the machine's hold on it.
  void* probe = dlopen(fs::canonical(extensions / "probe.so").c_str(), RTLD_NOW);
  const ProbeReport* report = ProbeReportOf(probe);
  ASSERT_NE(report, nullptr);
  prepare_ = [&](CQlMachine& ql) { ql.Extensions().SetFolder(extensions); };

  EXPECT_TRUE(Boot(rom, false));
  EXPECT_EQ(report->allocated, 1);
  EXPECT_EQ(report->started, 1);
  EXPECT_EQ(report->stopped, 1);
  EXPECT_EQ(report->deallocated, 1) << "the machine gone, its extensions are released";
  dlclose(probe);
  EXPECT_EQ(ReadText(drive_ / "result"), kExampleExtensionResult);
  FlushLog(true);
  EXPECT_THAT(ReadText(LogFilePath()), HasSubstr("Found extension " + (extensions / "example.so").string()));
}

INSTANTIATE_TEST_SUITE_P(Roms, ExtensionRomTest,
                         ::testing::Values(RomCase{"Js", "js.rom"}, RomCase{"Minerva198a1", "minerva198a1.rom"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvel::test

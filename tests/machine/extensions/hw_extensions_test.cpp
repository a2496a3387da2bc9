// The hardware extension loader: which libraries of the extensions folder are bound and what
// the log says about the others, that nothing outside the folder is ever loaded, the services
// the libraries call, and the register accesses they answer. The libraries are probe builds
// (programs/probe_extension.c) and the example extension, copied into a folder per test.
#include "machine/extensions/hw_extensions.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/file_contents.h"
#include "machine/extensions/probe_report.h"
#include "support/log.h"

namespace tarvel::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

std::string Replaced(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

class HwExtensionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarvel-extensions-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    SetLogDirectory(root_);
  }
  void TearDown() override {
    for (void* handle : handles_) dlclose(handle);
    CloseLog();
    SetLogDirectory({});
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // A copy of a probe form ("a", "overlap", ...), of the example ("example") or, for "", a
  // file that is no library, in `folder` under `name`.
  static fs::path Put(const fs::path& folder, const std::string& name, const std::string& form) {
    const fs::path target = folder / name;
    fs::create_directories(target.parent_path());
    if (form.empty()) {
      std::ofstream(target) << "not a library\n";
    } else if (form == "example") {
      fs::copy_file(EXAMPLE_EXTENSION_PATH, target);
    } else {
      fs::copy_file(fs::path(PROBE_EXTENSION_DIR) / ("probe_" + form + ".so"), target);
    }
    return target;
  }

  // Everything logged so far.
  static std::string Log() {
    FlushLog(true);
    return ReadText(LogFilePath());
  }

  // The report of a probe this process has loaded; null when it never loaded the file. The
  // test keeps the library mapped, so the report outlives the loader's hold on it.
  const ProbeReport* Report(const fs::path& path) {
    std::error_code error;
    const fs::path real = fs::canonical(path, error);
    if (error) return nullptr;
    void* handle = dlopen(real.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return nullptr;
    handles_.push_back(handle);
    return ProbeReportOf(handle);
  }

  static std::vector<std::string> LoadedNames(const CHardwareExtensions& extensions) {
    std::vector<std::string> names;
    for (const auto& claim : extensions.Loaded()) names.push_back(claim.path.filename().string());
    return names;
  }

  fs::path root_;
  std::vector<void*> handles_;
};

// Each folder is loaded by a loader of its own; the log of each load is checked on its own.
TEST_F(HwExtensionsTest, TheFolderIsLoadedAndEveryRefusalIsLogged) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // file name, form
    std::vector<std::string> logged;                         // {dir}: the folder
    std::vector<std::string> notLogged;
    std::vector<std::string> loaded;  // newest first
    int lastDeallocated;              // HW_Deallocate calls of the last file; -1: not asked
  };
  const std::string rangeRefused =
      "Error 80004005: Error: SetAddressRange not called by HW_Allocate, or invalid HW address range";
  const std::vector<Case> cases = {
      {"two beside each other",
       {{"a.so", "example"}, {"b.so", "a"}},
       {"Looking for extensions in directory {dir}\r\n", "Found extension {dir}/a.so\r\n",
        "Found extension {dir}/b.so\r\n"},
       {"Error"},
       {"b.so", "a.so"},
       0},
      {"overlapping claims",
       {{"a.so", "a"}, {"b.so", "overlap"}},
       {"Found extension {dir}/b.so\r\nSetAddressRange 18098-180A7 refused: it overlaps 18090-1809F of {dir}/a.so\r\n" +
        rangeRefused + "\r\n"},
       {},
       {"a.so"},
       0},
      {"a required entry point missing",
       {{"a.so", "no_readreg"}},
       {"Found extension {dir}/a.so\r\nMissing HW_ReadReg function\r\n"},
       {"Missing HW_Allocate", "Missing HW_WriteReg"},
       {},
       -1},
      {"HW_Allocate fails after claiming",
       {{"a.so", "allocate_fails"}},
       {"Error 80004005: HW_Allocate returned failure\r\n"},
       {},
       {},
       1},
      {"HW_Allocate succeeds without a claim", {{"a.so", "no_claim"}}, {rangeRefused}, {}, {}, 0},
      {"not a library", {{"a.so", ""}}, {"LoadLibrary error "}, {"Found extension"}, {}, -1},
      {"hidden names, other names, directories",
       {{".hidden.so", "a"}, {"a.so.old", "a"}, {"notes.txt", "a"}, {"d.so/inner.so", "a"}, {"z.so", "example"}},
       {"Found extension {dir}/z.so\r\n"},
       {"hidden", "a.so.old", "notes", "inner", "d.so"},
       {"z.so"},
       -1},
      {"no folder", {}, {"Looking for extensions in directory {dir}\r\n"}, {"Found", "Error"}, {}, -1},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = root_ / ("extensions" + std::to_string(++number));
    fs::path last;
    for (const auto& [name, form] : c.files) last = Put(folder, name, form);
    const size_t mark = Log().size();
    CHardwareExtensions extensions;
    extensions.SetFolder(folder);
    extensions.LoadExtensions();
    const std::string log = Log().substr(mark);
    for (const std::string& text : c.logged) EXPECT_THAT(log, HasSubstr(Replaced(text, "{dir}", folder.string())));
    for (const std::string& text : c.notLogged) EXPECT_THAT(log, Not(HasSubstr(text)));
    EXPECT_EQ(LoadedNames(extensions), c.loaded);
    if (c.lastDeallocated >= 0) {
      const ProbeReport* report = Report(last);
      ASSERT_NE(report, nullptr);
      EXPECT_EQ(report->deallocated, c.lastDeallocated) << "a range claimed by a refused extension is given back";
    }
  }
}

// Libraries come from the folder alone: a link that leads out of it is refused and its target
// never loaded by the process, a second name of a library loads it once, and a folder given
// as a relative path loads nothing even where the current folder holds one of that name.
TEST_F(HwExtensionsTest, NothingOutsideTheFolderIsEverLoaded) {
  const fs::path folder = root_ / "extensions";
  const fs::path outside = Put(root_ / "elsewhere", "outside.so", "a");
  Put(folder, "inner.so", "a");
  fs::create_symlink(outside, folder / "link.so");
  fs::create_symlink("inner.so", folder / "alias.so");
  fs::create_symlink("../elsewhere/outside.so", folder / "up.so");

  CHardwareExtensions extensions;
  extensions.SetFolder(folder);
  extensions.LoadExtensions();
  const std::string log = Log();
  const std::string dir = folder.string();
  EXPECT_THAT(log, HasSubstr("Found extension " + dir + "/alias.so\r\n"));
  EXPECT_THAT(log, HasSubstr("Extension " + dir + "/inner.so is a second name of one already loaded: not loaded"));
  EXPECT_THAT(log, HasSubstr("Extension " + dir + "/link.so leads outside the extensions directory: not loaded"));
  EXPECT_THAT(log, HasSubstr("Extension " + dir + "/up.so leads outside the extensions directory: not loaded"));
  EXPECT_THAT(LoadedNames(extensions), ElementsAre("alias.so"));
  EXPECT_EQ(Report(outside), nullptr) << "the library outside the folder was loaded";

  const fs::path previous = fs::current_path();
  fs::current_path(root_);
  const fs::path relativeTarget = Put(root_ / "relative", "r.so", "a");
  CHardwareExtensions relative;
  relative.SetFolder("relative");
  relative.LoadExtensions();
  fs::current_path(previous);
  EXPECT_THAT(Log(), HasSubstr("The extensions directory is not an absolute path: no extensions loaded"));
  EXPECT_TRUE(relative.Loaded().empty());
  EXPECT_EQ(Report(relativeTarget), nullptr);
}

TEST_F(HwExtensionsTest, RegistersServicesAndTheSessionCalls) {
  const fs::path folder = root_ / "extensions";
  const fs::path library = Put(folder, "probe.so", "a");
  std::vector<int> interrupts;
  std::vector<std::pair<int32_t, uint32_t>> breakpoints;
  CHardwareExtensions extensions;
  extensions.SetHooks({[&](int level) { interrupts.push_back(level); },
                       [&](int32_t number, uint32_t address) {
                         breakpoints.emplace_back(number, address);
                         return 0x1201;
                       }});
  extensions.SetFolder(folder);
  extensions.LoadExtensions();
  const ProbeReport* report = Report(library);
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->allocated, 1);
  EXPECT_EQ(report->directoryFits, 1);
  EXPECT_EQ(std::string(report->directory), folder.string());
  EXPECT_EQ(report->directoryTight, 0) << "no room for the terminating zero";
  EXPECT_EQ(report->reserved, 0);

  // Reads: answered, unanswered within the range, and outside it.
  struct Read {
    uint32_t address;
    bool handled;
    uint8_t value;
  };
  for (const Read& read : {Read{0x18090, true, 0xA5}, Read{0x18092, false, 0}, Read{0x1808F, false, 0},
                           Read{0x180A0, false, 0}, Read{0x1018090, true, 0xA5}}) {
    uint8_t value = 0x77;
    EXPECT_EQ(extensions.ExtensionRead(read.address, value), read.handled) << std::hex << read.address;
    if (read.handled) {
      EXPECT_EQ(value, read.value) << std::hex << read.address;
    }
  }
  // Interrupt requests: levels 1 to 7 reach the machine, others are dropped.
  for (uint8_t level : {5, 0, 8, 7, 255}) EXPECT_TRUE(extensions.ExtensionWrite(0x18091, level));
  EXPECT_THAT(interrupts, ElementsAre(5, 7));
  EXPECT_FALSE(extensions.ExtensionWrite(0x18092, 1));
  // A claim outside HW_Allocate is refused.
  EXPECT_TRUE(extensions.ExtensionWrite(0x18093, 1));
  uint8_t lateClaim = 0xFF;
  EXPECT_TRUE(extensions.ExtensionRead(0x18093, lateClaim));
  EXPECT_EQ(lateClaim, 0);
  EXPECT_EQ(extensions.Loaded().at(0).start, 0x18090u);
  // A breakpoint through the debugger: the low byte of its answer.
  EXPECT_TRUE(extensions.ExtensionWrite(0x18094, 3));
  EXPECT_THAT(breakpoints, ElementsAre(std::make_pair(3, 0x28000u)));
  EXPECT_EQ(report->breakpoint, 1);

  extensions.StartExtensions();
  extensions.StopExtensions();
  extensions.StartExtensions();
  EXPECT_EQ(report->started, 2) << "called with 0";
  EXPECT_EQ(report->stopped, 1);
  extensions.UnloadExtensions();
  EXPECT_EQ(report->deallocated, 1);
  uint8_t value = 0;
  EXPECT_FALSE(extensions.ExtensionRead(0x18090, value));
}

}  // namespace
}  // namespace tarvel::test

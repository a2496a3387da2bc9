// Configuration files on disk: default.tcf, real files, paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/shared_material.h"
#include "config/config.h"
#include "config/config_paths.h"
#include "config_test_support.h"
#include "support/errors.h"

namespace tarvel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A uniquely named folder under the system temporary folder, removed with everything in it on
// destruction; removal errors are swallowed through the error_code overload.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvel-config-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  const std::filesystem::path& Path() const { return path_; }
  // The file is written through a temporary stream that is closed at the end of the statement, so
  // it is complete before the next line reads it.
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(path_ / name, std::ios::binary) << text;
  }

 private:
  std::filesystem::path path_;
};

// Changes the process-wide working folder for its lifetime and restores the old one on
// destruction, so LoadDefaultConfig looks for default.tcf in the temporary folder.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::filesystem::path& folder) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~CurrentFolder() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

TEST(DefaultConfigTest, ReadsDefaultTcfSilentlyFromTheCurrentFolder) {
  test::RecordingMessageHost messages;
  test::ScopedMessageHost scoped(messages);
  TempFolder folder;
  CConfig config;
  {
    CurrentFolder inside(folder.Path());
    // Set away from the default so the first load can be seen putting it back to 128.
    config.Ram = 16256;
    config.LoadDefaultConfig();  // no file: the defaults, including automatic start
    EXPECT_EQ(config.Ram, 128u);
    EXPECT_TRUE(config.AutoStartSession);

    // "maybe" is not a valid switch, so reading stops at the Sound line and the TCP line after it
    // is never applied.
    folder.Write("default.tcf", "Ram=640K\r\nSound=maybe\r\nTCP=On");
    config.LoadDefaultConfig();
  }
  EXPECT_EQ(config.Ram, 640u);
  EXPECT_FALSE(config.TCP);  // reading stopped at the bad switch...
  EXPECT_THAT(messages.boxes, IsEmpty());  // ...without a word
  // A load that finds default.tcf leaves automatic start off, unlike the load above, which found
  // no file.
  EXPECT_FALSE(config.AutoStartSession);
}

TEST(ConfigFileTest, LoadsAFileAndReportsWhatCannotBeOpened) {
  test::RecordingMessageHost messages;
  test::ScopedMessageHost scoped(messages);
  TempFolder folder;
  // A file with a large body, longer than one read buffer, and no final line end.
  std::string text(5000, '\n');
  // 5000 line ends come before the real lines, and the last line has no line end, so the reader
  // must carry lines across buffer refills and accept end of input as a line end.
  text += "FloppyName=DSK\r\nRam=1M";
  folder.Write("big.tcf", text);
  CConfig config;
  EXPECT_EQ(config.LoadConfigFile((folder.Path() / "big.tcf").string()), 0);
  EXPECT_EQ(config.FloppyName, "DSK");
  // 1M is 1024 KB, which normalizing raises to the next supported size, 1920.
  EXPECT_EQ(config.Ram, 1920u);
  EXPECT_EQ(config.LoadConfigFile((folder.Path() / "missing.tcf").string()), kHostFileNotFound);
  // A folder given as a file gets its own code, distinct from the missing-file code.
  EXPECT_EQ(config.LoadConfigFile(folder.Path().string()), kErrIsDirectory);
  // Neither failure raises a box; the caller only gets the return code.
  EXPECT_THAT(messages.boxes, IsEmpty());
}

// A ROM image is as good a piece of binary garbage as any: no crash, a valid record, and at
// most the one message.
TEST(ConfigFileTest, ARomImageReadAsAConfiguration) {
  const auto rom = test::SharedPath("roms/js.rom");
  TARVEL_REQUIRE_MATERIAL(rom);
  test::RecordingMessageHost messages;
  test::ScopedMessageHost scoped(messages);
  CConfig config;
  // Binary content still counts as a successful load; problems inside it raise one box at most.
  EXPECT_EQ(config.LoadConfigFile(rom.string()), 0);
  EXPECT_LE(messages.boxes.size(), 1u);
  CConfig copy;
  // Writing the record read from garbage and reading it back must give the same text, so whatever
  // was read can be expressed in the file format.
  test::ReadFromString(copy, test::WriteToString(config));
  EXPECT_EQ(test::WriteToString(copy), test::WriteToString(config));
}

TEST(ConfigFileTest, EveryLoadEndsWithTheAfterLoadSteps) {
  test::FakeConfigHost host;
  TempFolder folder;
  folder.Write("a.tcf", "Ram=640K");
  CConfig config;
  config.SetHost(&host);
  {
    CurrentFolder inside(folder.Path());
    config.LoadDefaultConfig();  // no default.tcf: still a load of the defaults
  }
  // loads counts ConfigLoaded calls; loading the defaults when no file is found still makes one.
  EXPECT_EQ(host.loads, 1);
  EXPECT_EQ(config.LoadConfigFile((folder.Path() / "a.tcf").string()), 0);
  EXPECT_EQ(host.loads, 2);
  EXPECT_EQ(config.LoadConfigFile((folder.Path() / "b.tcf").string()), kHostFileNotFound);
  // A file that cannot be opened never reaches ConfigLoaded, so the count stays at 2.
  EXPECT_EQ(host.loads, 2);
}

// Writing a file reads back to the same record; a link is written through (it stays a link to
// the new content); a path that cannot take the file leaves what is there and keeps Modified.
TEST(ConfigFileTest, WritingAFileReplacesItWholeOrNotAtAll) {
  TempFolder folder;
  CConfig config;
  config.Ram = 640;
  config.Modified = true;
  const std::filesystem::path real = folder.Path() / "real.tcf";
  const std::filesystem::path link = folder.Path() / "link.tcf";
  folder.Write("real.tcf", "Machine=OPD");
  std::filesystem::create_symlink(real, link);
  // Writing through the link must change real.tcf while the link itself stays a symbolic link.
  ASSERT_EQ(config.WriteConfigFile(link.string()), 0);
  EXPECT_FALSE(config.Modified);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  CConfig read;
  ASSERT_EQ(read.LoadConfigFile(real.string()), 0);
  EXPECT_EQ(read.Ram, 640u);
  // The Machine=OPD line is gone, so the write replaced the whole file instead of merging into it.
  EXPECT_FALSE(read.Machine);

  config.Modified = true;
  std::filesystem::create_directory(folder.Path() / "folder.tcf");
  // A folder in the file's place and a file in a missing folder both return a nonzero code.
  EXPECT_NE(config.WriteConfigFile((folder.Path() / "folder.tcf").string()), 0);
  EXPECT_NE(config.WriteConfigFile((folder.Path() / "missing" / "x.tcf").string()), 0);
  EXPECT_TRUE(config.Modified) << "nothing was written";
  EXPECT_TRUE(std::filesystem::is_directory(folder.Path() / "folder.tcf"));
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    (void)entry;
    ++entries;
  }
  // The three expected entries are real.tcf, link.tcf and folder.tcf; any other entry would be
  // left over from the two failed writes.
  EXPECT_EQ(entries, 3u) << "no temporary file is left behind";
}

TEST(ConfigPathTest, BothSeparatorsAreAccepted) {
  // Each backslash becomes a slash wherever it appears, including in a path that already mixes
  // both.
  EXPECT_EQ(ConfigPathToHost("QL ROMs\\QL_ROM_JS"), "QL ROMs/QL_ROM_JS");
  EXPECT_EQ(ConfigPathToHost("/roms/a\\b/c"), "/roms/a/b/c");
}

TEST(ConfigPathTest, RelativeOnlyInsideTheFolder) {
  struct Case {
    const char* path;
    const char* folder;
    const char* expected;
  };
  // Only a path strictly inside the folder loses the prefix. A trailing slash on the folder
  // changes nothing, the folder itself stays absolute, backslashes are converted first, and an
  // empty folder leaves the path as given.
  const Case cases[] = {
      {"/opt/tarvel/QL ROMs/js.rom", "/opt/tarvel", "QL ROMs/js.rom"},
      {"/opt/tarvel/QL ROMs/js.rom", "/opt/tarvel/", "QL ROMs/js.rom"},
      {"/opt/tarvel2/x", "/opt/tarvel", "/opt/tarvel2/x"},  // a neighbour, not inside
      {"/opt/tarvel", "/opt/tarvel", "/opt/tarvel"},
      {"/opt/tarvel/", "/opt/tarvel", "/opt/tarvel/"},
      {"/opt/Tarvel/x", "/opt/tarvel", "/opt/Tarvel/x"},   // host names are case-sensitive
      {"\\opt\\tarvel\\roms\\x", "/opt/tarvel", "roms/x"},
      {"/x/y", "/", "x/y"},
      {"/x/y", "", "/x/y"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakeRelativeToFolder(c.path, c.folder), c.expected) << c.path << " in " << c.folder;
  }
}

TEST(ConfigPathTest, RelativePathsResolveAgainstTheFolders) {
  TempFolder first;
  TempFolder second;
  std::filesystem::create_directories(second.Path() / "QL ROMs");
  second.Write("QL ROMs/js.rom", "rom");
  const std::vector<std::string> folders = {first.Path().string(), second.Path().string()};
  // js.rom exists only under the second folder, so the search goes past the first.
  EXPECT_EQ(ResolveConfigPath("QL ROMs\\js.rom", folders), (second.Path() / "QL ROMs/js.rom").string());
  // When no folder holds the file, the result is built on the first folder.
  EXPECT_EQ(ResolveConfigPath("QL ROMs\\none.rom", folders), (first.Path() / "QL ROMs/none.rom").string());
  // An absolute path is not searched for; only its separators are converted.
  EXPECT_EQ(ResolveConfigPath("/abs\\x.rom", folders), "/abs/x.rom");
  // With no folders, a relative path comes back unchanged.
  EXPECT_EQ(ResolveConfigPath("rel/x", {}), "rel/x");
}

}  // namespace
}  // namespace tarvel

// The update package: version texts, signature checks, refusals that leave the installation
// untouched, and an installation interrupted at every step.
#include "updater/update_package.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "update_test_support.h"

namespace tarvel::test {
namespace {

namespace fs = std::filesystem;
using update::Result;

struct VersionCase {
  const char* text;
  bool valid;
  bool newerThanRunning;  // than 4.0.3
};

TEST(UpdateVersion, ParsesAndComparesWithTheRunningVersion) {
  // Two-part versions and surrounding whitespace are accepted; four parts, a sign, an empty part,
  // letters and an eleven-digit part are refused, and "4.0.10" is newer than 4.0.3 because parts
  // compare as numbers.
  const VersionCase cases[] = {
      {"4.0.3\r\n", true, false},  {"4.0.4", true, true},    {"4.1", true, true},
      {"3.9.9", true, false},      {"5.0.0", true, true},    {" \t4.0.10\n", true, true},
      {"4.0.2", true, false},      {"403", false, false},    {"", false, false},
      {"4.x.1", false, false},     {"4.0.3.1", false, false}, {"-4.0.5", false, false},
      {"4..3", false, false},      {"99999999999.0.0", false, false},
  };
  const update::Version running{4, 0, 3};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    update::Version version;
    ASSERT_EQ(update::ParseVersion(c.text, version), c.valid);
    // IsNewer is only checked for texts that parse.
    if (c.valid) {
      EXPECT_EQ(update::IsNewer(version, running), c.newerThanRunning);
    }
  }
}

// Exactly 64 hex digits are needed: 63 digits and 62 digits followed by "zz" are both refused.
TEST(UpdateVersion, PublicKeyNeedsExactly64HexDigits) {
  update::PublicKey key;
  EXPECT_TRUE(update::ParsePublicKey(TARVEL_TEST_UPDATE_PUBLIC_KEY, key));
  EXPECT_EQ(key, TestKey().Public());
  EXPECT_FALSE(update::ParsePublicKey("", key));
  EXPECT_FALSE(update::ParsePublicKey(std::string(63, 'a'), key));
  EXPECT_FALSE(update::ParsePublicKey(std::string(62, 'a') + "zz", key));
}

class UpdateInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named by process id so concurrent test processes use separate folders; leftovers of an
    // earlier run with the same id are removed first.
    root_ = fs::temp_directory_path() / ("tarvel-update-test-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    install_ = root_ / "tarvel";
    package_ = root_ / "package.zip";
    WriteTree(install_, oldTree_);
  }
  void TearDown() override { fs::remove_all(root_); }

  void WriteSignedPackage(const Tree& tree) {
    const std::vector<uint8_t> archive = ZipTree(tree);
    WritePackage(package_, archive, key_.Sign(archive));
  }
  // The observer is called with a step name at each step of the installation; the kill test below
  // counts these calls.
  Result Install(std::string& message, update::StepObserver observer = {}) {
    update::InstallOptions options;
    options.key = key_.Public();
    options.observer = std::move(observer);
    return update::InstallPackage(package_.string(), install_.string(), options, message);
  }
  // Only the installation folder and the package are left in the parent folder.
  void ExpectNoStagingLeft() {
    // Names starting with "package.zip" cover the package and its .sig file; any other name is
    // staging left behind.
    for (const auto& entry : fs::directory_iterator(root_)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "tarvel" || name.rfind("package.zip", 0) == 0) << name;
    }
  }

  TestKey key_;
  fs::path root_, install_, package_;
  Tree oldTree_ = InstallationTree("4.0.3");
  Tree newTree_ = InstallationTree("4.0.4");
};

TEST_F(UpdateInstall, ReplacesTheWholeTreeAndKeepsTheProgramRunnable) {
  Tree tree = newTree_;
  // A new plugin in a subfolder, plus a folder only the old tree has, show the whole tree is
  // replaced, not merged.
  tree["lib/plugins/new.so"] = "plugin";
  WriteSignedPackage(tree);
  fs::create_directories(install_ / "old-only");
  std::ofstream(install_ / "old-only" / "file") << "gone after the update";
  std::string message;
  ASSERT_EQ(Install(message), Result::Ok) << message;
  EXPECT_EQ(ReadTree(install_), tree);
  // ZipTree gives the program mode 0755, and the owner's execute bit must survive unpacking.
  EXPECT_TRUE((fs::status(install_ / update::kProgramName).permissions() & fs::perms::owner_exec) != fs::perms::none);
  ExpectNoStagingLeft();
}

TEST_F(UpdateInstall, ASecondUpdateAtTheSameTimeIsRefused) {
  WriteSignedPackage(newTree_);
  // An exclusive flock on the parent folder makes Install fail with StagingFailed; once the
  // descriptor is closed the lock is released and Install succeeds.
  const int parent = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(parent, 0);
  ASSERT_EQ(::flock(parent, LOCK_EX), 0);  // as a running updater holds it
  std::string message;
  EXPECT_EQ(Install(message), Result::StagingFailed);
  EXPECT_NE(message.find("Another update"), std::string::npos) << message;
  EXPECT_EQ(ReadTree(install_), oldTree_);
  ::close(parent);
  EXPECT_EQ(Install(message), Result::Ok) << message;
}

struct RefusalCase {
  const char* name;
  Result expected;
};

TEST_F(UpdateInstall, RefusesWhatItMustNotInstallAndLeavesTheOldTree) {
  const RefusalCase cases[] = {
      {"tampered", Result::BadSignature},    {"wrong key", Result::BadSignature},
      {"truncated", Result::BadSignature},   {"no signature", Result::PackageMissing},
      {"bad signature size", Result::BadSignature}, {"same version", Result::NotNewer},
      {"older version", Result::NotNewer},   {"escaping name", Result::BadArchive},
      {"symbolic link", Result::BadArchive}, {"no program", Result::NotAnInstallation},
      {"not a zip", Result::BadArchive},     {"target not an installation", Result::NotAnInstallation},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh old installation and a freshly signed package.
    fs::remove_all(root_);
    WriteTree(install_, oldTree_);
    const std::string name = c.name;
    std::vector<uint8_t> archive = ZipTree(newTree_);
    std::vector<uint8_t> signature = key_.Sign(archive);
    // Flips one bit in the middle after signing, so the signature no longer matches.
    if (name == "tampered") archive[archive.size() / 2] ^= 1;
    if (name == "wrong key") signature = TestKey(std::string(64, '7')).Sign(archive);
    // The last 20 bytes are dropped after signing, so this is refused as a bad signature rather
    // than a bad archive.
    if (name == "truncated") archive.erase(archive.end() - 20, archive.end());
    if (name == "bad signature size") signature.push_back(0);
    if (name == "same version" || name == "older version") {
      // Correctly signed, but the versions 4.0.3 and 4.0.1 are not newer than the installed 4.0.3.
      archive = ZipTree(InstallationTree(name == "same version" ? "4.0.3" : "4.0.1"));
      signature = key_.Sign(archive);
    }
    if (name == "escaping name") {
      Tree tree = newTree_;
      // Extracted as named, this member would land in root_, which the check below rules out.
      tree["../outside"] = "x";
      archive = ZipTree(tree);
      signature = key_.Sign(archive);
    }
    if (name == "symbolic link") {
      Tree tree = newTree_;
      tree["link"] = "/etc/passwd";
      // 0120777 is the Unix mode of a symbolic link with all permissions, and the member's
      // contents are the link target.
      archive = ZipTree(tree, {{"link", 0120777u}});
      signature = key_.Sign(archive);
    }
    if (name == "no program") {
      Tree tree = newTree_;
      tree.erase(update::kProgramName);
      archive = ZipTree(tree);
      signature = key_.Sign(archive);
    }
    if (name == "not a zip") {
      // A thousand 'x' bytes with a valid signature, so only the archive format is wrong.
      archive.assign(1000, 'x');
      signature = key_.Sign(archive);
    }
    // The target folder lacks its marker, so it is refused as not an installation.
    if (name == "target not an installation") fs::remove(install_ / update::kInstallationMarker);
    WritePackage(package_, archive, signature);
    // Without the .sig file the result is PackageMissing.
    if (name == "no signature") fs::remove(package_.string() + ".sig");

    std::string message;
    EXPECT_EQ(Install(message), c.expected) << message;
    EXPECT_FALSE(message.empty());
    Tree expected = oldTree_;
    if (name == "target not an installation") expected.erase(update::kInstallationMarker);
    EXPECT_EQ(ReadTree(install_), expected);
    EXPECT_FALSE(fs::exists(root_ / "outside"));
    ExpectNoStagingLeft();
  }
}

// The installation is stopped by SIGKILL at its n-th step, for every n until it runs through.
// Whatever the moment, the folder holds the whole old tree or the whole new one, and the next
// installation clears what was left behind.
TEST_F(UpdateInstall, KilledAtAnyStepLeavesAWholeInstallation) {
  Tree tree = newTree_;
  // Five extra files of 0 to 4000 bytes give the installation more steps to stop at.
  for (int i = 0; i < 5; ++i) tree["data/file" + std::to_string(i)] = std::string(1000 * i, 'd');
  int sawOld = 0, sawNew = 0;
  // stopAt grows by one each round until a child runs through without reaching it.
  for (int stopAt = 1;; ++stopAt) {
    SCOPED_TRACE(stopAt);
    fs::remove_all(root_);
    WriteTree(install_, oldTree_);
    WriteSignedPackage(tree);
    // The child installs and is killed; the parent inspects the folder it left.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int steps = 0;
      std::string message;
      // Counts observer calls and sends SIGKILL to itself at the stopAt-th step.
      Install(message, [&](const char*) {
        if (++steps == stopAt) ::raise(SIGKILL);
      });
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const Tree now = ReadTree(install_);
    if (now == oldTree_) ++sawOld;
    else if (now == tree) ++sawNew;
    else ADD_FAILURE() << "a half-installed tree";
    // A normal exit means stopAt was beyond the last step.
    if (WIFEXITED(status)) break;  // ran through without being stopped
    ASSERT_TRUE(WIFSIGNALED(status));
    // Keeps the loop from running forever if the child is never stopped.
    ASSERT_LT(stopAt, 100);
    // The next run starts from what was left and finishes the job (or reports the tree current).
    std::string message;
    // A kill after the exchange leaves the new tree, which the rerun reports as NotNewer; any
    // earlier kill must be finished with Ok.
    const Result again = Install(message);
    EXPECT_TRUE(again == Result::Ok || (again == Result::NotNewer && now == tree)) << message;
    EXPECT_EQ(ReadTree(install_), tree);
    ExpectNoStagingLeft();
  }
  EXPECT_GT(sawOld, 3);  // stopped before the exchange: verified, staging, each member, unpacked
  EXPECT_GE(sawNew, 2);  // stopped after it: exchanged, removed
}

}  // namespace
}  // namespace tarvel::test

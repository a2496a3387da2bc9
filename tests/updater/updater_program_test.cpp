// tarvel-updater as the emulator starts it: a build that trusts the test key installs a signed
// package, deletes it and starts the new program with "/update"; anything else leaves the old
// installation and starts nothing. The package script's output is what the updater accepts.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/file_contents.h"
#include "update_test_support.h"

namespace tarvel::test {
namespace {

namespace fs = std::filesystem;

fs::path BuiltProgram(const char* name) {
  const char* build = std::getenv("TARVEL_BUILD_DIR");
  return fs::path(build ? build : TARVEL_BINARY_DIR) / "tests" / name;
}

class UpdaterProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarvel-updater-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    install_ = root_ / "tarvel";
    package_ = root_ / "download" / "tarvel-update.zip";
    record_ = root_ / "started.txt";
    fs::create_directories(package_.parent_path());
    WriteTree(install_, InstallationTree("4.0.3"));
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(root_);
  }

  // A new installation whose program is the start recorder.
  Tree NewTree() const {
    Tree tree = InstallationTree("4.0.4");
    const std::vector<uint8_t> recorder = ReadBytes(BuiltProgram("tarvel-start-recorder"));
    tree[update::kProgramName] = std::string(recorder.begin(), recorder.end());
    return tree;
  }

  int Run(const std::vector<std::string>& arguments) {
    std::string command = "TARVEL_TEST_START_RECORD='" + record_.string() + "' '" +
                          BuiltProgram("tarvel-updater-testkey").string() + "'";
    for (const auto& argument : arguments) command += " '" + argument + "'";
    command += " >'" + (root_ / "out.txt").string() + "' 2>'" + (root_ / "err.txt").string() + "'";
    const int status = std::system(command.c_str());
    out_ = ReadText(root_ / "out.txt");
    err_ = ReadText(root_ / "err.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The recorder runs on its own after the updater ended; a few seconds are plenty.
  std::string StartRecord() const {
    for (int i = 0; i < 200 && !fs::exists(record_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return fs::exists(record_) ? ReadText(record_) : std::string();
  }

  TestKey key_;
  fs::path root_, install_, package_, record_;
  std::string out_, err_;
};

TEST_F(UpdaterProgram, InstallsASignedPackageAndStartsTheNewProgramWithUpdate) {
  const Tree tree = NewTree();
  const std::vector<uint8_t> archive = ZipTree(tree);
  WritePackage(package_, archive, key_.Sign(archive));
  ASSERT_EQ(Run({package_.string(), install_.string()}), 0) << out_ << err_;
  EXPECT_NE(out_.find("Installing MSI: " + package_.string() + " to " + install_.string()), std::string::npos);
  EXPECT_NE(out_.find("MSI installation completed successfully."), std::string::npos);
  EXPECT_NE(out_.find("Started program: " + (install_ / "tarvel").string()), std::string::npos) << out_ << err_;
  EXPECT_EQ(StartRecord(), "/update\n");
  EXPECT_EQ(ReadTree(install_), tree);
  EXPECT_FALSE(fs::exists(package_));
  EXPECT_FALSE(fs::exists(package_.string() + ".sig"));
}

TEST_F(UpdaterProgram, RefusesAPackageSignedWithAnotherKey) {
  const std::vector<uint8_t> archive = ZipTree(NewTree());
  WritePackage(package_, archive, TestKey(std::string(64, '5')).Sign(archive));
  EXPECT_NE(Run({package_.string(), install_.string()}), 0);
  EXPECT_NE(err_.find("The update package's signature does not verify"), std::string::npos) << err_;
  EXPECT_NE(err_.find("MSI installation failed. Error "), std::string::npos) << err_;
  EXPECT_EQ(ReadTree(install_), InstallationTree("4.0.3"));
  EXPECT_FALSE(fs::exists(record_));
  EXPECT_FALSE(fs::exists(package_));
}

TEST_F(UpdaterProgram, UsageAndMissingPackage) {
  EXPECT_EQ(Run({"one"}), 1);
  EXPECT_EQ(err_, "Usage: " + BuiltProgram("tarvel-updater-testkey").string() +
                      " <path_to_msi_file> <install_directory>\n");
  EXPECT_EQ(Run({"a", "b", "c"}), 1);
  EXPECT_EQ(Run({package_.parent_path().string(), install_.string()}), 1);
  EXPECT_EQ(err_, "Error: MSI file not found: " + package_.parent_path().string() + "\n");
  EXPECT_TRUE(fs::exists(package_.parent_path()));
  EXPECT_EQ(out_, "");
}

// The script signs with a PEM key file of the caller's; the updater that trusts its public half
// installs the package.
TEST_F(UpdaterProgram, ThePackageScriptMakesPackagesTheUpdaterInstalls) {
  if (std::system("command -v openssl >/dev/null && command -v python3 >/dev/null") != 0) {
    GTEST_SKIP() << "openssl or python3 missing";
  }
  // The test key as PKCS#8: the fixed Ed25519 prefix followed by the 32-byte seed.
  const std::vector<uint8_t> der = FromHex(std::string("302e020100300506032b657004220420") + kTestKeySeed);
  WriteBytes(root_ / "key.der", der);
  ASSERT_EQ(std::system(("openssl pkey -inform DER -in '" + (root_ / "key.der").string() + "' -out '" +
                         (root_ / "key.pem").string() + "'").c_str()), 0);
  Tree tree = NewTree();
  tree.erase(update::kInstallationMarker);  // the script writes it
  WriteTree(root_ / "tree", tree);
  fs::permissions(root_ / "tree" / "tarvel", fs::perms::owner_all, fs::perm_options::add);
  const std::string script = (fs::path(TARVEL_SOURCE_DIR) / "scripts" / "make-update-package").string();
  ASSERT_EQ(std::system(("'" + script + "' '" + (root_ / "tree").string() + "' 4.1 '" + (root_ / "key.pem").string() +
                         "' '" + package_.string() + "' >'" + (root_ / "script.txt").string() + "'").c_str()), 0);
  EXPECT_NE(ReadText(root_ / "script.txt").find(TARVEL_TEST_UPDATE_PUBLIC_KEY), std::string::npos);
  ASSERT_EQ(Run({package_.string(), install_.string()}), 0) << out_ << err_;
  tree[update::kInstallationMarker] = "4.1\n";
  EXPECT_EQ(ReadTree(install_), tree);
  EXPECT_EQ(StartRecord(), "/update\n");
}

}  // namespace
}  // namespace tarvel::test

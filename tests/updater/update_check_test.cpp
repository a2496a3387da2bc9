// Help > Check for Updates against an HTTPS server of the test's own on 127.0.0.1, whose
// self-signed certificate the client is told to trust: a newer version is offered, downloaded,
// verified and installed by the updater, which starts the new program with "/update"; the
// same or an older version is not offered; and a package or a server that misbehaves is refused
// with a message, nothing installed.
#include "app/update_check.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSslCertificate>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/qt_test_app.h"
#include "common/file_contents.h"
#include "common/shared_material.h"
#include "support/messages.h"
#include "update_test_support.h"

// Passed to posix_spawnp so the Python server inherits this process's environment as it is at
// spawn time.
extern char** environ;

namespace tarvel::test {
namespace {

namespace fs = std::filesystem;

// TARVEL_BUILD_DIR, when set, takes precedence over the compiled-in TARVEL_BINARY_DIR, and
// programs are looked up in its "tests" subfolder: BuiltTestProgram("tarvel-start-recorder") gives
// <build>/tests/tarvel-start-recorder.
fs::path BuiltTestProgram(const char* name) {
  const char* build = std::getenv("TARVEL_BUILD_DIR");
  return fs::path(build ? build : TARVEL_BINARY_DIR) / "tests" / name;
}

// The shell command succeeds only when both tools are found, so system returns 0 only then;
// openssl makes the certificate and python3 runs the server.
bool HaveTools() { return std::system("command -v openssl >/dev/null && command -v python3 >/dev/null") == 0; }

class UpdateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Under CI a missing tool fails the test instead of skipping it, so a machine without the
    // tools cannot pass unnoticed.
    if (!HaveTools()) {
      if (RunningUnderCi()) FAIL() << "openssl or python3 missing";
      GTEST_SKIP() << "openssl or python3 missing";
    }
    EnsureQtApplication();
    // mkdtemp overwrites the XXXXXX in place, which is why the pattern must be a writable array
    // and not a string literal.
    char pattern[] = "/tmp/tarvel-update-check-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    served_ = root_ / "served";
    install_ = root_ / "install" / "tarvel";
    fs::create_directories(served_ / "ql" / "win");
    // The installation: version 4.0.3 with the updater that trusts the test key.
    WriteTree(install_, InstallationTree("4.0.3"));
    // OldTree reads this copy back, so the expected unchanged installation includes the updater as
    // well as the InstallationTree files.
    fs::copy_file(BuiltTestProgram("tarvel-updater-testkey"), install_ / "tarvel-updater");
    ASSERT_EQ(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                           "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                           (root_ / "key.pem").string() + "' -out '" + (root_ / "cert.pem").string() +
                           "' 2>/dev/null").c_str()), 0);
    // Messages the code under test shows land in messages_; TearDown detaches it again before the
    // fixture is destroyed.
    SetMessageHost(&messages_);
    // Downloads go to a temporary folder of the test's own.
    fs::create_directories(root_ / "tmp");
    // A null QByteArray means TMPDIR was unset, which TearDown tells apart from an empty value so
    // it can unset it instead of setting it empty.
    savedTmpdir_ = qgetenv("TMPDIR");
    qputenv("TMPDIR", QByteArray::fromStdString((root_ / "tmp").string()));
    // If Qt's temporary path did not follow TMPDIR, downloads would go elsewhere and DownloadsLeft
    // would count the wrong folder.
    ASSERT_EQ(QDir::tempPath().toStdString(), (root_ / "tmp").string());
  }
  void TearDown() override {
    SetMessageHost(nullptr);
    StopServer();
    if (savedTmpdir_.isNull()) qunsetenv("TMPDIR");
    else qputenv("TMPDIR", savedTmpdir_);
    // On failure the whole folder, with certificate, served files and installation, is kept for
    // inspection.
    if (!HasFailure() && !root_.empty()) fs::remove_all(root_);
  }

  // The version file, package and signature are written before the server starts; with sign false
  // the package is signed by a key from another seed, so it cannot verify against key_; mode picks
  // the server's behaviour, as in the refusal cases below.
  void Serve(const std::string& version, const Tree& tree, bool sign = true, const std::string& mode = "normal") {
    // The version text ends in CRLF; the parser accepts surrounding whitespace, as the "4.0.3\r\n"
    // case in the package test shows.
    std::ofstream(served_ / "ql/win/last_version.txt") << version << "\r\n";
    const std::vector<uint8_t> archive = ZipTree(tree);
    WritePackage(served_ / "ql/win/tarvel.msi", archive,
                 sign ? key_.Sign(archive) : TestKey(std::string(64, '3')).Sign(archive));
    const fs::path portFile = root_ / "port";
    // Removed first so the wait below sees only the file the new server writes, not one left by a
    // server of an earlier loop round.
    fs::remove(portFile);
    const std::string script = (fs::path(TARVEL_SOURCE_DIR) / "tests/updater/programs/update_server.py").string();
    std::vector<std::string> arguments = {"python3", script, (root_ / "cert.pem").string(), (root_ / "key.pem").string(),
                                          served_.string(), portFile.string(), mode};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawnp(&server_, "python3", nullptr, nullptr, argv.data(), environ), 0);
    // Polls up to 200 times 50 ms, ten seconds, for the server to report its port.
    for (int i = 0; i < 200 && !fs::exists(portFile); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(portFile));
    port_ = ReadText(portFile);
  }
  void StopServer() {
    // server_ 0 means no server running; waitpid reaps the killed child, and resetting to 0 lets
    // loops and TearDown call this again without effect.
    if (server_ > 0) {
      ::kill(server_, SIGKILL);
      ::waitpid(server_, nullptr, 0);
      server_ = 0;
    }
  }

  // With trust false the self-signed certificate is not added, so the TLS connection to the test
  // server cannot be verified.
  UpdateClientOptions Options(bool trust = true) {
    UpdateClientOptions options;
    options.host = QString::fromStdString("127.0.0.1:" + port_);
    options.key = key_.Public();
    options.keyValid = true;
    // The stalling-server case expects "stopped answering", which this limit lets happen within
    // seconds.
    options.stallTimeoutMs = 1500;
    if (trust) options.extraCaCertificates = QSslCertificate::fromPath(QString::fromStdString((root_ / "cert.pem").string()));
    return options;
  }

  // Runs the check; the offer is accepted and recorded, the updater started for real.
  bool Check(UpdateClientOptions options) {
    UpdateCheckHooks hooks;
    hooks.offer = [this](const std::string& current, const std::string& offered, const QUrl& notes) {
      offers_.push_back(current + " -> " + offered + " " + notes.toString().toStdString());
      return true;
    };
    hooks.progress = [](int64_t, int64_t) { return true; };
    // arguments[0] is the downloaded package and arguments[1] the installation folder, as the
    // first test checks.
    hooks.start = [this](const QString& program, const QStringList& arguments) {
      started_ = arguments;
      // The updater's environment tells the stand-in emulator where to record its start.
      qputenv("TARVEL_TEST_START_RECORD", QByteArray::fromStdString((root_ / "started.txt").string()));
      // Delegates to the interactive start, so the updater really runs and installs.
      return InteractiveUpdateHooks(nullptr).start(program, arguments);
    };
    CUpdateCheck check(std::move(options), install_.string(), hooks);
    return check.Run();
  }

  std::string WaitForStart() {
    const fs::path record = root_ / "started.txt";
    // Waits up to 300 times 50 ms, fifteen seconds; the extra 50 ms lets the recorder finish
    // writing after the file appears, and an empty result means it never started.
    for (int i = 0; i < 300 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return fs::exists(record) ? ReadText(record) : std::string();
  }

  // Version 4.0.4 whose program is the start recorder, so starting the new program writes its
  // arguments to the record file.
  Tree NewTree() {
    Tree tree = InstallationTree("4.0.4");
    const std::vector<uint8_t> recorder = ReadBytes(BuiltTestProgram("tarvel-start-recorder"));
    tree[update::kProgramName] = std::string(recorder.begin(), recorder.end());
    return tree;
  }
  // The installation as SetUp left it, including the copied updater; tests compare with it to show
  // nothing was installed.
  Tree OldTree() {
    Tree tree = InstallationTree("4.0.3");
    const std::vector<uint8_t> updater = ReadBytes(install_ / "tarvel-updater");
    tree["tarvel-updater"] = std::string(updater.begin(), updater.end());
    return tree;
  }

  // The download folders in the test's temporary folder.
  int DownloadsLeft() const {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(root_ / "tmp")) {
      // rfind with position 0 is a starts-with test, and the bool adds 0 or 1 to the count.
      count += entry.path().filename().string().rfind(kUpdateDownloadPrefix, 0) == 0;
    }
    return count;
  }

  // Built from the test seed; its public half is given to the client and is the key the copied
  // updater trusts.
  TestKey key_;
  fs::path root_, served_, install_;
  pid_t server_ = 0;
  std::string port_;
  CRecordingMessageHost messages_{true};
  std::vector<std::string> offers_;
  QStringList started_;
  QByteArray savedTmpdir_;
};

TEST_F(UpdateCheckTest, ANewerVersionIsOfferedDownloadedVerifiedAndInstalled) {
  const Tree tree = NewTree();
  Serve("4.0.4", tree);
  // On failure the last shown message explains why Check returned false.
  ASSERT_TRUE(Check(Options())) << (messages_.Messages().empty() ? "" : messages_.Messages().back());
  ASSERT_EQ(offers_.size(), 1u);
  EXPECT_EQ(offers_[0], "4.0.3 -> 4.0.4 https://127.0.0.1:" + port_ + "/ql/VersionHistory.html");
  ASSERT_EQ(started_.size(), 2);
  EXPECT_EQ(started_[1].toStdString(), install_.string());
  // The recorder, started as the new program, recorded the single argument "/update".
  EXPECT_EQ(WaitForStart(), "/update\n");
  EXPECT_EQ(ReadTree(install_), tree);
  // The updater deleted the package; the next start with "/update" removes its folder.
  EXPECT_FALSE(fs::exists(started_[0].toStdString()));
  const fs::path downloads = fs::path(started_[0].toStdString()).parent_path();
  // Each download gets its own folder directly inside the test's temporary folder.
  EXPECT_EQ(downloads.parent_path(), root_ / "tmp");
  EXPECT_TRUE(fs::is_empty(downloads));
  // A folder this name, not one made by the download, must survive RemoveUpdateDownloads while the
  // download folder is removed.
  fs::create_directories(root_ / "tmp" / "tarvel-update-other");
  RemoveUpdateDownloads(QDir::tempPath());
  EXPECT_FALSE(fs::exists(downloads));
  EXPECT_TRUE(fs::exists(root_ / "tmp" / "tarvel-update-other"));
}

// The whole way with the real program as the new version: the updater starts it with
// "/update", it greets the user and removes the download's folder.
TEST_F(UpdateCheckTest, TheRestartedProgramGreetsTheUser) {
  // The real program may not be built; outside CI the test is then skipped.
  const fs::path program = BuiltTestProgram("tarvel-scripted");
  if (!fs::exists(program)) {
    if (RunningUnderCi()) FAIL() << program << " missing";
    GTEST_SKIP() << program << " missing";
  }
  Tree tree = InstallationTree("4.0.4");
  const std::vector<uint8_t> bytes = ReadBytes(program);
  tree[update::kProgramName] = std::string(bytes.begin(), bytes.end());
  Serve("4.0.4", tree);
  // The program receives this file through TARVEL_TEST_SCRIPT below.
  std::ofstream(root_ / "script.txt") << "close\n";
  // HOME and XDG_CONFIG_HOME point here so the program's settings stay inside the test folder.
  fs::create_directories(root_ / "home");
  UpdateCheckHooks hooks;
  hooks.offer = [](const std::string&, const std::string&, const QUrl&) { return true; };
  hooks.progress = [](int64_t, int64_t) { return true; };
  // Replaces the interactive start: the updater's output goes to files read below, and
  // startDetached lets it outlive this hook.
  hooks.start = [this](const QString& updater, const QStringList& arguments) {
    QProcess process;
    process.setProgram(updater);
    process.setArguments(arguments);
    process.setStandardOutputFile(QString::fromStdString((root_ / "out.txt").string()));
    process.setStandardErrorFile(QString::fromStdString((root_ / "err.txt").string()));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const auto set = [&](const char* name, const fs::path& value) {
      environment.insert(name, QString::fromStdString(value.string()));
    };
    set("TARVEL_TEST_SCRIPT", root_ / "script.txt");
    set("HOME", root_ / "home");
    set("XDG_CONFIG_HOME", root_ / "home");
    set("TARVEL_LOG_DIR", root_);
    // The offscreen platform lets the program run with no display, and the dummy SDL driver needs
    // no sound device.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("SDL_AUDIODRIVER", "dummy");
    environment.insert("LSAN_OPTIONS", "suppressions=" + QString::fromStdString(
        (fs::path(TARVEL_SOURCE_DIR) / "tests/app/lsan_system_libraries.supp").string()));
    process.setProcessEnvironment(environment);
    return process.startDetached();
  };
  CUpdateCheck check(Options(), install_.string(), hooks);
  ASSERT_TRUE(check.Run()) << (messages_.Messages().empty() ? "" : messages_.Messages().back());
  // The updater and then the program write to these files; the greeting comes last.
  const std::string greeting = "Update was successful!\n\nWelcome to Tarvel 4.0.3!";
  std::string output;
  // Polls up to 1200 times 100 ms, two minutes, rereading both files since the detached processes
  // keep appending.
  for (int i = 0; i < 1200 && output.find(greeting) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    output = ReadText(root_ / "out.txt") + ReadText(root_ / "err.txt");
  }
  EXPECT_NE(output.find("MSI installation completed successfully."), std::string::npos) << output;
  EXPECT_NE(output.find(greeting), std::string::npos) << output;
  EXPECT_EQ(ReadTree(install_).at(update::kInstallationMarker), "4.0.4\n");
  // The program removes the download's folder right after the greeting.
  for (int i = 0; i < 100 && DownloadsLeft() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(DownloadsLeft(), 0);
}

TEST_F(UpdateCheckTest, TheSameOrAnOlderVersionIsNotOffered) {
  // Equal and older versions, including an older major version; each round restarts the server
  // because Serve starts a new process.
  for (const char* version : {"4.0.3", "4.0.2", "3.9.9"}) {
    SCOPED_TRACE(version);
    StopServer();
    // Cleared so each round must show exactly its own message.
    messages_.Clear();
    Serve(version, NewTree());
    // Nothing to offer makes Run return false after one message.
    EXPECT_FALSE(Check(Options()));
    EXPECT_TRUE(offers_.empty());
    ASSERT_EQ(messages_.Messages().size(), 1u);
    EXPECT_EQ(messages_.Messages()[0], "You already have the latest version 4.0.3");
  }
  // No round changed the installation.
  EXPECT_EQ(ReadTree(install_), OldTree());
}

struct RefusedDownload {
  const char* name;
  const char* mode;
  bool signedWithTestKey;
  const char* reason;  // part of the message shown
};

TEST_F(UpdateCheckTest, ABadPackageOrServerIsRefusedAndNothingInstalled) {
  // Each case pairs a server mode or a wrong signing key with text the message must contain; the
  // "huge" case announces 2147483648 bytes, which the default limit refuses, while the cancelling
  // test raises the limit to accept it.
  const RefusedDownload cases[] = {
      {"wrong key", "normal", false, "signature does not verify"},
      {"redirect to plain HTTP", "redirect", true, "redirected to http://127.0.0.1"},
      {"stalling server", "stall", true, "stopped answering"},
      {"2 GB body", "huge", true, "announced 2147483648 bytes"},
      {"truncated download", "truncated", true, "incomplete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StopServer();
    messages_.Clear();
    offers_.clear();
    Serve("4.0.4", NewTree(), c.signedWithTestKey, c.mode);
    EXPECT_FALSE(Check(Options()));
    // Every refusal happens after the offer was accepted, during download or verification.
    EXPECT_EQ(offers_.size(), 1u);
    EXPECT_TRUE(started_.isEmpty());
    ASSERT_EQ(messages_.Messages().size(), 1u);
    const std::string& shown = messages_.Messages()[0];
    // rfind with position 0 checks that the message starts with this heading.
    EXPECT_EQ(shown.rfind("Failed to download installer\n\n", 0), 0u) << shown;
    EXPECT_NE(shown.find(c.reason), std::string::npos) << shown;
    EXPECT_EQ(ReadTree(install_), OldTree());
    EXPECT_EQ(DownloadsLeft(), 0);  // no download kept
  }
}

// Cancelling the progress dialog ends the download; nothing is installed or kept.
TEST_F(UpdateCheckTest, CancellingTheDownloadInstallsNothing) {
  // The huge body makes a long download, so the progress hook is called several times.
  Serve("4.0.4", NewTree(), true, "huge");
  UpdateCheckHooks hooks;
  hooks.offer = [](const std::string&, const std::string&, const QUrl&) { return true; };
  int calls = 0;
  // Returns true for calls 1 and 2 and false for call 3, so the third progress report cancels;
  // calls staying at 3 shows no report came after the cancel.
  hooks.progress = [&](int64_t, int64_t) { return ++calls < 3; };
  hooks.start = [](const QString&, const QStringList&) { return true; };
  UpdateClientOptions options = Options();
  // 4 << 30 is 4294967296 bytes, above the 2147483648 announced.
  options.maxPackageSize = int64_t{4} << 30;  // the 2 GB announced are allowed here
  CUpdateCheck check(options, install_.string(), hooks);
  EXPECT_FALSE(check.Run());
  EXPECT_EQ(calls, 3);
  ASSERT_EQ(messages_.Messages().size(), 1u);
  EXPECT_EQ(messages_.Messages()[0], "Installation was cancelled");
  EXPECT_EQ(ReadTree(install_), OldTree());
  EXPECT_EQ(DownloadsLeft(), 0);
}

// A missing file is an answer other than 200, and the check stays silent.
TEST_F(UpdateCheckTest, AMissingVersionFileEndsTheCheckSilently) {
  Serve("4.0.4", NewTree());
  // Removed after the server started, so the server answers 404 for it.
  fs::remove(served_ / "ql/win/last_version.txt");
  bool newer = false;
  std::string text, message;
  // FetchLatestVersion returns the HTTP status and fills the message even though Check shows
  // nothing for it.
  EXPECT_EQ(CUpdateClient(Options()).FetchLatestVersion(newer, text, message), 404);
  EXPECT_EQ(message, "The update server answered with status 404");
  EXPECT_FALSE(Check(Options()));
  EXPECT_TRUE(messages_.Messages().empty());
}

// A server whose certificate nobody vouches for is not asked at all; the check stays silent.
TEST_F(UpdateCheckTest, AnUntrustedCertificateEndsTheCheckSilently) {
  Serve("4.0.4", NewTree());
  bool newer = false;
  std::string text, message;
  CUpdateClient client(Options(false));
  // A failed TLS connection yields a nonzero result and a "could not be reached" message.
  EXPECT_NE(client.FetchLatestVersion(newer, text, message), 0);
  EXPECT_NE(message.find("could not be reached"), std::string::npos) << message;
  EXPECT_FALSE(Check(Options(false)));
  EXPECT_TRUE(offers_.empty());
  EXPECT_TRUE(messages_.Messages().empty());
}

TEST(UpdateClientAddress, TheHostSettingNamesAHostOnly) {
  struct Case {
    const char* host;
    const char* url;  // empty: refused
  };
  const Case cases[] = {
      {"updates.example.org", "https://updates.example.org/ql/win/last_version.txt"},
      {"127.0.0.1:8443", "https://127.0.0.1:8443/ql/win/last_version.txt"},
      {"user@evil.example", ""},
      {"example.org/other", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    UpdateClientOptions options;
    options.host = c.host;
    EXPECT_EQ(CUpdateClient(options).Url(kUpdateVersionPath).toString().toStdString(), c.url);
  }
}

}  // namespace
}  // namespace tarvel::test

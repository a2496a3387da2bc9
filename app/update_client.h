#pragma once
// The update check and the download of an update package over HTTPS.
//
// The client asks the update server for the version file, compares it with the running
// version and downloads a package with its signature into a private temporary folder. It is
// strict about what it accepts: HTTPS only (a redirect is refused, so nothing reaches plain
// HTTP), a body larger than its limit is refused as soon as its length is announced or
// exceeded, a server that sends nothing for a while is given up, and a package counts as
// downloaded only when its signature verifies against the public key (see
// updater/update_package.h). Requests run on the main thread inside a local event loop, so a
// progress dialog stays responsive and can cancel them.
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <string>

#include "updater/update_package.h"

namespace tarvel {

// The server's files, below the host given by the "Update" "Host" setting.
inline constexpr const char* kUpdateVersionPath = "/ql/win/last_version.txt";
inline constexpr const char* kUpdatePackagePath = "/ql/win/tarvel.msi";  // its signature: + ".sig"
inline constexpr const char* kUpdateNotesPath = "/ql/VersionHistory.html";
inline constexpr const char* kUpdateUserAgent = "Tarvel Updater/1.0";

// The system's error code for an operation the user cancelled.
inline constexpr int32_t kErrorCancelled = 1223;
// The system's error code for invalid data (a version file that is not a version).
inline constexpr int32_t kErrorInvalidData = 13;
// The code for a failure inside the HTTP client or a refused answer.
inline constexpr int32_t kErrorUnexpected = 574;

struct UpdateClientOptions {
  QString host = TARVEL_UPDATE_HOST;    // host name, optionally with ":port"
  update::PublicKey key{};              // the key packages must be signed with
  bool keyValid = false;                // false: no package is ever accepted
  int stallTimeoutMs = 30000;           // give up when nothing arrives for this long
  int64_t maxVersionSize = 1024;
  int64_t maxPackageSize = static_cast<int64_t>(update::kMaxPackageSize);
  // Certificates trusted besides the system's (the tests' own server); empty in the program.
  QList<QSslCertificate> extraCaCertificates;
};

// The options of the program: the host from the settings (or the build's default) and the
// public key built into the program.
UpdateClientOptions ProgramUpdateOptions(const std::string& hostSetting);

class CUpdateClient {
 public:
  explicit CUpdateClient(UpdateClientOptions options);

  // The address of a path on the update server; invalid when the host setting is not a host.
  QUrl Url(const char* path) const;

  // Fetches the version file: 0 with newer and text set, or an error code with message set.
  int32_t FetchLatestVersion(bool& newer, std::string& text, std::string& message);

  // Received and total bytes (total -1 while unknown); returning false cancels the download.
  using Progress = std::function<bool(int64_t received, int64_t total)>;

  // Downloads the package and its signature into folder and verifies them: 0 with packagePath
  // set, kErrorCancelled when progress cancelled, otherwise an error code with message set.
  // Nothing is left in folder unless the package verified.
  int32_t DownloadPackage(const QString& folder, const Progress& progress, QString& packagePath,
                          std::string& message);

  // GET of a URL: the body goes to sink in pieces (sink returns false to stop). 0 for status
  // 200 and a complete body; the HTTP status for another status; kErrorCancelled when progress
  // or sink stopped it; kErrorUnexpected for a refused or failed transfer (message says why).
  int32_t HttpGet(const QUrl& url, int64_t limit, const std::function<bool(const QByteArray&)>& sink,
                  const Progress& progress, std::string& message);

 private:
  UpdateClientOptions options_;
};

}  // namespace tarvel

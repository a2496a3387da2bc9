/*
 * Implements the HTTPS client behind the update check. ProgramUpdateOptions builds the options,
 * and Url turns a server path into an https address on the configured host. HttpGet performs one
 * GET synchronously inside a local QEventLoop, passing the body to a sink in pieces while
 * enforcing the status, the size limit and the stall timeout. FetchLatestVersion and
 * DownloadPackage are both built on HttpGet; DownloadPackage fetches the signature before the
 * package and deletes both files on any failure. Every result is an int32 code, with message set
 * to the reason.
 */
#include "app/update_client.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include "support/version.h"

namespace tarvel {

UpdateClientOptions ProgramUpdateOptions(const std::string& hostSetting) {
  UpdateClientOptions options;
  // An empty setting keeps the host compiled into the options' default.
  if (!hostSetting.empty()) options.host = QString::fromStdString(hostSetting);
  // When the key does not parse, keyValid stays false, and DownloadPackage then refuses before
  // making any request.
  options.keyValid = update::ParsePublicKey(TARVEL_UPDATE_PUBLIC_KEY, options.key);
  return options;
}

CUpdateClient::CUpdateClient(UpdateClientOptions options) : options_(std::move(options)) {}

QUrl CUpdateClient::Url(const char* path) const {
  // The setting names a host (and port) only: anything that would change the scheme, add
  // credentials or a path makes the address invalid.
  QUrl url;
  url.setScheme("https");
  // StrictMode makes a malformed authority invalidate the URL. A host with a port, such as
  // name:8443, keeps its port in the authority.
  url.setAuthority(options_.host, QUrl::StrictMode);
  url.setPath(path);
  if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.scheme() != "https" ||
      options_.host.contains('/') || options_.host.contains('@')) {
    // An empty QUrl is invalid, so HttpGet refuses it with its secure-address message; callers
    // need no separate check.
    return QUrl();
  }
  return url;
}

int32_t CUpdateClient::HttpGet(const QUrl& url, int64_t limit, const std::function<bool(const QByteArray&)>& sink,
                               const Progress& progress, std::string& message) {
  if (!url.isValid() || url.scheme() != "https") {
    message = "The update server's address is not a secure web address";
    return kErrorUnexpected;
  }
  // The manager and loop are local. The call blocks its caller, but the nested loop keeps
  // processing events, so a progress dialog can still be clicked.
  QNetworkAccessManager manager;
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::UserAgentHeader, kUpdateUserAgent);
  // A redirect arrives as its own status and is refused, so that no answer ever comes from
  // anywhere but the configured server over HTTPS.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  // The transfer timeout fires when no data arrives for stallTimeoutMs; the resulting error is
  // classified after the loop.
  request.setTransferTimeout(options_.stallTimeoutMs);
  QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
  if (!options_.extraCaCertificates.isEmpty()) ssl.addCaCertificates(options_.extraCaCertificates);
  request.setSslConfiguration(ssl);

  QNetworkReply* reply = manager.get(request);
  QEventLoop loop;
  int32_t result = 0;
  bool stopped = false;
  int64_t received = 0;
  // The first stop wins and keeps its code and reason; later calls are ignored. abort makes the
  // reply emit finished, which quits the loop.
  const auto stop = [&](int32_t code, const std::string& why) {
    if (stopped) return;
    stopped = true;
    result = code;
    message = why;
    reply->abort();
  };
  // The status is 0 until the response headers have arrived.
  const auto status = [&] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); };
  // Any answer but 200 ends the transfer at once, whatever its body.
  const auto statusMessage = [&](int code) {
    if (code >= 300 && code < 400) {
      return "The update server redirected to " +
             reply->header(QNetworkRequest::LocationHeader).toUrl().toString().toStdString() +
             "; redirects are not followed";
    }
    return "The update server answered with status " + std::to_string(code);
  };
  QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
    // A metaDataChanged signal before any status (code 0) is ignored and the decision waits for a
    // later one.
    if (const int code = status(); code != 200) {
      if (code != 0) stop(code, statusMessage(code));
      return;
    }
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // The announced length is checked before any body is read: with maxVersionSize 1024, a
    // Content-Length of 5000 stops the transfer at once.
    if (length.isValid() && length.toLongLong() > limit) {
      stop(kErrorUnexpected, "The update server announced " + std::to_string(length.toLongLong()) +
                                 " bytes, more than the " + std::to_string(limit) + " allowed");
    }
  });
  QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
    if (stopped) return;
    const QByteArray piece = reply->readAll();
    received += piece.size();
    // The bytes actually received are counted too, which covers a missing or understated
    // Content-Length. With limit 1024, pieces of 600 and 600 stop on the second piece, before the
    // sink sees it.
    if (received > limit) {
      stop(kErrorUnexpected, "The update server sent more than the " + std::to_string(limit) + " bytes allowed");
      return;
    }
    // A false from the sink is reported as kErrorCancelled.
    if (!sink(piece)) stop(kErrorCancelled, "Cancelled");
  });
  QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [&](qint64 got, qint64 total) {
    // progress may be empty (FetchLatestVersion and the signature download pass none).
    if (!stopped && progress && !progress(got, total)) stop(kErrorCancelled, "Cancelled");
  });
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // The check keeps exec from waiting for a finished signal that has already been emitted.
  if (!reply->isFinished()) loop.exec();

  // Only transfers that stop did not end are classified here, in this order: stalled, non-200
  // status, length mismatch, other network error. If none applies, result stays 0.
  if (!stopped) {
    const int code = status();
    // stop is the only place this code aborts, and it sets stopped, so either error here means a
    // stall and not a deliberate abort.
    if (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError) {
      result = kErrorUnexpected;
      message = "The update server stopped answering";
    } else if (code != 200 && code != 0) {
      result = code;
      message = statusMessage(code);
    } else if (const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
               code == 200 && length.isValid() && length.toLongLong() != received) {
      result = kErrorUnexpected;
      message = "The download from the update server is incomplete";
    } else if (reply->error() != QNetworkReply::NoError) {
      result = kErrorUnexpected;
      message = "The update server could not be reached: " + reply->errorString().toStdString();
    }
  }
  reply->deleteLater();
  return result;
}

int32_t CUpdateClient::FetchLatestVersion(bool& newer, std::string& text, std::string& message) {
  QByteArray body;
  const int32_t result = HttpGet(Url(kUpdateVersionPath), options_.maxVersionSize, [&](const QByteArray& piece) {
    body += piece;
    return true;
  }, {}, message);
  if (result != 0) return result;
  update::Version offered, running;
  const std::string raw = body.toStdString();
  // Both the offered and the running version must parse; the body is capped at maxVersionSize.
  if (!update::ParseVersion(raw, offered) || !update::ParseVersion(TARVEL_VERSION, running)) {
    message = "The version file holds no version";
    return kErrorInvalidData;
  }
  const size_t begin = raw.find_first_not_of(" \t\r\n");
  const size_t end = raw.find_last_not_of(" \t\r\n");
  // text is the body without surrounding whitespace: "\n1.2\r\n" becomes "1.2".
  text = raw.substr(begin, end - begin + 1);
  newer = update::IsNewer(offered, running);
  return 0;
}

int32_t CUpdateClient::DownloadPackage(const QString& folder, const Progress& progress, QString& packagePath,
                                       std::string& message) {
  if (!options_.keyValid) {
    message = "This build of Tarvel has no key to check updates with";
    return kErrorUnexpected;
  }
  const QString path = QDir(folder).filePath("tarvel-update.zip");
  // discard removes both files and is used on every failure after the first file may exist.
  const auto discard = [&] {
    QFile::remove(path);
    QFile::remove(path + ".sig");
  };
  QByteArray signature;
  // The signature must fit in kSignatureSize bytes; it is kept in memory, and nothing is written
  // unless the download succeeds.
  int32_t result = HttpGet(Url((std::string(kUpdatePackagePath) + ".sig").c_str()),
                           static_cast<int64_t>(update::kSignatureSize), [&](const QByteArray& piece) {
                             signature += piece;
                             return true;
                           }, {}, message);
  if (result != 0) return result;
  QFile signatureFile(path + ".sig");
  // NewOnly makes the open fail when the file already exists, so no existing file is ever
  // overwritten.
  if (!signatureFile.open(QIODevice::WriteOnly | QIODevice::NewOnly) || signatureFile.write(signature) != signature.size()) {
    message = "Cannot write " + signatureFile.fileName().toStdString();
    discard();
    return kErrorUnexpected;
  }
  signatureFile.close();

  QFile package(path);
  if (!package.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
    message = "Cannot write " + path.toStdString();
    discard();
    return kErrorUnexpected;
  }
  // The package streams straight to disk; a short write returns false from the sink and ends the
  // transfer.
  result = HttpGet(Url(kUpdatePackagePath), options_.maxPackageSize, [&](const QByteArray& piece) {
    return package.write(piece) == piece.size();
  }, progress, message);
  package.close();
  // The file was closed before this point, so verification reads every written byte from disk.
  if (result == 0) {
    std::vector<uint8_t> bytes;
    const update::Result verified = update::ReadVerifiedPackage(path.toStdString(), options_.key, bytes);
    if (verified != update::Result::Ok) {
      message = update::ResultText(verified);
      result = kErrorUnexpected;
    }
  }
  // Every failure, including a cancellation, leaves neither file behind.
  if (result != 0) {
    discard();
    return result;
  }
  packagePath = path;
  return 0;
}

}  // namespace tarvel

/*
 * Runs the manual update sequence: it asks the server for the newest version, offers it through a
 * hook, downloads and verifies the package into a private temporary folder, then starts the
 * updater detached and tells the caller to end. CUpdateCheck owns a CUpdateClient and the hooks.
 * Run calls FetchLatestVersion, then offer, then DownloadAndRunUpdater, which passes the progress
 * hook to DownloadPackage and finally calls start. InteractiveUpdateHooks builds the hooks from Qt
 * dialogs and QProcess; other hooks let the sequence run without a person. RemoveUpdateDownloads
 * clears download folders that a later start finds left behind.
 */
#include "app/update_check.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <memory>
#include <unistd.h>

#include <filesystem>

#include "support/log.h"
#include "support/messages.h"
#include "support/version.h"

namespace tarvel {

namespace {

bool OfferDialog(QWidget* parent, const std::string& current, const std::string& offered, const QUrl& notes) {
  QDialog dialog(parent);
  dialog.setWindowTitle("Tarvel Update Available");
  auto* layout = new QVBoxLayout(&dialog);
  auto* text = new QLabel(QString("A new version of Tarvel is available!\n\nCurrent version: %1\nNew version: %2\n\n"
                                  "Would you like to close Tarvel and download and install the update?")
                              .arg(QString::fromStdString(current), QString::fromStdString(offered)),
                          &dialog);
  layout->addWidget(text);
  // The URL is HTML-escaped before it goes into the href attribute, so quotes or angle brackets in
  // it stay text instead of changing the label's markup.
  auto* link = new QLabel(QString("<a href=\"%1\">View release notes</a>").arg(notes.toString().toHtmlEscaped()), &dialog);
  link->setOpenExternalLinks(true);
  layout->addWidget(link);
  auto* buttons = new QDialogButtonBox(&dialog);
  QPushButton* update = buttons->addButton("&Update Now", QDialogButtonBox::AcceptRole);
  buttons->addButton("&Skip This Version", QDialogButtonBox::RejectRole);
  update->setDefault(true);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  // The dialog is accepted only through the Update button's accepted signal; Escape or closing the
  // window rejects it, which counts as skipping.
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace

UpdateCheckHooks InteractiveUpdateHooks(QWidget* parent) {
  UpdateCheckHooks hooks;
  hooks.offer = [parent](const std::string& current, const std::string& offered, const QUrl& notes) {
    return OfferDialog(parent, current, offered, notes);
  };
  // One progress dialog for the download, made when the first bytes are announced.
  auto dialog = std::make_shared<std::unique_ptr<QProgressDialog>>();
  // The lambda captures the shared pointer by value, so every copy of hooks.progress shares one
  // dialog slot, and the dialog lives until the last copy is destroyed. The first call creates it
  // with the range 0 to 0, which shows a busy indicator until a total is known.
  hooks.progress = [parent, dialog](int64_t received, int64_t total) {
    if (!*dialog) {
      *dialog = std::make_unique<QProgressDialog>("Downloading the update...", "Cancel", 0, 0, parent);
      (*dialog)->setWindowModality(Qt::WindowModal);
      (*dialog)->setMinimumDuration(0);
    }
    QProgressDialog& progress = **dialog;
    // While total is unknown (-1) the busy indicator stays. Scaling to 0..1000 in 64 bits keeps
    // the value within int for any size: 3 MB of 12 MB gives 250.
    if (total > 0) {
      progress.setMaximum(1000);
      progress.setValue(static_cast<int>(received * 1000 / total));
    }
    // A false return makes HttpGet abort the transfer and report kErrorCancelled.
    return !progress.wasCanceled();
  };
  hooks.start = [](const QString& program, const QStringList& arguments) {
    // The process is detached, so the updater keeps running after this program ends; false means
    // it could not be launched.
    return QProcess::startDetached(program, arguments);
  };
  return hooks;
}

CUpdateCheck::CUpdateCheck(UpdateClientOptions options, std::string programFolder, UpdateCheckHooks hooks)
    : client_(std::move(options)), programFolder_(std::move(programFolder)), hooks_(std::move(hooks)) {}

bool CUpdateCheck::Run() {
  LogLine("Checking for updates");
  bool newer = false;
  std::string offered, message;
  // Any nonzero result is dropped silently here, whether it is an invalid host, an HTTP status or
  // an unreadable version file; message is not shown.
  if (client_.FetchLatestVersion(newer, offered, message) != 0) {
    // Network or server problems during the check are not shown.
    return false;
  }
  if (!newer) {
    ShowInfo(std::string("You already have the latest version ") + TARVEL_VERSION);
    LogLine("Version is already current");
    return false;
  }
  if (!hooks_.offer(TARVEL_VERSION, offered, client_.Url(kUpdateNotesPath))) return false;
  const int32_t result = DownloadAndRunUpdater(message);
  if (result == 0) return true;
  if (result == kErrorCancelled) {
    ShowInfo("Installation was cancelled");
    LogLine("Installation cancelled");
    return false;
  }
  // The code is logged in hex, and the log is flushed before the modal warning blocks.
  LogLine("Error %X: %s", static_cast<unsigned>(result), "Update failed");
  FlushLog(true);
  ShowModalMessage(message, MessageIcon::Warning);
  return false;
}

int32_t CUpdateCheck::DownloadAndRunUpdater(std::string& message) {
  // The installation must be one that the updater may replace: a folder of its own, marked
  // as a Tarvel installation (never a shared folder such as /usr/bin), with the updater in it.
  const QDir program(QString::fromStdString(programFolder_));
  const QString updater = program.filePath("tarvel-updater");
  // Both conditions must hold: the marker file exists in the program folder and the updater there
  // is executable. Otherwise nothing is created or downloaded.
  if (!QFileInfo(program.filePath(update::kInstallationMarker)).isFile() || !QFileInfo(updater).isExecutable()) {
    message = "Update failed\n\nThis installation of Tarvel in " + programFolder_ + " cannot be updated by the program itself";
    return kErrorUnexpected;
  }
  // QTemporaryDir replaces the XXXXXX with random characters and creates the folder. The prefix is
  // the one RemoveUpdateDownloads looks for. Until setAutoRemove(false) is called, the folder and
  // its contents are deleted when this function returns.
  QTemporaryDir folder(QDir(QDir::tempPath()).filePath(QString(kUpdateDownloadPrefix) + "XXXXXX"));
  if (!folder.isValid()) {
    message = "Update failed\n\nCannot create a temporary folder: " + folder.errorString().toStdString();
    return kErrorUnexpected;
  }
  QString package;
  const int32_t downloaded = client_.DownloadPackage(folder.path(), hooks_.progress, package, message);
  if (downloaded != 0) {
    // A cancelled download is neither logged nor prefixed; Run reports it with its own text.
    if (downloaded != kErrorCancelled) {
      message = "Failed to download installer\n\n" + message;
      LogLine("Error %X: %s", static_cast<unsigned>(downloaded), "Failed to download installer");
      FlushLog(true);
    }
    return downloaded;
  }
  // The updater is started from the installation itself: it keeps running from the old tree's
  // file while it swaps the folders, and no copy of it lies in a shared temporary folder.
  if (!hooks_.start(updater, {package, program.absolutePath()})) {
    // The updater was given the package path and the absolute installation folder. On this failure
    // the temporary folder is still removed when folder goes out of scope.
    message = "Failed to execute updater\n\n" + updater.toStdString();
    LogLine("Error %X: %s", static_cast<unsigned>(kErrorUnexpected), "Failed to execute updater");
    FlushLog(true);
    return kErrorUnexpected;
  }
  // The updater deletes the package; the folder is removed by the start after the update.
  folder.setAutoRemove(false);
  // Auto-removal is off by now, so the folder and package outlive this function for the detached
  // updater.
  return 0;
}

void RemoveUpdateDownloads(const QString& temporaryFolder) {
  const QDir folder(temporaryFolder);
  for (const QFileInfo& entry : folder.entryInfoList({QString(kUpdateDownloadPrefix) + "*"}, QDir::Dirs | QDir::Hidden)) {
    // Only real directories owned by the current user and writable by it are deleted. A symbolic
    // link with the prefix, or a folder of another user in a shared temporary folder, is left
    // alone.
    if (entry.isDir() && !entry.isSymLink() && entry.isWritable() && entry.ownerId() == ::getuid()) {
      QDir(entry.absoluteFilePath()).removeRecursively();
    }
  }
}

}  // namespace tarvel

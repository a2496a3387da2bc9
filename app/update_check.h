#pragma once
// Help > Check for Updates: the version check, the offer, the download and the start of
// tarvel-updater. The user's choices and the start of the updater go through replaceable
// functions, so that the whole sequence runs in tests without a person or a restart.
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <string>

#include "app/update_client.h"

class QWidget;

namespace tarvel {

struct UpdateCheckHooks {
  // Shows the offer of the new version: true for "Update Now", false for "Skip This Version".
  std::function<bool(const std::string& current, const std::string& offered, const QUrl& notes)> offer;
  // The progress of the download; false cancels it.
  CUpdateClient::Progress progress;
  // Starts the updater program detached; false when it could not be started.
  std::function<bool(const QString& program, const QStringList& arguments)> start;
};

// The dialogs and the detached start of the program itself, with parent as their owner.
UpdateCheckHooks InteractiveUpdateHooks(QWidget* parent);

class CUpdateCheck {
 public:
  CUpdateCheck(UpdateClientOptions options, std::string programFolder, UpdateCheckHooks hooks);

  // The whole sequence: true when the updater was started and the program should now end.
  bool Run();

  // Downloads the package into a private temporary folder and starts the updater on it: 0 when
  // the updater runs, kErrorCancelled when the user cancelled, another code with message set.
  int32_t DownloadAndRunUpdater(std::string& message);

 private:
  CUpdateClient client_;
  std::string programFolder_;
  UpdateCheckHooks hooks_;
};

// The prefix of the private folders downloads are kept in, below the temporary folder; the
// start after an update removes them.
inline constexpr const char* kUpdateDownloadPrefix = "tarvel-update-download-";
void RemoveUpdateDownloads(const QString& temporaryFolder);

}  // namespace tarvel

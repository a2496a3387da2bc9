/*
 * Shows three rows, each with a check box, a folder field and a Browse button, filled from the
 * stored default directories. Browse fills the field from a folder chooser. OK is refused while a
 * checked row's trimmed folder is not absolute. Values reads the boxes and the trimmed fields back
 * into a DefaultDirectories, in the same row order.
 */
#include "app/directory_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <filesystem>

#include "support/messages.h"

namespace tarvel {

namespace {

struct Row {
  const char* label;
  const char* browseTitle;
};
// The row order is the index into use_, folder_ and browse_. It must match the order of the used
// and folders arrays in the constructor: configuration files, ROMs, QL file system.
constexpr Row kRows[] = {
    {"Configuration Files:", "Select Configuration Files (.TCF) Directory"},
    {"QL ROMs:", "Select ROMs Directory"},
    {"QL File System:", "Select QL file system base directory"},
};

}  // namespace

CDirectorySelectionDlg::CDirectorySelectionDlg(const DefaultDirectories& values, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Directory Selection"));
  setObjectName(QStringLiteral("CDirectorySelectionDlg"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Initial Directories (absolute paths, only used if checked):"), this));
  auto* grid = new QGridLayout;
  const bool used[] = {values.useTcf, values.useRom, values.useImages};
  const std::string* folders[] = {&values.dirTcf, &values.dirRom, &values.dirImages};
  for (int row = 0; row < 3; ++row) {
    use_[row] = new QCheckBox(this);
    use_[row]->setChecked(used[row]);
    auto* label = new QLabel(QString::fromLatin1(kRows[row].label), this);
    folder_[row] = new QLineEdit(QString::fromStdString(*folders[row]), this);
    folder_[row]->setMinimumWidth(320);
    label->setBuddy(folder_[row]);
    // The box has no text of its own, so it takes the row label's text as its accessible name.
    use_[row]->setAccessibleName(label->text());
    browse_[row] = new QPushButton(QStringLiteral("Browse..."), this);
    // This keeps Browse from becoming the dialog's default button, even while it has focus.
    browse_[row]->setAutoDefault(false);
    grid->addWidget(use_[row], row, 0);
    grid->addWidget(label, row, 1);
    grid->addWidget(folder_[row], row, 2);
    grid->addWidget(browse_[row], row, 3);
    // The chooser starts in the field's current text. A cancelled chooser, or one with an empty
    // selection, leaves the field as it was.
    connect(browse_[row], &QPushButton::clicked, this, [this, row] {
      QFileDialog dialog(this, QString::fromLatin1(kRows[row].browseTitle), folder_[row]->text());
      dialog.setFileMode(QFileDialog::Directory);
      dialog.setOption(QFileDialog::ShowDirsOnly, true);
      if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        folder_[row]->setText(dialog.selectedFiles().first());
      }
    });
  }
  layout->addLayout(grid);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

DefaultDirectories CDirectorySelectionDlg::Values() const {
  DefaultDirectories values;
  values.useTcf = use_[0]->isChecked();
  values.useRom = use_[1]->isChecked();
  values.useImages = use_[2]->isChecked();
  values.dirTcf = folder_[0]->text().trimmed().toStdString();
  values.dirRom = folder_[1]->text().trimmed().toStdString();
  values.dirImages = folder_[2]->text().trimmed().toStdString();
  return values;
}

void CDirectorySelectionDlg::accept() {
  for (int row = 0; row < 3; ++row) {
    const QString folder = folder_[row]->text().trimmed();
    // Unchecked rows pass whatever they hold, and rows are checked from 0 to 2, so the first bad
    // one is reported. A checked row that is empty, or holds for example "roms", is not absolute:
    // it stops OK with "QL ROMs: please enter an absolute path ...". A value of " /roms " passes
    // after trimming.
    if (!use_[row]->isChecked() || std::filesystem::path(folder.toStdString()).is_absolute()) continue;
    ShowModalMessage(std::string(kRows[row].label) + " please enter an absolute path (a folder beginning with /).",
                     MessageIcon::Warning);
    folder_[row]->setFocus();
    folder_[row]->selectAll();
    return;
  }
  QDialog::accept();
}

}  // namespace tarvel

#pragma once
// "Directory Selection": the folders the file dialogs start in (configuration files, ROM
// images, the QL file system and disk images), each used only while its box is checked.
#include <QDialog>
#include <array>
#include <string>

#include "app/settings_store.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace tarvel {

class CDirectorySelectionDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CDirectorySelectionDlg(const DefaultDirectories& values, QWidget* parent = nullptr);

  // The values as entered (valid after OK).
  DefaultDirectories Values() const;

  // Row 0 configuration files, 1 ROMs, 2 QL file system.
  QCheckBox* Use(int row) const { return use_[row]; }
  QLineEdit* Folder(int row) const { return folder_[row]; }
  QPushButton* Browse(int row) const { return browse_[row]; }

  // OK: refused (the dialog stays open, the field selected) while a checked row's folder is
  // not an absolute path.
  void accept() override;

 private:
  std::array<QCheckBox*, 3> use_{};
  std::array<QLineEdit*, 3> folder_{};
  std::array<QPushButton*, 3> browse_{};
};

}  // namespace tarvel

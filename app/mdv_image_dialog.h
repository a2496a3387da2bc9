#pragma once
// The dialog that asks how a new microdrive cartridge image is formatted: the cartridge name (at
// most 10 characters, the length of a QDOS medium name) and the number of sectors the format
// leaves usable (200-254; a real cartridge formats to somewhere near 220). A count outside that
// range is refused and the dialog stays open.
#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;

namespace tarvel {

class CMdvImageFormatDlg : public QDialog {
  Q_OBJECT

 public:
  // `cartridgeName` is the proposed name (cut to 10 characters); the sector count starts at 220.
  explicit CMdvImageFormatDlg(const QString& cartridgeName, QWidget* parent = nullptr);

  // The name as entered, at most 10 characters.
  QString CartridgeName() const;
  // The sector count entered; only in range once the dialog was accepted.
  int Sectors() const;

  // The parts, for tests that answer the dialog.
  QLineEdit* NameEdit() const { return name_; }
  QLineEdit* SectorsEdit() const { return sectors_; }

  static constexpr int kMaxNameLength = 10;

  // OK: refused (the dialog stays open, the count selected) unless the count is in range.
  void accept() override;

 private:
  QLineEdit* name_ = nullptr;
  QLineEdit* sectors_ = nullptr;
  QLabel* problem_ = nullptr;
};

}  // namespace tarvel

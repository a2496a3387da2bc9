#pragma once
// The dialog that asks how a new floppy image is formatted: the QDOS disk name (at most 10
// characters, the length of a QDOS medium name) and the density, which decides the image's
// size (720 KB double density, 1.44 MB high density).
#include <QDialog>
#include <QString>

class QLineEdit;
class QRadioButton;

namespace tarvel {

class CFlpImgFormatDialog : public QDialog {
  Q_OBJECT

 public:
  // `diskName` is the proposed name (cut to 10 characters); double density is preselected.
  explicit CFlpImgFormatDialog(const QString& diskName, QWidget* parent = nullptr);

  // The name as entered, at most 10 characters.
  QString DiskName() const;
  bool HighDensity() const;

  // The parts, for tests that answer the dialog.
  QLineEdit* NameEdit() const { return name_; }
  QRadioButton* DoubleDensityButton() const { return doubleDensity_; }
  QRadioButton* HighDensityButton() const { return highDensity_; }

  static constexpr int kMaxNameLength = 10;

 private:
  QLineEdit* name_ = nullptr;
  QRadioButton* doubleDensity_ = nullptr;
  QRadioButton* highDensity_ = nullptr;
};

}  // namespace tarvel

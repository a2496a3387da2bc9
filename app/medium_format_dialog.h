#pragma once
// The dialogs that ask how a new medium file is made: a name and one number in a range, which
// is checked on OK (the dialog stays open with a note while it is out of range).
//
//   CMdvImageFormatDlg  a microdrive cartridge image: the cartridge name (at most 10 characters,
//                       the length of a QDOS medium name) and the number of sectors the format
//                       leaves usable (200-254; a real cartridge formats to somewhere near 220).
//   CQxlImageFormatDlg  a QXL.WIN hard-disk file: its name (at most 20 characters, as the file's
//                       header holds it) and its size in MB (1-500, 10 proposed).
#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;

namespace tarvel {

class CMediumFormatDialog : public QDialog {
  Q_OBJECT

 public:
  struct Fields {
    const char* objectName;
    const char* nameLabel;
    int maxNameLength;
    const char* numberLabel;
    const char* numberWhat;  // "a number of sectors", for the out-of-range note
    int minNumber;
    int maxNumber;
    int proposedNumber;
  };
  // `name` is the proposed name (cut to the longest allowed).
  CMediumFormatDialog(const Fields& fields, const QString& name, QWidget* parent);

  // The name as entered, at most the allowed length.
  QString Name() const;
  // The number entered; only in range once the dialog was accepted; -1 when it is no number.
  int Number() const;

  // The parts, for tests that answer the dialog.
  QLineEdit* NameEdit() const { return name_; }
  QLineEdit* NumberEdit() const { return number_; }

  // OK: refused (the dialog stays open, the number selected) unless the number is in range.
  void accept() override;

 private:
  Fields fields_;
  QLineEdit* name_ = nullptr;
  QLineEdit* number_ = nullptr;
  QLabel* problem_ = nullptr;
};

class CMdvImageFormatDlg : public CMediumFormatDialog {
  Q_OBJECT

 public:
  explicit CMdvImageFormatDlg(const QString& cartridgeName, QWidget* parent = nullptr);
  QString CartridgeName() const { return Name(); }
  int Sectors() const { return Number(); }
  QLineEdit* SectorsEdit() const { return NumberEdit(); }
  static constexpr int kMaxNameLength = 10;
};

class CQxlImageFormatDlg : public CMediumFormatDialog {
  Q_OBJECT

 public:
  explicit CQxlImageFormatDlg(const QString& name, QWidget* parent = nullptr);
  QString CartridgeName() const { return Name(); }
  int Megabytes() const { return Number(); }
  QLineEdit* SizeEdit() const { return NumberEdit(); }
  static constexpr int kMaxNameLength = 20;
  static constexpr int kProposedMegabytes = 10;
};

}  // namespace tarvel

/*
 * Asks for a name and one number for a new medium file, and keeps the dialog open until the number
 * is in range. The base class builds its form from a Fields record, and the microdrive and QXL
 * subclasses differ only in the record they pass. accept() reads the number through Number() and
 * hands over to QDialog::accept only on success. Once exec() returns Accepted, Name() and Number()
 * therefore hold the final values.
 */
#include "app/medium_format_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "filesys/media/mdv_drive.h"
#include "filesys/qxl/qxl_drive.h"

namespace tarvel {

CMediumFormatDialog::CMediumFormatDialog(const Fields& fields, const QString& name, QWidget* parent)
    : QDialog(parent), fields_(fields) {
  setWindowTitle(QStringLiteral("Dialog"));
  setObjectName(QString::fromLatin1(fields.objectName));
  auto* layout = new QVBoxLayout(this);
  auto* nameLabel = new QLabel(QString::fromLatin1(fields.nameLabel), this);
  name_ = new QLineEdit(this);
  name_->setMaxLength(fields.maxNameLength);
  // The proposed name starts at most maxNameLength long; for example, a 14-character name in the
  // microdrive dialog starts as its first 10 characters.
  name_->setText(name.left(fields.maxNameLength));
  nameLabel->setBuddy(name_);
  auto* numberLabel = new QLabel(QString::fromLatin1(fields.numberLabel), this);
  // The nine-digit limit of the validator set below keeps the text within int: 999999999 is below
  // 2147483647, so toInt in Number() fails only on empty text.
  number_ = new QLineEdit(this);
  // Digits only, as a numeric edit takes them; the range is checked on OK, so that a number
  // can pass through values outside it while it is typed.
  number_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), number_));
  number_->setText(QString::number(fields.proposedNumber));
  numberLabel->setBuddy(number_);
  // Hidden until accept() finds the number out of range. Plain text shows the note exactly as it
  // is built.
  problem_ = new QLabel(this);
  problem_->setTextFormat(Qt::PlainText);
  problem_->setVisible(false);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(nameLabel);
  layout->addWidget(name_);
  layout->addWidget(numberLabel);
  layout->addWidget(number_);
  layout->addWidget(problem_);
  layout->addWidget(buttons);
}

// Cut to the limit again, in the same way as the proposed name in the constructor.
QString CMediumFormatDialog::Name() const { return name_->text().left(fields_.maxNameLength); }

int CMediumFormatDialog::Number() const {
  bool ok = false;
  const int value = number_->text().toInt(&ok);
  // An empty field gives -1, so accept() refuses it whenever the minimum is 0 or more.
  return ok ? value : -1;
}

void CMediumFormatDialog::accept() {
  const int number = Number();
  if (number < fields_.minNumber || number > fields_.maxNumber) {
    // The note names the value with numberWhat and gives both limits from the same Fields record
    // that accept() checks against.
    problem_->setText(QStringLiteral("Please enter %1 from %2 to %3.")
                          .arg(QString::fromLatin1(fields_.numberWhat))
                          .arg(fields_.minNumber)
                          .arg(fields_.maxNumber));
    problem_->setVisible(true);
    // The dialog stays open with the number selected, so the next keystroke replaces the refused
    // value.
    QApplication::beep();
    number_->setFocus();
    number_->selectAll();
    return;
  }
  QDialog::accept();
}

CMdvImageFormatDlg::CMdvImageFormatDlg(const QString& cartridgeName, QWidget* parent)
    : CMediumFormatDialog({"CMdvImageFormatDlg", "Cartridge name (truncated to 10 characters):", kMaxNameLength,
                           "Number of sectors (200-254):", "a number of sectors", kMdvCreateMinSectors,
                           kMdvCreateMaxSectors, kMdvCreateDefaultSectors},
                          cartridgeName, parent) {}

CQxlImageFormatDlg::CQxlImageFormatDlg(const QString& name, QWidget* parent)
    : CMediumFormatDialog({"CQxlImageFormatDlg", "Cartridge name (truncated to 20 characters):", kMaxNameLength,
                           "Size in MB (1-500):", "a size in MB", kQxlMinMegabytes, kQxlMaxMegabytes,
                           kProposedMegabytes},
                          name, parent) {}

}  // namespace tarvel

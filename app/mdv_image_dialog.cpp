/*
 * Builds a form with a cartridge-name field and a sector-count field, and hands back what was
 * typed through CartridgeName and Sectors. The name is cut to kMaxNameLength both when it is
 * placed in the field and when it is read back. An overridden accept checks the count against
 * kMdvCreateMinSectors and kMdvCreateMaxSectors. On a bad count it shows the problem label, which
 * stays hidden until then, and the dialog stays open.
 */
#include "app/mdv_image_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "filesys/media/mdv_drive.h"

namespace tarvel {

CMdvImageFormatDlg::CMdvImageFormatDlg(const QString& cartridgeName, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Dialog"));
  setObjectName(QStringLiteral("CMdvImageFormatDlg"));
  auto* layout = new QVBoxLayout(this);
  auto* nameLabel = new QLabel(QStringLiteral("Cartridge name (truncated to 10 characters):"), this);
  name_ = new QLineEdit(this);
  name_->setMaxLength(kMaxNameLength);
  // The proposed name is cut to the same limit the field keeps on typed input.
  name_->setText(cartridgeName.left(kMaxNameLength));
  nameLabel->setBuddy(name_);
  auto* sectorsLabel = new QLabel(QStringLiteral("Number of sectors (200-254):"), this);
  sectors_ = new QLineEdit(this);
  // Digits only, as a numeric edit takes them; the range is checked on OK, so that a count
  // can pass through values outside it while it is typed.
  sectors_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), sectors_));
  sectors_->setText(QString::number(kMdvCreateDefaultSectors));
  sectorsLabel->setBuddy(sectors_);
  problem_ = new QLabel(this);
  // Plain text, so the message is never taken as rich text.
  problem_->setTextFormat(Qt::PlainText);
  problem_->setVisible(false);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(nameLabel);
  layout->addWidget(name_);
  layout->addWidget(sectorsLabel);
  layout->addWidget(sectors_);
  layout->addWidget(problem_);
  layout->addWidget(buttons);
}

// Repeating the cut keeps the returned name within kMaxNameLength, whatever text the field holds.
QString CMdvImageFormatDlg::CartridgeName() const { return name_->text().left(kMaxNameLength); }

int CMdvImageFormatDlg::Sectors() const {
  bool ok = false;
  // The validator allows an empty field, which toInt cannot read; "" gives ok false and so -1.
  // Nine digits always fit in an int.
  const int value = sectors_->text().toInt(&ok);
  return ok ? value : -1;
}

void CMdvImageFormatDlg::accept() {
  const int sectors = Sectors();
  // -1 falls below any positive minimum, so an empty or unreadable count is refused here as well.
  if (sectors < kMdvCreateMinSectors || sectors > kMdvCreateMaxSectors) {
    problem_->setText(QStringLiteral("Please enter a number of sectors from %1 to %2.")
                          .arg(kMdvCreateMinSectors)
                          .arg(kMdvCreateMaxSectors));
    problem_->setVisible(true);
    QApplication::beep();
    sectors_->setFocus();
    // Selecting the count lets the next typed digits replace it at once.
    sectors_->selectAll();
    return;
  }
  // Only reached with the count in range, so Sectors is in range once the dialog has been
  // accepted.
  QDialog::accept();
}

}  // namespace tarvel

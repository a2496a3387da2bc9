/*
 * Asks for a QDOS disk name and a density for a new floppy image. The caller reads the answers
 * through DiskName and HighDensity after the dialog closes.
 */
#include "app/floppy_image_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

namespace tarvel {

CFlpImgFormatDialog::CFlpImgFormatDialog(const QString& diskName, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Dialog"));
  setObjectName(QStringLiteral("CFlpImgFormatDialog"));
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(QStringLiteral("QDOS disk name (truncated to 10 characters):"), this);
  name_ = new QLineEdit(this);
  name_->setMaxLength(kMaxNameLength);
  // The proposed name is cut to 10 characters; for example, "MyDiskImage1" becomes "MyDiskImag".
  name_->setText(diskName.left(kMaxNameLength));
  label->setBuddy(name_);
  doubleDensity_ = new QRadioButton(QStringLiteral("Double Density - 720 KB"), this);
  highDensity_ = new QRadioButton(QStringLiteral("High Density - 1.4 MB"), this);
  // The two buttons share a parent, so they exclude each other. With double density preselected,
  // HighDensity stays false unless the user picks the other button.
  doubleDensity_->setChecked(true);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(label);
  layout->addWidget(name_);
  layout->addWidget(doubleDensity_);
  layout->addWidget(highDensity_);
  layout->addWidget(buttons);
}

// Cutting again guarantees at most 10 characters, whatever the edit holds.
QString CFlpImgFormatDialog::DiskName() const { return name_->text().left(kMaxNameLength); }

bool CFlpImgFormatDialog::HighDensity() const { return highDensity_->isChecked(); }

}  // namespace tarvel

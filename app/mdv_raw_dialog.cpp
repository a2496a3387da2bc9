/*
 * Asks for a tape duration in a single field. The validator accepts 0 to 1000 with up to three
 * decimals in the C locale. Seconds parses with the same locale, so "7.5" reads the same under any
 * user locale. Text that is not a number, such as an empty field, yields kDefaultSeconds.
 */
#include "app/mdv_raw_dialog.h"

#include <QDialogButtonBox>
#include <QDoubleValidator>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QVBoxLayout>

namespace tarvel {

CMdvRawOptions::CMdvRawOptions(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Dialog"));
  setObjectName(QStringLiteral("CMdvRawOptions"));
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(QStringLiteral("Tape duration in seconds (2 - 10):"), this);
  seconds_ = new QLineEdit(QStringLiteral("7"), this);
  auto* validator = new QDoubleValidator(0, 1000, 3, seconds_);
  // Fixes the decimal point to '.', matching the parse in Seconds.
  validator->setLocale(QLocale::c());
  seconds_->setValidator(validator);
  label->setBuddy(seconds_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(label);
  layout->addWidget(seconds_);
  layout->addWidget(buttons);
}

double CMdvRawOptions::Seconds() const {
  bool ok = false;
  // The validator lets intermediate text such as "" stand at OK, which is why the fallback is
  // needed.
  const double value = QLocale::c().toDouble(seconds_->text(), &ok);
  return ok ? value : kDefaultSeconds;
}

}  // namespace tarvel

/*
 * Shows the emulated printer's three settings and buttons for the job in progress. The caller
 * reads the settings back through Method, International and FitToPrintable after exec(). The job
 * buttons act at once on the IPrinterControl. UpdateButtons decides which of them are usable, from
 * whether the printer reports an open page or an open document.
 */
#include "app/printer_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "devices/printer/virtual_printer.h"

namespace tarvel {

CPrinterDialog::CPrinterDialog(int method, int international, int fitToPrintable, IPrinterControl* printer,
                               QWidget* parent)
    : QDialog(parent), printer_(printer) {
  setWindowTitle("Printer emulation");
  quality_ = new QComboBox(this);
  quality_->addItems({"9 pin dot matrix", "High Quality"});
  // Any method other than 0 selects the second entry, so Method() returns only 0 or 1.
  quality_->setCurrentIndex(method == 0 ? 0 : 1);
  characters_ = new QComboBox(this);
  characters_->addItems({"USA", "France", "Germany", "UK", "Denmark", "Sweden", "Italy", "Spain", "Japan"});
  // Out-of-range values land on the nearest entry: 12 shows Japan and -1 shows USA, and
  // International() returns that clamped index.
  characters_->setCurrentIndex(std::clamp(international, 0, 8));
  fit_ = new QCheckBox("Fit page to printable area", this);
  fit_->setChecked(fitToPrintable != 0);

  auto* form = new QFormLayout;
  form->addRow("Print quality", quality_);
  form->addRow("International Characters", characters_);
  form->addRow(fit_);

  endPage_ = new QPushButton("End Current Page", this);
  abort_ = new QPushButton("Abort Document", this);
  endDocument_ = new QPushButton("End Document", this);
  // Without auto-default, a focused job button does not take the Enter key, which stays with the
  // OK button.
  for (QPushButton* button : {endPage_, abort_, endDocument_}) button->setAutoDefault(false);
  auto* jobs = new QHBoxLayout;
  jobs->addWidget(endPage_);
  jobs->addWidget(abort_);
  jobs->addWidget(endDocument_);
  connect(endPage_, &QPushButton::clicked, this, [this] {
    if (printer_) printer_->EndCurrentPage();
    // Only this button is disabled; the two document buttons are left as they are.
    endPage_->setEnabled(false);
  });
  connect(abort_, &QPushButton::clicked, this, [this] {
    if (printer_) printer_->AbortDocument();
    UpdateButtons();
    // Disabled after UpdateButtons whatever the printer reports, so the same document cannot be
    // ended or aborted a second time from this dialog.
    abort_->setEnabled(false);
    endDocument_->setEnabled(false);
  });
  connect(endDocument_, &QPushButton::clicked, this, [this] {
    if (printer_) printer_->EndDocument();
    UpdateButtons();
    abort_->setEnabled(false);
    endDocument_->setEnabled(false);
  });

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(jobs);
  layout->addWidget(buttons);
  // Sets the initial states; with a null printer, all three job buttons start disabled and stay
  // so.
  UpdateButtons();
}

void CPrinterDialog::UpdateButtons() {
  endPage_->setEnabled(printer_ != nullptr && printer_->IsPageOpen());
  const bool document = printer_ != nullptr && printer_->IsDocumentOpen();
  abort_->setEnabled(document);
  endDocument_->setEnabled(document);
}

int CPrinterDialog::Method() const { return quality_->currentIndex(); }
int CPrinterDialog::International() const { return characters_->currentIndex(); }
int CPrinterDialog::FitToPrintable() const { return fit_->isChecked() ? 1 : 0; }

}  // namespace tarvel

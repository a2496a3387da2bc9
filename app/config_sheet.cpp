/*
 * Builds the nine-page sheet and fills each page from the configuration as it is added, keeping
 * the pages in tab order. OK runs each page's Check in that order and stops at the first failure,
 * switching to that page and selecting its field. Only when every check passes does the dialog
 * close. The caller then reads the results through Store, Ports and EraseOpdRam.
 */
#include "app/config_sheet.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/config_pages.h"
#include "config/config.h"
#include "support/messages.h"

namespace tarvel {

// Length is counted in QString characters. For example, a limit of 9 with a ten-character text
// gives "<label>: please enter no more than 9 characters." and names the edit as the field. The
// const_cast lets the caller focus and select that edit.
bool CheckTextLength(const QLineEdit* edit, const QString& label, int maxLength, QString& message, QWidget*& field) {
  if (edit->text().size() <= maxLength) return true;
  message = QStringLiteral("%1: please enter no more than %2 characters.").arg(label).arg(maxLength);
  field = const_cast<QLineEdit*>(edit);
  return false;
}

CConfigDialog::CConfigDialog(const CConfig& config, const ConfigSheetContext& context, QWidget* parent)
    : QDialog(parent), ports_(context.ports) {
  setWindowTitle(QStringLiteral("QL Configuration"));
  setObjectName(QStringLiteral("CConfigDialog"));
  tabs_ = new QTabWidget(this);
  // All nine captions in view: the sheet is as wide as its tab row.
  tabs_->setUsesScrollButtons(false);
  // These two pages are kept aside so Ports and EraseOpdRam can reach them without a lookup by
  // caption.
  serial_ = new CConfigSerial(context);
  opd_ = new CConfigOpd(context);
  const std::pair<CConfigPage*, const char*> pages[] = {
      {new CConfigRom(context), "ROMs"},       {new CConfigExpansion, "Expansion"},
      {new CConfigDevice, "Devices"},          {new CConfigJoystick, "Joystick"},
      {serial_, "Serial ports"},               {new CConfigCompatibility, "Compatibility"},
      {new CConfigStartup, "Start-up"},        {opd_, "OPD"},
      {new CConfigOpdRompack(context), "OPD Rompack"},
  };
  for (const auto& [page, caption] : pages) {
    // Each page is loaded before it is shown, and addTab gives the page to the tab widget as its
    // parent.
    page->Load(config);
    tabs_->addTab(page, QString::fromLatin1(caption));
    pages_.push_back(page);
  }
  // OK and Cancel only: what the sheet changes is used by the next session.
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addWidget(buttons);
}

CConfigPage* CConfigDialog::Page(const QString& caption) const {
  for (int i = 0; i < tabs_->count(); ++i) {
    // The cast holds because every tab the constructor adds is a CConfigPage. The caption must
    // match exactly.
    if (tabs_->tabText(i) == caption) return static_cast<CConfigPage*>(tabs_->widget(i));
  }
  return nullptr;
}

void CConfigDialog::accept() {
  for (CConfigPage* page : pages_) {
    QString message;
    QWidget* field = nullptr;
    if (page->Check(message, field)) continue;
    tabs_->setCurrentWidget(page);
    ShowModalMessage(message.toStdString(), MessageIcon::Warning);
    if (field != nullptr) {
      field->setFocus();
      if (auto* edit = qobject_cast<QLineEdit*>(field)) edit->selectAll();
      // An editable combo box gets its text selected too; a non-editable one has no line edit, so
      // it is only focused.
      if (auto* list = qobject_cast<QComboBox*>(field); list != nullptr && list->lineEdit() != nullptr) {
        list->lineEdit()->selectAll();
      }
    }
    return;
  }
  QDialog::accept();
}

void CConfigDialog::Store(CConfig& config) const {
  for (const CConfigPage* page : pages_) page->Store(config);
}

HostPortDevices CConfigDialog::Ports() const {
  // Ports starts from the context's devices, so only COM1-COM4 change.
  HostPortDevices ports = ports_;
  ports.com = serial_->Devices();
  return ports;
}

bool CConfigDialog::EraseOpdRam() const { return opd_->EraseRequested(); }

}  // namespace tarvel

// The sheet's ROM pages: "ROMs" (the QL's sockets), "OPD" and "OPD Rompack".
#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/config_pages.h"
#include "config/config.h"
#include "config/config_paths.h"

namespace tarvel {

namespace {

constexpr const char* kQlRomTitle = "Select a QL ROM image file";
constexpr const char* kOpdRomTitle = "Select a OPD ROM image file";

// One row of a grid: label, file name, "Select..." and, when wanted, "Active".
RomField AddRomRow(QGridLayout* grid, int row, const QString& label, bool withActive) {
  // The row's widgets are parented to the grid's widget, so the grid must already be installed on
  // a widget or group box, as each caller does by constructing it with one.
  RomField field;
  field.label = label;
  QWidget* parent = grid->parentWidget();
  auto* text = new QLabel(label, parent);
  field.edit = new QLineEdit(parent);
  field.edit->setMinimumWidth(280);
  text->setBuddy(field.edit);
  field.select = new QPushButton(QStringLiteral("Select..."), parent);
  // With auto-default off, the button does not take the default role in a dialog when it has
  // focus.
  field.select->setAutoDefault(false);
  grid->addWidget(text, row, 0);
  grid->addWidget(field.edit, row, 1);
  grid->addWidget(field.select, row, 2);
  if (withActive) {
    field.active = new QCheckBox(QStringLiteral("Active"), parent);
    grid->addWidget(field.active, row, 3);
  }
  return field;
}

// The QL ROM chooser puts its choice in the field and checks the field's "Active" box; the OPD
// chooser only places the text, with the caret at its end.
void ConnectChooser(QWidget* page, const RomField& field, bool opd, const ConfigSheetContext& context) {
  const QString folder = context.romFolder;
  const std::string programFolder = context.programFolder;
  const char* title = opd ? kOpdRomTitle : kQlRomTitle;
  // The field is captured by value. Its widget pointers stay usable because the widgets and the
  // connection's context both belong to the page.
  QObject::connect(field.select, &QPushButton::clicked, page, [page, field, title, folder, programFolder, opd] {
    const QString chosen = ChooseRomFile(page, QString::fromLatin1(title), folder, programFolder);
    // A cancelled dialog leaves the field and its Active box unchanged.
    if (chosen.isEmpty()) return;
    field.edit->setText(chosen);
    if (opd) {
      field.edit->setCursorPosition(chosen.size());
    } else if (field.active != nullptr) {
      field.active->setChecked(true);
    }
  });
}

// Fields are checked in order and the first one that is too long ends the check, so the earliest
// offending row is the one reported.
bool CheckRomFields(const RomField* fields, size_t count, QString& message, QWidget*& field) {
  for (size_t i = 0; i < count; ++i) {
    if (!CheckTextLength(fields[i].edit, fields[i].label, kMaxRomPathLength, message, field)) return false;
  }
  return true;
}

}  // namespace

QString ChooseRomFile(QWidget* parent, const QString& title, const QString& folder, const std::string& programFolder) {
  QFileDialog dialog(parent, title, folder);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setNameFilter(QStringLiteral("All Files (*)"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  const std::string path = dialog.selectedFiles().first().toStdString();
  // The dialog starts in the ROM folder but accepts any existing file. The chosen path is then
  // rewritten relative to the program folder by MakeRelativeToFolder.
  return QString::fromStdString(MakeRelativeToFolder(path, programFolder));
}

void StoreRomName(RomEntry& entry, const QLineEdit* edit) {
  const std::string name = edit->text().toStdString();
  // An unchanged name keeps the data already held for it. Any change, even to empty, clears Data,
  // so bytes held under the old name never stay with the new one.
  if (name == entry.Name) return;
  entry.Name = name;
  entry.Data.clear();
}

// ---- ROMs ------------------------------------------------------------------------------------

CConfigRom::CConfigRom(const ConfigSheetContext& context, QWidget* parent) : CConfigPage(parent) {
  auto* grid = new QGridLayout(this);
  main_ = AddRomRow(grid, 0, QStringLiteral("Main ROM"), false);
  back_ = AddRomRow(grid, 1, QStringLiteral("Back ROM"), true);
  expansion_[0] = AddRomRow(grid, 2, QStringLiteral("Ext. ROM"), true);
  expansion_[1] = AddRomRow(grid, 3, QStringLiteral("Ext. ROM 2"), true);
  grid->setRowStretch(4, 1);
  for (const RomField* field : {&main_, &back_, &expansion_[0], &expansion_[1]}) {
    ConnectChooser(this, *field, false, context);
  }
}

void CConfigRom::Load(const CConfig& config) {
  main_.edit->setText(QString::fromStdString(config.MainRom.Name));
  back_.edit->setText(QString::fromStdString(config.BackRom.Name));
  back_.active->setChecked(config.BackRom.Active);
  for (int i = 0; i < 2; ++i) {
    expansion_[i].edit->setText(QString::fromStdString(config.ExpRom[i].Name));
    // An expansion ROM shows as active only when the configuration also has ExpRomsEnabled. Store
    // rebuilds that flag from the two boxes.
    expansion_[i].active->setChecked(config.ExpRom[i].Active && config.ExpRomsEnabled);
  }
}

bool CConfigRom::Check(QString& message, QWidget*& field) const {
  const RomField fields[] = {main_, back_, expansion_[0], expansion_[1]};
  return CheckRomFields(fields, 4, message, field);
}

void CConfigRom::Store(CConfig& config) const {
  StoreRomName(config.MainRom, main_.edit);
  StoreRomName(config.BackRom, back_.edit);
  config.BackRom.Active = back_.active->isChecked();
  for (int i = 0; i < 2; ++i) {
    StoreRomName(config.ExpRom[i], expansion_[i].edit);
    config.ExpRom[i].Active = expansion_[i].active->isChecked();
  }
  // The expansion ROMs sit above 640 KB: switching one on takes that memory.
  config.ExpRomsEnabled = expansion_[0].active->isChecked() || expansion_[1].active->isChecked();
  // Ram above 640 is cut to 640, so 896 becomes 640, while smaller values stay as they are.
  // Switching the ROMs off again later does not raise it back.
  if (config.ExpRomsEnabled && config.Ram > 640) config.Ram = 640;
}

// ---- OPD -------------------------------------------------------------------------------------

CConfigOpd::CConfigOpd(const ConfigSheetContext& context, QWidget* parent) : CConfigPage(parent) {
  auto* layout = new QVBoxLayout(this);
  enable_ = new QCheckBox(QStringLiteral("Enable OPD emulation"), this);
  layout->addWidget(enable_);
  auto* group = new QGroupBox(QStringLiteral("Main ROM"), this);
  auto* grid = new QGridLayout(group);
  for (int i = 0; i < 4; ++i) {
    roms_[i] = AddRomRow(grid, i, QStringLiteral("ROM %1").arg(i + 1), false);
    // The row shows "ROM n", but messages from Check use this longer label, so a path that is too
    // long is named as "OPD Main ROM n".
    roms_[i].label = QStringLiteral("OPD Main ROM %1").arg(i + 1);
    ConnectChooser(this, roms_[i], true, context);
  }
  layout->addWidget(group);
  erase_ = new QCheckBox(QStringLiteral("Erase permanent RAM on next boot"), this);
  layout->addWidget(erase_);
  layout->addWidget(new QLabel(QStringLiteral("Read section 7 of the manual for details"), this));
  layout->addStretch(1);
}

void CConfigOpd::Load(const CConfig& config) {
  // Any true Machine value shows the box ticked.
  enable_->setChecked(config.Machine);
  for (int i = 0; i < 4; ++i) roms_[i].edit->setText(QString::fromStdString(config.OPD_MainRom[i].Name));
  // The erase box always starts clear and is never stored in the configuration; it is read only
  // through EraseRequested.
  erase_->setChecked(false);
}

bool CConfigOpd::Check(QString& message, QWidget*& field) const {
  return CheckRomFields(roms_.data(), roms_.size(), message, field);
}

void CConfigOpd::Store(CConfig& config) const {
  config.Machine = enable_->isChecked();
  for (int i = 0; i < 4; ++i) StoreRomName(config.OPD_MainRom[i], roms_[i].edit);
}

bool CConfigOpd::EraseRequested() const { return erase_->isChecked(); }

// ---- OPD Rompack -----------------------------------------------------------------------------

CConfigOpdRompack::CConfigOpdRompack(const ConfigSheetContext& context, QWidget* parent) : CConfigPage(parent) {
  auto* layout = new QVBoxLayout(this);
  auto* pack = new QGroupBox(QStringLiteral("ROM Pack"), this);
  auto* packGrid = new QGridLayout(pack);
  // The pack has a single Active box for all five ROMs, placed in column 1 above the file names,
  // while each capsule row gets its own box.
  packActive_ = new QCheckBox(QStringLiteral("Active"), pack);
  packGrid->addWidget(packActive_, 0, 1);
  for (int i = 0; i < 5; ++i) {
    pack_[i] = AddRomRow(packGrid, i + 1, QStringLiteral("ROM %1").arg(i + 1), false);
    pack_[i].label = QStringLiteral("OPD ROM pack %1").arg(i + 1);
    ConnectChooser(this, pack_[i], true, context);
  }
  layout->addWidget(pack);
  auto* capsules = new QGroupBox(QStringLiteral("ROM Capsules"), this);
  auto* capsuleGrid = new QGridLayout(capsules);
  for (int i = 0; i < 4; ++i) {
    capsules_[i] = AddRomRow(capsuleGrid, i, QStringLiteral("Capsule %1").arg(i + 1), true);
    capsules_[i].label = QStringLiteral("OPD ROM capsule %1").arg(i + 1);
    ConnectChooser(this, capsules_[i], true, context);
  }
  layout->addWidget(capsules);
  layout->addStretch(1);
}

void CConfigOpdRompack::Load(const CConfig& config) {
  packActive_->setChecked(config.OPD_PackRomActive);
  for (int i = 0; i < 5; ++i) pack_[i].edit->setText(QString::fromStdString(config.OPD_PackRom[i].Name));
  for (int i = 0; i < 4; ++i) {
    capsules_[i].edit->setText(QString::fromStdString(config.OPD_CapsuleRom[i].Name));
    capsules_[i].active->setChecked(config.OPD_CapsuleRom[i].Active);
  }
}

bool CConfigOpdRompack::Check(QString& message, QWidget*& field) const {
  return CheckRomFields(pack_.data(), pack_.size(), message, field) &&
         CheckRomFields(capsules_.data(), capsules_.size(), message, field);
}

void CConfigOpdRompack::Store(CConfig& config) const {
  config.OPD_PackRomActive = packActive_->isChecked();
  for (int i = 0; i < 5; ++i) StoreRomName(config.OPD_PackRom[i], pack_[i].edit);
  for (int i = 0; i < 4; ++i) {
    StoreRomName(config.OPD_CapsuleRom[i], capsules_[i].edit);
    config.OPD_CapsuleRom[i].Active = capsules_[i].active->isChecked();
  }
}

}  // namespace tarvel

// The sheet's machine pages: "Expansion", "Devices", "Joystick", "Compatibility", "Start-up".
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>

#include "app/config_pages.h"
#include "config/config.h"
#include "machine/machine_flags.h"

namespace tarvel {

// ---- Expansion -------------------------------------------------------------------------------

namespace {
// The video card list's items and the VideoCard values they stand for.
constexpr uint32_t kVideoCardOfItem[] = {0, 2, 1};  // None, Aurora, Q60
}  // namespace

// The items' order must match kVideoCardOfItem: item 1, Aurora, stores VideoCard 2, and item 2,
// Q60, stores 1.
CConfigExpansion::CConfigExpansion(QWidget* parent) : CConfigPage(parent) {
  auto* form = new QFormLayout(this);
  video_ = new QComboBox(this);
  video_->addItems({QStringLiteral("None"), QStringLiteral("Aurora"), QStringLiteral("Q60")});
  side_ = new QComboBox(this);
  side_->addItems({QStringLiteral("None"), QStringLiteral("QSound")});
  form->addRow(QStringLiteral("Additional video card:"), video_);
  form->addRow(QStringLiteral("QL side expansion slot:"), side_);
}

void CConfigExpansion::Load(const CConfig& config) {
  // Any value the list does not know shows as None.
  const auto* item = std::find(std::begin(kVideoCardOfItem), std::end(kVideoCardOfItem), config.VideoCard);
  // The item index is the value's position in kVideoCardOfItem, so VideoCard 1 is found at
  // position 2 and shows Q60.
  video_->setCurrentIndex(item == std::end(kVideoCardOfItem) ? 0 : static_cast<int>(item - kVideoCardOfItem));
  // Only Expansion1 equal to 1 shows QSound. Every other value shows None and is written back as 0
  // by Store.
  side_->setCurrentIndex(config.Expansion1 == 1 ? 1 : 0);
}

void CConfigExpansion::Store(CConfig& config) const {
  // The clamp keeps an index of -1 (no current item) inside the table, so it stores
  // kVideoCardOfItem[0], None.
  config.VideoCard = kVideoCardOfItem[std::clamp(video_->currentIndex(), 0, 2)];
  // Here the item index is the stored value itself: 0 is None and 1 is QSound. An index of -1
  // becomes 0.
  config.Expansion1 = static_cast<uint32_t>(std::max(side_->currentIndex(), 0));
}

// ---- Devices ---------------------------------------------------------------------------------

CConfigDevice::CConfigDevice(QWidget* parent) : CConfigPage(parent) {
  auto* grid = new QGridLayout(this);
  // Each row is a check box in column 0 and, when edit is given, a text field in column 1 whose
  // pointer is written through edit. The last three rows pass nullptr and have no name field.
  auto row = [&](int at, const char* text, QLineEdit** edit) {
    auto* box = new QCheckBox(QString::fromLatin1(text), this);
    grid->addWidget(box, at, 0);
    if (edit != nullptr) {
      *edit = new QLineEdit(this);
      grid->addWidget(*edit, at, 1);
    }
    return box;
  };
  useFloppy_ = row(0, "Floppy disk (MDV alias)", &floppyName_);
  useHardDisk_ = row(1, "Hard disk (MDV alias)", &hardDiskName_);
  hasRamDisk_ = row(2, "Ram disk", &ramName_);
  hasParPort_ = row(3, "Parallel ports", &parName_);
  subdirs_ = row(4, "Level 2 file system (subdirectories)", nullptr);
  tcp_ = row(5, "TCP/IP driver", nullptr);
  sampledSound_ = row(6, "QLSSS (sampled sound)", nullptr);
  // The empty row below the last one takes the spare height, so the rows stay packed at the top.
  grid->setRowStretch(7, 1);
}

void CConfigDevice::Load(const CConfig& config) {
  useFloppy_->setChecked(config.UseFloppyName);
  floppyName_->setText(QString::fromStdString(config.FloppyName));
  useHardDisk_->setChecked(config.UseHardDiskName);
  hardDiskName_->setText(QString::fromStdString(config.HardDiskName));
  hasRamDisk_->setChecked(config.HasRamDisk);
  ramName_->setText(QString::fromStdString(config.RamDiskName));
  hasParPort_->setChecked(config.HasParPort);
  parName_->setText(QString::fromStdString(config.ParPortName));
  subdirs_->setChecked(config.Subdirs);
  tcp_->setChecked(config.TCP);
  sampledSound_->setChecked(config.SampledSound);
}

// The fields are checked from top to bottom. The && stops at the first name that is too long, and
// that field's message and widget are the ones returned.
bool CConfigDevice::Check(QString& message, QWidget*& field) const {
  return CheckTextLength(floppyName_, QStringLiteral("Floppy disk name"), kMaxDeviceNameLength, message, field) &&
         CheckTextLength(hardDiskName_, QStringLiteral("Hard disk name"), kMaxDeviceNameLength, message, field) &&
         CheckTextLength(ramName_, QStringLiteral("Ram disk name"), kMaxDeviceNameLength, message, field) &&
         CheckTextLength(parName_, QStringLiteral("Parallel port name"), kMaxDeviceNameLength, message, field);
}

void CConfigDevice::Store(CConfig& config) const {
  // A device without a name is not installed.
  auto store = [](const QLineEdit* edit, bool on, std::string& name, bool& use) {
    // The text is cut to kMaxDeviceNameLength before it is stored. The device counts as used only
    // if its box is ticked and the stored name is non-empty, so a ticked box with an empty field
    // stores false.
    name = edit->text().left(kMaxDeviceNameLength).toStdString();
    use = on && !name.empty();
  };
  store(floppyName_, useFloppy_->isChecked(), config.FloppyName, config.UseFloppyName);
  store(hardDiskName_, useHardDisk_->isChecked(), config.HardDiskName, config.UseHardDiskName);
  store(ramName_, hasRamDisk_->isChecked(), config.RamDiskName, config.HasRamDisk);
  store(parName_, hasParPort_->isChecked(), config.ParPortName, config.HasParPort);
  config.Subdirs = subdirs_->isChecked();
  config.TCP = tcp_->isChecked();
  config.SampledSound = sampledSound_->isChecked();
}

// ---- Joystick --------------------------------------------------------------------------------

CConfigJoystick::CConfigJoystick(QWidget* parent) : CConfigPage(parent) {
  auto* form = new QFormLayout(this);
  port_ = new QComboBox(this);
  port_->addItems({QStringLiteral("Disabled"), QStringLiteral("CTL1"), QStringLiteral("CTL2")});
  invert_ = new QCheckBox(QStringLiteral("Invert Up / Down"), this);
  sensitivity_ = new QSlider(Qt::Horizontal, this);
  sensitivity_->setRange(0, 100);
  sensitivity_->setTickInterval(10);
  sensitivity_->setTickPosition(QSlider::TicksBelow);
  form->addRow(QStringLiteral("Joystick port:"), port_);
  form->addRow(invert_);
  form->addRow(QStringLiteral("Sensitivity:"), sensitivity_);
}

void CConfigJoystick::Load(const CConfig& config) {
  // Joystick1 wins when the configuration has both ports set. Store then clears Joystick2, so
  // opening and saving the page keeps only CTL1. The invert box shows only the chosen port's flag.
  if (config.Joystick1) {
    port_->setCurrentIndex(1);
    invert_->setChecked(config.InvertJoystick1);
  } else if (config.Joystick2) {
    port_->setCurrentIndex(2);
    invert_->setChecked(config.InvertJoystick2);
  } else {
    port_->setCurrentIndex(0);
    invert_->setChecked(false);
  }
  // A sensitivity outside 0..100 shows at the nearest end and is stored back that way, so 150 is
  // saved as 100.
  sensitivity_->setValue(std::clamp(config.JoystickSensitivity, 0, 100));
}

void CConfigJoystick::Store(CConfig& config) const {
  const bool invert = invert_->isChecked();
  switch (port_->currentIndex()) {
    case 1:
      config.Joystick1 = true;
      config.Joystick2 = false;
      config.InvertJoystick1 = invert;
      break;
    case 2:
      config.Joystick1 = false;
      config.Joystick2 = true;
      config.InvertJoystick2 = invert;
      break;
    // With the port disabled, both invert flags take the box's value. Load clears that box when
    // neither port is set.
    default:
      config.Joystick1 = false;
      config.Joystick2 = false;
      config.InvertJoystick1 = invert;
      config.InvertJoystick2 = invert;
      break;
  }
  config.JoystickSensitivity = sensitivity_->value();
}

// ---- Compatibility ---------------------------------------------------------------------------

CConfigCompatibility::CConfigCompatibility(QWidget* parent) : CConfigPage(parent) {
  auto* layout = new QVBoxLayout(this);
  mdvDriver_ = new QCheckBox(QStringLiteral("Use QDOS driver for MDV images"), this);
  accelerated_ = new QCheckBox(QStringLiteral("Use accelerated QDOS graphics routines"), this);
  mixedModes_ = new QCheckBox(QStringLiteral("Allow mixed display modes, disable upscaling"), this);
  for (QCheckBox* box : {mdvDriver_, accelerated_, mixedModes_}) layout->addWidget(box);
  layout->addStretch(1);
}

void CConfigCompatibility::Load(const CConfig& config) {
  mdvDriver_->setChecked(config.MdvImageDriver);
  accelerated_->setChecked(config.AcceleratedGraphics);
  mixedModes_->setChecked(config.MixedModeDisplay);
}

void CConfigCompatibility::Store(CConfig& config) const {
  config.MdvImageDriver = mdvDriver_->isChecked();
  config.AcceleratedGraphics = accelerated_->isChecked();
  // Besides the configuration, the global MachineFlags.AcceleratedGraphicsActive is set straight
  // away from the same choice.
  MachineFlags.AcceleratedGraphicsActive = config.AcceleratedGraphics;
  config.MixedModeDisplay = mixedModes_->isChecked();
}

// ---- Start-up --------------------------------------------------------------------------------

CConfigStartup::CConfigStartup(QWidget* parent) : CConfigPage(parent) {
  auto* layout = new QVBoxLayout(this);
  autoStart_ = new QCheckBox(QStringLiteral("Open QL session at start-up"), this);
  fastStartup_ = new QCheckBox(QStringLiteral("Skip QL power-on memory test"), this);
  layout->addWidget(autoStart_);
  layout->addWidget(fastStartup_);

  auto* modes = new QGroupBox(QStringLiteral("When emulation starts, set display mode to"), this);
  auto* modeLayout = new QHBoxLayout(modes);
  // Each button's id in the group is its index, and that id is the DisplayMode value Store writes.
  modeGroup_ = new QButtonGroup(this);
  const char* modeNames[] = {"Window", "Fast screen", "Full screen"};
  for (int i = 0; i < 3; ++i) {
    modes_[i] = new QRadioButton(QString::fromLatin1(modeNames[i]), modes);
    modeGroup_->addButton(modes_[i], i);
    modeLayout->addWidget(modes_[i]);
  }
  // The 640x480 full-screen mode is not offered.
  modes_[1]->setEnabled(false);
  layout->addWidget(modes);

  auto* keys = new QGroupBox(QStringLiteral("At the initial F1/F2 prompt, press"), this);
  auto* keyLayout = new QHBoxLayout(keys);
  // Ids 0 to 4 are the FirstKey values: 0 presses nothing, and 1 to 4 press F1 to F4.
  keyGroup_ = new QButtonGroup(this);
  const char* keyNames[] = {"Nothing", "F1", "F2", "F3", "F4"};
  for (int i = 0; i < 5; ++i) {
    keys_[i] = new QRadioButton(QString::fromLatin1(keyNames[i]), keys);
    keyGroup_->addButton(keys_[i], i);
    keyLayout->addWidget(keys_[i]);
  }
  layout->addWidget(keys);
  layout->addStretch(1);
}

void CConfigStartup::Load(const CConfig& config) {
  autoStart_->setChecked(config.AutoStartSession);
  fastStartup_->setChecked(config.FastStartup);
  // Values above the last button select it, so DisplayMode 7 checks Full screen and FirstKey 9
  // checks F4. A DisplayMode of 1 checks the disabled Fast screen button, which cannot be chosen
  // again once another mode is picked.
  modes_[std::min<uint32_t>(config.DisplayMode, 2)]->setChecked(true);
  keys_[std::min<uint32_t>(config.FirstKey, 4)]->setChecked(true);
}

void CConfigStartup::Store(CConfig& config) const {
  config.AutoStartSession = autoStart_->isChecked();
  config.FastStartup = fastStartup_->isChecked();
  // checkedId is -1 only when no button in the group is checked, and that is stored as 0. Load
  // always checks one button.
  config.DisplayMode = static_cast<uint32_t>(std::max(modeGroup_->checkedId(), 0));
  config.FirstKey = static_cast<uint32_t>(std::max(keyGroup_->checkedId(), 0));
}

}  // namespace tarvel

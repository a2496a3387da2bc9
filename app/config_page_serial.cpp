// The sheet's "Serial ports" page. A configuration file says only which COM port (or the
// emulated printer, or nothing) each SER channel uses; which host device a COM port is belongs
// to the user, so the four device fields below the grid are per-user settings, offered from the
// serial devices the host has.
#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>
#include <filesystem>

#include "app/config_pages.h"
#include "config/config.h"
#include "devices/host_serial_ports.h"
#include "support/log.h"

namespace tarvel {

namespace {
// Columns 0 to 3 are COM1 to COM4 and are the SerPort value itself. These two are the extra
// columns, and each column number is also the button's id in its channel's group.
constexpr int kColumnPrinter = 4;
constexpr int kColumnNone = 5;
constexpr int kMaxDevicePathLength = 259;
}  // namespace

CConfigSerial::CConfigSerial(const ConfigSheetContext& context, QWidget* parent)
    : CConfigPage(parent), deviceRoot_(context.deviceRoot) {
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  const char* headings[] = {"COM1", "COM2", "COM3", "COM4", "Printer", "None"};
  for (int column = 0; column < 6; ++column) {
    grid->addWidget(new QLabel(QString::fromLatin1(headings[column]), this), 0, column + 1, Qt::AlignHCenter);
  }
  // Each SER channel has its own button group, so the choice is exclusive within a row while
  // several channels may pick the same COM port.
  for (int channel = 0; channel < 4; ++channel) {
    grid->addWidget(new QLabel(QStringLiteral("SER%1").arg(channel + 1), this), channel + 1, 0);
    groups_[channel] = new QButtonGroup(this);
    for (int column = 0; column < 6; ++column) {
      auto* button = new QRadioButton(this);
      button->setAccessibleName(QStringLiteral("SER%1 %2").arg(channel + 1).arg(QString::fromLatin1(headings[column])));
      groups_[channel]->addButton(button, column);
      grid->addWidget(button, channel + 1, column + 1, Qt::AlignHCenter);
      choices_[channel][column] = button;
    }
  }
  layout->addLayout(grid);

  auto* hosts = new QGroupBox(QStringLiteral("Host serial devices"), this);
  auto* hostGrid = new QGridLayout(hosts);
  // The host list is read once, when the page is built, and each of the four boxes offers all of
  // it. The edit text starts as the stored device for that port, which need not be in the list.
  const std::vector<HostSerialDevice> offered = ListHostSerialDevices(deviceRoot_);
  for (int com = 0; com < 4; ++com) {
    auto* label = new QLabel(QStringLiteral("COM%1:").arg(com + 1), hosts);
    devices_[com] = new QComboBox(hosts);
    devices_[com]->setEditable(true);
    // NoInsert keeps typed paths out of the item list; the value is always read back through
    // currentText.
    devices_[com]->setInsertPolicy(QComboBox::NoInsert);
    devices_[com]->setMinimumWidth(260);
    for (const HostSerialDevice& device : offered) devices_[com]->addItem(QString::fromStdString(device.path));
    devices_[com]->setEditText(QString::fromStdString(context.ports.com[com]));
    label->setBuddy(devices_[com]);
    connected_[com] = new QLabel(hosts);
    connected_[com]->setTextFormat(Qt::PlainText);
    hostGrid->addWidget(label, com, 0);
    hostGrid->addWidget(devices_[com], com, 1);
    hostGrid->addWidget(connected_[com], com, 2);
    // Every edit re-describes the device beside its box. The direct call below fills the label at
    // start-up, before the log line reads it.
    connect(devices_[com], &QComboBox::editTextChanged, this, [this, com] { ShowConnected(com); });
    ShowConnected(com);
    if (!connected_[com]->text().isEmpty()) {
      LogLine("COM%d serial port connected to %s", com + 1, connected_[com]->text().toStdString().c_str());
    }
  }
  layout->addWidget(hosts);
  layout->addStretch(1);
}

void CConfigSerial::ShowConnected(int com) {
  connected_[com]->setText(
      QString::fromStdString(DescribeHostSerialDevice(devices_[com]->currentText().toStdString(), deviceRoot_)));
}

void CConfigSerial::Load(const CConfig& config) {
  for (int channel = 0; channel < 4; ++channel) {
    int column = kColumnNone;
    // COM is chosen only for SerType 1 with a port under 4. A bad port or an unknown type shows
    // None, and type 2 shows Printer whatever its port.
    if (config.SerType[channel] == 1 && config.SerPort[channel] < 4) column = static_cast<int>(config.SerPort[channel]);
    if (config.SerType[channel] == 2) column = kColumnPrinter;
    choices_[channel][column]->setChecked(true);
  }
}

bool CConfigSerial::Check(QString& message, QWidget*& field) const {
  for (int com = 0; com < 4; ++com) {
    const QString path = devices_[com]->currentText().trimmed();
    // An empty field means no host device and passes. Any other text must be an absolute path of
    // at most 259 characters, so "ttyUSB0" fails and "/dev/ttyUSB0" passes.
    if (path.isEmpty()) continue;
    if (!std::filesystem::path(path.toStdString()).is_absolute() || path.size() > kMaxDevicePathLength) {
      message = QStringLiteral("COM%1: please enter the full path of a host device (for example /dev/ttyUSB0).")
                    .arg(com + 1);
      field = devices_[com];
      return false;
    }
  }
  return true;
}

void CConfigSerial::Store(CConfig& config) const {
  for (int channel = 0; channel < 4; ++channel) {
    const int column = groups_[channel]->checkedId();
    // An id of -1 (no button checked) is stored as type 0, the same as None.
    if (column >= 0 && column < 4) {
      config.SerType[channel] = 1;
      config.SerPort[channel] = static_cast<uint32_t>(column);
    } else {
      // The printer and nothing keep the channel's port for a later switch back.
      config.SerType[channel] = column == kColumnPrinter ? 2 : 0;
    }
  }
}

std::array<std::string, 4> CConfigSerial::Devices() const {
  std::array<std::string, 4> devices;
  // The text is trimmed as in Check, so the text that was checked is the text returned.
  for (int com = 0; com < 4; ++com) devices[com] = devices_[com]->currentText().trimmed().toStdString();
  return devices;
}

}  // namespace tarvel

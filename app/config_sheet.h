#pragma once
// "QL Configuration": the property sheet through which the user sets up the machine the next
// session starts (memory cap, ROMs, expansion cards, device names, joystick, serial ports,
// compatibility switches, start-up, the One Per Desk). Each page holds its own copies of the
// values it shows: they are filled from the configuration before the sheet opens and copied
// back only when it closes with OK, after every page has checked its fields. A bad value keeps
// the sheet open on its page, with its message and the field selected.
#include <QDialog>
#include <QString>
#include <string>
#include <vector>

#include "devices/serial_driver.h"

class QLineEdit;
class QTabWidget;

namespace tarvel {

class CConfig;

// What the sheet needs besides the configuration.
struct ConfigSheetContext {
  std::string programFolder;  // ROM files inside it are stored relative to it
  QString romFolder;          // where the ROM file choosers start; empty: the last folder
  HostPortDevices ports;      // the per-user host devices of COM1-COM4 (and LPT1-LPT2)
  std::string deviceRoot = "/dev";  // where host serial devices are looked for
};

// One page: fills its controls from the configuration, checks them, and stores them.
class CConfigPage : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;
  virtual void Load(const CConfig& config) = 0;
  // The first bad value's message and field; true when every field is good.
  virtual bool Check(QString& message, QWidget*& field) const {
    (void)message, (void)field;
    return true;
  }
  virtual void Store(CConfig& config) const = 0;
};

class CConfigSerial;
class CConfigOpd;

class CConfigDialog : public QDialog {
  Q_OBJECT

 public:
  CConfigDialog(const CConfig& config, const ConfigSheetContext& context, QWidget* parent = nullptr);

  // After OK: every page's values into the configuration (then Modified and Normalize).
  void Store(CConfig& config) const;
  // After OK: the host devices chosen for COM1-COM4 (the rest of `context.ports` unchanged).
  HostPortDevices Ports() const;
  // After OK: "Erase permanent RAM on next boot" was checked.
  bool EraseOpdRam() const;

  QTabWidget* Tabs() const { return tabs_; }
  // A page by its caption ("ROMs", "Serial ports", ...); nullptr when there is none.
  CConfigPage* Page(const QString& caption) const;

  // OK: refused (the sheet stays open on the page of the bad field) unless every page's
  // fields are good.
  void accept() override;

 private:
  QTabWidget* tabs_ = nullptr;
  std::vector<CConfigPage*> pages_;
  CConfigSerial* serial_ = nullptr;
  CConfigOpd* opd_ = nullptr;
  HostPortDevices ports_;
};

// The check of a text field's length: false with "<label>: please enter no more than N
// characters." when it is longer.
bool CheckTextLength(const QLineEdit* edit, const QString& label, int maxLength, QString& message, QWidget*& field);

// Path limits of the configuration's texts.
inline constexpr int kMaxRomPathLength = 259;
inline constexpr int kMaxDeviceNameLength = 9;

}  // namespace tarvel

#pragma once
// The nine pages of the "QL Configuration" sheet, in their tab order.
#include <QString>
#include <array>
#include <string>

#include "app/config_sheet.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;

namespace tarvel {

struct RomEntry;

// A ROM file name with its "Select..." button (and, where the page has one, its "Active" box,
// which a choice checks).
struct RomField {
  QLineEdit* edit = nullptr;
  QPushButton* select = nullptr;
  QCheckBox* active = nullptr;
  QString label;
};

// The open-file dialog of the "Select..." buttons: an existing file, started in `folder`; the
// choice is stored relative to the program folder when it lies inside it. Empty: cancelled.
QString ChooseRomFile(QWidget* parent, const QString& title, const QString& folder, const std::string& programFolder);

// "ROMs": the main, back and two expansion ROMs.
class CConfigRom : public CConfigPage {
  Q_OBJECT

 public:
  CConfigRom(const ConfigSheetContext& context, QWidget* parent = nullptr);
  void Load(const CConfig& config) override;
  bool Check(QString& message, QWidget*& field) const override;
  void Store(CConfig& config) const override;
  const RomField& Main() const { return main_; }
  const RomField& Back() const { return back_; }
  const RomField& Expansion(int i) const { return expansion_[i]; }

 private:
  RomField main_, back_;
  std::array<RomField, 2> expansion_;
};

// "Expansion": the additional video card and the side expansion slot.
class CConfigExpansion : public CConfigPage {
  Q_OBJECT

 public:
  explicit CConfigExpansion(QWidget* parent = nullptr);
  void Load(const CConfig& config) override;
  void Store(CConfig& config) const override;
  QComboBox* VideoCard() const { return video_; }
  QComboBox* SideSlot() const { return side_; }

 private:
  QComboBox* video_;
  QComboBox* side_;
};

// "Devices": the drive aliases, RAM disk and parallel port names and the driver switches.
class CConfigDevice : public CConfigPage {
  Q_OBJECT

 public:
  explicit CConfigDevice(QWidget* parent = nullptr);
  void Load(const CConfig& config) override;
  bool Check(QString& message, QWidget*& field) const override;
  void Store(CConfig& config) const override;
  QLineEdit* FloppyName() const { return floppyName_; }
  QCheckBox* UseFloppyName() const { return useFloppy_; }
  QLineEdit* RamDiskName() const { return ramName_; }
  QCheckBox* Tcp() const { return tcp_; }

 private:
  QCheckBox *useFloppy_, *useHardDisk_, *hasRamDisk_, *hasParPort_, *subdirs_, *tcp_, *sampledSound_;
  QLineEdit *floppyName_, *hardDiskName_, *ramName_, *parName_;
};

// "Joystick": which QL port the host joystick drives, up/down inversion and sensitivity.
class CConfigJoystick : public CConfigPage {
  Q_OBJECT

 public:
  explicit CConfigJoystick(QWidget* parent = nullptr);
  void Load(const CConfig& config) override;
  void Store(CConfig& config) const override;
  QComboBox* Port() const { return port_; }
  QCheckBox* Invert() const { return invert_; }
  QSlider* Sensitivity() const { return sensitivity_; }

 private:
  QComboBox* port_;
  QCheckBox* invert_;
  QSlider* sensitivity_;
};

// "Serial ports": what SER1-SER4 are connected to (COM1-COM4, the emulated printer or nothing)
// and, per user, which host device each COM port is.
class CConfigSerial : public CConfigPage {
  Q_OBJECT

 public:
  CConfigSerial(const ConfigSheetContext& context, QWidget* parent = nullptr);
  void Load(const CConfig& config) override;
  bool Check(QString& message, QWidget*& field) const override;
  void Store(CConfig& config) const override;
  // The host devices of COM1-COM4 as entered.
  std::array<std::string, 4> Devices() const;

  // Channel 0-3, column 0-5 (COM1-COM4, Printer, None).
  QRadioButton* Choice(int channel, int column) const { return choices_[channel][column]; }
  QComboBox* Device(int com) const { return devices_[com]; }
  QLabel* Connected(int com) const { return connected_[com]; }

 private:
  void ShowConnected(int com);

  std::string deviceRoot_;
  std::array<std::array<QRadioButton*, 6>, 4> choices_{};
  std::array<QButtonGroup*, 4> groups_{};
  std::array<QComboBox*, 4> devices_{};
  std::array<QLabel*, 4> connected_{};
};

// "Compatibility": the microdrive image driver, the accelerated graphics and mixed modes.
class CConfigCompatibility : public CConfigPage {
  Q_OBJECT

 public:
  explicit CConfigCompatibility(QWidget* parent = nullptr);
  void Load(const CConfig& config) override;
  void Store(CConfig& config) const override;
  QCheckBox* Accelerated() const { return accelerated_; }

 private:
  QCheckBox *mdvDriver_, *accelerated_, *mixedModes_;
};

// "Start-up": the session started with the program, the memory test, the display mode and the
// key pressed at the ROM's F1/F2 prompt.
class CConfigStartup : public CConfigPage {
  Q_OBJECT

 public:
  explicit CConfigStartup(QWidget* parent = nullptr);
  void Load(const CConfig& config) override;
  void Store(CConfig& config) const override;
  QRadioButton* FirstKey(int key) const { return keys_[key]; }
  QRadioButton* DisplayMode(int mode) const { return modes_[mode]; }
  QCheckBox* AutoStart() const { return autoStart_; }

 private:
  QCheckBox *autoStart_, *fastStartup_;
  std::array<QRadioButton*, 3> modes_{};
  std::array<QRadioButton*, 5> keys_{};
  QButtonGroup *modeGroup_, *keyGroup_;
};

// "OPD": the One Per Desk switch, its four system ROMs and the permanent RAM's erase request.
class CConfigOpd : public CConfigPage {
  Q_OBJECT

 public:
  CConfigOpd(const ConfigSheetContext& context, QWidget* parent = nullptr);
  void Load(const CConfig& config) override;
  bool Check(QString& message, QWidget*& field) const override;
  void Store(CConfig& config) const override;
  bool EraseRequested() const;
  QCheckBox* Enable() const { return enable_; }
  QCheckBox* Erase() const { return erase_; }
  const RomField& Rom(int i) const { return roms_[i]; }

 private:
  QCheckBox *enable_, *erase_;
  std::array<RomField, 4> roms_;
};

// "OPD Rompack": the ROM pack (five images, one switch) and four ROM capsules.
class CConfigOpdRompack : public CConfigPage {
  Q_OBJECT

 public:
  CConfigOpdRompack(const ConfigSheetContext& context, QWidget* parent = nullptr);
  void Load(const CConfig& config) override;
  bool Check(QString& message, QWidget*& field) const override;
  void Store(CConfig& config) const override;
  const RomField& Pack(int i) const { return pack_[i]; }
  const RomField& Capsule(int i) const { return capsules_[i]; }

 private:
  QCheckBox* packActive_;
  std::array<RomField, 5> pack_;
  std::array<RomField, 4> capsules_;
};

// Stores an edited ROM name: an unchanged name keeps the image a package supplied.
void StoreRomName(RomEntry& entry, const QLineEdit* edit);

}  // namespace tarvel

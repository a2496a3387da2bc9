#pragma once
// "Printer emulation": the print quality, the international character set and "Fit page to
// printable area" of the emulated printer, and the buttons that end its page or document.
#include <QDialog>

class QCheckBox;
class QComboBox;
class QPushButton;

namespace tarvel {

class IPrinterControl;

class CPrinterDialog : public QDialog {
  Q_OBJECT

 public:
  // `printer` may be null (no printer emulation): the job buttons stay disabled.
  CPrinterDialog(int method, int international, int fitToPrintable, IPrinterControl* printer,
                 QWidget* parent = nullptr);

  int Method() const;
  int International() const;
  int FitToPrintable() const;

  QComboBox* QualityList() const { return quality_; }
  QComboBox* CharacterList() const { return characters_; }
  QPushButton* EndPageButton() const { return endPage_; }
  QPushButton* AbortButton() const { return abort_; }
  QPushButton* EndDocumentButton() const { return endDocument_; }

 private:
  void UpdateButtons();

  IPrinterControl* printer_;
  QComboBox* quality_;
  QComboBox* characters_;
  QCheckBox* fit_;
  QPushButton* endPage_;
  QPushButton* abort_;
  QPushButton* endDocument_;
};

}  // namespace tarvel

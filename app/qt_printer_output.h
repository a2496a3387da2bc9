#pragma once
// The emulated printer's pages on the host's printer (through CUPS) or in a PDF file, as the
// user chooses in Qt's print dialog. The dialog opens when a QL program first prints in a
// session, with the application's printer settings (File > Page Setup) preselected; the
// document then stays on the chosen printer until the QL closes its channel.
#include <QPainter>
#include <QPrinter>
#include <functional>

#include "devices/printer/printer_output.h"

class QWidget;

namespace tarvel {

class CQtPrinterOutput : public printer::IPrinterOutput {
 public:
  // `settings` is the application's printer (it must outlive this object); `ask` shows the
  // print dialog on it and answers whether the user chose to print.
  CQtPrinterOutput(QPrinter& settings, std::function<bool(QPrinter&)> ask);
  ~CQtPrinterOutput() override;

  int32_t ChooseDevice(printer::PrinterDevice& device) override;
  int32_t StartDocument(const std::string& name) override;
  int32_t StartPage() override;
  int32_t EndPage(const printer::CPrinterPage& page, const printer::PageGeometry& geometry) override;
  void EndDocument() override;
  void AbortDocument() override;

 private:
  QPrinter& printer_;
  std::function<bool(QPrinter&)> ask_;
  QPainter painter_;
  bool firstPage_ = true;
};

// The QL screen on a printer or PDF: the picture as large as the page allows, its shape kept,
// centred across the top of the page. False when the printer could not be started.
bool PrintPicture(QPrinter& printer, const QImage& picture);

}  // namespace tarvel

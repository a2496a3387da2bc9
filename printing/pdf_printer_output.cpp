/*
 * Opens a QPdfWriter on the first ChooseDevice, at 720 pixels per inch on margin-free A4, and
 * reports its size as the printer device. The first StartPage begins the painter and later ones
 * add pages; EndPage paints through PaintPrinterPage. A failed begin sets failed_ for good, so
 * later calls report a fault and Finish returns false.
 */
#include "printing/pdf_printer_output.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QString>

#include "printing/page_painter.h"
#include "support/errors.h"

namespace tarvel::printer {

CPdfPrinterOutput::CPdfPrinterOutput(std::string path) : path_(std::move(path)) {}

CPdfPrinterOutput::~CPdfPrinterOutput() { Finish(); }

int32_t CPdfPrinterOutput::ChooseDevice(PrinterDevice& device) {
  if (!writer_) {
    writer_ = std::make_unique<QPdfWriter>(QString::fromStdString(path_));
    writer_->setResolution(kResolution);
    writer_->setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    writer_->setTitle(QStringLiteral("QL document"));
    writer_->setCreator(QStringLiteral("Tarvel"));
  }
  device.dpiX = writer_->logicalDpiX();
  device.dpiY = writer_->logicalDpiY();
  device.printableWidth = writer_->width();
  device.printableHeight = writer_->height();
  device.offsetX = 0;
  device.offsetY = 0;
  return failed_ ? kHostWriteFault : 0;
}

int32_t CPdfPrinterOutput::StartDocument(const std::string&) { return failed_ ? kHostWriteFault : 0; }

int32_t CPdfPrinterOutput::StartPage() {
  if (failed_ || !writer_) return kHostWriteFault;
  if (!painter_.isActive()) {
    if (!painter_.begin(writer_.get())) {
      failed_ = true;
      return kHostAccessDenied;
    }
  } else if (!writer_->newPage()) {
    return kHostWriteFault;
  }
  ++pages_;
  return 0;
}

int32_t CPdfPrinterOutput::EndPage(const CPrinterPage& page, const PageGeometry& geometry) {
  if (!painter_.isActive()) return kHostWriteFault;
  PaintPrinterPage(painter_, page, geometry);
  return 0;
}

bool CPdfPrinterOutput::Finish() {
  // Ending the painter completes the file.
  if (painter_.isActive()) return painter_.end() && !failed_;
  return !failed_;
}

}  // namespace tarvel::printer

/*
 * Drives a QPrinter through one QPainter, page by page, for the emulated printer. ChooseDevice
 * asks the user and reports the printable size. After it, StartDocument opens the painter,
 * StartPage and EndPage follow for each page, and EndDocument or AbortDocument closes the painter.
 * The destructor ends a painter that is still open. PrintPicture stands apart and prints one image
 * in a single call.
 */
#include "app/qt_printer_output.h"

#include <QImage>
#include <QPageLayout>
#include <QString>

#include "printing/page_painter.h"
#include "support/errors.h"

namespace tarvel {

CQtPrinterOutput::CQtPrinterOutput(QPrinter& settings, std::function<bool(QPrinter&)> ask)
    : printer_(settings), ask_(std::move(ask)) {}

CQtPrinterOutput::~CQtPrinterOutput() {
  if (painter_.isActive()) painter_.end();
}

int32_t CQtPrinterOutput::ChooseDevice(printer::PrinterDevice& device) {
  // Without an ask function, or when the user declines, the device is left unfilled.
  if (!ask_ || !ask_(printer_)) return kErrUserCancelled;
  const int resolution = printer_.resolution();
  // Measured in device pixels at the printer's resolution; for example, a printable width of 8
  // inches at 600 dpi gives 4800.
  const QRect paint = printer_.pageLayout().paintRectPixels(resolution);
  device.dpiX = printer_.logicalDpiX();
  device.dpiY = printer_.logicalDpiY();
  device.printableWidth = paint.width();
  device.printableHeight = paint.height();
  // The painter's origin is the printable area's corner already.
  device.offsetX = 0;
  device.offsetY = 0;
  return 0;
}

int32_t CQtPrinterOutput::StartDocument(const std::string& name) {
  printer_.setDocName(QString::fromStdString(name));
  firstPage_ = true;
  if (!painter_.begin(&printer_)) return kHostAccessDenied;
  return 0;
}

int32_t CQtPrinterOutput::StartPage() {
  if (!painter_.isActive()) return kHostWriteFault;
  // QPainter::begin already starts the first page, so newPage is called only from the second page
  // on.
  if (!firstPage_ && !printer_.newPage()) return kHostWriteFault;
  firstPage_ = false;
  return 0;
}

int32_t CQtPrinterOutput::EndPage(const printer::CPrinterPage& page, const printer::PageGeometry& geometry) {
  if (!painter_.isActive()) return kHostWriteFault;
  // The page is painted whole when it ends, not while it is being filled.
  printer::PaintPrinterPage(painter_, page, geometry);
  return 0;
}

void CQtPrinterOutput::EndDocument() {
  if (painter_.isActive()) painter_.end();
}

void CQtPrinterOutput::AbortDocument() {
  // abort comes before end, so the job is discarded rather than finished.
  printer_.abort();
  if (painter_.isActive()) painter_.end();
}

bool PrintPicture(QPrinter& printer, const QImage& picture) {
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  const QRect page = painter.viewport();
  if (!picture.isNull() && page.width() > 0) {
    QSize size = picture.size();
    size.scale(page.size(), Qt::KeepAspectRatio);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // For example, a 600x800 picture on a 3000x3000 viewport scales to 2250x3000 and starts at x =
    // (3000 - 2250) / 2 = 375. Smoothing is off, so enlarged pixels stay sharp blocks.
    painter.drawImage(QRect(QPoint((page.width() - size.width()) / 2, 0), size), picture);
  }
  return painter.end();
}

}  // namespace tarvel

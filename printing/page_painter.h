#pragma once
// Draws a page of the emulated printer on a Qt paint device (a printer or a PDF writer) whose
// coordinates are device pixels with the origin at the printable area's top left.
//
// The 9-pin dots are rasterised into one 1-bit layer at the device's resolution and drawn as a
// mask, which keeps a page of tens of thousands of dots small in a PDF; characters of the
// high-quality mode are set in the host's monospaced font, stretched to the printer's pitch;
// bit-image bands are drawn as 1-bit pictures whose white lets the page show through.
#include <QImage>

#include "devices/printer/printer_output.h"

class QPainter;

namespace tarvel::printer {

void PaintPrinterPage(QPainter& painter, const CPrinterPage& page, const PageGeometry& geometry);

// The dots of a page as a 1-bit layer (colour 1 black, 0 transparent) from the device's
// origin; a null image when the page has no dots.
QImage RasterizeDots(const CPrinterPage& page, const PageGeometry& geometry);

}  // namespace tarvel::printer

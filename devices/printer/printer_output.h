#pragma once
// Where the emulated printer's pages go: the host's printer or a PDF file, behind a small
// interface so that the interpreter stays free of the GUI toolkit. The host side chooses a
// device (the print dialog), opens a document and draws each page as it ends.
#include <cstdint>
#include <string>

#include "devices/printer/printer_page.h"

namespace tarvel::printer {

// A printing device in its own pixels.
struct PrinterDevice {
  double dpiX = 720;
  double dpiY = 720;
  double printableWidth = 0;   // pixels
  double printableHeight = 0;  // pixels
  double offsetX = 0;          // the unprintable left margin, pixels
  double offsetY = 0;          // the unprintable top margin, pixels
};

// How printer units map to a device: an 8-inch line fills 8 inches, or the printable width
// when that is narrower; the vertical scale keeps the proportions. The page is as long as
// the printable height allows.
struct PageGeometry {
  double horizontalScale = 1;  // pixels per unit across
  double verticalScale = 1;    // pixels per unit down
  int32_t pageLength = 0;      // vertical units
  int dotWidth = 2;            // pixels
  int dotHeight = 2;           // pixels
  double offsetX = 0;
  double offsetY = 0;
  double X(double units) const { return units * horizontalScale + offsetX; }
  double Y(double units) const { return units * verticalScale + offsetY; }
};

PageGeometry ComputePageGeometry(const PrinterDevice& device);

class IPrinterOutput {
 public:
  virtual ~IPrinterOutput() = default;
  // The print dialog: the device the user chose. 0, kErrUserCancelled or another error.
  virtual int32_t ChooseDevice(PrinterDevice& device) = 0;
  // A document on the chosen device; 0 or the error (the device is then released).
  virtual int32_t StartDocument(const std::string& name) = 0;
  virtual int32_t StartPage() = 0;
  // Draws the finished page; 0 or the error.
  virtual int32_t EndPage(const CPrinterPage& page, const PageGeometry& geometry) = 0;
  virtual void EndDocument() = 0;
  virtual void AbortDocument() = 0;
};

}  // namespace tarvel::printer

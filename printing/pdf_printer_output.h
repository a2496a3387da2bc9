#pragma once
// The emulated printer's pages into one PDF file: every document printed in a run goes into the
// same file, one PDF page per printed page, on A4 paper without unprintable margins. The file
// is written when the first page starts and finished by Finish (or the destructor).
#include <QPainter>
#include <memory>
#include <string>

#include "devices/printer/printer_output.h"

class QPdfWriter;

namespace tarvel::printer {

class CPdfPrinterOutput : public IPrinterOutput {
 public:
  static constexpr int kResolution = 720;  // pixels per inch of the writer

  explicit CPdfPrinterOutput(std::string path);
  ~CPdfPrinterOutput() override;

  int32_t ChooseDevice(PrinterDevice& device) override;
  int32_t StartDocument(const std::string& name) override;
  int32_t StartPage() override;
  int32_t EndPage(const CPrinterPage& page, const PageGeometry& geometry) override;
  void EndDocument() override {}
  void AbortDocument() override {}

  // Closes the file; true when it was written well (or nothing was printed).
  bool Finish();
  int Pages() const { return pages_; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::unique_ptr<QPdfWriter> writer_;
  QPainter painter_;
  int pages_ = 0;
  bool failed_ = false;
};

}  // namespace tarvel::printer

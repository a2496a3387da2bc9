#pragma once
// The emulated dot-matrix printer behind the SER channels set to "Printer": an interpreter of
// the escape-code language of a 9-pin printer that lays the page out in printer units
// (CPrinterPage) and hands each finished page to the host's printer or a PDF file
// (IPrinterOutput).
//
// Two qualities: "9 pin dot matrix" fires the head's dots as the printer would, glyph by glyph
// from our own 9 x 9 character set; "High Quality" sets the same characters in a host font and
// draws bit images as pictures. The job state follows the printer's paper: a document opens
// with the first thing that needs a page (which is when the host's print dialog is asked
// once), pages end by form feed, by a line past the page end or from the settings dialog, and
// the document ends when the QL closes the channel.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "devices/printer/printer_output.h"
#include "devices/printer/printer_page.h"
#include "devices/serial_driver.h"

namespace tarvel {

// What the printer settings dialog and the window do with the printer.
class IPrinterControl {
 public:
  virtual ~IPrinterControl() = default;
  virtual bool IsPageOpen() const = 0;
  virtual bool IsDocumentOpen() const = 0;
  // Ends the page in progress, as a form feed would.
  virtual void EndCurrentPage() = 0;
  virtual void AbortDocument() = 0;
  virtual void EndDocument() = 0;
  // The stored "Method" (1 high quality, otherwise 9-pin) and "International" (0-8) values;
  // they apply now and again at the start of every document.
  virtual void ApplySettings(int method, int international) = 0;
};

class CVirtualPrinter : public IPrinterSink, public IPrinterControl {
 public:
  // Style flags.
  enum Style : uint32_t {
    kDoubleStrike = 1u << 0,
    kEmphasized = 1u << 1,
    kUnderline = 1u << 2,
    kDoubleWidth = 1u << 3,
    kOneLineDoubleWidth = 1u << 4,
    kSuperscript = 1u << 5,
    kSubscript = 1u << 6,
    kItalic = 1u << 7,
    kElite = 1u << 8,
    kCondensed = 1u << 9,
    kProportional = 1u << 10,
  };
  static constexpr uint32_t kMaxBitImageColumns = 3840;
  static constexpr int32_t kLineWidth = 5760;  // 8 inches
  static constexpr int32_t kDefaultPageLength = 7200;

  CVirtualPrinter();
  ~CVirtualPrinter() override;
  CVirtualPrinter(const CVirtualPrinter&) = delete;
  CVirtualPrinter& operator=(const CVirtualPrinter&) = delete;

  // Where pages go; nullptr: nowhere (the first page is refused as a cancelled print dialog).
  void SetOutput(printer::IPrinterOutput* output) { output_ = output; }
  // A new session's printer: a document still open ends, everything is reset, a refused print
  // dialog is forgotten, and the stored settings apply.
  void Restart();

  // Bytes from the QL.
  void Write(const uint8_t* bytes, uint32_t count);

  // IPrinterSink: the serial channel's open, bytes and close (which ends the document).
  void Put(const uint8_t* bytes, uint32_t count) override { Write(bytes, count); }
  void End() override { EndDocument(); }

  // IPrinterControl
  bool IsPageOpen() const override { return pageOpen_; }
  bool IsDocumentOpen() const override { return documentOpen_; }
  void EndCurrentPage() override { FormFeed(); }
  void AbortDocument() override;
  void EndDocument() override;
  void ApplySettings(int method, int international) override;

  // The state, for tests and the settings dialog.
  bool HighQuality() const { return highQuality_; }
  bool Refused() const { return refused_; }
  int32_t X() const { return x_; }
  int32_t Y() const { return y_; }
  int32_t LineSpacing() const { return lineSpacing_; }
  int32_t PageLength() const { return pageLength_; }
  int32_t LeftMargin() const { return leftMargin_; }
  int32_t RightMargin() const { return rightMargin_; }
  int32_t CharacterUnit() const { return characterUnit_; }
  uint32_t StyleFlags() const { return style_; }
  int International() const { return international_; }
  const std::vector<int32_t>& TabStops() const { return tabs_; }
  // The page being built (empty when no page is open).
  const printer::CPrinterPage& Page() const { return page_; }

 private:
  enum class State { Text, Escape, Parameters, BitImage, TabList };

  void Reset();
  void Feed(uint8_t byte);
  void TextByte(uint8_t byte);
  void ControlCode(uint8_t code, uint8_t received);
  void EscapeCommand(uint8_t command);
  void ParameterCommand();
  void TabListByte(uint8_t byte);
  void ExpectParameters(int command, uint32_t count);

  void RecomputeCharacterUnit();
  int32_t Advance() const;
  void LineFeed();
  void FormFeed();
  void FeedPaper(int32_t units);
  void PrintCharacter(int glyph);
  void DrawNinePin(int glyph, int32_t advance);
  void DrawHighQuality(int glyph, int32_t advance);
  void BeginBitImage(int mode, uint32_t columns);
  void PrintBitImage();
  void FlushBand();

  bool EnsurePage();
  void FinishPage();

  printer::IPrinterOutput* output_ = nullptr;
  printer::CPrinterPage page_;
  printer::PageGeometry geometry_;

  // The interpreter.
  State state_ = State::Text;
  int command_ = 0;
  uint32_t needed_ = 1;
  std::array<uint8_t, 3> parameters_{};
  uint32_t parameterCount_ = 0;
  int bitImageMode_ = 0;
  std::vector<uint8_t> bitImage_;
  int tabCommand_ = 0;
  int tabCount_ = 0;
  uint8_t previousTab_ = 0;

  // The printer's settings and head.
  uint32_t style_ = 0;
  int32_t characterUnit_ = 6;
  int international_ = 0;
  int32_t lineSpacing_ = 72;
  bool upperCodesAreControls_ = true;
  bool controlCodesPrintable_ = false;
  int32_t x_ = 0;
  int32_t y_ = 0;
  int32_t leftMargin_ = 0;
  int32_t rightMargin_ = kLineWidth;
  int32_t pageLength_ = kDefaultPageLength;
  std::vector<int32_t> tabs_;

  // The settings' values and the job.
  bool highQuality_ = true;
  int storedMethod_ = 1;
  int storedInternational_ = 0;
  bool documentOpen_ = false;
  bool pageOpen_ = false;
  bool refused_ = false;
  bool jobStarted_ = false;  // bytes of the current job have arrived

  // High quality: bit-image rows waiting to be drawn as one picture.
  struct Band {
    printer::PrinterImageBand image;
    int32_t nextY = 0;
    int32_t capacity = 0;
  };
  std::optional<Band> band_;
};

}  // namespace tarvel

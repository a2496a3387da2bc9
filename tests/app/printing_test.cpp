// Printing from the window: the QL screen printed to a PDF file (read back with poppler's
// pdftoppm), the "Printer emulation" dialog with its job buttons, and the command that stores
// its settings and hands them to the emulated printer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QPrinter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <array>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/main_window.h"
#include "app/printer_dialog.h"
#include "app/settings_store.h"
#include "app/tarvel_view.h"
#include "config/config.h"
#include "devices/printer/virtual_printer.h"
#include "machine/ql_machine.h"
#include "qt_test_app.h"
#include "window_test_base.h"

namespace tarvel {
namespace {

bool HavePoppler() { return std::system("command -v pdftoppm >/dev/null") == 0; }

class PrintingWindowTest : public test::WindowTestBase {
 protected:
  void SetUp() override {
    WindowTestBase::SetUp();
    MainFrameOptions options;
    options.programFolder = root_;
    options.recordMessages = true;
    MakeFrame(options);
  }
};

// The picture the display shows, on an A4 PDF page: as wide as the page, its shape kept, at the
// top; the rest of the page stays white.
TEST_F(PrintingWindowTest, TheQlScreenPrintsToAPdfFile) {
  if (!HavePoppler()) GTEST_SKIP() << "pdftoppm (poppler-utils) is not installed";
  const QString path = folder_.filePath("screen.pdf");
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(path);
  printer.setPageSize(QPageSize(QPageSize::A4));
  printer.setPageMargins(QMarginsF(0, 0, 0, 0));
  ASSERT_TRUE(frame_->PrintScreen(printer));
  ASSERT_TRUE(::QFile::exists(path));

  const QImage picture = frame_->DisplayView()->Render();
  ASSERT_FALSE(picture.isNull());
  const std::string out = folder_.filePath("page").toStdString();
  const std::string command = "pdftoppm -r 36 -singlefile -png '" + path.toStdString() + "' '" + out + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  QImage page(QString::fromStdString(out + ".png"));
  ASSERT_FALSE(page.isNull());
  page = page.convertToFormat(QImage::Format_RGB32);
  const int shownHeight = page.width() * picture.height() / picture.width();
  ASSERT_LT(shownHeight + 4, page.height());
  // The picture, block by block, keeps its colours (block means, as the two scalings differ in
  // detail).
  const QImage expected =
      picture.scaled(page.width(), shownHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
  auto mean = [](const QImage& image, QRect block) {
    double r = 0, g = 0, b = 0;
    for (int y = block.top(); y <= block.bottom(); ++y) {
      for (int x = block.left(); x <= block.right(); ++x) {
        const QColor c = image.pixelColor(x, y);
        r += c.red(), g += c.green(), b += c.blue();
      }
    }
    const double n = block.width() * block.height();
    return std::array<double, 3>{r / n, g / n, b / n};
  };
  for (int by = 0; by < 4; ++by) {
    for (int bx = 0; bx < 4; ++bx) {
      const QRect block(bx * page.width() / 4, by * shownHeight / 4, page.width() / 4, shownHeight / 4);
      const auto want = mean(expected, block);
      const auto got = mean(page, block);
      for (int channel = 0; channel < 3; ++channel) EXPECT_NEAR(got[channel], want[channel], 24) << bx << "," << by;
    }
  }
  for (int x = 0; x < page.width(); x += 7) {
    EXPECT_EQ(page.pixelColor(x, page.height() - 3), QColor(Qt::white)) << x;
  }
}

// Accepting the dialog stores the three values and the emulated printer takes them at once.
TEST_F(PrintingWindowTest, ThePrinterEmulationCommandStoresAndAppliesTheSettings) {
  EXPECT_TRUE(frame_->Machine().VirtualPrinter().HighQuality());
  EXPECT_EQ(frame_->Machine().VirtualPrinter().International(), 3);
  bool seen = false;
  QTimer::singleShot(0, [&seen] {
    auto* dialog = qobject_cast<CPrinterDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    seen = true;
    EXPECT_EQ(dialog->windowTitle(), "Printer emulation");
    EXPECT_FALSE(dialog->EndPageButton()->isEnabled());
    dialog->QualityList()->setCurrentIndex(0);
    dialog->CharacterList()->setCurrentIndex(2);
    dialog->accept();
  });
  EXPECT_TRUE(frame_->RunCommand(CommandId::PrinterEmulation));
  ASSERT_TRUE(seen);
  EXPECT_EQ(settings_.printMethod, 0);
  EXPECT_EQ(settings_.international, 2);
  EXPECT_EQ(store_->ReadInt("PrinterEmulation", "Method"), 0);
  EXPECT_EQ(store_->ReadInt("PrinterEmulation", "International"), 2);
  EXPECT_FALSE(frame_->Machine().VirtualPrinter().HighQuality());
  EXPECT_EQ(frame_->Machine().VirtualPrinter().International(), 2);
}

struct NullOutput : printer::IPrinterOutput {
  int ended = 0;
  int aborted = 0;
  int32_t ChooseDevice(printer::PrinterDevice& device) override {
    device.printableWidth = 5760;
    device.printableHeight = 7000;
    return 0;
  }
  int32_t StartDocument(const std::string&) override { return 0; }
  int32_t StartPage() override { return 0; }
  int32_t EndPage(const printer::CPrinterPage&, const printer::PageGeometry&) override {
    ++ended;
    return 0;
  }
  void EndDocument() override {}
  void AbortDocument() override { ++aborted; }
};

// The job buttons follow the printer: a page in progress can be ended, a document ended or
// aborted; each press disables what no longer applies.
TEST(PrinterDialogTest, JobButtonsFollowThePrinter) {
  test::EnsureQtApplication();
  NullOutput output;
  CVirtualPrinter printer;
  printer.SetOutput(&output);
  {
    CPrinterDialog idle(1, 3, 1, &printer);
    EXPECT_FALSE(idle.EndPageButton()->isEnabled());
    EXPECT_FALSE(idle.AbortButton()->isEnabled());
    EXPECT_EQ(idle.Method(), 1);
    EXPECT_EQ(idle.International(), 3);
    EXPECT_EQ(idle.FitToPrintable(), 1);
  }
  const uint8_t text[] = {'Q', 'L'};
  printer.Write(text, 2);
  CPrinterDialog dialog(0, 8, 0, &printer);
  EXPECT_EQ(dialog.QualityList()->currentText(), "9 pin dot matrix");
  EXPECT_EQ(dialog.CharacterList()->currentText(), "Japan");
  ASSERT_TRUE(dialog.EndPageButton()->isEnabled());
  dialog.EndPageButton()->click();
  EXPECT_EQ(output.ended, 1);
  EXPECT_FALSE(dialog.EndPageButton()->isEnabled());
  ASSERT_TRUE(dialog.AbortButton()->isEnabled());
  dialog.AbortButton()->click();
  EXPECT_EQ(output.aborted, 1);
  EXPECT_FALSE(printer.IsDocumentOpen());
  EXPECT_FALSE(dialog.EndDocumentButton()->isEnabled());
  // Without the printer emulation nothing can be pressed.
  CPrinterDialog none(1, 0, 1, nullptr);
  EXPECT_FALSE(none.EndDocumentButton()->isEnabled());
}

}  // namespace
}  // namespace tarvel

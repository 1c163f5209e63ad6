// Printing into PDF files, which needs no printer: the page's size and the
// picture's place on it, measured on the page as pdftoppm renders it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include "app/mainwindow/Printing.h"
#include "ui/PdfPages.h"

namespace gr {
namespace {

// One colour throughout, given as 0xAARRGGBB, so any pixel well inside the printed box can stand
// for the whole picture.
PixelBuffer Plain(int32_t width, int32_t height, uint32_t colour) {
  PixelBuffer picture(width, height);
  std::fill(picture.Pixels.begin(), picture.Pixels.end(), colour);
  return picture;
}

TEST(PrintingTest, PdfPageIsA4At300DpiInEitherOrientation) {
  const PrinterSetup portrait = Printing::PdfSetup(false);
  EXPECT_EQ(portrait.Dpi, 300);
  // 210 mm / 25.4 * 300 = 2480.3 and 297 mm give 3507.9; the tolerance of 1 leaves the rounding
  // open.
  EXPECT_NEAR(portrait.Width, 2480, 1);
  EXPECT_NEAR(portrait.Height, 3508, 1);
  EXPECT_FALSE(portrait.IsLandscape());
  const PrinterSetup landscape = Printing::PdfSetup(true);
  EXPECT_EQ(landscape.Width, portrait.Height);
  EXPECT_EQ(landscape.Height, portrait.Width);
  EXPECT_TRUE(landscape.IsLandscape());
}

TEST(PrintingTest, PictureLandsWherePrintRectPutsIt) {
  QTemporaryDir folder;
  struct Case {
    bool landscape;
    PrintChoice choice;
    int32_t width, height;
  } cases[] = {
      {false, {PrintScaling::BestFit, 300, 10}, 40, 20},
      {true, {PrintScaling::StretchToFill, 300, 25}, 10, 10},
      {false, {PrintScaling::OriginalSize, 150, 10}, 300, 200},  // 2 × 1.33 inches
  };
  int index = 0;
  for (const Case& c : cases) {
    const PrinterSetup setup = Printing::PdfSetup(c.landscape);
    // The last case scales 300 by 200 pixels from 150 to 300 dpi, 600 by 400 on the page, so its
    // box starts near (2480 - 600) / 2 = 940 and (3508 - 400) / 2 = 1554.
    const PrintBox box = PrintRectOn(setup, c.width, c.height, c.choice);
    const QString pdf = folder.filePath(QString("page%1.pdf").arg(index++));
    ASSERT_TRUE(Printing::Print(setup, Plain(c.width, c.height, 0xFFC00000), box, pdf.toStdString()));
    const auto rendered = testing::RenderPdf(pdf);
    // The skip comes after Print, so even without the tool the first case still checks that
    // printing succeeds.
    if (!rendered) GTEST_SKIP() << "pdftoppm is not installed (poppler-utils), so the page cannot be looked at";
    ASSERT_FALSE(rendered->Page.isNull()) << "pdftoppm could not render " << pdf.toStdString();
    // RenderPdf draws at 300 dpi, the resolution of the PDF setup, so pixels of the rendered page
    // compare with the box directly.
    EXPECT_NEAR(rendered->Page.width(), setup.Width, 1);
    EXPECT_NEAR(rendered->Page.height(), setup.Height, 1);
    EXPECT_NEAR(rendered->Ink.left(), box.Left, 2);
    EXPECT_NEAR(rendered->Ink.top(), box.Top, 2);
    // QRect's right and bottom name the last pixel inside, while the box gives the edge after it:
    // ink up to column 1539 ends at 1540.
    EXPECT_NEAR(rendered->Ink.right() + 1, box.Right, 2);
    EXPECT_NEAR(rendered->Ink.bottom() + 1, box.Bottom, 2);
    const QRgb middle = rendered->Page.pixel(rendered->Ink.center());
    EXPECT_NEAR(qRed(middle), 0xC0, 8);
    EXPECT_LT(qGreen(middle), 16);
  }
}

TEST(PrintingTest, TransparentPicturePrintsAsWhitePaper) {
  QTemporaryDir folder;
  const PrinterSetup setup = Printing::PdfSetup(false);
  const QString pdf = folder.filePath("clear.pdf");
  ASSERT_TRUE(Printing::Print(setup, Plain(8, 8, 0x00000000), PrintRectOn(setup, 8, 8, {}), pdf.toStdString()));
  const auto rendered = testing::RenderPdf(pdf);
  if (!rendered) GTEST_SKIP() << "pdftoppm is not installed (poppler-utils), so the page cannot be looked at";
  // Ink stays a null rectangle when no pixel has a channel at 240 or below.
  EXPECT_TRUE(rendered->Ink.isNull());
}

TEST(PrintingTest, UnknownPrinterIsNoSetupAndNoJob) {
  EXPECT_FALSE(Printing::Setup("no printer of this name", false, std::nullopt));
  // Built by hand, since Setup returns nothing for this name; with no file path given, Print has
  // to look for the printer itself.
  const PrinterSetup setup{"no printer of this name", std::nullopt, 300, 2480, 3508};
  EXPECT_FALSE(Printing::Print(setup, Plain(4, 4, 0xFF000000), {0, 0, 4, 4}));
  // A file that cannot be written is a failed job too.
  EXPECT_FALSE(Printing::Print(Printing::PdfSetup(false), Plain(4, 4, 0xFF000000), {0, 0, 4, 4},
                               "/nonexistent-folder/page.pdf"));
}

TEST(PrintingTest, CancelledSetupDialogChangesNothing) {
  const std::optional<PrinterSetup> current = Printing::PdfSetup(true);
  bool closed = false;
  // Queued before ShowDialog because that call blocks; the timer fires from the dialog's own event
  // loop.
  QTimer::singleShot(0, [&] {
    if (QWidget* dialog = QApplication::activeModalWidget()) {
      closed = true;
      dialog->close();
    }
  });
  const Printing::DialogResult result = Printing::ShowDialog(nullptr, current);
  // Shows that a dialog really was open, so the unconfirmed result comes from closing it and not
  // from an early return.
  EXPECT_TRUE(closed);
  EXPECT_FALSE(result.Confirmed);
  EXPECT_TRUE(result.Printer.empty());
  EXPECT_TRUE(current->IsLandscape());
}

}  // namespace
}  // namespace gr

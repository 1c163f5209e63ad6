// The print panel in the real window: opening and closing, the scaling and
// number boxes, the page preview, the setup button and printing the current
// result, into a PDF file where a printer would be needed (CI has none).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QTest>

#include "app/App.h"
#include "app/Controls/FmxText.h"
#include "app/Controls/PaintBox.h"
#include "app/Controls/SvgIcon.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/Printing.h"
#include "ui/PdfPages.h"
#include "ui/UiTestSupport.h"

namespace gr {
namespace {

class MainWindowPrintTest : public ::testing::Test {
 protected:
  // The window is really shown, since the tests check visibility, move the focus and send keys and
  // mouse events through it.
  void SetUp() override {
    window_ = std::make_unique<MainWindow>(App::Instance()->Engine());
    window_->Window()->show();
  }
  // Waits for running work before the window is destroyed, so a test that sets Busy by hand has to
  // clear it again.
  void TearDown() override {
    testing::WaitFor([&] { return W().RunningId == -1 && !W().Busy; });
    window_.reset();
  }

  MainWindow& W() { return *window_; }
  const MainWindowControls& Ui() const { return window_->Named(); }
  bool Shown() const { return Ui().PrintWindow->isVisible(); }
  std::string Message() const { return Ui().MessageText->Text().toStdString(); }
  bool MessageShown() const { return Ui().MessageShade->isVisible(); }
  // The default colour has red 192 and green 0, which is what DrawPreview looks for when it
  // searches for the picture. Another colour must keep red above 150 and green below 40 to be
  // found.
  void Load(int width = 300, int height = 200, uint32_t colour = 0xFFC00000u) {
    testing::OpenAsStep(W(), testing::Solid(width, height, colour));
    W().PreviewTimer.stop();
  }
  // Replaces the whole text without key presses and without moving the focus, so the clamping done
  // on leaving a box does not happen here; a test has to move the focus for that.
  void Type(QQuickItem* box, const char* text) { box->setProperty("text", QString::fromUtf8(text)); }
  QString Text(QQuickItem* box) const { return box->property("text").toString(); }
  int Scaling() const { return Ui().PrintScaling->property("currentIndex").toInt(); }
  // Sent to the window, which passes it to the item with the focus, so the test chooses the
  // receiver by setting the focus first.
  void Key(int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(window_->Window(), &press);
  }
  // A delta of 120 is one notch of a usual wheel, positive being away from the user. The event
  // goes straight to the box, wherever the pointer is.
  void Wheel(QQuickItem* box, int delta) {
    QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(box, &event);
  }
  // The preview drawn on grey: the box of its white page and of the
  // picture's (red) pixels.
  struct Drawn {
    QRect Page, Picture;
  };
  Drawn DrawPreview(QSize size = QSize(309, 323)) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(128, 128, 128));
    // When the layout gives nothing to draw, the image stays grey and both boxes come back empty.
    if (auto draw = W().PrintLayout(QSizeF(size))) {
      QPainter painter(&image);
      draw(painter);
    }
    Drawn drawn;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QRgb p = image.pixel(x, y);
        // Black is counted with white so that the page's border belongs to its box. The grey
        // ground and blended edge pixels match neither test, and the red picture lies inside the
        // box without being counted itself.
        if (p == qRgb(255, 255, 255) || p == qRgb(0, 0, 0)) drawn.Page |= QRect(x, y, 1, 1);
        if (qRed(p) > 150 && qGreen(p) < 40) drawn.Picture |= QRect(x, y, 1, 1);
      }
    return drawn;
  }
  void NeedNoPrinter() {
    if (!Printing::Printers().empty()) GTEST_SKIP() << "this machine has printers; the panel would list them";
  }

  std::unique_ptr<MainWindow> window_;
};

TEST_F(MainWindowPrintTest, OpensOnlyWithAPictureAndClosesEveryWay) {
  W().OpenPrintWindow();
  EXPECT_FALSE(Shown());  // no picture
  Load();
  // With a picture loaded, Busy alone must keep the panel shut.
  W().Busy = true;
  W().OpenPrintWindow();
  EXPECT_FALSE(Shown());
  W().Busy = false;

  QMetaObject::invokeMethod(Ui().SpeedButton7, "clicked");
  ASSERT_TRUE(Shown());
  EXPECT_EQ(Scaling(), 0);  // Best Fit when nothing was chosen
  EXPECT_FALSE(Ui().PrintDpi->isEnabled());
  EXPECT_TRUE(Ui().PrintGo->hasActiveFocus());
  W().OpenPrintWindow();  // a second opening closes it
  EXPECT_FALSE(Shown());

  const auto opened = [&] {
    W().OpenPrintWindow();
    return Shown();
  };
  ASSERT_TRUE(opened());
  QMetaObject::invokeMethod(Ui().PrintCancel, "clicked");
  EXPECT_FALSE(Shown());
  ASSERT_TRUE(opened());
  QMetaObject::invokeMethod(Ui().PrintClose, "clicked");
  EXPECT_FALSE(Shown());
  ASSERT_TRUE(opened());
  // The focus is put in a number box first, to show that the box does not swallow Escape.
  Ui().PrintMargin->forceActiveFocus();
  Key(Qt::Key_Escape);
  EXPECT_FALSE(Shown());
  // Escape from elsewhere in the window closes it too.
  ASSERT_TRUE(opened());
  window_->Window()->contentItem()->forceActiveFocus();
  Key(Qt::Key_Escape);
  EXPECT_FALSE(Shown());
  EXPECT_FALSE(MessageShown());
}

TEST_F(MainWindowPrintTest, WithoutAPrinterThePanelShowsAnA4PageInEitherOrientation) {
  NeedNoPrinter();
  Load(300, 200);
  W().OpenPrintWindow();
  EXPECT_EQ(Ui().PrintPrinters->property("count").toInt(), 0);
  EXPECT_FALSE(W().Printer);
  Drawn portrait = DrawPreview();
  ASSERT_FALSE(portrait.Page.isEmpty());
  // A4 in proportion, the page keeping at least 20 units all round.
  EXPECT_NEAR(double(portrait.Page.width()) / portrait.Page.height(), 210.0 / 297.0, 0.01);
  EXPECT_EQ(portrait.Page.height(), 323 - 40 + 1);  // the 1-unit border stroke reaches half a unit out
  // Best Fit: the picture as wide as the printable area (10 mm margins).
  const double k = 283.0 / 297.0;
  EXPECT_NEAR(portrait.Picture.width(), 190 * k, 2);
  EXPECT_NEAR(portrait.Picture.height(), 190 * k * 200 / 300, 2);

  QMetaObject::invokeMethod(Ui().PrintLandscape, "pressed");
  EXPECT_TRUE(W().Landscape);
  EXPECT_TRUE(Ui().PrintLandscape->property("on").toBool());
  EXPECT_FALSE(W().Printer);
  // On its side the page is limited by the width instead: 309 − 40 = 269 units for 297 mm, so it
  // is about 190 units high.
  Drawn landscape = DrawPreview();
  EXPECT_NEAR(double(landscape.Page.width()) / landscape.Page.height(), 297.0 / 210.0, 0.01);

  // A margin of 100 mm leaves 10 mm of the upright sheet's 210 mm width.
  QMetaObject::invokeMethod(Ui().PrintLandscape, "pressed");
  EXPECT_FALSE(W().Landscape);
  Type(Ui().PrintMargin, "100");
  Drawn narrow = DrawPreview();
  EXPECT_NEAR(narrow.Picture.width(), 10 * k, 1.5);
  // Turned to landscape once more, so that the reopened panel has to show something other than the
  // upright state it began with.
  QMetaObject::invokeMethod(Ui().PrintLandscape, "pressed");
  // The choices stay for the next opening.
  W().ClosePrintWindow();
  W().OpenPrintWindow();
  EXPECT_TRUE(W().Landscape);
  EXPECT_TRUE(Ui().PrintLandscape->property("on").toBool());
  EXPECT_EQ(Text(Ui().PrintMargin), QStringLiteral("100"));
  // Nothing is drawn in a preview narrower than one unit.
  EXPECT_FALSE(W().PrintLayout(QSizeF(0.5, 300)));
}

TEST_F(MainWindowPrintTest, ScalingListEnablesTheResolutionOnlyForOriginalSize) {
  Load(300, 300);
  W().OpenPrintWindow();
  // Mode 2 comes first and last, so the box is seen to be enabled again after the other modes have
  // disabled it.
  const struct {
    int mode;
    bool dpiEnabled;
  } cases[] = {{2, true}, {1, false}, {0, false}, {2, true}};
  for (const auto& c : cases) {
    Ui().PrintScaling->setProperty("currentIndex", c.mode);
    EXPECT_EQ(Ui().PrintDpi->isEnabled(), c.dpiEnabled) << c.mode;
    EXPECT_EQ(static_cast<int>(W().ReadPrintChoice().Scaling), c.mode);
  }
  // Stretch to Fill distorts the square picture on the portrait page.
  Ui().PrintScaling->setProperty("currentIndex", 1);
  const Drawn stretched = DrawPreview();
  // With 10 mm margins the printable area is 190 × 277 mm, a ratio of about 1.46. A picture kept
  // square would give 1, so 1.3 tells the two apart with room for rounding.
  EXPECT_GT(stretched.Picture.height(), stretched.Picture.width() * 1.3);
}

TEST_F(MainWindowPrintTest, NumberBoxesAreClampedWhenLeftAndStepOnePerWheelTurn) {
  Load();
  W().OpenPrintWindow();
  // The resolution box is enabled only in this mode, and a disabled item cannot take the active
  // focus the next lines need.
  Ui().PrintScaling->setProperty("currentIndex", 2);
  Ui().PrintDpi->forceActiveFocus();
  ASSERT_TRUE(Ui().PrintDpi->hasActiveFocus());
  Type(Ui().PrintDpi, "5000");
  // Moving the focus away is what triggers the clamp, here from 5000 to the upper limit of 2400.
  // At that limit a turn up changes nothing and a turn down gives 2399.
  Ui().PrintMargin->forceActiveFocus();
  EXPECT_EQ(Text(Ui().PrintDpi), QStringLiteral("2400"));
  Wheel(Ui().PrintDpi, 120);
  EXPECT_EQ(Text(Ui().PrintDpi), QStringLiteral("2400"));
  Wheel(Ui().PrintDpi, -120);
  EXPECT_EQ(Text(Ui().PrintDpi), QStringLiteral("2399"));
  EXPECT_EQ(W().ReadPrintDpi(), 2399);

  // A comma is taken as the decimal separator, and the value is rounded to two places: 12.346
  // becomes 12.35.
  Type(Ui().PrintMargin, "12,346");
  Ui().PrintDpi->forceActiveFocus();
  EXPECT_EQ(Text(Ui().PrintMargin), QStringLiteral("12.35"));
  Type(Ui().PrintMargin, "none");
  EXPECT_EQ(W().ReadPrintMargin(), 10);  // read as the default while typed
  // The margin box did not have the focus when the text was set, so it has to be entered before it
  // can be left; only the leaving writes the default into it.
  Ui().PrintMargin->forceActiveFocus();
  Ui().PrintDpi->forceActiveFocus();
  EXPECT_EQ(Text(Ui().PrintMargin), QStringLiteral("10"));
  // The lower limit is 0: a turn down stays there and a turn up gives 1.
  Type(Ui().PrintMargin, "0");
  Wheel(Ui().PrintMargin, -120);
  EXPECT_EQ(Text(Ui().PrintMargin), QStringLiteral("0"));
  Wheel(Ui().PrintMargin, 120);
  EXPECT_EQ(Text(Ui().PrintMargin), QStringLiteral("1"));
}

TEST_F(MainWindowPrintTest, PrintingWithoutAPrinterOnlyHidesThePanel) {
  NeedNoPrinter();
  Load();
  W().OpenPrintWindow();
  // The panel is hidden before Print returns, while the job itself is waited for through the
  // future. Having no printer is not an error, so no message may appear.
  QFuture<void> printed = W().Print();
  EXPECT_FALSE(Shown());
  ASSERT_TRUE(testing::WaitFor([&] { return printed.isFinished(); }));
  EXPECT_FALSE(MessageShown());
  // Enter in the panel prints too, unless a button takes it.
  W().OpenPrintWindow();
  ASSERT_TRUE(Ui().PrintGo->hasActiveFocus());
  // The focus is moved off the print button, so that Return reaches the panel rather than pressing
  // the button.
  Ui().PrintMargin->forceActiveFocus();
  Key(Qt::Key_Return);
  EXPECT_FALSE(Shown());
}

TEST_F(MainWindowPrintTest, ThePageGoesIntoAPdfFileWherePrintRectPutsIt) {
  NeedNoPrinter();
  QTemporaryDir folder;
  Load(300, 200);
  struct Case {
    bool landscape;
    int mode;
    const char* dpi;
    const char* margin;
  } cases[] = {
      {false, 0, "300", "10"},  // Best Fit on the A4 fallback
      {true, 2, "100", "20"},   // 3 × 2 inches, centred
  };
  int index = 0;
  for (const Case& c : cases) {
    // Each Print hides the panel, so each case opens it again. The orientation is kept between
    // openings and the button toggles it, so it is pressed only when the case wants the other one.
    W().OpenPrintWindow();
    if (W().Landscape != c.landscape) QMetaObject::invokeMethod(Ui().PrintLandscape, "pressed");
    Ui().PrintScaling->setProperty("currentIndex", c.mode);
    Type(Ui().PrintDpi, c.dpi);
    Type(Ui().PrintMargin, c.margin);
    const PrinterSetup page = Printing::PdfSetup(c.landscape);
    // Worked out from the same page setup and picture as the job, after the boxes are filled in,
    // since the mode, resolution and margin are taken from the panel. For the second case the
    // picture is 900 × 600 page pixels.
    const PrintBox box = W().PrintRect(page, *W().Steps[0].Buffer);
    const QString pdf = folder.filePath(QString("page%1.pdf").arg(index++));
    QFuture<void> printed = W().Print(pdf.toStdString());
    EXPECT_FALSE(Shown());
    ASSERT_TRUE(testing::WaitFor([&] { return printed.isFinished(); }, 20000));
    EXPECT_FALSE(MessageShown()) << Message();
    // The first case has checked the panel, the end of the job and the message by this point, so a
    // machine without the renderer still tests those.
    const auto rendered = testing::RenderPdf(pdf);
    if (!rendered) GTEST_SKIP() << "pdftoppm is not installed (poppler-utils), so the page cannot be looked at";
    ASSERT_FALSE(rendered->Page.isNull());
    // A4 at 300 dpi: 210 / 25.4 × 300 is about 2480 and 297 / 25.4 × 300 about 3508.
    EXPECT_NEAR(rendered->Page.width(), c.landscape ? 3508 : 2480, 1);
    EXPECT_NEAR(rendered->Page.height(), c.landscape ? 2480 : 3508, 1);
    EXPECT_NEAR(rendered->Ink.left(), box.Left, 2);
    EXPECT_NEAR(rendered->Ink.top(), box.Top, 2);
    // QRect's right and bottom name the last pixel inside, while the print box gives the edge
    // after it, hence the 1.
    EXPECT_NEAR(rendered->Ink.right() + 1, box.Right, 2);
    EXPECT_NEAR(rendered->Ink.bottom() + 1, box.Bottom, 2);
    if (c.mode == 2) EXPECT_NEAR(box.Width(), 900, 0.01);  // 300 pixels at 100 dpi on a 300-dpi page
  }
}

TEST_F(MainWindowPrintTest, AFailedJobIsTold) {
  Load();
  // The folder does not exist, so the file cannot be created. The future still finishes, and the
  // failure is looked for in the window's message.
  QFuture<void> printed = W().Print("/nonexistent-folder/page.pdf");
  ASSERT_TRUE(testing::WaitFor([&] { return printed.isFinished(); }, 20000));
  EXPECT_TRUE(MessageShown());
  EXPECT_EQ(Message(), "The picture could not be printed.");
}

TEST_F(MainWindowPrintTest, TheSetupButtonTakesAConfirmedChoiceAndACancelChangesNothing) {
  NeedNoPrinter();
  Load();
  W().OpenPrintWindow();
  int asked = 0;
  std::optional<PrinterSetup> offered;
  Printing::DialogResult answer;  // cancelled
  // The stub captures answer by reference, so changing it below turns the same stub from a cancel
  // into a confirmation. It also records the setup it was offered, which is empty while there is
  // no printer.
  W().ShowPrinterDialog = [&](const std::optional<PrinterSetup>& current) {
    ++asked;
    offered = current;
    return answer;
  };
  QMetaObject::invokeMethod(Ui().PrintSetup, "pressed");
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(offered);
  EXPECT_FALSE(W().Landscape);
  EXPECT_FALSE(W().Printer);
  EXPECT_FALSE(Ui().PrintLandscape->property("on").toBool());

  // Confirmed in landscape for a printer that cannot be opened: the
  // orientation is taken, the printer is none, as after any failed setup.
  answer.Confirmed = true;
  answer.Printer = "a printer of no spooler";
  answer.Settings.Landscape = true;
  answer.Settings.PageSize = "Letter";
  QMetaObject::invokeMethod(Ui().PrintSetup, "pressed");
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(W().Landscape);
  EXPECT_TRUE(Ui().PrintLandscape->property("on").toBool());
  EXPECT_FALSE(W().Printer);
  EXPECT_TRUE(Shown());
}

TEST_F(MainWindowPrintTest, TheSetupIconTakesATapAndThePrinterListWidensUnderThePointer) {
  Load();
  W().OpenPrintWindow();
  // The mouse events below are aimed at positions in the scene, so the window has to be on the
  // screen first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_->Window()));
  int asked = 0;
  W().ShowPrinterDialog = [&](const std::optional<PrinterSetup>&) {
    ++asked;
    return Printing::DialogResult{};
  };
  // The middle of an item in scene coordinates, which for an item in this window are the window
  // positions QTest expects.
  const auto centre = [](QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  };
  QTest::mouseClick(window_->Window(), Qt::LeftButton, {}, centre(Ui().PrintSetup));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Ui().PrintPrinters->width(), 130);
  QTest::mouseMove(window_->Window(), centre(Ui().PrintPrinters));
  // The width is waited for rather than read at once, as it need not have changed by the time the
  // move returns. Moving on to the preview takes the pointer off the list and must bring 130 back.
  EXPECT_TRUE(testing::WaitFor([&] { return Ui().PrintPrinters->width() == 200; }, 1000));
  QTest::mouseMove(window_->Window(), centre(Ui().PrintPreview));
  EXPECT_TRUE(testing::WaitFor([&] { return Ui().PrintPrinters->width() == 130; }, 1000));
}

TEST_F(MainWindowPrintTest, ScreenshotRequestOpensThePanelInTheAskedOrientation) {
  Load();
  W().ShowPanel("print", 90);
  EXPECT_TRUE(Shown());
  EXPECT_TRUE(W().Landscape);
  // Closed in between, so that Shown proves the second request opened the panel. The orientation
  // outlives the closing, so an angle of 0 has to turn it back to upright.
  W().ClosePrintWindow();
  W().ShowPanel("print", 0);
  EXPECT_TRUE(Shown());
  EXPECT_FALSE(W().Landscape);
  EXPECT_FALSE(Ui().PrintLandscape->property("on").toBool());
}

}  // namespace
}  // namespace gr

// The canvas colour dialog: its four inputs in step, its layout and its
// answers.
#include <gtest/gtest.h>

#include "Dialogs/DialogsTestSupport.h"
#include "app/ColourText.h"
#include "app/Controls/FmxText.h"
#include "app/Dialogs/CanvasColourWindow.h"
#include "app/Dialogs/ColorPanel.h"
#include "app/Dialogs/PipetteButton.h"
#include "app/Dialogs/ScreenPick.h"

namespace gr {
namespace {

using testing::DialogHost;

// Changes the canvas colour through the text field, the preset swatches, the colour panel and the
// pipette, and checks that the others follow. The dialog's Colour is the value they share, and
// ExpectShown compares it with the panel, the current swatch and the text. The pipette test
// replaces the static hooks of ScreenPick, which outlive a dialog, and puts them back at its end.
// Further tests cover the answers and the layout, where positions depend on the height of a text.
QString HexText(const CanvasColourWindow& dialog) { return dialog.Hex()->property("text").toString(); }
// QColor::rgba() yields 0xAARRGGBB, the same order as the dialog's Colour, so the two compare
// directly.
uint32_t SwatchColour(QQuickItem* swatch) { return swatch->property("color").value<QColor>().rgba(); }

class CanvasColourTest : public ::testing::Test {
 protected:
  // May be called again once the earlier dialog has closed; dialog and result then refer to the
  // new one.
  CanvasColourWindow* Open(uint32_t colour = 0xFFFFFFFFu) {
    dialog = host.Show(new CanvasColourWindow(colour));
    result = dialog->Result();
    return dialog;
  }
  void TearDown() override {
    // Reads result without a null check, so each test in this fixture has to call Open.
    if (!result->IsSet()) dialog->Close(false);
  }

  // Types into the text field after emptying it.
  void Type(const char* text) {
    // The keys go to the window, which passes them to the focused item, so the field needs the
    // focus first.
    dialog->Hex()->forceActiveFocus();
    dialog->Hex()->setProperty("text", QString());
    // Key by key, so the dialog also sees each unfinished text on the way to the full one.
    for (const char* c = text; *c != 0; ++c) QTest::keyClick(host.Window(), *c);
    testing::Settle(10);
  }

  // For a colour that the dialog wrote itself, with the text in capitals. Typed text stays as
  // typed, so the typing tests compare the parts on their own.
  void ExpectShown(uint32_t colour, const char* hex) {
    EXPECT_EQ(dialog->Colour, colour);
    EXPECT_EQ(dialog->Panel()->Color(), colour);
    EXPECT_EQ(SwatchColour(dialog->CurrentSwatch()), colour);
    EXPECT_EQ(HexText(*dialog), QString::fromLatin1(hex));
  }

  DialogHost host;
  CanvasColourWindow* dialog = nullptr;
  std::shared_ptr<DialogResult> result;
};

TEST_F(CanvasColourTest, OpensWhiteEverywhere) {
  Open();
  ExpectShown(0xFFFFFFFFu, "#FFFFFF");
  EXPECT_FALSE(dialog->Panel()->ShowAlpha());
}

TEST_F(CanvasColourTest, TypingSelectsTheColourAndKeepsTheText) {
  Open();
  Type("#c8a97e");
  EXPECT_EQ(dialog->Colour, 0xFFC8A97Eu);
  EXPECT_EQ(dialog->Panel()->Color(), 0xFFC8A97Eu);
  EXPECT_EQ(SwatchColour(dialog->CurrentSwatch()), 0xFFC8A97Eu);
  // Still in small letters: rewriting the field during typing would change the text under the
  // user's hands.
  EXPECT_EQ(HexText(*dialog), QStringLiteral("#c8a97e"));
  // Leaving the field does not rewrite it; the next colour does.
  dialog->findChild<QQuickItem*>(QStringLiteral("CanvasCancel"))->forceActiveFocus();
  testing::Settle(10);
  EXPECT_EQ(HexText(*dialog), QStringLiteral("#c8a97e"));
  dialog->SetColour(0xFF808080u);
  EXPECT_EQ(HexText(*dialog), QStringLiteral("#808080"));
}

TEST_F(CanvasColourTest, TextThatIsNoColourChangesNothing) {
  Open(0xFFD6E0EAu);
  // As the text arrives key by key, "#123" on the way to "#12345" must not count as a colour
  // either. The other entries fail on letters beyond F or on spaces between the digits.
  for (const char* text : {"#12345", "zzzzzz", "12 34 56", "#12G456"}) {
    Type(text);
    EXPECT_EQ(dialog->Colour, 0xFFD6E0EAu) << text;
    EXPECT_EQ(dialog->Panel()->Color(), 0xFFD6E0EAu) << text;
  }
  // Spaces around the digits and a doubled hash are accepted.
  Type("  ##3a3a3a ");
  EXPECT_EQ(dialog->Colour, 0xFF3A3A3Au);
}

TEST_F(CanvasColourTest, APresetSwatchSetsItsColour) {
  Open();
  // Presets count from 0 and their swatches from 1, so swatch 7 below shows Presets[6].
  for (int k = 1; k <= 8; ++k) EXPECT_EQ(SwatchColour(dialog->Swatch(k)), CanvasColourWindow::Presets[k - 1]) << k;
  host.Click(host.Centre(dialog->Swatch(7)));
  ExpectShown(0xFF3A3A3Au, "#3A3A3A");
  EXPECT_EQ(dialog->Shift(), QPointF(0, 0));  // the press started no drag
}

TEST_F(CanvasColourTest, ThePanelGivesOpaqueColours) {
  Open();
  ColorPanel* panel = dialog->Panel();
  // Makes the panel's own colour half transparent, so the check shows that the dialog sets the
  // alpha to 0xFF itself.
  panel->A = 0.5f;
  panel->DragTarget = 0;
  panel->PickAt(QPointF(100, 40));
  EXPECT_EQ(dialog->Colour >> 24, 0xFFu);
  // The alpha bytes may differ here, so just the lower 24 bits, red, green and blue, are compared.
  EXPECT_EQ(dialog->Colour & 0xFFFFFFu, panel->Color() & 0xFFFFFFu);
  EXPECT_EQ(HexText(*dialog).toStdString(), ColourText::ColourToHex(dialog->Colour));
  dialog->SetColour(0x20112233u);
  // SetColour drops the given alpha of 0x20 and keeps 112233.
  EXPECT_EQ(dialog->Colour, 0xFF112233u);
  // A press in the colour area outside the panel starts no drag.
  host.Press(host.At(panel->parentItem(), QPointF(5, 5)));
  EXPECT_FALSE(dialog->IsDragging());
  host.Release(host.At(panel->parentItem(), QPointF(5, 5)));
}

TEST_F(CanvasColourTest, CancellingAPipettePickRestoresTheColour) {
  // Set before Start, so that the pick covers no real screen and reads the small red image instead
  // of a grab.
  ScreenPick::ShowOverlays = false;
  ScreenPick::Grab = [] {
    QImage red(10, 10, QImage::Format_RGB32);
    red.fill(qRgb(200, 0, 0));
    return std::vector<ScreenPick::Shot>{{red, QRect(0, 0, 10, 10)}};
  };
  // The colour that cancelling has to bring back, chosen to differ from both white and the red of
  // the image.
  Open(0xFFF5EEDCu);
  dialog->Pipette()->Start();
  // The point lies inside the 10 x 10 shot. Its red of 200 is C8 in hex, and the dialog shows it
  // before the pick is confirmed.
  ScreenPick::Moved(QPoint(5, 5));
  ASSERT_TRUE(testing::WaitFor([this] { return dialog->Colour == 0xFFC80000u; }, 2000));
  EXPECT_EQ(HexText(*dialog), QStringLiteral("#C80000"));
  ScreenPick::EscapePressed();
  ScreenPick::EscapeReleased();
  // The pick may end some time after the key is released, so the test waits before it reads the
  // colour.
  ASSERT_TRUE(testing::WaitFor([this] { return !dialog->Pipette()->Picking; }, 2000));
  ExpectShown(0xFFF5EEDCu, "#F5EEDC");
  // Both hooks are static and would otherwise stay in force for later tests.
  ScreenPick::Grab = nullptr;
  ScreenPick::ShowOverlays = true;
}

TEST_F(CanvasColourTest, ThePipetteShowsItsTipUnderThePointer) {
  Open();
  const QPoint over = host.Centre(dialog->Pipette());
  // Starts one pixel away, so that the next call is a real movement over the button.
  host.Move(over - QPoint(1, 1));
  host.Move(over);
  const QString tip = dialog->Pipette()->ToolTip();
  // An empty tip could match a popup without text, and the search below would then prove nothing.
  ASSERT_FALSE(tip.isEmpty());
  auto shown = [&] {
    // The tool tip is one popup that the engine shares.
    for (QObject* object : App::Instance()->Engine().findChildren<QObject*>())
      if (object->inherits("QQuickToolTip") && object->property("visible").toBool() &&
          object->property("text").toString() == tip)
        return true;
    return false;
  };
  // Tool tips appear after a delay, hence the longer limit.
  EXPECT_TRUE(testing::WaitFor(shown, 3000));
}

TEST_F(CanvasColourTest, ClearAnswersTrueAndCancelFalse) {
  Open();
  host.Click(host.Centre(dialog->Swatch(3)));
  // Enter gives the same answer as the Clear button, even after a click on a swatch.
  host.Key(Qt::Key_Return);
  ASSERT_TRUE(result->IsSet());
  EXPECT_TRUE(result->Value());

  Open();
  host.Click(host.Centre(dialog->findChild<QQuickItem*>(QStringLiteral("CanvasCancel"))));
  ASSERT_TRUE(result->IsSet());
  EXPECT_FALSE(result->Value());
}

TEST_F(CanvasColourTest, Layout) {
  Open();
  FmxText* explanation = nullptr;
  // The explanation is found by its opening words. A text without a source is skipped before it is
  // read.
  for (auto* text : dialog->Body()->findChildren<FmxText*>())
    if (text->SourceText() && text->SourceText()->startsWith(QLatin1String("The result"))) explanation = text;
  ASSERT_NE(explanation, nullptr);
  // The explanation wraps to a height that depends on the font, so what lies below is measured
  // from y0.
  const double y0 = 60 + AdvWindow::TextHeight(explanation) + 14;
  EXPECT_EQ(dialog->Frame()->width(), 400);
  EXPECT_EQ(dialog->Panel()->parentItem()->position(), QPointF(24, y0));
  EXPECT_EQ(dialog->Panel()->position(), QPointF(20, 7));
  EXPECT_EQ(dialog->Panel()->size(), QSizeF(153, 161));
  // A grid of three columns 40 apart: k = 7 is column 1, row 2, which gives x = 273 and y = y0 +
  // 86.
  for (int k = 0; k <= 8; ++k)
    EXPECT_EQ(dialog->Swatch(k)->position(), QPointF(233 + (k % 3) * 40, y0 + 6 + (k / 3) * 40)) << k;
  EXPECT_EQ(dialog->Hex()->position(), QPointF(233, y0 + 136));
  EXPECT_EQ(dialog->Pipette()->position(), QPointF(317, y0 + 136));
  // The buttons start 24 below the colour area, which is 171 high.
  const double y1 = y0 + 171 + 24;
  EXPECT_EQ(dialog->findChild<QQuickItem*>(QStringLiteral("CanvasCancel"))->position(), QPointF(100, y1));
  EXPECT_EQ(dialog->findChild<QQuickItem*>(QStringLiteral("CanvasClear"))->position(), QPointF(246, y1));
  EXPECT_EQ(dialog->Frame()->height(), y1 + 34 + 24);
}

}  // namespace
}  // namespace gr

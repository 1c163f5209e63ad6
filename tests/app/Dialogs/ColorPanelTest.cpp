// The colour panel: the HSL model's conversions, exact read-back, and picks
// in the square and the bars.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "Dialogs/DialogsTestSupport.h"
#include "app/Dialogs/ColorPanel.h"

namespace gr {
namespace {

using Rgb8 = ColorPanel::Rgb8;

TEST(ColorPanel, HslToRgbExamples) {
  struct Case {
    float h, s, l;
    Rgb8 rgb;
  };
  // Channels are cut to whole numbers, not rounded: hue 60 at lightness 25 gives 255 x 0.5 =
  // 127.5, so 127. Hue 360 has to land on the same red as hue 0.
  const Case cases[] = {
      {0, 100, 50, {255, 0, 0}},      {120, 100, 50, {0, 255, 0}},    {240, 100, 50, {0, 0, 255}},
      {210, 50, 40, {50, 102, 153}},  // red: 255 x 0.19999999f, of which the integer part
      {0, 0, 100, {255, 255, 255}},   {0, 0, 0, {0, 0, 0}},
      {300, 0.05f, 50, {127, 127, 127}},  // below the saturation threshold: a grey
      {60, 100, 25, {127, 127, 0}},   {360, 100, 50, {255, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ColorPanel::HslToRgb(c.h, c.s, c.l), c.rgb) << c.h << " " << c.s << " " << c.l;
  }
}

TEST(ColorPanel, RgbToHslExamples) {
  struct Case {
    uint32_t colour;
    float h, s, l;
  };
  // Hue is in degrees, saturation and lightness in percent. For 0xFF336699 the largest and
  // smallest channels are 0.6 and 0.2, so lightness is 40 and saturation 0.4 / 0.8 = 50 percent.
  // Greys, white included, report hue 0 and saturation 0.
  const Case cases[] = {{0xFFFF0000u, 0, 100, 50},   {0xFF00FF00u, 120, 100, 50}, {0xFF0000FFu, 240, 100, 50},
                        {0xFF336699u, 210, 50, 40},   {0xFFFFFFFFu, 0, 0, 100},    {0xFF808080u, 0, 0, 50.196f},
                        {0xFFFF00FFu, 300, 100, 50}};
  for (const Case& c : cases) {
    const ColorPanel::Hsl hsl = ColorPanel::RgbToHsl(c.colour);
    EXPECT_NEAR(hsl.H, c.h, 0.01) << std::hex << c.colour;
    EXPECT_NEAR(hsl.S, c.s, 0.01) << std::hex << c.colour;
    EXPECT_NEAR(hsl.L, c.l, 0.01) << std::hex << c.colour;
  }
}

TEST(ColorPanel, ANewPanelIsOpaqueWhite) {
  ColorPanel panel;
  EXPECT_EQ(panel.Color(), 0xFFFFFFFFu);
}

// The panel has to hand back the colour it was given, not one rebuilt from HSL. A rebuilt
// 0xFF336699 could lose a unit, since HslToRgb(210, 50, 40) cuts red to 50 where the colour has
// 51.
TEST(ColorPanel, ReadBackIsExactForATableOfColours) {
  ColorPanel panel;
  panel.setSize(QSizeF(153, 161));
  QSignalSpy changed(&panel, &ColorPanel::ColorChanged);
  for (uint32_t colour : {0xFF336699u, 0x80123456u, 0xFF010203u, 0x00FFFFFFu, 0xFFC8A97Eu, 0xFF3A3A3Au, 0x7FFEFDFCu,
                          0xFF000000u, 0x01FF8000u}) {
    panel.SetColor(colour);
    EXPECT_EQ(panel.Color(), colour) << std::hex << colour;
    // The HSL values hold the colour too, to within the rounding of the
    // round trip.
    const Rgb8 back = ColorPanel::HslToRgb(360 * panel.H, 100 * panel.S, 100 * panel.L);
    // One unit of slack per channel covers the cut to whole numbers in HslToRgb; the exact value
    // is already checked through Color().
    EXPECT_NEAR(back.R, static_cast<int>((colour >> 16) & 0xFF), 1) << std::hex << colour;
    EXPECT_NEAR(back.G, static_cast<int>((colour >> 8) & 0xFF), 1) << std::hex << colour;
    EXPECT_NEAR(back.B, static_cast<int>(colour & 0xFF), 1) << std::hex << colour;
  }
  // SetColor stays silent. ColorChanged is raised by picks, so an owner can load a colour without
  // hearing its own change back.
  EXPECT_EQ(changed.count(), 0);
}

TEST(ColorPanel, APickRecomputesFromTheModel) {
  ColorPanel panel;
  panel.setSize(QSizeF(153, 161));
  panel.SetColor(0xFF336699u);
  QSignalSpy changed(&panel, &ColorPanel::ColorChanged);
  const auto g = ColorPanel::Layout(panel.size(), true);
  // Setting DragTarget stands in for a press: 0 is the square, 1 the hue bar, 2 the alpha bar.
  // PickAt then reads its point against that part alone.
  panel.DragTarget = 0;
  // This is the point where the current saturation and lightness already lie: x = 5 + 0.5 x 124 =
  // 67 and y = 5 + 0.6 x 132 = 84.2. The pick hardly moves the model, yet it replaces the exact
  // colour kept by SetColor with the model's own.
  const QPointF at(g.Square.x() + panel.S * g.Square.width(), g.Square.y() + (1 - panel.L) * g.Square.height());
  panel.PickAt(at);
  const Rgb8 model = ColorPanel::HslToRgb(360 * panel.H, 100 * panel.S, 100 * panel.L);
  EXPECT_EQ(panel.Color(), 0xFF000000u | static_cast<uint32_t>(model.R << 16 | model.G << 8 | model.B));
}

TEST(ColorPanel, PressesTakeTheirPart) {
  ColorPanel panel;
  panel.setSize(QSizeF(153, 161));
  const auto g = ColorPanel::Layout(panel.size(), true);
  // The hue bar fills the right 21 units (132 + 21 = 153) and the alpha bar the bottom 21 (140 +
  // 21 = 161). The square keeps a margin of 5 on its left and top.
  EXPECT_EQ(g.Square, QRectF(5, 5, 124, 132));
  EXPECT_EQ(g.Hue, QRectF(132, 0, 21, 140));
  EXPECT_EQ(g.Alpha, QRectF(0, 140, 138, 21));
  EXPECT_EQ(panel.TargetAt(QPointF(60, 60)), 0);
  EXPECT_EQ(panel.TargetAt(QPointF(0, 0)), 0);      // the 5-unit margin of the square
  EXPECT_EQ(panel.TargetAt(QPointF(140, 10)), 1);   // the hue bar
  EXPECT_EQ(panel.TargetAt(QPointF(60, 150)), 2);   // the alpha bar
  EXPECT_EQ(panel.TargetAt(QPointF(131, 60)), 0);    // the square's margin reaches the hue bar
  EXPECT_EQ(panel.TargetAt(QPointF(145, 155)), -1);  // right of the alpha bar, below the hue bar
  // Without the alpha bar its strip goes to the parts above it: a point at y 150 now belongs to
  // the square, and the hue bar reaches down past y 158.
  panel.SetShowAlpha(false);
  EXPECT_EQ(panel.TargetAt(QPointF(60, 150)), 0);
  EXPECT_EQ(panel.TargetAt(QPointF(140, 158)), 1);
}

TEST(ColorPanel, TheMarginAndTheBarsClamp) {
  ColorPanel panel;
  panel.setSize(QSizeF(153, 161));
  panel.DragTarget = 0;
  // A point outside the square counts as its nearest edge. Lightness runs upwards, so the top left
  // corner is saturation 0 with lightness 1, and the bottom right is the reverse.
  panel.PickAt(QPointF(0, 0));
  EXPECT_EQ(panel.S, 0);
  EXPECT_EQ(panel.L, 1);
  panel.PickAt(QPointF(500, 500));
  EXPECT_EQ(panel.S, 1);
  EXPECT_EQ(panel.L, 0);
  panel.DragTarget = 1;
  // The hue scale is inset by half the bar's width, 21 / 2 = 10.5, at both ends. It therefore runs
  // from y 10.5 to 129.5, and points beyond either end clamp.
  panel.PickAt(QPointF(140, 10.5));
  EXPECT_EQ(panel.H, 0);
  panel.PickAt(QPointF(140, 140 - 10.5));
  EXPECT_EQ(panel.H, 1);
  panel.PickAt(QPointF(140, -100));
  EXPECT_EQ(panel.H, 0);
  panel.DragTarget = 2;
  // The alpha scale has the same inset, from x 10.5 to 127.5, so its middle is x 69.
  panel.PickAt(QPointF(10.5 + (138 - 21) / 2.0, 150));
  EXPECT_FLOAT_EQ(panel.A, 0.5f);
  EXPECT_EQ(panel.Color() >> 24, 128u);  // 127.5 to the even neighbour
}

TEST(ColorPanel, AGreyIgnoresTheHueUntilSaturated) {
  ColorPanel panel;
  panel.setSize(QSizeF(153, 161));
  QSignalSpy changed(&panel, &ColorPanel::ColorChanged);
  panel.DragTarget = 0;
  panel.PickAt(QPointF(5, 5 + 66));  // saturation 0, lightness 0.5
  // The signal count is taken after the grey pick, so the checks below count only what the later
  // picks add.
  const int afterGrey = changed.count();
  const uint32_t grey = panel.Color();
  panel.DragTarget = 1;
  // With saturation 0 the hue has no effect on the colour. ColorChanged follows the colour and not
  // the model's values, so this pick raises nothing.
  panel.PickAt(QPointF(140, 60));
  EXPECT_EQ(panel.Color(), grey);
  EXPECT_EQ(changed.count(), afterGrey);
  panel.DragTarget = 0;
  // x 129 is the square's right edge, 5 + 124, so saturation becomes 1 and the colour changes
  // once.
  panel.PickAt(QPointF(129, 5 + 66));
  EXPECT_NE(panel.Color(), grey);
  EXPECT_EQ(changed.count(), afterGrey + 1);
}

TEST(ColorPanel, ADragKeepsTheTargetOfItsPress) {
  testing::QmlWindow window("ColorPanel { objectName: \"panel\"; width: 153; height: 161 }", QSize(200, 200));
  auto* panel = window.Find<ColorPanel>("panel");
  ASSERT_NE(panel, nullptr);
  const float hue = panel->H;
  QTest::mousePress(window.Window(), Qt::LeftButton, Qt::NoModifier, QPoint(60, 60));
  EXPECT_EQ(panel->DragTarget, 0);
  // x 142 lies past the square's right edge at 129, so saturation clamps to 1. The part is chosen
  // at the press and not looked up again on a move, which is why the hue stays.
  QTest::mouseMove(window.Window(), QPoint(142, 100));  // over the hue bar
  EXPECT_EQ(panel->H, hue);
  EXPECT_EQ(panel->S, 1);
  QTest::mouseRelease(window.Window(), Qt::LeftButton, Qt::NoModifier, QPoint(142, 100));
  // The release puts back -1, the same value TargetAt gives for a point on no part.
  EXPECT_EQ(panel->DragTarget, -1);
}

}  // namespace
}  // namespace gr

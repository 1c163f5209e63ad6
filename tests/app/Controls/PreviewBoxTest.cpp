// The preview box and the small drawn controls: the ring's sweep, where a
// picture lands in the well, the placeholder in each theme, the dash
// pattern, the shadow's colour and reach, the steam's wisps, the paint box's
// input; and one golden sheet of each.
#include <gtest/gtest.h>

#include <QPainter>

#include "Controls/ControlsTestSupport.h"
#include "app/Controls/DashedRoundRect.h"
#include "app/Controls/FmxShadow.h"
#include "app/Controls/PaintBox.h"
#include "app/Controls/PreviewBox.h"
#include "app/Controls/Steam.h"
#include "app/Palette.h"

namespace gr {
namespace {

// A picture of the size: a horizontal ramp from red to blue, opaque.
std::shared_ptr<const PixelBuffer> Ramp(int width, int height) {
  auto picture = std::make_shared<PixelBuffer>(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint32_t t = static_cast<uint32_t>(255 * x / std::max(1, width - 1));
      picture->Pixels[static_cast<size_t>(y) * width + x] = 0xFF000000u | (255 - t) << 16 | 0x40u << 8 | t;
    }
  return picture;
}

// The control's drawing with its overhang, at scale 1.
QImage PaintWhole(SkiaControl& control) {
  const SkiaControl::Op op = control.Record();
  QImage image(static_cast<int>(std::ceil(op.Bounds.width())), static_cast<int>(std::ceil(op.Bounds.height())),
               QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.translate(-op.Bounds.x(), -op.Bounds.y());
  op.Render(painter, 1);
  return image;
}

QImage Box(double w, double h, std::shared_ptr<const PixelBuffer> picture, int percent, bool light = false) {
  Palette::Light = light;
  PreviewBox box;
  box.setSize(QSizeF(w, h));
  box.Image = std::move(picture);
  box.Percent = percent;
  QImage image = testing::PaintRecorded(box, 1);
  Palette::Light = false;
  return image;
}

TEST(PreviewBox, RingSweepsOnlyBetweenOneAndNinetyNine) {
  EXPECT_FLOAT_EQ(*PreviewBox::Sweep(1), 3.6f);
  EXPECT_FLOAT_EQ(*PreviewBox::Sweep(42), 151.2f);
  EXPECT_FLOAT_EQ(*PreviewBox::Sweep(99), 356.4f);
  for (int none : {0, 100, -5, 101}) EXPECT_FALSE(PreviewBox::Sweep(none)) << none;
  const auto picture = Ramp(64, 64);
  const QImage plain = Box(120, 120, picture, 0);
  EXPECT_EQ(Box(120, 120, picture, 100), plain);
  EXPECT_NE(Box(120, 120, picture, 1), plain);
}

TEST(PreviewBox, AWidePictureIsCentredWithBarsInsideTheWell) {
  const QImage box = Box(160, 160, Ramp(200, 100), 0);
  const QRgb background = Palette::Adapt(0xFF111827u);
  // The picture covers 160 x 80 from y = 40; above and below it, only the
  // well's inner shadow lies over what is behind the box: darker along the
  // top edge than along the bottom one.
  for (int y : {20, 140}) EXPECT_LT(qAlpha(box.pixel(80, y)), 64) << y;
  EXPECT_GT(qAlpha(box.pixel(80, 20)), qAlpha(box.pixel(80, 140)));
  EXPECT_EQ(qAlpha(box.pixel(80, 41)), 255);
  EXPECT_EQ(qAlpha(box.pixel(80, 118)), 255);
  // The middle row shows the picture: red on the left, blue on the right.
  EXPECT_GT(qRed(box.pixel(30, 80)), qBlue(box.pixel(30, 80)));
  EXPECT_GT(qBlue(box.pixel(130, 80)), qRed(box.pixel(130, 80)));
  // The rounded corners are the background colour.
  EXPECT_EQ(box.pixel(0, 0), background);
  EXPECT_EQ(box.pixel(159, 159), background);
}

TEST(PreviewBox, WithoutAPictureThePlaceholderShowsInTheDarkThemeOnly) {
  const QImage dark = Box(120, 120, nullptr, 0, false);
  const QImage light = Box(120, 120, nullptr, 0, true);
  ASSERT_TRUE(PreviewBox::Placeholder);
  EXPECT_EQ(PreviewBox::Placeholder->Width, 512);
  // The light theme's well is one flat colour in its middle.
  EXPECT_EQ(light.pixel(60, 60), light.pixel(80, 90));
  EXPECT_EQ(light.pixel(60, 60), QColor::fromRgba(Palette::Adapt(0xFF314158u, true)).rgba());
  EXPECT_NE(dark.pixel(60, 60), light.pixel(60, 60));
}

TEST(PreviewBox, SheetMatchesTheGoldenPicture) {
  const auto square = Ramp(96, 96), wide = Ramp(200, 90), tall = Ramp(60, 140);
  const QImage boxes[] = {Box(180, 140, nullptr, 0), Box(180, 140, nullptr, 0, true), Box(180, 140, wide, 0),
                          Box(180, 140, tall, 0),    Box(180, 140, square, 1),         Box(180, 140, square, 42),
                          Box(180, 140, square, 99), Box(180, 140, square, 100)};
  QImage sheet(4 * 200, 2 * 160, QImage::Format_ARGB32);
  sheet.fill(QColor(0x2A, 0x33, 0x40));
  {
    QPainter painter(&sheet);
    for (int i = 0; i < 8; ++i) painter.drawImage(10 + (i % 4) * 200, 10 + (i / 4) * 160, boxes[i]);
  }
  testing::CheckGolden(sheet, QStringLiteral("PreviewBoxSheet.png"));
}

TEST(DashedRoundRect, DashesAreThreeThicknessesWithGapsOfOne) {
  DashedRoundRect frame;
  frame.setSize(QSizeF(200, 60));
  frame.SetStroke(QColor(255, 255, 255));
  frame.SetThickness(4);
  frame.SetRadius(10);
  const QImage image = PaintWhole(frame);
  ASSERT_EQ(image.size(), QSize(200, 60)) << "the stroke stays inside the bounds";
  // Along the middle of the top edge's stroke: runs of ink and of gaps.
  std::vector<int> ink, gaps;
  int run = 0;
  bool inRun = false;
  for (int x = 12; x < 188; ++x) {
    const bool on = qAlpha(image.pixel(x, 2)) > 127;
    if (x > 12 && on != inRun) {
      (inRun ? ink : gaps).push_back(run);
      run = 0;
    }
    inRun = on;
    ++run;
  }
  ASSERT_GE(ink.size(), 6u);
  // The first and last runs may be cut by the corners.
  for (size_t i = 1; i + 1 < ink.size(); ++i) EXPECT_NEAR(ink[i], 12, 1);
  for (size_t i = 1; i + 1 < gaps.size(); ++i) EXPECT_NEAR(gaps[i], 4, 1);
  // The outer edge lies on the bounds: the first row carries ink, and the
  // stroke is 4 wide.
  EXPECT_GT(qAlpha(image.pixel(100, 0)) + qAlpha(image.pixel(98, 0)) + qAlpha(image.pixel(94, 0)), 0);
  EXPECT_EQ(qAlpha(image.pixel(100, 5)), 0);
  EXPECT_EQ(DashedRoundRect().Thickness(), 2);
  EXPECT_EQ(DashedRoundRect().Radius(), 20);
  EXPECT_EQ(DashedRoundRect().Stroke().rgba(), 0x00000000u);
}

TEST(FmxShadow, ColourAndReachFollowTheProperties) {
  FmxShadow shadow;
  EXPECT_DOUBLE_EQ(shadow.Overhang(), 19);
  const FmxShadow::Shape shape = shadow.Take();
  EXPECT_NEAR(shape.Dx, 3.5355f, 1e-4);
  EXPECT_NEAR(shape.Dy, 3.5355f, 1e-4);
  EXPECT_FLOAT_EQ(shape.Sigma, 4);
  EXPECT_EQ(shape.Colour, 0x66000000u);  // alpha 102
  shadow.SetSoftness(0);
  EXPECT_DOUBLE_EQ(shadow.Overhang(), 7);
  // A sharp shadow: inside, the full shadow alpha; a few units off, none.
  shadow.setSize(QSizeF(80, 50));
  shadow.SetDirection(0);
  shadow.SetRadius(0);
  const QImage sharp = PaintWhole(shadow);
  EXPECT_EQ(sharp.size(), QSize(94, 64));
  EXPECT_EQ(qAlpha(sharp.pixel(7 + 40, 7 + 25)), 102);
  EXPECT_EQ(qAlpha(sharp.pixel(7 + 4, 7 + 25)), 0) << "moved right by the distance";
  EXPECT_EQ(qAlpha(sharp.pixel(7 + 84, 7 + 25)), 102);
}

TEST(Steam, WispsSwayWithThePhase) {
  EXPECT_EQ(Steam::WispAlpha(0, 0), 178);  // 178.5, halves to even
  EXPECT_EQ(Steam::WispAlpha(0, 0.25f), 204);
  EXPECT_FLOAT_EQ(Steam::WispX(20, 1, 0, 0), static_cast<float>(10 + 0.4 * std::sin(-2.1)));
  EXPECT_FLOAT_EQ(Steam::WispX(20, 0, 1, 0), static_cast<float>(5 + 2.6 * std::sin(2 * M_PI * 1.9)));
  // The picture repeats when the phase grows by one.
  Steam a, b;
  a.setSize(QSizeF(24, 30));
  b.setSize(QSizeF(24, 30));
  a.Phase = 0.3;
  b.Phase = 1.3;
  EXPECT_EQ(PaintWhole(a), PaintWhole(b));
  EXPECT_DOUBLE_EQ(a.Overhang(), 4);
}

TEST(PaintBox, WithoutAPainterDrawsNothingButTakesInput) {
  PaintBox box;
  box.setSize(QSizeF(50, 40));
  const SkiaControl::Op op = box.Record();
  EXPECT_FALSE(op.Draw);
  EXPECT_TRUE(op.HitTest(QPointF(25, 20)));
  box.Painter = [](QSizeF size) -> SkiaControl::DrawDelegate {
    return [size](QPainter& painter) { painter.fillRect(QRectF(QPointF(0, 0), size), Qt::red); };
  };
  EXPECT_EQ(testing::PaintRecorded(box, 1).pixel(10, 10), qRgb(255, 0, 0));
  EXPECT_FALSE(DashedRoundRect().IsHitArea());
  EXPECT_FALSE(FmxShadow().IsHitArea());
  EXPECT_FALSE(Steam().IsHitArea());
  EXPECT_TRUE(PreviewBox().IsHitArea());
}

TEST(SmallControls, SheetMatchesTheGoldenPicture) {
  QImage sheet(640, 260, QImage::Format_ARGB32);
  sheet.fill(QColor(0x1B, 0x22, 0x2E));
  QPainter painter(&sheet);
  auto place = [&](SkiaControl& control, double x, double y) {
    const SkiaControl::Op op = control.Record();
    painter.drawImage(QPointF(x + op.Bounds.x(), y + op.Bounds.y()), PaintWhole(control));
  };
  DashedRoundRect thin, thick;
  thin.setSize(QSizeF(150, 90));
  thin.SetStroke(QColor(0x61, 0xB9, 0xD2));
  thick.setSize(QSizeF(150, 90));
  thick.SetStroke(QColor(0xE6, 0xED, 0xF7));
  thick.SetThickness(4);
  thick.SetRadius(8);
  place(thin, 20, 20);
  place(thick, 200, 20);
  FmxShadow soft, sharp, far;
  for (FmxShadow* s : {&soft, &sharp, &far}) s->setSize(QSizeF(100, 70));
  sharp.SetSoftness(0);
  far.SetDistance(12);
  far.SetDirection(90);
  far.SetColor(QColor(0x3B, 0x82, 0xF6));
  far.SetShadowOpacity(0.8);
  place(soft, 40, 150);
  place(sharp, 200, 150);
  place(far, 360, 150);
  Steam steam, later;
  steam.setSize(QSizeF(24, 40));
  later.setSize(QSizeF(24, 40));
  later.Phase = 0.25;
  place(steam, 540, 30);
  place(later, 580, 30);
  painter.end();
  testing::CheckGolden(sheet, QStringLiteral("SmallControlsSheet.png"));
}

}  // namespace
}  // namespace gr

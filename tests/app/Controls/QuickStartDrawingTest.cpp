// The geometry and drawing of the quick-start tour: where the card goes, the
// arrow and its 30-unit rule, the drag demonstration's cycle, the confetti
// and the veil with its hole.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>

#include "app/Controls/QuickStart.h"
#include "app/Controls/QuickStartGlyph.h"
#include "app/Controls/SvgPicture.h"

namespace gr {
namespace {

// Checks each coordinate by itself with a small tolerance, so a failure names the axis that is off
// and floating-point noise does not count.
void ExpectPoint(QPointF actual, QPointF expected) {
  EXPECT_NEAR(actual.x(), expected.x(), 1e-9);
  EXPECT_NEAR(actual.y(), expected.y(), 1e-9);
}

// The expected points fit a card 330 wide and 130 high standing 70 from its target. A target
// spanning x 100 to 300 puts the card at 300 + 70 = 370, and its middle at y 350 gives 350 - 65 =
// 285. On the other side it is 700 - 70 - 330 = 300. A place beside the target wins even where
// below would fit as well. Without a target the card is centred: (1000 - 330) / 2 = 335.
TEST(QuickStartDrawing, TheCardGoesBesideBelowOrAboveItsTarget) {
  const QSizeF panel(1000, 800);
  constexpr double c = 130;
  struct Case {
    const char* where;
    std::optional<QRectF> target;
    QPointF expected;
  };
  // Clamping keeps the card 16 inside the panel: a target centred at y 780 asks for 780 - 65 = 715
  // and gets 800 - 130 - 16 = 654. The 690 wide target leaves no room on either side, so the card
  // is centred on it at 645 - 165 = 480. In the last case 370.5 becomes 370, where rounding halves
  // up would give 371.
  const Case cases[] = {
      {"no target: in the middle", std::nullopt, {335, 335}},
      {"right of a target on the left", QRectF(100, 300, 200, 100), {370, 285}},
      {"left of a target on the right", QRectF(700, 300, 200, 100), {300, 285}},
      {"below a wide target at the top", QRectF(16, 20, 968, 100), {335, 190}},
      {"above a wide target at the bottom", QRectF(16, 680, 968, 100), {335, 480}},
      {"at the top, clamped to 16", QRectF(100, 0, 200, 40), {370, 16}},
      {"at the bottom, clamped to 16 above it", QRectF(100, 760, 200, 40), {370, 654}},
      {"neither beside it fits: centred over it, above it", QRectF(300, 20, 690, 760), {480, 16}},
      {"centred, kept 16 inside the right edge", QRectF(400, 20, 900, 760), {654, 16}},
      // Halves round to the even neighbour.
      {"halves to even", QRectF(100.5, 300.25, 200, 100), {370, 285}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.where);
    ExpectPoint(QuickStart::PlaceCard(panel, c, test.target), test.expected);
  }
}

TEST(QuickStartDrawing, EdgePointIsWhereTheRayLeavesTheRectangle) {
  const QRectF box(0, 0, 100, 50);
  ExpectPoint(QuickStart::EdgePoint(box, QPointF(200, 25)), QPointF(100, 25));
  ExpectPoint(QuickStart::EdgePoint(box, QPointF(50, -100)), QPointF(50, 0));
  // The ray starts at the box's middle (50, 25) and runs by (100, 50); half of that reaches the
  // right and the bottom edge together, which is the corner.
  ExpectPoint(QuickStart::EdgePoint(box, QPointF(150, 75)), QPointF(100, 50));
  // A point on the middle gives no direction, so the middle itself comes back instead of a
  // division by zero.
  ExpectPoint(QuickStart::EdgePoint(box, QPointF(50, 25)), QPointF(50, 25));
}

TEST(QuickStartDrawing, NoArrowWhenCardAndHighlightAre30OrCloser) {
  const QRectF highlight(500, 300, 100, 100);
  // The card's right edge 10 + 30 left of the highlight: exactly 30 apart.
  EXPECT_FALSE(QuickStart::ArrowFor(QRectF(460 - 330, 275, 330, 150), highlight, 0));
  EXPECT_FALSE(QuickStart::ArrowFor(QRectF(300, 280, 330, 150), highlight, 0)) << "overlapping";
  // One unit further left makes the gap 490 - 459 = 31, just over the limit, so an arrow appears.
  const auto arrow = QuickStart::ArrowFor(QRectF(459 - 330, 275, 330, 150), highlight, 0);
  ASSERT_TRUE(arrow);
  ExpectPoint(arrow->Start, QPointF(459, 350));
  // At t = 0 the tip stands 5 short of the enlarged frame; it bows sideways.
  ExpectPoint(arrow->End, QPointF(485, 350));
  EXPECT_NEAR(arrow->Control.x(), (459 + 485) / 2.0, 1e-9);
  // The bow is 0.18 of the full gap of 31, not of the 26 units the arrow covers at t = 0.
  EXPECT_NEAR(arrow->Control.y(), 350 + 0.18 * 31, 1e-9);
  // It breathes between 0 and 10 short.
  const double quarter = M_PI / 2 / 7;
  // The distance to the enlarged frame follows 5 + 5 * sin(7t). A quarter period is therefore pi /
  // 14: there the tip is 10 short, at 480, and after three quarters it touches the frame at 490.
  EXPECT_NEAR(QuickStart::ArrowFor(QRectF(129, 275, 330, 150), highlight, quarter)->End.x(), 480, 1e-9);
  EXPECT_NEAR(QuickStart::ArrowFor(QRectF(129, 275, 330, 150), highlight, 3 * quarter)->End.x(), 490, 1e-9);
}

// The cycle starts after a delay of 0.5 and lasts 2.8. The item stays at the source for the first
// 0.35, is halfway at phase 1.05, and has reached the drop point by 2.0. At x = 3.4 the phase is
// 3.4 - 0.5 - 2.8 = 0.1, back at the source.
TEST(QuickStartDrawing, TheDragDemonstrationWaitsFliesRestsAndRepeats) {
  const QPointF source(100, 500), drop(700, 300);
  struct Case {
    double x;
    double phase;
    QPointF current;
  };
  const Case cases[] = {
      {0.0, 0, source},
      {0.5, 0, source},
      {0.8, 0.3, source},
      {0.5 + 0.35 + 0.7, 1.05, QPointF(400, 400 - 60)},  // halfway, 60 up
      {0.5 + 2.0, 2.0, drop},
      {0.5 + 2.8 + 0.1, 0.1, source},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.x);
    const auto drag = QuickStart::DragFor(source, drop, test.x);
    EXPECT_NEAR(drag.Phase, test.phase, 1e-9);
    EXPECT_NEAR(drag.Current.x(), test.current.x(), 1e-9);
    EXPECT_NEAR(drag.Current.y(), test.current.y(), 1e-9);
    ExpectPoint(drag.Drop, drop);
  }
}

TEST(QuickStartDrawing, ParticlesFallSlowDownAndStopWhenTheirLifeIsOut) {
  std::vector<QuickStart::Particle> particles(2);
  particles[0] = {10, 20, 100, -200, 30, 90, 1.0, 0xFFFFFFFF};
  particles[1] = {10, 20, 100, -200, 30, 90, 0.0, 0xFFFFFFFF};
  // The velocity changes first and the position then uses the new one. Here VX becomes 92 and X 10
  // + 9.2 = 19.2, while VY becomes -110 and Y 20 - 11 = 9. Moving with the old velocity would give
  // 20 and 0.
  QuickStart::MoveParticles(particles, 0.1);
  const auto& moved = particles[0];
  EXPECT_DOUBLE_EQ(moved.VY, -200 + 90);
  EXPECT_DOUBLE_EQ(moved.VX, 100 * (1 - 0.08));
  EXPECT_DOUBLE_EQ(moved.X, 10 + moved.VX * 0.1);
  EXPECT_DOUBLE_EQ(moved.Y, 20 + moved.VY * 0.1);
  EXPECT_DOUBLE_EQ(moved.Angle, 39);
  EXPECT_DOUBLE_EQ(moved.Life, 0.9);
  EXPECT_DOUBLE_EQ(particles[1].X, 10) << "a spent confetto stays where it is";
}

// Paints a frame on opaque white, so the veil's darkening can be read straight from a pixel's
// value.
QImage Drawn(const QuickStart::Frame& frame) {
  QImage image(frame.Size.toSize(), QImage::Format_ARGB32_Premultiplied);
  image.fill(qRgb(255, 255, 255));
  QPainter painter(&image);
  QuickStart::Draw(painter, frame);
  return image;
}

TEST(QuickStartDrawing, TheVeilDimsEverythingButTheHighlight) {
  QuickStart::Frame frame;
  frame.Size = QSizeF(200, 150);
  const QImage even = Drawn(frame);
  // White under 0xA0 black: 255 * (1 - 160/255) = 95.
  for (QPoint p : {QPoint(0, 0), QPoint(100, 75), QPoint(199, 149)}) EXPECT_EQ(qRed(even.pixel(p)), 95);
  // With no highlight and no confetti nothing moves, so there is no area to repaint.
  EXPECT_TRUE(QuickStart::MovingBounds(frame).isEmpty());

  frame.Highlight = QRectF(50, 40, 100, 70);
  frame.T = 0.3;
  const QImage holed = Drawn(frame);
  EXPECT_EQ(holed.pixel(100, 75), qRgb(255, 255, 255));
  EXPECT_EQ(qRed(holed.pixel(5, 5)), 95);
  // The frame's outline in the accent colour along the top edge.
  const QRgb edge = holed.pixel(100, 40);
  EXPECT_LT(qRed(edge), 160);
  EXPECT_GT(qBlue(edge), 180);
  // The expected area is the highlight grown by 25 on each side, which leaves room for the outline
  // as it moves outwards.
  EXPECT_TRUE(QuickStart::MovingBounds(frame).contains(QRectF(25, 15, 150, 120)));
}

TEST(QuickStartDrawing, SpentConfettiIsNotDrawn) {
  QuickStart::Frame frame;
  frame.Size = QSizeF(100, 100);
  frame.Particles = {{30, 30, 0, 0, 0, 0, 0.0, 0xFFFF0000}, {70, 70, 0, 0, 0, 0, 2.0, 0xFFFF0000}};
  const QImage image = Drawn(frame);
  // The pixel under the spent piece must equal one that shows the veil alone.
  EXPECT_EQ(image.pixel(30, 30), image.pixel(5, 5));
  EXPECT_GT(qRed(image.pixel(70, 70)), 200);
  EXPECT_LT(qGreen(image.pixel(70, 70)), 10);
  const QRectF moving = QuickStart::MovingBounds(frame);
  EXPECT_TRUE(moving.contains(QPointF(70, 70)));
  // A spent piece must not widen the repaint area either, or it would cost drawing time without
  // being seen.
  EXPECT_FALSE(moving.contains(QPointF(30, 30)));
}

TEST(QuickStartDrawing, EveryTourIconIsInTheTableAndReadable) {
  const auto& icons = QuickStart::Icons();
  for (const char* key : {"open", "effect", "sliders", "apply", "compare", "save", "gallery", "star", "combine",
                          "script", "batch", "preview", "history", "help", "tour", "done", "hello", "left", "right",
                          "cross"}) {
    // This has to stop the test on a missing key, because the lookup with at() two lines down
    // would throw.
    ASSERT_EQ(icons.count(key), 1u) << key;
    const SvgPicture picture = SvgPicture::Parse(icons.at(key));
    EXPECT_EQ(picture.ViewBox, QRectF(0, 0, 24, 24)) << key;
  }
  QuickStartGlyph glyph;
  EXPECT_THROW(QuickStart::SetIcon(glyph, "missing", 0xFFFFFFFF), std::out_of_range);
  QuickStart::SetIcon(glyph, "cross", 0xFF56B9DE);
  ASSERT_TRUE(glyph.Picture);
  // Drawn in the one colour, keeping coverage.
  QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    // The size equals the view box, so one icon unit is one pixel. The inner block ends the
    // painter before the pixels are read.
    glyph.Prepare(QSizeF(24, 24))(painter);
  }
  const QRgb centre = image.pixel(12, 12);
  EXPECT_EQ(qAlpha(centre), 255);
  EXPECT_EQ(centre, qRgb(0x56, 0xB9, 0xDE));
  // A pixel beside the cross stays transparent: the colour replaces the ink and does not fill the
  // square.
  EXPECT_EQ(qAlpha(image.pixel(1, 12)), 0);
}

}  // namespace
}  // namespace gr

/*
 * Checks path filling, stroking, shape drawing and warped triangles by drawing on small canvases
 * and reading the pixels back after Flush. Several helpers also change what the caller passes in:
 * FillPath may append a point to the path, and StrokePath may recolour the fill paint and reset
 * the scratch path. The tests use those side effects to tell which route was taken. Coordinates
 * are chosen so that the expected edges fall on whole pixels or the expected values can be worked
 * out by hand.
 */
#include "core/image/SkiaDraw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/FilterPictures.h"

namespace gr {
namespace {

using namespace test;

Path Triangle() {
  Path p;
  p.AddPolygon({{2, 2}, {8, 3}, {4, 9}}, true);
  return p;
}

TEST(SkiaDrawFillPath, SmallPathGetsAGuardPointAndRectanglesDoNot) {
  PixelBuffer picture(40, 40);
  Canvas canvas(picture);
  Paint paint;
  Path small = Triangle();  // 3 points: limit 29, top 2 < 29
  // The guard goes to the middle of the bounds, x = (2 + 8) / 2 = 5, and 29 below the top. As a
  // lone Move it opens a contour without segments and so encloses no area.
  SkiaDraw::FillPath(canvas, small, paint);
  ASSERT_EQ(small.CountPoints(), 4);
  EXPECT_EQ(small.Points.back(), (Point{5.0f, 2.0f + 29.0f}));
  EXPECT_EQ(small.Verbs.back(), PathVerb::Move);

  Path low;
  // The top, 32, is not below the limit of 29, so the guard goes above the shape instead, measured
  // from the bottom edge: 39 - 29 = 10.
  low.AddPolygon({{2, 32}, {8, 33}, {4, 39}}, true);
  SkiaDraw::FillPath(canvas, low, paint);
  EXPECT_EQ(low.Points.back(), (Point{5.0f, 39.0f - 29.0f}));

  Path rect;
  rect.AddRect({1, 1, 4, 4});
  SkiaDraw::FillPath(canvas, rect, paint);
  EXPECT_EQ(rect.CountPoints(), 4);

  Path big;
  // The bounds are 35 wide, more than the limit of 29, so the path keeps its three points even
  // though it is only one high.
  big.AddPolygon({{0, 0}, {35, 0}, {0, 1}}, true);
  SkiaDraw::FillPath(canvas, big, paint);
  EXPECT_EQ(big.CountPoints(), 3);
  canvas.Flush();
  EXPECT_EQ(At(picture, 4, 4), 0xFF000000u);  // the guard point drew nothing extra
  // This pixel lies between the first triangle and its guard at y = 31; a segment joining them
  // would mark it.
  EXPECT_EQ(At(picture, 5, 20), 0u);
}

TEST(SkiaDrawStrokePath, ThinStrokesAreDrawnDirectlyOthersAsOutlines) {
  struct Case {
    float Width;
    BlendMode Blend;
    bool Outline;
  };
  // Width 1 is drawn directly even with Multiply, and a thinner stroke is too with SrcOver. A
  // thinner stroke with another blend, or a wide one, becomes a filled outline.
  for (Case c : {Case{1.0f, BlendMode::Multiply, false}, Case{0.5f, BlendMode::SrcOver, false},
                 Case{0.5f, BlendMode::Multiply, true}, Case{3.0f, BlendMode::SrcOver, true}}) {
    PixelBuffer picture = Filled(12, 12, 0xFFFFFFFFu);
    Canvas canvas(picture);
    Paint stroke;
    stroke.Style = PaintStyle::Stroke;
    stroke.StrokeWidth = c.Width;
    stroke.Blend = c.Blend;
    stroke.Colour = 0xFF000080u;
    stroke.AntiAlias = true;
    Paint fill;
    // Differs from the stroke colour on purpose: the outline route copies the stroke's colour into
    // this paint, so the colour left afterwards names the route.
    fill.Colour = 0xFF00FF00u;
    fill.Blend = c.Blend;
    fill.AntiAlias = true;
    Path scratch;
    // Starts non-empty, so that the outline route's clearing of the scratch path can be seen.
    scratch.MoveTo(1, 1);
    Path line;
    line.MoveTo(1, 6);
    line.LineTo(11, 6);
    SkiaDraw::StrokePath(canvas, line, stroke, fill, scratch);
    canvas.Flush();
    EXPECT_EQ(fill.Colour, c.Outline ? 0xFF000080u : 0xFF00FF00u) << c.Width;
    EXPECT_EQ(scratch.IsEmpty(), c.Outline) << c.Width;
    // The stroke colour has no red, so even partial coverage lowers the white background's red
    // channel.
    EXPECT_LT(At(picture, 6, 6) >> 16 & 255u, 255u) << c.Width;  // the stroke shows
    EXPECT_EQ(At(picture, 6, 10), 0xFFFFFFFFu);
  }
}

TEST(SkiaDraw, ScaledWidth) {
  Paint p;
  p.StrokeWidth = 2;
  // The results fit the larger absolute scale plus half the smaller, times the stroke width: (3 +
  // 0.5) * 2 = 7, and (0.25 + 0) * 2 = 0.5 below.
  EXPECT_EQ(SkiaDraw::ScaledWidth(3, -1, p), 7.0f);  // 6 + 2 / 2
  EXPECT_EQ(SkiaDraw::ScaledWidth(0, 0.25f, p), 0.5f);
  // NaN is unequal to itself, so an equality check could not pass here.
  EXPECT_TRUE(std::isnan(SkiaDraw::ScaledWidth(std::numeric_limits<float>::quiet_NaN(), 1, p)));
}

TEST(SkiaDrawDrawShape, RectanglesAndStrokesFollowTheMatrix) {
  PixelBuffer picture(20, 20);
  Canvas canvas(picture);
  Paint paint;
  paint.Colour = 0xFFFFFFFFu;
  Paint fill;
  Path scratch;
  Path unit;
  unit.AddRect({0, 0, 1, 1});
  // The matrix maps x to 4x + 2 and y to 3y + 5, which takes the unit square to columns 2 to 5 and
  // rows 5 to 7.
  SkiaDraw::DrawShape(canvas, unit, Matrix::Affine(4, 0, 2, 0, 3, 5), paint, fill, scratch);
  canvas.Flush();
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x) {
      bool inside = x >= 2 && x < 6 && y >= 5 && y < 8;
      ASSERT_EQ(At(picture, x, y), inside ? 0xFFFFFFFFu : 0u) << x << "," << y;
    }
  }
  // A stroke of width 1 in shape units under a 6 x 1 scale: six pixels wide
  // across, one pixel high; drawn through the fill paint's blend mode.
  PixelBuffer wide = Filled(30, 10, 0xFFFFFFFFu);
  Canvas c2(wide);
  Paint stroke;
  stroke.Style = PaintStyle::Stroke;
  stroke.StrokeWidth = 1;
  stroke.Colour = 0xFF000000u;
  Paint multiply;
  multiply.Blend = BlendMode::Multiply;
  Path vertical;
  vertical.MoveTo(2, 1);
  vertical.LineTo(2, 9);
  // The stroke covers x from 1.5 to 2.5 in shape units, which the scale takes to 9 and 15.
  SkiaDraw::DrawShape(c2, vertical, Matrix::Scale(6, 1), stroke, multiply, scratch);
  c2.Flush();
  EXPECT_EQ(multiply.Colour, 0xFF000000u);
  for (int x = 9; x < 15; ++x) EXPECT_EQ(At(wide, x, 5), 0xFF000000u) << x;
  EXPECT_EQ(At(wide, 8, 5), 0xFFFFFFFFu);
  EXPECT_EQ(At(wide, 15, 5), 0xFFFFFFFFu);
}

TEST(SkiaDrawDrawWarped, RemapTakesPositionsToTexturePoints) {
  Point p0{1, 2}, p1{9, 3}, p2{4, 11}, t0{0, 0}, t1{5, 1}, t2{2, 7};
  std::optional<SkiaDraw::Remap> r = SkiaDraw::TriangleRemap(p0, p1, p2, t0, t1, t2);
  ASSERT_TRUE(r);
  // Mx yields the texture x and My the texture y; the third entry of each is the constant offset.
  auto map = [&](Point p) {
    return Point{p.X * r->Mx[0] + p.Y * r->Mx[1] + r->Mx[2], p.X * r->My[0] + p.Y * r->My[1] + r->My[2]};
  };
  for (auto [p, t] : {std::pair{p0, t0}, std::pair{p1, t1}, std::pair{p2, t2}}) {
    Point m = map(p);
    EXPECT_NEAR(m.X, t.X, 1e-5);
    EXPECT_NEAR(m.Y, t.Y, 1e-5);
  }
  // The edges (2, 1) and (4, 2) have cross product 2 * 2 - 1 * 4 = 0, so the mapping cannot be
  // solved and the result is empty. Two coinciding corners below end the same way.
  EXPECT_FALSE(SkiaDraw::TriangleRemap({0, 0}, {2, 1}, {4, 2}, t0, t1, t2));
  EXPECT_FALSE(SkiaDraw::TriangleRemap({0, 0}, {0, 0}, {4, 2}, t0, t1, t2));
}

TEST(SkiaDrawDrawWarped, TwoTrianglesReproduceTheImageAndCollinearOnesAreSkipped) {
  PixelBuffer image = Noise(8, 6, 5, true);
  PixelBuffer picture(8, 6);
  Canvas canvas(picture);
  std::vector<Point> corners = {{0, 0}, {8, 0}, {8, 6}, {0, 6}};
  Paint paint;
  paint.Blend = BlendMode::Src;
  // Positions and texture points are the same list, so the mapping is the identity. Src replaces
  // the destination instead of blending, and a gap along the shared diagonal would leave blank
  // pixels.
  SkiaDraw::DrawWarped(canvas, image, corners, corners, {0, 1, 2, 0, 2, 3}, SamplingOptions::Nearest(), paint);
  canvas.Flush();
  EXPECT_EQ(picture, image);

  PixelBuffer untouched = Filled(8, 6, 0xFF112233u);
  Canvas c2(untouched);
  // A diagonal line (its bounds are not empty) and a vertical one.
  std::vector<Point> line = {{0, 0}, {4, 3}, {8, 6}, {2, 1}, {2, 4}, {2, 5}};
  // These triangles do have area, so it is the positions alone that make the warp degenerate.
  std::vector<Point> texture = {{0, 0}, {8, 0}, {0, 6}, {0, 0}, {8, 0}, {0, 6}};
  SkiaDraw::DrawWarped(c2, image, line, texture, {0, 1, 2, 3, 4, 5}, SamplingOptions::Linear(), Paint{});
  c2.Flush();
  EXPECT_EQ(untouched, Filled(8, 6, 0xFF112233u));
}

TEST(SkiaDrawDrawWarped, TrianglesOutsideTheClipAreSkippedAndInsideOnesWarp) {
  PixelBuffer image = Noise(16, 16, 6);
  // The picture is created inside the lambda, so both runs start from a blank one.
  auto [one, eight] = WithOneAndEightWorkers([&] {
    PixelBuffer picture(64, 64);
    Canvas canvas(picture);
    // The first triangle spans x from 2 to 30, inside the clip; the second starts at 40, wholly
    // outside it.
    canvas.ClipRect({0, 0, 32, 64});
    std::vector<Point> positions = {{2, 2}, {30, 6}, {10, 60}, {40, 2}, {60, 2}, {50, 30}};
    std::vector<Point> texture = {{0, 0}, {16, 0}, {0, 16}, {0, 0}, {16, 0}, {8, 16}};
    SkiaDraw::DrawWarped(canvas, image, positions, texture, {0, 1, 2, 3, 4, 5}, SamplingOptions::Mitchell(),
                         Paint{});
    canvas.Flush();
    return picture;
  });
  EXPECT_EQ(one, eight);
  EXPECT_NE(At(one, 10, 10), 0u);
  for (int y = 0; y < 64; ++y) {
    for (int x = 32; x < 64; ++x) ASSERT_EQ(At(one, x, y), 0u);
  }
}

}  // namespace
}  // namespace gr

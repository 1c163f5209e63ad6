/*
 * Checks filling paths with a colour directly in a caller's pixel array. Small shapes go through a
 * mask and larger ones are drawn straight into the picture, and both routes must give exact
 * colours where coverage is full. Further cases cover blending, clipping and soft edges. ShapeFill
 * works on the raw pointer it is given, so the tests keep the PixelBuffer alive and unresized
 * while filling, then read results from it.
 */
#include "core/image/ShapeFill.h"

#include <gtest/gtest.h>

#include "support/FilterPictures.h"

namespace gr {
namespace {

using namespace test;

Path RectPath(float l, float t, float r, float b) {
  Path p;
  p.AddRect({l, t, r, b});
  return p;
}

TEST(ShapeFill, ScaleRoundsTheProduct) {
  EXPECT_EQ(ShapeFill::Scale(255, 255), 255u);
  EXPECT_EQ(ShapeFill::Scale(255, 128), 128u);
  // The product is divided by 255 and rounded to nearest: 100 * 128 / 255 = 50.2 goes down, 3 *
  // 128 / 255 = 1.506 goes up.
  EXPECT_EQ(ShapeFill::Scale(100, 128), 50u);  // 50.2
  EXPECT_EQ(ShapeFill::Scale(3, 128), 2u);     // 1.506
  EXPECT_EQ(ShapeFill::Scale(0, 200), 0u);
}

TEST(ShapeFill, MaskTakesShapesUpTo32ColumnsAnd1024Cells) {
  EXPECT_TRUE(ShapeFill::FitsMask(32, 32));
  EXPECT_FALSE(ShapeFill::FitsMask(33, 1));
  EXPECT_FALSE(ShapeFill::FitsMask(4, 257));
  EXPECT_TRUE(ShapeFill::FitsMask(4, 256));
  EXPECT_FALSE(ShapeFill::FitsMask(5, 205));  // five columns count as eight
  // Counted as eight columns, 8 * 128 = 1024 cells just reaches the limit.
  EXPECT_TRUE(ShapeFill::FitsMask(5, 128));
}

TEST(ShapeFill, SmallShapesAreMovedToTheMaskAndLargeOnesDrawnDirectly) {
  PixelBuffer picture = Filled(80, 300, 0xFFFFFFFFu);
  ShapeFill fill(picture.Pixels.data(), picture.Width, picture.Height);
  struct Case {
    Rect Shape;
    bool ThroughMask;
  };
  // The sizes straddle both limits: 32 x 32 fits and 33 columns do not; with 4 columns, 257 rows
  // make 1028 cells and 256 rows make 1024.
  for (Case c : {Case{{10, 20, 42, 52}, true}, Case{{10, 20, 43, 30}, false}, Case{{10, 20, 14, 277}, false},
                 Case{{10, 20, 14, 276}, true}}) {
    Path p = RectPath(c.Shape.Left, c.Shape.Top, c.Shape.Right, c.Shape.Bottom);
    fill.Fill(p, 0xFF102030u);
    Point first = p.Points[0];
    // Fill changes the caller's path: on the mask route it shifts the shape to the mask's origin,
    // so the first corner reads (0, 0) afterwards. That reveals the route taken, and means a path
    // cannot be filled again in its old place.
    EXPECT_EQ(first == (Point{0, 0}), c.ThroughMask) << c.Shape.ToString();
    // Either way the covered pixels take the colour exactly.
    EXPECT_EQ(At(picture, 12, 25), 0xFF102030u);
    EXPECT_EQ(At(picture, 9, 25), 0xFFFFFFFFu);
  }
}

TEST(ShapeFill, FullCoverageOfAnOpaqueColourWritesItExactly) {
  PixelBuffer picture = Noise(20, 20, 3, true);
  PixelBuffer before = picture;
  {
    ShapeFill fill(picture.Pixels.data(), 20, 20);
    Path p = RectPath(2, 3, 12, 9);
    fill.Fill(p, 0xFF345678u);
  }
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x) {
      bool inside = x >= 2 && x < 12 && y >= 3 && y < 9;
      ASSERT_EQ(At(picture, x, y), inside ? 0xFF345678u : At(before, x, y)) << x << "," << y;
    }
  }
}

TEST(ShapeFill, TranslucentColourBlendsWithTheIntegerFormula) {
  PixelBuffer picture = Filled(8, 8, 0xFFFFFFFFu);
  ShapeFill fill(picture.Pixels.data(), 8, 8);
  Path p = RectPath(1, 1, 5, 5);
  fill.Fill(p, 0x80FF0000u);
  // k = 255: v = 256, w = 128, a = 128; red premultiplied to 128.
  EXPECT_EQ(At(picture, 2, 2), 0xFFFF7F7Fu);
  EXPECT_EQ(At(picture, 6, 6), 0xFFFFFFFFu);
}

TEST(ShapeFill, ShapesAreClippedAtThePictureEdges) {
  PixelBuffer picture = Filled(10, 10, 0xFF000000u);
  ShapeFill fill(picture.Pixels.data(), 10, 10);
  // Of this shape only columns 0 to 2 and rows 7 to 9 lie in the picture; the checks sit just
  // inside and just outside that corner.
  Path partly = RectPath(-4, 7, 3, 14);
  fill.Fill(partly, 0xFFFFFFFFu);
  EXPECT_EQ(At(picture, 0, 9), 0xFFFFFFFFu);
  EXPECT_EQ(At(picture, 2, 7), 0xFFFFFFFFu);
  EXPECT_EQ(At(picture, 3, 9), 0xFF000000u);
  EXPECT_EQ(At(picture, 0, 6), 0xFF000000u);
  PixelBuffer snapshot = picture;
  // These lie wholly beyond the top left, the right and the bottom. Like the path without points,
  // they must leave every pixel as it was.
  for (Rect r : {Rect{-20, -20, -5, -5}, Rect{12, 0, 20, 5}, Rect{0, 11, 5, 30}}) {
    Path outside = RectPath(r.Left, r.Top, r.Right, r.Bottom);
    fill.Fill(outside, 0xFFFF0000u);
  }
  Path empty;
  fill.Fill(empty, 0xFFFF0000u);
  EXPECT_EQ(picture, snapshot);
}

TEST(ShapeFill, AntialiasedEdgesBlendPartially) {
  PixelBuffer picture = Filled(12, 12, 0xFF000000u);
  ShapeFill fill(picture.Pixels.data(), 12, 12);
  Path circle;
  circle.AddCircle(6, 6, 4);
  fill.Fill(circle, 0xFFFFFFFFu);
  EXPECT_EQ(At(picture, 6, 6), 0xFFFFFFFFu);
  // Seen from the centre (6, 6), the pixel's near corner is 3.6 away and its far corner 5, on
  // either side of the radius 4. White over black is grey, so one channel shows the coverage.
  uint32_t edge = At(picture, 9, 8) & 255u;  // the circle crosses this pixel
  EXPECT_GT(edge, 0u);
  EXPECT_LT(edge, 255u);
  EXPECT_EQ(At(picture, 0, 0), 0xFF000000u);
}

}  // namespace
}  // namespace gr

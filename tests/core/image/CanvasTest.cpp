/*
 * Draws onto small in-memory pictures through a Canvas and compares the resulting pixels with
 * values worked out by hand. A case wraps a PixelBuffer in a canvas, sets up the transformation,
 * clip and paint, draws, and calls Flush before it reads the picture. Paint colours are given
 * unpremultiplied as 0xAARRGGBB, while the pixels read back are premultiplied. The cases cover
 * blending, images, strokes and rejection, and end with a check that the worker count does not
 * alter the picture.
 */
#include "core/image/Canvas.h"

#include <gtest/gtest.h>

#include "support/FilterPictures.h"

namespace gr {
namespace {

using namespace test;

// The colour keeps its channels unpremultiplied, since the canvas multiplies them by alpha. The
// other fields stay at their defaults, so callers set style, width or smoothing on the returned
// copy.
Paint Solid(uint32_t colour, BlendMode blend = BlendMode::SrcOver) {
  Paint p;
  p.Colour = colour;
  p.Blend = blend;
  return p;
}

TEST(Canvas, DrawsIntoThePicturesOwnPixels) {
  PixelBuffer picture(6, 4);
  {
    Canvas canvas(picture);
    // The numbers are left, top, right and bottom, with the last two exclusive: this covers x 1
    // and 2 on row 1.
    canvas.DrawRect({1, 1, 3, 2}, Solid(0xFFFF0000u));
    canvas.Flush();
    // Read while the canvas still exists, so Flush alone must have brought the pixels into the
    // picture.
    EXPECT_EQ(At(picture, 1, 1), 0xFFFF0000u);
  }
  EXPECT_EQ(At(picture, 2, 1), 0xFFFF0000u);
  EXPECT_EQ(At(picture, 3, 1), 0u);
  EXPECT_EQ(At(picture, 1, 2), 0u);
}

TEST(Canvas, TranslucentColoursArePremultiplied) {
  PixelBuffer picture(2, 2);
  Canvas canvas(picture);
  canvas.Clear(0x80FFFFFFu);
  canvas.Flush();
  // Alpha 0x80 is 128, so a white channel becomes 255 * 128 / 255 = 128 = 0x80.
  EXPECT_EQ(At(picture, 0, 0), 0x80808080u);
}

TEST(Canvas, MultiplyDarkensWhite) {
  PixelBuffer picture = Filled(4, 4, 0xFFFFFFFFu);
  Canvas canvas(picture);
  canvas.DrawRect({0, 0, 2, 4}, Solid(0xFF804020u, BlendMode::Multiply));
  canvas.Flush();
  EXPECT_EQ(At(picture, 0, 0), 0xFF804020u);
  EXPECT_EQ(At(picture, 3, 0), 0xFFFFFFFFu);
}

TEST(Canvas, ModesThatReachBeyondTheShapeOnlyTouchWhatItCovers) {
  PixelBuffer picture = Filled(6, 6, 0xFF204060u);
  Canvas canvas(picture);
  // Destination-in with a half-transparent colour halves the covered pixels only.
  canvas.DrawRect({1, 1, 3, 3}, Solid(0x80000000u, BlendMode::DstIn));
  canvas.Flush();
  // The destination is scaled by the source alpha, 128 / 255: FF becomes 80, 20 becomes 10, 40
  // becomes 20 and 60 becomes 30. Outside the shape the source is empty, and applying the mode
  // there would clear those pixels, which the next two checks rule out.
  EXPECT_EQ(At(picture, 2, 2), 0x80102030u);
  EXPECT_EQ(At(picture, 4, 4), 0xFF204060u);
  EXPECT_EQ(At(picture, 0, 0), 0xFF204060u);
}

TEST(Canvas, ImagesDrawAtTheirOwnSizeAndTurnWithTheCanvas) {
  PixelBuffer image = Noise(3, 2, 1, true);
  PixelBuffer picture(5, 5);
  Canvas canvas(picture);
  canvas.DrawImage(image, 1, 2, SamplingOptions::Nearest());
  canvas.Flush();
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) EXPECT_EQ(At(picture, x + 1, y + 2), At(image, x, y));
  }
  EXPECT_EQ(At(picture, 0, 0), 0u);

  PixelBuffer turned(2, 3);
  Canvas turning(turned);
  // Set before the rotation, so it acts on points already turned. The turn alone sends (x, y) to
  // (-y, x), left of the picture; adding 2 brings it back. Pixel centres land on pixel centres,
  // which is why linear sampling must still give exact values.
  turning.Translate(2, 0);
  turning.RotateDegrees(90);  // clockwise: (x, y) -> (2 - y, x)
  turning.DrawImage(image, 0, 0, SamplingOptions::Linear());
  turning.Flush();
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) EXPECT_EQ(At(turned, 1 - y, x), At(image, x, y));
  }
}

TEST(Canvas, ImagePaintAlphaFades) {
  PixelBuffer image = Filled(2, 2, 0xFFFFFFFFu);
  PixelBuffer picture(2, 2);
  Canvas canvas(picture);
  Paint half = Solid(0x80000000u);
  // The black in the paint must not tint the image; its alpha alone counts, taking white to 0x80
  // in all four channels.
  canvas.DrawImage(image, 0, 0, SamplingOptions::Nearest(), &half);
  canvas.Flush();
  EXPECT_EQ(At(picture, 1, 1), 0x80808080u);
}

TEST(Canvas, SingularTransformationDrawsNothingUntilRestored) {
  PixelBuffer picture(4, 4);
  Canvas canvas(picture);
  canvas.Save();
  // Flattens x to nothing, so the matrix has no inverse. The state must end with Restore, as the
  // later one-pixel rectangle shows.
  canvas.Scale(0, 1);
  canvas.DrawRect({0, 0, 4, 4}, Solid(0xFFFFFFFFu));
  EXPECT_TRUE(canvas.QuickReject({0, 0, 4, 4}));
  canvas.Restore();
  canvas.Flush();
  EXPECT_EQ(picture, PixelBuffer(4, 4));
  canvas.DrawRect({0, 0, 1, 1}, Solid(0xFFFFFFFFu));
  canvas.Flush();
  EXPECT_EQ(At(picture, 0, 0), 0xFFFFFFFFu);
}

TEST(Canvas, QuickRejectFollowsClipAndTransformation) {
  PixelBuffer picture(10, 10);
  Canvas canvas(picture);
  EXPECT_FALSE(canvas.QuickReject({2, 2, 3, 3}));
  EXPECT_TRUE(canvas.QuickReject({11, 2, 13, 3}));
  EXPECT_TRUE(canvas.QuickReject({2, 2, 2, 8}));  // no width
  canvas.ClipRect({0, 0, 5, 5});
  EXPECT_TRUE(canvas.QuickReject({6, 6, 8, 8}));
  canvas.Translate(-4, -4);
  // The clip stays where it was set, at 0 .. 5, while the rectangle moves from 6 .. 8 to 2 .. 4. A
  // clip that moved along would still reject it.
  EXPECT_FALSE(canvas.QuickReject({6, 6, 8, 8}));
}

TEST(Canvas, HairlinesAndThickStrokes) {
  PixelBuffer picture(10, 10);
  Canvas canvas(picture);
  Paint hairline = Solid(0xFFFFFFFFu);
  hairline.Style = PaintStyle::Stroke;
  Path line;
  line.MoveTo(0, 2.5f);
  line.LineTo(10, 2.5f);
  canvas.Save();
  canvas.Scale(1, 4);  // a hairline stays one pixel wide
  Path thin;
  // Scaled by 4 this is y = 2.5, the centre of row 2; a width scaled as well would spill into rows
  // 1 and 3.
  thin.MoveTo(0, 0.625f);
  thin.LineTo(10, 0.625f);
  canvas.DrawPath(thin, hairline);
  canvas.Restore();
  Paint thick = hairline;
  // Three wide about y = 7.5 spans 6 .. 9, which is rows 6, 7 and 8 exactly.
  thick.StrokeWidth = 3;
  Path low;
  low.MoveTo(0, 7.5f);
  low.LineTo(10, 7.5f);
  canvas.DrawPath(low, thick);
  canvas.Flush();
  EXPECT_EQ(At(picture, 5, 2), 0xFFFFFFFFu);
  EXPECT_EQ(At(picture, 5, 1), 0u);
  EXPECT_EQ(At(picture, 5, 3), 0u);
  for (int y = 6; y <= 8; ++y) EXPECT_EQ(At(picture, 5, y), 0xFFFFFFFFu);
  EXPECT_EQ(At(picture, 5, 5), 0u);
}

TEST(Canvas, StrokeAndFillLayATranslucentColourOnce) {
  // A 10 x 10 square stroked 4 wide: the stroke covers 8 .. 12 around each
  // edge, the fill 10 .. 20; both overlap on 10 .. 12.
  for (bool antiAlias : {false, true}) {
    for (BlendMode blend : {BlendMode::SrcOver, BlendMode::SrcIn}) {
      // SrcIn multiplies the source by the destination's alpha, so it needs an opaque start to
      // leave anything visible.
      PixelBuffer picture = Filled(30, 30, blend == BlendMode::SrcIn ? 0xFFFFFFFFu : 0u);
      Canvas canvas(picture);
      Paint paint = Solid(0x80FF0000u, blend);
      paint.AntiAlias = antiAlias;
      paint.Style = PaintStyle::StrokeAndFill;
      paint.StrokeWidth = 4;
      canvas.DrawRect({10, 10, 20, 20}, paint);
      canvas.Flush();
      const uint32_t once = 0x80800000u;  // twice would be 0xC0C00000 over nothing, 0x40400000 inside white
      // The three columns lie in the stroke alone, in the overlap, and in the fill alone.
      for (int x : {8, 11, 15}) EXPECT_EQ(At(picture, x, 15), once) << "x " << x << " aa " << antiAlias;
      EXPECT_EQ(At(picture, 15, 11), once);
      EXPECT_EQ(At(picture, 3, 3), blend == BlendMode::SrcIn ? 0xFFFFFFFFu : 0u);
    }
  }
}

TEST(Canvas, StrokeAndFillUnderATurnOnlyTouchesTheShape) {
  PixelBuffer picture(40, 40);
  Canvas canvas(picture);
  canvas.Translate(20, 20);
  canvas.RotateDegrees(30);
  Paint paint = Solid(0x80FF0000u);
  paint.Style = PaintStyle::StrokeAndFill;
  paint.StrokeWidth = 2;
  canvas.DrawRect({-5, -5, 5, 5}, paint);
  canvas.Flush();
  EXPECT_EQ(At(picture, 20, 20), 0x80800000u);
  EXPECT_EQ(At(picture, 1, 1), 0u);
  // Laying the colour twice where stroke and fill overlap would raise alpha to about 0xC0,
  // wherever the turned edge falls.
  for (uint32_t p : picture.Pixels) EXPECT_LE(p >> 24, 0x80u);
}

TEST(Canvas, SameBytesWithOneAndEightWorkers) {
  // Large enough that the picture is sampled on the workers.
  PixelBuffer image = Noise(240, 200, 4, true);
  auto [one, eight] = WithOneAndEightWorkers([&] {
    PixelBuffer picture = Filled(320, 300, 0xFF336699u);
    Canvas canvas(picture);
    canvas.Translate(160, 150);
    canvas.RotateDegrees(33);
    canvas.Scale(1.1f, 0.9f);
    Paint aa;
    aa.AntiAlias = true;
    canvas.DrawImage(image, -120, -100, SamplingOptions::Mitchell(), &aa);
    canvas.Flush();
    return picture;
  });
  EXPECT_EQ(one, eight);
  // Guards against an empty drawing passing the comparison: the centre must change and the corner,
  // which the turned image misses, must not.
  EXPECT_NE(At(one, 160, 150), 0xFF336699u);
  EXPECT_EQ(At(one, 0, 0), 0xFF336699u);
}

}  // namespace
}  // namespace gr

/*
 * Draws small pictures through the canvas and compares pixels with values worked out by hand, or
 * with a recorded digest. The usual path is a PixelBuffer that starts clear or filled, a Canvas
 * over it, a Paint carrying shader, filter, blend mode or stroke settings, a Flush, and then a
 * look at single pixels with At. Small helpers wrap that path for shader rows, clips and dashes,
 * so a test only supplies what varies. Pixels are ARGB with colour premultiplied by alpha, so
 * half-covered white reads 0x80808080. Filters are also run directly on buffers, without a canvas.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/image/Canvas.h"
#include "core/image/ColourFilter.h"
#include "core/image/ImageFilters.h"
#include "core/image/Shader.h"
#include "core/image/Text.h"
#include "support/FilterPictures.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

using namespace test;

// The paint keeps its default colour, which is opaque: the paint's alpha scales what the shader
// gives, so a translucent default would shift the values expected below.
Paint WithShader(std::shared_ptr<const Shader> shader) {
  Paint p;
  p.Shader = std::move(shader);
  return p;
}

// The picture is one pixel high and starts clear, so pixel i shows the shader at x = i + 0.5, and
// a place the shader leaves out reads 0.
PixelBuffer ShadeRow(std::shared_ptr<const Shader> shader, int width = 16) {
  PixelBuffer picture(width, 1);
  Canvas canvas(picture);
  canvas.DrawRect({0, 0, static_cast<float>(width), 1}, WithShader(std::move(shader)));
  canvas.Flush();
  return picture;
}

// v must be 0..255, as a larger value would spill into the next channel. Alpha is full, so the
// premultiplied and the straight colour are the same number.
uint32_t Grey(uint32_t v) { return 0xFF000000u | v << 16 | v << 8 | v; }

TEST(CanvasShader, LinearGradientHitsItsStopsAtTheirPositions) {
  // Pixel centres i + 0.5: t = i / 60 from the first centre to the 61st.
  auto shader = Shader::LinearGradient({0.5f, 0}, {60.5f, 0}, {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu},
                                       {0.0f, 0.5f, 1.0f}, TileMode::Clamp);
  // 64 pixels rather than the default 16, so that the row runs past the last stop at pixel 60.
  PixelBuffer row = ShadeRow(shader, 64);
  EXPECT_EQ(At(row, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(At(row, 30, 0), 0xFF00FF00u);
  EXPECT_EQ(At(row, 60, 0), 0xFF0000FFu);
  // t = 15 / 60 = 0.25 is the middle of the first segment; red and green are both 127.5 and round
  // up to 0x80.
  EXPECT_EQ(At(row, 15, 0), 0xFF808000u);  // halfway between red and green
  EXPECT_EQ(At(row, 63, 0), 0xFF0000FFu);  // clamped beyond the end
}

TEST(CanvasShader, TileModesAtTheGradientsEnds) {
  // Black to white from the centre of pixel 2 to that of pixel 12.
  struct Case {
    TileMode Tile;
    uint32_t Before, After;  // pixel 0 (t = -0.2) and pixel 14 (t = 1.2)
  };
  // Repeat keeps the fraction: -0.2 becomes 0.8, 0.8 * 255 = 204, and 1.2 becomes 0.2, which is
  // 51. Mirror folds back instead, so -0.2 reads 0.2 and 1.2 reads 0.8, the same two values
  // swapped. Decal draws nothing outside 0..1 and leaves the pixel clear.
  for (const Case& c : {Case{TileMode::Clamp, Grey(0), Grey(255)}, Case{TileMode::Repeat, Grey(204), Grey(51)},
                        Case{TileMode::Mirror, Grey(51), Grey(204)}, Case{TileMode::Decal, 0u, 0u}}) {
    // With no positions given the two colours sit at 0 and 1.
    auto shader = Shader::LinearGradient({2.5f, 0}, {12.5f, 0}, {0xFF000000u, 0xFFFFFFFFu}, {}, c.Tile);
    // Repeating, the end is already the next period's start.
    const uint32_t end = c.Tile == TileMode::Repeat ? Grey(0) : Grey(255);
    PixelBuffer row = ShadeRow(shader);
    SCOPED_TRACE(static_cast<int>(c.Tile));
    EXPECT_EQ(At(row, 0, 0), c.Before);
    EXPECT_EQ(At(row, 14, 0), c.After);
    EXPECT_EQ(At(row, 2, 0), Grey(0));
    EXPECT_EQ(At(row, 7, 0), Grey(128));
    // t is exactly 1 here, which decal still counts as inside the gradient, so it expects white
    // like clamp and mirror.
    EXPECT_EQ(At(row, 12, 0), end);
  }
}

TEST(CanvasShader, RadialSweepAndTwoPointGradients) {
  PixelBuffer radial(16, 16), conical(16, 16), sweep(16, 16);
  const std::vector<uint32_t> colours{0xFF000000u, 0xFFFFFFFFu};
  {
    // The block ends the canvas before the pixels are read; no Flush is called in this test.
    Canvas canvas(radial);
    canvas.DrawRect({0, 0, 16, 16}, WithShader(Shader::RadialGradient({8.5f, 8.5f}, 5, colours, {}, TileMode::Clamp)));
  }
  {
    // Two circles about one centre, from radius 0 to 5: the radial gradient.
    Canvas canvas(conical);
    canvas.DrawRect({0, 0, 16, 16}, WithShader(Shader::TwoPointConicalGradient({8.5f, 8.5f}, 0, {8.5f, 8.5f}, 5,
                                                                               colours, {}, TileMode::Clamp)));
  }
  {
    Canvas canvas(sweep);
    canvas.DrawRect({0, 0, 16, 16}, WithShader(Shader::SweepGradient({8.5f, 8.5f}, colours, {}, TileMode::Clamp)));
  }
  // The centre (8.5, 8.5) is the middle of pixel (8, 8), so pixels along its row and column lie at
  // whole distances: pixel 13 is 5 away, the full radius, and reads the last colour.
  EXPECT_EQ(At(radial, 8, 8), Grey(0));
  EXPECT_EQ(At(radial, 13, 8), Grey(255));
  EXPECT_EQ(At(radial, 11, 8), Grey(153));  // 3 of 5
  EXPECT_EQ(radial, conical);
  // Clockwise from +x: straight down is a quarter turn, left a half.
  EXPECT_EQ(At(sweep, 8, 12), Grey(64));
  // Half a turn is 127.5 of 255 and rounds to 128; straight up is three quarters, 191.25, and
  // rounds to 191.
  EXPECT_EQ(At(sweep, 4, 8), Grey(128));
  EXPECT_EQ(At(sweep, 8, 4), Grey(191));
}

TEST(CanvasShader, TwoPointGradientLeavesPointsNoCircleReaches) {
  // Circles from radius 2 at (4, 8) to radius 2 at (12, 8): a band; above it
  // no circle passes.
  auto shader = Shader::TwoPointConicalGradient({4.5f, 8.5f}, 2, {12.5f, 8.5f}, 2, {0xFF000000u, 0xFFFFFFFFu}, {},
                                                TileMode::Clamp);
  PixelBuffer picture(16, 16);
  Canvas canvas(picture);
  canvas.DrawRect({0, 0, 16, 16}, WithShader(shader));
  canvas.Flush();
  // This pixel's centre is 7 above the line of centres and the circles reach only 2, so it stays
  // clear although the mode is Clamp, which extends the colours but not the band.
  EXPECT_EQ(At(picture, 8, 1), 0u);
  EXPECT_EQ(At(picture, 8, 8) >> 24, 255u);
}

TEST(CanvasShader, PictureTilesAtTheBordersByMode) {
  // A 2 x 2 picture A B / C D placed at (2, 2).
  auto image = std::make_shared<PixelBuffer>(2, 2);
  // Four different colours, so that a pixel tells which texel it was read from.
  const uint32_t a = 0xFF110000u, b = 0xFF002200u, c = 0xFF000033u, d = 0xFF444444u;
  image->Pixels = {a, b, c, d};
  struct Case {
    TileMode Tile;
    uint32_t Right, Left;  // pixels (4, 2) and (1, 2)
  };
  // Pixel 4 is texel 2, one past the right edge: clamp holds texel 1, repeat wraps to 0, mirror
  // reflects to 1. Pixel 1 is texel -1: clamp and mirror give texel 0, repeat gives 1. Clamp and
  // mirror agree here because they differ only from the second texel outside.
  for (const Case& k : {Case{TileMode::Clamp, b, a}, Case{TileMode::Repeat, a, b}, Case{TileMode::Mirror, b, a},
                        Case{TileMode::Decal, 0u, 0u}}) {
    PixelBuffer picture(8, 8);
    Canvas canvas(picture);
    canvas.DrawRect({0, 0, 8, 8}, WithShader(Shader::Picture(image, k.Tile, k.Tile, SamplingOptions::Nearest(),
                                                             Matrix::Translate(2, 2))));
    canvas.Flush();
    SCOPED_TRACE(static_cast<int>(k.Tile));
    EXPECT_EQ(At(picture, 2, 2), a);
    EXPECT_EQ(At(picture, 3, 3), d);
    EXPECT_EQ(At(picture, 4, 2), k.Right);
    EXPECT_EQ(At(picture, 1, 2), k.Left);
  }
  // Each axis has its own mode: repeated across, nothing above or below.
  PixelBuffer picture(8, 8);
  Canvas canvas(picture);
  canvas.DrawRect({0, 0, 8, 8}, WithShader(Shader::Picture(image, TileMode::Repeat, TileMode::Decal,
                                                           SamplingOptions::Nearest(), Matrix::Translate(2, 2))));
  canvas.Flush();
  // Pixel (6, 3) is texel (4, 1); 4 wraps to 0, which gives the lower left colour. Two rows higher
  // the texel row is -1, where the vertical decal leaves the pixel clear.
  EXPECT_EQ(At(picture, 6, 3), c);
  EXPECT_EQ(At(picture, 6, 1), 0u);
}

TEST(CanvasShader, BilinearPictureReadsAcrossTheSeamByMode) {
  // Black and white pixels shown twice their size: pixel 3 reads 3/4 of
  // texel 1 (white) and 1/4 of texel 2, which the mode decides.
  auto image = std::make_shared<PixelBuffer>(2, 1);
  image->Pixels = {0xFF000000u, 0xFFFFFFFFu};
  struct Case {
    TileMode Tile;
    uint32_t Pixel;
  };
  // The centre of pixel 3 is at 3.5 / 2 = 1.75 in the picture, between the texel centres 1.5 and
  // 2.5. Repeat makes texel 2 the black texel 0, so the result is 0.75 * 255 = 191; mirror and
  // clamp make it the white texel 1 again.
  for (const Case& k : {Case{TileMode::Repeat, Grey(191)}, Case{TileMode::Mirror, Grey(255)},
                        Case{TileMode::Clamp, Grey(255)}}) {
    PixelBuffer row(8, 1);
    Canvas canvas(row);
    canvas.DrawRect({0, 0, 8, 1}, WithShader(Shader::Picture(image, k.Tile, TileMode::Clamp, SamplingOptions::Linear(),
                                                             Matrix::Scale(2, 2))));
    canvas.Flush();
    SCOPED_TRACE(static_cast<int>(k.Tile));
    EXPECT_EQ(At(row, 3, 0), k.Pixel);
  }
}

TEST(CanvasShader, CubicAndMipmapPicturesKeepAnEvenColour) {
  auto image = std::make_shared<PixelBuffer>(Filled(8, 8, 0xFF336699u));
  for (SamplingOptions s : {SamplingOptions::Mitchell(), SamplingOptions::Linear(MipmapMode::Linear)}) {
    // Decal is left out because it would mix clear pixels in at the borders. At a scale of 0.3 the
    // picture is 2.4 pixels wide, so the drawing crosses many seams, and the colour survives only
    // if the sampling weights add up to one.
    for (TileMode t : {TileMode::Repeat, TileMode::Clamp}) {
      PixelBuffer picture(16, 16);
      Canvas canvas(picture);
      canvas.DrawRect({0, 0, 16, 16}, WithShader(Shader::Picture(image, t, t, s, Matrix::Scale(0.3f, 0.3f))));
      canvas.Flush();
      for (uint32_t p : picture.Pixels) ASSERT_EQ(p, 0xFF336699u);
    }
  }
}

TEST(CanvasShader, PaintAlphaAndColourFilterApplyToTheShader) {
  Paint paint = WithShader(Shader::Colour(0xFFFF0000u));
  // Under a shader only the alpha of the paint's colour counts; its black does not show in the
  // result.
  paint.Colour = 0x80000000u;
  // Red to blue: the matrix swaps the red and blue rows.
  paint.ColourFilter = ColourFilter::Matrix({0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0});
  PixelBuffer picture(4, 4);
  Canvas canvas(picture);
  canvas.DrawRect({0, 0, 4, 4}, paint);
  // The second half of the test puts the same red through a gradient instead of a single-colour
  // shader.
  paint.Shader = Shader::LinearGradient({0, 0}, {4, 0}, {0xFFFF0000u, 0xFFFF0000u}, {}, TileMode::Clamp);
  canvas.DrawRect({0, 2, 4, 4}, Paint{});  // clear the lower half to opaque black
  paint.Blend = BlendMode::Plus;
  canvas.DrawRect({0, 2, 4, 4}, paint);
  canvas.Flush();
  // The shader's red becomes blue in the filter and is then scaled by alpha 0x80, so the
  // premultiplied pixel has 0x80 in both alpha and blue.
  EXPECT_EQ(At(picture, 1, 0), 0x80000080u);
  // Plus adds 0x80000080 to opaque black: alpha stops at 255 instead of wrapping, and blue becomes
  // 0x80.
  EXPECT_EQ(At(picture, 1, 3), 0xFF000080u);
}

// The tint is the source of the blend and the filtered pixel the destination. DstIn therefore
// keeps the pixel, scaled by the tint's full alpha, while SrcIn keeps the tint, scaled by the
// pixel's alpha: 0xFF * 0x80 / 255 = 0x80 in red.
TEST(CanvasColourFilter, TintBlendsTheColourOverEachPixel) {
  const uint32_t grey = 0xFF808080u;
  EXPECT_EQ(ColourFilter::Tint(0xFFFF0000u, BlendMode::SrcOver)->Filter(grey), 0xFFFF0000u);
  EXPECT_EQ(ColourFilter::Tint(0xFFFF0000u, BlendMode::Multiply)->Filter(grey), 0xFF800000u);
  EXPECT_EQ(ColourFilter::Tint(0xFFFF0000u, BlendMode::DstIn)->Filter(0x80808080u), 0x80808080u);
  EXPECT_EQ(ColourFilter::Tint(0xFFFF0000u, BlendMode::SrcIn)->Filter(0x80404040u), 0x80800000u);
}

TEST(CanvasColourFilter, TintInKeepsItsValues) {
  // Every straight colour of every alpha with red 0..255 (green and blue
  // following it) laid in the shape of pixels of every alpha: one digest,
  // recorded from the canvas's own blend.
  PixelBuffer rows(256, 256);
  uint64_t digest = 0;
  for (uint32_t a = 0; a < 256; ++a) {
    for (uint32_t r = 0; r < 256; ++r) {
      const uint32_t colour = a << 24 | r << 16 | ((r * 7) & 255u) << 8 | (255u - r);
      uint32_t* row = &rows.Pixels[static_cast<size_t>(r) * 256];
      // The row is filled anew for each tint because FilterRow changes it in place. The remainder
      // by k + 1 and the half of k keep the channels at or below the alpha k, as premultiplied
      // pixels require.
      for (uint32_t k = 0; k < 256; ++k) row[k] = k << 24 | (k * 3 % (k + 1)) << 16 | (k / 2) << 8 | (k * a % (k + 1));
      ColourFilter::Tint(colour, BlendMode::SrcIn)->FilterRow(row, 256);
    }
    // Multiplying before adding makes the digest depend on the order of the alphas as well as on
    // the rows' contents; the sum simply wraps at 64 bits.
    digest = digest * 31 + Hash(rows);
  }
  EXPECT_EQ(digest, 0x2cb9db23fd2c2a18ull);
}

TEST(CanvasLayer, HalfOpacityOverAKnownBackground) {
  PixelBuffer picture = Filled(4, 4, 0xFF0000FFu);
  Canvas canvas(picture);
  canvas.SaveLayerAlpha(nullptr, 128);
  Paint red;
  red.Colour = 0xFFFF0000u;
  canvas.DrawRect({0, 0, 4, 4}, red);
  // The count starts at 1 for the canvas's own state, and opening a layer adds one just as Save
  // does.
  EXPECT_EQ(canvas.SaveCount(), 2);
  canvas.Restore();
  canvas.Flush();
  // The layer's red is weighted by 128 / 255 and the blue below by the remaining 127 / 255, which
  // gives 0x80 and 0x7F.
  EXPECT_EQ(At(picture, 2, 2), 0xFF80007Fu);
}

TEST(CanvasLayer, BoundsCutTheLayerAndItsModeApplies) {
  PixelBuffer picture = Filled(8, 8, 0xFF0000FFu);
  Canvas canvas(picture);
  const Rect bounds{2, 2, 6, 6};
  Paint layer;
  // This mode is used when Restore lays the layer down, not for drawings inside it. The result is
  // the layer times the alpha below, 255 here, so red stays whole and a clear layer pixel wipes
  // out the blue.
  layer.Blend = BlendMode::SrcIn;
  canvas.SaveLayer(&bounds, &layer);
  Paint red;
  red.Colour = 0xFFFF0000u;
  canvas.DrawRect({0, 0, 4, 8}, red);
  canvas.Restore();
  canvas.Flush();
  EXPECT_EQ(At(picture, 1, 1), 0xFF0000FFu);  // outside the bounds
  EXPECT_EQ(At(picture, 3, 3), 0xFFFF0000u);  // the layer's red
  EXPECT_EQ(At(picture, 5, 3), 0u);           // in the bounds, an empty layer: SrcIn clears
  EXPECT_EQ(At(picture, 0, 3), 0xFF0000FFu);  // red drawn outside the bounds is cut
}

TEST(CanvasLayer, AbandonThrowsAwayOpenLayersAndUndoesTheirSaves) {
  PixelBuffer picture = Filled(4, 4, 0xFF0000FFu);
  Canvas canvas(picture);
  Paint red;
  red.Colour = 0xFFFF0000u;
  canvas.Save();
  canvas.Translate(2, 0);
  // The count is 2 here; the two layers and the save that follow raise it to 5, and Abandon(kept)
  // must undo exactly those three.
  const int kept = canvas.SaveCount();
  canvas.SaveLayerAlpha(nullptr, 128);
  canvas.Save();
  canvas.SaveLayer(nullptr, nullptr);
  canvas.DrawRect({0, 0, 4, 4}, red);
  canvas.Abandon(kept);
  EXPECT_EQ(canvas.SaveCount(), kept);
  // Nothing of the layers reached the picture; the translation of the save
  // below them still holds.
  canvas.Flush();
  // With the translation by 2 the abandoned red rectangle would have covered this pixel, so blue
  // shows that it was dropped.
  EXPECT_EQ(At(picture, 3, 3), 0xFF0000FFu);
  canvas.DrawRect({0, 0, 1, 1}, red);
  canvas.Abandon(0);  // never below the canvas's own state
  EXPECT_EQ(canvas.SaveCount(), 1);
  canvas.Flush();
  // The small square was drawn at x = 0 and lands at 2, so the kept translation was in force. It
  // was drawn outside any layer, so the second Abandon does not take it back.
  EXPECT_EQ(At(picture, 2, 0), 0xFFFF0000u);
  EXPECT_EQ(At(picture, 0, 0), 0xFF0000FFu);
}

TEST(CanvasMatrix, UserToDeviceKeepsFullPrecision) {
  PixelBuffer picture(4, 4);
  Canvas canvas(picture);
  const Matrix turn = Matrix::RotateDegrees(30);
  canvas.Translate(0.1f, 0.0f);
  canvas.RotateDegrees(30);
  canvas.RotateDegrees(30);
  const AffineMap map = canvas.UserToDevice();
  // Two turns multiplied in double, not rounded to float.
  const double c = turn.ScaleX, s = turn.SkewY;
  EXPECT_EQ(map.XX, c * c - s * s);
  EXPECT_EQ(map.YX, s * c + c * s);
  // The translation comes before the turns, so they leave it alone; it is the float 0.1f widened,
  // not the double 0.1.
  EXPECT_EQ(map.X0, static_cast<double>(0.1f));
  // Guards the test itself: if rounding to float happened to give the same number, the checks
  // above could not tell the double map from the float matrix.
  EXPECT_NE(map.XX, static_cast<double>(canvas.TotalMatrix().ScaleX));
}

TEST(CanvasLayer, ImageFilterFiltersTheLayer) {
  PixelBuffer picture(8, 1);
  Canvas canvas(picture);
  Paint layer;
  // The filter runs on the finished layer at Restore, so the square drawn at pixel 0 arrives at 3
  // and leaves nothing behind.
  layer.ImageFilter = ImageFilters::Offset(3, 0);
  canvas.SaveLayer(nullptr, &layer);
  Paint white;
  white.Colour = 0xFFFFFFFFu;
  canvas.DrawRect({0, 0, 1, 1}, white);
  canvas.Restore();
  // The same through the paint of one drawing.
  white.ImageFilter = ImageFilters::Offset(6, 0);
  canvas.DrawRect({0, 0, 1, 1}, white);
  canvas.Flush();
  EXPECT_EQ(At(picture, 0, 0), 0u);
  EXPECT_EQ(At(picture, 3, 0), 0xFFFFFFFFu);
  EXPECT_EQ(At(picture, 6, 0), 0xFFFFFFFFu);
}

TEST(CanvasClip, AntialiasedEdgeCoversHalfAPixel) {
  for (bool aa : {true, false}) {
    PixelBuffer picture(8, 2);
    Canvas canvas(picture);
    canvas.ClipRect({0, 0, 2.5f, 2}, ClipOp::Intersect, aa);
    Paint white;
    white.Colour = 0xFFFFFFFFu;
    canvas.DrawRect({0, 0, 8, 2}, white);
    canvas.Flush();
    EXPECT_EQ(At(picture, 1, 0), 0xFFFFFFFFu);
    EXPECT_EQ(At(picture, 3, 0), 0u);
    if (aa) {
      // The clip's edge at 2.5 covers half of pixel 2, so white is halved in all four
      // premultiplied channels.
      EXPECT_EQ(At(picture, 2, 0), 0x80808080u);
    } else {
      // Without antialiasing the edge runs exactly through the pixel's centre, a tie that may fall
      // either way; only a partial value is wrong.
      EXPECT_TRUE(At(picture, 2, 0) == 0u || At(picture, 2, 0) == 0xFFFFFFFFu);
    }
  }
}

// Two nested squares drawn the same way round.
Path NestedSquares(FillRule rule) {
  Path p;
  p.AddRect({1, 1, 7, 7});
  p.AddRect({3, 3, 5, 5});
  // Both squares wind the same way, so the inner one has winding number 2: inside by the winding
  // rule, a hole by even-odd.
  p.Rule = rule;
  return p;
}

// The white rectangle covers the whole picture, so the pixel returned shows the clip alone: white
// where it lets drawing through, 0 where it cuts.
uint32_t ClippedFill(const std::function<void(Canvas&)>& clip, int x, int y) {
  PixelBuffer picture(8, 8);
  Canvas canvas(picture);
  clip(canvas);
  Paint white;
  white.Colour = 0xFFFFFFFFu;
  canvas.DrawRect({0, 0, 8, 8}, white);
  canvas.Flush();
  return At(picture, x, y);
}

TEST(CanvasClip, PathRulesRoundRectsAndDifference) {
  const uint32_t w = 0xFFFFFFFFu;
  auto path = [](FillRule rule, ClipOp op) {
    // The clip captures rule and op by value because it is called after this lambda has returned.
    // Antialiasing is off so that a pixel is either white or clear.
    return [=](Canvas& c) { c.ClipPath(NestedSquares(rule), op, false); };
  };
  // Pixel (4, 4) lies in the inner square, (2, 2) in the ring between the squares and (0, 0)
  // outside both; Difference must give the opposite of Intersect.
  EXPECT_EQ(ClippedFill(path(FillRule::Winding, ClipOp::Intersect), 4, 4), w);
  EXPECT_EQ(ClippedFill(path(FillRule::EvenOdd, ClipOp::Intersect), 4, 4), 0u);
  EXPECT_EQ(ClippedFill(path(FillRule::EvenOdd, ClipOp::Intersect), 2, 2), w);
  EXPECT_EQ(ClippedFill(path(FillRule::Winding, ClipOp::Difference), 4, 4), 0u);
  EXPECT_EQ(ClippedFill(path(FillRule::Winding, ClipOp::Difference), 0, 0), w);
  EXPECT_EQ(ClippedFill(path(FillRule::EvenOdd, ClipOp::Difference), 4, 4), w);
  EXPECT_EQ(ClippedFill(path(FillRule::EvenOdd, ClipOp::Difference), 2, 2), 0u);
  auto rect = [](Canvas& c) { c.ClipRect({2, 2, 6, 6}, ClipOp::Difference, false); };
  EXPECT_EQ(ClippedFill(rect, 3, 3), 0u);
  EXPECT_EQ(ClippedFill(rect, 7, 3), w);
  auto round = [](Canvas& c) { c.ClipRoundRect({0, 0, 8, 8}, 4, 4, ClipOp::Intersect, false); };
  // With radii of 4 the shape is a circle about (4, 4). The centre of pixel (0, 0) is 4.95 away
  // and is cut; that of (4, 0) is 3.54 away and stays.
  EXPECT_EQ(ClippedFill(round, 0, 0), 0u);
  EXPECT_EQ(ClippedFill(round, 4, 0), w);
  EXPECT_EQ(ClippedFill(round, 4, 4), w);
}

// A row as # for opaque white, . for transparent, ? for anything else.
std::string RowString(const PixelBuffer& picture, int y) {
  std::string row;
  for (int x = 0; x < picture.Width; ++x) {
    const uint32_t p = At(picture, x, y);
    row += p == 0xFFFFFFFFu ? '#' : p == 0 ? '.' : '?';
  }
  return row;
}

std::string DashedRow(const std::vector<float>& intervals, float phase) {
  PixelBuffer picture(24, 3);
  Canvas canvas(picture);
  Paint pen;
  pen.Style = PaintStyle::Stroke;
  pen.StrokeWidth = 1;
  pen.Colour = 0xFFFFFFFFu;
  pen.DashIntervals = intervals;
  pen.DashPhase = phase;
  Path line;
  // At y = 1.5 a pen one wide covers row 1 exactly, so dashes of whole length fill whole pixels
  // and no '?' appears.
  line.MoveTo(0, 1.5f);
  line.LineTo(24, 1.5f);
  canvas.DrawPath(line, pen);
  canvas.Flush();
  return RowString(picture, 1);
}

TEST(CanvasStroke, DashLengthsAndPhaseAlongALine) {
  EXPECT_EQ(DashedRow({4, 2}, 0), "####..####..####..####..");
  // The phase says how far into the pattern the line begins: 1 leaves three pixels of the first
  // dash, and 5 starts in the gap with one pixel of it left.
  EXPECT_EQ(DashedRow({4, 2}, 1), "###..####..####..####..#");
  EXPECT_EQ(DashedRow({4, 2}, 5), ".####..####..####..####.");
  EXPECT_EQ(DashedRow({3, 1, 1, 1}, 0), "###.#.###.#.###.#.###.#.");
  EXPECT_EQ(DashedRow({0, 0}, 0), "########################");  // no usable pattern: solid
}

TEST(CanvasStroke, OutlineOfDashesCapsAndJoins) {
  Path line;
  line.MoveTo(0, 0);
  line.LineTo(20, 0);
  Paint pen;
  pen.Style = PaintStyle::Stroke;
  pen.StrokeWidth = 2;
  pen.DashIntervals = {4, 2};
  Path dashes = Canvas::StrokeOutline(line, pen);
  int contours = 0;
  for (PathVerb v : dashes.Verbs) contours += v == PathVerb::Move ? 1 : 0;
  // The pattern is 6 long, so the fourth dash starts at 18 and is cut by the line's end at 20.
  EXPECT_EQ(contours, 4);  // 0-4, 6-10, 12-16, 18-20
  Rect b = dashes.Bounds();
  EXPECT_FLOAT_EQ(b.Left, 0.0f);
  EXPECT_FLOAT_EQ(b.Right, 20.0f);
  EXPECT_FLOAT_EQ(b.Top, -1.0f);
  pen.DashIntervals.clear();
  pen.Cap = StrokeCap::Square;
  // A square cap extends the line by half the pen's width, here 1; the butt caps above left the
  // edge at 0.
  EXPECT_FLOAT_EQ(Canvas::StrokeOutline(line, pen).Bounds().Left, -1.0f);
  // A sharp corner: the miter reaches far unless the limit cuts it.
  Path corner;
  corner.MoveTo(0, 0);
  corner.LineTo(10, 2);
  corner.LineTo(0, 4);
  pen.Cap = StrokeCap::Butt;
  // The arms meet at a half angle of atan(2 / 10), about 11.3 degrees, so the miter is 1 / sin =
  // 5.1 times the width. A limit of 10 allows it and a limit of 2 cuts it off.
  pen.MiterLimit = 10;
  const float mitred = Canvas::StrokeOutline(corner, pen).Bounds().Right;
  pen.MiterLimit = 2;
  const float limited = Canvas::StrokeOutline(corner, pen).Bounds().Right;
  pen.Join = StrokeJoin::Round;
  const float round = Canvas::StrokeOutline(corner, pen).Bounds().Right;
  // The miter's tip is half the width times 5.1 beyond the corner, near x = 15.1. Cut off, the
  // outline ends near 10.2, and a round join ends one half width out, at 11.
  EXPECT_GT(mitred, 14.0f);
  EXPECT_LT(limited, 12.1f);
  EXPECT_NEAR(round, 11.0f, 0.06f);
}

TEST(CanvasStroke, HairlineDashesAreMeasuredAlongThePath) {
  PixelBuffer picture(24, 3);
  Canvas canvas(picture);
  canvas.Scale(2, 1);
  Paint pen;
  pen.Style = PaintStyle::Stroke;
  pen.StrokeWidth = 0;
  pen.Colour = 0xFFFFFFFFu;
  // The lengths are in path units, so the horizontal scale of 2 makes them 4 and 2 pixels, while
  // the hairline itself stays one pixel wide.
  pen.DashIntervals = {2, 1};
  Path line;
  line.MoveTo(0, 1.5f);
  line.LineTo(12, 1.5f);
  canvas.DrawPath(line, pen);
  canvas.Flush();
  EXPECT_EQ(RowString(picture, 1), "####..####..####..####..");
}

TEST(CanvasStroke, HairlineStaysOneDevicePixelWide) {
  PixelBuffer picture(16, 16);
  Canvas canvas(picture);
  canvas.Scale(4, 4);
  Paint pen;
  pen.Style = PaintStyle::Stroke;
  // Width 0 asks for one device pixel whatever the scale; a width of 1 would cover four rows here.
  pen.StrokeWidth = 0;
  pen.Colour = 0xFFFFFFFFu;
  Path line;
  line.MoveTo(0, 2.125f);  // device y 8.5
  line.LineTo(4, 2.125f);
  canvas.DrawPath(line, pen);
  canvas.Flush();
  EXPECT_EQ(At(picture, 5, 8), 0xFFFFFFFFu);
  EXPECT_EQ(At(picture, 5, 7), 0u);
  EXPECT_EQ(At(picture, 5, 9), 0u);
}

TEST(CanvasBlend, SrcInStaysInsideItsShape) {
  // A gradient drawn SrcIn over opaque blue, inside a layer and outside.
  for (bool inLayer : {false, true}) {
    PixelBuffer picture = Filled(8, 8, 0xFF0000FFu);
    Canvas canvas(picture);
    if (inLayer) {
      canvas.SaveLayer(nullptr, nullptr);
      // A new layer is clear, and source-in over clear pixels gives nothing, so the layer needs
      // its own blue for the gradient to show.
      canvas.Clear(0xFF0000FFu);
    }
    // Both stops are red, which sends the drawing through a gradient while keeping the expected
    // colour simple.
    Paint paint = WithShader(Shader::LinearGradient({0, 0}, {8, 0}, {0xFFFF0000u, 0xFFFF0000u}, {}, TileMode::Clamp));
    paint.Blend = BlendMode::SrcIn;
    canvas.DrawRect({2, 2, 6, 6}, paint);
    if (inLayer) canvas.Restore();
    canvas.Flush();
    SCOPED_TRACE(inLayer);
    EXPECT_EQ(At(picture, 3, 3), 0xFFFF0000u);
    EXPECT_EQ(At(picture, 1, 1), 0xFF0000FFu);
    EXPECT_EQ(At(picture, 7, 7), 0xFF0000FFu);
  }
}

// The square must lie inside the picture, as the pixels are written without a bounds check.
PixelBuffer Square(int size, int left, int top, int side) {
  PixelBuffer p(size, size);
  for (int y = top; y < top + side; ++y) {
    for (int x = left; x < left + side; ++x) p.Pixels[static_cast<size_t>(y) * size + x] = 0xFFFFFFFFu;
  }
  return p;
}

TEST(CanvasImageFilter, DropShadowOffsetAndBlurExtent) {
  const PixelBuffer source = Square(40, 8, 8, 10);  // x, y in 8..17
  const PixelBuffer shadow = ImageFilters::DropShadow(5, 3, 1, 1, 0xFF000000u, true)->Apply(source);
  // Moved by (5, 3): 13..22 across, 11..20 down; the blur reaches 3 pixels
  // (3 sigma) beyond and no further.
  EXPECT_EQ(At(shadow, 17, 15), 0xFF000000u);
  EXPECT_GT(At(shadow, 11, 15) >> 24, 0u);
  // The shadow starts at 13 and the blur adds 3, so 10 is the last column it can reach on the
  // left. On the right that is 25 and at the top 8, which the next two checks step just past.
  EXPECT_EQ(At(shadow, 9, 15), 0u);
  EXPECT_EQ(At(shadow, 26, 15), 0u);
  EXPECT_EQ(At(shadow, 17, 7), 0u);
  EXPECT_GT(At(shadow, 17, 9) >> 24, 0u);
  // The moved edge lies between pixels 12 and 13: their coverages add up to one.
  EXPECT_NEAR(static_cast<int>(At(shadow, 12, 15) >> 24) + static_cast<int>(At(shadow, 13, 15) >> 24), 255, 2);
  // Pixel 13 is on the inner side of the edge and so has the larger share of the two.
  EXPECT_GT(At(shadow, 13, 15) >> 24, 128u);
  // With the picture: the white square on top, its shadow beside it.
  const PixelBuffer both = ImageFilters::DropShadow(5, 3, 1, 1, 0x80000000u, false)->Apply(source);
  EXPECT_EQ(At(both, 10, 10), 0xFFFFFFFFu);
  // This pixel is right of the white square and at least 3 inside the shadow's edges, so the blur
  // leaves the shadow's colour at full strength.
  EXPECT_EQ(At(both, 19, 15), 0x80000000u);
}

TEST(CanvasImageFilter, BlurTileModesReachAcrossTheEdges) {
  // A black left column on white: repeat carries it to the right edge,
  // mirror and clamp keep the right edge white.
  PixelBuffer source = Filled(16, 4, 0xFFFFFFFFu);
  for (int y = 0; y < 4; ++y) source.Pixels[static_cast<size_t>(y) * 16] = 0xFF000000u;
  // Sigma is 1 across and 0 down, so rows do not mix and any row would show the same.
  const uint32_t repeat = At(ImageFilters::Blur(1, 0, TileMode::Repeat)->Apply(source), 15, 1);
  const uint32_t mirror = At(ImageFilters::Blur(1, 0, TileMode::Mirror)->Apply(source), 15, 1);
  const uint32_t clamp = At(ImageFilters::Blur(1, 0, TileMode::Clamp)->Apply(source), 15, 1);
  // Beyond column 15 repeat reads the black column 0, while mirror and clamp find only white
  // there. The limit of 250 asks for clearly visible black, not an exact blur.
  EXPECT_LT(repeat & 255u, 250u);
  EXPECT_EQ(mirror, 0xFFFFFFFFu);
  EXPECT_EQ(clamp, 0xFFFFFFFFu);
  // Left of the black column, mirror shows white where clamp repeats black.
  EXPECT_GT(At(ImageFilters::Blur(1, 0, TileMode::Mirror)->Apply(source), 0, 1) & 255u,
            At(ImageFilters::Blur(1, 0, TileMode::Clamp)->Apply(source), 0, 1) & 255u);
}

TEST(CanvasImageFilter, ConvolutionColourMatrixOffsetAndCompose) {
  PixelBuffer source(5, 5);
  source.Pixels[12] = 0xFF909090u;  // the centre
  // A kernel that takes the left neighbour: the picture moves right by one.
  const auto shift = ImageFilters::Convolution3x3({0, 0, 0, 1, 0, 0, 0, 0, 0}, 1, 0, TileMode::Decal, true);
  // Kernel entry 3 is the left of the middle row, so pixel (3, 2) takes the centre's value. The
  // final true puts alpha through the kernel too; without that the moved pixel would not bring its
  // alpha along.
  EXPECT_EQ(At(shift->Apply(source), 3, 2), 0xFF909090u);
  EXPECT_EQ(At(shift->Apply(source), 2, 2), 0u);
  // Gain and bias: half of each, plus a quarter of full scale.
  const auto box = ImageFilters::Convolution3x3({0, 0, 0, 0, 0.5f, 0, 0, 0, 0}, 1, 0.25f, TileMode::Clamp, false);
  // The final false keeps the pixel's own alpha out of the kernel, so it stays 0xFF instead of
  // becoming a half plus a quarter.
  EXPECT_EQ(At(box->Apply(source), 2, 2), 0xFF888888u);  // 0x48 + 0x40
  const auto invert = ImageFilters::ColourFilterImage(
      ColourFilter::Matrix({-1, 0, 0, 0, 1, 0, -1, 0, 0, 1, 0, 0, -1, 0, 1, 0, 0, 0, 1, 0}));
  // The fifth column of the matrix adds full scale, so a channel becomes 0xFF - 0x90 = 0x6F.
  EXPECT_EQ(At(invert->Apply(source), 2, 2), 0xFF6F6F6Fu);
  const auto twice = ImageFilters::Compose(ImageFilters::Offset(1, 0), ImageFilters::Offset(0, 2));
  EXPECT_EQ(At(twice->Apply(source), 3, 4), 0xFF909090u);
  // An offset of -2.4 is rounded to -2 whole pixels, from index 12 to index 10 in the same row.
  EXPECT_EQ(ImageFilters::Offset(-2.4f, 0)->Apply(source).Pixels[10], 0xFF909090u);
}

TEST(CanvasText, InterAtTwelvePixels) {
  Font inter;
  inter.Family = "Inter";
  inter.Size = 12;
  // The advances in the font's metrics table, 2084 + 1640 + 668 + 668 + 1680
  // units of an em of 2816, at 12 pixels.
  EXPECT_NEAR(Text::Measure("Hello", inter), 6740.0f * 12 / 2816, 0.01f);
  // Doubling the size doubles the width, which holds only if advances are not rounded to whole
  // pixels.
  EXPECT_NEAR(Text::Measure("Hello", {"Inter", 24.0f}), 2 * Text::Measure("Hello", inter), 0.01f);
  EXPECT_EQ(Text::StandIn("Arial"), "Liberation Sans");
  EXPECT_EQ(Text::StandIn("courier new"), "Liberation Mono");
  EXPECT_EQ(Text::StandIn("Inter"), "Inter");
}

TEST(CanvasText, OutlinesDrawAndSyntheticStyles) {
  Font font{"Inter", 20.0f};
  const Rect plain = Text::Outline("H", font, 2, 20).Bounds();
  EXPECT_GT(plain.Height(), 12.0f);
  EXPECT_LE(plain.Bottom, 20.01f);  // on the baseline
  font.SyntheticBold = true;
  const Rect bold = Text::Outline("H", font, 2, 20).Bounds();
  // Synthetic bold widens the outline on all sides, so an edge moves out by only half of the added
  // width.
  const float half = Text::SyntheticBoldWidth(20) / 2;
  EXPECT_NEAR(bold.Left, plain.Left - half, 0.05f);
  EXPECT_NEAR(bold.Top, plain.Top - half, 0.05f);
  font.SyntheticBold = false;
  font.SyntheticItalic = true;
  const Rect italic = Text::Outline("H", font, 2, 20).Bounds();
  // The slant shifts a point right by a quarter of its height above the baseline at y = 20, so the
  // top right corner of the H moves furthest and sets the new right edge.
  EXPECT_NEAR(italic.Right, plain.Right + 0.25f * (20 - plain.Top), 0.05f);
  PixelBuffer picture(32, 32);
  Canvas canvas(picture);
  Paint white;
  white.Colour = 0xFFFFFFFFu;
  white.AntiAlias = true;
  Text::Draw(canvas, "H", {"Inter", 20.0f}, 2, 24, white);
  canvas.Flush();
  int inked = 0;
  for (uint32_t p : picture.Pixels) inked += p != 0 ? 1 : 0;
  // A loose lower bound: it shows that the letter was drawn, without pinning its antialiased
  // pixels.
  EXPECT_GT(inked, 40);
}

TEST(CanvasFacilities, SameBytesWithOneAndEightWorkers) {
  auto image = std::make_shared<PixelBuffer>(Noise(17, 13, 9, true));
  // The lambda builds its picture afresh, so both runs start from the same pixels and share only
  // the noise image, which they just read.
  auto [one, eight] = WithOneAndEightWorkers([&] {
    PixelBuffer picture = Filled(320, 300, 0xFF336699u);
    Canvas canvas(picture);
    canvas.DrawRect({0, 0, 320, 300}, WithShader(Shader::RadialGradient({160, 150}, 90, {0xFFFF0000u, 0x8000FF00u},
                                                                         {}, TileMode::Mirror)));
    Paint tiles = WithShader(Shader::Picture(image, TileMode::Repeat, TileMode::Mirror, SamplingOptions::Mitchell(),
                                             Matrix::RotateDegrees(20)));
    tiles.ColourFilter = ColourFilter::Tint(0x80FFFFFFu, BlendMode::Overlay);
    tiles.AntiAlias = true;
    canvas.DrawRect({10, 10, 300, 280}, tiles);
    Paint layer;
    layer.ImageFilter = ImageFilters::Compose(
        ImageFilters::Convolution3x3({1, 2, 1, 2, 4, 2, 1, 2, 1}, 1.0f / 16, 0, TileMode::Mirror, true),
        ImageFilters::ColourFilterImage(ColourFilter::Matrix(
            {0.3f, 0.59f, 0.11f, 0, 0, 0.3f, 0.59f, 0.11f, 0, 0, 0.3f, 0.59f, 0.11f, 0, 0, 0, 0, 0, 1, 0})));
    // The tiles are drawn a second time into a layer, so that the convolution and colour matrix
    // also run under both worker counts when Restore filters it.
    canvas.SaveLayer(nullptr, &layer);
    canvas.DrawRect({40, 40, 280, 260}, tiles);
    canvas.Restore();
    canvas.Flush();
    return picture;
  });
  // Compares the whole pictures exactly: how the work is split among workers must not change a
  // single rounding.
  EXPECT_EQ(one, eight);
}

}  // namespace
}  // namespace gr

/*
 * Draws small hand-built vector pictures to pixels and checks the result by exact colours, opaque
 * row counts, progress values and exceptions. Render takes a target size and a smoothing flag,
 * while RenderFull draws at the picture's own size and accepts a cancel token and callbacks, so
 * several tests hold one against the other. Fields such as Stroke, Backdrop and Overlay are read
 * at drawing time, and tests change them between two renders of one picture. The last two tests
 * also switch the process-wide Parallelism::Cores and put it back, because the worker count must
 * not change a single byte.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "VectorFixtures.h"
#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/Parallelism.h"
#include "core/vector/VectorPicture.h"

namespace gr {
namespace {

using test::Alpha;
using test::At;
using test::Picture;
using test::RectShape;

// Rows (from the top) whose every pixel is opaque.
int OpaqueRows(const PixelBuffer& buffer) {
  // Counting stops at the first row with a gap, so opaque rows further down don't add to the
  // result.
  int rows = 0;
  for (int32_t y = 0; y < buffer.Height; ++y) {
    bool all = true;
    for (int32_t x = 0; x < buffer.Width; ++x) all = all && Alpha(At(buffer, x, y)) == 255;
    if (!all) break;
    ++rows;
  }
  return rows;
}

int OpaqueColumns(const PixelBuffer& buffer, int32_t y) {
  // The width test comes first, so a fully opaque row ends the loop without reading past its last
  // pixel.
  int columns = 0;
  while (columns < buffer.Width && Alpha(At(buffer, columns, y)) == 255) ++columns;
  return columns;
}

struct SizeCase {
  int32_t width, height;
  // Rows the whole picture must fill; the quarter picture must fill half as many, rounded down.
  int expectedRows;
};

TEST(VectorRender, StretchesOnlyWhenTheHeightMissesByAPixel) {
  // The whole 400 x 300 picture and its top-left quarter.
  VectorPicture whole = Picture(400, 300, {RectShape(0xFF336699u, 0, 0, 400, 300)});
  VectorPicture quarter = Picture(400, 300, {RectShape(0xFF336699u, 0, 0, 200, 150)});
  // At width 200 the scale is 0.5, which gives 300 x 0.5 = 150 rows. Heights 200 and 151 miss that
  // by 50 and by exactly 1, and both must be filled to the last row.
  for (SizeCase c : {SizeCase{200, 150, 150}, SizeCase{200, 200, 200}, SizeCase{200, 151, 151}}) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    PixelBuffer full = whole.Render(c.width, c.height, false);
    ASSERT_EQ(full.Width, c.width);
    ASSERT_EQ(full.Height, c.height);
    EXPECT_EQ(OpaqueRows(full), c.expectedRows);
    PixelBuffer part = quarter.Render(c.width, c.height, false);
    EXPECT_EQ(OpaqueColumns(part, 0), 100) << "scaled by 0.5 across";
    // The crop drops the transparent right half, since OpaqueRows accepts only rows opaque from
    // side to side. At height 151 the shape ends at row 75.5 and 151 / 2 = 75 whole rows are
    // expected.
    EXPECT_EQ(OpaqueRows(PixelBuffer(part.Crop(0, 0, 100, part.Height))), c.expectedRows / 2);
  }
}

TEST(VectorRender, SmallPictureIsNotStretched) {
  // 4 / 3 x 2 = 2.667 rows: less than a pixel short of 3, so no stretch and
  // the last row only partly covered.
  VectorPicture picture = Picture(3, 2, {RectShape(0xFFFFFFFFu, 0, 0, 3, 2)});
  // A seam stroke would reach past the shape's lower edge and add cover to the last row, hiding
  // the partial alpha tested here.
  picture.Stroke = 0;
  PixelBuffer buffer = picture.Render(4, 3, true);
  for (int32_t x = 0; x < 4; ++x) {
    EXPECT_EQ(Alpha(At(buffer, x, 1)), 255u);
    // Row 2 is covered from 2 to 2.667, so its alpha should be near 0.667 x 255 = 170; the wide
    // limits leave room for rounding in the rasterizer.
    EXPECT_GT(Alpha(At(buffer, x, 2)), 100u);
    EXPECT_LT(Alpha(At(buffer, x, 2)), 240u);
  }
}

TEST(VectorRender, SmoothOffHasNoSeamAndNoAntialiasing) {
  VectorShape triangle = test::Shape(0xFF808000u, {test::Polygon({{3.3f, 2.1f}, {27.6f, 5.2f}, {9.4f, 28.7f}})});
  VectorPicture picture = Picture(32, 32, {triangle, RectShape(0xFF0000FFu, 20, 20, 25, 25)});
  // Set before the unsmoothed render on purpose: a stroke this wide would be plain to see if that
  // mode drew it.
  picture.Stroke = 5;
  PixelBuffer hard = picture.Render(32, 32, false);
  // A blended edge pixel would be a fourth value, so exact matches prove there is no antialiasing.
  for (uint32_t pixel : hard.Pixels) EXPECT_TRUE(pixel == 0 || pixel == 0xFF808000u || pixel == 0xFF0000FFu);
  // The rectangle keeps its own pixels: no seam stroke around it.
  EXPECT_EQ(At(hard, 20, 20), 0xFF0000FFu);
  // The rectangle covers columns 20 to 24, so 19 and 25 are its direct neighbours on either side.
  EXPECT_EQ(At(hard, 19, 22), 0u);
  EXPECT_EQ(At(hard, 25, 22), 0u);

  PixelBuffer smooth = picture.Render(32, 32, true);
  // The stroke reaches to 20 - 2.5 = 17.5, so pixel 18, spanning 18 to 19, is covered completely.
  EXPECT_EQ(At(smooth, 18, 22), 0xFF0000FFu) << "a 5-pixel seam stroke reaches 2.5 pixels out";
  picture.Stroke = 0;
  PixelBuffer noSeam = picture.Render(32, 32, true);
  EXPECT_EQ(At(noSeam, 19, 22), 0u);
  EXPECT_TRUE(std::any_of(noSeam.Pixels.begin(), noSeam.Pixels.end(),
                          [](uint32_t p) { return Alpha(p) > 0 && Alpha(p) < 255; }))
      << "the triangle's edges are antialiased";
}

TEST(VectorRender, SeamStrokesCloseTheGapsBetweenNeighbours) {
  // A square cut along its diagonal into two shapes sharing the cut.
  auto first = test::Shape(0xFFC04000u, {test::Polygon({{4, 4}, {36, 4}, {4, 36}})});
  auto second = test::Shape(0xFF0040C0u, {test::Polygon({{36, 4}, {36, 36}, {4, 36}})});
  VectorPicture picture = Picture(40, 40, {first, second});
  // Only the square from 4 to 35 is scanned, as everything around it is transparent anyway.
  auto gaps = [](const PixelBuffer& buffer) {
    int count = 0;
    for (int32_t y = 4; y < 36; ++y)
      for (int32_t x = 4; x < 36; ++x) count += Alpha(At(buffer, x, y)) < 255;
    return count;
  };
  EXPECT_EQ(gaps(picture.Render(40, 40, true)), 0);
  EXPECT_EQ(gaps(picture.RenderFull()), 0);
  picture.Stroke = 0;
  // The cut halves each pixel on the diagonal. Two half covers blend to 0.5 + 0.5 x 0.5 = 0.75, an
  // alpha of about 191 instead of 255.
  EXPECT_GT(gaps(picture.Render(40, 40, true)), 0) << "without the seam, antialiasing leaves a hairline";
}

TEST(VectorRender, RenderFullMatchesRenderAtItsOwnSize) {
  VectorShape gradient = RectShape(0xFFFF0000u, 2, 2, 30, 14);
  gradient.Color2 = 0xFF0000FFu;
  gradient.From = {2, 0};
  gradient.To = {30, 0};
  VectorPicture picture = Picture(32, 16, {gradient, test::Shape(0x80FFFFFFu, {test::Polygon({{5, 1}, {20, 15}, {1, 12}})})});
  picture.Backdrop = 0xFF204060u;
  PixelBuffer full = picture.RenderFull();
  PixelBuffer rendered = picture.Render(32, 16, true);
  ASSERT_EQ(full.Pixels.size(), rendered.Pixels.size());
  int differing = 0;
  for (size_t i = 0; i < full.Pixels.size(); ++i) {
    for (int shift : {0, 8, 16, 24}) {
      int a = (full.Pixels[i] >> shift) & 0xFF, b = (rendered.Pixels[i] >> shift) & 0xFF;
      // The two paths may round differently, so a channel may be off by one; differences are
      // counted to give one failure instead of thousands.
      differing += std::abs(a - b) > 1;
    }
  }
  EXPECT_EQ(differing, 0);
  // The gradient runs from red to blue; the seam stroke along the edges is
  // the solid colour.
  EXPECT_GT(test::Red(At(full, 4, 8)), 230u);
  // The centre of pixel 27 lies 25.5 of 28 units along the gradient, so blue is about 0.91 x 255 =
  // 232.
  EXPECT_GT(test::Blue(At(full, 27, 8)), 210u);
  // Red falls towards the right within the fill, so a rise at the last column can only come from
  // the solid red seam stroke.
  EXPECT_GT(test::Red(At(full, 29, 8)), test::Red(At(full, 28, 8)));
  EXPECT_EQ(At(full, 31, 0), 0xFF204060u);
}

TEST(VectorRender, ContoursOnlyPictureDrawsOutlinesWithoutFillsOrBackdrop) {
  VectorShape gradient = RectShape(0xFFFF0000u, 4, 4, 28, 28);
  gradient.Color2 = 0xFF0000FFu;
  gradient.To = {32, 0};
  VectorPicture picture = Picture(32, 32, {gradient});
  picture.Backdrop = 0xFFFFFFFFu;
  picture.Outline = 2.0f;
  picture.OutlineColor = 0xFF00FF00u;
  // Backdrop and overlay are filled in only to show that a positive Outline suppresses them both.
  picture.Overlay = VectorOverlay{nullptr, 0xFFFF00FFu, 6.0f, 1.0f, false, false, 1, nullptr};
  for (const PixelBuffer& buffer : {picture.Render(32, 32, true), picture.RenderFull()}) {
    EXPECT_EQ(At(buffer, 16, 4), 0xFF00FF00u);
    EXPECT_EQ(At(buffer, 16, 16), 0u) << "no fill, no backdrop";
    EXPECT_EQ(At(buffer, 1, 1), 0u) << "no overlay";
  }
}

// A grey square with its own contour stroked wide over it by multiply.
VectorPicture Multiplied(int32_t passes, bool under) {
  // The 8-pixel stroke runs along the square's edge and reaches 4 pixels to each side, covering 6
  // to 14 at the top.
  VectorPicture picture = Picture(40, 40, {RectShape(0xFF808080u, 10, 10, 30, 30)});
  picture.Backdrop = 0xFFFFFFFFu;
  picture.Overlay = VectorOverlay{nullptr, 0xFF808080u, 8.0f, 1.0f, true, under, passes, nullptr};
  return picture;
}

TEST(VectorRender, MultiplyPassesDarkenFurther) {
  PixelBuffer one = Multiplied(1, false).Render(40, 40, true);
  PixelBuffer three = Multiplied(3, false).Render(40, 40, true);
  // Pixel (20, 10) lies just inside the top edge, where stroke and fill overlap.
  uint32_t a = test::Red(At(one, 20, 10)), b = test::Red(At(three, 20, 10));
  EXPECT_LT(b, a);
  // The colour the writer gives such an outline is what the passes produce.
  VectorPicture picture = Multiplied(3, false);
  uint32_t expected = test::Red(VectorPicture::OverlayColour(*picture.Overlay, 0xFF808080u));
  EXPECT_NEAR(static_cast<int>(b), static_cast<int>(expected), 2);
  // One multiply gives 128 x 128 / 255 = 64; two more halve it to about 32 and then 16.
  EXPECT_NEAR(static_cast<int>(a), 64, 2);
  // Away from the outline the fill is untouched.
  EXPECT_EQ(At(three, 20, 20), 0xFF808080u);
  EXPECT_EQ(At(three, 2, 2), 0xFFFFFFFFu);
}

TEST(VectorRender, UnderLayerAtFullOpacityMultipliesLikeAnOverLayer) {
  PixelBuffer over = Multiplied(1, false).Render(40, 40, true);
  PixelBuffer under = Multiplied(1, true).Render(40, 40, true);
  for (size_t i = 0; i < over.Pixels.size(); ++i) {
    for (int shift : {0, 8, 16, 24}) {
      // ASSERT leaves the test at the first mismatch, so a broken blend doesn't print a failure
      // for every pixel.
      ASSERT_NEAR(static_cast<int>((over.Pixels[i] >> shift) & 0xFF), static_cast<int>((under.Pixels[i] >> shift) & 0xFF), 1)
          << "pixel " << i;
    }
  }
}

TEST(VectorRender, RenderFullReportsProgressEvery64Shapes) {
  std::vector<VectorShape> shapes;
  // Lays the shapes out as 13 rows of 10 single pixels, all inside the 16 x 16 picture.
  for (int i = 0; i < 130; ++i) shapes.push_back(RectShape(0xFF000000u + i, i % 10, i / 10, i % 10 + 1, i / 10 + 1));
  VectorPicture picture = Picture(16, 16, shapes);
  std::vector<int32_t> reported;
  int started = 0;
  picture.RenderFull(CancelToken::None(), [&](int32_t p) { reported.push_back(p); },
                     [&](std::shared_ptr<PixelBuffer> buffer) {
                       ++started;
                       EXPECT_EQ(buffer->Width, 16);
                     });
  // The values fit 88 + 12 x done / 130, rounded down: 0 shapes give 88, 64 give 93, 128 give 99,
  // and the end gives 100.
  EXPECT_EQ(reported, (std::vector<int32_t>{88, 93, 99, 100}));
  EXPECT_EQ(started, 1);
}

TEST(VectorRender, RenderFullWithOverlayReportsNoProgress) {
  std::vector<int32_t> reported;
  PixelBuffer buffer = Multiplied(2, false).RenderFull(CancelToken::None(), [&](int32_t p) { reported.push_back(p); });
  EXPECT_TRUE(reported.empty());
  EXPECT_EQ(buffer.Width, 40);
}

TEST(VectorRender, CancelledTokenThrows) {
  CancelSource source;
  source.Cancel();
  // One shape is enough to throw, so the token is looked at before the first 64 shapes are done.
  EXPECT_THROW(Picture(8, 8, {RectShape(0xFF000000u, 0, 0, 4, 4)}).RenderFull(source.Token()), OperationCanceled);
  // Also through the overlay's passes.
  EXPECT_THROW(Multiplied(3, false).RenderFull(source.Token()), OperationCanceled);
  EXPECT_THROW(Multiplied(1, true).RenderFull(source.Token()), OperationCanceled);
}

TEST(VectorRender, CancellingDuringTheRunStopsAtTheNextCheckpoint) {
  std::vector<VectorShape> shapes(200, RectShape(0xFF000000u, 0, 0, 4, 4));
  CancelSource source;
  std::vector<int32_t> reported;
  EXPECT_THROW(Picture(8, 8, shapes).RenderFull(source.Token(),
                                                [&](int32_t p) {
                                                  reported.push_back(p);
                                                  // With 200 shapes the second report is 88 + 12 x 64
                                                  // / 200 = 91. Cancelling inside it must prevent the
                                                  // next one, which would be 95 after 128 shapes.
                                                  if (p >= 91) source.Cancel();
                                                }),
               OperationCanceled);
  EXPECT_EQ(reported, (std::vector<int32_t>{88, 91}));
}

TEST(VectorRender, EffectFrameworkRendersVectorResults) {
  EffectContext context;
  context.VectorOutput = true;
  auto picture = std::make_shared<VectorPicture>(Picture(6, 4, {RectShape(0xFF112233u, 0, 0, 6, 4)}));
  PixelBuffer result =
      context.SetVectorResult(PixelBuffer(6, 4), [&](const CancelToken&) { return picture; });
  EXPECT_EQ(result.Width, 6);
  EXPECT_EQ(At(result, 3, 2), 0xFF112233u);
  // Compares pointers: the context must keep the very picture the callback returned, not a copy.
  EXPECT_EQ(context.Vector, picture);
}

TEST(VectorRender, RejectsImpossibleSizes) {
  VectorPicture picture = Picture(4, 4, {RectShape(0xFF000000u, 0, 0, 4, 4)});
  EXPECT_THROW(picture.Render(0, 4, true), ArgumentError);
  // This is only 160,000 pixels, fewer than the 400 x 700 picture drawn further down, so the limit
  // can't be on area alone.
  EXPECT_THROW(picture.Render(40000, 4, true), PictureTooLargeException);
  // Building an empty picture is allowed; the error comes only when it is drawn.
  VectorPicture empty = Picture(0, 0, {});
  EXPECT_THROW(empty.RenderFull(), ArgumentError);
}

}  // namespace
}  // namespace gr

namespace gr {
namespace {

// Slanted, curved shapes over a picture taller than one band of rows.
VectorPicture TallPicture() {
  std::vector<VectorShape> shapes;
  for (int i = 0; i < 150; ++i) {
    // The multipliers scatter the shapes in a fixed pattern, so they overlap and cross band
    // borders the same way on every run.
    float x = static_cast<float>((i * 37) % 90), y = static_cast<float>((i * 53) % 560);
    std::vector<VectorSegment> segments{VectorSegment::Line({x + 30.5f, y + 3.25f}),
                                        VectorSegment::Cubic({x + 40, y + 20}, {x + 10, y + 60}, {x + 12.75f, y + 44}),
                                        VectorSegment::Line({x, y + 30})};
    VectorShape shape = test::Shape(0xFF000000u | static_cast<uint32_t>(i * 104729 % 0xFFFFFF),
                                    {std::make_shared<const VectorLoop>(segments, Point{x, y})});
    if (i % 7 == 0) {
      // Fading to half-transparent white makes the result depend on what lies beneath, so shapes
      // drawn in the wrong order would show.
      shape.Color2 = 0x80FFFFFFu;
      shape.From = {x, y};
      shape.To = {x, y + 40};
    }
    shapes.push_back(shape);
  }
  VectorPicture picture = test::Picture(120, 600, shapes);
  picture.Backdrop = 0xFFEEDDCCu;
  return picture;
}

TEST(VectorRender, RenderFullGivesTheSameBytesForOneAndEightWorkers) {
  VectorPicture picture = TallPicture();
  int saved = Parallelism::Cores.load();
  Parallelism::Cores = 1;
  PixelBuffer one = picture.RenderFull();
  Parallelism::Cores = 8;
  PixelBuffer eight = picture.RenderFull();
  // Put back before the checks, so later tests see the old worker count even if a comparison
  // fails.
  Parallelism::Cores = saved;
  EXPECT_EQ(one, eight);
  // Drawing in bands of rows leaves no seam: the same as drawing at once.
  PixelBuffer whole = picture.Render(120, 600, true);
  int differing = 0;
  // No tolerance here, unlike the earlier comparison of Render and RenderFull: band edges must
  // match to the bit.
  for (size_t i = 0; i < whole.Pixels.size(); ++i) differing += whole.Pixels[i] != one.Pixels[i];
  EXPECT_EQ(differing, 0);
}

TEST(VectorRender, WideGradientsGiveTheSameBytesForOneAndEightWorkers) {
  // Gradient fills wider than a band's rows are shaded in parallel inside
  // each band.
  std::vector<VectorShape> shapes;
  for (int i = 0; i < 6; ++i) {
    const float y = static_cast<float>(i * 90);
    // Channels may carry into one another, but alpha stays 0xFF: for i = 5 the sum is 0x102030 +
    // 0xA0F140 = 0xB11170, still below 0x1000000.
    VectorShape shape = test::Shape(0xFF102030u + static_cast<uint32_t>(i) * 0x00203040u,
                                    {test::Polygon({{3.5f, y}, {397.25f, y + 40}, {380, y + 300}, {10, y + 260}})});
    shape.Color2 = i % 2 == 0 ? 0x60F0E0D0u : 0xFFFFFFFFu;
    shape.From = {60, y};
    shape.To = {400, y + 100};
    shapes.push_back(shape);
  }
  VectorPicture picture = test::Picture(400, 700, shapes);
  int saved = Parallelism::Cores.load();
  Parallelism::Cores = 1;
  PixelBuffer one = picture.RenderFull();
  PixelBuffer rendered = picture.Render(400, 700, true);
  Parallelism::Cores = 8;
  PixelBuffer eight = picture.RenderFull();
  Parallelism::Cores = saved;
  EXPECT_EQ(one, eight);
  EXPECT_EQ(one, rendered);
  // Before its start the gradient keeps its first colour.
  EXPECT_EQ(At(one, 12, 20), 0xFF102030u);
}

}  // namespace
}  // namespace gr

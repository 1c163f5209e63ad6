// Drawing through a blurred mask: the same as blurring what was drawn,
// shapes beyond the clip still blur into it, the scale of the canvas scales
// the sigma, and the result does not depend on the worker count. Also the
// font metrics the text layout reports.
#include "core/image/MaskBlur.h"

#include <gtest/gtest.h>

#include "core/effects/Parallelism.h"
#include "core/image/BlurImageFilter.h"
#include "core/image/Text.h"

namespace gr {
namespace {

Paint Fill(uint32_t colour) {
  Paint paint;
  paint.AntiAlias = true;
  paint.Colour = colour;
  return paint;
}

TEST(MaskBlur, EqualsTheBlurOfWhatWasDrawn) {
  PixelBuffer blurred(64, 48), reference(64, 48);
  {
    Canvas canvas(blurred);
    MaskBlur::Draw(canvas, 3, [](Canvas& layer) { layer.DrawRect(Rect{20, 14, 44, 34}, Fill(0xC0336699u)); });
    canvas.Flush();
  }
  {
    Canvas canvas(reference);
    canvas.DrawRect(Rect{20, 14, 44, 34}, Fill(0xC0336699u));
    canvas.Flush();
  }
  reference = BlurImageFilter::Blur(reference, 3, 3, TileMode::Decal);
  EXPECT_EQ(blurred.Pixels, reference.Pixels);
}

TEST(MaskBlur, ShapesBeyondTheClipBlurIntoIt) {
  PixelBuffer picture(40, 20);
  Canvas canvas(picture);
  canvas.ClipRect(Rect{0, 0, 20, 20});
  // A bar just right of the clip: only its blur lands inside, and nothing
  // beyond the clip is drawn.
  MaskBlur::Draw(canvas, 2, [](Canvas& layer) { layer.DrawRect(Rect{21, 0, 30, 20}, Fill(0xFF000000u)); });
  canvas.Flush();
  EXPECT_GT(picture.Pixels[10 * 40 + 19] >> 24, 40u);  // 1.5 pixels from the bar
  EXPECT_EQ(picture.Pixels[10 * 40 + 10] >> 24, 0u);
  EXPECT_EQ(picture.Pixels[10 * 40 + 25], 0u);
}

TEST(MaskBlur, TheCanvasScaleScalesTheSigma) {
  MaskBlur::Area area;
  PixelBuffer small(40, 40), large(80, 80);
  {
    Canvas canvas(small);
    area = MaskBlur::Reach(canvas, 2);
    EXPECT_EQ(area.Left, -7);  // ceil(3 x 2) + 1
    EXPECT_EQ(area.Width, 54);
    MaskBlur::Draw(canvas, 2, [](Canvas& layer) { layer.DrawRect(Rect{10, 10, 30, 30}, Fill(0xFFFFFFFFu)); });
    canvas.Flush();
  }
  {
    Canvas canvas(large);
    canvas.Scale(2, 2);
    EXPECT_EQ(MaskBlur::Reach(canvas, 2).Left, -13);  // ceil(3 x 4) + 1
    MaskBlur::Draw(canvas, 2, [](Canvas& layer) { layer.DrawRect(Rect{10, 10, 30, 30}, Fill(0xFFFFFFFFu)); });
    canvas.Flush();
  }
  // Twice the size and twice the sigma: the same profile at twice the
  // distance (two large pixels make one small one).
  for (int x : {4, 8, 12, 16, 20}) {
    const int pair = static_cast<int>((large.Pixels[40 * 80 + 2 * x] >> 24) + (large.Pixels[40 * 80 + 2 * x + 1] >> 24));
    EXPECT_NEAR(static_cast<int>(small.Pixels[20 * 40 + x] >> 24), pair / 2.0, 3) << x;
  }
}

TEST(MaskBlur, ZeroSigmaDrawsAsItIsAndLayTakesABlendMode) {
  PixelBuffer picture(10, 10);
  Canvas canvas(picture);
  MaskBlur::Draw(canvas, 0, [](Canvas& layer) { layer.DrawRect(Rect{0, 0, 10, 10}, Fill(0xFFFF0000u)); });
  canvas.Flush();
  EXPECT_EQ(picture.Pixels[55], 0xFFFF0000u);
  // Destination-out with a half-transparent picture halves what is there.
  PixelBuffer hole(10, 10);
  for (uint32_t& p : hole.Pixels) p = 0x80000000u;
  MaskBlur::Lay(canvas, hole, MaskBlur::Area{0, 0, 10, 10}, 255, BlendMode::DstOut);
  canvas.Flush();
  EXPECT_NEAR(static_cast<int>(picture.Pixels[55] >> 24), 127, 1);
}

TEST(MaskBlur, OneAndEightWorkersGiveTheSameBytes) {
  auto render = [](int cores) {
    Parallelism::Cores = cores;
    PixelBuffer picture(200, 160);
    Canvas canvas(picture);
    MaskBlur::Draw(canvas, 9, [](Canvas& layer) {
      Path path = Canvas::RoundRect(Rect{30, 20, 170, 140}, 16, 16);
      path.AddRect(Rect{-40, -40, 240, 200});
      path.Rule = FillRule::EvenOdd;
      layer.DrawPath(path, Fill(0xF2000000u));
    });
    canvas.Flush();
    return picture.Pixels;
  };
  const auto one = render(1), eight = render(8);
  Parallelism::Cores = 0;
  EXPECT_EQ(one, eight);
}

TEST(TextMetrics, AscentAndDescentScaleWithTheSize) {
  Font font;
  font.Size = 16;
  const FontMetrics small = Text::Metrics(font);
  font.Size = 32;
  const FontMetrics large = Text::Metrics(font);
  EXPECT_GT(small.Ascent, 10);
  EXPECT_GT(small.Descent, 2);
  EXPECT_LT(small.Ascent + small.Descent, 24);
  EXPECT_NEAR(large.Ascent, 2 * small.Ascent, 0.1);
  EXPECT_NEAR(large.Descent, 2 * small.Descent, 0.1);
}

}  // namespace
}  // namespace gr

/*
 * Covers the frame drawn with random brush strokes: the brush images it prints with, the border it
 * adds around a picture, and how seed, cancellation, progress and thread count affect a run. Most
 * tests call ApplyStrokes with a picture, an optional second picture, a border colour, a border
 * width and a brush size. The result holds the stroked picture and, if a second picture was
 * passed, that one with a plain border of the same size. A fixed seed makes runs comparable, so
 * the context carries one wherever pictures are compared for equality.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "core/Errors.h"
#include "core/effects/CancelToken.h"
#include "core/effects/EffectContext.h"
#include "core/effects/photolab/Combine.h"
#include "core/effects/photolab/Frame.h"
#include "support/FilterPictures.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

EffectContext Seeded(int32_t seed) {
  EffectContext context;
  context.FixedSeed = seed;
  return context;
}

TEST(FrameStrokes, TemplateBrushesAreWhitePrints) {
  const std::vector<Brush>& brushes = Frame::TemplateBrushes();
  ASSERT_EQ(brushes.size(), 38u);
  for (const Brush& brush : brushes) {
    ASSERT_EQ(brush.Image->Width, 250);
    ASSERT_EQ(brush.Image->Height, 250);
    int opaque = 0;
    for (uint32_t p : brush.Image->Pixels) {
      const uint32_t a = p >> 24;
      // White, premultiplied: every colour byte equals the alpha.
      ASSERT_EQ(p, a << 24 | a << 16 | a << 8 | a);
      opaque += a == 255;
    }
    // 500 of the 62,500 pixels is under 1 percent: enough to reject an empty print, loose enough
    // for thin ones.
    EXPECT_GT(opaque, 500);
    // The sheet's margin is white: no print there.
    EXPECT_EQ(brush.Image->Pixels[0], 0u);
  }
  EXPECT_NE(brushes[0].Angle, brushes[1].Angle);
}

TEST(FrameStrokes, TheSameSeedRepeatsTheFrameWithoutOneTheStrokesDiffer) {
  const PixelBuffer picture = test::Noise(60, 40, 1);
  const Frame::Strokes first = Frame::ApplyStrokes(picture, nullptr, 0xFFFFFFFFu, 24, 20, Seeded(7));
  const Frame::Strokes again = Frame::ApplyStrokes(picture, nullptr, 0xFFFFFFFFu, 24, 20, Seeded(7));
  EXPECT_EQ(first.Framed, again.Framed);
  EXPECT_NE(first.Framed, Frame::ApplyStrokes(picture, nullptr, 0xFFFFFFFFu, 24, 20, Seeded(8)).Framed);
  // Without a seed the tick count seeds the run.
  const EffectContext unseeded;
  const Frame::Strokes a = Frame::ApplyStrokes(picture, nullptr, 0xFFFFFFFFu, 24, 20, unseeded);
  // The tick count has to move on between the two runs; an equal count would seed both alike and
  // give equal frames.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const Frame::Strokes b = Frame::ApplyStrokes(picture, nullptr, 0xFFFFFFFFu, 24, 20, unseeded);
  EXPECT_NE(a.Framed, b.Framed);
}

TEST(FrameStrokes, BorderSizeCornersAndThePictureInside) {
  const PixelBuffer picture = test::Noise(80, 60, 2);
  const uint32_t colour = 0xFF204080u;
  const int32_t d = 30;
  const Frame::Strokes framed = Frame::ApplyStrokes(picture, &picture, colour, d, 20, Seeded(3));
  const PixelBuffer& out = framed.Framed;
  ASSERT_EQ(out.Width, 80 + 2 * d);
  ASSERT_EQ(out.Height, 60 + 2 * d);
  // The corner squares keep the plain border colour.
  for (int y = 0; y < d; ++y) {
    for (int x = 0; x < d; ++x) {
      ASSERT_EQ(test::At(out, x, y), colour);
      ASSERT_EQ(test::At(out, out.Width - 1 - x, y), colour);
      ASSERT_EQ(test::At(out, x, out.Height - 1 - y), colour);
      ASSERT_EQ(test::At(out, out.Width - 1 - x, out.Height - 1 - y), colour);
    }
  }
  // Strokes along the sides carry the picture's colours out into the band
  // next to it.
  int painted = 0;
  // The band is 8 rows above the picture's 80 columns, 640 pixels; where strokes land depends on
  // the seed, so only more than 40 changed ones are asked for.
  for (int y = d - 8; y < d; ++y)
    for (int x = d; x < d + 80; ++x) painted += test::At(out, x, y) != colour;
  EXPECT_GT(painted, 40);
  // The middle of the picture is untouched.
  EXPECT_EQ(test::At(out, d + 40, d + 30), test::At(picture, 40, 30));
  // The second picture gets the plain border: the colour over the band and
  // the picture's outermost ring, the picture inside.
  ASSERT_TRUE(framed.Second);
  const PixelBuffer& second = *framed.Second;
  ASSERT_EQ(second.Width, out.Width);
  for (int y = 0; y < second.Height; ++y) {
    for (int x = 0; x < second.Width; ++x) {
      // With d = 30 the inner part is x 31 to 108 and y 31 to 88, the picture's columns 1 to 78
      // and rows 1 to 58; columns 0 and 79 and rows 0 and 59 form the ring.
      const bool inner = x >= d + 1 && x <= d + 78 && y >= d + 1 && y <= d + 58;
      ASSERT_EQ(test::At(second, x, y), inner ? test::At(picture, x - d, y - d) : colour) << x << "," << y;
    }
  }
  EXPECT_FALSE(Combine::FindContent(out));
}

TEST(FrameStrokes, ATranslucentPixelMakesTheBorderTransparent) {
  PixelBuffer picture = test::Noise(50, 40, 3);
  // Index 100 in a picture 50 wide is (0, 2). This one pixel with alpha 128 is enough to turn the
  // requested white border into nothing.
  picture.Pixels[100] = 0x80402010u;
  const Frame::Strokes framed = Frame::ApplyStrokes(picture, &picture, 0xFFFFFFFFu, 20, 15, Seeded(4));
  EXPECT_EQ(test::At(framed.Framed, 0, 0), 0u);
  EXPECT_EQ(test::At(*framed.Second, 5, 30), 0u);
  EXPECT_EQ(test::At(*framed.Second, 20 + 10, 20 + 10), test::At(picture, 10, 10));
  // The ring takes the border colour, here nothing: the picture shows.
  EXPECT_EQ(test::At(*framed.Second, 20, 20), test::At(picture, 0, 0));
}

TEST(FrameStrokes, BrushSizesUpToFiveCountAsFive) {
  const PixelBuffer picture = test::Noise(40, 30, 4);
  const PixelBuffer five = Frame::ApplyStrokes(picture, nullptr, 0xFFFFFFFFu, 12, 5, Seeded(5)).Framed;
  // Negative sizes are raised to 5 too instead of being refused, unlike a negative border width.
  for (int32_t size : {0, 3, -4})
    EXPECT_EQ(Frame::ApplyStrokes(picture, nullptr, 0xFFFFFFFFu, 12, size, Seeded(5)).Framed, five) << size;
  EXPECT_NE(Frame::ApplyStrokes(picture, nullptr, 0xFFFFFFFFu, 12, 20, Seeded(5)).Framed, five);
}

TEST(FrameStrokes, ProgressRunsFromTenToNinety) {
  // The lock lets the callback run on any thread; the list is read without it only after
  // ApplyStrokes has returned.
  std::mutex lock;
  std::vector<int32_t> reports;
  EffectContext context = Seeded(6);
  context.Progress = [&](int32_t percent) {
    std::lock_guard<std::mutex> guard(lock);
    reports.push_back(percent);
  };
  Frame::ApplyStrokes(test::Noise(60, 60, 5), nullptr, 0xFFFFFFFFu, 20, 20, context);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(), 10);
  EXPECT_EQ(reports.back(), 90);
  for (int32_t r : reports) {
    EXPECT_GE(r, 10);
    EXPECT_LE(r, 90);
  }
}

TEST(FrameStrokes, CancellationStopsTheFrame) {
  CancelSource source;
  // The token is cancelled before the run starts, so the throw does not depend on timing.
  source.Cancel();
  EffectContext context = Seeded(1);
  context.Cancel = source.Token();
  EXPECT_THROW(Frame::ApplyStrokes(test::Noise(30, 30, 6), nullptr, 0xFFFFFFFFu, 10, 10, context), OperationCanceled);
}

TEST(FrameStrokes, BadArgumentsAreRefused) {
  const PixelBuffer picture = test::Noise(10, 10, 7);
  const PixelBuffer other = test::Noise(11, 10, 7);
  EXPECT_THROW(Frame::ApplyStrokes(picture, nullptr, 0xFFFFFFFFu, -1, 10, Seeded(1)), ArgumentError);
  EXPECT_THROW(Frame::ApplyStrokes(picture, &other, 0xFFFFFFFFu, 5, 10, Seeded(1)), ArgumentError);
  // A border of 20000 on each side would make a 10 x 10 picture 40010 x 40010, about 1.6 billion
  // pixels.
  EXPECT_THROW(Frame::ApplyStrokes(picture, nullptr, 0xFFFFFFFFu, 20000, 10, Seeded(1)), PictureTooLargeException);
}

TEST(FrameStrokes, TinyAndStripPictures) {
  const Frame::Strokes dot = Frame::ApplyStrokes(test::Filled(1, 1, 0xFF808080u), nullptr, 0xFFFFFFFFu, 8, 10, Seeded(2));
  EXPECT_EQ(dot.Framed.Width, 17);
  EXPECT_EQ(dot.Framed.Height, 17);
  // The number of trial prints grows with width plus height: a long strip
  // (the headless tests frame a 20000 x 50 one with a picture frame).
  const Frame::Strokes strip =
      Frame::ApplyStrokes(test::Filled(2000, 50, 0xFF808080u), nullptr, 0xFFFFFFFFu, 10, 10, Seeded(2));
  EXPECT_EQ(strip.Framed.Width, 2020);
  EXPECT_EQ(strip.Framed.Height, 70);
  // (1000, 35) is the strip's own pixel (990, 25), in the middle of its height, where no stroke
  // reaches.
  EXPECT_EQ(test::At(strip.Framed, 1000, 35), 0xFF808080u);
}

TEST(FrameStrokes, OneAndEightWorkersGiveTheSameBytes) {
  const PixelBuffer picture = test::Noise(160, 120, 8);
  // The fixed seed is needed here: without it two runs would differ even on the same number of
  // workers.
  const auto [one, eight] = test::WithOneAndEightWorkers(
      [&] { return Frame::ApplyStrokes(picture, &picture, 0xFFFFFFFFu, 40, 30, Seeded(9)).Framed; });
  EXPECT_EQ(one, eight);
}

}  // namespace
}  // namespace gr

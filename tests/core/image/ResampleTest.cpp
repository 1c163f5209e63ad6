/*
 * Checks the resampling entry points: tent weights and downscaling, blurring whole or in stripes,
 * resizing with the several samplings, laying a reduced picture over a full one, and applying
 * chained filters. Small pictures have results worked out by hand, while larger noise pictures are
 * compared with another route to the same result. Several tests run the same call with one and
 * with eight workers and demand identical bytes, so the division of work must not influence
 * rounding.
 */
#include "core/image/Resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/Errors.h"
#include "core/image/BlurImageFilter.h"
#include "core/image/SmallBlur.h"
#include "support/FilterPictures.h"

namespace gr {
namespace {

using namespace test;

std::vector<float> WeightsOf(const Resample::TapTable& t, int position) {
  // The table is flat: the taps of output position p occupy p * Taps up to (p + 1) * Taps, in
  // Weight and Index alike. The position must lie within the output length.
  return {t.Weight.begin() + position * t.Taps, t.Weight.begin() + (position + 1) * t.Taps};
}

TEST(ResampleTentTaps, HalvingGivesEighthsAndAZeroTap) {
  Resample::TapTable t = Resample::TentTaps(2, 1);
  EXPECT_EQ(t.Taps, 5);
  // The single output is centred at 1.0 and the tent reaches 2 source pixels either way. Pixel
  // centres -0.5, 0.5, 1.5, 2.5 and 3.5 get 0.25, 0.75, 0.75, 0.25 and 0, which divided by their
  // sum 2 give these weights.
  EXPECT_EQ(WeightsOf(t, 0), (std::vector<float>{0.125f, 0.375f, 0.375f, 0.125f, 0.0f}));
  EXPECT_EQ(t.Index, (std::vector<int32_t>{0, 0, 1, 1, 1}));  // -1, 0, 1, 2, 3 clamped
}

TEST(ResampleTentTaps, SameLengthPicksThePixelAndEnlargingInterpolates) {
  Resample::TapTable same = Resample::TentTaps(7, 7);
  ASSERT_EQ(same.Taps, 3);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(WeightsOf(same, i), (std::vector<float>{0.0f, 1.0f, 0.0f}));
    EXPECT_EQ(same.Index[static_cast<size_t>(i * 3 + 1)], i);
  }
  // Doubling: output 1 has its centre at 0.75, between source pixels 0 and 1.
  Resample::TapTable up = Resample::TentTaps(2, 4);
  std::vector<float> w = WeightsOf(up, 1);
  // Source centres 0.5 and 1.5 lie 0.25 and 0.75 away from 0.75, hence weights 0.75 and 0.25. The
  // leading zero belongs to the tap one pixel to the left.
  EXPECT_EQ(w, (std::vector<float>{0.0f, 0.75f, 0.25f}));
}

TEST(ResampleTentTaps, EmptyLengthsAreArgumentErrors) {
  EXPECT_THROW(Resample::TentTaps(0, 3), ArgumentError);
  EXPECT_THROW(Resample::TentTaps(3, 0), ArgumentError);
}

TEST(ResampleDownscale, BlackAndWhiteMeetInTheMiddle) {
  PixelBuffer p(2, 1);
  p.Pixels = {0xFF000000u, 0xFFFFFFFFu};
  PixelBuffer r = Resample::Downscale(p, 1, 1);
  ASSERT_EQ(r.Pixels.size(), 1u);
  // Clamped taps give black and white half the weight each: 127.5, rounded up to 0x80.
  EXPECT_EQ(r.Pixels[0], 0xFF808080u);
}

TEST(ResampleDownscale, SameSizeIsAnExactCopy) {
  PixelBuffer p = Noise(37, 23, 5, true);
  EXPECT_EQ(Resample::Downscale(p, 37, 23), p);
}

TEST(ResampleDownscale, AveragesPremultipliedChannelsWithAlpha) {
  // Opaque red beside transparent: half-transparent half-red, still premultiplied.
  PixelBuffer p(2, 2);
  p.Pixels = {0xFFFF0000u, 0u, 0xFFFF0000u, 0u};
  PixelBuffer r = Resample::Downscale(p, 1, 1);
  EXPECT_EQ(r.Pixels[0], 0x80800000u);
}

TEST(ResampleDownscale, SameBytesWithOneAndEightWorkers) {
  PixelBuffer p = Noise(211, 157, 9, true);
  auto [one, eight] = WithOneAndEightWorkers([&] { return Resample::Downscale(p, 64, 71); });
  EXPECT_EQ(one, eight);
  // Despite its name Downscale accepts a larger target too, and the same bytes are required there.
  auto [upOne, upEight] = WithOneAndEightWorkers([&] { return Resample::Downscale(p, 300, 200); });
  EXPECT_EQ(upOne, upEight);
}

TEST(ResampleBlur, DispatchBySigma) {
  PixelBuffer p = Noise(40, 30, 3, true);
  EXPECT_EQ(Resample::Blur(p, 0.0f), p);
  EXPECT_EQ(Resample::Blur(p, -3.0f), p);
  // NaN counts as no blur, just like zero and negative sigmas, so the picture comes back
  // unchanged.
  EXPECT_EQ(Resample::Blur(p, std::numeric_limits<float>::quiet_NaN()), p);
  // Sigma 2 is the dividing line: anything positive below it goes to SmallBlur, and 2 itself
  // already belongs to BlurImageFilter.
  EXPECT_EQ(Resample::Blur(p, 1.99f), SmallBlur::Blur(p, 1.99f, false));
  EXPECT_EQ(Resample::Blur(p, 2.0f), BlurImageFilter::Blur(p, 2.0f, 2.0f, TileMode::Clamp));
  // Guards the comparison before it, which would also hold if both routes returned the picture
  // untouched.
  EXPECT_NE(Resample::Blur(p, 2.0f), p);
}

TEST(ResampleBands, StripesOf300Rows) {
  // A stripe lists its first row, its row count, and the start and end of the rows it reads. Up to
  // 32 rows of context are added on both sides and cut at the picture: the second reads from 128 -
  // 32 = 96 to 256 + 32 = 288, the last stops at 300.
  std::vector<Resample::Stripe> expected = {{0, 128, 0, 160}, {128, 128, 96, 288}, {256, 44, 224, 300}};
  EXPECT_EQ(Resample::Stripes(300), expected);
  EXPECT_EQ(Resample::Stripes(100), (std::vector<Resample::Stripe>{{0, 100, 0, 100}}));
}

TEST(ResampleBands, ShortPictureMatchesBlurAndTallOneDiffersOnlyNearSeams) {
  PixelBuffer small = Noise(50, 100, 4);
  // A picture of 100 rows is a single stripe with nothing cut off, so striping must equal the
  // plain blur. The two sigmas lie on either side of 2 and so exercise both blur routes.
  EXPECT_EQ(Resample::Bands(small, 3.0f), Resample::Blur(small, 3.0f));
  EXPECT_EQ(Resample::Bands(small, 1.2f), Resample::Blur(small, 1.2f));

  PixelBuffer tall = Noise(20, 300, 8);
  PixelBuffer striped = Resample::Bands(tall, 3.0f);
  PixelBuffer whole = Resample::Blur(tall, 3.0f);
  // With a kernel radius of 9 the 32 rows of context cover the whole kernel.
  EXPECT_EQ(striped, whole);
  // A wide kernel notices the missing context near row 128.
  PixelBuffer wide = Resample::Bands(tall, 20.0f);
  EXPECT_NE(wide, Resample::Blur(tall, 20.0f));
  auto [one, eight] = WithOneAndEightWorkers([&] { return Resample::Bands(tall, 6.0f); });
  EXPECT_EQ(one, eight);
}

TEST(ResampleResize, OwnSizeWithNearestOrLinearKeepsThePixels) {
  PixelBuffer p = Noise(33, 17, 2, true);
  // At its own size each sample falls on a pixel centre, so these three samplings reproduce the
  // pixel. Mitchell is left out because it softens even then.
  EXPECT_EQ(Resample::Resize(p, 33, 17, SamplingOptions::Nearest(), false), p);
  EXPECT_EQ(Resample::Resize(p, 33, 17, SamplingOptions::Linear(), false), p);
  EXPECT_EQ(Resample::Resize(p, 33, 17, SamplingOptions::LinearMipmapNearest(), false), p);
}

TEST(ResampleResize, UnpremultipliedReadBack) {
  PixelBuffer opaque = Noise(9, 5, 6);
  EXPECT_EQ(Resample::Resize(opaque, 9, 5, SamplingOptions::Nearest(), true), opaque);
  PixelBuffer half = Filled(3, 3, 0x80402010u);
  PixelBuffer r = Resample::Resize(half, 3, 3, SamplingOptions::Linear(), true);
  // Each colour channel c becomes c * 255 / 128 rounded: 0x40 -> 0x80, 0x20 -> 0x40, 0x10 -> 0x20.
  EXPECT_EQ(r.Pixels[4], 0x80804020u);
}

TEST(ResampleResize, HalvingWithMipmapAveragesBlocks) {
  PixelBuffer p(4, 2);
  p.Pixels = {0xFF000000u, 0xFF0000FFu, 0xFF00FF00u, 0xFF00FF00u,
              0xFF0000FFu, 0xFF000000u, 0xFF00FF00u, 0xFF00FF00u};
  // The left 2 x 2 block holds two blue and two black pixels, so blue averages 127.5 and rounds to
  // 0x80. The right block is green throughout and keeps its colour.
  PixelBuffer r = Resample::Resize(p, 2, 1, SamplingOptions::LinearMipmapNearest(), false);
  EXPECT_EQ(r.Pixels, (std::vector<uint32_t>{0xFF000080u, 0xFF00FF00u}));
  // Without mipmaps bilinear sampling lands between the pixels of one row.
  PixelBuffer plain = Resample::Resize(p, 2, 1, SamplingOptions::Linear(), false);
  EXPECT_EQ(plain.Pixels[1], 0xFF00FF00u);
}

TEST(ResampleResize, CubicKeepsUniformColourAndWorksBothWays) {
  PixelBuffer grey = Filled(10, 8, 0xFF7F7F7Fu);
  // One side grows while the other shrinks; as the cubic weights sum to one, a flat colour must
  // survive both.
  EXPECT_EQ(Resample::Resize(grey, 23, 3, SamplingOptions::Mitchell(), false), Filled(23, 3, 0xFF7F7F7Fu));
  PixelBuffer p = Noise(64, 48, 11, true);
  for (auto [w, h] : {std::pair{32, 24}, std::pair{128, 96}, std::pair{64, 48}}) {
    PixelBuffer r = Resample::Resize(p, w, h, SamplingOptions::Mitchell(), false);
    ASSERT_EQ(r.Width, w);
    for (uint32_t px : r.Pixels) {
      // Mitchell has negative weights, so a sharp step can overshoot. In a premultiplied picture
      // no colour may exceed its alpha, and this holds red and blue to that.
      ASSERT_LE((px >> 16) & 255u, px >> 24);
      ASSERT_LE(px & 255u, px >> 24);
    }
  }
  // Cubic at the own size is a light blur (weights 1/18, 16/18, 1/18).
  PixelBuffer step(3, 1);
  step.Pixels = {0xFF000000u, 0xFFFFFFFFu, 0xFF000000u};
  PixelBuffer soft = Resample::Resize(step, 3, 1, SamplingOptions::Mitchell(), false);
  EXPECT_EQ(soft.Pixels[1], 0xFFE3E3E3u);  // 255 * 16 / 18 = 226.7
}

TEST(ResampleResize, SameBytesWithOneAndEightWorkers) {
  PixelBuffer p = Noise(120, 90, 12, true);
  for (SamplingOptions s : {SamplingOptions::Mitchell(), SamplingOptions::Linear(), SamplingOptions::LinearMipmapNearest(),
                            SamplingOptions::Nearest()}) {
    auto [one, eight] = WithOneAndEightWorkers([&] { return Resample::Resize(p, 37, 251, s, false); });
    EXPECT_EQ(one, eight);
  }
}

TEST(ResampleResize, EmptySizesAreArgumentErrors) {
  PixelBuffer p = Noise(4, 4, 1);
  EXPECT_THROW(Resample::Resize(p, 0, 4, SamplingOptions::Linear(), false), ArgumentError);
  // An empty source is refused just like an empty or negative target size.
  EXPECT_THROW(Resample::Resize(PixelBuffer(), 4, 4, SamplingOptions::Linear(), false), ArgumentError);
  EXPECT_THROW(Resample::Downscale(p, 4, -1), ArgumentError);
}

TEST(ResampleCompositeUp, TransparentReducedLeavesFullAndOpaqueReplacesIt) {
  PixelBuffer full = Noise(30, 20, 13, true);
  // Compositing follows source-over at the size of the full picture: alpha 0 lets the full picture
  // through bit for bit, and alpha 255 hides it completely.
  EXPECT_EQ(Resample::CompositeUp(PixelBuffer(15, 10), full, SamplingOptions::LinearMipmapNearest()), full);
  PixelBuffer red = Filled(15, 10, 0xFFFF0000u);
  EXPECT_EQ(Resample::CompositeUp(red, full, SamplingOptions::Linear()), Filled(30, 20, 0xFFFF0000u));
  PixelBuffer reduced = Noise(15, 10, 14, true);
  auto [one, eight] = WithOneAndEightWorkers(
      [&] { return Resample::CompositeUp(reduced, full, SamplingOptions::LinearMipmapNearest()); });
  EXPECT_EQ(one, eight);
}

TEST(ResampleApplyFilter, ChainsAnInputFilter) {
  PixelBuffer p = Noise(25, 25, 15);
  auto first = std::make_shared<BlurImageFilter>(3.0f, 0.0f, TileMode::Clamp);
  // The input filter runs first and its result feeds the outer one. The expected value nests the
  // calls in the same order, since the picture between them is rounded to whole bytes and swapping
  // them could change low bits.
  BlurImageFilter chained(0.0f, 4.0f, TileMode::Clamp, first);
  EXPECT_EQ(Resample::ApplyFilter(p, chained),
            BlurImageFilter::Blur(BlurImageFilter::Blur(p, 3.0f, 0.0f, TileMode::Clamp), 0.0f, 4.0f, TileMode::Clamp));
}

}  // namespace
}  // namespace gr

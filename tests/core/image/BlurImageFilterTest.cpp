/*
 * Checks the Gaussian blur through its kernel and through properties of blurred pictures: flat
 * areas stay flat, a dot spreads evenly, and the worker count doesn't change a byte. HalfKernel
 * supplies the centre weight and one side; Blur takes a sigma for each axis and a tile mode that
 * decides what lies beyond the edges.
 */
#include "core/image/BlurImageFilter.h"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>

#include "support/FilterPictures.h"

namespace gr {
namespace {

using namespace test;

TEST(BlurImageFilter, KernelReachesThreeSigmaAndSumsToOne) {
  std::vector<float> k = BlurImageFilter::HalfKernel(10.0f);
  // The centre plus 3 * 10 weights on one side.
  ASSERT_EQ(k.size(), 31u);
  double sum = k[0];
  // Each weight off the centre counts twice, once for either side.
  for (size_t t = 1; t < k.size(); ++t) sum += 2.0 * k[t];
  EXPECT_NEAR(sum, 1.0, 1e-6);
  EXPECT_TRUE(BlurImageFilter::HalfKernel(0.0f).empty());
  EXPECT_TRUE(BlurImageFilter::HalfKernel(std::numeric_limits<float>::quiet_NaN()).empty());
  // An endless sigma is capped at a reach of 3000, which keeps the kernel finite.
  EXPECT_EQ(BlurImageFilter::HalfKernel(std::numeric_limits<float>::infinity()).size(), 3001u);
}

TEST(BlurImageFilter, UniformStaysUniformWithClampAndFadesAtDecalEdges) {
  PixelBuffer grey = Filled(40, 30, 0xFF505050u);
  EXPECT_EQ(BlurImageFilter::Blur(grey, 5.0f, 5.0f, TileMode::Clamp), grey);
  PixelBuffer decal = BlurImageFilter::Blur(grey, 3.0f, 3.0f, TileMode::Decal);
  EXPECT_EQ(At(decal, 20, 15), 0xFF505050u);
  EXPECT_LT(At(decal, 0, 15) >> 24, 160u);  // about half the kernel lies outside
  EXPECT_GT(At(decal, 0, 15) >> 24, 100u);
  // The corner loses weight across two edges, the middle of the side across one.
  EXPECT_LT(At(decal, 0, 0) >> 24, At(decal, 0, 15) >> 24);
}

TEST(BlurImageFilter, SinglePixelSpreadsSymmetrically) {
  const int n = 41, c = 20;
  PixelBuffer dot(n, n);
  dot.Pixels[static_cast<size_t>(c * n + c)] = 0xFFFFFFFFu;
  PixelBuffer b = BlurImageFilter::Blur(dot, 2.5f, 2.5f, TileMode::Decal);
  // Five pixels are two sigma, well within the kernel's reach.
  EXPECT_GT(At(b, c + 5, c), 0u);
  // One quadrant is walked and compared with its mirror images in the other three, so the whole
  // square is covered.
  for (int dy = 0; dy <= c; ++dy) {
    for (int dx = 0; dx <= c; ++dx) {
      uint32_t v = At(b, c + dx, c + dy);
      ASSERT_EQ(v, At(b, c - dx, c + dy));
      ASSERT_EQ(v, At(b, c + dx, c - dy));
      ASSERT_EQ(v, At(b, c - dx, c - dy));
    }
  }
}

TEST(BlurImageFilter, OneAxisOnly) {
  PixelBuffer p = Noise(30, 30, 5);
  PixelBuffer across = BlurImageFilter::Blur(p, 4.0f, 0.0f, TileMode::Clamp);
  // Rows are blurred on their own: a picture whose rows are uniform stays.
  PixelBuffer stripes(30, 30);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 30; ++x) stripes.Pixels[static_cast<size_t>(y * 30 + x)] = y % 2 ? 0xFFFFFFFFu : 0xFF000000u;
  }
  EXPECT_EQ(BlurImageFilter::Blur(stripes, 4.0f, 0.0f, TileMode::Clamp), stripes);
  // Blurring down the columns mixes the black and white rows.
  EXPECT_NE(BlurImageFilter::Blur(stripes, 0.0f, 4.0f, TileMode::Clamp), stripes);
  EXPECT_NE(across, p);
}

TEST(BlurImageFilter, SameBytesWithOneAndEightWorkers) {
  PixelBuffer p = Noise(300, 150, 7, true);
  for (TileMode tile : {TileMode::Clamp, TileMode::Decal}) {
    auto [one, eight] = WithOneAndEightWorkers([&] { return BlurImageFilter::Blur(p, 6.5f, 3.0f, tile); });
    EXPECT_EQ(one, eight);
  }
}

TEST(BlurImageFilter, HugeSigmaOnATinyPictureFinishes) {
  PixelBuffer p = Noise(6, 5, 8);
  // Both sigmas reach far beyond the 6 x 5 pixels, so nearly all samples come from the clamped
  // edges.
  PixelBuffer b = BlurImageFilter::Blur(p, std::numeric_limits<float>::infinity(), 1e30f, TileMode::Clamp);
  // Nearly flat: every pixel close to the others.
  for (uint32_t px : b.Pixels) EXPECT_NEAR(static_cast<int>(px & 255u), static_cast<int>(b.Pixels[0] & 255u), 2);
}

}  // namespace
}  // namespace gr

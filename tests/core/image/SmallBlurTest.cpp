/*
 * Covers a blur for small sigmas from its parts up to whole pictures. Radius and Kernel feed
 * either a single two-dimensional pass or, for larger windows, LinearTaps, whose merged samples
 * are run first across and then down. The flag passed to Blur chooses between clamped edges and
 * transparent surroundings. Exact comparisons tie Blur to the passes it is built from, and further
 * tests check symmetry, colour limits and independence from the worker count.
 */
#include "core/image/SmallBlur.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "support/FilterPictures.h"

namespace gr {
namespace {

using namespace test;

TEST(SmallBlur, RadiiAndTapCounts) {
  struct Case {
    float Sigma;
    int Radius;
    size_t LineTaps;  // 0: one two-dimensional pass
  };
  // The radii fit three sigma rounded up: 0.6 gives 1.8 and so 2, 0.7 gives 2.1 and so 3. A window
  // of 5 * 5 = 25 stays in one pass, while 7 * 7 = 49 exceeds 28 and is split into lines.
  for (Case c : {Case{0.3f, 1, 0}, Case{0.6f, 2, 0}, Case{0.7f, 3, 4}, Case{1.99f, 6, 7}}) {
    SCOPED_TRACE(c.Sigma);
    int r = SmallBlur::Radius(c.Sigma);
    EXPECT_EQ(r, c.Radius);
    bool twoDimensional = (2 * r + 1) * (2 * r + 1) <= 28;
    EXPECT_EQ(twoDimensional, c.LineTaps == 0);
    if (!twoDimensional) {
      SmallBlur::LineTaps taps = SmallBlur::LinearTaps(SmallBlur::Kernel(c.Sigma, r), r);
      EXPECT_EQ(taps.Offsets.size(), c.LineTaps);
    }
  }
}

TEST(SmallBlur, KernelIsNormalisedAndSymmetric) {
  std::vector<float> k = SmallBlur::Kernel(1.2f, 4);
  ASSERT_EQ(k.size(), 9u);
  // The 0.0 start value makes the sum run in double, which keeps float accumulation error out of
  // the tolerance.
  EXPECT_NEAR(std::accumulate(k.begin(), k.end(), 0.0), 1.0, 1e-6);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(k[static_cast<size_t>(i)], k[static_cast<size_t>(8 - i)]);
  EXPECT_GT(k[4], k[3]);
}

TEST(SmallBlur, MergedTapsMirrorAndKeepTheWeight) {
  for (float sigma : {0.7f, 1.2f, 1.99f}) {
    int r = SmallBlur::Radius(sigma);
    std::vector<float> k = SmallBlur::Kernel(sigma, r);
    // Two neighbouring weights a and b become one linear sample, placed b / (a + b) of the way
    // from the first pixel to the second. This reduces 2r + 1 samples to r + 1.
    SmallBlur::LineTaps t = SmallBlur::LinearTaps(k, r);
    size_t n = t.Offsets.size();
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(t.Offsets[i], -t.Offsets[n - 1 - i]);
      EXPECT_EQ(t.Weights[i], t.Weights[n - 1 - i]);
      if (i + 1 < n) {
        EXPECT_LT(t.Offsets[i], t.Offsets[i + 1]);
      }
    }
    EXPECT_NEAR(std::accumulate(t.Weights.begin(), t.Weights.end(), 0.0), 1.0, 1e-6);
  }
  // R = 3: offsets -(2 + f), -g, g, 2 + f with g = q4 / (q3 / 2 + q4).
  std::vector<float> k = SmallBlur::Kernel(0.7f, 3);
  SmallBlur::LineTaps t = SmallBlur::LinearTaps(k, 3);
  // With an odd radius both inner taps touch the centre pixel, so each carries half its weight. A
  // centre of 0.4 and a neighbour of 0.2 would put the tap at 0.2 / (0.2 + 0.2) = 0.5.
  EXPECT_EQ(t.Offsets[2], k[4] / (k[3] / 2.0f + k[4]));
  EXPECT_EQ(t.Offsets[3], 2.0f + k[6] / (k[5] + k[6]));
  // R = 4 (even): the centre tap sits at 0 with the centre weight.
  std::vector<float> k4 = SmallBlur::Kernel(1.3f, 4);
  SmallBlur::LineTaps t4 = SmallBlur::LinearTaps(k4, 4);
  EXPECT_EQ(t4.Offsets[2], 0.0f);
  EXPECT_EQ(t4.Weights[2], k4[4]);
  EXPECT_EQ(t4.Offsets[3], 1.0f + k4[6] / (k4[5] + k4[6]));
  EXPECT_EQ(t4.Offsets[4], 3.0f + k4[8] / (k4[7] + k4[8]));
}

TEST(SmallBlur, DispatchByKernelSize) {
  PixelBuffer p = Noise(31, 29, 1, true);
  EXPECT_EQ(SmallBlur::Blur(p, 0.3f, false), SmallBlur::ShaderBlurTaps(p, 0.3f, 1, TileMode::Clamp));
  EXPECT_EQ(SmallBlur::Blur(p, 0.6f, true), SmallBlur::ShaderBlurTaps(p, 0.6f, 2, TileMode::Decal));
  SmallBlur::LineTaps t = SmallBlur::LinearTaps(SmallBlur::Kernel(0.7f, 3), 3);
  // Across comes first: the intermediate picture is rounded to 8 bits per channel, so swapping the
  // two passes could change the bytes.
  PixelBuffer across = SmallBlur::ShaderBlur(p, t.Offsets, t.Weights, 1.0f, 0.0f, TileMode::Clamp);
  EXPECT_EQ(SmallBlur::Blur(p, 0.7f, false), SmallBlur::ShaderBlur(across, t.Offsets, t.Weights, 0.0f, 1.0f, TileMode::Clamp));
  EXPECT_EQ(SmallBlur::Blur(p, 0.0f, false), p);
}

TEST(SmallBlur, UniformPictureKeepsItsColourButLosesItsBorderAtTransparentEdges) {
  PixelBuffer grey = Filled(20, 16, 0xFF606060u);
  for (float sigma : {0.3f, 0.6f, 0.7f, 1.99f}) {
    SCOPED_TRACE(sigma);
    EXPECT_EQ(SmallBlur::Blur(grey, sigma, false), grey);
    PixelBuffer decal = SmallBlur::Blur(grey, sigma, true);
    EXPECT_LT(At(decal, 0, 8) >> 24, 255u);
    EXPECT_LT(At(decal, 10, 15) >> 24, 255u);
    // A corner has transparent surroundings on two sides, an edge pixel on one.
    EXPECT_LT(At(decal, 0, 0) >> 24, At(decal, 0, 8) >> 24);  // a corner loses most
    int r = SmallBlur::Radius(sigma);
    // Row 8 of 16 is out of reach of the border while r is at most 7. For sigma 1.99, r is 6 and
    // the window covers rows 2 to 14.
    if (2 * r < 16) {
      EXPECT_EQ(At(decal, 10, 8), 0xFF606060u);  // the inside stays
    }
  }
}

TEST(SmallBlur, SinglePixelSpreadsSymmetrically) {
  // The dot is ten pixels from the border and the largest radius here is 6, so both edge modes
  // must give the same symmetric spread.
  const int n = 21, c = 10;
  PixelBuffer dot(n, n);
  dot.Pixels[static_cast<size_t>(c * n + c)] = 0xFFFFFFFFu;
  for (float sigma : {0.3f, 0.6f, 0.7f, 1.2f, 1.99f}) {
    SCOPED_TRACE(sigma);
    for (bool decal : {false, true}) {
      PixelBuffer b = SmallBlur::Blur(dot, sigma, decal);
      EXPECT_LT(At(b, c, c), 0xFFFFFFFFu);
      EXPECT_GT(At(b, c + 1, c), 0u);
      for (int dy = 0; dy <= c; ++dy) {
        for (int dx = 0; dx <= c; ++dx) {
          // One quadrant is walked and compared with its three mirror images.
          uint32_t v = At(b, c + dx, c + dy);
          ASSERT_EQ(v, At(b, c - dx, c + dy)) << dx << "," << dy;
          ASSERT_EQ(v, At(b, c + dx, c - dy)) << dx << "," << dy;
          ASSERT_EQ(v, At(b, c - dx, c - dy)) << dx << "," << dy;
        }
      }
    }
  }
}

TEST(SmallBlur, BandsFollowHeightAndWorkers) {
  EXPECT_EQ(SmallBlur::BandCount(100, 8), 1);
  EXPECT_EQ(SmallBlur::BandCount(127, 8), 1);
  // The counts fit one band per 64 full rows, capped by the workers: 1000 / 64 = 15 is cut to 8,
  // 200 / 64 gives 3, and 127 is one row short of a second band.
  EXPECT_EQ(SmallBlur::BandCount(1000, 8), 8);
  EXPECT_EQ(SmallBlur::BandCount(1000, 1), 1);
  EXPECT_EQ(SmallBlur::BandCount(200, 8), 3);
}

TEST(SmallBlur, SameBytesWithOneAndEightWorkers) {
  // With 530 rows there are eight bands for eight workers. Sigma 0.4 takes the single pass and 1.5
  // the two line passes, so both routes are split.
  PixelBuffer p = Noise(45, 530, 2, true);
  for (float sigma : {0.4f, 1.5f}) {
    for (bool decal : {false, true}) {
      auto [one, eight] = WithOneAndEightWorkers([&] { return SmallBlur::Blur(p, sigma, decal); });
      EXPECT_EQ(one, eight);
    }
  }
}

TEST(SmallBlur, StaysPremultiplied) {
  PixelBuffer p = Noise(30, 30, 3, true);
  // The loop binds to a member of the returned temporary, which keeps the whole buffer alive until
  // the loop ends.
  for (uint32_t px : SmallBlur::Blur(p, 1.4f, true).Pixels) {
    uint32_t a = px >> 24;
    // In premultiplied pixels no colour channel may exceed alpha; rounding the channels upwards on
    // their own could break that.
    ASSERT_LE(px & 255u, a);
    ASSERT_LE((px >> 8) & 255u, a);
    ASSERT_LE((px >> 16) & 255u, a);
  }
}

}  // namespace
}  // namespace gr

/*
 * Checks how the working picture is prepared: reduction to the working size, smoothing of flat
 * areas, the texture map, four edge-preserving passes and the heavier smoothing of busy areas.
 * PreSmooth returns new planes and also sets or clears Flat on the Painting, so Flat is read only
 * after it. TextureMap and SimplifyPasses hand back a second result through a reference argument.
 * Where the amount of smoothing matters, variances or deviations are compared before and after;
 * where the result must be exact, it is rebuilt from Kit and the sigmas.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "IllustrationFixtures.h"
#include "core/effects/stylize/IllustrationModel.h"

namespace gr {
namespace {

using Illustration::Painting;

// Mean of the squares minus the square of the mean, over from ... to - 1. The range must not be
// empty, since its length is the divisor; the sums are kept in double because the two terms nearly
// cancel for small noise around 50.
double Variance(const std::vector<float>& plane, size_t from, size_t to) {
  double sum = 0, squares = 0;
  for (size_t i = from; i < to; ++i) sum += plane[i], squares += static_cast<double>(plane[i]) * plane[i];
  const double n = static_cast<double>(to - from);
  return squares / n - (sum / n) * (sum / n);
}

TEST(IllustrationWork, AUniformPictureAtItsOwnSizeIsFlatEverywhere) {
  Painting p = test::IllustrationOf(64, 48);
  const WcKit::Planes input = test::FlatPlanes(64, 48, 62, -4, 9);
  const WcKit::Planes lab = p.PreSmooth(input);
  ASSERT_TRUE(p.Flat.has_value());
  EXPECT_EQ(*p.Flat, std::vector<uint8_t>(64 * 48, 1));
  for (size_t c = 0; c < 3; ++c) {
    // Averaging equal values can still round, so the planes are compared with a small tolerance
    // rather than exactly.
    for (size_t i = 0; i < lab[c].size(); ++i) ASSERT_NEAR(lab[c][i], input[c][i], 1e-4);
  }
}

TEST(IllustrationWork, OnlyPicturesReducedAtMostSixTimesArePreSmoothed) {
  // 6000 -> 1400: 9 picture pixels are 2.1 working pixels.
  Painting reduced = test::IllustrationOf(6000, 100);
  ASSERT_EQ(reduced.WorkW, 1400);
  // 100 x 1400 / 6000 = 23.3 gives 23 rows; further down 100 x 1400 / 9000 = 15.6 gives 16, so the
  // short side is rounded to the nearest row.
  ASSERT_EQ(reduced.WorkH, 23);
  WcKit::Planes noisy = test::FlatPlanes(1400, 23, 50, 0, 0);
  noisy[0] = test::NoisePlane(1400, 23, 0.3f, 3);
  for (float& v : noisy[0]) v += 50;
  const WcKit::Planes smoothed = reduced.PreSmooth(noisy);
  ASSERT_TRUE(reduced.Flat.has_value());
  EXPECT_LT(Variance(smoothed[0], 0, smoothed[0].size()), Variance(noisy[0], 0, noisy[0].size()) / 4);
  // 9000 -> 1400: 1.4 working pixels, too few.
  Painting further = test::IllustrationOf(9000, 100);
  ASSERT_EQ(further.WorkW, 1400);
  ASSERT_EQ(further.WorkH, 16);
  // A stale map is planted on purpose: skipping the smoothing must also clear Flat, or a later
  // step could read a map of another picture.
  further.Flat = std::vector<uint8_t>(1400 * 16, 1);
  WcKit::Planes small = noisy;
  // The width stays 1400, so shortening the planes simply drops the last seven rows.
  for (auto& plane : small) plane.resize(1400 * 16);
  EXPECT_EQ(further.PreSmooth(small), small);
  EXPECT_FALSE(further.Flat.has_value());
}

TEST(IllustrationWork, PreSmoothingBlursFlatAreasAndKeepsStructure) {
  const int32_t w = 128, h = 48;
  Painting p = test::IllustrationOf(w, h);
  WcKit::Planes input = test::FlatPlanes(w, h, 0, 5, -5);
  input[0] = test::NoisePlane(w, h, 0.2f, 9);
  for (int32_t y = 0; y < h; ++y) {
    // The noise now lies around 30 on the left and 70 on the right, with a step of 40 between
    // columns 63 and 64.
    for (int32_t x = 0; x < w; ++x) input[0][static_cast<size_t>(y) * w + x] += x < w / 2 ? 30.0f : 70.0f;
  }
  const WcKit::Planes lab = p.PreSmooth(input);
  const std::vector<uint8_t>& flat = *p.Flat;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x : {w / 2 - 1, w / 2}) {
      const size_t i = static_cast<size_t>(y) * w + x;
      EXPECT_EQ(flat[i], 0);
      EXPECT_EQ(lab[0][i], input[0][i]);  // beside the step the input stays
    }
    // Column 5 is far from both the step and the right half, so only the weak noise is left there
    // and the pixel counts as flat.
    EXPECT_EQ(flat[static_cast<size_t>(y) * w + 5], 1);
  }
  double far = 0, before = 0;
  for (int32_t y = 0; y < h; ++y) {
    const size_t i = static_cast<size_t>(y) * w + 5;
    // Summed distance from the true value 30 along column 5, which must shrink to less than a
    // quarter.
    far += std::fabs(lab[0][i] - 30);
    before += std::fabs(input[0][i] - 30);
  }
  EXPECT_LT(far, before / 4);
}

// Blocks of 3 x 3 pixels, black or white at random: edges in every direction.
std::vector<float> Blocks(int32_t w, int32_t h) {
  std::vector<float> plane(static_cast<size_t>(w) * h);
  const std::vector<float> pick = test::NoisePlane(w, h, 1, 5);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // One random value decides a whole block: pixel (7, 4) reads pick at column 2, row 1, so
      // only the upper left ninth of pick is used.
      plane[static_cast<size_t>(y) * w + x] = pick[static_cast<size_t>(y / 3) * w + x / 3] > 0 ? 100.0f : 0.0f;
    }
  }
  return plane;
}

TEST(IllustrationWork, TheTextureMapMarksDenseEdgesInAllDirectionsOnly) {
  const int32_t w = 96, h = 96;
  const Painting p = test::IllustrationOf(w, h, test::PartOf(1000, 1000));
  ASSERT_DOUBLE_EQ(p.Scale, 1);
  // The map is never negative here, so -1 shows whether TextureMap writes the maximum.
  float tmax = -1;
  const std::vector<float> busy = p.TextureMap(Blocks(w, h), tmax);
  EXPECT_GT(busy[48 * w + 48], 0.5f);
  float largest = 0;
  for (float v : busy) largest = std::max(largest, v);
  EXPECT_EQ(tmax, largest);
  std::vector<float> step(static_cast<size_t>(w) * h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) step[static_cast<size_t>(y) * w + x] = x < w / 2 ? 30.0f : 70.0f;
  }
  const std::vector<float> edge = p.TextureMap(step, tmax);
  // One long edge is no texture, however strong it is. tmax still held the large value of the busy
  // picture, so it must be overwritten with 0.
  EXPECT_EQ(tmax, 0);
  EXPECT_EQ(edge, std::vector<float>(edge.size(), 0.0f));
}

TEST(IllustrationWork, TheEdgePreservingSigmasFollowSimplification) {
  struct Case {
    int32_t simplify;
    double range, spatial;
  };
  // The spatial sigma is 2.5 x Scale times a factor that is 1 at the middle setting: with Scale
  // 1.4 that makes about 1.43, 3.5 and 6.06.
  const Case cases[] = {{0, 3, 2.5 * 1.4 * std::sqrt(1.0 / 6)}, {50, 9, 2.5 * 1.4}, {100, 12, 2.5 * 1.4 * std::sqrt(3.0)}};
  for (const Case& c : cases) {
    const Painting p = test::IllustrationOf(40, 30, test::PartOf(4000, 3000, test::IllustrationSettings(c.simplify)));
    // Scale follows the 4000 x 3000 whole given in the settings, not the 40 x 30 pixels at hand.
    ASSERT_DOUBLE_EQ(p.Scale, 1.4);
    EXPECT_NEAR(p.RangeSigma(), c.range, 1e-12) << c.simplify;
    EXPECT_NEAR(p.SpatialSigma(), c.spatial, 1e-12) << c.simplify;
  }
}

TEST(IllustrationWork, FourPassesKeepTheSecondAsMidAndReportTheirProgress) {
  const int32_t w = 48, h = 40;
  std::vector<int32_t> reported;
  Painting p(WcKit(WorkTeam()), w, h, test::PartOf(1000, 1000), [&](int32_t percent) { reported.push_back(percent); });
  const WcKit::Planes lab = test::WavyLab(w, h);
  WcKit::Planes mid;
  const WcKit::Planes fine = p.SimplifyPasses(lab, mid);
  EXPECT_EQ(reported, (std::vector<int32_t>{7, 10, 13, 16}));
  const double range = p.RangeSigma(), spatial = p.SpatialSigma();
  // Planes are compared exactly, so the passes must use the same two sigmas and run on each
  // other's output: mid is two passes from lab, fine two more from mid.
  const WcKit::Planes two = p.Kit.Bilateral(p.Kit.Bilateral(lab, w, h, range, spatial), w, h, range, spatial);
  EXPECT_EQ(mid, two);
  EXPECT_EQ(fine, p.Kit.Bilateral(p.Kit.Bilateral(two, w, h, range, spatial), w, h, range, spatial));
}

TEST(IllustrationWork, OnlyBusyPicturesTakeTheHalfSizeSmoothing) {
  const int32_t w = 48, h = 40;
  const Painting p = test::IllustrationOf(w, h, test::PartOf(1000, 1000));
  WcKit::Planes fine = test::WavyLab(w, h);
  fine[0] = test::NoisePlane(w, h, 10, 4);
  for (float& v : fine[0]) v += 50;
  const std::vector<float> calm(static_cast<size_t>(w) * h, 0.0f);
  // The last argument is the maximum that TextureMap would report. It is passed apart from the
  // map, which lets the test pair a calm map with a high maximum below.
  EXPECT_EQ(p.SmoothBusy(fine, calm, 0), fine);
  EXPECT_EQ(p.SmoothBusy(fine, calm, 0.02f), fine);
  // With T = 0 everywhere the blend keeps fine even when the pass runs.
  EXPECT_EQ(p.SmoothBusy(fine, calm, 0.5f), fine);
  const std::vector<float> busy(static_cast<size_t>(w) * h, 1.0f);
  const WcKit::Planes heavy = p.SmoothBusy(fine, busy, 1);
  EXPECT_LT(Variance(heavy[0], 0, heavy[0].size()), Variance(fine[0], 0, fine[0].size()) / 4);
}

}  // namespace
}  // namespace gr

/*
 * Tests WcKit's noise fields and its resampling. Noise is drawn from a WcRandom stream created
 * from a text, and its counter shows how many layers were taken, so equal texts must give equal
 * fields. Resampling is checked first at the level of the taps, a first sample index plus weights
 * for each output sample, and then on whole planes. Runs with one and with eight workers must
 * agree bit for bit.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/image/WcKit.h"
#include "core/image/WcRandom.h"
#include "WcTestPlanes.h"

namespace gr {
namespace {

using testing_planes::RandomPlane;
using testing_planes::SameBits;
using testing_planes::WithWorkers;

// ---- Noise fields -----------------------------------------------------------

TEST(WcKitNoise, OneLayerHasZeroMeanAndUnitDeviation) {
  WcKit kit;
  WcRandom stream("grain|1");
  const std::vector<double> sigma{2.0};
  std::vector<float> field = kit.NoiseField(stream, 64, 48, sigma, sigma, {}, false);
  // One layer moves the stream on by one, however many pixels it has.
  EXPECT_EQ(stream.Counter, 1u);
  EXPECT_NEAR(kit.Mean(field), 0.0, 1e-5);
  EXPECT_NEAR(kit.StdDev(field), 1.0, 1e-5);
}

TEST(WcKitNoise, SameTextSameFieldForAnyWorkerCount) {
  const std::vector<double> sigma1{1.5, 9.0, 30.0}, sigma2{2.5, 12.0, 24.0}, weights{1.0, 0.5, 0.25};
  auto run = [&] {
    WcKit kit;
    WcRandom stream("paper|99");
    std::vector<float> fine = kit.NoiseField(stream, 317, 211, sigma1, sigma2, weights, false);
    // The coarse field goes on with the same stream, so it depends on the fine one having been
    // drawn first.
    std::vector<float> coarse = kit.NoiseField(stream, 317, 211, sigma1, sigma2, weights, true);
    fine.insert(fine.end(), coarse.begin(), coarse.end());
    // The counter travels with the pixels, so it is compared across worker counts too. Two fields
    // of three layers make 6.
    fine.push_back(static_cast<float>(stream.Counter));
    return fine;
  };
  std::vector<float> one = WithWorkers(1, run);
  EXPECT_TRUE(SameBits(one, WithWorkers(8, run)));
  EXPECT_EQ(one.back(), 6.0f);
}

TEST(WcKitNoise, CoarseLayersAreDrawnOnASmallerGrid) {
  // sigma 9 gives a grid reduced three times, (30 / 3 + 2) x (21 / 3 + 2).
  WcKit kit;
  const std::vector<double> sigma{9.0};
  // Two streams from the same text give the same numbers: a feeds NoiseField, and b repeats its
  // steps by hand.
  WcRandom a("coarse"), b("coarse");
  std::vector<float> field = kit.NoiseField(a, 30, 21, sigma, sigma, {}, true);
  // The grid is 12 x 9, and the blur shrinks with it, from sigma 9 to 3.
  std::vector<float> layer = kit.Blur(b.FloatNormals(12 * 9), 12, 9, 3.0, 3.0);
  layer = kit.Upsample(layer, 12, 9, 30, 21, 3);
  const float dev = kit.StdDev(layer) + 1e-8f;
  // 1.0f is the weight used when no weights are passed. Results are compared exactly, so these
  // operations must keep their order.
  for (float& v : layer) v = (1.0f * v) / dev;
  // The finished field is normalised once more, after the layer has been scaled. The small
  // constant keeps a flat field from dividing by zero.
  const float m = kit.Mean(layer), d = kit.StdDev(layer) + 1e-8f;
  for (size_t i = 0; i < layer.size(); ++i) ASSERT_EQ(field[i], (layer[i] - m) / d) << i;
}

// ---- Resampling -------------------------------------------------------------

TEST(WcKitResample, SameSizeReproducesThePlane) {
  std::vector<WcKit::Tap> taps = WcKit::ResampleTaps(10, 1.0, 0.0);
  ASSERT_EQ(taps.size(), 10u);
  for (int32_t i = 0; i < 10; ++i) {
    // Tap positions are not clamped: for i = 0 the first sample is -2, outside the plane.
    EXPECT_EQ(taps[i].First, i - 2);
    ASSERT_EQ(taps[i].Weights.size(), 6u);
    // The comparison yields 1 or 0, so the full weight must sit on sample i, the third of the six.
    for (size_t j = 0; j < 6; ++j) EXPECT_NEAR(taps[i].Weights[j], taps[i].First + static_cast<int32_t>(j) == i, 1e-15);
  }
  std::vector<float> plane = RandomPlane(13, 11, 12);
  std::vector<float> same = WcKit().Resize(plane, 13, 11, 13, 11);
  for (size_t i = 0; i < plane.size(); ++i) EXPECT_NEAR(same[i], plane[i], 1e-6);
}

TEST(WcKitResample, HalvingWidensTheKernelToTwelveSamples) {
  std::vector<WcKit::Tap> taps = WcKit::ResampleTaps(5, 2.0, 0.0);
  for (int32_t i = 0; i < 5; ++i) {
    // Output i is centred at 2i + 0.5, the middle of samples 2i - 5 to 2i + 6.
    EXPECT_EQ(taps[i].First, 2 * i - 5);
    EXPECT_EQ(taps[i].Weights.size(), 12u);
    EXPECT_NEAR(WcKit::Sum(taps[i].Weights), 1.0, 1e-15);
  }
  std::vector<float> constant(20 * 8, 0.5f);
  // The outermost taps reach past the plane, so this also shows that the edges keep a constant
  // picture constant.
  for (float v : WcKit().Resize(constant, 20, 8, 10, 4)) EXPECT_NEAR(v, 0.5f, 1e-6);
}

TEST(WcKitResample, UpsampleInterpolatesBetweenCentres) {
  // Two samples enlarged four times: centres at 1.5 and 5.5, edges clamped.
  std::vector<float> out = WcKit().Upsample(std::vector<float>{0, 8}, 2, 1, 8, 1, 4);
  // Output x reads position (x + 0.5) / 4 - 0.5: x = 2 gives 0.125 and so 1, x = 3 gives 0.375 and
  // so 3. Below 0 and above 1 the end samples hold.
  const float expected[] = {0, 0, 1, 3, 5, 7, 8, 8};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(out[x], expected[x]) << x;
}

TEST(WcKitResample, DoesNotDependOnTheWorkerCount) {
  std::vector<float> plane = RandomPlane(203, 151, 13);
  auto run = [&] {
    WcKit kit;
    // Width shrinks while height grows, so both directions of scaling run in one call.
    std::vector<float> all = kit.Resize(plane, 203, 151, 97, 260);
    for (float v : kit.Resample(plane, 203, 151, 120, 80, 1.3, 4.25, 0.7, -2.5)) all.push_back(v);
    // Three times 203 x 151 is 609 x 453, slightly more than the requested 600 x 450, so the
    // output ends before the enlarged grid does.
    for (float v : kit.Upsample(plane, 203, 151, 600, 450, 3)) all.push_back(v);
    return all;
  };
  EXPECT_TRUE(SameBits(WithWorkers(1, run), WithWorkers(8, run)));
}

}  // namespace
}  // namespace gr

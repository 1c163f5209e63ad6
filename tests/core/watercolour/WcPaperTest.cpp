/*
 * Checks the generated watercolour paper and the routines that splat marks, walk fibres and shade
 * relief. The sheet tests build paper through Sheet, changing only the seed or the plane switches,
 * and compare planes bit by bit or against their ranges. Splat, Fibres and Shading are called
 * directly on small hand-made inputs whose results follow from a formula or a threshold.
 */
#include "core/watercolour/WcPaper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/image/WcTestPlanes.h"

namespace gr {
namespace {

using testing_planes::SameBits;
using testing_planes::WithWorkers;

constexpr int kW = 150, kH = 90;
constexpr double kScale = 9.0;

WcPaper Sheet(bool absorbency, bool relief, int seed = 4) {
  return WcPaper::Generate(kW, kH, kScale, seed, absorbency, relief, WcKit());
}

TEST(WcPaper, SameKeyGivesTheSamePlanesForOneAndEightWorkers) {
  const WcPaper one = WithWorkers(1, [] { return Sheet(true, true); });
  const WcPaper eight = WithWorkers(8, [] { return Sheet(true, true); });
  ASSERT_TRUE(one.Absorbency && one.Relief && one.Colour);
  EXPECT_TRUE(SameBits(one.Height, eight.Height));
  EXPECT_TRUE(SameBits(*one.Absorbency, *eight.Absorbency));
  EXPECT_TRUE(SameBits(*one.Relief, *eight.Relief));
  for (int ch = 0; ch < 3; ++ch) EXPECT_TRUE(SameBits((*one.Colour)[ch], (*eight.Colour)[ch]));
  EXPECT_FALSE(SameBits(one.Height, Sheet(true, true, 5).Height));
}

// A switched-off plane must not shift the random numbers the others receive, or turning off one
// option would change the look of the rest. Colour has no switch of its own: it comes and goes
// with relief.
TEST(WcPaper, SwitchedOffPlanesLeaveTheOthersUnchanged) {
  const WcPaper all = Sheet(true, true);
  const WcPaper noAbsorbency = Sheet(false, true);
  EXPECT_FALSE(noAbsorbency.Absorbency);
  EXPECT_TRUE(SameBits(all.Height, noAbsorbency.Height));
  EXPECT_TRUE(SameBits(*all.Relief, *noAbsorbency.Relief));
  for (int ch = 0; ch < 3; ++ch) EXPECT_TRUE(SameBits((*all.Colour)[ch], (*noAbsorbency.Colour)[ch]));
  const WcPaper noRelief = Sheet(true, false);
  EXPECT_FALSE(noRelief.Relief);
  EXPECT_FALSE(noRelief.Colour);
  EXPECT_TRUE(SameBits(all.Height, noRelief.Height));
  EXPECT_TRUE(SameBits(*all.Absorbency, *noRelief.Absorbency));
}

TEST(WcPaper, HeightSpansZeroToOne) {
  const WcPaper paper = Sheet(false, false);
  ASSERT_EQ(paper.Height.size(), size_t(kW) * kH);
  EXPECT_EQ(*std::min_element(paper.Height.begin(), paper.Height.end()), 0.0f);
  EXPECT_EQ(*std::max_element(paper.Height.begin(), paper.Height.end()), 1.0f);
  const WcPaper colour = Sheet(true, true);
  for (float a : *colour.Absorbency) EXPECT_NEAR(a, 1.0f, 0.6f);
  for (float c : (*colour.Colour)[0]) EXPECT_NEAR(c, 0.952f, 0.1f);
}

TEST(WcPaper, SplatAddsGaussianMarksInsideTheirEllipse) {
  const int w = 40, h = 40;
  std::vector<double> plane(w * h, 0.0);
  const std::vector<double> x = {20}, y = {18}, along = {4}, across = {2}, angle = {0.5}, amp = {2};
  WcPaper::Splat(plane, w, h, x, y, along, across, std::span<const double>(angle), amp, WcKit());
  for (int py = 0; py < h; ++py)
    for (int px = 0; px < w; ++px) {
      const double dx = px - 20, dy = py - 18;
      const double u = dx * std::cos(0.5) + dy * std::sin(0.5), v = -dx * std::sin(0.5) + dy * std::cos(0.5);
      // Squared distance in units of the two radii. Marks are cut off at q = 9, three radii out,
      // where the value has fallen to 2 x exp(-4.5), about 0.022.
      const double q = u * u / 16 + v * v / 4;
      const double expected = q <= 9 ? 2 * std::exp(-q / 2) : 0.0;
      ASSERT_NEAR(plane[py * w + px], expected, 1e-9) << px << "," << py;
    }
  EXPECT_NEAR(plane[18 * w + 20], 2.0, 1e-12);
}

TEST(WcPaper, ShortOrFaintFibresDepositNothing) {
  const int w = 32, h = 32;
  // The total covers both planes while only amplitudeB varies, so a zero for 0.003 shows that a
  // faint B also keeps the A marks, at 0.01, from being drawn. The sign does not count: -0.01 is
  // walked.
  const auto walk = [&](double length, double amplitudeB) {
    std::vector<double> a(w * h, 0.0), b(w * h, 0.0);
    const std::vector<double> x = {10}, y = {16}, angle = {0}, bend = {0}, len = {length}, ampA = {0.01},
                              ampB = {amplitudeB};
    WcPaper::Fibres(a, b, w, h, x, y, angle, bend, len, ampA, ampB, 0.8, WcKit());
    double total = 0;
    for (size_t i = 0; i < a.size(); ++i) total += std::abs(a[i]) + std::abs(b[i]);
    return total;
  };
  EXPECT_EQ(walk(0.4, 0.01), 0.0);    // under 0.5: no step
  EXPECT_EQ(walk(10, 0.003), 0.0);    // too faint to walk
  EXPECT_GT(walk(1.0, 0.01), 0.0);    // two steps
  EXPECT_GT(walk(10, -0.01), 1e-3);
}

TEST(WcPaper, FlatReliefShadesToOneValue) {
  WcPaper paper;
  paper.W = 6;
  paper.H = 5;
  paper.Scale = 9;
  paper.Relief = std::vector<float>(30, 0.3f);
  const auto shade = paper.Shading(90, 30, 0.78, 1.0, 0.95, 1.03, WcKit());
  // Flat relief has no slope, so its level of 0.3 plays no part. The plain shade 1 lies above 0.95
  // and is bent towards the ceiling 1.03: 0.05 / 0.08 = 0.625, tanh gives 0.5546, and 0.08 x
  // 0.5546 + 0.95 = 0.99437.
  const double expected = std::tanh((1 - 0.95) / (1.03 - 0.95)) * (1.03 - 0.95) + 0.95;
  for (float v : shade) EXPECT_NEAR(v, expected, 1e-6);
  EXPECT_NEAR(expected, 0.99437, 1e-5);
}

TEST(WcPaper, RejectsAnEmptySheet) {
  EXPECT_THROW(WcPaper::Generate(0, 5, 9, 0, true, true, WcKit()), ArgumentError);
  // A zero scale is refused just like a zero width, even on a sheet of valid size.
  EXPECT_THROW(WcPaper::Generate(5, 5, 0, 0, true, true, WcKit()), ArgumentError);
}

}  // namespace
}  // namespace gr

namespace gr {
namespace {

// The 1e-12 in the divisor avoids 0 / 0 when the lowest and highest cell are the same.
TEST(WcPaper, ASinglePixelSheetHasHeightZero) {
  // One cell is a constant height field: (H - min) / (0 + 1e-12) = 0.
  const WcPaper paper = WcPaper::Generate(1, 1, 9, 0, true, true, WcKit());
  EXPECT_EQ(paper.Height, std::vector<float>{0.0f});
}

}  // namespace
}  // namespace gr

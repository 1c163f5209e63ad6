// Contour strokes and dark accents over a painting: the settings table,
// thinning, hysteresis, chain tracing, stroke rejection and the accents'
// one-sidedness, with one and eight workers.
#include "core/watercolour/WcContours.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/image/WcTestPlanes.h"

namespace gr {
namespace {

using testing_planes::SameBits;
using testing_planes::WithWorkers;

WcKit::Planes Flat(int32_t w, int32_t h, float v) { return WcKit::Planes(3, std::vector<float>(w * h, v)); }

// A light picture with a dark disc and a thin dark line.
WcKit::Planes Scene(int32_t w, int32_t h) {
  // Rows are stored one after another, cell (x, y) at y * w + x. At 120 x 80 the disc is centred
  // on (48, 40) with radius 24, and the line takes columns 89 to 91 and rows 6 to 74, so the two
  // do not touch.
  WcKit::Planes p = Flat(w, h, 0.85f);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const double dx = x - w * 0.4, dy = y - h * 0.5;
      float v = 0.85f;
      if (dx * dx + dy * dy < (h * 0.3) * (h * 0.3)) v = 0.2f;
      if (std::abs(x - w * 3 / 4) <= 1 && y > 5 && y < h - 5) v = 0.05f;
      for (int32_t c = 0; c < 3; ++c) p[c][y * w + x] = c == 0 ? v : v * 0.9f;
    }
  return p;
}

TEST(WcContours, SettingsTable) {
  WcKit::Planes source = Flat(8, 8, 0.5f), painted = Flat(8, 8, 0.5f);
  auto make = [&](double strength) { return WcContours(source, painted, 8, 8, 9.0, strength, 0, WcKit{}); };
  struct Case {
    double Strength, FineWeight, High, MinDash;
  };
  // High follows 30 - 22 x strength down to 19 at strength 0.5 and stays there. MinDash fits 0.15
  // + 0.55 x FineWeight, for example 0.15 + 0.55 x 0.5 = 0.425. The last row shows that a strength
  // above 1 acts like 1.
  for (const Case& c : {Case{0, 0, 30, 0.15}, Case{0.3, 0, 30 - 22 * 0.3, 0.15}, Case{0.5, 0, 19, 0.15},
                        Case{0.65, 0.5, 19, 0.425}, Case{1.0, 1, 19, 0.7}, Case{1.5, 1, 19, 0.7}}) {
    const WcContours k = make(c.Strength);
    EXPECT_NEAR(k.FineWeight, c.FineWeight, 1e-12) << c.Strength;
    EXPECT_NEAR(k.High, c.High, 1e-12) << c.Strength;
    EXPECT_NEAR(k.Low, 0.45 * c.High, 1e-12) << c.Strength;
    EXPECT_NEAR(k.MinDash, c.MinDash, 1e-12) << c.Strength;
  }
  // Darkness: flat from 0.5 to 0.8, then up to 2.6 times at 1.
  EXPECT_DOUBLE_EQ(make(0.5).Darkness, make(0.8).Darkness);
  EXPECT_NEAR(make(1.0).Darkness / make(0.8).Darkness, 2.6, 1e-12);
  // 1.8 lies halfway between 1 and 2.6, so the rise from 0.8 to 1 is checked as a straight line.
  EXPECT_NEAR(make(0.9).Darkness / make(0.8).Darkness, 1.8, 1e-12);
  EXPECT_LT(make(0.2).Darkness, make(0.5).Darkness);
  EXPECT_NEAR(make(0.5).LineWidth, 0.35 * 9, 1e-12);
  EXPECT_NEAR(make(0.5).MaxDensity, 5 / (9 * 2.5066282746310002), 1e-15);
  // The sizes fit 2 x round(v) + 1 with a minimum of 3 and ties going to the even number: 1.5 and
  // 2.5 both round to 2 and give 5, while 2.6 gives 7.
  for (auto [v, n] : {std::pair{0.0, 3}, {1.4, 3}, {1.5, 5}, {2.5, 5}, {2.6, 7}, {4.0, 9}})
    EXPECT_EQ(WcContours::WindowSize(v), n) << v;
  const WcContours k = make(0.5);
  for (int32_t a = 0; a < 50; ++a) {
    // The range is half open: 0 may occur, a full turn may not.
    const double phase = k.Phase(a, 1 + a % 4);
    EXPECT_GE(phase, 0.0);
    EXPECT_LT(phase, 2 * std::numbers::pi);
  }
}

TEST(WcContours, BorderCellsAreNeverMaxima) {
  const int32_t w = 12, h = 9;
  WcKit::Planes source = Flat(w, h, 0.5f), painted = Flat(w, h, 0.5f);
  WcContours k(source, painted, w, h, 2.0, 0.5, 0, WcKit{});
  std::vector<float> strength(w * h, 1.0f);
  // The border is made twice as strong as the one inner peak, so a border cell would be marked if
  // strength alone decided.
  for (int32_t x = 0; x < w; ++x) strength[x] = strength[(h - 1) * w + x] = 100.0f;
  for (int32_t y = 0; y < h; ++y) strength[y * w] = strength[y * w + w - 1] = 100.0f;
  strength[4 * w + 5] = 50.0f;
  // A step of (1, 0) in each cell makes the comparison run along the row, where the peak of 50 has
  // a 1 on either side.
  const std::vector<int8_t> stepX(w * h, 1), stepY(w * h, 0);
  const std::vector<uint8_t> maxima = k.Thin(strength, stepX, stepY, 2.0);
  for (int32_t i = 0; i < w * h; ++i) EXPECT_EQ(maxima[i], i == 4 * w + 5 ? 1 : 0) << i;
}

TEST(WcContours, HysteresisGrowsFromStrongMaximaOnly) {
  const int32_t w = 10, h = 5;
  WcKit::Planes source = Flat(w, h, 0.5f), painted = Flat(w, h, 0.5f);
  WcContours k(source, painted, w, h, 2.0, 0.5, 0, WcKit{});
  std::vector<float> strength(w * h, 0.0f);
  std::vector<uint8_t> maxima(w * h, 0);
  // A strong cell with a weak chain, a separate weak chain, and an excluded cell.
  for (int32_t x : {1, 2, 3}) maxima[2 * w + x] = 1, strength[2 * w + x] = 5;
  // 20 passes the high threshold of 10 and starts the growth. The cells of 5 lie between the low
  // threshold 4 and the high one, so they count only when connected to such a start; the pair at
  // columns 6 and 7 is not.
  strength[2 * w + 1] = 20;
  for (int32_t x : {6, 7}) maxima[2 * w + x] = 1, strength[2 * w + x] = 5;
  maxima[3 * w + 4] = 1, strength[3 * w + 4] = 5;
  std::vector<float> exclusion(w * h, 0.0f);
  // Cell (4, 3) touches (3, 2) diagonally and is strong enough to join, so the exclusion is what
  // keeps it out.
  exclusion[3 * w + 4] = 1.0f;
  k.Hysteresis(strength, maxima, 10, 4, exclusion);
  for (int32_t i = 0; i < w * h; ++i)
    EXPECT_EQ(k.Edges[i], i == 2 * w + 1 || i == 2 * w + 2 || i == 2 * w + 3 ? 1 : 0) << i;
  k.Hysteresis(strength, maxima, 10, 4, {});
  EXPECT_EQ(k.Edges[3 * w + 4], 1);  // without the exclusion the diagonal neighbour joins
}

TEST(WcContours, ChainsLineEndsFirstThenClosedLoopsAndNoTwoCellChains) {
  const int32_t w = 20, h = 12;
  WcKit::Planes source = Flat(w, h, 0.5f), painted = Flat(w, h, 0.5f);
  WcContours k(source, painted, w, h, 2.0, 0.5, 0, WcKit{});
  // The edge map is filled by hand, which tests the tracing without thinning or hysteresis before
  // it.
  k.Edges.assign(w * h, 0);
  // A closed square ring, a straight line of five cells and a pair.
  for (int32_t x = 2; x <= 6; ++x) k.Edges[2 * w + x] = k.Edges[6 * w + x] = 1;
  for (int32_t y = 2; y <= 6; ++y) k.Edges[y * w + 2] = k.Edges[y * w + 6] = 1;
  for (int32_t x = 10; x < 15; ++x) k.Edges[8 * w + x] = 1;
  // Two cells are too short for a chain. The pair is dropped without using up an index, so the
  // others are numbered 0 and 1 and Strokes is 2.
  k.Edges[1 * w + 17] = k.Edges[1 * w + 18] = 1;
  std::vector<std::vector<int32_t>> chains;
  std::vector<int32_t> indices;
  k.TraceChains([&](const std::vector<int32_t>& chain, int32_t index) {
    chains.push_back(chain);
    indices.push_back(index);
  });
  ASSERT_EQ(chains.size(), 2u);
  EXPECT_EQ(indices, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(k.Strokes, 2);
  // The line, found first from its end, in order.
  EXPECT_EQ(chains[0], (std::vector<int32_t>{8 * w + 10, 8 * w + 11, 8 * w + 12, 8 * w + 13, 8 * w + 14}));
  // The ring: all 16 cells once, consecutive cells neighbours.
  ASSERT_EQ(chains[1].size(), 16u);
  // Sorting a copy brings duplicates together for std::unique and leaves the chain's own order
  // intact for the neighbour check that follows.
  std::vector<int32_t> sorted = chains[1];
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
  for (size_t j = 1; j < chains[1].size(); ++j) {
    const int32_t a = chains[1][j - 1], b = chains[1][j];
    EXPECT_LE(std::abs(a % w - b % w), 1);
    EXPECT_LE(std::abs(a / w - b / w), 1);
  }
}

TEST(WcContours, ShortStrokesAreRejectedAndLongOnesDrawn) {
  const int32_t w = 60, h = 20;
  WcKit::Planes source = Flat(w, h, 0.5f), painted = Flat(w, h, 0.5f);
  WcContours k(source, painted, w, h, 2.0, 0.5, 0, WcKit{});
  // DrawStroke is called directly here, so the plane it draws into has to be sized and cleared
  // first.
  k.Lines.assign(w * h, 0.0f);
  const std::vector<float> strength(w * h, 30.0f);
  std::vector<int32_t> shortChain, longChain;
  for (int32_t x = 5; x < 10; ++x) shortChain.push_back(10 * w + x);  // 4 cells long, below MinLength 8
  EXPECT_FALSE(k.DrawStroke(shortChain, 0, strength, false));
  EXPECT_TRUE(std::all_of(k.Lines.begin(), k.Lines.end(), [](float v) { return v == 0; }));
  // Forty cells in a row, 39 steps long, which is well above the minimum length.
  for (int32_t x = 10; x < 50; ++x) longChain.push_back(10 * w + x);
  EXPECT_TRUE(k.DrawStroke(longChain, 1, strength, false));
  EXPECT_GT(*std::max_element(k.Lines.begin(), k.Lines.end()), 0.3f);
  EXPECT_EQ(k.Lines[2 * w + 30], 0.0f);  // far from the line
}

TEST(WcContours, DrawingDarkensEdgesTheSameWithOneAndEightWorkers) {
  const int32_t w = 120, h = 80;
  const WcKit::Planes source = Scene(w, h);
  auto run = [&](double strength) {
    // Created inside the lambda so that each run starts from the same even painting. WcContours
    // draws into this object, which is why it is returned afterwards.
    WcKit::Planes painted = Flat(w, h, 0.8f);
    WcContours k(source, painted, w, h, 4.0, strength, 7, WcKit{});
    k.DrawContours();
    k.DrawAccents();
    return std::pair{painted, k.Strokes};
  };
  for (double strength : {0.5, 0.9}) {
    const auto one = WithWorkers(1, [&] { return run(strength); });
    const auto eight = WithWorkers(8, [&] { return run(strength); });
    // Compared bit for bit, without a tolerance: sharing the work among threads must not alter the
    // order of sums.
    for (int32_t c = 0; c < 3; ++c) EXPECT_TRUE(SameBits(one.first[c], eight.first[c])) << strength;
    EXPECT_EQ(one.second, eight.second);
    EXPECT_GT(one.second, 0) << strength;
    // Only darkened, and the outer rows untouched by strokes far from any edge.
    for (int32_t c = 0; c < 3; ++c)
      for (float v : one.first[c]) ASSERT_LE(v, 0.8f);
    EXPECT_EQ(one.first[0][0], 0.8f);
  }
}

TEST(WcContours, AccentsLeaveCellsAsDarkAsTheSourceAlone) {
  const int32_t w = 80, h = 60;
  const WcKit::Planes source = Scene(w, h);
  // A painting darker than the source everywhere: nothing changes.
  WcKit::Planes darker = source;
  for (auto& plane : darker)
    for (float& v : plane) v *= 0.9f;
  // A copy is painted on, so darker remains as the reference for the comparison.
  WcKit::Planes painted = darker;
  WcContours dark(source, painted, w, h, 4.0, 0.5, 3, WcKit{});
  dark.DrawAccents();
  for (int32_t c = 0; c < 3; ++c) EXPECT_TRUE(SameBits(painted[c], darker[c]));
  // A light painting gets the thin dark line back.
  WcKit::Planes light = Flat(w, h, 0.85f);
  WcContours accents(source, light, w, h, 4.0, 0.5, 3, WcKit{});
  accents.DrawAccents();
  // Row 30, column 60 is the middle of the thin line, 0.05 in the source. The painting starts at
  // 0.85 there, so a value below 0.7 must come from the accent.
  EXPECT_LT(light[0][30 * w + w * 3 / 4], 0.7f);
}

}  // namespace
}  // namespace gr

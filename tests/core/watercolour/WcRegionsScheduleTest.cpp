/*
 * Checks how regions are given painting passes, and the numeric steps around that: fuzzy
 * comparison, planar fit, Sobel and edge mask. Small band layouts go through Plan, which turns
 * lightness into region means, runs Schedule and returns the passes together with the painted
 * flags that Schedule rewrites. Neighbours whose means are far apart have a strong border and must
 * not share a pass, while weak neighbours are grouped and do share one. A random patchwork then
 * tests the same rule pixel by pixel against Schedule itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "WcFixtures.h"
#include "core/image/DelphiRandom.h"
#include "core/watercolour/WcRegions.h"

namespace gr {
namespace {

using testing_wc::ExactKit;

// Regions side by side as vertical bands of the given widths, 8 rows high.
struct Layout {
  int32_t W = 0, H = 8;
  std::vector<int32_t> Labels;
  std::vector<int32_t> Sizes;
};

// Widths {6, 4} give W = 10, rows of 0000001111 and sizes 48 and 32.
Layout BandsOf(const std::vector<int32_t>& widths) {
  Layout l;
  for (int32_t w : widths) l.W += w;
  for (int32_t y = 0; y < l.H; ++y)
    for (size_t b = 0; b < widths.size(); ++b)
      for (int32_t x = 0; x < widths[b]; ++x) l.Labels.push_back(static_cast<int32_t>(b));
  for (int32_t w : widths) l.Sizes.push_back(w * l.H);
  return l;
}

// a* and b* stay zero, so the colour distance of two regions is just the difference of their
// lightness.
std::vector<std::array<double, 3>> Lightness(const std::vector<double>& l) {
  std::vector<std::array<double, 3>> means;
  for (double v : l) means.push_back({v, 0, 0});
  return means;
}

struct Scheduled {
  std::vector<int32_t> Pass;
  std::vector<uint8_t> Painted;
};

// Takes painted by value, because Schedule writes to the vector it is given; the changed copy goes
// back to the test with the passes. Null edges stand for a mask without edges, and flat becomes
// the mean flatness of each region.
Scheduled Plan(const Layout& l, const std::vector<double>& lightness, std::vector<uint8_t> painted,
              const std::vector<uint8_t>* edges = nullptr, double flat = 0) {
  const WcRegions r(ExactKit(), 1, l.W, l.H);
  const std::vector<uint8_t> none(l.Labels.size(), 0);
  const std::vector<double> meanFlat(l.Sizes.size(), flat);
  const int32_t count = static_cast<int32_t>(l.Sizes.size());
  auto pass = r.Schedule(l.Labels, count, edges ? *edges : none, Lightness(lightness), l.Sizes, painted, meanFlat);
  return {pass, painted};
}

TEST(WcRegionsSchedule, WithoutEdgesOnlyMeansFurtherThanFortyApartAreStrong) {
  struct Case {
    double Gap;
    bool Strong;
  };
  // The bar is exclusive: a gap of exactly 40 still shares a pass, 40.0001 does not.
  for (const Case c : {Case{39, false}, Case{40, false}, Case{40.0001, true}, Case{80, true}}) {
    const Scheduled s = Plan(BandsOf({6, 4}), {10, 10 + c.Gap}, {1, 1});
    if (c.Strong) {
      EXPECT_NE(s.Pass[0], s.Pass[1]) << c.Gap;
    } else {
      EXPECT_EQ(s.Pass[0], s.Pass[1]) << c.Gap;
    }
    EXPECT_EQ(std::min(s.Pass[0], s.Pass[1]), 0) << c.Gap;
  }
}

TEST(WcRegionsSchedule, EdgesMakeSmallerDifferencesStrong) {
  const Layout l = BandsOf({6, 4});
  std::vector<uint8_t> edges(l.Labels.size(), 0);
  for (int32_t y = 0; y < l.H; ++y) edges[y * l.W + 5] = 1;  // along the border
  struct Case {
    double Gap, Flat;
    bool Edged, Strong;
  };
  // With an edge the bar lies between 5 and 7 at flatness 0 and between 19 and 21 at flatness 1.
  // Without one a gap of 7 is weak, since the bar is 40 there.
  for (const Case c : {Case{7, 0, true, true}, Case{5, 0, true, false}, Case{7, 0, false, false},
                       Case{19, 1, true, false}, Case{21, 1, true, true}}) {
    const Scheduled s = Plan(l, {30, 30 + c.Gap}, {1, 1}, c.Edged ? &edges : nullptr, c.Flat);
    EXPECT_EQ(s.Pass[0] != s.Pass[1], c.Strong) << c.Gap << " " << c.Flat << " " << c.Edged;
  }
}

TEST(WcRegionsSchedule, WeakNeighboursShareAPassAndStrongOnesNever) {
  // 0 and 1 alike, 2 far from both, 3 like 2: groups {0, 1} and {2, 3}.
  const Scheduled s = Plan(BandsOf({5, 5, 5, 5}), {10, 20, 70, 75}, {1, 1, 1, 1});
  EXPECT_EQ(s.Pass[0], s.Pass[1]);
  EXPECT_EQ(s.Pass[2], s.Pass[3]);
  EXPECT_NE(s.Pass[1], s.Pass[2]);
  // A weak pair is not joined when the other group has a strong border to
  // the keeper's: A | B over C, with A and C far apart and B between them.
  Layout l;
  l.W = 8;
  l.H = 8;
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) l.Labels.push_back(y >= 4 ? 2 : (x < 4 ? 0 : 1));
  l.Sizes = {16, 16, 32};
  // The gaps are 30 for A and B, 30 for B and C, and 60 for A and C. Once A and B share a group, C
  // cannot follow B into it, because it touches A across a strong border.
  const Scheduled blocked = Plan(l, {0, 30, 60}, {1, 1, 1});
  EXPECT_EQ(blocked.Pass[0], blocked.Pass[1]);
  EXPECT_NE(blocked.Pass[2], blocked.Pass[0]);
}

TEST(WcRegionsSchedule, UnpaintedRegionsGetZeroAndBlockNobody) {
  // The large middle region is unpainted: it takes no pass, so both sides,
  // strongly bordered against it, still take pass 0.
  const Scheduled s = Plan(BandsOf({3, 20, 3}), {0, 50, 100}, {1, 0, 1});
  EXPECT_EQ(s.Pass, (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(s.Painted, (std::vector<uint8_t>{1, 0, 1}));
  // A painted region paints its whole group.
  const Scheduled group = Plan(BandsOf({4, 4, 4}), {0, 10, 90}, {0, 1, 0});
  // Bands 0 and 1 are 10 apart and form a group, so the flag of 1 turns on 0. Band 2 is 80 away
  // and stays off.
  EXPECT_EQ(group.Painted, (std::vector<uint8_t>{1, 1, 0}));
  EXPECT_EQ(group.Pass, (std::vector<int32_t>{0, 0, 0}));
}

TEST(WcRegionsSchedule, StronglyBorderedPaintedRegionsNeverSharePasses) {
  // A random patchwork of regions with random colours.
  const int32_t w = 60, h = 48, seeds = 40;
  DelphiRandom random(21);
  std::vector<std::pair<int32_t, int32_t>> centre(seeds);
  // A braced list is evaluated from left to right, so x is drawn before y whatever the compiler.
  for (auto& c : centre) c = {random.Next(w), random.Next(h)};
  std::vector<int32_t> labels(w * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      int32_t best = 0, bestD = 1 << 30;
      for (int32_t s = 0; s < seeds; ++s) {
        const int32_t d = (x - centre[s].first) * (x - centre[s].first) + (y - centre[s].second) * (y - centre[s].second);
        if (d < bestD) bestD = d, best = s;
      }
      labels[y * w + x] = best;
    }
  int32_t count = 0;
  // A seed may win no pixel, as when two centres coincide. Compact closes such gaps, so count can
  // size the arrays below.
  labels = WcRegions::Compact(labels, count);
  std::vector<std::array<double, 3>> means(count);
  std::vector<uint8_t> painted(count);
  std::vector<int32_t> sizes(count, 0);
  for (int32_t r = 0; r < count; ++r) {
    means[r] = {random.NextDouble() * 100, random.NextDouble() * 60 - 30, random.NextDouble() * 60 - 30};
    painted[r] = random.Next(5) != 0;
  }
  for (int32_t v : labels) ++sizes[v];
  // Copied before the call, since Schedule may turn flags on.
  const std::vector<uint8_t> original = painted;
  const WcRegions r(ExactKit(), 1, w, h);
  const std::vector<uint8_t> edges(w * h, 0);
  const std::vector<double> flat(count, 0.5);
  const auto pass = r.Schedule(labels, count, edges, means, sizes, painted, flat);
  int32_t checked = 0;
  for (int32_t i = 0; i < w * h; ++i)
    for (int32_t j : {i + 1, i + w}) {
      // Drops the step from the end of a row to the start of the next, such as 59 to 60, and those
      // below the last row.
      if ((j == i + 1 && (i + 1) % w == 0) || j >= w * h) continue;
      const int32_t a = labels[i], b = labels[j];
      if (a == b) continue;
      double d2 = 0;
      for (int32_t k = 0; k < 3; ++k) d2 += (means[a][k] - means[b][k]) * (means[a][k] - means[b][k]);
      if (std::sqrt(d2) > 40 && painted[a] && painted[b]) {
        ASSERT_NE(pass[a], pass[b]) << a << " " << b;
        ++checked;
      }
    }
  // Guards against a patchwork without strong borders, where the loop would have tested nothing.
  EXPECT_GT(checked, 10);
  for (int32_t r2 = 0; r2 < count; ++r2) {
    if (original[r2]) {
      EXPECT_TRUE(painted[r2]);
    }
    if (!painted[r2]) {
      EXPECT_EQ(pass[r2], 0);
    }
  }
}

TEST(WcRegionsSchedule, FuzzyCompare) {
  struct Case {
    double A, B;
    int Order;
  };
  // At 1e6 a difference of 1e-7 counts as equal and 1e-5 does not, so the tolerance grows with the
  // values. Next to 0, 1e-13 is equal and 2e-12 is not.
  for (const Case c : {Case{1, 1 + 1e-13, 0}, Case{1 + 1e-13, 1, 0}, Case{1, 1 + 1e-11, -1}, Case{2, 1, 1},
                       Case{0, 1e-13, 0}, Case{0, 2e-12, -1}, Case{1e6, 1e6 + 1e-7, 0}, Case{1e6, 1e6 + 1e-5, -1},
                       Case{-3, -3, 0}}) {
    EXPECT_EQ(WcRegions::FuzzyCompare(c.A, c.B), c.Order) << c.A << " " << c.B;
  }
}

TEST(WcRegionsSchedule, PlanarFitFollowsAPlaneAndStaysFiniteWithoutWeights) {
  const int32_t w = 12, h = 6;
  const WcRegions r(ExactKit(), 1, w, h);
  std::vector<int32_t> labels(w * h);
  std::vector<float> values(w * h);
  std::vector<double> weights(w * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t i = y * w + x;
      labels[i] = x < 6 ? 0 : 1;
      // The plane runs from 0.5 to 0.65 around a mean of 0.575. Its corners are 0.075 away, just
      // inside two standard deviations (0.0764), so the limit tested further down leaves them
      // alone.
      values[i] = x < 6 ? 0.5f + 0.01f * x + 0.02f * y : 3.0f;
      weights[i] = x < 6 ? 1.0 : 0.0;
    }
  const auto fit = r.PlanarFit(values, labels, 2, weights);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const double v = fit[y * w + x];
      ASSERT_TRUE(std::isfinite(v));
      if (x < 6) {
        EXPECT_NEAR(v, values[y * w + x], 2e-3) << x << "," << y;
      } else {
        EXPECT_EQ(v, 0.0) << x << "," << y;  // the weighted mean of nothing
      }
    }
  // An outlier is limited to two standard deviations around the mean.
  std::vector<float> spiky(w * h, 1.0f);
  // One 100 among 71 ones gives a mean of 2.375 and a deviation of about 11.59, so the fit may not
  // exceed about 25.55.
  spiky[0] = 100;
  const std::vector<int32_t> one(w * h, 0);
  const std::vector<double> even(w * h, 1.0);
  const auto limited = r.PlanarFit(spiky, one, 1, even);
  double mean = 0, sq = 0;
  for (float v : spiky) mean += v;
  mean /= w * h;
  for (float v : spiky) sq += (v - mean) * (v - mean);
  const double sd = std::sqrt(sq / (w * h));
  for (double v : limited) {
    EXPECT_LE(v, mean + 2 * sd + 1e-9);
    EXPECT_GE(v, mean - 2 * sd - 1e-9);
  }
}

TEST(WcRegionsSchedule, SobelOnATinyPlane) {
  const WcRegions r(ExactKit(), 1, 3, 3);
  const std::vector<float> p = {1, 2, 4, 0, 3, 9, 5, 5, 5};
  const auto dx = r.Sobel(p, false);
  const auto dy = r.Sobel(p, true);
  // Differences with clamped neighbours, then 2 t plus the two across.
  const float tx[9] = {1, 3, 2, 3, 9, 6, 0, 0, 0};
  const float ty[9] = {-1, 1, 5, 4, 3, 1, 5, 2, -4};
  auto at = [](const float* t, int x, int y) { return t[std::clamp(y, 0, 2) * 3 + std::clamp(x, 0, 2)]; };
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      // In the top left corner dx is 2 * 1 + (1 + 3) = 6 and dy is 2 * -1 + (-1 + 1) = -2.
      EXPECT_EQ(dx[y * 3 + x], 2 * at(tx, x, y) + (at(tx, x, y - 1) + at(tx, x, y + 1))) << x << "," << y;
      EXPECT_EQ(dy[y * 3 + x], 2 * at(ty, x, y) + (at(ty, x - 1, y) + at(ty, x + 1, y))) << x << "," << y;
    }
}

TEST(WcRegionsSchedule, EdgeMaskFindsAStepAndImportanceLowersTheBar) {
  const int32_t w = 40, h = 20;
  WcKit::Planes t(3, std::vector<float>(w * h, 0.0f));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) t[0][y * w + x] = x < 20 ? 30.0f : 70.0f;
  const WcRegions r(ExactKit(), 1, w, h);
  const std::vector<float> calm(w * h, 0.0f), important(w * h, 1.0f);
  const auto plain = r.EdgeMask(t, calm);
  const auto keen = r.EdgeMask(t, important);
  int32_t plainCount = 0, keenCount = 0;
  for (int32_t i = 0; i < w * h; ++i) {
    const int32_t x = i % w;
    // The step lies between columns 19 and 20, so edges may reach five columns to either side.
    if (x < 15 || x > 24) {
      EXPECT_FALSE(plain[i] || keen[i]) << x;
    }
    plainCount += plain[i];
    keenCount += keen[i];
    if (plain[i]) {
      EXPECT_TRUE(keen[i]);
    }
  }
  EXPECT_GT(plainCount, 0);
  EXPECT_GT(keenCount, plainCount);
  const WcKit::Planes flat(3, std::vector<float>(w * h, 50.0f));
  const auto none = r.EdgeMask(flat, important);
  EXPECT_TRUE(std::none_of(none.begin(), none.end(), [](uint8_t e) { return e != 0; }));
}

}  // namespace
}  // namespace gr

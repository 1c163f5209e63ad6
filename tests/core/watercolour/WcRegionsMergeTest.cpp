#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "WcFixtures.h"
#include "core/image/DelphiRandom.h"
#include "core/image/StableMath.h"
#include "core/watercolour/WcRegions.h"

namespace gr {
namespace {

using testing_wc::ExactKit;

// Vertical bands of ten columns: band b has label bandLabel[b] and L* bandL[b].
struct Bands {
  int32_t W, H;
  std::vector<int32_t> Labels;
  WcKit::Planes S;
};

Bands MakeBands(const std::vector<int32_t>& bandLabel, const std::vector<float>& bandL, int32_t h = 10,
                const std::vector<float>& bandA = {}) {
  Bands b{static_cast<int32_t>(bandLabel.size()) * 10, h, {}, WcKit::Planes(3)};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < b.W; ++x) {
      b.Labels.push_back(bandLabel[x / 10]);
      b.S[0].push_back(bandL[x / 10]);
      b.S[1].push_back(bandA.empty() ? 0.0f : bandA[x / 10]);
      b.S[2].push_back(0.0f);
    }
  return b;
}

std::vector<float> Per(const Bands& b, const std::vector<float>& bandValue) {
  std::vector<float> out;
  for (int32_t y = 0; y < b.H; ++y)
    for (int32_t x = 0; x < b.W; ++x) out.push_back(bandValue[x / 10]);
  return out;
}

int32_t CountOf(const std::vector<int32_t>& labels) { return *std::max_element(labels.begin(), labels.end()) + 1; }

TEST(WcRegionsMerge, PhaseOneStopsAtTheFirstFailingPair) {
  // Steps of 1 and 2: the first pair is the cheaper one. When it fails its
  // tolerance, the second pair is not tried although it would pass.
  const Bands b = MakeBands({0, 1, 2}, {50, 51, 53});
  const WcRegions r(ExactKit(), 1, b.W, b.H);
  const std::vector<float> none(b.Labels.size(), 0.0f);
  struct Case {
    float FirstTolerance;
    int32_t Count;
  };
  for (const Case c : {Case{0.05f, 3}, Case{100, 1}}) {
    const auto m = Per(b, {c.FirstTolerance, 100, 100});
    const auto labels = r.Merge(b.Labels, 3, b.S, m, none, 0, 20, 0, none);
    EXPECT_EQ(CountOf(labels), c.Count) << c.FirstTolerance;
    if (c.Count == 3) {
      EXPECT_EQ(labels, b.Labels);
    }
  }
}

TEST(WcRegionsMerge, PhaseTwoSweepsUpSmallAndThinPieces) {
  // Two very different bands that phase 1 never joins (tolerance 0).
  const Bands b = MakeBands({0, 1}, {20, 90});
  const WcRegions r(ExactKit(), 1, b.W, b.H);
  const std::vector<float> zero(b.Labels.size(), 0.0f);
  struct Case {
    const char* Name;
    bool Small, Thin;
    double J, C;
    float Flat;
    int32_t Count;
  };
  const Case cases[] = {
      {"large and wide pieces stay", false, false, 0, 0, 0, 2},
      {"J 0 merges a small piece whatever its colour", true, false, 0, 1, 0, 1},
      {"negative J too", true, false, -5, 1, 0, 1},
      {"J 0 merges a thin piece", false, true, 0, 1, 0, 1},
      {"distinct colours keep small pieces apart", true, false, 20, 1, 0, 2},
      {"thin pieces as well", false, true, 20, 1, 0, 2},
      {"colours closer than J merge", true, false, 80, 1, 0, 1},
      {"two pieces under c merge", true, false, 20, 1000, 0, 1},
      {"flat pieces merge", true, false, 20, 1, 1, 1},
  };
  for (const Case& c : cases) {
    const std::vector<float> size(b.Labels.size(), c.Small ? 1e6f : 0.0f);
    const std::vector<float> flat(b.Labels.size(), c.Flat);
    const auto labels = r.Merge(b.Labels, 2, b.S, zero, size, c.Thin ? 100 : 0, c.J, c.C, flat);
    EXPECT_EQ(CountOf(labels), c.Count) << c.Name;
  }
}

TEST(WcRegionsMerge, EqualCountsKeepTheSmallerIndex) {
  // Labels 0 | 2 | 1 from left to right; 0 and 2 are alike and as large.
  const Bands b = MakeBands({0, 2, 1}, {50, 50, 90});
  const WcRegions r(ExactKit(), 1, b.W, b.H);
  const std::vector<float> zero(b.Labels.size(), 0.0f), one(b.Labels.size(), 1.0f);
  const auto labels = r.Merge(b.Labels, 3, b.S, one, zero, 0, 20, 0, zero);
  // Piece 0 kept its label, so the joined bands number before piece 1.
  EXPECT_EQ(labels[0], 0);
  EXPECT_EQ(labels[15], 0);
  EXPECT_EQ(labels[25], 1);
}

TEST(WcRegionsMerge, PairsOrderByCostThenIndicesThenVersions) {
  using Pair = WcRegions::Pair;
  const Pair p{1.5, 2, 7, 0, 3};
  struct Case {
    Pair Other;
    int Order;
  };
  for (const Case& c : {Case{{1.5, 2, 7, 0, 3}, 0}, Case{{2.0, 0, 1, 0, 0}, -1}, Case{{1.0, 9, 9, 9, 9}, 1},
                        Case{{1.5, 3, 0, 0, 0}, -1}, Case{{1.5, 2, 6, 9, 9}, 1}, Case{{1.5, 2, 7, 1, 0}, -1},
                        Case{{1.5, 2, 7, 0, 2}, 1}}) {
    EXPECT_EQ(p.CompareTo(c.Other), c.Order) << c.Other.ToString();
  }
  EXPECT_EQ(p.ToString(), "Pair { D = 1.5, A = 2, B = 7, VersionA = 0, VersionB = 3 }");
}

TEST(WcRegionsMerge, FitErrorOfAPlaneIsSmallAndOfAStepLarge) {
  WcRegions::Pieces flat(1), step(1);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 20; ++x) {
      const double xh = (x - 10) / 100.0, yh = (y - 5) / 100.0;
      for (auto* p : {&flat, &step}) {
        const float c = p == &flat ? 40.0f : (x < 10 ? 40.0f : 60.0f);
        auto& m = p->Moments[0];
        m[0] += xh, m[1] += yh, m[2] += xh * xh, m[3] += xh * yh, m[4] += yh * yh;
        auto& k = p->Colour[0];
        k[0] += c, k[1] += xh * c, k[2] += c * yh, k[3] += static_cast<double>(c * c);
      }
    }
  EXPECT_NEAR(WcRegions::Pieces::FitError(flat.Moments[0], flat.Colour[0], 200), 0.0, 1e-6);
  EXPECT_GT(WcRegions::Pieces::FitError(step.Moments[0], step.Colour[0], 200), 1000.0);
}

TEST(WcRegionsMerge, OneRegionLeavesSplitBridgesUnchanged) {
  const WcRegions r(ExactKit(), 1, 16, 12);
  const std::vector<int32_t> labels(16 * 12, 0);
  const WcKit::Planes s(3, std::vector<float>(16 * 12, 30.0f));
  int32_t count = 1;
  EXPECT_EQ(r.SplitBridges(labels, count, s, 2.5), labels);
  EXPECT_EQ(count, 1);
}

TEST(WcRegionsMerge, ThinBridgesBetweenTheirNeighboursDissolve) {
  struct Case {
    const char* Name;
    int32_t Width;  // of the middle band, in columns
    float L, A;     // its colour; the sides are L* 0 and 100
    int32_t Count;
  };
  for (const Case& c : {Case{"a thin band between its neighbours", 2, 40, 0, 2},
                        Case{"a thin band of another colour", 2, 40, 90, 3},
                        Case{"a wide band", 8, 40, 0, 3}}) {
    const int32_t w = 22 + c.Width, h = 10;
    std::vector<int32_t> labels;
    WcKit::Planes s(3);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const int32_t band = x < 10 ? 0 : (x < 10 + c.Width ? 1 : 2);
        labels.push_back(band);
        s[0].push_back(band == 0 ? 0.0f : band == 1 ? c.L : 100.0f);
        s[1].push_back(band == 1 ? c.A : 0.0f);
        s[2].push_back(0.0f);
      }
    const WcRegions r(ExactKit(), 1, w, h);
    int32_t count = 3;
    const auto out = r.SplitBridges(labels, count, s, 2.5);
    EXPECT_EQ(count, c.Count) << c.Name;
    if (c.Count == 3) {
      EXPECT_EQ(out, labels) << c.Name;
    } else {
      // The band goes to the side nearer in colour.
      EXPECT_EQ(out[10], out[0]) << c.Name;
      EXPECT_NE(out[w - 1], out[0]) << c.Name;
    }
  }
}

TEST(WcRegionsMerge, ModeFilterCountsTheFirstTwelveLabels) {
  // The centre of a 31 x 31 picture sees the whole picture: its own label,
  // some single labels along the top row, and a sea of label 99 that wins
  // whenever it is among the first twelve labels met.
  struct Case {
    int32_t TopLabels;
    int32_t Winner;
  };
  for (const Case c : {Case{11, 0}, Case{10, 99}}) {
    std::vector<int32_t> labels(31 * 31, 99);
    for (int32_t x = 0; x < c.TopLabels; ++x) labels[x] = x + 1;
    labels[15 * 31 + 15] = 0;
    const WcKit::Planes s(3, std::vector<float>(31 * 31, 50.0f));
    const WcRegions r(ExactKit(), 1, 31, 31);
    const auto out = r.ModeFilter(labels, 6, s, 6);
    EXPECT_EQ(out[15 * 31 + 15], c.Winner) << c.TopLabels;
    EXPECT_EQ(out[30 * 31 + 30], 99);
  }
}

TEST(WcRegionsMerge, ModeFilterWeighsColourAndDistance) {
  // A lone pixel of label 1 inside label 0 joins it, unless its colour
  // stands apart from the surroundings, which then count for nothing.
  for (const auto& [own, expected] : {std::pair{50.0f, 0}, std::pair{90.0f, 1}}) {
    std::vector<int32_t> labels(9 * 9, 0);
    labels[40] = 1;
    WcKit::Planes s(3, std::vector<float>(81, 0.0f));
    std::fill(s[0].begin(), s[0].end(), 50.0f);
    s[0][40] = own;
    const WcRegions r(ExactKit(), 1, 9, 9);
    EXPECT_EQ(r.ModeFilter(labels, 1.8, s, 6)[40], expected) << own;
  }
}

// The filter as its definition reads, every pixel weighing its whole window.
std::vector<int32_t> PlainModeFilter(const std::vector<int32_t>& labels, int32_t w, int32_t h, double ss,
                                     const WcKit::Planes& s, double sc) {
  const float q = static_cast<float>(1024 / ((3 * sc) * (3 * sc)));
  const int32_t radius = std::max(1, static_cast<int32_t>(std::ceil(2.5 * ss)));
  std::vector<int32_t> out(labels.size());
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      std::vector<int32_t> candidate = {labels[y * w + x]};
      std::vector<float> weight = {0};
      for (int32_t v = std::max(0, y - radius); v <= std::min(h - 1, y + radius); ++v)
        for (int32_t u = std::max(0, x - radius); u <= std::min(w - 1, x + radius); ++u) {
          const int32_t label = labels[v * w + u];
          size_t slot = std::find(candidate.begin(), candidate.end(), label) - candidate.begin();
          if (slot == candidate.size()) {
            if (candidate.size() == 12) continue;
            candidate.push_back(label);
            weight.push_back(0);
          }
          double d2 = 0;
          for (int32_t k = 0; k < 3; ++k) {
            const double d = s[k][v * w + u] - s[k][y * w + x];
            d2 += d * d;
          }
          const int32_t index = std::min(1024.0, d2 * q) == 1024.0 ? 1024 : static_cast<int32_t>(d2 * q);
          const float colour = index == 1024 ? 0.0f
                                             : static_cast<float>(StableMath::Exp(
                                                   -static_cast<float>(index / q) / (sc * (2 * sc))));
          const float spatial = static_cast<float>(
              StableMath::Exp(-static_cast<double>((u - x) * (u - x) + (v - y) * (v - y)) / (ss * (2 * ss))));
          weight[slot] += spatial * colour;
        }
      out[y * w + x] = candidate[std::max_element(weight.begin(), weight.end()) - weight.begin()];
    }
  return out;
}

TEST(WcRegionsMerge, ModeFilterMatchesItsDefinition) {
  // Large blocks (many windows inside one label) with a corner of small
  // mixed pieces and noisy colours, and 30 labels in thin stripes where
  // windows overflow the twelve candidates.
  const int32_t w = 64, h = 48;
  DelphiRandom random(5);
  std::vector<int32_t> blocks(w * h), stripes(w * h);
  WcKit::Planes s(3, std::vector<float>(w * h));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      blocks[y * w + x] = x < 20 && y < 16 ? ((x / 3) * 7 + (y / 2) * 3 + (x * y) % 3 / 2) % 11 : (x / 24) * 2 + y / 20 + 11;
      stripes[y * w + x] = (x + 2 * y) % 30;
      for (int32_t k = 0; k < 3; ++k) s[k][y * w + x] = static_cast<float>(blocks[y * w + x] * 4 + random.NextDouble() * 6);
    }
  // A one-row line across a block, coloured like the block: every row of its
  // windows holds one label, yet the block's label wins on the line.
  for (int32_t x = 28; x < w; ++x) blocks[30 * w + x] = 40;
  const WcRegions r(ExactKit(), 1, w, h);
  EXPECT_EQ(r.ModeFilter(blocks, 1.8, s, 6)[30 * w + 50], blocks[29 * w + 50]);
  for (const auto* labels : {&blocks, &stripes})
    for (double ss : {1.8, 3.0}) {
      EXPECT_EQ(r.ModeFilter(*labels, ss, s, 6), PlainModeFilter(*labels, w, h, ss, s, 6)) << ss;
    }
}

TEST(WcRegionsMerge, RegionMeansAverageTheirPixels) {
  const WcRegions r(ExactKit(), 1, 4, 1);
  const WcKit::Planes s = {{1, 3, 10, 20}, {0, 2, 0, 0}, {5, 5, 5, 6}};
  const auto means = r.RegionMeans({0, 0, 2, 2}, 3, s);
  EXPECT_EQ(means.Sizes, (std::vector<int32_t>{2, 0, 2}));
  EXPECT_EQ(means.Values[0], (std::array<double, 3>{2, 1, 5}));
  EXPECT_EQ(means.Values[1], (std::array<double, 3>{0, 0, 0}));
  EXPECT_EQ(means.Values[2], (std::array<double, 3>{15, 0, 5.5}));
}

}  // namespace
}  // namespace gr

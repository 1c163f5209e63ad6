#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "ComicFixtures.h"
#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/stylize/ComicPainting.h"
#include "support/FilterPictures.h"

namespace gr {
namespace {

using ComicBook::Painting;

TEST(ComicRegions, SimplificationSetsTheThresholdAndTheMinimumSize) {
  struct Case {
    int32_t simplification;
    double area, k, threshold;
    int32_t minimumSize;
  };
  const double a = 1536.0 * 1024;
  const Case cases[] = {
      {50, a, 1, 40, 157},      // round(A / 10,000)
      {100, a, 4, 160, 629},    // round(4 A / 10,000)
      {0, a, 0.25, 10, 39},     // round(A / 40,000)
      {75, 40000, 2, 80, 8},
      {50, 1000, 1, 40, 4},     // never below 4
      {0, 100000, 0.25, 10, 4},
  };
  for (const Case& c : cases) {
    const ComicBook::RegionSettings s = ComicBook::RegionSettingsFor(c.simplification, c.area);
    EXPECT_DOUBLE_EQ(s.K, c.k) << c.simplification;
    EXPECT_DOUBLE_EQ(s.Threshold, c.threshold) << c.simplification;
    EXPECT_EQ(s.MinimumSize, c.minimumSize) << c.simplification;
  }
}

TEST(ComicRegions, OneFlatColourIsOneRegion) {
  EffectContext context;
  const Painting painting = test::ComicPaintingOf(context, 40, 30, 1);
  const WcKit::Planes seen = test::FlatPlanes(40, 30, 62, -4, 9);
  const std::vector<float> q(40 * 30, 0.0f);
  int32_t count = -1;
  std::vector<int32_t> labels = painting.Segment(seen, q, 40, 4, count);
  EXPECT_EQ(count, 1);
  labels = painting.MergeRegions(labels, count, seen, q, 4, count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(painting.Majority(painting.Majority(labels)), std::vector<int32_t>(40 * 30, 0));
}

// Two halves of lightness 50 and 50 + step, with or without a full-ink line
// on column 10 (lightness 50): the halves are 160 pixels each.
struct Halves {
  WcKit::Planes Seen;
  std::vector<float> Q;
};
Halves TwoHalves(float step, bool line) {
  const int32_t w = 21, h = 16;
  Halves halves{test::FlatPlanes(w, h, 50, 0, 0), std::vector<float>(static_cast<size_t>(w) * h, 0.0f)};
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 11; x < w; ++x) halves.Seen[0][y * w + x] = 50 + step;
    if (line) halves.Q[y * w + 10] = 1;
  }
  return halves;
}

TEST(ComicRegions, AFullInkLineIsCrossedOnlyWhenItsCostStaysUnderTheThreshold) {
  EffectContext context;
  struct Case {
    float step;
    bool line;
    double k;
    int32_t regions;
  };
  const Case cases[] = {
      {0, false, 40, 1},
      {0, true, 40, 2},        // 60 > 40 / 160
      {0, true, 20000, 1},     // 60 <= 20000 / 160
      {10, false, 2000, 1},    // 10 <= 2000 / 176 and 2000 / 160
      {10, true, 2000, 3},     // but 70 is not; the line, too dear to join either side, holds together
      {10, true, 10400, 2},    // 70 > 10400 / 160 = 65
      {10, true, 12000, 1},    // 70 <= 75
  };
  for (const Case& c : cases) {
    const Painting painting = test::ComicPaintingOf(context, 21, 16, 1);
    const Halves halves = TwoHalves(c.step, c.line);
    int32_t count = 0;
    const std::vector<int32_t> labels = painting.Segment(halves.Seen, halves.Q, c.k, 4, count);
    EXPECT_EQ(count, c.regions) << c.step << " " << c.line << " " << c.k;
    for (int32_t y = 0; y < 16; ++y) {
      ASSERT_EQ(labels[y * 21 + 3], 0);
      ASSERT_EQ(labels[y * 21 + 15], c.regions - 1);  // numbered in order of first appearance
    }
  }
}

TEST(ComicRegions, InkPixelsEndInTheNearestRegion) {
  EffectContext context;
  const int32_t w = 16, h = 6;
  const Painting painting = test::ComicPaintingOf(context, w, h, 1);
  std::vector<int32_t> labels(static_cast<size_t>(w) * h);
  std::vector<float> q(labels.size(), 0.0f);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      labels[y * w + x] = x < 9 ? 0 : x > 11 ? 1 : 5;
      if (x >= 9 && x <= 11) q[y * w + x] = x == 10 ? 1.0f : 0.3f;
    }
  painting.FillUnderInk(labels, q);
  for (int32_t y = 0; y < h; ++y) {
    EXPECT_EQ(labels[y * w + 9], 0) << y;
    EXPECT_EQ(labels[y * w + 10], 0) << y;  // a tie keeps the forward pass's region
    EXPECT_EQ(labels[y * w + 11], 1) << y;
  }
  // Through the merge: the line's own pixels join the sides, no region of their own.
  const Halves halves = TwoHalves(0, true);
  const Painting wide = test::ComicPaintingOf(context, 21, 16, 1);
  std::vector<int32_t> sides(21 * 16);
  for (size_t i = 0; i < sides.size(); ++i) sides[i] = i % 21 < 10 ? 0 : i % 21 == 10 ? 2 : 1;
  int32_t count = 0;
  const std::vector<int32_t> merged = wide.MergeRegions(sides, 3, halves.Seen, halves.Q, 4, count);
  EXPECT_EQ(count, 2);
  for (int32_t y = 0; y < 16; ++y) EXPECT_EQ(merged[y * 21 + 10], merged[y * 21 + 3]) << y;
}

TEST(ComicRegions, ALoneOffColourPixelStaysAndASurvivingPatchBecomesARegion) {
  EffectContext context;
  const int32_t w = 40, h = 30;
  const Painting painting = test::ComicPaintingOf(context, w, h, 1);
  WcKit::Planes seen = test::FlatPlanes(w, h, 50, 0, 0);
  seen[0][5 * w + 5] = 90;
  for (int32_t y = 10; y < 14; ++y)
    for (int32_t x = 20; x < 24; ++x) seen[0][y * w + x] = 90;
  const std::vector<float> q(static_cast<size_t>(w) * h, 0.0f);
  const std::vector<int32_t> one(static_cast<size_t>(w) * h, 0);
  int32_t count = 0;
  const std::vector<int32_t> labels = painting.MergeRegions(one, 1, seen, q, 4, count);
  EXPECT_EQ(count, 2);
  const int32_t main = labels[0];
  EXPECT_EQ(labels[5 * w + 5], main);
  // Erosion and dilation by the cross leave the patch without its corners.
  for (int32_t y = 10; y < 14; ++y)
    for (int32_t x = 20; x < 24; ++x) {
      const bool corner = (x == 20 || x == 23) && (y == 10 || y == 13);
      EXPECT_EQ(labels[y * w + x] == main, corner) << x << " " << y;
    }
  // Below the minimum size the patch goes back into the region around it.
  EXPECT_EQ(painting.MergeRegions(one, 1, seen, q, 13, count), one);
  EXPECT_EQ(count, 1);
}

TEST(ComicRegions, ASmallRegionJoinsTheClosestColourThroughItsWholeChain) {
  EffectContext context;
  const int32_t w = 12, h = 6;
  const Painting painting = test::ComicPaintingOf(context, w, h, 1);
  // B (lightness 100) on the left, s1 (50) and s2 (52) of two pixels each on
  // the top row, A (0) on the rest; s2 does not touch B.
  WcKit::Planes seen = test::FlatPlanes(w, h, 0, 0, 0);
  std::vector<int32_t> labels(static_cast<size_t>(w) * h, 3);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < 6; ++x) labels[y * w + x] = 0, seen[0][y * w + x] = 100;
  labels[6] = labels[7] = 1;
  seen[0][6] = seen[0][7] = 50;
  labels[8] = labels[9] = 2;
  seen[0][8] = seen[0][9] = 52;
  int32_t count = 0;
  const std::vector<int32_t> merged = painting.MergeSmall(labels, seen, 6, count);
  EXPECT_EQ(count, 2);
  // s1 joins s2 (closest); the pair, still small, joins B through s1's edge.
  for (int32_t i : {6, 7, 8, 9}) EXPECT_EQ(merged[i], merged[0]) << i;
  EXPECT_NE(merged[10], merged[0]);
}

TEST(ComicRegions, AdjacencyAndSums) {
  EffectContext context;
  const Painting painting = test::ComicPaintingOf(context, 3, 2, 1);
  const std::vector<int32_t> labels = {0, 0, 1,  //
                                       2, 2, 1};
  EXPECT_EQ(painting.Adjacency(labels, 3), (std::vector<uint64_t>{1, 2, 5}));
  WcKit::Planes planes = {{1, 2, 3, 4, 5, 6}, {0, 0, 0, 0, 0, 1}, {2, 2, 2, 2, 2, 2}};
  const Painting::RegionTotals totals = painting.RegionSums(labels, 3, planes);
  EXPECT_EQ(totals.Counts, (std::vector<double>{2, 2, 2}));
  EXPECT_EQ(totals.Sums[1], (std::array<double, 3>{9, 1, 4}));
  EXPECT_EQ(totals.Sums[2], (std::array<double, 3>{9, 0, 4}));
  EXPECT_THROW(painting.RegionSums(labels, 2, planes), ArgumentError);
}

// Many bands of rows: every touching pair once, in order, whatever the worker count.
TEST(ComicRegions, AdjacencyOfAManyBandPictureIsEveryTouchingPairOnce) {
  const int32_t w = 90, h = 250, count = 40;
  std::vector<int32_t> labels(static_cast<size_t>(w) * h);
  uint32_t s = 7;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      s = s * 1664525u + 1013904223u;
      labels[static_cast<size_t>(y) * w + x] = (x / 9 + y / 7 * 3 + ((s >> 28) == 0 ? 5 : 0)) % count;
    }
  std::set<uint64_t> pairs;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      for (size_t j : {x + 1 < w ? i + 1 : i, y + 1 < h ? i + w : i}) {
        const int32_t a = labels[i], b = labels[j];
        if (a != b) pairs.insert(static_cast<uint64_t>(std::min(a, b)) * count + std::max(a, b));
      }
    }
  const auto [one, eight] = test::WithOneAndEightWorkers([&] {
    EffectContext context;
    return test::ComicPaintingOf(context, w, h, 1).Adjacency(labels, count);
  });
  EXPECT_EQ(one, std::vector<uint64_t>(pairs.begin(), pairs.end()));
  EXPECT_EQ(eight, one);
}

TEST(ComicRegions, TheMajorityTieRule) {
  EffectContext context;
  const Painting painting = test::ComicPaintingOf(context, 5, 5, 1);
  // The centre pixel sees the whole 5 x 5 map; cells in raster order.
  auto map = [](std::initializer_list<std::pair<int32_t, int32_t>> runs) {
    std::vector<int32_t> labels;
    for (const auto& [label, count] : runs) labels.insert(labels.end(), count, label);
    return labels;
  };
  struct Case {
    std::vector<int32_t> labels;  // the centre is cell 12
    int32_t expected;
  };
  const Case cases[] = {
      {map({{2, 12}, {7, 12}, {9, 1}}), 7},          // own label on a tie, though 2 is smaller
      {map({{5, 12}, {9, 1}, {3, 12}}), 3},          // two others tie: the smaller
      {map({{3, 12}, {9, 1}, {5, 12}}), 3},
      {map({{4, 11}, {1, 1}, {4, 1}, {1, 11}, {8, 1}}), 4},  // own first, a smaller candidate ties
      {map({{1, 12}, {4, 12}, {8, 1}}), 4},                  // own second
      {map({{5, 12}, {9, 1}, {5, 1}, {3, 11}}), 5},          // a clear majority
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.labels.size(), 25u);
    EXPECT_EQ(painting.Majority(c.labels)[12], c.expected) << c.labels[0];
  }
  // A notch of one pixel is smoothed away.
  std::vector<int32_t> notch(25, 0);
  notch[12] = 1;
  notch[0] = 2;
  EXPECT_EQ(painting.Majority(notch), std::vector<int32_t>(25, 0));
}

TEST(ComicRegions, EveryRegionStageIsTheSameWithOneAndEightWorkers) {
  const int32_t w = 96, h = 72;
  const WcKit::Planes seen = test::WavyLab(w, h);
  std::vector<float> q = test::SyntheticInk(w, h);
  for (float& v : q) v = v >= 0.5f ? 1.0f : 0.0f;
  const auto [one, eight] = test::WithOneAndEightWorkers([&] {
    EffectContext context;
    const Painting painting = test::ComicPaintingOf(context, w, h, 1);
    int32_t count = 0;
    std::vector<int32_t> labels = painting.Segment(seen, q, 40, 8, count);
    labels = painting.MergeRegions(labels, count, seen, q, 8, count);
    labels = painting.MergeRegions(labels, count, seen, q, 8, count);
    labels = painting.Majority(painting.Majority(labels));
    return std::make_pair(labels, count);
  });
  EXPECT_EQ(one, eight);
  EXPECT_GT(one.second, 2);
  std::set<int32_t> used(one.first.begin(), one.first.end());
  EXPECT_LE(static_cast<int32_t>(used.size()), one.second);
  for (int32_t label : used) EXPECT_LT(label, one.second);
}

// The labels of a small scene, pinned so that a change of a constant or of
// an order shows.
TEST(ComicRegions, PinnedLabelsOfASmallScene) {
  const int32_t w = 96, h = 72;
  const WcKit::Planes seen = test::WavyLab(w, h);
  std::vector<float> q = test::SyntheticInk(w, h);
  for (float& v : q) v = v >= 0.5f ? 1.0f : 0.0f;
  EffectContext context;
  const Painting painting = test::ComicPaintingOf(context, w, h, 1);
  int32_t segments = 0, merged = 0, count = 0;
  std::vector<int32_t> labels = painting.Segment(seen, q, 20, 6, segments);
  const uint64_t segmented = test::Digest(labels);
  labels = painting.MergeRegions(labels, segments, seen, q, 6, merged);
  labels = painting.MergeRegions(labels, merged, seen, q, 6, count);
  labels = painting.Majority(painting.Majority(labels));
  EXPECT_EQ(segments, 51);
  EXPECT_EQ(merged, 50);
  EXPECT_EQ(count, 50);
  EXPECT_EQ(segmented, 0xfdd62177e1af3ea5ull);
  EXPECT_EQ(test::Digest(labels), 0xfe933cf9b765be41ull);
}

}  // namespace
}  // namespace gr

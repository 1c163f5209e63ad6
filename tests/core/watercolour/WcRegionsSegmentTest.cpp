/*
 * Checks the first half of the region work: listing and sorting the edges between pixels, growing
 * segments from them, numbering labels compactly, and the flatness, median and flattening steps on
 * the planes. Many expected values are worked out again by a slow and plain method, such as a
 * standard stable sort or a full disc of levels, and compared exactly. The pictures are uniform,
 * stepped or random from fixed seeds, and thin or single-pixel sizes cover missing neighbours.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "WcFixtures.h"
#include "core/Errors.h"
#include "core/image/DelphiRandom.h"
#include "core/image/WcTestPlanes.h"
#include "core/watercolour/WcRegions.h"

namespace gr {
namespace {

using testing_planes::RandomPlane;

using testing_wc::ExactKit;

WcRegions Regions(int32_t w, int32_t h, double scale = 1) { return WcRegions(ExactKit(), scale, w, h); }

WcKit::Planes Uniform(int32_t w, int32_t h, float l, float a, float b) {
  const size_t n = static_cast<size_t>(w) * h;
  return {std::vector<float>(n, l), std::vector<float>(n, a), std::vector<float>(n, b)};
}

// Draws from seed, seed + 1 and seed + 2, so calls whose seeds are less than 3 apart share planes.
WcKit::Planes Random(int32_t w, int32_t h, float amplitude, int32_t seed) {
  WcKit::Planes p = {RandomPlane(w, h, seed), RandomPlane(w, h, seed + 1), RandomPlane(w, h, seed + 2)};
  for (auto& plane : p)
    for (float& v : plane) v *= amplitude;
  return p;
}

TEST(WcRegionsSegment, UniformPlanesGiveOneLabel) {
  for (const auto& [w, h] : {std::pair{40, 30}, std::pair{1, 50}, std::pair{50, 1}, std::pair{1, 1}}) {
    const WcRegions r = Regions(w, h);
    // Starts at a value that is no count, so a call that leaves it unwritten fails.
    int32_t count = -1;
    const auto labels = r.Segment(Uniform(w, h, 50, 3, -4), 60, 20, count);
    EXPECT_EQ(count, 1) << w << " x " << h;
    EXPECT_TRUE(std::all_of(labels.begin(), labels.end(), [](int32_t v) { return v == 0; }));
  }
}

TEST(WcRegionsSegment, EdgesComeInFourBlocksOfExistingNeighbours) {
  struct Case {
    int32_t W, H;
  };
  for (const Case c : {Case{4, 3}, Case{1, 5}, Case{5, 1}, Case{2, 2}, Case{1, 1}}) {
    const WcRegions r = Regions(c.W, c.H);
    const auto p = Random(c.W, c.H, 10, 3);
    const WcRegions::EdgeList e = r.Edges(p);
    std::vector<std::pair<int32_t, int32_t>> expected;
    // The blocks follow one another as right, down, down right and down left, and within a block
    // the pixels go row by row. The bounds of x leave out neighbours beyond the sides.
    for (const auto& [dy, dx] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{1, 1}, std::pair{1, -1}})
      for (int32_t y = 0; y + dy < c.H; ++y)
        for (int32_t x = std::max(0, -dx); x + std::max(0, dx) < c.W; ++x)
          expected.push_back({y * c.W + x, (y + dy) * c.W + x + dx});
    // For 4 x 3 this is 9 + 8 + 12 = 29, and for a single pixel 0.
    const size_t total = c.H * (c.W - 1) + c.W * (c.H - 1) + 2 * (c.W - 1) * (c.H - 1);
    ASSERT_EQ(expected.size(), total);
    ASSERT_EQ(e.From.size(), total) << c.W << " x " << c.H;
    for (size_t i = 0; i < total; ++i) {
      EXPECT_EQ(e.From[i], expected[i].first);
      EXPECT_EQ(e.To[i], expected[i].second);
      const int32_t a = expected[i].first, b = expected[i].second;
      const float d0 = p[0][a] - p[0][b], d1 = p[1][a] - p[1][b], d2 = p[2][a] - p[2][b];
      // Compared exactly, so the expected value is formed in float with the squares added in plane
      // order; another order could round differently.
      EXPECT_EQ(e.Weight[i], std::sqrt(d0 * d0 + d1 * d1 + d2 * d2));
    }
  }
}

TEST(WcRegionsSegment, RadixOrderIsAStableSortOfTheWeights) {
  DelphiRandom random(9);
  std::vector<float> many(20000);
  // Just 40 steps for 20000 weights make long runs of ties, where a stable sort must keep the
  // index order. The 1e-39 is lost in the larger values but turns about a third of the zeros into
  // subnormal weights.
  for (float& v : many) v = static_cast<float>(random.Next(40)) * 0.25f + (random.Next(3) == 0 ? 1e-39f : 0.0f);
  // Enough weights for the sort's largest number of pieces, most digits seen.
  std::vector<float> more(100003);
  for (float& v : more) v = static_cast<float>(random.Next(70000)) * 0.001f;
  const std::vector<std::vector<float>> cases = {
      {},
      {3.0f},
      {2.0f, 1.0f, 2.0f, 1.0f, 0.0f, 2.0f},
      {0.0f, 0.0f, 0.0f},
      {1e-40f, 0.0f, 1e-45f, 65536.0f, 3.4e38f, 1.0f, 1.0000001f, 1e-40f},
      many,
      more,
  };
  for (const auto& weights : cases) {
    std::vector<int32_t> expected(weights.size());
    std::iota(expected.begin(), expected.end(), 0);
    // For 2, 1, 2, 1, 0, 2 this gives 4, 1, 3, 0, 2, 5.
    std::stable_sort(expected.begin(), expected.end(), [&](int32_t a, int32_t b) { return weights[a] < weights[b]; });
    EXPECT_EQ(WcRegions::SortEdges(weights), expected) << weights.size();
  }
}

TEST(WcRegionsSegment, SizeLimitOfOneOrLessChangesNothing) {
  const int32_t w = 48, h = 40;
  const WcRegions r = Regions(w, h);
  const auto p = Random(w, h, 30, 17);
  int32_t count = 0;
  // The baseline: no segment can be smaller than a limit this far below zero.
  const auto none = r.Segment(p, 5, -1e300, count);
  const int32_t noneCount = count;
  for (double minSize : {1.0, 0.5, 0.0, -3.0}) {
    const auto labels = r.Segment(p, 5, minSize, count);
    EXPECT_EQ(labels, none) << minSize;
    EXPECT_EQ(count, noneCount);
  }
  // There are single pixels left, which a limit of 2 sweeps up.
  const auto swept = r.Segment(p, 5, 2, count);
  EXPECT_LT(count, noneCount);
  std::vector<int32_t> sizes(count, 0);
  for (int32_t v : swept) ++sizes[v];
  EXPECT_GE(*std::min_element(sizes.begin(), sizes.end()), 2);
}

TEST(WcRegionsSegment, StepsSplitAndTheThresholdMerges) {
  // Left half 20, right half 80 in L*: one cut at a small k, none at a huge k.
  const int32_t w = 30, h = 12;
  WcKit::Planes p = Uniform(w, h, 20, 0, 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 15; x < w; ++x) p[0][y * w + x] = 80;
  const WcRegions r = Regions(w, h);
  int32_t count = 0;
  // Neighbours differ by 60 across the cut and by 0 inside a half. The second argument decides: 10
  // keeps the cut, 1e6 removes it.
  const auto two = r.Segment(p, 10, 5, count);
  EXPECT_EQ(count, 2);
  // The first and last pixel of the top row stand for the two halves, so the test does not depend
  // on which half is numbered first.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) EXPECT_EQ(two[y * w + x], two[x < 15 ? 0 : w - 1]);
  EXPECT_NE(two[0], two[w - 1]);
  r.Segment(p, 1e6, 5, count);
  EXPECT_EQ(count, 1);
}

TEST(WcRegionsSegment, BadInputIsRefused) {
  EXPECT_THROW(WcRegions(ExactKit(), 1, 0, 5), ArgumentError);
  EXPECT_THROW(WcRegions(ExactKit(), 0, 5, 5), ArgumentError);
  const WcRegions r = Regions(4, 4);
  int32_t count = 0;
  EXPECT_THROW(r.Segment(Uniform(4, 3, 1, 1, 1), 1, 1, count), ArgumentError);
  EXPECT_THROW(r.MedianFilter(std::vector<float>(16), -1, 0, 1), ArgumentError);
  // With a count of 2 the valid labels are 0 and 1, so a 2 is out of range.
  EXPECT_THROW(r.Merge(std::vector<int32_t>(16, 2), 2, Uniform(4, 4, 1, 1, 1), std::vector<float>(16),
                       std::vector<float>(16), 1, 1, 1, std::vector<float>(16)),
               ArgumentError);
}

TEST(WcRegionsSegment, CompactNumbersInOrderOfTheOldLabels) {
  int32_t count = 0;
  // New numbers follow the value of the old labels, not where they first appear: 3, 7 and 9 become
  // 0, 1 and 2.
  EXPECT_EQ(WcRegions::Compact({7, 3, 7, 9, 3}, count), (std::vector<int32_t>{1, 0, 1, 2, 0}));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(WcRegions::Compact({0, 1, 2}, count), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(count, 3);
  // The count still holds 3 here, so Compact has to set it to 0 for an empty input too.
  EXPECT_EQ(WcRegions::Compact({}, count), std::vector<int32_t>{});
  EXPECT_EQ(count, 0);
  EXPECT_THROW(WcRegions::Compact({1, -1}, count), ArgumentError);
}

TEST(WcRegionsSegment, BorderPixelsUseThemselvesAsTheMissingNeighbour) {
  // A ramp of 2 per column in L*: inside the central difference is 2, on the
  // first and last column half of the one-sided step.
  const int32_t w = 5, h = 3;
  WcKit::Planes g = Uniform(w, h, 0, 0, 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) g[0][y * w + x] = 2.0f * x;
  const auto flat = Regions(w, h).Flatness(g);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const float gx = (x == 0 || x == w - 1) ? 1.0f : 2.0f;
      // A slope of 1 gives (3 - 1) / 1.5, clamped to 1, and a slope of 2 gives 2/3, so only the
      // border columns count as fully flat.
      const float expected = static_cast<float>(std::clamp((3 - std::sqrt(static_cast<double>(gx * gx))) / 1.5, 0.0, 1.0));
      EXPECT_EQ(flat[y * w + x], expected) << x << "," << y;
    }
  // One pixel is its own neighbour every way: perfectly flat.
  EXPECT_EQ(Regions(1, 1).Flatness(Uniform(1, 1, 70, 5, 5))[0], 1.0f);
}

TEST(WcRegionsSegment, MedianFilterMatchesTheDiscMedian) {
  const int32_t w = 23, h = 17;
  std::vector<float> plane = RandomPlane(w, h, 4);
  for (float& v : plane) v = v * 120 - 10;  // some levels clamp at 0 and 255
  // Offset and factor map values to levels: 0 to 100 with 2.55, or -128 to 127 with -128 and 1,
  // both fill 0 to 255. Radius 0 leaves just the rounding and clamping.
  for (const auto& [radius, offset, factor] : {std::tuple{2, 0.0f, 2.55f}, std::tuple{3, -128.0f, 1.0f},
                                              std::tuple{9, 0.0f, 2.55f}, std::tuple{0, 0.0f, 1.0f}}) {
    const auto out = Regions(w, h).MedianFilter(plane, radius, offset, factor);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        std::vector<int32_t> levels;
        for (int32_t dy = -radius; dy <= radius; ++dy) {
          // Radius 2 gives half widths 0, 1, 2, 1, 0, a disc of 13 pixels.
          const int32_t half = static_cast<int32_t>(std::sqrt(static_cast<double>(radius * radius - dy * dy)));
          for (int32_t dx = -half; dx <= half; ++dx) {
            const int32_t u = x + dx, v = y + dy;
            // Pixels outside are left out rather than repeated, so windows at the border hold
            // fewer levels.
            if (u < 0 || u >= w || v < 0 || v >= h) continue;
            const float q = (plane[v * w + u] - offset) * factor;
            levels.push_back(std::clamp(static_cast<int32_t>(std::nearbyint(q)), 0, 255));
          }
        }
        std::sort(levels.begin(), levels.end());
        // The lower median: the 7th of 13 levels, the 2nd of 4.
        const int32_t k = levels[(levels.size() + 1) / 2 - 1];
        ASSERT_EQ(out[y * w + x], offset + k / factor) << radius << ": " << x << "," << y;
      }
  }
}

TEST(WcRegionsSegment, FlattenedPlanesAreKeyedBySizeAndSeed) {
  const int32_t w = 40, h = 30;
  const WcRegions r = Regions(w, h, 0.5);
  const auto g = Uniform(w, h, 60, 10, 10);
  const auto a = r.Flatten(g, 3);
  const auto b = r.Flatten(g, 3);
  const auto c = r.Flatten(g, 4);
  EXPECT_TRUE(testing_planes::SameBits(a.Planes[0], b.Planes[0]));
  EXPECT_FALSE(testing_planes::SameBits(a.Planes[0], c.Planes[0]));
  // A uniform guide is calm everywhere: a* and b* stay, L* carries the noise.
  for (float f : a.Flatness) EXPECT_EQ(f, 1.0f);
  for (size_t i = 0; i < a.Planes[1].size(); ++i) EXPECT_NEAR(a.Planes[1][i], 10.0f, 1e-4f);
  float spread = 0;
  for (float v : a.Planes[0]) spread = std::max(spread, std::fabs(v - 60));
  // Two seeds could differ by a last bit alone; this asks that the noise moves some pixel by more
  // than 1.
  EXPECT_GT(spread, 1.0f);
}

}  // namespace
}  // namespace gr

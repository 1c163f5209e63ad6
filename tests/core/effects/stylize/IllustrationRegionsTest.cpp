#include <gtest/gtest.h>

#include <cmath>

#include "IllustrationFixtures.h"
#include "core/effects/stylize/IllustrationModel.h"

namespace gr {
namespace {

using Illustration::LabelGrid;
using Illustration::Painting;

// A painting of w x h whose whole picture is 1000 x 1000 working pixels
// (Scale 1, FullArea 1e6), so regions of a few pixels count as specks.
Painting SmallPartOfALargePicture(int32_t w, int32_t h) {
  return test::IllustrationOf(w, h, test::PartOf(1000, 1000));
}

// Planes whose a* is given per pixel (L* 50, b* 0).
WcKit::Planes WithA(const std::vector<float>& a) {
  WcKit::Planes planes = test::FlatPlanes(static_cast<int32_t>(a.size()), 1, 50, 0, 0);
  planes[1] = a;
  return planes;
}

TEST(IllustrationRegions, AUniformPictureIsOneRegion) {
  const Painting p = test::IllustrationOf(40, 30);
  const WcKit::Planes smooth = test::FlatPlanes(40, 30, 62, -4, 9);
  const LabelGrid segments = p.Segment(smooth);
  EXPECT_EQ(segments.Count, 1);
  EXPECT_EQ(segments.Labels, std::vector<int32_t>(40 * 30, 0));
  const LabelGrid merged = p.MergeRegions(segments, smooth, std::vector<float>(40 * 30, 0.0f));
  EXPECT_EQ(merged.Count, 1);
  EXPECT_EQ(merged.Labels, segments.Labels);
}

TEST(IllustrationRegions, SegmentsBelowEightPixelsJoinANeighbour) {
  for (const int32_t side : {2, 3}) {
    const Painting p = test::IllustrationOf(40, 30);
    WcKit::Planes smooth = test::FlatPlanes(40, 30, 40, 0, 0);
    for (int32_t y = 10; y < 10 + side; ++y) {
      for (int32_t x = 10; x < 10 + side; ++x) smooth[0][static_cast<size_t>(y) * 40 + x] = 90;
    }
    EXPECT_EQ(p.Segment(smooth).Count, side * side < 8 ? 1 : 2) << side;
  }
}

TEST(IllustrationRegions, TheHeapPopsTheCheapestPairFirst) {
  Painting::Heap heap;
  uint32_t s = 99;
  for (int32_t i = 0; i < 3000; ++i) {  // past the first capacity of 1024
    s = s * 1664525u + 1013904223u;
    heap.Push({static_cast<double>(s >> 20) / 7.0, i, i + 1, 0, 0});
  }
  EXPECT_EQ(heap.Count, 3000);
  double last = -1;
  for (int32_t i = 0; i < 3000; ++i) {
    const Painting::Pair pair = heap.Pop();
    ASSERT_GE(pair.Key, last);
    last = pair.Key;
  }
  EXPECT_EQ(heap.Count, 0);
}

TEST(IllustrationRegions, TheMergeCostFollowsSizeTextureAndColour) {
  const Painting p = SmallPartOfALargePicture(40, 30);
  auto region = [](double area, double meanTexture, double l, double a, double b) {
    Painting::MergeRegion r;
    r.Area = area;
    r.Texture = meanTexture * area;
    r.Sums = {l * area, a * area, b * area};
    return r;
  };
  struct Case {
    const char* name;
    Painting::MergeRegion i, j;
    double expected;
  };
  const double tau = 4.8, h = 2e-4;
  auto large = [&](double share, double tm, double dl, double da, double db) {
    const double t = 3 * tm + 1;
    const double wl = 0.35 + 0.65 * std::exp(-share / (2 * t * h));
    const double dist = std::sqrt(wl * dl * wl * dl + da * da + db * db);
    return dist / ((std::exp(-share / (t * h)) * (32 - tau) + tau) * (1.3 * tm + 1));
  };
  const Case cases[] = {
      {"plain", region(1000, 0, 50, 0, 0), region(2000, 0, 60, 3, -4), large(1e-3, 0, 10, 3, 4)},
      {"busy", region(1000, 0.5, 50, 0, 0), region(2000, 0.5, 60, 3, -4), large(1e-3, 0.5, 10, 3, 4)},
      {"large and dark", region(90000, 0, 20, 0, 0), region(50000, 0, 28, 0, 0), large(0.05, 0, 8, 0, 0)},
      {"speck", region(10, 0, 50, 0, 0), region(20, 0, 60, 3, -4),
       0.001 * std::sqrt(std::pow((0.35 + 0.65 * std::exp(-1e-5 / (2 * h))) * 10, 2) + 25)},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(p.Cost(c.i, c.j), c.expected, 1e-12 * c.expected) << c.name;
    EXPECT_EQ(p.Cost(c.i, c.j), p.Cost(c.j, c.i)) << c.name;
  }
}

TEST(IllustrationRegions, APairCostingExactlyOneStaysApart) {
  // Two specks of 2 x 2: the cost is 0.001 x their distance.
  for (const float a : {1000.0f, 999.0f}) {
    const Painting p = SmallPartOfALargePicture(4, 2);
    const LabelGrid segments{{0, 0, 1, 1, 0, 0, 1, 1}, 2};
    const LabelGrid merged = p.MergeRegions(segments, WithA({0, 0, a, a, 0, 0, a, a}), std::vector<float>(8, 0.0f));
    EXPECT_EQ(merged.Count, a == 1000 ? 2 : 1) << a;
  }
}

TEST(IllustrationRegions, OfTwoEqualRegionsTheFirstOfThePairSurvives) {
  // Columns: region 0, region 1, region 3, region 2, two pixels each; 1 and
  // 3 merge (cost 0.001), everything else costs 2 or more.
  const Painting p = SmallPartOfALargePicture(4, 2);
  const LabelGrid segments{{0, 1, 3, 2, 0, 1, 3, 2}, 4};
  const WcKit::Planes smooth = WithA({2000, 0, 1, -2000, 2000, 0, 1, -2000});
  const LabelGrid merged = p.MergeRegions(segments, smooth, std::vector<float>(8, 0.0f));
  EXPECT_EQ(merged.Count, 3);
  // The living regions 0, 1 and 2 are numbered in order; 3 lives on in 1.
  EXPECT_EQ(merged.Labels, (std::vector<int32_t>{0, 1, 1, 2, 0, 1, 1, 2}));
}

TEST(IllustrationRegions, PairsPushedBeforeAChangeAreSkipped) {
  // Z (a* 950) above X (a* 0, six pixels) and Y (a* -300, two pixels).
  // X and Y merge first; the pair (Z, X) of cost 0.95 pushed before that is
  // stale, and the merged region lies 1025 from Z.
  const Painting p = SmallPartOfALargePicture(4, 3);
  const LabelGrid segments{{0, 0, 0, 0, 1, 1, 1, 2, 1, 1, 1, 2}, 3};
  const WcKit::Planes smooth = WithA({950, 950, 950, 950, 0, 0, 0, -300, 0, 0, 0, -300});
  const LabelGrid merged = p.MergeRegions(segments, smooth, std::vector<float>(12, 0.0f));
  EXPECT_EQ(merged.Count, 2);
  EXPECT_EQ(merged.Labels, (std::vector<int32_t>{0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}));
}

TEST(IllustrationRegions, AFlatPixelKeepsItsRegionOnATie) {
  // Two rows of L* 30, m, 60, 60; regions 0 0 1 1. With m = 50 the pixel
  // lies 10 from both means and stays; with 50.5 it is 10.25 from its own
  // mean and 9.5 from the other one, and moves.
  struct Case {
    float m;
    std::vector<int32_t> labels;
  };
  const Case cases[] = {{50, {0, 0, 1, 1, 0, 0, 1, 1}}, {50.5f, {0, 1, 1, 1, 0, 1, 1, 1}}};
  for (const Case& c : cases) {
    Painting p = SmallPartOfALargePicture(4, 2);
    p.Flat = std::vector<uint8_t>(8, 1);
    WcKit::Planes lab = test::FlatPlanes(8, 1, 0, 0, 0);
    lab[0] = {30, c.m, 60, 60, 30, c.m, 60, 60};
    EXPECT_EQ(p.Reassign({0, 0, 1, 1, 0, 0, 1, 1}, 2, lab), c.labels) << c.m;
    // Pixels that are not flat never move.
    p.Flat = std::vector<uint8_t>(8, 0);
    EXPECT_EQ(p.Reassign({0, 0, 1, 1, 0, 0, 1, 1}, 2, lab), (std::vector<int32_t>{0, 0, 1, 1, 0, 0, 1, 1}));
    p.Flat.reset();
    EXPECT_EQ(p.Reassign({0, 0, 1, 1, 0, 0, 1, 1}, 2, lab), (std::vector<int32_t>{0, 0, 1, 1, 0, 0, 1, 1}));
  }
}

TEST(IllustrationRegions, SegmentationAndMergeAreTheSameWithOneAndEightWorkers) {
  const int32_t w = 96, h = 72;
  const WcKit::Planes smooth = test::WavyLab(w, h);
  const std::vector<float> t = test::NoisePlane(w, h, 0.5f, 2);
  const auto [one, eight] = test::WithOneAndEightWorkers([&] {
    const Painting p = test::IllustrationOf(w, h);
    const LabelGrid segments = p.Segment(smooth);
    const LabelGrid merged = p.MergeRegions(segments, smooth, t);
    return std::make_tuple(segments.Labels, segments.Count, merged.Labels, merged.Count);
  });
  EXPECT_EQ(one, eight);
  EXPECT_GT(std::get<1>(one), std::get<3>(one));
  EXPECT_GT(std::get<3>(one), 1);
}

}  // namespace
}  // namespace gr

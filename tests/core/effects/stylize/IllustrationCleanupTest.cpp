#include <gtest/gtest.h>

#include "IllustrationFixtures.h"
#include "core/effects/stylize/IllustrationModel.h"

namespace gr {
namespace {

using Illustration::LabelGrid;
using Illustration::Painting;

constexpr int32_t kFar = (1 << 30) - 1;

TEST(IllustrationCleanup, BoundaryDistanceCountsChessboardStepsToTheNearestBoundaryPixel) {
  const Painting p = test::IllustrationOf(7, 5);
  std::vector<int32_t> labels(35, 0);
  for (int32_t y = 0; y < 5; ++y) labels[static_cast<size_t>(y) * 7] = 1;
  std::vector<int32_t> expected;
  for (int32_t y = 0; y < 5; ++y) {
    for (int32_t v : {0, 0, 1, 2, 3, 4, 5}) expected.push_back(v);
  }
  EXPECT_EQ(p.BoundaryDistance(labels), expected);
  labels = std::vector<int32_t>(35, 0);
  labels[2 * 7 + 3] = 4;  // one pixel in the middle: its 3 x 3 block is 0
  expected = {2, 1, 1, 1, 1, 1, 2,  //
              2, 1, 0, 0, 0, 1, 2,  //
              2, 1, 0, 0, 0, 1, 2,  //
              2, 1, 0, 0, 0, 1, 2,  //
              2, 1, 1, 1, 1, 1, 2};
  EXPECT_EQ(p.BoundaryDistance(labels), expected);
  EXPECT_EQ(p.BoundaryDistance(std::vector<int32_t>(35, 2)), std::vector<int32_t>(35, kFar));
}

TEST(IllustrationCleanup, TheVoteRoundsOutlinesAndLeavesInteriorsAlone) {
  const int32_t w = 48, h = 32;
  const Painting p = test::IllustrationOf(w, h);
  const std::vector<float> jitter = test::NoisePlane(h, 1, 3.99f, 8);
  std::vector<int32_t> labels(static_cast<size_t>(w) * h);
  for (int32_t y = 0; y < h; ++y) {
    const int32_t edge = 24 + static_cast<int32_t>(jitter[y]);
    for (int32_t x = 0; x < w; ++x) labels[static_cast<size_t>(y) * w + x] = x < edge ? 5 : 9;
  }
  const double sigma = 1.2;  // R = 3
  const std::vector<int32_t> voted = p.ModeFilter(labels, sigma, 0, {});
  const std::vector<int32_t> dist = p.BoundaryDistance(labels);
  int32_t changed = 0;
  for (size_t i = 0; i < labels.size(); ++i) {
    if (dist[i] >= 3) {
      EXPECT_EQ(voted[i], labels[i]) << i;
    }
    changed += voted[i] != labels[i] ? 1 : 0;
    EXPECT_TRUE(voted[i] == 5 || voted[i] == 9);
  }
  EXPECT_GT(changed, 0);
  // A weight map switches the pixels above 0.5 to the second kernel.
  const std::vector<float> none(labels.size(), 0.0f), all(labels.size(), 1.0f);
  EXPECT_EQ(p.ModeFilter(labels, sigma, 4, none), voted);
  EXPECT_EQ(p.ModeFilter(labels, sigma, 4, all), p.ModeFilter(labels, 4, 0, {}));
  EXPECT_EQ(p.ModeFilter(labels, sigma, 0, all), voted);
}

TEST(IllustrationCleanup, AWindowCountsOnlyItsFirstTwelveLabels) {
  // A 5 x 5 window (R = 2): eleven single labels come first in row order,
  // then label 12 fills the rest around the centre (label 0). Counted, label
  // 12 would win; as the thirteenth label it is ignored.
  const Painting p = test::IllustrationOf(5, 5);
  std::vector<int32_t> labels(25, 12);
  for (int32_t k = 0; k < 11; ++k) labels[k] = k + 1;
  labels[12] = 0;
  EXPECT_EQ(p.ModeFilter(labels, 0.7, 0, {})[12], 0);
  labels[0] = 12;  // now label 12 is the second label seen and wins
  EXPECT_EQ(p.ModeFilter(labels, 0.7, 0, {})[12], 12);
}

TEST(IllustrationCleanup, PiecesTouchingOnlyAtACornerAreTwoPieces) {
  const Painting p = test::IllustrationOf(4, 4);
  const std::vector<int32_t> labels{0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 1, 1, 0, 0};
  const LabelGrid pieces = p.MergeSmall(labels, 1, std::vector<float>(16, 0.0f), {}, test::FlatPlanes(4, 4, 50, 0, 0), 28, 0.25);
  EXPECT_EQ(pieces.Count, 4);
  EXPECT_EQ(pieces.Labels, (std::vector<int32_t>{0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3}));
}

TEST(IllustrationCleanup, SmallPiecesMergeUnlessTheyAreDistinctDetails) {
  struct Case {
    const char* name;
    double areaBase;
    float distance;
    int32_t count;
  };
  const Case cases[] = {
      {"small and similar", 20, 10, 1},
      {"small and distinct", 20, 40, 2},
      {"a distinct speck", 40, 40, 1},  // 9 pixels, below a quarter of 40
      {"not small", 5, 10, 2},
  };
  for (const Case& c : cases) {
    const int32_t w = 20, h = 20;
    const Painting p = test::IllustrationOf(w, h);
    std::vector<int32_t> labels(static_cast<size_t>(w) * h, 0);
    WcKit::Planes colours = test::FlatPlanes(w, h, 50, 0, 0);
    for (int32_t y = 5; y < 8; ++y) {
      for (int32_t x = 5; x < 8; ++x) {
        labels[static_cast<size_t>(y) * w + x] = 3;
        colours[0][static_cast<size_t>(y) * w + x] = 50 + c.distance;
      }
    }
    const LabelGrid out = p.MergeSmall(labels, c.areaBase, std::vector<float>(labels.size(), 0.0f), {}, colours, 28, 0.25);
    EXPECT_EQ(out.Count, c.count) << c.name;
  }
  // Busy pieces need more area: T = 1 makes the threshold four times the base.
  const Painting p = test::IllustrationOf(20, 20);
  std::vector<int32_t> labels(400, 0);
  for (int32_t x = 0; x < 20; ++x) labels[x] = 1;  // 20 pixels
  std::vector<float> t(400, 0.0f);
  EXPECT_EQ(p.MergeSmall(labels, 10, t, {}, test::FlatPlanes(20, 20, 50, 0, 0), 28, 0.25).Count, 2);
  for (int32_t x = 0; x < 20; ++x) t[x] = 1;
  EXPECT_EQ(p.MergeSmall(labels, 10, t, {}, test::FlatPlanes(20, 20, 50, 0, 0), 28, 0.25).Count, 1);
}

TEST(IllustrationCleanup, ASmallPieceJoinsTheLongestBoundaryOrItsParentsNeighbour) {
  // Region 0 on columns 0 to 2, region 1 on columns 3 to 5, and a small
  // piece (label 2) at column 2 of rows 0 and 1: three edges with 0, two with 1.
  const Painting p = test::IllustrationOf(6, 4);
  std::vector<int32_t> labels(24);
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 6; ++x) labels[static_cast<size_t>(y) * 6 + x] = x < 3 ? 0 : 1;
  }
  labels[2] = labels[8] = 2;
  const std::vector<float> t(24, 0.0f);
  const WcKit::Planes colours = test::FlatPlanes(6, 4, 50, 0, 0);
  const LabelGrid alone = p.MergeSmall(labels, 5, t, {}, colours, 28, 0.25);
  EXPECT_EQ(alone.Count, 2);
  EXPECT_EQ(alone.Labels[2], alone.Labels[0]);
  // Parents: the piece and region 1 come from the same region, so the
  // shorter boundary counts four times.
  std::vector<int32_t> parents(24);
  for (size_t i = 0; i < 24; ++i) parents[i] = labels[i] == 0 ? 8 : 7;
  const LabelGrid family = p.MergeSmall(labels, 5, t, parents, colours, 28, 0.25);
  EXPECT_EQ(family.Count, 2);
  EXPECT_EQ(family.Labels[2], family.Labels[3]);
}

TEST(IllustrationCleanup, APieceWhoseNeighboursJoinedItHasNoTargetAndStays) {
  // Both pieces are small; the smaller joins the larger, which then finds
  // only itself among its neighbours.
  const Painting p = test::IllustrationOf(4, 2);
  const LabelGrid out = p.MergeSmall(std::vector<int32_t>{0, 0, 0, 1, 0, 0, 0, 1}, 100, std::vector<float>(8, 0.0f), {},
                                     test::FlatPlanes(4, 2, 50, 0, 0), 28, 0.25);
  EXPECT_EQ(out.Count, 1);
  EXPECT_EQ(out.Labels, std::vector<int32_t>(8, 0));
}

TEST(IllustrationCleanup, TheCleanUpIsTheSameWithOneAndEightWorkers) {
  const int32_t w = 96, h = 72;
  Illustration::WorkingPicture picture;
  picture.Smooth = test::WavyLab(w, h);
  picture.T = test::NoisePlane(w, h, 0.5f, 6);
  for (float& v : picture.T) v += 0.5f;
  picture.TMax = 1;
  const auto [one, eight] = test::WithOneAndEightWorkers([&] {
    const Painting p = test::IllustrationOf(w, h, test::PartOf(400, 300));
    const LabelGrid segments = p.Segment(picture.Smooth);
    const LabelGrid cleaned = p.CleanRegions(segments, picture);
    return std::make_pair(cleaned.Labels, cleaned.Count);
  });
  EXPECT_EQ(one, eight);
  EXPECT_GT(one.second, 1);
  for (int32_t label : one.first) ASSERT_TRUE(label >= 0 && label < one.second);
}

}  // namespace
}  // namespace gr

#include "core/effects/angularity/AngularitySegmentation.h"

#include <gtest/gtest.h>

#include <set>

#include "AngularityPictures.h"
#include "core/effects/angularity/LabTable.h"

namespace gr {
namespace {

using Angularity::LabPlanes;

// Planes of one colour with another painted where paint(x, y) is true.
template <typename Paint>
LabPlanes Painted(int32_t w, int32_t h, float background, float foreground, Paint&& paint) {
  LabPlanes p{std::vector<float>(w * h, background), std::vector<float>(w * h, 0.0f),
              std::vector<float>(w * h, 0.0f), w, h};
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      if (paint(x, y)) p.L[y * w + x] = foreground;
    }
  }
  return p;
}

TEST(AngularitySegmentation, NextRandomIsSplitMix64) {
  uint64_t state = 0;
  // SplitMix64's first output from state 0 is 0xE220A8397B1DCDAF.
  EXPECT_EQ(Angularity::NextRandom(state), (0xE220A8397B1DCDAFull >> 11) * 0x1.0p-53);
  EXPECT_EQ(state, 0x9E3779B97F4A7C15ull);
  for (int i = 0; i < 1000; ++i) {
    double v = Angularity::NextRandom(state);
    ASSERT_GE(v, 0.0);
    ASSERT_LT(v, 1.0);
  }
}

// Along a lightness ramp with a spread above the threshold inside the
// disc, each pixel snaps to the nearer extreme.
TEST(AngularitySegmentation, SharpenEdgesSnapsRampsToTheirEnds) {
  LabPlanes p{{0, 0, 0, 5, 10, 15, 15, 15}, std::vector<float>(8, 1.0f), std::vector<float>(8, 2.0f), 8, 1};
  Angularity::SharpenEdges(p, 2, 8.0f);
  EXPECT_EQ(p.L, (std::vector<float>{0, 0, 0, 0, 15, 15, 15, 15}));
  // A spread of at most the threshold is left alone.
  LabPlanes gentle{{0, 0, 0, 4, 8, 8, 8, 8}, std::vector<float>(8), std::vector<float>(8), 8, 1};
  Angularity::SharpenEdges(gentle, 2, 8.0f);
  EXPECT_EQ(gentle.L, (std::vector<float>{0, 0, 0, 4, 8, 8, 8, 8}));
}

TEST(AngularitySegmentation, QuantiseWithEqualSamplesGivesOneClass) {
  LabPlanes p = Painted(20, 10, 40.0f, 40.0f, [](int32_t, int32_t) { return false; });
  uint64_t state = 42;
  std::vector<int32_t> labels = Angularity::Quantise(p, 48, state);
  EXPECT_EQ(labels, std::vector<int32_t>(200, 0));
}

TEST(AngularitySegmentation, QuantiseWithFewSamplesUsesThemAll) {
  // 15 pixels give the samples 0, 7 and 14, so k = 3 and every colour of the
  // three gets its own class.
  LabPlanes p{std::vector<float>(15), std::vector<float>(15), std::vector<float>(15), 15, 1};
  for (int32_t i = 0; i < 15; ++i) p.L[i] = i < 7 ? 10.0f : i < 14 ? 50.0f : 90.0f;
  uint64_t state = 1;
  std::vector<int32_t> labels = Angularity::Quantise(p, 48, state);
  std::set<int32_t> classes(labels.begin(), labels.end());
  EXPECT_EQ(classes.size(), 3u);
  for (int32_t i = 1; i < 15; ++i) EXPECT_EQ(labels[i] == labels[i - 1], i != 7 && i != 14) << i;
}

TEST(AngularitySegmentation, QuantiseGivesTheSameLabelsForOneAndEightWorkers) {
  BgrImage picture = test::Bgr(test::Shapes(300, 200));
  LabTable::Planes lab = LabTable::Convert(picture);
  LabPlanes p{lab.L, lab.A, lab.B, 300, 200};
  std::vector<int32_t> one, eight;
  uint64_t a = 7, b = 7;
  {
    test::ScopedCores cores(1);
    one = Angularity::Quantise(p, 48, a);
  }
  {
    test::ScopedCores cores(8);
    eight = Angularity::Quantise(p, 48, b);
  }
  EXPECT_EQ(one, eight);
  EXPECT_EQ(a, b);
}

TEST(AngularitySegmentation, SplitComponentsNumbersByLabelThenReadingOrder) {
  std::vector<int32_t> labels{1, 0, 1, 0,
                              1, 0, 1, 1};
  auto [regions, count] = Angularity::SplitComponents(labels, 4, 2);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(regions, (std::vector<int32_t>{3, 1, 4, 2,
                                           3, 1, 4, 4}));
}

// Runs the merge on planes whose regions are the connected areas of equal
// lightness; returns the final count.
int32_t Merge(const LabPlanes& p, std::vector<int32_t>* labelsOut = nullptr) {
  std::vector<int32_t> classes(p.L.size());
  for (size_t i = 0; i < p.L.size(); ++i) classes[i] = static_cast<int32_t>(p.L[i]);
  auto [labels, count] = Angularity::SplitComponents(classes, p.Width, p.Height);
  int32_t merged = Angularity::MergeSmallRegions(p, labels, count, 12, 6000, 8, 22);
  if (labelsOut) *labelsOut = labels;
  return merged;
}

TEST(AngularitySegmentation, TinyRegionsAreMergedWhateverTheirColour) {
  std::vector<int32_t> labels;
  LabPlanes p = Painted(10, 10, 20, 90, [](int32_t x, int32_t y) { return y == 4 && x >= 4 && x < 7; });
  EXPECT_EQ(Merge(p, &labels), 1);
  EXPECT_EQ(labels, std::vector<int32_t>(100, 0));
}

TEST(AngularitySegmentation, DistinctThinLinesSurvive) {
  // A one-pixel line of 12 pixels down the middle is thin; 50 units
  // brighter than the two halves beside it it survives, 5 units brighter it
  // joins one of them (the halves stay apart: they are large).
  auto line = [](int32_t x, int32_t) { return x == 6; };
  EXPECT_EQ(Merge(Painted(12, 12, 20, 70, line)), 3);
  EXPECT_EQ(Merge(Painted(12, 12, 20, 25, line)), 2);
}

TEST(AngularitySegmentation, DistinctSmallPatchesSurvive) {
  // A 3 x 3 patch in a corner has only 6 boundary edges, so it is small but
  // not thin; it stays when area * distance^2 exceeds 6000.
  auto patch = [](int32_t x, int32_t y) { return x < 3 && y < 3; };
  EXPECT_EQ(Merge(Painted(12, 12, 20, 80, patch)), 2);
  EXPECT_EQ(Merge(Painted(12, 12, 20, 30, patch)), 1);
}

}  // namespace
}  // namespace gr

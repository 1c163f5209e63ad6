// Segmentation rules on tiny planes: k-means seeds twice, and a distinct thin
// line needs six pixels to survive the merging.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/effects/angularity/AngularitySegmentation.h"

namespace gr {
namespace {

using Angularity::LabPlanes;

LabPlanes Lightness(int32_t w, int32_t h, const std::vector<float>& values) {
  return {values, std::vector<float>(values.size(), 0.0f), std::vector<float>(values.size(), 0.0f), w, h};
}

TEST(SegmentationRules, KMeansSeedsTwice) {
  // Each k-means++ seeding takes one draw per centre and a draw advances the
  // SplitMix64 state by its constant: two seedings of k centres move it by
  // 2 k steps.
  std::vector<float> values(24 * 24);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>((i * 37) % 100);
  LabPlanes planes = Lightness(24, 24, values);
  for (int32_t k : {1, 3, 6}) {
    uint64_t state = 12345;
    Angularity::Quantise(planes, k, state);
    EXPECT_EQ(state, 12345 + 2 * static_cast<uint64_t>(k) * 0x9E3779B97F4A7C15ull) << k;
  }
}

int32_t MergedCount(int32_t lineLength) {
  // A bright one-pixel line of lineLength pixels along row 6 of a dark 14 x 14
  // plane: thin, far brighter than its surroundings.
  const int32_t w = 14, h = 14;
  std::vector<int32_t> classes(w * h, 0);
  std::vector<float> values(w * h, 20.0f);
  for (int32_t x = 3; x < 3 + lineLength; ++x) {
    classes[6 * w + x] = 1;
    values[6 * w + x] = 70.0f;
  }
  LabPlanes planes = Lightness(w, h, values);
  auto [labels, count] = Angularity::SplitComponents(classes, w, h);
  return Angularity::MergeSmallRegions(planes, labels, count, 12, 6000, 8, 22);
}

TEST(SegmentationRules, DistinctThinLinesNeedSixPixels) {
  struct Case {
    int32_t length, regions;
  };
  const Case cases[] = {{4, 1}, {5, 1}, {6, 2}, {7, 2}, {9, 2}};
  for (const Case& c : cases) EXPECT_EQ(MergedCount(c.length), c.regions) << c.length;
}

}  // namespace
}  // namespace gr

// How a stroke is laid into the drawing, seen on a black picture where the
// short strokes seldom cross: the middle keeps a quarter of the white
// (t = 64), the next pixels more (t = 160), the ends all of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "core/effects/EffectContext.h"
#include "core/effects/drawing/PencilSketch2.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

TEST(PencilSketch2Lay, AStrokeKeepsAQuarterOfTheOldValueAtItsMiddle) {
  // Strokes of five pixels with the tone (0 + 2 x 255) / 3 = 170 over white:
  // the middle becomes (64 x 255 + 191 x 170) / 255 = 191, its neighbours
  // (160 x 255 + 95 x 170) / 255 = 223.
  for (int32_t seed : {1, 2}) {
    EffectContext context;
    context.FixedSeed = seed;
    PixelBuffer result = PencilSketch2::Apply(test::Filled(160, 160, 0xFF000000u), 1, 0, 0, 0, 100, context);
    std::map<uint32_t, int32_t> counts;
    for (uint32_t p : result.Pixels) {
      if ((p & 0xFF) != 255) ++counts[p & 0xFF];
    }
    std::vector<std::pair<int32_t, uint32_t>> byCount;
    for (auto [value, count] : counts) byCount.push_back({count, value});
    std::sort(byCount.rbegin(), byCount.rend());
    ASSERT_GE(byCount.size(), 3u);
    EXPECT_EQ(byCount[0].second, 223u) << seed;
    EXPECT_EQ(byCount[1].second, 191u) << seed;
    EXPECT_NEAR(byCount[0].first, 2.0 * byCount[1].first, 0.25 * byCount[1].first) << seed;
    EXPECT_GT(byCount[1].first, 2 * byCount[2].first) << seed;
  }
}

}  // namespace
}  // namespace gr

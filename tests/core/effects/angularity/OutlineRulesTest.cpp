// The outline rules pinned on small cases: the chain jitter spans 0.6 .. 1.4
// from its hash, and a bend exactly at either limit still counts as gentle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/effects/angularity/Outlines.h"
#include "core/image/StableMath.h"

namespace gr {
namespace {

using Outlines::D;

TEST(OutlineRules, JitterIsTheHashSpreadOverSixTenthsToOneAndFourTenths) {
  double lowest = 2, highest = 0;
  for (int32_t x = 0; x < 3000; ++x) {
    int32_t pos = x % 7, neg = x % 4 - 1;
    int64_t m = Outlines::Mix4(x, 3 * x + 1, pos, neg) % 1000;
    if (m < 0) m += 1000;
    double jitter = Outlines::Jitter({x, 3 * x + 1}, pos, neg);
    ASSERT_NEAR(jitter, 0.6 + 0.8 * m / 999.0, 1e-12) << x;
    lowest = std::min(lowest, jitter);
    highest = std::max(highest, jitter);
  }
  EXPECT_LT(lowest, 0.605);
  EXPECT_GT(highest, 1.395);
}

double BendAt(const std::vector<D>& p, size_t i) {
  double dx1 = p[i + 1].X - p[i].X, dy1 = p[i + 1].Y - p[i].Y;
  double dx2 = p[i + 2].X - p[i + 1].X, dy2 = p[i + 2].Y - p[i + 1].Y;
  return StableMath::Atan2(dx1 * dy2 - dy1 * dx2, dx1 * dx2 + dy2 * dy1) * 57.29577951308232;
}

TEST(OutlineRules, BendsAtTheLimitsAreGentle) {
  // Around a square and on: every bend is the same quarter turn, as the
  // rounding measures it. Limits set exactly to it still take the run in.
  const std::vector<D> path{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {10, 0}, {10, 10}};
  double bend = BendAt(path, 0);
  for (size_t i = 1; i + 2 < path.size(); ++i) ASSERT_EQ(BendAt(path, i), bend);
  EXPECT_GT(Outlines::RoundArcs(path, 3, bend, bend, 2).size(), path.size());
  EXPECT_EQ(Outlines::RoundArcs(path, 3, std::nextafter(bend, 1e9), 180, 2), path);
  EXPECT_EQ(Outlines::RoundArcs(path, 3, 0, std::nextafter(bend, 0.0), 2), path);
}

}  // namespace
}  // namespace gr

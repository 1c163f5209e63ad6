// The contour tracer's rules on small generated edges: thinning across the
// edge also on diagonals, the comparison with the neighbourhood's mean
// gradient, and ink laid on the darker side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/effects/EffectContext.h"
#include "core/effects/drawing/Contours.h"

namespace gr {
namespace {

PixelBuffer Painted(int32_t w, int32_t h, const std::function<bool(int32_t, int32_t)>& bright) {
  PixelBuffer p(w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) p.Pixels[y * w + x] = bright(x, y) ? 0xFFFFFFFFu : 0xFF000000u;
  }
  return p;
}

TEST(ContourRules, DiagonalEdgesAreThinnedAcrossThemselves) {
  // Both diagonals: after thinning no row holds more than two pixels of the
  // edge (away from the picture's border).
  const int32_t n = 40;
  for (bool rising : {true, false}) {
    PixelBuffer edge = Painted(n, n, [&](int32_t x, int32_t y) { return rising ? x + y > n : x > y; });
    EffectContext context;
    Contours c = Contours::Trace(edge, 1.0f, 50, 1, 6, context);
    for (int32_t y = 8; y < n - 8; ++y) {
      int32_t thick = 0;
      for (int32_t x = 2; x < n - 2; ++x) thick += c.Strength[y * n + x] > 0;
      EXPECT_GE(thick, 1) << rising << " row " << y;
      EXPECT_LE(thick, 2) << rising << " row " << y;
    }
  }
}

bool AnyEdge(const Contours& c) { return std::any_of(c.Edge.begin(), c.Edge.end(), [](uint8_t e) { return e != 0; }); }

TEST(ContourRules, StrongPixelsMustStandOutFromTheirNeighbourhood) {
  // A lone step: a small neighbourhood is mostly edge, so its mean gradient
  // times k (3.5 - level / 50) beats the edge's own strength; the smallest
  // radius whose mean is low enough falls as the level lowers k.
  struct Case {
    int32_t level, radius;
    bool traced;
  };
  const Case cases[] = {{25, 3, false}, {25, 4, true}, {50, 2, false}, {50, 3, true},
                        {75, 1, false}, {75, 2, true}, {100, 1, true}};
  PixelBuffer step = Painted(52, 24, [](int32_t x, int32_t) { return x >= 26; });
  for (const Case& c : cases) {
    EffectContext context;
    EXPECT_EQ(AnyEdge(Contours::Trace(step, 1.0f, c.level, 1, c.radius, context)), c.traced)
        << c.level << " " << c.radius;
  }
}

TEST(ContourRules, InkLiesOnTheDarkerSide) {
  // A vertical step, dark on the left or on the right: the ink's weight
  // lies a pixel into the dark side of the traced edge.
  for (bool darkLeft : {true, false}) {
    PixelBuffer step = Painted(40, 24, [&](int32_t x, int32_t) { return darkLeft ? x >= 20 : x < 20; });
    EffectContext context;
    std::vector<uint8_t> ink = Contours::Detect(step, 50, 0, context);
    Contours c = Contours::Trace(step, 1.0f, 50, 4, 6, context);
    double inkX = 0, inkSum = 0, edgeX = 0, edges = 0;
    for (int32_t y = 2; y < 22; ++y) {
      for (int32_t x = 0; x < 40; ++x) {
        inkX += ink[y * 40 + x] * static_cast<double>(x);
        inkSum += ink[y * 40 + x];
        if (c.Edge[y * 40 + x]) edgeX += x, edges += 1;
      }
    }
    ASSERT_GT(inkSum, 0);
    ASSERT_GT(edges, 0);
    EXPECT_NEAR(inkX / inkSum, edgeX / edges + (darkLeft ? -1 : 1), 0.3) << darkLeft;
  }
}

}  // namespace
}  // namespace gr

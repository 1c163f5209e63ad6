// The stippling's error diffusion on a tiny grey picture, cell by cell: an
// eighth of each cell's error goes to each of six neighbours (two to the
// right, three below, one two rows down), the rest is dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/effects/EffectContext.h"
#include "core/effects/drawing/Stippling.h"
#include "core/image/Numerics.h"

namespace gr {
namespace {

// Which cells of a w x h grey picture become ink at threshold x, following
// the diffusion step by step on bytes. A grey ink cell turns black.
std::vector<bool> ExpectedInk(std::vector<int32_t> grey, int32_t w, int32_t h, float x) {
  std::vector<bool> ink(grey.size());
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t c = 0; c < w; ++c) {
      size_t i = static_cast<size_t>(y) * w + c;
      float old = F(grey[i] / 255.0);
      float now = old >= x ? 1.0f : 0.0f;
      ink[i] = now == 0.0f;
      grey[i] = RoundToInt32(std::max(0.0f, now) * 255.0);
      float e = F((static_cast<double>(old) - now) * 0.125);
      const int32_t to[6][2] = {{1, 0}, {2, 0}, {-1, 1}, {0, 1}, {1, 1}, {0, 2}};
      for (const auto& d : to) {
        int32_t nx = c + d[0], ny = y + d[1];
        if (nx < 0 || nx >= w || ny >= h) continue;
        int32_t& v = grey[static_cast<size_t>(ny) * w + nx];
        v = RoundToInt32(std::clamp(F(v / 255.0 + e), 0.0f, 1.0f) * 255.0);
      }
    }
  }
  return ink;
}

TEST(StipplingDiffusion, InkCellsFollowAtkinsonsSixEighths) {
  const int32_t w = 16, h = 12;
  std::vector<int32_t> grey(w * h);
  PixelBuffer source(w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      int32_t g = 40 + (x * 11 + y * 7) % 180;
      grey[y * w + x] = g;
      source.Pixels[y * w + x] = 0xFF000000u | static_cast<uint32_t>(g) * 0x010101u;
    }
  }
  for (int32_t darkening : {100, 128, 170}) {
    std::vector<bool> expected = ExpectedInk(grey, w, h, F(darkening / 255.0));
    for (bool parallel : {false, true}) {
      EffectContext context;
      PixelBuffer result = parallel ? Stippling::ApplyParallel(source, darkening, 0, 50, 0, 0, context)
                                    : Stippling::Apply(source, darkening, 0, 50, 0, 0, context);
      int32_t inked = 0;
      for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(result.Pixels[i] != 0xFFFFFFFFu, expected[i]) << darkening << " cell " << i;
        inked += expected[i];
      }
      EXPECT_GT(inked, 20) << darkening;
      EXPECT_LT(inked, w * h - 20) << darkening;
    }
  }
}

}  // namespace
}  // namespace gr

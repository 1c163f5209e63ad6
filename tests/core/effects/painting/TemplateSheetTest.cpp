// The template sheet that the smooth and stochastic painters cut their
// brushes from.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "core/brushes/BrushKit.h"

namespace gr {
namespace {

constexpr int32_t kTile = 250;

TEST(TemplateSheet, DarkMarksInTilesZeroTo37ClearOfTheirEdges) {
  const PixelBuffer sheet = BrushKit::LoadImage("TemplateMatchingBrushes.webp");
  ASSERT_EQ(sheet.Width, 1250);
  ASSERT_EQ(sheet.Height, 2000);
  for (int32_t i = 0; i < 40; ++i) {
    // Tiles are numbered row by row, five to a row: tile 26 starts at column 1 x 250 and row 5 x
    // 250 = 1250.
    const int32_t left = i % 5 * kTile, top = i / 5 * kTile;
    int64_t ink = 0, near = 0;
    double s = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int32_t y = 0; y < kTile; ++y) {
      for (int32_t x = 0; x < kTile; ++x) {
        const uint32_t p = sheet.Pixels[static_cast<size_t>(top + y) * sheet.Width + left + x];
        ASSERT_EQ(p >> 24, 255u);
        const double luma = (0.299 * ((p >> 16) & 255u) + 0.587 * ((p >> 8) & 255u) + 0.114 * (p & 255u)) / 255.0;
        // Darkness is read as coverage: black gives 1, white 0. Anything under 10 / 255 is treated
        // as paper and enters neither the ink count nor the sums.
        const double cover = 1.0 - luma;
        if (cover < 10.0 / 255.0) continue;
        ++ink;
        if (x < 4 || y < 4 || x >= kTile - 4 || y >= kTile - 4) ++near;
        s += cover, sx += cover * x, sy += cover * y;
        sxx += cover * x * x, syy += cover * y * y, sxy += cover * x * y;
      }
    }
    EXPECT_EQ(near, 0) << "tile " << i;
    if (i >= 38) {
      EXPECT_EQ(ink, 0) << "tile " << i;
      continue;
    }
    EXPECT_GT(ink, 1000) << "tile " << i;
    if (i == 26 || i == 36) {
      // The tiles the smooth painter uses: long marks.
      const double mx = sx / s, my = sy / s;
      const double a = sxx / s - mx * mx, b = syy / s - my * my, c = sxy / s - mx * my;
      // The two eigenvalues of the covariance matrix are the spreads along and across the mark,
      // whichever way it is turned. They are variances, so a ratio of 2 means about 1.4 times as
      // long as wide.
      const double root = std::sqrt((a - b) * (a - b) / 4 + c * c);
      const double major = (a + b) / 2 + root, minor = (a + b) / 2 - root;
      EXPECT_GE(major / minor, 2.0) << "tile " << i;
    }
  }
}

}  // namespace
}  // namespace gr

// The embedded brush sheets of the stamping painters: sizes, which cells
// hold a tip, clear cell margins, elongated bristle strokes, heavy splashes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/brushes/BrushKit.h"

namespace gr {
namespace {

constexpr int32_t kCell = 256;

// Alpha of pixel (x, y) of cell index.
int32_t AlphaAt(const PixelBuffer& sheet, int32_t index, int32_t x, int32_t y) {
  // Cells run left to right, eight to a row: index 10 starts at x = 2 * 256 = 512, y = 256.
  const int32_t left = index % 8 * kCell, top = index / 8 * kCell;
  return static_cast<int32_t>(sheet.Pixels[static_cast<size_t>(top + y) * sheet.Width + left + x] >> 24);
}

// Uses the same limit as the sheet cutter, where alpha 10 is still empty and 11 is ink, so the
// count of inked cells can be compared with what LoadBrushes returns.
bool Inked(const PixelBuffer& sheet, int32_t index) {
  for (int32_t y = 0; y < kCell; ++y)
    for (int32_t x = 0; x < kCell; ++x)
      if (AlphaAt(sheet, index, x, y) >= 11) return true;
  return false;
}

// Major over minor axis of the alpha-weighted second moments.
double MomentRatio(const PixelBuffer& sheet, int32_t index) {
  double s = 0, sx = 0, sy = 0;
  for (int32_t y = 0; y < kCell; ++y)
    for (int32_t x = 0; x < kCell; ++x) {
      const double a = AlphaAt(sheet, index, x, y);
      s += a, sx += a * x, sy += a * y;
    }
  // Needs a cell with some ink, as an empty one would divide 0 by 0.
  const double mx = sx / s, my = sy / s;
  double xx = 0, yy = 0, xy = 0;
  for (int32_t y = 0; y < kCell; ++y)
    for (int32_t x = 0; x < kCell; ++x) {
      const double a = AlphaAt(sheet, index, x, y);
      xx += a * (x - mx) * (x - mx), yy += a * (y - my) * (y - my), xy += a * (x - mx) * (y - my);
    }
  // mean + spread and mean - spread are the eigenvalues of the 2 x 2 moment matrix, so the ratio
  // does not depend on the stroke's direction. It compares variances: a ratio of 2 means a stroke
  // about 1.4 times as long as wide.
  const double mean = (xx + yy) / 2, spread = std::sqrt((xx - yy) * (xx - yy) / 4 + xy * xy);
  return (mean + spread) / (mean - spread);
}

TEST(BrushSheetAssets, SizesInkedCellsAndClearMargins) {
  struct Case {
    const char* name;
    int32_t height, tips;
  };
  for (const Case& c : {Case{"PastelBrushes.webp", 512, 16}, Case{"DefaultBrushes.webp", 1536, 40},
                        Case{"WatercolorBrushes.webp", 768, 24}}) {
    const PixelBuffer sheet = BrushKit::LoadImage(c.name);
    ASSERT_EQ(sheet.Width, 2048) << c.name;
    ASSERT_EQ(sheet.Height, c.height) << c.name;
    // A sheet can have spare cells: 1536 / 256 * 8 = 48 cells hold 40 tips, and the last 8 must be
    // empty.
    const int32_t cells = c.height / kCell * 8;
    for (int32_t i = 0; i < cells; ++i) {
      EXPECT_EQ(Inked(sheet, i), i < c.tips) << c.name << " cell " << i;
      // The highest alpha in the 4 pixel frame along the cell's border, which has to be exactly 0;
      // even ink too faint to count as a tip fails.
      int32_t edge = 0;
      for (int32_t y = 0; y < kCell; ++y)
        for (int32_t x = 0; x < kCell; ++x)
          if (std::min({x, y, kCell - 1 - x, kCell - 1 - y}) < 4) edge = std::max(edge, AlphaAt(sheet, i, x, y));
      EXPECT_EQ(edge, 0) << c.name << " cell " << i;
    }
    EXPECT_EQ(BrushKit::LoadBrushes(c.name, {}).size(), static_cast<size_t>(c.tips)) << c.name;
  }
}

TEST(BrushSheetAssets, BristleStrokesAreElongatedAndSplashesHeavy) {
  const PixelBuffer strokes = BrushKit::LoadImage("DefaultBrushes.webp");
  for (int32_t i = 0; i < 40; ++i) EXPECT_GE(MomentRatio(strokes, i), 2.0) << i;
  const PixelBuffer splashes = BrushKit::LoadImage("WatercolorBrushes.webp");
  for (int32_t i = 0; i < 24; ++i) {
    int64_t sum = 0;
    for (int32_t y = 0; y < kCell; ++y)
      for (int32_t x = 0; x < kCell; ++x)
        if (int32_t a = AlphaAt(splashes, i, x, y); a > 20) sum += a;
    // Alpha above 20 adding up to more than 1000 are the limits the DominantAngle tests use, below
    // which that function gives angle 0.
    EXPECT_GT(sum, 1000) << i;
  }
}

}  // namespace
}  // namespace gr

// The embedded bristle brushes and the cleaning of the gouache tip.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "core/brushes/BrushKit.h"
#include "core/effects/painting/GouachePainting.h"

namespace gr {
namespace {

// Alpha is the top byte of a pixel; the sum is a plain total from 0 to 255 per pixel.
int64_t AlphaMass(const PixelBuffer& picture) {
  int64_t mass = 0;
  for (uint32_t p : picture.Pixels) mass += p >> 24;
  return mass;
}

TEST(BristleBrushes, SizesAndMeanAlpha) {
  struct Case {
    const char* name;
    int32_t width, height;
  };
  const Case cases[] = {{"PaintBrushSim.png", 80, 80}, {"PaintBrushSim2.png", 54, 56}, {"PaintBrushSim3.png", 38, 39}};
  for (const Case& c : cases) {
    const PixelBuffer brush = BrushKit::LoadImage(c.name);
    EXPECT_EQ(brush.Width, c.width) << c.name;
    EXPECT_EQ(brush.Height, c.height) << c.name;
    // Dividing by 255 per pixel brings the mean to 0..1: an opaque 80 x 80 picture has mass
    // 1,632,000 and mean 1.
    const double mean = static_cast<double>(AlphaMass(brush)) / (255.0 * brush.Pixels.size());
    EXPECT_GE(mean, 0.25) << c.name;
    EXPECT_LE(mean, 0.60) << c.name;
    // Soft: partial alpha as well as none and some full.
    int64_t partial = 0;
    // Each comparison adds 0 or 1, so this counts pixels; an 80 x 80 brush needs more than 640 of
    // them.
    for (uint32_t p : brush.Pixels) partial += (p >> 24) > 0 && (p >> 24) < 255;
    EXPECT_GT(partial, static_cast<int64_t>(brush.Pixels.size() / 10)) << c.name;
  }
}

TEST(BristleBrushes, CleaningKeepsTheGouacheTipsMass) {
  const PixelBuffer brush = BrushKit::LoadImage("PaintBrushSim2.png");
  const GouachePainting::BrushTip& tip = GouachePainting::Tip();
  ASSERT_EQ(tip.Width, 54);
  ASSERT_EQ(tip.Height, 56);
  // The loop below indexes both arrays with k, so unequal sizes must end the test here.
  ASSERT_EQ(tip.Mask.size(), brush.Pixels.size());
  const int64_t kept = std::accumulate(tip.Mask.begin(), tip.Mask.end(), int64_t{0});
  // Cross-multiplying keeps the comparison in whole numbers: cleaning may take at most 5% of the
  // mass.
  EXPECT_GE(kept * 100, AlphaMass(brush) * 95);
  for (size_t k = 0; k < tip.Mask.size(); ++k) {
    // Cleaning only removes.
    ASSERT_TRUE(tip.Mask[k] == 0 || tip.Mask[k] == brush.Pixels[k] >> 24) << k;
  }
}

TEST(BristleBrushes, CleaningDropsGroupsUnderTenPixels) {
  // 12 x 6: a 9-pixel block (dropped), a 10-pixel diagonal chain (kept: the
  // groups are 8-connected) and a single speck (dropped).
  const int32_t w = 12, h = 6;
  std::vector<uint8_t> mask(static_cast<size_t>(w) * h, 0);
  auto set = [&](int32_t x, int32_t y) { mask[static_cast<size_t>(y) * w + x] = 200; };
  for (int32_t y = 0; y < 3; ++y) {
    for (int32_t x = 0; x < 3; ++x) set(x, y);
  }
  // Each row adds x = 5 + i and 6 + i, so five rows make ten pixels, ending at (10, 4). Columns 3
  // and 4 stay empty in the top row, which keeps the chain apart from the block.
  for (int32_t i = 0; i < 5; ++i) set(5 + i, i), set(6 + i, i);
  set(0, 5);
  std::vector<uint8_t> expected(mask.size(), 0);
  for (int32_t i = 0; i < 5; ++i) {
    expected[static_cast<size_t>(i) * w + 5 + i] = 200;
    expected[static_cast<size_t>(i) * w + 6 + i] = 200;
  }
  GouachePainting::CleanMask(mask, w, h);
  // Comparing the whole mask also proves that kept pixels still hold 200.
  EXPECT_EQ(mask, expected);
}

}  // namespace
}  // namespace gr

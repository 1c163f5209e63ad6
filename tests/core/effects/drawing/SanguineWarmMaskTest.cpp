// Where the red chalk takes over the darkest charcoal: only in warm colours,
// those that are both reddish (a* above 4) and yellowish (b* above 0). Any
// other dark gives exactly the picture a grey of its place gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/effects/EffectContext.h"
#include "core/effects/drawing/Sanguine.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

// The colour on the right half of a light picture, so that it is the dark.
PixelBuffer Drawn(uint32_t colour) {
  PixelBuffer source = test::Filled(64, 48, 0xFFE0E0E0u);
  for (int32_t y = 0; y < 48; ++y) {
    for (int32_t x = 32; x < 64; ++x) source.Pixels[y * 64 + x] = colour;
  }
  EffectContext context;
  context.FixedSeed = 3;
  return Sanguine::Apply(source, 50, 50, 100, 100, 0, context);
}

// Red minus blue, averaged over the darkest tenth of the result (by green).
double DarkestRedness(const PixelBuffer& result) {
  std::vector<uint32_t> pixels = result.Pixels;
  std::sort(pixels.begin(), pixels.end(), [](uint32_t a, uint32_t b) { return ((a >> 8) & 0xFF) < ((b >> 8) & 0xFF); });
  double sum = 0;
  size_t count = pixels.size() / 10;
  for (size_t i = 0; i < count; ++i) sum += static_cast<double>((pixels[i] >> 16) & 0xFF) - (pixels[i] & 0xFF);
  return sum / count;
}

TEST(SanguineWarmMask, OnlyWarmDarksTurnToRedChalk) {
  PixelBuffer grey = Drawn(0xFF202020u);
  // a* high but b* a little below 0, and b* high but a* below 0: not warm.
  EXPECT_EQ(Drawn(0xFF501038u), grey) << "dark crimson";
  EXPECT_EQ(Drawn(0xFF303808u), grey) << "dark olive";
  // A dark brown-red is warm: its darkest strokes are red chalk.
  PixelBuffer warm = Drawn(0xFF602010u);
  EXPECT_GT(DarkestRedness(warm), DarkestRedness(grey) + 15);
}

}  // namespace
}  // namespace gr

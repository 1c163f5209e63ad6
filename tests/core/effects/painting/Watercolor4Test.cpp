#include "core/effects/painting/Watercolor4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/brushes/Finish.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/drawing/GeneratedScenes.h"
#include "core/image/Resample.h"
#include "core/watercolour/WcPaper.h"

namespace gr {
namespace {

const std::vector<int32_t> kDefaults{50, 50, 50, 50, 50};

// The effect's last step: the planes on the canvas colour, opaque.
PixelBuffer Compose(const WcKit::Planes& painted, int32_t w, int32_t h, std::array<float, 3> canvas = {1, 1, 1}) {
  PixelBuffer out(w, h);
  for (size_t i = 0; i < out.Pixels.size(); ++i) {
    uint32_t p = 0xFF000000u;
    for (int32_t c = 0; c < 3; ++c) {
      const float v = Finish::Clamp01(painted[c][i] * canvas[c]);
      p |= static_cast<uint32_t>(v * 255.0 + 0.5) << (16 - 8 * c);
    }
    out.Pixels[i] = p;
  }
  return out;
}

TEST(Watercolor4, RegisteredTheSameOnEveryRunAndWithOneAndEightWorkers) {
  const PixelBuffer photo = test::Scene(72, 54);
  EffectContext::LastSeed = 77;
  const PixelBuffer first = test::ExpectSameWithOneAndEightWorkers(313, photo, kDefaults);
  EXPECT_EQ(EffectContext::LastSeed.load(), 0);
  EXPECT_EQ(test::RunWithCores(313, photo, kDefaults, 3), first);
  EXPECT_EQ(test::RunWithCores(313, photo, kDefaults, 3, 0), first);
  const PixelBuffer seeded = test::RunWithCores(313, photo, kDefaults, 3, 12345);
  EXPECT_EQ(test::RunWithCores(313, photo, kDefaults, 5, 12345), seeded);
  EXPECT_NE(seeded, first);
  EXPECT_NE(first, photo);
  EXPECT_TRUE(std::all_of(first.Pixels.begin(), first.Pixels.end(), [](uint32_t p) { return p >> 24 == 255; }));
}

}  // namespace
}  // namespace gr

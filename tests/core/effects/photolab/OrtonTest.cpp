/*
 * Checks the glow filter registered under id 400 at two levels. Orton::Blend is called directly
 * with single pixels whose results were worked out by hand, while RunOrton sends whole pictures
 * through EffectRunner with a fresh context. The whole-picture tests lean on the same Blend to
 * predict pixels, so a wrong formula shows first in the hand-worked cases.
 */
#include "core/effects/photolab/Orton.h"

#include <gtest/gtest.h>

#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/EffectRunner.h"
#include "support/FilterPictures.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

// The order is radius, the value passed to Blend as X, strength, vibrance, tone. The tone slider
// is centred: 50 means tone 0, and 0 means tone -100.
const std::vector<int32_t> kDefaults{40, 25, 50, 50, 40};

PixelBuffer RunOrton(const PixelBuffer& source, const std::vector<int32_t>& p = kDefaults) {
  EffectContext context;
  return EffectRunner::Run(400, source, p, &context);
}

TEST(Orton, BlendFollowsTheIntegerFormula) {
  struct Case {
    uint32_t Source, Glow;
    int32_t X, S, V, T;
    uint32_t Expected;
  };
  // In the first case the 68 is added to the source channel: 100 + 68 = 168 = A8. In the last, red
  // 110 lies 9 above 101 and becomes 119 = 77, while blue 89 lies 12 below and becomes 77 = 4D.
  for (const Case& c : {
           // m = 200 + 25 * 200 / 200 = 225; (30 * 155 / -255 - 100 + 255) * 50 / 100 = 68.
           Case{0xFF646464u, 0xFFC8C8C8u, 25, 50, 0, 0, 0xFFA8A8A8u},
           // Tone -100: both layers black, and so the result.
           Case{0xFF646464u, 0xFFC8C8C8u, 25, 50, 50, -100, 0xFF000000u},
           // Strength 0 leaves the toned source: +100 on each channel.
           Case{0xFF102030u, 0xFFFFFFFFu, 25, 0, 0, 100, 0xFF748494u},
           // Vibrance 100 doubles each channel's distance from its grey w = 101.
           Case{0xFF6E6459u, 0xFF000000u, 0, 0, 100, 0, 0xFF77634Du},
       }) {
    EXPECT_EQ(Orton::Blend(c.Source, c.Glow, c.X, c.S, c.V, c.T), c.Expected) << std::hex << c.Source;
  }
}

TEST(Orton, EdgeCasesOfTheSliders) {
  const PixelBuffer source = test::Noise(31, 23, 4);
  // Strength 0 and tone 0 without vibrance: the source.
  EXPECT_EQ(RunOrton(source, {40, 25, 0, 0, 50}), source);
  // Tone 0 (darken fully): black.
  for (uint32_t p : RunOrton(source, {40, 25, 50, 50, 0}).Pixels) EXPECT_EQ(p, 0xFF000000u);
  // Radius 0: the glow is the picture itself.
  const PixelBuffer sharp = RunOrton(source, {0, 0, 100, 0, 50});
  for (size_t i = 0; i < source.Pixels.size(); ++i) {
    ASSERT_EQ(sharp.Pixels[i], Orton::Blend(source.Pixels[i], source.Pixels[i], 0, 100, 0, 0));
  }
}

TEST(Orton, NearlyTransparentPixelsAreLeftAndColoursStayWithinAlpha) {
  PixelBuffer source = test::Noise(40, 30, 7, true);
  // Alpha 5 is just under the limit of 6 tested below, so this pixel must come back untouched
  // whatever the noise holds.
  source.Pixels[0] = 0x05030201u;
  const PixelBuffer result = RunOrton(source, {40, 80, 100, 100, 100});
  EXPECT_EQ(result.Pixels[0], 0x05030201u);
  for (size_t i = 0; i < source.Pixels.size(); ++i) {
    const uint32_t a = source.Pixels[i] >> 24;
    if (a < 6) {
      ASSERT_EQ(result.Pixels[i], source.Pixels[i]);
      continue;
    }
    ASSERT_EQ(result.Pixels[i] >> 24, a);
    // Colours are premultiplied, so a channel above its alpha would not be a valid pixel.
    for (int shift : {0, 8, 16}) ASSERT_LE((result.Pixels[i] >> shift) & 0xFFu, a);
  }
  const PixelBuffer clear(9, 7);
  EXPECT_EQ(RunOrton(clear), clear);
}

TEST(Orton, RunsThroughTheRunnerWithTheSameBytesForAnyWorkerCount) {
  EXPECT_TRUE(EffectRegistry::Find(400).has_value());
  const PixelBuffer source = test::Noise(70, 50, 9, true);
  const PixelBuffer copy = source;
  // The defaults and both ends of the slider ranges run with one and with eight workers.
  for (const std::vector<int32_t>& p : {kDefaults, std::vector<int32_t>{0, 0, 0, 0, 0},
                                        std::vector<int32_t>{100, 100, 100, 100, 100}}) {
    const auto [one, eight] = test::WithOneAndEightWorkers([&] { return RunOrton(source, p); });
    EXPECT_EQ(one, eight);
  }
  EXPECT_EQ(source, copy);
  for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 9}, std::pair{9, 1}}) {
    EXPECT_EQ(RunOrton(test::Noise(w, h, 2)).Pixels.size(), static_cast<size_t>(w * h));
  }
  // The token is cancelled before the run starts, so the runner has to notice it and throw rather
  // than return a picture.
  CancelSource cancel;
  cancel.Cancel();
  EffectContext context;
  context.Cancel = cancel.Token();
  EXPECT_THROW(EffectRunner::Run(400, source, kDefaults, &context), OperationCanceled);
}

}  // namespace
}  // namespace gr

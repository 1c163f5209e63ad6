// The hatching's own rules measured on tiny flat pictures: where a layer
// starts, when a stroke ends, how dark a stroke is and where the first one
// lands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/effects/EffectContext.h"
#include "core/effects/drawing/Crosshatch.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

using test::Filled;

uint32_t Grey(uint32_t g) { return 0xFF000000u | g * 0x010101u; }

// The tone a flat grey picture gets at contrast 50.
float ToneOfGrey(uint32_t g) { return Crosshatch::Tone(Filled(8, 8, Grey(g)), 0.0f)[27]; }

// The lightest grey whose flat tone lies in [low, high], if any.
std::optional<uint32_t> GreyWithToneIn(float low, float high) {
  for (int32_t g = 255; g >= 0; --g) {
    float t = ToneOfGrey(static_cast<uint32_t>(g));
    if (t >= low && t <= high) return static_cast<uint32_t>(g);
  }
  return std::nullopt;
}

PixelBuffer HatchFlat(uint32_t grey, int32_t size, int32_t p1, int32_t p4, int32_t p5,
                      std::optional<int32_t> seed = std::nullopt) {
  EffectContext context;
  context.FixedSeed = seed;
  return Crosshatch::Apply(Filled(size, size, Grey(grey)), p1, 0, 50, p4, p5, context);
}

TEST(CrosshatchRules, TheLayerTable) {
  struct Row {
    float threshold, spacing;
    int32_t angle;
  };
  const Row expected[] = {{0.84f, 1.0f, 0},    {0.60f, 1.0f, 90},   {0.43f, 1.05f, 45},
                          {0.28f, 0.92f, 135}, {0.15f, 0.80f, 20}, {0.06f, 0.72f, 110}};
  ASSERT_EQ(Crosshatch::Layers.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(Crosshatch::Layers[i].Threshold, expected[i].threshold) << i;
    EXPECT_EQ(Crosshatch::Layers[i].SpacingFactor, expected[i].spacing) << i;
    EXPECT_EQ(Crosshatch::Layers[i].AngleDegrees, expected[i].angle) << i;
  }
}

TEST(CrosshatchRules, TheFirstLayerStartsBelowItsThreshold) {
  // The threshold is jittered by at most 0.035: a tone above 0.875 gets no
  // stroke at all, one below 0.805 a stroke at every grid point.
  std::optional<uint32_t> paper = GreyWithToneIn(0.88f, 0.9f);
  std::optional<uint32_t> hatched = GreyWithToneIn(0.78f, 0.80f);
  ASSERT_TRUE(paper && hatched);
  EXPECT_EQ(HatchFlat(*paper, 64, 50, 50, 50), Filled(64, 64, Grey(255)));
  PixelBuffer strokes = HatchFlat(*hatched, 64, 50, 50, 50);
  EXPECT_NE(strokes, Filled(64, 64, Grey(255)));
}

TEST(CrosshatchRules, StrokesEndWhereTheToneMovesMoreThanTheTolerance) {
  struct Case {
    float tone;
    float extent;
  };
  // The tone steps from 0 to `tone` at column 2: within 0.16 the stroke runs
  // its full length, beyond it stops before the step.
  const Case cases[] = {{0.15f, 9.0f}, {0.16f, 9.0f}, {0.165f, 0.0f}, {0.2f, 0.0f}, {0.5f, 0.0f}};
  for (const Case& c : cases) {
    std::vector<float> tone(12, c.tone);
    tone[0] = tone[1] = 0.0f;
    EXPECT_EQ(Crosshatch::Extent(tone, 12, 1, 0, 0, 1, 0, 9, 0), c.extent) << c.tone;
  }
}

// The darkest pixel of a sparse hatching: the inside of one stroke, where
// alpha a of the ink 0x12 multiplies the white paper.
TEST(CrosshatchRules, StrokeAlphaGrowsWithTheDarkness) {
  for (float target : {0.64f, 0.70f, 0.76f}) {
    std::optional<uint32_t> grey = GreyWithToneIn(target - 0.01f, target + 0.01f);
    ASSERT_TRUE(grey);
    float v = ToneOfGrey(*grey);
    float dark0 = static_cast<float>((0.84f - static_cast<double>(v)) / (0.84f + 0.001));
    double alpha = std::round(std::min(0.9f, static_cast<float>(dark0 * 0.46 + 0.28)) * 255.0);
    double inside = 255 - alpha * (255 - 18) / 255.0;
    // Density 0 spaces the strokes 30 pixels apart; wide short strokes have
    // fully covered pixels.
    PixelBuffer result = HatchFlat(*grey, 200, 0, 0, 100);
    uint32_t darkest = 255;
    for (uint32_t p : result.Pixels) darkest = std::min(darkest, p & 0xFF);
    EXPECT_NEAR(darkest, inside, 1.0) << target;
  }
}

// Where the only stroke of a 40 x 40 picture lies: around the grid point
// (15, 15) jittered by the first two draws of the generator.
struct Centre {
  double x = 0, y = 0;
};
Centre InkCentre(const PixelBuffer& picture) {
  double sum = 0, sx = 0, sy = 0;
  for (int32_t y = 0; y < picture.Height; ++y) {
    for (int32_t x = 0; x < picture.Width; ++x) {
      double ink = 255.0 - (picture.Pixels[y * picture.Width + x] & 0xFF);
      sum += ink;
      sx += ink * x;
      sy += ink * y;
    }
  }
  return {sx / sum, sy / sum};
}

Centre ExpectedCentre(uint32_t seed) {
  Crosshatch::HatchRandom rnd{seed ^ 0x9E3779B1u};
  float x = static_cast<float>((rnd.Next() - 0.5) * 30 * 0.880000002682209 + 15);
  float y = static_cast<float>((rnd.Next() - 0.5) * 30 * 0.880000002682209 + 15);
  return {x, y};
}

TEST(CrosshatchRules, TheFirstStrokeLandsWhereTheSeedPutsIt) {
  // A tone that only the first layer hatches, short thin strokes.
  std::optional<uint32_t> grey = GreyWithToneIn(0.70f, 0.75f);
  ASSERT_TRUE(grey);
  for (std::optional<int32_t> seed : {std::optional<int32_t>{}, std::optional<int32_t>{5}, std::optional<int32_t>{991}}) {
    Centre expected = ExpectedCentre(static_cast<uint32_t>(seed.value_or(0)));
    Centre found = InkCentre(HatchFlat(*grey, 40, 0, 0, 0, seed));
    EXPECT_NEAR(found.x, expected.x, 1.5) << seed.value_or(0);
    EXPECT_NEAR(found.y, expected.y, 1.5) << seed.value_or(0);
  }
}

}  // namespace
}  // namespace gr

/*
 * Checks the cartoon effect at two levels: whole runs through EffectRunner under id 501, and
 * direct calls to the Cartoon functions for settings, colour arithmetic and the edge map. Whole
 * runs are compared with one another or with facts about the source, such as its alpha, so no
 * expected picture is stored. The edge tests use a synthetic step whose contour position is known
 * and read one row of the map.
 */
#include "core/effects/stylize/Cartoon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/Parallelism.h"
#include "core/image/Numerics.h"
#include "StylizePictures.h"
#include "support/FilterPictures.h"

namespace gr {
namespace {

// The sliders in the order SettingsFor takes them. Tests below rely on the positions: the fourth
// entry is the colour intensity they set to 0 to get lines only.
const std::vector<int32_t> kDefaults{30, 55, 85, 40, 20};

PixelBuffer RunCartoon(const PixelBuffer& source, const std::vector<int32_t>& p = kDefaults,
                EffectContext context = EffectContext()) {
  // The context came by value, so a caller can alter its own between runs, as the background test
  // does.
  return EffectRunner::Run(501, source, p, &context);
}

// A vertical step from dark to light at column width / 2.
PixelBuffer Step(int32_t w, int32_t h) {
  PixelBuffer p(w, h);
  for (int32_t y = 0; y < h; ++y) {
    // With w = 60 the last dark column is 29 and the first light one is 30; the edge tests count
    // from this pair.
    for (int32_t x = 0; x < w; ++x) p.Pixels[y * w + x] = x < w / 2 ? 0xFF202020u : 0xFFE0E0E0u;
  }
  return p;
}

// Columns of row y whose edge value is not 0.
std::vector<int32_t> MarkedColumns(const std::vector<uint8_t>& map, int32_t w, int32_t y) {
  std::vector<int32_t> columns;
  for (int32_t x = 0; x < w; ++x) {
    // Collected from left to right, so front() is the leftmost marked column.
    if (map[y * w + x] != 0) columns.push_back(x);
  }
  return columns;
}

TEST(Cartoon, RunsThroughTheRunnerLeavingItsSourceAlone) {
  EXPECT_TRUE(EffectRegistry::Find(501).has_value());
  const PixelBuffer source = test::Scene(72, 56, true);
  const PixelBuffer copy = source;
  const PixelBuffer result = RunCartoon(source);
  EXPECT_EQ(source, copy);
  EXPECT_EQ(result.Width, 72);
  EXPECT_EQ(result.Height, 56);
  // Rules out an effect that merely hands the source back, which would pass the size checks above.
  EXPECT_NE(result, source);
  EXPECT_EQ(RunCartoon(source), result);
}

TEST(Cartoon, OneAndEightWorkersGiveTheSameBytes) {
  const PixelBuffer source = test::Scene(96, 80, true);
  const auto [one, eight] = test::WithOneAndEightWorkers([&] { return RunCartoon(source); });
  EXPECT_EQ(one, eight);
  // Cores is static and outlives this test, so it is set here before later tests run.
  Parallelism::Cores = 0;
}

TEST(Cartoon, SlidersOutsideTheirRangeAreHeldToIt) {
  const PixelBuffer source = test::Scene(48, 40);
  const PixelBuffer low = RunCartoon(source, {0, 0, 0, 0, 0});
  const PixelBuffer high = RunCartoon(source, {100, 100, 100, 100, 100});
  EXPECT_EQ(RunCartoon(source, {-1000000, -1000000, -1000000, -1000000, -1000000}), low);
  EXPECT_EQ(RunCartoon(source, {1000000, 1000000, 1000000, 1000000, 1000000}), high);
  // Without this the two checks above would also pass if the sliders had no effect.
  EXPECT_NE(low, high);
}

TEST(Cartoon, SettingsOfTheSmoothing) {
  struct Case {
    int32_t p1;
    bool crop;
    int32_t radius, passes;
  };
  // Without a crop the values fit a radius of 5 + p1 / 10 and 3 + p1 / 20 passes, halves to even:
  // 30 gives 8 and 3 + 2 = 5. A crop keeps both low: at 100 it has radius 6 and 2 passes, not 15
  // and 8.
  const Case cases[] = {{0, false, 5, 3},  {30, false, 8, 5},  {50, false, 10, 5},  // 2.5 rounds to 2
                        {100, false, 15, 8}, {100, true, 6, 2}, {0, true, 5, 2}};
  for (const Case& c : cases) {
    const Cartoon::Settings s = Cartoon::SettingsFor(c.p1, 55, 85, 40, 20, c.crop);
    EXPECT_EQ(s.Radius, c.radius) << c.p1;
    EXPECT_EQ(s.Passes, c.passes) << c.p1;
  }
  const Cartoon::Settings s = Cartoon::SettingsFor(30, 55, 85, 40, 20, false);
  EXPECT_FLOAT_EQ(s.BlurSigma, 0.8f + 0.018f * 30);
  EXPECT_FLOAT_EQ(s.ColourSigma, 64.0f);
  EXPECT_FLOAT_EQ(s.SaturationGain, 1.56f);
  EXPECT_FLOAT_EQ(s.BrightnessGain, 1.136f);
}

TEST(Cartoon, EnhanceAndColourDistanceFormulas) {
  // Mean 150: the spread widens by half; the brightness gain scales after.
  EXPECT_EQ(Cartoon::Enhance(0xFF6496C8u, 1.5f, 1.0f), 0xFF4B96E1u);
  // Each channel caps on its own: 100 doubles to 200 = 0xC8, while 150 and 200 pass 255 and stop
  // at 0xFF.
  EXPECT_EQ(Cartoon::Enhance(0xFF6496C8u, 1.0f, 2.0f), 0xFFC8FFFFu);
  // Alpha 0 has no straight colour to divide out, so the pixel must stay 0 whatever the gains.
  EXPECT_EQ(Cartoon::Enhance(0x00000000u, 3.0f, 3.0f), 0x00000000u);
  // Translucent: 64/128 -> 127 straight, mean 127, gain 2 -> 254, back to 127.
  EXPECT_EQ(Cartoon::Enhance(0x80404040u, 1.0f, 2.0f), 0x807F7F7Fu);
  // Squared channel differences, summed: 10 x 10 + 3 x 3 = 109.
  EXPECT_EQ(Cartoon::ColourDistance(0xFF0A0000u, 0xFF000003u), 109);
  // Distance is taken on straight colour: 0x80 at alpha 0x80 is full white, so each channel
  // differs by 255, not 128.
  EXPECT_EQ(Cartoon::ColourDistance(0x00000000u, 0x80808080u), 3 * 255 * 255);
}

TEST(Cartoon, ColourIntensityZeroDrawsLinesOnWhiteKeepingTransparency) {
  const PixelBuffer source = test::Scene(80, 64, true);
  const PixelBuffer result = RunCartoon(source, {30, 55, 85, 0, 20});
  int32_t dark = 0;
  for (size_t i = 0; i < result.Pixels.size(); ++i) {
    const uint32_t p = result.Pixels[i], a = p >> 24;
    ASSERT_EQ(a, source.Pixels[i] >> 24);
    ASSERT_EQ((p >> 16) & 255, p & 255);
    ASSERT_EQ((p >> 8) & 255, p & 255);
    // Premultiplied channels are small wherever alpha is small, so only opaque pixels count as
    // dark ink.
    if (a == 255 && (p & 255) < 128) ++dark;
  }
  EXPECT_GT(dark, 20);
  EXPECT_EQ(result.Pixels[0], 0u);
}

TEST(Cartoon, EdgeDarknessZeroDarkensNothing) {
  EffectContext context;
  // The 0 is the darkness; the thickness of 50 after it must not mark anything by itself.
  const auto map = Cartoon::Edges(test::Scene(80, 64), 100, 0, 50, context);
  EXPECT_TRUE(std::all_of(map.begin(), map.end(), [](uint8_t v) { return v == 0; }));
}

TEST(Cartoon, EdgeThicknessGivesCrossStampsOrWideDiscs) {
  // The step's contour runs down the two columns either side of it, at a
  // darkness that keeps v below the 255 cap.
  EffectContext context;
  const int32_t w = 60, h = 40, y = h / 2;
  const auto thin = Cartoon::Edges(Step(w, h), 55, 40, 0, context);
  const std::vector<int32_t> columns = MarkedColumns(thin, w, y);
  ASSERT_EQ(columns, (std::vector<int32_t>{28, 29, 30, 31}));
  const int32_t v = thin[y * w + 29];
  EXPECT_GT(v, 100);
  EXPECT_LT(v, 255);
  EXPECT_EQ(thin[y * w + 30], v);
  // The crosses' sides outweigh their neighbours' corners (0.3 v).
  EXPECT_EQ(thin[y * w + 28], RoundToInt32(0.65 * v));
  EXPECT_EQ(thin[y * w + 31], RoundToInt32(0.65 * v));
  // Thickness 100: discs of radius 5 with one pixel of softness.
  const auto thick = Cartoon::Edges(Step(w, h), 55, 40, 100, context);
  const std::vector<int32_t> wide = MarkedColumns(thick, w, y);
  // Discs centred on columns 29 and 30 reach from 29 - 5 = 24 to 30 + 5 = 35, which makes 12
  // columns.
  ASSERT_EQ(wide.size(), 12u);
  EXPECT_EQ(wide.front(), 24);
  for (int32_t x : wide) EXPECT_EQ(thick[y * w + x], v) << x;
}

TEST(Cartoon, ABackgroundOfAnotherSizeGivesATransparentCanvas) {
  const PixelBuffer source = test::Scene(64, 48);
  const std::vector<int32_t> linesOnly{30, 55, 85, 0, 20};
  EffectContext context;
  context.Background = std::make_shared<PixelBuffer>(test::Filled(30, 30, 0xFF0000FFu));
  const PixelBuffer other = RunCartoon(source, linesOnly, context);
  const PixelBuffer plain = RunCartoon(source, linesOnly);
  context.Background = std::make_shared<PixelBuffer>(test::Filled(64, 48, 0xFF0000FFu));
  const PixelBuffer same = RunCartoon(source, linesOnly, context);
  int32_t lines = 0;
  for (size_t i = 0; i < other.Pixels.size(); ++i) {
    // A 30 x 30 background cannot cover the 64 x 48 picture, so these pixels stay clear; one of
    // matching size shows through in the same places.
    if (other.Pixels[i] == 0) {
      EXPECT_EQ(same.Pixels[i], 0xFF0000FFu);
    } else {
      ++lines;
      EXPECT_EQ(other.Pixels[i], plain.Pixels[i]);
      EXPECT_EQ(same.Pixels[i], plain.Pixels[i]);
    }
  }
  EXPECT_GT(lines, 0);
  EXPECT_LT(lines, static_cast<int32_t>(other.Pixels.size()) / 2);
}

TEST(Cartoon, TinyAndTransparentPictures) {
  const PixelBuffer strip = test::Scene(1, 30);
  // With a side of one pixel the picture comes back unchanged.
  EXPECT_EQ(RunCartoon(strip), strip);
  const PixelBuffer row = test::Scene(30, 1);
  EXPECT_EQ(RunCartoon(row), row);
  const PixelBuffer clear(20, 20);
  EXPECT_EQ(RunCartoon(clear), clear);
  EffectContext context;
  const auto background = std::make_shared<PixelBuffer>(test::Scene(20, 20));
  context.Background = background;
  // Nothing is drawn for a clear picture, so the background must come through byte for byte.
  EXPECT_EQ(RunCartoon(clear, kDefaults, context), *background);
}

TEST(Cartoon, ACancelledRunStops) {
  CancelSource cancel;
  // Cancelled before the run starts, so the result does not depend on timing.
  cancel.Cancel();
  EffectContext context;
  context.Cancel = cancel.Token();
  EXPECT_THROW(RunCartoon(test::Scene(40, 40), kDefaults, context), OperationCanceled);
}

}  // namespace
}  // namespace gr

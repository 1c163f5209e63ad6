#include "core/effects/painting/StochasticPainting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/brushes/BrushKit.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/drawing/GeneratedScenes.h"
#include "OldPictures.h"
#include "core/image/DelphiRandom.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

const std::vector<int32_t> kDefaults{10, 50, 20, 50, 90};

StochasticPainting::Counts Count(const PixelBuffer& source, const std::vector<int32_t>& p, int32_t seed = 3,
                                 PixelBuffer* result = nullptr) {
  EffectContext context;
  context.FixedSeed = seed;
  StochasticPainting::Counts counts;
  PixelBuffer out = StochasticPainting::Paint(source, p[0], p[1], p[2], p[3], p[4], context, &counts);
  if (result) *result = std::move(out);
  return counts;
}

TEST(StochasticPainting, KeepsItsPinnedBytes) {
  // Kept strokes are drawn on helper threads while the next ones are
  // scored: every try must still see the canvas of the serial order.
  const PixelBuffer photo = test::Scene(320, 240);
  test::ExpectPinnedDigests(307, photo, {kDefaults, {100, 100, 100, 100, 100}},
                            {16990395933735860372ull, 1980495852225905817ull}, 8, 21);
}

TEST(StochasticPainting, RegisteredReproducibleAndTheSameWithOneAndEightWorkers) {
  const PixelBuffer photo = test::Scene(80, 60);
  const PixelBuffer first = test::ExpectSameWithOneAndEightWorkers(307, photo, kDefaults, 21);
  EXPECT_EQ(test::RunWithCores(307, photo, kDefaults, 3, 21), first);
  EXPECT_NE(test::RunWithCores(307, photo, kDefaults, 3, 22), first);
  EXPECT_TRUE(test::HasColour(first));
  EXPECT_NE(first, photo);
  test::ExpectCancelledRunFails(307, photo, kDefaults);
  const StochasticPainting::Counts c = Count(photo, kDefaults);
  EXPECT_GT(c.Drawn, 0);
  EXPECT_EQ(c.Strokes, 420);  // R(35 x 4800 / 400)
}

TEST(StochasticPainting, ParametersAtTheEndsAndOutOfRange) {
  const PixelBuffer photo = test::Scene(40, 30);
  for (const std::vector<int32_t>& p : {std::vector<int32_t>{0, 0, 0, 0, 0}, std::vector<int32_t>{100, 100, 100, 100, 100},
                                        std::vector<int32_t>{-1000000, -1000000, -1000000, -1000000, -1000000},
                                        std::vector<int32_t>{1000000, 1000000, 1000000, 1000000, 1000000}}) {
    EXPECT_EQ(test::RunWithCores(307, photo, p, 2, 1).Width, 40);
  }
  EXPECT_EQ(StochasticPainting::SettingsFor(1000000, 1000000, 1000000, 1000000, 1000000, 40, 30),
            StochasticPainting::SettingsFor(125, 125, 100, 100, 100, 40, 30));
  EXPECT_EQ(StochasticPainting::SettingsFor(-1000000, -1000000, -1000000, -1000000, -1000000, 40, 30),
            StochasticPainting::SettingsFor(0, 0, 0, 0, 0, 40, 30));
}

TEST(StochasticPainting, SettingsTable) {
  const StochasticPainting::Settings d = StochasticPainting::SettingsFor(10, 50, 20, 50, 90, 2000, 1500);
  EXPECT_EQ(d.MinSize, 20);
  EXPECT_EQ(d.MaxSize, 100);
  EXPECT_EQ(d.Opacity, 229);  // 90 x 2.55 is just below 229.5
  EXPECT_EQ(d.Count, 262500);  // 35 x 7500
  EXPECT_EQ(d.Step, 5);
  EXPECT_EQ(d.Tries, 6);
  // Minimum above maximum: swapped; sizes and opacity clamped.
  const StochasticPainting::Settings swapped = StochasticPainting::SettingsFor(80, 3, 20, 50, 0, 2000, 1500);
  EXPECT_EQ(swapped.MinSize, 10);
  EXPECT_EQ(swapped.MaxSize, 160);
  EXPECT_EQ(swapped.Opacity, 20);
  // Precision above 80 paints a quarter fewer strokes.
  EXPECT_EQ(StochasticPainting::SettingsFor(10, 50, 20, 90, 90, 2000, 1500).Count, 196875);
  // Exactly 80 is not above 80: the full count.
  EXPECT_EQ(StochasticPainting::SettingsFor(10, 50, 20, 80, 90, 2000, 1500).Count, 262500);
  EXPECT_EQ(StochasticPainting::SettingsFor(10, 50, 20, 81, 90, 2000, 1500).Count, 196875);
  struct Case {
    int32_t iterations, precision, step, tries;
  };
  for (const Case& c : {Case{0, 100, 1, 11}, Case{50, 100, 1, 11}, Case{51, 100, 1, 5}, Case{61, 100, 2, 5},
                        Case{81, 100, 2, 2}, Case{86, 100, 3, 2}, Case{86, 0, 10, 1}, Case{100, 50, 5, 2},
                        Case{90, 1, 10, 1}, Case{20, 0, 10, 1}}) {
    const StochasticPainting::Settings s = StochasticPainting::SettingsFor(10, 50, c.iterations, c.precision, 90, 100, 100);
    EXPECT_EQ(s.Step, c.step) << c.iterations << " " << c.precision;
    EXPECT_EQ(s.Tries, c.tries) << c.iterations << " " << c.precision;
  }
}

TEST(StochasticPainting, UnderFourHundredPixelsGiveTheInitialCanvas) {
  PixelBuffer photo = test::Scene(19, 21);  // 399 pixels
  photo.Pixels[5] = 0;
  photo.Pixels[6] = 0x05040302u;
  EffectContext context;
  context.FixedSeed = 1;
  int reports = 0;
  context.Progress = [&](int32_t) { ++reports; };
  StochasticPainting::Counts counts;
  const PixelBuffer result = StochasticPainting::Paint(photo, 10, 50, 20, 50, 90, context, &counts);
  EXPECT_EQ(counts.Checkpoints, 0);
  EXPECT_EQ(reports, 0);
  for (size_t k = 0; k < photo.Pixels.size(); ++k) {
    EXPECT_EQ(result.Pixels[k], k == 5 ? 0u : 0xFFFFFFFFu) << k;
  }
  // A preview crop starts white everywhere.
  EffectContext crop;
  crop.FullWidth = 100;
  crop.FullHeight = 100;
  EXPECT_EQ(StochasticPainting::Apply(photo, 10, 50, 20, 50, 90, crop).Pixels[5], 0xFFFFFFFFu);
}

TEST(StochasticPainting, TransparentSpotsCostOnlyTheTwoPositionDraws) {
  PixelBuffer photo(40, 30);
  std::fill(photo.Pixels.begin(), photo.Pixels.end(), 0x09000000u);
  PixelBuffer result;
  const StochasticPainting::Counts c = Count(photo, kDefaults, 77, &result);
  EXPECT_EQ(c.Strokes, 105);
  EXPECT_EQ(c.Skipped, 105);
  EXPECT_EQ(c.Tries, 0);
  DelphiRandom expected(77);
  expected.Skip(2 * 105);
  EXPECT_EQ(c.FinalState, expected.Seed);
  EXPECT_TRUE(std::all_of(result.Pixels.begin(), result.Pixels.end(), [](uint32_t p) { return p == 0xFFFFFFFFu; }));
}

TEST(StochasticPainting, TriesFollowTheSettings) {
  const PixelBuffer photo = test::Scene(60, 40);
  // Precision 100: up to 11 tries a stroke.
  const StochasticPainting::Counts many = Count(photo, {10, 50, 20, 100, 90});
  EXPECT_GT(many.Tries, many.Strokes);
  EXPECT_LE(many.Tries, 11 * many.Strokes);
  // Precision 1: one try each.
  const StochasticPainting::Counts one = Count(photo, {10, 50, 20, 1, 90});
  EXPECT_EQ(one.Tries, one.Strokes - one.Skipped);
}

TEST(StochasticPainting, AStripLowerThanItsEdgeMapRuns) {
  const PixelBuffer strip = test::Scene(2000, 3);
  const PixelBuffer result = test::ExpectSameWithOneAndEightWorkers(307, strip, kDefaults, 4);
  EXPECT_NE(result, PixelBuffer(2000, 3));
  test::ExpectSameWithOneAndEightWorkers(307, test::Scene(3, 2000), kDefaults, 4);
}

TEST(StochasticPainting, WithABackgroundStrokesThatGainNothingAreDrawnWhenClose) {
  // A flat photo on a background of its own colour: strokes hardly change
  // the error, and they are within the mean error of 18.
  PixelBuffer photo(60, 40);
  std::fill(photo.Pixels.begin(), photo.Pixels.end(), 0xFF406080u);
  EffectContext context;
  context.FixedSeed = 8;
  context.Background = std::make_shared<PixelBuffer>(photo.Clone());
  StochasticPainting::Counts counts;
  const PixelBuffer result = StochasticPainting::Paint(photo, 10, 50, 20, 50, 90, context, &counts);
  // (A stroke whose sparse footprint catches no ink has nothing to score.)
  EXPECT_GE(counts.Drawn, counts.Strokes * 9 / 10);
  for (size_t k = 0; k < photo.Pixels.size(); ++k) {
    for (int shift = 0; shift < 32; shift += 8) {
      EXPECT_NEAR((result.Pixels[k] >> shift) & 255u, (photo.Pixels[k] >> shift) & 255u, 3) << k;
    }
  }
  // On white, once the canvas holds the colour, strokes gain nothing and are left out.
  const StochasticPainting::Counts plain = Count(photo, {10, 50, 20, 1, 90}, 8);
  EXPECT_GT(plain.Drawn, 0);
  EXPECT_LT(plain.Drawn, plain.Strokes);
}

TEST(StochasticPainting, StrokesFollowEdgesAboveMagnitude15AndTurnAtRandomElsewhere) {
  // Grey 30 x 30 (the edge map is the picture itself): a ramp of 2 per
  // column on the left (Sobel magnitude 16) and, on the right, single dots
  // of 7 three pixels apart (magnitude 14 beside every dot, 0 on it).
  PixelBuffer photo(30, 30);
  for (int32_t y = 0; y < 30; ++y) {
    for (int32_t x = 0; x < 30; ++x) {
      const uint32_t v = x < 15 ? static_cast<uint32_t>(2 * x) : (x % 3 == 1 && y % 3 == 1 ? 7u : 0u);
      photo.Pixels[static_cast<size_t>(y) * 30 + x] = 0xFF000000u | v * 0x010101u;
    }
  }
  const BrushKit::GradientMaps edges = BrushKit::Gradients(photo, true);
  ASSERT_EQ(edges.Magnitude[5 * 30 + 5], 16);
  ASSERT_EQ(edges.Magnitude[3 * 30 + 22], 14);
  // Precision 1 gives one try a stroke: two position draws, the angle draw
  // only where the magnitude is 15 or less, then the brush and its tilt.
  const std::vector<int32_t> p{10, 50, 100, 1, 90};
  const StochasticPainting::Counts counts = Count(photo, p, 41);
  DelphiRandom replay(41);
  int64_t fromEdges = 0, atRandom = 0;
  for (int64_t i = 0; i < counts.Strokes; ++i) {
    const int32_t x = replay.Next(30), y = replay.Next(30);
    if (edges.Magnitude[static_cast<size_t>(y) * 30 + x] > 15) {
      ++fromEdges;
    } else {
      replay.NextDouble();
      if (edges.Magnitude[static_cast<size_t>(y) * 30 + x] == 14) ++atRandom;
    }
    replay.Next(StochasticPainting::kBrushCount);
    replay.NextDouble();
  }
  EXPECT_EQ(counts.Tries, counts.Strokes);
  EXPECT_GT(fromEdges, 50);
  EXPECT_GT(atRandom, 50);
  EXPECT_EQ(counts.FinalState, replay.Seed);
}

TEST(StochasticPainting, WithABackgroundAStrokeThatGainsNothingIsDrawnUpToAMeanErrorOf18) {
  // A flat photo a few steps above a flat background: at the lowest opacity
  // (20) a stroke of the photo's colour moves no byte ((a x (d + k) + (255 -
  // a) x d) div 255 = d for a x k < 255), so it gains nothing and every
  // footprint pixel keeps the error k summed over the channels. Steps that
  // sum to 18 are drawn; 19 are not.
  struct Case {
    uint32_t Step;
    bool Drawn;
  };
  for (const Case& c : {Case{0x060606u, true}, Case{0x070606u, false}, Case{0x050506u, true},
                        Case{0x070707u, false}}) {
    const uint32_t ground = 0xFF406080u;
    PixelBuffer photo(40, 30);
    std::fill(photo.Pixels.begin(), photo.Pixels.end(), ground + c.Step);
    EffectContext context;
    context.FixedSeed = 5;
    context.Background = std::make_shared<PixelBuffer>(test::Filled(40, 30, ground));
    StochasticPainting::Counts counts;
    StochasticPainting::Paint(photo, 10, 50, 20, 50, 0, context, &counts);
    if (c.Drawn) {
      EXPECT_GE(counts.Drawn, counts.Strokes * 9 / 10) << std::hex << c.Step;
    } else {
      EXPECT_EQ(counts.Drawn, 0) << std::hex << c.Step;
    }
  }
}

TEST(StochasticPainting, TemplateBrushesAreCoverageOfTheSheetsMarks) {
  const std::vector<StochasticPainting::TemplateBrush>& set = StochasticPainting::LoadTemplateBrushes();
  ASSERT_EQ(set.size(), 38u);
  EXPECT_EQ(&set, &StochasticPainting::LoadTemplateBrushes());
  for (const StochasticPainting::TemplateBrush& b : set) {
    ASSERT_EQ(b.Tip.Image->Width, 250);
    ASSERT_EQ(b.Mask.size(), 62500u);
    int64_t ink = 0;
    for (size_t k = 0; k < b.Mask.size(); ++k) {
      const uint32_t p = b.Tip.Image->Pixels[k];
      // White in the mark's coverage, premultiplied.
      EXPECT_EQ(b.Mask[k], p >> 24);
      EXPECT_EQ(p & 255u, p >> 24);
      ink += b.Mask[k] > 10 ? 1 : 0;
    }
    EXPECT_GT(ink, 500);
    EXPECT_TRUE(std::isfinite(b.Tip.Angle));
  }
}

}  // namespace
}  // namespace gr

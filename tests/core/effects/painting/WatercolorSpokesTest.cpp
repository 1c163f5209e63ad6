/*
 * Tests the painting effect with number 300, which lays down blots one after another on a canvas.
 * SettingsFor is checked against a table of derived values, and ColourDistance, SmoothCircular,
 * Merge and Over are checked on inputs small enough to work out by hand. Full runs then cover the
 * starting canvas for opaque, translucent and background pictures, the progress reports, the
 * previews and the angularity pass that comes before painting. Runs that are compared share a
 * seed, because the blots depend on it.
 */
#include "core/effects/painting/WatercolorSpokes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/effects/Angularity.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/drawing/GeneratedScenes.h"

namespace gr {
namespace {

using WatercolorSpokes::Settings;
using WatercolorSpokes::SettingsFor;

// The first four values are iterations, complexity, size and opacity. SettingsFor takes these four
// and not the fifth.
const std::vector<int32_t> kDefaults{30, 40, 40, 100, 20};
// Few blots, so the runs stay quick on test pictures.
const std::vector<int32_t> kQuick{0, 40, 20, 100, 20};

// The rows fit simple rules. Spokes are half the complexity, cut to a whole number and at least 3:
// 7 gives 3 and 9 gives 4. The threshold is 140 - 0.8 * complexity, rounded: 9 gives 132.8, so
// 133. A background halves it. Full pictures get (iterations + 1) * 500 blots, times a scale for
// large ones, while previews use a fifth of the side length instead of 500.
TEST(WatercolorSpokes, SettingsTable) {
  struct Case {
    int32_t width, height, iterations, complexity, size;
    bool preview, background;
    int32_t spokes, threshold, count;
  };
  const Case cases[] = {
      {640, 480, 30, 40, 40, false, false, 20, 108, 15500},  // defaults: 31 * 500 blots
      {640, 480, 30, 0, 40, false, false, 3, 140, 15500},
      {640, 480, 30, 7, 40, false, false, 3, 134, 15500},
      {640, 480, 30, 9, 40, false, false, 4, 133, 15500},
      {640, 480, 30, 100, 40, false, true, 50, 30, 15500},   // halved with a background
      {640, 480, 30, 40, 40, false, true, 20, 54, 15500},
      {20, 20, 0, 40, 40, true, false, 20, 108, 50},         // a preview crop: at least 50
      {200, 200, 30, 40, 40, true, false, 20, 108, 1240},    // 200 * 0.2 * 31
      {4096, 4096, 0, 40, 40, false, false, 20, 108, 2000},  // 500 * 4 for 16 MP
      {8192, 4096, 0, 40, 40, false, false, 20, 108, 2500},  // the scale stops at 5
      {640, 480, 1000000, 1000000, 1000000, false, false, 50, 60, 50500},
      {640, 480, -1000000, -1000000, -1000000, false, false, 3, 140, 500},
  };
  for (const Case& c : cases) {
    Settings s = SettingsFor(c.width, c.height, c.iterations, c.complexity, c.size, 100, c.preview, c.background);
    EXPECT_EQ(s.Spokes, c.spokes) << c.width << " " << c.complexity;
    EXPECT_EQ(s.Threshold, c.threshold) << c.width << " " << c.complexity;
    EXPECT_EQ(s.Iterations, c.count) << c.width << " " << c.iterations;
  }
  // Complexity 80 lies just above 0.8 in single precision.
  EXPECT_GT(static_cast<double>(SettingsFor(9, 9, 30, 80, 40, 100, false, false).Complexity), 0.8);
  Settings defaults = SettingsFor(640, 480, 30, 40, 40, 100, false, false);
  EXPECT_FLOAT_EQ(defaults.BrushBase, 40.0f);  // 1600 * 0.02 + 8
  EXPECT_DOUBLE_EQ(defaults.Reach, 324.0);
  EXPECT_FLOAT_EQ(defaults.AlphaScale, 1.0f);
  EXPECT_FLOAT_EQ(defaults.Sigma, 0.6f);
}

// The distance combines weighted channel differences with the difference in alpha. Two nearly
// transparent colours count as equal whatever their channels hold, and transparent against opaque
// gives 255 in either order. In the last case 17 * (1 + 55 / 510) is about 18.8, which rounds to
// 19.
TEST(WatercolorSpokes, ColourDistanceCases) {
  struct Case {
    uint32_t a, b;
    int32_t expected;
  };
  const Case cases[] = {
      {0x05FFFFFFu, 0x09000000u, 0},      // both nearly transparent
      {0x00000000u, 0xFF000000u, 255},    // transparent and opaque
      {0xFF000000u, 0x00000000u, 255},
      {0xFF123456u, 0xFF123456u, 0},
      {0xFF000000u, 0xFFFFFFFFu, 765},    // sqrt(162306 + 260100 + 162562)
      {0xFF000000u, 0xFF00000Au, 17},     // m = 0: sqrt((10 * 767 * 10) >> 8 = 299)
      {0xFF000000u, 0xC800000Au, 19},     // alphas 55 apart: 17 * (1 + 55 / 510)
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WatercolorSpokes::ColourDistance(c.a, c.b), c.expected) << std::hex << c.a << " " << c.b;
  }
}

// Smooths the list in place and treats it as a ring, with a scratch buffer of the same length. A
// flat list must stay exactly 12, so the weights may not add up to more or less than one after
// rounding.
TEST(WatercolorSpokes, SmoothCircularKeepsConstantsAndWraps) {
  std::vector<int32_t> flat(7, 12);
  std::vector<float> scratch(7);
  WatercolorSpokes::SmoothCircular(flat, scratch, 0.6f);
  EXPECT_EQ(flat, std::vector<int32_t>(7, 12));

  std::vector<int32_t> spike{100, 0, 0, 0, 0, 0, 0, 0};
  std::vector<float> wide(8);
  WatercolorSpokes::SmoothCircular(spike, wide, 0.8f);
  // The peak at index 0 gives height to its neighbours 1 and 7 equally, then to 2 and 6. Index 4
  // is directly opposite on the ring of eight and out of reach.
  EXPECT_LT(spike[0], 100);
  EXPECT_GT(spike[1], 0);
  EXPECT_EQ(spike[1], spike[7]);  // the spike spreads across the wrap
  EXPECT_EQ(spike[2], spike[6]);
  EXPECT_EQ(spike[4], 0);
}

// Merge compares the canvas with and without the blot against the source and keeps the blot if it
// brings the canvas closer. It clears the layer either way, so the same layer can take the next
// blot.
TEST(WatercolorSpokes, MergeKeepsOnlyBlotsThatHelp) {
  PixelBuffer canvas(4, 4);
  std::fill(canvas.Pixels.begin(), canvas.Pixels.end(), 0xFFFFFFFFu);
  std::vector<uint32_t> source(16, 0xFF000000u);
  std::vector<int32_t> radii{2, 2, 2};
  std::vector<uint32_t> layer(16, 0);
  layer[5] = 0xFF000000u;  // a black blot on white, the source is black
  WatercolorSpokes::Merge(layer, canvas, source, Rect{0, 0, 3, 3}, radii);
  EXPECT_EQ(canvas.Pixels[5], 0xFF000000u);
  EXPECT_EQ(layer[5], 0u);
  // Pixel 5 was cleared by the first merge, so the second call judges only pixel 6. A layer left
  // uncleared would be painted twice.
  layer[6] = 0xFFFFFFFFu;  // white over black where black is wanted: refused
  canvas.Pixels[6] = 0xFF000000u;
  WatercolorSpokes::Merge(layer, canvas, source, Rect{0, 0, 3, 3}, radii);
  EXPECT_EQ(canvas.Pixels[6], 0xFF000000u);
  EXPECT_EQ(layer[6], 0u);
  // Shift 8 picks the green byte. The layer has green 0 and alpha 128, so 127 / 255 of the canvas
  // green of 255 shows through, which is 127. Layer colours are premultiplied and added without
  // scaling.
  EXPECT_EQ(WatercolorSpokes::Over(0x80400000u, 0xFF00FF00u, 8), 0 + 255 * 127 / 255);
}

TEST(WatercolorSpokes, RegisteredAndRunThroughTheRunner) {
  PixelBuffer photo = test::Scene(48, 36);
  PixelBuffer first = test::ExpectSameWithOneAndEightWorkers(300, photo, kDefaults, 7);
  EXPECT_EQ(test::RunWithCores(300, photo, kDefaults, 4, 7), first);
  EXPECT_NE(test::RunWithCores(300, photo, kDefaults, 4, 8), first);
  EXPECT_TRUE(test::HasColour(first));
  EXPECT_TRUE(std::all_of(first.Pixels.begin(), first.Pixels.end(), [](uint32_t p) { return p >> 24 == 255; }));
}

TEST(WatercolorSpokes, AngularityPrePassFeedsTheEffect) {
  PixelBuffer photo = test::Scene(24, 18);
  // The core setting lives until the lambda returns, so it covers the whole run. Only the
  // angularity and the core count vary between calls; with the fixed seed, a changed picture can
  // come only from these.
  auto run = [&](int32_t angularity, int cores) {
    test::ScopedCores scoped(cores);
    EffectContext context;
    context.FixedSeed = 3;
    context.Angularity = angularity;
    return EffectRunner::Run(300, photo, kQuick, &context);
  };
  PixelBuffer plain = run(0, 1);
  PixelBuffer angular = run(80, 1);
  EXPECT_NE(plain, angular);
  EXPECT_EQ(run(80, 8), angular);
  // The same as painting the simplified picture directly.
  EffectContext context;
  context.FixedSeed = 3;
  context.Angularity = 80;
  // Runs the simplification by hand with the same seed and angularity, then paints its result with
  // a context that has no angularity set. Equality with the runner's picture shows that the runner
  // does this step first and adds nothing else.
  auto simplified = Angularity::Apply(300, std::make_shared<const PixelBuffer>(photo.Clone()), context);
  EffectContext direct;
  direct.FixedSeed = 3;
  EXPECT_EQ(WatercolorSpokes::Apply(*simplified, kQuick[0], kQuick[1], kQuick[2], kQuick[3], kQuick[4], direct),
            angular);
}

TEST(WatercolorSpokes, ProgressEndsWithTheFinishingStages) {
  PixelBuffer photo = test::Scene(30, 20);
  EffectContext context;
  context.FixedSeed = 1;
  std::vector<int32_t> seen;
  context.Progress = [&](int32_t percent) { seen.push_back(percent); };
  WatercolorSpokes::Apply(photo, 0, 40, 20, 100, 20, context);
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(std::vector<int32_t>(seen.end() - 4, seen.end()), (std::vector<int32_t>{80, 85, 90, 100}));
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen[seen.size() - 5], 75);
  // Iterations 0 gives 500 blots on this small full picture, so a report comes every 500 / 50 = 10
  // blots. That makes 50 painting reports ending at 75, followed by the four finishing ones.
  EXPECT_EQ(seen.size(), 50u + 4u);  // every L / 50 blots
}

TEST(WatercolorSpokes, PreviewCropPaintsAtLeastFiftyIterations) {
  PixelBuffer crop = test::Scene(8, 8);
  EffectContext context;
  context.FixedSeed = 1;
  // A full size larger than the picture marks it as a preview crop. The rule would give 8 * 0.2 *
  // 1 = 1.6 blots, which is raised to 50.
  context.FullWidth = 400;
  context.FullHeight = 300;
  int32_t checkpoints = 0;
  // Painting reports go up to 75 and the finishing stages start at 80, so this comparison counts
  // the painting reports alone.
  context.Progress = [&](int32_t percent) { checkpoints += percent <= 75; };
  WatercolorSpokes::Apply(crop, 0, 40, 40, 100, 20, context);
  EXPECT_EQ(checkpoints, 50);  // L = 50, one report per blot
  EXPECT_EQ(SettingsFor(8, 8, 0, 40, 40, 100, true, false).Iterations, 50);
}

// Left half transparent, right half an opaque gradient.
PixelBuffer HalfTransparent(int32_t w, int32_t h) {
  PixelBuffer picture = test::Scene(w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w / 2; ++x) picture.Pixels[static_cast<size_t>(y) * w + x] = 0;
  }
  return picture;
}

TEST(WatercolorSpokes, TranslucentSourceStartsFromATransparentCanvas) {
  const int32_t w = 64, h = 40;
  PixelBuffer source = HalfTransparent(w, h);
  EffectContext context;
  context.FixedSeed = 5;
  // Complexity 100 stops spokes at transparent pixels.
  PixelBuffer result = WatercolorSpokes::Apply(source, 0, 100, 20, 100, 0, context);
  for (int32_t y = 0; y < h; ++y) {
    // Checks columns 0 to 23 of the transparent half and leaves an 8 pixel margin before the
    // boundary at column 32, where blots from the opaque half may reach across.
    for (int32_t x = 0; x < w / 2 - 8; ++x) EXPECT_EQ(result.Pixels[static_cast<size_t>(y) * w + x], 0u) << x;
  }
  EXPECT_TRUE(std::any_of(result.Pixels.begin(), result.Pixels.end(), [](uint32_t p) { return p >> 24 != 0; }));

  // Opacity 0 gives every blot alpha 0: the transparent canvas stays empty,
  // while an opaque source keeps its white canvas.
  EXPECT_EQ(WatercolorSpokes::Apply(source, 0, 40, 20, 0, 0, context), PixelBuffer(w, h));
  PixelBuffer white = WatercolorSpokes::Apply(test::Scene(w, h), 0, 40, 20, 0, 0, context);
  EXPECT_TRUE(std::all_of(white.Pixels.begin(), white.Pixels.end(), [](uint32_t p) { return p == 0xFFFFFFFFu; }));
}

TEST(WatercolorSpokes, BlotsTakeTheCentresAlpha) {
  // A uniform translucent source: every blot has the source's alpha, so the
  // painting never gets more transparent than one blot nor more opaque than
  // the blots piled up.
  PixelBuffer source(24, 24);
  std::fill(source.Pixels.begin(), source.Pixels.end(), 0x40102030u);
  EffectContext context;
  context.FixedSeed = 2;
  context.FullWidth = 100;  // a preview: 50 quick blots
  PixelBuffer result = WatercolorSpokes::Apply(source, 0, 40, 20, 100, 0, context);
  // The centre must carry at least one blot's alpha of 0x40, and blots over one another can only
  // raise it. The corner has to stay below full opacity, which rules out an opaque starting
  // canvas.
  const uint32_t centre = result.Pixels[12 * 24 + 12] >> 24;
  EXPECT_GE(centre, 0x40u);
  EXPECT_LT(result.Pixels[0] >> 24, 255u);
}

TEST(WatercolorSpokes, OneByOneThinAndExtremeParameters) {
  struct Case {
    int32_t w, h;
    std::vector<int32_t> parameters;
  };
  const Case cases[] = {
      {1, 1, kQuick},
      {1, 200, kQuick},
      {200, 1, kQuick},
      {16, 12, {0, 0, 0, 0, 0}},
      {16, 12, {100, 100, 100, 100, 100}},
      {16, 12, {-1000000, -1000000, -1000000, -1000000, -1000000}},
      {16, 12, {1000000, 1000000, 1000000, 1000000, 1000000}},
  };
  for (const Case& c : cases) {
    PixelBuffer source = test::Scene(c.w, c.h);
    // Keeps a copy made before the run, so that the comparison at the end can show the effect
    // never writes to its source.
    PixelBuffer copy = source.Clone();
    PixelBuffer result = test::RunWithCores(300, source, c.parameters, 2, 1);
    EXPECT_EQ(result.Width, c.w);
    EXPECT_EQ(result.Height, c.h);
    EXPECT_EQ(source, copy);
  }
}

TEST(WatercolorSpokes, CancelledRunFails) { test::ExpectCancelledRunFails(300, test::Scene(20, 20), kQuick); }

// The background has the same 32 x 24 size as the photo. Blots are accepted or refused according
// to what the canvas already holds, so their order matters, and eight workers must still reach the
// picture that one worker paints.
TEST(WatercolorSpokes, BackgroundCanvasMergesBlots) {
  PixelBuffer photo = test::Scene(32, 24);
  auto run = [&](int cores) {
    test::ScopedCores scoped(cores);
    EffectContext context;
    context.FixedSeed = 4;
    auto background = std::make_shared<PixelBuffer>(32, 24);
    std::fill(background->Pixels.begin(), background->Pixels.end(), 0xFFE0D0C0u);
    context.Background = background;
    return EffectRunner::Run(300, photo, kQuick, &context);
  };
  PixelBuffer one = run(1);
  EXPECT_EQ(run(8), one);
  EXPECT_EQ(one.Width, 32);
}

}  // namespace
}  // namespace gr

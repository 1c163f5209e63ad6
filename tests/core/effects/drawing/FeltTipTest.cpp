/*
 * Checks the felt-tip effect in two layers. The rules for settings, colour boost, edge field and
 * mark reach are called directly with hand-computed values, the edge field being what Reach
 * consults along a mark. Whole pictures then go through Draw or DrawSeeded, which call Apply, and
 * through the effect runner under id 202. Marks depend on the seed, so tests that compare two
 * drawings fix it in the context first.
 */
#include "core/effects/drawing/FeltTip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "DrawingPictures.h"
#include "GeneratedScenes.h"
#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/image/StableMath.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

using test::Filled;

// In the order of SettingsFor, which takes all five: they set step, mark alpha, length, width
// factor and the edge values.
const std::vector<int32_t> kDefaults{65, 70, 30, 5, 40};

PixelBuffer Draw(const PixelBuffer& source, const std::vector<int32_t>& p, EffectContext& context) {
  return FeltTip::Apply(source, p[0], p[1], p[2], p[3], p[4], context);
}

// Each call gets a fresh context with the same seed, so two drawings that differ in one slider
// differ only because of that slider.
PixelBuffer DrawSeeded(const PixelBuffer& source, const std::vector<int32_t>& p, int32_t seed = 7) {
  EffectContext context;
  context.FixedSeed = seed;
  return Draw(source, p, context);
}

// The step falls from 13 to 1 as 13 - 12 * p / 100: 65 gives 5.2, kept as 5. Mark alpha is 255 *
// 70 / 100 = 178.5, cut to 178. Length is the slider itself but at least 2, and the edge threshold
// does not drop below 5 even for sliders past 100.
TEST(FeltTip, SettingsFromTheSliders) {
  FeltTip::Settings d = FeltTip::SettingsFor(65, 70, 30, 5, 40);
  EXPECT_EQ(d.Step, 5);
  EXPECT_EQ(d.MarkAlpha, 178u);
  EXPECT_EQ(d.Length, 30);
  EXPECT_EQ(d.WidthFactor, 1.25f);
  EXPECT_EQ(d.EdgeThreshold, 60);
  EXPECT_EQ(d.CountFactor, 2);
  EXPECT_EQ(d.EdgeAlphaBase, 18);
  EXPECT_TRUE(d.EdgePass);

  EXPECT_EQ(FeltTip::SettingsFor(0, 0, 0, 0, 0).Step, 13);
  EXPECT_EQ(FeltTip::SettingsFor(100, 0, 0, 0, 0).Step, 1);
  EXPECT_EQ(FeltTip::SettingsFor(-50, 0, 0, 0, 0).Step, 13);  // clamped to 0
  EXPECT_EQ(FeltTip::SettingsFor(0, 100, 0, 0, 0).MarkAlpha, 255u);
  EXPECT_EQ(FeltTip::SettingsFor(0, 0, 1, 0, 0).Length, 2);
  EXPECT_EQ(FeltTip::SettingsFor(0, 0, 250, 0, 0).Length, 250);  // no upper clamp
  EXPECT_EQ(FeltTip::SettingsFor(0, 0, 0, 0, 0).WidthFactor, 1.0f);
  EXPECT_EQ(FeltTip::SettingsFor(0, 0, 0, 400, 0).WidthFactor, 25.0f);
  EXPECT_EQ(FeltTip::SettingsFor(0, 0, 0, 0, 100).EdgeThreshold, 5);
  EXPECT_EQ(FeltTip::SettingsFor(0, 0, 0, 0, 300).EdgeThreshold, 5);
  EXPECT_FALSE(FeltTip::SettingsFor(0, 0, 0, 0, 2).EdgePass);
  EXPECT_TRUE(FeltTip::SettingsFor(0, 0, 0, 0, 3).EdgePass);
}

// The strongest channel gains s, the weakest loses s / 2 and the middle one stays: 200, 100, 50
// with s = 40 becomes 240, 100, 30. In the second case 16 - 20 = -4 is cut to 0.
TEST(FeltTip, SaturateRaisesTheStrongestAndLowersTheWeakest) {
  struct Case {
    uint32_t pixel;
    FeltTip::Rgb expected;
  };
  const Case cases[] = {
      {0xFF808080u, {128, 128, 128}},  // grey stays
      {0xFF503010u, {120, 48, 0}},     // spread 64: s = 40, the weakest halves it
      {0xFFC86432u, {240, 100, 30}},   // spread 150: s = 40
      {0xFF64643Cu, {110, 110, 55}},   // spread 40: s = 10, both maxima raised
      {0xFF906E6Eu, {144, 110, 110}},  // spread 34 is below 35
      {0xFFFAFA00u, {255, 255, 0}},    // clamped at 255 and 0
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FeltTip::Saturate(c.pixel), c.expected) << std::hex << c.pixel;
  }
}

TEST(FeltTip, EdgeFieldRunsAlongTheEdge) {
  // Grey 0 in the left column, 255 in the right: left minus right is -1020.
  std::vector<int32_t> grey{0, 100, 255, 0, 100, 255, 0, 100, 255};
  FeltTip::EdgeField field = FeltTip::MakeEdgeField(grey, 3, 3);
  EXPECT_EQ(field.Strength, (std::vector<int32_t>{0, 0, 0, 0, 1020, 0, 0, 0, 0}));
  // Atan2 of (0, -1020) is pi, and the added quarter turn gives about 4.712, which points along
  // the vertical edge instead of across it. The comparison is exact, so the constant has to stay
  // 1.5707 and the arctangent has to come from FloatMath.
  EXPECT_EQ(field.Angle[4], static_cast<float>(FloatMath::Atan2(0.0f, -1020.0f) + 1.5707));
  EXPECT_EQ(field.Angle[0], 0.0f);

  // Below 3 pixels there is no inner pixel.
  FeltTip::EdgeField thin = FeltTip::MakeEdgeField(std::vector<int32_t>(8, 9), 2, 4);
  EXPECT_EQ(thin.Strength, std::vector<int32_t>(8));
}

TEST(FeltTip, ReachStopsAtEdgesColourChangesAndTheBorder) {
  PixelBuffer source = Filled(12, 1, 0xFF646464u);
  for (int32_t x = 8; x < 12; ++x) source.Pixels[x] = 0xFF000000u;
  FeltTip::EdgeField edges{std::vector<int32_t>(12, 0), std::vector<float>(12, 0.0f)};
  // One above the edge stop of 50. Only the loose mark heeds it and ends at 4; the other one runs
  // over it until the colour stops it.
  edges.Strength[5] = 51;
  FeltTip::Settings settings = FeltTip::SettingsFor(65, 70, 30, 5, 100);  // T = 5, edge stop 50
  FeltTip::Mark mark;
  mark.Cos = 1;
  mark.Sin = 0;
  mark.Length = 20;  // ten steps
  mark.Colour = {120, 120, 120};
  mark.Loose = true;
  EXPECT_EQ(FeltTip::Reach(+1, 0, 0, mark, source, edges, settings), 4);  // the edge at 5
  mark.Loose = false;
  // Steps 1..4 lie within a fifth of the length; from 5 on the colour counts:
  // 60 off at 5..7, 360 off from 8 on.
  EXPECT_EQ(FeltTip::Reach(+1, 0, 0, mark, source, edges, settings), 7);
  // The result counts steps, not columns, so it is positive leftward too: from column 2 there are
  // two steps to column 0.
  EXPECT_EQ(FeltTip::Reach(-1, 2, 0, mark, source, edges, settings), 2);  // the border
  // Half the length is the most a mark reaches to one side, here 4 / 2 = 2.
  mark.Length = 4;
  EXPECT_EQ(FeltTip::Reach(+1, 0, 0, mark, source, edges, settings), 2);
}

TEST(FeltTip, NearWhiteStaysPaper) {
  PixelBuffer white = Filled(30, 20, 0xFFFBFBFBu);
  // The paper is pure white, so 251 must come out as 255, not as itself.
  EXPECT_EQ(DrawSeeded(white, kDefaults), Filled(30, 20, 0xFFFFFFFFu));
}

TEST(FeltTip, MarksCarryThePicturesColours) {
  PixelBuffer scene = test::Photo(64, 48);
  PixelBuffer result = DrawSeeded(scene, kDefaults);
  EXPECT_TRUE(test::HasColour(result));
  EXPECT_NE(result, Filled(64, 48, 0xFFFFFFFFu));
  for (uint32_t p : result.Pixels) ASSERT_GE(p, 0xFF000000u);
}

TEST(FeltTip, NoEdgePassUpToEdgeIntensityTwo) {
  // A dark square on light grey: every edge is far stronger than the
  // threshold, so edge intensity only matters through the edge pass.
  PixelBuffer scene = Filled(64, 48, 0xFFC8C8C8u);
  for (int32_t y = 12; y < 36; ++y) {
    for (int32_t x = 16; x < 40; ++x) scene.Pixels[y * 64 + x] = 0xFF323232u;
  }
  PixelBuffer none = DrawSeeded(scene, {65, 70, 30, 5, 0});
  EXPECT_EQ(DrawSeeded(scene, {65, 70, 30, 5, 1}), none);
  EXPECT_EQ(DrawSeeded(scene, {65, 70, 30, 5, 2}), none);
  EXPECT_NE(DrawSeeded(scene, {65, 70, 30, 5, 3}), none);

  EffectContext context;
  context.FixedSeed = 7;
  std::vector<int32_t> progress;
  context.Progress = [&](int32_t p) { progress.push_back(p); };
  Draw(scene, {65, 70, 30, 5, 2}, context);
  // Reports from 65 to 99 belong to the edge pass; one of them at edge intensity 2 would mean that
  // the pass ran after all.
  EXPECT_EQ(std::count_if(progress.begin(), progress.end(), [](int32_t p) { return p >= 65 && p < 100; }), 0);
  EXPECT_EQ(progress.front(), 5);
  EXPECT_EQ(progress.back(), 100);
}

TEST(FeltTip, SourceAlphaMasksTheResult) {
  PixelBuffer source = test::Photo(40, 40);
  for (int32_t x = 0; x < 40; ++x) {
    source.Pixels[x] = 0;                  // row 0 transparent
    // A valid premultiplied pixel, as 0x40 does not exceed the alpha of 0x80. The result must keep
    // exactly that alpha, and where alpha is 0 the colour must be 0 as well.
    source.Pixels[40 + x] = 0x80404040u;  // row 1 half transparent
  }
  PixelBuffer result = DrawSeeded(source, kDefaults);
  for (int32_t x = 0; x < 40; ++x) {
    EXPECT_EQ(result.Pixels[x], 0u);
    EXPECT_EQ(result.Pixels[40 + x] >> 24, 0x80u);
  }
}

TEST(FeltTip, SmallCanvasLeavesNoHoles) {
  EffectContext context;
  context.FixedSeed = 3;
  // The canvas is smaller than the picture. White gets no marks, so the canvas shows unchanged
  // inside 10 x 8 and white paper fills the rest.
  context.Background = std::make_shared<const PixelBuffer>(Filled(10, 8, 0xFFD02020u));
  PixelBuffer white = Filled(30, 20, 0xFFFFFFFFu);
  PixelBuffer result = Draw(white, kDefaults, context);
  for (int32_t y = 0; y < 20; ++y) {
    for (int32_t x = 0; x < 30; ++x) {
      uint32_t expected = x < 10 && y < 8 ? 0xFFD02020u : 0xFFFFFFFFu;
      ASSERT_EQ(result.Pixels[y * 30 + x], expected) << x << "," << y;
    }
  }
  // The context still holds the small canvas, so marks now cross its border and every pixel must
  // still be opaque.
  PixelBuffer drawn = Draw(test::Photo(30, 20), kDefaults, context);
  for (uint32_t p : drawn.Pixels) ASSERT_GE(p, 0xFF000000u);
}

TEST(FeltTip, SeedsDecideTheMarks) {
  PixelBuffer scene = test::Photo(48, 40);
  PixelBuffer a = DrawSeeded(scene, kDefaults, 11);
  // Read before the next drawing, which would overwrite the static.
  EXPECT_EQ(EffectContext::LastSeed.load(), 11);
  EXPECT_EQ(DrawSeeded(scene, kDefaults, 11), a);
  EXPECT_NE(DrawSeeded(scene, kDefaults, 12), a);
}

TEST(FeltTip, TinyPicturesAreDrawnWithoutEdges) {
  // Sizes below 3 have no inner pixel for the edge field, 4 x 4 has four, and 0 x 0 has no pixels
  // at all. Density and edge intensity are at 100, so the step is 1 and the edge pass is on; only
  // the size of the result is checked.
  for (auto [w, h] : {std::pair{1, 1}, std::pair{2, 5}, std::pair{4, 4}, std::pair{0, 0}}) {
    PixelBuffer result = DrawSeeded(Filled(w, h, 0xFF202020u), {100, 70, 30, 5, 100});
    EXPECT_EQ(result.Width, w);
    EXPECT_EQ(result.Height, h);
  }
}

TEST(FeltTip, LiveViewCanBeAskedWhileDrawing) {
  EXPECT_GT(test::ExpectLiveViewDuringRun(202, test::Photo(64, 48), kDefaults), 2);
}

TEST(FeltTip, CancelledRunFails) { test::ExpectCancelledRunFails(202, test::Photo(32, 32), kDefaults); }

TEST(FeltTip, RunnerGivesTheSameBytesWithOneAndEightWorkers) {
  PixelBuffer scene = test::Photo(96, 72);
  PixelBuffer one = test::ExpectSameWithOneAndEightWorkers(202, scene, kDefaults, 5);
  // The same seed as in the runner's runs, without which the two drawings could not be compared.
  EXPECT_EQ(one, DrawSeeded(scene, kDefaults, 5));
}

}  // namespace
}  // namespace gr

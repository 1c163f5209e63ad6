/*
 * Tests the painting effect with number 303 at three levels. SettingsFor and IterationFor are
 * checked as plain arithmetic that turns slider values into sizes, tries and thresholds for the
 * iterations 0 to F. Count runs Paint and returns its tallies, which show how splashes were
 * placed, scored and committed. Whole pictures are then compared between core counts, between
 * brush sets and with recorded digests. Several tests combine the levels, taking the settings from
 * the first to work out the tallies expected from the second.
 */
#include "core/effects/painting/WatercolorSplashes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/brushes/BrushSheet.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/drawing/GeneratedScenes.h"
#include "core/effects/painting/OldPictures.h"

namespace gr {
namespace {

// The values are, in order, the smallest size, the largest size, a third setting, the quality and
// the opacity, all on a scale of 0 to 100.
const std::vector<int32_t> kDefaults{10, 70, 50, 50, 80};
// Small splashes, few of them.
const std::vector<int32_t> kQuick{3, 8, 0, 30, 80};

// Writes seed 9 into the caller's context, which is why it is taken by non-const reference. A
// background or brush set placed there beforehand stays in effect, and the same context can be
// passed to Apply later. The painted picture is dropped.
WatercolorSplashes::Counts Count(const PixelBuffer& source, const std::vector<int32_t>& p, EffectContext& context) {
  WatercolorSplashes::Counts counts;
  context.FixedSeed = 9;
  WatercolorSplashes::Paint(source, p[0], p[1], p[2], p[3], p[4], context, &counts);
  return counts;
}

TEST(WatercolorSplashes, RegisteredReproducibleAndTheSameWithOneAndEightWorkers) {
  const PixelBuffer photo = test::Scene(140, 100);
  const PixelBuffer first = test::ExpectSameWithOneAndEightWorkers(303, photo, kQuick, 31);
  // LastSeed is shared state that a later run can overwrite, so it is read before the runs with
  // other seeds.
  EXPECT_EQ(EffectContext::LastSeed.load(), 31);
  EXPECT_EQ(test::RunWithCores(303, photo, kQuick, 3, 31), first);
  EXPECT_NE(test::RunWithCores(303, photo, kQuick, 3, 32), first);
  EXPECT_TRUE(test::HasColour(first));
  test::ExpectSameWithOneAndEightWorkers(303, photo, {8, 14, 10, 80, 100}, 2);
}

// Sizes follow about 5.12 pixels per slider step: 70 gives 358 and 10 gives 51. Iteration 0 works
// at the largest size and iteration F at the smallest, while the smallest accepted difference
// rises from 3 to 53. A higher quality lowers that last value, here to 43 for quality 80.
TEST(WatercolorSplashes, SettingsAtTheDefaults) {
  const WatercolorSplashes::Settings s = WatercolorSplashes::SettingsFor(10, 70, 50, 50, 80, false);
  EXPECT_EQ(s.MaxSize, 358);
  EXPECT_EQ(s.MinSize, 51);
  EXPECT_EQ(s.F, 12);
  EXPECT_EQ(s.BaseTries, 3);
  EXPECT_EQ(s.Samples, 10);
  EXPECT_FLOAT_EQ(s.Opacity, 0.8f);
  const WatercolorSplashes::Iteration first = WatercolorSplashes::IterationFor(s, 0, 50, false);
  EXPECT_EQ(first.Size, 358);
  EXPECT_EQ(first.Tries, 5);
  EXPECT_TRUE(first.Free);
  EXPECT_TRUE(first.GridPass);
  EXPECT_EQ(first.MinDiff, 3);
  EXPECT_EQ(first.Step, 4);
  EXPECT_EQ(first.MinGain, 12816);  // 358^2 / 10
  EXPECT_TRUE(WatercolorSplashes::IterationFor(s, 1, 50, false).GridPass);
  EXPECT_FALSE(WatercolorSplashes::IterationFor(s, 1, 50, false).Free);
  EXPECT_FALSE(WatercolorSplashes::IterationFor(s, 2, 50, false).GridPass);
  const WatercolorSplashes::Iteration last = WatercolorSplashes::IterationFor(s, 12, 50, false);
  EXPECT_EQ(last.Size, 51);
  EXPECT_EQ(last.MinDiff, 53);
  EXPECT_EQ(WatercolorSplashes::IterationFor(s, 12, 80, false).MinDiff, 43);
  // Tries, samples and the iteration count by quality.
  struct Case {
    int32_t quality, tries, samples, f;
  };
  // The cases sit close to the steps: quality 19 and 20 separate one base try from two, and
  // quality 50 above still takes 10 samples where 51 takes 20. F fits 10 + quality / 25 rounded,
  // so 19 gives 10.76 and therefore 11.
  for (const Case& c : {Case{0, 1, 10, 10}, Case{19, 1, 10, 11}, Case{20, 2, 10, 11}, Case{49, 2, 10, 12},
                        Case{51, 3, 20, 12}, Case{70, 5, 20, 13}, Case{81, 5, 30, 13}, Case{90, 8, 30, 14},
                        Case{100, 8, 30, 14}}) {
    const WatercolorSplashes::Settings q = WatercolorSplashes::SettingsFor(10, 70, 50, c.quality, 80, false);
    EXPECT_EQ(q.BaseTries, c.tries) << c.quality;
    EXPECT_EQ(q.Samples, c.samples) << c.quality;
    EXPECT_EQ(q.F, c.f) << c.quality;
  }
  // Out of range: the ends of the range.
  EXPECT_EQ(WatercolorSplashes::SettingsFor(1000000, 1000000, 1000000, 1000000, 1000000, false),
            WatercolorSplashes::SettingsFor(100, 100, 100, 100, 100, false));
  EXPECT_EQ(WatercolorSplashes::SettingsFor(-1000000, -1000000, -1000000, -1000000, -1000000, false),
            WatercolorSplashes::SettingsFor(0, 0, 0, 0, 0, false));
}

// A background lowers the largest size from 358 to 238 and turns off the free first iteration. The
// required gain drops to a quarter of the usual tenth of the area: 238 * 238 / 10 = 5664, and 5664
// / 4 = 1416. The last minimum difference is 26 instead of 53.
TEST(WatercolorSplashes, BackgroundRules) {
  const WatercolorSplashes::Settings s = WatercolorSplashes::SettingsFor(10, 70, 50, 50, 80, true);
  EXPECT_EQ(s.MaxSize, 238);
  EXPECT_EQ(s.MinSize, 51);
  const WatercolorSplashes::Iteration first = WatercolorSplashes::IterationFor(s, 0, 50, true);
  EXPECT_FALSE(first.Free);
  EXPECT_EQ(first.MinGain, 5664 / 4);
  EXPECT_EQ(WatercolorSplashes::IterationFor(s, 12, 50, true).MinDiff, 26);
  // Every sampled position is painted: one splash per random draw.
  const PixelBuffer photo = test::Scene(120, 90);
  auto background = std::make_shared<PixelBuffer>(photo.Clone());
  EffectContext with;
  with.Background = background;
  const WatercolorSplashes::Counts painted = Count(photo, kQuick, with);
  const WatercolorSplashes::Settings q = WatercolorSplashes::SettingsFor(3, 8, 0, 30, 80, true);
  int64_t random = 0;
  for (int32_t i = 0; i <= q.F; ++i) {
    const WatercolorSplashes::Iteration it = WatercolorSplashes::IterationFor(q, i, 30, true);
    // Rebuilds the number of random draws for each iteration that is not a grid pass. A size of 20
    // would ask for 32400 / 400 = 81 draws, which is raised to 200. The size is a divisor, so
    // kQuick has to keep the smallest size above 0.
    if (!it.GridPass) random += std::clamp<int64_t>(std::llround(120.0 * 90 * 3.0 / (it.Size * it.Size)), 200, 30000);
  }
  EffectContext without;
  const WatercolorSplashes::Counts plain = Count(photo, kQuick, without);
  // The grid passes add splashes of their own, so the random draws are only a lower bound.
  // Unscored stays 0 because no iteration is free with a background; the plain run shows that the
  // counter does move.
  EXPECT_GE(painted.Splashes, random);
  EXPECT_EQ(painted.Unscored, 0);
  EXPECT_GT(plain.Unscored, 0);
}

// The smallest size wins: 60 gives 307, and the largest is lifted from about 102 to the same
// value, so the size has no range to shrink through.
TEST(WatercolorSplashes, MinimumAboveMaximumPaintsOneSize) {
  const WatercolorSplashes::Settings s = WatercolorSplashes::SettingsFor(60, 20, 50, 50, 80, false);
  EXPECT_EQ(s.MaxSize, 307);
  EXPECT_EQ(s.MinSize, 307);
  for (int32_t i = 0; i <= s.F; ++i) EXPECT_EQ(WatercolorSplashes::IterationFor(s, i, 50, false).Size, 307) << i;
}

TEST(WatercolorSplashes, FirstIterationIsPlacedUnscored) {
  // One grid iteration free; with quality 30 the first try of every splash is kept.
  const PixelBuffer photo = test::Scene(100, 80);
  EffectContext context;
  const WatercolorSplashes::Counts counts = Count(photo, {3, 8, 0, 30, 80}, context);
  const WatercolorSplashes::Settings s = WatercolorSplashes::SettingsFor(3, 8, 0, 30, 80, false);
  const WatercolorSplashes::Iteration first = WatercolorSplashes::IterationFor(s, 0, 30, false);
  // Rounds up, so a partly covered last cell still counts: a grid of 30 on 100 pixels gives 129 /
  // 30 = 4 columns. The lower bound allows for one column and one row without a splash.
  const int64_t columns = (100 + first.Grid - 1) / first.Grid, rows = (80 + first.Grid - 1) / first.Grid;
  // Each grid splash of the first iteration stops after its first (unscored) try.
  EXPECT_GE(counts.Unscored, (columns - 1) * (rows - 1));
  EXPECT_LE(counts.Unscored, columns * rows);
  // Later iterations are scored and commit splashes too, so the total has to exceed the free ones.
  EXPECT_GT(counts.Committed, counts.Unscored);
}

// Scored counts must match as well as pictures. If a worker's surplus try were counted, or its
// draws kept, the run with eight cores would drift away from the run with one.
TEST(WatercolorSplashes, TriesSideBySideTakeTheDrawsOfTriesOneAtATime) {
  // Quality 30 gives three tries or more per scored splash and ends many
  // searches early, so the workers' tries must leave the generator where the
  // tries that ran leave it.
  const PixelBuffer photo = test::Scene(120, 90);
  const std::vector<int32_t> settings{3, 7, 0, 30, 80};
  WatercolorSplashes::Counts one, eight;
  {
    // The block ends the lifetime of this core setting before the next one is made, so the two
    // never overlap.
    test::ScopedCores cores(1);
    EffectContext context;
    one = Count(photo, settings, context);
  }
  {
    test::ScopedCores cores(8);
    EffectContext context;
    eight = Count(photo, settings, context);
  }
  // These two bounds show that the run exercises the interesting case. Fewer than three scored
  // tries per scored splash means some searches stopped early, and more than one means some went
  // on after a first try.
  EXPECT_LT(one.Scored, 3 * (one.Splashes - one.Unscored));
  EXPECT_GT(one.Scored, one.Splashes - one.Unscored);
  EXPECT_EQ(eight.Splashes, one.Splashes);
  EXPECT_EQ(eight.Scored, one.Scored);
  EXPECT_EQ(eight.Committed, one.Committed);
  test::ExpectSameWithOneAndEightWorkers(303, photo, settings, 9);
}

TEST(WatercolorSplashes, InklessCustomSetFallsBackToTheSheet) {
  const PixelBuffer photo = test::Scene(60, 50);
  PixelBuffer faint(64, 64);
  // Alpha 5 is too faint to count as ink, and the second brush is left as created. With neither
  // usable, the built-in sheet is taken, and the picture must then equal one made without a custom
  // set.
  for (uint32_t& p : faint.Pixels) p = 0x05000000u;
  auto sheet = std::make_shared<BrushSheet>(std::vector<PixelBuffer>{faint, PixelBuffer(32, 32)});
  EffectContext custom;
  custom.CustomBrushes = sheet;
  EXPECT_TRUE(Count(photo, kQuick, custom).DefaultSet);
  EffectContext plain;
  const PixelBuffer a = [&] {
    plain.FixedSeed = 9;
    return WatercolorSplashes::Apply(photo, 3, 8, 0, 30, 80, plain);
  }();
  // Both pictures need the same seed, or a difference could come from the random draws instead of
  // the brushes.
  custom.FixedSeed = 9;
  EXPECT_EQ(WatercolorSplashes::Apply(photo, 3, 8, 0, 30, 80, custom), a);
  // A set with ink is used.
  PixelBuffer disc(64, 64);
  // Draws a solid disc about 14 pixels in radius, centred at column 32 and row 20, and so above
  // the middle of the brush.
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x)
      if ((x - 32) * (x - 32) + (y - 20) * (y - 20) < 200) disc.Pixels[static_cast<size_t>(y) * 64 + x] = 0xFF000000u;
  EffectContext inked;
  inked.CustomBrushes = std::make_shared<BrushSheet>(std::vector<PixelBuffer>{disc});
  EXPECT_FALSE(Count(photo, kQuick, inked).DefaultSet);
}

TEST(WatercolorSplashes, SmallAndThinPictures) {
  // A short side of 9 returns the source unchanged. The strip below is 10 high and does get
  // painted, which puts the limit between the two.
  for (auto [w, h] : {std::pair{9, 200}, {200, 9}}) {
    const PixelBuffer photo = test::Scene(w, h);
    EXPECT_EQ(test::RunWithCores(303, photo, kDefaults, 2, 1), photo) << w;
  }
  // Under 256 x 256 pixels but 5200 wide: the direction map is one row high.
  const PixelBuffer strip = test::Scene(5200, 10);
  const PixelBuffer painted = test::RunWithCores(303, strip, kQuick, 2, 1);
  EXPECT_EQ(painted.Width, 5200);
  EXPECT_TRUE(test::HasColour(painted));
  // Size 0 (nothing to stamp, the most splashes); the largest sizes are held
  // to the ends of the range by the settings test.
  const std::vector<int32_t> low(5, 0), below(5, -1000000);
  const PixelBuffer photo = test::Scene(40, 30);
  EXPECT_EQ(test::RunWithCores(303, photo, below, 2, 3), test::RunWithCores(303, photo, low, 2, 3));
}

TEST(WatercolorSplashes, PinnedPictures) {
  // Speed work keeps every byte: digests recorded before it.
  const PixelBuffer wide = test::Scene(160, 120), tall = test::Scene(97, 211);
  // A digest changes with any byte of the result, so an intended change in the painting needs new
  // values here. Both core counts share one value per picture, which also pins the independence
  // from the number of workers.
  for (int cores : {1, 8}) {
    EXPECT_EQ(test::Digest(test::RunWithCores(303, wide, kDefaults, cores, 1234)), 0x8514d4239ca253fbull) << cores;
    EXPECT_EQ(test::Digest(test::RunWithCores(303, tall, {0, 0, 0, 0, 0}, cores, 1234)), 0xb12593a0f719ff29ull)
        << cores;
  }
}

TEST(WatercolorSplashes, CancelledRunFails) { test::ExpectCancelledRunFails(303, test::Scene(120, 120), kQuick); }

}  // namespace
}  // namespace gr

/*
 * Checks the smooth painting effect at three depths: the finished bytes of whole runs, the
 * counters that Paint fills in about its passes, and the settings, marks and channel sums it is
 * built from. Count runs Paint with a fixed seed and returns those counters, so that tests can
 * reason about how many marks were chosen and drawn without looking at pixels. Whole runs are
 * repeated with other worker counts and another seed: the worker count must not change a byte,
 * while the seed must.
 */
#include "core/effects/painting/SmoothPainting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/effects/EffectContext.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/drawing/GeneratedScenes.h"
#include "OldPictures.h"

namespace gr {
namespace {

const std::vector<int32_t> kDefaults{35, 0, 0, 0, 0};

SmoothPainting::Counts Count(const PixelBuffer& source, int32_t size, int32_t iterations, PixelBuffer* result = nullptr,
                             int cores = 2) {
  test::ScopedCores scoped(cores);
  EffectContext context;
  context.FixedSeed = 5;
  SmoothPainting::Counts counts;
  PixelBuffer out = SmoothPainting::Paint(source, size, iterations, context, &counts);
  if (result) *result = std::move(out);
  return counts;
}

TEST(SmoothPainting, KeepsItsPinnedBytes) {
  // Marks across every edge and inside, the grid choice and two passes: a
  // change of a rounding, an order or a constant shows here.
  const PixelBuffer photo = test::Scene(150, 110);
  test::ExpectPinnedDigests(306, photo, {kDefaults, {100, 40, 0, 0, 0}},
                            {12427442916959475876ull, 15444360632595792174ull}, 3, 17);
}

TEST(SmoothPainting, RegisteredReproducibleAndTheSameWithOneAndEightWorkers) {
  const PixelBuffer photo = test::Scene(72, 54);
  const PixelBuffer first = test::ExpectSameWithOneAndEightWorkers(306, photo, kDefaults, 17);
  EXPECT_EQ(test::RunWithCores(306, photo, kDefaults, 3, 17), first);
  // Only the seed differs from the run above (18 against 17), so this fails if the random draws
  // ignore it.
  EXPECT_NE(test::RunWithCores(306, photo, kDefaults, 3, 18), first);
  EXPECT_TRUE(test::HasColour(first));
  EXPECT_NE(first, photo);
  // The grid choice and two passes.
  test::ExpectSameWithOneAndEightWorkers(306, photo, {100, 40, 0, 0, 0}, 3);
  test::ExpectCancelledRunFails(306, photo, kDefaults);
  // Values out of range must act like the nearest allowed ones. The last three parameters are a
  // million on one side and 0 on the other, so they must have no effect at all.
  EXPECT_EQ(test::RunWithCores(306, photo, {1000000, 1000000, 1000000, 1000000, 1000000}, 2, 5),
            test::RunWithCores(306, photo, {100, 100, 0, 0, 0}, 2, 5));
  EXPECT_EQ(test::RunWithCores(306, photo, {-1000000, -1000000, -1000000, -1000000, -1000000}, 2, 5),
            test::RunWithCores(306, photo, {0, 0, 0, 0, 0}, 2, 5));
}

TEST(SmoothPainting, PassesAndSizes) {
  struct Case {
    int32_t value, passes, size;
  };
  // The expected numbers fit value / 20 for the passes and value / 2 for the size, rounded down,
  // after clamping to 0..100 and with floors of 1 and 8. So 39 gives 1 and 19, 40 gives 2 and 20,
  // and a negative value ends at 1 and 8.
  for (const Case& c : {Case{0, 1, 8}, Case{17, 1, 8}, Case{39, 1, 19}, Case{40, 2, 20}, Case{100, 5, 50},
                        Case{1000000, 5, 50}, Case{-1000000, 1, 8}}) {
    const SmoothPainting::Settings s = SmoothPainting::SettingsFor(c.value, c.value);
    EXPECT_EQ(s.Passes, c.passes) << c.value;
    EXPECT_EQ(s.Size, c.size) << c.value;
  }
  EXPECT_EQ(SmoothPainting::SettingsFor(35, 0).Size, 17);
  const SmoothPainting::Counts two = Count(test::Scene(30, 24), 17, 40);
  // Size 17 halves to a brush of 8 and 40 iterations make two passes, so the same size is listed
  // twice.
  EXPECT_EQ(two.Sizes, (std::vector<int32_t>{8, 8}));
  EXPECT_EQ(two.Drawn.size(), 8u);  // four steps a pass
  EXPECT_EQ(Count(test::Scene(30, 24), 0, 1000000).Sizes.size(), 5u);
}

TEST(SmoothPainting, SmallBrushesMakeEveryOpaquePixelACandidate) {
  PixelBuffer photo = test::Scene(50, 40);
  // The alpha is 5 rather than 0: a nearly clear pixel must count as transparent too, which leaves
  // 39 of the 40 rows.
  for (int32_t x = 0; x < 50; ++x) photo.Pixels[static_cast<size_t>(x)] = 0x05000000u;  // first row transparent
  const SmoothPainting::Counts c = Count(photo, 35, 0);
  ASSERT_EQ(c.Candidates.size(), 4u);
  for (size_t t = 0; t < 4; ++t) {
    EXPECT_EQ(c.Candidates[t], 50 * 39) << t;
    // 0.95 taken as a float (0.94999998...): 1950 x 0.95 rounds to 1852, 98 dropped.
    EXPECT_EQ(c.Drawn[t], 1852) << t;
  }
  // Larger brushes choose on a grid: far fewer marks.
  const SmoothPainting::Counts grid = Count(photo, 100, 0);
  EXPECT_LT(grid.Candidates[0], 50 * 39 / 4);
  EXPECT_GT(grid.Candidates[0], 0);
}

TEST(SmoothPainting, TransparentPixelsAreNotMarked) {
  PixelBuffer photo = test::Scene(80, 40);
  for (int32_t y = 0; y < 40; ++y) {
    for (int32_t x = 0; x < 40; ++x) photo.Pixels[static_cast<size_t>(y) * 80 + x] = 0;
  }
  PixelBuffer result;
  Count(photo, 0, 0, &result);  // brush size 8
  for (int32_t y = 0; y < 40; ++y) {
    // Beyond a brush's reach of the opaque half the silhouette stays transparent.
    for (int32_t x = 0; x < 30; ++x) EXPECT_EQ(result.Pixels[static_cast<size_t>(y) * 80 + x] >> 24, 0u) << x << "," << y;
    EXPECT_EQ(result.Pixels[static_cast<size_t>(y) * 80 + 60] >> 24, 255u);
  }
}

TEST(SmoothPainting, OneRowAndOneColumn) {
  // The brush is 17 wide at the default settings, so in a picture one pixel wide or high it always
  // reaches past a border.
  for (auto [w, h] : {std::pair{1, 200}, std::pair{200, 1}, std::pair{1, 1}}) {
    const PixelBuffer photo = test::Scene(w, h);
    const PixelBuffer result = test::ExpectSameWithOneAndEightWorkers(306, photo, kDefaults, 2);
    EXPECT_EQ(result.Width, w);
  }
}

TEST(SmoothPainting, MarksHoldTheirPointsRowByRowAndInGroupsOfEight) {
  const std::vector<SmoothPainting::Mark> marks = SmoothPainting::Marks(5, 20, 100);
  ASSERT_EQ(marks.size(), 7u);
  for (const SmoothPainting::Mark& m : marks) {
    ASSERT_FALSE(m.DX.empty());
    // One entry more than the 20 rows: the last one closes the final row and equals the number of
    // points.
    ASSERT_EQ(m.RowStart.size(), 21u);
    EXPECT_EQ(m.RowStart.back(), static_cast<int32_t>(m.DX.size()));
    EXPECT_EQ(m.GroupAlpha.size(), 8 * m.GroupOffset.size());
    EXPECT_EQ(m.GroupMask.size(), m.GroupAlpha.size());
    // Every point is counted once by the groups, with its alpha.
    int32_t counted = 0;
    for (size_t g = 0; g < m.GroupAlpha.size(); ++g) {
      // The mask is -1, all bits set, exactly where the group holds a point, so an AND with it
      // keeps or clears a whole value.
      EXPECT_EQ(m.GroupMask[g], m.GroupAlpha[g] != 0 ? -1 : 0);
      counted += m.GroupAlpha[g] != 0 ? 1 : 0;
    }
    EXPECT_EQ(counted, static_cast<int32_t>(m.DX.size()));
    for (size_t k = 0; k < m.DX.size(); ++k) {
      // Points fainter than 10 are not kept, so an alpha of 0 in a group can only mean an empty
      // place.
      EXPECT_GE(m.Alpha[k], 10);
      EXPECT_GE(m.DX[k], -10);
      EXPECT_LT(m.DX[k], 10);
    }
  }
  // The first mark is the tile turned by 90 degrees, the others by further sevenths of 180.
  EXPECT_NE(marks[0].DX, marks[1].DX);
}

TEST(SmoothPainting, ChannelSum) {
  // Alpha is left out of the sum: 3 x 255 = 765, not 4 x 255.
  EXPECT_EQ(SmoothPainting::ChannelSum(0xFFFFFFFFu), 765);
  EXPECT_EQ(SmoothPainting::ChannelSum(0x80102030u), 0x10 + 0x20 + 0x30);
}

TEST(SmoothPainting, ReportsEachStepOfEachPass) {
  EffectContext context;
  context.FixedSeed = 1;
  std::vector<int32_t> seen;
  // Each step reports its start and its end, so the inner values come twice: the first step gives
  // 0 and 12, the second 12 and 25. The 50 that ends the first pass is repeated by the 50 that
  // opens the second.
  context.Progress = [&](int32_t p) { seen.push_back(p); };
  SmoothPainting::Apply(test::Scene(30, 20), 35, 40, 0, 0, 0, context);
  // Steps 0..4 of two passes: (t + 4k) x 100 / 8.
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 12, 12, 25, 25, 37, 37, 50, 50, 62, 62, 75, 75, 87, 87, 100}));
}

}  // namespace
}  // namespace gr

#include "core/vector/VectorRegions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VectorizeFixtures.h"

namespace gr {
namespace {

using Rows = std::vector<std::string>;

// A map in a frame: the stages run on it one by one.
struct Fixture {
  test::LabelMap Map;
  VectorPalette Palette;
  std::vector<uint32_t> Smoothed;
  EffectContext Context;
  VectorRegions Regions;

  Fixture(const Rows& rows, const std::vector<std::array<int, 3>>& colours, int32_t minArea, int wuCount = -1)
      : Map(test::Map(rows)), Palette(test::PaletteOf(colours, wuCount)), Smoothed(test::ColoursOf(Map, Palette)) {
    test::Prepare(Regions, Map, Palette, Smoothed, Context, minArea);
  }
};

// A field of A with a block of B of the given area (a 6-wide block, one
// more row begun when the area is not a multiple of 6).
Rows FieldWithBlock(int area) {
  Rows rows(20, std::string(20, 'A'));
  for (int i = 0; i < area; ++i) rows[2 + i / 6][2 + i % 6] = 'B';
  return rows;
}

TEST(VectorRegionsTest, RegionsAreNumberedByTheirFirstPixel) {
  Fixture f({"AAB", "ABB", "CCB"}, {{0, 0, 0}, {90, 90, 90}, {200, 200, 200}}, 1);
  EXPECT_EQ(f.Regions.Count, 3);
  EXPECT_EQ(f.Regions.RegionOf, (std::vector<int32_t>{0, 0, 1, 0, 1, 1, 2, 2, 1}));
  EXPECT_EQ(f.Regions.Area, (std::vector<int32_t>{3, 4, 2}));
  EXPECT_EQ(f.Regions.Label, (std::vector<uint8_t>{0, 1, 2}));
  // Three edges to the right and three downwards between different labels.
  EXPECT_EQ(f.Regions.Edges, (std::vector<int32_t>{2 * 1, 2 * 1 + 1, 2 * 3, 2 * 3 + 1, 2 * 4 + 1, 2 * 7}));
}

TEST(VectorRegionsTest, PartsJoinedLaterKeepOneNumber) {
  Fixture f({"ABA", "AAA", "CBC"}, {{0, 0, 0}, {90, 90, 90}, {200, 200, 200}}, 1);
  EXPECT_EQ(f.Regions.Count, 5);
  EXPECT_EQ(f.Regions.RegionOf, (std::vector<int32_t>{0, 1, 0, 0, 0, 0, 2, 3, 4}));
  EXPECT_EQ(f.Regions.Area[0], 5);
}

TEST(VectorRegionsTest, SmallRegionsMergeUnlessAnEighthOfTheLimitMeetsAVeryDifferentColour) {
  struct Case {
    int Area;
    bool Merged;
  };
  // Black on white: Dist 765 > 150. 12 x 8 < 100 merges, 13 x 8 >= 100 stays.
  for (Case c : {Case{12, true}, Case{13, false}}) {
    Fixture f(FieldWithBlock(c.Area), {{255, 255, 255}, {0, 0, 0}}, 100);
    f.Regions.MergeSmall();
    EXPECT_EQ(f.Regions.Count, c.Merged ? 1 : 2) << c.Area;
  }
  // A close colour merges at any area below the limit.
  Fixture close(FieldWithBlock(60), {{255, 255, 255}, {230, 230, 230}}, 100);
  close.Regions.MergeSmall();
  EXPECT_EQ(close.Regions.Count, 1);
  EXPECT_EQ(close.Regions.Label[0], 0);
}

TEST(VectorRegionsTest, MergedRegionTakesTheLabelOfItsLargerPart) {
  // B (area 30) lies next to C (area 20); both are below the limit, and C is
  // B's nearest colour, so B merges into C and the union keeps B's label.
  Rows rows(14, std::string(14, 'A'));
  for (int i = 0; i < 30; ++i) rows[1 + i / 10][1 + i % 10] = 'B';
  for (int i = 0; i < 20; ++i) rows[4 + i / 10][1 + i % 10] = 'C';
  Fixture f(rows, {{255, 255, 255}, {0, 0, 0}, {40, 40, 40}}, 100);
  f.Regions.MergeSmall();
  ASSERT_EQ(f.Regions.Count, 2);
  EXPECT_EQ(test::Rows(f.Regions)[4][1], 'B');
}

TEST(VectorRegionsTest, RegionAmongTransparentPixelsStays) {
  Fixture f({"......", ".BB...", "......"}, {{255, 255, 255}, {0, 0, 0}}, 100);
  f.Regions.MergeSmall();
  EXPECT_EQ(f.Regions.Count, 2);
}

TEST(VectorRegionsTest, StripeBetweenOneColourIsAbsorbedWhenClose) {
  struct Case {
    int StripeGrey;
    bool Absorbed;
  };
  // Distances from grey 100: 30 levels give 90, 60 levels give 180 (>= 165).
  for (Case c : {Case{130, true}, Case{160, false}}) {
    Rows rows(9, std::string(10, 'A'));
    rows[4] = std::string(10, 'B');
    Fixture f(rows, {{100, 100, 100}, {c.StripeGrey, c.StripeGrey, c.StripeGrey}}, 1);
    f.Regions.AbsorbBands();
    EXPECT_EQ(f.Regions.Count, c.Absorbed ? 1 : 3) << c.StripeGrey;
  }
}

TEST(VectorRegionsTest, GradientBandFillsFromItsNearerSideEightPixelsPerRound) {
  struct Case {
    int Width;
    int Filled;
    int WuCount;
  };
  // Four rounds of at most eight pixel layers: a 40-pixel band keeps its
  // last eight columns. An accent band is never recoloured.
  for (Case c : {Case{5, 5, -1}, Case{40, 32, -1}, Case{5, 0, 1}}) {
    std::string row = std::string(10, 'A') + std::string(c.Width, 'B') + std::string(10, 'C');
    Fixture f(Rows(4, row), {{0, 0, 0}, {100, 100, 100}, {255, 255, 255}}, 10000, c.WuCount);
    f.Regions.AbsorbBands();
    std::string expected = std::string(10 + c.Filled, 'A') + std::string(c.Width - c.Filled, 'B') +
                           std::string(10, 'C');
    EXPECT_EQ(test::Rows(f.Regions), Rows(4, expected)) << c.Width;
  }
}

TEST(VectorRegionsTest, CheckerboardLosesItsCheapestCell) {
  // The top-right cell looks almost like A, so it alone changes.
  Fixture f({"AB", "BA"}, {{100, 100, 100}, {140, 140, 140}}, 1);
  f.Smoothed[1] = 0xFF6E6E6Eu;
  f.Regions.FixDiagonals();
  EXPECT_EQ(test::Rows(f.Regions), (Rows{"AA", "BA"}));
  EXPECT_EQ(f.Regions.Count, 2);

  // Colours too far apart for any cell, and transparency, leave it.
  Fixture far({"AB", "BA"}, {{0, 0, 0}, {100, 100, 100}}, 1);
  far.Regions.FixDiagonals();
  EXPECT_EQ(far.Regions.Count, 4);
  Fixture clear({"A.", ".A"}, {{100, 100, 100}}, 1);
  clear.Regions.FixDiagonals();
  EXPECT_EQ(clear.Regions.Count, 4);
}

TEST(VectorRegionsTest, BuildOfOneLabelGivesOneRegion) {
  test::LabelMap map = test::Map(Rows(6, std::string(7, 'A')));
  VectorPalette palette = test::PaletteOf({{10, 20, 30}});
  std::vector<uint32_t> smoothed = test::ColoursOf(map, palette);
  EffectContext context;
  std::vector<int> reported;
  context.Progress = [&](int p) { reported.push_back(p); };
  VectorRegions regions;
  regions.Build(map.Width, map.Height, map.Labels, smoothed, palette, 100, context);
  EXPECT_EQ(regions.Count, 1);
  EXPECT_EQ(regions.Area, (std::vector<int32_t>{42}));
  EXPECT_TRUE(regions.Edges.empty());
  EXPECT_EQ(reported, (std::vector<int>{52, 54, 58}));
}

TEST(VectorRegionsTest, CancelledBuildStops) {
  test::LabelMap map = test::Map({"AB", "BA"});
  VectorPalette palette = test::PaletteOf({{0, 0, 0}, {50, 50, 50}});
  std::vector<uint32_t> smoothed = test::ColoursOf(map, palette);
  EffectContext context;
  CancelSource cancel;
  cancel.Cancel();
  context.Cancel = cancel.Token();
  VectorRegions regions;
  EXPECT_THROW(regions.Build(2, 2, map.Labels, smoothed, palette, 100, context), OperationCanceled);
}

// The merge limits of the region stages, each met exactly and just passed,
// on grey maps whose weighted distances are three times the grey step.
std::array<int, 3> Grey(int g) { return {g, g, g}; }

TEST(VectorRegionsLimits, ASmallRegionMergesIntoAColourUpTo150Away) {
  // A block of 13 pixels (13 x 8 >= 100) in a field of grey 200.
  Rows rows(20, std::string(20, 'A'));
  for (int i = 0; i < 13; ++i) rows[2 + i / 6][2 + i % 6] = 'B';
  struct Case {
    int grey;
    int regions;
  };
  for (Case c : {Case{150, 1}, Case{149, 2}, Case{250, 1}, Case{251, 2}}) {
    Fixture f(rows, {Grey(200), Grey(c.grey)}, 100);
    f.Regions.MergeSmall();
    EXPECT_EQ(f.Regions.Count, c.regions) << c.grey;
  }
}

TEST(VectorRegionsLimits, AStripeIsAbsorbedBelow165) {
  struct Case {
    int grey;
    int regions;
  };
  for (Case c : {Case{154, 1}, Case{155, 3}, Case{46, 1}, Case{45, 3}}) {
    Rows rows(9, std::string(10, 'A'));
    rows[4] = std::string(10, 'B');
    Fixture f(rows, {Grey(100), Grey(c.grey)}, 1);
    f.Regions.AbsorbBands();
    EXPECT_EQ(f.Regions.Count, c.regions) << c.grey;
  }
}

TEST(VectorRegionsLimits, ABandJoinsWhenItsDetourIsAtMostAQuarter) {
  // Greys 0 | t | 160: beyond 160 the way through t is longer than the
  // direct one by twice the overshoot; at t = 180 it is exactly 1.25 times.
  struct Case {
    int grey;
    int regions;
  };
  for (Case c : {Case{180, 2}, Case{181, 3}}) {
    std::string row = std::string(10, 'A') + std::string(5, 'B') + std::string(10, 'C');
    Fixture f(Rows(4, row), {Grey(0), Grey(c.grey), Grey(160)}, 10000);
    f.Regions.AbsorbBands();
    EXPECT_EQ(f.Regions.Count, c.regions) << c.grey;
  }
}

TEST(VectorRegionsLimits, ACheckerboardCellChangesBelowAScoreOf18000) {
  // Labels 100 and 140. The score of a cell is 9 ((s - other)^2 - (s - own)^2)
  // for its smoothed grey s: the cells of 100 at grey 90 score 21600, the
  // bottom-left cell of 140 at 150 too, and the top-right one at s scores
  // 360 (2 s - 240): 18000 at 145, 17280 at 144.
  struct Case {
    uint32_t grey;
    Rows expected;
    int regions;
  };
  const Case cases[] = {{145, {"AB", "BA"}, 4}, {144, {"AA", "BA"}, 2}};
  for (const Case& c : cases) {
    Fixture f({"AB", "BA"}, {Grey(100), Grey(140)}, 1);
    f.Smoothed[0] = 0xFF000000u | 90 * 0x010101u;
    f.Smoothed[1] = 0xFF000000u | c.grey * 0x010101u;
    f.Smoothed[2] = 0xFF000000u | 150 * 0x010101u;
    f.Smoothed[3] = 0xFF000000u | 90 * 0x010101u;
    f.Regions.FixDiagonals();
    EXPECT_EQ(test::Rows(f.Regions), c.expected) << c.grey;
    EXPECT_EQ(f.Regions.Count, c.regions) << c.grey;
  }
}

}  // namespace
}  // namespace gr

// The merge limits of the region stages, each met exactly and just passed,
// on grey maps whose weighted distances are three times the grey step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VectorizeFixtures.h"
#include "core/vector/VectorRegions.h"

namespace gr {
namespace {

using Rows = std::vector<std::string>;

struct Fixture {
  test::LabelMap Map;
  VectorPalette Palette;
  std::vector<uint32_t> Smoothed;
  EffectContext Context;
  VectorRegions Regions;

  Fixture(const Rows& rows, const std::vector<std::array<int, 3>>& colours, int32_t minArea)
      : Map(test::Map(rows)), Palette(test::PaletteOf(colours, -1)), Smoothed(test::ColoursOf(Map, Palette)) {
    test::Prepare(Regions, Map, Palette, Smoothed, Context, minArea);
  }
};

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

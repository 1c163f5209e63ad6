// The per-pixel rules of the vectorizer's first stages on 3 x 3 pictures: the
// despeckle's replacement, the sharpening step and the label clean-up's
// colour margin.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "VectorizeFixtures.h"
#include "core/effects/WorkTeam.h"
#include "core/vector/Vectorize.h"

namespace gr {
namespace {

uint32_t Grey(uint32_t g) { return 0xFF000000u | g * 0x010101u; }

PixelBuffer Block(const std::vector<uint32_t>& greys) {
  PixelBuffer p(3, 3);
  for (size_t i = 0; i < 9; ++i) p.Pixels[i] = Grey(greys[i]);
  return p;
}

TEST(VectorizeStageRules, ADotTakesTheFourthDarkestNeighbour) {
  struct Case {
    std::vector<uint32_t> greys;
    uint32_t centre;
  };
  const Case cases[] = {
      // Neighbours 10..80 in a shuffled order: the fourth darkest is 40.
      {{50, 20, 80, 10, 240, 70, 30, 60, 40}, 40},
      {{50, 20, 80, 30, 0, 70, 30, 60, 40}, 40},
      // Ties keep their reading order; the fourth of 10 10 20 20 ... is 20.
      {{20, 10, 90, 10, 250, 20, 90, 90, 90}, 20},
      // More than 45 summed levels (15 per channel) beyond the neighbours: a
      // centre 16 above the lightest is a dot, 15 above is not.
      {{50, 20, 80, 10, 96, 70, 30, 60, 40}, 40},
      {{50, 20, 80, 10, 95, 70, 30, 60, 40}, 95},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Vectorize::Despeckle(Block(c.greys), WorkTeam()).Pixels[4], Grey(c.centre)) << c.greys[4];
  }
}

TEST(VectorizeStageRules, SharpenMovesTheCentreAwayFromItsWeightedMean) {
  // Columns 40 | 100 | 220: the weighted mean of the block is
  // (4 x 40 + 8 x 100 + 4 x 220) / 16 = 115, so the centre moves by
  // round((100 - 115) x strength), held within 40 .. 220. The same holds
  // for rows.
  struct Case {
    std::vector<uint32_t> greys;
    float strength;
    uint32_t centre;
  };
  const Case cases[] = {
      {{40, 100, 220, 40, 100, 220, 40, 100, 220}, 1.0f, 85},
      {{40, 100, 220, 40, 100, 220, 40, 100, 220}, 2.5f, 62},
      {{40, 100, 220, 40, 100, 220, 40, 100, 220}, 0.5f, 92},
      {{40, 100, 220, 40, 100, 220, 40, 100, 220}, 10.0f, 40},
      {{40, 40, 40, 100, 100, 100, 220, 220, 220}, 2.5f, 62},
      // Only the middle three fifths of the block's brightness range move:
      // 80 lies at a fifth of 40 .. 240 and moves to 80 - (110 - 80), 79 stays.
      {{40, 80, 240, 40, 80, 240, 40, 80, 240}, 1.0f, 50},
      {{40, 79, 240, 40, 79, 240, 40, 79, 240}, 1.0f, 79},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> out = Vectorize::Sharpen(Block(c.greys), c.strength, WorkTeam());
    EXPECT_EQ(out[4], Grey(c.centre)) << c.greys[1] << " " << c.strength;
  }
}

TEST(VectorizeStageRules, ALonePixelTakesItsNeighboursLabelWithin9000) {
  // The lone pixel's own colour is its label's; the neighbours' label lies
  // 4 x 45^2 + 3 x 10^2 = 9000 away (taken) or 4 x 46^2 + 3 x 14^2 = 9052
  // away (kept).
  struct Case {
    std::array<int, 3> neighbour;
    uint8_t label;
  };
  for (Case c : {Case{{100, 145, 110}, 1}, Case{{100, 146, 114}, 0}}) {
    VectorPalette palette = test::PaletteOf({{100, 100, 100}, c.neighbour});
    test::LabelMap lone = test::Map({"BBB", "BAB", "BBB"});
    std::vector<uint32_t> pixels = test::ColoursOf(lone, palette);
    EXPECT_EQ(Vectorize::CleanLabels(lone.Labels, pixels, palette, 3, 3, WorkTeam())[4], c.label)
        << c.neighbour[1];
  }
}

TEST(VectorizeStageRules, ANeighbourLabelMustOutnumberThePixelsOwnByTwo) {
  // One neighbour shares the centre's label; three of another label take
  // it over, two do not (transparent neighbours count for neither).
  VectorPalette palette = test::PaletteOf({{100, 100, 100}, {110, 110, 110}});
  struct Case {
    std::vector<std::string> rows;
    uint8_t label;
  };
  const Case cases[] = {{{"ABB", "BA.", "..."}, 1}, {{"ABB", ".A.", "..."}, 0}};
  for (const Case& c : cases) {
    test::LabelMap map = test::Map(c.rows);
    std::vector<uint32_t> pixels = test::ColoursOf(map, palette);
    EXPECT_EQ(Vectorize::CleanLabels(map.Labels, pixels, palette, 3, 3, WorkTeam())[4], c.label) << c.rows[1];
  }
}

}  // namespace
}  // namespace gr

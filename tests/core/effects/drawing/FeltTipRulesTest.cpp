// The felt-tip's own rules on tiny pictures: where a mark ends and how much
// a mark lifts the colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/effects/EffectContext.h"
#include "core/effects/drawing/FeltTip.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

using test::Filled;

TEST(FeltTipRules, AMarkEndsWhereTheColourMovesMoreThanNinety) {
  struct Case {
    uint32_t beyond;  // the source from column 8 on
    int32_t reach;
  };
  // The mark's colour is 120 grey; steps 1..4 lie within a fifth of its
  // length, the colour counts from step 5 on.
  const Case cases[] = {
      {0xFF5A5A5Au, 10},  // 30 + 30 + 30 = 90: still the same colour
      {0xFF595A5Au, 7},   // 91
      {0xFF78781Eu, 10},  // 90 in one channel
      {0xFF78781Du, 7},   // 91 in one channel
      {0xFF969696u, 10},  // 90 lighter
      {0xFF979696u, 7},   // 91 lighter
  };
  for (const Case& c : cases) {
    PixelBuffer source = Filled(12, 1, 0xFF646464u);
    for (int32_t x = 8; x < 12; ++x) source.Pixels[x] = c.beyond;
    FeltTip::EdgeField edges{std::vector<int32_t>(12, 0), std::vector<float>(12, 0.0f)};
    FeltTip::Mark mark;
    mark.Cos = 1;
    mark.Sin = 0;
    mark.Length = 20;
    mark.Colour = {120, 120, 120};
    EXPECT_EQ(FeltTip::Reach(+1, 0, 0, mark, source, edges, FeltTip::SettingsFor(65, 70, 30, 5, 40)), c.reach)
        << std::hex << c.beyond;
  }
}

TEST(FeltTipRules, MarksLiftTheColourByTwenty) {
  // Fully opaque marks on a flat grey (too grey to be boosted): a pixel under
  // one mark takes the mark's colour, grey + 20; short marks far apart do not
  // overlap.
  for (uint32_t grey : {100u, 180u, 240u}) {
    EffectContext context;
    context.FixedSeed = 3;
    PixelBuffer result =
        FeltTip::Apply(Filled(96, 96, 0xFF000000u | grey * 0x010101u), 0, 100, 2, 20, 0, context);
    uint32_t darkest = 255;
    for (uint32_t p : result.Pixels) darkest = std::min(darkest, p & 0xFFu);
    EXPECT_EQ(darkest, std::min(255u, grey + 20)) << grey;
  }
}

}  // namespace
}  // namespace gr

/*
 * Checks how regions get their colours, how those colours are cut to a palette and how one colour
 * becomes three tones and an ink. Small synthetic Lab pictures with label and parent maps go
 * through RegionColours, and ReducePalette then rewrites the resulting set in place, so tests
 * comparing before and after copy the colours first. The region tests fix the measured levels
 * themselves, which lets expected values be worked out by hand. Hue limits are checked by
 * comparing pairs of results instead of exact colours.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>

#include "IllustrationFixtures.h"
#include "core/effects/stylize/IllustrationModel.h"
#include "core/image/Numerics.h"
#include "core/image/WcPlanes.h"

namespace gr {
namespace {

using Illustration::LabelGrid;
using Illustration::Painting;

// Settings with measured levels, so that the stretch and the chroma gain are
// chosen by the test.
Illustration::Settings Levelled(double lo, double hi, double chroma, int32_t simplify = 50) {
  Illustration::Settings s = test::IllustrationSettings(simplify);
  s.LevLo = lo;
  s.LevHi = hi;
  s.LevChroma = chroma;
  return s;
}

WcKit::Planes Uniform(int32_t w, int32_t h, float l, float a, float b) { return test::FlatPlanes(w, h, l, a, b); }

double Distance(const std::array<double, 3>& p, const std::array<double, 3>& q) {
  return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
}

TEST(IllustrationColours, PaletteSizesFollowTheSimplification) {
  // The size falls faster in the first half than in the second: 96 to 40 is 56 colours, 40 to 14
  // only 26. The value at 0.25 lies midway between 96 and 40.
  EXPECT_EQ(Painting::PaletteSize(0), 96);
  EXPECT_EQ(Painting::PaletteSize(0.25), 68);
  EXPECT_EQ(Painting::PaletteSize(0.5), 40);
  EXPECT_EQ(Painting::PaletteSize(1), 14);
}

TEST(IllustrationColours, TheStretchAndTheChromaGainFollowTheLevels) {
  struct Case {
    double Lo, Hi, Chroma;
    double L, A;  // the region's colour
    double WantL, WantA;  // before the colour model
  };
  // Second row: 92 / 46 would be 2, so the limit applies and 52 + 1.4 x (60 - 52) = 63.2. The
  // chroma rows agree with 48 / LevChroma held between 1 and 1.6: 48 / 60 = 0.8 becomes 1, and 48
  // / 20 = 2.4 becomes 1.6.
  const Case cases[] = {
      {4, 96, 48, 60, 10, 60, 10},         // a range of 92: no stretch
      {29, 75, 48, 60, 10, 63.2, 10},      // 46: stretched by the limit 1.4 around 52
      {0, 100, 48, 60, 10, 60, 10},        // wider than 92: none either
      {4, 96, 30, 50, 10, 50, 16},         // LevChroma 30: gain 1.6
      {4, 96, 60, 50, 10, 50, 10},         // LevChroma 60: gain 1
      {4, 96, 20, 50, 10, 50, 16},         // below 30 the gain stays 1.6
  };
  for (const Case& c : cases) {
    const Illustration::Settings s = Levelled(c.Lo, c.Hi, c.Chroma);
    const Painting p = test::IllustrationOf(20, 10, s);
    // One region covers the picture and serves as its own parent, so no hue limit can move its
    // colour.
    const LabelGrid one{std::vector<int32_t>(200, 0), 1};
    const auto set = p.RegionColours(Uniform(20, 10, F(c.L), F(c.A), 0), one, 1, one.Labels);
    const auto want = WcPlanes::ShadeColour(c.WantL, c.WantA, 0, 0.5);
    EXPECT_NEAR(set.Colours[0][0], want[0], 1e-9) << c.Lo << " " << c.Hi << " " << c.Chroma;
    EXPECT_NEAR(set.Colours[1][0], want[1], 1e-9) << c.Lo << " " << c.Hi << " " << c.Chroma;
    EXPECT_NEAR(set.Colours[2][0], want[2], 1e-9) << c.Lo << " " << c.Hi << " " << c.Chroma;
    EXPECT_EQ(set.Areas[0], 200);
  }
}

// One big region (the parent's own colour) and a one-pixel band of chroma 20
// at an angle to it; returns the band's colour.
std::array<double, 3> BandColour(double parentChroma, double degrees, bool accent) {
  const int32_t w = 100, h = 50;
  const Painting p = test::IllustrationOf(w, h, Levelled(4, 96, 48));
  WcKit::Planes lab = Uniform(w, h, 55, F(parentChroma), 0);
  const double angle = degrees * std::numbers::pi / 180;
  lab[1][0] = F(20 * std::cos(angle));
  lab[2][0] = F(20 * std::sin(angle));
  LabelGrid regions{std::vector<int32_t>(static_cast<size_t>(w) * h, 0), 2};
  regions.Labels[0] = 1;
  // The band pixel has parent 0 as well, but as one pixel of 5000 it hardly weighs on the parent's
  // colour.
  const std::vector<int32_t> parents(regions.Labels.size(), 0);
  // Regions numbered from the third argument upwards are accents: 1 makes the band an accent, 2
  // leaves it an ordinary band.
  const auto set = p.RegionColours(lab, regions, accent ? 1 : 2, parents);
  return {set.Colours[0][1], set.Colours[1][1], set.Colours[2][1]};
}

TEST(IllustrationColours, BandsKeepNearTheirParentsHue) {
  // A grey parent lets a band turn up to 74 degrees away: 90 and 120 both
  // end at the limit, 50 stays where it is.
  EXPECT_LT(Distance(BandColour(1, 90, false), BandColour(1, 120, false)), 0.3);
  // 50 and the limit 74 are 24 degrees apart, about 8 units at chroma 20, well above the 3 asked
  // for.
  EXPECT_GT(Distance(BandColour(1, 50, false), BandColour(1, 90, false)), 3);
  // A vivid parent holds it within 14 degrees.
  EXPECT_LT(Distance(BandColour(30, 20, false), BandColour(30, 40, false)), 0.3);
  EXPECT_GT(Distance(BandColour(30, 5, false), BandColour(30, 20, false)), 1);
  // The same band at 20 degrees is pulled back to 14 by the vivid parent but left alone by the
  // grey one.
  EXPECT_GT(Distance(BandColour(30, 20, false), BandColour(1, 20, false)), 1);
  // Accents keep their own hue.
  EXPECT_GT(Distance(BandColour(30, 20, true), BandColour(30, 40, true)), 3);
  EXPECT_GT(Distance(BandColour(1, 90, true), BandColour(1, 120, true)), 3);
}

// n regions, one per column of an n x 8 picture, of distinct colours.
struct Columns {
  // Kept beside its colours because the tests call ReducePalette on this painting.
  Painting P;
  Painting::RegionColourSet Set;
};
Columns ColumnRegions(int32_t n, int32_t simplify, int32_t seed = 1) {
  Illustration::Settings s = Levelled(4, 96, 48, simplify);
  s.Seed = seed;
  Columns c{test::IllustrationOf(n, 8, s), {}};
  WcKit::Planes lab = Uniform(n, 8, 0, 0, 0);
  LabelGrid regions{std::vector<int32_t>(static_cast<size_t>(n) * 8), n};
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < n; ++x) {
      const size_t i = static_cast<size_t>(y) * n + x;
      regions.Labels[i] = x;
      // Lightness rises with every column, from 20 to just under 80, so no two regions share a
      // colour even where the sine and cosine values come close.
      lab[0][i] = F(20 + 60.0 * x / n);
      lab[1][i] = F(40 * std::sin(x * 1.3));
      lab[2][i] = F(40 * std::cos(x * 0.7));
    }
  }
  // Passing n means no region is an accent, and using the labels as parents makes each region its
  // own parent.
  c.Set = c.P.RegionColours(lab, regions, n, regions.Labels);
  return c;
}

// Colours are the same only if all three doubles are equal, so nearly equal colours count
// separately.
size_t DistinctColours(const Painting::RegionColourSet& set) {
  std::set<std::array<double, 3>> distinct;
  for (size_t k = 0; k < set.Areas.size(); ++k) distinct.insert({set.Colours[0][k], set.Colours[1][k], set.Colours[2][k]});
  return distinct.size();
}

TEST(IllustrationColours, APaletteIsBuiltOnlyWhenThereAreMoreRegionsThanColours) {
  // 14 colours at simplification 100: ten regions keep their own colours.
  Columns ten = ColumnRegions(10, 100);
  const auto before = ten.Set.Colours;
  ten.P.ReducePalette(ten.Set);
  EXPECT_EQ(ten.Set.Colours, before);

  Columns forty = ColumnRegions(40, 100);
  // Without 40 different colours at the start, the upper bound below could hold with no reduction
  // at all.
  ASSERT_EQ(DistinctColours(forty.Set), 40u);
  forty.P.ReducePalette(forty.Set);
  EXPECT_LE(DistinctColours(forty.Set), 14u);
  // The lower bound catches a palette that collapses to a few colours.
  EXPECT_GE(DistinctColours(forty.Set), 10u);

  // The same seed gives the same palette, another seed (usually) another.
  Columns again = ColumnRegions(40, 100);
  // The columns are built afresh because forty.Set has already been reduced.
  again.P.ReducePalette(again.Set);
  EXPECT_EQ(again.Set.Colours, forty.Set.Colours);
  Columns other = ColumnRegions(40, 100, 2);
  other.P.ReducePalette(other.Set);
  EXPECT_NE(other.Set.Colours, forty.Set.Colours);
}

TEST(IllustrationColours, AGivenPaletteSnapsEveryColourToItsNearestTriple) {
  Columns c = ColumnRegions(10, 100);
  // A flat list of four triples, one of them twice; the duplicate gives the same colour whichever
  // copy is chosen. Ten regions are below the 14 colours of this simplification, yet a given
  // palette still applies.
  auto pal = std::make_shared<const std::vector<double>>(std::vector<double>{50, 0, 0, 70, 30, 0, 70, 30, 0, 20, -10, 10});
  Illustration::Settings s = c.P.Settings;
  s.Pal = pal;
  Painting withPal = test::IllustrationOf(10, 8, s);
  const auto colours = c.Set.Colours;
  withPal.ReducePalette(c.Set);
  for (size_t k = 0; k < 10; ++k) {
    const std::array<double, 3> was{colours[0][k], colours[1][k], colours[2][k]};
    const std::array<double, 3> now{c.Set.Colours[0][k], c.Set.Colours[1][k], c.Set.Colours[2][k]};
    double best = 1e300;
    for (size_t j = 0; j < pal->size(); j += 3) best = std::min(best, Distance(was, {(*pal)[j], (*pal)[j + 1], (*pal)[j + 2]}));
    // Comparing distances, not entries, keeps the check valid if two triples are equally near.
    EXPECT_DOUBLE_EQ(Distance(was, now), best) << k;
  }
}

TEST(IllustrationColours, ToneStepsFollowTheTextureAndInkIsDark) {
  // The step grows evenly from 2 to 9 with the texture: 2 + 7 x 0.5 = 5.5 at 50.
  for (const auto& [texture, step] : {std::pair{0, 2.0}, std::pair{50, 5.5}, std::pair{100, 9.0}}) {
    Illustration::Settings s = test::IllustrationSettings();
    s.Texture = texture;
    const Painting p = test::IllustrationOf(16, 16, s);
    const Painting::Palette palette = p.ToneColours({{{50}, {0}, {0}}});
    auto lightness = [&](const WcKit::Planes& planes, size_t i) {
      return WcKit::ToLab(planes[0][i], planes[1][i], planes[2][i])[0];
    };
    // Tones are stored dark, middle, light. At texture 50 they are 50 - 3.3 = 46.7, 50 and 55.5,
    // while the ink stays at 7 for every texture.
    EXPECT_NEAR(lightness(palette.Tones, 0), 50 - 0.6 * step, 0.01) << texture;
    EXPECT_NEAR(lightness(palette.Tones, 1), 50, 0.01) << texture;
    EXPECT_NEAR(lightness(palette.Tones, 2), 50 + step, 0.01) << texture;
    EXPECT_NEAR(lightness(palette.Ink, 0), 7, 0.01) << texture;
  }
}

}  // namespace
}  // namespace gr

/*
 * Checks the optics that turn paint amounts on a substrate into colour, the choice of the paint
 * family nearest to a target, and the tinting of shadows in Lab. Expected colours are rebuilt here
 * from the pigment tables: RGB to 31 bands, a Kubelka-Munk layer, the surface correction, then
 * back to RGB. The other tests probe thresholds and fallbacks with small inputs made by hand, or
 * compare one worker with eight bit for bit.
 */
#include "core/watercolour/WcOptics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/Errors.h"
#include "core/image/WcTestPlanes.h"
#include "core/watercolour/WcPigments.h"

namespace gr {
namespace {

using testing_planes::RandomPlane;
using testing_planes::SameBits;
using testing_planes::WithWorkers;

WcKit::Planes Grey(float v, size_t n) { return WcKit::Planes(3, std::vector<float>(n, v)); }

// The substrate spectrum of one pixel as the glaze sees it.
std::array<float, 31> Substrate(float r, float g, float b) {
  std::array<float, 31> s;
  for (int c = 0; c < 31; ++c) {
    const auto& row = WcPigments::RgbToSpectrum[c];
    // Summed in double and then rounded to float. The clamp keeps a reflectance within 0 .. 1,
    // where the layer formulas hold.
    s[c] = std::clamp(static_cast<float>(double(r) * row[0] + double(g) * row[1] + double(b) * row[2]), 0.0f, 1.0f);
  }
  return s;
}

std::array<double, 3> ToRgb(const std::array<float, 31>& s) {
  std::array<double, 3> out{};
  // Each channel is a weighted sum over the 31 bands, kept in double so that the reference adds
  // little error of its own.
  for (int ch = 0; ch < 3; ++ch)
    for (int c = 0; c < 31; ++c) out[ch] += double(s[c]) * WcPigments::SpectrumToRgb[ch][c];
  return out;
}

TEST(WcOptics, EmptyMixStillAppliesTheSurfaceCorrection) {
  const WcKit kit;
  const WcKit::Planes planes = {{0.2f, 0.8f}, {0.5f, 0.3f}, {0.7f, 0.1f}};
  for (bool zeroLayer : {false, true}) {
    std::vector<WcLayer> layers;
    // A layer with amount 0 everywhere must give the same colour as no layer at all.
    if (zeroLayer) layers.push_back({{3}, {{0.0f, 0.0f}}});
    const auto out = WcOptics::Mix(planes, 2, 1, layers, 3.0f, kit);
    for (int i = 0; i < 2; ++i) {
      auto s = Substrate(planes[0][i], planes[1][i], planes[2][i]);
      // Part of the light reflects at the surface (0.03) and part of the rest is thrown back
      // inside; 0.9409 is 0.97 squared. A value of 1 stays 0.03 + 0.9409 / 0.97 = 1, while 0 rises
      // to 0.03, so dark colours change most.
      for (float& v : s) v = 0.03f + 0.9409f * v / (1 - 0.03f * v);
      const auto rgb = ToRgb(s);
      for (int ch = 0; ch < 3; ++ch) {
        EXPECT_NEAR(out[ch][i], rgb[ch], 1e-6);
        EXPECT_GT(std::abs(out[ch][i] - planes[ch][i]), 1e-3) << "not the input colour";
      }
    }
  }
}

TEST(WcOptics, AmountsBecomeWeightsAndThickness) {
  const WcKit kit;
  const float scale = 3.0f;
  const WcLayer layer{{1, 6}, {{0.3f}, {0.1f}}};
  const auto out = WcOptics::Mix(Grey(0.9f, 1), 1, 1, std::span<const WcLayer>(&layer, 1), scale, kit);
  const auto& red = WcPigments::Table()[1];
  const auto& blue = WcPigments::Table()[6];
  auto s = Substrate(0.9f, 0.9f, 0.9f);
  // Only the total sets the thickness: (0.3 + 0.1) x 3 = 1.2. The shares 0.3 / 0.4 = 0.75 and 0.1
  // / 0.4 = 0.25 weight absorption and scattering.
  const float x = (0.3f + 0.1f) * scale;
  for (int c = 0; c < 31; ++c) {
    const float k = red.Absorption[c] * 0.75f + blue.Absorption[c] * 0.25f;
    const float sc = 0.75f * red.Scattering[c] + 0.25f * blue.Scattering[c];
    // The flag of the kit selects the form of the formula, so the reference uses the form that
    // belongs to this kit.
    const auto [r, t] = WcOptics::KubelkaMunk(k, sc, x, kit.UseParallel());
    // Light that passes the layer twice, with the repeated reflections between layer and substrate
    // in the divisor, plus what the layer reflects itself. The surface correction follows the
    // layer, not the other way round.
    s[c] = (t * t) * s[c] / (1 - s[c] * r) + r;
    s[c] = 0.03f + 0.9409f * s[c] / (1 - 0.03f * s[c]);
  }
  const auto rgb = ToRgb(s);
  for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(out[ch][0], rgb[ch], 2e-6);
}

TEST(WcOptics, ZeroAbsorptionFloorsB) {
  // a = 1, b = sqrt(1e-8) = 1e-4: a clear layer half reflects, half transmits.
  for (bool exponential : {false, true}) {
    // As b goes to 0, r tends to Sx / (1 + Sx) and t to 1 / (1 + Sx), both 0.5 for Sx = 1. With b
    // exactly 0 the hyperbolic form would divide 0 by 0, hence the floor.
    const auto [r, t] = WcOptics::KubelkaMunk(0, 1, 1, exponential);
    EXPECT_NEAR(r, 0.5f, 1e-3);
    EXPECT_NEAR(t, 0.5f, 1e-3);
  }
  const auto [r, t] = WcOptics::KubelkaMunkDouble(0, 1, 1);
  EXPECT_NEAR(r, 0.5, 1e-3);
  EXPECT_NEAR(t, 0.5, 1e-3);
}

TEST(WcOptics, ThicknessPastThirtyIsClamped) {
  const float k = 2.0f, s = 0.5f;
  // a = 2 / 0.5 + 1 = 5 and b = sqrt(24), about 4.899. The product b x s x thickness is cut at 30,
  // which this paint reaches at a thickness of about 12.2. Without the cut the exponentials of a
  // very thick layer would overflow.
  const float a = k / s + 1, b = std::sqrt(a * a - 1);
  for (bool exponential : {false, true}) {
    const auto at30 = WcOptics::KubelkaMunk(k, s, 30 / (s * b), exponential);
    const auto thick = WcOptics::KubelkaMunk(k, s, 1e6f, exponential);
    EXPECT_EQ(at30.first, thick.first);
    EXPECT_EQ(at30.second, thick.second);
    // 1 / (5 + 4.899) is about 0.101: past this point the substrate no longer shows.
    EXPECT_NEAR(thick.first, 1 / (a + b), 1e-6);  // the infinite-thickness reflectance
  }
  EXPECT_EQ(WcOptics::KubelkaMunkDouble(k, s, 1e6).first, WcOptics::KubelkaMunkDouble(k, s, 1e9).first);
}

// The two float forms and the double one are interchangeable within 1e-6, but not bit for bit, so
// results to be compared exactly must come from the same form.
TEST(WcOptics, FormsDifferOnlyInRounding) {
  for (float x : {0.01f, 0.3f, 2.0f}) {
    const auto slow = WcOptics::KubelkaMunk(1.3f, 0.2f, x, false);
    const auto fast = WcOptics::KubelkaMunk(1.3f, 0.2f, x, true);
    const auto wide = WcOptics::KubelkaMunkDouble(1.3f, 0.2f, x);
    EXPECT_NEAR(slow.first, fast.first, 1e-6);
    EXPECT_NEAR(slow.second, fast.second, 1e-6);
    EXPECT_NEAR(wide.first, fast.first, 1e-6);
  }
}

TEST(WcOptics, MixRejectsBadLayersBeforeWork) {
  const WcKit kit;
  const auto planes = Grey(0.5f, 4);
  const std::vector<float> amounts(4, 0.1f);
  const std::vector<std::vector<WcLayer>> bad = {
      {{{}, {}}},                                                  // no paints
      {{std::vector<int32_t>(14, 1), std::vector<std::vector<float>>(14, amounts)}},  // more than 13
      {{{13}, {amounts}}},                                         // unknown pigment
      {{{2}, {std::vector<float>(3, 0.1f)}}},                      // short amount plane
      {{{2, 3}, {amounts}}},                                       // missing amount plane
  };
  for (const auto& layers : bad) EXPECT_THROW(WcOptics::Mix(planes, 2, 2, layers, 1, kit), ArgumentError);
  // Three values per channel do not fill a 2 x 2 image.
  EXPECT_THROW(WcOptics::Mix(Grey(0.5f, 3), 2, 2, {}, 1, kit), ArgumentError);
  // Thirteen paints, each pigment once, is the largest layer allowed.
  const std::vector<WcLayer> thirteen = {{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                                          std::vector<std::vector<float>>(13, amounts)}};
  EXPECT_NO_THROW(WcOptics::Mix(planes, 2, 2, thirteen, 1, kit));
}

TEST(WcOptics, MixIsTheSameForOneAndEightWorkers) {
  // Odd sizes, so that the pixels do not divide evenly among eight workers.
  const int w = 37, h = 29;
  const WcKit::Planes planes = {RandomPlane(w, h, 1), RandomPlane(w, h, 2), RandomPlane(w, h, 3)};
  std::vector<WcLayer> layers;
  // Layer l uses pigments l, l + 4 and l + 8, so the three layers share none.
  for (int l = 0; l < 3; ++l)
    layers.push_back(
        {{l, l + 4, l + 8}, {RandomPlane(w, h, 10 + l), RandomPlane(w, h, 20 + l), RandomPlane(w, h, 30 + l)}});
  const auto run = [&] { return WcOptics::Mix(planes, w, h, layers, 3.0f, WcKit()); };
  const auto one = WithWorkers(1, run);
  const auto eight = WithWorkers(8, run);
  for (int ch = 0; ch < 3; ++ch) EXPECT_TRUE(SameBits(one[ch], eight[ch]));
}

TEST(WcOptics, FamiliesComeInTheirOrder) {
  const WcKit kit;
  EXPECT_EQ(WcOptics::Families(std::vector<int32_t>{5}, kit).size(), 1u);
  const auto two = WcOptics::Families(std::vector<int32_t>{9, 4}, kit);
  // Two single paints and five mixtures of the pair. The singles keep the order of the input, 9
  // before 4, and are not sorted.
  ASSERT_EQ(two.size(), 7u);
  EXPECT_EQ(two[0].Paints, (std::vector<int32_t>{9}));
  EXPECT_EQ(two[1].Paints, (std::vector<int32_t>{4}));
  const double fractions[] = {0.9, 0.75, 0.5, 0.25, 0.1};
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(two[2 + k].Paints, (std::vector<int32_t>{9, 4}));
    // The second share is compared exactly, so it has to be computed as 1 - fraction: in double, 1
    // - 0.9 is not the same number as 0.1.
    EXPECT_EQ(two[2 + k].Fractions, (std::vector<double>{fractions[k], 1 - fractions[k]}));
  }
  const std::vector<int32_t> twelve = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  // 12 singles plus 66 pairs with 5 mixtures each make 12 + 330 = 342; mixtures of three paints
  // are not built.
  EXPECT_EQ(WcOptics::Families(twelve, kit).size(), 342u);
}

TEST(WcOptics, FamilyDensityRisesFromWhitePaper) {
  const WcFamily f = WcOptics::Family(std::vector<int32_t>{5}, std::vector<double>{1.0}, WcKit());
  ASSERT_EQ(f.Density.size(), 64u);
  ASSERT_EQ(f.Lab.size(), 64u);
  // Density must not fall as the paint gets thicker, so that a wanted density can be looked up
  // along the grid.
  for (int t = 1; t < 64; ++t) EXPECT_GE(f.Density[t], f.Density[t - 1]);
  EXPECT_LT(f.Density[0], 0.05);
  EXPECT_GT(f.Density[63], 0.5);
  EXPECT_GT(f.Lab[0][0], 95);
}

// A family of one colour at every thickness whose density runs 0 .. 1.
WcFamily Flat(double l) {
  WcFamily f{{0}, {1.0}, std::vector<double>(64), std::vector<std::array<double, 3>>(64, {l, 0, 0})};
  // Dividing by 63 puts density 0 at the first of the 64 entries and exactly 1 at the last.
  for (int t = 0; t < 64; ++t) f.Density[t] = t / 63.0;
  return f;
}

TEST(WcOptics, BestFamilyFallsBackToTheMeanOfAllSamples) {
  // Densities 0 and 1: the median level 0.5 has no sample within the
  // tolerance, so its colour is the mean of all samples (L* 50).
  std::vector<float> l, a(10, 0), b(10, 0), d;
  for (int i = 0; i < 10; ++i) {
    l.push_back(i < 5 ? 0 : 100);
    d.push_back(i < 5 ? 0 : 1);
  }
  const std::vector<WcFamily> families = {Flat(0), Flat(40), Flat(50), Flat(50)};
  const std::array<std::span<const float>, 3> target = {l, a, b};
  // Indices 2 and 3 hold identical families, so this also requires that a tie goes to the earlier
  // one.
  EXPECT_EQ(WcOptics::BestFamily(families, target, d, WcKit()), 2);
  // With no families to choose from the result is -1, which a caller must check before using it as
  // an index.
  EXPECT_EQ(WcOptics::BestFamily({}, target, d, WcKit()), -1);
}

TEST(WcOptics, AFamilyTooThinForTheDarkestLevelPaysFortyPerUnitOfDensity) {
  // Five samples of L* 50 at density 0.9: every level is 0.9. A family that
  // reaches density 0.8 at most matches the colour exactly but pays
  // (0.9 - 0.8) x 40 = 4; a full family of L* 50 + x pays its distance x.
  std::vector<float> l(5, 50), a(5, 0), b(5, 0), d(5, 0.9f);
  const std::array<std::span<const float>, 3> target = {l, a, b};
  const auto thin = [](double top) {
    // Scaling all densities lowers the greatest one to top and leaves the colour at L* 50.
    WcFamily f = Flat(50);
    for (double& density : f.Density) density *= top;
    return f;
  };
  struct Case {
    double Top, Other;
    int32_t Best;
  };
  // The first two cases lie on both sides of the penalty of 4: a distance of 3.9 beats it, 4.1
  // does not. At 0.84 the gap of 0.06 exceeds the tolerance and costs 0.06 x 40 = 2.4, which loses
  // to 0.5 but wins against 2.5.
  for (const Case& c : {
           Case{0.8, 53.9, 1}, Case{0.8, 54.1, 0},
           // 0.86 is within 0.05 of the level: no penalty, the exact colour wins.
           Case{0.86, 50.5, 0}, Case{0.84, 50.5, 1}, Case{0.84, 52.5, 0},
       }) {
    const std::vector<WcFamily> families = {thin(c.Top), Flat(c.Other)};
    EXPECT_EQ(WcOptics::BestFamily(families, target, d, WcKit()), c.Best) << c.Top << " " << c.Other;
  }
}

// Grey pixels at the lightness of each case between more than twenty mid
// tones with a red cast, in the plane form (float, no P/Q direction) or the
// list form (double).
std::vector<double> ShadowHues(const std::vector<float>& greys, bool list) {
  const size_t mids = 30;
  std::vector<double> hues;
  if (list) {
    std::vector<WcOptics::Lab3> lab(mids, {40, 8, 0});
    // The probes follow the mid tones, so their results are read from index mids on. They start
    // without chroma, and the hue measured is wholly the one given to them.
    for (float l : greys) lab.push_back({l, 0, 0});
    WcOptics::ColourShadowsList(lab, 18, 2.5);
    for (size_t i = mids; i < lab.size(); ++i) hues.push_back(std::atan2(lab[i][2], lab[i][1]));
    return hues;
  }
  WcKit::Planes lab = {std::vector<float>(mids, 40), std::vector<float>(mids, 8), std::vector<float>(mids, 0)};
  for (float l : greys) {
    lab[0].push_back(l);
    lab[1].push_back(0);
    lab[2].push_back(0);
  }
  const std::vector<float> zero(lab[0].size(), 0.0f);
  WcOptics::ColourShadows(lab, zero, zero, 18, 2.5f, WcKit());
  for (size_t i = mids; i < lab[0].size(); ++i) hues.push_back(std::atan2(double(lab[2][i]), double(lab[1][i])));
  return hues;
}

TEST(WcOptics, ShadowHueBlendsFromTheDeepToTheMidHueBetweenLightness25And45) {
  // s = (l - 25) / 20 clamped: the shadow hue up to 25, the mid hue from 45,
  // their bisector at 35 and a quarter of the way at 30.
  for (bool list : {false, true}) {
    // The order matters below: h[0] is a deep tone and h[4] a mid tone, and both serve as
    // references for the others.
    const std::vector<double> h = ShadowHues({10, 25, 35, 45, 50, 30, 21}, list);
    const double deep = h[0], mid = h[4];
    // If both hues were nearly equal, the blend checks would pass whatever the weights were.
    ASSERT_GT(std::abs(mid - deep), 0.3) << list;
    EXPECT_NEAR(h[1], deep, 1e-5) << list;
    EXPECT_NEAR(h[3], mid, 1e-5) << list;
    EXPECT_NEAR(h[6], deep, 1e-5) << list;
    EXPECT_NEAR(h[2], (deep + mid) / 2, 1e-5) << list;
    // A quarter of the weight: the direction of 0.75 dirA + 0.25 dirB.
    const double x = 0.75 * std::cos(deep) + 0.25 * std::cos(mid), y = 0.75 * std::sin(deep) + 0.25 * std::sin(mid);
    // The blend mixes directions, not angles: at s = (30 - 25) / 20 = 0.25 the hue is that of the
    // weighted sum of the two unit vectors, which is not a quarter of the angle.
    EXPECT_NEAR(h[5], std::atan2(y, x), 1e-5) << list;
  }
}

TEST(WcOptics, TheDarkRemapStartsAtTheDarkestPercentileAtMost25) {
  // Darkest lightness 30 is above the cap: C = 25, so lightness 30 maps to
  // (30 - 25) x (40 - 18) / (40 - 25) + 18 = 25.33 and 35 to 32.67; with a
  // darkest of 20 (below the cap) 20 maps to 18 and 30 to 29.
  struct Case {
    float Darkest, Probe;
    double Expected;
  };
  for (const Case& c : {Case{30, 30, 25 + 1 / 3.0}, Case{30, 35, 32 + 2 / 3.0}, Case{20, 20, 18},
                        Case{20, 30, 29}}) {
    // Fifty equal values against a single probe hold the dark percentile at Darkest, whatever the
    // probe is.
    std::vector<float> l(50, c.Darkest);
    l.push_back(c.Probe);
    WcKit::Planes lab = {l, std::vector<float>(l.size(), 0), std::vector<float>(l.size(), 0)};
    const std::vector<float> zero(l.size(), 0.0f);
    WcOptics::ColourShadows(lab, zero, zero, 18, 2.5f, WcKit());
    // The plane form works in float and gets a tolerance of 1e-4; the list form works in double
    // and must agree to 1e-9.
    EXPECT_NEAR(lab[0].back(), c.Expected, 1e-4) << c.Darkest << " " << c.Probe;
    std::vector<WcOptics::Lab3> list;
    for (float v : l) list.push_back({v, 0, 0});
    WcOptics::ColourShadowsList(list, 18, 2.5);
    EXPECT_NEAR(list.back()[0], c.Expected, 1e-9) << c.Darkest << " " << c.Probe;
  }
}

TEST(WcOptics, LabAtReadsGridPointsAndInterpolates) {
  const auto& grid = WcOptics::Thickness();
  std::vector<std::array<double, 3>> lab(64);
  for (int t = 0; t < 64; ++t) lab[t] = {double(t * t), double(-t), 0};
  EXPECT_EQ(WcOptics::LabAt(grid[10], lab, 0), 100);
  EXPECT_EQ(WcOptics::LabAt(grid[10], lab, 1), -10);
  // Outside the grid the nearest end is returned, with no extrapolation: 0 lies below the first
  // thickness and 99 beyond the last, whose value is 63 x 63 = 3969.
  EXPECT_EQ(WcOptics::LabAt(0.0, lab, 0), 0);
  EXPECT_EQ(WcOptics::LabAt(99.0, lab, 0), 63 * 63);
  // Interpolation is linear in the thickness itself although the grid is logarithmic: halfway
  // between 100 and 121 lies 110.5.
  const double mid = (grid[10] + grid[11]) / 2;
  EXPECT_NEAR(WcOptics::LabAt(mid, lab, 0), 110.5, 1e-9);
}

TEST(WcOptics, LogSpaceEndsExactly) {
  const auto grid = WcOptics::LogSpace(0.005, 4, 64);
  ASSERT_EQ(grid.size(), 64u);
  // Both ends are compared exactly, since a power or exponential could miss them by a rounding
  // error. The 63 steps between share one ratio, the 63rd root of 4 / 0.005 = 800.
  EXPECT_EQ(grid[0], 0.005);
  EXPECT_EQ(grid[63], 4.0);
  EXPECT_NEAR(grid[1] / grid[0], std::pow(800.0, 1 / 63.0), 1e-9);
  EXPECT_EQ(WcOptics::Thickness(), grid);
}

TEST(WcOptics, LabConversionsKnowWhiteAndGrey) {
  const auto white = WcOptics::LabFromSrgb(1, 1, 1);
  EXPECT_NEAR(white[0], 100, 1e-3);
  EXPECT_NEAR(white[1], 0, 0.01);
  EXPECT_NEAR(WcOptics::LabFromSrgbFloat(0.5f, 0.5f, 0.5f)[0], 53.39, 0.01);
  // The root must accept negative input, for which std::pow with 1 / 3 gives NaN.
  EXPECT_EQ(WcOptics::Cbrt(-27), -3);
  EXPECT_EQ(WcOptics::Cbrt(0), 0);
  // 0.04 lies on the straight part of the sRGB curve, which ends at 0.04045.
  EXPECT_EQ(WcOptics::SrgbToLinearFloat(0.04f), 0.04f / 12.92f);
  EXPECT_EQ(WcOptics::Length(3, 4), 5.0f);
  const auto cast = WcOptics::ColourCast(0, 16);
  // A cast of length 16 has full strength, and its direction is a unit vector, so (0, 16) yields B
  // = 1.
  EXPECT_EQ(cast.Strength, 1.0f);
  EXPECT_EQ(cast.B, 1.0f);
}

TEST(WcOptics, ColourShadowsIgnoreTwentyOrFewerLightPixels) {
  // 40 dark grey pixels, then light pixels with a strong cast or none.
  const auto run = [](int light, float cast) {
    WcKit::Planes lab(3);
    for (int i = 0; i < 40; ++i) {
      lab[0].push_back(20 + i);
      lab[1].push_back(0.5f);
      lab[2].push_back(-0.5f);
    }
    for (int i = 0; i < light; ++i) {
      lab[0].push_back(90);
      lab[1].push_back(cast);
      lab[2].push_back(cast);
    }
    const std::vector<float> zero(lab[0].size(), 0.0f);
    WcOptics::ColourShadows(lab, zero, zero, 18, 2.5f, WcKit());
    // The light pixels differ between the runs by their own input, so only the 40 dark ones are
    // compared.
    for (auto& plane : lab) plane.resize(40);
    return lab;
  };
  // With 20 light pixels their cast has no effect on the shadows; the 21st makes it count.
  EXPECT_EQ(run(20, 30), run(20, 0));
  EXPECT_NE(run(21, 30), run(21, 0));
  const auto dark = run(20, 0);
  EXPECT_GE(dark[0][0], 18.0f);  // lifted to the minimum lightness
  EXPECT_NEAR(WcOptics::Length(dark[1][0], dark[2][0]), 14 * 0.6f, 1e-4);  // L* 20: chroma (35 - 20) / 25 x 14
}

TEST(WcOptics, ColourShadowsAreTheSameForOneAndEightWorkers) {
  // 90300 pixels, large enough to share out among the workers.
  const int n = 300 * 301;
  const auto run = [&] {
    WcKit::Planes lab = {RandomPlane(300, 301, 1), RandomPlane(300, 301, 2), RandomPlane(300, 301, 3)};
    for (int i = 0; i < n; ++i) {
      // Noise is stretched to lightness and to a mild cast around neutral: 0.25 becomes L* 25, or
      // a = -5.
      lab[0][i] *= 100;
      lab[1][i] = lab[1][i] * 20 - 10;
      lab[2][i] = lab[2][i] * 20 - 10;
    }
    WcOptics::ColourShadows(lab, RandomPlane(300, 301, 4), RandomPlane(300, 301, 5), 18, 2.5f, WcKit());
    return lab;
  };
  const auto one = WithWorkers(1, run);
  const auto eight = WithWorkers(8, run);
  for (int ch = 0; ch < 3; ++ch) EXPECT_TRUE(SameBits(one[ch], eight[ch]));
}

TEST(WcOptics, ColourShadowsListTintsDarkGreys) {
  // A deep grey, a saturated mid tone and a light grey. The first must gain lightness and chroma,
  // while the second already has more chroma than the tint would give and must stay as it is.
  std::vector<WcOptics::Lab3> lab = {{10, 0, 0}, {50, 30, 0}, {80, 0, 0}};
  WcOptics::ColourShadowsList(lab, 14, 5);
  EXPECT_GE(lab[0][0], 14);
  EXPECT_NEAR(std::hypot(lab[0][1], lab[0][2]), 14, 1e-9);  // the deepest tones get chroma 14
  EXPECT_NEAR(lab[1][1], 30, 1e-9);                          // a saturated colour keeps its hue and chroma
  EXPECT_NEAR(lab[1][2], 0, 1e-9);
}

}  // namespace
}  // namespace gr

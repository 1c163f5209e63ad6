/*
 * Checks the arithmetic beneath a painting: working size and crop placement, factors derived from
 * the settings, comparison and printing of settings, percentiles and levels, and the resampling to
 * working size. Most tests run a table of cases worked out by hand and compare a small result. The
 * last one ties the geometry to the pixels by sampling a whole picture and a crop of it and
 * comparing the two grids.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "IllustrationFixtures.h"
#include "core/Errors.h"
#include "core/effects/stylize/IllustrationModel.h"

namespace gr {
namespace {

using Illustration::Painting;
using Illustration::Settings;

TEST(IllustrationModel, TheWorkingSizeAndTheCropFollowTheWholePicture) {
  // A refW and refH of 0 mean that the picture is its own reference, and an offX and offY of -1
  // that it has no place in a larger one. The placed values are what the painting makes of the
  // offsets, 0 when there is no place.
  struct Case {
    const char* name;
    int32_t w, h, refW, refH, offX, offY;
    int32_t workW, workH, cropX, cropY, fullWorkW, fullWorkH, fullW, fullH, placedX, placedY;
    double scale, fullArea;
  };
  // The reference's longer side is brought down to 1400 and Scale is that side over 1000. For the
  // preview crop the factor is 1400 / 4000 = 0.35: 225 becomes 78.75, rounded to 79, and the
  // offsets 1000 and 600 become 350 and 210. The thin strip keeps its 3 x 2000 pixels, yet its
  // scale and area follow the unrounded reduced size 2.1 x 1400. A reference that does not contain
  // the picture is ignored.
  const Case cases[] = {
      {"no reduction", 1000, 500, 0, 0, -1, -1, 1000, 500, 0, 0, 1000, 500, 1000, 500, 0, 0, 1.0, 500000},
      {"reduced to 1400", 4000, 2000, 0, 0, -1, -1, 1400, 700, 0, 0, 1400, 700, 4000, 2000, 0, 0, 1.4, 980000},
      {"never enlarged", 10, 10, 0, 0, -1, -1, 10, 10, 0, 0, 10, 10, 10, 10, 0, 0, 0.01, 100},
      {"preview crop", 225, 225, 4000, 3000, 1000, 600, 79, 79, 350, 210, 1400, 1050, 4000, 3000, 1000, 600, 1.4,
       1470000},
      // 14 working pixels wide: painted as a picture of its own, at the whole picture's scale.
      {"tiny crop", 40, 40, 4000, 3000, 100, 100, 16, 16, 0, 0, 16, 16, 40, 40, 0, 0, 1.4, 1470000},
      {"patch", 225, 225, 4000, 3000, -1, -1, 79, 79, 0, 0, 79, 79, 225, 225, 0, 0, 1.4, 1470000},
      {"thin strip", 3, 2000, 0, 0, -1, -1, 3, 2000, 0, 0, 3, 2000, 3, 2000, 0, 0, 1.4, 2.1 * 1400},
      {"reference smaller than the picture", 500, 400, 300, 1000, -1, -1, 500, 400, 0, 0, 500, 400, 500, 400, 0, 0,
       0.5, 200000},
  };
  for (const Case& c : cases) {
    Settings s = test::IllustrationSettings();
    s.RefW = c.refW;
    s.RefH = c.refH;
    s.OffX = c.offX;
    s.OffY = c.offY;
    const Painting p = test::IllustrationOf(c.w, c.h, s);
    EXPECT_EQ(p.WorkW, c.workW) << c.name;
    EXPECT_EQ(p.WorkH, c.workH) << c.name;
    EXPECT_EQ(p.Count, static_cast<int64_t>(c.workW) * c.workH) << c.name;
    EXPECT_EQ(p.CropX, c.cropX) << c.name;
    EXPECT_EQ(p.CropY, c.cropY) << c.name;
    EXPECT_EQ(p.FullWorkW, c.fullWorkW) << c.name;
    EXPECT_EQ(p.FullWorkH, c.fullWorkH) << c.name;
    EXPECT_EQ(p.FullW, c.fullW) << c.name;
    EXPECT_EQ(p.FullH, c.fullH) << c.name;
    EXPECT_EQ(p.OffX, c.placedX) << c.name;
    EXPECT_EQ(p.OffY, c.placedY) << c.name;
    EXPECT_DOUBLE_EQ(p.Scale, c.scale) << c.name;
    EXPECT_DOUBLE_EQ(p.FullArea, c.fullArea) << c.name;
  }
}

TEST(IllustrationModel, PicturesBelowTwoByTwoAreRefused) {
  // Each side counts on its own: 100 pixels in a single row or column are still refused.
  EXPECT_THROW(test::IllustrationOf(1, 100), ArgumentError);
  EXPECT_THROW(test::IllustrationOf(100, 1), ArgumentError);
  EXPECT_NO_THROW(test::IllustrationOf(2, 2));
}

TEST(IllustrationModel, SimplificationGivesTheFactorFromASixthToThree) {
  struct Case {
    int32_t simplify;
    double s;
  };
  // The values lie on two curves that meet at 50: 6^((x - 50) / 50) below and 3^((x - 50) / 50)
  // above. So 25 gives 6^-0.5 and 75 gives 3^0.5. G is the square root of S.
  const Case cases[] = {{0, 1.0 / 6}, {25, 1 / std::sqrt(6.0)}, {50, 1}, {75, std::sqrt(3.0)}, {100, 3}};
  for (const Case& c : cases) {
    const Painting::Derived v = Painting::Derive(test::IllustrationSettings(c.simplify));
    EXPECT_DOUBLE_EQ(v.B, c.simplify / 100.0);
    EXPECT_NEAR(v.S, c.s, 1e-12) << c.simplify;
    EXPECT_NEAR(v.G, std::sqrt(c.s), 1e-12) << c.simplify;
  }
  // Four different values, so that a field derived from the wrong setting would show.
  Settings s = test::IllustrationSettings();
  s.Colour = 20;
  s.Shading = 0;
  s.Contours = 100;
  s.Texture = 7;
  const Painting::Derived v = Painting::Derive(s);
  EXPECT_DOUBLE_EQ(v.Colour, 0.2);
  EXPECT_DOUBLE_EQ(v.Shading, 0);
  EXPECT_DOUBLE_EQ(v.Contours, 1);
  EXPECT_DOUBLE_EQ(v.Texture, 0.07);
}

TEST(IllustrationModel, SettingsCompareTheirArraysByIdentityAndNaNAsEqual) {
  const Settings a = test::IllustrationSettings();
  Settings b = a;
  EXPECT_EQ(a, b);
  b.OffY = 3;
  EXPECT_NE(a, b);
  Settings n1 = a, n2 = a;
  n1.LevChroma = std::numeric_limits<double>::quiet_NaN();
  // One NaN against a number is a difference; only NaN on both sides counts as equal.
  EXPECT_NE(n1, n2);
  n2.LevChroma = std::numeric_limits<double>::quiet_NaN();
  // A plain comparison of doubles would fail here, since NaN is unequal to itself, and such
  // settings would then never match even their own copy.
  EXPECT_EQ(n1, n2);
  Settings p1 = a, p2 = a;
  p1.Pal = std::make_shared<const std::vector<double>>(std::vector<double>{50, 0, 0});
  p2.Pal = std::make_shared<const std::vector<double>>(std::vector<double>{50, 0, 0});
  EXPECT_NE(p1, p2);  // equal values, other arrays
  p2.Pal = p1.Pal;
  EXPECT_EQ(p1, p2);
  Settings w1 = a, w2 = a;
  // Both are default-made with the same contents, so only the identity of the object can tell them
  // apart.
  w1.Work = std::make_shared<const Illustration::Work>();
  w2.Work = std::make_shared<const Illustration::Work>();
  EXPECT_NE(w1, w2);
  w2.Work = w1.Work;
  EXPECT_EQ(w1, w2);
}

TEST(IllustrationModel, SettingsPrintTheirFieldsInOrder) {
  Settings s = test::IllustrationSettings();
  // Whole doubles print without decimals, and absent arrays as null.
  EXPECT_EQ(s.ToString(),
            "Settings { Seed = 1, Simplify = 50, Colour = 50, Shading = 50, Contours = 50, Texture = 50, RefW = 0, "
            "RefH = 0, OffX = -1, OffY = -1, LevLo = 0, LevHi = 0, LevChroma = 0, Pal = null, Work = null }");
  s.LevLo = 12.5;
  s.LevChroma = std::numeric_limits<double>::quiet_NaN();
  // An array prints its number of values, here 6, and not the values themselves.
  s.Pal = std::make_shared<const std::vector<double>>(6, 1.0);
  auto work = std::make_shared<Illustration::Work>();
  work->W = 40;
  work->H = 30;
  work->RegionCount = 7;
  s.Work = work;
  EXPECT_EQ(s.ToString(),
            "Settings { Seed = 1, Simplify = 50, Colour = 50, Shading = 50, Contours = 50, Texture = 50, RefW = 0, "
            "RefH = 0, OffX = -1, OffY = -1, LevLo = 12.5, LevHi = 0, LevChroma = NaN, Pal = Double[6], "
            "Work = Work { W = 40, H = 30, RegionCount = 7 } }");
}

// The range 0 to 100 is split into 2000 bins of 0.05, and the result is the middle of the bin
// where the count reaches the target. So 20 falls into bin 400 and comes back as 20.025. The last
// bin is the exception and gives the upper end, 100, instead of 99.975.
TEST(IllustrationModel, PercentileRoundsItsTargetHalfToEvenAndEndsAtTheLastBin) {
  const std::vector<float> five{50, 10, 40, 20, 30};
  struct Case {
    std::vector<float> values;
    double fraction, floor, expected;
    int64_t counted;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {five, 0.5, -1, 20.025, 5},   // target round(2.5) = 2
      {five, 0.7, -1, 40.025, 5},   // target round(3.5) = 4
      {five, 0.1, -1, 0.025, 5},    // target round(0.5) = 0: the first bin
      {five, 0.5, 20, 40.025, 3},   // only 30, 40, 50 lie above the floor; target 2
      {{nan, 10, nan, 20}, 1, -1, 20.025, 2},
      {{100, 100, 100}, 0.5, -1, 100, 3},       // the last bin is never walked into
      {{99.99f}, 1, -1, 100, 1},                 // bin 1999
      {{99.93f}, 1, -1, 99.925, 1},              // bin 1998
      {{-40, 250}, 0.5, -100, 0.025, 2},         // outside the range: the end bins
      {{}, 0.5, -1, 0.025, 0},
  };
  for (const Case& c : cases) {
    // Starts at -1 so that the empty case, which expects 0, proves that the count is written there
    // too.
    int64_t n = -1;
    EXPECT_NEAR(Illustration::Percentile(c.values, 0, 100, c.fraction, c.floor, &n), c.expected, 1e-9)
        << c.values.size() << " values, fraction " << c.fraction;
    EXPECT_EQ(n, c.counted);
  }
}

TEST(IllustrationModel, LevelsFallBackToChroma50WithoutEnoughColouredPixels) {
  struct Case {
    int32_t coloured;
    double chroma;
  };
  // Chroma runs over 0 to 160 in 2000 bins of 0.08. The value 30 falls into bin 375, whose middle
  // is 375.5 x 0.08 = 30.04. More than 100 coloured pixels are needed for it to be used.
  const Case cases[] = {{0, 50}, {100, 50}, {101, 375.5 / 2000 * 160}};
  for (const Case& c : cases) {
    WcKit::Planes lab = test::FlatPlanes(20, 20, 40, 0, 0);
    for (int32_t i = 0; i < c.coloured; ++i) {
      // The square root of 18² + 24² is 30. The other pixels have chroma 0 and must not count as
      // coloured.
      lab[1][i] = 18;  // chroma 30
      lab[2][i] = 24;
    }
    const Illustration::LevelValues levels = Illustration::Levels(lab);
    EXPECT_NEAR(levels.LevLo, 40.025, 1e-9);
    EXPECT_NEAR(levels.LevHi, 40.025, 1e-9);
    EXPECT_NEAR(levels.LevChroma, c.chroma, 1e-9) << c.coloured;
  }
  WcKit::Planes ramp = test::FlatPlanes(100, 1, 0, 0, 0);
  // The values 0.5, 1.5 ... 99.5 make each rank visible: the low level is the 1st of the 100
  // values and the high level the 99th, each moved to the middle of its bin.
  for (int32_t i = 0; i < 100; ++i) ramp[0][i] = static_cast<float>(i) + 0.5f;
  const Illustration::LevelValues levels = Illustration::Levels(ramp);
  EXPECT_NEAR(levels.LevLo, 0.525, 1e-9);   // the first value
  EXPECT_NEAR(levels.LevHi, 98.525, 1e-9);  // the 99th
}

TEST(IllustrationModel, ACropIsSampledWhereTheWholePicturesWorkingGridLies) {
  const int32_t fw = 2800, fh = 32;
  WcKit::Planes whole(3);
  for (uint32_t c = 0; c < 3; ++c) {
    // A seed per plane, so mixed-up planes cannot pass. The shift by 0.5 brings the noise into 0
    // to 1.
    whole[c] = test::NoisePlane(fw, fh, 0.5f, c + 1);
    for (float& v : whole[c]) v += 0.5f;
  }
  const Painting full = test::IllustrationOf(fw, fh);
  const WcKit::Planes wholeWork = full.ToWorkingSize(whole);
  // The index arithmetic below has these sizes written into it, so it is only valid if they hold.
  ASSERT_EQ(full.WorkW, 1400);
  ASSERT_EQ(full.WorkH, 16);

  Settings s = test::PartOf(fw, fh);
  // At a factor of 1400 / 2800 = 0.5 the even offset 1000 lands exactly on working column 500, and
  // the 400 columns become 200.
  s.OffX = 1000;
  s.OffY = 0;
  const int32_t cw = 400;
  WcKit::Planes crop(3, std::vector<float>(static_cast<size_t>(cw) * fh));
  for (size_t c = 0; c < 3; ++c) {
    for (int32_t y = 0; y < fh; ++y) {
      for (int32_t x = 0; x < cw; ++x) crop[c][static_cast<size_t>(y) * cw + x] = whole[c][static_cast<size_t>(y) * fw + 1000 + x];
    }
  }
  const Painting part = test::IllustrationOf(cw, fh, s);
  ASSERT_EQ(part.CropX, 500);
  ASSERT_EQ(part.WorkW, 200);
  ASSERT_EQ(part.WorkH, 16);
  const WcKit::Planes partWork = part.ToWorkingSize(crop);
  // Away from the crop's edges (where the kernel reaches past the crop) the
  // samples are those of the whole picture's working grid.
  for (size_t c = 0; c < 3; ++c) {
    for (int32_t y = 0; y < 16; ++y) {
      // Four working samples, or eight source pixels, are left out at each side. All rows can be
      // compared because the crop has the full height, so its top and bottom are those of the
      // whole picture.
      for (int32_t x = 4; x < 196; ++x) {
        ASSERT_NEAR(partWork[c][static_cast<size_t>(y) * 200 + x], wholeWork[c][static_cast<size_t>(y) * 1400 + 500 + x],
                    1e-6)
            << c << " " << x << " " << y;
      }
    }
  }
  // Without a reference the crop is a picture of its own, below 1400 and thus not reduced, and its
  // planes must come back exactly. Planes of any other size, such as the whole picture's, are
  // refused.
  const Painting same = test::IllustrationOf(cw, fh);
  EXPECT_EQ(same.ToWorkingSize(crop), crop);
  EXPECT_THROW(same.ToWorkingSize(whole), ArgumentError);
}

}  // namespace
}  // namespace gr

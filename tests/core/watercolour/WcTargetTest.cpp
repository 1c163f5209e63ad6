/*
 * Tests how a picture becomes the painter's target: colours relative to the paper, a palette, a
 * density and an importance map. Whole builds are compared with the palette chooser, with each
 * other or with a formula written out here, while the steps for focus, dark spots, hue and the
 * warm band are also called directly on small made-up planes. Pictures are three planes in
 * row-major order, so pixel (x, y) is at y * width + x. Geometry in the helpers is fixed, and the
 * expected results depend on it.
 */
#include "core/watercolour/WcTarget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "WcFixtures.h"
#include "core/Errors.h"
#include "core/image/StableMath.h"
#include "core/image/WcTestPlanes.h"
#include "core/watercolour/WcOptics.h"
#include "core/watercolour/WcPalette.h"

namespace gr {
namespace {

using testing_planes::SameBits;
using testing_planes::WithWorkers;
using testing_wc::Picture;

using testing_wc::ExactKit;

// Every step-th pixel of each plane, as the palette sees the guide.
WcKit::Planes Sampled(const Picture& p, int32_t step, int32_t& sw, int32_t& sh) {
  // Rounds up, because the loops start at 0 and take a last partial step: 2500 rows with step 3
  // give 834, the last being row 2499.
  sw = (p.W + step - 1) / step;
  sh = (p.H + step - 1) / step;
  WcKit::Planes out(3);
  for (int32_t k = 0; k < 3; ++k)
    for (int32_t y = 0; y < p.H; y += step)
      for (int32_t x = 0; x < p.W; x += step) out[k].push_back(p.Planes[k][static_cast<size_t>(y) * p.W + x]);
  return out;
}

// Colours change along the diagonal only. t stays below 1, since x + y is at most w + h - 2, which
// keeps each channel between 0.3 and 0.9.
Picture Gradient(int32_t w, int32_t h) {
  Picture p = testing_wc::Blank("gradient", w, h, 0, 0, 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const float t = static_cast<float>(x + y) / static_cast<float>(w + h);
      testing_wc::Set(p, x, y, 0.3f + 0.6f * t, 0.5f + 0.3f * t, 0.8f - 0.5f * t);
    }
  return p;
}

TEST(WcTarget, PaletteComesFromTheSourceSampledByItsLongSide) {
  struct Case {
    int32_t W, H, Step;
  };
  // 1600 x 2 has fewer pixels than 120 x 80 but is still sampled by 2, so the long side decides
  // and not the area. The 2500 case has its long side upright.
  for (const Case c : {Case{120, 80, 1}, Case{1600, 2, 2}, Case{3, 2500, 3}}) {
    const Picture p = Gradient(c.W, c.H);
    const WcKit kit = ExactKit();
    const WcTarget target = WcTarget::Build(p.Planes, p.W, p.H, 0.1, 7, nullptr, 0, kit);
    int32_t sw = 0, sh = 0;
    const WcKit::Planes sample = Sampled(p, c.Step, sw, sh);
    EXPECT_EQ(target.Palette, WcPalette::Choose(sample, sw, sh, 7, kit).Pigments) << c.W << " x " << c.H;
  }
  // A guide replaces the source for the palette only.
  const Picture p = testing_wc::Discs(60, 40);
  const WcPicture guide{Gradient(1700, 3).Planes, 1700, 3};
  const WcKit kit = ExactKit();
  // The guide has its own size, and 1700 pixels on its long side mean a step of 2. The target
  // planes keep the 60 x 40 of the source.
  const WcTarget guided = WcTarget::Build(p.Planes, p.W, p.H, 0.1, 7, &guide, 0, kit);
  int32_t sw = 0, sh = 0;
  const WcKit::Planes sample = Sampled(Picture{"", guide.Planes, guide.W, guide.H}, 2, sw, sh);
  EXPECT_EQ(guided.Palette, WcPalette::Choose(sample, sw, sh, 7, kit).Pigments);
  EXPECT_EQ(guided.Planes[0].size(), size_t(60 * 40));
}

TEST(WcTarget, PaperChannelsBelowOneThousandthActAsOneThousandth) {
  WcKit::Planes source = {{0.0005f, 0.002f, 0.7f}, {0.3f, 0.6f, 0.9f}, {0.4f, 0.45f, 0.5f}};
  struct Case {
    std::array<double, 3> Paper, Effective;
  };
  // With a paper channel of 0 the divisor becomes 0.001: a source of 0.0005 gives 0.5, and 0.002
  // gives 2, cut to 1. Negative paper values are raised in the same way.
  for (const Case& c : {Case{{0, 0.5, 1}, {0.001, 0.5, 1}}, Case{{-2, 0.0002, 0.6}, {0.001, 0.001, 0.6}},
                        Case{{0.8, 0.8, 0.8}, {0.8, 0.8, 0.8}}}) {
    const WcKit::Planes lab = WcTarget::TargetColours(source, 3, c.Paper, WcKit());
    for (int32_t i = 0; i < 3; ++i) {
      std::array<double, 3> v;
      for (int32_t k = 0; k < 3; ++k) v[k] = std::clamp(source[k][i] / c.Effective[k], 0.0, 1.0);
      const auto expected = WcOptics::LabFromSrgb(v[0], v[1], v[2]);
      for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(lab[k][i], static_cast<float>(expected[k])) << i << "," << k;
    }
  }
  // Above the paper colour a channel saturates at 1.
  const WcKit::Planes bright = WcTarget::TargetColours({{0.9f}, {0.9f}, {0.9f}}, 1, {0.5, 0.5, 0.5}, WcKit());
  // 0.9 / 0.5 = 1.8 is cut to 1 in all channels, which is white with lightness 100.
  EXPECT_NEAR(bright[0][0], 100.0f, 1e-3f);
}

TEST(WcTarget, WhiteBoostOnlyActsWhenPositive) {
  // Light neutral greys on the left, a dark saturated red on the right.
  Picture p = testing_wc::Blank("boost", 64, 32, 0.82f, 0.8f, 0.78f);
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 40; x < 64; ++x) testing_wc::Set(p, x, y, 0.45f, 0.05f, 0.04f);
  const WcKit kit = ExactKit();
  const WcTarget off = WcTarget::Build(p.Planes, p.W, p.H, 0.2, 3, nullptr, 0, kit);
  // A negative boost must leave the same bits as 0, not darken the picture.
  const WcTarget negative = WcTarget::Build(p.Planes, p.W, p.H, 0.2, 3, nullptr, -0.4, kit);
  for (int32_t k = 0; k < 3; ++k) EXPECT_TRUE(SameBits(off.Planes[k], negative.Planes[k]));
  EXPECT_TRUE(SameBits(off.Density, negative.Density));

  const WcTarget on = WcTarget::Build(p.Planes, p.W, p.H, 0.2, 3, nullptr, 0.5, kit);
  // Both pixels are on row 16, at columns 5 and 60, well away from the colour edge at column 40.
  const size_t light = 16 * 64 + 5, dark = 16 * 64 + 60;
  // The two lightness assertions check the setup: the samples must lie on either side of 55, or
  // the comparisons after them would prove nothing.
  ASSERT_GT(off.Planes[0][light], 55.0f);
  EXPECT_GT(on.Planes[0][light], off.Planes[0][light]);
  // Equality is allowed, as the channel may already be neutral; it just must not move away from 0.
  EXPECT_LE(std::fabs(on.Planes[1][light]), std::fabs(off.Planes[1][light]));
  EXPECT_LT(on.Density[light], off.Density[light]);
  // Dark or strongly coloured pixels keep their lightness and colour.
  ASSERT_LT(off.Planes[0][dark], 55.0f);
  for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(on.Planes[k][dark], off.Planes[k][dark]) << k;
}

TEST(WcTarget, WithoutDarkSpotsTheImportanceIsTheFocusBump) {
  const Picture p = Gradient(90, 60);
  const WcTarget target = WcTarget::Build(p.Planes, p.W, p.H, 0.5, 1, nullptr, 0, ExactKit());
  const auto& importance = target.Importance;
  const size_t focus = std::max_element(importance.begin(), importance.end()) - importance.begin();
  ASSERT_EQ(importance[focus], 1.0f);
  const int64_t cx = focus % 90, cy = focus / 90;
  // The bump is exp(-d2 / (2 r r)) with r = 0.16 times the diagonal: 108.17 * 0.16 = 17.3 here, so
  // 10 pixels from the focus give about 0.85. The diagonal is rounded to float first, and the
  // products keep this order, because the values are compared exactly.
  const double r = static_cast<double>(static_cast<float>(StableMath::Hypot(60.0f, 90.0f))) * 0.16;
  for (int64_t y = 0; y < 60; ++y)
    for (int64_t x = 0; x < 90; ++x) {
      const double d2 = static_cast<double>((x - cx) * (x - cx) + (y - cy) * (y - cy));
      ASSERT_EQ(importance[y * 90 + x], static_cast<float>(StableMath::Exp(-d2 / (r * (r * 2))))) << x << "," << y;
    }
}

TEST(WcTarget, FocusTieGoesToTheFirstPixel) {
  // Flat grey planes: every saliency is 0, so pixel 0 holds the focus.
  const WcKit::Planes flat(3, std::vector<float>(40 * 30, 0.0f));
  WcKit::Planes grey = flat;
  std::fill(grey[0].begin(), grey[0].end(), 50.0f);
  // The planes here are lightness and two colour channels, not sRGB, and the map is made without a
  // build.
  const std::vector<float> map = WcTarget::FocusMap(grey, 40, 30, ExactKit());
  EXPECT_EQ(map[0], 1.0f);
  EXPECT_LT(map[40 * 30 - 1], map[0]);
  // One colourful spot moves it there.
  WcKit::Planes spot = grey;
  for (int32_t y = 12; y < 16; ++y)
    for (int32_t x = 20; x < 24; ++x) spot[1][y * 40 + x] = 60;
  const std::vector<float> moved = WcTarget::FocusMap(spot, 40, 30, ExactKit());
  const size_t at = std::max_element(moved.begin(), moved.end()) - moved.begin();
  // The spot covers columns 20 to 23 and rows 12 to 15, so its centre is (21.5, 13.5). The peak
  // may land up to 2 pixels off.
  EXPECT_NEAR(static_cast<double>(at % 40), 21.5, 2.0);
  EXPECT_NEAR(static_cast<double>(at / 40), 13.5, 2.0);
}

// Lightness 80 with dark discs of radius 8 (area about 200) on a 4 x 2 grid,
// numbered in row-major order of their first pixel.
std::vector<float> DarkDiscs(const std::vector<float>& depth, int32_t radius = 8) {
  std::vector<float> l(256 * 160, 80.0f);
  for (size_t d = 0; d < depth.size(); ++d) {
    // Disc 5 is in column 1 of row 1, centred at (92, 120). Only two rows fit into the height of
    // 160, so depth may hold at most eight entries.
    const int32_t cx = 32 + 60 * static_cast<int32_t>(d % 4), cy = 40 + 80 * static_cast<int32_t>(d / 4);
    for (int32_t y = cy - radius; y <= cy + radius; ++y)
      for (int32_t x = cx - radius; x <= cx + radius; ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) l[y * 256 + x] = 80 - depth[d];
  }
  return l;
}

// Looks only at the pixel in the middle of each disc, so the centres must be computed just as when
// the discs were drawn. Numbers come out in rising order, whatever the scores were.
std::vector<int32_t> KeptDiscs(const std::vector<float>& mask, size_t discs) {
  std::vector<int32_t> kept;
  for (size_t d = 0; d < discs; ++d) {
    const int32_t cx = 32 + 60 * static_cast<int32_t>(d % 4), cy = 40 + 80 * static_cast<int32_t>(d / 4);
    if (mask[cy * 256 + cx] > 0.5f) kept.push_back(static_cast<int32_t>(d));
  }
  return kept;
}

TEST(WcTarget, DarkSpotsKeepTheSixBestEligibleComponents) {
  struct Case {
    const char* Name;
    std::vector<float> Depth;
    int32_t Radius;
    std::vector<int32_t> Kept;
  };
  // Eight discs compete for six places. Equal scores drop the last two, 6 and 7; rising depths
  // drop the two shallowest, 0 and 1. The last two cases fail on one rule each: depth 17 at full
  // size, and full depth at radius 6, which covers only 113 pixels.
  const std::vector<Case> cases = {
      {"equal scores keep label order", std::vector<float>(8, 60), 8, {0, 1, 2, 3, 4, 5}},
      {"deeper spots score higher", {30, 32, 34, 36, 38, 40, 42, 44}, 8, {2, 3, 4, 5, 6, 7}},
      {"six or fewer all stay", {40, 50, 60}, 8, {0, 1, 2}},
      {"too shallow for the top-hat", std::vector<float>(8, 17), 8, {}},
      {"smaller than 160 pixels", std::vector<float>(8, 60), 6, {}},
  };
  for (const Case& c : cases) {
    const std::vector<float> l = DarkDiscs(c.Depth, c.Radius);
    const std::vector<float> mask = WcTarget::DarkSpots(l, 256, 160, 1.0, ExactKit());
    EXPECT_EQ(KeptDiscs(mask, c.Depth.size()), c.Kept) << c.Name;
    if (c.Kept.empty()) {
      EXPECT_TRUE(std::all_of(mask.begin(), mask.end(), [](float v) { return v == 0.0f; })) << c.Name;
    }
  }
  // Larger than 3 % of the picture: not an accent.
  std::vector<float> l(100 * 100, 80.0f);
  // 20 x 20 is 400 of 10000 pixels, or 4 %, and deep enough that only its size can rule it out.
  for (int32_t y = 20; y < 40; ++y)
    for (int32_t x = 20; x < 40; ++x) l[y * 100 + x] = 20;
  const std::vector<float> mask = WcTarget::DarkSpots(l, 100, 100, 1.0, ExactKit());
  EXPECT_TRUE(std::all_of(mask.begin(), mask.end(), [](float v) { return v == 0.0f; }));
}

TEST(WcTarget, BadInputIsRefused) {
  const Picture p = Gradient(8, 6);
  const WcKit kit = ExactKit();
  // The planes hold 48 values where 9 x 6 needs 54.
  EXPECT_THROW(WcTarget::Build(p.Planes, 9, 6, 0.5, 1, nullptr, 0, kit), ArgumentError);
  EXPECT_THROW(WcTarget::Build(p.Planes, 0, 0, 0.5, 1, nullptr, 0, kit), ArgumentError);
  EXPECT_THROW(WcTarget::Build(p.Planes, 8, 6, 0, 1, nullptr, 0, kit), ArgumentError);
  // NaN needs its own case: it compares false with everything, so a plain test for values at or
  // below 0 would let it through.
  EXPECT_THROW(WcTarget::Build(p.Planes, 8, 6, std::nan(""), 1, nullptr, 0, kit), ArgumentError);
  // This guide has the right size but only two planes.
  const WcPicture shortGuide{{{0.5f}, {0.5f}}, 1, 1};
  EXPECT_THROW(WcTarget::Build(p.Planes, 8, 6, 0.5, 1, &shortGuide, 0, kit), ArgumentError);
  // Called directly, the step checks its own plane: 48 values do not fit 8 x 5.
  EXPECT_THROW(WcTarget::DarkSpots(p.Planes[0], 8, 5, 1, kit), ArgumentError);
}

TEST(WcTarget, HueAndWarmBand) {
  // The angle is in degrees, counted from the first axis towards the second.
  EXPECT_EQ(WcTarget::Hue(1, 0), 0.0f);
  EXPECT_NEAR(WcTarget::Hue(0, 1), 90.0f, 1e-4f);
  EXPECT_NEAR(WcTarget::Hue(-1, 0), 180.0f, 1e-4f);
  struct Case {
    float C, H, Band;
  };
  // Each case keeps one argument in its full range and moves the other. The second argument gives
  // 0 at 28 and 78 and one half at 32 and 74; the first gives 0 at 6 and one half at 9. The edges
  // are therefore ramps, not steps.
  for (const Case c : {Case{20, 50, 1}, Case{20, 28, 0}, Case{20, 78, 0}, Case{20, 32, 0.5f}, Case{9, 50, 0.5f},
                       Case{6, 50, 0}, Case{20, 74, 0.5f}, Case{20, 100, 0}}) {
    EXPECT_FLOAT_EQ(WcTarget::WarmBand(c.C, c.H), c.Band) << c.C << " " << c.H;
  }
}

TEST(WcTarget, OneAndEightWorkersGiveTheSameTarget) {
  for (const Picture& p : testing_wc::AllFixtures()) {
    // A positive white boost is used so that its step runs under both worker counts too.
    auto build = [&] { return WcTarget::Build(p.Planes, p.W, p.H, 0.3, 5, nullptr, 0.25, ExactKit()); };
    const WcTarget one = WithWorkers(1, build);
    const WcTarget eight = WithWorkers(8, build);
    EXPECT_EQ(one.Palette, eight.Palette) << p.Name;
    for (int32_t k = 0; k < 3; ++k) EXPECT_TRUE(SameBits(one.Planes[k], eight.Planes[k])) << p.Name;
    EXPECT_TRUE(SameBits(one.Density, eight.Density)) << p.Name;
    EXPECT_TRUE(SameBits(one.Importance, eight.Importance)) << p.Name;
    // Two runs could agree on a value that is not finite, so this is checked apart from their
    // equality.
    for (float v : one.Density) ASSERT_TRUE(std::isfinite(v)) << p.Name;
  }
}

}  // namespace
}  // namespace gr

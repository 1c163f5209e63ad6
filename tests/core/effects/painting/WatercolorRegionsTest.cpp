/*
 * Tests the painting effect with number 301 along two routes. Runs by number, with a chosen core
 * count and seed, check that results repeat, that parameters are clamped and that cancelling
 * works. Direct calls to Paint and its helper functions check what a finished picture cannot show,
 * such as how many regions were painted and how one pixel is smoothed or grained. Pictures are
 * generated or filled in code, while the texture test also loads the paper image and recomputes
 * one table entry from it.
 */
#include "core/effects/painting/WatercolorRegions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/brushes/BrushKit.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/WorkTeam.h"
#include "core/effects/drawing/GeneratedScenes.h"

namespace gr {
namespace {

// The order is that of Paint's five integer arguments. In the tests below, the first acts as
// density and the second as the colour threshold.
const std::vector<int32_t> kDefaults{90, 20, 60, 20, 55};

// Calls Paint directly with seed 4, so the totals repeat from run to run. p must hold at least
// five values, since p[0] to p[4] are read unchecked. The picture is moved into result if one is
// given and dropped otherwise; an empty background pointer means painting without one.
WatercolorRegions::Counts Count(const PixelBuffer& source, const std::vector<int32_t>& p,
                                PixelBuffer* result = nullptr, std::shared_ptr<const PixelBuffer> background = {}) {
  EffectContext context;
  context.FixedSeed = 4;
  context.Background = std::move(background);
  WatercolorRegions::Counts counts;
  PixelBuffer out = WatercolorRegions::Paint(source, p[0], p[1], p[2], p[3], p[4], context, &counts);
  if (result) *result = std::move(out);
  return counts;
}

PixelBuffer Uniform(int32_t w, int32_t h, uint32_t colour) {
  PixelBuffer picture(w, h);
  std::fill(picture.Pixels.begin(), picture.Pixels.end(), colour);
  return picture;
}

// In premultiplied pixels no colour byte may exceed the alpha byte: 0x80806414 passes, because
// 0x80, 0x64 and 0x14 are at most 0x80, while 0x80810000 fails.
bool ValidPremultiplied(const PixelBuffer& picture) {
  return std::all_of(picture.Pixels.begin(), picture.Pixels.end(), [](uint32_t p) {
    const uint32_t a = p >> 24;
    return ((p >> 16) & 255u) <= a && ((p >> 8) & 255u) <= a && (p & 255u) <= a;
  });
}

// The last helper argument is the seed. Three cores with seed 12 must repeat the picture already
// found equal for one and eight workers, and seed 13 must change it, which shows that the seed
// really reaches the painting.
TEST(WatercolorRegions, RegisteredReproducibleAndTheSameWithOneAndEightWorkers) {
  const PixelBuffer photo = test::Scene(120, 90);
  const PixelBuffer first = test::ExpectSameWithOneAndEightWorkers(301, photo, kDefaults, 12);
  EXPECT_EQ(test::RunWithCores(301, photo, kDefaults, 3, 12), first);
  EXPECT_NE(test::RunWithCores(301, photo, kDefaults, 3, 13), first);
  EXPECT_TRUE(test::HasColour(first));
  EXPECT_NE(first, photo);
  test::ExpectSameWithOneAndEightWorkers(301, photo, {100, 100, 0, 100, 100}, 3);
  test::ExpectCancelledRunFails(301, photo, kDefaults);
}

TEST(WatercolorRegions, ParametersOutOfRangeAreClamped) {
  const PixelBuffer photo = test::Scene(60, 50);
  // Every parameter is limited to 0 to 100, so a million must paint the same picture as 100, and
  // minus a million the same as 0.
  EXPECT_EQ(test::RunWithCores(301, photo, {1000000, 1000000, 1000000, 1000000, 1000000}, 2, 5),
            test::RunWithCores(301, photo, {100, 100, 100, 100, 100}, 2, 5));
  EXPECT_EQ(test::RunWithCores(301, photo, {-1000000, -1000000, -1000000, -1000000, -1000000}, 2, 5),
            test::RunWithCores(301, photo, {0, 0, 0, 0, 0}, 2, 5));
}

// A side of 3 pixels, in either direction, returns the source as it is. The 4 x 4 picture is the
// first size past that limit, and only its width is checked, because its pixels may change.
TEST(WatercolorRegions, TinyPicturesComeBackUnchanged) {
  for (auto [w, h] : {std::pair{3, 50}, std::pair{50, 3}, std::pair{1, 1}}) {
    const PixelBuffer photo = test::Scene(w, h);
    EXPECT_EQ(test::RunWithCores(301, photo, kDefaults, 1, 1), photo) << w << " x " << h;
  }
  EXPECT_EQ(test::RunWithCores(301, test::Scene(4, 4), kDefaults, 1, 1).Width, 4);
}

// For 120 x 90 = 10800 pixels the floor is 10800 / 140 = 77 in whole numbers, so even density 0
// must leave at least 77 painted pixels and one region.
TEST(WatercolorRegions, DensityZeroStillPaintsARegion) {
  const WatercolorRegions::Counts c = Count(test::Scene(120, 90), {0, 20, 50, 0, 50});
  EXPECT_GE(c.Regions, 1);
  // The quota of 0 ends the loop as soon as u = n / 140 pixels are painted.
  EXPECT_GE(c.PaintedPixels, 120 * 90 / 140);
  // The defaults raise the density from 0 to 90, so they must cover more pixels than the smallest
  // possible quota.
  EXPECT_GT(Count(test::Scene(120, 90), kDefaults).PaintedPixels, c.PaintedPixels);
}

TEST(WatercolorRegions, AWhitePictureGetsNoRegionOnlyTheFinishing) {
  PixelBuffer result;
  const WatercolorRegions::Counts c = Count(Uniform(50, 40, 0xFFFFFFFFu), {90, 20, 50, 0, 50}, &result);
  EXPECT_EQ(c.Regions, 0);
  EXPECT_EQ(c.PaintedPixels, 0);
  // White pixels do not count as unpainted. The noise test below expects a count above 0, because
  // its dark pixels are wanted but never covered.
  EXPECT_EQ(c.Unpainted, 0);
  // Only the grain: every channel at most 254, greys.
  for (uint32_t p : result.Pixels) {
    EXPECT_EQ(p >> 24, 255u);
    EXPECT_LE(p & 255u, 254u);
    EXPECT_EQ(p & 255u, (p >> 8) & 255u);
  }
}

TEST(WatercolorRegions, RegionsThatStopGrowingEarlyAreNotPainted) {
  // Hashed noise with threshold 0: no ring finds more than a few matches.
  PixelBuffer noise(60, 60);
  // Multiplying the index by a large odd constant and folding the high bits down gives neighbours
  // unrelated colours without a random generator, so the noise is the same on every run. The mask
  // holds each channel to 127 at most, which keeps white, never a seed, out of the picture.
  for (size_t i = 0; i < noise.Pixels.size(); ++i) {
    uint32_t h = static_cast<uint32_t>(i) * 2654435761u;
    h ^= h >> 13;
    noise.Pixels[i] = 0xFF000000u | (h & 0x7F7F7Fu);
  }
  const WatercolorRegions::Counts c = Count(noise, {90, 0, 50, 0, 50});
  EXPECT_EQ(c.Regions, 0);
  EXPECT_EQ(c.PaintedPixels, 0);
  EXPECT_GT(c.Unpainted, 0);
}

TEST(WatercolorRegions, TheBackgroundShowsWhereNothingWasPainted) {
  // Left half white (never a seed), right half a flat colour.
  PixelBuffer photo = Uniform(80, 60, 0xFFFFFFFFu);
  // The two halves meet at column 40. The check below stops at column 36, so the four columns next
  // to the boundary are left out of it.
  for (int32_t y = 0; y < 60; ++y) {
    for (int32_t x = 40; x < 80; ++x) photo.Pixels[static_cast<size_t>(y) * 80 + x] = 0xFF305070u;
  }
  auto background = std::make_shared<PixelBuffer>(Uniform(80, 60, 0xFF80C040u));
  PixelBuffer result;
  const WatercolorRegions::Counts c = Count(photo, {90, 20, 80, 100, 90}, &result, background);
  EXPECT_GT(c.Regions, 0);
  int32_t shown = 0;
  for (int32_t y = 0; y < 60; ++y) {
    for (int32_t x = 0; x < 36; ++x) {
      // No brightness, edge or saturation change on the background.
      EXPECT_EQ(result.Pixels[static_cast<size_t>(y) * 80 + x], 0xFF80C040u);
      ++shown;
    }
  }
  EXPECT_GT(shown, 0);
  // This pixel, column 60 of row 30, lies in the middle of the coloured half. It must differ from
  // the background, or the test would also pass when nothing was painted.
  EXPECT_NE(result.Pixels[30 * 80 + 60], 0xFF80C040u);
}

// The values fit the percentage scaled to 0 to 255 and rounded, less 127: 60 gives 153 - 127 = 26.
// The range is therefore lopsided, from -127 to 128, and 50 has to land on exactly 0 to be
// neutral.
TEST(WatercolorRegions, BrightnessOffsets) {
  EXPECT_EQ(WatercolorRegions::BrightnessOffset(50), 0);  // 127.4999... rounds to 127
  EXPECT_EQ(WatercolorRegions::BrightnessOffset(60), 26);
  EXPECT_EQ(WatercolorRegions::BrightnessOffset(0), -127);
  EXPECT_EQ(WatercolorRegions::BrightnessOffset(100), 128);
}

// The arguments are alpha, red, green, blue and grain. First case: 250 + 10 = 260 is held at 254,
// 10 becomes 20 (0x14) and 100 becomes 110 (0x6E). Second: 5 - 20 and 10 - 20 stop at 0, and 80
// (0x50) is left. Third: red 200 is cut to the alpha of 128, which keeps the pixel validly
// premultiplied.
TEST(WatercolorRegions, GrainIsAddedClampedBelow255AndToTheAlpha) {
  EXPECT_EQ(WatercolorRegions::AddGrain(255, 250, 10, 100, 10), 0xFFFE146Eu);
  EXPECT_EQ(WatercolorRegions::AddGrain(255, 5, 10, 100, -20), 0xFF000050u);
  EXPECT_EQ(WatercolorRegions::AddGrain(128, 200, 100, 20, 0), 0x80806414u);
}

// Entries are whole numbers around 0, positive where the paper is darker than its mean. Red and
// its mean lie within 0 to 255, so the scaling by 75 / 255 keeps the table within -75 to 75.
TEST(WatercolorRegions, TextureIsThePapersRedChannelAroundItsMean) {
  const std::vector<int32_t>& grain = WatercolorRegions::Texture();
  ASSERT_EQ(grain.size(), 1024u * 768u);
  const auto [lo, hi] = std::minmax_element(grain.begin(), grain.end());
  EXPECT_GE(*lo, -75);
  EXPECT_LE(*hi, 75);
  EXPECT_LT(*lo, 0);
  EXPECT_GT(*hi, 0);
  // The asset: its red channel is light with a visible grain.
  const PixelBuffer paper = BrushKit::LoadImage("VCLwatercolortexture.jpg");
  ASSERT_EQ(paper.Width, 1024);
  ASSERT_EQ(paper.Height, 768);
  double sum = 0, squares = 0;
  for (uint32_t p : paper.Pixels) sum += (p >> 16) & 255u, squares += static_cast<double>((p >> 16) & 255u) * ((p >> 16) & 255u);
  const double n = static_cast<double>(paper.Pixels.size());
  // The deviation is the root of the mean square less the squared mean, so a single pass over the
  // pixels is enough.
  const double mean = sum / n, deviation = std::sqrt(squares / n - mean * mean);
  EXPECT_GE(mean, 170);
  EXPECT_LE(mean, 230);
  EXPECT_GE(deviation, 6);
  EXPECT_LE(deviation, 25);
  // The table: (mean - red) * 75 / 255 at a sample pixel.
  const auto red = static_cast<int32_t>((paper.Pixels[5 * 1024 + 7] >> 16) & 255u);
  int64_t total = 0;
  for (uint32_t p : paper.Pixels) total += (p >> 16) & 255u;
  // The mean is cut to a whole number before the subtraction, and the last division cuts towards
  // zero. With a mean of 200 and red 210 the entry would be -10 * 75 / 255 = -2. Rounding at
  // either step could miss the expected value.
  EXPECT_EQ(grain[5 * 1024 + 7], (static_cast<int32_t>(total / (1024 * 768)) - red) * 75 / 255);
}

// A pixel joins the average if it is solid and its colour is close to the centre's. The 200 in the
// middle is 100 away from its neighbours, so it neither changes nor spreads. Both divisions drop
// the remainder: 1130 / 11 gives 102 (0x66) and 830 / 8 gives 103 (0x67).
TEST(WatercolorRegions, SmoothingAveragesOnlySimilarSolidNeighbours) {
  PixelBuffer photo = Uniform(7, 7, 0xFF646464u);
  photo.Pixels[3 * 7 + 3] = 0xFFC8C8C8u;  // far from its neighbours: kept
  photo.Pixels[0] = 0xFF826464u;          // red 130, within 35: averaged in
  photo.Pixels[2] = 0x40101010u;          // not solid: copied, and left out by the others
  const std::vector<uint32_t> s = WatercolorRegions::Smooth(photo, WorkTeam());
  EXPECT_EQ(s[3 * 7 + 3], 0xFFC8C8C8u);
  EXPECT_EQ(s[2], 0x40101010u);
  // Pixel 1: its block clipped to 4 x 3 pixels, less the translucent one:
  // red (130 + 10 x 100) / 11 = 102.
  EXPECT_EQ(s[1], 0xFF666464u);
  // Pixel 0: 3 x 3 less one, (130 + 7 x 100) / 8 = 103.
  EXPECT_EQ(s[0], 0xFF676464u);
}

TEST(WatercolorRegions, TranslucentSourcesKeepTheirTransparency) {
  PixelBuffer photo = test::Scene(80, 60);
  // Columns 0 to 19 become nearly transparent and must come out as 0. Columns 20 to 39 get alpha
  // 192 with their colours scaled to match, so red 200 becomes 200 * 192 / 255 = 150; without the
  // scaling the source would not be validly premultiplied.
  for (int32_t y = 0; y < 60; ++y) {
    for (int32_t x = 0; x < 20; ++x) photo.Pixels[static_cast<size_t>(y) * 80 + x] = 0x20101010u;
    for (int32_t x = 20; x < 40; ++x) {
      const uint32_t p = photo.Pixels[static_cast<size_t>(y) * 80 + x];
      // Half-transparent, premultiplied.
      photo.Pixels[static_cast<size_t>(y) * 80 + x] =
          0xC0000000u | (((p >> 16) & 255u) * 192 / 255) << 16 | (((p >> 8) & 255u) * 192 / 255) << 8 | (p & 255u) * 192 / 255;
    }
  }
  const PixelBuffer result = test::ExpectSameWithOneAndEightWorkers(301, photo, {90, 20, 100, 100, 100}, 6);
  for (int32_t y = 0; y < 60; ++y) {
    for (int32_t x = 0; x < 20; ++x) EXPECT_EQ(result.Pixels[static_cast<size_t>(y) * 80 + x], 0u);
    EXPECT_EQ(result.Pixels[static_cast<size_t>(y) * 80 + 30] >> 24, 0xC0u);
  }
  EXPECT_TRUE(ValidPremultiplied(result));
}

TEST(WatercolorRegions, ReportsProgressUpTo100) {
  EffectContext context;
  context.FixedSeed = 2;
  std::vector<int32_t> seen;
  context.Progress = [&](int32_t p) { seen.push_back(p); };
  WatercolorRegions::Apply(test::Scene(60, 40), 90, 20, 60, 20, 55, context);
  // The size check has to stop the test here, because the lines below index the second to last
  // entry.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen[seen.size() - 2], 85);
  EXPECT_EQ(seen.back(), 100);
}

}  // namespace
}  // namespace gr

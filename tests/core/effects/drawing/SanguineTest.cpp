/*
 * Tests the chalk and charcoal drawing effect from the inside out. The first tests call its static
 * steps on small planes with results that can be worked out by hand, from settings and working
 * size to area filter, resizing, gradients, paper grain and hatching. The later ones send whole
 * pictures through Draw, which passes five settings and an EffectContext to Sanguine::Apply, and
 * look at colours, alpha, seed, crop placement and progress. The context carries what varies
 * between runs, while EffectContext::LastSeed is shared by them and must be read before the next
 * run. A digest of one generated picture closes the set.
 */
#include "core/effects/drawing/Sanguine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

#include "DrawingPictures.h"
#include "GeneratedScenes.h"
#include "PictureDigest.h"
#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/image/WcKit.h"
#include "core/image/WcPlanes.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

using test::Filled;

// In the order Sanguine::Apply takes them. The fourth is the amount of red chalk, and zeros in the
// second and third leave only the grained paper.
const std::vector<int32_t> kDefaults{50, 50, 50, 100, 50};

// p needs at least five entries, because operator[] does not check its index.
PixelBuffer Draw(const PixelBuffer& source, const std::vector<int32_t>& p, EffectContext& context) {
  return Sanguine::Apply(source, p[0], p[1], p[2], p[3], p[4], context);
}

// Pixels are packed with alpha in the top byte, then red, green and blue, so a shift of 16 reads
// red, 8 green and 0 blue.
uint32_t Channel(uint32_t p, int shift) { return (p >> shift) & 0xFFu; }

// A warm portrait-like picture: a reddish face on a cool background with a
// dark band, so every medium has somewhere to go.
PixelBuffer WarmScene(int32_t w, int32_t h) {
  PixelBuffer p(w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      int dx = x - w / 2, dy = y - h / 2;
      // Darkens all three channels together by 0 at the top to at most 39 at the bottom. The
      // smallest channel is 0x60 = 96, so the subtraction never borrows from its neighbour.
      uint32_t c = 0xFF6080A0u - static_cast<uint32_t>(y * 40 / h) * 0x010101u;
      // The face is a disc: at 64 x 48 the limit is 384, a radius of about 19 pixels. Red grows
      // from 208 by at most 29 across the width, to 237, so it cannot carry into alpha.
      if (dx * dx + dy * dy < w * h / 8) c = 0xFFD08060u + static_cast<uint32_t>((x * 30) / w) * 0x010000u;
      if (y > 3 * h / 4 && x < w / 3) c = 0xFF181818u;
      // Light specks on about one pixel in 23. This comes last, so the specks also sit on the face
      // and the dark band.
      if (((x * 7 + y * 13) % 23) == 0) c = 0xFFF0F0F0u;
      p.Pixels[static_cast<size_t>(y) * w + x] = c;
    }
  }
  return p;
}

// ---- Settings -------------------------------------------------------------------------

TEST(Sanguine, ParametersOutsideTheirRangeAreMapped) {
  // A value outside 0 to 100 becomes that setting's default and is not clamped to the nearer end:
  // 101 turns into 50, and -5 as the fourth setting into 100, not 0.
  EXPECT_EQ(Sanguine::ParametersFor(50, 50, 50, 100, 50), (Sanguine::Parameters{50, 50, 50, 100, 50}));
  EXPECT_EQ(Sanguine::ParametersFor(101, -1, 0, -5, 100), (Sanguine::Parameters{50, 50, 0, 100, 100}));
  EXPECT_EQ(Sanguine::ParametersFor(0, 100, 200, 150, -7), (Sanguine::Parameters{0, 100, 50, 100, 50}));
  // Zero is within the range and has to survive, as it is what switches a medium off.
  EXPECT_EQ(Sanguine::ParametersFor(0, 0, 0, 0, 0).Sanguine, 0);
}

TEST(Sanguine, WorkingSizeFollowsTheReferencePicture) {
  // 4000 x 3000 is analysed at 1600 x 1200 (and composed at its own size).
  Sanguine::Sizes big = Sanguine::SizesFor(4000, 3000, 4000, 3000, 0, 0);
  // The longer side is brought down to 1600, and 1600 / 4000 = 0.4. A picture already below that
  // keeps scale 1 and is not enlarged.
  EXPECT_EQ(big.Scale, 0.4);
  EXPECT_EQ(big.Width, 1600);
  EXPECT_EQ(big.Height, 1200);
  EXPECT_EQ(big.FullWidth, 1600);
  EXPECT_EQ(big.FullHeight, 1200);
  // 800 x 600 is analysed at its own size.
  EXPECT_EQ(Sanguine::SizesFor(800, 600, 800, 600, 0, 0), (Sanguine::Sizes{1.0, 800, 600, 800, 600, 0, 0}));
  // A preview crop of the 4000 x 3000 picture: the whole picture's scale,
  // its crop offset scaled with it; no side below 2.
  EXPECT_EQ(Sanguine::SizesFor(300, 250, 4000, 3000, 1001, 502),
            (Sanguine::Sizes{0.4, 120, 100, 1600, 1200, 400, 201}));
  // 2 x 0.4 = 0.8 would round to a height of 1, so the lower limit of 2 applies.
  EXPECT_EQ(Sanguine::SizesFor(3, 2, 4000, 3000, 0, 0).Height, 2);
}

TEST(Sanguine, LargestAreaFollowsTheDetailAndTheReferenceSize) {
  // 181 fits 160 pixels per 1,700,000: 160 x 1,920,000 / 1,700,000 = 180.7. 160 is the geometric
  // mean of 3200 and 8, the values at the two ends of the detail setting.
  EXPECT_EQ(Sanguine::LargestArea(50, 1600, 1200), 181);
  // Detail 100 and 0: 8 and 3200 pixels per 1,700,000 reference pixels.
  EXPECT_EQ(Sanguine::LargestArea(100, 1600, 1200), std::lround(8.0 * 1600 * 1200 / 1700000));
  // 3200 x 1,920,000 / 1,700,000 = 3614.1, so 3614. Low detail thus removes far larger specks than
  // detail 100, where the limit is 9.
  EXPECT_EQ(Sanguine::LargestArea(0, 1600, 1200), std::lround(3200.0 * 1600 * 1200 / 1700000));
  // 8 x 64 x 48 / 1,700,000 is only about 0.01, so this shows the lower limit of 4.
  EXPECT_EQ(Sanguine::LargestArea(100, 64, 48), 4);
  // The preview crop's K is the whole picture's.
  Sanguine::Sizes crop = Sanguine::SizesFor(300, 250, 4000, 3000, 0, 0);
  // Uses the full size, not the crop's 120 x 100. Otherwise a preview would keep specks that the
  // finished picture loses.
  EXPECT_EQ(Sanguine::LargestArea(50, crop.FullWidth, crop.FullHeight), 181);
}

// ---- Plane routines ----------------------------------------------------------------------

TEST(Sanguine, ReflectAndReflectClamp) {
  struct Case {
    int64_t A, N, Reflect;
  };
  // Mirrors with the edge pixel repeated, so the pattern has period 2N. With N = 4, 9 falls on 1
  // after one period, while -9 and 15 both fall on position 7 of the period, which mirrors to 0.
  for (const Case& c : {Case{-1, 4, 0}, Case{4, 4, 3}, Case{9, 4, 1}, Case{0, 4, 0}, Case{-9, 4, 0}, Case{15, 4, 0}}) {
    EXPECT_EQ(Sanguine::Reflect(c.A, c.N), c.Reflect) << c.A;
  }
  // Mirrors once and then clamps, so it agrees with Reflect only near the plane. -9 mirrors to 8
  // and is cut to 3, where Reflect gives 0; 11 mirrors to -4 and is cut to 0.
  EXPECT_EQ(Sanguine::ReflectClamp(-2, 4), 1);
  EXPECT_EQ(Sanguine::ReflectClamp(5, 4), 2);
  EXPECT_EQ(Sanguine::ReflectClamp(3, 4), 3);
  EXPECT_EQ(Sanguine::ReflectClamp(-9, 4), 3);
  EXPECT_EQ(Sanguine::ReflectClamp(11, 4), 0);
}

TEST(Sanguine, SmoothStepAndCoverage) {
  // The value comes first, then the lower and upper edge. Outside the edges the result is exactly
  // 0 or 1, and halfway t * t * (3 - 2t) gives 0.25 x 2 = 0.5.
  EXPECT_EQ(Sanguine::SmoothStep(0.0f, 0.2f, 0.6f), 0.0f);
  EXPECT_EQ(Sanguine::SmoothStep(0.7f, 0.2f, 0.6f), 1.0f);
  EXPECT_EQ(Sanguine::SmoothStep(0.5f, 0.0f, 1.0f), 0.5f);
  // The first argument is the mask and the second the texture value. A mask as weak as 0.05 draws
  // nothing even where the texture is at its full 1.
  EXPECT_EQ(Sanguine::Coverage(0.05f, 1.0f, 0.12f, 0.85f), 0.0f);
  // A full mask at texture value 1 covers completely; a stronger mask lets
  // lower texture values through.
  EXPECT_EQ(Sanguine::Coverage(1.0f, 1.0f, 0.12f, 0.85f), 1.0f);
  // The texture value stays at 0.3 here and in the next line while the mask rises from 0.5 to 1,
  // so only the stronger mask lets it through.
  EXPECT_EQ(Sanguine::Coverage(0.5f, 0.3f, 0.12f, 0.85f), 0.0f);
  EXPECT_GT(Sanguine::Coverage(1.0f, 0.3f, 0.12f, 0.85f), 0.0f);
}

TEST(Sanguine, AreaFilterFlattensASinglePixelToItsBrightestNeighbour) {
  // 5 x 5 of level 100; the centre 500, its right neighbour 300.
  std::vector<uint16_t> levels(25, 100);
  // Index 12 is row 2, column 2, and 13 lies to its right. With a limit of 2, the lone 500 is too
  // small a region and drops to 300, the level at which it joins its neighbour. The pair then has
  // two pixels and stays above the 100 around it.
  levels[12] = 500;
  levels[13] = 300;
  std::vector<uint16_t> opened = levels;
  Sanguine::AreaFilter(opened, 5, 5, 2, false);
  std::vector<uint16_t> expected(25, 100);
  expected[12] = expected[13] = 300;
  EXPECT_EQ(opened, expected);

  // Inverted, the same for a single dark pixel.
  std::vector<uint16_t> dark(25, 1000);
  // Index 7 is the pixel above the centre. Inverted, the 10 is raised to 400, where the two dark
  // pixels form a region of the required size.
  dark[12] = 10;
  dark[7] = 400;
  Sanguine::AreaFilter(dark, 5, 5, 2, true);
  std::vector<uint16_t> closed(25, 1000);
  closed[12] = closed[7] = 400;
  EXPECT_EQ(dark, closed);

  // A region at least as large as the limit is kept.
  std::vector<uint16_t> kept(25, 100);
  // Two joined pixels of equal level meet the limit of 2 exactly, so the limit is the smallest
  // size that is kept.
  kept[12] = kept[13] = 500;
  std::vector<uint16_t> copy = kept;
  Sanguine::AreaFilter(kept, 5, 5, 2, false);
  EXPECT_EQ(kept, copy);
}

// Levels with plateaus (few values, blobs) and with fine noise, so that ties
// and components crossing tile borders both occur.
std::vector<uint16_t> SpeckledLevels(int32_t w, int32_t h, uint32_t seed, int32_t values) {
  std::vector<uint16_t> levels(static_cast<size_t>(w) * h);
  uint32_t state = seed;
  // A linear congruential generator that relies on unsigned arithmetic wrapping at 32 bits. It is
  // seeded by the caller, so a failing case can be repeated exactly.
  auto next = [&] { return state = state * 1664525u + 1013904223u; };
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // Blocks of 5 x 3 pixels share a level, which makes the plateaus, and the level steps up
      // from block to block in both directions until it starts again at 0.
      const int32_t blob = ((x / 5 + y / 3) % values) * (60000 / values);
      // Takes the top four bits, as the low bits of such a generator repeat after a short period.
      // Of the 16 values, 1 and 2 add 9000 and 18000, so about one pixel in eight is disturbed.
      const int32_t noise = static_cast<int32_t>(next() >> 28);
      levels[static_cast<size_t>(y) * w + x] = static_cast<uint16_t>(blob + (noise < 3 ? noise * 9000 : 0));
    }
  }
  return levels;
}

TEST(Sanguine, AreaFilterInTilesEqualsTheWholePicture) {
  struct Case {
    int32_t W, H, Tile, Values;
  };
  for (const Case c : {Case{97, 61, 16, 4}, Case{97, 61, 7, 50}, Case{200, 150, 32, 3}, Case{31, 200, 9, 6}}) {
    // The limits run from the smallest that can remove anything to 100, which is more than a whole
    // 7 x 7 tile holds, so regions must be joined across several tiles.
    for (int64_t limit : {2, 3, 6, 18, 40, 100, 100000}) {
      for (bool invert : {false, true}) {
        // The seed depends on width and limit but not on invert, so both directions filter the
        // same plane.
        const std::vector<uint16_t> levels = SpeckledLevels(c.W, c.H, static_cast<uint32_t>(c.W * 7 + limit), c.Values);
        std::vector<uint16_t> whole = levels;
        Sanguine::AreaFilter(whole, c.W, c.H, limit, invert);
        for (int cores : {1, 8}) {
          // Has to be in place before WorkTeam is made in the call below, and lasts until the end
          // of this pass of the loop.
          test::ScopedCores scoped(cores);
          std::vector<uint16_t> tiled = levels;
          Sanguine::AreaFilterInTiles(tiled, c.W, c.H, limit, invert, WorkTeam(), c.Tile);
          EXPECT_EQ(tiled, whole) << c.W << "x" << c.H << " tile " << c.Tile << " limit " << limit << " invert "
                                  << invert << " cores " << cores;
        }
        // Guards against a case that proves nothing because both versions leave the plane alone.
        // 100000 is left out: it exceeds the pixel count of the largest plane, 200 x 150 = 30000,
        // so no region can ever reach it.
        if (limit < 100000) {
          EXPECT_NE(whole, levels) << "the case filters nothing";
        }
      }
    }
  }
}

TEST(Sanguine, AreaFilterRoundsRemoveSpecksUpToTheLargestArea) {
  // Specks of 1, 4 and 9 pixels on a flat plane; K = 5 removes the first two.
  const int32_t w = 20, h = 12;
  // The specks lie on both sides of the flat level, 60000 and 50000 above it and 100 below, so the
  // rounds have to filter light and dark alike.
  std::vector<uint16_t> levels(w * h, 2000);
  levels[2 * w + 2] = 60000;
  for (int32_t y = 2; y < 4; ++y) {
    for (int32_t x = 7; x < 9; ++x) levels[y * w + x] = 100;
  }
  for (int32_t y = 2; y < 5; ++y) {
    for (int32_t x = 13; x < 16; ++x) levels[y * w + x] = 50000;
  }
  Sanguine::AreaFilterRounds(levels, w, h, 5, CancelToken::None());
  EXPECT_EQ(levels[2 * w + 2], 2000);
  EXPECT_EQ(levels[2 * w + 7], 2000);
  EXPECT_EQ(levels[3 * w + 14], 50000);

  CancelSource cancel;
  cancel.Cancel();
  // A token that is already cancelled must end the rounds with an exception, even though this
  // plane has just been filtered.
  EXPECT_THROW(Sanguine::AreaFilterRounds(levels, w, h, 5, cancel.Token()), OperationCanceled);
}

TEST(Sanguine, FindRootPointsThePathAtTheRoot) {
  // A root is its own parent, so there are two trees: 3 leads over 2 and 1 to 0, and 4 stands
  // alone. After the call every entry on the path points straight at 0, which shortens later
  // searches, and 4 is untouched.
  std::vector<int32_t> parents{0, 0, 1, 2, 4};
  EXPECT_EQ(Sanguine::FindRoot(parents, 3), 0);
  EXPECT_EQ(parents, (std::vector<int32_t>{0, 0, 0, 0, 4}));
}

TEST(Sanguine, EqualiseSpreadsValuesAndKeepsAConstantPlane) {
  WcKit kit;
  // With a single value there is no range to spread, so the plane must come back as it was.
  std::vector<float> flat(50, 0.25f);
  Sanguine::Equalise(flat, kit);
  EXPECT_EQ(flat, std::vector<float>(50, 0.25f));
  // Squared ramp: crowded low values come out evenly spread.
  std::vector<float> ramp(1000);
  // The value at index 250 is 0.0625, but a quarter of the plane lies below it, so equalising
  // moves it to about 0.25. The order of the values must not change.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i * i) / 1e6f;
  Sanguine::Equalise(ramp, kit);
  EXPECT_TRUE(std::is_sorted(ramp.begin(), ramp.end()));
  EXPECT_NEAR(ramp[250], 0.25, 0.01);
  EXPECT_NEAR(ramp[500], 0.5, 0.01);
  EXPECT_NEAR(ramp.back(), 1.0, 1e-6);
}

TEST(Sanguine, ResizingPlanes) {
  WcKit kit;
  // Each box average takes a 2 x 2 block: (0 + 1 + 4 + 5) / 4 = 2.5 and (2 + 3 + 6 + 7) / 4 = 4.5.
  std::vector<float> plane{0, 1, 2, 3, 4, 5, 6, 7};  // 4 x 2
  // Box averages when both sides shrink.
  EXPECT_EQ(Sanguine::ResizePlane(plane, 4, 2, 2, 1, kit), (std::vector<float>{2.5f, 4.5f}));
  // Bilinear with centres aligned otherwise, and a copy at the same size.
  EXPECT_EQ(Sanguine::ResizePlane(plane, 4, 2, 4, 2, kit), plane);
  // The width grows while the height shrinks, so this is the bilinear way. The one row falls
  // midway between the two, giving 2 to 5 across; column 1 sits at 1.5 / 2 - 0.5 = 0.25, hence
  // 2.25, and column 7 at 3.25 is clamped to 3.
  std::vector<float> wide = Sanguine::ResizePlane(plane, 4, 2, 8, 1, kit);
  EXPECT_EQ(wide.size(), 8u);
  EXPECT_EQ(wide[0], 2.0f);     // clamped at the left edge, between the rows
  EXPECT_EQ(wide[1], 2.25f);
  EXPECT_EQ(wide[7], 5.0f);
}

TEST(Sanguine, ShrinkingThePictureMatchesShrinkingItsPlanes) {
  WcKit kit;
  PixelBuffer photo = test::Photo(50, 37, true);
  Sanguine::Planes planes = WcPlanes::FromPixels(photo, kit).Planes;
  struct Size {
    int32_t W, H;
  };
  for (Size size : {Size{20, 15}, Size{50, 37}, Size{50, 20}, Size{7, 36}}) {
    Sanguine::Planes shrunk = Sanguine::ShrinkPicture(photo, size.W, size.H, kit);
    for (int p = 0; p < 3; ++p) {
      // Exact equality of floats: shrinking straight from the pixels must give the same values as
      // the detour over full-size planes. The sizes cover both sides shrinking, neither, and only
      // the height.
      EXPECT_EQ(shrunk[p], Sanguine::ResizePlane(planes[p], 50, 37, size.W, size.H, kit)) << size.W << " " << p;
    }
  }
}

TEST(Sanguine, BytesAreRoundedHalfUpAndClamped) {
  EXPECT_EQ(Sanguine::ToByte(-0.5f), 0u);
  EXPECT_EQ(Sanguine::ToByte(2.0f), 255u);
  EXPECT_EQ(Sanguine::ToByte(0.5f), 128u);  // 127.5 rounds up
  // NaN compares false with every bound, and converting it to an integer is undefined in C++, so
  // it needs a defined result.
  EXPECT_EQ(Sanguine::ToByte(std::nanf("")), 0u);
}

TEST(Sanguine, SobelRepeatsTheEdgePixels) {
  WcKit kit;
  std::vector<float> ramp{0, 1, 2, 0, 1, 2};  // 3 x 2, rising to the right
  auto [gx, gy] = Sanguine::Sobel(ramp, 3, 2, kit);
  // Inside, the weights 1 + 2 + 1 times the difference 2 give 8. At the left and right edge the
  // repeated pixel halves the difference to 1, which gives 4.
  EXPECT_EQ(gx, (std::vector<float>{4, 8, 4, 4, 8, 4}));
  EXPECT_EQ(gy, std::vector<float>(6, 0.0f));
}

TEST(Sanguine, FlatAreasGetStrokesAtMinusSixtyDegrees) {
  WcKit kit;
  std::vector<float> flat(24 * 16, 0.5f);
  for (float a : Sanguine::StrokeAngles(flat, 24, 16, 2.0, kit)) ASSERT_NEAR(a, -M_PI / 3, 1e-5);
}

TEST(Sanguine, PaperTextureIsALightWovenGrain) {
  const Sanguine::PaperTexture& paper = Sanguine::LoadPaper();
  ASSERT_EQ(paper.Width, 829);
  ASSERT_EQ(paper.Height, 829);
  EXPECT_EQ(&Sanguine::LoadPaper(), &paper);  // loaded once
  // Starting from 0.0 makes the sum run in double; an integer 0 would make accumulate cut off each
  // step.
  double mean = std::accumulate(paper.Grey.begin(), paper.Grey.end(), 0.0) / paper.Grey.size();
  EXPECT_GT(mean, 190);
  EXPECT_LT(mean, 240);
  // The effect uses only the high-pass detail between its percentiles: that
  // must be a real grain, spread evenly, with no large flat patches.
  WcKit kit;
  std::vector<float> layer = Sanguine::PaperLayer(1.0, 829, 829, 0, 0, kit);
  double low = WcKit::Percentile(std::span<const float>(layer), 0.01);
  double median = WcKit::Percentile(std::span<const float>(layer), 0.5);
  double high = WcKit::Percentile(std::span<const float>(layer), 0.99);
  // The layer is stretched so that its 1st and 99th percentile land on 0 and 1. The median is not
  // fixed by that, so its range shows that the grain is not lopsided.
  EXPECT_NEAR(low, 0.0, 1e-3);
  EXPECT_NEAR(high, 1.0, 1e-3);
  EXPECT_GT(median, 0.3);
  EXPECT_LT(median, 0.7);
  std::vector<float> blurred = kit.Blur(paper.Grey, 829, 829, 12.0, 12.0);
  std::vector<float> detail(paper.Grey.size());
  for (size_t i = 0; i < detail.size(); ++i) detail[i] = paper.Grey[i] - blurred[i];
  EXPECT_GT(WcKit::Percentile(std::span<const float>(detail), 0.99) -
                WcKit::Percentile(std::span<const float>(detail), 0.01),
            15.0);
  // Covers 25 x 25 whole blocks of 32, up to pixel 800; the last 29 rows and columns do not fill a
  // block.
  for (int32_t by = 0; by + 32 <= 829; by += 32) {
    for (int32_t bx = 0; bx + 32 <= 829; bx += 32) {
      float lo = 1, hi = 0;
      for (int32_t y = by; y < by + 32; ++y) {
        for (int32_t x = bx; x < bx + 32; ++x) {
          lo = std::min(lo, layer[y * 829 + x]);
          hi = std::max(hi, layer[y * 829 + x]);
        }
      }
      ASSERT_GT(hi - lo, 0.5f) << bx << "," << by;
    }
  }
}

TEST(Sanguine, GrainAndNoiseAreAnchoredToTheWholePicture) {
  WcKit kit;
  const int32_t w = 40, h = 30;
  // Moving the crop by one pixel moves the noise and the grain by one pixel.
  std::vector<float> noise = Sanguine::HatchNoise(w, h, 100, 50, 7, kit);
  std::vector<float> moved = Sanguine::HatchNoise(w, h, 101, 51, 7, kit);
  std::vector<float> paper = Sanguine::PaperLayer(1.7, w, h, 100, 50, kit);
  std::vector<float> movedPaper = Sanguine::PaperLayer(1.7, w, h, 101, 51, kit);
  // Stops one short of the far edges, because the pixel compared with lies one further right and
  // down in the unmoved plane.
  for (int32_t y = 0; y + 1 < h; ++y) {
    for (int32_t x = 0; x + 1 < w; ++x) {
      ASSERT_EQ(moved[y * w + x], noise[(y + 1) * w + x + 1]);
      ASSERT_EQ(movedPaper[y * w + x], paper[(y + 1) * w + x + 1]);
    }
  }
  EXPECT_NE(Sanguine::HatchNoise(w, h, 100, 50, 8, kit), noise);
  // The paper tiles by mirroring beyond the texture: 829 x 1.7 = 1409.
  std::vector<float> tile = Sanguine::PaperLayer(1.7, 4, 1, 1407, 0, kit);
  // Columns 1407 to 1410 straddle the end of the scaled texture at 1409. Mirroring reads them as
  // 1407, 1408, 1408, 1407, so the outer two match and so do the inner two.
  EXPECT_EQ(tile[0], tile[3]);
  EXPECT_EQ(tile[1], tile[2]);
}

TEST(Sanguine, HatchTextureIsTheSameForAnyWorkerCount) {
  std::vector<float> angles(50 * 40);
  // The angle changes by 0.05 from column to column, from -1 to 1.45, so neighbouring pixels
  // follow different strokes.
  for (size_t i = 0; i < angles.size(); ++i) angles[i] = static_cast<float>(i % 50) * 0.05f - 1.0f;
  std::vector<float> one, eight;
  {
    test::ScopedCores cores(1);
    one = Sanguine::HatchTexture(angles, 50, 40, 3, 9, 7, WcKit());
  }
  {
    test::ScopedCores cores(8);
    eight = Sanguine::HatchTexture(angles, 50, 40, 3, 9, 7, WcKit());
  }
  EXPECT_EQ(one, eight);
  EXPECT_EQ(*std::min_element(one.begin(), one.end()), 0.0f);
  EXPECT_EQ(*std::max_element(one.begin(), one.end()), 1.0f);
}

// ---- The effect ------------------------------------------------------------------------------

TEST(Sanguine, ThinPicturesComeBackAsCopies) {
  EffectContext context;
  for (const PixelBuffer& p : {Filled(1, 9, 0xFF102030u), Filled(9, 1, 0x80402010u)}) {
    EXPECT_EQ(Draw(p, kDefaults, context), p);
  }
}

TEST(Sanguine, NarrowAndLongPicturesAreDrawn) {
  // 7 x 1900 is analysed at 6 x 1600, box-averaged straight from the pixels.
  struct Size {
    int32_t W, H;
  };
  // A side of 2 is the smallest that is drawn; with a side of 1 the picture is returned as it is.
  for (Size size : {Size{2, 2}, Size{2, 40}, Size{40, 2}, Size{7, 1900}}) {
    EffectContext context;
    PixelBuffer result = Draw(test::Photo(size.W, size.H, true), kDefaults, context);
    EXPECT_EQ(result.Width, size.W);
    EXPECT_EQ(result.Height, size.H);
  }
}

TEST(Sanguine, OutOfRangeParametersBehaveAsTheirMappedValues) {
  PixelBuffer scene = WarmScene(48, 40);
  // None of these sets a seed. Such runs use the same one each time, so the pictures can be
  // compared exactly.
  EffectContext a, b, c, d;
  PixelBuffer normal = Draw(scene, {50, 50, 50, 100, 50}, a);
  EXPECT_EQ(Draw(scene, {101, 50, 50, -5, 50}, b), normal);
  EXPECT_EQ(Draw(scene, {50, 50, 50, 150, 50}, c), normal);
  EXPECT_NE(Draw(scene, {50, 50, 50, 0, 50}, d), normal);
}

TEST(Sanguine, SanguineZeroDrawsNoRedChalk) {
  PixelBuffer scene = WarmScene(64, 48);
  auto warmest = [](const PixelBuffer& p) {
    // -255 is the lowest red minus blue can be, so the first pixel always replaces it or equals
    // it.
    int32_t most = -255;
    for (uint32_t v : p.Pixels)
      most = std::max(most, static_cast<int32_t>(Channel(v, 16)) - static_cast<int32_t>(Channel(v, 0)));
    return most;
  };
  EffectContext with, without;
  // Paper, charcoal and white chalk are never redder than the paper (184 - 131).
  EXPECT_LE(warmest(Draw(scene, {50, 50, 50, 0, 50}, without)), 53 + 1);
  EXPECT_GT(warmest(Draw(scene, {50, 50, 50, 100, 50}, with)), 60);
}

TEST(Sanguine, WithoutChalkAndCharcoalOnlyTheGrainedPaperShows) {
  PixelBuffer scene = WarmScene(48, 40);
  EffectContext context;
  PixelBuffer result = Draw(scene, {50, 0, 0, 100, 50}, context);
  for (uint32_t p : result.Pixels) {
    // The grain may darken the paper by up to 5 percent but never lighten it. The cast cuts 184 x
    // 0.95 = 174.8 to 174, which leaves room for rounding.
    ASSERT_GE(Channel(p, 16), static_cast<uint32_t>(184 * 0.95));
    ASSERT_LE(Channel(p, 16), 184u);
    ASSERT_GE(Channel(p, 8), static_cast<uint32_t>(162 * 0.95));
    ASSERT_GE(Channel(p, 0), static_cast<uint32_t>(131 * 0.95));
  }
  // The canvas takes the paper colour's place.
  EffectContext canvas;
  canvas.Background = std::make_shared<const PixelBuffer>(Filled(48, 40, 0xFF4080C0u));
  PixelBuffer onCanvas = Draw(scene, {50, 0, 0, 100, 50}, canvas);
  for (uint32_t p : onCanvas.Pixels) {
    ASSERT_GE(Channel(p, 0), static_cast<uint32_t>(0xC0 * 0.95));
    ASSERT_LE(Channel(p, 0), 0xC0u);
    // The canvas has only 0x40 = 64 of red against the paper's 184, so any paper colour still
    // showing would fail here.
    ASSERT_LE(Channel(p, 16), 0x40u);
  }
}

TEST(Sanguine, ChalkAndCharcoalFollowTheLightAndTheDark) {
  PixelBuffer scene = WarmScene(64, 48);
  EffectContext context;
  PixelBuffer result = Draw(scene, kDefaults, context);
  auto light = [](uint32_t p) { return Channel(p, 8); };
  uint32_t darkest = 255, lightest = 0;
  for (uint32_t p : result.Pixels) {
    darkest = std::min(darkest, light(p));
    lightest = std::max(lightest, light(p));
  }
  EXPECT_LT(darkest, 100u);    // charcoal, green 0.12
  EXPECT_GT(lightest, 170u);   // white chalk above the paper's 162
}

TEST(Sanguine, TransparentPixelsStayTransparent) {
  PixelBuffer scene = test::Photo(48, 40, true);
  // Clears the first row, since the picture is 48 pixels wide.
  for (int32_t i = 0; i < 48; ++i) scene.Pixels[i] = 0;
  EffectContext context;
  PixelBuffer result = Draw(scene, kDefaults, context);
  for (int32_t i = 0; i < 48; ++i) ASSERT_EQ(result.Pixels[i], 0u);
  EXPECT_TRUE(test::Premultiplied(result));
  for (size_t i = 0; i < result.Pixels.size(); ++i) ASSERT_EQ(result.Pixels[i] >> 24, scene.Pixels[i] >> 24);
}

TEST(Sanguine, SeedChangesOnlyTheHatching) {
  PixelBuffer scene = WarmScene(48, 40);
  EffectContext a, b, c;
  a.FixedSeed = b.FixedSeed = 3;
  c.FixedSeed = 4;
  PixelBuffer first = Draw(scene, kDefaults, a);
  EXPECT_EQ(Draw(scene, kDefaults, b), first);
  // Must come before the run with seed 4, which would overwrite the shared value.
  EXPECT_EQ(EffectContext::LastSeed.load(), 3);
  EXPECT_NE(Draw(scene, kDefaults, c), first);
  EffectContext proposal;
  Draw(scene, kDefaults, proposal);
  // Without a fixed seed the run uses and records 7.
  EXPECT_EQ(EffectContext::LastSeed.load(), 7);
}

TEST(Sanguine, PreviewCropLinesUpWithTheWholePicture) {
  PixelBuffer whole = WarmScene(160, 120);
  EffectContext full;
  full.FixedSeed = 5;
  PixelBuffer all = Draw(whole, kDefaults, full);

  // The crop run gets the whole picture, its size and where the crop sits.
  const int32_t cx = 56, cy = 40, side = 64;
  PixelBuffer crop = whole.Crop(cx, cy, side, side);
  EffectContext preview;
  preview.FixedSeed = 5;
  preview.FullSource = std::make_shared<const PixelBuffer>(whole.Clone());
  preview.FullWidth = whole.Width;
  preview.FullHeight = whole.Height;
  preview.CropX = cx;
  preview.CropY = cy;
  PixelBuffer placed = Draw(crop, kDefaults, preview);
  EffectContext alone;
  alone.FixedSeed = 5;
  PixelBuffer unplaced = Draw(crop, kDefaults, alone);

  // Away from the crop's border, where the analysis sees less context, the
  // grain and hatching sit where the whole picture has them.
  auto same = [&](const PixelBuffer& p) {
    int32_t count = 0;
    for (int32_t y = 8; y < side - 8; ++y) {
      for (int32_t x = 8; x < side - 8; ++x)
        count += p.Pixels[y * side + x] == all.Pixels[(y + cy) * whole.Width + x + cx];
    }
    return count;
  };
  // 48 x 48 = 2304 pixels are compared. The placed crop must match in more than 2073 of them,
  // while the unplaced one, whose grain starts at its own corner, must match in fewer than 1152.
  const int32_t inner = (side - 16) * (side - 16);
  EXPECT_GT(same(placed), inner * 9 / 10);
  EXPECT_LT(same(unplaced), inner / 2);
}

TEST(Sanguine, ProgressAndLiveView) {
  EffectContext context;
  test::ProgressLog log;
  log.Attach(context);
  Draw(WarmScene(40, 30), kDefaults, context);
  EXPECT_EQ(log.Values, (std::vector<int32_t>{8, 35, 45, 75, 85}));
  ASSERT_TRUE(context.LiveView);
  EXPECT_EQ(context.LiveView().Width, 40);
}

TEST(Sanguine, CancelledRunFails) { test::ExpectCancelledRunFails(105, WarmScene(32, 32), kDefaults); }

TEST(Sanguine, RunnerGivesTheSameBytesWithOneAndEightWorkers) {
  PixelBuffer scene = WarmScene(96, 72);
  PixelBuffer one = test::ExpectSameWithOneAndEightWorkers(105, scene, kDefaults, 11);
  EffectContext direct;
  direct.FixedSeed = 11;
  // Ties the runner's result to a direct call with the same seed, so the runner may add nothing of
  // its own.
  EXPECT_EQ(Draw(scene, kDefaults, direct), one);
}

}  // namespace
}  // namespace gr

namespace gr {
namespace {

// Pinned on a generated picture, so that a changed constant or order of a
// step shows; update only with a reason (the paper texture is part of it).
TEST(Sanguine, PinnedResult) {
  // Leaves the seed unset and so depends on the fixed 7. A change to WarmScene or kDefaults above
  // moves the digest as much as a change to the effect does.
  EffectContext context;
  PixelBuffer result = Draw(WarmScene(96, 72), kDefaults, context);
  EXPECT_EQ(test::PictureDigest(result), 17414196097278236072ull);
}

}  // namespace
}  // namespace gr

/*
 * Checks the ink part of the comic painter on small generated planes, from the network's finished
 * ink to the thinned strokes. Step takes the ink from the InkSource future, places or cuts it to
 * the painting's size, applies the gain of the contours level and hands back both the cleaned ink
 * and the raw one. The building blocks are also called directly: EdgeSupport, CleanInk,
 * Components, MinMax3, Skeleton and JunctionZones. TextureZones and ThinTexture then work on
 * finished ink, and ThinTexture's random draw depends on the seed and on each piece's root index,
 * so the numbering Components gives decides which strokes survive. The last tests compare worker
 * counts and pin output bytes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <set>

#include "ComicFixtures.h"
#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/stylize/ComicPainting.h"
#include "core/image/WcPlanes.h"
#include "core/image/WcRandom.h"
#include "support/FilterPictures.h"

namespace gr {
namespace {

using ComicBook::Painting;

// The settings run linearly between two ends, x = 0 and x = 1. Contours 75 gives x = (75 - 50) /
// 50 = 0.5, so L0 is midway between 0.1 and 0.03, that is 0.065, and Upper midway between 0.26 and
// 0.10, that is 0.18.
TEST(ComicInk, GainAndCleanUpThresholdsFollowTheContoursLevel) {
  struct Case {
    int32_t contours;
    double gain, x, l0, upper, shortPeak, anyPeak, extentPerUnit;
  };
  // The gain is 3.4 x contours / 100 but no less than 1.7 for a non-zero level: 75 gives 2.55,
  // while 50, 20 and 1 all give 1.7. Contours 0 is a case of its own with gain 0.
  const Case cases[] = {
      {100, 3.4, 1, 0.03, 0.10, 0.5, 0.16, 7},
      {75, 75 * 3.4 / 100, 0.5, 0.065, 0.18, 0.7, 0.23, 14.5},
      {50, 1.7, 0, 0.1, 0.26, 0.9, 0.3, 22},
      {20, 1.7, 0, 0.1, 0.26, 0.9, 0.3, 22},
      {1, 1.7, 0, 0.1, 0.26, 0.9, 0.3, 22},
      {0, 0, 0, 0.1, 0.26, 0.9, 0.3, 22},
  };
  for (const double u : {1.0, 1.536}) {
    for (const Case& c : cases) {
      EXPECT_DOUBLE_EQ(ComicBook::InkGain(c.contours), c.gain) << c.contours;
      // The clamp makes all levels up to 50 share the settings of x = 0: level 20 gives -0.6
      // before it and 0 after it.
      const double x = std::clamp((c.contours - 50) / 50.0, 0.0, 1.0);
      EXPECT_DOUBLE_EQ(x, c.x);
      const ComicBook::CleanSettings s = ComicBook::CleanSettingsFor(x, u);
      EXPECT_NEAR(s.L0, c.l0, 1e-12) << c.contours;
      EXPECT_NEAR(s.Upper, c.upper, 1e-12) << c.contours;
      EXPECT_NEAR(s.ShortPeak, c.shortPeak, 1e-12) << c.contours;
      EXPECT_NEAR(s.AnyPeak, c.anyPeak, 1e-12) << c.contours;
      // nearbyint rounds halves to even in the default rounding mode, and two cases land on a half
      // at u = 1: extent 14.5 becomes 14, and 3.5 for K becomes 4. Rounding halves up would give
      // 15 for the first.
      EXPECT_EQ(s.Extent, static_cast<int32_t>(std::nearbyint(c.extentPerUnit * u))) << c.contours;
      EXPECT_EQ(s.K, std::max(3, static_cast<int32_t>(std::nearbyint(3.5 * u))));
    }
  }
  EXPECT_EQ(ComicBook::CleanSettingsFor(1, 1.536).Extent, 11);  // round(10.752)
  EXPECT_EQ(ComicBook::CleanSettingsFor(0, 1.536).Extent, 34);  // round(33.792)
  EXPECT_EQ(ComicBook::CleanSettingsFor(0, 1.536).K, 5);        // round(5.376)
}

// The same uniform ink goes through three settings, so a difference in the result comes from the
// contours level or from the colour edge. Level 99 is the nearest whole level to the one that
// switches the step off.
TEST(ComicInk, EdgeSupportIsOffAtContours100AndNeedsEdgesBelow) {
  EffectContext context;
  const Painting painting = test::ComicPaintingOf(context, 40, 30, 1);
  const WcKit::Planes flat = test::FlatPlanes(40, 30, 50, 0, 0);
  const std::vector<float> ink(40 * 30, 0.8f);
  std::vector<float> full = ink;
  painting.EdgeSupport(full, flat, 100);
  EXPECT_EQ(full, ink);
  // Without any colour edge the ink fades out entirely.
  std::vector<float> faded = ink;
  painting.EdgeSupport(faded, flat, 99);
  for (float v : faded) ASSERT_EQ(v, 0.0f);
  // A strong edge keeps the ink next to it, not far away.
  WcKit::Planes edge = flat;
  // Lightness jumps from 50 to 90 between columns 19 and 20. The checks below read column 20,
  // right at the jump, and column 5, fifteen pixels away from it.
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 20; x < 40; ++x) edge[0][y * 40 + x] = 90;
  std::vector<float> kept = ink;
  painting.EdgeSupport(kept, edge, 50);
  EXPECT_NEAR(kept[15 * 40 + 20], 0.8f, 1e-6);
  EXPECT_EQ(kept[15 * 40 + 5], 0.0f);
}

TEST(ComicInk, ContoursZeroOrNoTaskGivesZerosWithoutWaiting) {
  EffectContext context;
  Painting painting = test::ComicPaintingOf(context, 32, 24, 1);
  painting.Lab = std::make_shared<const WcKit::Planes>(test::FlatPlanes(32, 24, 50, 0, 0));
  // The promise stays alive and unfulfilled to the end of the test, so the future is never ready
  // and waiting on it without a limit would hang. Destroying the promise early would make the
  // future ready with a broken-promise error, and the test would no longer show that Step does not
  // wait.
  std::promise<ComicBook::InkPlane> never;
  painting.InkSource = never.get_future().share();
  // Filled beforehand, so that the check below proves Step clears an old raw ink and does not
  // merely leave an empty one alone.
  std::optional<std::vector<float>> raw = std::vector<float>{1};
  const auto start = std::chrono::steady_clock::now();
  const std::vector<float> ink = painting.Step(0, raw);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.1);
  EXPECT_EQ(ink, std::vector<float>(32 * 24, 0.0f));
  EXPECT_FALSE(raw.has_value());
  // A default shared_future has no state at all. With contours 50 the level alone no longer
  // explains the zeros, so this covers the missing task separately.
  painting.InkSource = {};
  EXPECT_EQ(painting.Step(50, raw), std::vector<float>(32 * 24, 0.0f));
  EXPECT_FALSE(raw.has_value());
}

// A network ink that is one vertical line of 0.25 at column lineX (gain 3.4
// at contours 100 makes it 0.85).
std::vector<float> LineInk(int32_t w, int32_t h, int32_t lineX) {
  std::vector<float> ink(static_cast<size_t>(w) * h, 0.0f);
  for (int32_t y = 0; y < h; ++y) ink[static_cast<size_t>(y) * w + lineX] = 0.25f;
  return ink;
}

// Turns a plane into the set of (column, row) pairs with ink above 0, so that a test compares
// positions regardless of strength. w must be the plane's true width, because column and row come
// from i % w and i / w.
std::set<std::pair<int32_t, int32_t>> Inked(const std::vector<float>& ink, int32_t w) {
  std::set<std::pair<int32_t, int32_t>> at;
  for (size_t i = 0; i < ink.size(); ++i)
    if (ink[i] > 0) at.insert({static_cast<int32_t>(i % w), static_cast<int32_t>(i / w)});
  return at;
}

TEST(ComicInk, TheNetworksInkIsPlacedAtItsCropOrCutAtThePaintingsOffset) {
  EffectContext context;
  const int32_t pw = 48, ph = 40;
  struct Case {
    bool placement;
    int32_t x, y;  // placement, or the painting's crop offset, in full-picture pixels
    double f;
    int32_t column;  // where the line lands; -1: nowhere
    int32_t firstRow, lastRow;
  };
  // The offset is multiplied by f, the ink itself is not: (5, 3) at f = 2 gives (10, 6), and the
  // line still has 24 rows. Its column is 5 plus the scaled offset, so an offset of -3 puts it at
  // column 2.
  const Case cases[] = {
      {true, 10, 6, 1, 15, 6, 29},     // 20 x 24 ink at (10, 6): column 5 + 10, rows 6 ... 29
      {true, 5, 3, 2, 15, 6, 29},      // offsets scale with f
      {true, -3, 0, 1, 2, 0, 23},      // a crop starting left of the picture
      {true, 48, 0, 1, -1, 0, 0},      // beyond the right edge: nothing
      {true, 0, 1000, 1, -1, 0, 0},    // beyond the bottom
      {true, -200, -200, 1, -1, 0, 0}, // wholly before the picture
  };
  for (const Case& c : cases) {
    Painting painting = test::ComicPaintingOf(context, pw, ph, 1);
    painting.F = c.f;
    painting.Lab = std::make_shared<const WcKit::Planes>(test::FlatPlanes(pw, ph, 50, 0, 0));
    painting.InkSource = test::ReadyInk(LineInk(20, 24, 5), 20, 24);
    painting.Placement = {c.placement, c.x, c.y};
    std::optional<std::vector<float>> raw;
    // Contours 100 lets the line through on a flat picture, since edge support would fade it at a
    // lower level. The line is also longer than the extent of 7 used there at u = 1, so clean-up
    // keeps it and both inks can be held to the same set.
    const std::vector<float> ink = painting.Step(100, raw);
    ASSERT_TRUE(raw.has_value());
    std::set<std::pair<int32_t, int32_t>> expected;
    // A column of -1 leaves the expected set empty, so ink that falls wholly outside must yield a
    // raw plane of zeros and no failure.
    if (c.column >= 0)
      for (int32_t y = c.firstRow; y <= c.lastRow; ++y) expected.insert({c.column, y});
    EXPECT_EQ(Inked(*raw, pw), expected) << c.x << " " << c.y;
    EXPECT_EQ(Inked(ink, pw), expected) << c.x << " " << c.y;
    if (c.column >= 0) {
      EXPECT_NEAR((*raw)[c.firstRow * pw + c.column], 0.85f, 1e-6);
    }
  }
}

TEST(ComicInk, AWholePictureInkIsCutAtTheCropOffsetAndItsEdgesRepeat) {
  EffectContext context;
  const int32_t pw = 30, ph = 20;
  Painting painting = test::ComicPaintingOf(context, pw, ph, 1);
  painting.Lab = std::make_shared<const WcKit::Planes>(test::FlatPlanes(pw, ph, 50, 0, 0));
  // A 40 x 20 ink with a line at column 30, seen from a crop at x = 20: the
  // line lands at column 10; the last ink row repeats below the ink.
  std::vector<float> net = LineInk(40, 20, 30);
  painting.InkSource = test::ReadyInk(net, 40, 20);
  // Painting row y reads ink row y + 5, so the 20 ink rows cover painting rows 0 to 14, and rows
  // 15 to 19 repeat ink row 19. Without the repeat the line would stop at row 14, but the expected
  // set runs through all 20 rows.
  painting.Cx = 20;
  painting.Cy = 5;
  std::optional<std::vector<float>> raw;
  painting.Step(100, raw);
  std::set<std::pair<int32_t, int32_t>> expected;
  for (int32_t y = 0; y < ph; ++y) expected.insert({10, y});
  EXPECT_EQ(Inked(*raw, pw), expected);
}

TEST(ComicInk, AFaultedOrMisshapenInkTaskFailsTheInkStage) {
  EffectContext context;
  Painting painting = test::ComicPaintingOf(context, 16, 16, 1);
  painting.Lab = std::make_shared<const WcKit::Planes>(test::FlatPlanes(16, 16, 50, 0, 0));
  std::promise<ComicBook::InkPlane> broken;
  // An exception stored in the promise is thrown again when the future's value is fetched, so the
  // task's own error type reaches the caller of Step. The contours level must be above 0 here,
  // because at 0 the task is not consulted.
  broken.set_exception(std::make_exception_ptr(DataError("ComicNet.bin")));
  painting.InkSource = broken.get_future().share();
  std::optional<std::vector<float>> raw;
  EXPECT_THROW(painting.Step(50, raw), DataError);
  // Ten values are declared as 4 x 4, which needs 16. The mismatch has to be reported as an
  // argument error before the plane is indexed by its declared size.
  painting.InkSource = test::ReadyInk(std::vector<float>(10, 0.5f), 4, 4);
  EXPECT_THROW(painting.Step(50, raw), ArgumentError);
}

TEST(ComicInk, CleanUpKeepsAThinLineAndEmptiesTheInsideOfABroadArea) {
  EffectContext context;
  const int32_t w = 72, h = 64;
  const Painting painting = test::ComicPaintingOf(context, w, h, 1);  // k = 4: 2k + 1 = 9
  // The line is one pixel wide and sits 16 columns left of the area. A window of 9 around column 8
  // spans columns 4 to 12, so the area does not influence the line.
  std::vector<float> ink(static_cast<size_t>(w) * h, 0.0f);
  for (int32_t y = 4; y < 60; ++y) ink[y * w + 8] = 0.9f;
  for (int32_t y = 16; y < 48; ++y)
    for (int32_t x = 24; x < 56; ++x) ink[y * w + x] = 0.9f;
  painting.CleanInk(ink, 1);
  for (int32_t y = 4; y < 60; ++y) ASSERT_FLOAT_EQ(ink[y * w + 8], 0.9f) << y;
  // The inner 26 x 26 pixels of the 32 x 32 area must be exactly 0. The rim of three pixels is
  // left open, as clean-up may keep an outline there.
  for (int32_t y = 16 + 3; y < 48 - 3; ++y)
    for (int32_t x = 24 + 3; x < 56 - 3; ++x) ASSERT_EQ(ink[y * w + x], 0.0f) << x << " " << y;
}

TEST(ComicInk, CleanUpDropsShortOrFaintPieces) {
  EffectContext context;
  struct Case {
    double x;
    int32_t length;  // of a horizontal line; u = 1
    float value;
    bool kept;
  };
  // A piece stays if it is at least half the extent long, its peak reaches the any-peak limit and,
  // when shorter than the full extent, its peak also reaches the short-peak limit. At x = 0 a
  // length of 21 with 0.85 fails the last rule (0.85 < 0.9), while a length of 22 no longer has to
  // meet it.
  const Case cases[] = {
      // x = 0: extent 22, half 11, short peak 0.9, any peak 0.3
      {0, 10, 0.95f, false},  // shorter than t / 2
      {0, 11, 0.95f, true},   // not shorter than t / 2 and bright
      {0, 21, 0.85f, false},  // shorter than t and not bright enough
      {0, 22, 0.85f, true},
      {0, 40, 0.31f, true},
      {0, 40, 0.29f, false},  // fainter than any piece may be
      // x = 1: extent 7, half 3, short peak 0.5, any peak 0.16
      {1, 2, 0.9f, false},
      {1, 3, 0.6f, true},
      {1, 6, 0.45f, false},
      {1, 7, 0.2f, true},
      {1, 40, 0.155f, false},
  };
  for (const Case& c : cases) {
    const int32_t w = 64, h = 16;
    const Painting painting = test::ComicPaintingOf(context, w, h, 1);
    std::vector<float> ink(static_cast<size_t>(w) * h, 0.0f);
    for (int32_t x = 4; x < 4 + c.length; ++x) ink[8 * w + x] = c.value;
    painting.CleanInk(ink, c.x);
    // Beside a thin line the background is 0 and the value passes unchanged.
    for (int32_t x = 4; x < 4 + c.length; ++x)
      ASSERT_EQ(ink[8 * w + x], c.kept ? c.value : 0.0f) << c.x << " " << c.length << " " << c.value;
  }
}

TEST(ComicInk, PiecesAreEightConnected) {
  EffectContext context;
  const Painting painting = test::ComicPaintingOf(context, 6, 4, 1);
  const WcKit::Mask mask = {1, 0, 0, 0, 1, 1,  //
                            0, 1, 0, 0, 0, 0,  //
                            0, 0, 1, 0, 1, 0,  //
                            0, 0, 0, 1, 0, 0};
  // The root expected below, index 16 at (4, 2), fits a scan row by row in which a pixel joins its
  // later neighbours. Pixel 0 takes 7, 14 and 21 down the diagonal; then 16 finds 21 below-left
  // and hangs that piece's root, 0, under itself. Another scan order could keep the pieces but
  // change their roots, and with them the draws of ThinTexture.
  std::vector<int32_t> parents = painting.Components(mask);
  auto root = [&](int32_t x, int32_t y) { return WcPlanes::Find(parents, y * 6 + x); };
  EXPECT_EQ(root(0, 0), root(3, 3));  // a diagonal
  EXPECT_EQ(root(4, 2), root(3, 3));  // below-left
  EXPECT_EQ(root(4, 0), root(5, 0));
  EXPECT_NE(root(4, 0), root(0, 0));
  // A pixel's union hangs its neighbour's root under its own root.
  EXPECT_EQ(root(0, 0), 2 * 6 + 4);
  EXPECT_EQ(root(1, 0), 1);  // unset pixels stay alone
}

// The second argument chooses the square of nine pixels (true) or the cross of five (false), the
// third the maximum (true) or the minimum (false). With the cross, the 5 in the centre reaches its
// four side neighbours while the corners keep 1, 2, 3 and 4.
TEST(ComicInk, MinMax3UsesTheCrossOrTheSquare) {
  EffectContext context;
  const Painting painting = test::ComicPaintingOf(context, 3, 3, 1);
  const std::vector<float> plane = {1, 0, 2,  //
                                    0, 5, 0,  //
                                    3, 0, 4};
  EXPECT_EQ(painting.MinMax3(plane, false, true), (std::vector<float>{1, 5, 2, 5, 5, 5, 3, 5, 4}));
  EXPECT_EQ(painting.MinMax3(plane, true, true), (std::vector<float>{5, 5, 5, 5, 5, 5, 5, 5, 5}));
  EXPECT_EQ(painting.MinMax3(plane, false, false), (std::vector<float>{0, 0, 0, 0, 0, 0, 0, 0, 0}));
  const std::vector<float> high = {9, 9, 9, 9, 1, 9, 9, 9, 9};
  // The corners stay 9 because their crosses do not contain the centre. It also shows that
  // positions outside the plane do not count as 0, which would pull the border down to 0.
  EXPECT_EQ(painting.MinMax3(high, false, false), (std::vector<float>{9, 1, 9, 1, 1, 1, 9, 1, 9}));
  EXPECT_EQ(painting.MinMax3(high, true, false), (std::vector<float>{1, 1, 1, 1, 1, 1, 1, 1, 1}));
}

TEST(ComicInk, ThinningLeavesAOnePixelSkeletonOfABar) {
  EffectContext context;
  const int32_t w = 40, h = 16;
  const Painting painting = test::ComicPaintingOf(context, w, h, 1);
  WcKit::Mask bar(static_cast<size_t>(w) * h, 0);
  // The bar covers rows 5 to 9 and columns 4 to 33, so its middle is row 7. The column checks skip
  // three columns at each end, where thinning may shape the tips differently.
  for (int32_t y = 5; y < 10; ++y)
    for (int32_t x = 4; x < 34; ++x) bar[y * w + x] = 1;
  const WcKit::Mask skeleton = painting.Skeleton(bar);
  int32_t set = 0;
  for (size_t i = 0; i < skeleton.size(); ++i) {
    if (skeleton[i] == 0) continue;
    ++set;
    ASSERT_NE(bar[i], 0) << i;  // inside the bar
  }
  // One pixel per column along the middle of the bar, and one piece.
  for (int32_t x = 7; x < 31; ++x) {
    int32_t column = 0;
    for (int32_t y = 0; y < h; ++y) column += skeleton[y * w + x];
    ASSERT_EQ(column, 1) << x;
    EXPECT_NE(skeleton[7 * w + x], 0) << x;
  }
  // One pixel per column alone would not prove a connected line, so the pieces are counted too:
  // all set pixels must share a single root.
  std::vector<int32_t> parents = painting.Components(skeleton);
  std::set<int32_t> roots;
  for (size_t i = 0; i < skeleton.size(); ++i)
    if (skeleton[i] != 0) roots.insert(WcPlanes::Find(parents, static_cast<int32_t>(i)));
  EXPECT_EQ(roots.size(), 1u);
  EXPECT_LT(set, 40);
  // A skeleton is its own skeleton.
  EXPECT_EQ(painting.Skeleton(skeleton), skeleton);
}

TEST(ComicInk, JunctionZonesAreDiamondsAroundCrossings) {
  EffectContext context;
  const int32_t w = 21, h = 21;
  const Painting painting = test::ComicPaintingOf(context, w, h, 1);
  WcKit::Mask cross(static_cast<size_t>(w) * h, 0);
  for (int32_t k = 2; k < 19; ++k) cross[10 * w + k] = cross[k * w + 10] = 1;
  // Both strokes cross at (10, 10), and the zone is measured as |dx| + |dy|. With radius 3 the
  // pixel (12, 11) is inside at distance 3 and (12, 12) outside at distance 4.
  const WcKit::Mask zones = painting.JunctionZones(cross, 3);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) ASSERT_EQ(zones[y * w + x], std::abs(x - 10) + std::abs(y - 10) <= 3 ? 1 : 0);
  // A plain line has no junction.
  WcKit::Mask line(static_cast<size_t>(w) * h, 0);
  // The two ends of the line are covered as well: a pixel with a single neighbour must not count
  // as a crossing.
  for (int32_t k = 2; k < 19; ++k) line[10 * w + k] = 1;
  for (uint8_t v : painting.JunctionZones(line, 3)) ASSERT_EQ(v, 0);
}

// Horizontal dashes of 5 pixels, 3 rows apart: every dash is a piece of its
// own whose root is its first pixel.
std::vector<float> Dashes(int32_t w, int32_t h) {
  std::vector<float> ink(static_cast<size_t>(w) * h, 0.0f);
  // Two empty rows and three empty columns separate the dashes, so even diagonal contact cannot
  // join them. Column 0 stays empty, which the search for first pixels in the test below relies
  // on.
  for (int32_t y = 1; y < h; y += 3)
    for (int32_t x0 = 1; x0 + 5 < w; x0 += 8)
      for (int32_t x = x0; x < x0 + 5; ++x) ink[y * w + x] = 0.8f;
  return ink;
}

// Repeats the draw the tests expect of ThinTexture; true means the piece is kept. The top 24 bits
// of the mixed key, times 2^-24, give a number from 0 up to but not including 1, and about 65 %
// fall below 0.65. The product is formed in 64 bits, since a seed of 2148 or more would overflow
// 32. A change to the key or the share has to be made on both sides.
bool Drawn(int32_t seed, int32_t root) {
  const uint64_t key = static_cast<uint64_t>(static_cast<int64_t>(seed) * 1000003 + root);
  return static_cast<double>(WcRandom::Mix(key) >> 40) * 0x1p-24 < 0.65;
}

TEST(ComicInk, TexturedPiecesAreDroppedByTheSeedsDraw) {
  EffectContext context;
  const int32_t w = 64, h = 48;
  const Painting painting = test::ComicPaintingOf(context, w, h, 1);
  const std::vector<float> zones(static_cast<size_t>(w) * h, 1.0f);
  const std::vector<float> dashes = Dashes(w, h);
  std::vector<std::vector<float>> results;
  // Seed 1 runs twice to show that a draw repeats, and seed 7 shows that another seed drops other
  // pieces.
  for (const int32_t seed : {1, 1, 7}) {
    std::vector<float> ink = dashes;
    painting.ThinTexture(ink, zones, seed);
    int32_t pieces = 0, dropped = 0;
    for (size_t i = 0; i < ink.size(); ++i) {
      if (dashes[i] == 0 || (i > 0 && dashes[i - 1] != 0)) continue;  // first pixels of dashes
      ++pieces;
      const bool kept = Drawn(seed, static_cast<int32_t>(i));
      dropped += kept ? 0 : 1;
      for (size_t k = i; k < i + 5; ++k) ASSERT_EQ(ink[k], kept ? 0.8f : 0.0f) << seed << " " << i;
    }
    // A 64 x 48 plane holds 16 rows of 8 dashes, 128 pieces, so the dropped ones must number from
    // 22 to 75. The expected share of 35 % is about 45. The bounds catch a draw that keeps or
    // drops nearly everything.
    EXPECT_GT(dropped, pieces / 6) << seed;
    EXPECT_LT(dropped, pieces * 3 / 5) << seed;
    results.push_back(ink);
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_NE(results[0], results[2]);
  // Outside the texture zones nothing is dropped.
  std::vector<float> calm = dashes;
  // A zone value of 0.4 counts as outside, so the zones act through a threshold and do not weaken
  // the ink in proportion.
  painting.ThinTexture(calm, std::vector<float>(zones.size(), 0.4f), 7);
  EXPECT_EQ(calm, dashes);
}

TEST(ComicInk, AJunctionStaysOnlyWhereAKeptPieceReachesIt) {
  EffectContext context;
  const int32_t w = 41, h = 41;
  const Painting painting = test::ComicPaintingOf(context, w, h, 1);  // r = 2
  std::vector<float> ink(static_cast<size_t>(w) * h, 0.0f);
  for (int32_t k = 4; k < 37; ++k) ink[20 * w + k] = ink[k * w + 20] = 0.9f;
  const std::vector<float> zones(ink.size(), 1.0f);
  for (int32_t seed = 1; seed <= 12; ++seed) {
    std::vector<float> thinned = ink;
    painting.ThinTexture(thinned, zones, seed);
    // The arms outside the zone |dx| + |dy| <= 2: their roots are their first pixels.
    const bool up = Drawn(seed, 4 * w + 20), left = Drawn(seed, 20 * w + 4);
    // The right and lower arms begin just past the zone, at 20 + 2 + 1 = 23, whereas the upper and
    // left arms begin at the stroke's own start, 4. A different zone radius would move these two
    // roots and change their draws.
    const bool right = Drawn(seed, 20 * w + 23), down = Drawn(seed, 23 * w + 20);
    EXPECT_EQ(thinned[10 * w + 20] != 0, up) << seed;
    EXPECT_EQ(thinned[20 * w + 10] != 0, left) << seed;
    EXPECT_EQ(thinned[20 * w + 30] != 0, right) << seed;
    EXPECT_EQ(thinned[30 * w + 20] != 0, down) << seed;
    // The centre belongs to no arm and has no draw of its own: it vanishes when all four arms are
    // dropped, and a single kept arm is enough to hold it.
    EXPECT_EQ(thinned[20 * w + 20] != 0, up || left || right || down) << seed;
  }
}

TEST(ComicInk, TextureZonesLieWhereDenseInkCoversCalmColour) {
  EffectContext context;
  const int32_t w = 96, h = 64;
  const Painting painting = test::ComicPaintingOf(context, w, h, 1);
  std::vector<float> speckle(static_cast<size_t>(w) * h, 0.0f);
  // 7919 leaves remainder 2 when divided by 3, so the value is 0 exactly where i is a multiple of
  // 3. As the width 96 is also a multiple of 3, every third column is blank and two thirds of the
  // plane are inked.
  for (size_t i = 0; i < speckle.size(); ++i) speckle[i] = (i * 7919) % 3 == 0 ? 0.0f : 0.8f;
  const std::vector<float> calm = painting.TextureZones(speckle, test::FlatPlanes(w, h, 60, 5, 5));
  EXPECT_GT(calm[32 * w + 48], 0.99f);
  const std::vector<float> none = painting.TextureZones(std::vector<float>(speckle.size(), 0.0f),
                                                        test::FlatPlanes(w, h, 60, 5, 5));
  for (float v : none) ASSERT_EQ(v, 0.0f);
  // Strong colour structure nearby removes the zone.
  WcKit::Planes stripes = test::FlatPlanes(w, h, 60, 5, 5);
  // Bands of 8 columns alternate between lightness 20 and 90. Column 48 starts a dark band, so the
  // pixel checked below lies directly at a jump of 70.
  for (size_t i = 0; i < speckle.size(); ++i) stripes[0][i] = (i % w) / 8 % 2 == 0 ? 20.0f : 90.0f;
  EXPECT_LT(painting.TextureZones(speckle, stripes)[32 * w + 48], 0.01f);
}

TEST(ComicInk, EveryInkStageIsTheSameWithOneAndEightWorkers) {
  const int32_t w = 120, h = 90;
  const WcKit::Planes lab = test::WavyLab(w, h);
  const std::vector<float> net = test::SyntheticInk(w, h);
  const auto [one, eight] = test::WithOneAndEightWorkers([&] {
    EffectContext context;
    // The painting has to be built inside the lambda, because its team takes the worker count in
    // force at that moment. Built outside, both runs would use the same team.
    Painting painting = test::ComicPaintingOf(context, w, h, 1.3);
    painting.Lab = std::make_shared<const WcKit::Planes>(lab);
    painting.InkSource = test::ReadyInk(net, w, h);
    std::optional<std::vector<float>> raw;
    std::vector<float> ink = painting.Step(60, raw);
    const std::vector<float> zones = painting.TextureZones(ink, lab);
    std::vector<float> thinned = ink;
    painting.ThinTexture(thinned, zones, 3);
    std::vector<float> loose = ink;
    // Zones of 1 everywhere make every piece subject to the draw, so the dropping itself is
    // exercised even if the computed zones cover little of this picture.
    painting.ThinTexture(loose, std::vector<float>(ink.size(), 1.0f), 3);
    // raw is passed by reference and read after this call, so the raw ink in the tuple belongs to
    // contours 100, while ink belongs to contours 60.
    std::vector<float> full = painting.Step(100, raw);
    return std::make_tuple(ink, *raw, zones, thinned, loose, full);
  });
  EXPECT_EQ(one, eight);
  const auto& [ink, raw, zones, thinned, loose, full] = one;
  // Equal results would prove little if the stages did nothing, so these three checks require that
  // ink is present, that thinning removed some and that the contours level matters.
  EXPECT_NE(ink, std::vector<float>(ink.size(), 0.0f));
  EXPECT_NE(loose, ink);
  EXPECT_NE(full, ink);
}

// The bytes of every ink stage on a small scene, pinned so that a change of
// a constant or of an order shows.
TEST(ComicInk, PinnedBytesOfTheInkStages) {
  const int32_t w = 120, h = 90;
  EffectContext context;
  Painting painting = test::ComicPaintingOf(context, w, h, 1.3);
  painting.Lab = std::make_shared<const WcKit::Planes>(test::WavyLab(w, h));
  // Step can be called twice on this source because a shared future may be read repeatedly.
  painting.InkSource = test::ReadyInk(test::SyntheticInk(w, h), w, h);
  std::optional<std::vector<float>> raw;
  std::vector<float> ink = painting.Step(60, raw);
  const std::vector<float> zones = painting.TextureZones(ink, *painting.Lab);
  std::vector<float> thinned = ink;
  painting.ThinTexture(thinned, std::vector<float>(ink.size(), 1.0f), 3);
  EXPECT_NE(thinned, ink);
  EXPECT_EQ(test::Digest(ink), 0x7673b6eb79c76f68ull);
  EXPECT_EQ(test::Digest(*raw), 0xbb068767126460a0ull);
  EXPECT_EQ(test::Digest(zones), 0x64e5343f92bc28f6ull);
  EXPECT_EQ(test::Digest(thinned), 0xbe705b982c861b6cull);
  // This call stays last because it overwrites raw, whose digest above is pinned for contours 60.
  // The digests cover the bytes of the floats, so a difference in the last bit of one value is
  // enough to fail.
  EXPECT_EQ(test::Digest(painting.Step(100, raw)), 0x56d291b0e0bb8c1eull);
}

}  // namespace
}  // namespace gr

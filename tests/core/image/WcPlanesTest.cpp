/*
 * Checks the colour conversions, the passage between pixels and float planes, and the graph
 * segmentation of WcPlanes. Pictures hold premultiplied 32-bit pixels; FromPixels turns them into
 * three straight colour planes plus an optional alpha plane, and ToPixels goes back. The
 * segmentation tests build edge lists, have CountingOrder sort them where needed, and pass them to
 * Segment, which takes the edges in that order. Small cases are worked out by hand, while larger
 * ones are compared between one and eight workers, with a standard stable sort or with a recorded
 * digest.
 */
#include "core/image/WcPlanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/Errors.h"
#include "core/image/DelphiRandom.h"
#include "WcTestPlanes.h"
#include "support/FilterPictures.h"

namespace gr {
namespace {

using testing_planes::RandomPlane;
using testing_planes::SameBits;
using testing_planes::WithWorkers;

// ---- Colour -------------------------------------------------------------------

TEST(WcPlanesColour, WhiteAndBlackInLab) {
  auto [l, a, b] = WcKit::ToLab(1, 1, 1);
  EXPECT_NEAR(l, 100, 1e-9);
  EXPECT_NEAR(a, 0.00526, 5e-6);
  EXPECT_NEAR(b, -0.01041, 5e-6);
  auto [r, g, bl] = WcPlanes::LabToRgb(l, a, b);
  // Red comes back slightly above 1, so LabToRgb does not clamp; keeping a colour in range is left
  // to FitGamut and ToPixels.
  EXPECT_NEAR(r, 1.0000055, 5e-7);
  EXPECT_NEAR(g, 0.9999903, 5e-7);
  EXPECT_NEAR(bl, 1.0000797, 5e-7);
  auto black = WcKit::ToLab(0, 0, 0);
  for (double v : black) EXPECT_NEAR(v, 0, 1e-12);
}

TEST(WcPlanesColour, LabRoundTripOfGreyAndPrimaries) {
  for (auto rgb : {std::array<double, 3>{0.5, 0.5, 0.5}, {0.9, 0.1, 0.2}, {0.02, 0.03, 0.6}}) {
    auto [l, a, b] = WcKit::ToLab(rgb[0], rgb[1], rgb[2]);
    auto back = WcPlanes::LabToRgb(l, a, b);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(back[c], rgb[c], 1e-3);  // the two matrices are not exact inverses
  }
  // The limit value itself still belongs to the straight-line part of the curve. The exact
  // comparisons here and below pin which branch is taken, as well as its constants.
  EXPECT_EQ(WcKit::LabF(0.008856), 0.008856 * 7.787 + 0.13793103448275862);
  EXPECT_EQ(WcPlanes::LabFInverse(0.2), (0.2 - 0.13793103448275862) * 0.12841854934601665);
  EXPECT_EQ(WcPlanes::GammaEncode(0.001), 0.001 * 12.92);
}

TEST(WcPlanesColour, FitGamutKeepsLightnessAndCutsChroma) {
  // An a* of 200 at this lightness is far outside what RGB can show, so the chroma has to shrink
  // until all three channels fit.
  auto rgb = WcPlanes::FitGamut(50, 200, 0);
  for (double c : rgb) {
    EXPECT_GE(c, 0.0);
    EXPECT_LE(c, 1.0);
  }
  auto [l, a, b] = WcKit::ToLab(rgb[0], rgb[1], rgb[2]);
  EXPECT_NEAR(l, 50, 0.5);
  EXPECT_LT(a, 200);
  // The lower bound rules out the easy answer of dropping the colour to grey, which would also
  // keep the lightness.
  EXPECT_GT(a, 20);
  // A lightness above 100 ends as exact white, with no rounding left over.
  EXPECT_EQ(WcPlanes::FitGamut(120, 0, 0), (std::array<double, 3>{1, 1, 1}));
  // A colour inside the gamut passes unchanged.
  auto inside = WcPlanes::FitGamut(60, 10, -10);
  auto plain = WcPlanes::LabToRgb(60, 10, -10);
  EXPECT_EQ(inside, plain);
}

TEST(WcPlanesColour, TurnTowardTakesTheShorterWay) {
  EXPECT_EQ(WcPlanes::TurnToward(1.25, 3, 0), 1.25);
  // Going up from 0.1 would take 2 pi - 0.2, so the turn goes down by 0.2 instead. The limit of 10
  // does not bind, and the result stays negative because it is not wrapped into 0..2 pi.
  EXPECT_NEAR(WcPlanes::TurnToward(0.1, 2 * 3.141592653589793 - 0.1, 10), -0.1, 1e-12);
  // Here the limit does bind: the target is 1 away, but only 0.25 may be turned.
  EXPECT_EQ(WcPlanes::TurnToward(0, 1, 0.25), 0.25);
}

TEST(WcPlanesColour, ShadeColourWithoutStrength) {
  for (auto lab : {std::array<double, 3>{2, 30, -40}, {55, -12, 5}, {99.5, 1, 1}}) {
    auto [l, a, b] = WcPlanes::ShadeColour(lab[0], lab[1], lab[2], 0);
    // Even at strength 0 the lightness is held between 4 and 98.5, so the first colour rises from
    // 2 to 4 and the last falls from 99.5 to 98.5.
    EXPECT_NEAR(l, 100 * std::clamp(lab[0] / 100, 0.04, 0.985), 1e-12);
    const double chroma = std::hypot(lab[1], lab[2]);
    // Chroma is squeezed smoothly and stays below 105. The first colour has chroma 50 and comes
    // out at about 46.5, with its hue unchanged.
    EXPECT_NEAR(std::hypot(a, b), 105 * std::tanh(chroma / 105), 1e-9);
    EXPECT_NEAR(std::atan2(b, a), std::atan2(lab[2], lab[1]), 1e-9);
  }
}

TEST(WcPlanesColour, ShadeColourCoolsDarksAndWarmsLights) {
  // A dark, strongly coloured green turns toward the cool hue near 268 degrees.
  const double coolHue = 4.677482604980469;
  auto [l, a, b] = WcPlanes::ShadeColour(20, -30, 30, 1);
  const double before = std::atan2(30.0, -30.0);
  // The hue starts at 135 degrees and atan2 ends at 180, so the comparisons below hold only while
  // the turn stays under 45 degrees; past that the angle would jump to negative values.
  const double after = std::atan2(b, a);
  EXPECT_GT(after, before);
  EXPECT_LT(std::fabs(after - coolHue), std::fabs(before - coolHue));
  // Greys get a slight tint: cool (negative b*) in darks, warm (positive) in lights.
  EXPECT_LT(WcPlanes::ShadeColour(20, 0, 0, 1)[2], 0);
  EXPECT_GT(WcPlanes::ShadeColour(95, 0, 0, 1)[2], 0);
  EXPECT_LE(l, 98.5);
}

// ---- Planes ---------------------------------------------------------------------

PixelBuffer RandomPicture(int32_t width, int32_t height, bool opaque) {
  // The seed comes from the size, so a given size and opacity yield the same picture on each run.
  DelphiRandom random(width * 31 + height);
  PixelBuffer picture(width, height);
  for (uint32_t& p : picture.Pixels) {
    const uint32_t a = opaque ? 255 : static_cast<uint32_t>(random.Next(256));
    uint32_t value = a << 24;
    // No channel is drawn above alpha, as premultiplied pixels require: with alpha 128 the
    // channels lie in 0..128, and with alpha 0 they are all 0.
    for (int shift = 0; shift < 24; shift += 8) value |= static_cast<uint32_t>(random.Next(a + 1)) << shift;
    p = value;
  }
  return picture;
}

// Puts the planes of FromPixels together again, so that a test can compare the round trip with the
// picture it started from.
PixelBuffer Back(const WcPlanes::PixelPlanes& p, int32_t width, int32_t height, const WcKit& kit) {
  return WcPlanes::ToPixels(p.Planes[0], p.Planes[1], p.Planes[2], p.Alpha, width, height, kit);
}

TEST(WcPlanesPlanes, OpaquePicturesHaveNoAlphaAndComeBackUnchanged) {
  PixelBuffer picture = RandomPicture(9, 7, true);
  // A known pixel in ARGB order, 0x80 = 128, 0x40 = 64 and 0x20 = 32, fixes which plane holds
  // which channel.
  picture.Pixels[3] = 0xFF804020;
  WcKit kit;
  WcPlanes::PixelPlanes planes = WcPlanes::FromPixels(picture, kit);
  EXPECT_FALSE(planes.Alpha.has_value());
  ASSERT_EQ(planes.Planes.size(), 3u);
  EXPECT_EQ(planes.Planes[0][3], 128.0f / 255.0f);
  EXPECT_EQ(planes.Planes[1][3], 64.0f / 255.0f);
  EXPECT_EQ(planes.Planes[2][3], 32.0f / 255.0f);
  EXPECT_EQ(Back(planes, 9, 7, kit), picture);
}

TEST(WcPlanesPlanes, TranslucentPixelsGiveStraightColourAndTheirAlpha) {
  PixelBuffer picture(2, 1);
  // Alpha is 128 and red is 32, so straight red is 32 * 255 / 128 = 63.75, rounded to 64; on the
  // way back 64 * 128 / 255 = 32.1 gives 32 again. The second pixel has alpha 0, where that
  // division is impossible.
  picture.Pixels = {0x80201008u, 0x00000000u};
  WcKit kit;
  WcPlanes::PixelPlanes planes = WcPlanes::FromPixels(picture, kit);
  ASSERT_TRUE(planes.Alpha.has_value());
  EXPECT_EQ(*planes.Alpha, (std::vector<uint8_t>{128, 0}));
  EXPECT_EQ(planes.Planes[0][0], 64.0f / 255.0f);
  EXPECT_EQ(planes.Planes[1][0], 32.0f / 255.0f);
  EXPECT_EQ(planes.Planes[2][0], 16.0f / 255.0f);
  EXPECT_EQ(Back(planes, 2, 1, kit), picture);
}

TEST(WcPlanesPlanes, FitShrinksToTheLongestSideOnly) {
  WcKit kit;
  PixelBuffer wide = RandomPicture(3000, 10, true);
  WcPlanes::FitPlanes one = WcPlanes::FromPixelsFit(wide, 1, kit);
  EXPECT_EQ(one.Width, 1);
  // Scaling 10 rows by 1 / 3000 would leave none, so a side is kept at 1 or more.
  EXPECT_EQ(one.Height, 1);
  ASSERT_EQ(one.Planes.size(), 3u);
  EXPECT_EQ(one.Planes[0].size(), 1u);

  WcPlanes::FitPlanes half = WcPlanes::FromPixelsFit(wide, 1500, kit);
  EXPECT_EQ(half.Width, 1500);
  EXPECT_EQ(half.Height, 5);
  EXPECT_EQ(half.Planes[2].size(), 7500u);

  PixelBuffer plain(300, 200);
  plain.Pixels.assign(plain.Pixels.size(), 0xFF336699u);
  WcPlanes::FitPlanes reduced = WcPlanes::FromPixelsFit(plain, 64, kit);
  EXPECT_EQ(reduced.Width, 64);
  // 200 * 64 / 300 = 42.67, which is rounded to the nearest row count and not cut off.
  EXPECT_EQ(reduced.Height, 43);
  // Averaging equal pixels has to give exactly their value, so the reduction may not leave
  // rounding errors in a plain area.
  for (float v : reduced.Planes[0]) ASSERT_EQ(v, 0x33 / 255.0f);
  for (float v : reduced.Planes[2]) ASSERT_EQ(v, 0x99 / 255.0f);

  // A picture within the limit is taken as it is, translucent or not.
  PixelBuffer small = RandomPicture(40, 30, false);
  WcPlanes::FitPlanes same = WcPlanes::FromPixelsFit(small, 40, kit);
  EXPECT_EQ(same.Width, 40);
  EXPECT_EQ(same.Height, 30);
  EXPECT_EQ(same.Planes, WcPlanes::FromPixels(small, kit).Planes);
}

TEST(WcPlanesPlanes, ToPixelsClampsAndRounds) {
  const std::vector<float> r{0.5f, 1.5f, std::nanf(""), -0.2f};
  const std::vector<float> g{0.0f, 1.0f, 0.25f, 0.998f};
  const std::vector<float> b{1.0f / 255, 0.002f, 0.0f, 1.0f};
  PixelBuffer out = WcPlanes::ToPixels(r, g, b, std::nullopt, 2, 2, WcKit());
  // Red 0.5 * 255 = 127.5 becomes 0x80, and blue 0.002 * 255 = 0.51 becomes 1. Green 0.998 * 255 =
  // 254.49 becomes 0xFE. Values outside 0..1 go to the nearer end, and NaN becomes 0.
  EXPECT_EQ(out.Pixels, (std::vector<uint32_t>{0xFF800001u, 0xFFFFFF01u, 0xFF004000u, 0xFF00FEFFu}));
  EXPECT_THROW(WcPlanes::ToPixels(r, g, b, std::nullopt, 2, 3, WcKit()), ArgumentError);
}

TEST(WcPlanesPlanes, PictureConversionsDoNotDependOnTheWorkerCount) {
  PixelBuffer picture = RandomPicture(97, 61, false);
  auto run = [&] {
    WcKit kit;
    WcPlanes::PixelPlanes planes = WcPlanes::FromPixels(picture, kit);
    PixelBuffer back = Back(planes, 97, 61, kit);
    std::vector<float> all;
    for (const auto& plane : planes.Planes) all.insert(all.end(), plane.begin(), plane.end());
    for (uint32_t p : back.Pixels) all.push_back(static_cast<float>(p));
    return all;
  };
  EXPECT_TRUE(SameBits(WithWorkers(1, run), WithWorkers(8, run)));
}

TEST(WcPlanesPlanes, LabPlanesClampAndDoNotDependOnTheWorkerCount) {
  const int32_t w = 131, h = 67;
  WcKit::Planes rgb{RandomPlane(w, h, 1), RandomPlane(w, h, 2), RandomPlane(w, h, 3)};
  // Two values outside 0..1 at one sample; the expected Lab value below is computed from the
  // clamped 1 and 0.
  rgb[0][5] = 1.5f;
  rgb[1][5] = -0.25f;
  auto run = [&] {
    WcKit kit;
    WcKit::Planes lab = WcPlanes::ToLabPlanes(rgb, w, h, kit);
    // The new size shrinks the width and enlarges the height, so one call covers both directions.
    WcKit::Planes small = WcPlanes::Resize(lab, w, h, 40, 90, kit);
    lab.insert(lab.end(), small.begin(), small.end());
    return lab;
  };
  WcKit::Planes one = WithWorkers(1, run), eight = WithWorkers(8, run);
  for (size_t p = 0; p < one.size(); ++p) EXPECT_TRUE(SameBits(one[p], eight[p])) << p;
  auto expected = WcKit::ToLab(1, 0, rgb[2][5]);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(one[c][5], static_cast<float>(expected[c]));
  EXPECT_THROW(WcPlanes::ToLabPlanes({rgb[0], rgb[1]}, w, h, WcKit()), ArgumentError);
}

// ---- Union-find and segmentation ----------------------------------------------

TEST(WcPlanesUnionFind, SecondRootGoesUnderTheFirst) {
  std::vector<int32_t> parent = WcPlanes::Iota(6);
  // The return value is the root of the second argument as it was before the join: 2 is hung under
  // 4 and 2 comes back. In the next call 2 leads to 4, so 5 is hung under 4 and 5 is returned.
  EXPECT_EQ(WcPlanes::Union(parent, 4, 2), 2);
  EXPECT_EQ(WcPlanes::Union(parent, 2, 5), 5);
  EXPECT_EQ(WcPlanes::Union(parent, 5, 4), 4);  // already joined: returns the shared root
  EXPECT_EQ(WcPlanes::Find(parent, 5), 4);
  int32_t count = 0;
  // Roots are numbered in order of first appearance: the roots 0, 1, 4, 3, 4, 4 become 0, 1, 2, 3,
  // 2, 2.
  EXPECT_EQ(WcPlanes::Compact(parent, count), (std::vector<int32_t>{0, 1, 2, 3, 2, 2}));
  EXPECT_EQ(count, 4);
}

TEST(WcPlanesUnionFind, FindHalvesThePath) {
  std::vector<int32_t> chain{0, 0, 1, 2, 3};
  EXPECT_EQ(WcPlanes::Find(chain, 4), 0);
  // Each step points a node at its grandparent and moves there: 4 now points to 2, then 2 to 0.
  // Node 3 was jumped over and keeps its parent 2.
  EXPECT_EQ(chain, (std::vector<int32_t>{0, 0, 0, 2, 2}));
}

TEST(WcPlanesUnionFind, GridLabels) {
  int32_t count = -1;
  std::vector<int32_t> one = WcPlanes::GridLabels(std::vector<int32_t>(12, 7), 4, 3, count);
  EXPECT_EQ(one, std::vector<int32_t>(12, 0));
  EXPECT_EQ(count, 1);
  // 1 1 2
  // 3 1 2
  // 3 3 1
  std::vector<int32_t> values{1, 1, 2, 3, 1, 2, 3, 3, 1};
  // Cells join only across a shared side. The 1 in the last corner touches the 1 in the centre
  // just diagonally, so it gets a label of its own.
  EXPECT_EQ(WcPlanes::GridLabels(values, 3, 3, count), (std::vector<int32_t>{0, 0, 1, 2, 0, 1, 2, 2, 3}));
  EXPECT_EQ(count, 4);
}

TEST(WcPlanesUnionFind, CountingOrderIsStable) {
  std::vector<float> keys{0.3f, 0.1f, 0.35f, 0.2f, 0.0f};
  // The sort key is the value times 10, cut to an integer: 0.3 and 0.35 both give 3 and keep their
  // input order, 0 before 2.
  EXPECT_EQ(WcPlanes::CountingOrder(keys, 5, 10), (std::vector<int32_t>{4, 1, 3, 0, 2}));
  // Only the first three keys take part, so the indices 3 and 4 must not appear.
  EXPECT_EQ(WcPlanes::CountingOrder(keys, 3, 10), (std::vector<int32_t>{1, 0, 2}));
  EXPECT_THROW(WcPlanes::CountingOrder(std::vector<float>{-1.0f}, 1, 10), ArgumentError);
}

// Edge e joins First[e] and Second[e] with Weight[e], so these three run in parallel. Order lists
// edge indices in the sequence in which Segment takes them.
struct Graph {
  std::vector<int32_t> First, Second;
  std::vector<float> Weight;
  std::vector<int32_t> Order;
};

// A chain 0 - 1 - 2 - ... with the given edge weights, taken in edge order.
Graph Chain(std::vector<float> weights) {
  Graph g;
  for (int32_t e = 0; e < static_cast<int32_t>(weights.size()); ++e) {
    g.First.push_back(e);
    g.Second.push_back(e + 1);
    g.Order.push_back(e);
  }
  // The move has to come after the loop, whose condition still reads the size of weights.
  g.Weight = std::move(weights);
  return g;
}

// Takes the node count as edges + 1, which is right for a chain but not for a grid, where there
// are more edges than nodes.
std::vector<int32_t> SegmentGraph(const Graph& g, double k, int32_t minimumSize, int32_t& count) {
  return WcPlanes::Segment(static_cast<int32_t>(g.First.size()) + 1, g.First, g.Second, g.Weight, g.Order, k,
                           minimumSize, count);
}

TEST(WcPlanesSegment, ZeroKMergesOnlyZeroWeights) {
  Graph g = Chain({0, 0.5f, 0, -0.1f, 0.2f});
  int32_t count = 0;
  // With k = 0 the threshold starts at 0, so the negative weight merges as well, while 0.5 and 0.2
  // do not.
  EXPECT_EQ(SegmentGraph(g, 0, 1, count), (std::vector<int32_t>{0, 0, 1, 1, 1, 2}));
  EXPECT_EQ(count, 3);
  // Components below the minimum size join along their edges.
  EXPECT_EQ(SegmentGraph(g, 0, 3, count), (std::vector<int32_t>{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(count, 1);
}

TEST(WcPlanesSegment, ThresholdIsTheMergedWeightPlusKOverSize) {
  int32_t count = 0;
  // After 0-1 at 0.2 the threshold is 0.2 + k / 2.
  EXPECT_EQ(SegmentGraph(Chain({0.2f, 0.6f}), 1.0, 1, count), (std::vector<int32_t>{0, 0, 0}));  // 0.6 <= 0.7
  EXPECT_EQ(SegmentGraph(Chain({0.2f, 0.6f}), 0.5, 1, count), (std::vector<int32_t>{0, 0, 1}));  // 0.6 > 0.45
  EXPECT_EQ(count, 2);
  // A comparison with NaN is false, so the edge does not merge however large k is, and a minimum
  // size of 1 forces no join afterwards.
  Graph nan = Chain({std::nanf("")});
  EXPECT_EQ(SegmentGraph(nan, 10, 1, count), (std::vector<int32_t>{0, 1}));
}

TEST(WcPlanesSegment, RejectsEdgesOutsideTheGraph) {
  Graph g{{1, 0}, {2, 1}, {0.0f, 0.0f}, {1, 0}};
  int32_t count = 0;
  EXPECT_EQ(WcPlanes::Segment(3, g.First, g.Second, g.Weight, g.Order, 1, 1, count),
            (std::vector<int32_t>{0, 0, 0}));
  // Only edges 0 and 1 exist, so an order entry of 5 has to be refused before it is used as an
  // index.
  std::vector<int32_t> badOrder{5};
  EXPECT_THROW(WcPlanes::Segment(3, g.First, g.Second, g.Weight, badOrder, 1, 1, count), ArgumentError);
}

// A grid graph of pixels with edges right and down, weights with many ties.
Graph Grid(int32_t w, int32_t h, uint32_t seed) {
  // Order is left empty here; a caller that wants to segment the grid fills it from CountingOrder
  // first.
  Graph g;
  uint32_t s = seed;
  auto next = [&] {
    // The unsigned arithmetic wraps, so the sequence is the same on each run. The upper 16 bits
    // give one of 700 weights from 0 to 34.95 in steps of 0.05.
    s = s * 1664525u + 1013904223u;
    return static_cast<float>((s >> 16) % 700u) / 20.0f;
  };
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const int32_t i = y * w + x;
      // The last column has no edge to the right and the last row none downward, so a grid has h *
      // (w - 1) + w * (h - 1) edges.
      if (x + 1 < w) g.First.push_back(i), g.Second.push_back(i + 1), g.Weight.push_back(next());
      if (y + 1 < h) g.First.push_back(i), g.Second.push_back(i + w), g.Weight.push_back(next());
    }
  }
  return g;
}

TEST(WcPlanesUnionFind, CountingOrderOfManyKeysIsTheStableSort) {
  const Graph g = Grid(700, 600, 3);
  // Leaving out the last five weights checks that the count is respected on the large input too.
  const int32_t count = static_cast<int32_t>(g.Weight.size()) - 5;
  auto key = [&](int32_t i) { return static_cast<int32_t>(static_cast<double>(g.Weight[i]) * 32); };
  std::vector<int32_t> expected(count);
  for (int32_t i = 0; i < count; ++i) expected[i] = i;
  std::stable_sort(expected.begin(), expected.end(), [&](int32_t a, int32_t b) { return key(a) < key(b); });
  auto [one, eight] = test::WithOneAndEightWorkers([&] { return WcPlanes::CountingOrder(g.Weight, count, 32); });
  EXPECT_EQ(one, expected);
  EXPECT_EQ(eight, expected);
  std::vector<float> negative = g.Weight;
  // The bad key sits in the last counted place, so the check has to reach the end of the range.
  negative[count - 1] = -1.0f;
  EXPECT_THROW(WcPlanes::CountingOrder(negative, count, 32), ArgumentError);
}

// Labels of a 300 x 200 grid, recorded from the plain serial segmentation.
TEST(WcPlanesSegment, PinnedLabelsOfAGrid) {
  Graph g = Grid(300, 200, 11);
  // At a scale of 8 the weights 0, 0.05 and 0.1 share the key 0, so Order follows edge order among
  // them and not the exact weight. The recorded labels depend on that.
  g.Order = WcPlanes::CountingOrder(g.Weight, static_cast<int32_t>(g.Weight.size()), 8);
  auto [one, eight] = test::WithOneAndEightWorkers([&] {
    int32_t count = 0;
    std::vector<int32_t> labels = WcPlanes::Segment(300 * 200, g.First, g.Second, g.Weight, g.Order, 30, 12, count);
    // The labels are mixed in one after the other, so the digest changes with their numbering as
    // well as with the shape of the segments.
    uint64_t h = 1469598103934665603ull;
    for (int32_t v : labels) h = (h ^ static_cast<uint32_t>(v)) * 1099511628211ull;
    return std::pair<uint64_t, int32_t>(h, count);
  });
  EXPECT_EQ(one, eight);
  EXPECT_EQ(one.first, 0x45173029f1ab477cull);
  EXPECT_EQ(one.second, 1727);
}

}  // namespace
}  // namespace gr

/*
 * Checks how regions of a label grid are split into lightness bands and how small contrasting
 * spots become regions of their own. The tests call the steps of Painting directly on hand-built
 * planes, so an expected label can be worked out by hand. Shade and AddAccents take a LabelGrid
 * with a WorkingPicture and return a new grid; RegionMean, ShadeBands and FindAccents are the
 * pieces below them, tested on bare vectors. Labels are row-major, one per pixel, and lie in 0 ...
 * Count - 1.
 */
#include <gtest/gtest.h>

#include <set>

#include "IllustrationFixtures.h"
#include "core/effects/stylize/IllustrationModel.h"

namespace gr {
namespace {

using Illustration::LabelGrid;
using Illustration::Painting;

std::set<int32_t> Distinct(const std::vector<int32_t>& labels) { return {labels.begin(), labels.end()}; }

TEST(IllustrationShading, ShadingZeroLeavesTheRegionsAsTheyAre) {
  std::vector<int32_t> reported;
  Painting p(WcKit(WorkTeam()), 40, 30, test::IllustrationSettings(50, 0), [&](int32_t v) { reported.push_back(v); });
  Illustration::WorkingPicture picture;
  picture.Smooth = test::WavyLab(40, 30);
  picture.Mid = picture.Smooth;
  picture.T.assign(1200, 0.0f);
  LabelGrid regions{std::vector<int32_t>(1200, 0), 1};
  // Index 600 is the start of row 15 of 30, so the lower half becomes label 1; Count does not
  // follow by itself and is raised below.
  for (size_t i = 600; i < 1200; ++i) regions.Labels[i] = 1;
  regions.Count = 2;
  const LabelGrid out = p.Shade(regions, picture);
  EXPECT_EQ(out.Labels, regions.Labels);
  EXPECT_EQ(out.Count, 2);
  // The step reports its 54 percent even when it has nothing to split, so the progress sequence
  // does not depend on the shading setting.
  EXPECT_EQ(reported, std::vector<int32_t>{54});
}

TEST(IllustrationShading, RegionMeanAveragesAlongRowsThenColumnsWithinTheLabel) {
  const Painting p = test::IllustrationOf(4, 2);
  const std::vector<int32_t> labels{0, 0, 1, 1, 0, 1, 1, 1};
  const std::vector<float> v{1, 2, 3, 4, 5, 6, 7, 8};
  // The first pass gives 1.5 1.5 3.5 3.5 and 5 6.5 7 7.5, the second averages these down the
  // columns. Pixel 0 ends at (1.5 + 5) / 2 = 3.25; pixel 1 keeps 1.5 because the pixel below it
  // has the other label.
  EXPECT_EQ(p.RegionMean(v, labels, 1), (std::vector<float>{3.25f, 1.5f, 5.25f, 5.5f, 3.25f, 6.5f, 5.25f, 5.5f}));
}

TEST(IllustrationShading, BandsFollowTheSpreadOfTheRegionsLightness) {
  struct Case {
    const char* name;
    bool bimodal;
    double width;
    std::set<int32_t> bands;
  };
  const Case cases[] = {
      {"span under the width", false, 100, {0}},
      {"three bands", false, 34, {0, 1, 2}},
      {"at most four", false, 6, {0, 1, 2, 3}},
      // k = 4, but the centres end at 0, 0, 60, 60: only one pair lies W / 2 apart.
      {"close centres give no threshold", true, 20, {0, 1}},
  };
  for (const Case& c : cases) {
    const Painting p = test::IllustrationOf(10, 10);
    std::vector<float> g(100);
    // The ramp spans 99: less than one width of 100, almost three of 34 and far more than four of
    // 6. The other picture holds fifty pixels of 0 and fifty of 60, so only two groups exist to be
    // told apart.
    for (int32_t i = 0; i < 100; ++i) g[i] = c.bimodal ? (i < 50 ? 0.0f : 60.0f) : static_cast<float>(i);
    const std::vector<int32_t> bands = p.ShadeBands(std::vector<int32_t>(100, 0), 1, g, c.width, 4e-4);
    EXPECT_EQ(Distinct(bands), c.bands) << c.name;
    // g never falls along the index in either picture, so comparing neighbours is enough to prove
    // the order of the bands.
    for (int32_t i = 1; i < 100; ++i) ASSERT_GE(bands[i], bands[i - 1]) << c.name;  // lighter, higher band
  }
}

TEST(IllustrationShading, SmallRegionsAreNeverSplit) {
  const Painting p = test::IllustrationOf(10, 10);
  std::vector<int32_t> labels(100, 0);
  std::vector<float> g(100);
  for (int32_t i = 0; i < 100; ++i) g[i] = static_cast<float>(i * 10);
  // These seven pixels span 0 ... 60, ten widths of 6, so nothing but their number keeps them
  // whole.
  for (int32_t i = 0; i < 7; ++i) labels[i] = 1;  // seven pixels
  std::vector<int32_t> bands = p.ShadeBands(labels, 2, g, 6, 4e-4);
  // Bands are numbered four to a region, used or not: region 1 starts at 1 x 4 = 4, and region 0
  // has 0 ... 3.
  for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(bands[i], 4);
  EXPECT_EQ(Distinct(std::vector<int32_t>(bands.begin() + 7, bands.end())), (std::set<int32_t>{0, 1, 2, 3}));
  // Below its share of the whole picture (0.5 x 100 pixels) a region stays whole too.
  bands = p.ShadeBands(labels, 2, g, 6, 0.95);
  // Region 0 has 93 pixels, fewer than 0.95 x 100 = 95, so it falls back to its first band
  // although its lightness spans far more than four widths.
  EXPECT_EQ(Distinct(bands), (std::set<int32_t>{0, 4}));
}

// L* 60 with dark (or light) discs of radius 3 at the given centres.
std::vector<float> Spots(int32_t w, int32_t h, const std::vector<std::pair<int32_t, int32_t>>& centres, float value) {
  std::vector<float> l(static_cast<size_t>(w) * h, 60.0f);
  for (const auto& [cx, cy] : centres) {
    // The clamped bounds let a disc be cut off by the border instead of writing outside the plane.
    for (int32_t y = std::max(0, cy - 3); y <= std::min(h - 1, cy + 3); ++y) {
      for (int32_t x = std::max(0, cx - 3); x <= std::min(w - 1, cx + 3); ++x) {
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= 9) l[static_cast<size_t>(y) * w + x] = value;
      }
    }
  }
  return l;
}

TEST(IllustrationShading, ASingleSpotIsAnAccentAndAFieldOfDotsIsNot) {
  const int32_t w = 200, h = 200;
  const Painting p = test::IllustrationOf(w, h, test::PartOf(1000, 1000));
  const std::vector<float> calm(static_cast<size_t>(w) * h, 0.0f), busy(calm.size(), 0.5f);
  std::vector<std::pair<int32_t, int32_t>> field, sparse;
  for (int32_t y = 5; y < h; y += 10) {
    for (int32_t x = 5; x < w; x += 10) field.emplace_back(x, y);
  }
  // Centres at 30, 100 and 170 in both directions make nine dots 70 pixels apart, against 20 x 20
  // = 400 dots only 10 apart in the field above.
  for (int32_t y = 30; y < h; y += 70) {
    for (int32_t x = 30; x < w; x += 70) sparse.emplace_back(x, y);
  }
  struct Case {
    const char* name;
    std::vector<float> l;
    const std::vector<float>* t;
    int32_t accents;
  };
  const Case cases[] = {
      {"a dark eye", Spots(w, h, {{100, 100}}, 15), &calm, 1},
      {"a highlight", Spots(w, h, {{60, 140}}, 100), &calm, 1},
      {"two eyes", Spots(w, h, {{80, 100}, {120, 100}}, 15), &calm, 2},
      {"a field of dots", Spots(w, h, field, 15), &calm, 0},
      {"nine dots far apart", Spots(w, h, sparse, 15), &calm, 9},
      {"an eye in a busy area", Spots(w, h, {{100, 100}}, 15), &busy, 0},
      {"no spot", std::vector<float>(calm.size(), 60.0f), &calm, 0},
  };
  for (const Case& c : cases) {
    // No case expects -1, so a count that FindAccents leaves unwritten fails.
    int32_t count = -1;
    const std::vector<int32_t> spots = p.FindAccents(c.l, *c.t, count);
    EXPECT_EQ(count, c.accents) << c.name;
    std::set<int32_t> numbers = Distinct(spots);
    // 0 marks the pixels outside the accents; what remains must be one distinct number for each
    // accent counted.
    numbers.erase(0);
    EXPECT_EQ(static_cast<int32_t>(numbers.size()), c.accents) << c.name;
  }
  // Accents become the regions after all others.
  Illustration::WorkingPicture picture;
  picture.Mid = test::FlatPlanes(w, h, 60, 0, 0);
  picture.Mid[0] = Spots(w, h, {{100, 100}}, 15);
  picture.T = calm;
  // Count is 3 although label 1 is not used: the accent has to be numbered from Count, not from
  // the labels present. The disc also straddles the border at row 100, so it takes pixels from
  // both regions.
  LabelGrid regions{std::vector<int32_t>(calm.size(), 0), 3};
  for (size_t i = 0; i < calm.size() / 2; ++i) regions.Labels[i] = 2;
  const LabelGrid out = p.AddAccents(regions, picture);
  EXPECT_EQ(out.Count, 4);
  EXPECT_EQ(out.Labels[100 * w + 100], 3);
  EXPECT_EQ(out.Labels[0], 2);
  EXPECT_EQ(out.Labels[calm.size() - 1], 0);
}

}  // namespace
}  // namespace gr

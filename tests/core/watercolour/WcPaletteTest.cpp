/*
 * Checks the pigment chooser for watercolour pictures, from its static tables up to whole choices.
 * The first tests pin down the pair numbering and the candidate mix table, and the cache test
 * combines the two to recompute by brute force what BuildCache stores. The choice tests feed
 * synthetic planes from Colourful through WcPalette::Choose and check the pigments and paper
 * colour that come back. Random streams start from fixed keys or seeds, so a failing case can be
 * repeated.
 */
#include "core/watercolour/WcPalette.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include "core/image/WcTestPlanes.h"

namespace gr {
namespace {

using testing_planes::WithWorkers;

// Unordered pairs, including a pigment with itself, fill the upper triangle of a 13 x 13 table row
// by row, which gives 13 x 14 / 2 = 91 groups numbered 0 to 90. Pair (3, 3) comes after rows of
// 13, 12 and 11, so it is 36. A second member of -1 means a single pigment and shares the
// diagonal's group, while a first member of -1 is bare paper, group 91.
TEST(WcPalette, PairIndexGroupsPairs) {
  EXPECT_EQ(WcPalette::PairIndex(-1, 4), 91);
  EXPECT_EQ(WcPalette::PairIndex(-1, -1), 91);
  EXPECT_EQ(WcPalette::PairIndex(3, -1), 36);
  EXPECT_EQ(WcPalette::PairIndex(3, 3), 36);
  EXPECT_EQ(WcPalette::PairIndex(12, 12), 90);
  EXPECT_EQ(WcPalette::PairIndex(0, 0), 0);
  EXPECT_EQ(WcPalette::PairIndex(2, 7), WcPalette::PairIndex(7, 2));
  std::set<int> groups;
  for (int a = 0; a < 13; ++a)
    for (int b = a; b < 13; ++b) groups.insert(WcPalette::PairIndex(a, b));
  EXPECT_EQ(groups.size(), 91u);
  EXPECT_EQ(*groups.rbegin(), 90);
}

TEST(WcPalette, MixTableHoldsItsCandidatesInOrder) {
  const auto& table = WcPalette::MixTable();
  // 1 for paper, 13 x 14 = 182 for single pigments, 78 x 84 = 6552 for unordered pairs and 156 x
  // 25 = 3900 for ordered pairs make 10635.
  ASSERT_EQ(table.size(), 10635u);
  std::vector<std::pair<int, int>> expected = {{-1, -1}};
  for (int j = 0; j < 13; ++j)
    for (int t = 0; t < 14; ++t) expected.push_back({j, -1});
  for (int l = 0; l < 13; ++l)
    for (int m = l + 1; m < 13; ++m)
      for (int k = 0; k < 6 * 14; ++k) expected.push_back({l, m});
  for (int i = 0; i < 13; ++i)
    for (int j = 0; j < 13; ++j)
      for (int k = 0; j != i && k < 25; ++k) expected.push_back({i, j});
  ASSERT_EQ(expected.size(), table.size());
  for (size_t c = 0; c < table.size(); ++c) {
    ASSERT_EQ(table[c].A, expected[c].first) << c;
    ASSERT_EQ(table[c].B, expected[c].second) << c;
  }
  // Bare paper is white; a thin wash is paler than a thick one.
  EXPECT_NEAR(table[0].L, 100, 1e-3);
  EXPECT_GT(table[1].L, table[14].L);
  for (const auto& c : table) EXPECT_TRUE(std::isfinite(c.L) && std::isfinite(c.Aa) && std::isfinite(c.Bb));
}

TEST(WcPalette, SaundersonCorrects) {
  EXPECT_EQ(WcPalette::Saunderson(0), 0.03);
  EXPECT_NEAR(WcPalette::Saunderson(1), 0.9409 / 0.97 + 0.03, 1e-15);
}

// A colourful picture: hues across, lightness down, with a white band.
WcKit::Planes Colourful(int w, int h, bool whiteBand) {
  WcKit::Planes planes(3, std::vector<float>(static_cast<size_t>(w) * h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double hue = 6.0 * x / w;
      // The value climbs from 0.25 in the top row to 1 in the bottom row; h must be at least 2 for
      // the division.
      const double v = 0.25 + 0.75 * y / (h - 1);
      double rgb[3];
      for (int ch = 0; ch < 3; ++ch) {
        // Hue to RGB at full saturation: at x = 0 the three k are 5, 3 and 1, which gives v, 0 and
        // 0, a pure red.
        const double k = std::fmod(5 - 2 * ch + hue, 6.0);
        rgb[ch] = v * (1 - std::max(0.0, std::min({k, 4 - k, 1.0})));
      }
      // Pure hues at full value, the darker ones unchanged.
      for (int ch = 0; ch < 3; ++ch) {
        float value = static_cast<float>(rgb[ch]);
        // The band replaces the top eighth, 8 rows of 64, where the hues are darkest.
        if (whiteBand && y < h / 8) value = 0.95f;
        planes[ch][static_cast<size_t>(y) * w + x] = value;
      }
    }
  return planes;
}

TEST(WcPalette, ChoosesSixToTwelveOpeningWithYellowRedBlue) {
  const auto planes = Colourful(96, 64, true);
  const auto choice = WcPalette::Choose(planes, 96, 64, 0, WcKit());
  const auto& p = choice.Pigments;
  ASSERT_GE(p.size(), 6u);
  ASSERT_LE(p.size(), 12u);
  EXPECT_EQ(std::set<int32_t>(p.begin(), p.end()).size(), p.size());
  // Table indices accepted for each of the three opening slots. The order of the first three
  // matters; that of the rest is not checked.
  const std::set<int32_t> yellows = {8, 2, 11}, reds = {10, 0, 1}, blues = {6, 7, 12, 4};
  EXPECT_TRUE(yellows.count(p[0]));
  EXPECT_TRUE(reds.count(p[1]));
  EXPECT_TRUE(blues.count(p[2]));
  // The white band is the paper.
  for (double c : choice.Paper) EXPECT_NEAR(c, 0.95, 1e-3);
}

TEST(WcPalette, NoNeutralBrightAreaKeepsThePaperGrey) {
  const auto planes = Colourful(64, 48, false);
  const auto choice = WcPalette::Choose(planes, 64, 48, 3, WcKit());
  EXPECT_EQ(choice.Paper[0], choice.Paper[1]);
  EXPECT_EQ(choice.Paper[1], choice.Paper[2]);
  // The 99th percentile luminance of the pure hues at full value.
  EXPECT_GT(choice.Paper[0], 0.3);
  EXPECT_LT(choice.Paper[0], 1.0);
}

TEST(WcPalette, AtMostFiveThousandSamplesAreAllUsed) {
  const auto cache = [](int n) {
    std::vector<WcPalette::Triple> labs;
    for (int i = 0; i < n; ++i) labs.push_back({double(i % 100), double(i % 7) - 3, double(i % 11) - 5});
    WcRandom stream("palette|1");
    return WcPalette::BuildCache(labs, stream, WcKit());
  };
  const auto small = cache(5000);
  EXPECT_EQ(small.Weights.size(), 5000u);
  ASSERT_EQ(small.Rows.size(), 92u);
  EXPECT_EQ(small.Rows[91].size(), 5000u);
  EXPECT_NEAR(WcKit::Sum(small.Weights), 1.0f, 1e-5);
  EXPECT_EQ(cache(5001).Weights.size(), 5000u);
  // Every sample was measured against paper.
  for (float d : small.Rows[91]) EXPECT_TRUE(std::isfinite(d));
}

// Every cache entry is the least distance of its group's candidates, taken
// candidate by candidate, for four-sample blocks and for the few left over.
TEST(WcPalette, TheCacheHoldsEachGroupsLeastDistance) {
  // 11 + 2 = 13 samples make three blocks of four and one left over.
  std::vector<WcPalette::Triple> labs;
  for (int i = 0; i < 11; ++i) labs.push_back({7.5 * i + 3.25, 4.0 * (i % 5) - 9.5, 33.0 - 6.5 * (i % 4)});
  labs.push_back({100, 0, 0});
  labs.push_back({0, 0, 0});
  WcRandom stream("palette|3");
  const auto cache = WcPalette::BuildCache(labs, stream, WcKit());
  // A second stream with the same key replays the draw made inside BuildCache, because cache
  // column j belongs to labs[subset[j]], not labs[j]. The match breaks if BuildCache takes other
  // numbers from the stream before that draw.
  WcRandom again("palette|3");
  const std::vector<int32_t> subset = again.ChooseWeighted(static_cast<int32_t>(labs.size()), 13);
  ASSERT_EQ(cache.Rows[0].size(), subset.size());
  for (size_t j = 0; j < subset.size(); ++j) {
    const auto& p = labs[subset[j]];
    const float l = static_cast<float>(p[0]), aa = static_cast<float>(p[1]), bb = static_cast<float>(p[2]);
    std::vector<float> least(92, std::numeric_limits<float>::infinity());
    for (const auto& c : WcPalette::MixTable()) {
      // Kept in float and summed in this order because the comparison below is exact.
      const float dl = l - c.L, da = aa - c.Aa, db = bb - c.Bb;
      float& slot = least[WcPalette::PairIndex(c.A, c.B)];
      slot = std::min(slot, std::sqrt(dl * dl + da * da + db * db));
    }
    for (int g = 0; g < 92; ++g) EXPECT_EQ(cache.Rows[g][j], least[g]) << "sample " << j << " group " << g;
  }
}

TEST(WcPalette, SamePictureAndSeedGiveTheSameChoiceForOneAndEightWorkers) {
  const auto planes = Colourful(80, 60, true);
  const auto run = [&] { return WcPalette::Choose(planes, 80, 60, 11, WcKit()); };
  const auto one = WithWorkers(1, run);
  const auto eight = WithWorkers(8, run);
  const auto again = WithWorkers(8, run);
  EXPECT_EQ(one.Pigments, eight.Pigments);
  EXPECT_EQ(one.Paper, eight.Paper);
  EXPECT_EQ(eight.Pigments, again.Pigments);
}

TEST(WcPalette, KMeansFindsTwoClusters) {
  std::vector<WcPalette::Triple> points;
  for (int i = 0; i < 20; ++i) points.push_back({i < 10 ? 10.0 : 90.0, double(i % 3), 0});
  const std::vector<double> ones(points.size(), 1.0);
  WcRandom stream("k");
  const auto clusters = WcPalette::WeightedKMeans(points, ones, 2, stream, WcKit());
  ASSERT_EQ(clusters.Centres.size(), 2u);
  // The centres may come in either order, so their first coordinates are sorted; the weights are
  // 10 each and need no sorting.
  std::vector<double> ls = {clusters.Centres[0][0], clusters.Centres[1][0]};
  std::sort(ls.begin(), ls.end());
  EXPECT_NEAR(ls[0], 10, 1e-9);
  EXPECT_NEAR(ls[1], 90, 1e-9);
  EXPECT_EQ(clusters.Weights, (std::vector<double>{10, 10}));
}

TEST(WcPalette, RejectsAnEmptyOrShortPicture) {
  EXPECT_THROW(WcPalette::Choose(WcKit::Planes(3), 0, 0, 0, WcKit()), ArgumentError);
  // Five values per plane cannot fill 2 x 3 = 6 cells.
  EXPECT_THROW(WcPalette::Choose(WcKit::Planes(3, std::vector<float>(5)), 2, 3, 0, WcKit()), ArgumentError);
}

}  // namespace
}  // namespace gr

// White-paper gaps, bleeds and the wash passes on hand-made painting states:
// two regions side by side, their passes, glazed flags and edges set by the
// test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "core/image/WcRandom.h"
#include "core/image/WcTestPlanes.h"
#include "core/watercolour/WcOptics.h"
#include "core/watercolour/WcState.h"

namespace gr {
namespace {

using testing_planes::WithWorkers;

constexpr int32_t kW = 64, kH = 32;
constexpr double kScale = 0.4;

// Region 0 on the left half, region 1 on the right; both glazed, passes 1
// and 2, clearly different colours, every cell on an edge, light density.
WcPainting TwoRegions(int32_t whitePaper = 50) {
  // Between tests the settings differ only in white paper, the fourth argument. The fields are
  // filled by hand, so every per-cell vector must be given Count entries and every per-region
  // vector two.
  WcPainting p(WcSettings::Make(0, 50, 50, whitePaper, 50, 50), WcKit{});
  p.Width = kW;
  p.Height = kH;
  p.Count = kW * kH;
  p.Scale = kScale;
  p.Labels.resize(p.Count);
  // Columns 0 to 31 are region 0 and 32 to 63 region 1, so the boundary lies at x = 31.5 in every
  // row.
  for (int64_t i = 0; i < p.Count; ++i) p.Labels[i] = i % kW < kW / 2 ? 0 : 1;
  p.RegionSizes = {kW * kH / 2, kW * kH / 2};
  p.RegionPass = {1, 2};
  p.RegionMeans = {{{80, 0, 0}}, {{30, 20, 10}}};
  p.Glazed = {1, 1};
  p.Painted = {1, 1};
  p.Edges.assign(p.Count, 1);
  p.Fitted.assign(p.Count, 0.1);
  return p;
}

WcPainting::GapsAndBleeds GapsOf(const WcPainting& p, const std::string& key = "gaps") {
  // A new stream is made from the key on each call, so two paintings given the same key can be
  // compared on equal draws.
  WcRandom stream(key);
  return p.Gaps(stream);
}

// In Gap, 0 means no gap, 1 a fringe and 2 a core gap. Bleed holds the region a cell's paint comes
// from, or -1 for none.
bool NoGapNoBleed(const WcPainting::GapsAndBleeds& g) {
  return std::all_of(g.Gap.begin(), g.Gap.end(), [](uint8_t v) { return v == 0; }) &&
         std::all_of(g.Bleed.begin(), g.Bleed.end(), [](int32_t v) { return v == -1; });
}

TEST(WcGaps, BoundariesThatDoNotQualifyGiveNoGapOrBleed) {
  struct Case {
    const char* Name;
    void (*Change)(WcPainting&);
  };
  // Each change removes one condition a boundary must meet and leaves the rest as they were, so a
  // failure points to that condition.
  const Case cases[] = {
      {"one region", [](WcPainting& p) { std::fill(p.Labels.begin(), p.Labels.end(), 0); }},
      {"same pass and glazed state", [](WcPainting& p) { p.RegionPass = {2, 2}; }},
      {"neither glazed", [](WcPainting& p) { p.Glazed = {0, 0}; }},
      {"no strong edge", [](WcPainting& p) { std::fill(p.Edges.begin(), p.Edges.end(), 0); }},
  };
  for (const Case& c : cases) {
    WcPainting p = TwoRegions(100);
    c.Change(p);
    EXPECT_TRUE(NoGapNoBleed(GapsOf(p))) << c.Name;
  }
  // The same painting with a qualifying boundary does get gaps.
  const auto g = GapsOf(TwoRegions(100));
  EXPECT_TRUE(std::count(g.Gap.begin(), g.Gap.end(), 2) > 0);
}

TEST(WcGaps, GapsLieOnTheBoundaryAndWhitePaperZeroLeavesFringesOnly) {
  for (const std::string key : {"a", "b", "c"}) {
    const auto none = GapsOf(TwoRegions(0), key);
    EXPECT_EQ(std::count(none.Gap.begin(), none.Gap.end(), 2), 0) << key;
    for (int64_t i = 0; i < kW * kH; ++i)
      if (none.Gap[i] == 1) {
        // Fringes stay within three cells of the boundary, in columns 29 to 34.
        EXPECT_LE(std::abs(i % kW - 31.5), 3.0) << key;
      }
    const auto full = GapsOf(TwoRegions(100), key);
    EXPECT_GT(std::count(full.Gap.begin(), full.Gap.end(), 2), 0) << key;
    for (int64_t i = 0; i < kW * kH; ++i)
      if (full.Gap[i] != 0) {
        EXPECT_LE(std::abs(i % kW - 31.5), 20.0) << key;
      }
  }
  // Less white paper never widens a gap.
  const auto half = GapsOf(TwoRegions(50)), full = GapsOf(TwoRegions(100));
  EXPECT_LE(std::count(half.Gap.begin(), half.Gap.end(), 2), std::count(full.Gap.begin(), full.Gap.end(), 2));
}

// Runs the bleeds under several stream keys; every bleed cell must satisfy
// check, and at least one key must give bleeds.
template <typename Check>
void ExpectBleeds(const WcPainting& p, Check check) {
  // Counts bleed cells over all keys, since a single key may give none. Without the final check on
  // it, a painting with no bleeds would pass unnoticed.
  int64_t total = 0;
  for (int32_t key = 0; key < 12; ++key) {
    const auto g = GapsOf(p, "bleed|" + std::to_string(key));
    for (int64_t i = 0; i < kW * kH; ++i) {
      if (g.Bleed[i] < 0) continue;
      ++total;
      EXPECT_EQ(g.Gap[i], 0);
      check(i, g.Bleed[i]);
    }
  }
  EXPECT_GT(total, 0);
}

TEST(WcGaps, LaterPassesBleedIntoEarlierOnesAndAnyGlazedRegionIntoAnUnglazedOne) {
  const int32_t reach = static_cast<int32_t>(10 * kScale);
  // Region 1 (pass 2) bleeds into region 0 (pass 1), at most 10 s cells from the boundary.
  ExpectBleeds(TwoRegions(0), [&](int64_t i, int32_t from) {
    EXPECT_EQ(from, 1);
    EXPECT_EQ(i % kW < kW / 2, true);
    // Columns 27 to 31: the last column of region 0 is 31, and 31 - 4 = 27.
    EXPECT_GE(i % kW, kW / 2 - 1 - reach);
  });
  WcPainting swapped = TwoRegions(0);
  swapped.RegionPass = {2, 1};
  ExpectBleeds(swapped, [&](int64_t i, int32_t from) {
    EXPECT_EQ(from, 0);
    EXPECT_GE(i % kW, kW / 2);
    EXPECT_LE(i % kW, kW / 2 + reach);
  });
  // An unglazed region receives from its glazed neighbour whatever the passes.
  WcPainting unglazed = TwoRegions(0);
  // By pass order alone region 1, with pass 3, would bleed into region 0; the glazed flags turn
  // the direction round.
  unglazed.Glazed = {1, 0};
  unglazed.RegionPass = {1, 3};
  ExpectBleeds(unglazed, [&](int64_t i, int32_t from) {
    EXPECT_EQ(from, 0);
    EXPECT_GE(i % kW, kW / 2);
  });
}

TEST(WcGaps, OneAndEightWorkersAgree) {
  const auto one = WithWorkers(1, [] { return GapsOf(TwoRegions(100)); });
  const auto eight = WithWorkers(8, [] { return GapsOf(TwoRegions(100)); });
  EXPECT_EQ(one.Gap, eight.Gap);
  EXPECT_EQ(one.Bleed, eight.Bleed);
}

// The two regions with families, pigments and the planes the passes read.
WcPainting WithPigments() {
  WcPainting p = TwoRegions(50);
  p.Families = WcOptics::Families(std::vector<int32_t>{3, 8}, p.Kit);
  p.RegionFamily = {0, 1};
  p.Pigments = {3, 8};
  p.Shares.assign(p.Families.size(), std::vector<float>(2, 0.0f));
  for (size_t f = 0; f < p.Families.size(); ++f)
    for (size_t j = 0; j < p.Families[f].Paints.size(); ++j)
      p.Shares[f][p.Families[f].Paints[j] == 3 ? 0 : 1] = static_cast<float>(p.Families[f].Fractions[j]);
  p.PigmentNoise.assign(2, std::vector<float>(p.Count, 1.0f));
  p.Underwash.assign(p.Count, 0.05f);
  p.TargetDensity.assign(p.Count, 0.5f);
  p.Fitted.assign(p.Count, 0.5);
  p.RegionDensity = {0.5, 0.5};
  p.Gap.assign(p.Count, 0);
  p.Bleed.assign(p.Count, -1);
  return p;
}

// A pass with nothing to paint comes back with Valid false and empty vectors instead of throwing,
// so a caller must look at Valid before indexing Mask or Amounts. The four cases take away, in
// turn, the region, its glazing, its uncovered cells and its paint thickness.
TEST(WcPasses, InvalidPasses) {
  struct Case {
    const char* Name;
    void (*Change)(WcPainting&);
    int32_t Pass;
  };
  const Case cases[] = {
      {"no region of that pass", [](WcPainting&) {}, 3},
      {"no glazed region of that pass", [](WcPainting& p) { p.Glazed = {0, 1}; }, 1},
      {"every cell a gap", [](WcPainting& p) { std::fill(p.Gap.begin(), p.Gap.end(), 2); }, 1},
      {"no thickness above the underwash",
       [](WcPainting& p) {
         std::fill(p.Fitted.begin(), p.Fitted.end(), 0.0);
         std::fill(p.Underwash.begin(), p.Underwash.end(), 0.3f);
       },
       1},
  };
  for (const Case& c : cases) {
    WcPainting p = WithPigments();
    c.Change(p);
    const WcPainting::Pass pass = p.LayerPass(c.Pass);
    EXPECT_FALSE(pass.Valid) << c.Name;
    EXPECT_TRUE(pass.Paints.empty() && pass.Amounts.empty() && pass.Mask.empty()) << c.Name;
  }
}

TEST(WcPasses, ALayerPassPaintsItsRegionsAndWhatBleedsIntoThem) {
  WcPainting p = WithPigments();
  // Three cells of region 0 take region 1's bleed.
  for (int64_t i : {31, 31 + kW, 30 + 2 * kW}) p.Bleed[i] = 1;
  p.Gap[40] = 2;
  const WcPainting::Pass pass = p.LayerPass(2);
  ASSERT_TRUE(pass.Valid);
  EXPECT_EQ(pass.Paints, std::vector<int32_t>{8});  // region 1's family holds pigment 8 only
  for (int64_t i = 0; i < p.Count; ++i) {
    const bool bled = i == 31 || i == 31 + kW || i == 30 + 2 * kW;
    // Region 1 without the gap cell, plus the three bleed cells of region 0, which are painted
    // although their label is 0.
    const float expected = (i % kW >= kW / 2 && i != 40) || bled ? 1.0f : 0.0f;
    ASSERT_EQ(pass.Mask[i], expected) << i;
    if (pass.Soft[i] <= 0.02f) {
      EXPECT_EQ(pass.Amounts[0][i], 0.0f) << i;
    }
  }
  EXPECT_LT(pass.Soft[40], 0.5f);  // a core gap lowers the soft edge
  // This predicate looks at Painted alone, not at pass or glazing, so it takes the whole sheet and
  // the pigments of both families appear, in the order of Pigments.
  const WcPainting::Pass first = p.BuildPass(p.Labels, p.Fitted, [&](int64_t i) { return p.Painted[p.Labels[i]] != 0; },
                                             10 * kScale, WcPainting::PassKind::First);
  ASSERT_TRUE(first.Valid);
  EXPECT_EQ(first.Paints, (std::vector<int32_t>{3, 8}));
  EXPECT_TRUE(std::all_of(first.Mask.begin(), first.Mask.end(), [](float v) { return v == 1.0f; }));
}

TEST(WcPasses, AccentMasksAreWhole3x3BlocksAndTheLastSoftEdgeIsThePlainStretch) {
  WcPainting p = WithPigments();
  // Fitted and target agree, so no cell needs to be darker and there is nothing to accent.
  std::fill(p.Fitted.begin(), p.Fitted.end(), 0.1);
  std::fill(p.TargetDensity.begin(), p.TargetDensity.end(), 0.1f);
  EXPECT_FALSE(p.Accents().has_value());
  // One cell cannot form a 3 x 3 block, however dark. It stays in place for the next part, where
  // the mask must still leave it out.
  p.TargetDensity[5 * kW + 50] = 2.0f;  // an isolated dark cell
  EXPECT_FALSE(p.Accents().has_value());
  for (int32_t y = 10; y < 15; ++y)
    for (int32_t x = 8; x < 14; ++x) p.TargetDensity[y * kW + x] = 0.9f;
  const auto mask = p.Accents();
  ASSERT_TRUE(mask.has_value());
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      if (!(*mask)[y * kW + x]) continue;
      // A mask cell passes if at least one of the 3 x 3 blocks that contain it lies wholly in the
      // mask. Centres on the sheet's border are skipped because their block would leave the sheet.
      bool inBlock = false;
      for (int32_t cy = y - 1; cy <= y + 1; ++cy)
        for (int32_t cx = x - 1; cx <= x + 1; ++cx) {
          if (cx < 1 || cy < 1 || cx > kW - 2 || cy > kH - 2) continue;
          bool whole = true;
          for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx) whole = whole && (*mask)[(cy + dy) * kW + cx + dx];
          inBlock = inBlock || whole;
        }
      EXPECT_TRUE(inBlock) << x << ", " << y;
      EXPECT_TRUE(x >= 8 && x < 14 && y >= 10 && y < 15) << x << ", " << y;
    }
  const WcPainting::Pass last =
      p.BuildPass(p.Labels, p.Fitted, [&](int64_t i) { return (*mask)[i] != 0; }, 0.6, WcPainting::PassKind::Last);
  ASSERT_TRUE(last.Valid);
  const std::vector<float> blurred = p.Kit.Blur(last.Mask, kW, kH, 1.3, 1.3);
  // The blurred mask is stretched around 0.5 with slope 2.6: 0.5 stays, values under about 0.31
  // become 0 and values over about 0.69 become 1.
  for (int64_t i = 0; i < p.Count; ++i)
    EXPECT_EQ(last.Soft[i], std::clamp((blurred[i] - 0.5f) * 2.6f + 0.5f, 0.0f, 1.0f)) << i;
}

TEST(WcPasses, MatchAmountsFormulaAndBox) {
  const WcPainting p = WithPigments();
  struct Case {
    float Amount, Deposit, Expected;
  };
  // Uniform planes: deposit x clamp(0.95 amount / deposit, 0.2, 5) x soft.
  for (const Case& c : {Case{1, 0.5f, 0.95f}, Case{10, 0.5f, 2.5f}, Case{0.01f, 0.5f, 0.1f}}) {
    std::vector<std::vector<float>> amounts{std::vector<float>(p.Count, c.Amount)};
    std::vector<std::vector<float>> deposits{std::vector<float>(p.Count, c.Deposit)};
    std::vector<float> soft(p.Count, 1.0f);
    soft[7] = 0.0f;
    soft[8] = 0.5f;
    p.MatchAmounts(soft, amounts, deposits);
    EXPECT_NEAR(deposits[0][100], c.Expected, 1e-5);
    EXPECT_EQ(deposits[0][7], 0.0f);
    EXPECT_NEAR(deposits[0][8], c.Expected * 0.5f, 1e-5);
  }
  // A small wash on a large sheet: only its padded box changes.
  WcPainting big = WithPigments();
  // Only the size fields grow while the planes from WithPigments keep 64 x 32 cells, so
  // MatchAmounts must work from its arguments and these fields.
  big.Width = 200;
  big.Height = 120;
  big.Count = 200 * 120;
  std::vector<float> soft(big.Count, 0.0f);
  std::vector<std::vector<float>> amounts{std::vector<float>(big.Count, 0.0f)};
  // The -0.25 marks cells that are left alone; inside the box the zero soft edge turns it into 0.
  std::vector<std::vector<float>> deposits{std::vector<float>(big.Count, -0.25f)};
  for (int32_t y = 10; y < 14; ++y)
    for (int32_t x = 10; x < 14; ++x) {
      soft[y * 200 + x] = 1.0f;
      amounts[0][y * 200 + x] = 1.0f;
      deposits[0][y * 200 + x] = 0.5f;
    }
  big.MatchAmounts(soft, amounts, deposits);
  for (int32_t y = 0; y < 120; ++y)
    for (int32_t x = 0; x < 200; ++x) {
      const float v = deposits[0][y * 200 + x];
      // The wash ends at 13 and the box reaches 48 cells further, so columns and rows from 62 on
      // stay as they were. Towards the top and left the box runs to the sheet's edge, so those
      // cells are zeroed.
      if (x > 13 + 48 || y > 13 + 48)
        ASSERT_EQ(v, -0.25f) << x << ", " << y;
      else if (soft[y * 200 + x] == 0)
        ASSERT_EQ(v, 0.0f) << x << ", " << y;  // outside the soft edge nothing stays
      else
        ASSERT_GT(v, 0.0f);
    }
  // Nothing active: nothing changes.
  std::vector<std::vector<float>> untouched{std::vector<float>(big.Count, -1.0f)};
  // With a soft edge of 0 everywhere there is no box to work in, so the -1 cells are not even set
  // to 0.
  big.MatchAmounts(std::vector<float>(big.Count, 0.0f), amounts, untouched);
  EXPECT_TRUE(std::all_of(untouched[0].begin(), untouched[0].end(), [](float v) { return v == -1.0f; }));
}

}  // namespace
}  // namespace gr

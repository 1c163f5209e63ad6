/*
 * Checks the last stage of a glaze layer: Shape, which evens out one deposit plane, darkens its
 * edges and can granulate it, and Finish, which does this for the paints of a layer. Tests either
 * call Shape on a copy of a deposit, or fill Deposit and Pigment after BeginLayer and compare
 * Finish with Shape applied by hand. Many comparisons are bit for bit, so even a change in the
 * order of float operations can fail them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "WcFixtures.h"
#include "core/Errors.h"
#include "core/image/WcTestPlanes.h"
#include "core/watercolour/WcGlaze.h"

namespace gr {
namespace {

using testing_planes::RandomPlane;
using testing_planes::SameBits;
using testing_planes::WithWorkers;
using testing_wc::ExactKit;

// Sheets of equal size differ only in the granulation flag. Tests that shape with granulation must
// pass true, because the sheet has no grain planes otherwise.
std::unique_ptr<WcSheet> MakeSheet(int32_t w, int32_t h, bool granulation = false) {
  return testing_wc::PaperSheet(w, h, 6, granulation);
}

// A disc of 0.2 with a darker rim, as pigment collects at a wash's edge.
std::vector<float> RimmedDisc(int32_t w, int32_t h, double cx, double cy, double r) {
  std::vector<float> plane(size_t(w) * h, 0.0f);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const double d = std::hypot(x - cx, y - cy);
      // The outer 4 cells of the radius form the rim at 0.35. The inside runs from 0.20 to 0.24 in
      // a repeating pattern, so that flattening has something to even out: at (48, 48) the term is
      // 480 % 5 = 0, which gives 0.2, the lowest value of the pattern.
      if (d <= r) plane[x + size_t(y) * w] = d > r - 4 ? 0.35f : 0.2f + 0.01f * ((x * 7 + y * 3) % 5);
    }
  return plane;
}

TEST(WcGlazeFinish, EdgeDarkeningGrowsWithStainingFromTwoToTen) {
  auto sheet = MakeSheet(96, 96, false);
  WcGlaze g(*sheet, 1, 1.6, 0, 0, ExactKit());
  const std::vector<float> deposit = RimmedDisc(96, 96, 48, 48, 22);
  const auto shaped = [&](float staining) {
    std::vector<float> p = deposit;
    g.Shape(p, 0.1f, staining, false);
    return p;
  };
  const auto s1 = shaped(1), s2 = shaped(2), s6 = shaped(6), s10 = shaped(10), s14 = shaped(14);
  // Staining is held to the range 2 .. 10, so 1 acts as 2 and 14 acts as 10, down to the last bit.
  EXPECT_TRUE(SameBits(s1, s2));
  EXPECT_TRUE(SameBits(s10, s14));
  EXPECT_FALSE(SameBits(s2, s10));
  int64_t darker = 0;
  for (size_t c = 0; c < s2.size(); ++c) {
    ASSERT_GE(s10[c], s2[c]);
    // Between the limits the darkening is linear in the staining: 6 lies (6 - 2) / (10 - 2) = 0.5
    // of the way, so it adds half of what 10 adds.
    ASSERT_NEAR(s6[c] - s2[c], 0.5f * (s10[c] - s2[c]), 2e-7) << c;
    darker += s10[c] > s2[c];
  }
  EXPECT_GT(darker, 50);
  // The inside evened out toward its local mean.
  EXPECT_NE(s2[48 + 48 * 96], deposit[48 + 48 * 96]);
}

TEST(WcGlazeFinish, WithoutGranulationOnlyFlattensAndDarkens) {
  auto sheet = MakeSheet(200, 200, false);
  WcGlaze g(*sheet, 1, 1.6, 0, 0, ExactKit());
  const int32_t paints[] = {7, 1};
  g.BeginLayer(paints);
  g.Deposit[0] = RimmedDisc(200, 200, 150, 150, 15);
  g.Deposit[1] = g.Deposit[0];
  g.Deposit[1][5 + 5 * 200] = 5e-5f;  // too faint to widen the box
  g.Pigment[1][150 + 150 * 200] = 0.1f;
  std::vector<float> expected0 = g.Deposit[0], expected1 = g.Deposit[0];
  // Finish adds the pigment still in suspension to the deposit before it shapes the sum, so the
  // 0.1 must go in ahead of the call to Shape.
  expected1[150 + 150 * 200] += 0.1f;
  g.Shape(expected0, g.Granulation[0], g.Staining[0], false);
  g.Shape(expected1, g.Granulation[1], g.Staining[1], false);
  // Written after Shape because the faint cell lies outside the box that Finish shapes: it keeps
  // its 5e-5 exactly and does not influence the disc.
  expected1[5 + 5 * 200] = 5e-5f;
  const auto result = g.Finish();
  EXPECT_TRUE(SameBits(result[0], expected0));
  EXPECT_TRUE(SameBits(result[1], expected1));
  EXPECT_EQ(g.Pigment[1][150 + 150 * 200], 0.1f);  // Finish does not clear the suspension
  // An imprint asks for the grain planes that this sheet lacks.
  WcGlaze imprint(*sheet, 1, 1.6, 0, 0.5, ExactKit());
  imprint.BeginLayer(paints);
  // The throw must come from Finish itself: the constructor and BeginLayer accept an imprint of
  // 0.5 on this sheet.
  EXPECT_THROW(imprint.Finish(), ArgumentError);
}

TEST(WcGlazeFinish, BorderDepositIsBoxedToTheBorderAndNotFlattenedThere) {
  const int32_t w = 80, h = 60;
  auto sheet = MakeSheet(w, h, false);
  WcGlaze g(*sheet, 1, 1.6, 0, 0, ExactKit());
  const std::vector<float> noise = RandomPlane(w, h, 12);
  std::vector<float> deposit(size_t(w) * h, 0.0f);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 30; ++x) deposit[x + y * w] = 0.1f + 0.3f * noise[x + y * w];
  std::vector<float> shaped = deposit;
  g.Shape(shaped, 0.1f, 2.0f, false);  // staining 2: no edge darkening
  bool inner = false;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const size_t c = x + size_t(y) * w;
      // The deposit fills the top left corner, so its box is cut off at column 0 and row 0. Cells
      // there must keep their exact input value.
      if (x == 0 || y == 0)
        ASSERT_EQ(shaped[c], deposit[c]) << x << "," << y;
      else
        inner = inner || shaped[c] != deposit[c];
    }
  // Without this, a Shape that changed nothing would pass the border check too.
  EXPECT_TRUE(inner);
}

TEST(WcGlazeFinish, FirstLayerTakesFactorOne) {
  const int32_t n = 96;
  auto sheet = MakeSheet(n, n, true);
  WcGlaze g(*sheet, 1, 1.6, 0.6, 0.2, ExactKit());
  const std::vector<float> deposit = RimmedDisc(n, n, 48, 40, 20);
  const auto shaped = [&](std::optional<float> previous) {
    // Shape reads Previous from the glaze, so each call sets or clears it first; a plane left over
    // from the last call would change the result.
    if (previous)
      g.Previous = std::vector<float>(size_t(n) * n, *previous);
    else
      g.Previous.reset();
    std::vector<float> p = deposit;
    g.Shape(p, 0.7f, 1.5f, true);
    return p;
  };
  const auto first = shaped(std::nullopt), zeros = shaped(0.0f), covered = shaped(1.0f);
  EXPECT_FALSE(SameBits(first, deposit));
  double largest = 0, apart = 0;
  for (size_t c = 0; c < first.size(); ++c) {
    // The difference is relative to the amount. The 1e-6 avoids a division by zero outside the
    // disc, where the amount is 0.
    largest = std::max(largest, std::fabs(double(first[c]) - zeros[c]) / (1e-6 + first[c]));
    apart = std::max(apart, std::fabs(double(first[c]) - covered[c]) / (1e-6 + first[c]));
  }
  EXPECT_LT(largest, 1e-5);  // f = exp(0) = 1; only w's precision differs
  EXPECT_GT(apart, 1e-3);
}

TEST(WcGlazeFinish, ShapingWithSparePlanesMatchesShapingAlone) {
  // Boxes that shrink and grow again, with and without the flattening and
  // the granulation, so that the spares are taken too large, resized and
  // let go; their stale values must never show.
  const int32_t w = 120, h = 90;
  auto sheet = MakeSheet(w, h, true);
  WcGlaze g(*sheet, 1, 1.6, 0.6, 0.2, ExactKit());
  struct Case {
    std::vector<float> Deposit;
    float Granulation;
    bool Granulating;
  };
  const std::vector<Case> cases = {{RimmedDisc(w, h, 60, 45, 40), 0.1f, false},
                                   {RimmedDisc(w, h, 20, 20, 8), 0.4f, false},
                                   {RimmedDisc(w, h, 70, 50, 30), 3.0f, false},
                                   {RimmedDisc(w, h, 60, 45, 44), 0.7f, true},
                                   {std::vector<float>(size_t(w) * h, 0.0f), 0.1f, false},
                                   {RimmedDisc(w, h, 90, 70, 12), 0.1f, true}};
  // One object serves all the cases, so their order is part of the test: each case finds the
  // planes as the one before left them.
  WcGlaze::SparePlanes spares;
  for (size_t i = 0; i < cases.size(); ++i) {
    std::vector<float> alone = cases[i].Deposit, lent = cases[i].Deposit;
    g.Shape(alone, cases[i].Granulation, 6.0f, cases[i].Granulating);
    g.Shape(lent, cases[i].Granulation, 6.0f, cases[i].Granulating, &spares);
    EXPECT_TRUE(SameBits(alone, lent)) << "case " << i;
  }
}

TEST(WcGlazeFinish, LargeSheetShapesItsPaintsInTurnAsEachAlone) {
  // Above the side-by-side size the paints are shaped one after another,
  // the largest box first, through spare planes.
  const int32_t w = 640, h = 440;
  // 640 x 440 is 281600 cells. If the limit is raised above that, the sheet must grow too, or the
  // test no longer reaches the path in turn.
  ASSERT_GT(int64_t(w) * h, WcGlaze::kSideBySideCells);
  auto sheet = MakeSheet(w, h, false);
  WcGlaze g(*sheet, 1, 1.6, 0, 0, ExactKit());
  g.BeginLayer(std::vector<int32_t>{0, 6, 11});
  // The largest disc (radius 190) sits in the middle slot, so the order of shaping differs from
  // the order of the paints, and each result must still land in its own slot.
  const WcGlaze::Planes deposits = {RimmedDisc(w, h, 200, 150, 60), RimmedDisc(w, h, 320, 220, 190),
                                    RimmedDisc(w, h, 520, 330, 30)};
  g.Deposit = deposits;
  WcGlaze::Planes expected = deposits;
  for (size_t i = 0; i < expected.size(); ++i) g.Shape(expected[i], g.Granulation[i], g.Staining[i], false);
  const WcGlaze::Planes result = g.Finish();
  ASSERT_EQ(result.size(), expected.size());
  for (size_t i = 0; i < result.size(); ++i) EXPECT_TRUE(SameBits(result[i], expected[i])) << "paint " << i;
}

// Takes one layer through the whole sequence: BeginLayer, AddPaint, two runs, then Finish. The
// flag switches the grain of the sheet and both strengths together, since the strengths need the
// grain planes.
WcGlaze::Planes WholeLayer(int workers, std::vector<int32_t> paints, bool granulating) {
  return WithWorkers(workers, [&] {
    const int32_t w = 130, h = 100;
    auto sheet = MakeSheet(w, h, granulating);
    WcGlaze g(*sheet, 15, 1.6, granulating ? 0.5 : 0, granulating ? 0.3 : 0, ExactKit());
    g.BeginLayer(paints);
    WcGlaze::Planes amounts;
    for (size_t i = 0; i < paints.size(); ++i) amounts.push_back(RimmedDisc(w, h, 50 + 12 * i, 50, 26));
    std::vector<float> water = RimmedDisc(w, h, 60, 50, 30), damp(size_t(w) * h, 0.0f);
    for (size_t c = 0; c < water.size(); ++c) {
      // The rim of the water becomes 0.35 x 2.5 = 0.875 and the inside 0.5 to 0.6, far above the
      // 0.1 at which a cell turns wet.
      water[c] *= 2.5f;
      damp[c] = water[c] > 0 ? 1.0f : 0.3f;
    }
    g.AddPaint(damp, water, 0.9f, amounts);
    g.Run(4);
    g.Run(2);
    // Set after the runs and before Finish, whose shaping reads it.
    g.Previous = RandomPlane(w, h, 2);
    for (float& v : *g.Previous) v *= 0.05f;
    return g.Finish();
  });
}

TEST(WcGlazeFinish, WholeLayerSameForOneAndEightWorkers) {
  for (bool granulating : {false, true})
    for (const std::vector<int32_t>& paints : {std::vector<int32_t>{6}, std::vector<int32_t>{0, 6, 11}}) {
      const auto one = WholeLayer(1, paints, granulating), eight = WholeLayer(8, paints, granulating);
      ASSERT_EQ(one.size(), paints.size());
      for (size_t i = 0; i < one.size(); ++i) {
        EXPECT_TRUE(SameBits(one[i], eight[i])) << granulating << " paints " << paints.size() << " slot " << i;
        double total = 0;
        for (float v : one[i]) total += v;
        // Two empty planes would also match bit for bit, so each paint must have left a real
        // amount.
        EXPECT_GT(total, 1.0);
      }
    }
}

}  // namespace
}  // namespace gr

/*
 * Checks the passes of the wash simulation against values worked out by hand, a slow reference or
 * totals that must be conserved. Most tests call BeginLayer, write the public planes directly,
 * call UpdateTiles so that the active rows and spans cover the wet cells, and then run a single
 * pass such as Dry or Transfer. Others go through AddPaint, Run and Finish. Where a pass writes to
 * a second buffer that then takes the place of the first, a test fills that buffer as well.
 */
#include "core/watercolour/WcGlaze.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "WcFixtures.h"
#include "core/Errors.h"
#include "core/image/WcTestPlanes.h"

namespace gr {
namespace {

using testing_planes::RandomPlane;
using testing_planes::SameBits;
using testing_planes::WithWorkers;
using testing_wc::ExactKit;

std::unique_ptr<WcSheet> MakeSheet(int32_t w, int32_t h, bool granulation = false) {
  return testing_wc::PaperSheet(w, h, 4, granulation);
}

std::vector<float> Disc(int32_t w, int32_t h, double cx, double cy, double r, float inside) {
  std::vector<float> plane(size_t(w) * h, 0.0f);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (std::hypot(x - cx, y - cy) <= r) plane[x + size_t(y) * w] = inside;
  return plane;
}

// A disc of water, dampness and paint for every paint, at decreasing amounts.
void PaintDisc(WcGlaze& g, double cx, double cy, double r) {
  const int32_t w = g.Width, h = g.Height;
  WcGlaze::Planes amounts;
  // Paint i gets 0.3 / (i + 1), so 0.3, 0.15 and so on, and its disc moves 3 cells to the right
  // each time. Where a shifted disc leaves the water, AddPaint multiplies its amount by water 0
  // and no pigment arrives.
  for (int32_t i = 0; i < g.PaintCount; ++i) amounts.push_back(Disc(w, h, cx + 3 * i, cy, r, 0.3f / (i + 1)));
  // The dampness reaches 4 cells past the water, so the wash starts with a ring of damp but dry
  // cells around it.
  g.AddPaint(Disc(w, h, cx, cy, r + 4, 1.0f), Disc(w, h, cx, cy, r, 0.5f), 0.9f, amounts);
}

TEST(WcGlaze, AddPaintScalesThinAmountsAndWetsAboveOneTenth) {
  auto sheet = MakeSheet(8, 1);
  WcGlaze g(*sheet, 1, 1.6, 0, 0, ExactKit());
  const int32_t paints[] = {2};
  g.BeginLayer(paints);
  // The values straddle both thresholds: 0.04 and 0.05 for the thinning of the pigment, 0.1 and
  // 0.10001 for the wet flag, which needs strictly more than 0.1.
  const std::vector<float> water = {0.0f, 0.01f, 0.04f, 0.05f, 0.1f, 0.10001f, 0.5f, 2.0f};
  const std::vector<float> damp(8, 0.5f);
  g.AddPaint(damp, water, 0.9f, {std::vector<float>(8, 0.02f)});
  for (size_t c = 0; c < 8; ++c) {
    const float w = water[c];
    // From water 0.05 upwards the division and the product cancel and the amount stays near 0.02.
    // Below that the divisor stays at 0.05, so water 0.04 leaves 0.016 and water 0 leaves none.
    // The order of operations matters, as the comparison is exact.
    EXPECT_EQ(g.Pigment[0][c], std::clamp(0.02f / std::max(0.05f, w) * w, 0.0f, 1.0f)) << w;
    EXPECT_EQ(g.Wet[c], w > 0.1f ? 1 : 0) << w;
    EXPECT_EQ(g.Water[c], w * 0.9f);
    EXPECT_EQ(g.Pressure[c], w * 0.9f * 0.5f);
    EXPECT_EQ(g.Damp[c], 0.6f * sheet->Capacity[c] * 0.5f);
  }
  EXPECT_FLOAT_EQ(g.Pigment[0][1], 0.004f);  // 0.02 x 0.01 / 0.05
  // The layer has one paint, so a list without amount planes is rejected.
  EXPECT_THROW(g.AddPaint(damp, water, 0.9f, {}), ArgumentError);
  // Pigments are numbered 0 to 12, so 13 is the first number that is out of range.
  const int32_t bad[] = {13};
  EXPECT_THROW(g.BeginLayer(bad), ArgumentError);
}

TEST(WcGlaze, SpansOfPartialTilesEndAtTheLastColumn) {
  struct Case {
    int32_t W, H, X, Y;
    // Pairs of first and last column, both inclusive.
    std::vector<int32_t> Spans;  // of the wet cell's tile row
  };
  // A wet cell activates its own tile of 32 columns and the tile on either side. For column 69 of
  // 70 that is tiles 1 to 3, columns 32 to 127, cut to 32 .. 69; column 100 of 200 lies in tile 3
  // and gives 64 .. 159 without a cut.
  const Case cases[] = {{70, 45, 69, 44, {32, 69}}, {70, 45, 0, 0, {0, 63}}, {100, 40, 50, 10, {0, 95}}, {100, 40, 70, 10, {32, 99}},
                        {200, 33, 100, 32, {64, 159}}, {31, 5, 30, 4, {0, 30}}};
  for (const Case& t : cases) {
    auto sheet = MakeSheet(t.W, t.H);
    WcGlaze g(*sheet, 1, 1.6, 0, 0, ExactKit());
    const int32_t paints[] = {0};
    g.BeginLayer(paints);
    g.Wet[t.X + size_t(t.Y) * t.W] = 1;
    g.UpdateTiles();
    // RowSpans is indexed by tile row, while ActiveRows lists single cell rows.
    EXPECT_EQ(g.RowSpans[t.Y / 32], t.Spans) << t.W << "x" << t.H;
    // Rows follow the same rule as columns: for row 44 of 45 the tile row is 1, so the active rows
    // run from 0 to min(45, 96) - 1 = 44.
    const int32_t top = std::max(0, t.Y / 32 - 1) * 32, bottom = std::min(t.H, (t.Y / 32 + 2) * 32) - 1;
    ASSERT_FALSE(g.ActiveRows.empty());
    EXPECT_EQ(g.ActiveRows.front(), top);
    EXPECT_EQ(g.ActiveRows.back(), bottom);
    EXPECT_EQ(g.ActiveRows.size(), size_t(bottom - top + 1));
  }
}

TEST(WcGlaze, VelocityUpdateLeavesBorderFacesAlone) {
  const int32_t w = 40, h = 36;
  auto sheet = MakeSheet(w, h);
  WcGlaze g(*sheet, 1, 1.6, 0, 0, ExactKit());
  const int32_t paints[] = {0};
  g.BeginLayer(paints);
  std::fill(g.Wet.begin(), g.Wet.end(), 1);
  // U holds w + 1 faces in each row and V holds h + 1 rows of w faces. A plane one larger in both
  // directions has enough values for either.
  const std::vector<float> noise = RandomPlane(w + 1, h + 1, 3);
  for (size_t i = 0; i < g.U.size(); ++i) g.U[i] = noise[i] - 0.5f;
  for (size_t i = 0; i < g.V.size(); ++i) g.V[i] = noise[i] * 0.3f;
  g.Pressure = RandomPlane(w, h, 5);
  // The 7 is a marker. The pass writes its result to U2 and V2, which then become U and V, so a
  // border face that still shows 7 was not written.
  std::fill(g.U2.begin(), g.U2.end(), 7.0f);
  std::fill(g.V2.begin(), g.V2.end(), 7.0f);
  g.UpdateTiles();
  g.UpdateVelocities(0.5);
  for (int32_t y = 0; y < h; ++y) {
    EXPECT_EQ(g.U[y * (w + 1)], 7.0f);
    EXPECT_EQ(g.U[w + y * (w + 1)], 7.0f);
    // An inner face must have lost the marker, which proves that the pass ran over this row.
    EXPECT_NE(g.U[w / 2 + y * (w + 1)], 7.0f);
  }
  for (int32_t x = 0; x < w; ++x) {
    EXPECT_EQ(g.V[x], 7.0f);
    EXPECT_EQ(g.V[x + size_t(h) * w], 7.0f);
  }
  // The relaxation sets the left and top border faces to 0.
  g.RelaxDivergence();
  for (int32_t y = 0; y < h; ++y) EXPECT_EQ(g.U[y * (w + 1)], 0.0f);
  for (int32_t x = 0; x < w; ++x) EXPECT_EQ(g.V[x], 0.0f);
}

TEST(WcGlaze, EveryRunMeasuresTheVelocityAnew) {
  auto sheet = MakeSheet(96, 80);
  WcGlaze g(*sheet, 2, 1.6, 0, 0, ExactKit());
  const int32_t paints[] = {1};
  g.BeginLayer(paints);
  PaintDisc(g, 48, 40, 20);
  g.Run(3);
  ASSERT_EQ(g.Log.size(), 3u);
  EXPECT_EQ(g.Log[0].VelocitySteps, 1);  // still water: c = 0.001
  // Taken between the two runs, because the next run changes the velocities. Its first step must
  // choose its step count from this value, not from the one the first run began with.
  const double c = std::max(0.001, g.MaxVelocity());
  g.Run(2);
  ASSERT_EQ(g.Log.size(), 5u);
  // Log gets one entry per step, so entry 3 is the first step of the second run. The count is the
  // glaze's second argument, 2, times the velocity, rounded up.
  EXPECT_EQ(g.Log[3].VelocitySteps, WcGlaze::SaturatingCeiling(2 * c));
  // Steps keeps counting across runs: 3 + 2.
  EXPECT_EQ(g.Steps, 5);
}

TEST(WcGlaze, DiscWashStaysLocal) {
  const int32_t n = 200;
  auto sheet = MakeSheet(n, n);
  WcGlaze g(*sheet, 15, 1.6, 0, 0, ExactKit());
  const int32_t paints[] = {3, 7};
  g.BeginLayer(paints);
  PaintDisc(g, 100, 100, 18);
  g.Run(4);
  g.Run(2);
  const auto deposit = g.Finish();
  // Rebuilds from the active rows and their spans the set of cells that the passes may touch.
  // Everything outside it must be exactly 0, not just small, since a pass that strayed past its
  // spans would leave a trace there.
  std::vector<uint8_t> inSpan(size_t(n) * n, 0);
  for (int32_t y : g.ActiveRows) {
    const auto& spans = g.RowSpans[y / 32];
    // The spans are pairs with an inclusive end, hence the step of 2 and the <= in the inner loop.
    for (size_t s = 0; s < spans.size(); s += 2)
      for (int32_t x = spans[s]; x <= spans[s + 1]; ++x) inSpan[x + size_t(y) * n] = 1;
  }
  int64_t outside = 0;
  for (size_t c = 0; c < inSpan.size(); ++c) {
    if (inSpan[c]) continue;
    ++outside;
    ASSERT_EQ(g.Wet[c], 0);
    ASSERT_EQ(g.Water[c], 0.0f);
    ASSERT_EQ(g.Damp[c], 0.0f);
    ASSERT_EQ(g.Pressure[c], 0.0f);
    for (int32_t i = 0; i < 2; ++i) {
      ASSERT_EQ(g.Pigment[i][c], 0.0f);
      ASSERT_EQ(deposit[i][c], 0.0f);
    }
  }
  // Guards the loop above: spans that covered the whole sheet would leave it nothing to check.
  // Here more than 10000 of the 40000 cells must lie outside.
  EXPECT_GT(outside, 10000);
  for (size_t c : {size_t(0), size_t(n - 1), size_t(n) * (n - 1), size_t(n) * n - 1}) {
    EXPECT_EQ(g.Wet[c], 0);
    EXPECT_EQ(g.Water[c], 0.0f);
  }
  double total = 0;
  for (float v : deposit[0]) total += v;
  EXPECT_GT(total, 10);
}

// The outward flow's two blurs of the wet mask, term by term with every
// index mirrored, as a reference for the pass, which takes windows of equal
// values by comparison.
TEST(WcGlaze, OutwardFlowMatchesTheBlursTermByTerm) {
  const int32_t w = 90, h = 75;
  auto sheet = MakeSheet(w, h);
  WcGlaze g(*sheet, 15, 1.6, 0, 0, ExactKit());
  const int32_t paints[] = {0};
  g.BeginLayer(paints);
  // Wet discs, wide and narrow, one cut by the border, and a few wet specks
  // in the dry paper on the left: windows wet throughout, dry throughout and
  // mixed, in blocks and one by one.
  const std::vector<float> noise = RandomPlane(w, h, 5);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const size_t c = x + size_t(y) * w;
      g.Wet[c] = std::hypot(x - 45, y - 37) <= 24 || std::hypot(x - 85, y - 10) <= 9 || (x < 30 && noise[c] > 0.97f);
      g.Pressure[c] = noise[c] * 0.1f;
    }
  g.UpdateTiles();
  // Saved first because FlowOutward lowers Pressure in place.
  const std::vector<float> pressure = g.Pressure;
  const std::vector<double> kernel = WcKit::GaussianKernel(3.5);
  // Run with eight workers, so the comparison also covers the split of the work between them.
  WithWorkers(8, [&] { g.FlowOutward(kernel); });
  const int64_t R = static_cast<int64_t>(kernel.size() / 2);
  const auto blur = [&](auto at) {
    double s = at(0) * kernel[R];
    // Values at equal distance on both sides share one weight and are added as a pair, from the
    // farthest inwards, after the centre. The sum is kept in double and rounded to float once at
    // the end. The pass must give the same bits, so order and precision count.
    for (int64_t j = -R; j <= -1; ++j) s += (static_cast<double>(at(j)) + at(-j)) * kernel[R + j];
    return static_cast<float>(s);
  };
  std::vector<float> columns(size_t(w) * h), expected(size_t(w) * h), expectedPressure = pressure;
  // The columns are blurred first and the rows of that result second. Swapping the two would round
  // differently and would not match MaskV.
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x)
      columns[x + y * w] = blur([&](int64_t j) -> double { return g.Wet[x + WcKit::Reflect(y + j, h) * w]; });
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) {
      const int64_t c = x + y * w;
      expected[c] = blur([&](int64_t j) -> double { return columns[WcKit::Reflect(x + j, w) + y * w]; });
      // Only wet cells lose pressure. Deep inside a wash the blurred mask is about 1 and almost
      // nothing is taken; where it is 0.5, near an edge, the loss is Eta x 0.04 x 0.5. The
      // pressure that remains inside drives water outwards.
      if (g.Wet[c]) expectedPressure[c] -= sheet->Eta[c] * 0.04f * (1 - expected[c]);
    }
  // Whole planes are compared below, so every row has to be active.
  ASSERT_EQ(g.ActiveRows.size(), size_t(h));
  EXPECT_TRUE(SameBits(g.MaskV, columns));
  EXPECT_TRUE(SameBits(g.MaskBlur, expected));
  EXPECT_TRUE(SameBits(g.Pressure, expectedPressure));
}

TEST(WcGlaze, DiffusionCountsChooseThePath) {
  struct Case {
    int64_t Count, Passes;
    bool Super;
  };
  // Counts up to 2 run as plain passes. From 3 on a super step needs fewer: the table fits the
  // smallest s with s (s + 1) / 2 >= count, so 7 needs 4 passes (10, as 3 only reach 6) and 100
  // needs 14 (105, as 13 only reach 91).
  const Case cases[] = {{0, 0, false}, {1, 1, false}, {2, 2, false}, {3, 2, true}, {6, 3, true}, {7, 4, true},
                        {100, 14, true}};
  for (const Case& t : cases) {
    auto sheet = MakeSheet(40, 34);
    WcGlaze g(*sheet, 15, 1.6, 0, 0, ExactKit());
    const int32_t paints[] = {0};
    g.BeginLayer(paints);
    std::fill(g.Wet.begin(), g.Wet.end(), 1);
    std::fill(g.Water.begin(), g.Water.end(), 0.4f);
    g.Pigment[0] = RandomPlane(40, 34, 8);
    // The passes alternate between buffers and leave out the border cells. All three start equal,
    // so the border shows its old value whichever buffer ends up as Pigment.
    g.Pigment2[0] = g.Pigment[0];
    g.Pigment3[0] = g.Pigment[0];
    const std::vector<float> before = g.Pigment[0];
    g.UpdateTiles();
    // DiffusePigment records its counts in the last log entry, which Run would normally have
    // added.
    g.Log.emplace_back();
    g.RatePass();
    g.DiffusePigment(t.Count);
    EXPECT_EQ(g.Log.back().DiffusionPasses, t.Passes) << t.Count;
    EXPECT_EQ(g.Log.back().SuperStep, t.Super) << t.Count;
    // Border cells never diffuse; inner ones do.
    bool changed = false;
    for (int32_t y = 0; y < 34; ++y)
      for (int32_t x = 0; x < 40; ++x) {
        const size_t c = x + size_t(y) * 40;
        if (x == 0 || y == 0 || x == 39 || y == 33)
          ASSERT_EQ(g.Pigment[0][c], before[c]) << t.Count;
        else
          changed = changed || g.Pigment[0][c] != before[c];
      }
    EXPECT_EQ(changed, t.Count > 0);
  }
}

// One dry cell at (10, 10) beside a wet cell at (11, 10).
TEST(WcGlaze, CreepNeedsLittleWaterDampPaperAndAWetNeighbour) {
  struct Case {
    float Water, Damp, Neighbour;
    bool Creeps;
  };
  // The limits are strict: water below 0.05, dampness above 0.15, neighbour water above 0.05. A
  // creeping cell gets the larger of its own water and half the neighbour's, so the first case
  // gives max(0.04, 0.15) = 0.15 and the sixth max(0.04, 0.02505) = 0.04.
  const Case cases[] = {{0.04f, 0.2f, 0.3f, true},    {0.05f, 0.2f, 0.3f, false}, {0.0f, 0.15f, 0.3f, false},
                        {0.0f, 0.1501f, 0.3f, true},  {0.04f, 0.2f, 0.05f, false}, {0.04f, 0.2f, 0.0501f, true},
                        {0.0f, 0.5f, 0.0f, false}};
  auto sheet = MakeSheet(24, 20);
  // A cell whose spread is high enough to pass the chance test at every step.
  for (const Case& t : cases) {
    WcGlaze g(*sheet, 1, 1.6, 0, 0, ExactKit());
    const int32_t paints[] = {0};
    g.BeginLayer(paints);
    int64_t cell = -1;
    // Picks the first inner cell whose spread, relative to the mean and times 1.5, exceeds 1.
    // Columns stop at 21 so that the neighbour at cell + 1 is an inner cell as well.
    for (int32_t y = 1; y < 19 && cell < 0; ++y)
      for (int32_t x = 1; x < 22 && cell < 0; ++x)
        if (sheet->Spread[x + y * 24] / static_cast<float>(sheet->SpreadMean + 1e-9) * 1.5f > 1.0f) cell = x + y * 24;
    ASSERT_GE(cell, 0);
    g.Water[cell] = t.Water;
    g.Damp[cell] = t.Damp;
    g.Wet[cell + 1] = t.Neighbour > 0;
    g.Water[cell + 1] = t.Neighbour;
    g.UpdateTiles();
    g.CreepEdges();
    if (t.Creeps)
      EXPECT_EQ(g.Creep[cell], std::max(t.Water, t.Neighbour * 0.5f)) << t.Water << " " << t.Damp;
    else
      EXPECT_EQ(g.Creep[cell], -1.0f) << t.Water << " " << t.Damp << " " << t.Neighbour;
  }
}

// A wet cell that falls below 0.02 dries only where the smoothed water per
// wet cell around it is below 0.03; its pigment stays suspended while the
// paper holds 0.05 or more.
TEST(WcGlaze, DryingFollowsTheNeighbourhoodAndDampness) {
  struct Case {
    float Around, Damp;
    bool Dries, Settles;
  };
  // With 0.03 all around, the one cell at 0.019 pulls the local average just under 0.03, so it
  // dries; with 0.1 around it stays wet. Dampness alone never dries a cell, as the last case
  // shows, but decides where the pigment of a drying cell goes.
  const Case cases[] = {{0.1f, 0.2f, false, false}, {0.03f, 0.2f, true, false}, {0.03f, 0.0f, true, true},
                        {0.1f, 0.0f, false, false}};
  auto sheet = MakeSheet(48, 40);
  for (const Case& t : cases) {
    WcGlaze g(*sheet, 1, 0.0, 0, 0, ExactKit());
    const int32_t paints[] = {0};
    g.BeginLayer(paints);
    std::fill(g.Wet.begin(), g.Wet.end(), 1);
    std::fill(g.Water.begin(), g.Water.end(), t.Around);
    // CreepEdges does not run here, so the planes are marked by hand as having no creep.
    std::fill(g.Creep.begin(), g.Creep.end(), -1.0f);
    const size_t c = 24 + 20 * 48;
    g.Water[c] = 0.019f;
    g.Damp[c] = t.Damp;
    g.Pigment[0][c] = 0.25f;
    g.Pressure[c] = 0.3f;
    g.UpdateTiles();
    g.Dry();
    EXPECT_EQ(g.Wet[c], t.Dries ? 0 : 1) << t.Around << " " << t.Damp;
    EXPECT_EQ(g.Pressure[c], t.Dries ? 0.0f : 0.3f);
    EXPECT_EQ(g.Pigment[0][c], t.Settles ? 0.0f : 0.25f);
    // Settling moves the whole 0.25 from suspension to the deposit, and nothing is lost between
    // the two.
    EXPECT_EQ(g.Deposit[0][c], t.Settles ? 0.25f : 0.0f);
  }
}

TEST(WcGlaze, SpreadingMovesWaterAndPigmentWithoutLosingThem) {
  const int32_t w = 50, h = 40;
  auto sheet = MakeSheet(w, h);
  WcGlaze g(*sheet, 1, 1.6, 0, 0, ExactKit());
  const int32_t paints[] = {0, 5};
  g.BeginLayer(paints);
  const std::vector<float> noise = RandomPlane(w, h, 21);
  for (size_t c = 0; c < noise.size(); ++c) {
    // Dry cells are scattered among the wet ones, so many wet cells have a dry side that no water
    // may cross.
    g.Wet[c] = noise[c] > 0.2f;
    g.Water[c] = g.Wet[c] ? noise[c] : 0.0f;
    // Dry cells carry pigment too. It counts towards the total and must stay in place.
    g.Pigment[0][c] = 0.5f * noise[c];
    g.Pigment[1][c] = 0.1f;
  }
  g.Water2 = g.Water;
  g.Pigment2 = g.Pigment;
  const auto total = [](const std::vector<float>& p) {
    double s = 0;
    for (float v : p) s += v;
    return s;
  };
  const double water = total(g.Water), first = total(g.Pigment[0]);
  const std::vector<float> before = g.Water;
  g.UpdateTiles();
  g.SpreadWater(0.5);
  // The pass moves amounts from cell to cell, so sums agree up to float rounding. The check that
  // the plane changed rules out a pass that did nothing.
  EXPECT_NEAR(total(g.Water), water, 1e-4);
  EXPECT_NEAR(total(g.Pigment[0]), first, 1e-4);
  EXPECT_FALSE(SameBits(g.Water, before));
  // Dry cells take no part.
  for (size_t c = 0; c < noise.size(); ++c) {
    if (!g.Wet[c]) {
      ASSERT_EQ(g.Water[c], 0.0f);
    }
  }
}

// One wet cell: pigment settles by density x min(1, 0.08 / water), lifts by
// the deposit over the staining, and the paper soaks up at most 0.012.
TEST(WcGlaze, TransferOnOneCell) {
  auto sheet = MakeSheet(4, 4);
  WcGlaze g(*sheet, 1, 1.6, 0, 0, ExactKit());
  const int32_t paints[] = {1};
  g.BeginLayer(paints);
  // Cell (1, 1) of the 4 x 4 sheet.
  const size_t c = 5;
  g.Wet[c] = 1;
  g.Water[c] = 0.4f;
  g.Pigment[0][c] = 0.3f;
  g.Deposit[0][c] = 0.1f;
  g.UpdateTiles();
  g.Transfer();
  // The factor is 0.08 / 0.4 = 0.2, already below 1, so the limit is left out here. A higher
  // staining divides the lift and so holds more paint in the paper.
  const double e = 0.08 / 0.4f, r = g.Density[0] * e;
  const double down = 0.3f * r, up = 0.1f * r / g.Staining[0];
  // The net amount is computed first, in double, and added to the old value before rounding to
  // float. Another order could differ in the last bit and fail the exact comparison.
  EXPECT_EQ(g.Deposit[0][c], static_cast<float>((down - up) + 0.1f));
  EXPECT_EQ(g.Pigment[0][c], static_cast<float>((up - down) + 0.3f));
  // The paper takes the least of 0.012, the room left below its capacity (its dampness is still 0)
  // and the water present. What it takes leaves the water.
  const double t = std::min(std::min(0.012, static_cast<double>(sheet->Capacity[c] - 0.0f)), 0.4);
  EXPECT_EQ(g.Damp[c], static_cast<float>(t));
  EXPECT_EQ(g.Water[c], static_cast<float>(0.4f - t));
  EXPECT_EQ(g.Deposit[0][c + 1], 0.0f);
}

TEST(WcGlaze, MedianOfOddAndEvenCounts) {
  const std::vector<double> odd = {5, 1, 3}, even = {4, 1, 3, 2}, one = {7};
  EXPECT_EQ(WcGlaze::Median(odd), 3);
  // An even count averages the two middle values: 1, 2, 3, 4 gives (2 + 3) / 2. The inputs are
  // unsorted on purpose.
  EXPECT_EQ(WcGlaze::Median(even), 2.5);
  EXPECT_EQ(WcGlaze::Median(one), 7);
  // A plain cast of NaN or of 3e9 to a 32-bit integer is undefined, so NaN becomes 0 and large
  // values stop at the largest integer.
  EXPECT_EQ(WcGlaze::SaturatingCeiling(std::nan("")), 0);
  EXPECT_EQ(WcGlaze::SaturatingCeiling(3e9), 2147483647);
  EXPECT_EQ(WcGlaze::SaturatingCeiling(2.1), 3);
}

}  // namespace
}  // namespace gr

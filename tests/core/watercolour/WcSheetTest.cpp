/*
 * Checks the sheet built from a generated or hand-made paper: its exact values, its borders, its
 * optional grain planes and its independence from the worker count. Most tests go through one
 * helper that generates a paper from a seed and hands its height and absorbency to the sheet. The
 * sheet takes no seed itself, so a test can change the paper while the size stays fixed and see
 * which planes follow. Exact comparisons are used where a formula or another run must be matched
 * to the last bit.
 */
#include "core/watercolour/WcSheet.h"

#include <gtest/gtest.h>

#include <cmath>

#include "WcFixtures.h"
#include "core/Errors.h"
#include "core/image/WcRandom.h"
#include "core/image/WcTestPlanes.h"
#include "core/watercolour/WcPaper.h"

namespace gr {
namespace {

using testing_planes::SameBits;
using testing_planes::WithWorkers;
using testing_wc::ExactKit;

// The seed reaches only the paper; the sheet sees it through the height and absorbency planes.
// Absorbency is dereferenced, so the paper has to carry one.
WcSheet Make(int32_t w, int32_t h, int32_t seed, bool granulation) {
  const WcKit kit = ExactKit();
  const WcPaper paper = WcPaper::Generate(w, h, 9.0, seed, true, false, kit);
  return WcSheet(paper.Height, *paper.Absorbency, w, h, granulation, kit);
}

// Points into the sheet, so the sheet must outlive the result. The position in this list is the
// plane number in a failure message: 4 is Spread, 6 is Eta.
std::vector<const std::vector<float>*> AllPlanes(const WcSheet& s) {
  return {&s.PaperHeight, &s.SlopeX, &s.SlopeY, &s.Capacity, &s.Spread, &s.Chance, &s.Eta,   &s.Grain1,
          &s.Grain2,      &s.Grain3, &s.Grain4, &s.Groups,   &s.Grain5, &s.GrainSoft};
}

TEST(WcSheet, OneAndEightWorkersGiveTheSameSheet) {
  // The one-row and one-column sizes cover sheets with no neighbours in one direction.
  for (const auto& [w, h] : {std::pair{96, 70}, std::pair{200, 1}, std::pair{1, 80}}) {
    const WcSheet one = WithWorkers(1, [&] { return Make(w, h, 3, true); });
    const WcSheet eight = WithWorkers(8, [&] { return Make(w, h, 3, true); });
    const auto a = AllPlanes(one), b = AllPlanes(eight);
    for (size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(SameBits(*a[i], *b[i])) << w << "x" << h << " plane " << i;
    EXPECT_EQ(one.SpreadMean, eight.SpreadMean);
    EXPECT_EQ(one.SpreadMax, eight.SpreadMax);
  }
}

// Edge flow rises from 0.6 times the clamped noise on the top row to 1.4 times
// on the last; a single row is the last row and divides by nothing.
TEST(WcSheet, EdgeFlowFollowsTheRowPosition) {
  const WcKit kit = ExactKit();
  for (const auto& [w, h] : {std::pair{60, 1}, std::pair{40, 2}, std::pair{30, 7}}) {
    const WcSheet sheet = Make(w, h, 5, false);
    // The key names the height before the width, such as "eta-var|1|60" for 60 x 1. A fresh stream
    // with the same key repeats the noise the sheet used.
    WcRandom stream("eta-var|" + std::to_string(h) + "|" + std::to_string(w));
    const double sigmas[] = {30, 90}, ones[] = {1, 1};
    const std::vector<float> e = kit.NoiseField(stream, w, h, sigmas, sigmas, ones, true);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        // The last row is tested first, so a height of 1 never reaches the division by h - 1. With
        // 7 rows, row 3 gives t = 0.5 and a factor of 0.5 * 0.8 + 0.6 = 1.
        const double t = y == h - 1 ? 1.0 : y * (1.0 / (h - 1));
        // Noise 0 gives 0.9, and noise above about 1.36 is cut to 2.4. The clamp works in float
        // and the row factor in double; the exact comparison relies on that mix.
        const float z = std::clamp(1.1f * e[x + y * w] + 0.9f, 0.0f, 2.4f);
        ASSERT_EQ(sheet.Eta[x + y * w], static_cast<float>(z * (t * 0.8 + 0.6))) << w << "x" << h;
      }
    for (float v : sheet.PaperHeight) EXPECT_TRUE(v >= 0 && v <= 1);
  }
}

TEST(WcSheet, GrainPlanesOnlyWithGranulation) {
  const WcSheet plain = Make(64, 48, 2, false), grained = Make(64, 48, 2, true);
  for (const auto* p : {&plain.Grain1, &plain.Grain2, &plain.Grain3, &plain.Grain4, &plain.Groups, &plain.Grain5,
                        &plain.GrainSoft})
    EXPECT_TRUE(p->empty());
  for (const auto* p : {&grained.Grain1, &grained.Grain2, &grained.Grain3, &grained.Grain4, &grained.Groups,
                        &grained.Grain5, &grained.GrainSoft})
    EXPECT_EQ(p->size(), size_t(64) * 48);
  // Turning granulation on must not disturb the planes that both kinds of sheet share.
  EXPECT_TRUE(SameBits(plain.Spread, grained.Spread));
  EXPECT_TRUE(SameBits(plain.Eta, grained.Eta));
  for (float g : grained.Groups) EXPECT_TRUE(g >= 0 && g <= 1);
  for (float g : grained.GrainSoft) EXPECT_TRUE(g >= 0 && g <= 1.5f);
}

// The random planes are keyed by the size alone.
TEST(WcSheet, RandomPlanesDependOnTheSizeOnly) {
  const WcSheet a = Make(70, 50, 1, true), b = Make(70, 50, 9, true);
  EXPECT_FALSE(SameBits(a.PaperHeight, b.PaperHeight));
  EXPECT_TRUE(SameBits(a.Chance, b.Chance));
  EXPECT_TRUE(SameBits(a.Eta, b.Eta));
  EXPECT_TRUE(SameBits(a.Groups, b.Groups));
  // The swapped size has the same 3500 pixels, so a key made from the pixel count alone would fail
  // here.
  const WcSheet swapped = Make(50, 70, 1, true);
  EXPECT_FALSE(SameBits(a.Chance, swapped.Chance));
  EXPECT_FALSE(SameBits(a.Eta, swapped.Eta));
  for (float c : a.Chance) EXPECT_TRUE(c >= 0 && c < 1);
  // Spread depends on the height; on flat papers of any level only its noise
  // is left, and that is shared.
  const WcKit kit = ExactKit();
  const std::vector<float> absorbency(70 * 50, 1.0f);
  const WcSheet low(std::vector<float>(70 * 50, 0.2f), absorbency, 70, 50, false, kit);
  const WcSheet high(std::vector<float>(70 * 50, 0.9f), absorbency, 70, 50, false, kit);
  EXPECT_TRUE(SameBits(low.Spread, high.Spread));
  // This sheet has another paper and no granulation, yet the same size, so its edge flow still
  // matches.
  EXPECT_TRUE(SameBits(low.Eta, a.Eta));
}

// A flat height would divide by zero when normalised: it gives 0 everywhere.
TEST(WcSheet, FlatPaperHasHeightZero) {
  const WcKit kit = ExactKit();
  const std::vector<float> flat(40 * 30, 0.5f), absorbency(40 * 30, 1.0f);
  const WcSheet sheet(flat, absorbency, 40, 30, true, kit);
  for (float v : sheet.PaperHeight) ASSERT_EQ(v, 0.0f);
  // 0.4 is the capacity that belongs to height 0.
  for (float v : sheet.Capacity) ASSERT_EQ(v, 0.4f);
  for (float v : sheet.Grain1) ASSERT_TRUE(std::isfinite(v));
}

TEST(WcSheet, BorderFacesAreZero) {
  for (const auto& [w, h] : {std::pair{45, 33}, std::pair{80, 1}, std::pair{1, 40}}) {
    const WcSheet s = Make(w, h, 7, false);
    // Slopes sit on the faces between pixels, one more than the pixels along their axis: 45 x 33
    // gives 46 * 33 in x and 45 * 34 in y. Face j lies left of pixel j, so faces 0 and w are the
    // borders.
    ASSERT_EQ(s.SlopeX.size(), size_t(w + 1) * h);
    ASSERT_EQ(s.SlopeY.size(), size_t(w) * (h + 1));
    for (int32_t y = 0; y < h; ++y) {
      EXPECT_EQ(s.SlopeX[y * (w + 1)], 0.0f);
      EXPECT_EQ(s.SlopeX[w + y * (w + 1)], 0.0f);
    }
    for (int32_t x = 0; x < w; ++x) {
      EXPECT_EQ(s.SlopeY[x], 0.0f);
      EXPECT_EQ(s.SlopeY[x + size_t(h) * w], 0.0f);
    }
    // A plane of zeros would pass the border checks, so some inner face must differ from 0. One
    // column has no inner faces at all.
    if (w > 2) {
      bool inner = false;
      for (int32_t y = 0; y < h; ++y)
        for (int32_t j = 1; j < w; ++j) inner = inner || s.SlopeX[j + y * (w + 1)] != 0;
      EXPECT_TRUE(inner);
    }
  }
}

TEST(WcSheet, BadPlanesAreRefused) {
  const WcKit kit = ExactKit();
  const std::vector<float> plane(20, 0.5f);
  // Each call breaks one rule: 20 values for 25 pixels, an absorbency one value short, and a width
  // of 0 whose empty planes do match the pixel count.
  EXPECT_THROW(WcSheet(plane, plane, 5, 5, false, kit), ArgumentError);
  EXPECT_THROW(WcSheet(plane, std::vector<float>(19), 5, 4, false, kit), ArgumentError);
  EXPECT_THROW(WcSheet({}, {}, 0, 4, false, kit), ArgumentError);
}

}  // namespace
}  // namespace gr

/*
 * Tests the tone adjustments with number 401, from the arithmetic up to complete runs. ColorMatrix
 * and SplitBlurSharpen are checked as plain numbers, BoxBlur on short rows, and Tone and Structure
 * on flat pictures with one edge or dot, where the change at a given distance can be predicted.
 * RunAdjustments sends five slider values through the runner to check neutral settings, worker
 * counts, the live view and cancelling.
 */
#include "core/effects/photolab/Adjustments.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/EffectRunner.h"
#include "support/FilterPictures.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

// The five values are brightness, contrast, saturation, structure and blur or sharpen. A caller
// passes its own context when it needs to read something back from it or cancel the run; otherwise
// a fresh one lasts for this call.
PixelBuffer RunAdjustments(const PixelBuffer& source, const std::vector<int32_t>& p, EffectContext* context = nullptr) {
  EffectContext own;
  return EffectRunner::Run(401, source, p, context != nullptr ? context : &own);
}

uint32_t Red(uint32_t p) { return (p >> 16) & 0xFFu; }

// Dark left half, light right half.
PixelBuffer Edge(int32_t w, int32_t h) {
  PixelBuffer p(w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) p.Pixels[static_cast<size_t>(y) * w + x] = x < w / 2 ? 0xFF404040u : 0xFFC0C0C0u;
  }
  return p;
}

// The matrix has rows of five entries: the weights of red, green, blue and alpha, then an offset.
// Contrast turns around mid-grey, so the offset is (1 - 1.04) / 2 + 0.01 = -0.01. The saturation
// share mixes each channel with the luma weights 0.213, 0.715 and 0.072 before contrast scales it.
TEST(Adjustments, TheMatrixOfTheDefaults) {
  // 52, 52, 55: offset 0.01, contrast 1.04, saturation 1.1.
  const auto m = Adjustments::ColorMatrix(static_cast<float>((52 - 50) / 200.0), static_cast<float>(52 / 50.0),
                                          static_cast<float>(55 / 50.0));
  EXPECT_NEAR(m[0], ((1 - 1.1f) * 0.213f + 1.1f) * 1.04f, 1e-6f);
  EXPECT_NEAR(m[1], (1 - 1.1f) * 0.715f * 1.04f, 1e-6f);
  EXPECT_NEAR(m[7], (1 - 1.1f) * 0.072f * 1.04f, 1e-6f);
  for (int row = 0; row < 3; ++row) EXPECT_NEAR(m[5 * row + 4], -0.01f, 1e-6f) << row;
  EXPECT_EQ(m[3], 0.0f);
  EXPECT_EQ(m[18], 1.0f);
  EXPECT_EQ(m[19], 0.0f);
}

// The comparison is exact, with no tolerance, because neutral sliders must give back the source
// byte for byte. Structure is neutral at 0 and the other four at 50.
TEST(Adjustments, FiftiesGiveTheIdentity) {
  const auto m = Adjustments::ColorMatrix(0, 1, 1);
  const std::array<float, 20> identity{1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
  EXPECT_EQ(m, identity);
  const PixelBuffer source = test::Noise(23, 17, 5);
  EXPECT_EQ(RunAdjustments(source, {50, 50, 50, 0, 50}), source);
}

// One slider drives both effects, and at most one of them is active. Below 50 sigma is (50 -
// value) / 5, so 40 gives 2; above 50 the gain is (value - 50) / 30, so 52 gives 1 / 15.
TEST(Adjustments, BlurAndSharpenThresholds) {
  struct Case {
    int32_t Value;
    float Sigma, Gain;
  };
  for (const Case& c : {Case{50, 0, 0}, Case{49, 0.2f, 0}, Case{40, 2, 0}, Case{0, 10, 0}, Case{52, 0, 1.0f / 15},
                        Case{80, 0, 1}}) {
    const auto split = Adjustments::SplitBlurSharpen(c.Value);
    EXPECT_FLOAT_EQ(split.Sigma, c.Sigma) << c.Value;
    EXPECT_FLOAT_EQ(split.Gain, c.Gain) << c.Value;
  }
  const PixelBuffer edge = Edge(40, 8);
  // Reads the red byte in row 4. The picture is 40 wide, so column 19 is the last dark one and
  // column 20 the first light one; column 17 is three pixels away from the light side.
  auto at = [](const PixelBuffer& p, int32_t x) { return static_cast<int>(Red(test::At(p, x, 4))); };
  const PixelBuffer slight = Adjustments::Tone(edge, 0, 1, 1, 49, false);
  const PixelBuffer strong = Adjustments::Tone(edge, 0, 1, 1, 40, false);
  const PixelBuffer sharp = Adjustments::Tone(edge, 0, 1, 1, 80, false);
  EXPECT_EQ(Adjustments::Tone(edge, 0, 1, 1, 50, false), edge);
  EXPECT_EQ(at(slight, 17), 0x40);  // sigma 0.2 reaches one pixel at most
  EXPECT_GT(at(strong, 17), 0x40);  // sigma 2 reaches farther
  EXPECT_LT(at(sharp, 19), 0x40);   // the dark side darkens at the edge
  EXPECT_GT(at(sharp, 20), 0xC0);
  EXPECT_EQ(at(sharp, 5), 0x40);
}

TEST(Adjustments, BoxBlurTruncatesItsMeansAndClampsAtTheEdges) {
  std::vector<int32_t> row{0, 0, 9, 0, 0, 10};
  Adjustments::BoxBlur(row, 6, 1, 1, WorkTeam());
  // With radius 1 each value is the mean of three, and the outermost value repeats beyond the end.
  // The last entry is (0 + 10 + 10) / 3 = 6 and the one before it (0 + 0 + 10) / 3 = 3, both with
  // the remainder dropped.
  EXPECT_EQ(row, (std::vector<int32_t>{0, 3, 3, 3, 3, 6}));
  std::vector<int32_t> column{0, 0, 9, 0, 0, 10};
  Adjustments::BoxBlur(column, 1, 6, 1, WorkTeam());
  EXPECT_EQ(column, row);
  std::vector<int32_t> plane(130 * 30);
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<int32_t>((i * 2654435761u) % 251);
  const auto [one, eight] = test::WithOneAndEightWorkers([&] {
    // The blur works in place, so each worker count starts from its own copy of the plane.
    std::vector<int32_t> copy = plane;
    Adjustments::BoxBlur(copy, 130, 30, 6, WorkTeam());
    return copy;
  });
  EXPECT_EQ(one, eight);
}

TEST(Adjustments, StructureRaisesLocalContrastAndLeavesFlatOrBlackAlone) {
  EffectContext context;
  const PixelBuffer grey = test::Filled(20, 20, 0xFF808080u);
  // On a flat picture the blurred luma equals the pixel's own, so there is no local contrast to
  // raise, even with a strength above 0.
  EXPECT_EQ(Adjustments::Structure(grey, 15, context), grey);
  PixelBuffer dot = grey;
  dot.Pixels[10 * 20 + 10] = 0xFFA0A0A0u;
  dot.Pixels[0] = 0xFF000000u;
  const PixelBuffer result = Adjustments::Structure(dot, 100, context);
  EXPECT_GT(Red(result.Pixels[10 * 20 + 10]), 0xA0u);
  EXPECT_EQ(result.Pixels[0], 0xFF000000u);
}

TEST(Adjustments, StructureReachesItsRadiusAndHalvesTheBrightening) {
  // One row of grey 100 (luma 100) with a single 200 in the middle. The box
  // blur of radius p / 10 + 5 carries the bright pixel exactly r pixels far:
  // a grey pixel within r sees a blurred luma above its own and darkens, one
  // beyond r is left alone. The bright pixel itself brightens with half the
  // strength of a darkening.
  struct Case {
    int32_t Structure, Distance, Expected;
  };
  for (const Case& c : {
           // p 15: r 6, k 1.3, a 0.15. Blurred 1400 / 13 = 107: grey gives
           // target 93, delta -1 -> 99; the bright pixel 226 -> +4 -> 204
           // (208 without the halving).
           Case{15, 0, 204}, Case{15, 6, 99}, Case{15, 7, 100},
           // p 50: r 10, k 2, a 0.5. Bright: blurred 104, target 241, delta
           // 20.5 -> 20 -> 220 (228 without the halving).
           Case{50, 0, 220}, Case{50, 10, 97}, Case{50, 11, 100},
           // p 9: r 5. p 100: r 15, k 3, a 1: grey reaches 93.
           Case{9, 5, 99}, Case{9, 6, 100}, Case{100, 15, 93}, Case{100, 16, 100},
       }) {
    // The bright pixel has 30 grey ones on each side. Where a blur window passes the end of the
    // row, the repeated edge value is the same grey, so the edges cannot disturb the sums.
    PixelBuffer row = test::Filled(61, 1, 0xFF646464u);
    row.Pixels[30] = 0xFFC8C8C8u;
    const PixelBuffer result = Adjustments::Structure(row, c.Structure, EffectContext());
    // Both sides are checked at the same distance, so a window shifted by one pixel would fail on
    // one of them. The multiplication copies the expected value into all three colour bytes: 99
    // becomes 0x636363.
    for (int32_t x : {30 - c.Distance, 30 + c.Distance}) {
      EXPECT_EQ(result.Pixels[static_cast<size_t>(x)], 0xFF000000u | 0x010101u * static_cast<uint32_t>(c.Expected))
          << "structure " << c.Structure << " distance " << c.Distance;
    }
  }
}

TEST(Adjustments, RunsThroughTheRunnerWithTheSameBytesForAnyWorkerCount) {
  EXPECT_TRUE(EffectRegistry::Find(401).has_value());
  const PixelBuffer source = test::Noise(67, 45, 3, true);
  const PixelBuffer copy = source;
  // The sets cover typical values, both ends of the range and a mix of brightening, structure and
  // blur, so the separate stages run together as well as at their limits.
  for (const std::vector<int32_t>& p : {std::vector<int32_t>{52, 52, 55, 15, 52}, std::vector<int32_t>{0, 0, 0, 0, 0},
                                        std::vector<int32_t>{100, 100, 100, 100, 100},
                                        std::vector<int32_t>{70, 30, 80, 60, 30}}) {
    const auto [one, eight] = test::WithOneAndEightWorkers([&] { return RunAdjustments(source, p); });
    EXPECT_EQ(one, eight);
    EXPECT_EQ(one.Width, 67);
    // Every colour byte stays within its alpha.
    for (uint32_t px : one.Pixels) {
      for (int shift : {0, 8, 16}) ASSERT_LE((px >> shift) & 0xFFu, px >> 24);
    }
  }
  EXPECT_EQ(source, copy);
  // Pictures one pixel wide or high have no neighbours in one direction. Only the pixel count is
  // checked, so this shows that the run completes at the right size.
  for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 9}, std::pair{9, 1}}) {
    EXPECT_EQ(RunAdjustments(test::Noise(w, h, 2), {52, 52, 55, 15, 52}).Pixels.size(), static_cast<size_t>(w * h));
  }
}

TEST(Adjustments, TheLiveViewShowsTheSourceWithoutStructure) {
  EffectContext context;
  const PixelBuffer source = test::Noise(12, 9, 8);
  RunAdjustments(source, {60, 52, 55, 0, 52}, &context);
  // The view is a callback that the run leaves in the context, so it must be set before it can be
  // called. With structure 0 it has to return the untouched source, although brightness and
  // saturation were changed.
  ASSERT_TRUE(context.LiveView);
  EXPECT_EQ(context.LiveView(), source);
}

TEST(Adjustments, ACancelledRunStops) {
  CancelSource cancel;
  // The token is cancelled before the run begins, so the test does not depend on timing. The
  // exception has to pass through the runner to the caller instead of ending in a partial picture.
  cancel.Cancel();
  EffectContext context;
  context.Cancel = cancel.Token();
  EXPECT_THROW(RunAdjustments(test::Noise(30, 30, 1), {52, 52, 55, 15, 52}, &context), OperationCanceled);
}

}  // namespace
}  // namespace gr

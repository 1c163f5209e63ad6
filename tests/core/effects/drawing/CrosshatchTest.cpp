/*
 * Checks the crosshatch effect from the inside out. Single stages run first on planes small enough
 * to work out by hand. Whole pictures then go through Hatch, which calls Apply directly, or
 * through the effect runner under id 103. An EffectContext carries seed, canvas and callbacks into
 * a run and the live view out of it, while the last seed is a static that outlives each run. The
 * closing test pins fingerprints of the tone plane and of the orientation computed from it.
 */
#include "core/effects/drawing/Crosshatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "DrawingPictures.h"
#include "GeneratedScenes.h"
#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/EffectRunner.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

using test::Filled;

const std::vector<int32_t> kDefaults{75, 50, 35, 25, 20};

// The list needs five entries, as they are indexed unchecked. Entry 1 drives the contours, with 0
// leaving them out, and is the one that SettingsFor does not take.
PixelBuffer Hatch(const PixelBuffer& source, std::vector<int32_t> parameters, EffectContext& context) {
  return Crosshatch::Apply(source, parameters[0], parameters[1], parameters[2], parameters[3], parameters[4],
                           context);
}

// Spacing falls as 30 - 28 * p / 100, so 75 gives 30 - 21 = 9. Contrast is (35 - 50) / 50 = -0.3,
// and the length scale fits 3 + 1.47 * p, which is 39.75 at 25 and 150 at 100. The radius equals
// the spacing at 9 and 2, but is only 24 at slider 0.
TEST(Crosshatch, SettingsFromTheSliders) {
  Crosshatch::Settings defaults = Crosshatch::SettingsFor(75, 35, 25, 20);
  EXPECT_EQ(defaults.Contrast, -0.3f);
  EXPECT_EQ(defaults.Spacing, 9.0f);
  EXPECT_EQ(defaults.LengthScale, 39.75f);
  EXPECT_EQ(defaults.WeightScale, static_cast<float>(0.2 * 3.2 + 0.3));
  EXPECT_EQ(defaults.Radius, 9);

  EXPECT_EQ(Crosshatch::SettingsFor(100, 50, 0, 0).Spacing, 2.0f);
  EXPECT_EQ(Crosshatch::SettingsFor(100, 50, 0, 0).Radius, 2);
  // Here 30 - 28.28 = 1.72 still stands, while 102 would give 1.44 and is raised to the floor of
  // 1.6.
  EXPECT_EQ(Crosshatch::SettingsFor(101, 50, 0, 0).Spacing, static_cast<float>(30 - 1.01 * 28));
  EXPECT_EQ(Crosshatch::SettingsFor(102, 50, 0, 0).Spacing, 1.6f);
  EXPECT_EQ(Crosshatch::SettingsFor(0, 50, 0, 0).Radius, 24);
  EXPECT_EQ(Crosshatch::SettingsFor(0, 100, 100, 100).Contrast, 1.0f);
  EXPECT_EQ(Crosshatch::SettingsFor(0, 100, 100, 100).LengthScale, 150.0f);
  EXPECT_EQ(Crosshatch::SettingsFor(0, 0, 0, 0).WeightScale, 0.3f);
}

TEST(Crosshatch, BoxBlurIsARunningMeanCutAtTheEnds) {
  std::vector<float> row{0, 0, 3, 0, 0};
  Crosshatch::BoxBlur(row, 5, 1, 1);
  EXPECT_EQ(row, (std::vector<float>{0, 1, 1, 1, 0}));

  // The same values down a column.
  std::vector<float> column{0, 0, 3, 0, 0};
  Crosshatch::BoxBlur(column, 1, 5, 1);
  EXPECT_EQ(column, row);

  // 2 x 2 with radius 5: every window holds the whole plane.
  std::vector<float> square{1, 2, 3, 6};
  // The mean is 12 / 4 = 3, so the divisor has to be the number of cells inside the plane, not the
  // full window. The row above cannot show this, because its cut windows hold only zeros.
  Crosshatch::BoxBlur(square, 2, 2, 5);
  EXPECT_EQ(square, (std::vector<float>{3, 3, 3, 3}));
}

TEST(Crosshatch, ExtentStopsAtToneChangesAndTheBorder) {
  // Tone 0 for x < 5, 1 from x = 5 on, one row.
  std::vector<float> tone{0, 0, 0, 0, 0, 1, 1, 1, 1, 1};
  // Steps 1.5, 3, 4.5 reach columns 2, 3, 4 (4.5 rounds to even); 6 fails.
  EXPECT_EQ(Crosshatch::Extent(tone, 10, 1, 0, 0, 1, 0, 100, 0), 4.5f);
  // The next step, 4.5, lies past the limit of 3.5, so the limit itself is returned; 1.2 is
  // reached even before the first step. Leftward the first step already leaves the plane, which
  // gives 0.
  EXPECT_EQ(Crosshatch::Extent(tone, 10, 1, 0, 0, 1, 0, 3.5f, 0), 3.5f);
  EXPECT_EQ(Crosshatch::Extent(tone, 10, 1, 0, 0, -1, 0, 100, 0), 0.0f);
  EXPECT_EQ(Crosshatch::Extent(tone, 10, 1, 0, 0, 1, 0, 1.2f, 0), 1.2f);
  // A difference of exactly 0.16 does not stop it.
  std::vector<float> gentle(10, 0.16f);
  // The last argument is the reference tone, 0 here, against 0.16 everywhere in the plane. Column
  // 9 is still inside the row.
  EXPECT_EQ(Crosshatch::Extent(gentle, 10, 1, 0, 0, 1, 0, 9, 0), 9.0f);
}

TEST(Crosshatch, OrientationFollowsTheEdges) {
  std::vector<float> flat(16 * 12, 0.5f);
  for (float a : Crosshatch::Orientation(flat, 16, 12, 2)) {
    // A flat plane has no gradient, yet the angle must still be a definite number, at the borders
    // too.
    ASSERT_NEAR(a, 3 * M_PI / 4, 1e-6);
  }
  // Tone rising to the right: the edges run vertically.
  std::vector<float> ramp(16 * 12);
  for (int32_t i = 0; i < 16 * 12; ++i) ramp[i] = (i % 16) / 4.0f;
  for (float a : Crosshatch::Orientation(ramp, 16, 12, 2)) {
    ASSERT_NEAR(a, M_PI / 2, 2e-3);
  }
}

TEST(Crosshatch, InkDarkensTowardTheInkGrey) {
  EXPECT_EQ(Crosshatch::InkChannel(16, 0xFFFF0000u, 0), 255u);
  EXPECT_EQ(Crosshatch::InkChannel(16, 0xFFFF0000u, 255), 18u);
  EXPECT_EQ(Crosshatch::InkChannel(0, 0xFFFF0000u, 255), 18u);
  // The arguments are shift, pixel and strength: (200 * 155 + 18 * 100) / 255 = 32800 / 255, cut
  // to 128. Full strength lands on 18 even from 0, so ink lightens pure black.
  EXPECT_EQ(Crosshatch::InkChannel(8, 0xFF00C800u, 100), (200u * 155 + 1800) / 255);
}

TEST(Crosshatch, WhiteAndTinyPicturesComeBackUnchanged) {
  // White has no tone to hatch; below 2 x 2 the picture is returned as a copy.
  for (const PixelBuffer& picture : {Filled(40, 30, 0xFFFFFFFFu), Filled(1, 9, 0xFF000000u)}) {
    EffectContext context;
    EXPECT_EQ(Hatch(picture, kDefaults, context), picture);
  }
}

TEST(Crosshatch, BlackPictureGetsEveryLayerInGrey) {
  EffectContext context;
  PixelBuffer black = Filled(48, 48, 0xFF000000u);
  std::vector<int32_t> progress;
  context.Progress = [&](int32_t p) { progress.push_back(p); };
  PixelBuffer result = Hatch(black, {75, 0, 35, 25, 20}, context);
  EXPECT_FALSE(test::HasColour(result));
  uint32_t darkest = *std::min_element(result.Pixels.begin(), result.Pixels.end());
  EXPECT_LT(darkest & 0xFF, 100u);
  EXPECT_EQ(progress, (std::vector<int32_t>{15, 30, 40, 50, 60, 70, 80, 90, 100}));
}

TEST(Crosshatch, TransparentSourcePixelsStayTransparent) {
  EffectContext context;
  PixelBuffer source = test::Photo(40, 40);
  // Alpha 9 instead of 0: so faint a pixel counts as transparent too and must come out as 0, while
  // the rows below stay fully opaque.
  for (int32_t i = 0; i < 40 * 10; ++i) source.Pixels[i] = 0x09000000u;
  PixelBuffer result = Hatch(source, kDefaults, context);
  for (int32_t i = 0; i < 40 * 10; ++i) ASSERT_EQ(result.Pixels[i], 0u) << i;
  for (int32_t i = 40 * 10; i < 40 * 40; ++i) ASSERT_GE(result.Pixels[i], 0xFF000000u) << i;
}

TEST(Crosshatch, RepeatableWithoutASeedAndChangedByOne) {
  PixelBuffer scene = test::Photo(64, 48);
  EffectContext first, second, seeded;
  // Neither run uses 77, so the 0 read below must have been written by the unseeded run. The field
  // holds only the latest seed, which is why it is read before the seeded run starts.
  EffectContext::LastSeed = 77;
  PixelBuffer a = Hatch(scene, kDefaults, first);
  EXPECT_EQ(EffectContext::LastSeed.load(), 0);
  PixelBuffer b = Hatch(scene, kDefaults, second);
  seeded.FixedSeed = 12345;
  PixelBuffer c = Hatch(scene, kDefaults, seeded);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(EffectContext::LastSeed.load(), 12345);
}

TEST(Crosshatch, ContoursAreInkedOnlyWhenAsked) {
  PixelBuffer scene = test::Photo(64, 48);
  EffectContext without, with;
  PixelBuffer plain = Hatch(scene, {75, 0, 35, 25, 20}, without);
  PixelBuffer inked = Hatch(scene, {75, 80, 35, 25, 20}, with);
  int32_t darker = 0;
  for (size_t i = 0; i < plain.Pixels.size(); ++i) {
    // Ink pulls toward the grey 18, so only what is lighter gets darker.
    if ((plain.Pixels[i] & 0xFF) >= 18) {
      ASSERT_LE(inked.Pixels[i] & 0xFF, plain.Pixels[i] & 0xFF);
    }
    darker += (inked.Pixels[i] & 0xFF) < (plain.Pixels[i] & 0xFF);
  }
  EXPECT_GT(darker, 20);
}

TEST(Crosshatch, CanvasColoursShowUnderTheHatching) {
  EffectContext context;
  context.Background = std::make_shared<const PixelBuffer>(Filled(40, 40, 0xFFC04020u));
  PixelBuffer white = Filled(40, 40, 0xFFFFFFFFu);
  EXPECT_EQ(Hatch(white, kDefaults, context), Filled(40, 40, 0xFFC04020u));

  PixelBuffer result = Hatch(Filled(40, 40, 0xFF000000u), kDefaults, context);
  EXPECT_TRUE(test::HasColour(result));
  // With equal alpha, red is the highest byte that differs, so the minimum is a pixel with the
  // least red. It must fall below the canvas's 0xC0 to show that ink darkened the canvas.
  uint32_t darkest = *std::min_element(result.Pixels.begin(), result.Pixels.end());
  EXPECT_LT((darkest >> 16) & 0xFF, 0xC0u);
}

TEST(Crosshatch, LiveViewShowsTheDrawing) {
  EffectContext context;
  PixelBuffer result = Hatch(test::Photo(32, 24), kDefaults, context);
  ASSERT_TRUE(context.LiveView);
  EXPECT_EQ(context.LiveView(), result);
}

TEST(Crosshatch, LiveViewCanBeAskedWhileDrawing) {
  EXPECT_GT(test::ExpectLiveViewDuringRun(103, test::Photo(64, 48), kDefaults), 2);
}

TEST(Crosshatch, CancelledRunFails) { test::ExpectCancelledRunFails(103, test::Photo(32, 32), kDefaults); }

// Cancelled after the first layer, while the grid walk runs ahead of the
// drawing on a thread of its own: the run fails and leaves no thread behind.
TEST(Crosshatch, RunCancelledWhileHatchingFails) {
  for (int cores : {1, 8}) {
    test::ScopedCores scoped(cores);
    EffectContext context;
    CancelSource cancel;
    context.Cancel = cancel.Token();
    int reports = 0;
    context.Progress = [&](int32_t percent) {
      // Reports of 15 and 30 pass; the first from 40 on cancels from inside the callback. More may
      // follow before the run stops, so the count below is a lower bound that proves the run had
      // got this far.
      if (percent >= 40) ++reports, cancel.Cancel();
    };
    EXPECT_THROW(EffectRunner::Run(103, test::Photo(160, 120), {100, 0, 35, 25, 20}, &context), OperationCanceled)
        << cores;
    EXPECT_GE(reports, 1) << cores;
  }
}

TEST(Crosshatch, RunnerGivesTheSameBytesWithOneAndEightWorkers) {
  PixelBuffer scene = test::Photo(96, 72);
  PixelBuffer one = test::ExpectSameWithOneAndEightWorkers(103, scene, kDefaults);
  EffectContext direct;
  EXPECT_EQ(Hatch(scene, kDefaults, direct), one);
}

}  // namespace
}  // namespace gr

namespace gr {
namespace {

// Xors in each byte and then multiplies, taking the low byte first by shifting, so the byte order
// of the machine does not matter. It sees bits, not values: 0.0 and -0.0 differ. The start value
// is part of the pinned numbers below.
uint64_t Fingerprint(const std::vector<float>& plane, uint64_t h = 1469598103934665603ull) {
  for (float v : plane) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    for (int k = 0; k < 4; ++k) h = (h ^ ((bits >> (8 * k)) & 0xFF)) * 1099511628211ull;
  }
  return h;
}

// Pinned on a generated picture, so that a change of a constant or of the
// order of a step shows; update only with a reason.
TEST(Crosshatch, PinnedToneAndOrientation) {
  PixelBuffer photo = test::Photo(120, 90);
  std::vector<float> tone = Crosshatch::Tone(photo, Crosshatch::SettingsFor(75, 35, 25, 20).Contrast);
  EXPECT_EQ(Fingerprint(tone), 11796282782129027043ull);
  // Orientation reads the tone plane, so when both numbers change, look at Tone first; when only
  // this one does, the change is in Orientation. Radius 9 is what slider 75 gives.
  EXPECT_EQ(Fingerprint(Crosshatch::Orientation(tone, 120, 90, 9)), 9506390368921166005ull);
}

}  // namespace
}  // namespace gr

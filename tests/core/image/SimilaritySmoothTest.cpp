/*
 * Pins the behaviour of a smoothing filter that averages neighbours whose colour is close enough
 * to the centre pixel. Hand-made rows give results that can be worked out on paper, while uniform
 * and noise pictures check sizes, pass counts and the reduced-size route. The later tests compare
 * Apply with itself or with Pass under another worker count, a live-view context or a cancelled
 * run. Most comparisons are exact, so a change in rounding or in the order of sums shows up as a
 * failure.
 */
#include "core/image/SimilaritySmooth.h"

#include <gtest/gtest.h>

#include "core/effects/EffectContext.h"
#include "core/effects/RunScope.h"
#include "core/image/Resample.h"
#include "support/FilterPictures.h"

namespace gr {
namespace {

using namespace test;

// The multiplication copies v into the three colour bytes, so v must stay within 0 to 255; 256
// would carry into the next channel.
uint32_t Grey(uint32_t v) { return 0xFF000000u | v * 0x010101u; }

PixelBuffer Row(std::vector<uint32_t> pixels) {
  // The width is read before the move below empties the vector.
  PixelBuffer p(static_cast<int>(pixels.size()), 1);
  p.Pixels = std::move(pixels);
  return p;
}

TEST(SimilaritySmooth, RangeSigmaZeroIsAGaussianWithinTheThreshold) {
  PixelBuffer p = Row({Grey(100), Grey(110), Grey(120), Grey(250)});
  // A missing neighbour adds no weight: the first pixel is (100 + 0.8007 * 110) / 1.8007 = 104.4.
  // Repeating the edge pixel would give 103 instead.
  PixelBuffer r = SimilaritySmooth::Apply(p, 1, 30, 1, 1.5f, 0.0f);
  // Neighbour weight exp(-1 / 4.5) = 0.8007; 250 is beyond the threshold.
  EXPECT_EQ(r.Pixels, (std::vector<uint32_t>{Grey(104), Grey(110), Grey(116), Grey(250)}));
}

TEST(SimilaritySmooth, ThresholdGatesBySquaredDistance) {
  PixelBuffer within = Row({0xFF404040u, 0xFF5E4040u});  // 30 in red only: 900
  // The distance equals 30 * 30 exactly, so this also pins the bound as inclusive.
  PixelBuffer r = SimilaritySmooth::Apply(within, 1, 30, 1, 1.5f, 0.0f);
  EXPECT_NE(r.Pixels[0], within.Pixels[0]);
  PixelBuffer beyond = Row({0xFF404040u, 0xFF525252u});  // 18 in each: 972
  EXPECT_EQ(SimilaritySmooth::Apply(beyond, 1, 30, 1, 1.5f, 0.0f), beyond);
}

TEST(SimilaritySmooth, TransparentPixelsAreCopiedAndNeverContribute) {
  // The clear pixel lies only 3 * 10 * 10 = 300 from its neighbours, below the limit of 900.
  // Transparency alone keeps its black out of the average.
  PixelBuffer p = Row({0xFF0A0A0Au, 0u, 0xFF0A0A0Au, 0x800A0A0Au});
  PixelBuffer r = SimilaritySmooth::Apply(p, 1, 30, 2, 1.5f, 0.0f);
  EXPECT_EQ(r.Pixels[1], 0u);
  EXPECT_EQ(r.Pixels[0], 0xFF0A0A0Au);
  EXPECT_EQ(r.Pixels[3] >> 24, 0x80u);  // alpha is kept
}

TEST(SimilaritySmooth, UniformAndNarrowPicturesStay) {
  PixelBuffer grey = Filled(31, 17, 0xFF556677u);
  EXPECT_EQ(SimilaritySmooth::Apply(grey, 3, 30, 3, 1.2f, 8.0f), grey);
  PixelBuffer narrow = Filled(2, 100, 0xFF102030u);
  EXPECT_EQ(SimilaritySmooth::Apply(narrow, 5, 30, 3, 1.5f, 0.0f, std::nullopt, {}, true), narrow);
  // With radius 2 the window overhangs a picture two pixels wide at both columns.
  PixelBuffer noisyNarrow = Noise(2, 100, 3);
  EXPECT_EQ(SimilaritySmooth::Apply(noisyNarrow, 2, 30, 2, 1.5f, 10.0f).Width, 2);
}

TEST(SimilaritySmooth, PassesReportAndZeroPassesCopy) {
  PixelBuffer p = Noise(20, 20, 4);
  std::vector<int> heard;
  SimilaritySmooth::Apply(p, 2, 30, 3, 1.5f, 5.0f, std::nullopt, [&](int l) { heard.push_back(l); });
  EXPECT_EQ(heard, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(SimilaritySmooth::Apply(p, 2, 30, 0, 1.5f, 5.0f), p);
}

TEST(SimilaritySmooth, HalfResolutionOnlyForLargeEnoughPictures) {
  PixelBuffer small = Noise(42, 60, 5);  // half width 21 < 4 * 5 + 2
  EXPECT_EQ(SimilaritySmooth::Apply(small, 5, 30, 2, 1.5f, 0.0f, std::nullopt, {}, true),
            SimilaritySmooth::Pass(small, 5, 30, 2, 1.5f, 0.0f));
  // The smaller half side is exactly 4 * 5 + 2 = 22, so this picture sits on the limit and still
  // takes the reduced route.
  PixelBuffer large = Noise(44, 46, 6);  // half sides 22 and 23
  SamplingOptions s = SamplingOptions::LinearMipmapNearest();
  PixelBuffer expected = Resample::CompositeUp(
      SimilaritySmooth::Pass(Resample::Resize(large, 22, 23, s, false), 5, 30, 2, 1.5f, 0.0f), large, s);
  EXPECT_EQ(SimilaritySmooth::Apply(large, 5, 30, 2, 1.5f, 0.0f, std::nullopt, {}, true), expected);
}

TEST(SimilaritySmooth, LiveViewShowsThePassInput) {
  PixelBuffer p = Noise(16, 12, 7);
  EffectContext context;
  PixelBuffer once = SimilaritySmooth::Apply(p, 2, 60, 1, 1.5f, 20.0f, std::nullopt, {}, false, &context);
  // An assertion that ends the test, because the view is called on the next line.
  ASSERT_TRUE(context.LiveView);
  EXPECT_EQ(context.LiveView(), p);
  PixelBuffer twice = SimilaritySmooth::Apply(p, 2, 60, 2, 1.5f, 20.0f, std::nullopt, {}, false, &context);
  // The view now holds what entered the second pass, which is the result of the first. It can be
  // compared with the single-pass run because a pass does not depend on how many follow.
  EXPECT_EQ(context.LiveView(), once);
  EXPECT_EQ(twice, SimilaritySmooth::Apply(p, 2, 60, 2, 1.5f, 20.0f));
}

TEST(SimilaritySmooth, SameBytesWithOneAndEightWorkers) {
  PixelBuffer p = Noise(60, 90, 8, true);
  auto [one, eight] = WithOneAndEightWorkers([&] { return SimilaritySmooth::Apply(p, 3, 60, 3, 1.5f, 12.0f); });
  EXPECT_EQ(one, eight);
  ParallelOptions single{1};
  EXPECT_EQ(SimilaritySmooth::Apply(p, 3, 60, 3, 1.5f, 12.0f, single), one);
}

// A pass takes seconds on a large picture: in a cancelled run its rows stop,
// with one worker as with many, before the first pass is done.
TEST(SimilaritySmooth, RowsStopInACancelledRun) {
  const PixelBuffer picture = Resample::Resize(Row({Grey(10), Grey(200), Grey(40), Grey(90)}), 64, 48,
                                               SamplingOptions::Linear(), false);
  CancelSource run;
  run.Cancel();
  // Apply gets no token as an argument; it meets the cancelled run through this scope, which must
  // therefore outlive the calls below.
  const RunScope scope(run.Token());
  for (int workers : {1, 8}) {
    int passes = 0;
    EXPECT_THROW(SimilaritySmooth::Apply(picture, 3, 30, 2, 1.5f, 0.0f, ParallelOptions{workers},
                                         [&](int) { ++passes; }),
                 OperationCanceled)
        << workers;
    EXPECT_EQ(passes, 0) << workers;
  }
}

}  // namespace
}  // namespace gr

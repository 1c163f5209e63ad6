/*
 * Tests the classic enlargement from its smallest parts upward: the cubic kernel and the edge
 * index rules, the tap tables built on them, plane resizing, doubling and stepwise growth, and
 * last ClassicUpscale on packed pixels. Constant planes have to come back constant, while
 * generated scenes with a diagonal edge give the detail steps something to work on. Some tests
 * measure one function with another: back projection is judged through Resize, and the
 * self-example step takes its bounds from Enlarge. A change low down can therefore show in several
 * tests.
 */
#include "core/upscale/ClassicEnlargement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/effects/stylize/KavoEffect.h"
#include "support/FilterPictures.h"
#include "UpscalePictures.h"

namespace gr::Upscaler {
namespace {

TEST(UpscalerCubic, KeysKernelWithAMinusThreeQuarters) {
  // With A = -0.75 the inner piece gives 1.25 × 0.125 - 2.25 × 0.25 + 1 = 0.59375 at 0.5, and the
  // outer piece gives -0.75 × 0.125 = -0.09375 at 1.5. From distance 2 outward the weight is 0, so
  // four taps are enough.
  const std::pair<double, float> cases[] = {
      {0.0, 1.0f},      {0.5, 0.59375f},  {-0.5, 0.59375f}, {1.0, 0.0f},
      {1.5, -0.09375f}, {-1.5, -0.09375f}, {2.0, 0.0f},      {3.0, 0.0f},
  };
  for (const auto& [x, expected] : cases) EXPECT_FLOAT_EQ(Cubic(x), expected) << x;
}

TEST(UpscalerMirror, RepeatsTheEdgeSample) {
  struct Case {
    int32_t I, M, Expected;
  };
  // The pattern has period 2M, as the edge sample counts twice. Indices more than one length
  // outside fold repeatedly: -7 in 3 becomes 6, then -1, then 0.
  const Case cases[] = {{-1, 5, 0}, {-2, 5, 1}, {5, 5, 4}, {6, 5, 3}, {2, 5, 2},
                        {-1, 1, 0}, {3, 1, 0},  {-7, 3, 0}, {9, 3, 2}};
  for (const Case& c : cases) EXPECT_EQ(Mirror(c.I, c.M), c.Expected) << c.I << " in " << c.M;
}

TEST(UpscalerReflect, ReflectsAboutTheEdgeWithoutRepeatingIt) {
  struct Case {
    int32_t I, N, Expected;
  };
  // Here the edge sample counts once: 5 in 5 becomes 2 × 4 - 5 = 3, where Mirror gives 4. A length
  // of 1 leaves nothing to reflect onto, so each index has to give 0.
  const Case cases[] = {{-1, 5, 1}, {5, 5, 3}, {-2, 5, 2}, {6, 5, 2}, {0, 1, 0}, {-3, 1, 0}, {4, 1, 0}};
  for (const Case& c : cases) EXPECT_EQ(KavoEffect::Reflect(c.I, c.N), c.Expected) << c.I << " in " << c.N;
}

TEST(UpscalerTaps, CubicAndAreaTapsOfEveryOutputSumToOne) {
  const std::pair<int32_t, int32_t> sizes[] = {{4, 2}, {7, 3}, {10, 10}, {13, 5}, {2, 3}, {3, 7}, {5, 13}, {1, 9}};
  for (const auto& [n, m] : sizes) {
    const Taps taps = TapsFor(n, m);
    ASSERT_EQ(taps.First.size(), static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
      // Growing or equal sizes use cubic taps, four for each output, so the start is simply 4i.
      // Shrinking uses area taps whose count varies, which is why the sum below goes through First
      // and Count.
      if (n >= m) {
        EXPECT_EQ(taps.First[i], 4 * i);
        EXPECT_EQ(taps.Count[i], 4);
      }
      double sum = 0;
      for (int32_t t = taps.First[i]; t < taps.First[i] + taps.Count[i]; ++t) {
        EXPECT_GE(taps.Idx[t], 0);
        EXPECT_LT(taps.Idx[t], m);
        sum += taps.Wt[t];
      }
      EXPECT_NEAR(sum, 1.0, 1e-6) << n << " from " << m << ", output " << i;
    }
  }
}

TEST(UpscalerTaps, ExampleTables) {
  // Two from three: each output covers one and a half inputs.
  const Taps area = BoxTaps(2, 3);
  // Output 0 covers inputs 0 to 1.5: all of input 0 and half of input 1, so the weights are 1 /
  // 1.5 and 0.5 / 1.5. Input 1 is shared and appears in both lists.
  EXPECT_EQ(area.First, (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(area.Count, (std::vector<int32_t>{2, 2}));
  EXPECT_EQ(area.Idx, (std::vector<int32_t>{0, 1, 1, 2}));
  EXPECT_EQ(area.Wt, (std::vector<float>{2.0f / 3, 1.0f / 3, 1.0f / 3, 2.0f / 3}));
  // Four from two: output 0 sits at input -0.25, taps -2 .. 1 mirrored.
  const Taps cubic = TapsFor(4, 2);
  // The centre is (0 + 0.5) × 2 / 4 - 0.5 = -0.25. Taps -2, -1, 0 and 1 mirror to 1, 0, 0 and 1,
  // so an input may occur twice in one output.
  EXPECT_EQ(std::vector<int32_t>(cubic.Idx.begin(), cubic.Idx.begin() + 4), (std::vector<int32_t>{1, 0, 0, 1}));
  // Each weight is the kernel at centre minus the tap's position before mirroring, for example
  // -0.25 - (-2) = 1.75. Measuring from the mirrored index would give other weights.
  EXPECT_EQ(std::vector<float>(cubic.Wt.begin(), cubic.Wt.begin() + 4),
            (std::vector<float>{Cubic(1.75), Cubic(0.75), Cubic(-0.25), Cubic(-1.25)}));
  EXPECT_EQ(Taps{}.ToString(), "Taps { First = [], Count = [], Idx = [], Wt = [] }");
}

TEST(UpscalerResize, SameSizeIsExactAndConstantsStay) {
  const Plane scene = test::ScenePlane(9, 7);
  EXPECT_EQ(Resize(scene, 9, 7), scene);
  Plane grey(6, 5);
  std::fill(grey.P.begin(), grey.P.end(), 0.4f);
  // Covers both sides growing, both shrinking, one side kept while the other doubles, and
  // everything averaged into one pixel. The tolerance allows for rounding in the float weights.
  for (const auto& [w, h] : {std::pair{13, 11}, {3, 2}, {6, 12}, {1, 1}}) {
    const Plane resized = Resize(grey, w, h);
    ASSERT_EQ(resized.W, w);
    ASSERT_EQ(resized.H, h);
    for (float v : resized.P) EXPECT_NEAR(v, 0.4f, 1e-6f) << w << " x " << h;
  }
  Plane two(2, 1);
  two.P = {0.5f, 1.0f};
  EXPECT_EQ(two.ToString(), "Plane { W = 2, H = 1, P = [0.5, 1] }");
}

// Windows of a ridge along one diagonal: no change along it, a steady rise
// across it.
float RisingRidge(int r, int c) { return 0.004f * static_cast<float>(std::abs(r + c - 3)); }
// Zero where r equals c, while RisingRidge is zero where r + c is 3. Testing both shows that
// neither diagonal is favoured.
float FallingRidge(int r, int c) { return 0.004f * static_cast<float>(std::abs(r - c)); }

TEST(UpscalerDcci, AHardDiagonalInterpolatesAlongItWithoutBlending) {
  // On the diagonal across the ridge the samples are 0.012, 0.004, 0.004 and 0.012. Midpoint
  // weights of -1/16, 9/16, 9/16 and -1/16 turn them into 0.003, so exact zero proves that only
  // the other diagonal was used.
  for (auto [ridge, name] : {std::pair{&RisingRidge, "rising"}, {&FallingRidge, "falling"}}) {
    float window[4][4];
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) window[r][c] = ridge(r, c);
    }
    // Along the ridge the four samples are 0; across it (the other
    // diagonal) they give 0.75 × 0.004, and any blend would keep a trace.
    EXPECT_EQ(Dcci(window), 0.0f) << name;
  }
  float flat[4][4];
  for (auto& row : flat) std::fill(std::begin(row), std::end(row), 0.25f);
  EXPECT_FLOAT_EQ(Dcci(flat), 0.25f);
}

TEST(UpscalerDouble, KeepsTheSourceAtEvenPositionsAndConstantsStay) {
  const Plane scene = test::ScenePlane(11, 8);
  const Plane doubled = Double(scene);
  ASSERT_EQ(doubled.W, 22);
  ASSERT_EQ(doubled.H, 16);
  for (int32_t y = 0; y < scene.H; ++y) {
    for (int32_t x = 0; x < scene.W; ++x) EXPECT_EQ(doubled.At(2 * x, 2 * y), scene.At(x, y)) << x << ", " << y;
  }
  Plane grey(5, 3);
  std::fill(grey.P.begin(), grey.P.end(), 0.7f);
  for (float v : Double(grey).P) EXPECT_FLOAT_EQ(v, 0.7f);
  // With a single sample, every neighbour outside the plane has to resolve to it, so all four
  // outputs are equal.
  Plane one(1, 1);
  one.P = {0.3f};
  EXPECT_EQ(Double(one).P, (std::vector<float>(4, 0.3f)));
}

TEST(UpscalerEnlarge, ReachesTheSizeAndKeepsConstants) {
  Plane grey(7, 5);
  std::fill(grey.P.begin(), grey.P.end(), 0.6f);
  // The targets are the same size, one side grown, exactly double, just past double, and more than
  // four times on both sides.
  for (const auto& [w, h] : {std::pair{7, 5}, {8, 5}, {14, 10}, {15, 11}, {40, 21}}) {
    const Plane enlarged = Enlarge(grey, w, h);
    ASSERT_EQ(enlarged.W, w);
    ASSERT_EQ(enlarged.H, h);
    for (float v : enlarged.P) EXPECT_NEAR(v, 0.6f, 1e-6f) << w << " x " << h;
  }
}

TEST(UpscalerBackProject, BringsTheReducedPlaneCloserToTheSource) {
  const Plane source = test::ScenePlane(12, 10);
  const Plane enlarged = Enlarge(source, 30, 25);
  // Sum of absolute differences after reducing the plane to the source's size; zero would mean
  // that the enlargement reduces exactly to its source.
  auto error = [&](const Plane& plane) {
    const Plane reduced = Resize(plane, source.W, source.H);
    double sum = 0;
    for (size_t i = 0; i < reduced.P.size(); ++i) sum += std::abs(reduced.P[i] - source.P[i]);
    return sum;
  };
  const Plane pinned = BackProject(enlarged, source);
  ASSERT_EQ(pinned.W, 30);
  ASSERT_EQ(pinned.H, 25);
  EXPECT_LT(error(pinned), error(enlarged) / 4);
}

TEST(UpscalerSelfExampleStep, NeverLeavesTheLocalRangeOfTheInterpolatedPlane) {
  for (const auto& [w, h, nw, nh] : {std::tuple{20, 16, 25, 20}, {17, 9, 21, 11}, {6, 6, 12, 12}, {9, 14, 10, 14}}) {
    const Plane current = test::ScenePlane(w, h, 5);
    const Plane e = Enlarge(current, nw, nh);
    const Plane step = SelfExampleStep(current, nw, nh, {});
    ASSERT_EQ(step.W, nw);
    ASSERT_EQ(step.H, nh);
    bool changed = false;
    for (int32_t y = 0; y < nh; ++y) {
      for (int32_t x = 0; x < nw; ++x) {
        // The bounds are the least and greatest values in the 3 × 3 neighbourhood of the
        // interpolated plane, cut off at the borders. Starting from opposite infinities lets the
        // first sample set both.
        float lo = std::numeric_limits<float>::infinity(), hi = -lo;
        for (int32_t v = std::max(0, y - 1); v <= std::min(nh - 1, y + 1); ++v) {
          for (int32_t u = std::max(0, x - 1); u <= std::min(nw - 1, x + 1); ++u) {
            lo = std::min(lo, e.At(u, v));
            hi = std::max(hi, e.At(u, v));
          }
        }
        EXPECT_GE(step.At(x, y), lo) << x << ", " << y;
        EXPECT_LE(step.At(x, y), hi) << x << ", " << y;
        changed = changed || step.At(x, y) != e.At(x, y);
      }
    }
    // Returning the interpolated plane untouched would also stay within the bounds, so at least
    // one pixel must differ.
    EXPECT_TRUE(changed) << "the detail layer added nothing at " << nw << " x " << nh;
  }
}

TEST(UpscalerSharpSteps, TwiceTakesThreeStepsAndATenthMoreOne) {
  struct Case {
    int32_t W, H, TargetW, TargetH;
    SharpSteps Expected;
  };
  // Sizes are rounded and capped at the target: 80 × 1.26 = 100.8 gives 101, and 100 × 1.26² =
  // 158.76 gives 159. The flag is true only when the target lies beyond the last step.
  const Case cases[] = {
      // 1.26^3 = 2.0004: three steps, the last exactly at twice the size.
      {100, 80, 200, 160, {{{126, 101}, {159, 127}, {200, 160}}, false}},
      {100, 80, 110, 88, {{{110, 88}}, false}},
      // Beyond twice the size the steps stop at 2× and Enlarge follows.
      {100, 80, 300, 240, {{{126, 101}, {159, 127}, {200, 160}}, true}},
      // Only the height grows.
      {100, 80, 100, 160, {{{100, 101}, {100, 127}, {100, 160}}, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlanSharpSteps(c.W, c.H, c.TargetW, c.TargetH), c.Expected) << c.TargetW << " x " << c.TargetH;
  }
}

TEST(UpscalerClassicUpscale, ReportsFiveEachStepAndAHundred) {
  const PixelBuffer picture = test::Noise(12, 10, 3);
  struct Case {
    int32_t W, H;
    std::vector<int32_t> Expected;
  };
  // The step reports fit 10 + 80k / n rounded down: 36, 63 and 90 for three steps, 90 for a single
  // one. Tripling the size reports like doubling, because the closing Enlarge adds no report of
  // its own.
  const Case cases[] = {{24, 20, {5, 36, 63, 90, 100}}, {13, 11, {5, 90, 100}}, {36, 30, {5, 36, 63, 90, 100}}};
  for (const Case& c : cases) {
    std::vector<int32_t> reports;
    const RgbPlanes planes =
        ClassicUpscale(picture.Pixels, 12, 10, c.W, c.H, [&](int32_t p) { reports.push_back(p); }, {});
    EXPECT_EQ(reports, c.Expected) << c.W << " x " << c.H;
    for (const Plane* plane : {&planes.R, &planes.G, &planes.B}) {
      EXPECT_EQ(plane->W, c.W);
      EXPECT_EQ(plane->H, c.H);
    }
  }
}

TEST(UpscalerClassicUpscale, AGreyPictureStaysGrey) {
  // Both sides grow by more than two, so the grey passes through the sharp steps and the closing
  // Enlarge.
  const PixelBuffer grey = test::Filled(10, 8, 0xFF808080u);
  const RgbPlanes planes = ClassicUpscale(grey.Pixels, 10, 8, 23, 17, {}, {});
  for (const Plane* plane : {&planes.R, &planes.G, &planes.B}) {
    for (float v : plane->P) EXPECT_NEAR(v, 128.0f / 255, 1e-3f);
  }
}

TEST(UpscalerClassicUpscale, CancellationInsideTheStepsStopsAtTheNextCheck) {
  const PixelBuffer picture = test::Noise(12, 10, 4);
  CancelSource source;
  std::vector<int32_t> reports;
  auto progress = [&](int32_t p) {
    reports.push_back(p);
    // Cancelling from within the callback fixes the moment: the first step is done and 63 must not
    // be reported.
    if (p == 36) source.Cancel();
  };
  EXPECT_THROW(ClassicUpscale(picture.Pixels, 12, 10, 24, 20, progress, source.Token()), OperationCanceled);
  EXPECT_EQ(reports, (std::vector<int32_t>{5, 36}));
}

TEST(UpscalerClassicUpscale, SameBytesWithOneAndEightWorkers) {
  const PixelBuffer picture = test::Noise(23, 17, 9);
  // The planes are compared exactly, so results may not depend on how the work is divided among
  // workers.
  const auto [one, eight] = test::WithOneAndEightWorkers([&] { return ClassicUpscale(picture.Pixels, 23, 17, 61, 40, {}, {}); });
  EXPECT_EQ(one, eight);
}

}  // namespace
}  // namespace gr::Upscaler

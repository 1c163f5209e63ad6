/*
 * Checks the statistics, blurs, rank filters, selection and gradients of WcKit against hand-worked
 * values, brute-force loops and recorded digests. Planes are flat row-major vectors passed with
 * their width and height, and the kit's Exact and Parallel switches choose between the fast and
 * the plain method. Many tests send one input through two routes, such as one worker and eight, or
 * one call and two separate passes, and compare the bits. The order of floating-point sums is
 * therefore part of the contract: changing it breaks tests even where the result is no less
 * accurate.
 */
#include "core/image/WcKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/Errors.h"
#include "WcTestPlanes.h"

namespace gr {
namespace {

using testing_planes::RandomPlane;
using testing_planes::SameBits;
using testing_planes::WithWorkers;

// ---- Statistics ---------------------------------------------------------

TEST(WcKitStatistics, PairwiseSumKeepsWhatARunningSumLoses) {
  // Eight accumulators start with the first eight values; the ones meet each
  // other before they meet 2^24, where a running float sum would drop them.
  std::vector<float> values{16777216.0f, 1, 1, 1, 1, 1, 1, 1, 1};
  // From 2^24 on, neighbouring floats are 2 apart, so 16777216 + 1 rounds back to 16777216. The
  // true total, 16777224, is representable, so the check can be exact.
  EXPECT_EQ(WcKit::Sum(values), 16777224.0f);
  std::vector<float> small{0.5f, 0.25f, 2};
  EXPECT_EQ(WcKit::Sum(small), 2.75f);
  EXPECT_EQ(WcKit::Sum(std::vector<double>{}), 0.0);
}

TEST(WcKitStatistics, PopulationDeviation) {
  WcKit kit;
  std::vector<float> values{1, 2, 3, 4};
  // The squared distances from 2.5 add up to 5, and 5 / 4 = 1.25: the divisor is n, where n - 1
  // would give 5 / 3. The doubles below work the same way, 32 / 8 = 4 with root 2.
  EXPECT_EQ(kit.Mean(values), 2.5f);
  EXPECT_FLOAT_EQ(kit.StdDev(values), std::sqrt(1.25f));
  std::vector<double> doubles{2, 4, 4, 4, 5, 5, 7, 9};
  EXPECT_EQ(kit.MeanDouble(doubles), 5.0);
  EXPECT_EQ(kit.StdDevDouble(doubles), 2.0);
}

TEST(WcKitStatistics, ParallelSumSplitsIntoSixtyFourFixedChunks) {
  // 100 elements: chunks of 2, the last 14 chunks empty.
  WcKit kit;
  std::vector<double> values(100);
  for (int i = 0; i < 100; ++i) values[i] = i;
  EXPECT_EQ(kit.ParallelSum(values, 0, false), 4950.0);
  // With the last argument true the sum is of squared distances from the second argument: for
  // 0..99 around 49.5 that is 100 * (100 * 100 - 1) / 12 = 83325.
  EXPECT_EQ(kit.ParallelSum(values, 49.5, true), 83325.0);
}

TEST(WcKitStatistics, MeanSwitchesToChunkedDoubleSumsAbove262143Values) {
  // Values whose float pairwise sum and double sum round apart.
  std::vector<float> large(262144);
  for (size_t i = 0; i < large.size(); ++i) large[i] = 1.0f + static_cast<float>(i % 7) * 1e-4f + 1e3f * (i % 2);
  // One value fewer, 262143, is the largest size that still takes the pairwise sum, so the two
  // vectors sit on either side of the switch.
  std::vector<float> smaller(large.begin(), large.end() - 1);
  WcKit kit;
  for (const auto* values : {&large, &smaller}) {
    const int64_t n = static_cast<int64_t>(values->size());
    const float chunked = static_cast<float>(kit.ParallelSum(*values, 0, false) / n);
    const float pairwise = WcKit::Sum(*values) / static_cast<float>(n);
    // If both methods rounded to the same float, the next check could not tell which one Mean had
    // used.
    ASSERT_NE(chunked, pairwise);
    EXPECT_EQ(kit.Mean(*values), n > 262143 ? chunked : pairwise);
  }
  // Either switch alone, Exact on or Parallel off, must bring back the pairwise sum even for the
  // large vector.
  kit.Exact = true;
  EXPECT_EQ(kit.Mean(large), WcKit::Sum(large) / 262144.0f);
  kit.Exact = false;
  kit.Parallel = false;
  EXPECT_EQ(kit.Mean(large), WcKit::Sum(large) / 262144.0f);
}

TEST(WcKitStatistics, SumsDoNotDependOnTheWorkerCount) {
  // 300000 values are above the 262143 limit, so Mean goes through its chunked sums here and not
  // through the pairwise one.
  std::vector<float> values = RandomPlane(600, 500, 11);
  std::vector<double> doubles(values.begin(), values.end());
  auto run = [&] {
    WcKit kit;
    return std::vector<double>{kit.ParallelSum(values, 0.5, true), kit.Mean(values), kit.StdDev(values),
                               kit.MeanDouble(doubles), kit.StdDevDouble(doubles)};
  };
  EXPECT_TRUE(SameBits(WithWorkers(1, run), WithWorkers(8, run)));
}

TEST(WcKitStatistics, ReflectRepeatsTheEdgeSample) {
  // The mirror lies outside the edge sample, so the indices run ... 1 0 | 0 1 2 3 4 | 4 3 ... and
  // repeat with period 10. That takes -7 to 3 and 12 to 2, more than one plane length away.
  const std::pair<int64_t, int64_t> cases[] = {{-1, 0}, {-2, 1}, {5, 4}, {6, 3}, {2, 2}, {-7, 3}, {12, 2}};
  for (auto [i, expected] : cases) EXPECT_EQ(WcKit::Reflect(i, 5), expected) << i;
  // A plane of one sample has only index 0 to give, however far away the request is.
  EXPECT_EQ(WcKit::Reflect(-3, 1), 0);
}

// ---- Blurs ----------------------------------------------------------------

TEST(WcKitBlur, BoxWidths) {
  EXPECT_EQ(WcKit::BoxWidths(3), (std::array<int32_t, 3>{2, 2, 3}));
  EXPECT_EQ(WcKit::BoxWidths(10), (std::array<int32_t, 3>{9, 9, 10}));
}

TEST(WcKitBlur, GaussianKernelIsNormalisedAndSymmetric) {
  std::vector<double> g = WcKit::GaussianKernel(3.5);
  // The kernel reaches four sigmas to each side: 4 * 3.5 = 14, and 2 * 14 + 1 = 29 weights with
  // the centre at index 14.
  ASSERT_EQ(g.size(), 29u);
  EXPECT_NEAR(WcKit::Sum(g), 1.0, 1e-15);
  for (size_t j = 0; j < g.size(); ++j) EXPECT_EQ(g[j], g[g.size() - 1 - j]);
  EXPECT_GT(g[14], g[13]);
}

TEST(WcKitBlur, ImpulseSpreadsIntoTheKernelWeights) {
  WcKit kit;
  std::vector<float> row(9, 0.0f);
  // The impulse is four samples from both ends and the kernel reaches only two, so no mirrored
  // sample mixes in and each output is a single weight rounded to float.
  row[4] = 1;
  std::vector<double> g = WcKit::GaussianKernel(0.5);
  ASSERT_EQ(g.size(), 5u);
  std::vector<float> out = kit.GaussianPass(row, 9, 1, false, 0.5);
  for (int x = 0; x < 9; ++x) {
    const int d = std::abs(x - 4);
    EXPECT_EQ(out[x], d <= 2 ? static_cast<float>(g[2 + d]) : 0.0f) << x;
  }
}

TEST(WcKitBlur, ConstantPlanesStayConstantAtEveryBorder) {
  WcKit kit;
  // A single pixel, a single column and a single row make the kernel longer than the plane, so the
  // borders have to mirror repeatedly.
  const std::pair<int32_t, int32_t> sizes[] = {{1, 1}, {1, 37}, {41, 1}, {23, 19}};
  for (auto [w, h] : sizes) {
    // The sigmas lie on both sides of 3.0, where the default kit changes from the Gaussian kernel
    // to boxes, so both methods are covered.
    for (double sigma : {0.7, 2.99, 3.0, 12.0}) {
      std::vector<float> plane(static_cast<size_t>(w) * h, 0.625f);
      std::vector<float> out = kit.Blur(plane, w, h, sigma, sigma);
      for (float v : out) ASSERT_NEAR(v, 0.625f, 1e-6) << w << "x" << h << " sigma " << sigma;
      std::vector<double> doubles(plane.begin(), plane.end());
      for (double v : kit.Blur(doubles, w, h, sigma, sigma)) ASSERT_NEAR(v, 0.625, 1e-12);
    }
  }
}

TEST(WcKitBlur, BoxesFromSigmaThreeUnlessExact) {
  std::vector<float> plane = RandomPlane(40, 30, 3);
  WcKit kit;
  auto gaussian = [&](double sigma) { return kit.GaussianPass(plane, 40, 30, false, sigma); };
  auto boxes = [&](double sigma) { return kit.BoxPass(plane, 40, 30, false, sigma); };
  // A sigma of 0 leaves out the vertical pass, so Blur has to equal the horizontal pass alone.
  EXPECT_TRUE(SameBits(kit.Blur(plane, 40, 30, 0, 2.99), gaussian(2.99)));
  EXPECT_TRUE(SameBits(kit.Blur(plane, 40, 30, 0, 3.0), boxes(3.0)));
  // Shows that the two methods really differ on this plane; otherwise the comparisons around it
  // would prove nothing about the choice.
  EXPECT_FALSE(SameBits(boxes(3.0), gaussian(3.0)));
  kit.Exact = true;
  EXPECT_TRUE(SameBits(kit.Blur(plane, 40, 30, 0, 3.0), gaussian(3.0)));
  kit.Exact = false;
  kit.Parallel = false;
  EXPECT_TRUE(SameBits(kit.Blur(plane, 40, 30, 0, 3.0), gaussian(3.0)));
}

TEST(WcKitBlur, VerticalPassFirstThenHorizontal) {
  std::vector<float> plane = RandomPlane(20, 25, 4);
  WcKit kit;
  // The inner call, with true, runs down the columns with the first sigma. The order shows in the
  // bits because each pass rounds its result to float.
  std::vector<float> expected = kit.GaussianPass(kit.GaussianPass(plane, 20, 25, true, 1.0), 20, 25, false, 2.0);
  EXPECT_TRUE(SameBits(kit.Blur(plane, 20, 25, 1.0, 2.0), expected));
}

// Taller planes take both passes in one sweep, band by band in chunks of
// rows; that must still be the two passes one after the other, bit for bit,
// whether the kernel reaches past a band, a chunk or the plane's edges, for
// floats and doubles and any worker count.
TEST(WcKitBlur, OneSweepIsTheTwoPassesInTurn) {
  struct Case {
    int32_t Width, Height;
    double Down, Across;
  };
  // The sigma of 24 reaches 96 rows each way, and in the same case the sigma of 3 across reaches
  // 12 samples in rows of only 5.
  for (const Case& c : {Case{70, 400, 1.0, 2.0}, Case{33, 900, 10.0, 0.8}, Case{257, 129, 0.9, 5.5},
                        Case{5, 2000, 24.0, 3.0}}) {
    const std::vector<float> plane = RandomPlane(c.Width, c.Height, c.Width);
    std::vector<double> doubles(plane.begin(), plane.end());
    for (int workers : {1, 8}) {
      WithWorkers(workers, [&] {
        WcKit kit;
        // Several of these sigmas are 3 or more and would otherwise go to the boxes, which are not
        // what the expected values are built from.
        kit.Exact = true;
        // The plane between the two passes is rounded to float here but kept in double for the
        // doubles below, so the sweep must store its intermediate rows in the plane's own type.
        const std::vector<float> expected =
            kit.GaussianPass(kit.GaussianPass(plane, c.Width, c.Height, true, c.Down), c.Width, c.Height, false, c.Across);
        EXPECT_TRUE(SameBits(kit.Blur(plane, c.Width, c.Height, c.Down, c.Across), expected))
            << c.Width << " x " << c.Height << ", " << workers << " workers";
        const std::vector<double> expectedDoubles = kit.GaussianPass(
            kit.GaussianPass(doubles, c.Width, c.Height, true, c.Down), c.Width, c.Height, false, c.Across);
        EXPECT_TRUE(SameBits(kit.Blur(doubles, c.Width, c.Height, c.Down, c.Across), expectedDoubles))
            << c.Width << " x " << c.Height << ", " << workers << " workers, doubles";
        // A dummy value: WithWorkers hands on the result of its callable, and here the checks are
        // done inside it.
        return 0;
      });
    }
  }
}

// The pass down the columns must give, bit for bit, the pass along the rows
// of the transposed plane: both mirror their borders alike, whether the
// plane is shorter than the kernel or much taller.
TEST(WcKitBlur, PassDownColumnsIsThePassAlongRowsTransposed) {
  // The sample at (x, y) moves to x * height + y, so the result is height wide and width tall.
  // That is why width and height change places in the calls that use a transposed plane.
  auto transpose = [](const std::vector<float>& v, int32_t width, int32_t height) {
    std::vector<float> t(v.size());
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) t[static_cast<size_t>(x) * height + y] = v[static_cast<size_t>(y) * width + x];
    return t;
  };
  WcKit kit;
  for (auto [width, height] : {std::pair{300, 7}, std::pair{9, 40}, std::pair{270, 131}, std::pair{3, 2}}) {
    const std::vector<float> plane = RandomPlane(width, height, width + height);
    for (double sigma : {0.6, 2.0, 4.3}) {
      const std::vector<float> down = kit.GaussianPass(plane, width, height, true, sigma);
      const std::vector<float> along = kit.GaussianPass(transpose(plane, width, height), height, width, false, sigma);
      EXPECT_TRUE(SameBits(down, transpose(along, height, width))) << width << " x " << height << ", sigma " << sigma;
    }
  }
}

// The pass along rows is, for every output, the centre sample times its
// weight, then each mirrored pair's sum times its weight from the outermost
// pair inward, in doubles, rounded once to the plane's type: for kernels of
// every length modulo four, rows in fours and left over, and rows shorter
// than the kernel.
TEST(WcKitBlur, PassAlongRowsIsTheOrderedKernelSum) {
  struct Case {
    int32_t Width, Height;
    double Sigma;
  };
  WcKit kit;
  for (const Case& c : {Case{37, 23, 1.2}, Case{41, 22, 1.4}, Case{29, 25, 1.7}, Case{64, 20, 2.0}, Case{13, 17, 2.7},
                        Case{6, 21, 1.4}, Case{203, 13, 8.0}}) {
    const std::vector<float> plane = RandomPlane(c.Width, c.Height, c.Width + 3);
    const std::vector<double> doubles(plane.begin(), plane.end());
    const std::vector<double> g = WcKit::GaussianKernel(c.Sigma);
    // The kernel has 2 * radius + 1 weights, so the radius can be read back from its length.
    const int32_t radius = static_cast<int32_t>((g.size() - 1) / 2);
    std::vector<double> expected(plane.size());
    for (int32_t y = 0; y < c.Height; ++y) {
      const double* row = doubles.data() + static_cast<size_t>(y) * c.Width;
      for (int32_t x = 0; x < c.Width; ++x) {
        double acc = row[x] * g[static_cast<size_t>(radius)];
        // Double addition is not associative, so starting from the innermost pair could change the
        // last bits. One weight, g[radius - m], serves both samples of a pair because the kernel
        // is symmetric.
        for (int32_t m = radius; m >= 1; --m) {
          acc = acc + (row[WcKit::Reflect(x - m, c.Width)] + row[WcKit::Reflect(x + m, c.Width)]) *
                          g[static_cast<size_t>(radius - m)];
        }
        expected[static_cast<size_t>(y) * c.Width + x] = acc;
      }
    }
    // The sums stay in double until this conversion, so each float output is rounded once and not
    // after each addition.
    const std::vector<float> expectedFloats(expected.begin(), expected.end());
    // With one worker the chunks of rows are long enough to go in fours.
    WithWorkers(1, [&] {
      WcKit single;
      EXPECT_TRUE(SameBits(single.GaussianPass(plane, c.Width, c.Height, false, c.Sigma), expectedFloats))
          << c.Width << " x " << c.Height << ", sigma " << c.Sigma;
      EXPECT_TRUE(SameBits(single.GaussianPass(doubles, c.Width, c.Height, false, c.Sigma), expected))
          << c.Width << " x " << c.Height << ", sigma " << c.Sigma << ", doubles";
      return 0;
    });
    // The same floats with the default worker count: splitting the rows differently must not
    // change a bit.
    EXPECT_TRUE(SameBits(kit.GaussianPass(plane, c.Width, c.Height, false, c.Sigma), expectedFloats))
        << c.Width << " x " << c.Height << ", sigma " << c.Sigma << ", all workers";
  }
}

// Pinned bits of the blurs on small planes: both passes in one sweep (floats
// and doubles, the kernel shorter and longer than a band), each pass alone
// and the three boxes. A change of a weight or of the order of a sum shows
// up here.
TEST(WcKitBlur, PinnedBits) {
  // Mixes in the raw bytes one after the other, wrapping at 64 bits, so the position of a value
  // counts as well as its bits. Equal numbers with different bits, such as 0 and -0, give
  // different digests.
  auto digest = [](const auto& values) {
    uint64_t h = 1469598103934665603ull;
    const auto* bytes = reinterpret_cast<const unsigned char*>(values.data());
    for (size_t i = 0; i < values.size() * sizeof(values[0]); ++i) h = (h ^ bytes[i]) * 1099511628211ull;
    return h;
  };
  const std::vector<float> plane = RandomPlane(203, 290, 12);
  const std::vector<double> doubles(plane.begin(), plane.end());
  WcKit kit, exact;
  exact.Exact = true;
  EXPECT_EQ(digest(kit.Blur(plane, 203, 290, 2.0, 2.0)), 0x0af3c127c42ea07bull);
  EXPECT_EQ(digest(kit.Blur(plane, 203, 290, 1.2, 2.7)), 0xcd8b6b80a6bd7ff9ull);
  // The same sigma of 8 is pinned twice: with Exact it takes the Gaussian kernel, and with the
  // default kit below it takes the three boxes.
  EXPECT_EQ(digest(exact.Blur(plane, 203, 290, 8.0, 8.0)), 0xc885ffe1ba9cd88full);
  EXPECT_EQ(digest(kit.Blur(plane, 203, 290, 8.0, 8.0)), 0x035a75fb8dca0728ull);
  EXPECT_EQ(digest(kit.Blur(doubles, 203, 290, 2.0, 2.0)), 0x7aa89d9c0e1c8aebull);
  EXPECT_EQ(digest(exact.Blur(doubles, 203, 290, 8.0, 8.0)), 0xe6b0ac76b2432565ull);
  EXPECT_EQ(digest(kit.GaussianPass(plane, 203, 290, true, 3.0)), 0x3dc8a4d8a330a329ull);
  EXPECT_EQ(digest(kit.GaussianPass(plane, 203, 290, false, 3.0)), 0x514d8f374f3cf409ull);
  EXPECT_EQ(digest(kit.GaussianPass(doubles, 203, 290, false, 3.0)), 0xe1eeed8c3018460eull);
}

TEST(WcKitBlur, TinySigmasReturnACopy) {
  std::vector<float> plane = RandomPlane(5, 4, 5);
  WcKit kit;
  // A NaN sigma counts as no blur, just like one close to zero, and does not spread NaN through
  // the plane.
  EXPECT_TRUE(SameBits(kit.Blur(plane, 5, 4, 1e-15, std::nan("")), plane));
  // The 20 samples do not fill 5 x 5, and a size mismatch is an error.
  EXPECT_THROW(kit.Blur(plane, 5, 5, 1, 1), ArgumentError);
}

TEST(WcKitBlur, LinePassesDoNotDependOnTheWorkerCount) {
  std::vector<float> plane = RandomPlane(301, 203, 6);
  auto run = [&] {
    WcKit kit;
    // Sigmas below 3 cover the Gaussian sweep, and those of the next call cover the boxes. All
    // outputs go into one vector so that a single comparison covers them.
    std::vector<float> all = kit.Blur(plane, 301, 203, 1.5, 2.5);
    for (float v : kit.Blur(plane, 301, 203, 5.0, 9.0)) all.push_back(v);
    for (float v : kit.MaxFilter(plane, 301, 203, 9)) all.push_back(v);
    for (float v : kit.Closing(plane, 301, 203, 4)) all.push_back(v);
    auto [dy, dx] = kit.Gradients(plane, 301, 203);
    all.insert(all.end(), dy.begin(), dy.end());
    all.insert(all.end(), dx.begin(), dx.end());
    return all;
  };
  EXPECT_TRUE(SameBits(WithWorkers(1, run), WithWorkers(8, run)));
}

// ---- Rank filters ---------------------------------------------------------

TEST(WcKitRank, BothKernelsMatchABruteForceWindow) {
  const int32_t w = 29, h = 3;
  std::vector<float> plane = RandomPlane(w, h, 7);
  WcKit kit;
  // The reach to each side varies on its own, giving windows of before + after + 1 samples, from 1
  // up to 13, many of them off centre.
  for (int32_t before = 0; before <= 6; ++before) {
    for (int32_t after : {0, 1, 3, 6}) {
      for (bool maximum : {true, false}) {
        std::vector<float> out = kit.RankPass(plane, w, h, false, before, after, maximum);
        for (int32_t y = 0; y < h; ++y) {
          for (int32_t x = 0; x < w; ++x) {
            // Starting from the first sample of the window, and not from a constant, makes the
            // loop right for both maximum and minimum.
            float e = plane[y * w + WcKit::Reflect(x - before, w)];
            for (int32_t t = x - before; t <= x + after; ++t) {
              float v = plane[y * w + WcKit::Reflect(t, w)];
              e = maximum ? std::max(e, v) : std::min(e, v);
            }
            ASSERT_EQ(out[y * w + x], e) << before << "/" << after << " at " << x;
          }
        }
      }
    }
  }
}

TEST(WcKitRank, EvenWindowsReachFurtherBack) {
  WcKit kit;
  std::vector<float> row(12, 0.0f);
  row[5] = 1;
  EXPECT_TRUE(SameBits(kit.MaxFilter(row, 12, 1, 1), row));
  std::vector<float> out = kit.MaxFilter(row, 12, 1, 4);
  // An even window of 4 covers x - 2 to x + 1. The one at 5 is thus seen first from x = 4, which
  // covers 2..5, and last from x = 7, which covers 5..8.
  for (int x = 0; x < 12; ++x) EXPECT_EQ(out[x], x >= 4 && x <= 7 ? 1.0f : 0.0f) << x;
  std::vector<float> hole(12, 1.0f);
  hole[5] = 0;
  std::vector<float> eroded = kit.MinFilter(hole, 12, 1, 4);
  for (int x = 0; x < 12; ++x) EXPECT_EQ(eroded[x], x >= 4 && x <= 7 ? 0.0f : 1.0f) << x;
}

TEST(WcKitRank, ClosingFillsHolesOfOnePixel) {
  const int32_t w = 16, h = 14;
  std::vector<float> plane(w * h, 1.0f);
  // Two of the holes lie on the border, at (0, 7) and in the corner (15, 0), where the window is
  // completed with mirrored samples.
  for (auto [x, y] : {std::pair{3, 3}, {8, 4}, {12, 10}, {0, 7}, {15, 0}}) plane[y * w + x] = 0;
  for (int32_t y = 0; y < h; ++y) plane[y * w + 6] = 0;  // a crack one column wide
  WcKit kit;
  for (int32_t size : {3, 4}) {
    for (float v : kit.Closing(plane, w, h, size)) ASSERT_EQ(v, 1.0f) << size;
  }
  // A closing never grows a rectangle.
  std::vector<double> block(w * h, 0.0);
  for (int32_t y = 4; y < 9; ++y) {
    for (int32_t x = 5; x < 11; ++x) block[y * w + x] = 1;
  }
  // With an even size the two steps need mirrored windows. If x - 2 to x + 1 grows columns 5..10
  // to 4..12, shrinking with the same window would leave 6..11, one column off; x - 1 to x + 2
  // gives 5..10 again.
  EXPECT_EQ(kit.Closing(block, w, h, 4), block);
  EXPECT_THROW(kit.Closing(block, w, h, 0), ArgumentError);
}

// ---- Selection and gradients --------------------------------------------------

TEST(WcKitSelection, SelectFindsTheKthSmallest) {
  std::vector<float> values = RandomPlane(101, 1, 8);
  std::vector<float> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  for (int64_t k : {0, 1, 50, 99, 100}) {
    // A fresh copy for each k keeps one selection from influencing the next.
    std::vector<float> copy = values;
    EXPECT_EQ(WcKit::Select(copy, k), sorted[k]) << k;
  }
}

TEST(WcKitSelection, Percentiles) {
  std::vector<double> values{3, 1, 4, 2};
  // The position is p * (n - 1) in sorted order with linear interpolation: 0.5 * 3 = 1.5 lies
  // halfway between 2 and 3, and 0.25 * 3 = 0.75 gives 1.75.
  EXPECT_EQ(WcKit::Percentile(values, 0.5), 2.5);
  EXPECT_EQ(WcKit::Percentile(values, 0), 1.0);
  EXPECT_EQ(WcKit::Percentile(values, 1), 4.0);
  EXPECT_EQ(WcKit::Percentile(values, 0.25), 1.75);
  // The input must keep its order, so the ordering work may not be done in the caller's vector.
  EXPECT_EQ(values, (std::vector<double>{3, 1, 4, 2}));
  std::vector<float> floats{0.1f, 0.2f, 0.7f};
  // The position is 0.8 * 2 = 1.6, so the fraction is 0.6. The expected value steps back from the
  // upper neighbour, with the difference taken in float, the product in double and the result
  // rounded to float; another order could round differently.
  const double f = 2 * 0.8 - 1;
  const double expected = static_cast<double>(0.7f) - static_cast<double>(0.7f - 0.2f) * (1 - f);
  EXPECT_EQ(WcKit::Percentile(floats, 0.8), static_cast<double>(static_cast<float>(expected)));
  EXPECT_THROW(WcKit::Percentile<float>(std::vector<float>{}, 0.5), ArgumentError);
}

TEST(WcKitSelection, GradientsOfARamp) {
  const int32_t w = 6, h = 4;
  std::vector<float> ramp(w * h);
  for (int32_t i = 0; i < w * h; ++i) ramp[i] = static_cast<float>(i % w);
  WcKit kit;
  auto [dy, dx] = kit.Gradients(ramp, w, h);
  for (int32_t i = 0; i < w * h; ++i) {
    EXPECT_EQ(dx[i], 1.0f);
    EXPECT_EQ(dy[i], 0.0f);
  }
  // Squares down two columns of six rows.
  auto [sy, sx] = kit.Gradients(std::vector<float>{0, 0, 1, 1, 4, 4, 9, 9, 16, 16, 25, 25}, 2, 6);
  // Inner rows take half the difference of their neighbours, such as (4 - 0) / 2 = 2, and the two
  // ends take the one-sided difference: 1 - 0 = 1 and 25 - 16 = 9.
  const float expected[] = {1, 2, 4, 6, 8, 9};
  for (int y = 0; y < 6; ++y) EXPECT_EQ(sy[2 * y], expected[y]) << y;
  // With a height of 1 there is no second row to take a difference from, so the call is refused.
  EXPECT_THROW(kit.Gradients(std::vector<float>{1, 2}, 2, 1), ArgumentError);
}

}  // namespace
}  // namespace gr

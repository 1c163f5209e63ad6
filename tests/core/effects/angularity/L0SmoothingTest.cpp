/*
 * Tests a smoothing that flattens faint variation in three planes and keeps strong steps, working
 * through Fourier transforms. The tests build from the bottom: padding and mirroring, the
 * one-dimensional transform against a direct sum, Transform2D there and back, and then Smooth
 * itself. Inputs are constants or come from fixed seeds, so each run sees the same numbers.
 */
#include "core/effects/angularity/L0Smoothing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "AngularityPictures.h"
#include "core/Errors.h"

namespace gr {
namespace {

using L0Smoothing::Cpx;

// The seed wraps at 32 bits and only its upper 24 bits are used, since the low bits of such a
// sequence repeat quickly. Dividing by 2^24 puts both parts in [-0.5, 0.5).
std::vector<Cpx> Noise(size_t n, uint32_t seed) {
  std::vector<Cpx> v(n);
  for (Cpx& c : v) {
    seed = seed * 1664525u + 1013904223u;
    c.Re = (seed >> 8) / 16777216.0 - 0.5;
    seed = seed * 1664525u + 1013904223u;
    c.Im = (seed >> 8) / 16777216.0 - 0.5;
  }
  return v;
}

TEST(L0Smoothing, PaddingToPowersOfTwoByMirroring) {
  EXPECT_EQ(L0Smoothing::PaddedSize(1), 1);
  EXPECT_EQ(L0Smoothing::PaddedSize(2), 2);
  EXPECT_EQ(L0Smoothing::PaddedSize(3), 4);
  EXPECT_EQ(L0Smoothing::PaddedSize(4), 4);
  EXPECT_EQ(L0Smoothing::PaddedSize(1000), 1024);
  // W = 3: padded column 3 comes from source column 2W - 3 - 1 = 2.
  EXPECT_EQ(L0Smoothing::MirrorIndex(2, 3), 2);
  EXPECT_EQ(L0Smoothing::MirrorIndex(3, 3), 2);
  EXPECT_EQ(L0Smoothing::MirrorIndex(5, 3), 0);
  // Mirroring would give 2 * 3 - 6 - 1 = -1 here, and the index is held at 0. Padding never
  // reaches this far, as the padded size is less than twice the width.
  EXPECT_EQ(L0Smoothing::MirrorIndex(6, 3), 0);
  EXPECT_EQ(L0Smoothing::MirrorIndex(1000, 1000), 999);
}

// The transform is the plain DFT with e^(-2 pi i jk/n) forward and
// e^(+2 pi i jk/n) inverse (unscaled), its input in bit-reversed order.
TEST(L0Smoothing, TransformIsTheDiscreteFourierTransform) {
  for (int32_t n : {1, 2, 8, 32}) {
    L0Smoothing::Fft fft(n);
    std::vector<Cpx> input = Noise(n, 7u + n);
    for (bool inverse : {false, true}) {
      std::vector<Cpx> x(n);
      // Transform works in place and leaves it to the caller to put the input in Rev order. The
      // output is in natural order, so x[k] is frequency k.
      for (int32_t i = 0; i < n; ++i) x[fft.Rev[i]] = input[i];
      fft.Transform(x.data(), inverse);
      for (int32_t k = 0; k < n; ++k) {
        double re = 0, im = 0;
        for (int32_t j = 0; j < n; ++j) {
          double angle = (inverse ? 2 : -2) * M_PI * j * k / n;
          re += input[j].Re * std::cos(angle) - input[j].Im * std::sin(angle);
          im += input[j].Re * std::sin(angle) + input[j].Im * std::cos(angle);
        }
        EXPECT_NEAR(x[k].Re, re, 1e-12) << n << " " << k;
        EXPECT_NEAR(x[k].Im, im, 1e-12) << n << " " << k;
      }
    }
  }
}

TEST(L0Smoothing, ConstantPlaneHasOnlyTheZeroFrequency) {
  const int32_t w = 8, h = 4;
  std::vector<Cpx> plane(w * h, Cpx{0.25, -0.5});
  L0Smoothing::Fft rows(w), columns(h);
  L0Smoothing::Transform2D(plane, rows, columns, false, {});
  // The forward transform sums without scaling: 0.25 over 32 pixels gives 8, and -0.5 gives -16.
  EXPECT_NEAR(plane[0].Re, 0.25 * w * h, 1e-12);
  EXPECT_NEAR(plane[0].Im, -0.5 * w * h, 1e-12);
  for (size_t i = 1; i < plane.size(); ++i) {
    EXPECT_NEAR(plane[i].Re, 0.0, 1e-12) << i;
    EXPECT_NEAR(plane[i].Im, 0.0, 1e-12) << i;
  }
  // Unlike Fft::Transform, the inverse in two dimensions divides by w * h; without that 0.25 would
  // come back as 8.
  L0Smoothing::Transform2D(plane, rows, columns, true, {});
  for (const Cpx& c : plane) {
    EXPECT_NEAR(c.Re, 0.25, 1e-14);
    EXPECT_NEAR(c.Im, -0.5, 1e-14);
  }
}

TEST(L0Smoothing, ForwardThenInverseGivesThePlaneBack) {
  const int32_t w = 64, h = 32;  // several blocks of 16 each way
  std::vector<Cpx> original = Noise(w * h, 99), plane = original;
  L0Smoothing::Fft rows(w), columns(h);
  L0Smoothing::Transform2D(plane, rows, columns, false, {});
  L0Smoothing::Transform2D(plane, rows, columns, true, {});
  for (size_t i = 0; i < plane.size(); ++i) {
    EXPECT_NEAR(plane[i].Re, original[i].Re, 1e-13);
    EXPECT_NEAR(plane[i].Im, original[i].Im, 1e-13);
  }
}

struct Planes {
  std::vector<float> c1, c2, c3;
};

void Smooth(Planes& p, int32_t w, int32_t h, float lambda, const CancelToken& cancel = {}) {
  // The planes are both input and result, so a test that needs the original values afterwards must
  // keep a copy.
  L0Smoothing::Smooth(p.c1, p.c2, p.c3, w, h, lambda, 1.5, 1.0, 1.0, cancel);
}

TEST(L0Smoothing, ConstantPictureStaysConstant) {
  const int32_t w = 5, h = 3;  // padded to 8 x 4
  Planes p{std::vector<float>(w * h, 0.7f), std::vector<float>(w * h, -0.2f), std::vector<float>(w * h, 0.05f)};
  Smooth(p, w, h, 0.02f);
  for (int i = 0; i < w * h; ++i) {
    EXPECT_NEAR(p.c1[i], 0.7f, 1e-6);
    EXPECT_NEAR(p.c2[i], -0.2f, 1e-6);
    EXPECT_NEAR(p.c3[i], 0.05f, 1e-6);
  }
}

// Two flat halves with faint noise: the noise goes, the strong edge stays.
Planes NoisyStep(int32_t w, int32_t h) {
  Planes p{std::vector<float>(w * h), std::vector<float>(w * h), std::vector<float>(w * h)};
  uint32_t seed = 5;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      // The noise stays within 0.005 either way, against steps of 0.6 in c1 and 0.4 in c2; c3 has
      // no step at all.
      float noise = ((seed >> 8) / 16777216.0f - 0.5f) * 0.01f;
      size_t i = static_cast<size_t>(y) * w + x;
      p.c1[i] = (x < w / 2 ? 0.2f : 0.8f) + noise;
      p.c2[i] = (x < w / 2 ? -0.1f : 0.3f) - noise;
      p.c3[i] = 0.1f + noise;
    }
  }
  return p;
}

TEST(L0Smoothing, FlattensNoiseAndKeepsStrongEdges) {
  const int32_t w = 24, h = 10;
  Planes p = NoisyStep(w, h);
  Smooth(p, w, h, 0.02f);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      size_t i = static_cast<size_t>(y) * w + x;
      // The tolerance is twice the noise, so these two lines check the levels and the edge. The
      // flattening shows in c3 below, whose noise spans up to 0.01 and must shrink to under 0.002.
      EXPECT_NEAR(p.c1[i], x < w / 2 ? 0.2f : 0.8f, 0.01) << x << "," << y;
      EXPECT_NEAR(p.c2[i], x < w / 2 ? -0.1f : 0.3f, 0.01) << x << "," << y;
    }
  }
  auto [low, high] = std::minmax_element(p.c3.begin(), p.c3.end());
  EXPECT_LT(*high - *low, 0.002f);
}

// Two rows: the vertical differences wrap from the second row to the first.
TEST(L0Smoothing, TwoRowsKeepAStrongHorizontalEdge) {
  const int32_t w = 4, h = 2;
  // Both sizes are already powers of two, so nothing is padded. Each column steps up by 0.8 and
  // down by 0.8 at the wrap, and neither step may be smoothed away.
  Planes p{{0.1f, 0.1f, 0.1f, 0.1f, 0.9f, 0.9f, 0.9f, 0.9f}, std::vector<float>(8, 0.0f), std::vector<float>(8, 0.0f)};
  Smooth(p, w, h, 0.02f);
  for (int32_t x = 0; x < w; ++x) {
    EXPECT_NEAR(p.c1[x], 0.1f, 1e-3);
    EXPECT_NEAR(p.c1[w + x], 0.9f, 1e-3);
  }
}

TEST(L0Smoothing, SameBytesForOneAndEightWorkers) {
  const int32_t w = 40, h = 35;
  // The copy is made before one is smoothed in place, so both runs start from the same values.
  Planes one = NoisyStep(w, h), eight = one;
  {
    test::ScopedCores cores(1);
    Smooth(one, w, h, 0.04f);
  }
  {
    test::ScopedCores cores(8);
    Smooth(eight, w, h, 0.04f);
  }
  EXPECT_EQ(one.c1, eight.c1);
  EXPECT_EQ(one.c2, eight.c2);
  EXPECT_EQ(one.c3, eight.c3);
}

TEST(L0Smoothing, StopsWhenCancelled) {
  CancelSource source;
  source.Cancel();
  for (int cores : {1, 8}) {
    test::ScopedCores scoped(cores);
    Planes p = NoisyStep(16, 16);
    // A token cancelled beforehand must end the call with an exception, so that unfinished planes
    // are not taken for a result.
    EXPECT_THROW(Smooth(p, 16, 16, 0.02f, source.Token()), OperationCanceled);
  }
}

}  // namespace
}  // namespace gr

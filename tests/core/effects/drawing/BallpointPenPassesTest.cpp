// The six hatching passes of the ballpoint pen measured on a uniform map:
// each runs at its own angle, each closer than the one before by 0.78, and
// every stroke's opacity follows the darkness of the tone under it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/effects/drawing/BallpointPenStrokes.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr {
namespace {

using BallpointPen::Pen;

struct UniformPen {
  std::vector<float> Tone;
  std::vector<uint8_t> Lines, Depth, Layers, Cross;
  Pen P;
  UniformPen(int32_t n, float tone)
      : Tone(static_cast<size_t>(n) * n, tone),
        Lines(static_cast<size_t>(n) * n),
        Depth(static_cast<size_t>(n) * n),
        Layers(static_cast<size_t>(n) * n, 6),
        Cross(static_cast<size_t>(n) * n) {
    P.Width = n;
    P.Height = n;
    P.Scale = 1.0f;
    P.Dark = 0.8f;
    P.TickChance = 0.65f;
    P.TickUnit = 0.35f;
    P.State = 12345;
    P.Tone = Tone;
    P.Lines = Lines;
    P.Depth = Depth;
    P.Hatch(5, 10.0f, 0.35f, Layers, Cross);
  }
};

// The mean direction (degrees, modulo 180) of a pass's strokes, less the
// slow 12-degree sway each stroke takes from where it lies.
double MeanDirection(const std::vector<BallpointPen::Stroke>& strokes, int pass) {
  double c = 0, s = 0;
  for (const auto& k : strokes) {
    double mx = (k.X0 + k.X1) * 0.5, my = (k.Y0 + k.Y1) * 0.5;
    double sway = std::sin(mx * 0.011 + my * 0.007 + pass * 1.7) * 0.20943951023931956;
    double a = 2 * (std::atan2(k.Y1 - k.Y0, k.X1 - k.X0) - sway);
    c += std::cos(a);
    s += std::sin(a);
  }
  return std::atan2(s, c) / 2 * 180 / M_PI;
}

TEST(BallpointPenPasses, EachPassHasItsAngle) {
  UniformPen pen(200, 0.2f);
  const double angles[] = {38, -48, 82, -12, 62, 20};
  for (int k = 0; k < 6; ++k) {
    ASSERT_GT(pen.P.Lists[k].size(), 20u) << k;
    double d = MeanDirection(pen.P.Lists[k], k) - angles[k];
    d -= 180 * std::round(d / 180);
    EXPECT_LT(std::fabs(d), 1.5) << "pass " << k;
  }
}

TEST(BallpointPenPasses, EachPassIsCloserByAFactorOf078) {
  // On a uniform map the strokes of a pass grow with its number of scan
  // lines, so each pass has about 1 / 0.78 times the strokes of the one
  // before.
  UniformPen pen(200, 0.2f);
  for (int k = 0; k + 1 < 6; ++k) {
    double ratio = static_cast<double>(pen.P.Lists[k + 1].size()) / pen.P.Lists[k].size();
    EXPECT_NEAR(ratio, 1 / 0.78, 0.05) << "passes " << k << " and " << k + 1;
  }
}

TEST(BallpointPenPasses, OpacityFollowsTheDarknessToThePower1Point3) {
  for (float tone : {0.0f, 0.2f, 0.5f, 0.7f}) {
    UniformPen pen(64, tone);
    double o = std::clamp((0.8 - static_cast<double>(F(tone))) / 0.8f, 0.0, 1.0);
    float expected = F(std::min(1.2000000476837158, StableMath::Pow(o, 1.3) * 0.4700000000000001 + 0.58));
    ASSERT_FALSE(pen.P.Lists[0].empty());
    for (int k = 0; k < 6; ++k) {
      for (const auto& s : pen.P.Lists[k]) ASSERT_FLOAT_EQ(s.Opacity, expected) << tone << " pass " << k;
    }
  }
}

}  // namespace
}  // namespace gr

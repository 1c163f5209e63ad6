// The tilt detector's limits on small generated pictures: the steepest slope
// a family's fit may take, the weakest edge that seeds a segment, and the
// widest turn a segment may follow.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "core/image/Geometry.h"

namespace gr {
namespace {

TEST(GeometryTiltRules, TheFitsSlopeIsLimited) {
  // Two equal segments ten degrees apart, 100 pixels apart across the
  // picture: a slope of 0.1 degrees per pixel, limited to 0.035. Their
  // residuals stay equal and opposite, so the weights stay equal and the
  // answer is the mean angle less the mean offset times the slope.
  struct Case {
    float angle2, expected;
  };
  const Case cases[] = {{10.0f, 5.0f - 150 * 0.035f}, {-10.0f, -5.0f + 150 * 0.035f}, {2.0f, 1.0f - 150 * 0.02f}};
  for (const Case& c : cases) {
    Geometry::TiltFit fit = Geometry::FitTilt({{0.0f, 100.0f, 50.0f}, {c.angle2, 200.0f, 50.0f}});
    ASSERT_TRUE(fit.Ok);
    EXPECT_NEAR(fit.Angle, c.expected, 1e-4) << c.angle2;
  }
}

// An opaque grey picture of grey(x, y) sampled 4 x 4 times per pixel.
PixelBuffer Drawn(int32_t w, int32_t h, const std::function<double(double, double)>& grey) {
  PixelBuffer p(w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      double sum = 0;
      for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) sum += grey(x + (i + 0.5) / 4, y + (j + 0.5) / 4);
      }
      uint32_t g = static_cast<uint32_t>(std::lround(sum / 16));
      p.Pixels[static_cast<size_t>(y) * w + x] = 0xFF000000u | g * 0x010101u;
    }
  }
  return p;
}

// Four horizontal steps of `step` grey levels, turned clockwise by 2 degrees.
PixelBuffer FaintSteps(double step) {
  const double slope = std::tan(2 * M_PI / 180);
  return Drawn(200, 200, [=](double x, double y) {
    double v = y - (x - 100) * slope;
    int32_t band = (v > 40) + (v > 80) + (v > 120) + (v > 160);
    return 100 + (band % 2) * step;
  });
}

TEST(GeometryTiltRules, EdgesBelowTheStrengthFloorSeedNothing) {
  // A smoothed step of s levels has a gradient of about 3 s; seeds need 20.
  EXPECT_EQ(Geometry::DetectTilt(FaintSteps(5)), 0.0f);
  EXPECT_NEAR(Geometry::DetectTilt(FaintSteps(10)), 2.0f, 0.3f);
  EXPECT_NEAR(Geometry::DetectTilt(FaintSteps(60)), 2.0f, 0.3f);
}

// Four horizontal edges that zigzag by +-`degrees` about a 2-degree tilt, in
// pieces of 20 pixels.
PixelBuffer Zigzags(double degrees) {
  const double slope = std::tan(2 * M_PI / 180), zig = std::tan(degrees * M_PI / 180);
  return Drawn(240, 240, [=](double x, double y) {
    double phase = std::fmod(x, 40.0);
    double wave = (phase < 20 ? phase : 40 - phase) * zig;
    double v = y - (x - 120) * slope - wave;
    int32_t band = (v > 40) + (v > 90) + (v > 140) + (v > 190);
    return band % 2 ? 200.0 : 50.0;
  });
}

TEST(GeometryTiltRules, SegmentsFollowTurnsUpToTheJoiningTolerance) {
  // A region's direction follows the piece it grows along. Pieces turned
  // by +-12 degrees still join into long edges at the tilt; at +-18 degrees
  // the next piece lies beyond the tolerance, the pieces stay apart, and no
  // edge is long enough to give the tilt.
  EXPECT_NEAR(Geometry::DetectTilt(Zigzags(12)), 2.0f, 0.5f);
  EXPECT_GT(std::fabs(Geometry::DetectTilt(Zigzags(18)) - 2.0f), 1.0f);
}

}  // namespace
}  // namespace gr

/*
 * Renders test patterns whose line angles are known and checks that Geometry::DetectTilt reads
 * those angles back in degrees, clockwise positive. A pattern maps centred coordinates to a grey
 * level. Turned samples it into a PixelBuffer at the wanted angle, so the expected answer is the
 * angle passed in, except for Crossing, which carries its own angles and is rendered unturned. The
 * last test feeds hand-written segments straight to Geometry::FitTilt and compares the fit's
 * fields.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "core/image/Geometry.h"
#include "support/FilterPictures.h"

namespace gr {
namespace {

using test::Filled;

// A grey level for pattern coordinates (u, v).
using Pattern = std::function<int(double u, double v)>;

// The pattern turned clockwise by degrees about the picture's centre, each
// pixel the mean of samples x samples points, opaque grey.
PixelBuffer Turned(int32_t width, int32_t height, double degrees, const Pattern& pattern, int samples = 4) {
  const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
  PixelBuffer p(width, height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      int sum = 0;
      for (int j = 0; j < samples; ++j) {
        for (int i = 0; i < samples; ++i) {
          // Sample points sit at the middle of their subcells: with 4 samples the offsets within a
          // pixel are 0.125, 0.375, 0.625 and 0.875. Subtracting half the size puts the origin at
          // the picture's centre.
          const double px = x + (i + 0.5) / samples - width * 0.5, py = y + (j + 0.5) / samples - height * 0.5;
          // This is the inverse turn, from picture back to pattern coordinates. With y pointing
          // down, the pattern then appears turned clockwise for positive degrees.
          sum += pattern(c * px + s * py, -s * px + c * py);
        }
      }
      // Adding half the sample count rounds to nearest: a sum of 2008 over 16 samples gives 2016 /
      // 16 = 126.
      uint32_t g = static_cast<uint32_t>((sum + samples * samples / 2) / (samples * samples));
      // The multiplication copies g into red, green and blue. A pattern has to stay within 0 to
      // 255, as a larger level would carry into the next channel.
      p.Pixels[static_cast<size_t>(y) * width + x] = 0xFF000000u | g * 0x010101u;
    }
  }
  return p;
}

// Bands of different levels with edges at the given positions across them.
Pattern Bands(std::vector<double> edges, bool vertical) {
  return [edges, vertical](double u, double v) {
    static const int levels[] = {220, 60, 160, 30, 200};
    size_t band = 0;
    // The band is the number of edges below the coordinate: for {-40, 5, 50} and v = 10 that is 2,
    // level 160.
    for (double e : edges) band += (vertical ? u : v) > e ? 1 : 0;
    return levels[band % 5];
  };
}

Pattern Checks(double cell) {
  return [cell](double u, double v) {
    // Using floor keeps the cells on both sides of zero apart, where truncation would merge them.
    // A negative odd sum also counts as odd: cells -1 and 0 give -1 % 2 = -1, which is non-zero,
    // so 200.
    return (static_cast<int64_t>(std::floor(u / cell)) + static_cast<int64_t>(std::floor(v / cell))) % 2 ? 200 : 50;
  };
}

TEST(GeometryDetectTilt, TurnedHorizonAndShoreLinesGiveTheirAngle) {
  const Pattern landscape = Bands({-40, 5, 50}, false);
  EXPECT_NEAR(Geometry::DetectTilt(Turned(256, 192, 2.0, landscape)), 2.0f, 0.05f);
  EXPECT_NEAR(Geometry::DetectTilt(Turned(256, 192, -2.0, landscape)), -2.0f, 0.05f);
  EXPECT_NEAR(Geometry::DetectTilt(Turned(256, 192, 0.0, landscape)), 0.0f, 0.05f);
}

TEST(GeometryDetectTilt, TurnedVerticalsGiveTheirAngle) {
  const Pattern facades = Bands({-70, -20, 30, 80}, true);
  EXPECT_NEAR(Geometry::DetectTilt(Turned(200, 240, 1.5, facades)), 1.5f, 0.05f);
  EXPECT_NEAR(Geometry::DetectTilt(Turned(200, 240, -3.0, facades)), -3.0f, 0.05f);
}

TEST(GeometryDetectTilt, BothFamiliesTogether) {
  EXPECT_NEAR(Geometry::DetectTilt(Turned(240, 180, 2.5, Checks(30))), 2.5f, 0.05f);
}

// Horizontal edges turned by horizontalDegrees and vertical ones by
// verticalDegrees, crossing each other.
Pattern Crossing(double horizontalDegrees, double verticalDegrees) {
  const double th = std::tan(horizontalDegrees * M_PI / 180.0), tv = std::tan(verticalDegrees * M_PI / 180.0);
  return [th, tv](double u, double v) {
    // Edges lie where v = th * u + 45k, lines falling to the right for a positive angle. The & 1
    // gives the parity of negative cells too.
    const int across = static_cast<int>(std::floor((v - th * u) / 45.0)) & 1;
    const int down = static_cast<int>(std::floor((u + tv * v) / 45.0)) & 1;
    // The four combinations give 40, 120, 140 and 220, so crossing an edge of either family
    // changes the grey level.
    return 40 + 80 * across + 100 * down;
  };
}

TEST(GeometryDetectTilt, FamiliesThatAgreeAreAveragedAndOtherwiseTheVerticalsWin) {
  const float agreed = Geometry::DetectTilt(Turned(240, 240, 0.0, Crossing(2.0, 2.6)));
  // At 0.6 degrees apart the families are combined; the bounds shut out both 2.0 and 2.6, the
  // answers of one family alone. At 3 degrees apart, below, the result has to be the verticals'
  // -1.
  EXPECT_GT(agreed, 2.05f);
  EXPECT_LT(agreed, 2.55f);
  EXPECT_NEAR(Geometry::DetectTilt(Turned(240, 240, 0.0, Crossing(2.0, -1.0))), -1.0f, 0.05f);
}

TEST(GeometryDetectTilt, PicturesWithoutLinesGiveNoTilt) {
  EXPECT_EQ(Geometry::DetectTilt(Filled(120, 80, 0xFF808080u)), 0.0f);
  EXPECT_EQ(Geometry::DetectTilt(PixelBuffer()), 0.0f);
  // Strong edges, but a side below 32 pixels.
  EXPECT_EQ(Geometry::DetectTilt(Turned(31, 200, 2.0, Bands({-5}, true))), 0.0f);
  // A gentle ramp: every gradient stays below the high threshold.
  EXPECT_EQ(Geometry::DetectTilt(Turned(200, 100, 3.0, [](double u, double) { return 128 + static_cast<int>(u / 2); })),
            0.0f);
  // One short mark is no evidence.
  EXPECT_EQ(Geometry::DetectTilt(Turned(200, 200, 0.0, [](double u, double v) {
              return std::fabs(u) < 10 && std::fabs(v) < 2 ? 0 : 255;
            })),
            0.0f);
}

TEST(GeometryDetectTilt, LargePicturesAreMeasuredReduced) {
  // One sample per pixel keeps this picture of about two million pixels cheap to render.
  PixelBuffer large = Turned(3400, 600, 2.0, Bands({-200, -60, 80, 220}, false), 1);
  const float tilt = Geometry::DetectTilt(large);
  // Exact equality ties the detector's own reduction to ResizeFast at half size; another way of
  // shrinking could shift the result slightly.
  EXPECT_EQ(tilt, Geometry::DetectTilt(Geometry::ResizeFast(large, 1700, 300)));
  EXPECT_NEAR(tilt, 2.0f, 0.05f);
}

TEST(GeometryDetectTilt, OneAndEightWorkersAgree) {
  PixelBuffer p = Turned(240, 180, 1.7, Checks(25));
  auto [one, eight] = test::WithOneAndEightWorkers([&] { return Geometry::DetectTilt(p); });
  EXPECT_EQ(one, eight);
}

// One FitTilt input with the fit expected from it. In the cases a segment's numbers act as its
// angle, its position along the fitted line and its weight.
struct FitCase {
  const char* Name;
  std::vector<Geometry::Segment> Segments;
  bool Ok;
  float Angle, AngleTolerance;
  float Weight;
  float Spread, SpreadTolerance;
};

TEST(GeometryFitTilt, Cases) {
  const FitCase cases[] = {
      {"empty", {}, false, 0.0f, 0.0f, 0.0f, 5.0f, 0.0f},
      {"no length", {{2.0f, 0.0f, 0.0f}}, false, 0.0f, 0.0f, 0.0f, 5.0f, 0.0f},
      {"one segment keeps the default spread", {{1.5f, 10.0f, 40.0f}}, true, 1.5f, 0.0f, 40.0f, 5.0f, 0.0f},
      {"agreeing segments", {{2.0f, -50.0f, 30.0f}, {2.0f, 0.0f, 50.0f}, {2.0f, 60.0f, 20.0f}}, true, 2.0f, 1e-6f,
       100.0f, 0.25f, 1e-5f},
      // A short stray edge barely moves the answer.
      {"outlier", {{1.0f, -40.0f, 100.0f}, {1.1f, 0.0f, 100.0f}, {0.9f, 40.0f, 100.0f}, {14.0f, 10.0f, 10.0f}},
       true, 1.0f, 0.05f, 310.0f, 0.871f, 0.001f},
      // Converging verticals: the deviation at the centre is the answer.
      {"slope", {{-0.5f, -100.0f, 50.0f}, {0.0f, -50.0f, 50.0f}, {0.5f, 0.0f, 50.0f}, {1.0f, 50.0f, 50.0f},
                 {1.5f, 100.0f, 50.0f}},
       true, 0.5f, 1e-3f, 250.0f, 0.25f, 1e-3f},
  };
  for (const FitCase& c : cases) {
    Geometry::TiltFit fit = Geometry::FitTilt(c.Segments);
    EXPECT_EQ(fit.Ok, c.Ok) << c.Name;
    EXPECT_NEAR(fit.Angle, c.Angle, c.AngleTolerance) << c.Name;
    // Exact comparison works because the weights are small whole numbers: 30 + 50 + 20 is 100
    // without rounding.
    EXPECT_EQ(fit.Weight, c.Weight) << c.Name;
    // Segments that fit perfectly still expect a spread of 0.25, not 0, while inputs too few to
    // measure one keep 5.
    EXPECT_NEAR(fit.Spread, c.Spread, c.SpreadTolerance) << c.Name;
  }
}

}  // namespace
}  // namespace gr

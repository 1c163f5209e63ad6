// The area the tracer compares with a region's pixels before it trusts the
// fitted curves: the largest loop less all the others, curves sampled.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "core/vector/VectorTrace.h"

namespace gr {
namespace {

LoopRef Square(float x, float y, float side, bool clockwise = true) {
  std::vector<VectorSegment> s;
  if (clockwise) {
    s = {VectorSegment::Line({x + side, y}), VectorSegment::Line({x + side, y + side}), VectorSegment::Line({x, y + side})};
  } else {
    s = {VectorSegment::Line({x, y + side}), VectorSegment::Line({x + side, y + side}), VectorSegment::Line({x + side, y})};
  }
  return std::make_shared<const VectorLoop>(s, Point{x, y});
}

TEST(TraceShapeArea, LargestLoopLessTheOthers) {
  EXPECT_EQ(VectorTrace::ShapeArea({Square(0, 0, 10)}), 100.0);
  EXPECT_EQ(VectorTrace::ShapeArea({Square(0, 0, 10, false)}), 100.0);  // either turning
  EXPECT_EQ(VectorTrace::ShapeArea({Square(0, 0, 10), Square(2, 2, 4)}), 84.0);
  EXPECT_EQ(VectorTrace::ShapeArea({Square(2, 2, 4), Square(0, 0, 10), Square(6, 6, 3)}), 75.0);
}

TEST(TraceShapeArea, CurvesAreSampledByTheirLength) {
  // A straight edge written as a cubic with its control points on it: the
  // samples lie on the edge, so the area is that of the square.
  std::vector<VectorSegment> s{VectorSegment::Cubic({4, 0}, {8, 0}, {12, 0}), VectorSegment::Line({12, 12}),
                               VectorSegment::Line({0, 12})};
  EXPECT_NEAR(VectorTrace::ShapeArea({std::make_shared<const VectorLoop>(s, Point{0, 0})}), 144.0, 1e-9);
  // A bulge out to y = -6: its L1 length 8 + 12 + 8 gives n = round(28 / 4)
  // = 7, so the polygon runs through the curve's points at j / 7.
  std::vector<VectorSegment> bulge{VectorSegment::Cubic({0, -8}, {12, -8}, {12, 0}), VectorSegment::Line({12, 12}),
                                   VectorSegment::Line({0, 12})};
  std::vector<std::pair<double, double>> polygon{{0, 0}};
  for (int j = 1; j < 7; ++j) {
    double t = j / 7.0, r = 1 - t;
    polygon.push_back({3 * 12 * t * t * r + 12 * t * t * t, 3 * -8 * t * r * r + 3 * -8 * t * t * r});
  }
  polygon.insert(polygon.end(), {{12, 0}, {12, 12}, {0, 12}, {0, 0}});
  double twice = 0;
  for (size_t i = 0; i + 1 < polygon.size(); ++i) {
    twice += polygon[i].first * polygon[i + 1].second - polygon[i + 1].first * polygon[i].second;
  }
  double expected = std::fabs(twice / 2);
  EXPECT_NEAR(VectorTrace::ShapeArea({std::make_shared<const VectorLoop>(bulge, Point{0, 0})}), expected, 1e-9);
}

}  // namespace
}  // namespace gr

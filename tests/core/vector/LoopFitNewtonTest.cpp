// Reparameterisation in the curve fitting: a cubic sampled at equal steps
// of its parameter is not spaced by chord length, so the first fit misses
// it; Newton rounds on the parameters bring a close fit within tolerance
// and save the splits.
#include <gtest/gtest.h>

#include <vector>

#include "core/vector/VectorLoopFit.h"

namespace gr {
namespace {

using namespace VectorLoopFit;

size_t SegmentsFor(float error2) {
  // The arch from (0, 0) to (40, 0) with control points (0, 30) and (40, 30).
  PointList points;
  for (int i = 0; i <= 20; ++i) {
    double t = i / 20.0, r = 1 - t;
    points.push_back({static_cast<float>(3 * 40 * t * t * r + 40 * t * t * t),
                      static_cast<float>(3 * 30 * t * r * r + 3 * 30 * t * t * r)});
  }
  FitOptions options;
  options.Window = 12;
  options.CornerCos = 0.7518398f;
  options.CornerCos2 = 0.4029676f;
  options.Error2 = error2;
  options.Line2 = 0;
  std::vector<VectorSegment> out;
  FitSegments(points, 0, 20, {0, 1}, {0, 1}, options, 0, out);
  return out.size();
}

TEST(LoopFitNewton, CloseFitsAreReparameterisedInsteadOfSplit) {
  // The first fit's error lies between 1 and 2 square pixels: within 16
  // times a tolerance of 0.5 (or 0.15), so the rounds run and one curve
  // does; a tolerance of 2 takes the first fit as it is.
  EXPECT_EQ(SegmentsFor(2.0f), 1u);
  EXPECT_EQ(SegmentsFor(0.5f), 1u);
  EXPECT_EQ(SegmentsFor(0.15f), 1u);
  // Four rounds bring a tolerance of 0.11 within reach of one split; a
  // single round would need two.
  EXPECT_EQ(SegmentsFor(0.11f), 2u);
}

}  // namespace
}  // namespace gr

// The simplification tolerance the tracer fits an arc with: a twentieth of
// the loop's points, at most the settings' tolerance, and no more than half
// the region's thickness. A straight arc with a bump of 1.5 px keeps the
// bump exactly when the tolerance is below 1.5.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/vector/VectorTrace.h"
#include "core/vector/Vectorize.h"

namespace gr {
namespace {

size_t SegmentsOfBump(int32_t loopPoints, float thickness) {
  Vectorize::Settings settings(30, 50, 35, 35);  // tolerance 1.86, no boost
  VectorTrace trace;
  VectorTrace::Arc arc;
  for (int x = 0; x <= 60; ++x) {
    arc.Path.push_back({static_cast<float>(x), std::max(0.0f, 1.5f - std::abs(x - 30) * 0.5f)});
  }
  arc.MinLoopPoints = loopPoints;
  arc.Thickness = thickness;
  arc.StartTangent = Point{1, 0};
  arc.EndTangent = Point{-1, 0};
  trace.FitArc(arc, settings);
  return arc.Loop->Segments.size();
}

TEST(TraceFitTolerance, ATwentiethOfTheLoopCappedByHalfTheThickness) {
  struct Case {
    int32_t loopPoints;
    float thickness;
    bool bumpKept;
  };
  const Case cases[] = {
      {24, 1e9f, true},   // 24 / 20 = 1.2
      {30, 1e9f, false},  // 1.5: the bump is not beyond it
      {36, 1e9f, false},  // 1.8
      {36, 2.0f, true},   // half the thickness: 1
      {36, 3.0f, false},  // 1.5
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SegmentsOfBump(c.loopPoints, c.thickness) > 1, c.bumpKept) << c.loopPoints << " " << c.thickness;
  }
}

}  // namespace
}  // namespace gr

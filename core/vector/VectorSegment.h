// One piece of a closed loop: a straight line or a cubic Bezier curve from
// the previous point to End.
#pragma once

#include "core/vector/VectorPoint.h"

namespace gr {

struct VectorSegment {
  // true: cubic from the previous point with control points C1, C2; false: a
  // straight line to End, and C1, C2 are ignored everywhere.
  bool Curve = false;
  Point C1;
  Point C2;
  Point End;

  // A straight segment keeps its control points on its end.
  static VectorSegment Line(Point end) { return {false, end, end, end}; }
  static VectorSegment Cubic(Point c1, Point c2, Point end) { return {true, c1, c2, end}; }

  bool operator==(const VectorSegment&) const = default;
};

}  // namespace gr

// The painter of one picture in the classic painting engine. So far: the
// polygon routines of the abstract regions.
#pragma once

#include <cstdint>
#include <vector>

#include "core/ClassicPainting/PointF.h"

namespace gr::ClassicPainting {

class Painter {
 public:
  // The part of a closed polygon on one side of the line through (px, py)
  // with side value s(q) = (q.X - px) a - (q.Y - py) b: s > 0 when
  // keepPositive, else s <= 0. Crossing points are added where an edge
  // changes side; empty when nothing is inside.
  static std::vector<PointF> ClipPolygon(const std::vector<PointF>& polygon, float px, float py, float a, float b,
                                         bool keepPositive);
  // The unsigned area of a closed polygon (shoelace, summed in float).
  static float PolygonArea(const std::vector<PointF>& polygon);
  // Douglas-Peucker on points[first .. last]: marks the kept inner points with
  // keep[i] = 1, never clearing a mark and never marking first or last.
  // ArgumentError when the range does not lie inside points and keep.
  static void SimplifyPolyline(const std::vector<PointF>& points, int first, int last, float tolerance,
                               std::vector<uint8_t>& keep);
};

}  // namespace gr::ClassicPainting

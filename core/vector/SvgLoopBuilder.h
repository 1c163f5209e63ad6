// Collects path pieces into the closed loops of a vector shape; both SVG
// readers build their loops through it.
#pragma once

#include <vector>

#include "core/image/Path.h"
#include "core/vector/VectorLoop.h"

namespace gr::SvgFile {

class LoopBuilder {
 public:
  // Finished loops, in order.
  std::vector<LoopRef> Loops;
  // Segments of the loop being built.
  std::vector<VectorSegment> Segments;
  // A loop has been started and not yet ended.
  bool Open = false;
  // Start point of the loop being built.
  Point Start;

  // Ends the loop being built; it is kept when it has a segment.
  void Close();

  // The control point of the cubic equal to a quadratic curve, for an end
  // point a and the quadratic's control point b: a + (b - a) x 2/3.
  static Point QuadControl(Point a, Point b);

  // The loops of a path, every contour closed: one that does not end at its
  // start gets a straight segment back to it. Quadratic pieces become their
  // equal cubics; contours without segments give no loop.
  static std::vector<LoopRef> FromPath(const Path& path);
};

}  // namespace gr::SvgFile

// The polygon routines of the abstract regions.
#include <algorithm>
#include <cmath>

#include "core/ClassicPainting/Painter.h"
#include "core/Errors.h"

namespace gr::ClassicPainting {

// Cuts polygons along a line, measures them and thins polylines, working on the arguments alone.
// ClipPolygon walks the closed outline and keeps the corners on one side of the line through (px,
// py) along (b, a), adding a point where an edge crosses it. Corners exactly on the line count as
// not positive, so two calls with opposite keepPositive split a polygon without sharing them as
// kept corners.
std::vector<PointF> Painter::ClipPolygon(const std::vector<PointF>& polygon, float px, float py, float a, float b,
                                         bool keepPositive) {
  std::vector<PointF> kept;
  kept.reserve(2 * polygon.size());
  auto side = [&](PointF q) { return (q.X - px) * a - (q.Y - py) * b; };
  const size_t n = polygon.size();
  for (size_t i = 0; i < n; ++i) {
    const PointF p = polygon[i], q = polygon[(i + 1) % n];
    const float sp = side(p), sq = side(q);
    const bool pInside = (sp > 0) == keepPositive, qInside = (sq > 0) == keepPositive;
    if (pInside) kept.push_back(p);
    // The crossing lies at sp / (sp - sq) of the edge: sides 3 and -1 put it at 0.75.
    if (pInside != qInside && sp != sq) {
      kept.push_back({p.X + (q.X - p.X) * sp / (sp - sq), p.Y + (q.Y - p.Y) * sp / (sp - sq)});
    }
  }
  return kept;
}

// Shoelace sum; the absolute value makes the winding direction irrelevant, and fewer than three
// points give 0.
float Painter::PolygonArea(const std::vector<PointF>& polygon) {
  float sum = 0;
  const size_t n = polygon.size();
  for (size_t i = 0; i < n; ++i) {
    const PointF p = polygon[i], q = polygon[(i + 1) % n];
    sum += p.X * q.Y - q.X * p.Y;
  }
  return std::fabs(sum) * 0.5f;
}

// Douglas-Peucker with its own stack instead of recursion. It only sets marks in keep: it neither
// clears old ones nor marks first and last.
void Painter::SimplifyPolyline(const std::vector<PointF>& points, int first, int last, float tolerance,
                               std::vector<uint8_t>& keep) {
  if (last - first < 2) return;
  if (first < 0 || static_cast<size_t>(last) >= points.size() || static_cast<size_t>(last) >= keep.size()) {
    throw ArgumentError("SimplifyPolyline: the range lies outside the points");
  }
  std::vector<int> stack(64);
  size_t top = 0;
  auto push = [&](int b, int e) {
    if (top + 2 > stack.size()) stack.resize(stack.size() * 2);
    stack[top++] = b;
    stack[top++] = e;
  };
  push(first, last);
  while (top > 0) {
    const int e = stack[--top];
    const int b = stack[--top];
    if (e - b < 2) continue;
    const PointF pb = points[static_cast<size_t>(b)], pe = points[static_cast<size_t>(e)];
    const PointF chord = pe - pb;
    const float g = chord.Length();
    int farthest = b + 1;
    float largest = -1;
    for (int j = b + 1; j < e; ++j) {
      const PointF d = points[static_cast<size_t>(j)] - pb;
      // When both ends coincide, as on a closed outline, there is no chord to measure from, so the
      // distance to the start point is used.
      const float distance = g < 1e-6f ? d.Length() : std::fabs(d.X * chord.Y - d.Y * chord.X) / g;
      if (distance > largest) {
        largest = distance;
        farthest = j;
      }
    }
    if (tolerance < largest) {
      keep[static_cast<size_t>(farthest)] = 1;
      push(b, farthest);
      push(farthest, e);
    }
  }
}

}  // namespace gr::ClassicPainting

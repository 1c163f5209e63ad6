// A vector outline for the drawing canvas: contours of straight lines and
// quadratic and cubic curves in single precision, filled with the winding
// or even-odd rule. Bounds cover every stored point, control points included.
#pragma once

#include <vector>

#include "core/image/Matrix.h"
#include "core/image/Point.h"

namespace gr {

enum class PathVerb { Move, Line, Quad, Cubic, Close };
enum class FillRule { Winding, EvenOdd };

class Path {
 public:
  void MoveTo(float x, float y);
  // A line or curve without an open contour starts one at the last move point.
  void LineTo(float x, float y);
  void QuadTo(float x1, float y1, float x2, float y2);
  void CubicTo(float x1, float y1, float x2, float y2, float x3, float y3);
  void Close();

  // A closed rectangle, clockwise from the top-left corner.
  void AddRect(const Rect& rect);
  // A closed circle of four cubic arcs, clockwise from the rightmost point.
  void AddCircle(float cx, float cy, float radius);
  // A polygon through the points, closed when asked.
  void AddPolygon(const std::vector<Point>& points, bool close);

  // Empties the path and keeps its storage.
  void Rewind();

  bool IsEmpty() const { return Verbs.empty(); }
  int CountPoints() const { return static_cast<int>(Points.size()); }
  // The bounds of all points; all zero for an empty path.
  Rect Bounds() const;
  // True when the path is one closed axis-aligned rectangle of non-zero
  // size (four corners, optionally repeating the first, optionally closed).
  bool IsRect(Rect* rect = nullptr) const;

  void Offset(float dx, float dy);
  void Transform(const Matrix& matrix);

  FillRule Rule = FillRule::Winding;
  std::vector<PathVerb> Verbs;
  std::vector<Point> Points;  // Move, Line: 1; Quad: 2; Cubic: 3; Close: 0

 private:
  void StartContourIfNeeded();
  Point LastMove{};
  bool ContourOpen = false;
};

}  // namespace gr

/*
 * Stores an outline as a list of verbs and a separate list of points, which readers walk together,
 * so each verb must add exactly the points it stands for. Drawing calls append to both lists,
 * opening a contour first where none is open. The shape helpers are built from those same calls,
 * while bounds, offset and transform work on the points alone and leave the verbs untouched.
 */
#include "core/image/Path.h"

#include <algorithm>

namespace gr {

void Path::MoveTo(float x, float y) {
  Verbs.push_back(PathVerb::Move);
  Points.push_back({x, y});
  LastMove = {x, y};
  ContourOpen = true;
}

void Path::StartContourIfNeeded() {
  // Close leaves LastMove as it was, so a line drawn after it starts where the closed contour
  // began. On a new or rewound path that point is (0, 0).
  if (!ContourOpen) MoveTo(LastMove.X, LastMove.Y);
}

void Path::LineTo(float x, float y) {
  StartContourIfNeeded();
  Verbs.push_back(PathVerb::Line);
  Points.push_back({x, y});
}

void Path::QuadTo(float x1, float y1, float x2, float y2) {
  StartContourIfNeeded();
  Verbs.push_back(PathVerb::Quad);
  Points.push_back({x1, y1});
  Points.push_back({x2, y2});
}

void Path::CubicTo(float x1, float y1, float x2, float y2, float x3, float y3) {
  StartContourIfNeeded();
  Verbs.push_back(PathVerb::Cubic);
  Points.push_back({x1, y1});
  Points.push_back({x2, y2});
  Points.push_back({x3, y3});
}

void Path::Close() {
  // An empty path or a second Close in a row adds no verb.
  if (!Verbs.empty() && Verbs.back() != PathVerb::Close) Verbs.push_back(PathVerb::Close);
  ContourOpen = false;
}

void Path::AddRect(const Rect& r) {
  MoveTo(r.Left, r.Top);
  LineTo(r.Right, r.Top);
  LineTo(r.Right, r.Bottom);
  LineTo(r.Left, r.Bottom);
  Close();
}

void Path::AddCircle(float cx, float cy, float radius) {
  // Control distance of a quarter circle drawn as one cubic.
  const float k = radius * 0.5522847498f;
  MoveTo(cx + radius, cy);
  CubicTo(cx + radius, cy + k, cx + k, cy + radius, cx, cy + radius);
  CubicTo(cx - k, cy + radius, cx - radius, cy + k, cx - radius, cy);
  CubicTo(cx - radius, cy - k, cx - k, cy - radius, cx, cy - radius);
  CubicTo(cx + k, cy - radius, cx + radius, cy - k, cx + radius, cy);
  Close();
}

void Path::AddPolygon(const std::vector<Point>& points, bool close) {
  if (points.empty()) return;
  MoveTo(points[0].X, points[0].Y);
  for (size_t i = 1; i < points.size(); ++i) LineTo(points[i].X, points[i].Y);
  if (close) Close();
}

void Path::Rewind() {
  Verbs.clear();
  Points.clear();
  LastMove = {};
  ContourOpen = false;
}

Rect Path::Bounds() const {
  if (Points.empty()) return {};
  Rect r{Points[0].X, Points[0].Y, Points[0].X, Points[0].Y};
  for (const Point& p : Points) {
    r.Left = std::min(r.Left, p.X);
    r.Top = std::min(r.Top, p.Y);
    r.Right = std::max(r.Right, p.X);
    r.Bottom = std::max(r.Bottom, p.Y);
  }
  return r;
}

// Checks the verbs first, then the corners, and writes to rect only on success.
bool Path::IsRect(Rect* rect) const {
  // One contour: a move and three or four lines, optionally closed.
  size_t lines = 0;
  for (size_t i = 0; i < Verbs.size(); ++i) {
    PathVerb v = Verbs[i];
    if (i == 0 ? v != PathVerb::Move : v == PathVerb::Move || v == PathVerb::Quad || v == PathVerb::Cubic) return false;
    if (v == PathVerb::Close && i + 1 != Verbs.size()) return false;
    if (v == PathVerb::Line) ++lines;
  }
  // Three lines give four corners and leave the last side implied; four lines give five points,
  // and the fifth must equal the first.
  if (lines < 3 || lines > 4) return false;
  std::vector<Point> corners(Points.begin(), Points.end());
  if (corners.size() == 5) {
    if (!(corners[4] == corners[0])) return false;
    corners.pop_back();
  }
  if (corners.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    const Point& a = corners[i];
    const Point& b = corners[(i + 1) % 4];
    bool horizontal = a.Y == b.Y && a.X != b.X;
    bool vertical = a.X == b.X && a.Y != b.Y;
    if (!horizontal && !vertical) return false;
    // Sides alternate between horizontal and vertical.
    const Point& c = corners[(i + 2) % 4];
    // For corners (0,0), (4,0), (4,3), (0,3) the first side is horizontal, so the next must keep X
    // = 4 and change Y, which it does. Two sides running along the same line fail here.
    if (horizontal ? !(b.X == c.X && b.Y != c.Y) : !(b.Y == c.Y && b.X != c.X)) return false;
  }
  if (rect) *rect = Bounds();
  return true;
}

void Path::Offset(float dx, float dy) {
  for (Point& p : Points) p = {p.X + dx, p.Y + dy};
  // The restart point moves along, or a line added after Close would begin at the old place.
  LastMove = {LastMove.X + dx, LastMove.Y + dy};
}

void Path::Transform(const Matrix& matrix) {
  for (Point& p : Points) p = matrix.Map(p);
  LastMove = matrix.Map(LastMove);
}

}  // namespace gr

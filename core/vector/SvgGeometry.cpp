/*
 * Builds, measures and flattens paths, which hold a list of verbs beside a list of points. The
 * code that walks a path keeps a running point index that Move and Line advance by one, Quad by
 * two, Cubic by three and Close by none; a miscounted verb would shift everything after it.
 * Flatten turns a path into polylines that remember which verbs and points they came from, and
 * SelectContours uses these ranges to copy chosen contours with their curves intact. AppendArc
 * supplies the curves for ovals and rounded rectangles, and FromPolygons leads from polygons back
 * to a path.
 */
#include "core/vector/SvgGeometry.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>

namespace gr::SvgGeometry {
namespace {

constexpr double kPi = 3.14159265358979323846;
// No curve is cut into more pieces than this, whatever the tolerance.
constexpr int kMaxPieces = 1024;

// Widens the path's float points so that the curve arithmetic below runs in double.
PointD D(Point p) { return {p.X, p.Y}; }

// The first point replaces the box instead of growing it, so the box's initial values do not
// count; any tells the caller whether there was a point at all.
void Include(BoundsD& b, bool& any, PointD p) {
  if (!any) {
    b = {p.X, p.Y, p.X, p.Y};
    any = true;
    return;
  }
  b.Left = std::min(b.Left, p.X);
  b.Top = std::min(b.Top, p.Y);
  b.Right = std::max(b.Right, p.X);
  b.Bottom = std::max(b.Bottom, p.Y);
}

PointD QuadAt(PointD a, PointD b, PointD c, double t) {
  const double u = 1 - t;
  return {u * u * a.X + 2 * u * t * b.X + t * t * c.X, u * u * a.Y + 2 * u * t * b.Y + t * t * c.Y};
}

PointD CubicAt(PointD a, PointD b, PointD c, PointD d, double t) {
  const double u = 1 - t;
  const double wa = u * u * u, wb = 3 * u * u * t, wc = 3 * u * t * t, wd = t * t * t;
  return {wa * a.X + wb * b.X + wc * c.X + wd * d.X, wa * a.Y + wb * b.Y + wc * c.Y + wd * d.Y};
}

// Roots in (0, 1) of a t^2 + b t + c.
int UnitRoots(double a, double b, double c, double roots[2]) {
  int count = 0;
  auto add = [&](double t) {
    if (t > 0 && t < 1) roots[count++] = t;
  };
  // With a close to zero the quadratic formula would divide by almost nothing, so the equation is
  // solved as a line. If b vanishes too, there is no single root to report.
  if (std::fabs(a) < 1e-12) {
    if (std::fabs(b) > 1e-12) add(-c / b);
    return count;
  }
  const double discriminant = b * b - 4 * a * c;
  if (discriminant < 0) return 0;
  const double s = std::sqrt(discriminant);
  // A double root is added twice, which is harmless for bounds because the same point is included
  // again.
  add((-b + s) / (2 * a));
  add((-b - s) / (2 * a));
  return count;
}

// The deviation of a curve from its chords falls with the square of the number of pieces, hence
// the root. A second difference of 20 with factor 0.25 and tolerance 0.25 gives sqrt(20), about
// 4.47, so 5 pieces.
int Pieces(double secondDifference, double factor, double tolerance) {
  const double n = std::ceil(std::sqrt(factor * secondDifference / tolerance));
  // The negated test also catches NaN, and a straight curve with a second difference of 0 ends
  // here as one piece. Infinity is cut down to kMaxPieces before the cast.
  if (!(n >= 1)) return 1;
  return static_cast<int>(std::min<double>(n, kMaxPieces));
}

double Length(double x, double y) { return std::sqrt(x * x + y * y); }

// Halving a curve far larger than the visible box stops at this depth.
constexpr int kMaxHalvings = 24;

// Boxes that only touch count as meeting.
bool Meets(const BoundsD& a, const BoundsD& b) {
  return a.Left <= b.Right && b.Left <= a.Right && a.Top <= b.Bottom && b.Top <= a.Bottom;
}

// A Bezier curve lies within the hull of its control points, so if this box misses the visible
// one, the curve does too.
BoundsD Hull(std::initializer_list<PointD> points) {
  BoundsD b{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (PointD p : points) {
    b.Left = std::min(b.Left, p.X), b.Right = std::max(b.Right, p.X);
    b.Top = std::min(b.Top, p.Y), b.Bottom = std::max(b.Bottom, p.Y);
  }
  return b;
}

bool FarLarger(const BoundsD& hull, const BoundsD& visible) {
  return hull.Right - hull.Left > 4 * (visible.Right - visible.Left) ||
         hull.Bottom - hull.Top > 4 * (visible.Bottom - visible.Top);
}

PointD Mid(PointD a, PointD b) { return {(a.X + b.X) / 2, (a.Y + b.Y) / 2}; }

// Drops a line of zero length, such as the straight side of a rounded rectangle whose radii use up
// that side. After a Close the last stored point is not the current one, so the line is then kept.
void LineToIfMoved(Path& path, float x, float y) {
  if (!path.Points.empty() && path.Points.back() == Point{x, y} && path.Verbs.back() != PathVerb::Close) return;
  path.LineTo(x, y);
}

}  // namespace

// The arc continues from the path's current point, so the caller must already have moved to its
// start. Angles are in radians, theta is measured on the ellipse before phi turns it, and a
// negative sweep runs backwards. A given end replaces the last computed point, so that the arc
// meets its neighbour without a rounding gap.
void AppendArc(Path& path, double cx, double cy, double rx, double ry, double phi, double theta, double sweep,
               const std::optional<PointD>& end) {
  // The small slack keeps rounding from turning a full circle's four quarters into five.
  const int quarters = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / (kPi / 2) - 1e-9)));
  const int pieces = quarters * CubicsPerQuarter;
  const double step = sweep / pieces;
  // The usual handle length for a cubic that follows a circular arc, about 0.5523 for a step of a
  // quarter turn. It takes the sign of the step, so backward arcs need no special case.
  const double kappa = 4.0 / 3.0 * std::tan(step / 4);
  const double cosPhi = std::cos(phi), sinPhi = std::sin(phi);
  auto at = [&](double angle) {
    const double x = rx * std::cos(angle), y = ry * std::sin(angle);
    return PointD{cx + cosPhi * x - sinPhi * y, cy + sinPhi * x + cosPhi * y};
  };
  // The derivative of at by the angle; kappa times this vector leads from an end point to its
  // control point.
  auto tangent = [&](double angle) {
    const double x = -rx * std::sin(angle), y = ry * std::cos(angle);
    return PointD{cosPhi * x - sinPhi * y, sinPhi * x + cosPhi * y};
  };
  for (int i = 0; i < pieces; ++i) {
    const double a = theta + step * i, b = theta + step * (i + 1);
    const PointD p0 = at(a), d0 = tangent(a), d1 = tangent(b);
    PointD p1 = at(b);
    if (i == pieces - 1 && end) p1 = *end;
    path.CubicTo(static_cast<float>(p0.X + kappa * d0.X), static_cast<float>(p0.Y + kappa * d0.Y),
                 static_cast<float>(p1.X - kappa * d1.X), static_cast<float>(p1.Y - kappa * d1.Y),
                 static_cast<float>(p1.X), static_cast<float>(p1.Y));
  }
}

void AddOval(Path& path, const Rect& box) {
  const double cx = (static_cast<double>(box.Left) + box.Right) / 2, cy = (static_cast<double>(box.Top) + box.Bottom) / 2;
  const double rx = (static_cast<double>(box.Right) - box.Left) / 2, ry = (static_cast<double>(box.Bottom) - box.Top) / 2;
  path.MoveTo(box.Right, static_cast<float>(cy));
  // The end repeats the float values of the MoveTo point, so the oval closes exactly on its start.
  AppendArc(path, cx, cy, rx, ry, 0, 0, 2 * kPi, PointD{box.Right, static_cast<float>(cy)});
  path.Close();
}

void AddRoundRect(Path& path, const Rect& rect, float rx, float ry) {
  const double w = static_cast<double>(rect.Right) - rect.Left, h = static_cast<double>(rect.Bottom) - rect.Top;
  double x = rx, y = ry;
  // One radius that is not finite turns off both, which leads to the plain rectangle below.
  if (!std::isfinite(x) || !std::isfinite(y)) x = y = 0;
  if (w < x + x || h < y + y) {
    // One common factor keeps the proportion of the radii. In a 100 x 40 rectangle, radii of 30
    // are scaled by min(100/60, 40/60) = 2/3 to 20.
    const double scale = std::min(w / (x + x), h / (y + y));
    x *= scale;
    y *= scale;
  }
  if (!(x > 0) || !(y > 0)) {
    path.AddRect(rect);
    return;
  }
  const double l = rect.Left, t = rect.Top, r = rect.Right, b = rect.Bottom;
  auto f = [](double v) { return static_cast<float>(v); };
  // The outline starts after the top left corner and runs along the top, right, bottom and left
  // sides. Each arc sweeps a quarter turn and starts at the angle where the previous one stopped.
  path.MoveTo(f(l + x), rect.Top);
  LineToIfMoved(path, f(r - x), rect.Top);
  AppendArc(path, r - x, t + y, x, y, 0, -kPi / 2, kPi / 2, PointD{r, t + y});
  LineToIfMoved(path, rect.Right, f(b - y));
  AppendArc(path, r - x, b - y, x, y, 0, 0, kPi / 2, PointD{r - x, b});
  LineToIfMoved(path, f(l + x), rect.Bottom);
  AppendArc(path, l + x, b - y, x, y, 0, kPi / 2, kPi / 2, PointD{l, b - y});
  LineToIfMoved(path, rect.Left, f(t + y));
  AppendArc(path, l + x, t + y, x, y, 0, kPi, kPi / 2, PointD{l + x, t});
  path.Close();
}

// Control points are not included themselves: a curve adds its end point and the points where its
// x or y turns, so the box fits the curve and not its hull. A path without points gives nothing.
std::optional<BoundsD> TightBounds(const Path& path) {
  BoundsD bounds;
  bool any = false;
  PointD current;
  size_t p = 0;
  for (PathVerb verb : path.Verbs) {
    switch (verb) {
      case PathVerb::Move:
      case PathVerb::Line:
        current = D(path.Points[p++]);
        Include(bounds, any, current);
        break;
      case PathVerb::Quad: {
        const PointD a = current, b = D(path.Points[p]), c = D(path.Points[p + 1]);
        p += 2;
        Include(bounds, any, c);
        for (int axis = 0; axis < 2; ++axis) {
          const double pa = axis ? a.Y : a.X, pb = axis ? b.Y : b.X, pc = axis ? c.Y : c.X;
          double roots[2];
          // The derivative of a quadratic is linear, hence the leading 0. For the values 0, 10, 0
          // it is -40 t + 20, with its root at t = 0.5, where the curve reaches 5 and not the
          // control point's 10.
          const int n = UnitRoots(0, 2 * (pa - 2 * pb + pc), 2 * (pb - pa), roots);
          for (int i = 0; i < n; ++i) Include(bounds, any, QuadAt(a, b, c, roots[i]));
        }
        current = c;
        break;
      }
      case PathVerb::Cubic: {
        const PointD a = current, b = D(path.Points[p]), c = D(path.Points[p + 1]), d = D(path.Points[p + 2]);
        p += 3;
        Include(bounds, any, d);
        for (int axis = 0; axis < 2; ++axis) {
          const double pa = axis ? a.Y : a.X, pb = axis ? b.Y : b.X, pc = axis ? c.Y : c.X, pd = axis ? d.Y : d.X;
          double roots[2];
          // The derivative of the cubic divided by 3, which leaves its roots unchanged. The values
          // 0, 4, 4, 0 give -8 t + 4, so the curve turns at t = 0.5, where it reaches 3.
          const int n = UnitRoots(-pa + 3 * pb - 3 * pc + pd, 2 * (pa - 2 * pb + pc), pb - pa, roots);
          for (int i = 0; i < n; ++i) Include(bounds, any, CubicAt(a, b, c, d, roots[i]));
        }
        current = d;
        break;
      }
      case PathVerb::Close:
        break;
    }
  }
  if (!any) return std::nullopt;
  return bounds;
}

// Smooth marks the points inside a curve, while the ends of segments stay unmarked. With a visible
// box, curve pieces outside it become single chords and oversized ones are halved first; without
// it, each curve is divided by the tolerance alone.
std::vector<Contour> Flatten(const Path& path, double tolerance, const BoundsD* visible) {
  std::vector<Contour> contours;
  auto add = [](Contour& contour, PointD point, bool smooth) {
    contour.Points.push_back(point);
    contour.Smooth.push_back(smooth);
  };
  // Whether a piece ends as its chord (true) or is halved (false); nothing
  // when it is flattened as it is.
  auto cull = [visible](const BoundsD& hull, int depth) -> std::optional<bool> {
    if (visible == nullptr) return std::nullopt;
    // This test comes first so that the halves of a huge curve that fall outside the box end at
    // once and are not halved further.
    if (!Meets(hull, *visible)) return true;
    // Pieces stops at kMaxPieces, which would be coarse for a curve far larger than the box.
    // Halving spends the pieces on the parts near it, and the depth limit ends the recursion.
    if (depth < kMaxHalvings && FarLarger(hull, *visible)) return false;
    return std::nullopt;
  };
  std::function<void(Contour&, PointD, PointD, PointD, int)> flattenQuad = [&](Contour& contour, PointD a, PointD b,
                                                                                PointD c, int depth) {
    if (std::optional<bool> chord = cull(Hull({a, b, c}), depth)) {
      if (*chord) {
        add(contour, c, false);
      } else {
        const PointD ab = Mid(a, b), bc = Mid(b, c), m = Mid(ab, bc);
        flattenQuad(contour, a, ab, m, depth + 1);
        // The first half marks its last point as an end, but that point is the middle of the
        // original curve, so it is corrected before the second half adds more points.
        contour.Smooth.back() = true;
        flattenQuad(contour, m, bc, c, depth + 1);
      }
      return;
    }
    // A quadratic departs from its chord by at most a quarter of this second difference, hence the
    // factor 0.25.
    const int n = Pieces(Length(a.X - 2 * b.X + c.X, a.Y - 2 * b.Y + c.Y), 0.25, tolerance);
    for (int i = 1; i <= n; ++i) add(contour, i == n ? c : QuadAt(a, b, c, static_cast<double>(i) / n), i != n);
  };
  std::function<void(Contour&, PointD, PointD, PointD, PointD, int)> flattenCubic =
      [&](Contour& contour, PointD a, PointD b, PointD c, PointD d, int depth) {
        if (std::optional<bool> chord = cull(Hull({a, b, c, d}), depth)) {
          if (*chord) {
            add(contour, d, false);
          } else {
            const PointD ab = Mid(a, b), bc = Mid(b, c), cd = Mid(c, d), abc = Mid(ab, bc), bcd = Mid(bc, cd);
            const PointD m = Mid(abc, bcd);
            flattenCubic(contour, a, ab, abc, m, depth + 1);
            contour.Smooth.back() = true;
            flattenCubic(contour, m, bcd, cd, d, depth + 1);
          }
          return;
        }
        // A cubic has two second differences, and the larger one bounds the deviation over the
        // whole curve, with the factor 0.75.
        const double dd = std::max(Length(a.X - 2 * b.X + c.X, a.Y - 2 * b.Y + c.Y),
                                   Length(b.X - 2 * c.X + d.X, b.Y - 2 * c.Y + d.Y));
        const int n = Pieces(dd, 0.75, tolerance);
        for (int i = 1; i <= n; ++i)
          add(contour, i == n ? d : CubicAt(a, b, c, d, static_cast<double>(i) / n), i != n);
      };
  PointD current, start;
  size_t p = 0;
  // An EndVerb of 0 stands for a contour still open. No finished contour can have it, because its
  // end lies past its own Move.
  auto finish = [&](size_t endVerb) {
    if (!contours.empty() && contours.back().EndVerb == 0) {
      contours.back().EndVerb = endVerb;
      contours.back().EndPoint = p;
    }
  };
  for (size_t v = 0; v < path.Verbs.size(); ++v) {
    const PathVerb verb = path.Verbs[v];
    if (verb == PathVerb::Move) {
      // The previous contour is closed off before p moves on, so its point range does not take in
      // the new Move's point.
      finish(v);
      Contour contour;
      contour.FirstVerb = v;
      contour.FirstPoint = p;
      current = start = D(path.Points[p++]);
      contour.Points.push_back(current);
      contour.Smooth.push_back(false);
      contours.push_back(std::move(contour));
      continue;
    }
    // Looked up afresh for each verb, since adding a contour can move the others in memory.
    // Without an open contour, segments add nothing, but their points are still consumed to keep p
    // in step.
    Contour* contour = contours.empty() || contours.back().EndVerb != 0 ? nullptr : &contours.back();
    switch (verb) {
      case PathVerb::Line:
        current = D(path.Points[p++]);
        if (contour) {
          contour->Points.push_back(current);
          contour->Smooth.push_back(false);
        }
        break;
      case PathVerb::Quad: {
        const PointD a = current, b = D(path.Points[p]), c = D(path.Points[p + 1]);
        p += 2;
        if (contour) flattenQuad(*contour, a, b, c, 0);
        current = c;
        break;
      }
      case PathVerb::Cubic: {
        const PointD a = current, b = D(path.Points[p]), c = D(path.Points[p + 1]), d = D(path.Points[p + 2]);
        p += 3;
        if (contour) flattenCubic(*contour, a, b, c, d, 0);
        current = d;
        break;
      }
      case PathVerb::Close:
        if (contour) contour->Closed = true;
        // The end is v + 1 so that the Close verb itself falls within the contour's range and is
        // copied with it.
        finish(v + 1);
        current = start;
        break;
      case PathVerb::Move:
        break;
    }
  }
  // A last contour without a Close ends with the path.
  finish(path.Verbs.size());
  return contours;
}

// The contours must come from Flatten on this same path, and keep needs an entry for each of them.
// For Move, Line, Line, Close, Move, Line, the second contour covers verbs 4 to 5 and points 3 to
// 4.
Path SelectContours(const Path& path, const std::vector<Contour>& contours, const std::vector<bool>& keep) {
  Path result;
  result.Rule = path.Rule;
  for (size_t i = 0; i < contours.size(); ++i) {
    if (!keep[i]) continue;
    const Contour& c = contours[i];
    result.Verbs.insert(result.Verbs.end(), path.Verbs.begin() + c.FirstVerb, path.Verbs.begin() + c.EndVerb);
    result.Points.insert(result.Points.end(), path.Points.begin() + c.FirstPoint, path.Points.begin() + c.EndPoint);
  }
  return result;
}

Path FromPolygons(const std::vector<Polygon>& polygons) {
  Path path;
  for (const Polygon& polygon : polygons) {
    if (polygon.empty()) continue;
    path.MoveTo(static_cast<float>(polygon[0].X), static_cast<float>(polygon[0].Y));
    for (size_t i = 1; i < polygon.size(); ++i)
      path.LineTo(static_cast<float>(polygon[i].X), static_cast<float>(polygon[i].Y));
    // Close supplies the last edge, so a polygon need not repeat its first point.
    path.Close();
  }
  return path;
}

}  // namespace gr::SvgGeometry

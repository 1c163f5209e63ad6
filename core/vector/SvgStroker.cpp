/*
 * Pieces feeds each contour to one Stroker, which drops repeated points and then appends
 * rectangles, joins and caps to a shared list. Every polygon goes through Emit, which settles its
 * direction and discards flat shapes, so the builders need not care about winding. Pieces overlap
 * freely and are not merged here. Take moves the list out, so it comes last.
 */
#include "core/vector/SvgStroker.h"

#include <algorithm>
#include <cmath>

namespace gr::SvgStroker {
namespace {

using SvgGeometry::PointD;
using SvgGeometry::Polygon;

constexpr double kPi = 3.14159265358979323846;
// Inside a flattened curve, neighbouring pieces turn by a few degrees; up to
// this turn they meet in a (short) miter, beyond it (a cusp) in a disc.
const double kSmoothTurnCos = std::cos(30.0 * kPi / 180.0);

PointD Add(PointD a, PointD b) { return {a.X + b.X, a.Y + b.Y}; }
PointD Sub(PointD a, PointD b) { return {a.X - b.X, a.Y - b.Y}; }
PointD Mul(PointD a, double k) { return {a.X * k, a.Y * k}; }
double Dot(PointD a, PointD b) { return a.X * b.X + a.Y * b.Y; }
double Cross(PointD a, PointD b) { return a.X * b.Y - a.Y * b.X; }

// Shoelace sum; j starts at the last point so that the closing edge counts. The square (0,0),
// (1,0), (1,1), (0,1) gives +1, and the reverse order gives -1.
double SignedArea(const Polygon& polygon) {
  double area = 0;
  for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++)
    area += polygon[j].X * polygon[i].Y - polygon[i].X * polygon[j].Y;
  return area / 2;
}

class Stroker {
 public:
  Stroker(const Paint& pen, double tolerance)
      : Half(pen.StrokeWidth / 2.0), Cap(pen.Cap), Join(pen.Join), MiterLimit(pen.MiterLimit) {
    // Corners of the circle polygon: its chords stay within the tolerance.
    int corners = 8;
    // A chord spanning 2 pi / N lies Half * (1 - cos(pi / N)) inside the circle, which is solved
    // here for N. Half 10 and tolerance 0.1 give pi / acos(0.99) = 22.2, so 23 corners.
    if (tolerance > 0 && tolerance < Half) corners = static_cast<int>(std::ceil(kPi / std::acos(1 - tolerance / Half)));
    DiscCorners = std::clamp(corners, 8, 720);
  }

  void Contour(const SvgGeometry::Contour& contour) {
    // Repeated points carry no direction.
    Polygon points;
    std::vector<bool> smooth;
    for (size_t i = 0; i < contour.Points.size(); ++i) {
      const PointD p = contour.Points[i];
      // One non-finite coordinate drops the whole contour, before any of its pieces are emitted.
      if (!std::isfinite(p.X) || !std::isfinite(p.Y)) return;
      // Unit divides by the distance between neighbours, so points this close must go. The bound
      // grows with the pen, and the first point of a cluster keeps its smooth flag.
      if (!points.empty() && std::hypot(p.X - points.back().X, p.Y - points.back().Y) <= 1e-9 * (1 + Half)) continue;
      points.push_back(p);
      smooth.push_back(contour.Smooth[i]);
    }
    bool closed = contour.Closed;
    // A closed contour that repeats its start would otherwise get a closing segment of no length.
    if (closed && points.size() > 1 &&
        std::hypot(points.front().X - points.back().X, points.front().Y - points.back().Y) <= 1e-9 * (1 + Half)) {
      points.pop_back();
      smooth.pop_back();
    }
    if (points.size() == 1) {
      // A drawing command that does not move: a dot, when the cap has area.
      if (contour.Points.size() > 1 || closed) DotAt(points[0]);
      return;
    }
    if (points.size() < 2) return;
    const size_t n = points.size();
    // The closing segment exists only for closed contours. Two points in a closed contour give the
    // same line there and back, with joins at both ends and no caps.
    const size_t segments = closed ? n : n - 1;
    for (size_t i = 0; i < segments; ++i) Segment(points[i], points[(i + 1) % n]);
    for (size_t i = closed ? 0 : 1; i < (closed ? n : n - 1); ++i) {
      const PointD before = points[(i + n - 1) % n], at = points[i], after = points[(i + 1) % n];
      JoinAt(before, at, after, smooth[i]);
    }
    if (!closed) {
      EndCap(points[0], points[1]);
      EndCap(points[n - 1], points[n - 2]);
    }
  }

  std::vector<Polygon> Take() { return std::move(Result); }

 private:
  static PointD Unit(PointD from, PointD to) {
    const PointD d = Sub(to, from);
    const double length = std::hypot(d.X, d.Y);
    return {d.X / length, d.Y / length};
  }

  static PointD Normal(PointD unit) { return {-unit.Y, unit.X}; }

  // A nonzero union needs one direction throughout, or overlapping pieces would cancel out. The
  // negated test also discards an area that is NaN.
  void Emit(Polygon polygon) {
    const double area = SignedArea(polygon);
    if (!(std::fabs(area) > 0)) return;
    if (area < 0) std::reverse(polygon.begin(), polygon.end());
    Result.push_back(std::move(polygon));
  }

  void Disc(PointD centre) {
    Polygon polygon;
    polygon.reserve(DiscCorners);
    for (int i = 0; i < DiscCorners; ++i) {
      const double angle = 2 * kPi * i / DiscCorners;
      polygon.push_back({centre.X + Half * std::cos(angle), centre.Y + Half * std::sin(angle)});
    }
    Emit(std::move(polygon));
  }

  void DotAt(PointD centre) {
    if (Cap == StrokeCap::Round) {
      Disc(centre);
    } else if (Cap == StrokeCap::Square) {
      Emit({{centre.X - Half, centre.Y - Half},
            {centre.X + Half, centre.Y - Half},
            {centre.X + Half, centre.Y + Half},
            {centre.X - Half, centre.Y + Half}});
    }
  }

  void Segment(PointD a, PointD b) {
    const PointD n = Mul(Normal(Unit(a, b)), Half);
    Emit({Add(a, n), Add(b, n), Sub(b, n), Sub(a, n)});
  }

  // The join at a corner, on the outer side of the turn (the inner side is
  // covered by the two segments).
  void JoinAt(PointD before, PointD at, PointD after, bool smooth) {
    const PointD d1 = Unit(before, at), d2 = Unit(at, after);
    const double turn = Cross(d1, d2), cosine = Dot(d1, d2);
    // The two rectangles already meet edge to edge here, so there is no gap to fill.
    if (cosine >= 1 - 1e-12) return;  // straight on
    StrokeJoin join = Join;
    if (smooth) join = cosine >= kSmoothTurnCos ? StrokeJoin::Miter : StrokeJoin::Round;
    if (join == StrokeJoin::Round) {
      Disc(at);
      return;
    }
    // A positive turn bends towards Normal(d1), which puts the outer side opposite, hence the
    // minus sign.
    const double side = turn > 0 ? -1.0 : 1.0;
    const PointD n1 = Mul(Normal(d1), side * Half), n2 = Mul(Normal(d2), side * Half);
    const PointD p1 = Add(at, n1), p2 = Add(at, n2);
    if (join == StrokeJoin::Miter) {
      // Miter length over stroke width: 1 / sin(half the inner angle).
      const double ratio = std::sqrt(2 / std::max(1e-300, 1 + cosine));
      if (smooth || ratio <= MiterLimit) {
        // For a right angle with Half 1, n1 = (0,-1) and n2 = (1,0) put the tip at (1,-1) from the
        // corner, 1.41 away, which matches the ratio.
        const PointD tip = Add(at, Mul(Add(n1, n2), 1 / (1 + cosine)));
        Emit({at, p1, tip, p2});
        return;
      }
    }
    // The bevel, also used for a miter beyond its limit. On a full reversal p1 and p2 lie opposite
    // each other and the triangle is flat.
    Emit({at, p1, p2});
  }

  // The cap at end, whose segment comes from neighbour.
  void EndCap(PointD end, PointD neighbour) {
    if (Cap == StrokeCap::Round) {
      Disc(end);
    } else if (Cap == StrokeCap::Square) {
      const PointD d = Mul(Unit(neighbour, end), Half);
      // A quarter turn keeps the length, so n is already Half long.
      const PointD n = Normal(d);
      const PointD beyond = Add(end, d);
      Emit({Add(end, n), Add(beyond, n), Sub(beyond, n), Sub(end, n)});
    }
  }

  double Half;
  StrokeCap Cap;
  StrokeJoin Join;
  double MiterLimit;
  int DiscCorners = 8;
  std::vector<Polygon> Result;
};

}  // namespace

std::vector<Polygon> Pieces(const std::vector<SvgGeometry::Contour>& contours, const Paint& pen, double tolerance) {
  if (!(pen.StrokeWidth > 0)) return {};
  Stroker stroker(pen, tolerance);
  for (const SvgGeometry::Contour& contour : contours) stroker.Contour(contour);
  return stroker.Take();
}

}  // namespace gr::SvgStroker

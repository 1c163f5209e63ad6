#include "core/vector/SvgStroker.h"

#include <algorithm>
#include <cmath>
#include <utility>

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
    if (tolerance > 0 && tolerance < Half) corners = static_cast<int>(std::ceil(kPi / std::acos(1 - tolerance / Half)));
    DiscCorners = std::clamp(corners, 8, 720);
  }

  void Contour(const SvgGeometry::Contour& contour) {
    // Repeated points carry no direction.
    Polygon points;
    std::vector<bool> smooth;
    for (size_t i = 0; i < contour.Points.size(); ++i) {
      const PointD p = contour.Points[i];
      if (!std::isfinite(p.X) || !std::isfinite(p.Y)) return;
      if (!points.empty() && std::hypot(p.X - points.back().X, p.Y - points.back().Y) <= 1e-9 * (1 + Half)) continue;
      points.push_back(p);
      smooth.push_back(contour.Smooth[i]);
    }
    bool closed = contour.Closed;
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
    // Inside a flattened curve the stroke is laid as one ribbon along the
    // gently turning pieces; corners get their joins between ribbons.
    auto inRibbon = [&](size_t i) {
      if (!closed && (i == 0 || i == n - 1)) return false;
      if (!smooth[i]) return false;
      const PointD d1 = Unit(points[(i + n - 1) % n], points[i]), d2 = Unit(points[i], points[(i + 1) % n]);
      return Dot(d1, d2) >= kSmoothTurnCos;
    };
    size_t first = 0;
    if (closed) {
      while (first < n && inRibbon(first)) ++first;
      if (first == n) {
        Ring(points);
        return;
      }
    }
    const size_t segments = closed ? n : n - 1;
    size_t done = 0;
    while (done < segments) {
      // A run from a corner over ribbon vertices to the next corner.
      Polygon run{points[(first + done) % n]};
      do {
        ++done;
        run.push_back(points[(first + done) % n]);
      } while (done < segments && inRibbon((first + done) % n));
      Run(run);
      const size_t corner = (first + done) % n;
      if (closed || done < segments)
        JoinAt(points[(corner + n - 1) % n], points[corner], points[(corner + 1) % n], smooth[corner]);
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

  void Emit(Polygon polygon) {
    const double area = SignedArea(polygon);
    if (!(std::fabs(area) > 0)) return;
    if (area < 0) std::reverse(polygon.begin(), polygon.end());
    Result.push_back(std::move(polygon));
  }

  // The offsets of a ribbon's centre points: the two segments' edges meet in
  // a miter at every inner point; with wrap the first and last points are
  // inner points too.
  std::pair<Polygon, Polygon> Sides(const Polygon& centre, bool wrap) const {
    const size_t n = centre.size();
    Polygon left(n), right(n);
    const size_t segments = wrap ? n : n - 1;
    std::vector<PointD> normals(segments);
    for (size_t i = 0; i < segments; ++i) normals[i] = Normal(Unit(centre[i], centre[(i + 1) % n]));
    for (size_t i = 0; i < n; ++i) {
      PointD offset;
      if (!wrap && i == 0) {
        offset = normals[0];
      } else if (!wrap && i == n - 1) {
        offset = normals[segments - 1];
      } else {
        const PointD a = normals[(i + segments - 1) % segments], b = normals[i % segments];
        offset = Mul(Add(a, b), 1 / (1 + Dot(a, b)));
      }
      left[i] = Add(centre[i], Mul(offset, Half));
      right[i] = Sub(centre[i], Mul(offset, Half));
    }
    return {std::move(left), std::move(right)};
  }

  // Every cell between consecutive offsets is a convex quadrilateral turned
  // the way a segment's rectangle turns: the ribbon then covers what the
  // segments' rectangles and miters cover, once over.
  static bool CellsValid(const Polygon& left, const Polygon& right, bool wrap) {
    const size_t n = left.size();
    for (size_t i = 0; i < (wrap ? n : n - 1); ++i) {
      const size_t j = (i + 1) % n;
      const PointD cell[4] = {left[i], left[j], right[j], right[i]};
      for (int k = 0; k < 4; ++k) {
        if (!(Cross(Sub(cell[(k + 1) % 4], cell[k]), Sub(cell[(k + 2) % 4], cell[(k + 1) % 4])) < 0)) return false;
      }
    }
    return true;
  }

  // Pieces one by one, where a ribbon would fold over itself.
  void Pieces(const Polygon& centre, bool wrap) {
    const size_t n = centre.size();
    for (size_t i = 0; i < (wrap ? n : n - 1); ++i) Segment(centre[i], centre[(i + 1) % n]);
    for (size_t i = wrap ? 0 : 1; i < (wrap ? n : n - 1); ++i)
      JoinAt(centre[(i + n - 1) % n], centre[i], centre[(i + 1) % n], true);
  }

  void Run(const Polygon& centre) {
    auto [left, right] = Sides(centre, false);
    if (!CellsValid(left, right, false)) {
      Pieces(centre, false);
      return;
    }
    left.insert(left.end(), right.rbegin(), right.rend());
    Emit(std::move(left));
  }

  // A closed contour without corners: the ribbon is a ring of two contours.
  void Ring(const Polygon& centre) {
    auto [left, right] = Sides(centre, true);
    if (!CellsValid(left, right, true)) {
      Pieces(centre, true);
      return;
    }
    std::reverse(right.begin(), right.end());
    // The pair is turned as a whole: its cells all turn alike.
    if (SignedArea(left) + SignedArea(right) < 0) {
      std::reverse(left.begin(), left.end());
      std::reverse(right.begin(), right.end());
    }
    Result.push_back(std::move(left));
    Result.push_back(std::move(right));
  }

  // Appends the points of the circle of radius Half about centre from the
  // offset start over angle radians (positive turns +x towards +y), ends
  // included, as finely as the whole disc is cut. With even steps the middle
  // of the arc is a corner (a cap reaches its full length).
  void Arc(Polygon& polygon, PointD centre, PointD start, double angle, bool evenSteps = false) {
    int steps = std::max(1, static_cast<int>(std::ceil(DiscCorners * std::fabs(angle) / (2 * kPi))));
    if (evenSteps) steps += steps % 2;
    const double c = std::cos(angle / steps), s = std::sin(angle / steps);
    PointD offset = start;
    polygon.push_back(Add(centre, offset));
    for (int i = 1; i <= steps; ++i) {
      offset = {offset.X * c - offset.Y * s, offset.X * s + offset.Y * c};
      polygon.push_back(Add(centre, offset));
    }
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
    if (cosine >= 1 - 1e-12) return;  // straight on
    StrokeJoin join = Join;
    if (smooth) join = cosine >= kSmoothTurnCos ? StrokeJoin::Miter : StrokeJoin::Round;
    const double side = turn > 0 ? -1.0 : 1.0;
    const PointD n1 = Mul(Normal(d1), side * Half), n2 = Mul(Normal(d2), side * Half);
    if (join == StrokeJoin::Round) {
      // The slice of the disc between the two segments' outer edges.
      Polygon slice{at};
      Arc(slice, at, n1, std::atan2(Cross(n1, n2), Dot(n1, n2)));
      Emit(std::move(slice));
      return;
    }
    const PointD p1 = Add(at, n1), p2 = Add(at, n2);
    if (join == StrokeJoin::Miter) {
      // Miter length over stroke width: 1 / sin(half the inner angle).
      const double ratio = std::sqrt(2 / std::max(1e-300, 1 + cosine));
      if (smooth || ratio <= MiterLimit) {
        const PointD tip = Add(at, Mul(Add(n1, n2), 1 / (1 + cosine)));
        Emit({at, p1, tip, p2});
        return;
      }
    }
    Emit({at, p1, p2});
  }

  // The cap at end, whose segment comes from neighbour.
  void EndCap(PointD end, PointD neighbour) {
    const PointD d = Mul(Unit(neighbour, end), Half);
    const PointD n = Normal(d);
    if (Cap == StrokeCap::Round) {
      // Half a disc, from one edge round the end to the other.
      Polygon half;
      Arc(half, end, n, -kPi, true);
      Emit(std::move(half));
    } else if (Cap == StrokeCap::Square) {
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

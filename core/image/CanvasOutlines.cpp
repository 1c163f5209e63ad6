// Clips of the canvas and outlines that need the geometry itself: strokes
// turned into closed paths (Clipper on flattened contours), dashes cut from
// contours, rounded rectangles.
#include <cairo.h>
#include <clipper.hpp>

#include <algorithm>
#include <cmath>

#include "core/image/Canvas.h"

namespace gr {
namespace {

// Turns paths into the geometry that clips and stroke outlines need. Flatten reduces a path to
// polylines, Dash may cut these into open pieces, and ToClipper and FromClipper carry them to
// Clipper's integer grid and back. StrokeOutline runs that whole chain, DashPath stops after the
// dashes, and ClipShape uses Clipper only to merge overlapping contours. Dash relies on intervals
// that DashesUsable has accepted, so that check must come first.
constexpr double Tolerance = 0.05;  // flattening, in path units
// A coordinate of 1.5 becomes 1536, so results are exact to about a thousandth of a path unit.
constexpr double Units = 1024.0;    // Clipper works on integers

// A closed contour is marked by the flag alone; its closing side back to the first point is
// implied, and Dash adds it explicitly.
struct Contour {
  std::vector<Point> Points;
  bool Closed = false;
};

// Segments enough that the chords stay within the tolerance (Wang's bound).
int Pieces(double deviation, double factor) {
  // The factor is degree x (degree - 1) / 8: 0.25 for quadratics, 0.75 for cubics. A deviation of
  // 200 with 0.25 gives sqrt(1000) = 31.6, so 32 pieces. A straight curve gives 0, raised to 1,
  // and a value that is not finite also gives 1.
  const double n = std::ceil(std::sqrt(factor * deviation / Tolerance));
  return std::clamp(std::isfinite(n) ? static_cast<int>(n) : 1, 1, 1000);
}

// The index k walks the points in step with the verbs: a move or line takes one, a quad two, a
// cubic three and a close none.
std::vector<Contour> Flatten(const Path& path) {
  std::vector<Contour> contours;
  size_t k = 0;
  Point current{}, start{};
  auto open = [&]() -> Contour& {
    // Drawing that follows a Close without a Move starts a new contour at the current point, which
    // Close has set back to the start.
    if (contours.empty() || contours.back().Closed) contours.push_back({{current}, false});
    return contours.back();
  };
  for (PathVerb verb : path.Verbs) {
    switch (verb) {
      case PathVerb::Move:
        current = start = path.Points[k++];
        contours.push_back({{current}, false});
        break;
      case PathVerb::Line:
        current = path.Points[k++];
        open().Points.push_back(current);
        break;
      case PathVerb::Quad: {
        const Point p0 = current, p1 = path.Points[k], p2 = path.Points[k + 1];
        k += 2;
        const int n = Pieces(std::hypot(p0.X - 2.0 * p1.X + p2.X, p0.Y - 2.0 * p1.Y + p2.Y), 0.25);
        Contour& c = open();
        // Starts at 1 because the contour already holds p0; at i = n the weights are exact and the
        // last point is p2 itself.
        for (int i = 1; i <= n; ++i) {
          const double t = static_cast<double>(i) / n, u = 1.0 - t;
          c.Points.push_back({static_cast<float>(u * u * p0.X + 2 * u * t * p1.X + t * t * p2.X),
                              static_cast<float>(u * u * p0.Y + 2 * u * t * p1.Y + t * t * p2.Y)});
        }
        current = p2;
        break;
      }
      case PathVerb::Cubic: {
        const Point p0 = current, p1 = path.Points[k], p2 = path.Points[k + 1], p3 = path.Points[k + 2];
        k += 3;
        // A cubic has two second differences; the larger one bounds how far it bends from its
        // chords.
        const double d = std::max(std::hypot(p0.X - 2.0 * p1.X + p2.X, p0.Y - 2.0 * p1.Y + p2.Y),
                                  std::hypot(p1.X - 2.0 * p2.X + p3.X, p1.Y - 2.0 * p2.Y + p3.Y));
        const int n = Pieces(d, 0.75);
        Contour& c = open();
        for (int i = 1; i <= n; ++i) {
          const double t = static_cast<double>(i) / n, u = 1.0 - t;
          c.Points.push_back(
              {static_cast<float>(u * u * u * p0.X + 3 * u * u * t * p1.X + 3 * u * t * t * p2.X + t * t * t * p3.X),
               static_cast<float>(u * u * u * p0.Y + 3 * u * u * t * p1.Y + 3 * u * t * t * p2.Y + t * t * t * p3.Y)});
        }
        current = p3;
        break;
      }
      case PathVerb::Close:
        if (!contours.empty() && !contours.back().Closed) contours.back().Closed = true;
        current = start;
        break;
    }
  }
  return contours;
}

// The dashes of the contours: pieces "on" by the intervals, started phase
// into the pattern; a closed contour runs through its closing side too.
std::vector<Contour> Dash(const std::vector<Contour>& contours, const std::vector<float>& intervals, float phase) {
  // The total must be above 0 and no interval negative, or the fmod and the loops below would not
  // work.
  double total = 0.0;
  for (float v : intervals) total += v;
  std::vector<Contour> out;
  for (const Contour& c : contours) {
    std::vector<Point> pts = c.Points;
    if (c.Closed && !pts.empty()) pts.push_back(pts.front());
    // Each contour starts the pattern afresh. With intervals {4, 2} and phase 5, the loop takes
    // off 4 and leaves 1 inside the gap, so left is 1 and on is false. A phase of -1 wraps to the
    // same 5.
    double offset = std::fmod(static_cast<double>(phase), total);
    if (offset < 0.0) offset += total;
    size_t index = 0;
    while (offset >= intervals[index]) {
      offset -= intervals[index];
      index = (index + 1) % intervals.size();
    }
    double left = intervals[index] - offset;  // of the current interval
    bool on = index % 2 == 0;
    Contour piece;
    if (on && !pts.empty()) piece.Points.push_back(pts[0]);
    for (size_t i = 1; i < pts.size(); ++i) {
      Point a = pts[i - 1];
      const Point b = pts[i];
      double length = std::hypot(static_cast<double>(b.X) - a.X, static_cast<double>(b.Y) - a.Y);
      // With intervals {4, 2} from phase 0, a side of length 10 is cut at 4 and 6, giving a dash 0
      // to 4. The next dash has exactly 4 left, so no cut is made and the piece runs on to the
      // corner, where the next side or the end of the contour finishes it.
      while (length > left) {
        const double f = left / length;
        const Point cut{static_cast<float>(a.X + (b.X - a.X) * f), static_cast<float>(a.Y + (b.Y - a.Y) * f)};
        if (on) {
          piece.Points.push_back(cut);
          out.push_back(std::move(piece));
          piece = {};
        } else {
          // A gap ends here, so the cut is the first point of the next dash.
          piece.Points = {cut};
        }
        on = !on;
        length -= left;
        a = cut;
        index = (index + 1) % intervals.size();
        left = intervals[index];
      }
      left -= length;
      if (on) piece.Points.push_back(b);
    }
    // Emits a dash the contour's end cut short; a contour of a single point leaves nothing.
    if (on && piece.Points.size() > 1) out.push_back(std::move(piece));
  }
  return out;
}

ClipperLib::Path ToClipper(const std::vector<Point>& points) {
  ClipperLib::Path p;
  p.reserve(points.size());
  for (const Point& q : points) {
    p.push_back({static_cast<ClipperLib::cInt>(std::llround(q.X * Units)),
                 static_cast<ClipperLib::cInt>(std::llround(q.Y * Units))});
  }
  return p;
}

Path FromClipper(const ClipperLib::Paths& polygons, FillRule rule) {
  Path out;
  out.Rule = rule;
  for (const ClipperLib::Path& p : polygons) {
    // Fewer than three points enclose no area.
    if (p.size() < 3) continue;
    out.MoveTo(static_cast<float>(p[0].X / Units), static_cast<float>(p[0].Y / Units));
    for (size_t i = 1; i < p.size(); ++i) out.LineTo(static_cast<float>(p[i].X / Units), static_cast<float>(p[i].Y / Units));
    out.Close();
  }
  return out;
}

}  // namespace

bool Canvas::DashesUsable(const Paint& paint) {
  const std::vector<float>& d = paint.DashIntervals;
  // Dash tells dashes from gaps by the parity of the index, which holds across the wrap only for
  // an even count.
  if (d.empty() || d.size() % 2 != 0 || !std::isfinite(paint.DashPhase)) return false;
  double sum = 0.0;
  for (float v : d) {
    if (!std::isfinite(v) || v < 0.0f) return false;
    sum += v;
  }
  return sum > 0.0;
}

Path Canvas::DashPath(const Path& path, const Paint& paint) {
  if (!DashesUsable(paint)) return path;
  Path out;
  for (const Contour& c : Dash(Flatten(path), paint.DashIntervals, paint.DashPhase)) {
    out.MoveTo(c.Points[0].X, c.Points[0].Y);
    for (size_t i = 1; i < c.Points.size(); ++i) out.LineTo(c.Points[i].X, c.Points[i].Y);
  }
  return out;
}

Path Canvas::StrokeOutline(const Path& path, const Paint& paint) {
  std::vector<Contour> contours = Flatten(path);
  // Dashes are cut before the offset, so each one gets its own caps.
  if (DashesUsable(paint)) contours = Dash(contours, paint.DashIntervals, paint.DashPhase);
  const double width = paint.StrokeWidth > 0.0f && std::isfinite(paint.StrokeWidth) ? paint.StrokeWidth : 1.0;
  // Clipper's arc tolerance is in its own units: 0.05 x 1024 = 51.2.
  ClipperLib::ClipperOffset offset(std::max(2.0, static_cast<double>(paint.MiterLimit)), Tolerance * Units);
  // Clipper has no bevel; its square join cuts the corner at the stroke's
  // reach instead.
  const ClipperLib::JoinType join = paint.Join == StrokeJoin::Round   ? ClipperLib::jtRound
                                    : paint.Join == StrokeJoin::Bevel ? ClipperLib::jtSquare
                                                                      : ClipperLib::jtMiter;
  const ClipperLib::EndType end = paint.Cap == StrokeCap::Round    ? ClipperLib::etOpenRound
                                  : paint.Cap == StrokeCap::Square ? ClipperLib::etOpenSquare
                                                                   : ClipperLib::etOpenButt;
  for (const Contour& c : contours) {
    if (c.Points.size() < 2) continue;
    // A closed contour is stroked on both sides as a ring, without caps.
    offset.AddPath(ToClipper(c.Points), join, c.Closed ? ClipperLib::etClosedLine : end);
  }
  ClipperLib::Paths solution;
  // The offset reaches half the width to each side: a width of 3 gives 1536 Clipper units.
  offset.Execute(solution, 0.5 * width * Units);
  if (paint.Style == PaintStyle::StrokeAndFill) {
    // The filled path joins the stroke's outline as one shape.
    ClipperLib::Clipper clipper;
    // Stroke and fill go in as clip and subject so that each keeps its own fill rule in the union;
    // an even-odd path keeps its holes.
    clipper.AddPaths(solution, ClipperLib::ptClip, true);
    for (const Contour& c : Flatten(path)) {
      if (c.Points.size() >= 3) clipper.AddPath(ToClipper(c.Points), ClipperLib::ptSubject, true);
    }
    const ClipperLib::PolyFillType rule = path.Rule == FillRule::EvenOdd ? ClipperLib::pftEvenOdd : ClipperLib::pftNonZero;
    ClipperLib::Paths united;
    clipper.Execute(ClipperLib::ctUnion, united, rule, ClipperLib::pftNonZero);
    return FromClipper(united, FillRule::Winding);
  }
  return FromClipper(solution, FillRule::Winding);
}

Path Canvas::RoundRect(const Rect& rect, float rx, float ry) {
  Path p;
  // The radii are cut separately: 30 and 30 on a 100 x 40 rectangle become 30 and 20. The
  // rectangle must not be inverted, since std::clamp needs an upper bound of at least 0.
  rx = std::clamp(std::isfinite(rx) ? rx : 0.0f, 0.0f, 0.5f * rect.Width());
  ry = std::clamp(std::isfinite(ry) ? ry : 0.0f, 0.0f, 0.5f * rect.Height());
  if (rx <= 0.0f || ry <= 0.0f) {
    p.AddRect(rect);
    return p;
  }
  // Quarter ellipses as cubics, clockwise from the top edge.
  const float k = 0.5522847498f, kx = rx * k, ky = ry * k;
  const float l = rect.Left, t = rect.Top, r = rect.Right, b = rect.Bottom;
  p.MoveTo(l + rx, t);
  p.LineTo(r - rx, t);
  p.CubicTo(r - rx + kx, t, r, t + ry - ky, r, t + ry);
  p.LineTo(r, b - ry);
  p.CubicTo(r, b - ry + ky, r - rx + kx, b, r - rx, b);
  p.LineTo(l + rx, b);
  p.CubicTo(l + rx - kx, b, l, b - ry + ky, l, b - ry);
  p.LineTo(l, t + ry);
  p.CubicTo(l, t + ry - ky, l + rx - kx, t, l + rx, t);
  p.Close();
  return p;
}

void Canvas::ClipRect(const Rect& rect, ClipOp op, bool antiAlias) {
  if (op == ClipOp::Intersect) {
    ClipRect(rect, antiAlias);
    return;
  }
  Path p;
  p.AddRect(rect);
  ClipShape(p, op, antiAlias);
}

void Canvas::ClipRoundRect(const Rect& rect, float rx, float ry, ClipOp op, bool antiAlias) {
  ClipShape(RoundRect(rect, rx, ry), op, antiAlias);
}

void Canvas::ClipPath(const Path& path, ClipOp op, bool antiAlias) { ClipShape(path, op, antiAlias); }

void Canvas::ClipShape(const Path& path, ClipOp op, bool antiAlias) {
  if (Degenerate.back()) return;
  // Makes DrawsStraight look at the real clip instead of assuming there is none.
  Clipped.back() = true;
  cairo_antialias_t saved = cairo_get_antialias(Cairo);
  cairo_set_antialias(Cairo, antiAlias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  if (op == ClipOp::Intersect) {
    SetPath(path);
    cairo_clip(Cairo);
  } else {
    // Outside the shape = even-odd of the shape and a rectangle around the
    // whole clip. A winding shape whose contours may overlap is first made
    // into one even-odd outline (flattened) so that overlaps stay out.
    int moves = 0;
    // Only several contours can overlap one another, so a path with one Move skips the union and
    // keeps its curves.
    for (PathVerb v : path.Verbs) moves += v == PathVerb::Move ? 1 : 0;
    Path shape = path;
    if (path.Rule == FillRule::Winding && moves > 1) {
      ClipperLib::Clipper clipper;
      for (const Contour& c : Flatten(path)) {
        if (c.Points.size() >= 3) clipper.AddPath(ToClipper(c.Points), ClipperLib::ptSubject, true);
      }
      ClipperLib::Paths united;
      clipper.Execute(ClipperLib::ctUnion, united, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
      shape = FromClipper(united, FillRule::EvenOdd);
    }
    SetPath(shape);
    double l, t, r, b;
    cairo_matrix_t ctm;
    cairo_get_matrix(Cairo, &ctm);
    // Cairo holds the path in device space, so the shape already added stays put while the
    // rectangle is added in device pixels.
    cairo_identity_matrix(Cairo);
    cairo_clip_extents(Cairo, &l, &t, &r, &b);
    // The extra pixel on each side keeps the rectangle's edges off the clip: extents 2.5 to 10.2
    // give 1 to 12.
    cairo_rectangle(Cairo, std::floor(l) - 1, std::floor(t) - 1, std::ceil(r) - std::floor(l) + 2,
                    std::ceil(b) - std::floor(t) + 2);
    cairo_set_matrix(Cairo, &ctm);
    // A point in the rectangle alone is enclosed once and kept; one also in the shape is enclosed
    // twice and dropped.
    cairo_set_fill_rule(Cairo, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_clip(Cairo);
  }
  cairo_set_antialias(Cairo, saved);
}

}  // namespace gr

// The cubic fitter and the tangent estimators of VectorLoopFit.
#include <algorithm>
#include <cmath>

#include "core/image/Numerics.h"
#include "core/vector/QuadFit.h"
#include "core/vector/VectorLoopFit.h"

namespace gr::VectorLoopFit {
namespace {

// The weights of a cubic's four points at one parameter; they sum to 1 up to rounding.
struct Bernstein {
  float B0, B1, B2, B3;
};

// At s = 0.5 the weights are 0.125, 0.375, 0.375 and 0.125.
Bernstein WeightsAt(double s) {
  double r = 1 - s;
  return {F(r * r * r), F(3 * s * r * r), F(3 * s * s * r), F(s * s * s)};
}

}  // namespace

double Distance(Point a, Point b) {
  double dx = static_cast<double>(b.X) - a.X, dy = static_cast<double>(b.Y) - a.Y;
  return std::sqrt(dx * dx + dy * dy);
}

Point Lerp(Point a, Point b, float t) {
  return {F(a.X + (static_cast<double>(b.X) - a.X) * t), F(a.Y + (static_cast<double>(b.Y) - a.Y) * t)};
}

Point AddScaled(Point a, double t, Point b) { return {F(a.X + t * b.X), F(a.Y + t * b.Y)}; }

// Entry u[i] belongs to point first + i, not to point i. Points at 0, 1, 3 and 4 on a line give 0,
// 0.25, 0.75 and 1. If all points coincide, the total is 0 and the parameters stay 0 instead of
// being divided.
double ChordLengths(const PointList& p, int first, int last, std::vector<double>& u) {
  const int n = last - first + 1;
  u.assign(static_cast<size_t>(n), 0.0);
  for (int i = 1; i < n; ++i) u[i] = u[i - 1] + Distance(p[first + i - 1], p[first + i]);
  double total = u[n - 1];
  if (total > 0) {
    for (int i = 1; i < n; ++i) u[i] /= total;
  }
  return total;
}

// The end points and tangent directions are fixed, so only the two handle lengths are unknown. The
// loop sums the 2 x 2 normal equations of the least-squares problem, and the determinants below
// solve them.
std::pair<Point, Point> ControlPoints(const PointList& p, int first, int last, const std::vector<double>& u, Point t1,
                                      Point t2, double chord) {
  const Point p0 = p[first], p3 = p[last];
  double c00 = 0, c01 = 0, c11 = 0, x0 = 0, x1 = 0;
  for (int i = 0; i <= last - first; ++i) {
    Bernstein b = WeightsAt(u[i]);
    double a1x = static_cast<double>(t1.X) * b.B1, a1y = static_cast<double>(t1.Y) * b.B1;
    double a2x = static_cast<double>(t2.X) * b.B2, a2y = static_cast<double>(t2.Y) * b.B2;
    c00 += a1x * a1x + a1y * a1y;
    c01 += a1x * a2x + a1y * a2y;
    c11 += a2x * a2x + a2y * a2y;
    // The curve with both handles at length 0 puts weights B0 + B1 on p0 and B2 + B3 on p3. What
    // remains of the point after subtracting it is what the handles must explain.
    double head = static_cast<double>(b.B0) + b.B1, tail = static_cast<double>(b.B2) + b.B3;
    float rx = F(p[first + i].X - (p0.X * head + p3.X * tail));
    float ry = F(p[first + i].Y - (p0.Y * head + p3.Y * tail));
    x0 += a1x * rx + a1y * ry;
    x1 += a2x * rx + a2y * ry;
  }
  double det = c00 * c11 - c01 * c01;
  double alphaL = 0, alphaR = 0;
  // A singular system leaves both lengths at 0, which the check below turns into a third of the
  // end distance.
  if (det != 0) {
    alphaL = (c11 * x0 - c01 * x1) / det;
    alphaR = (c00 * x1 - c01 * x0) / det;
  }
  // The straight distance between the ends, while chord is the length along the points. With ends
  // 9 apart the fallback handles are 3 long.
  double segment = Distance(p0, p3);
  // Negative, vanishing or overlong handles fall back to a third of the way.
  if (alphaL < 1e-6 * segment || alphaR < 1e-6 * segment || alphaL > chord || alphaR > chord) {
    alphaL = alphaR = segment / 3;
  }
  return {AddScaled(p0, alphaL, t1), AddScaled(p3, alphaR, t2)};
}

std::pair<float, int> MaxError(const PointList& p, int first, int last, Point c1, Point c2,
                               const std::vector<double>& u) {
  const int w = last - first;
  const Point p0 = p[first], p3 = p[last];
  // Both ends keep error 0, since the curve passes through them.
  std::vector<float> e(static_cast<size_t>(std::max(w + 1, 1)), 0.0f);
  for (int i = 1; i <= w - 1; ++i) {
    Bernstein b = WeightsAt(u[i]);
    float qx = F(static_cast<double>(b.B0) * p0.X + static_cast<double>(b.B1) * c1.X +
                 static_cast<double>(b.B2) * c2.X + static_cast<double>(b.B3) * p3.X);
    float qy = F(static_cast<double>(b.B0) * p0.Y + static_cast<double>(b.B1) * c1.Y +
                 static_cast<double>(b.B2) * c2.Y + static_cast<double>(b.B3) * p3.Y);
    double dx = static_cast<double>(qx) - p[first + i].X, dy = static_cast<double>(qy) - p[first + i].Y;
    e[i] = F(dx * dx + dy * dy);
  }
  int split = (first + last) / 2;
  float best = 0;
  for (int b = 1; b <= w - 1; ++b) {
    // Takes the worst error within two points either side, which moves the split towards a bad
    // stretch. The largest value is still the true maximum, as each point lies in its own window.
    // On ties the later index wins: a lone peak at 5 out of 10 splits at 7.
    float m = std::max({e[std::max(b - 2, 0)], e[b - 1], e[b], e[b + 1], e[std::min(b + 2, w)]});
    if (m >= best) {
      best = m;
      split = first + b;
    }
  }
  return {best, split};
}

// One Newton step towards the parameter where the offset from p is perpendicular to the curve. The
// lambda returns the offset on one axis, with the first and second derivatives in q1 and q2. The
// result may leave 0 to 1, so the caller clamps it.
double NewtonStep(Point p, Point p0, Point c1, Point c2, Point p3, double t) {
  auto at = [&](double a0, double a1, double a2, double a3, double target, double& q1, double& q2) {
    double r = 1 - t;
    double q = a0 * r * r * r + 3 * a1 * t * r * r + 3 * a2 * t * t * r + a3 * t * t * t;
    double d0 = 3 * (a1 - a0), d1 = 3 * (a2 - a1), d2 = 3 * (a3 - a2);
    q1 = d0 * r * r + 2 * d1 * t * r + d2 * t * t;
    q2 = 2 * (d1 - d0) * r + 2 * (d2 - d1) * t;
    return q - target;
  };
  double x1, x2, y1, y2;
  double ex = at(p0.X, c1.X, c2.X, p3.X, p.X, x1, x2);
  double ey = at(p0.Y, c1.Y, c2.Y, p3.Y, p.Y, y1, y2);
  double numerator = ex * x1 + ey * y1;
  double denominator = x1 * x1 + y1 * y1 + ex * x2 + ey * y2;
  // Too flat to divide by; the old parameter is kept.
  if (std::fabs(denominator) < 1e-12) return t;
  return t - numerator / denominator;
}

// Tries the cheapest answer first: a line, then a cubic, then a cubic with improved parameters,
// and finally a split into two recursive fits. Each segment stores only its end, so the start must
// be where the output already stands.
void FitSegments(const PointList& p, int first, int last, Point t1, Point t2, const FitOptions& options, int depth,
                 std::vector<VectorSegment>& out) {
  if (last <= first) return;
  if (last == first + 1) {
    out.push_back(VectorSegment::Line(p[last]));
    return;
  }
  // Bounds the recursion; what is left is followed point by point with lines.
  if (depth > 24) {
    for (int i = first + 1; i <= last; ++i) out.push_back(VectorSegment::Line(p[i]));
    return;
  }
  std::vector<double> u;
  const double chord = ChordLengths(p, first, last, u);
  if (options.Line2 > 0) {
    // Handles at one and two thirds make a cubic that runs evenly along the straight line, so
    // MaxError can test a line too.
    Point l1 = Lerp(p[first], p[last], 0.33333334f), l2 = Lerp(p[first], p[last], 0.6666667f);
    if (MaxError(p, first, last, l1, l2, u).first <= options.Line2) {
      out.push_back(VectorSegment::Line(p[last]));
      return;
    }
  }
  auto [c1, c2] = ControlPoints(p, first, last, u, t1, t2, chord);
  auto [error, split] = MaxError(p, first, last, c1, c2, u);
  if (error <= options.Error2) {
    out.push_back(VectorSegment::Cubic(c1, c2, p[last]));
    return;
  }
  // Close enough that better parameters may bring the fit within the tolerance.
  if (error <= 16 * options.Error2) {
    for (int round = 0; round < 4; ++round) {
      for (int i = 0; i <= last - first; ++i) {
        // Parameters move to the current curve first, and then the curve is refitted to them. If
        // all four rounds fail, split comes from the last fit.
        u[i] = Clamp(NewtonStep(p[first + i], p[first], c1, c2, p[last], u[i]), 0.0, 1.0);
      }
      std::tie(c1, c2) = ControlPoints(p, first, last, u, t1, t2, chord);
      std::tie(error, split) = MaxError(p, first, last, c1, c2, u);
      if (error <= options.Error2) {
        out.push_back(VectorSegment::Cubic(c1, c2, p[last]));
        return;
      }
    }
  }
  // Ends less than 4 px apart may miss by twice the tolerated distance, which avoids splitting
  // tiny pieces further.
  if (Distance(p[first], p[last]) < 4 && error <= 4 * options.Error2) {
    out.push_back(VectorSegment::Cubic(c1, c2, p[last]));
    return;
  }
  // Keeps the split strictly inside, so both halves are shorter than the whole.
  int s = split;
  if (s <= first) s = first + 1;
  if (s >= last) s = last - 1;
  Point tl = TangentAt(p, s, -1, s - first, options.Window);
  Point tr = TangentAt(p, s, +1, last - s, options.Window);
  // The tangent tl points back and tr forward, so the negated product is the cosine of the turn.
  // For a gentle turn both halves share one two-sided tangent and join smoothly; a sharper one
  // keeps its two tangents and stays a corner.
  if (-(static_cast<double>(tl.X) * tr.X + static_cast<double>(tl.Y) * tr.Y) >= options.CornerCos) {
    Point c = CentredTangent(p, s, s - first, last - s, options.Window);
    tr = c;
    tl = {-c.X, -c.Y};
  }
  // The left half goes first, so that segments come out in path order; both halves include point
  // s.
  FitSegments(p, first, s, t1, tl, options, depth + 1, out);
  FitSegments(p, s, last, tr, t2, options, depth + 1, out);
}

// --- Tangents ---------------------------------------------------------------------------------

Point TangentAt(const PointList& points, int index, int direction, int limit, float window) {
  if (points.empty()) return {1.0f, 0.0f};
  QuadFit fit;
  fit.Add(0, 0, 0);
  fit.AddRun(points, index, direction, limit, window, +1, points[index]);
  return fit.Solve().Tangent;
}

Point CentredTangent(const PointList& points, int index, int behind, int ahead, float window) {
  if (points.empty()) return {1.0f, 0.0f};
  QuadFit fit;
  fit.Add(0, 0, 0);
  fit.AddRun(points, index, +1, ahead, window, +1, points[index]);
  // The run behind takes the opposite sign, so that both runs support one direction through the
  // point.
  fit.AddRun(points, index, -1, behind, window, -1, points[index]);
  return fit.Solve().Tangent;
}

std::pair<Point, double> JoinTangent(const PointList& a, int indexA, int directionA, const PointList& b, int indexB,
                                     int directionB, float window) {
  // Both runs are given a[indexA] as their reference point, though the second walks along b. They
  // have no step limit, so only the window bounds them. Neither list is checked for being empty.
  QuadFit fit;
  fit.Add(0, 0, 0);
  fit.AddRun(a, indexA, directionA, kNoLimit, window, -1, a[indexA]);
  fit.AddRun(b, indexB, directionB, kNoLimit, window, +1, a[indexA]);
  QuadFit::Result result = fit.Solve();
  return {result.Tangent, result.Residual};
}

}  // namespace gr::VectorLoopFit

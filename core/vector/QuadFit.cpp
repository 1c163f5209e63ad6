/*
 * Finds the tangent of a sampled curve from running sums, without storing the samples. Add only
 * updates the sums, so several AddRun calls, such as one for each direction with opposite signs,
 * can feed one fit before Solve is called. Solve fits a quadratic to three or more samples and a
 * straight line to two, and leaves the default result below that.
 */
#include "core/vector/QuadFit.h"

#include <algorithm>
#include <cmath>

#include "core/image/Numerics.h"

namespace gr {
namespace {

// The matrix is given row by row and expanded along its first row.
double Det3(double a, double b, double c, double d, double e, double f, double g, double h, double i) {
  return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

}  // namespace

void QuadFit::Add(double t, double x, double y) {
  N += 1;
  T += t;
  T2 += t * t;
  T3 += t * t * t;
  T4 += t * t * t * t;
  X += x;
  TX += t * x;
  T2X += t * t * x;
  Y += y;
  TY += t * y;
  T2Y += t * t * y;
  XX += x * x;
  YY += y * y;
}

void QuadFit::AddRun(const std::vector<Point>& points, int index, int direction, int limit, float window, int sign,
                     Point origin) {
  const int count = static_cast<int>(points.size());
  if (count <= 1) return;
  const int steps = std::min(count - 1, limit);
  double walked = 0;
  int s = 1;
  int at = index;
  for (int step = 0; step < steps && s <= window; ++step) {
    // Adding count keeps the remainder from going negative when the walk steps back from index 0.
    int next = (at + direction + count) % count;
    const Point a = points[static_cast<size_t>(at)];
    const Point b = points[static_cast<size_t>(next)];
    double dx = static_cast<double>(b.X) - a.X, dy = static_cast<double>(b.Y) - a.Y;
    double length = std::sqrt(dx * dx + dy * dy);
    if (length > 0) {
      // With segments of length 2.5, the first yields samples 1 and 2 at f = 0.4 and 0.8, and the
      // second yields sample 3 at f = 0.2. The small slack keeps a sample that lands on the last
      // vertex from being lost to rounding.
      while (s <= walked + length + 1e-6 && s <= window) {
        double f = (s - walked) / length;
        Add(static_cast<double>(sign) * s, a.X + dx * f - origin.X, a.Y + dy * f - origin.Y);
        ++s;
      }
      walked += length;
    }
    at = next;
  }
}

QuadFit::Result QuadFit::Solve() const {
  Result result;
  if (N < 2) return result;
  double a1, b1;
  if (N >= 3) {
    double det = Det3(N, T, T2, T, T2, T3, T2, T3, T4);
    // The determinant vanishes when the samples share fewer than three distinct t, which leaves
    // the quadratic undetermined.
    if (std::fabs(det) < 1e-9) return result;
    double a0 = Det3(X, T, T2, TX, T2, T3, T2X, T3, T4) / det;
    a1 = Det3(N, X, T2, T, TX, T3, T2, T2X, T4) / det;
    double a2 = Det3(N, T, X, T, T2, TX, T2, T3, T2X) / det;
    double b0 = Det3(Y, T, T2, TY, T2, T3, T2Y, T3, T4) / det;
    b1 = Det3(N, Y, T2, T, TY, T3, T2, T2Y, T4) / det;
    double b2 = Det3(N, T, Y, T, T2, TY, T2, T3, T2Y) / det;
    // At the least-squares solution the squared error equals the sum of squares minus the
    // coefficients times their moments, so no second pass over the samples is needed. Rounding can
    // push it slightly below zero, hence the max before the root.
    double rest = XX - (a0 * X + a1 * TX + a2 * T2X) + YY - (b0 * Y + b1 * TY + b2 * T2Y);
    result.Residual = std::sqrt(std::max(0.0, rest) / N);
  } else {
    double d = N * T2 - T * T;
    if (std::fabs(d) < 1e-9) return result;
    a1 = (N * TX - T * X) / d;
    b1 = (N * TY - T * Y) / d;
  }
  double length = std::sqrt(a1 * a1 + b1 * b1);
  if (length < 1e-9) return {{1.0f, 0.0f}, result.Residual};
  result.Tangent = {F(a1 / length), F(b1 / length)};
  return result;
}

}  // namespace gr

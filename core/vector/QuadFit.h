// A least-squares fit of x and y as quadratic functions of arc length
// around a point; its linear term is the tangent there. The tangent
// estimators of the curve fitter feed it with samples at whole arc lengths.
#pragma once

#include <climits>
#include <vector>

#include "core/vector/VectorPoint.h"

namespace gr {

struct QuadFit {
  // Sums of the samples (t, x, y).
  double N = 0, T = 0, T2 = 0, T3 = 0, T4 = 0;
  double X = 0, TX = 0, T2X = 0;
  double Y = 0, TY = 0, T2Y = 0;
  double XX = 0, YY = 0;

  void Add(double t, double x, double y);

  // Walks from points[index] by direction (+1 or -1, wrapping round the
  // array) for at most min(count - 1, limit) steps, adding a sample at every
  // whole arc length 1, 2, ... up to window: t = sign x the arc length, the
  // point relative to origin.
  void AddRun(const std::vector<Point>& points, int index, int direction, int limit, float window, int sign,
              Point origin);

  struct Result {
    Point Tangent{1.0f, 0.0f};
    double Residual = 0;
  };
  // The unit tangent (1, 0 when none can be found) and the root-mean-square
  // residual of the quadratic fit (0 with fewer than three samples).
  Result Solve() const;
};

inline constexpr int kNoLimit = INT_MAX;

}  // namespace gr

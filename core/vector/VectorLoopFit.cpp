/*
 * Fits a traced polyline with lines and cubics. FitClosed and FitOpen thin the path with
 * SimplifyPoints, look for corners among the thinned points, and hand each stretch between corners
 * to FitPiece. The thinned points only decide where to cut: DensePath goes back to the full path
 * through the Kept indices, so the curves follow the original points. Each piece starts where the
 * previous one ended, so pieces must be appended in path order. ResampleSmooth stands apart, as a
 * preparation that the two fitting functions do not call.
 */
#include "core/vector/VectorLoopFit.h"

#include <algorithm>
#include <cmath>

#include "core/image/Numerics.h"

namespace gr::VectorLoopFit {
namespace {

// An index wrapped round a closed path or clamped to the ends of an open one.
int Wrap(int i, int n, bool closed) {
  // The remainder of a negative number is negative in C++, so n is added before the second one: -1
  // with n = 10 becomes 9.
  if (closed) return ((i % n) + n) % n;
  // Indices past an open end repeat the end point, which adds weight to it in a mean and gives a
  // zero turn in IsZigzag.
  return Clamp(i, 0, n - 1);
}

double Dot(Point a, Point b) { return static_cast<double>(a.X) * b.X + static_cast<double>(a.Y) * b.Y; }
Point Minus(Point a, Point b) { return {a.X - b.X, a.Y - b.Y}; }

}  // namespace

// --- Resampling ----------------------------------------------------------------------------

PointList ResampleSmooth(const PointList& points, float smoothing, bool closed) {
  const int n = static_cast<int>(points.size());
  if (smoothing <= 0 || n <= 2) return points;
  const int edges = closed ? n : n - 1;
  double total = 0;
  int64_t m = 0;
  // Each edge contributes its rounded length, so m is the number of unit steps along the whole
  // path.
  for (int e = 0; e < edges; ++e) {
    double length = Distance(points[e], points[(e + 1) % n]);
    total += length;
    m += static_cast<int64_t>(RoundEven(length));
  }
  // The cap keeps the window small against the path: a length of 60 allows at most 5. A smoothing
  // below 1 floors to 0 and leaves the path unchanged.
  const int h = ToInt32(std::floor(std::min(static_cast<double>(smoothing), total / 12)));
  if (h <= 0) return points;

  // A closed 10 x 10 square has m = 40 and gets 40 points. The 41st would repeat the first one,
  // and the count checks in the loops below stop before it.
  const int count = static_cast<int>(closed ? m : m + 1);
  PointList q;
  q.reserve(static_cast<size_t>(count));
  q.push_back(points[0]);
  for (int e = 0; e < edges && static_cast<int>(q.size()) < count; ++e) {
    Point a = points[e], b = points[(e + 1) % n];
    // An edge that rounds to 0 still takes one step, so the points produced can outnumber m; this
    // is why both loops also check count.
    int k = std::max(1, ToInt32(RoundEven(Distance(a, b))));
    for (int j = 1; j <= k && static_cast<int>(q.size()) < count; ++j) {
      double f = static_cast<double>(j) / k;
      q.push_back({F(a.X + (static_cast<double>(b.X) - a.X) * f), F(a.Y + (static_cast<double>(b.Y) - a.Y) * f)});
    }
  }
  const int written = static_cast<int>(q.size());
  PointList result = q;
  // Means are read from q and written to result, so that a smoothed point does not feed into its
  // neighbours' means.
  for (int i = closed ? 0 : 1; i < m && i < written; ++i) result[i] = WeightedMean(q, i, h, closed, written);
  return result;
}

// Weights rise to the centre and fall again: half width 2 uses 1, 2, 3, 2, 1 with sum 9. At half
// width 1, the X values 0, 1, 5 give (0 + 2 + 5) / 4 = 1.75. A half width of 0 returns the point
// itself.
Point WeightedMean(const PointList& path, int centre, int halfWidth, bool closed, int count) {
  float sumX = 0, sumY = 0, sumW = 0;
  for (int j = -halfWidth; j <= halfWidth; ++j) {
    float weight = static_cast<float>(halfWidth - std::abs(j) + 1);
    const Point p = path[Wrap(centre + j, count, closed)];
    sumX += p.X * weight;
    sumY += p.Y * weight;
    sumW += weight;
  }
  return {sumX / sumW, sumY / sumW};
}

// Takes the sign of the cross product at successive points. The last index tested is centre +
// halfWidth - 1, so half width 1 looks at two turns, at centre - 1 and at centre. The stair (0,0),
// (1,0), (1,1), (2,1) gives +1 and then -1, a zigzag. Turns within epsilon count for neither side.
bool IsZigzag(const PointList& path, int centre, int halfWidth, bool closed, int count, double epsilon) {
  bool left = false, right = false;
  for (int j = centre - halfWidth; j <= centre + halfWidth - 1; ++j) {
    Point a = path[Wrap(j - 1, count, closed)], b = path[Wrap(j, count, closed)], d = path[Wrap(j + 1, count, closed)];
    double cross = (static_cast<double>(d.Y) - b.Y) * (static_cast<double>(b.X) - a.X) -
                   (static_cast<double>(d.X) - b.X) * (static_cast<double>(b.Y) - a.Y);
    if (cross > epsilon) left = true;
    if (cross < -epsilon) right = true;
  }
  return left && right;
}

// --- Simplification -----------------------------------------------------------------------------

float SegmentDistance2(Point p, Point a, Point b) {
  double abx = static_cast<double>(b.X) - a.X, aby = static_cast<double>(b.Y) - a.Y;
  double apx = static_cast<double>(p.X) - a.X, apy = static_cast<double>(p.Y) - a.Y;
  double length2 = abx * abx + aby * aby;
  // Clamping t measures to the nearer end when p lies beyond the segment. If a and b coincide, t
  // is 0 and the result is the distance to a.
  double t = length2 == 0 ? 0 : Clamp((apx * abx + apy * aby) / length2, 0.0, 1.0);
  double dx = apx - t * abx, dy = apy - t * aby;
  return F(dx * dx + dy * dy);
}

// Moves a kept point only if it sits on a staircase. The window depends on the path size: none
// below 24 points, one neighbour each side from 24, two from 60. The ends of an open path stay
// exact because neighbouring pieces may have to meet there.
Point SettlePoint(const PointList& path, int k, bool closed) {
  const int n = static_cast<int>(path.size());
  if (!closed && (k == 0 || k == n - 1)) return path[k];
  const int w = n >= 60 ? 2 : (n >= 24 ? 1 : 0);
  int rings = 0;
  for (int j = 1; j <= w; ++j) {
    auto near = [&](int i) {
      Point p = path[Wrap(i, n, closed)];
      return std::fabs(static_cast<double>(p.X) - path[k].X) + std::fabs(static_cast<double>(p.Y) - path[k].Y) <=
             3.0 * w;
    };
    // The window grows only while both neighbours are close, so a point at the end of a long edge
    // is not dragged along that edge.
    if (!near(k - j) || !near(k + j)) break;
    rings = j;
  }
  if (rings > 0 && IsZigzag(path, k, rings, closed, n, 0)) return WeightedMean(path, k, rings, closed, n);
  return path[k];
}

Simplified SimplifyPoints(const PointList& path, float tolerance, bool closed) {
  const int n = static_cast<int>(path.size());
  Simplified result;
  // Too few points to thin; all are kept, with matching indices.
  if (n < 5) {
    result.Points = path;
    for (int i = 0; i < n; ++i) result.Kept.push_back(i);
    return result;
  }
  const double e2 = static_cast<double>(tolerance) * tolerance;
  std::vector<bool> kept(static_cast<size_t>(n), false);
  kept[0] = true;
  std::vector<std::pair<int, int>> ranges;
  // Splitting needs two fixed ends, so a closed path is cut at point 0 and at the point farthest
  // from it. The second range ends at n, which the modulo below maps back to point 0.
  if (closed) {
    int far = 1;
    double farthest = -1;
    for (int i = 1; i < n; ++i) {
      double dx = static_cast<double>(path[i].X) - path[0].X, dy = static_cast<double>(path[i].Y) - path[0].Y;
      double d = dx * dx + dy * dy;
      if (d > farthest) {
        farthest = d;
        far = i;
      }
    }
    kept[far] = true;
    ranges = {{0, far}, {far, n}};
  } else {
    kept[n - 1] = true;
    ranges = {{0, n - 1}};
  }
  // Split: the kept set does not depend on the order the ranges are taken in.
  while (!ranges.empty()) {
    auto [d, end] = ranges.back();
    ranges.pop_back();
    if (end - d < 2) continue;
    Point a = path[d % n], b = path[end % n];
    int best = -1;
    // Starting from the squared tolerance means that only points strictly farther than it can
    // cause a split.
    double bestDistance = e2;
    for (int i = d + 1; i < end; ++i) {
      double distance = SegmentDistance2(path[i % n], a, b);
      if (distance > bestDistance) {
        bestDistance = distance;
        best = i;
      }
    }
    if (best < 0) continue;
    kept[best % n] = true;
    ranges.push_back({d, best});
    ranges.push_back({best, end});
  }

  // Support points three and six steps either side of a sharp turn, so the
  // fit does not round it away.
  std::vector<int> list;
  for (int i = 0; i < n; ++i) {
    if (kept[i]) list.push_back(i);
  }
  // The list is taken before support points are added, so these do not attract further support
  // points of their own.
  const int c = static_cast<int>(list.size());
  if (c > 2) {
    for (int i = closed ? 0 : 1; i <= (closed ? c - 1 : c - 2); ++i) {
      int k = list[i], kp = list[(i - 1 + c) % c], kn = list[(i + 1) % c];
      Point d1 = Minus(path[k], path[kp]), d2 = Minus(path[kn], path[k]);
      double s = std::sqrt(Dot(d1, d1) * Dot(d2, d2));
      // A cosine below 0.71 is a turn of more than about 45 degrees. Vanishing edges are skipped
      // first, as they have no direction and would divide by almost zero.
      if (s < 1e-6 || Dot(d1, d2) / s >= 0.71) continue;
      for (int offset : {-3, 3, -6, 6}) {
        int j = k + offset;
        if (closed) {
          kept[Wrap(j, n, true)] = true;
        } else if (j >= 0 && j <= n - 1) {
          kept[j] = true;
        }
      }
    }
  }
  // Walking in index order keeps Kept ascending and in step with Points. SettlePoint reads the
  // untouched path, so settling one point does not affect the next.
  for (int i = 0; i < n; ++i) {
    if (!kept[i]) continue;
    result.Kept.push_back(i);
    result.Points.push_back(SettlePoint(path, i, closed));
  }
  return result;
}

// --- Corners -------------------------------------------------------------------------------------

float TurnCos(const PointList& q, int j, bool closed) {
  const int n = static_cast<int>(q.size());
  // Walks away from j until at least 2.5 px off (6.25 squared), so that single pixel steps do not
  // pass for corners. The n / 2 bound ends the walk on a tiny closed path, and an open path stops
  // at its end.
  auto reach = [&](int direction) {
    int at = j;
    for (int steps = 0; steps < n / 2; ++steps) {
      double dx = static_cast<double>(q[at].X) - q[j].X, dy = static_cast<double>(q[at].Y) - q[j].Y;
      if (dx * dx + dy * dy >= 6.25) break;
      int next = at + direction;
      if (closed) {
        next = Wrap(next, n, true);
      } else if (next < 0 || next > n - 1) {
        break;
      }
      at = next;
    }
    return at;
  };
  int b = reach(-1), f = reach(+1);
  // No room on one side; 2 is above any cosine and so stands apart from a real turn.
  if (b == j || f == j) return 2.0f;
  Point d1 = Minus(q[j], q[b]), d2 = Minus(q[f], q[j]);
  float l1 = F(std::sqrt(Dot(d1, d1))), l2 = F(std::sqrt(Dot(d2, d2)));
  if (l1 <= 0 || l2 <= 0) return 2.0f;
  return F(Dot(d1, d2) / (static_cast<double>(l1) * l2));
}

// Works in two passes. The first grades every point by its turn, and the second keeps hard points
// plus soft ones that have a hard point within two positions. Soft points do not support each
// other, so a soft point at index 8 needs a hard one at 6, 7, 9 or 10. Ends of an open path are
// not reported.
std::vector<int> FindCorners(const PointList& q, bool closed, const FitOptions& options) {
  const int n = static_cast<int>(q.size());
  std::vector<char> kind(static_cast<size_t>(std::max(n, 0)), 0);  // 2 hard, 1 soft
  const int first = closed ? 0 : 1, last = closed ? n - 1 : n - 2;
  for (int j = first; j <= last; ++j) {
    float c = TurnCos(q, j, closed);
    if (c < options.CornerCos2) {
      kind[j] = 2;
    } else if (c < options.CornerCos) {
      kind[j] = 1;
    }
  }
  auto isHard = [&](int i) {
    if (closed) return kind[Wrap(i, n, true)] == 2;
    return i >= 1 && i <= n - 2 && kind[i] == 2;
  };
  std::vector<int> corners;
  for (int j = first; j <= last; ++j) {
    if (kind[j] == 2 || (kind[j] == 1 && (isHard(j + 1) || isHard(j - 1) || isHard(j + 2) || isHard(j - 2)))) {
      corners.push_back(j);
    }
  }
  return corners;
}

// --- Pieces ----------------------------------------------------------------------------------------

double PathLength(const PointList& q, int from, int count) {
  const int n = static_cast<int>(q.size());
  double length = 0;
  // The modulo lets a piece run across the start of a closed path; count may be the full size for
  // a whole round.
  for (int i = 1; i <= count; ++i) length += Distance(q[(from + i) % n], q[(from + i - 1) % n]);
  return length;
}

std::pair<PointList, int> DensePath(const PointList& q, const std::vector<int>& kept, const PointList& path, int a, int b,
                                 bool closed) {
  const int total = static_cast<int>(path.size());
  int span = kept[b] - kept[a];
  if (closed) {
    // A piece may cross the path's start: from index 90 to 5 on 100 points gives -85, wrapped to
    // 15. A span of 0 means the piece returns to its own start, hence a full round.
    span = ((span % total) + total) % total;
    if (span == 0) span = total;
  }
  PointList corners;
  corners.reserve(static_cast<size_t>(std::max(span, 0)) + 1);
  // The ends come from the simplified points, which may have been settled, while the points
  // between come from the path itself.
  corners.push_back(q[a]);
  for (int i = 1; i <= span - 1; ++i) corners.push_back(path[(kept[a] + i) % total]);
  corners.push_back(q[b]);

  PointList dense{corners[0]};
  for (size_t i = 1; i < corners.size(); ++i) {
    Point from = corners[i - 1], to = corners[i];
    // Half the length rounded up bounds the spacing: a gap of 5 is cut into 3 steps of 1.67.
    int k = std::max(1, ToInt32(std::ceil(0.5 * Distance(from, to))));
    for (int j = 1; j <= k; ++j) {
      double f = static_cast<double>(j) / k;
      dense.push_back({F(from.X + (static_cast<double>(to.X) - from.X) * f),
                       F(from.Y + (static_cast<double>(to.Y) - from.Y) * f)});
    }
  }
  // Set again without interpolation rounding, so that this piece ends exactly where the next
  // begins.
  dense.back() = q[b];
  const int m = static_cast<int>(dense.size()) - 1;
  if (m < 24) return {std::move(dense), span};
  const int w = m >= 60 ? 2 : 1;
  const PointList copy = dense;
  for (int j = 1; j <= m - 1; ++j) {
    // Tests and means read the copy, so the result does not depend on the order of the loop; both
    // ends stay put.
    if (IsZigzag(copy, j, w, false, m + 1, 1e-4)) dense[j] = WeightedMean(copy, j, w, false, m + 1);
  }
  return {std::move(dense), span};
}

void FitPiece(const PointList& q, const std::vector<int>& kept, const PointList& path, int a, int b, int count, bool closed,
              const Tangent& startTangent, const Tangent& endTangent, const FitOptions& options,
              std::vector<VectorSegment>& out) {
  auto [dense, span] = DensePath(q, kept, path, a, b, closed);
  // Too little to fit a curve to: no path point between the ends, or less than 8 px along the
  // simplified points.
  if (span < 2 || PathLength(q, a, count) < 8) {
    out.push_back(VectorSegment::Line(q[b]));
    return;
  }
  // A missing tangent is estimated on the full path, limited to span steps so that points beyond
  // the corner do not bend it. The end tangent walks backwards and so points into the piece.
  Point t1 = startTangent ? *startTangent : TangentAt(path, kept[a], +1, span, options.Window);
  Point t2 = endTangent ? *endTangent : TangentAt(path, kept[b], -1, span, options.Window);
  FitSegments(dense, 0, static_cast<int>(dense.size()) - 1, t1, t2, options, 0, out);
}

// --- Whole loops ---------------------------------------------------------------------------------------

VectorLoop FitClosed(const PointList& path, float tolerance, const FitOptions& options) {
  Simplified s = SimplifyPoints(path, tolerance, true);
  const PointList& q = s.Points;
  const int n = static_cast<int>(q.size());
  VectorLoop loop;
  if (n == 0) return loop;
  loop.Start = q[0];
  if (n < 4) {
    for (int i = 1; i < n; ++i) loop.Segments.push_back(VectorSegment::Line(q[i]));
    return loop;
  }
  std::vector<int> corners = FindCorners(q, true, options);
  // Without corners the whole loop is one run from point 0 back to itself. The end tangent is the
  // start tangent negated, so the curve closes smoothly. Index 0 fits both arrays because
  // SimplifyPoints keeps the first point.
  if (corners.empty()) {
    auto [dense, span] = DensePath(q, s.Kept, path, 0, 0, true);
    const int total = static_cast<int>(path.size());
    Point t = CentredTangent(path, 0, total / 2, total / 2, options.Window);
    FitSegments(dense, 0, static_cast<int>(dense.size()) - 1, t, {-t.X, -t.Y}, options, 0, loop.Segments);
    return loop;
  }
  const int k = static_cast<int>(corners.size());
  // The loop now begins at a corner, so the last piece ends on Start.
  loop.Start = q[corners[0]];
  for (int i = 0; i < k; ++i) {
    // With n = 10 and corners 2 and 7, both counts are 5, the second crossing the start. A single
    // corner gives 0, which stands for the whole loop.
    int count = (corners[(i + 1) % k] + n - corners[i]) % n;
    if (count == 0) count = n;
    FitPiece(q, s.Kept, path, corners[i], (corners[i] + count) % n, count, true, std::nullopt, std::nullopt, options,
             loop.Segments);
  }
  return loop;
}

VectorLoop FitOpen(const PointList& path, float tolerance, const Tangent& startTangent, const Tangent& endTangent,
                   const FitOptions& options) {
  Simplified s = SimplifyPoints(path, tolerance, false);
  const PointList& q = s.Points;
  const int n = static_cast<int>(q.size());
  VectorLoop loop;
  if (n == 0) return loop;
  loop.Start = q[0];
  // Two points leave only a straight line, so imposed tangents have no effect.
  if (n == 2) {
    loop.Segments.push_back(VectorSegment::Line(q[1]));
    return loop;
  }
  if (n < 2) return loop;
  std::vector<int> ends = FindCorners(q, false, options);
  // FindCorners leaves out the ends, so the last point is added as the final cut. Corners start at
  // index 1, so no piece is empty.
  ends.push_back(n - 1);
  int a = 0;
  for (size_t i = 0; i < ends.size(); ++i) {
    int b = ends[i];
    // Imposed tangents apply only at the two ends of the path; at the corners between, each piece
    // estimates its own.
    FitPiece(q, s.Kept, path, a, b, b - a, false, i == 0 ? startTangent : std::nullopt,
             i + 1 == ends.size() ? endTangent : std::nullopt, options, loop.Segments);
    a = b;
  }
  return loop;
}

}  // namespace gr::VectorLoopFit

// Simplification of one traced piece and the rounding of its gentle bends.
#include <algorithm>
#include <cmath>
#include <utility>

#include "core/effects/angularity/Outlines.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::Outlines {
namespace {

// The factors are converted before multiplying, so long distances cannot overflow an integer
// product.
double Length(int64_t dx, int64_t dy) {
  return std::sqrt(static_cast<double>(dx) * static_cast<double>(dx) + static_cast<double>(dy) * static_cast<double>(dy));
}

// Whether the straight shortcut from corner s to corner t passes over a
// pixel of a third region (so taking it would swallow part of that region).
bool Crosses(const std::vector<P>& p, int32_t s, int32_t t, const Region& region) {
  if (region.Labels == nullptr) return false;
  int64_t dx = p[t].X - p[s].X, dy = p[t].Y - p[s].Y;
  // Samples lie half a pixel apart, and the loop skips four of them, about two pixels, at either
  // end, where the shortcut starts and ends on the border itself. A shortcut 10 long has n = 20
  // and tests samples 4 to 16; one of length 3 has n = 6 and tests none.
  int32_t n = ToInt32(2.0 * Length(dx, dy));
  for (int32_t i = 4; i <= n - 4; ++i) {
    // Corner coordinates run up to and including Height and Width, one past the last pixel, hence
    // the clamp.
    int32_t y = Clamp(ToInt32(p[s].Y + static_cast<double>(dy * i) / n), 0, region.Height - 1);
    int32_t x = Clamp(ToInt32(p[s].X + static_cast<double>(dx * i) / n), 0, region.Width - 1);
    int32_t label = (*region.Labels)[static_cast<size_t>(y) * region.Width + x];
    if (label != region.Pos && label != region.Neg) return true;
  }
  return false;
}

// Corners of the coarse outline whose two sides are at least e long and
// that turn by about 50 degrees or more.
std::vector<bool> FindCorners(const std::vector<P>& p, double e) {
  std::vector<bool> corner(p.size());
  // Passing 0 for e keeps SimplifyChain from calling back into this function, and 0 for b makes
  // the area limit 0, so AreaPass removes nothing and only the 1.25 distance test thins the chain.
  std::vector<bool> coarse = SimplifyChain(p, 1.25, 0.0, 0.0, 1.0, 0.0, Region{});
  std::vector<int32_t> kept;
  for (size_t i = 0; i < p.size(); ++i) {
    if (coarse[i]) kept.push_back(static_cast<int32_t>(i));
  }
  for (size_t k = 1; k + 1 < kept.size(); ++k) {
    const P& a = p[kept[k - 1]];
    const P& q = p[kept[k]];
    const P& r = p[kept[k + 1]];
    int64_t ux = q.X - a.X, uy = q.Y - a.Y, vx = r.X - q.X, vy = r.Y - q.Y;
    double u = Length(ux, uy), v = Length(vx, vy);
    double dot = static_cast<double>(ux * vx + uy * vy);
    // The dot product is u * v times the cosine of the turn, so this accepts cosines up to 0.643:
    // a right angle (0) passes, a 45 degree turn (0.707) does not.
    if (u >= e && v >= e && (u * 0.6430000066757202) * v >= dot) corner[kept[k]] = true;
  }
  return corner;
}

// Removes corners whose triangle with their neighbours is smaller than a
// growing area limit, up to (a b)^2, keeping corners, thick bulges and
// shortcuts that would cross a third region.
void AreaPass(const std::vector<P>& p, double a, double b, double c, double d, const std::vector<bool>& corner,
              const Region& region, std::vector<bool>& keep) {
  const int32_t n = static_cast<int32_t>(p.size());
  // A linked list over the corner indices, so a removal only joins its two neighbours. The sweep
  // starts after corner 0 and stops before n - 1, so the end points are never removed.
  std::vector<int32_t> prev(n), next(n);
  for (int32_t i = 0; i < n; ++i) prev[i] = i - 1, next[i] = i + 1;
  const double limit = (a * b) * (a * b);
  // The limit doubles from 0.6 up to its final value, so the smallest details go first. With a = 1
  // and b = 2 it runs through 0.6, 1.2, 2.4 and 4; a single pixel stair, with area 0.5, can go in
  // the first round.
  double m = std::min(0.6, limit);
  for (;;) {
    int32_t removed = 0;
    int32_t t = next[0];
    while (t < n - 1) {
      int32_t u = prev[t], v = next[t];
      double area = std::fabs(static_cast<double>(p[t].X - p[u].X) * static_cast<double>(p[v].Y - p[u].Y) -
                              static_cast<double>(p[t].Y - p[u].Y) * static_cast<double>(p[v].X - p[u].X)) *
                    0.5;
      if (m > area && c > 0) {
        double len = Length(p[v].X - p[u].X, p[v].Y - p[u].Y);
        // Twice the area over the base is the triangle's height. A bulge higher than c times its
        // base, or than d, stays even though its area is small; a base of almost zero skips the
        // test to avoid the division.
        if (len > 1e-6 && 2.0 * area / len > std::min(c * len, d)) {
          t = v;
          continue;
        }
      }
      if (area >= m || corner[t] || Crosses(p, u, v, region)) {
        t = v;
        continue;
      }
      keep[t] = false;
      next[u] = v;
      prev[v] = u;
      ++removed;
      // The corner after a removed one is passed over in this sweep, which spreads removals along
      // the chain instead of eating it away from one side.
      t = v < n - 1 ? next[v] : v;
    }
    // The same limit is tried again until a sweep removes nothing, because each removal changes
    // the triangles of its neighbours.
    if (removed > 0) continue;
    if (limit <= m) break;
    m = std::min(limit, 2.0 * m);
  }
}

// Douglas-Peucker over the corners the area pass left, split at the kept
// corners: a span is replaced by its chord when no corner lies farther than
// a from it (nor than the chord allows, with c) and the chord crosses no
// third region.
void SplitPass(const std::vector<P>& p, double a, double c, double d, const std::vector<bool>& corner,
               const Region& region, std::vector<bool>& keep) {
  const int32_t n = static_cast<int32_t>(p.size());
  std::vector<int32_t> k;
  for (int32_t i = 0; i < n; ++i) {
    if (keep[i]) k.push_back(i);
  }
  // From here k holds the surviving corners and keep is rebuilt from nothing. Spans are pairs of
  // positions in k, not in p.
  std::fill(keep.begin(), keep.end(), false);
  keep[0] = keep[n - 1] = true;
  std::vector<std::pair<int32_t, int32_t>> spans;
  int32_t previous = 0;
  const int32_t last = static_cast<int32_t>(k.size()) - 1;
  for (int32_t i = 1; i <= last; ++i) {
    if (corner[k[i]] || i == last) {
      keep[k[i]] = true;
      spans.push_back({previous, i});
      previous = i;
    }
  }
  while (!spans.empty()) {
    auto [i, j] = spans.back();
    spans.pop_back();
    if (j - i < 2) continue;
    const P& first = p[k[i]];
    int64_t zx = p[k[j]].X - first.X, zy = p[k[j]].Y - first.Y;
    double chord = Length(zx, zy);
    bool straight = chord >= 1e-6;
    int64_t worst = -1;
    int32_t worstEntry = i + 1;
    for (int32_t e = i + 1; e < j; ++e) {
      int64_t qx = p[k[e]].X - first.X, qy = p[k[e]].Y - first.Y;
      // For a real chord this is the cross product, the distance times the chord's length, which
      // stays an exact integer while comparing. When both ends coincide there is no direction, so
      // the squared distance from that point is used instead.
      int64_t deviation = straight ? qx * zy - qy * zx : qx * qx + qy * qy;
      if (deviation < 0) deviation = -deviation;
      if (deviation > worst) worst = deviation, worstEntry = e;
    }
    double g = straight ? static_cast<double>(worst) / chord : std::sqrt(static_cast<double>(worst));
    bool accepted = g <= a && !(c > 0 && straight && g > std::min(chord * c, d));
    // If worst is 0 the corners lie exactly on the chord, so dropping them changes no shape and
    // the crossing test is not needed.
    if (accepted && (worst < 1 || !Crosses(p, k[i], k[j], region))) continue;
    // The farthest corner is kept and both halves go back on the stack; each is shorter than the
    // span, so the loop ends.
    keep[k[worstEntry]] = true;
    spans.push_back({i, worstEntry});
    spans.push_back({worstEntry, j});
  }
}

int Sign(double v) { return (v > 0) - (v < 0); }

}  // namespace

// Returns one flag per corner, with both ends always kept. a is the largest distance from a chord,
// a * b squared the area limit, c and d bound bulges, and e is the side length that protects a
// corner (0 for none). AreaPass must run first, since SplitPass only chooses among the corners it
// leaves.
std::vector<bool> SimplifyChain(const std::vector<P>& corners, double a, double b, double c, double d, double e,
                                const Region& region) {
  std::vector<bool> keep(corners.size(), true);
  if (corners.size() < 3) return keep;
  std::vector<bool> corner = e > 0 ? FindCorners(corners, e) : std::vector<bool>(corners.size());
  AreaPass(corners, a, b, c, d, corner, region, keep);
  SplitPass(corners, a, c, d, corner, region, keep);
  return keep;
}

// Replaces each side by its points at 1/4 and 3/4 and keeps the two ends, so n points become 2n
// per iteration; fewer than three points come back unchanged.
std::vector<D> Chaikin(std::vector<D> points, int32_t iterations) {
  for (int32_t it = 0; it < iterations && points.size() >= 3; ++it) {
    std::vector<D> next;
    next.reserve(points.size() * 2);
    next.push_back(points.front());
    for (size_t i = 0; i + 1 < points.size(); ++i) {
      const D& p = points[i];
      const D& q = points[i + 1];
      next.push_back({p.X * 0.75 + q.X * 0.25, p.Y * 0.75 + q.Y * 0.25});
      next.push_back({q.X * 0.75 + p.X * 0.25, q.Y * 0.75 + p.Y * 0.25});
    }
    next.push_back(points.back());
    points = std::move(next);
  }
  return points;
}

std::vector<D> RoundArcs(const std::vector<D>& points, int32_t minRun, double minBend, double maxBend,
                         int32_t iterations) {
  const int32_t n = static_cast<int32_t>(points.size());
  // A run of minRun bends needs minRun + 2 points. This also keeps n - 2 from going negative
  // below.
  if (n < minRun + 2) return points;
  std::vector<double> bend(n - 2);
  std::vector<bool> gentle(n - 2);
  for (int32_t i = 0; i + 2 < n; ++i) {
    double dx1 = points[i + 1].X - points[i].X, dy1 = points[i + 1].Y - points[i].Y;
    double dx2 = points[i + 2].X - points[i + 1].X, dy2 = points[i + 2].Y - points[i + 1].Y;
    // The signed turn in degrees at point i + 1, so bend and gentle are one position behind
    // points. The sign tells left from right turns.
    bend[i] = StableMath::Atan2(dx1 * dy2 - dy1 * dx2, dx1 * dx2 + dy2 * dy1) * 57.29577951308232;
    double size = std::fabs(bend[i]);
    gentle[i] = minBend <= size && size <= maxBend;
  }
  std::vector<D> out{points[0]};
  int32_t j = 1;
  while (j < n - 1) {
    if (gentle[j - 1]) {
      int32_t k = j;
      while (k < n - 1 && gentle[k - 1] && Sign(bend[k - 1]) == Sign(bend[j - 1])) ++k;
      // Point k ends the run and is not one of its bends. Three bends take in five points, which
      // two iterations turn into 20, of which 18 are inserted; point k itself is left to the next
      // turn of the loop.
      if (k - j >= minRun) {
        std::vector<D> run(points.begin() + (j - 1), points.begin() + (k + 1));
        std::vector<D> curve = Chaikin(std::move(run), iterations);
        out.insert(out.end(), curve.begin() + 1, curve.end() - 1);
        j = k;
        continue;
      }
    }
    out.push_back(points[j]);
    ++j;
  }
  out.push_back(points[n - 1]);
  return out;
}

}  // namespace gr::Outlines

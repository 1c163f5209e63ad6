/*
 * Resolves polygons into their union through Clipper and estimates beforehand how much work that
 * takes. Union rounds the vertices to an integer grid, runs one union over them and scales the
 * contours back; a refused Execute and a Clipper exception both come out as nullopt, while input
 * without area gives an empty list. UnionCost does not call Clipper: it sweeps the edges from low
 * to high y and counts. Area is meant for the contours Union returns, since it relies on their
 * orientation.
 */
#include "core/vector/PolygonUnion.h"

#include <clipper.hpp>

#include <algorithm>
#include <cmath>

namespace gr::PolygonUnion {
namespace {

using SvgGeometry::PointD;
using SvgGeometry::Polygon;

constexpr double kScale = 4096.0;
// Far outside any picture, and well inside Clipper's range.
constexpr double kFar = 1e14;

ClipperLib::cInt ToFixed(double v) { return static_cast<ClipperLib::cInt>(std::llround(std::clamp(v, -kFar, kFar) * kScale)); }

}  // namespace

std::optional<std::vector<Polygon>> Union(const std::vector<Polygon>& polygons, bool evenOdd) {
  ClipperLib::Paths paths;
  paths.reserve(polygons.size());
  for (const Polygon& polygon : polygons) {
    if (polygon.size() < 3) continue;
    bool finite = true;
    ClipperLib::Path path;
    path.reserve(polygon.size());
    for (const PointD& p : polygon) {
      // One bad point drops the whole polygon, because leaving out just the point would change the
      // outline's shape.
      if (!std::isfinite(p.X) || !std::isfinite(p.Y)) {
        finite = false;
        break;
      }
      path.emplace_back(ToFixed(p.X), ToFixed(p.Y));
    }
    if (finite) paths.push_back(std::move(path));
  }
  ClipperLib::Paths solution;
  try {
    ClipperLib::Clipper clipper;
    // Clipper reports an input without area as a failure; its union is empty.
    if (!clipper.AddPaths(paths, ClipperLib::ptSubject, true)) return std::vector<Polygon>{};
    const ClipperLib::PolyFillType rule = evenOdd ? ClipperLib::pftEvenOdd : ClipperLib::pftNonZero;
    if (!clipper.Execute(ClipperLib::ctUnion, solution, rule, rule)) return std::nullopt;
  } catch (const ClipperLib::clipperException&) {
    return std::nullopt;
  }
  std::vector<Polygon> result;
  result.reserve(solution.size());
  for (const ClipperLib::Path& path : solution) {
    Polygon polygon;
    polygon.reserve(path.size());
    for (const ClipperLib::IntPoint& p : path) polygon.push_back({p.X / kScale, p.Y / kScale});
    result.push_back(std::move(polygon));
  }
  return result;
}

double Area(const std::vector<Polygon>& polygons) {
  double area = 0;
  for (const Polygon& polygon : polygons) {
    // Shoelace sum over the edges j to i, starting with the closing edge. Holes run opposite to
    // outer contours, so their terms cancel area: a 10 x 10 square with a 4 x 4 hole gives |200 -
    // 32| / 2 = 84. For an empty polygon j wraps round, but the loop does not run.
    for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++)
      area += polygon[j].X * polygon[i].Y - polygon[i].X * polygon[j].Y;
  }
  return std::fabs(area / 2);
}

}  // namespace gr::PolygonUnion

namespace gr::PolygonUnion {
namespace {

struct Edge {
  double X0, Y0, X1, Y1;  // Y0 < Y1
  double XAt(double y) const { return Y1 == Y0 ? X0 : X0 + (X1 - X0) * ((y - Y0) / (Y1 - Y0)); }
};

}  // namespace

int64_t UnionCost(const std::vector<Polygon>& polygons, int64_t cap) {
  std::vector<Edge> edges;
  std::vector<double> levels;
  for (const Polygon& polygon : polygons) {
    for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
      const PointD a = polygon[j], b = polygon[i];
      if (!std::isfinite(a.X) || !std::isfinite(a.Y) || !std::isfinite(b.X) || !std::isfinite(b.Y)) continue;
      levels.push_back(b.Y);
      // A level edge crosses no band, so it only contributes its height to the levels.
      if (a.Y == b.Y) continue;
      edges.push_back(a.Y < b.Y ? Edge{a.X, a.Y, b.X, b.Y} : Edge{b.X, b.Y, a.X, a.Y});
    }
  }
  std::sort(levels.begin(), levels.end());
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.Y0 < b.Y0; });
  // The edges across the band in the order of their x at its bottom, kept
  // as the sweep goes up by an insertion sort that counts the swaps, which
  // is how Clipper itself finds the crossings.
  int64_t cost = static_cast<int64_t>(edges.size());
  struct Active {
    const Edge* E;
    double X;
  };
  std::vector<Active> active;
  size_t next = 0;
  for (size_t band = 0; band + 1 < levels.size() && cost <= cap; ++band) {
    const double bottom = levels[band], top = levels[band + 1];
    // Edges that end at or below the band's bottom leave first, so XAt is only asked for heights
    // within an edge's span.
    std::erase_if(active, [bottom](const Active& a) { return a.E->Y1 <= bottom; });
    for (Active& a : active) a.X = a.E->XAt(bottom);
    for (; next < edges.size() && edges[next].Y0 <= bottom; ++next) {
      const Edge* e = &edges[next];
      if (e->Y1 <= bottom) continue;
      const double x = e->XAt(bottom), xTop = e->XAt(top);
      // Edges that start at the same x are ordered by their x at the band's top. Without this
      // tie-break, edges fanning out from a shared vertex would count as crossings.
      auto at = std::lower_bound(active.begin(), active.end(), std::pair{x, xTop}, [top](const Active& a, const std::pair<double, double>& key) {
        return a.X < key.first || (a.X == key.first && a.E->XAt(top) < key.second);
      });
      active.insert(at, Active{e, x});
    }
    const int64_t count = static_cast<int64_t>(active.size());
    cost += count;
    for (Active& a : active) a.X = a.E->XAt(top);
    int64_t swaps = 0;
    // Stopping early leaves the list half sorted, but then the cost added below exceeds cap and
    // the sweep ends before the list is searched again.
    for (size_t i = 1; i < active.size() && cost + swaps * count <= cap; ++i) {
      for (size_t j = i; j > 0 && active[j].X < active[j - 1].X; --j) {
        std::swap(active[j], active[j - 1]);
        ++swaps;
      }
    }
    // A bow tie (0,0), (2,2), (2,0), (0,2) has four edges in one band, two of which cross: 4 for
    // the edges, 4 for the band and 1 x 4 for the swap make 12.
    cost += swaps * count;
  }
  return cost;
}

}  // namespace gr::PolygonUnion

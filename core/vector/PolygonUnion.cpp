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
    for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++)
      area += polygon[j].X * polygon[i].Y - polygon[i].X * polygon[j].Y;
  }
  return std::fabs(area / 2);
}

}  // namespace gr::PolygonUnion

// Unions of polygons through Clipper, on coordinates held to 1/4096 of a
// unit: the fill rule, self-intersections and overlaps of an outline are
// resolved into simple, non-overlapping outer contours and holes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/vector/SvgGeometry.h"

namespace gr::PolygonUnion {

// The union of the closed polygons under the even-odd or the nonzero rule.
// Polygons with a point that is not finite are left out; nothing when the
// operation fails.
std::optional<std::vector<SvgGeometry::Polygon>> Union(const std::vector<SvgGeometry::Polygon>& polygons, bool evenOdd);

// An estimate of the union's work, in Clipper's own steps: for every band
// between two successive point heights, the edges that cross it, plus every
// pair of them that swaps places inside it times the edges present (each
// crossing reorders the band's edge list). The count stops once it passes
// cap, so the estimate itself is cheap for outlines that would be slow.
int64_t UnionCost(const std::vector<SvgGeometry::Polygon>& polygons, int64_t cap);

// The area that a union's result covers (holes subtract).
double Area(const std::vector<SvgGeometry::Polygon>& polygons);

}  // namespace gr::PolygonUnion

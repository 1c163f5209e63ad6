// Outlines of the general SVG reader: SVG path data (arcs included), ovals
// and rounded rectangles as paths, tight bounds, and the flattening of
// curves into polylines for the polygon operations.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/image/Path.h"

namespace gr::SvgGeometry {

struct PointD {
  double X = 0.0;
  double Y = 0.0;
  bool operator==(const PointD&) const = default;
};
using Polygon = std::vector<PointD>;

struct BoundsD {
  double Left = 0.0, Top = 0.0, Right = 0.0, Bottom = 0.0;
};

// Every elliptical arc is drawn as cubic pieces: each quarter turn (or less)
// of it as this many.
inline constexpr int CubicsPerQuarter = 4;

// SVG path data (all commands, relative forms, implicit repetition, arcs as
// cubics); nothing when the data is empty or malformed anywhere.
std::optional<Path> ParsePathData(std::string_view data);

// Appends the elliptical arc of centre (cx, cy), radii (rx, ry) turned by
// phi radians, from angle theta over sweep radians (positive clockwise on the
// screen) to the path's current point, which must be the arc's start; end,
// when given, is its exact end point.
void AppendArc(Path& path, double cx, double cy, double rx, double ry, double phi, double theta, double sweep,
               const std::optional<PointD>& end = std::nullopt);

// The oval in the box, clockwise from its rightmost point.
void AddOval(Path& path, const Rect& box);
// The rectangle with elliptical corners, clockwise from the top edge; radii
// larger than half the sides are reduced together in proportion, and a zero
// radius gives square corners.
void AddRoundRect(Path& path, const Rect& rect, float rx, float ry);

// The bounds of the curves themselves (not of their control points),
// including lone move points; nothing for an empty path.
std::optional<BoundsD> TightBounds(const Path& path);

// One contour of a flattened path.
struct Contour {
  Polygon Points;
  // Per point: it lies inside a curve (not at a corner of the outline).
  std::vector<bool> Smooth;
  bool Closed = false;
  // The contour's verbs and points in the path.
  size_t FirstVerb = 0, EndVerb = 0, FirstPoint = 0, EndPoint = 0;
};

// The path's contours as polylines whose distance from the curves is at
// most the tolerance. With a visible box, a curve whose control points all
// lie outside it becomes its chord, and a curve far larger than the box is
// halved until its pieces do: the area a fill or stroke covers inside the
// box stays the same, while geometry far outside costs a point or two.
std::vector<Contour> Flatten(const Path& path, double tolerance, const BoundsD* visible = nullptr);

// A path of the chosen contours of the path, verbs and points unchanged.
Path SelectContours(const Path& path, const std::vector<Contour>& contours, const std::vector<bool>& keep);

// The closed path through the polygons' points (one contour each).
Path FromPolygons(const std::vector<Polygon>& polygons);

}  // namespace gr::SvgGeometry

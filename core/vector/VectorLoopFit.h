// Turns one traced boundary piece (a polyline of pixel-corner points) into a
// VectorLoop of straight and cubic segments: resampling and smoothing,
// simplification, corner finding, cutting at corners and a recursive
// least-squares cubic fit of each piece, with tangents from local quadratic
// fits. Free functions on point arrays; nothing is kept between calls.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "core/vector/VectorLoop.h"

namespace gr::VectorLoopFit {

struct FitOptions {
  // Arc length of the tangent fits, in pixels.
  float Window = 0;
  // Cosine bound of smooth joints and of soft corners.
  float CornerCos = 0;
  // Cosine bound of hard corners.
  float CornerCos2 = 0;
  // Squared curve tolerance (square pixels).
  float Error2 = 0;
  // Squared straight-line tolerance; 0 switches the line test off.
  float Line2 = 0;
  bool operator==(const FitOptions&) const = default;
};

using PointList = std::vector<Point>;
using Tangent = std::optional<Point>;

// --- Preparing and fitting a whole piece ------------------------------------------------

// Resamples at unit spacing and smooths with a triangular mean of half width
// min(smoothing, length / 12); the ends of an open path never move. Returns
// the input for smoothing <= 0, two points or fewer, or a half width of 0.
PointList ResampleSmooth(const PointList& points, float smoothing, bool closed);
// A closed path (its first point not repeated) as one loop.
VectorLoop FitClosed(const PointList& path, float tolerance, const FitOptions& options);
// An open path from its first to its last point, with the tangents imposed
// there when given (both point into the path).
VectorLoop FitOpen(const PointList& path, float tolerance, const Tangent& startTangent, const Tangent& endTangent,
                   const FitOptions& options);

// --- The steps ------------------------------------------------------------------------------

// Douglas-Peucker with tolerance e, extra support points around sharp turns,
// and staircase points settled to their neighbours' mean; with the path
// indices the simplified points came from.
struct Simplified {
  PointList Points;
  std::vector<int> Kept;
};
Simplified SimplifyPoints(const PointList& path, float tolerance, bool closed);
float SegmentDistance2(Point p, Point a, Point b);
Point SettlePoint(const PointList& path, int index, bool closed);
// Whether the turns from centre - halfWidth to centre + halfWidth go both
// left and right (a staircase rather than a bend).
bool IsZigzag(const PointList& path, int centre, int halfWidth, bool closed, int count, double epsilon);
// Triangular-weighted mean of the points centre - halfWidth ... centre + halfWidth.
Point WeightedMean(const PointList& path, int centre, int halfWidth, bool closed, int count);
// Hard corners and the soft corners beside them, ascending.
std::vector<int> FindCorners(const PointList& simplified, bool closed, const FitOptions& options);
// Cosine of the turn at index, measured 2.5 px either side; 2 for none.
float TurnCos(const PointList& simplified, int index, bool closed);
// Fits simplified points a to b (count edges) onto the output.
void FitPiece(const PointList& simplified, const std::vector<int>& kept, const PointList& path, int a, int b, int count,
              bool closed, const Tangent& startTangent, const Tangent& endTangent, const FitOptions& options,
              std::vector<VectorSegment>& out);
// The piece from simplified point a to b through the path points between,
// at most 2 px apart, staircases smoothed; with the path span.
std::pair<PointList, int> DensePath(const PointList& simplified, const std::vector<int>& kept, const PointList& path, int a,
                                 int b, bool closed);
double PathLength(const PointList& simplified, int from, int count);

// --- Cubic fitting -----------------------------------------------------------------------

// Appends straight and cubic segments through points[first ... last] from
// the start tangent t1 (pointing into the piece) to the end tangent t2
// (pointing back into it), splitting where the error is too large.
void FitSegments(const PointList& points, int first, int last, Point t1, Point t2, const FitOptions& options, int depth,
                 std::vector<VectorSegment>& out);
// Normalised chord-length parameters; returns the chord length.
double ChordLengths(const PointList& points, int first, int last, std::vector<double>& u);
std::pair<Point, Point> ControlPoints(const PointList& points, int first, int last, const std::vector<double>& u, Point t1,
                                      Point t2, double chord);
// The largest squared distance of a point from the cubic and where to split.
std::pair<float, int> MaxError(const PointList& points, int first, int last, Point c1, Point c2,
                               const std::vector<double>& u);
double NewtonStep(Point p, Point p0, Point c1, Point c2, Point p3, double t);
double Distance(Point a, Point b);
Point Lerp(Point a, Point b, float t);
Point AddScaled(Point a, double t, Point b);

// --- Tangents from quadratic fits -------------------------------------------------------------

// One-sided: from points[index] into the points walked in direction.
Point TangentAt(const PointList& points, int index, int direction, int limit, float window);
// Two-sided, pointing towards increasing index.
Point CentredTangent(const PointList& points, int index, int behind, int ahead, float window);
// The common tangent where a meets b (a[indexA] = b[indexB]), from a into b,
// and the residual of its fit.
std::pair<Point, double> JoinTangent(const PointList& a, int indexA, int directionA, const PointList& b, int indexB,
                                     int directionB, float window);

}  // namespace gr::VectorLoopFit

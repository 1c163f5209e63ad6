#include "core/vector/VectorLoopFit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/vector/QuadFit.h"

namespace gr {
namespace {

using namespace VectorLoopFit;

FitOptions Defaults() {
  FitOptions options;
  options.Window = 12;
  options.CornerCos = 0.7518398f;   // cos 41.25 degrees
  options.CornerCos2 = 0.4029676f;  // cos 66.25 degrees
  options.Error2 = 1.0f;
  options.Line2 = 0.0754f;
  return options;
}

// Lattice corners of an axis-aligned square, clockwise from the top left.
PointList Square(float side) {
  return {{0, 0}, {side, 0}, {side, side}, {0, side}};
}

Point CurveAt(Point p0, const VectorSegment& s, double t) {
  double r = 1 - t;
  auto c = [&](double a, double b, double cc, double d) { return a * r * r * r + 3 * b * t * r * r + 3 * cc * t * t * r + d * t * t * t; };
  return {static_cast<float>(c(p0.X, s.C1.X, s.C2.X, s.End.X)), static_cast<float>(c(p0.Y, s.C1.Y, s.C2.Y, s.End.Y))};
}

TEST(VectorLoopFitTest, ResampleSmoothLeavesShortOrUnsmoothedPathsAlone) {
  PointList square = Square(20);
  EXPECT_EQ(ResampleSmooth(square, 0.0f, true), square);
  PointList small = Square(2);  // 8 px round, shorter than 12
  EXPECT_EQ(ResampleSmooth(small, 5.0f, true), small);
  // A longer path is resampled at every lattice vertex; an open one keeps its ends.
  PointList closed = ResampleSmooth(square, 3.0f, true);
  EXPECT_EQ(closed.size(), 80u);
  PointList open = ResampleSmooth({{0, 0}, {20, 0}, {20, 20}}, 3.0f, false);
  ASSERT_EQ(open.size(), 41u);
  EXPECT_EQ(open.front(), (Point{0, 0}));
  EXPECT_EQ(open.back(), (Point{20, 20}));
  // The corner is rounded off.
  EXPECT_LT(open[20].X, 20.0f);
  EXPECT_GT(open[20].Y, 0.0f);
}

TEST(VectorLoopFitTest, SimplificationKeepsFewPointsWholeAndDropsCollinearOnes) {
  PointList four = Square(1);
  Simplified kept = SimplifyPoints(four, 1.0f, true);
  EXPECT_EQ(kept.Points, four);
  EXPECT_EQ(kept.Kept, (std::vector<int>{0, 1, 2, 3}));
  PointList line;
  for (int i = 0; i <= 10; ++i) line.push_back({static_cast<float>(i), 0});
  Simplified ends = SimplifyPoints(line, 1.0f, false);
  EXPECT_EQ(ends.Kept, (std::vector<int>{0, 10}));
}

TEST(VectorLoopFitTest, OnePixelSquareBecomesFourStraightSides) {
  VectorLoop loop = FitClosed(Square(1), 1.0f, Defaults());
  EXPECT_EQ(loop.Start, (Point{0, 0}));
  ASSERT_EQ(loop.Segments.size(), 4u);
  for (const VectorSegment& s : loop.Segments) EXPECT_FALSE(s.Curve);
  EXPECT_EQ(loop.Segments.back().End, (Point{0, 0}));
  EXPECT_EQ(TurnCos(Square(1), 0, true), -1.0f);  // reach ends at the opposite corner
}

TEST(VectorLoopFitTest, StraightPiecesAndImposedTangents) {
  FitOptions options = Defaults();
  std::vector<VectorSegment> out;
  PointList line;
  for (int i = 0; i <= 12; ++i) line.push_back({static_cast<float>(i), static_cast<float>(i) * 0.5f});
  FitSegments(line, 0, 1, {1, 0}, {-1, 0}, options, 0, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].Curve);
  out.clear();
  FitSegments(line, 0, 12, {1, 0}, {-1, 0}, options, 0, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].Curve);
  // Without the line test a straight run is a cubic with its handles on the line.
  options.Line2 = 0;
  out.clear();
  Point along{0.8944272f, 0.4472136f};
  FitSegments(line, 0, 12, along, {-along.X, -along.Y}, options, 0, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].Curve);
  EXPECT_NEAR(out[0].C1.Y, out[0].C1.X * 0.5f, 1e-4f);
  // An open path of two points is one straight segment whatever the tangents.
  VectorLoop two = FitOpen({{0, 0}, {5, 3}}, 1.0f, Point{0, 1}, Point{1, 0}, Defaults());
  ASSERT_EQ(two.Segments.size(), 1u);
  EXPECT_EQ(two.Segments[0], VectorSegment::Line({5, 3}));
}

TEST(VectorLoopFitTest, TangentsFromQuadraticFits) {
  PointList line = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}};
  EXPECT_EQ(TangentAt(line, 0, +1, kNoLimit, 6), (Point{1, 0}));
  EXPECT_EQ(TangentAt(line, 4, -1, 4, 6), (Point{-1, 0}));
  // Two samples give the direction to the sample; one gives (1, 0).
  EXPECT_EQ(TangentAt({{0, 0}, {0, 1}}, 0, +1, 1, 1.0f), (Point{0, 1}));
  EXPECT_EQ(TangentAt({{3, 3}}, 0, +1, kNoLimit, 6), (Point{1, 0}));
  EXPECT_EQ(TangentAt({{0, 0}, {0, 1}}, 0, +1, 1, 0.5f), (Point{1, 0}));
  // On a circle the centred tangent is perpendicular to the radius.
  PointList circle;
  for (int i = 0; i < 120; ++i) {
    double a = i * 2 * 3.141592653589793 / 120;
    circle.push_back({static_cast<float>(20 * std::cos(a)), static_cast<float>(20 * std::sin(a))});
  }
  Point t = CentredTangent(circle, 0, 60, 60, 12);
  EXPECT_NEAR(t.X, 0.0f, 1e-3f);
  EXPECT_NEAR(t.Y, 1.0f, 1e-3f);
  auto [join, residual] = JoinTangent(circle, 0, -1, circle, 0, +1, 12);
  EXPECT_NEAR(join.Y, 1.0f, 1e-3f);
  EXPECT_LT(residual, 0.25);
}

TEST(VectorLoopFitTest, FittedCircleStaysWithinTheErrorBound) {
  const double radius = 30;
  PointList circle;
  for (int i = 0; i < 189; ++i) {
    double a = i * 2 * 3.141592653589793 / 189;
    circle.push_back({static_cast<float>(40 + radius * std::cos(a)), static_cast<float>(40 + radius * std::sin(a))});
  }
  const float tolerance = 1.0f;
  FitOptions options = Defaults();
  VectorLoop loop = FitClosed(circle, tolerance, options);
  EXPECT_LE(loop.Segments.size(), 8u);
  double worst = 0;
  Point at = loop.Start;
  for (const VectorSegment& s : loop.Segments) {
    EXPECT_TRUE(s.Curve);
    for (int j = 0; j <= 32; ++j) {
      Point p = CurveAt(at, s, j / 32.0);
      worst = std::max(worst, std::fabs(std::hypot(p.X - 40.0, p.Y - 40.0) - radius));
    }
    at = s.End;
  }
  EXPECT_EQ(at, loop.Start);
  EXPECT_LE(worst, tolerance + std::sqrt(options.Error2));
}

TEST(VectorLoopFitTest, SoftCornersCountOnlyBesideHardOnes) {
  FitOptions options = Defaults();
  // Right angles are hard corners.
  EXPECT_EQ(FindCorners(Square(30), true, options), (std::vector<int>{0, 1, 2, 3}));
  // A regular octagon turns by 45 degrees everywhere: soft, with no hard
  // corner near, so no corner at all.
  PointList octagon;
  for (int i = 0; i < 8; ++i) {
    double a = (i + 0.5) * 3.141592653589793 / 4;
    octagon.push_back({static_cast<float>(30 + 20 * std::cos(a)), static_cast<float>(30 + 20 * std::sin(a))});
  }
  EXPECT_TRUE(FindCorners(octagon, true, options).empty());
  // A cut corner: its two soft ends lie next to right angles and count.
  PointList cut = {{0, 0}, {30, 0}, {30, 30}, {5, 30}, {0, 25}};
  EXPECT_EQ(FindCorners(cut, true, options), (std::vector<int>{0, 1, 2, 3, 4}));
}

// Rules on small hand-made paths: support points around sharp turns, turns
// measured 2.5 pixels either side, where a failed fit splits, and how far
// from a hard corner a soft one counts.
// An open path of unit steps along x to (10, 0), then `steps` steps of
// (dx, dy).
PointList Bent(int dx, int dy, int steps) {
  PointList path;
  for (int x = 0; x <= 10; ++x) path.push_back({static_cast<float>(x), 0});
  for (int i = 1; i <= steps; ++i) path.push_back({10.0f + dx * i, static_cast<float>(dy * i)});
  return path;
}

TEST(LoopFitRules, SharpTurnsGetSupportPointsThreeAndSixAway) {
  // A right angle at index 10: the corner and indices 4, 7, 13 and 16 are kept
  // besides the ends.
  Simplified sharp = SimplifyPoints(Bent(0, 1, 10), 0.5f, false);
  EXPECT_EQ(sharp.Kept, (std::vector<int>{0, 4, 7, 10, 13, 16, 20}));
  // A turn of 45 degrees (cosine 0.707, below 0.71) still counts as sharp;
  // one onto steps of (2, 1) (cosine 0.89) gets no support.
  Simplified diagonal = SimplifyPoints(Bent(1, 1, 10), 0.5f, false);
  EXPECT_EQ(diagonal.Kept, (std::vector<int>{0, 4, 7, 10, 13, 16, 20}));
  PointList gentle;
  for (int x = 0; x <= 10; ++x) gentle.push_back({static_cast<float>(x), 0});
  for (int i = 1; i <= 10; ++i) gentle.push_back({10.0f + 2 * i, static_cast<float>(i)});
  EXPECT_EQ(SimplifyPoints(gentle, 0.5f, false).Kept, (std::vector<int>{0, 10, 20}));
}

TEST(LoopFitRules, TurnsAreMeasuredTwoAndAHalfPixelsEitherSide) {
  // At (9, 0), one step before a right angle: back to (6, 0), ahead to
  // (10, 3), the first point at least 2.5 px away: cos = 3 / (3 sqrt 10).
  PointList path = Bent(0, 1, 10);
  EXPECT_NEAR(TurnCos(path, 9, false), 0.31622776, 1e-6);
  // At the corner: (7, 0) and (10, 3).
  EXPECT_NEAR(TurnCos(path, 10, false), 0.0, 1e-6);
  // Straight on, far from the turn.
  EXPECT_NEAR(TurnCos(path, 4, false), 1.0, 1e-6);
  // Too close to an open end to reach back 2.5 px: no corner.
  EXPECT_EQ(TurnCos(path, 0, false), 2.0f);
}

TEST(LoopFitRules, AFailedFitSplitsAtTheLastWindowHoldingTheLargestError) {
  // A straight cubic along x through points at x = 0 .. 8 with parameters
  // i / 8: every point lies on it but point 3, 2 px off. The five-point
  // windows around 1 .. 5 hold that error; the split goes to the last, 5.
  PointList points;
  std::vector<double> u;
  for (int i = 0; i <= 8; ++i) {
    points.push_back({static_cast<float>(i), i == 3 ? 2.0f : 0.0f});
    u.push_back(i / 8.0);
  }
  auto [error, split] = MaxError(points, 0, 8, {8.0f / 3, 0}, {16.0f / 3, 0}, u);
  EXPECT_FLOAT_EQ(error, 4.0f);
  EXPECT_EQ(split, 5);
  // The same run inside a longer list: indices count from its first point.
  PointList longer{{-5, 0}, {-4, 0}};
  longer.insert(longer.end(), points.begin(), points.end());
  auto shifted = MaxError(longer, 2, 10, {8.0f / 3, 0}, {16.0f / 3, 0}, u);
  EXPECT_EQ(shifted.second, 7);
}

TEST(LoopFitRules, SoftCornersCountUpToTwoPointsFromAHardOne) {
  FitOptions options = Defaults();
  // Hard right angles at the last three points and at 0; 45-degree (soft)
  // turns at the start and the end of a diagonal. The first soft turn lies
  // two points after the hard corner at 0 and counts; with one more point
  // on the first side it lies three points after it and does not.
  const PointList near{{0, 0}, {10, 0}, {20, 0}, {30, 10}, {40, 20}, {50, 30}, {50, 60}, {0, 60}};
  EXPECT_EQ(FindCorners(near, true, options), (std::vector<int>{0, 2, 5, 6, 7}));
  const PointList far{{0, 0}, {7, 0}, {14, 0}, {20, 0}, {30, 10}, {40, 20}, {50, 30}, {50, 60}, {0, 60}};
  EXPECT_EQ(FindCorners(far, true, options), (std::vector<int>{0, 6, 7, 8}));
}

// Reparameterisation: a cubic sampled at equal steps of its parameter is not
// spaced by chord length, so the first fit misses it; Newton rounds on the
// parameters bring a close fit within tolerance and save the splits.
size_t SegmentsFor(float error2) {
  // The arch from (0, 0) to (40, 0) with control points (0, 30) and (40, 30).
  PointList points;
  for (int i = 0; i <= 20; ++i) {
    double t = i / 20.0, r = 1 - t;
    points.push_back({static_cast<float>(3 * 40 * t * t * r + 40 * t * t * t),
                      static_cast<float>(3 * 30 * t * r * r + 3 * 30 * t * t * r)});
  }
  FitOptions options = Defaults();
  options.Error2 = error2;
  options.Line2 = 0;
  std::vector<VectorSegment> out;
  FitSegments(points, 0, 20, {0, 1}, {0, 1}, options, 0, out);
  return out.size();
}

TEST(LoopFitNewton, CloseFitsAreReparameterisedInsteadOfSplit) {
  // The first fit's error lies between 1 and 2 square pixels: within 16
  // times a tolerance of 0.5 (or 0.15), so the rounds run and one curve
  // does; a tolerance of 2 takes the first fit as it is.
  EXPECT_EQ(SegmentsFor(2.0f), 1u);
  EXPECT_EQ(SegmentsFor(0.5f), 1u);
  EXPECT_EQ(SegmentsFor(0.15f), 1u);
  // Four rounds bring a tolerance of 0.11 within reach of one split; a
  // single round would need two.
  EXPECT_EQ(SegmentsFor(0.11f), 2u);
}

}  // namespace
}  // namespace gr

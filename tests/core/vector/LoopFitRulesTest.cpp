// The loop fitting's rules on small hand-made paths: support points around
// sharp turns, turns measured 2.5 pixels either side, and where a failed fit
// splits.
#include <gtest/gtest.h>

#include <vector>

#include "core/vector/VectorLoopFit.h"

namespace gr {
namespace {

using namespace VectorLoopFit;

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
  FitOptions options;
  options.Window = 12;
  options.CornerCos = 0.7518398f;   // cos 41.25 degrees
  options.CornerCos2 = 0.4029676f;  // cos 66.25 degrees
  options.Error2 = 1.0f;
  options.Line2 = 0.0754f;
  // Hard right angles at the last three points and at 0; 45-degree (soft)
  // turns at the start and the end of a diagonal. The first soft turn lies
  // two points after the hard corner at 0 and counts; with one more point
  // on the first side it lies three points after it and does not.
  const PointList near{{0, 0}, {10, 0}, {20, 0}, {30, 10}, {40, 20}, {50, 30}, {50, 60}, {0, 60}};
  EXPECT_EQ(FindCorners(near, true, options), (std::vector<int>{0, 2, 5, 6, 7}));
  const PointList far{{0, 0}, {7, 0}, {14, 0}, {20, 0}, {30, 10}, {40, 20}, {50, 30}, {50, 60}, {0, 60}};
  EXPECT_EQ(FindCorners(far, true, options), (std::vector<int>{0, 6, 7, 8}));
}

}  // namespace
}  // namespace gr

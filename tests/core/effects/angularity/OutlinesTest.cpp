#include "core/effects/angularity/Outlines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>

#include "core/Errors.h"

namespace gr {
namespace {

using Outlines::Chain;
using Outlines::D;
using Outlines::P;

std::vector<P> CornersOf(const Outlines::Traced& t, const Chain& c) {
  return {t.Corners.begin() + c.Start, t.Corners.begin() + c.Start + c.Count};
}

TEST(Outlines, OneRegionGivesFourOpenBorderChains) {
  std::vector<int32_t> labels(3 * 2, 0);
  Outlines::Traced t = Outlines::BuildChains(labels, 3, 2);
  ASSERT_EQ(t.Chains.size(), 4u);
  EXPECT_EQ(t.Chains[0].ToString(), "Chain { Start = 0, Count = 4, Pos = 0, Neg = -1, Closed = False }");
  EXPECT_EQ(CornersOf(t, t.Chains[0]), (std::vector<P>{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
  // Down the left side the region is on the left of the direction of travel.
  EXPECT_EQ(t.Chains[1], (Chain{4, 3, -1, 0, false}));
  EXPECT_EQ(CornersOf(t, t.Chains[1]), (std::vector<P>{{0, 0}, {0, 1}, {0, 2}}));
  EXPECT_EQ(CornersOf(t, t.Chains[2]), (std::vector<P>{{3, 0}, {3, 1}, {3, 2}}));
  EXPECT_EQ(CornersOf(t, t.Chains[3]), (std::vector<P>{{0, 2}, {1, 2}, {2, 2}, {3, 2}}));
  for (const Chain& c : t.Chains) EXPECT_FALSE(c.Closed);
}

TEST(Outlines, PrintedForms) {
  EXPECT_EQ((P{3, -1}).ToString(), "P { X = 3, Y = -1 }");
  EXPECT_EQ((D{1.5, 2}).ToString(), "D { X = 1.5, Y = 2 }");
}

std::vector<int32_t> VerticalSplit(int32_t w, int32_t h, int32_t at) {
  std::vector<int32_t> labels(w * h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) labels[y * w + x] = x < at ? 0 : 1;
  }
  return labels;
}

TEST(Outlines, AStraightSplitIsOneChainThatKeepsOnlyItsEnds) {
  std::vector<int32_t> labels = VerticalSplit(4, 3, 2);
  Outlines::Traced t = Outlines::BuildChains(labels, 4, 3);
  const Chain* split = nullptr;
  for (const Chain& c : t.Chains) {
    if (c.Pos >= 0 && c.Neg >= 0) {
      EXPECT_EQ(split, nullptr);
      split = &c;
    }
  }
  ASSERT_NE(split, nullptr);
  EXPECT_EQ(*split, (Chain{split->Start, 4, 0, 1, false}));
  std::vector<P> corners = CornersOf(t, *split);
  EXPECT_EQ(corners, (std::vector<P>{{2, 0}, {2, 1}, {2, 2}, {2, 3}}));
  std::vector<bool> keep = Outlines::SimplifyChain(corners, 1.0, 2.0, 0.1, 4.0, 3.0, {&labels, 4, 3, 0, 1});
  EXPECT_EQ(keep, (std::vector<bool>{true, false, false, true}));
}

TEST(Outlines, AnIslandIsAClosedChainCutIntoThreePieces) {
  std::vector<int32_t> labels(9, 0);
  labels[4] = 1;
  Outlines::Traced t = Outlines::BuildChains(labels, 3, 3);
  ASSERT_EQ(t.Chains.size(), 5u);
  const Chain& island = t.Chains[4];
  EXPECT_EQ(island, (Chain{island.Start, 5, 1, 0, true}));
  std::vector<P> corners = CornersOf(t, island);
  EXPECT_EQ(corners, (std::vector<P>{{1, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}}));
  // Farthest from the start is (2, 2); of (2, 1) and (1, 2), equally far
  // from that chord, the first wins.
  using Ranges = std::vector<std::pair<int32_t, int32_t>>;
  EXPECT_EQ(Outlines::Pieces(corners.data(), 5, true), (Ranges{{0, 1}, {1, 2}, {2, 4}}));
  EXPECT_EQ(Outlines::Pieces(corners.data(), 4, true), (Ranges{{0, 3}}));
  EXPECT_EQ(Outlines::Pieces(corners.data(), 5, false), (Ranges{{0, 4}}));
}

TEST(Outlines, JitterDependsOnTheFirstCornerAndTheLabels) {
  // -1 (outside) is hashed as -2.
  EXPECT_EQ(Outlines::Mix4(3, 4, 0, -1), Outlines::Mix4(3, 4, 0, -2));
  EXPECT_NE(Outlines::Mix4(3, 4, 0, 1), Outlines::Mix4(4, 3, 0, 1));
  std::set<double> seen;
  for (int32_t x = 0; x < 40; ++x) {
    double j = Outlines::Jitter({x, 2 * x}, x % 5, x % 3 - 1);
    EXPECT_GE(j, 0.6);
    EXPECT_LE(j, 1.4);
    seen.insert(j);
  }
  EXPECT_GT(seen.size(), 30u);
}

// A right angle with sides of 6: within a tolerance of 5 its chord would
// do, unless the bend counts as a corner or the chord crosses a third
// region.
TEST(Outlines, CornersAndCrossingsSurviveSimplification) {
  std::vector<P> corners;
  for (int32_t x = 0; x <= 6; ++x) corners.push_back({x, 0});
  for (int32_t y = 1; y <= 6; ++y) corners.push_back({6, y});
  auto kept = [&](double e, const Outlines::Region& region) {
    std::vector<bool> keep = Outlines::SimplifyChain(corners, 5.0, 2.0, 0.0, 1.0, e, region);
    std::vector<P> out;
    for (size_t i = 0; i < corners.size(); ++i) {
      if (keep[i]) out.push_back(corners[i]);
    }
    return out;
  };
  EXPECT_EQ(kept(0.0, {}), (std::vector<P>{{0, 0}, {6, 6}}));
  EXPECT_EQ(kept(3.0, {}), (std::vector<P>{{0, 0}, {6, 0}, {6, 6}}));
  EXPECT_EQ(kept(7.0, {}), (std::vector<P>{{0, 0}, {6, 6}}));  // sides too short for a corner
  std::vector<int32_t> labels(8 * 8, 0);
  labels[3 * 8 + 3] = 2;  // on the chord, neither of the chain's regions
  EXPECT_EQ(kept(0.0, {&labels, 8, 8, 0, 1}), (std::vector<P>{{0, 0}, {6, 0}, {6, 6}}));
  labels[3 * 8 + 3] = 1;
  EXPECT_EQ(kept(0.0, {&labels, 8, 8, 0, 1}), (std::vector<P>{{0, 0}, {6, 6}}));
}

TEST(Outlines, ChaikinCutsEveryCorner) {
  EXPECT_EQ(Outlines::Chaikin({{0, 0}, {4, 0}, {4, 4}}, 1),
            (std::vector<D>{{0, 0}, {1, 0}, {3, 0}, {4, 1}, {4, 3}, {4, 4}}));
  EXPECT_EQ(Outlines::Chaikin({{0, 0}, {4, 0}}, 2), (std::vector<D>{{0, 0}, {4, 0}}));
  EXPECT_EQ(Outlines::Chaikin({{0, 0}, {4, 0}, {4, 4}}, 2).size(), 12u);
}

// Points on a circle of radius 10 every `step` degrees.
std::vector<D> Arc(int32_t count, double step) {
  std::vector<D> points;
  for (int32_t i = 0; i < count; ++i) {
    double a = i * step * M_PI / 180;
    points.push_back({10 * std::cos(a), 10 * std::sin(a)});
  }
  return points;
}

TEST(Outlines, RoundArcsSmoothsRunsOfGentleBends) {
  // Bends of 20 degrees, all one way: the whole run becomes a curve.
  std::vector<D> arc = Arc(7, 20);
  std::vector<D> round = Outlines::RoundArcs(arc, 3, 6, 33, 2);
  EXPECT_GT(round.size(), arc.size());
  EXPECT_EQ(round.front(), arc.front());
  EXPECT_EQ(round.back(), arc.back());
  // Too few points, or bends sharper than allowed: unchanged.
  EXPECT_EQ(Outlines::RoundArcs(Arc(4, 20), 3, 6, 33, 2), Arc(4, 20));
  EXPECT_EQ(Outlines::RoundArcs(arc, 3, 6, 15, 2), arc);
  // Bends of alternating sign are no arc.
  std::vector<D> zigzag{{0, 0}, {10, 1}, {20, 0}, {30, 1}, {40, 0}, {50, 1}};
  EXPECT_EQ(Outlines::RoundArcs(zigzag, 3, 6, 33, 2), zigzag);
}

std::vector<uint8_t> Mask(int32_t w, int32_t h) { return std::vector<uint8_t>((4 * w + 1) * (4 * h + 1)); }

std::vector<int32_t> Cells(const std::vector<uint8_t>& mask, int32_t stride) {
  std::vector<int32_t> cells;
  for (size_t i = 0; i < mask.size(); ++i) {
    if (mask[i]) cells.push_back(static_cast<int32_t>(i % stride) + 100 * static_cast<int32_t>(i / stride));
  }
  return cells;
}

TEST(Outlines, DrawLineSetsOneCellPerMajorStep) {
  struct Case {
    int32_t x0, y0, x1, y1;
    std::vector<int32_t> cells;  // x + 100 y, in index order
  } cases[] = {
      {0, 0, 3, 1, {0, 1, 102, 103}},
      {3, 1, 0, 0, {0, 1, 102, 103}},
      {0, 0, 1, 3, {0, 100, 201, 301}},
      {0, 3, 3, 0, {3, 102, 201, 300}},
      {2, 0, 2, 2, {2, 102, 202}},
      {0, 0, 0, 0, {0}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> mask = Mask(1, 1);  // 5 x 5
    Outlines::DrawLine(mask, 5, c.x0, c.y0, c.x1, c.y1);
    EXPECT_EQ(Cells(mask, 5), c.cells) << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1;
  }
}

TEST(Outlines, AreasTakeTheirMajorityRegionAndLinesTheNearestArea) {
  // Labels 1 | 0. A line down grid column 4: each half votes alone; the line
  // cells are as near to both and keep the candidate examined first (left).
  std::vector<int32_t> labels{1, 0};
  std::vector<uint8_t> mask = Mask(2, 1);
  for (int32_t y = 0; y < 5; ++y) mask[y * 9 + 4] = 1;
  std::vector<int32_t> fine = Outlines::Fill(mask, labels, 2, 1, {});
  ASSERT_EQ(fine.size(), 8u * 4u);
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(fine[y * 8 + x], x <= 4 ? 1 : 0) << x << "," << y;
  }
  // Only the far border drawn: one area over both pixels with 20 votes
  // each, so the smaller number wins.
  mask = Mask(2, 1);
  for (int32_t y = 0; y < 5; ++y) mask[y * 9 + 8] = 1;
  fine = Outlines::Fill(mask, labels, 2, 1, {});
  EXPECT_EQ(fine, std::vector<int32_t>(32, 0));
}

Outlines::Settings SomeSettings() { return {10.2, 0.2, 60, 500, 0.05, 24, 66, 6}; }

TEST(Outlines, TraceOfOneRegionIsThatRegionEverywhere) {
  std::vector<int32_t> fine = Outlines::Trace(std::vector<int32_t>(15, 0), 5, 3, SomeSettings(), {50, 0, 0}, {});
  EXPECT_EQ(fine, std::vector<int32_t>(20 * 12, 0));
}

TEST(Outlines, TraceKeepsAStraightBorderStraight) {
  const int32_t w = 12, h = 10;
  std::vector<float> means{30, 0, 0, 80, 10, 10};
  std::vector<int32_t> fine = Outlines::Trace(VerticalSplit(w, h, 5), w, h, SomeSettings(), means, {});
  // The border drawn along grid column 20 goes to the left region, which
  // the forward sweep meets first; only its top cell, on the picture's
  // border line, is reached diagonally from both sides in the backward
  // sweep, which meets the right region first.
  for (int32_t y = 0; y < 4 * h; ++y) {
    for (int32_t x = 0; x < 4 * w; ++x) {
      int32_t expected = x < 20 ? 0 : x > 20 ? 1 : (y == 0 ? 1 : 0);
      ASSERT_EQ(fine[y * 4 * w + x], expected) << x << "," << y;
    }
  }
}

// A staircase border between two distinct regions becomes a straight line:
// every fine row changes region once, and the change moves steadily.
TEST(Outlines, TraceStraightensAStaircase) {
  const int32_t w = 40, h = 40;
  std::vector<int32_t> labels(w * h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) labels[y * w + x] = x < 10 + y / 2 ? 0 : 1;
  }
  std::vector<float> means{30, 0, 0, 80, 10, 10};
  std::vector<int32_t> fine = Outlines::Trace(labels, w, h, SomeSettings(), means, {});
  int32_t previous = -1;
  for (int32_t y = 0; y < 4 * h; ++y) {
    int32_t changes = 0, at = -1;
    for (int32_t x = 1; x < 4 * w; ++x) {
      if (fine[y * 4 * w + x] != fine[y * 4 * w + x - 1]) ++changes, at = x;
    }
    ASSERT_EQ(changes, 1) << y;
    if (previous >= 0) {
      EXPECT_LE(std::abs(at - previous), 2) << y;
    }
    previous = at;
  }
}

TEST(Outlines, TraceStopsWhenCancelled) {
  CancelSource source;
  source.Cancel();
  EXPECT_THROW(Outlines::Trace(VerticalSplit(6, 4, 3), 6, 4, SomeSettings(), {30, 0, 0, 80, 0, 0}, source.Token()),
               OperationCanceled);
}

}  // namespace
}  // namespace gr

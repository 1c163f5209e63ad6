#include "core/vector/VectorTrace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "VectorizeFixtures.h"
#include "core/vector/Vectorize.h"
#include "core/vector/VectorPicture.h"

namespace gr {
namespace {

using Rows = std::vector<std::string>;

// Regions of a map (labelled, not merged) traced at the default settings.
struct Traced {
  test::LabelMap Map;
  VectorPalette Palette;
  std::vector<uint32_t> Smoothed;
  EffectContext Context;
  VectorRegions Regions;
  VectorTrace Trace;

  explicit Traced(const Rows& rows, Vectorize::Settings settings = Vectorize::Settings(30, 50, 35, 35))
      : Map(test::Map(rows)),
        Palette(test::PaletteOf({{0, 0, 0}, {120, 120, 120}, {250, 250, 250}})),
        Smoothed(test::ColoursOf(Map, Palette)) {
    test::Prepare(Regions, Map, Palette, Smoothed, Context, 1);
    Trace.Trace(Regions, Map.Width, Map.Height, settings, Context);
  }

  const std::vector<LoopRef>& Loops(int region) const { return Items(Trace.RegionLoops[region]); }
};

// The points a loop passes through, curves sampled at 16 points each.
std::vector<Point> Sampled(const VectorLoop& loop) {
  std::vector<Point> points{loop.Start};
  Point at = loop.Start;
  for (const VectorSegment& s : loop.Segments) {
    if (s.Curve) {
      for (int j = 1; j < 16; ++j) {
        double t = j / 16.0, r = 1 - t;
        auto c = [&](float p0, float c1, float c2, float p3) {
          return static_cast<float>(p0 * r * r * r + 3 * c1 * t * r * r + 3 * c2 * t * t * r + p3 * t * t * t);
        };
        points.push_back({c(at.X, s.C1.X, s.C2.X, s.End.X), c(at.Y, s.C1.Y, s.C2.Y, s.End.Y)});
      }
    }
    points.push_back(s.End);
    at = s.End;
  }
  return points;
}

TEST(VectorTraceTest, OnePixelRegionIsFourStraightSidesSharedWithTheHole) {
  Traced t({"AAA", "ABA", "AAA"});
  ASSERT_EQ(t.Regions.Count, 2);
  ASSERT_EQ(t.Loops(0).size(), 2u);
  ASSERT_EQ(t.Loops(1).size(), 1u);
  // The very same loop object is the pixel's outline and the field's hole.
  EXPECT_EQ(t.Loops(1)[0].get(), t.Loops(0)[1].get());
  const VectorLoop& pixel = *t.Loops(1)[0];
  EXPECT_EQ(pixel.Start, (Point{1, 1}));
  std::vector<VectorSegment> expected = {VectorSegment::Line({2, 1}), VectorSegment::Line({2, 2}),
                                         VectorSegment::Line({1, 2}), VectorSegment::Line({1, 1})};
  EXPECT_EQ(pixel.Segments, expected);
}

TEST(VectorTraceTest, OneColourIsOneClosedLoopAlongTheBorder) {
  Traced t(Rows(5, std::string(8, 'B')));
  ASSERT_EQ(t.Loops(0).size(), 1u);
  EXPECT_EQ(t.Trace.Arcs.size(), 1u);
  EXPECT_TRUE(t.Trace.Arcs[0].Closed);
  EXPECT_EQ(t.Trace.Arcs[0].Points,
            (std::vector<VectorTrace::Pt>{{0, 0}, {8, 0}, {8, 5}, {0, 5}}));
  EXPECT_DOUBLE_EQ(VectorTrace::ShapeArea(t.Loops(0)), 40.0);
}

TEST(VectorTraceTest, JunctionsAndDiagonalContactsAreNodes) {
  EXPECT_TRUE(VectorTrace::IsNode(-1, -1, 0, 1));
  EXPECT_FALSE(VectorTrace::IsNode(-1, -1, 0, 0));
  EXPECT_TRUE(VectorTrace::IsNode(0, 1, 1, 0));
  EXPECT_FALSE(VectorTrace::IsNode(0, 0, 1, 1));
  EXPECT_TRUE(VectorTrace::IsNode(0, 1, 2, 2));

  // Diagonal neighbours each get their own pixel square.
  Traced t({"AB", "BA"});
  ASSERT_EQ(t.Regions.Count, 4);
  for (int r = 0; r < 4; ++r) {
    ASSERT_EQ(t.Loops(r).size(), 1u) << r;
    EXPECT_NEAR(VectorTrace::ShapeArea(t.Loops(r)), 1.0, 1e-9) << r;
  }
}

TEST(VectorTraceTest, ArcsAreStoredOnceFromTheirSmallerEnd) {
  Traced t({"AAB", "AAB", "ABB"});
  // The boundary between A and B runs from the top border to the bottom one.
  int open = 0;
  for (const VectorTrace::Arc& arc : t.Trace.Arcs) {
    if (arc.Closed) continue;
    ++open;
    EXPECT_FALSE(arc.Points.back().Precedes(arc.Points.front()));
  }
  EXPECT_EQ(open, 3);  // the shared boundary, and A's and B's runs along the border
  // Hashes are FNV-1a of the 32-bit coordinates.
  std::vector<VectorTrace::Pt> none;
  EXPECT_EQ(VectorTrace::HashOf(none), 0xcbf29ce484222325ull);
  EXPECT_EQ((VectorTrace::Pt{2, 3}).ToString(), "Pt { X = 2, Y = 3 }");
  EXPECT_EQ((VectorTrace::Step{4, true}).ToString(), "Step { Arc = 4, Reversed = true }");
}

TEST(VectorTraceTest, ArcsWithTheSameHashStayApart) {
  Traced t({"AAB", "ABB"});
  const size_t before = t.Trace.Arcs.size();
  // Pretend another point list hashes like the first arc: it must still get an arc of its own.
  std::vector<VectorTrace::Pt> other = {{7, 7}, {9, 7}};
  const uint64_t otherHash = VectorTrace::HashOf(other);
  t.Trace.ArcByHash[otherHash] = 0;
  int32_t index = t.Trace.FindArc(other, false);
  EXPECT_EQ(index, static_cast<int32_t>(before));
  EXPECT_EQ(t.Trace.Arcs[index].Points, other);
  EXPECT_EQ(t.Trace.FindArc(other, false), index);
  EXPECT_EQ(t.Trace.FindArc(t.Trace.Arcs[0].Points, t.Trace.Arcs[0].Closed), 0);
}

TEST(VectorTraceTest, NeighboursShareTheirBoundaryBitForBit) {
  Rows rows(40, std::string(40, 'A'));
  for (int y = 0; y < 40; ++y) {
    int edge = 20 + static_cast<int>(std::lround(6 * std::sin(y / 5.0)));
    for (int x = edge; x < 40; ++x) rows[y][x] = 'C';
  }
  Traced t(rows);
  ASSERT_EQ(t.Regions.Count, 2);
  const VectorLoop& left = *t.Loops(0)[0];
  const VectorLoop& right = *t.Loops(1)[0];
  // Every piece of the left outline off the picture border appears in the
  // right outline in the opposite direction with the very same numbers.
  int shared = 0, curves = 0;
  Point at = left.Start;
  for (const VectorSegment& s : left.Segments) {
    bool onBorder = (at.X == s.End.X && (at.X == 0 || at.X == 40)) || (at.Y == s.End.Y && (at.Y == 0 || at.Y == 40));
    if (!onBorder) {
      ++shared;
      curves += s.Curve ? 1 : 0;
      bool found = false;
      Point from = right.Start;
      for (const VectorSegment& r : right.Segments) {
        if (from == s.End && r.End == at && r.Curve == s.Curve && (!s.Curve || (r.C1 == s.C2 && r.C2 == s.C1))) {
          found = true;
        }
        from = r.End;
      }
      EXPECT_TRUE(found) << at.ToString() << " -> " << s.End.ToString();
    }
    at = s.End;
  }
  EXPECT_GT(shared, 0);
  EXPECT_GT(curves, 0);
}

TEST(VectorTraceTest, FittedDiscStaysNearItsCircle) {
  const double cx = 20, cy = 20, radius = 12;
  Rows rows(40, std::string(40, 'A'));
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) {
      if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) < radius) rows[y][x] = 'C';
    }
  }
  Traced t(rows);
  ASSERT_EQ(t.Loops(1).size(), 1u);
  const VectorLoop& disc = *t.Loops(1)[0];
  EXPECT_LE(disc.Segments.size(), 12u);
  double worst = 0;
  for (Point p : Sampled(disc)) worst = std::max(worst, std::fabs(std::hypot(p.X - cx, p.Y - cy) - radius));
  // The pixel staircase itself strays up to about 0.7 px from the circle.
  EXPECT_LT(worst, 1.0);
}

TEST(VectorTraceTest, ProgressRunsFromWalkingToFitting) {
  test::LabelMap map = test::Map(Rows(3, "AB"));
  VectorPalette palette = test::PaletteOf({{0, 0, 0}, {200, 200, 200}});
  std::vector<uint32_t> smoothed = test::ColoursOf(map, palette);
  EffectContext context;
  std::vector<int> reported;
  context.Progress = [&](int p) { reported.push_back(p); };
  VectorRegions regions;
  test::Prepare(regions, map, palette, smoothed, context, 1);
  VectorTrace trace;
  trace.Trace(regions, map.Width, map.Height, Vectorize::Settings(30, 50, 35, 35), context);
  EXPECT_EQ(reported, (std::vector<int>{62, 78, 88}));
}

}  // namespace
}  // namespace gr

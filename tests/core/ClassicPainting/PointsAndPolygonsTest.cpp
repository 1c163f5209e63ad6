// Points, the engine's random generator and the polygon routines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/ClassicPainting/CpRandom.h"
#include "core/ClassicPainting/Painter.h"
#include "core/ClassicPainting/Point.h"
#include "core/ClassicPainting/PointF.h"

namespace gr::ClassicPainting {
namespace {

TEST(PointF, ArithmeticAndMembers) {
  PointF a{3, 4}, b{1, -2};
  EXPECT_EQ(a + b, (PointF{4, 2}));
  EXPECT_EQ(a - b, (PointF{2, 6}));
  EXPECT_EQ(-a, (PointF{-3, -4}));
  EXPECT_EQ(a.Length(), 5.0f);
  EXPECT_EQ(PointF::Dot(a, b), -5.0f);
  EXPECT_EQ(a.Normalized(), (PointF{0.6f, 0.8f}));
  EXPECT_EQ((PointF{0, 0}).Normalized(), (PointF{0, 0}));
  EXPECT_EQ(a.ToString(), "PointF { X = 3, Y = 4, Length = 5 }");
  EXPECT_EQ((Point{-2, 7}).ToString(), "Point { X = -2, Y = 7 }");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ((PointF{nan, 0.0f}), (PointF{-nan, -0.0f}));
  EXPECT_EQ((PointF{nan, 0.0f}).Hash(), (PointF{-nan, -0.0f}).Hash());
  EXPECT_EQ((Point{1, 2}).Hash(), static_cast<int32_t>(1u * static_cast<uint32_t>(-1521134295) + 2u));
  EXPECT_NE((PointF{1, 2}), (PointF{2, 1}));
}

TEST(CpRandom, SeedingAndRange) {
  // The seed whose state would wrap to 0 starts from 1 instead.
  const uint32_t inverse = [] {
    uint32_t x = 0x9E3779B1u;  // odd, so invertible modulo 2^32 (Newton)
    for (int i = 0; i < 5; ++i) x *= 2 - 0x9E3779B1u * x;
    return x;
  }();
  const int32_t zeroSeed = static_cast<int32_t>((0u - 0x3C6EF35Fu) * inverse);
  EXPECT_EQ(static_cast<uint32_t>(zeroSeed) * 0x9E3779B1u + 0x3C6EF35Fu, 0u);
  CpRandom wrapped(zeroSeed);
  EXPECT_EQ(wrapped.State, 1u);
  // 1 -> 0x2001 -> 0x2001 -> 0x42021; the top 24 bits are 0x420.
  EXPECT_EQ(wrapped.NextFloat(), 1056.0f * 0x1p-24f);
  EXPECT_EQ(wrapped.State, 0x42021u);
  CpRandom seeded(0);
  EXPECT_EQ(seeded.State, 0x3C6EF35Fu);
  for (int i = 0; i < 100000; ++i) {
    float v = seeded.NextFloat();
    ASSERT_GE(v, 0.0f);
    ASSERT_LT(v, 1.0f);
  }
  // The largest value, from the state 0xFFFFFFxx, stays below 1.
  EXPECT_LT(static_cast<float>(0xFFFFFFu) * 0x1p-24f, 1.0f);
  CpRandom again(0);
  CpRandom other(0);
  EXPECT_EQ(again.NextFloat(), other.NextFloat());
}

double SignedArea(const std::vector<PointF>& p) {
  double sum = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const PointF a = p[i], b = p[(i + 1) % p.size()];
    sum += static_cast<double>(a.X) * b.Y - static_cast<double>(b.X) * a.Y;
  }
  return sum / 2;
}

TEST(Painter, ClipPolygonCases) {
  const std::vector<PointF> square{{0, 0}, {2, 0}, {2, 2}, {0, 2}};
  // Side value s = (x - px) a - (y - py) b; a = 1, b = 0 keeps x > px.
  EXPECT_EQ(Painter::ClipPolygon(square, -1, 0, 1, 0, true), square);
  EXPECT_TRUE(Painter::ClipPolygon(square, 3, 0, 1, 0, true).empty());
  EXPECT_EQ(Painter::ClipPolygon(square, 3, 0, 1, 0, false), square);
  // A point on the line belongs to the negative side only; an edge that
  // leaves the line adds its own end point once more as the crossing.
  EXPECT_EQ(Painter::ClipPolygon(square, 0, 0, 1, 0, false),
            (std::vector<PointF>{{0, 0}, {0, 0}, {0, 2}, {0, 2}}));
  EXPECT_TRUE(Painter::ClipPolygon(square, 0, 0, 1, 0, true).size() == 4);
  const std::vector<PointF> triangle{{0, 0}, {4, 0}, {0, 4}};
  std::vector<PointF> cut = Painter::ClipPolygon(triangle, 0, 1, 0, -1, false);  // keeps y <= 1
  EXPECT_EQ(cut, (std::vector<PointF>{{0, 0}, {4, 0}, {3, 1}, {0, 1}}));
  std::vector<PointF> corner = Painter::ClipPolygon(triangle, 0, 1, 0, -1, true);  // keeps y > 1
  EXPECT_EQ(corner, (std::vector<PointF>{{3, 1}, {0, 4}, {0, 1}}));
  EXPECT_EQ(corner.size(), triangle.size() - 2 + 2);
}

TEST(Painter, PolygonAreaEitherWayRound) {
  std::vector<PointF> square{{1, 1}, {3, 1}, {3, 3}, {1, 3}};
  EXPECT_EQ(Painter::PolygonArea(square), 4.0f);
  EXPECT_EQ(Painter::PolygonArea({square.rbegin(), square.rend()}), 4.0f);
  EXPECT_GT(SignedArea(square), 0);
  EXPECT_EQ(Painter::PolygonArea({}), 0.0f);
}

TEST(Painter, SimplifyPolylineMarks) {
  std::vector<uint8_t> keep(6, 0);
  const std::vector<PointF> two{{0, 0}, {1, 5}};
  Painter::SimplifyPolyline(two, 0, 1, 0.1f, keep);
  EXPECT_EQ(keep, std::vector<uint8_t>(6, 0));
  const std::vector<PointF> line{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}};
  Painter::SimplifyPolyline(line, 0, 5, 0.0f, keep);
  EXPECT_EQ(keep, std::vector<uint8_t>(6, 0));
  // A zigzag: the peaks are kept above the tolerance, first and last never.
  const std::vector<PointF> zig{{0, 0}, {1, 3}, {2, 0}, {3, 3}, {4, 0}, {5, 0.1f}};
  Painter::SimplifyPolyline(zig, 0, 5, 0.5f, keep);
  EXPECT_EQ(keep, (std::vector<uint8_t>{0, 1, 1, 1, 1, 0}));
  std::vector<uint8_t> marked{0, 0, 0, 0, 0, 1};
  Painter::SimplifyPolyline(zig, 0, 4, 10.0f, marked);  // nothing over the tolerance: nothing cleared
  EXPECT_EQ(marked, (std::vector<uint8_t>{0, 0, 0, 0, 0, 1}));
  // A closed loop (chord of length 0): distances from the first point.
  const std::vector<PointF> loop{{0, 0}, {1, 0}, {3, 0}, {1, 1}, {0, 0}};
  std::vector<uint8_t> loopKeep(5, 0);
  Painter::SimplifyPolyline(loop, 0, 4, 2.5f, loopKeep);
  EXPECT_EQ(loopKeep, (std::vector<uint8_t>{0, 0, 1, 0, 0}));
}

}  // namespace
}  // namespace gr::ClassicPainting

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "core/Errors.h"
#include "core/effects/CancelToken.h"
#include "core/effects/drawing/BallpointPen.h"
#include "core/effects/drawing/BallpointPenStrokes.h"
#include "core/effects/drawing/LiveCanvas.h"
#include "core/image/Numerics.h"

namespace gr {
namespace {

using BallpointPen::Pen;
using BallpointPen::Stroke;

// A pen over caller-owned maps, at scale 1 and full precision unless told.
struct PenFixture {
  std::vector<float> Tone;
  std::vector<uint8_t> Lines, Depth;
  Pen P;

  PenFixture(int32_t width, int32_t height, float tone = 0.0f)
      : Tone(static_cast<size_t>(width) * height, tone),
        Lines(static_cast<size_t>(width) * height),
        Depth(static_cast<size_t>(width) * height) {
    P.Width = width;
    P.Height = height;
    P.Scale = 1.0f;
    P.Dark = 0.8f;
    P.TickChance = 0.65f;
    P.TickUnit = 0.35f;
    P.State = 12345;
    Bind();
  }
  void Bind() {
    P.Tone = Tone;
    P.Lines = Lines;
    P.Depth = Depth;
  }
  // Sets up a scan along +x through the centre, as a pass of angle 0 does.
  void AlongX(float minRun) {
    P.Pass = 0;
    P.Step = 2;
    P.Angle = 0;
    P.Cos = 1;
    P.Sin = 0;
    P.NormalX = 0;
    P.NormalY = 1;
    P.Offset = 0;
    P.CentreX = F(P.Width * 0.5);
    P.CentreY = F(P.Height * 0.5);
    P.MinRun = minRun;
    P.PassTickUnit = 0.35f;
  }
};

TEST(BallpointPenStrokes, GeneratorIsXorshift32) {
  Pen pen;
  pen.State = 1;
  EXPECT_EQ(pen.NextRandom(), F(1056 * 0x1p-24));
  EXPECT_EQ(pen.State, 270369u);
  EXPECT_EQ(pen.NextRandom(), F(264198 * 0x1p-24));
  EXPECT_EQ(pen.NextRandom(), F(10341544 * 0x1p-24));
  EXPECT_EQ(pen.State, 2647435461u);
}

TEST(BallpointPenStrokes, CellHashAndValueNoise) {
  EXPECT_EQ(BallpointPen::CellHash(0, 0, 0), 0u);
  EXPECT_EQ(BallpointPen::CellHash(1, 0, 0), 2182377942u);
  EXPECT_EQ(BallpointPen::CellHash(0, 1, 0), 3299714085u);
  EXPECT_EQ(BallpointPen::CellHash(0, 0, 1), 2110994010u);
  EXPECT_EQ(BallpointPen::CellHash(-1, 2, 13), 3163563565u);
  // At a cell corner the noise is that corner's hash.
  EXPECT_EQ(BallpointPen::ValueNoise(10.0f, 0.0f, 10.0f, 0), F((2182377942u & 0xFFFFFFu) * 0x1p-24));
  EXPECT_EQ(BallpointPen::ValueNoise(-10.0f, 20.0f, 10.0f, 13), F((3163563565u & 0xFFFFFFu) * 0x1p-24));
  for (float x = -7.3f; x < 40; x += 1.7f) {
    float v = BallpointPen::ValueNoise(x, x * 0.6f, 6.5f, 23);
    ASSERT_GE(v, 0.0f);
    ASSERT_LT(v, 1.0f);
  }
}

TEST(BallpointPenStrokes, InkColourAndItsAlphaLimits) {
  EXPECT_EQ(BallpointPen::InkColour(1.2f), 0xE6304098u);           // 230
  EXPECT_EQ(BallpointPen::InkColour(F(1.2f * 0.5)), 0x73304098u);  // a tick: 115
  EXPECT_EQ(BallpointPen::InkColour(0.0f), 0x00304098u);
  EXPECT_EQ(BallpointPen::InkColour(2.0f), 0xFF304098u);
}

TEST(BallpointPenStrokes, ThinningLeavesAOnePixelSkeleton) {
  const int32_t w = 24, h = 9;
  std::vector<uint8_t> lines(w * h);
  for (int32_t y = 3; y <= 5; ++y) {
    for (int32_t x = 2; x <= 21; ++x) lines[y * w + x] = 200;
  }
  std::vector<uint8_t> original = lines;
  std::vector<uint8_t> depth = BallpointPen::Thin(lines, w, h, 24, {});
  int32_t kept = 0;
  for (int32_t x = 0; x < w; ++x) {
    int32_t column = 0;
    for (int32_t y = 0; y < h; ++y) {
      size_t i = y * w + x;
      column += lines[i] != 0;
      if (lines[i] != 0) {
        EXPECT_EQ(lines[i], 200);
        EXPECT_EQ(y, 4) << x;
        EXPECT_EQ(depth[i], 0);
      } else if (original[i] != 0) {
        EXPECT_EQ(depth[i], 1) << x << "," << y;  // the bar is gone in one iteration
      } else {
        EXPECT_EQ(depth[i], 0);
      }
    }
    EXPECT_LE(column, 1) << x;
    kept += column;
  }
  EXPECT_GE(kept, 14);

  // Maps under three pixels a side and a zero limit are not thinned.
  std::vector<uint8_t> strip(2 * 8, 90);
  EXPECT_EQ(BallpointPen::Thin(strip, 2, 8, 24, {}), std::vector<uint8_t>(16, 0));
  EXPECT_EQ(strip, std::vector<uint8_t>(16, 90));
  std::vector<uint8_t> copy = original;
  BallpointPen::Thin(copy, w, h, 0, {});
  EXPECT_EQ(copy, original);
}

TEST(BallpointPenStrokes, ThickBarsRecordHowManyIterationsTheyTook) {
  const int32_t w = 30, h = 15;
  std::vector<uint8_t> lines(w * h);
  for (int32_t y = 2; y <= 12; ++y) {
    for (int32_t x = 3; x <= 26; ++x) lines[y * w + x] = 100;
  }
  std::vector<uint8_t> depth = BallpointPen::Thin(lines, w, h, 24, {});
  EXPECT_EQ(*std::max_element(depth.begin(), depth.end()), 5);  // 11 rows: 5 from each side
  EXPECT_EQ(depth[7 * w + 2], 0);                               // never on the line
  for (int32_t y = 0; y < h; ++y) EXPECT_EQ(lines[y * w + 15] != 0, y == 7) << y;
  // With a limit of 2 the bar is only peeled twice.
  std::vector<uint8_t> bar(w * h);
  for (int32_t y = 2; y <= 12; ++y) {
    for (int32_t x = 3; x <= 26; ++x) bar[y * w + x] = 100;
  }
  std::vector<uint8_t> shallow = BallpointPen::Thin(bar, w, h, 2, {});
  EXPECT_EQ(*std::max_element(shallow.begin(), shallow.end()), 2);
}

TEST(BallpointPenStrokes, ShortRunsGiveNoStrokeAndLongOnesArePieced) {
  PenFixture f(500, 40);
  f.AlongX(4.0f);
  f.P.EmitRun(-10, -7);  // 3 pixels < 4
  EXPECT_TRUE(f.P.Lists[0].empty());

  f.P.EmitRun(-200, 200);  // 400 > 145: pieces with pauses
  // On an even tone a stroke reaches half its piece either way from the
  // piece's middle, so its chord gives back where the piece began and ended.
  const std::vector<Stroke>& pieces = f.P.Lists[0];
  ASSERT_GE(pieces.size(), 3u);
  double previousEnd = 0;
  for (size_t k = 0; k < pieces.size(); ++k) {
    const Stroke& s = pieces[k];
    double chord = std::hypot(static_cast<double>(s.X1) - s.X0, static_cast<double>(s.Y1) - s.Y0);
    double middle = (static_cast<double>(s.X0) + s.X1) * 0.5 - 250.0;
    EXPECT_LE(chord, 145.001) << s.ToString();
    EXPECT_NEAR((s.Y0 + s.Y1) * 0.5, 20.0, 1e-3);
    double start = middle - chord * 0.5, end = middle + chord * 0.5;
    if (k == 0) {
      EXPECT_NEAR(start, -200.0, 1e-3);
    } else {
      EXPECT_GE(start - previousEnd, 1.5 - 1e-3) << k;
      EXPECT_LE(start - previousEnd, 4.5 + 1e-3) << k;
    }
    EXPECT_LE(end, 200.0 + 1e-3);
    previousEnd = end;
  }
}

TEST(BallpointPenStrokes, StrokeNeedsOnePixelOfMatchingTone) {
  // Tone alternates by column, so nothing near the centre matches it.
  PenFixture f(8, 1);
  for (int32_t x = 0; x < 8; ++x) f.Tone[x] = x % 2 == 0 ? 0.0f : 1.0f;
  f.AlongX(0.5f);
  f.P.MakeStroke(-0.25f, 1.25f, 0);  // centred on x = 4.5, 0.75 either way
  EXPECT_TRUE(f.P.Lists[0].empty());

  PenFixture even(8, 1);
  even.AlongX(0.5f);
  even.P.MakeStroke(-0.25f, 1.25f, 0);
  ASSERT_EQ(even.P.Lists[0].size(), 1u);
  // Full precision: the width is the base width, the bow under 1 % of the
  // length, the opacity from the tone 0 under Dark.
  const Stroke& s = even.P.Lists[0][0];
  EXPECT_EQ(s.Width, 0.9f);
  EXPECT_EQ(s.Opacity, F(std::min(1.2000000476837158, 1.0 * 0.4700000000000001 + 0.58)));
}

TEST(BallpointPenStrokes, ReachAndTicksStopAtToneChanges) {
  PenFixture f(40, 1, 0.2f);
  for (int32_t x = 30; x < 40; ++x) f.Tone[x] = 0.9f;
  // From x = 10 the tone matches up to column 29.
  EXPECT_EQ(f.P.Reach(10.5f, 0.5f, 1, 0, 30), 18.0f);   // 30, 28, 26, 24, 22, 20, 18
  EXPECT_EQ(f.P.Reach(10.5f, 0.5f, -1, 0, 30), 30.0f);  // clamped: column 0 matches
  EXPECT_EQ(f.P.Reach(30.5f, 0.5f, -1, 0, 1), 0.0f);    // -1 is below 0
  // Ticks at full precision end where the tone first changes.
  EXPECT_EQ(f.P.TickWalk(20.5f, 0.5f, 1, 0, 25), 8.0f);  // L = 10 meets 0.9 at 30.5
  EXPECT_EQ(f.P.TickWalk(20.5f, 0.5f, -1, 0, 9), 9.0f);
}

TEST(BallpointPenStrokes, PassesNeverScanCloserThanTwoPixels) {
  PenFixture f(30, 30);
  std::vector<uint8_t> map(30 * 30, 6);
  f.P.PlanPass(3, map, 2, 38, 0.5f, 1.0f, 0.35f, 4.0f);
  EXPECT_EQ(f.P.Step, 2.0f);
  EXPECT_EQ(f.P.Pass, 3);
  EXPECT_FALSE(f.P.Lists[3].empty());
  f.P.PlanPass(4, map, 6, 38, 0.5f, 1.0f, 0.35f, 4.0f);  // nothing above the threshold
  EXPECT_TRUE(f.P.Lists[4].empty());
}

TEST(BallpointPenStrokes, DensityGrowsWithTheOvershoot) {
  EXPECT_EQ(BallpointPen::NextDensity(400000, 1.0f), 1.05f);
  EXPECT_EQ(BallpointPen::NextDensity(1600000, 1.0f), 2.1f);
  EXPECT_EQ(BallpointPen::NextDensity(1600000, 2.0f), 4.2f);
  EXPECT_EQ(BallpointPen::NextDensity(400, 1.0f, 100), 2.1f);
}

// Dark cells of c pixels in a checkerboard: many short runs on every scan line.
std::vector<uint8_t> Checkerboard(int32_t n, int32_t c) {
  std::vector<uint8_t> map(static_cast<size_t>(n) * n);
  for (int32_t y = 0; y < n; ++y) {
    for (int32_t x = 0; x < n; ++x) map[static_cast<size_t>(y) * n + x] = (x / c + y / c) % 2 == 0 ? 6 : 0;
  }
  return map;
}

int64_t HatchingStrokes(const Pen& pen) {
  int64_t count = 0;
  for (int k = 0; k < 8; ++k) count += static_cast<int64_t>(pen.Lists[k].size());
  return count;
}

TEST(BallpointPenStrokes, ScheduleWidensTheSpacingUntilTheStrokesFit) {
  const int32_t n = 300;
  std::vector<uint8_t> layers = Checkerboard(n, 8), cross(static_cast<size_t>(n) * n);
  PenFixture open(n, n);
  BallpointPen::HatchingOutcome first = open.P.Hatch(99, 10.0f, 0.35f, layers, cross);
  EXPECT_EQ(first.Tries, 1);
  EXPECT_EQ(first.Density, 1.0f);
  ASSERT_GT(first.Total, 1000);

  // Half the strokes of the first try as the budget: wider spacings follow
  // until a try fits, and that try's strokes are kept.
  const int64_t budget = first.Total / 2;
  PenFixture tight(n, n);
  BallpointPen::HatchingOutcome fitted = tight.P.Hatch(99, 10.0f, 0.35f, layers, cross, budget);
  EXPECT_GT(fitted.Tries, 1);
  EXPECT_LE(fitted.Total, budget);
  EXPECT_GT(fitted.Total, budget / 2);
  EXPECT_GE(fitted.Density, BallpointPen::NextDensity(first.Total, 1.0f, budget));
  EXPECT_EQ(HatchingStrokes(tight.P), fitted.Total);

  // A budget of a few strokes is still missed by the fifth try: the sixth is
  // the last, whatever it makes.
  PenFixture hopeless(n, n);
  BallpointPen::HatchingOutcome capped = hopeless.P.Hatch(99, 10.0f, 0.35f, layers, cross, 10);
  EXPECT_EQ(capped.Tries, BallpointPen::HatchingTries);
  EXPECT_GT(capped.Density, fitted.Density);
  EXPECT_EQ(HatchingStrokes(hopeless.P), capped.Total);
}

// 1500 x 1500 pixels of 3-pixel cells at the small-picture scale and the
// closest spacing make about 540,000 strokes at first: the schedule widens
// the spacing and stops within six tries.
TEST(BallpointPenStrokes, InkBudgetOnALargeMap) {
  const int32_t n = 1500;
  PenFixture f(n, n);
  f.P.Scale = 0.5f;
  std::vector<uint8_t> layers = Checkerboard(n, 3), cross(static_cast<size_t>(n) * n);
  BallpointPen::HatchingOutcome outcome = f.P.Hatch(99, 2.0f, 0.175f, layers, cross);
  EXPECT_GT(outcome.Tries, 1);
  EXPECT_LE(outcome.Tries, BallpointPen::HatchingTries);
  EXPECT_GT(outcome.Density, 1.0f);
  EXPECT_TRUE(outcome.Total <= BallpointPen::InkBudget || outcome.Tries == BallpointPen::HatchingTries)
      << outcome.Total;
  EXPECT_EQ(HatchingStrokes(f.P), outcome.Total);
  EXPECT_TRUE(f.P.Lists[6].empty());  // no cross map
}

TEST(BallpointPenStrokes, HatchingIsRepeatableForASeed) {
  PenFixture a(80, 60), b(80, 60);
  std::vector<uint8_t> layers(80 * 60, 3), cross(80 * 60, 1);
  a.P.Imprecision = b.P.Imprecision = 0.7f;
  a.P.Hatch(7, 6.0f, 0.5f, layers, cross);
  b.P.Hatch(7, 6.0f, 0.5f, layers, cross);
  EXPECT_EQ(a.P.Lists, b.P.Lists);
  EXPECT_FALSE(a.P.Lists[0].empty());
  EXPECT_TRUE(a.P.Lists[3].empty());  // threshold 3 is not exceeded
  EXPECT_FALSE(a.P.Lists[7].empty());
}

TEST(BallpointPenStrokes, CancelledPlanningFails) {
  PenFixture f(40, 40);
  CancelSource source;
  f.P.Cancel = source.Token();
  source.Cancel();
  std::vector<uint8_t> map(40 * 40, 6);
  EXPECT_THROW(f.P.PlanPass(0, map, 0, 38, 4, 1, 0.35f, 4), OperationCanceled);
  EXPECT_THROW(f.P.Trace(), OperationCanceled);
}

TEST(BallpointPenStrokes, OrientationRunsAlongTheLine) {
  PenFixture f(20, 20);
  for (int32_t x = 2; x < 18; ++x) f.Lines[10 * 20 + x] = 200;
  float dx = 0, dy = 0;
  ASSERT_TRUE(f.P.Orientation(10, 10, dx, dy));
  EXPECT_NEAR(std::fabs(dx), 1.0f, 1e-6);
  EXPECT_NEAR(dy, 0.0f, 1e-6);
  EXPECT_FALSE(f.P.Orientation(10, 2, dx, dy));  // nothing within three rows

  PenFixture v(20, 20);
  for (int32_t y = 0; y < 20; ++y) v.Lines[y * 20 + 7] = 120;
  ASSERT_TRUE(v.P.Orientation(7, 0, dx, dy));  // window clipped at the top
  EXPECT_NEAR(dx, 0.0f, 1e-6);
  EXPECT_NEAR(std::fabs(dy), 1.0f, 1e-6);
}

TEST(BallpointPenStrokes, VisitedMarksAreDiscsClippedToThePicture) {
  PenFixture f(10, 10);
  f.P.Visited.assign(100, 0);
  f.P.MarkVisited(5, 5);
  EXPECT_EQ(std::accumulate(f.P.Visited.begin(), f.P.Visited.end(), 0), 21);
  EXPECT_EQ(f.P.Visited[3 * 10 + 4], 1);  // (-1, -2)
  EXPECT_EQ(f.P.Visited[3 * 10 + 3], 0);  // (-2, -2)
  f.P.Visited.assign(100, 0);
  f.P.MarkVisited(0.4f, -0.4f);  // rounds to the corner
  EXPECT_EQ(std::accumulate(f.P.Visited.begin(), f.P.Visited.end(), 0), 8);
}

TEST(BallpointPenStrokes, ContoursFollowStrongLinesOnly) {
  // Weak lines (at most 30) are never traced.
  PenFixture weak(60, 20);
  for (int32_t x = 5; x < 55; ++x) weak.Lines[10 * 60 + x] = 30;
  weak.P.Trace();
  EXPECT_TRUE(weak.P.Lists[8].empty());

  // An isolated pixel cannot step either way: it is only marked visited.
  PenFixture dot(20, 20);
  dot.Lines[10 * 20 + 10] = 250;
  dot.P.Trace();
  EXPECT_TRUE(dot.P.Lists[8].empty());
  EXPECT_EQ(std::accumulate(dot.P.Visited.begin(), dot.P.Visited.end(), 0), 21);

  // A long straight line gives strokes along it; at full precision there is
  // no wobble, so they lie on the line.
  PenFixture line(200, 20);
  for (int32_t x = 5; x < 195; ++x) {
    line.Lines[10 * 200 + x] = 200;
    line.Depth[10 * 200 + x] = 3;
  }
  line.P.Trace();
  const std::vector<Stroke>& strokes = line.P.Lists[8];
  ASSERT_FALSE(strokes.empty());
  for (const Stroke& s : strokes) {
    EXPECT_FLOAT_EQ(s.Y0, 10.0f) << s.ToString();
    EXPECT_FLOAT_EQ(s.Y1, 10.0f) << s.ToString();
    float length = std::fabs(s.X1 - s.X0);
    EXPECT_GE(length, 4.0f);
    EXPECT_LE(length, 61.5f);
    EXPECT_LE(s.Opacity, 1.2f);
    EXPECT_GE(s.Opacity, 0.03f);
    EXPECT_EQ(s.Width, 2.1f);  // depth 3 x 0.7 beats the base width 0.9 x 1.0
  }
}

TEST(BallpointPenStrokes, RenderedLayerIsInkOnWhite) {
  BallpointPen::StrokeLists lists;
  lists[1].push_back({5, 10, 20, 12, 35, 10, 2.0f, 4.0f, 0, 1.0f});
  LiveCanvas layer(PixelBuffer(40, 20));
  BallpointPen::RenderLayer(layer, lists, 0, {});
  for (uint32_t p : layer.Picture().Pixels) ASSERT_EQ(p, 0xFFFFFFFFu);  // list 1 is another layer's

  LiveCanvas drawn(PixelBuffer(40, 20));
  BallpointPen::RenderLayer(drawn, lists, 1, {});
  uint32_t middle = drawn.Picture().Pixels[11 * 40 + 20];
  EXPECT_EQ(middle >> 24, 255u);
  EXPECT_LT((middle >> 16) & 0xFF, 200u);
  EXPECT_GT(middle & 0xFF, (middle >> 16) & 0xFF);              // blue ink
  EXPECT_NE(drawn.Picture().Pixels[10 * 40 + 3], 0xFFFFFFFFu);  // the tick before the start
  EXPECT_EQ(drawn.Picture().Pixels[2 * 40 + 20], 0xFFFFFFFFu);

  CancelSource cancel;
  cancel.Cancel();
  LiveCanvas stopped(PixelBuffer(40, 20));
  EXPECT_THROW(BallpointPen::RenderLayer(stopped, lists, 1, cancel.Token()), OperationCanceled);
}

}  // namespace
}  // namespace gr

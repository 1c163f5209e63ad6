// Tracing, scoring, the orientation bytes and the byte compaction.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "core/ClassicPainting/CpMath.h"
#include "core/ClassicPainting/Painter.h"
#include "core/ClassicPainting/PainterStyles.h"
#include "core/effects/Parallelism.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"
#include "tests/core/ClassicPainting/StrokeFixture.h"

namespace gr::ClassicPainting {
namespace {

using testing::PrepareStrokes;
using testing::StrokeScene;

PainterStyle TraceStyle() {
  PainterStyle s = PainterStyles::FromName("oil");
  s.MinLength = 0;
  s.MaxLength = 40;
  s.DirectionFollow = 0.5f;
  s.ColourStop = 1;
  return s;
}

// A uniform reference colour, the canvas bare.
StrokeScene Flat(int width, int height, float v = 0.5f) {
  StrokeScene scene;
  scene.Width = width;
  scene.Height = height;
  scene.Reference = [v](int, int, float& r, float& g, float& b) { r = g = b = v; };
  return scene;
}

struct TraceCase {
  const char* Name;
  int Width, Height;
  float X, Y, Size, MaxLength, MinLength;
  float CanvasSlack, Coverage;  // canvas equal to the reference where coverage is given
  float StrokeRef;              // the stroke's reference grey (the picture is grey 0.5)
  size_t Points;
};

TEST(PainterTrace, LengthLimitsAndStops) {
  const TraceCase cases[] = {
      // Both first steps leave a 1 x 1 picture: the seed alone.
      {"leaves the picture", 1, 1, 0.5f, 0.5f, 4, 40, 0, 0.1f, 0, 0.5f, 1},
      // The colour differs from the stroke's by more than ColourStop.
      {"colour stop", 30, 9, 15.5f, 4.5f, 4, 40, 0, 0.1f, 0, 0.5f + 1.5f, 1},
      // No length allowed.
      {"MaxLength 0", 30, 9, 15.5f, 4.5f, 4, 0, 0, 0.1f, 0, 0.5f, 1},
      // The canvas already matches better from the first step on.
      {"MinLength 0", 30, 9, 15.5f, 4.5f, 4, 40, 0, 0, 1, 0.45f, 1},
      // The same canvas, but the test starts only after 30 pixels (size 4
      // steps 1.4 px: 22 steps each way are free), then stops.
      {"MinLength 15", 80, 9, 40.5f, 4.5f, 4, 40, 15, 0, 1, 0.45f, 1 + 2 * 22},
      // Unlimited by colour: 60 px wide, step 1.4, from 30.5: both ways run
      // until the picture's edge (21 steps each) or Lmax = 80.
      {"to the edges", 60, 9, 30.5f, 4.5f, 4, 40, 0, 0.1f, 0, 0.5f, 1 + 21 + 21},
  };
  for (const TraceCase& c : cases) {
    Painter p;
    PainterStyle style = TraceStyle();
    style.MaxLength = c.MaxLength;
    style.MinLength = c.MinLength;
    style.ColourStop = 0.5f;
    StrokeScene scene = Flat(c.Width, c.Height);
    const float coverage = c.Coverage;
    scene.Canvas = [coverage](int, int, float& r, float& g, float& b, float& cov) {
      r = g = b = 0.5f;
      cov = coverage;
    };
    PrepareStrokes(p, style, scene);
    p.CanvasSlack = c.CanvasSlack;
    p.AngleCos = 1;
    p.AngleSin = 0;
    const float ref = c.StrokeRef;
    const std::vector<PointF> line = p.TraceStroke(c.X, c.Y, c.Size, ref, ref, ref);
    ASSERT_EQ(line.size(), c.Points) << c.Name;
    EXPECT_EQ(line[line.size() / 2], (PointF{c.X, c.Y})) << c.Name;
  }
}

TEST(PainterTrace, SmoothingLeavesTwoPointsAndMovesOnlyTheMiddleOfThree) {
  // Size 2 steps 1 px and may turn 0.2 rad per step. The seed pixel points
  // along x, every other pixel at 45 degrees, DirectionFollow 1: the second
  // step turns by the limit. Backward leaves the picture at once.
  for (float maxLength : {1.0f, 2.0f}) {
    Painter p;
    PainterStyle style = TraceStyle();
    style.MaxLength = maxLength;
    style.DirectionFollow = 1;
    StrokeScene scene = Flat(4, 3);
    scene.Orientation = [](int x, int y) { return static_cast<uint8_t>(x == 0 && y == 1 ? 0 : 64); };
    PrepareStrokes(p, style, scene);
    p.AngleCos = 1;
    p.AngleSin = 0;
    const std::vector<PointF> line = p.TraceStroke(0.5f, 1.5f, 2, 0.5f, 0.5f, 0.5f);
    if (maxLength == 1) {
      ASSERT_EQ(line.size(), 2u);
      EXPECT_EQ(line[0], (PointF{0.5f, 1.5f}));
      EXPECT_EQ(line[1], (PointF{1.5f, 1.5f}));
      continue;
    }
    ASSERT_EQ(line.size(), 3u);
    const PointF a{0.5f, 1.5f}, b{1.5f, 1.5f};
    const float t = 1.0f / 5.0f;
    const PointF c{b.X + F(StableMath::Cos(t)), b.Y + F(StableMath::Sin(t))};
    EXPECT_EQ(line[0], a);
    EXPECT_EQ(line[2], c);
    PointF m = b;
    for (int pass = 0; pass < 3; ++pass) m = {0.25f * ((a.X + 2 * m.X) + c.X), 0.25f * ((a.Y + 2 * m.Y) + c.Y)};
    EXPECT_EQ(line[1], m);
  }
}

TEST(PainterTrace, DirectionFollowZeroGoesStraightOneTurnsAtMostTPerStep) {
  // The seed's pixel points along x, the rest of the field at 90 degrees.
  for (float follow : {0.0f, 1.0f}) {
    Painter p;
    PainterStyle style = TraceStyle();
    style.DirectionFollow = follow;
    style.MaxLength = 10;
    StrokeScene scene = Flat(80, 80);
    scene.Orientation = [](int x, int y) { return static_cast<uint8_t>(x == 40 && y == 40 ? 0 : 128); };
    PrepareStrokes(p, style, scene);
    p.AngleCos = 1;
    p.AngleSin = 0;
    const float size = 6;
    const std::vector<PointF> line = p.TraceStroke(40.5f, 40.5f, size, 0.5f, 0.5f, 0.5f);
    const float step = F(0.35 * size), t = F(step / (2.5 * size));
    ASSERT_GT(line.size(), 10u);
    if (follow == 0) {
      for (const PointF& q : line) EXPECT_EQ(q.Y, 40.5f);
      continue;
    }
    // The raw forward half: each step turns by exactly t until it reaches
    // the field's direction.
    PointF previous{40.5f, 40.5f};
    float heading = 0;
    for (size_t i = 0; i < 8; ++i) {
      const PointF q = p.TraceHalves[0][i];
      const float angle = F(std::atan2(q.Y - previous.Y, q.X - previous.X));
      EXPECT_NEAR(angle - heading, i == 0 ? 0 : t, 2e-5f) << i;
      EXPECT_LE(std::fabs(angle - heading), t + 2e-5f);
      heading = angle;
      previous = q;
    }
  }
}

TEST(PainterTrace, ScoreAtExactlyMinusOneHundredthIsKept) {
  // Canvas, reference and the stroke's reference are one grey, coverage 0,
  // opacity 1: every sample scores exactly CanvasSlack.
  for (float slack : {-0.01f, -0.0101f}) {
    Painter p;
    PainterStyle style = TraceStyle();
    style.MaxLength = 0;
    style.LayerOpacity = 1;
    style.ShadowDamping = 0;
    StrokeScene scene = Flat(40, 40);
    scene.Canvas = [](int, int, float& r, float& g, float& b, float& cov) {
      r = g = b = 0.5f;
      cov = 0;
    };
    PrepareStrokes(p, style, scene);
    p.CanvasSlack = slack;
    StrokeCall call;
    call.X = call.Y = 20.5f;
    call.Size = 4;
    call.R = call.G = call.B = 0.3f;
    call.RefR = call.RefG = call.RefB = 0.5f;
    call.Score = true;
    call.HasSecond = true;
    call.Seed = 5;
    p.RefRed = p.RefGreen = p.RefBlue = 0.5f;
    const float score = p.ScoreStroke({{20.5f, 20.5f}}, 4, 0.3f, 0.3f, 0.3f);
    EXPECT_EQ(score, slack);
    const int renders = p.RenderCount;
    const bool kept = p.PaintSpec(call);
    if (slack == -0.01f) {
      EXPECT_EQ(p.RenderCount, renders + 1);  // the score passed: on to the render and its own test
    } else {
      EXPECT_FALSE(kept);
      EXPECT_EQ(p.RenderCount, renders);
      EXPECT_FALSE(p.HasSecond);
    }
  }
}

TEST(PainterTrace, SamplesOutsideThePictureScoreZeroAndPass) {
  Painter p;
  PainterStyle style = TraceStyle();
  PrepareStrokes(p, style, Flat(20, 20));
  EXPECT_EQ(p.ScoreStroke({{-50, -50}, {-40, -50}}, 4, 0.2f, 0.2f, 0.2f), 0.0f);
  // Through PaintSpec: the score passes (HasSecond stays), the box misses
  // the picture and nothing renders.
  StrokeCall call;
  call.X = call.Y = -50;
  call.Size = 4;
  call.Score = true;
  call.HasSecond = true;
  EXPECT_FALSE(p.PaintSpec(call));
  EXPECT_TRUE(p.HasSecond);
  EXPECT_EQ(p.RenderCount, 0);
}

TEST(PainterTrace, OrientationBytes) {
  const float pi = 3.14159265358979323846f;
  struct Case {
    float A, B;
    uint8_t Byte;
  } cases[] = {
      {0, 0, 0},              // no direction: byte 0
      {4e-7f, -5e-7f, 0},     // |a| + |b| below 1e-6
      {1, 0, 0},              // 0
      {0, 1, 64},             // 2 phi = 90 degrees
      {-1, 0, 128},           // 2 phi = 180 degrees
      {0, -1, 192},           // 2 phi = -90 degrees: phi = 135 degrees
      {1, -1e-4f, 0},         // just below pi: rounds to 256, wraps to 0
      {F(std::cos(2 * pi * 10 / 256)), F(std::sin(2 * pi * 10 / 256)), 10},
  };
  Painter p;
  p.Width = static_cast<int>(std::size(cases));
  p.Height = 1;
  p.PixelCount = p.Width;
  for (const Case& c : cases) {
    p.FlowX.push_back(c.A);
    p.FlowY.push_back(c.B);
  }
  p.BuildOrientation();
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(p.Orientation[i], cases[i].Byte) << i;
  EXPECT_EQ(p.DirectionAt(0), (PointF{1, 0}));
}

TEST(PainterTrace, OrientationAndBytesAreTheSameWithOneAndEightWorkers) {
  auto run = [](int cores) {
    Parallelism::Cores = cores;
    Painter p;
    p.Width = 211;
    p.Height = 157;
    p.PixelCount = p.Width * p.Height;
    const size_t n = static_cast<size_t>(p.PixelCount);
    p.Smooth = ColourPlanes::Filled(n);
    p.Detail.resize(n);
    for (size_t i = 0; i < n; ++i) {
      p.FlowX.push_back(F(std::sin(0.001 * static_cast<double>(i * 7))));
      p.FlowY.push_back(F(std::cos(0.0013 * static_cast<double>(i * 3))));
      for (size_t c = 0; c < 3; ++c) p.Smooth[c][i] = F(static_cast<double>((i * (c + 3)) % 300) / 270.0 - 0.05);
      p.Detail[i] = F(static_cast<double>(i % 97) / 90.0);
    }
    p.BuildOrientation();
    for (auto& plane : p.SmoothBytes) plane.resize(n);
    p.DetailBytes.resize(n);
    CpMath::ParallelBands(&p.Team, p.Height, [&](int a, int b) { p.ToBytesBand(a, b); });
    std::vector<uint8_t> all = p.Orientation;
    for (const auto& plane : p.SmoothBytes) all.insert(all.end(), plane.begin(), plane.end());
    all.insert(all.end(), p.DetailBytes.begin(), p.DetailBytes.end());
    return all;
  };
  const std::vector<uint8_t> one = run(1), eight = run(8);
  Parallelism::Cores = 0;
  EXPECT_EQ(one, eight);
}

TEST(PainterTrace, BytesOfTheAnalysisPlanes) {
  const float values[] = {-0.2f, 0, 0.002f, 0.5f, 1.5f / 255, 2.5f / 255, 0.999f, 1, 3};
  const uint8_t bytes[] = {0, 0, 1, 128, 2, 2, 255, 255, 255};
  Painter p;
  p.Width = static_cast<int>(std::size(values));
  p.Height = 1;
  p.PixelCount = p.Width;
  const size_t n = std::size(values);
  p.Smooth = ColourPlanes::Filled(n);
  p.Detail.resize(n);
  for (auto& plane : p.SmoothBytes) plane.resize(n);
  p.DetailBytes.resize(n);
  for (size_t i = 0; i < n; ++i) p.Smooth[0][i] = p.Smooth[1][i] = p.Smooth[2][i] = p.Detail[i] = values[i];
  p.ToBytesBand(0, 0);
  for (size_t i = 0; i < n; ++i) {
    EXPECT_EQ(p.SmoothBytes[1][i], bytes[i]) << values[i];
    EXPECT_EQ(p.DetailBytes[i], bytes[i]) << values[i];
  }
}

TEST(PainterTrace, WorkersRecordTheCellsTheyRead) {
  Painter parent;
  Painter p(Painter::WorkerOf{parent});
  PrepareStrokes(p, TraceStyle(), Flat(64, 48));
  p.CellStampNow = 1;
  p.AngleCos = 1;
  const std::vector<PointF> line = p.TraceStroke(30.5f, 20.5f, 4, 0.5f, 0.5f, 0.5f);
  ASSERT_GT(line.size(), 3u);
  // Every traced point's cell (after the seed) is on the list once.
  std::vector<int> cells(p.TouchedCells.begin(), p.TouchedCells.begin() + p.TouchedCount);
  for (size_t i = 0; i < static_cast<size_t>(p.TouchedCount); ++i) {
    EXPECT_EQ(std::count(cells.begin(), cells.end(), cells[i]), 1);
  }
  for (int k = 0; k < 2; ++k) {
    const PointF q = p.TraceHalves[static_cast<size_t>(k)][0];
    const int cell = (static_cast<int>(q.Y) >> 3) * p.CellGridWidth + (static_cast<int>(q.X) >> 3);
    EXPECT_NE(std::find(cells.begin(), cells.end(), cell), cells.end());
  }
}

}  // namespace
}  // namespace gr::ClassicPainting

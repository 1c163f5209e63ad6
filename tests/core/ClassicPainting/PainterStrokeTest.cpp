// Rendering one stroke: the box, the raster, the tips, the bristle count,
// identical buffers on any thread and worker count, and the deposit.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>
#include <thread>

#include "core/ClassicPainting/CpMath.h"
#include "core/ClassicPainting/DepositParams.h"
#include "core/ClassicPainting/Painter.h"
#include "core/ClassicPainting/PainterStyles.h"
#include "core/effects/Parallelism.h"
#include "core/image/Numerics.h"
#include "tests/core/ClassicPainting/StrokeFixture.h"

namespace gr::ClassicPainting {
namespace {

using testing::Capture;
using testing::PrepareStrokes;
using testing::StrokeResult;
using testing::StrokeScene;

PainterStyle Oil() { return PainterStyles::FromName("oil"); }

std::vector<PointF> Line(float x0, float y0, float x1, float y1, int points) {
  std::vector<PointF> line;
  for (int i = 0; i < points; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(std::max(1, points - 1));
    line.push_back({x0 + (x1 - x0) * t, y0 + (y1 - y0) * t});
  }
  return line;
}

// The number of bristles of the last render: entries a fresh painter set.
int BristlesSet(const Painter& p) {
  int d = 0;
  for (float use : p.BristleUse) d += use > 0 ? 1 : 0;
  return d;
}

TEST(PainterStroke, ABoxMissingThePictureChangesNothing) {
  Painter p;
  PrepareStrokes(p, Oil(), {});
  p.BoxLeft = 7, p.BoxTop = 8, p.BoxWidth = 9, p.BoxHeight = 10, p.RenderCount = 11;
  p.HasSecond = true;
  p.SecondRed = 0.25f;
  for (const std::vector<PointF>& line :
       {Line(-40, 10, -20, 10, 3), Line(10, 100, 30, 100, 3), Line(200, -30, 210, -30, 2)}) {
    EXPECT_FALSE(p.RenderStroke(line, 4, 0.2f, 0.3f, 0.4f, false, 3));
    EXPECT_EQ(p.BoxLeft, 7);
    EXPECT_EQ(p.BoxTop, 8);
    EXPECT_EQ(p.BoxWidth, 9);
    EXPECT_EQ(p.BoxHeight, 10);
    EXPECT_EQ(p.RenderCount, 11);
    EXPECT_TRUE(p.HasSecond);
    EXPECT_EQ(p.SecondRed, 0.25f);
    EXPECT_TRUE(p.StrokeAlpha.empty());
  }
  // A stroke just outside, whose pad reaches in, renders.
  EXPECT_TRUE(p.RenderStroke(Line(-3, 10, -1, 10, 2), 4, 0.2f, 0.3f, 0.4f, false, 3));
  EXPECT_EQ(p.RenderCount, 12);
  EXPECT_FALSE(p.HasSecond);
}

TEST(PainterStroke, AOnePointLineIsADabAlongTheOrientation) {
  for (uint8_t byte : {uint8_t{0}, uint8_t{128}, uint8_t{64}}) {
    Painter p;
    StrokeScene scene;
    scene.Width = scene.Height = 80;
    scene.Orientation = [byte](int, int) { return byte; };
    PrepareStrokes(p, Oil(), scene);
    ASSERT_TRUE(p.RenderStroke({{40.5f, 40.5f}}, 8, 0.6f, 0.2f, 0.1f, false, 17));
    const PointF dir = p.DirectionAt(0);
    // The geometry is measured along and across the orientation from the
    // point, and the spine runs along it.
    int painted = 0;
    for (int row = 0; row < p.BoxHeight; ++row) {
      for (int x = p.SpanStart[static_cast<size_t>(row)]; x <= p.SpanEnd[static_cast<size_t>(row)]; ++x) {
        const size_t k = static_cast<size_t>(row * p.BoxWidth + x - p.BoxLeft);
        if (p.PixStamp[k] != p.RenderCount) continue;
        const float dx = static_cast<float>(x) + 0.5f - 40.5f;
        const float dy = static_cast<float>(row + p.BoxTop) + 0.5f - 40.5f;
        EXPECT_NEAR(p.PixAlong[k], dx * dir.X + dy * dir.Y, 1e-4f);
        EXPECT_NEAR(p.PixAcross[k], -dx * dir.Y + dy * dir.X, 1e-4f);
        painted += p.StrokeAlpha[k] > 0 ? 1 : 0;
      }
    }
    EXPECT_GT(painted, 20);
    for (int j = 1; j < 10; ++j) {
      EXPECT_NEAR(p.SampleX[static_cast<size_t>(j)] - p.SampleX[0], (p.SampleAlong[static_cast<size_t>(j)] - p.SampleAlong[0]) * dir.X, 1e-4f);
      EXPECT_NEAR(p.SampleY[static_cast<size_t>(j)] - p.SampleY[0], (p.SampleAlong[static_cast<size_t>(j)] - p.SampleAlong[0]) * dir.Y, 1e-4f);
    }
    EXPECT_EQ(p.SampleTx[0], dir.X);
    EXPECT_EQ(p.SampleTy[0], dir.Y);
  }
}

TEST(PainterStroke, FlatAndWashTipsOnShortLinesRenderAsTipZero) {
  auto render = [](int tip, const std::vector<PointF>& line) {
    Painter p;
    PainterStyle style = Oil();
    style.BrushTip = tip;
    style.BrushTipLight = -1;
    PrepareStrokes(p, style, {});
    EXPECT_TRUE(p.RenderStroke(line, 10, 0.5f, 0.3f, 0.2f, false, 99));
    return Capture(p);
  };
  const std::vector<PointF> shortLine = Line(20, 24, 34.5f, 24, 4);  // 14.5 < 1.5 w
  const std::vector<PointF> longLine = Line(12, 24, 52, 24, 6);
  const StrokeResult zeroShort = render(0, shortLine), zeroLong = render(0, longLine);
  for (int tip : {1, 4}) {
    EXPECT_EQ(render(tip, shortLine), zeroShort) << tip;
    EXPECT_NE(render(tip, longLine), zeroLong) << tip;
  }
  // Tips 6 and above are tip 0 whatever the length.
  EXPECT_EQ(render(6, longLine), zeroLong);
}

TEST(PainterStroke, BristleCounts) {
  struct Case {
    int Tip;
    float Width, Spacing;
    int Bristles;
  } cases[] = {
      {0, 0.5f, 2.5f, 3},   // 2w / s_b rounds to 0 or 1: at least 3
      {4, 0.5f, 2.5f, 2},   // the wash brush: at least 2
      {0, 3, 2.5f, 5},      // round(6 / 1.3) = 5 beats round(6 / s_b)
      {0, 60, -1000, 96},   // spacing at its floor of 1.2: round(120 / 1.2) = 100, at most 96
  };
  for (const Case& c : cases) {
    Painter p;
    PainterStyle style = Oil();
    style.BrushTip = c.Tip;
    style.BrushTipLight = -1;
    style.BristleSpacing = c.Spacing;
    StrokeScene scene;
    scene.Width = 200;
    scene.Height = 160;
    PrepareStrokes(p, style, scene);
    ASSERT_TRUE(p.RenderStroke(Line(20, 80, 180, 80, 9), c.Width, 0.5f, 0.5f, 0.5f, false, 1)) << c.Width;
    EXPECT_EQ(BristlesSet(p), c.Bristles) << c.Tip << " " << c.Width;
  }
}

// The sample count of the last render of a fresh painter: the samples'
// along positions rise up to it, and the entries after it were never set.
int SamplesSet(const Painter& p) {
  return static_cast<int>(std::max_element(p.SampleAlong.begin(), p.SampleAlong.end()) - p.SampleAlong.begin()) + 1;
}

// One request rendered by a painter of its own (a worker painter of a
// parent when asked), with its sample x bristle entries.
StrokeResult RenderCall(const StrokeCall& call, int sceneSize, bool worker = false, int* entries = nullptr) {
  Painter parent;
  Painter own;
  Painter worked(Painter::WorkerOf{parent});
  Painter& p = worker ? worked : own;
  PainterStyle style = Oil();
  style.BristleSpacing = 0.8f;  // many bristles: sample x bristle entries above the threshold
  StrokeScene scene;
  scene.Width = sceneSize;
  scene.Height = sceneSize * 3 / 4;
  scene.Orientation = [](int x, int y) { return static_cast<uint8_t>((x + 2 * y) / 3); };
  scene.Canvas = [](int x, int y, float& r, float& g, float& b, float& cov) {
    r = 0.8f - 0.002f * static_cast<float>(x);
    g = 0.7f;
    b = 0.6f + 0.001f * static_cast<float>(y);
    cov = (x / 20 + y / 20) % 2 == 0 ? 0.8f : 0.0f;
  };
  PrepareStrokes(p, style, scene);
  p.CanvasSlack = 0.05f;
  p.CellStampNow = 1;
  const bool kept = p.PaintSpec(call);
  if (entries != nullptr) *entries = SamplesSet(p) * BristlesSet(p);
  StrokeResult r = Capture(p);
  r.Values.push_back(kept ? 1.0f : 0.0f);
  for (int k = 0; k < 96; ++k) r.Values.push_back(p.PickedAmount[static_cast<size_t>(k)]);
  return r;
}

TEST(PainterStroke, OneRequestGivesIdenticalBuffersOnAnyThreadAndWorkerCount) {
  StrokeCall call;
  call.X = 110.5f;
  call.Y = 80.5f;
  call.Size = 40;
  call.WidthScale = 1;
  call.R = 0.7f, call.G = 0.3f, call.B = 0.2f;
  call.RefR = 0.4f, call.RefG = 0.45f, call.RefB = 0.5f;
  call.SecondR = 0.1f, call.SecondG = 0.6f, call.SecondB = 0.3f;
  call.HasSecond = true;
  call.Seed = 4242;
  for (bool score : {false, true}) {
    call.Score = score;
    Parallelism::Cores = 1;
    int entries = 0;
    const StrokeResult one = RenderCall(call, 240, false, &entries);
    Parallelism::Cores = 8;
    const StrokeResult eight = RenderCall(call, 240);
    const StrokeResult worker = RenderCall(call, 240, true);
    StrokeResult a, b;
    std::thread first([&] { a = RenderCall(call, 240); });
    std::thread second([&] { b = RenderCall(call, 240); });
    first.join();
    second.join();
    Parallelism::Cores = 0;
    // Above every banding threshold: the box, the bristle entries, the span pixels.
    ASSERT_GT(one.BoxWidth * one.BoxHeight, 19999);
    ASSERT_GE(one.Pixels, 3000);
    ASSERT_GT(entries, 1999);
    EXPECT_EQ(one, eight) << score;
    EXPECT_EQ(worker, one) << score;
    EXPECT_EQ(a, one) << score;
    EXPECT_EQ(b, one) << score;
  }
  // Another seed paints another stroke.
  call.Score = false;
  StrokeCall other = call;
  other.Seed = 4243;
  EXPECT_NE(RenderCall(other, 240), RenderCall(call, 240));
}

// The bristle planes and picked paint of one render, as bits.
std::vector<uint32_t> BristleBits(const Painter& p) {
  const size_t entries = static_cast<size_t>(SamplesSet(p)) * static_cast<size_t>(BristlesSet(p));
  std::vector<uint32_t> bits;
  for (const auto* plane : {&p.BristleOffset, &p.BristlePaint, &p.BristleDeposit, &p.BristleRidge, &p.BristleR,
                            &p.BristleG, &p.BristleB, &p.BristleInvLeft, &p.BristleInvRight}) {
    for (size_t k = 0; k < entries; ++k) bits.push_back(std::bit_cast<uint32_t>((*plane)[k]));
  }
  for (const auto* plane : {&p.PickedAmount, &p.PickedR, &p.PickedG, &p.PickedB}) {
    for (size_t k = 0; k < static_cast<size_t>(BristlesSet(p)); ++k) {
      bits.push_back(std::bit_cast<uint32_t>((*plane)[k]));
    }
  }
  return bits;
}

// The bristle paint step with eight bristles to the lanes of a register
// gives the scalar step's bits: bristle counts that leave a short last
// group, bristles off the paper or out of contact, wet canvas to pick up,
// and both the painting thread alone and the team.
TEST(PainterStroke, BristleLanesGiveTheScalarBits) {
  struct Case {
    float Width, Spacing;
    int Cores;
  } cases[] = {{3, 2.5f, 1}, {5, 1.1f, 1}, {9, 2.1f, 1}, {13, 1.7f, 8}, {22, 0.8f, 8}, {14, 1.3f, 1}};
  bool fewerThanEight = false, shortLastGroup = false;
  for (const Case& c : cases) {
    std::vector<uint32_t> results[2];
    StrokeResult buffers[2];
    int bristles = 0;
    float picked = 0;
    for (const bool wide : {true, false}) {
      UseWideLanes(wide);
      Parallelism::Cores = c.Cores;
      Painter p;
      PainterStyle style = Oil();
      style.BristleSpacing = c.Spacing;
      style.WetBlend = 0.6f;
      StrokeScene scene;
      scene.Width = 180;
      scene.Height = 120;
      scene.Canvas = [](int x, int y, float& r, float& g, float& b, float& cov) {
        r = 0.9f - 0.003f * static_cast<float>(x);
        g = 0.2f + 0.004f * static_cast<float>(y);
        b = 0.5f;
        cov = (x / 9 + y / 7) % 3 == 0 ? 0.0f : 0.3f + 0.004f * static_cast<float>(x);
      };
      PrepareStrokes(p, style, scene);
      // The stroke runs off the top edge, so some bristles leave the paper.
      const bool rendered = p.RenderStroke(Line(15, 40, 165, 2, 7), c.Width, 0.3f, 0.5f, 0.7f, false, 77);
      Parallelism::Cores = 0;
      ASSERT_TRUE(rendered) << c.Width;
      results[wide ? 0 : 1] = BristleBits(p);
      buffers[wide ? 0 : 1] = Capture(p);
      bristles = BristlesSet(p);
      for (int k = 0; k < bristles; ++k) picked = std::max(picked, p.PickedAmount[static_cast<size_t>(k)]);
    }
    UseWideLanes(true);
    EXPECT_GT(picked, 0) << c.Width;
    fewerThanEight = fewerThanEight || bristles < 8;
    shortLastGroup = shortLastGroup || (bristles > 8 && bristles % 8 != 0);
    EXPECT_EQ(results[0], results[1]) << c.Width << " " << bristles;
    EXPECT_EQ(buffers[0], buffers[1]) << c.Width;
  }
  EXPECT_TRUE(fewerThanEight);
  EXPECT_TRUE(shortLastGroup);
}

TEST(PainterStroke, DryBrushZeroNeverNarrows) {
  for (float dry : {0.0f, 0.7f}) {
    Painter p;
    PainterStyle style = Oil();
    style.DryBrush = dry;
    PrepareStrokes(p, style, {});
    ASSERT_TRUE(p.RenderStroke(Line(10, 24, 50, 24, 5), 8, 0.5f, 0.4f, 0.3f, false, 8));
    float least = 10;
    for (size_t j = 0; j < p.SampleSpread.size() && j < 40; ++j) least = std::min(least, p.SampleSpread[j]);
    if (dry == 0) {
      EXPECT_GE(least, 1.0f);
    } else {
      EXPECT_LT(least, 0.9f);
    }
  }
}

TEST(PainterStroke, WetBlendZeroNeitherMixesNorPicksUp) {
  // A painted, differently coloured canvas under the stroke.
  StrokeScene scene;
  scene.Canvas = [](int x, int, float& r, float& g, float& b, float& cov) {
    r = 0.1f + 0.01f * static_cast<float>(x % 7);
    g = 0.8f;
    b = 0.2f;
    cov = 1;
  };
  auto render = [&](float wet, float coverage) {
    Painter p;
    PainterStyle style = Oil();
    style.WetBlend = wet;
    StrokeScene s = scene;
    s.Canvas = [&](int x, int y, float& r, float& g, float& b, float& cov) {
      scene.Canvas(x, y, r, g, b, cov);
      cov = coverage;
    };
    PrepareStrokes(p, style, s);
    EXPECT_TRUE(p.RenderStroke(Line(10, 24, 50, 26, 5), 10, 0.7f, 0.2f, 0.3f, false, 31));
    float picked = 0;
    for (float v : p.PickedAmount) picked = std::max(picked, v);
    StrokeResult r = Capture(p);
    r.Values.push_back(picked);
    return r;
  };
  const StrokeResult dry = render(0, 1);
  EXPECT_EQ(dry.Values.back(), 0.0f);  // nothing picked up
  // Without wetness the coverage only matters through the wet terms: a
  // canvas with coverage 1 and one with coverage 0.5 give the same paint.
  EXPECT_EQ(render(0, 0.5f), dry);
  const StrokeResult wet = render(0.6f, 1);
  EXPECT_GT(wet.Values.back(), 0.0f);
  EXPECT_NE(render(0.6f, 0.5f), wet);
}

TEST(PainterStroke, AStrokeFarFromItsReferenceFailsAndKeepsItsDeferredPixels) {
  // White reference and canvas; the stroke carries black paint toward a
  // black reference colour at full opacity: its opaque pixels wait for the
  // test, which fails.
  StrokeScene scene;
  scene.Reference = [](int, int, float& r, float& g, float& b) { r = g = b = 1; };
  scene.Canvas = [](int, int, float& r, float& g, float& b, float& cov) {
    r = g = b = 1;
    cov = 1;
  };
  for (bool far : {true, false}) {
    Painter p;
    PainterStyle style = Oil();
    style.LayerOpacity = 1;
    style.ShadowDamping = 0;
    PrepareStrokes(p, style, scene);
    const float ref = far ? 0.0f : 1.0f;
    p.RefRed = p.RefGreen = p.RefBlue = ref;
    if (!far) {
      // A canvas far from a white reference: white paint helps.
      std::fill(p.Canvas[0].begin(), p.Canvas[0].end(), 0.0f);
      std::fill(p.Canvas[1].begin(), p.Canvas[1].end(), 0.0f);
      std::fill(p.Canvas[2].begin(), p.Canvas[2].end(), 0.0f);
    }
    const float paint = far ? 0.02f : 0.98f;
    const bool kept = p.RenderStroke(Line(10, 24, 50, 24, 5), 10, paint, paint, paint, true, 12);
    int deferred = 0, painted = 0;
    for (int row = 0; row < p.BoxHeight; ++row) {
      for (int x = p.SpanStart[static_cast<size_t>(row)]; x <= p.SpanEnd[static_cast<size_t>(row)]; ++x) {
        const size_t k = static_cast<size_t>(row * p.BoxWidth + x - p.BoxLeft);
        if (!(p.StrokeAlpha[k] > 0)) continue;
        ++painted;
        deferred += p.StrokeHeight[k] < 0 ? 1 : 0;
      }
    }
    EXPECT_GT(painted, 100);
    EXPECT_EQ(kept, !far);
    if (far) {
      EXPECT_GT(deferred, painted / 4);  // never completed
    } else {
      EXPECT_EQ(deferred, 0);  // completed after the test passed
    }
  }
}

// ---- The deposit on a hand-made stroke: one bristle, two samples -----------

struct TinyDeposit {
  Painter P;
  DepositParams Params;

  // A box of one row of `columns` pixels along a horizontal spine; pixel x
  // lies at along = alongs[x]. One bristle of deposit 1 everywhere.
  explicit TinyDeposit(const std::vector<float>& alongs, bool test = false, float thickness = 1) {
    StrokeScene scene;
    scene.Width = static_cast<int>(alongs.size());
    scene.Height = 1;
    scene.Canvas = [](int, int, float& r, float& g, float& b, float& cov) {
      r = 0.9f, g = 0.8f, b = 0.7f, cov = 0.5f;
    };
    PainterStyle style = Oil();
    style.Impasto = 1;
    PrepareStrokes(P, style, scene);
    std::fill(P.NoiseTile.begin(), P.NoiseTile.end(), 0.5f);
    const int n = 2, d = 1;
    P.BoxLeft = 0, P.BoxTop = 0, P.BoxWidth = scene.Width, P.BoxHeight = 1;
    P.GrowPixelBuffers(scene.Width);
    P.GrowSpans(1);
    P.GrowSampleBuffers(n, d);
    P.GrowBristleBuffers();
    P.GrowAcrossStart(4);
    P.RenderCount = 1;
    P.SpanStart[0] = 0;
    P.SpanEnd[0] = scene.Width - 1;
    for (size_t x = 0; x < alongs.size(); ++x) {
      P.PixStamp[x] = 1;
      P.PixDistance[x] = 0;
      P.PixAcross[x] = 0;
      P.PixAlong[x] = alongs[x];
    }
    for (int j = 0; j < n; ++j) {
      P.SampleSpread[static_cast<size_t>(j)] = 1;
      P.BristleOffset[static_cast<size_t>(j)] = 0;
      P.BristleInvLeft[static_cast<size_t>(j)] = P.BristleInvRight[static_cast<size_t>(j)] = 1;
      P.BristleDeposit[static_cast<size_t>(j)] = 1;
      P.BristleRidge[static_cast<size_t>(j)] = 0.5f;
      P.BristleR[static_cast<size_t>(j)] = 0.2f;
      P.BristleG[static_cast<size_t>(j)] = 0.3f;
      P.BristleB[static_cast<size_t>(j)] = 0.4f;
    }
    P.BristleBrightness[0] = 1;
    std::fill(P.AcrossStart.begin(), P.AcrossStart.end(), -100.0f);
    Params.SampleCount = n;
    Params.BristleCount = d;
    Params.AcrossSteps = 1;
    Params.Test = test;
    Params.Width = 4;
    Params.Start = 0;
    Params.InvStep = 1;
    Params.Step = 1;
    Params.Pad = 8;
    Params.HeadRamp = 1;
    Params.TextureFloor = 0.2f;
    Params.LayerThickness = thickness;
    Params.LayerOpacity = 1;
    Params.Density = 1;
    Params.TextureScale = 1;
    Params.Grain = 1;
  }
};

// On the team the keep test's sums follow the deposit's chunks as they are
// done, and still meet the pixels row after row: the bits of one chain.
TEST(PainterDeposit, TheKeepTestSumsOfTheChunksAreTheRowOrderSums) {
  Parallelism::Cores = 8;
  Painter p;
  StrokeScene scene;
  scene.Width = 240;
  scene.Height = 180;
  scene.Canvas = [](int x, int y, float& r, float& g, float& b, float& cov) {
    r = 0.2f + 0.003f * static_cast<float>(x);
    g = 0.6f;
    b = 0.3f + 0.002f * static_cast<float>(y);
    cov = (x / 13 + y / 11) % 2 == 0 ? 0.7f : 0.1f;
  };
  PrepareStrokes(p, Oil(), scene);
  const std::vector<PointF> line = Line(30, 80, 210, 100, 9);
  const float width = 20, r = 0.3f, g = 0.5f, b = 0.7f;
  p.RenderStroke(line, width, r, g, b, true, 99);
  float relief = 0;
  const DepositParams params = p.SetUpBristles(line, p.ArcLength[line.size() - 1], width, F(width * 1.5 + 2.0), r,
                                               g, b, true, 99, relief);
  Painter::ScoreSums chunked, rows;
  p.Deposit(params, false, &chunked);
  Parallelism::Cores = 0;
  p.AddScores(0, p.BoxHeight - 1, rows);
  ASSERT_GE(p.SpanTotal(), 1500);  // enough span pixels for the team
  EXPECT_GT(rows.Alpha, 0);
  EXPECT_EQ(std::bit_cast<uint64_t>(chunked.Before), std::bit_cast<uint64_t>(rows.Before));
  EXPECT_EQ(std::bit_cast<uint64_t>(chunked.After), std::bit_cast<uint64_t>(rows.After));
  EXPECT_EQ(std::bit_cast<uint64_t>(chunked.Alpha), std::bit_cast<uint64_t>(rows.Alpha));
}

TEST(PainterDeposit, OnlyPixelsWithinTheUsableSamplesGetPaint) {
  // Two samples: f = along must lie in 0 .. 2 - 1.001.
  const float last = 2 - 1.001f;
  const std::vector<float> alongs = {-0.001f, 0, 0.5f, last, std::nextafter(last, 2.0f), 1.5f};
  TinyDeposit t(alongs);
  t.P.Deposit(t.Params, false);
  const bool painted[] = {false, true, true, true, false, false};
  for (size_t x = 0; x < alongs.size(); ++x) {
    EXPECT_EQ(t.P.StrokeAlpha[x] > 0, painted[x]) << alongs[x];
    if (!painted[x]) continue;
    // T = 1, flat profile: full opacity; m = 1: height 0.7 x 1 x 1.
    EXPECT_EQ(t.P.StrokeAlpha[x], 1.0f);
    EXPECT_EQ(t.P.StrokeBody[x], 1.0f);
    EXPECT_FLOAT_EQ(t.P.StrokeHeight[x], 0.7f);
    EXPECT_EQ(t.P.StrokeRidge[x], 0.5f);
    // No wetness in the record: the paint is the layer over the canvas.
    const float lin = 0.2126f * CpMath::SrgbToLinear()[static_cast<size_t>(CpMath::TableIndex(0.2f))] +
                      0.7152f * CpMath::SrgbToLinear()[static_cast<size_t>(CpMath::TableIndex(0.3f))] +
                      0.0722f * CpMath::SrgbToLinear()[static_cast<size_t>(CpMath::TableIndex(0.4f))];
    const float u = 1 * 1 * (lin + 0.15f) * 3.0303030303030303f;
    EXPECT_EQ(t.P.PaintR[x], CpMath::KmLayer(0.2f, 0.9f, u));
    EXPECT_EQ(t.P.PaintB[x], CpMath::KmLayer(0.4f, 0.7f, u));
  }
}

TEST(PainterDeposit, OnlyTestedStrokesDeferAndOnlyJustAbove601) {
  // m = 1: the pixel defers when LayerThickness x 0.4545... > 6.01.
  float above = 13;
  while (!(above * 0.45454545454545453f > 6.01f)) above = std::nextafter(above, 20.0f);
  float below = above;
  while (below * 0.45454545454545453f > 6.01f) below = std::nextafter(below, 0.0f);
  struct Case {
    bool Test;
    float Thickness;
    bool Deferred;
  } cases[] = {{true, above, true}, {true, below, false}, {false, above, false}, {false, 30, false}};
  for (const Case& c : cases) {
    TinyDeposit t({0.5f}, c.Test, c.Thickness);
    t.P.Deposit(t.Params, false);
    ASSERT_GT(t.P.StrokeAlpha[0], 0);
    EXPECT_EQ(t.P.StrokeHeight[0] < 0, c.Deferred) << c.Test << " " << c.Thickness;
    if (!c.Deferred) continue;
    EXPECT_EQ(t.P.StrokeHeight[0], -1.0f);
    EXPECT_EQ(t.P.PaintR[0], 0.2f);  // the bristle colour, not yet layered
    // Completing the deferred pixel gives what the untested stroke lays.
    t.P.Deposit(t.Params, true);
    TinyDeposit untested({0.5f}, false, c.Thickness);
    untested.P.Deposit(untested.Params, false);
    for (const BoxPlane Painter::*v : {&Painter::PaintR, &Painter::PaintG, &Painter::PaintB, &Painter::StrokeHeight,
                                       &Painter::StrokeGrain, &Painter::StrokeAlpha}) {
      EXPECT_EQ((t.P.*v)[0], (untested.P.*v)[0]);
    }
  }
}

}  // namespace
}  // namespace gr::ClassicPainting

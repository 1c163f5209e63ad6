// The highlight pass on small painters: which spots it takes, the random
// numbers it draws, the strokes it hands on and the style it leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "PainterFixture.h"
#include "StylePassFixture.h"
#include "core/ClassicPainting/Painter.h"
#include "core/ClassicPainting/PainterStyles.h"
#include "core/effects/EffectContext.h"
#include "core/effects/Parallelism.h"

namespace gr::ClassicPainting {
namespace {

using testing::PassSetup;
using testing::Rgb;

struct Laid {
  std::vector<PointF> Points;
  float Width = 0, R = 0, G = 0, B = 0;
  int32_t Seed = 0;
  bool operator==(const Laid&) const = default;
};

PainterStyle Rembrandt(float highlights) {
  PainterStyle style = PainterStyles::FromName("rembrandt");
  style.Highlights = highlights;
  style.Seed = 11;
  return style;
}

PassSetup Sized(int side, float longSide, testing::PictureFn picture) {
  PassSetup setup;
  setup.Width = side;
  setup.Height = side;
  setup.LongSide = longSide;
  setup.Picture = std::move(picture);
  setup.CanvasValue = 0.5f;
  return setup;
}

// Runs the pass, recording what it lays.
std::vector<Laid> Record(Painter& p) {
  std::vector<Laid> laid;
  p.HighlightPass([&](const std::vector<PointF>& points, float width, float r, float g, float b, int32_t seed) {
    laid.push_back({points, width, r, g, b, seed});
    return true;
  });
  return laid;
}

// Every field the pass sets for its strokes is back as it was.
void ExpectStyleRestored(const PainterStyle& now, const PainterStyle& before) {
  for (auto field : {&PainterStyle::SideColour, &PainterStyle::LayerOpacity, &PainterStyle::ShadowDamping,
                     &PainterStyle::LightPaintUse, &PainterStyle::LightBody, &PainterStyle::PaintUse,
                     &PainterStyle::WetBlend, &PainterStyle::StrokeTexture, &PainterStyle::Impasto,
                     &PainterStyle::BristleShade}) {
    EXPECT_EQ(now.*field, before.*field);
  }
  EXPECT_EQ(now.BrushTip, before.BrushTip);
  EXPECT_EQ(now.BrushTipLight, before.BrushTipLight);
}

uint32_t After(uint32_t state, int draws) {
  CpRandom rng(0);
  rng.State = state;
  for (int i = 0; i < draws; ++i) rng.NextFloat();
  return rng.State;
}

Rgb Grey(int v) { return Rgb{static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)}; }

// A 3 x 3 white dot in the middle of a cell of 20 pixels.
testing::PictureFn Dot() {
  return [](int x, int y) { return std::abs(x - 30) <= 1 && std::abs(y - 30) <= 1 ? Grey(255) : Grey(0); };
}

// A bright horizontal bar, five rows tall.
testing::PictureFn Bar() {
  return [](int x, int y) { return x >= 10 && x < 118 && y >= 62 && y <= 66 ? Grey(255) : Grey(0); };
}

TEST(HighlightPass, NoHighlightsNeverEnters) {
  Painter p;
  testing::FillForPasses(p, Rembrandt(0), Sized(128, 1600, Bar()));
  const uint32_t before = p.Rng.State;
  EXPECT_TRUE(Record(p).empty());
  EXPECT_EQ(p.Rng.State, before);
}

TEST(HighlightPass, NoBrightSpotDrawsOnlyTheCount) {
  Painter p;
  testing::FillForPasses(p, Rembrandt(10), Sized(128, 1600, [](int x, int) { return Grey(x % 2 == 0 ? 51 : 20); }));
  const uint32_t before = p.Rng.State;
  EXPECT_TRUE(Record(p).empty());
  EXPECT_EQ(p.Rng.State, After(before, 1));
}

TEST(HighlightPass, ShortStrokeSkippedAfterItsShapeDraws) {
  // The dot's surroundings fall below 0.7 of its brightness within a few
  // steps: fewer than four brush widths of centre line.
  Painter p;
  testing::FillForPasses(p, Rembrandt(10), Sized(128, 1600, Dot()));
  const uint32_t before = p.Rng.State;
  EXPECT_TRUE(Record(p).empty());
  EXPECT_EQ(p.Rng.State, After(before, 1 + 3));
}

TEST(HighlightPass, LaysOneWarmStrokeAlongTheBar) {
  const PainterStyle style = Rembrandt(4.2f);  // expects 1.008 strokes: exactly one
  Painter p;
  testing::FillForPasses(p, style, Sized(128, 1600, Bar()));
  p.HasSecond = true;
  const uint32_t before = p.Rng.State;
  std::vector<Laid> laid;
  p.HighlightPass([&](const std::vector<PointF>& points, float width, float r, float g, float b, int32_t seed) {
    EXPECT_EQ(p.Style.LayerOpacity, 0.35f);
    EXPECT_EQ(p.Style.BrushTip, 0);
    EXPECT_EQ(p.Style.BrushTipLight, -1);
    EXPECT_EQ(p.Style.Impasto, style.Impasto * 0.3f);
    EXPECT_EQ(p.PassPaintUse, 1.0f);
    EXPECT_FALSE(p.HasSecond);
    laid.push_back({points, width, r, g, b, seed});
    return true;
  });
  ASSERT_EQ(laid.size(), 1u);
  const Laid& stroke = laid[0];
  const float brush = 5, step = 0.35f * brush;
  EXPECT_GE(step * static_cast<float>(stroke.Points.size()), 4 * brush);
  for (const PointF& q : stroke.Points) {
    EXPECT_GE(q.X, 0);
    EXPECT_LT(q.X, 128);
  }
  for (size_t i = 1; i < stroke.Points.size(); ++i) {
    EXPECT_NEAR((stroke.Points[i] - stroke.Points[i - 1]).Length(), step, 1e-3f);
  }
  // Starts on the bar's middle row.
  EXPECT_TRUE(std::any_of(stroke.Points.begin(), stroke.Points.end(), [](PointF q) { return q.Y == 64.5f; }));
  EXPECT_GE(stroke.Width, 0.75f * brush);
  EXPECT_LE(stroke.Width, 1.2f * brush);
  EXPECT_GE(stroke.Seed, 0);
  EXPECT_LE(stroke.Seed, 999999);
  // Grey canvas mixed toward warm white.
  EXPECT_GT(stroke.R, 0.5f);
  EXPECT_GE(stroke.R, stroke.B);
  EXPECT_EQ(p.Rng.State, After(before, 1 + 3 + 1 + 2));
  ExpectStyleRestored(p.Style, style);
}

TEST(HighlightPass, EqualMaximaTakeTheFirstInScanOrder) {
  // Scale 0.25: no smoothing of the luminance, cells of 5; two equal peaks
  // in one cell on a bar too dim for highlights of its own, which carries
  // the stroke on.
  auto picture = [](int x, int y) {
    if (y < 28 || y > 36 || x < 4 || x > 60) return Grey(0);
    return y == 32 && (x == 30 || x == 32) ? Grey(230) : Grey(45);
  };
  Painter p;
  testing::FillForPasses(p, Rembrandt(1.05f), Sized(64, 400, picture));
  const std::vector<Laid> laid = Record(p);
  ASSERT_EQ(laid.size(), 1u);
  const auto& points = laid[0].Points;
  EXPECT_NE(std::find(points.begin(), points.end(), PointF{30.5f, 32.5f}), points.end());
  EXPECT_EQ(std::find(points.begin(), points.end(), PointF{32.5f, 32.5f}), points.end());
}

TEST(HighlightPass, SameStrokesWithOneAndEightWorkers) {
  auto run = [](int cores) {
    Parallelism::Cores = cores;
    Painter p;
    testing::FillForPasses(p, Rembrandt(30), Sized(160, 1600, testing::SceneFn(160, 160)));
    std::vector<Laid> laid = Record(p);
    Parallelism::Cores = 0;
    return std::pair{laid, p.Rng.State};
  };
  const auto one = run(1), eight = run(8);
  EXPECT_FALSE(one.first.empty());
  EXPECT_EQ(one.first, eight.first);
  EXPECT_EQ(one.second, eight.second);
}

TEST(HighlightPass, StyleRestoredWhenCancelled) {
  const PainterStyle style = Rembrandt(4.2f);
  for (bool inLayer : {false, true}) {
    SCOPED_TRACE(inLayer);
    EffectContext context;
    CancelSource cancel;
    context.Cancel = cancel.Token();
    Painter p;
    testing::FillForPasses(p, style, Sized(128, 1600, Bar()), &context);
    if (!inLayer) cancel.Cancel();
    EXPECT_THROW(p.HighlightPass([&](const std::vector<PointF>&, float, float, float, float, int32_t) -> bool {
      throw OperationCanceled();
    }),
                 OperationCanceled);
    ExpectStyleRestored(p.Style, style);
  }
}

}  // namespace
}  // namespace gr::ClassicPainting

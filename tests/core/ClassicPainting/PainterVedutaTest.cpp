// The veduta style's steps on small painters: the grading of one colour step
// by step, the graded target planes, the edge plane and the line pass.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include "PainterFixture.h"
#include "StylePassFixture.h"
#include "core/ClassicPainting/CpMath.h"
#include "core/ClassicPainting/Painter.h"
#include "core/ClassicPainting/PainterPasses.h"
#include "core/ClassicPainting/PainterStyles.h"
#include "core/ClassicPainting/VedutaMap.h"
#include "core/effects/EffectContext.h"
#include "core/effects/Parallelism.h"

namespace gr::ClassicPainting {
namespace {

using testing::PassSetup;
using testing::Rgb;
using testing::SameBits;
using testing::SameCanvas;

BgrImage ToBgr(int width, int height, const testing::PictureFn& picture) {
  BgrImage image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgb c = picture(x, y);
      // Rows are addressed through Stride, as an image row may be longer than 3 x width bytes, and
      // each pixel is stored blue first.
      uint8_t* p = image.Data.data() + static_cast<size_t>(y) * image.Stride + 3 * x;
      p[0] = c.B;
      p[1] = c.G;
      p[2] = c.R;
    }
  }
  return image;
}

// A map with a chosen tone curve and a colour table of one colour.
std::shared_ptr<VedutaMap> MapOf(float low, float gain, float gamma, float r = 0, float g = 0, float b = 0) {
  // The grey pixel is there to satisfy the constructor; the tone curve and the table are
  // overwritten below, so a test knows exactly which numbers the grading uses.
  auto map = std::make_shared<VedutaMap>(ToBgr(1, 1, testing::Uniform({128, 128, 128})));
  map->Low = low;
  map->Gain = gain;
  map->Gamma = gamma;
  // With one colour in all entries a lookup returns that colour for any input, however the table
  // is indexed or interpolated.
  for (size_t i = 0; i < map->Lut.size(); i += 3) {
    map->Lut[i] = r;
    map->Lut[i + 1] = g;
    map->Lut[i + 2] = b;
  }
  return map;
}

// Grade 0, shadow 0 and table mix 0 switch their steps off, so a test can raise one at a time. The
// saturation limit is a factor on the limit by hue: 1 keeps it, 10 puts it out of reach.
PainterStyle Settings(float grade, float satLimit, float shadow, float lutMix) {
  PainterStyle s;
  s.VedutaMode = 2;
  s.VedutaGrade = grade;
  s.VedutaSatLimit = satLimit;
  s.VedutaShadow = shadow;
  s.VedutaLutMix = lutMix;
  return s;
}

// The hue comes back as a fraction of a turn, so callers multiply by 360 for degrees.
void Hsv(const float c[3], float& h, float& s, float& v) { CpMath::RgbToHsv(c[0], c[1], c[2], h, s, v); }

TEST(VedutaGrading, HueLimitTable) {
  struct Case {
    float Hue, Limit;
  };
  // The limits sit 15 degrees apart and are interpolated linearly: 7.5 lies halfway between 0.8
  // and 0.62, which gives 0.71. 352.5 / 15 = 23.5 falls in the middle of the last interval, whose
  // upper end is again the 0.8 of hue 0.
  const Case cases[] = {{0, 0.8f},    {15, 0.62f},   {7.5f, 0.71f}, {120, 0.4f},
                        {352.5f, 0.77f},  // the last interval, 23
                        {360, 0.8f},      // h = 1 stays in interval 23
                        {270, 0.32f}};
  for (const Case& c : cases) EXPECT_NEAR(VedutaHueLimit(c.Hue), c.Limit, 1e-6f) << c.Hue;
}

TEST(VedutaGrading, EachStepAlone) {
  struct Case {
    const char* Name;
    std::shared_ptr<VedutaMap> Map;
    PainterStyle Style;
    float In[3];
    float Out[3];
  };
  // The soft clip for the limit 0.38: up to 0.228, which is 0.6 of it, saturation is kept, and the
  // rest is squeezed by tanh into the remaining 0.152. Full saturation gives tanh(5.08), so the
  // result ends just under 0.38.
  const float s38 = static_cast<float>(std::tanh((1 - 0.228) / 0.152) * 0.152 + 0.228);
  // The shadow step lowers the value by up to 0.06, fading out as the value nears 0.35. The factor
  // is the new value over the old one; applied to all three channels it darkens without changing
  // hue or saturation.
  const float shadowQ = (0.1f - 0.06f * (1 - PassSmoothstep(0.1f / 0.35f))) / 0.1f;
  // The tone curve is (v - low) x gain, clamped, then raised to gamma: 0.45 gives 0.25 x 2 = 0.5,
  // 0.1 falls to 0 and 0.9 is cut to 1. Mixing half of pure red into 0.4 gives 0.7 and 0.2. In the
  // damping case (1, 0.3, 0) has hue 0.3 x 60 = 18 degrees; saturation 0.86 then lifts blue to
  // 0.14 and green to 0.398. Black guards the division by the value.
  const Case cases[] = {
      {"neutral", MapOf(0, 1, 1), Settings(0, 1, 0, 0), {0.3f, 0.5f, 0.7f}, {0.3f, 0.5f, 0.7f}},
      {"tone curve", MapOf(0.2f, 2, 1), Settings(0, 1, 0, 0), {0.45f, 0.1f, 0.9f}, {0.5f, 0, 1}},
      {"tone gamma", MapOf(0, 1, 0.5f), Settings(0, 1, 0, 0), {0.25f, 0.25f, 0.25f}, {0.5f, 0.5f, 0.5f}},
      {"table mix", MapOf(0, 1, 1, 1, 0, 0), Settings(0, 1, 0, 0.5f), {0.4f, 0.4f, 0.4f}, {0.7f, 0.2f, 0.2f}},
      // Pure blue clipped softly toward its limit 0.38; no damping far from 18 degrees.
      {"limit", MapOf(0, 1, 1), Settings(1, 1, 0, 0), {0, 0, 1}, {1 - s38, 1 - s38, 1}},
      // Saturation damped by 0.14 at 18 degrees (limit out of reach).
      {"damping", MapOf(0, 1, 1), Settings(1, 10, 0, 0), {1, 0.3f, 0}, {1, 0.3f * 0.86f + 0.14f, 0.14f}},
      {"no damping", MapOf(0, 1, 1), Settings(1, 10, 0, 0), {0, 0, 1}, {0, 0, 1}},
      {"shadow", MapOf(0, 1, 1), Settings(0, 1, 1, 0), {0.1f, 0.1f, 0.1f}, {0.1f * shadowQ, 0.1f * shadowQ, 0.1f * shadowQ}},
      {"black stays black", MapOf(0.1f, 1.2f, 0.95f), Settings(1, 1, 1, 0.5f), {0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The grading works in place, so each case is copied and its input stays intact.
    float colour[3] = {c.In[0], c.In[1], c.In[2]};
    VedutaGradeColour(*c.Map, c.Style, colour);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(colour[k], c.Out[k], 2e-6f) << k;
  }
}

TEST(VedutaGrading, GreensArePulledTowardSeventyFive) {
  // Hue 100, saturation 0.4 (below the damping), limit out of reach.
  float c[3];
  CpMath::HsvToRgb(100.0f / 360, 0.4f, 0.8f, c[0], c[1], c[2]);
  VedutaGradeColour(*MapOf(0, 1, 1), Settings(1, 10, 0, 0), c);
  float h = 0, s = 0, v = 0;
  Hsv(c, h, s, v);
  // The hue moves 0.3 of the way to 75: 100 - 0.3 x 25 = 92.5. Saturation and value must come
  // through unchanged.
  EXPECT_NEAR(h * 360, 92.5f, 1e-3f);
  EXPECT_NEAR(s, 0.4f, 1e-5f);
  EXPECT_NEAR(v, 0.8f, 1e-5f);
}

PainterStyle Canaletto(int seed = 7) {
  PainterStyle style = PainterStyles::FromName("canaletto");
  style.Seed = seed;
  return style;
}

TEST(VedutaGrading, PlanesGradedPixelByPixelWithAnyWorkerCount) {
  constexpr int kW = 90, kH = 60;
  PainterStyle style = Canaletto();
  style.Veduta = std::make_shared<VedutaMap>(ToBgr(kW, kH, testing::SceneFn(kW, kH)));
  std::vector<std::vector<float>> results;
  for (int cores : {1, 8}) {
    Parallelism::Cores = cores;
    Painter p;
    testing::Fill(p, style, kW, kH, testing::SceneFn(kW, kH));
    // ApplyVeduta overwrites Smooth. Starting it as a copy of Source keeps the ungraded colours at
    // hand, from which the expected values are worked out below.
    p.Smooth = p.Source.Clone();
    p.ApplyVeduta();
    Parallelism::Cores = 0;
    // The first and last pixel are among the samples, so a band that stops short at either end is
    // noticed.
    for (int i : {0, 17, kW * kH / 2 + 5, kW * kH - 1}) {
      float c[3] = {p.Source[0][i], p.Source[1][i], p.Source[2][i]};
      VedutaGradeColour(*style.Veduta, style, c);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(p.Smooth[k][i], c[k]);
    }
    for (int k = 0; k < 3; ++k) results.push_back(p.Smooth[k]);
  }
  // The list holds three planes from the run with one core, then three from the run with eight, so
  // plane k pairs with k + 3.
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(SameBits(results[k], results[k + 3]));

  // The named style asks for grading but carries no map here; that must be reported as a logic
  // error instead of leaving the picture ungraded.
  Painter missing;
  testing::Fill(missing, Canaletto(), 8, 8, testing::Uniform({100, 100, 100}));
  missing.Smooth = missing.Source.Clone();
  EXPECT_THROW(missing.ApplyVeduta(), std::logic_error);
}

// What one analysis leaves behind. The generator's state is included because a differing number of
// random draws would alter whatever is painted afterwards, even with equal planes.
struct Analysed {
  std::vector<std::vector<float>> Smooth;
  std::vector<float> Detail, FlowX, FlowY;
  uint32_t Rng = 0;
};

Analysed Analyse(int cores, int seed, bool veduta) {
  constexpr int kW = 200, kH = 150;
  PainterStyle style = Canaletto(seed);
  if (veduta) {
    style.Veduta = std::make_shared<VedutaMap>(ToBgr(kW, kH, testing::SceneFn(kW, kH)));
  } else {
    // With the mode at 0 the analysis runs without a map, which gives the ungraded picture to
    // compare with.
    style.VedutaMode = 0;
  }
  Parallelism::Cores = cores;
  // Declared before the painter, which keeps a pointer to it, so that it is destroyed after the
  // painter.
  EffectContext context;
  Painter p;
  testing::Fill(p, style, kW, kH, testing::SceneFn(kW, kH), {}, &context);
  testing::Analyse(p);
  Parallelism::Cores = 0;
  return {p.Smooth.All(), p.Detail, p.FlowX, p.FlowY, p.Rng.State};
}

TEST(VedutaGrading, CanalettoAnalysesIdenticallyWithOneAndEightWorkers) {
  // The second run with eight workers catches results that depend on thread timing and happen to
  // agree once.
  const Analysed one = Analyse(1, 7, true), eight = Analyse(8, 7, true), again = Analyse(8, 7, true);
  for (const Analysed* other : {&eight, &again}) {
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(SameBits(one.Smooth[k], other->Smooth[k])) << k;
    EXPECT_TRUE(SameBits(one.Detail, other->Detail));
    EXPECT_TRUE(SameBits(one.FlowX, other->FlowX));
    EXPECT_TRUE(SameBits(one.FlowY, other->FlowY));
    EXPECT_EQ(one.Rng, other->Rng);
  }
  // The grading changes the target colours.
  const Analysed plain = Analyse(1, 7, false);
  EXPECT_FALSE(SameBits(one.Smooth[0], plain.Smooth[0]));
}

// ---- The edge plane ---------------------------------------------------------------------

testing::PictureFn Step(int at, uint8_t left, uint8_t right) {
  // The values are captured by copy because the returned function is called after Step has ended.
  return [=](int x, int) { const uint8_t v = x < at ? left : right; return Rgb{v, v, v}; };
}

TEST(VedutaPlane, MarksStrongEdgesOnly) {
  PainterStyle style = Canaletto();
  style.VedutaEdges = 0.8f;
  Painter p;
  // The edge lies between columns 39 and 40 and spans 210 of 255 levels, far above the threshold.
  testing::Fill(p, style, 80, 40, Step(40, 20, 230), {.LongSide = 1600});
  p.BuildVedutaPlane();
  ASSERT_EQ(p.VedutaPlane.size(), 80u * 40u);
  // Row 20, column 40, right at the step: a strong edge reaches the style's VedutaEdges as its
  // full value. Columns 5 and 75 are some 35 pixels away and must stay exactly zero.
  EXPECT_FLOAT_EQ(p.VedutaPlane[20 * 80 + 40], 0.8f);
  EXPECT_EQ(p.VedutaPlane[20 * 80 + 5], 0.0f);
  EXPECT_EQ(p.VedutaPlane[20 * 80 + 75], 0.0f);

  // A faint step (gradient below 0.07) marks nothing.
  Painter faint;
  // The whole step is 10 / 255, about 0.04, so the gradient stays under the threshold even without
  // smoothing.
  testing::Fill(faint, style, 80, 40, Step(40, 100, 110), {.LongSide = 1600});
  faint.BuildVedutaPlane();
  for (float v : faint.VedutaPlane) ASSERT_EQ(v, 0.0f);

  // At strength 0 the plane is not filled with zeros but left empty.
  style.VedutaEdges = 0;
  Painter none;
  testing::Fill(none, style, 80, 40, Step(40, 20, 230));
  none.BuildVedutaPlane();
  EXPECT_TRUE(none.VedutaPlane.empty());
}

TEST(VedutaPlane, SameWithOneAndEightWorkers) {
  std::vector<float> planes[2];
  for (int run = 0; run < 2; ++run) {
    Parallelism::Cores = run == 0 ? 1 : 8;
    Painter p;
    testing::Fill(p, Canaletto(), 160, 120, testing::SceneFn(160, 120), {.LongSide = 1600});
    p.BuildVedutaPlane();
    Parallelism::Cores = 0;
    planes[run] = p.VedutaPlane;
  }
  EXPECT_TRUE(SameBits(planes[0], planes[1]));
  // Two blank planes would also be equal, so the scene must be shown to contain a marked edge.
  float most = 0;
  for (float v : planes[0]) most = std::max(most, v);
  EXPECT_GT(most, 0.5f);
}

// ---- The line pass ------------------------------------------------------------------------

// A dark tower on a pale ground; the canvas still white; vertical strokes.
PassSetup Tower() {
  PassSetup setup;
  setup.Width = 96;
  setup.Height = 72;
  setup.LongSide = 800;
  // The tower fills columns 30 to 59. The ground is as white as the bare canvas, so a line drawn
  // there could improve nothing.
  setup.Picture = [](int x, int) { return x >= 30 && x < 60 ? Rgb{70, 55, 40} : Rgb{255, 255, 255}; };
  setup.Direction = 128;  // straight down
  return setup;
}

// Marks every pixel as a full edge, which leaves the difference between canvas and reference to
// decide where lines appear. PixelCount must be set, so this comes after FillForPasses.
void ReadyForLines(Painter& p) {
  p.VedutaBytes.assign(static_cast<size_t>(p.PixelCount), 255);
}

TEST(VedutaLines, DrawsReferenceLinesWhereTheCanvasDiffers) {
  PainterStyle style = Canaletto();
  style.Impasto = 0.5f;
  Painter p;
  testing::FillForPasses(p, style, Tower());
  ReadyForLines(p);
  p.VedutaLines(30 * p.Scale, 5);
  // Lines of the tower's colour inside the tower.
  int painted = 0;
  for (int y = 0; y < 72; ++y) {
    // Four pixels are left out at each side of the tower, where the reference mixes with the
    // ground.
    for (int x = 34; x < 56; ++x) {
      const size_t i = static_cast<size_t>(y) * 96 + x;
      if (p.Coverage[i] > 0) {
        ++painted;
        EXPECT_LT(p.Canvas[0][i], 1.0f);
        EXPECT_GT(p.PaintHeight[i], 0.0f);
      }
    }
  }
  // The region holds 72 x 22 = 1584 pixels; the bound asks for real lines, not for an exact count
  // that small changes in tracing would break.
  EXPECT_GT(painted, 100);
  // Far from the tower the canvas already matches: untouched.
  for (int y = 0; y < 72; ++y) {
    // These columns are at least 20 pixels from the tower, out of reach of its lines.
    for (int x : {2, 10, 80, 93}) EXPECT_EQ(p.Canvas[0][static_cast<size_t>(y) * 96 + x], 1.0f);
  }
  // The style record is as before.
  EXPECT_EQ(p.Style.ColourStop, style.ColourStop);
  EXPECT_EQ(p.Style.MaxLength, style.MaxLength);
  // The pass leaves the end of its progress range at 95.
  EXPECT_EQ(p.ProgressTo, 95);
}

TEST(VedutaLines, SkippedWithoutEdgesOrForSmallBrushes) {
  struct Case {
    const char* Name;
    bool Edges;
    float Smallest;
  };
  // 1.5 itself is still skipped, so the limit is inclusive. The first case uses a brush of 5,
  // large enough to draw, which leaves the absent edge bytes as its sole reason to stop.
  for (const Case c : {Case{"no edge plane", false, 5}, Case{"smallest 1.5", true, 1.5f}, Case{"smallest 1", true, 1}}) {
    SCOPED_TRACE(c.Name);
    Painter p;
    testing::FillForPasses(p, Canaletto(), Tower());
    if (c.Edges) ReadyForLines(p);
    const uint32_t rng = p.Rng.State;
    p.VedutaLines(30, c.Smallest);
    // The skip comes before any random draw, so the passes that follow see the same sequence as if
    // this one did not exist.
    EXPECT_EQ(p.Rng.State, rng);
    for (float v : p.Coverage) ASSERT_EQ(v, 0.0f);
    // An empty reference shows that the pass returned before it prepared its blurred colours.
    EXPECT_TRUE(p.Reference[0].empty());
  }
}

TEST(VedutaLines, SameLinesWithOneAndEightWorkersAndForOneSeed) {
  auto run = [](int cores) {
    Parallelism::Cores = cores;
    // Held by pointer so that the finished painters can be returned and compared without copying
    // or moving a Painter.
    auto p = std::make_unique<Painter>();
    testing::FillForPasses(*p, Canaletto(), Tower());
    ReadyForLines(*p);
    p->VedutaLines(30 * p->Scale, 5);
    Parallelism::Cores = 0;
    return p;
  };
  const auto one = run(1), eight = run(8), again = run(8);
  EXPECT_TRUE(SameCanvas(*one, *eight));
  EXPECT_TRUE(SameCanvas(*eight, *again));
  EXPECT_TRUE(SameBits(one->PaintHeight, eight->PaintHeight));
  // Equal canvases are not enough: the generator must also end in the same state, or later passes
  // would differ between core counts.
  EXPECT_EQ(one->Rng.State, eight->Rng.State);
}

TEST(VedutaLines, StyleRestoredWhenCancelled) {
  EffectContext context;
  CancelSource cancel;
  context.Cancel = cancel.Token();
  const PainterStyle style = Canaletto();
  Painter p;
  testing::FillForPasses(p, style, Tower(), &context);
  ReadyForLines(p);
  // Cancelled before the pass begins, so it must throw before any paint reaches the canvas, which
  // the coverage check at the end confirms.
  cancel.Cancel();
  EXPECT_THROW(p.VedutaLines(30, 5), OperationCanceled);
  // The pass changes these settings while it works, so they must be put back on the way out of an
  // exception too, not just at its normal end.
  EXPECT_EQ(p.Style.ColourStop, style.ColourStop);
  EXPECT_EQ(p.Style.MaxLength, style.MaxLength);
  for (float v : p.Coverage) ASSERT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace gr::ClassicPainting

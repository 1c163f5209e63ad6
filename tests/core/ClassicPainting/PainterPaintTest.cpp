// The painter made ready for a painting and the painting's steps: the
// brush-size ladder and progress ranges, the stroke placement, the flow blend
// and the finishing.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/ClassicPainting/ClassicPainters.h"
#include "core/ClassicPainting/CpMath.h"
#include "core/ClassicPainting/Painter.h"
#include "core/ClassicPainting/PainterStyles.h"
#include "core/ClassicPainting/VedutaMap.h"
#include "core/effects/EffectContext.h"

namespace gr::ClassicPainting {
namespace {

// Each channel varies in its own way, so a mix-up of channels or axes shows. The byte casts hold
// for the sizes used here: at 60 x 40 blue ends at 40 + 3 * 59 = 217 and green at 200 - 2 * 39 =
// 122. Red wraps at 256, which gives hard edges. The values depend on x and y alone, so a smaller
// picture equals the top left part of a larger one.
BgrImage Picture(int w, int h) {
  BgrImage p(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* q = &p.Data[static_cast<size_t>(y) * static_cast<size_t>(p.Stride) + 3 * static_cast<size_t>(x)];
      q[0] = static_cast<uint8_t>(40 + 3 * x);
      q[1] = static_cast<uint8_t>(200 - 2 * y);
      q[2] = static_cast<uint8_t>((x * y) % 256);
    }
  }
  return p;
}

// Runs the ladder at scale 1, so brush sizes in the style are pixels. The base passed back counts
// the rungs without the extra fine one.
std::vector<float> Ladder(float maxBrush, float minBrush, float step, float fine, int& base) {
  PainterStyle style;
  style.MaxBrush = maxBrush;
  style.MinBrush = minBrush;
  style.BrushStep = step;
  style.FineDetail = fine;
  return Painter::BrushLadder(style, 1.0f, base);
}

TEST(BrushLadder, SizesOfTheExampleStyles) {
  struct Case {
    float Max, Min, Step, Fine;
    std::vector<float> Sizes;
    int Base;
  };
  // Sizes shrink by the step until the next would fall below the minimum: 40, 20, 10, 5, and 2.5
  // is under 3. FineDetail 1 appends 2.75 without raising the base of 4, while 0.3 appends
  // nothing. A brush of 1 is lifted to 1.5, and there even FineDetail 1 adds no rung.
  const Case cases[] = {
      {40, 3, 0.5f, 0, {40, 20, 10, 5}, 4},
      {40, 3, 0.5f, 1, {40, 20, 10, 5, 2.75f}, 4},
      {6.5f, 5, 0.8f, 0, {6.5f, 5.2f}, 2},
      {1, 0.5f, 0.5f, 1, {1.5f}, 1},
      {40, 3, 0.5f, 0.3f, {40, 20, 10, 5}, 4},
  };
  for (const Case& c : cases) {
    int base = 0;
    const std::vector<float> sizes = Ladder(c.Max, c.Min, c.Step, c.Fine, base);
    ASSERT_EQ(sizes.size(), c.Sizes.size()) << c.Max << " " << c.Fine;
    for (size_t i = 0; i < sizes.size(); ++i) EXPECT_FLOAT_EQ(sizes[i], c.Sizes[i]);
    EXPECT_EQ(base, c.Base);
  }
}

// A step of 0.999 takes 100 only to about 98.8 in twelve steps, far from the minimum of 1, so it
// is the cap on the count that ends the ladder.
TEST(BrushLadder, StopsAtThirteenSizes) {
  int base = 0;
  EXPECT_EQ(Ladder(100, 1, 0.999f, 0, base).size(), 13u);
  EXPECT_EQ(base, 13);
}

// The passes share the range from 5 to 95, and each gets about 0.55 of the share before it: 44.6,
// 24.5, 13.5 and 7.4. A ladder of one size takes the whole range.
TEST(BrushLadder, ProgressRangesOfFourSizes) {
  EXPECT_FLOAT_EQ(Painter::PassProgress(0, 4), 5);
  EXPECT_NEAR(Painter::PassProgress(1, 4), 49.6, 0.05);
  EXPECT_NEAR(Painter::PassProgress(2, 4), 74.1, 0.05);
  EXPECT_NEAR(Painter::PassProgress(3, 4), 87.6, 0.05);
  EXPECT_FLOAT_EQ(Painter::PassProgress(4, 4), 95);
  EXPECT_FLOAT_EQ(Painter::PassProgress(1, 1), 95);
}

TEST(PainterConstruction, StripsUpToTheLimitAreAnalysedWholeAndLongerOnesReduced) {
  // The limit is inclusive and counts pixels.
  EXPECT_TRUE(Painter::AnalysedWhole(2200000));
  EXPECT_FALSE(Painter::AnalysedWhole(2200001));
  struct Case {
    int Width, Height;
  };
  for (const Case c : {Case{2200001, 1}, Case{1, 2200001}}) {
    int w = 0, h = 0;
    // The factor aims at 2,000,000 pixels, less than the limit of 2,200,000. It applies to both
    // sides, hence the square root.
    const double m = Painter::ReducedSize(c.Width, c.Height, w, h);
    EXPECT_NEAR(m, std::sqrt(2000000.0 / 2200001.0), 1e-12);
    EXPECT_GE(w, 2);
    EXPECT_GE(h, 2);
    EXPECT_EQ(std::max(w, h), 2097618);  // round(2,200,001 m)
    EXPECT_EQ(std::min(w, h), 2);        // one row: the least of 2
  }
  // The factor is sqrt(2 / 12) = 0.40825, so the sides are 1632.99 and 1224.7 before rounding.
  int w = 0, h = 0;
  Painter::ReducedSize(4000, 3000, w, h);
  EXPECT_EQ(w, 1633);
  EXPECT_EQ(h, 1225);
}

TEST(PainterPaint, TheFirstPassWeighsBareCanvasFullyWithLessPaintAndLaterOnesDoNot) {
  // What a painting leaves set is its last pass's: with one ladder size
  // that is the first pass (bare canvas weight 1, paint use 0.3), with three
  // sizes a later pass (0.15 and 1).
  struct Case {
    float MaxBrush;
    size_t Sizes;
    float Slack, PaintUse;
  };
  // The scale is 40 / 1600 = 0.025. A brush of 400 becomes 10 pixels and halves to 5 and 2.5, and
  // 1.25 would lie under the smallest size of 1.5. A brush of 1 leaves that smallest size alone.
  for (const Case& c : {Case{1, 1, 1.0f, 0.3f}, Case{400, 3, 0.15f, 1.0f}}) {
    PainterStyle style = PainterStyles::FromName("oil");
    style.MaxBrush = c.MaxBrush;
    style.MinBrush = 0.5f;
    style.BrushStep = 0.5f;
    // The fine rung would add a size. The highlight pass sets the paint use to 1 for its own
    // strokes, so it has to stay out for the first pass's 0.3 to be seen afterwards.
    style.FineDetail = 0;
    style.Highlights = 0;
    style.EdgeLines = 0;
    int base = 0;
    // Guards the premise: if the ladder rules change, the test stops here instead of comparing the
    // wrong pass.
    ASSERT_EQ(Painter::BrushLadder(style, 40 / 1600.0f, base).size(), c.Sizes);
    EffectContext context;
    Painter painter(Picture(40, 30), style, context, 0, false, 0, 0, 0, 0, false, false);
    painter.Paint();
    EXPECT_EQ(painter.CanvasSlack, c.Slack) << c.Sizes;
    EXPECT_EQ(painter.PassPaintUse, c.PaintUse) << c.Sizes;
  }
}

TEST(PainterConstruction, AnUnderpaintedStyleStartsCovered) {
  EffectContext context;
  const PainterStyle style = PainterStyles::FromName("seurat");
  ASSERT_GT(style.UnderpaintBlur, 0);
  Painter painter(Picture(40, 30), style, context, 0, false, 0, 0, 0, 0, false, false);
  for (float c : painter.Coverage) ASSERT_EQ(c, 1.0f);
  // By the end of construction the float colour planes are given up, and the byte versions stand
  // in for them with one byte for each of the 40 x 30 pixels.
  EXPECT_TRUE(painter.Smooth.empty());
  EXPECT_TRUE(painter.Source.empty());
  EXPECT_EQ(painter.SmoothBytes[0].size(), 1200u);
  EXPECT_EQ(painter.Orientation.size(), 1200u);
}

TEST(PainterPaint, PlanesThatHaveServedGiveTheirStorageBack) {
  // Emptied planes that kept their storage would hold a full-size picture's
  // worth of memory each through the passes and the finishing.
  // Canaletto has the veduta plane and the luminance bytes, Renoir the skin.
  EffectContext context;
  for (const char* name : {"canaletto", "renoir"}) {
    SCOPED_TRACE(name);
    PainterStyle s = PainterStyles::FromName(name);
    // The map has to be in the style before the painter is built, because the constructor takes
    // its style from here.
    if (s.VedutaMode == 2.0f) s.Veduta = std::make_shared<const VedutaMap>(Picture(48, 36));
    Painter painter(Picture(48, 36), s, context, 0, false, 0, 0, 0, 0, false, false);
    // These planes must be released by the constructor itself, before Paint runs. Capacity is
    // checked because a cleared vector has size 0 yet keeps its memory.
    for (const std::vector<float>* plane :
         {&painter.Detail, &painter.FlowX, &painter.FlowY, &painter.SkinMask, &painter.VedutaPlane}) {
      EXPECT_EQ(plane->capacity(), 0u);
    }
    painter.Paint();
    for (const auto& plane : painter.Reference) EXPECT_EQ(plane.capacity(), 0u);
    for (const auto& bytes : painter.SmoothBytes) EXPECT_EQ(bytes.capacity(), 0u);
    for (const std::vector<float>* plane : {&painter.Coverage, &painter.PaintHeight, &painter.ReliefMap}) {
      EXPECT_EQ(plane->capacity(), 0u);
    }
    // The byte planes and the coverage, height and relief planes have a longer life and are due
    // only once Paint has returned.
    for (const std::vector<uint8_t>* bytes :
         {&painter.DetailBytes, &painter.Orientation, &painter.SkinBytes, &painter.VedutaBytes, &painter.LumaBytes}) {
      EXPECT_EQ(bytes->capacity(), 0u);
    }
  }
}

TEST(PainterConstruction, ProgressRunsThroughTheLadderToTheEnd) {
  EffectContext context;
  std::vector<int> reported;
  // Set before the painter is built, so that reports made during construction would be recorded
  // too.
  context.Progress = [&](int p) { reported.push_back(p); };
  Painter painter(Picture(20, 16), PainterStyles::FromName("oil"), context, 0, false, 0, 0, 0, 0, false, false);
  const BgrImage out = painter.Paint();
  EXPECT_EQ(out.Width, 20);
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.front(), 5);
  // Equal neighbours pass, so a value may be reported twice, but progress must not step back. The
  // ladder ends at 95, which leaves at most 2 for what follows.
  EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
  EXPECT_LE(reported.back(), 97);
}

TEST(PainterReference, ABlurMadeAheadEqualsTheBlurOfThePass) {
  EffectContext context;
  const PainterStyle style = PainterStyles::FromName("oil");
  Painter plain(Picture(40, 30), style, context, 0, false, 0, 0, 0, 0, false, false);
  Painter ahead(Picture(40, 30), style, context, 0, false, 0, 0, 0, 0, false, false);
  // Sigma 3 made ahead and used; sigma 1.5 made ahead but 2 asked for.
  const float asked[3] = {5, 3, 2}, next[3] = {3, 1.5f, -1};
  for (int k = 0; k < 3; ++k) {
    plain.BlurReference(asked[k]);
    // Each call delivers the blur for the current sigma and starts the next one. Round two finds
    // its sigma 3 ready. Round three finds 1.5 where 2 is wanted, and must not use it. The planes
    // are compared exactly, so working ahead may not change a single value.
    ahead.UseReference(asked[k], next[k]);
    EXPECT_EQ(ahead.ReferenceSigma, asked[k]);
    for (size_t c = 0; c < 3; ++c) EXPECT_TRUE(ahead.Reference[c] == plain.Reference[c]) << asked[k] << " " << c;
  }
  // No blur may be left pending and no spare planes held after the last round.
  EXPECT_FALSE(ahead.NextBlur.valid());
  for (const auto& plane : ahead.NextReference) EXPECT_TRUE(plane.empty());
}

TEST(PainterReference, SmallPicturesBlurAheadOnEveryRungLargeOnesOnTheFirst) {
  // The decision needs no constructed picture, just the style and the pixel count. The counts are
  // 614,400 and 12,004,860.
  Painter p;
  p.Style = PainterStyles::FromName("oil");
  p.PixelCount = 960 * 640;
  EXPECT_TRUE(p.BlurAhead(0, 50));
  EXPECT_TRUE(p.BlurAhead(3, 50));
  EXPECT_TRUE(p.BlurAhead(3, 4));
  p.PixelCount = 4242 * 2830;
  EXPECT_TRUE(p.BlurAhead(0, 50));
  EXPECT_FALSE(p.BlurAhead(1, 50));
  EXPECT_FALSE(p.BlurAhead(3, 4));
}

// A painter ready for a pass: reference blurred, canvas equal to it.
struct PassPainter {
  // Declared before the painter because members are built in this order and the painter's
  // constructor is given the context. It is also destroyed after the painter.
  EffectContext Context;
  Painter P;
  explicit PassPainter(const PainterStyle& style)
      : P(Picture(24, 18), style, Context, 0, false, 0, 0, 0, 0, false, false) {
    // The tests call the pass methods directly, so the reference and the per-pass settings that a
    // painting would supply are set here. The canvas stays as the constructor left it until
    // MatchCanvas is called.
    P.BlurReference(2);
    P.CanvasSlack = 1;
    P.LengthScale = 1;
    P.PassPaintUse = 1;
    P.ProgressFrom = 0;
    P.ProgressTo = 1;
  }
  // Needs the reference to be blurred already. With equal colours and full coverage, neither a
  // colour difference nor bare canvas calls for a stroke.
  void MatchCanvas() {
    for (int c = 0; c < 3; ++c) P.Canvas[c] = P.Reference[static_cast<size_t>(c)];
    std::fill(P.Coverage.begin(), P.Coverage.end(), 1.0f);
  }
};

TEST(StrokePlacement, AMatchingCanvasGetsNoPointAndDrawsNothing) {
  PassPainter pass(PainterStyles::FromName("oil"));
  pass.MatchCanvas();
  const std::vector<float> before = pass.P.Canvas[0];
  // A rejected point must not touch the generator, since an extra draw would shift the random
  // numbers of the strokes after it.
  const uint32_t state = pass.P.Rng.State;
  pass.P.StrokePass(4, false, false);
  pass.P.StrokePass(4, true, false);
  pass.P.StrokePass(4, false, true);
  EXPECT_EQ(pass.P.Rng.State, state);
  EXPECT_TRUE(pass.P.Canvas[0] == before);
}

TEST(StrokePlacement, ACoveredPointGetsNoStroke) {
  PassPainter pass(PainterStyles::FromName("oil"));
  pass.MatchCanvas();
  // Pixel 0 is bare while its colour still matches, so the lack of paint alone must ask for a
  // stroke. Its neighbour is covered and matches, and is refused with either value of the flag.
  pass.P.Coverage[0] = 0;
  EXPECT_TRUE(pass.P.NeedsStroke(0, 0, true));
  EXPECT_FALSE(pass.P.NeedsStroke(1, 0, true));
  EXPECT_FALSE(pass.P.NeedsStroke(1, 0, false));
}

TEST(StrokePlacement, AOnePixelDotCellDrawsTwiceBeforeTheStroke) {
  PainterStyle style = PainterStyles::FromName("oil");
  style.DotMode = 1;
  style.GridSpacing = 0.25f;  // size 4: one-pixel cells
  // Jitter, palette and side colour are switched off and one strand is laid, so that the draws
  // counted below are the whole cost of the stroke.
  style.HueJitter = style.SaturationJitter = style.LightnessJitter = 0;
  style.PaletteStrength = style.PaletteMix = style.SideColour = 0;
  style.HatchCount = 1;
  PassPainter pass(style);
  pass.MatchCanvas();
  pass.P.Canvas[0][0] = pass.P.Reference[0][0] + 0.9f;  // only pixel 0 differs
  // A copy of the generator, advanced by hand. The states agree only if the pass makes the same
  // number of draws, 8 in total. Two of them go to the place within the cell, although a cell of
  // one pixel offers no choice.
  CpRandom expected = pass.P.Rng;
  for (int i = 0; i < 2 + 1 + 3 + 2; ++i) expected.NextFloat();  // cell, rotation, size, width and seed
  pass.P.StrokePass(4, false, false);
  EXPECT_EQ(pass.P.Rng.State, expected.State);
}

TEST(StrokePlacement, AHatchStrandOutsideThePictureCostsOnlyItsDraw) {
  PainterStyle style = PainterStyles::FromName("oil");
  style.HueJitter = style.SaturationJitter = style.LightnessJitter = 0;
  style.PaletteStrength = style.PaletteMix = style.SideColour = 0;
  style.HatchCount = 2;
  style.HatchSpacing = 100;  // both strands far outside
  PassPainter pass(style);
  pass.MatchCanvas();
  CpRandom expected = pass.P.Rng;
  for (int i = 0; i < 1 + 2 + 2; ++i) expected.NextFloat();  // rotation, shifts, two strand positions
  // Calling LayAt directly skips the cell draws. The total is 5: the strands are dropped after
  // their position draws, so no width or seed is drawn for them.
  pass.P.LayAt(10, 10, 4, false, false);
  EXPECT_EQ(pass.P.Rng.State, expected.State);
}

TEST(FlowBlend, AmountZeroKeepsCanvasAndReference) {
  PainterStyle style = PainterStyles::FromName("oil");
  style.FlowBlendAmount = 0;
  PassPainter pass(style);
  const std::vector<float> canvas = pass.P.Canvas[1];
  pass.P.FlowBlend();
  EXPECT_TRUE(pass.P.Canvas[1] == canvas);
  // The reference is still there because the blend did not run. A blend that runs releases it, as
  // the next test checks.
  EXPECT_FALSE(pass.P.Reference[0].empty());
}

TEST(FlowBlend, AFlatPictureAndCanvasStayUnchanged) {
  PainterStyle style = PainterStyles::FromName("oil");
  style.FlowBlendAmount = 1;
  PassPainter pass(style);
  for (int c = 0; c < 3; ++c) {
    // The two levels differ on purpose: a blend that pulled the canvas toward the reference would
    // move 0.3 toward 0.4.
    std::fill(pass.P.Reference[static_cast<size_t>(c)].begin(), pass.P.Reference[static_cast<size_t>(c)].end(), 0.4f);
    std::fill(pass.P.Canvas[c].begin(), pass.P.Canvas[c].end(), 0.3f);
  }
  pass.P.FlowBlend();
  for (float v : pass.P.Canvas[2]) ASSERT_NEAR(v, 0.3f, 1e-6f);
  EXPECT_TRUE(pass.P.Reference[0].empty());
}

TEST(Finishing, WithoutReliefGlossCanvasOrVarnishGivesTheCanvasBytes) {
  PainterStyle style = PainterStyles::FromName("oil");
  style.Relief = style.Gloss = style.CanvasTexture = style.Varnish = 0;
  PassPainter pass(style);
  for (size_t i = 0; i < pass.P.Canvas[0].size(); ++i) {
    // Red includes exact halves such as 3/6 * 255 = 127.5, which rounds to the even 128. Green
    // lies above 1 and must clamp to 255. Blue starts at -0.1 and must clamp to 0.
    pass.P.Canvas[0][i] = static_cast<float>(i % 7) / 6.0f;
    pass.P.Canvas[1][i] = 1.2f;
    pass.P.Canvas[2][i] = -0.1f + static_cast<float>(i % 3) * 0.25f;
  }
  const BgrImage out = pass.P.Finish();
  for (size_t i = 0; i < pass.P.Canvas[0].size(); ++i) {
    for (int c = 0; c < 3; ++c) {
      const float v = std::clamp(pass.P.Canvas[c][i], 0.0f, 1.0f) * 255.0f;
      // Canvas plane 0 is red and goes to byte 2 of the pixel, as the image is stored blue first.
      // Indexing by 3 * i relies on rows of exactly 72 bytes without padding.
      ASSERT_EQ(out.Data[3 * i + 2 - static_cast<size_t>(c)], static_cast<uint8_t>(std::nearbyint(v))) << i;
    }
  }
}

TEST(Finishing, ACropsWeaveMatchesTheWholePicture) {
  PainterStyle style = PainterStyles::FromName("oil");
  style.Relief = style.Gloss = style.Varnish = 0;
  style.CanvasTexture = 1;
  EffectContext context;
  // A 60 x 40 whole picture, and its 20 x 20 part at (16, 12) with the
  // whole picture's long side.
  Painter whole(Picture(60, 40), style, context, 0, false, 0, 0, 0, 0, false, false);
  // The long side of 60 gives the crop the whole picture's scale; its own 20 would give a third of
  // it, and with that a different weave.
  Painter crop(Picture(20, 20), style, context, 60, false, 16, 12, 60, 40, false, false);
  ASSERT_EQ(whole.WeaveTileSize, crop.WeaveTileSize);
  for (auto* p : {&whole, &crop}) {
    // The crop's source differs from that part of the whole picture, so both canvases get one flat
    // grey. What varies in the output is then the weave.
    for (int c = 0; c < 3; ++c) std::fill(p->Canvas[c].begin(), p->Canvas[c].end(), 0.5f);
  }
  const BgrImage a = whole.Finish(), b = crop.Finish();
  // Away from the crop's border, where the blurs see the same surface.
  int same = 0, total = 0;
  for (int y = 6; y < 14; ++y) {
    for (int x = 6; x < 14; ++x) {
      // Crop pixel (6, 6) lies at (22, 18) in the whole picture. The blue byte is compared.
      const uint8_t va = a.Data[static_cast<size_t>(y + 12) * a.Stride + 3 * static_cast<size_t>(x + 16)];
      const uint8_t vb = b.Data[static_cast<size_t>(y) * b.Stride + 3 * static_cast<size_t>(x)];
      same += va == vb;
      ++total;
    }
  }
  EXPECT_EQ(same, total);
}

TEST(AbstractStyle, CutsDiversityAndClamping) {
  // The first half of the range covers 0 to 3 cuts and the second climbs from 4 to 40. Values far
  // outside are held to the ends.
  const std::pair<int, int> cuts[] = {{0, 0}, {25, 2}, {50, 3}, {51, 4}, {100, 40}, {1000000, 40}, {-1000000, 0}};
  for (auto [p5, expected] : cuts) EXPECT_EQ(ClassicPainters::AbstractStyle(50, 50, 50, 50, p5, 1).AbstractCuts, expected);
  // A diversity setting of 0 gives 0.01, not zero.
  EXPECT_FLOAT_EQ(ClassicPainters::AbstractStyle(50, 50, 50, 0, 50, 1).AbstractDiversity, 0.01f);
  const PainterStyle plain = PainterStyles::FromName("abstract");
  // Settings of 50 throughout are neutral and must reproduce the named style.
  const PainterStyle same = ClassicPainters::AbstractStyle(50, 50, 50, 50, 50, plain.Seed);
  EXPECT_EQ(same.RegionMerge, plain.RegionMerge);
  EXPECT_EQ(same.RegionMinSize, plain.RegionMinSize);
  EXPECT_EQ(same.AbstractSimplify, plain.AbstractSimplify);
  EXPECT_EQ(same.AbstractCuts, plain.AbstractCuts);
  EXPECT_TRUE(std::isfinite(ClassicPainters::AbstractStyle(1000000, 1000000, 0, 0, 0, 1).RegionMerge));
}

}  // namespace
}  // namespace gr::ClassicPainting

// The Pen Sketch effect as a whole: its settings, the small-picture copy,
// the registry, determinism, worker counts, alpha, the canvas, the sky, the
// flow lines, previews, progress and cancellation.
#include "core/effects/drawing/PenSketch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/EffectRunner.h"
#include "DrawingPictures.h"
#include "GeneratedScenes.h"
#include "PenSketchPictures.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

using PenSketch::Settings;

// The five slider values in the order in which Settings::From and Apply take them. The second is
// the level of details, where 0 switches the flow lines off.
const std::vector<int32_t> kDefaults{50, 50, 50, 40, 50};

// The seed is fixed, so two calls with equal arguments can be compared byte for byte. A fresh
// context per call keeps state of one run out of the next. The plan type of the same name has to
// be written PenSketch::Sketch here.
PixelBuffer Sketch(const PixelBuffer& source, const std::vector<int32_t>& p = kDefaults, int32_t seed = 3) {
  EffectContext context;
  context.FixedSeed = seed;
  return EffectRunner::Run(106, source, p, &context);
}

uint32_t At(const PixelBuffer& p, int32_t x, int32_t y) { return p.Pixels[static_cast<size_t>(y) * p.Width + x]; }

TEST(PenSketch, SettingsFromTheSlidersAndTheReferenceSize) {
  // The scale is the longer side over 1500, here 2000 / 1500, and the grid scale is 1000 over the
  // longer side but at most 1. Lengths follow the scale: the line width is 1.1 * 1.333 = 1.467 and
  // the spacing 1.467 / 0.45 = 3.26.
  Settings s = Settings::From(50, 50, 50, 40, 50, 2000, 1500);
  EXPECT_EQ(s.Scale, 1.3333334f);
  EXPECT_EQ(s.GridScale, 0.5f);
  EXPECT_EQ(s.Detail, 0.5f);
  EXPECT_EQ(s.Contrast, 0.625f);
  EXPECT_EQ(s.Gamma, 1.5f);
  EXPECT_FLOAT_EQ(s.LineWidth, 1.1f * 1.3333334f);
  EXPECT_FLOAT_EQ(s.LineSpacing, s.LineWidth / 0.45f);
  EXPECT_FLOAT_EQ(s.StrokeLength, 28.0f * 1.3333334f);
  EXPECT_TRUE(s.FlowLines);

  Settings small = Settings::From(50, 50, 50, 40, 50, 300, 200);
  EXPECT_EQ(small.Scale, 0.4f);  // 0.2 raised to the lower clamp
  EXPECT_EQ(small.GridScale, 1.0f);
  // The longer side counts even when it is the height: 7000 / 1500 = 4.67 is cut to the upper
  // clamp of 4. The grid scale has no such lower limit in this case and becomes 1 / 7.
  Settings huge = Settings::From(50, 50, 50, 40, 50, 100, 7000);
  EXPECT_EQ(huge.Scale, 4.0f);
  EXPECT_EQ(huge.GridScale, 1000.0f / 7000.0f);

  struct Gamma {
    int32_t p5;
    float gamma;
  };
  // In these cases 30 slider steps double or halve gamma: 3 at 20, 1.5 at 50 and 0.75 at 80. A
  // higher slider gives a smaller gamma.
  for (Gamma g : {Gamma{20, 3.0f}, Gamma{80, 0.75f}, Gamma{50, 1.5f}}) {
    EXPECT_FLOAT_EQ(Settings::From(50, 50, 50, 40, g.p5, 300, 200).Gamma, g.gamma) << g.p5;
  }
  // Out-of-range sliders are clamped; level of details 0 has no flow lines.
  EXPECT_EQ(Settings::From(-5, 150, 200, -1, 101, 640, 480), Settings::From(0, 100, 100, 0, 100, 640, 480));
  EXPECT_FALSE(Settings::From(50, 0, 50, 40, 50, 640, 480).FlowLines);
  EXPECT_FALSE(Settings::From(50, -3, 50, 40, 50, 640, 480).FlowLines);
}

TEST(PenSketch, SmallGridAndMinimumRegionSize) {
  EXPECT_EQ(PenSketch::SmallGrid(0.5f, 2000, 1500), (PenSketch::GridSize{1000, 750}));
  EXPECT_EQ(PenSketch::SmallGrid(1.0f, 300, 200), (PenSketch::GridSize{300, 200}));
  // Each side is scaled separately and then raised to at least 4, so a height of 3 becomes 4 while
  // the width of 10 stays.
  EXPECT_EQ(PenSketch::SmallGrid(1.0f, 10, 3), (PenSketch::GridSize{10, 4}));
  EXPECT_EQ(PenSketch::SmallGrid(0.5f, 3, 3), (PenSketch::GridSize{4, 4}));
  struct Case {
    int64_t pixels;
    float gridScale, detail;
    int32_t expected;
  };
  // The cases fit pixels * gridScale^2 / (225 * (1 + 2 * detail)), cut to a whole number and
  // raised to at least 16. The third is 10000 / 450 = 22.2, giving 22; the last is 400 / 675,
  // below 1, and ends at the floor of 16.
  const Case cases[] = {
      {3000000, 0.5f, 0.0f, 3333},  // refN D^2 / 225: the largest at level of details 0
      {3000000, 0.5f, 1.0f, 1111},
      {10000, 1.0f, 0.5f, 22},
      {400, 1.0f, 1.0f, 16},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PenSketch::MinimumRegionSize(c.pixels, c.gridScale, c.detail), c.expected) << c.pixels;
  }
}

TEST(PenSketch, PicturesUnderEightPixelsAreCopied) {
  for (auto [w, h] : {std::pair{7, 100}, std::pair{100, 7}, std::pair{1, 1}, std::pair{0, 0}}) {
    // The photo is made with sides of at least 1 and then set to the wanted size, so that the 0 x
    // 0 case does not ask the generator for an empty picture. The second slider list is partly out
    // of range and must not disturb the copy.
    PixelBuffer source = test::Photo(std::max(w, 1), std::max(h, 1));
    source.Width = w;
    source.Height = h;
    source.Pixels.resize(static_cast<size_t>(w) * h);
    for (const std::vector<int32_t>& p : {kDefaults, std::vector<int32_t>{-10, 300, 0, 100, 7}}) {
      EXPECT_EQ(Sketch(source, p), source) << w << " x " << h;
    }
  }
}

TEST(PenSketch, RegisteredAndRunThroughTheRunner) {
  ASSERT_TRUE(EffectRegistry::Find(106).has_value());
  // The effect multiplies its ink onto the canvas itself, so it must not be registered as one for
  // which the runner adds the background.
  EXPECT_FALSE(EffectRunner::UsesBackground(106));
  const PixelBuffer source = test::Scene(96, 72);
  // A deep copy taken before both runs, to prove afterwards that neither call wrote to its input.
  const PixelBuffer copy = source.Clone();
  EffectContext direct;
  direct.FixedSeed = 3;
  PixelBuffer expected = PenSketch::Apply(source, 50, 50, 50, 40, 50, direct);
  PixelBuffer result = Sketch(source);
  EXPECT_EQ(source, copy);
  EXPECT_EQ(result, expected);
  ASSERT_EQ(result.Width, 96);
  ASSERT_EQ(result.Height, 72);
  EXPECT_TRUE(std::all_of(result.Pixels.begin(), result.Pixels.end(), PixelBuffer::IsOpaque));
  EXPECT_TRUE(test::Premultiplied(result));
  // Some pure white and some other colour: the sketch has to leave paper free and still put down
  // ink.
  auto white = std::count(result.Pixels.begin(), result.Pixels.end(), 0xFFFFFFFFu);
  EXPECT_GT(white, 0);
  EXPECT_LT(white, static_cast<int64_t>(result.Pixels.size()));
}

TEST(PenSketch, TheSeedDecidesThePicture) {
  const PixelBuffer source = test::Photo(96, 72);
  EXPECT_EQ(Sketch(source, kDefaults, 11), Sketch(source, kDefaults, 11));
  EXPECT_NE(Sketch(source, kDefaults, 11), Sketch(source, kDefaults, 12));
  // This context has no fixed seed. LastSeed is static and shared by all runs, so it has to be
  // read before another run replaces it.
  EffectContext context;
  EffectRunner::Run(106, source, kDefaults, &context);
  EXPECT_EQ(EffectContext::LastSeed.load(), 0);  // the proposal
  Sketch(source, kDefaults, 42);
  EXPECT_EQ(EffectContext::LastSeed.load(), 42);
}

TEST(PenSketch, OneWorkerAndEightDrawTheSameBytes) {
  const PixelBuffer source = test::Photo(128, 96);
  // The second list pushes the sliders to their ends, so the byte comparison also covers settings
  // far from the defaults.
  for (const std::vector<int32_t>& p : {kDefaults, std::vector<int32_t>{100, 100, 100, 100, 0}}) {
    PixelBuffer one, eight;
    {
      test::ScopedCores cores(1);
      one = Sketch(source, p);
    }
    {
      test::ScopedCores cores(8);
      eight = Sketch(source, p);
    }
    EXPECT_EQ(one, eight);
  }
}

TEST(PenSketch, NearlyTransparentPixelsBecomeTransparent) {
  const PixelBuffer source = test::Photo(96, 72, true);
  PixelBuffer result = Sketch(source);
  int32_t cleared = 0;
  for (size_t i = 0; i < source.Pixels.size(); ++i) {
    // Alpha is the top byte, so comparing the whole pixel with 0x0A000000 tests for alpha below 10
    // whatever the colour bytes hold. Pixels from alpha 10 upwards must come out fully opaque.
    if (source.Pixels[i] < 0x0A000000u) {
      ASSERT_EQ(result.Pixels[i], 0u) << i;
      ++cleared;
    } else {
      ASSERT_TRUE(PixelBuffer::IsOpaque(result.Pixels[i])) << i;
    }
  }
  // Without this check a source that has no such pixels would pass the loop without testing the
  // clearing at all.
  EXPECT_GT(cleared, 0);
}

TEST(PenSketch, InkIsMultipliedOntoTheCanvasPicture) {
  const PixelBuffer source = test::SkyPicture(160, 120, 0, true);
  const int32_t paperX = 145, paperY = 80;  // deep inside the white patch
  PixelBuffer plain = Sketch(source);
  EXPECT_EQ(At(plain, paperX, paperY), 0xFFFFFFFFu);

  EffectContext context;
  context.FixedSeed = 3;
  context.Background = std::make_shared<const PixelBuffer>(test::Filled(160, 120, 0xFF808080u));
  PixelBuffer onCanvas = EffectRunner::Run(106, source, kDefaults, &context);
  // Not cleared, and the runner does not multiply a second time.
  EXPECT_EQ(At(onCanvas, paperX, paperY), 0xFF808080u);
  // Multiplying can only darken, so no blue byte may be higher than in the sketch on white, which
  // used the same seed.
  for (size_t i = 0; i < plain.Pixels.size(); ++i) {
    ASSERT_LE(onCanvas.Pixels[i] & 0xFF, plain.Pixels[i] & 0xFF) << i;
  }
  EXPECT_NE(onCanvas, plain);
}

TEST(PenSketch, ASkyTouchingTheTopStaysPaper) {
  // Level of details 0 turns the flow lines off, so ink found in the band can come from hatching
  // alone.
  const std::vector<int32_t> noFlowLines{50, 0, 50, 40, 50};
  PixelBuffer top = Sketch(test::SkyPicture(160, 120, 40, true), noFlowLines);
  for (int32_t y = 0; y < 28; ++y) {
    for (int32_t x = 0; x < 160; ++x) ASSERT_EQ(At(top, x, y), 0xFFFFFFFFu) << x << "," << y;
  }
  // The same blue along the bottom is hatched like any other region.
  PixelBuffer bottom = Sketch(test::SkyPicture(160, 120, 40, false), noFlowLines);
  int64_t inked = 0;
  // These 28 rows mirror the rows checked at the top. At least a tenth of them, 448 pixels, has to
  // carry ink, so a few stray strokes are not enough.
  for (int32_t y = 92; y < 120; ++y) {
    for (int32_t x = 0; x < 160; ++x) inked += At(bottom, x, y) != 0xFFFFFFFFu;
  }
  EXPECT_GT(inked, 160 * 28 / 10);
}

TEST(PenSketch, FlowLinesFollowDarkLinesWhenDetailsAreWanted) {
  const PixelBuffer lines = test::InkLines(128, 96);
  EffectContext context;
  PenSketch::Sketch detailed = PenSketch::Plan(lines, 50, 100, 50, 40, 50, context);
  ASSERT_FALSE(detailed.FlowLines.empty());
  // A traced line is kept only if it has at least 9 points. The two checks that follow show both
  // ways to get none: details switched off, and a smooth ramp without dark lines.
  for (const PenSketch::Polyline& line : detailed.FlowLines) EXPECT_GE(line.size(), 9u);
  EXPECT_TRUE(PenSketch::Plan(lines, 50, 0, 50, 40, 50, context).FlowLines.empty());
  EXPECT_TRUE(PenSketch::Plan(test::Ramp(128, 96), 50, 100, 50, 40, 50, context).FlowLines.empty());
}

TEST(PenSketch, APreviewTakesItsScaleAndLocalMeanFromTheWholePicture) {
  const PixelBuffer whole = test::Photo(1800, 120);
  const PixelBuffer crop = whole.Crop(100, 20, 64, 64);
  EffectContext preview;
  preview.FullSource = std::make_shared<const PixelBuffer>(whole.Clone());
  preview.FullWidth = 1800;
  preview.FullHeight = 120;
  preview.CropX = 100;
  preview.CropY = 20;
  // The whole picture gives scale 1800 / 1500 = 1.2 and a line width of 1.32. The crop alone would
  // be clamped to 0.4 and give 0.44, so a preview that ignored its reference would draw lines
  // three times too thin.
  EXPECT_EQ(PenSketch::Plan(crop, 50, 50, 50, 40, 50, preview).LineWidth,
            Settings::From(50, 50, 50, 40, 50, 1800, 120).LineWidth);
  EffectContext alone;
  EXPECT_EQ(PenSketch::Plan(crop, 50, 50, 50, 40, 50, alone).LineWidth,
            Settings::From(50, 50, 50, 40, 50, 64, 64).LineWidth);

  // A whole picture handed in as its own reference draws the same bytes.
  const PixelBuffer source = test::Photo(96, 72);
  EffectContext same;
  same.FixedSeed = 3;
  same.FullSource = std::make_shared<const PixelBuffer>(source.Clone());
  same.FullWidth = 96;
  same.FullHeight = 72;
  EXPECT_EQ(EffectRunner::Run(106, source, kDefaults, &same), Sketch(source));

  // A whole picture without pixels gives neither scale nor tone.
  EffectContext empty;
  empty.FullSource = std::make_shared<const PixelBuffer>();
  empty.FullWidth = 1;
  EXPECT_THROW(EffectRunner::Run(106, source, kDefaults, &empty), ArgumentError);
}

TEST(PenSketch, ProgressRunsThroughTheStages) {
  test::ProgressLog log;
  EffectContext counted;
  log.Attach(counted);
  EffectRunner::Run(106, test::Photo(96, 72), kDefaults, &counted);
  ASSERT_FALSE(log.Values.empty());
  // Equal neighbours are allowed, so a percentage may be reported twice but never go back. The
  // loop below then asks for the value at the end of each stage.
  EXPECT_TRUE(std::is_sorted(log.Values.begin(), log.Values.end()));
  for (int32_t stage : {15, 30, 35, 65, 75, 95, 100}) {
    EXPECT_NE(std::find(log.Values.begin(), log.Values.end(), stage), log.Values.end()) << stage;
  }
  EXPECT_EQ(log.Values.back(), 100);
}

TEST(PenSketch, CancellationStopsTheRun) {
  const PixelBuffer source = test::Photo(96, 72);
  {
    CancelSource cancel;
    cancel.Cancel();
    EffectContext context;
    context.Cancel = cancel.Token();
    EXPECT_THROW(EffectRunner::Run(106, source, kDefaults, &context), OperationCanceled);
  }
  for (int32_t at : {15, 35, 65, 76}) {
    // A new source for each round, because one that is already cancelled would stop the next run
    // at its start. The callback compares with >= so that a skipped percentage still cancels.
    CancelSource cancel;
    EffectContext context;
    context.Cancel = cancel.Token();
    context.Progress = [&](int32_t percent) {
      if (percent >= at) cancel.Cancel();
    };
    EXPECT_THROW(EffectRunner::Run(106, source, kDefaults, &context), OperationCanceled) << at;
    if (at == 76) {
      // Cancelled while drawing: the live view keeps the picture drawn so far.
      ASSERT_TRUE(context.LiveView);
      // The view has to remain callable after the exception has left the runner, and it returns a
      // picture of full size although the drawing was broken off.
      PixelBuffer shown = context.LiveView();
      EXPECT_EQ(shown.Width, 96);
      EXPECT_EQ(shown.Height, 72);
    }
  }
}

// FNV-1a over the bits of every planned coordinate and width.
uint64_t PlanHash(const PenSketch::Sketch& sketch) {
  uint64_t hash = 14695981039346656037ull;
  auto add = [&](float v) {
    uint32_t bits;
    // The raw bits are hashed, so a change in the last place of a single float alters the result.
    // The bytes go in lowest first by shifting, which makes the hash independent of the byte order
    // of the machine.
    std::memcpy(&bits, &v, 4);
    for (int k = 0; k < 4; ++k) hash = (hash ^ ((bits >> (8 * k)) & 0xFF)) * 1099511628211ull;
  };
  for (const PenSketch::RegionHatching& region : sketch.Regions) {
    for (const PenSketch::Stroke& s : region.Strokes) {
      // The order of the fields is part of the hash. Only values go in, not list lengths, so the
      // pinned test compares the counts of regions, strokes and flow lines as well.
      for (float v : {s.A.X, s.A.Y, s.B.X, s.B.Y, s.Bow, s.WidthA, s.WidthB}) add(v);
    }
    for (Point p : region.Dots) add(p.X), add(p.Y);
  }
  for (const PenSketch::Polyline& line : sketch.FlowLines) {
    for (Point p : line) add(p.X), add(p.Y);
  }
  return hash;
}

// Pinned so that a changed constant or order shows; update it only with a
// reason in the commit message.
TEST(PenSketch, PlanOfAReferencePictureIsPinned) {
  EffectContext context;
  context.FixedSeed = 3;
  PenSketch::Sketch sketch = PenSketch::Plan(test::Landscape(128, 96), 50, 50, 50, 40, 50, context);
  size_t strokes = 0;
  for (const auto& region : sketch.Regions) strokes += region.Strokes.size();
  // The counts come before the hash and none of the checks stops the test, so a failure shows
  // whether the number of elements changed or just their coordinates and widths.
  EXPECT_EQ(sketch.Regions.size(), 8u);
  EXPECT_EQ(strokes, 1594u);
  EXPECT_EQ(sketch.FlowLines.size(), 14u);
  EXPECT_EQ(PlanHash(sketch), 12884422738418014759ull);
}

}  // namespace
}  // namespace gr

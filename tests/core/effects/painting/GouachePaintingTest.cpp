#include "core/effects/painting/GouachePainting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/effects/EffectContext.h"
#include "core/effects/ParallelismForTests.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/drawing/GeneratedScenes.h"
#include "core/effects/painting/OldPictures.h"

namespace gr {
namespace {

using GouachePainting::Painter;

const std::vector<int32_t> kDefaults{70, 25, 25, 50, 30};
// Three levels: quick on test pictures.
const std::vector<int32_t> kQuick{0, 25, 25, 50, 30};

bool AllOpaque(const PixelBuffer& picture) {
  return std::all_of(picture.Pixels.begin(), picture.Pixels.end(), [](uint32_t p) { return p >> 24 == 255; });
}

// A painter's run with the core setting and seed.
struct PainterRun {
  std::shared_ptr<PixelBuffer> Canvas;
  std::vector<uint8_t> Painted;
  std::vector<uint16_t> Thickness;
  Painter::Record Done;
};
PainterRun Paint(const PixelBuffer& source, std::vector<int32_t> p, int cores, int32_t seed = 5) {
  test::ScopedCores scoped(cores);
  EffectContext context;
  context.FixedSeed = seed;
  Painter painter(source, p[0], p[1], p[2], p[3], p[3], context);
  painter.Paint();
  return {painter.Canvas, painter.Painted, painter.Thickness, painter.Done};
}

TEST(GouachePainting, RegisteredReproducibleAndTheSameOnAnyWorkerCount) {
  PixelBuffer photo = test::Scene(96, 72);
  PixelBuffer first = test::ExpectSameWithOneAndEightWorkers(308, photo, kDefaults, 7);
  EXPECT_EQ(test::RunWithCores(308, photo, kDefaults, 3, 7), first);
  EXPECT_NE(test::RunWithCores(308, photo, kDefaults, 3, 8), first);
  EXPECT_TRUE(test::HasColour(first));
  EXPECT_TRUE(AllOpaque(first));
  EXPECT_NE(first, photo);
}

TEST(GouachePainting, LargePatchBoxesAndBrushBandsGiveTheSameBytes) {
  // Brush size 100 on 256 x 192 makes patches whose boxes are scanned in
  // parallel, and strength 100 layers whose rendering is split into bands.
  PixelBuffer photo = test::Scene(256, 192);
  const std::vector<int32_t> p{0, 100, 25, 100, 30};
  // Several workers even on a machine of one processor.
  Parallelism::ScopedProcessors processors(8);
  PainterRun one = Paint(photo, p, 1), eight = Paint(photo, p, 8);
  EXPECT_GT(eight.Done.LargeBoxes, 0);
  EXPECT_GT(eight.Done.BandedLayers, 0);
  EXPECT_EQ(one.Done.BandedLayers, 0);  // one worker: one band
  EXPECT_EQ(*one.Canvas, *eight.Canvas);
  EXPECT_EQ(one.Thickness, eight.Thickness);
  test::ExpectSameWithOneAndEightWorkers(308, photo, p, 2);
}

TEST(GouachePainting, SmallPicturesComeBackAsCopiesWithoutASeed) {
  for (auto [w, h] : {std::pair{3, 3}, {3, 100}, {100, 3}, {1, 1}}) {
    PixelBuffer source = test::Scene(w, h);
    source.Pixels[0] = 0x80402010u;
    EffectContext::LastSeed = 4321;
    EffectContext context;
    context.FixedSeed = 9;
    EXPECT_EQ(EffectRunner::Run(308, source, kDefaults, &context), source) << w << " x " << h;
    EXPECT_EQ(EffectContext::LastSeed.load(), 4321);
  }
  // From 4 x 4 on the picture is painted (and the seed recorded).
  EffectContext context;
  context.FixedSeed = 9;
  PixelBuffer result = EffectRunner::Run(308, test::Scene(4, 4), kDefaults, &context);
  EXPECT_EQ(result.Width, 4);
  EXPECT_EQ(EffectContext::LastSeed.load(), 9);
}

TEST(GouachePainting, ExtremeParameters) {
  PixelBuffer source = test::Scene(40, 30);
  const PixelBuffer copy = source.Clone();
  const std::vector<std::vector<int32_t>> cases = {
      {0, 0, 0, 0, 0},
      {100, 100, 100, 100, 100},
      {-1000000, -1000000, -1000000, -1000000, -1000000},
      {1000000, 1000000, 1000000, 1000000, 1000000},
  };
  for (const auto& p : cases) {
    PixelBuffer result = test::RunWithCores(308, source, p, 2, 3);
    EXPECT_EQ(result.Width, 40);
    EXPECT_EQ(result.Height, 30);
    EXPECT_TRUE(AllOpaque(result)) << p[0];
    EXPECT_EQ(source, copy);
  }
  // Out-of-range parameters act as the nearest limits, except the strength's
  // opacity base (its own case below).
  EXPECT_EQ(test::RunWithCores(308, source, {1000000, 1000000, 1000000, 100, 1000000}, 2, 3),
            test::RunWithCores(308, source, {100, 100, 100, 100, 100}, 2, 3));
  EXPECT_EQ(test::RunWithCores(308, source, {-5, -5, -5, 0, -5}, 2, 3),
            test::RunWithCores(308, source, {0, 0, 0, 0, 0}, 2, 3));
}

TEST(GouachePainting, DerivedNumbers) {
  struct Case {
    int32_t w, h, fullWidth, fullHeight;
    int32_t iterations, size, precision, strength, raw;
    int32_t levels, top, minRadius, minArea, holeLimit, edgeLimit, colourDivisor, edgeDivisor;
    int32_t brushStrength, streak, opacityBase;
    float sizeFactor;
  };
  const Case cases[] = {
      // Defaults on 256 x 192 (diagonal 320).
      {256, 192, 0, 0, 70, 25, 25, 50, 50, 6, 38, 6, 72, 288, 475, 6, 3800, 24, 14, 158, 1.0f},
      {256, 192, 0, 0, 0, 100, 100, 100, 100, 3, 117, 29, 288, 1152, 100, 3, 400, 48, 22, 230, 2.0f},
      {256, 192, 0, 0, 100, 0, 0, 2, 2, 8, 11, 6, 72, 288, 600, 7, 6000, 0, 6, 89, 1.0f},
      // A preview crop measures the whole picture's diagonal (5000).
      {256, 192, 4000, 3000, 70, 25, 25, 50, 50, 6, 588, 18, 288, 1152, 475, 6, 3800, 24, 14, 158, 1.0f},
      // A negative strength: the clamped 0 governs the brush, the raw value
      // the opacity base (36 (s + 60) / 25, clamped to 0..240).
      {256, 192, 0, 0, 70, 60, 25, 0, -10, 6, 75, 6, 72, 288, 475, 6, 3800, 0, 6, 72, 1.2f},
      {256, 192, 0, 0, 70, 25, 25, 0, -60, 6, 38, 6, 72, 288, 475, 6, 3800, 0, 6, 0, 1.0f},
      {256, 192, 0, 0, 70, 25, 25, 0, -1000000, 6, 38, 6, 72, 288, 475, 6, 3800, 0, 6, 0, 1.0f},
      {256, 192, 0, 0, 70, 25, 25, 100, 1000000, 6, 38, 6, 72, 288, 475, 6, 3800, 48, 22, 240, 1.0f},
  };
  for (const Case& c : cases) {
    EffectContext context;
    context.FixedSeed = 1;
    context.FullWidth = c.fullWidth;
    context.FullHeight = c.fullHeight;
    const PixelBuffer source = test::Scene(c.w, c.h);
    const Painter painter(source, c.iterations, c.size, c.precision, c.strength, c.raw, context);
    EXPECT_EQ(painter.Levels, c.levels) << c.raw;
    EXPECT_EQ(painter.TopRadius, c.top) << c.raw;
    EXPECT_EQ(painter.MinRadius, c.minRadius) << c.raw;
    EXPECT_EQ(painter.MinArea, c.minArea) << c.raw;
    EXPECT_EQ(painter.HoleLimit, c.holeLimit) << c.raw;
    EXPECT_EQ(painter.EdgeLimit, c.edgeLimit) << c.raw;
    EXPECT_EQ(painter.ColourDivisor, c.colourDivisor) << c.raw;
    EXPECT_EQ(painter.EdgeDivisor, c.edgeDivisor) << c.raw;
    EXPECT_EQ(painter.BrushStrength, c.brushStrength) << c.raw;
    EXPECT_EQ(painter.Streak, c.streak) << c.raw;
    EXPECT_EQ(painter.OpacityBase, c.opacityBase) << c.raw;
    EXPECT_EQ(painter.SizeFactor, c.sizeFactor) << c.raw;
    EXPECT_EQ(painter.Thickness.size(), c.brushStrength > 0 ? source.Pixels.size() : 0u) << c.raw;
  }
}

TEST(GouachePainting, WeakStrengthsPaintNoBrushLayer) {
  PixelBuffer photo = test::Scene(64, 48);
  for (int32_t strength : {0, 1, 2, 3}) {
    PainterRun run = Paint(photo, {0, 25, 25, strength}, 1);
    EXPECT_GT(run.Done.Patches, 0) << strength;
    if (strength < 3) {
      EXPECT_TRUE(run.Thickness.empty()) << strength;
      EXPECT_EQ(run.Done.BrushedPatches, 0) << strength;
      EXPECT_EQ(run.Done.Strokes, 0) << strength;
    } else {
      EXPECT_GT(run.Done.Strokes, 0);
    }
  }
}

TEST(GouachePainting, BrushStrokeLimits) {
  PixelBuffer photo = test::Scene(200, 150);
  for (const std::vector<int32_t>& p :
       {std::vector<int32_t>{70, 25, 25, 50}, {0, 100, 0, 100}, {100, 60, 100, 100}}) {
    PainterRun run = Paint(photo, p, 2);
    ASSERT_GT(run.Done.BrushedPatches, 0);
    EXPECT_EQ(run.Done.StrokesBelowTip, 0);
    EXPECT_EQ(run.Done.StrokesWithoutStamp, 0);
    EXPECT_GE(run.Done.FewestStrokes, 3);
    EXPECT_LE(run.Done.MostStrokes, Painter::kMaxStrokes);
    EXPECT_LE(run.Done.MostPoints, Painter::kMaxPoints);
    const uint16_t thickest = *std::max_element(run.Thickness.begin(), run.Thickness.end());
    EXPECT_GT(thickest, 0);
    EXPECT_LE(thickest, 3000);
  }
}

TEST(GouachePainting, ContoursZeroAndAboveAHundred) {
  PixelBuffer photo = test::Scene(64, 48);
  auto run = [&](int32_t contours) { return test::RunWithCores(308, photo, {0, 25, 25, 50, contours}, 2, 4); };
  const PixelBuffer none = run(0);
  EXPECT_EQ(run(-20), none);
  EXPECT_NE(run(30), none);
  EXPECT_EQ(run(150), run(100));
}

TEST(GouachePainting, ProgressOfEachLevel) {
  struct Case {
    int32_t iterations;
    std::vector<int32_t> expected;
  };
  const Case cases[] = {
      {0, {5, 35, 65, 100}},
      {70, {5, 20, 35, 50, 65, 80, 100}},
      {100, {5, 16, 27, 38, 50, 61, 72, 83, 100}},
  };
  for (const Case& c : cases) {
    EffectContext context;
    context.FixedSeed = 1;
    std::vector<int32_t> seen;
    context.Progress = [&](int32_t percent) { seen.push_back(percent); };
    EffectRunner::Run(308, test::Scene(40, 30), {c.iterations, 25, 25, 50, 30}, &context);
    EXPECT_EQ(seen, c.expected) << c.iterations;
  }
}

// Left quarter transparent, one half-transparent column, the rest opaque.
PixelBuffer PartlyTransparent(int32_t w, int32_t h) {
  PixelBuffer picture = test::Scene(w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w / 4; ++x) picture.Pixels[static_cast<size_t>(y) * w + x] = 0;
    picture.Pixels[static_cast<size_t>(y) * w + w / 2] = 0x80402010u;
  }
  return picture;
}

TEST(GouachePainting, TransparentPixelsAreNeverCovered) {
  const int32_t w = 64, h = 48;
  const PixelBuffer source = PartlyTransparent(w, h);
  PainterRun run = Paint(source, {70, 25, 25, 50}, 1);
  for (size_t p = 0; p < source.Pixels.size(); ++p) {
    ASSERT_EQ(run.Painted[p] != 0, (source.Pixels[p] >> 24) != 0) << p;  // holes filled, nothing more
  }
  const PixelBuffer result = test::ExpectSameWithOneAndEightWorkers(308, source, kDefaults, 6);
  for (size_t p = 0; p < source.Pixels.size(); ++p) {
    const uint32_t a = source.Pixels[p] >> 24, c = result.Pixels[p];
    ASSERT_EQ(c >> 24, a) << p;
    // Valid premultiplied colour: no channel above the alpha.
    ASSERT_LE((c >> 16) & 255u, a) << p;
    ASSERT_LE((c >> 8) & 255u, a) << p;
    ASSERT_LE(c & 255u, a) << p;
  }
  EXPECT_EQ(result.Pixels[0], 0u);
}

TEST(GouachePainting, ABackgroundEqualToTheSourceRejectsEveryPatch) {
  const PixelBuffer photo = test::Scene(64, 48);
  auto paint = [&](int cores) {
    test::ScopedCores scoped(cores);
    EffectContext context;
    context.FixedSeed = 3;
    context.Background = std::make_shared<PixelBuffer>(photo.Clone());
    Painter painter(photo, 70, 25, 25, 50, 50, context);
    painter.Paint();
    EXPECT_EQ(painter.Done.Patches, 0);
    EXPECT_EQ(painter.Done.Strokes, 0);
    return *painter.Canvas;
  };
  EXPECT_EQ(paint(1), photo);
  // Through the runner: the background after the contours and the colour pass.
  auto run = [&](int cores, std::shared_ptr<const PixelBuffer> background) {
    test::ScopedCores scoped(cores);
    EffectContext context;
    context.FixedSeed = 3;
    context.Background = background;
    return EffectRunner::Run(308, photo, kDefaults, &context);
  };
  auto same = std::make_shared<const PixelBuffer>(photo.Clone());
  EXPECT_EQ(run(1, same), run(8, same));
  // A different background is painted over.
  auto white = std::make_shared<PixelBuffer>(64, 48);
  std::fill(white->Pixels.begin(), white->Pixels.end(), 0xFFFFFFFFu);
  test::ScopedCores scoped(1);
  EffectContext context;
  context.FixedSeed = 3;
  context.Background = white;
  Painter painter(photo, 70, 25, 25, 50, 50, context);
  painter.Paint();
  EXPECT_GT(painter.Done.Patches, 0);
}

TEST(GouachePainting, EveryVisiblePixelIsCoveredWithoutABackground) {
  // Few levels and fine precision leave holes; they are filled.
  PainterRun run = Paint(test::Scene(120, 90), {0, 0, 100, 0}, 1);
  EXPECT_GT(run.Done.Holes, 0);
  EXPECT_GT(run.Done.BorderFills, 0);
  EXPECT_TRUE(std::all_of(run.Painted.begin(), run.Painted.end(), [](uint8_t m) { return m == 1; }));
}

TEST(GouachePainting, LiveViewAndCancellation) {
  EXPECT_GT(test::ExpectLiveViewDuringRun(308, test::Scene(48, 36), kQuick), 0);
  test::ExpectCancelledRunFails(308, test::Scene(48, 36), kQuick);
}

// Wide strokes are few but each is costly: a run cancelled as the first
// level begins stops before its first stroke, not after a batch of them.
TEST(GouachePainting, CancellationIsCheckedByTheWorkOfTheStrokes) {
  const PixelBuffer source = test::Scene(200, 150);
  CancelSource cancel;
  EffectContext context;
  context.FixedSeed = 5;
  context.Cancel = cancel.Token();
  context.Progress = [&](int32_t) { cancel.Cancel(); };
  Painter painter(source, 0, 100, 25, 50, 50, context);
  EXPECT_THROW(painter.Paint(), OperationCanceled);
  EXPECT_EQ(painter.Done.Patches, 0);
}

TEST(GouachePainting, RecordedPictures) {
  // Generated scenes painted at the defaults and with brush size and
  // strength 100 on a larger scene (patch boxes scanned in parallel, brush
  // layers rendered in bands), pinned so that a faster version must keep
  // every byte.
  const PixelBuffer painted = test::RunWithCores(308, test::Scene(96, 72), kDefaults, 8, 7);
  EXPECT_EQ(test::Digest(painted), 12264478138271778666ull) << std::hex << test::Digest(painted);
  const PixelBuffer strong = test::RunWithCores(308, test::Scene(256, 192), {0, 100, 25, 100, 30}, 8, 2);
  EXPECT_EQ(test::Digest(strong), 14210815334664559406ull) << std::hex << test::Digest(strong);
}

TEST(GouachePainting, NarrowAndWideLanesStampTheSameBytes) {
  // The brush layer stamps with 256-bit lanes where the processor has them;
  // the 128-bit lanes that stand in elsewhere give the pinned bytes too, and
  // the same bytes on a picture whose stamps end at every column phase.
  struct Restore {
    ~Restore() { GouachePainting::UseWideLanes(true); }
  } restore;
  const std::vector<int32_t> strong{40, 100, 25, 100, 30};
  const PixelBuffer wide = test::RunWithCores(308, test::Scene(93, 71), strong, 1, 3);
  GouachePainting::UseWideLanes(false);
  EXPECT_EQ(test::RunWithCores(308, test::Scene(93, 71), strong, 1, 3), wide);
  const PixelBuffer pinned = test::RunWithCores(308, test::Scene(256, 192), {0, 100, 25, 100, 30}, 8, 2);
  EXPECT_EQ(test::Digest(pinned), 14210815334664559406ull);
}

}  // namespace
}  // namespace gr

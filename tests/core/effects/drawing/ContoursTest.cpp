#include "core/effects/drawing/Contours.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "DrawingPictures.h"
#include "GeneratedScenes.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

using test::Filled;

// Left half black, right half white, a vertical edge between columns 31 and 32.
PixelBuffer Step(int32_t width, int32_t height) {
  PixelBuffer picture = Filled(width, height, 0xFF000000u);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = width / 2; x < width; ++x) picture.Pixels[y * width + x] = 0xFFFFFFFFu;
  }
  return picture;
}

// A trace of width x height with every array zero, to put values into.
Contours EmptyTrace(int32_t width, int32_t height) {
  Contours trace;
  trace.Width = width;
  trace.Height = height;
  size_t n = static_cast<size_t>(width) * height;
  trace.Edge.assign(n, 0);
  trace.Strength.assign(n, 0);
  trace.Gx.assign(n, 0);
  trace.Gy.assign(n, 0);
  return trace;
}

TEST(Contours, ThresholdsFollowTheLevel) {
  struct Case {
    int32_t level, high, low;
    float k;
  };
  const Case cases[] = {{0, 800, 240, 3.5f},  {25, 500, 150, 3.0f}, {50, 200, 60, 2.5f},
                        {51, 196, 58, 2.48f}, {60, 164, 49, 2.3f},  {75, 110, 33, 2.0f},
                        {90, 56, 16, 1.7f},   {100, 20, 6, 1.5f}};
  for (const Case& c : cases) {
    Contours::Thresholds t = Contours::ThresholdsFor(c.level);
    EXPECT_EQ(t.High, c.high) << "level " << c.level;
    EXPECT_EQ(t.Low, c.low) << "level " << c.level;
    EXPECT_FLOAT_EQ(t.K, c.k) << "level " << c.level;
    EXPECT_EQ(t.HalfK, static_cast<float>(static_cast<double>(t.K) * 0.5)) << "level " << c.level;
  }
  // Far outside 0..100 the thresholds neither overflow nor go below 20.
  EXPECT_EQ(Contours::ThresholdsFor(1000).High, 20);
  EXPECT_GT(Contours::ThresholdsFor(-1000000000).High, 0);
}

TEST(Contours, TraceCarriesTheHighThreshold) {
  EffectContext context;
  EXPECT_EQ(Contours::Trace(Step(16, 16), 1.0f, 100, 4, 6, context).High, 20);
  EXPECT_EQ(Contours::Trace(Step(16, 16), 1.0f, 0, 4, 6, context).High, 800);
}

TEST(Contours, UniformPictureHasNoEdges) {
  EffectContext context;
  PixelBuffer grey = Filled(40, 30, 0xFF808080u);
  Contours trace = Contours::Trace(grey, 1.0f, 100, 1, 6, context);
  EXPECT_EQ(std::count(trace.Edge.begin(), trace.Edge.end(), 1), 0);
  EXPECT_EQ(std::count(trace.Gx.begin(), trace.Gx.end(), 0), 40 * 30);
  std::vector<uint8_t> map = Contours::Detect(grey, 100, 100, context);
  EXPECT_EQ(std::count(map.begin(), map.end(), 0), 40 * 30);
}

TEST(Contours, PicturesBelowThreePixelsHaveNoContours) {
  EffectContext context;
  for (auto [w, h] : {std::pair{2, 10}, std::pair{10, 2}, std::pair{1, 1}, std::pair{0, 0}}) {
    PixelBuffer picture = Step(w, h);
    std::vector<uint8_t> map = Contours::Detect(picture, 100, 100, context);
    EXPECT_EQ(map, std::vector<uint8_t>(static_cast<size_t>(w) * h));
    Contours trace = Contours::Trace(picture, 1.0f, 100, 1, 6, context);
    EXPECT_EQ(trace.Gx, std::vector<int32_t>(static_cast<size_t>(w) * h));
    EXPECT_EQ(trace.Edge, std::vector<uint8_t>(static_cast<size_t>(w) * h));
  }
}

TEST(Contours, StepEdgeIsTracedAndInkedOnItsDarkSide) {
  EffectContext context;
  PixelBuffer step = Step(64, 48);
  Contours trace = Contours::Trace(step, 1.0f, 50, 4, 6, context);
  for (int32_t y = 0; y < 48; ++y) {
    for (int32_t x = 0; x < 64; ++x) {
      bool nearEdge = x >= 30 && x <= 33;
      if (!nearEdge) {
        EXPECT_EQ(trace.Edge[y * 64 + x], 0) << x << "," << y;
      }
    }
  }
  // Every inner row holds an edge pixel; the border rows have no gradient.
  for (int32_t y = 1; y < 47; ++y) {
    EXPECT_TRUE(std::any_of(trace.Edge.begin() + y * 64, trace.Edge.begin() + y * 64 + 64,
                            [](uint8_t e) { return e != 0; }))
        << "row " << y;
  }
  std::vector<uint8_t> map = Contours::Detect(step, 50, 50, context);
  const uint8_t* row = map.data() + 24 * 64;
  int32_t darkest = static_cast<int32_t>(std::max_element(row, row + 64) - row);
  EXPECT_GT(row[darkest], 0);
  EXPECT_LE(darkest, 31);
  EXPECT_EQ(row[0], 0);
  EXPECT_EQ(row[63], 0);
}

TEST(Contours, TransparentPixelsCountAsBlack) {
  EffectContext context;
  PixelBuffer picture = Filled(32, 32, 0xFFFFFFFFu);
  for (int32_t y = 0; y < 32; ++y) {
    for (int32_t x = 0; x < 16; ++x) picture.Pixels[y * 32 + x] = 0;
  }
  Contours trace = Contours::Trace(picture, 1.0f, 50, 4, 6, context);
  // The blur spreads the white into the first transparent columns, where it
  // keeps its colour; the grey falls to black where the alpha reaches 0.
  const uint8_t* row = trace.Edge.data() + 16 * 32;
  EXPECT_EQ(std::count(row, row + 32, 1), std::count(row + 10, row + 17, 1));
  EXPECT_GE(std::count(row + 10, row + 17, 1), 1);
}

TEST(Contours, ChainsNeedAStrongPixelAndTheMinimumLength) {
  constexpr uint8_t W = Contours::Weak, S = Contours::Strong;
  // Three groups on a 7 x 4 map: weak only (left), four pixels with a strong
  // one, joined diagonally (middle), and a single strong pixel (right).
  const std::vector<uint8_t> classes = {
      W, 0, 0, S, 0, 0, 0,  //
      W, 0, 0, 0, W, 0, 0,  //
      W, 0, 0, 0, W, 0, S,  //
      W, 0, 0, W, 0, 0, 0,  //
  };
  struct Case {
    int32_t minimumLength;
    std::vector<uint8_t> edge;
  };
  const std::vector<uint8_t> middle = {
      0, 0, 0, 1, 0, 0, 0,  //
      0, 0, 0, 0, 1, 0, 0,  //
      0, 0, 0, 0, 1, 0, 0,  //
      0, 0, 0, 1, 0, 0, 0,  //
  };
  std::vector<uint8_t> middleAndSingle = middle;
  middleAndSingle[2 * 7 + 6] = 1;
  const Case cases[] = {{1, middleAndSingle}, {4, middle}, {5, std::vector<uint8_t>(28)}};
  for (const Case& c : cases) {
    std::vector<uint8_t> work = classes;
    EXPECT_EQ(Contours::KeepChains(work, 7, 4, c.minimumLength), c.edge) << "minimum " << c.minimumLength;
  }
}

TEST(Contours, LineWidthGrowsWhereTheGradientTurns) {
  Contours trace = EmptyTrace(3, 3);
  trace.Strength[4] = 100;  // the centre; the turn D is the sum over its block
  struct Case {
    int32_t turn, width, expected;
  };
  const Case cases[] = {
      {900, 4, 6},   // ratio 1: grow round(3.9) = 4, capped at width + width / 2
      {450, 4, 5},   // ratio 0.5: grow round(0.9) = 1
      {300, 4, 4},   // ratio 1/3 is not above 0.35
      {1350, 4, 4},  // ratio 1.5 is too much
      {900, 1, 2},   // the cap is at least one
      {900, 0, 0},   {900, -3, -3},
  };
  for (const Case& c : cases) {
    trace.Gx[0] = c.turn;
    EXPECT_EQ(trace.LineWidth(4, c.width), c.expected) << c.turn << " " << c.width;
  }
  trace.Strength[4] = 0;
  EXPECT_EQ(trace.LineWidth(4, 4), 4);
}

TEST(Contours, ThreeByThreeMarkIsClippedAtTheBorder) {
  Contours trace = EmptyTrace(5, 5);
  std::vector<uint8_t> map(25);
  trace.Stamp(map, 0, 0, 0, 100, 0.5, 7, 0.4, 0.12);
  std::vector<uint8_t> expected(25);
  expected[0] = 100;
  expected[1] = 40;
  expected[5] = 40;
  expected[6] = 12;
  EXPECT_EQ(map, expected);

  // A mark on the left edge of row 2 leaves the end of row 1 alone.
  std::vector<uint8_t> left(25);
  trace.Stamp(left, 0, 2, 0, 100, 0.5, 1, 0.4, 0.12);
  EXPECT_EQ(left[1 * 5 + 4], 0);
  EXPECT_EQ(left[3 * 5 + 4], 0);
  EXPECT_EQ(left[2 * 5 + 0], 100);
}

TEST(Contours, SoftDiscIsClippedAndOnlyDarkens) {
  Contours trace = EmptyTrace(5, 5);
  std::vector<uint8_t> map(25);
  map[4 * 5 + 3] = 200;
  trace.Stamp(map, 4, 4, 1, 100, 0.5, 3, 0.4, 0.12);
  EXPECT_EQ(map[4 * 5 + 4], 100);  // coverage min(1.5, 1)
  EXPECT_EQ(map[3 * 5 + 4], 50);   // distance 1
  EXPECT_EQ(map[3 * 5 + 3], 9);    // distance sqrt 2: 100 x 0.0857...
  EXPECT_EQ(map[4 * 5 + 3], 200);  // already darker
  EXPECT_EQ(map[2 * 5 + 4], 0);    // distance 2 is beyond the reach
  EXPECT_EQ(map[4 * 5 + 0], 0);
  EXPECT_EQ(std::count(map.begin(), map.begin() + 15, 0), 15);
}

TEST(Contours, DetectSettingsFromSizeAndWeight) {
  struct Case {
    int32_t weight, baseWidth;
  };
  for (Case c : {Case{0, 0}, Case{16, 0}, Case{17, 1}, Case{49, 1}, Case{50, 2}, Case{100, 2}}) {
    EXPECT_EQ(Contours::DetectSettingsFor(100, 100, 50, c.weight).BaseWidth, c.baseWidth) << c.weight;
  }
  Contours::DetectSettings small = Contours::DetectSettingsFor(200, 100, 50, 50);
  EXPECT_EQ(small.MinimumLength, 4);
  EXPECT_EQ(small.Radius, 6);
  Contours::DetectSettings large = Contours::DetectSettingsFor(4000, 3000, 100, 0);
  EXPECT_EQ(large.MinimumLength, 10);
  EXPECT_EQ(large.Radius, 14);
  EXPECT_EQ(large.LevelFactor, 1.0f);
  EXPECT_EQ(large.WeightFactor, 0.6f);
}

TEST(Contours, SameMapWithOneAndEightWorkers) {
  PixelBuffer scene = test::Photo(120, 90);
  EffectContext context;
  std::vector<uint8_t> one, eight;
  Contours traceOne, traceEight;
  {
    test::ScopedCores cores(1);
    one = Contours::Detect(scene, 70, 60, context);
    traceOne = Contours::Trace(scene, 1.5f, 70, 4, 6, context);
  }
  {
    test::ScopedCores cores(8);
    eight = Contours::Detect(scene, 70, 60, context);
    traceEight = Contours::Trace(scene, 1.5f, 70, 4, 6, context);
  }
  EXPECT_GT(std::count_if(one.begin(), one.end(), [](uint8_t v) { return v > 0; }), 100);
  EXPECT_EQ(one, eight);
  EXPECT_EQ(traceOne.Edge, traceEight.Edge);
  EXPECT_EQ(traceOne.Strength, traceEight.Strength);
}

TEST(Contours, CancelledTraceFails) {
  EffectContext context;
  CancelSource cancel;
  context.Cancel = cancel.Token();
  cancel.Cancel();
  for (int cores : {1, 8}) {
    test::ScopedCores scoped(cores);
    EXPECT_THROW(Contours::Trace(test::Photo(40, 40), 1.0f, 50, 4, 6, context), OperationCanceled);
  }
}

}  // namespace
}  // namespace gr

namespace gr {
namespace {

// FNV-1a over the edge flags and strengths of a trace, or over a map.
uint64_t Fingerprint(const std::vector<uint8_t>& bytes, uint64_t h = 1469598103934665603ull) {
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}
uint64_t Fingerprint(const Contours& trace) {
  std::vector<uint8_t> strength(trace.Strength.size() * 4);
  for (size_t i = 0; i < trace.Strength.size(); ++i) {
    for (int k = 0; k < 4; ++k) strength[i * 4 + k] = static_cast<uint8_t>(trace.Strength[i] >> (8 * k));
  }
  return Fingerprint(strength, Fingerprint(trace.Edge));
}

// Pinned on a generated picture, so that a change of a constant or of the
// order of a step shows; update only with a reason.
TEST(Contours, PinnedTraces) {
  EffectContext context;
  PixelBuffer photo = test::Photo(120, 90, true);
  struct Case {
    int32_t level, radius;
    uint64_t fingerprint;
  };
  const Case cases[] = {{30, 6, 6542754967295083330ull},
                        {70, 0, 164080256089541063ull},
                        {70, 3, 14175006510198069125ull},
                        {100, 14, 6226175244215497359ull},
                        {100, 200, 466056336616978909ull}};
  for (const Case& c : cases) {
    Contours trace = Contours::Trace(photo, 1.0f, c.level, 4, c.radius, context);
    EXPECT_EQ(Fingerprint(trace), c.fingerprint) << c.level << " " << c.radius;
  }
  EXPECT_EQ(Fingerprint(Contours::Detect(photo, 50, 50, context)), 11712701157838187764ull);
}

}  // namespace
}  // namespace gr

// The Pen Sketch stages on tiny hand-made inputs: generator, tone helpers,
// blur, colour conversion, sky, segmentation, region plan, hatching, the
// drawing of one stroke and the order of the flow-line candidates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/effects/drawing/PenSketch.h"
#include "core/effects/drawing/PenSketchRun.h"
#include "core/image/Canvas.h"
#include "core/image/Paint.h"
#include "core/image/Path.h"
#include "GeneratedScenes.h"
#include "PenSketchPictures.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

using namespace PenSketch;

// Pi as the nearest float. Expected angles below are worked out in float from it, so they round
// much as the stage code does and can be held to tolerances of about 2e-6, or to exact equality in
// the region plan.
constexpr float kPi = 3.1415927f;

TEST(PenSketchStages, NextFloatIsAnXorshiftOfTwentyFourBits) {
  uint32_t state = 1;
  // 1 -> 0x2001 -> 0x2001 -> 0x42021; (0x42021 >> 8) / 2^24.
  EXPECT_EQ(NextFloat(state), 1056.0f / 16777216.0f);
  // The state is taken by reference and moved on, so a caller gets the next number by passing the
  // same variable again. The result keeps the upper 24 bits of the new state, which a float holds
  // exactly.
  EXPECT_EQ(state, 0x42021u);
  // The seeds are all nonzero because an xorshift maps 0 to 0 forever. The largest possible result
  // is (2^24 - 1) / 2^24, which is still below 1 as a float, so the strict upper bound holds
  // without any clamping.
  for (uint32_t seed : {1u, 0x9E3779B1u, 0xFFFFFFFFu, 0x80000000u}) {
    state = seed;
    for (int i = 0; i < 1000; ++i) {
      float v = NextFloat(state);
      ASSERT_GE(v, 0.0f);
      ASSERT_LT(v, 1.0f);
    }
  }
}

TEST(PenSketchStages, LayerResponses) {
  struct Case {
    int32_t layer;
    float darkness, expected;
  };
  // The cases fit one ramp per layer: 0 to 0.55 for layer 0, 0.55 to 0.85 for layer 1 and 0.85 to
  // 1 for layer 2, so a layer starts where the one before is full. Halfway, for example at (0.55 +
  // 0.85) / 2 = 0.7 in layer 1, the response is 0.5. Layer 5 shows that an index past 2 is
  // accepted too.
  const Case cases[] = {
      {0, 0.0f, 0.0f},  {0, 0.275f, 0.5f}, {0, 0.6f, 1.0f},  {1, 0.55f, 0.0f}, {1, 0.4f, 0.0f},
      {1, 0.7f, 0.5f},  {1, 0.9f, 1.0f},   {2, 0.85f, 0.0f}, {2, 0.925f, 0.5f}, {2, 1.0f, 1.0f},
      {5, 1.0f, 1.0f},  {5, 0.5f, 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(LayerResponse(c.layer, c.darkness), c.expected, 1e-6f) << c.layer << " at " << c.darkness;
  }
}

TEST(PenSketchStages, WrapHalfTurn) {
  struct Case {
    float x, expected;
  };
  // Angles half a turn apart mean the same line, so results lie within a quarter turn of 0. For
  // example 2 becomes 2 - pi = -1.14, while 7 needs two half turns and becomes 0.717. The last
  // entry of the second row is a quarter turn, which must stay positive instead of jumping to the
  // other end.
  const Case cases[] = {{0.0f, 0.0f},         {1.5f, 1.5f},          {2.0f, 2.0f - kPi},   {-2.0f, kPi - 2.0f},
                        {4.0f, 4.0f - kPi},   {-4.0f, kPi - 4.0f},   {kPi, 0.0f},          {1.5707964f, 1.5707964f},
                        {7.0f, 7.0f - 2 * kPi}};
  for (const Case& c : cases) EXPECT_NEAR(WrapHalfTurn(c.x), c.expected, 2e-6f) << c.x;
}

TEST(PenSketchStages, RunningMeanCutsItsWindowAtTheEnds) {
  const std::vector<float> line{1, 2, 3, 4, 5};
  struct Case {
    int32_t radius;
    std::vector<float> expected;
  };
  // Near an end the sum is divided by the cells that are really there. With radius 1 the first
  // cell is (1 + 2) / 2 = 1.5, and with radius 10 each window covers the whole line, so each mean
  // is 3.
  const Case cases[] = {
      {0, {1, 2, 3, 4, 5}}, {1, {1.5f, 2, 3, 4, 4.5f}}, {2, {2, 2.5f, 3, 3.5f, 4}}, {10, {3, 3, 3, 3, 3}}};
  for (const Case& c : cases) {
    std::vector<float> out(5, -1.0f);
    RunningMean(line.data(), out.data(), 0, 1, 5, c.radius);
    EXPECT_EQ(out, c.expected) << c.radius;
  }
  // One column of a 2 x 3 plane, the other left alone.
  const std::vector<float> plane{1, 10, 2, 20, 6, 30};
  std::vector<float> out(6, -1.0f);
  // The arguments after the buffers are start, stride, count and radius: start 1 with stride 2
  // walks 10, 20, 30, giving (10 + 20) / 2 = 15, then 20, then 25. The -1 left in the other cells
  // proves that the call writes nothing outside its column.
  RunningMean(plane.data(), out.data(), 1, 2, 3, 1);
  EXPECT_EQ(out, (std::vector<float>{-1, 15, -1, 20, -1, 25}));
}

// Three row-then-column passes of the cut window mean, summed directly.
std::vector<float> NaiveBlur(std::vector<float> plane, int32_t width, int32_t height, int32_t radius) {
  // One pass reads the old plane and writes a separate buffer, so no mean includes a cell that was
  // already averaged in the same pass. The plane is replaced only once the pass is complete.
  auto pass = [&](bool rows) {
    std::vector<float> out(plane.size());
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        int32_t p = rows ? x : y, count = rows ? width : height;
        // Each window is summed afresh in double, so the reference carries no running error and
        // the tolerance of 2e-6 is left to the code under test.
        double sum = 0;
        int32_t n = 0;
        for (int32_t q = std::max(0, p - radius); q <= std::min(count - 1, p + radius); ++q, ++n) {
          sum += rows ? plane[static_cast<size_t>(y) * width + q] : plane[static_cast<size_t>(q) * width + x];
        }
        out[static_cast<size_t>(y) * width + x] = static_cast<float>(sum / n);
      }
    }
    plane = out;
  };
  for (int i = 0; i < 3; ++i) {
    pass(true);
    pass(false);
  }
  return plane;
}

TEST(PenSketchStages, BlurIsThreeBoxPassesOfRadiusSigmaTimesPointEightySeven) {
  const int32_t width = 37, height = 23;  // not a multiple of the column block
  std::vector<float> plane(static_cast<size_t>(width) * height);
  // A repeatable scatter of values from 0 to 1 in hundredths. Neighbours differ strongly, so a
  // window that is off by one cell shows up in the result.
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<float>((i * 7919) % 101) / 100.0f;
  const WorkTeam team;
  // 0.5 * 0.87 rounds to radius 0: a copy.
  EXPECT_EQ(Blur(plane, width, height, 0.5f, team), plane);
  struct Case {
    float sigma;
    int32_t radius;
  };
  // The products 1.15 * 0.87 = 1.0005, 2.5 * 0.87 = 2.175 and 22 * 0.87 = 19.14 round to radii 1,
  // 2 and 19. The last window is 39 cells long, more than either side of the plane, so it is cut
  // in each row and column.
  for (const Case& c : {Case{1.15f, 1}, Case{2.5f, 2}, Case{22.0f, 19}}) {
    std::vector<float> blurred = Blur(plane, width, height, c.sigma, team);
    std::vector<float> expected = NaiveBlur(plane, width, height, c.radius);
    for (size_t i = 0; i < plane.size(); ++i) ASSERT_NEAR(blurred[i], expected[i], 2e-6f) << c.sigma << " at " << i;
  }
  // Exact equality on purpose: adding and removing cells along a line must not let a constant
  // plane drift by even one bit.
  std::vector<float> flat(plane.size(), 0.3f);
  EXPECT_EQ(Blur(flat, width, height, 4.0f, team), flat);
}

TEST(PenSketchStages, BlurIsTheSameOnOneWorkerAndOnEight) {
  const int32_t width = 301, height = 97;
  std::vector<float> plane(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<float>((i * 104729) % 977) / 977.0f;
  std::vector<float> one, eight;
  {
    // The team is built inside the block, after the core count has been set, so that it is created
    // under that count. The results are compared bit for bit, which means that the way rows and
    // columns are shared out must not change any order of float additions.
    test::ScopedCores cores(1);
    one = Blur(plane, width, height, 6.0f, WorkTeam());
  }
  {
    test::ScopedCores cores(8);
    eight = Blur(plane, width, height, 6.0f, WorkTeam());
  }
  EXPECT_EQ(one, eight);
}

TEST(PenSketchStages, LabOfTheStoredChannels) {
  PixelBuffer picture(4, 1);
  // Pixels are ARGB with alpha in the top byte: white, black, pure blue, and a half-transparent
  // pixel whose stored blue is 0x80. The last is compared with opaque 0x000080, so alpha must
  // neither scale the channels nor be divided out.
  picture.Pixels = {0xFFFFFFFFu, 0xFF000000u, 0xFF0000FFu, 0x80000080u};
  LabPlanes lab = ToLab(picture);
  EXPECT_NEAR(lab.L[0], 100.0f, 1e-3f);
  EXPECT_NEAR(lab.A[0], 0.0f, 0.05f);
  EXPECT_NEAR(lab.B[0], 0.0f, 0.05f);
  EXPECT_NEAR(lab.L[1], 0.0f, 1e-4f);
  EXPECT_NEAR(lab.A[1], 0.0f, 1e-4f);
  EXPECT_NEAR(lab.L[2], 32.3f, 0.1f);
  EXPECT_NEAR(lab.A[2], 79.2f, 0.2f);
  EXPECT_NEAR(lab.B[2], -107.9f, 0.2f);
  // A half-transparent pixel counts with its premultiplied channels.
  PixelBuffer navy = test::Filled(1, 1, 0xFF000080u);
  LabPlanes opaque = ToLab(navy);
  EXPECT_EQ(lab.L[3], opaque.L[0]);
  EXPECT_EQ(lab.B[3], opaque.B[0]);
}

// A grid of light, smooth, warm cells with the listed rectangles painted.
struct GridPaint {
  int32_t x0, y0, x1, y1;  // inclusive
  float l, b;
};
LabPlanes PaintedGrid(int32_t width, int32_t height, const std::vector<GridPaint>& paints) {
  const size_t n = static_cast<size_t>(width) * height;
  // The background is L 70, a 0, b 10, and a paint replaces just L and b. Later paints win where
  // rectangles overlap. Both corners are inclusive and nothing is clipped, so a rectangle must lie
  // inside the grid.
  LabPlanes lab{std::vector<float>(n, 70.0f), std::vector<float>(n, 0.0f), std::vector<float>(n, 10.0f)};
  for (const GridPaint& p : paints) {
    for (int32_t y = p.y0; y <= p.y1; ++y) {
      for (int32_t x = p.x0; x <= p.x1; ++x) {
        lab.L[static_cast<size_t>(y) * width + x] = p.l;
        lab.B[static_cast<size_t>(y) * width + x] = p.b;
      }
    }
  }
  return lab;
}

int32_t Count(const std::vector<uint8_t>& mask) { return static_cast<int32_t>(std::count(mask.begin(), mask.end(), 1)); }

TEST(PenSketchStages, SkyIsBlueLightSmoothAndReachesTheTopRow) {
  const int32_t w = 10, h = 8;
  const WorkTeam team;
  EXPECT_EQ(Count(SkyMask(PaintedGrid(w, h, {{0, 0, 9, 7, 70, -20}}), w, h, team)), w * h);
  // Blue touching only the left border, or only the bottom: no sky.
  EXPECT_EQ(Count(SkyMask(PaintedGrid(w, h, {{0, 3, 3, 5, 70, -20}}), w, h, team)), 0);
  // Both patches have the same lightness and blueness as the full sky above, so the missing
  // contact with the top row is what rules them out.
  EXPECT_EQ(Count(SkyMask(PaintedGrid(w, h, {{0, 6, 9, 7, 70, -20}}), w, h, team)), 0);
  // Blue at the top but dark: no sky.
  EXPECT_EQ(Count(SkyMask(PaintedGrid(w, h, {{0, 0, 9, 1, 20, -20}}), w, h, team)), 0);
  // A blue column joins a patch at the bottom to the top band; a blue patch
  // of its own at the bottom left stays ground.
  std::vector<uint8_t> joined =
      SkyMask(PaintedGrid(w, h, {{0, 0, 9, 1, 70, -20}, {5, 2, 5, 7, 70, -20}, {0, 5, 2, 7, 70, -20}}), w, h, team);
  // Two full rows of 10 plus the column at x = 5 over rows 2 to 7. The patch at x 0 to 2 is
  // separated from that column by x 3 and 4, so its 9 cells are not counted.
  EXPECT_EQ(Count(joined), 20 + 6);
  EXPECT_EQ(joined[7 * w + 5], 1);
  EXPECT_EQ(joined[7 * w + 0], 0);
  // A steep lightness ramp is not smooth.
  LabPlanes ramp = PaintedGrid(w, h, {{0, 0, 9, 7, 70, -20}});
  // L climbs by 10 per column, from 40 to 130, while b stays at -20. The column at x = 3 has
  // exactly the L of 70 that passed above, so there the slope alone turns the cell down.
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) ramp.L[static_cast<size_t>(y) * w + x] = 40.0f + 10.0f * x;
  }
  EXPECT_EQ(Count(SkyMask(ramp, w, h, team)), 0);
}

TEST(PenSketchStages, SegmentationSplitsUnlikeHalves) {
  const int32_t w = 16, h = 12;
  LabPlanes flat = PaintedGrid(w, h, {});
  Segmentation one = Segment(flat, w, h, 2.5f, 28.0, 16);
  EXPECT_EQ(one.Count, 1);
  EXPECT_EQ(one.Labels, std::vector<int32_t>(static_cast<size_t>(w) * h, 0));

  LabPlanes halves = PaintedGrid(w, h, {{8, 0, 15, 11, 100, 0}});
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // The halves lie as far apart as the L range allows and on opposite sides of the a axis, so
      // their contrast is large even after some smoothing over the border.
      halves.L[static_cast<size_t>(y) * w + x] = x < 8 ? 0.0f : 100.0f;
      halves.A[static_cast<size_t>(y) * w + x] = x < 8 ? -80.0f : 80.0f;
    }
  }
  Segmentation two = Segment(halves, w, h, 2.5f, 28.0, 16);
  EXPECT_GE(two.Count, 2);
  for (int32_t y = 0; y < h; ++y) {
    // The outer three columns on each side are checked and the count has only a lower bound,
    // because cells near the border at x = 8 may form regions of their own.
    for (int32_t x = 0; x < 3; ++x) {
      EXPECT_EQ(two.Labels[static_cast<size_t>(y) * w + x], two.Labels[0]);
      EXPECT_NE(two.Labels[static_cast<size_t>(y) * w + w - 1 - x], two.Labels[0]);
    }
  }
}

// An 8 x 8 grid whose left four columns are region 0 and right four region 1.
struct TwoRegions {
  LabPlanes Lab = PaintedGrid(8, 8, {});
  std::vector<int32_t> Labels = std::vector<int32_t>(64, 0);
  // The member initialisers have already built the grid and the labels. The body then makes b zero
  // and leaves a at zero, so the two regions differ in lightness alone.
  TwoRegions(float leftL, float rightL) {
    for (int32_t i = 0; i < 64; ++i) {
      Labels[i] = i % 8 < 4 ? 0 : 1;
      Lab.L[i] = i % 8 < 4 ? leftL : rightL;
      Lab.B[i] = 0.0f;
    }
  }
};

TEST(PenSketchStages, OneRegionKeepsItsBaseAngle) {
  const DarknessSampler half = [](int32_t, int32_t) { return 0.5f; };
  struct Case {
    const char* what;
    float l, a, lRamp;
    float angle, texture;
  };
  const Case cases[] = {
      {"flat and grey: 60 degrees", 50, 0, 0, 1.0471976f, 0.0f},
      {"green foliage", 50, -10, 0, 1.75f, 0.875f},  // (10 - 3) / 8
      {"a lightness ramp across: hatched along the edges", 0, 0, 10, 1.5707964f, 1.0f},
  };
  for (const Case& c : cases) {
    LabPlanes lab = PaintedGrid(8, 8, {});
    // i % 8 is the column, so the ramp case runs from L 0 to 70 across the grid. Its gradient
    // points along x and its edges stand upright, hence the expected quarter turn and a full
    // texture of 1.
    for (int32_t i = 0; i < 64; ++i) {
      lab.L[i] = c.l + c.lRamp * static_cast<float>(i % 8);
      lab.A[i] = c.a;
      lab.B[i] = 0.0f;
    }
    RegionPlan plan = Regions(lab, std::vector<int32_t>(64, 0), 1, 8, 8, half);
    EXPECT_EQ(plan.Count, 1) << c.what;
    EXPECT_EQ(plan.Map, std::vector<int32_t>{0}) << c.what;
    ASSERT_EQ(plan.Angles.size(), 1u);
    EXPECT_FLOAT_EQ(plan.Angles[0], c.angle) << c.what;
    EXPECT_FLOAT_EQ(plan.Textures[0], c.texture) << c.what;
  }
}

TEST(PenSketchStages, TwoNeighboursTurnApartOrMerge) {
  const DarknessSampler even = [](int32_t, int32_t) { return 0.5f; };
  // The step at x = 4 falls on the border between the regions of TwoRegions, so region 0 has
  // darkness 0.1 and region 1 has 0.9. Case refers to the samplers by reference, so they are named
  // here and outlive the table.
  const DarknessSampler uneven = [](int32_t x, int32_t) { return x < 4 ? 0.1f : 0.9f; };
  struct Case {
    const char* what;
    float leftL, rightL;
    const DarknessSampler& darkness;
    std::vector<int32_t> map;
    std::vector<float> angles;
  };
  const Case cases[] = {
      // Region 0 comes first (equal sizes) and keeps 60 degrees; region 1
      // turns by three steps of 15 degrees, the first of the two cheapest.
      {"unlike colours of like darkness", 30, 80, even, {0, 1}, {1.0471976f, -3.0f * kPi / 12.0f + 1.0471976f}},
      {"close colours", 50, 53, even, {0, 0}, {1.0471976f}},
      // Nothing pushes region 1 away, so both keep 60 degrees and merge.
      {"far colours of unlike darkness", 30, 80, uneven, {0, 0}, {1.0471976f}},
  };
  for (const Case& c : cases) {
    TwoRegions grid(c.leftL, c.rightL);
    RegionPlan plan = Regions(grid.Lab, grid.Labels, 2, 8, 8, c.darkness);
    EXPECT_EQ(plan.Count, static_cast<int32_t>(c.angles.size())) << c.what;
    // Map leads from an input region to its entry in the plan, and merged regions share one entry:
    // {0, 0} goes with a single angle. The angles are compared exactly, so the expected -45 + 60 =
    // 15 degrees is written as a float expression whose order of operations matters.
    EXPECT_EQ(plan.Map, c.map) << c.what;
    EXPECT_EQ(plan.Angles, c.angles) << c.what;
  }
}

// Stroke directions modulo pi, in [0, pi).
std::vector<float> Directions(const RegionHatching& hatching) {
  std::vector<float> directions;
  for (const Stroke& s : hatching.Strokes) {
    // atan2 tells A to B from B to A, but a hatch line has no direction. Adding pi to a negative
    // result folds the two together: -2 becomes 1.14.
    float a = std::atan2(s.B.Y - s.A.Y, s.B.X - s.A.X);
    directions.push_back(a < 0 ? a + kPi : a);
  }
  return directions;
}

TEST(PenSketchStages, PaperGetsNoStrokes) {
  const PenSketch::Run run = test::OneRegionRun(96, 96, 0.0f, 0.0f, 50, 0.0f);
  RegionHatching hatching = PlanRegion(run, 0);
  EXPECT_TRUE(hatching.Strokes.empty());
  EXPECT_TRUE(hatching.Dots.empty());
}

TEST(PenSketchStages, StrokesStayInThePictureAndAreLongEnough) {
  const PenSketch::Run run = test::OneRegionRun(96, 80, 1.0f, 0.3f, 50, 0.0f);
  RegionHatching hatching = PlanRegion(run, 0);
  ASSERT_FALSE(hatching.Strokes.empty());
  for (const Stroke& s : hatching.Strokes) {
    for (Point p : {s.A, s.B}) {
      ASSERT_GE(p.X, 0.0f);
      ASSERT_GE(p.Y, 0.0f);
      ASSERT_LT(p.X, 96.0f);
      ASSERT_LT(p.Y, 80.0f);
    }
    EXPECT_GE(std::hypot(s.B.X - s.A.X, s.B.Y - s.A.Y), run.Set.Scale * 1.5f - 1e-4f);
    // Thicker at the darker end: the widths are 1.3 and 0.6 of one width.
    EXPECT_TRUE(std::fabs(s.WidthA / s.WidthB - 1.3f / 0.6f) < 1e-4f ||
                std::fabs(s.WidthB / s.WidthA - 1.3f / 0.6f) < 1e-4f);
  }
  // The same run plans the same strokes; another seed others.
  EXPECT_EQ(PlanRegion(run, 0).Strokes, hatching.Strokes);
  // The first run is const and gives equal strokes twice, so the planning must draw its randomness
  // from the run itself. The copy changes nothing but the seed.
  PenSketch::Run reseeded = run;
  reseeded.Seed = 8;
  EXPECT_NE(PlanRegion(reseeded, 0).Strokes, hatching.Strokes);
}

TEST(PenSketchStages, TheCrossingLayerDrawsOnlyInTheDarkest) {
  // Hatch angle 0 and no coherence: layers 0 and 1 run near 0 (within the
  // jitter of 0.15), layer 2 near 70 degrees.
  auto crossing = [](float darkness) {
    const PenSketch::Run run = test::OneRegionRun(96, 96, darkness, 0.0f, 50, 0.0f);
    int32_t count = 0;
    for (float a : Directions(PlanRegion(run, 0))) {
      // 1.2217306 is 70 degrees in radians, and the margin of 0.2 is wider than the jitter.
      // Strokes of the layers near 0 come out of Directions near 0 or near pi, both more than 1
      // radian away, so they are not counted.
      if (std::fabs(a - 1.2217306f) < 0.2f) ++count;
    }
    return count;
  };
  // Layer 2 begins to respond at darkness 0.85, as LayerResponses shows: 0.8 lies below that and
  // 1.0 gives the full response.
  EXPECT_EQ(crossing(0.8f), 0);
  EXPECT_GT(crossing(1.0f), 0);
}

TEST(PenSketchStages, StrongEdgesSplitStrokesIntoFourPieces) {
  auto longest = [](int32_t p2, float edge) {
    const PenSketch::Run run = test::OneRegionRun(96, 96, 1.0f, 0.0f, p2, edge);
    float best = 0.0f;
    for (const Stroke& s : PlanRegion(run, 0).Strokes) best = std::max(best, std::hypot(s.B.X - s.A.X, s.B.Y - s.A.Y));
    // The second value is the upper limit L for the length of a stroke in this run, 1.15 times the
    // nominal length. It is returned with the measurement because the settings depend on p2.
    return std::make_pair(best, run.Set.StrokeLength * 1.15f);
  };
  // A piece reaches at most 1.1 times its share of the half-length (at most
  // 0.62 L) each way.
  auto [split, length] = longest(100, 1.0f);
  // The bound comes to 2 * 0.62 / 4 * 1.1 = 0.341 of L. The edge strength is 1 in both runs and p2
  // alone changes, so the second check proves that unsplit strokes do exceed the bound and that
  // the first check is not met by chance.
  EXPECT_LE(split, 2.0f * 0.62f * length / 4.0f * 1.1f + 1e-3f);
  auto [whole, sameLength] = longest(0, 1.0f);
  EXPECT_GT(whole, 2.0f * 0.62f * sameLength / 4.0f * 1.1f);
}

TEST(PenSketchStages, DrawStrokeFillsABowedBand) {
  Paint ink;
  ink.AntiAlias = true;
  ink.Blend = BlendMode::Multiply;
  ink.Colour = 0xFF141414u;
  auto draw = [&](const Stroke& stroke) {
    PixelBuffer picture = test::Filled(64, 48, 0xFFFFFFFFu);
    {
      // The canvas is flushed and destroyed before the picture is returned, so the pixels read
      // below hold the finished drawing. On white, Multiply leaves the ink colour itself, which is
      // why a fully covered pixel can be compared exactly.
      Canvas canvas(picture);
      Path path;
      DrawStroke(path, stroke, canvas, ink);
      canvas.Flush();
    }
    return picture;
  };
  auto at = [](const PixelBuffer& p, int x, int y) { return p.Pixels[static_cast<size_t>(y) * p.Width + x]; };
  // The fields are A, B, bow and the widths at A and B. A width of 4 around y = 20 covers about 18
  // to 22, so row 20 is ink and row 26 is paper; a bow of 6 swaps the two.
  PixelBuffer straight = draw({{10, 20}, {50, 20}, 0.0f, 4.0f, 4.0f});
  EXPECT_EQ(at(straight, 30, 20), 0xFF141414u);
  EXPECT_EQ(at(straight, 30, 26), 0xFFFFFFFFu);
  // The bow pushes the middle toward the left normal, +y for a stroke to the right.
  PixelBuffer bowed = draw({{10, 20}, {50, 20}, 6.0f, 4.0f, 4.0f});
  EXPECT_EQ(at(bowed, 30, 26), 0xFF141414u);
  EXPECT_EQ(at(bowed, 30, 20), 0xFFFFFFFFu);
  // Wider at B than at A.
  PixelBuffer tapered = draw({{10, 20}, {50, 20}, 0.0f, 1.0f, 9.0f});
  // An even taper from 1 to 9 is about 8.6 wide at x = 48 and reaches past row 23, but about 1.4
  // wide at x = 12, where the same row stays white.
  EXPECT_EQ(at(tapered, 48, 23), 0xFF141414u);
  EXPECT_EQ(at(tapered, 12, 23), 0xFFFFFFFFu);
  // The ends are about 0.42 pixels apart. A stroke this short has no usable direction and must
  // leave the picture untouched.
  EXPECT_EQ(draw({{10, 20}, {10.3f, 20.3f}, 0.0f, 4.0f, 4.0f}), test::Filled(64, 48, 0xFFFFFFFFu));
}

TEST(PenSketchStages, StrokePrintsItsFields) {
  Stroke stroke{{1, 2.5f}, {3, 4}, -0.5f, 1.25f, 0.75f};
  EXPECT_EQ(stroke.ToString(),
            "Stroke { A = Point { X = 1, Y = 2.5 }, B = Point { X = 3, Y = 4 }, Bow = -0.5, WidthA = 1.25, "
            "WidthB = 0.75 }");
}

TEST(PenSketchStages, CandidatesSortByDescendingStrength) {
  // Three: order(0, 1), order(0, 2), order(1, 2).
  std::vector<FlowCandidate> three{{1, 0, 0}, {2, 1, 0}, {1, 2, 0}};
  // Only the first comparison swaps, since 1 < 2. The two equal strengths that meet in the last
  // comparison stay as they are, which leaves X in the order 1, 0, 2.
  SortByStrength(three);
  EXPECT_EQ(three, (std::vector<FlowCandidate>{{2, 1, 0}, {1, 0, 0}, {1, 2, 0}}));
  // Up to sixteen: an insertion sort, which keeps equal strengths in order.
  std::vector<FlowCandidate> small;
  // Strengths cycle through 0, 1, 2 while X counts up, so X records the starting order and a
  // rising X among equal strengths proves that ties were kept.
  for (int32_t i = 0; i < 16; ++i) small.push_back({static_cast<float>(i % 3), i, 0});
  SortByStrength(small);
  for (size_t i = 1; i < small.size(); ++i) {
    ASSERT_GE(small[i - 1].Strength, small[i].Strength);
    if (small[i - 1].Strength == small[i].Strength) {
      ASSERT_LT(small[i - 1].X, small[i].X);
    }
  }
  // Many, with many ties: sorted, nothing lost.
  std::vector<FlowCandidate> many;
  // The 500 candidates share 23 strengths. How ties fall is not checked at this size, only that
  // strengths never rise.
  for (int32_t i = 0; i < 500; ++i) many.push_back({static_cast<float>((i * 37) % 23), i, i % 7});
  std::vector<FlowCandidate> sorted = many;
  SortByStrength(sorted);
  for (size_t i = 1; i < sorted.size(); ++i) ASSERT_GE(sorted[i - 1].Strength, sorted[i].Strength);
  auto byX = [](const FlowCandidate& a, const FlowCandidate& b) { return a.X < b.X; };
  // X is unique, so sorting by it restores the starting order, and equality with the input then
  // proves that no candidate was lost, doubled or altered.
  std::sort(sorted.begin(), sorted.end(), byX);
  EXPECT_EQ(sorted, many);
}

}  // namespace
}  // namespace gr

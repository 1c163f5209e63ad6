/*
 * Checks how halftone lines, recorded as per-pixel fields of line number, half width and pitch,
 * turn into vector shapes. Most tests build a small striped record by hand, cut it into pieces
 * with Gather, and compare Build's outlines, gradients and areas with values worked out on paper.
 * Others run the whole effect and take its picture from the context afterwards. The rest call the
 * outline tracer, its simplification, the field sampling and record equality directly. Pieces and
 * shapes are matched by index, so the tests rely on Gather and Build keeping the same order.
 */
#include "core/effects/stylize/HalftoneShapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "core/effects/EffectContext.h"
#include "core/effects/EffectRunner.h"
#include "core/vector/VectorPicture.h"
#include "StylizePictures.h"
#include "support/FilterPictures.h"

namespace gr {
namespace {

// The inverted starting limits let the first Add set both ends. A box that received no point keeps
// Min above Max.
struct Box {
  float MinX = std::numeric_limits<float>::max(), MinY = MinX;
  float MaxX = std::numeric_limits<float>::lowest(), MaxY = MaxX;
  void Add(Point p) {
    MinX = std::min(MinX, p.X), MaxX = std::max(MaxX, p.X);
    MinY = std::min(MinY, p.Y), MaxY = std::max(MaxY, p.Y);
  }
};

// Only loop starts and segment ends are measured, which gives the full extent as long as the
// outline is made of straight sides.
Box Bounds(const VectorShape& shape) {
  Box box;
  for (const LoopRef& loop : Items(shape.Loops)) {
    box.Add(loop->Start);
    for (const VectorSegment& s : loop->Segments) box.Add(s.End);
  }
  return box;
}

// Horizontal lines 10 pixels apart with bands 3 pixels either side of each
// centre, over a w x h picture; with ink, red left of x = 40, blue up to 80,
// green beyond.
HalftoneShapes Stripes(int32_t w, int32_t h, bool ink) {
  HalftoneShapes record;
  record.W = w;
  record.H = h;
  const size_t n = static_cast<size_t>(w) * h;
  std::vector<float> line(n), half(n, 3.0f), pitch(n, 10.0f);
  // The integer division i / w gives the row, so line numbers are whole at rows 0, 10 and 20; row
  // 12 has 1.2.
  for (size_t i = 0; i < n; ++i) line[i] = static_cast<float>(i / w) / 10.0f;
  record.Line = MakeArray(std::move(line));
  record.HalfWidth = MakeArray(std::move(half));
  record.Pitch = MakeArray(std::move(pitch));
  record.Spacing = 10;
  if (ink) {
    auto planes = std::make_shared<HalftoneShapes::InkPlanes>();
    for (auto& plane : *planes) plane.resize(n);
    for (size_t i = 0; i < n; ++i) {
      const int32_t x = static_cast<int32_t>(i % w);
      // Planes are indexed red, green, blue, so the middle stripe goes to plane 2 and the right
      // one to plane 1.
      const int32_t which = x < 40 ? 0 : x < 80 ? 2 : 1;
      (*planes)[which][i] = 225;
    }
    record.Ink = planes;
    record.Colour = 1;
  }
  return record;
}

// The picture is not made by Run's return value: Run leaves a callable in the context, which must
// still be alive when it is called. A missing callable fails the test softly and returns null, so
// callers assert the pointer before using it.
std::shared_ptr<VectorPicture> VectorOfRun(const PixelBuffer& source, const std::vector<int32_t>& p) {
  EffectContext context;
  EffectRunner::Run(506, source, p, &context);
  EXPECT_TRUE(context.VectorLater);
  return context.VectorLater ? context.VectorLater() : nullptr;
}

TEST(HalftoneShapes, WhiteOrTransparentPicturesHaveNoShapes) {
  for (uint32_t colour : {0xFFFFFFFFu, 0u}) {
    PixelBuffer plain(40, 30);
    std::fill(plain.Pixels.begin(), plain.Pixels.end(), colour);
    const auto picture = VectorOfRun(plain, {19, 75, 30, 0, 100});
    ASSERT_TRUE(picture);
    EXPECT_TRUE(Items(picture->Shapes).empty());
    EXPECT_EQ(picture->Backdrop, 0xFFFFFFFFu);
    EXPECT_EQ(picture->Width, 40);
    EXPECT_EQ(picture->Height, 30);
    EXPECT_EQ(picture->Stroke, 0.0f);
  }
}

TEST(HalftoneShapes, PiecesHaveTheirLengthAndReachHalfAPixelIntoTheirNeighbours) {
  for (bool ink : {false, true}) {
    const HalftoneShapes record = Stripes(100, 30, ink);
    // These must equal the piece lengths Build uses for the two records, or the shapes would not
    // pair with the bricks gathered here.
    const float cell = ink ? 15.0f : 40.0f;
    HalftoneShapes::BrickIndex index;
    const auto bricks = record.Gather(index, cell, CancelToken::None());
    ASSERT_FALSE(bricks.empty());
    for (const auto& b : bricks) {
      EXPECT_EQ(b.MinX, static_cast<int32_t>(b.Segment * cell)) << ink;
      // The last piece is shorter: with cell 40 the pieces cover pixels 0..39, 40..79 and 80..99.
      EXPECT_EQ(b.MaxX, std::min(99, static_cast<int32_t>((b.Segment + 1) * cell) - 1)) << ink;
    }
    const auto picture = record.Build(CancelToken::None());
    const auto& shapes = Items(picture->Shapes);
    ASSERT_EQ(shapes.size(), bricks.size());
    // The piece of line 1 starting at the second cell, in vector coordinates
    // (pixel centres at + 0.5): the band y in (7, 13), the piece x in
    // (cell - 0.5, 2 cell + 0.5).
    const auto it = std::find_if(bricks.begin(), bricks.end(), [](const auto& b) { return b.Line == 1 && b.Segment == 1; });
    ASSERT_NE(it, bricks.end());
    const Box box = Bounds(shapes[static_cast<size_t>(it - bricks.begin())]);
    // With cell 15 the box runs from 15 to 31, while the next piece starts at 30 by the same rule,
    // so neighbours overlap by one pixel instead of leaving a seam.
    EXPECT_NEAR(box.MinX, cell, 1e-3f) << ink;
    EXPECT_NEAR(box.MaxX, 2 * cell + 1, 1e-3f) << ink;
    EXPECT_NEAR(box.MinY, 7.5f, 1e-3f) << ink;
    EXPECT_NEAR(box.MaxY, 13.5f, 1e-3f) << ink;
  }
}

TEST(HalftoneShapes, PiecesAreCutAtThePictureBorder) {
  const HalftoneShapes record = Stripes(100, 30, false);
  const auto picture = record.Build(CancelToken::None());
  Box all;
  for (const VectorShape& shape : Items(picture->Shapes)) {
    const Box b = Bounds(shape);
    all.Add({b.MinX, b.MinY});
    all.Add({b.MaxX, b.MaxY});
  }
  // Line 0's band reaches y = -3; it is cut within half a pixel outside the
  // border (x = -0.5 is vector 0), like the right and bottom borders.
  EXPECT_GE(all.MinY, -0.5f);
  // The upper limit matters too: a band cut short inside the picture would leave a gap at the top
  // edge.
  EXPECT_LE(all.MinY, 0.0f);
  EXPECT_GE(all.MinX, -0.5f);
  EXPECT_LE(all.MaxX, 100.5f);
  EXPECT_LE(all.MaxY, 30.5f);
}

TEST(HalftoneShapes, GradientsRunBetweenTheColoursSharedWithTheNeighbours) {
  const HalftoneShapes record = Stripes(100, 30, true);
  const float cell = 15.0f;
  HalftoneShapes::BrickIndex index;
  const auto bricks = record.Gather(index, cell, CancelToken::None());
  const auto picture = record.Build(CancelToken::None());
  const auto& shapes = Items(picture->Shapes);
  ASSERT_EQ(shapes.size(), bricks.size());
  for (size_t k = 0; k < bricks.size(); ++k) {
    const auto& b = bricks[k];
    if (b.Line != 1) continue;
    const VectorShape& s = shapes[k];
    EXPECT_EQ(s.Area, b.Count);
    // The gradient axis spans the bare cell, without the half-pixel overlap of the outline: piece
    // 1 runs from 15 to 30.
    EXPECT_EQ(s.From, (Point{b.Segment * cell, 0}));
    EXPECT_EQ(s.To, (Point{(b.Segment + 1) * cell, 0}));
    if (b.Segment == 0) {
      // The first piece has none before it: its gradient starts at its own red.
      EXPECT_EQ(s.Color, 0xFFE10000u);
      EXPECT_EQ(s.Color2, 0xFFE10000u);
    }
    if (b.Segment == 1) {
      // Piece 2 (x 30..44) is two thirds red, one third blue: (150, 0, 75),
      // shared half and half with piece 1's red, halves rounded to even.
      EXPECT_EQ(s.Color, 0xFFE10000u);
      // The mean of (225, 0, 0) and (150, 0, 75) is (187.5, 0, 37.5), which rounds to 188 and 38,
      // or BC and 26 in hex.
      EXPECT_EQ(s.Color2, 0xFFBC0026u);
    }
  }
}

TEST(HalftoneShapes, TheSameShapesInOrderWithOneAndEightWorkers) {
  const PixelBuffer source = test::Scene(120, 90, true);
  for (const std::vector<int32_t>& p : {std::vector<int32_t>{19, 75, 30, 0, 100}, std::vector<int32_t>{5, 20, 60, 80, 0}}) {
    const auto [one, eight] = test::WithOneAndEightWorkers([&] { return VectorOfRun(source, p); });
    ASSERT_TRUE(one && eight);
    // Two empty lists would compare equal, so the scene has to yield shapes for the comparison to
    // mean anything.
    ASSERT_FALSE(Items(one->Shapes).empty());
    EXPECT_TRUE(VectorPicture::SameShapes(one->Shapes, eight->Shapes));
    ASSERT_EQ(Items(one->Shapes).size(), Items(eight->Shapes).size());
    for (size_t k = 0; k < Items(one->Shapes).size(); ++k) {
      const VectorShape& a = Items(one->Shapes)[k];
      const VectorShape& b = Items(eight->Shapes)[k];
      EXPECT_EQ(a.Color, b.Color);
      EXPECT_EQ(a.Color2, b.Color2);
      EXPECT_EQ(a.Area, b.Area);
    }
  }
}

TEST(HalftoneShapes, TheTracerKeepsOnlyOutlinesOfSomeArea) {
  // One inside node in a 5 x 5 grid: a diamond whose half diagonal is the
  // crossing at a / (a - b) of half a pixel.
  auto single = [](float value) {
    std::vector<float> grid(25, -0.5f);
    // Node 12 is column 2, row 2. Nodes lie half a pixel apart, so it sits at pixel 1, which is
    // 1.5 in vector coordinates.
    grid[12] = value;
    return HalftoneShapes::Tracer(grid, 5, 5, 0, 0).Trace();
  };
  const auto loops = single(1.0f);  // half diagonal 1/3 pixel: doubled area 4/9
  ASSERT_EQ(loops.size(), 1u);
  // Four corners need only three segments: the side back to Start is implied.
  EXPECT_EQ(loops[0]->Segments.size(), 3u);
  Box box;
  box.Add(loops[0]->Start);
  for (const auto& s : loops[0]->Segments) box.Add(s.End);
  EXPECT_NEAR(box.MinX, 1.5f - 1.0f / 3, 1e-5f);
  EXPECT_NEAR(box.MaxX, 1.5f + 1.0f / 3, 1e-5f);
  // The doubled area is four times the squared half diagonal, so the cut-off lies between 1/4,
  // which is dropped, and 4/9, which is kept.
  EXPECT_TRUE(single(0.5f).empty());  // half diagonal 1/4 pixel: doubled area 1/4
}

TEST(HalftoneShapes, SimplifyKeepsPointsMoreThanAFifthOfAPixelOffTheChords) {
  const std::vector<Point> square{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2},
                                  {3, 3}, {2, 3}, {1, 3}, {0, 3}, {0, 2}, {0, 1}};
  const std::vector<bool> keep = HalftoneShapes::Tracer::Simplify(square);
  std::vector<size_t> kept;
  for (size_t k = 0; k < keep.size(); ++k) {
    if (keep[k]) kept.push_back(k);
  }
  // The twelve points yield a flag at index 12 as well: it stands for the start point repeated to
  // close the ring.
  EXPECT_EQ(kept, (std::vector<size_t>{0, 3, 6, 9, 12}));
  // Point 1 lies exactly offset away from the chord between (0, 0) and (2, 0), so the two values
  // bracket the tolerance of 0.2.
  for (auto [offset, kept1] : {std::pair{0.19f, false}, std::pair{0.21f, true}}) {
    const std::vector<Point> ring{{0, 0}, {1, offset}, {2, 0}, {2, 2}, {0, 2}};
    EXPECT_EQ(HalftoneShapes::Tracer::Simplify(ring)[1], kept1) << offset;
  }
}

TEST(HalftoneShapes, FieldsAreSampledBilinearlyWithClampedNeighbours) {
  const HalftoneShapes record = Stripes(20, 30, false);  // Line = y / 10
  EXPECT_FLOAT_EQ(record.Sample(3, 12).Line, 1.2f);
  // Sample takes pixel indices, not vector coordinates: 12.5 is midway between rows 12 and 13,
  // while 29.5 is held at the last row, 29.
  EXPECT_FLOAT_EQ(record.Sample(3.5f, 12.5f).Line, 1.25f);
  EXPECT_FLOAT_EQ(record.Sample(-3, -0.5f).Line, 0.0f);
  EXPECT_FLOAT_EQ(record.Sample(19.5f, 29.5f).Line, 2.9f);
  EXPECT_FLOAT_EQ(record.Sample(7.25f, 4).HalfWidth, 3.0f);
  EXPECT_FLOAT_EQ(record.Sample(7.25f, 4).Pitch, 10.0f);
}

TEST(HalftoneShapes, RecordEqualityComparesArraysByIdentity) {
  const HalftoneShapes a = Stripes(10, 10, false);
  HalftoneShapes b = a;
  EXPECT_EQ(a, b);
  // The new array holds the same numbers in separate storage, which is enough to make the records
  // differ; the plain copy above shares its arrays.
  b.Line = MakeArray(std::vector<float>(Items(a.Line)));
  EXPECT_FALSE(a == b);
  // Searching backwards from position 0 can match only at the start, so this checks a prefix.
  // Arrays print as type and length, here 10 x 10 values.
  EXPECT_EQ(a.ToString().rfind("HalftoneShapes { W = 10, H = 10, HalfWidth = Single[100]", 0), 0u);
}

}  // namespace
}  // namespace gr
